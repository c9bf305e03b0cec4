// Build, write, build, write: a document the model accepts is written as canonical text, and that text
// must build again and write the same bytes, and instantiates. A refused document leaves one message and an
// empty model. Built with QF_FUZZ_GAME_KINDS, the game's element kinds take "image", "text" and "rect",
// and the instantiated document is painted twice with measured text, which runs their paint handlers.
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/WidgetRegistry.h>
#ifdef QF_FUZZ_GAME_KINDS
#include <Quillfern/Core/UIPainter.h>

#include "UI/Tests/MonospaceFonts.h"
#include "UI/WidgetState.h"
#endif

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Quillfern;

namespace
{
UI::WidgetParts Build(UI::Context&, UI::ElementHandle, const UI::WidgetArgs&) { return {}; }

// A kind of every value type, so fuzzed documents reach the widget checks and the attribute reordering.
void RegisterKinds()
{
    static const std::string_view sides[] = {"left", "right"};
    static const std::string_view classes[] = {"meter"};
    static UI::WidgetAttributeDesc attributes[6];
    const std::pair<std::string_view, UI::AttributeKind> declared[] = {
        {"text", UI::AttributeKind::String},  {"value", UI::AttributeKind::Number},
        {"fill", UI::AttributeKind::Boolean}, {"side", UI::AttributeKind::Choice},
        {"tint", UI::AttributeKind::Color},   {"icon", UI::AttributeKind::AssetPath},
    };
    for (size_t i = 0; i < 6; ++i)
    {
        attributes[i].name = declared[i].first;
        attributes[i].kind = declared[i].second;
    }
    attributes[3].choices = sides;
    attributes[3].choiceCount = 2;
    UI::WidgetDesc meter;
    meter.tag = "meter";
    meter.factory = &Build;
    meter.attributes = attributes;
    meter.attributeCount = 6;
    meter.classes = classes;
    meter.classCount = 1;
    WidgetRegistry::Register(meter, nullptr);
#ifdef QF_FUZZ_GAME_KINDS
    static int gameOwner = 0;
    WidgetInternal::RegisterElementKinds(&gameOwner);
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (RegisterKinds(), true);
    (void)registered;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    UIDocumentAsset first;
    std::string error;
    if (!first.BuildFromText(text, error))
    {
        if (error.empty() || !first.model.tag.empty() || !first.sheets.empty() || !first.templates.empty() ||
            !first.WriteText().empty())
            std::abort();
        return 0;
    }
    const std::string once = first.WriteText();
    UIDocumentAsset second;
    if (!second.BuildFromText(once, error) || second.WriteText() != once)
        std::abort();
    // What builds also instantiates: the built-in kinds run their builders on the attributes as given.
    UI::Context context;
    UI::ContextSettings settings;
    settings.viewportWidth = 800;
    settings.viewportHeight = 600;
#ifdef QF_FUZZ_GAME_KINDS
    static GameUITesting::MonospaceFonts fonts;
    UI::Context::Create(context, settings, &fonts, nullptr);
#else
    UI::Context::Create(context, settings, nullptr, nullptr);
#endif
    second.Instantiate(context, context.GetRoot(), UI::TextDefaults{});
    context.UpdateLayout();
#ifdef QF_FUZZ_GAME_KINDS
    UI::RenderList list;
    context.Paint(list);
    context.Paint(list);
#endif
    UI::Context::Destroy(context);
    Settings::Terminate(); // text keys declare the localization settings on first use
    return 0;
}

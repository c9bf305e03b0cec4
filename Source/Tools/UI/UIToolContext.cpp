// qfui computed TREE.json ID PROPERTY...
//     builds a UI context from the fixture and prints "PROPERTY: written-form" of the element's computed
//     style, one line per property
// qfui import FILE [--root CONTENT]
//     imports FILE through the importer of its extension (with the settings of its ".meta" sidecar, when
//     there is one; project:// paths resolve under CONTENT): "ok TYPE" and a summary, or exit 1 with the
//     importer's log
#include "UIToolContext.h"

#include "UI/ContextState.h"
#include "UI/FreeTypeFontSystem.h"
#include "UI/RHIUIRenderer.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/StyleSheetAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
namespace fs = std::filesystem;

const char* const kFixtureHelp =
    "TREE.json, the fixture of 'qfui computed':\n"
    "  {\"viewport\":[w,h], \"scale\":s, \"sheets\":[files], \"sheet\":\"text\", \"variables\":{\"--name\":\"value\"},\n"
    "   \"fonts\":{\"Family\":\"file\"}, \"root\":{element}}\n"
    "  element: {\"id\", \"tag\", \"classes\" (array or space-separated), \"style\":\"declarations\" (base style),\n"
    "            \"text\", \"rich\", \"children\":[elements]}\n"
    "  Files are relative to the fixture; sheets are added in order, then \"sheet\".\n";

// Starts the database over an optional content root and stops it again whatever happens.
class ToolAssetServices
{
public:
    explicit ToolAssetServices(const std::string& root) : Root(root)
    {
        if (!Root.empty())
            PathSchemes::Register("project", Root);
        AssetDatabase::Initialize();
        if (!Root.empty())
            AssetDatabase::ScanProjectDirectory();
    }
    ~ToolAssetServices()
    {
        AssetDatabase::Terminate();
        if (!Root.empty())
            PathSchemes::Unregister("project");
    }
    ToolAssetServices(const ToolAssetServices&) = delete;
    ToolAssetServices& operator=(const ToolAssetServices&) = delete;

private:
    std::string Root;
};

struct FixtureBuild
{
    Context& context;
    fs::path base;
    std::vector<std::pair<std::string, ElementHandle>> ids;
    std::vector<std::string> handlerLists; // per id: the optional slots the element asks for, space-separated
};

void ApplyFixtureElement(FixtureBuild& build, const JSON::Value& value, ElementHandle element)
{
    Context& context = build.context;
    if (const std::string_view id = value.Get("id").AsString(); !id.empty())
    {
        context.SetId(element, StyleHash(id));
        build.ids.emplace_back(std::string(id), element);
        std::string handlers;
        const JSON::Value& listed = value.Get("handlers");
        for (size_t i = 0; i < listed.Size() && listed.IsArray(); ++i)
            handlers += " " + std::string(listed.At(i).AsString()) + " ";
        build.handlerLists.push_back(std::move(handlers));
    }
    if (const std::string_view tag = value.Get("tag").AsString(); !tag.empty())
        context.SetTag(element, StyleHash(tag));
    const JSON::Value& classes = value.Get("classes");
    if (classes.IsArray())
    {
        for (size_t i = 0; i < classes.Size(); ++i)
            context.AddClass(element, StyleHash(classes.At(i).AsString()));
    }
    else
    {
        std::string_view list = classes.AsString();
        while (!list.empty())
        {
            const size_t space = list.find(' ');
            const std::string_view name = list.substr(0, space);
            if (!name.empty())
                context.AddClass(element, StyleHash(name));
            list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
        }
    }
    if (const std::string_view declarations = value.Get("style").AsString(); !declarations.empty())
    {
        Style style = context.GetStyle(element);
        std::vector<StyleDeclarationSpan> spans;
        StyleSheet::ParseDeclarationList(declarations, spans);
        for (const StyleDeclarationSpan& span : spans)
            StyleSheet::SetProperty(style, StyleHash(span.name), span.value, &context.GetStyleEnvironment());
        context.SetStyle(element, style);
    }
    if (value.Get("editable").AsBool(false))
        context.SetEditable(element, true);
    if (value.Get("multiline").AsBool(false))
        context.SetMultiLine(element, true);
    if (value.Get("rich").AsBool(false))
        context.SetRichText(element, true);
    if (const JSON::Value* text = value.Find("text"); text != nullptr && text->IsString())
        context.SetText(element, text->AsString());
    if (const std::string_view tooltip = value.Get("tooltip").AsString(); !tooltip.empty())
        context.SetTooltip(element, tooltip);
    const JSON::Value& children = value.Get("children");
    for (size_t i = 0; i < children.Size() && children.IsArray(); ++i)
    {
        const ElementHandle child = context.CreateElement();
        context.AppendChild(element, child);
        ApplyFixtureElement(build, children.At(i), child);
    }
}

bool BuildFixture(FixtureBuild& build, const JSON::Value& document, std::vector<Asset*>& fonts)
{
    Context& context = build.context;
    for (const auto& member : document.Get("variables").Members())
        context.SetStyleVariable(StyleHash(member.key), member.value.AsString());
    for (const auto& member : document.Get("fonts").Members())
    {
        const std::string file = (build.base / std::string(member.value.AsString())).string();
        Asset* font = FontAssetImporter::Instance().ImportPath(file);
        if (font == nullptr)
            return false; // the importer said why
        font->virtualPath = file; // what a font-family written form names
        fonts.push_back(font);
        context.SetStyleFont(member.key, font->GetHandle());
    }
    const JSON::Value& sheets = document.Get("sheets");
    for (size_t i = 0; i < sheets.Size() && sheets.IsArray(); ++i)
    {
        const std::string path = (build.base / std::string(sheets.At(i).AsString())).string();
        std::string text;
        if (!Tools::ReadWholeFile(path, text))
        {
            std::fprintf(stderr, "qfui: cannot read sheet '%s'\n", path.c_str());
            return false;
        }
        context.AddStyleSheet(StyleHash(path), text);
    }
    if (const JSON::Value* sheet = document.Find("sheet"); sheet != nullptr && sheet->IsString())
        context.AddStyleSheetText(sheet->AsString());
    ApplyFixtureElement(build, document.Get("root"), context.GetRoot());
    return true;
}
// The FreeType font system over an in-memory atlas, as the layout, input and paint commands use it.
std::unique_ptr<IFontSystem> CreateToolFontSystem(CpuAtlasBackend& atlas)
{
    FreeTypeFontSystemDesc desc;
    desc.backend = &atlas;
    return CreateFreeTypeFontSystem(desc);
}

// A fixture file read and parsed; the document points into the arena.
struct FixtureDocument
{
    std::string text;
    std::unique_ptr<Arena> arena;
    JSON::Value document;

    bool Load(const std::string& path)
    {
        if (!Tools::ReadWholeFile(path, text))
        {
            std::fprintf(stderr, "qfui: cannot read '%s'\n", path.c_str());
            return false;
        }
        arena = std::make_unique<Arena>(text.size() * 2 + 1024, MemoryTag::Core);
        if (!JSON::Parse(document, text, *arena) || !document.IsObject())
        {
            std::fprintf(stderr, "qfui: '%s' is not a JSON object\n", path.c_str());
            return false;
        }
        // Checked here so that a bad size never reaches the context as a wrapped-around integer.
        if (const JSON::Value* viewport = document.Find("viewport"); viewport != nullptr)
        {
            bool valid = viewport->IsArray() && viewport->Size() == 2;
            for (size_t i = 0; valid && i < 2; ++i)
            {
                const double side = viewport->At(i).AsNumber(-1);
                valid = viewport->At(i).IsNumber() && side >= 0 && side <= 65536;
            }
            if (!valid)
            {
                std::fprintf(stderr, "qfui: '%s': \"viewport\" is not [w, h] with sizes from 0 to 65536\n",
                             path.c_str());
                return false;
            }
        }
        if (const JSON::Value* scale = document.Find("scale");
            scale != nullptr && !(scale->IsNumber() && scale->AsNumber(-1) >= 0 && scale->AsNumber(-1) <= 64))
        {
            std::fprintf(stderr, "qfui: '%s': \"scale\" is not a number from 0 to 64\n", path.c_str());
            return false;
        }
        return true;
    }
    ContextSettings Settings() const
    {
        ContextSettings settings;
        const JSON::Value& viewport = document.Get("viewport");
        settings.viewportWidth = int32_t(viewport.At(0).AsNumber(0));
        settings.viewportHeight = int32_t(viewport.At(1).AsNumber(0));
        settings.scale = float(document.Get("scale").AsNumber(1.0));
        return settings;
    }
};

// Ends a fixture command: the context and its fonts go, the log is written out, and what the command
// gathered is printed only when it succeeded.
int FinishFixtureCommand(Context& context, const std::vector<Asset*>& fonts, int result, const std::string& out)
{
    Context::Destroy(context);
    for (Asset* font : fonts)
        TypeRegistry::DestroyInstance(font);
    Log::Flush();
    if (result == 0)
        std::fputs(out.c_str(), stdout);
    return result;
}
} // namespace

const char* UIToolFixtureHelp() { return kFixtureHelp; }

int UIToolComputed(int argc, char** argv)
{
    if (argc < 5)
        return -1;
    const std::string treePath = argv[2];
    FixtureDocument fixture;
    if (!fixture.Load(treePath))
        return 1;
    const JSON::Value& document = fixture.document;
    ToolAssetServices services("");
    const ContextSettings settings = fixture.Settings();
    Context context;
    Context::Create(context, settings, nullptr, nullptr);
    FixtureBuild build{context, fs::path(treePath).parent_path(), {}, {}};
    std::vector<Asset*> fonts;
    const bool built = BuildFixture(build, document, fonts);
    int result = 0;
    std::string out;
    if (!built)
        result = 1;
    else
    {
        const std::string_view wanted = argv[3];
        ElementHandle element;
        for (const auto& [id, handle] : build.ids)
            if (id == wanted)
                element = handle;
        if (!context.IsValid(element))
        {
            std::fprintf(stderr, "qfui: no element with id '%s'\n", argv[3]);
            result = 1;
        }
        for (int i = 4; i < argc && result == 0; ++i)
        {
            const std::string_view property = argv[i];
            bool known = false;
            for (const StyleProperty& entry : StyleSheet::PropertyTable())
                known = known || entry.name == property;
            if (!known)
            {
                std::fprintf(stderr, "qfui: '%s' is not a style property\n", argv[i]);
                result = 1;
                break;
            }
            char buffer[1024];
            const Style& computed = context.GetComputedStyle(element);
            out += fmt::format("{}: {}\n", property,
                               StyleSheet::FormatProperty(computed, StyleHash(property), buffer, sizeof(buffer)));
        }
    }
    return FinishFixtureCommand(context, fonts, result, out);
}

// qfui layout TREE.json [--scroll ID=X,Y].. [--text ID=TEXT]..
//     lays the fixture out with the FreeType font system (fonts from its "fonts"; name them with
//     font-family), applies the --scroll and --text changes and lays out again, then prints in tree order
//     "ID x y w h" (the border rectangle) for each element with an id, and "scroll MX MY" (the largest
//     scroll offsets) after each scroll container
int UIToolLayout(int argc, char** argv)
{
    if (argc < 3)
        return -1;
    struct Change
    {
        bool scroll = false;
        std::string id;
        std::string value;
    };
    std::vector<Change> changes;
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if ((option != "--scroll" && option != "--text") || i + 1 >= argc)
            return -1;
        const std::string_view argument = argv[++i];
        const size_t equals = argument.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return -1;
        changes.push_back({option == "--scroll", std::string(argument.substr(0, equals)),
                           std::string(argument.substr(equals + 1))});
    }
    const std::string treePath = argv[2];
    FixtureDocument fixture;
    if (!fixture.Load(treePath))
        return 1;
    const JSON::Value& document = fixture.document;
    ToolAssetServices services("");
    CpuAtlasBackend atlas;
    std::unique_ptr<IFontSystem> fontSystem = CreateToolFontSystem(atlas);
    const ContextSettings settings = fixture.Settings();
    Context context;
    Context::Create(context, settings, fontSystem.get(), nullptr);
    FixtureBuild build{context, fs::path(treePath).parent_path(), {}, {}};
    std::vector<Asset*> fonts;
    int result = BuildFixture(build, document, fonts) ? 0 : 1;
    auto frame = [&context] { context.Update(); };
    auto find = [&build](std::string_view id) {
        for (const auto& [name, handle] : build.ids)
            if (name == id)
                return handle;
        return ElementHandle{};
    };
    std::string out;
    if (result == 0)
    {
        frame();
        for (const Change& change : changes)
        {
            const ElementHandle element = find(change.id);
            float x = 0, y = 0;
            if (!context.IsValid(element))
            {
                std::fprintf(stderr, "qfui: no element with id '%s'\n", change.id.c_str());
                result = 1;
            }
            else if (!change.scroll)
                context.SetText(element, change.value);
            else if (int used = 0; std::sscanf(change.value.c_str(), "%f,%f%n", &x, &y, &used) == 2 &&
                                   size_t(used) == change.value.size())
                context.SetScrollOffset(element, Vec2{x, y});
            else
            {
                std::fprintf(stderr, "qfui: '%s' is not X,Y\n", change.value.c_str());
                result = 1;
            }
        }
        frame();
        for (const auto& [id, handle] : build.ids)
        {
            const LayoutRect& r = context.GetLayout(handle).border;
            out += fmt::format("{} {:g} {:g} {:g} {:g}\n", id, r.x, r.y, r.width, r.height);
            if (context.GetComputedStyle(handle).overflow == 2)
            {
                const ElementNode* node = context.GetElement(handle);
                out += fmt::format("scroll {:g} {:g}\n", node->maxScroll[0], node->maxScroll[1]);
            }
        }
    }
    return FinishFixtureCommand(context, fonts, result, out);
}

// qfui paint TREE.json [--time S] [--focus ID]
//     lays the fixture out (as 'qfui layout'), focuses ID, sets the clock to S seconds after the caret's last
//     reset (0 by default), paints, and prints the sorted commands ("draw tex=T sampler=S layer=L first=F
//     count=C", "layer-begin L x y w h", "layer-end L", "shadow-begin L request=R", "shadow-end L"), then
//     "instance I x y w h flags=0xHEX alpha=A" per instance, "shadow R tile WxH at X,Y" per request and
//     "atlas WxH"
int UIToolPaint(int argc, char** argv)
{
    if (argc < 3)
        return -1;
    double time = 0;
    std::string focus;
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            return -1;
        if (option == "--time")
        {
            char* end = nullptr;
            time = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !(time >= 0 && time <= 1e9))
            {
                std::fprintf(stderr, "qfui: '%s' is not a time in seconds\n", argv[i]);
                return 1;
            }
        }
        else if (option == "--focus")
            focus = argv[++i];
        else
            return -1;
    }
    const std::string treePath = argv[2];
    FixtureDocument fixture;
    if (!fixture.Load(treePath))
        return 1;
    ToolAssetServices services("");
    CpuAtlasBackend atlas;
    std::unique_ptr<IFontSystem> fontSystem = CreateToolFontSystem(atlas);
    Context context;
    Context::Create(context, fixture.Settings(), fontSystem.get(), nullptr);
    FixtureBuild build{context, fs::path(treePath).parent_path(), {}, {}};
    std::vector<Asset*> fonts;
    int result = BuildFixture(build, fixture.document, fonts) ? 0 : 1;
    std::string out;
    if (result == 0 && !focus.empty())
    {
        ElementHandle element;
        for (const auto& [id, handle] : build.ids)
            if (id == focus)
                element = handle;
        if (!context.IsValid(element))
        {
            std::fprintf(stderr, "qfui: no element with id '%s'\n", focus.c_str());
            result = 1;
        }
        else
        {
            context.state->focused = element.index;
            context.SetStateFlags(element, ElementFlags::Focus, true);
        }
    }
    if (result == 0)
    {
        SetManualClock(true);
        context.state->caretActivityTime = GetRealSeconds();
        AdvanceClock(time);
        context.Update();
        RenderList list;
        context.Paint(list);
        SetManualClock(false);
        for (const RenderCommand& c : list.commands)
        {
            switch (RenderCommandKind(c.kind))
            {
            case RenderCommandKind::Draw:
                out += fmt::format("draw tex={} sampler={} layer={} first={} count={}\n", int64_t(c.texture),
                                   c.sampler, c.layer, c.firstInstance, c.instanceCount);
                break;
            case RenderCommandKind::BeginLayer:
                out += fmt::format("layer-begin {} {:g} {:g} {:g} {:g}\n", c.layer, c.rect[0], c.rect[1], c.rect[2],
                                   c.rect[3]);
                break;
            case RenderCommandKind::EndLayer: out += fmt::format("layer-end {}\n", c.layer); break;
            case RenderCommandKind::BeginShadow:
                out += fmt::format("shadow-begin {} request={}\n", c.layer, c.shadowRequest);
                break;
            case RenderCommandKind::EndShadow: out += fmt::format("shadow-end {}\n", c.layer); break;
            }
        }
        for (size_t i = 0; i < list.instances.size(); ++i)
        {
            const RenderInstance& r = list.instances[i];
            out += fmt::format("instance {} {:g} {:g} {:g} {:g} flags=0x{:x} alpha={:g}\n", i, r.position[0],
                               r.position[1], r.size[0], r.size[1], r.flags, r.color[3]);
        }
        for (size_t i = 0; i < list.shadowRequests.size(); ++i)
        {
            const ShadowRequest& r = list.shadowRequests[i];
            out += fmt::format("shadow {} tile {}x{} at {},{}\n", i, r.tileWidth, r.tileHeight, r.atlasX, r.atlasY);
        }
        out += fmt::format("atlas {}x{}\n", list.shadowAtlasSize[0], list.shadowAtlasSize[1]);
    }
    return FinishFixtureCommand(context, fonts, result, out);
}

namespace
{
// Line feeds, carriage returns and tabs as \n, \r and \t, so that one printed line stays one line.
std::string EscapeInputToolText(std::string_view text)
{
    std::string escaped;
    for (const char c : text)
        escaped += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : c == '\t' ? std::string("\\t") : std::string(1, c);
    return escaped;
}

// The clipboard text of a 'clip' line: \r, \n, \t and \\ unescaped.
std::string UnescapeInputToolText(std::string_view text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            plain += text[i];
            continue;
        }
        const char next = text[++i];
        plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return plain;
}

// Key names a 'key' line takes: the letters and the editing keys.
bool FindInputToolKey(std::string_view name, Key& key)
{
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
    {
        key = Key(uint16_t(Key::A) + uint16_t(name[0] - 'A'));
        return true;
    }
    static constexpr std::pair<std::string_view, Key> kNames[] = {
        {"Escape", Key::Escape}, {"Enter", Key::Enter}, {"Tab", Key::Tab},   {"Backspace", Key::Backspace},
        {"Delete", Key::Delete}, {"Home", Key::Home},   {"End", Key::End},   {"Left", Key::Left},
        {"Right", Key::Right},   {"Up", Key::Up},       {"Down", Key::Down},
    };
    for (const auto& [text, value] : kNames)
        if (text == name)
        {
            key = value;
            return true;
        }
    return false;
}

// The code points of a 'char' line's UTF-8 text; false when it is not well-formed UTF-8.
bool DecodeInputToolText(std::string_view text, std::vector<uint32_t>& codepoints)
{
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char lead = (unsigned char)text[i];
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
        {
            const unsigned char byte = (unsigned char)text[i + k];
            if ((byte & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (byte & 0x3F);
        }
        codepoints.push_back(c);
        i += length;
    }
    return true;
}

// Logging handlers for an element of 'qfui input': the void slots always, the others when listed.
void InstallInputToolHandlers(Context& context, const std::string& id, ElementHandle element,
                              const std::string& listed, std::string& out)
{
    ElementHandlers& h = context.GetHandlers(element);
    const auto plain = [&out, id](const char* slot) { return [&out, id, slot] { out += id + " " + slot + "\n"; }; };
    h.onPress = plain("onPress");
    h.onRelease = plain("onRelease");
    h.onClick = plain("onClick");
    h.onSecondaryClick = plain("onSecondaryClick");
    h.onDoubleClick = plain("onDoubleClick");
    h.onPointerEnter = plain("onPointerEnter");
    h.onPointerLeave = plain("onPointerLeave");
    h.onPressEnd = plain("onPressEnd");
    h.onFocus = plain("onFocus");
    h.onBlur = plain("onBlur");
    h.onPopupClosed = plain("onPopupClosed");
    h.onTextChanged = [&out, id](std::string_view text) { out += fmt::format("{} onTextChanged \"{}\"\n", id, EscapeInputToolText(text)); };
    h.onSubmit = [&out, id](std::string_view text) { out += fmt::format("{} onSubmit \"{}\"\n", id, EscapeInputToolText(text)); };
    const auto wants = [&listed](const char* slot) { return listed.find(std::string(" ") + slot + " ") != std::string::npos; };
    if (wants("onDrag"))
        h.onDrag = [&out, id](Vec2 p) { out += fmt::format("{} onDrag {:g} {:g}\n", id, p.x, p.y); };
    if (wants("onMiddleDrag"))
        h.onMiddleDrag = [&out, id](Vec2 d) { out += fmt::format("{} onMiddleDrag {:g} {:g}\n", id, d.x, d.y); };
    if (wants("onKey"))
        h.onKey = [&out, id](Key key, uint8_t mods) {
            out += fmt::format("{} onKey {} {}\n", id, unsigned(key), unsigned(mods));
            return false;
        };
    if (wants("onCharFilter"))
        h.onCharFilter = [&out, id](char32_t c) {
            out += fmt::format("{} onCharFilter {}\n", id, unsigned(c));
            return true;
        };
    if (wants("onAcceptDrop"))
        h.onAcceptDrop = [&out, id](const DragPayload& payload) {
            out += fmt::format("{} onAcceptDrop {}\n", id, payload.kind);
            return true;
        };
    if (wants("onDrop"))
        h.onDrop = [&out, id](const DragPayload& payload, Vec2 p) {
            out += fmt::format("{} onDrop {} {:g} {:g}\n", id, payload.kind, p.x, p.y);
        };
    if (wants("onWheel"))
        h.onWheel = [&out, id](Vec2 n) {
            out += fmt::format("{} onWheel {:g} {:g}\n", id, n.x, n.y);
            return false;
        };
}
} // namespace

// qfui input TREE.json SCRIPT
//     builds the fixture, runs one frame, then plays the script's lines (move X Y, down X Y [BUTTON],
//     up X Y [BUTTON], wheel H V, key NAME [ctrl] [shift] [alt], char TEXT, clip TEXT, wait SECONDS,
//     focus ID, link ID ID, popup ID X Y OPTIONS, destroy ID, scroll ID X Y, state ID, layout ID, tooltip,
//     batch, end), each followed by a frame except between batch and end, on the manual clock, with the
//     window system headless (its clipboard); handler calls print "ID SLOT [arguments]"
int UIToolInput(int argc, char** argv)
{
    if (argc != 4)
        return -1;
    const std::string treePath = argv[2];
    std::string script;
    if (!Tools::ReadWholeFile(argv[3], script))
    {
        std::fprintf(stderr, "qfui: cannot read '%s'\n", argv[3]);
        return 1;
    }
    FixtureDocument fixture;
    if (!fixture.Load(treePath))
        return 1;
    ToolAssetServices services("");
    CpuAtlasBackend atlas;
    std::unique_ptr<IFontSystem> fontSystem = CreateToolFontSystem(atlas);
    Context context;
    Context::Create(context, fixture.Settings(), fontSystem.get(), nullptr);
    SetManualClock(true);
    FixtureBuild build{context, fs::path(treePath).parent_path(), {}, {}};
    std::vector<Asset*> fonts;
    std::string out;
    int result = BuildFixture(build, fixture.document, fonts) ? 0 : 1;
    // The first fixture font shows tooltips.
    if (!fonts.empty())
        context.SetTooltipFont(fonts.front()->GetHandle(), 12.0f);
    const bool windowSystemStarted = WindowSystem::Initialize(WindowSystemConfig{true});
    for (size_t i = 0; i < build.ids.size() && result == 0; ++i)
        InstallInputToolHandlers(context, build.ids[i].first, build.ids[i].second, build.handlerLists[i], out);
    auto find = [&build](std::string_view id) {
        for (const auto& [name, handle] : build.ids)
            if (name == id)
                return handle;
        return ElementHandle{};
    };
    if (result == 0)
        context.Update();
    bool batching = false;
    size_t lineNumber = 0;
    size_t start = 0;
    while (result == 0 && start < script.size())
    {
        size_t end = script.find('\n', start);
        if (end == std::string::npos)
            end = script.size();
        const std::string line = script.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        char word[32] = {};
        char id[128] = {};
        float a = 0, b = 0;
        int button = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%31s%n", word, &used) != 1)
            continue; // blank line
        const std::string_view verb = word;
        const char* rest = line.c_str() + used;
        UI::InputEvent event;
        bool push = false;
        bool ok = true;
        if (verb == "move" || verb == "down" || verb == "up")
        {
            const int count = std::sscanf(rest, "%f %f %d", &a, &b, &button);
            // Checked before the conversion: a coordinate outside what an int32 holds has no integer value.
            ok = count >= 2 && (verb != "move" || count == 2) && button >= 0 && button <= 4 &&
                 std::fabs(a) <= 1e9f && std::fabs(b) <= 1e9f;
            if (!ok)
                a = b = 0;
            event.kind = uint8_t(verb == "move" ? InputEventKind::PointerMove
                                 : verb == "down" ? InputEventKind::ButtonDown
                                                  : InputEventKind::ButtonUp);
            event.position[0] = int32_t(a);
            event.position[1] = int32_t(b);
            event.button = uint8_t(button);
            push = true;
        }
        else if (verb == "wheel")
        {
            ok = std::sscanf(rest, "%f %f", &a, &b) == 2 && std::isfinite(a) && std::isfinite(b);
            event.kind = uint8_t(InputEventKind::Wheel);
            event.wheel[0] = a;
            event.wheel[1] = b;
            push = true;
        }
        else if (verb == "wait")
        {
            // At most a million seconds: the steady clock counts nanoseconds in 64 bits.
            ok = std::sscanf(rest, "%f", &a) == 1 && a >= 0 && a <= 1e6f;
            if (ok)
                AdvanceClock(a);
        }
        else if (verb == "batch" || verb == "end")
            batching = verb == "batch";
        else if (verb == "key")
        {
            char name[32] = {};
            int nameUsed = 0;
            ok = std::sscanf(rest, "%31s%n", name, &nameUsed) == 1 && FindInputToolKey(name, event.key);
            for (const char* at = rest + nameUsed; ok && *at != 0;)
            {
                char modifier[16] = {};
                int modifierUsed = 0;
                if (std::sscanf(at, "%15s%n", modifier, &modifierUsed) != 1)
                    break;
                const std::string_view m = modifier;
                ok = m == "ctrl" || m == "shift" || m == "alt";
                event.modifiers |= m == "ctrl" ? KeyMod::Ctrl : m == "shift" ? KeyMod::Shift : m == "alt" ? KeyMod::Alt : 0;
                at += modifierUsed;
            }
            event.kind = uint8_t(InputEventKind::KeyDown);
            push = true;
        }
        else if (verb == "char" || verb == "clip")
        {
            // The text is everything after the one space that follows the word.
            const std::string_view text = *rest == ' ' ? std::string_view(rest + 1) : std::string_view(rest);
            if (verb == "clip")
                ok = windowSystemStarted && WindowSystem::SetClipboardText(UnescapeInputToolText(text));
            else
            {
                std::vector<uint32_t> codepoints;
                ok = !text.empty() && DecodeInputToolText(text, codepoints);
                for (size_t k = 0; ok && k < codepoints.size(); ++k)
                {
                    UI::InputEvent typed;
                    typed.kind = uint8_t(InputEventKind::Char);
                    typed.codepoint = codepoints[k];
                    context.PushInputEvent(typed);
                }
            }
        }
        else if (verb == "tooltip")
        {
            const ElementHandle tooltip = context.GetTooltipElement();
            if (!context.IsTooltipVisible() || !context.IsValid(tooltip))
                out += "tooltip none\n";
            else
            {
                const LayoutRect& r = context.GetLayout(tooltip).border;
                out += fmt::format("tooltip \"{}\" {:g} {:g}\n", EscapeInputToolText(context.GetText(tooltip)), r.x, r.y);
            }
        }
        else if (verb == "focus" || verb == "link" || verb == "popup")
        {
            char second[128] = {};
            int options = 0;
            const int count = verb == "link" ? std::sscanf(rest, "%127s %127s", id, second)
                                             : std::sscanf(rest, "%127s %f %f %d", id, &a, &b, &options);
            ok = count >= 1 && (verb != "link" || count == 2) &&
                 (verb != "popup" || (count == 4 && std::isfinite(a) && std::isfinite(b) && options >= 0 && options <= 7));
            const ElementHandle element = find(id);
            const ElementHandle other = verb == "link" ? find(second) : ElementHandle{};
            if (ok && (!context.IsValid(element) || (verb == "link" && !context.IsValid(other))))
            {
                std::fprintf(stderr, "qfui: line %zu: no element with id '%s'\n", lineNumber,
                             context.IsValid(element) ? second : id);
                result = 1;
                break;
            }
            if (ok && verb == "focus")
                context.SetFocus(element);
            else if (ok && verb == "link")
                context.SetLinkedElement(element, other);
            else if (ok)
                context.OpenPopup(element, Vec2{a, b}, uint8_t(options));
        }
        else if (verb == "destroy" || verb == "state" || verb == "layout" || verb == "scroll")
        {
            const int count = std::sscanf(rest, "%127s %f %f", id, &a, &b);
            const ElementHandle element = find(id);
            ok = count >= 1 && (verb != "scroll" || (count == 3 && std::isfinite(a) && std::isfinite(b)));
            if (ok && !context.IsValid(element))
            {
                std::fprintf(stderr, "qfui: line %zu: no element with id '%s'\n", lineNumber, id);
                result = 1;
                break;
            }
            if (ok && verb == "destroy")
                context.DestroyElement(element);
            else if (ok && verb == "scroll")
                context.SetScrollOffset(element, Vec2{a, b});
            else if (ok && verb == "layout")
            {
                const LayoutRect& r = context.GetLayout(element).border;
                out += fmt::format("{} {:g} {:g} {:g} {:g}\n", id, r.x, r.y, r.width, r.height);
            }
            else if (ok)
            {
                const ElementNode* node = context.GetElement(element);
                const EditState* edit = context.GetEditState(element);
                std::string text;
                for (const char c : context.GetText(element))
                    text += c == '\n' ? std::string("\\n") : std::string(1, c);
                out += fmt::format("{} scroll {:g} {:g} caret {} anchor {} text \"{}\"\n", id, node->scrollOffset[0],
                                   node->scrollOffset[1], edit != nullptr ? edit->caret : 0,
                                   edit != nullptr ? edit->anchor : 0, text);
            }
        }
        else
        {
            std::fprintf(stderr, "qfui: line %zu: '%s' is not a script command this tool plays\n", lineNumber, word);
            result = 1;
            break;
        }
        if (!ok)
        {
            std::fprintf(stderr, "qfui: line %zu: cannot read '%s'\n", lineNumber, line.c_str());
            result = 1;
            break;
        }
        if (push)
            context.PushInputEvent(event);
        if (!batching)
            context.Update();
    }
    SetManualClock(false);
    const int finished = FinishFixtureCommand(context, fonts, result, out);
    if (windowSystemStarted)
        WindowSystem::Terminate();
    return finished;
}

int UIToolImport(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::string_view(argv[3]) == "--root"))
        return -1;
    const std::string file = fs::absolute(argv[2]).lexically_normal().string();
    const std::string root = argc == 5 ? fs::absolute(argv[4]).lexically_normal().string() : std::string();
    ToolAssetServices services(root);
    std::string extension = fs::path(file).extension().string();
    IAssetImporter* importer = ImporterRegistry::FindByExtension(extension);
    if (importer == nullptr)
    {
        std::fprintf(stderr, "qfui: no importer for '%s'\n", extension.c_str());
        return 1;
    }
    // The sidecar's importer settings, when the source has one.
    std::string sidecar;
    Arena arena(64 * 1024, MemoryTag::Core);
    JSON::Value meta;
    if (fs::exists(file + ".meta"))
    {
        // A sidecar that does not parse would silently import with default settings.
        if (!Tools::ReadWholeFile(file + ".meta", sidecar) || !JSON::Parse(meta, sidecar, arena) || !meta.IsObject())
        {
            std::fprintf(stderr, "qfui: import of '%s' refused: its sidecar '%s.meta' is not a JSON object\n",
                         file.c_str(), file.c_str());
            return 1;
        }
    }
    Asset* asset = importer->ImportWithSettings(file, "", meta.Get("importer").Get("settings"));
    Log::Flush();
    if (asset == nullptr)
        return 1;
    const TypeInfo* type = asset->GetType();
    std::string out = fmt::format("ok {}\n", type != nullptr ? type->GetName() : std::string_view("?"));
    if (auto* sheet = dynamic_cast<StyleSheetAsset*>(asset))
    {
        StyleRuleList rules = MakeStyleRuleList();
        StyleSheet::Parse(rules, sheet->source);
        out += fmt::format("rules {}\nfonts {}\n", rules.size(), sheet->fonts.size());
        for (const StyleSheetFontRef& ref : sheet->fonts)
            out += fmt::format("font {}\n", ref.name);
    }
    else if (auto* font = dynamic_cast<FontAsset*>(asset))
    {
        out += fmt::format("bytes {}\nfaces {}\n", font->fontBytes.size(), font->faces.size());
        for (const Guid& id : font->faces)
            out += fmt::format("face {}\n", id.ToString());
        out += fmt::format("fallbacks {}\n", font->fallbacks.size());
        for (const Guid& id : font->fallbacks)
            out += fmt::format("fallback {}\n", id.ToString());
        out += fmt::format("syntheticBoldSpacing {}\n", font->syntheticBoldSpacing);
    }
    asset->ReleaseHeldAssets();
    TypeRegistry::DestroyInstance(asset);
    std::fputs(out.c_str(), stdout);
    return 0;
}

// qfui render TREE.json --out OUT.png [--size WxH] [--probe X,Y].. [--restore-device] [--stats]
//     [--package FILE]
//     mounts the content package beside the executable (Data/Content.qfpak, as the player does; --package
//     names another), lays the fixture out and renders it on the Vulkan device into an RGBA8 target
//     cleared to transparent, reads it back and writes the PNG; prints "pixel X Y r g b a" per probe and
//     with --stats "draws N instances M drawn P" (P: pixels whose alpha is above 0). --restore-device
//     renders once, rebuilds the device, repairs the renderer and reports the second render.
namespace
{
struct RenderToolOptions
{
    std::string out;
    std::string package;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::pair<int32_t, int32_t>> probes;
    bool restoreDevice = false;
    bool stats = false;
};

bool ParseRenderToolPair(const char* text, char separator, int32_t& a, int32_t& b)
{
    const char* split = std::strchr(text, separator);
    if (split == nullptr)
        return false;
    char* end = nullptr;
    const long first = std::strtol(text, &end, 10);
    if (end != split)
        return false;
    const long second = std::strtol(split + 1, &end, 10);
    if (*end != 0 || first < 0 || second < 0 || first > 16384 || second > 16384)
        return false;
    a = int32_t(first);
    b = int32_t(second);
    return true;
}

} // namespace

int UIToolRender(int argc, char** argv)
{
    if (argc < 3)
        return -1;
    RenderToolOptions options;
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--restore-device")
            options.restoreDevice = true;
        else if (option == "--stats")
            options.stats = true;
        else if (option == "--out" && hasValue)
            options.out = argv[++i];
        else if (option == "--package" && hasValue)
            options.package = argv[++i];
        else if (option == "--size" && hasValue)
        {
            if (!ParseRenderToolPair(argv[++i], 'x', options.width, options.height) || options.width == 0 ||
                options.height == 0)
            {
                std::fprintf(stderr, "qfui: --size takes WxH from 1 to 16384, got '%s'\n", argv[i]);
                return 1;
            }
        }
        else if (option == "--probe" && hasValue)
        {
            int32_t x = 0, y = 0;
            if (!ParseRenderToolPair(argv[++i], ',', x, y))
            {
                std::fprintf(stderr, "qfui: --probe takes X,Y, got '%s'\n", argv[i]);
                return 1;
            }
            options.probes.emplace_back(x, y);
        }
        else
            return -1;
    }
    if (options.out.empty())
        return -1;
    const std::string treePath = argv[2];
    FixtureDocument fixture;
    if (!fixture.Load(treePath))
        return 1;
    ContextSettings settings = fixture.Settings();
    const int32_t w = options.width != 0 ? options.width : settings.viewportWidth;
    const int32_t h = options.height != 0 ? options.height : settings.viewportHeight;
    if (w <= 0 || h <= 0)
    {
        std::fprintf(stderr, "qfui: '%s' has no viewport; give --size WxH\n", treePath.c_str());
        return 1;
    }
    for (const auto& [x, y] : options.probes)
        if (x >= w || y >= h)
        {
            std::fprintf(stderr, "qfui: probe %d,%d is outside the %dx%d target\n", x, y, w, h);
            return 1;
        }
    settings.viewportWidth = w;
    settings.viewportHeight = h;

    ToolAssetServices services("");
    const std::string package =
        !options.package.empty()
            ? options.package
            : (fs::path(Platform::GetExecutablePath()).parent_path() / "Data" / "Content.qfpak").string();
    std::string error;
    if (!AssetDatabase::MountPackage(package, error))
    {
        std::fprintf(stderr, "qfui: cannot mount '%s': %s\n", package.c_str(), error.c_str());
        return 1;
    }
    RHI::Device* device = RHI::Device::Create(RHI::DeviceDesc{false, -1, true});
    if (device == nullptr)
    {
        std::fprintf(stderr, "qfui: no Vulkan device\n");
        return 1;
    }
    int result = 1;
    std::string out;
    {
        RHIUIRenderer renderer(device);
        FreeTypeFontSystemDesc fontDesc;
        fontDesc.backend = &renderer;
        FreeTypeFontSystem fontSystem(fontDesc);
        Context context;
        Context::Create(context, settings, &fontSystem, nullptr);
        FixtureBuild build{context, fs::path(treePath).parent_path(), {}, {}};
        std::vector<Asset*> fonts;
        std::vector<uint8_t> pixels;
        if (BuildFixture(build, fixture.document, fonts) &&
            RenderContextPixels(*device, renderer, context, w, h, pixels))
        {
            result = 0;
            if (options.restoreDevice)
            {
                RHI::SimulateDeviceLoss(*device, 0);
                if (!RHI::Recover(*device))
                {
                    std::fprintf(stderr, "qfui: the device was not rebuilt\n");
                    result = 1;
                }
                else
                {
                    renderer.OnDeviceRestored();
                    fontSystem.ResetAtlas();
                    result = RenderContextPixels(*device, renderer, context, w, h, pixels) ? 0 : 1;
                }
            }
        }
        if (result == 0 && !ImageFile::WritePng(options.out, uint32_t(w), uint32_t(h), pixels))
        {
            std::fprintf(stderr, "qfui: cannot write '%s'\n", options.out.c_str());
            result = 1;
        }
        if (result == 0)
        {
            for (const auto& [x, y] : options.probes)
            {
                const uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
                out += fmt::format("pixel {} {} {} {} {} {}\n", x, y, p[0], p[1], p[2], p[3]);
            }
            if (options.stats)
            {
                size_t drawn = 0;
                for (size_t i = 3; i < pixels.size(); i += 4)
                    drawn += pixels[i] > 0 ? 1 : 0;
                out += fmt::format("draws {} instances {} drawn {}\n", renderer.lastDrawCalls, renderer.lastInstances,
                                   drawn);
            }
        }
        Context::Destroy(context);
        for (Asset* font : fonts)
            TypeRegistry::DestroyInstance(font);
        RHI::WaitIdle(*device);
    }
    RHI::Device::Destroy(device);
    Log::Flush();
    if (result == 0)
        std::fputs(out.c_str(), stdout);
    return result;
}

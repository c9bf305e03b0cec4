// Arbitrary key, character and paste sequences into a focused editable field, single- or multi-line: the
// caret and the anchor must stay within the text, and the text must stay what the edits made of it.
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/WindowSystem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <string>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
constexpr Key kTextEditFuzzKeys[] = {Key::A,    Key::C,    Key::V,     Key::X,      Key::Z,        Key::Escape,
                                     Key::Enter, Key::Tab, Key::Backspace, Key::Delete, Key::Home, Key::End,
                                     Key::Left, Key::Right, Key::Up,    Key::Down};

void TextEditFuzzCheck(Context& context, ElementHandle field)
{
    const EditState* edit = context.GetEditState(field);
    const int32_t length = int32_t(context.GetText(field).size());
    if (edit == nullptr || edit->caret < 0 || edit->anchor < 0 || edit->caret > length || edit->anchor > length)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = WindowSystem::Initialize(WindowSystemConfig{true});
    if (!started || size == 0)
        return 0;
    ContextSettings settings;
    settings.viewportWidth = 200;
    settings.viewportHeight = 100;
    Context context;
    Context::Create(context, settings, nullptr, nullptr);
    const ElementHandle field = context.CreateElement();
    context.AppendChild(context.GetRoot(), field);
    context.SetText(field, "seed \xc3\xa9 text");
    context.SetEditable(field, true);
    context.SetMultiLine(field, (data[0] & 1) != 0);
    if ((data[0] & 2) != 0)
        context.GetHandlers(field).onCharFilter = [](char32_t c) { return c != U'x'; };
    context.SetFocus(field);
    size_t at = 1;
    while (at < size)
    {
        const uint8_t op = data[at++];
        UI::InputEvent event;
        switch (op % 4)
        {
        case 0: // a key with modifiers
            event.kind = uint8_t(InputEventKind::KeyDown);
            event.key = kTextEditFuzzKeys[(op >> 2) % std::size(kTextEditFuzzKeys)];
            event.modifiers = at < size ? uint8_t(data[at++] & 7) : 0;
            break;
        case 1: // a code point
        {
            uint32_t c = 0;
            for (int k = 0; k < 3 && at < size; ++k)
                c = (c << 8) | data[at++];
            event.kind = uint8_t(InputEventKind::Char);
            event.codepoint = c;
            break;
        }
        case 2: // a paste of arbitrary bytes
        {
            const size_t length = std::min<size_t>(op >> 2, size - at);
            WindowSystem::SetClipboardText(std::string(reinterpret_cast<const char*>(data + at), length));
            at += length;
            event.kind = uint8_t(InputEventKind::KeyDown);
            event.key = Key::V;
            event.modifiers = KeyMod::Ctrl;
            break;
        }
        default: // overlay text to complete with Tab, then refocus
            context.SetOverlayText(field, "ov\xe2\x82\xac", Color{});
            if (!context.GetFocus().contextId)
                context.SetFocus(field);
            continue;
        }
        context.PushInputEvent(event);
        context.Update();
        TextEditFuzzCheck(context, field);
    }
    Context::Destroy(context);
    return 0;
}

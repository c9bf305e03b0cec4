// Keyboard input and the text editor of editable elements: caret and selection, pointer placement, moves,
// deletion, typing, the clipboard, completion with Tab, Enter and Escape, and keeping the caret in view.
#include "ContextState.h"

#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>

namespace Quillfern::UI
{
namespace
{
bool EditIsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The element's edit state and text when it is editable, else null.
EditState* EditStateOf(ContextState& s, uint32_t index)
{
    if (index == NoIndex || index >= s.nodes.size() || s.slotFree[index] != 0)
        return nullptr;
    const ElementNode& node = s.nodes[index];
    if (node.editIndex == NoIndex || node.textIndex == NoIndex)
        return nullptr;
    return &s.editStates[node.editIndex];
}

std::pmr::string& EditTextOf(ContextState& s, uint32_t index) { return s.texts[s.nodes[index].textIndex].text; }

int32_t EditPreviousStop(const std::pmr::string& text, int32_t caret)
{
    if (caret <= 0)
        return 0;
    int32_t start = std::min(caret, int32_t(text.size())) - 1;
    while (start > 0 && EditIsContinuation((unsigned char)text[size_t(start)]))
        --start;
    return start;
}

int32_t EditNextStop(const std::pmr::string& text, int32_t caret)
{
    const int32_t length = int32_t(text.size());
    if (caret >= length)
        return length;
    int32_t end = caret + 1;
    while (end < length && EditIsContinuation((unsigned char)text[size_t(end)]))
        ++end;
    return end;
}

void EditAppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out.push_back(char(c));
    else if (c < 0x800)
    {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
    else
    {
        c = std::min<char32_t>(c, 0x1FFFFF);
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

ElementHandlers* EditHandlers(ContextState& s, uint32_t index)
{
    const auto found = s.handlers.find(index);
    return found != s.handlers.end() ? &found->second : nullptr;
}

// Whether the element's character filter (if any) keeps c; the filter may change the handler map, or
// destroy the element (then nothing is kept).
bool EditFilterKeeps(ContextState& s, ElementHandle element, char32_t c)
{
    if (!s.ResolvesLive(element))
        return false;
    ElementHandlers* record = EditHandlers(s, element.index);
    if (record == nullptr || !record->onCharFilter)
        return true;
    const auto filter = record->onCharFilter;
    return filter(c);
}

// The clipboard text as it may enter the element: decoded leniently, control characters dropped (line
// feeds kept in a multi-line element), each code point offered to the character filter.
std::string EditPasteText(ContextState& s, ElementHandle element, std::string_view clip, bool multiLine)
{
    std::string out;
    size_t i = 0;
    while (i < clip.size())
    {
        const unsigned char lead = (unsigned char)clip[i];
        size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80)
        {
            length = 1;
            c = lead;
        }
        else if (lead >= 0xC0 && lead <= 0xDF)
        {
            length = 2;
            c = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            c = lead & 0x0F;
        }
        else if (lead >= 0xF0 && lead <= 0xF7)
        {
            length = 4;
            c = lead & 0x07;
        }
        else
        {
            ++i; // a stray continuation byte, or 0xF8 and above
            continue;
        }
        size_t at = i + 1;
        for (; at < i + length && at < clip.size(); ++at)
            c = (c << 6) | ((unsigned char)clip[at] & 0x3F);
        i = at;
        if (c < 32 && !(c == 10 && multiLine))
            continue;
        if (!EditFilterKeeps(s, element, c))
            continue;
        EditAppendUtf8(out, c);
    }
    return out;
}

void EditInsert(EditState& edit, std::pmr::string& text, std::string_view inserted)
{
    const int32_t at = std::clamp(edit.caret, 0, int32_t(text.size()));
    text.insert(size_t(at), inserted.data(), inserted.size());
    edit.caret = edit.anchor = at + int32_t(inserted.size());
}

void EditKeyOutsideField(Context& context, ContextState& s, Key key)
{
    if (key == Key::Enter)
        context.ActivateDefaultButton();
    else if (key == Key::Escape && !s.popups.empty())
        context.ClosePopupsTo(uint32_t(s.popups.size() - 1));
}
} // namespace

void EditKeyDown(Context& context, const InputEvent& event)
{
    ContextState& s = *context.state;
    const Key key = event.key;
    const uint8_t mods = event.modifiers;
    const bool shift = (mods & KeyMod::Shift) != 0;
    const uint32_t e = s.focused;
    if (e == NoIndex || context.IsBlockedByModal(e))
    {
        EditKeyOutsideField(context, s, key);
        return;
    }
    const ElementHandle handle = s.MakeHandle(e);
    if (ElementHandlers* record = EditHandlers(s, e); record != nullptr && record->onKey)
    {
        const auto handler = record->onKey;
        if (handler(key, mods))
            return;
        // The handler moved the focus or destroyed the element (a new one may hold its slot): the key
        // belonged to the old element.
        if (!s.ResolvesLive(handle) || s.focused != e)
            return;
    }
    EditState* edit = EditStateOf(s, e);
    if (key == Key::Escape)
    {
        if (edit != nullptr)
        {
            std::pmr::string& text = EditTextOf(s, e);
            if (text != edit->committedText)
            {
                text.assign(edit->committedText.data(), edit->committedText.size());
                edit->caret = edit->anchor = int32_t(text.size());
                context.NotifyTextEdited(e);
            }
            context.SetFocusIndex(NoIndex);
        }
        else if (!s.popups.empty())
            context.ClosePopupsTo(uint32_t(s.popups.size() - 1));
        else
            context.SetFocusIndex(NoIndex);
        return;
    }
    if (edit == nullptr)
    {
        if (key == Key::Enter)
            context.ActivateDefaultButton();
        return;
    }
    std::pmr::string& text = EditTextOf(s, e);
    const int32_t length = int32_t(text.size());
    edit->caret = std::clamp(edit->caret, 0, length);
    edit->anchor = std::clamp(edit->anchor, 0, length);
    if ((mods & KeyMod::Ctrl) != 0)
    {
        edit->preferredX = -1;
        switch (key)
        {
        case Key::A:
            edit->anchor = 0;
            edit->caret = length;
            break;
        case Key::C:
        case Key::X:
            if (edit->caret != edit->anchor && WindowSystem::IsInitialized())
            {
                WindowSystem::SetClipboardText(Context::GetSelectedText(*edit, text));
                if (key == Key::X && Context::DeleteSelection(*edit, text))
                    context.NotifyTextEdited(e);
            }
            break;
        case Key::V:
        {
            if (!WindowSystem::IsInitialized())
                break;
            const std::string clip = WindowSystem::GetClipboardText();
            if (clip.empty())
                break;
            bool changed = Context::DeleteSelection(*edit, text);
            const std::string inserted = EditPasteText(s, handle, clip, edit->multiLine != 0);
            // The filter may have destroyed the element (a new one may hold its slot) or emptied it.
            edit = s.ResolvesLive(handle) ? EditStateOf(s, e) : nullptr;
            if (edit == nullptr)
                break;
            std::pmr::string& now = EditTextOf(s, e);
            if (!inserted.empty())
            {
                EditInsert(*edit, now, inserted);
                changed = true;
            }
            if (changed)
                context.NotifyTextEdited(e);
            break;
        }
        case Key::Home:
            edit->caret = 0;
            if (!shift)
                edit->anchor = 0;
            break;
        case Key::End:
            edit->caret = length;
            if (!shift)
                edit->anchor = edit->caret;
            break;
        default:
            break;
        }
        return;
    }
    const bool multiLine = edit->multiLine != 0;
    if (!(multiLine && (key == Key::Up || key == Key::Down)))
        edit->preferredX = -1;
    switch (key)
    {
    case Key::Enter:
        if (!multiLine)
        {
            ElementHandlers* record = EditHandlers(s, e);
            if (record != nullptr && record->onSubmit)
            {
                const auto submit = record->onSubmit;
                const std::string copy(text);
                submit(copy);
                if (!s.ResolvesLive(handle) || s.focused != e)
                    break;
                edit = EditStateOf(s, e);
                if (edit == nullptr)
                    break;
            }
            const std::pmr::string& now = EditTextOf(s, e);
            edit->committedText.assign(now.data(), now.size());
            context.ActivateDefaultButton();
        }
        else
        {
            Context::DeleteSelection(*edit, text);
            EditInsert(*edit, text, "\n");
            context.NotifyTextEdited(e);
        }
        break;
    case Key::Tab:
        if (!shift && !edit->overlayText.empty() && edit->caret == length && edit->anchor == length)
        {
            text.append(edit->overlayText.data(), edit->overlayText.size());
            edit->caret = edit->anchor = int32_t(text.size());
            context.NotifyTextEdited(e);
        }
        break;
    case Key::Backspace:
        if (Context::DeleteSelection(*edit, text))
            context.NotifyTextEdited(e);
        else if (edit->caret >= 1)
        {
            const int32_t start = EditPreviousStop(text, edit->caret);
            text.erase(size_t(start), size_t(edit->caret - start));
            edit->caret = edit->anchor = start;
            context.NotifyTextEdited(e);
        }
        break;
    case Key::Delete:
        if (Context::DeleteSelection(*edit, text))
            context.NotifyTextEdited(e);
        else if (edit->caret < length)
        {
            const int32_t end = EditNextStop(text, edit->caret);
            text.erase(size_t(edit->caret), size_t(end - edit->caret));
            edit->anchor = edit->caret;
            context.NotifyTextEdited(e);
        }
        break;
    case Key::Home:
    case Key::End:
        edit->caret = !multiLine ? (key == Key::Home ? 0 : length) : context.CaretLineEdge(*edit, key == Key::End);
        if (!shift)
            edit->anchor = edit->caret;
        break;
    case Key::Left:
    case Key::Right:
        edit->caret = key == Key::Left ? EditPreviousStop(text, edit->caret) : EditNextStop(text, edit->caret);
        if (!shift)
            edit->anchor = edit->caret;
        break;
    case Key::Up:
    case Key::Down:
    {
        if (!multiLine)
            break;
        context.UpdateTextLayout(e);
        const TextLayout* layout = context.GetTextLayout(e);
        if (layout == nullptr)
            break;
        const CaretStop stop = TextLayout::CaretStopAt(*layout, uint32_t(edit->caret));
        const float px = edit->preferredX >= 0 ? edit->preferredX : stop.x;
        if (key == Key::Up)
            edit->caret = stop.line == 0 ? 0 : int32_t(TextLayout::OffsetAt(*layout, px, stop.line - 1));
        else if (stop.line + 1 < TextLayout::LineCount(*layout))
            edit->caret = int32_t(TextLayout::OffsetAt(*layout, px, stop.line + 1));
        else
            edit->caret = length;
        edit->caret = std::clamp(edit->caret, 0, length);
        if (!shift)
            edit->anchor = edit->caret;
        edit->preferredX = px;
        break;
    }
    default:
        break;
    }
}

void EditChar(Context& context, uint32_t codepoint)
{
    ContextState& s = *context.state;
    const uint32_t e = s.focused;
    if (e == NoIndex || codepoint < 32 || context.IsBlockedByModal(e) || EditStateOf(s, e) == nullptr)
        return;
    const ElementHandle handle = s.MakeHandle(e);
    if (!EditFilterKeeps(s, handle, char32_t(codepoint)))
        return;
    EditState* edit = s.ResolvesLive(handle) ? EditStateOf(s, e) : nullptr;
    if (edit == nullptr || s.focused != e)
        return;
    std::pmr::string& text = EditTextOf(s, e);
    edit->caret = std::clamp(edit->caret, 0, int32_t(text.size()));
    edit->anchor = std::clamp(edit->anchor, 0, int32_t(text.size()));
    Context::DeleteSelection(*edit, text);
    edit->preferredX = -1;
    std::string encoded;
    EditAppendUtf8(encoded, char32_t(codepoint));
    EditInsert(*edit, text, encoded);
    context.NotifyTextEdited(e);
}

void EditPointerPress(Context& context, uint32_t focusable, Vec2 point, uint8_t mods)
{
    ContextState& s = *context.state;
    const uint32_t old = s.focused;
    const ElementHandle handle = s.MakeHandle(focusable);
    context.SetFocusIndex(focusable);
    // A focus handler may have destroyed the element, and a new one may hold its slot.
    EditState* edit = s.ResolvesLive(handle) ? EditStateOf(s, focusable) : nullptr;
    if (edit == nullptr || s.focused != focusable)
        return;
    const int32_t at = context.CaretIndexAt(focusable, point);
    edit = EditStateOf(s, focusable);
    if (edit == nullptr)
        return;
    edit->preferredX = -1;
    s.pendingCaret = at;
    const bool shift = (mods & KeyMod::Shift) != 0;
    if (old == focusable)
    {
        s.pendingCaretAnchor = 0;
        edit->caret = at;
        if (!shift)
            edit->anchor = at;
    }
    else if (shift)
    {
        s.pendingCaretAnchor = 0;
        edit->caret = at;
    }
    else
        s.pendingCaretAnchor = 1;
}

void EditPointerDrag(Context& context, Vec2 point)
{
    ContextState& s = *context.state;
    if (s.pressed == NoIndex || s.pressed != s.focused || EditStateOf(s, s.pressed) == nullptr)
        return;
    const int32_t at = context.CaretIndexAt(s.pressed, point);
    EditState* edit = EditStateOf(s, s.pressed);
    if (edit == nullptr)
        return;
    if (s.pendingCaretAnchor != 0)
    {
        if (at == s.pendingCaret)
            return;
        edit->anchor = s.pendingCaret;
        s.pendingCaretAnchor = 0;
    }
    edit->caret = at;
}

int32_t Context::CaretIndexAt(uint32_t index, Vec2 point)
{
    if (state == nullptr || index >= state->nodes.size() || state->nodes[index].textIndex == NoIndex ||
        state->fontSystem == nullptr)
        return 0;
    UpdateTextLayout(index);
    const TextLayout* layout = GetTextLayout(index);
    if (layout == nullptr)
        return 0;
    const Vec2 local = ToLocal(index, point);
    const Vec2 origin = GetTextOrigin(index);
    const float height = layout->lineHeight > 0 ? layout->lineHeight : 1.0f;
    const float line = (local.y - origin.y) / height;
    const uint32_t lineIndex = line > 0 ? uint32_t(std::min(line, 1e9f)) : 0;
    const int32_t length = int32_t(state->texts[state->nodes[index].textIndex].text.size());
    return std::clamp(int32_t(TextLayout::OffsetAt(*layout, local.x - origin.x, lineIndex)), 0, length);
}

int32_t Context::CaretLineEdge(const EditState& edit, bool end)
{
    if (state == nullptr || EditStateOf(*state, state->focused) == nullptr)
        return edit.caret;
    const uint32_t e = state->focused;
    UpdateTextLayout(e);
    const TextLayout* layout = GetTextLayout(e);
    if (layout == nullptr)
        return edit.caret;
    const CaretStop stop = TextLayout::CaretStopAt(*layout, uint32_t(std::max(edit.caret, 0)));
    const int32_t length = int32_t(EditTextOf(*state, e).size());
    return std::clamp(int32_t(TextLayout::OffsetAt(*layout, end ? layout->width + 1 : -1.0f, stop.line)), 0, length);
}

std::string Context::GetSelectedText(const EditState& edit, std::string_view text)
{
    const size_t from = size_t(std::clamp(std::min(edit.caret, edit.anchor), 0, int32_t(text.size())));
    const size_t to = size_t(std::clamp(std::max(edit.caret, edit.anchor), 0, int32_t(text.size())));
    return std::string(text.substr(from, to - from));
}

bool Context::DeleteSelection(EditState& edit, std::pmr::string& text)
{
    if (edit.caret == edit.anchor)
        return false;
    const int32_t from = std::clamp(std::min(edit.caret, edit.anchor), 0, int32_t(text.size()));
    const int32_t to = std::clamp(std::max(edit.caret, edit.anchor), 0, int32_t(text.size()));
    text.erase(size_t(from), size_t(to - from));
    edit.caret = edit.anchor = from;
    return true;
}

bool Context::ActivateDefaultButton()
{
    if (state == nullptr || state->popups.empty())
        return false;
    ContextState& s = *state;
    const auto link = s.linkedElements.find(s.popups.back().element);
    if (link == s.linkedElements.end())
        return false;
    const uint32_t target = link->second;
    if (target >= s.nodes.size() || s.slotFree[target] != 0 || (s.nodes[target].flags & ElementFlags::Visible) == 0)
        return false;
    ElementHandlers* record = EditHandlers(s, target);
    if (record == nullptr || !record->onClick)
        return false;
    const auto click = record->onClick;
    click();
    return true;
}

void Context::KeepCaretVisible()
{
    if (state == nullptr || state->fontSystem == nullptr)
        return;
    ContextState& s = *state;
    const uint32_t e = s.focused;
    EditState* edit = EditStateOf(s, e);
    if (edit == nullptr)
        return;
    UpdateTextLayout(e);
    const TextLayout* layout = GetTextLayout(e);
    if (layout == nullptr)
        return;
    const LayoutRect content = s.layoutBoxes[e].content;
    ElementNode& node = s.nodes[e];
    const uint32_t caret = uint32_t(std::max(edit->caret, 0));
    if (edit->multiLine != 0)
    {
        const CaretStop stop = TextLayout::CaretStopAt(*layout, caret);
        node.scrollOffset[0] = 0;
        if (content.height > 0)
        {
            const float sy = node.scrollOffset[1];
            const float top = float(stop.line) * layout->lineHeight;
            const float bottom = top + layout->lineHeight - 1;
            float value = sy;
            if (sy > top)
                value = top;
            else if (bottom > sy + content.height - 1)
                value = bottom - content.height + 1;
            node.scrollOffset[1] = std::clamp(value, 0.0f, std::max(layout->height - content.height, 0.0f));
        }
        return;
    }
    const float x = TextLayout::CaretXAt(*layout, caret);
    if (content.width > 0)
    {
        const float sx = node.scrollOffset[0];
        float value = sx;
        if (sx > x)
            value = x;
        else if (x > sx + content.width - 1)
            value = x - content.width + 1;
        node.scrollOffset[0] = std::clamp(value, 0.0f, std::max(layout->width - content.width + 1, 0.0f));
    }
}

CaretSnapshot Context::EditSnapshot() const
{
    if (state == nullptr)
        return {};
    ContextState& s = *state;
    const EditState* edit = EditStateOf(s, s.focused);
    if (edit == nullptr)
        return {};
    return {s.focused, edit->caret, edit->anchor, uint64_t(EditTextOf(s, s.focused).size())};
}

void Context::NotifyTextEdited(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size() || state->slotFree[index] != 0)
        return;
    ContextState& s = *state;
    ElementNode& node = s.nodes[index];
    if (node.textIndex == NoIndex)
        return;
    s.MarkTextChanged(index);
    if (node.editIndex != NoIndex)
        s.editStates[node.editIndex].overlayText.clear();
    ElementHandlers* record = EditHandlers(s, index);
    if (record == nullptr || !record->onTextChanged)
        return;
    const auto changed = record->onTextChanged;
    const std::string copy(s.texts[node.textIndex].text);
    changed(copy);
}

double Context::GetCaretActivityTime() const { return state != nullptr ? state->caretActivityTime : 0; }
} // namespace Quillfern::UI

// The context's popup stack with its modal backdrop, keyboard focus, pointer capture, scrolling elements
// into view, and the built-in tooltip.
#include "ContextState.h"

#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <algorithm>
#include <cmath>

namespace Quillfern::UI
{
namespace
{
constexpr int32_t kPopupBaseZIndex = 10000;
constexpr int32_t kPopupZIndexStep = 10;
constexpr int32_t kBackdropZIndexBelow = 5;
constexpr int32_t kTooltipZIndex = 20000;
constexpr uint64_t kTooltipSheetId = 0xf24499cb163acabeull;
constexpr uint32_t kTooltipSearchLimit = 64;
constexpr std::string_view kTooltipSheet =
    "\n.qfn-tooltip { padding: 4 7 4 7; max-width: 420; background-color: var(--qfn-tooltip); border-radius: "
    "var(--qfn-radius); box-shadow: inset 0 0 0 1 var(--qfn-edge-light-strong), 0 4 12 var(--qfn-shadow); }\n";
static_assert(kTooltipSheet.size() == 206);

bool FocusInSubtree(const ContextState& s, uint32_t top, uint32_t index)
{
    if (index == NoIndex || top == NoIndex)
        return false;
    for (uint32_t at = index; at != NoIndex; at = s.nodes[at].parent)
        if (at == top)
            return true;
    return false;
}

void FocusCall(ContextState& s, uint32_t index, std::function<void()> ElementHandlers::*slot)
{
    const auto found = s.handlers.find(index);
    if (found == s.handlers.end() || !(found->second.*slot))
        return;
    const auto callback = found->second.*slot;
    callback();
}

Length FocusPixels(float value) { return Length{uint8_t(LengthUnit::Px), value}; }

// Whether the restore target may take the focus back: live, focusable and attached to the root without
// passing through the popup that is going away.
bool FocusCanRestore(const ContextState& s, ElementHandle target, uint32_t closing)
{
    if (!s.ResolvesLive(target) || (s.nodes[target.index].flags & ElementFlags::Focusable) == 0)
        return false;
    for (uint32_t at = target.index; at != NoIndex; at = s.nodes[at].parent)
    {
        if (at == closing)
            return false;
        if (at == s.root)
            return true;
    }
    return false;
}

// Shows or hides an element's Visible flag, marking layout from it when it changed.
void FocusSetVisible(ContextState& s, uint32_t index, bool visible)
{
    ElementNode& node = s.nodes[index];
    if (((node.flags & ElementFlags::Visible) != 0) == visible)
        return;
    node.flags = visible ? uint16_t(node.flags | ElementFlags::Visible) : uint16_t(node.flags & ~ElementFlags::Visible);
    s.MarkLayoutDirty(index);
    s.layoutPending = 1;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Popups

void Context::OpenPopup(ElementHandle element, Vec2 position, uint8_t options, const LayoutRect& anchor)
{
    if (state == nullptr || !state->ResolvesLive(element) || element.index == state->root ||
        IsInPopupStack(element.index))
        return;
    ContextState& s = *state;
    const uint32_t e = element.index;
    const float scale = std::max(s.scale, 0.001f);
    Style style = s.baseStyles[e];
    style.position = 1;
    style.left = FocusPixels(position.x / scale);
    style.top = FocusPixels(position.y / scale);
    style.zIndex = kPopupBaseZIndex + kPopupZIndexStep * int32_t(s.popups.size());
    SetStyle(element, style);
    AppendChild(GetRoot(), element);

    PopupRecord record;
    record.element = e;
    record.options = options;
    if (anchor.width > 0 && anchor.height > 0)
    {
        record.anchorRect[0] = anchor.x;
        record.anchorRect[1] = anchor.y;
        record.anchorRect[2] = anchor.width;
        record.anchorRect[3] = anchor.height;
        record.placement = position.x >= anchor.x + anchor.width ? 1 : position.y >= anchor.y + anchor.height ? 2 : 0;
    }
    record.requestedPosition[0] = position.x;
    record.requestedPosition[1] = position.y;
    record.restoreFocus = s.focused != NoIndex ? s.MakeHandle(s.focused) : ElementHandle{};
    s.popups.push_back(record);
    UpdateModalBackdrop();
}

void Context::ClosePopup(ElementHandle element)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    for (size_t i = 0; i < state->popups.size(); ++i)
        if (state->popups[i].element == element.index)
        {
            ClosePopupsTo(uint32_t(i));
            return;
        }
}

void Context::CloseAllPopups() { ClosePopupsTo(0); }

void Context::ClosePopupsTo(uint32_t count)
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    while (s.popups.size() > count)
    {
        const PopupRecord record = s.popups.back();
        s.popups.pop_back();
        const uint32_t e = record.element;
        if (FocusInSubtree(s, e, s.hovered))
            SetHover(NoIndex);
        if (FocusInSubtree(s, e, s.pressed))
        {
            s.nodes[s.pressed].flags &= uint16_t(~ElementFlags::Active);
            s.RestyleInheritingState(s.pressed);
            s.pressed = NoIndex;
        }
        if (FocusInSubtree(s, e, s.contextMenuTarget))
            s.contextMenuTarget = NoIndex;
        if (FocusInSubtree(s, e, s.middleDragElement))
            s.middleDragElement = NoIndex;
        if (FocusInSubtree(s, e, s.focused) || (s.focused == NoIndex && record.pressedInside != 0))
            SetFocusIndex(FocusCanRestore(s, record.restoreFocus, e) ? record.restoreFocus.index : NoIndex);
        // A handler above may have destroyed the popup's element.
        if (e < s.nodes.size() && s.slotFree[e] == 0)
        {
            if (e != s.root)
            {
                s.Detach(e);
                s.layoutPending = 1;
            }
            FocusCall(s, e, &ElementHandlers::onPopupClosed);
        }
    }
    UpdateModalBackdrop();
}

bool Context::IsPopupOpen(ElementHandle element) const
{
    return state != nullptr && state->ResolvesLive(element) && IsInPopupStack(element.index);
}

uint32_t Context::GetPopupCount() const { return state != nullptr ? uint32_t(state->popups.size()) : 0; }

ElementHandle Context::GetPopup(uint32_t position) const
{
    if (state == nullptr || position >= state->popups.size())
        return {};
    return state->MakeHandle(state->popups[position].element);
}

bool Context::PlacePopups()
{
    if (state == nullptr)
        return false;
    ContextState& s = *state;
    bool changed = false;
    const float viewport[2] = {float(s.viewportSize[0]), float(s.viewportSize[1])};
    for (size_t i = 0; i < s.popups.size(); ++i)
    {
        const PopupRecord record = s.popups[i];
        const LayoutRect box = s.layoutBoxes[record.element].border;
        const float size[2] = {box.width, box.height};
        float c[2];
        for (int axis = 0; axis < 2; ++axis)
        {
            const float room = viewport[axis] - size[axis];
            const float target = (record.options & PopupOptions::Centered) != 0 ? room * 0.5f : record.requestedPosition[axis];
            c[axis] = target < 0 ? 0 : std::min(target, std::max(room, 0.0f));
        }
        float placed[2] = {c[0], c[1]};
        const float* a = record.anchorRect;
        if (record.placement != 0 && a[0] < c[0] + size[0] && c[0] < a[0] + a[2] && a[1] < c[1] + size[1] &&
            c[1] < a[1] + a[3])
        {
            if (record.placement == 1 && size[0] <= a[0])
                placed[0] = a[0] - size[0];
            else if (record.placement == 2 && size[1] <= a[1])
                placed[1] = a[1] - size[1];
        }
        if (placed[0] == box.x && placed[1] == box.y)
            continue;
        const float scale = std::max(s.scale, 0.001f);
        Style style = s.baseStyles[record.element];
        style.left = FocusPixels(placed[0] / scale);
        style.top = FocusPixels(placed[1] / scale);
        SetStyle(s.MakeHandle(record.element), style);
        changed = true;
    }
    return changed;
}

void Context::UpdateModalBackdrop()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    const uint32_t first = FirstModalIndex();
    if (first == s.popups.size())
    {
        if (s.backdrop != NoIndex && s.slotFree[s.backdrop] == 0)
            FocusSetVisible(s, s.backdrop, false);
        return;
    }
    if (s.backdrop == NoIndex)
        s.backdrop = CreateElement().index;
    const ElementHandle backdrop = s.MakeHandle(s.backdrop);
    Style style;
    style.position = 1;
    style.left = style.top = style.right = style.bottom = FocusPixels(0);
    style.background.kind = uint8_t(BackgroundKind::Color);
    style.background.color = GetThemeColor(StyleHash("--qfn-popup-scrim"), Color{0, 0, 0, 0.45f});
    style.zIndex = kPopupZIndexStep * int32_t(first) + kPopupBaseZIndex - kBackdropZIndexBelow;
    SetStyle(backdrop, style);
    s.nodes[s.backdrop].flags &= uint16_t(~ElementFlags::Interactive);
    FocusSetVisible(s, s.backdrop, true);
    AppendChild(GetRoot(), backdrop);
}

uint32_t Context::FirstModalIndex() const
{
    if (state == nullptr)
        return 0;
    for (size_t i = 0; i < state->popups.size(); ++i)
        if ((state->popups[i].options & PopupOptions::Modal) != 0)
            return uint32_t(i);
    return uint32_t(state->popups.size());
}

bool Context::IsBlockedByModal(uint32_t index) const
{
    if (state == nullptr || index == NoIndex)
        return false;
    const uint32_t first = FirstModalIndex();
    if (first == state->popups.size())
        return false;
    const uint32_t depth = PopupDepthOf(index);
    return depth == state->popups.size() || depth < first;
}

uint32_t Context::PopupDepthOf(uint32_t index) const
{
    if (state == nullptr)
        return 0;
    const ContextState& s = *state;
    const uint32_t count = uint32_t(s.popups.size());
    if (index == NoIndex || index >= s.nodes.size())
        return count;
    for (uint32_t at = index; at != NoIndex; at = s.nodes[at].parent)
        for (uint32_t i = 0; i < count; ++i)
            if (s.popups[i].element == at)
                return i;
    return count;
}

bool Context::IsInPopupStack(uint32_t index) const
{
    return state != nullptr &&
           std::any_of(state->popups.begin(), state->popups.end(), [index](const PopupRecord& r) { return r.element == index; });
}

ElementHandle Context::GetBackdrop() const
{
    return state != nullptr && state->backdrop != NoIndex ? state->MakeHandle(state->backdrop) : ElementHandle{};
}

// ---------------------------------------------------------------------------------------------------------
// Focus and capture

ElementHandle Context::GetFocus() const
{
    return state != nullptr && state->focused != NoIndex ? state->MakeHandle(state->focused) : ElementHandle{};
}

void Context::SetFocus(ElementHandle element)
{
    if (state == nullptr)
        return;
    if (!state->ResolvesLive(element))
        SetFocusIndex(NoIndex);
    else if ((state->nodes[element.index].flags & ElementFlags::Focusable) != 0)
        SetFocusIndex(element.index);
}

void Context::ClearFocus() { SetFocusIndex(NoIndex); }

void Context::SetFocusIndex(uint32_t index)
{
    if (state == nullptr || index == state->focused)
        return;
    ContextState& s = *state;
    if (index != NoIndex && (index >= s.nodes.size() || s.slotFree[index] != 0))
        return;
    const uint32_t old = s.focused;
    s.focused = index;
    if (old != NoIndex)
    {
        ElementNode& node = s.nodes[old];
        node.flags &= uint16_t(~ElementFlags::Focus);
        s.MarkStyleDirty(old);
        if (node.editIndex != NoIndex)
            node.scrollOffset[0] = 0;
        FocusCall(s, old, &ElementHandlers::onBlur);
        // A blur handler that moved the focus has settled it; focusing this element now would leave two
        // elements flagged.
        if (s.focused != index)
            return;
    }
    if (index == NoIndex)
        return;
    ElementNode& node = s.nodes[index];
    node.flags |= ElementFlags::Focus;
    s.MarkStyleDirty(index);
    if (node.editIndex != NoIndex)
    {
        EditState& edit = s.editStates[node.editIndex];
        if (node.textIndex != NoIndex)
        {
            const std::pmr::string& text = s.texts[node.textIndex].text;
            edit.committedText = text;
            edit.anchor = 0;
            edit.caret = int32_t(text.size());
        }
        s.caretActivityTime = GetRealSeconds();
    }
    FocusCall(s, index, &ElementHandlers::onFocus);
}

uint32_t Context::BeginCapture(ElementHandle element, uint8_t cursorMode)
{
    if (state == nullptr || state->captureId != 0 || !state->ResolvesLive(element))
        return 0;
    ContextState& s = *state;
    s.captureId = s.nextCaptureId++;
    s.captured = element;
    s.captureCursor = cursorMode;
    SetHover(NoIndex);
    return s.captureId;
}

void Context::EndCapture(uint32_t id)
{
    if (state == nullptr || id == 0 || id != state->captureId)
        return;
    state->captureId = 0;
    state->captured = {};
    state->captureCursor = 0;
}

uint8_t Context::GetCaptureCursor() const { return state != nullptr ? state->captureCursor : 0; }
bool Context::HasCapture() const { return state != nullptr && state->captureId != 0; }

void Context::ValidateCapture()
{
    if (state != nullptr && state->captureId != 0 && !state->ResolvesLive(state->captured))
        EndCapture(state->captureId);
}

// ---------------------------------------------------------------------------------------------------------
// Scrolling into view

void Context::ScrollIntoView(ElementHandle element)
{
    if (state != nullptr && state->ResolvesLive(element))
        ScrollIntoViewIndex(element.index);
}

void Context::ScrollIntoViewIndex(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size() || state->slotFree[index] != 0)
        return;
    ContextState& s = *state;
    uint32_t container = NoIndex;
    for (uint32_t at = s.nodes[index].parent; at != NoIndex; at = s.nodes[at].parent)
        if (GetComputedStyle(s.MakeHandle(at)).overflow == 2)
        {
            container = at;
            break;
        }
    if (container == NoIndex)
        return;
    ElementNode& node = s.nodes[container];
    const LayoutRect content = s.layoutBoxes[container].content;
    const LayoutRect element = s.layoutBoxes[index].border;
    const float contentOrigin[2] = {content.x, content.y};
    const float contentSize[2] = {content.width, content.height};
    const float elementOrigin[2] = {element.x, element.y};
    const float elementSize[2] = {element.width, element.height};
    float next[2] = {node.scrollOffset[0], node.scrollOffset[1]};
    for (int axis = 0; axis < 2; ++axis)
    {
        const float offset = node.scrollOffset[axis];
        const float extent = contentSize[axis];
        if (extent <= 0)
            continue;
        const float start = elementOrigin[axis] - contentOrigin[axis] + offset;
        float value = offset;
        if (start < offset)
            value = start;
        else if (start + elementSize[axis] > offset + extent - 1)
            value = start + elementSize[axis] - extent + 1;
        next[axis] = std::clamp(value, 0.0f, std::max(node.maxScroll[axis], 0.0f));
    }
    if (next[0] == node.scrollOffset[0] && next[1] == node.scrollOffset[1])
        return;
    node.scrollOffset[0] = next[0];
    node.scrollOffset[1] = next[1];
    s.MarkLayoutDirty(container);
}

void Context::ScrollRangeIntoView(uint32_t index, float top, float bottom)
{
    if (state == nullptr || index >= state->nodes.size() || state->slotFree[index] != 0)
        return;
    ContextState& s = *state;
    if (GetComputedStyle(s.MakeHandle(index)).overflow != 2)
        return;
    ElementNode& node = s.nodes[index];
    const float height = s.layoutBoxes[index].content.height;
    const float offset = node.scrollOffset[1];
    if (height <= 0)
        return;
    float value = offset;
    if (top < offset)
        value = top;
    else if (bottom > offset + height - 1)
        value = bottom - height + 1;
    value = std::clamp(value, 0.0f, std::max(node.maxScroll[1], 0.0f));
    if (value == offset)
        return;
    node.scrollOffset[1] = value;
    s.MarkLayoutDirty(index);
}

// ---------------------------------------------------------------------------------------------------------
// Tooltip

void Context::SetTooltip(ElementHandle element, std::string_view text)
{
    if (state == nullptr || !state->ResolvesLive(element))
        return;
    ContextState& s = *state;
    if (text.empty())
        s.tooltipTexts.erase(element.index);
    else
        s.tooltipTexts[element.index] = std::pmr::string(text, ContextResource());
    if (s.tooltipTarget == element.index)
        s.tooltipAttempted = 0;
}

std::string Context::GetTooltipText(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size() || state->slotFree[index] != 0)
        return {};
    ContextState& s = *state;
    for (uint32_t at = index; at != NoIndex; at = s.nodes[at].parent)
    {
        const auto found = s.tooltipTexts.find(at);
        if (found != s.tooltipTexts.end() && !found->second.empty())
            return std::string(found->second);
    }
    uint32_t stack[kTooltipSearchLimit];
    uint32_t depth = 0;
    stack[depth++] = index;
    for (uint32_t examined = 0; depth > 0 && examined < kTooltipSearchLimit; ++examined)
    {
        const uint32_t at = stack[--depth];
        const ElementNode& node = s.nodes[at];
        if ((node.flags & ElementFlags::Visible) == 0)
            continue;
        if (node.textIndex != NoIndex)
        {
            UpdateTextLayout(at);
            const ElementTextLayout laid = GetTextLayout(s.MakeHandle(at));
            if (laid.layout != nullptr && laid.layout->ellipsized != 0 && !laid.text.empty())
                return std::string(laid.text);
        }
        for (uint32_t child = s.nodes[at].firstChild; child != NoIndex && depth < kTooltipSearchLimit;
             child = s.nodes[child].nextSibling)
        {
            const Style& style = GetComputedStyle(s.MakeHandle(child));
            if ((s.nodes[child].flags & ElementFlags::Interactive) != 0 && style.pointerEvents == 1)
                continue;
            stack[depth++] = child;
        }
    }
    return {};
}

bool Context::UpdateTooltip()
{
    if (state == nullptr)
        return false;
    ContextState& s = *state;
    uint32_t candidate = s.hovered;
    const bool pointerInViewport = s.pointerInside != 0 && s.pointerPosition[0] >= 0 && s.pointerPosition[1] >= 0 &&
                                   s.pointerPosition[0] < float(s.viewportSize[0]) &&
                                   s.pointerPosition[1] < float(s.viewportSize[1]);
    if (s.hoverSuppressed != 0 || s.captureId != 0 || !pointerInViewport || s.pressed != NoIndex ||
        s.contextMenuTarget != NoIndex || s.middleDragElement != NoIndex || s.tooltipFont == 0 ||
        ObjectRegistry::Resolve(s.tooltipFont) == nullptr || candidate == s.root)
        candidate = NoIndex;
    bool result = false;
    if (candidate == s.tooltipTarget)
    {
        if (candidate == NoIndex)
            return false;
    }
    else
    {
        s.tooltipTarget = candidate;
        s.tooltipTargetTime = GetRealSeconds();
        s.tooltipAttempted = 0;
        result = s.tooltipVisible != 0;
        if (s.tooltipVisible != 0 && s.tooltipElement != NoIndex)
            FocusSetVisible(s, s.tooltipElement, false);
        s.tooltipVisible = 0;
        if (candidate == NoIndex)
            return result;
    }
    if (s.tooltipVisible != 0 || s.tooltipAttempted != 0)
        return result;
    if (GetRealSeconds() - s.tooltipTargetTime < double(s.tooltipDelay))
        return result;
    s.tooltipAttempted = 1;
    const std::string text = GetTooltipText(candidate);
    if (text.empty())
        return result;
    if (s.tooltipElement == NoIndex)
    {
        AddStyleSheet(kTooltipSheetId, kTooltipSheet);
        const ElementHandle created = CreateElement();
        s.tooltipElement = created.index;
        AddClass(created, StyleHash("qfn-tooltip"));
        SetInteractive(created, false);
    }
    const ElementHandle tooltip = s.MakeHandle(s.tooltipElement);
    Style style = s.baseStyles[s.tooltipElement];
    style.position = 1;
    style.zIndex = kTooltipZIndex;
    SetStyle(tooltip, style);
    SetStyledText(tooltip, s.tooltipFont, s.tooltipFontSize,
                  GetThemeColor(StyleHash("--qfn-text"), Color{0.88f, 0.88f, 0.90f, 1.0f}), text);
    FocusSetVisible(s, s.tooltipElement, true);
    AppendChild(GetRoot(), tooltip);
    s.tooltipAnchor[0] = s.pointerPosition[0];
    s.tooltipAnchor[1] = s.pointerPosition[1];
    s.tooltipVisible = 1;
    return true;
}

bool Context::PlaceTooltip()
{
    if (state == nullptr || state->tooltipVisible == 0 || state->tooltipElement == NoIndex)
        return false;
    ContextState& s = *state;
    const float scale = std::max(s.scale, 0.001f);
    const float offset = GetThemeNumber(StyleHash("--qfn-tooltip-offset"), 18.0f) * scale;
    const LayoutRect box = s.layoutBoxes[s.tooltipElement].border;
    const float width = float(s.viewportSize[0]);
    const float height = float(s.viewportSize[1]);
    const float ax = s.tooltipAnchor[0];
    const float ay = s.tooltipAnchor[1];
    const float x = ax < 0 ? 0 : std::min(ax, std::max(width - box.width, 0.0f));
    float y = ay + offset;
    if (ay + offset + box.height > height)
        y = ay - offset - box.height;
    y = y < 0 ? 0 : std::min(y, std::max(height - box.height, 0.0f));
    if (x == box.x && y == box.y)
        return false;
    Style style = s.baseStyles[s.tooltipElement];
    style.left = FocusPixels(x / scale);
    style.top = FocusPixels(y / scale);
    SetStyle(s.MakeHandle(s.tooltipElement), style);
    return true;
}

void Context::SetTooltipFont(uint64_t font, float size)
{
    if (state == nullptr)
        return;
    state->tooltipFont = font;
    state->tooltipFontSize = size;
    state->tooltipAttempted = 0;
}

ElementHandle Context::GetTooltipElement() const
{
    return state != nullptr && state->tooltipElement != NoIndex ? state->MakeHandle(state->tooltipElement) : ElementHandle{};
}

bool Context::IsTooltipVisible() const { return state != nullptr && state->tooltipVisible != 0; }
} // namespace Quillfern::UI

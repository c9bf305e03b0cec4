// The context's frame step, its input queue and pointer dispatch, and hit testing with element rotations.
#include "ContextState.h"

#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace Quillfern::UI
{
namespace
{
struct InputClock
{
    bool manual = false;
    double seconds = 0;
    uint64_t nanoseconds = 0;
};

InputClock& GetInputClock()
{
    static InputClock clock;
    return clock;
}

constexpr float kInputWheelPixelsPerNotch = 48.0f;
constexpr float kInputDegreesToRadians = 0.017453292f;

// Nearest integer, halves away from zero.
float InputNearest(float value) { return std::round(value); }

bool InputPointInRect(Vec2 p, const LayoutRect& r)
{
    return p.x >= r.x && p.y >= r.y && p.x <= r.x + r.width && p.y <= r.y + r.height;
}

Vec2 InputRotateBack(const ElementTransform& t, Vec2 p)
{
    const float dx = p.x - t.origin.x;
    const float dy = p.y - t.origin.y;
    return {dx * t.cos + dy * t.sin + t.origin.x, dy * t.cos - dx * t.sin + t.origin.y};
}

// The element's handler record, or null when it has none.
ElementHandlers* InputHandlers(ContextState& s, uint32_t index)
{
    if (index == NoIndex)
        return nullptr;
    const auto found = s.handlers.find(index);
    return found != s.handlers.end() ? &found->second : nullptr;
}

// Calls a void handler slot through a copy: the handler may change the handler map.
template <typename Slot, typename... Args> void InputCall(ContextState& s, uint32_t index, Slot slot, Args... args)
{
    ElementHandlers* record = InputHandlers(s, index);
    if (record == nullptr || !(record->*slot))
        return;
    const auto callback = record->*slot;
    callback(args...);
}

uint32_t InputDraggingElement(ContextState& s)
{
    ElementHandlers* record = InputHandlers(s, s.pressed);
    return record != nullptr && record->onDrag ? s.pressed : NoIndex;
}

void InputSetActive(ContextState& s, uint32_t index, bool on)
{
    ElementNode& node = s.nodes[index];
    node.flags = on ? uint16_t(node.flags | ElementFlags::Active) : uint16_t(node.flags & ~ElementFlags::Active);
    s.RestyleInheritingState(index);
}

// Ends the press in hand: its onPressEnd, then its Active flag unless the handler already ended it.
void InputEndPress(ContextState& s)
{
    if (s.pressed == NoIndex)
        return;
    InputCall(s, s.pressed, &ElementHandlers::onPressEnd);
    if (s.pressed != NoIndex)
    {
        InputSetActive(s, s.pressed, false);
        s.pressed = NoIndex;
    }
}

bool InputInsidePopup(const ContextState& s, const PopupRecord& record, Vec2 p)
{
    return InputPointInRect(p, s.layoutBoxes[record.element].border);
}

// Outside presses and wheel turns close popups. True when the event is consumed by closing them.
bool InputDismissPopups(Context& context, ContextState& s, Vec2 p)
{
    if (s.popups.empty())
        return false;
    for (size_t i = s.popups.size(); i-- > 0;)
        if (InputInsidePopup(s, s.popups[i], p))
        {
            context.ClosePopupsTo(uint32_t(i + 1));
            return false;
        }
    for (size_t i = s.popups.size(); i-- > 0;)
        if ((s.popups[i].options & PopupOptions::StayOpen) != 0)
        {
            if (i + 1 == s.popups.size())
                return false;
            context.ClosePopupsTo(uint32_t(i + 1));
            return true;
        }
    context.ClosePopupsTo(0);
    return true;
}

// The focus step of a primary press on o (NoIndex when the press hit nothing).
void InputFocusOnPress(Context& context, ContextState& s, uint32_t o, Vec2 p, uint8_t mods)
{
    uint32_t focusable = NoIndex;
    for (uint32_t at = o; at != NoIndex; at = s.nodes[at].parent)
        if ((s.nodes[at].flags & ElementFlags::Focusable) != 0)
        {
            focusable = at;
            break;
        }
    if (focusable != NoIndex)
    {
        if (s.nodes[focusable].editIndex != NoIndex)
            EditPointerPress(context, focusable, p, mods);
        else
            context.SetFocusIndex(focusable);
        return;
    }
    context.SetFocusIndex(NoIndex);
    const uint32_t depth = context.PopupDepthOf(o);
    if (depth < s.popups.size())
        s.popups[depth].pressedInside = 1;
    else
        for (PopupRecord& record : s.popups)
            record.pressedInside = 0;
}
} // namespace

double GetRealSeconds()
{
    const InputClock& clock = GetInputClock();
    return clock.manual ? clock.seconds : Time::GetRealtime();
}

uint64_t GetSteadyNanoseconds()
{
    const InputClock& clock = GetInputClock();
    if (clock.manual)
        return clock.nanoseconds;
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
}

void SetManualClock(bool manual) { GetInputClock() = InputClock{manual, 0, 0}; }

void AdvanceClock(double seconds)
{
    InputClock& clock = GetInputClock();
    if (!(seconds > 0))
        return;
    clock.seconds += seconds;
    clock.nanoseconds += uint64_t(std::llround(seconds * 1e9));
}

bool PointInCurvedRect(Vec2 p, const LayoutRect& r, const float radii[4])
{
    if (p.x < r.x)
        return false;
    if (radii[0] <= 0 && radii[1] <= 0 && radii[2] <= 0 && radii[3] <= 0)
        return r.y <= p.y && p.x <= r.x + r.width && p.y <= r.y + r.height;
    if (!InputPointInRect(p, r))
        return false;
    const auto within = [p](float cx, float cy, float radius) {
        if (radius <= 0)
            return true;
        const float dx = p.x - cx;
        const float dy = p.y - cy;
        return dx * dx + dy * dy <= radius * radius;
    };
    const float right = r.x + r.width;
    const float bottom = r.y + r.height;
    if (p.x < r.x + radii[0] && p.y < r.y + radii[0])
        return within(r.x + radii[0], r.y + radii[0], radii[0]);
    if (p.x > right - radii[1] && p.y < r.y + radii[1])
        return within(right - radii[1], r.y + radii[1], radii[1]);
    if (p.x > right - radii[2] && p.y > bottom - radii[2])
        return within(right - radii[2], bottom - radii[2], radii[2]);
    if (radii[3] > 0 && p.x < r.x + radii[3] && p.y > bottom - radii[3])
        return within(r.x + radii[3], bottom - radii[3], radii[3]);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Frame step

void Context::PushInputEvent(const InputEvent& event)
{
    if (state == nullptr)
        return;
    ContextVector<InputEvent>& queue = state->inputQueue;
    if (event.kind == uint8_t(InputEventKind::PointerMove) && !queue.empty() &&
        queue.back().kind == uint8_t(InputEventKind::PointerMove))
        queue.back() = event;
    else
        queue.push_back(event);
}

void Context::Update()
{
    ProcessInput();
    UpdateLayout();
}

void Context::ProcessInput()
{
    if (state == nullptr)
        return;
    ProcessDestroyQueue();
    ContextState& s = *state;
    ValidateCapture();
    DispatchInput();
    s.inputQueue.clear();
}

void Context::UpdateLayout()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    // Localized texts, the restyle queue, the font generation and the text relayout.
    RefreshText();
    bool laidOut = s.layoutPending != 0;
    LayoutIfPending();
    if (NotifyScrolls())
    {
        LayoutIfPending();
        if (NotifyScrolls())
            LayoutIfPending();
        laidOut = true;
    }
    if (PlacePopups())
    {
        LayoutIfPending();
        laidOut = true;
    }
    if (laidOut)
    {
        RefreshHover();
        LayoutIfPending();
    }
    UpdateCursor();
    if (UpdateTooltip())
        LayoutIfPending();
    if (PlaceTooltip())
        LayoutIfPending();
    KeepCaretVisible();
}

void Context::SetScale(float scale)
{
    if (state == nullptr || scale == state->scale)
        return;
    state->scale = scale;
    InvalidateAllText();
}

float Context::GetScale() const { return state != nullptr ? state->scale : 1.0f; }

IFontSystem* Context::GetFontSystem() const { return state != nullptr ? state->fontSystem : nullptr; }

Vec2I Context::GetViewportSize() const
{
    return state != nullptr ? Vec2I{state->viewportSize[0], state->viewportSize[1]} : Vec2I{0, 0};
}

Vec2 Context::GetPointerPosition() const
{
    return state != nullptr ? Vec2{state->pointerPosition[0], state->pointerPosition[1]} : Vec2{-1, -1};
}

Vec2 Context::GetLocalPointerPosition(ElementHandle element)
{
    const Vec2 pointer = GetPointerPosition();
    if (state == nullptr || !state->ResolvesLive(element))
        return pointer;
    return ToLocal(element.index, pointer);
}

uint8_t Context::GetModifiers() const { return state != nullptr ? state->modifiers : 0; }
uint8_t Context::GetDropModifier() const { return state != nullptr ? state->dropModifiers : 0; }
uint8_t Context::GetPressModifiers() const { return state != nullptr ? state->dropModifiers : 0; }

bool Context::WantsPointer() const
{
    if (state == nullptr)
        return false;
    if (state->hovered != NoIndex && state->hovered != state->root)
        return true;
    return state->pressed != NoIndex;
}

bool Context::WantsKeyboard() const
{
    return state != nullptr && state->focused != NoIndex && state->nodes[state->focused].editIndex != NoIndex;
}

// ---------------------------------------------------------------------------------------------------------
// Dispatch

void Context::DispatchInput()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    // Only the events queued when the dispatch starts; handlers must not push into this context.
    const size_t count = s.inputQueue.size();
    for (size_t i = 0; i < count; ++i)
    {
        const InputEvent event = s.inputQueue[i];
        const Vec2 position{float(event.position[0]), float(event.position[1])};
        const CaretSnapshot before = EditSnapshot();
        DispatchEvent(event, position);
        const CaretSnapshot after = EditSnapshot();
        if (after.focused != NoIndex && !(after == before))
            s.caretActivityTime = GetRealSeconds();
    }
}

void Context::DispatchEvent(const InputEvent& event, Vec2 position)
{
    ContextState& s = *state;
    {
        switch (InputEventKind(event.kind))
        {
        case InputEventKind::PointerMove:
        {
            s.pointerPosition[0] = position.x;
            s.pointerPosition[1] = position.y;
            s.modifiers = event.modifiers;
            s.pointerInside = 1;
            EditPointerDrag(*this, position);
            if (s.pressed != NoIndex)
                InputCall(s, s.pressed, &ElementHandlers::onDrag, ToLocal(s.pressed, position));
            if (s.middleDragElement != NoIndex)
            {
                const uint32_t element = s.middleDragElement;
                const Vec2 now = ToLocal(element, position);
                const Vec2 before = ToLocal(element, Vec2{s.middleDragLast[0], s.middleDragLast[1]});
                s.middleDragLast[0] = position.x;
                s.middleDragLast[1] = position.y;
                InputCall(s, element, &ElementHandlers::onMiddleDrag, Vec2{now.x - before.x, now.y - before.y});
            }
            SetHover(HitTestPoint(position, false));
            break;
        }
        case InputEventKind::ButtonDown:
        {
            s.pointerPosition[0] = position.x;
            s.pointerPosition[1] = position.y;
            s.modifiers = event.modifiers;
            if (InputDraggingElement(s) != NoIndex || s.captureId != 0)
                break;
            if (InputDismissPopups(*this, s, position))
                break;
            if (event.button == 1)
                s.contextMenuTarget = HitTestPoint(position, false);
            else if (event.button == 2)
            {
                s.pendingCaretAnchor = 0;
                s.middleDragElement = HitTestPoint(position, false);
                s.middleDragLast[0] = position.x;
                s.middleDragLast[1] = position.y;
            }
            else if (event.button != 0)
                s.pendingCaretAnchor = 0;
            else
            {
                s.pendingCaretAnchor = 0;
                s.dropModifiers = event.modifiers;
                uint32_t hit = HitTestPoint(position, false);
                if (hit != NoIndex && hit == s.backdrop)
                    break;
                // A press whose release never came (the window lost the pointer) ends before this one; its
                // handler may destroy the element under the pointer, which then takes no press.
                const ElementHandle hitBefore = hit != NoIndex ? s.MakeHandle(hit) : ElementHandle{};
                InputEndPress(s);
                if (hit != NoIndex && !s.ResolvesLive(hitBefore))
                    hit = NoIndex;
                const uint64_t now = GetSteadyNanoseconds();
                if (hit == NoIndex)
                    s.clickCount = 1;
                else
                {
                    const float reach = std::max(s.scale, 1.0f) * s.multiClickDistance;
                    const float dx = position.x - s.lastClickPosition[0];
                    const float dy = position.y - s.lastClickPosition[1];
                    const bool repeated = hit == s.lastClicked &&
                                          double(now - s.lastClickTime) / 1e9 <= double(s.multiClickTime) &&
                                          dx * dx + dy * dy <= reach * reach;
                    s.clickCount = repeated ? s.clickCount + 1 : 1;
                }
                s.lastClicked = hit;
                s.lastClickPosition[0] = position.x;
                s.lastClickPosition[1] = position.y;
                s.lastClickTime = now;
                if (hit != NoIndex)
                {
                    const ElementHandle hitHandle = s.MakeHandle(hit);
                    s.pressed = hit;
                    InputSetActive(s, hit, true);
                    InputCall(s, hit, &ElementHandlers::onPress);
                    // A press handler that destroyed its element leaves the focus alone.
                    if (s.ResolvesLive(hitHandle))
                        InputFocusOnPress(*this, s, hit, position, event.modifiers);
                }
                else
                    InputFocusOnPress(*this, s, NoIndex, position, event.modifiers);
            }
            break;
        }
        case InputEventKind::ButtonUp:
        {
            const uint32_t dragging = InputDraggingElement(s);
            if (event.button == 1)
            {
                if (dragging != NoIndex)
                    break;
                s.pointerPosition[0] = position.x;
                s.pointerPosition[1] = position.y;
                const uint32_t hit = HitTestPoint(position, false);
                if (hit != NoIndex && hit == s.contextMenuTarget)
                    InputCall(s, hit, &ElementHandlers::onSecondaryClick);
                s.contextMenuTarget = NoIndex;
                break;
            }
            if (event.button == 2)
            {
                s.middleDragElement = NoIndex;
                break;
            }
            if (event.button != 0)
                break;
            s.pointerPosition[0] = position.x;
            s.pointerPosition[1] = position.y;
            s.modifiers = event.modifiers;
            uint32_t hit = HitTestPoint(position, false);
            if (hit != NoIndex && (dragging == NoIndex || dragging == hit))
            {
                const ElementHandle hitHandle = s.MakeHandle(hit);
                InputCall(s, hit, &ElementHandlers::onRelease);
                if (s.ResolvesLive(hitHandle) && hit == s.pressed)
                {
                    InputCall(s, hit, &ElementHandlers::onClick);
                    ElementHandlers* record = InputHandlers(s, hit);
                    if (s.ResolvesLive(hitHandle) && s.clickCount == 2 && record != nullptr && record->onDoubleClick)
                    {
                        s.clickCount = 0;
                        s.lastClicked = NoIndex;
                        InputCall(s, hit, &ElementHandlers::onDoubleClick);
                    }
                }
                if (!s.ResolvesLive(hitHandle))
                    hit = NoIndex;
            }
            InputEndPress(s);
            SetHover(hit);
            break;
        }
        case InputEventKind::Wheel:
        {
            if (s.pointerInside == 0 || s.captureId != 0)
                break;
            uint32_t target = InputDraggingElement(s);
            if (target == NoIndex && InputDismissPopups(*this, s, Vec2{s.pointerPosition[0], s.pointerPosition[1]}))
                break;
            if (target == NoIndex)
                target = HitTestPoint(Vec2{s.pointerPosition[0], s.pointerPosition[1]}, false);
            for (uint32_t at = target; at != NoIndex;)
            {
                const ElementHandle atHandle = s.MakeHandle(at);
                ElementHandlers* record = InputHandlers(s, at);
                if (record != nullptr && record->onWheel)
                {
                    const auto callback = record->onWheel;
                    if (callback(Vec2{event.wheel[0], event.wheel[1]}) || !s.ResolvesLive(atHandle))
                        break;
                }
                if (GetComputedStyle(atHandle).overflow == 2)
                {
                    ElementNode& node = s.nodes[at];
                    Vec2 delta{event.wheel[0], event.wheel[1]};
                    if (delta.x == 0 && node.maxScroll[0] > 0 && !(node.maxScroll[1] > 0))
                        delta = Vec2{delta.y, 0};
                    for (int axis = 0; axis < 2; ++axis)
                    {
                        const float value = node.scrollOffset[axis] - kInputWheelPixelsPerNotch * (axis == 0 ? delta.x : delta.y);
                        node.scrollOffset[axis] = !(value >= 0) ? 0 : std::min(value, node.maxScroll[axis]);
                    }
                    s.MarkLayoutDirty(at);
                    break;
                }
                at = s.nodes[at].parent;
            }
            break;
        }
        case InputEventKind::PointerEnter:
            s.pointerInside = 1;
            break;
        case InputEventKind::PointerLeave:
            s.pointerInside = 0;
            SetHover(NoIndex);
            break;
        case InputEventKind::KeyDown:
            EditKeyDown(*this, event);
            break;
        case InputEventKind::Char:
            EditChar(*this, event.codepoint);
            break;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Hover, cursor and drop targets

void Context::SetHover(uint32_t index)
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    if (s.hoverSuppressed != 0 || s.captureId != 0)
        index = NoIndex;
    const uint32_t dragging = InputDraggingElement(s);
    if (dragging != NoIndex && index != dragging)
        index = NoIndex;
    if (index == s.hovered)
        return;
    const uint32_t old = s.hovered;
    s.hovered = index;
    if (old != NoIndex)
    {
        s.nodes[old].flags &= uint16_t(~ElementFlags::Hover);
        s.RestyleInheritingState(old);
        InputCall(s, old, &ElementHandlers::onPointerLeave);
    }
    if (index != NoIndex && s.nodes[index].generation != 0 && s.slotFree[index] == 0)
    {
        s.nodes[index].flags |= ElementFlags::Hover;
        s.RestyleInheritingState(index);
        InputCall(s, index, &ElementHandlers::onPointerEnter);
    }
}

ElementHandle Context::GetHovered() const
{
    return state != nullptr && state->hovered != NoIndex ? state->MakeHandle(state->hovered) : ElementHandle{};
}

void Context::SetHoverSuppressed(bool suppressed)
{
    if (state == nullptr)
        return;
    const bool changedOn = suppressed && state->hoverSuppressed == 0;
    state->hoverSuppressed = suppressed ? 1 : 0;
    if (changedOn)
        SetHover(NoIndex);
}

bool Context::IsHoverSuppressed() const { return state != nullptr && state->hoverSuppressed != 0; }

void Context::RefreshHover()
{
    if (state != nullptr && state->pointerInside != 0)
        SetHover(HitTestPoint(Vec2{state->pointerPosition[0], state->pointerPosition[1]}, false));
}

uint8_t Context::GetCursor() const { return state != nullptr ? state->cursor : 0; }

void Context::UpdateCursor()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    const uint32_t element = s.pressed != NoIndex ? s.pressed : s.hovered;
    s.cursor = element == NoIndex ? 0 : GetComputedStyle(s.MakeHandle(element)).cursor;
}

ElementHandle Context::UpdateDropTarget(const DragPayload& payload, Vec2 point)
{
    if (state == nullptr)
        return {};
    ContextState& s = *state;
    uint32_t target = NoIndex;
    for (uint32_t at = HitTestPoint(point, false); at != NoIndex; at = s.nodes[at].parent)
    {
        ElementHandlers* record = InputHandlers(s, at);
        if (record == nullptr || !record->onAcceptDrop)
            continue;
        const ElementHandle handle = s.MakeHandle(at);
        const auto callback = record->onAcceptDrop;
        if (callback(payload) && s.ResolvesLive(handle))
            target = at;
        break;
    }
    SetDropTarget(target);
    return target != NoIndex ? s.MakeHandle(target) : ElementHandle{};
}

void Context::ClearDropTarget() { SetDropTarget(NoIndex); }

bool Context::DropPayload(const DragPayload& payload, Vec2 point)
{
    const ElementHandle target = UpdateDropTarget(payload, point);
    ClearDropTarget();
    if (state == nullptr || !state->ResolvesLive(target))
        return false;
    ElementHandlers* record = InputHandlers(*state, target.index);
    if (record == nullptr || !record->onDrop)
        return false;
    const auto callback = record->onDrop;
    return callback(payload, ToLocal(target.index, point));
}

void Context::SetDropTarget(uint32_t index)
{
    if (state == nullptr || index == state->dropTarget)
        return;
    ContextState& s = *state;
    const uint32_t old = s.dropTarget;
    s.dropTarget = index;
    if (old != NoIndex)
    {
        s.nodes[old].flags &= uint16_t(~ElementFlags::DropTarget);
        s.MarkStyleDirty(old);
    }
    if (index != NoIndex)
    {
        s.nodes[index].flags |= ElementFlags::DropTarget;
        s.MarkStyleDirty(index);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Hit testing

ElementTransform Context::GetElementTransform(uint32_t index)
{
    ElementTransform result;
    if (state == nullptr || index >= state->nodes.size())
        return result;
    ContextState& s = *state;
    const Style& style = GetComputedStyle(s.MakeHandle(index));
    float a = std::fmod(style.rotate, 360.0f);
    if (a < 0)
        a += 360.0f;
    if (std::isnan(a) || a > 359.999f || a < 0.001f)
        return result;
    const LayoutRect& b = s.layoutBoxes[index].border;
    const float left = std::floor(b.x + 0.5f);
    const float top = std::floor(b.y + 0.5f);
    const float right = std::floor(b.x + b.width + 0.5f);
    const float bottom = std::floor(b.y + b.height + 0.5f);
    const auto pivot = [&s](const Length& length, float extent) {
        if (length.unit == uint8_t(LengthUnit::Percent))
            return length.value * extent;
        if (length.unit == uint8_t(LengthUnit::Px))
            return length.value * std::max(s.scale, 0.0f);
        return extent * 0.5f;
    };
    result.origin = {left + pivot(style.transformOriginX, right - left), top + pivot(style.transformOriginY, bottom - top)};
    result.rotated = 1;
    const float q = InputNearest(a / 90.0f);
    if (std::fabs(a - 90.0f * q) >= 0.001f)
    {
        result.angle = a * kInputDegreesToRadians;
        result.cos = std::cos(result.angle);
        result.sin = std::sin(result.angle);
        return result;
    }
    const int k = int(q) % 4;
    static constexpr float kCos[4] = {1, 0, -1, 0};
    static constexpr float kSin[4] = {0, 1, 0, -1};
    result.cos = kCos[k];
    result.sin = kSin[k];
    result.angle = float(k) * 90.0f * kInputDegreesToRadians;
    const Vec2 o = result.origin;
    if (k == 2)
        result.origin = {InputNearest(2 * o.x) / 2, InputNearest(2 * o.y) / 2};
    else if (k == 1 || k == 3)
    {
        const float sum = InputNearest(o.x + o.y);
        const float difference = InputNearest(o.y - o.x);
        result.origin = {(sum - difference) / 2, (sum + difference) / 2};
    }
    return result;
}

Vec2 Context::ToLocal(uint32_t index, Vec2 point)
{
    if (state == nullptr || index >= state->nodes.size())
        return point;
    ContextState& s = *state;
    // Rotated ancestors, nearest first; applied outermost first.
    ContextVector<uint32_t> chain(ContextResource());
    for (uint32_t at = index; at != NoIndex; at = s.nodes[at].parent)
        if (GetComputedStyle(s.MakeHandle(at)).rotate != 0)
            chain.push_back(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        const ElementTransform transform = GetElementTransform(*it);
        if (transform.rotated != 0)
            point = InputRotateBack(transform, point);
    }
    return point;
}

namespace
{
// One element whose children are being hit tested. The walk keeps these on an explicit stack, not the call
// stack, so that a chain of tens of thousands of nested elements is tested like a shallow one.
struct HitFrame
{
    uint32_t index = NoIndex;
    uint32_t child = NoIndex; // the next child to test
    uint32_t hit = NoIndex;   // the last child subtree that was hit
    Vec2 point{};             // in the element's own frame (rotations undone)
    LayoutRect border{};
    LayoutRect childClip{};
    bool clipsChildren = false;
    bool inside = false;
    uint8_t pointerEvents = 0;
};

std::vector<HitFrame>& HitFrames()
{
    thread_local std::vector<HitFrame> frames;
    return frames;
}
} // namespace

uint32_t Context::HitTestElement(uint32_t index, Vec2 point, bool useRadii, const LayoutRect* clip)
{
    if (state == nullptr || index >= state->nodes.size())
        return NoIndex;
    ContextState& s = *state;
    std::vector<HitFrame>& frames = HitFrames();
    const size_t base = frames.size();
    // The element itself, once none of its children was hit.
    auto self = [&](const HitFrame& frame) {
        if (!frame.inside || (s.nodes[frame.index].flags & ElementFlags::Interactive) == 0)
            return NoIndex;
        if (frame.pointerEvents != 1)
            return NoIndex;
        if (!useRadii)
            return frame.index;
        const Style& own = s.computedStyles[frame.index];
        const float scale = std::max(s.scale, 0.0f);
        const float radii[4] = {own.borderRadius.topLeft * scale, own.borderRadius.topRight * scale,
                                own.borderRadius.bottomRight * scale, own.borderRadius.bottomLeft * scale};
        return PointInCurvedRect(frame.point, frame.border, radii) ? frame.index : NoIndex;
    };

    // Tests an element: one with children gets its frame pushed (true); otherwise `found` is the answer.
    auto enter = [&](uint32_t at, Vec2 local, const LayoutRect* within, uint32_t& found) {
        found = NoIndex;
        if ((s.nodes[at].flags & ElementFlags::Visible) == 0)
            return false;
        // The compact copy of the computed values, resolved first when dirty: a large tree is walked on every
        // move, and whole style records would stream through the cache.
        if ((s.nodes[at].flags & (ElementFlags::StyleDirty | ElementFlags::InheritDirty)) != 0 ||
            !s.restyleQueue.empty())
            GetComputedStyle(s.MakeHandle(at));
        const HitStyle style = s.hitStyles[at];
        if (style.display == 1)
            return false;
        if (style.rotate != 0)
        {
            const ElementTransform transform = GetElementTransform(at);
            if (transform.rotated != 0)
            {
                if (within != nullptr && !InputPointInRect(local, *within))
                    return false;
                local = InputRotateBack(transform, local);
                within = nullptr;
            }
        }
        HitFrame frame;
        frame.index = at;
        frame.child = s.nodes[at].firstChild;
        frame.point = local;
        frame.border = s.layoutBoxes[at].border;
        frame.pointerEvents = style.pointerEvents;
        const LayoutRect& border = frame.border;
        if (within != nullptr)
        {
            frame.childClip = *within;
            frame.clipsChildren = true;
        }
        if (style.overflow != 0)
        {
            float left = border.x;
            float top = border.y;
            float right = border.x + border.width;
            float bottom = border.y + border.height;
            if (within != nullptr)
            {
                left = std::max(left, within->x);
                top = std::max(top, within->y);
                right = std::min(right, within->x + within->width);
                bottom = std::min(bottom, within->y + within->height);
            }
            if (!(left < right) || !(top < bottom))
                return false;
            frame.childClip = {left, top, right - left, bottom - top};
            if (!(frame.childClip.width > 0) || !(frame.childClip.height > 0))
                return false;
            frame.clipsChildren = true;
        }
        frame.inside = InputPointInRect(local, border) && (within == nullptr || InputPointInRect(local, *within));
        if (frame.child == NoIndex)
        {
            found = self(frame);
            return false;
        }
        frames.push_back(frame);
        return true;
    };
    uint32_t result = NoIndex;
    if (!enter(index, point, clip, result))
        return result;
    while (frames.size() > base)
    {
        HitFrame& top = frames.back();
        if (top.child != NoIndex)
        {
            const uint32_t child = top.child;
            top.child = s.nodes[child].nextSibling;
            // Copied: entering the child may grow the stack and move `top`.
            const Vec2 local = top.point;
            const LayoutRect within = top.childClip;
            uint32_t found = NoIndex;
            if (!enter(child, local, top.clipsChildren ? &within : nullptr, found) && found != NoIndex)
                frames.back().hit = found;
            continue;
        }
        const uint32_t found = top.hit != NoIndex ? top.hit : self(top);
        frames.pop_back();
        if (frames.size() > base)
        {
            if (found != NoIndex)
                frames.back().hit = found;
        }
        else
            result = found;
    }
    return result;
}

uint32_t Context::HitTestPoint(Vec2 point, bool useRadii)
{
    if (state == nullptr)
        return NoIndex;
    ContextState& s = *state;
    for (size_t i = s.popups.size(); i-- > 0;)
    {
        const uint32_t hit = HitTestElement(s.popups[i].element, point, useRadii, nullptr);
        if (hit != NoIndex)
            return hit;
    }
    if (s.backdrop != NoIndex && (s.nodes[s.backdrop].flags & ElementFlags::Visible) != 0 &&
        InputPointInRect(point, s.layoutBoxes[s.backdrop].border))
        return s.backdrop;
    return HitTestElement(s.root, point, useRadii, nullptr);
}

ElementHandle Context::HitTest(Vec2 point, bool useRadii)
{
    const uint32_t hit = HitTestPoint(point, useRadii);
    return hit != NoIndex ? state->MakeHandle(hit) : ElementHandle{};
}
} // namespace Quillfern::UI

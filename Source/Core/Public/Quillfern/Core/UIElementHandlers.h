#pragma once
// What elements carry besides their style: the handler record with one slot per kind of event, and the
// payload a cross-window drag delivers to accept and drop handlers.

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/Variant.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace Quillfern::UI
{
// What a cross-window drag carries: kind (a StringHash by convention), the value, and the ghost's label.
struct DragPayload
{
    uint64_t kind = 0;
    Variant value;
    std::string label;
};

class PaintScope;

// The drop slot: a handler answers whether it took the payload; one that returns nothing takes it.
class DropHandler
{
public:
    DropHandler() = default;
    DropHandler(std::nullptr_t) {}
    template <typename F>
        requires(std::invocable<F&, const DragPayload&, Vec2> && !std::is_same_v<std::decay_t<F>, DropHandler>)
    DropHandler(F handler)
    {
        if constexpr (requires { static_cast<bool>(handler); })
            if (!static_cast<bool>(handler))
                return; // an empty std::function leaves the slot empty
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const DragPayload&, Vec2>>)
            call = [handler = std::move(handler)](const DragPayload& payload, Vec2 at) mutable {
                handler(payload, at);
                return true;
            };
        else
            call = std::move(handler);
    }
    explicit operator bool() const { return static_cast<bool>(call); }
    bool operator()(const DragPayload& payload, Vec2 localPoint) const { return call(payload, localPoint); }

private:
    std::function<bool(const DragPayload& payload, Vec2 localPoint)> call;
};

// An element's event handlers, one slot per kind of event. Handlers run on their own element only (no
// bubbling); an empty slot is never called. A handler may create elements, change styles and queue its
// own element's removal with Context::DestroyLater. Should it destroy its own element directly (or its
// parent's subtree), the record stays alive until the next input pass, so the running call returns safely.
struct ElementHandlers
{
    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::function<void()> onClick;
    std::function<void()> onSecondaryClick;
    std::function<void()> onDoubleClick;
    std::function<void()> onPointerEnter;
    std::function<void()> onPointerLeave;
    std::function<void(Vec2 localPointer)> onDrag;
    std::function<void()> onPressEnd;
    std::function<bool(Vec2 notches)> onWheel;
    std::function<void(Vec2 scrollOffset)> onScroll;
    std::function<void(Vec2 localDelta)> onMiddleDrag;
    std::function<void()> onFocus;
    std::function<void()> onBlur;
    std::function<bool(Key key, uint8_t mods)> onKey; // mods: KeyMod bits
    std::function<void(std::string_view text)> onTextChanged;
    std::function<void(std::string_view text)> onSubmit;
    std::function<void(double value)> onValue;
    std::function<bool(char32_t codePoint)> onCharFilter;
    std::function<void()> onPopupClosed;
    std::function<bool(const DragPayload& payload)> onAcceptDrop;
    DropHandler onDrop;
    std::function<void(Context& context, ElementHandle element, PaintScope& scope)> onPaint;
};
} // namespace Quillfern::UI

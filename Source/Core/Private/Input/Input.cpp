#include <Quillfern/Core/Input.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace Quillfern
{
namespace
{
// Input's records show this source location whichever file writes them.
constexpr const char* InputSourcePath = "Source/Core/Private/Input/Input";

InputState* Adopted = nullptr;

InputState& LocalState()
{
    static InputState state;
    return state;
}

bool IsPointerEvent(InputEventType type)
{
    switch (type)
    {
    case InputEventType::MouseMove:
    case InputEventType::MouseButtonDown:
    case InputEventType::MouseButtonUp:
    case InputEventType::Scroll:
    case InputEventType::MouseEnter:
    case InputEventType::MouseLeave:
        return true;
    default:
        return false;
    }
}

bool KeyInRange(Key key) { return static_cast<uint32_t>(key) < KeyCount; }
bool ButtonInRange(MouseButton button) { return static_cast<uint32_t>(button) < MouseButtonCount; }
} // namespace

float GamepadState::GetAxis(uint8_t axis) const
{
    switch (axis)
    {
    case 0: return leftStick.x;
    case 1: return leftStick.y;
    case 2: return rightStick.x;
    case 3: return rightStick.y;
    case 4: return triggers[0];
    case 5: return triggers[1];
    default: return 0.0f;
    }
}

InputState::InputState()
    : events(Memory::GetResource(MemoryTag::Platform)), gameplayEvents(Memory::GetResource(MemoryTag::Platform))
{
}

namespace Input
{
InputState& Get() { return Adopted != nullptr ? *Adopted : LocalState(); }

void Adopt(InputState* host) { Adopted = host; }

void Reset()
{
    InputState& s = Get();
    // Swapping with empty lists gives their storage back; the field-wise reset keeps the resource.
    std::pmr::vector<InputEvent>(s.events.get_allocator()).swap(s.events);
    std::pmr::vector<InputEvent>(s.gameplayEvents.get_allocator()).swap(s.gameplayEvents);
    std::memset(s.keyDown, 0, sizeof(s.keyDown));
    std::memset(s.keyPressed, 0, sizeof(s.keyPressed));
    std::memset(s.keyReleased, 0, sizeof(s.keyReleased));
    std::memset(s.mouseDown, 0, sizeof(s.mouseDown));
    std::memset(s.mousePressed, 0, sizeof(s.mousePressed));
    std::memset(s.mouseReleased, 0, sizeof(s.mouseReleased));
    s.cursor = {};
    s.previousCursor = {};
    s.previousCursorValid = 0;
    s.mouseDelta = {};
    s.scrollDelta = {};
    s.cursorLocked = 0;
    s.rawDelta = {};
    for (uint32_t pad = 0; pad < GamepadCount; ++pad)
    {
        s.gamepads[pad] = GamepadState{};
        s.gamepadRetryTime[pad] = 0.0;
    }
    s.pumpIndex = 1;
    s.hostInputRoute = 1;
    s.hostPointerRoute = 1;
    s.applicationFocused = 1;
    s.keyboardRouteClosed = 0;
    s.pointerRouteClosed = 0;
    s.loggedKeyboardClosed = 0;
    s.loggedPointerClosed = 0;
}

void BeginFrame()
{
    InputState& s = Get();
    s.pumpIndex += 1;
    s.events.clear(); // storage stays for the next pump
    s.scrollDelta = {};
    s.rawDelta = {};
    std::memset(s.keyPressed, 0, sizeof(s.keyPressed));
    std::memset(s.keyReleased, 0, sizeof(s.keyReleased));
    std::memset(s.mousePressed, 0, sizeof(s.mousePressed));
    std::memset(s.mouseReleased, 0, sizeof(s.mouseReleased));
    s.previousCursor = s.cursor;
    s.previousCursorValid = 1;
}

void EndFrame()
{
    InputState& s = Get();
    if (s.cursorLocked != 0)
        s.mouseDelta = s.rawDelta;
    else if (s.previousCursorValid != 0)
        s.mouseDelta = Vec2{static_cast<float>(s.cursor.x) - static_cast<float>(s.previousCursor.x),
                            static_cast<float>(s.cursor.y) - static_cast<float>(s.previousCursor.y)};
    else
        s.mouseDelta = {};
}

void PushEvent(const InputEvent& event)
{
    InputState& s = Get();
    s.events.push_back(event);
    const uint32_t key = static_cast<uint32_t>(event.key);
    switch (event.type)
    {
    case InputEventType::MouseButtonDown:
        if (event.button < MouseButtonCount)
        {
            s.mouseDown[event.button] = 1;
            s.mousePressed[event.button] = 1;
        }
        break;
    case InputEventType::MouseButtonUp:
        if (event.button < MouseButtonCount)
        {
            s.mouseDown[event.button] = 0;
            s.mouseReleased[event.button] = 1;
        }
        break;
    case InputEventType::Scroll:
        s.scrollDelta += event.scroll;
        break;
    case InputEventType::KeyDown:
        if (key != 0 && key < KeyCount)
        {
            if (event.repeat == 0)
                s.keyPressed[key] = 1;
            s.keyDown[key] = 1;
        }
        break;
    case InputEventType::KeyUp:
        if (key != 0 && key < KeyCount)
        {
            s.keyDown[key] = 0;
            s.keyReleased[key] = 1;
        }
        break;
    default:
        break;
    }
}

void ReleaseAll(uint64_t window, Vec2I clientPosition)
{
    InputState& s = Get();
    for (uint32_t key = 0; key < KeyCount; ++key)
    {
        if (s.keyDown[key] == 0)
            continue;
        InputEvent event;
        event.type = InputEventType::KeyUp;
        event.window = window;
        event.mods = GetCurrentMods();
        event.position = clientPosition;
        event.key = static_cast<Key>(key);
        PushEvent(event);
    }
    for (uint32_t button = 0; button < MouseButtonCount; ++button)
    {
        if (s.mouseDown[button] == 0)
            continue;
        InputEvent event;
        event.type = InputEventType::MouseButtonUp;
        event.window = window;
        event.mods = GetCurrentMods();
        event.position = clientPosition;
        event.button = static_cast<uint8_t>(button);
        PushEvent(event);
    }
}

void SetCursorPosition(Vec2I position) { Get().cursor = position; }

void OffsetPreviousCursor(Vec2I offset)
{
    InputState& s = Get();
    if (s.previousCursorValid == 0)
        return;
    // Saturating: a wrap offset piles up over a long session and must not overflow.
    auto add = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
    };
    s.previousCursor = {add(s.previousCursor.x, offset.x), add(s.previousCursor.y, offset.y)};
}

void AddRawMouseDelta(Vec2 delta) { Get().rawDelta += delta; }
void SetCursorLocked(bool locked) { Get().cursorLocked = locked ? 1 : 0; }
void SetApplicationFocused(bool focused) { Get().applicationFocused = focused ? 1 : 0; }
void SetHostInputRoute(bool open) { Get().hostInputRoute = open ? 1 : 0; }
void SetHostPointerRoute(bool open) { Get().hostPointerRoute = open ? 1 : 0; }

uint8_t GetCurrentMods()
{
    const InputState& s = Get();
    auto down = [&s](Key key) { return s.keyDown[static_cast<uint32_t>(key)] != 0; };
    uint8_t mods = 0;
    if (down(Key::LeftCtrl) || down(Key::RightCtrl))
        mods |= KeyMod::Ctrl;
    if (down(Key::LeftShift) || down(Key::RightShift))
        mods |= KeyMod::Shift;
    if (down(Key::LeftAlt) || down(Key::RightAlt))
        mods |= KeyMod::Alt;
    if (down(Key::LeftSuper) || down(Key::RightSuper))
        mods |= KeyMod::Super;
    return mods;
}

bool IsKeyDown(Key key)
{
    const InputState& s = Get();
    return KeyInRange(key) && s.keyboardRouteClosed == 0 && s.keyDown[static_cast<uint32_t>(key)] != 0;
}

bool WasKeyPressed(Key key)
{
    const InputState& s = Get();
    return KeyInRange(key) && s.keyboardRouteClosed == 0 && s.keyPressed[static_cast<uint32_t>(key)] != 0;
}

bool WasKeyReleased(Key key)
{
    const InputState& s = Get();
    return KeyInRange(key) && s.keyboardRouteClosed == 0 && s.keyReleased[static_cast<uint32_t>(key)] != 0;
}

uint8_t GetKeyMods() { return Get().keyboardRouteClosed != 0 ? 0 : GetCurrentMods(); }

bool IsMouseButtonDown(MouseButton button)
{
    const InputState& s = Get();
    return ButtonInRange(button) && s.pointerRouteClosed == 0 && s.mouseDown[static_cast<uint32_t>(button)] != 0;
}

bool WasMouseButtonPressed(MouseButton button)
{
    const InputState& s = Get();
    return ButtonInRange(button) && s.pointerRouteClosed == 0 &&
           s.mousePressed[static_cast<uint32_t>(button)] != 0;
}

bool WasMouseButtonReleased(MouseButton button)
{
    const InputState& s = Get();
    return ButtonInRange(button) && s.pointerRouteClosed == 0 &&
           s.mouseReleased[static_cast<uint32_t>(button)] != 0;
}

Vec2 GetMouseDelta()
{
    const InputState& s = Get();
    return s.pointerRouteClosed != 0 ? Vec2{} : s.mouseDelta;
}

Vec2 GetScrollDelta()
{
    const InputState& s = Get();
    return s.pointerRouteClosed != 0 ? Vec2{} : s.scrollDelta;
}

Vec2I GetCursorPosition() { return Get().cursor; }

Vec2I GetCursorPositionInWindow(uint64_t window)
{
    const Vec2I cursor = Get().cursor;
    const Window* target = WindowSystem::FindWindow(window);
    if (target == nullptr)
        return cursor;
    return target->ClientToRender(target->ScreenToClient(cursor));
}

std::span<const InputEvent> GetEvents()
{
    const InputState& s = Get();
    if (s.keyboardRouteClosed != 0)
        return {};
    if (s.pointerRouteClosed != 0)
        return {s.gameplayEvents.data(), s.gameplayEvents.size()};
    return {s.events.data(), s.events.size()};
}

uint32_t GetEventsForWindow(uint64_t window, InputEvent* buffer, uint32_t capacity)
{
    if (buffer == nullptr)
        return 0;
    uint32_t count = 0;
    for (const InputEvent& event : Get().events)
    {
        if (count >= capacity)
            break;
        if (event.window == window)
            buffer[count++] = event;
    }
    return count;
}

const GamepadState& GetGamepad(uint32_t pad)
{
    static const GamepadState Empty{};
    return pad < GamepadCount ? Get().gamepads[pad] : Empty;
}

uint64_t GetPumpIndex() { return Get().pumpIndex; }
} // namespace Input

GameplayTickScope::GameplayTickScope()
{
    InputState& s = Input::Get();
    SavedKeyboardClosed = s.keyboardRouteClosed;
    SavedPointerClosed = s.pointerRouteClosed;

    const bool open = s.hostInputRoute != 0 && s.applicationFocused != 0;
    s.keyboardRouteClosed = open ? 0 : 1;
    s.pointerRouteClosed = (open && s.hostPointerRoute != 0) ? 0 : 1;

    if (open && s.hostPointerRoute == 0)
    {
        s.gameplayEvents.clear();
        for (const InputEvent& event : s.events)
            if (!IsPointerEvent(event.type))
                s.gameplayEvents.push_back(event);
    }

    // A route change is written once, not per tick.
    if (s.keyboardRouteClosed != s.loggedKeyboardClosed)
    {
        s.loggedKeyboardClosed = s.keyboardRouteClosed;
        if (s.keyboardRouteClosed != 0)
        {
            const char* reason = s.hostInputRoute != 0 ? "the application isn't in the foreground"
                                 : s.applicationFocused != 0
                                     ? "the host routed input away"
                                     : "the host routed input away and the application isn't in the foreground";
            QF_LOG_AT(LogLevel::Info, "Input", InputSourcePath, __LINE__, __func__, "gameplay input route closed ({})",
                      reason);
        }
        else
        {
            QF_LOG_AT(LogLevel::Info, "Input", InputSourcePath, __LINE__, __func__, "gameplay input route open");
        }
    }
    if (s.keyboardRouteClosed == 0 && s.pointerRouteClosed != s.loggedPointerClosed)
    {
        s.loggedPointerClosed = s.pointerRouteClosed;
        if (s.pointerRouteClosed != 0)
            QF_LOG_AT(LogLevel::Info, "Input", InputSourcePath, __LINE__, __func__,
                      "gameplay POINTER route closed (the host aimed the pointer somewhere else)");
        else
            QF_LOG_AT(LogLevel::Info, "Input", InputSourcePath, __LINE__, __func__, "gameplay POINTER route open");
    }
}

GameplayTickScope::~GameplayTickScope()
{
    InputState& s = Input::Get();
    s.keyboardRouteClosed = SavedKeyboardClosed;
    s.pointerRouteClosed = SavedPointerClosed;
}
} // namespace Quillfern

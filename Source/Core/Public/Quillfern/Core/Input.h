#pragma once
// Keyboard, mouse and gamepad state, filled once per frame by the window system's event pump and constant
// until the next one, so every reader in a frame sees the same keys, edges, deltas and events.
//
// The gameplay input route: behaviour callbacks run inside a GameplayTickScope, which closes keyboard and
// pointer reads while no application window has focus (or an embedding host routes input elsewhere).
// Code outside such scopes (the UI, the screen service) always reads everything. Main thread only.

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

namespace Quillfern
{
enum class Key : uint16_t
{
    Unknown = 0,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    D0, D1, D2, D3, D4, D5, D6, D7, D8, D9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22,
    F23, F24,
    Kp0, Kp1, Kp2, Kp3, Kp4, Kp5, Kp6, Kp7, Kp8, Kp9,
    KpDecimal, KpDivide, KpMultiply, KpSubtract, KpAdd, KpEnter, KpEqual,
    Escape, Enter, Tab, Backspace, Insert, Delete, Home, End, PageUp, PageDown, Left, Right, Up, Down,
    Space, CapsLock, ScrollLock, NumLock, PrintScreen, Pause, Menu,
    LeftShift, LeftCtrl, LeftAlt, LeftSuper, RightShift, RightCtrl, RightAlt, RightSuper,
    Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash, RightBracket,
    GraveAccent,
};
inline constexpr uint32_t KeyCount = 118;
static_assert(static_cast<uint32_t>(Key::GraveAccent) + 1 == KeyCount);
static_assert(static_cast<uint32_t>(Key::Escape) == 78 && static_cast<uint32_t>(Key::LeftShift) == 99);

namespace KeyMod
{
inline constexpr uint8_t Ctrl = 0x1;
inline constexpr uint8_t Shift = 0x2;
inline constexpr uint8_t Alt = 0x4;
inline constexpr uint8_t Super = 0x8;
} // namespace KeyMod

enum class MouseButton : uint8_t
{
    Left = 0,
    Right = 1,
    Middle = 2,
    X1 = 3,
    X2 = 4,
};
inline constexpr uint32_t MouseButtonCount = 5;

enum class GamepadButton : uint8_t
{
    South = 0,
    East,
    West,
    North,
    LeftBumper,
    RightBumper,
    Back,
    Start,
    Guide,
    LeftThumb,
    RightThumb,
    DpadUp,
    DpadDown,
    DpadLeft,
    DpadRight,
};
inline constexpr uint32_t GamepadButtonCount = 15;

enum class GamepadAxis : uint8_t
{
    LeftX = 0,
    LeftY,
    RightX,
    RightY,
    LeftTrigger,
    RightTrigger,
};
inline constexpr uint32_t GamepadAxisCount = 6;
inline constexpr uint32_t GamepadCount = 4;

struct GamepadState
{
    uint8_t connected = 0;
    uint8_t buttons[GamepadButtonCount] = {};
    Vec2 leftStick;   // after the dead zone, length 0..1, y up
    Vec2 rightStick;
    float triggers[2] = {}; // left, right; after the threshold, 0..1

    // The six axes in GamepadAxis order; 0 for values above 5.
    float GetAxis(uint8_t axis) const;
};

enum class InputEventType : uint8_t
{
    MouseMove = 0,
    MouseButtonDown = 1,
    MouseButtonUp = 2,
    Scroll = 3,
    KeyDown = 4,
    KeyUp = 5,
    Text = 6,
    MouseEnter = 7,
    MouseLeave = 8,
    GamepadConnected = 9,
    GamepadDisconnected = 10,
};

// A field that does not apply to the type is 0.
struct InputEvent
{
    InputEventType type = InputEventType::MouseMove;
    uint64_t window = 0;  // the window the event came from; 0 for gamepad events
    uint8_t mods = 0;     // KeyMod bits held when the event was made (before a modifier key's own change)
    Vec2I position;       // pointer, client coordinates (plus the wrap offset in the Wrap cursor mode)
    Vec2 scroll;          // Scroll: wheel notches, horizontal in x, vertical in y
    uint8_t button = 0;   // MouseButton
    Key key = Key::Unknown;
    uint16_t scanCode = 0; // hardware (set 1) scan code; 0xE000 added for extended keys
    uint8_t repeat = 0;   // KeyDown: auto-repeat of a key already down
    uint32_t codePoint = 0; // Text
    uint8_t gamepad = 0;  // GamepadConnected, GamepadDisconnected: pad index 0..3
};

struct InputState
{
    InputState();

    std::pmr::vector<InputEvent> events;
    uint8_t keyDown[KeyCount] = {};
    uint8_t keyPressed[KeyCount] = {};
    uint8_t keyReleased[KeyCount] = {};
    uint8_t mouseDown[MouseButtonCount] = {};
    uint8_t mousePressed[MouseButtonCount] = {};
    uint8_t mouseReleased[MouseButtonCount] = {};
    Vec2I cursor;          // screen coordinates plus the wrap offset of a window in Wrap mode
    Vec2I previousCursor;  // cursor at the start of the pump
    uint8_t previousCursorValid = 0;
    Vec2 mouseDelta;       // settled when the pump ends
    Vec2 scrollDelta;
    uint8_t cursorLocked = 0;
    Vec2 rawDelta;
    GamepadState gamepads[GamepadCount];
    double gamepadRetryTime[GamepadCount] = {};
    uint64_t pumpIndex = 1;
    uint8_t hostInputRoute = 1;
    uint8_t hostPointerRoute = 1;
    uint8_t applicationFocused = 1;
    uint8_t keyboardRouteClosed = 0;
    uint8_t pointerRouteClosed = 0;
    std::pmr::vector<InputEvent> gameplayEvents;
    uint8_t loggedKeyboardClosed = 0;
    uint8_t loggedPointerClosed = 0;
};

namespace Input
{
// The adopted state when a host's was bound, else this process's own.
InputState& Get();
// Makes Get return the host's state; null returns to this module's own.
void Adopt(InputState* host);

// Pump side: the window system and the platform window layer.
void Reset();
void BeginFrame();
void EndFrame();
void PushEvent(const InputEvent& event);
void ReleaseAll(uint64_t window, Vec2I clientPosition);
void SetCursorPosition(Vec2I position);
void OffsetPreviousCursor(Vec2I offset);
void AddRawMouseDelta(Vec2 delta);
void SetCursorLocked(bool locked);
void SetApplicationFocused(bool focused);
// Switches for an embedding host; the player leaves both on.
void SetHostInputRoute(bool open);
void SetHostPointerRoute(bool open);
// From the held keys, whatever the route.
uint8_t GetCurrentMods();

// Readers. Keyboard reads answer nothing while the gameplay keyboard route is closed, pointer reads
// nothing while the pointer route is closed; out-of-range values answer false or 0.
bool IsKeyDown(Key key);
bool WasKeyPressed(Key key);
bool WasKeyReleased(Key key);
uint8_t GetKeyMods();
bool IsMouseButtonDown(MouseButton button);
bool WasMouseButtonPressed(MouseButton button);
bool WasMouseButtonReleased(MouseButton button);
Vec2 GetMouseDelta();
Vec2 GetScrollDelta();
Vec2I GetCursorPosition();
// The cursor in the window's render coordinates; the screen position when the window does not resolve.
Vec2I GetCursorPositionInWindow(uint64_t window);
// Empty while the keyboard route is closed; without pointer events while only the pointer route is.
std::span<const InputEvent> GetEvents();
// Copies the pump's events of one window, in order, until the buffer is full; returns the count.
uint32_t GetEventsForWindow(uint64_t window, InputEvent* buffer, uint32_t capacity);
// Pads 0..3; an all-zero record for any other index.
const GamepadState& GetGamepad(uint32_t pad);
uint64_t GetPumpIndex();
} // namespace Input

namespace Gamepads
{
// Polls the pads once per pump; without focus every pad reads released and centred.
void Poll(bool hasFocus);
} // namespace Gamepads

// Opened by the scene system around behaviour callbacks; scopes nest and restore the route on exit.
class GameplayTickScope
{
public:
    GameplayTickScope();
    ~GameplayTickScope();
    GameplayTickScope(const GameplayTickScope&) = delete;
    GameplayTickScope& operator=(const GameplayTickScope&) = delete;

private:
    uint8_t SavedKeyboardClosed;
    uint8_t SavedPointerClosed;
};

// Names in code order ("Unknown", "A", ..., "GraveAccent"); "Unknown" for out-of-range values.
const char* KeyToName(Key key);
const char* MouseButtonToName(MouseButton button);
const char* GamepadButtonToName(GamepadButton button);
const char* GamepadAxisToName(GamepadAxis axis);
// Exact, case-sensitive match of the whole name; no match gives the value 0.
Key KeyFromName(std::string_view name);
MouseButton MouseButtonFromName(std::string_view name);
GamepadButton GamepadButtonFromName(std::string_view name);
GamepadAxis GamepadAxisFromName(std::string_view name);
} // namespace Quillfern

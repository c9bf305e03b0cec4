// Names of keys, mouse buttons and gamepad controls, as bindings and settings write them.
#include <Quillfern/Core/Input.h>

#include <span>

namespace Quillfern
{
namespace
{
constexpr const char* KeyNames[KeyCount] = {
    "Unknown", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
    "T", "U", "V", "W", "X", "Y", "Z", "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8", "D9", "F1", "F2",
    "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18",
    "F19", "F20", "F21", "F22", "F23", "F24", "Kp0", "Kp1", "Kp2", "Kp3", "Kp4", "Kp5", "Kp6", "Kp7", "Kp8",
    "Kp9", "KpDecimal", "KpDivide", "KpMultiply", "KpSubtract", "KpAdd", "KpEnter", "KpEqual", "Escape",
    "Enter", "Tab", "Backspace", "Insert", "Delete", "Home", "End", "PageUp", "PageDown", "Left", "Right",
    "Up", "Down", "Space", "CapsLock", "ScrollLock", "NumLock", "PrintScreen", "Pause", "Menu", "LeftShift",
    "LeftCtrl", "LeftAlt", "LeftSuper", "RightShift", "RightCtrl", "RightAlt", "RightSuper", "Apostrophe",
    "Comma", "Minus", "Period", "Slash", "Semicolon", "Equal", "LeftBracket", "Backslash", "RightBracket",
    "GraveAccent",
};

constexpr const char* MouseButtonNames[MouseButtonCount] = {"Left", "Right", "Middle", "X1", "X2"};

constexpr const char* GamepadButtonNames[GamepadButtonCount] = {
    "South", "East", "West", "North", "LeftBumper", "RightBumper", "Back", "Start",
    "Guide", "LeftThumb", "RightThumb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight",
};

constexpr const char* GamepadAxisNames[GamepadAxisCount] = {"LeftX", "LeftY", "RightX", "RightY",
                                                            "LeftTrigger", "RightTrigger"};

const char* NameOf(std::span<const char* const> names, uint32_t value)
{
    return value < names.size() ? names[value] : "Unknown";
}

uint32_t ValueOf(std::span<const char* const> names, std::string_view name)
{
    for (uint32_t value = 0; value < names.size(); ++value)
        if (name == names[value])
            return value;
    return 0;
}
} // namespace

const char* KeyToName(Key key) { return NameOf(KeyNames, static_cast<uint32_t>(key)); }
const char* MouseButtonToName(MouseButton button) { return NameOf(MouseButtonNames, static_cast<uint32_t>(button)); }
const char* GamepadButtonToName(GamepadButton button)
{
    return NameOf(GamepadButtonNames, static_cast<uint32_t>(button));
}
const char* GamepadAxisToName(GamepadAxis axis) { return NameOf(GamepadAxisNames, static_cast<uint32_t>(axis)); }

Key KeyFromName(std::string_view name) { return static_cast<Key>(ValueOf(KeyNames, name)); }
MouseButton MouseButtonFromName(std::string_view name)
{
    return static_cast<MouseButton>(ValueOf(MouseButtonNames, name));
}
GamepadButton GamepadButtonFromName(std::string_view name)
{
    return static_cast<GamepadButton>(ValueOf(GamepadButtonNames, name));
}
GamepadAxis GamepadAxisFromName(std::string_view name)
{
    return static_cast<GamepadAxis>(ValueOf(GamepadAxisNames, name));
}
} // namespace Quillfern

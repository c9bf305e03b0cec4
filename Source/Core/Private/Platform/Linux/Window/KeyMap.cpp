#include "KeyMap.h"

#include <SDL_scancode.h>

#include <array>

namespace Quillfern
{
namespace
{
struct KeyRow
{
    SDL_Scancode Scancode;
    Key EngineKey;
    uint16_t SetOneCode; // 0xE0xx for extended keys
};

// Keys are named by position (the scancode), so a binding means the same physical key on every layout.
// The set-1 codes are what a PC keyboard controller reports; NumLock reads as extended and Pause as 0x45,
// as the keyboard driver reports them.
constexpr KeyRow Rows[] = {
    {SDL_SCANCODE_A, Key::A, 0x1E}, {SDL_SCANCODE_B, Key::B, 0x30}, {SDL_SCANCODE_C, Key::C, 0x2E},
    {SDL_SCANCODE_D, Key::D, 0x20}, {SDL_SCANCODE_E, Key::E, 0x12}, {SDL_SCANCODE_F, Key::F, 0x21},
    {SDL_SCANCODE_G, Key::G, 0x22}, {SDL_SCANCODE_H, Key::H, 0x23}, {SDL_SCANCODE_I, Key::I, 0x17},
    {SDL_SCANCODE_J, Key::J, 0x24}, {SDL_SCANCODE_K, Key::K, 0x25}, {SDL_SCANCODE_L, Key::L, 0x26},
    {SDL_SCANCODE_M, Key::M, 0x32}, {SDL_SCANCODE_N, Key::N, 0x31}, {SDL_SCANCODE_O, Key::O, 0x18},
    {SDL_SCANCODE_P, Key::P, 0x19}, {SDL_SCANCODE_Q, Key::Q, 0x10}, {SDL_SCANCODE_R, Key::R, 0x13},
    {SDL_SCANCODE_S, Key::S, 0x1F}, {SDL_SCANCODE_T, Key::T, 0x14}, {SDL_SCANCODE_U, Key::U, 0x16},
    {SDL_SCANCODE_V, Key::V, 0x2F}, {SDL_SCANCODE_W, Key::W, 0x11}, {SDL_SCANCODE_X, Key::X, 0x2D},
    {SDL_SCANCODE_Y, Key::Y, 0x15}, {SDL_SCANCODE_Z, Key::Z, 0x2C},

    {SDL_SCANCODE_0, Key::D0, 0x0B}, {SDL_SCANCODE_1, Key::D1, 0x02}, {SDL_SCANCODE_2, Key::D2, 0x03},
    {SDL_SCANCODE_3, Key::D3, 0x04}, {SDL_SCANCODE_4, Key::D4, 0x05}, {SDL_SCANCODE_5, Key::D5, 0x06},
    {SDL_SCANCODE_6, Key::D6, 0x07}, {SDL_SCANCODE_7, Key::D7, 0x08}, {SDL_SCANCODE_8, Key::D8, 0x09},
    {SDL_SCANCODE_9, Key::D9, 0x0A},

    {SDL_SCANCODE_F1, Key::F1, 0x3B}, {SDL_SCANCODE_F2, Key::F2, 0x3C}, {SDL_SCANCODE_F3, Key::F3, 0x3D},
    {SDL_SCANCODE_F4, Key::F4, 0x3E}, {SDL_SCANCODE_F5, Key::F5, 0x3F}, {SDL_SCANCODE_F6, Key::F6, 0x40},
    {SDL_SCANCODE_F7, Key::F7, 0x41}, {SDL_SCANCODE_F8, Key::F8, 0x42}, {SDL_SCANCODE_F9, Key::F9, 0x43},
    {SDL_SCANCODE_F10, Key::F10, 0x44}, {SDL_SCANCODE_F11, Key::F11, 0x57}, {SDL_SCANCODE_F12, Key::F12, 0x58},
    {SDL_SCANCODE_F13, Key::F13, 0x64}, {SDL_SCANCODE_F14, Key::F14, 0x65}, {SDL_SCANCODE_F15, Key::F15, 0x66},
    {SDL_SCANCODE_F16, Key::F16, 0x67}, {SDL_SCANCODE_F17, Key::F17, 0x68}, {SDL_SCANCODE_F18, Key::F18, 0x69},
    {SDL_SCANCODE_F19, Key::F19, 0x6A}, {SDL_SCANCODE_F20, Key::F20, 0x6B}, {SDL_SCANCODE_F21, Key::F21, 0x6C},
    {SDL_SCANCODE_F22, Key::F22, 0x6D}, {SDL_SCANCODE_F23, Key::F23, 0x6E}, {SDL_SCANCODE_F24, Key::F24, 0x76},

    {SDL_SCANCODE_KP_0, Key::Kp0, 0x52}, {SDL_SCANCODE_KP_1, Key::Kp1, 0x4F}, {SDL_SCANCODE_KP_2, Key::Kp2, 0x50},
    {SDL_SCANCODE_KP_3, Key::Kp3, 0x51}, {SDL_SCANCODE_KP_4, Key::Kp4, 0x4B}, {SDL_SCANCODE_KP_5, Key::Kp5, 0x4C},
    {SDL_SCANCODE_KP_6, Key::Kp6, 0x4D}, {SDL_SCANCODE_KP_7, Key::Kp7, 0x47}, {SDL_SCANCODE_KP_8, Key::Kp8, 0x48},
    {SDL_SCANCODE_KP_9, Key::Kp9, 0x49},
    {SDL_SCANCODE_KP_PERIOD, Key::KpDecimal, 0x53}, {SDL_SCANCODE_KP_DIVIDE, Key::KpDivide, 0xE035},
    {SDL_SCANCODE_KP_MULTIPLY, Key::KpMultiply, 0x37}, {SDL_SCANCODE_KP_MINUS, Key::KpSubtract, 0x4A},
    {SDL_SCANCODE_KP_PLUS, Key::KpAdd, 0x4E}, {SDL_SCANCODE_KP_ENTER, Key::KpEnter, 0xE01C},
    {SDL_SCANCODE_KP_EQUALS, Key::KpEqual, 0x59},

    {SDL_SCANCODE_ESCAPE, Key::Escape, 0x01}, {SDL_SCANCODE_RETURN, Key::Enter, 0x1C},
    {SDL_SCANCODE_TAB, Key::Tab, 0x0F}, {SDL_SCANCODE_BACKSPACE, Key::Backspace, 0x0E},
    {SDL_SCANCODE_INSERT, Key::Insert, 0xE052}, {SDL_SCANCODE_DELETE, Key::Delete, 0xE053},
    {SDL_SCANCODE_HOME, Key::Home, 0xE047}, {SDL_SCANCODE_END, Key::End, 0xE04F},
    {SDL_SCANCODE_PAGEUP, Key::PageUp, 0xE049}, {SDL_SCANCODE_PAGEDOWN, Key::PageDown, 0xE051},
    {SDL_SCANCODE_LEFT, Key::Left, 0xE04B}, {SDL_SCANCODE_RIGHT, Key::Right, 0xE04D},
    {SDL_SCANCODE_UP, Key::Up, 0xE048}, {SDL_SCANCODE_DOWN, Key::Down, 0xE050},
    {SDL_SCANCODE_SPACE, Key::Space, 0x39}, {SDL_SCANCODE_CAPSLOCK, Key::CapsLock, 0x3A},
    {SDL_SCANCODE_SCROLLLOCK, Key::ScrollLock, 0x46}, {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock, 0xE045},
    {SDL_SCANCODE_PRINTSCREEN, Key::PrintScreen, 0xE037}, {SDL_SCANCODE_PAUSE, Key::Pause, 0x45},
    {SDL_SCANCODE_APPLICATION, Key::Menu, 0xE05D},

    {SDL_SCANCODE_LSHIFT, Key::LeftShift, 0x2A}, {SDL_SCANCODE_LCTRL, Key::LeftCtrl, 0x1D},
    {SDL_SCANCODE_LALT, Key::LeftAlt, 0x38}, {SDL_SCANCODE_LGUI, Key::LeftSuper, 0xE05B},
    {SDL_SCANCODE_RSHIFT, Key::RightShift, 0x36}, {SDL_SCANCODE_RCTRL, Key::RightCtrl, 0xE01D},
    {SDL_SCANCODE_RALT, Key::RightAlt, 0xE038}, {SDL_SCANCODE_RGUI, Key::RightSuper, 0xE05C},

    {SDL_SCANCODE_APOSTROPHE, Key::Apostrophe, 0x28}, {SDL_SCANCODE_COMMA, Key::Comma, 0x33},
    {SDL_SCANCODE_MINUS, Key::Minus, 0x0C}, {SDL_SCANCODE_PERIOD, Key::Period, 0x34},
    {SDL_SCANCODE_SLASH, Key::Slash, 0x35}, {SDL_SCANCODE_SEMICOLON, Key::Semicolon, 0x27},
    {SDL_SCANCODE_EQUALS, Key::Equal, 0x0D}, {SDL_SCANCODE_LEFTBRACKET, Key::LeftBracket, 0x1A},
    {SDL_SCANCODE_BACKSLASH, Key::Backslash, 0x2B}, {SDL_SCANCODE_RIGHTBRACKET, Key::RightBracket, 0x1B},
    {SDL_SCANCODE_GRAVE, Key::GraveAccent, 0x29},
    // The ISO key beside Enter sits where the ANSI backslash is and sends the same set-1 code.
    {SDL_SCANCODE_NONUSHASH, Key::Backslash, 0x2B},
};

struct Table
{
    std::array<Key, SDL_NUM_SCANCODES> Keys{};
    std::array<uint16_t, SDL_NUM_SCANCODES> Codes{};
};

constexpr Table BuildTable()
{
    Table table{};
    for (const KeyRow& row : Rows)
    {
        table.Keys[row.Scancode] = row.EngineKey;
        table.Codes[row.Scancode] = row.SetOneCode;
    }
    return table;
}

constexpr Table Lookup = BuildTable();
} // namespace

Key KeyFromScancode(uint32_t scancode)
{
    return scancode < SDL_NUM_SCANCODES ? Lookup.Keys[scancode] : Key::Unknown;
}

uint16_t ScanCodeFromKeyMessage(uint32_t scancode)
{
    return scancode < SDL_NUM_SCANCODES ? Lookup.Codes[scancode] : 0;
}
} // namespace Quillfern

#pragma once
// SDL scancodes (USB HID key positions) to engine keys and to PC set-1 scan codes.

#include <Quillfern/Core/Input.h>

#include <cstdint>

namespace Quillfern
{
// Unknown for scancodes without an engine key.
Key KeyFromScancode(uint32_t scancode);
// The set-1 make code of the key, 0xE000 added for extended keys; 0 for scancodes without one.
uint16_t ScanCodeFromKeyMessage(uint32_t scancode);
} // namespace Quillfern

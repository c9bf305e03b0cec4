#pragma once
// Where Gamepads::Poll reads the pads from. The platform layer provides the default (SDL game
// controllers); tests install their own pads and clock.

#include <Quillfern/Core/Math.h>

#include <cstdint>

namespace Quillfern
{
// One pad's raw reading: button bits, thumb sticks (y up) and trigger bytes.
struct GamepadRawState
{
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0;
    int16_t thumbLY = 0;
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;
};

namespace GamepadBits
{
inline constexpr uint16_t DpadUp = 0x0001;
inline constexpr uint16_t DpadDown = 0x0002;
inline constexpr uint16_t DpadLeft = 0x0004;
inline constexpr uint16_t DpadRight = 0x0008;
inline constexpr uint16_t Start = 0x0010;
inline constexpr uint16_t Back = 0x0020;
inline constexpr uint16_t LeftThumb = 0x0040;
inline constexpr uint16_t RightThumb = 0x0080;
inline constexpr uint16_t LeftShoulder = 0x0100;
inline constexpr uint16_t RightShoulder = 0x0200;
inline constexpr uint16_t Guide = 0x0400;
inline constexpr uint16_t A = 0x1000;
inline constexpr uint16_t B = 0x2000;
inline constexpr uint16_t X = 0x4000;
inline constexpr uint16_t Y = 0x8000;
} // namespace GamepadBits

// Dead zones of the sticks and the trigger threshold, in raw units.
inline constexpr float LeftStickDeadZone = 7849.0f;
inline constexpr float RightStickDeadZone = 8689.0f;
inline constexpr uint8_t TriggerThreshold = 30;

struct GamepadBackend
{
    // Runs once, at the first poll with focus. False: pads stay disconnected until the next start.
    bool (*Load)(const char** error) = nullptr;
    void (*Unload)() = nullptr;
    // False when pad 0..3 does not answer.
    bool (*ReadState)(uint32_t pad, GamepadRawState& state) = nullptr;
    // Seconds on a monotonic clock.
    double (*Now)() = nullptr;
};

// The SDL game-controller backend of the platform layer.
extern const GamepadBackend SdlGamepadBackend;

namespace Gamepads
{
// Null restores the platform's backend; the next focused poll loads the new one.
void SetBackend(const GamepadBackend* backend);
// Unloads the backend (closing its pads); the next focused poll loads it again.
void Shutdown();
// Stick after the dead zone: length 0..1, direction kept; the raw length is capped at 32767.
Vec2 ShapeStick(int16_t x, int16_t y, float deadZone);
// Trigger after the threshold, 0..1.
float ShapeTrigger(uint8_t value);
} // namespace Gamepads
} // namespace Quillfern

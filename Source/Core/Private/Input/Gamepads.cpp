#include "GamepadBackend.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
namespace
{
constexpr const char* GamepadSourcePath = "Source/Core/Private/Platform/Linux/Window/SdlGamepads";
constexpr float StickMaximum = 32767.0f;
// A pad that does not answer is asked again after this long, so an empty slot costs one query a second.
constexpr double RetrySeconds = 1.0;

enum class LoadState : uint8_t
{
    NotTried,
    Loaded,
    Failed,
};

const GamepadBackend* Backend = nullptr;
LoadState Loading = LoadState::NotTried;

const GamepadBackend& ActiveBackend() { return Backend != nullptr ? *Backend : SdlGamepadBackend; }

bool EnsureLoaded()
{
    if (Loading == LoadState::NotTried)
    {
        const GamepadBackend& backend = ActiveBackend();
        const char* error = "";
        if (backend.Load == nullptr || backend.Load(&error))
        {
            Loading = LoadState::Loaded;
        }
        else
        {
            Loading = LoadState::Failed;
            QF_LOG_AT(LogLevel::Warn, "Platform", GamepadSourcePath, __LINE__, __func__,
                      "game controller support didn't start ({})", error != nullptr ? error : "");
        }
    }
    return Loading == LoadState::Loaded && ActiveBackend().ReadState != nullptr;
}

void ClearControls(GamepadState& pad)
{
    const uint8_t connected = pad.connected;
    pad = GamepadState{};
    pad.connected = connected;
}

void PushPadEvent(InputEventType type, uint32_t pad)
{
    InputEvent event;
    event.type = type;
    event.gamepad = static_cast<uint8_t>(pad);
    Input::PushEvent(event);
}
} // namespace

namespace Gamepads
{
void SetBackend(const GamepadBackend* backend)
{
    Shutdown();
    Backend = backend;
}

void Shutdown()
{
    if (Loading == LoadState::Loaded && ActiveBackend().Unload != nullptr)
        ActiveBackend().Unload();
    Loading = LoadState::NotTried;
}

Vec2 ShapeStick(int16_t x, int16_t y, float deadZone)
{
    const float vx = static_cast<float>(x);
    const float vy = static_cast<float>(y);
    const float length = std::sqrt(vx * vx + vy * vy);
    if (length <= deadZone)
        return {};
    const float scale = (std::min(length, StickMaximum) - deadZone) / (StickMaximum - deadZone);
    return {vx / length * scale, vy / length * scale};
}

float ShapeTrigger(uint8_t value)
{
    if (value <= TriggerThreshold)
        return 0.0f;
    return static_cast<float>(value - TriggerThreshold) / static_cast<float>(255 - TriggerThreshold);
}

void Poll(bool hasFocus)
{
    InputState& s = Input::Get();
    if (!hasFocus)
    {
        // Without focus the pads read released and centred; connected stays, and no events are made.
        for (GamepadState& pad : s.gamepads)
            ClearControls(pad);
        return;
    }
    if (!EnsureLoaded())
        return;

    const GamepadBackend& backend = ActiveBackend();
    const double now = backend.Now != nullptr ? backend.Now() : 0.0;
    for (uint32_t index = 0; index < GamepadCount; ++index)
    {
        GamepadState& pad = s.gamepads[index];
        if (pad.connected == 0 && s.gamepadRetryTime[index] > now)
            continue;

        GamepadRawState raw;
        if (!backend.ReadState(index, raw))
        {
            const bool wasConnected = pad.connected != 0;
            pad = GamepadState{};
            s.gamepadRetryTime[index] = now + RetrySeconds;
            if (wasConnected)
                PushPadEvent(InputEventType::GamepadDisconnected, index);
            continue;
        }

        const bool wasConnected = pad.connected != 0;
        pad.connected = 1;
        const uint16_t bits[GamepadButtonCount] = {
            GamepadBits::A,         GamepadBits::B,          GamepadBits::X,         GamepadBits::Y,
            GamepadBits::LeftShoulder, GamepadBits::RightShoulder, GamepadBits::Back, GamepadBits::Start,
            GamepadBits::Guide,     GamepadBits::LeftThumb,  GamepadBits::RightThumb, GamepadBits::DpadUp,
            GamepadBits::DpadDown,  GamepadBits::DpadLeft,   GamepadBits::DpadRight,
        };
        for (uint32_t button = 0; button < GamepadButtonCount; ++button)
            pad.buttons[button] = (raw.buttons & bits[button]) != 0 ? 1 : 0;
        pad.leftStick = ShapeStick(raw.thumbLX, raw.thumbLY, LeftStickDeadZone);
        pad.rightStick = ShapeStick(raw.thumbRX, raw.thumbRY, RightStickDeadZone);
        pad.triggers[0] = ShapeTrigger(raw.leftTrigger);
        pad.triggers[1] = ShapeTrigger(raw.rightTrigger);
        if (!wasConnected)
            PushPadEvent(InputEventType::GamepadConnected, index);
    }
}
} // namespace Gamepads
} // namespace Quillfern

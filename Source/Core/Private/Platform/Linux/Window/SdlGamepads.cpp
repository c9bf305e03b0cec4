// Gamepads through SDL game controllers: four slots, each holding the first unclaimed controller, read
// into the raw record the poll shapes (thumb y up, trigger bytes).
#include "../../../Input/GamepadBackend.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Time.h>

#include <SDL.h>

#include <algorithm>

namespace Quillfern
{
namespace
{
SDL_GameController* Slots[GamepadCount] = {};

bool IsClaimed(SDL_JoystickID id)
{
    for (SDL_GameController* controller : Slots)
        if (controller != nullptr && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) == id)
            return true;
    return false;
}

SDL_GameController* OpenUnclaimed()
{
    const int count = SDL_NumJoysticks();
    for (int device = 0; device < count; ++device)
    {
        if (SDL_IsGameController(device) != SDL_TRUE || IsClaimed(SDL_JoystickGetDeviceInstanceID(device)))
            continue;
        if (SDL_GameController* controller = SDL_GameControllerOpen(device))
            return controller;
    }
    return nullptr;
}

// SDL's y axes grow downwards; the pad record keeps up positive. -32768 would not negate in 16 bits.
int16_t UpPositive(int16_t value) { return static_cast<int16_t>(value == -32768 ? 32767 : -value); }

uint8_t TriggerByte(int16_t value)
{
    const int32_t clamped = std::clamp<int32_t>(value, 0, 32767);
    return static_cast<uint8_t>((clamped * 255 + 16383) / 32767);
}

bool Load(const char** error)
{
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0)
        return true;
    *error = SDL_GetError();
    return false;
}

void Unload()
{
    for (SDL_GameController*& controller : Slots)
    {
        if (controller != nullptr)
            SDL_GameControllerClose(controller);
        controller = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool ReadState(uint32_t pad, GamepadRawState& state)
{
    if (pad >= GamepadCount)
        return false;
    SDL_GameController*& controller = Slots[pad];
    if (controller != nullptr && SDL_GameControllerGetAttached(controller) != SDL_TRUE)
    {
        SDL_GameControllerClose(controller);
        controller = nullptr;
    }
    if (controller == nullptr)
        controller = OpenUnclaimed();
    if (controller == nullptr)
        return false;

    struct ButtonBit
    {
        SDL_GameControllerButton Button;
        uint16_t Bit;
    };
    constexpr ButtonBit Buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, GamepadBits::A},
        {SDL_CONTROLLER_BUTTON_B, GamepadBits::B},
        {SDL_CONTROLLER_BUTTON_X, GamepadBits::X},
        {SDL_CONTROLLER_BUTTON_Y, GamepadBits::Y},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GamepadBits::LeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GamepadBits::RightShoulder},
        {SDL_CONTROLLER_BUTTON_BACK, GamepadBits::Back},
        {SDL_CONTROLLER_BUTTON_START, GamepadBits::Start},
        {SDL_CONTROLLER_BUTTON_GUIDE, GamepadBits::Guide},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, GamepadBits::LeftThumb},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, GamepadBits::RightThumb},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, GamepadBits::DpadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, GamepadBits::DpadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, GamepadBits::DpadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, GamepadBits::DpadRight},
    };
    state = GamepadRawState{};
    for (const ButtonBit& entry : Buttons)
        if (SDL_GameControllerGetButton(controller, entry.Button) != 0)
            state.buttons |= entry.Bit;
    state.thumbLX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    state.thumbLY = UpPositive(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    state.thumbRX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
    state.thumbRY = UpPositive(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
    state.leftTrigger = TriggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    state.rightTrigger = TriggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    return true;
}

double Now() { return Time::GetRealtime(); }
} // namespace

const GamepadBackend SdlGamepadBackend{Load, Unload, ReadState, Now};
} // namespace Quillfern

// The input pump against a bare SDL event loop over the same events, and action-map evaluation against
// hand-written reads of the same keys.
#include "../../Platform/Linux/Window/Win32Window.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/InputActionMap.h>
#include <Quillfern/Core/WindowSystem.h>

#include <SDL.h>

#include <benchmark/benchmark.h>

#include <array>

namespace
{
using namespace Quillfern;

constexpr int EventsPerPump = 64;

// A headless window system with one window for the whole run.
uint32_t WindowEventId()
{
    static const uint32_t id = [] {
        WindowSystem::Initialize(WindowSystemConfig{true});
        WindowDesc desc;
        const uint64_t window = WindowSystem::Create(desc);
        return WindowSystem::FindWindow(window)->GetNative()->eventWindowId;
    }();
    return id;
}

void PushPumpEvents(uint32_t windowId)
{
    for (int index = 0; index < EventsPerPump; ++index)
    {
        SDL_Event event{};
        if (index % 4 == 3)
        {
            event.type = SDL_MOUSEMOTION;
            event.motion.windowID = windowId;
            event.motion.x = index;
            event.motion.y = index / 2;
        }
        else
        {
            event.type = (index / 4) % 2 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.windowID = windowId;
            event.key.keysym.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + index % 26);
        }
        SDL_PushEvent(&event);
    }
}

void InputPump_Ours(benchmark::State& state)
{
    const uint32_t id = WindowEventId();
    for (auto _ : state)
    {
        PushPumpEvents(id);
        WindowSystem::PumpEvents();
        benchmark::DoNotOptimize(Input::GetEvents().size());
    }
}

void InputPump_Peer(benchmark::State& state)
{
    const uint32_t id = WindowEventId();
    std::array<bool, SDL_NUM_SCANCODES> down{};
    int x = 0;
    for (auto _ : state)
    {
        PushPumpEvents(id);
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        {
            if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
                down[event.key.keysym.scancode] = event.type == SDL_KEYDOWN;
            else if (event.type == SDL_MOUSEMOTION)
                x = event.motion.x;
        }
        benchmark::DoNotOptimize(down.data());
        benchmark::DoNotOptimize(x);
    }
}

constexpr Key BoundKeys[] = {Key::W, Key::A, Key::S, Key::D, Key::Space, Key::E, Key::Q, Key::R,
                             Key::F, Key::G, Key::Tab, Key::Escape, Key::D1, Key::D2, Key::D3, Key::D4};

void PrepareFrame()
{
    Input::Reset();
    Input::BeginFrame();
    for (Key key : {Key::W, Key::Space, Key::D3})
    {
        InputEvent event;
        event.type = InputEventType::KeyDown;
        event.key = key;
        Input::PushEvent(event);
    }
    Input::EndFrame();
}

void ActionMapEvaluate_Ours(benchmark::State& state)
{
    PrepareFrame();
    InputActionMap map;
    for (uint32_t index = 0; index < std::size(BoundKeys); ++index)
    {
        const uint32_t action = map.AddAction(index + 1, InputActionKind::Button);
        InputBinding binding;
        binding.code = static_cast<uint16_t>(BoundKeys[index]);
        map.AddBinding(action, binding);
    }
    map.Enable();
    for (auto _ : state)
    {
        // One evaluation per pump, as the map expects; the pump index moves without touching the state.
        Input::Get().pumpIndex += 1;
        map.Evaluate();
        benchmark::DoNotOptimize(map.WasPressed(0));
    }
}

void ActionMapEvaluate_Peer(benchmark::State& state)
{
    PrepareFrame();
    std::array<bool, std::size(BoundKeys)> active{};
    std::array<bool, std::size(BoundKeys)> pressed{};
    for (auto _ : state)
    {
        for (size_t index = 0; index < std::size(BoundKeys); ++index)
        {
            active[index] = Input::IsKeyDown(BoundKeys[index]);
            pressed[index] = Input::WasKeyPressed(BoundKeys[index]);
        }
        benchmark::DoNotOptimize(active.data());
        benchmark::DoNotOptimize(pressed.data());
    }
}

BENCHMARK(InputPump_Ours);
BENCHMARK(InputPump_Peer);
BENCHMARK(ActionMapEvaluate_Ours);
BENCHMARK(ActionMapEvaluate_Peer);
} // namespace

// Drives headless windows with arbitrary SDL events and window operations, mixed with pumps, action-map
// evaluations and gameplay scopes; also feeds the bytes to the text parsers of the platform layer.
#include "../../../Platform/Linux/Window/PlatformState.h"
#include "../../../Platform/Linux/Window/Win32Window.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/InputActionMap.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
using namespace Quillfern;

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : Data(data), Size(size) {}
    bool Empty() const { return At >= Size; }
    uint8_t U8() { return At < Size ? Data[At++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    int32_t I32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(U8()) << (8 * i);
        return static_cast<int32_t>(value);
    }
    // Event coordinates as a driver reports them: 16 bits.
    int32_t Coordinate() { return static_cast<int16_t>(U16()); }
    float F32()
    {
        const int32_t bits = I32();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

private:
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
};

WindowHitZone FuzzHitTest(Window&, Vec2I point, void*)
{
    return static_cast<WindowHitZone>(static_cast<uint32_t>(point.x ^ point.y) % 16);
}

uint32_t EventIdOf(const std::vector<uint64_t>& windows, uint8_t pick)
{
    if (windows.empty() || pick == 0xFF)
        return pick; // an id no window has
    Window* window = WindowSystem::FindWindow(windows[pick % windows.size()]);
    return window != nullptr && window->GetNative() != nullptr ? window->GetNative()->eventWindowId : 0;
}

void PushEvent(Reader& in, const std::vector<uint64_t>& windows, uint8_t kind)
{
    SDL_Event event{};
    const uint32_t id = EventIdOf(windows, in.U8());
    switch (kind)
    {
    case 0:
        event.type = in.U8() % 2 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = id;
        event.key.repeat = in.U8() % 2;
        event.key.keysym.scancode = static_cast<SDL_Scancode>(in.U16() % SDL_NUM_SCANCODES);
        break;
    case 1:
        event.type = SDL_TEXTINPUT;
        event.text.windowID = id;
        for (char& byte : event.text.text)
            byte = static_cast<char>(in.U8());
        break;
    case 2:
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = id;
        event.motion.x = in.Coordinate();
        event.motion.y = in.Coordinate();
        event.motion.xrel = in.Coordinate();
        event.motion.yrel = in.Coordinate();
        break;
    case 3:
        event.type = in.U8() % 2 == 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = id;
        event.button.button = in.U8();
        event.button.x = in.Coordinate();
        event.button.y = in.Coordinate();
        break;
    case 4:
        event.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = id;
        event.wheel.preciseX = in.F32();
        event.wheel.preciseY = in.F32();
        event.wheel.direction = in.U8() % 2;
        break;
    case 5:
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = id;
        event.window.event = in.U8() % 20;
        event.window.data1 = in.Coordinate();
        event.window.data2 = in.Coordinate();
        break;
    case 6:
        event.type = SDL_DROPBEGIN + in.U8() % 4;
        event.drop.windowID = id;
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT)
            event.drop.file = SDL_strdup(in.U8() % 2 == 0 ? "/tmp/x" : "");
        break;
    default:
        event.type = in.U8() % 2 == 0 ? SDL_QUIT : SDL_DISPLAYEVENT;
        break;
    }
    if (SDL_PushEvent(&event) != 1 && (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT))
        SDL_free(event.drop.file);
}

void OperateOnWindow(Reader& in, Window& window)
{
    const Vec2I a{in.I32(), in.I32()};
    switch (in.U8() % 14)
    {
    case 0: window.SetSize(a); break;
    case 1: window.SetPosition(a); break;
    case 2: window.SetPlacement({a, {in.I32(), in.I32()}, static_cast<WindowState>(in.U8() % 5)}); break;
    case 3: window.Minimize(); break;
    case 4: window.Maximize(); break;
    case 5: window.Restore(); break;
    case 6: window.Hide(); break;
    case 7: window.Show(); break;
    case 8: window.Focus(); break;
    case 9: window.SetCursorMode(in.U8() % 5); break;
    case 10: window.SetCursorShape(in.U8() % 12); break;
    case 11: window.SetRenderSize(a); break;
    case 12: (void)window.ClientToRender({in.I32(), in.I32()}); (void)window.ScreenToClient(a); break;
    default: window.SetHitTestCallback(in.U8() % 2 == 0 ? FuzzHitTest : nullptr, nullptr); break;
    }
}

InputBinding ReadBinding(Reader& in)
{
    InputBinding binding;
    binding.source = static_cast<InputBindingSource>(in.U8() % 8);
    binding.code = in.U16();
    binding.mods = in.U8() & 0xF;
    binding.exactMods = in.U8() % 2;
    binding.scale = in.F32();
    binding.toY = in.U8() % 2;
    binding.gamepad = in.U8() % 6;
    return binding;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        Log::SetLevel(static_cast<int32_t>(LogLevel::Fatal)); // the records are not under test here
        return WindowSystem::Initialize(WindowSystemConfig{true});
    }();
    if (!started)
        return 0;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)Platform::ParsePicturesDir(text, "/home/u");
    (void)Platform::LocaleFromPosixName(text);
    (void)KeyFromName(text);

    Reader in(data, size);
    std::vector<uint64_t> windows;
    InputActionMap map;
    map.Enable();
    for (int step = 0; step < 256 && !in.Empty(); ++step)
    {
        const uint8_t op = in.U8();
        switch (op % 8)
        {
        case 0:
        case 1:
        case 2:
            PushEvent(in, windows, in.U8() % 8);
            break;
        case 3:
            WindowSystem::PumpEvents();
            break;
        case 4:
            if (!windows.empty())
                if (Window* window = WindowSystem::FindWindow(windows[in.U8() % windows.size()]))
                    OperateOnWindow(in, *window);
            break;
        case 5:
            if (windows.size() < 4)
            {
                WindowDesc desc;
                desc.size = {in.I32(), in.I32()};
                desc.flags = in.U8();
                desc.hasPosition = in.U8() % 2 == 0;
                desc.position = {in.I32(), in.I32()};
                if (const uint64_t window = WindowSystem::Create(desc))
                    windows.push_back(window);
            }
            else
            {
                WindowSystem::Close(windows[in.U8() % windows.size()]);
            }
            break;
        case 6:
        {
            const uint32_t action = map.AddAction(in.U8() % 8, static_cast<InputActionKind>(in.U8() % 4));
            map.AddBinding(action, ReadBinding(in));
            break;
        }
        default:
        {
            Input::SetApplicationFocused(in.U8() % 2 == 0);
            Input::SetHostPointerRoute(in.U8() % 2 == 0);
            GameplayTickScope scope;
            map.Evaluate();
            (void)Input::GetEvents();
            break;
        }
        }
    }
    for (uint64_t window : windows)
        WindowSystem::Close(window);
    WindowSystem::PumpEvents();
    WindowSystem::PumpEvents();
    Input::SetHostPointerRoute(true);
    return 0;
}

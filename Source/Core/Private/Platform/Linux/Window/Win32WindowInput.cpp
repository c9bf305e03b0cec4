// The input half of the window procedure: SDL keyboard, text, pointer and wheel events become Input
// events and state.
#include "KeyMap.h"
#include "PlatformState.h"
#include "Win32Window.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/WindowSystem.h>

#include <cstring>

namespace Quillfern
{
namespace
{
bool ButtonFromSdl(uint8_t sdlButton, uint8_t& button)
{
    switch (sdlButton)
    {
    case SDL_BUTTON_LEFT: button = static_cast<uint8_t>(MouseButton::Left); return true;
    case SDL_BUTTON_RIGHT: button = static_cast<uint8_t>(MouseButton::Right); return true;
    case SDL_BUTTON_MIDDLE: button = static_cast<uint8_t>(MouseButton::Middle); return true;
    case SDL_BUTTON_X1: button = static_cast<uint8_t>(MouseButton::X1); return true;
    case SDL_BUTTON_X2: button = static_cast<uint8_t>(MouseButton::X2); return true;
    default: return false;
    }
}

// Strict UTF-8: a byte that starts no valid sequence (stray continuation, overlong form, encoded surrogate,
// value above U+10FFFF, truncated sequence) is skipped. Returns false at the end of the text.
bool NextCodePoint(const unsigned char*& at, const unsigned char* end, uint32_t& codePoint)
{
    while (at < end)
    {
        const unsigned char lead = *at;
        uint32_t length = 0;
        uint32_t value = 0;
        uint32_t minimum = 0;
        if (lead < 0x80)
        {
            codePoint = lead;
            ++at;
            return true;
        }
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        bool valid = length != 0 && static_cast<size_t>(end - at) >= length;
        for (uint32_t index = 1; valid && index < length; ++index)
        {
            if ((at[index] & 0xC0) != 0x80)
                valid = false;
            else
                value = (value << 6) | (at[index] & 0x3F);
        }
        valid = valid && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (!valid)
        {
            ++at;
            continue;
        }
        at += length;
        codePoint = value;
        return true;
    }
    return false;
}

InputEvent MakeEvent(InputEventType type, uint64_t window, Vec2I position)
{
    InputEvent event;
    event.type = type;
    event.window = window;
    event.mods = Input::GetCurrentMods();
    event.position = position;
    return event;
}

bool IsTitleBarButton(WindowHitZone zone)
{
    return zone == WindowHitZone::MinimizeButton || zone == WindowHitZone::MaximizeButton ||
           zone == WindowHitZone::CloseButton;
}
} // namespace

Vec2I WrapCursorPoint(Vec2I point, const RectI& monitor)
{
    auto wrapAxis = [](int32_t value, int32_t lo, int32_t hi) {
        if (hi - lo < 8)
            return value;
        if (value <= lo + 2)
            return hi - 5;
        if (value >= hi - 3)
            return lo + 4;
        return value;
    };
    return {wrapAxis(point.x, monitor.x, monitor.x + monitor.width),
            wrapAxis(point.y, monitor.y, monitor.y + monitor.height)};
}

bool Win32Window::FocusMovesToEngineWindow() const
{
    // SDL has settled its keyboard focus for the whole pump before the events are dispatched.
    if (Platform::GetState().videoStarted)
    {
        SDL_Window* receiver = SDL_GetKeyboardFocus();
        if (receiver != nullptr && receiver != sdl && FromEventWindowId(SDL_GetWindowID(receiver)) != nullptr)
            return true;
    }
    // A focus gain of another engine window still waiting in the queue means the same.
    SDL_Event pending[64];
    const int count = SDL_PeepEvents(pending, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int index = 0; index < count; ++index)
    {
        const SDL_WindowEvent& event = pending[index].window;
        if (event.event == SDL_WINDOWEVENT_FOCUS_GAINED && event.windowID != eventWindowId &&
            FromEventWindowId(event.windowID) != nullptr)
            return true;
    }
    return false;
}

void Win32Window::EnterClientArea(Vec2I position)
{
    if (cursorInside)
        return;
    cursorInside = true;
    Input::PushEvent(MakeEvent(InputEventType::MouseEnter, window, position));
    ApplyCursor();
}

void Win32Window::WrapCursor(Vec2I screenPoint)
{
    const int display = Platform::FindDisplayForPoint(screenPoint);
    SDL_Rect bounds{};
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0)
        return;
    const Vec2I moved = WrapCursorPoint(screenPoint, RectI{bounds.x, bounds.y, bounds.w, bounds.h});
    if (moved == screenPoint)
        return;
    // Reported positions keep counting past the edge by the jump the cursor made.
    wrapOffset = AddPoints(wrapOffset, SubtractPoints(screenPoint, moved));
    SDL_WarpMouseGlobal(moved.x, moved.y);
}

bool Win32Window::HandleInputMessage(const SDL_Event& event)
{
    PlatformState& platform = Platform::GetState();
    const bool wrapMode = cursorMode == static_cast<uint8_t>(CursorMode::Wrap);
    const Vec2I wrap = wrapMode ? wrapOffset : Vec2I{};

    switch (event.type)
    {
    case SDL_WINDOWEVENT:
        switch (event.window.event)
        {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Held keys and buttons would stay down while another application has the keyboard.
            if (!FocusMovesToEngineWindow())
                Input::ReleaseAll(window, CursorClientPosition(true));
            return false;
        case SDL_WINDOWEVENT_ENTER:
            EnterClientArea(CursorClientPosition(true));
            return true;
        case SDL_WINDOWEVENT_LEAVE:
            if (!cursorInside)
                return true;
            cursorInside = false;
            Input::PushEvent(MakeEvent(InputEventType::MouseLeave, window, CursorClientPosition(true)));
            return true;
        default:
            return false;
        }

    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        const bool down = event.type == SDL_KEYDOWN;
        InputEvent input = MakeEvent(down ? InputEventType::KeyDown : InputEventType::KeyUp, window,
                                     CursorClientPosition(false));
        input.key = KeyFromScancode(event.key.keysym.scancode);
        input.scanCode = ScanCodeFromKeyMessage(event.key.keysym.scancode);
        input.repeat = down && event.key.repeat != 0 ? 1 : 0;
        Input::PushEvent(input);
        return true;
    }

    case SDL_TEXTINPUT:
    {
        const auto* text = reinterpret_cast<const unsigned char*>(event.text.text);
        const unsigned char* end = text + strnlen(event.text.text, sizeof(event.text.text));
        uint32_t codePoint = 0;
        while (NextCodePoint(text, end, codePoint))
        {
            const uint8_t mods = Input::GetCurrentMods();
            // Ctrl shortcuts type nothing; Ctrl+Alt is AltGr on many layouts and does.
            const bool shortcut = (mods & KeyMod::Ctrl) != 0 && (mods & KeyMod::Alt) == 0;
            if (codePoint < 32 || codePoint == 127 || shortcut)
                continue;
            InputEvent input = MakeEvent(InputEventType::Text, window, {});
            input.codePoint = codePoint;
            Input::PushEvent(input);
        }
        return true;
    }

    case SDL_MOUSEMOTION:
    {
        const Vec2I client{event.motion.x, event.motion.y};
        EnterClientArea(AddPoints(client, wrap));
        const Vec2I screen = AddPoints(client, QueryClientOrigin());
        if (!platform.videoStarted)
            platform.headlessCursor = screen;
        Input::SetCursorPosition(AddPoints(screen, wrap));
        if (cursorMode == static_cast<uint8_t>(CursorMode::Locked))
        {
            if (platform.lockedWindow == this)
                Input::AddRawMouseDelta(Vec2{static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel)});
            return true;
        }
        Input::PushEvent(MakeEvent(InputEventType::MouseMove, window, AddPoints(client, wrap)));
        if (wrapMode && focused)
            WrapCursor(screen);
        return true;
    }

    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
        uint8_t button = 0;
        if (!ButtonFromSdl(event.button.button, button))
            return true;
        const uint8_t bit = static_cast<uint8_t>(1u << button);
        const Vec2I client{event.button.x, event.button.y};
        if (event.type == SDL_MOUSEBUTTONDOWN)
        {
            // A custom frame's title-bar buttons act on the window; their clicks are not application input.
            if (button == static_cast<uint8_t>(MouseButton::Left) && (flags & WindowFlags::CustomFrame) != 0)
            {
                const WindowHitZone zone = HitTest(client);
                if (IsTitleBarButton(zone))
                {
                    swallowedButtons |= bit;
                    Window* owner = WindowSystem::FindWindow(window);
                    if (zone == WindowHitZone::CloseButton)
                        Publish(WindowCloseRequestedEvent{window});
                    else if (owner != nullptr && zone == WindowHitZone::MinimizeButton)
                        owner->Minimize();
                    else if (owner != nullptr)
                        QueryMaximized() ? owner->Restore() : owner->Maximize();
                    return true;
                }
            }
            captureButtons |= bit; // SDL captures the pointer while a button is held
            InputEvent input = MakeEvent(InputEventType::MouseButtonDown, window, AddPoints(client, wrap));
            input.button = button;
            Input::PushEvent(input);
            return true;
        }
        if ((swallowedButtons & bit) != 0)
        {
            swallowedButtons &= static_cast<uint8_t>(~bit);
            return true;
        }
        captureButtons &= static_cast<uint8_t>(~bit);
        InputEvent input = MakeEvent(InputEventType::MouseButtonUp, window, AddPoints(client, wrap));
        input.button = button;
        Input::PushEvent(input);
        return true;
    }

    case SDL_MOUSEWHEEL:
    {
        const float sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        const Vec2I client = AddPoints(Vec2I{event.wheel.mouseX, event.wheel.mouseY}, wrap);
        // Drivers without fractional wheel data leave the precise values 0 and report whole notches.
        const float y = event.wheel.preciseY != 0.0f ? event.wheel.preciseY : static_cast<float>(event.wheel.y);
        const float x = event.wheel.preciseX != 0.0f ? event.wheel.preciseX : static_cast<float>(event.wheel.x);
        if (y != 0.0f)
        {
            InputEvent input = MakeEvent(InputEventType::Scroll, window, client);
            input.scroll = {0.0f, y * sign};
            Input::PushEvent(input);
        }
        if (x != 0.0f)
        {
            InputEvent input = MakeEvent(InputEventType::Scroll, window, client);
            input.scroll = {x * sign, 0.0f};
            Input::PushEvent(input);
        }
        return true;
    }

    default:
        return false;
    }
}
} // namespace Quillfern

#pragma once
// The native half of a Window: one record per window over an SDL window. While headless there is no SDL
// window and the record itself holds the geometry and show state, changing them (and publishing the
// events) as a window manager would.
//
// The window procedure receives the SDL events of its window from Platform::PumpMessages: input first
// (HandleInputMessage), then window events. Events are published only while the record is live (creation
// finished) and not destroying.

#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Window.h>

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
// Point arithmetic saturates: coordinates from callers and events must not overflow into undefined results.
inline int32_t SaturateCoordinate(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
inline Vec2I AddPoints(Vec2I a, Vec2I b)
{
    return {SaturateCoordinate(int64_t{a.x} + b.x), SaturateCoordinate(int64_t{a.y} + b.y)};
}
inline Vec2I SubtractPoints(Vec2I a, Vec2I b)
{
    return {SaturateCoordinate(int64_t{a.x} - b.x), SaturateCoordinate(int64_t{a.y} - b.y)};
}

// Resize border width in 96-DPI pixels for CustomFrame windows (a sizing frame plus its padding).
inline constexpr int32_t CustomFrameBorder = 8;

class Win32Window
{
public:
    struct SavedPlacement
    {
        Vec2I position;
        Vec2I size;
        bool maximized = false;
    };

    SDL_Window* sdl = nullptr;    // null while headless
    uint32_t eventWindowId = 0;   // the windowID SDL events carry for this window
    uint64_t window = 0;          // handle of the owning Window
    uint32_t flags = 0;
    std::string title;
    Vec2I minSize;
    Vec2I maxSize;
    float dpiScale = 1.0f;
    uint8_t cursorShape = 0;
    uint8_t cursorMode = 0;
    Vec2I savedCursor;
    bool savedCursorValid = false;
    WindowHitTestCallback hitTest = nullptr;
    void* hitTestUserData = nullptr;
    uint8_t vsync = 1;
    bool live = false;
    bool destroying = false;
    Vec2I wrapOffset;
    bool fullscreen = false;
    bool exclusive = false;       // fullscreen through a switched display mode
    SavedPlacement savedPlacement;
    Vec2I renderSize;
    bool focused = false;
    WindowState state = WindowState::Normal;
    bool cursorInside = false;
    uint8_t captureButtons = 0;
    uint8_t swallowedButtons = 0; // buttons whose press went to a title-bar button, not to the input layer
    Vec2I lastClientSize;
    Vec2I lastPosition;
    Vec2I normalPosition;         // where the window sits when it is neither maximized nor fullscreen
    Vec2I normalSize;
    std::vector<std::string> droppedFiles;

    // Headless geometry and show state.
    Vec2I headlessSize;
    Vec2I headlessPosition;
    bool headlessVisible = false;
    bool headlessMinimized = false;
    bool headlessMaximized = false;

    static Win32Window* FromWindow(const Window& window) { return window.GetNative(); }
    static Win32Window* FromHandle(uint64_t window);
    static Win32Window* FromEventWindowId(uint32_t id);

    static void WindowProc(Win32Window& record, const SDL_Event& event);
    void ApplyHeadlessWindowEvent(const SDL_WindowEvent& event);
    // Turns input events into Input state; true when the event is fully handled.
    bool HandleInputMessage(const SDL_Event& event);

    // Geometry as the system reports it now.
    Vec2I QueryClientSize() const;
    Vec2I QueryClientOrigin() const;  // screen position of the client area's top-left
    Vec2I QueryOuterPosition() const;
    RectI QueryBorders() const;        // left, top, right, bottom thickness in x, y, width, height
    bool QueryVisible() const;
    bool QueryMinimized() const;
    bool QueryMaximized() const;

    bool CanPublish() const { return live && !destroying; }
    template <typename Event> void Publish(const Event& event) const
    {
        if (CanPublish())
            EventBus::Get().Publish(event);
    }

    // Notifications shared by SDL events and the headless operations.
    void OnClientSize(Vec2I size);
    void OnMoved(Vec2I outerPosition);
    void OnStateKind(WindowState kind);
    void OnSetFocus();
    // releaseInput: focus leaves the application, so held keys and buttons are released first.
    void OnKillFocus(bool releaseInput);
    void OnMovedWhileHeld();
    void UpdateState();
    void SetState(WindowState state);

    void EnterFullscreen();
    void LeaveFullscreen(const SavedPlacement& placement, bool maximize);
    void ApplyNormalRect(Vec2I position, Vec2I size, WindowState showState);
    void CoverMonitorFullscreen();

    void ApplyCursor();
    void LockCursor();
    void UnlockCursor();
    void ClearWrapOffset();
    // The CustomFrame hit test: border zones first, then the application's callback.
    WindowHitZone HitTest(Vec2I clientPoint);
    Vec2I CursorClientPosition(bool withWrap) const;

    // Headless focus: the record takes the focus from whichever window had it.
    void TakeHeadlessFocus();
    // Focus moves on to another shown engine window when there is one, as a window manager would do.
    void DropHeadlessFocus();
    // DPI scale from the window's pixel ratio; publishes WindowDPIChangedEvent on a change.
    void RefreshDpiScale();
    void EnterClientArea(Vec2I position);
    void WrapCursor(Vec2I screenPoint);
    bool FocusMovesToEngineWindow() const;
};

// Display connection and window id of an SDL window for graphics surfaces; false without them.
bool QueryNativeHandles(SDL_Window* window, void*& instance, void*& nativeWindow);

// Border zone of a point in a client area of the given size with border thickness f (CustomFrame).
WindowHitZone HitTestBorder(Vec2I point, Vec2I size, int32_t f);
// The image for an icon of the target size: the smallest at least as large, else the largest; the
// earlier on a tie; -1 when no image is usable.
int32_t PickIconImage(const WindowIcon* icons, size_t count, int32_t target);
// Cursor wrap at the edges of a monitor rectangle; returns the point the cursor moves to (unchanged when
// it stays).
Vec2I WrapCursorPoint(Vec2I point, const RectI& monitor);
} // namespace Quillfern

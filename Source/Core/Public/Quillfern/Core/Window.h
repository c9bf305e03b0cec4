#pragma once
// One operating-system window. Created by WindowSystem::Create and destroyed by the window system; other
// code keeps the object handle and resolves it at each use. Every operation works on the native window
// and answers the stated default once the native side is gone.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quillfern
{
class Win32Window;

enum class CursorShape : uint8_t
{
    Arrow = 0,
    IBeam = 1,
    Crosshair = 2,
    Hand = 3,
    ResizeEW = 4,
    ResizeNS = 5,
    ResizeNWSE = 6,
    ResizeNESW = 7,
    ResizeAll = 8,
    NotAllowed = 9,
};
inline constexpr uint8_t CursorShapeCount = 10;

enum class CursorMode : uint8_t
{
    Normal = 0,
    Hidden = 1, // no cursor over the client area
    Locked = 2, // hidden, held at the client centre; movement arrives as raw deltas
    Wrap = 3,   // visible; crossing a monitor edge re-enters at the opposite edge, positions keep counting
};

// The answer of a WindowHitTestCallback for a CustomFrame window.
enum class WindowHitZone : uint8_t
{
    Client = 0,
    Caption = 1, // dragging moves the window
    Left = 2,
    Right = 3,
    Top = 4,
    Bottom = 5,
    TopLeft = 6,
    TopRight = 7,
    BottomLeft = 8,
    BottomRight = 9,
    MinimizeButton = 10,
    MaximizeButton = 11,
    CloseButton = 12,
    ClientOverBorder = 13, // client, even on a resize border (a button drawn there stays clickable)
};

class Window;
// Point in client coordinates. Any value above 13 counts as Client.
using WindowHitTestCallback = WindowHitZone (*)(Window& window, Vec2I clientPoint, void* userData);

struct WindowPlacement
{
    Vec2I position{0, 0};     // outer top-left, screen coordinates (the normal position while not Normal)
    Vec2I size{1280, 720};    // client size; outer size for CustomFrame windows
    WindowState state = WindowState::Normal;
};

// RGBA pixels, rows top to bottom.
struct WindowIcon
{
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;
    uint64_t byteCount = 0;
};

// What a graphics surface needs. On X11: instance is the Display*, window the X window id.
struct NativeWindowHandles
{
    bool valid = false;
    void* instance = nullptr;
    void* window = nullptr;
    void* sdlWindow = nullptr; // the SDL_Window, for SDL's own surface helpers
};

class Window final : public Object
{
public:
    Window();
    ~Window() override;

    Vec2I GetClientSize() const;                  // 0 x 0 without native
    void SetSize(Vec2I size);                     // client size (outer for CustomFrame)
    Vec2I GetPosition() const;                    // outer top-left; 0, 0 without native
    void SetPosition(Vec2I position);
    RectI GetFrameRect() const;                   // outer rectangle; zeros without native
    float GetDpiScale() const;                    // 1.0 without native
    Vec2I ClientToScreen(Vec2I point) const;
    Vec2I ScreenToClient(Vec2I point) const;
    // The monitor nearest the window; the first when none matches; an empty record without monitors.
    const MonitorInfo& GetMonitor() const;

    WindowPlacement GetPlacement() const;
    void SetPlacement(const WindowPlacement& placement);

    void Show();
    void Hide();
    void Minimize();
    void Maximize();   // leaves borderless fullscreen first
    void Restore();
    void Focus();
    bool IsVisible() const;
    bool IsMinimized() const;
    bool IsMaximized() const;
    bool HasFocus() const;

    void SetTitle(const std::string& title);
    std::string GetTitle() const;
    // Picks the best image for the window's icon size; images with no pixels or too few bytes are skipped.
    void SetIcons(const WindowIcon* icons, size_t count);
    uint32_t GetFlags() const;

    void SetCursorShape(uint8_t shape);           // values 10 and above are ignored
    uint8_t GetCursorShape() const;
    void SetCursorMode(uint8_t mode);
    uint8_t GetCursorMode() const;
    // Null removes the callback.
    void SetHitTestCallback(WindowHitTestCallback callback, void* userData);

    // Render resolution; 0 x 0 (also for any component of 0 or less) means the client size.
    void SetRenderSize(Vec2I size);
    Vec2I GetRenderSize() const;
    // Maps a client point into the render image fitted into the client area (letterboxed, aspect kept);
    // points in the bars map outside 0..render size. Unchanged without a render size.
    Vec2I ClientToRender(Vec2I point) const;

    NativeWindowHandles GetNativeHandles() const;
    void SetVsync(uint8_t mode);                  // stored for the swap chain
    uint8_t GetVsync() const;                     // 0 without native

    // Destroys the native side; called by the window system only.
    void DestroyNative();
    Win32Window* GetNative() const { return Native; }
    void SetNative(Win32Window* native) { Native = native; }

private:
    Win32Window* Native = nullptr; // null until native creation succeeds and after native destruction
};

// Creates the native side of a window; false (logged) when the operating system refuses.
bool CreateNative(Window& window, const WindowDesc& desc);
} // namespace Quillfern

#pragma once
// The window system: operating-system windows as Objects, one event pump per frame.
//
// Every window is a `Window` (Window.h) created by WindowSystem::Create and referred to by its object
// handle. The first window still open is the main window. Windows are never destroyed by the operating
// system: a close request becomes WindowCloseRequestedEvent (WindowEvents.h), its receiver calls
// WindowSystem::Close, which hides the window at once and destroys it at the start of the next pump.
//
// Without a display (no DISPLAY, or the video driver does not start) the system runs headless: windows
// exist as objects with their size and state, a shown window takes the focus, and there are no monitors.
// Everything here runs on the main thread (the thread that called Initialize).
//
//   WindowSystem::Initialize();
//   uint64_t window = WindowSystem::Create(WindowDesc{});
//   while (WindowSystem::GetWindowCount() > 0) { WindowSystem::PumpEvents(); ... }
//   WindowSystem::Terminate();

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <span>
#include <string>

namespace Quillfern
{
class Window;

namespace WindowFlags
{
// Sizing frame and maximize box; without it a fixed frame.
inline constexpr uint32_t Resizable = 0x01;
// The whole window is client area; the application answers hit tests (Window::SetHitTestCallback).
inline constexpr uint32_t CustomFrame = 0x02;
// Not shown when created.
inline constexpr uint32_t Hidden = 0x04;
inline constexpr uint32_t Topmost = 0x08;
// No taskbar entry.
inline constexpr uint32_t ToolWindow = 0x10;
// Dropped files arrive as WindowFilesDroppedEvent.
inline constexpr uint32_t AcceptFiles = 0x20;
// The size is multiplied by the target monitor's DPI scale.
inline constexpr uint32_t ScaleWithDpi = 0x40;
// With Resizable: no maximize box.
inline constexpr uint32_t NoMaximize = 0x80;
} // namespace WindowFlags

struct WindowDesc
{
    std::string title = "Quillfern";
    Vec2I size{1280, 720};   // client size; outer size with CustomFrame; 96-DPI units with ScaleWithDpi
    Vec2I position{0, 0};    // outer top-left in screen coordinates, used when hasPosition
    bool hasPosition = false;
    Vec2I minSize{160, 90};  // smallest client size while the user sizes the window
    Vec2I maxSize{0, 0};     // largest client size; applies only when both components are above 0
    uint32_t flags = WindowFlags::Resizable | WindowFlags::AcceptFiles;
    uint64_t parent = 0;     // owner window handle; 0 for none
};

struct MonitorInfo
{
    uint64_t id = 0;      // FNV-1a 64 of the device name (plus its index where two devices share a name)
    std::string name;
    RectI bounds;         // screen coordinates
    RectI workArea;       // bounds without panels and docks
    float dpiScale = 1.0f;
    bool primary = false;
    float refreshRate = 0.0f; // Hz; 0 when the system reports none
};

using ModalTickCallback = void (*)(void* userData);

struct WindowSystemConfig
{
    // Run without a display even when one is available (tests, servers).
    bool headless = false;
};

// The service's record; opaque outside the window system. A separately loaded module adopts the host's.
struct WindowSystemState;

namespace WindowSystem
{
WindowSystemState& Get();
// Makes Get return the host's record; null returns to this module's own.
void Adopt(WindowSystemState* host);

// Once; a second call does nothing and answers true. Picks a display when one is available.
bool Initialize();
bool Initialize(const WindowSystemConfig& config);
// Destroys every window (last first, each with its events); harmless when never started.
void Terminate();
bool IsInitialized();
bool IsMainThread();
// True when the system runs without a display.
bool IsHeadless();

// 0 before Initialize, and when the native window cannot be made (logged).
uint64_t Create(const WindowDesc& desc);
// Hides the window at once and destroys it at the next pump. 0, stale handles and repeats are ignored.
void Close(uint64_t window);

// Runs the input pump and window messages once; destroys windows whose close was requested. Returns at
// once when called from inside a pump.
void PumpEvents();
// Time::Now() when the last pump began, the start of the frame the frame pacer measures; 0 before any.
uint64_t GetFrameStartTick();
// Waits for window messages at most the given time (negative: without limit), then pumps them.
void WaitForEvents(double maxSeconds);

uint32_t GetWindowCount();
// The open window with that handle; null for 0, stale handles and objects that are not windows.
Window* FindWindow(uint64_t window);
uint64_t GetMainWindow();
// 0 when no window of the process holds keyboard focus.
uint64_t GetFocusedWindow();
std::span<const MonitorInfo> GetMonitors();
// The topmost visible, not minimized engine window whose outer rectangle holds the point; 0 when none.
uint64_t FindWindowAt(Vec2I screenPoint, uint64_t skipWindow);

bool SetClipboardText(const std::string& text);
std::string GetClipboardText();

// Runs about every 10 ms while the operating system holds the thread in a move or size loop.
void SetModalTickCallback(ModalTickCallback callback, void* userData);
void RunModalTick();

// Refresh rate (Hz) of the monitor showing the window; 0 when the window does not resolve.
float GetWindowRefreshRate(uint64_t window);
} // namespace WindowSystem
} // namespace Quillfern

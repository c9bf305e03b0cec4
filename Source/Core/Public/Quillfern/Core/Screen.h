#pragma once
// Screen service: the game window, the one window through which the player shows the game.
//
// CreateGameWindow opens it in the mode the project ("Player" settings), the user's last run ("Screen"
// settings) and the command line ask for. Requests to change the resolution or FullScreenMode during
// play are applied once, at the end of the frame (EndFrame stage, order 2), then saved to the per-user
// settings. Exclusive fullscreen switches the monitor's display mode while the game window has focus.
// The UI system starts and stops the service (Initialize as its last step, Terminate as its first).
// Log category "Screen". Main thread only.

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quillfern
{
class Window;
struct MonitorInfo;
struct PlayerSettings;
struct ScreenSettings;

enum class FullScreenMode : uint8_t
{
    FullScreenWindow = 0,    // borderless window covering the monitor
    MaximizedWindow = 1,     // normal window, maximized
    Windowed = 2,            // normal window at the chosen client size
    ExclusiveFullScreen = 3, // the monitor's display mode switched to the resolution, borderless window
};

// The player's request of the game window; the optional values come from the command line.
struct GameWindowRequest
{
    std::string title; // the product name; empty titles the window "Quillfern"
    std::optional<int32_t> screenWidth;
    std::optional<int32_t> screenHeight;
    std::optional<bool> screenFullscreen;
    std::optional<int32_t> monitor; // 1-based
};

struct Resolution
{
    int32_t width = 0;
    int32_t height = 0;
    float refreshRate = 0.0f; // 0 when not reported

    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// How exclusive fullscreen switches and restores a monitor's display mode.
using SetDisplayModeFunction = bool (*)(uint64_t monitorId, Vec2I size, float refreshRate);
using RestoreDisplayModeFunction = void (*)(uint64_t monitorId);
struct DisplayModeHooks
{
    SetDisplayModeFunction set = nullptr;
    RestoreDisplayModeFunction restore = nullptr;
};

// Mode, native flag and size the game window starts with.
struct ScreenStartupMode
{
    FullScreenMode mode = FullScreenMode::FullScreenWindow;
    bool native = true;
    Vec2I size{1024, 768};
};

namespace Screen
{
// Once: creates the runtime, subscribes to window events, declares "Player", registers EndFramePass.
bool Initialize();
// Gives back a switched display mode, removes the callback and subscriptions; harmless when not started.
void Terminate();
bool IsInitialized();

// Creates the game window hidden, places it, then shows it (unless flags ask for Hidden). Returns the
// window handle, 0 on failure.
uint64_t CreateGameWindow(const GameWindowRequest& request, uint32_t flags = 0);
// Null when there is none, when it no longer resolves or when the UI system is headless or absent.
Window* GetGameWindow();
bool HasGameWindow();

// The game view in pixels: the main window's render size when set, else its client size; 0 without a
// UI system that draws or without a main window.
int32_t GetWidth();
int32_t GetHeight();

// With a live game window: the pending mode when a request waits, else the applied one; otherwise the
// project's "Player" fullScreenMode.
FullScreenMode GetFullScreenMode();
bool IsFullScreen();
// Requests, applied at the end of the frame; a later request in a frame replaces an earlier one.
void SetFullScreenMode(FullScreenMode mode);
void SetResolution(int32_t width, int32_t height, FullScreenMode mode);
// Windowed <-> the project's fullscreen mode (Alt+Enter).
void ToggleFullScreen();

// Of the game window's monitor, else of the primary one; zeros without monitors.
Resolution GetMonitorResolution();
// The display modes of that monitor, largest first.
void GetResolutions(std::vector<Resolution>& resolutions);

// The "Player" values the frame pacer reads; false and 0 when the category isn't declared.
bool GetRunInBackground();
int32_t GetBackgroundFrameRate();

// A null set function restores both defaults; otherwise both are replaced (a null restore function then
// disables restoring).
void SetDisplayModeHooks(const DisplayModeHooks& hooks);
bool DefaultSetDisplayMode(uint64_t monitorId, Vec2I size, float refreshRate);
void DefaultRestoreDisplayMode(uint64_t monitorId);
// Whether the display mode could be switched, asked without switching it.
bool CanSetDisplayMode(uint64_t monitorId, Vec2I size, float refreshRate);

// The EndFrame callback: Alt+Enter, then the pending request, applied and saved.
void EndFramePass(void* context, void* userData);

// The pieces of start-up, exposed so each can be checked on its own.
ScreenStartupMode ResolveStartupMode(const PlayerSettings& project, const ScreenSettings& saved,
                                     const GameWindowRequest& request);
// Index into monitors; 0 without monitors.
uint32_t ChooseMonitor(std::span<const MonitorInfo> monitors, const ScreenSettings& saved,
                       const GameWindowRequest& request);
// "{mode}|{native 0/1}|{width}|{height}" of the project's defaults.
std::string MakeDefaultsKey(const PlayerSettings& project);
// "native size" for a native fullscreen mode, else "{w}x{h}".
std::string DescribeResolution(FullScreenMode mode, bool native, Vec2I size);
// "Fullscreen Window", "Maximized Window", "Windowed", "Exclusive Fullscreen"; "?" past the last.
const char* GetModeLogName(FullScreenMode mode);
// Whether the point 8 pixels below the top centre of a window at that position lies in a work area.
bool IsTitleBarOnScreen(std::span<const MonitorInfo> monitors, Vec2I position, Vec2I outerSize);

// Builds the reflected types of "Player" and "Screen".
void RegisterTypes();

// Replaces the question "is the UI system headless?" (null: ask the UI system). Tests of the applying
// path run with a headless window system, where the UI system answers yes.
void SetHeadlessQuery(bool (*query)());
} // namespace Screen
} // namespace Quillfern

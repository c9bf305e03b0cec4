#pragma once
// The player's screen mode, window size, vertical sync and idle frame cap, kept in Prefs and applied
// through the engine's screen and window services. Free functions; main thread only.
//
//   DisplaySettings::ApplySaved();        // when the load screen is enabled
//   DisplaySettings::ApplySavedVsync();
//   DisplaySettings::WatchWindow();       // each frame: follows the window, Alt+Enter
//   DisplaySettings::LimitIdleFrameRate(); // each frame: 30 fps after a minute without input
//
// Prefs keys: "screenBorderless" (default 1), "fullscreenWidth", "fullscreenHeight", "windowWidth",
// "windowHeight" (0: not chosen), "windowMaximized", "vsync" (default 1).
#include <cstdint>
#include <utility>

namespace ScreenMode
{
enum Mode : uint8_t { Fullscreen = 0, Borderless = 1, Windowed = 2 };
}

// What the display settings ask of the platform; the engine's services by default, a stand-in in tests.
class DisplayPlatform
{
public:
    // The engine's screen modes: full-screen window 0, maximized window 1, windowed 2, exclusive 3.
    enum EngineMode : uint8_t { FullScreenWindow = 0, MaximizedWindow = 1, Windowed = 2, ExclusiveFullScreen = 3 };
    struct Placement
    {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0; // normal size
        int32_t height = 0;
        uint8_t state = 0; // 0 normal, 2 maximized
    };

    virtual ~DisplayPlatform() = default;
    virtual bool HasMainWindow() = 0;
    virtual void SetVsync(int32_t vsync) = 0;
    virtual bool HasFocus() = 0;
    virtual bool IsMinimized() = 0;
    virtual void Maximize() = 0;
    virtual Placement GetPlacement() = 0;
    virtual void SetPlacement(const Placement& placement) = 0;
    virtual void SetTargetFrameRate(int32_t framesPerSecond) = 0;
    virtual double Realtime() = 0;
    virtual void Sleep(int64_t nanoseconds) = 0;
    virtual EngineMode FullScreenMode() = 0;
    virtual std::pair<int32_t, int32_t> ViewSize() = 0;
    virtual std::pair<int32_t, int32_t> MonitorResolution() = 0;
    virtual float MonitorRefreshRate() = 0;
    virtual void SetResolution(int32_t width, int32_t height, EngineMode mode) = 0;
    // Input of the last pump: pointer or wheel moved, or a key or mouse button held.
    virtual bool InputActive() = 0;
    // Left or right Alt held and Enter or keypad Enter pressed in the last pump.
    virtual bool AltEnterPressed() = 0;
    // Resets the engine's own "Graphics" vsync setting; true when the category has that field.
    virtual bool ResetEngineVsync() = 0;
    virtual void SaveEngineSettings() = 0;
    virtual bool BenchmarkRunning() = 0;
};

namespace DisplaySettings
{
void SetVsyncAndFrameRate(int32_t vsync, int32_t framesPerSecond);
bool VsyncPref();
void ApplySavedVsync();
void LimitIdleFrameRate();
ScreenMode::Mode CurrentMode();
std::pair<int32_t, int32_t> MonitorResolution();
std::pair<int32_t, int32_t> SavedResolution(ScreenMode::Mode mode);
void SaveWindowSize();
void SetScreenMode(ScreenMode::Mode mode, int32_t width, int32_t height);
inline void SetScreenMode(ScreenMode::Mode mode, std::pair<int32_t, int32_t> size)
{
    SetScreenMode(mode, size.first, size.second);
}
void ToggleFullscreen();
void ApplySaved();
void WatchWindow();

// Tests: a stand-in platform (null: the engine's), and the process-wide values back at their start.
void SetPlatformForTesting(DisplayPlatform* platform);
void ResetForTesting();
} // namespace DisplaySettings

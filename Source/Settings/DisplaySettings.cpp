#include "Settings/DisplaySettings.h"

#include "Settings/Prefs.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace Q = Quillfern;

namespace
{
Q::Window* DisplayMainWindow() { return Q::WindowSystem::FindWindow(Q::WindowSystem::GetMainWindow()); }

class EngineDisplayPlatform final : public DisplayPlatform
{
public:
    bool HasMainWindow() override { return DisplayMainWindow() != nullptr; }
    void SetVsync(int32_t vsync) override
    {
        if (Q::Window* window = DisplayMainWindow())
            window->SetVsync(static_cast<uint8_t>(vsync));
    }
    bool HasFocus() override
    {
        Q::Window* window = DisplayMainWindow();
        return window != nullptr && window->HasFocus();
    }
    bool IsMinimized() override
    {
        Q::Window* window = DisplayMainWindow();
        return window != nullptr && window->IsMinimized();
    }
    void Maximize() override
    {
        if (Q::Window* window = DisplayMainWindow())
            window->Maximize();
    }
    Placement GetPlacement() override
    {
        Placement out;
        if (Q::Window* window = DisplayMainWindow())
        {
            const Q::WindowPlacement placement = window->GetPlacement();
            out = {placement.position.x, placement.position.y, placement.size.x, placement.size.y,
                   static_cast<uint8_t>(placement.state)};
        }
        return out;
    }
    void SetPlacement(const Placement& placement) override
    {
        if (Q::Window* window = DisplayMainWindow())
        {
            Q::WindowPlacement out;
            out.position = {placement.x, placement.y};
            out.size = {placement.width, placement.height};
            out.state = static_cast<Q::WindowState>(placement.state);
            window->SetPlacement(out);
        }
    }
    void SetTargetFrameRate(int32_t framesPerSecond) override { Q::Time::SetTargetFrameRate(framesPerSecond); }
    double Realtime() override { return Q::Time::GetRealtime(); }
    void Sleep(int64_t nanoseconds) override { std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds)); }
    EngineMode FullScreenMode() override { return static_cast<EngineMode>(Q::Screen::GetFullScreenMode()); }
    std::pair<int32_t, int32_t> ViewSize() override { return {Q::Screen::GetWidth(), Q::Screen::GetHeight()}; }
    std::pair<int32_t, int32_t> MonitorResolution() override
    {
        const Q::Resolution resolution = Q::Screen::GetMonitorResolution();
        return {resolution.width, resolution.height};
    }
    float MonitorRefreshRate() override
    {
        return Q::WindowSystem::GetWindowRefreshRate(Q::WindowSystem::GetMainWindow());
    }
    void SetResolution(int32_t width, int32_t height, EngineMode mode) override
    {
        Q::Screen::SetResolution(width, height, static_cast<Q::FullScreenMode>(mode));
    }
    bool InputActive() override
    {
        const Q::Vec2 mouse = Q::Input::GetMouseDelta();
        const Q::Vec2 scroll = Q::Input::GetScrollDelta();
        if (mouse.x != 0.0f || mouse.y != 0.0f || scroll.x != 0.0f || scroll.y != 0.0f)
            return true;
        for (uint32_t key = 0; key < Q::KeyCount; ++key)
            if (Q::Input::IsKeyDown(static_cast<Q::Key>(key)))
                return true;
        for (uint32_t button = 0; button < Q::MouseButtonCount; ++button)
            if (Q::Input::IsMouseButtonDown(static_cast<Q::MouseButton>(button)))
                return true;
        return false;
    }
    bool AltEnterPressed() override
    {
        return (Q::Input::IsKeyDown(Q::Key::LeftAlt) || Q::Input::IsKeyDown(Q::Key::RightAlt)) &&
               (Q::Input::WasKeyPressed(Q::Key::Enter) || Q::Input::WasKeyPressed(Q::Key::KpEnter));
    }
    bool ResetEngineVsync() override
    {
        if (!Q::Settings::ResetField("Graphics", "vsync"))
            return false;
        Q::Settings::NotifyChanged("Graphics", "vsync");
        return true;
    }
    void SaveEngineSettings() override { Q::Settings::Save(); }
    bool BenchmarkRunning() override { return std::getenv("TARNHOLM_BENCH") != nullptr; }
};

struct DisplayState
{
    bool restoreMaximized = false;
    bool knownMaximized = false;
    std::pair<int32_t, int32_t> lastWindowSize{0, 0};
    double lastActivity = 0.0;
    double lastFrame = 0.0;
    int8_t benchmarkActive = -1; // -1 not looked up yet
    bool vsyncMigrated = false;
};

DisplayState& Display()
{
    static DisplayState state;
    return state;
}

DisplayPlatform*& DisplayOverride()
{
    static DisplayPlatform* platform = nullptr;
    return platform;
}

DisplayPlatform& Platform()
{
    static EngineDisplayPlatform engine;
    DisplayPlatform* stand = DisplayOverride();
    return stand != nullptr ? *stand : engine;
}

bool DisplayBorderless() { return Prefs::GetInt("screenBorderless", 1) == 1; }

void DisplayStoreSize(const char* widthKey, const char* heightKey, std::pair<int32_t, int32_t> size)
{
    Prefs::SetInt(widthKey, size.first);
    Prefs::SetInt(heightKey, size.second);
}
} // namespace

namespace DisplaySettings
{
void SetPlatformForTesting(DisplayPlatform* platform) { DisplayOverride() = platform; }
void ResetForTesting() { Display() = DisplayState{}; }

void SetVsyncAndFrameRate(int32_t vsync, int32_t framesPerSecond)
{
    DisplayPlatform& platform = Platform();
    // The game's Prefs value is the only stored vertical-sync choice: the engine's own is put back to
    // its default once, so the two can never disagree at the next start.
    if (!Display().vsyncMigrated)
    {
        Display().vsyncMigrated = true;
        if (platform.ResetEngineVsync())
            platform.SaveEngineSettings();
    }
    if (platform.HasMainWindow())
        platform.SetVsync(vsync);
    platform.SetTargetFrameRate(framesPerSecond);
}

bool VsyncPref() { return Prefs::GetInt("vsync", 1) == 1; }

void ApplySavedVsync()
{
    SetVsyncAndFrameRate(VsyncPref() ? 1 : 0, static_cast<int32_t>(std::lround(Platform().MonitorRefreshRate())));
}

void LimitIdleFrameRate()
{
    DisplayPlatform& platform = Platform();
    DisplayState& state = Display();
    if (state.benchmarkActive < 0)
        state.benchmarkActive = platform.BenchmarkRunning() ? 1 : 0;
    if (state.benchmarkActive == 1)
        return;
    const double now = platform.Realtime();
    if (platform.InputActive())
        state.lastActivity = now;
    if (platform.HasFocus() && now - state.lastActivity > 60.0)
    {
        const double target = state.lastFrame + 1.0 / 30.0;
        if (now < target)
            platform.Sleep(static_cast<int64_t>(std::ceil((target - now) * 1e9)));
    }
    state.lastFrame = platform.Realtime();
}

ScreenMode::Mode CurrentMode()
{
    switch (Platform().FullScreenMode())
    {
    case DisplayPlatform::ExclusiveFullScreen: return ScreenMode::Fullscreen;
    case DisplayPlatform::MaximizedWindow: return ScreenMode::Borderless;
    case DisplayPlatform::Windowed: return ScreenMode::Windowed;
    default: return DisplayBorderless() ? ScreenMode::Borderless : ScreenMode::Fullscreen;
    }
}

std::pair<int32_t, int32_t> MonitorResolution() { return Platform().MonitorResolution(); }

namespace
{
// A stored size pair that is usable: both sides positive and within 32 bits. A hand-edited file may hold
// anything; a size that would wrap is as good as none.
bool StoredSize(const char* widthKey, const char* heightKey, std::pair<int32_t, int32_t>& size)
{
    const int64_t width = Prefs::GetInt(widthKey, 0);
    const int64_t height = Prefs::GetInt(heightKey, 0);
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    if (width <= 0 || height <= 0 || width > most || height > most)
        return false;
    size = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return true;
}
} // namespace

std::pair<int32_t, int32_t> SavedResolution(ScreenMode::Mode mode)
{
    DisplayPlatform& platform = Platform();
    std::pair<int32_t, int32_t> size;
    if (mode == ScreenMode::Fullscreen)
        return StoredSize("fullscreenWidth", "fullscreenHeight", size) ? size : platform.MonitorResolution();
    if (mode == ScreenMode::Windowed)
    {
        if (platform.FullScreenMode() == DisplayPlatform::Windowed)
            return platform.ViewSize();
        return StoredSize("windowWidth", "windowHeight", size) ? size : std::pair<int32_t, int32_t>{1280, 720};
    }
    return platform.MonitorResolution();
}

void SaveWindowSize()
{
    DisplayPlatform& platform = Platform();
    if (!platform.HasMainWindow() || platform.FullScreenMode() != DisplayPlatform::Windowed)
        return;
    const DisplayPlatform::Placement placement = platform.GetPlacement();
    if (placement.state == 0 && placement.width > 0 && placement.height > 0)
        DisplayStoreSize("windowWidth", "windowHeight", {placement.width, placement.height});
}

void SetScreenMode(ScreenMode::Mode mode, int32_t width, int32_t height)
{
    DisplayPlatform& platform = Platform();
    SaveWindowSize();
    switch (mode)
    {
    case ScreenMode::Windowed:
        Display().restoreMaximized = platform.FullScreenMode() == DisplayPlatform::Windowed
                                         ? false
                                         : Prefs::GetInt("windowMaximized", 0) == 1;
        DisplayStoreSize("windowWidth", "windowHeight", {width, height});
        platform.SetResolution(width, height, DisplayPlatform::Windowed);
        break;
    case ScreenMode::Borderless:
    {
        Prefs::SetInt("screenBorderless", 1);
        const auto [monitorWidth, monitorHeight] = platform.MonitorResolution();
        platform.SetResolution(monitorWidth, monitorHeight, DisplayPlatform::FullScreenWindow);
        break;
    }
    case ScreenMode::Fullscreen:
        Prefs::SetInt("screenBorderless", 0);
        DisplayStoreSize("fullscreenWidth", "fullscreenHeight", {width, height});
        platform.SetResolution(width, height, DisplayPlatform::ExclusiveFullScreen);
        break;
    default:
        break;
    }
}

void ToggleFullscreen()
{
    ScreenMode::Mode target = ScreenMode::Windowed;
    if (Platform().FullScreenMode() == DisplayPlatform::Windowed)
        target = DisplayBorderless() ? ScreenMode::Borderless : ScreenMode::Fullscreen;
    SetScreenMode(target, SavedResolution(target));
}

void ApplySaved()
{
    DisplayPlatform& platform = Platform();
    const DisplayPlatform::EngineMode mode = platform.FullScreenMode();
    const std::pair<int32_t, int32_t> monitor = platform.MonitorResolution();
    const std::pair<int32_t, int32_t> view = platform.ViewSize();
    if (mode == DisplayPlatform::MaximizedWindow)
    {
        SaveWindowSize();
        Prefs::SetInt("screenBorderless", 1);
        platform.SetResolution(monitor.first, monitor.second, DisplayPlatform::FullScreenWindow);
        return;
    }
    if (mode == DisplayPlatform::FullScreenWindow)
    {
        if (!Prefs::Has("screenBorderless") && view.first > 0 && view.second > 0 && view != monitor)
        {
            SaveWindowSize();
            Prefs::SetInt("screenBorderless", 0);
            DisplayStoreSize("fullscreenWidth", "fullscreenHeight", view);
            platform.SetResolution(view.first, view.second, DisplayPlatform::ExclusiveFullScreen);
        }
        else if (DisplayBorderless())
        {
            if (view != monitor)
            {
                SaveWindowSize();
                Prefs::SetInt("screenBorderless", 1);
                platform.SetResolution(monitor.first, monitor.second, DisplayPlatform::FullScreenWindow);
            }
        }
        else
        {
            const std::pair<int32_t, int32_t> size = SavedResolution(ScreenMode::Fullscreen);
            SaveWindowSize();
            Prefs::SetInt("screenBorderless", 0);
            DisplayStoreSize("fullscreenWidth", "fullscreenHeight", size);
            platform.SetResolution(size.first, size.second, DisplayPlatform::ExclusiveFullScreen);
        }
        return;
    }
    if (mode == DisplayPlatform::Windowed && Prefs::GetInt("windowMaximized", 0) == 1 && platform.HasMainWindow())
    {
        DisplayPlatform::Placement placement = platform.GetPlacement();
        const int64_t width = Prefs::GetInt("windowWidth", 0);
        const int64_t height = Prefs::GetInt("windowHeight", 0);
        if (width > 0 && height > 0)
        {
            placement.width = static_cast<int32_t>(width);
            placement.height = static_cast<int32_t>(height);
        }
        placement.state = 2;
        platform.SetPlacement(placement);
    }
}

void WatchWindow()
{
    DisplayPlatform& platform = Platform();
    DisplayState& state = Display();
    const bool windowed = platform.HasMainWindow() && platform.FullScreenMode() == DisplayPlatform::Windowed;
    if (windowed && state.restoreMaximized)
    {
        state.restoreMaximized = false;
        state.knownMaximized = true;
        platform.Maximize();
        return;
    }
    if (windowed && !platform.IsMinimized())
    {
        const DisplayPlatform::Placement placement = platform.GetPlacement();
        const bool maximized = placement.state == 2;
        if (maximized != state.knownMaximized)
        {
            state.knownMaximized = maximized;
            Prefs::SetInt("windowMaximized", maximized ? 1 : 0);
        }
        const std::pair<int32_t, int32_t> size{placement.width, placement.height};
        if (placement.state == 0 && size != state.lastWindowSize)
        {
            state.lastWindowSize = size;
            SaveWindowSize();
        }
    }
    if (platform.AltEnterPressed())
        ToggleFullscreen();
}
} // namespace DisplaySettings

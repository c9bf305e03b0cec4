#pragma once
// A display platform that stands still: a main window at a fixed size and mode that takes resolution
// requests (recorded) and vsync and frame-rate settings, a 2560 x 1440 monitor, and nothing else. For the
// settings screen's tests and fuzz target, which must not touch the engine's own settings or windows.
#include "Settings/DisplaySettings.h"

#include <utility>
#include <vector>

class StillDisplay final : public DisplayPlatform
{
public:
    bool HasMainWindow() override { return true; }
    void SetVsync(int32_t value) override { vsync = value; }
    bool HasFocus() override { return true; }
    bool IsMinimized() override { return false; }
    void Maximize() override {}
    Placement GetPlacement() override { return {0, 0, window.first, window.second, 0}; }
    void SetPlacement(const Placement&) override {}
    void SetTargetFrameRate(int32_t value) override { frameRate = value; }
    double Realtime() override { return 0; }
    void Sleep(int64_t) override {}
    EngineMode FullScreenMode() override { return mode; }
    std::pair<int32_t, int32_t> ViewSize() override { return window; }
    std::pair<int32_t, int32_t> MonitorResolution() override { return {2560, 1440}; }
    float MonitorRefreshRate() override { return 60; }
    void SetResolution(int32_t width, int32_t height, EngineMode value) override
    {
        requests.push_back({width, height});
        window = {width, height};
        mode = value;
    }
    bool InputActive() override { return false; }
    bool AltEnterPressed() override { return false; }
    bool ResetEngineVsync() override { return false; }
    void SaveEngineSettings() override {}
    bool BenchmarkRunning() override { return false; }

    int32_t vsync = -1;
    int32_t frameRate = -2;
    EngineMode mode = Windowed;
    std::pair<int32_t, int32_t> window{1366, 768};
    std::vector<std::pair<int32_t, int32_t>> requests;
};

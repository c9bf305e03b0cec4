// The display settings over a stand-in platform: a window whose mode, size and placement the test sets,
// a clock the sleeps move on, and the requests the settings make of the engine.
#include "Settings/DisplaySettings.h"
#include "Settings/Prefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct ResolutionRequest
{
    int32_t width;
    int32_t height;
    DisplayPlatform::EngineMode mode;
    friend bool operator==(const ResolutionRequest&, const ResolutionRequest&) = default;
};

class FakeDisplay final : public DisplayPlatform
{
public:
    bool HasMainWindow() override { return window; }
    void SetVsync(int32_t value) override { vsync = value; }
    bool HasFocus() override { return focus; }
    bool IsMinimized() override { return minimized; }
    void Maximize() override { ++maximizeCalls; placement.state = 2; }
    Placement GetPlacement() override { return placement; }
    void SetPlacement(const Placement& value) override { placement = value; ++placementCalls; }
    void SetTargetFrameRate(int32_t value) override { frameRate = value; }
    double Realtime() override { return now; }
    void Sleep(int64_t nanoseconds) override
    {
        slept.push_back(nanoseconds);
        now += double(nanoseconds) / 1e9;
    }
    EngineMode FullScreenMode() override { return mode; }
    std::pair<int32_t, int32_t> ViewSize() override { return view; }
    std::pair<int32_t, int32_t> MonitorResolution() override { return monitor; }
    float MonitorRefreshRate() override { return refresh; }
    void SetResolution(int32_t width, int32_t height, EngineMode value) override
    {
        requests.push_back({width, height, value});
    }
    bool InputActive() override { return input; }
    bool AltEnterPressed() override { return altEnter; }
    bool ResetEngineVsync() override { ++resets; return engineHasVsync; }
    void SaveEngineSettings() override { ++engineSaves; }
    bool BenchmarkRunning() override { return benchmark; }

    bool window = true;
    bool focus = true;
    bool minimized = false;
    bool input = false;
    bool altEnter = false;
    bool benchmark = false;
    bool engineHasVsync = true;
    int32_t vsync = -1;
    int32_t frameRate = -2;
    int maximizeCalls = 0;
    int placementCalls = 0;
    int resets = 0;
    int engineSaves = 0;
    double now = 0.0;
    float refresh = 59.94f;
    std::vector<int64_t> slept;
    EngineMode mode = FullScreenWindow;
    std::pair<int32_t, int32_t> view{1920, 1080};
    std::pair<int32_t, int32_t> monitor{1920, 1080};
    Placement placement{10, 20, 1280, 720, 0};
    std::vector<ResolutionRequest> requests;
};

class DisplaySettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("display-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
        Prefs::Unload();
        DisplaySettings::ResetForTesting();
        DisplaySettings::SetPlatformForTesting(&display);
    }
    void TearDown() override
    {
        DisplaySettings::SetPlatformForTesting(nullptr);
        DisplaySettings::ResetForTesting();
        Prefs::Unload();
        fs::remove_all(root);
    }
    static int64_t Pref(const char* key) { return Prefs::GetInt(key, -1); }

    fs::path root;
    FakeDisplay display;
};

TEST_F(DisplaySettingsTest, VsyncComesFromPrefsAndTheEngineSettingIsResetOnce)
{
    DisplaySettings::ApplySavedVsync();
    EXPECT_EQ(display.vsync, 1);        // default on
    EXPECT_EQ(display.frameRate, 60);   // 59.94 Hz rounded
    EXPECT_EQ(display.resets, 1);
    EXPECT_EQ(display.engineSaves, 1);

    Prefs::SetInt("vsync", 0);
    EXPECT_FALSE(DisplaySettings::VsyncPref());
    display.window = false;
    DisplaySettings::SetVsyncAndFrameRate(1, 144);
    EXPECT_EQ(display.vsync, 1); // no window: left as it was
    EXPECT_EQ(display.frameRate, 144);
    EXPECT_EQ(display.resets, 1);

    // Without the engine field nothing is saved.
    DisplaySettings::ResetForTesting();
    display.engineHasVsync = false;
    DisplaySettings::SetVsyncAndFrameRate(0, 30);
    EXPECT_EQ(display.resets, 2);
    EXPECT_EQ(display.engineSaves, 1);
}

TEST_F(DisplaySettingsTest, IdleFocusedGameIsCappedAtThirtyFrames)
{
    const auto frame = [this](double at) {
        display.now = at;
        display.slept.clear();
        DisplaySettings::LimitIdleFrameRate();
        return display.slept;
    };
    EXPECT_TRUE(frame(10.0).empty());
    EXPECT_TRUE(frame(60.0).empty()); // a minute is not yet past
    EXPECT_TRUE(frame(60.5).empty()); // the previous frame is long ago
    const std::vector<int64_t> slept = frame(60.51);
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_NEAR(double(slept[0]), (1.0 / 30.0 - 0.01) * 1e9, 1e3);
    EXPECT_NEAR(display.now, 60.5 + 1.0 / 30.0, 1e-6);

    display.input = true; // a key held ends the cap at once
    EXPECT_TRUE(frame(60.55).empty());
    display.input = false;
    EXPECT_TRUE(frame(60.56).empty()); // active a moment ago
    display.focus = false;
    EXPECT_TRUE(frame(130.0).empty());
    EXPECT_TRUE(frame(130.01).empty());
    display.focus = true;
    EXPECT_EQ(frame(130.02).size(), 1u);

    // With the benchmark running there is no cap at all.
    DisplaySettings::ResetForTesting();
    display.benchmark = true;
    EXPECT_TRUE(frame(200.0).empty());
    EXPECT_TRUE(frame(200.001).empty());
}

TEST_F(DisplaySettingsTest, ModesSizesAndTheToggle)
{
    // Mode and saved sizes.
    display.mode = DisplayPlatform::FullScreenWindow;
    EXPECT_EQ(DisplaySettings::CurrentMode(), ScreenMode::Borderless);
    EXPECT_EQ(DisplaySettings::SavedResolution(ScreenMode::Windowed), (std::pair<int32_t, int32_t>{1280, 720}));
    EXPECT_EQ(DisplaySettings::SavedResolution(ScreenMode::Fullscreen), display.monitor);
    // Stored sizes count only when both sides are positive and fit 32 bits; else the fallback.
    struct StoredCase { int64_t width, height; bool used; };
    for (const StoredCase& c : {StoredCase{1920, 1080, true}, StoredCase{2147483647, 1, true},
                                StoredCase{2147483648, 1080, false}, StoredCase{1920, 4294967295, false},
                                StoredCase{-1920, 1080, false}, StoredCase{1920, 0, false}})
    {
        Prefs::SetInt("fullscreenWidth", c.width);
        Prefs::SetInt("fullscreenHeight", c.height);
        Prefs::SetInt("windowWidth", c.width);
        Prefs::SetInt("windowHeight", c.height);
        const auto stored = std::pair<int32_t, int32_t>{int32_t(c.width), int32_t(c.height)};
        EXPECT_EQ(DisplaySettings::SavedResolution(ScreenMode::Fullscreen), c.used ? stored : display.monitor)
            << c.width << "x" << c.height;
        EXPECT_EQ(DisplaySettings::SavedResolution(ScreenMode::Windowed),
                  c.used ? stored : (std::pair<int32_t, int32_t>{1280, 720}))
            << c.width << "x" << c.height;
    }
    for (const char* key : {"fullscreenWidth", "fullscreenHeight", "windowWidth", "windowHeight"})
        Prefs::Remove(key);
    Prefs::SetInt("screenBorderless", 0);
    EXPECT_EQ(DisplaySettings::CurrentMode(), ScreenMode::Fullscreen);
    display.mode = DisplayPlatform::MaximizedWindow;
    EXPECT_EQ(DisplaySettings::CurrentMode(), ScreenMode::Borderless);
    display.mode = DisplayPlatform::ExclusiveFullScreen;
    EXPECT_EQ(DisplaySettings::CurrentMode(), ScreenMode::Fullscreen);

    // Exclusive full screen -> windowed with "windowMaximized" 1: maximized a frame after it is windowed.
    Prefs::SetInt("windowMaximized", 1);
    Prefs::SetInt("windowWidth", 1600);
    Prefs::SetInt("windowHeight", 900);
    DisplaySettings::ToggleFullscreen();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1600, 900, DisplayPlatform::Windowed}));
    DisplaySettings::WatchWindow(); // still exclusive this frame
    EXPECT_EQ(display.maximizeCalls, 0);
    display.mode = DisplayPlatform::Windowed;
    DisplaySettings::WatchWindow();
    EXPECT_EQ(display.maximizeCalls, 1);
    DisplaySettings::WatchWindow();
    EXPECT_EQ(display.maximizeCalls, 1);
    EXPECT_EQ(Pref("windowMaximized"), 1);

    // Windowed -> exclusive at the stored size ("screenBorderless" 0), or borderless at the monitor's.
    Prefs::SetInt("fullscreenWidth", 1024);
    Prefs::SetInt("fullscreenHeight", 768);
    DisplaySettings::ToggleFullscreen();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1024, 768, DisplayPlatform::ExclusiveFullScreen}));
    Prefs::SetInt("screenBorderless", 1);
    DisplaySettings::ToggleFullscreen();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1920, 1080, DisplayPlatform::FullScreenWindow}));

    // Windowed -> windowed keeps the window as it is; the normal size is stored first.
    display.placement = {0, 0, 1000, 700, 0};
    DisplaySettings::SetScreenMode(ScreenMode::Windowed, 1100, 800);
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1100, 800, DisplayPlatform::Windowed}));
    EXPECT_EQ(Pref("windowWidth"), 1100);
    DisplaySettings::WatchWindow();
    EXPECT_EQ(display.maximizeCalls, 1);
    const size_t count = display.requests.size();
    DisplaySettings::SetScreenMode(static_cast<ScreenMode::Mode>(7), 1, 1);
    EXPECT_EQ(display.requests.size(), count);
}

TEST_F(DisplaySettingsTest, ApplySavedFollowsTheEnginesStartingMode)
{
    // A first start in a borderless window at the monitor's size changes nothing.
    DisplaySettings::ApplySaved();
    EXPECT_TRUE(display.requests.empty());
    EXPECT_FALSE(Prefs::Has("screenBorderless"));

    // A first start at a smaller size: exclusive full screen at that size, stored.
    display.view = {1280, 1024};
    DisplaySettings::ApplySaved();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1280, 1024, DisplayPlatform::ExclusiveFullScreen}));
    EXPECT_EQ(Pref("screenBorderless"), 0);
    EXPECT_EQ(Pref("fullscreenWidth"), 1280);
    EXPECT_EQ(Pref("fullscreenHeight"), 1024);

    // Stored exclusive choice: the stored size again.
    Prefs::SetInt("fullscreenWidth", 800);
    Prefs::SetInt("fullscreenHeight", 600);
    DisplaySettings::ApplySaved();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{800, 600, DisplayPlatform::ExclusiveFullScreen}));

    // Stored borderless choice: the monitor's size when the view differs, nothing when it matches.
    Prefs::SetInt("screenBorderless", 1);
    DisplaySettings::ApplySaved();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1920, 1080, DisplayPlatform::FullScreenWindow}));
    display.view = display.monitor;
    size_t count = display.requests.size();
    DisplaySettings::ApplySaved();
    EXPECT_EQ(display.requests.size(), count);

    // A maximized window becomes borderless.
    display.mode = DisplayPlatform::MaximizedWindow;
    Prefs::SetInt("screenBorderless", 0);
    DisplaySettings::ApplySaved();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1920, 1080, DisplayPlatform::FullScreenWindow}));
    EXPECT_EQ(Pref("screenBorderless"), 1);

    // A window that was maximized: placed maximized over its stored normal size.
    display.mode = DisplayPlatform::Windowed;
    Prefs::SetInt("windowMaximized", 1);
    Prefs::SetInt("windowWidth", 1500);
    Prefs::SetInt("windowHeight", 800);
    count = display.requests.size();
    DisplaySettings::ApplySaved();
    EXPECT_EQ(display.placementCalls, 1);
    EXPECT_EQ(display.placement.state, 2);
    EXPECT_EQ(display.placement.width, 1500);
    EXPECT_EQ(display.placement.x, 10);

    // Exclusive full screen: nothing.
    display.mode = DisplayPlatform::ExclusiveFullScreen;
    DisplaySettings::ApplySaved();
    EXPECT_EQ(display.requests.size(), count);
    EXPECT_EQ(display.placementCalls, 1);
}

TEST_F(DisplaySettingsTest, WatchingTheWindowStoresItsStateAndAltEnterToggles)
{
    display.mode = DisplayPlatform::Windowed;
    display.view = {1280, 720};
    DisplaySettings::WatchWindow();
    EXPECT_EQ(Pref("windowWidth"), 1280);
    EXPECT_EQ(Pref("windowMaximized"), -1); // unchanged from "not maximized"

    display.placement.state = 2; // maximized by hand
    DisplaySettings::WatchWindow();
    EXPECT_EQ(Pref("windowMaximized"), 1);
    display.placement = {10, 20, 1400, 800, 0}; // restored and resized
    DisplaySettings::WatchWindow();
    EXPECT_EQ(Pref("windowMaximized"), 0);
    EXPECT_EQ(Pref("windowWidth"), 1400);
    Prefs::SetInt("windowWidth", 5); // stored once per change, not every frame
    DisplaySettings::WatchWindow();
    EXPECT_EQ(Pref("windowWidth"), 5);

    display.minimized = true;
    display.placement = {10, 20, 0, 0, 0};
    DisplaySettings::WatchWindow();
    EXPECT_EQ(Pref("windowWidth"), 5);
    display.minimized = false;

    display.altEnter = true;
    DisplaySettings::WatchWindow();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{1920, 1080, DisplayPlatform::FullScreenWindow}));
    display.mode = DisplayPlatform::FullScreenWindow;
    DisplaySettings::WatchWindow();
    EXPECT_EQ(display.requests.back(), (ResolutionRequest{5, 800, DisplayPlatform::Windowed}));
}
} // namespace

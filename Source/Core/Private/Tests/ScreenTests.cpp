// The screen service over a headless window system: no display and no monitors, so the display-mode
// switching goes through recording hooks and the UI system is told to count as drawing.
#include "../Frame/Tests/LogCapture.h"

#include <Quillfern/Core/Config.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/ScreenSettings.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <gtest/gtest.h>

#include <limits>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace Quillfern
{
namespace
{
using Testing::LogCapture;

struct DisplayModeLog
{
    int Sets = 0;
    int Restores = 0;
    bool Accept = true;
    uint64_t LastMonitor = 99;
    Vec2I LastSize{};
};
DisplayModeLog Modes;

bool RecordSet(uint64_t monitor, Vec2I size, float)
{
    ++Modes.Sets;
    Modes.LastMonitor = monitor;
    Modes.LastSize = size;
    return Modes.Accept;
}
void RecordRestore(uint64_t) { ++Modes.Restores; }
bool UIDraws() { return false; }
bool UIHeadless() { return true; }

MonitorInfo MakeMonitor(const char* name, RectI bounds, bool primary)
{
    MonitorInfo monitor;
    monitor.id = HashName(name);
    monitor.name = name;
    monitor.bounds = bounds;
    monitor.workArea = {bounds.x, bounds.y, bounds.width, bounds.height - 40};
    monitor.primary = primary;
    monitor.refreshRate = 60.0f;
    return monitor;
}

PlayerSettings Project(FullScreenMode mode, bool native = true, int32_t width = 1024, int32_t height = 768)
{
    PlayerSettings project;
    project.fullScreenMode = mode;
    project.defaultIsNativeResolution = native;
    project.defaultScreenWidth = width;
    project.defaultScreenHeight = height;
    return project;
}

ScreenSettings Saved(const PlayerSettings& under, FullScreenMode mode, int32_t width, int32_t height)
{
    ScreenSettings saved;
    saved.saved = true;
    saved.fullScreenMode = mode;
    saved.nativeResolution = false;
    saved.width = width;
    saved.height = height;
    saved.projectDefaults = Screen::MakeDefaultsKey(under);
    return saved;
}

TEST(ScreenStartup, ModeComesFromProjectThenSavedStateThenCommandLine)
{
    TypeRegistry::Start();
    const PlayerSettings fullscreen = Project(FullScreenMode::FullScreenWindow);
    const PlayerSettings windowed = Project(FullScreenMode::Windowed, false, 1280, 720);
    ScreenSettings staleKey = Saved(fullscreen, FullScreenMode::Windowed, 800, 600);
    staleKey.projectDefaults = "0|1|640|480";
    ScreenSettings unknownMode = Saved(fullscreen, FullScreenMode::Windowed, 800, 600);
    unknownMode.fullScreenMode = static_cast<FullScreenMode>(7);

    GameWindowRequest none;
    GameWindowRequest width1600;
    width1600.screenWidth = 1600;
    GameWindowRequest fullscreenOn;
    fullscreenOn.screenFullscreen = true;
    GameWindowRequest fullscreenOff;
    fullscreenOff.screenFullscreen = false;
    GameWindowRequest zeroWidth;
    zeroWidth.screenWidth = 0;

    struct Case
    {
        const char* Name;
        PlayerSettings Project;
        ScreenSettings Saved;
        GameWindowRequest Request;
        FullScreenMode Mode;
        bool Native;
        Vec2I Size;
    };
    const Case cases[] = {
        {"first start", fullscreen, {}, none, FullScreenMode::FullScreenWindow, true, {1024, 768}},
        {"saved state", fullscreen, Saved(fullscreen, FullScreenMode::Windowed, 800, 600), none,
         FullScreenMode::Windowed, false, {800, 600}},
        {"project defaults changed since the save", fullscreen, staleKey, none, FullScreenMode::FullScreenWindow,
         true, {1024, 768}},
        {"saved size not positive", fullscreen, Saved(fullscreen, FullScreenMode::Windowed, 0, 600), none,
         FullScreenMode::FullScreenWindow, true, {1024, 768}},
        {"--screen-width alone", fullscreen, {}, width1600, FullScreenMode::FullScreenWindow, false, {1600, 768}},
        {"--screen-width 0 is no request", fullscreen, {}, zeroWidth, FullScreenMode::FullScreenWindow, true,
         {1024, 768}},
        {"--screen-fullscreen 1 over windowed everywhere", windowed, Saved(windowed, FullScreenMode::Windowed, 900, 500),
         fullscreenOn, FullScreenMode::FullScreenWindow, false, {900, 500}},
        {"--screen-fullscreen 1 keeps a fullscreen mode", Project(FullScreenMode::ExclusiveFullScreen), {},
         fullscreenOn, FullScreenMode::ExclusiveFullScreen, true, {1024, 768}},
        {"--screen-fullscreen 0", fullscreen, {}, fullscreenOff, FullScreenMode::Windowed, true, {1024, 768}},
        {"project size not positive", Project(FullScreenMode::Windowed, false, 0, 0), {}, none,
         FullScreenMode::Windowed, false, {1024, 768}},
        {"saved mode no build knows", fullscreen, unknownMode, none, FullScreenMode::FullScreenWindow, false,
         {800, 600}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const ScreenStartupMode startup = Screen::ResolveStartupMode(c.Project, c.Saved, c.Request);
        EXPECT_EQ(startup.mode, c.Mode);
        EXPECT_EQ(startup.native, c.Native);
        EXPECT_EQ(startup.size, c.Size);
    }
}

TEST(ScreenStartup, MonitorComesFromTheRequestThenTheSavedPositionThenThePrimary)
{
    const MonitorInfo monitors[] = {MakeMonitor("Left", {0, 0, 1920, 1080}, false),
                                    MakeMonitor("Right", {1920, 0, 2560, 1440}, true)};
    ScreenSettings onLeft;
    onLeft.hasPosition = true;
    onLeft.positionX = 100;
    onLeft.positionY = 100;
    ScreenSettings nowhere = onLeft;
    nowhere.positionX = -5000;
    auto monitor = [](int32_t n) {
        GameWindowRequest request;
        request.monitor = n;
        return request;
    };
    struct Case
    {
        const char* Name;
        std::span<const MonitorInfo> Monitors;
        ScreenSettings Saved;
        GameWindowRequest Request;
        uint32_t Index;
    };
    const Case cases[] = {
        {"no monitors", {}, onLeft, monitor(2), 0},
        {"--monitor 1", monitors, {}, monitor(1), 0},
        {"--monitor 2 over the saved position", monitors, onLeft, monitor(2), 1},
        {"--monitor 3 of two: the saved position", monitors, onLeft, monitor(3), 0},
        {"--monitor 3 of two, nothing saved: the primary", monitors, {}, monitor(3), 1},
        {"--monitor 0: the primary", monitors, {}, monitor(0), 1},
        {"saved position on no monitor: the primary", monitors, nowhere, {}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Screen::ChooseMonitor(c.Monitors, c.Saved, c.Request), c.Index);
    }

    // The probe is 8 pixels below the top centre of the outer rectangle.
    EXPECT_TRUE(Screen::IsTitleBarOnScreen(monitors, {-300, 0}, {800, 600}));
    EXPECT_FALSE(Screen::IsTitleBarOnScreen(monitors, {-500, 0}, {800, 600}));
    EXPECT_FALSE(Screen::IsTitleBarOnScreen(monitors, {100, -9}, {800, 600}));
    EXPECT_TRUE(Screen::IsTitleBarOnScreen(monitors, {100, -8}, {800, 600}));
    EXPECT_FALSE(Screen::IsTitleBarOnScreen(monitors, {100, 1033}, {800, 600})); // below the work area
    EXPECT_FALSE(Screen::IsTitleBarOnScreen({}, {0, 0}, {800, 600}));
}

TEST(ScreenStartup, SavedPositionsNearTheIntegerLimitsAreOffScreen)
{
    // A hand-edited position near the int32 limits; the far-left monitor is where a wrapped sum would land.
    constexpr int32_t Max = std::numeric_limits<int32_t>::max();
    constexpr int32_t Min = std::numeric_limits<int32_t>::min();
    const MonitorInfo monitors[] = {MakeMonitor("Far left", {Min, 0, 1920, 1080}, false),
                                    MakeMonitor("Main", {-1000, 0, 2920, 1080}, true)};
    struct Case { const char* Name; Vec2I Position; Vec2I Outer; };
    const Case cases[] = {
        {"right edge", {Max - 100, 0}, {1280, 720}},
        {"bottom edge", {0, Max - 2}, {1280, 720}},
        {"both at the top", {Max, Max}, {Max, Max}},
        {"left edge, odd outer size", {Min, -5}, {-2, 720}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(Screen::IsTitleBarOnScreen(monitors, c.Position, c.Outer));
        ScreenSettings saved;
        saved.hasPosition = true;
        saved.positionX = c.Position.x;
        saved.positionY = c.Position.y;
        EXPECT_EQ(Screen::ChooseMonitor(monitors, saved, {}), 1u) << "not on any monitor: the primary";
    }
}

TEST(ScreenStartup, LineTexts)
{
    struct Case
    {
        FullScreenMode Mode;
        bool Native;
        const char* Name;
        const char* Resolution;
    };
    const Case cases[] = {
        {FullScreenMode::FullScreenWindow, true, "Fullscreen Window", "native size"},
        {FullScreenMode::MaximizedWindow, false, "Maximized Window", "1280x720"},
        {FullScreenMode::Windowed, true, "Windowed", "1280x720"}, // a window is never "native size"
        {FullScreenMode::ExclusiveFullScreen, true, "Exclusive Fullscreen", "native size"},
        {static_cast<FullScreenMode>(4), false, "?", "1280x720"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_STREQ(Screen::GetModeLogName(c.Mode), c.Name);
        EXPECT_EQ(Screen::DescribeResolution(c.Mode, c.Native, {1280, 720}), c.Resolution);
    }
    EXPECT_EQ(Screen::MakeDefaultsKey(Project(FullScreenMode::Windowed, false, 1600, 900)), "2|0|1600|900");
}

TEST(ScreenLifecycle, OddOrdersAreHarmless)
{
    Screen::Terminate(); // never started
    EXPECT_FALSE(Screen::IsInitialized());
    EXPECT_TRUE(Screen::Initialize());
    EXPECT_TRUE(Screen::Initialize());
    EXPECT_TRUE(Screen::IsInitialized());
    Screen::Terminate();
    Screen::Terminate();
    EXPECT_FALSE(Screen::IsInitialized());
    // Queries without a runtime or a game window answer defaults.
    EXPECT_EQ(Screen::GetGameWindow(), nullptr);
    EXPECT_FALSE(Screen::HasGameWindow());
    EXPECT_EQ(Screen::GetWidth(), 0);
    EXPECT_EQ(Screen::GetMonitorResolution(), Resolution{});
    EXPECT_FALSE(Screen::GetRunInBackground());
    EXPECT_EQ(Screen::GetBackgroundFrameRate(), 0);
    EXPECT_EQ(Screen::GetFullScreenMode(), FullScreenMode::FullScreenWindow);
    Screen::SetFullScreenMode(FullScreenMode::Windowed); // refused, nothing to warn with
    Screen::EndFramePass(nullptr, nullptr);
}

class ScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        static int counter = 0;
        Root = std::filesystem::temp_directory_path() /
               ("qf-screen-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
        Modes = DisplayModeLog{};
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
        Screen::SetHeadlessQuery(&UIDraws);
        Screen::SetDisplayModeHooks({&RecordSet, &RecordRestore});
    }
    void TearDown() override
    {
        Screen::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
        Screen::SetHeadlessQuery(nullptr);
        Screen::SetDisplayModeHooks({});
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    // Settings with the packaged project text and a per-user file, then the screen service.
    void Start(const std::string& projectText, const std::string& userText = "")
    {
        if (!userText.empty())
            std::ofstream(UserFile()) << userText;
        ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", projectText}));
        ASSERT_TRUE(Screen::Initialize());
        Capture.Clear();
    }
    uint64_t Open(const GameWindowRequest& request = {})
    {
        const uint64_t window = Screen::CreateGameWindow(request);
        EXPECT_NE(window, 0u);
        return window;
    }
    static Window& Get(uint64_t window)
    {
        Window* object = WindowSystem::FindWindow(window);
        EXPECT_NE(object, nullptr);
        return *object;
    }
    static void EndFrame() { FrameStages::Run(FrameStage::EndFrame, nullptr); }
    static void PressKey(uint64_t window, Key key, uint8_t mods, uint8_t repeat = 0)
    {
        InputEvent event;
        event.type = InputEventType::KeyDown;
        event.window = window;
        event.key = key;
        event.mods = mods;
        event.repeat = repeat;
        Input::PushEvent(event);
    }
    Config SavedDocument() const
    {
        Config document;
        document.Load(UserFile());
        return document;
    }
    std::string UserFile() const { return (Root / "Settings.ini").string(); }

    std::filesystem::path Root;
    LogCapture Capture;
};

TEST_F(ScreenTest, GameWindowOpensInTheResolvedMode)
{
    struct Case
    {
        const char* Name;
        const char* ProjectText;
        std::optional<int32_t> Width;
        const char* Line;
        WindowState State;
        Vec2I RenderSize;
    };
    const Case cases[] = {
        {"project defaults", "", std::nullopt, "Fullscreen Window at native size on 'no monitor'",
         WindowState::Fullscreen, {0, 0}},
        {"fullscreen at a chosen width", "", 1600, "Fullscreen Window at 1600x768 on 'no monitor'",
         WindowState::Fullscreen, {1600, 768}},
        {"windowed project", "[Player]\nfullScreenMode = Windowed\ndefaultScreenWidth = 1280\ndefaultScreenHeight = 720\n",
         std::nullopt, "Windowed at 1280x720 on 'no monitor'", WindowState::Normal, {0, 0}},
        {"maximized project", "[Player]\nfullScreenMode = MaximizedWindow\n", std::nullopt,
         "Maximized Window at native size on 'no monitor'", WindowState::Maximized, {0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Start(c.ProjectText);
        GameWindowRequest request;
        request.screenWidth = c.Width;
        const uint64_t handle = Open(request);
        Window& window = Get(handle);
        EXPECT_EQ(Capture.Count(LogLevel::Info, "Screen", c.Line), 1u);
        EXPECT_EQ(window.GetTitle(), "Quillfern");
        EXPECT_TRUE(window.IsVisible());
        EXPECT_EQ(window.GetPlacement().state, c.State);
        EXPECT_EQ(window.GetRenderSize(), c.RenderSize);
        EXPECT_TRUE(Screen::HasGameWindow());
        EXPECT_EQ(Screen::GetGameWindow(), &window);
        Screen::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    }
}

TEST_F(ScreenTest, RequestsApplyAtTheEndOfTheFrameAndAreSaved)
{
    Start("[Player]\nfullScreenMode = Windowed\n");
    const uint64_t handle = Open();
    Window& window = Get(handle);
    ASSERT_EQ(Screen::GetFullScreenMode(), FullScreenMode::Windowed);

    Screen::SetResolution(640, 360, FullScreenMode::FullScreenWindow);
    Screen::SetResolution(800, 600, FullScreenMode::Windowed); // replaces the first request
    EXPECT_EQ(Screen::GetFullScreenMode(), FullScreenMode::Windowed);
    EXPECT_EQ(window.GetPlacement().size, (Vec2I{1024, 768})); // nothing happens before the end of the frame
    EndFrame();
    EXPECT_EQ(window.GetPlacement().size, (Vec2I{800, 600}));
    EXPECT_EQ(window.GetPlacement().state, WindowState::Normal);
    EXPECT_EQ(Capture.Count(LogLevel::Info, "Screen", "Windowed at 800x600"), 1u);

    Config saved = SavedDocument();
    EXPECT_EQ(saved.GetString("Screen", "saved", ""), "true");
    EXPECT_EQ(saved.GetString("Screen", "fullScreenMode", ""), "Windowed");
    EXPECT_EQ(saved.GetString("Screen", "nativeResolution", ""), "false");
    EXPECT_EQ(saved.GetInt("Screen", "width", 0), 800);
    EXPECT_EQ(saved.GetInt("Screen", "height", 0), 600);
    EXPECT_EQ(saved.GetString("Screen", "hasPosition", ""), "true");
    EXPECT_EQ(saved.GetString("Screen", "projectDefaults", ""), "2|1|1024|768");
    EXPECT_EQ(saved.FindSection("Player"), nullptr); // the packaged project settings are never written

    // Keeping the size, only the mode changes; the next frame without a request changes nothing.
    Screen::SetFullScreenMode(FullScreenMode::FullScreenWindow);
    EndFrame();
    EXPECT_EQ(window.GetPlacement().state, WindowState::Fullscreen);
    EXPECT_EQ(window.GetRenderSize(), (Vec2I{800, 600}));
    EXPECT_TRUE(Screen::IsFullScreen());
    Capture.Clear();
    EndFrame();
    EXPECT_EQ(Capture.Records().size(), 0u);
}

TEST_F(ScreenTest, SavedStateIsUsedAtTheNextStart)
{
    Start("[Player]\nfullScreenMode = FullScreenWindow\n",
          "[Screen]\nsaved = true\nfullScreenMode = Windowed\nnativeResolution = false\nwidth = 900\nheight = 500\n"
          "projectDefaults = 0|1|1024|768\n");
    const uint64_t handle = Open();
    EXPECT_EQ(Capture.Count(LogLevel::Info, "Screen", "Windowed at 900x500 on 'no monitor'"), 1u);
    EXPECT_EQ(Get(handle).GetPlacement().size, (Vec2I{900, 500}));
}

TEST_F(ScreenTest, AltEnterTogglesOncePerPress)
{
    struct Case
    {
        const char* Name;
        const char* ProjectText;
        Key Pressed;
        uint8_t Mods;
        uint8_t Repeat;
        bool ForOtherWindow;
        FullScreenMode After;
    };
    const Case cases[] = {
        {"Alt+Enter", "[Player]\nfullScreenMode = Windowed\n", Key::Enter, KeyMod::Alt, 0, false,
         FullScreenMode::FullScreenWindow},
        {"Alt+keypad Enter to the project's mode", "[Player]\nfullScreenMode = MaximizedWindow\n", Key::KpEnter,
         KeyMod::Alt | KeyMod::Shift, 0, false, FullScreenMode::Windowed},
        {"auto-repeat", "[Player]\nfullScreenMode = Windowed\n", Key::Enter, KeyMod::Alt, 1, false,
         FullScreenMode::Windowed},
        {"Enter alone", "[Player]\nfullScreenMode = Windowed\n", Key::Enter, 0, 0, false, FullScreenMode::Windowed},
        {"another window", "[Player]\nfullScreenMode = Windowed\n", Key::Enter, KeyMod::Alt, 0, true,
         FullScreenMode::Windowed},
        {"switch not allowed", "[Player]\nfullScreenMode = Windowed\nallowFullscreenSwitch = false\n", Key::Enter,
         KeyMod::Alt, 0, false, FullScreenMode::Windowed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Start(c.ProjectText);
        const uint64_t handle = Open();
        Input::BeginFrame();
        PressKey(c.ForOtherWindow ? handle + 1 : handle, c.Pressed, c.Mods, c.Repeat);
        EndFrame();
        Input::BeginFrame();
        EXPECT_EQ(Screen::GetFullScreenMode(), c.After);
        Screen::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    }
}

TEST_F(ScreenTest, ChangesWithoutADrawingGameWindowAreRefusedOnce)
{
    Start("[Player]\nfullScreenMode = MaximizedWindow\nrunInBackground = true\nbackgroundFrameRate = 15\n");
    EXPECT_TRUE(Screen::GetRunInBackground());
    EXPECT_EQ(Screen::GetBackgroundFrameRate(), 15);

    Screen::SetResolution(0, 5, FullScreenMode::Windowed);
    EXPECT_EQ(Capture.Count(LogLevel::Warn, "Screen", "SetResolution(0, 5) ignored. Width and height should be positive"),
              1u);

    Open();
    Screen::SetHeadlessQuery(&UIHeadless);
    Capture.Clear();
    Screen::SetResolution(800, 600, FullScreenMode::Windowed);
    Screen::SetFullScreenMode(FullScreenMode::Windowed);
    EndFrame();
    const std::string refused = "Screen::SetResolution changes nothing here. The screen isn't a game window (the "
                                "editor's Runtime View, or none). Applies in a built game only";
    EXPECT_EQ(Capture.Count(LogLevel::Warn, "Screen", refused), 1u);
    EXPECT_EQ(Capture.Records().size(), 1u);
    // Queries answer the project's defaults.
    EXPECT_EQ(Screen::GetFullScreenMode(), FullScreenMode::MaximizedWindow);
    EXPECT_EQ(Screen::GetGameWindow(), nullptr);
    EXPECT_EQ(Screen::GetWidth(), 0);
}

TEST_F(ScreenTest, ExclusiveFullscreenFollowsTheFocus)
{
    Start("[Player]\nfullScreenMode = ExclusiveFullScreen\n");
    const uint64_t handle = Open();
    Window& window = Get(handle);
    // The first focus gain (showing the window) switches the display mode.
    EXPECT_EQ(Modes.Sets, 1);
    EXPECT_EQ(window.GetPlacement().state, WindowState::Fullscreen);

    EventBus::Get().Publish(WindowFocusEvent{handle, false});
    EXPECT_EQ(Modes.Restores, 1);
    EXPECT_TRUE(window.IsMinimized());
    EventBus::Get().Publish(WindowFocusEvent{handle, true});
    EXPECT_EQ(Modes.Sets, 2);
    EXPECT_FALSE(window.IsMinimized());

    // Leaving exclusive mode gives the display mode back at once.
    Screen::SetFullScreenMode(FullScreenMode::Windowed);
    EndFrame();
    EXPECT_EQ(Modes.Restores, 2);
    Screen::SetFullScreenMode(FullScreenMode::ExclusiveFullScreen);
    EndFrame();
    EXPECT_EQ(Modes.Sets, 3);

    // Closing the window restores the mode before it goes and saves the state.
    WindowSystem::Close(handle);
    WindowSystem::PumpEvents();
    EXPECT_EQ(Modes.Restores, 3);
    EXPECT_FALSE(Screen::HasGameWindow());
    EXPECT_EQ(SavedDocument().GetString("Screen", "fullScreenMode", ""), "ExclusiveFullScreen");
    Screen::Terminate();
    EXPECT_EQ(Modes.Restores, 3); // nothing left switched
}

TEST_F(ScreenTest, RefusedExclusiveFullscreenFallsBackToABorderlessWindow)
{
    Modes.Accept = false;
    Start("[Player]\nfullScreenMode = Windowed\n");
    const uint64_t handle = Open();
    Screen::SetResolution(1280, 720, FullScreenMode::ExclusiveFullScreen);
    EndFrame();
    Screen::SetResolution(1280, 720, FullScreenMode::ExclusiveFullScreen);
    EndFrame();
    EXPECT_EQ(Modes.Sets, 2);
    EXPECT_EQ(Modes.LastSize, (Vec2I{1280, 720}));
    EXPECT_EQ(Capture.Count(LogLevel::Warn, "Screen",
                            "exclusive fullscreen isn't available here, display mode can't change (Fullscreen Window "
                            "used)"),
              1u);
    EXPECT_EQ(Get(handle).GetPlacement().state, WindowState::Fullscreen);
    EXPECT_EQ(Get(handle).GetRenderSize(), (Vec2I{1280, 720}));
    Screen::Terminate();
    EXPECT_EQ(Modes.Restores, 0); // never switched, nothing to give back
}

TEST_F(ScreenTest, TerminateGivesBackASwitchedDisplayMode)
{
    Start("[Player]\nfullScreenMode = ExclusiveFullScreen\n");
    Open();
    ASSERT_EQ(Modes.Sets, 1);
    Screen::Terminate();
    EXPECT_EQ(Modes.Restores, 1);
    // The frame-stage callback went with it.
    Screen::SetFullScreenMode(FullScreenMode::Windowed);
    EndFrame();
    EXPECT_EQ(Modes.Restores, 1);
}

TEST_F(ScreenTest, AUsersResizeIsRememberedWhileWindowed)
{
    Start("[Player]\nfullScreenMode = Windowed\n");
    const uint64_t handle = Open();
    EventBus::Get().Publish(WindowResizedEvent{handle, 1111, 555, true}); // still dragging: ignored
    EventBus::Get().Publish(WindowResizedEvent{handle + 1, 999, 444, false}); // another window
    WindowSystem::Close(handle);
    WindowSystem::PumpEvents();
    Config saved = SavedDocument();
    EXPECT_EQ(saved.GetInt("Screen", "width", 0), 1024);

    Settings::Terminate();
    Screen::Terminate();
    Start("[Player]\nfullScreenMode = Windowed\n");
    const uint64_t second = Open();
    EventBus::Get().Publish(WindowResizedEvent{second, 1111, 555, false});
    WindowSystem::Close(second);
    WindowSystem::PumpEvents();
    saved = SavedDocument();
    EXPECT_EQ(saved.GetInt("Screen", "width", 0), 1111);
    EXPECT_EQ(saved.GetInt("Screen", "height", 0), 555);
}

TEST_F(ScreenTest, ACategoryOfAnotherTypeIsNotReadAsPlayerSettings)
{
    ASSERT_TRUE(Settings::Initialize({}));
    ASSERT_NE(Settings::DeclareCategory("Player", ScreenSettings::StaticType(), 2, 0), nullptr);
    ASSERT_TRUE(Screen::Initialize());
    EXPECT_FALSE(Screen::GetRunInBackground());
    EXPECT_EQ(Screen::GetFullScreenMode(), FullScreenMode::FullScreenWindow);
    // The window still opens, on the built-in defaults.
    EXPECT_NE(Screen::CreateGameWindow({}), 0u);
}
} // namespace
} // namespace Quillfern

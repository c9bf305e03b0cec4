#include "FakeClock.h"
#include "LogCapture.h"

#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/Time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr uint64_t FocusedWindow = 11;
constexpr uint64_t MainWindow = 22;
constexpr uint64_t Us = 1; // fake ticks are microseconds

// Windows, presentation and timers as a test sets them; sleeping moves the fake clock.
class FakeHost final : public FramePacerHost
{
public:
    uint64_t GetFocusedWindow() override { return Focused ? FocusedWindow : 0; }
    uint64_t GetMainWindow() override { return MainLive ? MainWindow : 0; }
    bool IsLiveWindow(uint64_t window) override { return window == FocusedWindow || window == MainWindow; }
    float GetWindowRefreshRate(uint64_t window) override { return window == FocusedWindow ? FocusedRate : MainRate; }
    PresentStats GetPresentStats() override { return Presented; }
    bool GetRunInBackground() override { return RunInBackground; }
    int32_t GetBackgroundFrameRate() override { return BackgroundRate; }
    void WaitForEvents(double maxSeconds) override
    {
        EventWaits.push_back(maxSeconds);
        Testing::FakeClock::Advance(maxSeconds);
    }
    void PumpEvents() override { ++Pumps; }
    void WaitHighResolution(double seconds) override
    {
        Sleeps.push_back(static_cast<uint64_t>(std::llround(seconds * Testing::FakeClock::Frequency)));
        Testing::FakeClock::Advance(seconds);
    }

    bool Focused = true;
    bool MainLive = true;
    float FocusedRate = 60.0f;
    float MainRate = 60.0f;
    PresentStats Presented{1, 0};
    bool RunInBackground = false;
    int32_t BackgroundRate = 0;
    std::vector<double> EventWaits;
    std::vector<uint64_t> Sleeps;
    int Pumps = 0;
};

class FramePacerTest : public ::testing::Test
{
protected:
    void SetUp() override { Time::SetTargetFrameRate(-1); }
    void TearDown() override { Time::SetTargetFrameRate(-1); }

    Testing::FakeClock Clock;
    FakeHost Host;
};

TEST(FramePacing, IntervalFollowsTargetBackgroundAndRefreshRates)
{
    struct Case
    {
        const char* Name;
        FramePacingInput Input;
        bool Paused;
        double Interval;
    };
    // Fields: target, background, presented, presented with vsync, refresh, focused, run in background.
    const Case cases[] = {
        {"focused, vsync paces the present", {30, 0, 1, 1, 144.0f, true, false}, false, 0.0},
        {"focused, no vsync: the target", {30, 0, 1, 0, 144.0f, true, false}, false, 1.0 / 30},
        {"focused, unlimited", {-1, 0, 1, 0, 144.0f, true, false}, false, 0.0},
        {"nothing presented: the refresh rate", {-1, 0, 0, 0, 144.0f, true, false}, false, 1.0 / 144},
        {"nothing presented, refresh unknown: 60 Hz", {-1, 0, 0, 0, 0.0f, true, false}, false, 1.0 / 60},
        {"nothing presented, target slower than the display", {30, 0, 0, 0, 144.0f, true, false}, false, 1.0 / 30},
        {"background rate ignored while focused", {-1, 10, 1, 0, 60.0f, true, false}, false, 0.0},
        {"background: the slower of target and background", {30, 10, 1, 0, 60.0f, false, true}, false, 0.1},
        {"background without a background rate", {30, 0, 1, 0, 60.0f, false, true}, false, 1.0 / 30},
        {"unfocused and not running in background", {30, 10, 1, 0, 60.0f, false, false}, true, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const FramePacingResult result = FramePacer::ComputeInterval(c.Input);
        EXPECT_EQ(result.Paused, c.Paused);
        EXPECT_DOUBLE_EQ(result.Interval, c.Interval);
    }
}

TEST_F(FramePacerTest, PausesAndResumesOnceEachWithoutCountingThePause)
{
    Testing::LogCapture log;
    FramePacer pacer(false, &Host);
    ASSERT_TRUE(pacer.BeginFrame());

    Host.Focused = false;
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_FALSE(pacer.BeginFrame());
    EXPECT_EQ(Host.EventWaits, (std::vector<double>{0.25, 0.25, 0.25}));
    EXPECT_EQ(Host.Pumps, 1) << "a paused frame pumps only through its message wait";
    Clock.Advance(30.0);

    Host.Focused = true;
    ASSERT_TRUE(pacer.BeginFrame());
    EXPECT_EQ(pacer.GetFrameDelta(), 0.0f) << "the paused time does not enter the delta";
    Clock.Advance(0.01);
    ASSERT_TRUE(pacer.BeginFrame());
    EXPECT_GT(pacer.GetFrameDelta(), 0.0f);

    EXPECT_EQ(log.Count(LogLevel::Info, "Screen", "paused: game window doesn't have focus (Run In Background is off)"), 1u);
    EXPECT_EQ(log.Count(LogLevel::Info, "Screen", "resumed: game window has focus"), 1u);
}

TEST_F(FramePacerTest, RunsUnfocusedWhenAllowed)
{
    struct Case
    {
        const char* Name;
        bool IgnoreFocus;
        bool RunInBackground;
        int32_t BackgroundRate;
        uint64_t ExpectedSleep; // the second frame's wait, right after the first
    };
    // Presented with no vsync and no target: only a background rate limits the frame.
    const Case cases[] = {
        {"run in background at 20 Hz", false, true, 20, 50000 * Us},
        {"run in background, no rate", false, true, 0, 0},
        {"scripted run ignores the background settings", true, true, 20, 0},
        {"scripted run needs no background permission", true, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Host.Focused = false;
        Host.RunInBackground = c.RunInBackground;
        Host.BackgroundRate = c.BackgroundRate;
        Host.Sleeps.clear();
        FramePacer pacer(c.IgnoreFocus, &Host);
        ASSERT_TRUE(pacer.BeginFrame());
        ASSERT_TRUE(pacer.BeginFrame());
        EXPECT_EQ(Host.Sleeps, c.ExpectedSleep != 0 ? std::vector<uint64_t>{c.ExpectedSleep} : std::vector<uint64_t>{});
        EXPECT_FALSE(pacer.IsPaused());
    }
}

TEST_F(FramePacerTest, RefreshRateComesFromTheFocusedWindowElseTheMainWindow)
{
    struct Case
    {
        const char* Name;
        bool Focused;
        bool MainLive;
        uint64_t ExpectedSleep;
    };
    const Case cases[] = {
        {"focused window at 100 Hz", true, true, 10000 * Us},
        {"main window at 50 Hz", false, true, 20000 * Us},
        {"no window: 60 Hz assumed", false, false, 16666 * Us},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Host.Presented = {0, 0};
        Host.FocusedRate = 100.0f;
        Host.MainRate = 50.0f;
        Host.Focused = c.Focused;
        Host.MainLive = c.MainLive;
        Host.RunInBackground = true;
        Host.Sleeps.clear();
        FramePacer pacer(false, &Host);
        ASSERT_TRUE(pacer.BeginFrame());
        ASSERT_TRUE(pacer.BeginFrame());
        EXPECT_EQ(Host.Sleeps, std::vector<uint64_t>{c.ExpectedSleep});
    }
}

TEST_F(FramePacerTest, ScheduleKeepsItsCadenceUnlessAFrameIsAWholeIntervalLate)
{
    Time::SetTargetFrameRate(50); // 20 ms; presented without vsync, so the target applies
    FramePacer pacer(false, &Host);
    const uint64_t start = Testing::FakeClock::Ticks();
    ASSERT_TRUE(pacer.BeginFrame());
    EXPECT_TRUE(Host.Sleeps.empty()) << "the first frame has no schedule to wait for";

    struct Step
    {
        const char* Name;
        uint64_t Work;          // ticks spent before the next BeginFrame
        uint64_t ExpectedStart; // ticks after it, relative to the first frame
        float ExpectedDelta;
    };
    const Step steps[] = {
        {"early: sleeps to the deadline", 5000, 20000, 0.02f},
        {"late by 5 ms: no sleep, start snapped to the deadline", 25000, 45000, 0.025f},
        {"on time again: the next deadline keeps the cadence", 0, 60000, 0.015f},
        {"late by two intervals: a new schedule from now", 60000, 120000, 0.06f},
        {"the new schedule's cadence", 0, 140000, 0.02f},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.Name);
        Testing::FakeClock::AdvanceTicks(step.Work);
        ASSERT_TRUE(pacer.BeginFrame());
        EXPECT_EQ(Testing::FakeClock::Ticks() - start, step.ExpectedStart);
        EXPECT_FLOAT_EQ(pacer.GetFrameDelta(), step.ExpectedDelta);
    }
    EXPECT_EQ(Host.Pumps, 6);
}
} // namespace
} // namespace Quillfern

#include "FakeClock.h"

#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr float DefaultStep = 1.0f / 60.0f; // the f32 nearest 1/60, slightly above it
constexpr float DefaultMaximum = 0.1f;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

// Drives frames the way the player loop does and keeps what the FixedUpdate and Update callbacks saw.
class TimeFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Time::Reset();
        FixedSeen().clear();
        ASSERT_TRUE(FrameStages::Register(FrameStage::FixedUpdate, 0, &SeeFixed, nullptr, &Owner));
        ASSERT_TRUE(FrameStages::Register(FrameStage::Update, 0, &SeeUpdate, nullptr, &Owner));
    }
    void TearDown() override
    {
        FrameStages::Unregister(&Owner);
        Time::Reset();
    }

    // Returns the number of fixed steps the frame ran.
    uint32_t RunFrame(double frameDelta)
    {
        Time::BeginFrame(frameDelta);
        const TimeState* state = Time::GetState();
        Stepper.Configure(state->fixedDeltaTime, state->maximumDeltaTime);
        const double scaled = std::min(static_cast<double>(state->unscaledDeltaTime) * state->timeScale,
                                       static_cast<double>(state->maximumDeltaTime));
        const uint32_t steps = Stepper.Advance(scaled);
        for (uint32_t step = 0; step < steps; ++step)
            FrameStages::Run(FrameStage::FixedUpdate, nullptr);
        FrameStages::Run(FrameStage::Update, nullptr);
        return steps;
    }

    static std::vector<TimeState>& FixedSeen()
    {
        static std::vector<TimeState> seen;
        return seen;
    }
    static TimeState& UpdateSeen()
    {
        static TimeState seen;
        return seen;
    }
    static void SeeFixed(void*, void*) { FixedSeen().push_back(*Time::GetState()); }
    static void SeeUpdate(void*, void*) { UpdateSeen() = *Time::GetState(); }

    FixedStepper Stepper{DefaultStep, DefaultMaximum};
    const char Owner = 0;
};

TEST_F(TimeFrameTest, FixedUpdateSeesStepValuesAndUpdateSeesTheFramesAgain)
{
    const double frames[] = {0.05, 0.05, 0.03};
    uint32_t totalSteps = 0;
    double unscaledTime = 0.0;
    double time = 0.0;
    for (double frameDelta : frames)
    {
        SCOPED_TRACE(frameDelta);
        FixedSeen().clear();
        const uint32_t steps = RunFrame(frameDelta);
        ASSERT_EQ(FixedSeen().size(), steps);
        for (uint32_t step = 0; step < steps; ++step)
        {
            const TimeState& fixed = FixedSeen()[step];
            EXPECT_TRUE(fixed.inFixedStep);
            EXPECT_EQ(fixed.deltaTime, DefaultStep);
            EXPECT_EQ(fixed.unscaledDeltaTime, DefaultStep);
            EXPECT_DOUBLE_EQ(fixed.time, (totalSteps + step + 1) * static_cast<double>(DefaultStep));
            EXPECT_EQ(fixed.fixedStepAlpha, 0.0f);
        }
        totalSteps += steps;
        unscaledTime += frameDelta;
        time += static_cast<float>(frameDelta);

        const TimeState& update = UpdateSeen();
        EXPECT_FALSE(update.inFixedStep);
        EXPECT_EQ(update.deltaTime, static_cast<float>(frameDelta));
        EXPECT_EQ(update.unscaledDeltaTime, static_cast<float>(frameDelta));
        EXPECT_DOUBLE_EQ(update.unscaledTime, unscaledTime);
        EXPECT_DOUBLE_EQ(update.time, time);
        const double fixedTime = totalSteps * static_cast<double>(DefaultStep);
        EXPECT_NEAR(update.fixedStepAlpha, (time - fixedTime) / DefaultStep, 1e-5);
    }
    EXPECT_GT(totalSteps, 0u);
    EXPECT_EQ(Time::GetState()->frameCount, 3u);
}

TEST_F(TimeFrameTest, TimeScaleDecidesScaledTimeAndStepLength)
{
    struct Case
    {
        const char* Name;
        float Scale;
        double FrameDelta;
        float ExpectedDelta;       // deltaTime in Update
        uint32_t ExpectedSteps;
        float ExpectedUnscaledStep; // unscaledDeltaTime inside a fixed step
    };
    const Case cases[] = {
        {"scale 1", 1.0f, 0.04, 0.04f, 2, DefaultStep},
        {"scale 2", 2.0f, 0.04, 0.08f, 4, DefaultStep / 2.0f},
        {"scale 2, clamped to the maximum", 2.0f, 0.2, DefaultMaximum, 5, DefaultStep / 2.0f},
        {"scale 0.5", 0.5f, 0.04, 0.02f, 1, DefaultStep / 0.5f},
        {"frame of 0.5 s clamped", 1.0f, 0.5, DefaultMaximum, 5, DefaultStep},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Time::Reset();
        Stepper.Reset();
        FixedSeen().clear();
        Time::SetTimeScale(c.Scale);

        EXPECT_EQ(RunFrame(c.FrameDelta), c.ExpectedSteps);
        EXPECT_EQ(UpdateSeen().deltaTime, c.ExpectedDelta);
        EXPECT_DOUBLE_EQ(UpdateSeen().time, c.ExpectedDelta);
        EXPECT_EQ(UpdateSeen().unscaledDeltaTime, static_cast<float>(c.FrameDelta));
        for (const TimeState& fixed : FixedSeen())
            EXPECT_FLOAT_EQ(fixed.unscaledDeltaTime, c.ExpectedUnscaledStep);
    }
}

TEST_F(TimeFrameTest, TimeScaleZeroStopsScaledTimeAndFixedSteps)
{
    RunFrame(0.025); // one step, leaving scaled time part-way into the next
    const TimeState before = UpdateSeen();
    ASSERT_GT(before.fixedStepAlpha, 0.0f);

    Time::SetTimeScale(0.0f);
    FixedSeen().clear();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(RunFrame(0.05), 0u);

    EXPECT_TRUE(FixedSeen().empty());
    EXPECT_EQ(UpdateSeen().deltaTime, 0.0f);
    EXPECT_EQ(UpdateSeen().time, before.time);
    EXPECT_DOUBLE_EQ(UpdateSeen().unscaledTime, before.unscaledTime + 0.15);
    EXPECT_EQ(UpdateSeen().fixedStepAlpha, before.fixedStepAlpha);
}

TEST_F(TimeFrameTest, FrameShorterThanAStepStillAdvancesTimeInUpdate)
{
    EXPECT_EQ(RunFrame(0.005), 0u);
    EXPECT_TRUE(FixedSeen().empty());
    EXPECT_DOUBLE_EQ(UpdateSeen().time, 0.005f);
    EXPECT_NEAR(UpdateSeen().fixedStepAlpha, 0.005 / DefaultStep, 1e-5);
}

TEST_F(TimeFrameTest, OnlyTheFirstTimeReadingStageOfAFrameAdvancesTime)
{
    Time::BeginFrame(0.02);
    FrameStages::Run(FrameStage::UIUpdate, nullptr); // does not read time
    EXPECT_EQ(Time::GetState()->time, 0.0);
    FrameStages::Run(FrameStage::LateUpdate, nullptr);
    EXPECT_DOUBLE_EQ(Time::GetState()->time, 0.02f);
    FrameStages::Run(FrameStage::Update, nullptr);
    FrameStages::Run(FrameStage::LateUpdate, nullptr);
    EXPECT_DOUBLE_EQ(Time::GetState()->time, 0.02f);
}

TEST_F(TimeFrameTest, PushReplacesTheValuesAndHoldsTheStepSettingsUntilPop)
{
    RunFrame(0.05);
    const TimeState before = *Time::GetState();

    TimeState replacement;
    replacement.fixedDeltaTime = 0.05f;
    replacement.maximumDeltaTime = 0.5f;
    replacement.time = 100.0;
    replacement.unscaledTime = 200.0;
    TimeOverride saved;
    Time::Push(saved, replacement);
    Stepper.Reset();
    FixedSeen().clear();
    EXPECT_EQ(RunFrame(0.12), 2u) << "0.12 s of 0.05 s steps";
    EXPECT_EQ(Time::GetState()->fixedDeltaTime, 0.05f) << "no refresh from the settings while pushed";
    ASSERT_EQ(FixedSeen().size(), 2u);
    EXPECT_DOUBLE_EQ(FixedSeen()[0].time, 100.0 + static_cast<double>(0.05f)) << "fixed time restarts from the replacement";
    Time::Pop(saved);

    const TimeState after = *Time::GetState();
    EXPECT_EQ(after.time, before.time);
    EXPECT_EQ(after.unscaledTime, before.unscaledTime);
    EXPECT_EQ(after.frameCount, before.frameCount);
    EXPECT_EQ(after.fixedDeltaTime, DefaultStep);
    Stepper.Reset();
    FixedSeen().clear();
    RunFrame(DefaultStep);
    ASSERT_EQ(FixedSeen().size(), 1u);
    // Two steps ran before the push and one now: the fixed times came back with the rest.
    EXPECT_NEAR(FixedSeen()[0].time, 3.0 * DefaultStep, 1e-9);
}

TEST(Time, SettersRefuseOrNormalizeOutOfRangeValues)
{
    Time::Reset();
    struct ScaleCase
    {
        float Value;
        float Stored;
    };
    const ScaleCase scales[] = {{2.0f, 2.0f}, {-1.0f, 2.0f}, {0.0f, 0.0f}, {NaN, 0.0f}, {0.5f, 0.5f}};
    for (const ScaleCase& c : scales)
    {
        SCOPED_TRACE(c.Value);
        Time::SetTimeScale(c.Value);
        EXPECT_EQ(Time::GetState()->timeScale, c.Stored);
    }
    struct RateCase
    {
        int32_t Value;
        int32_t Stored;
    };
    const RateCase rates[] = {{60, 60}, {0, -1}, {144, 144}, {-5, -1}, {1, 1}};
    for (const RateCase& c : rates)
    {
        SCOPED_TRACE(c.Value);
        Time::SetTargetFrameRate(c.Value);
        EXPECT_EQ(Time::GetTargetFrameRate(), c.Stored);
    }
    Time::Reset();
    EXPECT_EQ(Time::GetState()->timeScale, 1.0f);
    EXPECT_EQ(Time::GetTargetFrameRate(), -1);
}

TEST(Time, StepSettingsAreClampedWhenApplied)
{
    struct Case
    {
        const char* Name;
        TimeSettings Given;
        TimeSettings Applied;
    };
    const Case cases[] = {
        {"defaults", {DefaultStep, DefaultMaximum}, {DefaultStep, DefaultMaximum}},
        {"fixed step 0", {0.0f, 0.1f}, {0.0001f, 0.1f}},
        {"negative fixed step", {-1.0f, 0.1f}, {0.0001f, 0.1f}},
        {"maximum below the step", {0.02f, 0.01f}, {0.02f, 0.02f}},
        {"non-numbers", {NaN, NaN}, {0.0001f, 0.0001f}},
        {"infinite maximum", {0.02f, Infinity}, {0.02f, Infinity}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const TimeSettings applied = Time::ClampStepSettings(c.Given);
        EXPECT_EQ(applied.fixedDeltaTime, c.Applied.fixedDeltaTime);
        EXPECT_EQ(applied.maximumDeltaTime, c.Applied.maximumDeltaTime);
    }
}

TEST(FixedStepper, MaximumStepsComeFromWidenedF32Values)
{
    struct Case
    {
        const char* Name;
        float Step;
        float Maximum;
        uint32_t ExpectedMaximum;
    };
    const Case cases[] = {
        {"defaults: 5.9999997 + 1e-6 reaches 6", DefaultStep, DefaultMaximum, 6},
        {"one second: 59, not 60", DefaultStep, 1.0f, 59},
        {"maximum below one step", DefaultStep, 0.001f, 1},
        {"step 0 is floored to 0.0001 s", 0.0f, 0.1f, 1000},
        {"non-numbers", NaN, NaN, 1},
        {"infinite maximum", DefaultStep, Infinity, 4294967295u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const FixedStepper stepper(c.Step, c.Maximum);
        EXPECT_EQ(stepper.GetMaximumSteps(), c.ExpectedMaximum);
    }
}

TEST(FixedStepper, StepsCarryTheRemainderAndDropItPastTheMaximum)
{
    FixedStepper stepper(DefaultStep, DefaultMaximum);
    // A 0.5 s frame arrives clamped to the maximum delta: 5 steps, almost a whole step left over.
    EXPECT_EQ(stepper.Advance(static_cast<double>(DefaultMaximum)), 5u);
    EXPECT_GT(stepper.GetAccumulator(), 0.0166);
    EXPECT_LT(stepper.GetAccumulator(), static_cast<double>(DefaultStep));
    EXPECT_NEAR(stepper.GetAlpha(), 1.0f, 1e-5f);

    for (double nothing : {0.0, -1.0, static_cast<double>(NaN)})
    {
        SCOPED_TRACE(nothing);
        EXPECT_EQ(stepper.Advance(nothing), 0u);
    }
    EXPECT_EQ(stepper.Advance(0.001), 1u) << "the carried remainder completes a step";

    // More than six steps' worth: six run and the rest is dropped, not carried into the next frame.
    EXPECT_EQ(stepper.Advance(0.2), 6u);
    EXPECT_EQ(stepper.GetAccumulator(), 0.0);
    EXPECT_EQ(stepper.Advance(std::numeric_limits<double>::infinity()), 6u);
    EXPECT_EQ(stepper.GetAccumulator(), 0.0);

    // Reconfiguring keeps the accumulator: 0.01 s becomes two 0.005 s steps.
    EXPECT_EQ(stepper.Advance(0.01), 0u);
    stepper.Configure(0.005f, DefaultMaximum);
    EXPECT_EQ(stepper.Advance(0.0), 2u);
}

TEST(Stopwatch, MeasuresOnlyRunningIntervals)
{
    Testing::FakeClock clock;
    Stopwatch watch;
    watch.Start();
    clock.Advance(1.5);
    watch.Start(); // already running: keeps the first start
    clock.Advance(0.5);
    watch.Stop();
    clock.Advance(10.0); // stopped: not counted
    watch.Stop();
    EXPECT_DOUBLE_EQ(watch.GetElapsedSeconds(), 2.0);
    watch.Start();
    clock.Advance(0.25);
    EXPECT_DOUBLE_EQ(watch.GetElapsedMilliseconds(), 2250.0) << "running time counts while reading";
    watch.Restart();
    clock.Advance(0.125);
    EXPECT_DOUBLE_EQ(watch.GetElapsedSeconds(), 0.125);
    watch.Reset();
    clock.Advance(1.0);
    EXPECT_EQ(watch.GetElapsedSeconds(), 0.0);
    EXPECT_FALSE(watch.IsRunning());
}

TEST(FrameClock, TicksTheTimeSinceTheLastTick)
{
    Testing::FakeClock clock;
    EXPECT_DOUBLE_EQ(Time::GetRealtime(), 0.0) << "installing a source restarts the service's clock";
    FrameClock frameClock;
    frameClock.Reset();
    clock.Advance(0.016);
    EXPECT_FLOAT_EQ(frameClock.Tick(), 0.016f);
    clock.Advance(0.5);
    EXPECT_FLOAT_EQ(frameClock.Tick(), 0.5f);
    EXPECT_FLOAT_EQ(frameClock.GetDelta(), 0.5f);
    frameClock.Reset();
    EXPECT_EQ(frameClock.GetDelta(), 0.0f);
    EXPECT_DOUBLE_EQ(Time::GetRealtime(), 0.516);
}

TEST(Time, RealCounterIsMonotonicNanoseconds)
{
    EXPECT_EQ(Time::GetFrequency(), 1000000000u);
    const uint64_t first = Time::Now();
    const uint64_t second = Time::Now();
    EXPECT_GE(second, first);
    EXPECT_GE(Time::GetRealtime(), 0.0);
}
} // namespace
} // namespace Quillfern

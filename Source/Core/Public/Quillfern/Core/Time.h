#pragma once
// Frame timing. The time service keeps the process-wide TimeState that every subsystem reads, advances
// it once per frame and switches it to fixed-step values while FixedUpdate runs. The fixed stepper turns
// a frame's scaled, clamped delta into a whole number of fixed steps; the frame pacer decides whether a
// frame runs at all, waits for its start time and measures its delta.
//
// Main loop shape (the player drives all three):
//   FramePacer pacer(ignoreFocus);  FixedStepper stepper(state->fixedDeltaTime, state->maximumDeltaTime);
//   while (windows open) { if (!pacer.BeginFrame()) continue;  Time::BeginFrame(pacer.GetFrameDelta());
//       stepper.Configure(...);  n = stepper.Advance(min(unscaled * scale, maximum));  run the stages }
//
// Everything here is main-thread only, except Time::Now and Time::GetRealtime.

#include <cstdint>

namespace Quillfern
{
struct PresentStats;

struct TimeState
{
    float deltaTime = 0.0f;          // scaled delta of the current frame or fixed step
    float unscaledDeltaTime = 0.0f;  // unscaled delta of the current frame or fixed step
    float fixedDeltaTime = 1.0f / 60.0f;
    float maximumDeltaTime = 0.1f;   // upper bound of a frame's scaled delta
    double time = 0.0;               // scaled seconds since start
    double unscaledTime = 0.0;
    float timeScale = 1.0f;
    float fixedStepAlpha = 0.0f;     // how far scaled time has run past the last fixed step, in steps
    uint64_t frameCount = 0;
    bool inFixedStep = false;
};

// The "Time" settings category.
struct TimeSettings
{
    float fixedDeltaTime = 1.0f / 60.0f;
    float maximumDeltaTime = 0.1f;
};

// Saved by Time::EnterStage, restored by Time::LeaveStage; lives on the caller's stack.
struct TimeStageScope
{
    TimeState Saved;
    bool Restore = false;
};

// Filled by Time::Push for Time::Pop.
struct TimeOverride
{
    TimeState Saved;
    double FixedTime = 0.0;
    double FixedUnscaledTime = 0.0;
    bool ScaledDeltaApplied = false;
};

// Replaces the performance counter; tests drive time by hand through it.
struct TickSource
{
    uint64_t (*Now)(void* user) = nullptr;
    void* User = nullptr;
    uint64_t Frequency = 0; // ticks per second
};

struct ModuleApi;

namespace Time
{
// Performance-counter ticks (CLOCK_MONOTONIC nanoseconds unless a tick source is installed).
uint64_t Now();
uint64_t GetFrequency();
// Seconds since the time service started.
double GetRealtime();
// The live record: the pointer stays valid for the life of the process.
TimeState* GetState();

// Starts a frame: refreshes the step settings from the "Time" category, advances unscaled time and the
// frame count. Scaled time advances in the frame's first FixedUpdate, Update or LateUpdate stage.
void BeginFrame(double frameDelta);
// The step values BeginFrame applies from the category: the fixed step at least 0.0001 s, the maximum
// delta at least one fixed step (non-numbers count as too small).
TimeSettings ClampStepSettings(const TimeSettings& settings);
// Negative values are ignored; 0 stops scaled time.
void SetTimeScale(float scale);
// A value <= 0 means unlimited (-1).
void SetTargetFrameRate(int32_t framesPerSecond);
int32_t GetTargetFrameRate();

// Used by FrameStages::Run around each stage: FixedUpdate sees one fixed step's values.
void EnterStage(TimeStageScope& scope, uint8_t stage);
void LeaveStage(TimeStageScope& scope);

// Clears the running values; the step settings, frequency and start ticks stay.
void Reset();
// Temporarily replaces the time values; pairs with Pop.
void Push(TimeOverride& saved, const TimeState& replacement);
void Pop(const TimeOverride& saved);

// Installs a tick source (a null Now restores the counter). The frequency and start ticks follow it.
// Call only while no other thread reads the clock.
void SetTickSource(const TickSource& source);

// The time slot of the module service table: a separately loaded module adopts the host's service.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace Time

class Stopwatch
{
public:
    void Start();
    void Stop();
    void Reset();
    void Restart();
    double GetElapsedSeconds() const;
    double GetElapsedMilliseconds() const;
    bool IsRunning() const { return Running; }

private:
    uint64_t StartTicks = 0;
    uint64_t ElapsedTicks = 0;
    bool Running = false;
};

class FrameClock
{
public:
    void Reset();
    // Seconds since the last Tick or Reset.
    float Tick();
    float GetDelta() const { return Delta; }

private:
    uint64_t LastTick = 0;
    float Delta = 0.0f;
};

class FixedStepper
{
public:
    FixedStepper(float step, float maximumDelta);
    // Keeps the accumulator, so a change of step between frames loses no time.
    void Configure(float step, float maximumDelta);
    // Adds the frame's delta and returns how many fixed steps to run. Past the maximum the remainder is
    // dropped as well: a long stall must not turn into a burst of catch-up steps.
    uint32_t Advance(double frameDelta);
    float GetAlpha() const;
    void Reset() { Accumulator = 0.0; }
    uint32_t GetMaximumSteps() const { return MaximumSteps; }
    double GetAccumulator() const { return Accumulator; }

private:
    double Step = 1.0 / 60.0;
    double Accumulator = 0.0;
    uint32_t MaximumSteps = 1;
};

struct FramePacingInput
{
    int32_t TargetFrameRate = -1;
    int32_t BackgroundFrameRate = 0;
    uint32_t WindowsPresented = 0;
    uint32_t WindowsPresentedWithVsync = 0;
    float RefreshRate = 0.0f; // Hz
    bool Focused = false;
    bool RunInBackground = false;
};

struct FramePacingResult
{
    bool Paused = false;
    double Interval = 0.0; // seconds between frame starts; 0 = as fast as possible
};

// What the pacer reads and calls outside itself. The default forwards to the window system, the render
// system, the screen service and the platform timer; tests substitute their own.
class FramePacerHost
{
public:
    virtual ~FramePacerHost() = default;
    virtual uint64_t GetFocusedWindow();
    virtual uint64_t GetMainWindow();
    virtual bool IsLiveWindow(uint64_t window);
    virtual float GetWindowRefreshRate(uint64_t window);
    virtual PresentStats GetPresentStats();
    virtual bool GetRunInBackground();
    virtual int32_t GetBackgroundFrameRate();
    virtual void WaitForEvents(double maxSeconds);
    virtual void PumpEvents();
    virtual void WaitHighResolution(double seconds);

    static FramePacerHost& GetDefault();
};

class FramePacer
{
public:
    // ignoreFocus: the frame always runs and background limits are off (scripted runs).
    explicit FramePacer(bool ignoreFocus, FramePacerHost* host = nullptr);

    // True when the frame runs; pumps window messages either way.
    bool BeginFrame();
    // The pacing rule without its side effects.
    static FramePacingResult ComputeInterval(const FramePacingInput& input);

    float GetFrameDelta() const { return Clock.GetDelta(); }
    bool IsPaused() const { return Paused; }

private:
    FrameClock Clock;
    uint64_t LastFrameStart = 0; // 0 = no frame yet, or the schedule restarts
    bool IgnoreFocus = false;
    bool Paused = false;
    FramePacerHost* Host = nullptr;
};
} // namespace Quillfern

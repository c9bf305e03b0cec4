#include <Quillfern/Core/Time.h>

#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Settings.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace Quillfern
{
struct TimeService
{
    uint64_t Frequency = 0;
    uint64_t StartTicks = 0;
    TimeState State;
    double FixedTime = 0.0;         // scaled time accumulated by fixed steps
    double FixedUnscaledTime = 0.0; // unscaled time accumulated by fixed steps
    bool ScaledDeltaApplied = false;
    int32_t TargetFrameRate = -1;
    int32_t StageDepth = 0;
    int32_t OverrideDepth = 0;
};

namespace
{
constexpr uint64_t CounterFrequency = 1000000000ull; // CLOCK_MONOTONIC in nanoseconds
constexpr float MinimumFixedDeltaTime = 0.0001f;

TickSource InstalledSource;

uint64_t ReadCounter()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * CounterFrequency + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t ReadTicks() { return InstalledSource.Now != nullptr ? InstalledSource.Now(InstalledSource.User) : ReadCounter(); }

uint64_t SourceFrequency() { return InstalledSource.Now != nullptr ? InstalledSource.Frequency : CounterFrequency; }

TimeService* Adopted = nullptr;

TimeService& LocalService()
{
    // Trivially destructible, so calls made from other statics' destructors at exit still find it.
    static TimeService service = [] {
        TimeService created;
        created.Frequency = SourceFrequency();
        created.StartTicks = ReadTicks();
        return created;
    }();
    return service;
}

TimeService& Service() { return Adopted != nullptr ? *Adopted : LocalService(); }

void RefreshStepSettings(TimeState& state)
{
    const auto* settings = static_cast<const TimeSettings*>(Settings::FindCategory("Time"));
    const TimeSettings applied = settings != nullptr ? Time::ClampStepSettings(*settings) : TimeSettings{};
    state.fixedDeltaTime = applied.fixedDeltaTime;
    state.maximumDeltaTime = applied.maximumDeltaTime;
}

void UpdateFixedStepAlpha(TimeService& service)
{
    TimeState& state = service.State;
    const double ahead = state.time - service.FixedTime;
    state.fixedStepAlpha =
        state.fixedDeltaTime > 0.0f && ahead > 0.0 ? static_cast<float>(ahead / state.fixedDeltaTime) : 0.0f;
}
} // namespace

namespace Time
{
uint64_t Now() { return ReadTicks(); }

uint64_t GetFrequency() { return Service().Frequency; }

double GetRealtime()
{
    const TimeService& service = Service();
    return static_cast<double>(Now() - service.StartTicks) / static_cast<double>(service.Frequency);
}

TimeState* GetState() { return &Service().State; }

void BeginFrame(double frameDelta)
{
    TimeService& service = Service();
    TimeState& state = service.State;
    if (service.OverrideDepth == 0)
        RefreshStepSettings(state);
    state.unscaledDeltaTime = static_cast<float>(frameDelta);
    state.unscaledTime += frameDelta;
    state.deltaTime = 0.0f;
    state.inFixedStep = false;
    state.frameCount += 1;
    // Scaled time advances in the first time-reading stage of the frame, so a time scale set before it
    // still applies to this frame.
    service.ScaledDeltaApplied = false;
}

// Step settings are clamped when applied: a zero or non-numeric step would stall or flood the stepper.
TimeSettings ClampStepSettings(const TimeSettings& settings)
{
    TimeSettings applied;
    const float fixed = settings.fixedDeltaTime;
    applied.fixedDeltaTime = fixed >= MinimumFixedDeltaTime ? fixed : MinimumFixedDeltaTime; // NaN fails >=
    const float maximum = settings.maximumDeltaTime;
    applied.maximumDeltaTime = maximum >= applied.fixedDeltaTime ? maximum : applied.fixedDeltaTime;
    return applied;
}

void SetTimeScale(float scale)
{
    if (scale >= 0.0f) // NaN is refused with the negatives
        Service().State.timeScale = scale;
}

void SetTargetFrameRate(int32_t framesPerSecond) { Service().TargetFrameRate = framesPerSecond > 0 ? framesPerSecond : -1; }

int32_t GetTargetFrameRate() { return Service().TargetFrameRate; }

void EnterStage(TimeStageScope& scope, uint8_t stage)
{
    TimeService& service = Service();
    TimeState& state = service.State;
    scope = TimeStageScope{};
    service.StageDepth += 1;

    const bool readsTime = stage == static_cast<uint8_t>(FrameStage::FixedUpdate) ||
                           stage == static_cast<uint8_t>(FrameStage::Update) ||
                           stage == static_cast<uint8_t>(FrameStage::LateUpdate);
    if (readsTime && !service.ScaledDeltaApplied)
    {
        state.deltaTime = std::min(state.unscaledDeltaTime * state.timeScale, state.maximumDeltaTime);
        state.time += state.deltaTime;
        service.ScaledDeltaApplied = true;
    }

    if (stage == static_cast<uint8_t>(FrameStage::FixedUpdate))
    {
        scope.Saved = state;
        scope.Restore = true;
        // At a time scale of 0 no step runs; the guard only keeps a direct call from dividing by zero.
        const float unscaledStep = state.timeScale > 0.0f ? state.fixedDeltaTime / state.timeScale : state.fixedDeltaTime;
        service.FixedTime += state.fixedDeltaTime;
        service.FixedUnscaledTime += unscaledStep;
        state.deltaTime = state.fixedDeltaTime;
        state.unscaledDeltaTime = unscaledStep;
        state.time = service.FixedTime;
        state.unscaledTime = service.FixedUnscaledTime;
        state.fixedStepAlpha = 0.0f;
        state.inFixedStep = true;
        return;
    }
    UpdateFixedStepAlpha(service);
}

void LeaveStage(TimeStageScope& scope)
{
    TimeService& service = Service();
    // The fixed times keep their new values; only the frame's view comes back.
    if (scope.Restore)
        service.State = scope.Saved;
    service.StageDepth -= 1;
}

void Reset()
{
    TimeService& service = Service();
    TimeState& state = service.State;
    state.deltaTime = 0.0f;
    state.unscaledDeltaTime = 0.0f;
    state.time = 0.0;
    state.unscaledTime = 0.0;
    state.fixedStepAlpha = 0.0f;
    state.frameCount = 0;
    state.inFixedStep = false;
    state.timeScale = 1.0f;
    service.FixedTime = 0.0;
    service.FixedUnscaledTime = 0.0;
    service.ScaledDeltaApplied = false;
    service.TargetFrameRate = -1;
}

void Push(TimeOverride& saved, const TimeState& replacement)
{
    TimeService& service = Service();
    service.OverrideDepth += 1;
    saved.Saved = service.State;
    saved.FixedTime = service.FixedTime;
    saved.FixedUnscaledTime = service.FixedUnscaledTime;
    saved.ScaledDeltaApplied = service.ScaledDeltaApplied;
    service.State = replacement;
    service.FixedTime = replacement.time;
    service.FixedUnscaledTime = replacement.unscaledTime;
}

void Pop(const TimeOverride& saved)
{
    TimeService& service = Service();
    service.State = saved.Saved;
    service.FixedTime = saved.FixedTime;
    service.FixedUnscaledTime = saved.FixedUnscaledTime;
    service.ScaledDeltaApplied = saved.ScaledDeltaApplied;
    if (service.OverrideDepth > 0)
        service.OverrideDepth -= 1;
}

void SetTickSource(const TickSource& source)
{
    // A source without a usable frequency would divide by zero in every reading.
    InstalledSource = source.Now != nullptr && source.Frequency != 0 ? source : TickSource{};
    TimeService& service = Service();
    service.Frequency = SourceFrequency();
    service.StartTicks = ReadTicks();
}

void PublishToModuleApi(ModuleApi& api)
{
    ModuleApi::WriteSlot(api, CoreService::TimeState, &Service());
}

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::TimeState))
        Adopted = static_cast<TimeService*>(host);
}
} // namespace Time

void Stopwatch::Start()
{
    if (Running)
        return;
    StartTicks = Time::Now();
    Running = true;
}

void Stopwatch::Stop()
{
    if (!Running)
        return;
    ElapsedTicks += Time::Now() - StartTicks;
    Running = false;
}

void Stopwatch::Reset()
{
    ElapsedTicks = 0;
    Running = false;
}

void Stopwatch::Restart()
{
    ElapsedTicks = 0;
    StartTicks = Time::Now();
    Running = true;
}

double Stopwatch::GetElapsedSeconds() const
{
    const uint64_t ticks = ElapsedTicks + (Running ? Time::Now() - StartTicks : 0);
    return static_cast<double>(ticks) / static_cast<double>(Time::GetFrequency());
}

double Stopwatch::GetElapsedMilliseconds() const { return GetElapsedSeconds() * 1000.0; }

void FrameClock::Reset()
{
    LastTick = Time::Now();
    Delta = 0.0f;
}

float FrameClock::Tick()
{
    const uint64_t now = Time::Now();
    Delta = static_cast<float>(static_cast<double>(now - LastTick) / static_cast<double>(Time::GetFrequency()));
    LastTick = now;
    return Delta;
}

FixedStepper::FixedStepper(float step, float maximumDelta) { Configure(step, maximumDelta); }

void FixedStepper::Configure(float step, float maximumDelta)
{
    // A step that is zero, negative or not a number would divide by zero below; the time service never
    // hands one out, so the floor only guards direct callers.
    Step = step >= MinimumFixedDeltaTime ? static_cast<double>(step) : static_cast<double>(MinimumFixedDeltaTime);
    // The 1e-6 absorbs rounding: 0.1 / (f32 1/60) is 5.9999997, which must still allow 6 steps.
    const double steps = std::max(1.0, static_cast<double>(maximumDelta) / Step + 0.000001);
    MaximumSteps = steps < 4294967295.0 ? static_cast<uint32_t>(steps) : 4294967295u; // NaN -> 1 via max
}

uint32_t FixedStepper::Advance(double frameDelta)
{
    if (frameDelta > 0.0)
        Accumulator += frameDelta;
    const double steps = std::floor(Accumulator / Step);
    if (!(steps <= static_cast<double>(MaximumSteps)))
    {
        Accumulator = 0.0;
        return MaximumSteps;
    }
    const auto count = static_cast<uint32_t>(steps);
    Accumulator -= count * Step;
    return count;
}

float FixedStepper::GetAlpha() const { return static_cast<float>(Accumulator / Step); }
} // namespace Quillfern

#pragma once
// The effect stage: one LateUpdate callback (order 2, after the scene's late behaviour updates) that runs
// the property binders, advances the effect clock, steps every enabled VisualEffect through its instance,
// hands the events the effects raised to VisualEffectListener components on their objects and lets the
// trails update. Main thread only; listener callbacks and binders may enable, disable or destroy
// components, so every walk runs over a copy of its registry and resolves each handle at use.
//
//   VisualEffects::RegisterPackage(owner);        // declares "Effects", registers the stage
//   EffectStage::AddEffect(effect.GetHandle());   // from VisualEffect::OnEnable
//   ... each frame: EffectStage::Run ...
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/VisualEffects/EffectInstance.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Quillfern
{
class VisualEffect;
class VisualEffectAsset;

// The settings category "Effects".
struct VisualEffectsSettings
{
    QF_REFLECTED_STRUCT(VisualEffectsSettings)
    float fixedTimeStep = 1.0f / 60.0f; // 0 or less: effects step by the frame's delta
    float maxDeltaTime = 0.05f;         // 0 or less: no bound
    uint32_t batchEmptyLifetime = 300;  // frames an emptied instancing batch survives
};

// One frame's time for effects, the same for every effect of the frame.
struct EffectStep
{
    float deltaTime = 0.0f;
    float fixedTime = 0.0f;
    int32_t fixedSteps = 0;
    float unscaledDeltaTime = 0.0f;
    float unscaledFixedTime = 0.0f;
    int32_t unscaledFixedSteps = 0;
    float fixedTimeStep = 0.0f;
};

// Fixed-step accumulators (scaled and unscaled), kept in f64 so a long session's sums don't drift.
struct EffectClock
{
    double scaled = 0.0;
    double unscaled = 0.0;

    // Clamps the deltas into this frame's step. Whole steps beyond maxDeltaTime / fixedTimeStep are consumed
    // without being run: only the fraction of a step carries over, so a long hitch never snowballs.
    EffectStep Advance(float dt, float unscaledDt, const VisualEffectsSettings& settings);
};

struct EffectStageStatistics
{
    uint32_t simulatedEffects = 0;
    uint32_t steps = 0;
    uint32_t systemSteps = 0;
    uint32_t culledEffects = 0;
};

struct EffectStageFullStatistics
{
    EffectStageStatistics stage;
    ParticleSimulationStatistics simulation;
};

// Implemented by components that want to hear the events of a VisualEffect on their own object.
class VisualEffectListener
{
public:
    virtual ~VisualEffectListener() = default;
    virtual void OnVisualEffectEvent(VisualEffect& effect, std::string_view name, std::span<const EffectEventAttribute> attributes) = 0;
};

class EffectStage
{
public:
    // Declares "Effects" (the defaults apply when refused, with one ERROR), registers Run and the device
    // watcher. RegisterPackage calls it.
    static void Register(OwnerToken owner);
    // Everything Register set up and every list the stage holds; harmless when never registered.
    static void Unregister();

    // The LateUpdate callback.
    static void Run(void* context, void* userData);

    // Registries of component handles; Add keeps one copy, Remove drops every copy.
    static void AddEffect(uint64_t effect);
    static void RemoveEffect(uint64_t effect);
    static void AddBinder(uint64_t binder);
    static void RemoveBinder(uint64_t binder);
    // Resets the instances built from this asset's current compiled effect; the next update rebuilds them.
    static void ResetInstancesOf(const VisualEffectAsset& asset);

    // The stage's phases, in Run's order.
    static void UpdateBinders(float dt);
    static void UpdateEffects(const EffectStep& step);
    static void DispatchEvents();
    static void BuildSteps(const CompiledEffect& compiled, const EffectStep& step, float rate, std::vector<float>& out);
    static void BuildEventAttributes(const EffectSystem& system, const EffectCpuEvent& record, std::span<const float> payload,
                                     std::vector<EffectEventAttribute>& out);
    static void DeliverEvent(std::span<const uint64_t> listeners, uint64_t effect, std::string_view name,
                             std::span<const EffectEventAttribute> attributes);
    static void OnDeviceRestored();

    // Queries.
    static uint32_t EffectCount();
    static uint32_t BinderCount();
    static void CollectActiveEffects(std::vector<VisualEffect*>& out);
    // Advances the stage's own clock, as Run does.
    static EffectStep ComputeStep(float dt, float unscaledDt);
    static const VisualEffectsSettings& CurrentSettings();
    static EffectStageFullStatistics GetStatistics();
};
} // namespace Quillfern

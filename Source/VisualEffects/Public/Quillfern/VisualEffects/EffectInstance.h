#pragma once
// EffectInstance: the runtime of one compiled effect for one visual-effect component. It turns the effect's
// systems into particle system states (CPU systems get their CpuParticleSystem too), keeps the effect's
// event queue, fills the input table programs read, runs spawners and systems sub-step by sub-step, writes
// each system's constants and gathers the events listeners hear. It also keeps one box per system and
// declares and records the effect's draws.
//
//   EffectInstance instance;
//   instance.SetStartSeed(seed, false);                 // see SetStartSeed about resetSeedOnPlay
//   if (!instance.Build(asset)) ...;                    // retried next frame
//   instance.QueueEvent("OnPlay");
//   const float steps[] = {1.0f / 60.0f};
//   instance.Simulate(steps, world, overrides, true);  // once a frame
//   ... instance.Declare(declaration, world) / Record / ExecuteStep from the renderer ...
//
// Events queued in a frame take effect on the first sub-step of the next Simulate; a first Simulate after a
// build runs the effect's warm-up first, whose events nobody hears.
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>
#include <Quillfern/VisualEffects/CpuParticleSystem.h>
#include <Quillfern/VisualEffects/EffectInstanceRules.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillfern
{
// The most warm-up sub-steps a first frame runs: every one is a CPU step and a GPU tick of the same frame,
// so an effect asking for more (up to 4294967295) would hold the frame for good. More are cut here, with
// a warning.
inline constexpr uint32_t EffectMaxPrewarmSteps = 1024;

class VisualEffectAsset;

struct EffectEventAttribute
{
    std::string name;
    Vec4 value{0, 0, 0, 0};
};

struct EffectQueuedEvent
{
    std::string name;
    bool hasAttributes = false;
    std::vector<EffectEventAttribute> attributes;
};

struct EffectOutgoingEvent
{
    std::string name;
    std::vector<EffectEventAttribute> attributes;
};

struct EffectDirectSpawn
{
    uint32_t system = 0;
    uint32_t count = 0;
    std::vector<EffectEventAttribute> attributes;
};

struct EffectCpuEvent
{
    uint32_t system = 0;
    uint32_t phase = 0; // 0 initialize, 1 update
    uint32_t event = 0; // index into that program's sent events
    uint32_t count = 0;
    uint32_t payloadOffset = 0;
};

struct EffectOutputEntry
{
    uint32_t system = 0;
    uint32_t output = 0;
};

struct EffectStepEntry
{
    uint32_t system = 0;
    uint32_t output = 0;
    uint32_t pass = 0;
};

struct EffectSystemBounds
{
    Vec3 min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Vec3 max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    bool valid = false;
};

// The first attribute of that name, or null.
const EffectEventAttribute* FindEffectEventAttribute(std::span<const EffectEventAttribute> attributes, std::string_view name);
// Replaces the first attribute of that name or appends one.
void SetEffectEventAttribute(std::vector<EffectEventAttribute>& attributes, std::string_view name, Vec4 value);

// The direction a view's sorts measure along: the third basis vector of the view's inverse, normalised;
// (0, 0, 1) when the view can't be inverted, (0, 0, 0) when that vector is too short.
Vec3 EffectViewDirection(const Mat4& view);

class EffectInstance
{
public:
    EffectInstance() = default;
    ~EffectInstance();
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    // Makes the instance run the asset's current compiled effect: one particle system state per system,
    // the CPU systems, the instancing rule and the lists sized once. False (left reset) when a system can't
    // be made; the caller tries again later.
    bool Build(const VisualEffectAsset& asset);
    // Gives every system back and forgets the asset; the event queue survives.
    void Reset();
    // Reset, then every list's memory returned.
    void Destroy();
    bool IsBuiltFor(const VisualEffectAsset& asset) const;
    bool IsBuilt() const { return asset != 0; }

    void QueueEvent(std::string_view name);
    void QueueEvent(std::string_view name, std::span<const EffectEventAttribute> attributes);
    // Builds again from the stored asset, when it still resolves; then drops the queued events.
    void Reinit();

    // The pause gate: true when not paused, else while single steps remain (each call takes one).
    bool ShouldRun();
    void StepOnce();
    void SetCountsReadback(bool on);

    // The component's seed settings, copied every frame. With resetSeedOnPlay on, every "OnPlay" event
    // draws a seed from a process-wide counter and the steady clock, so runs differ: anything that must
    // repeat (tests, tools) turns it off and sets the seed it wants.
    void SetStartSeed(uint32_t seed, bool resetSeedOnPlay);
    void SetAllowInstancing(bool allow) { allowInstancing = allow; }
    bool GetAllowInstancing() const { return allowInstancing; }

    // Runs the frame's sub-steps (the warm-up first after a build); the count run, warm-up included, 0 when
    // the asset no longer resolves or exchanged its compiled effect since the build.
    uint32_t Simulate(std::span<const float> deltas, const Mat4& world, std::span<const VisualEffectPropertyOverride> overrides,
                      bool computeBounds);
    // A culled frame: takes the overrides and events (spawners start and stop; relays and direct spawns of
    // these events are lost) without a step.
    void PrepareOnly(const Mat4& world, std::span<const VisualEffectPropertyOverride> overrides, bool computeBounds);
    // After the device was rebuilt: the CPU systems' particles are fed again.
    void OnDeviceRestored();
    // The first CPU-simulated system of that name, with its compiled record; {null, null} when there is none
    // or the instance isn't built from its asset's current compiled effect.
    std::pair<const CpuParticleSystem*, const EffectSystem*> FindCpuSystem(std::string_view name) const;

    // Bounds and drawing.
    void ComputeSystemBounds(const CompiledEffect& compiled, const Mat4& world);
    EffectBox WorldBounds(const Mat4& world) const;
    void Declare(ProceduralDeclaration& declaration, const Mat4& world);
    void Record(ProceduralContext& context);
    void ExecuteStep(ProceduralStepContext& context);
    // A system's simulated bounds; the empty box for an index past the systems.
    EffectSystemBounds GetSystemBounds(uint32_t system) const;

    // The frame's events, taken by the caller (left empty).
    void TakeEvents(std::vector<EffectOutgoingEvent>& outgoing, std::vector<EffectCpuEvent>& cpuEvents, std::vector<float>& cpuPayload);

    // What the instance holds, for the effect stage, tools and tests.
    uint64_t GetAsset() const { return asset; }
    uint32_t GetGeneration() const { return generation; }
    uint32_t GetSystemCount() const { return uint32_t(states.size()); }
    const ParticleSystemState* GetSystemState(uint32_t system) const { return system < states.size() ? states[system].get() : nullptr; }
    const CpuParticleSystem* GetCpuSystem(uint32_t system) const { return system < cpuSystems.size() ? cpuSystems[system].get() : nullptr; }
    EffectBox GetSystemBox(uint32_t system) const { return system < systemBoxes.size() ? systemBoxes[system] : EffectBox{}; }
    std::span<const Vec4> GetInputs() const { return inputs; }
    std::span<const uint8_t> GetConstants() const { return constants; }
    std::span<const EffectOutgoingEvent> GetOutgoingEvents() const { return outgoing; }
    std::span<const EffectQueuedEvent> GetQueuedEvents() const { return queue; }
    std::span<const EffectOutputEntry> GetOutputTable() const { return outputTable; }
    std::span<const EffectStepEntry> GetStepTable() const { return stepTable; }
    std::span<const uint32_t> GetSpawnedTotals() const { return spawnedTotals; }
    uint32_t GetInstancesPerBatch() const { return instancesPerBatch; }
    uint32_t GetSeed() const { return seed; }
    uint32_t GetStepCount() const { return stepCount; }
    float GetTime() const { return time; }
    bool IsFirstFrame() const { return firstFrame; }

private:
    const VisualEffectAsset* ResolveAsset() const;
    void PrepareFrame(const CompiledEffect& compiled, std::span<const VisualEffectPropertyOverride> overrides);
    void Step(const CompiledEffect& compiled, float dt, const Mat4& world, bool first);
    void ProcessEvents(const CompiledEffect& compiled, bool full);
    void EmitSpawnerEvents(const CompiledEffect& compiled, uint32_t spawner);
    void SpawnFromCpuEvents(const CompiledEffect& compiled, uint32_t system, const CpuParticleSystem& cpu);
    void UploadConstants(const CompiledEffect& compiled, uint32_t system, float dt, const Mat4& world);
    void FeedCpuSystems();
    uint32_t CpuSpawnCounter(uint32_t system) const;

    uint64_t asset = 0;
    uint32_t generation = 0;
    // Heap-held: descriptions and the simulation point at states, so they never move.
    std::vector<std::unique_ptr<ParticleSystemState>> states;
    std::vector<std::unique_ptr<CpuParticleSystem>> cpuSystems;
    std::vector<SpawnerState> spawnerStates;
    std::vector<std::vector<EffectEventAttribute>> spawnerAttributes;
    GraphicsList<EffectBox> systemBoxes{Memory::GetResource(MemoryTag::Graphics)};
    std::vector<EffectQueuedEvent> queue;
    std::vector<EffectDirectSpawn> directSpawns;
    GraphicsList<Vec4> inputs{Memory::GetResource(MemoryTag::Graphics)};
    std::vector<std::pair<uint32_t, uint64_t>> meshReferences;
    GraphicsList<ParticleMeshView> meshViews{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint8_t> constants{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<EffectOutputEntry> outputTable{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<EffectStepEntry> stepTable{Memory::GetResource(MemoryTag::Graphics)};
    std::vector<uint64_t> sortEntries;
    GraphicsList<uint32_t> spawnCounts{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint32_t> spawnedTotals{Memory::GetResource(MemoryTag::Graphics)};
    std::vector<EffectCpuEvent> cpuEvents;
    std::vector<float> cpuPayload;
    std::vector<EffectOutgoingEvent> outgoing;
    std::pmr::vector<Vec4> registers{Memory::GetResource(MemoryTag::Graphics)};
    float time = 0.0f;
    uint32_t seed = 0;
    uint32_t startSeed = 0;
    bool resetSeedOnPlay = true;
    bool allowInstancing = true;
    uint32_t instancesPerBatch = 1;
    uint32_t stepCount = 0;
    bool firstFrame = false;
    uint32_t stepsAllowed = 0;
    bool paused = false;
    bool readBackCounts = false;
};
} // namespace Quillfern

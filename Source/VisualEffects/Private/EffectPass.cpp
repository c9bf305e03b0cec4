// The effect stage: registries, the effect clock, the per-frame effect walk, event delivery to listeners
// and the device watcher.
#include <Quillfern/VisualEffects/EffectStage.h>

#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/VisualEffects/TrailRenderer.h>
#include <Quillfern/VisualEffects/VisualEffect.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>
#include <Quillfern/VisualEffects/VisualEffectBinder.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern
{
QF_REFLECT(VisualEffectsSettings)
{
    type.Constructible();
    QF_FIELD(fixedTimeStep, Attr::Mutability(0));
    QF_FIELD(maxDeltaTime, Attr::Mutability(0));
    QF_FIELD(batchEmptyLifetime, Attr::Mutability(0));
}

#define QF_EFFECT_STAGE_LOG(level, function, ...)                                                                   \
    QF_LOG_AT(level, "VisualEffects", "Source/VisualEffects/Private/EffectPass", __LINE__, function, __VA_ARGS__)

namespace
{
constexpr const char* EffectsCategoryName = "Effects";

// Owns the device-restored subscription through its handle, so one UnsubscribeAll removes it.
class DeviceWatcher final : public Object
{
public:
    void OnDeviceRestored(const GraphicsDeviceRestoredEvent&) { EffectStage::OnDeviceRestored(); }
};

using HandleList = std::pmr::vector<uint64_t>;

struct StageState
{
    std::unique_ptr<HandleList> effects;
    std::unique_ptr<HandleList> binders;
    EffectClock clock;
    VisualEffectsSettings* settings = nullptr;
    EffectStageStatistics statistics;
    std::vector<float> steps;
    // Event scratch, kept from frame to frame.
    std::vector<EffectCpuEvent> cpuEvents;
    std::vector<float> cpuPayload;
    std::vector<EffectOutgoingEvent> outgoing;
    std::vector<uint64_t> listeners;
    std::vector<EffectEventAttribute> attributes;
    // The copies the effect walk, the binder walk and event delivery step through (delivery keeps its own:
    // listeners may enable or disable effects), kept from frame to frame.
    std::vector<uint64_t> walk;
    std::vector<uint64_t> binderWalk;
    std::vector<uint64_t> deliveryWalk;
    std::unique_ptr<DeviceWatcher> watcher;
};

StageState& State()
{
    static StageState state;
    return state;
}

const VisualEffectsSettings& DefaultSettings()
{
    static const VisualEffectsSettings defaults;
    return defaults;
}

HandleList& EnsureList(std::unique_ptr<HandleList>& list)
{
    if (!list)
        list = std::make_unique<HandleList>(Memory::GetResource(MemoryTag::Graphics));
    return *list;
}

void AddUnique(std::unique_ptr<HandleList>& list, uint64_t handle)
{
    if (handle == 0)
        return;
    HandleList& entries = EnsureList(list);
    if (std::find(entries.begin(), entries.end(), handle) == entries.end())
        entries.push_back(handle);
}

void RemoveAll(std::unique_ptr<HandleList>& list, uint64_t handle)
{
    if (list)
        std::erase(*list, handle);
}

// Drops handles whose object is gone (destroyed without OnDisable), in place, keeping the order.
void Compact(HandleList& list)
{
    std::erase_if(list, [](uint64_t handle) { return ObjectRegistry::Resolve(handle) == nullptr; });
}

VisualEffect* ResolveEffect(uint64_t handle)
{
    return handle != 0 ? dynamic_cast<VisualEffect*>(ObjectRegistry::Resolve(handle)) : nullptr;
}

const VisualEffectAsset* ResolveAsset(uint64_t handle)
{
    return handle != 0 ? dynamic_cast<const VisualEffectAsset*>(ObjectRegistry::Resolve(handle)) : nullptr;
}

const VisualEffectAsset* ResolveAsset(const Handle<VisualEffectAsset>& asset)
{
    return asset ? ResolveAsset(asset.Value) : nullptr;
}

Mat4 WorldOf(const Component& component)
{
    const SceneObject* object = SceneObject::Resolve(component.GetObject());
    return object != nullptr ? object->GetWorldMatrix() : Mat4{};
}

// A frame delta as the clock counts it: a negative one, or one that is not a number, is 0.
double CountedDelta(double dt)
{
    return dt > 0.0 ? dt : 0.0;
}

// One time line of Advance: the steps it runs, the time they cover, the accumulator carried.
void AdvanceLine(double dt, double fixed, double limit, double& accumulator, float& fixedTime, int32_t& fixedSteps)
{
    const double total = CountedDelta(dt) + accumulator;
    const double n = std::min(std::floor(total / fixed), 1000000.0);
    const double covered = n > 0.0 ? n * fixed : 0.0; // no steps cover no time, even of an infinite step
    double rest = total - covered;
    if (!(rest >= 0.0 && rest < fixed))
        rest = std::fmod(std::max(rest, 0.0), fixed);
    // An infinite delta leaves no fraction to carry; carrying its NaN would spoil every later frame.
    accumulator = std::isfinite(rest) ? rest : 0.0;
    fixedTime = float(covered > limit ? limit : covered);
    // The 0.0001 lets a limit that is a whole number of steps in single precision (0.05 / (1/60) is
    // 2.9999999) allow that number.
    const double cap = std::floor(limit / fixed + 0.0001);
    fixedSteps = int32_t(std::min(cap, n));
}
} // namespace

EffectStep EffectClock::Advance(float dt, float unscaledDt, const VisualEffectsSettings& settings)
{
    EffectStep step;
    const double fixed = std::max(double(settings.fixedTimeStep), 0.0);
    const double limit = settings.maxDeltaTime > 0.0f ? double(settings.maxDeltaTime) : std::numeric_limits<double>::infinity();
    step.fixedTimeStep = float(fixed);
    step.deltaTime = float(std::min(limit, CountedDelta(dt)));
    step.unscaledDeltaTime = float(std::min(limit, CountedDelta(unscaledDt)));
    if (!(fixed > 0.0))
    {
        step.fixedTime = step.deltaTime;
        step.unscaledFixedTime = step.unscaledDeltaTime;
        return step;
    }
    AdvanceLine(dt, fixed, limit, scaled, step.fixedTime, step.fixedSteps);
    AdvanceLine(unscaledDt, fixed, limit, unscaled, step.unscaledFixedTime, step.unscaledFixedSteps);
    return step;
}

void EffectStage::Register(OwnerToken owner)
{
    StageState& state = State();
    state.settings = static_cast<VisualEffectsSettings*>(Settings::DeclareCategory(
        EffectsCategoryName, VisualEffectsSettings::StaticType(), static_cast<uint8_t>(SettingsScope::Project), 0));
    if (state.settings == nullptr)
        QF_EFFECT_STAGE_LOG(LogLevel::Error, "RegisterEffectStage", "couldn't register the {} settings category", EffectsCategoryName);
    FrameStages::Register(FrameStage::LateUpdate, 2, &EffectStage::Run, nullptr, owner);
    if (!state.watcher)
    {
        state.watcher = std::make_unique<DeviceWatcher>();
        EventBus::Get().Subscribe<GraphicsDeviceRestoredEvent>(state.watcher.get(), &DeviceWatcher::OnDeviceRestored);
    }
}

void EffectStage::Unregister()
{
    StageState& state = State();
    if (state.watcher)
    {
        EventBus::Get().UnsubscribeAll(state.watcher->GetHandle());
        state.watcher.reset();
    }
    state.effects.reset();
    state.binders.reset();
    state.steps = {};
    state.cpuEvents = {};
    state.cpuPayload = {};
    state.outgoing = {};
    state.listeners = {};
    state.attributes = {};
    state.walk = {};
    state.binderWalk = {};
    state.deliveryWalk = {};
    state.settings = nullptr;
    state.clock = {};
    state.statistics = {};
}

void EffectStage::Run(void*, void*)
{
    const TimeState* time = Time::GetState();
    const float dt = time != nullptr ? time->deltaTime : 0.0f;
    const float unscaledDt = time != nullptr ? time->unscaledDeltaTime : 0.0f;
    UpdateBinders(dt);
    const EffectStep step = State().clock.Advance(dt, unscaledDt, CurrentSettings());
    UpdateEffects(step);
    DispatchEvents();
    TrailRenderer::UpdateAll(dt);
}

void EffectStage::AddEffect(uint64_t effect) { AddUnique(State().effects, effect); }
void EffectStage::RemoveEffect(uint64_t effect) { RemoveAll(State().effects, effect); }
void EffectStage::AddBinder(uint64_t binder) { AddUnique(State().binders, binder); }
void EffectStage::RemoveBinder(uint64_t binder) { RemoveAll(State().binders, binder); }

void EffectStage::ResetInstancesOf(const VisualEffectAsset& asset)
{
    StageState& state = State();
    if (!state.effects)
        return;
    for (uint64_t handle : *state.effects)
        if (VisualEffect* effect = ResolveEffect(handle); effect != nullptr && effect->GetInstance() != nullptr)
            if (effect->GetInstance()->IsBuiltFor(asset))
                effect->GetInstance()->Reset();
}

void EffectStage::UpdateBinders(float dt)
{
    StageState& state = State();
    if (!state.binders)
        return;
    Compact(*state.binders);
    std::vector<uint64_t>& walk = state.binderWalk;
    walk.assign(state.binders->begin(), state.binders->end());
    for (uint64_t handle : walk)
    {
        VisualEffectBinder* binder = dynamic_cast<VisualEffectBinder*>(ObjectRegistry::Resolve(handle));
        if (binder == nullptr || !binder->IsActiveAndEnabled())
            continue;
        binder->accumulatedTime += dt;
        const SceneObject* object = SceneObject::Resolve(binder->GetObject());
        VisualEffect* effect = object != nullptr ? ResolveEffect(object->GetComponent<VisualEffect>()) : nullptr;
        if (effect == nullptr)
            continue;
        if (binder->IsBound(*effect))
        {
            const float time = binder->accumulatedTime;
            binder->accumulatedTime = 0.0f;
            binder->Apply(*effect, time);
        }
    }
}

void EffectStage::BuildSteps(const CompiledEffect& compiled, const EffectStep& step, float rate, std::vector<float>& out)
{
    const bool unscaled = compiled.useUnscaledTime;
    const float delta = unscaled ? step.unscaledDeltaTime : step.deltaTime;
    const float fixedTime = unscaled ? step.unscaledFixedTime : step.fixedTime;
    const int32_t fixedSteps = unscaled ? step.unscaledFixedSteps : step.fixedSteps;
    if (!compiled.useFixedTimeStep)
        out.push_back(delta * rate);
    else if (compiled.stepEachFixedStep && fixedSteps > 0)
        out.insert(out.end(), size_t(fixedSteps), step.fixedTimeStep * rate);
    else
        out.push_back(fixedTime * rate);
}

void EffectStage::UpdateEffects(const EffectStep& step)
{
    StageState& state = State();
    state.statistics = {};
    if (!state.effects)
        return;
    Compact(*state.effects);
    if (ParticleSimulation::HasInstance())
        ParticleSimulation::Instance().SetBatchEmptyLifetime(CurrentSettings().batchEmptyLifetime);

    std::vector<uint64_t>& walk = state.walk;
    walk.assign(state.effects->begin(), state.effects->end());
    for (uint64_t handle : walk)
    {
        VisualEffect* effect = ResolveEffect(handle);
        if (effect == nullptr || !effect->IsActiveAndEnabled() || !effect->asset)
            continue;
        EffectInstance* instance = effect->GetInstance();
        const VisualEffectAsset* asset = ResolveAsset(effect->asset);
        if (instance == nullptr || asset == nullptr)
            continue;
        instance->SetStartSeed(effect->startSeed, effect->resetSeedOnPlay);
        if (!instance->IsBuiltFor(*asset) || instance->GetAllowInstancing() != effect->allowInstancing)
        {
            instance->SetAllowInstancing(effect->allowInstancing);
            if (!instance->Build(*asset))
                continue; // retried next frame
            if (!effect->initialEventName.empty())
                instance->QueueEvent(effect->initialEventName);
        }
        if (!instance->ShouldRun())
            continue;

        const Mat4 world = WorldOf(*effect);
        const CompiledEffect& compiled = asset->GetEffect();
        // Gathered by a view in the last drawn frame but drawn by none: off screen.
        const bool culled = effect->seenThisFrame != 0 && effect->visible == 0 && !instance->IsFirstFrame();
        if (culled && compiled.cullSimulation)
        {
            instance->PrepareOnly(world, effect->properties, !compiled.keepBoundsWhileCulled);
            ++state.statistics.culledEffects;
            continue;
        }
        state.steps.clear();
        BuildSteps(compiled, step, effect->playRate, state.steps);
        const uint32_t ran = instance->Simulate(state.steps, world, effect->properties, !(culled && compiled.keepBoundsWhileCulled));
        ++state.statistics.simulatedEffects;
        state.statistics.steps += ran;
        state.statistics.systemSteps += ran * instance->GetSystemCount();
    }
}

void EffectStage::BuildEventAttributes(const EffectSystem& system, const EffectCpuEvent& record, std::span<const float> payload,
                                       std::vector<EffectEventAttribute>& out)
{
    out.clear();
    const auto& sent = record.phase == 0 ? system.initializeSentAttributes : system.updateSentAttributes;
    size_t offset = record.payloadOffset;
    for (const ProgramSentAttribute& attribute : sent)
    {
        EffectEventAttribute& entry = out.emplace_back();
        entry.name = attribute.attribute;
        float* components[4] = {&entry.value.x, &entry.value.y, &entry.value.z, &entry.value.w};
        for (uint32_t c = 0; c < attribute.width; ++c, ++offset)
            if (c < 4 && offset < payload.size())
                *components[c] = payload[offset];
    }
    out.push_back(EffectEventAttribute{"spawnCount", Vec4{float(record.count), 0, 0, 0}});
}

void EffectStage::DeliverEvent(std::span<const uint64_t> listeners, uint64_t effectHandle, std::string_view name,
                               std::span<const EffectEventAttribute> attributes)
{
    for (uint64_t handle : listeners)
    {
        VisualEffect* effect = ResolveEffect(effectHandle);
        if (effect == nullptr)
            return;
        Component* component = Component::Resolve(handle);
        if (component == nullptr || component->destroyed != 0 || !component->IsActiveAndEnabled())
            continue;
        if (auto* listener = dynamic_cast<VisualEffectListener*>(component))
            listener->OnVisualEffectEvent(*effect, name, attributes);
    }
}

void EffectStage::DispatchEvents()
{
    StageState& state = State();
    if (!state.effects)
        return;
    std::vector<uint64_t>& walk = state.deliveryWalk;
    walk.assign(state.effects->begin(), state.effects->end());
    for (uint64_t handle : walk)
    {
        VisualEffect* effect = ResolveEffect(handle);
        if (effect == nullptr || effect->GetInstance() == nullptr)
            continue;
        EffectInstance& instance = *effect->GetInstance();
        instance.TakeEvents(state.outgoing, state.cpuEvents, state.cpuPayload);
        if (state.outgoing.empty() && state.cpuEvents.empty())
            continue;
        // The asset the instance was built from raised these events; the component may point elsewhere by now.
        const SceneObject* object = SceneObject::Resolve(effect->GetObject());
        const VisualEffectAsset* asset = ResolveAsset(instance.GetAsset());
        if (object == nullptr || asset == nullptr)
            continue;
        const uint64_t assetHandle = asset->GetHandle();
        const uint32_t generation = asset->GetEffect().generation;
        // Fixed before the first delivery: a listener enabled meanwhile hears the next frame's events.
        state.listeners.clear();
        for (uint32_t i = 0; i < object->GetComponentCount(); ++i)
        {
            Component* component = Component::Resolve(object->GetComponentAt(i));
            if (component != nullptr && component->destroyed == 0 && dynamic_cast<VisualEffectListener*>(component) != nullptr)
                state.listeners.push_back(component->GetHandle());
        }
        // Events of an effect or asset that vanished, or whose compiled effect changed, are dropped from there on.
        const auto stillValid = [&]() -> const VisualEffectAsset* {
            const VisualEffectAsset* current = ResolveAsset(assetHandle);
            if (current == nullptr || current->GetEffect().generation != generation || ResolveEffect(handle) == nullptr)
                return nullptr;
            return current;
        };
        // Listeners may raise events of their own: deliver from lists the next effect's TakeEvents can't touch.
        std::vector<EffectOutgoingEvent> outgoing;
        std::vector<EffectCpuEvent> cpuEvents;
        std::vector<float> payload;
        std::swap(outgoing, state.outgoing);
        std::swap(cpuEvents, state.cpuEvents);
        std::swap(payload, state.cpuPayload);
        bool stopped = false;
        for (const EffectOutgoingEvent& event : outgoing)
        {
            if (stillValid() == nullptr)
            {
                stopped = true;
                break;
            }
            DeliverEvent(state.listeners, handle, event.name, event.attributes);
        }
        for (size_t i = 0; !stopped && i < cpuEvents.size(); ++i)
        {
            const VisualEffectAsset* current = stillValid();
            if (current == nullptr)
                break;
            const EffectCpuEvent& record = cpuEvents[i];
            const CompiledEffect& compiled = current->GetEffect();
            if (record.system >= compiled.systems.size())
                continue;
            const EffectSystem& system = compiled.systems[record.system];
            const auto& sentEvents = record.phase == 0 ? system.initializeSentEvents : system.updateSentEvents;
            if (record.event >= sentEvents.size())
                continue;
            BuildEventAttributes(system, record, payload, state.attributes);
            const std::vector<EffectEventAttribute> attributes = state.attributes; // a listener's own events may reuse the scratch
            DeliverEvent(state.listeners, handle, sentEvents[record.event].event, attributes);
        }
        // Hand the storage back so the next frame reuses it.
        outgoing.clear();
        cpuEvents.clear();
        payload.clear();
        std::swap(outgoing, state.outgoing);
        std::swap(cpuEvents, state.cpuEvents);
        std::swap(payload, state.cpuPayload);
    }
}

void EffectStage::OnDeviceRestored()
{
    if (ParticleSimulation::HasInstance())
        ParticleSimulation::Instance().OnDeviceRestored();
    StageState& state = State();
    if (!state.effects)
        return;
    const std::vector<uint64_t> walk(state.effects->begin(), state.effects->end());
    for (uint64_t handle : walk)
        if (VisualEffect* effect = ResolveEffect(handle); effect != nullptr && effect->GetInstance() != nullptr)
            effect->GetInstance()->OnDeviceRestored();
}

uint32_t EffectStage::EffectCount() { return State().effects ? uint32_t(State().effects->size()) : 0; }
uint32_t EffectStage::BinderCount() { return State().binders ? uint32_t(State().binders->size()) : 0; }

void EffectStage::CollectActiveEffects(std::vector<VisualEffect*>& out)
{
    out.clear();
    if (!State().effects)
        return;
    for (uint64_t handle : *State().effects)
        if (VisualEffect* effect = ResolveEffect(handle); effect != nullptr && effect->IsActiveAndEnabled())
            out.push_back(effect);
}

EffectStep EffectStage::ComputeStep(float dt, float unscaledDt)
{
    return State().clock.Advance(dt, unscaledDt, CurrentSettings());
}

const VisualEffectsSettings& EffectStage::CurrentSettings()
{
    return State().settings != nullptr ? *State().settings : DefaultSettings();
}

EffectStageFullStatistics EffectStage::GetStatistics()
{
    EffectStageFullStatistics statistics;
    statistics.stage = State().statistics;
    if (ParticleSimulation::HasInstance())
        statistics.simulation = ParticleSimulation::Instance().Statistics();
    return statistics;
}
} // namespace Quillfern

// The live mixer: building an applied AudioMixer onto the engine's buses, routing its top group, the
// parameter bindings with snapshot transitions and exposed overrides, and the per-frame pass.
#include <Quillfern/Audio/AudioMixerLive.h>

#include <Quillfern/Audio/AudioModule.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#define QF_MIXER_LIVE_LOG(level, function, ...)                                                                    \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/AudioMixerLive", __LINE__, function, __VA_ARGS__)

namespace Quillfern
{
namespace
{
constexpr uint32_t LiveDefaultRamp = 256;
constexpr uint32_t LiveMaxOutputHops = 63;

std::vector<uint64_t>& LiveRegistry()
{
    static std::vector<uint64_t> registry;
    return registry;
}

bool LiveGameplayFrame = false;
uint32_t LiveSeenRate = 0;
uint32_t LiveSeenChannels = 0;

AudioMixer* LiveResolveMixer(uint64_t handle) { return dynamic_cast<AudioMixer*>(ObjectRegistry::Resolve(handle)); }

void LiveRegister(uint64_t handle)
{
    auto& registry = LiveRegistry();
    if (std::find(registry.begin(), registry.end(), handle) != registry.end())
        return;
    auto empty = std::find(registry.begin(), registry.end(), 0u);
    if (empty != registry.end())
        *empty = handle;
    else
        registry.push_back(handle);
}

void LiveUnregister(uint64_t handle)
{
    for (uint64_t& entry : LiveRegistry())
        if (entry == handle)
            entry = 0;
}

void LiveCompact()
{
    auto& registry = LiveRegistry();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [](uint64_t handle) { return handle == 0 || LiveResolveMixer(handle) == nullptr; }),
                   registry.end());
}

float LiveClampNaNLow(float value, float low, float high)
{
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, high);
}

float LiveWetOf(float percent) { return LiveClampNaNLow(percent / 100.0f, 0.0f, 1.0f); }

// Exact comparison where NaN on either side is a change.
bool LiveSame(float a, float b) { return a == b; }

bool LiveRefEquals(const MixerParameterKey& ref, std::string_view group, MixerParameterKind kind, std::string_view target,
                   std::string_view effectParameter)
{
    return ref.parameter == kind && ref.group == group && ref.target == target && ref.effectParameter == effectParameter;
}

ParameterBinding* LiveFindBinding(std::vector<ParameterBinding>& bindings, const MixerParameterRef& ref)
{
    for (ParameterBinding& binding : bindings)
        if (binding.ref == ref)
            return &binding;
    return nullptr;
}

const ParameterBinding* LiveFindBinding(const std::vector<ParameterBinding>& bindings, std::string_view group,
                                        MixerParameterKind kind, std::string_view target, std::string_view parameter = {})
{
    for (const ParameterBinding& binding : bindings)
        if (LiveRefEquals(binding.ref, group, kind, target, parameter))
            return &binding;
    return nullptr;
}

LiveGroup* LiveFindGroup(AudioMixerLiveState& live, std::string_view id)
{
    for (LiveGroup& group : live.groups)
        if (group.id == id)
            return &group;
    return nullptr;
}

// Parent first: the top groups, then repeatedly every group whose parent is listed, each pass in stored order.
std::vector<uint32_t> LiveParentFirstOrder(const AudioMixer& mixer)
{
    const size_t count = mixer.groups.size();
    std::vector<uint32_t> order;
    std::vector<bool> listed(count, false);
    for (size_t i = 0; i < count; ++i)
        if (mixer.groups[i].parent.empty())
        {
            order.push_back(static_cast<uint32_t>(i));
            listed[i] = true;
        }
    for (bool added = true; added;)
    {
        added = false;
        for (size_t i = 0; i < count; ++i)
        {
            if (listed[i])
                continue;
            const uint32_t parent = mixer.FindGroup(mixer.groups[i].parent);
            if (parent != AudioMixer::NotFound && listed[parent])
            {
                order.push_back(static_cast<uint32_t>(i));
                listed[i] = true;
                added = true;
            }
        }
    }
    return order;
}

bool LiveFedBySend(const AudioMixer& mixer, std::string_view group, std::string_view unit)
{
    for (const MixerGroup& other : mixer.groups)
        for (const MixerUnit& send : other.units)
            if (send.kind == MixerUnitKind::Send && send.target == group && send.targetUnit == unit)
                return true;
    return false;
}

// The index of the Effect or Receive unit a send names in its target group; 255 for the input.
uint8_t LiveTargetUnitIndex(const AudioMixer& mixer, const MixerUnit& send, bool& missing)
{
    missing = false;
    if (send.targetUnit.empty())
        return 255;
    const uint32_t target = mixer.FindGroup(send.target);
    if (target != AudioMixer::NotFound)
    {
        const auto& units = mixer.groups[target].units;
        for (size_t i = 0; i < units.size() && i < AudioMixer::MaxUnitsPerGroup; ++i)
            if ((units[i].kind == MixerUnitKind::Effect || units[i].kind == MixerUnitKind::Receive) &&
                units[i].id == send.targetUnit)
                return static_cast<uint8_t>(i);
    }
    missing = true;
    return 255;
}

std::vector<std::string> LiveSendTargets(const std::vector<LiveUnit>& units)
{
    std::vector<std::string> targets;
    for (const LiveUnit& unit : units)
        if (unit.kind == MixerUnitKind::Send)
            targets.push_back(unit.target);
    return targets;
}

std::vector<std::string> LiveSendTargets(const std::pmr::vector<MixerUnit>& units)
{
    std::vector<std::string> targets;
    for (const MixerUnit& unit : units)
        if (unit.kind == MixerUnitKind::Send)
            targets.push_back(unit.target);
    return targets;
}

void LiveAddBinding(AudioMixer& mixer, std::vector<ParameterBinding>& out, std::vector<ParameterBinding>& previous,
                    MixerParameterRef ref, uint32_t unit)
{
    for (const ParameterBinding& existing : out)
        if (existing.ref == ref)
            return;
    ParameterBinding binding;
    if (ParameterBinding* old = LiveFindBinding(previous, ref))
    {
        binding = *old;
        if (binding.overridden)
        {
            bool stillExposed = false;
            for (const MixerExposedParameter& exposed : mixer.exposedParameters)
                stillExposed = stillExposed || exposed.ref == ref;
            binding.overridden = stillExposed;
        }
    }
    else
    {
        binding.ref = ref;
        const float start = mixer.SnapshotValue(mixer.StartSnapshotIndex(), ref.group, ref.parameter, ref.target,
                                                ref.effectParameter);
        binding.from = binding.to = binding.current = binding.lastPushed = start;
        binding.pushed = ref.parameter != MixerParameterKind::EffectParameter;
    }
    binding.unit = unit;
    binding.effectParameter = -1;
    binding.lacksParameter = false;
    out.push_back(std::move(binding));
}

void LiveBuildBindings(AudioMixer& mixer, AudioMixerLiveState& live)
{
    std::vector<ParameterBinding> previous = std::move(live.bindings);
    std::vector<ParameterBinding> bindings;
    for (const MixerGroup& group : mixer.groups)
    {
        LiveAddBinding(mixer, bindings, previous, MixerParameterRef{group.id, MixerParameterKind::Volume, {}, {}}, 0);
        LiveAddBinding(mixer, bindings, previous, MixerParameterRef{group.id, MixerParameterKind::Pitch, {}, {}}, 0);
        for (uint32_t u = 0; u < group.units.size(); ++u)
        {
            const MixerUnit& unit = group.units[u];
            if (unit.kind == MixerUnitKind::Send && !unit.target.empty())
                LiveAddBinding(mixer, bindings, previous, MixerParameterRef{group.id, MixerParameterKind::SendLevel, unit.target, {}}, u);
            if (unit.kind != MixerUnitKind::Effect)
                continue;
            if (unit.wetMixing)
                LiveAddBinding(mixer, bindings, previous, MixerParameterRef{group.id, MixerParameterKind::WetLevel, unit.id, {}}, u);
            const size_t first = bindings.size();
            IAudioEffectDefinition* definition = AudioEffectRegistry::Find(unit.effect);
            if (definition != nullptr)
                for (uint32_t p = 0; p < definition->ParameterCount(); ++p)
                    LiveAddBinding(mixer, bindings, previous,
                                   MixerParameterRef{group.id, MixerParameterKind::EffectParameter, unit.id,
                                                     std::string(definition->Parameters()[p].name)},
                                   u);
            for (const MixerSnapshot& snapshot : mixer.snapshots)
                for (const MixerSnapshotValue& value : snapshot.values)
                    if (value.ref.parameter == MixerParameterKind::EffectParameter && value.ref.group == group.id &&
                        value.ref.target == unit.id)
                        LiveAddBinding(mixer, bindings, previous, value.ref, u);
            for (const MixerExposedParameter& exposed : mixer.exposedParameters)
                if (exposed.ref.parameter == MixerParameterKind::EffectParameter && exposed.ref.group == group.id &&
                    exposed.ref.target == unit.id)
                    LiveAddBinding(mixer, bindings, previous, exposed.ref, u);
            if (definition == nullptr)
                continue;
            for (size_t b = first; b < bindings.size(); ++b)
            {
                ParameterBinding& binding = bindings[b];
                if (binding.ref.parameter != MixerParameterKind::EffectParameter)
                    continue;
                const int32_t index = AudioEffects::FindParameter(definition, binding.ref.effectParameter);
                if (index < 0)
                {
                    binding.lacksParameter = true;
                    QF_MIXER_LIVE_LOG(LogLevel::Warn, "Build", "the mixer '{}' sets '{}' of effect '{}' in '{}' (the effect doesn't have it)",
                                      mixer.virtualPath, binding.ref.effectParameter, unit.id, group.id);
                    continue;
                }
                binding.effectParameter = index;
                binding.minimum = definition->Parameters()[index].minimum;
                binding.maximum = definition->Parameters()[index].maximum;
            }
        }
    }
    for (ParameterBinding& binding : bindings)
    {
        LiveGroup* group = LiveFindGroup(live, binding.ref.group);
        binding.bus = group != nullptr ? group->bus : 0;
    }
    live.bindings = std::move(bindings);
}

void LiveMarkUnitUnpushed(AudioMixerLiveState& live, std::string_view group, std::string_view unit)
{
    for (ParameterBinding& binding : live.bindings)
        if (binding.ref.parameter == MixerParameterKind::EffectParameter && binding.ref.group == group &&
            binding.ref.target == unit)
            binding.pushed = false;
}

IAudioEffectInstance* LiveMakeEffect(AudioMixer& mixer, const std::vector<ParameterBinding>& bindings, std::string_view group,
                                     const MixerUnit& unit, IAudioEffectDefinition* definition)
{
    if (definition == nullptr || AudioSystem::Instance().OutputSampleRate() == 0)
        return nullptr;
    std::vector<float> values(definition->ParameterCount());
    for (uint32_t p = 0; p < definition->ParameterCount(); ++p)
    {
        const AudioEffectParameter& parameter = definition->Parameters()[p];
        const ParameterBinding* binding = LiveFindBinding(bindings, group, MixerParameterKind::EffectParameter, unit.id, parameter.name);
        const float value = binding != nullptr ? binding->Value()
                                               : mixer.SnapshotValue(mixer.StartSnapshotIndex(), group,
                                                                     MixerParameterKind::EffectParameter, unit.id, parameter.name);
        values[p] = LiveClampNaNLow(value, parameter.minimum, parameter.maximum);
    }
    AudioEffectFormat format;
    IAudioEffectInstance* instance = nullptr;
    if (AudioSystem::Instance().DescribeEffectFormat(format, definition, values.data(), static_cast<uint32_t>(values.size())))
        instance = definition->CreateInstance(format);
    if (instance == nullptr)
        QF_MIXER_LIVE_LOG(LogLevel::Warn, "MakeEffect", "the effect '{}' couldn't make an instance for '{}' of the mixer '{}' (sound passes through)",
                          unit.effect, unit.id, mixer.virtualPath);
    return instance;
}

bool LiveChainUnchanged(const AudioMixer& mixer, const MixerGroup& group, const LiveGroup& live)
{
    if (group.units.size() != live.units.size())
        return false;
    for (size_t i = 0; i < group.units.size(); ++i)
    {
        const MixerUnit& unit = group.units[i];
        const LiveUnit& old = live.units[i];
        if (unit.kind != old.kind)
            return false;
        bool missing = false;
        switch (unit.kind)
        {
        case MixerUnitKind::Send:
            if (unit.target != old.target || unit.targetUnit != old.targetUnit ||
                LiveTargetUnitIndex(mixer, unit, missing) != old.resolvedTargetUnit)
                return false;
            break;
        case MixerUnitKind::Effect:
            if (unit.id != old.id || unit.effect != old.effect || unit.wetMixing != old.wetMixing ||
                LiveFedBySend(mixer, group.id, unit.id) != old.fedBySend)
                return false;
            break;
        case MixerUnitKind::Receive:
            if (unit.id != old.id || LiveFedBySend(mixer, group.id, unit.id) != old.fedBySend)
                return false;
            break;
        default: break;
        }
    }
    return true;
}

void LiveBuildChain(AudioMixer& mixer, AudioMixerLiveState& live, const MixerGroup& group, LiveGroup& liveGroup)
{
    AudioSystem& system = AudioSystem::Instance();
    if (LiveChainUnchanged(mixer, group, liveGroup))
    {
        for (uint32_t i = 0; i < group.units.size(); ++i)
        {
            const MixerUnit& unit = group.units[i];
            LiveUnit& old = liveGroup.units[i];
            if (unit.kind != MixerUnitKind::Effect)
                continue;
            if (unit.bypass != old.bypass)
            {
                system.SetUnitBypass(liveGroup.bus, i, unit.bypass);
                old.bypass = unit.bypass;
            }
            if (old.instance == nullptr)
                if (IAudioEffectDefinition* definition = AudioEffectRegistry::Find(unit.effect))
                    if (IAudioEffectInstance* instance = LiveMakeEffect(mixer, live.bindings, group.id, unit, definition))
                    {
                        if (system.SetUnitEffect(liveGroup.bus, i, instance))
                        {
                            old.definition = definition;
                            old.instance = instance;
                            LiveMarkUnitUnpushed(live, group.id, unit.id);
                        }
                        else
                            instance->Release();
                    }
        }
        return;
    }

    std::vector<LiveUnit> units;
    std::vector<AudioMixerUnitDesc> descs;
    std::vector<bool> reused(liveGroup.units.size(), false);
    std::vector<bool> fresh;
    for (const MixerUnit& unit : group.units)
    {
        LiveUnit made;
        made.kind = unit.kind;
        made.target = unit.target;
        made.targetUnit = unit.targetUnit;
        made.id = unit.id;
        made.effect = unit.effect;
        made.bypass = unit.bypass;
        made.wetMixing = unit.wetMixing;
        AudioMixerUnitDesc desc;
        desc.kind = static_cast<uint8_t>(unit.kind) > 3 ? AudioMixerUnitKind::Attenuation : static_cast<AudioMixerUnitKind>(unit.kind);
        bool isNew = false;
        switch (unit.kind)
        {
        case MixerUnitKind::Send:
        {
            bool missing = false;
            made.resolvedTargetUnit = LiveTargetUnitIndex(mixer, unit, missing);
            const LiveGroup* target = LiveFindGroup(live, unit.target);
            desc.target = target != nullptr && !missing ? target->bus : 0;
            desc.targetUnit = made.resolvedTargetUnit;
            const ParameterBinding* level = LiveFindBinding(live.bindings, group.id, MixerParameterKind::SendLevel, unit.target);
            desc.level = AudioMixerLive::GainOf(level != nullptr ? level->Value() : -80.0f);
            break;
        }
        case MixerUnitKind::Receive:
            made.fedBySend = LiveFedBySend(mixer, group.id, unit.id);
            desc.fedBySend = made.fedBySend;
            break;
        case MixerUnitKind::Effect:
        {
            made.fedBySend = LiveFedBySend(mixer, group.id, unit.id);
            desc.fedBySend = made.fedBySend;
            for (size_t i = 0; i < liveGroup.units.size() && i < MaxBusUnits; ++i)
            {
                const LiveUnit& old = liveGroup.units[i];
                if (!reused[i] && old.instance != nullptr && old.id == unit.id && old.effect == unit.effect)
                {
                    reused[i] = true;
                    made.definition = old.definition;
                    made.instance = old.instance;
                    break;
                }
            }
            if (made.instance == nullptr)
                if (IAudioEffectDefinition* definition = AudioEffectRegistry::Find(unit.effect))
                {
                    made.instance = LiveMakeEffect(mixer, live.bindings, group.id, unit, definition);
                    made.definition = made.instance != nullptr ? definition : nullptr;
                    isNew = made.instance != nullptr;
                }
            desc.effect = made.instance;
            desc.bypass = unit.bypass;
            desc.wetMixing = unit.wetMixing;
            const ParameterBinding* wet = LiveFindBinding(live.bindings, group.id, MixerParameterKind::WetLevel, unit.id);
            desc.level = unit.wetMixing ? LiveWetOf(wet != nullptr ? wet->Value() : 100.0f) : 1.0f;
            break;
        }
        default: break;
        }
        units.push_back(std::move(made));
        descs.push_back(desc);
        fresh.push_back(isNew);
    }
    if (!system.SetBusUnits(liveGroup.bus, descs.data(), static_cast<uint32_t>(descs.size())))
    {
        QF_MIXER_LIVE_LOG(LogLevel::Error, "Build", "the chain of '{}' in the mixer '{}' couldn't be applied", group.id, mixer.virtualPath);
        for (size_t i = 0; i < units.size(); ++i)
            if (fresh[i])
                units[i].instance->Release();
        return;
    }
    for (size_t i = 0; i < liveGroup.units.size(); ++i)
        if (!reused[i] && liveGroup.units[i].instance != nullptr)
            system.RetireEffect(liveGroup.units[i].instance);
    for (size_t i = 0; i < units.size(); ++i)
        if (fresh[i])
            LiveMarkUnitUnpushed(live, group.id, units[i].id);
    liveGroup.units = std::move(units);
}

void LiveRetireGroup(LiveGroup& group, bool discard)
{
    for (LiveUnit& unit : group.units)
        if (unit.instance != nullptr)
        {
            if (discard)
                AudioSystem::Instance().DiscardEffect(unit.instance);
            else
                AudioSystem::Instance().RetireEffect(unit.instance);
            unit.instance = nullptr;
            unit.definition = nullptr;
        }
}

void LiveReleaseAsset(uint64_t& handle)
{
    if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
        AssetDatabase::ReleaseRef(asset);
    handle = 0;
}

void LiveReleaseHeld(AudioMixer& mixer, AudioMixerLiveState& live)
{
    for (auto& held : live.held)
        if (held.holding)
            LiveReleaseAsset(held.asset);
    live.held.clear();
    if (live.holdsSelf)
    {
        live.holdsSelf = false;
        AssetDatabase::ReleaseRef(&mixer);
    }
}

// The teardown of OnUnload and the destructor.
void LiveUnload(AudioMixer& mixer)
{
    auto* live = static_cast<AudioMixerLiveState*>(mixer.liveMixer);
    if (live == nullptr || !live->applied)
        return;
    AudioSystem& system = AudioSystem::Instance();
    if (!live->groups.empty())
    {
        system.BeginBatch();
        for (LiveGroup& group : live->groups)
        {
            system.DestroyBus(group.bus);
            LiveRetireGroup(group, false);
        }
        system.EndBatch();
    }
    live->groups.clear();
    LiveReleaseAsset(live->outputMixer);
    LiveReleaseHeld(mixer, *live);
    live->applied = false;
    live->built = false;
    live->active = false;
    ++live->generation;
    LiveUnregister(mixer.GetHandle());
}

float LiveTransitionFactor(MixerTransitionType type, float g)
{
    switch (type)
    {
    case MixerTransitionType::Smoothstep: return (3.0f - 2.0f * g) * g * g;
    case MixerTransitionType::Squared: return g * g;
    case MixerTransitionType::SquareRoot: return std::sqrt(g);
    case MixerTransitionType::BrickwallStart: return g > 0.0f ? 1.0f : 0.0f;
    case MixerTransitionType::BrickwallEnd: return g >= 1.0f ? 1.0f : 0.0f;
    default: return g;
    }
}

void LiveAdvance(AudioMixerLiveState& live, float delta)
{
    // Only a positive frame time moves the clock: a negative one would take the curves below 0 (the square
    // root gives NaN) and a NaN would end the transition at once.
    if (delta > 0.0f)
        live.elapsed += delta;
    const float g = live.duration > 0.0f ? std::min(1.0f, live.elapsed / live.duration) : 1.0f;
    for (ParameterBinding& binding : live.bindings)
    {
        if (g >= 1.0f)
        {
            binding.current = binding.to;
            continue;
        }
        const bool level = binding.ref.parameter == MixerParameterKind::Volume || binding.ref.parameter == MixerParameterKind::SendLevel;
        if (binding.type == MixerTransitionType::Attenuation && level)
        {
            const float from = AudioMixerLive::GainOf(binding.from);
            const float gain = from + (AudioMixerLive::GainOf(binding.to) - from) * g;
            binding.current = gain > 0.0001f ? 20.0f * std::log10(gain) : -80.0f;
        }
        else
            binding.current = binding.from + (binding.to - binding.from) * LiveTransitionFactor(binding.type, g);
    }
    live.active = g < 1.0f;
}

const MixerExposedParameter* LiveExposed(const AudioMixer& mixer, std::string_view name)
{
    for (const MixerExposedParameter& exposed : mixer.exposedParameters)
        if (exposed.name == name)
            return &exposed;
    return nullptr;
}

ParameterBinding* LiveExposedBinding(const AudioMixer& mixer, std::string_view name, AudioMixerLiveState*& live)
{
    const MixerExposedParameter* exposed = LiveExposed(mixer, name);
    live = AudioMixerLive::Of(mixer);
    if (exposed == nullptr || live == nullptr)
        return nullptr;
    return LiveFindBinding(live->bindings, exposed->ref);
}

// Loads a sub-asset by its key and keeps it in the held list; 0 when anything is missing.
uint64_t LiveHoldSubAsset(AudioMixer& mixer, const std::string& key, const TypeInfo* type)
{
    AudioMixerLiveState* live = AudioMixerLive::Of(mixer);
    if (live == nullptr || !live->built)
        return 0;
    const MixerSubAssetRecord* record = nullptr;
    for (const MixerSubAssetRecord& entry : mixer.subAssets)
        if (entry.key == key)
            record = &entry;
    if (record == nullptr)
        return 0;
    Asset* asset = AssetDatabase::LoadProduct(record->guid);
    if (asset == nullptr)
        return 0;
    if (asset->GetTypeHash() != type->Hash)
    {
        AssetDatabase::ReleaseRef(asset);
        return 0;
    }
    const uint64_t handle = asset->GetHandle();
    for (const auto& held : live->held)
        if (held.asset == handle)
        {
            AssetDatabase::ReleaseRef(asset);
            return handle;
        }
    live->held.push_back({handle, true});
    return handle;
}

// Held sub-assets: one only the held list references is released, so an unused mixer can unload; while
// one is used elsewhere the live mixer keeps its own mixer loaded.
void LiveTendHeld(AudioMixer& mixer, AudioMixerLiveState& live)
{
    bool usedElsewhere = false;
    for (auto& held : live.held)
    {
        auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(held.asset));
        if (asset == nullptr)
        {
            held.asset = 0;
            continue;
        }
        if (held.holding && asset->referenceCount.load() <= 1)
        {
            LiveReleaseAsset(held.asset);
            continue;
        }
        usedElsewhere = true;
    }
    live.held.erase(std::remove_if(live.held.begin(), live.held.end(), [](const auto& held) { return held.asset == 0; }),
                    live.held.end());
    if (usedElsewhere && !live.holdsSelf)
    {
        Asset* self = AssetDatabase::LoadProduct(mixer.assetId);
        if (self == &mixer)
            live.holdsSelf = true;
        else if (self != nullptr)
            AssetDatabase::ReleaseRef(self);
    }
    else if (!usedElsewhere && live.holdsSelf)
    {
        live.holdsSelf = false;
        AssetDatabase::ReleaseRef(&mixer);
    }
}
} // namespace

namespace AudioMixerLive
{
float GainOf(float decibels) { return decibels > -80.0f ? std::pow(10.0f, std::min(decibels, 20.0f) / 20.0f) : 0.0f; }

float ParameterValueToEngine(MixerParameterKind kind, float value)
{
    switch (kind)
    {
    case MixerParameterKind::Volume:
    case MixerParameterKind::SendLevel: return GainOf(value);
    case MixerParameterKind::Pitch: return LiveClampNaNLow(value, 0.01f, 10.0f);
    case MixerParameterKind::WetLevel: return LiveWetOf(value);
    case MixerParameterKind::EffectParameter: return value;
    default: return 1.0f;
    }
}

AudioMixerLiveState* Of(const AudioMixer& mixer)
{
    auto* live = static_cast<AudioMixerLiveState*>(mixer.liveMixer);
    return live != nullptr && live->applied ? live : nullptr;
}

bool ApplyChanges(AudioMixer& mixer)
{
    std::string message;
    if (!mixer.Validate(message))
    {
        QF_MIXER_LIVE_LOG(LogLevel::Error, "ApplyChanges", "the mixer '{}' can't be applied: {}", mixer.virtualPath, message);
        return false;
    }
    auto* live = static_cast<AudioMixerLiveState*>(mixer.liveMixer);
    if (live == nullptr)
    {
        live = new AudioMixerLiveState();
        mixer.liveMixer = live;
    }
    if (!live->applied)
    {
        live->applied = true;
        LiveRegister(mixer.GetHandle());
    }
    Build(mixer, *live);
    return true;
}

BusHandle ResolveOutput(AudioMixer& mixer, AudioMixerLiveState& live)
{
    if (mixer.outputMixer.IsZero())
    {
        LiveReleaseAsset(live.outputMixer);
        return 0;
    }
    auto* output = LiveResolveMixer(live.outputMixer);
    if (output == nullptr || output->assetId != mixer.outputMixer)
    {
        LiveReleaseAsset(live.outputMixer);
        output = nullptr;
        if (Asset* product = AssetDatabase::LoadProduct(mixer.outputMixer))
        {
            output = dynamic_cast<AudioMixer*>(product);
            if (output == nullptr)
                AssetDatabase::ReleaseRef(product);
            else
                live.outputMixer = output->GetHandle();
        }
    }
    if (output == nullptr)
    {
        if (!live.outputWarned)
        {
            live.outputWarned = true;
            QF_MIXER_LIVE_LOG(LogLevel::Warn, "ResolveOutput", "the mixer '{}' outputs to mixer {:016x}-{:016x} (not a loadable mixer, top group feeds the listener)",
                              mixer.virtualPath, mixer.outputMixer.A, mixer.outputMixer.B);
        }
        return 0;
    }
    const AudioMixer* hop = output;
    for (uint32_t step = 0; step < LiveMaxOutputHops && hop != nullptr; ++step)
    {
        if (hop == &mixer)
        {
            if (!live.outputWarned)
            {
                live.outputWarned = true;
                QF_MIXER_LIVE_LOG(LogLevel::Warn, "ResolveOutput", "the mixer '{}' outputs through a chain of mixers looping back to it (top group feeds the listener)",
                                  mixer.virtualPath);
            }
            return 0;
        }
        if (hop->outputMixer.IsZero())
            break;
        hop = dynamic_cast<const AudioMixer*>(AssetDatabase::FindLoaded(hop->outputMixer));
    }
    live.outputWarned = false;
    AudioMixerLiveState* outputLive = Of(*output);
    if (outputLive == nullptr || !outputLive->built)
        return 0;
    const LiveGroup* group = LiveFindGroup(*outputLive, mixer.outputGroup);
    return group != nullptr ? group->bus : 0;
}

void Build(AudioMixer& mixer, AudioMixerLiveState& live)
{
    AudioSystem& system = AudioSystem::Instance();
    if (!system.IsRunning())
        return;
    system.BeginBatch();
    const BusHandle output = ResolveOutput(mixer, live);

    // Removed groups, and groups whose bus is gone.
    for (auto it = live.groups.begin(); it != live.groups.end();)
    {
        if (mixer.FindGroup(it->id) == AudioMixer::NotFound || it->bus == 0)
        {
            if (it->bus != 0)
                system.DestroyBus(it->bus);
            LiveRetireGroup(*it, false);
            it = live.groups.erase(it);
        }
        else
            ++it;
    }
    // Re-parented groups wait at the listener; changed sends are cut before anything is re-routed.
    for (LiveGroup& group : live.groups)
    {
        const MixerGroup& asset = mixer.groups[mixer.FindGroup(group.id)];
        if (asset.parent != group.routedParent)
        {
            system.SetBusOutput(group.bus, 0);
            group.routingPending = true;
        }
        if (LiveSendTargets(asset.units) != LiveSendTargets(group.units))
        {
            AudioMixerUnitDesc lone;
            if (system.SetBusUnits(group.bus, &lone, 1))
            {
                LiveRetireGroup(group, false);
                group.units.clear();
                group.units.emplace_back();
            }
        }
    }

    const std::vector<uint32_t> order = LiveParentFirstOrder(mixer);
    for (uint32_t index : order)
    {
        const MixerGroup& asset = mixer.groups[index];
        if (LiveFindGroup(live, asset.id) != nullptr)
            continue;
        AudioBusDesc desc;
        if (asset.parent.empty())
            desc.output = output;
        else if (const LiveGroup* parent = LiveFindGroup(live, asset.parent))
            desc.output = parent->bus;
        desc.clock = asset.clock == MixerClock::Gameplay ? AudioBusClock::Gameplay : AudioBusClock::Wall;
        desc.followTimeScale = asset.followTimeScale;
        const ParameterBinding* volume = LiveFindBinding(live.bindings, asset.id, MixerParameterKind::Volume, {});
        const ParameterBinding* pitch = LiveFindBinding(live.bindings, asset.id, MixerParameterKind::Pitch, {});
        const uint32_t start = mixer.StartSnapshotIndex();
        desc.volume = GainOf(volume != nullptr ? volume->Value() : mixer.SnapshotValue(start, asset.id, MixerParameterKind::Volume, {}, {}));
        desc.pitch = ParameterValueToEngine(MixerParameterKind::Pitch, pitch != nullptr ? pitch->Value()
                                                                                        : mixer.SnapshotValue(start, asset.id, MixerParameterKind::Pitch, {}, {}));
        const BusHandle bus = system.CreateBus(desc);
        if (bus == 0)
            continue;
        LiveGroup group;
        group.id = asset.id;
        group.bus = bus;
        group.routedParent = asset.parent;
        group.clock = asset.clock;
        group.followTimeScale = asset.followTimeScale;
        group.units.emplace_back(); // a new bus starts with its lone Attenuation
        live.groups.push_back(std::move(group));
        if (asset.parent.empty())
            live.outputBus = output;
    }
    // Routing.
    for (uint32_t index : order)
    {
        const MixerGroup& asset = mixer.groups[index];
        LiveGroup* group = LiveFindGroup(live, asset.id);
        if (group == nullptr)
            continue;
        if (!asset.parent.empty())
        {
            if (group->routingPending || group->routedParent != asset.parent)
            {
                const LiveGroup* parent = LiveFindGroup(live, asset.parent);
                system.SetBusOutput(group->bus, parent != nullptr ? parent->bus : 0);
            }
        }
        else if (group->routingPending || !group->routedParent.empty() || output != live.outputBus)
        {
            if (system.SetBusOutput(group->bus, output))
                live.outputBus = output;
        }
        group->routedParent = asset.parent;
        group->routingPending = false;
    }

    LiveBuildBindings(mixer, live);
    for (uint32_t index : order)
        if (LiveGroup* group = LiveFindGroup(live, mixer.groups[index].id))
            LiveBuildChain(mixer, live, mixer.groups[index], *group);
    for (uint32_t index : order)
    {
        const MixerGroup& asset = mixer.groups[index];
        LiveGroup* group = LiveFindGroup(live, asset.id);
        if (group == nullptr)
            continue;
        if (asset.bypassEffects != group->bypassEffects)
            system.SetBusBypassEffects(group->bus, group->bypassEffects = asset.bypassEffects);
        if (asset.clock != group->clock || asset.followTimeScale != group->followTimeScale)
        {
            group->clock = asset.clock;
            group->followTimeScale = asset.followTimeScale;
            system.SetBusClock(group->bus, asset.clock == MixerClock::Gameplay ? AudioBusClock::Gameplay : AudioBusClock::Wall,
                               asset.followTimeScale);
        }
        if (asset.mute != group->mute)
            system.SetBusMute(group->bus, group->mute = asset.mute);
        if (asset.solo != group->solo)
            system.SetBusSolo(group->bus, group->solo = asset.solo);
    }
    live.built = true;
    ++live.generation;
    PushParameters(live, LiveDefaultRamp);
    system.EndBatch();
}

void PushParameters(AudioMixerLiveState& live, uint32_t ramp)
{
    AudioSystem& system = AudioSystem::Instance();
    if (!live.built || !system.IsRunning())
        return;
    for (ParameterBinding& binding : live.bindings)
    {
        const float v = binding.Value();
        if (binding.pushed && LiveSame(v, binding.lastPushed))
            continue;
        switch (binding.ref.parameter)
        {
        case MixerParameterKind::Volume: system.SetBusVolume(binding.bus, GainOf(v), ramp); break;
        case MixerParameterKind::Pitch: system.SetBusPitch(binding.bus, ParameterValueToEngine(MixerParameterKind::Pitch, v), ramp); break;
        case MixerParameterKind::SendLevel: system.SetUnitLevel(binding.bus, binding.unit, GainOf(v), ramp); break;
        case MixerParameterKind::WetLevel: system.SetUnitLevel(binding.bus, binding.unit, LiveWetOf(v), ramp); break;
        case MixerParameterKind::EffectParameter:
            if (binding.effectParameter < 0)
                continue;
            system.SetUnitParameter(binding.bus, binding.unit, static_cast<uint32_t>(binding.effectParameter),
                                    LiveClampNaNLow(v, binding.minimum, binding.maximum));
            break;
        default: break;
        }
        binding.lastPushed = v;
        binding.pushed = true;
    }
}

void ResetToStartSnapshot()
{
    for (uint64_t handle : LiveRegistry())
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        AudioMixerLiveState* live = mixer != nullptr ? Of(*mixer) : nullptr;
        if (live == nullptr)
            continue;
        const uint32_t start = mixer->StartSnapshotIndex();
        for (ParameterBinding& binding : live->bindings)
        {
            binding.from = binding.to = binding.current = mixer->SnapshotValue(
                start, binding.ref.group, binding.ref.parameter, binding.ref.target, binding.ref.effectParameter);
            binding.overridden = false;
        }
        live->snapshotIndices.clear();
        live->snapshotWeights.clear();
        live->active = false;
        PushParameters(*live, LiveDefaultRamp);
    }
}

void RebuildUsersOfEffect(std::string_view effect)
{
    for (uint64_t handle : std::vector<uint64_t>(LiveRegistry()))
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        AudioMixerLiveState* live = mixer != nullptr ? Of(*mixer) : nullptr;
        if (live == nullptr || !live->built)
            continue;
        bool uses = false;
        for (const MixerGroup& group : mixer->groups)
            for (const MixerUnit& unit : group.units)
                uses = uses || (unit.kind == MixerUnitKind::Effect && unit.effect == effect);
        if (uses)
            Build(*mixer, *live);
    }
}

void DetachEffectInstances(const IAudioEffectDefinition* definition, std::vector<IAudioEffectInstance*>& collection)
{
    for (uint64_t handle : LiveRegistry())
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        AudioMixerLiveState* live = mixer != nullptr ? Of(*mixer) : nullptr;
        if (live == nullptr)
            continue;
        for (LiveGroup& group : live->groups)
            for (uint32_t i = 0; i < group.units.size(); ++i)
            {
                LiveUnit& unit = group.units[i];
                if (unit.definition != definition || unit.instance == nullptr)
                    continue;
                AudioSystem::Instance().SetUnitEffect(group.bus, i, nullptr);
                collection.push_back(unit.instance);
                unit.instance = nullptr;
                unit.definition = nullptr;
                for (ParameterBinding& binding : live->bindings)
                    if (binding.ref.parameter == MixerParameterKind::EffectParameter && binding.ref.group == group.id &&
                        binding.ref.target == unit.id)
                        binding.effectParameter = -1;
            }
    }
}

void RebuildAll()
{
    AudioSystem& system = AudioSystem::Instance();
    const uint32_t rate = system.OutputSampleRate();
    const uint32_t channels = system.OutputChannels();
    const bool changed = rate != LiveSeenRate || channels != LiveSeenChannels;
    LiveSeenRate = rate;
    LiveSeenChannels = channels;
    for (uint64_t handle : std::vector<uint64_t>(LiveRegistry()))
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        AudioMixerLiveState* live = mixer != nullptr ? Of(*mixer) : nullptr;
        if (live == nullptr || !live->built)
            continue;
        if (changed)
            for (LiveGroup& group : live->groups)
            {
                const uint32_t index = mixer->FindGroup(group.id);
                for (uint32_t i = 0; i < group.units.size(); ++i)
                {
                    LiveUnit& unit = group.units[i];
                    if (unit.instance == nullptr || index == AudioMixer::NotFound || i >= mixer->groups[index].units.size())
                        continue;
                    IAudioEffectInstance* made = LiveMakeEffect(*mixer, live->bindings, group.id, mixer->groups[index].units[i], unit.definition);
                    if (system.SetUnitEffect(group.bus, i, made))
                    {
                        system.RetireEffect(unit.instance); // the render thread may be inside it this block
                        unit.instance = made;
                        if (made == nullptr)
                            unit.definition = nullptr;
                        LiveMarkUnitUnpushed(*live, group.id, unit.id);
                    }
                    else if (made != nullptr)
                        made->Release();
                }
            }
        Build(*mixer, *live);
    }
}

void RebuildRegistered()
{
    AudioSystem& system = AudioSystem::Instance();
    LiveSeenRate = system.OutputSampleRate();
    LiveSeenChannels = system.OutputChannels();
    for (uint64_t handle : std::vector<uint64_t>(LiveRegistry()))
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        if (AudioMixerLiveState* live = mixer != nullptr ? Of(*mixer) : nullptr)
            Build(*mixer, *live);
    }
}

void MarkGameplayFrame() { LiveGameplayFrame = true; }

void UpdateAll()
{
    const TimeState* time = Time::GetState();
    UpdateAll(time != nullptr ? time->unscaledDeltaTime : 0.0f, time != nullptr ? time->deltaTime : 0.0f, LiveGameplayFrame);
    LiveGameplayFrame = false;
}

void UpdateAll(float unscaledDelta, float scaledDelta, bool gameplayRan)
{
    const uint32_t rate = AudioSystem::Instance().OutputSampleRate();
    uint32_t ramp = LiveDefaultRamp;
    const double frame = static_cast<double>(unscaledDelta) * rate;
    if (rate != 0 && frame >= LiveDefaultRamp)
        ramp = static_cast<uint32_t>(std::min(frame, rate / 10.0));
    for (uint64_t handle : std::vector<uint64_t>(LiveRegistry()))
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        AudioMixerLiveState* live = mixer != nullptr ? Of(*mixer) : nullptr;
        if (live == nullptr)
            continue;
        LiveTendHeld(*mixer, *live);
        if (!live->built)
            Build(*mixer, *live);
        else
        {
            const BusHandle output = ResolveOutput(*mixer, *live);
            if (output != live->outputBus)
                for (LiveGroup& group : live->groups)
                    if (group.routedParent.empty() && AudioSystem::Instance().SetBusOutput(group.bus, output))
                        live->outputBus = output;
        }
        if (live->active)
        {
            const bool unscaled = mixer->updateMode == AudioMixerUpdateMode::UnscaledTime;
            LiveAdvance(*live, gameplayRan ? (unscaled ? unscaledDelta : scaledDelta) : 0.0f);
        }
        PushParameters(*live, ramp);
    }
    LiveCompact();
}

void ShutdownAll()
{
    for (uint64_t handle : LiveRegistry())
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        auto* live = mixer != nullptr ? static_cast<AudioMixerLiveState*>(mixer->liveMixer) : nullptr;
        if (live == nullptr)
            continue;
        for (LiveGroup& group : live->groups)
            LiveRetireGroup(group, true);
        live->groups.clear();
        live->outputBus = 0;
        live->built = false;
        ++live->generation;
        for (ParameterBinding& binding : live->bindings)
        {
            binding.bus = 0;
            binding.pushed = false;
        }
    }
}

void ReleaseAll()
{
    for (uint64_t handle : LiveRegistry())
    {
        AudioMixer* mixer = LiveResolveMixer(handle);
        auto* live = mixer != nullptr ? static_cast<AudioMixerLiveState*>(mixer->liveMixer) : nullptr;
        if (live == nullptr)
            continue;
        live->applied = false;
        live->active = false;
        LiveReleaseHeld(*mixer, *live);
    }
    std::vector<uint64_t>().swap(LiveRegistry());
}

uint32_t LiveMixerCount()
{
    uint32_t count = 0;
    for (uint64_t handle : LiveRegistry())
        count += handle != 0 && LiveResolveMixer(handle) != nullptr ? 1 : 0;
    return count;
}

std::vector<AudioMixer*> LiveMixers()
{
    std::vector<AudioMixer*> mixers;
    for (uint64_t handle : LiveRegistry())
        if (AudioMixer* mixer = handle != 0 ? LiveResolveMixer(handle) : nullptr)
            mixers.push_back(mixer);
    return mixers;
}

void Destroy(AudioMixer& mixer)
{
    LiveUnload(mixer);
    delete static_cast<AudioMixerLiveState*>(mixer.liveMixer);
    mixer.liveMixer = nullptr;
}
} // namespace AudioMixerLive

AudioMixer::~AudioMixer() { AudioMixerLive::Destroy(*this); }

void AudioMixer::OnLoad() { AudioMixerLive::ApplyChanges(*this); }

void AudioMixer::OnUnload() { LiveUnload(*this); }

bool AudioMixer::TransitionToSnapshots(const std::vector<std::string>& ids, const std::vector<float>& weights, float seconds)
{
    AudioMixerLiveState* live = AudioMixerLive::Of(*this);
    if (live == nullptr || ids.empty() || ids.size() != weights.size())
        return false;
    // A weight that is not finite counts as 0, like a negative one: it would turn every blended value into NaN.
    std::vector<float> used(weights.size());
    for (size_t i = 0; i < weights.size(); ++i)
        used[i] = std::isfinite(weights[i]) ? std::max(weights[i], 0.0f) : 0.0f;
    std::vector<uint32_t> indices;
    float sum = 0.0f;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        uint32_t found = NotFound;
        for (uint32_t s = 0; s < snapshots.size() && found == NotFound; ++s)
            if (snapshots[s].id == ids[i])
                found = s;
        if (found == NotFound)
        {
            QF_MIXER_LIVE_LOG(LogLevel::Warn, "TransitionToSnapshots", "the mixer '{}' has no snapshot '{}'", virtualPath, ids[i]);
            return false;
        }
        indices.push_back(found);
        sum += used[i];
    }
    if (!(sum > 0.0f) || !std::isfinite(sum))
        return false;
    size_t dominant = 0;
    for (size_t i = 1; i < used.size(); ++i)
        if (used[i] > used[dominant])
            dominant = i;
    const MixerSnapshot& lead = snapshots[indices[dominant]];
    for (ParameterBinding& binding : live->bindings)
    {
        float blended = 0.0f;
        for (size_t j = 0; j < indices.size(); ++j)
            blended += used[j] * SnapshotValue(indices[j], binding.ref.group, binding.ref.parameter,
                                                                  binding.ref.target, binding.ref.effectParameter);
        binding.to = blended / sum;
        binding.from = binding.current;
        binding.type = MixerTransitionType::Lerp;
        for (const MixerTransition& transition : lead.transitions)
            if (transition.ref == binding.ref)
            {
                binding.type = transition.type;
                break;
            }
    }
    live->snapshotIndices = indices;
    live->snapshotWeights = used;
    live->elapsed = 0.0f;
    live->duration = std::isnan(seconds) ? 0.0f : std::max(seconds, 0.0f);
    live->active = true;
    if (live->duration == 0.0f)
    {
        for (ParameterBinding& binding : live->bindings)
            binding.current = binding.to;
        live->active = false;
        AudioMixerLive::PushParameters(*live, LiveDefaultRamp);
    }
    return true;
}

bool AudioMixer::TransitionToSnapshots(const std::vector<uint64_t>& handles, const std::vector<float>& weights, float seconds)
{
    std::vector<std::string> ids;
    for (uint64_t handle : handles)
    {
        auto* snapshot = dynamic_cast<AudioMixerSnapshot*>(ObjectRegistry::Resolve(handle));
        if (snapshot == nullptr || snapshot->mixer != assetId)
        {
            QF_MIXER_LIVE_LOG(LogLevel::Warn, "TransitionToSnapshots", "the mixer '{}' was asked to transition to a snapshot it doesn't have",
                              virtualPath);
            return false;
        }
        ids.push_back(snapshot->snapshotId);
    }
    return TransitionToSnapshots(ids, weights, seconds);
}

bool AudioMixer::TransitionToSnapshot(std::string_view id, float seconds)
{
    return TransitionToSnapshots(std::vector<std::string>{std::string(id)}, std::vector<float>{1.0f}, seconds);
}

bool AudioMixer::SetExposedParameter(std::string_view name, float value)
{
    AudioMixerLiveState* live = nullptr;
    ParameterBinding* binding = LiveExposedBinding(*this, name, live);
    // A parameter the effect doesn't have can never be heard: refuse it rather than report success. A NaN
    // has no level, pitch or setting to clamp to, so it changes nothing either.
    if (binding == nullptr || binding->lacksParameter || std::isnan(value))
        return false;
    binding->overrideValue = value;
    binding->overridden = true;
    AudioMixerLive::PushParameters(*live, LiveDefaultRamp);
    return true;
}

bool AudioMixer::GetExposedParameter(std::string_view name, float& value) const
{
    AudioMixerLiveState* live = nullptr;
    const ParameterBinding* binding = LiveExposedBinding(*this, name, live);
    if (binding == nullptr)
        return false;
    value = binding->Value();
    return true;
}

bool AudioMixer::ClearExposedParameter(std::string_view name)
{
    AudioMixerLiveState* live = nullptr;
    ParameterBinding* binding = LiveExposedBinding(*this, name, live);
    if (binding == nullptr)
        return false;
    binding->overridden = false;
    AudioMixerLive::PushParameters(*live, LiveDefaultRamp);
    return true;
}

uint64_t AudioMixer::FindSnapshot(std::string_view name)
{
    for (const MixerSnapshot& snapshot : snapshots)
        if (snapshot.name == name)
            return LiveHoldSubAsset(*this, fmt::format("Snapshots/{}", snapshot.id), AudioMixerSnapshot::StaticType());
    return 0;
}

uint32_t AudioMixer::FindMatchingGroups(std::string_view text, std::vector<uint64_t>& out)
{
    uint32_t count = 0;
    for (const MixerGroup& group : groups)
    {
        std::string path = group.name;
        for (uint32_t parent = FindGroup(group.parent), hops = 0; parent != NotFound && hops < groups.size();
             parent = FindGroup(groups[parent].parent), ++hops)
            path = fmt::format("{}/{}", groups[parent].name, path);
        if (!text.empty() && path.find(text) == std::string::npos)
            continue;
        if (const uint64_t handle = LiveHoldSubAsset(*this, fmt::format("Groups/{}", group.id), AudioMixerGroup::StaticType()))
        {
            out.push_back(handle);
            ++count;
        }
    }
    return count;
}

BusHandle AudioMixerGroup::GetBus()
{
    AudioMixer* owner = GetMixer();
    AudioMixerLiveState* live = owner != nullptr ? AudioMixerLive::Of(*owner) : nullptr;
    if (live == nullptr || !live->built)
        return 0;
    if (cachedGeneration == static_cast<uint32_t>(live->generation))
        return cachedBus;
    const LiveGroup* group = LiveFindGroup(*live, groupId);
    cachedBus = group != nullptr ? group->bus : 0;
    cachedGeneration = static_cast<uint32_t>(live->generation);
    return cachedBus;
}

BusHandle AudioMixerGroup::ResolveBus(uint64_t handle)
{
    auto* group = dynamic_cast<AudioMixerGroup*>(ObjectRegistry::Resolve(handle));
    return group != nullptr ? group->GetBus() : 0;
}

bool AudioMixerSnapshot::TransitionTo(float seconds)
{
    AudioMixer* owner = GetMixer();
    return owner != nullptr && owner->TransitionToSnapshot(snapshotId, seconds);
}
} // namespace Quillfern

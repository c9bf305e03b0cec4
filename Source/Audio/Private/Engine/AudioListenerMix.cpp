#include "AudioListenerMix.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
float ReverbZoneWeight(float distance, float minDistance, float maxDistance)
{
    if (!std::isfinite(distance))
        return 0.0f;
    const float minimum = std::max(minDistance, 0.0f);
    if (distance <= minimum)
        return 1.0f;
    if (minimum < maxDistance && distance < maxDistance)
        return (maxDistance - distance) / (maxDistance - minimum);
    return 0.0f;
}

bool ReverbZones::Blend(const ReverbZoneInfo* zones, uint32_t count, const Vec3& point, ReverbPresetValues& out)
{
    std::vector<ReverbZoneSample> samples(count);
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        samples[i].values = zones[i].values;
        samples[i].weight = ReverbZoneWeight((zones[i].position - point).Length(), zones[i].minDistance, zones[i].maxDistance);
        sum += samples[i].weight;
    }
    out = BlendReverbZones(samples.data(), count);
    return sum > 0.0f;
}

namespace
{
AudioMixerUnitDesc EffectUnit(IAudioEffectInstance* instance)
{
    AudioMixerUnitDesc unit;
    unit.kind = AudioMixerUnitKind::Effect;
    unit.level = 1.0f;
    unit.effect = instance;
    return unit;
}

void ReleaseNow(IAudioEffectInstance* instance)
{
    if (instance != nullptr)
        instance->Release();
}
} // namespace

BusHandle AudioListenerMix::MakeBus(IAudioEngine& engine) const
{
    AudioBusDesc desc;
    desc.output = OutputHandle;
    return engine.CreateBus(desc);
}

void AudioListenerMix::NoteFormat(IAudioEngine& engine)
{
    InstanceRate = engine.OutputSampleRate();
    InstanceChannels = engine.OutputChannels();
}

namespace
{
// Notes the values an instance was made with (at most the array's size).
template <size_t N>
void NoteSent(std::array<float, N>& sent, const std::vector<float>& values)
{
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), N)), sent.begin());
}
} // namespace

IAudioEffectInstance* AudioListenerMix::MakeInstance(IAudioEngine& engine, ListenerFilterEntry& entry)
{
    if (entry.definition == nullptr || !engine.IsRunning())
        return nullptr;
    const std::vector<float> values = AudioEffects::ResolveParameters(entry.definition, entry.values.data(), entry.valueCount);
    NoteSent(entry.sent, values);
    AudioEffectFormat format;
    if (!engine.DescribeEffectFormat(format, nullptr, values.data(), static_cast<uint32_t>(values.size())))
        return nullptr;
    IAudioEffectInstance* instance = entry.definition->CreateInstance(format);
    if (instance == nullptr)
        QF_LOG_WARN("Audio", "the effect '{}' couldn't make an instance for a listener's filter (sound passes through)",
                    entry.effect);
    NoteFormat(engine);
    return instance;
}

IAudioEffectInstance* AudioListenerMix::MakeReverbInstance(IAudioEngine& engine, const float* values)
{
    if (ReverbDefinition == nullptr || !engine.IsRunning())
        return nullptr;
    const std::vector<float> resolved = AudioEffects::ResolveParameters(ReverbDefinition, values, ReverbParameterCount);
    NoteSent(ReverbSent, resolved);
    AudioEffectFormat format;
    if (!engine.DescribeEffectFormat(format, nullptr, resolved.data(), static_cast<uint32_t>(resolved.size())))
        return nullptr;
    IAudioEffectInstance* instance = ReverbDefinition->CreateInstance(format);
    NoteFormat(engine);
    return instance;
}

void AudioListenerMix::SendChangedValues(IAudioEngine& engine, ListenerFilterEntry& entry, uint32_t unit,
                                         const float* values, uint32_t count)
{
    const uint32_t declared = AudioEffects::DeclaredParameterCount(entry.definition);
    for (uint32_t p = 0; p < count && p < MaxFilterParameters; ++p)
    {
        if (entry.values[p] == values[p])
            continue;
        entry.values[p] = values[p];
        if (entry.instance != nullptr && p < declared)
        {
            entry.sent[p] = AudioEffects::ClampParameter(entry.definition, p, values[p]);
            engine.SetUnitParameter(FilterBusHandle, unit, p, entry.sent[p]);
        }
    }
}

namespace
{
// The values resolved against the definition's current table; only those that differ from what the instance
// holds are sent.
template <size_t N>
void SendMoved(IAudioEngine& engine, BusHandle bus, uint32_t unit, const IAudioEffectDefinition* definition,
               const float* values, uint32_t count, std::array<float, N>& sent)
{
    const std::vector<float> resolved = AudioEffects::ResolveParameters(definition, values, count);
    for (uint32_t p = 0; p < resolved.size(); ++p)
    {
        if (p < N && sent[p] == resolved[p])
            continue;
        if (p < N)
            sent[p] = resolved[p];
        engine.SetUnitParameter(bus, unit, p, resolved[p]);
    }
}
} // namespace

void AudioListenerMix::UpdateParameters(IAudioEngine& engine, const IAudioEffectDefinition* definition)
{
    if (definition == nullptr || !engine.IsRunning())
        return;
    for (uint32_t i = 0; i < Entries.size(); ++i)
    {
        ListenerFilterEntry& entry = Entries[i];
        if (entry.definition == definition && entry.instance != nullptr && FilterBusHandle != 0)
            SendMoved(engine, FilterBusHandle, i, definition, entry.values.data(), entry.valueCount, entry.sent);
    }
    if (ReverbDefinition == definition && ReverbInstance != nullptr && ReverbBusHandle != 0)
        SendMoved(engine, ReverbBusHandle, 0, definition, ReverbValues.data(), ReverbParameterCount, ReverbSent);
}

void AudioListenerMix::Rebuild(IAudioEngine& engine, const SceneObject* object, BusHandle output, int32_t filterCount,
                               const ReverbZoneInfo* zones, uint32_t zoneCount)
{
    if (!engine.IsRunning())
        return;
    OutputHandle = output;
    RebuildFilters(engine, object, filterCount);
    if (FilterBusHandle != 0 && FilterBusOutput != OutputHandle && engine.SetBusOutput(FilterBusHandle, OutputHandle))
        FilterBusOutput = OutputHandle;
    BuildZones(engine, object, zones, zoneCount);
}

void AudioListenerMix::RebuildFilters(IAudioEngine& engine, const SceneObject* object, int32_t filterCount)
{
    if (filterCount <= 0 && Entries.empty())
        return;
    AudioFilterChain chain;
    if (object != nullptr)
        AudioFilter::CollectChain(object, MaxFilters, chain);
    const uint32_t count = std::min(chain.count, MaxFilters);

    bool same = count == Entries.size();
    for (uint32_t i = 0; same && i < count; ++i)
        same = Entries[i].component == chain.components[i] && Entries[i].effect == chain.effects[i] &&
               Entries[i].valueCount == chain.parameterCount[i];
    if (same)
    {
        for (uint32_t i = 0; i < count; ++i)
            SendChangedValues(engine, Entries[i], i, chain.parameters + chain.firstParameter[i], chain.parameterCount[i]);
        return;
    }

    if (count == 0)
    {
        engine.DestroyBus(FilterBusHandle);
        for (ListenerFilterEntry& entry : Entries)
            if (entry.instance != nullptr)
                engine.RetireEffect(entry.instance);
        Entries.clear();
        FilterBusHandle = FilterBusOutput = 0;
        return;
    }

    if (FilterBusHandle == 0)
    {
        FilterBusHandle = MakeBus(engine);
        if (FilterBusHandle == 0)
            return; // tried again at the next rebuild
        FilterBusOutput = OutputHandle;
    }

    std::vector<ListenerFilterEntry> fresh(count);
    std::vector<bool> taken(Entries.size(), false);
    std::vector<bool> reused(count, false);
    for (uint32_t i = 0; i < count; ++i)
    {
        ListenerFilterEntry& entry = fresh[i];
        const float* values = chain.parameters + chain.firstParameter[i];
        entry.component = chain.components[i];
        entry.effect = std::string(chain.effects[i]);
        entry.valueCount = std::min(chain.parameterCount[i], MaxFilterParameters);
        std::copy(values, values + entry.valueCount, entry.values.begin());
        for (size_t old = 0; old < Entries.size(); ++old)
        {
            const ListenerFilterEntry& previous = Entries[old];
            if (taken[old] || previous.instance == nullptr || previous.component != entry.component ||
                previous.effect != entry.effect)
                continue;
            taken[old] = true;
            reused[i] = true;
            entry.definition = previous.definition;
            entry.instance = previous.instance;
            entry.sent = previous.sent;
            // The values it already had stay until the update after the units are set.
            std::copy(previous.values.begin(), previous.values.begin() + std::min(previous.valueCount, entry.valueCount),
                      entry.values.begin());
            break;
        }
        if (!reused[i])
        {
            entry.definition = AudioEffectRegistry::Find(entry.effect);
            entry.instance = MakeInstance(engine, entry);
        }
    }

    std::vector<AudioMixerUnitDesc> units;
    units.reserve(count + 1);
    for (const ListenerFilterEntry& entry : fresh)
        units.push_back(EffectUnit(entry.instance));
    units.push_back(AudioMixerUnitDesc{});
    if (!engine.SetBusUnits(FilterBusHandle, units.data(), static_cast<uint32_t>(units.size())))
    {
        QF_LOG_ERROR("Audio", "a listener's filters couldn't be applied to its bus");
        for (uint32_t i = 0; i < count; ++i)
            if (!reused[i])
                ReleaseNow(fresh[i].instance);
        return;
    }
    for (size_t old = 0; old < Entries.size(); ++old)
        if (!taken[old] && Entries[old].instance != nullptr)
            engine.RetireEffect(Entries[old].instance);
    Entries = std::move(fresh);
    for (uint32_t i = 0; i < count; ++i)
        if (reused[i])
            SendChangedValues(engine, Entries[i], i, chain.parameters + chain.firstParameter[i], chain.parameterCount[i]);
}

void AudioListenerMix::BuildZones(IAudioEngine& engine, const SceneObject* object, const ReverbZoneInfo* zones,
                                  uint32_t zoneCount)
{
    if (zoneCount == 0)
    {
        if (ReverbBusHandle != 0)
        {
            engine.DestroyBus(ReverbBusHandle);
            if (ReverbInstance != nullptr)
                engine.RetireEffect(ReverbInstance);
        }
        ReverbActiveFlag = false;
        ReverbBusHandle = ReverbBusOutput = 0;
        ReverbDefinition = nullptr;
        ReverbInstance = nullptr;
        return;
    }
    const Vec3 at = object != nullptr ? object->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
    ReverbPresetValues blended{};
    ReverbActiveFlag = ReverbZones::Blend(zones, zoneCount, at, blended);
    std::array<float, ReverbParameterCount> parameters = ReverbPresets::ToSfxReverbParameters(blended);
    parameters[0] = -10000.0f; // the bus returns the reverb alone

    if (ReverbBusHandle != 0)
    {
        if (ReverbBusOutput != OutputHandle && engine.SetBusOutput(ReverbBusHandle, OutputHandle))
            ReverbBusOutput = OutputHandle;
        const uint32_t declared = AudioEffects::DeclaredParameterCount(ReverbDefinition);
        for (uint32_t p = 0; p < ReverbParameterCount; ++p)
        {
            if (ReverbValues[p] == parameters[p])
                continue;
            ReverbValues[p] = parameters[p];
            if (ReverbInstance != nullptr && p < declared)
            {
                ReverbSent[p] = AudioEffects::ClampParameter(ReverbDefinition, p, parameters[p]);
                engine.SetUnitParameter(ReverbBusHandle, 0, p, ReverbSent[p]);
            }
        }
        return;
    }

    ReverbBusHandle = MakeBus(engine);
    if (ReverbBusHandle == 0)
        return;
    ReverbBusOutput = OutputHandle;
    ReverbDefinition = AudioEffectRegistry::Find("SFX Reverb");
    ReverbInstance = MakeReverbInstance(engine, parameters.data());
    const AudioMixerUnitDesc units[2] = {EffectUnit(ReverbInstance), AudioMixerUnitDesc{}};
    if (!engine.SetBusUnits(ReverbBusHandle, units, 2))
    {
        ReleaseNow(ReverbInstance);
        ReverbInstance = nullptr;
        QF_LOG_ERROR("Audio", "a listener's reverb zone return couldn't be applied to its bus");
    }
    ReverbValues = parameters;
}

void AudioListenerMix::Release(IAudioEngine& engine)
{
    const bool up = engine.IsRunning();
    if (up && FilterBusHandle != 0)
        engine.DestroyBus(FilterBusHandle);
    for (ListenerFilterEntry& entry : Entries)
        if (entry.instance != nullptr)
            up ? engine.RetireEffect(entry.instance) : engine.DiscardEffect(entry.instance);
    Entries.clear();
    FilterBusHandle = FilterBusOutput = 0;
    if (up && ReverbBusHandle != 0)
        engine.DestroyBus(ReverbBusHandle);
    if (ReverbInstance != nullptr)
        up ? engine.RetireEffect(ReverbInstance) : engine.DiscardEffect(ReverbInstance);
    ReverbInstance = nullptr;
    ReverbDefinition = nullptr;
    ReverbBusHandle = ReverbBusOutput = 0;
    ReverbActiveFlag = false;
    OutputHandle = 0;
}

void AudioListenerMix::Discard(IAudioEngine& engine)
{
    for (ListenerFilterEntry& entry : Entries)
        if (entry.instance != nullptr)
            engine.DiscardEffect(entry.instance);
    Entries.clear();
    if (ReverbInstance != nullptr)
        engine.DiscardEffect(ReverbInstance);
    *this = AudioListenerMix{};
}

void AudioListenerMix::TakeUp(IAudioEngine& engine, std::string_view name)
{
    for (size_t i = 0; i < Entries.size(); ++i)
    {
        ListenerFilterEntry& entry = Entries[i];
        if (entry.definition != nullptr || entry.effect != name)
            continue;
        entry.definition = AudioEffectRegistry::Find(name);
        IAudioEffectInstance* instance = MakeInstance(engine, entry);
        if (instance != nullptr && !engine.SetUnitEffect(FilterBusHandle, static_cast<uint32_t>(i), instance))
        {
            ReleaseNow(instance);
            instance = nullptr;
        }
        entry.instance = instance;
    }
    if (ReverbBusHandle != 0 && ReverbDefinition == nullptr && name == "SFX Reverb")
    {
        ReverbDefinition = AudioEffectRegistry::Find(name);
        IAudioEffectInstance* instance = MakeReverbInstance(engine, ReverbValues.data());
        if (instance != nullptr && !engine.SetUnitEffect(ReverbBusHandle, 0, instance))
        {
            ReleaseNow(instance);
            instance = nullptr;
        }
        ReverbInstance = instance;
    }
}

bool AudioListenerMix::DetachDefinition(IAudioEngine& engine, const IAudioEffectDefinition* definition,
                                        std::vector<IAudioEffectInstance*>& taken)
{
    bool posted = false;
    for (size_t i = 0; i < Entries.size(); ++i)
    {
        ListenerFilterEntry& entry = Entries[i];
        if (entry.definition != definition)
            continue;
        if (entry.instance != nullptr)
        {
            posted = engine.SetUnitEffect(FilterBusHandle, static_cast<uint32_t>(i), nullptr) || posted;
            taken.push_back(entry.instance);
        }
        entry.definition = nullptr;
        entry.instance = nullptr;
    }
    if (ReverbDefinition != nullptr && ReverbDefinition == definition)
    {
        if (ReverbInstance != nullptr)
        {
            posted = engine.SetUnitEffect(ReverbBusHandle, 0, nullptr) || posted;
            taken.push_back(ReverbInstance);
        }
        ReverbDefinition = nullptr;
        ReverbInstance = nullptr;
    }
    return posted;
}

void AudioListenerMix::Remake(IAudioEngine& engine)
{
    const bool changed = engine.OutputSampleRate() != InstanceRate || engine.OutputChannels() != InstanceChannels;
    auto remake = [&](BusHandle bus, uint32_t unit, IAudioEffectInstance*& current, IAudioEffectInstance* made) {
        if (made == nullptr)
            return;
        if (engine.SetUnitEffect(bus, unit, made))
        {
            ReleaseNow(current); // the render thread isn't running
            current = made;
        }
        else
            ReleaseNow(made);
    };
    for (size_t i = 0; i < Entries.size(); ++i)
    {
        ListenerFilterEntry& entry = Entries[i];
        if (entry.definition != nullptr && (changed || entry.instance == nullptr))
            remake(FilterBusHandle, static_cast<uint32_t>(i), entry.instance, MakeInstance(engine, entry));
    }
    if (ReverbBusHandle != 0 && ReverbDefinition != nullptr && (changed || ReverbInstance == nullptr))
        remake(ReverbBusHandle, 0, ReverbInstance, MakeReverbInstance(engine, ReverbValues.data()));
}
} // namespace Quillfern

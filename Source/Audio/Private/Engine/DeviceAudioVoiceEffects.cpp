// The device engine's voice effects: each voice's filter descriptions and the chain of effect instances the
// render side runs on its sound. Chains are made for heard voices (and kept while virtual when effects
// aren't virtualized), replaced as a whole by one command, remade when the device opens again and when an
// effect registers or goes away; replaced instances are released once the render side has passed them.
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioSettings.h>

#include <algorithm>

namespace Quillfern
{
namespace
{
using AudioEngineCore::AudioCommand;
using AudioEngineCore::AudioOp;

bool VoiceEffectsVirtualized()
{
    const AudioSettings* settings = AudioSettings::Current();
    return settings == nullptr || settings->virtualizeEffects;
}

// Hands a chain block (and the instances the kept chain doesn't hold, other than those made from taken,
// which their taker releases) to release.
void VoiceEffectsRetireChain(AudioEngineCore::AudioSystem& core, VoiceChain* chain, VoiceChain* keep, bool instances,
                             const IAudioEffectDefinition* taken = nullptr)
{
    if (chain == nullptr)
        return;
    if (!instances)
    {
        core.Retire([chain]() { DestroyVoiceChain(chain, chain); });
        return;
    }
    // The kept chain may be replaced before the release runs: the instances it doesn't hold are picked now.
    std::vector<IAudioEffectInstance*> released;
    for (uint32_t i = 0; i < chain->count; ++i)
    {
        IAudioEffectInstance* instance = chain->instances[i];
        if (instance == nullptr || (taken != nullptr && chain->definitions[i] == taken))
            continue;
        bool held = false;
        for (uint32_t j = 0; keep != nullptr && j < keep->count && !held; ++j)
            held = keep->instances[j] == instance;
        if (!held)
            released.push_back(instance);
    }
    core.Retire([chain, released]() {
        for (IAudioEffectInstance* instance : released)
            instance->Release();
        DestroyVoiceChain(chain, chain);
    });
}
} // namespace

AudioVoiceEffects* DeviceAudioEngine::FindVoiceEffects(uint32_t slot)
{
    if (slot >= VoiceEffectSlots.size() || slot >= Pool.SlotCount())
        return nullptr;
    VoiceEffectsSlot& entry = VoiceEffectSlots[slot];
    if (entry.Effects == nullptr || entry.Generation != Pool.At(slot).Generation)
        return nullptr;
    return entry.Effects.get();
}

AudioVoiceEffects* DeviceAudioEngine::VoiceEffectsOf(VoiceHandle voice)
{
    return Pool.GetLive(voice) != nullptr ? FindVoiceEffects(static_cast<uint32_t>(voice)) : nullptr;
}

VoiceChain* DeviceAudioEngine::MakeChainFor(uint32_t slot, const AudioVoiceEffects& effects, const VoiceChain* previous) const
{
    const PoolVoice& voice = Pool.At(slot);
    bool outputFormat = false;
    if (slot < SpatialVoices.size() && SpatialVoices[slot].Generation == voice.Generation)
        outputFormat = SpatialVoices[slot].Settings.spatialize && !SpatialVoices[slot].Settings.spatializePostEffects;
    VoiceChainFormat format;
    format.sampleRate = OutputSampleRate();
    format.channels = outputFormat || voice.Clip == nullptr ? OutputChannels() : voice.Clip->Channels;
    format.channels = std::clamp<uint32_t>(format.channels, 1, 8);
    format.channelLayout = (1u << format.channels) - 1u;
    return effects.MakeVoiceChain(format, outputFormat, !VoiceEffectsVirtualized(), previous);
}

bool DeviceAudioEngine::SetVoiceChain(uint32_t slot, AudioVoiceEffects& effects, VoiceChain* chain)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(AudioOp::VoiceChain);
    command.data = chain;
    if (!PostVoice(command, Pool.At(slot), slot))
    {
        DestroyVoiceChain(chain, effects.Chain);
        return false;
    }
    VoiceEffectsRetireChain(*CoreImpl, effects.Chain, chain, true);
    effects.Chain = chain;
    return true;
}

void DeviceAudioEngine::StartVoiceEffects(uint32_t slot, const AudioFilterDesc* filters, uint64_t count)
{
    if (VoiceEffectSlots.size() < Pool.SlotCount())
        VoiceEffectSlots.resize(Pool.SlotCount());
    VoiceEffectsSlot& entry = VoiceEffectSlots[slot];
    ClearVoiceEffects(slot);
    if (filters == nullptr || count == 0)
        return;
    entry.Generation = Pool.At(slot).Generation;
    entry.Effects = std::make_unique<AudioVoiceEffects>();
    entry.Effects->Assign(filters, std::min<uint64_t>(count, MaxVoiceFilters));
    if (slot < SpatialVoices.size())
        entry.Effects->ApplyCurves(SpatialVoices[slot].NormalizedDistance);
    if (Pool.At(slot).Heard || !VoiceEffectsVirtualized())
        (void)SetVoiceChain(slot, *entry.Effects, MakeChainFor(slot, *entry.Effects, nullptr));
}

void DeviceAudioEngine::ClearVoiceEffects(uint32_t slot)
{
    if (slot >= VoiceEffectSlots.size())
        return;
    VoiceEffectsSlot& entry = VoiceEffectSlots[slot];
    if (entry.Effects != nullptr && entry.Effects->Chain != nullptr)
    {
        // The render voice is done with the chain once its slot comes back; release after the block anyway.
        if (IsRunning())
            VoiceEffectsRetireChain(*CoreImpl, entry.Effects->Chain, nullptr, true);
        else
            DestroyVoiceChain(entry.Effects->Chain);
        entry.Effects->Chain = nullptr;
    }
    entry.Effects.reset();
}

void DeviceAudioEngine::SetFilters(VoiceHandle handle, const AudioFilterDesc* filters, uint64_t count)
{
    RecordingAudioEngine::SetFilters(handle, filters, count);
    if (Pool.GetLive(handle) == nullptr)
        return;
    const auto slot = static_cast<uint32_t>(handle);
    AudioVoiceEffects* effects = FindVoiceEffects(slot);
    if (effects == nullptr)
    {
        if (filters == nullptr || count == 0)
            return; // a voice without effects gets none from an empty list
        StartVoiceEffects(slot, filters, count);
        return;
    }
    effects->Assign(filters, std::min<uint64_t>(count, MaxVoiceFilters));
    if (slot < SpatialVoices.size())
        effects->ApplyCurves(SpatialVoices[slot].NormalizedDistance);
    VoiceChain* chain = nullptr;
    if (Pool.At(slot).Heard || !VoiceEffectsVirtualized())
        chain = MakeChainFor(slot, *effects, nullptr);
    if (chain != nullptr || effects->Chain != nullptr)
        (void)SetVoiceChain(slot, *effects, chain);
}

void DeviceAudioEngine::SetFilterParameter(VoiceHandle handle, uint32_t filter, uint32_t parameter, float value)
{
    RecordingAudioEngine::SetFilterParameter(handle, filter, parameter, value);
    AudioVoiceEffects* effects = VoiceEffectsOf(handle);
    if (effects == nullptr)
        return;
    const auto slot = static_cast<uint32_t>(handle);
    (void)SetVoiceEffectParameter(slot, *effects, filter, parameter, value);
}

void DeviceAudioEngine::SetBypassEffects(VoiceHandle handle, bool value)
{
    RecordingAudioEngine::SetBypassEffects(handle, value);
    if (SpatialVoice* routed = FindSpatialVoice(handle))
        routed->BypassEffects = value;
    if (PoolVoice* voice = Pool.GetLive(handle))
    {
        AudioCommand command;
        command.op = static_cast<uint8_t>(AudioOp::VoiceBypassEffects);
        command.flag = value ? 1 : 0;
        (void)PostVoice(command, *voice, static_cast<uint32_t>(handle));
    }
}

bool DeviceAudioEngine::SetVoiceEffectParameter(uint32_t slot, AudioVoiceEffects& effects, uint32_t filter,
                                                uint32_t parameter, float value)
{
    float stored = 0.0f;
    if (!effects.SetValue(filter, parameter, value, stored))
        return false;
    if (effects.Chain == nullptr || filter >= effects.Chain->count || effects.Chain->instances[filter] == nullptr)
        return true;
    AudioCommand command;
    command.op = static_cast<uint8_t>(AudioOp::VoiceEffectParameter);
    command.targetIndex = filter;
    command.param = parameter;
    command.value = stored;
    return PostVoice(command, Pool.At(slot), slot);
}

void DeviceAudioEngine::ApplyEffectCurves(uint32_t slot, float normalizedDistance)
{
    AudioVoiceEffects* effects = FindVoiceEffects(slot);
    if (effects == nullptr || !effects->FollowsDistance())
        return;
    effects->ApplyCurves(normalizedDistance, [&](uint32_t filter, uint32_t parameter, float value) {
        if (effects->Chain == nullptr || filter >= effects->Chain->count || effects->Chain->instances[filter] == nullptr)
            return;
        AudioCommand command;
        command.op = static_cast<uint8_t>(AudioOp::VoiceEffectParameter);
        command.targetIndex = filter;
        command.param = parameter;
        command.value = value;
        (void)PostVoice(command, Pool.At(slot), slot);
    });
}

void DeviceAudioEngine::OnVoiceHeardChanged(uint32_t slot, bool heard)
{
    OnVoiceHeardSpatial(slot, heard);
    AudioVoiceEffects* effects = FindVoiceEffects(slot);
    if (effects == nullptr)
        return;
    if (!heard)
    {
        // A chain made while effects are virtualized goes with the voice's sound.
        if (effects->Chain != nullptr && !effects->Chain->keptWhileVirtual)
            (void)SetVoiceChain(slot, *effects, nullptr);
        return;
    }
    if (effects->Chain == nullptr)
        if (VoiceChain* chain = MakeChainFor(slot, *effects, nullptr))
            (void)SetVoiceChain(slot, *effects, chain);
}

void DeviceAudioEngine::RemakeVoiceChains()
{
    for (uint32_t slot = 0; slot < VoiceEffectSlots.size() && slot < Pool.SlotCount(); ++slot)
    {
        AudioVoiceEffects* effects = FindVoiceEffects(slot);
        if (effects == nullptr || effects->Chain == nullptr)
            continue;
        // New instances for the new format: nothing of the old chain is reused.
        VoiceChain* chain = MakeChainFor(slot, *effects, nullptr);
        (void)SetVoiceChain(slot, *effects, chain);
    }
}

void DeviceAudioEngine::TakeUpVoiceEffect(std::string_view name)
{
    for (uint32_t slot = 0; slot < VoiceEffectSlots.size() && slot < Pool.SlotCount(); ++slot)
    {
        AudioVoiceEffects* effects = FindVoiceEffects(slot);
        if (effects == nullptr || !effects->TakeUp(name) || effects->Chain == nullptr)
            continue;
        (void)SetVoiceChain(slot, *effects, MakeChainFor(slot, *effects, effects->Chain));
    }
}

void DeviceAudioEngine::DetachVoiceEffects(const IAudioEffectDefinition* definition,
                                           std::vector<IAudioEffectInstance*>& taken)
{
    if (definition == nullptr)
        return;
    DrainVoiceEvents();
    for (uint32_t slot = 0; slot < VoiceEffectSlots.size() && slot < Pool.SlotCount(); ++slot)
    {
        AudioVoiceEffects* effects = FindVoiceEffects(slot);
        if (effects == nullptr || !effects->Forget(definition) || effects->Chain == nullptr ||
            !effects->Chain->Uses(definition))
            continue;
        VoiceChain* old = effects->Chain;
        VoiceChain* chain = MakeChainFor(slot, *effects, old);
        AudioCommand command;
        command.op = static_cast<uint8_t>(AudioOp::VoiceChain);
        command.data = chain;
        command.voiceSlot = slot;
        command.voiceGeneration = Pool.At(slot).Generation;
        if (!CoreImpl->ForcePublish(command))
        {
            DestroyVoiceChain(chain, old);
            continue;
        }
        // The definition's instances go to the caller, who releases them after a fence; the others live on in
        // the new chain, or go with the old one when the new chain was made for another format.
        for (uint32_t i = 0; i < old->count; ++i)
            if (old->definitions[i] == definition && old->instances[i] != nullptr)
                taken.push_back(old->instances[i]);
        VoiceEffectsRetireChain(*CoreImpl, old, chain, true, definition);
        effects->Chain = chain;
    }
}

void DeviceAudioEngine::DropVoiceEffects()
{
    for (uint32_t slot = 0; slot < VoiceEffectSlots.size(); ++slot)
    {
        VoiceEffectsSlot& entry = VoiceEffectSlots[slot];
        if (entry.Effects != nullptr)
            DestroyVoiceChain(entry.Effects->Chain);
        entry.Effects.reset();
    }
    VoiceEffectSlots.clear();
}
} // namespace Quillfern

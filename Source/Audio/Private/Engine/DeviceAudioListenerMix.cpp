// The device engine's listener mixes: each registered listener keeps a filter bus and a reverb bus, rebuilt
// every LateUpdate with the reverb zones, and every voice that plays to the listener is routed into its
// nearest listener's buses.
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioComponents.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>

#include <algorithm>

namespace Quillfern
{
using AudioEngineCore::AudioCommand;
using AudioEngineCore::AudioOp;
using AudioEngineCore::ListenerInfo;

DeviceAudioEngine::ListenerMixRecord* DeviceAudioEngine::FindListenerMix(uint64_t listener)
{
    for (ListenerMixRecord& record : ListenerMixes)
        if (record.Handle == listener)
            return &record;
    return nullptr;
}

const AudioListenerMix* DeviceAudioEngine::ListenerMixOf(uint64_t listener) const
{
    const ListenerMixRecord* record = const_cast<DeviceAudioEngine*>(this)->FindListenerMix(listener);
    return record != nullptr ? &record->Mix : nullptr;
}

void DeviceAudioEngine::UpdateListenerMixes()
{
    const std::vector<uint64_t>& listeners = Listeners();
    for (auto it = ListenerMixes.begin(); it != ListenerMixes.end();)
    {
        const bool kept = Component::Resolve(it->Handle) != nullptr &&
                          std::find(listeners.begin(), listeners.end(), it->Handle) != listeners.end();
        if (kept)
        {
            ++it;
            continue;
        }
        it->Mix.Release(*this);
        it = ListenerMixes.erase(it);
    }
    for (uint64_t handle : listeners)
        if (FindListenerMix(handle) == nullptr && Component::Resolve(handle) != nullptr)
            ListenerMixes.push_back(ListenerMixRecord{handle, AudioListenerMix{}});

    ZoneInfos.clear();
    for (uint64_t handle : ReverbZoneHandles())
    {
        const auto* zone = dynamic_cast<const AudioReverbZone*>(Component::Resolve(handle));
        const SceneObject* owner = zone != nullptr ? zone->GetOwner() : nullptr;
        if (owner == nullptr)
            continue;
        ZoneInfos.push_back(ReverbZoneInfo{owner->GetWorldPosition(), zone->_minDistance, zone->_maxDistance, zone->Values()});
    }
    if (!IsRunning())
        return;
    for (ListenerMixRecord& record : ListenerMixes)
    {
        const auto* listener = dynamic_cast<const AudioListener*>(Component::Resolve(record.Handle));
        if (listener == nullptr)
            continue;
        const BusHandle output = listener->_output.Value != 0 ? AudioMixerGroup::ResolveBus(listener->_output.Value) : 0;
        record.Mix.Rebuild(*this, listener->GetOwner(), output, FilterCount(), ZoneInfos.data(),
                           static_cast<uint32_t>(ZoneInfos.size()));
    }
}

void DeviceAudioEngine::DiscardListenerMixes()
{
    for (ListenerMixRecord& record : ListenerMixes)
        record.Mix.Discard(*this);
}

void DeviceAudioEngine::RemoveListener(uint64_t listener)
{
    RecordingAudioEngine::RemoveListener(listener);
    for (auto it = ListenerMixes.begin(); it != ListenerMixes.end(); ++it)
        if (it->Handle == listener)
        {
            it->Mix.Release(*this);
            ListenerMixes.erase(it);
            break;
        }
}

void DeviceAudioEngine::ShutdownScene()
{
    DiscardListenerMixes();
    ListenerMixes.clear();
    ZoneInfos.clear();
    RecordingAudioEngine::ShutdownScene();
}

void DeviceAudioEngine::RouteVoice(uint32_t slot, const std::vector<ListenerInfo>& listeners, bool atStart)
{
    SpatialVoice& voice = SpatialVoices[slot];
    PoolVoice& pooled = Pool.At(slot);
    BusHandle bus = voice.Requested;
    BusHandle send = 0;
    float gain = 0.0f;
    if (!listeners.empty())
    {
        const int32_t index = AudioEngineCore::NearestListenerOf(voice.Settings.spatialBlend > 0.0f, listeners.data(),
                                                                 static_cast<uint32_t>(listeners.size()), voice.Position);
        const ListenerInfo& listener = listeners[static_cast<size_t>(index)];
        if (voice.Requested == 0)
            bus = listener.BusFor(voice.BypassEffects || voice.BypassListenerEffects);
        float mix = voice.ReverbZoneMix;
        if (voice.Curves.reverbZoneMix.keys.size() >= 2)
            mix = voice.Curves.reverbZoneMix.Evaluate(voice.NormalizedDistance);
        gain = listener.reverbBus != 0 ? AudioEngineCore::ReverbZoneMixGain(mix) : 0.0f;
        send = gain > 0.0f ? listener.reverbBus : 0;
        if (send == 0)
            gain = 0.0f;
    }
    if (bus != voice.Routed || (atStart && bus != pooled.Bus))
    {
        AudioCommand command;
        command.op = static_cast<uint8_t>(AudioOp::VoiceBus);
        command.busIndex = static_cast<uint32_t>(bus);
        command.busGeneration = static_cast<uint32_t>(bus >> 32);
        if (PostVoice(command, pooled, slot))
            voice.Routed = pooled.Bus = bus;
    }
    if (send != voice.Send || gain != voice.SendGain)
    {
        AudioCommand command;
        command.op = static_cast<uint8_t>(AudioOp::VoiceReverbSend);
        command.busIndex = static_cast<uint32_t>(send);
        command.busGeneration = static_cast<uint32_t>(send >> 32);
        command.value = gain;
        if (PostVoice(command, pooled, slot))
        {
            voice.Send = send;
            voice.SendGain = gain;
        }
    }
}

BusHandle DeviceAudioEngine::VoiceRoutedBus(VoiceHandle handle) const
{
    const SpatialVoice* voice = const_cast<DeviceAudioEngine*>(this)->FindSpatialVoice(handle);
    return voice != nullptr ? voice->Routed : 0;
}

BusHandle DeviceAudioEngine::VoiceSendBus(VoiceHandle handle) const
{
    const SpatialVoice* voice = const_cast<DeviceAudioEngine*>(this)->FindSpatialVoice(handle);
    return voice != nullptr ? voice->Send : 0;
}

void DeviceAudioEngine::SetBypassListenerEffects(VoiceHandle handle, bool value)
{
    RecordingAudioEngine::SetBypassListenerEffects(handle, value);
    if (SpatialVoice* voice = FindSpatialVoice(handle))
        voice->BypassListenerEffects = value;
}

void DeviceAudioEngine::SetReverbZoneMix(VoiceHandle handle, float value)
{
    RecordingAudioEngine::SetReverbZoneMix(handle, value);
    if (SpatialVoice* voice = FindSpatialVoice(handle))
        voice->ReverbZoneMix = value;
}
} // namespace Quillfern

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

const AudioListenerMix* DeviceAudioEngine::ListenerMixOf(uint64_t listener) const
{
    const AudioSceneListener* record = SceneRecord.FindListener(listener);
    return record != nullptr ? &record->Mix : nullptr;
}

void DeviceAudioEngine::AddSource(uint64_t source)
{
    RecordingAudioEngine::AddSource(source);
    (void)SceneRecord.AddSource(source);
}

void DeviceAudioEngine::RemoveSource(uint64_t source)
{
    RecordingAudioEngine::RemoveSource(source);
    SceneRecord.RemoveSource(source);
}

void DeviceAudioEngine::AddListener(uint64_t listener)
{
    (void)SceneRecord.AddListener(listener);
    RecordingAudioEngine::AddListener(listener);
}

void DeviceAudioEngine::RemoveListener(uint64_t listener)
{
    (void)SceneRecord.RemoveListener(*this, listener);
    RecordingAudioEngine::RemoveListener(listener);
}

void DeviceAudioEngine::AddReverbZone(uint64_t zone)
{
    RecordingAudioEngine::AddReverbZone(zone);
    SceneRecord.AddReverbZone(zone);
}

void DeviceAudioEngine::RemoveReverbZone(uint64_t zone)
{
    RecordingAudioEngine::RemoveReverbZone(zone);
    SceneRecord.RemoveReverbZone(zone);
}

void DeviceAudioEngine::UpdateListenerMixes()
{
    std::vector<AudioSceneListener>& listeners = SceneRecord.Listeners();
    const size_t before = listeners.size();
    for (auto it = listeners.begin(); it != listeners.end();)
    {
        if (Component::Resolve(it->Handle) != nullptr)
        {
            ++it;
            continue;
        }
        it->Mix.Release(*this);
        it = listeners.erase(it);
    }
    if (listeners.size() != before)
        SetListenerPresent(!listeners.empty());

    std::vector<ReverbZoneInfo>& zones = SceneRecord.ZoneList();
    zones.clear();
    for (uint64_t handle : SceneRecord.ReverbZones())
    {
        const auto* zone = dynamic_cast<const AudioReverbZone*>(Component::Resolve(handle));
        const SceneObject* owner = zone != nullptr ? zone->GetOwner() : nullptr;
        if (owner == nullptr)
            continue;
        zones.push_back(ReverbZoneInfo{owner->GetWorldPosition(), zone->_minDistance, zone->_maxDistance, zone->Values()});
    }
    if (!IsRunning())
        return;
    for (AudioSceneListener& record : listeners)
    {
        const auto* listener = dynamic_cast<const AudioListener*>(Component::Resolve(record.Handle));
        if (listener == nullptr)
            continue;
        const BusHandle output = listener->_output.Value != 0 ? AudioMixerGroup::ResolveBus(listener->_output.Value) : 0;
        record.Mix.Rebuild(*this, listener->GetOwner(), output, AudioScene::FilterCount(), zones.data(),
                           static_cast<uint32_t>(zones.size()));
    }
}

void DeviceAudioEngine::ShutdownScene()
{
    SceneRecord.DiscardMixes(*this);
    SceneRecord.Clear();
    RecordingAudioEngine::ShutdownScene();
}

std::vector<ListenerInfo> DeviceAudioEngine::RoutingListeners() const
{
    if (!SceneRecord.AnyListenerFilterBus() && !SceneRecord.AnyListenerReverbBus())
        return {};
    return BuildListenerInfos();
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
        // Spatial for routing: a spatial blend above 0, or one that comes from its curve.
        const bool spatial = voice.Settings.spatialBlend > 0.0f || !voice.Curves.spatialBlend.keys.empty();
        const int32_t index = AudioEngineCore::NearestListenerOf(spatial, listeners.data(),
                                                                 static_cast<uint32_t>(listeners.size()), voice.Position);
        const ListenerInfo& listener = listeners[static_cast<size_t>(index)];
        if (voice.Requested == 0)
            bus = listener.BusFor(voice.BypassEffects || voice.BypassListenerEffects);
        // A voice on a bus that plays straight to the output sends no reverb.
        if (!IsDirectBus(bus))
        {
            float mix = voice.ReverbZoneMix;
            if (voice.Curves.reverbZoneMix.keys.size() >= 2)
                mix = voice.Curves.reverbZoneMix.Evaluate(voice.NormalizedDistance);
            gain = listener.reverbBus != 0 ? AudioEngineCore::ReverbZoneMixGain(mix) : 0.0f;
            send = gain > 0.0f ? listener.reverbBus : 0;
            if (send == 0)
                gain = 0.0f;
        }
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

// The device engine's sound in space: each voice keeps its 3D settings, curves and motion; after the
// sources' per-frame update every voice that is spatial gets its parameters against the nearest listener
// and hands them to the render side, where the built-in spatializer pans it.
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>

#include <algorithm>

namespace Quillfern
{
using AudioEngineCore::ListenerInfo;
using AudioEngineCore::SpatialParameters;

DeviceAudioEngine::SpatialVoice* DeviceAudioEngine::FindSpatialVoice(VoiceHandle handle)
{
    if (Pool.GetLive(handle) == nullptr)
        return nullptr;
    const uint32_t slot = VoiceSlot(handle);
    if (slot >= SpatialVoices.size() || SpatialVoices[slot].Generation != VoiceGeneration(handle))
        return nullptr;
    return &SpatialVoices[slot];
}

bool DeviceAudioEngine::NeedsSpatialPass(const SpatialVoice& voice) const
{
    return voice.Settings.spatialBlend > 0.0f || !voice.Curves.Empty();
}

void DeviceAudioEngine::StartVoiceSpatial(uint32_t slot, const AudioPlayDesc& desc)
{
    if (SpatialVoices.size() < Pool.SlotCount())
        SpatialVoices.resize(Pool.SlotCount());
    if (slot >= SpatialVoices.size())
        return;
    SpatialVoice& voice = SpatialVoices[slot];
    voice.Generation = Pool.At(slot).Generation;
    voice.Settings = desc.settings3D;
    if (desc.curves != nullptr)
        voice.Curves = *desc.curves;
    else
        voice.Curves.Clear();
    voice.Position = desc.position;
    voice.Velocity = desc.velocity;
    voice.NormalizedDistance = 0.0f;
    voice.Parameters = SpatialParameters{};
    if (NeedsSpatialPass(voice))
        RunSpatialPass(slot, BuildListenerInfos());
}

void DeviceAudioEngine::RunSpatialPass(uint32_t slot, const std::vector<ListenerInfo>& listeners)
{
    SpatialVoice& voice = SpatialVoices[slot];
    const AudioSettings* settings = AudioSettings::Current();
    const float rolloffScale = settings != nullptr ? settings->volumeRolloffScale : 1.0f;
    const float dopplerFactor = settings != nullptr ? settings->dopplerFactor : 1.0f;
    voice.Parameters = AudioEngineCore::ComputeSpatialParameters(
        voice.Settings, voice.Position, voice.Velocity, listeners.data(), static_cast<uint32_t>(listeners.size()),
        rolloffScale, dopplerFactor, false, voice.Curves.Empty() ? nullptr : &voice.Curves, voice.NormalizedDistance);
    AudioEngineCore::AudioCommand command;
    command.op = static_cast<uint8_t>(AudioEngineCore::AudioOp::VoiceSpatial);
    AudioEngineCore::PackSpatialParameters(voice.Parameters, command);
    (void)PostVoice(command, Pool.At(slot), slot);
}

std::vector<ListenerInfo> DeviceAudioEngine::BuildListenerInfos() const
{
    if (!FixedListeners.empty())
        return FixedListeners;
    std::vector<ListenerInfo> infos;
    for (uint64_t handle : Listeners())
    {
        const Component* component = Component::Resolve(handle);
        const SceneObject* owner = component != nullptr ? component->GetOwner() : nullptr;
        if (owner == nullptr)
            continue;
        ListenerInfo info;
        info.position = owner->GetWorldPosition();
        info.rotation = owner->GetWorldRotation();
        info.velocity = MeasuredVelocity(handle);
        infos.push_back(info);
    }
    return infos;
}

SpatialParameters DeviceAudioEngine::VoiceSpatialParameters(VoiceHandle handle) const
{
    auto* self = const_cast<DeviceAudioEngine*>(this);
    const SpatialVoice* voice = self->FindSpatialVoice(handle);
    return voice != nullptr ? voice->Parameters : SpatialParameters{};
}

void DeviceAudioEngine::Set3DSettings(VoiceHandle handle, const Audio3DSettings& settings)
{
    RecordingAudioEngine::Set3DSettings(handle, settings);
    if (SpatialVoice* voice = FindSpatialVoice(handle))
        voice->Settings = settings;
}

void DeviceAudioEngine::SetCurves(VoiceHandle handle, const AudioSourceCurves* curves)
{
    RecordingAudioEngine::SetCurves(handle, curves);
    if (SpatialVoice* voice = FindSpatialVoice(handle))
    {
        if (curves != nullptr)
            voice->Curves = *curves;
        else
            voice->Curves.Clear();
    }
}

void DeviceAudioEngine::SetMotion(VoiceHandle handle, const Vec3& position, const Vec3& velocity)
{
    RecordingAudioEngine::SetMotion(handle, position, velocity);
    if (SpatialVoice* voice = FindSpatialVoice(handle))
    {
        voice->Position = position;
        voice->Velocity = velocity;
    }
}

void DeviceAudioEngine::LateUpdate()
{
    RecordingAudioEngine::LateUpdate();
    if (!IsRunning())
        return;
    DrainVoiceEvents();
    std::vector<ListenerInfo> listeners;
    bool fetched = false;
    CoreImpl->BeginBatch();
    const uint32_t count = std::min<uint32_t>(Pool.SlotCount(), static_cast<uint32_t>(SpatialVoices.size()));
    for (uint32_t slot = 0; slot < count; ++slot)
    {
        const PoolVoice& pooled = Pool.At(slot);
        if (pooled.State != PoolVoiceState::Playing && pooled.State != PoolVoiceState::Paused)
            continue;
        const SpatialVoice& voice = SpatialVoices[slot];
        if (voice.Generation != pooled.Generation || !NeedsSpatialPass(voice))
            continue;
        if (!fetched)
        {
            listeners = BuildListenerInfos();
            fetched = true;
        }
        RunSpatialPass(slot, listeners);
    }
    (void)CoreImpl->EndBatch();
}
} // namespace Quillfern

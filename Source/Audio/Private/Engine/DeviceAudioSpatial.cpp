// The device engine's sound in space: each voice keeps its 3D settings, curves and motion; after the
// sources' per-frame update every voice that is spatial gets its parameters against the nearest listener
// and hands them to the render side, where the built-in spatializer pans it or a spatializer from outside
// processes it with the voice's own state.
#include "DeviceAudioEngine.h"

#include "AudioChannelMatrix.h"

#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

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
    voice.Spatializer = nullptr;
    voice.Requested = voice.Routed = desc.output;
    voice.BypassEffects = desc.bypassEffects;
    voice.BypassListenerEffects = desc.bypassListenerEffects;
    voice.ReverbZoneMix = desc.reverbZoneMix;
    voice.Send = 0;
    voice.SendGain = 0.0f;
    RetireVoiceSpatialState(voice); // what the slot's last voice left
    if (!NeedsSpatialPass(voice))
        return;
    const AudioSettings* settings = AudioSettings::Current();
    voice.Spatializer = AudioEngineCore::ResolveSpatializer(voice.Settings.spatialize,
                                                            settings != nullptr ? settings->spatializer : std::string(),
                                                            SpatializerWarned);
    // A voice that starts virtual gets its state once it is heard, unless effects aren't virtualized.
    if (Pool.At(slot).Heard || (settings != nullptr && !settings->virtualizeEffects))
        MakeVoiceSpatialState(slot);
    RunSpatialPass(slot, BuildListenerInfos());
}

void DeviceAudioEngine::MakeVoiceSpatialState(uint32_t slot)
{
    SpatialVoice& voice = SpatialVoices[slot];
    voice.HandOver = nullptr;
    IAudioSpatializer* spatializer = voice.Spatializer;
    IAudioSpatializer* builtin = &AudioEngineCore::BuiltinSpatializer();
    if (spatializer == nullptr || spatializer == builtin || !IsRunning())
        return;
    AudioEngineCore::SpatialFormat format;
    format.sampleRate = OutputSampleRate();
    format.output = AudioEngineCore::DefaultChannelLayout(std::clamp<uint32_t>(OutputChannels(), 1, 8));
    if (const AudioClipData* clip = Pool.At(slot).Clip)
    {
        format.input.Count = std::min<uint32_t>(clip->Channels, 8);
        for (uint32_t i = 0; i < 8; ++i)
            format.input.Positions[i] = clip->Layout.Positions[i];
    }
    void* state = AudioEngineCore::MakeSpatialState(spatializer, format, SpatializerWarned);
    voice.Spatializer = spatializer;
    if (spatializer == builtin)
    {
        // The render side keeps its own built-in state.
        if (state != nullptr)
            builtin->DestroyState(state);
        return;
    }
    voice.HandOver = new AudioEngineCore::SpatialHandOver{spatializer, state};
}

void DeviceAudioEngine::RetireVoiceSpatialState(SpatialVoice& voice)
{
    AudioEngineCore::SpatialHandOver* handOver = voice.HandOver;
    if (handOver == nullptr)
        return;
    voice.HandOver = nullptr;
    auto release = [handOver]() {
        if (handOver->state != nullptr)
            handOver->spatializer->DestroyState(handOver->state);
        delete handOver;
    };
    if (IsRunning())
    {
        ExternalStatesRetired = true;
        CoreImpl->Retire(release);
    }
    else
        release();
}

bool DeviceAudioEngine::ReassignSpatializer(uint32_t slot, IAudioSpatializer* spatializer, bool force)
{
    SpatialVoice& voice = SpatialVoices[slot];
    AudioEngineCore::SpatialHandOver* old = voice.HandOver;
    IAudioSpatializer* oldSpatializer = voice.Spatializer;
    voice.Spatializer = spatializer;
    MakeVoiceSpatialState(slot);
    // The new spatializer may attenuate by itself where the old one didn't, or the other way round.
    SpatialParameters parameters = voice.Parameters;
    parameters.appliedGain =
        voice.HandOver != nullptr && voice.Spatializer->HandlesAttenuation() ? 1.0f : parameters.distanceGain;
    AudioEngineCore::AudioCommand command;
    command.op = static_cast<uint8_t>(AudioEngineCore::AudioOp::VoiceSpatial);
    AudioEngineCore::PackSpatialParameters(parameters, command);
    command.data = voice.HandOver;
    command.voiceSlot = slot;
    command.voiceGeneration = Pool.At(slot).Generation;
    const bool posted = IsRunning() && (force ? CoreImpl->ForcePublish(command) : CoreImpl->Post(command));
    if (!posted)
    {
        // The render side never saw the new state: it goes back at once and the voice keeps the old one.
        RetireVoiceSpatialState(voice);
        voice.HandOver = old;
        voice.Spatializer = oldSpatializer;
        return false;
    }
    voice.Parameters = parameters;
    AudioEngineCore::SpatialHandOver* fresh = voice.HandOver;
    voice.HandOver = old;
    RetireVoiceSpatialState(voice);
    voice.HandOver = fresh;
    return true;
}

void DeviceAudioEngine::RemakeSpatialStates()
{
    const uint32_t count = std::min<uint32_t>(Pool.SlotCount(), static_cast<uint32_t>(SpatialVoices.size()));
    for (uint32_t slot = 0; slot < count; ++slot)
    {
        SpatialVoice& voice = SpatialVoices[slot];
        if (voice.HandOver != nullptr && voice.Generation == Pool.At(slot).Generation &&
            Pool.At(slot).State != PoolVoiceState::Free)
            (void)ReassignSpatializer(slot, voice.HandOver->spatializer, false);
    }
}

void DeviceAudioEngine::ReassignSpatializers()
{
    DrainVoiceEvents();
    const AudioSettings* settings = AudioSettings::Current();
    const std::string name = settings != nullptr ? settings->spatializer : std::string();
    const uint32_t count = std::min<uint32_t>(Pool.SlotCount(), static_cast<uint32_t>(SpatialVoices.size()));
    for (uint32_t slot = 0; slot < count; ++slot)
    {
        SpatialVoice& voice = SpatialVoices[slot];
        const PoolVoice& pooled = Pool.At(slot);
        if (voice.Spatializer == nullptr || !voice.Settings.spatialize || voice.Generation != pooled.Generation ||
            (pooled.State != PoolVoiceState::Playing && pooled.State != PoolVoiceState::Paused))
            continue;
        IAudioSpatializer* chosen = AudioEngineCore::ResolveSpatializer(true, name, SpatializerWarned);
        if (chosen != voice.Spatializer)
            (void)ReassignSpatializer(slot, chosen, false);
    }
}

bool DeviceAudioEngine::DetachSpatializer(const IAudioSpatializer* spatializer)
{
    if (spatializer == nullptr || !IsRunning())
        return false;
    DrainVoiceEvents();
    bool posted = false;
    const uint32_t count = std::min<uint32_t>(Pool.SlotCount(), static_cast<uint32_t>(SpatialVoices.size()));
    for (uint32_t slot = 0; slot < count; ++slot)
    {
        SpatialVoice& voice = SpatialVoices[slot];
        if (voice.Spatializer != spatializer || voice.Generation != Pool.At(slot).Generation)
            continue;
        posted = ReassignSpatializer(slot, &AudioEngineCore::BuiltinSpatializer(), true) || posted;
    }
    // States waiting for their release may be this spatializer's: the removal fences and releases them.
    posted = posted || ExternalStatesRetired;
    ExternalStatesRetired = false;
    return posted;
}

bool DeviceAudioEngine::DetachSpatializerHook(void* context, const IAudioSpatializer* spatializer)
{
    return static_cast<DeviceAudioEngine*>(context)->DetachSpatializer(spatializer);
}

void DeviceAudioEngine::OnVoiceHeardSpatial(uint32_t slot, bool heard)
{
    if (slot >= SpatialVoices.size() || !IsRunning())
        return;
    SpatialVoice& voice = SpatialVoices[slot];
    const PoolVoice& pooled = Pool.At(slot);
    if (voice.Generation != pooled.Generation || voice.Spatializer == nullptr ||
        voice.Spatializer == &AudioEngineCore::BuiltinSpatializer())
        return;
    if (heard)
    {
        if (voice.HandOver == nullptr)
            (void)ReassignSpatializer(slot, voice.Spatializer, false);
        return;
    }
    // With effects not virtualized a virtual voice keeps its state.
    const AudioSettings* settings = AudioSettings::Current();
    if (voice.HandOver == nullptr || (settings != nullptr && !settings->virtualizeEffects))
        return;
    // The render side stops using the state before it goes back.
    AudioEngineCore::AudioCommand command;
    command.op = static_cast<uint8_t>(AudioEngineCore::AudioOp::VoiceSpatial);
    AudioEngineCore::PackSpatialParameters(voice.Parameters, command);
    command.data = nullptr;
    if (PostVoice(command, pooled, slot))
        RetireVoiceSpatialState(voice);
}

void DeviceAudioEngine::DropSpatialStates()
{
    // The render thread has stopped: every state goes back at once.
    for (SpatialVoice& voice : SpatialVoices)
    {
        if (voice.HandOver != nullptr && voice.HandOver->state != nullptr)
            voice.HandOver->spatializer->DestroyState(voice.HandOver->state);
        delete voice.HandOver;
        voice.HandOver = nullptr;
    }
}

void DeviceAudioEngine::RunSpatialPass(uint32_t slot, const std::vector<ListenerInfo>& listeners)
{
    SpatialVoice& voice = SpatialVoices[slot];
    const AudioSettings* settings = AudioSettings::Current();
    const float rolloffScale = settings != nullptr ? settings->volumeRolloffScale : 1.0f;
    const float dopplerFactor = settings != nullptr ? settings->dopplerFactor : 1.0f;
    const bool attenuates = voice.HandOver != nullptr && voice.Spatializer->HandlesAttenuation();
    voice.Parameters = AudioEngineCore::ComputeSpatialParameters(
        voice.Settings, voice.Position, voice.Velocity, listeners.data(), static_cast<uint32_t>(listeners.size()),
        rolloffScale, dopplerFactor, attenuates, voice.Curves.Empty() ? nullptr : &voice.Curves, voice.NormalizedDistance);
    AudioEngineCore::AudioCommand command;
    command.op = static_cast<uint8_t>(AudioEngineCore::AudioOp::VoiceSpatial);
    AudioEngineCore::PackSpatialParameters(voice.Parameters, command);
    command.data = voice.HandOver;
    (void)PostVoice(command, Pool.At(slot), slot);
    ApplyEffectCurves(slot, voice.NormalizedDistance);
}

std::vector<ListenerInfo> DeviceAudioEngine::BuildListenerInfos() const
{
    if (!FixedListeners.empty())
        return FixedListeners;
    std::vector<ListenerInfo> infos;
    for (const AudioSceneListener& record : SceneRecord.Listeners())
    {
        const Component* component = Component::Resolve(record.Handle);
        const SceneObject* owner = component != nullptr ? component->GetOwner() : nullptr;
        if (owner == nullptr)
            continue;
        ListenerInfo info;
        info.position = owner->GetWorldPosition();
        info.rotation = owner->GetWorldRotation();
        info.velocity = record.Velocity;
        info.effectsBus = record.Mix.FilterBus();
        info.directBus = record.Mix.Output();
        info.reverbBus = record.Mix.ReverbSendBus();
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
    SpatialVoice* voice = FindSpatialVoice(handle);
    if (voice == nullptr)
        return;
    const bool wasBeforeEffects = voice->Settings.spatialize && !voice->Settings.spatializePostEffects;
    voice->Settings = settings;
    const bool beforeEffects = settings.spatialize && !settings.spatializePostEffects;
    if (beforeEffects != wasBeforeEffects && IsRunning())
    {
        // The chain runs on the output's format before its effects, else on the clip's: it is made again.
        const uint32_t slot = VoiceSlot(handle);
        AudioVoiceEffects* effects = FindVoiceEffects(slot);
        if (effects != nullptr && effects->Chain != nullptr)
            (void)SetVoiceChain(slot, *effects, MakeChainFor(slot, *effects, nullptr));
    }
    if (!IsRunning() || !NeedsSpatialPass(*voice))
        return;
    // The spatialize flag picks the spatializer: a voice that becomes spatial, or turns the flag, moves to
    // its choice with a state of its own.
    const AudioSettings* current = AudioSettings::Current();
    IAudioSpatializer* chosen = AudioEngineCore::ResolveSpatializer(
        settings.spatialize, current != nullptr ? current->spatializer : std::string(), SpatializerWarned);
    if (chosen != voice->Spatializer)
        (void)ReassignSpatializer(VoiceSlot(handle), chosen, false);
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

void DeviceAudioEngine::SampleMotionStates(bool fixed)
{
    const TimeState* time = Time::GetState();
    const float dt = time != nullptr ? time->fixedDeltaTime : 0.0f;
    auto sample = [&](uint64_t handle, AudioEngineCore::AudioMotionRecord& record) {
        const Component* component = handle != 0 ? Component::Resolve(handle) : nullptr;
        const SceneObject* owner = component != nullptr ? component->GetOwner() : nullptr;
        if (owner == nullptr)
            return;
        if (fixed)
            record.TrackFixed(owner->GetWorldPosition(), dt);
        else
            record.TrackUpdate(owner->GetWorldPosition(), dt);
    };
    for (AudioSceneSource& source : SceneRecord.Sources())
        sample(source.Handle, source.Motion);
    for (AudioSceneListener& listener : SceneRecord.Listeners())
        sample(listener.Handle, listener.Motion);
}

void DeviceAudioEngine::TrackMotionFixed()
{
    RecordingAudioEngine::TrackMotionFixed();
    SampleMotionStates(true);
}

void DeviceAudioEngine::TrackMotion()
{
    RecordingAudioEngine::TrackMotion();
    SampleMotionStates(false);
}

void DeviceAudioEngine::LateUpdate()
{
    MarkGameplayTick();
    const TimeState* time = Time::GetState();
    const float dt = time != nullptr ? time->deltaTime : 0.0f;
    UpdateListenerMixes();
    // Sources get their position and the chosen velocity. An update may add or remove sources, so the
    // records are found again by index and the handle is read before each update.
    for (size_t i = 0; i < SceneRecord.Sources().size(); ++i)
    {
        const uint64_t handle = SceneRecord.Sources()[i].Handle;
        auto* source = handle != 0 ? dynamic_cast<AudioSource*>(Component::Resolve(handle)) : nullptr;
        if (source == nullptr || source->GetOwner() == nullptr)
            continue;
        const Vec3 position = source->GetOwner()->GetWorldPosition();
        const Vec3 velocity = SceneRecord.Sources()[i].Motion.LateUpdate(position, dt);
        source->Update(position, velocity);
    }
    // Free records and those of sources gone are dropped, the others keep their order.
    std::vector<AudioSceneSource>& sources = SceneRecord.Sources();
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [](const AudioSceneSource& record) {
                                     return record.Handle == 0 || Component::Resolve(record.Handle) == nullptr;
                                 }),
                  sources.end());
    for (AudioSceneListener& listener : SceneRecord.Listeners())
    {
        const Component* component = Component::Resolve(listener.Handle);
        if (component == nullptr || component->GetOwner() == nullptr)
            continue;
        listener.Velocity = listener.Motion.LateUpdate(component->GetOwner()->GetWorldPosition(), dt);
    }
    if (!IsRunning())
        return;
    DrainVoiceEvents();
    // Voices are routed while a listener has a filter or reverb bus, and once more in the pass after the
    // last one went, so voices leave the buses that are gone.
    const bool filterBuses = SceneRecord.AnyListenerFilterBus();
    const bool routeAll = filterBuses || RoutedAllLastPass;
    RoutedAllLastPass = filterBuses;
    const bool reverbBuses = SceneRecord.AnyListenerReverbBus();
    const bool routeReverb = reverbBuses || RoutedReverbLastPass;
    RoutedReverbLastPass = reverbBuses;
    std::vector<ListenerInfo> listeners;
    const std::vector<ListenerInfo> noListeners;
    bool fetched = false;
    CoreImpl->BeginBatch();
    const uint32_t count = std::min<uint32_t>(Pool.SlotCount(), static_cast<uint32_t>(SpatialVoices.size()));
    for (uint32_t slot = 0; slot < count; ++slot)
    {
        const PoolVoice& pooled = Pool.At(slot);
        if (pooled.State != PoolVoiceState::Playing && pooled.State != PoolVoiceState::Paused)
            continue;
        const SpatialVoice& voice = SpatialVoices[slot];
        if (voice.Generation != pooled.Generation)
            continue;
        const bool spatial = NeedsSpatialPass(voice);
        const bool route = (routeAll && voice.Requested == 0) || routeReverb;
        if (!spatial && !route)
            continue;
        if (!fetched)
        {
            listeners = BuildListenerInfos();
            fetched = true;
        }
        if (spatial)
            RunSpatialPass(slot, listeners);
        // In the pass after the last bus went, voices come back to the listener itself, where a voice
        // started now plays too.
        if (route)
            RouteVoice(slot, filterBuses || reverbBuses ? listeners : noListeners, false);
    }
    (void)CoreImpl->EndBatch();
}
} // namespace Quillfern

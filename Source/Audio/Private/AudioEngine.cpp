// The engine contract's forwarding layer: one installed IAudioEngine receives every operation. Also the
// "Audio" settings reflect block and its defaults, the built-in effect definitions and the voice curves.
#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>

#include "Containers/AudioContainers.h"
#include "Effects/BuiltinEffect.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/Settings.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace Quillfern
{
QF_REFLECT(AudioSettings)
{
    type.Constructible();
    QF_FIELD(globalVolume, Attr::Range(0.0f, 1.0f), Attr::Mutability(0));
    QF_FIELD(volumeRolloffScale, Attr::Mutability(0));
    QF_FIELD(dopplerFactor, Attr::Mutability(0));
    QF_FIELD(periodMilliseconds, Attr::Range(1.0f, 100.0f), Attr::Mutability(2));
    QF_FIELD(obtainedPeriod, Attr::ReadOnly(), Attr::Transient());
    QF_FIELD(maxVirtualVoices, Attr::Range(1.0f, 4096.0f), Attr::Mutability(2));
    QF_FIELD(maxRealVoices, Attr::Range(1.0f, 256.0f), Attr::Mutability(2));
    QF_FIELD(spatializer, Attr::Mutability(0));
    QF_FIELD(virtualizeEffects, Attr::Mutability(0));
    QF_FIELD(device, Attr::Mutability(2));
    QF_FIELD(streamAheadBlocks, Attr::Range(4.0f, 1024.0f), Attr::Mutability(0));
    QF_FIELD(primeFrames, Attr::Range(1024.0f, 262144.0f), Attr::Mutability(0));
}

#define QF_AUDIO_ENGINE_LOG(level, function, ...)                                                                  \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/AudioEngine", __LINE__, function, __VA_ARGS__)

namespace
{
IAudioEngine* g_audioEngine = nullptr;

void AudioEngineLateUpdate(void*, void*) { AudioScene::LateUpdatePass(); }
} // namespace

void AudioSourceCurves::Clear()
{
    for (AnimationCurve* curve : {&reverbZoneMix, &spread, &spatialBlend, &customRolloff})
    {
        curve->keys.clear();
        curve->keys.shrink_to_fit();
    }
}

namespace AudioEngine
{
IAudioEngine* Install(IAudioEngine* engine)
{
    IAudioEngine* previous = g_audioEngine;
    g_audioEngine = engine;
    return previous;
}

IAudioEngine* Installed() { return g_audioEngine; }
} // namespace AudioEngine

// Every forwarder reads the installed engine once; without one it answers nothing.
#define QF_AUDIO_FORWARD(call)                                                                                     \
    do                                                                                                             \
    {                                                                                                              \
        if (g_audioEngine != nullptr)                                                                              \
            g_audioEngine->call;                                                                                   \
    } while (false)
#define QF_AUDIO_ANSWER(call, none) return g_audioEngine != nullptr ? g_audioEngine->call : (none)
// Voice operations: a container handle goes to its playback (none when stale), any other to the engine.
#define QF_AUDIO_VOICE_FORWARD(containerCall, call)                                                                \
    do                                                                                                             \
    {                                                                                                              \
        if (AudioImpl::IsContainerHandle(voice))                                                                   \
        {                                                                                                          \
            if (AudioImpl::IAudioComposite* composite = AudioImpl::ContainerPlaybackTable::Find(voice))            \
                composite->containerCall;                                                                          \
            return;                                                                                                \
        }                                                                                                          \
        QF_AUDIO_FORWARD(call);                                                                                    \
    } while (false)
#define QF_AUDIO_VOICE_ANSWER(containerCall, call, none)                                                           \
    do                                                                                                             \
    {                                                                                                              \
        if (AudioImpl::IsContainerHandle(voice))                                                                   \
        {                                                                                                          \
            AudioImpl::IAudioComposite* composite = AudioImpl::ContainerPlaybackTable::Find(voice);                \
            return composite != nullptr ? composite->containerCall : (none);                                       \
        }                                                                                                          \
        QF_AUDIO_ANSWER(call, none);                                                                               \
    } while (false)

AudioSystem& AudioSystem::Instance()
{
    static AudioSystem instance;
    return instance;
}

void AudioSystem::Up() { QF_AUDIO_FORWARD(Up(*AudioSettings::Current())); }
void AudioSystem::Down()
{
    AudioImpl::ContainerPlaybackTable::Shutdown();
    AudioImpl::RandomStateRegistry::Shutdown();
    QF_AUDIO_FORWARD(Down());
}
bool AudioSystem::IsRunning() const { QF_AUDIO_ANSWER(IsRunning(), false); }
void AudioSystem::Pump()
{
    QF_AUDIO_FORWARD(Pump());
    AudioImpl::ContainerPlaybackTable::UpdateAll();
}
void AudioSystem::MarkGameplayTick() { QF_AUDIO_FORWARD(MarkGameplayTick()); }
void AudioSystem::FlushGameplayClock() { QF_AUDIO_FORWARD(FlushGameplayClock()); }
void AudioSystem::SetListenerPresent(bool present) { QF_AUDIO_FORWARD(SetListenerPresent(present)); }
uint32_t AudioSystem::OutputSampleRate() const { QF_AUDIO_ANSWER(OutputSampleRate(), 0u); }
uint32_t AudioSystem::OutputChannels() const { QF_AUDIO_ANSWER(OutputChannels(), 0u); }
void AudioSystem::BeginBatch() { QF_AUDIO_FORWARD(BeginBatch()); }
void AudioSystem::EndBatch() { QF_AUDIO_FORWARD(EndBatch()); }
BusHandle AudioSystem::CreateBus(const AudioBusDesc& desc) { QF_AUDIO_ANSWER(CreateBus(desc), BusHandle(0)); }
void AudioSystem::DestroyBus(BusHandle bus) { QF_AUDIO_FORWARD(DestroyBus(bus)); }
bool AudioSystem::SetBusOutput(BusHandle bus, BusHandle output) { QF_AUDIO_ANSWER(SetBusOutput(bus, output), false); }
bool AudioSystem::SetBusUnits(BusHandle bus, const AudioMixerUnitDesc* units, uint32_t count)
{
    QF_AUDIO_ANSWER(SetBusUnits(bus, units, count), false);
}
void AudioSystem::SetBusVolume(BusHandle bus, float gain, uint32_t ramp) { QF_AUDIO_FORWARD(SetBusVolume(bus, gain, ramp)); }
void AudioSystem::SetBusPitch(BusHandle bus, float pitch, uint32_t ramp) { QF_AUDIO_FORWARD(SetBusPitch(bus, pitch, ramp)); }
void AudioSystem::SetUnitLevel(BusHandle bus, uint32_t unit, float level, uint32_t ramp)
{
    QF_AUDIO_FORWARD(SetUnitLevel(bus, unit, level, ramp));
}
void AudioSystem::SetUnitParameter(BusHandle bus, uint32_t unit, uint32_t parameter, float value)
{
    QF_AUDIO_FORWARD(SetUnitParameter(bus, unit, parameter, value));
}
void AudioSystem::SetUnitBypass(BusHandle bus, uint32_t unit, bool bypass) { QF_AUDIO_FORWARD(SetUnitBypass(bus, unit, bypass)); }
void AudioSystem::SetBusBypassEffects(BusHandle bus, bool value) { QF_AUDIO_FORWARD(SetBusBypassEffects(bus, value)); }
void AudioSystem::SetBusMute(BusHandle bus, bool value) { QF_AUDIO_FORWARD(SetBusMute(bus, value)); }
void AudioSystem::SetBusSolo(BusHandle bus, bool value) { QF_AUDIO_FORWARD(SetBusSolo(bus, value)); }
void AudioSystem::SetBusClock(BusHandle bus, AudioBusClock clock, bool followTimeScale)
{
    QF_AUDIO_FORWARD(SetBusClock(bus, clock, followTimeScale));
}
bool AudioSystem::SetUnitEffect(BusHandle bus, uint32_t unit, IAudioEffectInstance* instance)
{
    QF_AUDIO_ANSWER(SetUnitEffect(bus, unit, instance), false);
}
bool AudioSystem::DescribeEffectFormat(AudioEffectFormat& format, const void* context, const float* values, uint32_t count)
{
    QF_AUDIO_ANSWER(DescribeEffectFormat(format, context, values, count), false);
}
void AudioSystem::RetireEffect(IAudioEffectInstance* instance) { QF_AUDIO_FORWARD(RetireEffect(instance)); }
void AudioSystem::DiscardEffect(IAudioEffectInstance* instance) { QF_AUDIO_FORWARD(DiscardEffect(instance)); }

namespace AudioEffectRegistry
{
IAudioEffectDefinition* FindRegistered(std::string_view name);
}

namespace AudioEffects
{
void RegisterBuiltins(uint64_t owner)
{
    for (AudioImpl::Effects::BuiltinDefinitionBase* definition : AudioImpl::Effects::BuiltinDefinitions())
        if (AudioEffectRegistry::FindRegistered(definition->Name()) != definition)
            AudioEffectRegistry::Register(definition->Name(), definition, owner);
    QF_AUDIO_FORWARD(RegisterBuiltinEffects(owner));
}

int32_t FindParameter(const IAudioEffectDefinition* definition, std::string_view name)
{
    if (definition == nullptr)
        return -1;
    const AudioEffectParameter* parameters = definition->Parameters();
    for (uint32_t i = 0; i < DeclaredParameterCount(definition); ++i)
        if (parameters[i].name == name)
            return int32_t(i);
    return -1;
}

IAudioEffectDefinition* Builtin(std::string_view name)
{
    for (AudioImpl::Effects::BuiltinDefinitionBase* definition : AudioImpl::Effects::BuiltinDefinitions())
        if (definition->Name() == name)
            return definition;
    return nullptr;
}

std::string_view BuiltinName(uint32_t index)
{
    return index < BuiltinCount ? AudioImpl::Effects::BuiltinDefinitions()[index]->Name() : std::string_view();
}
} // namespace AudioEffects

namespace AudioEffectRegistry
{
void ClearRegistered();

IAudioEffectDefinition* Find(std::string_view name)
{
    if (IAudioEffectDefinition* registered = FindRegistered(name))
        return registered;
    QF_AUDIO_ANSWER(FindEffect(name), nullptr);
}
void Clear()
{
    ClearRegistered();
    QF_AUDIO_FORWARD(ClearEffects());
}
} // namespace AudioEffectRegistry

namespace AudioSpatializerRegistry
{
void ClearRegistered();

void Clear()
{
    ClearRegistered();
    QF_AUDIO_FORWARD(ClearSpatializers());
}
} // namespace AudioSpatializerRegistry

namespace AudioScene
{
namespace
{
// Kept by the audio scene whatever engine is installed (game thread only): the last objects whose cue found
// no AudioSource, written at (writes AND 7), and the count of enabled filters.
struct SceneCueRing
{
    uint64_t handles[8] = {};
    uint32_t writes = 0;
};
SceneCueRing CueRing;
int32_t EnabledFilters = 0;
} // namespace

bool RegisterLateUpdate(const void* owner)
{
    return FrameStages::Register(FrameStage::LateUpdate, 2, &AudioEngineLateUpdate, nullptr, owner);
}
void LateUpdatePass() { QF_AUDIO_FORWARD(LateUpdate()); }
void TrackMotionFixed() { QF_AUDIO_FORWARD(TrackMotionFixed()); }
void TrackMotion() { QF_AUDIO_FORWARD(TrackMotion()); }
void Shutdown()
{
    CueRing = SceneCueRing{};
    QF_AUDIO_FORWARD(ShutdownScene());
}
void AddSource(uint64_t source) { QF_AUDIO_FORWARD(AddSource(source)); }
void RemoveSource(uint64_t source) { QF_AUDIO_FORWARD(RemoveSource(source)); }
void AddListener(uint64_t listener) { QF_AUDIO_FORWARD(AddListener(listener)); }
void RemoveListener(uint64_t listener) { QF_AUDIO_FORWARD(RemoveListener(listener)); }
void AddReverbZone(uint64_t zone) { QF_AUDIO_FORWARD(AddReverbZone(zone)); }
void RemoveReverbZone(uint64_t zone) { QF_AUDIO_FORWARD(RemoveReverbZone(zone)); }
int32_t CountFilter(bool up)
{
    EnabledFilters = up ? EnabledFilters + 1 : std::max(EnabledFilters - 1, 0);
    return EnabledFilters;
}
int32_t FilterCount() { return EnabledFilters; }
bool RememberCue(uint64_t object)
{
    for (uint64_t remembered : CueRing.handles)
        if (remembered == object)
            return false;
    CueRing.handles[CueRing.writes & 7u] = object;
    ++CueRing.writes;
    return true;
}
bool InLiveScene(const Component* component)
{
    const Scene* scene = component != nullptr ? Scene::Resolve(component->GetScene()) : nullptr;
    return scene != nullptr && scene->state != 2; // 2: unloading
}
} // namespace AudioScene

namespace AudioPlayback
{
VoiceHandle Play(uint64_t resource, const AudioPlayDesc& desc)
{
    if (AudioImpl::ResolveContainer(resource) != nullptr)
        return AudioImpl::PlayContainer(resource, desc);
    QF_AUDIO_ANSWER(Play(resource, desc), VoiceHandle(0));
}
void Stop(VoiceHandle voice) { QF_AUDIO_VOICE_FORWARD(Stop(), Stop(voice)); }
void Pause(VoiceHandle voice) { QF_AUDIO_VOICE_FORWARD(Pause(), Pause(voice)); }
void UnPause(VoiceHandle voice) { QF_AUDIO_VOICE_FORWARD(UnPause(), UnPause(voice)); }
bool IsPlaying(VoiceHandle voice) { QF_AUDIO_VOICE_ANSWER(IsPlaying(), IsPlaying(voice), false); }
bool IsVirtual(VoiceHandle voice) { QF_AUDIO_VOICE_ANSWER(IsVirtual(), IsVirtual(voice), false); }
void SetVolume(VoiceHandle voice, float value) { QF_AUDIO_VOICE_FORWARD(SetVolume(value), SetVolume(voice, value)); }
void SetPitch(VoiceHandle voice, float value) { QF_AUDIO_VOICE_FORWARD(SetPitch(value), SetPitch(voice, value)); }
void SetStereoPan(VoiceHandle voice, float value) { QF_AUDIO_VOICE_FORWARD(SetStereoPan(value), SetStereoPan(voice, value)); }
void SetReverbZoneMix(VoiceHandle voice, float value) { QF_AUDIO_VOICE_FORWARD(SetReverbZoneMix(value), SetReverbZoneMix(voice, value)); }
void SetPriority(VoiceHandle voice, int32_t value) { QF_AUDIO_VOICE_FORWARD(SetPriority(value), SetPriority(voice, value)); }
void SetLoop(VoiceHandle voice, bool value) { QF_AUDIO_VOICE_FORWARD(SetLoop(value), SetLoop(voice, value)); }
void SetBypassEffects(VoiceHandle voice, bool value) { QF_AUDIO_VOICE_FORWARD(SetBypassEffects(value), SetBypassEffects(voice, value)); }
void SetBypassListenerEffects(VoiceHandle voice, bool value) { QF_AUDIO_VOICE_FORWARD(SetBypassListenerEffects(value), SetBypassListenerEffects(voice, value)); }
void SetOutput(VoiceHandle voice, BusHandle bus) { QF_AUDIO_VOICE_FORWARD(SetOutput(bus), SetOutput(voice, bus)); }
void Set3DSettings(VoiceHandle voice, const Audio3DSettings& settings) { QF_AUDIO_VOICE_FORWARD(Set3DSettings(settings), Set3DSettings(voice, settings)); }
void SetCurves(VoiceHandle voice, const AudioSourceCurves* curves) { QF_AUDIO_VOICE_FORWARD(SetCurves(curves), SetCurves(voice, curves)); }
void SetFilters(VoiceHandle voice, const AudioFilterDesc* filters, uint64_t count)
{
    QF_AUDIO_VOICE_FORWARD(SetFilters(filters, count), SetFilters(voice, filters, count));
}
void SetFilterParameter(VoiceHandle voice, uint32_t filter, uint32_t parameter, float value)
{
    QF_AUDIO_VOICE_FORWARD(SetFilterParameter(filter, parameter, value), SetFilterParameter(voice, filter, parameter, value));
}
void SetGeneratorParameter(VoiceHandle voice, uint32_t index, float value)
{
    QF_AUDIO_VOICE_FORWARD(SetGeneratorParameter(index, value), SetGeneratorParameter(voice, index, value));
}
void SetMotion(VoiceHandle voice, const Vec3& position, const Vec3& velocity)
{
    QF_AUDIO_VOICE_FORWARD(SetMotion(position, velocity), SetMotion(voice, position, velocity));
}
uint64_t GetTimeSamples(VoiceHandle voice) { QF_AUDIO_VOICE_ANSWER(GetTimeSamples(), GetTimeSamples(voice), uint64_t(0)); }
void SetTimeSamples(VoiceHandle voice, uint64_t samples) { QF_AUDIO_VOICE_FORWARD(SetTimeSamples(samples), SetTimeSamples(voice, samples)); }
void SetScheduledStartTime(VoiceHandle voice, uint64_t time) { QF_AUDIO_VOICE_FORWARD(SetScheduledStartTime(time), SetScheduledStartTime(voice, time)); }
void SetScheduledEndTime(VoiceHandle voice, uint64_t time) { QF_AUDIO_VOICE_FORWARD(SetScheduledEndTime(time), SetScheduledEndTime(voice, time)); }
void SwitchToClip(VoiceHandle voice, std::string_view clip)
{
    if (AudioImpl::IAudioComposite* composite = AudioImpl::ContainerPlaybackTable::Find(voice))
        composite->SwitchToClip(clip);
}
void SetLayerVolume(VoiceHandle voice, uint32_t layer, float volume)
{
    if (AudioImpl::IAudioComposite* composite = AudioImpl::ContainerPlaybackTable::Find(voice))
        composite->SetLayerVolume(layer, volume);
}
uint32_t GetVoices(VoiceHandle voice, VoiceHandle* voices, uint32_t capacity)
{
    AudioImpl::IAudioComposite* composite = AudioImpl::ContainerPlaybackTable::Find(voice);
    return composite != nullptr ? composite->GetVoices(std::span<VoiceHandle>(voices, voices != nullptr ? capacity : 0)) : 0;
}
uint64_t DspTime() { QF_AUDIO_ANSWER(DspTime(), uint64_t(0)); }
uint32_t OutputSampleRate() { QF_AUDIO_ANSWER(OutputSampleRate(), 0u); }

bool SetGlobalVolume(float level)
{
    auto* settings = static_cast<AudioSettings*>(Settings::FindCategory("Audio"));
    if (settings == nullptr)
    {
        QF_AUDIO_ENGINE_LOG(LogLevel::Warn, "SetGlobalVolume", "SetGlobalVolume: the Audio settings category isn't declared");
        return false;
    }
    const float held = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    if (held == settings->globalVolume)
        return true;
    Settings::SetFieldScope("Audio", "globalVolume", SettingsScope::UserProject);
    settings->globalVolume = held;
    QF_AUDIO_FORWARD(SetMasterLevel(held));
    Settings::NotifyChanged("Audio", "globalVolume");
    Settings::Save();
    return true;
}
} // namespace AudioPlayback

#undef QF_AUDIO_FORWARD
#undef QF_AUDIO_ANSWER
#undef QF_AUDIO_VOICE_FORWARD
#undef QF_AUDIO_VOICE_ANSWER
} // namespace Quillfern

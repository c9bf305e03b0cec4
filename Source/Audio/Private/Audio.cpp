// Module registration: the "Audio" settings category, the audio engine's start, the built-in effects,
// the four stage callbacks, the source cue handler, the module's reflected types, its importers and its
// up line. The device engine is the one installed unless a host installed another first.
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioComponents.h>
#include <Quillfern/Audio/AudioContainers.h>
#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Audio/AudioModule.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Settings.h>

#include <cstdint>

namespace Quillfern
{
#define QF_AUDIO_MODULE_LOG(level, function, ...)                                                                  \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/Audio", __LINE__, function, __VA_ARGS__)

namespace
{
constexpr const char* AudioCategoryName = "Audio";

uint64_t AudioOwnerValue(OwnerToken owner) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)); }

// The device engine, unless a host (a test, qfaudio trace) installed its own.
void AudioInstallDefaultEngine()
{
    if (AudioEngine::Installed() == nullptr)
        AudioEngine::Install(&DeviceAudioEngine::Shared());
}
} // namespace

namespace AudioImpl
{
void OnFixedUpdate(void*, void* userData)
{
    auto* system = static_cast<AudioSystem*>(userData);
    system->MarkGameplayTick();
    AudioScene::TrackMotionFixed();
}

void OnUpdate(void*, void* userData)
{
    auto* system = static_cast<AudioSystem*>(userData);
    system->MarkGameplayTick();
    AudioMixerLive::MarkGameplayFrame();
    AudioScene::TrackMotion();
}

void OnEndFrame(void*, void* userData)
{
    auto* system = static_cast<AudioSystem*>(userData);
    system->Pump();
    AudioMixerLive::UpdateAll();
    system->FlushGameplayClock();
}

void BuildTypes()
{
    AudioResource::StaticType();
    AudioClip::StaticType();
    AudioGenerator::StaticType();
    AudioMixer::StaticType();
    AudioMixerGroup::StaticType();
    AudioMixerSnapshot::StaticType();
    AudioConcurrency::StaticType();
    AudioContainer::StaticType();
    AudioRandomContainer::StaticType();
    AudioLayeredContainer::StaticType();
    AudioInteractiveContainer::StaticType();
    AudioSource::StaticType();
    AudioListener::StaticType();
    AudioReverbZone::StaticType();
    AudioFilter::StaticType();
    AudioLowPassFilter::StaticType();
    AudioHighPassFilter::StaticType();
    AudioEchoFilter::StaticType();
    AudioDistortionFilter::StaticType();
    AudioReverbFilter::StaticType();
    AudioChorusFilter::StaticType();
}

void RegisterImporters(OwnerToken owner)
{
    AudioMixer::RegisterImporter(AudioOwnerValue(owner));
    AudioConcurrency::RegisterImporter(AudioOwnerValue(owner));
    AudioContainer::RegisterImporters(AudioOwnerValue(owner));
    AudioClipImporter::Register(AudioOwnerValue(owner));
}

void UnregisterImporters()
{
    ImporterRegistry::Unregister(&AudioMixerImporter::Instance());
    ImporterRegistry::Unregister(&AudioConcurrencyImporter::Instance());
    ImporterRegistry::Unregister(DeclaredImporterOf(AudioRandomContainer::StaticType()));
    ImporterRegistry::Unregister(DeclaredImporterOf(AudioLayeredContainer::StaticType()));
    ImporterRegistry::Unregister(DeclaredImporterOf(AudioInteractiveContainer::StaticType()));
    AudioClipImporter::Unregister();
}

void RegisterPackage(OwnerToken owner)
{
    auto* settings = static_cast<AudioSettings*>(Settings::DeclareCategory(
        AudioCategoryName, AudioSettings::StaticType(), static_cast<uint8_t>(SettingsScope::Project), 1));
    if (settings == nullptr)
        QF_AUDIO_MODULE_LOG(LogLevel::Error, "RegisterPackage", "couldn't register the {} settings category", AudioCategoryName);
    AudioSettings::SetCurrent(settings);

    AudioInstallDefaultEngine();
    AudioSystem& system = AudioSystem::Instance();
    system.Up();
    AudioEffects::RegisterBuiltins(AudioOwnerValue(owner));
    AudioMixerLive::RebuildRegistered();
    AudioScene::RegisterLateUpdate(owner);
    FrameStages::Register(FrameStage::EndFrame, 2, &OnEndFrame, &system, owner);
    AudioSource::RegisterSourceCues(owner);
    FrameStages::Register(FrameStage::FixedUpdate, 0, &OnFixedUpdate, &system, owner);
    FrameStages::Register(FrameStage::Update, 0, &OnUpdate, &system, owner);

    BuildTypes();
    RegisterImporters(owner);
    QF_AUDIO_MODULE_LOG(LogLevel::Info, "RegisterPackage", "{} up: {}, {}", "Audio", AudioSettings::Current()->obtainedPeriod,
                        "no importer half in this build");
}

void UnregisterPackage()
{
    AudioMixerLive::ShutdownAll();
    AudioSystem::Instance().Down();
    AudioSettings::SetCurrent(nullptr);
    AudioScene::Shutdown();
    AudioMixerLive::ReleaseAll();
    AudioSpatializerRegistry::Clear();
    AudioEffectRegistry::Clear();
}
} // namespace AudioImpl

namespace Audio
{
void RegisterPackage(OwnerToken owner) { AudioImpl::RegisterPackage(owner); }
} // namespace Audio
} // namespace Quillfern

// The Audio module: its settings category (fields, defaults, attributes and the refused declaration), the
// stage callbacks and where they run among the scene's, the type order, the importers and the up line.
#include "DeviceAudioEngine.h"
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioComponents.h>
#include <Quillfern/Audio/AudioContainers.h>
#include <Quillfern/Audio/AudioModule.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Quillfern
{
namespace
{
// These tests read the recording engine's record: it is installed for the test's length, in place of the
// device engine the module would install.
class ScopedRecordingEngine
{
public:
    ScopedRecordingEngine() : Previous(AudioEngine::Install(&RecordingAudioEngine::Shared())) {}
    ~ScopedRecordingEngine() { AudioEngine::Install(Previous); }
    ScopedRecordingEngine(const ScopedRecordingEngine&) = delete;
    ScopedRecordingEngine& operator=(const ScopedRecordingEngine&) = delete;

private:
    IAudioEngine* Previous;
};

struct SettingsFieldRow
{
    const char* name;
    float rangeMin;
    float rangeMax; // both 0: no Range
    int32_t mutability; // -1: none
    bool readOnlyTransient;
};

// The reflected order, with each field's attributes.
const SettingsFieldRow AudioSettingsRows[] = {
    {"globalVolume", 0, 1, 0, false},         {"volumeRolloffScale", 0, 0, 0, false},
    {"dopplerFactor", 0, 0, 0, false},        {"periodMilliseconds", 1, 100, 2, false},
    {"obtainedPeriod", 0, 0, -1, true},       {"maxVirtualVoices", 1, 4096, 2, false},
    {"maxRealVoices", 1, 256, 2, false},      {"spatializer", 0, 0, 0, false},
    {"virtualizeEffects", 0, 0, 0, false},    {"device", 0, 0, 2, false},
    {"streamAheadBlocks", 4, 1024, 0, false}, {"primeFrames", 1024, 262144, 0, false},
};

TEST(AudioModule, SettingsFieldsComeInTableOrderWithTheirDefaultsAndAttributes)
{
    TypeRegistry::Start();
    const TypeInfo* type = AudioSettings::StaticType();
    ASSERT_EQ(type->FieldCount, std::size(AudioSettingsRows));
    for (uint32_t i = 0; i < type->FieldCount; ++i)
    {
        const FieldInfo& field = type->Fields[i];
        const SettingsFieldRow& row = AudioSettingsRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(field.Name, row.name);
        const Attribute* range = field.FindAttribute(AttributeHash::Range);
        if (row.rangeMin == 0 && row.rangeMax == 0)
        {
            EXPECT_EQ(range, nullptr);
        }
        else
        {
            ASSERT_NE(range, nullptr);
            EXPECT_EQ(range->Value.As<AttrRangeData>().Min, row.rangeMin);
            EXPECT_EQ(range->Value.As<AttrRangeData>().Max, row.rangeMax);
        }
        uint8_t mutability = 255;
        EXPECT_EQ(Settings::GetMutability(&field, mutability), row.mutability >= 0);
        if (row.mutability >= 0)
        {
            EXPECT_EQ(mutability, row.mutability);
        }
        EXPECT_EQ((field.Flags & FieldReadOnly) != 0, row.readOnlyTransient);
        EXPECT_EQ((field.Flags & FieldTransient) != 0, row.readOnlyTransient);
    }

    const AudioSettings defaults;
    EXPECT_EQ(defaults.device, AudioOutputDevice::Default);
    EXPECT_EQ(defaults.periodMilliseconds, 10);
    EXPECT_TRUE(defaults.obtainedPeriod.empty());
    EXPECT_EQ(defaults.globalVolume, 1.0f);
    EXPECT_EQ(defaults.volumeRolloffScale, 1.0f);
    EXPECT_EQ(defaults.dopplerFactor, 1.0f);
    EXPECT_EQ(defaults.maxVirtualVoices, 512);
    EXPECT_EQ(defaults.maxRealVoices, 32);
    EXPECT_TRUE(defaults.spatializer.empty());
    EXPECT_TRUE(defaults.virtualizeEffects);
    EXPECT_EQ(defaults.streamAheadBlocks, 32);
    EXPECT_EQ(defaults.primeFrames, 8192);
}

// A probe among the module's stage callbacks: how many engine calls had been made when it ran.
struct StageProbe
{
    size_t callsSeen = 0;
};

void AudioModuleProbe(void*, void* user)
{
    static_cast<StageProbe*>(user)->callsSeen = RecordingAudioEngine::Shared().Calls().size();
}

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    for (const AudioEngineCall& call : RecordingAudioEngine::Shared().Calls())
        names.push_back(call.name);
    return names;
}

// What a host does when it drops the module: the token's stage callbacks and importers, the module's
// own teardown; then the cue handler and settings the test set up.
void AudioModuleTearDown(const uint8_t* token)
{
    FrameStages::Unregister(token);
    ImporterRegistry::UnregisterOwner(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token)));
    AudioImpl::UnregisterPackage();
    AudioPlayback::UnregisterCueHandler(AudioResource::StaticType());
    Settings::Terminate();
}

TEST(AudioModule, RegistrationStartsTheEngineHooksFourStagesAndSaysItIsUp)
{
    ScopedRecordingEngine recording;
    TypeRegistry::Start();
    Settings::Initialize(SettingsPaths{});
    RecordingAudioEngine& engine = RecordingAudioEngine::Shared();
    engine.Reset();
    static const uint8_t token = 0;
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    capture.Take();
    Audio::RegisterPackage(&token);

    auto* live = static_cast<AudioSettings*>(Settings::FindCategory("Audio"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(AudioSettings::Current(), live);
    EXPECT_EQ(live->maxVirtualVoices, 512);
    EXPECT_TRUE(engine.IsRunning());
    EXPECT_EQ(AudioSystem::Instance().OutputSampleRate(), 48000u);
    EXPECT_EQ(AudioSystem::Instance().OutputChannels(), 2u);
    EXPECT_NE(live->obtainedPeriod.find("recording engine"), std::string::npos);
    // Up first, then the built-in effects.
    const std::vector<std::string> names = CallNames();
    ASSERT_GE(names.size(), 15u);
    EXPECT_EQ(names[0], "Up");
    EXPECT_EQ(names[1], "RegisterEffect");
    ASSERT_NE(AudioEffectRegistry::Find("SFX Reverb"), nullptr);
    EXPECT_EQ(AudioEffects::FindParameter(AudioEffectRegistry::Find("SFX Reverb"), "LFReference"), 13);
    EXPECT_EQ(AudioEffects::FindParameter(AudioEffectRegistry::Find("LowPass"), "Resonance"), 1);
    EXPECT_EQ(AudioEffects::FindParameter(AudioEffectRegistry::Find("LowPass"), "Nope"), -1);

    bool up = false;
    Log::Flush();
    for (const auto& record : capture.Take())
        if (record.Level == LogLevel::Info && record.Category == "Audio" && record.Function == "RegisterPackage" &&
            record.Message == "Audio up: " + live->obtainedPeriod + ", no importer half in this build")
            up = true;
    EXPECT_TRUE(up);

    EXPECT_EQ(ImporterRegistry::FindByExtension(".concurrency"), &AudioConcurrencyImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByType(AudioConcurrency::StaticType()->Hash), &AudioConcurrencyImporter::Instance());
    for (const TypeInfo* container : {AudioRandomContainer::StaticType(), AudioLayeredContainer::StaticType(),
                                      AudioInteractiveContainer::StaticType()})
        EXPECT_EQ(ImporterRegistry::FindByType(container->Hash), DeclaredImporterOf(container));
    EXPECT_EQ(ImporterRegistry::FindByExtension(".randomcontainer"), DeclaredImporterOf(AudioRandomContainer::StaticType()));

    // The scene's behaviours run at order 1: FixedUpdate and Update work comes before them, the LateUpdate
    // pass and the end of frame after the scene's own order-1 work.
    static const uint8_t probeToken = 0;
    StageProbe fixedScene, updateScene, lateScene, lateAfter, endScene, endAfter;
    FrameStages::Register(FrameStage::FixedUpdate, 1, &AudioModuleProbe, &fixedScene, &probeToken);
    FrameStages::Register(FrameStage::Update, 1, &AudioModuleProbe, &updateScene, &probeToken);
    FrameStages::Register(FrameStage::LateUpdate, 1, &AudioModuleProbe, &lateScene, &probeToken);
    FrameStages::Register(FrameStage::LateUpdate, 3, &AudioModuleProbe, &lateAfter, &probeToken);
    FrameStages::Register(FrameStage::EndFrame, 1, &AudioModuleProbe, &endScene, &probeToken);
    FrameStages::Register(FrameStage::EndFrame, 3, &AudioModuleProbe, &endAfter, &probeToken);
    engine.ClearCalls();
    FrameStages::Run(FrameStage::FixedUpdate, nullptr);
    EXPECT_EQ(fixedScene.callsSeen, 2u);
    FrameStages::Run(FrameStage::Update, nullptr);
    EXPECT_EQ(updateScene.callsSeen, 4u);
    FrameStages::Run(FrameStage::LateUpdate, nullptr);
    EXPECT_EQ(lateScene.callsSeen, 4u);
    EXPECT_EQ(lateAfter.callsSeen, 6u);
    FrameStages::Run(FrameStage::EndFrame, nullptr);
    EXPECT_EQ(endScene.callsSeen, 6u);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"MarkGameplayTick", "TrackMotionFixed", "MarkGameplayTick", "TrackMotion",
                                                     "MarkGameplayTick", "LateUpdate", "Pump", "FlushGameplayClock"}));
    EXPECT_EQ(endAfter.callsSeen, 8u);
    FrameStages::Unregister(&probeToken);

    // LateUpdate, EndFrame, FixedUpdate and Update, all under the module's token.
    EXPECT_EQ(FrameStages::Unregister(&token), 4u);
    // The concurrency, three container, clip and mixer importers.
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&token))), 6u);
    engine.ClearCalls();
    AudioImpl::UnregisterPackage();
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"Down", "ShutdownScene", "ClearSpatializers", "ClearEffects"}));
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(AudioEffectRegistry::Find("LowPass"), nullptr);
    EXPECT_NE(AudioSettings::Current(), live);
    EXPECT_EQ(AudioSettings::Current()->maxRealVoices, 32);
    AudioPlayback::UnregisterCueHandler(AudioResource::StaticType());
    Settings::Terminate();
}

TEST(AudioModule, ARefusedCategoryIsReportedAndTheEngineStillComesUp)
{
    ScopedRecordingEngine recording;
    TypeRegistry::Start();
    Settings::Initialize(SettingsPaths{});
    // Another type already holds the path: the declaration is refused.
    ASSERT_NE(Settings::DeclareCategory("Audio", Settings::FindCategoryRecord("Time")->type, 2, 0), nullptr);
    RecordingAudioEngine::Shared().Reset();
    static const uint8_t token = 0;
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    capture.Take();
    AudioImpl::RegisterPackage(&token);
    bool reported = false;
    bool up = false;
    Log::Flush();
    for (const auto& record : capture.Take())
    {
        reported |= record.Level == LogLevel::Error && record.Category == "Audio" && record.Function == "RegisterPackage" &&
                    record.Message == "couldn't register the Audio settings category";
        up |= record.Level == LogLevel::Info && record.Message.rfind("Audio up: recording engine", 0) == 0;
    }
    EXPECT_TRUE(reported);
    EXPECT_TRUE(up);
    EXPECT_EQ(AudioSettings::Current()->periodMilliseconds, 10);
    AudioModuleTearDown(&token);
}

// Out-of-range values in the project document stay in the live settings as written; the engine holds
// them to their ranges when it opens the device, and "None" opens the null device.
TEST(AudioModule, SettingsOutOfRangeAreHeldWhenTheDeviceOpens)
{
    ScopedRecordingEngine recording;
    TypeRegistry::Start();
    SettingsPaths paths;
    paths.projectText = "[Audio]\ndevice = None\nperiodMilliseconds = 0\nmaxVirtualVoices = 5000\nmaxRealVoices = -3\n";
    Settings::Initialize(paths);
    RecordingAudioEngine& engine = RecordingAudioEngine::Shared();
    engine.Reset();
    static const uint8_t token = 0;
    AudioImpl::RegisterPackage(&token);
    auto* live = static_cast<AudioSettings*>(Settings::FindCategory("Audio"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->maxVirtualVoices, 5000);
    EXPECT_EQ(live->periodMilliseconds, 0);
    ASSERT_FALSE(engine.Calls().empty());
    EXPECT_EQ(engine.Calls()[0].name + engine.Calls()[0].arguments,
              "Up device None periodMilliseconds 1 maxVirtualVoices 4096 maxRealVoices 1");
    EXPECT_EQ(live->obtainedPeriod, "recording engine, 48000 Hz x 2, 1 period of 1 ms (null device)");
    AudioModuleTearDown(&token);
}

// A host that unloads the module (dropping what its token owns) and loads it again in the same process
// gets a running engine, the built-in effects, the importers and four stage callbacks again.
TEST(AudioModule, RegisteringAgainAfterUnregisterBringsEverythingBack)
{
    ScopedRecordingEngine recording;
    TypeRegistry::Start();
    Settings::Initialize(SettingsPaths{});
    RecordingAudioEngine& engine = RecordingAudioEngine::Shared();
    engine.Reset();
    static const uint8_t token = 0;
    const uint64_t owner = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&token));
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        capture.Take();
        AudioImpl::RegisterPackage(&token);
        auto* live = static_cast<AudioSettings*>(Settings::FindCategory("Audio"));
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(AudioSettings::Current(), live);
        EXPECT_TRUE(engine.IsRunning());
        EXPECT_NE(AudioEffectRegistry::Find("Duck Volume"), nullptr);
        EXPECT_EQ(ImporterRegistry::FindByExtension(".concurrency"), &AudioConcurrencyImporter::Instance());
        EXPECT_EQ(ImporterRegistry::FindByExtension(".layeredcontainer"), DeclaredImporterOf(AudioLayeredContainer::StaticType()));
        Log::Flush();
        int upLines = 0, errors = 0;
        for (const auto& record : capture.Take())
        {
            upLines += record.Message == "Audio up: " + live->obtainedPeriod + ", no importer half in this build" ? 1 : 0;
            errors += record.Level == LogLevel::Error ? 1 : 0;
        }
        EXPECT_EQ(upLines, 1);
        EXPECT_EQ(errors, 0);

        EXPECT_EQ(FrameStages::Unregister(&token), 4u);
        EXPECT_EQ(ImporterRegistry::UnregisterOwner(owner), 6u);
        AudioImpl::UnregisterPackage();
        EXPECT_FALSE(engine.IsRunning());
        EXPECT_EQ(AudioEffectRegistry::Find("Duck Volume"), nullptr);
    }
    AudioImpl::UnregisterPackage(); // a second teardown finds nothing left to do
    EXPECT_FALSE(engine.IsRunning());
    AudioPlayback::UnregisterCueHandler(AudioResource::StaticType());
    Settings::Terminate();
}

// Without a host's engine the module installs the device engine: "None" opens the null device, the up
// line carries its period, a period change reopens it and the module's exit closes it with its statistics.
TEST(AudioModule, TheDeviceEngineIsInstalledAndOpensTheNullDevice)
{
    TypeRegistry::Start();
    SettingsPaths paths;
    paths.projectText = "[Audio]\ndevice = None\n";
    Settings::Initialize(paths);
    IAudioEngine* previous = AudioEngine::Install(nullptr);
    static const uint8_t token = 0;
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    capture.Take();
    AudioImpl::RegisterPackage(&token);
    EXPECT_EQ(AudioEngine::Installed(), &DeviceAudioEngine::Shared());
    auto* live = static_cast<AudioSettings*>(Settings::FindCategory("Audio"));
    ASSERT_NE(live, nullptr);
    const std::string obtained = "10.0 ms: 480 frame(s) at 48000 Hz x 1 period(s), 2 channel(s), the null device";
    EXPECT_EQ(live->obtainedPeriod, obtained);
    EXPECT_EQ(AudioSystem::Instance().OutputSampleRate(), 48000u);
    EXPECT_EQ(AudioSystem::Instance().OutputChannels(), 2u);
    Log::Flush();
    std::vector<std::string> lines;
    for (const auto& record : capture.Take())
        if (record.Category == "Audio")
            lines.push_back(record.Message);
    EXPECT_EQ(lines, (std::vector<std::string>{"device open: " + obtained + " (asked for 10 ms)",
                                               "Audio up: " + obtained + ", no importer half in this build"}));

    live->periodMilliseconds = 20;
    Settings::NotifyChanged("Audio", "periodMilliseconds");
    EXPECT_EQ(live->obtainedPeriod, "20.0 ms: 960 frame(s) at 48000 Hz x 1 period(s), 2 channel(s), the null device");
    live->dopplerFactor = 2.0f;
    capture.Take();
    Settings::NotifyChanged("Audio", "dopplerFactor"); // not a device field: no reopen
    Log::Flush();
    EXPECT_TRUE(capture.Take().empty());

    DeviceAudioEngine& engine = DeviceAudioEngine::Shared();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine.Core().Mixer().Statistics().Callbacks.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(FrameStages::Unregister(&token), 4u);
    ImporterRegistry::UnregisterOwner(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&token)));
    AudioImpl::UnregisterPackage();
    EXPECT_FALSE(engine.IsRunning());
    Log::Flush();
    std::string closed;
    for (const auto& record : capture.Take())
        if (record.Message.rfind("device closed after ", 0) == 0)
            closed = record.Message;
    EXPECT_NE(closed.find(", output peak silence"), std::string::npos) << closed;
    AudioPlayback::UnregisterCueHandler(AudioResource::StaticType());
    AudioEngine::Install(previous);
    Settings::Terminate();
}

TEST(AudioModule, SetGlobalVolumeHoldsTheLevelAndNeedsTheCategory)
{
    TypeRegistry::Start();
    Log::Initialize(LogConfig{false, false, "", false});
    Settings::Initialize(SettingsPaths{});
    RecordingAudioEngine engine;
    IAudioEngine* previous = AudioEngine::Install(&engine);
    {
        Testing::ScopedLogCapture capture;
        EXPECT_FALSE(AudioPlayback::SetGlobalVolume(0.5f));
        Log::Flush();
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Warn);
        EXPECT_EQ(records[0].Message, "SetGlobalVolume: the Audio settings category isn't declared");
    }
    auto* live = static_cast<AudioSettings*>(Settings::DeclareCategory("Audio", AudioSettings::StaticType(), 2, 1));
    ASSERT_NE(live, nullptr);
    // Held to 0..1: 1.5 is the level already set, so nothing is posted; -1 posts silence.
    EXPECT_TRUE(AudioPlayback::SetGlobalVolume(1.5f));
    EXPECT_TRUE(engine.Calls().empty());
    EXPECT_TRUE(AudioPlayback::SetGlobalVolume(-1.0f));
    EXPECT_EQ(live->globalVolume, 0.0f);
    ASSERT_EQ(engine.Calls().size(), 1u);
    EXPECT_EQ(engine.Calls()[0].name + engine.Calls()[0].arguments, "SetMasterLevel level 0.000000");
    SettingsFieldScopeInfo info;
    ASSERT_TRUE(Settings::GetFieldScopeInfo("Audio", "globalVolume", info));
    EXPECT_EQ(info.saveTo, uint8_t(SettingsScope::UserProject));
    AudioEngine::Install(previous);
    Settings::Terminate();
}

TEST(AudioModule, TheModuleTypesAreRegisteredUnderTheirNamesAndBases)
{
    TypeRegistry::Start();
    AudioImpl::BuildTypes();
    // Each of the module's types resolves by the hash of its name, with its base; the abstract bases stay abstract.
    const TypeInfo* types[] = {AudioResource::StaticType(),        AudioClip::StaticType(),
                               AudioGenerator::StaticType(),       AudioMixer::StaticType(),
                               AudioMixerGroup::StaticType(),      AudioMixerSnapshot::StaticType(), AudioConcurrency::StaticType(),
                               AudioContainer::StaticType(),       AudioRandomContainer::StaticType(),
                               AudioLayeredContainer::StaticType(), AudioInteractiveContainer::StaticType(),
                               AudioSource::StaticType(),          AudioListener::StaticType(),
                               AudioReverbZone::StaticType(),      AudioFilter::StaticType(),
                               AudioLowPassFilter::StaticType(),   AudioHighPassFilter::StaticType(),
                               AudioEchoFilter::StaticType(),      AudioDistortionFilter::StaticType(),
                               AudioReverbFilter::StaticType(),    AudioChorusFilter::StaticType()};
    for (const TypeInfo* type : types)
    {
        ASSERT_NE(type, nullptr);
        SCOPED_TRACE(type->Name);
        ASSERT_NE(type->Base, nullptr);
        EXPECT_EQ(TypeRegistry::Find(type->Hash), type);
        EXPECT_EQ(TypeRegistry::Find(type->Base->Hash), type->Base);
        EXPECT_EQ(type->Hash, HashName(type->Name));
    }
    for (const TypeInfo* type : {AudioResource::StaticType(), AudioGenerator::StaticType(), AudioContainer::StaticType(),
                                 AudioFilter::StaticType()})
        EXPECT_TRUE(type->HasFlags(TypeAbstract));
    EXPECT_TRUE(TypeRegistry::IsA(AudioChorusFilter::StaticType(), AudioFilter::StaticType()));
    EXPECT_TRUE(AudioListener::StaticType()->HasFlags(TypeComponent));
    EXPECT_TRUE(TypeRegistry::IsA(AudioInteractiveContainer::StaticType(), AudioResource::StaticType()));
    EXPECT_TRUE(TypeRegistry::IsA(AudioClip::StaticType(), AudioResource::StaticType()));
    EXPECT_FALSE(TypeRegistry::IsA(AudioClip::StaticType(), AudioContainer::StaticType()));
}
} // namespace
} // namespace Quillfern

// The recording engine answers as the contract says: voices, buses, unit chains, routes, batches, the
// output format and the built-in effects; and every call reaches it through the forwarding layer.
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
// Installs a fresh engine for one test and puts the previous one back.
class RecordingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        Previous = AudioEngine::Install(&Engine);
    }
    void TearDown() override
    {
        AudioEffectRegistry::Clear(); // the process-wide registry outlives the engine
        AudioEngine::Install(Previous);
        if (Clip != nullptr)
            TypeRegistry::DestroyInstance(Clip);
    }
    uint64_t ClipHandle()
    {
        if (Clip == nullptr)
        {
            Clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
            Clip->virtualPath = "project://Assets/Audio/Test.wav";
        }
        return Clip->GetHandle();
    }
    RecordingAudioEngine Engine;
    IAudioEngine* Previous = nullptr;
    AudioClip* Clip = nullptr;
    AudioSettings Settings;
};

TEST_F(RecordingFixture, VoicesHaveGenerationsAndPlayUntilStopped)
{
    AudioPlayDesc desc;
    // Not running: nothing starts, and the output has no format.
    EXPECT_EQ(AudioPlayback::Play(ClipHandle(), desc), 0u);
    EXPECT_EQ(AudioPlayback::OutputSampleRate(), 0u);
    Engine.Up(Settings);
    EXPECT_EQ(AudioPlayback::OutputSampleRate(), 48000u);
    EXPECT_EQ(AudioSystem::Instance().OutputChannels(), 2u);
    EXPECT_EQ(Settings.obtainedPeriod, "recording engine, 48000 Hz x 2, 1 period of 10 ms (default device)");

    // Only audio resources play.
    EXPECT_EQ(AudioPlayback::Play(0, desc), 0u);
    const VoiceHandle first = AudioPlayback::Play(ClipHandle(), desc);
    ASSERT_TRUE(IsVoice(first));
    EXPECT_TRUE(AudioPlayback::IsPlaying(first));
    AudioPlayback::Stop(first);
    EXPECT_FALSE(AudioPlayback::IsPlaying(first));
    // The slot is reused under a new generation; the old handle stays finished.
    const VoiceHandle second = AudioPlayback::Play(ClipHandle(), desc);
    EXPECT_EQ(VoiceSlot(second), VoiceSlot(first));
    EXPECT_NE(VoiceGeneration(second), VoiceGeneration(first));
    EXPECT_FALSE(AudioPlayback::IsPlaying(first));
    EXPECT_TRUE(AudioPlayback::IsPlaying(second));
    // Handles with a zero generation are no voice.
    EXPECT_FALSE(AudioPlayback::IsPlaying(VoiceSlot(second)));
    AudioPlayback::SetTimeSamples(second, 480);
    EXPECT_EQ(AudioPlayback::GetTimeSamples(second), 480u);
    EXPECT_EQ(AudioPlayback::GetTimeSamples(first), 0u);
    Engine.Down();
    EXPECT_FALSE(AudioPlayback::IsPlaying(second));
}

// A stale or doubly stopped handle never reaches the voice that now holds its slot, and nothing plays
// once the engine is down; a restart keeps the old handles finished.
TEST_F(RecordingFixture, StaleHandlesAndPlaysAfterShutdownAreIgnored)
{
    AudioPlayDesc desc;
    Engine.Up(Settings);
    const VoiceHandle first = AudioPlayback::Play(ClipHandle(), desc);
    AudioPlayback::Stop(first);
    const VoiceHandle second = AudioPlayback::Play(ClipHandle(), desc);
    ASSERT_EQ(VoiceSlot(second), VoiceSlot(first));
    AudioPlayback::Stop(first); // stale: the slot's new voice plays on
    AudioPlayback::Pause(first);
    AudioPlayback::SetTimeSamples(first, 96);
    EXPECT_TRUE(AudioPlayback::IsPlaying(second));
    EXPECT_EQ(AudioPlayback::GetTimeSamples(second), 0u);
    AudioPlayback::Stop(second);
    AudioPlayback::Stop(second); // twice: still stopped, nothing else touched
    EXPECT_FALSE(AudioPlayback::IsPlaying(second));
    AudioPlayback::Stop(0);
    EXPECT_FALSE(AudioPlayback::IsPlaying(0));

    const VoiceHandle playing = AudioPlayback::Play(ClipHandle(), desc);
    Engine.Down();
    Engine.Down();
    EXPECT_FALSE(AudioPlayback::IsPlaying(playing));
    EXPECT_EQ(AudioPlayback::Play(ClipHandle(), desc), 0u);
    EXPECT_EQ(AudioPlayback::OutputSampleRate(), 0u);
    Engine.Up(Settings);
    const VoiceHandle restarted = AudioPlayback::Play(ClipHandle(), desc);
    ASSERT_TRUE(IsVoice(restarted));
    for (VoiceHandle old : {first, second, playing})
        EXPECT_NE(old, restarted);
    EXPECT_FALSE(AudioPlayback::IsPlaying(playing));
    EXPECT_TRUE(AudioPlayback::IsPlaying(restarted));
}

TEST_F(RecordingFixture, TheTraceWritesRecordsByFieldsAndNumbersWithSixDecimals)
{
    Engine.Up(Settings);
    Engine.ClearCalls();
    Engine.SetFrame(3);
    const float parameters[] = {5000.0f, -0.0f};
    const AudioFilterDesc filter{"LowPass", 7, parameters, 2, nullptr, -1};
    AudioPlayDesc desc;
    desc.volume = 20.0f; // held to 16
    desc.stereoPan = -0.0f;
    desc.filters = &filter;
    desc.filterCount = 1;
    const VoiceHandle voice = AudioPlayback::Play(ClipHandle(), desc);
    AudioPlayback::SetVolume(voice, 0.25f);
    const std::string trace = Engine.FormatCalls();
    EXPECT_NE(trace.find("frame 3 Play resource project://Assets/Audio/Test.wav startTime 0 startPosition 0 volume 16.000000 "
                         "pitch 1.000000 stereoPan 0.000000 loop false output listener"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" filter LowPass 5000.000000 0.000000 "), std::string::npos) << trace;
    EXPECT_NE(trace.find("spatialBlend 0.000000 minDistance 1.000000 maxDistance 500.000000 rolloffMode Logarithmic"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("frame 3 SetVolume voice 0:1 value 0.250000\n"), std::string::npos) << trace;
}

TEST_F(RecordingFixture, BusesUnitChainsAndRoutesAreRefusedAsTheContractSays)
{
    Engine.Up(Settings);
    AudioSystem& system = AudioSystem::Instance();
    const BusHandle a = system.CreateBus({});
    const BusHandle b = system.CreateBus({a});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_TRUE(system.SetBusOutput(b, a));
    // a -> b would close the loop b -> a; a bus can't feed itself; an unknown output is the listener.
    EXPECT_FALSE(system.SetBusOutput(a, b));
    EXPECT_FALSE(system.SetBusOutput(a, a));
    EXPECT_TRUE(system.SetBusOutput(a, 9999));
    EXPECT_EQ(Engine.BusTable().At(static_cast<uint32_t>(a)).Output, 0u);
    EXPECT_TRUE(system.SetBusOutput(a, 0));

    AudioMixerUnitDesc units[MaxBusUnits + 1];
    units[1].kind = AudioMixerUnitKind::Effect;
    AudioMixerUnitDesc twoAttenuations[2];
    struct Row
    {
        const char* what;
        BusHandle bus;
        const AudioMixerUnitDesc* units;
        uint32_t count;
        bool accepted;
    };
    const Row rows[] = {
        {"one attenuation", a, units, 1, true},
        {"attenuation and effect", a, units, 2, true},
        {"sixteen units", a, units, 16, false}, // the default entries are attenuations too
        {"no units", a, units, 0, false},
        {"seventeen units", a, units, 17, false},
        {"two attenuations", a, twoAttenuations, 2, false},
        {"effect only", a, units + 1, 1, false},
        {"unknown bus", 9999, units, 1, false},
        {"null list", a, nullptr, 1, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(system.SetBusUnits(row.bus, row.units, row.count), row.accepted) << row.what;

    // A destroyed bus is refused, and its feeders take its output (here the listener).
    system.DestroyBus(a);
    EXPECT_FALSE(system.SetBusUnits(a, units, 1));
    EXPECT_FALSE(system.SetBusOutput(a, 0));
    EXPECT_EQ(Engine.BusTable().At(static_cast<uint32_t>(b)).Output, 0u);

    // At most 255 buses live at once.
    uint32_t created = Engine.BusCount();
    while (system.CreateBus({}) != 0)
        ++created;
    EXPECT_EQ(created, MaxBuses);
    EXPECT_EQ(Engine.BusCount(), MaxBuses);
}

TEST_F(RecordingFixture, BatchesNestAndEffectsRegisterOnceByName)
{
    AudioSystem& system = AudioSystem::Instance();
    AudioEffectFormat format;
    EXPECT_FALSE(system.DescribeEffectFormat(format, nullptr, nullptr, 0));
    Engine.Up(Settings);
    system.BeginBatch();
    system.BeginBatch();
    EXPECT_EQ(Engine.BatchDepth(), 2u);
    system.EndBatch();
    system.EndBatch();
    system.EndBatch(); // unmatched: no change
    EXPECT_EQ(Engine.BatchDepth(), 0u);

    const float values[] = {1.0f, 2.0f};
    ASSERT_TRUE(system.DescribeEffectFormat(format, nullptr, values, 2));
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.blockFrames, 256u);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.parameterCount, 2u);

    Engine.ClearCalls();
    AudioEffects::RegisterBuiltins(0);
    AudioEffects::RegisterBuiltins(0);
    EXPECT_EQ(Engine.Calls().size(), AudioEffects::BuiltinCount);
    for (uint32_t i = 0; i < AudioEffects::BuiltinCount; ++i)
    {
        IAudioEffectDefinition* definition = AudioEffectRegistry::Find(AudioEffects::BuiltinName(i));
        ASSERT_NE(definition, nullptr) << AudioEffects::BuiltinName(i);
        EXPECT_EQ(definition->Name(), AudioEffects::BuiltinName(i));
    }
    EXPECT_EQ(AudioEffects::BuiltinName(13), "Duck Volume");
    // The parameter tables: count, then one entry's range and default.
    struct Row
    {
        const char* effect;
        uint32_t count;
        const char* parameter;
        float minimum, maximum, defaultValue;
    };
    const Row rows[] = {
        {"LowPass", 2, "Cutoff freq", 10, 22000, 5000}, {"HighPass", 2, "Resonance", 1, 10, 1},
        {"Echo", 4, "Delay", 10, 5000, 500},            {"Distortion", 1, "Distortion", 0, 1, 0.5f},
        {"Chorus", 8, "Depth", 0, 1, 0.03f},            {"SFX Reverb", 14, "Reflect Delay", 0, 0.3f, 0.02f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.effect);
        const IAudioEffectDefinition* definition = AudioEffectRegistry::Find(row.effect);
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(definition->ParameterCount(), row.count);
        const int32_t index = AudioEffects::FindParameter(definition, row.parameter);
        ASSERT_GE(index, 0);
        EXPECT_EQ(definition->Parameters()[index].minimum, row.minimum);
        EXPECT_EQ(definition->Parameters()[index].maximum, row.maximum);
        EXPECT_EQ(definition->Parameters()[index].defaultValue, row.defaultValue);
    }
    // An instance is made for the definition's own value count.
    EXPECT_EQ(AudioEffectRegistry::Find("Echo")->CreateInstance(format), nullptr);
    const std::vector<float> echoValues = AudioEffects::ResolveParameters(AudioEffectRegistry::Find("Echo"), values, 2);
    ASSERT_TRUE(system.DescribeEffectFormat(format, nullptr, echoValues.data(), uint32_t(echoValues.size())));
    IAudioEffectInstance* instance = AudioEffectRegistry::Find("Echo")->CreateInstance(format);
    ASSERT_NE(instance, nullptr);
    system.RetireEffect(instance);
}

TEST_F(RecordingFixture, TheSceneRegistriesCountFiltersAndRememberCues)
{
    // The filter count is process-wide: it starts where earlier users left it and never goes below 0.
    const int32_t before = AudioScene::FilterCount();
    while (AudioScene::FilterCount() > 0)
        (void)AudioScene::CountFilter(false);
    EXPECT_EQ(AudioScene::CountFilter(false), 0);
    EXPECT_EQ(AudioScene::CountFilter(true), 1);
    EXPECT_EQ(AudioScene::CountFilter(true), 2);
    EXPECT_EQ(AudioScene::CountFilter(false), 1);
    EXPECT_EQ(AudioScene::FilterCount(), 1);

    // The last eight objects are remembered; the ninth pushes the first out.
    AudioScene::Shutdown(); // starts from an empty ring
    for (uint64_t object = 1; object <= 8; ++object)
        EXPECT_TRUE(AudioScene::RememberCue(object));
    EXPECT_FALSE(AudioScene::RememberCue(1));
    EXPECT_TRUE(AudioScene::RememberCue(9));
    EXPECT_TRUE(AudioScene::RememberCue(1));

    AudioScene::AddSource(5);
    AudioScene::AddSource(5);
    EXPECT_EQ(Engine.Sources().size(), 1u);
    AudioScene::RemoveSource(5);
    EXPECT_TRUE(Engine.Sources().empty());
    // A listener handle that resolves to nothing leaves no listener present.
    Engine.ClearCalls();
    AudioScene::AddListener(77);
    ASSERT_EQ(Engine.Calls().size(), 1u);
    EXPECT_EQ(Engine.Calls()[0].arguments, " present false");
    // Shutting the scene down forgets the remembered cues but not the filters still enabled; a second
    // engine sees the same count.
    AudioScene::Shutdown();
    EXPECT_TRUE(Engine.Listeners().empty());
    EXPECT_TRUE(AudioScene::RememberCue(9));
    EXPECT_EQ(AudioScene::FilterCount(), 1);
    RecordingAudioEngine other;
    IAudioEngine* previous = AudioEngine::Install(&other);
    EXPECT_EQ(AudioScene::FilterCount(), 1);
    EXPECT_FALSE(AudioScene::RememberCue(9));
    AudioEngine::Install(previous);
    while (AudioScene::FilterCount() > before)
        (void)AudioScene::CountFilter(false);
    while (AudioScene::FilterCount() < before)
        (void)AudioScene::CountFilter(true);
}

// Numbers in the record have six decimals rounded half to even, and no negative zero, however the line
// is built.
TEST_F(RecordingFixture, MotionLinesWriteNumbersAsTheFormatterDoes)
{
    struct Case
    {
        float value;
        const char* text;
    };
    const Case cases[] = {{0.0078125f, "0.007812"},  {0.0234375f, "0.023438"},   {-781.2265625f, "-781.226562"},
                          {-0.0000001f, "0.000000"}, {-0.0f, "0.000000"},        {0.0000006f, "0.000001"},
                          {1e10f, "10000000000.000000"}, {-999999999.0f, "-1000000000.000000"},
                          {std::numeric_limits<float>::infinity(), "inf"}, {std::nanf(""), "nan"}};
    for (const Case& c : cases)
    {
        Engine.ClearCalls();
        Engine.SetMotion(MakeVoiceHandle(3, 2), {c.value, 1.0f, -2.5f}, {});
        ASSERT_EQ(Engine.Calls().size(), 1u);
        EXPECT_EQ(Engine.Calls()[0].arguments, std::string(" voice 3:2 position ") + c.text +
                                                   " 1.000000 -2.500000 velocity 0.000000 0.000000 0.000000")
            << c.value;
    }
}

// The player runs on this engine for hours without anyone reading the record: it keeps the latest
// calls and stays bounded.
TEST_F(RecordingFixture, TheRecordStaysBoundedAndKeepsTheLatestCalls)
{
    const uint32_t frames = 3 * 65536;
    for (uint32_t frame = 1; frame <= frames; ++frame)
    {
        Engine.SetFrame(frame);
        Engine.Pump();
    }
    EXPECT_LE(Engine.Calls().size(), 65536u);
    ASSERT_FALSE(Engine.Calls().empty());
    EXPECT_EQ(Engine.Calls().back().frame, frames);
    // What is kept is a run of the latest frames, in order.
    const uint32_t first = Engine.Calls().front().frame;
    for (size_t i = 0; i < Engine.Calls().size(); ++i)
        ASSERT_EQ(Engine.Calls()[i].frame, first + i);
}

// A source joins the audio scene when enabled in a live scene, and not while its scene is going away.
TEST_F(RecordingFixture, SourcesJoinTheAudioSceneOnlyFromALiveScene)
{
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t scene = SceneSystem::CreateScene("Audio");
    const uint64_t object = SceneSystem::CreateObject("Chimes", scene, 0);
    auto* source = static_cast<AudioSource*>(Component::Resolve(SceneObject::Resolve(object)->AddComponent(AudioSource::StaticType())));
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(AudioScene::InLiveScene(source));
    EXPECT_EQ(Engine.Sources(), std::vector<uint64_t>{source->GetHandle()});
    source->SetEnabled(false);
    EXPECT_TRUE(Engine.Sources().empty());

    Scene::Resolve(scene)->state = 2; // unloading
    EXPECT_FALSE(AudioScene::InLiveScene(source));
    source->SetEnabled(true);
    EXPECT_TRUE(Engine.Sources().empty());
    Scene::Resolve(scene)->state = 1;
    EXPECT_FALSE(AudioScene::InLiveScene(nullptr));
    SceneSystem::Terminate();
}

TEST(AudioEngineForwarding, WithoutAnEngineEveryOperationAnswersNothing)
{
    IAudioEngine* previous = AudioEngine::Install(nullptr);
    AudioPlayDesc desc;
    EXPECT_EQ(AudioPlayback::Play(1, desc), 0u);
    EXPECT_FALSE(AudioPlayback::IsPlaying(MakeVoiceHandle(0, 1)));
    EXPECT_EQ(AudioSystem::Instance().CreateBus({}), 0u);
    EXPECT_EQ(AudioEffectRegistry::Find("LowPass"), nullptr);
    AudioSystem::Instance().Pump();
    AudioEngine::Install(previous);
}
} // namespace
} // namespace Quillfern

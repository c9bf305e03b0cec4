// AudioSource on the recording engine (what each update sends, play, stop, one-shots, cues, warnings),
// the filter components and their chain, and the listener and reverb zone.
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioComponents.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
using Testing::ScopedLogCapture;

class SourceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        Log::Initialize(LogConfig{false, false, "", false});
        Previous = AudioEngine::Install(&Engine);
        Engine.Up(Settings);
        ASSERT_TRUE(SceneSystem::Initialize());
        Scene = SceneSystem::CreateScene("Audio");
        Object = SceneSystem::CreateObject("Lantern", Scene, 0);
        Clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        Clip->virtualPath = "project://Assets/Audio/Chime.wav";
        Clip->_frequency = 48000;
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        TypeRegistry::DestroyInstance(Clip);
        AudioEngine::Install(Previous);
        Log::Terminate();
    }
    template <typename T> T* Add(uint64_t object = 0)
    {
        SceneObject* owner = SceneObject::Resolve(object != 0 ? object : Object);
        return static_cast<T*>(Component::Resolve(owner->AddComponent(T::StaticType())));
    }
    AudioSource* NewSource()
    {
        auto* source = Add<AudioSource>();
        source->_playOnAwake = false;
        return source;
    }
    std::vector<std::string> Take() { return Engine.TakeCalls(); }
    static std::vector<std::string> Named(const std::vector<std::string>& lines, const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.rfind(name + " ", 0) == 0)
                out.push_back(line);
        return out;
    }
    static std::vector<std::string> Warnings(ScopedLogCapture& capture)
    {
        std::vector<std::string> out;
        for (const auto& record : capture.GetSink().Take())
            if (record.Level == LogLevel::Warn)
                out.push_back(record.Message);
        return out;
    }
    void Tick(AudioSource& source) { source.Update(Vec3{0, 0, 0}, Vec3{0, 0, 0}); }

    RecordingAudioEngine Engine;
    IAudioEngine* Previous = nullptr;
    AudioSettings Settings;
    uint64_t Scene = 0;
    uint64_t Object = 0;
    AudioClip* Clip = nullptr;
};

TEST_F(SourceFixture, ADefaultSourceSendsNothingAndItsPlayHandsEveryValue)
{
    AudioSource* source = Add<AudioSource>();
    Engine.ClearCalls();
    Tick(*source); // play on awake without a resource
    EXPECT_TRUE(Take().empty());

    source->_resource.Value = Clip->GetHandle();
    source->Play();
    const auto plays = Named(Take(), "Play");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_NE(plays[0].find("volume 1.000000 pitch 1.000000 stereoPan 0.000000 loop false output listener reverbZoneMix 1.000000"),
              std::string::npos);
    EXPECT_NE(plays[0].find("priority 128"), std::string::npos);
    // Only the motion goes out on an unchanged frame.
    Tick(*source);
    const auto calls = Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("SetMotion", 0), 0u);
}

// Curves go out once when they appear, once (as none) when the last one goes, and not on the frames between.
TEST_F(SourceFixture, CurvesAreSentOnlyWhenTheyChange)
{
    AudioSource* source = NewSource();
    source->_resource.Value = Clip->GetHandle();
    source->Play();
    Tick(*source);
    Take();
    struct Step
    {
        const char* name;
        void (*change)(AudioSource&);
        const char* expected; // the SetCurves line's ending, or empty for none
    };
    const Step steps[] = {
        {"unchanged without curves", [](AudioSource&) {}, ""},
        {"custom rolloff", [](AudioSource& s) {
             s._customRolloffCurve.keys = {Keyframe{0.0f, 1.0f}, Keyframe{1.0f, 0.0f}};
             s._rolloffMode = AudioRolloffMode::Custom;
         }, "curves set"},
        {"unchanged with curves", [](AudioSource&) {}, ""},
        {"rolloff key edited in place", [](AudioSource& s) { s._customRolloffCurve.keys[1].value = 0.25f; }, "curves set"},
        {"spread curve added", [](AudioSource& s) { s._spreadCurve.keys = {Keyframe{0.0f, 0.0f}, Keyframe{1.0f, 0.5f}}; }, "curves set"},
        {"rolloff back to logarithmic", [](AudioSource& s) { s._rolloffMode = AudioRolloffMode::Logarithmic; }, "curves set"},
        {"last curve removed", [](AudioSource& s) { s._spreadCurve.keys.clear(); }, "curves none"},
        {"unchanged after removal", [](AudioSource&) {}, ""},
    };
    for (const Step& step : steps)
    {
        step.change(*source);
        Tick(*source);
        const auto curves = Named(Take(), "SetCurves");
        if (step.expected[0] == '\0')
            EXPECT_TRUE(curves.empty()) << step.name;
        else
        {
            ASSERT_EQ(curves.size(), 1u) << step.name;
            EXPECT_NE(curves[0].find(step.expected), std::string::npos) << step.name << ": " << curves[0];
        }
    }
}

TEST_F(SourceFixture, DerivedValuesAreClampedWithNaNAtTheLowerBound)
{
    AudioSource* source = NewSource();
    struct Case
    {
        const char* name;
        void (*set)(AudioSource&);
        float (*read)(const AudioSource&);
        float expected;
    };
    const Case cases[] = {
        {"volume 2", [](AudioSource& s) { s._volume = 2.0f; }, [](const AudioSource& s) { return s.EffectiveVolume(); }, 1.0f},
        {"muted", [](AudioSource& s) { s._mute = true; }, [](const AudioSource& s) { return s.EffectiveVolume(); }, 0.0f},
        {"NaN pitch", [](AudioSource& s) { s._pitch = NAN; }, [](const AudioSource& s) { return s.EffectivePitch(); }, -3.0f},
        {"priority 1000", [](AudioSource& s) { s._priority = 1000; }, [](const AudioSource& s) { return float(s.EffectivePriority()); }, 256.0f},
        {"bypassed zones", [](AudioSource& s) { s._bypassReverbZones = true; }, [](const AudioSource& s) { return s.EffectiveReverbZoneMix(); }, 0.0f},
        {"NaN spread", [](AudioSource& s) { s._spread = NAN; }, [](const AudioSource& s) { return s.Effective3DSettings().spread; }, 0.0f},
        {"negative distance", [](AudioSource& s) { s._minDistance = -3.0f; }, [](const AudioSource& s) { return s.Effective3DSettings().minDistance; }, 0.0f},
    };
    for (const Case& c : cases)
    {
        AudioSource fresh;
        c.set(fresh);
        EXPECT_FLOAT_EQ(c.read(fresh), c.expected) << c.name;
    }
    (void)source;
}

TEST_F(SourceFixture, MuteReachesEveryOneShotAndClearingRestoresTheirScales)
{
    AudioSource* source = NewSource();
    source->PlayOneShot(Clip->GetHandle(), 0.5f);
    source->PlayOneShot(Clip->GetHandle(), -1.0f); // plays at volume 0 and stays listed
    ASSERT_EQ(source->OneShotCount(), 2u);
    Take();
    source->_mute = true;
    Tick(*source);
    EXPECT_EQ(Named(Take(), "SetVolume"), (std::vector<std::string>{"SetVolume voice 0:1 value 0.000000", "SetVolume voice 1:1 value 0.000000"}));
    source->_mute = false;
    Tick(*source);
    EXPECT_EQ(Named(Take(), "SetVolume"), (std::vector<std::string>{"SetVolume voice 0:1 value 0.500000", "SetVolume voice 1:1 value 0.000000"}));
    // Loop is the main voice's alone: with only one-shots nothing is sent.
    source->_loop = true;
    Tick(*source);
    EXPECT_TRUE(Named(Take(), "SetLoop").empty());
}

TEST_F(SourceFixture, StopIsImmediateAndPositionsApplyOnlyToTheNextStart)
{
    AudioSource* source = NewSource();
    source->_resource.Value = Clip->GetHandle();
    source->SetTimeSamples(4800);
    EXPECT_EQ(source->GetTimeSamples(), 4800u);
    source->Play();
    source->PlayOneShot(Clip->GetHandle(), 1.0f);
    EXPECT_TRUE(source->IsPlaying());
    source->Stop();
    EXPECT_FALSE(source->IsPlaying());
    source->Play();
    const auto plays = Named(Take(), "Play");
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_NE(plays[0].find("startPosition 4800"), std::string::npos);
    EXPECT_NE(plays[2].find("startPosition 0"), std::string::npos);

    // Pause while nothing plays does nothing; a later Play starts normally.
    source->Stop();
    source->Pause();
    EXPECT_FALSE(source->paused);

    // Delays and times saturate instead of overflowing; NaN counts as 0.
    struct Case
    {
        float seconds;
        uint64_t start;
    };
    const uint64_t now = AudioPlayback::DspTime();
    for (const Case& c : {Case{NAN, now}, Case{-1.0f, now}, Case{1e30f, std::numeric_limits<uint64_t>::max()}, Case{0.5f, now + 24000}})
    {
        source->PlayDelayed(c.seconds);
        const auto delayed = Named(Take(), "Play");
        ASSERT_EQ(delayed.size(), 1u);
        EXPECT_NE(delayed[0].find("startTime " + std::to_string(c.start) + " "), std::string::npos) << c.seconds;
    }
    source->Stop();
    source->SetTime(1e30f);
    EXPECT_EQ(source->GetTimeSamples(), std::numeric_limits<uint64_t>::max());
    source->SetTime(NAN);
    EXPECT_EQ(source->GetTimeSamples(), 0u);
}

TEST_F(SourceFixture, TheThreeSourceWarnings)
{
    AudioSource* source = NewSource();
    const uint64_t bare = SceneSystem::CreateObject("Post", Scene, 0);
    ScopedLogCapture capture;
    source->SetEnabled(false);
    source->Play();
    source->SetEnabled(true);
    source->PlayOneShot(0, 1.0f);
    // A cue on an object without a source warns once while it is remembered; no voice means false.
    const AudioCue cue{Clip->GetHandle(), bare, 1.0f};
    EXPECT_FALSE(AudioSource::CueOnSource(cue, nullptr));
    EXPECT_FALSE(AudioSource::CueOnSource(cue, nullptr));
    EXPECT_EQ(Warnings(capture), (std::vector<std::string>{
                                     "Can not play a disabled audio source ('Lantern')",
                                     "PlayOneShot was called with no audio resource",
                                     "'Post' was cued to play 'project://Assets/Audio/Chime.wav' and has no AudioSource. Add one",
                                 }));
    // A cue on the source's object plays a one-shot; true only while a voice started.
    EXPECT_TRUE(AudioSource::CueOnSource(AudioCue{Clip->GetHandle(), Object, 0.5f}, nullptr));
    Engine.Down();
    EXPECT_FALSE(AudioSource::CueOnSource(AudioCue{Clip->GetHandle(), Object, 0.5f}, nullptr));
}

TEST_F(SourceFixture, FiltersResendChangedValuesAndRebuildOnStructure)
{
    AudioSource* source = NewSource();
    source->_resource.Value = Clip->GetHandle();
    auto* echo = Add<AudioEchoFilter>();
    EXPECT_EQ(AudioScene::FilterCount(), 1);
    source->Play();
    auto plays = Named(Take(), "Play");
    ASSERT_EQ(plays.size(), 1u);
    Tick(*source);
    EXPECT_TRUE(Named(Take(), "SetFilters").empty());
    echo->_delay = 250.0f;
    Tick(*source);
    EXPECT_EQ(Named(Take(), "SetFilterParameter"), std::vector<std::string>{"SetFilterParameter voice 0:1 filter 0 parameter 0 value 250.000000"});
    echo->SetEnabled(false);
    EXPECT_EQ(AudioScene::FilterCount(), 0);
    echo->SetEnabled(false);
    EXPECT_EQ(AudioScene::FilterCount(), 0);
    Tick(*source);
    EXPECT_EQ(Named(Take(), "SetFilters").size(), 1u);
}

TEST_F(SourceFixture, TheChainHoldsSixteenEnabledFiltersInComponentOrder)
{
    std::vector<AudioFilter*> filters;
    for (int i = 0; i < 20; ++i)
        filters.push_back(i % 2 == 0 ? static_cast<AudioFilter*>(Add<AudioEchoFilter>()) : Add<AudioDistortionFilter>());
    filters[1]->SetEnabled(false);
    filters[2]->Destroy();
    AudioFilterChain chain;
    AudioFilter::CollectChain(SceneObject::Resolve(Object), 16, chain);
    ASSERT_EQ(chain.count, 16u);
    EXPECT_EQ(chain.components[0], filters[0]->GetHandle());
    EXPECT_EQ(chain.components[1], filters[3]->GetHandle());
    EXPECT_EQ(chain.effects[0], "Echo");
    // The echo's defaults in the effect's own units and order: delay, decay, dry, wet.
    EXPECT_EQ(std::vector<float>(chain.parameters, chain.parameters + 4), (std::vector<float>{500, 50, 100, 100}));
    EXPECT_EQ(chain.firstParameter[1], 4u);
    AudioFilterChain listener;
    AudioFilter::CollectChain(SceneObject::Resolve(Object), 15, listener);
    EXPECT_EQ(listener.count, 15u);
    AudioFilter::CollectChain(nullptr, 16, listener);
    EXPECT_EQ(listener.count, 0u);
}

TEST_F(SourceFixture, ReverbPresetsOverrideTheComponentsOwnValues)
{
    AudioReverbFilter filter;
    filter._room = -123.0f;
    filter._dryLevel = -50.0f;
    float values[14] = {};
    uint32_t count = 0;
    EXPECT_EQ(filter.Describe(values, count), "SFX Reverb");
    ASSERT_EQ(count, 14u);
    EXPECT_EQ(values[0], -50.0f);
    EXPECT_EQ(values[1], -123.0f);
    filter._reverbPreset = AudioReverbPreset::Hangar;
    filter.Describe(values, count);
    const auto hangar = ReverbPresets::ToSfxReverbParameters(ReverbPresets::Get(11));
    EXPECT_EQ(std::vector<float>(values, values + 14), std::vector<float>(hangar.begin(), hangar.end()));
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[3], 10.05f);

    AudioReverbZone zone;
    EXPECT_EQ(zone.Values().room, ReverbPresets::Get(1).room); // the defaults are the Generic row
    zone._reverbPreset = AudioReverbPreset::User;
    zone._room = -500.0f;
    EXPECT_EQ(zone.Values().room, -500.0f);
    zone._reverbPreset = AudioReverbPreset::Cave;
    EXPECT_EQ(zone.Values().decayTime, 2.91f);
    EXPECT_EQ(ReverbPresets::Get(99).room, -10000.0f);

    // Low-pass: a one-key curve is no curve; setting one key of 0.5 sets 11005 Hz.
    AudioLowPassFilter lowPass;
    int32_t parameter = 7;
    lowPass._cutoffCurve.keys.push_back(Keyframe{0.0f, 0.3f});
    EXPECT_EQ(lowPass.GetParameterCurve(parameter), nullptr);
    EXPECT_EQ(parameter, 0);
    AnimationCurve half;
    half.keys.push_back(Keyframe{0.0f, 0.5f});
    lowPass.SetCustomCutoffCurve(half);
    EXPECT_FLOAT_EQ(lowPass._cutoffFrequency, 11005.0f);
    EXPECT_TRUE(lowPass._cutoffCurve.keys.empty());
}

TEST_F(SourceFixture, ZoneWeightsFadeBetweenTheDistances)
{
    struct Case
    {
        float minimum, maximum, distance, weight;
    };
    const Case cases[] = {
        {10, 15, 10, 1},   {10, 15, 15, 0},   {10, 15, 12.5f, 0.5f}, {10, 15, 0, 1},
        {10, 10, 10, 1},   {10, 5, 11, 0},    {-4, 4, 0, 1},         {-4, 4, 2, 0.5f},
    };
    for (const Case& c : cases)
    {
        AudioReverbZone zone;
        zone._minDistance = c.minimum;
        zone._maxDistance = c.maximum;
        EXPECT_FLOAT_EQ(zone.WeightAt(c.distance), c.weight) << c.minimum << ".." << c.maximum << " at " << c.distance;
    }
    // No zone above 0: the Off row. A single zone in its fade region hears less room, the rest unscaled.
    EXPECT_EQ(BlendReverbZones(nullptr, 0).room, -10000.0f);
    const ReverbZoneSample half{ReverbPresets::Get(9), 0.5f};
    const ReverbPresetValues blended = BlendReverbZones(&half, 1);
    EXPECT_NEAR(blended.room, -1000.0f + 2000.0f * std::log10(0.5f), 0.01f);
    EXPECT_NEAR(blended.reverb, -302.0f, 0.01f);
    EXPECT_FLOAT_EQ(blended.decayTime, 2.91f);
}

TEST_F(SourceFixture, ListenersAndZonesRegisterTheirOwnHandleOnce)
{
    auto* listener = Add<AudioListener>();
    listener->OnEnable();
    EXPECT_EQ(Engine.Listeners(), std::vector<uint64_t>{listener->GetHandle()});
    listener->SetEnabled(false);
    EXPECT_TRUE(Engine.Listeners().empty());
}

// The new components as a scene saves them: changed fields written, read into a fresh object and written
// again give the same text, and the cooked form carries the same object.
TEST(AudioComponentForms, ChangedFieldsSurviveBothForms)
{
    TypeRegistry::Start();
    const char* objects[] = {
        R"({"_type":"AudioListener","_enabledSelf":false})",
        R"({"_type":"AudioReverbZone","_minDistance":2,"_maxDistance":7,"_reverbPreset":"User","_room":-500,"_decayTime":3.5})",
        R"({"_type":"AudioReverbZone","_reverbPreset":"Cave"})",
        R"({"_type":"AudioLowPassFilter","_cutoffFrequency":8000,"_lowpassResonanceQ":2})",
        R"({"_type":"AudioHighPassFilter","_cutoffFrequency":300})",
        R"({"_type":"AudioEchoFilter","_delay":250,"_decayRatio":0.25,"_wetMix":0.5})",
        R"({"_type":"AudioDistortionFilter","_distortionLevel":0.75})",
        R"({"_type":"AudioReverbFilter","_reverbPreset":"User","_room":-700})",
        R"({"_type":"AudioChorusFilter","_depth":0.5,"_feedback":0.25})",
    };
    for (const char* text : objects)
    {
        SCOPED_TRACE(text);
        const std::string_view rest = std::string_view(text).substr(std::string_view(R"({"_type":")").size());
        const std::string name(rest.substr(0, rest.find('"')));
        const TypeInfo* type = TypeRegistry::Find(HashName(name));
        ASSERT_NE(type, nullptr);
        Object* first = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
        Object* second = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
        Object* third = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
        ASSERT_TRUE(JsonReadObjectText(first, type, text));
        const std::string saved = JsonWriteObjectText(first, type);
        ASSERT_TRUE(JsonReadObjectText(second, type, saved));
        EXPECT_EQ(JsonWriteObjectText(second, type), saved);
        const MemoryBlock blob = BinarySerializer::Serialize(second, type);
        ASSERT_TRUE(BinarySerializer::Deserialize(third, type, std::vector<uint8_t>(blob.Data(), blob.Data() + blob.Size())));
        EXPECT_EQ(JsonWriteObjectText(third, type), saved);
        for (Object* object : {first, second, third})
            TypeRegistry::DestroyInstance(object);
    }
}
} // namespace
} // namespace Quillfern

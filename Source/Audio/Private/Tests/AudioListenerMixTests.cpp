// A listener's mix: the zone weights and blend, the filter bus built from the listener's filters, the
// reverb bus that blends the zones, voices routed and sending to them, and refused bus units.
#include "AudioListenerMix.h"
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioComponents.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr double kMixTestPi = 3.14159265358979;

ReverbZoneInfo MixTestZone(Vec3 position, float minimum, float maximum, AudioReverbPreset preset)
{
    return ReverbZoneInfo{position, minimum, maximum, ReverbPresets::Get(static_cast<uint32_t>(preset))};
}

TEST(ReverbZoneTest, WeightsAndBlend)
{
    struct WeightCase
    {
        float Distance, Min, Max, Weight;
    };
    const WeightCase weights[] = {
        {15.0f, 10.0f, 20.0f, 0.5f}, {10.0f, 10.0f, 20.0f, 1.0f}, {20.0f, 10.0f, 20.0f, 0.0f},
        {5.0f, -3.0f, 10.0f, 0.5f},  {9.0f, 10.0f, 5.0f, 1.0f},   {11.0f, 10.0f, 5.0f, 0.0f},
        {NAN, 10.0f, 20.0f, 0.0f},   {INFINITY, 10.0f, 20.0f, 0.0f},
    };
    for (const WeightCase& c : weights)
        EXPECT_FLOAT_EQ(ReverbZoneWeight(c.Distance, c.Min, c.Max), c.Weight) << c.Distance << " " << c.Min << " " << c.Max;

    // One zone at half weight: the room amplitude halves (-602 mB), the plain values stay the zone's.
    ReverbPresetValues out{};
    const ReverbZoneInfo half = MixTestZone({15.0f, 0.0f, 0.0f}, 10.0f, 20.0f, AudioReverbPreset::Cave);
    ASSERT_TRUE(ReverbZones::Blend(&half, 1, {0.0f, 0.0f, 0.0f}, out));
    EXPECT_NEAR(out.room, -1000.0f - 602.06f, 0.1f);
    EXPECT_NEAR(out.reverb, -302.0f, 0.01f);
    EXPECT_FLOAT_EQ(out.decayTime, 2.91f);
    EXPECT_FLOAT_EQ(out.decayHFRatio, 1.3f);

    // Two zones at full weight: every value is the mean, the room level's amplitude too.
    const ReverbZoneInfo both[] = {MixTestZone({0.0f, 0.0f, 0.0f}, 10.0f, 20.0f, AudioReverbPreset::Cave),
                                   MixTestZone({1.0f, 0.0f, 0.0f}, 10.0f, 20.0f, AudioReverbPreset::Arena)};
    ASSERT_TRUE(ReverbZones::Blend(both, 2, {0.0f, 0.0f, 0.0f}, out));
    EXPECT_NEAR(out.decayTime, (2.91f + 7.24f) / 2.0f, 1e-5f);
    EXPECT_NEAR(out.room, -1000.0f, 0.01f);
    const float reverbAmplitude = (std::pow(10.0f, -302.0f / 2000.0f) + std::pow(10.0f, 16.0f / 2000.0f)) / 2.0f;
    EXPECT_NEAR(out.reverb, 2000.0f * std::log10(reverbAmplitude), 0.01f);

    // Zones that exist but don't reach: the Off row.
    const ReverbZoneInfo far = MixTestZone({100.0f, 0.0f, 0.0f}, 10.0f, 20.0f, AudioReverbPreset::Cave);
    EXPECT_FALSE(ReverbZones::Blend(&far, 1, {0.0f, 0.0f, 0.0f}, out));
    EXPECT_FLOAT_EQ(out.room, -10000.0f);
}

// A device engine on the offline layer, installed, with a scene holding a listener at the origin.
struct MixTestRig
{
    AudioEngineCore::OfflineAudioLayer* Layer = nullptr;
    std::unique_ptr<DeviceAudioEngine> Engine;
    IAudioEngine* Previous = nullptr;
    AudioClip* Clip = nullptr;
    uint64_t Scene = 0;
    uint64_t ListenerObject = 0;
    uint64_t Listener = 0;

    explicit MixTestRig(const std::vector<float>& samples)
    {
        auto owned = std::make_unique<AudioEngineCore::OfflineAudioLayer>(48000, 2);
        Layer = owned.get();
        Engine = std::make_unique<DeviceAudioEngine>(std::move(owned));
        Previous = AudioEngine::Install(Engine.get());
        Engine->Up(*AudioSettings::Current());
        Engine->RegisterBuiltinEffects(1);
        TypeRegistry::Start();
        Clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        Clip->SetData(AudioClipData::CreatePcm(samples.data(), samples.size(), AudioChannelLayout::Default(1), 48000),
                      AudioClipLoadType::DecompressOnLoad);
        EXPECT_TRUE(SceneSystem::Initialize());
        Scene = SceneSystem::CreateScene("Mix");
        ListenerObject = SceneSystem::CreateObject("Ears", Scene, 0);
        Listener = Add(ListenerObject, AudioListener::StaticType());
    }
    ~MixTestRig()
    {
        SceneSystem::Terminate();
        Engine->ShutdownScene();
        Engine->Down();
        AudioEngine::Install(Previous);
        TypeRegistry::DestroyInstance(Clip);
    }
    static uint64_t Add(uint64_t object, const TypeInfo* type)
    {
        Component* component = Component::Resolve(SceneObject::Resolve(object)->AddComponent(type));
        component->OnEnable();
        return component->GetHandle();
    }
    const AudioListenerMix& Mix() const { return *Engine->ListenerMixOf(Listener); }
    // One frame of the game (the audio scene's passes) and its 10 ms of sound.
    std::vector<float> Frame()
    {
        Engine->TrackMotion();
        Engine->LateUpdate();
        std::vector<float> out(480 * 2);
        Layer->Pull(out.data(), 480);
        Engine->Pump();
        return out;
    }
    float PeakOver(int frames)
    {
        float peak = 0.0f;
        for (int f = 0; f < frames; ++f)
            for (float sample : Frame())
                peak = std::max(peak, std::fabs(sample));
        return peak;
    }
    size_t CountCalls(const std::string& name) const
    {
        size_t count = 0;
        for (const AudioEngineCall& call : Engine->Calls())
            count += call.name == name ? 1 : 0;
        return count;
    }
};

std::vector<float> MixTestSine(float frequency, uint32_t frames)
{
    std::vector<float> sine(frames);
    for (uint32_t i = 0; i < frames; ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * kMixTestPi * frequency * i / 48000.0));
    return sine;
}

TEST(ListenerMixTest, ListenerFiltersRunOnTheirBusAndVoicesPlayIntoIt)
{
    MixTestRig rig(MixTestSine(8000.0f, 48000));
    std::vector<AudioLowPassFilter*> filters;
    for (int i = 0; i < 16; ++i)
    {
        auto* filter = static_cast<AudioLowPassFilter*>(
            Component::Resolve(MixTestRig::Add(rig.ListenerObject, AudioLowPassFilter::StaticType())));
        filter->_cutoffFrequency = 400.0f;
        filters.push_back(filter);
    }
    AudioPlayDesc desc;
    desc.loop = true;
    const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), desc);
    AudioPlayDesc direct = desc;
    direct.bypassListenerEffects = true;
    direct.volume = 0.0f;
    const VoiceHandle bypassing = rig.Engine->Play(rig.Clip->GetHandle(), direct);
    (void)rig.Frame();

    // Sixteen filters: the first fifteen, each with an instance, on one bus the voice plays into.
    const AudioListenerMix& mix = rig.Mix();
    ASSERT_EQ(mix.Filters().size(), 15u);
    for (const ListenerFilterEntry& entry : mix.Filters())
        EXPECT_NE(entry.instance, nullptr);
    EXPECT_EQ(mix.Filters()[14].component, filters[14]->GetHandle());
    ASSERT_NE(mix.FilterBus(), 0u);
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(voice), mix.FilterBus());
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(bypassing), 0u);
    // Fifteen low-passes at 400 Hz leave nothing of 8 kHz.
    (void)rig.PeakOver(5);
    EXPECT_LT(rig.PeakOver(10), 1e-3f);

    // One changed value sends one parameter command, clamped; the instances stay.
    const IAudioEffectInstance* third = mix.Filters()[2].instance;
    rig.Engine->RecordCalls(true);
    rig.Engine->ClearCalls();
    filters[2]->_cutoffFrequency = 30000.0f;
    (void)rig.Frame();
    EXPECT_EQ(rig.CountCalls("SetUnitParameter"), 1u);
    EXPECT_EQ(rig.CountCalls("SetBusUnits"), 0u);
    EXPECT_EQ(mix.Filters()[2].instance, third);
    EXPECT_EQ(mix.Filters()[2].values[0], 30000.0f);
    rig.Engine->RecordCalls(false);

    // A reopen with another channel count gives every filter a new instance before the first block.
    rig.Layer->ChannelCount = 6;
    rig.Engine->OnSettingChanged("Audio", "device");
    EXPECT_NE(mix.Filters()[2].instance, third);
    EXPECT_NE(mix.Filters()[2].instance, nullptr);
    rig.Layer->ChannelCount = 2;
    rig.Engine->OnSettingChanged("Audio", "device");

    // Without filters the bus goes and the voice plays to the listener again, heard at its level.
    for (AudioLowPassFilter* filter : filters)
        filter->SetEnabled(false);
    (void)rig.Frame();
    EXPECT_EQ(mix.FilterBus(), 0u);
    EXPECT_TRUE(mix.Filters().empty());
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(voice), 0u);
    (void)rig.PeakOver(3);
    EXPECT_GT(rig.PeakOver(5), 0.3f);
}

TEST(ListenerMixTest, ReverbZonesFeedTheReverbBusVoicesSendTo)
{
    // A 50 ms burst: what is heard after it is the zone's reverb alone.
    std::vector<float> burst = MixTestSine(440.0f, 2400);
    MixTestRig rig(burst);
    const uint64_t zoneObject = SceneSystem::CreateObject("Cave", rig.Scene, 0);
    auto* zone = static_cast<AudioReverbZone*>(Component::Resolve(MixTestRig::Add(zoneObject, AudioReverbZone::StaticType())));
    zone->_reverbPreset = AudioReverbPreset::Cave;
    (void)rig.Frame();
    const AudioListenerMix& mix = rig.Mix();
    ASSERT_NE(mix.ReverbBus(), 0u);
    ASSERT_NE(mix.ReverbEffect(), nullptr);
    EXPECT_TRUE(mix.ReverbActive());
    auto expected = ReverbPresets::ToSfxReverbParameters(ReverbPresets::Get(static_cast<uint32_t>(AudioReverbPreset::Cave)));
    expected[0] = -10000.0f;
    for (uint32_t p = 0; p < expected.size(); ++p)
        EXPECT_NEAR(mix.ReverbParameters()[p], expected[p], 0.01f) << p;

    auto tailAfterBurst = [&](float reverbZoneMix) {
        AudioPlayDesc desc;
        desc.reverbZoneMix = reverbZoneMix;
        const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        const BusHandle send = rig.Engine->VoiceSendBus(voice);
        (void)rig.PeakOver(10); // the burst and its end
        return std::make_pair(send, rig.PeakOver(20));
    };
    const auto [send, tail] = tailAfterBurst(1.0f);
    EXPECT_EQ(send, mix.ReverbBus());
    EXPECT_GT(tail, 1e-3f);
    (void)rig.PeakOver(400); // the cave's tail dies away
    const auto [noSend, dry] = tailAfterBurst(0.0f);
    EXPECT_EQ(noSend, 0u);
    EXPECT_LT(dry, tail * 0.01f);

    // Out of reach: the bus stays with the Off row and voices stop sending to it.
    SceneObject::Resolve(zoneObject)->SetWorldPosition({100.0f, 0.0f, 0.0f});
    (void)rig.Frame();
    EXPECT_FALSE(mix.ReverbActive());
    EXPECT_NE(mix.ReverbBus(), 0u);
    EXPECT_EQ(mix.ReverbParameters()[1], -10000.0f);
    EXPECT_EQ(rig.Engine->VoiceSendBus(rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{})), 0u);

    // The last zone gone takes the bus; a zone again brings a new one with a new instance.
    zone->SetEnabled(false);
    (void)rig.Frame();
    EXPECT_EQ(mix.ReverbBus(), 0u);
    EXPECT_EQ(mix.ReverbEffect(), nullptr);
    SceneObject::Resolve(zoneObject)->SetWorldPosition({0.0f, 0.0f, 0.0f});
    zone->SetEnabled(true);
    (void)rig.Frame();
    EXPECT_NE(mix.ReverbBus(), 0u);
    EXPECT_NE(mix.ReverbEffect(), nullptr);
    EXPECT_TRUE(mix.ReverbActive());
}

// The scene's own components: a looped source 4 m to the right of a listener inside a cave zone. Its
// reverb reaches both ears; with the zones bypassed only the right ear hears it, at a quarter of its level.
TEST(ListenerMixTest, SceneSourceInAZoneSendsUnlessItBypassesZones)
{
    MixTestRig rig(MixTestSine(220.0f, 48000));
    const uint64_t zoneObject = SceneSystem::CreateObject("Cave", rig.Scene, 0);
    auto* zone = static_cast<AudioReverbZone*>(Component::Resolve(MixTestRig::Add(zoneObject, AudioReverbZone::StaticType())));
    zone->_reverbPreset = AudioReverbPreset::Cave;
    const uint64_t emitter = SceneSystem::CreateObject("Emitter", rig.Scene, 0);
    SceneObject::Resolve(emitter)->SetWorldPosition({4.0f, 0.0f, 0.0f});
    auto* source = static_cast<AudioSource*>(Component::Resolve(MixTestRig::Add(emitter, AudioSource::StaticType())));
    source->_resource.Value = rig.Clip->GetHandle();
    source->_loop = true;
    source->_spatialBlend = 1.0f;

    auto ears = [&](int frames) {
        std::array<float, 2> peak{0.0f, 0.0f};
        for (int f = 0; f < frames; ++f)
        {
            const std::vector<float> block = rig.Frame();
            for (size_t i = 0; i < block.size(); ++i)
                peak[i % 2] = std::max(peak[i % 2], std::fabs(block[i]));
        }
        return peak;
    };
    (void)ears(30);
    const std::array<float, 2> wet = ears(20);
    EXPECT_GT(wet[0], 1e-3f); // the reverb
    EXPECT_GT(wet[1], 0.1f);

    // Turned on while playing: the voice stops sending.
    source->_bypassReverbZones = true;
    (void)ears(400); // the cave's tail dies away
    const std::array<float, 2> dry = ears(20);
    EXPECT_LT(dry[0], 1e-4f);
    EXPECT_NEAR(dry[1], 0.5f / 4.0f, 0.01f);
}

// An engine that refuses every unit list.
class RefusingUnitsEngine final : public RecordingAudioEngine
{
public:
    bool SetBusUnits(BusHandle, const AudioMixerUnitDesc*, uint32_t) override { return false; }
};

TEST(ListenerMixTest, RefusedUnitsAreReportedAndTriedAgain)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    RefusingUnitsEngine engine;
    IAudioEngine* previous = AudioEngine::Install(&engine);
    engine.Up(*AudioSettings::Current());
    engine.RegisterBuiltinEffects(1);
    TypeRegistry::Start();
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t scene = SceneSystem::CreateScene("Refused");
    const uint64_t object = SceneSystem::CreateObject("Ears", scene, 0);
    (void)MixTestRig::Add(object, AudioHighPassFilter::StaticType());
    const ReverbZoneInfo zone = MixTestZone({0.0f, 0.0f, 0.0f}, 10.0f, 20.0f, AudioReverbPreset::Room);

    AudioListenerMix mix;
    mix.Rebuild(engine, SceneObject::Resolve(object), 0, engine.FilterCount(), &zone, 1);
    // The filter bus exists but keeps no entries, so the next rebuild tries again.
    EXPECT_TRUE(mix.Filters().empty());
    EXPECT_NE(mix.FilterBus(), 0u);
    EXPECT_EQ(mix.ReverbEffect(), nullptr);
    mix.Rebuild(engine, SceneObject::Resolve(object), 0, engine.FilterCount(), &zone, 1);
    std::vector<std::string> errors;
    for (const auto& record : capture.Take())
        if (record.Level == LogLevel::Error)
            errors.push_back(record.Message);
    EXPECT_EQ(errors, (std::vector<std::string>{"a listener's filters couldn't be applied to its bus",
                                                "a listener's reverb zone return couldn't be applied to its bus",
                                                "a listener's filters couldn't be applied to its bus"}));
    mix.Release(engine);
    EXPECT_EQ(mix.FilterBus(), 0u);
    EXPECT_EQ(mix.ReverbBus(), 0u);
    SceneSystem::Terminate();
    engine.ShutdownScene();
    engine.Down();
    AudioEngine::Install(previous);
}
} // namespace
} // namespace Quillfern

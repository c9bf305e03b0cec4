// A listener's mix: the zone weights and blend, the filter bus built from the listener's filters, the
// reverb bus that blends the zones, voices routed and sending to them, and refused bus units.
#include "AudioListenerMix.h"
#include "AudioSceneRecord.h"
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
    // A voice playing the clip (a short burst) as described: the bus it sends its reverb to, and the peak
    // of the 200 ms after the burst, where only a reverb is heard.
    std::pair<BusHandle, float> TailAfterBurst(const AudioPlayDesc& desc)
    {
        const VoiceHandle voice = Engine->Play(Clip->GetHandle(), desc);
        const BusHandle send = Engine->VoiceSendBus(voice);
        (void)PeakOver(10); // the burst and its end
        return {send, PeakOver(20)};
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

    AudioPlayDesc desc;
    const auto [send, tail] = rig.TailAfterBurst(desc);
    EXPECT_EQ(send, mix.ReverbBus());
    EXPECT_GT(tail, 1e-3f);
    (void)rig.PeakOver(400); // the cave's tail dies away
    desc.reverbZoneMix = 0.0f;
    const auto [noSend, dry] = rig.TailAfterBurst(desc);
    EXPECT_EQ(noSend, 0u);
    EXPECT_LT(dry, tail * 0.01f);
    (void)rig.PeakOver(400);

    // A voice on a bus that plays straight to the output sends nothing; one on an ordinary bus does.
    const AudioMixerUnitDesc attenuation{};
    AudioBusDesc busDesc;
    busDesc.clock = AudioBusClock::Direct;
    const BusHandle direct = rig.Engine->CreateBus(busDesc);
    busDesc.clock = AudioBusClock::Wall;
    const BusHandle plain = rig.Engine->CreateBus(busDesc);
    ASSERT_TRUE(rig.Engine->SetBusUnits(direct, &attenuation, 1));
    ASSERT_TRUE(rig.Engine->SetBusUnits(plain, &attenuation, 1));
    desc.reverbZoneMix = 1.0f;
    desc.output = plain;
    const auto [plainSend, plainTail] = rig.TailAfterBurst(desc);
    EXPECT_EQ(plainSend, mix.ReverbBus());
    EXPECT_GT(plainTail, 1e-3f);
    (void)rig.PeakOver(400);
    desc.output = direct;
    const auto [directSend, directTail] = rig.TailAfterBurst(desc);
    EXPECT_EQ(directSend, 0u);
    EXPECT_LT(directTail, plainTail * 0.01f);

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

// "LowPass" with a parameter table the test can narrow, making its instances from the built-in one.
class NarrowingLowPass final : public IAudioEffectDefinition
{
public:
    NarrowingLowPass()
    {
        for (uint32_t i = 0; i < Inner->ParameterCount(); ++i)
            Table.push_back(Inner->Parameters()[i]);
    }
    std::string_view Name() const override { return "LowPass"; }
    uint32_t ParameterCount() const override { return static_cast<uint32_t>(Table.size()); }
    const AudioEffectParameter* Parameters() const override { return Table.data(); }
    IAudioEffectInstance* CreateInstance(const AudioEffectFormat& format) override { return Inner->CreateInstance(format); }

    IAudioEffectDefinition* Inner = AudioEffects::Builtin("LowPass");
    std::vector<AudioEffectParameter> Table;
};

TEST(ListenerMixTest, ParameterTableChangeReachesListenerFilters)
{
    NarrowingLowPass definition; // outlives the rig's instances
    MixTestRig rig(MixTestSine(8000.0f, 48000));
    constexpr uint64_t kOwner = 0x5151;
    ASSERT_TRUE(AudioEffectRegistry::Register("LowPass", &definition, kOwner));
    auto* filter = static_cast<AudioLowPassFilter*>(
        Component::Resolve(MixTestRig::Add(rig.ListenerObject, AudioLowPassFilter::StaticType())));
    filter->_cutoffFrequency = 20000.0f;
    AudioPlayDesc desc;
    desc.loop = true;
    (void)rig.Engine->Play(rig.Clip->GetHandle(), desc);
    (void)rig.PeakOver(3);
    ASSERT_EQ(rig.Mix().Filters().size(), 1u);
    EXPECT_EQ(rig.Mix().Filters()[0].definition, &definition);
    EXPECT_GT(rig.PeakOver(5), 0.3f);

    // The cutoff's range narrows to 500 Hz: the stored 20 kHz reaches the filter as 500 Hz in one command
    // (the resonance didn't move), a second report with nothing moved sends nothing, and 8 kHz is gone.
    definition.Table[0].maximum = 500.0f;
    definition.Table[0].defaultValue = 500.0f;
    rig.Engine->RecordCalls(true);
    rig.Engine->ClearCalls();
    EXPECT_TRUE(AudioEffectRegistry::NotifyParametersChanged(&definition));
    ASSERT_EQ(rig.CountCalls("SetUnitParameter"), 1u);
    rig.Engine->ClearCalls();
    EXPECT_TRUE(AudioEffectRegistry::NotifyParametersChanged(&definition));
    EXPECT_EQ(rig.CountCalls("SetUnitParameter"), 0u);
    rig.Engine->RecordCalls(false);
    EXPECT_EQ(rig.Mix().Filters()[0].values[0], 20000.0f);
    (void)rig.PeakOver(3);
    EXPECT_LT(rig.PeakOver(5), 0.02f);

    // A definition nobody registered, or a table that no longer passes the registration check, changes nothing.
    NarrowingLowPass stranger;
    EXPECT_FALSE(AudioEffectRegistry::NotifyParametersChanged(&stranger));
    definition.Table[0].minimum = 1000.0f; // above its maximum
    EXPECT_FALSE(AudioEffectRegistry::NotifyParametersChanged(&definition));
    EXPECT_EQ(AudioEffectRegistry::UnregisterOwnedBy(kOwner), 1u);
}

TEST(AudioSceneRecordTest, SourcesReuseFreedRecordsListenersKeepOrderAndReleaseTheirMixes)
{
    AudioSceneRecord scene;
    EXPECT_FALSE(scene.AddSource(0));
    EXPECT_TRUE(scene.AddSource(11));
    EXPECT_FALSE(scene.AddSource(11));
    EXPECT_TRUE(scene.AddSource(12));
    scene.RemoveSource(11);
    EXPECT_TRUE(scene.AddSource(13)); // into 11's record
    ASSERT_EQ(scene.Sources().size(), 2u);
    EXPECT_EQ(scene.Sources()[0].Handle, 13u);
    EXPECT_EQ(scene.Sources()[1].Handle, 12u);

    RecordingAudioEngine engine;
    for (uint64_t handle : {21u, 22u, 23u, 22u})
        (void)scene.AddListener(handle);
    EXPECT_TRUE(scene.RemoveListener(engine, 22));
    EXPECT_FALSE(scene.RemoveListener(engine, 22));
    ASSERT_EQ(scene.Listeners().size(), 2u);
    EXPECT_EQ(scene.Listeners()[1].Handle, 23u);
    scene.AddReverbZone(31);
    scene.AddReverbZone(31);
    EXPECT_EQ(scene.ReverbZones().size(), 1u);
    EXPECT_FALSE(scene.AnyListenerFilterBus());
    EXPECT_FALSE(scene.AnyListenerReverbBus());
}

TEST(ListenerMixTest, DisabledListenerTakesItsBusesAlong)
{
    MixTestRig rig(MixTestSine(440.0f, 4800));
    (void)MixTestRig::Add(rig.ListenerObject, AudioHighPassFilter::StaticType());
    const uint64_t zoneObject = SceneSystem::CreateObject("Room", rig.Scene, 0);
    (void)MixTestRig::Add(zoneObject, AudioReverbZone::StaticType());
    (void)rig.Frame();
    EXPECT_TRUE(rig.Engine->Scene().AnyListenerFilterBus());
    EXPECT_TRUE(rig.Engine->Scene().AnyListenerReverbBus());
    EXPECT_EQ(rig.Engine->BusCount(), 2u);
    Component::Resolve(rig.Listener)->SetEnabled(false);
    EXPECT_TRUE(rig.Engine->Scene().Listeners().empty());
    EXPECT_EQ(rig.Engine->BusCount(), 0u);
    EXPECT_FALSE(rig.Engine->Scene().AnyListenerFilterBus());
}

// A listener whose output is a bus of its own: voices go through that bus only while the listener has a
// bus of its own to offer. When the last zone goes, the voices that were routed there come back to the
// listener just as a voice started afterwards does.
TEST(ListenerMixTest, VoicesLeaveTheListenerOutputWithItsLastBus)
{
    MixTestRig rig(MixTestSine(440.0f, 4800));
    const AudioMixerUnitDesc attenuation{};
    const BusHandle output = rig.Engine->CreateBus(AudioBusDesc{});
    ASSERT_TRUE(rig.Engine->SetBusUnits(output, &attenuation, 1));
    AudioEngineCore::ListenerInfo ears;
    ears.directBus = output;
    rig.Engine->SetFixedListeners({ears});
    const uint64_t zoneObject = SceneSystem::CreateObject("Cave", rig.Scene, 0);
    Component* zone = Component::Resolve(MixTestRig::Add(zoneObject, AudioReverbZone::StaticType()));
    (void)rig.Frame();
    ASSERT_TRUE(rig.Engine->Scene().AnyListenerReverbBus());
    AudioPlayDesc desc;
    desc.loop = true;
    const VoiceHandle before = rig.Engine->Play(rig.Clip->GetHandle(), desc);
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(before), output);

    zone->SetEnabled(false);
    (void)rig.Frame(); // the reverb bus goes
    (void)rig.Frame(); // the pass after it
    EXPECT_FALSE(rig.Engine->Scene().AnyListenerReverbBus());
    const VoiceHandle after = rig.Engine->Play(rig.Clip->GetHandle(), desc);
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(after), 0u);
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(before), 0u);
    EXPECT_EQ(rig.Engine->VoiceSendBus(before), 0u);
}

// With two listeners, a voice whose spatial blend comes from its curve alone is spatial too: it plays into
// the nearer listener's bus, as one with a spatial blend of 1 does.
TEST(ListenerMixTest, VoiceWithASpatialBlendCurvePlaysToTheNearestListener)
{
    MixTestRig rig(MixTestSine(440.0f, 4800));
    const AudioMixerUnitDesc attenuation{};
    const BusHandle farBus = rig.Engine->CreateBus(AudioBusDesc{});
    const BusHandle nearBus = rig.Engine->CreateBus(AudioBusDesc{});
    ASSERT_TRUE(rig.Engine->SetBusUnits(farBus, &attenuation, 1));
    ASSERT_TRUE(rig.Engine->SetBusUnits(nearBus, &attenuation, 1));
    AudioEngineCore::ListenerInfo farEars, nearEars;
    farEars.directBus = farBus;
    nearEars.position = {50.0f, 0.0f, 0.0f};
    nearEars.directBus = nearBus;
    rig.Engine->SetFixedListeners({farEars, nearEars});
    const uint64_t zoneObject = SceneSystem::CreateObject("Cave", rig.Scene, 0);
    (void)MixTestRig::Add(zoneObject, AudioReverbZone::StaticType());
    (void)rig.Frame();
    ASSERT_TRUE(rig.Engine->Scene().AnyListenerReverbBus());

    AudioSourceCurves curves;
    curves.spatialBlend.keys = {Keyframe{0.0f, 1.0f}, Keyframe{1.0f, 1.0f}};
    AudioPlayDesc desc;
    desc.loop = true;
    desc.position = {49.0f, 0.0f, 0.0f};
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(rig.Engine->Play(rig.Clip->GetHandle(), desc)), farBus);
    desc.curves = &curves;
    const VoiceHandle curved = rig.Engine->Play(rig.Clip->GetHandle(), desc);
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(curved), nearBus);
    (void)rig.Frame();
    EXPECT_EQ(rig.Engine->VoiceRoutedBus(curved), nearBus);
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
    mix.Rebuild(engine, SceneObject::Resolve(object), 0, AudioScene::FilterCount(), &zone, 1);
    // The filter bus exists but keeps no entries, so the next rebuild tries again.
    EXPECT_TRUE(mix.Filters().empty());
    EXPECT_NE(mix.FilterBus(), 0u);
    EXPECT_EQ(mix.ReverbEffect(), nullptr);
    mix.Rebuild(engine, SceneObject::Resolve(object), 0, AudioScene::FilterCount(), &zone, 1);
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

// Effect units in the mix: instances run in place on the bus chain, wet mixing, bypasses, a tail that
// keeps an unfed bus alive, unit parameters reaching the instance on the render thread; and, through the
// installed device engine with a live mixer, a registered LowPass filtering a bus until its owner removes
// it (detached, fenced, released) and the bus passes sound through again.
#include "AudioDevice.h"
#include "AudioMixer.h"
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioMixerLive.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace Quillfern
{
namespace
{
using AudioEngineCore::AudioCommand;
using AudioEngineCore::AudioOp;
using AudioEngineCore::AudioToneSource;
using AudioEngineCore::AudioUnitKind;
using AudioEngineCore::OfflineAudioLayer;

struct UnitTestLog
{
    UnitTestLog() { Log::Initialize(LogConfig{false, false, "", false}); }
    ~UnitTestLog() { Log::Terminate(); }
    UnitTestLog(const UnitTestLog&) = delete;
    UnitTestLog& operator=(const UnitTestLog&) = delete;
};

// Writes its fill value over every sample while it has tail blocks left; parameter 0 sets the value.
class FillEffect final : public IAudioEffectInstance
{
public:
    void Release() override {}
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        for (uint32_t c = 0; c < buffer.channels; ++c)
            for (uint32_t f = 0; f < buffer.frames; ++f)
                buffer.data[c * buffer.stride + f] = Value;
        if (TailBlocks > 0)
            --TailBlocks;
    }
    void SetParameter(uint32_t index, float value) override
    {
        if (index == 0)
            Value = value;
    }
    bool IsIdle() const override { return TailBlocks == 0; }

    float Value = 0.25f;
    int TailBlocks = 0;
};

AudioCommand UnitCommand(AudioOp op, uint32_t bus)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(op);
    command.busIndex = bus;
    command.busGeneration = 1;
    return command;
}

float UnitTestRms(const float* samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count != 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(count))) : 0.0f;
}

// A bus with nothing feeding it runs while its effect reports a tail; wet mixing blends by the unit level;
// a bypassed unit or a bus that bypasses its effects is skipped, and then the unfed bus is not processed.
TEST(AudioEffectUnitTest, EffectUnitsRunInPlaceAndTheirTailKeepsAnUnfedBusAlive)
{
    UnitTestLog log;
    struct Case
    {
        const char* name;
        bool wetMixing;
        float level;
        bool unitBypass;
        bool busBypass;
        float expected; // first block: the fill through the chain
    };
    const Case cases[] = {
        {"in place", false, 1.0f, false, false, 0.25f},
        {"wet mix at half", true, 0.5f, false, false, 0.125f},
        {"unit bypassed", false, 1.0f, true, false, 0.0f},
        {"bus bypasses its effects", false, 1.0f, false, true, 0.0f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        AudioEngineCore::AudioMixer mixer; // outlives the device that renders into it
        auto owned = std::make_unique<OfflineAudioLayer>(48000, 1);
        OfflineAudioLayer* layer = owned.get();
        AudioEngineCore::AudioDevice device(std::move(owned));
        ASSERT_TRUE(device.Open(false, 10, &mixer));
        FillEffect effect;
        effect.TailBlocks = 2;
        AudioCommand listener;
        listener.op = static_cast<uint8_t>(AudioOp::ListenerPresent);
        listener.value = 1.0f;
        AudioCommand create = UnitCommand(AudioOp::CreateBus, 1);
        AudioCommand attenuation = UnitCommand(AudioOp::SetUnit, 1);
        attenuation.param = static_cast<uint32_t>(AudioUnitKind::Attenuation);
        attenuation.position = 255;
        AudioCommand unit = UnitCommand(AudioOp::SetUnit, 1);
        unit.index = 1;
        unit.param = static_cast<uint32_t>(AudioUnitKind::Effect);
        unit.data = &effect;
        unit.flag = test.unitBypass ? 1 : 0;
        unit.flag2 = test.wetMixing ? 1 : 0;
        unit.position = 255;
        unit.value = test.level;
        AudioCommand count = UnitCommand(AudioOp::UnitCount, 1);
        count.index = 2;
        AudioCommand bypass = UnitCommand(AudioOp::BusBypassEffects, 1);
        bypass.flag = test.busBypass ? 1 : 0;
        for (const AudioCommand& command : {listener, create, attenuation, unit, count, bypass})
            ASSERT_TRUE(mixer.Commands().Post(command));

        // The gate opens over the first block; the second shows the fill at full gate.
        std::vector<float> out(256 * 4);
        ASSERT_TRUE(layer->Pull(out.data(), 256 * 4));
        const bool runs = !test.unitBypass && !test.busBypass;
        EXPECT_FLOAT_EQ(out[256 + 100], runs ? test.expected : 0.0f);
        // Two tail blocks, then idle: the bus is skipped and the output falls silent.
        EXPECT_FLOAT_EQ(out[2 * 256 + 100], 0.0f);
        EXPECT_FLOAT_EQ(out[3 * 256 + 255], 0.0f);
        EXPECT_EQ(effect.TailBlocks, runs ? 0 : 2);

        if (!runs)
            continue;
        // A unit parameter reaches the instance on the render thread, only for a live Effect unit.
        effect.TailBlocks = 1000;
        AudioCommand parameter = UnitCommand(AudioOp::UnitParameter, 1);
        parameter.index = 1;
        parameter.value = 0.5f;
        AudioCommand onAttenuation = parameter;
        onAttenuation.index = 0;
        onAttenuation.value = 0.75f;
        AudioCommand pastTheChain = parameter;
        pastTheChain.index = 2;
        pastTheChain.value = 0.75f;
        for (const AudioCommand& command : {parameter, onAttenuation, pastTheChain})
            ASSERT_TRUE(mixer.Commands().Post(command));
        ASSERT_TRUE(layer->Pull(out.data(), 256));
        EXPECT_FLOAT_EQ(effect.Value, 0.5f);
        EXPECT_FLOAT_EQ(out[10], 0.5f * test.level);
        device.Close();
    }
}

AudioCommand UnitTestTone(const AudioToneSource* tone, BusHandle bus)
{
    AudioCommand start;
    start.op = static_cast<uint8_t>(AudioOp::StartVoice);
    start.voiceGeneration = 1;
    start.busIndex = static_cast<uint32_t>(bus);
    start.busGeneration = static_cast<uint32_t>(bus >> 32);
    start.data = const_cast<AudioToneSource*>(tone);
    start.param = AudioEngineCore::kStartToneVoice;
    return start;
}

// A mono offline device engine with a target bus and a silenced source bus playing a 1 kHz tone, whose
// pre-fader send (level 0.5) feeds a Receive unit of the target.
struct UnitTestSendRig
{
    UnitTestLog log;
    OfflineAudioLayer* layer = nullptr;
    std::unique_ptr<DeviceAudioEngine> owner;
    DeviceAudioEngine& engine;
    BusHandle target = 0;
    BusHandle source = 0;
    static constexpr AudioToneSource Tone{1000.0f, 0.5f};

    UnitTestSendRig() : owner(MakeEngine(layer)), engine(*owner)
    {
        engine.Up(*AudioSettings::Current());
        engine.SetListenerPresent(true);
        target = engine.CreateBus({});
        AudioBusDesc silent;
        silent.volume = 0.0f;
        source = engine.CreateBus(silent);
    }
    static std::unique_ptr<DeviceAudioEngine> MakeEngine(OfflineAudioLayer*& layer)
    {
        auto owned = std::make_unique<OfflineAudioLayer>(48000, 1);
        layer = owned.get();
        return std::make_unique<DeviceAudioEngine>(std::move(owned));
    }
    // A chain of n receives fed by sends, then its attenuation.
    static std::vector<AudioMixerUnitDesc> Receives(uint32_t n)
    {
        std::vector<AudioMixerUnitDesc> units(n + 1);
        for (uint32_t i = 0; i < n; ++i)
        {
            units[i].kind = AudioMixerUnitKind::Receive;
            units[i].fedBySend = true;
        }
        units[n].kind = AudioMixerUnitKind::Attenuation;
        return units;
    }
    bool SendTo(uint32_t targetUnit)
    {
        AudioMixerUnitDesc send[2];
        send[0].kind = AudioMixerUnitKind::Send;
        send[0].target = target;
        send[0].targetUnit = static_cast<uint8_t>(targetUnit);
        send[0].level = 0.5f;
        send[1].kind = AudioMixerUnitKind::Attenuation;
        return engine.SetBusUnits(source, send, 2);
    }
    // The source's tone sent into a single Receive of the target; true once it is heard there.
    bool SendTone()
    {
        return engine.SetBusUnits(target, Receives(1).data(), 2) && SendTo(0) &&
               engine.Core().Post(UnitTestTone(&Tone, source)) && std::fabs(Pull() - Heard()) < 0.01f;
    }
    // The output level of the second half of 4800 pulled frames, and what the send carries.
    float Pull()
    {
        std::vector<float> out(4800);
        return layer->Pull(out.data(), 4800) ? UnitTestRms(out.data() + 2400, 2400) : -1.0f;
    }
    static float Heard() { return 0.5f * Tone.Amplitude / std::sqrt(2.0f); }
};

// Posts a harmless bus command until the command ring is full.
void UnitTestFillRing(DeviceAudioEngine& engine, AudioOp op, BusHandle bus)
{
    AudioCommand filler = UnitCommand(op, static_cast<uint32_t>(bus));
    filler.busGeneration = static_cast<uint32_t>(bus >> 32);
    for (int i = 0; i < 1 << 20 && engine.Core().Post(filler); ++i)
    {
    }
}

// The device engine hands a unit fed by a send a mix buffer of its own: a pre-fader send from a silenced bus
// is heard only through the target's Receive unit; destroying the target bus silences it.
TEST(AudioEffectUnitTest, SendsReachTheTargetsReceiveUnitThroughItsMixBuffer)
{
    UnitTestSendRig rig;
    ASSERT_NE(rig.target, 0u);
    ASSERT_NE(rig.source, 0u);
    ASSERT_TRUE(rig.engine.SetBusUnits(rig.target, UnitTestSendRig::Receives(1).data(), 2));
    ASSERT_TRUE(rig.SendTo(0));
    ASSERT_TRUE(rig.engine.Core().Post(UnitTestTone(&UnitTestSendRig::Tone, rig.source)));

    EXPECT_NEAR(rig.Pull(), UnitTestSendRig::Heard(), 0.01f);
    rig.engine.DestroyBus(rig.target);
    EXPECT_EQ(rig.Pull(), 0.0f);
    rig.engine.Pump();
    rig.engine.Down();
}

// A chain that needs more mix buffers is dropped when the ring is full: the render thread keeps the chain and
// the buffers it has, so those must outlive the drop (the send keeps writing into them), and the next chain
// that fits still gets buffers it can use.
TEST(AudioEffectUnitTest, DroppedChainKeepsTheMixBuffersTheRenderThreadUses)
{
    UnitTestSendRig rig;
    DeviceAudioEngine& engine = rig.engine;
    ASSERT_TRUE(rig.SendTone());

    UnitTestFillRing(engine, AudioOp::BusVolume, rig.source); // volume 0 on the silenced bus
    EXPECT_FALSE(engine.SetBusUnits(rig.target, UnitTestSendRig::Receives(3).data(), 4));
    EXPECT_GE(rig.Pull(), 0.0f); // drains the filler, passes any release point
    engine.Pump();
    EXPECT_NEAR(rig.Pull(), UnitTestSendRig::Heard(), 0.01f);

    // Two receives now fit the ring: both get buffers the render thread can write into.
    ASSERT_TRUE(engine.SetBusUnits(rig.target, UnitTestSendRig::Receives(2).data(), 3));
    ASSERT_TRUE(rig.SendTo(1));
    EXPECT_GE(rig.Pull(), 0.0f);
    engine.Pump();
    EXPECT_NEAR(rig.Pull(), UnitTestSendRig::Heard(), 0.01f);
    engine.Down();
}

// A bus whose creation or removal can't be posted (full ring) doesn't leave the two sides apart: a dropped
// creation gives no handle and leaves its slot free; a dropped removal is posted again at the next pump, so the
// removed target stops sounding then.
TEST(AudioEffectUnitTest, DroppedBusCreationAndRemovalKeepTheSidesInStep)
{
    UnitTestSendRig rig;
    DeviceAudioEngine& engine = rig.engine;
    ASSERT_TRUE(rig.SendTone());

    UnitTestFillRing(engine, AudioOp::BusVolume, rig.source);
    EXPECT_EQ(engine.CreateBus({}), 0u);
    EXPECT_GE(rig.Pull(), 0.0f); // drains the filler
    EXPECT_FALSE(engine.BusTable().At(3).Allocated); // the dropped creation's slot is free again
    const BusHandle next = engine.CreateBus({});
    EXPECT_EQ(static_cast<uint32_t>(next), 4u); // the search goes on past it

    UnitTestFillRing(engine, AudioOp::BusVolume, rig.source);
    engine.DestroyBus(rig.target);
    EXPECT_GE(rig.Pull(), 0.0f);
    EXPECT_NEAR(rig.Pull(), UnitTestSendRig::Heard(), 0.01f); // the removal hasn't reached the mix yet
    engine.Pump();
    EXPECT_EQ(rig.Pull(), 0.0f);
    engine.Down();
}

// The same inside a batch (the live mixer builds its buses in one): when the batch meets a full ring, a bus
// created in it that didn't get through is no bus (stale handle, slot free again), and a removal that didn't
// get through is posted again at the next pump.
TEST(AudioEffectUnitTest, BusChangesDroppedFromABatchKeepTheSidesInStep)
{
    UnitTestSendRig rig;
    DeviceAudioEngine& engine = rig.engine;
    ASSERT_TRUE(rig.SendTone());

    UnitTestFillRing(engine, AudioOp::BusVolume, rig.source);
    engine.BeginBatch();
    const BusHandle made = engine.CreateBus({});
    ASSERT_NE(made, 0u); // inside a batch the handle comes before the post
    engine.DestroyBus(rig.target);
    engine.EndBatch();
    EXPECT_EQ(engine.BusTable().Resolve(made), 0u);
    EXPECT_FALSE(engine.BusTable().At(static_cast<uint32_t>(made)).Allocated);

    EXPECT_GE(rig.Pull(), 0.0f); // drains the filler
    EXPECT_NEAR(rig.Pull(), UnitTestSendRig::Heard(), 0.01f); // the removal hasn't reached the mix yet
    engine.Pump();
    EXPECT_EQ(rig.Pull(), 0.0f);
    engine.Pump();
    EXPECT_FALSE(engine.BusTable().At(static_cast<uint32_t>(rig.target)).Allocated); // confirmed by the mix
    engine.Down();
}

// A batch whose bus volume, mute, solo, clock and output changes met a full ring leaves the game side's table
// on what the mix still has, so the heard-voice choice weighs what is really heard.
TEST(AudioEffectUnitTest, BusStateDroppedFromABatchLeavesTheMirrorOnTheMix)
{
    UnitTestSendRig rig;
    DeviceAudioEngine& engine = rig.engine;
    ASSERT_TRUE(rig.SendTone());
    const BusHandle other = engine.CreateBus({});
    ASSERT_NE(other, 0u);

    UnitTestFillRing(engine, AudioOp::BusVolume, rig.source);
    engine.BeginBatch();
    engine.SetBusVolume(rig.target, 0.25f, 0);
    engine.SetBusVolume(rig.target, 0.125f, 0);
    engine.SetBusMute(rig.target, true);
    engine.SetBusSolo(other, true);
    engine.SetBusClock(rig.target, AudioBusClock::Gameplay, true);
    EXPECT_TRUE(engine.SetBusOutput(rig.target, other)); // inside a batch the answer comes before the post
    engine.EndBatch();

    const AudioBusTable::Entry& target = engine.BusTable().At(static_cast<uint32_t>(rig.target));
    EXPECT_EQ(target.Volume, 1.0f);
    EXPECT_FALSE(target.Muted);
    EXPECT_EQ(target.Clock, AudioBusClock::Wall);
    EXPECT_FALSE(target.FollowTimeScale);
    EXPECT_EQ(target.Output, 0u);
    EXPECT_FALSE(engine.BusTable().At(static_cast<uint32_t>(other)).Soloed);
    EXPECT_GE(rig.Pull(), 0.0f); // drains the filler
    EXPECT_NEAR(rig.Pull(), UnitTestSendRig::Heard(), 0.01f); // and the mix agrees: nothing changed there

    // The same batch with room in the ring lands on both sides.
    engine.BeginBatch();
    engine.SetBusVolume(rig.target, 0.25f, 0);
    engine.SetBusSolo(other, true);
    engine.SetBusSolo(other, false);
    engine.EndBatch();
    EXPECT_EQ(target.Volume, 0.25f);
    EXPECT_FALSE(engine.BusTable().At(static_cast<uint32_t>(other)).Soloed);
    EXPECT_NEAR(rig.Pull(), 0.25f * UnitTestSendRig::Heard(), 0.01f);
    engine.Down();
}

constexpr const char* UnitTestMixerText = R"({
    "startSnapshot": "Base",
    "groups": [
        {"id": "Master", "name": "Master", "units": [{"kind": "Attenuation"}, {"kind": "Effect", "id": "LP", "effect": "LowPass"}]}
    ],
    "snapshots": [{"id": "Base", "name": "Base", "values": []}]
})";

// The installed device engine: the live mixer's LowPass unit filters an 8 kHz tone on the render thread,
// a cutoff change glides down, and removing the owner of the definition detaches the instance behind a
// fence (a thread keeps the device pulling) so the bus passes the tone through unfiltered afterwards.
TEST(AudioEffectUnitTest, LowPassUnitFiltersUntilItsOwnerIsRemoved)
{
    UnitTestLog log;
    TypeRegistry::Start();
    AudioEffectRegistry::Clear();
    auto owned = std::make_unique<OfflineAudioLayer>(48000, 1);
    OfflineAudioLayer* layer = owned.get();
    DeviceAudioEngine engine(std::move(owned));
    IAudioEngine* previous = AudioEngine::Install(&engine);
    AudioSettings& settings = *AudioSettings::Current();
    engine.Up(settings);
    ASSERT_EQ(engine.OutputChannels(), 1u);
    constexpr uint64_t owner = 0x5157;
    ASSERT_TRUE(AudioEffectRegistry::Register("LowPass", AudioEffects::Builtin("LowPass"), owner));

    auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
    mixer->virtualPath = "project://Assets/Audio/Filtered.mixer";
    ASSERT_TRUE(mixer->ImportText(UnitTestMixerText, "Filtered.mixer"));
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    const LiveGroup& group = AudioMixerLive::Of(*mixer)->groups[0];
    ASSERT_NE(group.units[1].instance, nullptr);
    const BusHandle bus = group.bus;

    static const AudioToneSource tone{8000.0f, 0.5f};
    ASSERT_TRUE(engine.Core().Post(UnitTestTone(&tone, bus)));
    engine.SetListenerPresent(true);

    const float unfiltered = tone.Amplitude / std::sqrt(2.0f);
    std::vector<float> out(4800);
    ASSERT_TRUE(layer->Pull(out.data(), 4800));
    const float filtered = UnitTestRms(out.data() + 2400, 2400);
    EXPECT_LT(filtered, 0.5f * unfiltered); // the default 5 kHz cutoff
    EXPECT_GT(filtered, 0.01f);

    // Cutoff 500 Hz: the first block after the change is on its way down, a few blocks later it is far down.
    engine.SetUnitParameter(bus, 1, 0, 500.0f);
    ASSERT_TRUE(layer->Pull(out.data(), 256));
    const float gliding = UnitTestRms(out.data(), 256);
    ASSERT_TRUE(layer->Pull(out.data(), 4800));
    const float low = UnitTestRms(out.data() + 2400, 2400);
    EXPECT_LT(low, 0.02f * unfiltered);
    EXPECT_GT(gliding, 3.0f * low);
    EXPECT_LT(gliding, 1.2f * filtered);

    // A NaN cutoff or resonance reaching the instance leaves the filter's output finite.
    engine.SetUnitParameter(bus, 1, 0, std::nanf(""));
    engine.SetUnitParameter(bus, 1, 1, std::nanf(""));
    ASSERT_TRUE(layer->Pull(out.data(), 4800));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));

    // Removal while the device keeps rendering on another thread.
    std::atomic<bool> stop{false};
    std::thread puller([&] {
        std::vector<float> scratch(256);
        while (!stop.load())
        {
            layer->Pull(scratch.data(), 256);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_EQ(AudioEffectRegistry::UnregisterOwnedBy(owner), 1u);
    stop = true;
    puller.join();
    EXPECT_EQ(AudioMixerLive::Of(*mixer)->groups[0].units[1].instance, nullptr);
    ASSERT_TRUE(layer->Pull(out.data(), 4800));
    EXPECT_NEAR(UnitTestRms(out.data() + 2400, 2400), unfiltered, 0.01f * unfiltered);

    // Registered again: the mixer takes it up at once and filters again.
    ASSERT_TRUE(AudioEffectRegistry::Register("LowPass", AudioEffects::Builtin("LowPass"), owner));
    EXPECT_NE(AudioMixerLive::Of(*mixer)->groups[0].units[1].instance, nullptr);
    ASSERT_TRUE(layer->Pull(out.data(), 4800));
    EXPECT_LT(UnitTestRms(out.data() + 2400, 2400), 0.5f * unfiltered);

    // The device comes back in stereo: the live mixer remakes its instance for the new format and the old one
    // waits for the output to pass it.
    IAudioEffectInstance* mono = AudioMixerLive::Of(*mixer)->groups[0].units[1].instance;
    layer->ChannelCount = 2;
    engine.OnSettingChanged("Audio", "device");
    ASSERT_EQ(engine.OutputChannels(), 2u);
    IAudioEffectInstance* stereo = AudioMixerLive::Of(*mixer)->groups[0].units[1].instance;
    EXPECT_NE(stereo, nullptr);
    EXPECT_NE(stereo, mono);
    std::vector<float> both(2 * 4800);
    ASSERT_TRUE(layer->Pull(both.data(), 4800));
    engine.Pump();
    std::vector<float> right;
    for (size_t f = 2400; f < 4800; ++f)
        right.push_back(both[2 * f + 1]);
    EXPECT_LT(UnitTestRms(right.data(), right.size()), 0.5f * unfiltered);
    EXPECT_GT(UnitTestRms(right.data(), right.size()), 0.01f);

    // Removal with the command ring full: the detach goes through by stopping the device, which opens again
    // at once, and the bus passes the tone through.
    UnitTestFillRing(engine, AudioOp::BusMute, bus); // unmuted
    const uint32_t opens = engine.Core().Opens();
    EXPECT_EQ(AudioEffectRegistry::UnregisterOwnedBy(owner), 1u);
    EXPECT_EQ(AudioMixerLive::Of(*mixer)->groups[0].units[1].instance, nullptr);
    EXPECT_EQ(engine.Core().Opens(), opens + 1);
    ASSERT_TRUE(layer->Pull(both.data(), 4800));
    right.clear();
    for (size_t f = 2400; f < 4800; ++f)
        right.push_back(both[2 * f + 1]);
    EXPECT_NEAR(UnitTestRms(right.data(), right.size()), unfiltered, 0.01f * unfiltered);

    TypeRegistry::DestroyInstance(mixer);
    AudioMixerLive::ReleaseAll();
    engine.Down();
    AudioEngine::Install(previous);
    AudioEffectRegistry::Clear();
}
} // namespace
} // namespace Quillfern

// The game side's bus table: slots that run out and rotate, routes and sends that would close a loop,
// removals held until the mix confirms them, and the bus gains that weigh voices in the heard choice.
#include "AudioBusTable.h"
#include "DeviceAudioEngine.h"
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr const char* kBusTestFullWarning = "all 255 mixer buses are in use (extra groups play straight to the listener)";

size_t BusTestCount(Testing::ScopedLogCapture& capture, const std::string& text)
{
    size_t count = 0;
    for (const auto& record : capture.Take())
        count += record.Message == text ? 1 : 0;
    return count;
}

// A unit list of its attenuation and one send per target.
std::vector<AudioMixerUnitDesc> BusTestSends(std::initializer_list<BusHandle> targets)
{
    std::vector<AudioMixerUnitDesc> units(1);
    for (const BusHandle target : targets)
    {
        AudioMixerUnitDesc send;
        send.kind = AudioMixerUnitKind::Send;
        send.target = target;
        send.level = 1.0f;
        units.push_back(send);
    }
    return units;
}

bool BusTestSetSends(IAudioEngine& engine, BusHandle bus, std::initializer_list<BusHandle> targets)
{
    const std::vector<AudioMixerUnitDesc> units = BusTestSends(targets);
    return engine.SetBusUnits(bus, units.data(), static_cast<uint32_t>(units.size()));
}

TEST(BusTableTest, SlotsRunOutAndTheSearchRotates)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        Testing::ScopedLogCapture capture;
        RecordingAudioEngine engine;
        engine.RecordCalls(false);
        engine.Up(*AudioSettings::Current());
        std::vector<BusHandle> buses;
        for (uint32_t i = 0; i < MaxBuses; ++i)
        {
            buses.push_back(engine.CreateBus({}));
            ASSERT_EQ(static_cast<uint32_t>(buses.back()), i + 1); // the first bus is 1
            EXPECT_NE(buses.back() >> 32, 0u);
        }
        EXPECT_EQ(engine.CreateBus({}), 0u);
        EXPECT_EQ(engine.CreateBus({}), 0u);
        EXPECT_EQ(BusTestCount(capture, kBusTestFullWarning), 1u);

        // A freed slot is found wherever the cursor stands; after it, the search goes round from bus 1.
        engine.DestroyBus(buses[99]);
        const BusHandle reused = engine.CreateBus({});
        EXPECT_EQ(static_cast<uint32_t>(reused), 100u);
        EXPECT_NE(reused, buses[99]); // a new generation: the old handle is stale
        engine.SetBusMute(buses[99], true);
        EXPECT_FALSE(engine.BusTable().At(100).Muted);
        for (const BusHandle bus : buses)
            engine.DestroyBus(bus);
        engine.DestroyBus(reused);
        EXPECT_EQ(engine.BusCount(), 0u);
        EXPECT_EQ(static_cast<uint32_t>(engine.CreateBus({})), 101u);
        engine.Down();
        // A new run warns again.
        engine.Up(*AudioSettings::Current());
        for (uint32_t i = 0; i < MaxBuses; ++i)
            (void)engine.CreateBus({});
        EXPECT_EQ(engine.CreateBus({}), 0u);
        EXPECT_EQ(BusTestCount(capture, kBusTestFullWarning), 1u);
    }
    Log::Terminate();
}

TEST(BusTableTest, RoutesAndSendsThatCloseALoopAreRefused)
{
    RecordingAudioEngine engine;
    engine.RecordCalls(false);
    engine.Up(*AudioSettings::Current());
    const BusHandle a = engine.CreateBus({});
    const BusHandle b = engine.CreateBus({});
    const BusHandle c = engine.CreateBus({});
    const AudioBusTable& table = engine.BusTable();

    EXPECT_FALSE(engine.SetBusOutput(a, a));
    EXPECT_TRUE(engine.SetBusOutput(a, b));
    EXPECT_FALSE(engine.SetBusOutput(b, a));
    const BusHandle stale = b + (1ull << 32);
    EXPECT_TRUE(engine.SetBusOutput(b, stale)); // a stale output is the listener
    EXPECT_EQ(table.At(2).Output, 0u);

    // Sends count as routes: b cannot send to a bus that feeds it, nor to itself.
    EXPECT_FALSE(BusTestSetSends(engine, b, {a}));
    EXPECT_FALSE(BusTestSetSends(engine, b, {b}));
    EXPECT_TRUE(BusTestSetSends(engine, c, {a}));
    EXPECT_FALSE(engine.SetBusOutput(b, c)); // c -> a -> b already
    // Two sends to one bus are refused and the list in force stays.
    EXPECT_FALSE(BusTestSetSends(engine, c, {b, b}));
    EXPECT_EQ(table.At(3).SendCount, 1u);
    EXPECT_FALSE(engine.SetBusOutput(a, c));
    // A send to a stale bus goes nowhere and closes nothing.
    EXPECT_TRUE(BusTestSetSends(engine, c, {stale}));
    EXPECT_EQ(table.At(3).SendCount, 0u);
    EXPECT_TRUE(engine.SetBusOutput(b, c));

    // a -> b -> c: removing b routes a to c and drops b from every send list.
    ASSERT_TRUE(BusTestSetSends(engine, a, {c}));
    ASSERT_TRUE(engine.SetBusOutput(c, 0));
    EXPECT_TRUE(BusTestSetSends(engine, c, {}));
    const BusHandle d = engine.CreateBus({});
    ASSERT_TRUE(BusTestSetSends(engine, d, {b, c}));
    engine.DestroyBus(b);
    EXPECT_EQ(table.At(1).Output, 3u);
    EXPECT_EQ(table.At(4).SendCount, 1u);
    EXPECT_EQ(table.At(4).Sends[0], 3u);
    EXPECT_FALSE(engine.SetBusOutput(c, a));
    engine.Down();
}

TEST(BusTableTest, GainsFollowTheChainToTheListener)
{
    RecordingAudioEngine engine;
    engine.RecordCalls(false);
    engine.Up(*AudioSettings::Current());
    AudioBusDesc desc;
    desc.volume = 0.5f;
    const BusHandle top = engine.CreateBus(desc);
    desc.output = top;
    desc.volume = 0.25f;
    desc.clock = AudioBusClock::Gameplay;
    const BusHandle child = engine.CreateBus(desc);
    desc.clock = AudioBusClock::Wall;
    desc.followTimeScale = false;
    desc.output = 0;
    desc.volume = 2.0f;
    const BusHandle side = engine.CreateBus(desc);
    std::array<float, AudioBusTable::Size> gains{};

    engine.BusTable().RefreshGains(gains, false, 1.0f);
    EXPECT_FLOAT_EQ(gains[0], 1.0f);
    EXPECT_FLOAT_EQ(gains[1], 0.5f);
    EXPECT_FLOAT_EQ(gains[2], 0.125f);
    EXPECT_FLOAT_EQ(gains[3], 2.0f);
    EXPECT_FLOAT_EQ(gains[4], 0.0f); // not in use

    // Time scale 0 stops the gameplay-clock bus only; a stopped gameplay clock stops them all.
    engine.BusTable().RefreshGains(gains, false, 0.0f);
    EXPECT_FLOAT_EQ(gains[1], 0.5f);
    EXPECT_FLOAT_EQ(gains[2], 0.0f);
    engine.BusTable().RefreshGains(gains, true, 1.0f);
    EXPECT_FLOAT_EQ(gains[0] + gains[1] + gains[2] + gains[3], 0.0f);

    // A mute anywhere on the chain silences it; a solo silences every chain without one.
    engine.SetBusMute(top, true);
    engine.BusTable().RefreshGains(gains, false, 1.0f);
    EXPECT_FLOAT_EQ(gains[2], 0.0f);
    engine.SetBusMute(top, false);
    engine.SetBusSolo(top, true);
    engine.BusTable().RefreshGains(gains, false, 1.0f);
    EXPECT_FLOAT_EQ(gains[2], 0.125f);
    EXPECT_FLOAT_EQ(gains[3], 0.0f);
    EXPECT_FLOAT_EQ(gains[0], 0.0f);
    (void)side;
    (void)child;
    engine.Down();
}

struct BusTestDevice
{
    AudioEngineCore::OfflineAudioLayer* Layer = nullptr;
    std::unique_ptr<DeviceAudioEngine> Engine;
    BusTestDevice()
    {
        auto owned = std::make_unique<AudioEngineCore::OfflineAudioLayer>(48000, 2);
        Layer = owned.get();
        Engine = std::make_unique<DeviceAudioEngine>(std::move(owned));
        Engine->Up(*AudioSettings::Current());
        Engine->SetListenerPresent(true);
    }
    ~BusTestDevice() { Engine->Down(); }
    void Pull(uint32_t frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        Layer->Pull(out.data(), frames);
    }
};

// On the device engine a removed bus keeps its slot until the mix has applied the removal; only then can
// a new bus take it, so a command for the new bus never lands on the one still mixing.
TEST(BusTableTest, RemovedSlotIsFreeOnceTheMixConfirmedIt)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        Testing::ScopedLogCapture capture;
        BusTestDevice rig;
        DeviceAudioEngine& engine = *rig.Engine;
        std::vector<BusHandle> buses;
        for (uint32_t i = 0; i < MaxBuses; ++i)
            buses.push_back(engine.CreateBus({}));
        ASSERT_EQ(static_cast<uint32_t>(buses.back()), MaxBuses);
        rig.Pull(256);
        engine.DestroyBus(buses[6]);
        EXPECT_FALSE(engine.BusTable().At(7).Live);
        EXPECT_TRUE(engine.BusTable().At(7).Allocated);
        EXPECT_EQ(engine.CreateBus({}), 0u);
        rig.Pull(256);
        const BusHandle again = engine.CreateBus({});
        EXPECT_EQ(static_cast<uint32_t>(again), 7u);
        EXPECT_EQ(BusTestCount(capture, kBusTestFullWarning), 1u);

        EXPECT_FALSE(engine.SetBusOutput(buses[0], buses[0]));
        EXPECT_TRUE(engine.SetBusOutput(buses[1], buses[0]));
        EXPECT_FALSE(engine.SetBusOutput(buses[0], buses[1]));
    }
    {
        // The mix does what the table does: a tone on a removed bus plays on through that bus's output,
        // here a silenced one, not straight to the listener.
        BusTestDevice rig;
        DeviceAudioEngine& engine = *rig.Engine;
        AudioBusDesc silent;
        silent.volume = 0.0f;
        const BusHandle parent = engine.CreateBus(silent);
        AudioBusDesc child;
        child.output = parent;
        const BusHandle bus = engine.CreateBus(child);
        static const AudioEngineCore::AudioToneSource tone{1000.0f, 0.5f};
        AudioEngineCore::AudioCommand start;
        start.op = static_cast<uint8_t>(AudioEngineCore::AudioOp::StartVoice);
        start.voiceGeneration = 1;
        start.busIndex = static_cast<uint32_t>(bus);
        start.busGeneration = static_cast<uint32_t>(bus >> 32);
        start.data = const_cast<AudioEngineCore::AudioToneSource*>(&tone);
        start.param = AudioEngineCore::kStartToneVoice;
        ASSERT_TRUE(engine.Core().Post(start));
        engine.DestroyBus(bus);
        std::vector<float> out(4800 * 2);
        ASSERT_TRUE(rig.Layer->Pull(out.data(), 4800));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
        engine.SetBusVolume(parent, 1.0f, 0);
        ASSERT_TRUE(rig.Layer->Pull(out.data(), 4800));
        EXPECT_GT(*std::max_element(out.begin() + 4800, out.end()), 0.1f);
    }
    Log::Terminate();
}

// The heard choice weighs a voice by its bus chain: with one heard place, the voice on the quieter bus
// gives it up at the next frame, and a muted bus's voice never takes it.
TEST(BusTableTest, BusGainsDecideWhichVoiceIsHeard)
{
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings saved = settings;
    settings.maxRealVoices = 1;
    {
        BusTestDevice rig;
        DeviceAudioEngine& engine = *rig.Engine;
        TypeRegistry::Start();
        auto* clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        const std::vector<float> samples(48000, 0.1f);
        clip->SetData(AudioClipData::CreatePcm(samples.data(), samples.size(), AudioChannelLayout::Default(1), 48000),
                      AudioClipLoadType::DecompressOnLoad);
        const BusHandle first = engine.CreateBus({});
        const BusHandle second = engine.CreateBus({});
        AudioPlayDesc desc;
        desc.loop = true;
        desc.output = first;
        const VoiceHandle a = engine.Play(clip->GetHandle(), desc);
        desc.output = second;
        const VoiceHandle b = engine.Play(clip->GetHandle(), desc);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        EXPECT_FALSE(engine.IsVirtual(a));
        EXPECT_TRUE(engine.IsVirtual(b));

        engine.SetBusVolume(first, 0.5f, 0);
        engine.Pump();
        EXPECT_TRUE(engine.IsVirtual(a));
        EXPECT_FALSE(engine.IsVirtual(b));

        // Within one decibel the heard voice keeps its place.
        engine.SetBusVolume(first, 1.0f, 0);
        engine.SetBusVolume(second, 0.95f, 0);
        engine.Pump();
        EXPECT_FALSE(engine.IsVirtual(b));

        engine.SetBusVolume(second, 1.0f, 0);
        engine.SetBusMute(second, true);
        engine.Pump();
        EXPECT_FALSE(engine.IsVirtual(a));
        EXPECT_TRUE(engine.IsVirtual(b));
        engine.Stop(a);
        engine.Stop(b);
        rig.Pull(512);
        engine.Pump();
        engine.Down();
        TypeRegistry::DestroyInstance(clip);
    }
    settings = saved;
}
} // namespace
} // namespace Quillfern

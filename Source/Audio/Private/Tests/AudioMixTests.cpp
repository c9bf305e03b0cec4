// The command ring, batches and snapshot, and the mix pulled synchronously through the offline device:
// known command sequences must produce known samples whatever periods the device asks for.
#include "AudioAnalysis.h"
#include "AudioCommands.h"
#include "AudioDevice.h"
#include "AudioMixer.h"

#include <Quillfern/Audio/AudioClipData.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Quillfern::AudioEngineCore
{
namespace
{
using Testing::ScopedLogCapture;

// The log runs for one test, without console or file.
struct MixTestLog
{
    MixTestLog() { Log::Initialize(LogConfig{false, false, "", false}); }
    ~MixTestLog() { Log::Terminate(); }
    MixTestLog(const MixTestLog&) = delete;
    MixTestLog& operator=(const MixTestLog&) = delete;
};

AudioCommand MixCommand(AudioOp op)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(op);
    return command;
}

AudioCommand MixListener(bool present)
{
    AudioCommand command = MixCommand(AudioOp::ListenerPresent);
    command.value = present ? 1.0f : 0.0f;
    return command;
}

AudioCommand MixStart(uint32_t slot, const AudioToneSource* tone, uint32_t bus = 0, uint32_t busGeneration = 0)
{
    AudioCommand command = MixCommand(AudioOp::StartVoice);
    command.voiceSlot = slot;
    command.voiceGeneration = 1;
    command.data = const_cast<AudioToneSource*>(tone);
    command.param = kStartToneVoice;
    command.busIndex = bus;
    command.busGeneration = busGeneration;
    return command;
}

AudioCommand MixBus(AudioOp op, uint32_t bus, uint32_t target = 0, uint8_t flag = 0, uint8_t clock = 0)
{
    AudioCommand command = MixCommand(op);
    command.busIndex = bus;
    command.busGeneration = 1;
    command.targetIndex = target;
    command.targetGeneration = target != 0 ? 1 : 0;
    command.flag = flag;
    command.index = clock;
    return command;
}

AudioCommand MixUnitCount(uint32_t bus, uint8_t count)
{
    AudioCommand command = MixBus(AudioOp::UnitCount, bus);
    command.index = count;
    return command;
}

AudioCommand MixUnit(uint32_t bus, uint8_t index, AudioUnitKind kind, uint32_t target = 0, float level = 1.0f)
{
    AudioCommand command = MixBus(AudioOp::SetUnit, bus, target);
    command.index = index;
    command.param = static_cast<uint32_t>(kind);
    command.position = 255;
    command.value = level;
    return command;
}

// A unit whose position names a mix buffer (a Receive) or a target unit (a Send).
AudioCommand MixUnitAt(AudioCommand unit, uint64_t position)
{
    unit.position = position;
    return unit;
}

AudioCommand MixBuffers(uint32_t bus, float* block, uint8_t count)
{
    AudioCommand command = MixBus(AudioOp::BusBuffers, bus);
    command.data = block;
    command.index = count;
    return command;
}

AudioCommand MixGameplay(bool running, float timeScale)
{
    AudioCommand command = MixCommand(AudioOp::GameplayClock);
    command.flag = running ? 1 : 0;
    command.value = timeScale;
    return command;
}

// A mixer opened on the offline device, mono at 48000 Hz, pulled by the test.
struct MixFixture
{
    AudioMixer Mixer;
    OfflineAudioLayer* Layer = nullptr;
    AudioDevice Device;

    MixFixture() : Device(MakeLayer(Layer)) { EXPECT_TRUE(Device.Open(false, 10, &Mixer)); }
    static std::unique_ptr<AudioDeviceLayer> MakeLayer(OfflineAudioLayer*& out)
    {
        auto layer = std::make_unique<OfflineAudioLayer>(48000, 1);
        out = layer.get();
        return layer;
    }
    void Post(std::initializer_list<AudioCommand> commands)
    {
        for (const AudioCommand& command : commands)
            EXPECT_TRUE(Mixer.Commands().Post(command));
    }
    std::vector<float> Pull(uint32_t frames, uint32_t period = 480)
    {
        std::vector<float> out(frames);
        for (uint32_t done = 0; done < frames; done += period)
            EXPECT_TRUE(Layer->Pull(out.data() + done, std::min(period, frames - done)));
        return out;
    }
};

float MixTone(const AudioToneSource& tone, uint32_t n)
{
    return static_cast<float>(tone.Amplitude * std::sin(6.283185307179586 * tone.Frequency * n / 48000.0));
}

TEST(AudioMixTest, ToneThroughRingAndMixMatchesTheSine)
{
    const AudioToneSource tone{1000.0f, 0.5f};
    MixFixture fixture;
    fixture.Post({MixListener(true), MixStart(3, &tone)});
    const std::vector<float> out = fixture.Pull(1024);
    // The first block fades the listener gate in; later blocks are the sine itself.
    for (uint32_t n = 256; n < 1024; ++n)
        ASSERT_NEAR(out[n], MixTone(tone, n), 1e-5f) << n;
    EXPECT_NEAR(out[255], MixTone(tone, 255), 1e-5f);
    EXPECT_NEAR(out[127], MixTone(tone, 127) * 128.0f / 256.0f, 1e-5f);
    EXPECT_EQ(fixture.Mixer.VoicePosition(3), 1024u);
    EXPECT_NEAR(fixture.Mixer.Statistics().OutputPeak.load(), 0.5f, 1e-3f);
}

TEST(AudioMixTest, AnyPeriodServesTheSameStreamOfBlocks)
{
    const AudioToneSource tone{440.0f, 0.25f};
    std::vector<std::vector<float>> runs;
    for (uint32_t period : {480u, 100u, 256u, 1u, 777u})
    {
        MixFixture fixture;
        fixture.Post({MixListener(true), MixStart(0, &tone)});
        runs.push_back(fixture.Pull(3000, period));
    }
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(std::memcmp(runs[0].data(), runs[i].data(), runs[0].size() * sizeof(float)), 0) << i;
}

TEST(AudioMixTest, GateLevelSoloMuteCycleAndDirectBuses)
{
    const AudioToneSource a{500.0f, 0.5f};
    const AudioToneSource b{700.0f, 0.25f};
    std::vector<float> mixBlock(8 * kMixBlockFrames);
    const AudioCommand receiveUnits[] = {MixUnitCount(2, 2), MixUnitAt(MixUnit(2, 0, AudioUnitKind::Receive), 0),
                                         MixUnit(2, 1, AudioUnitKind::Attenuation), MixUnitCount(1, 2),
                                         MixUnit(1, 0, AudioUnitKind::Attenuation),
                                         MixUnitAt(MixUnit(1, 1, AudioUnitKind::Send, 2, 0.5f), 0)};
    struct Case
    {
        const char* Name;
        std::vector<AudioCommand> Commands;
        // Expected sample at n (after the ramp block), from the two tones.
        float (*Expected)(const AudioToneSource&, const AudioToneSource&, uint32_t);
    };
    const Case cases[] = {
        {"no listener: silence", {MixStart(0, &a)}, [](auto&, auto&, uint32_t) { return 0.0f; }},
        {"global level halves",
         {MixListener(true), MixStart(0, &a), [] {
              AudioCommand c = MixCommand(AudioOp::GlobalLevel);
              c.value = 0.5f;
              return c;
          }()},
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n) * 0.5f; }},
        {"solo keeps the soloed bus",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixBus(AudioOp::CreateBus, 2), MixStart(0, &a, 1, 1),
          MixStart(1, &b, 2, 1), MixBus(AudioOp::BusSolo, 2, 0, 1)},
         [](auto&, auto& y, uint32_t n) { return MixTone(y, n); }},
        {"mute silences the bus",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixStart(0, &a, 1, 1), MixStart(1, &b),
          MixBus(AudioOp::BusMute, 1, 0, 1)},
         [](auto&, auto& y, uint32_t n) { return MixTone(y, n); }},
        {"a cycle of outputs is not heard",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixBus(AudioOp::CreateBus, 2, 1),
          MixBus(AudioOp::BusOutput, 1, 2), MixStart(0, &a, 1, 1), MixStart(1, &b)},
         [](auto&, auto& y, uint32_t n) { return MixTone(y, n); }},
        {"a send adds its bus into the target as well",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixBus(AudioOp::CreateBus, 2), MixUnitCount(1, 2),
          MixUnit(1, 0, AudioUnitKind::Attenuation), MixUnit(1, 1, AudioUnitKind::Send, 2, 0.5f), MixStart(0, &a, 1, 1)},
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n) * 1.5f; }},
        {"muting a send's target silences what was sent",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixBus(AudioOp::CreateBus, 2), MixUnitCount(1, 2),
          MixUnit(1, 0, AudioUnitKind::Attenuation), MixUnit(1, 1, AudioUnitKind::Send, 2, 0.5f), MixStart(0, &a, 1, 1),
          MixBus(AudioOp::BusMute, 2, 0, 1)},
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n); }},
        {"the volume acts at the Attenuation unit, after an earlier send",
         {MixListener(true),
          [] {
              AudioCommand c = MixBus(AudioOp::CreateBus, 1);
              c.gainA = 0.0f;
              return c;
          }(),
          MixBus(AudioOp::CreateBus, 2), MixUnitCount(1, 2), MixUnit(1, 0, AudioUnitKind::Send, 2, 1.0f),
          MixUnit(1, 1, AudioUnitKind::Attenuation), MixStart(0, &a, 1, 1)},
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n); }},
        {"a send into a unit's mix buffer arrives at that Receive unit",
         [&] {
             std::vector<AudioCommand> commands{MixListener(true), MixBus(AudioOp::CreateBus, 1), MixBus(AudioOp::CreateBus, 2),
                                                MixBuffers(2, mixBlock.data(), 1)};
             commands.insert(commands.end(), std::begin(receiveUnits), std::end(receiveUnits));
             commands.push_back(MixStart(0, &a, 1, 1));
             return commands;
         }(),
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n) * 1.5f; }},
        {"a send into a unit without a mix buffer adds nothing",
         [&] {
             std::vector<AudioCommand> commands{MixListener(true), MixBus(AudioOp::CreateBus, 1), MixBus(AudioOp::CreateBus, 2)};
             commands.insert(commands.end(), std::begin(receiveUnits), std::end(receiveUnits));
             commands.push_back(MixStart(0, &a, 1, 1));
             return commands;
         }(),
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n); }},
        {"two buses that send to each other are not heard",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixBus(AudioOp::CreateBus, 2), MixUnitCount(1, 1),
          MixUnit(1, 0, AudioUnitKind::Send, 2), MixUnitCount(2, 1), MixUnit(2, 0, AudioUnitKind::Send, 1),
          MixStart(0, &a, 1, 1), MixStart(1, &b)},
         [](auto&, auto& y, uint32_t n) { return MixTone(y, n); }},
        {"a gameplay bus holds while gameplay is stopped",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1, 0, 0, 1), MixBus(AudioOp::CreateBus, 2, 0, 0, 3),
          MixStart(0, &a, 1, 1), MixStart(1, &b, 2, 1), MixGameplay(false, 1.0f)},
         [](auto&, auto& y, uint32_t n) { return MixTone(y, n); }},
        {"a bus following a direct bus plays on while gameplay is stopped",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1, 0, 0, 3), MixBus(AudioOp::CreateBus, 2, 1, 0, 2),
          MixBus(AudioOp::CreateBus, 3, 0, 0, 0), MixStart(0, &a, 2, 1), MixStart(1, &b, 3, 1), MixGameplay(false, 0.0f)},
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n); }},
        {"at time scale 0 a wall bus plays on and a gameplay bus holds",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1, 0, 0, 0), MixBus(AudioOp::CreateBus, 2, 0, 0, 1),
          MixStart(0, &a, 1, 1), MixStart(1, &b, 2, 1), MixGameplay(true, 0.0f)},
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n); }},
        {"a direct bus bypasses the gate and level",
         {MixBus(AudioOp::CreateBus, 1, 0, 0, 3), MixStart(0, &a, 1, 1), [] {
              AudioCommand c = MixCommand(AudioOp::GlobalLevel);
              c.value = 0.0f;
              return c;
          }()},
         [](auto& x, auto&, uint32_t n) { return MixTone(x, n); }},
    };
    for (const Case& c : cases)
    {
        MixFixture fixture;
        for (const AudioCommand& command : c.Commands)
            EXPECT_TRUE(fixture.Mixer.Commands().Post(command));
        const std::vector<float> out = fixture.Pull(1024);
        for (uint32_t n = 512; n < 1024; ++n)
            ASSERT_NEAR(out[n], c.Expected(a, b, n), 1e-5f) << c.Name << " at " << n;
    }
}

// A start time is a gameplay-clock frame: after gameplay was stopped for a while it lies that much later on
// the output, except on a direct bus, whose times are output positions.
TEST(AudioMixTest, StartTimesCountStoppedGameplayExceptOnDirectBuses)
{
    const std::vector<float> level(48000, 0.5f);
    AudioClipData* clip = AudioClipData::CreatePcm(level.data(), level.size(), AudioChannelLayout::Default(1), 48000);
    struct Case
    {
        const char* Name;
        uint8_t Clock;
        int64_t Time;
    };
    // Gameplay stops for the first 1024 output frames, so output frame 1536 is gameplay frame 512.
    for (const Case& c : {Case{"wall bus, gameplay time", 0, 512}, Case{"direct bus, output time", 3, 1536}})
    {
        MixFixture fixture;
        fixture.Post({MixListener(true), MixBus(AudioOp::CreateBus, 1, 0, 0, c.Clock), MixGameplay(false, 1.0f)});
        (void)fixture.Pull(1024);
        AudioCommand start = MixCommand(AudioOp::StartVoice);
        start.voiceGeneration = 1;
        start.data = clip;
        start.gainA = 1.0f;
        start.gainB = 1.0f;
        start.busIndex = 1;
        start.busGeneration = 1;
        start.time = c.Time;
        fixture.Post({MixGameplay(true, 1.0f), start});
        const std::vector<float> out = fixture.Pull(1024);
        for (uint32_t n = 0; n < 512; ++n)
            ASSERT_EQ(out[n], 0.0f) << c.Name << " sounds early at " << n;
        EXPECT_GT(out[1000], 0.4f) << c.Name;
    }
    AudioClipData::Release(clip);
}

// A timed stop at or before a scheduled voice's start ends the voice in the next block: it never sounds and
// gives its slot back at once. A stop after the start leaves the schedule alone.
TEST(AudioMixTest, AStopTimedBeforeAScheduledStartFreesTheVoiceAtOnce)
{
    const std::vector<float> level(48000, 0.5f);
    AudioClipData* clip = AudioClipData::CreatePcm(level.data(), level.size(), AudioChannelLayout::Default(1), 48000);
    struct Case
    {
        int64_t Stop;
        bool FreedAtOnce;
    };
    for (const Case& c : {Case{2400, true}, Case{4800, true}, Case{9600, false}})
    {
        MixFixture fixture;
        AudioCommand start = MixCommand(AudioOp::StartVoice);
        start.voiceGeneration = 1;
        start.data = clip;
        start.gainA = 1.0f;
        start.gainB = 1.0f;
        start.time = 4800;
        AudioCommand stop = MixCommand(AudioOp::StopVoice);
        stop.voiceGeneration = 1;
        stop.time = c.Stop;
        fixture.Post({MixListener(true), start, stop});
        const std::vector<float> out = fixture.Pull(512);
        AudioEvent event;
        bool finished = false;
        while (fixture.Mixer.Events().TryRead(event))
            finished |= event.kind == uint8_t(AudioEventKind::VoiceFinished) && event.a == 0 && event.b == 1;
        EXPECT_EQ(finished, c.FreedAtOnce) << "stop at " << c.Stop;
        for (float sample : out)
            ASSERT_EQ(sample, 0.0f) << "stop at " << c.Stop;
    }
    AudioClipData::Release(clip);
}

// The meter table: the bus's level and peak at the end of its chain; its peak falls once the bus is silent.
TEST(AudioMixTest, MetersFollowTheBusAndDecay)
{
    const AudioToneSource tone{500.0f, 0.5f};
    std::vector<float> table(kMixBusCount * kMixMeterValues, 7.0f);
    MixFixture fixture;
    AudioCommand meters = MixCommand(AudioOp::MeterTable);
    meters.data = table.data();
    fixture.Post({meters, MixListener(true), MixBus(AudioOp::CreateBus, 1), MixUnitCount(1, 1),
                  MixUnit(1, 0, AudioUnitKind::Attenuation), MixStart(0, &tone, 1, 1)});
    fixture.Pull(2560);
    const float* bus = table.data() + kMixMeterValues;
    EXPECT_NEAR(bus[8], 0.5f, 1e-3f);  // peak at the end of the chain
    EXPECT_NEAR(bus[24], 0.5f, 1e-3f); // and at the Attenuation unit
    EXPECT_GT(bus[0], 0.0f);
    EXPECT_LT(bus[0], 0.125f); // still rising towards the mean square of the sine
    EXPECT_EQ(table[2 * kMixMeterValues + 8], 0.0f) << "a bus that does not exist was metered (or not reset)";

    AudioCommand stop = MixCommand(AudioOp::StopVoice);
    stop.voiceGeneration = 1;
    const float peak = bus[8];
    fixture.Post({stop});
    fixture.Pull(256, 256);
    const float decay = static_cast<float>(std::pow(10.0, -(200.0 / 17.0) * (256.0 / 48000.0) / 20.0));
    EXPECT_NEAR(bus[8], peak * decay, 1e-6f);
}

// A gain that is not a number counts as the lowest (silence), an infinite one as the highest allowed: the
// output stays finite either way.
TEST(AudioMixTest, NonFiniteGainsNeverReachTheOutput)
{
    const AudioToneSource a{500.0f, 0.5f};
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const auto gain = [](AudioOp op, float value, uint32_t bus = 0) {
        AudioCommand c = op == AudioOp::BusVolume ? MixBus(op, bus) : MixCommand(op);
        c.voiceGeneration = 1;
        c.value = value;
        return c;
    };
    struct Case
    {
        const char* Name;
        std::vector<AudioCommand> Commands;
    };
    const Case cases[] = {
        {"voice volume NaN", {MixListener(true), MixStart(0, &a), gain(AudioOp::VoiceVolume, nan)}},
        {"global level NaN", {MixListener(true), MixStart(0, &a), gain(AudioOp::GlobalLevel, nan)}},
        {"bus volume NaN",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixStart(0, &a, 1, 1), gain(AudioOp::BusVolume, nan, 1)}},
        {"bus volume infinite",
         {MixListener(true), MixBus(AudioOp::CreateBus, 1), MixStart(0, &a, 1, 1), gain(AudioOp::BusVolume, inf, 1)}},
        {"bus created at NaN", {MixListener(true), [&] {
                                    AudioCommand c = MixBus(AudioOp::CreateBus, 1);
                                    c.gainA = nan;
                                    return c;
                                }(),
                                MixStart(0, &a, 1, 1)}},
    };
    for (const Case& c : cases)
    {
        MixFixture fixture;
        for (const AudioCommand& command : c.Commands)
            EXPECT_TRUE(fixture.Mixer.Commands().Post(command));
        const std::vector<float> out = fixture.Pull(1024);
        for (uint32_t n = 0; n < 1024; ++n)
            ASSERT_TRUE(std::isfinite(out[n])) << c.Name << " at " << n;
    }
}

// Objects the render thread may still use outlive their retirement by 512 output samples of the snapshot
// position; a batch published whole hands its objects to that same delay instead of releasing them.
TEST(AudioCommandTest, RetiredObjectsWaitForTheOutputToPassThem)
{
    RenderSnapshot snapshot;
    CommandQueue queue(8, {}, &snapshot, 2);
    queue.DeviceRenders = true;
    int fences = 0;
    queue.Fence = [&] { ++fences; };
    std::vector<int> released;

    // No block rendered yet: due at 512, and an unreadable snapshot keeps it.
    queue.Retire([&] { released.push_back(0); });
    queue.SweepDeferred(false);
    EXPECT_TRUE(released.empty());

    snapshot.Write({1000, 1000, 0, 1});
    queue.BeginBatch();
    queue.Post(MixCommand(AudioOp::GlobalLevel));
    queue.Retire([&] { released.push_back(1); });
    EXPECT_TRUE(queue.EndBatch());
    EXPECT_TRUE(released.empty()) << "a batch's objects were released while the render thread may use them";
    queue.SweepDeferred(false);
    EXPECT_EQ(released, std::vector<int>{0});
    snapshot.Write({1511, 1511, 0, 1});
    queue.SweepDeferred(false);
    EXPECT_EQ(released, std::vector<int>{0});
    snapshot.Write({1512, 1512, 0, 1});
    queue.SweepDeferred(false);
    EXPECT_EQ(released, (std::vector<int>{0, 1}));

    // A full list waits for the render thread, then releases everything, due or not.
    queue.Retire([&] { released.push_back(2); });
    queue.Retire([&] { released.push_back(3); });
    EXPECT_EQ(fences, 0);
    queue.Retire([&] { released.push_back(4); });
    EXPECT_EQ(fences, 1);
    EXPECT_EQ(released, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(queue.DeferredCount(), 1u);
    queue.SweepDeferred(true);
    EXPECT_EQ(released, (std::vector<int>{0, 1, 2, 3, 4}));

    // Discarded effects wait for the device to close; without a device both kinds go at once.
    queue.Discard([&] { released.push_back(5); });
    queue.Retire([&] { released.push_back(6); });
    EXPECT_EQ(released.size(), 5u);
    queue.DeviceRenders = false;
    queue.OnDeviceClosed();
    EXPECT_EQ(released, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    queue.Discard([&] { released.push_back(7); });
    queue.Retire([&] { released.push_back(8); });
    EXPECT_EQ(released.size(), 9u);
}

// A forced publish into a full ring stops the rendering device, applies the queue here and then fits.
TEST(AudioCommandTest, ForcePublishStopsTheDeviceWhenTheRingIsFull)
{
    std::vector<uint8_t> applied;
    CommandQueue queue(4, [&](const AudioCommand& command) { applied.push_back(command.op); });
    queue.DeviceRenders = true;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.Post(MixCommand(AudioOp::GlobalLevel)));
    EXPECT_FALSE(queue.ForcePublish(MixCommand(AudioOp::ListenerPresent))) << "drained while the device renders";
    EXPECT_TRUE(applied.empty());

    int stops = 0;
    queue.StopDevice = [&] {
        ++stops;
        queue.DeviceRenders = false;
    };
    EXPECT_TRUE(queue.ForcePublish(MixCommand(AudioOp::ListenerPresent)));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(applied.size(), 4u);
    EXPECT_EQ(queue.Ring().Size(), 1u);
    // Room in the ring: no stop.
    queue.DeviceRenders = true;
    EXPECT_TRUE(queue.ForcePublish(MixCommand(AudioOp::GlobalLevel)));
    EXPECT_EQ(stops, 1);
}

TEST(AudioCommandTest, BatchesLandWholeOrOneByOne)
{
    std::vector<uint8_t> applied;
    CommandQueue queue(8, [&](const AudioCommand& command) { applied.push_back(command.op); });
    queue.DeviceRenders = true;
    EXPECT_TRUE(queue.EndBatch()); // depth 0: nothing to do

    queue.BeginBatch();
    queue.BeginBatch();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(queue.Post(MixCommand(AudioOp::GlobalLevel)));
    EXPECT_TRUE(queue.EndBatch());
    EXPECT_EQ(queue.Ring().Size(), 0u); // the inner end publishes nothing
    EXPECT_TRUE(queue.EndBatch());
    EXPECT_EQ(queue.Ring().Size(), 8u); // exactly the capacity, whole

    queue.DrainCommands();
    MixTestLog log;
    ScopedLogCapture capture;
    int released = 0;
    queue.BeginBatch();
    for (int i = 0; i < 9; ++i)
        queue.Post(MixCommand(AudioOp::GlobalLevel));
    queue.Retire([&] { ++released; });
    EXPECT_FALSE(queue.EndBatch());
    EXPECT_FALSE(queue.Post(MixCommand(AudioOp::GlobalLevel)));
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u); // the overflow warning once for the run, then the batch's
    EXPECT_EQ(records[0].Message,
              "more than 8 audio calls before the audio thread's next block (calls until then dropped)");
    EXPECT_EQ(records[1].Message,
              "1 effect instance(s) or buffer(s) not freed (command ring overflowed while a mixer changed)");
    // Held back rather than forgotten: released once the device has closed.
    EXPECT_EQ(released, 0);
    applied.clear();
    queue.OnDeviceClosed();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(applied.size(), 8u); // what was posted is applied before anything is released
    EXPECT_EQ(queue.Ring().Size(), 0u);

    // Without a device, a full ring is drained on this thread and the post goes through, silently.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(queue.Post(MixCommand(AudioOp::GlobalLevel)));
    applied.clear();
    queue.DeviceRenders = false;
    EXPECT_TRUE(queue.Post(MixCommand(AudioOp::ListenerPresent)));
    EXPECT_EQ(applied.size(), 8u);
    EXPECT_TRUE(capture.Take().empty());
}

} // namespace
} // namespace Quillfern::AudioEngineCore

namespace Quillfern::AudioEngineCore
{
namespace
{
TEST(AudioAnalysisTest, OfflineToneMeasuresAsRendered)
{
    OfflineRenderOptions options;
    options.Seconds = 0.5;
    options.Tone = true;
    options.ToneFrequency = 440.0f;
    options.ToneAmplitude = 0.5f;
    std::vector<float> samples = RenderOffline(options);
    ASSERT_EQ(samples.size(), 48000u);
    EXPECT_EQ(AnalyzeChannel(samples.data(), 24000, 2, 1, 48000),
              "channel 1: peak -6.0 dBFS, rms -9.0 dBFS, pitch 440 Hz, gaps 0");
    // A run of 64 zeros inside the sound is a gap; 63 is not.
    std::fill(samples.begin() + 2 * 1000, samples.begin() + 2 * 1064, 0.0f);
    std::fill(samples.begin() + 2 * 5000, samples.begin() + 2 * 5063, 0.0f);
    EXPECT_NE(AnalyzeChannel(samples.data(), 24000, 2, 0, 48000).find("gaps 1"), std::string::npos);
    options.Tone = false;
    const std::vector<float> silent = RenderOffline(options);
    EXPECT_EQ(AnalyzeChannel(silent.data(), 24000, 2, 0, 48000), "channel 0: silence");
}
} // namespace
} // namespace Quillfern::AudioEngineCore

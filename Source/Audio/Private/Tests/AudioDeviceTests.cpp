// The device layer: SDL's dummy and disk drivers as CI has them, a stand-in layer for the formats SDL
// refuses, the log forwarder and the allocation callbacks.
#include "AudioDevice.h"
#include "AudioMixer.h"
#include "AudioSystem.h"
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioClipData.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
struct DeviceTestLog
{
    DeviceTestLog() { Log::Initialize(LogConfig{false, false, "", false}); }
    ~DeviceTestLog() { Log::Terminate(); }
    DeviceTestLog(const DeviceTestLog&) = delete;
    DeviceTestLog& operator=(const DeviceTestLog&) = delete;
};

// A render target that tries to log from inside its period.
struct DeviceLoggingTarget final : AudioRenderTarget
{
    AudioDeviceState* State = nullptr;
    bool SawRenderThread = false;
    bool ConfigureOutput(const ChannelLayout&, uint32_t, uint32_t) override { return true; }
    void Render(float* output, uint32_t frames) override
    {
        SawRenderThread = IsRenderThread();
        AudioDevice::OnLog(State, SDL_LOG_PRIORITY_WARN, "from inside the period");
        std::fill(output, output + frames * 2, 0.0f);
    }
    void ReleaseOutput() override {}
};

// Sets SDL_AUDIODRIVER for one scope and puts back what the environment held.
class DeviceDriverOverride
{
public:
    explicit DeviceDriverOverride(const char* driver)
    {
        if (const char* previous = std::getenv("SDL_AUDIODRIVER"))
            Previous = previous;
        ::setenv("SDL_AUDIODRIVER", driver, 1);
    }
    ~DeviceDriverOverride() { Restore(); }
    void Restore()
    {
        if (Previous.empty())
            ::unsetenv("SDL_AUDIODRIVER");
        else
            ::setenv("SDL_AUDIODRIVER", Previous.c_str(), 1);
    }
    DeviceDriverOverride(const DeviceDriverOverride&) = delete;
    DeviceDriverOverride& operator=(const DeviceDriverOverride&) = delete;

private:
    std::string Previous;
};

std::vector<std::string> DeviceTestWarnings(ScopedLogCapture& capture)
{
    std::vector<std::string> lines;
    for (const auto& record : capture.Take())
        if (record.Level >= LogLevel::Warn)
            lines.push_back(record.Message);
    return lines;
}

TEST(AudioDeviceTest, NullDeviceRendersOnItsOwnThreadAndClosesCleanly)
{
    AudioMixer mixer;
    AudioDevice device;
    ASSERT_TRUE(device.Open(true, 10, &mixer));
    EXPECT_TRUE(device.isNull);
    EXPECT_EQ(device.name, "the null device");
    EXPECT_EQ(device.backendName, "null");
    EXPECT_GT(device.sampleRate, 0u);
    EXPECT_EQ(device.periodFrames, device.sampleRate * 10 / 1000);
    EXPECT_EQ(device.periods, 1u);
    EXPECT_EQ(device.layout.Count, device.channels);
    const DeviceCounters counters = device.ReadCounters();
    EXPECT_EQ(counters.Opened, 1u);
    EXPECT_EQ(counters.Started, 1u);

    // The dummy driver pulls periods at the device's pace: the render clock moves.
    RenderSnapshotValues snapshot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(mixer.Snapshot().Read(snapshot) && snapshot.Position > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(snapshot.Position, 0u);

    device.Close();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(device.isNull);
    EXPECT_EQ(device.sampleRate, 0u);
    EXPECT_EQ(device.ReadCounters().Opened, 0u);
    device.Close(); // harmless twice
    EXPECT_EQ(mixer.Channels(), 0u);
}

TEST(AudioDeviceTest, DiskDriverOpensAsTheDefaultAndItsGreetingIsDropped)
{
    const std::string file = ::testing::TempDir() + "qf-audio-disk.raw";
    DeviceDriverOverride driver("disk");
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    DeviceTestLog log;
    ScopedLogCapture capture;
    {
        AudioMixer mixer;
        AudioDevice device;
        const bool opened = device.Open(false, 10, &mixer);
        driver.Restore();
        ASSERT_TRUE(opened);
        EXPECT_FALSE(device.isNull);
        EXPECT_EQ(device.backendName, "disk");
        device.OnDeviceRemoved(12345); // another device's removal changes nothing
        EXPECT_EQ(device.ReadCounters().Stopped, 0u);
    }
    EXPECT_EQ(DeviceTestWarnings(capture), std::vector<std::string>{});
    std::remove(file.c_str());
}

// SDL refuses more than 8 channels: the device asks again for stereo.
TEST(AudioDeviceTest, MoreThanEightChannelsReopensAsStereo)
{
    AudioMixer mixer;
    AudioDevice device(std::make_unique<OfflineAudioLayer>(48000, 10));
    ASSERT_TRUE(device.Open(false, 10, &mixer));
    EXPECT_EQ(device.channels, 2u);
    EXPECT_EQ(device.layout.Count, 2u);
    EXPECT_EQ(device.layout.Positions[0], static_cast<uint8_t>(SpeakerPosition::FrontLeft));
    EXPECT_EQ(device.periodFrames, 480u);
}

TEST(AudioDeviceTest, RefusedFormatsCloseWithTheWarning)
{
    struct Case
    {
        uint32_t Rate;
        uint32_t Channels;
        uint32_t MaxChannels;
        const char* Warning;
    };
    const Case cases[] = {
        {0, 2, 8, "the offline device opened with a format the mixer can't render (2 channel(s) at 0 Hz)"},
        {48000, 10, 1, "the offline backend couldn't open a playback device: offline device refused the format"},
    };
    for (const Case& c : cases)
    {
        DeviceTestLog log;
        ScopedLogCapture capture;
        AudioMixer mixer;
        auto layer = std::make_unique<OfflineAudioLayer>(c.Rate, c.Channels);
        layer->MaxChannels = c.MaxChannels;
        AudioDevice device(std::move(layer));
        EXPECT_FALSE(device.Open(false, 10, &mixer));
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(DeviceTestWarnings(capture), std::vector<std::string>{c.Warning});
    }
}

TEST(AudioDeviceTest, LogLinesAreTrimmedAndFiltered)
{
    AudioDeviceState state;
    DeviceTestLog log;
    ScopedLogCapture capture;
    AudioDevice::OnLog(&state, SDL_LOG_PRIORITY_WARN, "\r\n");
    AudioDevice::OnLog(&state, SDL_LOG_PRIORITY_INFO, "info is dropped");
    AudioDevice::OnLog(&state, SDL_LOG_PRIORITY_WARN, "underrun\r\n");
    AudioDevice::OnLog(&state, SDL_LOG_PRIORITY_CRITICAL, "gone");
    AudioDevice::OnLog(nullptr, SDL_LOG_PRIORITY_WARN, "no state");
    // Nothing logs while a period renders; the thread that rendered (an offline pull runs on the caller's
    // thread) logs again once the period is done.
    DeviceLoggingTarget target;
    target.State = &state;
    AudioDeviceState renderState;
    renderState.Target = &target;
    renderState.Channels = 2;
    std::vector<float> period(2 * 64);
    AudioDevice::OnData(&renderState, reinterpret_cast<uint8_t*>(period.data()),
                        static_cast<int>(period.size() * sizeof(float)));
    EXPECT_TRUE(target.SawRenderThread);
    EXPECT_FALSE(IsRenderThread());
    AudioDevice::OnLog(&state, SDL_LOG_PRIORITY_WARN, "after the period");
    state.Closing = true;
    AudioDevice::OnLog(&state, SDL_LOG_PRIORITY_WARN, "while closing");
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Message, "SDL: underrun");
    EXPECT_EQ(records[1].Level, LogLevel::Error);
    EXPECT_EQ(records[1].Message, "SDL: gone");
    EXPECT_EQ(records[2].Message, "SDL: after the period");
    EXPECT_EQ(records[0].Category, "Audio");
}

TEST(AudioDeviceTest, AllocationCallbacks)
{
    void* empty = AudioDevice::Reallocate(nullptr, 0); // a null block allocates, even for size 0
    EXPECT_NE(empty, nullptr);
    AudioDevice::Free(empty);
    auto* block = static_cast<char*>(AudioDevice::Reallocate(nullptr, 4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);
    auto* grown = static_cast<char*>(AudioDevice::Reallocate(block, 64));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::string(grown, 4), "abcd");
    auto* shrunk = static_cast<char*>(AudioDevice::Reallocate(grown, 2));
    EXPECT_EQ(std::string(shrunk, 2), "ab");
    EXPECT_EQ(AudioDevice::Reallocate(shrunk, 0), nullptr);
    AudioDevice::Free(nullptr);
}

TEST(AudioDeviceTest, SdlChannelOrdersMapToSpeakerPositions)
{
    using S = SpeakerPosition;
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(1, 0), S::Mono);
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(3, 2), S::LowFrequency);
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(4, 2), S::BackLeft);
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(6, 4), S::SideLeft);
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(7, 4), S::BackCentre);
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(8, 7), S::SideRight);
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(9, 0), S::None);
    EXPECT_EQ(AudioDevice::ToSpeakerPosition(2, 2), S::None);
}
} // namespace
} // namespace Quillfern::AudioEngineCore

namespace Quillfern::AudioEngineCore
{
namespace
{
TEST(AudioSystemTest, NullDeviceUpAndDownLines)
{
    DeviceTestLog log;
    ScopedLogCapture capture;
    AudioSettings settings;
    settings.device = AudioOutputDevice::None;
    const AudioToneSource tone{1000.0f, 0.5f};
    {
        AudioSystem system;
        system.Up(settings);
        EXPECT_EQ(settings.obtainedPeriod,
                  "10.0 ms: 480 frame(s) at 48000 Hz x 1 period(s), 2 channel(s), the null device");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (system.Mixer().Statistics().Callbacks.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        system.Down(settings);
        EXPECT_TRUE(settings.obtainedPeriod.empty());
        EXPECT_FALSE(system.Post(AudioCommand{}));
        (void)tone;
    }
    const auto records = capture.Take();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].Message,
              "device open: 10.0 ms: 480 frame(s) at 48000 Hz x 1 period(s), 2 channel(s), the null device (asked for "
              "10 ms)");
    EXPECT_EQ(records.back().Message.rfind("device closed after ", 0), 0u) << records.back().Message;
    EXPECT_NE(records.back().Message.find("output peak silence"), std::string::npos) << records.back().Message;
}

TEST(AudioSystemTest, DefaultWithoutAnyDriverFallsBackToTheNullDevice)
{
    DeviceTestLog log;
    ScopedLogCapture capture;
    DeviceDriverOverride driver("no-such-driver");
    AudioSettings settings;
    AudioSystem system;
    system.Up(settings);
    driver.Restore();
    EXPECT_TRUE(system.Device().IsOpen());
    EXPECT_TRUE(system.Device().isNull);
    std::vector<std::string> warnings = DeviceTestWarnings(capture);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("the default backend couldn't create a context: ", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1], "no output device could be opened (null device until the Audio settings change or a restart)");
    system.Down(settings);
}

// Commands queued before the device starts are applied by the preparation step, on this thread.
TEST(AudioSystemTest, PreparationAppliesQueuedCommands)
{
    AudioSystem system(std::make_unique<OfflineAudioLayer>(48000, 1));
    AudioSettings settings;
    system.Up(settings);
    system.CloseDevice();
    AudioCommand listener;
    listener.op = static_cast<uint8_t>(AudioOp::ListenerPresent);
    listener.value = 1.0f;
    EXPECT_TRUE(system.Post(listener));
    EXPECT_EQ(system.Mixer().Commands().Ring().Size(), 1u); // the close applied what Up queued; this one waits
    system.Open(settings);
    EXPECT_EQ(system.Mixer().Commands().Ring().Size(), 0u);
    system.Down(settings);
}

// An audio system on the offline device, mono at 48000 Hz, pulled by the test.
struct OfflineSystem
{
    OfflineAudioLayer* Layer = nullptr;
    AudioSystem System;
    AudioSettings Settings;

    OfflineSystem() : System(MakeLayer(Layer)) {}
    static std::unique_ptr<AudioDeviceLayer> MakeLayer(OfflineAudioLayer*& out)
    {
        auto layer = std::make_unique<OfflineAudioLayer>(48000, 1);
        out = layer.get();
        return layer;
    }
};

// Every stop ends its voice with a finish event, whatever the voice was doing: a pause asked for in the same
// block, a pause already in force, a start still to come, a virtual voice, a stop with a long fade.
TEST(AudioSystemTest, EveryStopEndsItsVoice)
{
    struct Case
    {
        const char* Name;
        bool PauseFirst, PauseApplied, Scheduled, Virtual;
        uint32_t Fade;
    };
    const Case cases[] = {{"pause asked, long fade", true, false, false, false, 1000},
                          {"paused", true, true, false, false, 1000},
                          {"waiting for its start", false, false, true, false, 1000},
                          {"virtual", false, false, false, true, 1000},
                          {"playing, long fade", false, false, false, false, 1000}};
    std::vector<float> samples(48000, 0.25f);
    AudioClipData* clip = AudioClipData::CreatePcm(samples.data(), samples.size(), AudioChannelLayout::Default(1), 48000);
    ASSERT_NE(clip, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        OfflineSystem offline;
        offline.System.Up(offline.Settings);
        const auto post = [&](AudioOp op, uint32_t param = 0) {
            AudioCommand command;
            command.op = static_cast<uint8_t>(op);
            command.voiceGeneration = 1;
            command.param = param;
            if (op == AudioOp::StartVoice)
            {
                command.data = clip;
                command.flag = c.Virtual ? 1 : 0;
                command.flag2 = 1; // looping: only the stop ends it
                command.time = c.Scheduled ? 48000 * 60 : 0;
            }
            EXPECT_TRUE(offline.System.Post(command));
        };
        std::vector<float> out(256);
        post(AudioOp::StartVoice);
        ASSERT_TRUE(offline.Layer->Pull(out.data(), 256));
        if (c.PauseFirst)
            post(AudioOp::PauseVoice);
        if (c.PauseApplied)
        {
            ASSERT_TRUE(offline.Layer->Pull(out.data(), 256));
        }
        post(AudioOp::StopVoice, c.Fade);
        uint32_t finished = 0;
        for (int block = 0; block < 8; ++block)
        {
            ASSERT_TRUE(offline.Layer->Pull(out.data(), 256));
            finished += offline.System.DrainEvents([](const AudioEvent&) {});
        }
        EXPECT_EQ(finished, 1u);
        offline.System.Down(offline.Settings);
    }
    AudioClipData::Release(clip);
}

// Down ends the run: a batch left open is closed (its held objects released, nothing renders any more),
// and the next Up starts from a fresh mix rather than resuming the old run's voices.
TEST(AudioSystemTest, UpAfterDownStartsAFreshMixAndForgetsAnOpenBatch)
{
    OfflineSystem offline;
    OfflineAudioLayer* layer = offline.Layer;
    AudioSystem& system = offline.System;
    AudioSettings& settings = offline.Settings;
    AudioCommand listener;
    listener.op = static_cast<uint8_t>(AudioOp::ListenerPresent);
    listener.value = 1.0f;
    AudioCommand start;
    start.op = static_cast<uint8_t>(AudioOp::StartVoice);
    start.voiceGeneration = 1;
    const AudioToneSource tone{1000.0f, 0.5f};
    start.data = const_cast<AudioToneSource*>(&tone);
    start.param = kStartToneVoice;
    const auto peak = [&] {
        std::vector<float> out(1024);
        EXPECT_TRUE(layer->Pull(out.data(), 1024));
        float p = 0.0f;
        for (float v : out)
            p = std::max(p, std::fabs(v));
        return p;
    };

    system.Up(settings);
    EXPECT_TRUE(system.Post(listener));
    EXPECT_TRUE(system.Post(start));
    EXPECT_GT(peak(), 0.4f);
    int released = 0;
    system.Mixer().Commands().BeginBatch();
    system.Mixer().Commands().Retire([&] { ++released; });
    system.Down(settings);
    EXPECT_EQ(released, 1);

    system.Up(settings);
    EXPECT_TRUE(system.Post(listener));
    EXPECT_EQ(system.Mixer().Commands().Ring().Size(), 2u) << "posts went into the old run's batch";
    EXPECT_EQ(peak(), 0.0f) << "the old run's voice still plays";
    EXPECT_TRUE(system.Post(start));
    EXPECT_GT(peak(), 0.4f);
    system.Down(settings);
}
// The voice limits size the render side, the command ring and the event ring, clamped where read.
TEST(AudioSystemTest, VoiceLimitsSizeTheRings)
{
    struct Case
    {
        int32_t Virtual, Real;
        uint32_t Slots, Playing, Commands, Events, Deferred;
    };
    for (const Case& c : {Case{512, 32, 640, 64, 4096, 1024, 128}, Case{4096, 256, 5120, 512, 16384, 8192, 576},
                          Case{0, -3, 2, 2, 4096, 512, 66}, Case{5000, 1000, 5120, 512, 16384, 8192, 576}})
    {
        const AudioSystemSizes sizes = AudioSystemSizes::From(c.Virtual, c.Real);
        EXPECT_EQ(sizes.VoiceSlots, c.Slots) << c.Virtual << "/" << c.Real;
        EXPECT_EQ(sizes.PlayingPlaces, c.Playing) << c.Virtual << "/" << c.Real;
        EXPECT_EQ(sizes.CommandCapacity, c.Commands) << c.Virtual << "/" << c.Real;
        EXPECT_EQ(sizes.EventCapacity, c.Events) << c.Virtual << "/" << c.Real;
        EXPECT_EQ(sizes.DeferredCapacity, c.Deferred) << c.Virtual << "/" << c.Real;
    }
    AudioSystem system(std::make_unique<OfflineAudioLayer>(48000, 1));
    AudioSettings settings;
    system.Up(settings);
    EXPECT_EQ(system.Mixer().Commands().Ring().Capacity(), 4096u);
    EXPECT_EQ(system.Mixer().Events().Capacity(), 1024u);
    EXPECT_EQ(system.Mixer().VoiceSlots(), 640u);
    EXPECT_EQ(system.Mixer().Commands().DeferredLimit(), 128u);

    // A resize on a reopen sizes them again for the new pool (here raised past the formula to keep a voice),
    // applying the queued commands and keeping the events the game side has not taken yet.
    system.CloseDevice();
    const AudioEvent pending{static_cast<uint8_t>(AudioEventKind::VoiceFinished), 7, 3};
    ASSERT_TRUE(system.Mixer().Events().TryWrite(&pending, 1));
    AudioCommand level;
    level.op = static_cast<uint8_t>(AudioOp::GlobalLevel);
    ASSERT_TRUE(system.Post(level));
    system.ResizeRenderVoices(AudioSystemSizes::From(4096, 256), 6000);
    EXPECT_EQ(system.Mixer().Commands().Ring().Size(), 0u);
    EXPECT_EQ(system.Mixer().Commands().Ring().Capacity(), 16384u);
    EXPECT_EQ(system.Mixer().Events().Capacity(), 8192u);
    EXPECT_EQ(system.Mixer().Commands().DeferredLimit(), 576u);
    EXPECT_EQ(system.Sizes().VoiceSlots, 6000u);
    EXPECT_EQ(system.Mixer().VoiceSlots(), 6000u);
    std::vector<std::pair<uint32_t, uint32_t>> events;
    system.DrainEvents([&events](const AudioEvent& event) { events.emplace_back(event.a, event.b); });
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{7u, 3u}}));
    system.ResizeRenderVoices(AudioSystemSizes::From(8, 2), 10);
    EXPECT_EQ(system.Mixer().Commands().Ring().Capacity(), 4096u);
    EXPECT_EQ(system.Mixer().Events().Capacity(), 512u);
    EXPECT_EQ(system.Mixer().Commands().DeferredLimit(), 68u);
    system.Down(settings);
}

// The output clocks: the gameplay clock stands still while gameplay is stopped, and neither clock goes
// back when a new block reports less than an earlier extrapolation.
TEST(AudioSystemTest, DspTimeNeverGoesBackAndStopsWithGameplay)
{
    OfflineSystem offline;
    OfflineAudioLayer* layer = offline.Layer;
    AudioSystem& system = offline.System;
    AudioSettings& settings = offline.Settings;
    EXPECT_EQ(system.DspTime(), 0u);
    system.Up(settings);
    EXPECT_EQ(system.DspTime(), 0u); // nothing rendered yet
    std::vector<float> out(1024);
    ASSERT_TRUE(layer->Pull(out.data(), 1024));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // well past one 480-frame period
    const uint64_t extrapolated = system.DspTime();
    EXPECT_EQ(extrapolated, 1024u + 480u);
    ASSERT_TRUE(layer->Pull(out.data(), 256)); // the new block says 1280 plus a little
    const uint64_t after = system.DspTime();
    EXPECT_GE(after, extrapolated) << "the gameplay clock went back";
    EXPECT_GE(system.WallDspTime(), 1280u);

    AudioCommand stopped;
    stopped.op = static_cast<uint8_t>(AudioOp::GameplayClock);
    stopped.flag = 0;
    ASSERT_TRUE(system.Post(stopped));
    ASSERT_TRUE(layer->Pull(out.data(), 1024));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(system.DspTime(), after) << "the gameplay clock ran while gameplay was stopped";
    EXPECT_EQ(system.WallDspTime(), 2304u + 480u);
    system.Down(settings);
}

// A full deferred-release list waits for the render thread; a device that renders nothing for a second is
// reopened, with a warning, and what waited is released.
TEST(AudioSystemTest, StalledDeviceIsReopenedWhenTheDeferredListFills)
{
    OfflineSystem offline; // nobody pulls: the device renders nothing
    AudioSystem& system = offline.System;
    AudioSettings& settings = offline.Settings;
    settings.maxRealVoices = 1;
    DeviceTestLog log;
    system.Up(settings);
    const uint32_t capacity = system.Sizes().DeferredCapacity;
    int released = 0;
    for (uint32_t i = 0; i < capacity; ++i)
        system.Retire([&] { ++released; });
    EXPECT_EQ(released, 0);
    ScopedLogCapture capture;
    system.Retire([&] { ++released; });
    EXPECT_EQ(released, static_cast<int>(capacity));
    EXPECT_TRUE(system.Device().IsOpen());
    Log::Flush();
    const auto warnings = DeviceTestWarnings(capture);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "the audio device rendered nothing for 1 s while code was taken off it (reopened)"),
              1);
    system.Down(settings);
    EXPECT_EQ(released, static_cast<int>(capacity) + 1);
}

// A destroyed bus comes back as an event for the next pump.
TEST(AudioSystemTest, DestroyedBusComesBackAsAnEvent)
{
    OfflineSystem offline;
    OfflineAudioLayer* layer = offline.Layer;
    AudioSystem& system = offline.System;
    AudioSettings& settings = offline.Settings;
    system.Up(settings);
    AudioCommand create;
    create.op = static_cast<uint8_t>(AudioOp::CreateBus);
    create.busIndex = 7;
    create.busGeneration = 3;
    AudioCommand destroy = create;
    destroy.op = static_cast<uint8_t>(AudioOp::DestroyBus);
    AudioCommand stale = destroy;
    stale.busGeneration = 2;
    system.BeginBatch();
    system.Post(create);
    system.Post(stale);
    system.Post(destroy);
    ASSERT_TRUE(system.EndBatch());
    std::vector<float> out(256);
    ASSERT_TRUE(layer->Pull(out.data(), 256));
    std::vector<AudioEvent> events;
    EXPECT_EQ(system.DrainEvents([&](const AudioEvent& event) { events.push_back(event); }), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, static_cast<uint8_t>(AudioEventKind::BusDestroyed));
    EXPECT_EQ(events[0].a, 7u);
    EXPECT_EQ(events[0].b, 3u);
    system.Down(settings);
}

// A lost device is reported once per run of failures and the default device is tried again no more than
// once a second; it counts as running again only once it has kept rendering for a second of output; a reopen
// takes the new period.
TEST(AudioSystemTest, LostDeviceIsRetriedOnceASecondAndReportedOncePerRunOfFailures)
{
    DeviceTestLog log;
    ScopedLogCapture capture;
    auto owned = std::make_unique<OfflineAudioLayer>(48000, 2);
    OfflineAudioLayer* layer = owned.get();
    AudioSystem system(std::move(owned));
    AudioSettings settings;
    system.Up(settings);
    capture.Take();
    const int64_t second = 1'000'000'000;
    const std::string stopped = "the output device stopped (unplugged, disabled or taken), restarts when the system has one";
    auto messages = [&](const std::string& text) {
        Log::Flush();
        int count = 0;
        for (const auto& record : capture.Take())
            count += record.Message == text ? 1 : 0;
        return count;
    };
    system.Device().OnDeviceRemoved(system.Device().OpenDeviceId());
    system.Pump(settings, 10 * second);
    EXPECT_TRUE(system.DeviceLost());
    EXPECT_EQ(DeviceTestWarnings(capture), std::vector<std::string>{stopped});
    system.Pump(settings, 10 * second + second / 2);
    EXPECT_TRUE(system.DeviceLost());

    // A device that fails again right after every reopen: one warning for the whole run, no recovery told.
    std::vector<float> out(2 * 4800);
    int64_t now = 10 * second;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        now += 2 * second;
        system.Pump(settings, now);
        ASSERT_FALSE(system.DeviceLost());
        ASSERT_TRUE(system.Device().IsOpen());
        ASSERT_TRUE(layer->Pull(out.data(), 480)); // one period, then it fails
        system.Device().OnDeviceRemoved(system.Device().OpenDeviceId());
        system.Pump(settings, now + 1);
        EXPECT_TRUE(system.DeviceLost());
    }
    EXPECT_TRUE(DeviceTestWarnings(capture).empty());

    // Reopened and rendering: running again once a second of output has passed, and only once.
    now += 2 * second;
    system.Pump(settings, now);
    EXPECT_FALSE(system.DeviceLost());
    ASSERT_TRUE(layer->Pull(out.data(), 4800));
    system.Pump(settings, now + 1);
    EXPECT_EQ(messages("the output device is running again"), 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(layer->Pull(out.data(), 4800));
    system.Pump(settings, now + 2);
    system.Pump(settings, now + 3);
    EXPECT_EQ(messages("the output device is running again"), 1);

    // A new failure after the recovery is a new run: warned again.
    system.Device().OnDeviceRemoved(system.Device().OpenDeviceId());
    system.Pump(settings, now + 4);
    EXPECT_EQ(DeviceTestWarnings(capture), std::vector<std::string>{stopped});

    settings.periodMilliseconds = 20;
    system.Reopen(settings);
    EXPECT_EQ(system.Device().periodFrames, 960u);
    system.Down(settings);
}

// An effect instance that counts its releases.
class CountedEffect final : public IAudioEffectInstance
{
public:
    explicit CountedEffect(int& released) : Released(released) {}
    void Release() override { ++Released; }

private:
    int& Released;
};

// The installed engine's side of the render thread: the gameplay clock follows the frame's gameplay stages,
// a retired effect lives until the output has passed it, a discarded one until the device closes.
TEST(DeviceEngineTest, GameplayClockAndEffectReleaseFollowTheRenderThread)
{
    auto owned = std::make_unique<OfflineAudioLayer>(48000, 2);
    OfflineAudioLayer* layer = owned.get();
    DeviceAudioEngine engine(std::move(owned));
    AudioSettings& settings = *AudioSettings::Current();
    engine.Up(settings);
    EXPECT_EQ(engine.OutputSampleRate(), 48000u);
    EXPECT_EQ(engine.OutputChannels(), 2u);
    std::vector<float> out(2 * 512);
    RenderSnapshotValues values;

    engine.FlushGameplayClock(); // a frame in which no gameplay stage ran
    ASSERT_TRUE(layer->Pull(out.data(), 512));
    ASSERT_TRUE(engine.Core().Mixer().Snapshot().Read(values));
    EXPECT_EQ(values.GameplayRunning, 0);
    EXPECT_EQ(values.GameplayPosition, 0u);
    engine.MarkGameplayTick();
    engine.FlushGameplayClock();
    ASSERT_TRUE(layer->Pull(out.data(), 512));
    ASSERT_TRUE(engine.Core().Mixer().Snapshot().Read(values));
    EXPECT_EQ(values.GameplayRunning, 1);
    EXPECT_EQ(values.GameplayPosition, 512u);

    int retired = 0;
    int discarded = 0;
    CountedEffect retiredEffect(retired);
    CountedEffect discardedEffect(discarded);
    engine.RetireEffect(&retiredEffect);
    engine.DiscardEffect(&discardedEffect);
    engine.Pump();
    EXPECT_EQ(retired, 0);
    ASSERT_TRUE(layer->Pull(out.data(), 512)); // 1536: the retirement at 1024 is 512 samples behind
    engine.Pump();
    EXPECT_EQ(retired, 1);
    EXPECT_EQ(discarded, 0);
    engine.Down();
    EXPECT_EQ(discarded, 1);
    EXPECT_EQ(engine.OutputSampleRate(), 0u);
}

// The player's engine answers the game without keeping a line per call; a reader that wants the trace
// asks for it.
TEST(DeviceEngineTest, CallsAreKeptOnlyWhenAskedFor)
{
    DeviceAudioEngine engine(std::make_unique<OfflineAudioLayer>(48000, 2));
    AudioSettings& settings = *AudioSettings::Current();
    engine.Up(settings);
    for (int frame = 0; frame < 3; ++frame)
    {
        engine.MarkGameplayTick();
        engine.FlushGameplayClock();
        engine.Pump();
        engine.LateUpdate();
    }
    const BusHandle bus = engine.CreateBus(AudioBusDesc{});
    EXPECT_NE(bus, 0u); // the answers are still there
    engine.SetBusVolume(bus, 0.5f, 0);
    EXPECT_TRUE(engine.Calls().empty());

    engine.RecordCalls(true);
    engine.SetMasterLevel(0.25f);
    ASSERT_EQ(engine.Calls().size(), 1u);
    EXPECT_EQ(engine.Calls()[0].name + engine.Calls()[0].arguments, "SetMasterLevel level 0.250000");
    engine.Down();

    RecordingAudioEngine quiet;
    quiet.RecordCalls(false);
    quiet.Reset(); // a reset keeps the reader's choice
    quiet.Pump();
    EXPECT_TRUE(quiet.Calls().empty());
}
} // namespace
} // namespace Quillfern::AudioEngineCore

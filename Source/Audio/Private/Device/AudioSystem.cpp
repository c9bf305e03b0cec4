#include "AudioSystem.h"

#include <Quillfern/Core/Log.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace Quillfern::AudioEngineCore
{
namespace
{
int64_t SystemNowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

AudioSystemSizes AudioSystemSizes::From(int32_t maxVirtualVoices, int32_t maxRealVoices)
{
    AudioSystemSizes sizes;
    sizes.VirtualVoices = static_cast<uint32_t>(std::clamp(maxVirtualVoices, 1, 4096));
    sizes.RealVoices = static_cast<uint32_t>(std::clamp(maxRealVoices, 1, 256));
    sizes.PlayingPlaces = 2 * sizes.RealVoices;
    sizes.DeferredCapacity = 2 * sizes.RealVoices + 64;
    sizes.SetVoiceSlots(sizes.VirtualVoices + std::max(sizes.RealVoices, sizes.VirtualVoices / 4));
    return sizes;
}

void AudioSystemSizes::SetVoiceSlots(uint32_t slots)
{
    // Every slot may post a start and a stop, and finish, between two blocks.
    VoiceSlots = slots;
    CommandCapacity = CommandRing::RoundUp(std::max(2 * slots + 1024, 4096u));
    EventCapacity = EventRing::RoundUp(slots + 256);
}

AudioSystem::AudioSystem(std::unique_ptr<AudioDeviceLayer> layer) : DeviceImpl(std::move(layer)) {}

AudioSystem::~AudioSystem()
{
    DeviceImpl.Close();
    StreamThread.Stop();
    DestroyFinishedStreams(true);
}

bool AudioSystem::MakeVoiceStream(uint32_t slot, uint32_t generation, AudioClipData* data, AudioCommand& out)
{
    if (!UpFlag || slot >= SlotStreams.size() || SlotStreams[slot] != nullptr || data == nullptr ||
        data->Kind != AudioClipDataKind::Stream || data->PrimeFrames >= data->Frames || !StreamThread.IsStarted())
        return false;
    if (OpenStreamCount >= StreamCapacity)
    {
        if (!StreamLimitWarned)
        {
            StreamLimitWarned = true;
            QF_LOG_WARN("Audio", "{} streams are already being read (a voice made heard plays only its 1st frames)",
                        OpenStreamCount);
        }
        return false;
    }
    VoiceStream* stream = VoiceStream::Create(data, std::max<uint64_t>(StreamReadAhead, 256));
    if (stream == nullptr)
        return false;
    ++OpenStreamCount;
    SlotStreams[slot] = stream;
    out = AudioCommand{};
    out.op = static_cast<uint8_t>(AudioOp::VoiceStream);
    out.voiceSlot = slot;
    out.voiceGeneration = generation;
    out.data = stream;
    return true;
}

void AudioSystem::QueueVoiceStream(uint32_t slot)
{
    VoiceStream* stream = StreamOf(slot);
    if (stream == nullptr)
        return;
    if (!StreamThread.Enqueue(stream))
        stream->Finished.store(true, std::memory_order_release); // the thread never sees it
    StreamThread.Wake();
}

void AudioSystem::DeleteVoiceStream(uint32_t slot)
{
    VoiceStream* stream = StreamOf(slot);
    if (stream == nullptr)
        return;
    SlotStreams[slot] = nullptr;
    VoiceStream::Destroy(stream);
    --OpenStreamCount;
}

void AudioSystem::RetireVoiceStream(uint32_t slot)
{
    VoiceStream* stream = StreamOf(slot);
    if (stream == nullptr)
        return;
    SlotStreams[slot] = nullptr;
    stream->Closing.store(true, std::memory_order_release);
    StreamThread.Wake();
    Retire([this, stream] { RetiredStreams.push_back(stream); });
}

void AudioSystem::DestroyFinishedStreams(bool all)
{
    std::erase_if(RetiredStreams, [&](VoiceStream* stream) {
        if (!all && !stream->Finished.load(std::memory_order_acquire))
            return false;
        VoiceStream::Destroy(stream);
        --OpenStreamCount;
        return true;
    });
    if (!all)
        return;
    for (VoiceStream*& stream : SlotStreams)
        if (stream != nullptr)
        {
            VoiceStream::Destroy(stream);
            stream = nullptr;
            --OpenStreamCount;
        }
}

bool AudioSystem::Post(const AudioCommand& command) { return UpFlag && MixerImpl->Commands().Post(command); }

bool AudioSystem::PostListenerPresent(bool present)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(AudioOp::ListenerPresent);
    command.value = present ? 1.0f : 0.0f;
    return Post(command);
}

bool AudioSystem::PostMany(const AudioCommand* commands, uint32_t count)
{
    return UpFlag && MixerImpl->Commands().PostMany(commands, count);
}

bool AudioSystem::ForcePublish(const AudioCommand& command) { return UpFlag && MixerImpl->Commands().ForcePublish(command); }

void AudioSystem::BeginBatch()
{
    if (UpFlag)
        MixerImpl->Commands().BeginBatch();
}

bool AudioSystem::EndBatch() { return MixerImpl->Commands().EndBatch() && UpFlag; }

void AudioSystem::Retire(std::function<void()> release) { MixerImpl->Commands().Retire(std::move(release)); }

void AudioSystem::DiscardEffect(std::function<void()> release) { MixerImpl->Commands().Discard(std::move(release)); }

void AudioSystem::SweepDeferred(bool force) { MixerImpl->Commands().SweepDeferred(force); }

void AudioSystem::StopForForcedPublish()
{
    // The render thread must let go at once and the ring is full: stop it; the pump opens it again.
    DeviceImpl.Close();
    MixerImpl->Commands().DeviceRenders = false;
    // Commands posted before the close reach the mix before the objects they name are released: a unit
    // parameter queued for an effect that was discarded with its bus must not reach a freed instance.
    MixerImpl->Commands().DrainCommands();
    MixerImpl->Commands().OnDeviceClosed();
    ReopenPending = true;
}

bool AudioSystem::FenceRenderThread()
{
    if (!DeviceImpl.IsOpen() || !MixerImpl->Commands().DeviceRenders)
        return true;
    // Two block ends after now: the block in progress when this was called has finished.
    const uint64_t start = MixerImpl->Statistics().Callbacks.load();
    const int64_t deadline = SystemNowNanoseconds() + 1'000'000'000;
    while (MixerImpl->Statistics().Callbacks.load() < start + 2)
    {
        if (SystemNowNanoseconds() >= deadline)
        {
            // The device stalled: closing it is the only way to be sure nothing renders.
            QF_LOG_WARN("Audio", "the audio device rendered nothing for 1 s while code was taken off it (reopened)");
            AudioSettings& settings = *AudioSettings::Current();
            DeviceImpl.Close();
            MixerImpl->Commands().DeviceRenders = false;
            MixerImpl->Commands().OnDeviceClosed();
            Open(settings);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint32_t AudioSystem::DrainEvents(const std::function<void(const AudioEvent&)>& handle)
{
    if (!UpFlag)
        return 0;
    uint32_t count = 0;
    AudioEvent event;
    while (MixerImpl->Events().TryRead(event))
    {
        ++count;
        if (handle)
            handle(event);
        else if (EventHandler)
            EventHandler(event);
    }
    return count;
}

uint64_t AudioSystem::Extrapolated(bool gameplay) const
{
    RenderSnapshotValues values;
    uint64_t& last = gameplay ? LastDsp : LastWallDsp;
    if (!UpFlag || !MixerImpl->Snapshot().Read(values))
        return last;
    uint64_t t = gameplay ? values.GameplayPosition : values.Position;
    const bool running = !gameplay || values.GameplayRunning != 0;
    const uint32_t rate = DeviceImpl.internalSampleRate;
    const int64_t elapsed = SystemNowNanoseconds() - values.Tick;
    if (running && DeviceImpl.IsOpen() && MixerImpl->Commands().DeviceRenders && rate > 0 && elapsed > 0)
    {
        const uint64_t e = static_cast<uint64_t>(static_cast<double>(rate) * static_cast<double>(elapsed) / 1e9);
        const uint64_t period = DeviceImpl.periodFrames != 0 ? DeviceImpl.periodFrames : kMixBlockFrames;
        t += std::min(e, period);
    }
    if (t > last)
        last = t;
    return last;
}

uint64_t AudioSystem::DspTime() const { return Extrapolated(true); }

uint64_t AudioSystem::WallDspTime() const { return Extrapolated(false); }

void AudioSystem::Reopen(AudioSettings& settings)
{
    if (!UpFlag)
        return;
    CloseDevice();
    SweepDeferred(true);
    if (ResizePools)
        ResizePools();
    Lost = false;
    StopWarned = false;
    Confirming = false;
    ReopenPending = false;
    Open(settings);
}

void AudioSystem::ResizeRenderVoices(const AudioSystemSizes& sizes, uint32_t slots)
{
    for (uint32_t slot = slots; slot < SlotStreams.size(); ++slot)
        RetireVoiceStream(slot);
    SweepDeferred(true);
    // The stream thread starts again for the new heard limit: the streams it still held or had queued are done
    // with, so the streams given back above no longer count against the voices made heard after the reopen.
    const bool streams = StreamThread.IsStarted();
    StreamThread.Stop();
    DestroyFinishedStreams(false);
    MixerImpl->ResizeVoices(slots);
    SlotStreams.resize(slots, nullptr);
    SizesImpl = sizes;
    SizesImpl.SetVoiceSlots(slots);
    // The rings and the deferred-release list follow the pools: a larger pool must not lose the finish events
    // of its voices to an event ring sized for the old one.
    MixerImpl->ResizeQueues(SizesImpl.CommandCapacity, SizesImpl.EventCapacity, SizesImpl.DeferredCapacity);
    StreamCapacity = 4 * sizes.RealVoices;
    StreamLimitWarned = false;
    if (streams && !StreamThread.Start(StreamCapacity, !ManualStreams))
        QF_LOG_ERROR("Audio", "the stream thread couldn't start: streamed clips play only their resident start");
}

void AudioSystem::ReopenAfterForcedPost(AudioSettings& settings)
{
    if (!UpFlag || !ReopenPending)
        return;
    ReopenPending = false;
    Open(settings);
}

void AudioSystem::Pump(AudioSettings& settings, int64_t nowNanoseconds)
{
    if (!UpFlag)
        return;
    DrainEvents();
    SweepDeferred(!DeviceImpl.IsOpen());
    DestroyFinishedStreams(false);
    if (!UnreadableWarned && StreamThread.Unreadable() != 0)
    {
        UnreadableWarned = true;
        QF_LOG_WARN("Audio", "a streamed clip's bytes couldn't be read or decoded");
    }
    if (ReopenPending)
    {
        ReopenPending = false;
        Open(settings);
    }
    const DeviceCounters counters = DeviceImpl.ReadCounters();
    if (DeviceImpl.IsOpen() && counters.Stopped != CountersSeen.Stopped)
    {
        // A device that fails again right after each reopen (a full disk behind a file driver) would
        // otherwise warn every second: one warning covers the whole run of failures.
        if (!StopWarned)
            QF_LOG_WARN("Audio", "the output device stopped (unplugged, disabled or taken), restarts when the system has one");
        StopWarned = true;
        Confirming = false;
        Lost = true;
        LastRetry = nowNanoseconds;
    }
    CountersSeen = counters;
    if (Confirming)
        ConfirmRecovery();
    if (!Lost || nowNanoseconds - LastRetry < 1'000'000'000)
        return;
    // SDL never reopens a lost device by itself: try the default device again, once a second, and keep the
    // output clock going on the null device meanwhile.
    LastRetry = nowNanoseconds;
    const auto period = static_cast<uint32_t>(std::clamp(settings.periodMilliseconds, 1, 100));
    CloseDevice();
    SweepDeferred(true);
    bool opened = false;
    if (settings.device == AudioOutputDevice::Default)
        opened = DeviceImpl.Open(false, period, MixerImpl.get(), &AudioSystem::OnDevicePrepared, this);
    if (opened)
    {
        // Told only once the device has kept rendering: an open that fails at its first write is no recovery.
        Lost = false;
        Confirming = true;
        ConfirmFrom = RenderedPosition();
    }
    else
    {
        opened = DeviceImpl.Open(true, period, MixerImpl.get(), &AudioSystem::OnDevicePrepared, this);
        Lost = settings.device == AudioOutputDevice::Default;
    }
    MixerImpl->Commands().DeviceRenders = opened;
    CountersSeen = DeviceImpl.ReadCounters();
    DescribeDevice(settings);
}

uint64_t AudioSystem::RenderedPosition() const
{
    RenderSnapshotValues values;
    return MixerImpl->Snapshot().Read(values) ? values.Position : 0;
}

void AudioSystem::ConfirmRecovery()
{
    const uint64_t rate = DeviceImpl.internalSampleRate != 0 ? DeviceImpl.internalSampleRate : 48000;
    const uint64_t position = RenderedPosition();
    if (position < ConfirmFrom || position - ConfirmFrom < rate)
        return;
    Confirming = false;
    StopWarned = false;
    QF_LOG_INFO("Audio", "the output device is running again");
}

void AudioSystem::Up(AudioSettings& settings)
{
    if (UpFlag)
        return;
    UpFlag = true;
    DeviceImpl.Close(); // nothing may render the mix being replaced
    SizesImpl = AudioSystemSizes::From(settings.maxVirtualVoices, settings.maxRealVoices);
    MixerImpl = std::make_unique<AudioMixer>(SizesImpl.VoiceSlots, SizesImpl.CommandCapacity, SizesImpl.EventCapacity,
                                             SizesImpl.DeferredCapacity);
    MixerImpl->Commands().Fence = [this] { FenceRenderThread(); };
    MixerImpl->Commands().StopDevice = [this] { StopForForcedPublish(); };
    ReopenPending = false;
    Lost = false;
    StopWarned = false;
    Confirming = false;
    LastDsp = 0;
    LastWallDsp = 0;
    SlotStreams.assign(SizesImpl.VoiceSlots, nullptr);
    RetiredStreams.clear();
    OpenStreamCount = 0;
    StreamCapacity = 4 * SizesImpl.RealVoices;
    StreamLimitWarned = UnreadableWarned = false;
    StreamReadAhead = static_cast<uint64_t>(std::clamp(settings.streamAheadBlocks, 1, 1024)) * 256;
    if (!StreamThread.Start(StreamCapacity, !ManualStreams))
        QF_LOG_ERROR("Audio", "the stream thread couldn't start: streamed clips play only their resident start");
    Open(settings);
    AudioCommand level;
    level.op = static_cast<uint8_t>(AudioOp::GlobalLevel);
    level.value = std::clamp(settings.globalVolume, 0.0f, 1.0f);
    Post(level);
}

void AudioSystem::OnDevicePrepared(AudioRenderTarget& target, void* argument)
{
    auto* system = static_cast<AudioSystem*>(argument);
    if (system != nullptr && system->Prepared)
        system->Prepared();
    // The device thread hasn't started: this thread may apply what is queued.
    static_cast<AudioMixer&>(target).Commands().DrainCommands();
}

void AudioSystem::Open(AudioSettings& settings)
{
    const auto period = static_cast<uint32_t>(std::clamp(settings.periodMilliseconds, 1, 100));
    bool opened = false;
    if (settings.device == AudioOutputDevice::Default)
    {
        opened = DeviceImpl.Open(false, period, MixerImpl.get(), &AudioSystem::OnDevicePrepared, this);
        if (!opened)
            QF_LOG_WARN("Audio", "no output device could be opened (null device until the Audio settings change or a restart)");
    }
    if (!opened)
    {
        opened = DeviceImpl.Open(true, period, MixerImpl.get(), &AudioSystem::OnDevicePrepared, this);
        if (!opened)
        {
            QF_LOG_ERROR("Audio", "even the null device failed to open");
            MixerImpl->Commands().DeviceRenders = false;
            DescribeDevice(settings);
            return;
        }
    }
    MixerImpl->Commands().DeviceRenders = true;
    ++OpenCount;
    CountersSeen = DeviceImpl.ReadCounters();
    DescribeDevice(settings);
    QF_LOG_INFO("Audio", "device open: {} (asked for {} ms)", settings.obtainedPeriod, period);
}

void AudioSystem::DescribeDevice(AudioSettings& settings) const
{
    if (!DeviceImpl.IsOpen())
    {
        settings.obtainedPeriod = "not open";
        return;
    }
    const double ms = DeviceImpl.internalSampleRate != 0
                          ? static_cast<double>(DeviceImpl.periodFrames) * 1000.0 / DeviceImpl.internalSampleRate
                          : 0.0;
    const std::string label = DeviceImpl.isNull ? std::string("the null device") : fmt::format("'{}'", DeviceImpl.name);
    settings.obtainedPeriod =
        fmt::format("{:.1f} ms: {} frame(s) at {} Hz x {} period(s), {} channel(s), {}", ms, DeviceImpl.periodFrames,
                    DeviceImpl.internalSampleRate, DeviceImpl.periods, DeviceImpl.channels, label);
}

void AudioSystem::CloseDevice()
{
    DeviceImpl.Close();
    MixerImpl->Commands().DeviceRenders = false;
    // Commands posted before the close reach the mix before the objects they name are released: a unit
    // parameter queued for an effect that was discarded with its bus must not reach a freed instance.
    MixerImpl->Commands().DrainCommands();
    MixerImpl->Commands().OnDeviceClosed();
}

void AudioSystem::Down(AudioSettings& settings)
{
    if (!UpFlag)
        return;
    UpFlag = false;
    const bool wasOpen = DeviceImpl.IsOpen();
    CloseDevice();
    StreamThread.Stop();
    const uint64_t unreadable = StreamThread.Unreadable();
    settings.obtainedPeriod.clear();
    RenderStatistics& stats = MixerImpl->Statistics();
    const uint64_t callbacks = stats.Callbacks.load();
    if (wasOpen && callbacks > 1)
    {
        const uint64_t intervalMin = stats.IntervalMin.load();
        const double paceMin = intervalMin == ~uint64_t{0} ? 0.0 : static_cast<double>(intervalMin) / 1e6;
        const double paceMax = static_cast<double>(stats.IntervalMax.load()) / 1e6;
        const double mean = static_cast<double>(stats.RenderNanoseconds.load()) / 1e6 / static_cast<double>(callbacks);
        const double worst = static_cast<double>(stats.WorstRenderNanoseconds.load()) / 1e6;
        const float peak = stats.OutputPeak.load();
        const std::string peakText = peak > 0.0f ? fmt::format("{:.1f} dBFS", 20.0 * std::log10(peak)) : "silence";
        QF_LOG_INFO("Audio",
                    "device closed after {} callback(s) ({} frame(s)): period paced {:.2f}-{:.2f} ms, render {:.3f} ms "
                    "mean and {:.3f} ms worst, {} overrun(s), {} stream underrun(s), {} stream chunk(s) unreadable, "
                    "output peak {}",
                    callbacks, stats.Frames.load(), paceMin, paceMax, mean, worst, stats.Overruns.load(), stats.StreamUnderruns.load(), unreadable, peakText);
    }
    MixerImpl->Commands().DrainCommands();
    MixerImpl->Commands().EndRun();
    DrainEvents();
    DestroyFinishedStreams(true);
    ReopenPending = false;
    Lost = false;
}
} // namespace Quillfern::AudioEngineCore

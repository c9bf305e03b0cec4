#include "AudioMixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QF_MIXER_HAS_MXCSR 1
#endif

namespace Quillfern::AudioEngineCore
{
namespace
{
constexpr double kMixerTwoPi = 6.283185307179586476925286766559;
constexpr float kMixerMaxGain = 16.0f;

// A value below the range, or not a number, gives the low end; otherwise at most the high end.
float MixerClamp(float value, float low, float high)
{
    if (!(value >= low))
        return low;
    return std::min(value, high);
}

int64_t MixerNowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Flush-to-zero and denormals-are-zero for the life of one render call.
class MixerDenormalGuard
{
public:
    MixerDenormalGuard()
    {
#ifdef QF_MIXER_HAS_MXCSR
        Saved = _mm_getcsr();
        _mm_setcsr(Saved | 0x8040u);
#endif
    }
    ~MixerDenormalGuard()
    {
#ifdef QF_MIXER_HAS_MXCSR
        _mm_setcsr(Saved);
#endif
    }
    MixerDenormalGuard(const MixerDenormalGuard&) = delete;
    MixerDenormalGuard& operator=(const MixerDenormalGuard&) = delete;

private:
    unsigned Saved = 0;
};
} // namespace

void BlockRamp::Set(float target, uint32_t frames)
{
    Target = target;
    Remaining = std::max<uint32_t>(frames, 1);
}

void BlockRamp::Step()
{
    BlockStart = Current;
    if (Remaining == 0)
    {
        BlockEnd = Current;
        BlockFrames = 0;
        return;
    }
    const uint32_t frames = std::min<uint32_t>(Remaining, kMixBlockFrames);
    const bool last = Remaining <= kMixBlockFrames;
    BlockFrames = frames;
    Current += (static_cast<float>(frames) / static_cast<float>(Remaining)) * (Target - Current);
    Remaining -= frames;
    if (last)
        Current = Target;
    BlockEnd = Current;
}

float BlockRamp::At(uint32_t k) const
{
    if (BlockFrames == 0 || BlockStart == BlockEnd || k + 1 >= BlockFrames)
        return BlockEnd;
    return BlockStart + (BlockEnd - BlockStart) * static_cast<float>(k + 1) / static_cast<float>(BlockFrames);
}

void BlockRamp::Apply(float* buffer, uint32_t channels) const
{
    if (BlockFrames == 0 || BlockStart == BlockEnd)
    {
        if (BlockEnd == 1.0f)
            return;
        for (uint32_t i = 0; i < channels * kMixBlockFrames; ++i)
            buffer[i] *= BlockEnd;
        return;
    }
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t k = 0; k < kMixBlockFrames; ++k)
            buffer[c * kMixBlockFrames + k] *= At(k);
}

AudioMixer::AudioMixer(uint32_t voiceSlots, uint32_t ringCapacity, uint32_t eventCapacity, size_t deferredCapacity)
    : Queue(ringCapacity, [this](const AudioCommand& command) { ApplyCommand(command); }, &SnapshotImpl, deferredCapacity),
      EventsImpl(eventCapacity),
      Buffers(static_cast<size_t>(kMixBusCount) * 8 * kMixBlockFrames, 0.0f), Buses(kMixBusCount),
      Voices(voiceSlots), InDegree(kMixBusCount, 0)
{
    Order.reserve(kMixBusCount);
    Buses[0].Live = true;
}

bool AudioMixer::ConfigureOutput(const ChannelLayout& layout, uint32_t sampleRate, uint32_t warmupFrames)
{
    ReleaseOutput();
    if (layout.Count == 0 || layout.Count > 8 || sampleRate == 0)
        return false;
    Layout = layout;
    SampleRate = sampleRate;
    BlockPosition = kMixBlockFrames;
    Stats.Callbacks = 0;
    Stats.Frames = 0;
    Stats.Overruns = 0;
    Stats.OutputPeak = 0.0f;
    Stats.RenderNanoseconds = 0;
    Stats.WorstRenderNanoseconds = 0;
    Stats.IntervalMin = ~uint64_t{0};
    Stats.IntervalMax = 0;
    Stats.WarmupFrames = warmupFrames;
    Stats.FramesServed = 0;
    Stats.LastCallbackStart = 0;
    return true;
}

void AudioMixer::ReleaseOutput()
{
    Layout = {};
    SampleRate = 0;
    BlockPosition = kMixBlockFrames;
}

void AudioMixer::Render(float* output, uint32_t frames)
{
    const int64_t t0 = MixerNowNanoseconds();
    MixerDenormalGuard guard;
    const uint32_t channels = Layout.Count;
    uint32_t served = 0;
    const float* block = BusBuffer(0);
    while (served < frames)
    {
        if (BlockPosition == kMixBlockFrames)
        {
            MixBlock();
            BlockPosition = 0;
        }
        const uint32_t take = std::min(frames - served, kMixBlockFrames - BlockPosition);
        if (output != nullptr)
            for (uint32_t f = 0; f < take; ++f)
                for (uint32_t c = 0; c < channels; ++c)
                    output[(served + f) * channels + c] = block[c * kMixBlockFrames + BlockPosition + f];
        BlockPosition += take;
        served += take;
    }
    const int64_t elapsed = MixerNowNanoseconds() - t0;
    Stats.Callbacks.fetch_add(1, std::memory_order_relaxed);
    Stats.Frames.fetch_add(frames, std::memory_order_relaxed);
    Stats.RenderNanoseconds.fetch_add(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
    if (static_cast<uint64_t>(elapsed) > Stats.WorstRenderNanoseconds.load(std::memory_order_relaxed))
        Stats.WorstRenderNanoseconds.store(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
    if (Stats.LastCallbackStart != 0 && Stats.FramesServed >= Stats.WarmupFrames)
    {
        const auto interval = static_cast<uint64_t>(t0 - Stats.LastCallbackStart);
        if (interval < Stats.IntervalMin.load(std::memory_order_relaxed))
            Stats.IntervalMin.store(interval, std::memory_order_relaxed);
        if (interval > Stats.IntervalMax.load(std::memory_order_relaxed))
            Stats.IntervalMax.store(interval, std::memory_order_relaxed);
    }
    Stats.LastCallbackStart = t0;
    Stats.FramesServed += frames;
    if (SampleRate != 0 && static_cast<double>(elapsed) * SampleRate > static_cast<double>(frames) * 1e9)
        Stats.Overruns.fetch_add(1, std::memory_order_relaxed);
}

bool AudioMixer::BusLive(uint32_t index, uint32_t generation) const
{
    return index >= 1 && index < kMixBusCount && Buses[index].Live && Buses[index].Generation == generation;
}

float* AudioMixer::TouchBus(uint32_t bus)
{
    float* buffer = BusBuffer(bus);
    if (!Buses[bus].Written)
    {
        std::memset(buffer, 0, sizeof(float) * 8 * kMixBlockFrames);
        Buses[bus].Written = true;
    }
    return buffer;
}

void AudioMixer::ApplyCommand(const AudioCommand& command)
{
    const auto op = static_cast<AudioOp>(command.op);
    const bool voiceInRange = command.voiceSlot < Voices.size();
    switch (op)
    {
    case AudioOp::StartVoice:
    {
        if (!voiceInRange || command.data == nullptr)
            return;
        RenderVoice& voice = Voices[command.voiceSlot];
        voice.Active = true;
        voice.Generation = command.voiceGeneration;
        voice.Bus = BusLive(command.busIndex, command.busGeneration) ? command.busIndex : 0;
        voice.Tone = static_cast<const AudioToneSource*>(command.data);
        voice.Phase = 0.0;
        voice.Volume = MixerClamp(command.gainA, 0.0f, kMixerMaxGain);
        voice.Position.store(0, std::memory_order_relaxed);
        return;
    }
    case AudioOp::StopVoice:
    case AudioOp::VoiceVolume:
    {
        if (!voiceInRange)
            return;
        RenderVoice& voice = Voices[command.voiceSlot];
        if (!voice.Active || voice.Generation != command.voiceGeneration)
            return;
        if (op == AudioOp::StopVoice)
        {
            voice.Active = false;
            const AudioEvent finished{static_cast<uint8_t>(AudioEventKind::VoiceFinished), command.voiceSlot, voice.Generation};
            (void)EventsImpl.TryWrite(&finished, 1); // a full ring loses the event; the game side's pump catches up
        }
        else
            voice.Volume = MixerClamp(command.value, 0.0f, kMixerMaxGain);
        return;
    }
    case AudioOp::ListenerPresent: GateTarget = command.value != 0.0f ? 1.0f : 0.0f; return;
    case AudioOp::GameplayClock: GameplayRunning = command.flag != 0; return;
    case AudioOp::GlobalLevel: GlobalLevel.Set(MixerClamp(command.value, 0.0f, 1.0f), kMixBlockFrames); return;
    case AudioOp::CreateBus:
    {
        if (command.busIndex < 1 || command.busIndex >= kMixBusCount)
            return;
        RenderBus& bus = Buses[command.busIndex];
        bus = RenderBus{};
        bus.Live = true;
        bus.Generation = command.busGeneration;
        bus.Parent = BusLive(command.targetIndex, command.targetGeneration) ? command.targetIndex : 0;
        bus.Clock = command.index;
        bus.Volume.Current = bus.Volume.Target = MixerClamp(command.gainA, 0.0f, kMixerMaxGain);
        OrderDirty = true;
        return;
    }
    default: break;
    }
    if (!BusLive(command.busIndex, command.busGeneration))
        return;
    RenderBus& bus = Buses[command.busIndex];
    switch (op)
    {
    case AudioOp::DestroyBus:
        bus.Live = false;
        for (RenderVoice& voice : Voices)
            if (voice.Bus == command.busIndex)
                voice.Bus = 0;
        for (uint32_t b = 1; b < kMixBusCount; ++b)
            if (Buses[b].Parent == command.busIndex)
                Buses[b].Parent = 0;
        OrderDirty = true;
        {
            const AudioEvent destroyed{static_cast<uint8_t>(AudioEventKind::BusDestroyed), command.busIndex, bus.Generation};
            (void)EventsImpl.TryWrite(&destroyed, 1);
        }
        return;
    case AudioOp::BusOutput:
        bus.Parent = BusLive(command.targetIndex, command.targetGeneration) ? command.targetIndex : 0;
        OrderDirty = true;
        return;
    case AudioOp::BusVolume: bus.Volume.Set(MixerClamp(command.value, 0.0f, kMixerMaxGain), command.param); return;
    case AudioOp::BusMute: bus.Mute.Set(command.flag != 0 ? 0.0f : 1.0f, kMixBlockFrames); return;
    case AudioOp::BusSolo:
        bus.Solo = command.flag != 0;
        OrderDirty = true;
        return;
    default: return;
    }
}

void AudioMixer::RebuildBusOrder()
{
    std::fill(InDegree.begin(), InDegree.end(), 0u);
    for (uint32_t b = 1; b < kMixBusCount; ++b)
        if (Buses[b].Live)
            ++InDegree[Buses[b].Parent];
    Order.clear();
    for (uint32_t b = 0; b < kMixBusCount; ++b)
        if (Buses[b].Live && InDegree[b] == 0)
            Order.push_back(b);
    for (size_t i = 0; i < Order.size(); ++i)
    {
        const uint32_t b = Order[i];
        if (b != 0 && --InDegree[Buses[b].Parent] == 0)
            Order.push_back(Buses[b].Parent);
    }
    AnySolo = false;
    for (uint32_t b : Order)
        AnySolo = AnySolo || Buses[b].Solo;
    OrderDirty = false;
}

void AudioMixer::UpdateBusStates()
{
    for (RenderBus& bus : Buses)
        bus.Written = false;
    for (auto it = Order.rbegin(); it != Order.rend(); ++it)
    {
        RenderBus& bus = Buses[*it];
        bus.Volume.Step();
        bus.Mute.Step();
        float audible = 1.0f;
        if (*it == 0)
        {
            bus.Soloed = false;
            audible = AnySolo ? 0.0f : 1.0f;
        }
        else
        {
            bus.Soloed = bus.Solo || Buses[bus.Parent].Soloed;
            audible = (!AnySolo || bus.Soloed || bus.Clock == 3) ? 1.0f : 0.0f;
        }
        if (audible != bus.SoloGain.Target)
            bus.SoloGain.Set(audible, kMixBlockFrames);
        bus.SoloGain.Step();
    }
}

void AudioMixer::MixBlock()
{
    Queue.DrainCommands();
    if (OrderDirty)
        RebuildBusOrder();
    UpdateBusStates();
    const uint32_t channels = Layout.Count;
    float* out = TouchBus(0);

    const double rate = SampleRate != 0 ? SampleRate : 48000.0;
    for (RenderVoice& voice : Voices)
    {
        if (!voice.Active)
            continue;
        const uint32_t busIndex = Buses[voice.Bus].Live ? voice.Bus : 0;
        float* destination = TouchBus(busIndex);
        const double step = kMixerTwoPi * voice.Tone->Frequency / rate;
        const double gain = static_cast<double>(voice.Tone->Amplitude) * voice.Volume;
        for (uint32_t k = 0; k < kMixBlockFrames; ++k)
        {
            const auto sample = static_cast<float>(gain * std::sin(voice.Phase));
            for (uint32_t c = 0; c < channels; ++c)
                destination[c * kMixBlockFrames + k] += sample;
            voice.Phase += step;
            if (voice.Phase >= kMixerTwoPi)
                voice.Phase -= kMixerTwoPi;
        }
        voice.Position.store(voice.Position.load(std::memory_order_relaxed) + kMixBlockFrames,
                             std::memory_order_relaxed);
    }

    for (uint32_t b : Order)
        if (Buses[b].Written)
            Buses[b].SoloGain.Apply(BusBuffer(b), channels);
    for (uint32_t b : Order)
    {
        if (b == 0 || !Buses[b].Written)
            continue;
        float* buffer = BusBuffer(b);
        Buses[b].Mute.Apply(buffer, channels);
        Buses[b].Volume.Apply(buffer, channels);
        if (Buses[b].Clock == 3)
            continue;
        float* parent = TouchBus(Buses[b].Parent);
        for (uint32_t i = 0; i < channels * kMixBlockFrames; ++i)
            parent[i] += buffer[i];
    }

    if (GateCurrent != GateTarget)
    {
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t k = 0; k < kMixBlockFrames; ++k)
                out[c * kMixBlockFrames + k] *=
                    GateCurrent + (GateTarget - GateCurrent) * static_cast<float>(k + 1) / kMixBlockFrames;
        GateCurrent = GateTarget;
    }
    else if (GateCurrent == 0.0f)
        std::memset(out, 0, sizeof(float) * channels * kMixBlockFrames);

    GlobalLevel.Step();
    GlobalLevel.Apply(out, channels);

    for (uint32_t b : Order)
    {
        if (b == 0 || Buses[b].Clock != 3 || !Buses[b].Written)
            continue;
        const float* buffer = BusBuffer(b);
        for (uint32_t i = 0; i < channels * kMixBlockFrames; ++i)
            out[i] += buffer[i];
    }

    float peak = 0.0f;
    for (uint32_t i = 0; i < channels * kMixBlockFrames; ++i)
        peak = std::max(peak, std::fabs(out[i]));
    if (peak > Stats.OutputPeak.load(std::memory_order_relaxed))
        Stats.OutputPeak.store(peak, std::memory_order_relaxed);

    RenderClock += kMixBlockFrames;
    if (!GameplayRunning)
        PausedFrames += kMixBlockFrames;
    SnapshotImpl.Write({RenderClock, RenderClock - PausedFrames, MixerNowNanoseconds(), GameplayRunning ? uint8_t{1} : uint8_t{0}});
}

uint64_t AudioMixer::VoicePosition(uint32_t slot) const
{
    return slot < Voices.size() ? Voices[slot].Position.load(std::memory_order_relaxed) : 0;
}
} // namespace Quillfern::AudioEngineCore

#include "AudioMixer.h"

#include "AudioStream.h"
#include "AudioSpatial.h"
#include "../Engine/AudioVoiceEffects.h"

#include <Quillfern/Audio/AudioEngine.h>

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
      Buffers(static_cast<size_t>(kMixBusCount) * 8 * kMixBlockFrames, 0.0f),
      DryScratch(static_cast<size_t>(8) * kMixBlockFrames, 0.0f),
      SendScratch(static_cast<size_t>(8) * kMixBlockFrames, 0.0f), ChainScratch(static_cast<size_t>(24) * kMixBlockFrames, 0.0f), Buses(kMixBusCount),
      Voices(voiceSlots), InDegree(kMixBusCount, 0)
{
    Order.reserve(kMixBusCount);
    Buses[0].Live = true;
}

void AudioMixer::ResizeVoices(uint32_t count)
{
    std::vector<RenderVoice> next(count);
    const size_t kept = std::min<size_t>(count, Voices.size());
    for (size_t i = 0; i < kept; ++i)
    {
        RenderVoice& from = Voices[i];
        RenderVoice& to = next[i];
        to.Active = from.Active;
        to.Paused = from.Paused;
        to.Generation = from.Generation;
        to.Bus = from.Bus;
        to.SendBus = from.SendBus;
        to.SendGeneration = from.SendGeneration;
        to.SendGain = from.SendGain;
        to.Tone = from.Tone;
        to.Clip = std::move(from.Clip);
        to.Phase = from.Phase;
        to.Volume = from.Volume;
        to.Position.store(from.Position.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    Voices.swap(next);
}

bool AudioMixer::ConfigureOutput(const ChannelLayout& layout, uint32_t sampleRate, uint32_t warmupFrames)
{
    ReleaseOutput();
    if (layout.Count == 0 || layout.Count > 8 || sampleRate == 0)
        return false;
    // Voices playing on through a reopen are panned anew for the speakers and rate of this output: their
    // channel matrix and spatializer state may have been made for another one, and their clip is read at
    // its own rate against this output's.
    for (RenderVoice& voice : Voices)
    {
        voice.Clip.Primed = voice.Clip.SpatialReady = false;
        if (voice.Clip.State != ClipVoiceState::Free && voice.Clip.Clip != nullptr)
            voice.Clip.RateRatio = static_cast<double>(voice.Clip.Clip->SampleRate) / sampleRate;
    }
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
    const double blockSeconds = static_cast<double>(kMixBlockFrames) / sampleRate;
    LevelSmoothing = static_cast<float>(1.0 - std::exp(-blockSeconds / 0.3));
    PeakDecay = static_cast<float>(std::pow(10.0, -(200.0 / 17.0) * blockSeconds / 20.0));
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
    // Release: a game thread that sees this count (the render fence) may free what the blocks before used.
    Stats.Callbacks.fetch_add(1, std::memory_order_release);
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

float* AudioMixer::TouchMixBuffer(uint32_t bus, uint32_t index)
{
    RenderBus& target = Buses[bus];
    float* buffer = target.MixBuffers + static_cast<size_t>(index) * 8 * kMixBlockFrames;
    if ((target.MixWritten & (1u << index)) == 0)
    {
        std::memset(buffer, 0, sizeof(float) * 8 * kMixBlockFrames);
        target.MixWritten |= 1u << index;
    }
    return buffer;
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
    case AudioOp::StopVoice:
    case AudioOp::PauseVoice:
    case AudioOp::ResumeVoice:
    case AudioOp::VoiceVolume:
    case AudioOp::VoicePitch:
    case AudioOp::VoicePan:
    case AudioOp::VoiceLoop:
    case AudioOp::SeekVoice:
    case AudioOp::ScheduledStart:
    case AudioOp::VoiceBus:
    case AudioOp::VoiceHeard:
    case AudioOp::VoiceSpatial:
    case AudioOp::VoiceChain:
    case AudioOp::VoiceEffectParameter:
    case AudioOp::VoiceBypassEffects:
    case AudioOp::VoiceReverbSend:
    case AudioOp::VoiceStream:
    case AudioOp::GeneratorInstance:
    case AudioOp::GeneratorParameter:
        if (voiceInRange)
            ApplyVoiceCommand(command);
        return;
    case AudioOp::ListenerPresent: GateTarget = command.value != 0.0f ? 1.0f : 0.0f; return;
    case AudioOp::GameplayClock:
        GameplayRunning = command.flag != 0;
        TimeScale = MixerClamp(command.value, 0.0f, kMixerMaxGain);
        return;
    case AudioOp::GlobalLevel: GlobalLevel.Set(MixerClamp(command.value, 0.0f, 1.0f), kMixBlockFrames); return;
    case AudioOp::MeterTable:
        Meters = static_cast<float*>(command.data);
        if (Meters != nullptr)
            std::memset(Meters, 0, sizeof(float) * kMixBusCount * kMixMeterValues);
        return;
    case AudioOp::CreateBus:
    {
        if (command.busIndex < 1 || command.busIndex >= kMixBusCount)
            return;
        RenderBus& bus = Buses[command.busIndex];
        bus = RenderBus{};
        bus.Live = true;
        bus.Generation = command.busGeneration;
        bus.Parent = BusLive(command.targetIndex, command.targetGeneration) ? command.targetIndex : 0;
        bus.Clock = command.index <= 3 ? command.index : 0;
        bus.FollowTimeScale = command.flag != 0;
        bus.Volume.Current = bus.Volume.Target = MixerClamp(command.gainA, 0.0f, kMixerMaxGain);
        bus.Pitch.Current = bus.Pitch.Target = MixerClamp(command.gainB, 0.0f, kMixerMaxGain);
        OrderDirty = true;
        return;
    }
    default: break;
    }
    if (BusLive(command.busIndex, command.busGeneration))
        ApplyBusCommand(command);
}

void AudioMixer::FinishVoice(uint32_t slot)
{
    RenderVoice& voice = Voices[slot];
    voice.Active = false;
    voice.Clip.State = ClipVoiceState::Free;
    voice.Clip.Clip = nullptr;
    voice.Clip.Stream = nullptr;
    const AudioEvent finished{static_cast<uint8_t>(AudioEventKind::VoiceFinished), slot, voice.Generation};
    (void)EventsImpl.TryWrite(&finished, 1); // a full ring loses the event; the game side's pump catches up
}

uint64_t AudioMixer::RenderTime(int64_t time, uint32_t bus) const
{
    if (time <= 0)
        return 0;
    const auto frame = static_cast<uint64_t>(time);
    if (bus < Buses.size() && Buses[bus].Live && Buses[bus].Clock == 3)
        return frame;
    return frame > ~uint64_t{0} - PausedFrames ? ~uint64_t{0} : frame + PausedFrames;
}

void AudioMixer::ApplyVoiceCommand(const AudioCommand& command)
{
    const auto op = static_cast<AudioOp>(command.op);
    RenderVoice& voice = Voices[command.voiceSlot];
    if (op == AudioOp::StartVoice)
    {
        if (command.data == nullptr)
            return;
        voice.Active = true;
        voice.Paused = false;
        voice.Generation = command.voiceGeneration;
        voice.Bus = BusLive(command.busIndex, command.busGeneration) ? command.busIndex : 0;
        voice.SendBus = 0;
        voice.SendGain = 0.0f;
        voice.Volume = MixerClamp(command.gainA, 0.0f, kMixerMaxGain);
        voice.Phase = 0.0;
        if (command.param == kStartToneVoice)
        {
            voice.Tone = static_cast<const AudioToneSource*>(command.data);
            voice.Position.store(0, std::memory_order_relaxed);
            return;
        }
        voice.Tone = nullptr;
        ClipVoice& clip = voice.Clip;
        clip.Volume = voice.Volume;
        clip.PitchTarget = std::isnan(command.gainB) ? 1.0f : std::clamp(command.gainB, -3.0f, 3.0f);
        clip.PanTarget = std::isnan(command.pan) ? 0.0f : std::clamp(command.pan, -1.0f, 1.0f);
        clip.Loop = command.flag2 != 0;
        clip.Heard = command.flag == 0;
        clip.Start(static_cast<const AudioClipData*>(command.data), SampleRate != 0 ? SampleRate : 48000, command.position,
                   RenderTime(command.time, voice.Bus));
        voice.Position.store(static_cast<uint64_t>(clip.Position), std::memory_order_relaxed);
        return;
    }
    if (!voice.Active || voice.Generation != command.voiceGeneration)
        return;
    ClipVoice& clip = voice.Clip;
    switch (op)
    {
    case AudioOp::StopVoice:
        // A voice that would sound nothing more before its end (waiting for its start, paused, held by its
        // bus's clock, or virtual) is released at once: a fade would never run down while it is held, and
        // its slot would stay taken for good.
        if (voice.Tone != nullptr)
            FinishVoice(command.voiceSlot);
        else if (command.time > 0)
        {
            const uint64_t end = RenderTime(command.time, voice.Bus);
            if (clip.State == ClipVoiceState::Scheduled && clip.StartTime >= end)
                FinishVoice(command.voiceSlot);
            else
                clip.EndTime = end;
        }
        else if (clip.State == ClipVoiceState::Scheduled || clip.Paused || clip.ClockHeld || !clip.Heard)
            FinishVoice(command.voiceSlot);
        else if (clip.State != ClipVoiceState::Stopping)
        {
            // The fade-out replaces a pause asked for in the same block, which would otherwise hold the voice
            // paused half way through its fade.
            clip.PauseRequested = false;
            clip.State = ClipVoiceState::Stopping;
            clip.FadeFrames = command.param;
        }
        return;
    case AudioOp::PauseVoice:
        // A stopping voice fades out to its end: pausing it would hold it, and its slot, for good.
        if (voice.Tone != nullptr)
            voice.Paused = true;
        else if (clip.State == ClipVoiceState::Scheduled || clip.ClockHeld)
            clip.Paused = true;
        else if (!clip.Paused && clip.State != ClipVoiceState::Stopping)
            clip.PauseRequested = true;
        return;
    case AudioOp::ResumeVoice:
        voice.Paused = false;
        clip.Paused = clip.PauseRequested = false;
        return;
    case AudioOp::VoiceVolume:
        voice.Volume = clip.Volume = MixerClamp(command.value, 0.0f, kMixerMaxGain);
        return;
    case AudioOp::VoicePitch: clip.SetPitch(std::isnan(command.value) ? 1.0f : std::clamp(command.value, -3.0f, 3.0f)); return;
    case AudioOp::VoiceSpatial:
        clip.SetSpatial(UnpackSpatialParameters(command));
        clip.External = static_cast<const SpatialHandOver*>(command.data);
        return;
    case AudioOp::VoiceChain: clip.Chain = static_cast<const VoiceChain*>(command.data); return;
    case AudioOp::VoiceBypassEffects: clip.ChainBypass = command.flag != 0; return;
    case AudioOp::VoiceEffectParameter:
        if (clip.Chain != nullptr && command.targetIndex < clip.Chain->count &&
            clip.Chain->instances[command.targetIndex] != nullptr)
            clip.Chain->instances[command.targetIndex]->SetParameter(command.param, command.value);
        return;
    case AudioOp::VoicePan: clip.PanTarget = std::isnan(command.value) ? 0.0f : std::clamp(command.value, -1.0f, 1.0f); return;
    case AudioOp::VoiceLoop:
        clip.Loop = command.value != 0.0f;
        clip.FollowStream();
        return;
    case AudioOp::SeekVoice:
        if (clip.Clip != nullptr)
        {
            clip.Position = static_cast<double>(std::min<uint64_t>(command.position, clip.Clip->Frames));
            if (clip.Clip->Generator != nullptr)
                clip.Clip->Generator->BufferedFrames = 0; // read afresh from the new position
            clip.RepositionStream();
        }
        return;
    case AudioOp::GeneratorInstance:
        // The voice's source changes (null while its code is away): the next read starts afresh and tells
        // the new source the frame time has reached.
        if (clip.Clip != nullptr && clip.Clip->Kind == AudioClipDataKind::Generator && clip.Clip->Generator != nullptr)
        {
            clip.Clip->Generator->Generator = command.data;
            clip.Clip->Generator->BufferedFrames = 0;
        }
        return;
    case AudioOp::GeneratorParameter:
        if (clip.Clip != nullptr && clip.Clip->Kind == AudioClipDataKind::Generator && clip.Clip->Generator != nullptr &&
            clip.Clip->Generator->Generator != nullptr)
            static_cast<IAudioSampleSource*>(clip.Clip->Generator->Generator)->SetParameter(command.param, command.value);
        return;
    case AudioOp::VoiceStream:
        clip.Stream = clip.Heard ? static_cast<VoiceStream*>(command.data) : nullptr;
        clip.RepositionStream();
        return;
    case AudioOp::ScheduledStart:
        if (clip.State == ClipVoiceState::Scheduled)
            clip.StartTime = RenderTime(command.time, voice.Bus);
        return;
    case AudioOp::VoiceBus: voice.Bus = BusLive(command.busIndex, command.busGeneration) ? command.busIndex : 0; return;
    case AudioOp::VoiceReverbSend:
        voice.SendBus = command.busIndex;
        voice.SendGeneration = command.busGeneration;
        voice.SendGain = std::isfinite(command.value) ? std::clamp(command.value, 0.0f, kMixerMaxGain) : 0.0f;
        return;
    case AudioOp::VoiceHeard:
        if (clip.Heard != (command.flag != 0))
        {
            clip.Heard = command.flag != 0;
            clip.Primed = false;
            clip.Gain = 0.0f; // a voice becoming heard fades in over its first block
            clip.Pitch = clip.PitchTarget;
            clip.Pan = clip.PanTarget;
            clip.Real->Cache = QoaSliceCache{};
            clip.Stream = nullptr; // a virtual voice reads nothing; the game side retires its stream
        }
        return;
    default: return;
    }
}

void AudioMixer::ApplyBusCommand(const AudioCommand& command)
{
    const auto op = static_cast<AudioOp>(command.op);
    RenderBus& bus = Buses[command.busIndex];
    RenderUnit* unit = command.index < kMixUnitCount ? &bus.Units[command.index] : nullptr;
    switch (op)
    {
    case AudioOp::DestroyBus:
        // What fed the removed bus feeds its output instead, as on the game side.
        bus.Live = false;
        for (RenderVoice& voice : Voices)
            if (voice.Bus == command.busIndex)
                voice.Bus = bus.Parent;
        for (uint32_t b = 1; b < kMixBusCount; ++b)
            if (Buses[b].Parent == command.busIndex)
                Buses[b].Parent = bus.Parent;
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
    case AudioOp::BusPitch: bus.Pitch.Set(MixerClamp(command.value, 0.0f, kMixerMaxGain), command.param); return;
    case AudioOp::BusMute: bus.Mute.Set(command.flag != 0 ? 0.0f : 1.0f, kMixBlockFrames); return;
    case AudioOp::BusSolo:
        bus.Solo = command.flag != 0;
        OrderDirty = true;
        return;
    case AudioOp::BusClock:
        bus.Clock = command.index <= 3 ? command.index : 0;
        bus.FollowTimeScale = command.flag != 0;
        return;
    case AudioOp::BusBypassEffects: bus.BypassEffects = command.flag != 0; return;
    case AudioOp::BusBuffers:
        bus.MixBuffers = static_cast<float*>(command.data);
        bus.MixBufferCount = bus.MixBuffers != nullptr && command.index <= kMixUnitCount ? command.index : 0;
        bus.MixWritten = 0;
        return;
    case AudioOp::UnitCount:
        if (command.index > kMixUnitCount)
            return;
        for (uint32_t u = command.index; u < kMixUnitCount; ++u)
            bus.Units[u] = RenderUnit{};
        bus.UnitCount = command.index;
        OrderDirty = true; // sends may have gone
        return;
    case AudioOp::SetUnit:
        if (unit == nullptr)
            return;
        *unit = RenderUnit{};
        unit->Kind = static_cast<uint8_t>(command.param <= 3 ? command.param : 0);
        unit->Bypass = command.flag != 0;
        unit->WetMixing = command.flag2 != 0;
        unit->Target = command.targetIndex;
        unit->TargetGeneration = command.targetGeneration;
        unit->TargetUnit = static_cast<uint8_t>(std::min<uint64_t>(command.position, 255));
        unit->Effect = command.data;
        unit->Level.Current = unit->Level.Target = MixerClamp(command.value, 0.0f, kMixerMaxGain);
        OrderDirty = true;
        return;
    case AudioOp::UnitLevel:
        if (unit != nullptr)
            unit->Level.Set(MixerClamp(command.value, 0.0f, kMixerMaxGain), command.param);
        return;
    case AudioOp::UnitBypass:
        if (unit != nullptr)
            unit->Bypass = command.flag != 0;
        return;
    case AudioOp::UnitEffect:
        if (unit != nullptr && unit->Kind == static_cast<uint8_t>(AudioUnitKind::Effect))
            unit->Effect = command.data;
        return;
    case AudioOp::UnitParameter:
        if (unit != nullptr && command.index < bus.UnitCount && unit->Kind == static_cast<uint8_t>(AudioUnitKind::Effect) &&
            unit->Effect != nullptr)
            static_cast<IAudioEffectInstance*>(unit->Effect)->SetParameter(command.param, command.value);
        return;
    default: return;
    }
}

void AudioMixer::RebuildBusOrder()
{
    std::fill(InDegree.begin(), InDegree.end(), 0u);
    // A send's target must come after its sender, as a parent after its children.
    const auto sendTarget = [this](const RenderUnit& unit) -> uint32_t {
        if (unit.Kind != static_cast<uint8_t>(AudioUnitKind::Send) || !BusLive(unit.Target, unit.TargetGeneration))
            return 0;
        return unit.Target;
    };
    for (uint32_t b = 1; b < kMixBusCount; ++b)
    {
        if (!Buses[b].Live)
            continue;
        ++InDegree[Buses[b].Parent];
        for (uint32_t u = 0; u < Buses[b].UnitCount; ++u)
            if (const uint32_t target = sendTarget(Buses[b].Units[u]); target != 0)
                ++InDegree[target];
    }
    Order.clear();
    for (uint32_t b = 0; b < kMixBusCount; ++b)
        if (Buses[b].Live && InDegree[b] == 0)
            Order.push_back(b);
    for (size_t i = 0; i < Order.size(); ++i)
    {
        const uint32_t b = Order[i];
        if (b == 0)
            continue;
        if (--InDegree[Buses[b].Parent] == 0)
            Order.push_back(Buses[b].Parent);
        for (uint32_t u = 0; u < Buses[b].UnitCount; ++u)
            if (const uint32_t target = sendTarget(Buses[b].Units[u]); target != 0 && --InDegree[target] == 0)
                Order.push_back(target);
    }
    AnySolo = false;
    for (uint32_t b : Order)
        AnySolo = AnySolo || Buses[b].Solo;
    OrderDirty = false;
}

void AudioMixer::UpdateBusStates()
{
    for (RenderBus& bus : Buses)
    {
        bus.Written = false;
        bus.MixWritten = 0;
    }
    for (auto it = Order.rbegin(); it != Order.rend(); ++it)
    {
        RenderBus& bus = Buses[*it];
        bus.Volume.Step();
        bus.Mute.Step();
        bus.Pitch.Step();
        for (uint32_t u = 0; u < bus.UnitCount; ++u)
            bus.Units[u].Level.Step();
        // Wall and gameplay clocks hold while gameplay is stopped; at a time scale of exactly 0 the gameplay
        // clock holds, and the wall clock only when it follows the time scale.
        const bool stopped = !GameplayRunning;
        const bool frozen = GameplayRunning && TimeScale == 0.0f;
        switch (bus.Clock)
        {
        case 1: bus.ClockPaused = stopped || frozen; break;
        case 2: bus.ClockPaused = *it != 0 && Buses[bus.Parent].ClockPaused; break;
        case 3: bus.ClockPaused = false; break;
        default: bus.ClockPaused = stopped || (frozen && bus.FollowTimeScale); break;
        }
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
        if (voice.Tone == nullptr)
        {
            RenderClip(static_cast<uint32_t>(&voice - Voices.data()), busIndex);
            continue;
        }
        if (voice.Paused || Buses[busIndex].ClockPaused)
            continue; // holds its place: no output, no advance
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
        float* meters = Meters != nullptr ? Meters + static_cast<size_t>(b) * kMixMeterValues : nullptr;
        if (b == 0)
            continue;
        if (!Buses[b].Written && (Buses[b].MixWritten != 0 || EffectTailSounds(Buses[b])))
            TouchBus(b); // only sends into its units' mix buffers reached it, or an effect's tail still sounds
        if (!Buses[b].Written)
        {
            if (meters != nullptr)
            {
                MeterBlock(meters, nullptr);
                MeterBlock(meters + 16, nullptr);
            }
            continue;
        }
        float* buffer = BusBuffer(b);
        Buses[b].Mute.Apply(buffer, channels);
        ProcessUnits(b, meters);
        if (meters != nullptr)
            MeterBlock(meters, buffer);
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

void AudioMixer::ProcessUnits(uint32_t b, float* meters)
{
    RenderBus& bus = Buses[b];
    const uint32_t channels = Layout.Count;
    float* buffer = BusBuffer(b);
    if (bus.UnitCount == 0)
    {
        bus.Volume.Apply(buffer, channels);
        return;
    }
    for (uint32_t u = 0; u < bus.UnitCount; ++u)
    {
        const RenderUnit& unit = bus.Units[u];
        switch (static_cast<AudioUnitKind>(unit.Kind))
        {
        case AudioUnitKind::Attenuation:
            bus.Volume.Apply(buffer, channels);
            if (meters != nullptr)
                MeterBlock(meters + 16, buffer);
            break;
        case AudioUnitKind::Send:
        {
            // Into the target's own input, or into the mix buffer of one of its units.
            if (!BusLive(unit.Target, unit.TargetGeneration))
                break;
            const RenderBus& target = Buses[unit.Target];
            uint32_t mixBuffer = 255;
            if (unit.TargetUnit != 255)
            {
                if (unit.TargetUnit >= target.UnitCount || target.Units[unit.TargetUnit].TargetUnit >= target.MixBufferCount)
                    break;
                mixBuffer = target.Units[unit.TargetUnit].TargetUnit;
            }
            const BlockRamp& level = unit.Level;
            const bool constant = level.BlockFrames == 0 || level.BlockStart == level.BlockEnd;
            if (constant && level.BlockEnd == 0.0f)
                break;
            float* destination = mixBuffer == 255 ? TouchBus(unit.Target) : TouchMixBuffer(unit.Target, mixBuffer);
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t k = 0; k < kMixBlockFrames; ++k)
                    destination[c * kMixBlockFrames + k] +=
                        buffer[c * kMixBlockFrames + k] * (constant ? level.BlockEnd : level.At(k));
            break;
        }
        case AudioUnitKind::Receive:
        {
            // What arrived in the mix buffer, under the bus's mute (already applied to the rest).
            if (unit.TargetUnit >= bus.MixBufferCount || (bus.MixWritten & (1u << unit.TargetUnit)) == 0)
                break;
            const float* received = bus.MixBuffers + static_cast<size_t>(unit.TargetUnit) * 8 * kMixBlockFrames;
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t k = 0; k < kMixBlockFrames; ++k)
                    buffer[c * kMixBlockFrames + k] += received[c * kMixBlockFrames + k] * bus.Mute.At(k);
            break;
        }
        case AudioUnitKind::Effect:
        {
            if (unit.Effect == nullptr || unit.Bypass || bus.BypassEffects)
                break;
            float* side = unit.TargetUnit != 255 && unit.TargetUnit < bus.MixBufferCount ? TouchMixBuffer(b, unit.TargetUnit) : nullptr;
            ProcessEffectUnit(unit, buffer, side);
            break;
        }
        default: break;
        }
    }
}

void AudioMixer::ProcessEffectUnit(const RenderUnit& unit, float* buffer, float* side)
{
    auto* effect = static_cast<IAudioEffectInstance*>(unit.Effect);
    const uint32_t channels = Layout.Count;
    const AudioEffectBuffer block{buffer, channels, kMixBlockFrames, kMixBlockFrames};
    const AudioEffectBuffer sideBlock{side, channels, kMixBlockFrames, kMixBlockFrames};
    if (!unit.WetMixing)
    {
        effect->Process(block, side != nullptr ? &sideBlock : nullptr);
        return;
    }
    const size_t samples = static_cast<size_t>(channels) * kMixBlockFrames;
    std::memcpy(DryScratch.data(), buffer, sizeof(float) * samples);
    effect->Process(block, side != nullptr ? &sideBlock : nullptr);
    const BlockRamp& level = unit.Level;
    const bool constant = level.BlockFrames == 0 || level.BlockStart == level.BlockEnd;
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t k = 0; k < kMixBlockFrames; ++k)
        {
            const size_t i = static_cast<size_t>(c) * kMixBlockFrames + k;
            const float dry = DryScratch[i];
            buffer[i] = dry + (buffer[i] - dry) * (constant ? level.BlockEnd : level.At(k));
        }
}

bool AudioMixer::EffectTailSounds(const RenderBus& bus) const
{
    if (bus.BypassEffects)
        return false;
    for (uint32_t u = 0; u < bus.UnitCount; ++u)
    {
        const RenderUnit& unit = bus.Units[u];
        if (unit.Kind == static_cast<uint8_t>(AudioUnitKind::Effect) && unit.Effect != nullptr && !unit.Bypass &&
            !static_cast<const IAudioEffectInstance*>(unit.Effect)->IsIdle())
            return true;
    }
    return false;
}

void AudioMixer::MeterBlock(float* values, const float* buffer) const
{
    for (uint32_t c = 0; c < 8; ++c)
    {
        float m = 0.0f;
        float p = 0.0f;
        if (buffer != nullptr && c < Layout.Count)
        {
            double sum = 0.0;
            for (uint32_t k = 0; k < kMixBlockFrames; ++k)
            {
                const float v = buffer[c * kMixBlockFrames + k];
                sum += static_cast<double>(v) * v;
                p = std::max(p, std::fabs(v));
            }
            m = static_cast<float>(sum / kMixBlockFrames);
        }
        float& level = values[c];
        level += (m - level) * LevelSmoothing;
        if (level <= 1e-15f)
            level = 0.0f;
        float& peak = values[8 + c];
        const float decayed = peak * PeakDecay;
        peak = p > decayed ? p : decayed;
        if (peak <= 3.2e-8f)
            peak = 0.0f;
    }
}

void AudioMixer::RenderClip(uint32_t slot, uint32_t busIndex)
{
    RenderVoice& voice = Voices[slot];
    ClipVoice& clip = voice.Clip;
    RenderBus& bus = Buses[busIndex];
    ClipVoiceBlock block;
    block.Output = &Layout;
    block.OutputRate = SampleRate;
    block.Now = RenderClock;
    block.BusPaused = bus.ClockPaused;
    block.BusPitchStart = bus.Pitch.BlockStart;
    block.BusPitchEnd = bus.Pitch.BlockEnd;
    // A virtual voice writes nothing, so it leaves its bus untouched. One that sends its reverb renders
    // apart first and then goes into its bus and, scaled, into the send's.
    const bool sends = clip.Heard && voice.SendGain > 0.0f && voice.SendBus != 0 && voice.SendBus != busIndex &&
                       BusLive(voice.SendBus, voice.SendGeneration);
    if (sends)
        std::fill(SendScratch.begin(), SendScratch.end(), 0.0f);
    block.Destination = !clip.Heard ? nullptr : sends ? SendScratch.data() : TouchBus(busIndex);
    block.ScratchRead = ChainScratch.data();
    block.ScratchOut = ChainScratch.data() + static_cast<size_t>(8) * kMixBlockFrames;
    block.ScratchSpatial = ChainScratch.data() + static_cast<size_t>(16) * kMixBlockFrames;
    VoiceStream* stream = clip.Heard ? clip.Stream : nullptr;
    if (stream != nullptr)
    {
        clip.FollowStream();
        stream->Starved = stream->Counted = false;
    }
    const bool finished = RenderClipVoice(clip, block);
    if (sends)
    {
        float* dry = TouchBus(busIndex);
        float* wet = TouchBus(voice.SendBus);
        const float gain = voice.SendGain;
        const size_t samples = static_cast<size_t>(Layout.Count) * kMixBlockFrames;
        for (size_t i = 0; i < samples; ++i)
        {
            dry[i] += SendScratch[i];
            wet[i] += SendScratch[i] * gain;
        }
    }
    if (stream != nullptr)
    {
        if (stream->Counted)
            Stats.StreamUnderruns.fetch_add(1, std::memory_order_relaxed);
        if (stream->Starved)
            clip.Gain = 0.0f; // fades back in once the data returns
    }
    voice.Position.store(clip.Position > 0.0 ? static_cast<uint64_t>(clip.Position) : 0, std::memory_order_relaxed);
    if (finished)
        FinishVoice(slot);
}

uint64_t AudioMixer::VoicePosition(uint32_t slot) const
{
    return slot < Voices.size() ? Voices[slot].Position.load(std::memory_order_relaxed) : 0;
}
} // namespace Quillfern::AudioEngineCore

#pragma once
// The render side: the state the device thread owns (buses, voices, listener gate, global level), the
// commands that change it, and the mix that turns it into 256-frame planar blocks served to any period.
// Nothing here allocates, locks, logs or waits once ConfigureOutput has run.

#include "AudioCommands.h"
#include "AudioDevice.h"
#include "AudioRenderVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quillfern::AudioEngineCore
{
constexpr uint32_t kMixBlockFrames = 256;
constexpr uint32_t kMixBusCount = 256;
constexpr uint32_t kMixUnitCount = 16;
// The meter table (MeterTable command): per bus, 32 values: the mean-square level of channels 0..7 at the
// end of the bus's chain, their peaks, then the same two at the bus's Attenuation unit.
constexpr uint32_t kMixMeterValues = 32;

// StartVoice's param when its data is an AudioToneSource instead of clip data.
constexpr uint32_t kStartToneVoice = 0x746F6E65u;

// A test source: a sine at a frequency and amplitude, the same on every channel.
struct AudioToneSource
{
    float Frequency = 440.0f;
    float Amplitude = 0.5f;
};

struct BlockRamp
{
    float Current = 1.0f;
    float Target = 1.0f;
    uint32_t Remaining = 0;
    float BlockStart = 1.0f;
    float BlockEnd = 1.0f;
    uint32_t BlockFrames = 0;

    void Set(float target, uint32_t frames);
    void Step();
    float At(uint32_t k) const;
    void Apply(float* buffer, uint32_t channels) const;
};

struct RenderStatistics
{
    std::atomic<uint64_t> Callbacks{0};
    std::atomic<uint64_t> Frames{0};
    std::atomic<uint64_t> Overruns{0};
    std::atomic<uint64_t> StreamUnderruns{0}; // blocks in which a voice's stream had not delivered in time
    std::atomic<uint64_t> RenderNanoseconds{0};
    std::atomic<uint64_t> WorstRenderNanoseconds{0};
    std::atomic<uint64_t> IntervalMin{~uint64_t{0}}; // nanoseconds between two callback starts, after warm-up
    std::atomic<uint64_t> IntervalMax{0};
    uint64_t WarmupFrames = 0;
    uint64_t FramesServed = 0;
    int64_t LastCallbackStart = 0;
    std::atomic<float> OutputPeak{0.0f};
};

class AudioMixer final : public AudioRenderTarget
{
public:
    explicit AudioMixer(uint32_t voiceSlots = 64, uint32_t ringCapacity = 1024, uint32_t eventCapacity = 512,
                        size_t deferredCapacity = 2 * 32 + 64);

    bool ConfigureOutput(const ChannelLayout& layout, uint32_t sampleRate, uint32_t warmupFrames) override;
    void Render(float* output, uint32_t frames) override;
    void ReleaseOutput() override;

    void MixBlock();
    void ApplyCommand(const AudioCommand& command);

    CommandQueue& Commands() { return Queue; }
    // Render thread to game thread; read only by the game thread.
    EventRing& Events() { return EventsImpl; }
    uint32_t VoiceSlots() const { return static_cast<uint32_t>(Voices.size()); }
    // Only while nothing renders: count voice slots, the voices below it kept as they are.
    void ResizeVoices(uint32_t count);
    // Only while nothing renders: the command ring (its commands applied first), the event ring (its events
    // kept) and the deferred-release list take new sizes.
    void ResizeQueues(uint32_t commandCapacity, uint32_t eventCapacity, size_t deferredCapacity)
    {
        Queue.Resize(commandCapacity, deferredCapacity);
        EventsImpl.Resize(eventCapacity);
    }
    const RenderSnapshot& Snapshot() const { return SnapshotImpl; }
    RenderStatistics& Statistics() { return Stats; }
    uint32_t Channels() const { return Layout.Count; }
    // The voice's frame position as the render thread last published it.
    uint64_t VoicePosition(uint32_t slot) const;

private:
    struct RenderUnit
    {
        uint8_t Kind = 0;
        bool Bypass = false;
        bool WetMixing = false;
        uint32_t Target = 0;
        uint32_t TargetGeneration = 0;
        uint8_t TargetUnit = 255; // a send's unit of the target; an effect's or receive's mix buffer
        void* Effect = nullptr; // an IAudioEffectInstance, owned and retired by the game side
        BlockRamp Level;
    };
    struct RenderBus
    {
        bool Live = false;
        uint32_t Generation = 0;
        uint32_t Parent = 0;
        uint8_t Clock = 0;
        bool FollowTimeScale = false;
        bool ClockPaused = false;
        bool BypassEffects = false;
        uint32_t UnitCount = 0; // 0: the bus volume applies at the end, as one Attenuation unit would
        float* MixBuffers = nullptr; // MixBufferCount x 8 channels x 256 frames, owned by the game side
        uint32_t MixBufferCount = 0;
        uint32_t MixWritten = 0; // bit i: mix buffer i was written this block
        RenderUnit Units[kMixUnitCount];
        BlockRamp Pitch;
        bool Solo = false;
        bool Soloed = false;
        bool Written = false;
        BlockRamp Volume;
        BlockRamp Mute;
        BlockRamp SoloGain;
    };
    struct RenderVoice
    {
        bool Active = false;
        bool Paused = false;
        uint32_t Generation = 0;
        uint32_t Bus = 0;
        uint32_t SendBus = 0; // 0: no reverb send
        uint32_t SendGeneration = 0;
        float SendGain = 0.0f;
        const AudioToneSource* Tone = nullptr;
        ClipVoice Clip; // when Tone is null
        double Phase = 0.0;
        float Volume = 1.0f;
        std::atomic<uint64_t> Position{0};
    };

    float* BusBuffer(uint32_t bus) { return Buffers.data() + static_cast<size_t>(bus) * 8 * kMixBlockFrames; }
    bool BusLive(uint32_t index, uint32_t generation) const;
    // A voice command's time (a gameplay-clock frame, 0 or less: none) as a render-clock frame: the frames
    // gameplay was stopped are added, except on a direct bus, whose times are output positions already.
    uint64_t RenderTime(int64_t time, uint32_t bus) const;
    void RebuildBusOrder();
    void UpdateBusStates();
    float* TouchBus(uint32_t bus);
    float* TouchMixBuffer(uint32_t bus, uint32_t index);
    void ApplyBusCommand(const AudioCommand& command);
    void ApplyVoiceCommand(const AudioCommand& command);
    void FinishVoice(uint32_t slot);
    void RenderClip(uint32_t slot, uint32_t busIndex);
    void ProcessUnits(uint32_t bus, float* meters);
    void ProcessEffectUnit(const RenderUnit& unit, float* buffer, float* side);
    // An Effect unit of the bus whose instance still sounds (a tail) while nothing feeds the bus.
    bool EffectTailSounds(const RenderBus& bus) const;
    void MeterBlock(float* values, const float* buffer) const;

    RenderSnapshot SnapshotImpl;
    CommandQueue Queue;
    EventRing EventsImpl;
    RenderStatistics Stats;
    ChannelLayout Layout;
    uint32_t SampleRate = 0;
    uint32_t BlockPosition = kMixBlockFrames;
    std::vector<float> Buffers; // 256 buses x 8 channels x 256 frames, planar; bus 0 is the output block
    std::vector<float> DryScratch; // 8 channels x 256 frames: the dry copy of a wet-mixed Effect unit
    std::vector<float> SendScratch; // 8 channels x 256 frames: a voice that also sends, before it is added to both buses
    std::vector<float> ChainScratch; // three blocks of 8 channels x 256 frames: a voice's effect chain and outside spatializer
    std::vector<RenderBus> Buses;
    std::vector<RenderVoice> Voices;
    std::vector<uint32_t> Order;
    std::vector<uint32_t> InDegree;
    bool OrderDirty = true;
    bool AnySolo = false;
    float GateCurrent = 0.0f;
    float GateTarget = 0.0f;
    BlockRamp GlobalLevel;
    bool GameplayRunning = true;
    float TimeScale = 1.0f;
    float* Meters = nullptr; // kMixBusCount x kMixMeterValues, owned by the game side
    float LevelSmoothing = 0.0f;
    float PeakDecay = 0.0f;
    uint64_t RenderClock = 0;
    uint64_t PausedFrames = 0;
};
} // namespace Quillfern::AudioEngineCore

#pragma once
// Commands from the game thread to the render thread: the fixed-size record, the single-producer,
// single-consumer ring, batches that land in one render block, and the render snapshot (a sequence lock
// whose fields are relaxed atomics, so the reader's racing copy is well defined).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Quillfern::AudioEngineCore
{
enum class AudioOp : uint8_t
{
    StartVoice = 0,
    StopVoice = 1,
    PauseVoice = 2,
    ResumeVoice = 3,
    VoiceVolume = 4,
    VoicePitch = 5,
    VoicePan = 6,
    VoiceLoop = 7,
    SeekVoice = 8,
    ScheduledStart = 9,
    ListenerPresent = 10,
    CreateBus = 11,
    DestroyBus = 12,
    BusOutput = 13,
    BusVolume = 14,
    BusPitch = 15,
    BusMute = 16,
    BusSolo = 17,
    BusClock = 18,
    VoiceBus = 19,
    GameplayClock = 20,
    GlobalLevel = 21,
    VoiceHeard = 22,
    SetUnit = 23,
    UnitCount = 24,
    UnitLevel = 25,
    UnitBypass = 26,
    UnitEffect = 27,
    BusBypassEffects = 28,
    UnitParameter = 29,
    // A generator voice's sample source (data: an IAudioSampleSource, null: none, the voice reads silence)
    // and one of its parameters (param: index, value).
    GeneratorInstance = 30,
    GeneratorParameter = 31,
    BusBuffers = 32,
    // A voice's effect chain (data: a VoiceChain, null for none) and one parameter of its effect at position
    // targetIndex.
    VoiceChain = 33,
    VoiceEffectParameter = 34,
    // flag: the voice's chain is bypassed.
    VoiceBypassEffects = 35,
    // The bus a voice sends its reverb to (busIndex/busGeneration, 0: none) at the gain in value.
    VoiceReverbSend = 36,
    // A heard voice's stream (data: a VoiceStream): the voice reads past its clip's resident prefix from it.
    VoiceStream = 37,
    MeterTable = 38,
    // A voice's spatial parameters, packed by PackSpatialParameters.
    VoiceSpatial = 39,
};

// The kinds of a bus's units (param of SetUnit).
enum class AudioUnitKind : uint8_t
{
    Attenuation = 0,
    Send = 1,
    Effect = 2,
    Receive = 3,
};

struct AudioCommand
{
    uint8_t op = 0;
    uint8_t flag2 = 0;
    uint8_t flag = 0;
    uint8_t index = 0;
    uint32_t voiceSlot = 0;
    uint32_t voiceGeneration = 0;
    uint32_t busIndex = 0;
    uint32_t busGeneration = 0;
    uint32_t targetIndex = 0;
    uint32_t targetGeneration = 0;
    uint32_t param = 0;
    void* data = nullptr;
    int64_t time = 0;
    uint64_t position = 0;
    float gainA = 1.0f;
    float gainB = 1.0f;
    float pan = 0.0f;
    float value = 0.0f;
};

// Lock-free single-producer, single-consumer ring of a power-of-two capacity; head and tail only grow
// and wrap. The command ring runs game thread to render thread, the event ring the other way.
template <typename T> class SpscRing
{
public:
    explicit SpscRing(uint32_t capacity) : Slots(RoundUp(capacity == 0 ? 1 : capacity)) {}
    uint32_t Capacity() const { return static_cast<uint32_t>(Slots.size()); }
    // Producer: all n or none; the consumer sees all of them at one point.
    bool TryWrite(const T* items, uint32_t count)
    {
        const uint32_t capacity = Capacity();
        const uint32_t head = Head.load(std::memory_order_relaxed);
        const uint32_t tail = Tail.load(std::memory_order_acquire);
        if (count > capacity || (head + count) - tail > capacity)
            return false;
        for (uint32_t i = 0; i < count; ++i)
            Slots[(head + i) & (capacity - 1)] = items[i];
        Head.store(head + count, std::memory_order_release);
        return true;
    }
    // Consumer: one item, false when empty.
    bool TryRead(T& out)
    {
        const uint32_t tail = Tail.load(std::memory_order_relaxed);
        if (Head.load(std::memory_order_acquire) == tail)
            return false;
        out = Slots[tail & (Capacity() - 1)];
        Tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    uint32_t Size() const { return Head.load(std::memory_order_acquire) - Tail.load(std::memory_order_acquire); }
    // Only while neither side runs: a new capacity, keeping the items still held in order (the capacity grows
    // to hold them all).
    void Resize(uint32_t capacity)
    {
        std::vector<T> held;
        held.reserve(Size());
        T item;
        while (TryRead(item))
            held.push_back(item);
        const auto needed = std::max<uint32_t>(capacity, static_cast<uint32_t>(held.size()));
        Slots.assign(RoundUp(needed == 0 ? 1 : needed), T{});
        Head.store(0, std::memory_order_relaxed);
        Tail.store(0, std::memory_order_relaxed);
        (void)TryWrite(held.data(), static_cast<uint32_t>(held.size()));
    }

    static uint32_t RoundUp(uint32_t value)
    {
        uint32_t capacity = 1;
        while (capacity < value && capacity < (1u << 30))
            capacity <<= 1;
        return capacity;
    }

private:
    std::vector<T> Slots;
    std::atomic<uint32_t> Head{0};
    std::atomic<uint32_t> Tail{0};
};

using CommandRing = SpscRing<AudioCommand>;

// Render thread to game thread: a voice finished (kind 0) or a bus slot was given up (kind 1).
enum class AudioEventKind : uint8_t
{
    VoiceFinished = 0,
    BusDestroyed = 1,
};

struct AudioEvent
{
    uint8_t kind = 0;
    uint32_t a = 0;
    uint32_t b = 0;
};

using EventRing = SpscRing<AudioEvent>;

struct RenderSnapshotValues
{
    uint64_t Position = 0;
    uint64_t GameplayPosition = 0;
    int64_t Tick = 0;
    uint8_t GameplayRunning = 0;
};

class RenderSnapshot
{
public:
    void Write(const RenderSnapshotValues& values);
    // False when the render thread never wrote one.
    bool Read(RenderSnapshotValues& out) const;

private:
    std::atomic<uint32_t> Sequence{0};
    std::atomic<uint64_t> Position{0};
    std::atomic<uint64_t> GameplayPosition{0};
    std::atomic<int64_t> Tick{0};
    std::atomic<uint8_t> GameplayRunning{0};
};

// The game thread's side of the ring: posts, batches, forced publication and the release of objects
// the render thread may still use (the discard list, deferred release by output position).
class CommandQueue
{
public:
    // Output samples an object stays alive after the snapshot position at its retirement.
    static constexpr uint64_t ReleaseDelay = 512;

    // apply runs one queued command on the calling thread (used when nothing renders concurrently);
    // snapshot is the render side's, read for release times.
    CommandQueue(uint32_t capacity, std::function<void(const AudioCommand&)> apply, const RenderSnapshot* snapshot = nullptr,
                 size_t deferredCapacity = 2 * 32 + 64);

    bool Post(const AudioCommand& command);
    bool PostMany(const AudioCommand* commands, uint32_t count);
    bool Publish(const AudioCommand* commands, uint32_t count);
    // Publishes one command even when the ring is full: a rendering device is stopped first (StopDevice),
    // then the queue is applied on this thread.
    bool ForcePublish(const AudioCommand& command);
    void BeginBatch();
    bool EndBatch();
    // Bus creations and removals a batch couldn't publish (full ring), oldest first; the caller settles them.
    std::vector<AudioCommand> TakeDroppedBusChanges() { return std::exchange(DroppedBusChanges, {}); }
    // When a batch met a full ring: its bus output, volume, mute, solo and clock commands in order, each with
    // whether it got through (empty when the whole batch did).
    std::vector<std::pair<AudioCommand, bool>> TakeBatchBusStates() { return std::exchange(BatchBusStates, {}); }
    // Voice starts a batch couldn't publish (full ring), oldest first: those voices never reach the mix.
    std::vector<AudioCommand> TakeDroppedVoiceStarts() { return std::exchange(DroppedVoiceStarts, {}); }
    uint32_t BatchDepth() const { return Depth; }
    // Applies every queued command on this thread.
    void DrainCommands();

    // An object the render thread may still use. Inside a batch it waits for the batch; while a device
    // renders it is released once the output has passed its retirement by ReleaseDelay samples
    // (SweepDeferred); otherwise it is released now.
    void Retire(std::function<void()> release);
    // Releases the deferred objects whose time has come (all of them with force).
    void SweepDeferred(bool force);
    size_t DeferredCount() const { return Deferred.size(); }
    size_t DeferredLimit() const { return DeferredCapacity; }
    // Only while nothing renders: the ring (its queued commands applied first) and the deferred-release list
    // take new sizes.
    void Resize(uint32_t capacity, size_t deferredCapacity);
    // An effect instance taken off the render side: released now without a device, else when it closes.
    void Discard(std::function<void()> release);
    size_t DiscardCount() const { return Discards.size(); }

    // The device closed: nothing renders, so the discard list, the deferred objects and objects held back
    // from dropped batches are released.
    void OnDeviceClosed();
    // The run ends with nothing rendering: a batch left open is closed unpublished and every object it or
    // earlier dropped batches held is released.
    void EndRun();

    // While a device renders, a full ring drops posts; otherwise this thread drains it first.
    bool DeviceRenders = false;
    // Waits until the render thread has finished any block it was in (the deferred list is full).
    std::function<void()> Fence;
    // Stops a rendering device so that this thread may drain the ring (a forced publish into a full ring).
    std::function<void()> StopDevice;
    CommandRing& Ring() { return RingImpl; }
    size_t HeldBack() const { return Held.size(); }

private:
    struct DeferredItem
    {
        std::function<void()> Release;
        uint64_t Time = 0;
    };

    CommandRing RingImpl;
    std::function<void(const AudioCommand&)> Apply;
    const RenderSnapshot* Snapshot = nullptr;
    size_t DeferredCapacity = 0;
    uint32_t Depth = 0;
    std::vector<AudioCommand> Batch;
    std::vector<AudioCommand> DroppedBusChanges;
    std::vector<std::pair<AudioCommand, bool>> BatchBusStates;
    std::vector<AudioCommand> DroppedVoiceStarts;
    std::vector<std::function<void()>> BatchRetired;
    std::vector<std::function<void()>> Held;
    std::vector<DeferredItem> Deferred;
    std::vector<std::function<void()>> Discards;
    bool OverflowWarned = false;
};
} // namespace Quillfern::AudioEngineCore

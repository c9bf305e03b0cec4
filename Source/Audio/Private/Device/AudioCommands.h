#pragma once
// Commands from the game thread to the render thread: the fixed-size record, the single-producer,
// single-consumer ring, batches that land in one render block, and the render snapshot (a sequence lock
// whose fields are relaxed atomics, so the reader's racing copy is well defined).

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace Quillfern::AudioEngineCore
{
enum class AudioOp : uint8_t
{
    StartVoice = 0,
    StopVoice = 1,
    VoiceVolume = 4,
    ListenerPresent = 10,
    CreateBus = 11,
    DestroyBus = 12,
    BusOutput = 13,
    BusVolume = 14,
    BusMute = 16,
    BusSolo = 17,
    GameplayClock = 20,
    GlobalLevel = 21,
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

// Lock-free ring of a power-of-two capacity; head and tail only grow and wrap.
class CommandRing
{
public:
    explicit CommandRing(uint32_t capacity);
    uint32_t Capacity() const { return static_cast<uint32_t>(Slots.size()); }
    // Producer: all n or none; the consumer sees all of them at one point.
    bool TryWrite(const AudioCommand* commands, uint32_t count);
    // Consumer: one command, false when empty.
    bool TryRead(AudioCommand& out);
    uint32_t Size() const { return Head.load(std::memory_order_acquire) - Tail.load(std::memory_order_acquire); }

private:
    std::vector<AudioCommand> Slots;
    std::atomic<uint32_t> Head{0};
    std::atomic<uint32_t> Tail{0};
};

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

// The game thread's side of the ring: posts, batches, and objects handed over with a batch.
class CommandQueue
{
public:
    // apply runs one queued command on the calling thread (used when nothing renders concurrently).
    CommandQueue(uint32_t capacity, std::function<void(const AudioCommand&)> apply);

    bool Post(const AudioCommand& command);
    bool PostMany(const AudioCommand* commands, uint32_t count);
    bool Publish(const AudioCommand* commands, uint32_t count);
    void BeginBatch();
    bool EndBatch();
    // Applies every queued command on this thread.
    void DrainCommands();
    // An object the render thread may hold until the batch lands; release runs once it is safe.
    void RetireWithBatch(std::function<void()> release);
    // The device closed: nothing renders, so objects held back from dropped batches are released.
    void OnDeviceClosed();
    // The run ends with nothing rendering: a batch left open is closed unpublished and every object it or
    // earlier dropped batches held is released.
    void EndRun();

    // While a device renders, a full ring drops posts; otherwise this thread drains it first.
    bool DeviceRenders = false;
    CommandRing& Ring() { return RingImpl; }
    size_t HeldBack() const { return Held.size(); }

private:
    CommandRing RingImpl;
    std::function<void(const AudioCommand&)> Apply;
    uint32_t Depth = 0;
    std::vector<AudioCommand> Batch;
    std::vector<std::function<void()>> BatchRetired;
    std::vector<std::function<void()>> Held;
    bool OverflowWarned = false;
};
} // namespace Quillfern::AudioEngineCore

#include "AudioCommands.h"

#include <Quillfern/Core/Log.h>

#include <utility>

namespace Quillfern::AudioEngineCore
{
namespace
{
uint32_t CommandsRoundUpPowerOfTwo(uint32_t value)
{
    uint32_t capacity = 1;
    while (capacity < value && capacity < (1u << 30))
        capacity <<= 1;
    return capacity;
}
} // namespace

CommandRing::CommandRing(uint32_t capacity) : Slots(CommandsRoundUpPowerOfTwo(capacity == 0 ? 1 : capacity)) {}

bool CommandRing::TryWrite(const AudioCommand* commands, uint32_t count)
{
    const uint32_t capacity = Capacity();
    const uint32_t head = Head.load(std::memory_order_relaxed);
    const uint32_t tail = Tail.load(std::memory_order_acquire);
    if (count > capacity || (head + count) - tail > capacity)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        Slots[(head + i) & (capacity - 1)] = commands[i];
    Head.store(head + count, std::memory_order_release);
    return true;
}

bool CommandRing::TryRead(AudioCommand& out)
{
    const uint32_t tail = Tail.load(std::memory_order_relaxed);
    if (Head.load(std::memory_order_acquire) == tail)
        return false;
    out = Slots[tail & (Capacity() - 1)];
    Tail.store(tail + 1, std::memory_order_release);
    return true;
}

void RenderSnapshot::Write(const RenderSnapshotValues& values)
{
    const uint32_t sequence = Sequence.load(std::memory_order_relaxed);
    Sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    Position.store(values.Position, std::memory_order_relaxed);
    GameplayPosition.store(values.GameplayPosition, std::memory_order_relaxed);
    Tick.store(values.Tick, std::memory_order_relaxed);
    GameplayRunning.store(values.GameplayRunning, std::memory_order_relaxed);
    Sequence.store(sequence + 2, std::memory_order_release);
}

bool RenderSnapshot::Read(RenderSnapshotValues& out) const
{
    for (;;)
    {
        const uint32_t before = Sequence.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        out.Position = Position.load(std::memory_order_relaxed);
        out.GameplayPosition = GameplayPosition.load(std::memory_order_relaxed);
        out.Tick = Tick.load(std::memory_order_relaxed);
        out.GameplayRunning = GameplayRunning.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (Sequence.load(std::memory_order_relaxed) == before)
            return before != 0;
    }
}

CommandQueue::CommandQueue(uint32_t capacity, std::function<void(const AudioCommand&)> apply)
    : RingImpl(capacity), Apply(std::move(apply))
{
}

bool CommandQueue::Post(const AudioCommand& command)
{
    if (Depth > 0)
    {
        Batch.push_back(command);
        return true;
    }
    return Publish(&command, 1);
}

bool CommandQueue::PostMany(const AudioCommand* commands, uint32_t count)
{
    if (count == 0)
        return true;
    if (Depth > 0)
    {
        Batch.insert(Batch.end(), commands, commands + count);
        return true;
    }
    return Publish(commands, count);
}

bool CommandQueue::Publish(const AudioCommand* commands, uint32_t count)
{
    if (RingImpl.TryWrite(commands, count))
    {
        OverflowWarned = false;
        return true;
    }
    if (!DeviceRenders)
    {
        DrainCommands();
        if (RingImpl.TryWrite(commands, count))
            return true;
    }
    if (!OverflowWarned)
    {
        OverflowWarned = true;
        QF_LOG_WARN("Audio", "more than {} audio calls before the audio thread's next block (calls until then dropped)",
                    RingImpl.Capacity());
    }
    return false;
}

void CommandQueue::BeginBatch()
{
    if (Depth++ == 0)
        Batch.clear();
}

bool CommandQueue::EndBatch()
{
    if (Depth == 0)
        return true;
    if (--Depth > 0)
        return true;
    const auto count = static_cast<uint32_t>(Batch.size());
    bool all = true;
    if (!RingImpl.TryWrite(Batch.data(), count))
    {
        std::vector<AudioCommand> commands = std::move(Batch);
        Batch.clear();
        for (const AudioCommand& command : commands)
            all = Post(command) && all;
    }
    Batch.clear();
    std::vector<std::function<void()>> retired = std::move(BatchRetired);
    BatchRetired.clear();
    if (all)
    {
        for (auto& release : retired)
            release();
    }
    else if (!retired.empty())
    {
        // A dropped command may have left the render thread holding one of these: keep them until the
        // device closes rather than forgetting them.
        QF_LOG_WARN("Audio", "{} effect instance(s) or buffer(s) not freed (command ring overflowed while a mixer changed)",
                    retired.size());
        for (auto& release : retired)
            Held.push_back(std::move(release));
    }
    return all;
}

void CommandQueue::DrainCommands()
{
    AudioCommand command;
    while (RingImpl.TryRead(command))
    {
        if (Apply)
            Apply(command);
    }
}

void CommandQueue::RetireWithBatch(std::function<void()> release)
{
    if (Depth > 0)
        BatchRetired.push_back(std::move(release));
    else
        release();
}

void CommandQueue::OnDeviceClosed()
{
    std::vector<std::function<void()>> held = std::move(Held);
    Held.clear();
    for (auto& release : held)
        release();
}

void CommandQueue::EndRun()
{
    Depth = 0;
    Batch.clear();
    for (auto& release : BatchRetired)
        Held.push_back(std::move(release));
    BatchRetired.clear();
    OnDeviceClosed();
}
} // namespace Quillfern::AudioEngineCore

#include "AudioCommands.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <utility>

namespace Quillfern::AudioEngineCore
{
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

CommandQueue::CommandQueue(uint32_t capacity, std::function<void(const AudioCommand&)> apply, const RenderSnapshot* snapshot,
                           size_t deferredCapacity)
    : RingImpl(capacity), Apply(std::move(apply)), Snapshot(snapshot), DeferredCapacity(std::max<size_t>(deferredCapacity, 1))
{
    Deferred.reserve(DeferredCapacity);
}

void CommandQueue::Resize(uint32_t capacity, size_t deferredCapacity)
{
    DrainCommands();
    RingImpl.Resize(capacity);
    DeferredCapacity = std::max<size_t>(deferredCapacity, 1);
    Deferred.reserve(DeferredCapacity);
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
        {
            const bool posted = Post(command);
            const auto op = static_cast<AudioOp>(command.op);
            if (op == AudioOp::BusOutput || op == AudioOp::BusVolume || op == AudioOp::BusMute || op == AudioOp::BusSolo ||
                op == AudioOp::BusClock)
                BatchBusStates.emplace_back(command, posted);
            if (posted)
                continue;
            all = false;
            if (op == AudioOp::CreateBus || op == AudioOp::DestroyBus)
                DroppedBusChanges.push_back(command);
            else if (op == AudioOp::StartVoice)
                DroppedVoiceStarts.push_back(command);
        }
    }
    Batch.clear();
    std::vector<std::function<void()>> retired = std::move(BatchRetired);
    BatchRetired.clear();
    if (all)
    {
        for (auto& release : retired)
            Retire(std::move(release));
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

bool CommandQueue::ForcePublish(const AudioCommand& command)
{
    if (RingImpl.TryWrite(&command, 1))
        return true;
    if (DeviceRenders && StopDevice)
        StopDevice();
    if (DeviceRenders)
        return false; // still rendering: nothing may drain here
    DrainCommands();
    return RingImpl.TryWrite(&command, 1);
}

void CommandQueue::Retire(std::function<void()> release)
{
    if (!release)
        return;
    if (Depth > 0)
    {
        BatchRetired.push_back(std::move(release));
        return;
    }
    if (!DeviceRenders)
    {
        // Commands still queued may name the object: they are applied first, as the next block would.
        DrainCommands();
        release();
        return;
    }
    if (Deferred.size() >= DeferredCapacity)
    {
        if (Fence)
            Fence();
        SweepDeferred(true);
    }
    RenderSnapshotValues values;
    const uint64_t position = Snapshot != nullptr && Snapshot->Read(values) ? values.Position : 0;
    Deferred.push_back({std::move(release), position + ReleaseDelay});
}

void CommandQueue::SweepDeferred(bool force)
{
    if (Deferred.empty())
        return;
    RenderSnapshotValues values;
    const bool readable = Snapshot != nullptr && Snapshot->Read(values);
    if (!force && !readable)
        return;
    // Released outside the list: a release may retire something else.
    std::vector<DeferredItem> due;
    size_t kept = 0;
    for (DeferredItem& item : Deferred)
    {
        if (force || item.Time <= values.Position)
            due.push_back(std::move(item));
        else
            Deferred[kept++] = std::move(item);
    }
    Deferred.resize(kept);
    for (DeferredItem& item : due)
        item.Release();
}

void CommandQueue::Discard(std::function<void()> release)
{
    if (!release)
        return;
    if (DeviceRenders)
        Discards.push_back(std::move(release));
    else
        release();
}

void CommandQueue::OnDeviceClosed()
{
    // Posted commands may still name deferred objects (a parameter for an effect a later command replaced):
    // the render side takes them all before anything is released.
    DrainCommands();
    std::vector<std::function<void()>> held = std::move(Held);
    Held.clear();
    std::vector<std::function<void()>> discards = std::move(Discards);
    Discards.clear();
    for (auto& release : discards)
        release();
    SweepDeferred(true);
    for (auto& release : held)
        release();
}

void CommandQueue::EndRun()
{
    Depth = 0;
    Batch.clear();
    DroppedVoiceStarts.clear(); // the voice pool starts afresh with the next run
    for (auto& release : BatchRetired)
        Held.push_back(std::move(release));
    BatchRetired.clear();
    OnDeviceClosed();
}
} // namespace Quillfern::AudioEngineCore

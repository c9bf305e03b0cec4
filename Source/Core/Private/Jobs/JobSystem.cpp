// Fixed-pool job system. Locks: one mutex per slot, one per queue, one over the dedicated threads; the free
// slot and link stacks are lock-free. Queues are only try-locked by thieves and by waiting threads that are
// not workers.
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Memory.h>

#include "JobSystemInternal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Quillfern::JobSystem
{
namespace
{

// A last-in-first-out stack of pool indices without a lock: every job takes and returns a slot, so a
// mutex here is what every thread would queue on. The head packs the top index + 1 (0: empty) with a tag
// bumped on each change, so a pop that raced with a pop and re-push of the same index fails its exchange
// instead of installing a stale successor.
class IndexStack
{
public:
    // Holds 0 .. count-1 with 0 on top, so the first pop yields 0, then 1, 2 ...
    explicit IndexStack(uint32_t count) : Next(std::make_unique<std::atomic<uint32_t>[]>(count))
    {
        for (uint32_t i = 0; i < count; ++i)
            Next[i].store(i + 1 < count ? i + 2 : 0, std::memory_order_relaxed);
        Head.store(count != 0 ? 1 : 0, std::memory_order_release);
    }

    bool TryPop(uint32_t& index)
    {
        uint64_t head = Head.load(std::memory_order_acquire);
        for (;;)
        {
            const uint32_t top = static_cast<uint32_t>(head);
            if (top == 0)
                return false;
            const uint32_t next = Next[top - 1].load(std::memory_order_relaxed);
            const uint64_t desired = (((head >> 32) + 1) << 32) | next;
            if (Head.compare_exchange_weak(head, desired, std::memory_order_acq_rel, std::memory_order_acquire))
            {
                index = top - 1;
                return true;
            }
        }
    }

    void Push(uint32_t index)
    {
        uint64_t head = Head.load(std::memory_order_relaxed);
        for (;;)
        {
            Next[index].store(static_cast<uint32_t>(head), std::memory_order_relaxed);
            const uint64_t desired = (((head >> 32) + 1) << 32) | (uint64_t(index) + 1);
            if (Head.compare_exchange_weak(head, desired, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
    }

private:
    std::atomic<uint64_t> Head{0};
    std::unique_ptr<std::atomic<uint32_t>[]> Next;
};

struct JobNode;

struct JobLink
{
    JobNode* Dependant = nullptr;
    JobLink* Next = nullptr;
    uint32_t Index = 0;
};

struct JobNode
{
    JobFunction Function = nullptr;
    alignas(JobDataAlignment) unsigned char Data[JobDataSize];
    std::mutex Mutex;
    std::atomic<uint32_t> Generation{1};
    // Guarded by Mutex once the job is scheduled: setting it and detaching Dependants happen together, so a
    // new dependant is either linked before the list is taken or sees the job finished.
    uint8_t Finished = 1;
    JobLink* Dependants = nullptr;
    // Dependencies not yet finished, plus one while Schedule is still linking; whoever brings it to 0 queues
    // the job.
    std::atomic<int32_t> Unfinished{0};
    uint32_t Index = 0;
    uint8_t LongRunning = 0;
    JobFunction Discard = nullptr;
};

// On a cache line of its own: idle workers poll other queues, and must not slow the owner's pushes and pops.
struct alignas(64) WorkerQueue
{
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<JobNode*> Nodes;
    // The node count, changed under Mutex and read without it, so pollers skip an empty queue without
    // touching its lock.
    std::atomic<uint32_t> Size{0};
    // Set under Mutex by the owner before it sleeps; the first push after that claims the one wake-up. A
    // worker that is already waking (or awake) costs a push no system call.
    bool Sleeping = false;

    // Appends at the back and wakes the owner when it sleeps and no idle worker is still spinning.
    void Push(JobNode* node, const std::atomic<uint32_t>& spinning);
    // The owner's newest node; sleeps while the queue is empty and running is 1. Null once stopping.
    JobNode* WaitPop(const std::atomic<uint8_t>& running);
};

struct SystemState
{
    explicit SystemState(uint32_t workerCount) : WorkerCount(workerCount)
    {
        Nodes = std::make_unique<JobNode[]>(MaxJobs);
        Links = std::make_unique<JobLink[]>(MaxLinks);
        for (uint32_t i = 0; i < MaxJobs; ++i)
            Nodes[i].Index = i;
        for (uint32_t i = 0; i < MaxLinks; ++i)
            Links[i].Index = i;
        for (uint32_t i = 0; i < workerCount; ++i)
            Queues.push_back(std::make_unique<WorkerQueue>());
    }

    std::unique_ptr<JobNode[]> Nodes;
    std::unique_ptr<JobLink[]> Links;
    IndexStack FreeNodes{MaxJobs};
    IndexStack FreeLinks{MaxLinks};
    std::vector<std::thread> Workers;
    std::vector<std::unique_ptr<WorkerQueue>> Queues;
    std::mutex DedicatedMutex;
    std::vector<std::thread> Dedicated;
    std::atomic<uint8_t> Running{0};
    std::atomic<uint32_t> RoundRobin{0};
    // Workers looking for work before they sleep.
    std::atomic<uint32_t> Spinning{0};
    const uint32_t WorkerCount;
};

// The published service is the holder, not the state, so a module that adopted it follows the host through
// a restart of the system.
struct Holder
{
    std::atomic<SystemState*> State{nullptr};
};

Holder OwnHolder;
Holder* AdoptedHolder = nullptr;

Holder& CurrentHolder() { return AdoptedHolder != nullptr ? *AdoptedHolder : OwnHolder; }
SystemState* Current() { return CurrentHolder().State.load(std::memory_order_acquire); }

// How long a worker that ran dry keeps looking for work before it sleeps: bursts of small jobs then find it
// awake instead of paying a wake-up per job.
constexpr auto IdleSpinTime = std::chrono::microseconds(50);
constexpr uint32_t PausesPerSpinRound = 64;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits are spins: a few short pauses first, since the awaited job is usually almost done, then yields,
// which hand the core to anyone else that needs it.
class Backoff
{
public:
    void Pause()
    {
        if (Rounds < 8)
        {
            for (uint32_t i = 0; i < (2u << Rounds); ++i)
                CpuRelax();
            ++Rounds;
            return;
        }
        std::this_thread::yield();
    }
    void Reset() { Rounds = 0; }

private:
    uint32_t Rounds = 0;
};

// The locks here guard a few instructions each; spinning briefly before blocking keeps a contended lock
// from costing a trip through the kernel.
class AdaptiveLock
{
public:
    explicit AdaptiveLock(std::mutex& mutex) : Mutex(mutex)
    {
        for (int i = 0; i < 64; ++i)
        {
            if (Mutex.try_lock())
                return;
            CpuRelax();
        }
        Mutex.lock();
    }
    ~AdaptiveLock() { Mutex.unlock(); }
    AdaptiveLock(const AdaptiveLock&) = delete;
    AdaptiveLock& operator=(const AdaptiveLock&) = delete;

private:
    std::mutex& Mutex;
};

// -1 on every thread that is not a worker; worker k stores k.
thread_local int32_t WorkerIndex = -1;
// Spreads the polls of waiting non-worker threads over the queues.
thread_local uint32_t WaitCounter = 0;

void Enqueue(SystemState& state, JobNode& node);

JobNode* PopBack(WorkerQueue& queue)
{
    if (queue.Nodes.empty())
        return nullptr;
    JobNode* node = queue.Nodes.back();
    queue.Nodes.pop_back();
    queue.Size.store(static_cast<uint32_t>(queue.Nodes.size()), std::memory_order_relaxed);
    return node;
}

JobNode* PopFront(WorkerQueue& queue)
{
    if (queue.Nodes.empty())
        return nullptr;
    JobNode* node = queue.Nodes.front();
    queue.Nodes.pop_front();
    queue.Size.store(static_cast<uint32_t>(queue.Nodes.size()), std::memory_order_relaxed);
    return node;
}

JobNode* TryPopFront(WorkerQueue& queue)
{
    if (queue.Size.load(std::memory_order_relaxed) == 0)
        return nullptr;
    std::unique_lock lock(queue.Mutex, std::try_to_lock);
    return lock.owns_lock() ? PopFront(queue) : nullptr;
}

JobNode* TryPopBack(WorkerQueue& queue)
{
    if (queue.Size.load(std::memory_order_relaxed) == 0)
        return nullptr;
    std::unique_lock lock(queue.Mutex, std::try_to_lock);
    return lock.owns_lock() ? PopBack(queue) : nullptr;
}

// The oldest work of the other queues, without ever blocking on one.
JobNode* Steal(SystemState& state, uint32_t worker)
{
    const uint32_t count = state.WorkerCount;
    for (uint32_t i = 1; i < count; ++i)
        if (JobNode* node = TryPopFront(*state.Queues[(worker + i) % count]))
            return node;
    return nullptr;
}

bool AnyQueued(SystemState& state)
{
    for (const std::unique_ptr<WorkerQueue>& queue : state.Queues)
        if (queue->Size.load(std::memory_order_seq_cst) != 0)
            return true;
    return false;
}

void ReleaseLink(SystemState& state, uint32_t index) { state.FreeLinks.Push(index); }

JobLink* TryAcquireLink(SystemState& state)
{
    uint32_t index = 0;
    return state.FreeLinks.TryPop(index) ? &state.Links[index] : nullptr;
}

void ReleaseNodeIndex(SystemState& state, uint32_t index) { state.FreeNodes.Push(index); }

JobNode* TryAcquireNode(SystemState& state)
{
    uint32_t index = 0;
    if (!state.FreeNodes.TryPop(index))
        return nullptr;
    JobNode& node = state.Nodes[index];
    {
        // Under the slot's mutex: a thread linking onto the previous job of this slot may have read the old
        // generation just before it moved on, and must then see that job's Finished = 1, not this reset,
        // or it would wait for an unrelated job.
        AdaptiveLock lock(node.Mutex);
        node.Finished = 0;
        node.Dependants = nullptr;
    }
    node.Function = nullptr;
    node.Discard = nullptr;
    node.LongRunning = 0;
    return &node;
}

// Hands a slot that was taken but never scheduled back, unchanged: no handle to it was given out.
void ReturnUnscheduledNode(SystemState& state, JobNode& node)
{
    {
        AdaptiveLock lock(node.Mutex);
        node.Finished = 1;
    }
    ReleaseNodeIndex(state, node.Index);
}

// Marks the job finished, queues the dependants it was the last dependency of, and frees the slot.
void Complete(SystemState& state, JobNode& node)
{
    JobLink* link = nullptr;
    {
        AdaptiveLock lock(node.Mutex);
        node.Finished = 1;
        link = node.Dependants;
        node.Dependants = nullptr;
    }
    while (link != nullptr)
    {
        JobLink* next = link->Next;
        JobNode* dependant = link->Dependant;
        const uint32_t index = link->Index;
        if (dependant->Unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Enqueue(state, *dependant);
        ReleaseLink(state, index);
        link = next;
    }
    // From here every handle of this job reads as finished. Generation 0 is skipped when the counter wraps,
    // so a live job on slot 0 never has the handle 0, which means "no job".
    if (node.Generation.fetch_add(1, std::memory_order_acq_rel) == UINT32_MAX)
        node.Generation.fetch_add(1, std::memory_order_acq_rel);
    ReleaseNodeIndex(state, node.Index);
}

void ExecuteNode(SystemState& state, JobNode& node)
{
    if (node.Function != nullptr)
    {
        try
        {
            node.Function(node.Data);
        }
        catch (const std::exception& error)
        {
            QF_LOG_ERROR("Core", "Job threw an exception: {}", error.what());
        }
        catch (...)
        {
            QF_LOG_ERROR("Core", "Job threw an unknown exception!");
        }
    }
    Complete(state, node);
}

// A job that will never run: its closure is released and its dependants are let go.
void DropNode(SystemState& state, JobNode& node)
{
    if (node.Discard != nullptr)
        node.Discard(node.Data);
    Complete(state, node);
}

void DedicatedThreadMain(SystemState* state, JobNode* node) { ExecuteNode(*state, *node); }

void Enqueue(SystemState& state, JobNode& node)
{
    if (node.LongRunning != 0)
    {
        const char* failure = nullptr;
        std::string reason;
        {
            std::lock_guard lock(state.DedicatedMutex);
            // Once stopping has begun no thread is added: Terminate is about to join the list.
            if (state.Running.load(std::memory_order_acquire) == 0)
                failure = "the job system is stopping";
            else
            {
                try
                {
                    state.Dedicated.emplace_back(&DedicatedThreadMain, &state, &node);
                }
                catch (const std::system_error& error)
                {
                    reason = error.what();
                    failure = reason.c_str();
                }
            }
        }
        if (failure != nullptr)
        {
            QF_LOG_ERROR("Core", "JobSystem: no thread for a long-running job ({}). Job dropped", failure);
            DropNode(state, node);
        }
        return;
    }
    // Round-robin over every queue, also for work a worker schedules: it does not stay on its own queue.
    const uint32_t value = state.RoundRobin.fetch_add(1, std::memory_order_relaxed);
    WorkerQueue& queue = *state.Queues[value % state.WorkerCount];
    queue.Push(&node, state.Spinning);
}

void WorkerQueue::Push(JobNode* node, const std::atomic<uint32_t>& spinning)
{
    bool wake = false;
    {
        AdaptiveLock lock(Mutex);
        Nodes.push_back(node);
        // Sequentially consistent store, then load: pairs with the spinner's decrement and final look in
        // WorkerMain, so a job is never left with nobody awake to notice it.
        Size.store(static_cast<uint32_t>(Nodes.size()), std::memory_order_seq_cst);
        // An idle worker that is still spinning takes the job sooner than a woken one could.
        if (Sleeping && spinning.load(std::memory_order_seq_cst) == 0)
        {
            Sleeping = false;
            wake = true;
        }
    }
    if (wake)
        Wake.notify_one();
}

// Runs one queued job for a thread that is waiting. False when there was nothing it could take; while the
// system stops, queued jobs are left unrun.
bool HelpOnce(SystemState& state)
{
    if (state.Running.load(std::memory_order_acquire) == 0)
        return false;
    const uint32_t count = state.WorkerCount;
    const int32_t worker = WorkerIndex;
    JobNode* node = nullptr;
    if (worker < 0 || static_cast<uint32_t>(worker) >= count)
        node = TryPopFront(*state.Queues[WaitCounter++ % count]);
    else
    {
        WorkerQueue& own = *state.Queues[static_cast<uint32_t>(worker)];
        {
            AdaptiveLock lock(own.Mutex);
            node = PopBack(own);
        }
        if (node == nullptr && count >= 2)
            node = Steal(state, static_cast<uint32_t>(worker));
    }
    if (node == nullptr)
        return false;
    ExecuteNode(state, *node);
    return true;
}

JobNode* WorkerQueue::WaitPop(const std::atomic<uint8_t>& running)
{
    std::unique_lock lock(Mutex);
    for (;;)
    {
        if (JobNode* node = PopBack(*this))
            return node;
        if (running.load(std::memory_order_acquire) != 1)
            return nullptr;
        Sleeping = true;
        Wake.wait(lock);
        Sleeping = false;
    }
}

void WorkerMain(SystemState* state, uint32_t worker, uint32_t count)
{
    WorkerIndex = static_cast<int32_t>(worker);
    WorkerQueue& own = *state->Queues[worker];
    while (state->Running.load(std::memory_order_acquire) == 1)
    {
        JobNode* node = nullptr;
        {
            AdaptiveLock lock(own.Mutex);
            node = PopBack(own); // its own newest work first: likely still warm in this core's cache
        }
        if (node == nullptr && count >= 2)
            node = Steal(*state, worker);
        if (node == nullptr)
        {
            state->Spinning.fetch_add(1, std::memory_order_seq_cst);
            const auto spinEnd = std::chrono::steady_clock::now() + IdleSpinTime;
            while (node == nullptr && state->Running.load(std::memory_order_acquire) == 1 &&
                   std::chrono::steady_clock::now() < spinEnd)
            {
                for (uint32_t i = 0; i < PausesPerSpinRound; ++i)
                    CpuRelax();
                node = TryPopBack(own);
                if (node == nullptr && count >= 2)
                    node = Steal(*state, worker);
            }
            state->Spinning.fetch_sub(1, std::memory_order_seq_cst);
            // Pushes made while this worker was counted as spinning woke nobody: look once more before
            // sleeping. Either the pusher saw no spinner and woke the queue's owner, or this look sees its job.
            if (node == nullptr && AnyQueued(*state))
                continue;
        }
        // A sleeping worker is woken only by a push to its own queue or by Terminate.
        if (node == nullptr)
            node = own.WaitPop(state->Running);
        if (node != nullptr)
            ExecuteNode(*state, *node);
    }
    WorkerIndex = -1;
}

void LinkDependency(SystemState& state, JobNode& node, JobHandle dependency)
{
    const uint32_t slot = static_cast<uint32_t>(dependency);
    const uint32_t generation = static_cast<uint32_t>(dependency >> 32);
    if (dependency == 0 || slot >= MaxJobs ||
        state.Nodes[slot].Generation.load(std::memory_order_acquire) != generation)
    {
        node.Unfinished.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    JobNode& target = state.Nodes[slot];
    for (;;)
    {
        {
            AdaptiveLock lock(target.Mutex);
            if (target.Generation.load(std::memory_order_acquire) != generation || target.Finished != 0)
                break;
            if (JobLink* link = TryAcquireLink(state))
            {
                link->Dependant = &node;
                link->Next = target.Dependants;
                target.Dependants = link;
                return;
            }
        }
        // Every link is in use. Run other work (which frees links) and look again; the dependency may also
        // finish meanwhile. A stopping system runs nothing more, so the edge no longer matters.
        if (state.Running.load(std::memory_order_acquire) == 0)
            break;
        if (!HelpOnce(state))
            std::this_thread::yield();
    }
    node.Unfinished.fetch_sub(1, std::memory_order_acq_rel);
}

// A slot for a new job. With every slot in use the caller runs queued jobs until one frees up; null only
// while the system stops.
JobNode* AcquireNode(SystemState& state)
{
    for (;;)
    {
        if (JobNode* node = TryAcquireNode(state))
            return node;
        if (state.Running.load(std::memory_order_acquire) == 0)
            return nullptr;
        if (!HelpOnce(state))
            std::this_thread::yield();
    }
}

// Runs or drops a job on the calling thread, for calls made while no system runs.
JobHandle RunWithoutSystem(JobFunction function, JobCopyFunction copy, void* userData, bool run, JobFunction discard)
{
    alignas(JobDataAlignment) unsigned char data[JobDataSize];
    if (copy != nullptr && userData != nullptr)
        copy(data, userData);
    if (!run)
    {
        if (discard != nullptr)
            discard(data);
        return 0;
    }
    if (function == nullptr)
        return 0;
    try
    {
        function(data);
    }
    catch (const std::exception& error)
    {
        QF_LOG_ERROR("Core", "Job threw an exception: {}", error.what());
    }
    catch (...)
    {
        QF_LOG_ERROR("Core", "Job threw an unknown exception!");
    }
    return 0;
}

// ---- ParallelFor ----

struct ParallelForState
{
    ParallelForFunction Function = nullptr;
    void* User = nullptr;
    uint32_t BatchCount = 0;
    uint32_t ItemCount = 0;
    uint32_t FanOutLimit = 0;
    std::atomic<uint32_t> NextBatch{1}; // batch 0 belongs to the caller
    std::atomic<uint32_t> FinishedBatches{0};
    std::atomic<uint32_t> FanOutStarted{0};
    std::atomic<uint32_t> References{1};
    std::atomic<bool> Failed{false};
    // Written once, by the first batch that throws, before that batch counts as finished.
    std::exception_ptr Error;
};

void RunBatch(ParallelForState& state, uint32_t batch)
{
    const uint32_t begin = static_cast<uint32_t>(uint64_t(batch) * state.ItemCount / state.BatchCount);
    const uint32_t end = static_cast<uint32_t>(uint64_t(batch + 1) * state.ItemCount / state.BatchCount);
    // A batch that throws still counts as finished, or the caller would wait for it forever; the caller
    // rethrows the first exception once every batch has returned.
    try
    {
        state.Function(state.User, batch, begin, end);
    }
    catch (...)
    {
        if (!state.Failed.exchange(true, std::memory_order_acq_rel))
            state.Error = std::current_exception();
    }
}

void DropReference(ParallelForState* state)
{
    if (state->References.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        state->~ParallelForState();
        Memory::Free(state);
    }
}

ParallelForState* FanOutStateOf(void* data)
{
    ParallelForState* state = nullptr;
    std::memcpy(&state, data, sizeof(state));
    return state;
}

void SpawnFanOut(SystemState& system, ParallelForState& state);

void RunFanOutJob(void* data)
{
    ParallelForState* state = FanOutStateOf(data);
    if (SystemState* system = Current())
        SpawnFanOut(*system, *state);
    for (;;)
    {
        const uint32_t batch = state->NextBatch.fetch_add(1, std::memory_order_acq_rel);
        if (batch >= state->BatchCount)
            break;
        RunBatch(*state, batch);
        state->FinishedBatches.fetch_add(1, std::memory_order_acq_rel);
    }
    DropReference(state);
}

void DiscardFanOutJob(void* data) { DropReference(FanOutStateOf(data)); }

// Starts at most two more fan-out jobs, so they spread as a tree rather than all from one thread.
void SpawnFanOut(SystemState& system, ParallelForState& state)
{
    for (int i = 0; i < 2; ++i)
    {
        if (state.NextBatch.load(std::memory_order_acquire) >= state.BatchCount)
            return;
        if (state.FanOutStarted.fetch_add(1, std::memory_order_acq_rel) >= state.FanOutLimit)
            return;
        // Never waits for a slot: with every slot in use, the threads already on this loop finish it.
        JobNode* node = TryAcquireNode(system);
        if (node == nullptr)
            return;
        state.References.fetch_add(1, std::memory_order_acq_rel);
        ParallelForState* pointer = &state;
        node->Function = &RunFanOutJob;
        node->Discard = &DiscardFanOutJob;
        std::memcpy(node->Data, &pointer, sizeof(pointer));
        node->Unfinished.store(0, std::memory_order_relaxed);
        Enqueue(system, *node);
    }
}
} // namespace

uint32_t ComputeWorkerCount(uint32_t hardwareThreads)
{
    if (hardwareThreads == 0)
        return 3;
    return hardwareThreads >= 2 ? hardwareThreads - 1 : 1;
}

bool Initialize(const JobSystemConfig& config)
{
    Holder& holder = CurrentHolder();
    if (holder.State.load(std::memory_order_acquire) != nullptr)
    {
        QF_LOG_WARN("Core", "JobSystem::Initialize: the job system already runs. Call ignored");
        return false;
    }
    const uint32_t count =
        config.WorkerCount != 0 ? config.WorkerCount : ComputeWorkerCount(std::thread::hardware_concurrency());

    auto* state = new SystemState(count);
    state->Running.store(1, std::memory_order_release);
    try
    {
        state->Workers.reserve(count);
        for (uint32_t k = 0; k < count; ++k)
            state->Workers.emplace_back(&WorkerMain, state, k, count);
    }
    catch (const std::system_error& error)
    {
        // Nothing stays half-built: the workers that did start are stopped again.
        state->Running.store(0, std::memory_order_release);
        for (const std::unique_ptr<WorkerQueue>& queue : state->Queues)
        {
            std::lock_guard lock(queue->Mutex);
            queue->Wake.notify_all();
        }
        for (std::thread& worker : state->Workers)
            worker.join();
        delete state;
        QF_LOG_ERROR("Core", "JobSystem::Initialize: could not start {} worker thread(s) ({}). Job system not started",
                     count, error.what());
        return false;
    }
    holder.State.store(state, std::memory_order_release);
    QF_LOG_INFO("Core", "JobSystem initialized with {} worker(s)", count);
    return true;
}

void Terminate()
{
    Holder& holder = CurrentHolder();
    SystemState* state = holder.State.load(std::memory_order_acquire);
    if (state == nullptr)
        return; // never started, or already stopped

    state->Running.store(0, std::memory_order_release);
    for (const std::unique_ptr<WorkerQueue>& queue : state->Queues)
    {
        // Taken so that a worker between its last look at Running and its wait cannot miss this wake.
        std::lock_guard lock(queue->Mutex);
        queue->Wake.notify_all();
    }
    for (std::thread& worker : state->Workers)
        worker.join();

    // The log writer is one of our long-running jobs and ends only when the log stops. The player stops the
    // log first, and then this line is dropped on purpose: the log is closed and nothing would write it.
    // Stopped in the other order, the line goes out while the log still runs, and the log is stopped here so
    // that joining its writer below cannot hang.
    if (Log::IsRunning())
    {
        QF_LOG_INFO("Core", "JobSystem gracefully shut down");
        Log::Terminate();
    }

    // Joined outside the mutex: a long-running job that schedules another one while it ends needs it.
    for (;;)
    {
        std::vector<std::thread> dedicated;
        {
            std::lock_guard lock(state->DedicatedMutex);
            dedicated.swap(state->Dedicated);
        }
        if (dedicated.empty())
            break;
        for (std::thread& thread : dedicated)
            thread.join();
    }

    // Every thread has ended. Jobs that were queued, or still waited for dependencies, never run; their
    // closures are released here.
    for (uint32_t i = 0; i < MaxJobs; ++i)
    {
        JobNode& node = state->Nodes[i];
        if (node.Finished == 0 && node.Discard != nullptr)
            node.Discard(node.Data);
    }

    holder.State.store(nullptr, std::memory_order_release);
    delete state;
}

bool IsRunning()
{
    const SystemState* state = Current();
    return state != nullptr && state->Running.load(std::memory_order_acquire) == 1;
}

uint32_t GetWorkerCount()
{
    const SystemState* state = Current();
    return state != nullptr ? state->WorkerCount : 0;
}

JobHandle Schedule(JobFunction function, JobCopyFunction copy, void* userData, std::span<const JobHandle> dependencies,
                   bool longRunning, JobFunction discard)
{
    SystemState* state = Current();
    if (state == nullptr)
    {
        // Outside the system's lifetime there are no live jobs to depend on. An ordinary job runs here; a
        // long-running one would never return, so it is dropped.
        if (longRunning)
            QF_LOG_ERROR("Core", "JobSystem::Schedule: the job system is not running. Long-running job dropped");
        return RunWithoutSystem(function, copy, userData, !longRunning, discard);
    }

    JobNode* node = AcquireNode(*state);
    if (node == nullptr)
        return RunWithoutSystem(function, copy, userData, false, discard); // stopping: it would never run

    node->Function = function;
    node->Discard = discard;
    node->LongRunning = longRunning ? 1 : 0;
    if (copy != nullptr && userData != nullptr)
    {
        try
        {
            copy(node->Data, userData);
        }
        catch (...)
        {
            ReturnUnscheduledNode(*state, *node);
            throw;
        }
    }
    node->Unfinished.store(static_cast<int32_t>(dependencies.size()) + 1, std::memory_order_relaxed);
    for (JobHandle dependency : dependencies)
        LinkDependency(*state, *node, dependency);

    // Read before the last decrement: from then on the job may run and its slot be reused.
    const JobHandle handle =
        (JobHandle(node->Generation.load(std::memory_order_acquire)) << 32) | JobHandle(node->Index);
    if (node->Unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Enqueue(*state, *node);
    return handle;
}

void Wait(JobHandle job)
{
    const uint32_t slot = static_cast<uint32_t>(job);
    const uint32_t generation = static_cast<uint32_t>(job >> 32);
    if (job == 0 || slot >= MaxJobs)
        return;
    SystemState* state = Current();
    if (state == nullptr)
        return;
    const JobNode& node = state->Nodes[slot];
    // Never sleeps: runs other work, or backs off, and looks again.
    Backoff backoff;
    while (node.Generation.load(std::memory_order_acquire) == generation)
    {
        if (HelpOnce(*state))
            backoff.Reset();
        else
            backoff.Pause();
    }
}

void WaitAll(std::span<const JobHandle> jobs)
{
    for (JobHandle job : jobs)
        Wait(job);
}

uint32_t ComputeBatchCount(uint32_t itemCount, uint32_t minBatchSize)
{
    const uint32_t workers = GetWorkerCount();
    if (workers == 0)
        return 1;
    uint64_t count = itemCount / std::max<uint32_t>(minBatchSize, 1);
    count = std::max<uint64_t>(count, 1);
    count = std::min<uint64_t>(count, 4 * uint64_t(workers) + 4);
    return static_cast<uint32_t>(std::min<uint64_t>(count, 64));
}

void ParallelFor(uint32_t batchCount, uint32_t itemCount, ParallelForFunction function, void* user)
{
    if (batchCount == 0 || function == nullptr)
        return;
    SystemState* system = Current();
    const uint32_t workers = system != nullptr && system->Running.load(std::memory_order_acquire) == 1
                                 ? system->WorkerCount
                                 : 0;
    const uint32_t fanOutLimit = std::min(workers, batchCount - 1);

    void* memory = Memory::Allocate(sizeof(ParallelForState), MemoryTag::Core);
    static_assert(alignof(ParallelForState) <= 16);
    auto* state = ::new (memory) ParallelForState;
    state->Function = function;
    state->User = user;
    state->BatchCount = batchCount;
    state->ItemCount = itemCount;
    state->FanOutLimit = fanOutLimit;
    if (fanOutLimit != 0)
        SpawnFanOut(*system, *state);

    // The caller runs batch 0 and then claims batches like any fan-out job; without fan-out jobs that is
    // every batch in order.
    RunBatch(*state, 0);
    for (;;)
    {
        state->FinishedBatches.fetch_add(1, std::memory_order_acq_rel);
        const uint32_t batch = state->NextBatch.fetch_add(1, std::memory_order_acq_rel);
        if (batch >= batchCount)
            break;
        RunBatch(*state, batch);
    }
    // Only batches that fan-out jobs already run are left; the caller does not take unrelated jobs here.
    Backoff backoff;
    while (state->FinishedBatches.load(std::memory_order_acquire) < batchCount)
        backoff.Pause();

    std::exception_ptr error = state->Failed.load(std::memory_order_acquire) ? state->Error : nullptr;
    DropReference(state);
    if (error)
        std::rethrow_exception(error);
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::JobSystem, &CurrentHolder()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* state = ModuleApi::ReadSlot(api, CoreService::JobSystem))
        AdoptedHolder = static_cast<Holder*>(state);
}

namespace Testing
{
void SetSlotGeneration(uint32_t slot, uint32_t generation)
{
    SystemState* state = Current();
    if (state != nullptr && slot < MaxJobs)
        state->Nodes[slot].Generation.store(generation, std::memory_order_release);
}
} // namespace Testing
} // namespace Quillfern::JobSystem

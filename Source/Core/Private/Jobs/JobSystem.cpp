// Fixed-pool job system. Locks: one mutex per slot, one per queue (both one-word spin locks, since each
// guards a few instructions), one more per queue that only a sleeping owner and its wakers take, and one
// over the dedicated threads; the free slot and link stacks are lock-free. Queues are only try-locked by
// thieves and by waiting threads that are not workers.
//
// A small job costs little more than the cache lines it moves between cores: the free-stack head, its slot
// and the queue it goes to. Hot fields share lines, shared counters get lines of their own, and those lines
// are fetched for writing ahead of use, so the misses overlap instead of following each other.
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

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Asks for a cache line in the exclusive state before a read-modify-write of it, so the read that starts
// the update does not fetch it shared first. The x86 instruction is spelled out because compilers emit it
// only for targets that name it; processors without it run it as a no-op.
inline void PrefetchForWrite(const void* address)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1, 3);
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

// A mutex in one word, for the job slots and the worker queues. Each guards a handful of instructions
// (finishing a job, linking a dependant, a queue push or pop), so a contender spins and then yields rather
// than parking in the kernel. At four bytes it shares its cache line with what it guards, and releasing it
// is a plain store rather than the full barrier a kernel-backed mutex pays, so a push does not stall on
// the lines it just wrote.
class SpinMutex
{
public:
    void lock()
    {
        // The lock is nearly always free: one exchange takes the line once, where a read first would fetch
        // it shared and then again to write.
        if (State.exchange(1, std::memory_order_acquire) == 0)
            return;
        // Held: spin on reads, so contenders keep the line shared instead of taking it from the holder.
        Backoff backoff;
        do
            backoff.Pause();
        while (State.load(std::memory_order_relaxed) != 0 || State.exchange(1, std::memory_order_acquire) != 0);
    }
    bool try_lock()
    {
        return State.load(std::memory_order_relaxed) == 0 && State.exchange(1, std::memory_order_acquire) == 0;
    }
    void unlock() { State.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t> State{0};
};

// A last-in-first-out stack of pool indices without a lock: every job takes and returns a slot, so a
// mutex here is what every thread would queue on. The head packs the top index + 1 (0: empty) with a tag
// bumped on each change, so a pop that raced with a pop and re-push of the same index fails its exchange
// instead of installing a stale successor. The successor links live in the items themselves (FreeNext):
// a thread that takes a slot touches that slot's line anyway, so the link costs no extra transfer.
template <typename Item> class IndexStack
{
public:
    // Holds 0 .. count-1 with 0 on top, so the first pop yields 0, then 1, 2 ...
    IndexStack(Item* items, uint32_t count) : Items(items)
    {
        for (uint32_t i = 0; i < count; ++i)
            Items[i].FreeNext.store(i + 1 < count ? i + 2 : 0, std::memory_order_relaxed);
        Head.store(count != 0 ? 1 : 0, std::memory_order_release);
    }

    bool TryPop(uint32_t& index)
    {
        // The head was most likely last changed on another core: fetching it for writing right away saves
        // the second transfer that the exchange below would otherwise need.
        PrefetchForWrite(&Head);
        uint64_t head = Head.load(std::memory_order_acquire);
        for (;;)
        {
            const uint32_t top = static_cast<uint32_t>(head);
            if (top == 0)
                return false;
            const uint32_t next = Items[top - 1].FreeNext.load(std::memory_order_relaxed);
            const uint64_t desired = (((head >> 32) + 1) << 32) | next;
            if (Head.compare_exchange_weak(head, desired, std::memory_order_acq_rel, std::memory_order_acquire))
            {
                // The next pop most likely yields the new top: a thread scheduling a burst of jobs then has
                // that slot's line on its way while it fills this one.
                if (next != 0)
                    PrefetchForWrite(&Items[next - 1]);
                index = top - 1;
                return true;
            }
        }
    }

    void Push(uint32_t index)
    {
        PrefetchForWrite(&Head);
        uint64_t head = Head.load(std::memory_order_relaxed);
        for (;;)
        {
            Items[index].FreeNext.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
            const uint64_t desired = (((head >> 32) + 1) << 32) | (uint64_t(index) + 1);
            if (Head.compare_exchange_weak(head, desired, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
    }

private:
    // On a line of its own: every scheduling and finishing thread changes it.
    alignas(64) std::atomic<uint64_t> Head{0};
    Item* Items;
};

struct JobNode;

struct JobLink
{
    JobNode* Dependant = nullptr;
    JobLink* Next = nullptr;
    uint32_t Index = 0;
    // The next free link's index + 1 while this link is on the free stack.
    std::atomic<uint32_t> FreeNext{0};
};

// Two cache lines: everything scheduling, running and finishing touch sits in the first, the closure in
// the second (left untouched by jobs without captures). Aligned to the line, so two slots that run on
// different cores never share one.
struct alignas(64) JobNode
{
    JobFunction Function = nullptr;
    JobFunction Discard = nullptr;
    // Guarded by Mutex once the job is scheduled: setting Finished and detaching Dependants happen
    // together, so a new dependant is either linked before the list is taken or sees the job finished.
    // Empty whenever the slot is free: finishing a job detaches it.
    JobLink* Dependants = nullptr;
    SpinMutex Mutex;
    std::atomic<uint32_t> Generation{1};
    // Dependencies not yet finished, plus one while Schedule is still linking; whoever brings it to 0 queues
    // the job.
    std::atomic<int32_t> Unfinished{0};
    uint32_t Index = 0;
    // The next free slot's index + 1 while this slot is on the free stack.
    std::atomic<uint32_t> FreeNext{0};
    // Set under Mutex when the job finishes; cleared without it when the slot is taken for a new job (see
    // TryAcquireNode), hence atomic.
    std::atomic<uint8_t> Finished{1};
    uint8_t LongRunning = 0;
    alignas(64) unsigned char Data[JobDataSize];
};
static_assert(sizeof(JobNode) == 128, "a job slot is two cache lines");
static_assert(JobDataAlignment <= 64);

// A queue's first cache line holds everything a push or pop touches: the mutex, the ring's position, the
// node count and the sleeping flag; what a sleep needs (a kernel-backed mutex and the condition variable)
// sits on the next, touched only when the owner sleeps or is woken.
// Aligned to the line, so idle workers polling other queues do not slow the owner's pushes and pops.
struct alignas(64) WorkerQueue
{
    // A ring of node pointers in a power-of-two array that doubles when full, so pushes and pops never
    // allocate once a queue has grown to the work it sees.
    static constexpr uint32_t InitialCapacity = 256;

    SpinMutex Mutex;
    std::unique_ptr<JobNode*[]> Ring = std::make_unique<JobNode*[]>(InitialCapacity);
    // The oldest node's position in Ring.
    uint32_t Head = 0;
    uint32_t Capacity = InitialCapacity;
    // The node count, changed under Mutex and read without it, so pollers skip an empty queue without
    // touching its lock.
    std::atomic<uint32_t> Size{0};
    // Set under Mutex by the owner before it sleeps; the first push after that claims the one wake-up. A
    // worker that is already waking (or awake) costs a push no system call.
    bool Sleeping = false;
    alignas(64) std::mutex SleepMutex;
    std::condition_variable Wake;
    // Set under SleepMutex by the push that claimed the wake-up, so a wake sent before the owner reaches
    // its wait is not lost.
    bool WakePending = false;

    // Appends at the back and wakes the owner when it sleeps and no idle worker is still spinning.
    void Push(JobNode* node, std::atomic<uint32_t>& spinning, std::atomic<uint32_t>& sleeperPushes);
    // Wakes the owner when it sleeps with jobs queued; true when it did.
    bool WakeIfSleepingWithWork();
    // The owner's newest node; sleeps while the queue is empty and running is 1. Null once stopping.
    JobNode* WaitPop(const std::atomic<uint8_t>& running);
};

struct SystemState
{
    explicit SystemState(uint32_t workerCount) : WorkerCount(workerCount)
    {
        for (uint32_t i = 0; i < MaxJobs; ++i)
            Nodes[i].Index = i;
        for (uint32_t i = 0; i < MaxLinks; ++i)
            Links[i].Index = i;
        for (uint32_t i = 0; i < workerCount; ++i)
            Queues.push_back(std::make_unique<WorkerQueue>());
    }

    // Declared before the free stacks, which thread their lists through these arrays.
    std::unique_ptr<JobNode[]> Nodes = std::make_unique<JobNode[]>(MaxJobs);
    std::unique_ptr<JobLink[]> Links = std::make_unique<JobLink[]>(MaxLinks);
    IndexStack<JobNode> FreeNodes{Nodes.get(), MaxJobs};
    IndexStack<JobLink> FreeLinks{Links.get(), MaxLinks};
    std::vector<std::thread> Workers;
    std::vector<std::unique_ptr<WorkerQueue>> Queues;
    // Read by every worker on every turn of its loop, written twice in the system's life.
    std::atomic<uint8_t> Running{0};
    const uint32_t WorkerCount;
    // Each on a line of its own: the counter changes with every queued job, the spinner count whenever a
    // worker runs dry, and neither may evict Running from the workers' caches.
    alignas(64) std::atomic<uint32_t> RoundRobin{0};
    // Workers looking for work before they sleep.
    alignas(64) std::atomic<uint32_t> Spinning{0};
    // Raised by a push to a sleeping owner's queue before it looks for spinners. A spinner that then takes
    // other work clears it and wakes the owners whose queues hold jobs, so a wake-up left to it is never
    // lost behind the long job it took instead.
    alignas(64) std::atomic<uint32_t> SleeperPushes{0};
    std::mutex DedicatedMutex;
    std::vector<std::thread> Dedicated;
    // Dedicated threads whose job has returned, not yet joined; the next one to end or the next long-running
    // job's start joins them, so a long session does not keep one entry per job it ever ran.
    std::vector<std::thread::id> EndedDedicated;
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
constexpr uint32_t PausesPerSpinRound = 32;
constexpr uint32_t RoundsPerSteal = 4;

// -1 on every thread that is not a worker; worker k stores k.
thread_local int32_t WorkerIndex = -1;
// Spreads the polls of waiting non-worker threads over the queues.
thread_local uint32_t WaitCounter = 0;

void Enqueue(SystemState& state, JobNode& node);

JobNode* PopBack(WorkerQueue& queue)
{
    const uint32_t size = queue.Size.load(std::memory_order_relaxed);
    if (size == 0)
        return nullptr;
    JobNode* node = queue.Ring[(queue.Head + size - 1) & (queue.Capacity - 1)];
    queue.Size.store(size - 1, std::memory_order_relaxed);
    return node;
}

JobNode* PopFront(WorkerQueue& queue)
{
    const uint32_t size = queue.Size.load(std::memory_order_relaxed);
    if (size == 0)
        return nullptr;
    JobNode* node = queue.Ring[queue.Head];
    queue.Head = (queue.Head + 1) & (queue.Capacity - 1);
    queue.Size.store(size - 1, std::memory_order_relaxed);
    return node;
}

JobNode* TryPopFront(WorkerQueue& queue)
{
    if (queue.Size.load(std::memory_order_relaxed) == 0)
        return nullptr;
    std::unique_lock lock(queue.Mutex, std::try_to_lock);
    return lock.owns_lock() ? PopFront(queue) : nullptr;
}

// The owner's newest node. Skips the lock when the queue looks empty: a push it misses is found by the
// next look, and the owner looks again under the lock before it sleeps.
JobNode* PopOwn(WorkerQueue& queue)
{
    if (queue.Size.load(std::memory_order_relaxed) == 0)
        return nullptr;
    std::lock_guard lock(queue.Mutex);
    return PopBack(queue);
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
    // Without the slot's mutex, which would cost every job one more locked instruction. A thread linking
    // onto the previous job of this slot may have read its generation just before it moved on; it reads
    // Finished before the generation (see LinkDependency), and this release store comes after the
    // generation moved on (the pop above synchronizes with the push that followed it), so seeing this 0 it
    // also sees the new generation and never waits for an unrelated job.
    node.Finished.store(0, std::memory_order_release);
    node.Function = nullptr;
    node.Discard = nullptr;
    node.LongRunning = 0;
    return &node;
}

// Hands a slot that was taken but never scheduled back, unchanged: no handle to it was given out.
void ReturnUnscheduledNode(SystemState& state, JobNode& node)
{
    // No handle to this job was given out, so nothing else reads the slot.
    node.Finished.store(1, std::memory_order_relaxed);
    ReleaseNodeIndex(state, node.Index);
}

// Marks the job finished, queues the dependants it was the last dependency of, and frees the slot.
void Complete(SystemState& state, JobNode& node)
{
    JobLink* link = nullptr;
    {
        std::lock_guard lock(node.Mutex);
        node.Finished.store(1, std::memory_order_relaxed);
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
    // so a live job on slot 0 never has the handle 0, which means "no job". Only the thread finishing the
    // job changes the generation while it runs, so a plain store does the increment without a locked
    // instruction; release, so a waiter that sees it also sees everything the job did.
    const uint32_t generation = node.Generation.load(std::memory_order_relaxed);
    node.Generation.store(generation == UINT32_MAX ? 1 : generation + 1, std::memory_order_release);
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

// Moves the threads that have ended out of the list, for the caller to join outside the mutex.
void TakeEndedDedicated(SystemState& state, std::vector<std::thread>& ended)
{
    for (const std::thread::id id : state.EndedDedicated)
    {
        const auto found = std::find_if(state.Dedicated.begin(), state.Dedicated.end(),
                                        [id](const std::thread& thread) { return thread.get_id() == id; });
        if (found == state.Dedicated.end())
            continue;
        ended.push_back(std::move(*found));
        *found = std::move(state.Dedicated.back());
        state.Dedicated.pop_back();
    }
    state.EndedDedicated.clear();
}

void DedicatedThreadMain(SystemState* state, JobNode* node)
{
    ExecuteNode(*state, *node);
    // Each ending thread joins the ones that ended before it and lists itself for the next, so at most one
    // ended thread waits to be joined however many ran, also when no other long-running job starts. The
    // ones taken listed themselves in an earlier turn of this mutex, so no two threads join each other.
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(state->DedicatedMutex);
        TakeEndedDedicated(*state, ended);
        // The last touch of the state: from here the thread only joins what it took and returns.
        state->EndedDedicated.push_back(std::this_thread::get_id());
    }
    for (std::thread& thread : ended)
        thread.join();
}

void Enqueue(SystemState& state, JobNode& node)
{
    if (node.LongRunning != 0)
    {
        const char* failure = nullptr;
        std::string reason;
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(state.DedicatedMutex);
            TakeEndedDedicated(state, ended);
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
        for (std::thread& thread : ended)
            thread.join();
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
    queue.Push(&node, state.Spinning, state.SleeperPushes);
}

void WorkerQueue::Push(JobNode* node, std::atomic<uint32_t>& spinning, std::atomic<uint32_t>& sleeperPushes)
{
    bool wake = false;
    {
        std::lock_guard lock(Mutex);
        const uint32_t size = Size.load(std::memory_order_relaxed);
        if (size == Capacity)
        {
            // Full: double the ring, oldest node first. Capacity stays a power of two, so positions wrap
            // with a mask.
            auto grown = std::make_unique<JobNode*[]>(size_t(Capacity) * 2);
            for (uint32_t i = 0; i < size; ++i)
                grown[i] = Ring[(Head + i) & (Capacity - 1)];
            Ring = std::move(grown);
            Head = 0;
            Capacity *= 2;
        }
        Ring[(Head + size) & (Capacity - 1)] = node;
        Size.store(size + 1, std::memory_order_relaxed);
        // An owner that is awake finds the job itself: Sleeping is set under Mutex after its last look.
        // When it sleeps, an idle worker that is still spinning takes the job sooner than a woken one could.
        // Spinning is read with a read-modify-write that changes nothing: it comes before or after the
        // spinner's own decrement in that counter's order, so either this sees the decrement or the spinner,
        // synchronized with it, sees the job in its final look in WorkerMain. A job is never left with
        // nobody awake to notice it.
        // The spinner that would take the job may take a long one of its own instead; SleeperPushes, raised
        // before the look at Spinning, tells it to pass the wake-up on (see WorkerMain).
        if (Sleeping)
        {
            sleeperPushes.fetch_add(1, std::memory_order_seq_cst);
            if (spinning.fetch_add(0, std::memory_order_seq_cst) == 0)
            {
                Sleeping = false;
                wake = true;
            }
        }
    }
    if (wake)
    {
        {
            std::lock_guard lock(SleepMutex);
            WakePending = true;
        }
        Wake.notify_one();
    }
}

bool WorkerQueue::WakeIfSleepingWithWork()
{
    if (Size.load(std::memory_order_seq_cst) == 0)
        return false;
    {
        std::lock_guard lock(Mutex);
        if (!Sleeping || Size.load(std::memory_order_relaxed) == 0)
            return false;
        Sleeping = false;
    }
    {
        std::lock_guard lock(SleepMutex);
        WakePending = true;
    }
    Wake.notify_one();
    return true;
}

// Runs one queued job for a thread that is waiting. False when there was nothing it could take. Also while
// the system stops: a job that waits on one it scheduled (its worker being the only one left to run it)
// would otherwise wait forever, and Terminate with it.
bool HelpOnce(SystemState& state)
{
    const uint32_t count = state.WorkerCount;
    const int32_t worker = WorkerIndex;
    JobNode* node = nullptr;
    if (worker < 0 || static_cast<uint32_t>(worker) >= count)
        node = TryPopFront(*state.Queues[WaitCounter++ % count]);
    else
    {
        node = PopOwn(*state.Queues[static_cast<uint32_t>(worker)]);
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
    for (;;)
    {
        {
            std::lock_guard lock(Mutex);
            if (JobNode* node = PopBack(*this))
                return node;
            if (running.load(std::memory_order_acquire) != 1)
                return nullptr;
            Sleeping = true;
        }
        // Terminate clears Running before it takes SleepMutex to wake everyone, so this test and the wait
        // cannot both miss it.
        std::unique_lock lock(SleepMutex);
        while (!WakePending && running.load(std::memory_order_acquire) == 1)
            Wake.wait(lock);
        WakePending = false;
    }
}

void WorkerMain(SystemState* state, uint32_t worker, uint32_t count)
{
    WorkerIndex = static_cast<int32_t>(worker);
    WorkerQueue& own = *state->Queues[worker];
    // Set once this worker has been counted as spinning, until it takes work or sleeps.
    bool spun = false;
    while (state->Running.load(std::memory_order_acquire) == 1)
    {
        // Its own newest work first: likely still warm in this core's cache.
        JobNode* node = PopOwn(own);
        if (node == nullptr && count >= 2)
            node = Steal(*state, worker);
        if (node == nullptr)
        {
            state->Spinning.fetch_add(1, std::memory_order_seq_cst);
            const auto spinEnd = std::chrono::steady_clock::now() + IdleSpinTime;
            for (uint32_t round = 1; node == nullptr && state->Running.load(std::memory_order_acquire) == 1 &&
                                     std::chrono::steady_clock::now() < spinEnd;
                 ++round)
            {
                for (uint32_t i = 0; i < PausesPerSpinRound; ++i)
                    CpuRelax();
                node = TryPopBack(own);
                // Other queues are polled less often than its own: every poll pulls their lines into this
                // core's cache, and the next push there must then take them back.
                if (node == nullptr && count >= 2 && round % RoundsPerSteal == 0)
                    node = Steal(*state, worker);
            }
            state->Spinning.fetch_sub(1, std::memory_order_seq_cst);
            spun = true;
            // Pushes made while this worker was counted as spinning woke nobody: look once more before
            // sleeping. Either the pusher saw no spinner and woke the queue's owner, or this look sees its job.
            if (node == nullptr && AnyQueued(*state))
                continue;
        }
        // Work taken after spinning may be long: the jobs whose wake-up was left to this spinner go to their
        // sleeping owners now, instead of waiting behind it. A push that saw this worker spinning raised
        // SleeperPushes before that look, so this read, after the decrement, sees it.
        if (node != nullptr && spun)
        {
            spun = false;
            if (state->SleeperPushes.load(std::memory_order_seq_cst) != 0 &&
                state->SleeperPushes.exchange(0, std::memory_order_seq_cst) != 0)
            {
                for (uint32_t i = 1; i < count; ++i)
                    state->Queues[(worker + i) % count]->WakeIfSleepingWithWork();
            }
        }
        // A sleeping worker is woken only by a push to its own queue or by Terminate.
        if (node == nullptr)
        {
            spun = false;
            node = own.WaitPop(state->Running);
        }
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
            std::lock_guard lock(target.Mutex);
            // Finished first: a 0 stored when the slot was taken for a later job comes with that job's
            // generation, which the second test then sees (see TryAcquireNode).
            if (target.Finished.load(std::memory_order_acquire) != 0 ||
                target.Generation.load(std::memory_order_acquire) != generation)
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
            std::lock_guard lock(queue->SleepMutex);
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
        std::lock_guard lock(queue->SleepMutex);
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
            // Every thread of the list is joined below; ids of ended ones must not outlive them, since a
            // later thread may get the same id.
            state->EndedDedicated.clear();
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
        if (node.Finished.load(std::memory_order_relaxed) == 0 && node.Discard != nullptr)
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

    // The queue this job most likely goes to was last changed on another core: start fetching its line now,
    // so that miss overlaps the ones for the free stack and the slot instead of following them.
    PrefetchForWrite(state->Queues[state->RoundRobin.load(std::memory_order_relaxed) % state->WorkerCount].get());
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
    if (dependencies.empty())
    {
        // Nothing else can reach the slot yet, so the count needs no atomic decrement.
        node->Unfinished.store(0, std::memory_order_relaxed);
        const JobHandle handle =
            (JobHandle(node->Generation.load(std::memory_order_relaxed)) << 32) | JobHandle(node->Index);
        Enqueue(*state, *node);
        return handle;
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
uint32_t GetDedicatedThreadCount()
{
    SystemState* state = Current();
    if (state == nullptr)
        return 0;
    std::lock_guard lock(state->DedicatedMutex);
    return static_cast<uint32_t>(state->Dedicated.size());
}

void SetSlotGeneration(uint32_t slot, uint32_t generation)
{
    SystemState* state = Current();
    if (state != nullptr && slot < MaxJobs)
        state->Nodes[slot].Generation.store(generation, std::memory_order_release);
}
} // namespace Testing
} // namespace Quillfern::JobSystem

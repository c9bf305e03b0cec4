#pragma once
// Fixed-pool job system: short pieces of work run on worker threads, each named by a JobHandle that can be
// waited on or listed as a dependency of later jobs.
//
// Usage:
//     JobSystem::Initialize();                       // before anything that logs: the log writer is a job
//     JobHandle load = JobSystem::Schedule([&] { Load(); });
//     JobHandle deps[] = {load};
//     JobHandle parse = JobSystem::Schedule([&] { Parse(); }, deps);
//     JobSystem::Wait(parse);                        // runs queued jobs while it waits
//     JobSystem::Terminate();                        // last; queued jobs that never started are dropped
//
// Scheduling never allocates: 16384 job slots and 65536 dependency links are made once at start-up and
// recycled. A job's closure lives in its slot (64 bytes at most). A thread that waits never sleeps; it runs
// other queued jobs until the awaited one is finished, so waits are expected to be short.

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace Quillfern
{
struct ModuleApi;

// Slot index (0..16383) in the low 32 bits, the slot's generation (never 0) in the high 32 bits. The value 0,
// an index above 16383 and a generation the slot has moved past all read as a finished job.
using JobHandle = uint64_t;

using JobFunction = void (*)(void* data);
// Moves or copies the caller's closure (source) into the slot's inline area (destination).
using JobCopyFunction = void (*)(void* destination, void* source);

struct JobSystemConfig
{
    // 0: the hardware threads minus one, at least one; three when the system reports no count.
    uint32_t WorkerCount = 0;
};

namespace JobSystem
{
inline constexpr uint32_t MaxJobs = 16384;
inline constexpr uint32_t MaxLinks = 65536;
inline constexpr uint32_t JobDataSize = 64;
inline constexpr uint32_t JobDataAlignment = 16;

// Starts the workers. False, with one log line, when the system already runs or a thread could not be
// created (nothing stays half-built).
bool Initialize(const JobSystemConfig& config = {});
// Stops and joins every thread. Queued jobs that never started are dropped: their discard function (if any)
// releases their closure. Jobs still running finish, and a Wait inside one keeps running queued jobs until
// what it waits for is done, so a job that waits on a child it scheduled returns (and Terminate with it). Harmless when the system never started. A log that still runs is stopped here,
// since its writer is one of our long-running jobs.
void Terminate();
bool IsRunning();

// Worker count for a reported hardware thread count (0: none reported).
uint32_t ComputeWorkerCount(uint32_t hardwareThreads);
// 0 when the system is not started.
uint32_t GetWorkerCount();

// Schedules function(&data) once every dependency is finished. copy, when it and userData are both set, is
// called once here to fill the slot's 64-byte data from userData; the body owns what it holds. discard, when
// set, is called with &data instead of function if the job is dropped unrun at shutdown. A long-running job
// gets a thread of its own, joined after it ends (by the next such thread to end or the next long-running
// job's start, at the latest by Terminate), so it must end by itself before Terminate. The job may already have run when this returns.
// Without a started system an ordinary job runs here, at once, and 0 is returned.
JobHandle Schedule(JobFunction function, JobCopyFunction copy, void* userData,
                   std::span<const JobHandle> dependencies = {}, bool longRunning = false,
                   JobFunction discard = nullptr);

// Returns once the job is finished; at once for 0, out-of-range and stale handles.
void Wait(JobHandle job);
void WaitAll(std::span<const JobHandle> jobs);

// The batch count to hand to ParallelFor for itemCount items of at least minBatchSize each (at most 64).
uint32_t ComputeBatchCount(uint32_t itemCount, uint32_t minBatchSize);

using ParallelForFunction = void (*)(void* user, uint32_t batch, uint32_t begin, uint32_t end);
// Calls function(user, b, begin, end) for every batch b, batch b covering items
// [b * itemCount / batchCount, (b + 1) * itemCount / batchCount); returns when every batch has returned.
// Batch 0 runs on the calling thread. Every batch runs even when one throws; the first exception is then
// rethrown here. Works without a started system (everything on the calling thread).
void ParallelFor(uint32_t batchCount, uint32_t itemCount, ParallelForFunction function, void* user);

void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);

// Typed front end: the callable is moved into the slot and destroyed after it runs (or when dropped).
template <typename F>
JobHandle Schedule(F&& function, std::span<const JobHandle> dependencies = {}, bool longRunning = false)
{
    using Closure = std::decay_t<F>;
    static_assert(sizeof(Closure) <= JobDataSize, "a job's closure must fit its slot's 64 bytes");
    static_assert(alignof(Closure) <= JobDataAlignment, "a job's closure must not need more than 16-byte alignment");
    return Schedule(
        [](void* data) {
            Closure& closure = *std::launder(static_cast<Closure*>(data));
            // Destroy the closure even when the body throws: nothing else ever will.
            struct Destroy
            {
                Closure& Target;
                ~Destroy() { Target.~Closure(); }
            } destroy{closure};
            closure();
        },
        // An lvalue argument is copied into the slot, an rvalue moved.
        [](void* destination, void* source) {
            ::new (destination) Closure(static_cast<F&&>(*static_cast<std::remove_reference_t<F>*>(source)));
        },
        const_cast<void*>(static_cast<const void*>(std::addressof(function))), dependencies, longRunning,
        [](void* data) { std::launder(static_cast<Closure*>(data))->~Closure(); });
}

// Typed front end of ParallelFor: body(batch, begin, end).
template <typename F> void ParallelFor(uint32_t batchCount, uint32_t itemCount, F&& body)
{
    using Body = std::remove_reference_t<F>;
    ParallelFor(
        batchCount, itemCount,
        [](void* user, uint32_t batch, uint32_t begin, uint32_t end) { (*static_cast<Body*>(user))(batch, begin, end); },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}
} // namespace JobSystem
} // namespace Quillfern

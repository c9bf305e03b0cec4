#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>

#include "../JobSystemInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quillfern;

namespace
{
struct Record
{
    int32_t Level;
    std::string Category;
    std::string Message;
};

class CaptureSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        Records.push_back({event.Level, event.Category, event.Message});
    }
    void Flush() override {}
    std::vector<Record> Snapshot()
    {
        std::lock_guard lock(Mutex);
        return Records;
    }
    bool Contains(int32_t level, const std::string& message)
    {
        for (const Record& record : Snapshot())
            if (record.Level == level && record.Category == "Core" && record.Message == message)
                return true;
        return false;
    }

private:
    std::mutex Mutex;
    std::vector<Record> Records;
};

// Holds the jobs that wait on it until Open; lets a test keep a worker busy without any timing.
class Gate
{
public:
    void Pass() const
    {
        while (!IsOpen.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    void Open() { IsOpen.store(true, std::memory_order_release); }

private:
    std::atomic<bool> IsOpen{false};
};

// A job that runs until the gate opens and reports when it has started, so the test knows it holds a worker.
JobHandle ScheduleBlocker(Gate& gate, std::atomic<bool>& started)
{
    JobHandle handle = JobSystem::Schedule([&gate, &started] {
        started.store(true, std::memory_order_release);
        gate.Pass();
    });
    while (!started.load(std::memory_order_acquire))
        std::this_thread::yield();
    return handle;
}

// Runs body on a thread of its own and reports whether it returned within the time. A body that hangs can't
// be stopped, so the process ends there with the reason, instead of blocking the whole run.
void RequireFinishesWithin(std::chrono::seconds limit, const char* what, void (*body)())
{
    std::atomic<bool> finished{false};
    std::thread runner([&finished, body] {
        body();
        finished.store(true, std::memory_order_release);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!finished.load(std::memory_order_acquire))
    {
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
}

inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class JobSystemTest : public testing::Test
{
protected:
    void Start(uint32_t workers)
    {
        ASSERT_TRUE(JobSystem::Initialize(JobSystemConfig{workers}));
    }
    void StartWithLog(uint32_t workers)
    {
        Start(workers);
        Log::AddSink(Capture);
        Log::Initialize(LogConfig{false, false, "", false});
    }
    void TearDown() override
    {
        Log::Terminate();
        JobSystem::Terminate();
        Log::ClearSinks();
    }
    std::shared_ptr<CaptureSink> Capture = std::make_shared<CaptureSink>();
};

TEST(JobSystemWorkers, CountFollowsHardwareThreads)
{
    struct Case { uint32_t Hardware; uint32_t Workers; };
    const Case cases[] = {{0, 3}, {1, 1}, {2, 1}, {8, 7}, {64, 63}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Hardware);
        EXPECT_EQ(JobSystem::ComputeWorkerCount(c.Hardware), c.Workers);
    }
}

TEST_F(JobSystemTest, StartAndStopInAnyOrder)
{
    JobSystem::Terminate(); // never started
    EXPECT_FALSE(JobSystem::IsRunning());
    EXPECT_EQ(JobSystem::GetWorkerCount(), 0u);

    Start(3);
    EXPECT_EQ(JobSystem::GetWorkerCount(), 3u);
    EXPECT_FALSE(JobSystem::Initialize(JobSystemConfig{5})) << "a second start while running is refused";
    EXPECT_EQ(JobSystem::GetWorkerCount(), 3u);
    JobSystem::Terminate();
    JobSystem::Terminate();
    EXPECT_EQ(JobSystem::GetWorkerCount(), 0u);

    Start(2); // a restart gets a fresh pool
    std::atomic<int> ran{0};
    JobSystem::Wait(JobSystem::Schedule([&ran] { ran.fetch_add(1); }));
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(JobSystemTest, HandlesNameSlotAndGeneration)
{
    Start(1);
    Gate gate;
    std::atomic<bool> started{false};
    const JobHandle first = ScheduleBlocker(gate, started);
    EXPECT_EQ(first, 0x0000000100000000ull) << "the first job ever gets slot 0, generation 1";

    // The only worker is held, so this thread runs the next job inside Wait, and its slot is free again
    // by the time Wait returns: the next job reuses it with the next generation.
    const JobHandle second = JobSystem::Schedule(nullptr, nullptr, nullptr);
    EXPECT_EQ(second, 0x0000000100000001ull);
    JobSystem::Wait(second);
    const JobHandle third = JobSystem::Schedule(nullptr, nullptr, nullptr);
    EXPECT_EQ(third, 0x0000000200000001ull);
    JobSystem::Wait(third);
    gate.Open();
    JobSystem::Wait(first);
}

TEST_F(JobSystemTest, WaitReturnsForHandlesOfNoLiveJob)
{
    Start(1);
    Gate gate;
    std::atomic<bool> started{false};
    const JobHandle blocker = ScheduleBlocker(gate, started); // slot 0 stays busy while the waits run
    const JobHandle finished = JobSystem::Schedule(nullptr, nullptr, nullptr);
    JobSystem::Wait(finished);

    struct Case { const char* Name; JobHandle Handle; };
    const Case cases[] = {
        {"null", 0},
        {"slot just past the pool", 0x0000000100004000ull},
        {"slot far past the pool", 0x00000001FFFFFFFFull},
        {"stale generation", finished},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        JobSystem::Wait(c.Handle); // must return although the only worker is held
    }
    JobSystem::WaitAll(std::span<const JobHandle>()); // nothing to wait for
    gate.Open();
    JobSystem::Wait(blocker);
}

TEST_F(JobSystemTest, GenerationSkipsZeroWhenItWraps)
{
    // Generations are never 0: on slot 0 that would make a live job's handle 0, which reads as "no job".
    // Slot 1 shows the rule deterministically, with the only worker held so this thread runs the jobs.
    Start(1);
    Gate gate;
    std::atomic<bool> started{false};
    const JobHandle blocker = ScheduleBlocker(gate, started); // slot 0
    JobSystem::Testing::SetSlotGeneration(1, UINT32_MAX);
    const JobHandle last = JobSystem::Schedule(nullptr, nullptr, nullptr);
    EXPECT_EQ(last, 0xFFFFFFFF00000001ull);
    JobSystem::Wait(last);
    const JobHandle wrapped = JobSystem::Schedule(nullptr, nullptr, nullptr);
    EXPECT_EQ(wrapped, 0x0000000100000001ull);
    JobSystem::Wait(wrapped);
    gate.Open();
    JobSystem::Wait(blocker);
}

TEST_F(JobSystemTest, DependantsRunAfterTheirDependencies)
{
    Start(4);
    Gate gate;
    std::atomic<bool> started{false};
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto note = [&](const char* name) {
        std::lock_guard lock(orderMutex);
        order.push_back(name);
    };

    const JobHandle held = JobSystem::Schedule([&] {
        started.store(true);
        gate.Pass();
        note("held");
    });
    while (!started.load()) // on a worker, not on this thread's waits below
        std::this_thread::yield();
    const JobHandle done = JobSystem::Schedule(nullptr, nullptr, nullptr);
    JobSystem::Wait(done);

    // Finished, null and out-of-range dependencies count as finished; the held one is named twice.
    const JobHandle dependencies[] = {done, 0, 0x0000000700004001ull, held, held};
    std::atomic<bool> dependantRan{false};
    const JobHandle dependant = JobSystem::Schedule(
        [&] {
            note("dependant");
            dependantRan.store(true);
        },
        dependencies);
    const JobHandle onFinished[] = {done};
    const JobHandle immediate = JobSystem::Schedule([&] { note("immediate"); }, onFinished);
    JobSystem::Wait(immediate); // runs although "held" is still held
    EXPECT_FALSE(dependantRan.load());

    gate.Open();
    JobSystem::Wait(dependant);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], "immediate");
    EXPECT_EQ(order[1], "held");
    EXPECT_EQ(order[2], "dependant");
}

TEST_F(JobSystemTest, ThrowingJobsAreLoggedAndStillReleaseDependants)
{
    StartWithLog(2);
    const JobHandle throws = JobSystem::Schedule([] { throw std::runtime_error("disk on fire"); });
    const JobHandle throwsOther = JobSystem::Schedule([] { throw 42; });
    const JobHandle dependencies[] = {throws, throwsOther};
    std::atomic<bool> dependantRan{false};
    const JobHandle dependant = JobSystem::Schedule([&] { dependantRan.store(true); }, dependencies);
    JobSystem::Wait(throws);
    JobSystem::Wait(dependant);
    EXPECT_TRUE(dependantRan.load());

    Log::Flush();
    EXPECT_TRUE(Capture->Contains(4, "Job threw an exception: disk on fire"));
    EXPECT_TRUE(Capture->Contains(4, "Job threw an unknown exception!"));
}

TEST_F(JobSystemTest, WaitingThreadsRunQueuedJobs)
{
    // One worker, held: every other job can only run because a waiting thread runs it.
    Start(1);
    Gate gate;
    std::atomic<bool> started{false};
    const JobHandle blocker = ScheduleBlocker(gate, started);

    std::atomic<int> ran{0};
    const JobHandle job = JobSystem::Schedule([&ran] { ran.fetch_add(1); });
    JobSystem::Wait(job);
    EXPECT_EQ(ran.load(), 1);
    gate.Open();
    JobSystem::Wait(blocker);

    // A job waiting for a job it scheduled: the only worker must run the inner job itself.
    const JobHandle outer = JobSystem::Schedule([&ran] {
        const JobHandle inner = JobSystem::Schedule([&ran] { ran.fetch_add(10); });
        JobSystem::Wait(inner);
        ran.fetch_add(100);
    });
    JobSystem::Wait(outer);
    EXPECT_EQ(ran.load(), 111);
}

TEST_F(JobSystemTest, LongRunningJobsGetTheirOwnThread)
{
    Start(1);
    Gate gate;
    std::atomic<bool> started{false};
    const JobHandle blocker = ScheduleBlocker(gate, started);

    // The only worker is held, so the long-running job runs elsewhere; Wait here does not run it.
    std::atomic<bool> ran{false};
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    const JobHandle longJob = JobSystem::Schedule(
        [&] {
            ranOn = std::this_thread::get_id();
            ran.store(true);
        },
        {}, true);
    JobSystem::Wait(longJob);
    EXPECT_TRUE(ran.load());
    EXPECT_NE(ranOn, mainThread);
    gate.Open();
    JobSystem::Wait(blocker);
}

TEST_F(JobSystemTest, ManyJobsFromManyThreads)
{
    Start(4);
    // More jobs than slots: scheduling waits for free slots by running jobs itself.
    constexpr int Threads = 4;
    constexpr int PerThread = 6000;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&ran] {
            JobHandle previous = 0;
            for (int i = 0; i < PerThread; ++i)
            {
                const JobHandle dependencies[] = {previous};
                previous = JobSystem::Schedule([&ran] { ran.fetch_add(1, std::memory_order_relaxed); },
                                               i % 3 == 0 ? std::span<const JobHandle>(dependencies)
                                                          : std::span<const JobHandle>());
            }
            JobSystem::Wait(previous);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Every handle may already be stale; a last job that depends on nothing closes the count.
    while (ran.load() < Threads * PerThread)
        JobSystem::Wait(JobSystem::Schedule(nullptr, nullptr, nullptr));
    EXPECT_EQ(ran.load(), Threads * PerThread);
}

TEST_F(JobSystemTest, LinkingWaitsForFreeLinksByRunningJobs)
{
    // 3500 jobs of 20 dependencies each need more links than the pool holds; the dependencies sit queued
    // behind a held worker, so linking can only go on because the scheduling thread runs them.
    Start(1);
    Gate gate;
    std::atomic<bool> started{false};
    const JobHandle blocker = ScheduleBlocker(gate, started);

    constexpr int LeafCount = 4000;
    constexpr int DependantCount = 3500;
    constexpr int Fan = 20;
    std::vector<std::atomic<uint8_t>> leafRan(LeafCount);
    std::vector<JobHandle> leaves;
    for (int i = 0; i < LeafCount; ++i)
        leaves.push_back(JobSystem::Schedule([&leafRan, i] { leafRan[i].store(1); }));

    std::atomic<int> dependantsRan{0};
    std::atomic<int> orderViolations{0};
    std::vector<JobHandle> dependants;
    for (int d = 0; d < DependantCount; ++d)
    {
        JobHandle dependencies[Fan];
        for (int f = 0; f < Fan; ++f)
            dependencies[f] = leaves[(d * 7 + f * 13) % LeafCount];
        dependants.push_back(JobSystem::Schedule(
            [&, d] {
                for (int f = 0; f < Fan; ++f)
                    if (leafRan[(d * 7 + f * 13) % LeafCount].load() == 0)
                        orderViolations.fetch_add(1);
                dependantsRan.fetch_add(1);
            },
            dependencies));
    }
    gate.Open();
    JobSystem::Wait(blocker);
    JobSystem::WaitAll(dependants);
    EXPECT_EQ(dependantsRan.load(), DependantCount);
    EXPECT_EQ(orderViolations.load(), 0);
}

TEST_F(JobSystemTest, ShutdownDropsQueuedJobsAndReleasesTheirClosures)
{
    Start(1);
    Gate gate;
    std::atomic<bool> started{false};
    ScheduleBlocker(gate, started);

    auto token = std::make_shared<int>(7);
    std::atomic<int> ran{0};
    JobHandle queued = 0;
    for (int i = 0; i < 10; ++i)
        queued = JobSystem::Schedule([token, &ran] { ran.fetch_add(1); });
    const JobHandle dependencies[] = {queued};
    JobSystem::Schedule([token, &ran] { ran.fetch_add(1); }, dependencies); // waits on a queued job
    EXPECT_EQ(token.use_count(), 12);

    // Stop while the only worker is held, then let it go: the queued jobs must never start.
    std::thread stopper([] { JobSystem::Terminate(); });
    while (JobSystem::IsRunning())
        std::this_thread::yield();
    gate.Open();
    stopper.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(token.use_count(), 1) << "closures of jobs that never ran are released at shutdown";
}

TEST_F(JobSystemTest, AJobWaitingOnItsChildFinishesWhileTheSystemStops)
{
    // One worker runs the parent; only the parent's own Wait can run the child, also once stopping began.
    for (const bool childBeforeStop : {false, true})
    {
        SCOPED_TRACE(childBeforeStop ? "child queued before the stop" : "child scheduled after the stop began");
        Start(1);
        static std::atomic<bool> started;
        static std::atomic<bool> childRan;
        started = false;
        childRan = false;
        JobSystem::Schedule([childBeforeStop] {
            JobHandle child = 0;
            if (childBeforeStop)
                child = JobSystem::Schedule([] { childRan.store(true); });
            started.store(true);
            while (JobSystem::IsRunning())
                std::this_thread::yield();
            if (!childBeforeStop)
                child = JobSystem::Schedule([] { childRan.store(true); });
            JobSystem::Wait(child);
        });
        while (!started.load())
            std::this_thread::yield();
        RequireFinishesWithin(std::chrono::seconds(20), "JobSystem::Terminate", [] { JobSystem::Terminate(); });
        EXPECT_TRUE(childRan.load()) << "the child a running job waits on still runs";
    }
}

TEST_F(JobSystemTest, AJobPushedToASleepingWorkerIsNotLeftBehindALongOne)
{
    // Worker A has just run dry and spins; worker B sleeps. The short job goes to B's queue (its wake-up
    // left to the spinner), the long one to A's own queue, which the spinner takes first. The long job
    // holds A until the short one has run, or gives up after the patience below.
    Start(2);
    constexpr auto Patience = std::chrono::seconds(2);
    // The state above arises only when the timing lines up, in a fair share of trials; the first stall ends
    // the test, so a good run costs a few milliseconds per trial.
    for (int trial = 0; trial < 100; ++trial)
    {
        SCOPED_TRACE(trial);
        // Both workers idle long enough to fall asleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::atomic<bool> wokeA{false};
        std::atomic<bool> shortRan{false};
        std::atomic<bool> longDone{false};
        std::atomic<bool> shortRanFirst{false};
        const JobHandle wake = JobSystem::Schedule([&wokeA] { wokeA.store(true, std::memory_order_release); });
        while (!wokeA.load(std::memory_order_acquire))
            CpuPause();
        // A few microseconds for A to finish that job and start spinning (it spins for about 50).
        const auto spinning = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
        while (std::chrono::steady_clock::now() < spinning)
            CpuPause();
        // Round robin: the wake-up job went to A's queue, so the short job goes to B's and the long one to A's.
        const JobHandle shortJob = JobSystem::Schedule([&shortRan] { shortRan.store(true, std::memory_order_release); });
        const JobHandle longJob = JobSystem::Schedule([&] {
            const auto giveUp = std::chrono::steady_clock::now() + Patience;
            while (!shortRan.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            shortRanFirst.store(shortRan.load(std::memory_order_acquire));
            longDone.store(true, std::memory_order_release);
        });
        // Not Wait: a waiting thread runs queued jobs itself and would hide the stall.
        while (!longDone.load(std::memory_order_acquire))
            std::this_thread::yield();
        const JobHandle all[] = {wake, shortJob, longJob};
        JobSystem::WaitAll(all);
        ASSERT_TRUE(shortRanFirst.load()) << "the short job waited for the long one";
    }
}

TEST_F(JobSystemTest, ThreadsOfLongRunningJobsAreJoinedOnceEnded)
{
    Start(2);
    // Rounds of long-running jobs that end together; no job starts between a round's end and the check, so
    // only the threads' own ends can join them.
    constexpr int Rounds = 8;
    constexpr int PerRound = 6;
    std::atomic<int> ran{0};
    for (int round = 0; round < Rounds; ++round)
    {
        SCOPED_TRACE(round);
        Gate gate;
        JobHandle jobs[PerRound];
        for (JobHandle& job : jobs)
            job = JobSystem::Schedule([&gate, &ran] {
                gate.Pass();
                ran.fetch_add(1);
            }, {}, true);
        gate.Open();
        JobSystem::WaitAll(jobs);
        // A thread lists itself only after its job is seen finished, so the count settles a moment later:
        // the last thread to end stays listed, every earlier one has been joined by a later one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (JobSystem::Testing::GetDedicatedThreadCount() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(JobSystem::Testing::GetDedicatedThreadCount(), 1u);
    }
    EXPECT_EQ(ran.load(), Rounds * PerRound);
}

TEST_F(JobSystemTest, QueuedJobsSurviveQueueGrowthAndWrap)
{
    // One worker, held: the jobs below stay queued until this thread runs them inside Wait (oldest first),
    // or the worker is let go, or the system stops. The first Wait leaves the queue's oldest entry part way
    // along, so the next burst wraps around the end of the queue and makes it grow twice while wrapped.
    struct Case { const char* Name; bool StopWithJobsQueued; };
    const Case cases[] = {{"released", false}, {"stopped while queued", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Start(1);
        Gate gate;
        std::atomic<bool> started{false};
        const JobHandle blocker = ScheduleBlocker(gate, started);

        auto token = std::make_shared<int>(0);
        std::mutex orderMutex;
        std::vector<int> order;
        std::vector<JobHandle> handles;
        auto scheduleUpTo = [&](int end) {
            for (int id = static_cast<int>(handles.size()); id < end; ++id)
                handles.push_back(JobSystem::Schedule([token, id, &orderMutex, &order] {
                    std::lock_guard lock(orderMutex);
                    order.push_back(id);
                }));
        };
        auto expectRanInOrder = [&](int count) {
            std::lock_guard lock(orderMutex);
            ASSERT_EQ(order.size(), size_t(count));
            for (int id = 0; id < count; ++id)
                ASSERT_EQ(order[id], id);
        };

        scheduleUpTo(200);
        JobSystem::Wait(handles[99]);
        expectRanInOrder(100);
        scheduleUpTo(1200);
        JobSystem::Wait(handles[699]);
        expectRanInOrder(700);

        if (c.StopWithJobsQueued)
        {
            std::thread stopper([] { JobSystem::Terminate(); });
            while (JobSystem::IsRunning())
                std::this_thread::yield();
            gate.Open();
            stopper.join();
            expectRanInOrder(700);
            EXPECT_EQ(token.use_count(), 1) << "closures of the jobs left queued are released";
            continue;
        }
        gate.Open();
        JobSystem::Wait(blocker);
        JobSystem::WaitAll(handles);
        {
            std::lock_guard lock(orderMutex);
            std::vector<int> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted.size(), 1200u);
            for (int id = 0; id < 1200; ++id)
                ASSERT_EQ(sorted[id], id) << "every job runs exactly once";
        }
        EXPECT_EQ(token.use_count(), 1);
        JobSystem::Terminate();
    }
}

// Counts itself, then forks two children and waits for both: every job but the leaves waits on a worker.
void Fork(int depth, std::atomic<int>* count)
{
    count->fetch_add(1, std::memory_order_relaxed);
    if (depth == 0)
        return;
    const JobHandle left = JobSystem::Schedule([depth, count] { Fork(depth - 1, count); });
    const JobHandle dependencies[] = {left};
    // The right child also waits for the left one, so dependants are released from worker threads too.
    const JobHandle right = JobSystem::Schedule([depth, count] { Fork(depth - 1, count); }, dependencies);
    const JobHandle children[] = {left, right};
    JobSystem::WaitAll(children);
}

TEST_F(JobSystemTest, JobsSpawnAndWaitForJobsOnWorkers)
{
    // With more waiting jobs than workers the tree finishes only because waiting workers run queued jobs.
    for (uint32_t workers : {1u, 2u, 4u})
    {
        SCOPED_TRACE(workers);
        Start(workers);
        std::atomic<int> count{0};
        JobSystem::Wait(JobSystem::Schedule([&count] { Fork(9, &count); }));
        EXPECT_EQ(count.load(), 1023);
        JobSystem::Terminate();
    }
}

TEST_F(JobSystemTest, WithoutASystemJobsRunOnTheCallingThread)
{
    int ran = 0;
    EXPECT_EQ(JobSystem::Schedule([&ran] { ++ran; }), 0u);
    EXPECT_EQ(ran, 1);
    JobSystem::Wait(0x0000000100000000ull);

    // A long-running job would never return here: it is dropped and its closure released.
    auto token = std::make_shared<int>(1);
    EXPECT_EQ(JobSystem::Schedule([token, &ran] { ++ran; }, {}, true), 0u);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(JobSystemTest, BatchCountFollowsItemsAndWorkers)
{
    EXPECT_EQ(JobSystem::ComputeBatchCount(100000, 256), 1u) << "not started";
    struct Case { uint32_t Workers; uint32_t Items; uint32_t MinBatch; uint32_t Expected; };
    const Case cases[] = {
        {7, 1000, 256, 3}, {7, 100000, 256, 32}, {15, 100000, 256, 64}, {7, 10, 0, 10},
        {7, 0, 256, 1},    {7, 100, 256, 1},     {1, 100000, 1, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Workers << " workers, " << c.Items << " items, min " << c.MinBatch);
        Start(c.Workers);
        EXPECT_EQ(JobSystem::ComputeBatchCount(c.Items, c.MinBatch), c.Expected);
        JobSystem::Terminate();
    }
}

struct BatchRecord
{
    uint32_t Batch;
    uint32_t Begin;
    uint32_t End;
    std::thread::id Thread;
};

std::vector<BatchRecord> RecordBatches(uint32_t batchCount, uint32_t itemCount)
{
    std::mutex mutex;
    std::vector<BatchRecord> batches;
    JobSystem::ParallelFor(batchCount, itemCount, [&](uint32_t batch, uint32_t begin, uint32_t end) {
        std::lock_guard lock(mutex);
        batches.push_back({batch, begin, end, std::this_thread::get_id()});
    });
    return batches;
}

TEST_F(JobSystemTest, ParallelForSplitsItemsIntoBatches)
{
    EXPECT_TRUE(RecordBatches(0, 10).empty());
    const std::vector<BatchRecord> alone = RecordBatches(3, 10); // no system: in order, on this thread
    ASSERT_EQ(alone.size(), 3u);
    const uint32_t expected[][2] = {{0, 3}, {3, 6}, {6, 10}};
    for (uint32_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ(alone[b].Batch, b);
        EXPECT_EQ(alone[b].Begin, expected[b][0]);
        EXPECT_EQ(alone[b].End, expected[b][1]);
        EXPECT_EQ(alone[b].Thread, std::this_thread::get_id());
    }

    Start(4);
    const std::vector<BatchRecord> single = RecordBatches(1, 10);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(single[0].End, 10u);

    struct Case { uint32_t Batches; uint32_t Items; };
    const Case cases[] = {{3, 10}, {64, 100000}, {7, 3}, {64, 64}, {5, 0}, {64, UINT32_MAX}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Batches << " batches over " << c.Items << " items");
        std::vector<BatchRecord> batches = RecordBatches(c.Batches, c.Items);
        ASSERT_EQ(batches.size(), c.Batches);
        std::sort(batches.begin(), batches.end(), [](auto& a, auto& b) { return a.Batch < b.Batch; });
        // Every batch once, contiguous, and together covering every item exactly once.
        uint32_t next = 0;
        for (uint32_t b = 0; b < c.Batches; ++b)
        {
            EXPECT_EQ(batches[b].Batch, b);
            EXPECT_EQ(batches[b].Begin, next);
            EXPECT_EQ(batches[b].End, static_cast<uint32_t>(uint64_t(b + 1) * c.Items / c.Batches));
            next = batches[b].End;
        }
        EXPECT_EQ(next, c.Items);
    }
}

TEST_F(JobSystemTest, ParallelForFromInsideJobs)
{
    Start(3);
    std::vector<std::atomic<int>> hits(4 * 5000);
    std::vector<JobHandle> jobs;
    for (int j = 0; j < 4; ++j)
        jobs.push_back(JobSystem::Schedule([&hits, j] {
            JobSystem::ParallelFor(16, 5000, [&hits, j](uint32_t, uint32_t begin, uint32_t end) {
                for (uint32_t i = begin; i < end; ++i)
                    hits[j * 5000 + i].fetch_add(1);
            });
        }));
    JobSystem::WaitAll(jobs);
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& h) { return h.load() == 1; }));
}

TEST_F(JobSystemTest, ParallelForRunsEveryBatchAndRethrowsTheFirstFailure)
{
    for (uint32_t workers : {0u, 3u})
    {
        SCOPED_TRACE(workers);
        if (workers != 0)
            Start(workers);
        std::atomic<int> batchesRun{0};
        EXPECT_THROW(JobSystem::ParallelFor(32, 320,
                                            [&](uint32_t batch, uint32_t, uint32_t) {
                                                batchesRun.fetch_add(1);
                                                if (batch % 5 == 1)
                                                    throw std::runtime_error("bad batch");
                                            }),
                     std::runtime_error);
        EXPECT_EQ(batchesRun.load(), 32);
    }
}

TEST_F(JobSystemTest, ShutdownLineReachesTheLogOrIsDroppedOnPurpose)
{
    // The player's order: the log stops first, and the job system's last line is dropped on purpose.
    StartWithLog(2);
    Log::Terminate();
    JobSystem::Terminate();
    std::vector<Record> records = Capture->Snapshot();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().Message, "Shutting down log subsystem...");
    EXPECT_FALSE(Capture->Contains(2, "JobSystem gracefully shut down"));

    // Stopped while the log still runs: the line is written, and the log (whose writer is one of the job
    // system's threads) is stopped with it instead of hanging the join.
    Capture = std::make_shared<CaptureSink>();
    StartWithLog(2);
    JobSystem::Terminate();
    EXPECT_FALSE(Log::IsRunning());
    records = Capture->Snapshot();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].Message, "JobSystem gracefully shut down");
    EXPECT_EQ(records.back().Message, "Shutting down log subsystem...");
}
} // namespace

// The Net module's two worker pools: pool 0 resolves names, pool 1 runs HTTP transfers, so a slow
// download never delays a connect. Threads start on demand and live until the pools stop.
#include "NetInternal.h"

#include <Quillfern/Net/HTTP.h>
#include <Quillfern/Net/Watch.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Quillfern::Net
{
namespace
{
class WorkerPool
{
public:
    explicit WorkerPool(uint32_t maxThreads) : MaxThreads(maxThreads) {}

    void Submit(std::function<void()> task)
    {
        std::unique_lock lock(Mutex);
        Tasks.push_back(std::move(task));
        // An idle worker counts as busy only once it has woken and taken a task: tasks queued back to back
        // would otherwise all count the same idle worker and wait behind each other with room for threads.
        if (Tasks.size() <= size_t(Idle) || Threads.size() >= MaxThreads)
        {
            Wake.notify_one();
            return;
        }
        // When the thread cannot start, the task stays queued for an existing worker (or is dropped at
        // stop) and the system error reaches the submitter after the lock is released.
        std::thread thread;
        try
        {
            thread = std::thread([this] { RunWorker(); });
        }
        catch (...)
        {
            lock.unlock();
            throw;
        }
        Threads.push_back(std::move(thread));
    }

    void Stop()
    {
        std::vector<std::thread> threads;
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
            dropped.swap(Tasks);
            threads.swap(Threads);
        }
        dropped.clear();
        Wake.notify_all();
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
        std::lock_guard lock(Mutex);
        Stopping = false;
    }

    uint32_t GetThreadCount()
    {
        std::lock_guard lock(Mutex);
        return uint32_t(Threads.size());
    }

    uint32_t GetIdleCount()
    {
        std::lock_guard lock(Mutex);
        return uint32_t(Idle);
    }

private:
    void RunWorker()
    {
        std::unique_lock lock(Mutex);
        ++Idle;
        for (;;)
        {
            if (Stopping)
                break;
            if (Tasks.empty())
            {
                Wake.wait(lock);
                continue;
            }
            --Idle;
            std::function<void()> task = std::move(Tasks.front());
            Tasks.pop_front();
            lock.unlock();
            // A task reports its own failures; one that still throws must not take the process down
            // with it, so the worker drops the exception and takes the next task.
            try
            {
                task();
            }
            catch (...)
            {
            }
            lock.lock();
            task = nullptr;
            ++Idle;
        }
        --Idle;
    }

    const uint32_t MaxThreads;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Tasks;
    std::vector<std::thread> Threads;
    int32_t Idle = 0;
    bool Stopping = false;
};

struct NetWorkerPools
{
    NetWorkerPools()
    {
        // Built first, so destroyed after the pools have stopped and joined every worker.
        HTTP::EnsureRegistry();
        EnsureWatchRegistry();
    }
    ~NetWorkerPools() { StopAll(); }

    void StopAll()
    {
        HTTP::CancelAll();
        HTTP::StopTimeoutWatcher();
        Pools[1].Stop();
        Pools[0].Stop();
    }

    WorkerPool Pools[2] = {WorkerPool(2), WorkerPool(6)};
};

NetWorkerPools& GetNetWorkerPools()
{
    static NetWorkerPools pools;
    return pools;
}
} // namespace

void SubmitWork(uint8_t pool, std::function<void()> task) { GetNetWorkerPools().Pools[pool != 0 ? 1 : 0].Submit(std::move(task)); }

void ShutdownWorkers() { GetNetWorkerPools().StopAll(); }

uint32_t GetWorkerThreadCount(uint8_t pool) { return GetNetWorkerPools().Pools[pool != 0 ? 1 : 0].GetThreadCount(); }

uint32_t GetIdleWorkerCount(uint8_t pool) { return GetNetWorkerPools().Pools[pool != 0 ? 1 : 0].GetIdleCount(); }
} // namespace Quillfern::Net

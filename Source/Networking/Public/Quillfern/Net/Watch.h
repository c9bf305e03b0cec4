#pragma once
// The per-frame poll: every socket and TLS stream of the program is a core that the Net module services
// once per frame, on the main thread, in the EndFrame stage. The same pass first runs the functions that
// worker threads handed to the main thread, so every networking callback runs at that one point.
//
//   Net::Watch(core->weak_from_this());           // service this core every frame while it lives
//   Net::PostToMainThread([result] { ... });      // from a worker: runs at the next pass
//   Net::PollWatchedCores();                      // main thread, once per frame (the module does this)

#include <cstdint>
#include <functional>
#include <memory>

namespace Quillfern::Net
{
class WatchedCore
{
public:
    virtual ~WatchedCore() = default;
    // The socket to poll this frame, or InvalidSocket when there is nothing to poll.
    virtual uint64_t PollDescriptor() = 0;
    // Called once per pass for every live core; both flags are false when nothing was polled for it.
    virtual void OnReady(bool readable, bool error) = 0;
    // True while a core its owner already closed still needs servicing (a TLS close being flushed).
    virtual bool IsDraining() = 0;
};

void Watch(const std::weak_ptr<WatchedCore>& core);
void KeepUntilDrained(std::shared_ptr<WatchedCore> core);
// Any thread. Runs on the main thread at the next pass, in posting order.
void PostToMainThread(std::function<void()> function);
// The pass; main thread only.
void PollWatchedCores();

// Cores in the watched and draining lists and deferred functions waiting, for tests and tools.
struct WatchCounts
{
    uint64_t watched = 0;
    uint64_t draining = 0;
    uint64_t deferred = 0;
};
WatchCounts GetWatchCounts();

// Worker pools: pool 0 resolves names, pool 1 runs HTTP transfers. Threads start on demand.
void SubmitWork(uint8_t pool, std::function<void()> task);
// Cancels every HTTP transfer, stops the HTTP deadline watcher, then stops pool 1 and pool 0. Queued
// tasks are dropped; running ones finish first. Never call it from a worker of the pools.
void ShutdownWorkers();
// Threads started and not yet joined in a pool, for tests.
uint32_t GetWorkerThreadCount(uint8_t pool);
// Workers of a pool waiting for a task or woken for one and not yet holding it, for tests.
uint32_t GetIdleWorkerCount(uint8_t pool);
} // namespace Quillfern::Net

namespace Quillfern::NetworkImpl
{
using OwnerToken = const void*;
void Register(OwnerToken owner);
void Unregister();
} // namespace Quillfern::NetworkImpl

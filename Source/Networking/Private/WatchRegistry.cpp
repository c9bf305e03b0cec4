// The process-wide watch registry and the frame poll that services every core on the main thread.
#include "NetInternal.h"

#include <Quillfern/Core/Assert.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Net/SocketBackend.h>
#include <Quillfern/Net/Watch.h>

#include <algorithm>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace Quillfern::Net
{
namespace
{
struct WatchRegistry
{
    // Never held while a core's operation or a deferred function runs, so both may add entries.
    std::mutex mutex;
    std::pmr::vector<std::function<void()>> deferred{Memory::GetResource(MemoryTag::Platform)};
    std::pmr::vector<std::weak_ptr<WatchedCore>> watched{Memory::GetResource(MemoryTag::Platform)};
    std::pmr::vector<std::shared_ptr<WatchedCore>> draining{Memory::GetResource(MemoryTag::Platform)};
};

WatchRegistry& GetWatchRegistry()
{
    static WatchRegistry registry;
    return registry;
}
} // namespace

void EnsureWatchRegistry() { (void)GetWatchRegistry(); }

void Watch(const std::weak_ptr<WatchedCore>& core)
{
    WatchRegistry& registry = GetWatchRegistry();
    std::lock_guard lock(registry.mutex);
    registry.watched.push_back(core);
}

void KeepUntilDrained(std::shared_ptr<WatchedCore> core)
{
    WatchRegistry& registry = GetWatchRegistry();
    std::lock_guard lock(registry.mutex);
    registry.draining.push_back(std::move(core));
}

void PostToMainThread(std::function<void()> function)
{
    WatchRegistry& registry = GetWatchRegistry();
    std::lock_guard lock(registry.mutex);
    registry.deferred.push_back(std::move(function));
}

WatchCounts GetWatchCounts()
{
    WatchRegistry& registry = GetWatchRegistry();
    std::lock_guard lock(registry.mutex);
    return {registry.watched.size(), registry.draining.size(), registry.deferred.size()};
}

void PollWatchedCores()
{
    WatchRegistry& registry = GetWatchRegistry();
    std::pmr::memory_resource* resource = Memory::GetResource(MemoryTag::Platform);
    // Declared before the lists below so the cores they hold die after every list is gone: a core whose
    // last handle went during the frame is destroyed at the end of the pass.
    std::pmr::vector<std::function<void()>> deferred(resource);
    std::pmr::vector<std::shared_ptr<WatchedCore>> service(resource);
    std::pmr::vector<std::shared_ptr<WatchedCore>> drainingSnapshot(resource);
    {
        std::lock_guard lock(registry.mutex);
        deferred.swap(registry.deferred);
        auto kept = registry.watched.begin();
        for (auto it = registry.watched.begin(); it != registry.watched.end(); ++it)
        {
            std::shared_ptr<WatchedCore> core = it->lock();
            if (core == nullptr)
                continue;
            service.push_back(std::move(core));
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
        registry.watched.erase(kept, registry.watched.end());
        drainingSnapshot.assign(registry.draining.begin(), registry.draining.end());
        service.insert(service.end(), drainingSnapshot.begin(), drainingSnapshot.end());
    }

    for (std::function<void()>& function : deferred)
    {
        QF_ASSERT(function != nullptr, "PostToMainThread was given an empty function");
        function();
    }

    std::pmr::vector<PollEntry> entries(resource);
    std::pmr::vector<uint32_t> entryOf(resource);
    entries.reserve(service.size());
    entryOf.reserve(service.size());
    constexpr uint32_t noEntry = ~uint32_t(0);
    for (const std::shared_ptr<WatchedCore>& core : service)
    {
        const uint64_t socket = core->PollDescriptor();
        if (socket == InvalidSocket)
        {
            entryOf.push_back(noEntry);
            continue;
        }
        entryOf.push_back(uint32_t(entries.size()));
        entries.push_back(PollEntry{socket, false, false});
    }
    SocketBackend::Poll(entries);
    for (size_t i = 0; i < service.size(); ++i)
    {
        const uint32_t index = entryOf[i];
        if (index == noEntry)
            service[i]->OnReady(false, false);
        else
            service[i]->OnReady(entries[index].readable, entries[index].error);
    }

    std::pmr::vector<WatchedCore*> finished(resource);
    for (const std::shared_ptr<WatchedCore>& core : drainingSnapshot)
        if (!core->IsDraining())
            finished.push_back(core.get());
    if (!finished.empty())
    {
        std::lock_guard lock(registry.mutex);
        std::erase_if(registry.draining, [&](const std::shared_ptr<WatchedCore>& core) {
            return std::find(finished.begin(), finished.end(), core.get()) != finished.end();
        });
    }
}
} // namespace Quillfern::Net

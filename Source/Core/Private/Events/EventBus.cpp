#include <Quillfern/Core/EventBus.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quillfern
{
namespace
{
// Event ids are already well-mixed 64-bit values.
struct IdentityHash
{
    size_t operator()(uint64_t id) const noexcept { return static_cast<size_t>(id); }
};

using DelegateList = std::pmr::vector<std::shared_ptr<IEventDelegate>>;

void EraseRemoved(DelegateList& delegates)
{
    std::erase_if(delegates, [](const std::shared_ptr<IEventDelegate>& delegate) {
        return delegate->Removed.load(std::memory_order_relaxed);
    });
}

EventBus* Adopted = nullptr;
} // namespace

struct EventBus::Impl
{
    mutable std::mutex Mutex;
    std::pmr::unordered_map<uint64_t, DelegateList, IdentityHash> Lists{Memory::GetResource(MemoryTag::Core)};

    Impl() { Lists.max_load_factor(1.0f); }
};

EventBus::EventBus() : State(new Impl()) {}

EventBus::~EventBus() { delete State; }

EventBus& EventBus::Get()
{
    if (Adopted != nullptr)
        return *Adopted;
    // Never destroyed: subscribers unsubscribe from their destructors, and some of those run as static
    // destructors at exit after a function-local bus would already be gone.
    static EventBus* const bus = new EventBus();
    return *bus;
}

void EventBus::PublishToModuleApi(ModuleApi& api)
{
    ModuleApi::WriteSlot(api, CoreService::EventBus, &Get());
}

void EventBus::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::EventBus))
        Adopted = static_cast<EventBus*>(host);
}

void EventBus::Subscribe(uint64_t eventId, std::shared_ptr<IEventDelegate> delegate)
{
    if (delegate == nullptr)
    {
        QF_LOG_WARN("Core", "EventBus::Subscribe: ignoring a null delegate for event {:#018x}", eventId);
        return;
    }
    std::lock_guard lock(State->Mutex);
    State->Lists[eventId].push_back(std::move(delegate));
}

void EventBus::Publish(uint64_t eventId, const void* event)
{
    // Most events have a handful of subscribers: the delivery copy lives on the stack up to that.
    std::array<std::byte, 16 * sizeof(std::shared_ptr<IEventDelegate>) + 64> inlineBuffer;
    std::pmr::monotonic_buffer_resource copyMemory(inlineBuffer.data(), inlineBuffer.size(),
                                                   Memory::GetResource(MemoryTag::Core));
    std::pmr::vector<std::shared_ptr<IEventDelegate>> delivery(&copyMemory);
    {
        std::lock_guard lock(State->Mutex);
        auto found = State->Lists.find(eventId);
        if (found == State->Lists.end())
            return;
        delivery.reserve(found->second.size());
        for (const std::shared_ptr<IEventDelegate>& delegate : found->second)
            if (!delegate->Removed.load(std::memory_order_relaxed))
                delivery.push_back(delegate);
    }

    // Handlers run unlocked so that they may use the bus themselves.
    bool ownerGone = false;
    for (const std::shared_ptr<IEventDelegate>& delegate : delivery)
    {
        if (delegate->Removed.load(std::memory_order_acquire))
            continue;
        if (!delegate->Invoke(event))
            ownerGone = true;
    }

    if (!ownerGone)
        return;
    std::lock_guard lock(State->Mutex);
    auto found = State->Lists.find(eventId);
    if (found == State->Lists.end())
        return;
    std::erase_if(found->second, [](const std::shared_ptr<IEventDelegate>& delegate) {
        return delegate->Removed.load(std::memory_order_relaxed) ||
               ObjectRegistry::Resolve(delegate->GetOwnerId()) == nullptr;
    });
}

void EventBus::Unsubscribe(uint64_t eventId, uint64_t ownerId)
{
    std::lock_guard lock(State->Mutex);
    auto found = State->Lists.find(eventId);
    if (found == State->Lists.end())
        return;
    for (const std::shared_ptr<IEventDelegate>& delegate : found->second)
        if (delegate->GetOwnerId() == ownerId)
            delegate->Removed.store(true, std::memory_order_release);
    EraseRemoved(found->second);
}

void EventBus::UnsubscribeAll(uint64_t ownerId)
{
    std::lock_guard lock(State->Mutex);
    for (auto& [eventId, delegates] : State->Lists)
    {
        for (const std::shared_ptr<IEventDelegate>& delegate : delegates)
            if (delegate->GetOwnerId() == ownerId)
                delegate->Removed.store(true, std::memory_order_release);
        EraseRemoved(delegates);
    }
}

size_t EventBus::GetSubscriberCount(uint64_t eventId) const
{
    std::lock_guard lock(State->Mutex);
    auto found = State->Lists.find(eventId);
    return found != State->Lists.end() ? found->second.size() : 0;
}

bool EventBus::HasEntry(uint64_t eventId) const
{
    std::lock_guard lock(State->Mutex);
    return State->Lists.find(eventId) != State->Lists.end();
}
} // namespace Quillfern

#pragma once
// Publish and subscribe by fixed 64-bit event ids. Handlers run synchronously on the publishing thread,
// outside the bus's lock, in subscription order. A delegate refers to its owner by object handle and
// stops delivering once the owner is destroyed.
//
// Usage: an Object subscribes a MemberEventDelegate with its own handle and member handler, and calls
// EventBus::Get().UnsubscribeAll(GetHandle()) when it shuts down:
//
//   EventBus::Get().Subscribe<SettingChangedEvent>(this, &Watcher::OnSettingChanged);
//   EventBus::Get().Publish(SettingChangedEvent{"Audio", "globalVolume"});
//
// Handlers may publish, subscribe and unsubscribe during a delivery. A delegate subscribed during a
// delivery is first called by the next one; a delegate unsubscribed during a delivery is not called by
// the rest of it.

#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Quillfern
{
struct ModuleApi;

class IEventDelegate
{
public:
    virtual ~IEventDelegate() = default;
    // False when the owner no longer exists (nothing was called), true after delivering.
    virtual bool Invoke(const void* event) = 0;
    virtual uint64_t GetOwnerId() const = 0;

    // Set under the bus's lock when the delegate is unsubscribed; deliveries already holding a copy
    // read it to skip the delegate.
    std::atomic<bool> Removed{false};
};

template <typename Owner, typename Event> class MemberEventDelegate final : public IEventDelegate
{
public:
    using Handler = void (Owner::*)(const Event&);
    MemberEventDelegate(uint64_t owner, Handler handler) : OwnerHandle(owner), Function(handler) {}

    bool Invoke(const void* event) override
    {
        Object* owner = ObjectRegistry::Resolve(OwnerHandle);
        if (owner == nullptr)
            return false;
        (static_cast<Owner*>(owner)->*Function)(*static_cast<const Event*>(event));
        return true;
    }
    uint64_t GetOwnerId() const override { return OwnerHandle; }

private:
    uint64_t OwnerHandle;
    Handler Function;
};

class EventBus
{
public:
    // The bus adopted from a host module when there is one, else this module's own.
    static EventBus& Get();
    // The event-bus slot of the module service table: a separately loaded module adopts the host's bus.
    static void PublishToModuleApi(ModuleApi& api);
    static void AdoptFromModuleApi(const ModuleApi& api);

    // Appends the delegate to the id's list; a delegate subscribed twice is called twice. Null is ignored.
    void Subscribe(uint64_t eventId, std::shared_ptr<IEventDelegate> delegate);
    // Delivers the record to every live subscriber of the id, synchronously.
    void Publish(uint64_t eventId, const void* event);
    void Unsubscribe(uint64_t eventId, uint64_t ownerId);
    void UnsubscribeAll(uint64_t ownerId);

    // Number of delegates listed under the id (removed ones are erased at once, dead owners at the end
    // of the first delivery that finds them).
    size_t GetSubscriberCount(uint64_t eventId) const;
    // Whether the id has an entry at all; publishing never creates one.
    bool HasEntry(uint64_t eventId) const;

    // Typed helpers: Event declares `static constexpr uint64_t Id`.
    template <typename Event, typename Owner> void Subscribe(Owner* owner, void (Owner::*handler)(const Event&))
    {
        if (owner == nullptr || handler == nullptr)
            return;
        Subscribe(Event::Id, std::make_shared<MemberEventDelegate<Owner, Event>>(owner->GetHandle(), handler));
    }
    template <typename Event> void Publish(const Event& event) { Publish(Event::Id, &event); }
    template <typename Event> void Unsubscribe(uint64_t ownerId) { Unsubscribe(Event::Id, ownerId); }

    EventBus();
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

private:
    struct Impl;
    Impl* State;
};
} // namespace Quillfern

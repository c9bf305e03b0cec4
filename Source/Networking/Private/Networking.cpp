// Module registration: the Net module hooks its frame poll into EndFrame and drops HTTP callbacks when a
// code image unloads. It writes no log line: networking failures travel as error texts to the callers.
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Net/HTTP.h>
#include <Quillfern/Net/Watch.h>

namespace Quillfern::NetworkImpl
{
namespace
{
// Owns the event-bus subscription, so the bus can drop it by the watcher's handle.
class UnloadWatcher final : public Object
{
public:
    void OnImageUnloading(const ImageUnloadingEvent&) { Net::HTTP::DetachCallbacks(); }
};

UnloadWatcher* NetUnloadWatcher = nullptr;

void OnEndFrame(void*, void*) { Net::PollWatchedCores(); }
} // namespace

void Register(OwnerToken owner)
{
    FrameStages::Register(FrameStage::EndFrame, 0, &OnEndFrame, nullptr, owner);
    if (NetUnloadWatcher != nullptr)
        return;
    void* storage = Memory::Allocate(sizeof(UnloadWatcher), MemoryTag::Platform, alignof(UnloadWatcher));
    NetUnloadWatcher = new (storage) UnloadWatcher();
    EventBus::Get().Subscribe<ImageUnloadingEvent>(NetUnloadWatcher, &UnloadWatcher::OnImageUnloading);
}

void Unregister()
{
    if (NetUnloadWatcher != nullptr)
    {
        EventBus::Get().UnsubscribeAll(NetUnloadWatcher->GetHandle());
        NetUnloadWatcher->~UnloadWatcher();
        Memory::Free(NetUnloadWatcher);
        NetUnloadWatcher = nullptr;
    }
    Net::ShutdownWorkers();
}
} // namespace Quillfern::NetworkImpl

namespace Quillfern::Net
{
void RegisterPackage(OwnerToken owner) { NetworkImpl::Register(owner); }
} // namespace Quillfern::Net

#include <Quillfern/Core/AssetReferenceResolver.h>

#include <Quillfern/Core/ModuleApi.h>

#include <atomic>

namespace Quillfern::AssetReferenceResolver
{
namespace
{
// The global pair is installed and removed by the asset database while loads may run on workers.
struct GlobalPair
{
    std::atomic<GlobalToGuid> To{nullptr};
    std::atomic<GlobalFromGuid> From{nullptr};
};
GlobalPair OwnGlobals;
// The host's pair once a separately loaded module bound the module service table: handles then resolve
// through the host's asset database. Scopes and observers stay per thread and per module.
GlobalPair* AdoptedGlobals = nullptr;

GlobalPair& Globals() { return AdoptedGlobals != nullptr ? *AdoptedGlobals : OwnGlobals; }

struct ThreadContext
{
    ResolverScope Scopes[MaxScopes];
    uint32_t Depth = 0;
    // Pushes past the limit are ignored but counted, so their pops do not remove a real scope.
    uint32_t IgnoredPushes = 0;
    Observer WatchGuid = nullptr;
    void* ObserverData = nullptr;
};

ThreadContext& Context()
{
    thread_local ThreadContext context;
    return context;
}
} // namespace

void Install(GlobalToGuid toGuid, GlobalFromGuid fromGuid)
{
    Globals().To.store(toGuid, std::memory_order_release);
    Globals().From.store(fromGuid, std::memory_order_release);
}

void Uninstall()
{
    Globals().To.store(nullptr, std::memory_order_release);
    Globals().From.store(nullptr, std::memory_order_release);
}

bool ToGuid(uint64_t handle, Guid* guid, uint64_t* typeHash)
{
    if (guid != nullptr)
        *guid = Guid{};
    if (typeHash != nullptr)
        *typeHash = 0;
    ThreadContext& context = Context();
    if (context.Depth != 0)
    {
        const ResolverScope& scope = context.Scopes[context.Depth - 1];
        if (scope.ToGuid != nullptr && scope.ToGuid(scope.UserData, handle, guid, typeHash))
            return true;
    }
    GlobalToGuid global = Globals().To.load(std::memory_order_acquire);
    return global != nullptr && global(handle, guid, typeHash);
}

uint64_t FromGuid(const Guid& guid, uint64_t typeHash)
{
    ThreadContext& context = Context();
    if (context.WatchGuid != nullptr)
        context.WatchGuid(context.ObserverData, guid, typeHash);
    if (context.Depth != 0)
    {
        const ResolverScope& scope = context.Scopes[context.Depth - 1];
        uint64_t handle = 0;
        if (scope.FromGuid != nullptr && scope.FromGuid(scope.UserData, guid, typeHash, &handle))
            return handle;
    }
    GlobalFromGuid global = Globals().From.load(std::memory_order_acquire);
    return global != nullptr ? global(guid, typeHash) : 0;
}

void PushScope(const ResolverScope& scope)
{
    ThreadContext& context = Context();
    if (context.Depth < MaxScopes)
        context.Scopes[context.Depth++] = scope;
    else
        ++context.IgnoredPushes;
}

void PopScope()
{
    ThreadContext& context = Context();
    if (context.IgnoredPushes > 0)
        --context.IgnoredPushes;
    else if (context.Depth > 0)
        --context.Depth;
}

uint32_t ScopeDepth() { return Context().Depth; }

void SetObserver(Observer observer, void* userData)
{
    ThreadContext& context = Context();
    context.WatchGuid = observer;
    context.ObserverData = observer != nullptr ? userData : nullptr;
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::AssetReferenceResolver, &Globals()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::AssetReferenceResolver))
        AdoptedGlobals = static_cast<GlobalPair*>(host);
}
} // namespace Quillfern::AssetReferenceResolver

#include <Quillfern/Core/Variant.h>

#include <Quillfern/Core/DynamicLibrary.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>

#include <memory_resource>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Quillfern
{
namespace
{
struct OpsEntry
{
    const ValueOps* Ops;
    void* Module;
};

struct OpsRegistry
{
    OpsRegistry() : ByHash(Memory::GetResource(MemoryTag::Core)) { ByHash.max_load_factor(1.0f); }
    std::pmr::unordered_map<uint64_t, OpsEntry> ByHash;
    std::shared_mutex Lock;
};

// The host's registry once a separately loaded module bound the module service table.
OpsRegistry* AdoptedOpsRegistry = nullptr;

OpsRegistry& GetOpsRegistry()
{
    if (AdoptedOpsRegistry != nullptr)
        return *AdoptedOpsRegistry;
    // Never destroyed: a Variant held by a static may be destroyed after any exit-time destructor of ours
    // and still needs its value's destroy operation.
    static OpsRegistry* const registry = new OpsRegistry();
    return *registry;
}

bool FitsInline(uint64_t size, uint64_t alignment)
{
    return size <= Variant::InlineSize && alignment <= Variant::InlineAlignment;
}
} // namespace

namespace ValueOpsRegistry
{
void Register(uint64_t typeHash, const ValueOps* ops)
{
    if (typeHash == 0 || ops == nullptr)
        return;
    OpsRegistry& registry = GetOpsRegistry();
    void* module = DynamicLibrary::GetModuleOf(ops);
    std::unique_lock lock(registry.Lock);
    registry.ByHash.try_emplace(typeHash, OpsEntry{ops, module});
}

const ValueOps* Find(uint64_t typeHash)
{
    if (typeHash == 0)
        return nullptr;
    OpsRegistry& registry = GetOpsRegistry();
    std::shared_lock lock(registry.Lock);
    auto found = registry.ByHash.find(typeHash);
    return found != registry.ByHash.end() ? found->second.Ops : nullptr;
}

void* FindModule(uint64_t typeHash)
{
    OpsRegistry& registry = GetOpsRegistry();
    std::shared_lock lock(registry.Lock);
    auto found = registry.ByHash.find(typeHash);
    return found != registry.ByHash.end() ? found->second.Module : nullptr;
}

void Unregister(uint64_t typeHash)
{
    OpsRegistry& registry = GetOpsRegistry();
    std::unique_lock lock(registry.Lock);
    registry.ByHash.erase(typeHash);
}

uint32_t UnregisterModule(void* module)
{
    OpsRegistry& registry = GetOpsRegistry();
    std::unique_lock lock(registry.Lock);
    return static_cast<uint32_t>(
        std::erase_if(registry.ByHash, [module](const auto& entry) { return entry.second.Module == module; }));
}

uint32_t Count()
{
    OpsRegistry& registry = GetOpsRegistry();
    std::shared_lock lock(registry.Lock);
    return static_cast<uint32_t>(registry.ByHash.size());
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::ValueOperations, &GetOpsRegistry()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::ValueOperations))
        AdoptedOpsRegistry = static_cast<OpsRegistry*>(host);
}
} // namespace ValueOpsRegistry

void* Variant::AllocateStorage(uint64_t size, uint64_t alignment)
{
    if (FitsInline(size, alignment))
        return Inline;
    Heap = Memory::Allocate(size, MemoryTag::Core, alignment);
    return Heap;
}

void Variant::ReleaseStorage()
{
    Memory::Free(Heap);
    Heap = nullptr;
    TypeHash = 0;
}

void Variant::Reset()
{
    if (TypeHash != 0)
    {
        if (const ValueOps* ops = ValueOpsRegistry::Find(TypeHash))
            ops->Destroy(Data());
    }
    Memory::Free(Heap);
    Heap = nullptr;
    TypeHash = 0;
}

Variant::~Variant()
{
    if (TypeHash != 0)
    {
        if (const ValueOps* ops = ValueOpsRegistry::Find(TypeHash))
            ops->Destroy(Data());
    }
    Memory::Free(Heap);
}

void Variant::CopyFrom(const Variant& other)
{
    if (other.TypeHash == 0)
        return;
    const ValueOps* ops = ValueOpsRegistry::Find(other.TypeHash);
    if (ops == nullptr)
        return;
    void* storage = AllocateStorage(ops->Size, ops->Alignment);
    try
    {
        ops->Copy(storage, other.Data());
    }
    catch (...)
    {
        ReleaseStorage();
        throw;
    }
    TypeHash = other.TypeHash;
}

void Variant::MoveFrom(Variant& other) noexcept
{
    if (other.TypeHash == 0)
        return;
    if (other.Heap != nullptr)
    {
        // The block changes owner; the value inside it never moves.
        Heap = other.Heap;
        TypeHash = other.TypeHash;
        other.Heap = nullptr;
        other.TypeHash = 0;
        return;
    }
    const ValueOps* ops = ValueOpsRegistry::Find(other.TypeHash);
    if (ops == nullptr)
        return;
    ops->Move(Inline, other.Inline);
    TypeHash = other.TypeHash;
    ops->Destroy(other.Inline);
    other.TypeHash = 0;
}

Variant& Variant::operator=(const Variant& other)
{
    if (this != &other)
    {
        Reset();
        CopyFrom(other);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this != &other)
    {
        Reset();
        MoveFrom(other);
    }
    return *this;
}
} // namespace Quillfern

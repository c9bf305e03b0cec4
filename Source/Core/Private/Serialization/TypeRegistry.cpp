#include <Quillfern/Core/TypeRegistry.h>

#include <Quillfern/Core/DynamicLibrary.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Object.h>

#include "TypeStorage.h"

#include <atomic>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr uint32_t InitialSide = 256;

struct Registry
{
    Registry()
        : ByHash(Memory::GetResource(MemoryTag::Core)), Table(Memory::GetResource(MemoryTag::Core)),
          FreeIndexes(Memory::GetResource(MemoryTag::Core))
    {
        ByHash.max_load_factor(1.0f);
        Table.reserve(InitialSide);
        Side = InitialSide;
        Matrix = AllocateMatrix(Side);
    }

    static uint8_t* AllocateMatrix(uint32_t side)
    {
        const uint64_t bytes = (uint64_t(side) * side + 7) / 8;
        auto* matrix = static_cast<uint8_t*>(Memory::Allocate(bytes, MemoryTag::Core, 16));
        std::memset(matrix, 0, bytes);
        return matrix;
    }

    bool Bit(uint32_t row, uint32_t column) const
    {
        const uint64_t bit = uint64_t(row) * Side + column;
        return (Matrix[bit >> 3] >> (bit & 7)) & 1;
    }
    void SetBit(uint32_t row, uint32_t column, bool value)
    {
        const uint64_t bit = uint64_t(row) * Side + column;
        if (value)
            Matrix[bit >> 3] = static_cast<uint8_t>(Matrix[bit >> 3] | (1u << (bit & 7)));
        else
            Matrix[bit >> 3] = static_cast<uint8_t>(Matrix[bit >> 3] & ~(1u << (bit & 7)));
    }

    void Grow(uint32_t index)
    {
        uint32_t side = Side;
        while (side < index + 1)
            side *= 2;
        uint8_t* matrix = AllocateMatrix(side);
        for (uint32_t row = 0; row < Side; ++row)
            for (uint32_t column = 0; column < Side; ++column)
                if (Bit(row, column))
                {
                    const uint64_t bit = uint64_t(row) * side + column;
                    matrix[bit >> 3] = static_cast<uint8_t>(matrix[bit >> 3] | (1u << (bit & 7)));
                }
        Memory::Free(Matrix);
        Matrix = matrix;
        Side = side;
    }

    std::unique_lock<std::shared_mutex> LockForWrite()
    {
        std::unique_lock lock(Lock);
        Version.fetch_add(1, std::memory_order_acq_rel);
        return lock;
    }

    // Clears the row and column of a departing type so a reused index starts clean.
    void RemoveLocked(TypeInfo* type)
    {
        const uint32_t index = type->Index;
        for (uint32_t i = 0; i < Side; ++i)
        {
            SetBit(index, i, false);
            SetBit(i, index, false);
        }
        if (index < Table.size())
            Table[index] = nullptr;
        FreeIndexes.push_back(static_cast<uint16_t>(index));
        ByHash.erase(type->Hash);
    }

    std::pmr::unordered_map<uint64_t, TypeInfo*> ByHash;
    std::pmr::vector<TypeInfo*> Table;
    std::pmr::vector<uint16_t> FreeIndexes;
    uint8_t* Matrix = nullptr;
    uint32_t Side = 0;
    uint32_t NextIndex = 0;
    std::atomic<uint32_t> Epoch{0};
    std::shared_mutex Lock;
    // Moves on with every write section, so a lookup remembered under one value is still the registry's
    // answer while the value stands (the per-thread caches of Find and IsA below).
    std::atomic<uint64_t> Version{1};
    bool BuiltinsStarted = false;
};

constexpr uint32_t RegistryCacheSize = 64;

struct RegistryFindEntry
{
    const Registry* Owner = nullptr;
    uint64_t Version = 0;
    uint64_t Hash = 0;
    const TypeInfo* Type = nullptr;
};

struct RegistryIsAEntry
{
    const Registry* Owner = nullptr;
    uint64_t Version = 0;
    const TypeInfo* A = nullptr;
    const TypeInfo* B = nullptr;
    bool Result = false;
};

thread_local RegistryFindEntry FindCache[RegistryCacheSize];
thread_local RegistryIsAEntry IsACache[RegistryCacheSize];

// The host's registry once a separately loaded module bound the module service table.
Registry* AdoptedRegistry = nullptr;

Registry& GetRegistry()
{
    if (AdoptedRegistry != nullptr)
        return *AdoptedRegistry;
    // Never destroyed: objects and Variants held by statics outlive any exit-time destructor of ours and
    // still ask for their types; the registry and every descriptor stay reachable until the process ends.
    static Registry* const registry = new Registry();
    return *registry;
}

// The static registration list lives outside the registry: its nodes are appended from static
// constructors, possibly before anything else of the registry exists. Zero-initialised, so usable from
// the first static constructor on.
constinit StaticRegistrarNode* ListHead = nullptr;
constinit StaticRegistrarNode* ListTail = nullptr;

bool InList(const StaticRegistrarNode* node) { return node == ListTail || node->Next != nullptr; }

void* ModuleOf(const void* address) { return DynamicLibrary::GetModuleOf(address); }

// A second registration under a taken name is the same type (registered again from another module, or a
// reflect block run twice) only when everything its values are read by agrees.
bool SameDescription(const TypeInfo& a, const TypeInfo& b)
{
    constexpr uint32_t kindFlags = TypePod | TypeHandle | TypeBuiltIn | TypeEnum;
    if (a.Size != b.Size || a.Alignment != b.Alignment || (a.Flags & kindFlags) != (b.Flags & kindFlags) ||
        a.LayoutHash != b.LayoutHash || a.FieldCount != b.FieldCount || a.EnumCount != b.EnumCount)
        return false;
    for (uint32_t i = 0; i < a.EnumCount; ++i)
        if (a.EnumEntries[i].Hash != b.EnumEntries[i].Hash || a.EnumEntries[i].Value != b.EnumEntries[i].Value)
            return false;
    return true;
}

const char* KindName(const TypeInfo& type)
{
    if ((type.Flags & TypeEnum) != 0)
        return "enum";
    if ((type.Flags & TypeHandle) != 0)
        return "handle";
    if ((type.Flags & TypeBuiltIn) != 0)
        return "built-in value";
    return "class";
}
} // namespace

namespace TypeRegistry
{
const TypeInfo* Register(TypeInfo* type, const void* moduleAddress)
{
    if (type == nullptr)
        return nullptr;
    Registry& registry = GetRegistry();
    void* module = ModuleOf(moduleAddress != nullptr ? moduleAddress : __builtin_return_address(0));
    std::unique_lock lock = registry.LockForWrite();
    if (auto found = registry.ByHash.find(type->Hash); found != registry.ByHash.end())
    {
        TypeInfo* existing = found->second;
        const std::string_view existingName = existing->GetName();
        const std::string_view newName = type->GetName();
        if (existing == type || (existingName == newName && SameDescription(*existing, *type)))
            return existing;
        lock.unlock();
        if (existingName == newName)
        {
            // Types are known by their unqualified name: a game's `enum class Color : uint8_t` would
            // otherwise receive the 16-byte built-in Color and its fields be read 16 bytes wide.
            QF_LOG_ERROR("Reflection",
                         "TypeRegistry: '{}' ({}, {} bytes) has the name of the registered '{}' ({}, {} bytes) but another "
                         "layout. Type not registered",
                         newName, KindName(*type), type->Size, existingName, KindName(*existing), existing->Size);
            return nullptr;
        }
        // Cooked data names types by hash alone: letting the second name through would load its data
        // into the first one's class.
        QF_LOG_ERROR("Reflection", "TypeRegistry: '{}' has the same hash {:016x} as the registered '{}'. Type not registered",
                     newName, type->Hash, existingName);
        return nullptr;
    }

    uint32_t index = 0;
    if (!registry.FreeIndexes.empty())
    {
        index = registry.FreeIndexes.back();
        registry.FreeIndexes.pop_back();
    }
    else
    {
        if (registry.NextIndex >= MaxTypes)
        {
            lock.unlock();
            QF_LOG_FATAL("Reflection", "TypeRegistry: all {} type indexes are in use. '{}' not registered", MaxTypes,
                         type->GetName());
            return nullptr;
        }
        index = registry.NextIndex++;
    }

    if (index >= registry.Side)
        registry.Grow(index);
    if (registry.Table.size() < index + 1)
        registry.Table.resize(index + 1, nullptr);
    type->Module = module;
    type->Epoch = registry.Epoch.load(std::memory_order_relaxed);
    type->Index = static_cast<uint16_t>(index);
    registry.Table[index] = type;
    registry.ByHash.emplace(type->Hash, type);
    for (const TypeInfo* r = type; r != nullptr; r = r->Base)
        if (r->Index < registry.Side && registry.Table.size() > r->Index && registry.Table[r->Index] == r)
            registry.SetBit(index, r->Index, true);
    return type;
}

const TypeInfo* Find(uint64_t hash)
{
    Registry& registry = GetRegistry();
    // Loads ask for the same few types row after row: each thread remembers its recent answers for as
    // long as the registry has not been written since.
    RegistryFindEntry& entry = FindCache[(hash ^ (hash >> 29)) & (RegistryCacheSize - 1)];
    if (entry.Owner == &registry && entry.Hash == hash &&
        entry.Version == registry.Version.load(std::memory_order_acquire))
        return entry.Type;
    std::shared_lock lock(registry.Lock);
    auto found = registry.ByHash.find(hash);
    const TypeInfo* type = found != registry.ByHash.end() ? found->second : nullptr;
    entry = {&registry, registry.Version.load(std::memory_order_relaxed), hash, type};
    return type;
}

bool IsA(const TypeInfo* a, const TypeInfo* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    Registry& registry = GetRegistry();
    const auto key = reinterpret_cast<uintptr_t>(a) ^ (reinterpret_cast<uintptr_t>(b) >> 3);
    RegistryIsAEntry& entry = IsACache[(key ^ (key >> 7)) & (RegistryCacheSize - 1)];
    if (entry.Owner == &registry && entry.A == a && entry.B == b &&
        entry.Version == registry.Version.load(std::memory_order_acquire))
        return entry.Result;
    std::shared_lock lock(registry.Lock);
    const bool result = a->Index < registry.Side && b->Index < registry.Side && registry.Bit(a->Index, b->Index) &&
                        a->Index < registry.Table.size() && registry.Table[a->Index] == a;
    entry = {&registry, registry.Version.load(std::memory_order_relaxed), a, b, result};
    return result;
}

Object* CreateInstance(const TypeInfo* type, uint8_t memoryTag)
{
    if (type == nullptr || (type->Flags & TypeAbstract) != 0 || type->Create == nullptr)
        return nullptr;
    return type->Create(memoryTag);
}

void DestroyInstance(Object* object)
{
    if (object == nullptr)
        return;
    object->~Object();
    Memory::Free(object);
}

uint32_t Count()
{
    Registry& registry = GetRegistry();
    std::shared_lock lock(registry.Lock);
    return static_cast<uint32_t>(registry.ByHash.size());
}

void ForEach(void (*callback)(const TypeInfo* type, uint64_t userData), uint64_t userData)
{
    if (callback == nullptr)
        return;
    std::vector<const TypeInfo*> types;
    {
        Registry& registry = GetRegistry();
        std::shared_lock lock(registry.Lock);
        types.reserve(registry.ByHash.size());
        for (const auto& [hash, type] : registry.ByHash)
            types.push_back(type);
    }
    for (const TypeInfo* type : types)
        callback(type, userData);
}

void Unregister(uint64_t hash)
{
    Registry& registry = GetRegistry();
    std::unique_lock lock = registry.LockForWrite();
    if (auto found = registry.ByHash.find(hash); found != registry.ByHash.end())
        registry.RemoveLocked(found->second);
}

uint32_t UnregisterModule(void* module)
{
    Registry& registry = GetRegistry();
    std::vector<TypeInfo*> removed;
    {
        std::unique_lock lock = registry.LockForWrite();
        registry.Epoch.fetch_add(1, std::memory_order_acq_rel);
        for (const auto& [hash, type] : registry.ByHash)
            if (type->Module == module)
                removed.push_back(type);
        for (TypeInfo* type : removed)
            registry.RemoveLocked(type);
    }
    for (TypeInfo* type : removed)
        if ((type->Flags & TypeFinished) != 0)
            Detail::FreeBuiltType(type);
    return static_cast<uint32_t>(removed.size());
}

uint32_t GetEpoch() { return GetRegistry().Epoch.load(std::memory_order_acquire); }

uint64_t GetVersion() { return GetRegistry().Version.load(std::memory_order_acquire); }

void AddStaticRegistrar(StaticRegistrarNode* node, TypeGetter getter)
{
    if (node == nullptr)
        return;
    node->Getter = getter;
    AddStaticRegistrarNode(node);
}

void AddStaticRegistrarNode(StaticRegistrarNode* node)
{
    if (node == nullptr || InList(node))
        return;
    node->Next = nullptr;
    if (ListTail != nullptr)
        ListTail->Next = node;
    else
        ListHead = node;
    ListTail = node;
}

void RunStaticRegistrars()
{
    for (StaticRegistrarNode* node = ListHead; node != nullptr; node = node->Next)
        if (node->Getter != nullptr)
            node->Getter();
}

uint32_t PurgeStaticRegistrars(void* module)
{
    if (module == nullptr)
        return 0;
    uint32_t removed = 0;
    StaticRegistrarNode* previous = nullptr;
    StaticRegistrarNode* node = ListHead;
    while (node != nullptr)
    {
        StaticRegistrarNode* next = node->Next;
        if (ModuleOf(node) == module)
        {
            if (previous != nullptr)
                previous->Next = next;
            else
                ListHead = next;
            if (ListTail == node)
                ListTail = previous;
            node->Next = nullptr;
            ++removed;
        }
        else
        {
            previous = node;
        }
        node = next;
    }
    return removed;
}

void Start()
{
    Registry& registry = GetRegistry();
    bool registerBuiltins = false;
    {
        std::unique_lock lock = registry.LockForWrite();
        if (!registry.BuiltinsStarted)
        {
            registry.BuiltinsStarted = true;
            registerBuiltins = true;
        }
    }
    if (registerBuiltins)
        Detail::RegisterBuiltinTypes();
    RunStaticRegistrars();
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::TypeRegistry, &GetRegistry()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::TypeRegistry))
        AdoptedRegistry = static_cast<Registry*>(host);
}
} // namespace TypeRegistry

const FieldInfo* FieldRef::Resolve()
{
    const uint32_t epoch = TypeRegistry::GetEpoch();
    if (Cached == nullptr || Epoch != epoch)
    {
        const TypeInfo* type = TypeRegistry::Find(TypeHash);
        Cached = type != nullptr ? type->FindField(FieldHash) : nullptr;
        Epoch = epoch;
    }
    return Cached;
}
} // namespace Quillfern

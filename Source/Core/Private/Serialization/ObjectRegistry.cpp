#include <Quillfern/Core/ObjectRegistry.h>

#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Object.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Quillfern
{
namespace
{
constexpr uint32_t EndOfList = 0xFFFFFFFFu;
// NextFree of a slot that is issued (occupied or detached). Any other value means the slot is on the free
// list (or in a page that was never handed out), which is how a second push of one index is refused.
constexpr uint32_t NotOnFreeList = 0xFFFFFFFEu;

struct Slot
{
    std::atomic<Object*> Pointer;
    std::atomic<uint32_t> Generation;
    uint32_t NextFree; // guarded by the registry mutex
};

struct Registry
{
    std::atomic<Slot*> Pages[ObjectRegistry::PageCount] = {};
    std::mutex Mutex;
    uint32_t FreeHead = EndOfList;
    std::atomic<uint32_t> Count{1}; // index 0 is reserved

    Slot& At(uint32_t index) { return Pages[index >> 16].load(std::memory_order_relaxed)[index & 0xFFFF]; }

    // Gives the pages back at exit. The page table stays, emptied, and the count keeps its value, so an
    // object destroyed later in the exit sequence finds a missing page and releases nothing, and no
    // index is ever issued twice.
    void ReturnPages()
    {
        std::lock_guard lock(Mutex);
        for (auto& page : Pages)
            if (Slot* slots = page.exchange(nullptr))
                Memory::Free(slots);
        FreeHead = EndOfList;
    }
};

struct PageReturn
{
    Registry* Owner;
    ~PageReturn() { Owner->ReturnPages(); }
};

// The registry every call uses: the adopted host's, else this module's own. One pointer read on the
// resolve path, instead of the guard checks of function-local statics.
std::atomic<Registry*> Current{nullptr};

Registry& CreateLocal()
{
    // The record itself is never destroyed: objects held by statics that were constructed before the
    // registry's first use are destroyed after it, and must still find a valid (empty) table.
    static Registry* const registry = new Registry();
    static PageReturn pageReturn{registry};
    Registry* expected = nullptr;
    Current.compare_exchange_strong(expected, registry, std::memory_order_acq_rel); // an adopted one stays
    return *Current.load(std::memory_order_acquire);
}

inline Registry& Get()
{
    Registry* registry = Current.load(std::memory_order_acquire);
    return registry != nullptr ? *registry : CreateLocal();
}

Slot* FindSlot(Registry& registry, uint32_t index)
{
    if (index == 0 || index >= registry.Count.load(std::memory_order_acquire))
        return nullptr;
    Slot* page = registry.Pages[index >> 16].load(std::memory_order_acquire);
    return page != nullptr ? &page[index & 0xFFFF] : nullptr;
}

Slot* CreatePage()
{
    auto* slots = static_cast<Slot*>(Memory::Allocate(sizeof(Slot) * ObjectRegistry::SlotsPerPage, MemoryTag::Core, 64));
    std::memset(static_cast<void*>(slots), 0, sizeof(Slot) * ObjectRegistry::SlotsPerPage);
    for (uint32_t i = 0; i < ObjectRegistry::SlotsPerPage; ++i)
    {
        slots[i].Generation.store(1, std::memory_order_relaxed);
        slots[i].NextFree = EndOfList;
    }
    return slots;
}

// Generation 0 is never issued. A slot released at the last generation moves to 0 and is retired: it
// never returns to the free list, since its next generations would be ones that old handles still hold.
constexpr uint32_t RetiredGeneration = 0;

// Invalidates the handle's generation; true when this call won the release.
bool Invalidate(Slot& slot, uint32_t generation)
{
    uint32_t expected = generation;
    return slot.Generation.compare_exchange_strong(expected, generation + 1, std::memory_order_acq_rel);
}

void PushFree(Registry& registry, Slot& slot, uint32_t index)
{
    std::lock_guard lock(registry.Mutex);
    // Only a forged handle naming a free slot's current generation gets here for a slot already on the
    // list; listing it twice would hand one slot to two objects.
    if (slot.NextFree != NotOnFreeList)
        return;
    slot.NextFree = registry.FreeHead;
    registry.FreeHead = index;
}

// Takes a free slot off the free list (caller holds the mutex). Linear in the list's length: only
// BindHandle needs it, to restore saved handles.
bool UnlinkFree(Registry& registry, uint32_t index)
{
    uint32_t previous = EndOfList;
    uint32_t current = registry.FreeHead;
    while (current != EndOfList && current != index)
    {
        previous = current;
        current = registry.At(current).NextFree;
    }
    if (current == EndOfList)
        return false;
    Slot& slot = registry.At(index);
    if (previous == EndOfList)
        registry.FreeHead = slot.NextFree;
    else
        registry.At(previous).NextFree = slot.NextFree;
    slot.NextFree = NotOnFreeList;
    return true;
}
} // namespace

namespace ObjectRegistry
{
uint64_t Allocate(Object* object)
{
    if (object == nullptr)
        return 0;
    Registry& registry = Get();
    uint32_t index = 0;
    Slot* slot = nullptr;
    {
        std::lock_guard lock(registry.Mutex);
        if (registry.FreeHead != EndOfList)
        {
            index = registry.FreeHead;
            slot = &registry.At(index);
            registry.FreeHead = slot->NextFree;
            slot->NextFree = NotOnFreeList;
        }
        else
        {
            index = registry.Count.load(std::memory_order_relaxed);
            const uint32_t pageIndex = index >> 16;
            if (pageIndex >= PageCount)
            {
                // The page table bounds the registry; refusing beats writing past it.
                QF_LOG_FATAL("Core", "ObjectRegistry: all {} object slots are in use. Object left without a handle",
                             uint64_t(PageCount) * SlotsPerPage - 1);
                return 0;
            }
            Slot* page = registry.Pages[pageIndex].load(std::memory_order_relaxed);
            if (page == nullptr)
            {
                page = CreatePage();
                registry.Pages[pageIndex].store(page, std::memory_order_release);
            }
            slot = &page[index & 0xFFFF];
            slot->NextFree = NotOnFreeList;
            registry.Count.store(index + 1, std::memory_order_release);
        }
        // Stored under the mutex so that a BindHandle racing for the same slot sees it taken.
        slot->Pointer.store(object, std::memory_order_release);
    }
    return static_cast<uint64_t>(slot->Generation.load(std::memory_order_acquire)) << 32 | index;
}

void Release(uint64_t handle)
{
    Registry& registry = Get();
    const uint32_t index = IndexOf(handle);
    Slot* slot = FindSlot(registry, index);
    const uint32_t generation = GenerationOf(handle);
    // A handle of generation 0 names a retired slot: releasing it must not bring the slot back.
    if (slot == nullptr || generation == RetiredGeneration || !Invalidate(*slot, generation))
        return;
    slot->Pointer.store(nullptr, std::memory_order_release);
    if (generation + 1 == RetiredGeneration)
        return;
    PushFree(registry, *slot, index);
}

Object* Resolve(uint64_t handle)
{
    Slot* slot = FindSlot(Get(), IndexOf(handle));
    if (slot == nullptr)
        return nullptr;
    const uint32_t generation = GenerationOf(handle);
    if (slot->Generation.load(std::memory_order_acquire) != generation)
        return nullptr;
    Object* object = slot->Pointer.load(std::memory_order_acquire);
    return slot->Generation.load(std::memory_order_acquire) == generation ? object : nullptr;
}

void ForEach(ForEachCallback callback, uint64_t userData)
{
    if (callback == nullptr)
        return;
    Registry& registry = Get();
    const uint32_t count = registry.Count.load(std::memory_order_acquire);
    for (uint32_t index = 1; index < count; ++index)
    {
        Slot* page = registry.Pages[index >> 16].load(std::memory_order_acquire);
        if (page == nullptr)
        {
            index |= 0xFFFF; // skip the rest of the missing page
            continue;
        }
        Slot& slot = page[index & 0xFFFF];
        if (Object* object = slot.Pointer.load(std::memory_order_acquire))
            callback(object, static_cast<uint64_t>(slot.Generation.load(std::memory_order_acquire)) << 32 | index,
                     userData);
    }
}

bool Detach(Object* object, uint64_t handle)
{
    Slot* slot = FindSlot(Get(), IndexOf(handle));
    if (slot == nullptr || slot->Generation.load(std::memory_order_acquire) != GenerationOf(handle) ||
        slot->Pointer.load(std::memory_order_acquire) != object)
        return false;
    slot->Pointer.store(nullptr, std::memory_order_release);
    return true;
}

bool Bind(Object* object, uint64_t currentHandle, uint64_t newHandle)
{
    if (object == nullptr)
        return false;
    Registry& registry = Get();
    const uint32_t index = IndexOf(newHandle);
    Slot* slot = FindSlot(registry, index);
    if (slot == nullptr || GenerationOf(newHandle) == RetiredGeneration)
        return false;
    {
        std::lock_guard lock(registry.Mutex);
        if (slot->Generation.load(std::memory_order_acquire) != GenerationOf(newHandle))
            return false;
        Object* expected = nullptr;
        if (!slot->Pointer.compare_exchange_strong(expected, object, std::memory_order_acq_rel))
            return false;
        // A saved handle may name a slot that was freed rather than detached: it must leave the free list,
        // or Allocate would hand the slot to a second object.
        if (slot->NextFree != NotOnFreeList)
            UnlinkFree(registry, index);
    }
    if (currentHandle != 0 && currentHandle != newHandle)
        Release(currentHandle);
    return true;
}

void PublishToModuleApi(ModuleApi& api)
{
    ModuleApi::WriteSlot(api, CoreService::ObjectRegistry, &Get());
}

// For tests of generation wrap-around, which would otherwise take four billion releases of one slot.
// Declared where it is used, not in the header.
void SetGenerationForTesting(uint32_t index, uint32_t generation)
{
    if (Slot* slot = FindSlot(Get(), index))
        slot->Generation.store(generation, std::memory_order_release);
}

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::ObjectRegistry))
        Current.store(static_cast<Registry*>(host), std::memory_order_release);
}
} // namespace ObjectRegistry

Object::Object() { handle = ObjectRegistry::Allocate(this); }

Object::~Object() { ObjectRegistry::Release(handle); }

bool Object::DetachHandle()
{
    if (!ObjectRegistry::Detach(this, handle))
        return false;
    handle = 0;
    return true;
}

bool Object::BindHandle(uint64_t newHandle)
{
    if (newHandle == 0 || !ObjectRegistry::Bind(this, handle, newHandle))
        return false;
    handle = newHandle;
    return true;
}

void FatalAssert(const char* sourcePath, int32_t line, const char* function, const char* expression,
                 const char* message)
{
    QF_LOG_AT(LogLevel::Fatal, "Core", sourcePath, line, function, "Assertion Failed: '{0}'. {1}", expression,
              message);
    Log::Flush();
    std::abort();
}

namespace Detail
{
void NullHandleDereference()
{
    FatalAssert("Source/Core/Public/Quillfern/Core/Handle", 34, "operator->", "ptr != nullptr",
                "Attempted to dereference a null or destroyed Handle!");
}
} // namespace Detail
} // namespace Quillfern

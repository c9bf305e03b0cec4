#include <Quillfern/Core/Memory.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ModuleApi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace Quillfern
{
namespace
{
struct MemoryStatistics
{
    std::atomic<uint64_t> Bytes[MemoryTagCount];
    std::atomic<uint64_t> Counts[MemoryTagCount];
    std::atomic<GpuMemoryQuery> GpuQuery;
};

MemoryStatistics LocalStatistics{};
MemoryStatistics* Statistics = &LocalStatistics;
TaggedMemoryResource* AdoptedResources = nullptr;

uint32_t CountedTag(uint8_t tag) { return tag < MemoryTagCount ? tag : 0; }

const char* const TagNames[MemoryTagCount] = {"Unknown", "Core",  "Editor",   "Graphics", "UI",
                                              "Physics", "Audio", "Scripting", "Game",     "Scene",
                                              "Platform", "String", "Container", "Asset",   "Debug"};

// Arena link header at the start of every block after the first.
struct ArenaLink
{
    uint64_t Previous; // previous block's link header, or the first block's data
    uint8_t PreviousHasLink;
    uint8_t Padding[7];
};
static_assert(sizeof(ArenaLink) == 16);
} // namespace

namespace Memory
{
void* Allocate(uint64_t size, uint8_t tag, uint64_t alignment)
{
    // The header's distance byte holds at most alignment - 1, so 256 is the largest alignment a block
    // can carry; smaller requests get 16 so the header itself stays aligned.
    if (alignment > MaximumAlignment || (alignment & (alignment - 1)) != 0)
    {
        QF_LOG_ERROR("Memory", "Memory::Allocate: alignment {} isn't a power of two up to {}. Allocation refused",
                     alignment, MaximumAlignment);
        return nullptr;
    }
    if (alignment < 16)
        alignment = 16;
    // A size this close to the top would wrap the raw request below and hand out a short block.
    if (size > UINT64_MAX - alignment - 15)
        throw std::bad_alloc();
    auto* raw = static_cast<uint8_t*>(::operator new(size + alignment + 15));
    const uintptr_t rawAddress = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t result = (rawAddress + 15 + alignment) & ~static_cast<uintptr_t>(alignment - 1);
    auto* header = reinterpret_cast<BlockHeader*>(result - sizeof(BlockHeader));
    header->Size = size;
    header->Magic = BlockMagic;
    header->Tag = tag;
    header->Offset = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(header) - rawAddress);
    header->Reserved = 0;
    TrackAlloc(tag, size);
    return reinterpret_cast<void*>(result);
}

void Free(void* pointer)
{
    if (pointer == nullptr)
        return;
    auto* header = static_cast<BlockHeader*>(pointer) - 1;
    // Best effort only: a block freed twice usually no longer carries the magic, and returning it to the
    // allocator again would corrupt the heap.
    if (header->Magic != BlockMagic)
    {
        QF_LOG_ERROR("Memory", "Memory::Free: {} isn't a live tagged block (freed before, or not from "
                               "Memory::Allocate). Free skipped", pointer);
        return;
    }
    TrackFree(header->Tag, header->Size);
    header->Magic = 0;
    ::operator delete(reinterpret_cast<uint8_t*>(header) - header->Offset);
}

void TrackAlloc(uint8_t tag, uint64_t bytes)
{
    const uint32_t index = CountedTag(tag);
    Statistics->Bytes[index].fetch_add(bytes, std::memory_order_relaxed);
    Statistics->Counts[index].fetch_add(1, std::memory_order_relaxed);
}

void TrackFree(uint8_t tag, uint64_t bytes)
{
    const uint32_t index = CountedTag(tag);
    Statistics->Bytes[index].fetch_sub(bytes, std::memory_order_relaxed);
    Statistics->Counts[index].fetch_sub(1, std::memory_order_relaxed);
}

uint64_t GetAllocatedBytes(uint8_t tag) { return Statistics->Bytes[CountedTag(tag)].load(std::memory_order_relaxed); }
uint64_t GetAllocationCount(uint8_t tag) { return Statistics->Counts[CountedTag(tag)].load(std::memory_order_relaxed); }

uint64_t GetTotalAllocatedBytes()
{
    uint64_t total = 0;
    for (uint32_t tag = 0; tag < MemoryTagCount; ++tag)
        total += Statistics->Bytes[tag].load(std::memory_order_relaxed);
    return total;
}

uint64_t GetTotalAllocationCount()
{
    uint64_t total = 0;
    for (uint32_t tag = 0; tag < MemoryTagCount; ++tag)
        total += Statistics->Counts[tag].load(std::memory_order_relaxed);
    return total;
}

void SetGpuMemoryQuery(GpuMemoryQuery query) { Statistics->GpuQuery.store(query); }

const char* GetTagName(uint8_t tag) { return tag < MemoryTagCount ? TagNames[tag] : "Invalid"; }

std::string FormatSize(uint64_t bytes)
{
    if (bytes < 1024)
        return fmt::format("{} B", bytes);
    if (bytes < 1048576)
        return fmt::format("{:.2f} KB", static_cast<double>(bytes) / 1024.0);
    if (bytes < 1073741824)
        return fmt::format("{:.2f} MB", static_cast<double>(bytes) / 1048576.0);
    return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1073741824.0);
}

std::string BuildReport()
{
    std::string report = "\n================ MEMORY REPORT ================\n";
    for (uint32_t tag = 0; tag < MemoryTagCount; ++tag)
    {
        const uint64_t bytes = Statistics->Bytes[tag].load(std::memory_order_relaxed);
        const uint64_t count = Statistics->Counts[tag].load(std::memory_order_relaxed);
        if (bytes != 0 || count != 0)
            report += fmt::format("  {:<12}: {:>10}  ({} alloc(s))\n", TagNames[tag], FormatSize(bytes), count);
    }
    report += "-----------------------------------------------\n";
    report += fmt::format("  {:<12}: {:>10}  ({} alloc(s))\n", "TOTAL", FormatSize(GetTotalAllocatedBytes()),
                          GetTotalAllocationCount());
    if (GpuMemoryQuery query = Statistics->GpuQuery.load())
    {
        uint64_t used = 0;
        uint64_t budget = 0;
        if (query(&used, &budget))
            report += fmt::format("  {:<12}: {:>10}  (budget {})\n", "VRAM", FormatSize(used), FormatSize(budget));
    }
    report += "===============================================";
    return report;
}

void LogReport()
{
    if (!Log::Admits(LogLevel::Info))
        return;
    const std::string report = BuildReport();
    QF_LOG_INFO("Memory", "{}", report);
}

TaggedMemoryResource* GetResource(uint8_t tag)
{
    if (AdoptedResources != nullptr)
        return &AdoptedResources[CountedTag(tag)];
    // Created once, never freed: containers in statics may still give memory back during exit.
    static TaggedMemoryResource* const resources = [] {
        auto* storage = static_cast<TaggedMemoryResource*>(::operator new(sizeof(TaggedMemoryResource) * MemoryTagCount));
        for (uint32_t tag = 0; tag < MemoryTagCount; ++tag)
            new (&storage[tag]) TaggedMemoryResource(static_cast<uint8_t>(tag));
        return storage;
    }();
    return &resources[CountedTag(tag)];
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::MemoryStatistics, Statistics); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* statistics = ModuleApi::ReadSlot(api, CoreService::MemoryStatistics))
        Statistics = static_cast<MemoryStatistics*>(statistics);
}

void PublishResourcesToModuleApi(ModuleApi& api)
{
    ModuleApi::WriteSlot(api, CoreService::MemoryResources, GetResource(uint8_t{0}));
}

void AdoptResourcesFromModuleApi(const ModuleApi& api)
{
    if (void* resources = ModuleApi::ReadSlot(api, CoreService::MemoryResources))
        AdoptedResources = static_cast<TaggedMemoryResource*>(resources);
}

void* TaggedMemoryResource::do_allocate(size_t bytes, size_t alignment)
{
    // A memory resource reports failure by throwing; containers never check for null.
    void* block = Allocate(bytes, Tag, alignment);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void TaggedMemoryResource::do_deallocate(void* pointer, size_t, size_t) { Free(pointer); }

bool TaggedMemoryResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept
{
    const auto* tagged = dynamic_cast<const TaggedMemoryResource*>(&other);
    return tagged != nullptr && tagged->Tag == Tag;
}
} // namespace Memory

MemoryBlock::MemoryBlock(uint64_t size, MemoryTag tag)
{
    Reset(size, tag);
}

MemoryBlock::~MemoryBlock() { Release(); }

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : DataPointer(other.DataPointer), BlockSize(other.BlockSize), BlockTag(other.BlockTag)
{
    other.DataPointer = nullptr;
    other.BlockSize = 0;
    other.BlockTag = MemoryTag::Unknown;
}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept
{
    if (this == &other)
        return *this;
    Release();
    DataPointer = other.DataPointer;
    BlockSize = other.BlockSize;
    BlockTag = other.BlockTag;
    other.DataPointer = nullptr;
    other.BlockSize = 0;
    other.BlockTag = MemoryTag::Unknown;
    return *this;
}

void MemoryBlock::Reset(uint64_t size, MemoryTag tag)
{
    Release();
    if (size == 0)
        return;
    DataPointer = static_cast<uint8_t*>(Memory::Allocate(size, tag, 16));
    BlockSize = size;
    BlockTag = tag;
}

void MemoryBlock::Release()
{
    if (DataPointer == nullptr)
        return;
    Memory::Free(DataPointer);
    DataPointer = nullptr;
    BlockSize = 0;
    BlockTag = MemoryTag::Unknown;
}

Arena::Arena(uint64_t size, MemoryTag tag) : ArenaTag(tag)
{
    Data = static_cast<uint8_t*>(Memory::Allocate(size, tag, 16));
    Capacity = size;
}

Arena::~Arena() { FreeBlocks(); }

void* Arena::AllocateSlow(uint64_t size, uint64_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if (alignment > Memory::MaximumAlignment || (alignment & (alignment - 1)) != 0)
    {
        QF_LOG_ERROR("Memory", "Arena::Allocate: alignment {} isn't a power of two up to {}. Allocation refused",
                     alignment, Memory::MaximumAlignment);
        return nullptr;
    }
    // Growth asks for size + alignment + a link; a size that would wrap that is beyond any allocator.
    if (size > UINT64_MAX - alignment - sizeof(ArenaLink) - Memory::MaximumAlignment)
        throw std::bad_alloc();
    const uintptr_t base = reinterpret_cast<uintptr_t>(Data);
    uintptr_t address = (base + Used + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    // Compared as offsets so that a huge size cannot wrap the end address back into the block.
    if (Data != nullptr && address - base <= Capacity && size <= Capacity - (address - base))
    {
        Used = address + size - base;
        return reinterpret_cast<void*>(address);
    }
    if (Data == nullptr)
    {
        // Released arena: start over with a single unlinked block.
        Capacity = size + alignment;
        Data = static_cast<uint8_t*>(Memory::Allocate(Capacity, ArenaTag, 16));
        address = (reinterpret_cast<uintptr_t>(Data) + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
        Used = address + size - reinterpret_cast<uintptr_t>(Data);
        return reinterpret_cast<void*>(address);
    }
    for (;;)
    {
        const uint64_t newCapacity = std::max<uint64_t>(size + alignment, EarlierCapacity + Capacity);
        auto* block = static_cast<uint8_t*>(Memory::Allocate(newCapacity + sizeof(ArenaLink), ArenaTag, 16));
        auto* link = reinterpret_cast<ArenaLink*>(block);
        std::memset(link, 0, sizeof(ArenaLink));
        const bool previousHasLink = HasEarlierBlocks();
        link->Previous = reinterpret_cast<uint64_t>(previousHasLink ? Data - sizeof(ArenaLink) : Data);
        link->PreviousHasLink = previousHasLink ? 1 : 0;
        EarlierCapacity += Capacity;
        EarlierUsed += Used;
        Data = block + sizeof(ArenaLink);
        CurrentHasLink = true;
        Capacity = newCapacity;
        Used = 0;
        const uintptr_t newBase = reinterpret_cast<uintptr_t>(Data);
        address = (newBase + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
        if (address - newBase <= Capacity && size <= Capacity - (address - newBase))
        {
            Used = address + size - newBase;
            return reinterpret_cast<void*>(address);
        }
    }
}

void Arena::FreeBlocks()
{
    if (Data == nullptr)
        return;
    uint8_t* current = Data;
    bool hasLink = HasEarlierBlocks();
    while (hasLink)
    {
        auto* link = reinterpret_cast<ArenaLink*>(current - sizeof(ArenaLink));
        uint8_t* previous = reinterpret_cast<uint8_t*>(link->Previous);
        const bool previousHasLink = link->PreviousHasLink != 0;
        Memory::Free(link);
        current = previousHasLink ? previous + sizeof(ArenaLink) : previous;
        hasLink = previousHasLink;
    }
    Memory::Free(current);
    Data = nullptr;
    CurrentHasLink = false;
}

void Arena::Reset()
{
    if (HasEarlierBlocks())
    {
        const uint64_t total = EarlierCapacity + Capacity;
        FreeBlocks();
        Data = static_cast<uint8_t*>(Memory::Allocate(total, ArenaTag, 16));
        Capacity = total;
        EarlierCapacity = 0;
        EarlierUsed = 0;
    }
    Used = 0;
}

void Arena::Release()
{
    FreeBlocks();
    Capacity = 0;
    Used = 0;
    EarlierCapacity = 0;
    EarlierUsed = 0;
}
} // namespace Quillfern

#include "VulkanMemory.h"
#include "VulkanStruct.h"

#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory_resource>
#include <new>

namespace Quillfern::RHI::VulkanMemory
{
namespace
{
template <typename T>
using GraphicsVector = std::pmr::vector<T>;

std::pmr::memory_resource* GraphicsResource() { return Memory::GetResource(MemoryTag::Graphics); }

VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

struct FreeRange
{
    VkDeviceSize offset;
    VkDeviceSize size;
};

struct Block
{
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint8_t* mapped = nullptr;
    uint32_t memoryType = 0;
    uint32_t liveAllocations = 0;
    // Sorted by offset and never adjacent: a freed range merges with its neighbours.
    GraphicsVector<FreeRange> freeRanges{GraphicsResource()};
};
} // namespace

struct AllocationRecord
{
    Block* block = nullptr;                    // null for a dedicated allocation
    VkDeviceMemory memory = VK_NULL_HANDLE;    // the block's memory or the dedicated one
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    uint8_t* mapped = nullptr;
    uint32_t memoryType = 0;
    bool optimal = false;
    AllocationRecord* nextFree = nullptr;
};

struct Allocator
{
    AllocatorCreateInfo info;
    VkPhysicalDeviceMemoryProperties properties{};
    VkDeviceSize nonCoherentAtomSize = 1;
    VkDeviceSize blockSize[VK_MAX_MEMORY_HEAPS]{};

    PFN_vkGetPhysicalDeviceMemoryProperties2 getMemoryProperties2 = nullptr;
    PFN_vkAllocateMemory allocateMemory = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkMapMemory mapMemory = nullptr;
    PFN_vkUnmapMemory unmapMemory = nullptr;
    PFN_vkFlushMappedMemoryRanges flushRanges = nullptr;
    PFN_vkInvalidateMappedMemoryRanges invalidateRanges = nullptr;
    PFN_vkCreateBuffer createBuffer = nullptr;
    PFN_vkDestroyBuffer destroyBuffer = nullptr;
    PFN_vkCreateImage createImage = nullptr;
    PFN_vkDestroyImage destroyImage = nullptr;
    PFN_vkBindBufferMemory bindBufferMemory = nullptr;
    PFN_vkBindImageMemory bindImageMemory = nullptr;
    PFN_vkGetBufferMemoryRequirements getBufferRequirements = nullptr;
    PFN_vkGetImageMemoryRequirements getImageRequirements = nullptr;

    // Blocks per memory type, linear resources (buffers) in [0] and optimal images in [1].
    GraphicsVector<Block*> blocks[VK_MAX_MEMORY_TYPES][2];
    VkDeviceSize heapBlockBytes[VK_MAX_MEMORY_HEAPS]{};
    VkDeviceSize heapAllocationBytes[VK_MAX_MEMORY_HEAPS]{};
    uint32_t deviceMemoryCount = 0;

    // Allocation records come from chunks and return to a free list: creating a resource allocates no
    // CPU memory once the pool has grown.
    GraphicsVector<AllocationRecord*> recordChunks{GraphicsResource()};
    AllocationRecord* freeRecords = nullptr;

    Allocator()
    {
        for (auto& perType : blocks)
            for (auto& list : perType)
                list = GraphicsVector<Block*>(GraphicsResource());
    }
};

namespace
{
constexpr uint32_t RecordsPerChunk = 256;

AllocationRecord* NewRecord(Allocator& a)
{
    if (a.freeRecords == nullptr)
    {
        auto* chunk = static_cast<AllocationRecord*>(
            GraphicsResource()->allocate(sizeof(AllocationRecord) * RecordsPerChunk, alignof(AllocationRecord)));
        for (uint32_t i = 0; i < RecordsPerChunk; ++i)
        {
            new (&chunk[i]) AllocationRecord();
            chunk[i].nextFree = i + 1 < RecordsPerChunk ? &chunk[i + 1] : nullptr;
        }
        a.recordChunks.push_back(chunk);
        a.freeRecords = chunk;
    }
    AllocationRecord* record = a.freeRecords;
    a.freeRecords = record->nextFree;
    *record = AllocationRecord();
    return record;
}

void DeleteRecord(Allocator& a, AllocationRecord* record)
{
    record->nextFree = a.freeRecords;
    a.freeRecords = record;
}

uint32_t HeapOf(const Allocator& a, uint32_t memoryType) { return a.properties.memoryTypes[memoryType].heapIndex; }

// The cheapest memory type that has every required flag; cost counts preferred flags missing and
// unwanted flags present.
int32_t FindMemoryType(const Allocator& a, uint32_t typeBits, const AllocationCreateInfo& info)
{
    VkMemoryPropertyFlags required = info.requiredFlags;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags unwanted = 0;
    const bool hostAccess = (info.flags & (AllocationFlags::HostSequentialWrite | AllocationFlags::HostRandomAccess)) != 0;
    if (hostAccess || (info.flags & AllocationFlags::Mapped) != 0)
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    if (info.usage == MemoryUsage::AutoPreferDevice)
        preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    else if (info.usage == MemoryUsage::AutoPreferHost)
        unwanted |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if ((info.flags & AllocationFlags::HostRandomAccess) != 0)
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    else if ((info.flags & AllocationFlags::HostSequentialWrite) != 0)
        unwanted |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    if (!hostAccess && info.usage == MemoryUsage::AutoPreferDevice)
        unwanted |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;

    int32_t best = -1;
    int bestCost = 1 << 30;
    for (uint32_t type = 0; type < a.properties.memoryTypeCount; ++type)
    {
        if ((typeBits & (1u << type)) == 0)
            continue;
        const VkMemoryPropertyFlags flags = a.properties.memoryTypes[type].propertyFlags;
        if ((flags & required) != required)
            continue;
        const int cost = std::popcount(preferred & ~flags) + std::popcount(unwanted & flags);
        if (cost < bestCost)
        {
            bestCost = cost;
            best = static_cast<int32_t>(type);
        }
    }
    return best;
}

bool IsHostVisible(const Allocator& a, uint32_t type)
{
    return (a.properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
}

VkResult AllocateDeviceMemory(Allocator& a, VkDeviceSize size, uint32_t type, VkDeviceMemory* memory, uint8_t** mapped)
{
    auto flagsInfo = VkStruct<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    auto allocateInfo = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocateInfo.pNext = a.info.bufferDeviceAddress ? &flagsInfo : nullptr;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = type;
    VkResult result = a.allocateMemory(a.info.device, &allocateInfo, a.info.callbacks, memory);
    if (result != VK_SUCCESS)
        return result;
    *mapped = nullptr;
    if (IsHostVisible(a, type))
    {
        void* pointer = nullptr;
        result = a.mapMemory(a.info.device, *memory, 0, VK_WHOLE_SIZE, 0, &pointer);
        if (result != VK_SUCCESS)
        {
            a.freeMemory(a.info.device, *memory, a.info.callbacks);
            return result;
        }
        *mapped = static_cast<uint8_t*>(pointer);
    }
    a.heapBlockBytes[HeapOf(a, type)] += size;
    ++a.deviceMemoryCount;
    return VK_SUCCESS;
}

void FreeDeviceMemory(Allocator& a, VkDeviceMemory memory, VkDeviceSize size, uint32_t type, bool mapped)
{
    if (mapped)
        a.unmapMemory(a.info.device, memory);
    a.freeMemory(a.info.device, memory, a.info.callbacks);
    a.heapBlockBytes[HeapOf(a, type)] -= size;
    --a.deviceMemoryCount;
}

bool TryAllocateInBlock(Block& block, VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset)
{
    for (size_t i = 0; i < block.freeRanges.size(); ++i)
    {
        FreeRange& range = block.freeRanges[i];
        const VkDeviceSize start = AlignUp(range.offset, alignment);
        const VkDeviceSize end = range.offset + range.size;
        if (start + size > end)
            continue;
        const FreeRange tail{start + size, end - (start + size)};
        range.size = start - range.offset; // the padding in front stays free
        if (range.size == 0)
        {
            if (tail.size == 0)
                block.freeRanges.erase(block.freeRanges.begin() + static_cast<std::ptrdiff_t>(i));
            else
                range = tail;
        }
        else if (tail.size != 0)
            block.freeRanges.insert(block.freeRanges.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
        *offset = start;
        return true;
    }
    return false;
}

void ReturnToBlock(Block& block, VkDeviceSize offset, VkDeviceSize size)
{
    auto& ranges = block.freeRanges;
    auto next = std::lower_bound(ranges.begin(), ranges.end(), offset,
                                 [](const FreeRange& r, VkDeviceSize o) { return r.offset < o; });
    const bool joinsPrevious = next != ranges.begin() && (next - 1)->offset + (next - 1)->size == offset;
    const bool joinsNext = next != ranges.end() && offset + size == next->offset;
    if (joinsPrevious && joinsNext)
    {
        (next - 1)->size += size + next->size;
        ranges.erase(next);
    }
    else if (joinsPrevious)
        (next - 1)->size += size;
    else if (joinsNext)
    {
        next->offset = offset;
        next->size += size;
    }
    else
        ranges.insert(next, FreeRange{offset, size});
}

void DestroyBlock(Allocator& a, Block* block)
{
    FreeDeviceMemory(a, block->memory, block->size, block->memoryType, block->mapped != nullptr);
    block->~Block();
    GraphicsResource()->deallocate(block, sizeof(Block), alignof(Block));
}

VkResult AllocateFromType(Allocator& a, const VkMemoryRequirements& requirements, uint32_t type,
                          const AllocationCreateInfo& info, bool optimal, AllocationRecord* record)
{
    const uint32_t heap = HeapOf(a, type);
    const VkDeviceSize blockSize = a.blockSize[heap];
    record->memoryType = type;
    record->size = requirements.size;
    record->optimal = optimal;

    const bool dedicated = (info.flags & AllocationFlags::Dedicated) != 0 || requirements.size > blockSize / 2;
    if (!dedicated)
    {
        auto& list = a.blocks[type][optimal ? 1 : 0];
        for (Block* block : list)
        {
            VkDeviceSize offset = 0;
            if (TryAllocateInBlock(*block, requirements.size, requirements.alignment, &offset))
            {
                ++block->liveAllocations;
                record->block = block;
                record->memory = block->memory;
                record->offset = offset;
                record->mapped = block->mapped != nullptr ? block->mapped + offset : nullptr;
                a.heapAllocationBytes[heap] += requirements.size;
                return VK_SUCCESS;
            }
        }
        // A new block; when the driver refuses its size, smaller ones down to what this request needs.
        for (VkDeviceSize size = blockSize; size >= requirements.size; size /= 2)
        {
            VkDeviceMemory memory = VK_NULL_HANDLE;
            uint8_t* mapped = nullptr;
            if (AllocateDeviceMemory(a, size, type, &memory, &mapped) != VK_SUCCESS)
                continue;
            void* storage = GraphicsResource()->allocate(sizeof(Block), alignof(Block));
            Block* block = new (storage) Block();
            block->memory = memory;
            block->size = size;
            block->mapped = mapped;
            block->memoryType = type;
            block->freeRanges.push_back({0, size});
            list.push_back(block);
            VkDeviceSize offset = 0;
            TryAllocateInBlock(*block, requirements.size, requirements.alignment, &offset);
            ++block->liveAllocations;
            record->block = block;
            record->memory = memory;
            record->offset = offset;
            record->mapped = mapped != nullptr ? mapped + offset : nullptr;
            a.heapAllocationBytes[heap] += requirements.size;
            return VK_SUCCESS;
        }
    }
    uint8_t* mapped = nullptr;
    const VkResult result = AllocateDeviceMemory(a, requirements.size, type, &record->memory, &mapped);
    if (result != VK_SUCCESS)
        return result;
    record->mapped = mapped;
    a.heapAllocationBytes[heap] += requirements.size;
    return VK_SUCCESS;
}
} // namespace

VkResult CreateAllocator(const AllocatorCreateInfo& info, Allocator** out)
{
    *out = nullptr;
    if (info.getInstanceProcAddr == nullptr || info.getDeviceProcAddr == nullptr || info.device == VK_NULL_HANDLE)
        return VK_ERROR_INITIALIZATION_FAILED;
    void* storage = GraphicsResource()->allocate(sizeof(Allocator), alignof(Allocator));
    Allocator* a = new (storage) Allocator();
    a->info = info;
    auto instanceFunction = [&](const char* name) { return info.getInstanceProcAddr(info.instance, name); };
    auto deviceFunction = [&](const char* name) { return info.getDeviceProcAddr(info.device, name); };
    auto getProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        instanceFunction("vkGetPhysicalDeviceProperties"));
    auto getMemoryProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        instanceFunction("vkGetPhysicalDeviceMemoryProperties"));
    a->getMemoryProperties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties2>(
        instanceFunction("vkGetPhysicalDeviceMemoryProperties2"));
#define QF_MEMORY_DEVICE_FUNCTION(member, name) a->member = reinterpret_cast<PFN_##name>(deviceFunction(#name));
    QF_MEMORY_DEVICE_FUNCTION(allocateMemory, vkAllocateMemory)
    QF_MEMORY_DEVICE_FUNCTION(freeMemory, vkFreeMemory)
    QF_MEMORY_DEVICE_FUNCTION(mapMemory, vkMapMemory)
    QF_MEMORY_DEVICE_FUNCTION(unmapMemory, vkUnmapMemory)
    QF_MEMORY_DEVICE_FUNCTION(flushRanges, vkFlushMappedMemoryRanges)
    QF_MEMORY_DEVICE_FUNCTION(invalidateRanges, vkInvalidateMappedMemoryRanges)
    QF_MEMORY_DEVICE_FUNCTION(createBuffer, vkCreateBuffer)
    QF_MEMORY_DEVICE_FUNCTION(destroyBuffer, vkDestroyBuffer)
    QF_MEMORY_DEVICE_FUNCTION(createImage, vkCreateImage)
    QF_MEMORY_DEVICE_FUNCTION(destroyImage, vkDestroyImage)
    QF_MEMORY_DEVICE_FUNCTION(bindBufferMemory, vkBindBufferMemory)
    QF_MEMORY_DEVICE_FUNCTION(bindImageMemory, vkBindImageMemory)
    QF_MEMORY_DEVICE_FUNCTION(getBufferRequirements, vkGetBufferMemoryRequirements)
    QF_MEMORY_DEVICE_FUNCTION(getImageRequirements, vkGetImageMemoryRequirements)
#undef QF_MEMORY_DEVICE_FUNCTION
    if (getProperties == nullptr || getMemoryProperties == nullptr || a->allocateMemory == nullptr ||
        a->freeMemory == nullptr || a->mapMemory == nullptr || a->unmapMemory == nullptr ||
        a->flushRanges == nullptr || a->invalidateRanges == nullptr || a->createBuffer == nullptr ||
        a->destroyBuffer == nullptr || a->createImage == nullptr || a->destroyImage == nullptr ||
        a->bindBufferMemory == nullptr || a->bindImageMemory == nullptr || a->getBufferRequirements == nullptr ||
        a->getImageRequirements == nullptr)
    {
        DestroyAllocator(a);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    VkPhysicalDeviceProperties properties{};
    getProperties(info.physicalDevice, &properties);
    a->nonCoherentAtomSize = std::max<VkDeviceSize>(properties.limits.nonCoherentAtomSize, 1);
    getMemoryProperties(info.physicalDevice, &a->properties);
    for (uint32_t heap = 0; heap < a->properties.memoryHeapCount; ++heap)
    {
        const VkDeviceSize heapSize = a->properties.memoryHeaps[heap].size;
        VkDeviceSize size = info.preferredBlockSize != 0 ? info.preferredBlockSize : VkDeviceSize(64) << 20;
        // Small heaps (integrated apertures) get smaller blocks so one block can't take a large share.
        if (info.preferredBlockSize == 0 && heapSize <= (VkDeviceSize(1) << 30))
            size = std::max<VkDeviceSize>(AlignUp(heapSize / 8, 4096), 4096);
        a->blockSize[heap] = size;
    }
    *out = a;
    return VK_SUCCESS;
}

void DestroyAllocator(Allocator* allocator)
{
    if (allocator == nullptr)
        return;
    for (auto& perType : allocator->blocks)
        for (auto& list : perType)
            for (Block* block : list)
                DestroyBlock(*allocator, block);
    for (AllocationRecord* chunk : allocator->recordChunks)
        GraphicsResource()->deallocate(chunk, sizeof(AllocationRecord) * RecordsPerChunk, alignof(AllocationRecord));
    allocator->~Allocator();
    GraphicsResource()->deallocate(allocator, sizeof(Allocator), alignof(Allocator));
}

VkResult AllocateMemory(Allocator* allocator, const VkMemoryRequirements& requirements,
                        const AllocationCreateInfo& info, bool optimal, Allocation* out)
{
    *out = nullptr;
    Allocator& a = *allocator;
    uint32_t typeBits = requirements.memoryTypeBits;
    VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // A type that runs out is left out and the next best is tried.
    for (;;)
    {
        const int32_t type = FindMemoryType(a, typeBits, info);
        if (type < 0)
            return typeBits == requirements.memoryTypeBits ? VK_ERROR_FEATURE_NOT_PRESENT : result;
        AllocationRecord* record = NewRecord(a);
        result = AllocateFromType(a, requirements, static_cast<uint32_t>(type), info, optimal, record);
        if (result == VK_SUCCESS)
        {
            *out = record;
            return VK_SUCCESS;
        }
        DeleteRecord(a, record);
        if (result != VK_ERROR_OUT_OF_DEVICE_MEMORY && result != VK_ERROR_OUT_OF_HOST_MEMORY)
            return result;
        typeBits &= ~(1u << static_cast<uint32_t>(type));
    }
}

void FreeMemory(Allocator* allocator, Allocation allocation)
{
    if (allocator == nullptr || allocation == nullptr)
        return;
    Allocator& a = *allocator;
    const uint32_t heap = HeapOf(a, allocation->memoryType);
    a.heapAllocationBytes[heap] -= allocation->size;
    if (Block* block = allocation->block)
    {
        ReturnToBlock(*block, allocation->offset, allocation->size);
        if (--block->liveAllocations == 0)
        {
            // One empty block per list stays for the next burst; a second empty one goes back.
            auto& list = a.blocks[block->memoryType][allocation->optimal ? 1 : 0];
            const bool anotherEmpty = std::any_of(list.begin(), list.end(), [block](const Block* other) {
                return other != block && other->liveAllocations == 0;
            });
            if (anotherEmpty)
            {
                list.erase(std::find(list.begin(), list.end(), block));
                DestroyBlock(a, block);
            }
        }
    }
    else
        FreeDeviceMemory(a, allocation->memory, allocation->size, allocation->memoryType, allocation->mapped != nullptr);
    DeleteRecord(a, allocation);
}

AllocationInfo GetAllocationInfo(const Allocation allocation)
{
    AllocationInfo info;
    if (allocation == nullptr)
        return info;
    info.memory = allocation->memory;
    info.offset = allocation->offset;
    info.size = allocation->size;
    info.mapped = allocation->mapped;
    info.memoryType = allocation->memoryType;
    return info;
}

VkResult CreateBuffer(Allocator* allocator, const VkBufferCreateInfo* bufferInfo, const AllocationCreateInfo* allocInfo,
                      VkBuffer* buffer, Allocation* allocation, AllocationInfo* resultInfo)
{
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    Allocator& a = *allocator;
    VkResult result = a.createBuffer(a.info.device, bufferInfo, a.info.callbacks, buffer);
    if (result != VK_SUCCESS)
    {
        *buffer = VK_NULL_HANDLE;
        return result;
    }
    VkMemoryRequirements requirements{};
    a.getBufferRequirements(a.info.device, *buffer, &requirements);
    result = AllocateMemory(allocator, requirements, *allocInfo, false, allocation);
    if (result == VK_SUCCESS)
        result = a.bindBufferMemory(a.info.device, *buffer, (*allocation)->memory, (*allocation)->offset);
    if (result != VK_SUCCESS)
    {
        FreeMemory(allocator, *allocation);
        a.destroyBuffer(a.info.device, *buffer, a.info.callbacks);
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
        return result;
    }
    if (resultInfo != nullptr)
        *resultInfo = GetAllocationInfo(*allocation);
    return VK_SUCCESS;
}

void DestroyBuffer(Allocator* allocator, VkBuffer buffer, Allocation allocation)
{
    if (allocator == nullptr)
        return;
    if (buffer != VK_NULL_HANDLE)
        allocator->destroyBuffer(allocator->info.device, buffer, allocator->info.callbacks);
    FreeMemory(allocator, allocation);
}

VkResult CreateImage(Allocator* allocator, const VkImageCreateInfo* imageInfo, const AllocationCreateInfo* allocInfo,
                     VkImage* image, Allocation* allocation, AllocationInfo* resultInfo)
{
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    Allocator& a = *allocator;
    VkResult result = a.createImage(a.info.device, imageInfo, a.info.callbacks, image);
    if (result != VK_SUCCESS)
    {
        *image = VK_NULL_HANDLE;
        return result;
    }
    VkMemoryRequirements requirements{};
    a.getImageRequirements(a.info.device, *image, &requirements);
    const bool optimal = imageInfo->tiling == VK_IMAGE_TILING_OPTIMAL;
    result = AllocateMemory(allocator, requirements, *allocInfo, optimal, allocation);
    if (result == VK_SUCCESS)
        result = a.bindImageMemory(a.info.device, *image, (*allocation)->memory, (*allocation)->offset);
    if (result != VK_SUCCESS)
    {
        FreeMemory(allocator, *allocation);
        a.destroyImage(a.info.device, *image, a.info.callbacks);
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
        return result;
    }
    if (resultInfo != nullptr)
        *resultInfo = GetAllocationInfo(*allocation);
    return VK_SUCCESS;
}

void DestroyImage(Allocator* allocator, VkImage image, Allocation allocation)
{
    if (allocator == nullptr)
        return;
    if (image != VK_NULL_HANDLE)
        allocator->destroyImage(allocator->info.device, image, allocator->info.callbacks);
    FreeMemory(allocator, allocation);
}

namespace
{
VkResult SyncRange(Allocator* allocator, Allocation allocation, VkDeviceSize offset, VkDeviceSize size, bool flush)
{
    if (allocator == nullptr || allocation == nullptr)
        return VK_SUCCESS;
    Allocator& a = *allocator;
    const VkMemoryPropertyFlags flags = a.properties.memoryTypes[allocation->memoryType].propertyFlags;
    if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0 || (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0)
        return VK_SUCCESS;
    if (size == VK_WHOLE_SIZE || offset + size > allocation->size)
        size = allocation->size > offset ? allocation->size - offset : 0;
    // The range must start and end on the non-coherent atom and stay inside the memory object.
    const VkDeviceSize memorySize = allocation->block != nullptr ? allocation->block->size : allocation->size;
    const VkDeviceSize atom = a.nonCoherentAtomSize;
    const VkDeviceSize begin = (allocation->offset + offset) / atom * atom;
    VkDeviceSize end = AlignUp(allocation->offset + offset + size, atom);
    auto range = VkStruct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    range.memory = allocation->memory;
    range.offset = begin;
    range.size = end >= memorySize ? VK_WHOLE_SIZE : end - begin;
    return flush ? a.flushRanges(a.info.device, 1, &range) : a.invalidateRanges(a.info.device, 1, &range);
}
} // namespace

VkResult FlushAllocation(Allocator* allocator, Allocation allocation, VkDeviceSize offset, VkDeviceSize size)
{
    return SyncRange(allocator, allocation, offset, size, true);
}

VkResult InvalidateAllocation(Allocator* allocator, Allocation allocation, VkDeviceSize offset, VkDeviceSize size)
{
    return SyncRange(allocator, allocation, offset, size, false);
}

std::vector<HeapBudget> GetHeapBudgets(Allocator* allocator)
{
    std::vector<HeapBudget> budgets;
    if (allocator == nullptr)
        return budgets;
    Allocator& a = *allocator;
    budgets.resize(a.properties.memoryHeapCount);
    auto driverBudget = VkStruct<VkPhysicalDeviceMemoryBudgetPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT);
    const bool fromDriver = a.info.memoryBudget && a.getMemoryProperties2 != nullptr;
    if (fromDriver)
    {
        auto properties = VkStruct<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
        properties.pNext = &driverBudget;
        a.getMemoryProperties2(a.info.physicalDevice, &properties);
    }
    for (uint32_t heap = 0; heap < a.properties.memoryHeapCount; ++heap)
    {
        HeapBudget& budget = budgets[heap];
        budget.blockBytes = a.heapBlockBytes[heap];
        budget.allocationBytes = a.heapAllocationBytes[heap];
        if (fromDriver && driverBudget.heapBudget[heap] != 0)
        {
            budget.usage = driverBudget.heapUsage[heap];
            budget.budget = driverBudget.heapBudget[heap];
        }
        else
        {
            budget.usage = budget.blockBytes;
            budget.budget = a.properties.memoryHeaps[heap].size / 10 * 8;
        }
    }
    return budgets;
}

const VkPhysicalDeviceMemoryProperties& GetMemoryProperties(Allocator* allocator) { return allocator->properties; }

uint32_t GetDeviceMemoryCount(Allocator* allocator) { return allocator != nullptr ? allocator->deviceMemoryCount : 0; }
} // namespace Quillfern::RHI::VulkanMemory

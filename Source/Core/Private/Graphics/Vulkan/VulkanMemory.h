#pragma once
// Device memory for buffers and images: large blocks per memory type carved into sub-allocations, so a
// resource costs no vkAllocateMemory of its own. Host-visible blocks stay mapped for their whole life.
// Buffers and images come from separate blocks, so the adapter's buffer-image granularity never applies
// between neighbours. Entry points outside the device table are taken through the two getters given at
// creation.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace Quillfern::RHI::VulkanMemory
{
struct Allocator;
struct AllocationRecord;
using Allocation = AllocationRecord*;

enum class MemoryUsage : uint8_t
{
    Unknown = 0,          // only the required flags decide
    AutoPreferDevice = 1, // device-local first
    AutoPreferHost = 2,   // host memory first
};

namespace AllocationFlags
{
enum : uint32_t
{
    Mapped = 1 << 0,              // keep a CPU pointer for the allocation's whole life
    HostSequentialWrite = 1 << 1, // the CPU writes it front to back (uncached memory is fine)
    HostRandomAccess = 1 << 2,    // the CPU reads it (cached memory preferred)
    Dedicated = 1 << 3,           // its own vkAllocateMemory
};
}

struct AllocationCreateInfo
{
    MemoryUsage usage = MemoryUsage::Unknown;
    uint32_t flags = 0;
    VkMemoryPropertyFlags requiredFlags = 0;
};

struct AllocationInfo
{
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    void* mapped = nullptr;
    uint32_t memoryType = 0;
};

struct AllocatorCreateInfo
{
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;
    uint32_t apiVersion = VK_API_VERSION_1_3;
    bool bufferDeviceAddress = false; // blocks are allocated with the device-address flag
    bool memoryBudget = false;        // VK_EXT_memory_budget is enabled on the device
    const VkAllocationCallbacks* callbacks = nullptr;
    VkDeviceSize preferredBlockSize = 0; // 0: 64 MiB, or an eighth of a smaller heap
};

struct HeapBudget
{
    VkDeviceSize blockBytes = 0;      // bytes held in device memory objects
    VkDeviceSize allocationBytes = 0; // bytes handed to resources
    VkDeviceSize usage = 0;           // the driver's figure with the budget extension, else blockBytes
    VkDeviceSize budget = 0;          // the driver's figure, else 80% of the heap
};

VkResult CreateAllocator(const AllocatorCreateInfo& info, Allocator** out);
void DestroyAllocator(Allocator* allocator);

VkResult CreateBuffer(Allocator* allocator, const VkBufferCreateInfo* bufferInfo, const AllocationCreateInfo* allocInfo,
                      VkBuffer* buffer, Allocation* allocation, AllocationInfo* resultInfo);
void DestroyBuffer(Allocator* allocator, VkBuffer buffer, Allocation allocation);
VkResult CreateImage(Allocator* allocator, const VkImageCreateInfo* imageInfo, const AllocationCreateInfo* allocInfo,
                     VkImage* image, Allocation* allocation, AllocationInfo* resultInfo);
void DestroyImage(Allocator* allocator, VkImage image, Allocation allocation);

// Raw memory for a resource made elsewhere; `optimal` marks an optimally tiled image.
VkResult AllocateMemory(Allocator* allocator, const VkMemoryRequirements& requirements,
                        const AllocationCreateInfo& info, bool optimal, Allocation* out);
void FreeMemory(Allocator* allocator, Allocation allocation);
AllocationInfo GetAllocationInfo(const Allocation allocation);

// Make CPU writes visible to the device, or device writes visible to the CPU. Nothing to do (success)
// for host-coherent memory; the range is widened to the adapter's non-coherent atom.
VkResult FlushAllocation(Allocator* allocator, Allocation allocation, VkDeviceSize offset, VkDeviceSize size);
VkResult InvalidateAllocation(Allocator* allocator, Allocation allocation, VkDeviceSize offset, VkDeviceSize size);

// One entry per memory heap.
std::vector<HeapBudget> GetHeapBudgets(Allocator* allocator);
const VkPhysicalDeviceMemoryProperties& GetMemoryProperties(Allocator* allocator);
// Live device memory objects (blocks and dedicated allocations), for tests and reports.
uint32_t GetDeviceMemoryCount(Allocator* allocator);
} // namespace Quillfern::RHI::VulkanMemory

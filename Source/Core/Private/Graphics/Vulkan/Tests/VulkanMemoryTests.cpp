#include "VulkanTestDevice.h"

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;
using VulkanTesting::DeviceTest;

TEST_F(DeviceTest, MemoryBlocksAreSharedAndReturned)
{
    VulkanMemory::Allocator* allocator = impl().allocator;
    ASSERT_NE(allocator, nullptr);
    WaitIdle(device());
    const uint32_t before = VulkanMemory::GetDeviceMemoryCount(allocator);
    std::vector<BufferHandle> buffers;
    BufferDesc desc{65536, BufferUsage::Storage, uint8_t(BufferMemory::DeviceLocal), nullptr};
    for (int i = 0; i < 64; ++i)
        buffers.push_back(CreateBufferResource(device(), &desc));
    // 64 resources, at most one new block of device memory.
    EXPECT_LE(VulkanMemory::GetDeviceMemoryCount(allocator), before + 1);
    const VideoMemoryUsage usage = GetVideoMemoryUsage(device());
    EXPECT_GT(usage.budget, 0u);
    EXPECT_GE(usage.usage, 64u * 65536u);
    for (BufferHandle buffer : buffers)
        DestroyResource(device(), buffer);
    for (int i = 0; i < 2; ++i)
    {
        BeginFrame(device());
        EndFrame(device());
    }
    EXPECT_LE(VulkanMemory::GetDeviceMemoryCount(allocator), before + 1);
}

TEST_F(DeviceTest, AllocationsInOneBlockDoNotOverlap)
{
    VulkanMemory::Allocator* allocator = impl().allocator;
    VkMemoryRequirements requirements{};
    requirements.memoryTypeBits = ~0u;
    VulkanMemory::AllocationCreateInfo info;
    info.usage = VulkanMemory::MemoryUsage::AutoPreferHost;
    info.flags = VulkanMemory::AllocationFlags::Mapped | VulkanMemory::AllocationFlags::HostSequentialWrite;
    struct Request
    {
        VkDeviceSize size, alignment;
    };
    const Request requests[] = {{100, 1}, {4096, 4096}, {3, 256}, {65536, 64}, {1, 1}};
    std::vector<VulkanMemory::Allocation> allocations;
    for (const Request& r : requests)
    {
        requirements.size = r.size;
        requirements.alignment = r.alignment;
        VulkanMemory::Allocation allocation = nullptr;
        ASSERT_EQ(VulkanMemory::AllocateMemory(allocator, requirements, info, false, &allocation), VK_SUCCESS);
        const VulkanMemory::AllocationInfo placed = VulkanMemory::GetAllocationInfo(allocation);
        EXPECT_EQ(placed.offset % r.alignment, 0u);
        ASSERT_NE(placed.mapped, nullptr);
        for (VulkanMemory::Allocation other : allocations)
        {
            const VulkanMemory::AllocationInfo o = VulkanMemory::GetAllocationInfo(other);
            if (o.memory == placed.memory)
            {
                EXPECT_TRUE(placed.offset + placed.size <= o.offset || o.offset + o.size <= placed.offset);
            }
        }
        allocations.push_back(allocation);
    }
    // Freeing the middle and asking again reuses the hole.
    const VulkanMemory::AllocationInfo hole = VulkanMemory::GetAllocationInfo(allocations[1]);
    VulkanMemory::FreeMemory(allocator, allocations[1]);
    requirements.size = 4096;
    requirements.alignment = 4096;
    ASSERT_EQ(VulkanMemory::AllocateMemory(allocator, requirements, info, false, &allocations[1]), VK_SUCCESS);
    const VulkanMemory::AllocationInfo refilled = VulkanMemory::GetAllocationInfo(allocations[1]);
    if (refilled.memory == hole.memory)
    {
        EXPECT_LE(refilled.offset, hole.offset); // first fit: the hole or an earlier gap
    }
    EXPECT_EQ(VulkanMemory::FlushAllocation(allocator, allocations[0], 0, VK_WHOLE_SIZE), VK_SUCCESS);
    EXPECT_EQ(VulkanMemory::InvalidateAllocation(allocator, allocations[0], 0, 50), VK_SUCCESS);
    for (VulkanMemory::Allocation allocation : allocations)
        VulkanMemory::FreeMemory(allocator, allocation);
}

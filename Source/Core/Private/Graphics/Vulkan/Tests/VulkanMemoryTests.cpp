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

TEST_F(DeviceTest, FreedRangesMergeAndEmptyBlocksGoBack)
{
    // An allocator of its own with 1 MiB blocks, so the test sees every block it makes.
    VulkanMemory::AllocatorCreateInfo info;
    info.instance = impl().instance;
    info.physicalDevice = impl().physicalDevice;
    info.device = impl().device;
    info.getInstanceProcAddr = VulkanLoader::GetInstanceProcAddr();
    info.getDeviceProcAddr = impl().fi.vkGetDeviceProcAddr;
    info.preferredBlockSize = 1 << 20;
    VulkanMemory::Allocator* allocator = nullptr;
    ASSERT_EQ(VulkanMemory::CreateAllocator(info, &allocator), VK_SUCCESS);
    VulkanMemory::AllocationCreateInfo request;
    request.usage = VulkanMemory::MemoryUsage::AutoPreferDevice;
    VkMemoryRequirements requirements{};
    requirements.memoryTypeBits = ~0u;
    requirements.size = 64 << 10;
    requirements.alignment = 64 << 10;
    auto allocate = [&](VkDeviceSize size) {
        requirements.size = size;
        VulkanMemory::Allocation allocation = nullptr;
        EXPECT_EQ(VulkanMemory::AllocateMemory(allocator, requirements, request, false, &allocation), VK_SUCCESS);
        return allocation;
    };
    auto bytesInUse = [&] {
        VkDeviceSize bytes = 0;
        for (const VulkanMemory::HeapBudget& heap : VulkanMemory::GetHeapBudgets(allocator))
            bytes += heap.allocationBytes;
        return bytes;
    };

    // Sixteen 64 KiB pieces fill one block; the seventeenth opens a second.
    std::vector<VulkanMemory::Allocation> pieces;
    for (int i = 0; i < 16; ++i)
        pieces.push_back(allocate(64 << 10));
    EXPECT_EQ(VulkanMemory::GetDeviceMemoryCount(allocator), 1u);
    const VkDeviceMemory first = VulkanMemory::GetAllocationInfo(pieces[0]).memory;
    VulkanMemory::Allocation spill = allocate(64 << 10);
    EXPECT_EQ(VulkanMemory::GetDeviceMemoryCount(allocator), 2u);
    EXPECT_EQ(bytesInUse(), VkDeviceSize(17) << 16);

    // Freed in an interleaved order, the holes merge back into one range: half the block fits in it again.
    for (size_t i = 1; i < 8; i += 2)
        VulkanMemory::FreeMemory(allocator, pieces[i]);
    for (size_t i = 0; i < 8; i += 2)
        VulkanMemory::FreeMemory(allocator, pieces[i]);
    VulkanMemory::Allocation half = allocate(512 << 10);
    EXPECT_EQ(VulkanMemory::GetAllocationInfo(half).memory, first);
    EXPECT_EQ(VulkanMemory::GetAllocationInfo(half).offset, 0u);
    EXPECT_EQ(VulkanMemory::GetDeviceMemoryCount(allocator), 2u);

    // Emptying both blocks keeps one for the next burst and gives the other back.
    VulkanMemory::FreeMemory(allocator, half);
    for (size_t i = 8; i < 16; ++i)
        VulkanMemory::FreeMemory(allocator, pieces[i]);
    EXPECT_EQ(VulkanMemory::GetDeviceMemoryCount(allocator), 2u);
    VulkanMemory::FreeMemory(allocator, spill);
    EXPECT_EQ(VulkanMemory::GetDeviceMemoryCount(allocator), 1u);
    EXPECT_EQ(bytesInUse(), 0u);
    // More than half a block gets memory of its own, returned when freed.
    VulkanMemory::Allocation large = allocate(768 << 10);
    EXPECT_EQ(VulkanMemory::GetDeviceMemoryCount(allocator), 2u);
    VulkanMemory::FreeMemory(allocator, large);
    EXPECT_EQ(VulkanMemory::GetDeviceMemoryCount(allocator), 1u);
    VulkanMemory::DestroyAllocator(allocator);
}

TEST(VulkanMemory, GraphicsMemoryReturnsToItsStartAtTeardown)
{
    if (SharedDevice() == nullptr)
        GTEST_SKIP() << "no Vulkan device on this machine";
    const auto tag = static_cast<uint8_t>(MemoryTag::Graphics);
    const uint64_t bytes = Memory::GetAllocatedBytes(tag);
    const uint64_t count = Memory::GetAllocationCount(tag);
    Quillfern::Testing::ScopedLogCapture capture;
    Device* device = Device::Create(DeviceDesc{true, -1, true});
    ASSERT_NE(device, nullptr);
    // Blocks, ring growth, staging, a loss with a host-memory ring block and a rebuild, then one leaked texture.
    BufferDesc desc{1 << 20, BufferUsage::Storage | BufferUsage::TransferDst, uint8_t(BufferMemory::DeviceLocal), nullptr};
    std::vector<BufferHandle> buffers;
    for (int i = 0; i < 40; ++i)
        buffers.push_back(CreateBufferResource(*device, &desc));
    BeginFrame(*device);
    AllocateUpload(*device, 5 << 20, 256);
    EndFrame(*device);
    UploadBuffer(*device, buffers[0], std::vector<uint8_t>(1000, 1), 0);
    SimulateDeviceLoss(*device, 0);
    BeginFrame(*device);
    AllocateUpload(*device, 5 << 20, 256);
    EndFrame(*device);
    ASSERT_TRUE(Recover(*device));
    for (BufferHandle buffer : buffers)
        DestroyResource(*device, buffer);
    TextureDesc texture;
    texture.width = 4;
    texture.height = 4;
    texture.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
    texture.usage = TextureUsage::Sampled;
    EXPECT_TRUE(CreateTextureResource(*device, &texture));
    Device::Destroy(device);
    EXPECT_EQ(Memory::GetAllocatedBytes(tag), bytes);
    EXPECT_EQ(Memory::GetAllocationCount(tag), count);
    const auto records = capture.Take();
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "1 texture object(s) leaked at device teardown"), 1u);
    for (const auto& record : records)
        EXPECT_FALSE(record.Category == "Vulkan" && record.Level >= LogLevel::Error) << record.Message;
}

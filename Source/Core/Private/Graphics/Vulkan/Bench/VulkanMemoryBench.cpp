// 2000 64 KiB device-local buffers and 200 256x256 RGBA8 textures, created over three frames and
// destroyed two frames after their creation, as the device layer's deferred release does. Ours carves
// them from shared blocks; the peer gives every resource its own vkAllocateMemory.
#include "VulkanDevice.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Quillfern;
using namespace Quillfern::RHI;

namespace
{
constexpr int BufferCount = 2000;
constexpr int TextureCount = 200;
constexpr int Frames = 3;

struct Bench
{
    Device* device = nullptr;
    PFN_vkCreateBuffer createBuffer = nullptr;
    PFN_vkDestroyBuffer destroyBuffer = nullptr;
    PFN_vkCreateImage createImage = nullptr;
    PFN_vkDestroyImage destroyImage = nullptr;
    PFN_vkAllocateMemory allocateMemory = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkBindBufferMemory bindBuffer = nullptr;
    PFN_vkBindImageMemory bindImage = nullptr;
    PFN_vkGetBufferMemoryRequirements bufferRequirements = nullptr;
    PFN_vkGetImageMemoryRequirements imageRequirements = nullptr;
};

Bench& Shared()
{
    static Bench bench = [] {
        Bench b;
        b.device = Device::Create(DeviceDesc{false, -1, true});
        if (b.device == nullptr)
            return b;
        DeviceImpl& impl = *b.device->impl;
        auto get = [&](const char* name) { return impl.fi.vkGetDeviceProcAddr(impl.device, name); };
        b.createBuffer = reinterpret_cast<PFN_vkCreateBuffer>(get("vkCreateBuffer"));
        b.destroyBuffer = reinterpret_cast<PFN_vkDestroyBuffer>(get("vkDestroyBuffer"));
        b.createImage = reinterpret_cast<PFN_vkCreateImage>(get("vkCreateImage"));
        b.destroyImage = reinterpret_cast<PFN_vkDestroyImage>(get("vkDestroyImage"));
        b.allocateMemory = reinterpret_cast<PFN_vkAllocateMemory>(get("vkAllocateMemory"));
        b.freeMemory = reinterpret_cast<PFN_vkFreeMemory>(get("vkFreeMemory"));
        b.bindBuffer = reinterpret_cast<PFN_vkBindBufferMemory>(get("vkBindBufferMemory"));
        b.bindImage = reinterpret_cast<PFN_vkBindImageMemory>(get("vkBindImageMemory"));
        b.bufferRequirements = reinterpret_cast<PFN_vkGetBufferMemoryRequirements>(get("vkGetBufferMemoryRequirements"));
        b.imageRequirements = reinterpret_cast<PFN_vkGetImageMemoryRequirements>(get("vkGetImageMemoryRequirements"));
        return b;
    }();
    return bench;
}

VkBufferCreateInfo BufferInfo()
{
    auto info = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = 65536;
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return info;
}

VkImageCreateInfo ImageInfo()
{
    auto info = VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {256, 256, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return info;
}

uint32_t DeviceLocalType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t bits)
{
    for (uint32_t type = 0; type < properties.memoryTypeCount; ++type)
        if ((bits & (1u << type)) != 0 &&
            (properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0)
            return type;
    for (uint32_t type = 0; type < properties.memoryTypeCount; ++type)
        if ((bits & (1u << type)) != 0)
            return type;
    return 0;
}

struct PeerBuffer
{
    VkBuffer buffer;
    VkDeviceMemory memory;
};
struct PeerImage
{
    VkImage image;
    VkDeviceMemory memory;
};
struct OurBuffer
{
    VkBuffer buffer;
    VulkanMemory::Allocation allocation;
};
struct OurImage
{
    VkImage image;
    VulkanMemory::Allocation allocation;
};

void ResourceChurn_Ours(benchmark::State& state)
{
    Bench& bench = Shared();
    if (bench.device == nullptr)
    {
        state.SkipWithError("no Vulkan device");
        return;
    }
    DeviceImpl& impl = *bench.device->impl;
    const VkBufferCreateInfo bufferInfo = BufferInfo();
    const VkImageCreateInfo imageInfo = ImageInfo();
    VulkanMemory::AllocationCreateInfo allocInfo;
    allocInfo.usage = VulkanMemory::MemoryUsage::AutoPreferDevice;
    std::vector<OurBuffer> buffers[Frames];
    std::vector<OurImage> images[Frames];
    for (auto _ : state)
    {
        for (int frame = 0; frame < Frames + 2; ++frame)
        {
            // Frame f releases what frame f - 2 created.
            if (frame >= 2)
            {
                for (const OurBuffer& b : buffers[frame - 2])
                    VulkanMemory::DestroyBuffer(impl.allocator, b.buffer, b.allocation);
                for (const OurImage& i : images[frame - 2])
                    VulkanMemory::DestroyImage(impl.allocator, i.image, i.allocation);
                buffers[frame - 2].clear();
                images[frame - 2].clear();
            }
            if (frame >= Frames)
                continue;
            for (int k = 0; k < BufferCount / Frames + (frame == 0 ? BufferCount % Frames : 0); ++k)
            {
                OurBuffer b{};
                VulkanMemory::CreateBuffer(impl.allocator, &bufferInfo, &allocInfo, &b.buffer, &b.allocation, nullptr);
                buffers[frame].push_back(b);
            }
            for (int k = 0; k < TextureCount / Frames + (frame == 0 ? TextureCount % Frames : 0); ++k)
            {
                OurImage i{};
                VulkanMemory::CreateImage(impl.allocator, &imageInfo, &allocInfo, &i.image, &i.allocation, nullptr);
                images[frame].push_back(i);
            }
        }
    }
}

void ResourceChurn_Peer(benchmark::State& state)
{
    Bench& bench = Shared();
    if (bench.device == nullptr)
    {
        state.SkipWithError("no Vulkan device");
        return;
    }
    DeviceImpl& impl = *bench.device->impl;
    const VkDevice device = impl.device;
    const VkPhysicalDeviceMemoryProperties& properties = VulkanMemory::GetMemoryProperties(impl.allocator);
    const VkBufferCreateInfo bufferInfo = BufferInfo();
    const VkImageCreateInfo imageInfo = ImageInfo();
    auto flags = VkStruct<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    std::vector<PeerBuffer> buffers[Frames];
    std::vector<PeerImage> images[Frames];
    for (auto _ : state)
    {
        for (int frame = 0; frame < Frames + 2; ++frame)
        {
            if (frame >= 2)
            {
                for (const PeerBuffer& b : buffers[frame - 2])
                {
                    bench.destroyBuffer(device, b.buffer, nullptr);
                    bench.freeMemory(device, b.memory, nullptr);
                }
                for (const PeerImage& i : images[frame - 2])
                {
                    bench.destroyImage(device, i.image, nullptr);
                    bench.freeMemory(device, i.memory, nullptr);
                }
                buffers[frame - 2].clear();
                images[frame - 2].clear();
            }
            if (frame >= Frames)
                continue;
            for (int k = 0; k < BufferCount / Frames + (frame == 0 ? BufferCount % Frames : 0); ++k)
            {
                PeerBuffer b{};
                bench.createBuffer(device, &bufferInfo, nullptr, &b.buffer);
                VkMemoryRequirements requirements;
                bench.bufferRequirements(device, b.buffer, &requirements);
                auto allocate = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
                allocate.pNext = &flags;
                allocate.allocationSize = requirements.size;
                allocate.memoryTypeIndex = DeviceLocalType(properties, requirements.memoryTypeBits);
                bench.allocateMemory(device, &allocate, nullptr, &b.memory);
                bench.bindBuffer(device, b.buffer, b.memory, 0);
                buffers[frame].push_back(b);
            }
            for (int k = 0; k < TextureCount / Frames + (frame == 0 ? TextureCount % Frames : 0); ++k)
            {
                PeerImage i{};
                bench.createImage(device, &imageInfo, nullptr, &i.image);
                VkMemoryRequirements requirements;
                bench.imageRequirements(device, i.image, &requirements);
                auto allocate = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
                allocate.allocationSize = requirements.size;
                allocate.memoryTypeIndex = DeviceLocalType(properties, requirements.memoryTypeBits);
                bench.allocateMemory(device, &allocate, nullptr, &i.memory);
                bench.bindImage(device, i.image, i.memory, 0);
                images[frame].push_back(i);
            }
        }
    }
}
} // namespace

BENCHMARK(ResourceChurn_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ResourceChurn_Peer)->Unit(benchmark::kMillisecond);

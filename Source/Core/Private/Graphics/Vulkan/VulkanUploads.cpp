// Moving bytes between the CPU and the device outside the frame: immediate submissions, staged uploads
// batched into the next submission, mip chains and readbacks.
#include "VulkanDevice.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::RHI
{
namespace
{
VkImageAspectFlags AspectOf(uint8_t format)
{
    return format == static_cast<uint8_t>(PixelFormat::D32Float) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}
bool IsDepth(uint8_t format) { return format == static_cast<uint8_t>(PixelFormat::D32Float); }

// Where a write leaves a texture: ready for sampling, or still a transfer destination when it has no
// Sampled usage (the shader-read layout requires it).
ResourceState WrittenState(const TextureRecord& texture)
{
    return (texture.usage & TextureUsage::Sampled) != 0 ? ResourceState::ShaderResource : ResourceState::TransferDst;
}

// The texels of an upload in a fresh staging buffer. Without one (the device is lost, or the staging
// creation failed and logged) the upload is dropped; a loss still lands the state callers expect.
StagingBuffer StageTexels(DeviceImpl& impl, TextureRecord& texture, std::span<const uint8_t> data)
{
    StagingBuffer staging;
    if (!impl.lost)
        staging = CreateStaging(impl, data.size(), 0);
    if (staging.mapped == nullptr)
    {
        if (impl.lost)
            texture.state = static_cast<uint8_t>(WrittenState(texture));
        return staging;
    }
    std::memcpy(staging.mapped, data.data(), data.size());
    VulkanMemory::FlushAllocation(impl.allocator, staging.allocation, 0, data.size());
    return staging;
}

// A copy needs the transfer usage of its direction and a single-sampled image; anything else would be an
// invalid command, which a driver may answer with a lost device.
bool CanCopy(const TextureRecord& texture, const char* operation, uint8_t usage, const char* usageName)
{
    if ((texture.usage & usage) == 0)
    {
        QF_LOG_ERROR(LogCategory, "{}: the texture wasn't created with {} usage", operation, usageName);
        return false;
    }
    if (texture.samples >= 2)
    {
        QF_LOG_ERROR(LogCategory, "{}: a {}x multisampled texture can't be copied", operation, texture.samples);
        return false;
    }
    return true;
}

int32_t MipSize(int32_t size, uint32_t mip) { return std::max(mip < 31 ? size >> mip : 0, 1); }

uint64_t MipBytes(const TextureRecord& texture, uint32_t mip)
{
    return RegionByteSize(static_cast<PixelFormat>(texture.format), MipSize(texture.width, mip),
                          MipSize(texture.height, mip)) *
           texture.depth;
}

bool Overlaps(const PendingTextureUpload& a, const PendingTextureUpload& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void RecordBufferQueue(DeviceImpl& impl, VkCommandBuffer commandBuffer, ReleaseList& list)
{
    for (const PendingBufferUpload& entry : impl.pendingBufferUploads)
    {
        auto region = VkStruct<VkBufferCopy2>(VK_STRUCTURE_TYPE_BUFFER_COPY_2);
        region.srcOffset = 0;
        region.dstOffset = entry.offset;
        region.size = entry.size;
        auto copy = VkStruct<VkCopyBufferInfo2>(VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2);
        copy.srcBuffer = entry.staging;
        copy.dstBuffer = entry.destination;
        copy.regionCount = 1;
        copy.pRegions = &region;
        impl.fd.vkCmdCopyBuffer2(commandBuffer, &copy);
    }
    auto barrier = VkStruct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT;
    auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    impl.fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);
    for (const PendingBufferUpload& entry : impl.pendingBufferUploads)
        list.buffers.push_back({entry.staging, entry.stagingAllocation});
    impl.pendingBufferUploads.clear();
}

void RecordTextureQueue(DeviceImpl& impl, VkCommandBuffer commandBuffer, ReleaseList& list)
{
    auto& queue = impl.pendingTextureUploads;
    for (size_t i = 0; i < queue.size(); ++i)
    {
        if (queue[i].recorded != 0)
            continue;
        TextureRecord* texture = impl.textures.Resolve(queue[i].texture.Value);
        const bool live = texture != nullptr && texture->image != VK_NULL_HANDLE;
        if (live)
            RecordImageTransition(impl, commandBuffer, texture->image, static_cast<ResourceState>(queue[i].stateAtQueue),
                                  ResourceState::TransferDst, IsDepth(texture->format), false);
        size_t barrierMark = i;
        for (size_t j = i; j < queue.size(); ++j)
        {
            PendingTextureUpload& entry = queue[j];
            if (entry.recorded != 0 || !(entry.texture == queue[i].texture))
                continue;
            entry.recorded = 1;
            list.buffers.push_back({entry.staging, entry.stagingAllocation});
            if (!live)
                continue;
            // Copies into one mip keep their call order only where their rectangles overlap.
            bool overlap = false;
            for (size_t k = barrierMark; k < j && !overlap; ++k)
                overlap = queue[k].texture == entry.texture && queue[k].mip == entry.mip && Overlaps(queue[k], entry);
            if (overlap)
            {
                auto barrier = VkStruct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
                barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
                barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
                barrier.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
                barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
                auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
                dependency.memoryBarrierCount = 1;
                dependency.pMemoryBarriers = &barrier;
                impl.fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);
                barrierMark = j;
            }
            auto region = VkStruct<VkBufferImageCopy2>(VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2);
            region.imageSubresource = {AspectOf(texture->format), entry.mip, 0, 1};
            region.imageOffset = {entry.x, entry.y, 0};
            region.imageExtent = {static_cast<uint32_t>(entry.width), static_cast<uint32_t>(entry.height), 1};
            auto copy = VkStruct<VkCopyBufferToImageInfo2>(VK_STRUCTURE_TYPE_COPY_BUFFER_TO_IMAGE_INFO_2);
            copy.srcBuffer = entry.staging;
            copy.dstImage = texture->image;
            copy.dstImageLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            copy.regionCount = 1;
            copy.pRegions = &region;
            impl.fd.vkCmdCopyBufferToImage2(commandBuffer, &copy);
        }
        if (live)
            RecordImageTransition(impl, commandBuffer, texture->image, ResourceState::TransferDst,
                                  WrittenState(*texture), IsDepth(texture->format), false);
    }
    queue.clear();
}
} // namespace

VkCommandBuffer BeginImmediate(DeviceImpl& impl)
{
    const VkDevice device = impl.device;
    const VkFence immediateFence = impl.immediateFence;
    const VkCommandPool immediatePool = impl.immediatePool;
    const VkCommandBuffer immediateBuffer = impl.immediateBuffer;
    const VulkanLoader::DeviceTable& fd = impl.fd;
    CheckResult(impl, fd.vkResetFences(device, 1, &immediateFence), "fd.vkResetFences(device, 1, &immediateFence)");
    CheckResult(impl, fd.vkResetCommandPool(device, immediatePool, 0), "fd.vkResetCommandPool(device, immediatePool, 0)");
    auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    CheckResult(impl, fd.vkBeginCommandBuffer(immediateBuffer, &begin), "fd.vkBeginCommandBuffer(immediateBuffer, &begin)");
    if (!impl.pendingBufferUploads.empty() || !impl.pendingTextureUploads.empty())
        RecordPendingUploads(impl, immediateBuffer, impl.immediateReleaseList);
    return immediateBuffer;
}

void EndImmediate(DeviceImpl& impl)
{
    const VkDevice device = impl.device;
    const VkQueue queue = impl.queue;
    const VkFence immediateFence = impl.immediateFence;
    const VkCommandBuffer immediateBuffer = impl.immediateBuffer;
    const VulkanLoader::DeviceTable& fd = impl.fd;
    CheckResult(impl, fd.vkEndCommandBuffer(immediateBuffer), "fd.vkEndCommandBuffer(immediateBuffer)");
    auto bufferInfo = VkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
    bufferInfo.commandBuffer = immediateBuffer;
    auto submit = VkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &bufferInfo;
    const bool submitted = CheckResult(impl, fd.vkQueueSubmit2(queue, 1, &submit, immediateFence),
                                       "fd.vkQueueSubmit2(queue, 1, &submit, immediateFence)");
    if (submitted && !impl.lost)
        CheckResult(impl, fd.vkWaitForFences(device, 1, &immediateFence, VK_TRUE, UINT64_MAX),
                    "fd.vkWaitForFences(device, 1, &immediateFence, VK_TRUE, UINT64_MAX)");
    ProcessReleaseList(impl, impl.immediateReleaseList);
}

StagingBuffer CreateStaging(DeviceImpl& impl, uint64_t size, uint32_t kind)
{
    StagingBuffer staging;
    auto bufferInfo = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = size;
    bufferInfo.usage = kind == 0 ? VK_BUFFER_USAGE_TRANSFER_SRC_BIT : VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VulkanMemory::AllocationCreateInfo allocInfo;
    allocInfo.usage = VulkanMemory::MemoryUsage::AutoPreferHost;
    allocInfo.flags = VulkanMemory::AllocationFlags::Mapped |
                      (kind == 0 ? VulkanMemory::AllocationFlags::HostSequentialWrite
                                 : VulkanMemory::AllocationFlags::HostRandomAccess);
    VulkanMemory::AllocationInfo resultInfo;
    VkResult result = VK_SUCCESS;
    if (impl.injectedAllocationFailures > 0)
    {
        --impl.injectedAllocationFailures;
        result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    else
        result = VulkanMemory::CreateBuffer(impl.allocator, &bufferInfo, &allocInfo, &staging.buffer,
                                            &staging.allocation, &resultInfo);
    if (result != VK_SUCCESS)
    {
        CheckResult(impl, result,
                    "VulkanMemory::CreateBuffer(impl.allocator, &bufferInfo, &allocInfo, &staging.buffer, &staging.allocation, "
                    "&resultInfo)");
        return {};
    }
    staging.mapped = resultInfo.mapped;
    return staging;
}

void DestroyStaging(DeviceImpl& impl, StagingBuffer& staging)
{
    VulkanMemory::DestroyBuffer(impl.allocator, staging.buffer, staging.allocation);
    staging = {};
}

void RecordPendingUploads(DeviceImpl& impl, VkCommandBuffer commandBuffer, ReleaseList& list)
{
    if (!impl.pendingBufferUploads.empty())
        RecordBufferQueue(impl, commandBuffer, list);
    if (!impl.pendingTextureUploads.empty())
        RecordTextureQueue(impl, commandBuffer, list);
}

void FlushPendingUploads(DeviceImpl& impl)
{
    if ((impl.pendingBufferUploads.empty() && impl.pendingTextureUploads.empty()) || impl.lost)
        return;
    BeginImmediate(impl);
    EndImmediate(impl);
}

void DropPendingUploads(DeviceImpl& impl)
{
    for (const PendingBufferUpload& entry : impl.pendingBufferUploads)
        VulkanMemory::DestroyBuffer(impl.allocator, entry.staging, entry.stagingAllocation);
    for (const PendingTextureUpload& entry : impl.pendingTextureUploads)
        VulkanMemory::DestroyBuffer(impl.allocator, entry.staging, entry.stagingAllocation);
    impl.pendingBufferUploads.clear();
    impl.pendingTextureUploads.clear();
}

void UploadBuffer(Device& device, BufferHandle handle, std::span<const uint8_t> data, uint64_t offset)
{
    DeviceImpl& impl = *device.impl;
    BufferRecord* record = impl.buffers.Resolve(handle.Value);
    if (record == nullptr || data.empty())
    {
        QF_LOG_WARN(LogCategory, "UploadBuffer: invalid handle or empty data");
        return;
    }
    if (offset > record->size || data.size() > record->size - offset)
    {
        QF_LOG_ERROR(LogCategory, "UploadBuffer: range {}..{} exceeds buffer size {}", offset, offset + data.size(),
                     record->size);
        return;
    }
    // A staged copy writes the buffer as a transfer destination; mapped memory takes a plain copy.
    const bool mappable = record->memory == static_cast<uint8_t>(BufferMemory::Upload) ||
                          record->memory == static_cast<uint8_t>(BufferMemory::Readback);
    if (!mappable && (record->usage & BufferUsage::TransferDst) == 0)
    {
        QF_LOG_ERROR(LogCategory, "UploadBuffer: the buffer wasn't created with TransferDst usage");
        return;
    }
    if (impl.lost)
        return;
    if (record->mapped != nullptr)
    {
        std::memcpy(static_cast<uint8_t*>(record->mapped) + offset, data.data(), data.size());
        // Host-coherent memory makes this a no-op; other memory needs the flush to be seen.
        VulkanMemory::FlushAllocation(impl.allocator, record->allocation, offset, data.size());
        return;
    }
    StagingBuffer staging = CreateStaging(impl, data.size(), 0);
    if (staging.mapped == nullptr)
        return; // logged by the staging creation; the upload is dropped
    std::memcpy(staging.mapped, data.data(), data.size());
    VulkanMemory::FlushAllocation(impl.allocator, staging.allocation, 0, data.size());
    impl.pendingBufferUploads.push_back({staging.buffer, staging.allocation, record->buffer, offset, data.size()});
}

void UploadTexture(Device& device, TextureHandle handle, std::span<const uint8_t> data, uint32_t mip, uint32_t layer)
{
    DeviceImpl& impl = *device.impl;
    TextureRecord* texture = impl.textures.Resolve(handle.Value);
    if (texture == nullptr || data.empty())
    {
        QF_LOG_WARN(LogCategory, "UploadTexture: invalid handle or empty data");
        return;
    }
    if (mip >= texture->mips)
    {
        QF_LOG_ERROR(LogCategory, "UploadTexture: mip {} out of range ({})", mip, texture->mips);
        return;
    }
    if (layer >= texture->layers)
    {
        QF_LOG_ERROR(LogCategory, "UploadTexture: layer {} out of range ({})", layer, texture->layers);
        return;
    }
    const uint64_t expected = MipBytes(*texture, mip);
    if (data.size() != expected)
    {
        QF_LOG_ERROR(LogCategory, "UploadTexture: {} bytes provided, mip {} expects {}", data.size(), mip, expected);
        return;
    }
    if (!CanCopy(*texture, "UploadTexture", TextureUsage::TransferDst, "TransferDst"))
        return;
    StagingBuffer staging = StageTexels(impl, *texture, data);
    if (staging.mapped == nullptr)
        return;
    VkCommandBuffer commandBuffer = BeginImmediate(impl);
    // The pending uploads recorded first may have moved this texture: read its record again.
    texture = impl.textures.Resolve(handle.Value);
    const bool depth = IsDepth(texture->format);
    RecordImageTransition(impl, commandBuffer, texture->image, static_cast<ResourceState>(texture->state),
                          ResourceState::TransferDst, depth, false);
    if (!impl.lost)
    {
        auto region = VkStruct<VkBufferImageCopy2>(VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2);
        region.imageSubresource = {AspectOf(texture->format), mip, layer, 1};
        region.imageExtent = {static_cast<uint32_t>(MipSize(texture->width, mip)),
                              static_cast<uint32_t>(MipSize(texture->height, mip)), texture->depth};
        auto copy = VkStruct<VkCopyBufferToImageInfo2>(VK_STRUCTURE_TYPE_COPY_BUFFER_TO_IMAGE_INFO_2);
        copy.srcBuffer = staging.buffer;
        copy.dstImage = texture->image;
        copy.dstImageLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        copy.regionCount = 1;
        copy.pRegions = &region;
        impl.fd.vkCmdCopyBufferToImage2(commandBuffer, &copy);
    }
    RecordImageTransition(impl, commandBuffer, texture->image, ResourceState::TransferDst,
                          WrittenState(*texture), depth, false);
    EndImmediate(impl);
    texture->state = static_cast<uint8_t>(WrittenState(*texture));
    DestroyStaging(impl, staging);
}

void UploadTextureRegion(Device& device, TextureHandle handle, std::span<const uint8_t> data,
                         const TextureRegion* region, uint32_t mip)
{
    DeviceImpl& impl = *device.impl;
    TextureRecord* texture = impl.textures.Resolve(handle.Value);
    if (texture == nullptr || data.empty())
    {
        QF_LOG_WARN(LogCategory, "UploadTextureRegion: invalid handle or empty data");
        return;
    }
    if (mip >= texture->mips)
    {
        QF_LOG_ERROR(LogCategory, "UploadTextureRegion: mip {} out of range ({})", mip, texture->mips);
        return;
    }
    if (texture->depth >= 2)
    {
        QF_LOG_ERROR(LogCategory, "UploadTextureRegion: the target is a volume (depth {}, a rect can't address it)",
                     texture->depth);
        return;
    }
    if (IsBlockCompressed(texture->format))
    {
        QF_LOG_ERROR(LogCategory, "UploadTextureRegion: the target is block-compressed (upload a whole level at a time)");
        return;
    }
    const int32_t mipWidth = MipSize(texture->width, mip);
    const int32_t mipHeight = MipSize(texture->height, mip);
    const TextureRegion r = region != nullptr ? *region : TextureRegion{};
    if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || r.x > mipWidth - r.width || r.y > mipHeight - r.height)
    {
        QF_LOG_ERROR(LogCategory, "UploadTextureRegion: region {}x{}+{}+{} exceeds mip {} ({}x{})", r.width, r.height, r.x,
                     r.y, mip, mipWidth, mipHeight);
        return;
    }
    const uint64_t expected = RegionByteSize(static_cast<PixelFormat>(texture->format), r.width, r.height);
    if (data.size() != expected)
    {
        QF_LOG_ERROR(LogCategory, "UploadTextureRegion: {} bytes provided, region expects {}", data.size(), expected);
        return;
    }
    if (!CanCopy(*texture, "UploadTextureRegion", TextureUsage::TransferDst, "TransferDst"))
        return;
    StagingBuffer staging = StageTexels(impl, *texture, data);
    if (staging.mapped == nullptr)
        return;
    PendingTextureUpload entry;
    entry.staging = staging.buffer;
    entry.stagingAllocation = staging.allocation;
    entry.texture = handle;
    entry.stateAtQueue = texture->state;
    entry.x = r.x;
    entry.y = r.y;
    entry.width = r.width;
    entry.height = r.height;
    entry.mip = mip;
    impl.pendingTextureUploads.push_back(entry);
    texture->state = static_cast<uint8_t>(WrittenState(*texture));
}

void RecordMipChain(DeviceImpl& impl, VkCommandBuffer commandBuffer, TextureRecord& texture)
{
    if (!impl.lost)
    {
        RecordImageTransition(impl, commandBuffer, texture.image, static_cast<ResourceState>(texture.state),
                              ResourceState::TransferDst, false, false);
        int32_t w = texture.width;
        int32_t h = texture.height;
        for (uint32_t i = 0; i + 1 < texture.mips; ++i)
        {
            auto barrier = VkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
            barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
            barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
            barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
            barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = texture.image;
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, i, 1, 0, VK_REMAINING_ARRAY_LAYERS};
            auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
            dependency.imageMemoryBarrierCount = 1;
            dependency.pImageMemoryBarriers = &barrier;
            impl.fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);

            const int32_t nw = std::max(w / 2, 1);
            const int32_t nh = std::max(h / 2, 1);
            auto blit = VkStruct<VkImageBlit2>(VK_STRUCTURE_TYPE_IMAGE_BLIT_2);
            blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, texture.layers};
            blit.srcOffsets[1] = {w, h, 1};
            blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i + 1, 0, texture.layers};
            blit.dstOffsets[1] = {nw, nh, 1};
            auto info = VkStruct<VkBlitImageInfo2>(VK_STRUCTURE_TYPE_BLIT_IMAGE_INFO_2);
            info.srcImage = texture.image;
            info.srcImageLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            info.dstImage = texture.image;
            info.dstImageLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            info.regionCount = 1;
            info.pRegions = &blit;
            info.filter = VK_FILTER_LINEAR;
            impl.fd.vkCmdBlitImage2(commandBuffer, &info);
            w = nw;
            h = nh;
        }
        VkImageMemoryBarrier2 barriers[2] = {VkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2),
                                             VkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2)};
        const bool sampled = WrittenState(texture) == ResourceState::ShaderResource;
        for (VkImageMemoryBarrier2& barrier : barriers)
        {
            barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
            barrier.dstStageMask = sampled ? VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
            barrier.dstAccessMask = sampled ? VK_ACCESS_2_SHADER_SAMPLED_READ_BIT : VK_ACCESS_2_TRANSFER_WRITE_BIT;
            barrier.newLayout = sampled ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = texture.image;
        }
        barriers[0].srcAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
        barriers[0].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        barriers[0].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, texture.mips - 1, 0, VK_REMAINING_ARRAY_LAYERS};
        barriers[1].srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        barriers[1].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barriers[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, texture.mips - 1, 1, 0, VK_REMAINING_ARRAY_LAYERS};
        auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
        dependency.imageMemoryBarrierCount = 2;
        dependency.pImageMemoryBarriers = barriers;
        impl.fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);
    }
    texture.state = static_cast<uint8_t>(WrittenState(texture));
}

void GenerateMips(Device& device, TextureHandle handle)
{
    DeviceImpl& impl = *device.impl;
    TextureRecord* texture = impl.textures.Resolve(handle.Value);
    if (texture == nullptr)
    {
        QF_LOG_WARN(LogCategory, "GenerateMips: invalid handle");
        return;
    }
    if (texture->mips < 2)
        return;
    if (IsBlockCompressed(texture->format))
    {
        QF_LOG_ERROR(LogCategory, "GenerateMips: a block-compressed texture has its chain");
        return;
    }
    // Each mip is blitted from the one above: an image the blit can't read, write or filter would be an
    // invalid command, which a driver may answer with a lost device.
    constexpr uint8_t transfers = TextureUsage::TransferSrc | TextureUsage::TransferDst;
    if ((texture->usage & transfers) != transfers)
    {
        QF_LOG_ERROR(LogCategory, "GenerateMips: the texture wasn't created with TransferSrc and TransferDst usage");
        return;
    }
    constexpr VkFormatFeatureFlags blit = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    if (IsDepth(texture->format) || (impl.formatFeatures[texture->format <= 14 ? texture->format : 0] & blit) != blit)
    {
        QF_LOG_ERROR(LogCategory, "GenerateMips: the adapter can't filter format {} into mips", texture->format);
        return;
    }
    if (!impl.lost)
    {
        VkCommandBuffer commandBuffer = BeginImmediate(impl);
        texture = impl.textures.Resolve(handle.Value);
        RecordMipChain(impl, commandBuffer, *texture);
        EndImmediate(impl);
    }
    texture->state = static_cast<uint8_t>(WrittenState(*texture));
}

void ReadbackTexture(Device& device, TextureHandle handle, std::span<uint8_t> out, uint32_t mip, uint32_t layer)
{
    DeviceImpl& impl = *device.impl;
    TextureRecord* texture = impl.textures.Resolve(handle.Value);
    if (texture == nullptr)
    {
        QF_LOG_WARN(LogCategory, "ReadbackTexture: invalid handle");
        return;
    }
    // A mip past the chain would read outside the image.
    if (mip >= texture->mips)
    {
        QF_LOG_ERROR(LogCategory, "ReadbackTexture: mip {} out of range ({})", mip, texture->mips);
        return;
    }
    if (layer >= texture->layers)
    {
        QF_LOG_ERROR(LogCategory, "ReadbackTexture: layer {} out of range ({})", layer, texture->layers);
        return;
    }
    const uint64_t needed = MipBytes(*texture, mip);
    if (out.size() < needed)
    {
        QF_LOG_ERROR(LogCategory, "ReadbackTexture: {} bytes provided, need {}", out.size(), needed);
        return;
    }
    if (!CanCopy(*texture, "ReadbackTexture", TextureUsage::TransferSrc, "TransferSrc"))
        return;
    const bool sampled = (texture->usage & TextureUsage::Sampled) != 0;
    const auto finalState = static_cast<uint8_t>(sampled ? ResourceState::ShaderResource : ResourceState::TransferSrc);
    if (impl.lost)
    {
        std::memset(out.data(), 0, needed);
        texture->state = finalState;
        return;
    }
    StagingBuffer staging = CreateStaging(impl, needed, 1);
    if (staging.mapped == nullptr)
    {
        // Whatever the cause, the caller gets zeros rather than stale bytes.
        std::memset(out.data(), 0, needed);
        if (impl.lost)
            texture->state = finalState;
        return;
    }
    VkCommandBuffer commandBuffer = BeginImmediate(impl);
    texture = impl.textures.Resolve(handle.Value);
    const bool depth = IsDepth(texture->format);
    RecordImageTransition(impl, commandBuffer, texture->image, static_cast<ResourceState>(texture->state),
                          ResourceState::TransferSrc, depth, false);
    if (!impl.lost)
    {
        auto region = VkStruct<VkBufferImageCopy2>(VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2);
        region.imageSubresource = {AspectOf(texture->format), mip, layer, 1};
        region.imageExtent = {static_cast<uint32_t>(MipSize(texture->width, mip)),
                              static_cast<uint32_t>(MipSize(texture->height, mip)), texture->depth};
        auto copy = VkStruct<VkCopyImageToBufferInfo2>(VK_STRUCTURE_TYPE_COPY_IMAGE_TO_BUFFER_INFO_2);
        copy.srcImage = texture->image;
        copy.srcImageLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        copy.dstBuffer = staging.buffer;
        copy.regionCount = 1;
        copy.pRegions = &region;
        impl.fd.vkCmdCopyImageToBuffer2(commandBuffer, &copy);
    }
    if (sampled)
        RecordImageTransition(impl, commandBuffer, texture->image, ResourceState::TransferSrc,
                              ResourceState::ShaderResource, depth, false);
    EndImmediate(impl);
    texture->state = finalState;
    if (impl.lost)
        std::memset(out.data(), 0, needed);
    else
    {
        VulkanMemory::InvalidateAllocation(impl.allocator, staging.allocation, 0, VK_WHOLE_SIZE);
        std::memcpy(out.data(), staging.mapped, needed);
    }
    DestroyStaging(impl, staging);
}

void ReadbackBuffer(Device& device, BufferHandle handle, std::span<uint8_t> out, uint64_t offset)
{
    DeviceImpl& impl = *device.impl;
    BufferRecord* record = impl.buffers.Resolve(handle.Value);
    if (record == nullptr)
    {
        QF_LOG_WARN(LogCategory, "ReadbackBuffer: invalid handle");
        return;
    }
    if (out.empty())
        return;
    if (offset > record->size || out.size() > record->size - offset)
    {
        QF_LOG_ERROR(LogCategory, "ReadbackBuffer: {} bytes at {} run past a {}-byte buffer", out.size(), offset,
                     record->size);
        return;
    }
    if ((record->usage & BufferUsage::TransferSrc) == 0)
    {
        QF_LOG_ERROR(LogCategory, "ReadbackBuffer: the buffer wasn't created with TransferSrc usage");
        return;
    }
    StagingBuffer staging;
    if (!impl.lost)
        staging = CreateStaging(impl, out.size(), 1);
    if (staging.mapped == nullptr)
    {
        std::memset(out.data(), 0, out.size());
        if (impl.lost)
            record->state = static_cast<uint8_t>(ResourceState::TransferSrc);
        return;
    }
    VkCommandBuffer commandBuffer = BeginImmediate(impl);
    record = impl.buffers.Resolve(handle.Value);
    if (!impl.lost)
    {
        const StateInfo from = GetStateInfo(static_cast<ResourceState>(record->state), false);
        const StateInfo to = GetStateInfo(ResourceState::TransferSrc, false);
        auto barrier = VkStruct<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
        barrier.srcStageMask = from.stages;
        barrier.srcAccessMask = from.access;
        barrier.dstStageMask = to.stages;
        barrier.dstAccessMask = to.access;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = record->buffer;
        barrier.size = VK_WHOLE_SIZE;
        auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
        dependency.bufferMemoryBarrierCount = 1;
        dependency.pBufferMemoryBarriers = &barrier;
        impl.fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);
        auto region = VkStruct<VkBufferCopy2>(VK_STRUCTURE_TYPE_BUFFER_COPY_2);
        region.srcOffset = offset;
        region.size = out.size();
        auto copy = VkStruct<VkCopyBufferInfo2>(VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2);
        copy.srcBuffer = record->buffer;
        copy.dstBuffer = staging.buffer;
        copy.regionCount = 1;
        copy.pRegions = &region;
        impl.fd.vkCmdCopyBuffer2(commandBuffer, &copy);
    }
    EndImmediate(impl);
    record->state = static_cast<uint8_t>(ResourceState::TransferSrc);
    if (impl.lost)
        std::memset(out.data(), 0, out.size());
    else
    {
        VulkanMemory::InvalidateAllocation(impl.allocator, staging.allocation, 0, VK_WHOLE_SIZE);
        std::memcpy(out.data(), staging.mapped, out.size());
    }
    DestroyStaging(impl, staging);
}
} // namespace Quillfern::RHI

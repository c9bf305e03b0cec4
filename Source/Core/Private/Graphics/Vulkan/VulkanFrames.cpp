// Frames: two slots in flight ordered by one timeline semaphore, each with its command buffers, release
// list and upload ring.
#include "VulkanSwapChain.h"

#include <Quillfern/Core/Log.h>

#include <cstring>

namespace Quillfern::RHI
{
namespace
{
constexpr uint64_t UploadBlockSize = 4194304;

uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Copies slot i's two timestamps into the timestamp buffer, made visible to the host read of the BeginFrame
// that reuses the slot.
void CopyTimestamps(DeviceImpl& impl, VkCommandBuffer commandBuffer, uint32_t i)
{
    const VkDeviceSize offset = 2 * i * sizeof(uint64_t);
    impl.fd.vkCmdCopyQueryPoolResults(commandBuffer, impl.queryPool, 2 * i, 2, impl.timestampBuffer, offset,
                                      sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    RecordHostReadBarrier(impl, commandBuffer, impl.timestampBuffer, offset, 2 * sizeof(uint64_t));
}
} // namespace

bool WaitForSubmission(DeviceImpl& impl, uint64_t value, uint64_t timeout)
{
    if (impl.lost)
        return false;
    if (value == 0)
        return true;
    auto waitInfo = VkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    waitInfo.semaphoreCount = 1;
    waitInfo.pSemaphores = &impl.timeline;
    waitInfo.pValues = &value;
    const VkResult result = impl.fd.vkWaitSemaphores(impl.device, &waitInfo, timeout);
    if (result == VK_SUCCESS)
        return true;
    if (result == VK_TIMEOUT)
        return false;
    CheckResult(impl, result, "result");
    return false;
}

ReleaseList& GetReleaseList(DeviceImpl& impl)
{
    // Between frames the other slot is the one submitted last; its BeginFrame comes two frames from now.
    return impl.inFrame ? impl.frames[impl.frameIndex].releaseList : impl.frames[1 - impl.frameIndex].releaseList;
}

void ProcessReleaseList(DeviceImpl& impl, ReleaseList& list)
{
    // Texture-table entries go back to the table's free lists, which the descriptor layer keeps.
    for (const ReleaseList::BufferEntry& entry : list.buffers)
        VulkanMemory::DestroyBuffer(impl.allocator, entry.buffer, entry.allocation);
    for (const ReleaseList::ImageEntry& entry : list.images)
    {
        if (entry.view != VK_NULL_HANDLE && impl.device != VK_NULL_HANDLE)
            impl.fd.vkDestroyImageView(impl.device, entry.view, nullptr);
        // Images without an allocation belong to a swap chain.
        if (entry.allocation != nullptr)
            VulkanMemory::DestroyImage(impl.allocator, entry.image, entry.allocation);
    }
    if (impl.device != VK_NULL_HANDLE)
    {
        for (VkSampler sampler : list.samplers)
            impl.fd.vkDestroySampler(impl.device, sampler, nullptr);
        for (VkPipeline pipeline : list.pipelines)
            impl.fd.vkDestroyPipeline(impl.device, pipeline, nullptr);
        for (VkPipelineLayout layout : list.pipelineLayouts)
            impl.fd.vkDestroyPipelineLayout(impl.device, layout, nullptr);
    }
    for (const ReleaseList::TableEntry& entry : list.tableEntries)
        ReleaseTableIndex(impl, entry.binding, entry.index);
    list.buffers.clear();
    list.images.clear();
    list.samplers.clear();
    list.pipelines.clear();
    list.pipelineLayouts.clear();
    list.tableEntries.clear();
}

CommandList& BeginFrame(Device& device)
{
    DeviceImpl* impl = device.impl;
    const uint32_t i = impl->frameIndex;
    FrameSlot& frame = impl->frames[i];
    ++impl->frameCounter;
    WaitForSubmission(*impl, frame.submitValue, UINT64_MAX);

    if (impl->lost)
        frame.timestampsPending = false;
    else if (frame.timestampsPending && impl->queryPool != VK_NULL_HANDLE)
    {
        // The wait above covered the slot's submission, which copied its timestamps to memory.
        uint64_t stamps[2]{};
        const bool read = impl->timestampResults != nullptr
                              ? (std::memcpy(stamps, impl->timestampResults + 2 * i, sizeof(stamps)), true)
                              : impl->fd.vkGetQueryPoolResults(impl->device, impl->queryPool, 2 * i, 2, sizeof(stamps), stamps,
                                                               sizeof(uint64_t), VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
        if (read && stamps[1] >= stamps[0])
            impl->gpuFrameTime = static_cast<double>(stamps[1] - stamps[0]) * impl->secondsPerTick;
        frame.timestampsPending = false;
    }
    ProcessReleaseList(*impl, frame.releaseList);
    ResetTransientPools(*impl, i);
    SweepKeptSets(*impl);
    if (frame.commandPool != VK_NULL_HANDLE && !impl->lost)
        CheckResult(*impl, impl->fd.vkResetCommandPool(impl->device, frame.commandPool, 0),
                    "impl->fd.vkResetCommandPool(impl->device, frame.commandPool, 0)");
    for (UploadBlock& block : frame.uploadBlocks)
        block.used = 0;
    frame.uploadCursor = 0;
    frame.waitSemaphores.clear();
    frame.signalSemaphores.clear();

    frame.recording = false;
    if (!impl->lost && frame.commandBuffer != VK_NULL_HANDLE)
    {
        auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        frame.recording = CheckResult(*impl, impl->fd.vkBeginCommandBuffer(frame.commandBuffer, &begin),
                                      "impl->fd.vkBeginCommandBuffer(frame.commandBuffer, &begin)");
        if (frame.recording && impl->queryPool != VK_NULL_HANDLE)
        {
            // Top of pipe rather than no stage: a software rasterizer flushes its queued work for a
            // timestamp at any later stage, and nothing is queued yet at the frame's start.
            impl->fd.vkCmdResetQueryPool(frame.commandBuffer, impl->queryPool, 2 * i, 2);
            impl->fd.vkCmdWriteTimestamp2(frame.commandBuffer, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, impl->queryPool, 2 * i);
        }
    }
    CommandList::State& state = frame.commandState;
    state.commandBuffer = frame.commandBuffer;
    state.boundPipeline = 0;
    state.boundHandle = 0;
    state.refusalsWarned = 0;
    state.inPass = false;
    state.pipelineRefused = false;
    state.frontFaceKnown = false;
    impl->inFrame = true;
    return frame.commandList;
}

void EndFrame(Device& device)
{
    DeviceImpl* impl = device.impl;
    const uint32_t i = impl->frameIndex;
    FrameSlot& frame = impl->frames[i];
    if (!impl->inFrame)
        return;
    // A command buffer that BeginFrame never began (the device was lost by then, or begin failed) has
    // nothing to end or submit: the frame is dropped and the slot is reused by the next BeginFrame.
    if (!frame.recording)
    {
        MarkImagesOfDroppedFrame(*impl);
        impl->inFrame = false;
        return;
    }
    frame.recording = false;
    if (impl->queryPool != VK_NULL_HANDLE && !impl->lost)
    {
        impl->fd.vkCmdWriteTimestamp2(frame.commandBuffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl->queryPool,
                                      2 * i + 1);
        if (impl->timestampResults != nullptr)
            CopyTimestamps(*impl, frame.commandBuffer, i);
        frame.timestampsPending = true;
    }
    CheckResult(*impl, impl->fd.vkEndCommandBuffer(frame.commandBuffer), "impl->fd.vkEndCommandBuffer(frame.commandBuffer)");

    bool uploads = false;
    if ((!impl->pendingBufferUploads.empty() || !impl->pendingTextureUploads.empty()) &&
        frame.uploadCommandBuffer != VK_NULL_HANDLE)
    {
        auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        if (CheckResult(*impl, impl->fd.vkBeginCommandBuffer(frame.uploadCommandBuffer, &begin),
                        "impl->fd.vkBeginCommandBuffer(frame.uploadCommandBuffer, &begin)"))
        {
            RecordPendingUploads(*impl, frame.uploadCommandBuffer, frame.releaseList);
            uploads = CheckResult(*impl, impl->fd.vkEndCommandBuffer(frame.uploadCommandBuffer),
                                  "impl->fd.vkEndCommandBuffer(frame.uploadCommandBuffer)");
        }
    }

    GraphicsVector<VkSemaphoreSubmitInfo> waits{GraphicsResource()};
    for (VkSemaphore semaphore : frame.waitSemaphores)
    {
        auto info = VkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        info.semaphore = semaphore;
        info.stageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        waits.push_back(info);
    }
    VkCommandBufferSubmitInfo buffers[2] = {VkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO),
                                            VkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO)};
    uint32_t bufferCount = 0;
    if (uploads)
        buffers[bufferCount++].commandBuffer = frame.uploadCommandBuffer;
    buffers[bufferCount++].commandBuffer = frame.commandBuffer;
    GraphicsVector<VkSemaphoreSubmitInfo> signals{GraphicsResource()};
    for (VkSemaphore semaphore : frame.signalSemaphores)
    {
        auto info = VkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        info.semaphore = semaphore;
        info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        signals.push_back(info);
    }
    ++impl->timelineValue;
    auto timelineSignal = VkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    timelineSignal.semaphore = impl->timeline;
    timelineSignal.value = impl->timelineValue;
    timelineSignal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signals.push_back(timelineSignal);
    auto submit = VkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.waitSemaphoreInfoCount = static_cast<uint32_t>(waits.size());
    submit.pWaitSemaphoreInfos = waits.data();
    submit.commandBufferInfoCount = bufferCount;
    submit.pCommandBufferInfos = buffers;
    submit.signalSemaphoreInfoCount = static_cast<uint32_t>(signals.size());
    submit.pSignalSemaphoreInfos = signals.data();
    CheckResult(*impl, impl->fd.vkQueueSubmit2(impl->queue, 1, &submit, VK_NULL_HANDLE),
                "impl->fd.vkQueueSubmit2(impl->queue, 1, &submit, VK_NULL_HANDLE)");
    impl->inFrame = false;
    if (!impl->lost)
    {
        frame.submitValue = impl->timelineValue;
        impl->frameIndex = 1 - impl->frameIndex;
    }
}

bool IsInFrame(Device& device) { return device.impl->inFrame; }

UploadBlock* EnsureUploadSpace(DeviceImpl& implRef, uint64_t size, uint64_t alignment)
{
    DeviceImpl* impl = &implRef;
    FrameSlot& frame = impl->frames[impl->frameIndex];
    for (uint32_t b = frame.uploadCursor; b < frame.uploadBlocks.size(); ++b)
    {
        UploadBlock& block = frame.uploadBlocks[b];
        const uint64_t start = AlignUp(block.used, alignment);
        if (start <= block.size && size <= block.size - start)
        {
            frame.uploadCursor = b;
            return &block;
        }
    }
    UploadBlock block;
    block.size = size + alignment > UploadBlockSize ? size + alignment : UploadBlockSize;
    if (!impl->lost)
    {
        auto bufferInfo = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        bufferInfo.size = block.size;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                           VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VulkanMemory::AllocationCreateInfo allocInfo;
        allocInfo.usage = VulkanMemory::MemoryUsage::AutoPreferHost;
        allocInfo.flags = VulkanMemory::AllocationFlags::Mapped | VulkanMemory::AllocationFlags::HostSequentialWrite;
        VulkanMemory::AllocationInfo resultInfo;
        VulkanMemory::Allocator* allocator = impl->allocator;
        const VkResult result = impl->injectedAllocationFailures > 0
                                    ? (--impl->injectedAllocationFailures, VK_ERROR_OUT_OF_DEVICE_MEMORY)
                                    : VulkanMemory::CreateBuffer(allocator, &bufferInfo, &allocInfo, &block.buffer,
                                                                 &block.allocation, &resultInfo);
        if (result != VK_SUCCESS)
        {
            block.buffer = VK_NULL_HANDLE;
            block.allocation = nullptr;
            // Logged once per frame: a frame that keeps asking would otherwise repeat the line per request.
            if (!CheckDeviceLost(*impl, result, "VulkanMemory::CreateBuffer") && frame.uploadFailureFrame != impl->frameCounter)
            {
                frame.uploadFailureFrame = impl->frameCounter;
                QF_LOG_ERROR(LogCategory, "{} failed: {}",
                             "VulkanMemory::CreateBuffer(allocator, &bufferInfo, &allocInfo, &block.buffer, &block.allocation, "
                             "&resultInfo)",
                             ResultName(result));
            }
            if (!impl->lost)
                return nullptr; // the caller gets {0, 0, null} and skips its writes
        }
        else
            block.mapped = static_cast<uint8_t*>(resultInfo.mapped);
    }
    if (impl->lost)
    {
        block.mapped = static_cast<uint8_t*>(Memory::Allocate(block.size, MemoryTag::Graphics, 16));
        block.hostMemory = true;
        if (block.mapped == nullptr)
            return nullptr;
    }
    else
    {
        BufferRecord record;
        record.buffer = block.buffer;
        record.size = block.size;
        record.usage = BufferUsage::Uniform | BufferUsage::Storage | BufferUsage::TransferSrc | BufferUsage::DeviceAddress;
        record.memory = static_cast<uint8_t>(BufferMemory::Upload);
        record.mapped = block.mapped;
        record.ownedByRing = true;
        auto addressInfo = VkStruct<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
        addressInfo.buffer = block.buffer;
        record.deviceAddress = impl->fd.vkGetBufferDeviceAddress(impl->device, &addressInfo);
        block.handle = BufferHandle(impl->buffers.Allocate(std::move(record)));
        SetObjectName(*impl, reinterpret_cast<uint64_t>(block.buffer), VK_OBJECT_TYPE_BUFFER, "UploadRingBlock");
    }
    frame.uploadBlocks.push_back(block);
    frame.uploadCursor = static_cast<uint32_t>(frame.uploadBlocks.size() - 1);
    return &frame.uploadBlocks.back();
}

UploadAllocation AllocateUpload(Device& device, uint64_t size, uint64_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
    {
        QF_LOG_ERROR(LogCategory, "AllocateUpload: alignment {} is not a power of two (nothing allocated)", alignment);
        return {};
    }
    // The ring's arithmetic adds the alignment to the size: a size that would wrap around can't be served.
    if (size > UINT64_MAX - alignment)
    {
        QF_LOG_ERROR(LogCategory, "AllocateUpload: {} bytes can't be allocated (nothing allocated)", size);
        return {};
    }
    UploadBlock* block = EnsureUploadSpace(*device.impl, size, alignment);
    if (block == nullptr)
        return {};
    const uint64_t offset = AlignUp(block->used, alignment);
    block->used = offset + size;
    return {block->handle, offset, block->mapped + offset};
}
} // namespace Quillfern::RHI

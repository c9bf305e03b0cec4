// Device loss: marking, the driver's account of the cause, and the rebuild behind the same handles.
#include "VulkanDevice.h"
#include "VulkanSwapChain.h"

#include <Quillfern/Core/Log.h>

#include <cstring>

namespace Quillfern::RHI
{
namespace
{
constexpr uint64_t NanosecondsPerMillisecond = 1000000;
constexpr uint64_t NanosecondsPerSecond = 1000000000;
} // namespace

void MarkLost(DeviceImpl& impl, const char* callText)
{
    if (impl.lost)
        return;
    impl.lost = true;
    impl.simulated = callText == nullptr;
    const uint64_t now = impl.Now();
    impl.lossTime = now;
    if (impl.simulated)
    {
        impl.earliestRebuild = now;
        QF_LOG_WARN(LogCategory, "device loss simulated");
        return;
    }
    const uint64_t t = (now - impl.creationTime) / NanosecondsPerMillisecond;
    uint32_t recent = 1;
    for (uint32_t k = 0; k < impl.lossTimeCount; ++k)
        if (t - impl.lossTimes[k] < 60000)
            ++recent;
    impl.lossTimes[2] = impl.lossTimes[1];
    impl.lossTimes[1] = impl.lossTimes[0];
    impl.lossTimes[0] = t;
    impl.lossTimeCount = impl.lossTimeCount < 3 ? impl.lossTimeCount + 1 : 3;
    // Repeated losses within a minute back off: the driver may need time, and a rebuild loop would spin.
    const uint64_t delaySeconds = recent == 1 ? 0 : recent == 2 ? 5 : 60;
    impl.earliestRebuild = now + delaySeconds * NanosecondsPerSecond;
    QF_LOG_ERROR(LogCategory, "device lost ({} returned VK_ERROR_DEVICE_LOST, {} loss(es) in last {} s). Rebuilding in {} s",
                 callText, recent, 60, delaySeconds);
    LogLossCause(impl);
}

std::string DescribeFaultAddress(DeviceImpl& impl, const char* kind, uint64_t address, uint64_t precision)
{
    const uint64_t mask = precision > 1 ? precision - 1 : 0;
    const uint64_t low = address & ~mask;
    const uint64_t high = address | mask;
    for (uint32_t index = 1; index < impl.buffers.records.size(); ++index)
    {
        const BufferRecord& record = impl.buffers.records[index];
        if (record.alive == 0 || record.deviceAddress == 0)
            continue;
        if (low < record.deviceAddress + record.size && high >= record.deviceAddress)
            return fmt::format("  {} at 0x{:x} (in live {}-byte buffer)", kind, address, record.size);
    }
    return fmt::format("  {} at 0x{:x} (in no live buffer)", kind, address);
}

void LogLossCause(DeviceImpl& impl)
{
    if (impl.checkpoints && impl.fd.vkGetQueueCheckpointDataNV != nullptr && impl.queue != VK_NULL_HANDLE)
    {
        uint32_t count = 0;
        impl.fd.vkGetQueueCheckpointDataNV(impl.queue, &count, nullptr);
        std::vector<VkCheckpointDataNV> entries(count, VkStruct<VkCheckpointDataNV>(VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV));
        impl.fd.vkGetQueueCheckpointDataNV(impl.queue, &count, entries.data());
        const auto* begin = impl.checkpointLabels.data();
        const auto* end = begin + impl.checkpointLabels.size();
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto* marker = static_cast<const uint8_t*>(entries[i].pCheckpointMarker);
            const bool inside = marker >= begin && marker < end;
            QF_LOG_ERROR(LogCategory, "  GPU {} '{}'",
                         entries[i].stage == VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT ? "finished" : "started",
                         inside ? reinterpret_cast<const char*>(marker) : "<frame start>");
        }
    }
    if (impl.deviceFault && impl.fd.vkGetDeviceFaultInfoEXT != nullptr && impl.device != VK_NULL_HANDLE)
    {
        auto counts = VkStruct<VkDeviceFaultCountsEXT>(VK_STRUCTURE_TYPE_DEVICE_FAULT_COUNTS_EXT);
        if (impl.fd.vkGetDeviceFaultInfoEXT(impl.device, &counts, nullptr) != VK_SUCCESS)
            return;
        counts.vendorBinarySize = 0;
        std::vector<VkDeviceFaultAddressInfoEXT> addresses(counts.addressInfoCount);
        std::vector<VkDeviceFaultVendorInfoEXT> vendors(counts.vendorInfoCount);
        auto info = VkStruct<VkDeviceFaultInfoEXT>(VK_STRUCTURE_TYPE_DEVICE_FAULT_INFO_EXT);
        info.pAddressInfos = addresses.data();
        info.pVendorInfos = vendors.data();
        const VkResult result = impl.fd.vkGetDeviceFaultInfoEXT(impl.device, &counts, &info);
        if (result != VK_SUCCESS && result != VK_INCOMPLETE)
            return;
        const std::string description(info.description, strnlen(info.description, VK_MAX_DESCRIPTION_SIZE));
        if (!description.empty())
            QF_LOG_ERROR(LogCategory, "  driver: {}", description);
        for (uint32_t i = 0; i < counts.addressInfoCount; ++i)
        {
            const VkDeviceFaultAddressInfoEXT& address = addresses[i];
            const char* kind = "address";
            switch (address.addressType)
            {
            case VK_DEVICE_FAULT_ADDRESS_TYPE_READ_INVALID_EXT: kind = "invalid read"; break;
            case VK_DEVICE_FAULT_ADDRESS_TYPE_WRITE_INVALID_EXT: kind = "invalid write"; break;
            case VK_DEVICE_FAULT_ADDRESS_TYPE_EXECUTE_INVALID_EXT: kind = "invalid execute"; break;
            case VK_DEVICE_FAULT_ADDRESS_TYPE_INSTRUCTION_POINTER_UNKNOWN_EXT:
            case VK_DEVICE_FAULT_ADDRESS_TYPE_INSTRUCTION_POINTER_INVALID_EXT:
            case VK_DEVICE_FAULT_ADDRESS_TYPE_INSTRUCTION_POINTER_FAULT_EXT: kind = "instruction pointer"; break;
            default: break;
            }
            QF_LOG_ERROR(LogCategory, "{}",
                         DescribeFaultAddress(impl, kind, address.reportedAddress, address.addressPrecision));
        }
        for (uint32_t i = 0; i < counts.vendorInfoCount; ++i)
            QF_LOG_ERROR(LogCategory, "  driver fault 0x{:x} (data 0x{:x}): {}", vendors[i].vendorFaultCode,
                         vendors[i].vendorFaultData,
                         std::string(vendors[i].description, strnlen(vendors[i].description, VK_MAX_DESCRIPTION_SIZE)));
    }
}

bool RecreateObjects(DeviceImpl& impl)
{
    const bool tableWasInUse = impl.textureTableInUse;
    if (!CreateObjects(impl) || (tableWasInUse && !impl.textureTableInUse))
    {
        impl.rebuildReason = "object creation failed";
        return false;
    }
    for (uint32_t index = 1; index < impl.buffers.records.size(); ++index)
    {
        BufferRecord& record = impl.buffers.records[index];
        if (record.alive != 0 && !CreateBufferObject(impl, record, nullptr))
        {
            impl.rebuildReason = "buffer creation failed";
            return false;
        }
    }
    for (uint32_t index = 1; index < impl.textures.records.size(); ++index)
    {
        TextureRecord& record = impl.textures.records[index];
        if (record.alive != 0 && record.swapChainImage == 0 && !CreateTextureObjects(impl, record, nullptr))
        {
            impl.rebuildReason = "texture creation failed";
            return false;
        }
    }
    for (uint32_t index = 1; index < impl.samplers.records.size(); ++index)
    {
        SamplerRecord& record = impl.samplers.records[index];
        if (record.alive != 0 && !CreateSamplerObject(impl, record, nullptr))
        {
            impl.rebuildReason = "sampler creation failed";
            return false;
        }
    }
    // Table indices survive the rebuild: a smaller table could not hold the ones handed out.
    for (uint32_t b = 0; b < 4 && impl.textureTableInUse; ++b)
        if (impl.table.capacity[b] < impl.table.next[b])
        {
            impl.rebuildReason = "texture table shrank";
            return false;
        }
    for (uint32_t index = 1; index < impl.textures.records.size(); ++index)
    {
        const TextureRecord& record = impl.textures.records[index];
        if (record.alive != 0 && record.tableIndex != -1)
        {
            const uint32_t binding = record.shape == static_cast<uint8_t>(TextureShape::Cube)        ? 2
                                     : record.shape == static_cast<uint8_t>(TextureShape::Texture3D) ? 3
                                                                                                     : 1;
            WriteTableEntry(impl, binding, static_cast<uint32_t>(record.tableIndex), record.view, VK_NULL_HANDLE);
        }
    }
    for (uint32_t index = 1; index < impl.samplers.records.size(); ++index)
    {
        const SamplerRecord& record = impl.samplers.records[index];
        if (record.alive != 0 && record.tableIndex != -1)
            WriteTableEntry(impl, 0, static_cast<uint32_t>(record.tableIndex), VK_NULL_HANDLE, record.sampler);
    }
    if (!impl.lost)
    {
        // Callers believe each texture is in its tracked state: put the fresh images there.
        bool any = false;
        for (uint32_t index = 1; index < impl.textures.records.size(); ++index)
        {
            const TextureRecord& record = impl.textures.records[index];
            any = any || (record.alive != 0 && record.image != VK_NULL_HANDLE && record.state != 0);
        }
        if (any)
        {
            VkCommandBuffer commandBuffer = BeginImmediate(impl);
            for (uint32_t index = 1; index < impl.textures.records.size(); ++index)
            {
                const TextureRecord& record = impl.textures.records[index];
                if (record.alive != 0 && record.image != VK_NULL_HANDLE && record.state != 0)
                    RecordImageTransition(impl, commandBuffer, record.image, ResourceState::Undefined,
                                          static_cast<ResourceState>(record.state),
                                          IsDepthFormat(static_cast<PixelFormat>(record.format)), false);
            }
            EndImmediate(impl);
        }
    }
    // Swap chains are recreated by their own layer once it registers them.
    if (impl.lost)
    {
        impl.rebuildReason = "lost again";
        return false;
    }
    return true;
}

bool Recover(Device& device)
{
    DeviceImpl& impl = *device.impl;
    if (!impl.lost)
        return true;
    const uint64_t start = impl.Now();
    if (start < impl.earliestRebuild)
        return false;
    const uint64_t answeredLoss = impl.lossTime;
    // A simulated loss leaves a working device that may still run the last frames, which use the swap
    // chains' images and semaphores: they go only once it is idle (a lost device returns at once).
    if (impl.device != VK_NULL_HANDLE)
        impl.fd.vkDeviceWaitIdle(impl.device);
    for (void* swapChain : impl.swapChains)
        DestroySwapChainObjects(impl, *static_cast<SwapChain>(swapChain));
    DestroyObjects(impl);
    DestroyCore(impl);
    impl.lost = false;
    bool rebuilt = false;
    if (impl.failingRebuilds > 0)
    {
        --impl.failingRebuilds;
        impl.rebuildReason = "simulated";
    }
    else
        rebuilt = CreateCore(impl, true) && RecreateObjects(impl);
    if (rebuilt)
    {
        for (void* swapChain : impl.swapChains)
            RecreateSwapChain(impl, *static_cast<SwapChain>(swapChain));
        impl.rebuildAttempts = 0;
        impl.stalePipelineWarned = false;
        QF_LOG_INFO(LogCategory, "device rebuilt in {} ms ({} buffer(s), {} texture(s), {} sampler(s), {} swapchain(s))",
                    (impl.Now() - start) / NanosecondsPerMillisecond, impl.buffers.liveCount, impl.textures.liveCount,
                    impl.samplers.liveCount, impl.swapChains.size());
        return true;
    }
    const bool lostDuringAttempt = impl.lost;
    for (void* swapChain : impl.swapChains)
        DestroySwapChainObjects(impl, *static_cast<SwapChain>(swapChain));
    DestroyObjects(impl);
    DestroyCore(impl);
    impl.lost = true;
    impl.lossTime = answeredLoss;
    // A new loss during the attempt has set its own back-off.
    if (!lostDuringAttempt)
        impl.earliestRebuild = start + NanosecondsPerSecond;
    ++impl.rebuildAttempts;
    if ((impl.rebuildAttempts & (impl.rebuildAttempts - 1)) == 0)
        QF_LOG_WARN(LogCategory, "couldn't rebuild device ({}, {} attempt(s) in {} s). Retrying", impl.rebuildReason,
                    impl.rebuildAttempts, (start - answeredLoss) / NanosecondsPerSecond);
    return false;
}

void SimulateDeviceLoss(Device& device, uint32_t failingRebuilds)
{
    device.impl->failingRebuilds = failingRebuilds;
    MarkLost(*device.impl, nullptr);
}

bool IsDeviceLost(Device& device) { return device.impl->lost; }
uint32_t GetRebuildAttempts(Device& device) { return device.impl->rebuildAttempts; }
} // namespace Quillfern::RHI

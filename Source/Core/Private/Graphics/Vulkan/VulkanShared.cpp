// The vocabulary every unit of the device layer shares: formats, states and their barrier masks, result
// names, the checking convention and debug names.
#include "VulkanDevice.h"

#include <Quillfern/Core/Log.h>

namespace Quillfern::RHI
{
VkFormat ToVkFormat(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case PixelFormat::RGBA8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case PixelFormat::RGBA8Srgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case PixelFormat::BGRA8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case PixelFormat::BGRA8Srgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case PixelFormat::RGBA16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case PixelFormat::RG16Float: return VK_FORMAT_R16G16_SFLOAT;
    case PixelFormat::R32Uint: return VK_FORMAT_R32_UINT;
    case PixelFormat::D32Float: return VK_FORMAT_D32_SFLOAT;
    case PixelFormat::BC5Unorm: return VK_FORMAT_BC5_UNORM_BLOCK;
    case PixelFormat::BC7Unorm: return VK_FORMAT_BC7_UNORM_BLOCK;
    case PixelFormat::BC7Srgb: return VK_FORMAT_BC7_SRGB_BLOCK;
    case PixelFormat::BC6HUfloat: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case PixelFormat::RGBA32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    default: return VK_FORMAT_UNDEFINED;
    }
}

bool IsDepthFormat(PixelFormat format) { return format == PixelFormat::D32Float; }
bool IsBlockCompressed(uint8_t format) { return format >= 10 && format <= 13; }

const char* GetStateName(ResourceState state)
{
    static const char* const names[] = {"Undefined",   "RenderTarget", "DepthWrite", "DepthRead",       "ShaderResource",
                                        "TransferSrc", "TransferDst",  "Present",    "UnorderedAccess", "IndirectArgument"};
    const auto value = static_cast<uint8_t>(state);
    return value < 10 ? names[value] : "?";
}

StateInfo GetStateInfo(ResourceState state, bool depth)
{
    switch (state)
    {
    case ResourceState::Undefined: return {VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE, VK_IMAGE_LAYOUT_UNDEFINED};
    case ResourceState::RenderTarget:
        return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    case ResourceState::DepthWrite:
        return {VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
                VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL};
    case ResourceState::DepthRead:
        return {VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                    VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
                VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL};
    case ResourceState::ShaderResource:
        return {VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT,
                static_cast<uint32_t>(depth ? VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL
                                            : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)};
    case ResourceState::TransferSrc:
        return {VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};
    case ResourceState::TransferDst:
        return {VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL};
    case ResourceState::Present:
        return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_NONE, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
    case ResourceState::UnorderedAccess:
        return {VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL};
    case ResourceState::IndirectArgument:
        return {VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT, VK_IMAGE_LAYOUT_GENERAL};
    default:
        return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                VK_IMAGE_LAYOUT_GENERAL};
    }
}

void RecordImageTransition(DeviceImpl& impl, VkCommandBuffer commandBuffer, VkImage image, ResourceState from,
                           ResourceState to, bool depth, bool acquired)
{
    if (impl.lost)
        return;
    const StateInfo source = GetStateInfo(from, depth);
    const StateInfo destination = GetStateInfo(to, depth);
    auto barrier = VkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    barrier.srcStageMask = source.stages;
    // The first transition of a freshly acquired image waits where the submission waits for the acquire.
    if (acquired)
        barrier.srcStageMask |= VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
    barrier.srcAccessMask = source.access;
    barrier.dstStageMask = destination.stages;
    barrier.dstAccessMask = destination.access;
    barrier.oldLayout = static_cast<VkImageLayout>(source.layout);
    barrier.newLayout = static_cast<VkImageLayout>(destination.layout);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {static_cast<VkImageAspectFlags>(depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
                                0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    impl.fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);
}

void RecordHostReadBarrier(DeviceImpl& impl, VkCommandBuffer commandBuffer, VkBuffer buffer, uint64_t offset, uint64_t size)
{
    auto barrier = VkStruct<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.offset = offset;
    barrier.size = size;
    auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.bufferMemoryBarrierCount = 1;
    dependency.pBufferMemoryBarriers = &barrier;
    impl.fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);
}

const char* ResultName(VkResult result)
{
    switch (result)
    {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    default: return "VK_ERROR_<unmapped>";
    }
}

bool CheckDeviceLost(DeviceImpl& impl, VkResult result, const char* callText)
{
    if (result == VK_ERROR_DEVICE_LOST)
        MarkLost(impl, callText);
    return impl.lost;
}

bool CheckResult(DeviceImpl& impl, VkResult result, const char* callText)
{
    if (result == VK_SUCCESS)
        return true;
    if (!CheckDeviceLost(impl, result, callText))
        QF_LOG_ERROR(LogCategory, "{} failed: {}", callText, ResultName(result));
    return false;
}

void SetObjectName(DeviceImpl& impl, uint64_t handle, VkObjectType type, const char* name)
{
    if (name == nullptr || impl.fd.vkSetDebugUtilsObjectNameEXT == nullptr || impl.lost || impl.device == VK_NULL_HANDLE)
        return;
    auto info = VkStruct<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name;
    impl.fd.vkSetDebugUtilsObjectNameEXT(impl.device, &info);
}

VkImageUsageFlags ToVkImageUsage(uint8_t usage)
{
    VkImageUsageFlags flags = 0;
    if ((usage & TextureUsage::Sampled) != 0)
        flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((usage & TextureUsage::RenderTarget) != 0)
        flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if ((usage & TextureUsage::DepthStencil) != 0)
        flags |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if ((usage & TextureUsage::TransferSrc) != 0)
        flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if ((usage & TextureUsage::TransferDst) != 0)
        flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    return flags;
}

VkSampleCountFlagBits ToVkSampleCount(uint32_t samples)
{
    switch (samples)
    {
    case 2: return VK_SAMPLE_COUNT_2_BIT;
    case 4: return VK_SAMPLE_COUNT_4_BIT;
    case 8: return VK_SAMPLE_COUNT_8_BIT;
    case 16: return VK_SAMPLE_COUNT_16_BIT;
    default: return VK_SAMPLE_COUNT_1_BIT;
    }
}

uint64_t RegionByteSize(PixelFormat format, int32_t width, int32_t height)
{
    const auto value = static_cast<uint8_t>(format);
    if (width <= 0 || height <= 0 || value == 0 || value > 14)
        return 0;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    if (IsBlockCompressed(value))
        return ((w + 3) / 4) * ((h + 3) / 4) * 16;
    switch (format)
    {
    case PixelFormat::R8Unorm: return w * h;
    case PixelFormat::RGBA16Float: return w * h * 8;
    case PixelFormat::RGBA32Float: return w * h * 16;
    default: return w * h * 4;
    }
}
} // namespace Quillfern::RHI

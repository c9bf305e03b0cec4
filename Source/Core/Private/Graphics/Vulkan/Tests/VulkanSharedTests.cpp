#include "VulkanTestDevice.h"

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;

namespace
{
VkImageMemoryBarrier2 Recorded;
uint32_t RecordedCount = 0;

void VKAPI_PTR CaptureBarrier(VkCommandBuffer, const VkDependencyInfo* dependency)
{
    ++RecordedCount;
    Recorded = dependency->pImageMemoryBarriers[0];
}
} // namespace

TEST(VulkanShared, FormatsAndNames)
{
    EXPECT_EQ(ToVkFormat(PixelFormat::RGBA8Unorm), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(ToVkFormat(PixelFormat::BC6HUfloat), VK_FORMAT_BC6H_UFLOAT_BLOCK);
    EXPECT_EQ(ToVkFormat(PixelFormat::RGBA32Float), VK_FORMAT_R32G32B32A32_SFLOAT);
    for (uint8_t value : {0, 15, 255})
        EXPECT_EQ(ToVkFormat(value), VK_FORMAT_UNDEFINED) << int(value);
    EXPECT_TRUE(IsDepthFormat(PixelFormat::D32Float));
    EXPECT_FALSE(IsDepthFormat(PixelFormat::R32Uint));
    EXPECT_STREQ(ResultName(VK_ERROR_DEVICE_LOST), "VK_ERROR_DEVICE_LOST");
    EXPECT_STREQ(ResultName(VK_ERROR_TOO_MANY_OBJECTS), "VK_ERROR_<unmapped>");
    EXPECT_STREQ(GetStateName(ResourceState::IndirectArgument), "IndirectArgument");
    EXPECT_STREQ(GetStateName(static_cast<ResourceState>(10)), "?");
    EXPECT_EQ(ToVkSampleCount(3), VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(ToVkSampleCount(16), VK_SAMPLE_COUNT_16_BIT);
    EXPECT_EQ(ToVkSampleCount(32), VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(ToVkImageUsage(TextureUsage::Sampled | TextureUsage::TransferDst | 0x80),
              VkImageUsageFlags(VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
}

TEST(VulkanShared, StateTableMasks)
{
    struct Case
    {
        uint8_t state;
        bool depth;
        uint64_t stages;
        uint64_t access;
        uint32_t layout;
    };
    const Case cases[] = {
        {1, false, 0x400, 0x180, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        {4, false, 0x888, 0x300000000ull, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {4, true, 0x888, 0x300000000ull, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL},
        {0, false, 0, 0, VK_IMAGE_LAYOUT_UNDEFINED},
        {7, false, 0x400, 0, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        {12, false, 0x10000, 0x18000, VK_IMAGE_LAYOUT_GENERAL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.state));
        const StateInfo info = GetStateInfo(static_cast<ResourceState>(c.state), c.depth);
        EXPECT_EQ(info.stages, c.stages);
        EXPECT_EQ(info.access, c.access);
        EXPECT_EQ(info.layout, c.layout);
    }
}

TEST(VulkanShared, ImageTransitions)
{
    VulkanTesting::OfflineDevice offline;
    offline.impl.fd.vkCmdPipelineBarrier2 = &CaptureBarrier;
    struct Case
    {
        const char* name;
        ResourceState from, to;
        bool depth, acquired;
        uint64_t srcStages;
        VkImageLayout newLayout;
        VkImageAspectFlags aspect;
    };
    const Case cases[] = {
        {"depth write to shader read", ResourceState::DepthWrite, ResourceState::ShaderResource, true, false, 0x300,
         VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT},
        {"colour to shader read", ResourceState::RenderTarget, ResourceState::ShaderResource, false, false, 0x400,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT},
        {"acquired swap-chain image", ResourceState::Undefined, ResourceState::RenderTarget, false, true, 0x400,
         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT},
        {"out-of-range source", static_cast<ResourceState>(42), ResourceState::TransferDst, false, false, 0x10000,
         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordedCount = 0;
        RecordImageTransition(offline.impl, VK_NULL_HANDLE, VK_NULL_HANDLE, c.from, c.to, c.depth, c.acquired);
        ASSERT_EQ(RecordedCount, 1u);
        EXPECT_EQ(Recorded.srcStageMask, c.srcStages);
        EXPECT_EQ(Recorded.newLayout, c.newLayout);
        EXPECT_EQ(Recorded.subresourceRange.aspectMask, c.aspect);
        EXPECT_EQ(Recorded.subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
        EXPECT_EQ(Recorded.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    }
    EXPECT_EQ(Recorded.srcAccessMask, 0x18000u);
    EXPECT_EQ(Recorded.oldLayout, VK_IMAGE_LAYOUT_GENERAL);
    offline.impl.lost = true;
    RecordedCount = 0;
    RecordImageTransition(offline.impl, VK_NULL_HANDLE, VK_NULL_HANDLE, ResourceState::Undefined,
                          ResourceState::TransferDst, false, false);
    EXPECT_EQ(RecordedCount, 0u);
}

TEST(VulkanShared, RegionBytes)
{
    struct Case
    {
        PixelFormat format;
        int32_t width, height;
        uint64_t bytes;
    };
    const Case cases[] = {{PixelFormat::R8Unorm, 3, 5, 15},       {PixelFormat::RGBA16Float, 2, 2, 32},
                          {PixelFormat::BC7Unorm, 256, 256, 65536}, {PixelFormat::BC7Unorm, 1, 1, 16},
                          {PixelFormat::BC5Unorm, 5, 5, 64},        {PixelFormat::RGBA32Float, 1, 2, 32},
                          {PixelFormat::D32Float, 4, 4, 64},        {PixelFormat::Undefined, 4, 4, 0},
                          {static_cast<PixelFormat>(15), 4, 4, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(RegionByteSize(c.format, c.width, c.height), c.bytes) << int(c.format);
}

TEST(VulkanShared, ALossResultMarksTheDeviceAndIsNotLogged)
{
    VulkanTesting::OfflineDevice offline;
    Quillfern::Testing::ScopedLogCapture capture;
    EXPECT_FALSE(CheckResult(offline.impl, VK_ERROR_OUT_OF_HOST_MEMORY, "impl->fd.vkCreateFence(...)"));
    EXPECT_FALSE(CheckResult(offline.impl, VK_ERROR_DEVICE_LOST, "impl->fd.vkQueueSubmit2(...)"));
    EXPECT_TRUE(offline.impl.lost);
    EXPECT_FALSE(CheckResult(offline.impl, VK_ERROR_OUT_OF_HOST_MEMORY, "impl->fd.vkCreateFence(...)"));
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Message, "impl->fd.vkCreateFence(...) failed: VK_ERROR_OUT_OF_HOST_MEMORY");
    EXPECT_EQ(records[1].Message,
              "device lost (impl->fd.vkQueueSubmit2(...) returned VK_ERROR_DEVICE_LOST, 1 loss(es) in last 60 s). "
              "Rebuilding in 0 s");
}

TEST(VulkanShared, ValidationMessagesGoToTheirOwnCategory)
{
    Quillfern::Testing::ScopedLogCapture capture;
    auto data = VkStruct<VkDebugUtilsMessengerCallbackDataEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT);
    data.pMessage = "layer says";
    EXPECT_EQ(DebugMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, 0, &data, nullptr), VK_FALSE);
    EXPECT_EQ(DebugMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, 0, &data, nullptr), VK_FALSE);
    EXPECT_EQ(DebugMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 0, nullptr, nullptr), VK_FALSE);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Category, "Vulkan");
    EXPECT_EQ(records[0].Message, "layer says");
    EXPECT_EQ(records[1].Level, LogLevel::Error);
    EXPECT_EQ(records[1].Message, "<no message>");
}

namespace
{
VkResult VKAPI_PTR EightSampleImages(VkPhysicalDevice, const VkPhysicalDeviceImageFormatInfo2*,
                                     VkImageFormatProperties2* properties)
{
    properties->imageFormatProperties.sampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT |
                                                     VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT;
    return VK_SUCCESS;
}
} // namespace

TEST(VulkanShared, SampleCountsAreLimitedByTheFramebufferMasks)
{
    VulkanTesting::OfflineDevice offline;
    Device device;
    device.impl = &offline.impl;
    EXPECT_EQ(GetSupportedSampleCounts(device, PixelFormat::RGBA16Float, TextureUsage::RenderTarget), 1u); // no core
    offline.impl.physicalDevice = reinterpret_cast<VkPhysicalDevice>(uintptr_t(0x10));
    offline.impl.fi.vkGetPhysicalDeviceImageFormatProperties2 = &EightSampleImages;
    offline.impl.colorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    offline.impl.depthSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT;
    EXPECT_EQ(GetSupportedSampleCounts(device, PixelFormat::RGBA16Float,
                                       TextureUsage::RenderTarget | TextureUsage::TransferSrc),
              5u);
    EXPECT_EQ(GetSupportedSampleCounts(device, PixelFormat::D32Float, TextureUsage::DepthStencil), 3u);
    EXPECT_EQ(GetSupportedSampleCounts(device, PixelFormat::RGBA8Unorm, TextureUsage::Sampled), 15u);
    EXPECT_EQ(GetSupportedSampleCounts(device, PixelFormat::Undefined, TextureUsage::Sampled), 1u);
    offline.impl.physicalDevice = VK_NULL_HANDLE;
}

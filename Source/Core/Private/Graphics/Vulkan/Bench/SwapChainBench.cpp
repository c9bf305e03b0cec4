// A clear-and-present frame on the headless surface: ours goes through BeginFrame, AcquireNextImage, the
// command list and Present; the peer is the same frame written against raw Vulkan (its own surface, swap
// chain, command buffers, semaphores and fences, two frames in flight) on the same device.
#include "VulkanSwapChain.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHIRecording.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace Quillfern;
using namespace Quillfern::RHI;

namespace
{
constexpr uint32_t Width = 256;
constexpr uint32_t Height = 256;

Device* SharedDevice()
{
    static Device* device = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        return Device::Create(DeviceDesc{false, -1, false});
    }();
    return device;
}

void ClearPresent_Ours(benchmark::State& state)
{
    Device* device = SharedDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no Vulkan device");
        return;
    }
    SwapChainDesc desc;
    desc.window.kind = NativeWindow::Headless;
    desc.width = Width;
    desc.height = Height;
    desc.vsync = 0;
    SwapChain swapChain = CreateSwapChainForWindow(*device, &desc);
    for (auto _ : state)
    {
        CommandList& list = BeginFrame(*device);
        const TextureHandle image = AcquireNextImage(swapChain);
        TransitionTexture(list, image, ResourceState::RenderTarget);
        ColorAttachment color;
        color.texture = image;
        color.load = static_cast<uint8_t>(AttachmentLoad::Clear);
        color.clear[2] = 1.0f;
        RenderPassDesc pass{&color, 1, nullptr};
        BeginRenderPass(list, &pass);
        EndRenderPass(list);
        TransitionTexture(list, image, ResourceState::Present);
        EndFrame(*device);
        Present(swapChain);
    }
    WaitIdle(*device);
    DestroySwapChain(*device, swapChain);
}

void ClearPresent_Peer(benchmark::State& state)
{
    Device* device = SharedDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no Vulkan device");
        return;
    }
    DeviceImpl& d = *device->impl;
    const auto& fd = d.fd;
    NativeWindow window;
    window.kind = NativeWindow::Headless;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VulkanLoader::CreateSurface(d.instance, window, &surface);
    VkSurfaceCapabilitiesKHR capabilities{};
    d.fi.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d.physicalDevice, surface, &capabilities);
    uint32_t modeCount = 0;
    d.fi.vkGetPhysicalDeviceSurfacePresentModesKHR(d.physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    d.fi.vkGetPhysicalDeviceSurfacePresentModesKHR(d.physicalDevice, surface, &modeCount, modes.data());
    auto info = VkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface;
    info.minImageCount = ChooseImageCount(capabilities);
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = ChooseExtent(capabilities, Width, Height);
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = ChoosePresentMode(false, modes);
    info.clipped = VK_TRUE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    fd.vkCreateSwapchainKHR(d.device, &info, nullptr, &swapchain);
    uint32_t imageCount = 0;
    fd.vkGetSwapchainImagesKHR(d.device, swapchain, &imageCount, nullptr);
    std::vector<VkImage> images(imageCount);
    fd.vkGetSwapchainImagesKHR(d.device, swapchain, &imageCount, images.data());
    std::vector<VkImageView> views(imageCount);
    std::vector<VkSemaphore> presentSemaphores(imageCount);
    auto semaphoreInfo = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    for (uint32_t i = 0; i < imageCount; ++i)
    {
        auto viewInfo = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = images[i];
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = info.imageFormat;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        fd.vkCreateImageView(d.device, &viewInfo, nullptr, &views[i]);
        fd.vkCreateSemaphore(d.device, &semaphoreInfo, nullptr, &presentSemaphores[i]);
    }
    VkCommandPool pools[2]{};
    VkCommandBuffer buffers[2]{};
    VkSemaphore acquired[2]{};
    VkFence fences[2]{};
    for (int i = 0; i < 2; ++i)
    {
        auto poolInfo = VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        poolInfo.queueFamilyIndex = d.core.queueFamily;
        fd.vkCreateCommandPool(d.device, &poolInfo, nullptr, &pools[i]);
        auto allocInfo = VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocInfo.commandPool = pools[i];
        allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocInfo.commandBufferCount = 1;
        fd.vkAllocateCommandBuffers(d.device, &allocInfo, &buffers[i]);
        fd.vkCreateSemaphore(d.device, &semaphoreInfo, nullptr, &acquired[i]);
        auto fenceInfo = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        fd.vkCreateFence(d.device, &fenceInfo, nullptr, &fences[i]);
    }
    auto barrier = [&](VkCommandBuffer commandBuffer, VkImage image, VkImageLayout from, VkImageLayout to,
                       VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStage,
                       VkAccessFlags2 dstAccess) {
        auto imageBarrier = VkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
        imageBarrier.srcStageMask = srcStage;
        imageBarrier.srcAccessMask = srcAccess;
        imageBarrier.dstStageMask = dstStage;
        imageBarrier.dstAccessMask = dstAccess;
        imageBarrier.oldLayout = from;
        imageBarrier.newLayout = to;
        imageBarrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        imageBarrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        imageBarrier.image = image;
        imageBarrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &imageBarrier;
        fd.vkCmdPipelineBarrier2(commandBuffer, &dependency);
    };
    uint32_t frame = 0;
    for (auto _ : state)
    {
        const uint32_t slot = frame++ & 1;
        fd.vkWaitForFences(d.device, 1, &fences[slot], VK_TRUE, UINT64_MAX);
        fd.vkResetFences(d.device, 1, &fences[slot]);
        fd.vkResetCommandPool(d.device, pools[slot], 0);
        uint32_t index = 0;
        fd.vkAcquireNextImageKHR(d.device, swapchain, UINT64_MAX, acquired[slot], VK_NULL_HANDLE, &index);
        VkCommandBuffer commandBuffer = buffers[slot];
        auto begin = VkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        fd.vkBeginCommandBuffer(commandBuffer, &begin);
        barrier(commandBuffer, images[index], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
        auto attachment = VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        attachment.imageView = views[index];
        attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.clearValue.color = {{0.0f, 0.0f, 1.0f, 0.0f}};
        auto rendering = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
        rendering.renderArea = {{0, 0}, info.imageExtent};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &attachment;
        fd.vkCmdBeginRendering(commandBuffer, &rendering);
        fd.vkCmdEndRendering(commandBuffer);
        barrier(commandBuffer, images[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0);
        fd.vkEndCommandBuffer(commandBuffer);
        auto wait = VkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        wait.semaphore = acquired[slot];
        wait.stageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        auto signal = VkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        signal.semaphore = presentSemaphores[index];
        signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        auto bufferInfo = VkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
        bufferInfo.commandBuffer = commandBuffer;
        auto submit = VkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
        submit.waitSemaphoreInfoCount = 1;
        submit.pWaitSemaphoreInfos = &wait;
        submit.commandBufferInfoCount = 1;
        submit.pCommandBufferInfos = &bufferInfo;
        submit.signalSemaphoreInfoCount = 1;
        submit.pSignalSemaphoreInfos = &signal;
        fd.vkQueueSubmit2(d.queue, 1, &submit, fences[slot]);
        auto present = VkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &presentSemaphores[index];
        present.swapchainCount = 1;
        present.pSwapchains = &swapchain;
        present.pImageIndices = &index;
        fd.vkQueuePresentKHR(d.queue, &present);
    }
    fd.vkDeviceWaitIdle(d.device);
    for (int i = 0; i < 2; ++i)
    {
        fd.vkDestroyFence(d.device, fences[i], nullptr);
        fd.vkDestroySemaphore(d.device, acquired[i], nullptr);
        fd.vkDestroyCommandPool(d.device, pools[i], nullptr);
    }
    for (uint32_t i = 0; i < imageCount; ++i)
    {
        fd.vkDestroySemaphore(d.device, presentSemaphores[i], nullptr);
        fd.vkDestroyImageView(d.device, views[i], nullptr);
    }
    fd.vkDestroySwapchainKHR(d.device, swapchain, nullptr);
    d.fi.vkDestroySurfaceKHR(d.instance, surface, nullptr);
}
} // namespace

BENCHMARK(ClearPresent_Ours)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(ClearPresent_Peer)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

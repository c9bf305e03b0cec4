// Swap chains over Xlib windows and the headless surface: creation, acquire, present, recreation, resize
// and frame pacing with present waits.

#include "VulkanSwapChain.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <new>

namespace Quillfern::RHI
{
SurfaceChoice ChooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats)
{
    if (formats.empty())
        return {};
    for (const VkSurfaceFormatKHR& f : formats)
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return {f.format, f.colorSpace, PixelFormat::BGRA8Unorm};
    for (const VkSurfaceFormatKHR& f : formats)
        if (f.format == VK_FORMAT_R8G8B8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return {f.format, f.colorSpace, PixelFormat::RGBA8Unorm};
    const VkSurfaceFormatKHR& first = formats[0];
    const PixelFormat format = first.format == VK_FORMAT_B8G8R8A8_SRGB   ? PixelFormat::BGRA8Srgb
                               : first.format == VK_FORMAT_B8G8R8A8_UNORM ? PixelFormat::BGRA8Unorm
                               : first.format == VK_FORMAT_R8G8B8A8_SRGB  ? PixelFormat::RGBA8Srgb
                                                                          : PixelFormat::RGBA8Unorm;
    return {first.format, first.colorSpace, format};
}

VkPresentModeKHR ChoosePresentMode(bool vsync, std::span<const VkPresentModeKHR> modes)
{
    if (vsync)
        return VK_PRESENT_MODE_FIFO_KHR;
    return std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end() ? VK_PRESENT_MODE_MAILBOX_KHR
                                                                                           : VK_PRESENT_MODE_FIFO_KHR;
}

uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities)
{
    uint32_t count = std::max(capabilities.minImageCount + 1, 3u);
    if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < count)
        count = capabilities.maxImageCount;
    return count;
}

VkExtent2D ChooseExtent(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t width, uint32_t height)
{
    if (capabilities.currentExtent.width != UINT32_MAX)
        return capabilities.currentExtent;
    return {std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
            std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

void SuspendPresentWait(SwapChainRecord& record, uint64_t now, uint64_t frequency)
{
    record.waitSuspendedUntil = now + static_cast<uint64_t>(record.waitBackoff * static_cast<double>(frequency));
    record.waitBackoff = std::min(2.0 * record.waitBackoff, 60.0);
}

void AdaptLatency(DeviceImpl& impl, uint32_t latency, double m, double o, double x)
{
    uint32_t& misses = impl.pacingCounters[0];
    uint32_t& good = impl.pacingCounters[1];
    if (latency == 2)
    {
        if (m >= 0.0 && m < x - 0.0045)
        {
            if (++good >= 120)
            {
                latency = 1;
                misses = good = 0;
            }
        }
        else
            good = 0;
    }
    else
    {
        if (m > x - 0.0035 || o > 1.5 * x)
        {
            misses += 2;
            if (misses >= 6)
            {
                latency = 2;
                misses = good = 0;
            }
        }
        else if (misses > 0)
            --misses;
    }
    impl.frameLatency = latency;
}

namespace
{
#define QF_VK_CHECKED(impl, expression) CheckResult(impl, expression, #expression)

bool CreateSurfaceObjects(DeviceImpl& d, SwapChainRecord& impl)
{
    const VkResult result = VulkanLoader::CreateSurface(d.instance, impl.window, &impl.surface);
    if (result != VK_SUCCESS)
    {
        impl.surface = VK_NULL_HANDLE;
        QF_LOG_ERROR(LogCategory, "CreateSwapChainForWindow: surface creation failed: {}", ResultName(result));
        return false;
    }
    VkBool32 supported = VK_FALSE;
    if (d.fi.vkGetPhysicalDeviceSurfaceSupportKHR(d.physicalDevice, d.core.queueFamily, impl.surface, &supported) != VK_SUCCESS ||
        supported != VK_TRUE)
    {
        QF_LOG_ERROR(LogCategory, "surface doesn't support presentation on the graphics queue family");
        d.fi.vkDestroySurfaceKHR(d.instance, impl.surface, nullptr);
        impl.surface = VK_NULL_HANDLE;
        return false;
    }
    auto semaphoreInfo = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    for (int i = 0; i < 2; ++i)
        if (!QF_VK_CHECKED(d, d.fd.vkCreateSemaphore(d.device, &semaphoreInfo, nullptr, &impl.acquireSemaphores[i])))
            impl.acquireSemaphores[i] = VK_NULL_HANDLE;
    return true;
}

bool CreateSwapChainObjects(DeviceImpl& d, SwapChainRecord& impl, uint32_t width, uint32_t height, uint8_t vsync,
                            VkSwapchainKHR old)
{
    VkSurfaceCapabilitiesKHR capabilities{};
    if (d.fi.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d.physicalDevice, impl.surface, &capabilities) != VK_SUCCESS)
        return false;
    const VkExtent2D extent = ChooseExtent(capabilities, width, height);
    if (extent.width == 0 || extent.height == 0)
        return false;
    uint32_t formatCount = 0;
    d.fi.vkGetPhysicalDeviceSurfaceFormatsKHR(d.physicalDevice, impl.surface, &formatCount, nullptr);
    GraphicsVector<VkSurfaceFormatKHR> formats(formatCount, GraphicsResource());
    d.fi.vkGetPhysicalDeviceSurfaceFormatsKHR(d.physicalDevice, impl.surface, &formatCount, formats.data());
    formats.resize(formatCount);
    const SurfaceChoice choice = ChooseSurfaceFormat(formats);
    impl.format = static_cast<uint8_t>(choice.format);
    impl.vkFormat = choice.vkFormat;
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (vsync == 0)
    {
        uint32_t modeCount = 0;
        d.fi.vkGetPhysicalDeviceSurfacePresentModesKHR(d.physicalDevice, impl.surface, &modeCount, nullptr);
        GraphicsVector<VkPresentModeKHR> modes(modeCount, GraphicsResource());
        d.fi.vkGetPhysicalDeviceSurfacePresentModesKHR(d.physicalDevice, impl.surface, &modeCount, modes.data());
        modes.resize(modeCount);
        mode = ChoosePresentMode(false, modes);
    }
    impl.presentWait = d.presentWaitMode == 1 && mode != VK_PRESENT_MODE_MAILBOX_KHR ? 1 : 0;
    impl.lastPresentId = 0;
    impl.waitSuspendedUntil = 0;
    impl.waitBackoff = 1.0;
    impl.transferSrc = (capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0 ? 1 : 0;

    auto info = VkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = impl.surface;
    info.minImageCount = ChooseImageCount(capabilities);
    info.imageFormat = choice.vkFormat;
    info.imageColorSpace = choice.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                      (impl.transferSrc != 0 ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = old;
    const VkResult result = d.fd.vkCreateSwapchainKHR(d.device, &info, nullptr, &impl.swapchain);
    if (result != VK_SUCCESS)
    {
        impl.swapchain = VK_NULL_HANDLE;
        impl.presentWait = 0;
        if (!CheckDeviceLost(d, result, "vkCreateSwapchainKHR"))
            QF_LOG_ERROR(LogCategory, "vkCreateSwapchainKHR failed: {}", ResultName(result));
        return false;
    }
    uint32_t imageCount = 0;
    d.fd.vkGetSwapchainImagesKHR(d.device, impl.swapchain, &imageCount, nullptr);
    GraphicsVector<VkImage> images(imageCount, GraphicsResource());
    d.fd.vkGetSwapchainImagesKHR(d.device, impl.swapchain, &imageCount, images.data());
    for (uint32_t i = 0; i < imageCount; ++i)
    {
        auto viewInfo = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = images[i];
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = choice.vkFormat;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        if (!QF_VK_CHECKED(d, d.fd.vkCreateImageView(d.device, &viewInfo, nullptr, &view)))
            view = VK_NULL_HANDLE;
        TextureRecord record;
        record.image = images[i];
        record.view = view;
        record.width = static_cast<int32_t>(extent.width);
        record.height = static_cast<int32_t>(extent.height);
        record.format = impl.format;
        record.usage = TextureUsage::RenderTarget | TextureUsage::TransferDst |
                       (impl.transferSrc != 0 ? TextureUsage::TransferSrc : 0);
        record.swapChainImage = 1;
        record.shape = static_cast<uint8_t>(TextureShape::Texture2D);
        impl.images.push_back(TextureHandle(d.textures.Allocate(std::move(record))));
        auto semaphoreInfo = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        VkSemaphore semaphore = VK_NULL_HANDLE;
        if (!QF_VK_CHECKED(d, d.fd.vkCreateSemaphore(d.device, &semaphoreInfo, nullptr, &semaphore)))
            semaphore = VK_NULL_HANDLE;
        impl.presentSemaphores.push_back(semaphore);
    }
    impl.extent[0] = extent.width;
    impl.extent[1] = extent.height;
    impl.vsync = vsync;
    impl.needsRecreate = 0;
    return true;
}

void DestroySwapChainImages(DeviceImpl& d, SwapChainRecord& impl)
{
    for (TextureHandle handle : impl.images)
    {
        TextureRecord* record = d.textures.Resolve(handle.Value);
        if (record == nullptr)
            continue;
        if (record->view != VK_NULL_HANDLE && d.device != VK_NULL_HANDLE)
            d.fd.vkDestroyImageView(d.device, record->view, nullptr);
        d.textures.Release(handle.Index());
    }
    impl.images.clear();
    for (VkSemaphore semaphore : impl.presentSemaphores)
        if (semaphore != VK_NULL_HANDLE && d.device != VK_NULL_HANDLE)
            d.fd.vkDestroySemaphore(d.device, semaphore, nullptr);
    impl.presentSemaphores.clear();
}

bool WaitIdleForSwapChain(DeviceImpl& d)
{
    if (d.lost || d.device == VK_NULL_HANDLE)
        return false;
    CheckResult(d, d.fd.vkDeviceWaitIdle(d.device), "d.fd.vkDeviceWaitIdle(d.device)");
    return !d.lost;
}

bool Recreate(DeviceImpl& d, SwapChainRecord& impl)
{
    if (!WaitIdleForSwapChain(d))
        return false;
    DestroySwapChainImages(d, impl);
    const VkSwapchainKHR old = impl.swapchain;
    impl.swapchain = VK_NULL_HANDLE;
    const bool created = CreateSwapChainObjects(d, impl, impl.extent[0], impl.extent[1], impl.vsync, old);
    if (old != VK_NULL_HANDLE)
        d.fd.vkDestroySwapchainKHR(d.device, old, nullptr);
    if (!created)
        impl.needsRecreate = 1;
    return created;
}

// The current frame's submission waits on `wait` and signals the semaphore the held image's present waits on.
void QueueAcquiredImage(DeviceImpl& d, SwapChainRecord& impl, VkSemaphore wait)
{
    FrameSlot& frame = d.frames[d.frameIndex];
    frame.waitSemaphores.push_back(wait);
    frame.signalSemaphores.push_back(impl.presentSemaphores[impl.acquiredIndex]);
    impl.acquiredFrame = d.frameCounter;
    impl.acquiredSubmitValue = d.timelineValue + 1;
    impl.acquiredSemaphore = wait;
}

bool WaitForPresent(DeviceImpl& d, SwapChainRecord& impl, uint64_t presentId, double frameTime)
{
    const double seconds = 4.0 * frameTime < 0.025 ? 0.025 : std::min(4.0 * frameTime, 0.1);
    const VkResult result = d.fd.vkWaitForPresentKHR(d.device, impl.swapchain, presentId, static_cast<uint64_t>(seconds * 1e9));
    if (result == VK_SUCCESS)
    {
        impl.waitBackoff = 1.0;
        return true;
    }
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_ERROR_SURFACE_LOST_KHR)
    {
        impl.needsRecreate = 1;
        return false;
    }
    if (result != VK_TIMEOUT && !CheckDeviceLost(d, result, "vkWaitForPresentKHR"))
        QF_LOG_WARN(LogCategory, "vkWaitForPresentKHR failed: {}", ResultName(result));
    SuspendPresentWait(impl, Time::Now(), Time::GetFrequency());
    return false;
}
} // namespace

void DestroySwapChainObjects(DeviceImpl& d, SwapChainRecord& impl)
{
    impl.acquired = 0;
    if (d.device == VK_NULL_HANDLE)
        return;
    DestroySwapChainImages(d, impl);
    if (impl.swapchain != VK_NULL_HANDLE)
        d.fd.vkDestroySwapchainKHR(d.device, impl.swapchain, nullptr);
    if (impl.surface != VK_NULL_HANDLE)
        d.fi.vkDestroySurfaceKHR(d.instance, impl.surface, nullptr);
    for (VkSemaphore& semaphore : impl.acquireSemaphores)
    {
        if (semaphore != VK_NULL_HANDLE)
            d.fd.vkDestroySemaphore(d.device, semaphore, nullptr);
        semaphore = VK_NULL_HANDLE;
    }
    impl.swapchain = VK_NULL_HANDLE;
    impl.surface = VK_NULL_HANDLE;
}

void MarkImagesOfDroppedFrame(DeviceImpl& d)
{
    for (void* swapChain : d.swapChains)
    {
        SwapChainRecord& impl = *static_cast<SwapChain>(swapChain);
        if (impl.acquired != 0 && impl.acquiredFrame == d.frameCounter)
            impl.acquiredSubmitValue = UINT64_MAX;
    }
}

void RecreateSwapChain(DeviceImpl& d, SwapChainRecord& impl)
{
    if (!CreateSurfaceObjects(d, impl) || !CreateSwapChainObjects(d, impl, impl.extent[0], impl.extent[1], impl.vsync, VK_NULL_HANDLE))
        impl.needsRecreate = 1;
}

SwapChain CreateSwapChainForWindow(Device& device, const SwapChainDesc* desc)
{
    DeviceImpl& d = *device.impl;
    // The headless surface has no native handles; every window system needs both.
    if (desc == nullptr ||
        (desc->window.kind != NativeWindow::Headless && (desc->window.instance == nullptr || desc->window.window == nullptr)))
    {
        QF_LOG_ERROR(LogCategory, "CreateSwapChainForWindow: null native handles");
        return nullptr;
    }
    void* storage = Memory::Allocate(sizeof(SwapChainRecord), MemoryTag::Graphics, 8);
    auto* impl = new (storage) SwapChainRecord();
    impl->device = &d;
    impl->window = desc->window;
    impl->extent[0] = desc->width;
    impl->extent[1] = desc->height;
    impl->vsync = desc->vsync;
    if (d.lost)
        impl->needsRecreate = 1;
    else
    {
        if (!CreateSurfaceObjects(d, *impl))
        {
            impl->~SwapChainRecord();
            Memory::Free(storage);
            return nullptr;
        }
        if (d.lost || !CreateSwapChainObjects(d, *impl, desc->width, desc->height, desc->vsync, VK_NULL_HANDLE))
            impl->needsRecreate = 1;
    }
    d.swapChains.push_back(impl);
    return impl;
}

void DestroySwapChain(Device& device, SwapChain swapChain)
{
    if (swapChain == nullptr)
        return;
    DeviceImpl& d = *device.impl;
    WaitIdleForSwapChain(d);
    DestroySwapChainObjects(d, *swapChain);
    d.swapChains.erase(std::remove(d.swapChains.begin(), d.swapChains.end(), static_cast<void*>(swapChain)), d.swapChains.end());
    swapChain->~SwapChainRecord();
    Memory::Free(swapChain);
}

TextureHandle AcquireNextImage(SwapChain swapChain)
{
    if (swapChain == nullptr)
        return {};
    SwapChainRecord& impl = *swapChain;
    DeviceImpl& d = *impl.device;
    if (d.lost || impl.surface == VK_NULL_HANDLE)
        return {};
    // Acquiring again before Present would take a second image the frame never presents; the frame keeps
    // the image it already holds.
    if (impl.acquired != 0 && impl.acquiredIndex < impl.images.size())
    {
        // Held past the frame that acquired it: once that frame is submitted, the present semaphore is
        // signalled by rendering older than this frame's. This frame waits on it (unsignalling it) and
        // signals it again, so the present also comes after this frame's rendering. A frame dropped
        // unsubmitted hands its acquire wait and its present signal on to this one.
        if (impl.acquiredFrame != d.frameCounter)
        {
            const bool submitted = d.timelineValue >= impl.acquiredSubmitValue;
            QueueAcquiredImage(d, impl, submitted ? impl.presentSemaphores[impl.acquiredIndex] : impl.acquiredSemaphore);
        }
        return impl.images[impl.acquiredIndex];
    }
    if ((impl.needsRecreate != 0 || impl.swapchain == VK_NULL_HANDLE) && !Recreate(d, impl))
        return {};
    const VkSemaphore semaphore = impl.acquireSemaphores[d.frameIndex];
    uint32_t index = 0;
    VkResult result = d.fd.vkAcquireNextImageKHR(d.device, impl.swapchain, UINT64_MAX, semaphore, VK_NULL_HANDLE, &index);
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_ERROR_SURFACE_LOST_KHR)
    {
        if (!Recreate(d, impl))
            return {};
        result = d.fd.vkAcquireNextImageKHR(d.device, impl.swapchain, UINT64_MAX, semaphore, VK_NULL_HANDLE, &index);
    }
    if (result == VK_SUBOPTIMAL_KHR)
        impl.needsRecreate = 1;
    else if (result != VK_SUCCESS)
    {
        if (!CheckDeviceLost(d, result, "vkAcquireNextImageKHR"))
        {
            QF_LOG_WARN(LogCategory, "vkAcquireNextImageKHR failed: {}", ResultName(result));
            impl.needsRecreate = 1;
        }
        return {};
    }
    impl.acquiredIndex = index;
    impl.acquired = 1;
    QueueAcquiredImage(d, impl, semaphore);
    TextureRecord* record = d.textures.Resolve(impl.images[index].Value);
    if (record != nullptr)
    {
        record->state = static_cast<uint8_t>(ResourceState::Undefined);
        record->acquired = 1;
    }
    return impl.images[index];
}

void Present(SwapChain swapChain)
{
    if (swapChain == nullptr || swapChain->acquired == 0)
        return;
    SwapChainRecord& impl = *swapChain;
    DeviceImpl& d = *impl.device;
    // The frame that queued the image isn't submitted (dropped, or still recording): nothing signals the
    // semaphore the present would wait on, and the present would never return. The image stays held, and
    // the next frame that takes it queues its waits again.
    if (!d.lost && d.timelineValue < impl.acquiredSubmitValue)
        return;
    impl.acquired = 0;
    if (d.lost)
        return;
    auto info = VkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &impl.presentSemaphores[impl.acquiredIndex];
    info.swapchainCount = 1;
    info.pSwapchains = &impl.swapchain;
    info.pImageIndices = &impl.acquiredIndex;
    const uint64_t id = impl.lastPresentId + 1;
    auto presentId = VkStruct<VkPresentIdKHR>(VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
    presentId.swapchainCount = 1;
    presentId.pPresentIds = &id;
    if (impl.presentWait != 0)
        info.pNext = &presentId;
    const VkResult result = d.fd.vkQueuePresentKHR(d.queue, &info);
    if (impl.presentWait != 0 && (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR))
        impl.lastPresentId = id;
    if (result == VK_SUCCESS)
        return;
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_ERROR_SURFACE_LOST_KHR)
        impl.needsRecreate = 1;
    else if (!CheckDeviceLost(d, result, "vkQueuePresentKHR"))
        QF_LOG_WARN(LogCategory, "vkQueuePresentKHR failed: {}", ResultName(result));
}

void ResizeSwapChain(SwapChain swapChain, uint64_t extent, uint8_t vsync)
{
    if (swapChain == nullptr)
        return;
    SwapChainRecord& impl = *swapChain;
    DeviceImpl& d = *impl.device;
    impl.extent[0] = static_cast<uint32_t>(extent);
    impl.extent[1] = static_cast<uint32_t>(extent >> 32);
    // The frame being recorded holds the image, and its submission waits and signals the image's
    // semaphores: they can't go yet. The acquire after the image's present recreates the swap chain.
    const bool queuedInThisFrame = d.inFrame && impl.acquired != 0 && impl.acquiredFrame == d.frameCounter;
    if (!queuedInThisFrame && WaitIdleForSwapChain(d) && (impl.surface != VK_NULL_HANDLE || CreateSurfaceObjects(d, impl)))
    {
        DestroySwapChainImages(d, impl);
        const VkSwapchainKHR old = impl.swapchain;
        impl.swapchain = VK_NULL_HANDLE;
        impl.acquired = 0;
        const bool created = CreateSwapChainObjects(d, impl, impl.extent[0], impl.extent[1], vsync, old);
        if (old != VK_NULL_HANDLE)
            d.fd.vkDestroySwapchainKHR(d.device, old, nullptr);
        if (created)
            return;
    }
    impl.vsync = vsync;
    impl.needsRecreate = 1;
}

PixelFormat GetSwapChainFormat(SwapChain swapChain)
{
    return swapChain != nullptr ? static_cast<PixelFormat>(swapChain->format) : PixelFormat::Undefined;
}
uint64_t GetSwapChainExtent(SwapChain swapChain)
{
    return swapChain != nullptr ? static_cast<uint64_t>(swapChain->extent[1]) << 32 | swapChain->extent[0] : 0;
}
uint8_t GetSwapChainVsync(SwapChain swapChain) { return swapChain != nullptr ? swapChain->vsync : 0; }

uint64_t PaceFrames(Device& device, std::span<const SwapChain> presented, double targetFrameTime, uint64_t frameStartTick)
{
    DeviceImpl& d = *device.impl;
    const uint64_t now = Time::Now();
    uint32_t withWait = 0;
    bool anyEligible = false;
    for (SwapChain swapChain : presented)
    {
        if (swapChain == nullptr || swapChain->presentWait == 0)
            continue;
        ++withWait;
        anyEligible = anyEligible || (swapChain->swapchain != VK_NULL_HANDLE && now >= swapChain->waitSuspendedUntil);
    }
    const uint32_t latency = anyEligible ? d.frameLatency : 2;
    if (d.timelineValue > latency - 1)
        WaitForSubmission(d, d.timelineValue - (latency - 1), UINT64_MAX);
    if (presented.empty() || d.lost)
        return withWait;
    uint32_t successes = 0;
    for (SwapChain swapChain : presented)
    {
        if (swapChain == nullptr || swapChain->presentWait == 0 || swapChain->swapchain == VK_NULL_HANDLE ||
            now < swapChain->waitSuspendedUntil || swapChain->lastPresentId <= latency - 1 || d.fd.vkWaitForPresentKHR == nullptr)
            continue;
        successes += WaitForPresent(d, *swapChain, swapChain->lastPresentId - (latency - 1), targetFrameTime) ? 1 : 0;
    }
    const uint64_t after = Time::Now();
    if (successes > 0 && frameStartTick <= now)
    {
        const double frequency = static_cast<double>(Time::GetFrequency());
        const double gpu = d.gpuFrameTime;
        const double m = gpu < 0.0 ? -1.0 : static_cast<double>(now - frameStartTick) / frequency + gpu;
        const double o = latency == 1 ? static_cast<double>(after - frameStartTick) / frequency : 0.0;
        AdaptLatency(d, latency, m, o, targetFrameTime);
    }
    return static_cast<uint64_t>(successes) << 32 | withWait;
}
} // namespace Quillfern::RHI

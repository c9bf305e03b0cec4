#pragma once
// The swap-chain record and the pure choices it is made from, which tests drive with made-up surfaces.

#include "VulkanDevice.h"

#include <Quillfern/Core/RHISwapChain.h>

#include <span>

namespace Quillfern::RHI
{
struct SwapChainRecord
{
    DeviceImpl* device = nullptr;
    uint8_t transferSrc = 0;
    NativeWindow window;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    uint8_t format = 0;
    uint32_t vkFormat = 0;
    uint32_t extent[2]{};
    uint8_t vsync = 1;
    GraphicsVector<TextureHandle> images{GraphicsResource()};
    GraphicsVector<VkSemaphore> presentSemaphores{GraphicsResource()};
    VkSemaphore acquireSemaphores[2]{};
    uint32_t acquiredIndex = 0;
    uint8_t acquired = 0;
    // Where the held image's semaphores were queued: the frame (BeginFrame count), the timeline value its
    // submission signals (the largest value once that frame is dropped unsubmitted), and the acquire
    // semaphore it waits on. An image kept past its frame's submission is queued again in the frame that
    // takes it next.
    uint64_t acquiredFrame = 0;
    uint64_t acquiredSubmitValue = 0;
    VkSemaphore acquiredSemaphore = VK_NULL_HANDLE;
    uint8_t needsRecreate = 0;
    uint8_t presentWait = 0;
    uint64_t lastPresentId = 0;
    uint64_t waitSuspendedUntil = 0;
    double waitBackoff = 1.0;
};

struct SurfaceChoice
{
    VkFormat vkFormat = VK_FORMAT_B8G8R8A8_UNORM;
    VkColorSpaceKHR colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    PixelFormat format = PixelFormat::BGRA8Unorm;
};
SurfaceChoice ChooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats);
VkPresentModeKHR ChoosePresentMode(bool vsync, std::span<const VkPresentModeKHR> modes);
uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities);
// {0, 0} for a minimized window.
VkExtent2D ChooseExtent(const VkSurfaceCapabilitiesKHR& capabilities, uint32_t width, uint32_t height);
// A failed or timed-out present wait: waits are skipped for the back-off, which then doubles up to 60 s.
void SuspendPresentWait(SwapChainRecord& record, uint64_t now, uint64_t frequency);
// The latency switch of the pacing: m the measured frame time (negative when unknown), o the time spent
// waiting at latency 1, x the target frame time, all in seconds.
void AdaptLatency(DeviceImpl& impl, uint32_t latency, double m, double o, double x);

void DestroySwapChainObjects(DeviceImpl& impl, SwapChainRecord& record);
void RecreateSwapChain(DeviceImpl& impl, SwapChainRecord& record);
// Called by EndFrame for a frame dropped before its submission: the images it queued stay unsubmitted until
// a submitted frame takes them, so Present keeps them held rather than wait on a semaphore nothing signals.
void MarkImagesOfDroppedFrame(DeviceImpl& impl);
} // namespace Quillfern::RHI

#pragma once
// The Vulkan loader library, opened at run time, and the two tables of entry points every Vulkan call of
// the device layer goes through. Nothing links libvulkan at build time.

#include <Quillfern/Core/RHI.h>

#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace Quillfern::VulkanLoader
{
// Instance entry points, in table order: the first 15 are required, the last 3 optional.
#define QF_VK_INSTANCE_REQUIRED(X)                                                                              \
    X(vkDestroyInstance)                                                                                        \
    X(vkEnumeratePhysicalDevices)                                                                               \
    X(vkGetPhysicalDeviceProperties2)                                                                           \
    X(vkGetPhysicalDeviceImageFormatProperties2)                                                                \
    X(vkGetPhysicalDeviceFeatures2)                                                                             \
    X(vkGetPhysicalDeviceMemoryProperties2)                                                                     \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                                 \
    X(vkEnumerateDeviceExtensionProperties)                                                                     \
    X(vkCreateDevice)                                                                                           \
    X(vkGetDeviceProcAddr)                                                                                      \
    X(vkDestroySurfaceKHR)                                                                                      \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                                                \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)                                                                     \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)                                                                \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)
#define QF_VK_INSTANCE_OPTIONAL(X)                                                                              \
    X(vkCreateDebugUtilsMessengerEXT)                                                                           \
    X(vkDestroyDebugUtilsMessengerEXT)                                                                          \
    X(vkGetPhysicalDeviceSurfaceCapabilities2KHR)

// Device entry points, in table order: the first 73 are required, the last 7 optional.
#define QF_VK_DEVICE_REQUIRED(X)                                                                                \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateCommandPool)        \
    X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)           \
    X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkQueueSubmit2) X(vkQueuePresentKHR) X(vkCreateSemaphore)   \
    X(vkDestroySemaphore) X(vkWaitSemaphores) X(vkGetSemaphoreCounterValue) X(vkCreateFence) X(vkDestroyFence)  \
    X(vkWaitForFences) X(vkResetFences) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR)                        \
    X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkCreateImageView) X(vkDestroyImageView)              \
    X(vkGetBufferDeviceAddress) X(vkCmdPipelineBarrier2) X(vkCmdBeginRendering) X(vkCmdEndRendering)            \
    X(vkCmdBindPipeline) X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdSetFrontFace) X(vkCmdSetDepthBias)       \
    X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdBindIndexBuffer) X(vkCmdDraw) X(vkCmdDrawIndexed)   \
    X(vkCmdDrawIndirect) X(vkCmdDispatch) X(vkCmdDispatchIndirect) X(vkCmdCopyBuffer2)                          \
    X(vkCmdCopyBufferToImage2) X(vkCmdCopyImageToBuffer2) X(vkCmdBlitImage2) X(vkCmdResolveImage2)              \
    X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)                    \
    X(vkDestroyDescriptorPool) X(vkResetDescriptorPool) X(vkAllocateDescriptorSets) X(vkFreeDescriptorSets) X(vkUpdateDescriptorSets)   \
    X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines)                           \
    X(vkCreateComputePipelines) X(vkDestroyPipeline) X(vkCreatePipelineCache) X(vkDestroyPipelineCache)         \
    X(vkGetPipelineCacheData) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreateSampler)               \
    X(vkDestroySampler) X(vkCreateQueryPool) X(vkDestroyQueryPool) X(vkGetQueryPoolResults)                     \
    X(vkCmdResetQueryPool) X(vkCmdWriteTimestamp2)
#define QF_VK_DEVICE_OPTIONAL(X)                                                                                \
    X(vkSetDebugUtilsObjectNameEXT) X(vkGetDeviceFaultInfoEXT) X(vkCmdSetCheckpointNV)                          \
    X(vkGetQueueCheckpointDataNV) X(vkWaitForPresentKHR) X(vkWaitForPresent2KHR) X(vkCmdCopyQueryPoolResults)

// The present-wait-2 entry point is newer than the headers this build may use.
using PFN_vkWaitForPresent2KHR = VkResult(VKAPI_PTR*)(VkDevice, VkSwapchainKHR, const void*);

#define QF_VK_MEMBER(name) PFN_##name name = nullptr;
struct InstanceTable
{
    QF_VK_INSTANCE_REQUIRED(QF_VK_MEMBER)
    QF_VK_INSTANCE_OPTIONAL(QF_VK_MEMBER)
};
struct DeviceTable
{
    QF_VK_DEVICE_REQUIRED(QF_VK_MEMBER)
    QF_VK_DEVICE_OPTIONAL(QF_VK_MEMBER)
};
#undef QF_VK_MEMBER

// Loads the library once per process (concurrent first callers wait for the one that loads) and returns
// whether the loader and its four global entry points are there. A failed load is never retried.
bool EnsureLoaded();

PFN_vkGetInstanceProcAddr GetInstanceProcAddr();
PFN_vkCreateInstance GetCreateInstance();
PFN_vkEnumerateInstanceVersion GetEnumerateInstanceVersion();
PFN_vkEnumerateInstanceLayerProperties GetEnumerateInstanceLayerProperties();
PFN_vkEnumerateInstanceExtensionProperties GetEnumerateInstanceExtensionProperties();

const char* GetLibraryName();
// The platform's surface instance extensions: Xlib windows and the headless surface.
const std::vector<std::string>& GetSurfaceExtensions();

// Without surface extensions (a headless instance) the five surface entry points may be missing: the
// instance has no surfaces to use them on.
bool LoadInstanceTable(VkInstance instance, InstanceTable& out, bool surfaceEnabled = true);
bool LoadDeviceTable(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr, DeviceTable& out);

// Whether a queue family can present to this platform's windows. Surfaces are tested per window by the
// swap chain, so every family is approved here.
bool GetPresentationSupport(VkInstance instance, VkPhysicalDevice physicalDevice, uint32_t queueFamily);
// A surface for a window of kind Xlib or Headless; VK_ERROR_EXTENSION_NOT_PRESENT for anything else.
VkResult CreateSurface(VkInstance instance, const RHI::NativeWindow& window, VkSurfaceKHR* out);

namespace Detail
{
// The loading steps over a named library, with their messages, for a state the caller owns.
struct LoaderState
{
    void* module = nullptr;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    PFN_vkCreateInstance createInstance = nullptr;
    PFN_vkEnumerateInstanceVersion enumerateInstanceVersion = nullptr;
    PFN_vkEnumerateInstanceLayerProperties enumerateInstanceLayerProperties = nullptr;
    PFN_vkEnumerateInstanceExtensionProperties enumerateInstanceExtensionProperties = nullptr;
    bool available = false;
};
void LoadLibrary(const char* libraryName, LoaderState& state);
// The global entry points through a given getter (a fake one in tests).
void ResolveGlobals(PFN_vkGetInstanceProcAddr getter, LoaderState& state);
// The instance table through a given getter.
bool LoadInstanceTableWith(PFN_vkGetInstanceProcAddr getter, VkInstance instance, InstanceTable& out,
                           bool surfaceEnabled = true);
} // namespace Detail
} // namespace Quillfern::VulkanLoader

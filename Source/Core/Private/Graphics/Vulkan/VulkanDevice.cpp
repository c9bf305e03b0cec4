// Device creation and teardown: the core (instance, adapter, logical device, tables) and the per-device
// objects (allocator, timeline, frame slots, immediate context, pipeline cache, timestamps).
#include "VulkanDevice.h"
#include "VulkanSwapChain.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace Quillfern::RHI
{
namespace
{
uint64_t SteadyNow()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool HasExtension(const std::vector<VkExtensionProperties>& extensions, const char* name)
{
    return std::any_of(extensions.begin(), extensions.end(),
                       [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// The surface failure text, built once per process.
const std::string& SurfaceUnavailableText()
{
    static const std::string text = [] {
        std::string built = "VK_KHR_surface";
        for (const std::string& extension : VulkanLoader::GetSurfaceExtensions())
            built += " / " + extension;
        return built + " unavailable";
    }();
    return text;
}

bool FailCore(DeviceImpl& impl, bool rebuild, const std::string& reason)
{
    if (rebuild)
        impl.rebuildReason = reason;
    else
        QF_LOG_ERROR(LogCategory, "Device::Create failed: {}", reason);
    DestroyCore(impl);
    return false;
}

bool FailCoreCall(DeviceImpl& impl, bool rebuild, const char* call, VkResult result)
{
    return FailCore(impl, rebuild, std::string(call) + " returned " + ResultName(result));
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())); }

// Host-visible, coherent memory the frames copy their timestamps into; without it (no memory, or a failed
// creation) results are read from the query pool instead.
void CreateTimestampBuffer(DeviceImpl& impl)
{
    auto bufferInfo = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = 4 * sizeof(uint64_t);
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VulkanMemory::AllocationCreateInfo allocInfo;
    allocInfo.usage = VulkanMemory::MemoryUsage::AutoPreferHost;
    allocInfo.flags = VulkanMemory::AllocationFlags::HostRandomAccess | VulkanMemory::AllocationFlags::Mapped;
    allocInfo.requiredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VulkanMemory::AllocationInfo resultInfo;
    if (VulkanMemory::CreateBuffer(impl.allocator, &bufferInfo, &allocInfo, &impl.timestampBuffer, &impl.timestampAllocation,
                                   &resultInfo) != VK_SUCCESS ||
        resultInfo.mapped == nullptr)
    {
        if (impl.timestampBuffer != VK_NULL_HANDLE)
            VulkanMemory::DestroyBuffer(impl.allocator, impl.timestampBuffer, impl.timestampAllocation);
        impl.timestampBuffer = VK_NULL_HANDLE;
        impl.timestampAllocation = nullptr;
        return;
    }
    impl.timestampResults = static_cast<const uint64_t*>(resultInfo.mapped);
}
} // namespace

uint64_t DeviceImpl::Now() const { return clock != nullptr ? clock() : SteadyNow(); }

DeviceImpl::DeviceImpl()
{
    for (FrameSlot& frame : frames)
    {
        frame.commandList.state = &frame.commandState;
        frame.commandState.device = this;
    }
}

// CPU allocations of the memory layer: over-allocated by the alignment plus 16 bytes; the base block and
// the requested size sit in the two words just before the returned address.
void* VKAPI_PTR VulkanAllocate(void*, size_t size, size_t alignment, VkSystemAllocationScope)
{
    if (size == 0)
        return nullptr;
    alignment = std::max<size_t>(alignment, 8);
    auto* base = static_cast<uint8_t*>(Memory::Allocate(size + alignment + 16, MemoryTag::Graphics, 16));
    if (base == nullptr)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base) + 16;
    const uintptr_t aligned = (start + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    auto* words = reinterpret_cast<uint64_t*>(aligned) - 2;
    words[0] = reinterpret_cast<uint64_t>(base);
    words[1] = size;
    return reinterpret_cast<void*>(aligned);
}

void VKAPI_PTR VulkanFree(void*, void* memory)
{
    if (memory == nullptr)
        return;
    auto* words = static_cast<uint64_t*>(memory) - 2;
    Memory::Free(reinterpret_cast<void*>(words[0]));
}

void* VKAPI_PTR VulkanReallocate(void* user, void* original, size_t size, size_t alignment,
                                 VkSystemAllocationScope scope)
{
    if (size == 0)
    {
        VulkanFree(user, original);
        return nullptr;
    }
    void* fresh = VulkanAllocate(user, size, alignment, scope);
    if (fresh != nullptr && original != nullptr)
    {
        const uint64_t oldSize = (static_cast<uint64_t*>(original) - 2)[1];
        std::memcpy(fresh, original, std::min<uint64_t>(oldSize, size));
        VulkanFree(user, original);
    }
    return fresh;
}

const VkAllocationCallbacks* GetGraphicsAllocationCallbacks()
{
    static const VkAllocationCallbacks callbacks{nullptr, &VulkanAllocate, &VulkanReallocate, &VulkanFree, nullptr,
                                                 nullptr};
    return &callbacks;
}

VkBool32 VKAPI_PTR DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                          void*)
{
    const char* text = data != nullptr && data->pMessage != nullptr ? data->pMessage : "<no message>";
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0)
        QF_LOG_ERROR("Vulkan", "{}", text);
    else if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0)
        QF_LOG_WARN("Vulkan", "{}", text);
    return VK_FALSE;
}

VkPhysicalDeviceFeatures ChooseCoreFeatures(const VkPhysicalDeviceFeatures& adapter, float* maxSamplerAnisotropy)
{
    VkPhysicalDeviceFeatures enabled{};
    // Asking for a feature the adapter lacks fails device creation, so anisotropy follows the adapter and
    // samplers stay at anisotropy 1 without it.
    enabled.samplerAnisotropy = adapter.samplerAnisotropy;
    if (!adapter.samplerAnisotropy)
        *maxSamplerAnisotropy = 1.0f;
    enabled.shaderInt64 = VK_TRUE;
    enabled.fillModeNonSolid = adapter.fillModeNonSolid;
    enabled.imageCubeArray = adapter.imageCubeArray;
    enabled.textureCompressionBC = adapter.textureCompressionBC;
    return enabled;
}

std::string EvaluateAdapter(const AdapterProbe& probe, bool headless, uint32_t* family)
{
    if (probe.apiVersion < VK_API_VERSION_1_3)
        return "Vulkan 1.3 not supported";
    if (!probe.dynamicRendering || !probe.synchronization2)
        return "dynamicRendering/synchronization2 missing";
    if (!probe.shaderDemoteToHelperInvocation)
        return "shaderDemoteToHelperInvocation missing";
    if (!probe.bufferDeviceAddress || !probe.timelineSemaphore || !probe.descriptorIndexing)
        return "bufferDeviceAddress/timelineSemaphore/descriptorIndexing missing";
    if (!probe.shaderInt64)
        return "shaderInt64 missing";
    // The engine's shaders lay out their constant and storage blocks with scalar alignment (a vec3 right
    // after a float), which the device must be told it may read that way.
    if (!probe.scalarBlockLayout)
        return "scalarBlockLayout missing";
    if (!headless && !probe.swapchainExtension)
        return "VK_KHR_swapchain missing";
    for (uint32_t i = 0; i < probe.queueFamilies.size(); ++i)
    {
        const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        if ((probe.queueFamilies[i] & wanted) != wanted)
            continue;
        if (!headless && !(i < probe.presentSupport.size() && probe.presentSupport[i]))
            continue;
        *family = i;
        return {};
    }
    return headless ? "no graphics and compute queue family" : "no graphics and compute family with Xlib present support";
}

int32_t SelectAdapter(const std::vector<AdapterCandidate>& candidates, int32_t forced, bool rebuild, uint32_t vendorId,
                      uint32_t deviceId, std::string& failure)
{
    const auto count = static_cast<int32_t>(candidates.size());
    if (rebuild)
    {
        for (int32_t i = 0; i < count; ++i)
            if (candidates[i].usable && candidates[i].vendorId == vendorId && candidates[i].deviceId == deviceId)
                return i;
        failure = "adapter unavailable";
        return -1;
    }
    if (forced >= 0)
    {
        if (forced < count && candidates[forced].usable)
            return forced;
        QF_LOG_WARN(LogCategory, "forced adapter idx {} unusable (falling back to scored selection)", forced);
    }
    int32_t best = -1;
    uint64_t bestScore = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        if (!candidates[i].usable)
            continue;
        // Whole MiB, with discrete adapters above any integrated one.
        const uint64_t score = (candidates[i].deviceLocalBytes >> 20) + (candidates[i].discrete ? (uint64_t(1) << 40) : 0);
        if (best < 0 || score > bestScore)
        {
            best = i;
            bestScore = score;
        }
    }
    if (best >= 0)
        return best;
    for (int32_t i = 0; i < count; ++i)
        QF_LOG_ERROR(LogCategory, "  adapter {}: '{}' rejected: {}", i, candidates[i].name, candidates[i].rejection);
    failure = "no adapter satisfies the Vulkan 1.3 feature contract";
    return -1;
}

bool CreateCore(DeviceImpl& impl, bool rebuild)
{
    impl.validation = impl.validationRequested;
    impl.headless = impl.headlessRequested;

    uint32_t layerCount = 0;
    VulkanLoader::GetEnumerateInstanceLayerProperties()(&layerCount, nullptr);
    std::vector<VkLayerProperties> layers(layerCount);
    VulkanLoader::GetEnumerateInstanceLayerProperties()(&layerCount, layers.data());
    layers.resize(layerCount);
    if (impl.validation && std::none_of(layers.begin(), layers.end(), [](const VkLayerProperties& layer) {
            return std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0;
        }))
        impl.validation = false;

    uint32_t extensionCount = 0;
    VulkanLoader::GetEnumerateInstanceExtensionProperties()(nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> instanceExtensions(extensionCount);
    VulkanLoader::GetEnumerateInstanceExtensionProperties()(nullptr, &extensionCount, instanceExtensions.data());
    instanceExtensions.resize(extensionCount);

    std::vector<const char*> enabled;
    std::vector<const char*> platform;
    for (const std::string& name : VulkanLoader::GetSurfaceExtensions())
        if (HasExtension(instanceExtensions, name.c_str()))
            platform.push_back(name.c_str());
    impl.surfaceCapabilities2 = false;
    bool surfaceEnabled = false;
    if (HasExtension(instanceExtensions, "VK_KHR_surface") && !platform.empty())
    {
        enabled.push_back("VK_KHR_surface");
        enabled.insert(enabled.end(), platform.begin(), platform.end());
        if (HasExtension(instanceExtensions, "VK_KHR_get_surface_capabilities2"))
        {
            enabled.push_back("VK_KHR_get_surface_capabilities2");
            impl.surfaceCapabilities2 = true;
        }
        surfaceEnabled = true;
    }
    else if (!impl.headless)
        return FailCore(impl, rebuild, SurfaceUnavailableText());
    const bool debugUtils = HasExtension(instanceExtensions, "VK_EXT_debug_utils") && impl.validation;
    if (debugUtils)
        enabled.push_back("VK_EXT_debug_utils");

    auto application = VkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    application.pApplicationName = "Quillfern";
    application.pEngineName = "Quillfern";
    application.apiVersion = VK_API_VERSION_1_3;
    const char* validationLayer = "VK_LAYER_KHRONOS_validation";
    auto instanceInfo = VkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &application;
    instanceInfo.enabledLayerCount = impl.validation ? 1 : 0;
    instanceInfo.ppEnabledLayerNames = impl.validation ? &validationLayer : nullptr;
    instanceInfo.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    instanceInfo.ppEnabledExtensionNames = enabled.data();
    VkResult result = VulkanLoader::GetCreateInstance()(&instanceInfo, nullptr, &impl.instance);
    if (result != VK_SUCCESS)
    {
        impl.instance = VK_NULL_HANDLE;
        return FailCoreCall(impl, rebuild, "vkCreateInstance", result);
    }
    if (!VulkanLoader::LoadInstanceTable(impl.instance, impl.fi, surfaceEnabled))
        return FailCore(impl, rebuild, "instance function table incomplete");

    if (debugUtils && impl.fi.vkCreateDebugUtilsMessengerEXT != nullptr)
    {
        auto messengerInfo = VkStruct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
        messengerInfo.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType =
            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        messengerInfo.pfnUserCallback = &DebugMessengerCallback;
        if (impl.fi.vkCreateDebugUtilsMessengerEXT(impl.instance, &messengerInfo, nullptr, &impl.core.messenger) !=
            VK_SUCCESS)
            impl.core.messenger = VK_NULL_HANDLE;
    }

    uint32_t physicalCount = 0;
    impl.fi.vkEnumeratePhysicalDevices(impl.instance, &physicalCount, nullptr);
    std::vector<VkPhysicalDevice> physicalDevices(physicalCount);
    if (physicalCount != 0)
        impl.fi.vkEnumeratePhysicalDevices(impl.instance, &physicalCount, physicalDevices.data());
    physicalDevices.resize(physicalCount);
    if (physicalDevices.empty())
        return FailCore(impl, rebuild, "no Vulkan physical devices");
    impl.adapters.clear();

    std::vector<AdapterCandidate> candidates;
    for (VkPhysicalDevice physical : physicalDevices)
    {
        AdapterCandidate candidate;
        candidate.physicalDevice = physical;
        auto properties = VkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        impl.fi.vkGetPhysicalDeviceProperties2(physical, &properties);
        candidate.name = properties.properties.deviceName;
        candidate.discrete = properties.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
        candidate.apiVersion = properties.properties.apiVersion;
        candidate.vendorId = properties.properties.vendorID;
        candidate.deviceId = properties.properties.deviceID;
        auto memory = VkStruct<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
        impl.fi.vkGetPhysicalDeviceMemoryProperties2(physical, &memory);
        for (uint32_t heap = 0; heap < memory.memoryProperties.memoryHeapCount; ++heap)
            if ((memory.memoryProperties.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0)
                candidate.deviceLocalBytes += memory.memoryProperties.memoryHeaps[heap].size;

        AdapterProbe probe;
        probe.apiVersion = candidate.apiVersion;
        if (probe.apiVersion >= VK_API_VERSION_1_3)
        {
            auto features13 = VkStruct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
            auto features12 = VkStruct<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
            features12.pNext = &features13;
            auto features = VkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
            features.pNext = &features12;
            impl.fi.vkGetPhysicalDeviceFeatures2(physical, &features);
            probe.dynamicRendering = features13.dynamicRendering;
            probe.synchronization2 = features13.synchronization2;
            probe.shaderDemoteToHelperInvocation = features13.shaderDemoteToHelperInvocation;
            probe.bufferDeviceAddress = features12.bufferDeviceAddress;
            probe.timelineSemaphore = features12.timelineSemaphore;
            probe.descriptorIndexing = features12.descriptorIndexing;
            probe.scalarBlockLayout = features12.scalarBlockLayout;
            probe.shaderInt64 = features.features.shaderInt64;
        }
        uint32_t deviceExtensionCount = 0;
        impl.fi.vkEnumerateDeviceExtensionProperties(physical, nullptr, &deviceExtensionCount, nullptr);
        std::vector<VkExtensionProperties> deviceExtensions(deviceExtensionCount);
        impl.fi.vkEnumerateDeviceExtensionProperties(physical, nullptr, &deviceExtensionCount, deviceExtensions.data());
        deviceExtensions.resize(deviceExtensionCount);
        probe.swapchainExtension = HasExtension(deviceExtensions, "VK_KHR_swapchain");
        uint32_t familyCount = 0;
        impl.fi.vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        impl.fi.vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
        for (uint32_t i = 0; i < familyCount; ++i)
        {
            probe.queueFamilies.push_back(families[i].queueFlags);
            probe.presentSupport.push_back(VulkanLoader::GetPresentationSupport(impl.instance, physical, i));
        }
        candidate.rejection = EvaluateAdapter(probe, impl.headless, &candidate.queueFamily);
        candidate.usable = candidate.rejection.empty();
        impl.adapters.push_back({candidate.name, candidate.deviceLocalBytes, candidate.discrete, candidate.apiVersion,
                                 candidate.usable, candidate.rejection});
        candidates.push_back(std::move(candidate));
    }

    std::string failure;
    const int32_t chosen = SelectAdapter(candidates, impl.forcedAdapter, rebuild, impl.vendorId, impl.deviceId, failure);
    if (chosen < 0)
        return FailCore(impl, rebuild, failure);
    const AdapterCandidate& selected = candidates[chosen];
    impl.selectedAdapter = chosen;
    impl.physicalDevice = selected.physicalDevice;
    impl.core.queueFamily = selected.queueFamily;
    impl.vendorId = selected.vendorId;
    impl.deviceId = selected.deviceId;
    impl.apiVersion = selected.apiVersion;
    if (!rebuild)
    {
        QF_LOG_INFO(LogCategory, "Selected adapter: '{}' ({} MiB VRAM, api {}.{}.{})", selected.name,
                    selected.deviceLocalBytes >> 20, VK_API_VERSION_MAJOR(selected.apiVersion),
                    VK_API_VERSION_MINOR(selected.apiVersion), VK_API_VERSION_PATCH(selected.apiVersion));
        if (impl.validation)
            QF_LOG_INFO(LogCategory,
                        "Vulkan validation layer on (slower frames). Set [Graphics] validation = false to disable");
    }

    auto properties = VkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    impl.fi.vkGetPhysicalDeviceProperties2(impl.physicalDevice, &properties);
    const VkPhysicalDeviceLimits& limits = properties.properties.limits;
    impl.maxSamplerAnisotropy = limits.maxSamplerAnisotropy;
    impl.secondsPerTick = limits.timestampComputeAndGraphics ? static_cast<double>(limits.timestampPeriod) * 1e-9 : 0.0;
    impl.colorSampleCounts = limits.framebufferColorSampleCounts;
    impl.depthSampleCounts = limits.framebufferDepthSampleCounts;
    impl.maxImageDimension2D = limits.maxImageDimension2D;
    impl.maxImageDimension3D = limits.maxImageDimension3D;
    impl.maxImageDimensionCube = limits.maxImageDimensionCube;
    impl.maxImageArrayLayers = limits.maxImageArrayLayers;
    for (int axis = 0; axis < 3; ++axis)
        impl.maxComputeWorkGroupCount[axis] = limits.maxComputeWorkGroupCount[axis];
    std::memcpy(impl.pipelineCacheUUID, properties.properties.pipelineCacheUUID, VK_UUID_SIZE);
    if (auto getFormatProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(
            VulkanLoader::GetInstanceProcAddr() != nullptr
                ? VulkanLoader::GetInstanceProcAddr()(impl.instance, "vkGetPhysicalDeviceFormatProperties")
                : nullptr))
        for (uint8_t format = 1; format <= 14; ++format)
        {
            VkFormatProperties formatProperties{};
            getFormatProperties(impl.physicalDevice, ToVkFormat(static_cast<PixelFormat>(format)), &formatProperties);
            impl.formatFeatures[format] = formatProperties.optimalTilingFeatures;
        }

    uint32_t deviceExtensionCount = 0;
    impl.fi.vkEnumerateDeviceExtensionProperties(impl.physicalDevice, nullptr, &deviceExtensionCount, nullptr);
    std::vector<VkExtensionProperties> deviceExtensions(deviceExtensionCount);
    impl.fi.vkEnumerateDeviceExtensionProperties(impl.physicalDevice, nullptr, &deviceExtensionCount,
                                                 deviceExtensions.data());
    deviceExtensions.resize(deviceExtensionCount);
    const bool faultOffered = HasExtension(deviceExtensions, "VK_EXT_device_fault");

    auto faultFeatures = VkStruct<VkPhysicalDeviceFaultFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT);
    auto presentIdFeatures = VkStruct<VkPhysicalDevicePresentIdFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    auto presentWaitFeatures = VkStruct<VkPhysicalDevicePresentWaitFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    presentIdFeatures.pNext = &presentWaitFeatures;
    auto features13 = VkStruct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    features13.pNext = &presentIdFeatures;
    auto features12 = VkStruct<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    features12.pNext = &features13;
    auto features = VkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    features.pNext = &features12;
    if (faultOffered)
        presentWaitFeatures.pNext = &faultFeatures;
    impl.fi.vkGetPhysicalDeviceFeatures2(impl.physicalDevice, &features);
    const bool tableSupported = features12.runtimeDescriptorArray && features12.shaderSampledImageArrayNonUniformIndexing &&
                                features12.descriptorBindingPartiallyBound &&
                                features12.descriptorBindingSampledImageUpdateAfterBind &&
                                features12.descriptorBindingUpdateUnusedWhilePending;
    if (rebuild && ((impl.textureTableInUse && !tableSupported) ||
                    (impl.fillModeNonSolid && !features.features.fillModeNonSolid) ||
                    (impl.imageCubeArray && !features.features.imageCubeArray) ||
                    (impl.textureCompressionBC && !features.features.textureCompressionBC)))
    {
        impl.rebuildReason = "adapter lost feature in use";
        DestroyCore(impl);
        return false;
    }
    impl.fillModeNonSolid = features.features.fillModeNonSolid;
    impl.imageCubeArray = features.features.imageCubeArray;
    impl.textureCompressionBC = features.features.textureCompressionBC;
    impl.samplerAnisotropy = features.features.samplerAnisotropy;
    impl.textureTableSupported = tableSupported;
    impl.deviceFault = faultOffered && faultFeatures.deviceFault;
    impl.checkpoints = HasExtension(deviceExtensions, "VK_NV_device_diagnostic_checkpoints");
    impl.checkpointLabels.assign(impl.checkpoints ? 32768 : 0, 0);
    impl.nextCheckpointLabel = 0;

    std::vector<const char*> deviceEnabled;
    bool swapchain = false;
    if (HasExtension(deviceExtensions, "VK_KHR_swapchain") && (surfaceEnabled || !impl.headless))
    {
        deviceEnabled.push_back("VK_KHR_swapchain");
        swapchain = true;
    }
    if (impl.deviceFault)
        deviceEnabled.push_back("VK_EXT_device_fault");
    if (impl.checkpoints)
        deviceEnabled.push_back("VK_NV_device_diagnostic_checkpoints");
    // The second present-wait pair is newer than the headers here, so its features can't be asked for;
    // present id with present wait (mode 1) is used when offered.
    impl.presentWaitMode = 0;
    if (swapchain && HasExtension(deviceExtensions, "VK_KHR_present_id") &&
        HasExtension(deviceExtensions, "VK_KHR_present_wait") && presentIdFeatures.presentId &&
        presentWaitFeatures.presentWait)
    {
        deviceEnabled.push_back("VK_KHR_present_id");
        deviceEnabled.push_back("VK_KHR_present_wait");
        impl.presentWaitMode = 1;
    }
    // The memory layer reads heap budgets from the driver when it may.
    impl.memoryBudget = HasExtension(deviceExtensions, "VK_EXT_memory_budget");
    if (impl.memoryBudget)
        deviceEnabled.push_back("VK_EXT_memory_budget");

    auto enableFault = VkStruct<VkPhysicalDeviceFaultFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT);
    enableFault.deviceFault = VK_TRUE;
    auto enableWait = VkStruct<VkPhysicalDevicePresentWaitFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR);
    enableWait.presentWait = VK_TRUE;
    auto enableId = VkStruct<VkPhysicalDevicePresentIdFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    enableId.presentId = VK_TRUE;
    auto enable13 = VkStruct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    enable13.dynamicRendering = VK_TRUE;
    enable13.synchronization2 = VK_TRUE;
    enable13.shaderDemoteToHelperInvocation = VK_TRUE;
    auto enable12 = VkStruct<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    enable12.descriptorIndexing = VK_TRUE;
    enable12.timelineSemaphore = VK_TRUE;
    enable12.bufferDeviceAddress = VK_TRUE;
    enable12.scalarBlockLayout = VK_TRUE;
    if (tableSupported)
    {
        enable12.runtimeDescriptorArray = VK_TRUE;
        enable12.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
        enable12.descriptorBindingPartiallyBound = VK_TRUE;
        enable12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
        enable12.descriptorBindingUpdateUnusedWhilePending = VK_TRUE;
    }
    enable12.pNext = &enable13;
    void** tail = &enable13.pNext;
    if (impl.presentWaitMode == 1)
    {
        *tail = &enableId;
        enableId.pNext = &enableWait;
        tail = &enableWait.pNext;
    }
    if (impl.deviceFault)
        *tail = &enableFault;
    auto enable = VkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    enable.pNext = &enable12;
    enable.features = ChooseCoreFeatures(features.features, &impl.maxSamplerAnisotropy);

    const float priority = 1.0f;
    auto queueInfo = VkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = impl.core.queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    auto deviceInfo = VkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.pNext = &enable;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = static_cast<uint32_t>(deviceEnabled.size());
    deviceInfo.ppEnabledExtensionNames = deviceEnabled.data();
    result = impl.fi.vkCreateDevice(impl.physicalDevice, &deviceInfo, nullptr, &impl.device);
    if (result != VK_SUCCESS)
    {
        impl.device = VK_NULL_HANDLE;
        return FailCoreCall(impl, rebuild, "vkCreateDevice", result);
    }
    if (!VulkanLoader::LoadDeviceTable(impl.device, impl.fi.vkGetDeviceProcAddr, impl.fd))
        return FailCore(impl, rebuild, "device function table incomplete");
    if (impl.presentWaitMode == 1 && impl.fd.vkWaitForPresentKHR == nullptr)
        impl.presentWaitMode = 0;
    impl.fd.vkGetDeviceQueue(impl.device, impl.core.queueFamily, 0, &impl.queue);
    if (!rebuild && !impl.textureTableSupported)
        QF_LOG_WARN(LogCategory, "Adapter lacks descriptor indexing features for texture table");
    return true;
}

bool CreateObjects(DeviceImpl& implRef)
{
    DeviceImpl* impl = &implRef;
    // The bindless texture table is built by the descriptor layer; without it the table is not in use.
    impl->textureTableInUse = false;

    VulkanMemory::AllocatorCreateInfo allocatorInfo;
    allocatorInfo.instance = impl->instance;
    allocatorInfo.physicalDevice = impl->physicalDevice;
    allocatorInfo.device = impl->device;
    allocatorInfo.getInstanceProcAddr = VulkanLoader::GetInstanceProcAddr();
    allocatorInfo.getDeviceProcAddr = impl->fi.vkGetDeviceProcAddr;
    allocatorInfo.apiVersion = VK_API_VERSION_1_3;
    allocatorInfo.bufferDeviceAddress = true;
    allocatorInfo.memoryBudget = impl->memoryBudget;
    allocatorInfo.callbacks = GetGraphicsAllocationCallbacks();
    if (VulkanMemory::CreateAllocator(allocatorInfo, &impl->allocator) != VK_SUCCESS)
    {
        impl->allocator = nullptr;
        return false;
    }

    auto timelineInfo = VkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    timelineInfo.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    auto semaphoreInfo = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    semaphoreInfo.pNext = &timelineInfo;
#define QF_VK_CHECKED(expression) CheckResult(*impl, expression, #expression)
    if (!QF_VK_CHECKED(impl->fd.vkCreateSemaphore(impl->device, &semaphoreInfo, nullptr, &impl->timeline)))
        impl->timeline = VK_NULL_HANDLE;

    for (FrameSlot& frame : impl->frames)
    {
        auto poolInfo = VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        poolInfo.queueFamilyIndex = impl->core.queueFamily;
        if (!QF_VK_CHECKED(impl->fd.vkCreateCommandPool(impl->device, &poolInfo, nullptr, &frame.commandPool)))
        {
            frame.commandPool = VK_NULL_HANDLE;
            continue;
        }
        auto allocInfo = VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocInfo.commandPool = frame.commandPool;
        allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocInfo.commandBufferCount = 1;
        if (!QF_VK_CHECKED(impl->fd.vkAllocateCommandBuffers(impl->device, &allocInfo, &frame.commandBuffer)))
            frame.commandBuffer = VK_NULL_HANDLE;
        if (!QF_VK_CHECKED(impl->fd.vkAllocateCommandBuffers(impl->device, &allocInfo, &frame.uploadCommandBuffer)))
            frame.uploadCommandBuffer = VK_NULL_HANDLE;
        frame.commandList.state = &frame.commandState;
        frame.commandState.device = impl;
        frame.commandState.commandBuffer = frame.commandBuffer;
    }

    auto immediatePoolInfo = VkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    immediatePoolInfo.queueFamilyIndex = impl->core.queueFamily;
    if (QF_VK_CHECKED(impl->fd.vkCreateCommandPool(impl->device, &immediatePoolInfo, nullptr, &impl->immediatePool)))
    {
        auto immediateAlloc = VkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        immediateAlloc.commandPool = impl->immediatePool;
        immediateAlloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        immediateAlloc.commandBufferCount = 1;
        if (!QF_VK_CHECKED(impl->fd.vkAllocateCommandBuffers(impl->device, &immediateAlloc, &impl->immediateBuffer)))
            impl->immediateBuffer = VK_NULL_HANDLE;
    }
    else
        impl->immediatePool = VK_NULL_HANDLE;
    auto fenceInfo = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (!QF_VK_CHECKED(impl->fd.vkCreateFence(impl->device, &fenceInfo, nullptr, &impl->immediateFence)))
        impl->immediateFence = VK_NULL_HANDLE;
    auto cacheInfo = VkStruct<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    if (!QF_VK_CHECKED(impl->fd.vkCreatePipelineCache(impl->device, &cacheInfo, nullptr, &impl->pipelineCache)))
        impl->pipelineCache = VK_NULL_HANDLE;
#undef QF_VK_CHECKED
    if (impl->textureTableSupported && impl->device != VK_NULL_HANDLE)
        CreateTable(*impl);
    impl->textureTableInUse = impl->table.set != VK_NULL_HANDLE;
    impl->gpuFrameTime = -1.0;
    if (impl->secondsPerTick > 0.0)
    {
        auto queryInfo = VkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = 4;
        if (impl->fd.vkCreateQueryPool(impl->device, &queryInfo, nullptr, &impl->queryPool) != VK_SUCCESS)
            impl->queryPool = VK_NULL_HANDLE;
        else if (impl->fd.vkCmdCopyQueryPoolResults != nullptr)
            CreateTimestampBuffer(*impl);
    }
    return impl->timeline != VK_NULL_HANDLE && impl->immediatePool != VK_NULL_HANDLE &&
           impl->immediateFence != VK_NULL_HANDLE && impl->pipelineCache != VK_NULL_HANDLE;
}

void DestroyObjects(DeviceImpl& impl)
{
    if (impl.device != VK_NULL_HANDLE)
        impl.fd.vkDeviceWaitIdle(impl.device);
    for (FrameSlot& frame : impl.frames)
    {
        for (UploadBlock& block : frame.uploadBlocks)
        {
            if (block.handle)
                impl.buffers.Release(block.handle.Index());
            if (block.buffer != VK_NULL_HANDLE || block.allocation != nullptr)
                VulkanMemory::DestroyBuffer(impl.allocator, block.buffer, block.allocation);
            else if (block.hostMemory)
                Memory::Free(block.mapped);
        }
        frame.uploadBlocks.clear();
        frame.uploadCursor = 0;
    }
    if (impl.device == VK_NULL_HANDLE)
        return;
    DropPendingUploads(impl);
    for (FrameSlot& frame : impl.frames)
    {
        ProcessReleaseList(impl, frame.releaseList);
        if (frame.commandPool != VK_NULL_HANDLE)
            impl.fd.vkDestroyCommandPool(impl.device, frame.commandPool, nullptr);
        frame.commandPool = VK_NULL_HANDLE;
        frame.commandBuffer = VK_NULL_HANDLE;
        frame.uploadCommandBuffer = VK_NULL_HANDLE;
        frame.commandState.commandBuffer = VK_NULL_HANDLE;
        frame.waitSemaphores.clear();
        frame.signalSemaphores.clear();
        frame.submitValue = 0;
        frame.timestampsPending = false;
        frame.recording = false;
    }
    ProcessReleaseList(impl, impl.immediateReleaseList);
    if (impl.queryPool != VK_NULL_HANDLE)
        impl.fd.vkDestroyQueryPool(impl.device, impl.queryPool, nullptr);
    impl.queryPool = VK_NULL_HANDLE;
    if (impl.timestampBuffer != VK_NULL_HANDLE)
        VulkanMemory::DestroyBuffer(impl.allocator, impl.timestampBuffer, impl.timestampAllocation);
    impl.timestampBuffer = VK_NULL_HANDLE;
    impl.timestampAllocation = nullptr;
    impl.timestampResults = nullptr;
    DestroyRecordObjects(impl);
    DestroyTransientPools(impl, 0);
    DestroyTransientPools(impl, 1);
    DestroyKeptSets(impl);
    DestroyTable(impl);
    for (auto& [key, layout] : impl.setLayouts)
        impl.fd.vkDestroyDescriptorSetLayout(impl.device, layout, nullptr);
    impl.setLayouts.clear();
    if (impl.pipelineCache != VK_NULL_HANDLE)
        impl.fd.vkDestroyPipelineCache(impl.device, impl.pipelineCache, nullptr);
    if (impl.immediateFence != VK_NULL_HANDLE)
        impl.fd.vkDestroyFence(impl.device, impl.immediateFence, nullptr);
    if (impl.immediatePool != VK_NULL_HANDLE)
        impl.fd.vkDestroyCommandPool(impl.device, impl.immediatePool, nullptr);
    if (impl.timeline != VK_NULL_HANDLE)
        impl.fd.vkDestroySemaphore(impl.device, impl.timeline, nullptr);
    impl.frameIndex = 0;
    impl.inFrame = false;
    impl.pipelineCache = VK_NULL_HANDLE;
    impl.timeline = VK_NULL_HANDLE;
    impl.timelineValue = 0;
    impl.immediatePool = VK_NULL_HANDLE;
    impl.immediateBuffer = VK_NULL_HANDLE;
    impl.immediateFence = VK_NULL_HANDLE;
    VulkanMemory::DestroyAllocator(impl.allocator);
    impl.allocator = nullptr;
}

void DestroyCore(DeviceImpl& impl)
{
    if (impl.device != VK_NULL_HANDLE && impl.fd.vkDestroyDevice != nullptr)
        impl.fd.vkDestroyDevice(impl.device, nullptr);
    if (impl.core.messenger != VK_NULL_HANDLE && impl.fi.vkDestroyDebugUtilsMessengerEXT != nullptr)
        impl.fi.vkDestroyDebugUtilsMessengerEXT(impl.instance, impl.core.messenger, nullptr);
    if (impl.instance != VK_NULL_HANDLE && impl.fi.vkDestroyInstance != nullptr)
        impl.fi.vkDestroyInstance(impl.instance, nullptr);
    else if (impl.instance != VK_NULL_HANDLE)
    {
        // The table never loaded: the instance goes through the loader's own entry point.
        auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(
            VulkanLoader::GetInstanceProcAddr()(impl.instance, "vkDestroyInstance"));
        if (destroy != nullptr)
            destroy(impl.instance, nullptr);
    }
    impl.core = DeviceImpl::Core{};
}

Device* Device::Create(const DeviceDesc& desc)
{
    if (!VulkanLoader::EnsureLoaded())
    {
        QF_LOG_INFO(LogCategory, "Device::Create failed: Vulkan loader unavailable");
        return nullptr;
    }
    void* storage = Memory::Allocate(sizeof(DeviceImpl), MemoryTag::Graphics, 8);
    if (storage == nullptr)
        return nullptr;
    std::memset(storage, 0, sizeof(DeviceImpl));
    DeviceImpl* impl = new (storage) DeviceImpl();
    impl->creationTime = impl->Now();
    impl->validationRequested = desc.validation;
    impl->forcedAdapter = desc.adapter;
    impl->headlessRequested = desc.headless;
    impl->creatingThread = CurrentThreadId();
    auto release = [impl] {
        impl->~DeviceImpl();
        Memory::Free(impl);
    };
    if (!CreateCore(*impl, false))
    {
        release();
        return nullptr;
    }
    if (!CreateObjects(*impl))
    {
        QF_LOG_ERROR(LogCategory, "Device::Create failed: object creation failed");
        DestroyObjects(*impl);
        DestroyCore(*impl);
        release();
        return nullptr;
    }
    void* deviceStorage = Memory::Allocate(sizeof(Device), MemoryTag::Graphics, 8);
    Device* device = new (deviceStorage) Device();
    device->impl = impl;
    return device;
}

void Device::Destroy(Device* device)
{
    if (device == nullptr)
        return;
    DeviceImpl& impl = *device->impl;
    if (!impl.swapChains.empty())
        QF_LOG_ERROR(LogCategory, "{} swapchain(s) still alive at device teardown. Destroying", impl.swapChains.size());
    while (!impl.swapChains.empty())
        DestroySwapChain(*device, static_cast<SwapChain>(impl.swapChains.back()));
    DestroyNullResources(impl);
    DestroyObjects(impl);
    const struct
    {
        int32_t count;
        const char* kind;
    } leaks[] = {{impl.buffers.liveCount, "buffer"},
                 {impl.textures.liveCount, "texture"},
                 {impl.samplers.liveCount, "sampler"},
                 {impl.pipelines.liveCount, "pipeline"}};
    for (const auto& leak : leaks)
        if (leak.count != 0)
            QF_LOG_ERROR(LogCategory, "{} {} object(s) leaked at device teardown", leak.count, leak.kind);
    DestroyCore(impl);
    impl.~DeviceImpl();
    Memory::Free(&impl);
    device->~Device();
    Memory::Free(device);
}

const AdapterInfo& GetSelectedAdapter(Device& device)
{
    static const AdapterInfo none;
    DeviceImpl& impl = *device.impl;
    if (impl.selectedAdapter < 0 || static_cast<size_t>(impl.selectedAdapter) >= impl.adapters.size())
        return none;
    return impl.adapters[impl.selectedAdapter];
}

std::span<const AdapterInfo> GetAdapters(Device& device) { return {device.impl->adapters.data(), device.impl->adapters.size()}; }

uint32_t GetSupportedSampleCounts(Device& device, PixelFormat format, uint8_t usage)
{
    DeviceImpl& impl = *device.impl;
    if (format == PixelFormat::Undefined || impl.physicalDevice == VK_NULL_HANDLE)
        return 1;
    auto info = VkStruct<VkPhysicalDeviceImageFormatInfo2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2);
    info.format = ToVkFormat(format);
    info.type = VK_IMAGE_TYPE_2D;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = ToVkImageUsage(usage);
    auto properties = VkStruct<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
    if (impl.fi.vkGetPhysicalDeviceImageFormatProperties2(impl.physicalDevice, &info, &properties) != VK_SUCCESS)
        return 1;
    uint32_t mask = properties.imageFormatProperties.sampleCounts;
    if ((usage & TextureUsage::RenderTarget) != 0)
        mask &= impl.colorSampleCounts;
    if ((usage & TextureUsage::DepthStencil) != 0)
        mask &= impl.depthSampleCounts;
    return mask | 1u;
}

VideoMemoryUsage GetVideoMemoryUsage(Device& device)
{
    DeviceImpl& impl = *device.impl;
    VideoMemoryUsage result;
    if (impl.allocator == nullptr)
        return result;
    const std::vector<VulkanMemory::HeapBudget> budgets = VulkanMemory::GetHeapBudgets(impl.allocator);
    const VkPhysicalDeviceMemoryProperties& properties = VulkanMemory::GetMemoryProperties(impl.allocator);
    for (uint32_t heap = 0; heap < budgets.size(); ++heap)
        if ((properties.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0)
        {
            result.usage += budgets[heap].usage;
            result.budget += budgets[heap].budget;
        }
    return result;
}

uint32_t GetBufferCount(Device& device) { return static_cast<uint32_t>(device.impl->buffers.liveCount); }
uint32_t GetTextureCount(Device& device) { return static_cast<uint32_t>(device.impl->textures.liveCount); }
uint32_t GetSamplerCount(Device& device) { return static_cast<uint32_t>(device.impl->samplers.liveCount); }
uint32_t GetPipelineCount(Device& device) { return static_cast<uint32_t>(device.impl->pipelines.liveCount); }
double GetGpuFrameTime(Device& device) { return device.impl->gpuFrameTime; }
uint32_t GetMaxComputeGroups(Device& device, uint32_t axis)
{
    return axis < 3 ? device.impl->maxComputeWorkGroupCount[axis] : 1u;
}

void WaitIdle(Device& device)
{
    DeviceImpl& impl = *device.impl;
    FlushPendingUploads(impl);
    if (impl.lost || impl.device == VK_NULL_HANDLE)
        return;
    if (impl.fd.vkDeviceWaitIdle(impl.device) == VK_ERROR_DEVICE_LOST)
        MarkLost(impl, "vkDeviceWaitIdle");
}

uint64_t GetPipelineCacheData(Device& device, std::span<uint8_t> out)
{
    DeviceImpl& impl = *device.impl;
    if (impl.lost || impl.pipelineCache == VK_NULL_HANDLE)
        return 0;
    size_t size = 0;
    if (impl.fd.vkGetPipelineCacheData(impl.device, impl.pipelineCache, &size, nullptr) != VK_SUCCESS)
        return 0;
    if (out.empty() || size == 0)
        return size;
    if (out.size() < size)
        return 0;
    return impl.fd.vkGetPipelineCacheData(impl.device, impl.pipelineCache, &size, out.data()) == VK_SUCCESS ? size : 0;
}

void LoadPipelineCache(Device& device, std::span<const uint8_t> bytes)
{
    DeviceImpl& impl = *device.impl;
    if (bytes.empty() || impl.lost || impl.device == VK_NULL_HANDLE)
        return;
    // Only data this adapter and driver wrote may be handed back: a driver may trust the rest, or quietly
    // answer it with an empty cache that would replace the warm one.
    VkPipelineCacheHeaderVersionOne header{};
    if (bytes.size() >= sizeof(header))
        std::memcpy(&header, bytes.data(), sizeof(header));
    if (bytes.size() < sizeof(header) || header.headerSize < sizeof(header) || header.headerSize > bytes.size() ||
        header.headerVersion != VK_PIPELINE_CACHE_HEADER_VERSION_ONE || header.vendorID != impl.vendorId ||
        header.deviceID != impl.deviceId || std::memcmp(header.pipelineCacheUUID, impl.pipelineCacheUUID, VK_UUID_SIZE) != 0)
    {
        QF_LOG_INFO(LogCategory, "LoadPipelineCache: the data wasn't made by this adapter and driver (current cache kept)");
        return;
    }
    auto info = VkStruct<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    info.initialDataSize = bytes.size();
    info.pInitialData = bytes.data();
    VkPipelineCache cache = VK_NULL_HANDLE;
    if (impl.fd.vkCreatePipelineCache(impl.device, &info, nullptr, &cache) != VK_SUCCESS)
        return;
    if (impl.pipelineCache != VK_NULL_HANDLE)
        impl.fd.vkDestroyPipelineCache(impl.device, impl.pipelineCache, nullptr);
    impl.pipelineCache = cache;
}
} // namespace Quillfern::RHI

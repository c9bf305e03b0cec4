#include "VulkanLoader.h"

#include <Quillfern/Core/DynamicLibrary.h>
#include <Quillfern/Core/Log.h>

#include <cstring>
#include <mutex>

namespace Quillfern::VulkanLoader
{
namespace
{
constexpr const char* Category = "Graphics";

Detail::LoaderState& ProcessState()
{
    // Never freed: the library stays loaded until the process ends.
    static Detail::LoaderState state;
    return state;
}
std::once_flag LoadOnce;

// The Xlib surface record, declared here so this unit needs no X11 headers: the Display* and the XID.
struct XlibSurfaceCreateInfo
{
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* dpy;
    unsigned long window;
};
using PFN_CreateXlibSurface = VkResult(VKAPI_PTR*)(VkInstance, const XlibSurfaceCreateInfo*,
                                                    const VkAllocationCallbacks*, VkSurfaceKHR*);
} // namespace

void Detail::ResolveGlobals(PFN_vkGetInstanceProcAddr getter, LoaderState& state)
{
    state.getInstanceProcAddr = getter;
    struct Global
    {
        const char* name;
        PFN_vkVoidFunction* slot;
    };
    const Global globals[] = {
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction*>(&state.createInstance)},
        {"vkEnumerateInstanceVersion", reinterpret_cast<PFN_vkVoidFunction*>(&state.enumerateInstanceVersion)},
        {"vkEnumerateInstanceLayerProperties",
         reinterpret_cast<PFN_vkVoidFunction*>(&state.enumerateInstanceLayerProperties)},
        {"vkEnumerateInstanceExtensionProperties",
         reinterpret_cast<PFN_vkVoidFunction*>(&state.enumerateInstanceExtensionProperties)},
    };
    for (const Global& global : globals)
    {
        *global.slot = getter(VK_NULL_HANDLE, global.name);
        if (*global.slot == nullptr)
        {
            // The first missing one is the news; the rest are not even tried.
            QF_LOG_ERROR(Category, "Vulkan global function '{}' missing from the loader", global.name);
            return;
        }
    }
    state.available = true;
}

void Detail::LoadLibrary(const char* libraryName, LoaderState& state)
{
    state.module = DynamicLibrary::Load(libraryName);
    if (state.module == nullptr)
    {
        QF_LOG_INFO(Category, "{} not found", libraryName);
        return;
    }
    auto getter = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        DynamicLibrary::GetSymbol(state.module, "vkGetInstanceProcAddr"));
    if (getter == nullptr)
    {
        QF_LOG_ERROR(Category, "{} is present but vkGetInstanceProcAddr is missing (loader is broken)", libraryName);
        return;
    }
    ResolveGlobals(getter, state);
}

bool EnsureLoaded()
{
    std::call_once(LoadOnce, [] { Detail::LoadLibrary(GetLibraryName(), ProcessState()); });
    return ProcessState().available;
}

PFN_vkGetInstanceProcAddr GetInstanceProcAddr() { return ProcessState().getInstanceProcAddr; }
PFN_vkCreateInstance GetCreateInstance() { return ProcessState().createInstance; }
PFN_vkEnumerateInstanceVersion GetEnumerateInstanceVersion() { return ProcessState().enumerateInstanceVersion; }
PFN_vkEnumerateInstanceLayerProperties GetEnumerateInstanceLayerProperties()
{
    return ProcessState().enumerateInstanceLayerProperties;
}
PFN_vkEnumerateInstanceExtensionProperties GetEnumerateInstanceExtensionProperties()
{
    return ProcessState().enumerateInstanceExtensionProperties;
}

const char* GetLibraryName() { return "libvulkan.so.1"; }

const std::vector<std::string>& GetSurfaceExtensions()
{
    static const std::vector<std::string> extensions = {"VK_KHR_xlib_surface", "VK_EXT_headless_surface"};
    return extensions;
}

bool Detail::LoadInstanceTableWith(PFN_vkGetInstanceProcAddr getter, VkInstance instance, InstanceTable& out,
                                   bool surfaceEnabled)
{
    bool complete = true;
    auto optionalHere = [surfaceEnabled](const char* name) {
        return !surfaceEnabled && std::strstr(name, "Surface") != nullptr;
    };
#define QF_VK_LOAD_REQUIRED(name)                                                                               \
    out.name = reinterpret_cast<PFN_##name>(getter(instance, #name));                                           \
    if (out.name == nullptr && !optionalHere(#name))                                                            \
    {                                                                                                           \
        QF_LOG_ERROR(Category, "Vulkan instance function '{}' missing", #name);                                 \
        complete = false;                                                                                       \
    }
#define QF_VK_LOAD_OPTIONAL(name) out.name = reinterpret_cast<PFN_##name>(getter(instance, #name));
    QF_VK_INSTANCE_REQUIRED(QF_VK_LOAD_REQUIRED)
    QF_VK_INSTANCE_OPTIONAL(QF_VK_LOAD_OPTIONAL)
#undef QF_VK_LOAD_REQUIRED
#undef QF_VK_LOAD_OPTIONAL
    return complete;
}

bool LoadInstanceTable(VkInstance instance, InstanceTable& out, bool surfaceEnabled)
{
    if (!ProcessState().available)
        return false;
    return Detail::LoadInstanceTableWith(ProcessState().getInstanceProcAddr, instance, out, surfaceEnabled);
}

bool LoadDeviceTable(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr, DeviceTable& out)
{
    if (getDeviceProcAddr == nullptr)
        return false;
    bool complete = true;
#define QF_VK_LOAD_REQUIRED(name)                                                                               \
    out.name = reinterpret_cast<PFN_##name>(getDeviceProcAddr(device, #name));                                  \
    if (out.name == nullptr)                                                                                    \
    {                                                                                                           \
        QF_LOG_ERROR(Category, "Vulkan device function '{}' missing", #name);                                   \
        complete = false;                                                                                       \
    }
#define QF_VK_LOAD_OPTIONAL(name) out.name = reinterpret_cast<PFN_##name>(getDeviceProcAddr(device, #name));
    QF_VK_DEVICE_REQUIRED(QF_VK_LOAD_REQUIRED)
    QF_VK_DEVICE_OPTIONAL(QF_VK_LOAD_OPTIONAL)
#undef QF_VK_LOAD_REQUIRED
#undef QF_VK_LOAD_OPTIONAL
    return complete;
}

bool GetPresentationSupport(VkInstance, VkPhysicalDevice, uint32_t) { return true; }

VkResult CreateSurface(VkInstance instance, const RHI::NativeWindow& window, VkSurfaceKHR* out)
{
    PFN_vkGetInstanceProcAddr getter = ProcessState().getInstanceProcAddr;
    if (getter == nullptr || out == nullptr)
        return VK_ERROR_EXTENSION_NOT_PRESENT;
    if (window.kind == RHI::NativeWindow::Xlib)
    {
        auto create = reinterpret_cast<PFN_CreateXlibSurface>(getter(instance, "vkCreateXlibSurfaceKHR"));
        if (create == nullptr || window.instance == nullptr)
            return VK_ERROR_EXTENSION_NOT_PRESENT;
        XlibSurfaceCreateInfo info{};
        info.sType = static_cast<VkStructureType>(1000004000); // VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR
        info.dpy = window.instance;
        info.window = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window.window));
        return create(instance, &info, nullptr, out);
    }
    if (window.kind == RHI::NativeWindow::Headless)
    {
        auto create = reinterpret_cast<PFN_vkCreateHeadlessSurfaceEXT>(getter(instance, "vkCreateHeadlessSurfaceEXT"));
        if (create == nullptr)
            return VK_ERROR_EXTENSION_NOT_PRESENT;
        VkHeadlessSurfaceCreateInfoEXT info{};
        info.sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT;
        return create(instance, &info, nullptr, out);
    }
    return VK_ERROR_EXTENSION_NOT_PRESENT;
}
} // namespace Quillfern::VulkanLoader

#include "VulkanTestDevice.h"

#include <cstring>
#include <set>
#include <string>

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;
using Quillfern::Testing::ScopedLogCapture;

namespace
{
std::set<std::string> Missing;

PFN_vkVoidFunction VKAPI_PTR FakeGetProc(const char* name)
{
    static int dummy;
    if (Missing.count(name) != 0)
        return nullptr;
    return reinterpret_cast<PFN_vkVoidFunction>(&dummy);
}
PFN_vkVoidFunction VKAPI_PTR FakeGetInstanceProcAddr(VkInstance, const char* name) { return FakeGetProc(name); }
PFN_vkVoidFunction VKAPI_PTR FakeGetDeviceProcAddr(VkDevice, const char* name) { return FakeGetProc(name); }
} // namespace

TEST(VulkanLoader, AMissingLibraryIsOneInfoLine)
{
    ScopedLogCapture capture;
    VulkanLoader::Detail::LoaderState state;
    VulkanLoader::Detail::LoadLibrary("libquillfern-no-such-vulkan.so.1", state);
    const auto records = capture.Take();
    EXPECT_FALSE(state.available);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Info);
    EXPECT_EQ(records[0].Category, "Graphics");
    EXPECT_EQ(records[0].Message, "libquillfern-no-such-vulkan.so.1 not found");
}

TEST(VulkanLoader, OnlyTheFirstMissingGlobalIsReported)
{
    Missing = {"vkEnumerateInstanceLayerProperties", "vkEnumerateInstanceExtensionProperties"};
    ScopedLogCapture capture;
    VulkanLoader::Detail::LoaderState state;
    VulkanLoader::Detail::ResolveGlobals(&FakeGetInstanceProcAddr, state);
    const auto records = capture.Take();
    EXPECT_FALSE(state.available);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "Vulkan global function 'vkEnumerateInstanceLayerProperties' missing from the loader");
    Missing.clear();
}

TEST(VulkanLoader, TablesReportEveryMissingRequiredEntryAndIgnoreOptionalOnes)
{
    struct Case
    {
        const char* name;
        std::set<std::string> missing;
        bool instance;
        bool complete;
        size_t lines;
    };
    const Case cases[] = {
        {"three device entries", {"vkCmdDraw", "vkCreateSampler", "vkQueueSubmit2"}, false, false, 3},
        {"optional device entries", {"vkGetDeviceFaultInfoEXT", "vkWaitForPresent2KHR"}, false, true, 0},
        {"one instance entry", {"vkCreateDevice"}, true, false, 1},
        {"optional instance entry", {"vkCreateDebugUtilsMessengerEXT"}, true, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Missing = c.missing;
        ScopedLogCapture capture;
        bool complete;
        if (c.instance)
        {
            VulkanLoader::InstanceTable table;
            complete = VulkanLoader::Detail::LoadInstanceTableWith(&FakeGetInstanceProcAddr, VK_NULL_HANDLE, table);
            EXPECT_EQ(table.vkCreateDevice == nullptr, c.missing.count("vkCreateDevice") != 0);
        }
        else
        {
            VulkanLoader::DeviceTable table;
            complete = VulkanLoader::LoadDeviceTable(VK_NULL_HANDLE, &FakeGetDeviceProcAddr, table);
            EXPECT_EQ(table.vkGetDeviceFaultInfoEXT == nullptr, c.missing.count("vkGetDeviceFaultInfoEXT") != 0);
        }
        const auto records = capture.Take();
        EXPECT_EQ(complete, c.complete);
        ASSERT_EQ(records.size(), c.lines);
        for (const auto& record : records)
        {
            EXPECT_EQ(record.Level, LogLevel::Error);
            const std::string kind = c.instance ? "instance" : "device";
            EXPECT_EQ(record.Message.rfind("Vulkan " + kind + " function '", 0), 0u) << record.Message;
        }
    }
    Missing.clear();
    VulkanLoader::DeviceTable table;
    EXPECT_FALSE(VulkanLoader::LoadDeviceTable(VK_NULL_HANDLE, nullptr, table));

    // A headless instance without surface extensions needs no surface entry points.
    Missing = {"vkDestroySurfaceKHR", "vkGetPhysicalDeviceSurfaceSupportKHR"};
    ScopedLogCapture capture;
    VulkanLoader::InstanceTable headless;
    EXPECT_TRUE(VulkanLoader::Detail::LoadInstanceTableWith(&FakeGetInstanceProcAddr, VK_NULL_HANDLE, headless, false));
    EXPECT_FALSE(VulkanLoader::Detail::LoadInstanceTableWith(&FakeGetInstanceProcAddr, VK_NULL_HANDLE, headless, true));
    EXPECT_EQ(capture.Take().size(), 2u);
    Missing.clear();
}

TEST(VulkanLoader, PlatformNamesAndSurfaceRefusals)
{
    EXPECT_STREQ(VulkanLoader::GetLibraryName(), "libvulkan.so.1");
    EXPECT_EQ(VulkanLoader::GetSurfaceExtensions(),
              (std::vector<std::string>{"VK_KHR_xlib_surface", "VK_EXT_headless_surface"}));
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    NativeWindow none;
    EXPECT_EQ(VulkanLoader::CreateSurface(VK_NULL_HANDLE, none, &surface), VK_ERROR_EXTENSION_NOT_PRESENT);
    NativeWindow win32{NativeWindow::Win32, nullptr, nullptr};
    EXPECT_EQ(VulkanLoader::CreateSurface(VK_NULL_HANDLE, win32, &surface), VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(surface, VK_NULL_HANDLE);
}

TEST_F(DeviceTest, AHeadlessSurfaceComesFromTheDevicesInstance)
{
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    NativeWindow headless{NativeWindow::Headless, nullptr, nullptr};
    ASSERT_EQ(VulkanLoader::CreateSurface(impl().instance, headless, &surface), VK_SUCCESS);
    EXPECT_NE(surface, VK_NULL_HANDLE);
    impl().fi.vkDestroySurfaceKHR(impl().instance, surface, nullptr);
}

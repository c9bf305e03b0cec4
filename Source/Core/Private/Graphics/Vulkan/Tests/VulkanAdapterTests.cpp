#include "VulkanTestDevice.h"

#include <fstream>
#include <new>

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;
using Quillfern::Testing::ScopedLogCapture;

namespace
{
AdapterProbe GoodProbe()
{
    AdapterProbe probe;
    probe.apiVersion = VK_MAKE_API_VERSION(0, 1, 4, 0);
    probe.dynamicRendering = probe.synchronization2 = probe.shaderDemoteToHelperInvocation = true;
    probe.bufferDeviceAddress = probe.timelineSemaphore = probe.descriptorIndexing = true;
    probe.shaderInt64 = probe.scalarBlockLayout = true;
    probe.swapchainExtension = true;
    probe.queueFamilies = {VK_QUEUE_TRANSFER_BIT, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT};
    probe.presentSupport = {true, true};
    return probe;
}

AdapterCandidate Candidate(const char* name, uint64_t mib, bool discrete, bool usable = true)
{
    AdapterCandidate candidate;
    candidate.name = name;
    candidate.deviceLocalBytes = mib << 20;
    candidate.discrete = discrete;
    candidate.usable = usable;
    candidate.rejection = usable ? "" : "Vulkan 1.3 not supported";
    return candidate;
}
} // namespace

TEST(VulkanAdapter, ContractTestsInOrder)
{
    struct Case
    {
        const char* name;
        void (*change)(AdapterProbe&);
        bool headless;
        const char* rejection;
    };
    const Case cases[] = {
        {"usable", [](AdapterProbe&) {}, false, ""},
        {"api 1.2", [](AdapterProbe& p) { p.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 0); p.shaderInt64 = false; }, false,
         "Vulkan 1.3 not supported"},
        {"no sync2", [](AdapterProbe& p) { p.synchronization2 = false; }, false, "dynamicRendering/synchronization2 missing"},
        {"no demote", [](AdapterProbe& p) { p.shaderDemoteToHelperInvocation = false; }, false,
         "shaderDemoteToHelperInvocation missing"},
        {"no timeline", [](AdapterProbe& p) { p.timelineSemaphore = false; }, false,
         "bufferDeviceAddress/timelineSemaphore/descriptorIndexing missing"},
        {"no int64", [](AdapterProbe& p) { p.shaderInt64 = false; }, false, "shaderInt64 missing"},
        {"no scalar blocks", [](AdapterProbe& p) { p.scalarBlockLayout = false; }, false, "scalarBlockLayout missing"},
        {"no swapchain", [](AdapterProbe& p) { p.swapchainExtension = false; }, false, "VK_KHR_swapchain missing"},
        {"no swapchain, headless", [](AdapterProbe& p) { p.swapchainExtension = false; }, true, ""},
        {"compute only", [](AdapterProbe& p) { p.queueFamilies = {VK_QUEUE_COMPUTE_BIT}; }, true,
         "no graphics and compute queue family"},
        {"no present", [](AdapterProbe& p) { p.presentSupport = {true, false}; }, false,
         "no graphics and compute family with Xlib present support"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AdapterProbe probe = GoodProbe();
        c.change(probe);
        uint32_t family = 99;
        EXPECT_EQ(EvaluateAdapter(probe, c.headless, &family), c.rejection);
        if (std::string(c.rejection).empty())
        {
            EXPECT_EQ(family, 1u);
        }
    }
}

TEST(VulkanAdapter, SelectionByScoreForceAndRebuild)
{
    const std::vector<AdapterCandidate> mixed = {Candidate("integrated", 8192, false), Candidate("discrete", 2048, true),
                                                 Candidate("discrete twin", 2048, true)};
    std::string failure;
    EXPECT_EQ(SelectAdapter(mixed, -1, false, 0, 0, failure), 1); // discrete beats more memory; ties keep the first
    EXPECT_EQ(SelectAdapter(mixed, 0, false, 0, 0, failure), 0);  // a usable forced index wins over the score
    {
        ScopedLogCapture capture;
        EXPECT_EQ(SelectAdapter(mixed, 3, false, 0, 0, failure), 1);
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Warn);
        EXPECT_EQ(records[0].Message, "forced adapter idx 3 unusable (falling back to scored selection)");
    }
    std::vector<AdapterCandidate> rebuilt = mixed;
    rebuilt[2].vendorId = 7;
    rebuilt[2].deviceId = 9;
    EXPECT_EQ(SelectAdapter(rebuilt, -1, true, 7, 9, failure), 2);
    EXPECT_EQ(SelectAdapter(rebuilt, -1, true, 7, 10, failure), -1);
    EXPECT_EQ(failure, "adapter unavailable");

    ScopedLogCapture capture;
    const std::vector<AdapterCandidate> old = {Candidate("Old GPU", 1024, true, false)};
    EXPECT_EQ(SelectAdapter(old, -1, false, 0, 0, failure), -1);
    EXPECT_EQ(failure, "no adapter satisfies the Vulkan 1.3 feature contract");
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Message, "  adapter 0: 'Old GPU' rejected: Vulkan 1.3 not supported");
}

TEST(VulkanAdapter, TheSharedDeviceLoggedItsSelection)
{
    if (VulkanTesting::SharedDevice() == nullptr)
        GTEST_SKIP() << "no Vulkan device on this machine";
    const AdapterInfo& adapter = GetSelectedAdapter(*VulkanTesting::SharedDevice());
    const std::string expected = fmt::format("Selected adapter: '{}' ({} MiB VRAM, api {}.{}.{})", adapter.name,
                                             adapter.deviceLocalBytes >> 20, VK_API_VERSION_MAJOR(adapter.apiVersion),
                                             VK_API_VERSION_MINOR(adapter.apiVersion),
                                             VK_API_VERSION_PATCH(adapter.apiVersion));
    EXPECT_EQ(VulkanTesting::CountMessages(VulkanTesting::CreationRecords(), LogLevel::Info, expected), 1u);
    EXPECT_TRUE(adapter.usable);
    EXPECT_GE(adapter.apiVersion, VK_API_VERSION_1_3);
    // With the layer installed (install-deps adds it) the shared device runs validated.
    if (std::ifstream("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json").good())
    {
        EXPECT_TRUE(VulkanTesting::SharedDevice()->impl->validation);
        EXPECT_EQ(VulkanTesting::CountMessages(
                      VulkanTesting::CreationRecords(), LogLevel::Info,
                      "Vulkan validation layer on (slower frames). Set [Graphics] validation = false to disable"),
                  1u);
    }
}

TEST(VulkanAdapter, TeardownReportsLeakedHandlesPerKind)
{
    void* storage = Memory::Allocate(sizeof(DeviceImpl), MemoryTag::Graphics, 8);
    DeviceImpl* impl = new (storage) DeviceImpl();
    impl->textures.Allocate(TextureRecord());
    impl->textures.Allocate(TextureRecord());
    Device* device = new (Memory::Allocate(sizeof(Device), MemoryTag::Graphics, 8)) Device();
    device->impl = impl;
    ScopedLogCapture capture;
    Device::Destroy(device);
    const auto records = capture.Take();
    for (const auto& record : records)
        SCOPED_TRACE(record.Message);
    ASSERT_EQ(records.size(), 1u) << records.back().Message;
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Message, "2 texture object(s) leaked at device teardown");
}

TEST(VulkanAdapter, CoreFeaturesFollowTheAdapter)
{
    VkPhysicalDeviceFeatures adapter{};
    adapter.imageCubeArray = VK_TRUE;
    float maximum = 16.0f;
    VkPhysicalDeviceFeatures enabled = ChooseCoreFeatures(adapter, &maximum);
    EXPECT_FALSE(enabled.samplerAnisotropy); // asking for it would fail device creation
    EXPECT_EQ(maximum, 1.0f);
    EXPECT_TRUE(enabled.shaderInt64);
    EXPECT_TRUE(enabled.imageCubeArray);
    EXPECT_FALSE(enabled.textureCompressionBC);
    adapter.samplerAnisotropy = VK_TRUE;
    maximum = 16.0f;
    enabled = ChooseCoreFeatures(adapter, &maximum);
    EXPECT_TRUE(enabled.samplerAnisotropy);
    EXPECT_EQ(maximum, 16.0f);
}

// Swap-chain choices on made-up surfaces, present-wait back-off and latency switching on synthetic timings,
// and swap chains on the headless surface of a presenting device (one per binary).

#include "VulkanSwapChain.h"

#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::RHI;

namespace
{
Device* Presenting = nullptr;

class PresentingDeviceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Presenting = Device::Create(DeviceDesc{true, -1, false});
    }
    void TearDown() override
    {
        Device::Destroy(Presenting);
        Presenting = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new PresentingDeviceEnvironment);

VkSurfaceCapabilitiesKHR Capabilities(uint32_t minImages, uint32_t maxImages)
{
    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.minImageCount = minImages;
    capabilities.maxImageCount = maxImages;
    capabilities.currentExtent = {UINT32_MAX, UINT32_MAX};
    capabilities.minImageExtent = {1, 1};
    capabilities.maxImageExtent = {4096, 4096};
    return capabilities;
}
} // namespace

TEST(SwapChainChoices, FormatPreferenceOrder)
{
    struct Case
    {
        const char* name;
        std::vector<VkSurfaceFormatKHR> formats;
        PixelFormat expected;
    };
    const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    const Case cases[] = {
        {"only BGRA sRGB", {{VK_FORMAT_B8G8R8A8_SRGB, srgb}}, PixelFormat::BGRA8Srgb},
        {"RGBA and BGRA unorm", {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}}, PixelFormat::BGRA8Unorm},
        {"RGBA unorm then sRGB", {{VK_FORMAT_R8G8B8A8_SRGB, srgb}, {VK_FORMAT_R8G8B8A8_UNORM, srgb}}, PixelFormat::RGBA8Unorm},
        {"only RGBA sRGB", {{VK_FORMAT_R8G8B8A8_SRGB, srgb}}, PixelFormat::RGBA8Srgb},
        {"something else", {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}}, PixelFormat::RGBA8Unorm},
        {"empty list", {}, PixelFormat::BGRA8Unorm},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseSurfaceFormat(c.formats).format, c.expected);
    }
    EXPECT_EQ(ChooseSurfaceFormat({}).vkFormat, VK_FORMAT_B8G8R8A8_UNORM);
}

TEST(SwapChainChoices, ImageCountsModesAndExtents)
{
    EXPECT_EQ(ChooseImageCount(Capabilities(2, 0)), 3u);
    EXPECT_EQ(ChooseImageCount(Capabilities(3, 0)), 4u);
    EXPECT_EQ(ChooseImageCount(Capabilities(3, 3)), 3u);

    const VkPresentModeKHR fifoOnly[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    const VkPresentModeKHR withMailbox[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    EXPECT_EQ(ChoosePresentMode(false, fifoOnly), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(ChoosePresentMode(false, withMailbox), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(ChoosePresentMode(true, withMailbox), VK_PRESENT_MODE_FIFO_KHR);

    const VkExtent2D clamped = ChooseExtent(Capabilities(2, 0), 5000, 5000);
    EXPECT_EQ(clamped.width, 4096u);
    EXPECT_EQ(clamped.height, 4096u);
    VkSurfaceCapabilitiesKHR fixed = Capabilities(2, 0);
    fixed.currentExtent = {640, 480};
    EXPECT_EQ(ChooseExtent(fixed, 5000, 5000).width, 640u);
}

TEST(FramePacing, PresentWaitBacksOffAndLatencySwitches)
{
    SwapChainRecord record;
    SuspendPresentWait(record, 1000, 100);
    EXPECT_EQ(record.waitSuspendedUntil, 1100u);
    SuspendPresentWait(record, 2000, 100);
    EXPECT_EQ(record.waitSuspendedUntil, 2200u);
    for (int i = 0; i < 10; ++i)
        SuspendPresentWait(record, 0, 100);
    EXPECT_EQ(record.waitBackoff, 60.0);

    void* storage = Memory::Allocate(sizeof(DeviceImpl), MemoryTag::Graphics, 8);
    DeviceImpl& impl = *new (storage) DeviceImpl();
    const double x = 1.0 / 60.0;
    impl.frameLatency = 2;
    for (int frame = 0; frame < 119; ++frame)
        AdaptLatency(impl, impl.frameLatency, x - 0.005, 0.0, x);
    EXPECT_EQ(impl.frameLatency, 2u);
    AdaptLatency(impl, impl.frameLatency, x - 0.005, 0.0, x);
    EXPECT_EQ(impl.frameLatency, 1u);
    // A good frame between misses pays one back; three misses in a row switch back.
    AdaptLatency(impl, 1, x, 0.0, x);
    AdaptLatency(impl, 1, x - 0.01, 0.0, x);
    AdaptLatency(impl, 1, x, 0.0, x);
    EXPECT_EQ(impl.frameLatency, 1u);
    impl.pacingCounters[0] = 0;
    for (int frame = 0; frame < 3; ++frame)
        AdaptLatency(impl, impl.frameLatency, x, 0.0, x);
    EXPECT_EQ(impl.frameLatency, 2u);
    // An unknown GPU time never counts as a good frame.
    for (int frame = 0; frame < 200; ++frame)
        AdaptLatency(impl, impl.frameLatency, -1.0, 0.0, x);
    EXPECT_EQ(impl.frameLatency, 2u);
    impl.~DeviceImpl();
    Memory::Free(storage);
}

namespace
{
// Begins a frame that clears the swap chain's image to `blue` and, given a readback buffer, copies it there.
TextureHandle ClearAcquiredImage(Device& device, SwapChain swapChain, float blue, BufferHandle readback = {})
{
    CommandList& list = BeginFrame(device);
    const TextureHandle image = AcquireNextImage(swapChain);
    if (!image)
        return image;
    TransitionTexture(list, image, ResourceState::RenderTarget);
    ColorAttachment color;
    color.texture = image;
    color.load = static_cast<uint8_t>(AttachmentLoad::Clear);
    color.clear[2] = blue;
    RenderPassDesc pass{&color, 1, nullptr};
    BeginRenderPass(list, &pass);
    EndRenderPass(list);
    if (readback)
    {
        TransitionTexture(list, image, ResourceState::TransferSrc);
        CopyTextureToBuffer(list, image, readback, 0, 0, 0);
    }
    TransitionTexture(list, image, ResourceState::Present);
    return image;
}

// Tests on the presenting device's headless surface; any error of the validation layer fails the test.
class HeadlessSwapChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (Presenting == nullptr)
            GTEST_SKIP() << "no Vulkan device on this machine";
    }
    void TearDown() override
    {
        if (Presenting == nullptr)
            return;
        WaitIdle(*Presenting);
        Collect();
        for (const auto& record : Logged)
            EXPECT_FALSE(record.Category == "Vulkan" && record.Level >= LogLevel::Error) << record.Message;
    }
    // Lines are kept as they are taken, so TearDown still checks every one for validation errors.
    void Collect()
    {
        for (Quillfern::Testing::CapturedLogRecord& record : Capture.Take())
            Logged.push_back(std::move(record));
    }
    size_t CountLogged(std::string_view message)
    {
        Collect();
        return static_cast<size_t>(
            std::count_if(Logged.begin(), Logged.end(), [&](const auto& record) { return record.Message == message; }));
    }
    SwapChain CreateHeadless(uint32_t width, uint32_t height)
    {
        SwapChainDesc desc;
        desc.window.kind = NativeWindow::Headless;
        desc.width = width;
        desc.height = height;
        return CreateSwapChainForWindow(*Presenting, &desc);
    }
    Quillfern::Testing::ScopedLogCapture Capture;
    std::vector<Quillfern::Testing::CapturedLogRecord> Logged;
};
} // namespace

TEST_F(HeadlessSwapChain, ImageHeldPastItsFrameIsPresentedAfterTheNextFramesRendering)
{
    Device& device = *Presenting;
    DeviceImpl& d = *device.impl;
    SwapChain swapChain = CreateHeadless(32, 32);
    ASSERT_NE(swapChain, nullptr);

    // The first frame renders into its image and ends without presenting it.
    const TextureHandle held = ClearAcquiredImage(device, swapChain, 0.5f);
    ASSERT_TRUE(held);
    const VkSemaphore presentSemaphore = swapChain->presentSemaphores[swapChain->acquiredIndex];
    EndFrame(device);

    // The next frame gets the same image; its own submission must signal what the present waits on, or
    // the present could show the image before this frame's rendering lands.
    EXPECT_EQ(ClearAcquiredImage(device, swapChain, 1.0f), held);
    const FrameSlot& frame = d.frames[d.frameIndex];
    EXPECT_EQ(std::count(frame.signalSemaphores.begin(), frame.signalSemaphores.end(), presentSemaphore), 1);
    EXPECT_EQ(AcquireNextImage(swapChain), held); // a second call in the same frame queues nothing more
    EXPECT_EQ(std::count(frame.signalSemaphores.begin(), frame.signalSemaphores.end(), presentSemaphore), 1);
    EndFrame(device);
    Present(swapChain);

    // And the chain keeps going: the next frames acquire, render and present as usual.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(ClearAcquiredImage(device, swapChain, 0.25f));
        EndFrame(device);
        Present(swapChain);
    }
    DestroySwapChain(device, swapChain);
}

TEST_F(HeadlessSwapChain, AnImageOfAFrameDroppedUnsubmittedIsKeptUntilAFrameThatTakesItIsSubmitted)
{
    Device& device = *Presenting;
    DeviceImpl& d = *device.impl;
    SwapChain swapChain = CreateHeadless(32, 32);
    ASSERT_NE(swapChain, nullptr);

    // A frame whose command buffer never began (as when vkBeginCommandBuffer fails) acquires and is dropped:
    // nothing signals the image's present semaphore, so presenting now would wait forever.
    FrameSlot& slot = d.frames[d.frameIndex];
    const VkCommandBuffer commandBuffer = slot.commandBuffer;
    slot.commandBuffer = VK_NULL_HANDLE;
    BeginFrame(device);
    const TextureHandle held = AcquireNextImage(swapChain);
    EndFrame(device);
    slot.commandBuffer = commandBuffer;
    ASSERT_TRUE(held);
    Present(swapChain);
    EXPECT_EQ(swapChain->acquired, 1);

    // A submitted frame that doesn't take the image doesn't signal it either.
    BeginFrame(device);
    EndFrame(device);
    Present(swapChain);
    EXPECT_EQ(swapChain->acquired, 1);

    // The frame that takes it waits for the acquire, renders, and its present goes out.
    EXPECT_EQ(ClearAcquiredImage(device, swapChain, 1.0f), held);
    EndFrame(device);
    Present(swapChain);
    EXPECT_EQ(swapChain->acquired, 0);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(ClearAcquiredImage(device, swapChain, 0.25f));
        Present(swapChain); // before EndFrame: nothing is submitted yet, so the image stays held
        EXPECT_EQ(swapChain->acquired, 1);
        EndFrame(device);
        Present(swapChain);
    }
    DestroySwapChain(device, swapChain);
}

TEST_F(HeadlessSwapChain, ALossSimulatedWhileFramesRunIsRecoveredOnceTheDeviceIsIdle)
{
    Device& device = *Presenting;
    SwapChain swapChain = CreateHeadless(32, 32);
    ASSERT_NE(swapChain, nullptr);

    // A held image is taken again by a frame that loses the device mid-way: that frame is still submitted
    // to the (working) device, and the rebuild must not pull its images and semaphores from under it.
    const TextureHandle held = ClearAcquiredImage(device, swapChain, 0.5f);
    ASSERT_TRUE(held);
    EndFrame(device);
    EXPECT_EQ(ClearAcquiredImage(device, swapChain, 0.5f), held);
    SimulateDeviceLoss(device, 0);
    EndFrame(device);
    Present(swapChain);
    BeginFrame(device);
    EXPECT_FALSE(AcquireNextImage(swapChain));
    EndFrame(device);
    Present(swapChain);

    ASSERT_TRUE(Recover(device));
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(ClearAcquiredImage(device, swapChain, 0.25f));
        EndFrame(device);
        Present(swapChain);
    }
    DestroySwapChain(device, swapChain);
    EXPECT_EQ(CountLogged("device loss simulated"), 1u);
}

TEST_F(HeadlessSwapChain, AResizeInsideTheFrameThatHoldsTheImageTakesEffectAfterItsPresent)
{
    Device& device = *Presenting;
    DeviceImpl& d = *device.impl;
    SwapChain swapChain = CreateHeadless(32, 32);
    ASSERT_NE(swapChain, nullptr);

    // The frame has queued the image's semaphores and recorded into it: they must outlive its submission.
    const TextureHandle image = ClearAcquiredImage(device, swapChain, 0.5f);
    ASSERT_TRUE(image);
    ResizeSwapChain(swapChain, 20ull << 32 | 30, 1);
    EXPECT_EQ(GetSwapChainExtent(swapChain), 20ull << 32 | 30);
    EXPECT_NE(d.textures.Resolve(image.Value), nullptr);
    EndFrame(device);
    Present(swapChain);

    const TextureHandle resized = ClearAcquiredImage(device, swapChain, 0.25f);
    ASSERT_TRUE(resized);
    ASSERT_NE(d.textures.Resolve(resized.Value), nullptr);
    EXPECT_EQ(d.textures.Resolve(resized.Value)->width, 30);
    EXPECT_EQ(d.textures.Resolve(resized.Value)->height, 20);
    EndFrame(device);
    Present(swapChain);
    DestroySwapChain(device, swapChain);
}

TEST_F(HeadlessSwapChain, AcquireClearPresentResize)
{
    Device& device = *Presenting;
    SwapChain swapChain = CreateHeadless(64, 48);
    ASSERT_NE(swapChain, nullptr);
    EXPECT_EQ(GetSwapChainExtent(swapChain), 48ull << 32 | 64);
    EXPECT_NE(GetSwapChainFormat(swapChain), PixelFormat::Undefined);

    Present(swapChain); // nothing acquired: nothing happens
    for (int frame = 0; frame < 4; ++frame)
    {
        const TextureHandle image = ClearAcquiredImage(device, swapChain, 1.0f);
        ASSERT_TRUE(image);
        EXPECT_EQ(AcquireNextImage(swapChain), image); // a second acquire keeps the frame's image
        EndFrame(device);
        Present(swapChain);
        const SwapChain presented[] = {swapChain};
        PaceFrames(device, presented, 1.0 / 60.0, Time::Now());
    }
    ResizeSwapChain(swapChain, 20ull << 32 | 30, 0);
    EXPECT_EQ(GetSwapChainExtent(swapChain), 20ull << 32 | 30);
    EXPECT_EQ(GetSwapChainVsync(swapChain), 0);

    SwapChainDesc nullHandles;
    nullHandles.window.kind = NativeWindow::Xlib;
    EXPECT_EQ(CreateSwapChainForWindow(device, &nullHandles), nullptr);
    DestroySwapChain(device, swapChain);
    EXPECT_EQ(CountLogged("CreateSwapChainForWindow: null native handles"), 1u);
}

TEST_F(HeadlessSwapChain, ResizeRecreatesTheImagesAtTheNewExtent)
{
    Device& device = *Presenting;
    DeviceImpl& d = *device.impl;
    SwapChain swapChain = CreateHeadless(64, 48);
    ASSERT_NE(swapChain, nullptr);

    // The window is resized while a frame's image is still held (rendered, not presented): that image goes
    // with the old swap chain.
    const TextureHandle old = ClearAcquiredImage(device, swapChain, 1.0f);
    ASSERT_TRUE(old);
    EndFrame(device);
    ResizeSwapChain(swapChain, 20ull << 32 | 30, 1);
    EXPECT_EQ(GetSwapChainExtent(swapChain), 20ull << 32 | 30);
    EXPECT_EQ(d.textures.Resolve(old.Value), nullptr);
    Present(swapChain); // nothing held any more: nothing happens

    BufferHandle readback;
    if (swapChain->transferSrc != 0)
    {
        BufferDesc bufferDesc{30 * 20 * 4, BufferUsage::TransferDst, static_cast<uint8_t>(BufferMemory::Readback), "resized"};
        readback = CreateBufferResource(device, &bufferDesc);
    }
    for (int frame = 0; frame < 3; ++frame)
    {
        const TextureHandle image = ClearAcquiredImage(device, swapChain, 1.0f, readback);
        ASSERT_TRUE(image);
        const TextureRecord* record = d.textures.Resolve(image.Value);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->width, 30);
        EXPECT_EQ(record->height, 20);
        EndFrame(device);
        Present(swapChain);
    }
    WaitIdle(device);
    if (readback)
    {
        // Blue and red swap places between the BGRA and RGBA orders; the far corner is checked too.
        const auto* pixels = static_cast<const uint8_t*>(GetMappedPointer(device, readback));
        ASSERT_NE(pixels, nullptr);
        const bool bgra = GetSwapChainFormat(swapChain) == PixelFormat::BGRA8Unorm ||
                          GetSwapChainFormat(swapChain) == PixelFormat::BGRA8Srgb;
        for (const size_t at : {size_t{0}, size_t{30 * 20 - 1}})
        {
            EXPECT_EQ(pixels[4 * at + (bgra ? 0 : 2)], 255) << at;
            EXPECT_EQ(pixels[4 * at + (bgra ? 2 : 0)], 0) << at;
        }
        DestroyResource(device, readback);
    }
    DestroySwapChain(device, swapChain);
}

#include "VulkanTestDevice.h"

#include <cstring>

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;
using VulkanTesting::DeviceTest;

namespace
{
uint64_t FakeNow = 0;
VkResult VKAPI_PTR LostWait(VkDevice, const VkSemaphoreWaitInfo*, uint64_t) { return VK_ERROR_DEVICE_LOST; }
uint64_t FakeClock() { return FakeNow; }
constexpr uint64_t Second = 1000000000;

// Two empty frames, so both slots are in a known, submitted state.
void RunFrames(Device& device, int count)
{
    for (int i = 0; i < count; ++i)
    {
        BeginFrame(device);
        EndFrame(device);
    }
}
} // namespace

TEST_F(DeviceTest, FramesAlternateSlotsOnOneTimeline)
{
    RunFrames(device(), 2);
    const uint32_t first = impl().frameIndex;
    const uint64_t value = impl().timelineValue;
    CommandList& list = BeginFrame(device());
    EXPECT_TRUE(IsInFrame(device()));
    EXPECT_EQ(list.state, &impl().frames[first].commandState);
    EXPECT_NE(list.state->commandBuffer, VK_NULL_HANDLE);
    EndFrame(device());
    EXPECT_FALSE(IsInFrame(device()));
    EXPECT_EQ(impl().frameIndex, 1 - first);
    EXPECT_EQ(impl().timelineValue, value + 1);
    EXPECT_EQ(impl().frames[first].submitValue, value + 1);
    RunFrames(device(), 2);
    if (impl().queryPool != VK_NULL_HANDLE)
    {
        EXPECT_GE(GetGpuFrameTime(device()), 0.0);
        // The frames' copies of their timestamps hold real, ordered ticks for both slots, once the last
        // frame's copy has landed (read while it runs, a slot can hold its new start beside the old end).
        WaitIdle(device());
        if (impl().timestampResults != nullptr)
            for (int slot = 0; slot < 2; ++slot)
            {
                EXPECT_NE(impl().timestampResults[2 * slot], 0u);
                EXPECT_GE(impl().timestampResults[2 * slot + 1], impl().timestampResults[2 * slot]);
            }
    }
    else
    {
        EXPECT_EQ(GetGpuFrameTime(device()), -1.0);
    }
}

TEST_F(DeviceTest, AResourceDestroyedBetweenFramesIsReleasedTwoFramesLater)
{
    RunFrames(device(), 2);
    BufferDesc desc{256, BufferUsage::Storage, 0, "released"};
    const BufferHandle buffer = CreateBufferResource(device(), &desc);
    ASSERT_TRUE(buffer);
    const uint32_t other = 1 - impl().frameIndex; // the slot submitted last
    DestroyResource(device(), buffer);
    ASSERT_EQ(impl().frames[other].releaseList.buffers.size(), 1u);
    BeginFrame(device()); // frame N+1 uses the current slot: the release waits
    EXPECT_EQ(impl().frames[other].releaseList.buffers.size(), 1u);
    EndFrame(device());
    BeginFrame(device()); // frame N+2 opens the slot that held it
    EXPECT_TRUE(impl().frames[other].releaseList.buffers.empty());
    EndFrame(device());
}

TEST_F(DeviceTest, UploadRingBumpsGrowsAndIsReusedPerSlot)
{
    RunFrames(device(), 2);
    BeginFrame(device());
    FrameSlot& slot = impl().frames[impl().frameIndex];
    const size_t blocksBefore = slot.uploadBlocks.size();
    const UploadAllocation a = AllocateUpload(device(), 10, 16);
    const UploadAllocation b = AllocateUpload(device(), 10, 16);
    ASSERT_TRUE(a.buffer);
    EXPECT_EQ(b.buffer, a.buffer);
    EXPECT_EQ(b.offset, a.offset + 16);
    EXPECT_EQ(static_cast<uint8_t*>(b.mapped) - static_cast<uint8_t*>(a.mapped), 16);
    std::memset(a.mapped, 0xAB, 10);
    const UploadAllocation big = AllocateUpload(device(), 5u << 20, 256);
    ASSERT_TRUE(big.buffer);
    EXPECT_EQ(big.offset, 0u);
    EXPECT_EQ(slot.uploadBlocks.back().size, (5u << 20) + 256);
    // A small request fits after the big one in its block, so no new block is made.
    const UploadAllocation small = AllocateUpload(device(), 64, 256);
    EXPECT_EQ(small.buffer, big.buffer);
    const size_t blocksUsed = slot.uploadBlocks.size();
    EXPECT_GE(blocksUsed, blocksBefore);
    EXPECT_NE(GetBufferDeviceAddress(device(), big.buffer), 0u);
    EndFrame(device());
    BeginFrame(device());
    EndFrame(device());
    BeginFrame(device()); // the same slot again: its blocks come back from the first one on
    const UploadAllocation again = AllocateUpload(device(), 10, 16);
    EXPECT_EQ(again.buffer, slot.uploadBlocks.front().handle);
    EXPECT_EQ(again.offset, 0u);
    EXPECT_EQ(slot.uploadBlocks.size(), blocksUsed);
    EndFrame(device());
}

TEST_F(DeviceTest, AFailingUploadBlockGivesNothingAndLogsOncePerFrame)
{
    RunFrames(device(), 2);
    BeginFrame(device());
    impl().injectedAllocationFailures = 2;
    const UploadAllocation first = AllocateUpload(device(), 8u << 20, 16);
    const UploadAllocation second = AllocateUpload(device(), 8u << 20, 16);
    EndFrame(device());
    for (const UploadAllocation& failed : {first, second})
    {
        EXPECT_FALSE(failed.buffer);
        EXPECT_EQ(failed.offset, 0u);
        EXPECT_EQ(failed.mapped, nullptr);
    }
    const auto records = Take();
    size_t errors = 0;
    for (const auto& record : records)
        errors += record.Level == LogLevel::Error && record.Category == "Graphics" ? 1 : 0;
    EXPECT_EQ(errors, 1u);
    EXPECT_FALSE(IsDeviceLost(device()));
}

TEST_F(DeviceTest, UploadRequestsThatCannotBeServedGiveNothing)
{
    struct Case
    {
        uint64_t size;
        uint64_t alignment;
        const char* message;
    };
    const Case cases[] = {
        {16, 3, "AllocateUpload: alignment 3 is not a power of two (nothing allocated)"},
        {16, 0, "AllocateUpload: alignment 0 is not a power of two (nothing allocated)"},
        {UINT64_MAX - 8, 16, "AllocateUpload: 18446744073709551607 bytes can't be allocated (nothing allocated)"},
        {UINT64_MAX - 16, 16, nullptr}, // fits the arithmetic; no memory is that large
    };
    BeginFrame(device());
    AllocateUpload(device(), 100, 16); // the ring's block is in use: a wrapping size must not fit in it
    Take();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const UploadAllocation allocation = AllocateUpload(device(), c.size, c.alignment);
        EXPECT_FALSE(allocation.buffer);
        EXPECT_EQ(allocation.offset, 0u);
        EXPECT_EQ(allocation.mapped, nullptr);
        const auto records = Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        if (c.message != nullptr)
        {
            EXPECT_EQ(records[0].Message, c.message);
        }
    }
    EndFrame(device());
    EXPECT_FALSE(IsDeviceLost(device()));
}

TEST_F(DeviceTest, ALostFrameSubmitsNothingAndRebuildKeepsHandles)
{
    RunFrames(device(), 2);
    BufferDesc bufferDesc{4096, BufferUsage::Storage | BufferUsage::TransferSrc | BufferUsage::TransferDst, 0, "kept"};
    const BufferHandle buffer = CreateBufferResource(device(), &bufferDesc);
    TextureDesc textureDesc;
    textureDesc.width = 4;
    textureDesc.height = 4;
    textureDesc.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
    textureDesc.usage = TextureUsage::Sampled | TextureUsage::TransferSrc | TextureUsage::TransferDst;
    const TextureHandle texture = CreateTextureResource(device(), &textureDesc);
    SamplerDesc samplerDesc;
    const SamplerHandle sampler = CreateSamplerResource(device(), &samplerDesc);
    ASSERT_TRUE(buffer && texture && sampler);
    std::vector<uint8_t> texels(64, 7);
    UploadTexture(device(), texture, texels, 0, 0);

    SimulateDeviceLoss(device(), 3);
    const uint32_t index = impl().frameIndex;
    const uint64_t timeline = impl().timelineValue;
    BeginFrame(device());
    // Larger than any block so far: the new block is host memory with no buffer behind it.
    const UploadAllocation host = AllocateUpload(device(), 9u << 20, 16);
    EXPECT_FALSE(host.buffer);
    ASSERT_NE(host.mapped, nullptr);
    std::memset(host.mapped, 1, 9u << 20); // writable while lost
    EndFrame(device());
    EXPECT_EQ(impl().frameIndex, index);
    EXPECT_EQ(impl().timelineValue, timeline); // nothing was submitted
    std::vector<uint8_t> zeros(64, 9);
    ReadbackTexture(device(), texture, zeros, 0, 0);
    EXPECT_EQ(zeros, std::vector<uint8_t>(64, 0));
    const BufferHandle lostBuffer = CreateBufferResource(device(), &bufferDesc);
    EXPECT_TRUE(lostBuffer);
    EXPECT_EQ(GetMappedPointer(device(), lostBuffer), nullptr);

    const Clock realClock = impl().clock;
    FakeNow = impl().Now();
    impl().clock = &FakeClock;
    Take();
    for (uint32_t attempt = 1; attempt <= 3; ++attempt)
    {
        EXPECT_FALSE(Recover(device()));
        EXPECT_EQ(GetRebuildAttempts(device()), attempt);
        EXPECT_FALSE(Recover(device())); // within the second after a failure: not tried
        FakeNow += Second;
    }
    EXPECT_TRUE(Recover(device()));
    impl().clock = realClock;
    EXPECT_EQ(GetRebuildAttempts(device()), 0u);
    const auto records = Take();
    EXPECT_EQ(CountMessages(records, LogLevel::Warn, "couldn't rebuild device (simulated, 1 attempt(s) in 0 s). Retrying"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Warn, "couldn't rebuild device (simulated, 2 attempt(s) in 1 s). Retrying"), 1u);
    size_t rebuilt = 0;
    for (const auto& record : records)
        rebuilt += record.Message.rfind("device rebuilt in ", 0) == 0 &&
                   record.Message.find("(2 buffer(s), 1 texture(s), 1 sampler(s), 0 swapchain(s))") != std::string::npos;
    EXPECT_EQ(rebuilt, 1u);
    if (rebuilt != 1u)
    {
        for (const auto& record : records)
            ADD_FAILURE() << record.Category << ": " << record.Message;
    }

    // The same handles work on the new device.
    EXPECT_EQ(GetTextureState(device(), texture), ResourceState::ShaderResource);
    UploadTexture(device(), texture, texels, 0, 0);
    std::vector<uint8_t> back(64);
    ReadbackTexture(device(), texture, back, 0, 0);
    EXPECT_EQ(back, texels);
    std::vector<uint8_t> bytes(4096, 3);
    UploadBuffer(device(), lostBuffer, bytes, 0);
    std::vector<uint8_t> readBack(4096);
    ReadbackBuffer(device(), lostBuffer, readBack, 0);
    EXPECT_EQ(readBack, bytes);
    RunFrames(device(), 2);
    DestroyResource(device(), buffer);
    DestroyResource(device(), lostBuffer);
    DestroyResource(device(), texture);
    DestroyResource(device(), sampler);
}

TEST_F(DeviceTest, ALossFoundByBeginFramesWaitSubmitsNothing)
{
    RunFrames(device(), 2);
    const uint32_t index = impl().frameIndex;
    const uint64_t timeline = impl().timelineValue;
    ASSERT_NE(impl().frames[index].submitValue, 0u); // BeginFrame will wait on it
    impl().fd.vkWaitSemaphores = &LostWait;
    BeginFrame(device());
    EXPECT_TRUE(IsDeviceLost(device()));
    EndFrame(device()); // its command buffer was never begun: nothing is ended or submitted
    EXPECT_FALSE(IsInFrame(device()));
    EXPECT_EQ(impl().frameIndex, index);
    EXPECT_EQ(impl().timelineValue, timeline);
    const auto records = Take();
    size_t lossLines = 0;
    for (const auto& record : records)
        lossLines += record.Level == LogLevel::Error &&
                     record.Message.rfind("device lost (result returned VK_ERROR_DEVICE_LOST, ", 0) == 0;
    EXPECT_EQ(lossLines, 1u);
    ASSERT_TRUE(Recover(device())); // a first loss rebuilds at once; the rebuild reloads the entry points
    RunFrames(device(), 2);
}

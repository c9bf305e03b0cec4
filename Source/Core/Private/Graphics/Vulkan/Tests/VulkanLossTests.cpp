#include "VulkanTestDevice.h"

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;
using Quillfern::Testing::ScopedLogCapture;

namespace
{
uint64_t LossNow = 0;
uint64_t LossClock() { return LossNow; }
constexpr uint64_t LossSecond = 1000000000;

std::string LossLine(uint32_t recent, uint32_t delay)
{
    return fmt::format("device lost (vkQueueSubmit2 returned VK_ERROR_DEVICE_LOST, {} loss(es) in last 60 s). "
                       "Rebuilding in {} s",
                       recent, delay);
}
} // namespace

TEST(VulkanLoss, RepeatedLossesBackOff)
{
    struct Step
    {
        uint64_t at; // seconds since creation
        uint32_t recent;
        uint32_t delay;
    };
    const Step steps[] = {{10, 1, 0}, {40, 2, 5}, {55, 3, 60}, {200, 1, 0}};
    VulkanTesting::OfflineDevice offline;
    offline.impl.clock = &LossClock;
    LossNow = 1000 * LossSecond;
    offline.impl.creationTime = LossNow;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.at);
        LossNow = offline.impl.creationTime + step.at * LossSecond;
        ScopedLogCapture capture;
        MarkLost(offline.impl, "vkQueueSubmit2");
        MarkLost(offline.impl, "vkQueueSubmit2"); // already lost: nothing more
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Message, LossLine(step.recent, step.delay));
        EXPECT_EQ(offline.impl.earliestRebuild, LossNow + step.delay * LossSecond);
        offline.impl.lost = false;
    }
}

TEST(VulkanLoss, FaultAddressesAreMatchedToLiveBuffers)
{
    VulkanTesting::OfflineDevice offline;
    BufferRecord record;
    record.size = 65536;
    record.deviceAddress = 0x100000;
    offline.impl.buffers.Allocate(std::move(record));
    EXPECT_EQ(DescribeFaultAddress(offline.impl, "invalid read", 0x100010, 0),
              "  invalid read at 0x100010 (in live 65536-byte buffer)");
    EXPECT_EQ(DescribeFaultAddress(offline.impl, "invalid write", 0x110010, 0),
              "  invalid write at 0x110010 (in no live buffer)");
    // A coarse precision widens the faulting range back into the buffer.
    EXPECT_EQ(DescribeFaultAddress(offline.impl, "address", 0x110010, 0x100000),
              "  address at 0x110010 (in live 65536-byte buffer)");
}

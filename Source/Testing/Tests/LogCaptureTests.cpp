#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
class LogCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
};
} // namespace

TEST_F(LogCaptureTest, TakeReturnsEachRecordOnceWithItsFields)
{
    ScopedLogCapture capture;
    QF_LOG_WARN("CaptureTest", "first {}", 1);
    QF_LOG_ERROR("CaptureTest", "second");
    const std::vector<CapturedLogRecord> records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Category, "CaptureTest");
    EXPECT_EQ(records[0].Message, "first 1");
    EXPECT_FALSE(records[0].Function.empty());
    EXPECT_EQ(records[1].Level, LogLevel::Error);
    EXPECT_EQ(records[1].Message, "second");
    EXPECT_TRUE(capture.Take().empty());
}

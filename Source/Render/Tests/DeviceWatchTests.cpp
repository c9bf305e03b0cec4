#include "Render/DeviceWatch.h"

#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using Quillfern::LogLevel;
using Quillfern::Testing::CapturedLogRecord;

namespace
{
// Log records reach the capturing sinks only while the log runs.
class RenderLogEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false}); }
    void TearDown() override { Quillfern::Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const RenderLogEnvironmentInstance = ::testing::AddGlobalTestEnvironment(new RenderLogEnvironment);

size_t CountMessages(const std::vector<CapturedLogRecord>& records, LogLevel level, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const CapturedLogRecord& r) {
        return r.Level == level && r.Category == "Render" && r.Message.rfind(prefix, 0) == 0;
    }));
}
} // namespace

TEST(DeviceWatch, ActsOnceFromTheTenthFailedRebuild)
{
    DeviceWatch::Detail::Reset();
    setenv("TARNHOLM_NO_DIALOGS", "1", 1);
    Quillfern::Testing::ScopedLogCapture capture;

    struct Case { const char* name; bool hasDevice; bool lost; uint32_t attempts; };
    const Case quiet[] = {{"headless", false, true, 50}, {"not lost", true, false, 50}, {"nine failures", true, true, 9}};
    for (const Case& c : quiet)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DeviceWatch::Detail::Step(c.hasDevice, c.lost, c.attempts));
    }
    EXPECT_FALSE(DeviceWatch::Detail::HasGivenUp());

    EXPECT_TRUE(DeviceWatch::Detail::Step(true, true, 10));
    EXPECT_FALSE(DeviceWatch::Detail::Step(true, true, 11)); // given up: never again
    DeviceWatch::Update();
    const std::vector<CapturedLogRecord> records = capture.Take();
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "graphics device lost for good after 10 rebuild(s), quitting"), 1u);
    // Without a string table the key itself is the text.
    EXPECT_EQ(CountMessages(records, LogLevel::Info, "dialog: GraphicsDeviceLost"), 1u);
    unsetenv("TARNHOLM_NO_DIALOGS");
    DeviceWatch::Detail::Reset();
}

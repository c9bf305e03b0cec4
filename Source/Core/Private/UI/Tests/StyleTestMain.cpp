// The style-language tests run with the log started and no sinks of its own; tests that look at warnings
// add a capturing sink.
#include <Quillfern/Core/Log.h>

#include <gtest/gtest.h>

namespace
{
class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false}); }
    void TearDown() override { Quillfern::Log::Terminate(); }
};
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);
} // namespace

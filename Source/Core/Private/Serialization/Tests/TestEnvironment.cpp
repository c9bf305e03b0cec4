// Starts the log (no console, no file) and the type registry once for the whole test executable.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

namespace
{
class ReflectionEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false});
        Quillfern::TypeRegistry::Start();
    }
    void TearDown() override { Quillfern::Log::Terminate(); }
};

[[maybe_unused]] testing::Environment* const Environment = testing::AddGlobalTestEnvironment(new ReflectionEnvironment);
} // namespace

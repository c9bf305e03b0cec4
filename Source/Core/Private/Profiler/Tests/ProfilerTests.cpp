#include <Quillfern/Core/Profiler.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace Quillfern;

namespace
{
struct ProfilerOff
{
    ~ProfilerOff()
    {
        Profiler::SetEnabled(false);
        Profiler::CaptureFrame();
    }
};

const Profiler::ScopeResult* FindScope(const char* name, int32_t depth)
{
    for (const Profiler::ScopeResult& scope : Profiler::GetResults())
        if (std::string(scope.name) == name && scope.depth == depth)
            return &scope;
    return nullptr;
}
} // namespace

TEST(Profiler, SumsScopesPerNameAndDepthAndCapturesPerFrame)
{
    ProfilerOff off;
    Profiler::SetEnabled(true);
    for (int i = 0; i < 3; ++i)
    {
        QF_PROFILE_SCOPE("Outer");
        QF_PROFILE_SCOPE("Inner");
        {
            QF_PROFILE_SCOPE("Outer"); // the same name one level deeper is a scope of its own
        }
    }
    Profiler::CaptureFrame();
    ASSERT_EQ(Profiler::GetResults().size(), 3u);
    const Profiler::ScopeResult* outer = FindScope("Outer", 0);
    const Profiler::ScopeResult* inner = FindScope("Inner", 1);
    const Profiler::ScopeResult* nested = FindScope("Outer", 2);
    ASSERT_TRUE(outer && inner && nested);
    EXPECT_EQ(outer->calls, 3u);
    EXPECT_EQ(inner->calls, 3u);
    EXPECT_EQ(nested->calls, 3u);
    EXPECT_GE(outer->milliseconds, inner->milliseconds);

    // The next capture holds only what ran since the last one.
    {
        QF_PROFILE_SCOPE("Later");
    }
    Profiler::CaptureFrame();
    ASSERT_EQ(Profiler::GetResults().size(), 1u);
    EXPECT_STREQ(Profiler::GetResults()[0].name, "Later");
}

TEST(Profiler, RecordsNothingWhenDisabledOrOffTheMainThread)
{
    ProfilerOff off;
    {
        QF_PROFILE_SCOPE("Disabled");
    }
    Profiler::CaptureFrame();
    EXPECT_TRUE(Profiler::GetResults().empty());

    Profiler::SetEnabled(true);
    std::thread([] { QF_PROFILE_SCOPE("Worker"); }).join();
    Profiler::CaptureFrame();
    EXPECT_TRUE(Profiler::GetResults().empty());
}

TEST(Profiler, KeepsAtMostMaxScopesAFrame)
{
    ProfilerOff off;
    Profiler::SetEnabled(true);
    static std::string names[Profiler::MaxScopes + 8];
    for (size_t i = 0; i < std::size(names); ++i)
    {
        names[i] = "scope" + std::to_string(i);
        Profiler::Scope scope(names[i].c_str());
    }
    {
        QF_PROFILE_SCOPE("scope0"); // an existing entry still counts with the table full
    }
    Profiler::CaptureFrame();
    ASSERT_EQ(Profiler::GetResults().size(), Profiler::MaxScopes);
    EXPECT_EQ(Profiler::GetResults()[0].calls, 2u);
}

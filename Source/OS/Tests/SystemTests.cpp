#include "OS/OS.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// Sets an environment variable for one scope.
class SystemTestEnv
{
public:
    SystemTestEnv(const char* name, const char* value) : Name(name)
    {
        const char* old = std::getenv(name);
        Had = old != nullptr;
        if (Had)
            Old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~SystemTestEnv()
    {
        if (Had)
            ::setenv(Name, Old.c_str(), 1);
        else
            ::unsetenv(Name);
    }

private:
    const char* Name;
    bool Had = false;
    std::string Old;
};
} // namespace

TEST(OSSystem, UserLanguageKeepsOnlyRussianAndChinese)
{
    struct Case { const char* Lang; const char* Expected; };
    const Case cases[] = {{"ru_RU.UTF-8", "ru"}, {"zh_CN.UTF-8", "zh"}, {"de_DE.UTF-8", "en"},
                          {"en_US.UTF-8", "en"}, {"C", "en"},           {"rus", "en"}};
    const SystemTestEnv all("LC_ALL", nullptr);
    const SystemTestEnv messages("LC_MESSAGES", nullptr);
    const SystemTestEnv language("LANGUAGE", nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Lang);
        const SystemTestEnv lang("LANG", c.Lang);
        EXPECT_EQ(OS::UserLanguage(), c.Expected);
    }
}

TEST(OSSystem, StartupShowStateReadsTheInactiveVariable)
{
    {
        const SystemTestEnv inactive("TARNHOLM_START_INACTIVE", "1");
        EXPECT_TRUE(OS::StartupShowState());
    }
    {
        const SystemTestEnv inactive("TARNHOLM_START_INACTIVE", "0");
        EXPECT_FALSE(OS::StartupShowState());
    }
    const SystemTestEnv inactive("TARNHOLM_START_INACTIVE", nullptr);
    EXPECT_FALSE(OS::StartupShowState());
}

TEST(OSSystem, ResolveHostPrefersIPv4)
{
    uint8_t address[16];
    bool isIPv6 = true;
    ASSERT_TRUE(OS::ResolveHost("127.0.0.1", address, isIPv6));
    EXPECT_FALSE(isIPv6);
    EXPECT_EQ(address[0], 127);
    EXPECT_EQ(address[3], 1);
    EXPECT_EQ(address[4], 0);
    ASSERT_TRUE(OS::ResolveHost("::1", address, isIPv6));
    EXPECT_TRUE(isIPv6);
    EXPECT_EQ(address[15], 1);
    EXPECT_FALSE(OS::ResolveHost("no-such-host.invalid", address, isIPv6));
    EXPECT_FALSE(OS::ResolveHost("", address, isIPv6));
    EXPECT_FALSE(OS::ResolveHost(nullptr, address, isIPv6));
}

TEST(OSSystem, TimeAndPlatformFacts)
{
    const SystemTestEnv zone("TZ", "UTC");
    const std::tm calendar = OS::LocalTime(86400 * 365);
    EXPECT_EQ(calendar.tm_year, 71);
    EXPECT_EQ(calendar.tm_yday, 0);
    EXPECT_GE(OS::ThreadCpuSeconds(), 0.0);
    EXPECT_GT(OS::ProcessCpuSeconds(), 0.0);
    EXPECT_STREQ(OS::PlatformTag(), "linux-x64");
    EXPECT_STREQ(OS::ExeSuffix(), "");
    OS::NoOp(nullptr);
}

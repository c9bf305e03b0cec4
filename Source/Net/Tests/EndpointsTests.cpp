#include "Net/Endpoints.h"

#include "OS/OS.h"

#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>
#include <vector>
#include <string>

namespace
{
// Clears the four variables for a test and puts them back afterwards.
class EndpointsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : Names)
        {
            const char* value = std::getenv(name);
            Saved.emplace_back(value != nullptr, value != nullptr ? value : "");
            ::unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (size_t i = 0; i < Saved.size(); ++i)
        {
            if (Saved[i].first)
                ::setenv(Names[i], Saved[i].second.c_str(), 1);
            else
                ::unsetenv(Names[i]);
        }
    }
    static constexpr const char* Names[] = {"TARNHOLM_API", "TARNHOLM_GAME_HOST", "TARNHOLM_UPDATE",
                                            "TARNHOLM_UPDATE_KEY"};
    std::vector<std::pair<bool, std::string>> Saved;
};
} // namespace

TEST_F(EndpointsTest, BuiltInValues)
{
    EXPECT_EQ(Endpoints::ApiUrl(), Endpoints::BuiltInApiUrl());
    EXPECT_EQ(Endpoints::GameHost(), Endpoints::BuiltInGameHost());
    EXPECT_EQ(Endpoints::UpdateUrl(), std::string(Endpoints::BuiltInUpdateBase()) + "/linux-x64");
    EXPECT_EQ(Endpoints::UpdateKey(), Endpoints::BuiltInUpdateKey());
    EXPECT_EQ(Endpoints::ApiUrl().rfind("https://", 0), 0u);
    EXPECT_NE(Endpoints::ApiUrl().back(), '/');
    EXPECT_EQ(Endpoints::GameHost().find_first_of(":/"), std::string::npos);
    EXPECT_NE(std::string(Endpoints::BuiltInUpdateBase()).find("/update"), std::string::npos);

    // The key: 512 characters of base64 holding a 3072-bit modulus (top bit set, odd).
    const std::string key = Endpoints::UpdateKey();
    ASSERT_EQ(key.size(), 512u);
    unsigned char modulus[400];
    const int decoded = EVP_DecodeBlock(modulus, reinterpret_cast<const unsigned char*>(key.data()), int(key.size()));
    const int padding = int(key.size() - key.find_last_not_of('=') - 1);
    ASSERT_EQ(decoded - padding, 384);
    EXPECT_GE(modulus[0], 0x80);
    EXPECT_EQ(modulus[383] & 1, 1);
}

TEST_F(EndpointsTest, OverridesAndTheUpdateSwitch)
{
    struct Case
    {
        const char* Name;
        const char* Api;
        const char* Host;
        const char* Update;
        bool UpdateBuiltIn;
        const char* UpdateExpected; // when not built in
    };
    const Case cases[] = {
        {"game host set: updating off", nullptr, "test.example", nullptr, false, ""},
        {"api set: updating off", "https://test.example", nullptr, nullptr, false, ""},
        {"update with api: exactly the update value", "https://test.example", nullptr, "https://u.example/x", false,
         "https://u.example/x"},
        {"empty values count as unset", "", "", "", true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        for (auto [name, value] : {std::pair{"TARNHOLM_API", c.Api}, std::pair{"TARNHOLM_GAME_HOST", c.Host},
                                   std::pair{"TARNHOLM_UPDATE", c.Update}})
        {
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        if (c.UpdateBuiltIn)
            EXPECT_EQ(Endpoints::UpdateUrl(), std::string(Endpoints::BuiltInUpdateBase()) + "/linux-x64");
        else
            EXPECT_EQ(Endpoints::UpdateUrl(), c.UpdateExpected);
        const bool apiSet = c.Api != nullptr && *c.Api != '\0';
        const bool hostSet = c.Host != nullptr && *c.Host != '\0';
        EXPECT_EQ(Endpoints::ApiUrl(), apiSet ? std::string(c.Api) : std::string(Endpoints::BuiltInApiUrl()));
        EXPECT_EQ(Endpoints::GameHost(), hostSet ? std::string(c.Host) : std::string(Endpoints::BuiltInGameHost()));
    }
    EXPECT_EQ(Endpoints::EnvOr("TARNHOLM_NO_SUCH_VARIABLE", "fallback"), "fallback");
}

TEST_F(EndpointsTest, PlainHttpApiOnlyForLoopback)
{
    struct Case { const char* Address; bool Safe; };
    const Case cases[] = {
        {"https://api.example", true},           {"http://localhost:8080", true},
        {"http://127.0.0.1:5000/base", true},    {"HTTP://127.3.2.1", true},
        {"http://[::1]:9000", true},             {"http://api.example", false},
        {"http://localhost.example.com", false}, {"http://127.0.0.1.evil.example", false},
        {"http://user@api.example", false},      {"http://10.0.0.5:80", false},
        {"http://[::2]", false},                 {"http://127.0.0.999", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(Endpoints::IsSafeApiAddress(c.Address), c.Safe);
    }

    Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false});
    Quillfern::Testing::ScopedLogCapture log;
    ::setenv("TARNHOLM_API", "http://api.example", 1);
    EXPECT_EQ(Endpoints::ApiUrl(), Endpoints::BuiltInApiUrl());
    EXPECT_EQ(Endpoints::ApiUrl(), Endpoints::BuiltInApiUrl());
    size_t warnings = 0;
    for (const Quillfern::Testing::CapturedLogRecord& record : log.Take())
        warnings += record.Level == Quillfern::LogLevel::Warn && record.Category == "Endpoints";
    EXPECT_EQ(warnings, 1u); // once, not on every call
    // Refused or not, a test API still keeps the updater off.
    EXPECT_EQ(Endpoints::UpdateUrl(), "");
    ::setenv("TARNHOLM_API", "http://127.0.0.1:8080", 1);
    EXPECT_EQ(Endpoints::ApiUrl(), "http://127.0.0.1:8080");

    // The refusal names the address but not a password written into it.
    ::setenv("TARNHOLM_API", "http://tester:hunter2@api.example:8080/base", 1);
    EXPECT_EQ(Endpoints::ApiUrl(), Endpoints::BuiltInApiUrl());
    const std::vector<Quillfern::Testing::CapturedLogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message.find("hunter2"), std::string::npos) << records[0].Message;
    EXPECT_NE(records[0].Message.find("http://api.example:8080/base"), std::string::npos) << records[0].Message;
}

TEST_F(EndpointsTest, UpdateKeyOverrideNeedsADeveloperBuild)
{
    ::setenv("TARNHOLM_UPDATE_KEY", "AAAA", 1);
    if (Endpoints::DeveloperOverrides())
        EXPECT_EQ(Endpoints::UpdateKey(), "AAAA");
    else
        EXPECT_EQ(Endpoints::UpdateKey(), Endpoints::BuiltInUpdateKey());
}

TEST_F(EndpointsTest, ClientVersionIsOneObject)
{
    EXPECT_EQ(Endpoints::ClientVersion(), "0.1.0.36-alpha");
    EXPECT_EQ(&Endpoints::ClientVersion(), &Endpoints::ClientVersion());
}

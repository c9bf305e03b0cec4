#include <Quillfern/Core/Guid.h>

#include <gtest/gtest.h>

using namespace Quillfern;

TEST(GuidText, ToStringWritesTheFirstValueFirst)
{
    EXPECT_EQ((Guid{0x0123456789abcdefull, 0xfedcba9876543210ull}).ToString(), "0123456789abcdef-fedcba9876543210");
    EXPECT_EQ(Guid{}.ToString(), "0000000000000000-0000000000000000");
    EXPECT_EQ((Guid{1, ~0ull}).ToString(), "0000000000000001-ffffffffffffffff");
}

TEST(GuidText, ParseAcceptsBothLetterCases)
{
    const Guid expected{0x0123456789abcdefull, 0xfedcba9876543210ull};
    EXPECT_EQ(Guid::Parse("0123456789abcdef-fedcba9876543210"), expected);
    EXPECT_EQ(Guid::Parse("0123456789ABCDEF-FEDCBA9876543210"), expected);
    EXPECT_EQ(Guid::Parse("0123456789AbCdEf-fEdCbA9876543210"), expected);
    for (const Guid guid : {Guid{}, Guid{~0ull, ~0ull}, Guid{0x8000000000000000ull, 1}})
        EXPECT_EQ(Guid::Parse(guid.ToString()), guid);
}

TEST(GuidText, MalformedTextGivesTheZeroGuid)
{
    const std::string_view cases[] = {
        "",
        "0123456789abcdef+fedcba9876543210",
        "0123456789abcdeffedcba9876543210",   // 32 bytes, no separator
        "0123456789abcdeg-fedcba9876543210",
        "0123456789abcdef-fedcba987654321g",
        "0123456789abcdef-fedcba98765432100", // one byte too many
        " 123456789abcdef-fedcba9876543210",
        "+123456789abcdef-fedcba9876543210",
        "-123456789abcdef-fedcba9876543210",
        "0123456789abcdef--edcba9876543210",
        "0x23456789abcdef-fedcba9876543210",
        "0123456789abcdef-fedcba987654321 ",
        "{0123456789abcdef-fedcba98765432}",
        std::string_view("0123456789abcdef-fedcba987654321\0", 33),
    };
    for (std::string_view text : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_TRUE(Guid::Parse(text).IsZero());
    }
}

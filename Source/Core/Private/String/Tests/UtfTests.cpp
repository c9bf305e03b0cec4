#include <Quillfern/Core/StringUtils.h>

#include <gtest/gtest.h>

using namespace Quillfern;

TEST(Utf, WellFormedTextRoundTrips)
{
    const std::string_view samples[] = {
        "",
        "plain ascii",
        "\xC3\xA9t\xC3\xA9",                     // é (2 bytes)
        "\xE2\x82\xAC 100",                      // € (3 bytes)
        "\xF0\x9F\x98\x80",                      // U+1F600 (a surrogate pair in UTF-16)
        "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",          // U+FFFF and U+10FFFF, the ends of the ranges
        std::string_view("a\0b", 3),             // NUL is an ordinary unit
    };
    for (std::string_view sample : samples)
    {
        SCOPED_TRACE(testing::Message() << "'" << sample << "'");
        EXPECT_EQ(String::WideToUtf8(String::Utf8ToWide(sample)), sample);
    }
    EXPECT_EQ(String::Utf8ToWide("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(String::Utf8ToWide("\xC3\xA9"), std::u16string(1, char16_t(0xE9)));
}

TEST(Utf, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart)
{
    constexpr char16_t R = 0xFFFD;
    struct Case { const char* Name; std::string_view Text; std::u16string Expected; };
    const Case cases[] = {
        {"byte FF", "a\xFF" "b", {u'a', R, u'b'}},
        {"stray continuation", "\x80", {R}},
        {"two stray continuations", "\x80\xBF", {R, R}},
        {"overlong slash C0 AF", "\xC0\xAF", {R, R}},
        {"overlong E0 80 80", "\xE0\x80\x80", {R, R, R}},
        {"encoded surrogate ED A0 80", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"F5 lead", "\xF5\x80", {R, R}},
        {"truncated 3-byte at end", "x\xE2\x82", {u'x', R}},
        {"truncated 4-byte then ascii", "\xF0\x9F\x98" "A", {R, u'A'}},
        {"lead followed by lead", "\xC3\xC3\xA9", {R, 0xE9}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(String::Utf8ToWide(c.Text), c.Expected);
    }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacementBytes)
{
    struct Case { const char* Name; std::u16string Wide; std::string_view Expected; };
    const Case cases[] = {
        {"lone high", {0xD83D}, "\xEF\xBF\xBD"},
        {"lone low", {0xDE00}, "\xEF\xBF\xBD"},
        {"high then ascii", {0xD83D, u'a'}, "\xEF\xBF\xBD" "a"},
        {"low then high", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high high low", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(String::WideToUtf8(c.Wide), c.Expected);
    }
}

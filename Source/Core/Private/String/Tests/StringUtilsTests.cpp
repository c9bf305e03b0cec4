#include <Quillfern/Core/StringUtils.h>

#include <gtest/gtest.h>

using namespace Quillfern;

namespace
{
using Pieces = std::vector<std::string>;
}

TEST(StringUtils, SplitDropsEmptyPiecesAndNeverOverlaps)
{
    struct Case { std::string_view Text; std::string_view Separator; Pieces Expected; };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {",a", ",", {"a"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"", "", {""}},
        {"a,b", "", {"a,b"}},
        {"a--b", "--", {"a", "b"}},
        {"aaa", "aa", {"a"}},
        {"aaaa", "aa", {}},
        {"x", "longer than text", {"x"}},
        {std::string_view("a\0b", 3), std::string_view("\0", 1), {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.Text << "' at '" << c.Separator << "'");
        EXPECT_EQ(String::Split(c.Text, c.Separator), c.Expected);
    }
}

TEST(StringUtils, JoinPutsOneSeparatorBetweenNeighbours)
{
    EXPECT_EQ(String::Join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(String::Join({"only"}, ", "), "only");
    EXPECT_EQ(String::Join({}, ", "), "");
    EXPECT_EQ(String::Join({"", ""}, "-"), "-");
    // Split then Join with the same separator normalises runs of separators.
    EXPECT_EQ(String::Join(String::Split("/a//b/", "/"), "/"), "a/b");
}

TEST(StringUtils, TrimRemovesExactlyTheSixAsciiWhitespaceBytes)
{
    struct Case { std::string_view Text; std::string_view Start; std::string_view End; std::string_view Both; };
    const Case cases[] = {
        {" \t x y \r\n", "x y \r\n", " \t x y", "x y"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"\v\fa\f\v", "a\f\v", "\v\fa", "a"},
        // NUL and the UTF-8 non-breaking space are not whitespace.
        {std::string_view("\0 a \0", 5), std::string_view("\0 a \0", 5), std::string_view("\0 a \0", 5),
         std::string_view("\0 a \0", 5)},
        {"\xC2\xA0" "a " "\xC2\xA0", "\xC2\xA0" "a " "\xC2\xA0", "\xC2\xA0" "a " "\xC2\xA0", "\xC2\xA0" "a " "\xC2\xA0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.Text << "'");
        EXPECT_EQ(String::TrimStart(c.Text), c.Start);
        EXPECT_EQ(String::TrimEnd(c.Text), c.End);
        EXPECT_EQ(String::Trim(c.Text), c.Both);
    }
}

TEST(StringUtils, PrefixAndSuffixTests)
{
    struct Case { std::string_view Text; std::string_view Affix; bool Starts; bool Ends; };
    const Case cases[] = {
        {"abc", "", true, true},
        {"", "", true, true},
        {"ab", "abc", false, false},
        {"abc", "ab", true, false},
        {"abc", "bc", false, true},
        {"abc", "abc", true, true},
        {"Abc", "ab", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.Text << "' / '" << c.Affix << "'");
        EXPECT_EQ(String::StartsWith(c.Text, c.Affix), c.Starts);
        EXPECT_EQ(String::EndsWith(c.Text, c.Affix), c.Ends);
    }
}

TEST(StringUtils, CaseConversionTouchesAsciiLettersOnly)
{
    EXPECT_EQ(String::ToLower("\xC3\x84" "BC.TXT"), "\xC3\x84" "bc.txt");
    EXPECT_EQ(String::ToUpper("\xC3\xA4" "bc.txt"), "\xC3\xA4" "BC.TXT");
    // Every byte outside the letters is kept, high bytes included.
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    const std::string lower = String::ToLower(all);
    const std::string upper = String::ToUpper(all);
    for (int byte = 0; byte < 256; ++byte)
    {
        SCOPED_TRACE(byte);
        const char c = static_cast<char>(byte);
        EXPECT_EQ(lower[byte], byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : c);
        EXPECT_EQ(upper[byte], byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : c);
    }
}

TEST(StringUtils, ReplaceAllNeverRescansInsertedText)
{
    struct Case { std::string_view Text; std::string_view Pattern; std::string_view Replacement; std::string_view Expected; };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"abab", "ab", "", ""},
        {"abc", "", "x", "abc"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"xyz", "q", "r", "xyz"},
        {"", "a", "b", ""},
        {"a.b.c", ".", "::", "a::b::c"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.Text << "' '" << c.Pattern << "' -> '" << c.Replacement << "'");
        EXPECT_EQ(String::ReplaceAll(c.Text, c.Pattern, c.Replacement), c.Expected);
    }
}

#include <Quillfern/Core/Path.h>

#include <gtest/gtest.h>

using namespace Quillfern;

TEST(Path, NormalizeReplacesBackslashesAndDropsTrailingSeparators)
{
    struct Case { std::string_view In; std::string_view Out; };
    const Case cases[] = {
        {"", ""},
        {"a\\b\\", "a/b"},
        {"/", "/"},
        {"///", "/"},
        {"\\", "/"},
        {"C:/", "C:"},
        {"C:\\Games\\X\\", "C:/Games/X"},
        {"a//b", "a//b"},
        {"a//b/", "a//b"},
        {"./a/../b", "./a/../b"},
        {"MiXeD/Case", "MiXeD/Case"},
        // Bytes of multi-byte characters pass untouched.
        {"\xC3\xA9t\xC3\xA9\\x", "\xC3\xA9t\xC3\xA9/x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.In << "'");
        EXPECT_EQ(Path::Normalize(c.In), c.Out);
        std::string inPlace(c.In);
        Path::NormalizeInPlace(inPlace);
        EXPECT_EQ(inPlace, c.Out);
    }
}

TEST(Path, JoinInspectsNeitherSide)
{
    struct Case { std::string_view Base; std::string_view Part; std::string_view Out; };
    const Case cases[] = {
        {"a", "b", "a/b"},
        {"a", "", "a"},
        {"", "b", "/b"},
        {"", "", "/"},
        {"a/", "/b", "a///b"},
        {"a\\", "b\\", "a//b"},
        {"C:/Game", "Data\\a.bin", "C:/Game/Data/a.bin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.Base << "' + '" << c.Part << "'");
        EXPECT_EQ(Path::Join(c.Base, c.Part), c.Out);
        std::string base(c.Base);
        Path::JoinInPlace(base, c.Part);
        EXPECT_EQ(base, c.Out);
    }
}

TEST(Path, NullCharacterStringsAreEmptyPaths)
{
    const char* none = nullptr;
    EXPECT_EQ(Path::Normalize(none), "");
    EXPECT_EQ(Path::Join("a", none), "a");
    std::string base = "b/";
    Path::JoinInPlace(base, none);
    EXPECT_EQ(base, "b");
    EXPECT_EQ(Path::Normalize("C:\\"), "C:");
}

TEST(Path, JoinInPlaceWithAViewOfItself)
{
    // The part views the base's own buffer, which the append reallocates.
    std::string base = "abcdefghijklmnopqrstuvwxyz";
    base.shrink_to_fit();
    Path::JoinInPlace(base, std::string_view(base).substr(20));
    EXPECT_EQ(base, "abcdefghijklmnopqrstuvwxyz/uvwxyz");
    std::string self = "x";
    Path::JoinInPlace(self, self);
    EXPECT_EQ(self, "x/x");
}

TEST(Path, PartsOfAPath)
{
    struct Case { std::string_view In; std::string_view Parent; std::string_view FileName; std::string_view Extension; };
    const Case cases[] = {
        {"a/b/c", "a/b", "c", ""},
        {"abc", "", "abc", ""},
        {"/abc", "", "abc", ""},
        {"a/", "a", "", ""},
        {"a/b.txt", "a", "b.txt", ".txt"},
        {"b", "", "b", ""},
        {"a/b.tar.gz", "a", "b.tar.gz", ".gz"},
        {"a/.profile", "a", ".profile", ""},
        {"a.d/c", "a.d", "c", ""},
        {"file.", "", "file.", "."},
        {"..", "", "..", "."},
        {"", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.In << "'");
        EXPECT_EQ(Path::Parent(c.In), c.Parent);
        EXPECT_EQ(Path::FileName(c.In), c.FileName);
        EXPECT_EQ(Path::Extension(c.In), c.Extension);
    }
}

TEST(Path, IsAbsolute)
{
    struct Case { std::string_view In; bool Absolute; };
    const Case cases[] = {
        {"/x", true}, {"/", true}, {"C:", true}, {"C:/x", true}, {"x", false},
        {"\\x", false}, {"", false}, {":", false}, {"x/y", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << c.In << "'");
        EXPECT_EQ(Path::IsAbsolute(c.In), c.Absolute);
    }
}

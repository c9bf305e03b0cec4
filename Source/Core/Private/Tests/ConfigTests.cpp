#include <Quillfern/Core/Config.h>

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>

using namespace Quillfern;

namespace
{
using Layout = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Layout LayoutOf(const Config& config)
{
    Layout layout;
    for (const ConfigSection& section : config.GetSections())
    {
        layout.emplace_back(section.name, std::vector<std::pair<std::string, std::string>>{});
        for (const ConfigEntry& entry : section.entries)
            layout.back().second.emplace_back(entry.key, entry.value);
    }
    return layout;
}

class TempFolder
{
public:
    TempFolder()
    {
        Path = std::filesystem::temp_directory_path() /
               ("qf-config-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(Path);
        std::filesystem::create_directories(Path);
    }
    ~TempFolder() { std::filesystem::remove_all(Path); }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
    std::filesystem::path Path;
};
} // namespace

TEST(Config, ParsesSectionsAndWritesCanonicalText)
{
    struct Case
    {
        const char* Name;
        const char* Text;
        Layout Expected;
        const char* Canonical;
    };
    const Case cases[] = {
        {"quoted value keeps inner spaces", "a=1\n[S]\nb = \"  x \"",
         {{"", {{"a", "1"}}}, {"S", {{"b", "  x "}}}}, "a = 1\n\n[S]\nb = \"  x \"\n"},
        {"empty sections survive, the empty unnamed one is not written", "[S]\n[T]",
         {{"", {}}, {"S", {}}, {"T", {}}}, "[S]\n\n[T]\n"},
        {"two quotes are the empty value, one quote stays", "a = \"\"\nb = \"\nc = a ; b\n",
         {{"", {{"a", ""}, {"b", "\""}, {"c", "a ; b"}}}}, "a = \nb = \"\"\"\nc = a ; b\n"},
        {"a repeated key keeps its first position and the last value", "k=1\nother=x\nk=2",
         {{"", {{"k", "2"}, {"other", "x"}}}}, "k = 2\nother = x\n"},
        {"a repeated header merges into the first section", "[A]\na=1\n[B]\nb=1\n[A]\nc=1\n",
         {{"", {}}, {"A", {{"a", "1"}, {"c", "1"}}}, {"B", {{"b", "1"}}}}, "[A]\na = 1\nc = 1\n\n[B]\nb = 1\n"},
        {"CR LF line ends and surrounding whitespace", "a=1\r\n[ S ]  trailing\r\n\t b\t=\t2 \r\n",
         {{"", {{"a", "1"}}}, {"S", {{"b", "2"}}}}, "a = 1\n\n[S]\nb = 2\n"},
        {"[] selects the unnamed section again", "[S]\nx=1\n[]\ny=2",
         {{"", {{"y", "2"}}}, {"S", {{"x", "1"}}}}, "y = 2\n\n[S]\nx = 1\n"},
        {"'=' and quotes inside values, backslashes stay", "k = a=b \"c\"\\n",
         {{"", {{"k", "a=b \"c\"\\n"}}}}, "k = a=b \"c\"\\n\n"},
        {"values that need quotes to keep their edges", "a=\" lead\"\nb=\"trail\t\"\nc=\"\"quoted\"\"",
         {{"", {{"a", " lead"}, {"b", "trail\t"}, {"c", "\"quoted\""}}}},
         "a = \" lead\"\nb = \"trail\t\"\nc = \"\"quoted\"\"\n"},
        {"empty text", "", {}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Config config;
        config.Parse(c.Text);
        EXPECT_EQ(LayoutOf(config), c.Expected);
        EXPECT_EQ(config.ToText(), c.Canonical);

        Config reparsed;
        reparsed.Parse(config.ToText());
        EXPECT_EQ(reparsed.ToText(), c.Canonical);
    }
}

TEST(Config, BadLinesAreSkippedWithOneWarningEach)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    Config config;
    config.Parse("  ; note\n#x=1\n\nx # y\n[open\n = 3\nk=v\n[S\n");
    EXPECT_EQ(LayoutOf(config), (Layout{{"", {{"k", "v"}}}}));

    const std::vector<std::string> expected = {
        "Config: no '=' at line 4. Skipping",
        "Config: unterminated section header at line 5. Skipping",
        "Config: empty key at line 6. Skipping",
        "Config: unterminated section header at line 8. Skipping",
    };
    std::vector<std::string> messages;
    for (const Testing::CapturedLogRecord& event : capture.Take())
    {
        if (event.Category != "Core" || event.Message.rfind("Config:", 0) != 0)
            continue;
        EXPECT_EQ(event.Level, LogLevel::Warn);
        messages.push_back(event.Message);
    }
    EXPECT_EQ(messages, expected);
}

TEST(Config, LeadingByteOrderMarkIsSkipped)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    struct Case { const char* Name; std::string Text; Layout Expected; };
    const Case cases[] = {
        {"before a header", "\xEF\xBB\xBF[S]\nk=1\n", {{"", {}}, {"S", {{"k", "1"}}}}},
        {"before a key", "\xEF\xBB\xBFk=1\n[S]\nj=2\n", {{"", {{"k", "1"}}}, {"S", {{"j", "2"}}}}},
        {"alone", "\xEF\xBB\xBF", {}},
        // Only a leading mark is one; elsewhere the bytes belong to the value.
        {"inside a value", "[S]\nk=\xEF\xBB\xBFv\n", {{"", {}}, {"S", {{"k", "\xEF\xBB\xBFv"}}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Config config;
        config.Parse(c.Text);
        EXPECT_EQ(LayoutOf(config), c.Expected);
    }
    EXPECT_TRUE(capture.Take().empty()) << "no line is reported as bad";

    // A first key that starts with the mark's bytes keeps them through the canonical text.
    Config marked;
    marked.Parse("\xEF\xBB\xBF\xEF\xBB\xBFk=1\n");
    ASSERT_EQ(LayoutOf(marked), (Layout{{"", {{"\xEF\xBB\xBFk", "1"}}}}));
    Config reparsed;
    reparsed.Parse(marked.ToText());
    EXPECT_EQ(LayoutOf(reparsed), LayoutOf(marked));
    EXPECT_EQ(reparsed.ToText(), marked.ToText());
}

TEST(Config, TypedGettersReadWholeValuesOrFallBack)
{
    Config config;
    config.Parse("i1=12\ni2=-7\ni3=007\ni4=+3\ni5=3.0\ni6=0x10\ni7=9223372036854775808\ni8=-9223372036854775808\n"
                 "i9=-\ni10=\n"
                 "f1=0.25\nf2=-1e-3\nf3=inf\nf4=1e400\nf5=1.5x\nf6=+1\nf7=nan\n"
                 "b1=YES\nb2=Off\nb3=2\nb4=1\nb5=TRUE\nb6=\nb7=falsehood\n");
    struct IntCase
    {
        const char* Key;
        int64_t Expected;
    };
    const IntCase ints[] = {{"i1", 12}, {"i2", -7}, {"i3", 7}, {"i4", 99}, {"i5", 99}, {"i6", 99}, {"i7", 99},
                            {"i8", std::numeric_limits<int64_t>::min()}, {"i9", 99}, {"i10", 99}, {"missing", 99}};
    for (const IntCase& c : ints)
    {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(config.GetInt("", c.Key, 99), c.Expected);
    }

    EXPECT_EQ(config.GetFloat("", "f1", 9.0), 0.25);
    EXPECT_EQ(config.GetFloat("", "f2", 9.0), -1e-3);
    EXPECT_TRUE(std::isinf(config.GetFloat("", "f3", 9.0)));
    EXPECT_EQ(config.GetFloat("", "f4", 9.0), 9.0);
    EXPECT_EQ(config.GetFloat("", "f5", 9.0), 9.0);
    EXPECT_EQ(config.GetFloat("", "f6", 9.0), 9.0);
    EXPECT_TRUE(std::isnan(config.GetFloat("", "f7", 9.0)));

    struct BoolCase
    {
        const char* Key;
        bool Default;
        bool Expected;
    };
    const BoolCase bools[] = {{"b1", false, true}, {"b2", true, false}, {"b3", true, true}, {"b3", false, false},
                              {"b4", false, true}, {"b5", false, true}, {"b6", true, true}, {"b7", false, false}};
    for (const BoolCase& c : bools)
    {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(config.GetBool("", c.Key, c.Default), c.Expected);
    }
    EXPECT_EQ(config.GetString("", "missing", "fallback"), "fallback");
    EXPECT_EQ(config.GetString("nowhere", "i1", "fallback"), "fallback");
}

TEST(Config, SettersStoreCanonicalText)
{
    Config config;
    config.SetFloat("F", "a", 0.1);
    config.SetFloat("F", "b", 1e21);
    config.SetFloat("F", "c", 1.0);
    config.SetFloat("F", "d", 0.25);
    config.SetFloat("F", "e", 1e-05);
    config.SetFloat("F", "f", static_cast<double>(0.1f));
    config.SetInt("F", "g", std::numeric_limits<int64_t>::min());
    config.SetBool("F", "h", true);
    config.SetBool("F", "a", false); // replaces in place
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "false"}, {"b", "1e+21"}, {"c", "1"}, {"d", "0.25"}, {"e", "1e-05"}, {"f", "0.10000000149011612"},
        {"g", "-9223372036854775808"}, {"h", "true"}};
    EXPECT_EQ(LayoutOf(config), (Layout{{"", {}}, {"F", expected}}));

    // Every stored double reads back exactly.
    for (const double value : {0.1, 1e21, 1.0 / 3.0, -2.5e-300, 123456789.125})
    {
        config.SetFloat("F", "x", value);
        EXPECT_EQ(config.GetFloat("F", "x", 0.0), value);
    }
}

TEST(Config, EditingKeepsOrderAndTheUnnamedSectionFirst)
{
    Config config;
    config.SetString("S", "a", "1");
    config.SetString("S", "b", "2");
    config.SetString("S", "c", "3");
    config.SetString("", "top", "x");
    EXPECT_TRUE(config.Remove("S", "b"));
    EXPECT_FALSE(config.Remove("S", "b"));
    EXPECT_FALSE(config.Remove("T", "a"));
    EXPECT_EQ(config.ToText(), "top = x\n\n[S]\na = 1\nc = 3\n");

    // An emptied section stays and is still written.
    EXPECT_TRUE(config.Remove("S", "a"));
    EXPECT_TRUE(config.Remove("S", "c"));
    ASSERT_NE(config.FindSection("S"), nullptr);
    EXPECT_EQ(config.ToText(), "top = x\n\n[S]\n");

    // Recreating a removed unnamed section puts it back in front: written anywhere else, its keys would
    // read back into the section before it.
    EXPECT_TRUE(config.RemoveSection(""));
    config.SetString("", "late", "y");
    EXPECT_EQ(config.GetSections().front().name, "");
    Config reparsed;
    reparsed.Parse(config.ToText());
    EXPECT_EQ(LayoutOf(reparsed), LayoutOf(config));
    EXPECT_EQ(reparsed.GetString("", "late", ""), "y");
}

TEST(Config, ProgrammaticValuesRoundTrip)
{
    Config config;
    const char* values[] = {"", " ", "  padded  ", "\"", "\"\"", "\"both\"", "a\"", "x = y", "#not a comment",
                            ";semi", "[bracket]", "tab\tinside", "back\\slash", "\rcarriage", "return\r", "mid\rdle", "\xEF\xBB\xBF utf8 \xC3\xA9"};
    int index = 0;
    for (const char* value : values)
        config.SetString("Values", "k" + std::to_string(index++), value);
    config.SetString("Other", "key with spaces", "v");
    config.SetString("Other", "k\"q", "v");

    Config reparsed;
    reparsed.Parse(config.ToText());
    EXPECT_EQ(LayoutOf(reparsed), LayoutOf(config));
}

TEST(Config, LineBreaksCannotInjectLines)
{
    Config config;
    config.SetString("S", "name", "a\n[Evil]\nx=1");
    config.SetString("S", "trail", "b\r\n");
    config.SetString("S", "multi\nkey", "c");
    const std::string text = config.ToText();
    EXPECT_EQ(text, "[S]\nname = a [Evil] x=1\ntrail = \"b\r \"\nmulti key = c\n");

    Config reparsed;
    reparsed.Parse(text);
    EXPECT_EQ(reparsed.FindSection("Evil"), nullptr);
    EXPECT_EQ(reparsed.GetString("S", "name", ""), "a [Evil] x=1");
    EXPECT_EQ(reparsed.GetString("S", "trail", ""), "b\r ");
}

TEST(Config, LoadAndSaveWholeFiles)
{
    TempFolder folder;
    Config config;
    config.SetString("Screen", "mode", "Windowed");
    config.SetInt("Screen", "width", 1920);
    const std::string path = folder / "Settings.ini";
    ASSERT_TRUE(config.Save(path));
    EXPECT_EQ(FileSystem::ReadText(path), "[Screen]\nmode = Windowed\nwidth = 1920\n");

    Config loaded;
    loaded.SetString("Stale", "k", "v");
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(LayoutOf(loaded), LayoutOf(config));

    // Saving replaces the file whole and leaves no temporary file behind.
    config.SetInt("Screen", "width", 800);
    ASSERT_TRUE(config.Save(path));
    EXPECT_EQ(FileSystem::ReadText(path), "[Screen]\nmode = Windowed\nwidth = 800\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path), std::filesystem::directory_iterator()), 1);

    // Scheme paths work wherever a path is accepted.
    PathSchemes::Register("configtest", folder.Path.string());
    Config viaScheme;
    EXPECT_TRUE(viaScheme.Load("configtest://Settings.ini"));
    EXPECT_EQ(viaScheme.GetInt("Screen", "width", 0), 800);
    PathSchemes::Unregister("configtest");

    struct Failure
    {
        const char* Name;
        std::string Path;
    };
    const Failure failures[] = {
        {"missing file", folder / "missing.ini"},
        {"a folder of that name", folder.Path.string()},
        {"missing folder on the way", folder / "no/such/Settings.ini"},
    };
    for (const Failure& f : failures)
    {
        SCOPED_TRACE(f.Name);
        Config untouched;
        untouched.SetString("Keep", "k", "v");
        EXPECT_FALSE(untouched.Load(f.Path));
        EXPECT_EQ(untouched.GetString("Keep", "k", ""), "v");
    }
    EXPECT_FALSE(config.Save(folder / "no/such/Settings.ini"));
    EXPECT_FALSE(config.Save(folder.Path.string()));
}

TEST(Config, ManyKeysParseInOnePass)
{
    // Repeated keys across a large document: the last value wins at the first position.
    std::string text;
    for (int round = 0; round < 3; ++round)
    {
        for (int section = 0; section < 20; ++section)
        {
            text += "[S" + std::to_string(section) + "]\n";
            for (int key = 0; key < 500; ++key)
                text += "k" + std::to_string(key) + "=" + std::to_string(round) + "\n";
        }
    }
    Config config;
    config.Parse(text);
    ASSERT_EQ(config.GetSections().size(), 21u);
    for (const ConfigSection& section : config.GetSections())
    {
        if (section.name.empty())
            continue;
        ASSERT_EQ(section.entries.size(), 500u);
        EXPECT_EQ(section.entries.front().key, "k0");
        EXPECT_EQ(section.entries.back().value, "2");
    }
}

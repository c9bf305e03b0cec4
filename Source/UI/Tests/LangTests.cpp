#include "UI/Lang.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/StringTableAsset.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using Quillfern::StringTableAsset;

// Sets the table and language for one test and leaves the process-wide values as they were found.
struct LangScope
{
    explicit LangScope(const StringTableAsset* table, Language language)
    {
        Lang::SetStringTable(table);
        Lang::SetLanguage(language);
    }
    ~LangScope()
    {
        Lang::SetStringTable(nullptr);
        Lang::SetLanguage(Language::English);
    }
};

void ParseTable(StringTableAsset& table, std::string_view text)
{
    std::string error;
    ASSERT_TRUE(table.Parse(text, error)) << error;
}

TEST(Lang, GetFallsBackToEnglishThenToTheKey)
{
    StringTableAsset table;
    ParseTable(table, "key,en,ru,zh\nplay,Play,,开始\nonly_ru,,Только,\n");
    {
        LangScope scope(&table, Language::Russian);
        EXPECT_EQ(Lang::Get("play"), "Play");
        EXPECT_EQ(Lang::Get("only_ru"), "Только");
        EXPECT_EQ(Lang::Get("absent"), "absent");
        EXPECT_EQ(Lang::TranslateIn("absent", Language::English), "");
        EXPECT_EQ(Lang::TranslateIn("play", Language::Russian), "");
    }
    {
        LangScope scope(&table, Language::Chinese);
        EXPECT_EQ(Lang::Get("play"), "开始");
        EXPECT_EQ(Lang::WebCode(), "cn");
        EXPECT_EQ(Lang::LanguageName(), "Chinese");
        EXPECT_EQ(Quillfern::Localization::GetLanguage(), "zh");
    }
    // Without a table every lookup is its key.
    LangScope scope(nullptr, Language::Russian);
    EXPECT_EQ(Lang::Get("play"), "play");
    EXPECT_EQ(Lang::WebCode(), "ru");
    EXPECT_EQ(Lang::LanguageName(), "Russian");
}

TEST(Lang, EnvironmentChoiceIsExact)
{
    struct Case { const char* Value; Language Fallback; Language Expected; };
    const Case cases[] = {
        {"ru", Language::Chinese, Language::Russian}, {"zh", Language::English, Language::Chinese},
        {"RU", Language::Russian, Language::English},  {"de", Language::Russian, Language::English},
        {"rus", Language::Russian, Language::English}, {"", Language::Chinese, Language::Chinese},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Value);
        ::setenv("TARNHOLM_LANG", c.Value, 1);
        EXPECT_EQ(Lang::FromEnvironment(c.Fallback), c.Expected);
    }
    ::unsetenv("TARNHOLM_LANG");
    EXPECT_EQ(Lang::FromEnvironment(Language::Chinese), Language::Chinese);
}

TEST(Lang, TranslateTextReplacesEveryOccurrenceWithoutFallback)
{
    StringTableAsset table;
    ParseTable(table, "key,en,ru\n"
                      "settings_off,Off,Выкл\n"
                      "echo,echo echo,эхо echo\n"
                      "en_only,English,\n");
    LangScope scope(&table, Language::Russian);
    struct Case { const char* Text; const char* Expected; bool Changed; };
    const Case cases[] = {
        {"settings_off", "Выкл", true},
        {"settings_off / settings_off", "Выкл / Выкл", true},
        // A translation holding its own key is not rewritten again.
        {"echo", "эхо echo", true},
        // An empty translation in the current language leaves the key (no English here).
        {"en_only", "en_only", false},
        {"", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        std::string text = c.Text;
        EXPECT_EQ(Lang::TranslateText(text), c.Changed);
        EXPECT_EQ(text, c.Expected);
    }
}

TEST(Lang, KeyClashesAreFound)
{
    StringTableAsset table;
    // Safe in this order: the longer key and the later translation are reached after the key they hold.
    ParseTable(table, "key,en\nitem:3,Rope\nitem:33,Coin\nopen,Open the door\ndoor,A door\n"
                      "note_long,Long\nnote,Short\nback,go back\ngo,Going\n");
    const std::vector<std::string> clashes = Lang::FindKeyClashes(table);
    ASSERT_EQ(clashes.size(), 3u);
    EXPECT_EQ(clashes[0], "'item:3' occurs in key 'item:33', which comes later");
    EXPECT_EQ(clashes[1], "'door' occurs in the en text of 'open', which comes earlier");
    EXPECT_EQ(clashes[2], "'go' occurs in the en text of 'back', which comes earlier");

    // What the order buys: the longer key is replaced whole before the shorter one is looked for.
    StringTableAsset ordered;
    ParseTable(ordered, "key,en,ru\nnote_long,Long,Длинный\nnote,Short,Короткий\n");
    Lang::SetStringTable(&ordered);
    Lang::SetLanguage(Language::Russian);
    std::string text = "note_long / note";
    EXPECT_TRUE(Lang::TranslateText(text));
    Lang::SetStringTable(nullptr);
    Lang::SetLanguage(Language::English);
    EXPECT_EQ(text, "Длинный / Короткий");
}

// The game's own table: every language column present and no key that would rewrite another text.
TEST(LangContent, GameStringsHaveNoKeyClashes)
{
    StringTableAsset table;
    const std::string text = Quillfern::FileSystem::ReadText(TARNHOLM_GAME_STRINGS);
    ASSERT_FALSE(text.empty());
    ParseTable(table, text);
    for (Language language : {Language::English, Language::Russian, Language::Chinese})
        EXPECT_GE(table.FindLanguage(Lang::ColumnCode(language)), 0);
    for (const std::string& clash : Lang::FindKeyClashes(table))
        ADD_FAILURE() << clash;
}
} // namespace

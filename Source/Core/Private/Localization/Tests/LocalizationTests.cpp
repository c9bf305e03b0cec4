#include "LocalizationTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ScreenSettings.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

namespace Quillfern::LocalizationTest
{
namespace
{
// The system language comes from the environment on Linux; each test states its own before the state
// first reads it, and Shutdown forgets it again.
void SetSystemLocale(const char* lang)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        ::unsetenv(name);
    if (lang != nullptr)
        ::setenv("LANG", lang, 1);
    else
        ::unsetenv("LANG");
}

void SetDefaultLanguage(const char* language)
{
    // Reading the default declares the category; the live instance is then the one to change.
    Localization::GetDefaultLanguage();
    auto* settings = static_cast<LocalizationSettings*>(Settings::FindCategory("Localization"));
    ASSERT_NE(settings, nullptr);
    settings->defaultLanguage = language;
}

class LocalizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Localization::Shutdown();
        Settings::Terminate();
        SetSystemLocale("en_GB.UTF-8");
    }
    void TearDown() override
    {
        Localization::Shutdown();
        Settings::Terminate();
    }

    static std::string Text(std::string_view key)
    {
        std::string text;
        return Localization::Localize(key, text) ? text : std::string("<none>");
    }
};

TEST(LocalizationTags, NormalizeLanguageTag)
{
    const std::pair<const char*, const char*> cases[] = {
        {"en", "en"},
        {"EN", "en"},
        {"en_us", "en-US"},
        {"en-us", "en-US"},
        {"ZH-hant-tw", "zh-Hant-TW"},
        {"zh_hans_cn", "zh-Hans-CN"},
        {" pt_BR.UTF-8 ", "pt-BR"},
        {"\tde_DE@euro", "de-DE"},
        {"sr_latn", "sr-Latn"},
        {"es_419", "es-419"},
        {"en--us_", "en-US"},
        {"_fr", "fr"},
        {"x-private-abc", "x-private-abc"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
        {" \t ", ""},
        {"-_-", ""},
    };
    for (const auto& [input, expected] : cases)
    {
        SCOPED_TRACE(input);
        EXPECT_EQ(Localization::NormalizeLanguageTag(input), expected);
    }
}

TEST(LocalizationTags, LanguageChainOfCurrentAndDefault)
{
    struct Case
    {
        const char* Current;
        const char* Default;
        std::vector<std::string> Chain;
    };
    const Case cases[] = {
        {"zh-TW", "en", {"zh-TW", "zh-Hant", "zh", "en"}},
        {"zh-SG", "en", {"zh-SG", "zh-Hans", "zh", "en"}},
        {"zh-MO", "zh-Hant", {"zh-MO", "zh-Hant", "zh"}},
        {"zh-Hant-HK", "en", {"zh-Hant-HK", "zh-Hant", "zh", "en"}},
        {"pt-BR", "en-US", {"pt-BR", "pt", "en-US", "en"}},
        {"en-GB", "en", {"en-GB", "en"}},
        {"", "en", {"en"}},
        {"de", "", {"de"}},
        {"sr-Latn-RS", "sr-Cyrl-RS", {"sr-Latn-RS", "sr-Latn", "sr", "sr-Cyrl-RS", "sr-Cyrl"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Current) + "|" + c.Default);
        std::vector<std::string> chain;
        Localization::AppendLanguageChain(c.Current, chain);
        Localization::AppendLanguageChain(c.Default, chain);
        EXPECT_EQ(chain, c.Chain);
    }
}

TEST_F(LocalizationTest, SystemLanguageFallsBackAlongTheChain)
{
    TableHolder table("key,en,de\nhello,Hello,Hallo\nbye,Bye,Tschüss\n");
    Localization::AddTable(table.Handle());
    EXPECT_EQ(Localization::GetSystemLanguage(), "en-GB");
    EXPECT_EQ(Localization::GetLanguage(), "en-GB");
    EXPECT_EQ(Localization::GetLanguageChain(), (std::vector<std::string>{"en-GB", "en"}));
    EXPECT_EQ(Text("hello"), "Hello");
    EXPECT_EQ(Text("bye"), "Bye");
}

TEST_F(LocalizationTest, UnreadableSystemLanguageStartsTheChainWithTheDefault)
{
    for (const char* locale : {"C", "POSIX", static_cast<const char*>(nullptr)})
    {
        SCOPED_TRACE(locale != nullptr ? locale : "unset");
        Localization::Shutdown();
        SetSystemLocale(locale);
        EXPECT_EQ(Localization::GetSystemLanguage(), "");
        EXPECT_EQ(Localization::GetLanguageChain(), std::vector<std::string>{"en"});
    }
}

TEST_F(LocalizationTest, SetLanguageMovesTheRevisionOnlyOnAChange)
{
    const uint32_t start = Localization::GetRevision();
    Localization::SetLanguage("de_DE");
    const uint32_t afterSet = Localization::GetRevision();
    EXPECT_NE(afterSet, start);
    EXPECT_EQ(Localization::GetLanguage(), "de-DE");
    Localization::SetLanguage("de-DE");
    EXPECT_EQ(Localization::GetRevision(), afterSet);

    Localization::FollowSystemLanguage();
    const uint32_t following = Localization::GetRevision();
    EXPECT_NE(following, afterSet);
    EXPECT_EQ(Localization::GetLanguage(), "en-GB");
    Localization::FollowSystemLanguage();
    EXPECT_EQ(Localization::GetRevision(), following);
    // Setting the system's own language still stops following it: it is a change of mode.
    Localization::SetLanguage("en-GB");
    EXPECT_NE(Localization::GetRevision(), following);
}

TEST_F(LocalizationTest, ChineseScriptVariantsAndEmptyCellsFallThrough)
{
    TableHolder table("key,zh-Hans,en,de\nhello,你好,Hello,\nonly_en,,English,\n");
    Localization::AddTable(table.Handle());
    struct Case
    {
        const char* Language;
        const char* Key;
        const char* Text;
    };
    const Case cases[] = {
        {"zh-SG", "hello", "你好"},
        {"zh_CN", "hello", "你好"},
        {"zh-HK", "hello", "Hello"}, // zh-HK, zh-Hant, zh: no such column, then en
        {"zh-SG", "only_en", "English"},
        {"de", "hello", "Hello"}, // the de cell is empty
        {"fr", "missing", "<none>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Language) + " " + c.Key);
        Localization::SetLanguage(c.Language);
        EXPECT_EQ(Text(c.Key), c.Text);
    }
    EXPECT_EQ(Localization::LocalizeOrKey("missing"), "missing");
    EXPECT_EQ(Localization::LocalizeOrKey("hello"), "Hello");
}

TEST_F(LocalizationTest, EmptyKeyFindsNothingEvenWithAnEmptyKeyRow)
{
    TableHolder table("key,en\n\"\",blank\n");
    Localization::AddTable(table.Handle());
    std::string out = "untouched";
    EXPECT_FALSE(Localization::Localize("", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(Localization::LocalizeOrKey(""), "");
}

TEST_F(LocalizationTest, LanguageOrderComesBeforeTableOrder)
{
    TableHolder older("key,de,en\nhello,Hallo alt,Hello old\nonly_old,Nur alt,\n");
    TableHolder newer("key,de,en\nhello,Hallo neu,Hello new\nen_only,,English new\n");
    TableHolder englishOnly("key,en\nhello,Hello newest\nen_only,English newest\n");
    Localization::SetLanguage("de");
    Localization::AddTable(older.Handle());
    Localization::AddTable(newer.Handle());
    EXPECT_EQ(Text("hello"), "Hallo neu"); // the later-added table wins
    EXPECT_EQ(Text("only_old"), "Nur alt");

    Localization::AddTable(englishOnly.Handle());
    EXPECT_EQ(Text("hello"), "Hallo neu");       // German in any table beats English in the newest
    EXPECT_EQ(Text("en_only"), "English newest"); // among the English texts the newest table wins

    Localization::AddTable(older.Handle()); // adding again moves it to the front
    EXPECT_EQ(Text("hello"), "Hallo alt");
    Localization::RemoveTable(older.Handle());
    EXPECT_EQ(Text("hello"), "Hallo neu");
    EXPECT_EQ(Text("only_old"), "<none>");
}

TEST_F(LocalizationTest, TableListChangesMoveTheRevision)
{
    TableHolder table("key,en\nhello,Hello\n");
    TableHolder other("key,en\nhello,Hi\n");
    TextAsset* notATable = static_cast<TextAsset*>(TypeRegistry::CreateInstance(TextAsset::StaticType(), MemoryTag::Asset));
    const uint64_t stale = other.Handle() ^ (uint64_t(1) << 40); // same slot, another generation

    uint32_t revision = Localization::GetRevision();
    struct Step
    {
        const char* Name;
        std::function<void()> Action;
        bool Moves;
    };
    const Step steps[] = {
        {"add", [&] { Localization::AddTable(table.Handle()); }, true},
        {"add again", [&] { Localization::AddTable(table.Handle()); }, true},
        {"add 0", [] { Localization::AddTable(0); }, false},
        {"add a stale handle", [&] { Localization::AddTable(stale); }, false},
        {"add an object that is not a table", [&] { Localization::AddTable(notATable->GetHandle()); }, false},
        {"remove an absent table", [&] { Localization::RemoveTable(other.Handle()); }, false},
        {"remove", [&] { Localization::RemoveTable(table.Handle()); }, true},
        {"reload", [] { Localization::ReloadTables(); }, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.Name);
        step.Action();
        const uint32_t now = Localization::GetRevision();
        EXPECT_EQ(now != revision, step.Moves);
        revision = now;
    }
    EXPECT_EQ(Text("hello"), "<none>");
    TypeRegistry::DestroyInstance(notATable);
}

TEST_F(LocalizationTest, ReimportedContentsMoveTheRevisionThroughTheTable)
{
    TableHolder table("key,en\nhello,Hello\n");
    Localization::AddTable(table.Handle());
    EXPECT_EQ(Text("hello"), "Hello");
    const uint32_t before = Localization::GetRevision();

    TableHolder same("key,en\nhello,Hello\n");
    table->AdoptReimport(*same);
    EXPECT_EQ(Localization::GetRevision(), before);

    TableHolder changed("key,en\nhello,Hello again\n");
    table->AdoptReimport(*changed);
    EXPECT_NE(Localization::GetRevision(), before);
    EXPECT_EQ(Text("hello"), "Hello again");
}

TEST_F(LocalizationTest, DestroyedTableIsSkippedAndStopsCounting)
{
    auto table = std::make_unique<TableHolder>("key,en\nhello,Hello\n");
    TableHolder fallback("key,en\nhello,Fallback\n");
    Localization::AddTable(fallback.Handle());
    Localization::AddTable(table->Handle());
    EXPECT_EQ(Text("hello"), "Hello");
    const uint32_t before = Localization::GetRevision();
    table.reset();
    EXPECT_EQ(Text("hello"), "Fallback");
    EXPECT_NE(Localization::GetRevision(), before);
}

TEST_F(LocalizationTest, DefaultLanguageSettingIsReadAtEveryLookup)
{
    TableHolder table("key,en,fr-CA\nhello,Hello,Bonjour\n");
    Localization::AddTable(table.Handle());
    Localization::SetLanguage("ja");
    EXPECT_EQ(Localization::GetDefaultLanguage(), "en");
    EXPECT_EQ(Text("hello"), "Hello");

    SetDefaultLanguage("FR_ca");
    EXPECT_EQ(Localization::GetDefaultLanguage(), "fr-CA");
    EXPECT_EQ(Text("hello"), "Bonjour");
    EXPECT_EQ(Localization::GetLanguageChain(), (std::vector<std::string>{"ja", "fr-CA", "fr"}));

    // A category path taken by some other type is not read as ours.
    Localization::Shutdown();
    Settings::Terminate();
    ASSERT_NE(Settings::DeclareCategory("Localization", PlayerSettings::StaticType(), uint8_t(SettingsScope::Project), 0),
              nullptr);
    EXPECT_EQ(Localization::GetDefaultLanguage(), "en");
}

TEST_F(LocalizationTest, ShutdownIsHarmlessAndStartsAFreshState)
{
    Localization::Shutdown();
    Localization::Shutdown();
    TableHolder table("key,en,de\nhello,Hello,Hallo\n");
    Localization::SetLanguage("de");
    Localization::AddTable(table.Handle());
    EXPECT_EQ(Text("hello"), "Hallo");
    Localization::Shutdown();
    EXPECT_EQ(Localization::GetLanguage(), "en-GB"); // follows the system again
    EXPECT_EQ(Text("hello"), "<none>");              // the added table is forgotten
    Localization::Shutdown();
    Localization::Shutdown();
}

// Content tables come from a mounted package, cooked the way the cooker writes them.
class LocalizationContentTest : public LocalizationTest
{
protected:
    void SetUp() override
    {
        LocalizationTest::SetUp();
        AssetDatabase::Initialize();
    }
    void TearDown() override
    {
        Localization::Shutdown();
        AssetDatabase::Terminate();
        LocalizationTest::TearDown();
    }

    static PackageWriterAsset CookedAsset(const Guid& id, std::string_view csv)
    {
        TableHolder table(csv);
        const CookedTable cooked = Cook(*table);
        PackageWriterAsset asset;
        asset.Id = id;
        asset.TypeHash = StringTableAsset::StaticType()->Hash;
        asset.Name = fmt::format("Tables/{}.csv", id.A);
        asset.Descriptor = cooked.Record;
        asset.HasRegion = true;
        asset.Payload = cooked.Payload;
        return asset;
    }

    void Mount(const PackageWriter& writer)
    {
        const auto directory = std::filesystem::temp_directory_path() / ("qf-loc-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        const std::string path = (directory / "content.qfpak").string();
        std::string error;
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
    }
};

TEST_F(LocalizationContentTest, ContentTablesAreSearchedInTheDatabaseOrderAfterAddedOnes)
{
    // The database lists guids by their second word, then their first.
    const Guid first{9, 1};
    const Guid second{1, 2};
    PackageWriter writer;
    writer.AddAsset(CookedAsset(second, "key,en,de\nhello,Hello second,Hallo zweite\nonly_second,Second,\n"));
    writer.AddAsset(CookedAsset(first, "key,en\nhello,Hello first\n"));
    Mount(writer);

    Localization::SetLanguage("de");
    EXPECT_EQ(Text("hello"), "Hallo zweite"); // German anywhere beats English in the first table
    EXPECT_EQ(Text("only_second"), "Second");
    Localization::SetLanguage("en");
    EXPECT_EQ(Text("hello"), "Hello first");

    TableHolder added("key,en\nhello,Hello added\n");
    Localization::AddTable(added.Handle());
    EXPECT_EQ(Text("hello"), "Hello added");

    // The service holds one reference per content table until it shuts down.
    Asset* table = AssetDatabase::FindLoaded(first);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->referenceCount.load(), 1);
    Localization::Shutdown();
    EXPECT_EQ(AssetDatabase::Pump(), 2u);
    EXPECT_EQ(AssetDatabase::FindLoaded(first), nullptr);
}

TEST_F(LocalizationContentTest, TableThatDoesNotLoadIsSkipped)
{
    Testing::ScopedLogCapture capture;
    PackageWriter writer;
    PackageWriterAsset broken = CookedAsset(Guid{1, 1}, "key,en\nhello,Broken\n");
    broken.Descriptor = {2, 0, 0, 0, 1, 0, 0, 0};
    broken.Payload.resize(4); // one length, none of the strings the counts promise
    writer.AddAsset(broken);
    writer.AddAsset(CookedAsset(Guid{2, 2}, "key,en\nhello,Hello\n"));
    Mount(writer);
    Localization::SetLanguage("en");
    EXPECT_EQ(Text("hello"), "Hello");
    EXPECT_EQ(AssetDatabase::FindLoaded(Guid{1, 1}), nullptr);
}

TEST_F(LocalizationContentTest, ReloadPicksUpAPackageMountedLater)
{
    EXPECT_EQ(Text("hello"), "<none>");
    PackageWriter writer;
    writer.AddAsset(CookedAsset(Guid{4, 4}, "key,en\nhello,Hello\n"));
    Mount(writer);
    EXPECT_EQ(Text("hello"), "<none>"); // the list was already loaded
    const uint32_t before = Localization::GetRevision();
    Localization::ReloadTables();
    EXPECT_NE(Localization::GetRevision(), before);
    EXPECT_EQ(Text("hello"), "Hello");
}
} // namespace
} // namespace Quillfern::LocalizationTest

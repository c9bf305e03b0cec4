#include "../Frame/Tests/LogCapture.h"

#include <Quillfern/Core/Config.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/DynamicLibrary.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/ScreenSettings.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace Quillfern
{
enum class SettingsTestQuality : uint8_t
{
    Low = 0,
    Medium = 1,
    High = 2,
};
QF_REFLECT_ENUM(SettingsTestQuality, Low, Medium, High)

// One field of every accepted kind.
struct SettingsTestKinds
{
    QF_REFLECTED_STRUCT(SettingsTestKinds)
    bool flag = true;
    int8_t small = -5;
    int16_t medium = 300;
    int32_t count = 42;
    int64_t big = -7;
    uint8_t byte = 7;
    uint16_t word = 1000;
    uint32_t dword = 70000;
    uint64_t qword = 5;
    float ratio = 0.5f;
    double precise = 2.25;
    std::string text = "hello";
    SettingsTestQuality quality = SettingsTestQuality::Medium;
    int32_t scratch = 0; // Transient: never read or written
};

// Shaped like a category that may live in every scope (Project with lower scopes).
struct SettingsTestGraphics
{
    QF_REFLECTED_STRUCT(SettingsTestGraphics)
    int32_t qualityLevel = 1;
    bool vsync = true;
};

struct SettingsTestUser
{
    QF_REFLECTED_STRUCT(SettingsTestUser)
    float volume = 1.0f;
};

struct SettingsTestWithVector
{
    QF_REFLECTED_STRUCT(SettingsTestWithVector)
    std::vector<int32_t> values;
};

struct SettingsTestNotConstructible
{
    QF_REFLECTED_STRUCT(SettingsTestNotConstructible)
    int32_t value = 0;
};

QF_REFLECT(SettingsTestKinds)
{
    type.Constructible();
    QF_FIELD(flag);
    QF_FIELD(small);
    QF_FIELD(medium);
    QF_FIELD(count, Attr::Mutability(1));
    QF_FIELD(big);
    QF_FIELD(byte);
    QF_FIELD(word);
    QF_FIELD(dword);
    QF_FIELD(qword);
    QF_FIELD(ratio);
    QF_FIELD(precise, Attr::Custom("Mutability", Variant(int64_t{1})));
    QF_FIELD(text, Attr::Custom("Mutability", Variant(int32_t{4})));
    QF_FIELD(quality);
    QF_FIELD(scratch, Attr::Transient());
}

QF_REFLECT(SettingsTestGraphics)
{
    type.Constructible();
    QF_FIELD(qualityLevel);
    QF_FIELD(vsync);
}

QF_REFLECT(SettingsTestUser)
{
    type.Constructible();
    QF_FIELD(volume);
}

QF_REFLECT(SettingsTestWithVector)
{
    type.Constructible();
    QF_FIELD(values);
}

QF_REFLECT(SettingsTestNotConstructible)
{
    QF_FIELD(value);
}

namespace
{
using Testing::LogCapture;

constexpr uint8_t UserProject = static_cast<uint8_t>(SettingsScope::UserProject);
constexpr uint8_t User = static_cast<uint8_t>(SettingsScope::User);
constexpr uint8_t Project = static_cast<uint8_t>(SettingsScope::Project);

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        static int counter = 0;
        Root = std::filesystem::temp_directory_path() /
               ("qf-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
        Capture.Clear();
    }
    void TearDown() override
    {
        Settings::Terminate();
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    std::string UserFile() const { return (Root / "Product" / "Settings.ini").string(); }

    SettingsTestKinds* DeclareKinds(uint8_t scope = UserProject)
    {
        return static_cast<SettingsTestKinds*>(
            Settings::DeclareCategory("Kinds", SettingsTestKinds::StaticType(), scope, 0));
    }
    SettingsTestGraphics* DeclareGraphics()
    {
        return static_cast<SettingsTestGraphics*>(
            Settings::DeclareCategory("Graphics", SettingsTestGraphics::StaticType(), Project, 1));
    }

    size_t CountLevel(LogLevel level)
    {
        size_t count = 0;
        for (const Testing::CapturedLogRecord& record : Capture.Records())
            count += record.Level == level ? 1 : 0;
        return count;
    }

    std::filesystem::path Root;
    LogCapture Capture;
};

TEST_F(SettingsTest, LifecycleOrdersAreHarmless)
{
    Settings::Terminate(); // never started
    EXPECT_FALSE(Settings::IsInitialized());
    ASSERT_TRUE(Settings::Initialize({}));
    ASSERT_TRUE(Settings::Initialize({})); // again: documents reloaded, categories kept
    EXPECT_NE(Settings::FindCategory("Time"), nullptr);
    Settings::Terminate();
    Settings::Terminate();
    EXPECT_FALSE(Settings::IsInitialized());
    EXPECT_EQ(Settings::FindCategory("Time"), nullptr);
    EXPECT_TRUE(Settings::Initialize({}));
}

TEST_F(SettingsTest, EveryKindIsWrittenInItsIniFormAndReadBack)
{
    ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", ""}));
    SettingsTestKinds* kinds = DeclareKinds();
    ASSERT_NE(kinds, nullptr);
    kinds->flag = false;
    kinds->small = -128;
    kinds->medium = -32768;
    kinds->count = -1;
    kinds->big = std::numeric_limits<int64_t>::min();
    kinds->byte = 255;
    kinds->word = 65535;
    kinds->dword = 4294967295u;
    kinds->qword = std::numeric_limits<uint64_t>::max();
    kinds->ratio = 0.1f;
    kinds->precise = 1.0 / 3.0;
    kinds->text = "two words; and = sign";
    kinds->quality = SettingsTestQuality::High;
    kinds->scratch = 99;
    ASSERT_TRUE(Settings::Save());

    Config written;
    ASSERT_TRUE(written.Load(UserFile()));
    struct Expected
    {
        const char* Key;
        const char* Text;
    };
    const Expected expected[] = {
        {"flag", "false"},
        {"small", "-128"},
        {"medium", "-32768"},
        {"count", "-1"},
        {"big", "-9223372036854775808"},
        {"byte", "255"},
        {"word", "65535"},
        {"dword", "4294967295"},
        {"qword", "-1"}, // the same 64 bits taken as signed
        {"ratio", "0.10000000149011612"},
        {"precise", "0.3333333333333333"},
        {"text", "two words; and = sign"},
        {"quality", "High"},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.Key);
        EXPECT_EQ(written.GetString("Kinds", e.Key, "<missing>"), e.Text);
    }
    EXPECT_FALSE(written.Has("Kinds", "scratch"));

    Settings::Terminate();
    ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", ""}));
    kinds = DeclareKinds();
    ASSERT_NE(kinds, nullptr);
    EXPECT_FALSE(kinds->flag);
    EXPECT_EQ(kinds->small, -128);
    EXPECT_EQ(kinds->medium, -32768);
    EXPECT_EQ(kinds->count, -1);
    EXPECT_EQ(kinds->big, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(kinds->byte, 255);
    EXPECT_EQ(kinds->word, 65535);
    EXPECT_EQ(kinds->dword, 4294967295u);
    EXPECT_EQ(kinds->qword, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(kinds->ratio, 0.1f);
    EXPECT_EQ(kinds->precise, 1.0 / 3.0);
    EXPECT_EQ(kinds->text, "two words; and = sign");
    EXPECT_EQ(kinds->quality, SettingsTestQuality::High);
    EXPECT_EQ(kinds->scratch, 0);
    EXPECT_EQ(CountLevel(LogLevel::Warn) + CountLevel(LogLevel::Error), 0u);
}

TEST_F(SettingsTest, OnlyValuesThatDifferFromTheDefaultAreStored)
{
    // A section no category of this run knows survives every save.
    WriteFile(UserFile(), "[Other]\nkeep = me\n");
    ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", ""}));
    SettingsTestKinds* kinds = DeclareKinds();
    ASSERT_NE(kinds, nullptr);

    ASSERT_TRUE(Settings::Save());
    Config saved;
    ASSERT_TRUE(saved.Load(UserFile()));
    EXPECT_EQ(saved.FindSection("Kinds"), nullptr);

    kinds->count = 7;
    ASSERT_TRUE(Settings::Save());
    ASSERT_TRUE(saved.Load(UserFile()));
    ASSERT_NE(saved.FindSection("Kinds"), nullptr);
    EXPECT_EQ(saved.FindSection("Kinds")->entries.size(), 1u);
    EXPECT_EQ(saved.GetInt("Kinds", "count", 0), 7);

    kinds->count = 42; // back at the default
    ASSERT_TRUE(Settings::Save());
    ASSERT_TRUE(saved.Load(UserFile()));
    EXPECT_FALSE(saved.Has("Kinds", "count"));
    EXPECT_EQ(saved.GetString("Other", "keep", ""), "me");
    // Whole-file replacement leaves nothing beside the document.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Root / "Product"))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsTest, TheMostSpecificScopeHoldingAKeyWins)
{
    struct Case
    {
        const char* Name;
        const char* UserProjectText;
        const char* UserText;
        const char* ProjectText;
        int32_t Expected;
        bool FromDocument;
        uint8_t Scope;
    };
    const Case cases[] = {
        {"only the project", "", "", "[Graphics]\nqualityLevel = 2\n", 2, true, Project},
        {"user over project", "", "[Graphics]\nqualityLevel = 3\n", "[Graphics]\nqualityLevel = 2\n", 3, true, User},
        {"user project over both", "[Graphics]\nqualityLevel = 4\n", "[Graphics]\nqualityLevel = 3\n",
         "[Graphics]\nqualityLevel = 2\n", 4, true, UserProject},
        {"nobody", "[Other]\nqualityLevel = 9\n", "", "", 1, false, Project},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        WriteFile(Root / "up.ini", c.UserProjectText);
        WriteFile(Root / "user.ini", c.UserText);
        WriteFile(Root / "project.ini", c.ProjectText);
        ASSERT_TRUE(Settings::Initialize(
            {(Root / "up.ini").string(), (Root / "user.ini").string(), (Root / "project.ini").string(), ""}));
        SettingsTestGraphics* graphics = DeclareGraphics();
        ASSERT_NE(graphics, nullptr);
        EXPECT_EQ(graphics->qualityLevel, c.Expected);
        SettingsFieldScopeInfo info;
        ASSERT_TRUE(Settings::GetFieldScopeInfo("Graphics", "qualityLevel", info));
        EXPECT_EQ(info.fromDocument, c.FromDocument);
        EXPECT_EQ(info.loadedFrom, c.Scope);
        EXPECT_EQ(info.saveTo, c.Scope);
        Settings::Terminate();
    }

    // Without lower scopes only the category's own scope is read.
    WriteFile(Root / "up.ini", "[Kinds]\ncount = 5\n");
    WriteFile(Root / "project.ini", "[Kinds]\ncount = 6\n");
    ASSERT_TRUE(Settings::Initialize({(Root / "up.ini").string(), "", (Root / "project.ini").string(), ""}));
    SettingsTestKinds* kinds = DeclareKinds(Project);
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->count, 6);
}

TEST_F(SettingsTest, SavingDropsOnlyKeysTheLessSpecificScopesRepeat)
{
    // qualityLevel's type default is 1. A key is "at its default" when the scopes below its own would give
    // the same value; a user's value equal to the type's default is still a choice over the project's.
    struct Case
    {
        const char* Name;
        const char* UserValue;    // qualityLevel in the User document, null: no key
        const char* ProjectValue; // qualityLevel in the Project document, null: no key
        int32_t SetTo;            // the live value before Save, 0: left as loaded
        const char* UserAfter;
        const char* ProjectAfter;
    };
    const Case cases[] = {
        {"no change at all", "2", "3", 0, "2", "3"},
        {"override equal to the type default", "1", "3", 0, "1", "3"},
        {"user value changed to the type default", "2", "3", 1, "1", "3"},
        {"user value changed to the project's", "2", "3", 3, nullptr, "3"},
        {"user value changed to the default, no project value", "2", nullptr, 1, nullptr, nullptr},
        {"project value alone, unchanged", nullptr, "3", 0, nullptr, "3"},
        {"project value changed to the default", nullptr, "3", 1, nullptr, nullptr},
    };
    auto document = [](const char* value) {
        return value != nullptr ? std::string("[Graphics]\nqualityLevel = ") + value + "\n" : std::string();
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        WriteFile(Root / "user.ini", document(c.UserValue));
        WriteFile(Root / "project.ini", document(c.ProjectValue));
        ASSERT_TRUE(Settings::Initialize({"", (Root / "user.ini").string(), (Root / "project.ini").string(), ""}));
        SettingsTestGraphics* graphics = DeclareGraphics();
        ASSERT_NE(graphics, nullptr);
        if (c.SetTo != 0)
            graphics->qualityLevel = c.SetTo;
        EXPECT_TRUE(Settings::Save());
        Config user;
        Config project;
        ASSERT_TRUE(user.Load((Root / "user.ini").string()));
        ASSERT_TRUE(project.Load((Root / "project.ini").string()));
        const std::string* userAfter = user.Find("Graphics", "qualityLevel");
        const std::string* projectAfter = project.Find("Graphics", "qualityLevel");
        EXPECT_EQ(userAfter != nullptr ? userAfter->c_str() : "(none)", std::string(c.UserAfter ? c.UserAfter : "(none)"));
        EXPECT_EQ(projectAfter != nullptr ? projectAfter->c_str() : "(none)",
                  std::string(c.ProjectAfter ? c.ProjectAfter : "(none)"));
        Settings::Terminate();

        // The next start shows what was saved.
        ASSERT_TRUE(Settings::Initialize({"", (Root / "user.ini").string(), (Root / "project.ini").string(), ""}));
        graphics = DeclareGraphics();
        ASSERT_NE(graphics, nullptr);
        const int32_t expected = c.SetTo != 0 ? c.SetTo : std::atoi(c.UserValue ? c.UserValue : c.ProjectValue);
        EXPECT_EQ(graphics->qualityLevel, expected);
        Settings::Terminate();
    }
}

TEST_F(SettingsTest, ByteOrderMarkedDocumentsKeepTheirSections)
{
    WriteFile(UserFile(), "\xEF\xBB\xBF[Kinds]\ncount = 5\n");
    ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", ""}));
    SettingsTestKinds* kinds = DeclareKinds();
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->count, 5);
    kinds->word = 9;
    ASSERT_TRUE(Settings::Save());
    Config saved;
    ASSERT_TRUE(saved.Load(UserFile()));
    EXPECT_EQ(saved.GetInt("Kinds", "count", 0), 5);
    EXPECT_EQ(saved.GetInt("Kinds", "word", 0), 9);
    EXPECT_FALSE(saved.Has("", "count")) << "nothing moves into the unnamed section";
}

TEST_F(SettingsTest, ValuesThatDoNotReadAsTheirTypeKeepTheDefault)
{
    struct Case
    {
        const char* Key;
        const char* Text;
        const char* TypeName;
    };
    // Each would otherwise become 0, false or a cut-down number nobody wrote.
    const Case cases[] = {
        {"flag", "maybe", "bool"},      {"count", "abc", "i32"},     {"byte", "300", "u8"},
        {"small", "-129", "i8"},        {"dword", "-1", "u32"},      {"ratio", "1e40", "f32"},
        {"precise", "2.5x", "f64"},     {"quality", "high", "SettingsTestQuality"},
        {"quality", "300", "SettingsTestQuality"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Key) + " = " + c.Text);
        WriteFile(UserFile(), std::string("[Kinds]\n") + c.Key + " = " + c.Text + "\n");
        Capture.Clear();
        ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", ""}));
        SettingsTestKinds* kinds = DeclareKinds();
        ASSERT_NE(kinds, nullptr);
        const SettingsTestKinds defaults;
        EXPECT_EQ(kinds->flag, defaults.flag);
        EXPECT_EQ(kinds->count, defaults.count);
        EXPECT_EQ(kinds->byte, defaults.byte);
        EXPECT_EQ(kinds->small, defaults.small);
        EXPECT_EQ(kinds->dword, defaults.dword);
        EXPECT_EQ(kinds->ratio, defaults.ratio);
        EXPECT_EQ(kinds->precise, defaults.precise);
        EXPECT_EQ(kinds->quality, defaults.quality);
        const std::string message =
            std::string("[Kinds] ") + c.Key + " = '" + c.Text + "' doesn't read as " + c.TypeName + " (default kept)";
        EXPECT_EQ(Capture.Count(LogLevel::Warn, "Settings", message), 1u);
        EXPECT_EQ(CountLevel(LogLevel::Warn), 1u);

        // The field holds its default, so the next save drops the bad key.
        ASSERT_TRUE(Settings::Save());
        Config saved;
        ASSERT_TRUE(saved.Load(UserFile()));
        EXPECT_FALSE(saved.Has("Kinds", c.Key));
        Settings::Terminate();
    }
}

TEST_F(SettingsTest, WideAndNamedValuesRead)
{
    struct Case
    {
        const char* Text;
        uint64_t Qword;
    };
    const Case cases[] = {
        {"-1", std::numeric_limits<uint64_t>::max()},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"9223372036854775808", uint64_t{1} << 63},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        WriteFile(UserFile(), std::string("[Kinds]\nqword = ") + c.Text + "\nquality = 2\n");
        ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", ""}));
        SettingsTestKinds* kinds = DeclareKinds();
        ASSERT_NE(kinds, nullptr);
        EXPECT_EQ(kinds->qword, c.Qword);
        EXPECT_EQ(kinds->quality, SettingsTestQuality::High); // an entry's value as a number reads too
        Settings::Terminate();
    }
}

TEST_F(SettingsTest, CategoriesDeclaredEarlyAreRefilledAndRedeclarationsShareTheInstance)
{
    SettingsTestKinds* kinds = DeclareKinds();
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->count, 42);
    kinds->count = 1000;
    kinds->word = 9; // changed before the documents arrive: overwritten by the default
    WriteFile(UserFile(), "[Kinds]\ncount = 5\n");
    ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", ""}));
    EXPECT_EQ(kinds->count, 5);
    EXPECT_EQ(kinds->word, 1000);

    // A second declaration with the same type shares the instance (its scope is ignored); with another type
    // it is refused, since the instance has the first type's layout.
    EXPECT_EQ(Settings::DeclareCategory("Kinds", SettingsTestKinds::StaticType(), Project, 1), kinds);
    Capture.Clear();
    EXPECT_EQ(Settings::DeclareCategory("Kinds", SettingsTestGraphics::StaticType(), Project, 1), nullptr);
    EXPECT_EQ(CountLevel(LogLevel::Error), 1u);
    EXPECT_EQ(Capture.Count(LogLevel::Error, "Settings",
                            "category 'Kinds' rejected: it is already declared with type 'SettingsTestKinds', not "
                            "'SettingsTestGraphics'"),
              1u);
    EXPECT_EQ(Settings::FindCategoryRecord("Kinds")->type, SettingsTestKinds::StaticType());
    EXPECT_EQ(Settings::FindCategory("Kinds"), kinds);

    std::vector<SettingsCategoryInfo> listed;
    Settings::ListCategories(listed);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, "Kinds");
    EXPECT_EQ(listed[0].live, kinds);
    EXPECT_EQ(listed[1].path, "Time");
}

TEST_F(SettingsTest, RefusedDeclarationsReturnNullWithOneError)
{
    struct Case
    {
        const char* Name;
        const char* Path;
        const TypeInfo* Type;
        const char* Message;
    };
    const Case cases[] = {
        {"empty path", "", SettingsTestKinds::StaticType(), "category declaration rejected: empty path or null type"},
        {"null type", "Nothing", nullptr, "category declaration rejected: empty path or null type"},
        {"no trampolines", "Bare", SettingsTestNotConstructible::StaticType(),
         "category 'Bare' has no placement trampolines. Add QFN_REFLECT_CONSTRUCTIBLE() to its reflect block"},
        {"vector field", "Lists", SettingsTestWithVector::StaticType(),
         "category 'Lists' rejected: field 'values' isn't a scalar, a str or a reflected enum"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Capture.Clear();
        EXPECT_EQ(Settings::DeclareCategory(c.Path, c.Type, UserProject, 0), nullptr);
        EXPECT_EQ(CountLevel(LogLevel::Error), 1u);
        EXPECT_EQ(Capture.Count(LogLevel::Error, "Settings", c.Message), 1u);
        EXPECT_EQ(Settings::FindCategory(c.Path), nullptr);
    }
}

TEST_F(SettingsTest, PackagedValuesNeedAWritableScopeOnceChanged)
{
    const std::string packaged = "[Graphics]\nqualityLevel = 2\n";
    ASSERT_TRUE(Settings::Initialize({UserFile(), "", "", packaged}));
    SettingsTestGraphics* graphics = DeclareGraphics();
    ASSERT_NE(graphics, nullptr);
    ASSERT_EQ(graphics->qualityLevel, 2);
    std::string raw;
    ASSERT_TRUE(Settings::GetProjectValue("Graphics", "qualityLevel", raw));
    EXPECT_EQ(raw, "2");

    // Loaded from the packaged text, so it would go back there, which has no file.
    graphics->qualityLevel = 3;
    EXPECT_FALSE(Settings::Save());
    EXPECT_EQ(Capture.Count(LogLevel::Error, "Settings",
                            "'Graphics' field 'qualityLevel' belongs in a scope with no location here (value can't be "
                            "stored)"),
              1u);

    Capture.Clear();
    graphics->qualityLevel = 2; // the packaged value is already stored
    EXPECT_TRUE(Settings::Save());
    EXPECT_EQ(CountLevel(LogLevel::Error), 0u);

    // The type's default is a change too: the package would give 2 again at the next start.
    graphics->qualityLevel = 1;
    EXPECT_FALSE(Settings::Save());
    EXPECT_EQ(Capture.Count(LogLevel::Error, "Settings",
                            "'Graphics' field 'qualityLevel' belongs in a scope with no location here (value can't be "
                            "stored)"),
              1u);
    Capture.Clear();
    graphics->qualityLevel = 2;
    EXPECT_TRUE(Settings::Save());
    EXPECT_EQ(CountLevel(LogLevel::Error), 0u);

    // The engine's way of changing a setting: choose the per-user scope first.
    EXPECT_FALSE(Settings::SetFieldScope("Graphics", "missing", UserProject));
    ASSERT_TRUE(Settings::SetFieldScope("Graphics", "qualityLevel", UserProject));
    graphics->qualityLevel = 0;
    EXPECT_TRUE(Settings::Save());
    Config saved;
    ASSERT_TRUE(saved.Load(UserFile()));
    EXPECT_EQ(saved.GetInt("Graphics", "qualityLevel", -1), 0);
    SettingsFieldScopeInfo info;
    ASSERT_TRUE(Settings::GetFieldScopeInfo("Graphics", "qualityLevel", info));
    EXPECT_TRUE(info.fromDocument);
    EXPECT_EQ(info.loadedFrom, UserProject);
    EXPECT_EQ(info.saveTo, UserProject);

    // Reset: the default comes back, where it came from is forgotten, the chosen scope stays.
    EXPECT_FALSE(Settings::ResetField("Graphics", "missing"));
    EXPECT_FALSE(Settings::ResetField("Nothing", "qualityLevel"));
    ASSERT_TRUE(Settings::ResetField("Graphics", "qualityLevel"));
    EXPECT_EQ(graphics->qualityLevel, 1);
    ASSERT_TRUE(Settings::GetFieldScopeInfo("Graphics", "qualityLevel", info));
    EXPECT_FALSE(info.fromDocument);
    EXPECT_EQ(info.loadedFrom, Project);
    EXPECT_EQ(info.saveTo, UserProject);
    // The packaged value (2) is not the type's default, so the per-user key keeps the reset value: without
    // it the next start would show 2.
    EXPECT_TRUE(Settings::Save());
    ASSERT_TRUE(saved.Load(UserFile()));
    EXPECT_EQ(saved.GetInt("Graphics", "qualityLevel", -1), 1);
}

TEST_F(SettingsTest, FieldScopesOutsideTheCategorysCandidatesAreRefused)
{
    ASSERT_TRUE(Settings::Initialize({}));
    ASSERT_NE(DeclareKinds(), nullptr);   // UserProject, no lower scopes
    ASSERT_NE(DeclareGraphics(), nullptr); // Project with lower scopes
    struct Case
    {
        const char* Path;
        uint8_t Scope;
        bool Accepted;
    };
    const Case cases[] = {{"Kinds", UserProject, true}, {"Kinds", User, false},     {"Kinds", Project, false},
                          {"Graphics", UserProject, true}, {"Graphics", User, true}, {"Graphics", Project, true},
                          {"Graphics", 3, false},          {"Graphics", NoSettingsScope, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Path) + " scope " + std::to_string(c.Scope));
        const char* field = std::string_view(c.Path) == "Kinds" ? "count" : "vsync";
        EXPECT_EQ(Settings::SetFieldScope(c.Path, field, c.Scope), c.Accepted);
    }
}

TEST_F(SettingsTest, ProjectGivenAsFileAndTextUsesTheFile)
{
    WriteFile(Root / "project.ini", "[Graphics]\nqualityLevel = 5\n");
    const std::string projectPath = (Root / "project.ini").string();
    ASSERT_TRUE(Settings::Initialize({"", "", projectPath, "[Graphics]\nqualityLevel = 6\n"}));
    EXPECT_EQ(Capture.Count(LogLevel::Error, "Settings",
                            "the Project document was given both as '" + projectPath + "' and as text (text ignored)"),
              1u);
    SettingsTestGraphics* graphics = DeclareGraphics();
    ASSERT_NE(graphics, nullptr);
    EXPECT_EQ(graphics->qualityLevel, 5);
}

class ChangeListener final : public Object
{
public:
    void OnChanged(const SettingChangedEvent& event)
    {
        Seen.push_back(std::string(event.categoryPath) + "." + std::string(event.fieldName));
    }
    std::vector<std::string> Seen;
};

TEST_F(SettingsTest, NotifyChangedPublishesSynchronously)
{
    ChangeListener listener;
    EventBus::Get().Subscribe<SettingChangedEvent>(&listener, &ChangeListener::OnChanged);
    Settings::NotifyChanged("Audio", "globalVolume");
    EventBus::Get().UnsubscribeAll(listener.GetHandle());
    ASSERT_EQ(listener.Seen.size(), 1u);
    EXPECT_EQ(listener.Seen[0], "Audio.globalVolume");
}

TEST_F(SettingsTest, TimeCategoryDrivesTheStepSettings)
{
    struct Case
    {
        const char* Text;
        float Fixed;
        size_t Warnings;
    };
    const Case cases[] = {
        {"[Time]\nfixedDeltaTime = 0.02\nmaximumDeltaTime = 0.25\n", 0.02f, 0},
        // A misspelt step keeps 1/60 s instead of running the stepper at its 0.0001 s floor.
        {"[Time]\nfixedDeltaTime = abc\n", 1.0f / 60.0f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Capture.Clear();
        ASSERT_TRUE(Settings::Initialize({"", "", "", c.Text}));
        Time::BeginFrame(0.016);
        EXPECT_EQ(Time::GetState()->fixedDeltaTime, c.Fixed);
        EXPECT_EQ(CountLevel(LogLevel::Warn), c.Warnings);
        Settings::Terminate();
    }
    Time::BeginFrame(0.016); // without the category: the built-in defaults
    EXPECT_EQ(Time::GetState()->fixedDeltaTime, 1.0f / 60.0f);
}

TEST_F(SettingsTest, UnreadableDocumentsLeaveDefaultsAndAreNotOverwritten)
{
    // A folder where the file should be: it exists but can't be read as a document.
    std::filesystem::create_directories(Root / "Product" / "Settings.ini");
    // A link that points at itself: asking about anything below it fails with a status error.
    std::filesystem::create_directory_symlink(Root / "loop", Root / "loop");
    struct Case
    {
        const char* Name;
        std::string Path;
    };
    const Case cases[] = {{"folder in the file's place", UserFile()},
                          {"folder that can't be searched", (Root / "loop" / "Settings.ini").string()}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Capture.Clear();
        ASSERT_TRUE(Settings::Initialize({c.Path, "", "", ""}));
        SettingsTestKinds* kinds = DeclareKinds();
        ASSERT_NE(kinds, nullptr);
        EXPECT_EQ(kinds->count, 42);
        EXPECT_EQ(CountLevel(LogLevel::Error), 1u);

        Capture.Clear();
        kinds->count = 1;
        EXPECT_FALSE(Settings::Save());
        EXPECT_EQ(CountLevel(LogLevel::Error), 1u);
        Settings::Terminate();
    }
    EXPECT_TRUE(std::filesystem::is_directory(UserFile()));
}

TEST_F(SettingsTest, AFolderThatCantBeCreatedFailsTheSaveWithOneError)
{
    WriteFile(Root / "blocker", "a file where a folder is needed");
    const std::string path = (Root / "blocker" / "Product" / "Settings.ini").string();
    ASSERT_TRUE(Settings::Initialize({path, "", "", ""}));
    SettingsTestKinds* kinds = DeclareKinds();
    ASSERT_NE(kinds, nullptr);
    kinds->count = 3;
    EXPECT_FALSE(Settings::Save());
    EXPECT_EQ(Capture.Count(LogLevel::Error, "Settings", "failed to write settings document '" + path + "'"), 1u);
    EXPECT_EQ(CountLevel(LogLevel::Error), 1u);

    // A missing folder is created on the way.
    Settings::Terminate();
    const std::string nested = (Root / "a" / "b" / "Settings.ini").string();
    ASSERT_TRUE(Settings::Initialize({nested, "", "", ""}));
    DeclareKinds()->count = 3;
    EXPECT_TRUE(Settings::Save());
    EXPECT_NE(ReadFile(nested).find("count = 3"), std::string::npos);
}

TEST_F(SettingsTest, DefaultPathsFollowTheSchemesAndTheApplicationDataFolder)
{
    const char* saved = std::getenv("LOCALAPPDATA");
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("LOCALAPPDATA", (Root / "AppData").string().c_str(), 1);
    PathSchemes::Unregister("project");

    SettingsPaths paths = Settings::GetDefaultPaths();
    EXPECT_TRUE(paths.projectPath.empty());
    EXPECT_TRUE(paths.userProjectPath.empty());
    EXPECT_TRUE(paths.projectText.empty());
    EXPECT_EQ(paths.userPath, Root.string() + "/AppData/Quillfern/UserSettings.ini");
    EXPECT_EQ(Capture.Count(LogLevel::Info, "Settings",
                            "project:// isn't mounted (Project and UserProject settings unread, all at defaults)"),
              1u);

    Capture.Clear();
    PathSchemes::Register("project", Root.string());
    paths = Settings::GetDefaultPaths();
    PathSchemes::Unregister("project");
    EXPECT_EQ(paths.projectPath, Root.string() + "/ProjectSettings.ini");
    EXPECT_EQ(paths.userProjectPath, Root.string() + "/Library/Editor/UserProjectSettings.ini");
    EXPECT_EQ(CountLevel(LogLevel::Info), 0u);

    if (saved != nullptr)
        ::setenv("LOCALAPPDATA", savedValue.c_str(), 1);
    else
        ::unsetenv("LOCALAPPDATA");
}

TEST_F(SettingsTest, CategoriesAreRemovedByTheirModule)
{
    ASSERT_TRUE(Settings::Initialize({}));
    ASSERT_NE(DeclareKinds(), nullptr);
    ASSERT_NE(DeclareGraphics(), nullptr);
    const SettingsCategoryRecord* record = Settings::FindCategoryRecord("Kinds");
    ASSERT_NE(record, nullptr);
    void* testModule = DynamicLibrary::GetModuleOf(reinterpret_cast<const void*>(&ReadFile));
    EXPECT_EQ(record->owner, testModule);

    int onTheStack = 0;
    EXPECT_EQ(Settings::RemoveCategoriesOfModule(DynamicLibrary::GetModuleOf(&onTheStack)), 0u);
    // The core's own "Time" category goes with the test's when the core is linked into this executable, and
    // stays when the core is a shared library of its own.
    const bool coreLinkedIn =
        DynamicLibrary::GetModuleOf(reinterpret_cast<const void*>(&Settings::RemoveCategoriesOfModule)) == testModule;
    EXPECT_EQ(Settings::RemoveCategoriesOfModule(testModule), coreLinkedIn ? 3u : 2u);
    EXPECT_EQ(Settings::FindCategory("Kinds"), nullptr);
    EXPECT_EQ(Settings::FindCategory("Graphics"), nullptr);
}

TEST(SettingsFields, MutabilityIsAnI32FromZeroToThree)
{
    TypeRegistry::Start();
    struct Case
    {
        const TypeInfo* Type;
        const char* Field;
        bool Present;
        uint8_t Level;
    };
    const Case cases[] = {
        {PlayerSettings::StaticType(), "runInBackground", true, 0},
        {PlayerSettings::StaticType(), "fullScreenMode", true, 3},
        {ScreenSettings::StaticType(), "projectDefaults", true, 3},
        {SettingsTestKinds::StaticType(), "count", true, 1},
        {SettingsTestKinds::StaticType(), "flag", false, 0},    // no attribute
        {SettingsTestKinds::StaticType(), "precise", false, 0}, // an i64, not an i32
        {SettingsTestKinds::StaticType(), "text", false, 0},    // 4 is past the scale
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Field);
        const FieldInfo* field = c.Type->FindField(HashName(c.Field));
        ASSERT_NE(field, nullptr);
        uint8_t level = 99;
        EXPECT_EQ(Settings::GetMutability(field, level), c.Present);
        if (c.Present)
        {
            EXPECT_EQ(level, c.Level);
        }
    }
    uint8_t level = 0;
    EXPECT_FALSE(Settings::GetMutability(nullptr, level));
}

TEST(SettingsFolderNames, OnlyPlainNamesAreUsable)
{
    struct Case
    {
        std::string_view Name;
        bool Usable;
    };
    const Case cases[] = {{"Tarnholm", true},        {"My Game 2", true},       {"..hidden", true},
                          {"", false},               {".", false},              {"..", false},
                          {"a/b", false},            {"../Escape", false},      {"C:\\Games", false},
                          {"/abs", false},           {std::string_view("a\0b", 3), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Name));
        EXPECT_EQ(Settings::IsUsableFolderName(c.Name), c.Usable);
    }
}
} // namespace
} // namespace Quillfern

#include "Settings/Prefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;

// Each test gets its own application-data folder and a Prefs state that reads it afresh.
class PrefsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("prefs-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
        Prefs::Unload();
    }
    void TearDown() override
    {
        Prefs::Unload();
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(root / "Tarnholm"))
            fs::permissions(root / "Tarnholm", fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }
    std::string FileText() const
    {
        std::ifstream in(root / "Tarnholm" / "Prefs.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static unsigned Mode(const fs::path& path)
    {
        struct stat info{};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }
    fs::path root;
};

TEST_F(PrefsTest, FreshInstallReadsDefaultsMakesThePrivateFolderButNoFile)
{
    EXPECT_EQ(Prefs::GetInt("windowWidth", 0), 0);
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "");
    EXPECT_TRUE(fs::is_directory(root / "Tarnholm"));
    EXPECT_EQ(Mode(root / "Tarnholm"), 0700u);
    EXPECT_FALSE(fs::exists(root / "Tarnholm" / "Prefs.ini"));
    EXPECT_FALSE(Prefs::Remove("refreshToken"));
    EXPECT_FALSE(fs::exists(root / "Tarnholm" / "Prefs.ini"));
}

TEST_F(PrefsTest, SetsAreSavedAtOncePrivatelyAndReadBackTyped)
{
    EXPECT_TRUE(Prefs::SetString("refreshToken", "tok-123"));
    EXPECT_TRUE(Prefs::SetInt("fpsValue", 144));
    EXPECT_TRUE(Prefs::SetFloat("renderScaleValue", 87.5));
    EXPECT_EQ(Mode(root / "Tarnholm" / "Prefs.ini"), 0600u);
    EXPECT_FALSE(fs::exists(root / "Tarnholm" / "Prefs.ini.tmp"));
    EXPECT_NE(FileText().find("[Prefs]"), std::string::npos);

    Prefs::Unload();
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "tok-123");
    EXPECT_EQ(Prefs::GetInt("fpsValue", 0), 144);
    // An integer read as a float is the same number; a float read as an integer falls back.
    EXPECT_EQ(Prefs::GetFloat("fpsValue", 0.0), 144.0);
    EXPECT_EQ(Prefs::GetFloat("renderScaleValue", 0.0), 87.5);
    EXPECT_EQ(Prefs::GetInt("renderScaleValue", 7), 7);
    EXPECT_TRUE(Prefs::Has("fpsValue"));

    EXPECT_TRUE(Prefs::Remove("refreshToken"));
    Prefs::Unload();
    EXPECT_FALSE(Prefs::Has("refreshToken"));
}

TEST_F(PrefsTest, AnOpenFileIsTightenedAndALineBreakIsRefused)
{
    fs::create_directories(root / "Tarnholm");
    fs::permissions(root / "Tarnholm", fs::perms::all);
    std::ofstream(root / "Tarnholm" / "Prefs.ini") << "[Prefs]\nrefreshToken = old\n";
    fs::permissions(root / "Tarnholm" / "Prefs.ini", fs::perms::all);
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "old");
    EXPECT_EQ(Mode(root / "Tarnholm"), 0700u);
    EXPECT_EQ(Mode(root / "Tarnholm" / "Prefs.ini"), 0600u);

    // A line break would write a second key into the file; the stored token must stay as it was.
    EXPECT_FALSE(Prefs::SetString("refreshToken", "new\nvsync = 0"));
    Prefs::Unload();
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "old");
    EXPECT_FALSE(Prefs::Has("vsync"));
}

// Links planted where the file and its temporary go: the files they point at keep their text and mode.
TEST_F(PrefsTest, PlantedLinksAreNeitherWrittenThroughNorTightened)
{
    const fs::path victim = root / "victim.txt";
    std::ofstream(victim) << "victim\n";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    fs::create_directories(root / "Tarnholm");
    fs::create_symlink(victim, root / "Tarnholm" / "Prefs.ini");
    fs::create_symlink(victim, root / "Tarnholm" / "Prefs.ini.tmp");
    EXPECT_TRUE(Prefs::SetString("refreshToken", "tok"));
    EXPECT_EQ(Mode(victim), 0644u);
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "victim");
    EXPECT_FALSE(fs::is_symlink(root / "Tarnholm" / "Prefs.ini"));
    EXPECT_EQ(Mode(root / "Tarnholm" / "Prefs.ini"), 0600u);
}

TEST_F(PrefsTest, AFailedSaveKeepsTheValueInMemoryAndTheOldFile)
{
    ASSERT_TRUE(Prefs::SetString("refreshToken", "kept"));
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    fs::permissions(root / "Tarnholm", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(Prefs::SetString("refreshToken", "unsaved"));
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "unsaved");
    EXPECT_NE(FileText().find("kept"), std::string::npos);
}
} // namespace

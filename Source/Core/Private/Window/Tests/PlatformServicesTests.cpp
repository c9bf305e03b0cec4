// Folders, locale names and the desktop opener of the operating-system layer.
#include "../../Platform/Linux/Window/PlatformState.h"

#include <Quillfern/Core/Platform.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace Quillfern
{
namespace
{
// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment
{
public:
    void Set(const char* name, const char* value)
    {
        if (!Saved.contains(name))
        {
            const char* old = std::getenv(name);
            Saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : Saved)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> Saved;
};

TEST(PlatformServices, LocalAppDataFollowsTheEnvironmentInOrder)
{
    struct Case
    {
        const char* Name;
        const char* LocalAppData;
        const char* UserProfile;
        const char* XdgDataHome;
        const char* Home;
        const char* Expected;
    };
    const std::string longValue(300, 'x');
    const Case cases[] = {
        {"LOCALAPPDATA first", "/la", "/up", "/xdg", "/home/u", "/la"},
        {"profile plus AppData/Local", nullptr, "/up", "/xdg", "/home/u", "/up/AppData/Local"},
        {"XDG data home", nullptr, nullptr, "/xdg", "/home/u", "/xdg"},
        {"home's .local/share", nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/share"},
        {"nothing known", nullptr, nullptr, nullptr, nullptr, ""},
        {"overlong LOCALAPPDATA is ignored", longValue.c_str(), nullptr, nullptr, "/home/u", "/home/u/.local/share"},
        {"empty values count as unset", "", "", "", "/home/u", "/home/u/.local/share"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ScopedEnvironment environment;
        environment.Set("LOCALAPPDATA", c.LocalAppData);
        environment.Set("USERPROFILE", c.UserProfile);
        environment.Set("XDG_DATA_HOME", c.XdgDataHome);
        environment.Set("HOME", c.Home);
        EXPECT_EQ(Platform::QueryLocalAppDataPath(), c.Expected);
    }
}

TEST(PlatformServices, NormalisedFoldersUseForwardSlashesWithoutTrailingOne)
{
    ScopedEnvironment environment;
    environment.Set("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local\\");
    environment.Set("USERPROFILE", nullptr);
    environment.Set("HOME", "/home/u/");
    EXPECT_EQ(Platform::GetLocalAppDataPath(), "C:/Users/u/AppData/Local");
    EXPECT_EQ(Platform::GetUserProfilePath(), "/home/u");
    const std::string executable = Platform::GetExecutablePath();
    EXPECT_FALSE(executable.empty());
    EXPECT_EQ(executable.front(), '/');
}

TEST(PlatformServices, PicturesFolderFromTheUserDirsFile)
{
    struct Case
    {
        const char* Name;
        const char* Text;
        const char* Expected;
    };
    const Case cases[] = {
        {"home relative", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u/Bilder"},
        {"absolute", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/data/pics\"\n", "/data/pics"},
        {"last assignment wins", "XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"/b\"\n", "/b"},
        {"relative paths are not allowed", "XDG_PICTURES_DIR=\"Pictures\"\n", ""},
        {"unquoted", "XDG_PICTURES_DIR=$HOME/Pictures\n", ""},
        {"absent", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Platform::ParsePicturesDir(c.Text, "/home/u"), c.Expected);
    }

    const std::filesystem::path config = std::filesystem::temp_directory_path() /
                                         ("qf-userdirs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    ScopedEnvironment environment;
    environment.Set("HOME", "/home/u");
    environment.Set("XDG_CONFIG_HOME", config.c_str());
    EXPECT_EQ(Platform::GetPicturesPath(), "/home/u/Fotos");
    environment.Set("XDG_CONFIG_HOME", (config / "missing").c_str());
    EXPECT_EQ(Platform::GetPicturesPath(), "/home/u/Pictures");
    std::filesystem::remove_all(config);
}

TEST(PlatformServices, LocaleNamesBecomeLanguageTags)
{
    struct Case
    {
        const char* Name;
        const char* Expected;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"pt_BR.utf8@x", "pt-BR"},
        {"fr", "fr"},             {"C", ""},               {"POSIX", ""},
        {"C.UTF-8", ""},          {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Platform::LocaleFromPosixName(c.Name), c.Expected);
    }
}

TEST(PlatformServices, OpenerRefusesTextItWouldMisread)
{
    for (const char* text : {"", "-h", "--help", "https://example.org/\nrm", "a\tb"})
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Platform::OpenUrl(text));
        EXPECT_FALSE(Platform::OpenFolder(text));
    }
}

TEST(PlatformServices, OpenerGetsTheUrlAsOneArgumentWithoutAShell)
{
    // A stand-in opener early on PATH records its arguments, one per line.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("qf-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path record = folder / "arguments";
    {
        std::ofstream script(folder / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string()
               << ".part'; done\nmv '" << record.string() << ".part' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
    ScopedEnvironment environment;
    const char* path = std::getenv("PATH");
    environment.Set("PATH", (folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str());

    const std::string url = "https://example.org/a b?x=1&y=$(touch " + (folder / "pwned").string() + ");`id`";
    ASSERT_TRUE(Platform::OpenUrl(url));
    // The opener runs on its own; waiting for its record is no timing assertion.
    for (int attempt = 0; attempt < 500 && !std::filesystem::exists(record); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), url + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    std::filesystem::remove_all(folder);
}

TEST(PlatformServices, LocalTimeAndNonPositiveWaits)
{
    Platform::WaitHighResolution(0.0);
    Platform::WaitHighResolution(-5.0);
    Platform::WaitHighResolution(std::numeric_limits<double>::quiet_NaN());
    const std::tm calendar = Platform::LocalTime(0);
    EXPECT_GE(calendar.tm_year, 69); // 1970 in every time zone, or the last day of 1969
}
} // namespace
} // namespace Quillfern

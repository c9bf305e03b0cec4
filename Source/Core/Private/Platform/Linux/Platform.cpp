#include <Quillfern/Core/Platform.h>

#include <Quillfern/Core/Path.h>

#include "Window/PlatformState.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Quillfern::Platform
{
namespace
{
// Environment values longer than this are ignored, as a fixed-size path buffer would refuse them.
constexpr size_t MaximumEnvironmentPath = 260;

std::string Environment(const char* name, size_t maximum = MaximumEnvironmentPath)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0')
        return {};
    std::string text(value);
    return text.size() < maximum ? text : std::string();
}

// Hands one argument to the desktop opener. The child is reaped by a detached thread, so no zombie stays.
bool LaunchOpener(const std::string& argument)
{
    if (argument.empty() || argument[0] == '-')
        return false; // the opener would read it as an option
    for (const char byte : argument)
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F)
            return false;
    char program[] = "xdg-open";
    std::string copy = argument;
    char* const arguments[] = {program, copy.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) != 0)
        return false;
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) == -1 && errno == EINTR)
        {
        }
    }).detach();
    return true;
}
} // namespace

std::string QueryExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // A result that fills the buffer may have been cut short: no path is better than a wrong one.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}

std::string QueryLocalAppDataPath()
{
    if (std::string value = Environment("LOCALAPPDATA"); !value.empty())
        return value;
    if (std::string profile = Environment("USERPROFILE"); !profile.empty())
        return profile + "/AppData/Local";
    if (std::string value = Environment("XDG_DATA_HOME", PATH_MAX); !value.empty())
        return value;
    if (std::string home = Environment("HOME", PATH_MAX); !home.empty())
        return home + "/.local/share";
    return {};
}

std::string QueryUserProfilePath()
{
    if (std::string profile = Environment("USERPROFILE"); !profile.empty())
        return profile;
    return Environment("HOME", PATH_MAX);
}

std::string ParsePicturesDir(std::string_view userDirs, const std::string& home)
{
    std::istringstream lines{std::string(userDirs)};
    std::string line;
    std::string found;
    while (std::getline(lines, line))
    {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 17, "XDG_PICTURES_DIR=") != 0)
            continue;
        std::string value = line.substr(start + 17);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
        {
            if (home.empty())
                continue;
            value = home + value.substr(5);
        }
        else if (value.empty() || value[0] != '/')
        {
            continue; // the format allows only $HOME-relative or absolute paths
        }
        found = value; // the last assignment wins, as in a shell
    }
    return found;
}

std::string QueryPicturesPath()
{
    const std::string home = Environment("HOME", PATH_MAX);
    std::string config = Environment("XDG_CONFIG_HOME", PATH_MAX);
    if (config.empty() && !home.empty())
        config = home + "/.config";
    if (!config.empty())
    {
        std::ifstream file(config + "/user-dirs.dirs");
        if (file)
        {
            std::stringstream text;
            text << file.rdbuf();
            if (std::string pictures = ParsePicturesDir(text.str(), home); !pictures.empty())
                return pictures;
        }
    }
    return home.empty() ? std::string() : home + "/Pictures";
}

std::string GetExecutablePath() { return Path::Normalize(QueryExecutablePath()); }
std::string GetLocalAppDataPath() { return Path::Normalize(QueryLocalAppDataPath()); }
std::string GetUserProfilePath() { return Path::Normalize(QueryUserProfilePath()); }
std::string GetPicturesPath() { return Path::Normalize(QueryPicturesPath()); }

std::string LocaleFromPosixName(std::string_view name)
{
    const size_t end = name.find_first_of(".@");
    name = name.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX")
        return {};
    std::string tag(name);
    for (char& byte : tag)
        if (byte == '_')
            byte = '-';
    return tag;
}

std::string GetUserLocaleName()
{
    if (SDL_Locale* locales = SDL_GetPreferredLocales())
    {
        std::string tag;
        if (locales[0].language != nullptr && locales[0].language[0] != '\0')
        {
            tag = locales[0].language;
            if (locales[0].country != nullptr && locales[0].country[0] != '\0')
                tag += std::string("-") + locales[0].country;
        }
        SDL_free(locales);
        if (!tag.empty())
            return tag;
    }
    // LANGUAGE is a colon-separated preference list; the others hold one locale name.
    if (std::string language = Environment("LANGUAGE", PATH_MAX); !language.empty())
        if (std::string tag = LocaleFromPosixName(language.substr(0, language.find(':'))); !tag.empty())
            return tag;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (std::string tag = LocaleFromPosixName(Environment(name, PATH_MAX)); !tag.empty())
            return tag;
    return {};
}

std::tm LocalTime(std::time_t time)
{
    std::tm calendar{};
    localtime_r(&time, &calendar);
    return calendar;
}

void WaitHighResolution(double seconds)
{
    if (!(seconds > 0.0))
        return;
    seconds = std::min(seconds, 1.0e9); // keeps the conversion to whole seconds defined
    // An absolute deadline on the monotonic clock: interruptions resume toward the same instant.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto whole = static_cast<time_t>(seconds);
    deadline.tv_sec += whole;
    deadline.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

bool AttachConsole(bool)
{
    // A console sink needs somewhere to write: standard output must be open.
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
}

bool EnableConsoleColors()
{
    // A terminal reads the sequences as colour; a pipe or file would keep them as bytes every reader must
    // strip. NO_COLOR with any value, even empty, turns colour off.
    return ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

bool OpenUrl(const std::string& url) { return LaunchOpener(url); }

bool OpenFolder(const std::string& path) { return LaunchOpener(path); }
} // namespace Quillfern::Platform

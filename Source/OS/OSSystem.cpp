// Name resolution, the desktop, language, time and platform facts.
#include "OS/OS.h"

#include <Quillfern/Core/Platform.h>

#include <SDL.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace OS
{
bool ResolveHost(const char* host, uint8_t (&address)[16], bool& isIPv6)
{
    std::memset(address, 0, sizeof(address));
    isIPv6 = false;
    if (host == nullptr || *host == '\0')
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &results) != 0 || results == nullptr)
        return false;
    const addrinfo* chosen = nullptr;
    for (const addrinfo* entry = results; entry != nullptr && chosen == nullptr; entry = entry->ai_next)
        if (entry->ai_family == AF_INET)
            chosen = entry;
    for (const addrinfo* entry = results; entry != nullptr && chosen == nullptr; entry = entry->ai_next)
        if (entry->ai_family == AF_INET6)
            chosen = entry;
    if (chosen != nullptr && chosen->ai_family == AF_INET)
        std::memcpy(address, &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr, 4);
    else if (chosen != nullptr)
    {
        std::memcpy(address, &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr, 16);
        isIPv6 = true;
    }
    ::freeaddrinfo(results);
    return chosen != nullptr;
}

bool OpenWithShell(const std::string& text) { return Quillfern::Platform::OpenUrl(text); }

void ShowInExplorer(const std::string& path)
{
    // The file manager shows folders; for a file, its folder is the nearest thing to selecting it.
    std::string folder = path;
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
    {
        const size_t slash = path.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
    }
    // The opener is started off the calling thread, so a slow desktop never holds up the caller.
    std::thread([folder] { (void)Quillfern::Platform::OpenFolder(folder); }).detach();
}

void ShowErrorBox(const std::string& caption, const std::string& text)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasDisplay = (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
    if (hasDisplay && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) == 0)
        return;
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

std::string UserLanguage()
{
    const std::string locale = Quillfern::Platform::GetUserLocaleName();
    std::string language;
    for (char c : locale)
    {
        if (c == '-' || c == '_' || c == '.' || c == '@')
            break;
        language.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    if (language == "ru" || language == "zh")
        return language;
    return "en";
}

std::tm LocalTime(int64_t seconds)
{
    std::tm calendar{};
    const time_t value = time_t(seconds);
    if (::localtime_r(&value, &calendar) == nullptr)
        calendar = std::tm{};
    return calendar;
}

namespace
{
double SystemClockSeconds(clockid_t clock)
{
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return 0.0;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
} // namespace

double ThreadCpuSeconds() { return SystemClockSeconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return SystemClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
const char* PlatformTag() { return "linux-x64"; }
const char* ExeSuffix() { return ""; }
void NoOp(const void*) {}
} // namespace OS

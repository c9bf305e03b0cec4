#include "Net/Endpoints.h"

#include "OS/OS.h"

#include <Quillfern/Core/Log.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

// Deployment values; the build passes the operator's own (CMake cache variables TARNHOLM_BUILTIN_*).
// The defaults are addresses under .invalid, which never resolve, and a real 3072-bit public modulus
// whose private half is kept outside the repository.
#ifndef TARNHOLM_BUILTIN_API
#define TARNHOLM_BUILTIN_API "https://api.tarnholm.invalid"
#endif
#ifndef TARNHOLM_BUILTIN_GAME_HOST
#define TARNHOLM_BUILTIN_GAME_HOST "game.tarnholm.invalid"
#endif
#ifndef TARNHOLM_BUILTIN_UPDATE
#define TARNHOLM_BUILTIN_UPDATE "https://update.tarnholm.invalid/update"
#endif
#ifndef TARNHOLM_BUILTIN_UPDATE_KEY
#define TARNHOLM_BUILTIN_UPDATE_KEY "rXYdqMRJF5h2gkoiVbJKD+qCxu+/3eWE2so9/AEt5tGcxtLFUi8VVpUfhobnk3Zte2v0dNcKofHVtLaCrTp8AVod4vTwtpYwWmeTKdKCaUlkhIDdcv69y1Fi2vNWvtc6l1m0pT3JA0fEjg2nEpP4hEqnjI7ChTxeiaAlxPVLBaFlQQOkpPnAZqVrJaILXedns+lfGu8c4mdLhTW41jYg4mAKWuq9zTnyz56yv+uLwGFUiLn4FjE3BsuNHyq/Dqht40W+SSg5iSfXCvJTMnTw22fETC40KjZTgjqFCr6VpSmc69+4hzBmx3iM23O8w8BSgnQ+RJuZdigYWgDs5r+W7N8ijqsMVy2Eq8Tx1fRDcXvb+hZcpVTOElifefWrtraPNASGNh6vfHydmeun/gIW3EMIYCaNgcnHpS6BTIdw4gJQCVKOAAxDqUSqX8LvVUX84vhQ+0TfDDsn/hEGfNuRfAVqmmIrFGFB/PmAD8u7dDjl6EUz1GBV/QwrtAGymRz3"
#endif
#ifndef TARNHOLM_DEVELOPER_OVERRIDES
#define TARNHOLM_DEVELOPER_OVERRIDES 0
#endif

namespace Endpoints
{
namespace
{
constexpr int EndpointsBuildNumber = 36;

bool EndpointsIsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// One warning per distinct refused value: these functions run on every request.
void EndpointsWarnOnce(const std::string& key, const std::string& message)
{
    static std::mutex mutex;
    static std::string lastKey;
    std::lock_guard lock(mutex);
    if (lastKey == key)
        return;
    lastKey = key;
    QF_LOG_WARN("Endpoints", "{}", message);
}

// The address without the user information of its authority ("user:password@"), for log lines.
std::string EndpointsWithoutUserInfo(std::string_view address)
{
    const size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return std::string(address);
    const size_t start = scheme + 3;
    const size_t end = std::min(address.find_first_of("/?#", start), address.size());
    const size_t at = address.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

std::string EndpointsLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}
} // namespace

std::string EnvOr(const char* variable, std::string_view fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
        return value;
    return std::string(fallback);
}

std::string_view BuiltInApiUrl() { return TARNHOLM_BUILTIN_API; }
std::string_view BuiltInGameHost() { return TARNHOLM_BUILTIN_GAME_HOST; }
std::string_view BuiltInUpdateBase() { return TARNHOLM_BUILTIN_UPDATE; }
std::string_view BuiltInUpdateKey() { return TARNHOLM_BUILTIN_UPDATE_KEY; }
bool DeveloperOverrides() { return TARNHOLM_DEVELOPER_OVERRIDES != 0; }

bool IsSafeApiAddress(std::string_view address)
{
    const std::string lower = EndpointsLower(address);
    constexpr std::string_view plain = "http://";
    if (lower.compare(0, plain.size(), plain) != 0)
        return true;
    std::string_view authority = std::string_view(lower).substr(plain.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host;
    if (!authority.empty() && authority.front() == '[')
    {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
    }
    else
        host = authority.substr(0, authority.find(':'));
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as a dotted quad: four numbers of at most three digits, the first 127.
    if (host.substr(0, 4) != "127.")
        return false;
    int parts = 0;
    size_t start = 0;
    while (start <= host.size())
    {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos)
            end = host.size();
        const std::string_view part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3
            || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })
            || std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

std::string ApiUrl()
{
    std::string value = EnvOr("TARNHOLM_API", BuiltInApiUrl());
    if (!IsSafeApiAddress(value))
    {
        EndpointsWarnOnce("api:" + value,
                          fmt::format("ApiUrl: TARNHOLM_API '{}' is plain http to a host that is not loopback, "
                                      "which would send sign-in tokens in clear. Ignored, the built-in API "
                                      "address is used",
                                      EndpointsWithoutUserInfo(value)));
        return std::string(BuiltInApiUrl());
    }
    return value;
}

std::string GameHost() { return EnvOr("TARNHOLM_GAME_HOST", BuiltInGameHost()); }

std::string UpdateUrl()
{
    if (EndpointsIsSet("TARNHOLM_UPDATE"))
        return std::getenv("TARNHOLM_UPDATE");
    if (EndpointsIsSet("TARNHOLM_API") || EndpointsIsSet("TARNHOLM_GAME_HOST"))
        return {};
    return fmt::format("{}/{}", BuiltInUpdateBase(), OS::PlatformTag());
}

std::string UpdateKey()
{
    if (!EndpointsIsSet("TARNHOLM_UPDATE_KEY"))
        return std::string(BuiltInUpdateKey());
    if (DeveloperOverrides())
    {
        static std::once_flag logged;
        std::call_once(logged, [] {
            QF_LOG_INFO("Endpoints", "UpdateKey: TARNHOLM_UPDATE_KEY replaces the built-in update key (a "
                                     "development build)");
        });
        return std::getenv("TARNHOLM_UPDATE_KEY");
    }
    // The key decides which update code the client will run; in a release build the environment may not
    // choose it.
    EndpointsWarnOnce("update-key", "UpdateKey: TARNHOLM_UPDATE_KEY is set but this build takes no developer "
                                    "overrides. Ignored, the built-in update key is used");
    return std::string(BuiltInUpdateKey());
}

const std::string& ClientVersion()
{
    static const std::string version = fmt::format("0.1.0.{}-alpha", EndpointsBuildNumber);
    return version;
}
} // namespace Endpoints

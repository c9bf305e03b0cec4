// The load screen's readers of web API answers over arbitrary bytes: the first byte picks the status and the
// handler (provider list, sign-in answer, failure), the rest is split into the body and the Set-Cookie lines.
// Nothing is sent (the requests go to a sink); a refresh token is stored only when it is a plain token.
#include "Settings/Prefs.h"
#include "UI/LoadScreen.h"

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool prepared = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "fuzz-signin-answer";
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        ::setenv("TARNHOLM_API", "http://127.0.0.1:9", 1);
        return true;
    }();
    (void)prepared;
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = text.find('\0');
    HttpResponse response;
    static constexpr int32_t Statuses[] = {0, 200, 400, 404, 500};
    response.status = Statuses[(data[0] >> 2) % 5];
    response.body = std::string(text.substr(0, split));
    response.cookies = split == std::string_view::npos ? std::string() : std::string(text.substr(split + 1));

    LoadScreen screen;
    screen.requestSink = [](const HttpRequest&, LoadScreen::ResponseFn) {};
    switch (data[0] & 3)
    {
    case 0: screen.OnProviders(response); break;
    case 1: screen.OnSignedInResponse(response); break;
    case 2: screen.HandleFailure(response); break;
    default:
        if (screen.StoreRefreshCookie(response))
        {
            const std::string stored = Prefs::GetString("refreshToken", "");
            if (stored.empty() || stored.size() > 4096 || stored.find_first_of("; \t\r\n") != std::string::npos)
                std::abort();
        }
        break;
    }
    return 0;
}

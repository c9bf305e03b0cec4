// The game's reading of an HTTP answer over arbitrary header blocks: the engine's header lines, then
// HttpResponse::From's cookie lines. Every Set-Cookie value comes back as one LF-ended line in header
// order, and nothing else does.
#include "Net/HttpSession.h"

#include <Quillfern/Net/HTTP.h>

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace HTTP = Quillfern::Net::HTTP;
    HTTP::Response response;
    response.result = size > 0 ? data[0] % 5 : 0;
    response.headers = HTTP::ParseRawHeaders(std::string_view(reinterpret_cast<const char*>(data), size));
    const HttpResponse answer = HttpResponse::From(response);
    std::string expected;
    for (const auto& [name, value] : response.headers)
    {
        std::string lower = name;
        for (char& c : lower)
            c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        if (lower == "set-cookie")
            expected += value + "\n";
    }
    if (answer.cookies != expected)
        std::abort();
    if ((response.result == HTTP::Ok) != answer.error.empty())
        std::abort();
    return 0;
}

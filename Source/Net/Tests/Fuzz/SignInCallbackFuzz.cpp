// The browser sign-in's callback request reader, query decoding and result page over arbitrary request
// bytes: a callback's query is the target's text after its first '?', every decoded value is no longer
// than its raw text, and the page never carries an unescaped '<' from the query.
#include "Net/BrowserSignIn.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    std::string query;
    if (BrowserSignIn::ReadRequest(request, query) != BrowserSignIn::RequestKind::Callback)
        return 0;
    if (request.substr(0, 13) != "GET /callback" || query.size() >= request.size())
        std::abort();
    for (const char* name : {"code", "error", "message", "state"})
    {
        const std::string value = BrowserSignIn::QueryValue(query, name);
        if (value.size() > query.size() || (!value.empty() && !BrowserSignIn::HasQueryParam(query, name)))
            std::abort();
    }
    static BrowserSignIn signIn; // never started: the page needs only its (empty) texts
    const std::string page = signIn.ResultPage(query);
    const size_t open = page.find("<p>");
    const size_t close = page.rfind("</p>");
    if (open == std::string::npos || close == std::string::npos ||
        page.substr(open + 3, close - open - 3).find_first_of("<>\"'") != std::string::npos)
        std::abort();
    return 0;
}

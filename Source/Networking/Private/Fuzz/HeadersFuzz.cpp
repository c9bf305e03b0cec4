// Response header handling: raw header blocks, the status-line restart of collected lines, Content-Length
// and header lookup. Parsed headers written back out parse to the same list.
#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Net/HTTP.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Quillfern::Net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    HTTP::Response response;
    response.headers = HTTP::ParseRawHeaders(text);
    std::string rebuilt = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : response.headers)
    {
        if (name.find("\r\n") != std::string::npos || value.find("\r\n") != std::string::npos ||
            name.find(':') != std::string::npos)
            std::abort();
        rebuilt += name + ": " + value + "\r\n";
    }
    if (HTTP::ParseRawHeaders(rebuilt) != response.headers)
        std::abort();

    // Lookup finds the first header of the name, ignoring case, for every name present.
    for (const auto& [name, value] : response.headers)
    {
        const std::string_view found = response.FindHeader(name);
        for (const auto& [otherName, otherValue] : response.headers)
            if (Quillfern::String::EqualsIgnoreAsciiCase(otherName, name))
            {
                if (found != otherValue)
                    std::abort();
                break;
            }
    }

    // Content-Length agrees with a wide reference reading, and reports 0 past 64 bits.
    const uint64_t total = HTTP::ParseContentLength(text);
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    unsigned __int128 wide = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        wide = wide * 10 + unsigned(text[i] - '0');
        if (wide > UINT64_MAX)
        {
            overflow = true;
            break;
        }
    }
    if (total != (overflow ? 0 : uint64_t(wide)))
        std::abort();

    // Lines fed one by one: the block holds only what follows the last status line.
    HTTPBackend::HeaderBlock block;
    size_t start = 0;
    size_t lastStatus = std::string_view::npos;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, 5) == "HTTP/")
            lastStatus = start;
        block.AddLine(line);
        start = end;
    }
    if (lastStatus != std::string_view::npos && block.GetText().compare(0, 5, "HTTP/") != 0)
        std::abort();
    (void)block.Parse();
    return 0;
}

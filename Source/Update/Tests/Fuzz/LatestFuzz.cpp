// ParseLatestSerial on arbitrary answers: never crashes; an accepted answer is the serial's decimal text
// with nothing but TAB, LF, CR and space around it.
#include "Update/ClientUpdater.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int64_t serial = -1;
    if (!ParseLatestSerial(text, serial))
        return 0;
    const size_t first = text.find_first_not_of("\t\n\r ");
    const size_t last = text.find_last_not_of("\t\n\r ");
    if (serial < 0 || first == std::string_view::npos)
        std::abort();
    const std::string_view core = text.substr(first, last - first + 1);
    // Leading zeros are allowed by the answer's grammar; the value must still be the digits'.
    const size_t digits = core.find_first_not_of('0');
    const std::string_view significant = digits == std::string_view::npos ? std::string_view("0") : core.substr(digits);
    if (fmt::format("{}", serial) != significant)
        std::abort();
    return 0;
}

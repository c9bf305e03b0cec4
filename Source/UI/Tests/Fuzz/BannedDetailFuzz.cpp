// The detail of a "Banned" refusal on arbitrary text: the server's sentence comes back at most 512 bytes,
// a lock end fits the 64-byte buffer, and never both.
#include "UI/LoadScreen.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const BannedDetail read = ReadBannedDetail(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read.text.size() > MaxServerText || read.until.size() >= 64 || (!read.text.empty() && !read.until.empty()))
        std::abort();
    return 0;
}

// Guid::Parse then ToString: accepted text comes back as the same digits in lower case; rejected text
// gives the zero Guid.
#include <Quillfern/Core/Guid.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Guid guid = Guid::Parse(text);
    const std::string written = guid.ToString();
    if (written.size() != 33 || Guid::Parse(written) != guid)
        std::abort();
    if (!guid.IsZero())
    {
        // A non-zero result means the text was well formed: it equals the written form but for case.
        for (size_t i = 0; i < written.size(); ++i)
        {
            if (std::tolower(static_cast<unsigned char>(text[i])) != written[i])
                std::abort();
        }
    }
    return 0;
}

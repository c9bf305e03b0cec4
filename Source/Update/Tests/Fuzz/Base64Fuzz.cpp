// Base64::Decode and ManifestReader::IsSafePath on arbitrary text: never crash; a decode yields at most
// three bytes per four characters; a safe path never climbs out or names the updater's own entries.
#include "Update/UpdateManifest.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bytes;
    if (Base64::Decode(text, bytes) && (bytes.empty() || bytes.size() > (size * 3) / 4 + 1))
        std::abort();
    if (ManifestReader::IsSafePath(text))
    {
        const std::string slashed = "/" + std::string(text) + "/";
        const std::string lower = LowerAscii(slashed);
        if (slashed.find("/../") != std::string::npos || slashed.find("/./") != std::string::npos ||
            slashed.find("//") != std::string::npos || lower.starts_with("/.update/") ||
            lower.starts_with("/version.txt/") || text.find('\\') != std::string_view::npos)
            std::abort();
    }
    return 0;
}

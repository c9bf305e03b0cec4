// Endpoint, port and hex-pin texts: whatever parses prints back to a text that parses to the same value.
#include <Quillfern/Net/Endpoint.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

using namespace Quillfern::Net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Endpoint endpoint;
    if (Endpoint::Parse(text, endpoint))
    {
        Endpoint again;
        if (!Endpoint::Parse(endpoint.ToString(), again) || !(again == endpoint))
            std::abort();
        if (!(endpoint.ToIPv6().Unmap() == endpoint.Unmap()))
            std::abort();
    }

    uint16_t port = 0;
    if (ParsePort(text, port))
    {
        uint16_t again = 1;
        if (!ParsePort(std::to_string(port), again) || again != port)
            std::abort();
    }

    std::array<uint8_t, 32> pin{};
    if (ParseHex32(text, pin))
    {
        std::string printed;
        for (uint8_t byte : pin)
            printed += fmt::format("{:02x}", byte);
        std::array<uint8_t, 32> again{};
        if (!ParseHex32(printed, again) || again != pin)
            std::abort();
    }
    return 0;
}

// Endpoint text forms and the IPv4-mapped conversions for dual-stack sockets.
#include <Quillfern/Net/Endpoint.h>
#include <Quillfern/Net/SocketBackend.h>

#include <fmt/format.h>

#include <algorithm>

namespace Quillfern::Net
{
Endpoint Endpoint::Loopback(uint16_t port, uint8_t family)
{
    Endpoint result(port, family);
    if (family == 0)
    {
        result.address[0] = 127;
        result.address[3] = 1;
    }
    else
        result.address[15] = 1;
    return result;
}

bool ParsePort(std::string_view text, uint16_t& out)
{
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (value > 65535)
        return false;
    out = uint16_t(value);
    return true;
}

bool Endpoint::Parse(std::string_view text, Endpoint& out)
{
    if (text.empty())
        return false;
    std::string_view host;
    uint16_t port = 0;
    if (text.front() == '[')
    {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size())
        {
            if (text[close + 1] != ':' || !ParsePort(text.substr(close + 2), port))
                return false;
        }
    }
    else
    {
        const size_t colons = size_t(std::count(text.begin(), text.end(), ':'));
        if (colons == 1)
        {
            const size_t colon = text.find(':');
            host = text.substr(0, colon);
            if (!ParsePort(text.substr(colon + 1), port))
                return false;
        }
        else
            host = text; // a bare IPv6 address such as ::1
    }
    if (host.empty())
        return false;
    Endpoint parsed;
    if (!SocketBackend::ParseAddress(host, parsed))
        return false;
    parsed.port = port;
    out = parsed;
    return true;
}

std::string Endpoint::ToString() const
{
    const std::string host = SocketBackend::FormatAddress(*this);
    return family == 0 ? fmt::format("{}:{}", host, port) : fmt::format("[{}]:{}", host, port);
}

bool Endpoint::operator==(const Endpoint& other) const
{
    if (family != other.family || port != other.port)
        return false;
    const size_t length = family == 0 ? 4 : 16;
    return std::equal(address.begin(), address.begin() + length, other.address.begin());
}

Endpoint Endpoint::ToIPv6() const
{
    if (family == 1)
        return *this;
    Endpoint mapped(port, 1);
    mapped.address[10] = 0xFF;
    mapped.address[11] = 0xFF;
    std::copy(address.begin(), address.begin() + 4, mapped.address.begin() + 12);
    return mapped;
}

Endpoint Endpoint::Unmap() const
{
    if (family != 1 || address[10] != 0xFF || address[11] != 0xFF)
        return *this;
    for (size_t i = 0; i < 10; ++i)
        if (address[i] != 0)
            return *this;
    Endpoint plain(port, 0);
    std::copy(address.begin() + 12, address.end(), plain.address.begin());
    return plain;
}

bool ParseHex32(std::string_view text, std::array<uint8_t, 32>& out)
{
    std::array<uint8_t, 32> bytes{};
    size_t digits = 0;
    for (char c : text)
    {
        if (c == ':' || c == ' ')
            continue;
        uint8_t nibble = 0;
        if (c >= '0' && c <= '9')
            nibble = uint8_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            nibble = uint8_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            nibble = uint8_t(c - 'A' + 10);
        else
            return false;
        if (digits == 64)
            return false;
        bytes[digits / 2] = uint8_t(bytes[digits / 2] | (digits % 2 == 0 ? nibble << 4 : nibble));
        ++digits;
    }
    if (digits != 64)
        return false;
    out = bytes;
    return true;
}
} // namespace Quillfern::Net

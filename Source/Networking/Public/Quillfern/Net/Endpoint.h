#pragma once
// An IP address with a port: the value every socket operation of the Net module takes and reports.
// An IPv4 address fills the first 4 address bytes and leaves the other 12 zero, so two equal IPv4
// endpoints always compare equal byte for byte. The all-zero value is 0.0.0.0 port 0.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quillfern::Net
{
struct Endpoint
{
    std::array<uint8_t, 16> address{}; // network byte order
    uint16_t port = 0;                 // host byte order; 0 is "any" when binding
    uint8_t family = 0;                // 0 IPv4, 1 IPv6

    Endpoint() = default;
    // The any-address of the family (0.0.0.0 or ::) with the port.
    Endpoint(uint16_t anyPort, uint8_t anyFamily) : port(anyPort), family(anyFamily) {}
    // 127.0.0.1 (family 0) or ::1 (family 1) with the port.
    static Endpoint Loopback(uint16_t port, uint8_t family);

    // A numeric endpoint: "1.2.3.4", "1.2.3.4:80", "::1", "[::1]", "[::1]:443". Names are never resolved;
    // on false the out value is left as it was.
    static bool Parse(std::string_view text, Endpoint& out);

    // "127.0.0.1:80" or "[::1]:443"; the address part is empty when it cannot be formatted.
    std::string ToString() const;

    bool operator==(const Endpoint& other) const;

    // An IPv4 endpoint as its IPv4-mapped IPv6 form (::ffff:a.b.c.d), for dual-stack sockets.
    Endpoint ToIPv6() const;
    // An IPv4-mapped IPv6 endpoint back to IPv4; every other endpoint unchanged.
    Endpoint Unmap() const;
};

// A decimal port of 1 to 5 characters, leading zeros allowed, at most 65535.
bool ParsePort(std::string_view text, uint16_t& out);

// Exactly 64 hex digits into 32 bytes (a SHA-256 value such as a certificate pin); ':' and ' ' are skipped.
bool ParseHex32(std::string_view text, std::array<uint8_t, 32>& out);
} // namespace Quillfern::Net

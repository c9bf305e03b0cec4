// Endpoint text forms, ports, hex pins and the IPv4-mapped conversions.
#include <Quillfern/Net/Endpoint.h>
#include <Quillfern/Net/SocketBackend.h>

#include <gtest/gtest.h>

namespace Quillfern::Net
{
namespace
{
TEST(Endpoint, ParsesNumericEndpointsAndRefusesTheRest)
{
    struct Case
    {
        const char* Text;
        bool Ok;
        const char* Printed; // ToString of the result when Ok
    };
    const Case cases[] = {
        {"1.2.3.4", true, "1.2.3.4:0"},
        {"1.2.3.4:80", true, "1.2.3.4:80"},
        {"::1", true, "[::1]:0"},
        {"[::1]:443", true, "[::1]:443"},
        {"[::1]", true, "[::1]:0"},
        {"[1.2.3.4]:80", true, "1.2.3.4:80"},
        {"[::ffff:1.2.3.4]:7", true, "[::ffff:1.2.3.4]:7"},
        {"1.2.3.4:", false, nullptr},
        {":80", false, nullptr},
        {"", false, nullptr},
        {"[::1]x", false, nullptr},
        {"[::1]:", false, nullptr},
        {"[]:80", false, nullptr},
        {"[::1", false, nullptr},
        {"example.org:80", false, nullptr},
        {"1.2.3.4:80:90", false, nullptr},
        {"1.2.3.4:65536", false, nullptr},
        {"1.2.3.4: 80", false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Endpoint out = Endpoint::Loopback(9, 0);
        const Endpoint before = out;
        ASSERT_EQ(Endpoint::Parse(c.Text, out), c.Ok);
        if (c.Ok)
            EXPECT_EQ(out.ToString(), c.Printed);
        else
            EXPECT_TRUE(out == before) << "a refused text leaves the endpoint alone";
    }
}

TEST(Endpoint, ParsePortTable)
{
    struct Case
    {
        const char* Text;
        bool Ok;
        uint16_t Port;
    };
    const Case cases[] = {{"0", true, 0},       {"00000", true, 0},   {"00080", true, 80}, {"65535", true, 65535},
                          {"65536", false, 0},  {"123456", false, 0}, {"+80", false, 0},   {"8 0", false, 0},
                          {"80a", false, 0},    {"", false, 0},       {"-1", false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        uint16_t port = 1234;
        ASSERT_EQ(ParsePort(c.Text, port), c.Ok);
        EXPECT_EQ(port, c.Ok ? c.Port : 1234);
    }
}

TEST(Endpoint, MappingRoundTripsAndFamiliesNeverCompareEqual)
{
    const Endpoint v4 = Endpoint::Loopback(80, 0);
    const Endpoint mapped = v4.ToIPv6();
    EXPECT_EQ(mapped.family, 1);
    EXPECT_EQ(mapped.ToString(), "[::ffff:127.0.0.1]:80");
    EXPECT_FALSE(mapped == v4);
    EXPECT_TRUE(mapped.Unmap() == v4);
    EXPECT_TRUE(Endpoint::Loopback(443, 1).Unmap() == Endpoint::Loopback(443, 1));
    EXPECT_EQ(Endpoint::Loopback(443, 1).ToString(), "[::1]:443");
    EXPECT_EQ(Endpoint(5, 0).ToString(), "0.0.0.0:5");

    // Bytes past an IPv4 address take no part in its text or its equality.
    Endpoint noisy = v4;
    noisy.address[9] = 0x55;
    EXPECT_EQ(SocketBackend::FormatAddress(noisy), "127.0.0.1");
    EXPECT_TRUE(noisy == v4);
}

TEST(Endpoint, ParseHex32ReadsExactly64Digits)
{
    const std::string digits = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
    std::array<uint8_t, 32> out{};
    ASSERT_TRUE(ParseHex32(digits, out));
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(out[i], i);
    std::string spaced;
    for (size_t i = 0; i < digits.size(); i += 2)
        spaced += digits.substr(i, 2) + (i % 4 == 0 ? ":" : " ");
    EXPECT_TRUE(ParseHex32(spaced, out));

    std::array<uint8_t, 32> kept{};
    kept.fill(7);
    const std::string refused[] = {digits.substr(0, 63), digits + "0", digits.substr(0, 63) + "g", digits + "-", ""};
    for (const std::string& text : refused)
    {
        SCOPED_TRACE(text);
        std::array<uint8_t, 32> target = kept;
        EXPECT_FALSE(ParseHex32(text, target));
        EXPECT_EQ(target, kept);
    }
}
} // namespace
} // namespace Quillfern::Net

// CRC-32C, table-driven eight bytes at a time: the superblock check runs once per mount, and the same
// routine serves writers that checksum whole files.
#include <Quillfern/Core/PackageFormat.h>

#include <array>
#include <cstring>

namespace Quillfern
{
namespace
{
constexpr uint32_t CastagnoliReflected = 0x82F63B78u;

// Table[k][b]: the CRC of byte b followed by k zero bytes, so eight input bytes fold in one step.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables()
{
    std::array<std::array<uint32_t, 256>, 8> tables{};
    for (uint32_t byte = 0; byte < 256; ++byte)
    {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) ? CastagnoliReflected : 0u);
        tables[0][byte] = crc;
    }
    for (uint32_t byte = 0; byte < 256; ++byte)
        for (size_t k = 1; k < 8; ++k)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFFu];
    return tables;
}
constexpr auto Tables = MakeTables();
} // namespace

uint32_t Crc32c(const void* data, size_t length, uint32_t crc)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    crc = ~crc;
    while (length >= 8)
    {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        word ^= crc;
        crc = Tables[7][word & 0xFF] ^ Tables[6][(word >> 8) & 0xFF] ^ Tables[5][(word >> 16) & 0xFF] ^
              Tables[4][(word >> 24) & 0xFF] ^ Tables[3][(word >> 32) & 0xFF] ^ Tables[2][(word >> 40) & 0xFF] ^
              Tables[1][(word >> 48) & 0xFF] ^ Tables[0][word >> 56];
        bytes += 8;
        length -= 8;
    }
    while (length-- > 0)
        crc = (crc >> 8) ^ Tables[0][(crc ^ *bytes++) & 0xFFu];
    return ~crc;
}
} // namespace Quillfern

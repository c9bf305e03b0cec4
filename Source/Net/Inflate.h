#pragma once
// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) decoding under an output limit: the game server's
// bundles and the updater's chunks.
//
// Decode appends to the caller's vector and never lets it grow past limit bytes in total. A stream's
// back-references reach only the bytes this call appended, never what the vector held before. Every
// malformed stream (truncated, bad stored length pair, block type 3, bad code lengths, over-subscribed
// or undecodable codes, symbols out of range, a distance too far back, output past the limit) gives
// false without a message; the bytes appended until then stay in the vector. Bytes after the final
// block are ignored.
//
// Decoding is table-driven over a 64-bit bit buffer; results and refusals equal those of a plain
// canonical-Huffman decoder reading one bit at a time. Re-entrant: all state is per call except the fixed
// tables, built once (safe against first use from several threads).
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace Inflate
{
inline constexpr uint32_t FastBits = 10;

struct HuffmanTable
{
    uint16_t Counts[16] = {};  // codes of each length; Counts[0] unused
    uint16_t Symbols[288] = {}; // symbols ordered by code length, then value
    // Indexed by the next FastBits input bits: symbol << 4 | code length, or 0 when the code is longer than
    // FastBits or no code starts with those bits (the canonical walk then decides).
    uint16_t Fast[1u << FastBits] = {};
};

// One call's decoding. The output vector is sized ahead and decoded into directly; Buffer starts at the
// first byte this call appends, so back-references can only reach bytes of this call.
struct DecodeState
{
    const uint8_t* Next = nullptr;
    const uint8_t* End = nullptr;
    uint64_t Bits = 0;        // buffered input bits, least significant first
    uint32_t BitCount = 0;    // bits in Bits, including padding
    uint32_t PaddingBits = 0; // zero bits added past the end of the input (on top of the real ones)
    std::pmr::vector<uint8_t>* Output = nullptr;
    size_t Before = 0;         // bytes the vector held when the call began
    uint8_t* Buffer = nullptr; // Output's data + Before
    size_t Size = 0;           // bytes decoded so far
    size_t Capacity = 0;       // Output's size - Before: room to write without growing
    uint64_t Room = 0;         // bytes the limit leaves for this call
};

// Builds a canonical Huffman table from count code lengths (each 0-15; count at most 288). All-zero
// lengths give an empty table; an over-subscribed set fails; an incomplete one is accepted.
bool BuildTables(HuffmanTable& table, const uint8_t* lengths, uint32_t count);

// Decodes one compressed block's symbols through its end-of-block code.
bool DecodeBlock(DecodeState& state, const HuffmanTable& lengths, const HuffmanTable& distances);

// Decodes a whole raw DEFLATE stream and appends it; true when the final block ended normally.
bool Decode(std::span<const uint8_t> input, std::pmr::vector<uint8_t>& output, uint64_t limit);
} // namespace Inflate

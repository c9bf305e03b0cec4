#include "Net/Inflate.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>

namespace Inflate
{
namespace
{
constexpr uint16_t InflateLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t InflateLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t InflateDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                              33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                              1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr uint8_t InflateDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t InflateCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Fills the bit buffer to at least 56 bits. Past the end of the input it adds zero bytes and counts them
// as padding, so decoding can peek freely; consuming a padding bit is running out of input.
inline void InflateRefill(DecodeState& s)
{
    if (s.End - s.Next >= 8)
    {
        uint64_t word;
        std::memcpy(&word, s.Next, 8);
        s.Bits |= word << s.BitCount;
        s.Next += (63 - s.BitCount) >> 3;
        s.BitCount |= 56;
        return;
    }
    while (s.BitCount <= 56)
    {
        if (s.Next < s.End)
            s.Bits |= uint64_t(*s.Next++) << s.BitCount;
        else
            s.PaddingBits += 8;
        s.BitCount += 8;
    }
}

// Takes n bits (n <= BitCount); false once the taken bits reach into the padding.
inline bool InflateConsume(DecodeState& s, uint32_t n)
{
    s.Bits >>= n;
    s.BitCount -= n;
    return s.BitCount >= s.PaddingBits;
}

inline bool InflateTake(DecodeState& s, uint32_t n, uint32_t& value)
{
    if (s.BitCount < n + s.PaddingBits)
        InflateRefill(s);
    value = uint32_t(s.Bits & ((uint64_t(1) << n) - 1));
    return InflateConsume(s, n);
}

// The canonical walk for codes the fast table doesn't hold: one bit at a time, as the format defines.
// Needs at least 15 buffered bits.
inline int32_t InflateDecodeSlow(DecodeState& s, const HuffmanTable& table)
{
    int32_t code = 0;
    int32_t first = 0;
    int32_t index = 0;
    for (uint32_t length = 1; length <= 15; ++length)
    {
        code |= int32_t((s.Bits >> (length - 1)) & 1u);
        const int32_t count = table.Counts[length];
        if (code - count < first)
        {
            if (!InflateConsume(s, length))
                return -1;
            return table.Symbols[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// Decodes one symbol; -1 for an undecodable pattern or running out of input.
inline int32_t InflateDecodeSymbol(DecodeState& s, const HuffmanTable& table)
{
    if (s.BitCount < 15 + s.PaddingBits)
        InflateRefill(s);
    const uint16_t entry = table.Fast[s.Bits & ((1u << FastBits) - 1)];
    if (entry != 0)
        return InflateConsume(s, entry & 15u) ? int32_t(entry >> 4) : -1;
    return InflateDecodeSlow(s, table);
}

// Makes room for n more bytes (the caller has checked them against the limit). Growth doubles, capped
// by what the limit leaves. A polymorphic-allocator vector copies element by element when it regrows,
// many times slower than the decoding; a new vector from the same resource, filled with one memcpy and
// swapped in, costs what a plain buffer's regrowth does.
inline bool InflateReserve(DecodeState& s, size_t n)
{
    if (s.Size + n <= s.Capacity)
        return true;
    size_t grown = std::max<size_t>({s.Size + n, s.Capacity * 2, 65536});
    grown = size_t(std::min<uint64_t>(grown, std::max<uint64_t>(s.Room, s.Size + n)));
    std::pmr::vector<uint8_t>& output = *s.Output;
    try
    {
        std::pmr::vector<uint8_t> bigger(output.get_allocator());
        bigger.resize(s.Before + grown);
        if (s.Before + s.Size != 0)
            std::memcpy(bigger.data(), output.data(), s.Before + s.Size);
        output.swap(bigger);
    }
    catch (const std::bad_alloc&)
    {
        return false; // running out of memory fails the stream like any malformed input
    }
    s.Buffer = output.data() + s.Before;
    s.Capacity = grown;
    return true;
}

struct InflateFixedTables
{
    HuffmanTable Lengths;
    HuffmanTable Distances;
    InflateFixedTables()
    {
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, uint8_t(8));
        std::fill(lengths + 144, lengths + 256, uint8_t(9));
        std::fill(lengths + 256, lengths + 280, uint8_t(7));
        std::fill(lengths + 280, lengths + 288, uint8_t(8));
        BuildTables(Lengths, lengths, 288);
        uint8_t distances[30];
        std::fill(distances, distances + 30, uint8_t(5));
        BuildTables(Distances, distances, 30);
    }
};

const InflateFixedTables& InflateFixed()
{
    static const InflateFixedTables tables;
    return tables;
}

bool InflateStored(DecodeState& s)
{
    // Drop the rest of the current byte, then give the whole buffered bytes back to the input.
    if (!InflateConsume(s, s.BitCount & 7u))
        return false;
    s.Next -= (s.BitCount - s.PaddingBits) / 8;
    s.Bits = 0;
    s.BitCount = 0;
    s.PaddingBits = 0;
    if (s.End - s.Next < 4)
        return false;
    const uint32_t length = uint32_t(s.Next[0]) | uint32_t(s.Next[1]) << 8;
    const uint32_t complement = uint32_t(s.Next[2]) | uint32_t(s.Next[3]) << 8;
    s.Next += 4;
    if ((length ^ complement) != 0xFFFFu || size_t(s.End - s.Next) < length || s.Size + uint64_t(length) > s.Room)
        return false;
    if (!InflateReserve(s, length))
        return false;
    if (length != 0)
        std::memcpy(s.Buffer + s.Size, s.Next, length);
    s.Size += length;
    s.Next += length;
    return true;
}

bool InflateDynamic(DecodeState& s)
{
    uint32_t hlit = 0;
    uint32_t hdist = 0;
    uint32_t hclen = 0;
    if (!InflateTake(s, 5, hlit) || !InflateTake(s, 5, hdist) || !InflateTake(s, 4, hclen))
        return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 || hdist > 30)
        return false;
    uint8_t lengths[320] = {};
    for (uint32_t i = 0; i < hclen; ++i)
    {
        uint32_t value = 0;
        if (!InflateTake(s, 3, value))
            return false;
        lengths[InflateCodeLengthOrder[i]] = uint8_t(value);
    }
    HuffmanTable lengthCodes;
    if (!BuildTables(lengthCodes, lengths, 19))
        return false;
    std::memset(lengths, 0, sizeof(lengths));
    const uint32_t total = hlit + hdist;
    uint32_t index = 0;
    while (index < total)
    {
        const int32_t symbol = InflateDecodeSymbol(s, lengthCodes);
        if (symbol < 0)
            return false;
        if (symbol < 16)
        {
            lengths[index++] = uint8_t(symbol);
            continue;
        }
        uint8_t repeated = 0;
        uint32_t run = 0;
        uint32_t extra = 0;
        if (symbol == 16)
        {
            if (index == 0 || !InflateTake(s, 2, extra))
                return false;
            repeated = lengths[index - 1];
            run = 3 + extra;
        }
        else if (symbol == 17)
        {
            if (!InflateTake(s, 3, extra))
                return false;
            run = 3 + extra;
        }
        else
        {
            if (!InflateTake(s, 7, extra))
                return false;
            run = 11 + extra;
        }
        if (index + run > total)
            return false;
        std::fill(lengths + index, lengths + index + run, repeated);
        index += run;
    }
    if (lengths[256] == 0)
        return false;
    HuffmanTable literals;
    HuffmanTable distances;
    if (!BuildTables(literals, lengths, hlit) || !BuildTables(distances, lengths + hlit, hdist))
        return false;
    return DecodeBlock(s, literals, distances);
}

bool InflateDecodeStream(DecodeState& s)
{
    for (;;)
    {
        uint32_t final = 0;
        uint32_t type = 0;
        if (!InflateTake(s, 1, final) || !InflateTake(s, 2, type))
            return false;
        bool blockOk = false;
        if (type == 0)
            blockOk = InflateStored(s);
        else if (type == 1)
            blockOk = DecodeBlock(s, InflateFixed().Lengths, InflateFixed().Distances);
        else if (type == 2)
            blockOk = InflateDynamic(s);
        if (!blockOk)
            return false;
        if (final != 0)
            return true;
    }
}
} // namespace

bool BuildTables(HuffmanTable& table, const uint8_t* lengths, uint32_t count)
{
    table = HuffmanTable{};
    if (count > 288)
        return false;
    for (uint32_t symbol = 0; symbol < count; ++symbol)
    {
        if (lengths[symbol] > 15)
            return false;
        ++table.Counts[lengths[symbol]];
    }
    if (table.Counts[0] == count)
        return true; // no codes: nothing decodes from this table
    int32_t left = 1;
    for (uint32_t length = 1; length <= 15; ++length)
    {
        left = (left << 1) - table.Counts[length];
        if (left < 0)
            return false; // over-subscribed
    }
    uint16_t offsets[16] = {};
    for (uint32_t length = 1; length < 15; ++length)
        offsets[length + 1] = uint16_t(offsets[length] + table.Counts[length]);
    for (uint32_t symbol = 0; symbol < count; ++symbol)
        if (lengths[symbol] != 0)
            table.Symbols[offsets[lengths[symbol]]++] = uint16_t(symbol);

    // Fast entries: each code of at most FastBits bits, bit-reversed (codes arrive most significant bit
    // first), repeated over every value of the bits that follow it.
    uint32_t code = 0;
    uint32_t index = 0;
    for (uint32_t length = 1; length <= FastBits; ++length)
    {
        for (uint32_t n = 0; n < table.Counts[length]; ++n, ++code, ++index)
        {
            uint32_t reversed = 0;
            for (uint32_t bit = 0; bit < length; ++bit)
                reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
            const uint16_t entry = uint16_t(table.Symbols[index] << 4 | length);
            for (uint32_t fill = reversed; fill < (1u << FastBits); fill += 1u << length)
                table.Fast[fill] = entry;
        }
        code <<= 1;
    }
    return true;
}

bool DecodeBlock(DecodeState& s, const HuffmanTable& lengths, const HuffmanTable& distances)
{
    uint8_t* out = s.Buffer;
    for (;;)
    {
        // One refill covers a whole length/distance pair: 15 + 5 + 15 + 13 bits.
        if (s.BitCount < 48 + s.PaddingBits)
            InflateRefill(s);
        const uint16_t entry = lengths.Fast[s.Bits & ((1u << FastBits) - 1)];
        int32_t symbol;
        if (entry != 0)
        {
            symbol = entry >> 4;
            if (!InflateConsume(s, entry & 15u))
                return false;
        }
        else if ((symbol = InflateDecodeSlow(s, lengths)) < 0)
            return false;

        if (symbol < 256)
        {
            if (s.Size >= s.Room)
                return false;
            if (s.Size >= s.Capacity)
            {
                if (!InflateReserve(s, 1))
                    return false;
                out = s.Buffer;
            }
            out[s.Size++] = uint8_t(symbol);
            continue;
        }
        if (symbol == 256)
            return true;
        if (symbol >= 286)
            return false;
        const uint32_t lengthIndex = uint32_t(symbol - 257);
        const uint32_t lengthExtra = InflateLengthExtra[lengthIndex];
        const size_t length = InflateLengthBase[lengthIndex] + uint32_t(s.Bits & ((1u << lengthExtra) - 1));
        if (!InflateConsume(s, lengthExtra))
            return false;

        const uint16_t distanceEntry = distances.Fast[s.Bits & ((1u << FastBits) - 1)];
        int32_t distanceSymbol;
        if (distanceEntry != 0)
        {
            distanceSymbol = distanceEntry >> 4;
            if (!InflateConsume(s, distanceEntry & 15u))
                return false;
        }
        else if ((distanceSymbol = InflateDecodeSlow(s, distances)) < 0)
            return false;
        if (distanceSymbol >= 30)
            return false;
        const uint32_t distanceExtra = InflateDistanceExtra[distanceSymbol];
        const size_t distance = InflateDistanceBase[distanceSymbol] + uint32_t(s.Bits & ((1u << distanceExtra) - 1));
        if (!InflateConsume(s, distanceExtra))
            return false;
        // Only bytes this call decoded are reachable: what the vector held before belongs to the caller.
        if (distance > s.Size || uint64_t(s.Size) + length > s.Room)
            return false;
        if (s.Size + length > s.Capacity)
        {
            if (!InflateReserve(s, length))
                return false;
            out = s.Buffer;
        }
        uint8_t* destination = out + s.Size;
        const uint8_t* source = destination - distance;
        if (distance >= length)
            std::memcpy(destination, source, length);
        else if (distance == 1)
            std::memset(destination, *source, length);
        else
            for (size_t i = 0; i < length; ++i)
                destination[i] = source[i]; // overlapping: each byte may be one just written
        s.Size += length;
    }
}

bool Decode(std::span<const uint8_t> input, std::pmr::vector<uint8_t>& output, uint64_t limit)
{
    DecodeState s;
    s.Next = input.data();
    s.End = input.data() + input.size();
    s.Output = &output;
    s.Before = output.size();
    s.Buffer = output.data() + s.Before;
    s.Room = limit > output.size() ? limit - output.size() : 0;
    // A first guess of the output's size saves most regrowth; the limit caps it.
    const bool ok = InflateReserve(s, size_t(std::min<uint64_t>(s.Room, std::max<uint64_t>(uint64_t(input.size()) * 4, 65536))))
        && InflateDecodeStream(s);
    output.resize(s.Before + s.Size);
    return ok;
}
} // namespace Inflate

#pragma once
// A plain canonical-Huffman DEFLATE decoder that reads one bit at a time, written straight from the
// format: the tests and the fuzz target hold the table-driven decoder to its results and refusals.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace InflateReference
{
struct Bits
{
    std::span<const uint8_t> In;
    size_t Byte = 0;
    uint32_t Bit = 0;
    bool Take(uint32_t count, uint32_t& value)
    {
        value = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (Byte >= In.size())
                return false;
            value |= uint32_t((In[Byte] >> Bit) & 1u) << i;
            if (++Bit == 8)
            {
                Bit = 0;
                ++Byte;
            }
        }
        return true;
    }
};

struct Table
{
    uint16_t Counts[16] = {};
    uint16_t Symbols[288] = {};
};

inline bool Build(Table& t, const uint8_t* lengths, uint32_t n)
{
    t = Table{};
    for (uint32_t i = 0; i < n; ++i)
        ++t.Counts[lengths[i]];
    if (t.Counts[0] == n)
        return true;
    int left = 1;
    for (int len = 1; len <= 15; ++len)
    {
        left = left * 2 - t.Counts[len];
        if (left < 0)
            return false;
    }
    uint16_t offs[16] = {};
    for (int len = 1; len < 15; ++len)
        offs[len + 1] = uint16_t(offs[len] + t.Counts[len]);
    for (uint32_t i = 0; i < n; ++i)
        if (lengths[i] != 0)
            t.Symbols[offs[lengths[i]]++] = uint16_t(i);
    return true;
}

inline int Symbol(Bits& b, const Table& t)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len)
    {
        uint32_t bit = 0;
        if (!b.Take(1, bit))
            return -1;
        code |= int(bit);
        const int count = t.Counts[len];
        if (code - count < first)
            return t.Symbols[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

inline bool Block(Bits& b, std::vector<uint8_t>& out, size_t start, uint64_t limit, const Table& lit, const Table& dist)
{
    static const uint16_t lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint16_t dbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const uint8_t dextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;)
    {
        const int s = Symbol(b, lit);
        if (s < 0)
            return false;
        if (s < 256)
        {
            if (out.size() >= limit)
                return false;
            out.push_back(uint8_t(s));
            continue;
        }
        if (s == 256)
            return true;
        if (s >= 286)
            return false;
        uint32_t extra = 0;
        if (!b.Take(lextra[s - 257], extra))
            return false;
        const size_t length = lbase[s - 257] + extra;
        const int d = Symbol(b, dist);
        if (d < 0 || d >= 30)
            return false;
        if (!b.Take(dextra[d], extra))
            return false;
        const size_t distance = dbase[d] + extra;
        if (distance > out.size() - start || out.size() + length > limit)
            return false;
        for (size_t i = 0; i < length; ++i)
            out.push_back(out[out.size() - distance]);
    }
}

inline bool Decode(std::span<const uint8_t> in, std::vector<uint8_t>& out, uint64_t limit)
{
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    Bits b{in};
    const size_t start = out.size();
    for (;;)
    {
        uint32_t final = 0, type = 0;
        if (!b.Take(1, final) || !b.Take(2, type))
            return false;
        if (type == 0)
        {
            if (b.Bit != 0)
            {
                b.Bit = 0;
                ++b.Byte;
            }
            if (b.Byte + 4 > in.size())
                return false;
            const uint32_t len = in[b.Byte] | uint32_t(in[b.Byte + 1]) << 8;
            const uint32_t nlen = in[b.Byte + 2] | uint32_t(in[b.Byte + 3]) << 8;
            b.Byte += 4;
            if ((len ^ nlen) != 0xFFFF || b.Byte + len > in.size() || out.size() + len > limit)
                return false;
            out.insert(out.end(), in.begin() + long(b.Byte), in.begin() + long(b.Byte + len));
            b.Byte += len;
        }
        else if (type == 1)
        {
            uint8_t l[288];
            for (int i = 0; i < 288; ++i)
                l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            uint8_t d[30];
            for (auto& x : d)
                x = 5;
            Table lit, dist;
            Build(lit, l, 288);
            Build(dist, d, 30);
            if (!Block(b, out, start, limit, lit, dist))
                return false;
        }
        else if (type == 2)
        {
            uint32_t hlit = 0, hdist = 0, hclen = 0;
            if (!b.Take(5, hlit) || !b.Take(5, hdist) || !b.Take(4, hclen))
                return false;
            hlit += 257;
            hdist += 1;
            hclen += 4;
            if (hlit > 286 || hdist > 30)
                return false;
            uint8_t lengths[320] = {};
            for (uint32_t i = 0; i < hclen; ++i)
            {
                uint32_t v = 0;
                if (!b.Take(3, v))
                    return false;
                lengths[order[i]] = uint8_t(v);
            }
            Table codes;
            if (!Build(codes, lengths, 19))
                return false;
            uint8_t all[320] = {};
            uint32_t index = 0;
            while (index < hlit + hdist)
            {
                const int s = Symbol(b, codes);
                if (s < 0)
                    return false;
                if (s < 16)
                {
                    all[index++] = uint8_t(s);
                    continue;
                }
                uint8_t value = 0;
                uint32_t run = 0, extra = 0;
                if (s == 16)
                {
                    if (index == 0 || !b.Take(2, extra))
                        return false;
                    value = all[index - 1];
                    run = 3 + extra;
                }
                else if (s == 17)
                {
                    if (!b.Take(3, extra))
                        return false;
                    run = 3 + extra;
                }
                else
                {
                    if (!b.Take(7, extra))
                        return false;
                    run = 11 + extra;
                }
                if (index + run > hlit + hdist)
                    return false;
                while (run-- > 0)
                    all[index++] = value;
            }
            if (all[256] == 0)
                return false;
            Table lit, dist;
            if (!Build(lit, all, hlit) || !Build(dist, all + hlit, hdist))
                return false;
            if (!Block(b, out, start, limit, lit, dist))
                return false;
        }
        else
            return false;
        if (final)
            return true;
    }
}
} // namespace InflateReference

#include "Net/Inflate.h"
#include "Net/Tests/InflateReference.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> InflateTestDeflate(const std::vector<uint8_t>& data, int level, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    std::vector<uint8_t> packed(deflateBound(&stream, uLong(data.size())) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = packed.data();
    stream.avail_out = uInt(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// Text-like, repetitive and random stretches: every block type and code shape zlib picks shows up.
std::vector<uint8_t> InflateTestMixed(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> data;
    const std::string words[] = {"tarnholm ", "mirl ", "lantern ", "the ", "quillfern ", "\n", "item:", "0123 "};
    while (data.size() < size)
    {
        const uint32_t kind = random() % 4;
        const size_t run = 16 + random() % 512;
        for (size_t i = 0; i < run && data.size() < size; ++i)
        {
            if (kind == 0)
                data.push_back(uint8_t(random()));
            else if (kind == 1)
                data.push_back(uint8_t('a' + i % 3));
            else
                for (char c : words[random() % 8])
                    data.push_back(uint8_t(c));
        }
    }
    data.resize(size);
    return data;
}

struct InflateTestBitWriter
{
    std::vector<uint8_t> Bytes;
    uint32_t Used = 8;
    void Put(uint32_t value, uint32_t count) // least significant bit first
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (Used == 8)
            {
                Bytes.push_back(0);
                Used = 0;
            }
            Bytes.back() |= uint8_t(((value >> i) & 1u) << Used++);
        }
    }
    void Code(uint32_t code, uint32_t length) // Huffman codes go most significant bit first
    {
        for (uint32_t i = length; i-- > 0;)
            Put((code >> i) & 1u, 1);
    }
    // Fixed-code literal or length symbol.
    void Fixed(uint32_t symbol)
    {
        if (symbol < 144)
            Code(0x30 + symbol, 8);
        else if (symbol < 256)
            Code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            Code(symbol - 256, 7);
        else
            Code(0xC0 + symbol - 280, 8);
    }
};

struct InflateTestResult
{
    bool Ok = false;
    std::vector<uint8_t> Bytes;
};

InflateTestResult InflateTestOurs(std::span<const uint8_t> input, uint64_t limit, const std::vector<uint8_t>& prefix = {})
{
    std::pmr::vector<uint8_t> out(prefix.begin(), prefix.end());
    InflateTestResult result;
    result.Ok = Inflate::Decode(input, out, limit);
    result.Bytes.assign(out.begin(), out.end());
    return result;
}

InflateTestResult InflateTestRef(std::span<const uint8_t> input, uint64_t limit, const std::vector<uint8_t>& prefix = {})
{
    InflateTestResult result;
    result.Bytes = prefix;
    result.Ok = InflateReference::Decode(input, result.Bytes, limit);
    return result;
}
} // namespace

TEST(Inflate, ZlibStreamsAtSeveralLevelsAndStrategies)
{
    const std::vector<uint8_t> data = InflateTestMixed(300000, 7);
    struct Case { const char* Name; int Level; int Strategy; };
    const Case cases[] = {{"stored", 0, Z_DEFAULT_STRATEGY}, {"fastest", 1, Z_DEFAULT_STRATEGY},
                          {"default", 6, Z_DEFAULT_STRATEGY}, {"best", 9, Z_DEFAULT_STRATEGY},
                          {"fixed codes", 6, Z_FIXED},         {"huffman only", 6, Z_HUFFMAN_ONLY},
                          {"runs", 6, Z_RLE}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> packed = InflateTestDeflate(data, c.Level, c.Strategy);
        const InflateTestResult result = InflateTestOurs(packed, UINT64_MAX);
        ASSERT_TRUE(result.Ok);
        EXPECT_EQ(result.Bytes, data);
    }
    // Empty input data and a tiny one.
    for (const std::vector<uint8_t>& small : {std::vector<uint8_t>{}, std::vector<uint8_t>{'q'}})
    {
        const InflateTestResult result = InflateTestOurs(InflateTestDeflate(small, 6), UINT64_MAX);
        EXPECT_TRUE(result.Ok);
        EXPECT_EQ(result.Bytes, small);
    }
}

TEST(Inflate, HandMadeStreams)
{
    // One final fixed block holding only the end-of-block code.
    const std::vector<uint8_t> empty = {0x03, 0x00};
    InflateTestResult result = InflateTestOurs(empty, 0);
    EXPECT_TRUE(result.Ok);
    EXPECT_TRUE(result.Bytes.empty());

    // Stored block of 5; then the same with a bad complement.
    const std::vector<uint8_t> stored = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    result = InflateTestOurs(stored, 100);
    EXPECT_TRUE(result.Ok);
    EXPECT_EQ(std::string(result.Bytes.begin(), result.Bytes.end()), "hello");
    std::vector<uint8_t> badComplement = stored;
    badComplement[3] = 0xFB;
    EXPECT_FALSE(InflateTestOurs(badComplement, 100).Ok);

    // 'a', then length 10 at distance 1: eleven 'a'.
    InflateTestBitWriter repeat;
    repeat.Put(1, 1);
    repeat.Put(1, 2);
    repeat.Fixed('a');
    repeat.Fixed(264); // length 10
    repeat.Code(0, 5); // distance 1
    repeat.Fixed(256);
    result = InflateTestOurs(repeat.Bytes, 100);
    EXPECT_TRUE(result.Ok);
    EXPECT_EQ(std::string(result.Bytes.begin(), result.Bytes.end()), std::string(11, 'a'));

    // Data after the final block (a zlib checksum, say) is ignored.
    std::vector<uint8_t> trailing = repeat.Bytes;
    trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(InflateTestOurs(trailing, 100).Bytes.size(), 11u);

    // A dynamic block whose end-of-block code has length 0: HLIT 257, HDIST 1, four code-length codes.
    InflateTestBitWriter noEnd;
    noEnd.Put(1, 1);
    noEnd.Put(2, 2);
    noEnd.Put(0, 5);
    noEnd.Put(0, 5);
    noEnd.Put(0, 4);
    noEnd.Put(0, 3); // length code 16: none
    noEnd.Put(1, 3); // 17: 1 bit
    noEnd.Put(1, 3); // 18: 1 bit
    noEnd.Put(0, 3); // 0: none
    for (int i = 0; i < 3; ++i)
    {
        noEnd.Code(1, 1); // 18: 138 zeros
        noEnd.Put(127, 7);
    }
    EXPECT_FALSE(InflateTestOurs(noEnd.Bytes, 100).Ok);
    EXPECT_FALSE(InflateTestRef(noEnd.Bytes, 100).Ok);

    struct Case { const char* Name; std::vector<uint8_t> Stream; };
    const Case refused[] = {
        {"block type 3", {0x07, 0x00}},
        {"nothing", {}},
        {"stored, short of its length", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e'}},
        {"stored, no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}},
        {"HLIT over 286", {0xFD, 0x07}},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(InflateTestOurs(c.Stream, 100).Ok);
        EXPECT_FALSE(InflateTestRef(c.Stream, 100).Ok);
    }
}

TEST(Inflate, LimitHoldsOnTheWholeVector)
{
    const std::vector<uint8_t> data = InflateTestMixed(5000, 3);
    for (int level : {0, 6})
    {
        SCOPED_TRACE(level);
        const std::vector<uint8_t> packed = InflateTestDeflate(data, level);
        EXPECT_TRUE(InflateTestOurs(packed, data.size()).Ok);
        const InflateTestResult over = InflateTestOurs(packed, data.size() - 1);
        EXPECT_FALSE(over.Ok);
        EXPECT_LE(over.Bytes.size(), data.size() - 1);
        // Bytes already in the vector count toward the limit.
        const std::vector<uint8_t> prefix(10, 'p');
        EXPECT_TRUE(InflateTestOurs(packed, data.size() + 10, prefix).Ok);
        EXPECT_FALSE(InflateTestOurs(packed, data.size() + 9, prefix).Ok);
    }
}

TEST(Inflate, DistancesReachOnlyBytesOfThisCall)
{
    // Length 3 at distance 3 straight away: the only bytes that far back are the caller's.
    InflateTestBitWriter reachBack;
    reachBack.Put(1, 1);
    reachBack.Put(1, 2);
    reachBack.Fixed(257); // length 3
    reachBack.Code(2, 5); // distance 3
    reachBack.Fixed(256);
    const std::vector<uint8_t> prefix = {'x', 'y', 'z'};
    const InflateTestResult result = InflateTestOurs(reachBack.Bytes, 100, prefix);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Bytes, prefix); // what the caller had stays as it was
    EXPECT_FALSE(InflateTestOurs(reachBack.Bytes, 100).Ok);
}

TEST(Inflate, AgreesWithTheBitAtATimeDecoderOnDamagedStreams)
{
    std::mt19937 random(1234);
    const std::vector<uint8_t> data = InflateTestMixed(4000, 11);
    std::vector<std::vector<uint8_t>> bases;
    for (int level : {0, 1, 6, 9})
        bases.push_back(InflateTestDeflate(data, level));
    bases.push_back(InflateTestDeflate(data, 6, Z_FIXED));
    bases.push_back(InflateTestDeflate(data, 6, Z_HUFFMAN_ONLY));
    int disagreements = 0;
    for (const std::vector<uint8_t>& base : bases)
    {
        // Every cut of the stream fails, as the reference says.
        for (size_t cut = 0; cut < base.size(); cut += 1 + cut / 16)
        {
            const std::span<const uint8_t> head(base.data(), cut);
            const InflateTestResult ours = InflateTestOurs(head, UINT64_MAX);
            const InflateTestResult reference = InflateTestRef(head, UINT64_MAX);
            disagreements += ours.Ok != reference.Ok;
        }
        for (int trial = 0; trial < 400; ++trial)
        {
            std::vector<uint8_t> damaged = base;
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; ++f)
                damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            const uint64_t limit = trial % 3 == 0 ? uint64_t(random() % 5000) : UINT64_MAX;
            const InflateTestResult ours = InflateTestOurs(damaged, limit);
            const InflateTestResult reference = InflateTestRef(damaged, limit);
            const bool same = ours.Ok == reference.Ok && (!ours.Ok || ours.Bytes == reference.Bytes);
            disagreements += !same;
            EXPECT_LE(ours.Bytes.size(), limit);
        }
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(Inflate, BuildTablesRefusesOverSubscribedCodesOnly)
{
    Inflate::HuffmanTable table;
    const uint8_t over[] = {1, 1, 1};
    const uint8_t incomplete[] = {1, 0, 2};
    const uint8_t none[] = {0, 0, 0};
    const uint8_t complete[] = {1, 2, 2};
    EXPECT_FALSE(Inflate::BuildTables(table, over, 3));
    EXPECT_TRUE(Inflate::BuildTables(table, incomplete, 3));
    EXPECT_TRUE(Inflate::BuildTables(table, none, 3));
    EXPECT_TRUE(Inflate::BuildTables(table, complete, 3));
    EXPECT_EQ(table.Counts[1], 1);
    EXPECT_EQ(table.Counts[2], 2);
}

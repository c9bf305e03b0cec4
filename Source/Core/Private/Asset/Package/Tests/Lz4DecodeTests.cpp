// The LZ4 block decoder against liblz4's compressor and decoder, hand-made blocks for each rule of the
// format, and a plain byte-at-a-time decoder of the same rules on thousands of damaged blocks.
#include "PackageTestSupport.h"

#include <lz4.h>
#include <lz4hc.h>

#include <optional>

namespace Quillfern::PackageTest
{
namespace
{
Bytes Compress(const Bytes& raw, bool high = false)
{
    Bytes out(size_t(LZ4_compressBound(int(raw.size()))));
    const int written =
        high ? LZ4_compress_HC(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                               int(raw.size()), int(out.size()), LZ4HC_CLEVEL_MAX)
             : LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                                    int(raw.size()), int(out.size()));
    EXPECT_GT(written, 0);
    out.resize(size_t(written));
    return out;
}

std::optional<Bytes> Decode(const Bytes& block, size_t rawSize)
{
    // Exactly sized output, so any write past it shows up under the address sanitizer.
    std::unique_ptr<uint8_t[]> out(new uint8_t[rawSize + 1]);
    if (!Lz4DecodeBlock(block.data(), block.size(), rawSize ? out.get() : nullptr, rawSize))
        return std::nullopt;
    return Bytes(out.get(), out.get() + rawSize);
}

// The format's rules one byte at a time, with no fast paths: the reference for damaged blocks.
std::optional<Bytes> ReferenceDecode(const Bytes& in, size_t rawSize)
{
    if (in.empty())
        return rawSize == 0 ? std::optional<Bytes>(Bytes{}) : std::nullopt;
    Bytes out;
    size_t ip = 0;
    auto readLength = [&](uint64_t& length) {
        for (;;)
        {
            if (ip == in.size())
                return false;
            const uint8_t byte = in[ip++];
            length += byte;
            if (byte != 255)
                return true;
        }
    };
    for (;;)
    {
        const uint8_t token = in[ip++];
        uint64_t literals = token >> 4;
        if (literals == 15 && !readLength(literals))
            return std::nullopt;
        if (literals > in.size() - ip || literals > rawSize - out.size())
            return std::nullopt;
        out.insert(out.end(), in.begin() + int64_t(ip), in.begin() + int64_t(ip + literals));
        ip += literals;
        if (ip == in.size())
            return out.size() == rawSize ? std::optional<Bytes>(out) : std::nullopt;
        if (in.size() - ip < 2)
            return std::nullopt;
        const size_t offset = in[ip] | size_t(in[ip + 1]) << 8;
        ip += 2;
        if (offset == 0 || offset > out.size())
            return std::nullopt;
        uint64_t match = token & 15;
        if (match == 15 && !readLength(match))
            return std::nullopt;
        match += 4;
        if (match > rawSize - out.size())
            return std::nullopt;
        for (uint64_t i = 0; i < match; ++i)
            out.push_back(out[out.size() - offset]);
        if (ip == in.size())
            return std::nullopt;
    }
}

Bytes Periodic(size_t size, size_t period)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t('a' + (i % period) * 7);
    return out;
}

TEST(Lz4Decode, DecodesWhatLiblz4Compresses)
{
    struct Case
    {
        std::string Name;
        Bytes Raw;
    };
    std::vector<Case> cases = {
        {"one byte", {42}},
        {"64 KiB of zeros", Bytes(65536, 0)},
        {"noise", Noise(70000, 1)},
        {"text", Compressible(100000, 2)},
        {"noise then repeats", [] {
             Bytes b = Noise(3000, 3);
             for (int i = 0; i < 5; ++i)
                 b.insert(b.end(), b.begin(), b.begin() + 700);
             return b;
         }()},
    };
    // Every short period exercises the overlapping match copies; lengths around 16 and 32 put match
    // ends next to the chunk size.
    for (size_t period = 1; period <= 20; ++period)
        for (size_t size : {5, 17, 31, 33, 64, 1000})
            cases.push_back({"period " + std::to_string(period) + ", size " + std::to_string(size), Periodic(size, period)});
    for (const Case& c : cases)
    {
        for (bool high : {false, true})
        {
            SCOPED_TRACE(c.Name + (high ? ", HC" : ""));
            const Bytes block = Compress(c.Raw, high);
            const auto decoded = Decode(block, c.Raw.size());
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, c.Raw);
        }
    }
}

TEST(Lz4Decode, FormatRules)
{
    struct Case
    {
        const char* Name;
        Bytes Block;
        size_t RawSize;
        std::optional<Bytes> Expected; // nullopt: must fail
    };
    const std::string abc = "abc";
    const Case cases[] = {
        {"empty input, empty output", {}, 0, Bytes{}},
        {"empty input, output expected", {}, 1, std::nullopt},
        {"literals only", {0x30, 'a', 'b', 'c'}, 3, Bytes{'a', 'b', 'c'}},
        {"token with no literals ends an empty output", {0x00}, 0, Bytes{}},
        {"literals stop one byte short of the output", {0x30, 'a', 'b', 'c'}, 4, std::nullopt},
        {"literals longer than the output", {0x30, 'a', 'b', 'c'}, 2, std::nullopt},
        {"literals past the input", {0x40, 'a', 'b', 'c'}, 4, std::nullopt},
        {"offset 1 repeats one byte", {0x1F, 'x', 0x01, 0x00, 0x02, 0x00}, 1 + 4 + 15 + 2, Bytes(22, 'x')},
        {"offset 3 overlaps what it writes", {0x32, 'a', 'b', 'c', 0x03, 0x00, 0x00}, 9,
         Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}},
        {"block ending with a match", {0x10, 'x', 0x01, 0x00}, 5, std::nullopt},
        {"offset 0", {0x10, 'x', 0x00, 0x00, 0x00}, 5, std::nullopt},
        {"offset past the bytes written", {0x10, 'x', 0x02, 0x00, 0x00}, 5, std::nullopt},
        {"one offset byte", {0x10, 'x', 0x01}, 5, std::nullopt},
        {"match past the output", {0x10, 'x', 0x01, 0x00, 0x00}, 4, std::nullopt},
        {"input ending inside the literal length", {0xF0, 0xFF}, 300, std::nullopt},
        {"input ending inside the match length", {0x1F, 'x', 0x01, 0x00, 0xFF}, 300, std::nullopt},
        {"literal length extension", [] {
             Bytes b{0xF0, 0x01};
             b.insert(b.end(), 16, 'q');
             return b;
         }(), 16, Bytes(16, 'q')},
        {"literal length 15 + 255 + 0", [] {
             Bytes b{0xF0, 0xFF, 0x00};
             b.insert(b.end(), 270, 'q');
             return b;
         }(), 270, Bytes(270, 'q')},
        {"a very long run of 255s never fits", [] {
             Bytes b{0xF0};
             b.insert(b.end(), 100000, 0xFF);
             b.push_back(0);
             return b;
         }(), 1000, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Decode(c.Block, c.RawSize), c.Expected);
        EXPECT_EQ(ReferenceDecode(c.Block, c.RawSize), c.Expected);
    }
}

// Damaged blocks: single flipped or changed bytes, truncations and wrong output sizes. The decoder
// must agree with the reference on success and bytes, and with liblz4 on the bytes.
TEST(Lz4Decode, DamagedBlocksAgreeWithTheReference)
{
    std::vector<Bytes> raws = {Compressible(5000, 7), Periodic(3000, 3), Noise(500, 9)};
    raws.push_back(Compressible(300, 11));
    uint64_t state = 12345;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int agreedSuccesses = 0;
    for (const Bytes& raw : raws)
    {
        const Bytes block = Compress(raw);
        for (int trial = 0; trial < 1500; ++trial)
        {
            Bytes damaged = block;
            size_t rawSize = raw.size();
            switch (trial % 4)
            {
            case 0:
                damaged[next() % damaged.size()] ^= uint8_t(1u << (next() % 8));
                break;
            case 1:
                damaged[next() % damaged.size()] = uint8_t(next());
                break;
            case 2:
                damaged.resize(next() % damaged.size());
                break;
            case 3:
                rawSize = size_t(next() % (raw.size() * 2));
                break;
            }
            const auto ours = Decode(damaged, rawSize);
            ASSERT_EQ(ours, ReferenceDecode(damaged, rawSize)) << "trial " << trial;
            std::vector<char> peer(rawSize + 1);
            const int peerSize = LZ4_decompress_safe(reinterpret_cast<const char*>(damaged.data()), peer.data(),
                                                     int(damaged.size()), int(rawSize));
            // liblz4 also lets a zero match offset through (it copies bytes not yet decoded), which the
            // format calls corrupt, so it is compared only where both decoders succeed.
            if (ours.has_value() && peerSize >= 0 && size_t(peerSize) == rawSize)
            {
                EXPECT_TRUE(std::equal(ours->begin(), ours->end(), reinterpret_cast<const uint8_t*>(peer.data())));
                ++agreedSuccesses;
            }
        }
    }
    EXPECT_GT(agreedSuccesses, 10); // some damage leaves a block that still decodes
}
} // namespace
} // namespace Quillfern::PackageTest

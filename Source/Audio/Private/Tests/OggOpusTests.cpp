// Ogg Opus files repacked into clip Opus data: packets split across pages in every way give the same
// clip, and damaged or unsupported files are refused with their reason. The pages are written here from
// the published Ogg layout (CRC computed bit by bit), independently of the reader.
#include <Quillfern/Audio/AudioCodecs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
uint32_t OggTestCrc(const uint8_t* bytes, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= uint32_t(bytes[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void OggTestPut(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + i] = uint8_t(value >> (8 * i));
}

struct OggTestPage
{
    size_t Offset = 0;
    size_t Size = 0;
};

std::vector<OggTestPage> OggTestPages(const std::vector<uint8_t>& file)
{
    std::vector<OggTestPage> pages;
    for (size_t at = 0; at + 27 <= file.size();)
    {
        size_t body = 0;
        for (uint32_t s = 0; s < file[at + 26]; ++s)
            body += file[at + 27 + s];
        const size_t size = 27 + file[at + 26] + body;
        pages.push_back({at, size});
        at += size;
    }
    return pages;
}

// Recomputes every page's CRC (after a test changed a field).
void OggTestReseal(std::vector<uint8_t>& file)
{
    for (const OggTestPage& p : OggTestPages(file))
    {
        OggTestPut(file, p.Offset + 22, 0, 4);
        OggTestPut(file, p.Offset + 22, OggTestCrc(file.data() + p.Offset, p.Size), 4);
    }
}

// Writes packets as one logical stream; each page body holds at most pageLimit bytes (headers end their
// pages); audio pages carry 960 × completed audio packets, the last page endGranule.
std::vector<uint8_t> OggTestFile(const std::vector<std::vector<uint8_t>>& packets, size_t pageLimit, int64_t endGranule)
{
    std::vector<uint8_t> file;
    std::vector<uint8_t> lacing, body;
    uint32_t sequence = 0;
    size_t completedAudio = 0;
    bool continued = false;
    bool completedOnPage = false;
    auto flush = [&](bool last) {
        const size_t at = file.size();
        file.resize(at + 27 + lacing.size());
        std::memcpy(file.data() + at, "OggS", 4);
        file[at + 5] = uint8_t((continued ? 1 : 0) | (sequence == 0 ? 2 : 0) | (last ? 4 : 0));
        int64_t granule = 0;
        if (sequence >= 2 || completedAudio > 0)
            granule = last ? endGranule : completedOnPage ? int64_t(completedAudio * 960) : -1;
        OggTestPut(file, at + 6, uint64_t(granule), 8);
        OggTestPut(file, at + 14, 0x5EA1u, 4);
        OggTestPut(file, at + 18, sequence++, 4);
        file[at + 26] = uint8_t(lacing.size());
        std::memcpy(file.data() + at + 27, lacing.data(), lacing.size());
        file.insert(file.end(), body.begin(), body.end());
        continued = !lacing.empty() && lacing.back() == 255;
        lacing.clear();
        body.clear();
        completedOnPage = false;
    };
    for (size_t k = 0; k < packets.size(); ++k)
    {
        const std::vector<uint8_t>& p = packets[k];
        size_t left = p.size();
        size_t from = 0;
        while (true)
        {
            if (lacing.size() == 255 || body.size() >= pageLimit)
                flush(false);
            const size_t lace = std::min<size_t>({left, 255, pageLimit - body.size()});
            const bool ends = lace == left && lace < 255;
            if (!ends && lace < 255)
            {
                // A lace below 255 would end the packet here: move on to a fresh page instead.
                flush(false);
                continue;
            }
            lacing.push_back(uint8_t(lace));
            body.insert(body.end(), p.begin() + from, p.begin() + from + lace);
            from += lace;
            left -= lace;
            if (ends)
                break;
        }
        if (k >= 2)
            ++completedAudio, completedOnPage = true;
        if (k < 2 || k + 1 == packets.size())
            flush(k + 1 == packets.size());
    }
    OggTestReseal(file);
    return file;
}

std::vector<uint8_t> OggTestHead(uint8_t channels, uint16_t preSkip, uint8_t family, std::vector<uint8_t> table = {})
{
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels, uint8_t(preSkip),
                                 uint8_t(preSkip >> 8), 0x80, 0xBB, 0, 0, 0, 0, family};
    head.insert(head.end(), table.begin(), table.end());
    return head;
}

// A 20 ms CELT packet of the given size (the TOC is all the reader looks at; libopus decodes it later).
std::vector<uint8_t> OggTestAudio(size_t size, uint8_t seed)
{
    std::vector<uint8_t> p(size, seed);
    p[0] = 0xF8;
    return p;
}

struct OggTestStream
{
    std::vector<std::vector<uint8_t>> Packets;
    std::vector<uint8_t> Expected; // the clip data Pack must make
};

OggTestStream OggTestStereo()
{
    OggTestStream s;
    s.Packets.push_back(OggTestHead(2, 312, 0));
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
    s.Packets.push_back(tags);
    const size_t sizes[] = {3, 255, 510, 600, 1, 40};
    s.Expected.assign(16, 0);
    s.Expected[0] = 1;
    s.Expected[1] = 1;
    s.Expected[2] = 0;
    s.Expected[3] = 1;
    for (size_t k = 0; k < std::size(sizes); ++k)
    {
        s.Packets.push_back(OggTestAudio(sizes[k], uint8_t(k + 1)));
        s.Expected.push_back(uint8_t(sizes[k]));
        s.Expected.push_back(uint8_t(sizes[k] >> 8));
    }
    for (size_t k = 2; k < s.Packets.size(); ++k)
        s.Expected.insert(s.Expected.end(), s.Packets[k].begin(), s.Packets[k].end());
    return s;
}
} // namespace

TEST(OggOpus, PacketsSplitAcrossPagesPackTheSame)
{
    const OggTestStream s = OggTestStereo();
    // 6 audio packets: a 1-frame trim up to a whole packet's worth but one.
    for (const int64_t endGranule : {6 * 960, 5 * 960 + 1, 5 * 960 + 500})
        for (const size_t pageLimit : {size_t(255 * 255), size_t(255), size_t(510), size_t(1000), size_t(300)})
        {
            SCOPED_TRACE(testing::Message() << "page limit " << pageLimit << " end " << endGranule);
            const std::vector<uint8_t> file = OggTestFile(s.Packets, pageLimit, endGranule);
            std::vector<uint8_t> out;
            uint32_t channels = 0;
            uint64_t frames = 0;
            std::string error;
            ASSERT_TRUE(OggOpus::Pack(file.data(), file.size(), out, channels, frames, error)) << error;
            EXPECT_EQ(channels, 2u);
            EXPECT_EQ(frames, uint64_t(endGranule - 960));
            EXPECT_EQ(out, s.Expected);
            std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
            OpusStreamInfo info;
            EXPECT_TRUE(OpusClip::BuildPacketTable({out.data(), nullptr, 0, out.size()}, channels, frames, table.data(), info));
        }
}

TEST(OggOpus, FamilyOneKeepsItsMapping)
{
    std::vector<std::vector<uint8_t>> packets = {OggTestHead(3, 0, 1, {2, 1, 0, 2, 1}),
                                                 {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0},
                                                 OggTestAudio(20, 1), OggTestAudio(20, 2)};
    const std::vector<uint8_t> file = OggTestFile(packets, 4000, 1920);
    std::vector<uint8_t> out;
    uint32_t channels = 0;
    uint64_t frames = 0;
    std::string error;
    ASSERT_TRUE(OggOpus::Pack(file.data(), file.size(), out, channels, frames, error)) << error;
    EXPECT_EQ(channels, 3u);
    EXPECT_EQ(frames, 960u);
    ASSERT_GE(out.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), (std::vector<uint8_t>{2, 1, 0, 2, 1, 0}));
}

TEST(OggOpus, Refusals)
{
    const OggTestStream s = OggTestStereo();
    const int64_t end = 6 * 960;
    struct Case
    {
        const char* Name;
        std::function<std::vector<uint8_t>()> Make;
        const char* Reason;
    };
    auto withPackets = [&](std::function<void(std::vector<std::vector<uint8_t>>&)> change, int64_t granule = 6 * 960) {
        return [=, &s] {
            auto packets = s.Packets;
            change(packets);
            return OggTestFile(packets, 300, granule);
        };
    };
    auto withBytes = [&](std::function<void(std::vector<uint8_t>&, const std::vector<OggTestPage>&)> change, bool reseal) {
        return [=, &s] {
            std::vector<uint8_t> file = OggTestFile(s.Packets, 300, end);
            change(file, OggTestPages(file));
            if (reseal)
                OggTestReseal(file);
            return file;
        };
    };
    const Case cases[] = {
        {"a flipped body byte", withBytes([](auto& f, auto& p) { f[p[3].Offset + p[3].Size - 1] ^= 1; }, false), "fails its CRC"},
        {"cut short", withBytes([](auto& f, auto&) { f.pop_back(); }, false), "cut short"},
        {"no end-of-stream page", withBytes([](auto& f, auto& p) { f[p.back().Offset + 5] &= ~4; }, true), "no end-of-stream"},
        {"bytes after the end", withBytes([](auto& f, auto&) { f.push_back(0); }, false), "follow the end-of-stream"},
        {"a skipped page number", withBytes([](auto& f, auto& p) { f[p[2].Offset + 18] = 7; }, true), "was due"},
        {"another serial", withBytes([](auto& f, auto& p) { f[p[2].Offset + 14] ^= 1; }, true), "another stream"},
        {"continuation flag cleared", withBytes([](auto& f, auto& p) {
             for (const auto& page : p)
                 f[page.Offset + 5] &= ~1;
         }, true), "isn't continued"},
        {"a wrong page granule", withBytes([](auto& f, auto& p) { f[p[2].Offset + 6] ^= 1; }, true), "granule position"},
        {"a header page granule", withBytes([](auto& f, auto& p) { f[p[1].Offset + 6] = 1; }, true), "header page"},
        {"tags first", withPackets([](auto& k) { std::swap(k[0], k[1]); }), "OpusHead"},
        {"no tags", withPackets([](auto& k) { k[1][0] = 'X'; }), "OpusTags"},
        {"version 1.0", withPackets([](auto& k) { k[0][8] = 16; }), "version"},
        {"9 channels", withPackets([](auto& k) { k[0] = OggTestHead(9, 0, 1, {5, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8}); }), "channel(s)"},
        {"pre-skip 961", withPackets([](auto& k) { k[0] = OggTestHead(2, 961, 0); }), "pre-skip"},
        {"an output gain", withPackets([](auto& k) { k[0][16] = 1; }), "output gain"},
        {"family 255", withPackets([](auto& k) { k[0] = OggTestHead(2, 0, 255, {1, 1, 0, 1}); }), "family 255"},
        {"family 0 with 3 channels", withPackets([](auto& k) { k[0] = OggTestHead(3, 0, 0); }), "family 0"},
        {"a silent channel", withPackets([](auto& k) { k[0] = OggTestHead(2, 0, 1, {1, 1, 0, 255}); }), "silent or repeated"},
        {"a repeated channel", withPackets([](auto& k) { k[0] = OggTestHead(2, 0, 1, {1, 1, 0, 0}); }), "silent or repeated"},
        {"counts off", withPackets([](auto& k) { k[0] = OggTestHead(2, 0, 1, {2, 1, 0, 1}); }), "add up"},
        {"a 10 ms packet", withPackets([](auto& k) { k[4][0] = 0xF0; }), "20 ms"},
        {"an empty packet", withPackets([](auto& k) { k[4].clear(); }), "0 byte(s)"},
        {"a packet too large", withPackets([](auto& k) { k[4] = OggTestAudio(1276, 9); }), "1276 byte(s)"},
        {"only the leading packet", withPackets([](auto& k) { k.resize(3); }, 960), "no audio after"},
        {"trim past the last packet", withPackets([](auto&) {}, 4 * 960), "trims more"},
        {"end granule past the packets", withPackets([](auto&) {}, 6 * 960 + 1), "granule position"},
        {"not Ogg", [] { return std::vector<uint8_t>{'R', 'I', 'F', 'F'}; }, "not an Ogg page"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> file = c.Make();
        std::vector<uint8_t> out = {1};
        uint32_t channels = 0;
        uint64_t frames = 0;
        std::string error;
        EXPECT_FALSE(OggOpus::Pack(file.data(), file.size(), out, channels, frames, error));
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        EXPECT_TRUE(out.empty());
    }
}
} // namespace Quillfern

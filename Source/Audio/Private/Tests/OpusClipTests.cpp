// Opus clip data: the container checks, decoding from memory and from a file region in batches (equal
// to libopus run by hand over the same packets), partial last packets, layouts and the byte reader.
#include <Quillfern/Audio/AudioClipData.h>
#include <Quillfern/Audio/AudioCodecs.h>

#include <Quillfern/Core/File.h>

#include <gtest/gtest.h>
#include <opus_multistream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
namespace
{
std::vector<float> OpusTestTone(uint64_t frames, uint32_t channels)
{
    std::vector<float> pcm(frames * channels);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            pcm[f * channels + c] = float(0.4 * std::sin(double(f) * 0.02 * (c + 1)));
    return pcm;
}

// Decodes the container with a fresh libopus decoder, packet by packet, dropping packet 0.
std::vector<float> OpusReferenceDecode(const std::vector<uint8_t>& data, uint32_t channels, uint64_t frames)
{
    const uint64_t P = (frames + 959) / 960;
    int error = 0;
    OpusMSDecoder* decoder = opus_multistream_decoder_create(48000, int(channels), data[0], data[1], data.data() + 2, &error);
    EXPECT_EQ(error, OPUS_OK);
    std::vector<float> out;
    std::vector<float> packet(960 * channels);
    uint64_t offset = 18 + 2 * P;
    for (uint64_t k = 0; k <= P; ++k)
    {
        const int size = data[16 + 2 * k] | data[17 + 2 * k] << 8;
        EXPECT_EQ(opus_multistream_decode_float(decoder, data.data() + offset, size, packet.data(), 960, 0), 960);
        offset += size;
        if (k > 0)
            out.insert(out.end(), packet.begin(), packet.end());
    }
    opus_multistream_decoder_destroy(decoder);
    out.resize(frames * channels);
    return out;
}

std::vector<uint8_t> OpusTestClip(uint64_t frames, uint32_t channels, const uint8_t* positions)
{
    std::vector<uint8_t> data;
    EXPECT_TRUE(OpusClip::Encode(OpusTestTone(frames, channels).data(), frames, channels, positions, data));
    return data;
}

const uint8_t StereoPositions[2] = {2, 3};
} // namespace

TEST(OpusClip, DecodeRangeMatchesLibopusFromMemoryAndFromAFile)
{
    const uint64_t frames = 48000 + 123;
    const auto data = OpusTestClip(frames, 2, StereoPositions);
    const auto reference = OpusReferenceDecode(data, 2, frames);

    std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
    OpusStreamInfo info;
    const AudioClipSource memory{data.data(), nullptr, 0, data.size()};
    ASSERT_TRUE(OpusClip::BuildPacketTable(memory, 2, frames, table.data(), info));
    EXPECT_EQ(info.PacketCount, 52u);
    EXPECT_EQ(info.Streams, 1u);
    EXPECT_EQ(info.CoupledStreams, 1u);
    EXPECT_EQ(info.Offsets[info.PacketCount], data.size());

    std::vector<float> out(frames * 2, 99.0f);
    ASSERT_TRUE(OpusClip::DecodeRange(memory, info, 2, frames, out.data()));
    EXPECT_EQ(out, reference);

    // The same bytes inside a file, after some unrelated bytes: read in batches through the file.
    const std::string path = ::testing::TempDir() + "opus-clip-" + std::to_string(getpid()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("0123456", 1, 7, f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    ReadOnlyFile file;
    ASSERT_TRUE(file.Open(path, false));
    const AudioClipSource region{nullptr, &file, 7, data.size()};
    std::vector<uint32_t> fileTable(table.size());
    OpusStreamInfo fileInfo;
    ASSERT_TRUE(OpusClip::BuildPacketTable(region, 2, frames, fileTable.data(), fileInfo));
    EXPECT_EQ(fileTable, table);
    std::fill(out.begin(), out.end(), 99.0f);
    ASSERT_TRUE(OpusClip::DecodeRange(region, fileInfo, 2, frames, out.data()));
    EXPECT_EQ(out, reference);

    // A scratch smaller than one packet refuses; with write clear every packet lands at the start.
    std::vector<uint8_t> decoder(OpusClip::DecoderSize(info));
    ASSERT_TRUE(OpusClip::InitDecoder(decoder.data(), 2, info));
    std::vector<uint8_t> scratch(info.ReadBatchSize);
    EXPECT_FALSE(OpusClip::DecodePackets(decoder.data(), region, fileInfo, 2, 0, 3, out.data(), true, scratch.data(), 1));
    ASSERT_TRUE(OpusClip::InitDecoder(decoder.data(), 2, info));
    std::vector<float> settle(960 * 2);
    EXPECT_TRUE(OpusClip::DecodePackets(decoder.data(), region, fileInfo, 2, 0, 6, settle.data(), false, scratch.data(),
                                        scratch.size()));
    EXPECT_TRUE(std::equal(settle.begin(), settle.end(), reference.begin() + 4 * 960 * 2));
    // first == end decodes nothing; an end past the packets is refused.
    EXPECT_TRUE(OpusClip::DecodePackets(decoder.data(), region, fileInfo, 2, 7, 7, nullptr, true, nullptr, 0));
    EXPECT_FALSE(OpusClip::DecodePackets(decoder.data(), region, fileInfo, 2, 0, 53, out.data(), true, scratch.data(),
                                         scratch.size()));
    file.Close();
    std::remove(path.c_str());
}

TEST(OpusClip, PartialLastPacketAndSourceAlignment)
{
    const uint64_t frames = 961;
    std::vector<uint8_t> data;
    EXPECT_FALSE(OpusClip::Encode(OpusTestTone(frames, 1).data(), frames, 1, nullptr, data)); // positions required
    EXPECT_TRUE(data.empty());
    const uint8_t mono[1] = {1};
    const auto clip = OpusTestClip(frames, 1, mono);
    const auto reference = OpusReferenceDecode(clip, 1, frames);
    std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
    OpusStreamInfo info;
    const AudioClipSource memory{clip.data(), nullptr, 0, clip.size()};
    ASSERT_TRUE(OpusClip::BuildPacketTable(memory, 1, frames, table.data(), info));
    ASSERT_EQ(info.PacketCount, 3u);
    std::vector<float> out(frames + 1, 7.0f);
    ASSERT_TRUE(OpusClip::DecodeRange(memory, info, 1, frames, out.data()));
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), out.begin())); // packet 2's first frame kept
    EXPECT_EQ(out[frames], 7.0f);                                             // nothing written past n
    EXPECT_FALSE(OpusClip::DecodeRange(memory, info, 1, 0, out.data()));
    EXPECT_FALSE(OpusClip::DecodeRange(memory, info, 1, 1921, out.data())); // more packets than stored

    // The lead-in puts source frame 0 at clip frame 0: a click at source frame 300 peaks near there.
    std::vector<float> click(4800, 0.0f);
    for (int i = 0; i < 8; ++i)
        click[300 + i] = (i % 2) ? -0.9f : 0.9f;
    std::vector<uint8_t> clickData;
    ASSERT_TRUE(OpusClip::Encode(click.data(), click.size(), 1, mono, clickData));
    std::vector<uint32_t> clickTable(OpusClip::TableEntriesFor(click.size()));
    const AudioClipSource clickSource{clickData.data(), nullptr, 0, clickData.size()};
    ASSERT_TRUE(OpusClip::BuildPacketTable(clickSource, 1, click.size(), clickTable.data(), info));
    std::vector<float> decoded(click.size());
    ASSERT_TRUE(OpusClip::DecodeRange(clickSource, info, 1, click.size(), decoded.data()));
    size_t peak = 0;
    for (size_t i = 0; i < decoded.size(); ++i)
        if (std::fabs(decoded[i]) > std::fabs(decoded[peak]))
            peak = i;
    EXPECT_NEAR(double(peak), 303.0, 8.0);
}

TEST(OpusClip, LayoutsPairFrontBackAndSideChannels)
{
    struct Case
    {
        std::vector<uint8_t> positions;
        uint32_t streams, coupled;
        std::vector<uint8_t> mapping;
    };
    const Case cases[] = {
        {{1}, 1, 0, {0}},
        {{2, 3}, 1, 1, {0, 1}},
        {{2, 3, 4, 5, 6, 7}, 4, 2, {0, 1, 4, 5, 2, 3}}, // 5.1
        {{4, 3, 2}, 2, 1, {2, 1, 0}},                    // right before left, centre after the pair
        {{2, 3, 4, 5, 6, 7, 9, 10}, 5, 3, {0, 1, 6, 7, 2, 3, 4, 5}},
        {{2, 2, 3}, 2, 1, {0, 2, 1}},
    };
    for (const Case& c : cases)
    {
        uint32_t streams = 0, coupled = 0;
        uint8_t mapping[8];
        std::memset(mapping, 0xEE, sizeof mapping);
        ASSERT_TRUE(OpusClip::LayoutFor(c.positions.data(), uint32_t(c.positions.size()), streams, coupled, mapping));
        EXPECT_EQ(streams, c.streams);
        EXPECT_EQ(coupled, c.coupled);
        EXPECT_EQ(std::vector<uint8_t>(mapping, mapping + c.positions.size()), c.mapping);
        for (size_t i = c.positions.size(); i < 8; ++i)
            EXPECT_EQ(mapping[i], 0);
    }

    // A 6-channel clip decodes through that mapping exactly as libopus does.
    const uint8_t surround[6] = {2, 3, 4, 5, 6, 7};
    const uint64_t frames = 2000;
    const auto data = OpusTestClip(frames, 6, surround);
    std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
    OpusStreamInfo info;
    const AudioClipSource memory{data.data(), nullptr, 0, data.size()};
    ASSERT_TRUE(OpusClip::BuildPacketTable(memory, 6, frames, table.data(), info));
    std::vector<float> out(frames * 6);
    ASSERT_TRUE(OpusClip::DecodeRange(memory, info, 6, frames, out.data()));
    EXPECT_EQ(out, OpusReferenceDecode(data, 6, frames));

    // Odd channel counts mix coupled and single streams; each clip channel comes back as its own source
    // channel (each carries its own tone, so a channel taken from the wrong stream is far off).
    for (uint32_t channels : {3u, 5u, 7u})
    {
        const AudioChannelLayout layout = AudioChannelLayout::Default(channels);
        const uint64_t n = 4800;
        const auto tone = OpusTestTone(n, channels);
        const auto clip = OpusTestClip(n, channels, layout.Positions);
        std::vector<uint32_t> oddTable(OpusClip::TableEntriesFor(n));
        const AudioClipSource source{clip.data(), nullptr, 0, clip.size()};
        ASSERT_TRUE(OpusClip::BuildPacketTable(source, channels, n, oddTable.data(), info)) << channels;
        std::vector<float> decoded(n * channels);
        ASSERT_TRUE(OpusClip::DecodeRange(source, info, channels, n, decoded.data())) << channels;
        for (uint32_t c = 0; c < channels; ++c)
        {
            double worst = 0;
            for (uint64_t f = 480; f < n - 480; ++f)
                worst = std::max(worst, std::fabs(double(decoded[f * channels + c]) - tone[f * channels + c]));
            EXPECT_LT(worst, 0.1) << channels << " channels, channel " << c;
        }
    }
}

TEST(OpusClip, ContainerRefusals)
{
    constexpr uint64_t frames = 2000; // 3 packets plus the leading one
    const auto good = OpusTestClip(frames, 2, StereoPositions);
    std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
    OpusStreamInfo info;
    auto build = [&](const std::vector<uint8_t>& b, uint32_t channels = 2, uint64_t n = 2000) {
        return OpusClip::BuildPacketTable({b.data(), nullptr, 0, b.size()}, channels, n, table.data(), info);
    };
    ASSERT_TRUE(build(good));

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Case cases[] = {
        {"mapping repeats", [](auto& b) { b[3] = b[2]; }},
        {"mapping past the channels", [](auto& b) { b[3] = 2; }},
        {"byte after the mapping", [](auto& b) { b[4] = 1; }},
        {"last header byte", [](auto& b) { b[15] = 1; }},
        {"counts do not add up", [](auto& b) { b[1] = 0; }},
        {"coupled above streams", [](auto& b) { b[0] = 0; b[1] = 2; }},
        {"packet of size 0", [](auto& b) { b[18] = 0; b[19] = 0; }},
        {"packet too large", [](auto& b) { b[18] = 0xFF; b[19] = 0x04; }},
        {"one extra byte", [](auto& b) { b.push_back(0); }},
        {"one byte short", [](auto& b) { b.pop_back(); }},
        {"only the header", [](auto& b) { b.resize(16); }},
    };
    for (const Case& c : cases)
    {
        auto b = good;
        c.edit(b);
        EXPECT_FALSE(build(b)) << c.name;
        EXPECT_EQ(info.PacketCount, 0u) << c.name;
    }
    EXPECT_FALSE(build(good, 1));
    EXPECT_FALSE(build(good, 9));
    EXPECT_FALSE(build(good, 2, 0));
    EXPECT_FALSE(build(good, 2, frames + 960)); // more packets claimed than stored

    // A packet table that is fine but a packet libopus refuses: the decode reports it.
    auto corrupt = good;
    corrupt[18 + 2 * 3] = 0xFB; // TOC of packet 0: code 3, then a frame count of 0
    corrupt[18 + 2 * 3 + 1] = 0x00;
    ASSERT_TRUE(build(corrupt));
    std::vector<float> out(frames * 2);
    EXPECT_FALSE(OpusClip::DecodeRange({corrupt.data(), nullptr, 0, corrupt.size()}, info, 2, frames, out.data()));
}

TEST(AudioBytes, ReadsInsideTheSourceOnly)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    const AudioClipSource source{bytes, nullptr, 0, 6};
    uint8_t out[6] = {};
    EXPECT_TRUE(AudioBytes::Read(source, 2, out, 4));
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[3], 6);
    EXPECT_TRUE(AudioBytes::Read(source, 6, nullptr, 0));
    EXPECT_FALSE(AudioBytes::Read(source, 7, out, 0));
    EXPECT_FALSE(AudioBytes::Read(source, 3, out, 4));
    EXPECT_FALSE(AudioBytes::Read(source, ~0ull, out, 2));
    const AudioClipSource noFile{nullptr, nullptr, 0, 6};
    EXPECT_FALSE(AudioBytes::Read(noFile, 0, out, 1));
}
} // namespace Quillfern

// QOA: every decoding path (whole frame, slice by slice, the per-reader cache at any position) matches a
// straightforward decoder written here from the published description, on hand-assembled frames and on
// our encoder's output; sizes and the stream checks.
#include <Quillfern/Audio/AudioCodecs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <vector>

namespace Quillfern
{
namespace
{
// ---- An independent reading of the published format: plain loops, doubles for the table.
int32_t RefDequant(int s, int q)
{
    static const double dq[8] = {0.75, -0.75, 2.5, -2.5, 4.5, -4.5, 7, -7};
    const double sf = std::round(std::pow(double(s + 1), 2.75));
    const double v = sf * dq[q];
    return int32_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

uint64_t RefBe(const std::vector<uint8_t>& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b[at + i];
    return v;
}

// Whole stream to interleaved 16-bit samples.
std::vector<int32_t> RefDecode(const std::vector<uint8_t>& b)
{
    const uint64_t total = RefBe(b, 4, 4);
    std::vector<int32_t> out;
    size_t at = 8;
    while (at < b.size())
    {
        const int channels = b[at];
        const int n = int(RefBe(b, at + 4, 2));
        at += 8;
        std::vector<std::array<int32_t, 4>> h(channels), w(channels);
        for (int c = 0; c < channels; ++c, at += 16)
            for (int i = 0; i < 4; ++i)
            {
                h[c][i] = int16_t(RefBe(b, at + 2 * i, 2));
                w[c][i] = int16_t(RefBe(b, at + 8 + 2 * i, 2));
            }
        const size_t base = out.size();
        out.resize(base + size_t(n) * channels);
        for (int s0 = 0; s0 < n; s0 += 20)
            for (int c = 0; c < channels; ++c, at += 8)
            {
                const uint64_t slice = RefBe(b, at, 8);
                const int sf = int(slice >> 60);
                for (int i = 0; i < 20 && s0 + i < n; ++i)
                {
                    int64_t p = 0;
                    for (int j = 0; j < 4; ++j)
                        p += int64_t(h[c][j]) * w[c][j];
                    const int32_t r = RefDequant(sf, int((slice >> (57 - 3 * i)) & 7));
                    int32_t v = int32_t(p >> 13) + r;
                    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
                    out[base + size_t(s0 + i) * channels + c] = v;
                    for (int j = 0; j < 4; ++j)
                        w[c][j] += h[c][j] < 0 ? -(r >> 4) : (r >> 4);
                    h[c] = {h[c][1], h[c][2], h[c][3], v};
                }
            }
    }
    EXPECT_EQ(out.size() / (out.empty() ? 1 : b[8]), total);
    return out;
}

// ---- Fixture builders.
void PutBe(std::vector<uint8_t>& b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

struct HandFrame
{
    int16_t History[4];
    int16_t Weights[4];
};

// One-channel stream of whole slices, every slice with the given scale row and residual indices cycling
// through 0..7 (so every table entry is used).
std::vector<uint8_t> HandStream(uint32_t samples, uint32_t rate, HandFrame lms, int scaleRow, int firstIndex = 0)
{
    std::vector<uint8_t> b = {'q', 'o', 'a', 'f'};
    PutBe(b, samples, 4);
    for (uint32_t start = 0; start < samples; start += 5120)
    {
        const uint32_t n = std::min<uint32_t>(5120, samples - start);
        PutBe(b, 1, 1);
        PutBe(b, rate, 3);
        PutBe(b, n, 2);
        PutBe(b, Qoa::FrameSize(1, n), 2);
        for (int16_t v : lms.History)
            PutBe(b, uint16_t(v), 2);
        for (int16_t v : lms.Weights)
            PutBe(b, uint16_t(v), 2);
        for (uint32_t s = 0; s < (n + 19) / 20; ++s)
        {
            uint64_t slice = uint64_t(scaleRow);
            for (int i = 0; i < 20; ++i)
                slice = slice << 3 | uint64_t((firstIndex + i + s) & 7);
            PutBe(b, slice, 8);
        }
    }
    return b;
}

std::vector<uint8_t> EncodeTone(uint32_t frames, uint32_t channels, uint32_t rate)
{
    std::vector<int16_t> pcm(size_t(frames) * channels);
    uint32_t noise = 12345;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            const double tone = std::sin(f * 0.031 * (c + 1)) * 20000.0 + double(int32_t(noise >> 20) - 2048);
            pcm[size_t(f) * channels + c] = int16_t(std::lround(tone));
        }
    std::vector<uint8_t> out(Qoa::StreamSizeForSamples(channels, frames));
    EXPECT_TRUE(Qoa::Encode(pcm.data(), frames, channels, rate, out.data()));
    return out;
}

// Checks DecodeAll, DecodeFrame per frame and ReadSampleFrame read in order against the reference.
void ExpectAllPathsMatch(const std::vector<uint8_t>& stream)
{
    QoaStreamInfo info;
    ASSERT_TRUE(Qoa::ParseStream(stream.data(), stream.size(), info));
    const std::vector<int32_t> ref = RefDecode(stream);
    const uint32_t c = info.Channels;
    ASSERT_EQ(ref.size(), info.Samples * c);

    std::vector<float> all(ref.size());
    QoaClip::DecodeAll(info, all.data());
    std::vector<float> frames(ref.size());
    for (uint64_t k = 0; k * 5120 < info.Samples; ++k)
    {
        const uint32_t n = uint32_t(std::min<uint64_t>(5120, info.Samples - k * 5120));
        ASSERT_TRUE(Qoa::DecodeFrame(stream.data() + Qoa::StreamSize(c, k), Qoa::FrameSize(c, n), c, info.SampleRate,
                                     n, frames.data() + k * 5120 * c));
    }
    QoaSliceCache cache;
    std::vector<float> one(c);
    for (size_t i = 0; i < ref.size(); ++i)
    {
        if (i % c == 0)
        {
            ASSERT_TRUE(QoaClip::ReadSampleFrame(info, cache, i / c, one.data()));
        }
        const float expected = float(ref[i]) / 32768.0f;
        ASSERT_EQ(all[i], expected) << "DecodeAll at " << i;
        ASSERT_EQ(frames[i], expected) << "DecodeFrame at " << i;
        ASSERT_EQ(one[i % c], expected) << "ReadSampleFrame at " << i;
    }
}
} // namespace

TEST(Qoa, DequantTableIsThePublishedOne)
{
    for (int s = 0; s < 16; ++s)
        for (int q = 0; q < 8; ++q)
            EXPECT_EQ(Qoa::DequantTable[s][q], RefDequant(s, q)) << s << "," << q;
    const int32_t row15[8] = {1536, -1536, 5120, -5120, 9216, -9216, 14336, -14336};
    EXPECT_EQ(0, std::memcmp(Qoa::DequantTable[15], row15, sizeof row15));
}

TEST(Qoa, HandAssembledFramesDecodeBitExactly)
{
    // Weights and history 0 (prediction 0), scale rows 0 and 15; a partial last slice; two frames.
    ExpectAllPathsMatch(HandStream(47, 44100, {}, 0));
    ExpectAllPathsMatch(HandStream(47, 44100, {}, 15));
    ExpectAllPathsMatch(HandStream(5121, 8000, {}, 15, 3));
    // A live predictor that clamps at both ends.
    ExpectAllPathsMatch(HandStream(300, 22050, {{100, -200, 300, 32767}, {-3000, 2000, -1000, 16384}}, 15));
}

TEST(Qoa, ExtremeSamplesGiveExactFloats)
{
    QoaStreamInfo info;
    // Prediction -32768 (history -32768, weight 8192) plus residual -1 clamps to -32768.
    auto low = HandStream(20, 8000, {{0, 0, 0, -32768}, {0, 0, 0, 8192}}, 0, 1);
    ASSERT_TRUE(Qoa::ParseStream(low.data(), low.size(), info));
    QoaSliceCache cache;
    float v = 0;
    ASSERT_TRUE(QoaClip::ReadSampleFrame(info, cache, 0, &v));
    EXPECT_EQ(v, -1.0f);
    auto high = HandStream(20, 8000, {{0, 0, 0, 32767}, {0, 0, 0, 8192}}, 0, 0);
    ASSERT_TRUE(Qoa::ParseStream(high.data(), high.size(), info));
    cache = {};
    ASSERT_TRUE(QoaClip::ReadSampleFrame(info, cache, 0, &v));
    EXPECT_EQ(v, 32767.0f / 32768.0f);
}

TEST(Qoa, EncoderOutputDecodesBitExactlyAndStaysClose)
{
    for (uint32_t channels : {1u, 2u, 6u})
    {
        SCOPED_TRACE(channels);
        const auto stream = EncodeTone(12345, channels, 44100);
        ExpectAllPathsMatch(stream);
    }
    // The encoding is lossy but close: a tone comes back within a few percent of full scale.
    std::vector<int16_t> pcm(4000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(std::lround(std::sin(i * 0.05) * 12000.0));
    std::vector<uint8_t> out(Qoa::StreamSizeForSamples(1, pcm.size()));
    ASSERT_TRUE(Qoa::Encode(pcm.data(), pcm.size(), 1, 48000, out.data()));
    QoaStreamInfo info;
    ASSERT_TRUE(Qoa::ParseStream(out.data(), out.size(), info));
    std::vector<float> decoded(pcm.size());
    QoaClip::DecodeAll(info, decoded.data());
    for (size_t i = 0; i < pcm.size(); ++i)
        ASSERT_NEAR(decoded[i] * 32768.0f, pcm[i], 600.0f) << i;
}

TEST(Qoa, Sizes)
{
    EXPECT_EQ(Qoa::StreamSizeForSamples(1, 5121), 2112u);
    EXPECT_EQ(Qoa::FrameSize(1, 5120), 8u + 16 + 8 * 256);
    EXPECT_EQ(Qoa::StreamSize(2, 3), 8u + 3 * (8 + 2064 * 2));
    EXPECT_EQ(Qoa::StreamSizeForSamples(2, 10240), Qoa::StreamSize(2, 2));
    // Large counts stay exact in 64 bits.
    EXPECT_EQ(Qoa::StreamSizeForSamples(8, 0xFFFFFFFFull), Qoa::StreamSize(8, 838860) + Qoa::FrameSize(8, 4095));
}

TEST(Qoa, ParseStreamRefusals)
{
    const auto good = HandStream(5121, 8000, {}, 3);
    QoaStreamInfo info;
    ASSERT_TRUE(Qoa::ParseStream(good.data(), good.size(), info));
    EXPECT_EQ(info.Samples, 5121u);

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Case cases[] = {
        {"byte after last frame", [](auto& b) { b.push_back(0); }},
        {"truncated", [](auto& b) { b.pop_back(); }},
        {"only a header", [](auto& b) { b.resize(15); }},
        {"magic", [](auto& b) { b[0] = 'Q'; }},
        {"header count 0", [](auto& b) { b[4] = b[5] = b[6] = b[7] = 0; }},
        {"frame of 5121 samples", [](auto& b) { b[8 + 4] = 0x14; b[8 + 5] = 0x01; }},
        {"size field off by one", [](auto& b) { b[8 + 7] += 1; }},
        {"second frame other rate", [](auto& b) { b[Qoa::StreamSize(1, 1) + 3] ^= 1; }},
        {"second frame other channels", [](auto& b) { b[Qoa::StreamSize(1, 1)] = 2; }},
        {"0 channels", [](auto& b) { b[8] = 0; }},
        {"9 channels", [](auto& b) { b[8] = 9; }},
        {"rate 0", [](auto& b) { b[9] = b[10] = b[11] = 0; }},
        {"second frame holds 2 samples", [](auto& b) { b[Qoa::StreamSize(1, 1) + 5] = 2; }},
    };
    for (const Case& c : cases)
    {
        auto b = good;
        c.edit(b);
        EXPECT_FALSE(Qoa::ParseStream(b.data(), b.size(), info)) << c.name;
        EXPECT_EQ(info.Bytes, nullptr) << c.name;
    }
    EXPECT_FALSE(Qoa::ParseStream(nullptr, 100, info));

    // DecodeFrame demands the exact size and header.
    std::vector<float> out(5120);
    const uint64_t n = Qoa::FrameSize(1, 5120);
    EXPECT_TRUE(Qoa::DecodeFrame(good.data() + 8, n, 1, 8000, 5120, out.data()));
    EXPECT_FALSE(Qoa::DecodeFrame(good.data() + 8, n - 1, 1, 8000, 5120, out.data()));
    EXPECT_FALSE(Qoa::DecodeFrame(good.data() + 8, n, 1, 8001, 5120, out.data()));
    EXPECT_FALSE(Qoa::DecodeFrame(good.data() + 8, n, 9, 8000, 5120, out.data()));
    EXPECT_FALSE(Qoa::DecodeFrame(good.data() + 8, n, 1, 8000, 0, out.data()));
    EXPECT_FALSE(Qoa::DecodeFrame(nullptr, n, 1, 8000, 5120, out.data()));
}

TEST(Qoa, SliceCacheReadsForwardSeeksAndKeepsOneSliceBack)
{
    const auto stream = EncodeTone(3 * 5120 + 77, 2, 32000);
    QoaStreamInfo info;
    ASSERT_TRUE(Qoa::ParseStream(stream.data(), stream.size(), info));
    std::vector<float> all(info.Samples * 2);
    QoaClip::DecodeAll(info, all.data());
    float v[2];
    auto expectAt = [&](QoaSliceCache& cache, uint64_t p) {
        ASSERT_TRUE(QoaClip::ReadSampleFrame(info, cache, p, v)) << p;
        EXPECT_EQ(v[0], all[p * 2]) << p;
        EXPECT_EQ(v[1], all[p * 2 + 1]) << p;
    };

    QoaSliceCache cache;
    expectAt(cache, 0); // a frame's slice 0 from nothing: only that slice
    EXPECT_EQ(cache.First, 0u);
    EXPECT_EQ(cache.Valid, 1u);
    expectAt(cache, 400); // 20 slices ahead: a seek, keeping slice 19 as well
    EXPECT_EQ(cache.First, 19u);
    EXPECT_EQ(cache.Valid, 2u);
    expectAt(cache, 41);  // back: seek again
    expectAt(cache, 40);  // same slice
    expectAt(cache, 39);  // the slice before the newest, from the cache
    EXPECT_EQ(cache.First, 1u);
    EXPECT_EQ(cache.NextSlice, 3u);
    expectAt(cache, 5120 * 2); // seek to the first slice of a later frame
    EXPECT_EQ(cache.First, 512u);
    EXPECT_EQ(cache.Valid, 1u);
    expectAt(cache, 5120 * 2 - 1); // back into the previous frame's last slice
    expectAt(cache, 5120 * 2 + 15 * 20); // 15 slices ahead: decoded forward, across no seek
    EXPECT_EQ(cache.First, 512u + 14);

    // In order, across frame boundaries, decoding each slice once (the cache never seeks: Valid stays 2
    // and First follows the newest slice).
    QoaSliceCache ordered;
    for (uint64_t p = 0; p < info.Samples; ++p)
    {
        expectAt(ordered, p);
        ASSERT_EQ(ordered.First + ordered.Valid - 1, p / 20);
    }
    // A fresh reader seeking to each slice (a frame's first and last slices, the last partial frame and its
    // short last slice), then reading that slice's last sample and one slice back.
    for (uint64_t slice = 0; slice * 20 < info.Samples; ++slice)
    {
        QoaSliceCache fresh;
        expectAt(fresh, slice * 20);
        expectAt(fresh, std::min<uint64_t>(slice * 20 + 19, info.Samples - 1));
        if (slice > 0)
            expectAt(fresh, slice * 20 - 1);
    }
    // At the end: the last sample, then silence and false.
    expectAt(ordered, info.Samples - 1);
    EXPECT_FALSE(QoaClip::ReadSampleFrame(info, ordered, info.Samples, v));
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
}
} // namespace Quillfern

// Clip data records and the AudioClip asset: constructors and their refusals, prime frames, play data
// per load type, the cooked record (in memory and streamed from a file region) and its refusals.
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/WavFile.h>

#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/File.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Quillfern
{
namespace
{
struct ClipTestAudio
{
    std::vector<float> Float;
    std::vector<int16_t> Int;
};

ClipTestAudio ClipTestTone(uint64_t frames, uint32_t channels)
{
    ClipTestAudio a;
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
        {
            const double v = 0.5 * std::sin(double(f) * 0.03 * (c + 1));
            a.Int.push_back(int16_t(std::lround(v * 32767)));
            a.Float.push_back(float(a.Int.back()) / 32768.0f);
        }
    return a;
}

std::vector<uint8_t> ClipTestQoa(uint64_t frames, uint32_t channels, uint32_t rate)
{
    const auto a = ClipTestTone(frames, channels);
    std::vector<uint8_t> out(Qoa::StreamSizeForSamples(channels, frames));
    EXPECT_TRUE(Qoa::Encode(a.Int.data(), frames, channels, rate, out.data()));
    return out;
}

std::vector<uint8_t> ClipTestOpus(uint64_t frames, const AudioChannelLayout& layout)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(OpusClip::Encode(ClipTestTone(frames, layout.Channels).Float.data(), frames, layout.Channels,
                                 layout.Positions, out));
    return out;
}

struct ClipHolder
{
    AudioClip* Clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
    ~ClipHolder() { TypeRegistry::DestroyInstance(Clip); }
    AudioClip* operator->() { return Clip; }
};

struct Cooked
{
    std::vector<uint8_t> Record, Payload;
    bool Streamed = false;
};

Cooked CookClip(AudioClip& clip)
{
    Cooked out;
    CookedStringTable strings;
    CookedWriter record(out.Record, strings);
    CookedWriter payload(out.Payload, strings);
    EXPECT_TRUE(clip.Cook(record, payload));
    out.Streamed = payload.Streamed;
    return out;
}

bool LoadClip(AudioClip& clip, const Cooked& cooked)
{
    CookedReader record(cooked.Record.data(), cooked.Record.size());
    CookedReader payload(cooked.Payload.data(), cooked.Payload.size());
    return clip.LoadCooked(record, payload);
}

// The record's fixed fields, by offset, for a clip of c channels.
constexpr size_t RecordRate = 2, RecordChannels = 6;
size_t RecordFrames(uint32_t c) { return 7 + c; }
size_t RecordSize(uint32_t c) { return 15 + c; }

void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }


// A RIFF WAVE file from its format chunk body and data bytes, with chunks placed before the format.
std::vector<uint8_t> WavTestFile(const std::vector<uint8_t>& format, const std::vector<uint8_t>& data,
                                 const std::vector<uint8_t>& before = {}, uint32_t dataSize = ~0u)
{
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    b.insert(b.end(), before.begin(), before.end());
    b.insert(b.end(), {'f', 'm', 't', ' '});
    put32(uint32_t(format.size()));
    b.insert(b.end(), format.begin(), format.end());
    if (format.size() & 1)
        b.push_back(0);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(dataSize == ~0u ? uint32_t(data.size()) : dataSize);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A format chunk body: tag, channels, rate, bits; extensible ones carry the sub-format's tag.
std::vector<uint8_t> WavTestFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subTag = 0)
{
    std::vector<uint8_t> f;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            f.push_back(uint8_t(v >> (8 * i)));
    };
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    put(uint64_t(rate) * channels * bits / 8, 4);
    put(channels * bits / 8, 2);
    put(bits, 2);
    if (tag == 0xFFFE)
    {
        put(22, 2);
        put(bits, 2);
        put(3, 4);
        put(subTag, 2);
        f.insert(f.end(), {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    }
    return f;
}

const AudioChannelLayout Mono = AudioChannelLayout::Default(1);
const AudioChannelLayout Stereo = AudioChannelLayout::Default(2);
} // namespace

TEST(AudioClipData, ConstructorsCountReferencesAndFillTheHead)
{
    const auto tone = ClipTestTone(3000, 2);
    AudioClipData* pcm = AudioClipData::CreatePcm(tone.Float.data(), 3000, Stereo, 44100);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->ReferenceCount, 1);
    EXPECT_EQ(0, std::memcmp(pcm->Head, tone.Float.data(), 8 * sizeof(float)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pcm) % 16, 0u);
    AudioClipData::Retain(pcm);
    EXPECT_EQ(pcm->ReferenceCount, 2);
    AudioClipData::Release(pcm);
    AudioClipData::Release(pcm);
    AudioClipData::Retain(nullptr);
    AudioClipData::Release(nullptr);

    // A one-frame clip has a head of one frame; the rest stays zero.
    const float one[2] = {0.25f, -0.5f};
    AudioClipData* single = AudioClipData::CreatePcm(one, 1, Stereo, 8000);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->Head[1], -0.5f);
    EXPECT_EQ(single->Head[2], 0.0f);
    AudioClipData::Release(single);

    // QOA: values from the stream; the head decoded.
    const auto qoa = ClipTestQoa(3000, 2, 22050);
    AudioClipData* q = AudioClipData::CreateQoa(qoa.data(), qoa.size(), Stereo);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->SampleRate, 22050u);
    EXPECT_EQ(q->Frames, 3000u);
    std::vector<float> all(6000);
    QoaClip::DecodeAll(q->Qoa, all.data());
    EXPECT_EQ(0, std::memcmp(q->Head, all.data(), 8 * sizeof(float)));
    AudioClipData* decoded = q->Decompress();
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->Kind, AudioClipDataKind::Pcm);
    EXPECT_EQ(0, std::memcmp(decoded->Samples, all.data(), all.size() * sizeof(float)));
    AudioClipData::Release(decoded);
    AudioClipData::Release(q);

    // Refusals: null, never a half-built record.
    EXPECT_EQ(AudioClipData::CreatePcm(tone.Float.data(), 3000, Stereo, 0), nullptr);
    EXPECT_EQ(AudioClipData::CreatePcm(tone.Float.data(), 0, Stereo, 8000), nullptr);
    EXPECT_EQ(AudioClipData::CreatePcm(nullptr, 3000, Stereo, 8000), nullptr);
    EXPECT_EQ(AudioClipData::CreatePcm(tone.Float.data(), 3000, AudioChannelLayout{9, {}}, 8000), nullptr);
    EXPECT_EQ(AudioClipData::CreatePcm(tone.Float.data(), ~0ull / 4, Stereo, 8000), nullptr); // size overflows
    EXPECT_EQ(AudioClipData::CreateQoa(qoa.data(), qoa.size(), Mono), nullptr);
    EXPECT_EQ(AudioClipData::CreateQoa(qoa.data(), qoa.size() - 1, Stereo), nullptr);
    const auto opus = ClipTestOpus(2000, Stereo);
    EXPECT_EQ(AudioClipData::CreateOpus(opus.data(), opus.size() - 1, Stereo, 2000), nullptr);
    EXPECT_EQ(AudioClipData::CreateOpus(opus.data(), opus.size(), Mono, 2000), nullptr);
    EXPECT_EQ(AudioClipData::CreateStreamFromMemory(2, opus.data(), opus.size(), Stereo, 48000, 2000, 1), nullptr);
    EXPECT_EQ(AudioClipData::CreateStreamFromMemory(4, opus.data(), opus.size(), Stereo, 44100, 2000, 1), nullptr);
    EXPECT_EQ(AudioClipData::CreateStreamFromMemory(0, opus.data(), 10, Stereo, 44100, 2000, 1), nullptr);
    AudioClipData* generator = AudioClipData::CreateForGenerator(48000, Stereo, nullptr);
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->Frames, uint64_t(INT64_MAX));
    EXPECT_EQ(generator->Generator->EndFrame, ~0ull);
    AudioClipData::Release(generator);
}

TEST(AudioClipData, StreamsPrimeWholeBlocksAndDecodeThemFirst)
{
    struct Case
    {
        uint8_t encoding;
        uint32_t rate;
        uint64_t frames, hint, prime;
    };
    const Case cases[] = {
        {0, 44100, 20000, 8192, 8192}, {1, 44100, 20000, 8192, 10240}, {4, 48000, 20000, 8192, 9600},
        {1, 44100, 3000, 8192, 3000},  {0, 44100, 20000, 0, 4096},     {4, 48000, 3000, 1, 3000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.encoding) << " " << c.frames << " " << c.hint);
        const auto tone = ClipTestTone(c.frames, 2);
        std::vector<uint8_t> bytes;
        if (c.encoding == 0)
            bytes.assign(reinterpret_cast<const uint8_t*>(tone.Float.data()),
                         reinterpret_cast<const uint8_t*>(tone.Float.data() + tone.Float.size()));
        else if (c.encoding == 1)
            bytes = ClipTestQoa(c.frames, 2, c.rate);
        else
            bytes = ClipTestOpus(c.frames, Stereo);
        AudioClipData* s =
            AudioClipData::CreateStreamFromMemory(c.encoding, bytes.data(), bytes.size(), Stereo, c.rate, c.frames, c.hint);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->PrimeFrames, c.prime);
        // The prime buffer holds exactly what a whole decode gives.
        AudioClipData* whole = c.encoding == 0 ? AudioClipData::CreatePcm(tone.Float.data(), c.frames, Stereo, c.rate)
                               : c.encoding == 1 ? AudioClipData::CreateQoa(bytes.data(), bytes.size(), Stereo)
                                                 : AudioClipData::CreateOpus(bytes.data(), bytes.size(), Stereo, c.frames);
        ASSERT_NE(whole, nullptr);
        AudioClipData* pcm = whole->Kind == AudioClipDataKind::Pcm ? whole : whole->Decompress();
        ASSERT_NE(pcm, nullptr);
        EXPECT_EQ(0, std::memcmp(s->Prime, pcm->Samples, s->PrimeFrames * 2 * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(s->Head, pcm->Samples, 8 * sizeof(float)));
        if (pcm != whole)
            AudioClipData::Release(pcm);
        AudioClipData::Release(whole);
        AudioClipData::Release(s);
    }
}

TEST(WavFile, ReadsItsFormatsAndRefusesOthersWithAReason)
{
    const std::vector<uint8_t> pcm16 = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x00, 0x00}; // -1, 32767/32768, 0.5, 0
    const std::vector<uint8_t> pcm24 = {0x00, 0x00, 0x80, 0x00, 0x00, 0x40};             // -1, 0.5
    float floats[2] = {0.25f, -0.75f};
    std::vector<uint8_t> f32(8);
    std::memcpy(f32.data(), floats, 8);
    // Float samples past +-16 (+24 dBFS) would overflow a mix: they are kept to that range, as NaN and
    // infinities read as silence.
    const float wild[5] = {1e38f, -1e38f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), 2.0f};
    std::vector<uint8_t> f32Wild(sizeof(wild));
    std::memcpy(f32Wild.data(), wild, sizeof(wild));
    const std::vector<uint8_t> oddList = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    struct Case
    {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<float> samples; // empty: refused
        uint32_t channels;
        bool warned = false; // read past a fault, with a warning for the caller
    };
    std::vector<uint8_t> pcm16Cut = pcm16;
    pcm16Cut.push_back(0x12); // a recording stopped inside a frame
    // The size an unfinished recording leaves (the helper's own default would write the real size).
    auto unfinished = [](std::vector<uint8_t> file) {
        for (size_t at = 12; at + 8 <= file.size(); ++at)
            if (std::memcmp(file.data() + at, "data", 4) == 0)
            {
                std::memset(file.data() + at + 4, 0xFF, 4);
                break;
            }
        return file;
    };
    const Case cases[] = {
        {"16-bit stereo", WavTestFile(WavTestFormat(1, 2, 44100, 16), pcm16), {-1.0f, 32767 / 32768.0f, 0.5f, 0.0f}, 2},
        {"24-bit mono", WavTestFile(WavTestFormat(1, 1, 44100, 24), pcm24), {-1.0f, 0.5f}, 1},
        {"float", WavTestFile(WavTestFormat(3, 1, 48000, 32), f32), {0.25f, -0.75f}, 1},
        {"extensible 16-bit", WavTestFile(WavTestFormat(0xFFFE, 2, 44100, 16, 1), pcm16), {-1.0f, 32767 / 32768.0f, 0.5f, 0.0f}, 2},
        {"float out of range", WavTestFile(WavTestFormat(3, 1, 48000, 32), f32Wild), {16.0f, -16.0f, 0.0f, 0.0f, 2.0f}, 1},
        {"extensible float", WavTestFile(WavTestFormat(0xFFFE, 2, 48000, 32, 3), f32), {0.25f, -0.75f}, 2},
        {"odd chunk padded", WavTestFile(WavTestFormat(1, 1, 8000, 16), pcm16, oddList), {-1.0f, 32767 / 32768.0f, 0.5f, 0.0f}, 1},
        {"a partial frame dropped", WavTestFile(WavTestFormat(1, 1, 8000, 16), {0x00, 0x40, 0x01}), {0.5f}, 1},
        {"8-bit", WavTestFile(WavTestFormat(1, 1, 8000, 8), {1, 2}), {}, 0},
        {"extensible 8-bit", WavTestFile(WavTestFormat(0xFFFE, 1, 8000, 8, 1), {1, 2}), {}, 0},
        {"0 channels", WavTestFile(WavTestFormat(1, 0, 8000, 16), pcm16), {}, 0},
        {"9 channels", WavTestFile(WavTestFormat(1, 9, 8000, 16), std::vector<uint8_t>(18 * 2)), {}, 0},
        {"rate 0", WavTestFile(WavTestFormat(1, 1, 0, 16), pcm16), {}, 0},
        {"no whole frame", WavTestFile(WavTestFormat(1, 2, 8000, 16), {1, 2, 3}), {}, 0},
        // An unfinished recording's data size: the samples run to the end of the file, in whole frames.
        {"data size 0xFFFFFFFF", unfinished(WavTestFile(WavTestFormat(1, 2, 8000, 16), pcm16Cut)), {-1.0f, 32767 / 32768.0f, 0.5f, 0.0f}, 2, true},
        {"data past the end", WavTestFile(WavTestFormat(1, 1, 8000, 16), pcm16, {}, 0x7FFFFFFF), {-1.0f, 32767 / 32768.0f, 0.5f, 0.0f}, 1, true},
        {"data past the end, no whole frame", unfinished(WavTestFile(WavTestFormat(1, 2, 8000, 16), {1, 2, 3})), {}, 0},
        {"another chunk past the end", WavTestFile(WavTestFormat(1, 1, 8000, 16), pcm16, {'L', 'I', 'S', 'T', 9, 0, 0, 0}), {}, 0},
        {"odd chunk unpadded", WavTestFile(WavTestFormat(1, 1, 8000, 16), pcm16, {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c'}), {}, 0},
        {"extensible too short", WavTestFile([] { auto f = WavTestFormat(1, 1, 8000, 16); f[0] = 0xFE; f[1] = 0xFF; return f; }(), pcm16), {}, 0},
        {"format too short", WavTestFile(std::vector<uint8_t>(14), pcm16), {}, 0},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, {}, 0},
        {"header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Wav::Audio audio;
        std::string error;
        const bool ok = Wav::Parse(c.file.data(), c.file.size(), audio, error);
        EXPECT_EQ(ok, !c.samples.empty()) << error;
        if (!ok)
        {
            EXPECT_FALSE(error.empty());
            for (char ch : error)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "unprintable byte in: " << error;
            continue;
        }
        EXPECT_EQ(audio.Channels, c.channels);
        EXPECT_EQ(audio.Samples, c.samples);
        EXPECT_EQ(audio.Frames, c.samples.size() / c.channels);
        EXPECT_EQ(!audio.Warning.empty(), c.warned) << audio.Warning;
    }
    // Written back, the file reads the same; data beyond the 32-bit RIFF sizes is not written at all.
    const std::vector<float> back = {-1.0f, 0.5f, 0.25f, 0.0f};
    const auto written = Wav::Encode(back.data(), 2, 2, 44100, false);
    Wav::Audio audio;
    std::string error;
    ASSERT_TRUE(Wav::Parse(written.data(), written.size(), audio, error)) << error;
    EXPECT_EQ(audio.Samples, back);
    EXPECT_TRUE(Wav::Encode(back.data(), 1ull << 28, 8, 48000, false).empty());
    EXPECT_TRUE(Wav::Encode(back.data(), (0xFFFFFFFFull - 36) / 4 + 1, 1, 48000, true).empty());
    // Cut anywhere, a good file is never read past its end: refused before its samples, read to the cut in
    // whole frames (with the warning) inside them.
    const auto good = WavTestFile(WavTestFormat(1, 2, 44100, 16), pcm16, oddList);
    const size_t samplesAt = good.size() - pcm16.size();
    for (size_t n = 0; n < good.size(); ++n)
    {
        Wav::Audio audio;
        std::string error;
        const std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        const bool ok = Wav::Parse(cut.data(), cut.size(), audio, error);
        EXPECT_EQ(ok, n >= samplesAt + 4) << n;
        if (ok)
        {
            EXPECT_EQ(audio.Frames, (n - samplesAt) / 4) << n;
            EXPECT_EQ(audio.Warning, "the data chunk's size 8 runs past the end of the file (an unfinished recording?): "
                                     "read to the end, 1 whole frame(s)");
        }
    }
}

TEST(AudioClip, PlayDataFollowsTheLoadType)
{
    const auto qoa = ClipTestQoa(6000, 2, 44100);
    const auto opus = ClipTestOpus(6000, Stereo);
    const auto tone = ClipTestTone(6000, 2);
    struct Case
    {
        const char* name;
        std::function<AudioClipData*()> make;
        AudioClipLoadType load;
        AudioClipDataKind source, play;
        AudioCompressionFormat format;
    };
    const Case cases[] = {
        {"qoa decompressed", [&] { return AudioClipData::CreateQoa(qoa.data(), qoa.size(), Stereo); },
         AudioClipLoadType::DecompressOnLoad, AudioClipDataKind::Qoa, AudioClipDataKind::Pcm, AudioCompressionFormat::QOA},
        {"qoa in memory", [&] { return AudioClipData::CreateQoa(qoa.data(), qoa.size(), Stereo); },
         AudioClipLoadType::CompressedInMemory, AudioClipDataKind::Qoa, AudioClipDataKind::Qoa, AudioCompressionFormat::QOA},
        {"qoa streamed", [&] { return AudioClipData::CreateQoa(qoa.data(), qoa.size(), Stereo); },
         AudioClipLoadType::Streaming, AudioClipDataKind::Stream, AudioClipDataKind::Stream, AudioCompressionFormat::QOA},
        {"opus decompressed", [&] { return AudioClipData::CreateOpus(opus.data(), opus.size(), Stereo, 6000); },
         AudioClipLoadType::DecompressOnLoad, AudioClipDataKind::Opus, AudioClipDataKind::Pcm, AudioCompressionFormat::Opus},
        {"opus in memory", [&] { return AudioClipData::CreateOpus(opus.data(), opus.size(), Stereo, 6000); },
         AudioClipLoadType::CompressedInMemory, AudioClipDataKind::Stream, AudioClipDataKind::Stream, AudioCompressionFormat::Opus},
        {"pcm", [&] { return AudioClipData::CreatePcm(tone.Float.data(), 6000, Stereo, 44100); },
         AudioClipLoadType::CompressedInMemory, AudioClipDataKind::Pcm, AudioClipDataKind::Pcm, AudioCompressionFormat::PCM},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClipHolder clip;
        ASSERT_TRUE(clip->SetData(c.make(), c.load));
        EXPECT_EQ(clip->sourceData->Kind, c.source);
        EXPECT_EQ(clip->playData->Kind, c.play);
        EXPECT_EQ(clip->_compressionFormat, c.format);
        EXPECT_EQ(clip->_samples, 6000u);
        EXPECT_EQ(clip->sourceData == clip->playData, c.source == c.play);
        EXPECT_EQ(clip->sourceData->ReferenceCount, c.source == c.play ? 2 : 1);
        if (c.play == AudioClipDataKind::Stream)
        {
            EXPECT_NE(clip->playData->Source.Memory, nullptr);
        }
        // Cooking and loading the clip again gives the same play data.
        ClipHolder again;
        const Cooked cooked = CookClip(*clip.Clip);
        ASSERT_TRUE(LoadClip(*again.Clip, cooked));
        const Cooked recooked = CookClip(*again.Clip);
        EXPECT_EQ(recooked.Record, cooked.Record);
        EXPECT_EQ(recooked.Payload, cooked.Payload);
        EXPECT_EQ(recooked.Streamed, c.load == AudioClipLoadType::Streaming);
        EXPECT_EQ(again->playData->Kind, c.play);
        EXPECT_EQ(again->_compressionFormat, c.format);
        QoaSliceCache a, b;
        float x[2], y[2];
        for (uint64_t p : {0ull, 3ull, 4ull, 2000ull, 5999ull})
            if (c.play != AudioClipDataKind::Stream || p < clip->playData->PrimeFrames)
            {
                ASSERT_TRUE(clip->playData->ReadFrame(p, a, x));
                ASSERT_TRUE(again->playData->ReadFrame(p, b, y));
                EXPECT_EQ(0, std::memcmp(x, y, sizeof x)) << p;
            }
    }
    ClipHolder empty;
    EXPECT_FALSE(empty->SetData(nullptr, AudioClipLoadType::Streaming));
    EXPECT_EQ(empty->playData, nullptr);
    EXPECT_EQ(empty->_frequency, 0u);
}

TEST(AudioClip, StreamingClipReadsItsRegionFromTheFile)
{
    const auto opus = ClipTestOpus(48000, Stereo);
    ClipHolder source;
    ASSERT_TRUE(source->SetData(AudioClipData::CreateOpus(opus.data(), opus.size(), Stereo, 48000),
                                AudioClipLoadType::Streaming));
    Cooked cooked = CookClip(*source.Clip);
    EXPECT_TRUE(cooked.Streamed);

    const std::string path = ::testing::TempDir() + "clip-stream-" + std::to_string(getpid()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("pad", 1, 3, f);
    std::fwrite(cooked.Payload.data(), 1, cooked.Payload.size(), f);
    std::fclose(f);
    ReadOnlyFile file;
    ASSERT_TRUE(file.Open(path, false));

    auto loadStreamed = [&](AudioClip& clip, uint64_t length) {
        PayloadStreamSource stream{&file, 3, length};
        const PayloadStreamSource* outer = AssetSource::ExchangePayloadStream(&stream);
        CookedReader record(cooked.Record.data(), cooked.Record.size());
        CookedReader payload;
        const bool ok = clip.LoadCooked(record, payload);
        AssetSource::ExchangePayloadStream(outer);
        return ok;
    };
    ClipHolder clip;
    ASSERT_TRUE(loadStreamed(*clip.Clip, cooked.Payload.size()));
    ASSERT_EQ(clip->playData->Kind, AudioClipDataKind::Stream);
    EXPECT_EQ(clip->playData->Source.Memory, nullptr);
    EXPECT_EQ(0, std::memcmp(clip->playData->Prime, source->playData->Prime,
                             clip->playData->PrimeFrames * 2 * sizeof(float)));
    // The region is closed with the package; the clip keeps its own handle.
    file.Close();
    Cooked again = CookClip(*clip.Clip);
    EXPECT_EQ(again.Payload, cooked.Payload);

    // A region whose size differs from the record's refuses, and the clip keeps what it had.
    ASSERT_TRUE(file.Open(path, false));
    AudioClipData* before = clip->playData;
    EXPECT_FALSE(loadStreamed(*clip.Clip, cooked.Payload.size() - 1));
    EXPECT_EQ(clip->playData, before);

    // A voice holding the play data keeps reading it while the clip loads again and is destroyed, and the
    // package is closed: the record has its own handle and lives until its last holder lets go.
    AudioClipData::Retain(before);
    EXPECT_EQ(before->ReferenceCount, 3);
    ASSERT_TRUE(loadStreamed(*clip.Clip, cooked.Payload.size()));
    EXPECT_NE(clip->playData, before);
    EXPECT_EQ(before->ReferenceCount, 1);
    TypeRegistry::DestroyInstance(std::exchange(clip.Clip, nullptr));
    file.Close();
    std::vector<uint8_t> held(cooked.Payload.size());
    EXPECT_TRUE(AudioClipData::ReadBytes(before->Source, 0, held.data(), held.size()));
    EXPECT_EQ(held, cooked.Payload);
    AudioClipData::Release(before);
    std::remove(path.c_str());
}

// Each encoding streams from a region of the package file: the prime frames are those of the same clip
// loaded from memory, cooking again gives the same bytes, and a region the file doesn't hold, or a QOA
// region whose header isn't the clip's, is refused.
TEST(AudioClip, EveryEncodingStreamsFromAFileRegion)
{
    const auto tone = ClipTestTone(12000, 2);
    const auto qoa = ClipTestQoa(12000, 2, 44100);
    const auto opus = ClipTestOpus(12000, Stereo);
    const std::function<AudioClipData*()> makers[] = {
        [&] { return AudioClipData::CreatePcm(tone.Float.data(), 12000, Stereo, 44100); },
        [&] { return AudioClipData::CreateQoa(qoa.data(), qoa.size(), Stereo); },
        [&] { return AudioClipData::CreateOpus(opus.data(), opus.size(), Stereo, 12000); },
    };
    const std::string path = ::testing::TempDir() + "clip-region-" + std::to_string(getpid()) + ".bin";
    for (const auto& make : makers)
    {
        ClipHolder source;
        ASSERT_TRUE(source->SetData(make(), AudioClipLoadType::Streaming));
        SCOPED_TRACE(int(source->_compressionFormat));
        const Cooked cooked = CookClip(*source.Clip);
        ASSERT_TRUE(cooked.Streamed);
        std::vector<uint8_t> file = {1, 2, 3, 4, 5};
        file.insert(file.end(), cooked.Payload.begin(), cooked.Payload.end());
        auto loadFrom = [&](AudioClip& clip, const std::vector<uint8_t>& bytes, uint64_t offset) {
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            ReadOnlyFile handle;
            EXPECT_TRUE(handle.Open(path, false));
            PayloadStreamSource stream{&handle, offset, cooked.Payload.size()};
            const PayloadStreamSource* outer = AssetSource::ExchangePayloadStream(&stream);
            CookedReader record(cooked.Record.data(), cooked.Record.size());
            CookedReader payload;
            const bool ok = clip.LoadCooked(record, payload);
            AssetSource::ExchangePayloadStream(outer);
            return ok;
        };
        ClipHolder clip;
        ASSERT_TRUE(loadFrom(*clip.Clip, file, 5));
        ASSERT_EQ(clip->playData->Kind, AudioClipDataKind::Stream);
        EXPECT_EQ(clip->playData->Source.Memory, nullptr);
        ASSERT_EQ(clip->playData->PrimeFrames, source->playData->PrimeFrames);
        EXPECT_EQ(0, std::memcmp(clip->playData->Prime, source->playData->Prime,
                                 clip->playData->PrimeFrames * 2 * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(clip->playData->Head, source->playData->Head, sizeof clip->playData->Head));
        const Cooked again = CookClip(*clip.Clip);
        EXPECT_EQ(again.Record, cooked.Record);
        EXPECT_EQ(again.Payload, cooked.Payload);

        ClipHolder refused;
        EXPECT_FALSE(loadFrom(*refused.Clip, std::vector<uint8_t>(file.begin(), file.end() - 1), 5));
        EXPECT_FALSE(loadFrom(*refused.Clip, file, 6));
        EXPECT_EQ(refused->playData, nullptr);
        if (source->_compressionFormat == AudioCompressionFormat::QOA)
        {
            std::vector<uint8_t> wrong = file;
            wrong[5 + 7] ^= 1; // the header's sample count
            EXPECT_FALSE(loadFrom(*refused.Clip, wrong, 5));
        }
    }
    std::remove(path.c_str());
}

TEST(AudioClip, CookedRefusalsLeaveTheClipAsItWas)
{
    const auto tone = ClipTestTone(100, 2);
    const auto qoa = ClipTestQoa(100, 2, 44100);
    const auto opus = ClipTestOpus(1000, Stereo);
    ClipHolder pcmClip, qoaClip, opusClip;
    ASSERT_TRUE(pcmClip->SetData(AudioClipData::CreatePcm(tone.Float.data(), 100, Stereo, 44100),
                                 AudioClipLoadType::DecompressOnLoad));
    ASSERT_TRUE(qoaClip->SetData(AudioClipData::CreateQoa(qoa.data(), qoa.size(), Stereo),
                                 AudioClipLoadType::CompressedInMemory));
    ASSERT_TRUE(opusClip->SetData(AudioClipData::CreateOpus(opus.data(), opus.size(), Stereo, 1000),
                                  AudioClipLoadType::DecompressOnLoad));
    const Cooked pcm = CookClip(*pcmClip.Clip), q = CookClip(*qoaClip.Clip), o = CookClip(*opusClip.Clip);
    EXPECT_FALSE(pcm.Streamed);

    struct Case
    {
        const char* name;
        const Cooked* base;
        std::function<void(Cooked&)> edit;
    };
    const Case cases[] = {
        {"pcm size not whole frames", &pcm, [](Cooked& c) { PutU64(c.Record, RecordSize(2), 799); }},
        {"pcm frames disagree", &pcm, [](Cooked& c) { PutU64(c.Record, RecordFrames(2), 99); }},
        {"pcm payload short", &pcm, [](Cooked& c) { c.Payload.pop_back(); }},
        {"qoa rate differs", &q, [](Cooked& c) { c.Record[RecordRate] ^= 1; }},
        {"qoa frames differ", &q, [](Cooked& c) { PutU64(c.Record, RecordFrames(2), 101); }},
        {"opus not 48 kHz", &o, [](Cooked& c) { c.Record[RecordRate] ^= 1; }},
        {"opus in memory not 48 kHz", &o, [](Cooked& c) { c.Record[RecordRate] ^= 1; c.Record[1] = 1; }},
        {"opus streamed not 48 kHz", &o, [](Cooked& c) { c.Record[RecordRate] ^= 1; c.Record[1] = 2; }},
        // More frames than the data has packets for: refused before anything the size of the count is made.
        {"opus frames past its packets", &o, [](Cooked& c) { PutU64(c.Record, RecordFrames(2), 1ull << 39); }},
        {"opus in memory frames past its packets", &o,
         [](Cooked& c) { PutU64(c.Record, RecordFrames(2), 1ull << 39); c.Record[1] = 1; }},
        {"9 channels", &pcm, [](Cooked& c) { c.Record[RecordChannels] = 9; }},
        {"0 channels", &pcm, [](Cooked& c) { c.Record[RecordChannels] = 0; }},
        {"position 11", &pcm, [](Cooked& c) { c.Record[RecordChannels + 1] = 11; }},
        {"format 3", &pcm, [](Cooked& c) { c.Record[0] = 3; }},
        {"load type 3", &pcm, [](Cooked& c) { c.Record[1] = 3; }},
        {"rate 0", &pcm, [](Cooked& c) { std::memset(c.Record.data() + RecordRate, 0, 4); }},
        {"frames 0", &pcm, [](Cooked& c) { PutU64(c.Record, RecordFrames(2), 0); }},
        {"record cut short", &pcm, [](Cooked& c) { c.Record.pop_back(); }},
        {"size past the payload", &q, [](Cooked& c) { PutU64(c.Record, RecordSize(2), ~0ull); }},
    };
    for (const Case& c : cases)
    {
        Cooked edited = *c.base;
        c.edit(edited);
        ClipHolder clip;
        ASSERT_TRUE(LoadClip(*clip.Clip, *c.base)) << c.name;
        AudioClipData* before = clip->playData;
        EXPECT_FALSE(LoadClip(*clip.Clip, edited)) << c.name;
        EXPECT_EQ(clip->playData, before) << c.name;
        EXPECT_EQ(clip->_samples, c.base == &o ? 1000u : 100u) << c.name;
    }
}
} // namespace Quillfern

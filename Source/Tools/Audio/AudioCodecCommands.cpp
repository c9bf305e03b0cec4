// qfaudio tone, qoa-encode, qoa-decode, opus-decode and compare.
#include "AudioTool.h"

#include <Quillfern/Audio/AudioCodecs.h>
#include <Quillfern/Audio/WavFile.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Quillfern::AudioTool
{
int WriteWav(const std::string& path, const std::vector<float>& samples, uint64_t frames, uint32_t channels,
             uint32_t rate, bool asFloat)
{
    const std::vector<uint8_t> bytes = Wav::Encode(samples.data(), frames, channels, rate, asFloat);
    if (bytes.empty())
        return Fail(fmt::format("'{}': {} frame(s) of {} channel(s) are too many for a WAV file", path, frames, channels));
    std::string error;
    if (!Wav::WriteFile(path, bytes, error))
        return Fail(fmt::format("'{}' {}", path, error));
    return 0;
}

int Tone(const Args& args)
{
    uint64_t rate = 0, channels = 0, frames = 0, freq = 0;
    if (args.empty() || !ParseUnsigned(Option(args, "--rate"), rate) || !ParseUnsigned(Option(args, "--channels"), channels)
        || !ParseUnsigned(Option(args, "--frames"), frames) || !ParseUnsigned(Option(args, "--freq"), freq))
        return Fail("tone needs OUT.wav --rate R --channels C --frames N --freq F");
    if (rate == 0 || rate > 384000 || channels < 1 || channels > 8 || frames == 0 || frames > (1ull << 28)
        || frames * channels * 2 > 0xFFFFFFFFull - 36)
        return Fail("tone: rate 1..384000, channels 1..8, frames 1..2^28, under 4 GiB of 16-bit samples");
    // A looping tone is whole cycles without fades, so its end runs on into its start with neither a click
    // nor a dip; channel c plays (c + 1) x F, whole cycles too when F's are.
    const bool loop = std::find(args.begin() + 1, args.end(), "--loop") != args.end();
    if (loop && (frames % rate) * (freq % rate) % rate != 0)
        return Fail(fmt::format("tone --loop: {} frame(s) at {} Hz aren't a whole number of {} Hz cycles", frames, rate, freq));
    std::vector<float> samples(frames * channels);
    const double pi = 3.14159265358979323846;
    for (uint64_t f = 0; f < frames; ++f)
    {
        // A one-shot tone fades in and out over 256 frames at each end so it starts and stops without a click.
        const double fade = loop ? 1.0 : std::min({1.0, double(f) / 256.0, double(frames - 1 - f) / 256.0});
        for (uint64_t c = 0; c < channels; ++c)
            samples[f * channels + c] =
                float(0.5 * fade * std::sin(2.0 * pi * double(freq) * double(c + 1) * double(f) / double(rate)));
    }
    const int result = WriteWav(args[0], samples, frames, uint32_t(channels), uint32_t(rate), false);
    if (result == 0)
        std::printf("wrote %s: %llu frame(s), %llu channel(s), %llu Hz\n", args[0].c_str(), (unsigned long long)frames,
                    (unsigned long long)channels, (unsigned long long)rate);
    return result;
}

namespace
{
// A .wav read despite a fault it could be read past (an unfinished recording) says so on stderr, once.
bool ReadWav(const std::string& path, Wav::Audio& audio, std::string& error)
{
    if (!Wav::ReadFile(path, audio, error))
        return false;
    if (!audio.Warning.empty())
        std::fprintf(stderr, "qfaudio: '%s': %s\n", path.c_str(), audio.Warning.c_str());
    return true;
}
} // namespace

int QoaEncode(const Args& args)
{
    if (args.size() < 2)
        return Fail("qoa-encode needs IN.wav OUT.qoa");
    Wav::Audio audio;
    std::string error;
    if (!ReadWav(args[0], audio, error))
        return Fail(fmt::format("'{}': {}", args[0], error));
    if (audio.Frames > 0xFFFFFFFFull || audio.SampleRate > 0xFFFFFF)
        return Fail("QOA holds at most 2^32 - 1 frames at rates below 2^24");
    const auto pcm = Wav::ToInt16(audio.Samples);
    std::vector<uint8_t> stream(Qoa::StreamSizeForSamples(audio.Channels, audio.Frames));
    if (!Qoa::Encode(pcm.data(), audio.Frames, audio.Channels, audio.SampleRate, stream.data()))
        return Fail("the QOA encoder refused the source");
    if (!Wav::WriteFile(args[1], stream, error))
        return Fail(fmt::format("'{}' {}", args[1], error));
    std::printf("%llu frame(s), %zu byte(s)\n", (unsigned long long)audio.Frames, stream.size());
    return 0;
}

int QoaDecode(const Args& args)
{
    if (args.size() < 2)
        return Fail("qoa-decode needs IN.qoa OUT.wav");
    std::vector<uint8_t> bytes;
    if (!ReadWhole(args[0], bytes))
        return Fail(fmt::format("'{}' can't be read", args[0]));
    QoaStreamInfo info;
    if (!Qoa::ParseStream(bytes.data(), bytes.size(), info))
        return Fail(fmt::format("'{}' is not a QOA stream this system accepts", args[0]));
    std::vector<float> samples(info.Samples * info.Channels);
    QoaClip::DecodeAll(info, samples.data());
    std::printf("frames %llu channels %u rate %u checksum %016llx\n", (unsigned long long)info.Samples, info.Channels,
                info.SampleRate, (unsigned long long)Checksum(samples));
    return WriteWav(args[1], samples, info.Samples, info.Channels, info.SampleRate, true);
}

int OpusDecode(const Args& args)
{
    uint64_t channels = 0, frames = 0;
    if (args.size() < 2 || !ParseUnsigned(Option(args, "--channels"), channels)
        || !ParseUnsigned(Option(args, "--frames"), frames))
        return Fail("opus-decode needs IN OUT.wav --channels C --frames F");
    std::vector<uint8_t> bytes;
    if (!ReadWhole(args[0], bytes))
        return Fail(fmt::format("'{}' can't be read", args[0]));
    if (channels < 1 || channels > 8 || frames == 0 || frames > (1ull << 32))
        return Fail("channels 1..8 and frames 1..2^32");
    std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
    OpusStreamInfo info;
    const AudioClipSource source{bytes.data(), nullptr, 0, bytes.size()};
    if (!OpusClip::BuildPacketTable(source, uint32_t(channels), frames, table.data(), info))
        return Fail(fmt::format("'{}' is not clip Opus data of {} channel(s) and {} frame(s)", args[0], channels, frames));
    std::vector<float> samples(frames * channels);
    if (!OpusClip::DecodeRange(source, info, uint32_t(channels), frames, samples.data()))
        return Fail("a packet didn't decode");
    std::printf("frames %llu channels %llu rate 48000 checksum %016llx\n", (unsigned long long)frames,
                (unsigned long long)channels, (unsigned long long)Checksum(samples));
    return WriteWav(args[1], samples, frames, uint32_t(channels), OpusClip::SampleRate, true);
}

int OpusPack(const Args& args)
{
    if (args.size() < 2)
        return Fail("opus-pack needs IN.opus OUT");
    std::vector<uint8_t> bytes;
    if (!ReadWhole(args[0], bytes))
        return Fail(fmt::format("'{}' can't be read", args[0]));
    std::vector<uint8_t> packed;
    uint32_t channels = 0;
    uint64_t frames = 0;
    std::string error;
    if (!OggOpus::Pack(bytes.data(), bytes.size(), packed, channels, frames, error))
        return Fail(fmt::format("'{}': {}", args[0], error));
    if (!Wav::WriteFile(args[1], packed, error))
        return Fail(fmt::format("'{}' {}", args[1], error));
    std::printf("%llu\n", (unsigned long long)frames);
    return 0;
}

int Compare(const Args& args)
{
    uint64_t offset = 0;
    if (args.size() < 2 || !ParseUnsigned(Option(args, "--offset", "0"), offset))
        return Fail("compare needs A.wav B.wav [--offset N]");
    Wav::Audio a, b;
    std::string error;
    if (!ReadWav(args[0], a, error))
        return Fail(fmt::format("'{}': {}", args[0], error));
    if (!ReadWav(args[1], b, error))
        return Fail(fmt::format("'{}': {}", args[1], error));
    if (a.Channels != b.Channels)
        return Fail(fmt::format("{} channel(s) against {}", a.Channels, b.Channels));
    if (offset > b.Frames)
        return Fail(fmt::format("offset {} is past B's {} frame(s)", offset, b.Frames));
    const uint64_t frames = std::min(a.Frames, b.Frames - offset);
    double worst = 0;
    for (uint64_t i = 0; i < frames * a.Channels; ++i)
        worst = std::max(worst, std::fabs(double(a.Samples[i]) - double(b.Samples[offset * a.Channels + i])));
    std::printf("max diff %g over %llu frame(s)\n", worst, (unsigned long long)frames);
    return 0;
}
} // namespace Quillfern::AudioTool

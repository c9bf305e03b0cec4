// RIFF WAVE: chunk walk, format checks, sample conversion.
#include <Quillfern/Audio/WavFile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace Quillfern
{
namespace
{
// The largest float sample read: 16 (+24 dBFS), the voice gain's own ceiling.
constexpr float kWavFloatLimit = 16.0f;

uint32_t WavU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t WavU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void WavPut32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void WavPut16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
} // namespace

bool Wav::Parse(const uint8_t* bytes, uint64_t size, Audio& out, std::string& error)
{
    out = {};
    if (!bytes || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    {
        error = "not a RIFF WAVE file";
        return false;
    }
    const uint8_t* format = nullptr;
    uint32_t formatSize = 0;
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
    for (uint64_t at = 12; at + 8 <= size;)
    {
        const uint32_t chunk = WavU32(bytes + at + 4);
        const uint64_t body = at + 8;
        if (chunk > size - body && std::memcmp(bytes + at, "data", 4) == 0 && !data)
        {
            // A recorder that stopped before it went back to write the size leaves 0xFFFFFFFF (or what it had
            // counted so far): the samples are whatever follows, to the end of the file.
            data = bytes + body;
            dataSize = size - body;
            out.Warning = fmt::format("the data chunk's size {} runs past the end of the file (an unfinished recording?): "
                                      "read to the end",
                                      chunk);
            break;
        }
        if (chunk > size - body)
        {
            // The id comes from the file: anything unprintable is shown as '?'.
            std::string id(reinterpret_cast<const char*>(bytes + at), 4);
            for (char& ch : id)
                ch = ch >= 0x20 && ch < 0x7F ? ch : '?';
            error = fmt::format("chunk '{}' runs past the end of the file", id);
            return false;
        }
        if (std::memcmp(bytes + at, "fmt ", 4) == 0 && !format)
        {
            format = bytes + body;
            formatSize = chunk;
        }
        else if (std::memcmp(bytes + at, "data", 4) == 0 && !data)
        {
            data = bytes + body;
            dataSize = chunk;
        }
        at = body + chunk + (chunk & 1);
    }
    if (!format || formatSize < 16)
    {
        error = format ? "format chunk too short" : "no format chunk";
        return false;
    }
    if (!data)
    {
        error = "no data chunk";
        return false;
    }
    uint16_t tag = WavU16(format);
    const uint32_t channels = WavU16(format + 2);
    const uint32_t rate = WavU32(format + 4);
    const uint32_t bits = WavU16(format + 14);
    if (tag == 0xFFFE)
    {
        if (formatSize < 40)
        {
            error = "extensible format chunk too short";
            return false;
        }
        tag = WavU16(format + 24); // the sub-format GUID starts with the plain format tag
    }
    const bool isFloat = tag == 3;
    if (!(tag == 1 && (bits == 16 || bits == 24)) && !(isFloat && bits == 32))
    {
        error = fmt::format("unsupported sample format (tag {}, {} bits): PCM 16/24-bit or 32-bit float only", tag, bits);
        return false;
    }
    if (channels < 1 || channels > 8)
    {
        error = fmt::format("{} channels: 1 to 8 are supported", channels);
        return false;
    }
    if (rate == 0)
    {
        error = "sample rate 0";
        return false;
    }
    const uint32_t frameBytes = channels * (bits / 8);
    const uint64_t frames = dataSize / frameBytes;
    if (frames == 0)
    {
        error = "no sample frames";
        return false;
    }
    if (!out.Warning.empty())
        out.Warning += fmt::format(", {} whole frame(s)", frames);
    out.SampleRate = rate;
    out.Channels = channels;
    out.Frames = frames;
    out.BitsPerSample = bits;
    out.IsFloat = isFloat;
    out.Samples.resize(frames * channels);
    for (uint64_t i = 0; i < frames * channels; ++i)
    {
        const uint8_t* p = data + i * (bits / 8);
        float v = 0;
        if (bits == 16)
            v = float(int16_t(WavU16(p))) / 32768.0f;
        else if (bits == 24)
            v = float(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8) / 8388608.0f;
        else
        {
            const uint32_t u = WavU32(p);
            std::memcpy(&v, &u, 4);
            // Silence for NaN and infinities; finite values beyond +24 dBFS are kept to it, so no voice
            // of the clip can overflow a mix.
            v = std::isfinite(v) ? std::clamp(v, -kWavFloatLimit, kWavFloatLimit) : 0.0f;
        }
        out.Samples[i] = v;
    }
    return true;
}

bool Wav::ReadFile(std::string_view path, Audio& out, std::string& error)
{
    FILE* f = std::fopen(std::string(path).c_str(), "rb");
    if (!f)
    {
        error = "can't be opened";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
    {
        error = "can't be read";
        return false;
    }
    return Parse(bytes.data(), bytes.size(), out, error);
}

std::vector<int16_t> Wav::ToInt16(const std::vector<float>& samples)
{
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = int16_t(std::clamp(std::lround(double(samples[i]) * 32768.0), -32768l, 32767l));
    return out;
}

std::vector<uint8_t> Wav::Encode(const float* samples, uint64_t frames, uint32_t channels, uint32_t sampleRate, bool asFloat)
{
    const uint32_t sampleBytes = asFloat ? 4 : 2;
    // The RIFF sizes are 32-bit: a file they can't describe is not written at all.
    if (channels == 0 || frames > (0xFFFFFFFFull - 36) / (uint64_t(channels) * sampleBytes))
        return {};
    const uint64_t dataSize = frames * channels * sampleBytes;
    std::vector<uint8_t> b;
    b.reserve(44 + dataSize);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    WavPut32(b, uint32_t(36 + dataSize));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    WavPut32(b, 16);
    WavPut16(b, asFloat ? 3 : 1);
    WavPut16(b, uint16_t(channels));
    WavPut32(b, sampleRate);
    WavPut32(b, sampleRate * channels * sampleBytes);
    WavPut16(b, uint16_t(channels * sampleBytes));
    WavPut16(b, uint16_t(sampleBytes * 8));
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    WavPut32(b, uint32_t(dataSize));
    for (uint64_t i = 0; i < frames * channels; ++i)
    {
        if (asFloat)
        {
            uint32_t u;
            std::memcpy(&u, &samples[i], 4);
            WavPut32(b, u);
        }
        else
            WavPut16(b, uint16_t(int16_t(std::clamp(std::lround(double(samples[i]) * 32768.0), -32768l, 32767l))));
    }
    return b;
}

bool Wav::WriteFile(std::string_view path, const std::vector<uint8_t>& bytes, std::string& error)
{
    FILE* f = std::fopen(std::string(path).c_str(), "wb");
    if (!f)
    {
        error = "can't be created";
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed)
        error = "couldn't be written";
    return ok && closed;
}
} // namespace Quillfern

// QOA: stream checks, frame and slice decoding, the per-reader slice cache and the encoder used when
// cooking. Big-endian throughout.
#include <Quillfern/Audio/AudioCodecs.h>

#include <Quillfern/Core/File.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Quillfern
{
namespace
{
// Nearest integer to (s + 1)^2.75.
constexpr int32_t QoaScaleFactors[16] = {1, 7, 21, 45, 84, 138, 211, 304, 421, 562, 731, 928, 1157, 1419, 1715, 2048};

constexpr int32_t QoaDequantEntry(int32_t s, int32_t q)
{
    // dq = +-0.75, +-2.5, +-4.5, +-7 in quarters; rounded half away from zero.
    constexpr int32_t quarters[8] = {3, -3, 10, -10, 18, -18, 28, -28};
    const int32_t x = QoaScaleFactors[s] * quarters[q];
    return x < 0 ? -((-x + 2) / 4) : (x + 2) / 4;
}

uint64_t QoaReadBe(const uint8_t* p, uint32_t bytes)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

void QoaWriteBe(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

uint64_t QoaCeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Frame header fields checked against what the stream demands at this frame.
bool QoaCheckFrameHeader(const uint8_t* p, uint32_t channels, uint32_t rate, uint64_t samples, uint64_t size)
{
    return p[0] == channels && QoaReadBe(p + 1, 3) == rate && QoaReadBe(p + 4, 2) == samples
           && QoaReadBe(p + 6, 2) == size;
}

// The LMS step after each sample, shared by the decoder and the encoder: the weights move by the residual
// / 16 against the sign of their history value, and the new sample enters the history.
void QoaLmsUpdate(int32_t* h, int32_t* w, int32_t r, int32_t sample)
{
    const int32_t d = r >> 4;
    for (uint32_t j = 0; j < 4; ++j)
        w[j] += h[j] < 0 ? -d : d;
    h[0] = h[1];
    h[1] = h[2];
    h[2] = h[3];
    h[3] = sample;
}

void QoaReadLmsAt(const QoaStreamInfo& info, QoaSliceCache& cache, uint32_t frame)
{
    Qoa::ReadLmsState(info.Bytes + Qoa::StreamSize(info.Channels, frame) + 8, info.Channels, cache.History,
                      cache.Weights);
}
} // namespace

const int32_t Qoa::DequantTable[16][8] = {
#define QOA_ROW(s)                                                                                                     \
    {QoaDequantEntry(s, 0), QoaDequantEntry(s, 1), QoaDequantEntry(s, 2), QoaDequantEntry(s, 3),                      \
     QoaDequantEntry(s, 4), QoaDequantEntry(s, 5), QoaDequantEntry(s, 6), QoaDequantEntry(s, 7)}
    QOA_ROW(0),  QOA_ROW(1),  QOA_ROW(2),  QOA_ROW(3),  QOA_ROW(4),  QOA_ROW(5),  QOA_ROW(6),  QOA_ROW(7),
    QOA_ROW(8),  QOA_ROW(9),  QOA_ROW(10), QOA_ROW(11), QOA_ROW(12), QOA_ROW(13), QOA_ROW(14), QOA_ROW(15),
#undef QOA_ROW
};

bool AudioBytes::Read(const AudioClipSource& source, uint64_t offset, void* destination, uint64_t length)
{
    if (offset > source.Size || source.Size - offset < length)
        return false;
    if (length == 0)
        return true;
    if (source.Memory)
    {
        std::memcpy(destination, source.Memory + offset, length);
        return true;
    }
    if (!source.File || source.FileOffset > ~0ull - offset)
        return false;
    return source.File->ReadAt(source.FileOffset + offset, destination, length);
}

uint64_t Qoa::FrameSize(uint32_t channels, uint64_t samples)
{
    return 8 + 16ull * channels + 8ull * channels * QoaCeilDiv(samples, SliceSamples);
}

uint64_t Qoa::StreamSize(uint32_t channels, uint64_t fullFrames)
{
    return 8 + fullFrames * (8 + 2064ull * channels);
}

uint64_t Qoa::StreamSizeForSamples(uint32_t channels, uint64_t samples)
{
    const uint64_t rest = samples % FrameSamples;
    return StreamSize(channels, samples / FrameSamples) + (rest ? FrameSize(channels, rest) : 0);
}

bool Qoa::ParseStream(const uint8_t* bytes, uint64_t size, QoaStreamInfo& out)
{
    out = {};
    if (!bytes || size < 16 || std::memcmp(bytes, "qoaf", 4) != 0)
        return false;
    const uint64_t samples = QoaReadBe(bytes + 4, 4);
    const uint32_t channels = bytes[8];
    const uint32_t rate = uint32_t(QoaReadBe(bytes + 9, 3));
    if (samples == 0 || channels < 1 || channels > MaxChannels || rate == 0)
        return false;
    // The whole layout follows from the header, so the size must match it exactly before any frame is
    // looked at; every frame then lies inside the bytes.
    if (size != StreamSizeForSamples(channels, samples))
        return false;
    const uint64_t frames = QoaCeilDiv(samples, FrameSamples);
    for (uint64_t k = 0; k < frames; ++k)
    {
        const uint64_t n = std::min<uint64_t>(FrameSamples, samples - k * FrameSamples);
        if (!QoaCheckFrameHeader(bytes + StreamSize(channels, k), channels, rate, n, FrameSize(channels, n)))
            return false;
    }
    out = {bytes, size, channels, rate, samples};
    return true;
}

void Qoa::ReadLmsState(const uint8_t* lms, uint32_t channels, int32_t (*history)[4], int32_t (*weights)[4])
{
    for (uint32_t c = 0; c < channels; ++c, lms += 16)
        for (uint32_t i = 0; i < 4; ++i)
        {
            history[c][i] = int16_t(QoaReadBe(lms + 2 * i, 2));
            weights[c][i] = int16_t(QoaReadBe(lms + 8 + 2 * i, 2));
        }
}

void Qoa::DecodeSlices(const uint8_t* slices, uint32_t channels, uint32_t samples, int32_t (*history)[4],
                       int32_t (*weights)[4], float* out)
{
    for (uint32_t c = 0; c < channels; ++c)
    {
        const uint64_t slice = QoaReadBe(slices + 8 * c, 8);
        const int32_t* row = DequantTable[slice >> 60];
        int32_t* h = history[c];
        int32_t* w = weights[c];
        for (uint32_t i = 0; i < samples; ++i)
        {
            // The products stay well inside 64 bits; the sum is formed wide so that no weight overflows it.
            const int64_t sum = int64_t(h[0]) * w[0] + int64_t(h[1]) * w[1] + int64_t(h[2]) * w[2] + int64_t(h[3]) * w[3];
            const int32_t prediction = int32_t(sum >> 13);
            const int32_t r = row[(slice >> (57 - 3 * i)) & 7];
            const int32_t sample = std::clamp(prediction + r, -32768, 32767);
            out[i * channels + c] = float(sample) * (1.0f / 32768.0f);
            QoaLmsUpdate(h, w, r, sample);
        }
    }
}

bool Qoa::DecodeFrame(const uint8_t* frame, uint64_t size, uint32_t channels, uint32_t sampleRate, uint32_t samples,
                      float* out)
{
    if (!frame || channels < 1 || channels > MaxChannels || samples < 1 || samples > FrameSamples)
        return false;
    if (size != FrameSize(channels, samples) || !QoaCheckFrameHeader(frame, channels, sampleRate, samples, size))
        return false;
    int32_t history[8][4];
    int32_t weights[8][4];
    ReadLmsState(frame + 8, channels, history, weights);
    const uint8_t* groups = frame + 8 + 16 * channels;
    for (uint32_t k = 0; k * SliceSamples < samples; ++k)
        DecodeSlices(groups + 8ull * channels * k, channels, std::min(SliceSamples, samples - k * SliceSamples),
                     history, weights, out + uint64_t(k) * SliceSamples * channels);
    return true;
}

void QoaClip::DecodeNextSlice(const QoaStreamInfo& info, QoaSliceCache& cache, float* out)
{
    const uint32_t c = info.Channels;
    const uint64_t frameStart = uint64_t(cache.Frame) * Qoa::FrameSamples;
    const uint64_t m = std::min<uint64_t>(Qoa::FrameSamples, info.Samples - frameStart);
    const uint32_t n = uint32_t(std::min<uint64_t>(Qoa::SliceSamples, m - uint64_t(Qoa::SliceSamples) * cache.NextSlice));
    const uint8_t* group =
        info.Bytes + Qoa::StreamSize(c, cache.Frame) + 8 + 16ull * c + 8ull * c * cache.NextSlice;
    Qoa::DecodeSlices(group, c, n, cache.History, cache.Weights, out);
    cache.NextSlice += 1;
    const uint64_t frames = QoaCeilDiv(info.Samples, Qoa::FrameSamples);
    if (uint64_t(Qoa::SliceSamples) * cache.NextSlice >= m && cache.Frame + 1ull < frames)
    {
        cache.Frame += 1;
        cache.NextSlice = 0;
        QoaReadLmsAt(info, cache, cache.Frame);
    }
}

bool QoaClip::ReadSampleFrame(const QoaStreamInfo& info, QoaSliceCache& cache, uint64_t position, float* out)
{
    const uint32_t c = info.Channels;
    if (position >= info.Samples)
    {
        std::fill(out, out + c, 0.0f);
        return false;
    }
    const uint64_t s = position / Qoa::SliceSamples;
    const bool held = cache.Valid > 0 && cache.First <= s && s < cache.First + cache.Valid;
    if (!held)
    {
        const uint64_t next = uint64_t(cache.Frame) * Qoa::SlicesPerFrame + cache.NextSlice;
        if (cache.Valid > 0 && s >= next && s - next <= 15)
        {
            for (uint64_t index = next; index <= s; ++index)
            {
                DecodeNextSlice(info, cache, cache.Buffers[index % 2]);
                if (cache.Valid == 2)
                    cache.First += 1;
                else
                    cache.Valid = 2;
            }
        }
        else
        {
            // Seek: decode from the start of the frame. At a frame's first slice there is no slice before
            // s to keep, so only s is decoded and cached.
            const uint64_t frame = position / Qoa::FrameSamples;
            cache.Frame = uint32_t(frame);
            cache.NextSlice = 0;
            QoaReadLmsAt(info, cache, cache.Frame);
            const uint64_t k = s - frame * Qoa::SlicesPerFrame;
            float scratch[Qoa::SliceSamples * Qoa::MaxChannels];
            for (uint64_t i = 0; i + 1 < k; ++i)
                DecodeNextSlice(info, cache, scratch);
            if (k >= 1)
                DecodeNextSlice(info, cache, cache.Buffers[(s - 1) % 2]);
            DecodeNextSlice(info, cache, cache.Buffers[s % 2]);
            cache.First = k >= 1 ? s - 1 : s;
            cache.Valid = k >= 1 ? 2 : 1;
        }
    }
    const float* slice = cache.Buffers[s % 2] + (position - s * Qoa::SliceSamples) * c;
    std::copy(slice, slice + c, out);
    return true;
}

void QoaClip::DecodeAll(const QoaStreamInfo& info, float* out)
{
    QoaSliceCache cache;
    QoaReadLmsAt(info, cache, 0);
    const uint64_t slices = QoaCeilDiv(info.Samples, Qoa::SliceSamples);
    for (uint64_t k = 0; k < slices; ++k)
        DecodeNextSlice(info, cache, out + k * Qoa::SliceSamples * info.Channels);
}

// Encoder: per slice, the scale factor whose reconstruction has the least squared error, searched from
// the previous slice's factor so the search can stop early.
bool Qoa::Encode(const int16_t* samples, uint64_t frames, uint32_t channels, uint32_t sampleRate, uint8_t* out)
{
    if (!samples || !out || frames == 0 || frames > 0xFFFFFFFFull || channels < 1 || channels > MaxChannels
        || sampleRate < 1 || sampleRate > 0xFFFFFF)
        return false;
    int32_t history[8][4] = {};
    int32_t weights[8][4];
    int32_t previousScale[8] = {};
    for (uint32_t c = 0; c < channels; ++c)
    {
        weights[c][0] = 0;
        weights[c][1] = 0;
        weights[c][2] = -(1 << 13);
        weights[c][3] = 1 << 14;
    }
    std::memcpy(out, "qoaf", 4);
    out[4] = uint8_t(frames >> 24);
    out[5] = uint8_t(frames >> 16);
    out[6] = uint8_t(frames >> 8);
    out[7] = uint8_t(frames);
    uint8_t* p = out + 8;
    for (uint64_t start = 0; start < frames; start += FrameSamples)
    {
        const uint32_t n = uint32_t(std::min<uint64_t>(FrameSamples, frames - start));
        const uint64_t size = FrameSize(channels, n);
        QoaWriteBe(p, uint64_t(channels) << 56 | uint64_t(sampleRate) << 32 | uint64_t(n) << 16 | size);
        p += 8;
        for (uint32_t c = 0; c < channels; ++c, p += 16)
        {
            uint64_t h = 0, w = 0;
            for (uint32_t i = 0; i < 4; ++i)
            {
                h = h << 16 | uint16_t(history[c][i]);
                w = w << 16 | uint16_t(weights[c][i]);
            }
            QoaWriteBe(p, h);
            QoaWriteBe(p + 8, w);
            // Continue from exactly what a decoder reads back.
            for (uint32_t i = 0; i < 4; ++i)
                weights[c][i] = int16_t(weights[c][i]);
        }
        for (uint32_t i = 0; i < n; i += SliceSamples)
        {
            const uint32_t len = std::min(SliceSamples, n - i);
            for (uint32_t c = 0; c < channels; ++c, p += 8)
            {
                uint64_t bestError = ~0ull;
                uint64_t bestSlice = 0;
                int32_t bestScale = 0;
                int32_t bestHistory[4] = {}, bestWeights[4] = {};
                for (int32_t t = 0; t < 16; ++t)
                {
                    const int32_t scale = (t + previousScale[c]) & 15;
                    int32_t h[4], w[4];
                    std::memcpy(h, history[c], sizeof h);
                    std::memcpy(w, weights[c], sizeof w);
                    uint64_t slice = uint64_t(scale);
                    uint64_t error = 0;
                    bool worse = false;
                    for (uint32_t j = 0; j < len; ++j)
                    {
                        const int32_t sample = samples[(start + i + j) * channels + c];
                        const int64_t sum = int64_t(h[0]) * w[0] + int64_t(h[1]) * w[1] + int64_t(h[2]) * w[2] + int64_t(h[3]) * w[3];
                        const int32_t prediction = int32_t(sum >> 13);
                        // Pick the index whose dequantised value lands closest to the sample.
                        uint32_t best = 0;
                        int64_t bestDistance = INT64_MAX;
                        for (uint32_t q = 0; q < 8; ++q)
                        {
                            const int32_t rec = std::clamp(prediction + DequantTable[scale][q], -32768, 32767);
                            const int64_t distance = std::abs(int64_t(sample) - rec);
                            if (distance < bestDistance)
                            {
                                bestDistance = distance;
                                best = q;
                            }
                        }
                        const int32_t r = DequantTable[scale][best];
                        const int32_t rec = std::clamp(prediction + r, -32768, 32767);
                        // Large weights would not survive the 16-bit LMS state of the next frame header.
                        const int64_t weightPenalty = std::max<int64_t>(
                            0, ((int64_t(w[0]) * w[0] + int64_t(w[1]) * w[1] + int64_t(w[2]) * w[2] + int64_t(w[3]) * w[3]) >> 18) - 0x8ff);
                        error += uint64_t((sample - rec) * int64_t(sample - rec)) + uint64_t(weightPenalty * weightPenalty);
                        if (error >= bestError)
                        {
                            worse = true;
                            break;
                        }
                        QoaLmsUpdate(h, w, r, rec);
                        slice = slice << 3 | best;
                    }
                    if (worse)
                        continue;
                    bestError = error;
                    bestSlice = slice << (3 * (SliceSamples - len));
                    bestScale = scale;
                    std::memcpy(bestHistory, h, sizeof h);
                    std::memcpy(bestWeights, w, sizeof w);
                }
                previousScale[c] = bestScale;
                std::memcpy(history[c], bestHistory, sizeof bestHistory);
                std::memcpy(weights[c], bestWeights, sizeof bestWeights);
                QoaWriteBe(p, bestSlice);
            }
        }
    }
    return true;
}
} // namespace Quillfern

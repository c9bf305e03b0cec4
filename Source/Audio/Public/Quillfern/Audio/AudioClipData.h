#pragma once
// AudioClipData: the self-contained, reference-counted sample record voices read. One allocation holds
// the record and its payload; nothing in it changes after construction (a generator's buffer excepted),
// so the render and stream threads read it without locks. Retain and Release happen on the main thread
// only. Constructors return a record with one reference, or null; none logs.

#include <Quillfern/Audio/AudioCodecs.h>

#include <cstdint>

namespace Quillfern
{
class ReadOnlyFile;

enum class AudioClipDataKind : uint8_t
{
    Pcm = 0,
    Qoa = 1,
    Generator = 2,
    Stream = 3,
    Opus = 4,
};

// Position codes: 0 none, 1 mono, 2 front left, 3 front right, 4 front centre, 5 LFE, 6 back left,
// 7 back right, 8 back centre, 9 side left, 10 side right.
struct AudioChannelLayout
{
    uint32_t Channels = 0;
    uint8_t Positions[8] = {};

    static AudioChannelLayout Default(uint32_t channels); // mono, stereo, else front pair, centre, LFE, ...
};
inline constexpr uint8_t AudioChannelPositionMax = 10;

// A generator voice's buffer, written by the audio engine's generator reader.
struct GeneratorBuffer
{
    void* Generator = nullptr; // not owned here
    float* Buffer = nullptr;   // planar: channel c at Buffer + c * 1024
    uint64_t FirstFrame = 0;
    uint32_t BufferedFrames = 0;
    uint64_t EndFrame = ~0ull;
};

// A region of a file, as a streamed package payload gives it.
struct AudioFileRegion
{
    const ReadOnlyFile* File = nullptr;
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

struct AudioClipData
{
    AudioClipDataKind Kind = AudioClipDataKind::Pcm;
    uint32_t SampleRate = 0;
    uint32_t Channels = 0;
    uint64_t Frames = 0;
    AudioChannelLayout Layout;
    const float* Samples = nullptr; // Pcm
    QoaStreamInfo Qoa;              // Qoa
    float Head[32] = {};            // the first min(4, Frames) frames: Pcm, Qoa, Stream
    GeneratorBuffer* Generator = nullptr;
    uint8_t StreamEncoding = 0; // Stream, Opus: 0 PCM, 1 QOA, 4 Opus
    const float* Prime = nullptr;
    uint64_t PrimeFrames = 0;
    uint32_t BlockFrames = 0;
    AudioClipSource Source; // Stream, Opus
    OpusStreamInfo Opus;    // Opus, Stream of Opus
    int32_t ReferenceCount = 1;
    uint64_t PayloadSize = 0;

    static constexpr uint8_t EncodingPcm = 0;
    static constexpr uint8_t EncodingQoa = 1;
    static constexpr uint8_t EncodingOpus = 4;

    static AudioClipData* CreatePcm(const float* samples, uint64_t frames, const AudioChannelLayout& layout,
                                    uint32_t sampleRate);
    static AudioClipData* CreateQoa(const uint8_t* bytes, uint64_t size, const AudioChannelLayout& layout);
    static AudioClipData* CreateOpus(const uint8_t* bytes, uint64_t size, const AudioChannelLayout& layout,
                                     uint64_t frames);
    static AudioClipData* CreateStreamFromMemory(uint8_t encoding, const uint8_t* bytes, uint64_t size,
                                                 const AudioChannelLayout& layout, uint32_t sampleRate,
                                                 uint64_t frames, uint64_t primeHint);
    static AudioClipData* CreateStreamFromFile(uint8_t encoding, const AudioFileRegion& region,
                                               const AudioChannelLayout& layout, uint32_t sampleRate,
                                               uint64_t frames, uint64_t primeHint);
    static AudioClipData* CreateForGenerator(uint32_t sampleRate, const AudioChannelLayout& layout, void* generator);

    AudioClipData* Decompress() const;
    uint64_t GetEncodedBytes(const uint8_t*& bytes, uint64_t& size) const;

    static void Retain(AudioClipData* data);
    static void Release(AudioClipData* data);

    static bool ReadBytes(const AudioClipSource& source, uint64_t offset, void* destination, uint64_t length)
    {
        return AudioBytes::Read(source, offset, destination, length);
    }
    static uint64_t PrimeFramesFor(uint64_t frames, uint32_t blockFrames, uint64_t primeHint);
    bool FillHead();
    bool DecodePrime(float* destination) const;

    // The payload, 16-byte aligned, right after the record.
    uint8_t* Payload();
    const uint8_t* Payload() const;

    // Reads one frame as a voice does (head for positions 0..3, else the data itself); Stream positions
    // past the prime frames are not served here (the stream thread decodes those). False past the end.
    bool ReadFrame(uint64_t position, QoaSliceCache& cache, float* out) const;
};
} // namespace Quillfern

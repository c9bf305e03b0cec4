// Clip data records: one allocation (tag Audio, 16-byte aligned) of the record and its payload.
#include <Quillfern/Audio/AudioClipData.h>

#include <Quillfern/Core/File.h>
#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Quillfern
{
namespace
{
constexpr uint64_t ClipDataHeaderSize = (sizeof(AudioClipData) + 15) & ~uint64_t(15);
constexpr uint64_t ClipDataMaxPayload = 1ull << 46; // far beyond any clip; keeps every sum below exact

uint64_t ClipDataAlign(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

bool ClipDataLayoutOk(const AudioChannelLayout& layout)
{
    if (layout.Channels < 1 || layout.Channels > 8)
        return false;
    for (uint32_t c = 0; c < layout.Channels; ++c)
        if (layout.Positions[c] > AudioChannelPositionMax)
            return false;
    return true;
}

// Sums of sizes that might overflow: false instead of a wrapped total.
bool ClipDataMul(uint64_t a, uint64_t b, uint64_t& out)
{
    return !__builtin_mul_overflow(a, b, &out) && out <= ClipDataMaxPayload;
}

AudioClipData* ClipDataAllocate(uint64_t payloadSize)
{
    if (payloadSize > ClipDataMaxPayload)
        return nullptr;
    void* memory = Memory::Allocate(ClipDataHeaderSize + payloadSize, MemoryTag::Audio, 16);
    if (!memory)
        return nullptr;
    auto* data = new (memory) AudioClipData();
    data->PayloadSize = payloadSize;
    std::memset(data->Payload(), 0, payloadSize);
    return data;
}

// The record's own file handle lives in the payload, right at its start.
ReadOnlyFile* ClipDataFile(AudioClipData& data)
{
    return data.Source.File && !data.Source.Memory ? const_cast<ReadOnlyFile*>(data.Source.File) : nullptr;
}

void ClipDataSetLayout(AudioClipData& data, const AudioChannelLayout& layout, uint32_t rate, uint64_t frames)
{
    data.Layout = layout;
    for (uint32_t c = layout.Channels; c < 8; ++c)
        data.Layout.Positions[c] = 0;
    data.Channels = layout.Channels;
    data.SampleRate = rate;
    data.Frames = frames;
}

// Opus data holds a 2-byte size and at least one byte for each of its packets, so a frame count whose
// packets the data can't hold is refused before its packet table is made.
bool ClipDataOpusFits(uint64_t size, uint64_t frames)
{
    return size < (1ull << 32) && size >= OpusClip::HeaderSize + 3 * OpusClip::PacketCountFor(frames);
}

uint32_t ClipDataBlockFrames(uint8_t encoding)
{
    switch (encoding)
    {
    case AudioClipData::EncodingPcm: return 4096;
    case AudioClipData::EncodingQoa: return Qoa::FrameSamples;
    case AudioClipData::EncodingOpus: return 5 * OpusClip::PacketFrames;
    default: return 0;
    }
}

// The common end of both stream constructors: the stream fields, the packet table for Opus, the prime
// buffer and the head. Null (the record released) on any failure.
AudioClipData* ClipDataFinishStream(AudioClipData* data, uint8_t encoding, const AudioClipSource& source,
                                    uint32_t block, uint64_t prime, uint64_t primeOffset, uint64_t tableOffset)
{
    data->Kind = AudioClipDataKind::Stream;
    data->StreamEncoding = encoding;
    data->BlockFrames = block;
    data->PrimeFrames = prime;
    data->Prime = reinterpret_cast<const float*>(data->Payload() + primeOffset);
    data->Source = source;
    bool ok = true;
    if (encoding == AudioClipData::EncodingOpus)
        ok = OpusClip::BuildPacketTable(data->Source, data->Channels, data->Frames,
                                        reinterpret_cast<uint32_t*>(data->Payload() + tableOffset), data->Opus);
    ok = ok && data->DecodePrime(const_cast<float*>(data->Prime)) && data->FillHead();
    if (!ok)
    {
        AudioClipData::Release(data);
        return nullptr;
    }
    return data;
}
} // namespace

AudioChannelLayout AudioChannelLayout::Default(uint32_t channels)
{
    AudioChannelLayout layout;
    layout.Channels = channels;
    static const uint8_t surround[8] = {2, 3, 4, 5, 6, 7, 9, 10};
    for (uint32_t c = 0; c < channels && c < 8; ++c)
        layout.Positions[c] = channels == 1 ? 1 : surround[c];
    return layout;
}

uint8_t* AudioClipData::Payload() { return reinterpret_cast<uint8_t*>(this) + ClipDataHeaderSize; }
const uint8_t* AudioClipData::Payload() const { return reinterpret_cast<const uint8_t*>(this) + ClipDataHeaderSize; }

void AudioClipData::Retain(AudioClipData* data)
{
    if (data)
        data->ReferenceCount += 1;
}

void AudioClipData::Release(AudioClipData* data)
{
    if (!data || data->ReferenceCount <= 0)
        return;
    if (--data->ReferenceCount > 0)
        return;
    if (ReadOnlyFile* file = ClipDataFile(*data))
        file->~ReadOnlyFile();
    data->~AudioClipData();
    Memory::Free(data);
}

uint64_t AudioClipData::PrimeFramesFor(uint64_t frames, uint32_t blockFrames, uint64_t primeHint)
{
    const uint64_t h = std::max<uint64_t>(primeHint, 1);
    const uint64_t rounded = (std::min<uint64_t>(h, 1ull << 40) + blockFrames - 1) / blockFrames * blockFrames;
    return std::min(frames, std::max<uint64_t>(blockFrames, rounded));
}

AudioClipData* AudioClipData::CreatePcm(const float* samples, uint64_t frames, const AudioChannelLayout& layout,
                                        uint32_t sampleRate)
{
    uint64_t count = 0, bytes = 0;
    if (sampleRate == 0 || !samples || frames == 0 || !ClipDataLayoutOk(layout)
        || !ClipDataMul(frames, layout.Channels, count) || !ClipDataMul(count, sizeof(float), bytes))
        return nullptr;
    AudioClipData* data = ClipDataAllocate(bytes);
    if (!data)
        return nullptr;
    data->Kind = AudioClipDataKind::Pcm;
    ClipDataSetLayout(*data, layout, sampleRate, frames);
    std::memcpy(data->Payload(), samples, bytes);
    data->Samples = reinterpret_cast<const float*>(data->Payload());
    data->FillHead();
    return data;
}

AudioClipData* AudioClipData::CreateQoa(const uint8_t* bytes, uint64_t size, const AudioChannelLayout& layout)
{
    QoaStreamInfo info;
    if (!ClipDataLayoutOk(layout) || !Qoa::ParseStream(bytes, size, info) || info.Channels != layout.Channels)
        return nullptr;
    AudioClipData* data = ClipDataAllocate(size);
    if (!data)
        return nullptr;
    std::memcpy(data->Payload(), bytes, size);
    if (!Qoa::ParseStream(data->Payload(), size, data->Qoa))
    {
        Release(data);
        return nullptr;
    }
    data->Kind = AudioClipDataKind::Qoa;
    ClipDataSetLayout(*data, layout, info.SampleRate, info.Samples);
    data->FillHead();
    return data;
}

AudioClipData* AudioClipData::CreateOpus(const uint8_t* bytes, uint64_t size, const AudioChannelLayout& layout,
                                         uint64_t frames)
{
    if (!ClipDataLayoutOk(layout) || frames == 0 || !bytes || frames >= (1ull << 40) || !ClipDataOpusFits(size, frames))
        return nullptr;
    const uint64_t padded = ClipDataAlign(size, 4);
    AudioClipData* data = ClipDataAllocate(padded + 4 * OpusClip::TableEntriesFor(frames));
    if (!data)
        return nullptr;
    std::memcpy(data->Payload(), bytes, size);
    data->Kind = AudioClipDataKind::Opus;
    data->StreamEncoding = EncodingOpus;
    ClipDataSetLayout(*data, layout, OpusClip::SampleRate, frames);
    data->Source = {data->Payload(), nullptr, 0, size};
    auto* table = reinterpret_cast<uint32_t*>(data->Payload() + padded);
    if (!OpusClip::BuildPacketTable(data->Source, layout.Channels, frames, table, data->Opus))
    {
        Release(data);
        return nullptr;
    }
    return data;
}

AudioClipData* AudioClipData::CreateStreamFromMemory(uint8_t encoding, const uint8_t* bytes, uint64_t size,
                                                     const AudioChannelLayout& layout, uint32_t sampleRate,
                                                     uint64_t frames, uint64_t primeHint)
{
    if (sampleRate == 0 || !bytes || frames == 0 || !ClipDataLayoutOk(layout) || frames >= (1ull << 40))
        return nullptr;
    const uint32_t channels = layout.Channels;
    if (encoding == EncodingOpus)
    {
        if (sampleRate != OpusClip::SampleRate || !ClipDataOpusFits(size, frames))
            return nullptr;
    }
    else if (encoding == EncodingQoa)
    {
        QoaStreamInfo info;
        if (!Qoa::ParseStream(bytes, size, info) || info.Channels != channels || info.SampleRate != sampleRate
            || info.Samples != frames)
            return nullptr;
    }
    else if (encoding == EncodingPcm)
    {
        if (size != frames * channels * 4)
            return nullptr;
    }
    else
        return nullptr;
    const uint32_t block = ClipDataBlockFrames(encoding);
    const uint64_t prime = PrimeFramesFor(frames, block, primeHint);
    const uint64_t bytesPart = ClipDataAlign(size, 16);
    const uint64_t primePart = ClipDataAlign(prime * channels * sizeof(float), 16);
    const uint64_t tablePart = encoding == EncodingOpus ? 4 * OpusClip::TableEntriesFor(frames) : 0;
    AudioClipData* data = ClipDataAllocate(bytesPart + primePart + tablePart);
    if (!data)
        return nullptr;
    std::memcpy(data->Payload(), bytes, size);
    ClipDataSetLayout(*data, layout, sampleRate, frames);
    return ClipDataFinishStream(data, encoding, {data->Payload(), nullptr, 0, size}, block, prime, bytesPart,
                                bytesPart + primePart);
}

AudioClipData* AudioClipData::CreateStreamFromFile(uint8_t encoding, const AudioFileRegion& region,
                                                   const AudioChannelLayout& layout, uint32_t sampleRate,
                                                   uint64_t frames, uint64_t primeHint)
{
    if (sampleRate == 0 || frames == 0 || !ClipDataLayoutOk(layout) || !region.File || frames >= (1ull << 40))
        return nullptr;
    const uint32_t channels = layout.Channels;
    if (encoding == EncodingPcm)
    {
        if (region.Size != frames * channels * 4)
            return nullptr;
    }
    else if (encoding == EncodingQoa)
    {
        if (frames >= (1ull << 32) || region.Size != Qoa::StreamSizeForSamples(channels, frames))
            return nullptr;
    }
    else if (encoding == EncodingOpus)
    {
        if (sampleRate != OpusClip::SampleRate || !ClipDataOpusFits(region.Size, frames))
            return nullptr;
    }
    else
        return nullptr;

    ReadOnlyFile own;
    if (!own.Reopen(*region.File) || own.GetSize() < region.Offset || own.GetSize() - region.Offset < region.Size)
        return nullptr;
    if (encoding == EncodingQoa)
    {
        uint8_t header[8];
        if (!own.ReadAt(region.Offset, header, 8) || std::memcmp(header, "qoaf", 4) != 0
            || (uint64_t(header[4]) << 24 | uint64_t(header[5]) << 16 | uint64_t(header[6]) << 8 | header[7]) != frames)
            return nullptr;
    }
    const uint32_t block = ClipDataBlockFrames(encoding);
    const uint64_t prime = PrimeFramesFor(frames, block, primeHint);
    const uint64_t filePart = ClipDataAlign(sizeof(ReadOnlyFile), 16);
    const uint64_t primePart = ClipDataAlign(prime * channels * sizeof(float), 16);
    const uint64_t tablePart = encoding == EncodingOpus ? 4 * OpusClip::TableEntriesFor(frames) : 0;
    AudioClipData* data = ClipDataAllocate(filePart + primePart + tablePart);
    if (!data)
        return nullptr;
    auto* file = new (data->Payload()) ReadOnlyFile(std::move(own));
    ClipDataSetLayout(*data, layout, sampleRate, frames);
    // From here a failure's Release closes the record's own handle.
    return ClipDataFinishStream(data, encoding, {nullptr, file, region.Offset, region.Size}, block, prime, filePart,
                                filePart + primePart);
}

AudioClipData* AudioClipData::CreateForGenerator(uint32_t sampleRate, const AudioChannelLayout& layout, void* generator)
{
    if (sampleRate == 0 || !ClipDataLayoutOk(layout))
        return nullptr;
    const uint64_t recordPart = ClipDataAlign(sizeof(GeneratorBuffer), 16);
    AudioClipData* data = ClipDataAllocate(recordPart + uint64_t(layout.Channels) * 4096);
    if (!data)
        return nullptr;
    data->Kind = AudioClipDataKind::Generator;
    ClipDataSetLayout(*data, layout, sampleRate, uint64_t(INT64_MAX));
    auto* buffer = new (data->Payload()) GeneratorBuffer();
    buffer->Generator = generator;
    buffer->Buffer = reinterpret_cast<float*>(data->Payload() + recordPart);
    data->Generator = buffer;
    return data;
}

bool AudioClipData::DecodePrime(float* destination) const
{
    const uint32_t c = Channels;
    switch (StreamEncoding)
    {
    case EncodingOpus:
        return OpusClip::DecodeRange(Source, Opus, c, PrimeFrames, destination);
    case EncodingQoa:
    {
        void* scratch = Memory::Allocate(Qoa::FrameSize(c, Qoa::FrameSamples), MemoryTag::Audio, 16);
        if (!scratch)
            return false;
        bool ok = true;
        for (uint64_t i = 0; ok && i * Qoa::FrameSamples < PrimeFrames; ++i)
        {
            const uint32_t n = uint32_t(std::min<uint64_t>(Frames - i * Qoa::FrameSamples, Qoa::FrameSamples));
            const uint64_t size = Qoa::FrameSize(c, n);
            ok = ReadBytes(Source, Qoa::StreamSize(c, i), scratch, size)
                 && Qoa::DecodeFrame(static_cast<const uint8_t*>(scratch), size, c, SampleRate, n,
                                     destination + i * Qoa::FrameSamples * c);
        }
        Memory::Free(scratch);
        return ok;
    }
    case EncodingPcm:
        return ReadBytes(Source, 0, destination, PrimeFrames * c * sizeof(float));
    default:
        return false;
    }
}

bool AudioClipData::FillHead()
{
    const uint64_t n = std::min<uint64_t>(4, Frames);
    switch (Kind)
    {
    case AudioClipDataKind::Pcm:
        std::copy(Samples, Samples + n * Channels, Head);
        return true;
    case AudioClipDataKind::Stream:
        std::copy(Prime, Prime + n * Channels, Head);
        return true;
    case AudioClipDataKind::Qoa:
    {
        QoaSliceCache cache;
        for (uint64_t p = 0; p < n; ++p)
            QoaClip::ReadSampleFrame(Qoa, cache, p, Head + p * Channels);
        return true;
    }
    default:
        return false;
    }
}

AudioClipData* AudioClipData::Decompress() const
{
    uint64_t count = 0, bytes = 0;
    if (!ClipDataMul(Frames, Channels, count) || !ClipDataMul(count, sizeof(float), bytes))
        return nullptr;
    switch (Kind)
    {
    case AudioClipDataKind::Pcm:
        return CreatePcm(Samples, Frames, Layout, SampleRate);
    case AudioClipDataKind::Qoa:
    case AudioClipDataKind::Opus:
    {
        if (!ClipDataLayoutOk(Layout) || SampleRate == 0 || Frames == 0)
            return nullptr;
        AudioClipData* data = ClipDataAllocate(bytes);
        if (!data)
            return nullptr;
        data->Kind = AudioClipDataKind::Pcm;
        ClipDataSetLayout(*data, Layout, SampleRate, Frames);
        auto* out = reinterpret_cast<float*>(data->Payload());
        data->Samples = out;
        if (Kind == AudioClipDataKind::Qoa)
            QoaClip::DecodeAll(Qoa, out);
        else if (!OpusClip::DecodeRange(Source, Opus, Channels, Frames, out))
        {
            Release(data);
            return nullptr;
        }
        data->FillHead();
        return data;
    }
    default:
        return nullptr;
    }
}

uint64_t AudioClipData::GetEncodedBytes(const uint8_t*& bytes, uint64_t& size) const
{
    bytes = nullptr;
    size = 0;
    switch (Kind)
    {
    case AudioClipDataKind::Pcm:
        bytes = reinterpret_cast<const uint8_t*>(Samples);
        size = Frames * Channels * sizeof(float);
        break;
    case AudioClipDataKind::Qoa:
        bytes = Qoa.Bytes;
        size = Qoa.Size;
        break;
    case AudioClipDataKind::Opus:
    case AudioClipDataKind::Stream:
        if (Source.Memory)
        {
            bytes = Source.Memory;
            size = Source.Size;
        }
        break;
    default:
        break;
    }
    return size;
}

bool AudioClipData::ReadFrame(uint64_t position, QoaSliceCache& cache, float* out) const
{
    if (position >= Frames || Kind == AudioClipDataKind::Generator || Kind == AudioClipDataKind::Opus)
    {
        std::fill(out, out + Channels, 0.0f);
        return false;
    }
    if (position < 4)
    {
        std::copy(Head + position * Channels, Head + (position + 1) * Channels, out);
        return true;
    }
    switch (Kind)
    {
    case AudioClipDataKind::Pcm:
        std::copy(Samples + position * Channels, Samples + (position + 1) * Channels, out);
        return true;
    case AudioClipDataKind::Qoa:
        return QoaClip::ReadSampleFrame(Qoa, cache, position, out);
    case AudioClipDataKind::Stream:
        if (position < PrimeFrames)
        {
            std::copy(Prime + position * Channels, Prime + (position + 1) * Channels, out);
            return true;
        }
        std::fill(out, out + Channels, 0.0f);
        return false;
    default:
        return false;
    }
}
} // namespace Quillfern

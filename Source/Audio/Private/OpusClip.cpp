// The Opus clip container: a 16-byte header (stream counts and mapping), a table of packet sizes and
// the multistream packets. Packet 0 only settles the decoder; packet k gives frames (k - 1) * 960 on.
#include <Quillfern/Audio/AudioCodecs.h>

#include <Quillfern/Core/Memory.h>

#include <opus_multistream.h>

#include <algorithm>
#include <cstring>

namespace Quillfern
{
namespace
{
struct OpusClipScratch
{
    void* Pointer = nullptr;
    explicit OpusClipScratch(uint64_t size, uint64_t alignment = 16)
        : Pointer(size ? Memory::Allocate(size, MemoryTag::Audio, alignment) : nullptr) {}
    ~OpusClipScratch() { Memory::Free(Pointer); }
    OpusClipScratch(const OpusClipScratch&) = delete;
    OpusClipScratch& operator=(const OpusClipScratch&) = delete;
};

bool OpusClipDecodeOne(void* decoder, const uint8_t* packet, uint32_t size, float* out)
{
    return opus_multistream_decode_float(static_cast<OpusMSDecoder*>(decoder), packet, opus_int32(size), out,
                                         int(OpusClip::PacketFrames), 0)
           == int(OpusClip::PacketFrames);
}
} // namespace

bool OpusClip::BuildPacketTable(const AudioClipSource& source, uint32_t channels, uint64_t frames, uint32_t* table,
                                OpusStreamInfo& out)
{
    out = {};
    if (channels < 1 || channels > 8 || frames == 0 || !table)
        return false;
    const uint64_t P = (frames + PacketFrames - 1) / PacketFrames;
    const uint64_t S = source.Size;
    if (S >= (1ull << 32) || S < 18 + 2 * P)
        return false;
    uint8_t header[HeaderSize];
    if (!AudioBytes::Read(source, 0, header, HeaderSize))
        return false;
    const uint32_t streams = header[0], coupled = header[1];
    if (streams < 1 || coupled > streams || streams + coupled != channels)
        return false;
    bool used[8] = {};
    for (uint32_t c = 0; c < channels; ++c)
    {
        if (header[2 + c] >= channels || used[header[2 + c]])
            return false;
        used[header[2 + c]] = true;
    }
    for (uint32_t i = 2 + channels; i < HeaderSize; ++i)
        if (header[i] != 0)
            return false;

    // The sizes may be in the file, so they are read in one go into a scratch block.
    OpusClipScratch sizes(2 * (P + 1));
    if (!sizes.Pointer || !AudioBytes::Read(source, HeaderSize, sizes.Pointer, 2 * (P + 1)))
        return false;
    const uint8_t* sizeBytes = static_cast<const uint8_t*>(sizes.Pointer);
    const uint64_t largest = 1277ull * streams - 2;
    uint64_t offset = 18 + 2 * P;
    for (uint64_t k = 0; k <= P; ++k)
    {
        const uint64_t size = uint64_t(sizeBytes[2 * k]) | uint64_t(sizeBytes[2 * k + 1]) << 8;
        if (size < 1 || size > largest || offset + size > S)
            return false;
        table[k] = uint32_t(offset);
        offset += size;
    }
    if (offset != S)
        return false;
    table[P + 1] = uint32_t(S);

    uint64_t batch = 0;
    for (uint64_t k = 0; k <= P; ++k)
        batch = std::max<uint64_t>(batch, table[std::min<uint64_t>(k + 5, P + 1)] - table[k]);
    out.Streams = uint8_t(streams);
    out.CoupledStreams = uint8_t(coupled);
    std::memcpy(out.Mapping, header + 2, channels);
    out.PacketCount = P + 1;
    out.Offsets = table;
    out.ReadBatchSize = uint32_t(batch);
    return true;
}

uint64_t OpusClip::DecoderSize(const OpusStreamInfo& info)
{
    const opus_int32 size = opus_multistream_decoder_get_size(info.Streams, info.CoupledStreams);
    return size > 0 ? uint64_t(size) : 0;
}

bool OpusClip::InitDecoderWith(void* decoder, uint32_t channels, uint32_t streams, uint32_t coupled,
                               const uint8_t* mapping)
{
    return decoder
           && opus_multistream_decoder_init(static_cast<OpusMSDecoder*>(decoder), opus_int32(SampleRate), int(channels),
                                            int(streams), int(coupled), mapping)
                  == 0;
}

bool OpusClip::InitDecoder(void* decoder, uint32_t channels, const OpusStreamInfo& info)
{
    return InitDecoderWith(decoder, channels, info.Streams, info.CoupledStreams, info.Mapping);
}

bool OpusClip::DecodePacket(void* decoder, const uint8_t* packet, uint32_t size, float* out)
{
    return OpusClipDecodeOne(decoder, packet, size, out);
}

bool OpusClip::DecodePackets(void* decoder, const AudioClipSource& source, const OpusStreamInfo& info,
                             uint32_t channels, uint64_t first, uint64_t end, float* out, bool write,
                             uint8_t* scratch, uint64_t scratchSize)
{
    if (end > info.PacketCount)
        return false;
    const uint32_t* offsets = info.Offsets;
    bool allWhole = true;
    for (uint64_t i = first; i < end;)
    {
        uint64_t j = i + 1;
        const uint8_t* bytes = nullptr;
        if (source.Memory)
        {
            j = end;
            bytes = source.Memory + offsets[i];
        }
        else
        {
            while (j < end && offsets[j + 1] - offsets[i] <= scratchSize)
                ++j;
            const uint64_t length = offsets[j] - offsets[i];
            if (!scratch || length > scratchSize || !AudioBytes::Read(source, offsets[i], scratch, length))
                return false;
            bytes = scratch;
        }
        for (uint64_t k = i; k < j; ++k)
        {
            const uint8_t* packet = bytes + (offsets[k] - offsets[i]);
            float* target = write ? out + (k - first) * PacketFrames * channels : out;
            const bool whole = OpusClipDecodeOne(decoder, packet, offsets[k + 1] - offsets[k], target);
            if (!whole && write)
                return false;
            allWhole = allWhole && whole;
        }
        i = j;
    }
    return allWhole;
}

bool OpusClip::DecodeRange(const AudioClipSource& source, const OpusStreamInfo& info, uint32_t channels,
                           uint64_t frames, float* out)
{
    const uint64_t full = frames / PacketFrames;
    const uint64_t rest = frames % PacketFrames;
    if (frames == 0 || (frames + PacketFrames - 1) / PacketFrames >= info.PacketCount || DecoderSize(info) == 0
        || channels < 1 || channels > 8)
        return false;
    OpusClipScratch decoder(DecoderSize(info));
    OpusClipScratch batch(std::max<uint64_t>(info.ReadBatchSize, 1));
    OpusClipScratch one(uint64_t(PacketFrames) * channels * sizeof(float));
    if (!decoder.Pointer || !batch.Pointer || !one.Pointer || !InitDecoder(decoder.Pointer, channels, info))
        return false;
    float* onePacket = static_cast<float*>(one.Pointer);
    uint8_t* scratch = static_cast<uint8_t*>(batch.Pointer);
    if (!DecodePackets(decoder.Pointer, source, info, channels, 0, 1, onePacket, true, scratch, info.ReadBatchSize))
        return false;
    if (!DecodePackets(decoder.Pointer, source, info, channels, 1, full + 1, out, true, scratch, info.ReadBatchSize))
        return false;
    if (rest != 0)
    {
        if (!DecodePackets(decoder.Pointer, source, info, channels, full + 1, full + 2, onePacket, true, scratch,
                           info.ReadBatchSize))
            return false;
        std::memcpy(out + full * PacketFrames * channels, onePacket, rest * channels * sizeof(float));
    }
    return true;
}

bool OpusClip::LayoutFor(const uint8_t* positions, uint32_t channels, uint32_t& streams, uint32_t& coupled,
                         uint8_t* mapping)
{
    if (!positions || !mapping || channels < 1 || channels > 8)
        return false;
    bool paired[8] = {};
    uint32_t next = 0;
    for (uint32_t i = 0; i < channels; ++i)
    {
        const uint8_t code = positions[i];
        if (paired[i] || !(code == 2 || code == 3 || code == 6 || code == 7 || code == 9 || code == 10))
            continue;
        // Left codes are 2, 6, 9; the partner is the other side of the same pair.
        const bool left = code == 2 || code == 6 || code == 9;
        const uint8_t partner = left ? uint8_t(code + 1) : uint8_t(code - 1);
        for (uint32_t j = i + 1; j < channels; ++j)
        {
            if (paired[j] || positions[j] != partner)
                continue;
            const uint32_t l = left ? i : j, r = left ? j : i;
            mapping[l] = uint8_t(next++);
            mapping[r] = uint8_t(next++);
            paired[i] = paired[j] = true;
            break;
        }
    }
    coupled = next / 2;
    for (uint32_t i = 0; i < channels; ++i)
        if (!paired[i])
            mapping[i] = uint8_t(next++);
    streams = channels - coupled;
    for (uint32_t i = channels; i < 8; ++i)
        mapping[i] = 0;
    return true;
}
} // namespace Quillfern

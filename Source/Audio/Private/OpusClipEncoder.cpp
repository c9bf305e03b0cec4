// Cook-side Opus encoding into the clip container, through libopus's multistream encoder.
#include <Quillfern/Audio/AudioCodecs.h>

#include <opus_multistream.h>

#include <algorithm>
#include <cstring>

namespace Quillfern
{
bool OpusClip::Encode(const float* samples, uint64_t frames, uint32_t channels, const uint8_t* positions,
                      std::vector<uint8_t>& out)
{
    out.clear();
    uint32_t streams = 0, coupled = 0;
    uint8_t mapping[8] = {};
    if (!samples || frames == 0 || !LayoutFor(positions, channels, streams, coupled, mapping))
        return false;
    const uint64_t P = (frames + PacketFrames - 1) / PacketFrames;
    if (P + 1 > 0xFFFFFFFFull / PacketFrames)
        return false;
    int error = 0;
    OpusMSEncoder* encoder = opus_multistream_encoder_create(int(SampleRate), int(channels), int(streams),
                                                             int(coupled), mapping, OPUS_APPLICATION_AUDIO, &error);
    if (!encoder || error != OPUS_OK)
        return false;
    opus_int32 lookahead = 0;
    opus_multistream_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    lookahead = std::clamp<opus_int32>(lookahead, 0, opus_int32(PacketFrames));

    // The input: the lead-in silence, the clip, then silence to fill P + 1 whole packets.
    const uint64_t lead = PacketFrames - uint64_t(lookahead);
    std::vector<float> input((P + 1) * PacketFrames * channels, 0.0f);
    std::memcpy(input.data() + lead * channels, samples,
                std::min<uint64_t>(frames, (P + 1) * PacketFrames - lead) * channels * sizeof(float));

    out.assign(HeaderSize + 2 * (P + 1), 0);
    out[0] = uint8_t(streams);
    out[1] = uint8_t(coupled);
    std::memcpy(out.data() + 2, mapping, channels);
    const opus_int32 largest = opus_int32(1277 * streams - 2);
    std::vector<uint8_t> packet(static_cast<size_t>(largest));
    bool ok = true;
    for (uint64_t k = 0; k <= P && ok; ++k)
    {
        const opus_int32 size = opus_multistream_encode_float(encoder, input.data() + k * PacketFrames * channels,
                                                              int(PacketFrames), packet.data(), largest);
        ok = size >= 1 && size <= largest;
        if (!ok)
            break;
        out[HeaderSize + 2 * k] = uint8_t(size);
        out[HeaderSize + 2 * k + 1] = uint8_t(size >> 8);
        out.insert(out.end(), packet.begin(), packet.begin() + size);
    }
    opus_multistream_encoder_destroy(encoder);
    ok = ok && out.size() < (1ull << 32);
    if (!ok)
        out.clear();
    return ok;
}
} // namespace Quillfern

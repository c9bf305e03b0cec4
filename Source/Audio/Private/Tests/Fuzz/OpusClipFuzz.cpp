// OpusClip::BuildPacketTable on arbitrary bytes; an accepted container decodes without reading outside
// its bytes (whatever libopus makes of the packets) and its table stays inside the data.
#include <Quillfern/Audio/AudioCodecs.h>

#include <cstdlib>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Byte 0: channels (low 3 bits + 1); bytes 1-2: frames, kept small so decoding stays fast.
    if (size < 3)
        return 0;
    const uint32_t channels = (data[0] & 7) + 1;
    const uint64_t frames = (uint64_t(data[1]) | uint64_t(data[2]) << 8) % 9600 + 1;
    std::vector<uint8_t> bytes(data + 3, data + size);
    std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
    OpusStreamInfo info;
    const AudioClipSource source{bytes.data(), nullptr, 0, bytes.size()};
    if (!OpusClip::BuildPacketTable(source, channels, frames, table.data(), info))
        return 0;
    for (uint64_t k = 0; k < info.PacketCount; ++k)
        if (table[k] >= table[k + 1] || table[k + 1] > bytes.size())
            std::abort();
    std::vector<float> out(frames * channels);
    (void)OpusClip::DecodeRange(source, info, channels, frames, out.data());
    return 0;
}

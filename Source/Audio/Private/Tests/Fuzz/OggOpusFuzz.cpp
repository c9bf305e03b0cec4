// OggOpus::Pack on arbitrary bytes: it refuses with a reason or its output is clip Opus data of the
// channel and frame counts it reports.
#include <Quillfern/Audio/AudioCodecs.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> packed;
    uint32_t channels = 0;
    uint64_t frames = 0;
    std::string error;
    if (!OggOpus::Pack(data, size, packed, channels, frames, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::vector<uint32_t> table(OpusClip::TableEntriesFor(frames));
    OpusStreamInfo info;
    const AudioClipSource source{packed.data(), nullptr, 0, packed.size()};
    if (!OpusClip::BuildPacketTable(source, channels, frames, table.data(), info))
        std::abort();
    return 0;
}

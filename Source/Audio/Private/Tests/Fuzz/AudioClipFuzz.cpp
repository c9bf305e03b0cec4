// AudioClip::LoadCooked and the WAV reader on arbitrary bytes. Byte 0 picks the reader; for LoadCooked
// bytes 1-2 split the rest into the record and the bulk data. An accepted clip's play data is read at a
// few positions, and the clip cooks again.
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/WavFile.h>

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    if (data[0] & 1)
    {
        Wav::Audio audio;
        std::string error;
        std::vector<uint8_t> bytes(data + 1, data + size);
        if (Wav::Parse(bytes.data(), bytes.size(), audio, error)
            && audio.Samples.size() != audio.Frames * audio.Channels)
            std::abort();
        return 0;
    }
    const size_t split = std::min<size_t>(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
    std::vector<uint8_t> record(data + 3, data + 3 + split);
    std::vector<uint8_t> payload(data + 3 + split, data + size);
    auto* clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
    CookedReader recordReader(record.data(), record.size());
    CookedReader payloadReader(payload.data(), payload.size());
    if (clip->LoadCooked(recordReader, payloadReader))
    {
        const AudioClipData* play = clip->playData;
        if (!play || clip->_samples == 0 || clip->_channels < 1 || clip->_channels > 8)
            std::abort();
        QoaSliceCache cache;
        float frame[8];
        for (uint64_t p : {uint64_t(0), uint64_t(3), uint64_t(4), play->Frames / 2, play->Frames - 1})
            (void)play->ReadFrame(p, cache, frame);
        std::vector<uint8_t> r, b;
        CookedStringTable strings;
        CookedWriter rw(r, strings), bw(b, strings);
        if (!clip->Cook(rw, bw))
            std::abort();
    }
    TypeRegistry::DestroyInstance(clip);
    return 0;
}

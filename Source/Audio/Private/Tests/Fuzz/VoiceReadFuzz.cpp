// A clip voice reading arbitrary clip bytes (PCM floats, a QOA stream, Opus packets) through a few blocks
// with seeks, pitches of either sign, loop changes and pans. Byte 0 picks the encoding and channel count,
// bytes 1-8 steer the voice; every output sample must be finite. With bit 2 of byte 3 the clip is streamed
// (one resident chunk) and the voice reads the rest through a stream decoded between blocks.
#include "AudioRenderVoice.h"
#include "AudioChannelMatrix.h"
#include "AudioStream.h"

#include <atomic>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::AudioEngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const uint32_t channels = 1 + (data[0] >> 2) % 8;
    const AudioChannelLayout layout = AudioChannelLayout::Default(channels);
    const uint8_t* bytes = data + 9;
    const size_t length = size - 9;
    AudioClipData* clip = nullptr;
    const bool streamed = (data[3] & 4) != 0;
    switch (data[0] & 3)
    {
    case 0:
    {
        std::vector<float> samples(length / (4 * channels) * channels);
        if (!samples.empty())
            std::memcpy(samples.data(), bytes, samples.size() * 4);
        for (float& s : samples) // clip data holds finite samples of a sane size, as the importer makes them
            s = std::isfinite(s) ? std::fmax(-16.0f, std::fmin(16.0f, s)) : 0.0f;
        clip = streamed ? AudioClipData::CreateStreamFromMemory(AudioClipData::EncodingPcm,
                                                                reinterpret_cast<const uint8_t*>(samples.data()),
                                                                samples.size() * 4, layout, 48000,
                                                                samples.size() / channels, 1)
                        : AudioClipData::CreatePcm(samples.data(), samples.size() / channels, layout, 48000);
        break;
    }
    case 1:
    {
        QoaStreamInfo info;
        clip = !streamed ? AudioClipData::CreateQoa(bytes, length, layout)
               : Qoa::ParseStream(bytes, length, info)
                   ? AudioClipData::CreateStreamFromMemory(AudioClipData::EncodingQoa, bytes, length, layout,
                                                           info.SampleRate, info.Samples, 1)
                   : nullptr;
        break;
    }
    default:
        if (streamed)
            clip = AudioClipData::CreateStreamFromMemory(AudioClipData::EncodingOpus, bytes, length, layout, 48000,
                                                         960ull * (1 + data[1] % 8), 1);
        else if (AudioClipData* opus = AudioClipData::CreateOpus(bytes, length, layout, 960ull * (1 + data[1] % 8)))
        {
            clip = opus->Decompress();
            AudioClipData::Release(opus);
        }
        break;
    }
    if (clip == nullptr)
        return 0;
    const ChannelLayout output = DefaultChannelLayout(1 + data[2] % 8);
    std::vector<float> buffer(8 * 256);
    ClipVoice voice;
    voice.Loop = data[3] & 1;
    voice.PitchTarget = (static_cast<float>(data[4]) - 128.0f) / 42.0f;
    voice.PanTarget = (static_cast<float>(data[5]) - 128.0f) / 127.0f;
    voice.Heard = (data[3] & 2) == 0;
    voice.Start(clip, 44100 + data[6] * 100, static_cast<uint64_t>(data[7]) * 997, 0);
    VoiceStream* stream = streamed ? VoiceStream::Create(clip, 256ull * (1 + data[1] % 40)) : nullptr;
    std::atomic<uint64_t> unreadable{0};
    voice.Stream = stream;
    voice.RepositionStream();
    ClipVoiceBlock block;
    block.Output = &output;
    block.Destination = buffer.data();
    for (int b = 0; b < 6; ++b)
    {
        if (b == 2)
        {
            voice.Position = static_cast<double>(data[8]) * 131.0; // a seek, possibly past the end
            voice.Loop = !voice.Loop;
            voice.PitchTarget = -voice.PitchTarget;
            voice.RepositionStream();
        }
        for (int k = 0; stream != nullptr && k < (data[1] >> 4); ++k)
            (void)stream->DecodeNext(unreadable);
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        const bool finished = RenderClipVoice(voice, block);
        for (const float s : buffer)
            if (!std::isfinite(s))
                std::abort();
        block.Now += 256;
        if (finished)
            break;
    }
    VoiceStream::Destroy(stream);
    AudioClipData::Release(clip);
    return 0;
}

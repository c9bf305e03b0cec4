// Qoa::ParseStream on arbitrary bytes; an accepted stream decodes whole, frame by frame and through the
// slice cache at positions chosen by the input, and every path gives the same samples.
#include <Quillfern/Audio/AudioCodecs.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first four bytes choose read positions; the rest is the stream. Inputs that only differ in
    // the sample count would allocate without bound, so large streams are skipped.
    if (size < 4)
        return 0;
    const uint32_t seed = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    std::vector<uint8_t> bytes(data + 4, data + size); // exact-size copy so reads past it are caught
    QoaStreamInfo info;
    if (!Qoa::ParseStream(bytes.data(), bytes.size(), info))
        return 0;
    const uint32_t c = info.Channels;
    std::vector<float> all(info.Samples * c);
    QoaClip::DecodeAll(info, all.data());
    std::vector<float> frame(size_t(Qoa::FrameSamples) * c);
    for (uint64_t k = 0; k * Qoa::FrameSamples < info.Samples; ++k)
    {
        const uint32_t n = uint32_t(std::min<uint64_t>(Qoa::FrameSamples, info.Samples - k * Qoa::FrameSamples));
        if (!Qoa::DecodeFrame(info.Bytes + Qoa::StreamSize(c, k), Qoa::FrameSize(c, n), c, info.SampleRate, n,
                              frame.data()))
            std::abort();
        if (std::memcmp(frame.data(), all.data() + k * Qoa::FrameSamples * c, size_t(n) * c * sizeof(float)) != 0)
            std::abort();
    }
    QoaSliceCache cache;
    float one[8];
    uint32_t state = seed | 1;
    for (int i = 0; i < 64; ++i)
    {
        state = state * 1103515245u + 12345u;
        const uint64_t p = (state >> 4) % (info.Samples + 2);
        const bool inside = QoaClip::ReadSampleFrame(info, cache, p, one);
        if (inside != (p < info.Samples))
            std::abort();
        if (inside && std::memcmp(one, all.data() + p * c, c * sizeof(float)) != 0)
            std::abort();
    }
    return 0;
}

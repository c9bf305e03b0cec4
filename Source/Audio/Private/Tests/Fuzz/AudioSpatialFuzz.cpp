// The spatial pass, panning and the channel matrix over arbitrary floats and layouts: nothing may crash,
// and finite inputs must give finite gains.
#include "AudioChannelMatrix.h"
#include "AudioSpatial.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Quillfern;
using namespace Quillfern::AudioEngineCore;

namespace
{
struct FuzzReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    float Float()
    {
        float value = 0.0f;
        if (at + 4 <= size)
            std::memcpy(&value, data + at, 4);
        at += 4;
        return value;
    }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    Vec3 Vector() { return Vec3{Float(), Float(), Float()}; }
    ChannelLayout Layout()
    {
        ChannelLayout layout;
        layout.Count = Byte() % 9;
        for (uint32_t c = 0; c < 8; ++c)
            layout.Positions[c] = Byte() % 12;
        return layout;
    }
};

bool FuzzFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void FuzzCheck(bool finiteInput, float value, const char* what)
{
    if (finiteInput && !std::isfinite(value))
    {
        std::fprintf(stderr, "not finite: %s = %g\n", what, static_cast<double>(value));
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReader in{data, size};
    Audio3DSettings settings;
    settings.spatialBlend = in.Float();
    settings.minDistance = in.Float();
    settings.maxDistance = in.Float();
    settings.rolloffMode = static_cast<AudioRolloffMode>(in.Byte() % 4);
    settings.spread = in.Float();
    settings.dopplerLevel = in.Float();
    settings.occlusion = in.Float();
    const Vec3 position = in.Vector();
    const Vec3 velocity = in.Vector();
    ListenerInfo listeners[2];
    const uint32_t listenerCount = in.Byte() % 3;
    bool finite = FuzzFinite(position) && FuzzFinite(velocity);
    for (uint32_t i = 0; i < listenerCount; ++i)
    {
        listeners[i].position = in.Vector();
        listeners[i].velocity = in.Vector();
        float r[4] = {in.Float(), in.Float(), in.Float(), in.Float()};
        listeners[i].rotation = Quat{r[0], r[1], r[2], r[3]};
        finite = finite && FuzzFinite(listeners[i].position) && FuzzFinite(listeners[i].velocity);
        for (float v : r)
            finite = finite && std::isfinite(v);
    }
    const float scale = in.Float();
    const float doppler = in.Float();
    finite = finite && std::isfinite(settings.spatialBlend) && std::isfinite(settings.minDistance) &&
             std::isfinite(settings.maxDistance) && std::isfinite(settings.spread) && std::isfinite(settings.dopplerLevel) &&
             std::isfinite(settings.occlusion) && std::isfinite(scale) && std::isfinite(doppler);
    float normalized = 0.0f;
    const SpatialParameters p = ComputeSpatialParameters(settings, position, velocity, listeners, listenerCount, scale,
                                                         doppler, (in.Byte() & 1) != 0, nullptr, normalized);
    for (float value : {p.spread, p.occlusion, p.distanceGain, p.spatialBlend, p.appliedGain, p.dopplerPitch, normalized})
        FuzzCheck(true, value, "spatial parameter");
    // Quaternions of any length still rotate to finite directions only when finite; the gains are checked below.

    const ChannelLayout output = in.Layout();
    const ChannelLayout input = in.Layout();
    const SpeakerRing ring = AnalyzeSpeakers(output);
    float gains[8];
    const Vec3 direction = in.Vector();
    PanDirection(ring, direction, gains);
    for (uint32_t c = 0; c < ring.channels; ++c)
        FuzzCheck(true, gains[c], "gain of an arbitrary direction");
    PanDirection(ring, p.direction, gains);
    for (uint32_t c = 0; c < ring.channels; ++c)
        FuzzCheck(true, gains[c], "gain of the voice's direction");

    float matrix[64];
    const float pan = in.Float();
    BuildChannelMatrix(input, output, pan, matrix);
    for (float value : matrix)
        FuzzCheck(true, value, "channel matrix");

    BuiltinSpatialState state;
    InitBuiltinSpatialState(state, input, output, in.Byte() * 400u);
    float block[8 * 16];
    float out[8 * 16];
    for (uint32_t i = 0; i < 8 * 16; ++i)
        block[i] = std::sin(static_cast<float>(i));
    ProcessBuiltinSpatializer(state, p, {block, input.Count, 16, 16}, {out, ring.channels, 16, 16});
    for (uint32_t i = 0; i < ring.channels * 16; ++i)
        FuzzCheck(finite, out[i], "spatializer output");
    return 0;
}

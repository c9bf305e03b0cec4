// The spatial pass, the speaker ring and panning, and the built-in spatializer.
#include "AudioSpatial.h"

#include "AudioChannelMatrix.h"
#include "AudioCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Quillfern::AudioEngineCore
{
namespace
{
// Clamps into [low, high]; NaN gives low.
float SpatialClamp(float value, float low, float high)
{
    return std::isnan(value) ? low : std::clamp(value, low, high);
}

bool SpatialFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3 SpatialFiniteOrZero(const Vec3& v) { return SpatialFinite(v) ? v : Vec3{0.0f, 0.0f, 0.0f}; }

bool SpatialIsDirectional(uint8_t position)
{
    const auto p = static_cast<SpeakerPosition>(position);
    return p != SpeakerPosition::None && p != SpeakerPosition::Mono && p != SpeakerPosition::LowFrequency;
}

int8_t SpatialSide(uint8_t position)
{
    switch (static_cast<SpeakerPosition>(position))
    {
    case SpeakerPosition::FrontLeft:
    case SpeakerPosition::BackLeft:
    case SpeakerPosition::SideLeft: return -1;
    case SpeakerPosition::FrontRight:
    case SpeakerPosition::BackRight:
    case SpeakerPosition::SideRight: return 1;
    default: return 0;
    }
}

float SpatialCurve(const AnimationCurve& curve, float x) { return curve.Evaluate(x); }
} // namespace

int32_t NearestListener(const Vec3& point, const ListenerInfo* listeners, uint32_t count)
{
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float distance = (listeners[i].position - point).LengthSquared();
        if (best < 0 || distance < bestDistance)
        {
            best = static_cast<int32_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

int32_t NearestListenerOf(bool spatial, const ListenerInfo* listeners, uint32_t count, const Vec3& point)
{
    if (count == 0)
        return -1;
    if (!spatial)
        return 0;
    return NearestListener(SpatialFiniteOrZero(point), listeners, count);
}

BusHandle ListenerBusFor(const ListenerInfo* listeners, uint32_t count, bool spatial, const Vec3& point, bool bypass)
{
    const int32_t index = NearestListenerOf(spatial, listeners, count, point);
    return index >= 0 ? listeners[index].BusFor(bypass) : 0;
}

float ReverbZoneMixGain(float x)
{
    const float clamped = SpatialClamp(x, 0.0f, 1.1f);
    return clamped <= 1.0f ? clamped : std::pow(10.0f, (clamped - 1.0f) * 5.0f);
}

float NormalizedDistance(float distance, float maxDistance)
{
    if (!(distance > 0.0f))
        return 0.0f;
    return maxDistance > 0.0f && maxDistance > distance ? distance / maxDistance : 1.0f;
}

float DistanceGain(const Audio3DSettings& settings, float distance, float normalizedDistance, float rolloffScale,
                   const AnimationCurve* customRolloff)
{
    if (settings.rolloffMode == AudioRolloffMode::Custom)
        return customRolloff != nullptr && !customRolloff->keys.empty()
                   ? SpatialClamp(SpatialCurve(*customRolloff, normalizedDistance), 0.0f, 1.0f)
                   : 1.0f;
    const float minimum = std::isnan(settings.minDistance) ? 0.0f : std::max(settings.minDistance, 0.0f);
    if (distance <= minimum)
        return 1.0f;
    if (settings.rolloffMode == AudioRolloffMode::Linear)
    {
        const float m = std::isnan(settings.maxDistance) ? minimum : std::max(settings.maxDistance, minimum);
        if (distance >= m)
            return 0.0f;
        return SpatialClamp((m - distance) / (m - minimum), 0.0f, 1.0f);
    }
    const float scale = std::isnan(rolloffScale) ? 0.0f : std::max(rolloffScale, 0.0f);
    const float i = (distance - minimum) * scale + minimum;
    if (!(i > 0.0f))
        return 1.0f;
    return SpatialClamp(minimum / i, 0.0f, 1.0f);
}

float DopplerPitch(const Vec3& toListener, const Vec3& listenerVelocity, const Vec3& voiceVelocity, float dopplerFactor,
                   float amount)
{
    const float f = std::isnan(dopplerFactor) ? 0.0f : std::max(dopplerFactor, 0.0f);
    if (f == 0.0f || amount == 0.0f || !std::isfinite(f))
        return 1.0f;
    const float speedListener = SpatialClamp(f * Vec3::Dot(toListener, listenerVelocity), -171.5f, 171.5f);
    const float speedVoice = SpatialClamp(f * Vec3::Dot(toListener, voiceVelocity), -171.5f, 171.5f);
    const float pitch = 1.0f + amount * ((343.0f - speedListener) / (343.0f - speedVoice) - 1.0f);
    return SpatialClamp(pitch, 0.25f, 4.0f);
}

SpatialParameters ComputeSpatialParameters(const Audio3DSettings& settings, const Vec3& position, const Vec3& velocity,
                                           const ListenerInfo* listeners, uint32_t listenerCount, float rolloffScale,
                                           float dopplerFactor, bool spatializerAttenuates,
                                           const AudioSourceCurves* curves, float& normalizedDistance)
{
    SpatialParameters out;
    out.spatialBlend = SpatialClamp(settings.spatialBlend, 0.0f, 1.0f);
    out.spread = SpatialClamp(settings.spread, 0.0f, 360.0f);
    out.occlusion = SpatialClamp(settings.occlusion, 0.0f, 1.0f);
    const Vec3 p = SpatialFiniteOrZero(position);
    const Vec3 v = SpatialFiniteOrZero(velocity);
    auto applyCurves = [&](float x) {
        if (curves == nullptr)
            return;
        if (!curves->spatialBlend.keys.empty())
            out.spatialBlend = SpatialClamp(SpatialCurve(curves->spatialBlend, x), 0.0f, 1.0f);
        if (!curves->spread.keys.empty())
            out.spread = SpatialClamp(SpatialCurve(curves->spread, x) * 360.0f, 0.0f, 360.0f);
    };
    const int32_t nearest = listeners != nullptr ? NearestListener(p, listeners, listenerCount) : -1;
    if (nearest < 0)
    {
        normalizedDistance = 0.0f;
        applyCurves(0.0f);
        return out;
    }
    const ListenerInfo& listener = listeners[nearest];
    const Vec3 listenerPosition = SpatialFiniteOrZero(listener.position);
    // The offset in double: two finite positions far apart can differ by more than a float holds.
    const double ox = static_cast<double>(p.x) - listenerPosition.x;
    const double oy = static_cast<double>(p.y) - listenerPosition.y;
    const double oz = static_cast<double>(p.z) - listenerPosition.z;
    const double length = std::sqrt(ox * ox + oy * oy + oz * oz);
    Vec3 offset{static_cast<float>(ox), static_cast<float>(oy), static_cast<float>(oz)};
    if (!SpatialFinite(offset) && length > 0.0)
        offset = Vec3{static_cast<float>(ox / length), static_cast<float>(oy / length), static_cast<float>(oz / length)};
    const float d = length > 0.0 ? static_cast<float>(std::min<double>(length, std::numeric_limits<float>::max())) : 0.0f;
    const Quat rotation = listener.rotation;
    const bool rotationUsable = std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
                                std::isfinite(rotation.w);
    out.direction = rotationUsable ? Quat::Rotate(rotation.Inverse(), offset) : offset;
    if (!SpatialFinite(out.direction))
        out.direction = Vec3{0.0f, 0.0f, 0.0f};
    normalizedDistance = NormalizedDistance(d, settings.maxDistance);
    applyCurves(normalizedDistance);
    out.distanceGain = DistanceGain(settings, d, normalizedDistance, rolloffScale,
                                    curves != nullptr ? &curves->customRolloff : nullptr);
    out.appliedGain = spatializerAttenuates ? 1.0f : out.distanceGain;
    const float amount = out.spatialBlend * SpatialClamp(settings.dopplerLevel, 0.0f, 5.0f);
    if (d > 0.0f && length > 0.0)
    {
        const Vec3 toListener{static_cast<float>(-ox / length), static_cast<float>(-oy / length),
                              static_cast<float>(-oz / length)};
        out.dopplerPitch = DopplerPitch(toListener, SpatialFiniteOrZero(listener.velocity), v, dopplerFactor, amount);
    }
    return out;
}

SpeakerRing AnalyzeSpeakers(const ChannelLayout& layout)
{
    SpeakerRing ring;
    ring.channels = std::min<uint32_t>(layout.Count, 8);
    uint32_t directional = 0;
    bool hasSide = false;
    bool hasBack = false;
    for (uint32_t c = 0; c < ring.channels; ++c)
    {
        const uint8_t position = layout.Positions[c];
        if (!SpatialIsDirectional(position))
            continue;
        ++directional;
        const auto p = static_cast<SpeakerPosition>(position);
        if (p == SpeakerPosition::FrontLeft && ring.frontLeft < 0)
            ring.frontLeft = static_cast<int32_t>(c);
        if (p == SpeakerPosition::FrontRight && ring.frontRight < 0)
            ring.frontRight = static_cast<int32_t>(c);
        hasSide = hasSide || p == SpeakerPosition::SideLeft || p == SpeakerPosition::SideRight;
        hasBack = hasBack || p == SpeakerPosition::BackLeft || p == SpeakerPosition::BackRight;
    }
    if (directional == 2 && ring.frontLeft >= 0 && ring.frontRight >= 0)
    {
        ring.stereo = true;
        ring.frontal = false;
        return ring;
    }
    for (uint32_t c = 0; c < ring.channels; ++c)
    {
        const uint8_t position = layout.Positions[c];
        if (!SpatialIsDirectional(position))
            continue;
        float azimuth = 180.0f;
        switch (static_cast<SpeakerPosition>(position))
        {
        case SpeakerPosition::FrontLeft: azimuth = -30.0f; break;
        case SpeakerPosition::FrontRight: azimuth = 30.0f; break;
        case SpeakerPosition::FrontCentre: azimuth = 0.0f; break;
        case SpeakerPosition::BackLeft: azimuth = hasSide ? -150.0f : -110.0f; break;
        case SpeakerPosition::BackRight: azimuth = hasSide ? 150.0f : 110.0f; break;
        case SpeakerPosition::SideLeft: azimuth = hasBack ? -90.0f : -110.0f; break;
        case SpeakerPosition::SideRight: azimuth = hasBack ? 90.0f : 110.0f; break;
        default: break; // back centre and unknown codes sit behind
        }
        // Insert keeping ascending azimuth; an equal one stays after the earlier.
        uint32_t at = ring.count;
        while (at > 0 && ring.azimuth[at - 1] > azimuth)
        {
            ring.azimuth[at] = ring.azimuth[at - 1];
            ring.channel[at] = ring.channel[at - 1];
            --at;
        }
        ring.azimuth[at] = azimuth;
        ring.channel[at] = static_cast<int32_t>(c);
        ++ring.count;
    }
    for (uint32_t i = 0; i < ring.count; ++i)
    {
        const double radians = static_cast<double>(ring.azimuth[i]) * 3.14159265358979323846 / 180.0;
        ring.x[i] = static_cast<float>(std::sin(radians));
        ring.z[i] = static_cast<float>(std::cos(radians));
    }
    ring.frontal = ring.count < 2 || (ring.azimuth[0] + 360.0f) - ring.azimuth[ring.count - 1] >= 180.0f;
    return ring;
}

void PanDirection(const SpeakerRing& ring, const Vec3& direction, float* gains)
{
    for (uint32_t c = 0; c < ring.channels; ++c)
        gains[c] = 0.0f;
    const Vec3 v = SpatialFiniteOrZero(direction);
    // Scaled so that squaring cannot overflow.
    const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    // (Divided, not multiplied by the reciprocal: that of a denormal overflows.)
    const Vec3 u = largest > 0.0f ? Vec3{v.x / largest, v.y / largest, v.z / largest} : v;
    const float length = u.Length();
    if (ring.stereo)
    {
        const float s = length > 0.0f ? SpatialClamp(u.x / length, -1.0f, 1.0f) : 0.0f;
        gains[ring.frontLeft] = std::sqrt((1.0f - s) * 0.5f);
        gains[ring.frontRight] = std::sqrt((1.0f + s) * 0.5f);
        return;
    }
    if (ring.count == 0)
    {
        for (uint32_t c = 0; c < ring.channels; ++c)
            gains[c] = 1.0f / std::sqrt(static_cast<float>(ring.channels));
        return;
    }
    if (ring.count == 1)
    {
        gains[ring.channel[0]] = 1.0f;
        return;
    }
    const uint32_t n = ring.count;
    const float h = u.x * u.x + u.z * u.z;
    const float all = h + u.y * u.y;
    const float f = all > 0.0f ? h / all : 0.0f;
    float w[8] = {};
    if (h > 0.0f)
    {
        const float root = std::sqrt(h);
        const float hx = u.x / root;
        const float hz = ring.frontal ? std::fabs(u.z / root) : u.z / root;
        bool found = false;
        const uint32_t pairs = ring.frontal ? n - 1 : n;
        for (uint32_t j = 0; j < pairs && !found; ++j)
        {
            const uint32_t k = (j + 1) % n;
            const float det = ring.x[j] * ring.z[k] - ring.x[k] * ring.z[j];
            if (ring.z[j] * hx - ring.x[j] * hz < 0.0f || hz * ring.x[k] - hx * ring.z[k] < 0.0f || det == 0.0f)
                continue;
            found = true;
            float gj = std::max((hx * ring.z[k] - hz * ring.x[k]) / det, 0.0f);
            float gk = std::max((ring.x[j] * hz - ring.z[j] * hx) / det, 0.0f);
            const float sum = gj * gj + gk * gk;
            if (sum > 0.0f)
            {
                const float root2 = std::sqrt(sum);
                w[j] = gj / root2;
                w[k] = gk / root2;
            }
        }
        if (!found)
        {
            const float first = ring.x[0] * hx + ring.z[0] * hz;
            const float last = ring.x[n - 1] * hx + ring.z[n - 1] * hz;
            w[last > first ? n - 1 : 0] = 1.0f;
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        gains[ring.channel[i]] = std::sqrt(f * w[i] * w[i] + (1.0f - f) / static_cast<float>(n));
}

void InitBuiltinSpatialState(BuiltinSpatialState& state, const ChannelLayout& input, const ChannelLayout& output,
                             uint32_t sampleRate)
{
    state = BuiltinSpatialState{};
    ChannelLayout outputFirst = output;
    outputFirst.Count = std::min<uint32_t>(output.Count, 8);
    state.ring = AnalyzeSpeakers(outputFirst);
    state.inputs = std::min<uint32_t>(input.Count, 8);
    for (uint32_t i = 0; i < state.inputs; ++i)
        state.side[i] = SpatialSide(input.Positions[i]);
    float matrix[64];
    ChannelLayout mono;
    mono.Count = 1;
    mono.Positions[0] = static_cast<uint8_t>(SpeakerPosition::Mono);
    BuildChannelMatrix(input, mono, 0.0f, matrix);
    for (uint32_t i = 0; i < state.inputs; ++i)
        state.downmix[i] = matrix[i];
    state.lowPassCoefficient = sampleRate != 0 ? std::exp(-6283.1855f / static_cast<float>(sampleRate)) : 0.0f;
}

void BuiltinSpatialGains(BuiltinSpatialState& state, const Vec3& direction, float spread, float* matrix)
{
    std::fill(matrix, matrix + 64, 0.0f);
    const float s = SpatialClamp(spread, 0.0f, 360.0f);
    if (s != state.spread)
    {
        state.spread = s;
        const double half = static_cast<double>(s) * 3.14159265358979323846 / 360.0;
        state.spreadCos = static_cast<float>(std::cos(half));
        state.spreadSin = static_cast<float>(std::sin(half));
    }
    float gains[8];
    for (uint32_t k = 0; k < state.inputs; ++k)
    {
        const float weight = state.downmix[k];
        if (weight == 0.0f)
            continue;
        Vec3 d = direction;
        const float sigma = state.side[k];
        if (sigma != 0.0f && state.spreadSin != 0.0f)
            d = Vec3{state.spreadCos * direction.x + sigma * state.spreadSin * direction.z, direction.y,
                     state.spreadCos * direction.z - sigma * state.spreadSin * direction.x};
        PanDirection(state.ring, d, gains);
        for (uint32_t o = 0; o < state.ring.channels; ++o)
            matrix[k * 8 + o] = gains[o] * weight;
    }
}

void ProcessBuiltinSpatializer(BuiltinSpatialState& state, const SpatialParameters& parameters,
                               const SpatialBlock& input, const SpatialBlock& output)
{
    const uint32_t frames = std::min(input.frames, output.frames);
    const uint32_t outputs = std::min(output.channels, state.ring.channels);
    for (uint32_t o = 0; o < output.channels; ++o)
        std::fill(output.data + static_cast<size_t>(o) * output.stride,
                  output.data + static_cast<size_t>(o) * output.stride + output.frames, 0.0f);
    float matrix[64];
    BuiltinSpatialGains(state, parameters.direction, parameters.spread, matrix);
    const float occlusion = SpatialClamp(parameters.occlusion, 0.0f, 1.0f);
    if (state.firstBlock)
    {
        std::copy(matrix, matrix + 64, state.previous);
        state.previousOcclusion = occlusion;
        state.firstBlock = false;
    }
    const bool changed = !std::equal(matrix, matrix + 64, state.previous);
    const uint32_t inputs = std::min(input.channels, state.inputs);
    const float r = state.lowPassCoefficient;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float t = static_cast<float>(i + 1) / static_cast<float>(frames);
        const float occ = state.previousOcclusion + (occlusion - state.previousOcclusion) * t;
        for (uint32_t k = 0; k < inputs; ++k)
        {
            const float x = input.data[static_cast<size_t>(k) * input.stride + i];
            state.lowPass[k] += (x - state.lowPass[k]) * (1.0f - r);
            const float signal = x + occ * (0.25f * state.lowPass[k] - x);
            if (signal == 0.0f)
                continue;
            for (uint32_t o = 0; o < outputs; ++o)
            {
                const float next = matrix[k * 8 + o];
                const float gain = changed ? state.previous[k * 8 + o] + (next - state.previous[k * 8 + o]) * t : next;
                output.data[static_cast<size_t>(o) * output.stride + i] += signal * gain;
            }
        }
    }
    std::copy(matrix, matrix + 64, state.previous);
    state.previousOcclusion = occlusion;
}

namespace
{
uint32_t SpatialBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float SpatialFloat(uint32_t bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

void PackSpatialParameters(const SpatialParameters& parameters, AudioCommand& command)
{
    command.gainA = parameters.spatialBlend;
    command.gainB = parameters.appliedGain;
    command.pan = parameters.spread;
    command.value = parameters.dopplerPitch;
    command.param = SpatialBits(parameters.distanceGain);
    command.time = static_cast<int64_t>((static_cast<uint64_t>(SpatialBits(parameters.direction.x)) << 32) |
                                        SpatialBits(parameters.direction.y));
    command.position = (static_cast<uint64_t>(SpatialBits(parameters.direction.z)) << 32) | SpatialBits(parameters.occlusion);
}

SpatialParameters UnpackSpatialParameters(const AudioCommand& command)
{
    SpatialParameters out;
    out.spatialBlend = command.gainA;
    out.appliedGain = command.gainB;
    out.spread = command.pan;
    out.dopplerPitch = command.value;
    out.distanceGain = SpatialFloat(command.param);
    const auto time = static_cast<uint64_t>(command.time);
    out.direction = Vec3{SpatialFloat(static_cast<uint32_t>(time >> 32)), SpatialFloat(static_cast<uint32_t>(time)),
                         SpatialFloat(static_cast<uint32_t>(command.position >> 32))};
    out.occlusion = SpatialFloat(static_cast<uint32_t>(command.position));
    return out;
}
} // namespace Quillfern::AudioEngineCore

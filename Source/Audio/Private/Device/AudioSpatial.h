#pragma once
// Sound in space: the spatial parameters of a voice relative to its nearest listener (rolloff, Doppler,
// spread, occlusion and the direction in the listener's frame), the speaker ring of an output layout, the
// panning of a direction over it, and the built-in spatializer that turns a voice's channels into the
// output's. Listener space has x to the right, y up and z forward; a speaker at azimuth a (degrees,
// positive to the right) points along (sin a, cos a).

#include "AudioDevice.h"

#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Core/Math.h>

#include <cstdint>

namespace Quillfern::AudioEngineCore
{
// One live listener as the spatial pass sees it.
struct ListenerInfo
{
    Vec3 position{0.0f, 0.0f, 0.0f};
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 velocity{0.0f, 0.0f, 0.0f};
    BusHandle effectsBus = 0;
    BusHandle directBus = 0;
    BusHandle reverbBus = 0;

    // The bus a voice playing to this listener goes into: its effects bus, or its direct bus when the voice
    // bypasses the listener's effects or there is none.
    BusHandle BusFor(bool bypass) const { return bypass || effectsBus == 0 ? directBus : effectsBus; }
};

// What a spatial voice hands the render side each frame.
struct SpatialParameters
{
    Vec3 direction{0.0f, 0.0f, 0.0f}; // the voice's offset from its listener, in the listener's frame
    float spread = 0.0f;              // degrees, 0..360
    float occlusion = 0.0f;           // 0..1
    float distanceGain = 1.0f;        // 0..1
    float spatialBlend = 0.0f;        // 0..1
    float appliedGain = 1.0f;         // 1 when the spatializer attenuates by itself, else the distance gain
    float dopplerPitch = 1.0f;        // 0.25..4
};

// Index of the listener at the smallest squared distance (the first on a tie), -1 without listeners.
int32_t NearestListener(const Vec3& point, const ListenerInfo* listeners, uint32_t count);
// NearestListener when spatial and the list is not empty, listener 0 otherwise; a non-finite point counts
// as the origin.
int32_t NearestListenerOf(bool spatial, const ListenerInfo* listeners, uint32_t count, const Vec3& point);
// BusFor of the listener NearestListenerOf picks; 0 without listeners.
BusHandle ListenerBusFor(const ListenerInfo* listeners, uint32_t count, bool spatial, const Vec3& point, bool bypass);
// clamp(x, 0, 1.1): x itself up to 1, 10^((x - 1) * 5) above.
float ReverbZoneMixGain(float x);
// d over the max distance (1 at or beyond it, or when it is not above 0); 0 at d = 0.
float NormalizedDistance(float distance, float maxDistance);
// Distance gain by rolloff mode (see ComputeSpatialParameters).
float DistanceGain(const Audio3DSettings& settings, float distance, float normalizedDistance, float rolloffScale,
                   const AnimationCurve* customRolloff);
// Doppler pitch of a voice heard by a listener; toListener is the unit vector from the voice to the listener.
float DopplerPitch(const Vec3& toListener, const Vec3& listenerVelocity, const Vec3& voiceVelocity, float dopplerFactor,
                   float amount);

// The spatial pass of one voice. curves may be null; normalizedDistance receives the voice's normalized
// distance.
SpatialParameters ComputeSpatialParameters(const Audio3DSettings& settings, const Vec3& position, const Vec3& velocity,
                                           const ListenerInfo* listeners, uint32_t listenerCount, float rolloffScale,
                                           float dopplerFactor, bool spatializerAttenuates,
                                           const AudioSourceCurves* curves, float& normalizedDistance);

// The directional speakers of an output layout in ascending azimuth.
struct SpeakerRing
{
    uint32_t channels = 0;
    bool stereo = false;
    int32_t frontLeft = -1;
    int32_t frontRight = -1;
    uint32_t count = 0;
    int32_t channel[8] = {};
    float x[8] = {};
    float z[8] = {};
    float azimuth[8] = {};
    bool frontal = true;
};

SpeakerRing AnalyzeSpeakers(const ChannelLayout& layout);
// One gain per output channel (gains[0..ring.channels)), whose squares sum to 1.
void PanDirection(const SpeakerRing& ring, const Vec3& direction, float* gains);

// Per-voice state of the built-in spatializer.
struct BuiltinSpatialState
{
    SpeakerRing ring;
    uint32_t inputs = 0;
    int8_t side[8] = {};
    float downmix[8] = {};
    float lowPassCoefficient = 0.0f;
    float lowPass[8] = {};
    float spread = -1.0f;
    float spreadCos = 1.0f;
    float spreadSin = 0.0f;
    float previous[64] = {}; // [input * 8 + output]
    float previousOcclusion = 0.0f;
    bool firstBlock = true;
};

// The state for a voice with that input layout onto that output layout at a sample rate.
void InitBuiltinSpatialState(BuiltinSpatialState& state, const ChannelLayout& input, const ChannelLayout& output,
                             uint32_t sampleRate);
// The gain matrix [input * 8 + output] for a direction and spread, the downmix weights applied.
void BuiltinSpatialGains(BuiltinSpatialState& state, const Vec3& direction, float spread, float* matrix);

// A planar block: channel c at data + c * stride.
struct SpatialBlock
{
    float* data = nullptr;
    uint32_t channels = 0;
    uint32_t frames = 0;
    uint32_t stride = 0;
};

// Spatializes one block: spread, panning, occlusion low-pass, gains interpolated when they changed.
void ProcessBuiltinSpatializer(BuiltinSpatialState& state, const SpatialParameters& parameters,
                               const SpatialBlock& input, const SpatialBlock& output);

// The spatial parameters travel to the render side packed in one command.
struct AudioCommand;
void PackSpatialParameters(const SpatialParameters& parameters, AudioCommand& command);
SpatialParameters UnpackSpatialParameters(const AudioCommand& command);
} // namespace Quillfern::AudioEngineCore

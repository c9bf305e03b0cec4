#pragma once
// One clip voice on the render side: reads its clip at a fractional position with four-point Catmull-Rom
// interpolation, follows pitch and bus pitch sample by sample, loops (backwards too), honours scheduled
// starts and ends, fades on stop and pause and pans through its channel matrix. A virtual voice renders
// nothing and advances in closed form by exactly as much as it would have played.

#include "AudioDevice.h"
#include "AudioSpatial.h"

#include <Quillfern/Audio/AudioClipData.h>

#include <cstdint>
#include <memory>

namespace Quillfern
{
struct VoiceChain;
namespace AudioEngineCore
{
struct SpatialHandOver;
}
}

namespace Quillfern::AudioEngineCore
{
enum class ClipVoiceState : uint8_t
{
    Free = 0,
    Scheduled = 1,
    Playing = 2,
    Stopping = 3,
};

// What only a heard voice reads: its channel matrix and the QOA reader's cache. Kept apart so that virtual
// voices, which touch neither, stay small in memory.
struct RealVoiceState
{
    float Matrix[64] = {};
    // The spatializer's share of Matrix (zeros for a voice that isn't spatial): occlusion filters only what
    // goes through it.
    float SpatialMatrix[64] = {};
    QoaSliceCache Cache;
    BuiltinSpatialState Spatial; // the built-in spatializer's state while the voice is spatial
};

class VoiceStream;

struct ClipVoice
{
    const AudioClipData* Clip = nullptr; // held by the game side until the voice's finish event is drained
    // A heard voice of a streamed clip reads past the resident prefix from here (null: silence there).
    VoiceStream* Stream = nullptr;
    int32_t StreamDirection = 1;
    bool StreamLoop = false;
    ClipVoiceState State = ClipVoiceState::Free;
    bool Heard = true;
    bool Loop = false;
    bool Paused = false;
    bool PauseRequested = false;
    bool ClockHeld = false;
    bool Primed = false;
    double Position = 0.0;
    double RateRatio = 1.0; // clip rate / output rate
    float Gain = 0.0f;      // the gain reached at the end of the last block
    float Volume = 1.0f;
    float Pitch = 1.0f;
    float PitchTarget = 1.0f;
    float Pan = 0.0f;
    float PanTarget = 0.0f;
    uint32_t FadeFrames = 0;
    uint64_t StartTime = 0;
    uint64_t EndTime = 0;
    // Spatial voices: the newest spatial parameters; the matrix then blends the 2D path (1 - blend) with
    // the built-in spatializer's panning (blend x applied gain), and the pitch is the base pitch times the
    // Doppler pitch.
    bool Spatial = false;
    bool SpatialChanged = false;
    bool SpatialReady = false;
    SpatialParameters SpatialTarget;
    float OcclusionApplied = 0.0f; // reached at the end of the last block
    float PitchBase = 1.0f;
    // The voice's own effects (held by the game side until a later chain replaces it): made for the clip's
    // format they run on the read frames before panning, made for the output format on the panned sound.
    const VoiceChain* Chain = nullptr;
    bool ChainBypass = false;
    // A spatializer from outside with the voice's state (null: the built-in panning); it processes the read
    // frames into the output, weighed by ExternalGain (spatial blend times applied gain, reached last block).
    const SpatialHandOver* External = nullptr;
    float ExternalGain = 0.0f;
    std::unique_ptr<RealVoiceState> Real = std::make_unique<RealVoiceState>(); // made before any rendering

    // Resets the voice to play clip from a start frame; start 0 plays at once.
    void Start(const AudioClipData* clip, uint32_t outputRate, uint64_t startFrame, uint64_t startTime);
    // The Ci samples of source frame index (wrapped when looping; zeros outside the clip).
    void ReadFrame(int64_t index, float* out);
    // New spatial parameters (from the game side's spatial pass).
    void SetSpatial(const SpatialParameters& parameters);
    // The base pitch; the Doppler pitch of a spatial voice multiplies it.
    void SetPitch(float pitch);
    // Asks the stream for the chunks from the voice's position in its reading direction and loop mode.
    void RepositionStream();
    // Repositions when the reading direction or the loop mode changed since the last request.
    void FollowStream();
};

struct ClipVoiceBlock
{
    const ChannelLayout* Output = nullptr;
    uint32_t OutputRate = 0;
    uint64_t Now = 0;            // render-clock frame of the block's first frame
    float* Destination = nullptr; // planar, channel o at Destination + o * 256
    bool BusPaused = false;
    float BusPitchStart = 1.0f;
    float BusPitchEnd = 1.0f;
    bool FadeOut = false; // the voice leaves the heard set after this block
    // Two planar 8 x 256 scratch blocks for a voice with an effect chain; without them the chain is skipped.
    float* ScratchRead = nullptr;
    float* ScratchOut = nullptr;
    // A third 8 x 256 block, where a spatializer from outside writes; without it such a voice plays its 2D share.
    float* ScratchSpatial = nullptr;
};

// Renders one 256-frame block; true when the voice finished (its clip ended without loop, its end time
// passed or its stop fade completed).
bool RenderClipVoice(ClipVoice& voice, const ClipVoiceBlock& block);

// Sum over k = 1..n of (p0 + k dp)(d0 + k dd)(b0 + k db), in closed form.
double SumOfRampProducts(double p0, double dp, double d0, double dd, double b0, double db, uint32_t n);

// Catmull-Rom through p1..p2 at fraction t.
inline float CatmullRom(float p0, float p1, float p2, float p3, float t)
{
    return (((p3 * 0.5f - 1.5f * p2 + 1.5f * p1 - 0.5f * p0) * t + (-0.5f * p3 + 2.0f * p2 - 2.5f * p1 + p0)) * t +
            (0.5f * p2 - 0.5f * p0)) * t + p1;
}
} // namespace Quillfern::AudioEngineCore

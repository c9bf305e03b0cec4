#include "AudioRenderVoice.h"

#include "AudioChannelMatrix.h"
#include "AudioSpatializer.h"
#include "AudioStream.h"
#include "../Engine/AudioVoiceEffects.h"

#include <Quillfern/Audio/AudioResource.h>

#include <algorithm>
#include <cmath>

namespace Quillfern::AudioEngineCore
{
namespace
{
constexpr uint32_t kVoiceBlockFrames = 256;

ChannelLayout RenderVoiceClipLayout(const AudioClipData& clip)
{
    ChannelLayout layout;
    layout.Count = std::min<uint32_t>(clip.Channels, 8);
    for (uint32_t i = 0; i < 8; ++i)
        layout.Positions[i] = clip.Layout.Positions[i];
    return layout;
}

// Brings a looping position back into 0 .. length - 1.
double RenderVoiceWrap(double position, double length)
{
    if (position >= 0.0 && position < length)
        return position;
    double wrapped = position - std::floor(position / length) * length;
    if (!(wrapped >= 0.0) || wrapped >= length) // rounding at the seam, or a non-finite position
        wrapped = 0.0;
    return wrapped;
}
} // namespace

double SumOfRampProducts(double p0, double dp, double d0, double dd, double b0, double db, uint32_t n)
{
    const double nn = n;
    const double s1 = nn * (nn + 1.0) / 2.0;
    const double s2 = nn * (nn + 1.0) * (2.0 * nn + 1.0) / 6.0;
    const double s3 = s1 * s1;
    return p0 * d0 * b0 * nn + (p0 * d0 * db + p0 * dd * b0 + dp * d0 * b0) * s1 +
           (p0 * dd * db + dp * d0 * db + dp * dd * b0) * s2 + dp * dd * db * s3;
}

void ClipVoice::Start(const AudioClipData* clip, uint32_t outputRate, uint64_t startFrame, uint64_t startTime)
{
    Clip = clip;
    State = startTime != 0 ? ClipVoiceState::Scheduled : ClipVoiceState::Playing;
    Paused = PauseRequested = ClockHeld = Primed = false;
    Position = clip != nullptr ? static_cast<double>(std::min<uint64_t>(startFrame, clip->Frames)) : 0.0;
    RateRatio = clip != nullptr && outputRate != 0 ? static_cast<double>(clip->SampleRate) / outputRate : 1.0;
    Gain = 0.0f;
    Pitch = PitchTarget;
    Pan = PanTarget;
    FadeFrames = 0;
    StartTime = startTime;
    EndTime = 0;
    Real->Cache = QoaSliceCache{};
    Stream = nullptr;
    Spatial = SpatialChanged = SpatialReady = false;
    OcclusionApplied = 0.0f;
    PitchBase = PitchTarget;
    Chain = nullptr;
    ChainBypass = false;
    External = nullptr;
    ExternalGain = 0.0f;
}

void ClipVoice::RepositionStream()
{
    if (Stream == nullptr)
        return;
    StreamDirection = PitchTarget < 0.0f ? -1 : 1;
    StreamLoop = Loop;
    const double at = std::floor(Position);
    Stream->Request(at > 0.0 ? static_cast<uint64_t>(at) : 0, StreamDirection, StreamLoop);
}

void ClipVoice::FollowStream()
{
    if (Stream != nullptr && ((PitchTarget < 0.0f ? -1 : 1) != StreamDirection || Loop != StreamLoop))
        RepositionStream();
}

void ClipVoice::SetSpatial(const SpatialParameters& parameters)
{
    Spatial = true;
    SpatialChanged = true;
    SpatialTarget = parameters;
    const float doppler = std::isfinite(parameters.dopplerPitch) ? std::clamp(parameters.dopplerPitch, 0.25f, 4.0f) : 1.0f;
    PitchTarget = PitchBase * doppler;
}

void ClipVoice::SetPitch(float pitch)
{
    PitchBase = pitch;
    const float doppler = Spatial && std::isfinite(SpatialTarget.dopplerPitch) ? std::clamp(SpatialTarget.dopplerPitch, 0.25f, 4.0f) : 1.0f;
    PitchTarget = PitchBase * doppler;
}

namespace
{
float RenderVoiceOcclusion(const ClipVoice& voice)
{
    const float o = voice.SpatialTarget.occlusion;
    return std::isfinite(o) ? std::clamp(o, 0.0f, 1.0f) : 0.0f;
}

float RenderVoiceFiniteOr(float value, float fallback, float low, float high)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// Spatial blend times applied gain: the weight of a spatializer from outside.
float RenderVoiceExternalGain(const ClipVoice& voice)
{
    if (!voice.Spatial)
        return 0.0f;
    return RenderVoiceFiniteOr(voice.SpatialTarget.spatialBlend, 0.0f, 0.0f, 1.0f) *
           RenderVoiceFiniteOr(voice.SpatialTarget.appliedGain, 1.0f, 0.0f, 1.0f);
}

// The voice's channel matrix [output * 8 + input] at a pan: the 2D path, blended with the spatializer's
// panning for a spatial voice; spatialOnly receives that panning's share alone. With a spatializer from
// outside the matrix holds the 2D share alone.
void RenderVoiceTargetMatrix(ClipVoice& voice, const ChannelLayout& clipLayout, const ChannelLayout& output, float pan,
                             uint32_t outputRate, float* matrix, float* spatialOnly)
{
    BuildChannelMatrix(clipLayout, output, pan, matrix);
    std::fill(spatialOnly, spatialOnly + 64, 0.0f);
    if (!voice.Spatial)
        return;
    if (voice.External != nullptr)
    {
        const float blend = RenderVoiceFiniteOr(voice.SpatialTarget.spatialBlend, 0.0f, 0.0f, 1.0f);
        for (uint32_t j = 0; j < 64; ++j)
            matrix[j] *= 1.0f - blend;
        return;
    }
    BuiltinSpatialState& state = voice.Real->Spatial;
    if (!voice.SpatialReady)
    {
        InitBuiltinSpatialState(state, clipLayout, output, outputRate);
        voice.SpatialReady = true;
    }
    const SpatialParameters& p = voice.SpatialTarget;
    const float blend = RenderVoiceFiniteOr(p.spatialBlend, 0.0f, 0.0f, 1.0f);
    const float applied = RenderVoiceFiniteOr(p.appliedGain, 1.0f, 0.0f, 1.0f);
    float spatial[64];
    BuiltinSpatialGains(state, p.direction, p.spread, spatial);
    for (uint32_t o = 0; o < 8; ++o)
        for (uint32_t i = 0; i < 8; ++i)
        {
            spatialOnly[o * 8 + i] = spatial[i * 8 + o] * blend * applied;
            matrix[o * 8 + i] = matrix[o * 8 + i] * (1.0f - blend) + spatialOnly[o * 8 + i];
        }
}
} // namespace

namespace
{
// A generator voice's frame through the buffer in its clip block: the source fills the planes straight,
// as many frames as they have room for, told which frame of the voice comes first.
void ReadGeneratorFrame(const AudioClipData& clip, int64_t index, float* out)
{
    constexpr uint32_t kPlaneFrames = 1024;
    GeneratorBuffer& state = *clip.Generator;
    const uint32_t channels = std::min<uint32_t>(clip.Channels, 8);
    if (index < 0 || static_cast<uint64_t>(index) >= state.EndFrame)
    {
        std::fill(out, out + clip.Channels, 0.0f);
        return;
    }
    const auto at = static_cast<uint64_t>(index);
    if (state.BufferedFrames == 0 || at >= state.FirstFrame + state.BufferedFrames)
    {
        // Refill. Reading on from the buffer keeps its last frames, which interpolation still looks back at;
        // a jump (the voice went on without reading: it was inaudible, or sought) starts afresh a little
        // before the frame, and the source hears where. A generator is never read backwards.
        if (state.BufferedFrames > 0 && at < state.FirstFrame + state.BufferedFrames + 512)
        {
            const uint32_t kept = std::min<uint32_t>(state.BufferedFrames, 4);
            for (uint32_t c = 0; c < channels; ++c)
            {
                float* plane = state.Buffer + static_cast<size_t>(c) * kPlaneFrames;
                std::copy(plane + state.BufferedFrames - kept, plane + state.BufferedFrames, plane);
            }
            state.FirstFrame += state.BufferedFrames - kept;
            state.BufferedFrames = kept;
        }
        else
        {
            state.FirstFrame = at > 4 ? at - 4 : 0;
            state.BufferedFrames = 0;
        }
        auto* source = static_cast<IAudioSampleSource*>(state.Generator);
        if (source != nullptr && state.FirstFrame + state.BufferedFrames < state.EndFrame)
        {
            const uint32_t asked = kPlaneFrames - state.BufferedFrames;
            const AudioEffectBuffer block{state.Buffer + state.BufferedFrames, channels, asked, kPlaneFrames};
            const uint32_t got = std::min(source->Read(block, state.FirstFrame + state.BufferedFrames), asked);
            if (got < asked)
                state.EndFrame = state.FirstFrame + state.BufferedFrames + got; // the generator has ended
            state.BufferedFrames += got;
        }
    }
    if (at < state.FirstFrame || at >= state.FirstFrame + state.BufferedFrames)
    {
        std::fill(out, out + clip.Channels, 0.0f);
        return;
    }
    for (uint32_t c = 0; c < channels; ++c)
        out[c] = state.Buffer[static_cast<size_t>(c) * kPlaneFrames + (at - state.FirstFrame)];
}
} // namespace

void ClipVoice::ReadFrame(int64_t index, float* out)
{
    if (Clip->Kind == AudioClipDataKind::Generator)
    {
        if (Clip->Generator != nullptr)
            ReadGeneratorFrame(*Clip, index, out);
        else
            std::fill(out, out + Clip->Channels, 0.0f);
        return;
    }
    const uint32_t channels = Clip->Channels;
    const auto length = static_cast<int64_t>(Clip->Frames);
    const bool beforeStart = index < 0;
    if (Loop && length > 0)
    {
        index %= length;
        if (index < 0)
            index += length;
    }
    else if (index < 0 || index >= length)
    {
        std::fill(out, out + channels, 0.0f);
        return;
    }
    if (Clip->Kind == AudioClipDataKind::Pcm && index >= 4)
    {
        const float* frame = Clip->Samples + static_cast<size_t>(index) * channels;
        std::copy(frame, frame + channels, out);
        return;
    }
    if (Clip->Kind == AudioClipDataKind::Stream && static_cast<uint64_t>(index) >= Clip->PrimeFrames)
    {
        // A looping voice's left neighbour of frame 0 is the clip's last frame. Before the voice has played
        // through the end its stream doesn't have it (the first request starts where the prefix ends), and
        // waiting for it would silence the whole first block: it reads as silence unless a held chunk has it.
        if (beforeStart)
        {
            if (Stream == nullptr || !Stream->ReadHeld(static_cast<uint64_t>(index), out))
                std::fill(out, out + channels, 0.0f);
        }
        else if (Stream != nullptr)
            Stream->ReadFrame(static_cast<uint64_t>(index), out);
        else
            std::fill(out, out + channels, 0.0f);
        return;
    }
    Clip->ReadFrame(static_cast<uint64_t>(index), Real->Cache, out);
}

bool RenderClipVoice(ClipVoice& voice, const ClipVoiceBlock& block)
{
    constexpr uint32_t c = kVoiceBlockFrames;
    if (voice.State == ClipVoiceState::Free || voice.Clip == nullptr)
        return false;
    // A stop timed at or before a scheduled start: the voice would never sound, so it ends now rather than
    // holding its slot until its start.
    if (voice.State == ClipVoiceState::Scheduled && voice.EndTime != 0 && voice.EndTime <= voice.StartTime)
        return true;
    const bool stopping = voice.State == ClipVoiceState::Stopping;
    const bool busPaused = !stopping && block.BusPaused;
    if (busPaused && (voice.State == ClipVoiceState::Scheduled || voice.ClockHeld || voice.Paused))
    {
        // The voice's own schedule slides with the paused clock.
        voice.ClockHeld = voice.State != ClipVoiceState::Scheduled;
        if (voice.State == ClipVoiceState::Scheduled)
            voice.StartTime += c;
        if (voice.EndTime != 0)
            voice.EndTime += c;
        return false;
    }
    if (!busPaused)
        voice.ClockHeld = false;
    if (voice.Paused)
        return false;

    uint32_t e = 0;
    if (voice.State == ClipVoiceState::Scheduled)
    {
        if (voice.StartTime >= block.Now + c)
            return false;
        voice.State = ClipVoiceState::Playing;
        e = voice.StartTime > block.Now ? static_cast<uint32_t>(voice.StartTime - block.Now) : 0;
    }
    const bool endHere = voice.EndTime != 0 && voice.EndTime < block.Now + c;
    const uint32_t u = endHere ? (voice.EndTime > block.Now ? static_cast<uint32_t>(voice.EndTime - block.Now) : 0) : c;
    const uint32_t n = u > e ? u - e : 0;

    float g = 0.0f;
    bool finishing = false;
    if (stopping)
    {
        if (!voice.Heard || endHere || voice.FadeFrames <= n)
        {
            voice.FadeFrames = 0;
            finishing = true;
        }
        else
        {
            g = (1.0f - static_cast<float>(n) / static_cast<float>(voice.FadeFrames)) * voice.Gain;
            voice.FadeFrames -= n;
        }
    }
    else
    {
        g = (block.FadeOut || voice.PauseRequested || busPaused) ? 0.0f : voice.Volume;
        finishing = endHere;
    }

    auto endOfBlock = [&]() {
        if (voice.PauseRequested)
        {
            voice.Paused = true;
            voice.PauseRequested = false;
        }
        if (busPaused)
            voice.ClockHeld = true;
    };
    if (n == 0)
    {
        if (finishing)
            return true;
        voice.Gain = 0.0f;
        endOfBlock();
        return false;
    }

    const float gainStep = (g - voice.Gain) / static_cast<float>(n);
    const double pitchStep = (static_cast<double>(voice.PitchTarget) - voice.Pitch) / n;
    const double busStep = (static_cast<double>(block.BusPitchEnd) - block.BusPitchStart) / c;
    // A generator's clip ends where the generator stops producing; it never loops.
    const GeneratorBuffer* generator = voice.Clip->Kind == AudioClipDataKind::Generator ? voice.Clip->Generator : nullptr;
    const auto generatorLength = [&]() {
        return static_cast<double>(generator != nullptr ? std::min(voice.Clip->Frames, generator->EndFrame) : voice.Clip->Frames);
    };
    double length = generatorLength();
    const bool looping = voice.Loop && length > 0.0 && voice.Clip->Kind != AudioClipDataKind::Generator;
    bool done = finishing;

    if (!voice.Heard)
    {
        if (looping || (voice.Position >= 0.0 && voice.Position < length))
        {
            voice.Position += voice.RateRatio * SumOfRampProducts(voice.Pitch, pitchStep, 1.0, 0.0,
                                                                  block.BusPitchStart + e * busStep, busStep, n);
            if (looping)
                voice.Position = RenderVoiceWrap(voice.Position, length);
            else if (voice.Position < 0.0 || voice.Position >= length)
                done = true;
        }
        else
            done = true;
        // A generator's source is still pulled up to the new position (one frame read: at most one refill a
        // block), so a source with state of its own keeps pace with time and is heard again where time says,
        // and a source that ends ends the inaudible voice as well, instead of holding it for good.
        if (!done && generator != nullptr && generator->Generator != nullptr)
        {
            float pulled[8];
            voice.ReadFrame(static_cast<int64_t>(std::floor(voice.Position)), pulled);
            done = voice.Position >= generatorLength();
        }
        voice.Gain = g;
        voice.Pitch = voice.PitchTarget;
        voice.Pan = voice.PanTarget;
        if (done)
            return true;
        endOfBlock();
        return false;
    }

    const ChannelLayout clipLayout = RenderVoiceClipLayout(*voice.Clip);
    if (!voice.Primed)
    {
        RenderVoiceTargetMatrix(voice, clipLayout, *block.Output, voice.Pan, block.OutputRate, voice.Real->Matrix,
                                voice.Real->SpatialMatrix);
        voice.Primed = true;
        voice.SpatialChanged = false;
        voice.OcclusionApplied = voice.Spatial ? RenderVoiceOcclusion(voice) : 0.0f;
        voice.ExternalGain = RenderVoiceExternalGain(voice);
        std::fill(std::begin(voice.Real->Spatial.lowPass), std::end(voice.Real->Spatial.lowPass), 0.0f);
    }
    // Occlusion, ramped over the block.
    const float occlusionStart = voice.OcclusionApplied;
    const float occlusionEnd = voice.Spatial ? RenderVoiceOcclusion(voice) : 0.0f;
    const bool occluded = voice.SpatialReady && (occlusionStart > 0.0f || occlusionEnd > 0.0f);
    float* lowPass = voice.Real->Spatial.lowPass;
    const float lowPassStep = 1.0f - voice.Real->Spatial.lowPassCoefficient;
    const bool panMoves = voice.PanTarget != voice.Pan || voice.SpatialChanged;
    voice.SpatialChanged = false;
    float next[64];
    float nextSpatial[64];
    if (panMoves)
        RenderVoiceTargetMatrix(voice, clipLayout, *block.Output, voice.PanTarget, block.OutputRate, next, nextSpatial);

    const uint32_t outputs = std::min<uint32_t>(block.Output->Count, 8);
    const uint32_t channels = std::min<uint32_t>(voice.Clip->Channels, 8);
    const float* pcm = voice.Clip->Kind == AudioClipDataKind::Pcm && voice.Clip->Channels <= 8 ? voice.Clip->Samples : nullptr;
    const auto frameCount = static_cast<int64_t>(voice.Clip->Frames);
    // An input chain runs on the read frames (clip channels) before they are panned; an output chain on
    // the panned sound, which then goes to the destination.
    const VoiceChain* chain =
        block.ScratchRead != nullptr && block.ScratchOut != nullptr && !voice.ChainBypass ? voice.Chain : nullptr;
    const bool inputChain = chain != nullptr && !chain->madeForOutputFormat;
    const bool outputChain = chain != nullptr && chain->madeForOutputFormat;
    // A spatializer from outside takes the read frames (after an input chain) whole, like a chain.
    const SpatialHandOver* external = voice.Spatial && voice.External != nullptr && voice.External->spatializer != nullptr &&
                                              block.ScratchRead != nullptr && block.ScratchSpatial != nullptr
                                          ? voice.External
                                          : nullptr;
    const float externalStart = voice.ExternalGain;
    const float externalEnd = RenderVoiceExternalGain(voice);
    const bool rawMode = inputChain || external != nullptr;
    float* destination = outputChain ? block.ScratchOut : block.Destination;
    if (outputChain)
        std::fill(block.ScratchOut, block.ScratchOut + static_cast<size_t>(outputs) * c, 0.0f);
    if (rawMode)
        std::fill(block.ScratchRead, block.ScratchRead + static_cast<size_t>(channels) * c, 0.0f);
    float frames[4][8];
    float x[8];
    float m[64];
    float ms[64];
    std::copy(voice.Real->Matrix, voice.Real->Matrix + 64, m);
    std::copy(voice.Real->SpatialMatrix, voice.Real->SpatialMatrix + 64, ms);
    float occlusionDelta[8] = {};
    auto mixFrame = [&](uint32_t k) {
        // Occlusion: the spatial share of each channel crossfades toward a quarter of its 1 kHz low-pass;
        // the 2D share of a partly spatial voice stays clear.
        if (occluded)
        {
            const float occ = occlusionStart + (occlusionEnd - occlusionStart) * static_cast<float>(k + 1) / static_cast<float>(n);
            for (uint32_t i = 0; i < channels; ++i)
            {
                lowPass[i] += (x[i] - lowPass[i]) * lowPassStep;
                occlusionDelta[i] = occ * (0.25f * lowPass[i] - x[i]);
            }
        }
        const float gain = voice.Gain + static_cast<float>(k + 1) * gainStep;
        if (panMoves)
        {
            const float f = static_cast<float>(k + 1) / static_cast<float>(n);
            for (uint32_t j = 0; j < 64; ++j)
            {
                m[j] = voice.Real->Matrix[j] + (next[j] - voice.Real->Matrix[j]) * f;
                ms[j] = voice.Real->SpatialMatrix[j] + (nextSpatial[j] - voice.Real->SpatialMatrix[j]) * f;
            }
        }
        for (uint32_t o = 0; o < outputs; ++o)
        {
            float sum = 0.0f;
            for (uint32_t i = 0; i < channels; ++i)
                sum += m[o * 8 + i] * x[i];
            if (occluded)
                for (uint32_t i = 0; i < channels; ++i)
                    sum += ms[o * 8 + i] * occlusionDelta[i];
            destination[o * c + e + k] += sum * gain;
        }
    };
    for (uint32_t k = 0; k < n; ++k)
    {
        if (!looping && (voice.Position < 0.0 || voice.Position >= length))
        {
            done = true;
            break;
        }
        const double whole = std::floor(voice.Position);
        const auto t = static_cast<float>(voice.Position - whole);
        const auto w = static_cast<int64_t>(whole);
        if (t != 0.0f && pcm != nullptr && w >= 1 && w + 2 < frameCount)
        {
            // Inside a PCM clip the four frames lie side by side.
            const float* f = pcm + static_cast<size_t>(w - 1) * channels;
            for (uint32_t i = 0; i < channels; ++i)
                x[i] = CatmullRom(f[i], f[channels + i], f[2 * channels + i], f[3 * channels + i], t);
        }
        else if (t != 0.0f)
        {
            for (int64_t j = 0; j < 4; ++j)
                voice.ReadFrame(w - 1 + j, frames[j]);
            for (uint32_t i = 0; i < channels; ++i)
                x[i] = CatmullRom(frames[0][i], frames[1][i], frames[2][i], frames[3][i], t);
        }
        else
            voice.ReadFrame(w, x);
        if (generator != nullptr)
            length = generatorLength();
        if (rawMode)
        {
            for (uint32_t i = 0; i < channels; ++i)
                block.ScratchRead[i * c + e + k] = x[i];
        }
        else
            mixFrame(k);
        voice.Position += voice.RateRatio * (voice.Pitch + (k + 1) * pitchStep) * (block.BusPitchStart + (e + k + 1) * busStep);
        if (looping)
            voice.Position = RenderVoiceWrap(voice.Position, length);
    }
    if (rawMode)
    {
        // The chain sees the whole block, silent outside the frames read, and its tail sounds on through
        // frames the clip no longer fills.
        if (inputChain)
            RunVoiceChain(*chain, {block.ScratchRead, channels, c, c});
        for (uint32_t k = 0; k < n; ++k)
        {
            for (uint32_t i = 0; i < channels; ++i)
                x[i] = block.ScratchRead[i * c + e + k];
            mixFrame(k);
        }
    }
    if (external != nullptr && (externalStart > 0.0f || externalEnd > 0.0f) && outputs > 0)
    {
        std::fill(block.ScratchSpatial, block.ScratchSpatial + static_cast<size_t>(outputs) * c, 0.0f);
        external->spatializer->Process(external->state, voice.SpatialTarget, {block.ScratchRead, channels, c, c},
                                       {block.ScratchSpatial, outputs, c, c});
        const float step = (externalEnd - externalStart) / static_cast<float>(n);
        for (uint32_t k = 0; k < n; ++k)
        {
            const float weight = (voice.Gain + static_cast<float>(k + 1) * gainStep) * (externalStart + static_cast<float>(k + 1) * step);
            for (uint32_t o = 0; o < outputs; ++o)
                destination[o * c + e + k] += block.ScratchSpatial[o * c + e + k] * weight;
        }
    }
    if (outputChain)
    {
        RunVoiceChain(*chain, {block.ScratchOut, outputs, c, c});
        for (uint32_t o = 0; o < outputs; ++o)
            for (uint32_t k = 0; k < n; ++k)
                block.Destination[o * c + e + k] += block.ScratchOut[o * c + e + k];
    }
    voice.Gain = g;
    voice.Pitch = voice.PitchTarget;
    voice.OcclusionApplied = occlusionEnd;
    voice.ExternalGain = externalEnd;
    if (panMoves)
    {
        std::copy(next, next + 64, voice.Real->Matrix);
        std::copy(nextSpatial, nextSpatial + 64, voice.Real->SpatialMatrix);
        voice.Pan = voice.PanTarget;
    }
    if (done)
        return true;
    endOfBlock();
    return false;
}
} // namespace Quillfern::AudioEngineCore

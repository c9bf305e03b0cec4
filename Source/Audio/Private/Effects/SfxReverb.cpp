// "SFX Reverb": a mono pre-delay line feeding eight early-reflection taps and a sixteen-line feedback
// delay network, spread to up to eight decorrelated output channels through Walsh-Hadamard transforms.
#include "BuiltinEffect.h"

#include <algorithm>
#include <iterator>

namespace Quillfern::AudioImpl::Effects
{
namespace
{
constexpr AudioEffectParameter ReverbTable[] = {
    {"Dry Level", -10000.0f, 0.0f, 0.0f, "mB"},    {"Room", -10000.0f, 0.0f, -10000.0f, "mB"},
    {"Room HF", -10000.0f, 0.0f, 0.0f, "mB"},      {"Decay Time", 0.1f, 20.0f, 1.0f, "s"},
    {"Decay HF Ratio", 0.1f, 2.0f, 0.5f, ""},      {"Reflections", -10000.0f, 1000.0f, -10000.0f, "mB"},
    {"Reflect Delay", 0.0f, 0.3f, 0.02f, "s"},     {"Reverb", -10000.0f, 2000.0f, 0.0f, "mB"},
    {"Reverb Delay", 0.0f, 0.1f, 0.04f, "s"},      {"Diffusion", 0.0f, 100.0f, 100.0f, "%"},
    {"Density", 0.0f, 100.0f, 100.0f, "%"},        {"HFReference", 20.0f, 20000.0f, 5000.0f, "Hz"},
    {"Room LF", -10000.0f, 0.0f, -10000.0f, "mB"}, {"LFReference", 20.0f, 1000.0f, 250.0f, "Hz"}};
constexpr float ReverbLineTimes[16] = {0.0211f, 0.0239f, 0.0263f, 0.0283f, 0.0307f, 0.0331f, 0.0353f, 0.0379f,
                                       0.0401f, 0.0427f, 0.0449f, 0.0479f, 0.0503f, 0.0541f, 0.0577f, 0.0631f};
constexpr float ReverbAllpassTimes[4] = {0.0047f, 0.0036f, 0.0127f, 0.0093f};
constexpr float ReverbReflectionTimes[8] = {0.0f, 0.0043f, 0.0089f, 0.0131f, 0.0173f, 0.0211f, 0.0257f, 0.0293f};
constexpr float ReverbReflectionGains[8] = {0.48292366f, 0.43463129f, 0.39116818f, 0.35205135f,
                                            0.31684619f, 0.28516158f, 0.25664541f, 0.23098089f};

float ReverbLevel(float mB) { return mB <= -10000.0f ? 0.0f : std::exp(mB * 0.01f * 0.115129255f); }

// Natural-order Walsh-Hadamard transform in place (unnormalised). It and the frame loop's fixed-size loops are
// unrolled and inlined, so that their small arrays live in registers: the audio thread runs this for every
// frame in real time, and under the sanitizers each array access left in memory is checked.
template <uint32_t Size> [[gnu::always_inline]] inline void ReverbHadamard(float* v)
{
    #pragma GCC unroll 16
    for (uint32_t h = 1; h < Size; h <<= 1)
        #pragma GCC unroll 16
        for (uint32_t i = 0; i < Size; i += 2 * h)
            #pragma GCC unroll 16
            for (uint32_t j = i; j < i + h; ++j)
            {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}

enum ReverbGain : uint32_t
{
    GainDry,
    GainReflections,
    GainReverb,
    GainRoomHF,
    GainRoomLF,
    GainCount
};

class SfxReverb final : public ParameterEffect<14>
{
public:
    ~SfxReverb() override
    {
        PreDelay.Free();
        Late.Free();
        Allpass.Free();
    }
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
        const float fs = SampleRate;
        PreDelay.Make(uint32_t(fs * 0.4f) + 4, 1);
        Late.Make(uint32_t(fs * 0.0631f) + 4, 16);
        Allpass.Make(uint32_t(fs * 0.0127f) + 4, 4);
        for (uint32_t j = 0; j < 4; ++j)
            AllpassDelays[j] = float(uint32_t(fs * ReverbAllpassTimes[j]));
        for (uint32_t k = 0; k < 8; ++k)
            ReflectionOffsets[k] = float(uint32_t(fs * ReverbReflectionTimes[k] + 0.5f));
        Derive();
        for (uint32_t i = 0; i < 16; ++i)
            PreviousLengths[i] = Lengths[i];
        for (uint32_t i = 0; i < GainCount; ++i)
            PreviousGains[i] = Gains[i];
    }
    bool IsIdle() const override { return Silent >= PreDelay.length; }
    uint32_t LineLength(uint32_t i) const { return uint32_t(Lengths[i]); }
    uint32_t PreDelayLength() const { return PreDelay.length; }

    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        const uint32_t frames = buffer.frames;
        RampAll(frames);
        const bool moved = AnyMoved();
        for (uint32_t i = 0; i < 16; ++i)
            PreviousLengths[i] = Lengths[i];
        for (uint32_t i = 0; i < GainCount; ++i)
            PreviousGains[i] = Gains[i];
        if (moved)
            Derive();
        const uint32_t channels = Processed(buffer);
        const float fs = SampleRate;
        // The loop works on local copies of the state: stores through the buffer's float pointer could
        // otherwise alias any member, so each would be read again and written back every frame.
        DelayMemory preDelay = PreDelay, late = Late, allpass = Allpass;
        const SmoothedParameter reflectDelay = Params[6], reverbDelay = Params[8];
        const float g = G, highA = HighA, highB = HighB, lowA = LowA, lowB = LowB;
        float highZ = HighZ, lowZ = LowZ;
        DampingFilter damping[16];
        float dampingState[16], previousLengths[16], targetLengths[16], allpassDelays[4], reflectionOffsets[8];
        float previousGains[GainCount], targetGains[GainCount];
        std::copy(std::begin(Damping), std::end(Damping), damping);
        std::copy(std::begin(DampingState), std::end(DampingState), dampingState);
        std::copy(std::begin(PreviousLengths), std::end(PreviousLengths), previousLengths);
        std::copy(std::begin(Lengths), std::end(Lengths), targetLengths);
        std::copy(std::begin(AllpassDelays), std::end(AllpassDelays), allpassDelays);
        std::copy(std::begin(ReflectionOffsets), std::end(ReflectionOffsets), reflectionOffsets);
        std::copy(std::begin(PreviousGains), std::end(PreviousGains), previousGains);
        std::copy(std::begin(Gains), std::end(Gains), targetGains);
        float loudest = 0.0f;
        for (uint32_t n = 1; n <= frames; ++n)
        {
            const float u = float(n) / float(frames);
            float gain[GainCount];
            #pragma GCC unroll 16
            for (uint32_t i = 0; i < GainCount; ++i)
                gain[i] = previousGains[i] + (targetGains[i] - previousGains[i]) * u;
            float x = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
                x += buffer.data[uint64_t(c) * buffer.stride + (n - 1)];
            x = x / float(channels > 1 ? channels : 1);
            const float y = highB * x + highZ;
            highZ = highB * x - highA * y;
            const float x1 = y + gain[GainRoomHF] * (x - y);
            const float y2 = lowB * x1 + lowZ;
            lowZ = lowB * x1 - lowA * y2;
            const float x2 = x1 + (gain[GainRoomLF] - 1.0f) * y2;
            loudest = std::fmax(loudest, std::fabs(x2));
            preDelay.Line(0)[preDelay.write] = x2;

            const float r = reflectDelay.At(n) * fs;
            const float d = reverbDelay.At(n) * fs;
            float early[8];
            #pragma GCC unroll 16
            for (uint32_t k = 0; k < 8; ++k)
                early[k] = ReverbReflectionGains[k] * preDelay.Read(0, reflectionOffsets[k] + r);
            ReverbHadamard<8>(early);

            float lengths[16];
            #pragma GCC unroll 16
            for (uint32_t i = 0; i < 16; ++i)
                lengths[i] = previousLengths[i] + (targetLengths[i] - previousLengths[i]) * u;
            float v = preDelay.Read(0, d + r - lengths[0]);
            #pragma GCC unroll 16
            for (uint32_t j = 0; j < 4; ++j)
            {
                const float read = allpass.Read(j, allpassDelays[j]);
                const float w = v - g * read;
                allpass.Line(j)[allpass.write] = w;
                loudest = std::fmax(loudest, std::fabs(w));
                v = read + g * w;
            }
            float reads[16], filtered[16];
            #pragma GCC unroll 16
            for (uint32_t i = 0; i < 16; ++i)
            {
                reads[i] = late.Read(i, lengths[i]);
                const float out = damping[i].b0 * reads[i] + dampingState[i];
                dampingState[i] = damping[i].b1 * reads[i] - damping[i].a * out;
                filtered[i] = out;
            }
            ReverbHadamard<16>(filtered);
            #pragma GCC unroll 16
            for (uint32_t i = 0; i < 16; ++i)
            {
                const float fed = filtered[i] * 0.25f + v;
                late.Line(i)[late.write] = fed;
                loudest = std::fmax(loudest, std::fabs(fed));
            }
            ReverbHadamard<16>(reads);
            for (uint32_t c = 0; c < channels; ++c)
            {
                float& sample = buffer.data[uint64_t(c) * buffer.stride + (n - 1)];
                sample = sample * gain[GainDry] + early[c] * gain[GainReflections] + reads[c + 1] * gain[GainReverb];
            }
            preDelay.Advance();
            allpass.Advance();
            late.Advance();
        }
        HighZ = highZ;
        LowZ = lowZ;
        std::copy(std::begin(dampingState), std::end(dampingState), DampingState);
        PreDelay.write = preDelay.write;
        Allpass.write = allpass.write;
        Late.write = late.write;
        CountSilence(Silent, frames == 0 || !(loudest >= 1e-7f), frames);
    }

private:
    struct DampingFilter
    {
        float b0 = 1.0f, b1 = 0.0f, a = 0.0f;
    };

    void Derive()
    {
        const float fs = SampleRate;
        const float density = Params[10].End() * 0.7f * 0.01f + 0.3f;
        const float decay = Params[3].End(), ratio = Params[4].End();
        const float fh = LimitFrequency(Params[11].End(), fs);
        const float fl = LimitFrequency(Params[13].End(), fs);
        const float omega = TwoPi * fh / fs;
        float sum = 0.0f;
        for (uint32_t i = 0; i < 16; ++i)
        {
            Lengths[i] = float(uint32_t(ReverbLineTimes[i] * density * fs + 0.5f));
            const float a = Lengths[i] / fs * -60.0f;
            const float gLF = std::pow(10.0f, a / (20.0f * decay));
            const float gHF = std::pow(10.0f, a / (20.0f * decay * ratio));
            const float c = gHF / gLF;
            DampingFilter& filter = Damping[i];
            if (c <= 1.0f)
            {
                const float s = std::sin(omega / 2.0f);
                const float root = std::sqrt(c * c * (1.0f - (1.0f - s * s) * c * c));
                const float cosOmega = 1.0f - 2.0f * s * s;
                float p = 2.0f * (1.0f - c * c) / (2.0f - 2.0f * c * c * cosOmega + 4.0f * s * root);
                p = p > 0.0f ? (p < 0.999f ? p : 0.999f) : 0.0f;
                filter = {(1.0f - p) * gLF, 0.0f, -p};
            }
            else
            {
                const float h = 0.5f * std::tan(omega / 2.0f);
                float q = std::sqrt(1.25f * c * c - 0.25f);
                if (!(gLF * q < 0.999f))
                    q = 0.999f / gLF;
                filter = {gLF * (h + q) / (h + 1.0f), gLF * (h - q) / (h + 1.0f), (h - 1.0f) / (h + 1.0f)};
            }
            sum += gLF * gLF;
        }
        const float wh = std::tan(Pi * fh / fs);
        HighB = wh / (wh + 1.0f);
        HighA = (wh - 1.0f) / (wh + 1.0f);
        const float wl = std::tan(Pi * fl / fs);
        LowB = wl / (wl + 1.0f);
        LowA = (wl - 1.0f) / (wl + 1.0f);
        G = Params[9].End() * 0.7f * 0.01f;
        const float room = ReverbLevel(Params[1].End());
        Gains[GainDry] = ReverbLevel(Params[0].End());
        Gains[GainReflections] = ReverbLevel(Params[5].End()) * room;
        Gains[GainReverb] = room * ReverbLevel(Params[7].End()) * std::sqrt(std::fmax(1.0f - sum / 16.0f, 0.0f)) * 0.25f;
        Gains[GainRoomHF] = ReverbLevel(Params[2].End());
        Gains[GainRoomLF] = ReverbLevel(Params[12].End());
    }

    DelayMemory PreDelay, Late, Allpass;
    float AllpassDelays[4] = {};
    float ReflectionOffsets[8] = {};
    float G = 0.0f;
    float HighB = 0.0f, HighA = 0.0f, HighZ = 0.0f;
    float LowB = 0.0f, LowA = 0.0f, LowZ = 0.0f;
    DampingFilter Damping[16];
    float DampingState[16] = {};
    float PreviousLengths[16] = {};
    float Lengths[16] = {};
    float PreviousGains[GainCount] = {};
    float Gains[GainCount] = {};
    uint32_t Silent = 0;
};

BuiltinDefinition<SfxReverb> SfxReverbDefinition{"SFX Reverb", ReverbTable};
} // namespace

BuiltinDefinitionBase* SfxReverbBuiltin() { return &SfxReverbDefinition; }

void SfxReverbLengths(const IAudioEffectInstance* reverb, uint32_t* lines, uint32_t& preDelay)
{
    const auto* instance = static_cast<const SfxReverb*>(reverb);
    for (uint32_t i = 0; i < 16; ++i)
        lines[i] = instance->LineLength(i);
    preDelay = instance->PreDelayLength();
}
} // namespace Quillfern::AudioImpl::Effects

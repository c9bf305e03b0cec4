// "Pitch Shifter": a short-time Fourier phase vocoder that resamples each frame's spectrum along
// frequency and resynthesises it with accumulated phases, overlap-added.
#include "BuiltinEffect.h"

namespace Quillfern::AudioImpl::Effects
{
namespace
{
constexpr AudioEffectParameter PitchTable[] = {{"Pitch", 0.5f, 2.0f, 1.0f, "x"},
                                               {"FFT Size", 256.0f, 4096.0f, 1024.0f, ""},
                                               {"Overlap", 1.0f, 32.0f, 4.0f, ""}};
constexpr uint32_t PitchMaxFrame = 4096;
constexpr uint32_t PitchBins = PitchMaxFrame / 2 + 1;

struct PitchShifterChannel
{
    float input[PitchMaxFrame];
    float output[PitchMaxFrame];
    float accumulator[2 * PitchMaxFrame];
    float lastPhase[PitchBins];
    float summedPhase[PitchBins];
};

uint32_t PitchFrameLength(float v)
{
    if (v < 362.03867f)
        return 256;
    if (v < 724.07733f)
        return 512;
    if (v < 1448.1547f)
        return 1024;
    if (v < 2896.3093f)
        return 2048;
    return 4096;
}

uint32_t PitchOverlap(float o, uint32_t frame)
{
    const uint32_t overlap = o >= 1.0f ? uint32_t(std::fmin(o, 32.0f) + 0.5f) : 1u;
    return overlap < frame ? overlap : frame;
}

class PitchShifter final : public BuiltinEffect
{
public:
    ~PitchShifter() override
    {
        if (States != nullptr)
            Memory::Free(States);
    }
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartBase(format);
        Descriptors = table;
        Pitch.Start(format.parameters[0], table[0]);
        FftValue = format.parameters[1];
        OverlapValue = format.parameters[2];
        AdoptSizes();
        for (uint32_t i = 0; i < PitchMaxFrame / 2; ++i)
        {
            CosTable[i] = std::cos(TwoPi * float(i) / float(PitchMaxFrame));
            SinTable[i] = std::sin(TwoPi * float(i) / float(PitchMaxFrame));
        }
        const uint64_t bytes = uint64_t(ChannelCount) * sizeof(PitchShifterChannel);
        States = static_cast<PitchShifterChannel*>(Memory::Allocate(bytes, MemoryTag::Audio, 64));
        std::memset(States, 0, bytes);
        Rover = N - N / Osamp;
    }
    void SetParameter(uint32_t index, float value) override
    {
        if (index == 0)
            Pitch.Set(value, RampFrames);
        else if (index == 1)
            FftValue = value;
        else if (index == 2)
            OverlapValue = value;
    }
    bool IsIdle() const override { return uint64_t(Silent) >= 2ull * N; }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        const uint32_t oldN = N, oldOsamp = Osamp;
        AdoptSizes();
        const uint32_t hop = N / Osamp, r0 = N - hop;
        if (N != oldN || Osamp != oldOsamp)
        {
            std::memset(States, 0, uint64_t(ChannelCount) * sizeof(PitchShifterChannel));
            Rover = r0;
        }
        Pitch.Ramp(buffer.frames);
        const uint32_t channels = Processed(buffer);
        float peak = 0.0f;
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < buffer.frames; ++f)
                peak = std::fmax(peak, std::fabs(buffer.data[uint64_t(c) * buffer.stride + f]));
        const uint32_t start = Rover;
        uint32_t reached = Rover;
        for (uint32_t c = 0; c < channels; ++c)
        {
            PitchShifterChannel& state = States[c];
            float* x = buffer.data + uint64_t(c) * buffer.stride;
            uint32_t rover = start;
            for (uint32_t l = 1; l <= buffer.frames; ++l)
            {
                state.input[rover] = x[l - 1];
                x[l - 1] = state.output[rover - r0];
                ++rover;
                if (rover >= N)
                {
                    AnalysisFrame(state, Pitch.At(l), hop, r0);
                    rover = r0;
                }
            }
            reached = rover;
        }
        Rover = reached;
        CountSilence(Silent, channels == 0 || peak < 1e-7f, buffer.frames);
    }

private:
    void AdoptSizes()
    {
        N = PitchFrameLength(AudioEffects::ClampToRange(FftValue, Descriptors[1].minimum, Descriptors[1].maximum));
        Osamp = PitchOverlap(AudioEffects::ClampToRange(OverlapValue, Descriptors[2].minimum, Descriptors[2].maximum), N);
    }
    float Cos2Pi(uint32_t k) const
    {
        const uint32_t j = (PitchMaxFrame / N) * k;
        return j >= PitchMaxFrame / 2 ? -CosTable[j - PitchMaxFrame / 2] : CosTable[j];
    }
    float Window(uint32_t k) const { return 0.5f - 0.5f * Cos2Pi(k); }
    void Fft(bool inverse)
    {
        float* w = Work;
        for (uint32_t i = 1, j = 0; i < N; ++i)
        {
            uint32_t bit = N >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
            {
                std::swap(w[2 * i], w[2 * j]);
                std::swap(w[2 * i + 1], w[2 * j + 1]);
            }
        }
        for (uint32_t length = 2; length <= N; length <<= 1)
        {
            const uint32_t half = length / 2, stride = PitchMaxFrame / length;
            for (uint32_t s = 0; s < N; s += length)
                for (uint32_t m = 0; m < half; ++m)
                {
                    const float wr = CosTable[m * stride];
                    const float wi = inverse ? SinTable[m * stride] : -SinTable[m * stride];
                    float* a = w + 2 * (s + m);
                    float* b = w + 2 * (s + m + half);
                    const float tr = b[0] * wr - b[1] * wi;
                    const float ti = b[0] * wi + b[1] * wr;
                    b[0] = a[0] - tr;
                    b[1] = a[1] - ti;
                    a[0] = a[0] + tr;
                    a[1] = a[1] + ti;
                }
        }
    }
    void AnalysisFrame(PitchShifterChannel& state, float p, uint32_t hop, uint32_t r0)
    {
        const uint32_t half = N / 2;
        const float expected = TwoPi * float(hop) / float(N);
        const float osamp = float(Osamp);
        for (uint32_t k = 0; k < N; ++k)
        {
            Work[2 * k] = state.input[k] * Window(k);
            Work[2 * k + 1] = 0.0f;
        }
        Fft(false);
        for (uint32_t k = 0; k <= half; ++k)
        {
            const float re = Work[2 * k], im = Work[2 * k + 1];
            const float phase = std::atan2(im, re);
            float d = phase - state.lastPhase[k];
            state.lastPhase[k] = phase;
            d = d - float(k) * expected;
            d = d - TwoPi * std::floor(d / TwoPi + 0.5f);
            AnalysisMagnitude[k] = 2.0f * std::sqrt(re * re + im * im);
            AnalysisFrequency[k] = d * osamp / TwoPi + float(k);
        }
        std::memset(SynthesisMagnitude, 0, sizeof(float) * (half + 1));
        std::memset(SynthesisFrequency, 0, sizeof(float) * (half + 1));
        for (uint32_t k = 0; k <= half; ++k)
        {
            const float mapped = float(k) * p;
            if (!(mapped < float(half) + 1.0f))
                continue;
            const uint32_t j = uint32_t(mapped);
            if (j <= half)
            {
                SynthesisMagnitude[j] += AnalysisMagnitude[k];
                SynthesisFrequency[j] = AnalysisFrequency[k] * p;
            }
        }
        for (uint32_t k = 0; k <= half; ++k)
        {
            float sum = state.summedPhase[k] + float(k) * expected + (SynthesisFrequency[k] - float(k)) * TwoPi / osamp;
            sum = sum - TwoPi * std::floor(sum / TwoPi);
            state.summedPhase[k] = sum;
            Work[2 * k] = SynthesisMagnitude[k] * std::cos(sum);
            Work[2 * k + 1] = SynthesisMagnitude[k] * std::sin(sum);
        }
        for (uint32_t k = half + 1; k < N; ++k)
            Work[2 * k] = Work[2 * k + 1] = 0.0f;
        Fft(true);
        const float scale = 8.0f / (3.0f * float(N) * osamp);
        for (uint32_t k = 0; k < N; ++k)
            state.accumulator[k] += Window(k) * Work[2 * k] * scale;
        std::memcpy(state.output, state.accumulator, sizeof(float) * hop);
        std::memmove(state.accumulator, state.accumulator + hop, sizeof(float) * N);
        std::memset(state.accumulator + N, 0, sizeof(float) * hop);
        std::memmove(state.input, state.input + hop, sizeof(float) * r0);
    }

    SmoothedParameter Pitch;
    float FftValue = 1024.0f;
    float OverlapValue = 4.0f;
    uint32_t N = 1024;
    uint32_t Osamp = 4;
    uint32_t Rover = 0;
    PitchShifterChannel* States = nullptr;
    uint32_t Silent = 0;
    std::span<const AudioEffectParameter> Descriptors;
    float Work[2 * PitchMaxFrame] = {};
    float AnalysisMagnitude[PitchBins] = {};
    float AnalysisFrequency[PitchBins] = {};
    float SynthesisMagnitude[PitchBins] = {};
    float SynthesisFrequency[PitchBins] = {};
    float CosTable[PitchMaxFrame / 2] = {};
    float SinTable[PitchMaxFrame / 2] = {};
};

BuiltinDefinition<PitchShifter> PitchShifterDefinition{"Pitch Shifter", PitchTable};
} // namespace

BuiltinDefinitionBase* PitchShifterBuiltin() { return &PitchShifterDefinition; }
} // namespace Quillfern::AudioImpl::Effects

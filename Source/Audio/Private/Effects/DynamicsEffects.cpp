// "Compressor", "Duck Volume", "Normalize" and "Distortion": one gain per frame or step for every channel.
#include "BuiltinEffect.h"

namespace Quillfern::AudioImpl::Effects
{
namespace
{
constexpr AudioEffectParameter CompressorTable[] = {{"Threshold", -60.0f, 0.0f, 0.0f, "dB"},
                                                    {"Attack", 10.0f, 200.0f, 50.0f, "ms"},
                                                    {"Release", 20.0f, 1000.0f, 50.0f, "ms"},
                                                    {"Make up gain", 0.0f, 30.0f, 0.0f, "dB"}};
constexpr AudioEffectParameter DuckTable[] = {
    {"Threshold", -80.0f, 0.0f, -10.0f, "dB"},      {"Ratio", 100.0f, 10000.0f, 200.0f, "%"},
    {"Attack Time", 0.0f, 5000.0f, 100.0f, "ms"},   {"Release Time", 0.0f, 5000.0f, 500.0f, "ms"},
    {"Make-up Gain", -50.0f, 50.0f, 0.0f, "dB"},    {"Knee", 0.0f, 50.0f, 10.0f, "dB"},
    {"Sidechain Mix", 0.0f, 100.0f, 100.0f, "%"}};
constexpr AudioEffectParameter NormalizeTable[] = {{"Fade in time", 0.0f, 20000.0f, 5000.0f, "ms"},
                                                   {"Lowest volume", 0.0f, 1.0f, 0.1f, ""},
                                                   {"Maximum amp", 0.0f, 100000.0f, 20.0f, "x"}};
constexpr AudioEffectParameter DistortionTable[] = {{"Distortion", 0.0f, 1.0f, 0.5f, ""}};

// The largest |sample| over the first channels of one frame.
float DynamicsFramePeak(const AudioEffectBuffer& buffer, uint32_t channels, uint32_t frame)
{
    float p = 0.0f;
    for (uint32_t c = 0; c < channels; ++c)
        p = std::fmax(p, std::fabs(buffer.data[uint64_t(c) * buffer.stride + frame]));
    return p;
}

void DynamicsApplyGain(const AudioEffectBuffer& buffer, uint32_t channels, uint32_t frame, float gain)
{
    for (uint32_t c = 0; c < channels; ++c)
        buffer.data[uint64_t(c) * buffer.stride + frame] *= gain;
}

// 1 - e^(-1 / (seconds × rate)), or 1 when that time is not above 0.
float DynamicsCoefficient(float timeInSteps)
{
    if (!(timeInSteps > 0.0f))
        return 1.0f;
    return 1.0f - std::exp(-1.0f / timeInSteps);
}

class Compressor final : public ParameterEffect<4>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
        Threshold = Params[0].End();
    }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        const uint32_t frames = buffer.frames;
        RampAll(frames);
        Threshold = Params[0].End();
        if (frames == 0)
            return;
        const float attack = Params[1].End() * 0.001f, release = Params[2].End() * 0.001f;
        const float ca = attack > 0.0f ? DynamicsCoefficient(attack * SampleRate) : 1.0f;
        const float cr = release > 0.0f ? DynamicsCoefficient(release * SampleRate) : 1.0f;
        const float t0 = DecibelsToGain(Params[0].blockStart), t1 = DecibelsToGain(Params[0].blockEnd);
        const float m0 = DecibelsToGain(Params[3].blockStart), m1 = DecibelsToGain(Params[3].blockEnd);
        const uint32_t channels = Processed(buffer);
        for (uint32_t k = 1; k <= frames; ++k)
        {
            const float p = DynamicsFramePeak(buffer, channels, k - 1);
            Envelope = Envelope + (p > Envelope ? ca : cr) * (p - Envelope);
            const float u = float(k) / float(frames);
            const float t = t0 + (t1 - t0) * u;
            const float m = m0 + (m1 - m0) * u;
            const float gain = t < Envelope ? t / Envelope * m : m;
            DynamicsApplyGain(buffer, channels, k - 1, gain);
        }
    }
    bool IsIdle() const override { return Envelope <= DecibelsToGain(Threshold); }

private:
    float Envelope = 0.0f;
    float Threshold = 0.0f;
};

class DuckVolume final : public ParameterEffect<7>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
    }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer* sideChain) override
    {
        const uint32_t frames = buffer.frames;
        RampAll(frames);
        if (frames == 0)
            return;
        const float ratio = std::fmax(Params[1].End(), 100.0f) / 100.0f;
        const float slope = 1.0f - 1.0f / ratio;
        const float stepTime = 8.0f / SampleRate;
        const float ca = DynamicsCoefficient(Params[2].End() * 0.001f / stepTime);
        const float cr = DynamicsCoefficient(Params[3].End() * 0.001f / stepTime);
        const float makeUp = DecibelsToGain(Params[4].End());
        const float threshold = Params[0].End(), knee = Params[5].End();
        const uint32_t channels = Processed(buffer);
        uint32_t sides = 0;
        if (sideChain != nullptr && sideChain->data != nullptr)
            sides = sideChain->channels < channels ? sideChain->channels : channels;
        const uint32_t sideFrames = sideChain != nullptr ? sideChain->frames : 0;
        for (uint32_t s = 0; s < frames; s += 8)
        {
            const uint32_t e = s + 8 < frames ? s + 8 : frames;
            float loudest = 0.0f;
            for (uint32_t c = 0; c < sides; ++c)
                for (uint32_t f = s; f < e && f < sideFrames; ++f)
                    loudest = std::fmax(loudest, std::fabs(sideChain->data[uint64_t(c) * sideChain->stride + f]));
            const float level = loudest > 1e-10f ? GainToDecibels(loudest) : -200.0f;
            const float over = level - threshold;
            float r = 0.0f;
            if (2.0f * over >= knee)
                r = over * slope;
            else if (knee > 0.0f && 2.0f * over > -knee)
                r = slope * (over + knee / 2.0f) * (over + knee / 2.0f) / (2.0f * knee);
            Reduction = Reduction + (Reduction < r ? ca : cr) * (r - Reduction);
            const float mix = Params[6].At(e) * 0.01f;
            const float goal = DecibelsToGain(-Reduction) * mix * makeUp + (1.0f - mix);
            const float from = Gain;
            const float step = (goal - from) / float(e - s);
            for (uint32_t f = s; f < e; ++f)
            {
                Gain = Gain + step;
                DynamicsApplyGain(buffer, channels, f, Gain);
            }
            Gain = goal;
        }
    }
    bool IsIdle() const override { return Reduction < 0.001f; }

private:
    float Reduction = 0.0f;
    float Gain = 1.0f;
};

class Normalize final : public ParameterEffect<3>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
        Lowest = Params[1].End();
        Maximum = Params[2].End();
    }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        const uint32_t frames = buffer.frames;
        RampAll(frames);
        Lowest = Params[1].End();
        Maximum = Params[2].End();
        const float a = Params[0].End() * 0.001f;
        const float d = a > 0.0f ? std::exp(-1.0f / (a * SampleRate)) : 0.0f;
        const float b = 0.2f * a > 0.0f ? 1.0f - std::exp(-1.0f / (0.2f * a * SampleRate)) : 1.0f;
        const uint32_t channels = Processed(buffer);
        for (uint32_t f = 0; f < frames; ++f)
        {
            const float p = channels > 0 ? DynamicsFramePeak(buffer, channels, f) : 0.0f;
            Peak = std::fmax(p, Peak * d);
            const float level = std::fmax(Peak, Lowest);
            const float goal = Target(level);
            const float next = Gain + (goal - Gain) * b;
            Gain = (next == Gain || goal < Gain) ? goal : next;
            DynamicsApplyGain(buffer, channels, f, Gain);
        }
    }
    bool IsIdle() const override
    {
        if (Peak > std::fmax(Lowest, 1e-7f))
            return false;
        const float goal = Target(Lowest);
        return std::fabs(Gain - goal) <= goal * 0.001f;
    }

private:
    float Target(float level) const { return level > 0.0f && 1.0f / level < Maximum ? 1.0f / level : Maximum; }
    float Peak = 0.0f;
    float Gain = 1.0f;
    float Lowest = 0.1f;
    float Maximum = 20.0f;
};

class Distortion final : public ParameterEffect<1>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
    }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        RampAll(buffer.frames);
        const uint32_t channels = Processed(buffer);
        for (uint32_t k = 1; k <= buffer.frames; ++k)
        {
            const float d = std::fmin(std::fmax(Params[0].At(k), 0.0f), 0.999f);
            const float kd = 2.0f * d / (1.0f - d);
            for (uint32_t c = 0; c < channels; ++c)
            {
                float& x = buffer.data[uint64_t(c) * buffer.stride + (k - 1)];
                x = (1.0f + kd) * x / (1.0f + kd * std::fabs(x));
            }
        }
    }
    bool IsIdle() const override { return true; }
};

BuiltinDefinition<Compressor> CompressorDefinition{"Compressor", CompressorTable};
BuiltinDefinition<DuckVolume> DuckDefinition{"Duck Volume", DuckTable};
BuiltinDefinition<Normalize> NormalizeDefinition{"Normalize", NormalizeTable};
BuiltinDefinition<Distortion> DistortionDefinition{"Distortion", DistortionTable};
} // namespace

BuiltinDefinitionBase* CompressorBuiltin() { return &CompressorDefinition; }
BuiltinDefinitionBase* DuckVolumeBuiltin() { return &DuckDefinition; }
BuiltinDefinitionBase* NormalizeBuiltin() { return &NormalizeDefinition; }
BuiltinDefinitionBase* DistortionBuiltin() { return &DistortionDefinition; }
} // namespace Quillfern::AudioImpl::Effects

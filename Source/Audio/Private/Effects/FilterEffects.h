#pragma once
// The linear filters: resonant low and high pass, the peaking equalizer and the simple cascades.
#include "BuiltinEffect.h"

namespace Quillfern::AudioImpl::Effects
{
enum class Pass : uint8_t
{
    Low = 0,
    High = 1,
};

template <Pass Kind> class ResonantPass final : public SectionEffect<2>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
    }
    SectionCoefficients Design(const float* values) const override
    {
        const float f = LimitFrequency(values[0], SampleRate);
        const float q = std::fmax(values[1], 0.1f);
        const float w0 = TwoPi * f / SampleRate;
        const float c = std::cos(w0);
        const float alpha = std::sin(w0) / (2.0f * q);
        const float n = 1.0f / (1.0f + alpha);
        SectionCoefficients k;
        if constexpr (Kind == Pass::Low)
        {
            k.b1 = (1.0f - c) * n;
            k.b0 = k.b2 = 0.5f * k.b1;
        }
        else
        {
            k.b1 = -(1.0f + c) * n;
            k.b0 = k.b2 = -0.5f * k.b1;
        }
        k.a1 = -2.0f * c * n;
        k.a2 = (1.0f - alpha) * n;
        return k;
    }
};

class ParamEq final : public SectionEffect<3>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
    }
    SectionCoefficients Design(const float* values) const override;
};

template <Pass Kind> class SimplePass final : public ParameterEffect<1>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        StartPlain(format, table);
    }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        const uint32_t frames = buffer.frames;
        RampAll(frames);
        const uint32_t channels = Processed(buffer);
        if (frames == 0 || channels == 0)
            return;
        for (uint32_t s = 0; s < frames; s += 32)
        {
            const uint32_t e = s + 32 < frames ? s + 32 : frames;
            const float f = LimitFrequency(Params[0].At(e), SampleRate);
            const float t = std::tan(Pi * f / SampleRate);
            float b, a;
            if constexpr (Kind == Pass::Low)
            {
                const float k = t * 1.553774f;
                b = k / (k + 1.0f);
                a = (k - 1.0f) / (k + 1.0f);
            }
            else
            {
                const float k = t * 0.64359426f;
                b = 1.0f / (k + 1.0f);
                a = (k - 1.0f) / (k + 1.0f);
            }
            for (uint32_t c = 0; c < channels; ++c)
            {
                float* x = buffer.data + uint64_t(c) * buffer.stride;
                float s1 = State[c][0], s2 = State[c][1];
                for (uint32_t i = s; i < e; ++i)
                {
                    const float in = x[i];
                    if constexpr (Kind == Pass::Low)
                    {
                        const float y1 = b * in + s1;
                        s1 = b * in - a * y1;
                        const float y2 = b * y1 + s2;
                        s2 = b * y1 - a * y2;
                        x[i] = y2;
                    }
                    else
                    {
                        const float y1 = b * in + s1;
                        s1 = -b * in - a * y1;
                        const float y2 = b * y1 + s2;
                        s2 = -b * y1 - a * y2;
                        x[i] = y2;
                    }
                }
                State[c][0] = s1;
                State[c][1] = s2;
            }
        }
    }
    bool IsIdle() const override
    {
        for (uint32_t c = 0; c < ChannelCount; ++c)
            if (!(std::fabs(State[c][0]) < 1e-7f) || !(std::fabs(State[c][1]) < 1e-7f))
                return false;
        return true;
    }

private:
    float State[MaxChannels][2] = {};
};
} // namespace Quillfern::AudioImpl::Effects

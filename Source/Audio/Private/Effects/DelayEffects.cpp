// "Echo", "Flange" and "Chorus": a per-channel delay line read at a fixed or swept delay.
#include "BuiltinEffect.h"

namespace Quillfern::AudioImpl::Effects
{
namespace
{
constexpr AudioEffectParameter EchoTable[] = {{"Delay", 10.0f, 5000.0f, 500.0f, "ms"},
                                              {"Decay", 0.0f, 100.0f, 50.0f, "%"},
                                              {"Drymix", 0.0f, 100.0f, 100.0f, "%"},
                                              {"Wetmix", 0.0f, 100.0f, 100.0f, "%"}};
constexpr AudioEffectParameter FlangeTable[] = {{"Drymix", 0.0f, 100.0f, 45.0f, "%"},
                                                {"Wetmix", 0.0f, 100.0f, 55.0f, "%"},
                                                {"Depth", 0.01f, 1.0f, 1.0f, ""},
                                                {"Rate", 0.1f, 20.0f, 10.0f, "Hz"}};
constexpr AudioEffectParameter ChorusTable[] = {
    {"Dry mix", 0.0f, 1.0f, 0.5f, ""},       {"Wet mix tap 1", 0.0f, 1.0f, 0.5f, ""}, {"Wet mix tap 2", 0.0f, 1.0f, 0.5f, ""},
    {"Wet mix tap 3", 0.0f, 1.0f, 0.5f, ""}, {"Delay", 0.1f, 100.0f, 40.0f, "ms"},    {"Rate", 0.0f, 20.0f, 0.8f, "Hz"},
    {"Depth", 0.0f, 1.0f, 0.03f, ""},        {"Feedback", 0.0f, 1.0f, 0.0f, ""}};

// The delay line, the silence count and, for the swept effects, the rotating sine/cosine pair.
template <uint32_t N> class DelayLineEffect : public ParameterEffect<N>
{
public:
    ~DelayLineEffect() override { Memory.Free(); }
    bool IsIdle() const override { return Silent >= Memory.length; }

protected:
    void StartLine(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table, float seconds)
    {
        this->StartPlain(format, table);
        Memory.Make(uint32_t(this->SampleRate * seconds) + 4, this->ChannelCount);
    }
    void StartLfo(float rate)
    {
        const float step = TwoPi * rate / this->SampleRate;
        StepSin = std::sin(step);
        StepCos = std::cos(step);
        const float norm = LfoSin * LfoSin + LfoCos * LfoCos;
        if (norm > 0.0f)
        {
            const float r = std::sqrt(norm);
            LfoSin /= r;
            LfoCos /= r;
        }
    }
    void AdvanceLfo()
    {
        const float s = StepCos * LfoSin + StepSin * LfoCos;
        const float c = StepCos * LfoCos - StepSin * LfoSin;
        LfoSin = s;
        LfoCos = c;
    }
    void EndFrame(float loudest)
    {
        CountSilence(Silent, !(loudest >= 1e-7f), 1);
        Memory.Advance();
    }

    DelayMemory Memory;
    float LfoSin = 0.0f, LfoCos = 1.0f, StepSin = 0.0f, StepCos = 1.0f;
    uint32_t Silent = 0;
};

class Echo final : public DelayLineEffect<4>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table) { StartLine(format, table, 5.0f); }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        RampAll(buffer.frames);
        const uint32_t channels = Processed(buffer);
        for (uint32_t k = 1; k <= buffer.frames; ++k)
        {
            const float d = SampleRate / 1000.0f * Params[0].At(k);
            const float decay = Params[1].At(k) * 0.01f;
            const float dry = Params[2].At(k) * 0.01f;
            const float wet = Params[3].At(k) * 0.01f;
            float loudest = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
            {
                float& x = buffer.data[uint64_t(c) * buffer.stride + (k - 1)];
                const float g = Memory.Read(c, d);
                const float h = g * decay + x;
                Memory.Line(c)[Memory.write] = h;
                loudest = std::fmax(loudest, std::fabs(h));
                x = x * dry + wet * g;
            }
            EndFrame(loudest);
        }
    }
};

class Flange final : public DelayLineEffect<4>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table) { StartLine(format, table, 0.0101f); }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        RampAll(buffer.frames);
        if (buffer.frames == 0)
            return;
        StartLfo(Params[3].End());
        const uint32_t channels = Processed(buffer);
        for (uint32_t k = 1; k <= buffer.frames; ++k)
        {
            const float dry = Params[0].At(k) * 0.01f;
            const float wet = Params[1].At(k) * 0.01f;
            const float d = (0.5f * LfoSin + 0.5f) * (SampleRate * 0.01f * Params[2].At(k)) + 0.0001f * SampleRate;
            float loudest = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
            {
                float& x = buffer.data[uint64_t(c) * buffer.stride + (k - 1)];
                Memory.Line(c)[Memory.write] = x;
                loudest = std::fmax(loudest, std::fabs(x));
                const float g = Memory.Read(c, d);
                x = x * dry + g * wet;
            }
            AdvanceLfo();
            EndFrame(loudest);
        }
    }
};

class Chorus final : public DelayLineEffect<8>
{
public:
    void Start(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table) { StartLine(format, table, 0.2f); }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        RampAll(buffer.frames);
        if (buffer.frames == 0)
            return;
        StartLfo(Params[5].End());
        const uint32_t channels = Processed(buffer);
        for (uint32_t k = 1; k <= buffer.frames; ++k)
        {
            const float dryMix = Params[0].At(k), tap1 = Params[1].At(k), tap2 = Params[2].At(k), tap3 = Params[3].At(k);
            const float delay = Params[4].At(k) * SampleRate / 1000.0f;
            const float m = Params[6].At(k) * delay;
            const float feedback = Params[7].At(k);
            const float t1 = delay + m * LfoSin, t2 = delay + m * LfoCos, t3 = delay - m * LfoSin;
            float loudest = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
            {
                float& v = buffer.data[uint64_t(c) * buffer.stride + (k - 1)];
                const float s1 = Memory.Read(c, t1), s2 = Memory.Read(c, t2), s3 = Memory.Read(c, t3);
                const float fed = (s1 + s2 + s3) * feedback * 0.33333334f + v;
                Memory.Line(c)[Memory.write] = fed;
                loudest = std::fmax(loudest, std::fabs(fed));
                v = v * dryMix + s1 * tap1 + s2 * tap2 + s3 * tap3;
            }
            AdvanceLfo();
            EndFrame(loudest);
        }
    }
};

BuiltinDefinition<Echo> EchoDefinition{"Echo", EchoTable};
BuiltinDefinition<Flange> FlangeDefinition{"Flange", FlangeTable};
BuiltinDefinition<Chorus> ChorusDefinition{"Chorus", ChorusTable};
} // namespace

BuiltinDefinitionBase* EchoBuiltin() { return &EchoDefinition; }
BuiltinDefinitionBase* FlangeBuiltin() { return &FlangeDefinition; }
BuiltinDefinitionBase* ChorusBuiltin() { return &ChorusDefinition; }
} // namespace Quillfern::AudioImpl::Effects

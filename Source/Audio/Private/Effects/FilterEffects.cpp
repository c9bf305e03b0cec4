// The filter definitions, the peaking equalizer's design and the list of all fourteen built-ins.
#include "FilterEffects.h"

namespace Quillfern::AudioImpl::Effects
{
BuiltinDefinitionBase* EchoBuiltin();
BuiltinDefinitionBase* FlangeBuiltin();
BuiltinDefinitionBase* ChorusBuiltin();
BuiltinDefinitionBase* CompressorBuiltin();
BuiltinDefinitionBase* DuckVolumeBuiltin();
BuiltinDefinitionBase* NormalizeBuiltin();
BuiltinDefinitionBase* DistortionBuiltin();
BuiltinDefinitionBase* PitchShifterBuiltin();
BuiltinDefinitionBase* SfxReverbBuiltin();

namespace
{
constexpr AudioEffectParameter PassTable[] = {{"Cutoff freq", 10.0f, 22000.0f, 5000.0f, "Hz"},
                                              {"Resonance", 1.0f, 10.0f, 1.0f, ""}};
constexpr AudioEffectParameter SimplePassTable[] = {{"Cutoff freq", 10.0f, 22000.0f, 5000.0f, "Hz"}};
constexpr AudioEffectParameter ParamEqTable[] = {{"Center freq", 20.0f, 22000.0f, 8000.0f, "Hz"},
                                                 {"Octave Range", 0.2f, 5.0f, 1.0f, "octaves"},
                                                 {"Frequency Gain", 0.05f, 3.0f, 1.0f, "x"}};

BuiltinDefinition<ResonantPass<Pass::Low>> LowPassDefinition{"LowPass", PassTable};
BuiltinDefinition<ResonantPass<Pass::High>> HighPassDefinition{"HighPass", PassTable};
BuiltinDefinition<ParamEq> ParamEqDefinition{"Param EQ", ParamEqTable};
BuiltinDefinition<SimplePass<Pass::Low>> LowPassSimpleDefinition{"LowPass Simple", SimplePassTable};
BuiltinDefinition<SimplePass<Pass::High>> HighPassSimpleDefinition{"HighPass Simple", SimplePassTable};
} // namespace

SectionCoefficients ParamEq::Design(const float* values) const
{
    const float f = LimitFrequency(values[0], SampleRate);
    const float bandwidth = values[1];
    const float a = std::sqrt(std::fmax(values[2], 0.000001f));
    const float w0 = TwoPi * f / SampleRate;
    const float s = std::sin(w0), c = std::cos(w0);
    const float x = bandwidth * 0.3465736f * w0 / std::fmax(s, 0.000001f);
    const float alpha = s * 0.5f * (std::exp(x) - std::exp(-x));
    const float n = 1.0f / (1.0f + alpha / a);
    SectionCoefficients k;
    k.b0 = (1.0f + alpha * a) * n;
    k.b1 = -2.0f * c * n;
    k.b2 = (1.0f - alpha * a) * n;
    k.a1 = -2.0f * c * n;
    k.a2 = (1.0f - alpha / a) * n;
    return k;
}

std::span<BuiltinDefinitionBase* const> BuiltinDefinitions()
{
    static BuiltinDefinitionBase* const list[] = {
        &LowPassDefinition, &HighPassDefinition, EchoBuiltin(),        FlangeBuiltin(),
        DistortionBuiltin(), NormalizeBuiltin(),  &ParamEqDefinition,   PitchShifterBuiltin(),
        ChorusBuiltin(),     CompressorBuiltin(), SfxReverbBuiltin(),   &LowPassSimpleDefinition,
        &HighPassSimpleDefinition, DuckVolumeBuiltin()};
    return list;
}
} // namespace Quillfern::AudioImpl::Effects

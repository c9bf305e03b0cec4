// The built-in effects against a small double-precision reference of their formulas, their documented
// behaviours, and the effect and spatializer registries.
#include "../Effects/BuiltinEffect.h"

#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace Quillfern;
constexpr double EffectTestPi = 3.14159265358979323846;

struct ReleaseEffect
{
    void operator()(IAudioEffectInstance* instance) const { instance->Release(); }
};
using EffectPtr = std::unique_ptr<IAudioEffectInstance, ReleaseEffect>;

struct Setting
{
    uint32_t index;
    float value;
};

EffectPtr MakeEffect(std::string_view name, uint32_t rate, uint32_t channels, std::initializer_list<Setting> settings = {})
{
    IAudioEffectDefinition* definition = AudioEffects::Builtin(name);
    EXPECT_NE(definition, nullptr) << name;
    std::vector<float> values = AudioEffects::ResolveParameters(definition, nullptr, 0);
    for (const Setting& s : settings)
        values[s.index] = s.value;
    AudioEffectFormat format;
    format.sampleRate = rate;
    format.blockFrames = 256;
    format.channels = channels;
    format.parameters = values.data();
    format.parameterCount = uint32_t(values.size());
    return EffectPtr(definition->CreateInstance(format));
}

// Planar channels of equal length, processed in blocks of the given size.
struct Planar
{
    Planar(uint32_t channels, uint32_t frames) : Channels(channels), Frames(frames), Data(size_t(channels) * frames, 0.0f) {}
    float* Channel(uint32_t c) { return Data.data() + size_t(c) * Frames; }
    void Run(IAudioEffectInstance& effect, uint32_t block = 256, Planar* side = nullptr)
    {
        for (uint32_t start = 0; start < Frames; start += block)
        {
            const uint32_t n = std::min(block, Frames - start);
            AudioEffectBuffer buffer{Data.data() + start, Channels, n, Frames};
            AudioEffectBuffer sideBuffer;
            if (side != nullptr)
                sideBuffer = AudioEffectBuffer{side->Data.data() + start, side->Channels, n, side->Frames};
            effect.Process(buffer, side != nullptr ? &sideBuffer : nullptr);
        }
    }
    uint32_t Channels, Frames;
    std::vector<float> Data;
};

Planar Sine(uint32_t channels, uint32_t frames, double hz, double amplitude, double rate)
{
    Planar p(channels, frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t f = 0; f < frames; ++f)
            p.Channel(c)[f] = float(amplitude * std::sin(2.0 * EffectTestPi * hz * f / rate));
    return p;
}

Planar Noise(uint32_t channels, uint32_t frames, uint32_t seed)
{
    Planar p(channels, frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (float& v : p.Data)
        v = dist(random);
    return p;
}

double PeakOf(const float* x, uint32_t from, uint32_t to)
{
    double peak = 0.0;
    for (uint32_t f = from; f < to; ++f)
        peak = std::max(peak, double(std::fabs(x[f])));
    return peak;
}

// ---- The double-precision reference of the filter formulas ----
struct RefBiquad
{
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    double Step(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

RefBiquad RefResonant(bool low, double f, double q, double fs)
{
    f = std::min(f, 0.49 * fs);
    const double w0 = 2 * EffectTestPi * f / fs, c = std::cos(w0), alpha = std::sin(w0) / (2 * std::max(q, 0.1)), n = 1 / (1 + alpha);
    RefBiquad r{};
    r.b1 = low ? (1 - c) * n : -(1 + c) * n;
    r.b0 = r.b2 = low ? 0.5 * r.b1 : -0.5 * r.b1;
    r.a1 = -2 * c * n;
    r.a2 = (1 - alpha) * n;
    return r;
}

RefBiquad RefPeaking(double f, double bw, double g, double fs)
{
    f = std::min(f, 0.49 * fs);
    const double w0 = 2 * EffectTestPi * f / fs, s = std::sin(w0), c = std::cos(w0), a = std::sqrt(std::max(g, 1e-6));
    const double alpha = s * std::sinh(std::log(2.0) / 2 * bw * w0 / s), n = 1 / (1 + alpha / a);
    return RefBiquad{(1 + alpha * a) * n, -2 * c * n, (1 - alpha * a) * n, -2 * c * n, (1 - alpha / a) * n};
}

std::vector<double> RefSimple(bool low, const float* x, uint32_t frames, double f, double fs)
{
    f = std::min(f, 0.49 * fs);
    const double t = std::tan(EffectTestPi * f / fs), k = t * (low ? 1 / std::sqrt(std::sqrt(2.0) - 1) : std::sqrt(std::sqrt(2.0) - 1));
    const double b = low ? k / (k + 1) : 1 / (k + 1), a = (k - 1) / (k + 1), sign = low ? 1 : -1;
    double s1 = 0, s2 = 0;
    std::vector<double> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const double y1 = b * x[i] + s1;
        s1 = sign * b * x[i] - a * y1;
        const double y2 = b * y1 + s2;
        s2 = sign * b * y1 - a * y2;
        out[i] = y2;
    }
    return out;
}

void ExpectNear(const std::vector<double>& reference, const float* actual, double tolerance)
{
    double worst = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::fabs(reference[i] - actual[i]));
    EXPECT_LT(worst, tolerance);
}

TEST(AudioBuiltinEffects, FiltersMatchTheReferenceFormulas)
{
    const Planar input = Noise(1, 4096, 7);
    struct Case
    {
        const char* name;
        std::initializer_list<Setting> settings;
        RefBiquad reference;
    };
    const Case cases[] = {
        {"LowPass", {{0, 1000.0f}, {1, 3.0f}}, RefResonant(true, 1000, 3, 48000)},
        {"HighPass", {{0, 300.0f}, {1, 1.0f}}, RefResonant(false, 300, 1, 48000)},
        {"LowPass", {{0, 22000.0f}}, RefResonant(true, 22000, 1, 48000)},
        {"Param EQ", {{0, 2000.0f}, {1, 2.0f}, {2, 0.2f}}, RefPeaking(2000, 2, 0.2, 48000)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EffectPtr effect = MakeEffect(c.name, 48000, 1, c.settings);
        Planar data = input;
        data.Run(*effect);
        RefBiquad ref = c.reference;
        std::vector<double> expected;
        for (uint32_t i = 0; i < input.Frames; ++i)
            expected.push_back(ref.Step(input.Data[i]));
        ExpectNear(expected, data.Data.data(), 2e-5);
    }
    for (bool low : {true, false})
    {
        EffectPtr effect = MakeEffect(low ? "LowPass Simple" : "HighPass Simple", 44100, 1, {{0, 1500.0f}});
        Planar data = input;
        data.Run(*effect);
        ExpectNear(RefSimple(low, input.Data.data(), input.Frames, 1500, 44100), data.Data.data(), 2e-5);
    }
}

// The chorus's three swept taps with feedback, and the compressor's envelope and gain, in double precision.
std::vector<double> RefChorus(const std::vector<float>& x, double fs, double dry, double w1, double w2, double w3, double delayMs,
                              double rate, double depth, double feedback)
{
    const uint32_t capacity = uint32_t(float(fs) * 0.2f) + 4;
    std::vector<double> line(capacity, 0.0), out;
    uint32_t w = 0;
    auto read = [&](double d) {
        d = std::clamp(d, 1.0, double(capacity - 2));
        const uint32_t n = uint32_t(d);
        const double a = line[(capacity + w - n) % capacity], b = line[(capacity + w - n - 1) % capacity];
        return a + (b - a) * (d - n);
    };
    for (size_t f = 0; f < x.size(); ++f)
    {
        const double phase = 2 * EffectTestPi * rate / fs * double(f), D = delayMs * fs / 1000, m = depth * D;
        const double s1 = read(D + m * std::sin(phase)), s2 = read(D + m * std::cos(phase)), s3 = read(D - m * std::sin(phase));
        line[w] = (s1 + s2 + s3) * feedback / 3 + x[f];
        out.push_back(x[f] * dry + s1 * w1 + s2 * w2 + s3 * w3);
        w = (w + 1) % capacity;
    }
    return out;
}

std::vector<double> RefCompressor(const std::vector<float>& x, double fs, double thresholdDb, double attackMs, double releaseMs, double makeUpDb)
{
    const double ca = 1 - std::exp(-1 / (attackMs * 0.001 * fs)), cr = 1 - std::exp(-1 / (releaseMs * 0.001 * fs));
    const double t = std::pow(10.0, thresholdDb / 20), m = std::pow(10.0, makeUpDb / 20);
    double envelope = 0;
    std::vector<double> out;
    for (float v : x)
    {
        const double p = std::fabs(v);
        envelope += (p > envelope ? ca : cr) * (p - envelope);
        out.push_back(v * (t < envelope ? t / envelope * m : m));
    }
    return out;
}

TEST(AudioBuiltinEffects, ModulationAndDynamicsMatchTheReferenceFormulas)
{
    Planar tone = Sine(1, 9600, 300, 0.5, 48000);
    const std::vector<float> input = tone.Data;
    EffectPtr chorus = MakeEffect("Chorus", 48000, 1, {{0, 0.6f}, {1, 0.5f}, {2, 0.25f}, {3, 0.75f}, {4, 12.5f}, {5, 3.0f}, {6, 0.2f}, {7, 0.5f}});
    tone.Run(*chorus);
    ExpectNear(RefChorus(input, 48000, 0.6, 0.5, 0.25, 0.75, 12.5, 3.0, 0.2, 0.5), tone.Data.data(), 1e-4);

    Planar loud = Sine(1, 9600, 200, 0.8, 48000);
    EffectPtr compressor = MakeEffect("Compressor", 48000, 1, {{0, -12.0f}, {1, 10.0f}, {2, 300.0f}, {3, 6.0f}});
    loud.Run(*compressor);
    ExpectNear(RefCompressor(Sine(1, 9600, 200, 0.8, 48000).Data, 48000, -12, 10, 300, 6), loud.Data.data(), 1e-4);
}

TEST(AudioBuiltinEffects, FilterResponsesAtTheirNamedFrequencies)
{
    // A 1 kHz sine through "LowPass Simple" at 1 kHz: 0.7071 of its amplitude; DC passes at 1.
    EffectPtr simple = MakeEffect("LowPass Simple", 48000, 1, {{0, 1000.0f}});
    Planar tone = Sine(1, 48000, 1000, 1.0, 48000);
    tone.Run(*simple);
    EXPECT_NEAR(PeakOf(tone.Channel(0), 24000, 48000), 0.7071, 0.002);
    EffectPtr dcLow = MakeEffect("LowPass Simple", 48000, 1, {{0, 1000.0f}});
    Planar dc(1, 4800);
    std::fill(dc.Data.begin(), dc.Data.end(), 0.5f);
    dcLow->Process({dc.Data.data(), 1, dc.Frames, dc.Frames}, nullptr);
    EXPECT_NEAR(dc.Data.back(), 0.5, 1e-5);
    // "HighPass Simple" removes DC and passes fs / 2 unchanged in magnitude.
    EffectPtr dcHigh = MakeEffect("HighPass Simple", 48000, 1, {{0, 1000.0f}});
    std::fill(dc.Data.begin(), dc.Data.end(), 0.5f);
    dcHigh->Process({dc.Data.data(), 1, dc.Frames, dc.Frames}, nullptr);
    EXPECT_LT(std::fabs(dc.Data.back()), 1e-5);
    EffectPtr nyquist = MakeEffect("HighPass Simple", 48000, 1, {{0, 1000.0f}});
    Planar alternating(1, 4800);
    for (uint32_t f = 0; f < alternating.Frames; ++f)
        alternating.Data[f] = f % 2 ? -0.5f : 0.5f;
    alternating.Run(*nyquist);
    EXPECT_NEAR(PeakOf(alternating.Data.data(), 4000, 4800), 0.5, 1e-4);

    // "Param EQ" triples a sine at its centre and leaves anything unchanged at gain 1.
    EffectPtr boost = MakeEffect("Param EQ", 48000, 1, {{0, 2000.0f}, {2, 3.0f}});
    Planar centre = Sine(1, 24000, 2000, 0.2, 48000);
    centre.Run(*boost);
    EXPECT_NEAR(PeakOf(centre.Data.data(), 12000, 24000), 0.6, 0.003);
    EffectPtr identity = MakeEffect("Param EQ", 48000, 1, {{0, 2000.0f}, {2, 1.0f}});
    const Planar noise = Noise(1, 2048, 3);
    Planar same = noise;
    same.Run(*identity);
    ExpectNear(std::vector<double>(noise.Data.begin(), noise.Data.end()), same.Data.data(), 1e-5);

    // At 44100 Hz a cutoff of 22000 Hz is used as 21609 Hz.
    EffectPtr high = MakeEffect("LowPass", 44100, 1, {{0, 22000.0f}});
    EffectPtr limit = MakeEffect("LowPass", 44100, 1, {{0, 21609.0f}});
    Planar a = noise, b = noise;
    a.Run(*high);
    b.Run(*limit);
    EXPECT_EQ(a.Data, b.Data);
}

TEST(AudioBuiltinEffects, EveryBuiltinRefusesBadFormats)
{
    ASSERT_EQ(AudioEffects::BuiltinName(0), "LowPass");
    for (uint32_t i = 0; i < AudioEffects::BuiltinCount; ++i)
    {
        IAudioEffectDefinition* definition = AudioEffects::Builtin(AudioEffects::BuiltinName(i));
        ASSERT_NE(definition, nullptr);
        SCOPED_TRACE(definition->Name());
        EXPECT_EQ(definition->Flags(), 0u);
        std::vector<float> values = AudioEffects::ResolveParameters(definition, nullptr, 0);
        values.push_back(0.0f);
        struct Format
        {
            uint32_t rate, block, channels, count;
        };
        const uint32_t count = definition->ParameterCount();
        for (const Format& f : {Format{48000, 256, 0, count}, Format{48000, 256, 9, count}, Format{0, 256, 2, count},
                                Format{48000, 0, 2, count}, Format{48000, 256, 2, count + 1}, Format{48000, 256, 2, count - 1}})
        {
            AudioEffectFormat format{f.rate, f.block, f.channels, 0, values.data(), f.count, nullptr};
            EXPECT_EQ(definition->CreateInstance(format), nullptr);
        }
        AudioEffectFormat good{48000, 256, 8, 0, values.data(), count, nullptr};
        EffectPtr instance(definition->CreateInstance(good));
        ASSERT_NE(instance, nullptr);
        // More channels in the buffer than the instance has pass through; 0 frames change nothing.
        Planar data = Noise(9, 64, i);
        const Planar before = data;
        AudioEffectBuffer empty{data.Data.data(), 9, 0, 64};
        instance->Process(empty, &empty);
        EXPECT_EQ(data.Data, before.Data);
        AudioEffectBuffer buffer{data.Data.data(), 9, 64, 64};
        instance->Process(buffer, &buffer);
        EXPECT_TRUE(std::equal(before.Data.begin() + 8 * 64, before.Data.end(), data.Data.begin() + 8 * 64));
        // A twin that never saw the 0-frame block produces the same output: no state moved.
        EffectPtr twin(definition->CreateInstance(good));
        Planar twinData = before;
        AudioEffectBuffer twinBuffer{twinData.Data.data(), 9, 64, 64};
        twin->Process(twinBuffer, &twinBuffer);
        EXPECT_EQ(twinData.Data, data.Data);
    }
}

TEST(AudioBuiltinEffects, RampsReachTheirTargetOnTheFourthBlock)
{
    const AudioEffectParameter range{"x", 0.0f, 1000.0f, 0.0f};
    AudioImpl::Effects::SmoothedParameter p;
    p.Start(0.0f, range);
    const uint32_t ramp = uint32_t(48000.0f * 0.02f) + 1;
    EXPECT_EQ(ramp, 961u);
    EXPECT_EQ(uint32_t(44100.0f * 0.02f) + 1, 883u);
    p.Set(961.0f, ramp);
    p.Ramp(256);
    EXPECT_FLOAT_EQ(p.End(), 256.0f);
    EXPECT_FLOAT_EQ(p.At(128), 128.0f);
    p.Ramp(256);
    p.Ramp(256);
    EXPECT_NE(p.End(), 961.0f);
    p.Ramp(256);
    EXPECT_EQ(p.End(), 961.0f);
    EXPECT_EQ(p.remaining, 0u);
    p.Ramp(0);
    EXPECT_EQ(p.At(1), 961.0f);
    // Stored as given, evaluated inside the range: NaN gives the minimum.
    p.Set(std::numeric_limits<float>::quiet_NaN(), ramp);
    EXPECT_TRUE(std::isnan(p.target));
    p.Ramp(1000);
    EXPECT_EQ(p.End(), 0.0f);
    p.Set(5000.0f, ramp);
    p.Ramp(1000);
    EXPECT_EQ(p.End(), 1000.0f);

    // An index past the list changes nothing.
    EffectPtr a = MakeEffect("LowPass", 48000, 1, {{0, 500.0f}}), b = MakeEffect("LowPass", 48000, 1, {{0, 500.0f}});
    b->SetParameter(2, 20.0f);
    Planar x = Noise(1, 1024, 5), y = x;
    x.Run(*a);
    y.Run(*b);
    EXPECT_EQ(x.Data, y.Data);
}

TEST(AudioBuiltinEffects, NonNumbersAndOutOfRangeValuesNeverPoisonTheState)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        uint32_t index;
        float value;
    };
    const Case cases[] = {{"SFX Reverb", 3, 0.0f}, {"Param EQ", 1, nan}, {"LowPass", 0, nan}, {"HighPass", 1, nan},
                          {"Echo", 0, nan}, {"Chorus", 7, nan},      {"Compressor", 1, nan}, {"Pitch Shifter", 1, nan},
                          {"Normalize", 2, nan}, {"Duck Volume", 5, nan}, {"Flange", 3, nan}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EffectPtr effect = MakeEffect(c.name, 48000, 2, {{1, 0.0f}});
        Planar sound = Noise(2, 4096, 11);
        sound.Run(*effect);
        effect->SetParameter(c.index, c.value);
        sound.Run(*effect);
        for (float v : sound.Data)
            ASSERT_TRUE(std::isfinite(v));
        Planar silence(2, 48000 * 6);
        silence.Run(*effect);
        for (float v : silence.Data)
            ASSERT_TRUE(std::isfinite(v));
        if (std::string_view(c.name) != "Normalize")
        {
            EXPECT_TRUE(effect->IsIdle());
        }
    }
}

TEST(AudioBuiltinEffects, SectionFiltersIdleAgainAfterTheirTailDecays)
{
    EffectPtr effect = MakeEffect("LowPass", 48000, 2);
    EXPECT_TRUE(effect->IsIdle());
    Planar sound = Noise(1, 256, 2);
    effect->Process({sound.Data.data(), 1, 256, 256}, nullptr);
    EXPECT_FALSE(effect->IsIdle());
    Planar silence(2, 48000);
    silence.Run(*effect);
    EXPECT_TRUE(effect->IsIdle());
}

TEST(AudioBuiltinEffects, EchoRepeatsEveryDelayScaledByDecay)
{
    EffectPtr echo = MakeEffect("Echo", 48000, 1, {{0, 10.0f}, {1, 50.0f}, {2, 80.0f}, {3, 100.0f}});
    Planar impulse(1, 2048);
    impulse.Data[0] = 1.0f;
    impulse.Run(*echo);
    EXPECT_FLOAT_EQ(impulse.Data[0], 0.8f);
    EXPECT_FLOAT_EQ(impulse.Data[480], 1.0f);
    EXPECT_FLOAT_EQ(impulse.Data[960], 0.5f);
    EXPECT_FLOAT_EQ(impulse.Data[1440], 0.25f);
    EXPECT_EQ(impulse.Data[479], 0.0f);
    EXPECT_EQ(impulse.Data[481], 0.0f);

    // At 100 % the repeats never end; at 0 % the line empties and the echo idles after its capacity.
    EffectPtr forever = MakeEffect("Echo", 48000, 1, {{0, 10.0f}, {1, 100.0f}});
    Planar one(1, 256);
    one.Data[0] = 1.0f;
    one.Run(*forever);
    Planar silence(1, 48000 * 6);
    silence.Run(*forever);
    EXPECT_FALSE(forever->IsIdle());
    EXPECT_NEAR(PeakOf(silence.Data.data(), 48000 * 5, 48000 * 6), 1.0, 1e-6);
    EffectPtr fading = MakeEffect("Echo", 48000, 1, {{1, 0.0f}});
    Planar quiet(1, 240004);
    quiet.Run(*fading);
    EXPECT_TRUE(fading->IsIdle());
}

TEST(AudioBuiltinEffects, FlangeAndChorusFollowTheirDelayLines)
{
    EffectPtr flange = MakeEffect("Flange", 48000, 1);
    Planar silence(1, 487);
    silence.Run(*flange);
    EXPECT_FALSE(flange->IsIdle());
    Planar one(1, 1);
    one.Run(*flange);
    EXPECT_TRUE(flange->IsIdle());

    // "Chorus" with depth 0 reads all three taps at "Delay": an impulse comes back at 40 ms, three taps.
    EffectPtr chorus = MakeEffect("Chorus", 48000, 1, {{6, 0.0f}, {0, 0.0f}, {1, 0.5f}, {2, 0.25f}, {3, 0.125f}});
    Planar impulse(1, 4096);
    impulse.Data[0] = 1.0f;
    impulse.Run(*chorus);
    EXPECT_EQ(impulse.Data[0], 0.0f);
    EXPECT_NEAR(impulse.Data[1920], 0.875f, 1e-4);
}

TEST(AudioBuiltinEffects, DynamicsSettleAtTheirDocumentedGains)
{
    EffectPtr distortion = MakeEffect("Distortion", 48000, 1);
    Planar half(1, 4);
    std::fill(half.Data.begin(), half.Data.end(), 0.5f);
    half.Run(*distortion);
    EXPECT_FLOAT_EQ(half.Data[3], 0.75f);

    EffectPtr compressor = MakeEffect("Compressor", 48000, 1);
    EXPECT_TRUE(compressor->IsIdle());
    Planar two(1, 48000);
    std::fill(two.Data.begin(), two.Data.end(), 2.0f);
    two.Run(*compressor);
    EXPECT_NEAR(two.Data.back(), 1.0, 1e-4);
    EXPECT_FALSE(compressor->IsIdle());

    // Side chain at -10 dB, threshold -20 dB, 2:1, no knee: the signal is scaled by 10^(-5/20).
    EffectPtr duck = MakeEffect("Duck Volume", 48000, 1, {{0, -20.0f}, {1, 200.0f}, {5, 0.0f}, {2, 10.0f}});
    Planar signal(1, 48000), side(2, 48000);
    std::fill(signal.Data.begin(), signal.Data.end(), 1.0f);
    std::fill(side.Data.begin(), side.Data.end(), 0.31622776f);
    std::fill(side.Channel(1), side.Channel(1) + side.Frames, 0.0f);
    signal.Run(*duck, 256, &side);
    EXPECT_NEAR(signal.Data.back(), 0.5623413, 1e-3);
    EXPECT_FALSE(duck->IsIdle());
    // No side chain: unchanged.
    EffectPtr open = MakeEffect("Duck Volume", 48000, 1);
    Planar free = Noise(1, 1024, 9), original = free;
    free.Run(*open);
    EXPECT_EQ(free.Data, original.Data);

    EffectPtr normalize = MakeEffect("Normalize", 48000, 1);
    EXPECT_FALSE(normalize->IsIdle());
    Planar steady(1, 48000 * 10);
    std::fill(steady.Data.begin(), steady.Data.end(), 0.5f);
    steady.Run(*normalize);
    EXPECT_NEAR(steady.Data.back(), 1.0, 1e-3);
}

TEST(AudioBuiltinEffects, PitchShifterDelaysAndShifts)
{
    // Pitch 1, 1024 frames, overlap 4: the sine returns 1024 frames later at its amplitude.
    EffectPtr shifter = MakeEffect("Pitch Shifter", 48000, 1);
    const double hz = 48000.0 * 40 / 1024; // on a bin, so the vocoder reconstructs it cleanly
    Planar tone = Sine(1, 16384, hz, 0.5, 48000);
    const Planar input = tone;
    tone.Run(*shifter);
    double worst = 0;
    for (uint32_t f = 8192; f < 16384; ++f)
        worst = std::max(worst, std::fabs(double(tone.Data[f]) - input.Data[f - 1024]));
    EXPECT_LT(worst, 0.01);
    EXPECT_LT(PeakOf(tone.Data.data(), 0, 1024), 0.01); // a new instance starts near silent

    // Pitch 2 halves the period: the zero crossings come twice as often.
    EffectPtr up = MakeEffect("Pitch Shifter", 48000, 1, {{0, 2.0f}});
    Planar low = Sine(1, 32768, 48000.0 * 20 / 1024, 0.5, 48000);
    low.Run(*up);
    auto crossings = [](const Planar& p, uint32_t from, uint32_t to) {
        uint32_t n = 0;
        for (uint32_t f = from + 1; f < to; ++f)
            n += (p.Data[f - 1] < 0) != (p.Data[f] < 0);
        return n;
    };
    const Planar original = Sine(1, 32768, 48000.0 * 20 / 1024, 0.5, 48000);
    EXPECT_NEAR(double(crossings(low, 16384, 32768)) / crossings(original, 16384, 32768), 2.0, 0.05);

    // "FFT Size" 362 is 256 frames and 363 is 512: a fresh instance idles after 2 N silent frames.
    for (const auto& [size, frames] : {std::pair{362.0f, 512u}, std::pair{363.0f, 1024u}})
    {
        EffectPtr sized = MakeEffect("Pitch Shifter", 48000, 1, {{1, size}});
        Planar silence(1, frames - 1);
        silence.Run(*sized);
        EXPECT_FALSE(sized->IsIdle()) << size;
        Planar last(1, 1);
        last.Run(*sized);
        EXPECT_TRUE(sized->IsIdle()) << size;
    }
}

TEST(AudioBuiltinEffects, ReverbPassesDryByDefaultAndSizesItsLines)
{
    EffectPtr reverb = MakeEffect("SFX Reverb", 48000, 2);
    uint32_t lines[16], preDelay = 0;
    AudioImpl::Effects::SfxReverbLengths(reverb.get(), lines, preDelay);
    const uint32_t expected[16] = {1013, 1147, 1262, 1358, 1474, 1589, 1694, 1819, 1925, 2050, 2155, 2299, 2414, 2597, 2770, 3029};
    EXPECT_TRUE(std::equal(lines, lines + 16, expected));
    EXPECT_EQ(preDelay, 19204u);
    EffectPtr sparse = MakeEffect("SFX Reverb", 48000, 1, {{10, 0.0f}});
    AudioImpl::Effects::SfxReverbLengths(sparse.get(), lines, preDelay);
    EXPECT_EQ(lines[0], 304u);

    // A fresh instance idles after L1 silent frames.
    Planar silence(2, 19203);
    silence.Run(*reverb);
    EXPECT_FALSE(reverb->IsIdle());
    Planar one(2, 1);
    one.Run(*reverb);
    EXPECT_TRUE(reverb->IsIdle());
    // The defaults pass the input unchanged while the network runs on; it idles once its tail has died.
    Planar sound = Noise(2, 4096, 1), original = sound;
    sound.Run(*reverb);
    EXPECT_EQ(sound.Data, original.Data);
    EXPECT_FALSE(reverb->IsIdle());
    Planar tail(2, 48000 * 5);
    tail.Run(*reverb);
    EXPECT_TRUE(reverb->IsIdle());

    // With a room the two channels get different tails.
    EffectPtr room = MakeEffect("SFX Reverb", 48000, 2, {{1, 0.0f}, {5, 0.0f}, {12, 0.0f}});
    Planar impulse(2, 9600);
    impulse.Channel(0)[0] = impulse.Channel(1)[0] = 1.0f;
    impulse.Run(*room);
    EXPECT_GT(PeakOf(impulse.Channel(0), 1, 9600), 0.01);
    EXPECT_FALSE(std::equal(impulse.Channel(0) + 1, impulse.Channel(0) + 9600, impulse.Channel(1) + 1));
}

// The network's state carries over from block to block: with nothing ramping, a room's tail is the same
// sample for sample whatever the block size, well past the point where every delay line has wrapped.
TEST(AudioBuiltinEffects, ReverbTailDoesNotDependOnTheBlockSize)
{
    const auto makeRoom = [] {
        return MakeEffect("SFX Reverb", 48000, 2, {{1, 0.0f}, {5, 0.0f}, {6, 0.1f}, {12, 0.0f}});
    };
    const Planar input = Noise(2, 48000, 5);
    Planar whole = input, small = input, odd = input;
    EffectPtr a = makeRoom(), b = makeRoom(), c = makeRoom();
    whole.Run(*a, 4096);
    small.Run(*b, 64);
    odd.Run(*c, 1001);
    EXPECT_GT(PeakOf(whole.Channel(1), 40000, 48000), 0.01);
    EXPECT_EQ(whole.Data, small.Data);
    EXPECT_EQ(whole.Data, odd.Data);
}

// ---- Registries ----
class TableDefinition final : public IAudioEffectDefinition
{
public:
    explicit TableDefinition(std::vector<AudioEffectParameter> table) : Table(std::move(table)) {}
    std::string_view Name() const override { return "Table"; }
    uint32_t ParameterCount() const override { return uint32_t(Table.size()); }
    const AudioEffectParameter* Parameters() const override { return Table.data(); }
    IAudioEffectInstance* CreateInstance(const AudioEffectFormat&) override { return nullptr; }
    std::vector<AudioEffectParameter> Table;
};

std::vector<std::string> WarningsOf(Testing::ScopedLogCapture& capture)
{
    Log::Flush();
    std::vector<std::string> out;
    for (const auto& record : capture.Take())
        if (record.Level == LogLevel::Warn)
            out.push_back(record.Message);
    return out;
}

class AudioEffectRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        previous = AudioEngine::Install(nullptr);
        AudioEffectRegistry::Clear();
        AudioSpatializerRegistry::Clear();
    }
    void TearDown() override
    {
        AudioEffectRegistry::SetRemovalHooks(nullptr);
        AudioEffectRegistry::Clear();
        AudioSpatializerRegistry::Clear();
        AudioEngine::Install(previous);
    }
    IAudioEngine* previous = nullptr;
};

TEST_F(AudioEffectRegistryTest, RegistrationChecksNamesAndParameterTables)
{
    Testing::ScopedLogCapture capture;
    AudioEffects::RegisterBuiltins(7);
    AudioEffects::RegisterBuiltins(7); // the same definitions again: skipped without a word
    EXPECT_TRUE(WarningsOf(capture).empty());
    EXPECT_EQ(AudioEffectRegistry::Count(), 14u);
    EXPECT_EQ(AudioEffectRegistry::NameAt(0), "LowPass");
    EXPECT_EQ(AudioEffectRegistry::NameAt(10), "SFX Reverb");
    EXPECT_EQ(AudioEffectRegistry::NameAt(13), "Duck Volume");
    EXPECT_EQ(AudioEffectRegistry::NameAt(14), "");
    EXPECT_EQ(AudioEffectRegistry::OwnerOf(AudioEffectRegistry::Find("Echo")), 7u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    TableDefinition other({{"a", 0, 1, 0}});
    TableDefinition emptyName({{"a", 0, 1, 0}, {"b", 0, 1, 1}, {"", 0, 1, 0}});
    TableDefinition nanDefault({{"a", 0, 1, nan}});
    TableDefinition twice({{"a", 0, 1, 0}, {"b", 0, 1, 0}, {"a", 0, 1, 0}});
    TableDefinition badThenTwice({{"a", 0, 1, 0}, {"b", 0, 1, 2}, {"a", 0, 1, 0}});
    capture.Take();
    EXPECT_FALSE(AudioEffectRegistry::Register("LowPass", &other, 8));
    EXPECT_TRUE(AudioEffectRegistry::Register("lowpass", &other, 8));
    EXPECT_FALSE(AudioEffectRegistry::Register("E", &emptyName, 8));
    EXPECT_FALSE(AudioEffectRegistry::Register("N", &nanDefault, 8));
    EXPECT_FALSE(AudioEffectRegistry::Register("T", &twice, 8));
    EXPECT_FALSE(AudioEffectRegistry::Register("B", &badThenTwice, 8));
    EXPECT_FALSE(AudioEffectRegistry::Register("", &other, 8));
    EXPECT_EQ(WarningsOf(capture), (std::vector<std::string>{
                                       "an effect named 'LowPass' is already registered. Ignoring the 2nd",
                                       "the effect 'E' declares parameter 2 with no name (not registered)",
                                       "the effect 'N' declares parameter 'a' with a default outside its range (not registered)",
                                       "the effect 'T' declares parameter 'a' twice (not registered)",
                                       "the effect 'B' declares parameter 'b' with a default outside its range (not registered)",
                                       "an effect was registered with no name or no definition (ignored)"}));
    EXPECT_EQ(AudioEffectRegistry::Find("LowPass"), AudioEffects::Builtin("LowPass"));
    EXPECT_EQ(AudioEffectRegistry::Find("lowpass"), &other);
    EXPECT_EQ(AudioEffectRegistry::Find(""), nullptr);
    EXPECT_EQ(AudioEffectRegistry::Count(), 15u);

    // Defaults at either bound are accepted.
    TableDefinition bounds({{"lo", 0, 1, 0}, {"hi", 0, 1, 1}});
    EXPECT_TRUE(AudioEffectRegistry::ValidateParameters("Bounds", &bounds));

    // Two values of four: clamped, then the defaults.
    const float given[] = {1.0f, nan};
    EXPECT_EQ(AudioEffects::ResolveParameters(AudioEffects::Builtin("Echo"), given, 2), (std::vector<float>{10.0f, 0.0f, 100.0f, 100.0f}));
    EXPECT_EQ(AudioEffects::ClampParameter(AudioEffects::Builtin("Echo"), 0, 9000.0f), 5000.0f);

    struct Spatial
    {
    } spatial;
    auto* spatializer = reinterpret_cast<IAudioSpatializer*>(&spatial);
    EXPECT_TRUE(AudioSpatializerRegistry::Register("S", spatializer, 3));
    EXPECT_FALSE(AudioSpatializerRegistry::Register("S", spatializer, 3));
    EXPECT_FALSE(AudioSpatializerRegistry::Register("X", nullptr, 3));
    EXPECT_EQ(WarningsOf(capture), (std::vector<std::string>{"a spatializer named 'S' is already registered. Ignoring the 2nd",
                                                             "a spatializer was registered with no name or no spatializer (ignored)"}));
    EXPECT_EQ(AudioSpatializerRegistry::Find("S"), spatializer);
    EXPECT_EQ(AudioSpatializerRegistry::UnregisterOwnedBy(3), 1u);
    EXPECT_EQ(AudioSpatializerRegistry::Count(), 0u);
}

// A definition from other code that declares parameters but hands back no table.
class CountWithoutTableDefinition final : public IAudioEffectDefinition
{
public:
    std::string_view Name() const override { return "Tableless"; }
    uint32_t ParameterCount() const override { return 3; }
    const AudioEffectParameter* Parameters() const override { return nullptr; }
    IAudioEffectInstance* CreateInstance(const AudioEffectFormat&) override { return nullptr; }
};

TEST_F(AudioEffectRegistryTest, AMissingParameterTableCountsAsNoParameters)
{
    CountWithoutTableDefinition tableless;
    EXPECT_TRUE(AudioEffectRegistry::Register("Tableless", &tableless, 9));
    const float given[] = {1.0f, 2.0f};
    EXPECT_TRUE(AudioEffects::ResolveParameters(&tableless, given, 2).empty());
    EXPECT_EQ(AudioEffects::ClampParameter(&tableless, 0, 7.0f), 7.0f);
    EXPECT_EQ(AudioEffects::FindParameter(&tableless, "a"), -1);
}

struct RemovalLog
{
    int fences = 0, pending = 0, detached = 0;
    std::vector<IAudioEffectInstance*> live;
};

TEST_F(AudioEffectRegistryTest, RemovalByOwnerDetachesFencesThenReleases)
{
    RemovalLog log;
    AudioRemovalHooks hooks;
    hooks.context = &log;
    hooks.detachEffect = [](void* context, const IAudioEffectDefinition*, std::vector<IAudioEffectInstance*>& taken) {
        auto* l = static_cast<RemovalLog*>(context);
        ++l->detached;
        taken.insert(taken.end(), l->live.begin(), l->live.end());
        l->live.clear();
        return !taken.empty();
    };
    hooks.fenceRenderThread = [](void* context) { ++static_cast<RemovalLog*>(context)->fences; };
    hooks.releasePending = [](void* context) { ++static_cast<RemovalLog*>(context)->pending; };
    AudioEffectRegistry::SetRemovalHooks(&hooks);

    EXPECT_EQ(AudioEffectRegistry::UnregisterOwnedBy(5), 0u);
    EXPECT_EQ(log.fences, 0);
    ASSERT_TRUE(AudioEffectRegistry::Register("Echo", AudioEffects::Builtin("Echo"), 5));
    ASSERT_TRUE(AudioEffectRegistry::Register("Chorus", AudioEffects::Builtin("Chorus"), 6));
    ASSERT_TRUE(AudioEffectRegistry::Register("Flange", AudioEffects::Builtin("Flange"), 5));
    log.live.push_back(MakeEffect("Echo", 48000, 2).release()); // released by the removal (ASan would see a leak)
    EXPECT_EQ(AudioEffectRegistry::UnregisterOwnedBy(5), 2u);
    EXPECT_EQ(log.detached, 2);
    EXPECT_EQ(log.fences, 1);
    EXPECT_EQ(log.pending, 1);
    EXPECT_EQ(AudioEffectRegistry::Count(), 1u);
    EXPECT_EQ(AudioEffectRegistry::NameAt(0), "Chorus");
}
} // namespace

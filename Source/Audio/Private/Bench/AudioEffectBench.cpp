// "LowPass" on a stereo 256-frame block against a plain per-sample biquad loop over the same block, and
// "SFX Reverb" and "Pitch Shifter" per block, reported as a share of real time at 48000 Hz.
#include <Quillfern/Audio/AudioEngine.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace Quillfern;

struct EffectBenchBlock
{
    EffectBenchBlock() : samples(512)
    {
        std::mt19937 random(4);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (float& v : samples)
            v = dist(random);
    }
    std::vector<float> samples;
};

IAudioEffectInstance* EffectBenchMake(const char* name, uint32_t channels)
{
    IAudioEffectDefinition* definition = AudioEffects::Builtin(name);
    std::vector<float> values = AudioEffects::ResolveParameters(definition, nullptr, 0);
    if (std::string_view(name) == "LowPass")
        values[0] = 1000.0f;
    if (std::string_view(name) == "SFX Reverb")
    {
        values[1] = -1000.0f; // a room, so every path carries sound
        values[5] = -500.0f;
    }
    if (std::string_view(name) == "Pitch Shifter")
        values[0] = 1.5f;
    AudioEffectFormat format{48000, 256, channels, 0, values.data(), uint32_t(values.size()), nullptr};
    return definition->CreateInstance(format);
}

void EffectBenchRun(benchmark::State& state, const char* name)
{
    EffectBenchBlock block;
    IAudioEffectInstance* effect = EffectBenchMake(name, 2);
    std::vector<float> work = block.samples;
    for (auto _ : state)
    {
        work = block.samples;
        AudioEffectBuffer buffer{work.data(), 2, 256, 256};
        effect->Process(buffer, nullptr);
        benchmark::DoNotOptimize(work.data());
    }
    effect->Release();
    // CPU seconds per second of audio: the share of real time one stereo instance takes.
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(double(state.iterations()) * 256.0 / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LowPassBlock_Ours(benchmark::State& state) { EffectBenchRun(state, "LowPass"); }

// The same filter as a plain loop: fixed coefficients, one sample at a time, transposed direct form II.
void LowPassBlock_Peer(benchmark::State& state)
{
    EffectBenchBlock block;
    const float w0 = 6.2831853f * 1000.0f / 48000.0f, c = std::cos(w0), alpha = std::sin(w0) / 2.0f, n = 1.0f / (1.0f + alpha);
    const float b1 = (1.0f - c) * n, b0 = 0.5f * b1, b2 = b0, a1 = -2.0f * c * n, a2 = (1.0f - alpha) * n;
    float z[2][2] = {};
    std::vector<float> work = block.samples;
    for (auto _ : state)
    {
        work = block.samples;
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            float* x = work.data() + ch * 256;
            float z1 = z[ch][0], z2 = z[ch][1];
            for (uint32_t f = 0; f < 256; ++f)
            {
                const float y = b0 * x[f] + z1;
                z1 = b1 * x[f] - a1 * y + z2;
                z2 = b2 * x[f] - a2 * y;
                x[f] = y;
            }
            z[ch][0] = z1;
            z[ch][1] = z2;
        }
        benchmark::DoNotOptimize(work.data());
    }
}

void SfxReverbBlock(benchmark::State& state) { EffectBenchRun(state, "SFX Reverb"); }
void PitchShifterBlock(benchmark::State& state) { EffectBenchRun(state, "Pitch Shifter"); }
} // namespace

BENCHMARK(LowPassBlock_Ours);
BENCHMARK(LowPassBlock_Peer);
BENCHMARK(SfxReverbBlock);
BENCHMARK(PitchShifterBlock);

// Heard voices mixed into a stereo 48 kHz output (mono and stereo clips, pitches 0.9-1.1) against a naive
// loop with the same Catmull-Rom interpolation, pan matrix and gain ramp, timed in the same run
// ("ratio_vs_naive"); and the extra cost of 480 virtual voices beside them ("virtual_extra").
#include "AudioChannelMatrix.h"
#include "AudioRenderVoice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using namespace Quillfern;
using namespace Quillfern::AudioEngineCore;

constexpr uint32_t kMixBenchFrames = 48000;

struct MixBenchClips
{
    AudioClipData* Mono = nullptr;
    AudioClipData* Stereo = nullptr;
    MixBenchClips()
    {
        std::vector<float> mono(kMixBenchFrames), stereo(kMixBenchFrames * 2);
        for (uint32_t i = 0; i < kMixBenchFrames; ++i)
        {
            mono[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
            stereo[2 * i] = mono[i];
            stereo[2 * i + 1] = 0.5f * std::cos(0.03f * static_cast<float>(i));
        }
        Mono = AudioClipData::CreatePcm(mono.data(), kMixBenchFrames, AudioChannelLayout::Default(1), 48000);
        Stereo = AudioClipData::CreatePcm(stereo.data(), kMixBenchFrames, AudioChannelLayout::Default(2), 48000);
    }
    ~MixBenchClips()
    {
        AudioClipData::Release(Mono);
        AudioClipData::Release(Stereo);
    }
};

std::vector<ClipVoice> MixBenchVoices(const MixBenchClips& clips, uint32_t heard, uint32_t virtualCount)
{
    std::vector<ClipVoice> voices(heard + virtualCount);
    for (uint32_t i = 0; i < voices.size(); ++i)
    {
        ClipVoice& v = voices[i];
        v.Loop = true;
        v.PitchTarget = 0.9f + 0.2f * static_cast<float>(i % 17) / 16.0f;
        v.PanTarget = -0.5f + static_cast<float>(i % 5) * 0.25f;
        v.Volume = 0.1f;
        v.Start(i % 2 == 0 ? clips.Mono : clips.Stereo, 48000, i * 37, 0);
        v.Gain = v.Volume;
        v.Heard = i < heard;
    }
    return voices;
}

// One block of every voice into the output, as the mix does.
void MixBenchOurs(std::vector<ClipVoice>& voices, std::vector<float>& out, const ChannelLayout& layout, uint64_t& now)
{
    std::fill(out.begin(), out.end(), 0.0f);
    ClipVoiceBlock block;
    block.Output = &layout;
    block.Destination = out.data();
    block.Now = now;
    for (ClipVoice& v : voices)
        RenderClipVoice(v, block);
    now += 256;
}

// The naive peer: per voice and frame, four reads with the loop wrap, the interpolation, the matrix and gain.
struct NaiveVoice
{
    const AudioClipData* Clip;
    double Position;
    double Step;
    float Gain;
    float Matrix[64];
};

void MixBenchNaive(std::vector<NaiveVoice>& voices, std::vector<float>& out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    for (NaiveVoice& v : voices)
    {
        const uint32_t ci = v.Clip->Channels;
        const auto length = static_cast<int64_t>(v.Clip->Frames);
        for (uint32_t k = 0; k < 256; ++k)
        {
            const double whole = std::floor(v.Position);
            const auto t = static_cast<float>(v.Position - whole);
            const auto w = static_cast<int64_t>(whole);
            float x[8];
            for (uint32_t c = 0; c < ci; ++c)
            {
                float p[4];
                for (int64_t j = 0; j < 4; ++j)
                {
                    int64_t index = (w - 1 + j) % length;
                    if (index < 0)
                        index += length;
                    p[j] = v.Clip->Samples[index * ci + c];
                }
                x[c] = CatmullRom(p[0], p[1], p[2], p[3], t);
            }
            for (uint32_t o = 0; o < 2; ++o)
            {
                float sum = 0.0f;
                for (uint32_t c = 0; c < ci; ++c)
                    sum += v.Matrix[o * 8 + c] * x[c];
                out[o * 256 + k] += sum * v.Gain;
            }
            v.Position += v.Step;
            if (v.Position >= static_cast<double>(length))
                v.Position -= static_cast<double>(length);
        }
    }
}

double MixBenchNaiveSeconds(const MixBenchClips& clips, uint32_t heard, int64_t iterations)
{
    const ChannelLayout layout = DefaultChannelLayout(2);
    std::vector<ClipVoice> model = MixBenchVoices(clips, heard, 0);
    std::vector<NaiveVoice> voices;
    for (const ClipVoice& v : model)
    {
        NaiveVoice n{v.Clip, v.Position, static_cast<double>(v.PitchTarget), v.Volume, {}};
        BuildChannelMatrix(DefaultChannelLayout(v.Clip->Channels), layout, v.PanTarget, n.Matrix);
        voices.push_back(n);
    }
    std::vector<float> out(8 * 256);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; ++i)
    {
        MixBenchNaive(voices, out);
        benchmark::DoNotOptimize(out.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void VoiceMix(benchmark::State& state)
{
    MixBenchClips clips;
    const auto heard = static_cast<uint32_t>(state.range(0));
    const auto virtualCount = static_cast<uint32_t>(state.range(1));
    const ChannelLayout layout = DefaultChannelLayout(2);
    std::vector<ClipVoice> voices = MixBenchVoices(clips, heard, virtualCount);
    std::vector<float> out(8 * 256);
    uint64_t now = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        MixBenchOurs(voices, out, layout, now);
        benchmark::DoNotOptimize(out.data());
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double naive = MixBenchNaiveSeconds(clips, heard, state.iterations());
    state.counters["ratio_vs_naive"] = naive > 0.0 ? ours / naive : 0.0;
    if (virtualCount > 0)
    {
        // The same heard voices alone, timed now, so the virtual voices' share is measured in this run.
        std::vector<ClipVoice> alone = MixBenchVoices(clips, heard, 0);
        uint64_t aloneNow = 0;
        const auto aloneStart = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < state.iterations(); ++i)
        {
            MixBenchOurs(alone, out, layout, aloneNow);
            benchmark::DoNotOptimize(out.data());
        }
        const double aloneSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - aloneStart).count();
        state.counters["virtual_extra"] = aloneSeconds > 0.0 ? ours / aloneSeconds - 1.0 : 0.0;
    }
    // Microseconds of CPU per millisecond of output (256 frames are 5.333 ms at 48 kHz).
    state.counters["us_per_output_ms"] = ours * 1e6 / (static_cast<double>(state.iterations()) * 256.0 / 48.0);
}
} // namespace

BENCHMARK(VoiceMix)->Args({8, 0})->Args({32, 0})->Args({64, 0})->Args({8, 480})->Args({32, 480})->Args({64, 480});

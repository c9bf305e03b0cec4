#include "AudioAnalysis.h"

#include "AudioDevice.h"
#include "AudioMixer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Quillfern::AudioEngineCore
{
std::vector<float> RenderOffline(const OfflineRenderOptions& options)
{
    auto layer = std::make_unique<OfflineAudioLayer>(options.SampleRate, options.Channels);
    OfflineAudioLayer* pull = layer.get();
    AudioMixer mixer;
    AudioDevice device(std::move(layer));
    const uint32_t periodMs = std::clamp<uint32_t>(options.PeriodFrames * 1000 / std::max(options.SampleRate, 1u), 1, 100);
    if (!device.Open(false, periodMs, &mixer))
        return {};
    AudioToneSource tone{options.ToneFrequency, options.ToneAmplitude};
    if (options.Tone)
    {
        AudioCommand bus;
        bus.op = static_cast<uint8_t>(AudioOp::CreateBus);
        bus.busIndex = 1;
        bus.busGeneration = 1;
        bus.index = 3; // direct: straight to the output
        AudioCommand start;
        start.op = static_cast<uint8_t>(AudioOp::StartVoice);
        start.voiceGeneration = 1;
        start.busIndex = 1;
        start.busGeneration = 1;
        start.data = &tone;
        start.param = kStartToneVoice;
        mixer.Commands().Post(bus);
        mixer.Commands().Post(start);
    }
    const auto frames = static_cast<size_t>(std::llround(options.Seconds * options.SampleRate));
    std::vector<float> out(frames * options.Channels, 0.0f);
    const uint32_t period = std::max<uint32_t>(options.PeriodFrames, 1);
    for (size_t done = 0; done < frames; done += period)
        pull->Pull(out.data() + done * options.Channels, static_cast<uint32_t>(std::min<size_t>(period, frames - done)));
    return out;
}

std::string AnalyzeChannel(const float* samples, size_t frames, uint32_t channels, uint32_t channel, uint32_t sampleRate)
{
    auto at = [&](size_t i) { return samples[i * channels + channel]; };
    size_t first = frames;
    size_t last = 0;
    for (size_t i = 0; i < frames; ++i)
        if (at(i) != 0.0f)
        {
            first = std::min(first, i);
            last = i;
        }
    if (first == frames)
        return fmt::format("channel {}: silence", channel);
    double peak = 0.0;
    double sumSquares = 0.0;
    size_t gaps = 0;
    size_t zeroRun = 0;
    double firstCrossing = -1.0;
    double lastCrossing = -1.0;
    size_t crossings = 0;
    for (size_t i = first; i <= last; ++i)
    {
        const double v = at(i);
        peak = std::max(peak, std::fabs(v));
        sumSquares += v * v;
        if (v == 0.0)
            ++zeroRun;
        else
        {
            if (zeroRun >= 64)
                ++gaps;
            zeroRun = 0;
        }
        if (i > first)
        {
            const double previous = at(i - 1);
            if (previous < 0.0 && v >= 0.0)
            {
                // Where the rising edge meets zero, between the two samples.
                const double when = static_cast<double>(i - 1) + (-previous) / (v - previous);
                if (firstCrossing < 0.0)
                    firstCrossing = when;
                lastCrossing = when;
                ++crossings;
            }
        }
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(last - first + 1));
    long pitch = 0;
    if (crossings >= 2 && lastCrossing > firstCrossing)
        pitch = std::lround(static_cast<double>(crossings - 1) * sampleRate / (lastCrossing - firstCrossing));
    return fmt::format("channel {}: peak {:.1f} dBFS, rms {:.1f} dBFS, pitch {} Hz, gaps {}", channel,
                       20.0 * std::log10(peak), 20.0 * std::log10(rms), pitch, gaps);
}

double ToneAmplitude(const float* samples, size_t frames, uint32_t channels, uint32_t channel, uint32_t sampleRate,
                     double hz)
{
    if (frames == 0 || channel >= channels || sampleRate == 0)
        return 0.0;
    // Whole periods only, so the neighbouring bins leak nothing into this one.
    const double period = static_cast<double>(sampleRate) / hz;
    const auto periods = static_cast<size_t>(static_cast<double>(frames) / period);
    const size_t used = periods > 0 ? static_cast<size_t>(std::llround(static_cast<double>(periods) * period)) : frames;
    const size_t n = std::min(used, frames);
    double re = 0.0, im = 0.0;
    const double step = 2.0 * 3.14159265358979323846 * hz / sampleRate;
    for (size_t i = 0; i < n; ++i)
    {
        const double x = samples[i * channels + channel];
        re += x * std::cos(step * static_cast<double>(i));
        im -= x * std::sin(step * static_cast<double>(i));
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

std::string AnalyzeTone(const float* samples, size_t frames, uint32_t channels, uint32_t channel, uint32_t sampleRate,
                        double hz)
{
    const double amplitude = ToneAmplitude(samples, frames, channels, channel, sampleRate, hz);
    const double level = amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -1000.0;
    if (level < -80.0)
        return fmt::format("channel {}: no {} Hz", channel, hz);
    return fmt::format("channel {}: {} Hz at {:.1f} dBFS", channel, hz, level);
}
} // namespace Quillfern::AudioEngineCore

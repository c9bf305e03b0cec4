#pragma once
// Offline rendering and the measurements qfaudio prints: render a test tone through the device layer and
// the mix without hardware, and describe one channel of interleaved f32 samples.

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern::AudioEngineCore
{
struct OfflineRenderOptions
{
    double Seconds = 1.0;
    uint32_t SampleRate = 48000;
    uint32_t Channels = 2;
    uint32_t PeriodFrames = 480;
    bool Tone = false;
    float ToneFrequency = 0.0f;
    float ToneAmplitude = 0.0f;
};

// Interleaved f32 frames pulled period by period; the tone plays on a direct bus. Empty when the device
// refuses the format.
std::vector<float> RenderOffline(const OfflineRenderOptions& options);

// "channel {c}: peak {:.1f} dBFS, rms {:.1f} dBFS, pitch {} Hz, gaps {}" over the sound between the
// channel's first and last non-zero sample, or "channel {c}: silence".
std::string AnalyzeChannel(const float* samples, size_t frames, uint32_t channels, uint32_t channel, uint32_t sampleRate);

// The peak amplitude of one frequency in a channel (a single-bin DFT over the frames).
double ToneAmplitude(const float* samples, size_t frames, uint32_t channels, uint32_t channel, uint32_t sampleRate,
                     double hz);
// "channel {c}: {hz} Hz at {:.1f} dBFS", or "channel {c}: no {hz} Hz" below -80 dBFS.
std::string AnalyzeTone(const float* samples, size_t frames, uint32_t channels, uint32_t channel, uint32_t sampleRate,
                        double hz);
} // namespace Quillfern::AudioEngineCore

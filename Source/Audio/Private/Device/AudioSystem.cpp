#include "AudioSystem.h"

#include <Quillfern/Core/Log.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Quillfern::AudioEngineCore
{
AudioSystem::AudioSystem(std::unique_ptr<AudioDeviceLayer> layer) : DeviceImpl(std::move(layer)) {}

AudioSystem::~AudioSystem() { DeviceImpl.Close(); }

bool AudioSystem::Post(const AudioCommand& command) { return UpFlag && MixerImpl->Commands().Post(command); }

void AudioSystem::Up(AudioSettings& settings)
{
    if (UpFlag)
        return;
    UpFlag = true;
    DeviceImpl.Close(); // nothing may render the mix being replaced
    MixerImpl = std::make_unique<AudioMixer>();
    Open(settings);
    AudioCommand level;
    level.op = static_cast<uint8_t>(AudioOp::GlobalLevel);
    level.value = std::clamp(settings.globalVolume, 0.0f, 1.0f);
    Post(level);
}

void AudioSystem::OnDevicePrepared(AudioRenderTarget& target, void*)
{
    // The device thread hasn't started: this thread may apply what is queued.
    static_cast<AudioMixer&>(target).Commands().DrainCommands();
}

void AudioSystem::Open(AudioSettings& settings)
{
    const auto period = static_cast<uint32_t>(std::clamp(settings.periodMilliseconds, 1, 100));
    bool opened = false;
    if (settings.device == AudioOutputDevice::Default)
    {
        opened = DeviceImpl.Open(false, period, MixerImpl.get(), &AudioSystem::OnDevicePrepared, this);
        if (!opened)
            QF_LOG_WARN("Audio", "no output device could be opened (null device until the Audio settings change or a restart)");
    }
    if (!opened)
    {
        opened = DeviceImpl.Open(true, period, MixerImpl.get(), &AudioSystem::OnDevicePrepared, this);
        if (!opened)
        {
            QF_LOG_ERROR("Audio", "even the null device failed to open");
            MixerImpl->Commands().DeviceRenders = false;
            DescribeDevice(settings);
            return;
        }
    }
    MixerImpl->Commands().DeviceRenders = true;
    DescribeDevice(settings);
    QF_LOG_INFO("Audio", "device open: {} (asked for {} ms)", settings.obtainedPeriod, period);
}

void AudioSystem::DescribeDevice(AudioSettings& settings) const
{
    if (!DeviceImpl.IsOpen())
    {
        settings.obtainedPeriod = "not open";
        return;
    }
    const double ms = DeviceImpl.internalSampleRate != 0
                          ? static_cast<double>(DeviceImpl.periodFrames) * 1000.0 / DeviceImpl.internalSampleRate
                          : 0.0;
    const std::string label = DeviceImpl.isNull ? std::string("the null device") : fmt::format("'{}'", DeviceImpl.name);
    settings.obtainedPeriod =
        fmt::format("{:.1f} ms: {} frame(s) at {} Hz x {} period(s), {} channel(s), {}", ms, DeviceImpl.periodFrames,
                    DeviceImpl.internalSampleRate, DeviceImpl.periods, DeviceImpl.channels, label);
}

void AudioSystem::CloseDevice()
{
    DeviceImpl.Close();
    MixerImpl->Commands().DeviceRenders = false;
    MixerImpl->Commands().OnDeviceClosed();
}

void AudioSystem::Down(AudioSettings& settings)
{
    if (!UpFlag)
        return;
    UpFlag = false;
    const bool wasOpen = DeviceImpl.IsOpen();
    CloseDevice();
    settings.obtainedPeriod.clear();
    RenderStatistics& stats = MixerImpl->Statistics();
    const uint64_t callbacks = stats.Callbacks.load();
    if (wasOpen && callbacks > 1)
    {
        const uint64_t intervalMin = stats.IntervalMin.load();
        const double paceMin = intervalMin == ~uint64_t{0} ? 0.0 : static_cast<double>(intervalMin) / 1e6;
        const double paceMax = static_cast<double>(stats.IntervalMax.load()) / 1e6;
        const double mean = static_cast<double>(stats.RenderNanoseconds.load()) / 1e6 / static_cast<double>(callbacks);
        const double worst = static_cast<double>(stats.WorstRenderNanoseconds.load()) / 1e6;
        const float peak = stats.OutputPeak.load();
        const std::string peakText = peak > 0.0f ? fmt::format("{:.1f} dBFS", 20.0 * std::log10(peak)) : "silence";
        QF_LOG_INFO("Audio",
                    "device closed after {} callback(s) ({} frame(s)): period paced {:.2f}-{:.2f} ms, render {:.3f} ms "
                    "mean and {:.3f} ms worst, {} overrun(s), {} stream underrun(s), {} stream chunk(s) unreadable, "
                    "output peak {}",
                    callbacks, stats.Frames.load(), paceMin, paceMax, mean, worst, stats.Overruns.load(), 0, 0, peakText);
    }
    MixerImpl->Commands().DrainCommands();
    MixerImpl->Commands().EndRun();
}
} // namespace Quillfern::AudioEngineCore

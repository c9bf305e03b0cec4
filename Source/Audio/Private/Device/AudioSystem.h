#pragma once
// The audio system's life around the device: opening the output from the "Audio" settings (the default
// device, else the null device), the preparation step that applies queued commands before the device
// starts, the obtained-period text, and shutdown with its statistics line. The mix and the command ring
// live in the AudioMixer it owns, which exists whether or not a device opened.

#include "AudioDevice.h"
#include "AudioMixer.h"

#include <Quillfern/Audio/AudioSettings.h>

#include <memory>
#include <string>

namespace Quillfern::AudioEngineCore
{
class AudioSystem
{
public:
    // With no layer, SDL's is used.
    explicit AudioSystem(std::unique_ptr<AudioDeviceLayer> layer = nullptr);
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    void Up(AudioSettings& settings);
    void Open(AudioSettings& settings);
    void DescribeDevice(AudioSettings& settings) const;
    void CloseDevice();
    void Down(AudioSettings& settings);
    bool IsUp() const { return UpFlag; }
    bool Post(const AudioCommand& command);

    AudioDevice& Device() { return DeviceImpl; }
    AudioMixer& Mixer() { return *MixerImpl; }

private:
    static void OnDevicePrepared(AudioRenderTarget& target, void* argument);

    // Each Up starts a fresh one: a run never inherits the previous run's voices, buses or open batch.
    std::unique_ptr<AudioMixer> MixerImpl = std::make_unique<AudioMixer>();
    AudioDevice DeviceImpl;
    bool UpFlag = false;
};
} // namespace Quillfern::AudioEngineCore

#pragma once
// DeviceAudioEngine: the engine the audio module installs. The output device, the command ring and the
// mix are the AudioEngineCore::AudioSystem it owns; the game-side answers (voice handles, the bus table,
// effect definitions, the audio scene) are still the recording engine's, which it extends, until the
// voice pools and buses come to this side. What it sends the render thread: the global level, the
// listener gate, the gameplay clock and batches; effect instances go through its deferred release.

#include "AudioSystem.h"
#include "RecordingAudioEngine.h"

#include <memory>
#include <string_view>

namespace Quillfern
{
class DeviceAudioEngine final : public RecordingAudioEngine
{
public:
    // With no layer, SDL's is used.
    explicit DeviceAudioEngine(std::unique_ptr<AudioEngineCore::AudioDeviceLayer> layer = nullptr);
    ~DeviceAudioEngine() override;

    // The engine the module installs.
    static DeviceAudioEngine& Shared();

    AudioEngineCore::AudioSystem& Core() { return *CoreImpl; }
    // A change of the "Audio" settings: the four device fields reopen the device, the global volume is
    // posted again.
    void OnSettingChanged(std::string_view categoryPath, std::string_view fieldName);

    void Up(AudioSettings& settings) override;
    void Down() override;
    void Pump() override;
    void MarkGameplayTick() override;
    void FlushGameplayClock() override;
    void SetMasterLevel(float level) override;
    void SetListenerPresent(bool present) override;
    uint32_t OutputSampleRate() const override;
    uint32_t OutputChannels() const override;
    uint64_t DspTime() const override;
    void BeginBatch() override;
    void EndBatch() override;
    void RetireEffect(IAudioEffectInstance* instance) override;
    void DiscardEffect(IAudioEffectInstance* instance) override;

private:
    void PostLevel(float level);
    void PostListener();

    std::unique_ptr<AudioEngineCore::AudioSystem> CoreImpl;
    bool Subscribed = false;
    bool Listener = false;
    bool GameplayMark = false;
    bool GameplayPosted = true;
    float ScalePosted = 1.0f;
};
} // namespace Quillfern

#include "DeviceAudioEngine.h"

#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace Quillfern
{
namespace
{
using AudioEngineCore::AudioCommand;
using AudioEngineCore::AudioOp;

// Delivers "Audio" setting changes to the engine that subscribed; its owner id is the engine's address,
// so one unsubscription removes it.
class DeviceEngineSettingsDelegate final : public IEventDelegate
{
public:
    explicit DeviceEngineSettingsDelegate(DeviceAudioEngine* engine) : Engine(engine) {}
    bool Invoke(const void* event) override
    {
        const auto& changed = *static_cast<const SettingChangedEvent*>(event);
        Engine->OnSettingChanged(changed.categoryPath, changed.fieldName);
        return true;
    }
    uint64_t GetOwnerId() const override { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Engine)); }

private:
    DeviceAudioEngine* Engine;
};

int64_t DeviceEngineNowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float DeviceEngineLevel(float level) { return std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f); }
} // namespace

DeviceAudioEngine::DeviceAudioEngine(std::unique_ptr<AudioEngineCore::AudioDeviceLayer> layer)
    : CoreImpl(std::make_unique<AudioEngineCore::AudioSystem>(std::move(layer)))
{
    // The player never reads the call lines; formatting and keeping one per call every frame is waste.
    RecordCalls(false);
}

DeviceAudioEngine::~DeviceAudioEngine()
{
    if (Subscribed)
        EventBus::Get().Unsubscribe<SettingChangedEvent>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
}

DeviceAudioEngine& DeviceAudioEngine::Shared()
{
    static DeviceAudioEngine engine;
    return engine;
}

void DeviceAudioEngine::Up(AudioSettings& settings)
{
    if (IsRunning())
        return;
    RecordingAudioEngine::Up(settings);
    GameplayMark = false;
    GameplayPosted = true;
    ScalePosted = 1.0f;
    CoreImpl->Up(settings); // writes obtainedPeriod and posts the global level
    PostListener();
    if (!Subscribed)
    {
        EventBus::Get().Subscribe(SettingChangedEvent::Id, std::make_shared<DeviceEngineSettingsDelegate>(this));
        Subscribed = true;
    }
}

void DeviceAudioEngine::Down()
{
    if (!IsRunning())
        return;
    if (Subscribed)
    {
        EventBus::Get().Unsubscribe<SettingChangedEvent>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
        Subscribed = false;
    }
    CoreImpl->Down(*AudioSettings::Current());
    Listener = false;
    RecordingAudioEngine::Down();
}

void DeviceAudioEngine::OnSettingChanged(std::string_view categoryPath, std::string_view fieldName)
{
    if (categoryPath != "Audio" || !IsRunning())
        return;
    AudioSettings& settings = *AudioSettings::Current();
    if (fieldName == "device" || fieldName == "periodMilliseconds" || fieldName == "maxRealVoices" ||
        fieldName == "maxVirtualVoices")
        CoreImpl->Reopen(settings);
    else if (fieldName == "globalVolume")
        PostLevel(settings.globalVolume);
}

void DeviceAudioEngine::Pump()
{
    RecordingAudioEngine::Pump();
    CoreImpl->Pump(*AudioSettings::Current(), DeviceEngineNowNanoseconds());
}

void DeviceAudioEngine::MarkGameplayTick()
{
    RecordingAudioEngine::MarkGameplayTick();
    GameplayMark = true;
}

void DeviceAudioEngine::FlushGameplayClock()
{
    RecordingAudioEngine::FlushGameplayClock();
    // Buses that follow gameplay stand still in a frame in which no gameplay stage ran.
    const TimeState* time = Time::GetState();
    const float scale = time != nullptr && time->timeScale > 0.0f ? time->timeScale : (time != nullptr ? 0.0f : 1.0f);
    if (IsRunning() && (GameplayMark != GameplayPosted || scale != ScalePosted))
    {
        AudioCommand command;
        command.op = static_cast<uint8_t>(AudioOp::GameplayClock);
        command.flag = GameplayMark ? 1 : 0;
        command.value = scale;
        if (CoreImpl->Post(command))
        {
            GameplayPosted = GameplayMark;
            ScalePosted = scale;
        }
    }
    GameplayMark = false;
}

void DeviceAudioEngine::PostLevel(float level)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(AudioOp::GlobalLevel);
    command.value = DeviceEngineLevel(level);
    (void)CoreImpl->Post(command);
}

void DeviceAudioEngine::PostListener()
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(AudioOp::ListenerPresent);
    command.value = Listener ? 1.0f : 0.0f;
    (void)CoreImpl->Post(command);
}

void DeviceAudioEngine::SetMasterLevel(float level)
{
    RecordingAudioEngine::SetMasterLevel(level);
    PostLevel(level);
}

void DeviceAudioEngine::SetListenerPresent(bool present)
{
    RecordingAudioEngine::SetListenerPresent(present);
    Listener = present;
    PostListener();
}

uint32_t DeviceAudioEngine::OutputSampleRate() const
{
    return IsRunning() && CoreImpl->Device().IsOpen() ? CoreImpl->Device().internalSampleRate : 0;
}

uint32_t DeviceAudioEngine::OutputChannels() const
{
    return IsRunning() && CoreImpl->Device().IsOpen() ? CoreImpl->Device().channels : 0;
}

uint64_t DeviceAudioEngine::DspTime() const { return CoreImpl->DspTime(); }

void DeviceAudioEngine::BeginBatch()
{
    RecordingAudioEngine::BeginBatch();
    CoreImpl->BeginBatch();
}

void DeviceAudioEngine::EndBatch()
{
    RecordingAudioEngine::EndBatch();
    (void)CoreImpl->EndBatch();
}

void DeviceAudioEngine::RetireEffect(IAudioEffectInstance* instance)
{
    if (instance != nullptr)
        CoreImpl->Retire([instance] { instance->Release(); });
}

void DeviceAudioEngine::DiscardEffect(IAudioEffectInstance* instance)
{
    if (instance != nullptr)
        CoreImpl->DiscardEffect([instance] { instance->Release(); });
}
} // namespace Quillfern

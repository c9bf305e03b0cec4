#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioMixerLive.h>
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

// Delivers "Audio" setting changes and unloading code images to the engine that subscribed; the owner id
// of both is the engine's address, so one unsubscription removes them.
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

class DeviceEngineUnloadDelegate final : public IEventDelegate
{
public:
    explicit DeviceEngineUnloadDelegate(DeviceAudioEngine* engine) : Engine(engine) {}
    bool Invoke(const void* event) override
    {
        Engine->OnImageUnloading(static_cast<const ImageUnloadingEvent*>(event)->image);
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

// A bus handle is the slot (1..255, the render bus index) in its low half and the generation in its high half.
void DeviceEngineBusFields(BusHandle bus, uint32_t& index, uint32_t& generation)
{
    index = static_cast<uint32_t>(bus);
    generation = static_cast<uint32_t>(bus >> 32);
}

// A command with its unit or clock index, its parameter or ramp, its value and its flag.
AudioCommand DeviceEngineCommand(AudioOp op, uint32_t index = 0, uint32_t param = 0, float value = 0.0f, bool flag = false)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(op);
    command.index = static_cast<uint8_t>(index);
    command.param = param;
    command.value = value;
    command.flag = flag ? 1 : 0;
    return command;
}
} // namespace

DeviceAudioEngine::DeviceAudioEngine(std::unique_ptr<AudioEngineCore::AudioDeviceLayer> layer)
    : CoreImpl(std::make_unique<AudioEngineCore::AudioSystem>(std::move(layer)))
{
    // The player never reads the call lines; formatting and keeping one per call every frame is waste.
    RecordCalls(false);
}

DeviceAudioEngine::~DeviceAudioEngine()
{
    if (!IsRunning())
        FreeMixBuffers();
    if (Subscribed)
        EventBus::Get().UnsubscribeAll(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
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
    SpatializerWarned = {};
    GameplayMark = false;
    GameplayPosted = true;
    ScalePosted = 1.0f;
    CoreImpl->Up(settings); // writes obtainedPeriod and posts the global level
    CoreImpl->EventHandler = [this](const AudioEngineCore::AudioEvent& event) { OnRenderEvent(event); };
    // Voices playing through a reopen get chains made for the new output before its first block.
    CoreImpl->Prepared = [this]() {
        RemakeVoiceChains();
        RemakeSpatialStates();
        for (AudioSceneListener& record : SceneRecord.Listeners())
            record.Mix.Remake(*this);
    };
    CoreImpl->ResizePools = [this]() { ResizeVoicePools(); };
    Pool.Reset(CoreImpl->Sizes().VoiceSlots);
    LimitWarned = false;
    ListenerWarned = false;
    OpensSeen = CoreImpl->Opens();
    PostListener();
    AudioRemovalHooks hooks;
    hooks.context = this;
    hooks.detachEffect = &DeviceAudioEngine::DetachEffectHook;
    hooks.fenceRenderThread = &DeviceAudioEngine::FenceHook;
    hooks.releasePending = &DeviceAudioEngine::ReleasePendingHook;
    hooks.reopenAfterForcedPost = &DeviceAudioEngine::ReopenHook;
    hooks.effectRegistered = &DeviceAudioEngine::EffectRegisteredHook;
    hooks.detachSpatializer = &DeviceAudioEngine::DetachSpatializerHook;
    hooks.effectParametersChanged = &DeviceAudioEngine::EffectParametersChangedHook;
    AudioEffectRegistry::SetRemovalHooks(&hooks);
    HooksInstalled = true;
    if (!Subscribed)
    {
        EventBus::Get().Subscribe(SettingChangedEvent::Id, std::make_shared<DeviceEngineSettingsDelegate>(this));
        EventBus::Get().Subscribe(ImageUnloadingEvent::Id, std::make_shared<DeviceEngineUnloadDelegate>(this));
        Subscribed = true;
    }
}

void DeviceAudioEngine::Down()
{
    if (!IsRunning())
        return;
    if (Subscribed)
    {
        EventBus::Get().UnsubscribeAll(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
        Subscribed = false;
    }
    if (HooksInstalled)
    {
        AudioEffectRegistry::SetRemovalHooks(nullptr);
        HooksInstalled = false;
    }
    CoreImpl->Prepared = nullptr;
    CoreImpl->Down(*AudioSettings::Current());
    FreeMixBuffers(); // the render thread has stopped
    SceneRecord.DiscardMixes(*this);
    DropVoiceEffects();
    DropSpatialStates();
    ExternalStatesRetired = false;
    PendingBusRemovals.clear();
    BusMirror().Reset(); // the next run's mix starts without buses
    Pool.Reset(0);     // and no longer reads the voices' clips
    ReleaseResident();
    Listener = false;
    RecordingAudioEngine::Down();
}

void DeviceAudioEngine::OnSettingChanged(std::string_view categoryPath, std::string_view fieldName)
{
    if (categoryPath != "Audio" || !IsRunning())
        return;
    AudioSettings& settings = *AudioSettings::Current();
    if (fieldName == "spatializer")
    {
        SpatializerWarned = {}; // a new choice may warn again
        ReassignSpatializers();
    }
    if (fieldName == "device" || fieldName == "periodMilliseconds" || fieldName == "maxRealVoices" ||
        fieldName == "maxVirtualVoices")
    {
        CoreImpl->Reopen(settings);
        RebuildAfterReopen();
        UpdateRealVoices(); // the heard voices chosen afresh for the limits in force
    }
    else if (fieldName == "globalVolume")
        PostLevel(settings.globalVolume);
}

void DeviceAudioEngine::Pump()
{
    RecordingAudioEngine::Pump();
    SettleDroppedBusChanges();
    SettleDroppedVoiceStarts();
    (void)RetryBusRemovals();
    CoreImpl->DrainEvents();
    ServiceGenerators();
    UpdateRealVoices();
    CoreImpl->Pump(*AudioSettings::Current(), DeviceEngineNowNanoseconds());
    RebuildAfterReopen();
}

void DeviceAudioEngine::RebuildAfterReopen()
{
    if (!IsRunning() || CoreImpl->Opens() == OpensSeen)
        return;
    OpensSeen = CoreImpl->Opens();
    AudioMixerLive::RebuildAll();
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
    (void)CoreImpl->PostListenerPresent(Listener);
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
    if (present)
        ListenerWarned = false; // the no-listener warning may come back after the next listener-less period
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
uint64_t DeviceAudioEngine::WallDspTime() const { return CoreImpl->WallDspTime(); }

void DeviceAudioEngine::BeginBatch()
{
    RecordingAudioEngine::BeginBatch();
    CoreImpl->BeginBatch();
}

void DeviceAudioEngine::EndBatch()
{
    RecordingAudioEngine::EndBatch();
    (void)CoreImpl->EndBatch();
    SettleDroppedBusChanges();
    SettleDroppedVoiceStarts();
    if (CoreImpl->Mixer().Commands().BatchDepth() == 0)
        SettleBatchBusStates();
}

void DeviceAudioEngine::SettleBatchBusStates()
{
    const std::vector<std::pair<AudioCommand, bool>> states = CoreImpl->Mixer().Commands().TakeBatchBusStates();
    std::vector<std::pair<uint32_t, AudioBusTable::Entry>> befores = std::exchange(BatchMirrorBefore, {});
    if (states.empty())
        return; // the whole batch got through: the mirror already says what the mix has
    // Per bus, each field replays from its value before the batch through the commands that got through.
    for (auto& [index, value] : befores)
    {
        AudioBusTable::Entry* entry = BusMirror().Find(BusMirror().HandleOf(index));
        if (entry == nullptr || entry->Generation != value.Generation)
            continue;
        for (const auto& [command, posted] : states)
        {
            if (!posted || command.busIndex != index || command.busGeneration != value.Generation)
                continue;
            switch (static_cast<AudioOp>(command.op))
            {
            case AudioOp::BusOutput: value.Output = command.targetIndex; break;
            case AudioOp::BusVolume: value.Volume = command.value; break;
            case AudioOp::BusMute: value.Muted = command.flag != 0; break;
            case AudioOp::BusSolo: value.Soloed = command.flag != 0; break;
            case AudioOp::BusClock:
                value.Clock = static_cast<AudioBusClock>(command.index);
                value.FollowTimeScale = command.flag != 0;
                break;
            default: break;
            }
        }
        entry->Output = value.Output;
        entry->Volume = value.Volume;
        entry->Muted = value.Muted;
        entry->Soloed = value.Soloed;
        entry->Clock = value.Clock;
        entry->FollowTimeScale = value.FollowTimeScale;
    }
}

void DeviceAudioEngine::SettleDroppedBusChanges()
{
    const std::vector<AudioCommand> dropped = CoreImpl->Mixer().Commands().TakeDroppedBusChanges();
    // A creation the mix never got is no bus: its slot is free again and its handle stale (whatever else the
    // batch said about it finds no bus there either).
    for (const AudioCommand& command : dropped)
        if (static_cast<AudioOp>(command.op) == AudioOp::CreateBus)
            BusMirror().FreeSlot(command.busIndex, command.busGeneration);
    // A removal the mix never got goes out again with the pending ones, unless its bus never got there either.
    for (const AudioCommand& command : dropped)
    {
        if (static_cast<AudioOp>(command.op) != AudioOp::DestroyBus || command.busIndex > MaxBuses)
            continue;
        const AudioBusTable::Entry& entry = BusMirror().At(command.busIndex);
        if (entry.Allocated && entry.Generation == command.busGeneration)
            PendingBusRemovals.push_back((static_cast<uint64_t>(command.busGeneration) << 32) | command.busIndex);
    }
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
bool DeviceAudioEngine::PostBus(AudioCommand command, BusHandle bus)
{
    if (!IsRunning())
        return false;
    DeviceEngineBusFields(bus, command.busIndex, command.busGeneration);
    return ForcePosts ? CoreImpl->ForcePublish(command) : CoreImpl->Post(command);
}

BusHandle DeviceAudioEngine::CreateBus(const AudioBusDesc& desc)
{
    DrainVoiceEvents(); // slots whose removal the mix confirmed are free again
    const BusHandle bus = RecordingAudioEngine::CreateBus(desc);
    if (bus == 0 || !IsRunning())
        return bus;
    AudioCommand command = DeviceEngineCommand(AudioOp::CreateBus);
    DeviceEngineBusFields(desc.output, command.targetIndex, command.targetGeneration);
    command.index = static_cast<uint8_t>(desc.clock) <= 3 ? static_cast<uint8_t>(desc.clock) : 0;
    command.flag = desc.followTimeScale ? 1 : 0;
    command.gainA = desc.volume;
    command.gainB = desc.pitch;
    // A bus the mix never heard of would take every later command for its slot into the void.
    if (!RetryBusRemovals() || !PostBus(command, bus))
    {
        ForgetBus(bus);
        return 0;
    }
    return bus;
}

void DeviceAudioEngine::DestroyBus(BusHandle bus)
{
    const bool live = IsLiveBus(bus);
    RecordingAudioEngine::DestroyBus(bus);
    if (live && IsRunning() && !PostBusRemoval(bus))
        PendingBusRemovals.push_back(bus);
}

bool DeviceAudioEngine::PostBusRemoval(BusHandle bus)
{
    uint32_t slot = 0;
    uint32_t generation = 0;
    DeviceEngineBusFields(bus, slot, generation);
    if (!PostBus(DeviceEngineCommand(AudioOp::DestroyBus), bus))
        return false;
    if (slot <= MaxBuses && MixBlocks[slot].Generation == generation)
        RetireMixBuffers(MixBlocks[slot]);
    return true;
}

bool DeviceAudioEngine::RetryBusRemovals()
{
    size_t posted = 0;
    while (posted < PendingBusRemovals.size() && PostBusRemoval(PendingBusRemovals[posted]))
        ++posted;
    PendingBusRemovals.erase(PendingBusRemovals.begin(), PendingBusRemovals.begin() + static_cast<ptrdiff_t>(posted));
    return PendingBusRemovals.empty();
}

bool DeviceAudioEngine::SetBusOutput(BusHandle bus, BusHandle output)
{
    const uint32_t before = MirrorOf(bus).Output;
    AudioBusTable::Entry* entry = BusMirror().Find(bus);
    if (!RecordingAudioEngine::SetBusOutput(bus, output))
        return false;
    if (!IsRunning() || entry->Output == before)
        return true;
    AudioCommand command = DeviceEngineCommand(AudioOp::BusOutput);
    DeviceEngineBusFields(BusMirror().HandleOf(entry->Output), command.targetIndex, command.targetGeneration);
    if (command.targetIndex == 0)
        command.targetGeneration = 1; // the listener
    if (PostBus(command, bus))
        return true;
    entry->Output = before; // the mix still routes the old way
    return false;
}

bool DeviceAudioEngine::SetBusUnits(BusHandle bus, const AudioMixerUnitDesc* units, uint32_t count)
{
    const AudioBusTable::Entry* entry = BusMirror().Find(bus);
    const AudioBusTable::Entry before = entry != nullptr ? *entry : AudioBusTable::Entry{};
    if (!RecordingAudioEngine::SetBusUnits(bus, units, count))
        return false;
    if (!IsRunning())
        return true;
    // The whole chain lands in one block: the mix buffers, every unit, then the count that drops what lay
    // beyond it. Each unit fed by a send (a Receive, or an Effect's side input) gets a mix buffer of its own.
    uint32_t slot = 0;
    uint32_t generation = 0;
    DeviceEngineBusFields(bus, slot, generation);
    uint32_t mixBuffers = 0;
    for (uint32_t i = 0; i < count; ++i)
        mixBuffers += units[i].fedBySend && (units[i].kind == AudioMixerUnitKind::Receive || units[i].kind == AudioMixerUnitKind::Effect) ? 1 : 0;
    AudioCommand commands[MaxBusUnits + 2];
    uint32_t posted = 0;
    MixBufferBlock& block = MixBlocks[slot <= MaxBuses ? slot : 0];
    const MixBufferBlock replaced = block;
    const bool grows = slot <= MaxBuses && (mixBuffers > block.Count || (mixBuffers != 0 && block.Generation != generation));
    if (grows)
    {
        block.Data = new float[static_cast<size_t>(mixBuffers) * 8 * AudioEngineCore::kMixBlockFrames]();
        block.Count = mixBuffers;
        block.Generation = generation;
        AudioCommand& buffers = commands[posted++];
        buffers = DeviceEngineCommand(AudioOp::BusBuffers);
        DeviceEngineBusFields(bus, buffers.busIndex, buffers.busGeneration);
        buffers.data = block.Data;
        buffers.index = static_cast<uint8_t>(mixBuffers);
    }
    uint32_t nextMixBuffer = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const AudioMixerUnitDesc& unit = units[i];
        AudioCommand& command = commands[posted++];
        command = DeviceEngineCommand(AudioOp::SetUnit);
        DeviceEngineBusFields(bus, command.busIndex, command.busGeneration);
        command.index = static_cast<uint8_t>(i);
        command.param = static_cast<uint8_t>(unit.kind) <= 3 ? static_cast<uint32_t>(unit.kind) : 0;
        // A send's gain or an effect's wet level; the other kinds run at 1.
        command.value = unit.kind == AudioMixerUnitKind::Send || unit.kind == AudioMixerUnitKind::Effect ? unit.level : 1.0f;
        if (unit.kind == AudioMixerUnitKind::Send)
        {
            DeviceEngineBusFields(unit.target, command.targetIndex, command.targetGeneration);
            command.position = unit.targetUnit;
        }
        else if (unit.fedBySend && (unit.kind == AudioMixerUnitKind::Receive || unit.kind == AudioMixerUnitKind::Effect))
            command.position = nextMixBuffer++;
        else
            command.position = 255; // no mix buffer: no side input, nothing received
        if (unit.kind == AudioMixerUnitKind::Effect)
        {
            command.data = unit.effect;
            command.flag = unit.bypass ? 1 : 0;
            command.flag2 = unit.wetMixing ? 1 : 0;
        }
    }
    AudioCommand& last = commands[posted++];
    last = DeviceEngineCommand(AudioOp::UnitCount);
    DeviceEngineBusFields(bus, last.busIndex, last.busGeneration);
    last.index = static_cast<uint8_t>(count);
    const bool sent = CoreImpl->PostMany(commands, posted);
    if (grows)
    {
        // The old buffers go only once the render thread has the new ones; a dropped chain leaves it on the old.
        if (sent)
        {
            MixBufferBlock old = replaced;
            RetireMixBuffers(old);
        }
        else
        {
            delete[] block.Data;
            block = replaced;
        }
    }
    if (!sent)
    {
        // The mix keeps the old chain, so the loop checks keep the old sends.
        AudioBusTable::Entry& kept = *BusMirror().Find(bus);
        kept.Sends = before.Sends;
        kept.SendCount = before.SendCount;
    }
    return sent;
}

void DeviceAudioEngine::FreeMixBuffers()
{
    for (MixBufferBlock& block : MixBlocks)
    {
        delete[] block.Data;
        block = {};
    }
}

void DeviceAudioEngine::RetireMixBuffers(MixBufferBlock& block)
{
    if (block.Data != nullptr)
    {
        float* data = block.Data;
        CoreImpl->Retire([data] { delete[] data; });
    }
    block = {};
}

void DeviceAudioEngine::SetBusVolume(BusHandle bus, float gain, uint32_t rampSamples)
{
    const AudioBusTable::Entry before = MirrorOf(bus);
    RecordingAudioEngine::SetBusVolume(bus, gain, rampSamples);
    KeepMirrorIf(PostBus(DeviceEngineCommand(AudioOp::BusVolume, 0, rampSamples, gain), bus), bus, before);
}

void DeviceAudioEngine::SetBusPitch(BusHandle bus, float pitch, uint32_t rampSamples)
{
    RecordingAudioEngine::SetBusPitch(bus, pitch, rampSamples);
    (void)PostBus(DeviceEngineCommand(AudioOp::BusPitch, 0, rampSamples, pitch), bus);
}

void DeviceAudioEngine::SetUnitLevel(BusHandle bus, uint32_t unit, float level, uint32_t rampSamples)
{
    RecordingAudioEngine::SetUnitLevel(bus, unit, level, rampSamples);
    if (unit < MaxBusUnits)
        (void)PostBus(DeviceEngineCommand(AudioOp::UnitLevel, unit, rampSamples, level), bus);
}

void DeviceAudioEngine::SetUnitParameter(BusHandle bus, uint32_t unit, uint32_t parameter, float value)
{
    RecordingAudioEngine::SetUnitParameter(bus, unit, parameter, value);
    if (unit < MaxBusUnits)
        (void)PostBus(DeviceEngineCommand(AudioOp::UnitParameter, unit, parameter, value), bus);
}

void DeviceAudioEngine::SetUnitBypass(BusHandle bus, uint32_t unit, bool bypass)
{
    RecordingAudioEngine::SetUnitBypass(bus, unit, bypass);
    if (unit < MaxBusUnits)
        (void)PostBus(DeviceEngineCommand(AudioOp::UnitBypass, unit, 0, 0.0f, bypass), bus);
}

void DeviceAudioEngine::SetBusBypassEffects(BusHandle bus, bool value)
{
    RecordingAudioEngine::SetBusBypassEffects(bus, value);
    (void)PostBus(DeviceEngineCommand(AudioOp::BusBypassEffects, 0, 0, 0.0f, value), bus);
}

void DeviceAudioEngine::SetBusMute(BusHandle bus, bool value)
{
    const AudioBusTable::Entry before = MirrorOf(bus);
    RecordingAudioEngine::SetBusMute(bus, value);
    KeepMirrorIf(PostBus(DeviceEngineCommand(AudioOp::BusMute, 0, 0, 0.0f, value), bus), bus, before);
}

void DeviceAudioEngine::SetBusSolo(BusHandle bus, bool value)
{
    const AudioBusTable::Entry before = MirrorOf(bus);
    RecordingAudioEngine::SetBusSolo(bus, value);
    KeepMirrorIf(PostBus(DeviceEngineCommand(AudioOp::BusSolo, 0, 0, 0.0f, value), bus), bus, before);
}

void DeviceAudioEngine::SetBusClock(BusHandle bus, AudioBusClock clock, bool followTimeScale)
{
    const AudioBusTable::Entry before = MirrorOf(bus);
    RecordingAudioEngine::SetBusClock(bus, clock, followTimeScale);
    const uint8_t code = static_cast<uint8_t>(clock) <= 3 ? static_cast<uint8_t>(clock) : 0;
    KeepMirrorIf(PostBus(DeviceEngineCommand(AudioOp::BusClock, code, 0, 0.0f, followTimeScale), bus),
                 bus, before);
}

AudioBusTable::Entry DeviceAudioEngine::MirrorOf(BusHandle bus)
{
    const AudioBusTable::Entry* entry = BusMirror().Find(bus);
    if (entry == nullptr)
        return {};
    if (IsRunning() && CoreImpl->Mixer().Commands().BatchDepth() > 0)
    {
        const auto index = static_cast<uint32_t>(bus);
        const bool kept = std::any_of(BatchMirrorBefore.begin(), BatchMirrorBefore.end(), [&](const auto& saved) {
            return saved.first == index && saved.second.Generation == entry->Generation;
        });
        if (!kept)
            BatchMirrorBefore.emplace_back(index, *entry);
    }
    return *entry;
}

void DeviceAudioEngine::KeepMirrorIf(bool posted, BusHandle bus, const AudioBusTable::Entry& before)
{
    // A value the mix never got is not what the heard-voice choice weighs.
    AudioBusTable::Entry* entry = BusMirror().Find(bus);
    if (posted || entry == nullptr)
        return;
    entry->Volume = before.Volume;
    entry->Muted = before.Muted;
    entry->Soloed = before.Soloed;
    entry->Clock = before.Clock;
    entry->FollowTimeScale = before.FollowTimeScale;
}

bool DeviceAudioEngine::SetUnitEffect(BusHandle bus, uint32_t unit, IAudioEffectInstance* instance)
{
    if (!RecordingAudioEngine::SetUnitEffect(bus, unit, instance))
        return false;
    if (!IsRunning())
        return true;
    AudioCommand command = DeviceEngineCommand(AudioOp::UnitEffect);
    command.index = static_cast<uint8_t>(unit);
    command.data = instance;
    return PostBus(command, bus);
}

bool DeviceAudioEngine::DescribeEffectFormat(AudioEffectFormat& format, const void* context, const float* values, uint32_t count)
{
    if (!RecordingAudioEngine::DescribeEffectFormat(format, context, values, count))
        return false;
    // Instances are made for what the mix renders: the open device's rate and channel count.
    if (IsRunning() && CoreImpl->Device().IsOpen() && CoreImpl->Mixer().Channels() != 0)
    {
        format.sampleRate = CoreImpl->Device().internalSampleRate;
        format.channels = CoreImpl->Mixer().Channels();
        format.channelLayout = (1u << format.channels) - 1u;
        format.blockFrames = AudioEngineCore::kMixBlockFrames;
    }
    return true;
}

bool DeviceAudioEngine::DetachEffectHook(void* context, const IAudioEffectDefinition* definition,
                                         std::vector<IAudioEffectInstance*>& taken)
{
    auto* engine = static_cast<DeviceAudioEngine*>(context);
    const size_t before = taken.size();
    // The detaching commands must reach the render thread even through a full ring.
    engine->ForcePosts = true;
    AudioMixerLive::DetachEffectInstances(definition, taken);
    bool posted = false;
    if (engine->IsRunning())
    {
        engine->DetachVoiceEffects(definition, taken);
        for (AudioSceneListener& record : engine->SceneRecord.Listeners())
            posted = record.Mix.DetachDefinition(*engine, definition, taken) || posted;
    }
    engine->ForcePosts = false;
    return engine->IsRunning() && (taken.size() != before || posted);
}

void DeviceAudioEngine::FenceHook(void* context) { (void)static_cast<DeviceAudioEngine*>(context)->CoreImpl->FenceRenderThread(); }

void DeviceAudioEngine::ReleasePendingHook(void* context) { static_cast<DeviceAudioEngine*>(context)->CoreImpl->SweepDeferred(true); }

void DeviceAudioEngine::ReopenHook(void* context)
{
    auto* engine = static_cast<DeviceAudioEngine*>(context);
    if (!engine->IsRunning())
        return;
    engine->CoreImpl->ReopenAfterForcedPost(*AudioSettings::Current());
    engine->RebuildAfterReopen();
}
} // namespace Quillfern

namespace Quillfern
{
void DeviceAudioEngine::EffectRegisteredHook(void* context, std::string_view name)
{
    auto* engine = static_cast<DeviceAudioEngine*>(context);
    if (!engine->IsRunning())
        return;
    engine->TakeUpVoiceEffect(name);
    for (AudioSceneListener& record : engine->SceneRecord.Listeners())
        record.Mix.TakeUp(*engine, name);
}

void DeviceAudioEngine::EffectParametersChangedHook(void* context, const IAudioEffectDefinition* definition)
{
    auto* engine = static_cast<DeviceAudioEngine*>(context);
    if (engine->IsRunning())
        engine->SceneRecord.UpdateListenerParameters(*engine, definition);
}
} // namespace Quillfern

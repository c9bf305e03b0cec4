// The device engine's voices: Play turns a clip into a pool voice and its start command, the handle
// operations steer it, and once a frame the finished voices come back and the heard set is chosen.
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Quillfern
{
namespace
{
using AudioEngineCore::AudioCommand;
using AudioEngineCore::AudioOp;

float DeviceVoiceClamp(float value, float low, float high, float nan)
{
    return std::isnan(value) ? nan : std::clamp(value, low, high);
}

AudioCommand DeviceVoiceCommand(AudioOp op)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(op);
    return command;
}

// Seconds of output at a rate, as whole samples; out-of-range and NaN values saturate.
uint32_t DeviceVoiceSamples(float seconds, uint32_t rate)
{
    const double samples = std::floor(static_cast<double>(std::max(0.0f, seconds)) * rate);
    if (!(samples > 0.0))
        return 0;
    return samples >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(samples);
}

} // namespace

AudioClipData* DeviceAudioEngine::PlayableData(AudioClipData* data)
{
    // Streamed clips play as they are: a heard voice reads past the resident prefix through a stream.
    if (data == nullptr || data->Kind != AudioClipDataKind::Opus)
        return data;
    for (const auto& [encoded, decoded] : Resident)
        if (encoded == data)
            return decoded;
    // Opus in memory is read decoded.
    AudioClipData* decoded = data->Decompress();
    if (decoded == nullptr)
    {
        QF_LOG_WARN("Audio", "a streamed clip's bytes couldn't be read or decoded");
        return nullptr;
    }
    AudioClipData::Retain(data);
    Resident.emplace_back(data, decoded);
    return decoded;
}

AudioClipData* DeviceAudioEngine::MakeGeneratorData(uint64_t resource, IAudioSampleSource*& source)
{
    source = nullptr;
    auto* generator = dynamic_cast<AudioGenerator*>(ObjectRegistry::Resolve(resource));
    // A generator makes its source for the format of an open output only.
    if (generator == nullptr || !CoreImpl->Device().IsOpen())
        return nullptr;
    uint32_t rate = 0;
    uint32_t channels = 0;
    IAudioSampleSource* made = generator->MakeInstance({OutputSampleRate(), OutputChannels()}, rate, channels);
    if (made == nullptr)
        return nullptr;
    if (rate == 0 || channels < 1 || channels > 8)
    {
        QF_LOG_WARN("Audio", "the generator '{}' chose a format no voice can play ({} Hz x {}). Not started",
                    generator->virtualPath, rate, channels);
        made->Release();
        return nullptr;
    }
    AudioClipData* data = AudioClipData::CreateForGenerator(rate, AudioChannelLayout::Default(channels), made);
    if (data == nullptr)
    {
        made->Release();
        return nullptr;
    }
    source = made;
    return data;
}

void DeviceAudioEngine::ServiceGenerators()
{
    // A generator may post parameter changes for its voices once a frame; an orphaned voice asks its
    // generator, once it resolves again, for a new source instead.
    for (uint32_t slot = 0; slot < Pool.SlotCount(); ++slot)
    {
        const PoolVoice& voice = Pool.At(slot);
        if (voice.Generator == 0 || (voice.State != PoolVoiceState::Playing && voice.State != PoolVoiceState::Paused))
            continue;
        auto* generator = dynamic_cast<AudioGenerator*>(ObjectRegistry::Resolve(voice.Generator));
        if (generator == nullptr)
            continue;
        if (voice.Orphaned)
            ResumeOrphan(slot, *generator);
        else
            generator->Update(Pool.HandleOf(slot));
    }
}

void DeviceAudioEngine::ResumeOrphan(uint32_t slot, AudioGenerator& generator)
{
    PoolVoice& voice = Pool.At(slot);
    // The voice's buffer keeps the format it started with; a voice without one (never the case for a voice
    // started here) would take the output's rate in mono.
    const bool hasFormat = voice.Clip != nullptr && voice.Clip->Kind == AudioClipDataKind::Generator;
    const uint32_t wantedRate = hasFormat ? voice.Clip->SampleRate : OutputSampleRate();
    const uint32_t wantedChannels = hasFormat ? voice.Clip->Channels : 1;
    uint32_t rate = 0;
    uint32_t channels = 0;
    IAudioSampleSource* made = generator.MakeInstance({wantedRate, wantedChannels}, rate, channels);
    if (made == nullptr)
        return; // asked again at the next pump
    if (!hasFormat || rate != wantedRate || channels != wantedChannels)
    {
        made->Release();
        QF_LOG_WARN("Audio", "the generator '{}' chose another format ({} Hz x {}). Stopped its sound", generator.virtualPath,
                    rate, channels);
        Stop(Pool.HandleOf(slot));
        return;
    }
    AudioCommand command = DeviceVoiceCommand(AudioOp::GeneratorInstance);
    command.data = made;
    if (!PostVoice(command, voice, slot))
    {
        made->Release(); // a full ring: the voice stays orphaned and the next pump tries again
        return;
    }
    voice.Source = made;
    voice.GeneratorImage = generator.GetType() != nullptr ? generator.GetType()->Module : nullptr;
    voice.Orphaned = false;
}

uint32_t DeviceAudioEngine::DetachGenerators(const void* image, std::vector<IAudioSampleSource*>& taken)
{
    uint32_t detached = 0;
    for (uint32_t slot = 0; slot < Pool.SlotCount(); ++slot)
    {
        PoolVoice& voice = Pool.At(slot);
        // A stopping voice still renders until its fade ends, so its source comes off as well.
        if (voice.State == PoolVoiceState::Free || voice.Source == nullptr || voice.GeneratorImage != image)
            continue;
        AudioCommand command = DeviceVoiceCommand(AudioOp::GeneratorInstance);
        command.voiceSlot = slot;
        command.voiceGeneration = voice.Generation;
        // A forced post reaches the render thread even through a full ring (stopping the device if it must),
        // so the render side never reads the source once its code is gone.
        if (IsRunning() && !CoreImpl->ForcePublish(command) && voice.Clip != nullptr && voice.Clip->Generator != nullptr)
            voice.Clip->Generator->Generator = nullptr; // not posted: nothing renders now, so the block is ours
        taken.push_back(voice.Source);
        voice.Source = nullptr;
        voice.Orphaned = true;
        ++detached;
    }
    return detached;
}

void DeviceAudioEngine::OnImageUnloading(const void* image)
{
    if (image == nullptr || !IsRunning())
        return;
    DrainVoiceEvents();
    const auto owner = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(image));
    bool posted = false;
    const std::vector<IAudioSpatializer*> spatializers = AudioSpatializerRegistry::TakeOwnedBy(owner);
    for (IAudioSpatializer* spatializer : spatializers)
        posted = DetachSpatializerHook(this, spatializer) || posted;
    const std::vector<IAudioEffectDefinition*> definitions = AudioEffectRegistry::TakeOwnedBy(owner);
    std::vector<IAudioEffectInstance*> instances;
    for (IAudioEffectDefinition* definition : definitions)
        posted = DetachEffectHook(this, definition, instances) || posted;
    std::vector<IAudioSampleSource*> sources;
    const uint32_t generators = DetachGenerators(image, sources);
    posted = posted || generators > 0;
    const size_t instanceCount = instances.size();
    // Nothing taken is released before the render thread has passed the commands that let go of it.
    if (posted)
        FenceHook(this);
    for (IAudioEffectInstance* instance : instances)
        if (instance != nullptr)
            instance->Release();
    for (IAudioSampleSource* source : sources)
        source->Release();
    if (posted)
    {
        ReleasePendingHook(this);
        ReopenHook(this); // when a forced post had to stop the device
    }
    if (!spatializers.empty() || !definitions.empty() || generators > 0)
        QF_LOG_INFO("Audio",
                    "an image unloaded: {} spatializer(s), {} effect definition(s) with {} instance(s) and {} generator "
                    "voice(s) taken off the audio thread",
                    spatializers.size(), definitions.size(), instanceCount, generators);
}

void DeviceAudioEngine::SetGeneratorParameter(VoiceHandle handle, uint32_t index, float value)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr || voice->Generator == 0)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::GeneratorParameter);
    command.param = index;
    command.value = value;
    (void)PostVoice(command, *voice, static_cast<uint32_t>(handle));
}

void DeviceAudioEngine::AttachVoiceStream(uint32_t slot)
{
    const PoolVoice& voice = Pool.At(slot);
    AudioCommand command;
    if (!IsRunning() || !CoreImpl->MakeVoiceStream(slot, voice.Generation, voice.Clip, command))
        return;
    if (CoreImpl->Post(command))
        CoreImpl->QueueVoiceStream(slot);
    else
        CoreImpl->DeleteVoiceStream(slot);
}

void DeviceAudioEngine::ReleaseResident()
{
    for (auto& [streamed, resident] : Resident)
    {
        AudioClipData::Release(resident);
        AudioClipData::Release(streamed);
    }
    Resident.clear();
}

bool DeviceAudioEngine::PostVoice(AudioCommand command, const PoolVoice& voice, uint32_t slot)
{
    command.voiceSlot = slot;
    command.voiceGeneration = voice.Generation;
    return IsRunning() && CoreImpl->Post(command);
}

void DeviceAudioEngine::OnRenderEvent(const AudioEngineCore::AudioEvent& event)
{
    if (event.kind == static_cast<uint8_t>(AudioEngineCore::AudioEventKind::BusDestroyed))
    {
        BusMirror().FreeSlot(event.a, event.b);
        return;
    }
    if (event.kind == static_cast<uint8_t>(AudioEngineCore::AudioEventKind::VoiceFinished) && Pool.Retire(event.a, event.b))
    {
        CoreImpl->RetireVoiceStream(event.a);
        ClearVoiceEffects(event.a);
        if (event.a < SpatialVoices.size())
            RetireVoiceSpatialState(SpatialVoices[event.a]);
    }
}

void DeviceAudioEngine::SettleDroppedVoiceStarts()
{
    if (!IsRunning())
        return;
    for (const AudioEngineCore::AudioCommand& start : CoreImpl->Mixer().Commands().TakeDroppedVoiceStarts())
        OnRenderEvent({static_cast<uint8_t>(AudioEngineCore::AudioEventKind::VoiceFinished), start.voiceSlot,
                       start.voiceGeneration});
}

void DeviceAudioEngine::DrainVoiceEvents()
{
    if (IsRunning())
        (void)CoreImpl->DrainEvents();
}

bool DeviceAudioEngine::StopPoolVoice(uint32_t slot, uint32_t fadeFrames)
{
    PoolVoice& voice = Pool.At(slot);
    AudioCommand command = DeviceVoiceCommand(AudioOp::StopVoice);
    command.param = fadeFrames;
    if (!PostVoice(command, voice, slot))
        return false; // left as it was
    Pool.MarkStopping(slot, fadeFrames > 256 && voice.Heard);
    return true;
}

bool DeviceAudioEngine::SetVoiceHeard(uint32_t slot, bool heard)
{
    PoolVoice& voice = Pool.At(slot);
    if (voice.Heard == heard)
        return true;
    AudioCommand command = DeviceVoiceCommand(AudioOp::VoiceHeard);
    command.flag = heard ? 1 : 0;
    if (!PostVoice(command, voice, slot))
        return false;
    Pool.SetHeard(slot, heard);
    if (heard)
        AttachVoiceStream(slot);
    else
        CoreImpl->RetireVoiceStream(slot);
    OnVoiceHeardChanged(slot, heard);
    return true;
}

bool DeviceAudioEngine::AdmitVoice(const AudioConcurrency* concurrency, uint64_t owner, const VoiceRank& incoming,
                                   std::pair<uint64_t, uint64_t>& group)
{
    group = {0, 0};
    if (concurrency != nullptr)
    {
        const std::pair<uint64_t, uint64_t> key{concurrency->GetHandle(), concurrency->limitToOwner ? owner : 0};
        ConcurrencyGroup& found = Pool.AddGroup(key);
        group = key;
        if (found.Holding && CoreImpl->DspTime() < found.HoldStart + found.HoldLength)
            return false; // the asset's retrigger time has not passed since the group's last start
        if (found.Count >= static_cast<uint32_t>(std::max(1, concurrency->maxCount)))
        {
            std::vector<ConcurrencyCandidate> candidates;
            for (uint32_t slot = 0; slot < Pool.SlotCount(); ++slot)
            {
                const PoolVoice& voice = Pool.At(slot);
                if ((voice.State == PoolVoiceState::Playing || voice.State == PoolVoiceState::Paused) && voice.Group == key)
                    candidates.push_back({slot, voice.Priority, voice.Audibility, 0.0f, voice.StartOrder});
            }
            const ConcurrencyCandidate newcomer{AudioVoicePool::NoSlot, incoming.Priority, incoming.Audibility, 0.0f,
                                                std::numeric_limits<uint64_t>::max()};
            const int32_t victim = ChooseConcurrencyVictim(concurrency->resolutionRule, candidates, newcomer);
            const uint32_t fade = DeviceVoiceSamples(concurrency->voiceStealReleaseTime, OutputSampleRate());
            if (victim < 0 || !StopPoolVoice(candidates[victim].Slot, fade))
                return false;
        }
    }
    const uint32_t limit = CoreImpl->Sizes().VirtualVoices;
    if (Pool.Live() < limit)
    {
        LimitWarned = false;
        return true;
    }
    // The least important live voice of priority 1 or more gives way to a more important one.
    const uint32_t weakest = LeastImportantLiveVoice(1);
    if (weakest != AudioVoicePool::NoSlot)
    {
        const PoolVoice& w = Pool.At(weakest);
        const bool replaces = incoming.Priority < w.Priority ||
                              (incoming.Priority == w.Priority && incoming.Audibility > w.Audibility);
        // Only a stop that reached the render side makes room.
        if (replaces && StopPoolVoice(weakest, 0))
            return true;
        if (replaces)
            return false;
    }
    if (!LimitWarned)
    {
        LimitWarned = true;
        QF_LOG_WARN("Audio", "all {} voices Max Virtual Voices allows are playing, none less important than the new one. "
                             "Raise the limit in the Audio settings", limit);
    }
    return false;
}

bool DeviceAudioEngine::ClaimRealVoice(uint32_t slot)
{
    if (Pool.HeardCount() < CoreImpl->Sizes().RealVoices)
        return true;
    const PoolVoice& newcomer = Pool.At(slot);
    uint32_t weakest = AudioVoicePool::NoSlot;
    for (uint32_t s = 0; s < Pool.SlotCount(); ++s)
    {
        const PoolVoice& voice = Pool.At(s);
        if (!voice.Heard || (voice.State != PoolVoiceState::Playing && voice.State != PoolVoiceState::Paused) || s == slot)
            continue;
        const PoolVoice& w = Pool.At(weakest == AudioVoicePool::NoSlot ? s : weakest);
        if (weakest == AudioVoicePool::NoSlot ||
            VoiceMoreImportant({w.Priority, w.Audibility, true, w.StartOrder, weakest},
                               {voice.Priority, voice.Audibility, true, voice.StartOrder, s}))
            weakest = s;
    }
    if (weakest == AudioVoicePool::NoSlot)
        return false;
    const PoolVoice& w = Pool.At(weakest);
    if (!VoiceMoreImportant({newcomer.Priority, newcomer.Audibility, false, newcomer.StartOrder, slot},
                            {w.Priority, w.Audibility, true, w.StartOrder, weakest}))
        return false;
    return SetVoiceHeard(weakest, false) && !Pool.At(weakest).Heard;
}

VoiceHandle DeviceAudioEngine::Play(uint64_t resource, const AudioPlayDesc& desc)
{
    if (!IsRunning())
        return 0;
    AudioClip* clip = AudioClip::FromHandle(resource);
    IAudioSampleSource* source = nullptr;
    AudioClipData* made = nullptr; // a generator's block, with its creation reference
    AudioClipData* data = clip != nullptr ? PlayableData(clip->playData) : MakeGeneratorData(resource, source);
    if (data == nullptr)
        return 0;
    if (source != nullptr)
        made = data;
    const std::string& name = clip != nullptr ? clip->virtualPath : static_cast<const Asset*>(ObjectRegistry::Resolve(resource))->virtualPath;
    // A start abandoned before the slot took them gives the generator's block and source back.
    const auto abandon = [&]() {
        AudioClipData::Release(made);
        if (source != nullptr)
            source->Release();
        return VoiceHandle{0};
    };
    DrainVoiceEvents();
    const int32_t priority = std::clamp(desc.priority, 0, 256);
    const float volume = DeviceVoiceClamp(desc.volume, 0.0f, 16.0f, 0.0f);
    const VoiceRank incoming{priority, volume, false, std::numeric_limits<uint64_t>::max(), AudioVoicePool::NoSlot};
    const auto* concurrency = dynamic_cast<const AudioConcurrency*>(ObjectRegistry::Resolve(desc.concurrency));
    std::pair<uint64_t, uint64_t> group;
    if (!AdmitVoice(concurrency, desc.owner, incoming, group))
        return abandon();
    const uint32_t slot = Pool.Acquire(data);
    if (slot == AudioVoicePool::NoSlot)
    {
        QF_LOG_WARN("Audio", "all {} voice slots are held by sounds still stopping. '{}' wasn't started", Pool.SlotCount(),
                    name);
        return abandon();
    }
    PoolVoice& voice = Pool.At(slot);
    if (source != nullptr)
    {
        // The slot holds its own reference and gives the source back when it is cleared.
        AudioClipData::Release(made);
        voice.Source = source;
        voice.Generator = resource;
        const TypeInfo* type = ObjectRegistry::Resolve(resource)->GetType();
        voice.GeneratorImage = type != nullptr ? type->Module : nullptr;
    }
    voice.Resource = resource;
    voice.Loop = desc.loop;
    voice.Priority = priority;
    voice.Volume = volume;
    voice.Pitch = DeviceVoiceClamp(desc.pitch, -3.0f, 3.0f, 1.0f);
    voice.Pan = DeviceVoiceClamp(desc.stereoPan, -1.0f, 1.0f, 0.0f);
    voice.Bus = desc.output;
    voice.Position = desc.position;
    RefreshBusGains();
    voice.Audibility = VoiceAudibility(slot);
    if (group.first != 0)
        Pool.JoinGroup(slot, group, CoreImpl->DspTime(),
                       DeviceVoiceSamples(concurrency->retriggerTime, OutputSampleRate()));
    Pool.SetHeard(slot, ClaimRealVoice(slot));

    // The start and a spatial voice's first parameters reach the render side in the same block.
    CoreImpl->BeginBatch();
    AudioCommand start = DeviceVoiceCommand(AudioOp::StartVoice);
    start.flag2 = voice.Loop ? 1 : 0;
    start.flag = voice.Heard ? 0 : 1;
    start.busIndex = static_cast<uint32_t>(voice.Bus);
    start.busGeneration = static_cast<uint32_t>(voice.Bus >> 32);
    start.data = voice.Clip;
    start.time = desc.startTime > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                     ? std::numeric_limits<int64_t>::max()
                     : static_cast<int64_t>(desc.startTime);
    start.position = desc.startPosition;
    start.gainA = voice.Volume;
    start.gainB = voice.Pitch;
    start.pan = voice.Pan;
    if (!PostVoice(start, voice, slot))
    {
        (void)CoreImpl->EndBatch();
        Pool.Release(slot);
        return 0;
    }
    if (voice.Heard)
        AttachVoiceStream(slot);
    StartVoiceSpatial(slot, desc);
    if (slot < SpatialVoices.size())
        RouteVoice(slot, RoutingListeners(), true);
    StartVoiceEffects(slot, desc.filters, desc.filterCount);
    (void)CoreImpl->EndBatch();
    SettleDroppedVoiceStarts();
    if (voice.State == PoolVoiceState::Free)
        return 0; // the start was dropped (full ring) and the slot given back
    voice.StartPosition = std::min<uint64_t>(desc.startPosition, voice.Clip->Frames);
    voice.ValidFrom = CoreImpl->WallDspTime() + 512;
    // A voice on a direct bus plays straight to the output: it needs no listener to be heard.
    if (!Listener && !ListenerWarned && !IsDirectBus(desc.output))
    {
        ListenerWarned = true;
        QF_LOG_WARN("Audio", "a sound started, but no Audio Listener is enabled in a loaded scene. Add one (usually to the main camera)");
    }
    return Pool.HandleOf(slot);
}

void DeviceAudioEngine::Stop(VoiceHandle handle)
{
    if (Pool.GetLive(handle) != nullptr)
        (void)StopPoolVoice(static_cast<uint32_t>(handle), 0);
}

void DeviceAudioEngine::Pause(VoiceHandle handle)
{
    PoolVoice* voice = Pool.Get(handle);
    if (voice == nullptr || voice->State != PoolVoiceState::Playing)
        return;
    if (PostVoice(DeviceVoiceCommand(AudioOp::PauseVoice), *voice, static_cast<uint32_t>(handle)))
    {
        Pool.SetState(static_cast<uint32_t>(handle), PoolVoiceState::Paused);
        voice->Audibility = 0.0f;
    }
}

void DeviceAudioEngine::UnPause(VoiceHandle handle)
{
    PoolVoice* voice = Pool.Get(handle);
    if (voice == nullptr || voice->State != PoolVoiceState::Paused)
        return;
    const auto slot = static_cast<uint32_t>(handle);
    if (!PostVoice(DeviceVoiceCommand(AudioOp::ResumeVoice), *voice, slot))
        return;
    Pool.SetState(slot, PoolVoiceState::Playing);
    RefreshBusGains();
    voice->Audibility = VoiceAudibility(slot);
    if (!voice->Heard && ClaimRealVoice(slot))
        (void)SetVoiceHeard(slot, true);
}

bool DeviceAudioEngine::IsPlaying(VoiceHandle handle) const
{
    auto& self = const_cast<DeviceAudioEngine&>(*this);
    self.DrainVoiceEvents();
    const PoolVoice* voice = self.Pool.Get(handle);
    return voice != nullptr && voice->State == PoolVoiceState::Playing;
}

bool DeviceAudioEngine::IsVirtual(VoiceHandle handle) const
{
    auto& self = const_cast<DeviceAudioEngine&>(*this);
    self.DrainVoiceEvents();
    const PoolVoice* voice = self.Pool.GetLive(handle);
    return voice != nullptr && !voice->Heard;
}

void DeviceAudioEngine::SetVolume(VoiceHandle handle, float value)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::VoiceVolume);
    command.value = DeviceVoiceClamp(value, 0.0f, 16.0f, 0.0f);
    if (PostVoice(command, *voice, static_cast<uint32_t>(handle)))
        voice->Volume = command.value;
}

void DeviceAudioEngine::SetPitch(VoiceHandle handle, float value)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::VoicePitch);
    command.value = DeviceVoiceClamp(value, -3.0f, 3.0f, 1.0f);
    if (PostVoice(command, *voice, static_cast<uint32_t>(handle)))
        voice->Pitch = command.value;
}

void DeviceAudioEngine::SetStereoPan(VoiceHandle handle, float value)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::VoicePan);
    command.value = DeviceVoiceClamp(value, -1.0f, 1.0f, 0.0f);
    if (PostVoice(command, *voice, static_cast<uint32_t>(handle)))
        voice->Pan = command.value;
}

void DeviceAudioEngine::SetPriority(VoiceHandle handle, int32_t value)
{
    if (PoolVoice* voice = Pool.GetLive(handle))
        voice->Priority = std::clamp(value, 0, 256);
}

void DeviceAudioEngine::SetLoop(VoiceHandle handle, bool value)
{
    PoolVoice* voice = Pool.Get(handle);
    if (voice == nullptr)
        return;
    voice->Loop = value; // kept whatever the state; only a live voice is told
    if (Pool.GetLive(handle) == nullptr)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::VoiceLoop);
    command.value = value ? 1.0f : 0.0f;
    (void)PostVoice(command, *voice, static_cast<uint32_t>(handle));
}

void DeviceAudioEngine::SetOutput(VoiceHandle handle, BusHandle bus)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr)
        return;
    if (SpatialVoice* routed = FindSpatialVoice(handle))
    {
        // The listener's buses stand in for 0.
        routed->Requested = bus;
        RouteVoice(static_cast<uint32_t>(handle), RoutingListeners(), false);
        return;
    }
    AudioCommand command = DeviceVoiceCommand(AudioOp::VoiceBus);
    command.busIndex = static_cast<uint32_t>(bus);
    command.busGeneration = static_cast<uint32_t>(bus >> 32);
    if (PostVoice(command, *voice, static_cast<uint32_t>(handle)))
        voice->Bus = bus;
}

uint64_t DeviceAudioEngine::GetTimeSamples(VoiceHandle handle) const
{
    const PoolVoice* voice = const_cast<DeviceAudioEngine&>(*this).Pool.Get(handle);
    if (voice == nullptr)
        return 0;
    if (CoreImpl->WallDspTime() < voice->ValidFrom)
        return voice->StartPosition;
    return CoreImpl->Mixer().VoicePosition(static_cast<uint32_t>(handle));
}

void DeviceAudioEngine::SetTimeSamples(VoiceHandle handle, uint64_t samples)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::SeekVoice);
    command.position = samples;
    if (!PostVoice(command, *voice, static_cast<uint32_t>(handle)))
        return;
    voice->StartPosition = voice->Clip != nullptr ? std::min<uint64_t>(samples, voice->Clip->Frames) : 0;
    voice->ValidFrom = CoreImpl->WallDspTime() + 512;
}

void DeviceAudioEngine::SetScheduledStartTime(VoiceHandle handle, uint64_t time)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::ScheduledStart);
    command.time = static_cast<int64_t>(std::min<uint64_t>(time, std::numeric_limits<int64_t>::max()));
    (void)PostVoice(command, *voice, static_cast<uint32_t>(handle));
}

void DeviceAudioEngine::SetScheduledEndTime(VoiceHandle handle, uint64_t time)
{
    PoolVoice* voice = Pool.GetLive(handle);
    if (voice == nullptr)
        return;
    AudioCommand command = DeviceVoiceCommand(AudioOp::StopVoice);
    command.time = static_cast<int64_t>(std::min<uint64_t>(time, std::numeric_limits<int64_t>::max()));
    (void)PostVoice(command, *voice, static_cast<uint32_t>(handle));
}

void DeviceAudioEngine::RefreshBusGains()
{
    // No gameplay stage this frame stops the clock every bus runs on.
    BusMirror().RefreshGains(BusGains, !GameplayPosted, ScalePosted);
}

float DeviceAudioEngine::VoiceAudibility(uint32_t slot) const
{
    const PoolVoice& voice = Pool.At(slot);
    float spatial = 1.0f;
    BusHandle bus = voice.Bus;
    if (slot < SpatialVoices.size() && SpatialVoices[slot].Generation == voice.Generation)
    {
        const SpatialVoice& placed = SpatialVoices[slot];
        const float b = std::isnan(placed.Parameters.spatialBlend) ? 0.0f : std::clamp(placed.Parameters.spatialBlend, 0.0f, 1.0f);
        const float gain = std::isnan(placed.Parameters.distanceGain) ? 0.0f : std::clamp(placed.Parameters.distanceGain, 0.0f, 1.0f);
        spatial = b * gain + (1.0f - b);
        bus = placed.Requested;
    }
    return std::clamp(voice.Volume, 0.0f, 16.0f) * spatial * BusGains[BusTable().Resolve(bus)];
}

uint32_t DeviceAudioEngine::LeastImportantLiveVoice(int32_t minimumPriority) const
{
    // The largest priority number, then the quietest, then the oldest.
    uint32_t weakest = AudioVoicePool::NoSlot;
    for (uint32_t slot = 0; slot < Pool.SlotCount(); ++slot)
    {
        const PoolVoice& voice = Pool.At(slot);
        if ((voice.State != PoolVoiceState::Playing && voice.State != PoolVoiceState::Paused) || voice.Priority < minimumPriority)
            continue;
        if (weakest == AudioVoicePool::NoSlot)
        {
            weakest = slot;
            continue;
        }
        const PoolVoice& w = Pool.At(weakest);
        if (voice.Priority != w.Priority ? voice.Priority > w.Priority
            : voice.Audibility != w.Audibility ? voice.Audibility < w.Audibility
                                               : voice.StartOrder < w.StartOrder)
            weakest = slot;
    }
    return weakest;
}

void DeviceAudioEngine::ResizeVoicePools()
{
    const AudioEngineCore::AudioSystemSizes sizes =
        AudioEngineCore::AudioSystemSizes::From(AudioSettings::Current()->maxVirtualVoices, AudioSettings::Current()->maxRealVoices);
    const AudioEngineCore::AudioSystemSizes& current = CoreImpl->Sizes();
    if (!IsRunning() || Pool.SlotCount() == 0 ||
        (sizes.VirtualVoices == current.VirtualVoices && sizes.RealVoices == current.RealVoices))
        return;
    // Over the new limit the least important voices stop at once: the largest priority number, then the
    // quietest, then the oldest (priority 0 protects nothing here).
    uint32_t stopped = 0;
    while (Pool.Live() > sizes.VirtualVoices)
    {
        const uint32_t victim = LeastImportantLiveVoice(0);
        if (victim == AudioVoicePool::NoSlot || !StopPoolVoice(victim, 0))
            break;
        ++stopped;
    }
    // Every voice turns virtual the usual way (its stream, spatial state and chain given back), then the
    // queue and the mix's events are taken here, as nothing renders.
    for (uint32_t slot = 0; slot < Pool.SlotCount(); ++slot)
        (void)SetVoiceHeard(slot, false);
    CoreImpl->Mixer().Commands().DrainCommands();
    DrainVoiceEvents();
    // The new slot count keeps the last playing or paused voice inside.
    uint32_t slots = sizes.VoiceSlots;
    for (uint32_t slot = Pool.SlotCount(); slot > slots; --slot)
        if (const PoolVoiceState state = Pool.At(slot - 1).State; state == PoolVoiceState::Playing || state == PoolVoiceState::Paused)
        {
            slots = slot;
            break;
        }
    for (uint32_t slot = slots; slot < Pool.SlotCount(); ++slot)
        if (Pool.At(slot).State != PoolVoiceState::Free)
        {
            ClearVoiceEffects(slot);
            if (slot < SpatialVoices.size())
                RetireVoiceSpatialState(SpatialVoices[slot]);
        }
    CoreImpl->ResizeRenderVoices(sizes, slots);
    Pool.Resize(slots);
    if (SpatialVoices.size() > slots)
        SpatialVoices.resize(slots);
    if (stopped == 0)
        QF_LOG_INFO("Audio", "voice limits now {} playing and {} heard (playing voices aren't stopped)", sizes.VirtualVoices,
                    sizes.RealVoices);
    else
        QF_LOG_INFO("Audio", "voice limits now {} playing and {} heard ({} playing voice(s) stopped)", sizes.VirtualVoices,
                    sizes.RealVoices, stopped);
    LimitWarned = false;
}

void DeviceAudioEngine::UpdateRealVoices()
{
    if (!IsRunning() || Pool.SlotCount() == 0)
        return;
    struct Candidate
    {
        VoiceRank Rank;
        bool Selected = false;
    };
    std::vector<Candidate> candidates;
    uint32_t fading = 0;
    RefreshBusGains();
    for (uint32_t slot = 0; slot < Pool.SlotCount(); ++slot)
    {
        PoolVoice& voice = Pool.At(slot);
        if (voice.State == PoolVoiceState::Stopping)
        {
            fading += voice.Heard && voice.Fading ? 1 : 0;
            continue;
        }
        if (voice.State == PoolVoiceState::Free)
            continue;
        voice.Audibility = voice.State == PoolVoiceState::Playing ? VoiceAudibility(slot) : 0.0f;
        candidates.push_back({{voice.Priority, voice.Audibility, voice.Heard, voice.StartOrder, slot}, false});
    }
    const uint32_t places = CoreImpl->Sizes().RealVoices > fading ? CoreImpl->Sizes().RealVoices - fading : 0;
    if (candidates.size() > places)
        std::nth_element(candidates.begin(), candidates.begin() + places, candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return VoiceMoreImportant(a.Rank, b.Rank); });
    for (uint32_t i = 0; i < candidates.size() && i < places; ++i)
        candidates[i].Selected = true;
    CoreImpl->BeginBatch();
    for (const Candidate& c : candidates)
        if (!c.Selected && c.Rank.Heard)
            (void)SetVoiceHeard(c.Rank.Slot, false);
    for (const Candidate& c : candidates)
        if (c.Selected && !c.Rank.Heard)
            (void)SetVoiceHeard(c.Rank.Slot, true);
    (void)CoreImpl->EndBatch();
    Pool.SweepGroups(CoreImpl->DspTime());
}
} // namespace Quillfern

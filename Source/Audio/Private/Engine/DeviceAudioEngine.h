#pragma once
// DeviceAudioEngine: the engine the audio module installs. The output device, the command ring and the
// mix are the AudioEngineCore::AudioSystem it owns; the game-side answers (voice handles, the bus table,
// effect definitions, the audio scene) are still the recording engine's, which it extends, until the
// voice pools come to this side. What it sends the render thread: the global level, the listener gate,
// the gameplay clock, batches, and every bus the recording side accepted with its units, levels and effect
// instances; effect instances go through its deferred release. It also fills the effect registry's removal
// hooks (detach from the live mixers, force-post, fence, release, reopen) and rebuilds the live mixers
// whenever the device was opened again.

#include "AudioListenerMix.h"
#include "AudioMotion.h"
#include "AudioSceneRecord.h"
#include "AudioSpatial.h"
#include "AudioSpatializer.h"
#include "AudioSystem.h"
#include "AudioVoiceEffects.h"
#include "AudioVoicePool.h"
#include "RecordingAudioEngine.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <string_view>
#include <vector>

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
    // A code image is about to unload: the spatializers and effect definitions registered under its token,
    // and the sample sources of generators whose type it holds, are taken off the render thread and
    // released. Those generator voices play on in silence, orphaned, until their generator (registered
    // again by the image's next load) makes a new source in the pump; one line says what was taken.
    void OnImageUnloading(const void* image);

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
    uint64_t WallDspTime() const override;
    void BeginBatch() override;
    void EndBatch() override;
    void RetireEffect(IAudioEffectInstance* instance) override;
    void DiscardEffect(IAudioEffectInstance* instance) override;

    VoiceHandle Play(uint64_t resource, const AudioPlayDesc& desc) override;
    void Stop(VoiceHandle voice) override;
    void Pause(VoiceHandle voice) override;
    void UnPause(VoiceHandle voice) override;
    bool IsPlaying(VoiceHandle voice) const override;
    bool IsVirtual(VoiceHandle voice) const override;
    void SetVolume(VoiceHandle voice, float value) override;
    void SetPitch(VoiceHandle voice, float value) override;
    void SetStereoPan(VoiceHandle voice, float value) override;
    void SetPriority(VoiceHandle voice, int32_t value) override;
    void SetLoop(VoiceHandle voice, bool value) override;
    void SetOutput(VoiceHandle voice, BusHandle bus) override;
    uint64_t GetTimeSamples(VoiceHandle voice) const override;
    void SetTimeSamples(VoiceHandle voice, uint64_t samples) override;
    void SetScheduledStartTime(VoiceHandle voice, uint64_t time) override;
    void SetScheduledEndTime(VoiceHandle voice, uint64_t time) override;
    // A voice's own effects: the filters replace its chain, a parameter change sends one command.
    void SetFilters(VoiceHandle voice, const AudioFilterDesc* filters, uint64_t count) override;
    void SetFilterParameter(VoiceHandle voice, uint32_t filter, uint32_t parameter, float value) override;
    void SetGeneratorParameter(VoiceHandle voice, uint32_t index, float value) override;
    void SetBypassEffects(VoiceHandle voice, bool value) override;
    void SetBypassListenerEffects(VoiceHandle voice, bool value) override;
    void SetReverbZoneMix(VoiceHandle voice, float value) override;
    void AddSource(uint64_t source) override;
    void RemoveSource(uint64_t source) override;
    void AddListener(uint64_t listener) override;
    void RemoveListener(uint64_t listener) override;
    void AddReverbZone(uint64_t zone) override;
    void RemoveReverbZone(uint64_t zone) override;
    void ShutdownScene() override;
    // The scene's records: sources, listeners with their mixes, reverb zones.
    const AudioSceneRecord& Scene() const { return SceneRecord; }
    // The mix of a registered listener (null for another handle).
    const AudioListenerMix* ListenerMixOf(uint64_t listener) const;
    // Where a voice plays and sends its reverb (0: the listener itself, no send).
    BusHandle VoiceRoutedBus(VoiceHandle voice) const;
    BusHandle VoiceSendBus(VoiceHandle voice) const;
    // The voice's effects record (null for a voice without filters or a stale handle).
    AudioVoiceEffects* VoiceEffectsOf(VoiceHandle voice);
    AudioVoicePool& Voices() { return Pool; }
    // Sound in space: a voice's 3D settings, curves and motion, and the spatial pass that runs after the
    // sources' per-frame update.
    void Set3DSettings(VoiceHandle voice, const Audio3DSettings& settings) override;
    void SetCurves(VoiceHandle voice, const AudioSourceCurves* curves) override;
    void SetMotion(VoiceHandle voice, const Vec3& position, const Vec3& velocity) override;
    void TrackMotionFixed() override;
    void TrackMotion() override;
    void LateUpdate() override;
    // One entry per live listener: its object's world position and rotation and its velocity; the fixed
    // listeners instead while there are any.
    std::vector<AudioEngineCore::ListenerInfo> BuildListenerInfos() const;
    // Listeners that stand in for the scene's (an offline render without a scene); empty: the scene's.
    void SetFixedListeners(std::vector<AudioEngineCore::ListenerInfo> listeners) { FixedListeners = std::move(listeners); }
    // The spatial parameters a voice was last given (default ones for a voice that isn't spatial).
    AudioEngineCore::SpatialParameters VoiceSpatialParameters(VoiceHandle voice) const;

    BusHandle CreateBus(const AudioBusDesc& desc) override;
    void DestroyBus(BusHandle bus) override;
    bool SetBusOutput(BusHandle bus, BusHandle output) override;
    bool SetBusUnits(BusHandle bus, const AudioMixerUnitDesc* units, uint32_t count) override;
    void SetBusVolume(BusHandle bus, float gain, uint32_t rampSamples) override;
    void SetBusPitch(BusHandle bus, float pitch, uint32_t rampSamples) override;
    void SetUnitLevel(BusHandle bus, uint32_t unit, float level, uint32_t rampSamples) override;
    void SetUnitParameter(BusHandle bus, uint32_t unit, uint32_t parameter, float value) override;
    void SetUnitBypass(BusHandle bus, uint32_t unit, bool bypass) override;
    void SetBusBypassEffects(BusHandle bus, bool value) override;
    void SetBusMute(BusHandle bus, bool value) override;
    void SetBusSolo(BusHandle bus, bool value) override;
    void SetBusClock(BusHandle bus, AudioBusClock clock, bool followTimeScale) override;
    bool SetUnitEffect(BusHandle bus, uint32_t unit, IAudioEffectInstance* instance) override;
    bool DescribeEffectFormat(AudioEffectFormat& format, const void* context, const float* values, uint32_t count) override;

protected:
    // A removed bus's slot is free once the mix reports the removal.
    bool HoldsRemovedBusSlots() const override { return IsRunning(); }

private:
    void PostLevel(float level);
    // Bus creations and removals a batch dropped: the creations' slots freed, the removals posted again later.
    void SettleDroppedBusChanges();
    // The mirror's volume, mute, solo and clock go back when their command was not posted.
    AudioBusTable::Entry MirrorOf(BusHandle bus);
    void KeepMirrorIf(bool posted, BusHandle bus, const AudioBusTable::Entry& before);
    // Inside a batch a post only queues: each bus's mirror as it stood before the batch's first change to it,
    // so that a batch the ring dropped in part leaves the mirror on what the mix really got.
    std::vector<std::pair<uint32_t, AudioBusTable::Entry>> BatchMirrorBefore; // bus index, entry
    void SettleBatchBusStates();
    // Per bus index, its chain's gain for the heard-voice choice.
    void RefreshBusGains();
    float VoiceAudibility(uint32_t slot) const;
    std::array<float, AudioBusTable::Size> BusGains{};
    // Voices: admission against the voice limit and concurrency groups, the heard choice, stops.
    bool AdmitVoice(const AudioConcurrency* concurrency, uint64_t owner, const VoiceRank& incoming,
                    std::pair<uint64_t, uint64_t>& group);
    bool ClaimRealVoice(uint32_t slot);
    bool SetVoiceHeard(uint32_t slot, bool heard);
    bool StopPoolVoice(uint32_t slot, uint32_t fadeFrames);
    bool PostVoice(AudioEngineCore::AudioCommand command, const PoolVoice& voice, uint32_t slot);
    void OnRenderEvent(const AudioEngineCore::AudioEvent& event);
    void UpdateRealVoices();
    // The playing or paused voice of at least minimumPriority that gives way first; NoSlot when none.
    uint32_t LeastImportantLiveVoice(int32_t minimumPriority) const;
    // From a reopen while no device renders: the voice pools take the current voice limits.
    void ResizeVoicePools();
    void DrainVoiceEvents();
    // Voices whose start a full ring dropped end here, as the finish event that will never come would end them.
    void SettleDroppedVoiceStarts();
    // The data a voice reads for a clip's play data: Opus in memory decoded once, null when unplayable.
    AudioClipData* PlayableData(AudioClipData* data);
    // A generator's block for a new voice and the source it reads (both null: not a generator, no open output,
    // no source, or a format no voice plays).
    AudioClipData* MakeGeneratorData(uint64_t resource, IAudioSampleSource*& source);
    // Once a frame: each playing or paused generator voice's generator gets its per-frame call, or makes an
    // orphaned voice a new source.
    void ServiceGenerators();
    // The sources of the live generator voices whose type lives in image come off the render thread (null
    // source posted, forced through a full ring) into taken; the voices are orphaned. Their number.
    uint32_t DetachGenerators(const void* image, std::vector<IAudioSampleSource*>& taken);
    // A new source for an orphaned voice in its old format, or the voice stops when the generator chooses
    // another; without a source now the next pump asks again.
    void ResumeOrphan(uint32_t slot, AudioGenerator& generator);
    void ReleaseResident();
    std::vector<std::pair<AudioClipData*, AudioClipData*>> Resident; // Opus data, its decoded copy
    // A heard voice of a streamed clip gets its stream (posted in the caller's batch).
    void AttachVoiceStream(uint32_t slot);
    AudioVoicePool Pool;
    bool LimitWarned = false;
    bool ListenerWarned = false;
    void PostListener();
    // A bus command for a handle the recording side knows; detaching posts are forced through a full ring.
    bool PostBus(AudioEngineCore::AudioCommand command, BusHandle bus);
    // A bus removal the full ring dropped is posted again at the next pump (and before any bus is made, so a
    // reused slot is never created over a bus the mix still runs); its mix buffers go once it got through.
    bool PostBusRemoval(BusHandle bus);
    bool RetryBusRemovals();
    std::vector<BusHandle> PendingBusRemovals;
    // After the device was opened again (a setting, a forced post, a lost device): the live mixers rebuild.
    void RebuildAfterReopen();
    static bool DetachEffectHook(void* context, const IAudioEffectDefinition* definition,
                                 std::vector<IAudioEffectInstance*>& taken);
    static void FenceHook(void* context);
    static void ReleasePendingHook(void* context);
    static void ReopenHook(void* context);
    static void EffectRegisteredHook(void* context, std::string_view name);

    struct SpatialVoice
    {
        uint32_t Generation = 0;
        Audio3DSettings Settings;
        AudioSourceCurves Curves;
        Vec3 Position{0.0f, 0.0f, 0.0f};
        Vec3 Velocity{0.0f, 0.0f, 0.0f};
        float NormalizedDistance = 0.0f;
        AudioEngineCore::SpatialParameters Parameters;
        IAudioSpatializer* Spatializer = nullptr; // the choice for this voice
        // The state from a spatializer other than the built-in one, handed to the render side with each pass.
        AudioEngineCore::SpatialHandOver* HandOver = nullptr;
        // Routing: the output asked for (0: the listener), the bypass flags, the reverb-zone mix, and what the
        // render side was last given.
        BusHandle Requested = 0;
        bool BypassEffects = false;
        bool BypassListenerEffects = false;
        float ReverbZoneMix = 1.0f;
        BusHandle Routed = 0;
        BusHandle Send = 0;
        float SendGain = 0.0f;
    };
    SpatialVoice* FindSpatialVoice(VoiceHandle voice);
    // At a voice's start: keeps its 3D settings and motion and, for a spatial voice, posts its parameters.
    void StartVoiceSpatial(uint32_t slot, const AudioPlayDesc& desc);
    bool NeedsSpatialPass(const SpatialVoice& voice) const;
    void RunSpatialPass(uint32_t slot, const std::vector<AudioEngineCore::ListenerInfo>& listeners);
    // A state from the voice's spatializer for the current output (none for the built-in one, which the
    // render side runs itself); a refusal moves the voice to the built-in one.
    void MakeVoiceSpatialState(uint32_t slot);
    // Gives the voice's state back to its spatializer once the render side has passed it.
    void RetireVoiceSpatialState(SpatialVoice& voice);
    // Moves the voice to another spatializer with a fresh state and posts its parameters with it; false
    // when the post failed.
    bool ReassignSpatializer(uint32_t slot, IAudioSpatializer* spatializer, bool force);
    // Live voices' states made again for a reopened output, before its first block.
    void RemakeSpatialStates();
    // The spatializer setting changed: spatialized voices move to the new choice.
    void ReassignSpatializers();
    bool DetachSpatializer(const IAudioSpatializer* spatializer);
    static bool DetachSpatializerHook(void* context, const IAudioSpatializer* spatializer);
    void DropSpatialStates();
    // A spatializer's state goes while the voice is virtual and a new one is made when it is heard again.
    void OnVoiceHeardSpatial(uint32_t slot, bool heard);
    std::vector<SpatialVoice> SpatialVoices; // by voice slot

    // Sources, listeners with their filter and reverb buses, reverb zones.
    AudioSceneRecord SceneRecord;
    // Mixes of listeners gone are released and every mix is rebuilt with the zones.
    void UpdateListenerMixes();
    // Whether the previous spatial pass saw a listener filter bus, and a listener reverb bus.
    bool RoutedAllLastPass = false;
    bool RoutedReverbLastPass = false;
    // The listener list routing needs: empty while no listener has a filter or reverb bus.
    std::vector<AudioEngineCore::ListenerInfo> RoutingListeners() const;
    static void EffectParametersChangedHook(void* context, const IAudioEffectDefinition* definition);
    // A voice that plays to the listener goes into its listener's filter bus (or its output) and sends to its
    // reverb bus; the render side hears of changes only.
    void RouteVoice(uint32_t slot, const std::vector<AudioEngineCore::ListenerInfo>& listeners, bool atStart);
    bool ExternalStatesRetired = false; // a spatializer's state went to the deferred release since the last removal

    struct VoiceEffectsSlot
    {
        uint32_t Generation = 0;
        std::unique_ptr<AudioVoiceEffects> Effects;
    };
    AudioVoiceEffects* FindVoiceEffects(uint32_t slot);
    // A chain for the voice: the output format when it is spatialized before its effects, else its clip's.
    VoiceChain* MakeChainFor(uint32_t slot, const AudioVoiceEffects& effects, const VoiceChain* previous) const;
    // Posts the chain (null: none) and retires what the old one held that it doesn't; a failed post
    // destroys the new chain and keeps the old.
    bool SetVoiceChain(uint32_t slot, AudioVoiceEffects& effects, VoiceChain* chain);
    void StartVoiceEffects(uint32_t slot, const AudioFilterDesc* filters, uint64_t count);
    void ClearVoiceEffects(uint32_t slot);
    bool SetVoiceEffectParameter(uint32_t slot, AudioVoiceEffects& effects, uint32_t filter, uint32_t parameter, float value);
    void ApplyEffectCurves(uint32_t slot, float normalizedDistance);
    void OnVoiceHeardChanged(uint32_t slot, bool heard);
    void RemakeVoiceChains();
    void TakeUpVoiceEffect(std::string_view name);
    void DetachVoiceEffects(const IAudioEffectDefinition* definition, std::vector<IAudioEffectInstance*>& taken);
    void DropVoiceEffects();
    std::vector<VoiceEffectsSlot> VoiceEffectSlots;
    std::vector<AudioEngineCore::ListenerInfo> FixedListeners;
    void SampleMotionStates(bool fixed);
    AudioEngineCore::SpatializerWarnings SpatializerWarned;

    std::unique_ptr<AudioEngineCore::AudioSystem> CoreImpl;
    bool Subscribed = false;
    bool Listener = false;
    bool GameplayMark = false;
    bool GameplayPosted = true;
    float ScalePosted = 1.0f;
    // Per bus slot: the mix buffers its Receive and side-input Effect units read (8 x 256 floats each),
    // handed to the render thread by pointer and retired when replaced or when the bus goes.
    struct MixBufferBlock
    {
        float* Data = nullptr;
        uint32_t Count = 0;
        uint32_t Generation = 0;
    };
    void RetireMixBuffers(MixBufferBlock& block);
    void FreeMixBuffers();
    MixBufferBlock MixBlocks[MaxBuses + 1] = {};
    bool ForcePosts = false;
    bool HooksInstalled = false;
    uint32_t OpensSeen = 0;
};
} // namespace Quillfern

#pragma once
// What the audio module and its components ask of the audio engine: the records handed to voices and
// buses, the effect definitions, and one engine interface that every operation forwards to. Exactly one
// engine is installed at a time (AudioEngine::Install); the recording engine is installed until a mixing
// engine exists, and tests install their own.
//
// The operations are grouped as their callers name them: AudioSystem (lifecycle, gameplay clock, buses
// and effect plumbing), AudioPlayback (voices, in AudioPlayback.h), AudioScene (the audio scene's
// registries and passes), AudioEffects and AudioEffectRegistry (effect definitions). All of them run on
// the main thread. Without an installed engine every operation does nothing and answers 0 or false.

#include <Quillfern/Audio/AudioResource.h>
#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct AudioSettings;
class AudioSource;
class Component;

// How volume falls off with distance in 3D.
enum class AudioRolloffMode : uint8_t
{
    Logarithmic = 0,
    Linear = 1,
    Custom = 2, // the custom rolloff curve over distance normalized to the maximum distance
};
QF_REFLECT_ENUM(AudioRolloffMode, Logarithmic, Linear, Custom)

inline constexpr bool IsVoice(VoiceHandle voice) { return (voice >> 32) != 0; }
inline constexpr uint32_t VoiceSlot(VoiceHandle voice) { return static_cast<uint32_t>(voice); }
inline constexpr uint32_t VoiceGeneration(VoiceHandle voice) { return static_cast<uint32_t>(voice >> 32); }
inline constexpr VoiceHandle MakeVoiceHandle(uint32_t slot, uint32_t generation)
{
    return (static_cast<uint64_t>(generation) << 32) | slot;
}

// A voice's spatial settings, copied whole into the voice.
struct Audio3DSettings
{
    float spatialBlend = 0.0f;
    float minDistance = 1.0f;
    float maxDistance = 500.0f;
    AudioRolloffMode rolloffMode = AudioRolloffMode::Logarithmic;
    float spread = 0.0f; // degrees
    float dopplerLevel = 1.0f;
    float occlusion = 0.0f;
    bool spatialize = false;
    bool spatializePostEffects = false;

    bool operator==(const Audio3DSettings&) const = default;
};

// The four curves of a source, over distance; a voice keeps its own copy.
struct AudioSourceCurves
{
    AnimationCurve customRolloff;
    AnimationCurve spatialBlend;
    AnimationCurve spread;
    AnimationCurve reverbZoneMix;

    bool Empty() const
    {
        return customRolloff.keys.empty() && spatialBlend.keys.empty() && spread.keys.empty() && reverbZoneMix.keys.empty();
    }
    // Releases the key arrays of all four, reverb-zone mix first and custom rolloff last.
    void Clear();
};

// One filter of a voice's filter chain; the pointers stay the caller's.
struct AudioFilterDesc
{
    const char* effectName = nullptr;
    uint64_t effectNameLength = 0;
    const float* parameters = nullptr;
    uint64_t parameterCount = 0;
    const AnimationCurve* curve = nullptr; // null: no curve
    int32_t curveParameter = -1;           // the parameter the curve drives

    std::string_view EffectName() const { return {effectName != nullptr ? effectName : "", effectName != nullptr ? effectNameLength : 0}; }
};

inline constexpr uint32_t MaxVoiceFilters = 16;

// What AudioPlayback::Play receives.
struct AudioPlayDesc
{
    uint64_t startTime = 0;     // output sample time; 0 starts at once
    uint64_t startPosition = 0; // sample position in the resource
    float volume = 1.0f;
    float pitch = 1.0f;
    float stereoPan = 0.0f;
    bool loop = false;
    BusHandle output = 0; // 0: the listener
    float reverbZoneMix = 1.0f;
    const AudioFilterDesc* filters = nullptr;
    uint64_t filterCount = 0; // at most MaxVoiceFilters
    bool bypassEffects = false;
    bool bypassListenerEffects = false;
    int32_t priority = 128;
    uint64_t concurrency = 0; // AudioConcurrency object handle, 0 none
    uint64_t owner = 0;       // the owning scene object, 0 when detached
    Audio3DSettings settings3D;
    const AudioSourceCurves* curves = nullptr; // null: none
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 velocity{0.0f, 0.0f, 0.0f};
};

enum class AudioBusClock : uint8_t
{
    Wall = 0,
    Gameplay = 1,
    // The clock of the bus it outputs into.
    FollowParent = 2,
    // Straight to the output: never paused, heard through solo, times are output positions, no reverb sends.
    Direct = 3,
};

// What AudioSystem::CreateBus receives for a new mixer group.
struct AudioBusDesc
{
    BusHandle output = 0; // 0: the listener
    AudioBusClock clock = AudioBusClock::Wall;
    bool followTimeScale = false;
    float volume = 1.0f; // linear gain
    float pitch = 1.0f;
};

enum class AudioMixerUnitKind : uint8_t
{
    Attenuation = 0,
    Send = 1,
    Effect = 2,
    Receive = 3,
};

class IAudioEffectInstance;

// One entry of a bus's unit chain (at most MaxBusUnits, exactly one Attenuation).
struct AudioMixerUnitDesc
{
    AudioMixerUnitKind kind = AudioMixerUnitKind::Attenuation;
    BusHandle target = 0;       // Send: the target group's bus
    uint8_t targetUnit = 255;   // 255: the target bus's own input
    bool fedBySend = false;
    float level = 0.0f;         // Send: gain; Effect: wet level (1 without wet mixing)
    IAudioEffectInstance* effect = nullptr;
    bool bypass = false;
    bool wetMixing = false;
};

inline constexpr uint32_t MaxBusUnits = 16;
inline constexpr uint32_t MaxBuses = 255;

// The format an effect instance is made for.
struct AudioEffectFormat
{
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 0;
    uint32_t channels = 0;
    uint32_t channelLayout = 0;
    const float* parameters = nullptr;
    uint32_t parameterCount = 0;
    const void* context = nullptr;
};

// AudioEffectBuffer, the planar block an effect processes, is in AudioResource.h.

// An effect as a unit or filter runs it; given back through Release. Process, SetParameter and IsIdle run
// on the audio thread and never allocate, lock or log; an instance without processing passes sound through.
class IAudioEffectInstance
{
public:
    virtual void Release() = 0;
    // Processes the buffer in place; sideChain is a second block of the same frames and stride, or null.
    virtual void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer* sideChain)
    {
        (void)buffer;
        (void)sideChain;
    }
    // Ignored for an index past the parameter list.
    virtual void SetParameter(uint32_t index, float value)
    {
        (void)index;
        (void)value;
    }
    // True while the instance holds no audible tail.
    virtual bool IsIdle() const { return true; }

protected:
    virtual ~IAudioEffectInstance() = default;
};

struct AudioEffectParameter
{
    std::string_view name;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float defaultValue = 0.0f;
    std::string_view unit{}; // "Hz", "ms", "%", "dB", "mB", "s", "x", "octaves" or empty
};

// A registered effect: its parameters in order and a factory of instances.
class IAudioEffectDefinition
{
public:
    virtual ~IAudioEffectDefinition() = default;
    virtual std::string_view Name() const = 0;
    virtual uint32_t ParameterCount() const = 0;
    virtual const AudioEffectParameter* Parameters() const = 0;
    // An instance for the format, or null when the definition can't make one.
    virtual IAudioEffectInstance* CreateInstance(const AudioEffectFormat& format) = 0;
    // No engine code reads it; 0 for the built-ins.
    virtual uint64_t Flags() const { return 0; }
};

// A spatializer as the registry holds it; its operations belong to the voice spatial pass.
class IAudioSpatializer;

// Every operation an audio engine offers. Handles follow one rule throughout: a voice whose generation
// is 0, a finished voice or an unknown bus is ignored by setters and answers false or 0 to queries.
class IAudioEngine
{
public:
    virtual ~IAudioEngine() = default;

    // Lifecycle and settings.
    virtual void Up(AudioSettings& settings) = 0; // starts once; writes settings.obtainedPeriod
    virtual void Down() = 0;
    virtual bool IsRunning() const = 0;
    virtual void Pump() = 0;
    virtual void MarkGameplayTick() = 0;
    virtual void FlushGameplayClock() = 0;
    virtual void SetMasterLevel(float level) = 0;
    virtual void SetListenerPresent(bool present) = 0;
    virtual uint32_t OutputSampleRate() const = 0; // 0 without a device
    virtual uint32_t OutputChannels() const = 0;
    virtual uint64_t DspTime() const = 0;
    // The output position, which runs on while gameplay is paused: the clock of buses that play straight
    // to the output. An engine without such buses has only the one clock.
    virtual uint64_t WallDspTime() const { return DspTime(); }
    // Whether a bus is live and plays straight to the output (its clock is Direct).
    virtual bool IsDirectBus(BusHandle) const { return false; }

    // Voices.
    virtual VoiceHandle Play(uint64_t resource, const AudioPlayDesc& desc) = 0;
    virtual void Stop(VoiceHandle voice) = 0;
    virtual void Pause(VoiceHandle voice) = 0;
    virtual void UnPause(VoiceHandle voice) = 0;
    virtual bool IsPlaying(VoiceHandle voice) const = 0;
    virtual bool IsVirtual(VoiceHandle voice) const = 0;
    virtual void SetVolume(VoiceHandle voice, float value) = 0;
    virtual void SetPitch(VoiceHandle voice, float value) = 0;
    virtual void SetStereoPan(VoiceHandle voice, float value) = 0;
    virtual void SetReverbZoneMix(VoiceHandle voice, float value) = 0;
    virtual void SetPriority(VoiceHandle voice, int32_t value) = 0;
    virtual void SetLoop(VoiceHandle voice, bool value) = 0;
    virtual void SetBypassEffects(VoiceHandle voice, bool value) = 0;
    virtual void SetBypassListenerEffects(VoiceHandle voice, bool value) = 0;
    virtual void SetOutput(VoiceHandle voice, BusHandle bus) = 0;
    virtual void Set3DSettings(VoiceHandle voice, const Audio3DSettings& settings) = 0;
    virtual void SetCurves(VoiceHandle voice, const AudioSourceCurves* curves) = 0;
    virtual void SetFilters(VoiceHandle voice, const AudioFilterDesc* filters, uint64_t count) = 0;
    virtual void SetFilterParameter(VoiceHandle voice, uint32_t filter, uint32_t parameter, float value) = 0;
    // A generator voice's parameter, handed to its sample source on the render thread.
    virtual void SetGeneratorParameter(VoiceHandle voice, uint32_t index, float value) = 0;
    virtual void SetMotion(VoiceHandle voice, const Vec3& position, const Vec3& velocity) = 0;
    virtual uint64_t GetTimeSamples(VoiceHandle voice) const = 0;
    virtual void SetTimeSamples(VoiceHandle voice, uint64_t samples) = 0;
    virtual void SetScheduledStartTime(VoiceHandle voice, uint64_t time) = 0;
    virtual void SetScheduledEndTime(VoiceHandle voice, uint64_t time) = 0;

    // Buses and effect plumbing.
    virtual void BeginBatch() = 0;
    virtual void EndBatch() = 0;
    virtual BusHandle CreateBus(const AudioBusDesc& desc) = 0;
    virtual void DestroyBus(BusHandle bus) = 0;
    virtual bool SetBusOutput(BusHandle bus, BusHandle output) = 0;
    virtual bool SetBusUnits(BusHandle bus, const AudioMixerUnitDesc* units, uint32_t count) = 0;
    virtual void SetBusVolume(BusHandle bus, float gain, uint32_t rampSamples) = 0;
    virtual void SetBusPitch(BusHandle bus, float pitch, uint32_t rampSamples) = 0;
    virtual void SetUnitLevel(BusHandle bus, uint32_t unit, float level, uint32_t rampSamples) = 0;
    virtual void SetUnitParameter(BusHandle bus, uint32_t unit, uint32_t parameter, float value) = 0;
    virtual void SetUnitBypass(BusHandle bus, uint32_t unit, bool bypass) = 0;
    virtual void SetBusBypassEffects(BusHandle bus, bool value) = 0;
    virtual void SetBusMute(BusHandle bus, bool value) = 0;
    virtual void SetBusSolo(BusHandle bus, bool value) = 0;
    virtual void SetBusClock(BusHandle bus, AudioBusClock clock, bool followTimeScale) = 0;
    virtual bool SetUnitEffect(BusHandle bus, uint32_t unit, IAudioEffectInstance* instance) = 0;
    virtual bool DescribeEffectFormat(AudioEffectFormat& format, const void* context, const float* values, uint32_t count) = 0;
    virtual void RetireEffect(IAudioEffectInstance* instance) = 0;
    virtual void DiscardEffect(IAudioEffectInstance* instance) = 0;

    // Effect definitions.
    virtual void RegisterBuiltinEffects(uint64_t owner) = 0;
    virtual IAudioEffectDefinition* FindEffect(std::string_view name) const = 0;
    virtual void ClearEffects() = 0;
    virtual void ClearSpatializers() = 0;

    // The audio scene.
    virtual void AddSource(uint64_t source) = 0;
    virtual void RemoveSource(uint64_t source) = 0;
    virtual void AddListener(uint64_t listener) = 0;
    virtual void RemoveListener(uint64_t listener) = 0;
    virtual void AddReverbZone(uint64_t zone) = 0;
    virtual void RemoveReverbZone(uint64_t zone) = 0;
    virtual void TrackMotionFixed() = 0;
    virtual void TrackMotion() = 0;
    virtual void LateUpdate() = 0; // marks the gameplay tick, then updates sources, listeners and zones
    virtual void ShutdownScene() = 0;
};

namespace AudioEngine
{
// Installs the engine every operation forwards to (null: none); returns the one it replaces.
IAudioEngine* Install(IAudioEngine* engine);
IAudioEngine* Installed();
} // namespace AudioEngine

// The engine's lifecycle, gameplay clock and buses, reached through its one instance.
class AudioSystem
{
public:
    static AudioSystem& Instance();

    void Up();
    void Down();
    bool IsRunning() const;
    void Pump();
    void MarkGameplayTick();
    void FlushGameplayClock();
    void SetListenerPresent(bool present);
    uint32_t OutputSampleRate() const;
    uint32_t OutputChannels() const;

    // Nestable: what is posted in between reaches the audio thread together when the outermost ends.
    void BeginBatch();
    void EndBatch();
    // 0 when all MaxBuses buses are in use.
    BusHandle CreateBus(const AudioBusDesc& desc);
    void DestroyBus(BusHandle bus);
    // False for an invalid bus or a route that would make a loop.
    bool SetBusOutput(BusHandle bus, BusHandle output);
    // False unless the bus is valid, count is 1..MaxBusUnits and exactly one unit is an Attenuation.
    bool SetBusUnits(BusHandle bus, const AudioMixerUnitDesc* units, uint32_t count);
    void SetBusVolume(BusHandle bus, float gain, uint32_t rampSamples);
    void SetBusPitch(BusHandle bus, float pitch, uint32_t rampSamples);
    void SetUnitLevel(BusHandle bus, uint32_t unit, float level, uint32_t rampSamples);
    void SetUnitParameter(BusHandle bus, uint32_t unit, uint32_t parameter, float value);
    void SetUnitBypass(BusHandle bus, uint32_t unit, bool bypass);
    void SetBusBypassEffects(BusHandle bus, bool value);
    void SetBusMute(BusHandle bus, bool value);
    void SetBusSolo(BusHandle bus, bool value);
    void SetBusClock(BusHandle bus, AudioBusClock clock, bool followTimeScale);
    bool SetUnitEffect(BusHandle bus, uint32_t unit, IAudioEffectInstance* instance);
    // False while no device was ever opened.
    bool DescribeEffectFormat(AudioEffectFormat& format, const void* context, const float* values, uint32_t count);
    void RetireEffect(IAudioEffectInstance* instance);
    void DiscardEffect(IAudioEffectInstance* instance);

private:
    AudioSystem() = default;
};

namespace AudioEffects
{
// The 14 built-in effects, each unless its name already holds the same definition.
void RegisterBuiltins(uint64_t owner);
// The parameter's index in the definition, or -1.
int32_t FindParameter(const IAudioEffectDefinition* definition, std::string_view name);
// The built-in definition of that name (independent of any engine), or null.
IAudioEffectDefinition* Builtin(std::string_view name);
inline constexpr uint32_t BuiltinCount = 14;
// The built-in names in registration order.
std::string_view BuiltinName(uint32_t index);
// One value per declared parameter: the given one where the list has one, else the default; each clamped
// into the parameter's range (a value that is not a number gives the minimum).
std::vector<float> ResolveParameters(const IAudioEffectDefinition* definition, const float* values, uint64_t count);
// The value clamped as ResolveParameters does; the value itself for an unknown parameter.
float ClampParameter(const IAudioEffectDefinition* definition, uint32_t index, float value);
// Clamps into [minimum, maximum]; not a number gives the minimum.
float ClampToRange(float value, float minimum, float maximum);
// The parameter count a definition declares, 0 when it hands back no table.
uint32_t DeclaredParameterCount(const IAudioEffectDefinition* definition);
} // namespace AudioEffects

// What removing a code image's registrations asks of the engine; every member may be null. The live
// mixers, voices and listener mixes add their detach steps here as they take effects up.
struct AudioRemovalHooks
{
    void* context = nullptr;
    // Takes the definition's instances off their users, appends them and answers whether commands were posted.
    bool (*detachEffect)(void* context, const IAudioEffectDefinition* definition, std::vector<IAudioEffectInstance*>& taken) = nullptr;
    // Gives each voice made by the spatializer a built-in state; answers whether commands were posted.
    bool (*detachSpatializer)(void* context, const IAudioSpatializer* spatializer) = nullptr;
    // Waits until the render thread has finished the block in flight.
    void (*fenceRenderThread)(void* context) = nullptr;
    // Releases everything whose deferred release is pending.
    void (*releasePending)(void* context) = nullptr;
    // Reopens the device when a forced post had closed it.
    void (*reopenAfterForcedPost)(void* context) = nullptr;
    // An effect was registered: voices naming it take it up.
    void (*effectRegistered)(void* context, std::string_view name) = nullptr;
    // A definition's parameter table changed: the values its users hold are clamped into it again and sent.
    void (*effectParametersChanged)(void* context, const IAudioEffectDefinition* definition) = nullptr;
};

namespace AudioEffectRegistry
{
// Registered first, else what the installed engine knows under the name.
IAudioEffectDefinition* Find(std::string_view name);
void Clear();
// True when the effect was added; every refusal is a warning and leaves the registry unchanged.
bool Register(std::string_view name, IAudioEffectDefinition* definition, uint64_t owner);
// The parameter table check made at registration.
bool ValidateParameters(std::string_view name, const IAudioEffectDefinition* definition);
uint64_t OwnerOf(const IAudioEffectDefinition* definition);
uint32_t Count();
std::string_view NameAt(uint32_t index);
// Removes the owner's registrations, keeping the order of the others.
std::vector<IAudioEffectDefinition*> TakeOwnedBy(uint64_t owner);
// A registered definition reports that its parameter table (ranges, count) changed; false for one that
// isn't registered.
bool NotifyParametersChanged(const IAudioEffectDefinition* definition);
// Removes the owner's effects with every instance made from them; the number removed.
uint32_t UnregisterOwnedBy(uint64_t owner);
// Installs what removal asks of the engine (null: nothing to detach, no fence).
void SetRemovalHooks(const AudioRemovalHooks* hooks);
// Destroys the collected instances, after waiting for the render thread when detaching commands were posted.
void FinishRemoval(std::vector<IAudioEffectInstance*>& instances, bool posted);
} // namespace AudioEffectRegistry

namespace AudioSpatializerRegistry
{
void Clear();
bool Register(std::string_view name, IAudioSpatializer* spatializer, uint64_t owner);
IAudioSpatializer* Find(std::string_view name);
uint32_t Count();
std::vector<IAudioSpatializer*> TakeOwnedBy(uint64_t owner);
uint32_t UnregisterOwnedBy(uint64_t owner);
}

namespace AudioScene
{
// The LateUpdate pass (order 2) under the owner token.
bool RegisterLateUpdate(const void* owner);
// The LateUpdate pass itself: marks the gameplay tick, then updates the registered sources (through
// AudioSource::Update with their world positions), listeners, reverb zones and listener mixes.
void LateUpdatePass();
void TrackMotionFixed();
void TrackMotion();
void Shutdown();
void AddSource(uint64_t source);
void RemoveSource(uint64_t source);
void AddListener(uint64_t listener);
void RemoveListener(uint64_t listener);
void AddReverbZone(uint64_t zone);
void RemoveReverbZone(uint64_t zone);
// The process-wide count of enabled audio filters after counting one up or down (never below 0); whichever
// engine is installed reads it.
int32_t CountFilter(bool up);
int32_t FilterCount();
// True when the object was not among the last 8 remembered; remembers it. Shutdown forgets them.
bool RememberCue(uint64_t object);
// True when the component's scene resolves and is not being unloaded; sources, listeners and reverb
// zones join the audio scene only then.
bool InLiveScene(const Component* component);
} // namespace AudioScene
} // namespace Quillfern

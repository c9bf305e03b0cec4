#pragma once
// Container playbacks: game-side objects that play an AudioContainer by starting ordinary voices (their
// children) through AudioPlayback::Play and steering them, so the render thread never sees a container.
// A playback lives in a process-wide table whose entries give container handles (bit 31 of the low word
// set); AudioPlayback routes every voice operation on such a handle here. Random containers keep a
// per-container, per-owner memory (sequence cursor, shuffle bag, history) in a registry that outlives
// the playbacks. Main thread only.

#include <Quillfern/Audio/AudioContainers.h>
#include <Quillfern/Audio/AudioEngine.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class AudioClip;

namespace AudioImpl
{
inline constexpr uint32_t ContainerHandleBit = 0x80000000u;
inline constexpr bool IsContainerHandle(VoiceHandle voice) { return (static_cast<uint32_t>(voice) & ContainerHandleBit) != 0; }

// Saturating conversions of computed sample counts and positions: NaN gives 0, values past the range the
// nearest end.
uint64_t SaturateU64(double value);
int64_t SaturateI64(double value);
uint64_t AddSaturated(uint64_t a, uint64_t b);
uint64_t ShiftTime(uint64_t time, int64_t delta); // time + delta, held to 0..2^64-1
// How far ahead of a clock a start must be scheduled to be met on the render thread: one device period
// (none without a device) and a block.
uint64_t StartMargin();
// The clock a schedule runs on: output positions for a direct bus, which run on while gameplay is paused
// (the mix reads the times of voices on such buses that way), else the gameplay clock.
uint64_t ClockNow(bool direct);

// Beats and bars of one clip: samples per beat = rate x 60 / bpm.
struct BeatClock
{
    uint64_t origin = 0; // the time of beat 0
    double beatsPerMinute = 0.0;
    uint32_t beatsPerBar = 4;
    uint32_t sampleRate = 0;

    double SamplesPerBeat() const;
    bool HasTempo() const { return SamplesPerBeat() > 0.0; }
    uint64_t BeatTime(int64_t beat) const;
    int64_t BeatAt(uint64_t time) const;
    int64_t BarAt(uint64_t time) const;
    // mode 0 at once, 1 the next beat, 2 the next bar line: the first such time at or after t.
    uint64_t NextBoundary(uint8_t mode, uint64_t time) const;
    static BeatClock Make(double beatsPerMinute, uint32_t beatsPerBar);
};

// The operations AudioPlayback forwards for a container handle.
class IAudioComposite
{
public:
    virtual ~IAudioComposite() = default;
    virtual void Update() = 0;
    virtual bool IsFinished() const = 0;
    virtual void Stop() = 0;
    virtual void SetScheduledStartTime(uint64_t time) = 0;
    virtual void SetScheduledEndTime(uint64_t time) = 0;
    virtual void Pause() = 0;
    virtual void UnPause() = 0;
    virtual void SetVolume(float value) = 0;
    virtual void SetPitch(float value) = 0;
    virtual void SetStereoPan(float value) = 0;
    virtual void SetLoop(bool value) = 0;
    virtual void SetOutput(BusHandle bus) = 0;
    virtual void SetReverbZoneMix(float value) = 0;
    virtual void Set3DSettings(const Audio3DSettings& settings) = 0;
    virtual void SetCurves(const AudioSourceCurves* curves) = 0;
    virtual void SetMotion(const Vec3& position, const Vec3& velocity) = 0;
    virtual void SetFilters(const AudioFilterDesc* filters, uint64_t count) = 0;
    virtual void SetFilterParameter(uint32_t filter, uint32_t parameter, float value) = 0;
    virtual void SetGeneratorParameter(uint32_t index, float value) = 0;
    virtual void SetBypassEffects(bool value) = 0;
    virtual void SetBypassListenerEffects(bool value) = 0;
    virtual uint64_t GetTimeSamples() const = 0;
    virtual void SetTimeSamples(uint64_t samples) = 0;
    virtual bool IsPlaying() const = 0;
    virtual void SetPriority(int32_t value) = 0;
    virtual bool IsVirtual() const = 0;
    // Writes up to voices.size() child handles; returns the number of children.
    virtual uint32_t GetVoices(std::span<VoiceHandle> voices) const = 0;
    virtual void SwitchToClip(std::string_view name) = 0;
    virtual void SetLayerVolume(uint32_t layer, float volume) = 0;
    virtual bool GetBeatClock(BeatClock& clock) const = 0;
    virtual bool IsDirect() const = 0;
    // More will be started although no child may be playing now.
    virtual bool IsPending() const = 0;
    virtual void ShiftSchedule(int64_t delta) = 0;
    virtual void ApplyLoop() = 0;
};

struct ContainerChild
{
    VoiceHandle voice = 0; // may itself be a container handle
    float volumeFactor = 1.0f;
    float pitchFactor = 1.0f;
    uint64_t startTime = 0;
    uint64_t startOffset = 0;
    int32_t index = 0; // the element, layer or clip it plays
};

// What all kinds share: the copied play description, the children and the forwarding operations.
class AudioContainerPlayback : public IAudioComposite
{
public:
    AudioContainerPlayback(uint64_t container, const AudioPlayDesc& desc);
    ~AudioContainerPlayback() override;

    bool IsFinished() const override;
    void Stop() override;
    void SetScheduledStartTime(uint64_t time) override;
    void SetScheduledEndTime(uint64_t time) override;
    void Pause() override;
    void UnPause() override;
    void SetVolume(float value) override;
    void SetPitch(float value) override;
    void SetStereoPan(float value) override;
    void SetLoop(bool value) override;
    void SetOutput(BusHandle bus) override;
    void SetReverbZoneMix(float value) override;
    void Set3DSettings(const Audio3DSettings& settings) override;
    void SetCurves(const AudioSourceCurves* curves) override;
    void SetMotion(const Vec3& position, const Vec3& velocity) override;
    void SetFilters(const AudioFilterDesc* filters, uint64_t count) override;
    void SetFilterParameter(uint32_t filter, uint32_t parameter, float value) override;
    // Kept nowhere: it goes to the children playing now (those that aren't generators ignore it).
    void SetGeneratorParameter(uint32_t index, float value) override;
    void SetBypassEffects(bool value) override;
    void SetBypassListenerEffects(bool value) override;
    uint64_t GetTimeSamples() const override;
    void SetTimeSamples(uint64_t samples) override;
    bool IsPlaying() const override;
    void SetPriority(int32_t value) override;
    bool IsVirtual() const override;
    uint32_t GetVoices(std::span<VoiceHandle> voices) const override;
    void SwitchToClip(std::string_view) override {}
    void SetLayerVolume(uint32_t, float) override {}
    bool GetBeatClock(BeatClock&) const override { return false; }
    bool IsDirect() const override { return Direct; }
    void ShiftSchedule(int64_t) override {}
    void ApplyLoop() override;

    VoiceHandle PlayChild(uint64_t resource, uint64_t startTime, uint64_t startOffset, bool loop, float volumeFactor,
                          float pitchFactor, int32_t index);
    void PruneChildren();
    // The container asset, or null once it no longer resolves.
    AudioContainer* Container() const;
    uint64_t Resource() const { return ContainerHandle; }
    uint64_t Now() const;
    // The first time a start scheduled now is sure to meet on the render thread.
    uint64_t EarliestStart() const;
    const std::vector<ContainerChild>& Children() const { return ChildList; }

protected:
    struct OwnFilter
    {
        std::string effectName;
        std::vector<float> values;
        bool hasCurve = false;
        AnimationCurve curve;
        int32_t curveParameter = -1;
    };

    std::vector<ContainerChild> ChildList;
    bool Direct = false;
    float Volume = 1.0f;
    float Pitch = 1.0f;
    bool Loop = false;
    uint64_t StartOffset = 0;
    uint64_t StartTime = 0;
    bool Stopped = false;
    bool Paused = false;
    uint64_t PauseTime = 0;
    uint64_t EndTime = 0;
    uint64_t ContainerHandle = 0;
    Asset* HeldAsset = nullptr;
    float StereoPan = 0.0f;
    BusHandle Output = 0;
    float ReverbZoneMix = 1.0f;
    Audio3DSettings Settings3D;
    AudioSourceCurves Curves;
    bool HasCurves = false;
    Vec3 Position{0.0f, 0.0f, 0.0f};
    Vec3 Velocity{0.0f, 0.0f, 0.0f};
    int32_t Priority = 128;
    uint64_t Concurrency = 0;
    uint64_t Owner = 0;
    bool BypassEffects = false;
    bool BypassListenerEffects = false;
    std::vector<OwnFilter> Filters;
};

// Makes the playback of the container's kind, or null (a container that contains itself, a kind that
// starts nothing, another kind).
std::unique_ptr<AudioContainerPlayback> CreateContainerPlayback(uint64_t handle, AudioContainer* container,
                                                                const AudioPlayDesc& desc);
// True when the container reaches root through its children, or the nesting passes depth 63.
bool ContainsSelf(const AudioContainer* root, const AudioContainer* container, uint32_t depth);
// Output samples a clip lasts at the pitch; 0 when that can't be computed.
uint64_t ClipDurationSamples(uint64_t resource, double pitch);
AudioContainer* ResolveContainer(uint64_t handle);
// A clip's length in frames and its frequency; both 0 when the resource is not an AudioClip.
void ClipInfo(uint64_t resource, uint64_t& frames, uint32_t& frequency);

namespace ContainerPlaybackTable
{
// The container handle, or 0 (a null playback, or the audio system not up, which destroys it).
VoiceHandle Add(std::unique_ptr<AudioContainerPlayback> playback);
IAudioComposite* Find(VoiceHandle handle);
void UpdateAll();
void Shutdown();
// Test access: the generation an entry will hand out next.
void SetGeneration(uint32_t index, uint32_t generation);
} // namespace ContainerPlaybackTable

struct RandomState
{
    uint32_t cursor = 0;
    std::vector<uint32_t> bag;
    std::vector<uint32_t> history; // oldest first, at most 64
    uint32_t elementCount = 0;
};

namespace RandomStateRegistry
{
RandomState& StateFor(uint64_t container, uint64_t owner);
void Shutdown();
// Adds the container to the reported set; true when it was not there yet.
bool NoteSelfContaining(uint64_t container);
} // namespace RandomStateRegistry

namespace ContainerRandom
{
// Replaces the seed (the registry seeds from the steady clock when first made).
void Seed(uint64_t seed);
double Next01();
double Range(double a, double b);
int32_t Below(int32_t n);
} // namespace ContainerRandom

// Returns the element index to play, or -1 when none is playable.
int32_t PickElement(const AudioRandomContainer& container, RandomState& state);
// max(0, automaticTriggerTime plus its randomization), seconds.
double TriggerInterval(const AudioRandomContainer& container);
// The loop count with its randomization: at least 1, computed without overflow.
int64_t RandomLoopCount(const AudioRandomContainer& container);

// A kind's playback once its Start began something; otherwise stopped and null.
template <typename Kind> std::unique_ptr<AudioContainerPlayback> StartedOrNull(std::unique_ptr<Kind> playback)
{
    if (playback->Start())
        return playback;
    playback->Stop();
    return nullptr;
}

std::unique_ptr<AudioContainerPlayback> MakeRandomPlayback(uint64_t handle, const AudioPlayDesc& desc);
std::unique_ptr<AudioContainerPlayback> MakeLayeredPlayback(uint64_t handle, const AudioPlayDesc& desc);
std::unique_ptr<AudioContainerPlayback> MakeInteractivePlayback(uint64_t handle, const AudioPlayDesc& desc);

// Plays the resource from the clock's next boundary (mode as in BeatClock::NextBoundary) after the earliest start.
VoiceHandle PlayQuantized(uint64_t resource, const BeatClock& clock, uint8_t mode, AudioPlayDesc desc);

// Opened around each outer container start and each playback update: the nested container playbacks
// started inside share one bounded allowance.
struct ContainerStartScope
{
    explicit ContainerStartScope(uint64_t container);
    ~ContainerStartScope();
    ContainerStartScope(const ContainerStartScope&) = delete;
    ContainerStartScope& operator=(const ContainerStartScope&) = delete;
};

// AudioPlayback::Play of a container: the playback made and entered, or 0 (also past the nested allowance).
VoiceHandle PlayContainer(uint64_t resource, const AudioPlayDesc& desc);
} // namespace AudioImpl
} // namespace Quillfern

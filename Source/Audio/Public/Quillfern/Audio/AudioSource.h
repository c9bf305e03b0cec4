#pragma once
// AudioSource: plays an audio resource from its object, in 2D or 3D, through a mixer group.

#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
class AudioConcurrency;
class AudioMixerGroup;
class AudioResource;

// One of the source's four curves.
enum class AudioSourceCurveType : uint8_t
{
    CustomRolloff = 0,
    SpatialBlend = 1,
    ReverbZoneMix = 2,
    Spread = 3,
};

// Reflected "AudioSource": base Component, creatable; twenty-seven fields.
class AudioSource : public Component
{
    QF_REFLECTED(AudioSource, Component)
public:
    AudioSource();
    ~AudioSource() override;

    // Joins the audio scene's LateUpdate pass when its scene is live (AudioScene::InLiveScene), and leaves it.
    void OnEnable() override;
    void OnDisable() override;
    // Once a frame from the audio scene's LateUpdate pass, with the object's world position and velocity.
    void Update(const Vec3& worldPosition, const Vec3& worldVelocity);

    // The cue handler for AudioResource: plays the cued resource as a one-shot on the target object's
    // AudioSource at the cue's value times _volume; warns once per object that has no AudioSource.
    static bool CueOnSource(const AudioCue& cue, void* userData);
    // Registers CueOnSource for AudioResource; ERROR "couldn't register the audio cue handler" on refusal.
    static bool RegisterSourceCues(const void* owner);

    Handle<AudioResource> _resource;
    Handle<AudioMixerGroup> _output;
    bool _mute = false;
    bool _spatialize = false;
    bool _spatializePostEffects = false;
    bool _bypassEffects = false;
    bool _bypassListenerEffects = false;
    bool _bypassReverbZones = false;
    bool _playOnAwake = true;
    bool _loop = false;
    int32_t _priority = 128; // 0 most important, 256 least
    Handle<AudioConcurrency> _concurrency;
    float _volume = 1.0f;
    float _pitch = 1.0f;
    float _stereoPan = 0.0f;
    float _spatialBlend = 0.0f; // 0 2D, 1 3D
    float _reverbZoneMix = 1.0f;
    float _dopplerLevel = 1.0f;
    float _spread = 0.0f; // degrees
    AudioRolloffMode _rolloffMode = AudioRolloffMode::Logarithmic;
    float _minDistance = 1.0f;
    float _maxDistance = 500.0f;
    AnimationCurve _customRolloffCurve{Memory::GetResource(MemoryTag::Scene)};
    // Over distance, like the rolloff curve; empty curves leave the plain values in force.
    AnimationCurve _spatialBlendCurve{Memory::GetResource(MemoryTag::Scene)};
    AnimationCurve _spreadCurve{Memory::GetResource(MemoryTag::Scene)};
    AnimationCurve _reverbZoneMixCurve{Memory::GetResource(MemoryTag::Scene)};
    float _occlusion = 0.0f;

    // Playing. Each warns "Can not play a disabled audio source ('{}')" and does nothing unless the
    // component is active and enabled.
    void Play();
    void PlayDelayed(float seconds);
    void PlayScheduled(uint64_t startTime);
    void PlayOneShot(uint64_t resource, float volumeScale);
    // Stops every voice at once: IsPlaying is false right after.
    void Stop();
    void Pause();
    void UnPause();
    bool IsPlaying() const;
    bool IsVirtual() const;
    void SetScheduledStartTime(uint64_t time);
    void SetScheduledEndTime(uint64_t time);
    uint64_t GetTimeSamples() const;
    void SetTimeSamples(uint64_t samples);
    float GetTime() const;
    void SetTime(float seconds);
    AnimationCurve GetCustomCurve(AudioSourceCurveType type) const;
    void SetCustomCurve(AudioSourceCurveType type, const AnimationCurve& curve);

    // The values handed to the voices, derived from the fields (a NaN goes to the lower bound).
    float EffectiveVolume() const;
    float EffectivePitch() const;
    float EffectiveStereoPan() const;
    int32_t EffectivePriority() const;
    float EffectiveReverbZoneMix() const;
    BusHandle EffectiveOutput() const;
    Audio3DSettings Effective3DSettings() const;
    // Null when all four pushed curves are empty.
    const AudioSourceCurves* CurvesPointer() const;

    VoiceHandle MainVoice() const { return mainVoice; }
    size_t OneShotCount() const { return oneShots.size(); }

    // The values last handed to the voices; each update compares the derived values with these and sends
    // only what changed. They start as a default source's derived values, so a default source sends nothing.
    struct PushedState
    {
        float volume = 1.0f;
        float pitch = 1.0f;
        float stereoPan = 0.0f;
        int32_t priority = 128;
        bool loop = false;
        BusHandle output = 0;
        Audio3DSettings settings3D;
        bool bypassEffects = false;
        bool bypassListenerEffects = false;
        float reverbZoneMix = 1.0f;
    };
    struct OneShot
    {
        VoiceHandle voice = 0;
        float scale = 1.0f;
    };
    struct CachedFilter
    {
        std::string effect;
        uint32_t firstParameter = 0;
        uint32_t parameterCount = 0;
        AnimationCurve curve{Memory::GetResource(MemoryTag::Scene)};
        int32_t curveParameter = 0;
    };

    PushedState pushed;
    VoiceHandle mainVoice = 0;
    std::pmr::vector<OneShot> oneShots{Memory::GetResource(MemoryTag::Scene)};
    AudioSourceCurves pushedCurves{AnimationCurve{Memory::GetResource(MemoryTag::Audio)}, AnimationCurve{Memory::GetResource(MemoryTag::Audio)},
                                   AnimationCurve{Memory::GetResource(MemoryTag::Audio)}, AnimationCurve{Memory::GetResource(MemoryTag::Audio)}};
    std::pmr::vector<CachedFilter> filterCache{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<float> filterParameters{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<AudioFilterDesc> filterDescs{Memory::GetResource(MemoryTag::Scene)};
    Vec3 velocity{0.0f, 0.0f, 0.0f};
    uint64_t pendingStart = 0;
    bool paused = false;
    bool playOnEnable = false;
    uint8_t velocityMode = 0; // 1 fixed-step velocity, 2 per-frame velocity, 0 fixed-step where measured

private:
    void StopVoices();
    void StartMain(uint64_t startTime, uint64_t startPosition);
    bool CheckPlayable() const;
    void SyncFilters();
    void SyncBypass();
    void SyncCurves();
    AudioPlayDesc BuildDesc(uint64_t startTime, uint64_t startPosition) const;
    void RebuildFilterDescs();
    // The main voice (when there is one), then the one-shots in start order.
    template <typename F> void ForEachVoice(F&& f) const
    {
        if (mainVoice != 0)
            f(mainVoice);
        for (const OneShot& shot : oneShots)
            f(shot.voice);
    }
};
} // namespace Quillfern

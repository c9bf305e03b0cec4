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
#include <vector>

namespace Quillfern
{
class AudioConcurrency;
class AudioMixerGroup;
class AudioResource;

// Reflected "AudioSource": base Component, creatable; twenty-seven fields.
class AudioSource : public Component
{
    QF_REFLECTED(AudioSource, Component)
public:
    AudioSource();
    ~AudioSource() override = default;

    // Joins and leaves the audio scene's LateUpdate pass.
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

    // The values last sent to the voices. The per-frame sync compares the fields with these and sends
    // only what changed, so they start equal to the field defaults.
    struct PushedState
    {
        float volume = 1.0f;
        float pitch = 1.0f;
        float stereoPan = 0.0f;
        int32_t priority = 128;
        float spatialBlend = 0.0f;
        float reverbZoneMix = 1.0f;
        float dopplerLevel = 1.0f;
        float spread = 0.0f;
        AudioRolloffMode rolloffMode = AudioRolloffMode::Logarithmic;
        float minDistance = 1.0f;
        float maxDistance = 500.0f;
    };
    PushedState pushed;
    Vec3 position{0.0f, 0.0f, 0.0f}; // as the last scene pass saw it
    Vec3 velocity{0.0f, 0.0f, 0.0f};

    // Voice bookkeeping: the mixer side lives in the Audio memory, the scene side in the Scene memory.
    std::pmr::vector<uint32_t> voices{Memory::GetResource(MemoryTag::Audio)};
    std::pmr::vector<uint32_t> pendingCommands{Memory::GetResource(MemoryTag::Audio)};
    std::pmr::vector<float> voiceGains{Memory::GetResource(MemoryTag::Audio)};
    std::pmr::vector<uint64_t> scheduledStarts{Memory::GetResource(MemoryTag::Audio)};
    std::pmr::vector<uint64_t> finishedVoices{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint64_t> oneShots{Memory::GetResource(MemoryTag::Scene)};
};
} // namespace Quillfern

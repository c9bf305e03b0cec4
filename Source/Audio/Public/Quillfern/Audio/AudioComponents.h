#pragma once
// The scene's ears and acoustics: AudioListener, AudioReverbZone, the reverb presets, and the six audio
// filter components whose chain on an object feeds its source's voices or its listener's bus. These only
// register themselves and describe their parameters; the audio engine does the per-frame work.

#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace Quillfern
{
class AudioMixerGroup;

enum class AudioReverbPreset : uint8_t
{
    Off = 0,
    Generic = 1,
    PaddedCell = 2,
    Room = 3,
    Bathroom = 4,
    Livingroom = 5,
    Stoneroom = 6,
    Auditorium = 7,
    Concerthall = 8,
    Cave = 9,
    Arena = 10,
    Hangar = 11,
    CarpetedHallway = 12,
    Hallway = 13,
    StoneCorridor = 14,
    Alley = 15,
    Forest = 16,
    City = 17,
    Mountains = 18,
    Quarry = 19,
    Plain = 20,
    ParkingLot = 21,
    SewerPipe = 22,
    Underwater = 23,
    Drugged = 24,
    Dizzy = 25,
    Psychotic = 26,
    User = 27, // the component's own values
};
QF_REFLECT_ENUM(AudioReverbPreset, Off, Generic, PaddedCell, Room, Bathroom, Livingroom, Stoneroom, Auditorium, Concerthall,
                Cave, Arena, Hangar, CarpetedHallway, Hallway, StoneCorridor, Alley, Forest, City, Mountains, Quarry, Plain,
                ParkingLot, SewerPipe, Underwater, Drugged, Dizzy, Psychotic, User)

// One preset row: levels in millibels, times in seconds, references in hertz, diffusion and density in percent.
struct ReverbPresetValues
{
    float room, roomHF, roomLF, decayTime, decayHFRatio, reflections, reflectionsDelay, reverb, reverbDelay, hfReference,
        lfReference, diffusion, density;
};

namespace ReverbPresets
{
inline constexpr uint32_t Count = 27;
// The row of a preset; a value outside Off..Psychotic answers the Off row.
const ReverbPresetValues& Get(uint32_t preset);
inline constexpr uint32_t SfxReverbParameterCount = 14;
// The "SFX Reverb" effect's fourteen parameters for a row, with a dry level of 0.
std::array<float, SfxReverbParameterCount> ToSfxReverbParameters(const ReverbPresetValues& row);
} // namespace ReverbPresets

// Reflected "AudioListener": the object that hears the scene.
class AudioListener : public Component
{
    QF_REFLECTED(AudioListener, Component)
public:
    AudioListener() = default;
    ~AudioListener() override;
    void OnEnable() override;
    void OnDisable() override;

    // Where the listener's filter bus and reverb return go; null or stale: the device output.
    Handle<AudioMixerGroup> _output;
};

// Reflected "AudioReverbZone": a sphere with a reverb character.
class AudioReverbZone : public Component
{
    QF_REFLECTED(AudioReverbZone, Component)
public:
    AudioReverbZone() = default;
    ~AudioReverbZone() override;
    void OnEnable() override;
    void OnDisable() override;

    // The values in force: the preset's row, or the zone's own thirteen for User.
    ReverbPresetValues Values() const;
    // 1 within the minimum distance, fading to 0 at the maximum; 0 when the maximum is not above the minimum
    // and the listener is beyond the minimum.
    float WeightAt(float distance) const;

    float _minDistance = 10.0f;
    float _maxDistance = 15.0f;
    AudioReverbPreset _reverbPreset = AudioReverbPreset::Generic;
    float _room = -1000.0f;
    float _roomHF = -100.0f;
    float _roomLF = 0.0f;
    float _decayTime = 1.49f;
    float _decayHFRatio = 0.83f;
    float _reflections = -2602.0f;
    float _reflectionsDelay = 0.007f;
    float _reverb = 200.0f;
    float _reverbDelay = 0.011f;
    float _hfReference = 5000.0f;
    float _lfReference = 250.0f;
    float _diffusion = 100.0f;
    float _density = 100.0f;
};

// A zone as the listener's reverb blend sees it.
struct ReverbZoneSample
{
    ReverbPresetValues values;
    float weight = 0.0f;
};
// The listener's reverb from the zones around it: levels blended as amplitudes, the rest as weighted
// means, the room level by the raw weights; the Off row when no zone weighs above 0.
ReverbPresetValues BlendReverbZones(const ReverbZoneSample* zones, uint32_t count);

inline constexpr uint32_t MaxFilterChain = 16;
inline constexpr uint32_t MaxFilterParameters = 14;

// What AudioFilter::CollectChain fills; a fixed-capacity value the caller keeps on its stack.
struct AudioFilterChain
{
    uint32_t count = 0;
    uint64_t components[MaxFilterChain] = {};
    std::string_view effects[MaxFilterChain] = {};
    uint32_t firstParameter[MaxFilterChain] = {};
    uint32_t parameterCount[MaxFilterChain] = {};
    float parameters[MaxFilterChain * MaxFilterParameters] = {};
    const AnimationCurve* curves[MaxFilterChain] = {};
    int32_t curveParameter[MaxFilterChain] = {};
};

// Reflected "AudioFilter": abstract base of the six filter components.
class AudioFilter : public Component
{
    QF_REFLECTED(AudioFilter, Component)
public:
    AudioFilter() = default;
    ~AudioFilter() override;
    void OnEnable() override;
    void OnDisable() override;

    // Writes the effect's parameters at out (at most MaxFilterParameters) and returns the effect's name.
    virtual std::string_view Describe(float* out, uint32_t& count) const = 0;
    // A curve driving one parameter (its index through parameter), or null.
    virtual const AnimationCurve* GetParameterCurve(int32_t& /*parameter*/) const { return nullptr; }

    // The enabled filters of the object in component order, at most maximum (held at 16).
    static void CollectChain(const SceneObject* object, uint32_t maximum, AudioFilterChain& chain);

    bool counted = false;
};

class AudioLowPassFilter : public AudioFilter
{
    QF_REFLECTED(AudioLowPassFilter, AudioFilter)
public:
    std::string_view Describe(float* out, uint32_t& count) const override;
    const AnimationCurve* GetParameterCurve(int32_t& parameter) const override;
    // The cutoff as a curve normalized to 10..22000 Hz.
    AnimationCurve GetCustomCutoffCurve() const;
    void SetCustomCutoffCurve(const AnimationCurve& curve);

    float _cutoffFrequency = 5000.0f;
    AnimationCurve _cutoffCurve{Memory::GetResource(MemoryTag::Scene)};
    float _lowpassResonanceQ = 1.0f;
};

class AudioHighPassFilter : public AudioFilter
{
    QF_REFLECTED(AudioHighPassFilter, AudioFilter)
public:
    std::string_view Describe(float* out, uint32_t& count) const override;
    float _cutoffFrequency = 5000.0f;
    float _highpassResonanceQ = 1.0f;
};

class AudioEchoFilter : public AudioFilter
{
    QF_REFLECTED(AudioEchoFilter, AudioFilter)
public:
    std::string_view Describe(float* out, uint32_t& count) const override;
    float _delay = 500.0f; // milliseconds
    float _decayRatio = 0.5f;
    float _wetMix = 1.0f;
    float _dryMix = 1.0f;
};

class AudioDistortionFilter : public AudioFilter
{
    QF_REFLECTED(AudioDistortionFilter, AudioFilter)
public:
    std::string_view Describe(float* out, uint32_t& count) const override;
    float _distortionLevel = 0.5f;
};

class AudioReverbFilter : public AudioFilter
{
    QF_REFLECTED(AudioReverbFilter, AudioFilter)
public:
    std::string_view Describe(float* out, uint32_t& count) const override;
    AudioReverbPreset _reverbPreset = AudioReverbPreset::User;
    float _dryLevel = 0.0f;
    float _room = 0.0f;
    float _roomHF = 0.0f;
    float _roomLF = 0.0f;
    float _decayTime = 1.0f;
    float _decayHFRatio = 0.5f;
    float _reflectionsLevel = -10000.0f;
    float _reflectionsDelay = 0.0f;
    float _reverbLevel = 0.0f;
    float _reverbDelay = 0.04f;
    float _hfReference = 5000.0f;
    float _lfReference = 250.0f;
    float _diffusion = 100.0f;
    float _density = 100.0f;
};

class AudioChorusFilter : public AudioFilter
{
    QF_REFLECTED(AudioChorusFilter, AudioFilter)
public:
    std::string_view Describe(float* out, uint32_t& count) const override;
    float _dryMix = 0.5f;
    float _wetMix1 = 0.5f;
    float _wetMix2 = 0.5f;
    float _wetMix3 = 0.5f;
    float _delay = 40.0f; // milliseconds
    float _rate = 0.8f;   // hertz
    float _depth = 0.03f;
    float _feedback = 0.0f;
};
} // namespace Quillfern

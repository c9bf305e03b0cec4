#pragma once
// The three audio container assets: the random container (one element at a time, with randomized level
// and pitch and automatic re-triggering), the layered container (every layer at once) and the
// interactive container (named clips with tempo and beat-aligned transitions). They are data: the audio
// engine reads their fields when it plays them. Each declares its importer by file extension.

#include <Quillfern/Audio/AudioResource.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
enum class AudioRandomContainerTriggerMode : uint8_t
{
    Manual = 0,    // each play starts one element
    Automatic = 1, // one play starts a self-re-triggering sequence
};
QF_REFLECT_ENUM(AudioRandomContainerTriggerMode, Manual, Automatic)

enum class AudioRandomContainerPlaybackMode : uint8_t
{
    Sequential = 0,
    Shuffle = 1,
    Random = 2,
};
QF_REFLECT_ENUM(AudioRandomContainerPlaybackMode, Sequential, Shuffle, Random)

enum class AudioRandomContainerAutomaticTriggerMode : uint8_t
{
    Pulse = 0,  // triggers every automaticTriggerTime
    Offset = 1, // the next trigger follows the element's end plus automaticTriggerTime
};
QF_REFLECT_ENUM(AudioRandomContainerAutomaticTriggerMode, Pulse, Offset)

enum class AudioRandomContainerLoopMode : uint8_t
{
    Infinite = 0, // until stopped
    Clips = 1,    // loopCount (plus its random addition, at least 1) elements
    Cycles = 2,   // that number times the taking-part elements
};
QF_REFLECT_ENUM(AudioRandomContainerLoopMode, Infinite, Clips, Cycles)

// One candidate of a random container; it takes part when enabled and it has a resource.
struct AudioRandomContainerElement
{
    QF_REFLECTED_STRUCT(AudioRandomContainerElement)
public:
    Handle<AudioResource> resource;
    bool enabled = true;
    float volume = 1.0f;
};

// Reflected "AudioRandomContainer": base AudioContainer, creatable; imports ".randomcontainer".
class AudioRandomContainer : public AudioContainer
{
    QF_REFLECTED(AudioRandomContainer, AudioContainer)
public:
    AudioRandomContainer() = default;
    ~AudioRandomContainer() override = default;

    float volume = 1.0f;
    Vec2 volumeRandomizationRange{0.0f, 0.0f}; // dB; each end held to -80..0 when played
    float pitch = 0.0f;                        // cents
    Vec2 pitchRandomizationRange{0.0f, 0.0f};  // cents; with pitch held to -1902..1902 when played
    std::pmr::vector<AudioRandomContainerElement> elements{Memory::GetResource(MemoryTag::Asset)};
    AudioRandomContainerTriggerMode triggerMode = AudioRandomContainerTriggerMode::Manual;
    AudioRandomContainerPlaybackMode playbackMode = AudioRandomContainerPlaybackMode::Shuffle;
    int32_t avoidRepeatingLast = 1;
    AudioRandomContainerAutomaticTriggerMode automaticTriggerMode = AudioRandomContainerAutomaticTriggerMode::Pulse;
    float automaticTriggerTime = 1.0f; // seconds
    Vec2 automaticTriggerTimeRandomizationRange{0.0f, 0.0f};
    AudioRandomContainerLoopMode loopMode = AudioRandomContainerLoopMode::Infinite;
    int32_t loopCount = 1;
    Vec2I loopCountRandomizationRange{0, 0};
};

// One layer of a layered container; layers without a resource are skipped.
struct AudioLayeredContainerLayer
{
    QF_REFLECTED_STRUCT(AudioLayeredContainerLayer)
public:
    Handle<AudioResource> resource;
    float volume = 1.0f;
};

// Reflected "AudioLayeredContainer": base AudioContainer, creatable; imports ".layeredcontainer".
class AudioLayeredContainer : public AudioContainer
{
    QF_REFLECTED(AudioLayeredContainer, AudioContainer)
public:
    AudioLayeredContainer() = default;
    ~AudioLayeredContainer() override = default;

    std::pmr::vector<AudioLayeredContainerLayer> layers{Memory::GetResource(MemoryTag::Asset)};
};

enum class AudioInteractiveAutoAdvanceMode : uint8_t
{
    Disabled = 0,
    Enabled = 1,      // on to nextClip
    ReturnToHold = 2, // back to the held clip, clearing the hold
};
QF_REFLECT_ENUM(AudioInteractiveAutoAdvanceMode, Disabled, Enabled, ReturnToHold)

enum class AudioInteractiveTransitionFromTime : uint8_t
{
    Immediate = 0,
    NextBeat = 1,
    NextBar = 2,
    End = 3,
};
QF_REFLECT_ENUM(AudioInteractiveTransitionFromTime, Immediate, NextBeat, NextBar, End)

enum class AudioInteractiveTransitionToTime : uint8_t
{
    SamePosition = 0,
    Start = 1,
    PreviousPosition = 2,
};
QF_REFLECT_ENUM(AudioInteractiveTransitionToTime, SamePosition, Start, PreviousPosition)

enum class AudioInteractiveFadeMode : uint8_t
{
    Disabled = 0,
    In = 1,
    Out = 2,
    Cross = 3,
    Automatic = 4, // Cross, or Out when the entered clip begins at its start
};
QF_REFLECT_ENUM(AudioInteractiveFadeMode, Disabled, In, Out, Cross, Automatic)

// A named clip of an interactive container; all zero or empty when added.
struct AudioInteractiveContainerClip
{
    QF_REFLECTED_STRUCT(AudioInteractiveContainerClip)
public:
    std::string name;
    Handle<AudioResource> resource;
    bool loop = false;
    float beatsPerMinute = 0.0f; // 0 or less: the container's
    int32_t beatsPerBar = 0;     // below 1: the container's
    AudioInteractiveAutoAdvanceMode autoAdvance = AudioInteractiveAutoAdvanceMode::Disabled;
    std::string nextClip;
};

// How a switch between two clips happens; empty clip names match any clip.
struct AudioInteractiveContainerTransition
{
    QF_REFLECTED_STRUCT(AudioInteractiveContainerTransition)
public:
    std::string fromClip;
    std::string toClip;
    AudioInteractiveTransitionFromTime fromTime = AudioInteractiveTransitionFromTime::NextBeat;
    AudioInteractiveTransitionToTime toTime = AudioInteractiveTransitionToTime::Start;
    AudioInteractiveFadeMode fade = AudioInteractiveFadeMode::Automatic;
    float fadeBeats = 1.0f;
    std::string fillerClip;
    bool holdPrevious = false;
};

// Reflected "AudioInteractiveContainer": base AudioContainer, creatable; imports ".interactivecontainer".
class AudioInteractiveContainer : public AudioContainer
{
    QF_REFLECTED(AudioInteractiveContainer, AudioContainer)
public:
    AudioInteractiveContainer() = default;
    ~AudioInteractiveContainer() override = default;

    float beatsPerMinute = 120.0f;
    int32_t beatsPerBar = 4;
    std::string initialClip; // empty starts the first clip
    std::pmr::vector<AudioInteractiveContainerClip> clips{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<AudioInteractiveContainerTransition> transitions{Memory::GetResource(MemoryTag::Asset)};
};
} // namespace Quillfern

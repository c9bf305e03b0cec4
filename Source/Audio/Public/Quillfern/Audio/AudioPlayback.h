#pragma once
// Voices and cues. The voice operations forward to the installed audio engine (AudioEngine.h); a 0 or
// finished handle is ignored by setters and answers false or 0. The cue registry: resource types
// register a handler, and an audio cue (an asset, the object it is cued on and a value) goes to the
// handler of the asset's most-derived registered type. The Animator dispatches the audio keys of its
// clips here; AudioSource handles AudioResource. Main thread only.

#include <Quillfern/Audio/AudioEngine.h>

#include <cstdint>
#include <string_view>

namespace Quillfern
{
class TypeInfo;

struct AudioCue
{
    uint64_t asset = 0;  // object handle of the audio asset
    uint64_t target = 0; // object handle of the object the cue plays on
    float value = 0.0f;
};

using AudioCueHandler = bool (*)(const AudioCue& cue, void* userData);

namespace AudioPlayback
{
// Starts the resource (an AudioResource object handle); 0 when nothing started: no running engine, a
// resource the engine can't play, or admission refused. A container resource gives a container handle
// (bit 31 of the low word set) whose playback starts and steers ordinary voices; every operation below
// reaches those voices through it. Volume is held to 0..16, pitch to -3..3, pan to
// -1..1, priority to 0..256 and the reverb-zone mix to 0..1.1.
VoiceHandle Play(uint64_t resource, const AudioPlayDesc& desc);
void Stop(VoiceHandle voice);
void Pause(VoiceHandle voice);
void UnPause(VoiceHandle voice);
bool IsPlaying(VoiceHandle voice);
bool IsVirtual(VoiceHandle voice);
void SetVolume(VoiceHandle voice, float value);
void SetPitch(VoiceHandle voice, float value);
void SetStereoPan(VoiceHandle voice, float value);
void SetReverbZoneMix(VoiceHandle voice, float value);
void SetPriority(VoiceHandle voice, int32_t value);
void SetLoop(VoiceHandle voice, bool value);
void SetBypassEffects(VoiceHandle voice, bool value);
void SetBypassListenerEffects(VoiceHandle voice, bool value);
void SetOutput(VoiceHandle voice, BusHandle bus);
void Set3DSettings(VoiceHandle voice, const Audio3DSettings& settings);
// Null, or all four curves empty, removes the voice's curves.
void SetCurves(VoiceHandle voice, const AudioSourceCurves* curves);
void SetFilters(VoiceHandle voice, const AudioFilterDesc* filters, uint64_t count);
void SetFilterParameter(VoiceHandle voice, uint32_t filter, uint32_t parameter, float value);
void SetMotion(VoiceHandle voice, const Vec3& position, const Vec3& velocity);
// Only for a generator voice (a container's generator children alike): the value reaches the voice's
// sample source (IAudioSampleSource::SetParameter) on the render thread, in order with the other calls.
void SetGeneratorParameter(VoiceHandle voice, uint32_t index, float value);
uint64_t GetTimeSamples(VoiceHandle voice);
void SetTimeSamples(VoiceHandle voice, uint64_t samples);
void SetScheduledStartTime(VoiceHandle voice, uint64_t time);
void SetScheduledEndTime(VoiceHandle voice, uint64_t time);
// Interactive containers: asks for the named clip at the moment the container's rules give.
void SwitchToClip(VoiceHandle voice, std::string_view clip);
// Layered containers: the layer's volume (0..1) on its playing voices.
void SetLayerVolume(VoiceHandle voice, uint32_t layer, float volume);
// The child voices of a container handle: up to capacity written, the child count returned (0 for
// anything else).
uint32_t GetVoices(VoiceHandle voice, VoiceHandle* voices, uint32_t capacity);
// The first output time a start scheduled now is sure to meet: DspTime plus one device period and a block.
uint64_t EarliestStart();
// The output position in samples, never decreasing.
uint64_t DspTime();
// 0 without a device.
uint32_t OutputSampleRate();
// Holds the level to 0..1; when it differs from the live "globalVolume", stores it in the UserProject
// scope, sets it, publishes the change and saves the settings. False without the "Audio" category.
bool SetGlobalVolume(float level);

inline constexpr uint32_t MaxCueHandlers = 16;

// False for a null type or handler, or when MaxCueHandlers other types are already registered;
// registering a type again replaces its handler.
bool RegisterCueHandler(const TypeInfo* type, AudioCueHandler handler, void* userData);
// Removes the type's handler; false when it had none.
bool UnregisterCueHandler(const TypeInfo* type);
// The result of the handler of the most-derived registered type the asset is; false when the asset
// doesn't resolve or no handler matches.
bool DispatchCue(const AudioCue& cue);
} // namespace AudioPlayback
} // namespace Quillfern

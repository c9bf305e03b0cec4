#pragma once
// RecordingAudioEngine: an audio engine that mixes nothing. It records every call that changes state as
// one line of text (its name and its arguments by name), and answers the way a mixing engine does: voice
// handles with non-zero generations that play until stopped, at most 255 buses, unit chains of 1..16
// with exactly one Attenuation, loop routes refused, nested batches, a 48000 Hz stereo output once up
// and the 14 built-in effects registered by name. It also runs the audio scene's registries and the
// LateUpdate pass that hands every registered source its world position. Tests and qfaudio install it
// and read its record; the device engine the module installs extends it and keeps no record unless asked.

#include "AudioBusTable.h"

#include <Quillfern/Audio/AudioEngine.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
struct AudioEngineCall
{
    uint32_t frame = 0;
    std::string name;
    std::string arguments; // " name value name value …", empty without arguments
};

class RecordingAudioEngine : public IAudioEngine
{
public:
    static constexpr uint32_t OutputRate = 48000;
    static constexpr uint32_t OutputChannelCount = 2;
    // The most calls the record holds; when full, the older half is dropped (a long run that never
    // reads its record stays bounded). Readers that need every call take them as they come.
    static constexpr size_t MaxCalls = 65536;

    // The engine the module installs.
    static RecordingAudioEngine& Shared();

    // The frame number stamped on the calls recorded from now on.
    void SetFrame(uint32_t frame) { Frame = frame; }
    // Whether calls are kept as lines (on unless the engine says otherwise); off, nothing is formatted
    // or stored, and a reader that wants the trace turns it on.
    void RecordCalls(bool on) { RecordingCalls = on; }
    bool RecordsCalls() const { return RecordingCalls; }
    const std::vector<AudioEngineCall>& Calls() const { return Record; }
    void ClearCalls() { Record.clear(); }
    // "frame N Name args" lines of every recorded call.
    std::string FormatCalls() const;
    // "Name args" of every recorded call, and the record emptied.
    std::vector<std::string> TakeCalls();
    // Back to a fresh engine: no voices, buses, effects, scene registrations or record.
    void Reset();

    uint32_t BatchDepth() const { return Batches; }
    uint32_t BusCount() const;
    // The game side's bus mirror (slots, routes, sends, volumes).
    const AudioBusTable& BusTable() const { return Buses; }
    const std::vector<uint64_t>& Sources() const { return SourceList; }
    const std::vector<uint64_t>& Listeners() const { return ListenerList; }
    const std::vector<uint64_t>& ReverbZoneHandles() const { return ZoneList; }

    // IAudioEngine
    void Up(AudioSettings& settings) override;
    void Down() override;
    bool IsRunning() const override { return Running; }
    void Pump() override;
    void MarkGameplayTick() override;
    void FlushGameplayClock() override;
    void SetMasterLevel(float level) override;
    void SetListenerPresent(bool present) override;
    uint32_t OutputSampleRate() const override { return Running ? OutputRate : 0; }
    uint32_t OutputChannels() const override { return Running ? OutputChannelCount : 0; }
    uint64_t DspTime() const override { return Dsp; }
    bool IsDirectBus(BusHandle bus) const override
    {
        const uint32_t index = Buses.Resolve(bus);
        return index != 0 && Buses.At(index).Clock == AudioBusClock::Direct;
    }

    VoiceHandle Play(uint64_t resource, const AudioPlayDesc& desc) override;
    void Stop(VoiceHandle voice) override;
    void Pause(VoiceHandle voice) override;
    void UnPause(VoiceHandle voice) override;
    bool IsPlaying(VoiceHandle voice) const override;
    bool IsVirtual(VoiceHandle voice) const override;
    void SetVolume(VoiceHandle voice, float value) override;
    void SetPitch(VoiceHandle voice, float value) override;
    void SetStereoPan(VoiceHandle voice, float value) override;
    void SetReverbZoneMix(VoiceHandle voice, float value) override;
    void SetPriority(VoiceHandle voice, int32_t value) override;
    void SetLoop(VoiceHandle voice, bool value) override;
    void SetBypassEffects(VoiceHandle voice, bool value) override;
    void SetBypassListenerEffects(VoiceHandle voice, bool value) override;
    void SetOutput(VoiceHandle voice, BusHandle bus) override;
    void Set3DSettings(VoiceHandle voice, const Audio3DSettings& settings) override;
    void SetCurves(VoiceHandle voice, const AudioSourceCurves* curves) override;
    void SetFilters(VoiceHandle voice, const AudioFilterDesc* filters, uint64_t count) override;
    void SetFilterParameter(VoiceHandle voice, uint32_t filter, uint32_t parameter, float value) override;
    void SetGeneratorParameter(VoiceHandle voice, uint32_t index, float value) override;
    void SetMotion(VoiceHandle voice, const Vec3& position, const Vec3& velocity) override;
    uint64_t GetTimeSamples(VoiceHandle voice) const override;
    void SetTimeSamples(VoiceHandle voice, uint64_t samples) override;
    void SetScheduledStartTime(VoiceHandle voice, uint64_t time) override;
    void SetScheduledEndTime(VoiceHandle voice, uint64_t time) override;

    void BeginBatch() override;
    void EndBatch() override;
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
    void RetireEffect(IAudioEffectInstance* instance) override;
    void DiscardEffect(IAudioEffectInstance* instance) override;

    void RegisterBuiltinEffects(uint64_t owner) override;
    IAudioEffectDefinition* FindEffect(std::string_view name) const override;
    void ClearEffects() override;
    void ClearSpatializers() override;

    void AddSource(uint64_t source) override;
    void RemoveSource(uint64_t source) override;
    void AddListener(uint64_t listener) override;
    void RemoveListener(uint64_t listener) override;
    void AddReverbZone(uint64_t zone) override;
    void RemoveReverbZone(uint64_t zone) override;
    void TrackMotionFixed() override;
    void TrackMotion() override;
    void LateUpdate() override;
    void ShutdownScene() override;

protected:
    // Frees the slot of a bus whose creation never reached the mix; nothing is recorded.
    void ForgetBus(BusHandle bus);
    bool IsLiveBus(BusHandle bus) { return Buses.Find(bus) != nullptr; }
    AudioBusTable& BusMirror() { return Buses; }
    // Whether a removed bus keeps its slot until the mix confirms the removal (an engine with a mix);
    // otherwise the slot is free at once.
    virtual bool HoldsRemovedBusSlots() const { return false; }
    // The velocity last measured for a source or listener handle (zero before two samples).
    Vec3 MeasuredVelocity(uint64_t handle) const
    {
        const auto found = Motions.find(handle);
        return found != Motions.end() ? found->second.velocity : Vec3{0.0f, 0.0f, 0.0f};
    }

private:
    struct Voice
    {
        uint32_t generation = 0;
        bool playing = false;
        bool paused = false;
        uint64_t timeSamples = 0;
    };
    struct Motion
    {
        Vec3 position{0.0f, 0.0f, 0.0f};
        Vec3 velocity{0.0f, 0.0f, 0.0f};
        bool sampled = false;
    };

    void Add(std::string_view name, std::string arguments = {});
    Voice* FindVoice(VoiceHandle voice);
    const Voice* FindVoice(VoiceHandle voice) const;
    void VoiceCall(std::string_view name, VoiceHandle voice, std::string arguments);
    void SampleMotion(bool fixed);

    uint32_t Frame = 0;
    bool RecordingCalls = true;
    std::vector<AudioEngineCall> Record;
    bool Running = false;
    bool ListenerPresent = false;
    uint32_t Batches = 0;
    uint64_t Dsp = 0;
    std::vector<Voice> Voices;
    AudioBusTable Buses;
    bool BusesWarned = false; // the all-buses-in-use warning, once per Up
    std::vector<std::pair<std::string, IAudioEffectDefinition*>> Effects;
    std::vector<uint64_t> SourceList;
    std::vector<uint64_t> ListenerList;
    std::vector<uint64_t> ZoneList;
    std::unordered_map<uint64_t, Motion> Motions; // by source or listener handle
};
} // namespace Quillfern

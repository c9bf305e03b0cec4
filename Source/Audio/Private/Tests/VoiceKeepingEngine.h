#pragma once
// A test engine for container playbacks: it keeps every started voice with what it was given and every
// later change, plays it until it is stopped, ended by the test or passed by its scheduled end, and
// answers DspTime and WallDspTime with times the test sets.
#include "Containers/AudioContainers.h"
#include "RecordingAudioEngine.h"

#include <utility>
#include <vector>

namespace Quillfern
{
class VoiceKeepingEngine final : public RecordingAudioEngine
{
public:
    struct Voice
    {
        uint64_t resource = 0;
        AudioPlayDesc desc;
        bool playing = true;
        bool paused = false;
        float volume = 1.0f;
        uint64_t startTime = 0;
        uint64_t endTime = 0;
        uint64_t time = 0;
        std::vector<std::pair<uint32_t, float>> generatorParameters;
    };
    std::vector<Voice> Voices;
    uint64_t Now = 0;
    uint64_t Wall = 0; // the output position, which runs on while gameplay is paused

    VoiceHandle Play(uint64_t resource, const AudioPlayDesc& desc) override
    {
        if (!IsRunning() || resource == 0)
            return 0;
        Voice voice;
        voice.resource = resource;
        voice.desc = desc;
        voice.desc.filters = nullptr;
        voice.desc.curves = nullptr;
        voice.volume = desc.volume;
        voice.startTime = desc.startTime;
        voice.time = desc.startPosition;
        Voices.push_back(voice);
        return MakeVoiceHandle(static_cast<uint32_t>(Voices.size() - 1), 1);
    }
    Voice* Find(VoiceHandle handle)
    {
        if (AudioImpl::IsContainerHandle(handle) || VoiceGeneration(handle) != 1 || VoiceSlot(handle) >= Voices.size())
            return nullptr;
        return &Voices[VoiceSlot(handle)];
    }
    const Voice* Find(VoiceHandle handle) const { return const_cast<VoiceKeepingEngine*>(this)->Find(handle); }
    void SetGeneratorParameter(VoiceHandle handle, uint32_t index, float value) override
    {
        if (Voice* voice = Find(handle))
            voice->generatorParameters.emplace_back(index, value);
    }
    void Stop(VoiceHandle handle) override
    {
        if (Voice* voice = Find(handle))
            voice->playing = false;
    }
    void Pause(VoiceHandle handle) override
    {
        if (Voice* voice = Find(handle))
            voice->paused = true;
    }
    void UnPause(VoiceHandle handle) override
    {
        if (Voice* voice = Find(handle))
            voice->paused = false;
    }
    bool IsPlaying(VoiceHandle handle) const override
    {
        const Voice* voice = Find(handle);
        return voice != nullptr && voice->playing;
    }
    void SetVolume(VoiceHandle handle, float value) override
    {
        if (Voice* voice = Find(handle))
            voice->volume = value;
    }
    void SetScheduledStartTime(VoiceHandle handle, uint64_t time) override
    {
        if (Voice* voice = Find(handle))
            voice->startTime = time;
    }
    void SetScheduledEndTime(VoiceHandle handle, uint64_t time) override
    {
        if (Voice* voice = Find(handle))
            voice->endTime = time;
    }
    uint64_t GetTimeSamples(VoiceHandle handle) const override
    {
        const Voice* voice = Find(handle);
        return voice != nullptr ? voice->time : 0;
    }
    void SetTimeSamples(VoiceHandle handle, uint64_t samples) override
    {
        if (Voice* voice = Find(handle))
            voice->time = samples;
    }
    uint64_t DspTime() const override { return Now; }
    uint64_t WallDspTime() const override { return Wall; }
    // Ends every voice whose scheduled end has passed.
    void Advance(uint64_t now)
    {
        Now = now;
        for (Voice& voice : Voices)
            if (voice.endTime != 0 && voice.endTime <= now)
                voice.playing = false;
    }
};

} // namespace Quillfern

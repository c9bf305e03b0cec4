// Container playbacks built from arbitrary field values (counts, enumeration bytes, NaN and huge times and
// tempos, clip names, self-references) and driven for a few frames by random operations on a test engine.
// Nothing may crash, convert out of range or loop without end.
//
// Input: byte 0 picks the container kind, then fields are read from the bytes in order as they are needed
// (missing bytes read as 0); the rest are operations, three bytes each.
#include "../VoiceKeepingEngine.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioContainers.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
struct FuzzBytes
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return value;
    }
    float Float()
    {
        // Small values mostly, raw bit patterns (NaN, infinities, huge) sometimes.
        const uint8_t kind = Byte();
        if (kind < 200)
            return static_cast<float>(static_cast<int8_t>(Byte())) * 0.25f;
        const uint32_t bits = U32();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string Name() { return std::string(1, static_cast<char>('A' + Byte() % 4)); }
};

VoiceKeepingEngine* Engine = nullptr;
std::vector<Object*> Clips;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    Engine = new VoiceKeepingEngine();
    Engine->RecordCalls(false);
    AudioEngine::Install(Engine);
    // Clips of varied lengths and rates, one of them without a rate.
    const uint32_t rates[] = {48000, 44100, 0, 8000};
    const uint64_t lengths[] = {48000, 1, 0, 4000000000ull};
    for (int i = 0; i < 4; ++i)
    {
        auto* clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        clip->_frequency = rates[i];
        clip->_samples = lengths[i];
        Clips.push_back(clip);
    }
    std::atexit([] {
        for (Object* clip : Clips)
            TypeRegistry::DestroyInstance(clip);
        Clips.clear();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    Engine->Reset();
    Engine->Voices.clear();
    Engine->Now = 0;
    static AudioSettings settings;
    Engine->Up(settings);
    AudioImpl::ContainerRandom::Seed(1);

    const uint8_t kind = in.Byte() % 3;
    AudioContainer* container = nullptr;
    auto resource = [&](AudioContainer* self) -> uint64_t {
        const uint8_t pick = in.Byte() % 6;
        if (pick < 4)
            return Clips[pick]->GetHandle();
        return pick == 4 && self != nullptr ? self->GetHandle() : 0;
    };
    if (kind == 0)
    {
        auto* random = static_cast<AudioRandomContainer*>(TypeRegistry::CreateInstance(AudioRandomContainer::StaticType(), MemoryTag::Asset));
        container = random;
        const uint8_t count = in.Byte() % 8;
        for (uint8_t i = 0; i < count; ++i)
        {
            AudioRandomContainerElement element;
            element.resource.Value = resource(random);
            element.enabled = in.Byte() % 4 != 0;
            element.volume = in.Float();
            random->elements.push_back(element);
        }
        random->volume = in.Float();
        random->volumeRandomizationRange = {in.Float(), in.Float()};
        random->pitch = in.Float() * 1000.0f;
        random->pitchRandomizationRange = {in.Float(), in.Float()};
        random->triggerMode = static_cast<AudioRandomContainerTriggerMode>(in.Byte() % 3);
        random->playbackMode = static_cast<AudioRandomContainerPlaybackMode>(in.Byte() % 4);
        random->avoidRepeatingLast = static_cast<int32_t>(in.U32());
        random->automaticTriggerMode = static_cast<AudioRandomContainerAutomaticTriggerMode>(in.Byte() % 3);
        random->automaticTriggerTime = in.Float();
        random->automaticTriggerTimeRandomizationRange = {in.Float(), in.Float()};
        random->loopMode = static_cast<AudioRandomContainerLoopMode>(in.Byte() % 4);
        random->loopCount = static_cast<int32_t>(in.U32());
        random->loopCountRandomizationRange = {static_cast<int32_t>(in.U32()), static_cast<int32_t>(in.U32())};
    }
    else if (kind == 1)
    {
        auto* layered = static_cast<AudioLayeredContainer*>(TypeRegistry::CreateInstance(AudioLayeredContainer::StaticType(), MemoryTag::Asset));
        container = layered;
        const uint8_t count = in.Byte() % 6;
        for (uint8_t i = 0; i < count; ++i)
        {
            AudioLayeredContainerLayer layer;
            layer.resource.Value = resource(layered);
            layer.volume = in.Float();
            layered->layers.push_back(layer);
        }
    }
    else
    {
        auto* music = static_cast<AudioInteractiveContainer*>(TypeRegistry::CreateInstance(AudioInteractiveContainer::StaticType(), MemoryTag::Asset));
        container = music;
        music->beatsPerMinute = in.Float() * 100.0f;
        music->beatsPerBar = static_cast<int32_t>(in.U32());
        music->initialClip = in.Byte() % 3 == 0 ? in.Name() : std::string();
        const uint8_t clips = in.Byte() % 5;
        for (uint8_t i = 0; i < clips; ++i)
        {
            AudioInteractiveContainerClip clip;
            clip.name = in.Name();
            clip.resource.Value = resource(music);
            clip.loop = in.Byte() % 2 != 0;
            clip.beatsPerMinute = in.Float() * 100.0f;
            clip.beatsPerBar = static_cast<int32_t>(in.U32());
            clip.autoAdvance = static_cast<AudioInteractiveAutoAdvanceMode>(in.Byte() % 4);
            clip.nextClip = in.Name();
            music->clips.push_back(clip);
        }
        const uint8_t rules = in.Byte() % 5;
        for (uint8_t i = 0; i < rules; ++i)
        {
            AudioInteractiveContainerTransition rule;
            rule.fromClip = in.Byte() % 2 ? in.Name() : std::string();
            rule.toClip = in.Byte() % 2 ? in.Name() : std::string();
            rule.fromTime = static_cast<AudioInteractiveTransitionFromTime>(in.Byte() % 5);
            rule.toTime = static_cast<AudioInteractiveTransitionToTime>(in.Byte() % 4);
            rule.fade = static_cast<AudioInteractiveFadeMode>(in.Byte() % 6);
            rule.fadeBeats = in.Float();
            rule.fillerClip = in.Byte() % 2 ? in.Name() : std::string();
            rule.holdPrevious = in.Byte() % 2 != 0;
            music->transitions.push_back(rule);
        }
    }

    AudioPlayDesc desc;
    desc.pitch = in.Float();
    desc.volume = in.Float();
    desc.loop = in.Byte() % 2 != 0;
    desc.startTime = in.Byte() % 2 ? in.U32() : 0;
    desc.startPosition = in.U32();
    const VoiceHandle handle = AudioPlayback::Play(container->GetHandle(), desc);

    for (int frame = 0; frame < 64 && in.at < in.size; ++frame)
    {
        const uint8_t op = in.Byte();
        const uint32_t value = in.U32();
        switch (op % 14)
        {
        case 0: AudioPlayback::Pause(handle); break;
        case 1: AudioPlayback::UnPause(handle); break;
        case 2: AudioPlayback::SetVolume(handle, in.Float()); break;
        case 3: AudioPlayback::SetPitch(handle, in.Float()); break;
        case 4: AudioPlayback::SetTimeSamples(handle, value); break;
        case 5: AudioPlayback::SetScheduledStartTime(handle, value); break;
        case 6: AudioPlayback::SetScheduledEndTime(handle, value); break;
        case 7: AudioPlayback::SwitchToClip(handle, in.Name()); break;
        case 8: AudioPlayback::SetLayerVolume(handle, value % 8, in.Float()); break;
        case 9: AudioPlayback::SetLoop(handle, value % 2 != 0); break;
        case 10: AudioPlayback::Stop(handle); break;
        case 11:
            if (!Engine->Voices.empty())
                Engine->Voices[value % Engine->Voices.size()].playing = false;
            break;
        default: break;
        }
        // Time moves by up to about a second a frame.
        Engine->Advance(Engine->Now + value % 50000);
        AudioSystem::Instance().Pump();
        (void)AudioPlayback::IsPlaying(handle);
        (void)AudioPlayback::GetTimeSamples(handle);
    }
    AudioSystem::Instance().Down();
    TypeRegistry::DestroyInstance(container);
    return 0;
}

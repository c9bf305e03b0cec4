// The per-frame cost of idle audio on the recording engine, in the same run: AudioSource::Update of 1000
// playing sources whose fields don't change against an update that pushes every setting each frame, and
// the push of an idle 32-group live mixer against pushing every binding.
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioMixerLive.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr int SourceBenchCount = 1000;

struct SourceBenchData
{
    SourceBenchData()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        AudioEngine::Install(&engine);
        engine.Up(settings);
        engine.RegisterBuiltinEffects(1);
        clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        for (int i = 0; i < SourceBenchCount; ++i)
        {
            auto* source = static_cast<AudioSource*>(TypeRegistry::CreateInstance(AudioSource::StaticType(), MemoryTag::Scene));
            source->mainVoice = AudioPlayback::Play(clip->GetHandle(), AudioPlayDesc{});
            sources.push_back(source);
        }
        std::string text = R"({"groups": [{"id": "G0"})";
        for (int g = 1; g < 32; ++g)
            text += ",{\"id\": \"G" + std::to_string(g) + "\", \"parent\": \"G" + std::to_string((g - 1) / 2) +
                    "\", \"units\": [{\"kind\": \"Attenuation\"}, {\"kind\": \"Effect\", \"id\": \"E\", \"effect\": \"Echo\", \"wetMixing\": true}]}";
        text += "], \"snapshots\": [{\"name\": \"S\"}]}";
        mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
        if (!mixer->ImportText(text, "Bench.mixer") || !AudioMixerLive::ApplyChanges(*mixer))
            std::abort();
        engine.ClearCalls();
    }
    RecordingAudioEngine engine;
    AudioSettings settings;
    AudioClip* clip = nullptr;
    std::vector<AudioSource*> sources;
    AudioMixer* mixer = nullptr;
};

SourceBenchData& SourceBench()
{
    static SourceBenchData data;
    return data;
}

void SourceUpdate_Ours(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    const Vec3 position{1.0f, 2.0f, 3.0f};
    for (auto _ : state)
    {
        for (AudioSource* source : data.sources)
            source->Update(position, Vec3{});
        data.engine.ClearCalls();
    }
}

// Every setting to every voice each frame, as an update that keeps no pushed state would.
void SourceUpdate_Peer(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    const Vec3 position{1.0f, 2.0f, 3.0f};
    for (auto _ : state)
    {
        for (AudioSource* source : data.sources)
        {
            const VoiceHandle voice = source->MainVoice();
            source->velocity = Vec3{};
            AudioPlayback::SetBypassEffects(voice, source->_bypassEffects);
            AudioPlayback::SetBypassListenerEffects(voice, source->_bypassListenerEffects);
            AudioPlayback::SetVolume(voice, source->EffectiveVolume());
            AudioPlayback::SetPitch(voice, source->EffectivePitch());
            AudioPlayback::SetStereoPan(voice, source->EffectiveStereoPan());
            AudioPlayback::SetPriority(voice, source->EffectivePriority());
            AudioPlayback::SetLoop(voice, source->_loop);
            AudioPlayback::SetOutput(voice, source->EffectiveOutput());
            AudioPlayback::SetReverbZoneMix(voice, source->EffectiveReverbZoneMix());
            AudioPlayback::Set3DSettings(voice, source->Effective3DSettings());
            AudioPlayback::SetCurves(voice, source->CurvesPointer());
            AudioPlayback::SetMotion(voice, position, Vec3{});
        }
        data.engine.ClearCalls();
    }
}

void MixerPush_Ours(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    AudioMixerLiveState& live = *AudioMixerLive::Of(*data.mixer);
    for (auto _ : state)
    {
        AudioMixerLive::PushParameters(live, 800);
        data.engine.ClearCalls();
    }
}

// Every binding sent each frame, as a push that doesn't remember what it sent would.
void MixerPush_Peer(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    AudioMixerLiveState& live = *AudioMixerLive::Of(*data.mixer);
    AudioSystem& system = AudioSystem::Instance();
    for (auto _ : state)
    {
        for (const ParameterBinding& binding : live.bindings)
        {
            const float value = AudioMixerLive::ParameterValueToEngine(binding.ref.parameter, binding.Value());
            switch (binding.ref.parameter)
            {
            case MixerParameterKind::Volume: system.SetBusVolume(binding.bus, value, 800); break;
            case MixerParameterKind::Pitch: system.SetBusPitch(binding.bus, value, 800); break;
            case MixerParameterKind::SendLevel:
            case MixerParameterKind::WetLevel: system.SetUnitLevel(binding.bus, binding.unit, value, 800); break;
            default:
                if (binding.effectParameter >= 0)
                    system.SetUnitParameter(binding.bus, binding.unit, static_cast<uint32_t>(binding.effectParameter), value);
                break;
            }
        }
        data.engine.ClearCalls();
    }
}
} // namespace

BENCHMARK(SourceUpdate_Ours);
BENCHMARK(SourceUpdate_Peer);
BENCHMARK(MixerPush_Ours);
BENCHMARK(MixerPush_Peer);

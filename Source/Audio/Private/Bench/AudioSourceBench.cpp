// The per-frame cost of idle audio, in the same run: AudioSource::Update of 1000 playing sources whose
// fields don't change against an update that pushes every setting each frame, and the push of an idle
// 32-group live mixer against pushing every binding. Each pair runs on the recording engine (the engine of
// `qfaudio trace` and the tests, whose calls cost what formatting a record line costs) and, as "...Bare", on an engine
// that only counts calls (so the pair measures the caller's own comparisons against bare virtual calls).
// "SourceUpdateDevice" runs the source pair on the engine the player installs, brought up on the offline
// device; between frames (outside the timing) it pumps and renders a period, as the player's frame does.
#include "AudioDevice.h"
#include "DeviceAudioEngine.h"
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

// An engine that only counts what it is asked, so a benchmark measures its caller rather than an engine.
class BenchCountingEngine final : public IAudioEngine
{
public:
    void Up([[maybe_unused]] AudioSettings& settings) override { ++Calls; }
    void Down() override { ++Calls; }
    bool IsRunning() const override { return true; }
    void Pump() override { ++Calls; }
    void MarkGameplayTick() override { ++Calls; }
    void FlushGameplayClock() override { ++Calls; }
    void SetMasterLevel([[maybe_unused]] float level) override { ++Calls; }
    void SetListenerPresent([[maybe_unused]] bool present) override { ++Calls; }
    uint32_t OutputSampleRate() const override { return 48000; }
    uint32_t OutputChannels() const override { return 2; }
    uint64_t DspTime() const override { return {}; }
    VoiceHandle Play([[maybe_unused]] uint64_t resource, [[maybe_unused]] const AudioPlayDesc& desc) override { ++Calls; return MakeVoiceHandle(1, 1); }
    void Stop([[maybe_unused]] VoiceHandle voice) override { ++Calls; }
    void Pause([[maybe_unused]] VoiceHandle voice) override { ++Calls; }
    void UnPause([[maybe_unused]] VoiceHandle voice) override { ++Calls; }
    bool IsPlaying([[maybe_unused]] VoiceHandle voice) const override { return voice != 0; }
    bool IsVirtual([[maybe_unused]] VoiceHandle voice) const override { return {}; }
    void SetVolume([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] float value) override { ++Calls; }
    void SetPitch([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] float value) override { ++Calls; }
    void SetStereoPan([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] float value) override { ++Calls; }
    void SetReverbZoneMix([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] float value) override { ++Calls; }
    void SetPriority([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] int32_t value) override { ++Calls; }
    void SetLoop([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] bool value) override { ++Calls; }
    void SetBypassEffects([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] bool value) override { ++Calls; }
    void SetBypassListenerEffects([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] bool value) override { ++Calls; }
    void SetOutput([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] BusHandle bus) override { ++Calls; }
    void Set3DSettings([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] const Audio3DSettings& settings) override { ++Calls; }
    void SetCurves([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] const AudioSourceCurves* curves) override { ++Calls; }
    void SetFilters([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] const AudioFilterDesc* filters, [[maybe_unused]] uint64_t count) override { ++Calls; }
    void SetFilterParameter([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] uint32_t filter, [[maybe_unused]] uint32_t parameter, [[maybe_unused]] float value) override { ++Calls; }
    void SetGeneratorParameter([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] uint32_t index, [[maybe_unused]] float value) override { ++Calls; }
    void SetMotion([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] const Vec3& position, [[maybe_unused]] const Vec3& velocity) override { ++Calls; }
    uint64_t GetTimeSamples([[maybe_unused]] VoiceHandle voice) const override { return {}; }
    void SetTimeSamples([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] uint64_t samples) override { ++Calls; }
    void SetScheduledStartTime([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] uint64_t time) override { ++Calls; }
    void SetScheduledEndTime([[maybe_unused]] VoiceHandle voice, [[maybe_unused]] uint64_t time) override { ++Calls; }
    void BeginBatch() override { ++Calls; }
    void EndBatch() override { ++Calls; }
    BusHandle CreateBus([[maybe_unused]] const AudioBusDesc& desc) override { ++Calls; return ++Buses; }
    void DestroyBus([[maybe_unused]] BusHandle bus) override { ++Calls; }
    bool SetBusOutput([[maybe_unused]] BusHandle bus, [[maybe_unused]] BusHandle output) override { ++Calls; return true; }
    bool SetBusUnits([[maybe_unused]] BusHandle bus, [[maybe_unused]] const AudioMixerUnitDesc* units, [[maybe_unused]] uint32_t count) override { ++Calls; return true; }
    void SetBusVolume([[maybe_unused]] BusHandle bus, [[maybe_unused]] float gain, [[maybe_unused]] uint32_t rampSamples) override { ++Calls; }
    void SetBusPitch([[maybe_unused]] BusHandle bus, [[maybe_unused]] float pitch, [[maybe_unused]] uint32_t rampSamples) override { ++Calls; }
    void SetUnitLevel([[maybe_unused]] BusHandle bus, [[maybe_unused]] uint32_t unit, [[maybe_unused]] float level, [[maybe_unused]] uint32_t rampSamples) override { ++Calls; }
    void SetUnitParameter([[maybe_unused]] BusHandle bus, [[maybe_unused]] uint32_t unit, [[maybe_unused]] uint32_t parameter, [[maybe_unused]] float value) override { ++Calls; }
    void SetUnitBypass([[maybe_unused]] BusHandle bus, [[maybe_unused]] uint32_t unit, [[maybe_unused]] bool bypass) override { ++Calls; }
    void SetBusBypassEffects([[maybe_unused]] BusHandle bus, [[maybe_unused]] bool value) override { ++Calls; }
    void SetBusMute([[maybe_unused]] BusHandle bus, [[maybe_unused]] bool value) override { ++Calls; }
    void SetBusSolo([[maybe_unused]] BusHandle bus, [[maybe_unused]] bool value) override { ++Calls; }
    void SetBusClock([[maybe_unused]] BusHandle bus, [[maybe_unused]] AudioBusClock clock, [[maybe_unused]] bool followTimeScale) override { ++Calls; }
    bool SetUnitEffect([[maybe_unused]] BusHandle bus, [[maybe_unused]] uint32_t unit, [[maybe_unused]] IAudioEffectInstance* instance) override { ++Calls; return true; }
    bool DescribeEffectFormat([[maybe_unused]] AudioEffectFormat& format, [[maybe_unused]] const void* context, [[maybe_unused]] const float* values, [[maybe_unused]] uint32_t count) override { format.sampleRate = 48000; format.blockFrames = 256; format.channels = 2; format.parameters = values; format.parameterCount = count; format.context = context; return true; }
    void RetireEffect([[maybe_unused]] IAudioEffectInstance* instance) override { if (instance != nullptr) instance->Release(); }
    void DiscardEffect([[maybe_unused]] IAudioEffectInstance* instance) override { if (instance != nullptr) instance->Release(); }
    void RegisterBuiltinEffects([[maybe_unused]] uint64_t owner) override { ++Calls; }
    IAudioEffectDefinition* FindEffect([[maybe_unused]] std::string_view name) const override { return AudioEffects::Builtin(name); }
    void ClearEffects() override { ++Calls; }
    void ClearSpatializers() override { ++Calls; }
    void AddSource([[maybe_unused]] uint64_t source) override { ++Calls; }
    void RemoveSource([[maybe_unused]] uint64_t source) override { ++Calls; }
    void AddListener([[maybe_unused]] uint64_t listener) override { ++Calls; }
    void RemoveListener([[maybe_unused]] uint64_t listener) override { ++Calls; }
    void AddReverbZone([[maybe_unused]] uint64_t zone) override { ++Calls; }
    void RemoveReverbZone([[maybe_unused]] uint64_t zone) override { ++Calls; }
    void TrackMotionFixed() override { ++Calls; }
    void TrackMotion() override { ++Calls; }
    void LateUpdate() override { ++Calls; }
    void ShutdownScene() override { ++Calls; }
    uint64_t Calls = 0;
    BusHandle Buses = 0;
};

enum class SourceBenchEngine
{
    Recording,
    Bare,
    Device,
};

struct SourceBenchData
{
    SourceBenchData()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        AudioEngine::Install(&engine);
        engine.Up(settings);
        clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        for (int i = 0; i < SourceBenchCount; ++i)
        {
            auto* source = static_cast<AudioSource*>(TypeRegistry::CreateInstance(AudioSource::StaticType(), MemoryTag::Scene));
            source->mainVoice = AudioPlayback::Play(clip->GetHandle(), AudioPlayDesc{});
            sources.push_back(source);
            recordingVoices.push_back(source->mainVoice);
        }
        // The device engine keeps its own voice table: the same sources play there too.
        AudioEngine::Install(&device);
        device.Up(settings);
        for (size_t i = 0; i < sources.size(); ++i)
            deviceVoices.push_back(AudioPlayback::Play(clip->GetHandle(), AudioPlayDesc{}));
        AudioEngine::Install(&engine);
        std::string text = R"({"groups": [{"id": "G0"})";
        for (int g = 1; g < 32; ++g)
            text += ",{\"id\": \"G" + std::to_string(g) + "\", \"parent\": \"G" + std::to_string((g - 1) / 2) +
                    "\", \"units\": [{\"kind\": \"Attenuation\"}, {\"kind\": \"Effect\", \"id\": \"E\", \"effect\": \"Echo\", \"wetMixing\": true}]}";
        text += "], \"snapshots\": [{\"name\": \"S\"}]}";
        mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
        engine.RegisterBuiltinEffects(1);
        if (!mixer->ImportText(text, "Bench.mixer") || !AudioMixerLive::ApplyChanges(*mixer))
            std::abort();
        engine.ClearCalls();
    }
    // Installs the engine the benchmark runs on (with its own voices on the sources), and clears what the
    // recording engine recorded.
    void Use(SourceBenchEngine kind)
    {
        current = kind;
        const bool onDevice = kind == SourceBenchEngine::Device;
        AudioEngine::Install(kind == SourceBenchEngine::Bare ? static_cast<IAudioEngine*>(&bare) : onDevice ? &device : &engine);
        const std::vector<VoiceHandle>& voices = onDevice ? deviceVoices : recordingVoices;
        for (size_t i = 0; i < sources.size(); ++i)
            sources[i]->mainVoice = voices[i];
        engine.ClearCalls();
    }
    // The end of a frame: on the device engine the pump and one rendered period, not timed.
    void EndIteration(benchmark::State& state)
    {
        engine.ClearCalls();
        benchmark::DoNotOptimize(bare.Calls);
        if (current != SourceBenchEngine::Device)
            return;
        state.PauseTiming();
        device.Pump();
        if (!deviceLayer->Pull(period.data(), static_cast<uint32_t>(period.size() / 2)))
            std::abort();
        state.ResumeTiming();
    }
    RecordingAudioEngine engine;
    BenchCountingEngine bare;
    AudioEngineCore::OfflineAudioLayer* deviceLayer = new AudioEngineCore::OfflineAudioLayer(48000, 2);
    DeviceAudioEngine device{std::unique_ptr<AudioEngineCore::AudioDeviceLayer>(deviceLayer)};
    std::vector<float> period = std::vector<float>(2 * 512);
    SourceBenchEngine current = SourceBenchEngine::Recording;
    std::vector<VoiceHandle> recordingVoices;
    std::vector<VoiceHandle> deviceVoices;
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

template <SourceBenchEngine Kind> void SourceUpdateOurs(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    data.Use(Kind);
    const Vec3 position{1.0f, 2.0f, 3.0f};
    for (auto _ : state)
    {
        for (AudioSource* source : data.sources)
            source->Update(position, Vec3{});
        data.EndIteration(state);
    }
}

// Every setting to every voice each frame, as an update that keeps no pushed state would.
template <SourceBenchEngine Kind> void SourceUpdatePeer(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    data.Use(Kind);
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
        data.EndIteration(state);
    }
}

template <bool Bare> void MixerPushOurs(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    data.Use(Bare ? SourceBenchEngine::Bare : SourceBenchEngine::Recording);
    AudioMixerLiveState& live = *AudioMixerLive::Of(*data.mixer);
    for (auto _ : state)
    {
        AudioMixerLive::PushParameters(live, 800);
        data.EndIteration(state);
    }
}

// Every binding sent each frame, as a push that doesn't remember what it sent would.
template <bool Bare> void MixerPushPeer(benchmark::State& state)
{
    SourceBenchData& data = SourceBench();
    data.Use(Bare ? SourceBenchEngine::Bare : SourceBenchEngine::Recording);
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
        data.EndIteration(state);
    }
}
void SourceUpdate_Ours(benchmark::State& state) { SourceUpdateOurs<SourceBenchEngine::Recording>(state); }
void SourceUpdate_Peer(benchmark::State& state) { SourceUpdatePeer<SourceBenchEngine::Recording>(state); }
void SourceUpdateBare_Ours(benchmark::State& state) { SourceUpdateOurs<SourceBenchEngine::Bare>(state); }
void SourceUpdateBare_Peer(benchmark::State& state) { SourceUpdatePeer<SourceBenchEngine::Bare>(state); }
void SourceUpdateDevice_Ours(benchmark::State& state) { SourceUpdateOurs<SourceBenchEngine::Device>(state); }
void SourceUpdateDevice_Peer(benchmark::State& state) { SourceUpdatePeer<SourceBenchEngine::Device>(state); }
void MixerPush_Ours(benchmark::State& state) { MixerPushOurs<false>(state); }
void MixerPush_Peer(benchmark::State& state) { MixerPushPeer<false>(state); }
void MixerPushBare_Ours(benchmark::State& state) { MixerPushOurs<true>(state); }
void MixerPushBare_Peer(benchmark::State& state) { MixerPushPeer<true>(state); }
} // namespace

BENCHMARK(SourceUpdate_Ours);
BENCHMARK(SourceUpdate_Peer);
BENCHMARK(SourceUpdateBare_Ours);
BENCHMARK(SourceUpdateBare_Peer);
BENCHMARK(SourceUpdateDevice_Ours);
BENCHMARK(SourceUpdateDevice_Peer);
BENCHMARK(MixerPush_Ours);
BENCHMARK(MixerPush_Peer);
BENCHMARK(MixerPushBare_Ours);
BENCHMARK(MixerPushBare_Peer);

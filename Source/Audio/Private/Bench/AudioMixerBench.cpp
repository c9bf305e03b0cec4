// Loading a 32-group, 8-snapshot mixer from its cooked record against importing it from its ".mixer"
// text (parse, read and validate), the same mixer in the same run.
#include <Quillfern/Audio/AudioAssets.h>

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

struct MixerBenchData
{
    MixerBenchData()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        text = R"({"groups": [{"id": "G0"})";
        for (int g = 1; g < 32; ++g)
            text += ",{\"id\": \"G" + std::to_string(g) + "\", \"parent\": \"G" + std::to_string((g - 1) / 2) +
                    "\", \"units\": [{\"kind\": \"Attenuation\"}, {\"kind\": \"Effect\", \"effect\": \"Echo\", \"wetMixing\": true}]}";
        text += "], \"snapshots\": [";
        for (int s = 0; s < 8; ++s)
        {
            text += std::string(s == 0 ? "" : ",") + "{\"name\": \"S" + std::to_string(s) + "\", \"values\": [";
            for (int g = 0; g < 32; ++g)
                text += std::string(g == 0 ? "" : ",") + "{\"group\": \"G" + std::to_string(g) + "\", \"parameter\": \"Volume\", \"value\": -" +
                        std::to_string(s) + "}";
            text += "]}";
        }
        text += "]}";
        AudioMixer* mixer = NewMixer();
        if (!mixer->ImportText(text, "Bench.mixer"))
            std::abort();
        CookedStringTable strings;
        std::vector<uint8_t> payload;
        CookedWriter writer(record, strings);
        CookedWriter payloadWriter(payload, strings);
        mixer->Cook(writer, payloadWriter);
        flat.Assign(strings);
        TypeRegistry::DestroyInstance(mixer);
    }
    static AudioMixer* NewMixer()
    {
        return static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
    }
    std::string text;
    std::vector<uint8_t> record;
    CookedFlatStrings flat;
};

MixerBenchData& MixerBench()
{
    static MixerBenchData data;
    return data;
}

void MixerLoad_Ours(benchmark::State& state)
{
    MixerBenchData& data = MixerBench();
    for (auto _ : state)
    {
        AudioMixer* mixer = MixerBenchData::NewMixer();
        CookedReader reader(data.record.data(), data.record.size());
        data.flat.Attach(reader);
        CookedReader none;
        benchmark::DoNotOptimize(mixer->LoadCooked(reader, none));
        TypeRegistry::DestroyInstance(mixer);
    }
}

void MixerLoad_Peer(benchmark::State& state)
{
    MixerBenchData& data = MixerBench();
    for (auto _ : state)
    {
        AudioMixer* mixer = MixerBenchData::NewMixer();
        benchmark::DoNotOptimize(mixer->ImportText(data.text, "Bench.mixer"));
        TypeRegistry::DestroyInstance(mixer);
    }
}
} // namespace

BENCHMARK(MixerLoad_Ours);
BENCHMARK(MixerLoad_Peer);

// Loading one 200-track clip from its cooked record against importing it from ".anim" text, on the same
// clip in the same run. Both read from memory, so neither pays for the file system.
#include <Quillfern/Animation/AnimationClip.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

struct ClipBenchData
{
    ClipBenchData()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        AnimationClip clip;
        clip.length = 2.0f;
        clip.frameRate = 30.0f;
        for (int t = 0; t < 200; ++t)
        {
            AnimationTrack& track = clip.tracks.emplace_back();
            track.kind = static_cast<AnimationTrackKind>(t % 3);
            track.name = "Bone" + std::to_string(t / 3);
            for (int k = 0; k < 60; ++k)
            {
                track.times.push_back(float(k) / 30.0f);
                track.values.push_back(Vec4{float(k) * 0.01f, float(t) * 0.1f, 0.5f, 1.0f});
            }
        }
        text = WriteAnimationClipText(clip);
        CookedWriter recordWriter(record, strings);
        CookedWriter bulkWriter(bulk, strings);
        clip.Cook(recordWriter, bulkWriter);
        flat.Assign(strings);
    }
    std::string text;
    std::vector<uint8_t> record;
    std::vector<uint8_t> bulk;
    CookedStringTable strings;
    CookedFlatStrings flat;
};

const ClipBenchData& Data()
{
    static const ClipBenchData data;
    return data;
}

void ClipLoad_Ours(benchmark::State& state)
{
    const ClipBenchData& data = Data();
    for (auto _ : state)
    {
        AnimationClip clip;
        CookedReader reader(data.record.data(), data.record.size());
        data.flat.Attach(reader);
        CookedReader bulk(data.bulk.data(), data.bulk.size());
        benchmark::DoNotOptimize(clip.LoadCooked(reader, bulk));
        benchmark::DoNotOptimize(clip.tracks.data());
    }
}

void ClipLoad_Peer(benchmark::State& state)
{
    const ClipBenchData& data = Data();
    for (auto _ : state)
    {
        AnimationClip clip;
        AnimationClip::Content content;
        benchmark::DoNotOptimize(ReadAnimationClipText(data.text, "bench.anim", content));
        clip.Replace(std::move(content));
        benchmark::DoNotOptimize(clip.tracks.data());
    }
}

BENCHMARK(ClipLoad_Ours);
BENCHMARK(ClipLoad_Peer);
} // namespace

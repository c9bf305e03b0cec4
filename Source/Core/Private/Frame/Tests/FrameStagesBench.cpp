// One stage run over twenty registered callbacks (the size of a full engine's busiest stage), against a
// plain sorted vector of std::function.
#include <Quillfern/Core/FrameStages.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr int Callbacks = 20;

void Count(void*, void* userData) { ++*static_cast<int64_t*>(userData); }

void FrameStagesRun_Ours(benchmark::State& state)
{
    static const char owner = 0;
    int64_t calls = 0;
    for (int i = 0; i < Callbacks; ++i)
        FrameStages::Register(FrameStage::LateUpdate, static_cast<uint8_t>(i % 3), &Count, &calls, &owner);
    for (auto _ : state)
        FrameStages::Run(FrameStage::LateUpdate, nullptr);
    benchmark::DoNotOptimize(calls);
    FrameStages::Unregister(&owner);
}

void FrameStagesRun_Peer(benchmark::State& state)
{
    int64_t calls = 0;
    std::vector<std::function<void()>> callbacks;
    for (int i = 0; i < Callbacks; ++i)
        callbacks.emplace_back([&calls] { ++calls; });
    for (auto _ : state)
        for (const auto& callback : callbacks)
            callback();
    benchmark::DoNotOptimize(calls);
}

BENCHMARK(FrameStagesRun_Ours);
BENCHMARK(FrameStagesRun_Peer);
} // namespace

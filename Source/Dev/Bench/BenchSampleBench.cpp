// One benchmark sample with a full profiler snapshot (128 scopes, the profiler's most) against copying the
// same 128 records, which any per-frame use of the snapshot costs at least. The sample's work on top
// (finding each scope's zone total and adding to it) should stay within twenty times the copy.
#include "Dev/Benchmark.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
std::vector<Quillfern::Profiler::ScopeResult> Scopes()
{
    static std::vector<std::string> names;
    std::vector<Quillfern::Profiler::ScopeResult> scopes;
    names.resize(Quillfern::Profiler::MaxScopes);
    for (uint32_t i = 0; i < Quillfern::Profiler::MaxScopes; ++i)
    {
        names[i] = "Scope " + std::to_string(i % 40);
        scopes.push_back({names[i].c_str(), 0.01 * i, 1 + i % 3, static_cast<int32_t>(i / 40)});
    }
    return scopes;
}

void BenchSample_Ours(benchmark::State& state)
{
    const std::vector<Quillfern::Profiler::ScopeResult> scopes = Scopes();
    Benchmark bench;
    bench.samples.reserve(1 << 16);
    const Quillfern::RenderStatistics statistics;
    for (auto _ : state)
    {
        if (bench.samples.size() == bench.samples.capacity())
            bench.samples.clear(); // a measuring period's array, grown once
        bench.Sample(16.6, statistics, scopes);
        benchmark::DoNotOptimize(bench.zones.data());
    }
}
BENCHMARK(BenchSample_Ours);

void BenchSample_Peer(benchmark::State& state)
{
    const std::vector<Quillfern::Profiler::ScopeResult> scopes = Scopes();
    std::vector<Quillfern::Profiler::ScopeResult> copy(scopes.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(scopes.data());
        std::copy(scopes.begin(), scopes.end(), copy.begin());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BenchSample_Peer);
} // namespace

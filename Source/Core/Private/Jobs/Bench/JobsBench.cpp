// The job system against oneTBB on the same work, in the same process.
#include <Quillfern/Core/JobSystem.h>

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <vector>

using namespace Quillfern;

namespace
{
constexpr uint32_t ItemCount = 1u << 20;
constexpr int SpawnCount = 1000;

void EnsureJobSystem()
{
    // Started once and left running: the bench measures steady-state work, not start-up.
    static const bool started = JobSystem::Initialize();
    (void)started;
}

struct Items
{
    std::vector<float> In = std::vector<float>(ItemCount, 1.5f);
    std::vector<float> Out = std::vector<float>(ItemCount, 0.0f);
};

Items& SharedItems()
{
    static Items items;
    return items;
}

void ParallelFor_Ours(benchmark::State& state)
{
    EnsureJobSystem();
    Items& items = SharedItems();
    const uint32_t batches = JobSystem::ComputeBatchCount(ItemCount, 256);
    for (auto _ : state)
    {
        JobSystem::ParallelFor(batches, ItemCount, [&items](uint32_t, uint32_t begin, uint32_t end) {
            for (uint32_t i = begin; i < end; ++i)
                items.Out[i] = items.In[i] * 2.0f + 1.0f;
        });
        benchmark::DoNotOptimize(items.Out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ItemCount);
}

void ParallelFor_Peer(benchmark::State& state)
{
    Items& items = SharedItems();
    for (auto _ : state)
    {
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, ItemCount), [&items](const tbb::blocked_range<uint32_t>& r) {
            for (uint32_t i = r.begin(); i < r.end(); ++i)
                items.Out[i] = items.In[i] * 2.0f + 1.0f;
        });
        benchmark::DoNotOptimize(items.Out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ItemCount);
}

void SpawnWait_Ours(benchmark::State& state)
{
    EnsureJobSystem();
    std::vector<JobHandle> handles(SpawnCount);
    for (auto _ : state)
    {
        for (JobHandle& handle : handles)
            handle = JobSystem::Schedule([] {});
        JobSystem::WaitAll(handles);
    }
    state.SetItemsProcessed(state.iterations() * SpawnCount);
}

void SpawnWait_Peer(benchmark::State& state)
{
    for (auto _ : state)
    {
        tbb::task_group group;
        for (int i = 0; i < SpawnCount; ++i)
            group.run([] {});
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * SpawnCount);
}
} // namespace

BENCHMARK(ParallelFor_Ours)->UseRealTime();
BENCHMARK(ParallelFor_Peer)->UseRealTime();
BENCHMARK(SpawnWait_Ours)->UseRealTime();
BENCHMARK(SpawnWait_Peer)->UseRealTime();

// Tagged allocation against the bare global allocator, the arena against the standard monotonic buffer,
// and handle resolution against a hash map from id to object.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <memory_resource>
#include <new>
#include <unordered_map>
#include <vector>

namespace
{
using namespace Quillfern;

void TaggedAllocate_Ours(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* block = Memory::Allocate(64, MemoryTag::Core);
        benchmark::DoNotOptimize(block);
        Memory::Free(block);
    }
}

void TaggedAllocate_Peer(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* block = ::operator new(64);
        benchmark::DoNotOptimize(block);
        ::operator delete(block);
    }
}

// 1000 small allocations, then the whole arena is reset.
void ArenaFill_Ours(benchmark::State& state)
{
    Arena arena(4096, MemoryTag::Core);
    for (auto _ : state)
    {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(arena.Allocate(24, 8));
        arena.Reset();
    }
}

void ArenaFill_Peer(benchmark::State& state)
{
    std::pmr::monotonic_buffer_resource arena(4096);
    for (auto _ : state)
    {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(arena.allocate(24, 8));
        arena.release();
    }
}

constexpr int LiveObjects = 10000;

std::vector<std::unique_ptr<Object>>& Objects()
{
    static std::vector<std::unique_ptr<Object>> objects = [] {
        std::vector<std::unique_ptr<Object>> created;
        for (int i = 0; i < LiveObjects; ++i)
            created.push_back(std::make_unique<Object>());
        return created;
    }();
    return objects;
}

void HandleResolve_Ours(benchmark::State& state)
{
    std::vector<uint64_t> handles;
    for (const auto& object : Objects())
        handles.push_back(object->GetHandle());
    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ObjectRegistry::Resolve(handles[next]));
        next = next + 1 == handles.size() ? 0 : next + 1;
    }
}

void HandleResolve_Peer(benchmark::State& state)
{
    std::unordered_map<uint64_t, Object*> table;
    std::vector<uint64_t> handles;
    for (const auto& object : Objects())
    {
        table.emplace(object->GetHandle(), object.get());
        handles.push_back(object->GetHandle());
    }
    size_t next = 0;
    for (auto _ : state)
    {
        auto found = table.find(handles[next]);
        benchmark::DoNotOptimize(found != table.end() ? found->second : nullptr);
        next = next + 1 == handles.size() ? 0 : next + 1;
    }
}

BENCHMARK(TaggedAllocate_Ours);
BENCHMARK(TaggedAllocate_Peer);
BENCHMARK(ArenaFill_Ours);
BENCHMARK(ArenaFill_Peer);
BENCHMARK(HandleResolve_Ours);
BENCHMARK(HandleResolve_Peer);
} // namespace

// Publishing to a handful of member-function subscribers, against the plain alternative: a mutex-guarded
// list of std::function copied under the lock and called outside it.
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Object.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr int Subscribers = 4;

struct TickEvent
{
    static constexpr uint64_t Id = 0x5151;
    int Value = 0;
};

class Counter final : public Object
{
public:
    void OnTick(const TickEvent& event) { Total += event.Value; }
    int64_t Total = 0;
};

void EventBusPublish_Ours(benchmark::State& state)
{
    EventBus bus;
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < Subscribers; ++i)
    {
        counters.push_back(std::make_unique<Counter>());
        bus.Subscribe<TickEvent>(counters.back().get(), &Counter::OnTick);
    }
    const TickEvent event{1};
    for (auto _ : state)
        bus.Publish(event);
    benchmark::DoNotOptimize(counters[0]->Total);
}

void EventBusPublish_Peer(benchmark::State& state)
{
    std::mutex mutex;
    std::vector<std::function<void(const void*)>> handlers;
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < Subscribers; ++i)
    {
        counters.push_back(std::make_unique<Counter>());
        Counter* counter = counters.back().get();
        handlers.emplace_back([counter](const void* event) { counter->OnTick(*static_cast<const TickEvent*>(event)); });
    }
    const TickEvent event{1};
    for (auto _ : state)
    {
        std::vector<std::function<void(const void*)>> copy;
        {
            std::lock_guard lock(mutex);
            copy = handlers;
        }
        for (const auto& handler : copy)
            handler(&event);
    }
    benchmark::DoNotOptimize(counters[0]->Total);
}

BENCHMARK(EventBusPublish_Ours);
BENCHMARK(EventBusPublish_Peer);
} // namespace

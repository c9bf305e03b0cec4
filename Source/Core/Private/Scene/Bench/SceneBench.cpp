// One Update stage over 10k behaviours with a trivial OnUpdate, against the same number of heap objects
// of two classes called through a virtual function from a plain vector: the price of the stage loop's scene lookups,
// null-slot and activity checks and the gameplay input scope.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace BenchScene
{
constexpr int BehaviorCount = 10000;
constexpr int BehaviorsPerObject = 4;

class CountingBehavior : public Quillfern::Behavior
{
    QF_REFLECTED(CountingBehavior, Quillfern::Behavior)
public:
    void OnUpdate() override { ++ticks; }
    uint64_t ticks = 0;
};

QF_REFLECT(CountingBehavior) { type.Creatable().TypeAttribute(Quillfern::Attr::BehaviorTicks(1)); }

struct PeerBase
{
    virtual ~PeerBase() = default;
    virtual void OnUpdate() = 0;
};

struct PeerCounter final : PeerBase
{
    void OnUpdate() override { ++ticks; }
    uint64_t ticks = 0;
};
// A game has many behaviour classes; with only one the compiler may turn the peer's virtual call into
// an inlined increment, which no real update loop gets.
struct PeerOtherCounter final : PeerBase
{
    void OnUpdate() override { ticks += 2; }
    uint64_t ticks = 0;
};

void SceneUpdate_Ours(benchmark::State& state)
{
    using namespace Quillfern;
    SceneSystem::Initialize();
    const uint64_t scene = SceneSystem::CreateScene("Bench");
    for (int made = 0; made < BehaviorCount; made += BehaviorsPerObject)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Holder", scene, 0));
        for (int i = 0; i < BehaviorsPerObject; ++i)
            object->AddComponent(CountingBehavior::StaticType());
    }
    if (Scene::Resolve(scene)->updateList.size() != BehaviorCount)
        state.SkipWithError("the update list does not hold every behaviour");
    for (auto _ : state)
        SceneSystem::RunUpdate();
    SceneSystem::Terminate();
}

void SceneUpdate_Peer(benchmark::State& state)
{
    std::vector<std::unique_ptr<PeerBase>> peers;
    for (int i = 0; i < BehaviorCount; ++i)
    {
        if (i % 2 == 0)
            peers.push_back(std::make_unique<PeerCounter>());
        else
            peers.push_back(std::make_unique<PeerOtherCounter>());
    }
    for (auto _ : state)
    {
        for (const std::unique_ptr<PeerBase>& peer : peers)
            peer->OnUpdate();
        benchmark::ClobberMemory();
    }
}

BENCHMARK(SceneUpdate_Ours);
BENCHMARK(SceneUpdate_Peer);
} // namespace BenchScene

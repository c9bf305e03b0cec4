// Loading a scene document of 10k objects, each with a component, into a scene: the cooked form (ours,
// what packages carry) against the text form (the peer, what source files hold). Both parse the bytes and
// integrate every row; tearing the scene down is not timed there. Unloading the same scene is timed on its
// own against loading it from the cooked form: freeing a scene should cost a fraction of building it.
// Growth: one cooked scene of 100k objects (ours) against ten of 10k (peer), the same number of objects,
// so the ratio is the per-object cost of the large load over the small one; both print it per object.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Quillfern
{
class LoadBenchComponent : public Component
{
    QF_REFLECTED(LoadBenchComponent, Component)
public:
    float speed = 1.0f;
    int32_t count = 0;
    std::string label;
};

QF_REFLECT(LoadBenchComponent)
{
    type.Creatable();
    QF_FIELD(speed);
    QF_FIELD(count);
    QF_FIELD(label);
}
} // namespace Quillfern

namespace
{
using namespace Quillfern;

constexpr int ObjectCount = 10000;
constexpr int LargeObjectCount = 100000;

struct Corpus
{
    std::string Text;
    std::vector<uint8_t> Cooked;
};

// Roots of a thousand objects each, every object with one component and its own transform.
Corpus MakeCorpus(int objectCount)
{
    TypeRegistry::Start();
    SceneSystem::Initialize();
    const std::string objectType = fmt::format("{:016x}", SceneObject::StaticType()->Hash);
    const std::string componentType = fmt::format("{:016x}", LoadBenchComponent::StaticType()->Hash);
    std::string rows;
    for (int i = 1; i <= objectCount; ++i)
    {
        const int parent = i % 1000 == 1 ? 0 : i - 1;
        rows += fmt::format(
            R"({}{{"id": {}, "parent": {}, "type": "{}", "fields": {{"name": "Object {}", "_localPosition": [{}, 0, 1]}},)"
            R"( "components": [{{"id": {}, "type": "{}", "fields": {{"speed": {}, "count": {}, "label": "c{}"}}}}]}})",
            i == 1 ? "" : ", ", i * 2, parent * 2, objectType, i, i, i * 2 + 1, componentType, i * 0.5, i, i);
    }
    Corpus out;
    out.Text = fmt::format(R"({{"name": "Bench", "nextLocalId": {}, "objects": [{}]}})", objectCount * 2 + 2, rows);
    auto document = SceneSerializer::ParseTextDocument(out.Text);
    const MemoryBlock cooked = SceneSerializer::WriteDocumentBinary(*document);
    out.Cooked.assign(cooked.Data(), cooked.Data() + cooked.Size());
    return out;
}

const Corpus& GetCorpus()
{
    static const Corpus corpus = MakeCorpus(ObjectCount);
    return corpus;
}

const Corpus& GetLargeCorpus()
{
    static const Corpus corpus = MakeCorpus(LargeObjectCount);
    return corpus;
}

void LoadOnce(benchmark::State& state, std::span<const uint8_t> bytes)
{
    std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(bytes);
    Scene* scene = SceneSystem::CreateSceneRecord("Bench", false, false);
    document->IntegrateAll(*scene);
    benchmark::DoNotOptimize(scene->objects.size());
    state.PauseTiming();
    SceneSystem::RegisterScene(scene);
    SceneSystem::UnloadScene(scene->GetHandle());
    SceneSystem::FlushDestroyQueue();
    document.reset();
    state.ResumeTiming();
}

// Reported as the (processor) time of one object's load in microseconds.
void SetMicrosecondsPerObject(benchmark::State& state, int objectsPerIteration)
{
    state.counters["us_per_object"] = benchmark::Counter(double(state.iterations()) * objectsPerIteration / 1e6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SceneLoad_Ours(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    for (auto _ : state)
        LoadOnce(state, corpus.Cooked);
    SetMicrosecondsPerObject(state, ObjectCount);
}

void SceneLoad_Peer(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(corpus.Text.data()), corpus.Text.size());
    for (auto _ : state)
        LoadOnce(state, text);
}

// The scene loaded from the cooked form, outside the timed region.
Scene* LoadCooked(std::span<const uint8_t> bytes)
{
    std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(bytes);
    Scene* scene = SceneSystem::CreateSceneRecord("Bench", false, false);
    document->IntegrateAll(*scene);
    SceneSystem::RegisterScene(scene);
    return scene;
}

void SceneUnload_Ours(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    for (auto _ : state)
    {
        state.PauseTiming();
        Scene* scene = LoadCooked(corpus.Cooked);
        state.ResumeTiming();
        SceneSystem::UnloadScene(scene->GetHandle());
        SceneSystem::FlushDestroyQueue();
    }
}

void SceneUnload_Peer(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    for (auto _ : state)
    {
        Scene* scene = LoadCooked(corpus.Cooked);
        benchmark::DoNotOptimize(scene->objects.size());
        state.PauseTiming();
        SceneSystem::UnloadScene(scene->GetHandle());
        SceneSystem::FlushDestroyQueue();
        state.ResumeTiming();
    }
}

// Loads ten times as many objects in one scene as the peer's loads hold.
void SceneLoadGrowth_Ours(benchmark::State& state)
{
    const Corpus& corpus = GetLargeCorpus();
    for (auto _ : state)
        LoadOnce(state, corpus.Cooked);
    SetMicrosecondsPerObject(state, LargeObjectCount);
}

void SceneLoadGrowth_Peer(benchmark::State& state)
{
    const Corpus& corpus = GetCorpus();
    for (auto _ : state)
        for (int i = 0; i < LargeObjectCount / ObjectCount; ++i)
            LoadOnce(state, corpus.Cooked);
    SetMicrosecondsPerObject(state, LargeObjectCount);
}

BENCHMARK(SceneLoad_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneUnload_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneUnload_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneLoad_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneLoadGrowth_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneLoadGrowth_Peer)->Unit(benchmark::kMillisecond);
} // namespace

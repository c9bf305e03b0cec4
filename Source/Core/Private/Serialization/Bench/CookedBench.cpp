// Objects written and read back per second: the cooked form (ours) against the JSON object form of the
// same objects (peer), both through the same reflected descriptions.
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int ObjectCount = 256;

// A scene's worth of objects: named nodes with transforms, every eighth with a camera.
struct Scene
{
    Scene()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        for (int i = 0; i < ObjectCount; ++i)
        {
            auto node = std::make_unique<SceneObject>();
            node->name = "Node " + std::to_string(i);
            node->_localPosition = {float(i), float(i) * 0.5f, -float(i)};
            node->_localRotation = {0.0f, 0.38268343f, 0.0f, 0.9238795f};
            node->_localScale = {1.0f, 1.0f + float(i % 3), 1.0f};
            Nodes.push_back(std::move(node));
            if (i % 8 == 0)
            {
                auto camera = std::make_unique<Camera>();
                camera->_fieldOfViewDeg = 50.0f + float(i % 40);
                camera->_priority = i;
                camera->_clearColor = {0.2f, 0.3f, 0.4f, 1.0f};
                Cameras.push_back(std::move(camera));
            }
        }
    }
    int64_t Count() const { return int64_t(Nodes.size() + Cameras.size()); }

    std::vector<std::unique_ptr<SceneObject>> Nodes;
    std::vector<std::unique_ptr<Camera>> Cameras;
};

const Scene& GetScene()
{
    static const Scene scene;
    return scene;
}

template <typename T> void CookedRoundTrip(const T& object)
{
    const MemoryBlock blob = BinarySerializer::Serialize(&object, TypeOf<T>());
    T copy;
    BinarySerializer::Deserialize(&copy, TypeOf<T>(), std::span<const uint8_t>(blob.Data(), blob.Size()));
    benchmark::DoNotOptimize(copy);
}

template <typename T> void JsonRoundTrip(const T& object)
{
    const std::string text = JsonWriteObjectText(&object, TypeOf<T>());
    T copy;
    JsonReadObjectText(&copy, TypeOf<T>(), text);
    benchmark::DoNotOptimize(copy);
}

void CookedRoundTrip_Ours(benchmark::State& state)
{
    const Scene& scene = GetScene();
    for (auto _ : state)
    {
        for (const auto& node : scene.Nodes)
            CookedRoundTrip(*node);
        for (const auto& camera : scene.Cameras)
            CookedRoundTrip(*camera);
    }
    state.SetItemsProcessed(state.iterations() * scene.Count());
}

void CookedRoundTrip_Peer(benchmark::State& state)
{
    const Scene& scene = GetScene();
    for (auto _ : state)
    {
        for (const auto& node : scene.Nodes)
            JsonRoundTrip(*node);
        for (const auto& camera : scene.Cameras)
            JsonRoundTrip(*camera);
    }
    state.SetItemsProcessed(state.iterations() * scene.Count());
}
} // namespace

BENCHMARK(CookedRoundTrip_Ours);
BENCHMARK(CookedRoundTrip_Peer);

// Composing 1k instances of a three-level variant chain (base, variant, variant of the variant, each
// layer adding, removing or changing something) against building the same 1k finished trees by hand with
// CreateObject, AddComponent and reflected field writes: the price of walking the chain, applying the
// layers and keeping the path maps and the instance record. And loading one scene of 16k instances that
// each add an object against four scenes of 4k: the per-instance cost of a load must not grow with it.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/Variant.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
class BenchPrefabComponent : public Component
{
    QF_REFLECTED(BenchPrefabComponent, Component)
public:
    float speed = 1.0f;
    std::string label;
};

QF_REFLECT(BenchPrefabComponent)
{
    type.Creatable();
    QF_FIELD(speed);
    QF_FIELD(label);
}
} // namespace Quillfern

namespace BenchPrefab
{
using namespace Quillfern;

constexpr int InstanceCount = 1000;
const Guid BaseGuid{0xB0, 0xBE4C}, VariantGuid{0xB1, 0xBE4C}, LeafGuid{0xB2, 0xBE4C};

std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }

std::string Target(const Guid& file, uint64_t id)
{
    return fmt::format(R"({{"file":"{}","id":{}}})", file.ToString(), id);
}

std::string Obj(uint64_t id, uint64_t parent, const char* name, const std::string& components)
{
    return fmt::format(R"({{"id":{},"parent":{},"type":"{}","fields":{{"name":"{}"}},"components":[{}]}})", id, parent,
                       Hex(HashName("SceneObject")), name, components);
}

std::string Comp(uint64_t id, const std::string& fields)
{
    return fmt::format(R"({{"id":{},"type":"{}","fields":{{{}}}}})", id, Hex(HashName("BenchPrefabComponent")), fields);
}

std::string Prefab(const Guid& base, const std::string& overrides, const std::string& rows)
{
    return fmt::format(R"({{"_type":"Prefab","formatVersion":1,"engineHash":"0000000000000000","name":"P",)"
                       R"("nextLocalId":100,"prefab":{{"base":"{}","overrides":{}}},"objects":[{}]}})",
                       base.ToString(), overrides, rows);
}

std::string SetF32(const std::string& target, const char* field, float value)
{
    return fmt::format(R"({{"target":{},"path":["{}"],"t":"{}","v":{}}})", target, Hex(HashName(field)),
                       Hex(HashName("f32")), value);
}

std::string SetStr(const std::string& target, const char* field, const char* value)
{
    return fmt::format(R"({{"target":{},"path":["{}"],"t":"{}","v":"{}"}})", target, Hex(HashName(field)),
                       Hex(HashName("str")), value);
}

PackageWriterAsset Entry(const Guid& id, const std::string& text)
{
    PrefabAsset asset;
    asset.SetDocument(SceneSerializer::ParseDocument(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    std::vector<uint8_t> record, payload;
    CookedStringTable strings;
    CookedWriter recordWriter(record, strings), payloadWriter(payload, strings);
    asset.Cook(recordWriter, payloadWriter);
    PackageWriterAsset entry;
    entry.Id = id;
    entry.TypeHash = PrefabAsset::TypeHash;
    entry.Descriptor = record;
    entry.HasRegion = true;
    entry.Payload = payload;
    return entry;
}

// Base: Root [speed 1] > Arm [speed 1], Leg [speed 1]. Variant: Root's speed 2, adds Added [label
// "added"] under Root. Leaf: renames Added, removes Arm, adds a component (speed 7, label "extra").
bool MountChain()
{
    const std::string base = Prefab(Guid{}, "{}",
                                     Obj(1, 0, "Root", Comp(2, "")) + "," + Obj(3, 1, "Arm", Comp(4, "")) + "," +
                                         Obj(5, 1, "Leg", Comp(6, "")));
    const std::string variant =
        Prefab(BaseGuid,
               fmt::format(R"({{"properties":[{}],"addedObjects":[{{"parent":{},"index":0,"root":10}}]}})",
                           SetF32(Target(BaseGuid, 2), "speed", 2.0f), Target(BaseGuid, 1)),
               Obj(10, 0, "Added", Comp(11, R"("label":"added")")));
    const std::string leaf = Prefab(
        VariantGuid,
        fmt::format(R"({{"properties":[{},{}],"removedObjects":[{{"target":{}}}],)"
                    R"("addedComponents":[{{"owner":{},"component":{}}}]}})",
                    SetStr(Target(VariantGuid, 10), "name", "Renamed"), SetStr(Target(Guid{}, 21), "label", "extra"),
                    Target(BaseGuid, 3), Target(BaseGuid, 1), Comp(21, R"("speed":7)")),
        "");
    PackageWriter writer;
    writer.AddAsset(Entry(BaseGuid, base));
    writer.AddAsset(Entry(VariantGuid, variant));
    writer.AddAsset(Entry(LeafGuid, leaf));
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qf-prefab-bench-" + std::to_string(::getpid()) + ".qfpak")).string();
    std::string error;
    if (!writer.WriteFile(path, error))
        return false;
    AssetDatabase::Initialize();
    return AssetDatabase::MountPackage(path, error);
}

void Start()
{
    TypeRegistry::Start();
    SceneSystem::Initialize();
}

void Stop()
{
    SceneSystem::Terminate();
    AssetDatabase::Terminate();
}

// A fresh primary scene, the previous one unloaded outside the timed region.
uint64_t FreshScene(uint64_t previous)
{
    if (previous != 0)
    {
        SceneSystem::UnloadScene(previous);
        SceneSystem::RunEndFrame();
    }
    const uint64_t scene = SceneSystem::CreateScene("Bench");
    SceneSystem::SetPrimaryScene(scene);
    return scene;
}

void PrefabCompose_Ours(benchmark::State& state)
{
    Start();
    if (!MountChain())
        state.SkipWithError("the prefab package did not mount");
    uint64_t scene = FreshScene(0);
    if (PrefabCompose::Instantiate(LeafGuid) == 0)
        state.SkipWithError("the chain did not compose");
    for (auto _ : state)
    {
        for (int i = 0; i < InstanceCount; ++i)
            benchmark::DoNotOptimize(PrefabCompose::Instantiate(LeafGuid));
        state.PauseTiming();
        scene = FreshScene(scene);
        state.ResumeTiming();
    }
    Stop();
}

void SetField(Object* object, const char* field, const Variant& value)
{
    const FieldInfo* info = object->GetType()->FindField(HashName(field));
    if (info != nullptr && info->Set != nullptr)
        info->Set(object, &value);
}

// The finished tree of one instance, built directly.
void BuildByHand(uint64_t scene)
{
    const TypeInfo* type = BenchPrefabComponent::StaticType();
    const uint64_t rootHandle = SceneSystem::CreateObject("Root", scene, 0);
    SceneObject* root = SceneObject::Resolve(rootHandle);
    SetField(Component::Resolve(root->AddComponent(type)), "speed", Variant(2.0f));
    Component* extra = Component::Resolve(root->AddComponent(type));
    SetField(extra, "speed", Variant(7.0f));
    SetField(extra, "label", Variant(std::string("extra")));
    SceneObject* added = SceneObject::Resolve(SceneSystem::CreateObject("Added", scene, rootHandle));
    SetField(added, "name", Variant(std::string("Renamed")));
    SetField(Component::Resolve(added->AddComponent(type)), "label", Variant(std::string("added")));
    SceneObject* leg = SceneObject::Resolve(SceneSystem::CreateObject("Leg", scene, rootHandle));
    leg->AddComponent(type);
}

void PrefabCompose_Peer(benchmark::State& state)
{
    Start();
    uint64_t scene = FreshScene(0);
    for (auto _ : state)
    {
        for (int i = 0; i < InstanceCount; ++i)
            BuildByHand(scene);
        state.PauseTiming();
        scene = FreshScene(scene);
        state.ResumeTiming();
    }
    SceneSystem::Terminate();
}

// A scene document of count instances of the base prefab, each adding one object under its root.
std::string AddedObjectScene(int count)
{
    const std::string objectType = Hex(HashName("SceneObject"));
    std::string rows;
    for (int i = 1; i <= count; ++i)
    {
        const uint64_t row = uint64_t(i) * 2;
        rows += fmt::format(R"({}{{"id":{},"kind":"instance","parent":0,"prefab":"{}",)"
                            R"("overrides":{{"addedObjects":[{{"parent":{},"index":0,"root":{}}}]}}}},)"
                            R"({{"id":{},"parent":0,"type":"{}","fields":{{"name":"Added"}},"components":[]}})",
                            i == 1 ? "" : ",", row, BaseGuid.ToString(), Target(BaseGuid, 1), row + 1, row + 1,
                            objectType);
    }
    return fmt::format(R"({{"name":"Added","nextLocalId":{},"objects":[{}]}})", count * 2 + 2, rows);
}

// Parses and integrates the documents (timed), then unloads their scenes (not timed). A null state times
// nothing: the warm-up run, which leaves the heap grown and the prefab loaded for the timed ones.
void LoadScenes(benchmark::State* state, const std::vector<std::string>& texts)
{
    std::vector<uint64_t> scenes;
    for (const std::string& text : texts)
    {
        std::unique_ptr<SceneDocument> document = SceneSerializer::ParseTextDocument(text);
        Scene* scene = SceneSystem::CreateSceneRecord("Bench", false, false);
        document->IntegrateAll(*scene);
        benchmark::DoNotOptimize(scene->objects.size());
        SceneSystem::RegisterScene(scene);
        scenes.push_back(scene->GetHandle());
    }
    if (state != nullptr)
        state->PauseTiming();
    for (uint64_t scene : scenes)
        SceneSystem::UnloadScene(scene);
    SceneSystem::RunEndFrame();
    if (state != nullptr)
        state->ResumeTiming();
}

// Loading 16,000 instances that add an object each against four loads of 4,000: the same number of
// instances, so the ratio is the per-instance cost of the larger scene over the smaller ones. Finding an
// added object's rows must not grow with the document.
void AddedObjectLoad_Ours(benchmark::State& state)
{
    Start();
    if (!MountChain())
        state.SkipWithError("the prefab package did not mount");
    const std::vector<std::string> texts{AddedObjectScene(16000)};
    LoadScenes(nullptr, texts);
    for (auto _ : state)
        LoadScenes(&state, texts);
    Stop();
}

void AddedObjectLoad_Peer(benchmark::State& state)
{
    Start();
    if (!MountChain())
        state.SkipWithError("the prefab package did not mount");
    const std::vector<std::string> texts(4, AddedObjectScene(4000));
    LoadScenes(nullptr, texts);
    for (auto _ : state)
        LoadScenes(&state, texts);
    Stop();
}

BENCHMARK(PrefabCompose_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(PrefabCompose_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(AddedObjectLoad_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(AddedObjectLoad_Peer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace BenchPrefab

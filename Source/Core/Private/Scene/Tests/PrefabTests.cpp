// Prefab assets, chain composition (variants, nested instances, layers level by level) and instantiation,
// fed through a mounted package of prefabs cooked by the prefab asset's own cook.
#include "SceneDocumentTestSupport.h"
#include "ScenePackageFixture.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Quillfern
{
struct PfInner
{
    QF_REFLECTED_STRUCT(PfInner)
public:
    float depth = 0.0f;
};

// A component with a value, a text, a handle and a nested struct; its callbacks go to one journal under
// its label, which documents and layers set.
class PfComponent : public Component
{
    QF_REFLECTED(PfComponent, Component)
public:
    float speed = 1.0f;
    std::string label;
    Handle<Object> target;
    PfInner inner;

    static std::vector<std::string>& Journal()
    {
        static std::vector<std::string> journal;
        return journal;
    }
    void OnCreate() override { Journal().push_back(label + ".OnCreate"); }
    void OnEnable() override { Journal().push_back(label + ".OnEnable"); }
    void OnDestroy() override { Journal().push_back(label + ".OnDestroy"); }
};

// A component whose handle field takes PfComponent objects only.
class PfTyped : public Component
{
    QF_REFLECTED(PfTyped, Component)
public:
    Handle<PfComponent> peer;
};

QF_REFLECT(PfTyped)
{
    type.Creatable();
    QF_FIELD(peer);
}

QF_REFLECT(PfInner)
{
    type.Constructible();
    QF_FIELD(depth);
}

QF_REFLECT(PfComponent)
{
    type.Creatable();
    QF_FIELD(speed);
    QF_FIELD(label);
    QF_FIELD(target);
    QF_FIELD(inner);
}

namespace
{
using Testing::LogRecorder;
using Testing::ParseText;

const uint64_t ObjectType = HashName("SceneObject");
const uint64_t ComponentType = HashName("PfComponent");
const uint64_t UnknownType = 0x00000000000000ffull;

std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ",") + part;
    return out;
}

using Hops = std::vector<std::pair<Guid, uint64_t>>;

std::string Target(const Guid& file, uint64_t id, const Hops& hops = {})
{
    std::vector<std::string> segments;
    for (const auto& [hopFile, hopId] : hops)
        segments.push_back(fmt::format(R"({{"file":"{}","id":{}}})", hopFile.ToString(), hopId));
    return fmt::format(R"({{"hops":[{}],"file":"{}","id":{}}})", Join(segments), file.ToString(), id);
}

std::string Obj(uint64_t id, uint64_t parent, const std::string& name, const std::vector<std::string>& components = {},
                const std::string& extraFields = "", uint64_t type = ObjectType)
{
    return fmt::format(R"({{"id":{},"parent":{},"type":"{}","fields":{{"name":"{}"{}}},"components":[{}]}})", id, parent,
                       Hex(type), name, extraFields, Join(components));
}

std::string Comp(uint64_t id, const std::string& fields, uint64_t type = ComponentType)
{
    return fmt::format(R"({{"id":{},"type":"{}","fields":{{{}}}}})", id, Hex(type), fields);
}

// One override layer in the text form.
struct Layer
{
    std::vector<std::string> properties, addedObjects, removedObjects, addedComponents, removedComponents;

    Layer& SetF32(const std::string& target, std::initializer_list<const char*> path, float value)
    {
        properties.push_back(fmt::format(R"({{"target":{},"path":[{}],"t":"{}","v":{}}})", target, FieldPath(path),
                                         Hex(HashName("f32")), value));
        return *this;
    }
    Layer& SetStr(const std::string& target, std::initializer_list<const char*> path, const std::string& value)
    {
        properties.push_back(fmt::format(R"({{"target":{},"path":[{}],"t":"{}","v":"{}"}})", target, FieldPath(path),
                                         Hex(HashName("str")), value));
        return *this;
    }
    Layer& SetVec3(const std::string& target, std::initializer_list<const char*> path, const std::string& value)
    {
        properties.push_back(fmt::format(R"({{"target":{},"path":[{}],"t":"{}","v":{}}})", target, FieldPath(path),
                                         Hex(HashName("Vec3")), value));
        return *this;
    }
    Layer& SetRef(const std::string& target, std::initializer_list<const char*> path, const Guid& reference)
    {
        properties.push_back(fmt::format(R"({{"target":{},"path":[{}],"handle":{{"guid":"{}","pointee":"{}"}}}})", target,
                                         FieldPath(path), reference.ToString(), Hex(ObjectType)));
        return *this;
    }
    Layer& Add(const std::string& parent, uint32_t index, uint64_t root)
    {
        addedObjects.push_back(fmt::format(R"({{"parent":{},"index":{},"root":{}}})", parent, index, root));
        return *this;
    }
    Layer& Remove(const std::string& target)
    {
        removedObjects.push_back(fmt::format(R"({{"target":{}}})", target));
        return *this;
    }
    Layer& AddComponent(const std::string& owner, const std::string& component)
    {
        addedComponents.push_back(fmt::format(R"({{"owner":{},"component":{}}})", owner, component));
        return *this;
    }
    Layer& RemoveComponent(const std::string& target)
    {
        removedComponents.push_back(fmt::format(R"({{"target":{}}})", target));
        return *this;
    }

    std::string Json() const
    {
        std::vector<std::string> lists;
        auto list = [&lists](const char* name, const std::vector<std::string>& ops) {
            if (!ops.empty())
                lists.push_back(fmt::format(R"("{}":[{}])", name, Join(ops)));
        };
        list("properties", properties);
        list("addedObjects", addedObjects);
        list("removedObjects", removedObjects);
        list("addedComponents", addedComponents);
        list("removedComponents", removedComponents);
        return "{" + Join(lists) + "}";
    }

    static std::string FieldPath(std::initializer_list<const char*> path)
    {
        std::vector<std::string> hashes;
        for (const char* field : path)
            hashes.push_back(Quoted(Hex(HashName(field))));
        return Join(hashes);
    }
};

std::string Inst(uint64_t id, uint64_t parent, const Guid& prefab, const Layer& layer = {})
{
    return fmt::format(R"({{"id":{},"kind":"instance","parent":{},"prefab":"{}","overrides":{}}})", id, parent,
                       prefab.ToString(), layer.Json());
}

std::string PrefabText(const Guid& base, const Layer& layer, const std::vector<std::string>& rows)
{
    return fmt::format(R"({{"_type":"Prefab","formatVersion":1,"engineHash":"0000000000000000","name":"P",)"
                       R"("nextLocalId":100,"prefab":{{"base":"{}","overrides":{}}},"objects":[{}]}})",
                       base.ToString(), layer.Json(), Join(rows));
}

std::string SceneText(const std::vector<std::string>& rows)
{
    return fmt::format(R"({{"_type":"Scene","formatVersion":1,"engineHash":"0000000000000000","name":"S",)"
                       R"("nextLocalId":100,"objects":[{}]}})",
                       Join(rows));
}

std::string ScratchPath(const std::string& name) { return Testing::ScratchPath("qf-prefab-tests", name); }

// A package entry of a prefab cooked by PrefabAsset::Cook from the text form.
PackageWriterAsset PrefabEntry(const Guid& id, const std::string& text)
{
    PrefabAsset asset;
    asset.virtualPath = "Prefabs/" + id.ToString() + ".prefab";
    asset.SetDocument(ParseText(text));
    EXPECT_NE(asset.GetDocument(), nullptr) << text;
    return Testing::CookedEntry(asset, id, PrefabAsset::TypeHash, asset.virtualPath);
}

PackageWriterAsset TextEntry(const Guid& id) { return Testing::TextEntry(id, "Notes/readme.txt", "not a prefab"); }

Guid G(uint64_t n) { return Guid{n, 0xF00Dull}; }

PfComponent* PfAt(const SceneObject& object, size_t index)
{
    return index < object.components.size() ? dynamic_cast<PfComponent*>(object.components[index].Instance) : nullptr;
}

int32_t RefCount(const Guid& guid)
{
    Asset* asset = AssetDatabase::FindLoaded(guid);
    return asset != nullptr ? asset->referenceCount.load() : -1;
}

class PrefabTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }

    void SetUp() override
    {
        PfComponent::Journal().clear();
        ASSERT_TRUE(SceneSystem::Initialize());
        world = SceneSystem::CreateScene("World");
        SceneSystem::SetPrimaryScene(world);
        AssetDatabase::Initialize();
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
    }

    void Mount(const std::vector<PackageWriterAsset>& assets)
    {
        PackageWriter writer;
        for (const PackageWriterAsset& asset : assets)
            writer.AddAsset(asset);
        const std::string path = ScratchPath(fmt::format("{}.qfpak", ++packageCounter));
        std::string error;
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
    }

    Scene& World() const { return *Scene::Resolve(world); }

    LogRecorder Logs;
    uint64_t world = 0;
    static inline int packageCounter = 0;
};

// --- Prefab asset -------------------------------------------------------------------------------------

TEST_F(PrefabTest, AssetWithoutDocumentAnswersEmpty)
{
    PrefabAsset asset;
    asset.virtualPath = "Prefabs/Empty.prefab";
    EXPECT_TRUE(asset.GetBase().IsZero());
    EXPECT_TRUE(asset.GetOverrides().IsEmpty());
    EXPECT_EQ(asset.GetTypeHash(), 0xc31c42df782f8935ull);
    EXPECT_EQ(asset.GetTypeHash(), PrefabAsset::StaticType()->Hash);
    EXPECT_FALSE(asset.Export(ScratchPath("never.prefab")));
    std::vector<uint8_t> record, payload, state;
    CookedStringTable strings;
    CookedWriter recordWriter(record, strings), payloadWriter(payload, strings), stateWriter(state, strings);
    EXPECT_FALSE(asset.Cook(recordWriter, payloadWriter));
    EXPECT_EQ(Logs.Take(LogLevel::Error),
              std::vector<std::string>{"cooking 'Prefabs/Empty.prefab': the asset holds no document"});
    EXPECT_FALSE(asset.WriteImportState(stateWriter));
}

TEST_F(PrefabTest, OnLoadBindsFilelessTargetPathsToTheAsset)
{
    const Guid other = G(77);
    Layer layer;
    layer.Add(Target(Guid{}, 1, {{Guid{}, 4}}), 0, 10).SetF32(Target(other, 2), {"speed"}, 3.0f);
    Layer rowLayer;
    rowLayer.Remove(Target(Guid{}, 3));
    const std::string text =
        PrefabText(G(1), layer, {Obj(10, 0, "Added"), Inst(4, 0, G(2), rowLayer)});
    struct Case
    {
        const char* Name;
        Guid AssetId;
        Guid Expected;
    };
    const Case cases[] = {{"bound to the asset id", G(9), G(9)}, {"zero asset id changes nothing", Guid{}, Guid{}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        PrefabAsset asset;
        asset.SetDocument(ParseText(text));
        ASSERT_NE(asset.GetDocument(), nullptr);
        asset.assetId = c.AssetId;
        asset.OnLoad();
        const OverrideLayer& bound = asset.GetOverrides();
        ASSERT_EQ(bound.addedObjects.size(), 1u);
        EXPECT_EQ(bound.addedObjects[0].parent.file, c.Expected);
        EXPECT_EQ(bound.addedObjects[0].parent.hops.at(0).file, c.Expected);
        EXPECT_EQ(bound.properties.at(0).target.file, other); // a named file stays
        const DocumentRow& instance = asset.GetDocument()->rows.at(1);
        EXPECT_EQ(instance.overrides.removedObjects.at(0).file, c.Expected);
    }
}

TEST_F(PrefabTest, ImportMakesAPrefabAndExportKeepsTheForm)
{
    const std::string sceneText = SceneText({Obj(1, 0, "Root")});
    const std::string textPath = ScratchPath("scene-as-prefab.prefab");
    ASSERT_TRUE(FileSystem::WriteText(textPath, sceneText));
    PrefabAsset asset;
    ASSERT_TRUE(asset.Import(textPath));
    EXPECT_EQ(asset.GetDocument()->kind, DocumentKind::Prefab);

    // Text in, text out; the export reads back as a prefab.
    const std::string exportedText = ScratchPath("exported.prefab");
    ASSERT_TRUE(asset.Export(exportedText));
    PrefabAsset reread;
    ASSERT_TRUE(reread.Import(exportedText));
    EXPECT_EQ(reread.GetDocument()->form, DocumentForm::Text);
    EXPECT_EQ(reread.GetDocument()->kind, DocumentKind::Prefab);

    // Cooked in, cooked out.
    const MemoryBlock cooked = SceneSerializer::WriteDocumentBinary(*asset.GetDocument());
    const std::string cookedPath = ScratchPath("cooked.prefab");
    ASSERT_TRUE(FileSystem::WriteBytes(cookedPath, cooked.Data(), cooked.Size()));
    PrefabAsset fromCooked;
    ASSERT_TRUE(fromCooked.Import(cookedPath));
    const std::string exportedCooked = ScratchPath("exported-cooked.prefab");
    ASSERT_TRUE(fromCooked.Export(exportedCooked));
    const MemoryBlock written = FileSystem::ReadBytes(exportedCooked, MemoryTag::Scene);
    ASSERT_GE(written.Size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.Data()), 4), "QFNS");

    // Failed imports keep the document they had.
    const std::string garbagePath = ScratchPath("garbage.prefab");
    ASSERT_TRUE(FileSystem::WriteText(garbagePath, "not a document"));
    SceneDocument* before = asset.GetDocument();
    Logs.Take(LogLevel::Error);
    EXPECT_FALSE(asset.Import(ScratchPath("missing.prefab")));
    EXPECT_FALSE(asset.Import(garbagePath));
    EXPECT_EQ(asset.GetDocument(), before);
    EXPECT_EQ(Logs.Take(LogLevel::Error),
              (std::vector<std::string>{"PrefabAsset: can't read '" + ScratchPath("missing.prefab") + "'",
                                        "PrefabAsset: malformed document '" + garbagePath + "'"}));
}

// --- Chain walk failures ------------------------------------------------------------------------------

TEST_F(PrefabTest, ChainFailuresComposeNothingAndHoldNoReferences)
{
    // 1..33: a chain of 33 prefabs, each a variant of the next; 40 is its own base; 50 is text.
    std::vector<PackageWriterAsset> assets;
    for (uint64_t n = 1; n <= 33; ++n)
        assets.push_back(PrefabEntry(G(n), PrefabText(n == 33 ? Guid{} : G(n + 1), {}, {Obj(1, 0, "Root")})));
    assets.push_back(PrefabEntry(G(40), PrefabText(G(40), {}, {Obj(1, 0, "Root")})));
    assets.push_back(PrefabEntry(G(41), PrefabText(G(42), {}, {Obj(1, 0, "Root")})));
    assets.push_back(PrefabEntry(G(42), PrefabText(G(41), {}, {Obj(1, 0, "Root")})));
    assets.push_back(TextEntry(G(50)));
    assets.push_back(PrefabEntry(G(60), PrefabText(Guid{}, {}, {Obj(1, 0, "Root")})));
    Mount(assets);
    // A loaded prefab whose document went away.
    auto* hollow = dynamic_cast<PrefabAsset*>(AssetDatabase::LoadProduct(G(60)));
    ASSERT_NE(hollow, nullptr);
    hollow->SetDocument(nullptr);

    struct Case
    {
        const char* Name;
        Guid Prefab;
        std::string Error;
    };
    const Case cases[] = {
        {"its own base", G(40), "prefab chain cycle at " + G(40).ToString()},
        {"two-prefab cycle", G(41), "prefab chain cycle at " + G(41).ToString()},
        {"nothing loads the guid", G(99), "prefab " + G(99).ToString() + " not loadable"},
        {"not a prefab asset", G(50), "prefab " + G(50).ToString() + " not loadable"},
        {"no document", G(60), "prefab " + G(60).ToString() + " has no parsed fragment"},
        {"33 prefabs", G(1), "prefab chain exceeds depth 32"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PrefabCompose::Instantiate(c.Prefab), 0u);
        EXPECT_EQ(Logs.Take(LogLevel::Error), std::vector<std::string>{c.Error});
    }
    EXPECT_EQ(World().roots.size(), 0u);
    for (uint64_t n : {1ull, 2ull, 32ull, 40ull, 41ull, 42ull, 50ull})
        EXPECT_LE(RefCount(G(n)), 0) << n; // -1: never loaded
    EXPECT_EQ(RefCount(G(60)), 1);        // the test's own reference
    AssetDatabase::ReleaseRef(hollow);

    // 32 prefabs still compose: the leaf of 2..33 is 2.
    const uint64_t root = PrefabCompose::Instantiate(G(2));
    ASSERT_NE(root, 0u);
    EXPECT_EQ(World().instances.at(0)->chainGuids.size(), 32u);
    EXPECT_EQ(RefCount(G(2)), 1);
    EXPECT_EQ(RefCount(G(33)), 0);
}

// --- Variant chains -----------------------------------------------------------------------------------

// Base: Root(1) [PfComponent 2 "root"] > Arm(3) [PfComponent 4 "arm"], Leg(5).
// Variant V1 of Base: speed of 2 -> 2, adds Added(10) [PfComponent 11 "added"] under Root at index 0.
// Variant V2 of V1: renames V1's added object, removes Arm, adds a component (21) to Root and sets its
// label in the same layer, sets the nested depth of Base's component.
const Guid BaseGuid = G(100), V1Guid = G(101), V2Guid = G(102);

std::vector<PackageWriterAsset> VariantChain()
{
    const std::string base = PrefabText(
        Guid{}, {},
        {Obj(1, 0, "Root", {Comp(2, R"("label":"root")")}, R"(,"_localPosition":[1,2,3])"),
         Obj(3, 1, "Arm", {Comp(4, R"("label":"arm")")}), Obj(5, 1, "Leg")});
    Layer v1;
    v1.SetF32(Target(BaseGuid, 2), {"speed"}, 2.0f).Add(Target(BaseGuid, 1), 0, 10);
    const std::string variant1 = PrefabText(BaseGuid, v1, {Obj(10, 0, "Added", {Comp(11, R"("label":"added")")})});
    Layer v2;
    v2.SetStr(Target(V1Guid, 10), {"name"}, "Renamed")
        .Remove(Target(BaseGuid, 3))
        .AddComponent(Target(BaseGuid, 1), Comp(21, R"("speed":7)"))
        .SetStr(Target(Guid{}, 21), {"label"}, "extra")
        .SetF32(Target(BaseGuid, 2), {"inner", "depth"}, 4.5f);
    const std::string variant2 = PrefabText(V1Guid, v2, {});
    return {PrefabEntry(BaseGuid, base), PrefabEntry(V1Guid, variant1), PrefabEntry(V2Guid, variant2)};
}

TEST_F(PrefabTest, ThreeLevelVariantChainAppliesEachLayerOnItsBase)
{
    Mount(VariantChain());
    const uint64_t handle = PrefabCompose::Instantiate(V2Guid);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
    const SceneObject& root = *SceneObject::Resolve(handle);
    EXPECT_EQ(root.name, "Root");
    EXPECT_EQ(root._localPosition, (Vec3{1, 2, 3}));
    ASSERT_EQ(root.components.size(), 2u);
    EXPECT_EQ(PfAt(root, 0)->speed, 2.0f);
    EXPECT_EQ(PfAt(root, 0)->inner.depth, 4.5f);
    EXPECT_EQ(PfAt(root, 1)->speed, 7.0f);
    EXPECT_EQ(PfAt(root, 1)->label, "extra");
    // V1's object at index 0, Arm gone at once, Leg left.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0]->name, "Renamed");
    EXPECT_EQ(root.children[1]->name, "Leg");
    EXPECT_EQ(World().FindObject("Arm"), 0u);
    EXPECT_EQ(World().objects.size(), 3u);

    // Stamps: each node's canonical path and local id come from the document that made it.
    EXPECT_EQ(root.prefabPath, PathHash(0, BaseGuid, 1));
    EXPECT_EQ(root.localId, 1u);
    EXPECT_EQ(root.children[0]->prefabPath, PathHash(0, V1Guid, 10));
    EXPECT_EQ(PfAt(root, 1)->prefabPath, PathHash(0, V2Guid, 21));
    EXPECT_EQ(PfAt(*root.children[0], 0)->prefabPath, PathHash(0, V1Guid, 11));

    // One record: the chain root first, the leaf holding the only reference.
    ASSERT_EQ(World().instances.size(), 1u);
    const PrefabInstanceRecord& record = *World().instances[0];
    EXPECT_EQ(root.instanceIndex, 1u);
    EXPECT_EQ(record.prefabGuid, V2Guid);
    EXPECT_EQ(record.chainGuids, (std::pmr::vector<Guid>{BaseGuid, V1Guid, V2Guid}));
    EXPECT_EQ(record.root, handle);
    EXPECT_EQ(record.sourceRowId, 0u);
    EXPECT_TRUE(record.overrides.IsEmpty());
    EXPECT_EQ(record.nodesByPath.at(PathHash(0, BaseGuid, 1)), handle);
    EXPECT_EQ(record.typesByPath.at(PathHash(0, V2Guid, 21)), ComponentType);
    EXPECT_EQ(record.originsByPath.at(PathHash(0, V1Guid, 10)).file, V1Guid);
    EXPECT_EQ(record.nodesByPath.count(PathHash(0, BaseGuid, 3)), 0u); // removed with its component
    EXPECT_EQ(record.nodesByPath.count(PathHash(0, BaseGuid, 4)), 0u);
    EXPECT_EQ(RefCount(V2Guid), 1);
    EXPECT_EQ(RefCount(V1Guid), 0);
    EXPECT_EQ(RefCount(BaseGuid), 0);

    // Arm was made and removed within the composition: never created, never destroyed by callbacks.
    EXPECT_EQ(PfComponent::Journal(), (std::vector<std::string>{"root.OnCreate", "extra.OnCreate", "added.OnCreate",
                                                                 "root.OnEnable", "extra.OnEnable", "added.OnEnable"}));
}

TEST_F(PrefabTest, PrefabLinkQueries)
{
    Mount(VariantChain());
    const uint64_t root = PrefabCompose::Instantiate(V2Guid);
    const uint64_t child = SceneObject::Resolve(root)->GetChild(0);
    const uint64_t plain = SceneSystem::CreateObject("Plain", world, 0);
    struct Case
    {
        const char* Name;
        uint64_t Handle;
        bool Linked;
        bool InstanceRoot;
    };
    const Case cases[] = {{"instance root", root, true, true},
                          {"node inside the instance", child, true, false},
                          {"plain object", plain, false, false},
                          {"no handle", 0, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PrefabCompose::IsPrefabLinked(c.Handle), c.Linked);
        EXPECT_EQ(PrefabCompose::IsPrefabInstanceRoot(c.Handle), c.InstanceRoot);
    }
    // A destroyed root stops answering, and its record gives its leaf reference back.
    SceneSystem::DestroyObject(root);
    SceneSystem::RunEndFrame();
    EXPECT_FALSE(PrefabCompose::IsPrefabLinked(root));
    EXPECT_EQ(World().instances.at(0), nullptr);
    EXPECT_EQ(RefCount(V2Guid), 0);
}

TEST_F(PrefabTest, AddedObjectsGoToTheirSiblingIndex)
{
    const Guid base = G(200);
    std::vector<PackageWriterAsset> assets = {
        PrefabEntry(base, PrefabText(Guid{}, {}, {Obj(1, 0, "Root"), Obj(2, 1, "A"), Obj(3, 1, "B")}))};
    struct Case
    {
        const char* Name;
        uint32_t Index;
        std::vector<std::string> Children;
    };
    const Case cases[] = {{"first", 0, {"New", "A", "B"}},
                          {"between", 1, {"A", "New", "B"}},
                          {"at the end", 2, {"A", "B", "New"}},
                          {"past the end appends", 99, {"A", "B", "New"}}};
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        Layer layer;
        layer.Add(Target(base, 1), cases[i].Index, 10);
        assets.push_back(PrefabEntry(G(201 + i), PrefabText(base, layer, {Obj(10, 0, "New"), Obj(11, 10, "Inner")})));
    }
    Mount(assets);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].Name);
        const SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(G(201 + i)));
        ASSERT_NE(root, nullptr);
        std::vector<std::string> names;
        for (const SceneObject* child : root->children)
            names.push_back(child->name);
        EXPECT_EQ(names, cases[i].Children);
        const SceneObject* added = SceneObject::Resolve(root->FindChild("New"));
        ASSERT_NE(added, nullptr);
        ASSERT_EQ(added->children.size(), 1u); // the op's whole subtree comes along
        EXPECT_EQ(added->children[0]->name, "Inner");
    }
}

// Composition keeps what it works out from a root prefab's document between instances: every way the
// document changes must reach the next instance.
TEST_F(PrefabTest, EditsToThePrefabDocumentReachTheNextInstance)
{
    const Guid prefab = G(220);
    Layer own;
    own.Add(Target(prefab, 1), 99, 3);
    const std::vector<std::string> rows = {Obj(1, 0, "Root"), Obj(2, 1, "A"), Obj(3, 0, "Added"), Obj(4, 0, "Loose")};
    Mount({PrefabEntry(prefab, PrefabText(Guid{}, own, rows))});
    auto* asset = dynamic_cast<PrefabAsset*>(AssetDatabase::LoadProduct(prefab));
    ASSERT_NE(asset, nullptr);
    auto names = [](const auto& objects) {
        std::vector<std::string> out;
        for (const SceneObject* object : objects)
            out.push_back(object->name);
        return out;
    };
    using Names = std::vector<std::string>;
    // The tree of a new instance: its root's children, the added object's children, and the world's
    // top-level objects it left beside the root.
    auto compose = [&](std::vector<std::string>& children, std::vector<std::string>& addedChildren,
                       std::vector<std::string>& roots) {
        const std::vector<std::string> rootsBefore = names(World().roots);
        const SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(prefab));
        ASSERT_NE(root, nullptr);
        children = names(root->children);
        const SceneObject* added = SceneObject::Resolve(root->FindChild("Added"));
        addedChildren = added != nullptr ? names(added->children) : Names{"<no Added under the root>"};
        roots = names(World().roots);
        roots.erase(roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(rootsBefore.size()));
    };
    Names children, addedChildren, roots;
    compose(children, addedChildren, roots);
    EXPECT_EQ(children, (Names{"A", "Added"}));
    EXPECT_TRUE(addedChildren.empty());
    EXPECT_EQ(roots, (Names{"Root", "Loose"}));

    // Moved in place under the added object, rows keeping their places: the edit is announced.
    asset->GetDocument()->rows[3].parent = 3;
    asset->NoteDocumentEdited();
    compose(children, addedChildren, roots);
    EXPECT_EQ(children, (Names{"A", "Added"}));
    EXPECT_EQ(addedChildren, (Names{"Loose"}));
    EXPECT_EQ(roots, (Names{"Root"}));

    // A row appended without a word.
    asset->GetDocument()->rows.push_back(asset->GetDocument()->rows[1]);
    asset->GetDocument()->rows.back().id = 5;
    compose(children, addedChildren, roots);
    EXPECT_EQ(children, (Names{"A", "A", "Added"}));
    EXPECT_EQ(addedChildren, (Names{"Loose"}));

    // A document put in its place (a reload).
    asset->SetDocument(ParseText(PrefabText(Guid{}, {}, rows)));
    compose(children, addedChildren, roots);
    EXPECT_EQ(children, (Names{"A"}));
    EXPECT_EQ(addedChildren, (Names{"<no Added under the root>"}));
    EXPECT_EQ(roots, (Names{"Root", "Added", "Loose"}));
    AssetDatabase::ReleaseRef(asset);
}

// --- Nested instances ---------------------------------------------------------------------------------

// Leaf: LRoot(1) [PfComponent 2 "leaf"].
// Mid: MRoot(1) with two instance rows of Leaf: 5 (speed 5 through its layer) and 6.
// Top: TRoot(1) [PfComponent 2 "top"] with instance row 7 of Mid, whose layer reaches one level deeper.
// TopVariant of Top: reaches two levels deep, and points Top's component at a node inside the nesting.
const Guid LeafGuid = G(300), MidGuid = G(301), TopGuid = G(302), TopVariantGuid = G(303);

uint64_t LevelPath(const Hops& hops, const Guid& file, uint64_t id)
{
    uint64_t seed = 0;
    for (const auto& [hopFile, hopId] : hops)
        seed = PathHash(seed, hopFile, hopId);
    return PathHash(seed, file, id);
}

std::vector<PackageWriterAsset> NestedChain()
{
    const std::string leaf = PrefabText(Guid{}, {}, {Obj(1, 0, "LRoot", {Comp(2, R"("label":"leaf")")})});
    Layer fast;
    fast.SetF32(Target(LeafGuid, 2), {"speed"}, 5.0f);
    const std::string mid = PrefabText(Guid{}, {}, {Obj(1, 0, "MRoot"), Inst(5, 1, LeafGuid, fast), Inst(6, 1, LeafGuid)});
    Layer row7;
    row7.SetF32(Target(LeafGuid, 2, {{MidGuid, 5}}), {"speed"}, 9.0f)
        .SetStr(Target(MidGuid, 1), {"name"}, "MRenamed")
        .Add(Target(MidGuid, 1), 0, 20)
        .SetStr(Target(TopGuid, 20), {"name"}, "AddedInTop");
    const std::string top = PrefabText(
        Guid{}, {}, {Obj(1, 0, "TRoot", {Comp(2, R"("label":"top")")}), Inst(7, 1, MidGuid, row7), Obj(20, 0, "New")});
    Layer variant;
    variant.SetStr(Target(LeafGuid, 2, {{TopGuid, 7}, {MidGuid, 6}}), {"label"}, "deep")
        .SetRef(Target(TopGuid, 2), {"target"},
                Guid{LevelPath({{TopGuid, 7}, {MidGuid, 5}}, LeafGuid, 1), PrefabReferenceMarker})
        .SetVec3(Target(MidGuid, 1, {{TopGuid, 7}}), {"_localScale"}, "[1,3,1]");
    const std::string topVariant = PrefabText(TopGuid, variant, {});
    return {PrefabEntry(LeafGuid, leaf), PrefabEntry(MidGuid, mid), PrefabEntry(TopGuid, top),
            PrefabEntry(TopVariantGuid, topVariant)};
}

TEST_F(PrefabTest, NestedInstancesAreAddressedByLevelPaths)
{
    Mount(NestedChain());
    const uint64_t handle = PrefabCompose::Instantiate(TopVariantGuid);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
    const SceneObject& top = *SceneObject::Resolve(handle);
    ASSERT_EQ(top.children.size(), 1u);
    const SceneObject& mid = *top.children[0];
    EXPECT_EQ(mid.name, "MRenamed");
    EXPECT_EQ(mid._localScale.y, 3.0f);
    EXPECT_EQ(mid.scaleKind, 2u); // classified after the layer wrote the scale
    ASSERT_EQ(mid.children.size(), 3u);
    const SceneObject& added = *mid.children[0];
    const SceneObject& first = *mid.children[1];
    const SceneObject& second = *mid.children[2];
    EXPECT_EQ(added.name, "AddedInTop");
    EXPECT_EQ(first.name, "LRoot");
    EXPECT_EQ(second.name, "LRoot");

    // The outer layer wins over the inner one; each instance row of the same prefab keeps its own edits.
    EXPECT_EQ(PfAt(first, 0)->speed, 9.0f);
    EXPECT_EQ(PfAt(first, 0)->label, "leaf");
    EXPECT_EQ(PfAt(second, 0)->speed, 1.0f);
    EXPECT_EQ(PfAt(second, 0)->label, "deep");

    // A QFNPFABK reference holds a level path of the variant's level.
    EXPECT_EQ(PfAt(top, 0)->target.Value, first.GetHandle());

    // Canonical paths follow the instance rows; the same leaf row reached twice gets two paths.
    const uint64_t row7 = PathHash(0, TopGuid, 7);
    EXPECT_EQ(mid.prefabPath, PathHash(row7, MidGuid, 1));
    EXPECT_EQ(first.prefabPath, PathHash(PathHash(row7, MidGuid, 5), LeafGuid, 1));
    EXPECT_EQ(second.prefabPath, PathHash(PathHash(row7, MidGuid, 6), LeafGuid, 1));
    EXPECT_NE(first.prefabPath, second.prefabPath);
    EXPECT_EQ(added.prefabPath, PathHash(row7, TopGuid, 20));
    EXPECT_EQ(first.localId, 1u);

    // Only the top-level instance has a record; its origins name the hops, outermost first.
    ASSERT_EQ(World().instances.size(), 1u);
    const PrefabInstanceRecord& record = *World().instances[0];
    EXPECT_EQ(mid.instanceIndex, 0u);
    const TargetPath& origin = record.originsByPath.at(second.prefabPath);
    ASSERT_EQ(origin.hops.size(), 2u);
    EXPECT_EQ(origin.hops[0].file, TopGuid);
    EXPECT_EQ(origin.hops[0].id, 7u);
    EXPECT_EQ(origin.hops[1].file, MidGuid);
    EXPECT_EQ(origin.hops[1].id, 6u);
    EXPECT_EQ(origin.file, LeafGuid);
    EXPECT_EQ(origin.id, 1u);
    EXPECT_EQ(TargetPathKey(origin), second.prefabPath);
    EXPECT_EQ(record.nodesByPath.at(PathHash(PathHash(row7, MidGuid, 5), LeafGuid, 2)),
              PfAt(first, 0)->GetHandle());

    // Every nested prefab reference was given back; only the leaf of the top-level chain is held.
    EXPECT_EQ(RefCount(TopVariantGuid), 1);
    for (const Guid& guid : {TopGuid, MidGuid, LeafGuid})
        EXPECT_EQ(RefCount(guid), 0);
}

TEST_F(PrefabTest, DestroyingANodeInsideAnInstanceForgetsItsPath)
{
    Mount(NestedChain());
    const uint64_t handle = PrefabCompose::Instantiate(TopGuid);
    const SceneObject& mid = *SceneObject::Resolve(handle)->children.at(0);
    const SceneObject* leaf = mid.children.at(1);
    const uint64_t leafPath = leaf->prefabPath;
    const uint64_t componentPath = PfAt(*leaf, 0)->prefabPath;
    const PrefabInstanceRecord& record = *World().instances.at(0);
    ASSERT_EQ(record.nodesByPath.count(leafPath), 1u);
    SceneSystem::DestroyObject(leaf->GetHandle());
    SceneSystem::RunEndFrame();
    EXPECT_EQ(record.nodesByPath.count(leafPath), 0u);
    EXPECT_EQ(record.originsByPath.count(leafPath), 0u);
    EXPECT_EQ(record.typesByPath.count(componentPath), 0u);
}

TEST_F(PrefabTest, NestedCyclesSkipTheRowAndBuildTheRest)
{
    const Guid self = G(400), first = G(401), second = G(402);
    Mount({PrefabEntry(self, PrefabText(Guid{}, {}, {Obj(1, 0, "Self"), Inst(2, 1, self), Obj(3, 1, "Sibling")})),
           PrefabEntry(first, PrefabText(Guid{}, {}, {Obj(1, 0, "First"), Inst(2, 1, second)})),
           PrefabEntry(second, PrefabText(Guid{}, {}, {Obj(1, 0, "Second"), Inst(2, 1, first)}))});
    struct Case
    {
        const char* Name;
        Guid Prefab;
        std::vector<std::string> Names; // depth first from the root
    };
    const Case cases[] = {{"directly", self, {"Self", "Sibling"}}, {"through another prefab", first, {"First", "Second"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(c.Prefab));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Logs.Take(LogLevel::Error),
                  std::vector<std::string>{"nested prefab cycle at " + c.Prefab.ToString() + ". Row skipped"});
        std::vector<std::string> names;
        World().ForEachObject(
            [](SceneObject* object, void* out) {
                static_cast<std::vector<std::string>*>(out)->push_back(object->name);
            },
            &names);
        EXPECT_EQ(names, c.Names);
        root->DetachAndDestroyNow(false); // releases its record too
    }
}

// --- Rows and layer ops that do not resolve ------------------------------------------------------------

TEST_F(PrefabTest, UnknownRowTypeSkipsItsSubtreeOnly)
{
    const Guid prefab = G(500);
    // The skipped row's child comes first in document order; it is skipped all the same.
    Mount({PrefabEntry(prefab, PrefabText(Guid{}, {},
                                          {Obj(1, 0, "Root"), Obj(4, 3, "UnderUnknown"), Obj(3, 1, "Unknown", {}, "", UnknownType),
                                           Obj(5, 1, "Sibling", {Comp(6, R"("speed":3)", UnknownType)})}))});
    Logs.Take(LogLevel::Warn); // the cook's note on the unknown component type
    const SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(prefab));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Logs.Take(LogLevel::Warn), std::vector<std::string>{"prefab row 3: unknown entity type. Subtree skipped"});
    ASSERT_EQ(root->children.size(), 1u);
    const SceneObject& sibling = *root->children[0];
    EXPECT_EQ(sibling.name, "Sibling");
    // A component of an unknown type is kept as a placeholder with its data and its path.
    ASSERT_EQ(sibling.components.size(), 1u);
    const auto* placeholder = dynamic_cast<const UnresolvedComponent*>(sibling.components[0].Instance);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->savedTypeHash, UnknownType);
    EXPECT_EQ(placeholder->prefabPath, PathHash(0, prefab, 6));
    EXPECT_EQ(World().instances.at(0)->typesByPath.at(placeholder->prefabPath), UnknownType);
}

TEST_F(PrefabTest, ParentLoopsAreBrokenAtTheTop)
{
    const Guid prefab = G(550);
    Mount({PrefabEntry(prefab, PrefabText(Guid{}, {}, {Obj(1, 2, "A"), Obj(2, 1, "B"),
                                                          Obj(3, 3, "Self", {Comp(4, R"("label":"self")")})}))});
    const SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(prefab));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Logs.Take(LogLevel::Warn), (std::vector<std::string>{"prefab row 2: parent 1 forms a cycle. Linked at the top",
                                                                   "prefab row 3: parent 3 forms a cycle. Linked at the top"}));
    // Every object is reachable from a root: B holds A, Self stands alone.
    EXPECT_EQ(root->name, "B");
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0]->name, "A");
    ASSERT_EQ(World().roots.size(), 2u);
    EXPECT_EQ(World().roots[1]->name, "Self");
    EXPECT_EQ(World().roots[1]->parent, nullptr);
    // The second top-level object is as new to the scene as the root.
    EXPECT_TRUE(World().roots[1]->IsActiveInHierarchy());
    EXPECT_EQ(PfComponent::Journal(), (std::vector<std::string>{"self.OnCreate", "self.OnEnable"}));
}

TEST_F(PrefabTest, UnresolvedOpsAreSkippedWithTheirWarnings)
{
    const Guid base = G(600), variant = G(601);
    Layer layer;
    layer.Add(Target(base, 42), 0, 10)
        .AddComponent(Target(base, 42), Comp(21, ""))
        .SetF32(Target(base, 2), {"noSuchField"}, 1.0f)
        .SetF32(Target(base, 2), {"speed", "deeper"}, 1.0f)
        .SetF32(Target(base, 42), {"speed"}, 1.0f) // unresolved target: silent
        .SetRef(Target(base, 2), {"speed"}, Guid{1, LocalReferenceMarker})
        .SetRef(Target(base, 2), {"target"}, Guid{0x1234, PrefabReferenceMarker})
        .SetF32(Target(base, 2), {"speed"}, 6.0f);
    Mount({PrefabEntry(base, PrefabText(Guid{}, {}, {Obj(1, 0, "Root", {Comp(2, "")})})),
           PrefabEntry(variant, PrefabText(base, layer, {Obj(10, 0, "Orphan")}))});
    const SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(variant));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              (std::vector<std::string>{"added-object op: parent path unresolved. Skipped",
                                        "added-component op: owner path unresolved. Skipped",
                                        "property op: field path unresolved. Skipped",
                                        "property op: field path unresolved. Skipped",
                                        "property op: reference into a field that holds no handle. Skipped"}));
    EXPECT_TRUE(root->children.empty());
    ASSERT_EQ(root->components.size(), 1u);
    EXPECT_EQ(PfAt(*root, 0)->speed, 6.0f);
    EXPECT_EQ(PfAt(*root, 0)->target.Value, 0u); // a level path that is not in the level reads as null
}

TEST_F(PrefabTest, AReferenceOpNamingAnObjectOfAnotherClassLeavesTheFieldNull)
{
    const Guid base = G(610), wrong = G(611), right = G(612);
    const uint64_t typed = HashName("PfTyped");
    Layer toNode;
    toNode.SetRef(Target(base, 3), {"peer"}, Guid{LevelPath({}, base, 4), PrefabReferenceMarker});
    Layer toComponent;
    toComponent.SetRef(Target(base, 3), {"peer"}, Guid{LevelPath({}, base, 2), PrefabReferenceMarker});
    Mount({PrefabEntry(base, PrefabText(Guid{}, {}, {Obj(1, 0, "Root", {Comp(2, ""), Comp(3, "", typed)}), Obj(4, 1, "Child")})),
           PrefabEntry(wrong, PrefabText(base, toNode, {})), PrefabEntry(right, PrefabText(base, toComponent, {}))});
    auto sink = std::make_shared<Testing::RecordingSink>();
    Log::AddSink(sink);
    auto peerOf = [typed](const SceneObject* root) {
        for (const ComponentEntry& entry : root->components)
            if (entry.Instance->GetType()->Hash == typed)
                return static_cast<const PfTyped*>(entry.Instance)->peer.Value;
        return ~uint64_t(0);
    };

    const SceneObject* fromWrong = SceneObject::Resolve(PrefabCompose::Instantiate(wrong));
    ASSERT_NE(fromWrong, nullptr);
    EXPECT_EQ(peerOf(fromWrong), 0u) << "a SceneObject never lands in a Handle<PfComponent> field";
    const SceneObject* fromRight = SceneObject::Resolve(PrefabCompose::Instantiate(right));
    ASSERT_NE(fromRight, nullptr);
    EXPECT_EQ(peerOf(fromRight), PfAt(*fromRight, 0)->GetHandle());

    Log::Flush();
    Log::RemoveSink(sink.get());
    std::vector<std::string> warnings;
    for (const LogEvent& event : sink->Events)
        if (event.Level == int32_t(LogLevel::Warn) && event.Category == "Serialization")
            warnings.push_back(event.Message);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "property op: handle field 'peer' expects a 'PfComponent' but the reference names a "
                           "'SceneObject'. Field left null");
}

TEST_F(PrefabTest, RemovedComponentsAndRootsOfTheSameComposition)
{
    const Guid base = G(700), dropComponent = G(701), dropRoot = G(702);
    Layer removeComponent;
    removeComponent.RemoveComponent(Target(base, 2));
    Layer removeRoot;
    removeRoot.Remove(Target(base, 1));
    Mount({PrefabEntry(base, PrefabText(Guid{}, {}, {Obj(1, 0, "Root", {Comp(2, R"("label":"gone")"), Comp(3, R"("label":"kept")")})})),
           PrefabEntry(dropComponent, PrefabText(base, removeComponent, {})),
           PrefabEntry(dropRoot, PrefabText(base, removeRoot, {}))});

    const SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(dropComponent));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->components.size(), 1u);
    EXPECT_EQ(PfAt(*root, 0)->label, "kept");
    EXPECT_EQ(World().instances.at(0)->nodesByPath.count(PathHash(0, base, 2)), 0u);
    EXPECT_EQ(PfComponent::Journal(), (std::vector<std::string>{"kept.OnCreate", "kept.OnEnable"}));

    // A layer that removes the composed root leaves nothing behind and says so.
    PfComponent::Journal().clear();
    EXPECT_EQ(PrefabCompose::Instantiate(dropRoot), 0u);
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              std::vector<std::string>{"prefab " + dropRoot.ToString() +
                                       ": an override layer removed the composed root. Nothing composed"});
    EXPECT_EQ(World().roots.size(), 1u);
    EXPECT_TRUE(PfComponent::Journal().empty());
    EXPECT_EQ(RefCount(dropRoot), 0);
}

// --- Instantiation --------------------------------------------------------------------------------------

TEST_F(PrefabTest, InstantiatePlacementAndTargetScene)
{
    const Guid prefab = G(800);
    Mount({PrefabEntry(prefab, PrefabText(Guid{}, {},
                                          {Obj(1, 0, "Root", {Comp(2, R"("label":"root")")},
                                               R"(,"_localPosition":[1,2,3],"_localRotation":[0,0,1,0])"),
                                           Obj(3, 1, "Child", {Comp(4, R"("label":"child")")})}))});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* Name;
        Vec3 Position;
        Quat Rotation;
        bool Replaced;
    };
    const Case cases[] = {{"zero and identity keep the prefab's", {0, 0, 0}, Quat::Identity(), false},
                          {"a position replaces both", {5, 0, 0}, Quat::Identity(), true},
                          {"a rotation replaces both", {0, 0, 0}, {0, 1, 0, 0}, true},
                          {"NaN counts as different", {nan, 0, 0}, Quat::Identity(), true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(prefab, 0, 0, c.Position, c.Rotation));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->scene, &World()); // no scene and no parent: the primary scene
        if (c.Replaced)
        {
            EXPECT_EQ(std::isnan(root->_localPosition.x), std::isnan(c.Position.x));
            if (!std::isnan(c.Position.x))
            {
                EXPECT_EQ(root->_localPosition, c.Position);
            }
            EXPECT_EQ(root->_localRotation, c.Rotation);
        }
        else
        {
            EXPECT_EQ(root->_localPosition, (Vec3{1, 2, 3}));
            EXPECT_EQ(root->_localRotation, (Quat{0, 0, 1, 0}));
        }
    }

    // Under a parent in another scene: the parent's scene, OnCreate over the whole tree before OnEnable.
    const uint64_t other = SceneSystem::CreateScene("Other");
    const uint64_t parent = SceneSystem::CreateObject("Parent", other, 0);
    PfComponent::Journal().clear();
    const SceneObject* child = SceneObject::Resolve(PrefabCompose::Instantiate(prefab, world, parent));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, SceneObject::Resolve(parent));
    EXPECT_EQ(child->scene, Scene::Resolve(other));
    EXPECT_EQ(child->children.at(0)->scene, Scene::Resolve(other));
    EXPECT_EQ(SceneSystem::FindSceneOfHandle(child->children.at(0)->components.at(0).Instance->GetHandle()),
              Scene::Resolve(other));
    EXPECT_TRUE(child->IsActiveInHierarchy());
    EXPECT_EQ(child->instanceIndex, 1u); // the first record of the other scene
    EXPECT_EQ(PfComponent::Journal(),
              (std::vector<std::string>{"root.OnCreate", "child.OnCreate", "root.OnEnable", "child.OnEnable"}));

    // Refusals.
    Logs.Take(LogLevel::Warn);
    SceneSystem::DestroyObject(parent);
    EXPECT_EQ(PrefabCompose::Instantiate(prefab, 0, parent), 0u); // parent queued for destruction
    EXPECT_EQ(PrefabCompose::Instantiate(Guid{}), 0u);
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
    const uint64_t detached = PrefabCompose::InstantiateDetached(prefab);
    EXPECT_EQ(PrefabCompose::Instantiate(prefab, 0, detached), 0u);
    EXPECT_EQ(Logs.Take(LogLevel::Warn), std::vector<std::string>{"Instantiate: the parent belongs to no scene"});
    PrefabCompose::DestroyDetached(detached);
    SceneSystem::RunEndFrame();
    SceneSystem::UnloadScene(world);
    SceneSystem::UnloadScene(other);
    SceneSystem::RunEndFrame();
    EXPECT_EQ(PrefabCompose::Instantiate(prefab), 0u);
    EXPECT_EQ(Logs.Take(LogLevel::Warn), std::vector<std::string>{"Instantiate: no loaded target scene"});
}

TEST_F(PrefabTest, InstantiateRefusesInsideLifecycleCallbacks)
{
    const Guid prefab = G(850);
    Mount({PrefabEntry(prefab, PrefabText(Guid{}, {}, {Obj(1, 0, "Root")}))});
    SceneSystem::CallbackScope scope;
    EXPECT_EQ(PrefabCompose::Instantiate(prefab), 0u);
    EXPECT_EQ(PrefabCompose::InstantiateDetached(prefab), 0u);
    EXPECT_TRUE(World().roots.empty());
}

TEST_F(PrefabTest, DetachedTreesBelongToNoSceneAndGetNoCallbacks)
{
    Mount(VariantChain());
    const uint64_t handle = PrefabCompose::InstantiateDetached(V2Guid);
    SceneObject* root = SceneObject::Resolve(handle);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->scene, nullptr);
    EXPECT_EQ(root->instanceIndex, 0u);
    EXPECT_EQ(root->prefabPath, PathHash(0, BaseGuid, 1)); // kept for diffs against the prefab
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0]->parent, root);
    EXPECT_TRUE(PfComponent::Journal().empty());
    EXPECT_TRUE(World().objects.empty());
    EXPECT_EQ(SceneSystem::FindSceneOfHandle(handle), nullptr);
    EXPECT_EQ(RefCount(V2Guid), 0); // no record holds the leaf

    // Only whole detached trees may be destroyed this way.
    const uint64_t inScene = PrefabCompose::Instantiate(V2Guid);
    PrefabCompose::DestroyDetached(inScene);
    PrefabCompose::DestroyDetached(root->children[0]->GetHandle());
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              (std::vector<std::string>{"DestroyDetached on an object that belongs to a scene. Use Destroy",
                                        "DestroyDetached on an object that belongs to a scene. Use Destroy"}));
    EXPECT_NE(SceneObject::Resolve(inScene), nullptr);
    const uint64_t child = root->children[0]->GetHandle();
    PrefabCompose::DestroyDetached(handle);
    EXPECT_EQ(SceneObject::Resolve(handle), nullptr);
    EXPECT_EQ(SceneObject::Resolve(child), nullptr);
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
    PrefabCompose::DestroyDetached(handle); // stale: ignored
}

// --- Duplication -----------------------------------------------------------------------------------------

TEST_F(PrefabTest, DuplicatePlainSubtreeCopiesFieldsAndInnerReferences)
{
    SceneObject& parent = *SceneObject::Resolve(SceneSystem::CreateObject("Parent", world, 0));
    SceneObject& source = *SceneObject::Resolve(SceneSystem::CreateObject("Source", world, parent.GetHandle()));
    SceneObject& child = *SceneObject::Resolve(SceneSystem::CreateObject("Child", world, source.GetHandle()));
    SceneObject& doomed = *SceneObject::Resolve(SceneSystem::CreateObject("Doomed", world, source.GetHandle()));
    const uint64_t outside = SceneSystem::CreateObject("Outside", world, 0);
    source.SetLocalPosition({4, 5, 6});
    auto& inner = *static_cast<PfComponent*>(Component::Resolve(source.AddComponent(PfComponent::StaticType())));
    inner.label = "inner";
    inner.speed = 3.0f;
    inner.target = Handle<Object>(child.GetHandle());
    auto& outer = *static_cast<PfComponent*>(Component::Resolve(child.AddComponent(PfComponent::StaticType())));
    outer.label = "outer";
    outer.target = Handle<Object>(outside);
    source.localId = 12;
    SceneSystem::DestroyObject(doomed.GetHandle());
    PfComponent::Journal().clear();

    const uint64_t copyHandle = PrefabCompose::Duplicate(source.GetHandle());
    const SceneObject* copy = SceneObject::Resolve(copyHandle);
    ASSERT_NE(copy, nullptr);
    // No parent given: the scene's root level, even though the source has a parent.
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(World().roots.back(), copy);
    EXPECT_EQ(copy->name, "Source");
    EXPECT_EQ(copy->_localPosition, (Vec3{4, 5, 6}));
    EXPECT_EQ(copy->localId, 0u);
    ASSERT_EQ(copy->children.size(), 1u); // the destroyed child is not copied
    const SceneObject& childCopy = *copy->children[0];
    EXPECT_EQ(childCopy.scene, &World());
    EXPECT_EQ(PfAt(*copy, 0)->speed, 3.0f);
    EXPECT_EQ(PfAt(*copy, 0)->target.Value, childCopy.GetHandle()); // points at the copy
    EXPECT_EQ(PfAt(childCopy, 0)->target.Value, 0u);                // outside the subtree: null
    EXPECT_EQ(inner.target.Value, child.GetHandle());               // the source is untouched
    EXPECT_FALSE(PrefabCompose::IsPrefabLinked(copyHandle));
    EXPECT_EQ(PfComponent::Journal(), (std::vector<std::string>{"inner.OnCreate", "outer.OnCreate", "inner.OnEnable",
                                                                 "outer.OnEnable"}));

    // Under a parent; refusals.
    const SceneObject* under = SceneObject::Resolve(PrefabCompose::Duplicate(child.GetHandle(), parent.GetHandle()));
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->parent, &parent);
    EXPECT_EQ(parent.children.back(), under);
    EXPECT_EQ(PrefabCompose::Duplicate(0), 0u);
    EXPECT_EQ(PrefabCompose::Duplicate(doomed.GetHandle()), 0u);
    SceneSystem::CallbackScope scope;
    EXPECT_EQ(PrefabCompose::Duplicate(source.GetHandle()), 0u);
}

TEST_F(PrefabTest, DuplicateInstanceRootKeepsLiveEditsAndItsPrefabLink)
{
    Mount(VariantChain());
    const uint64_t originalHandle = PrefabCompose::Instantiate(V2Guid);
    SceneObject& original = *SceneObject::Resolve(originalHandle);
    original.children[1]->name = "EditedLeg";
    const uint64_t liveAdded = SceneSystem::CreateObject("LiveAdded", world, originalHandle);

    const uint64_t copyHandle = PrefabCompose::Duplicate(originalHandle);
    const SceneObject* copy = SceneObject::Resolve(copyHandle);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(PrefabCompose::IsPrefabInstanceRoot(copyHandle));
    ASSERT_EQ(copy->children.size(), 3u);
    EXPECT_EQ(copy->children[1]->name, "EditedLeg");
    EXPECT_EQ(copy->children[2]->name, "LiveAdded");
    EXPECT_EQ(copy->children[2]->prefabPath, 0u); // added live: belongs to the scene, not the prefab
    EXPECT_EQ(SceneObject::Resolve(liveAdded)->parent, &original);

    ASSERT_EQ(World().instances.size(), 2u);
    const PrefabInstanceRecord& record = *World().instances[1];
    EXPECT_EQ(copy->instanceIndex, 2u);
    EXPECT_EQ(record.prefabGuid, V2Guid);
    EXPECT_EQ(record.root, copyHandle);
    EXPECT_TRUE(record.overrides.IsEmpty());
    EXPECT_EQ(copy->prefabPath, original.prefabPath);
    EXPECT_EQ(record.nodesByPath.at(copy->children[0]->prefabPath), copy->children[0]->GetHandle());
    EXPECT_EQ(record.nodesByPath.at(PathHash(0, V2Guid, 21)), copy->components.at(1).Instance->GetHandle());
    EXPECT_EQ(RefCount(V2Guid), 2); // each record holds the leaf once
}

// --- Instance rows of scene documents --------------------------------------------------------------------

TEST_F(PrefabTest, SceneInstanceRowsComposeWithTheirLayerAndRecord)
{
    Mount(VariantChain());
    Layer row;
    row.SetF32(Target(BaseGuid, 2), {"speed"}, 8.0f)
        .SetStr(Target(V1Guid, 10), {"name"}, "FromScene")
        .Add(Target(BaseGuid, 1), 0, 30)
        .AddComponent(Target(BaseGuid, 5), Comp(31, R"("label":"sceneComponent")"))
        .SetRef(Target(BaseGuid, 2), {"target"}, Guid{1, LocalReferenceMarker});
    const std::string text = SceneText({Obj(1, 0, "Holder"), Inst(2, 1, V2Guid, row), Obj(30, 0, "SceneAdded"),
                                        Inst(3, 0, G(999))});
    std::unique_ptr<SceneDocument> document = ParseText(text);
    ASSERT_NE(document, nullptr);
    Scene* scene = SceneSystem::CreateSceneRecord("Loaded", false, false);
    ASSERT_TRUE(document->IntegrateAll(*scene));
    SceneSystem::RegisterScene(scene);
    EXPECT_EQ(Logs.Take(LogLevel::Warn), std::vector<std::string>{"instance row 3: prefab " + G(999).ToString() +
                                                                   " failed to compose. Skipped"});

    const SceneObject& holder = *scene->roots.at(0);
    ASSERT_EQ(holder.children.size(), 1u);
    const SceneObject& root = *holder.children[0];
    EXPECT_EQ(PfAt(root, 0)->speed, 8.0f);
    EXPECT_EQ(PfAt(root, 0)->target.Value, holder.GetHandle()); // a local id of the scene document
    ASSERT_EQ(root.children.size(), 3u);
    const SceneObject& sceneAdded = *root.children[0];
    EXPECT_EQ(sceneAdded.name, "SceneAdded");
    // Nodes the scene's own layer adds belong to the scene: no prefab path, and the id of their row.
    EXPECT_EQ(sceneAdded.prefabPath, 0u);
    EXPECT_EQ(sceneAdded.localId, 30u);
    EXPECT_EQ(root.children[1]->name, "FromScene");
    const SceneObject& leg = *root.children[2];
    ASSERT_EQ(leg.components.size(), 1u);
    EXPECT_EQ(PfAt(leg, 0)->label, "sceneComponent");
    EXPECT_EQ(PfAt(leg, 0)->prefabPath, 0u);

    ASSERT_EQ(scene->instances.size(), 1u);
    const PrefabInstanceRecord& record = *scene->instances[0];
    EXPECT_EQ(root.instanceIndex, 1u);
    EXPECT_EQ(record.sourceRowId, 2u);
    EXPECT_EQ(record.prefabGuid, V2Guid);
    ASSERT_EQ(record.overrides.properties.size(), 3u);
    ASSERT_EQ(record.overrides.addedObjects.size(), 1u);
    EXPECT_EQ(record.overrides.addedObjects[0].root, 0u);
    EXPECT_EQ(record.overrides.addedObjects[0].liveHandle, 0u);
    ASSERT_EQ(record.overrides.addedComponents.size(), 1u);
    EXPECT_EQ(record.overrides.addedComponents[0].componentId, 0u);
    EXPECT_EQ(RefCount(V2Guid), 1);
}
} // namespace
} // namespace Quillfern

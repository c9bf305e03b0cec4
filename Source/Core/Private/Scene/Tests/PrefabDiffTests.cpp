// Prefab instance diff and instance rows: a live instance compared with a fresh composition of its
// prefab, and the scene writer's one instance row per instance with the rows its overrides add.
#include "SceneDocumentTestSupport.h"
#include "ScenePackageFixture.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/PrefabDiff.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
struct PdInner
{
    QF_REFLECTED_STRUCT(PdInner)
public:
    float depth = 0.0f;
};

class PdComponent : public Component
{
    QF_REFLECTED(PdComponent, Component)
public:
    float speed = 1.0f;
    std::string label;
    Handle<Object> target;
    PdInner inner;
    std::vector<int32_t> tags;
    std::vector<Handle<Object>> links;
};

QF_REFLECT(PdInner)
{
    type.Constructible();
    QF_FIELD(depth);
}

QF_REFLECT(PdComponent)
{
    type.Creatable();
    QF_FIELD(speed);
    QF_FIELD(label);
    QF_FIELD(target);
    QF_FIELD(inner);
    QF_FIELD(tags);
    QF_FIELD(links);
}

namespace
{
using Testing::LogRecorder;
using Testing::ParseText;

const Guid PrefabId{0x501, 0xF00D};
const Guid ScenePrefabId{0x502, 0xF00D};
// A prefab whose root component names an asset that no package holds.
const Guid MissingRefPrefabId{0x503, 0xF00D};
const Guid MissingBaseAsset{0xDEAD1, 0xBEEF};

std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }
std::string LocalRef(uint64_t id) { return Guid{id, LocalReferenceMarker}.ToString(); }

std::string Obj(uint64_t id, uint64_t parent, const std::string& name, const std::string& components = "")
{
    return fmt::format(R"({{"id":{},"parent":{},"type":"{}","fields":{{"name":"{}"}},"components":[{}]}})", id, parent,
                       Hex(SceneObject::StaticType()->Hash), name, components);
}

std::string Comp(uint64_t id, const std::string& fields)
{
    return fmt::format(R"({{"id":{},"type":"{}","fields":{{{}}}}})", id, Hex(PdComponent::StaticType()->Hash), fields);
}

// Root(1, component 2 pointing at Child) > Child(3, component 4 at speed 0) > Grand(5); Root > Side(6).
std::string PrefabText()
{
    const std::string target =
        fmt::format(R"("target":{{"_handle":true,"pointeeType":"Object","assetId":"{}"}},)"
                    R"("links":[{{"_handle":true,"pointeeType":"Object","assetId":"{}"}}])",
                    LocalRef(3), LocalRef(6));
    return fmt::format(R"({{"_type":"Prefab","formatVersion":1,"name":"P","nextLocalId":7,"objects":[{}]}})",
                       Obj(1, 0, "Root", Comp(2, R"("speed":1,"label":"root",)" + target + R"(,"tags":[1,2])")) + "," +
                           Obj(3, 1, "Child", Comp(4, R"("speed":0,"tags":[5])")) + "," + Obj(5, 3, "Grand") + "," +
                           Obj(6, 1, "Side"));
}

std::string SceneText()
{
    return fmt::format(R"({{"_type":"Scene","formatVersion":1,"name":"Placed","nextLocalId":20,"objects":[{},)"
                       R"({{"id":10,"kind":"instance","parent":11,"prefab":"{}","overrides":{{}}}}]}})",
                       Obj(11, 0, "Holder"), PrefabId.ToString());
}

std::string ScratchPath(const std::string& name) { return Testing::ScratchPath("qf-prefab-diff-tests", name); }

PackageWriterAsset PrefabEntry(const Guid& id, const std::string& text)
{
    PrefabAsset asset;
    asset.virtualPath = "Prefabs/" + id.ToString() + ".prefab";
    asset.SetDocument(ParseText(text));
    EXPECT_NE(asset.GetDocument(), nullptr) << text;
    return Testing::CookedEntry(asset, id, PrefabAsset::TypeHash, asset.virtualPath);
}

SceneObject* Child(SceneObject* object, const char* name)
{
    return object != nullptr ? SceneObject::Resolve(object->FindChild(name)) : nullptr;
}

PdComponent* Pd(SceneObject* object)
{
    return object != nullptr && !object->components.empty() ? dynamic_cast<PdComponent*>(object->components[0].Instance)
                                                            : nullptr;
}

std::string TextOf(Scene& scene)
{
    RefreshAllInstanceOverrides(scene);
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(scene, DocumentForm::Text);
    return SceneSerializer::WriteDocumentJSON(*document);
}

class PrefabDiffTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }

    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        AssetDatabase::Initialize();
        PackageWriter writer;
        writer.AddAsset(PrefabEntry(PrefabId, PrefabText()));
        // A second prefab that is not in the first one's chain.
        writer.AddAsset(PrefabEntry(ScenePrefabId, fmt::format(R"({{"_type":"Prefab","name":"Q","objects":[{}]}})",
                                                               Obj(1, 0, "Other"))));
        writer.AddAsset(PrefabEntry(
            MissingRefPrefabId,
            fmt::format(R"({{"_type":"Prefab","formatVersion":1,"name":"M","nextLocalId":5,"objects":[{},{}]}})",
                        Obj(1, 0, "Root",
                            Comp(2, fmt::format(R"("target":{{"_handle":true,"pointeeType":"Object","assetId":"{}"}})",
                                                MissingBaseAsset.ToString()))),
                        Obj(3, 1, "Child", Comp(4, "\"speed\":0")))));
        const std::string path = ScratchPath(fmt::format("diff-{}.qfpak", ++packageCounter));
        std::string error;
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
        const std::string scenePath = ScratchPath("placed.scene");
        ASSERT_TRUE(FileSystem::WriteText(scenePath, SceneText()));
        scene = SceneSerializer::LoadScene(scenePath);
        ASSERT_NE(Scene::Resolve(scene), nullptr);
        root = SceneObject::Resolve(Child(SceneObject::Resolve(Placed().FindObject("Holder")), "Root")->GetHandle());
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->instanceIndex, 0u);
        Logs.Take(LogLevel::Warn);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
    }

    Scene& Placed() const { return *Scene::Resolve(scene); }
    PrefabInstanceRecord& Record() const { return *Placed().instances.at(root->instanceIndex - 1); }
    const OverrideLayer& Refreshed() const
    {
        EXPECT_TRUE(RefreshInstanceOverrides(Record()));
        return Record().overrides;
    }

    LogRecorder Logs;
    uint64_t scene = 0;
    SceneObject* root = nullptr;
    static inline int packageCounter = 0;
};

TEST_F(PrefabDiffTest, UneditedInstanceResavesAsOneInstanceRowWithEmptyOverrides)
{
    EXPECT_TRUE(Refreshed().IsEmpty());
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(Placed(), DocumentForm::Text);
    ASSERT_EQ(document->rows.size(), 2u);
    EXPECT_EQ(document->rows[0].kind, RowKind::Object);
    const DocumentRow& instance = document->rows[1];
    EXPECT_EQ(instance.kind, RowKind::Instance);
    EXPECT_EQ(instance.id, 10u);
    EXPECT_EQ(instance.parent, 11u);
    EXPECT_EQ(instance.prefab, PrefabId);
    EXPECT_TRUE(instance.overrides.IsEmpty());
    EXPECT_TRUE(document->looseComponents.empty());

    const std::string first = TextOf(Placed());
    EXPECT_EQ(TextOf(Placed()), first);
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
}

TEST_F(PrefabDiffTest, EditsBecomeTheOpsThatReproduceThem)
{
    struct Case
    {
        const char* Name;
        std::function<void(SceneObject& root)> Edit;
        std::function<void(const OverrideLayer& layer)> Check;
    };
    const uint64_t speed = HashName("speed");
    const Case cases[] = {
        {"negative zero where the prefab has zero",
         [](SceneObject& r) { Pd(Child(&r, "Child"))->speed = -0.0f; },
         [&](const OverrideLayer& layer) {
             ASSERT_EQ(layer.properties.size(), 1u);
             EXPECT_EQ(layer.properties[0].target.id, 4u);
             EXPECT_EQ(layer.properties[0].target.file, PrefabId);
             EXPECT_EQ(std::vector<uint64_t>(layer.properties[0].path.begin(), layer.properties[0].path.end()),
                       std::vector<uint64_t>{speed});
             EXPECT_TRUE(layer.properties[0].value.Is<float>());
             EXPECT_TRUE(std::signbit(layer.properties[0].value.As<float>()));
         }},
        {"nested field and text",
         [](SceneObject& r) {
             Pd(&r)->inner.depth = 2.0f;
             Pd(&r)->label = "renamed";
         },
         [&](const OverrideLayer& layer) {
             ASSERT_EQ(layer.properties.size(), 2u);
             EXPECT_EQ(std::vector<uint64_t>(layer.properties[0].path.begin(), layer.properties[0].path.end()),
                       std::vector<uint64_t>{HashName("label")});
             EXPECT_EQ(std::vector<uint64_t>(layer.properties[1].path.begin(), layer.properties[1].path.end()),
                       (std::vector<uint64_t>{HashName("inner"), HashName("depth")}));
         }},
        {"object removed with its child",
         [](SceneObject& r) { Child(&r, "Child")->Destroy(); },
         [](const OverrideLayer& layer) {
             ASSERT_EQ(layer.removedObjects.size(), 1u);
             EXPECT_EQ(layer.removedObjects[0].id, 3u);
             EXPECT_TRUE(layer.removedComponents.empty());
             EXPECT_TRUE(layer.properties.empty());
         }},
        {"component removed",
         [](SceneObject& r) { Pd(Child(&r, "Child"))->Destroy(); },
         [](const OverrideLayer& layer) {
             ASSERT_EQ(layer.removedComponents.size(), 1u);
             EXPECT_EQ(layer.removedComponents[0].id, 4u);
         }},
        {"component on an added object",
         [](SceneObject& r) {
             const uint64_t added = SceneSystem::CreateObject("Added", 0, r.GetHandle());
             SceneObject::Resolve(added)->AddComponent(PdComponent::StaticType());
         },
         [](const OverrideLayer& layer) {
             ASSERT_EQ(layer.addedObjects.size(), 1u);
             EXPECT_EQ(layer.addedObjects[0].parent.id, 1u);
             EXPECT_EQ(layer.addedObjects[0].index, 2u);
             EXPECT_NE(layer.addedObjects[0].liveHandle, 0u);
             EXPECT_TRUE(layer.addedComponents.empty());
         }},
        {"reference to another node of the instance",
         [](SceneObject& r) { Pd(&r)->target = Handle<Object>(Child(&r, "Side")); },
         [](const OverrideLayer& layer) {
             ASSERT_EQ(layer.properties.size(), 1u);
             const PropertyOp& op = layer.properties[0];
             EXPECT_EQ(op.isReference, 1);
             EXPECT_EQ(op.refGuid.B, PrefabReferenceMarker);
             EXPECT_NE(op.refGuid.A, 0u);
             EXPECT_EQ(op.liveHandle, 0u);
         }},
        {"reference to a scene object outside the instance",
         [this](SceneObject& r) {
             Pd(&r)->target = Handle<Object>(SceneObject::Resolve(Placed().FindObject("Holder")));
         },
         [this](const OverrideLayer& layer) {
             ASSERT_EQ(layer.properties.size(), 1u);
             EXPECT_TRUE(layer.properties[0].refGuid.IsZero());
             EXPECT_EQ(layer.properties[0].liveHandle, Placed().FindObject("Holder"));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Each case edits a freshly loaded instance.
        TearDown();
        SetUp();
        c.Edit(*root);
        OverrideLayer first;
        ASSERT_TRUE(DiffInstanceInternal(Record(), PrefabId, first, nullptr));
        c.Check(first);
        // A second diff of the same instance gives the same ops in the same order.
        OverrideLayer second;
        ASSERT_TRUE(DiffInstanceInternal(Record(), PrefabId, second, nullptr));
        ASSERT_EQ(second.properties.size(), first.properties.size());
        for (size_t i = 0; i < first.properties.size(); ++i)
            EXPECT_EQ(TargetPathKey(second.properties[i].target), TargetPathKey(first.properties[i].target));
        EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
    }
}

TEST_F(PrefabDiffTest, ReferenceOpsNameTheInstanceNodeByPath)
{
    SceneObject* side = Child(root, "Side");
    Pd(root)->target = Handle<Object>(side);
    const OverrideLayer& layer = Refreshed();
    ASSERT_EQ(layer.properties.size(), 1u);
    EXPECT_EQ(layer.properties[0].refGuid, (Guid{side->prefabPath, PrefabReferenceMarker}));
    EXPECT_EQ(layer.properties[0].refPointee, 0u);
}

TEST_F(PrefabDiffTest, ListEditsCannotBeKeptAndSaySoOncePerField)
{
    auto warning = [](const char* field) {
        return fmt::format("prefab diff: instance 'Root' changed list field '{}', which an override can't hold. The "
                           "change is lost when the instance is saved",
                           field);
    };
    struct Case
    {
        const char* Name;
        std::function<void(SceneObject& root)> Edit;
        std::vector<std::string> Warnings;
    };
    const Case cases[] = {
        {"two components edit the same list field",
         [](SceneObject& r) {
             Pd(&r)->tags.push_back(9);
             Pd(Child(&r, "Child"))->tags.clear();
         },
         {warning("tags")}},
        {"same length, other element", [](SceneObject& r) { Pd(&r)->tags[1] = 3; }, {warning("tags")}},
        {"a handle list pointing at another node of the instance",
         [](SceneObject& r) { Pd(&r)->links[0] = Handle<Object>(Child(&r, "Child")); },
         {warning("links")}},
        {"a handle list pointing at the same node", [](SceneObject&) {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        ASSERT_EQ(Pd(root)->links.size(), 1u);
        EXPECT_EQ(Pd(root)->links[0].Value, Child(root, "Side")->GetHandle());
        c.Edit(*root);
        EXPECT_TRUE(Refreshed().IsEmpty());
        EXPECT_EQ(Logs.Take(LogLevel::Warn), c.Warnings);
    }
}

TEST_F(PrefabDiffTest, InstanceRowsKeepIdsAndWriteTheRowsTheirOverridesAdd)
{
    const uint64_t added = SceneSystem::CreateObject("Added", 0, root->GetHandle());
    const uint64_t addedChild = SceneSystem::CreateObject("AddedChild", 0, added);
    auto* extra = static_cast<PdComponent*>(Component::Resolve(Child(root, "Side")->AddComponent(PdComponent::StaticType())));
    ASSERT_NE(extra, nullptr);
    extra->label = "extra";
    extra->target = Handle<Object>(SceneObject::Resolve(addedChild));
    Pd(root)->speed = 7.0f;
    SceneObject::Resolve(SceneSystem::CreateObject("Doomed", 0, root->GetHandle()))->Destroy();
    const uint64_t fresh = PrefabCompose::Instantiate(PrefabId, scene, 0);
    ASSERT_NE(fresh, 0u);

    const std::string first = TextOf(Placed());
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(Placed(), DocumentForm::Text);
    EXPECT_EQ(TextOf(Placed()), first);
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());

    // Holder, the added subtree's two rows, the loaded instance row, then the new instance's row.
    ASSERT_EQ(document->rows.size(), 5u);
    const DocumentRow& addedRow = document->rows[1];
    EXPECT_EQ(addedRow.kind, RowKind::Object);
    EXPECT_EQ(addedRow.parent, 0u);
    EXPECT_EQ(addedRow.id, SceneObject::Resolve(added)->localId);
    EXPECT_EQ(document->rows[2].parent, addedRow.id);
    const DocumentRow& instance = document->rows[3];
    EXPECT_EQ(instance.kind, RowKind::Instance);
    EXPECT_EQ(instance.id, 10u);
    ASSERT_EQ(instance.overrides.addedObjects.size(), 1u); // the destroyed one is not written
    EXPECT_EQ(instance.overrides.addedObjects[0].root, addedRow.id);
    EXPECT_EQ(instance.overrides.addedObjects[0].liveHandle, 0u);
    ASSERT_EQ(instance.overrides.addedComponents.size(), 1u);
    ASSERT_EQ(document->looseComponents.size(), 1u);
    EXPECT_EQ(instance.overrides.addedComponents[0].componentId, document->looseComponents[0].id);
    EXPECT_EQ(instance.overrides.addedComponents[0].owner.id, 6u);
    // The added component's reference names the added child's row of this file.
    const JSON::Value& target = document->looseComponents[0].fields.json.Get("target").Get("assetId");
    ASSERT_TRUE(target.IsString());
    EXPECT_EQ(Guid::Parse(target.string), (Guid{SceneObject::Resolve(addedChild)->localId, LocalReferenceMarker}));
    ASSERT_EQ(instance.overrides.properties.size(), 1u);
    const DocumentRow& newInstance = document->rows[4];
    EXPECT_EQ(newInstance.kind, RowKind::Instance);
    EXPECT_EQ(newInstance.parent, 0u);
    EXPECT_GE(newInstance.id, 20u);
    EXPECT_TRUE(newInstance.overrides.IsEmpty());
    // Every id of the file is distinct.
    std::vector<uint64_t> ids;
    for (const DocumentRow& row : document->rows)
    {
        ids.push_back(row.id);
        for (const ComponentRow& component : row.components)
            ids.push_back(component.id);
    }
    for (const ComponentRow& component : document->looseComponents)
        ids.push_back(component.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

    // Through a play snapshot and back: the edits come back and the text does not drift.
    MemoryBlock block;
    ASSERT_TRUE(SceneSerializer::SaveSceneSnapshot(scene, block));
    const uint64_t loaded = SceneSerializer::LoadSceneFromMemory({block.Data(), block.Size()});
    ASSERT_NE(Scene::Resolve(loaded), nullptr);
    Scene& copy = *Scene::Resolve(loaded);
    SceneObject* copyRoot = Child(SceneObject::Resolve(copy.FindObject("Holder")), "Root");
    ASSERT_NE(copyRoot, nullptr);
    EXPECT_EQ(Pd(copyRoot)->speed, 7.0f);
    SceneObject* copyAdded = Child(copyRoot, "Added");
    ASSERT_NE(copyAdded, nullptr);
    SceneObject* copySide = Child(copyRoot, "Side");
    ASSERT_NE(copySide, nullptr);
    ASSERT_EQ(copySide->components.size(), 1u);
    auto* copyExtra = dynamic_cast<PdComponent*>(copySide->components[0].Instance);
    ASSERT_NE(copyExtra, nullptr);
    EXPECT_EQ(copyExtra->label, "extra");
    EXPECT_NE(copyAdded->FindChild("AddedChild"), 0u);
    const std::string copyText = TextOf(copy);
    EXPECT_EQ(TextOf(copy), copyText);
}

TEST_F(PrefabDiffTest, SnapshotRoundTripOfAnEditedInstanceGivesTheSameDocument)
{
    Pd(root)->speed = -2.5f;
    Pd(root)->target = Handle<Object>(Child(root, "Side"));
    Child(Child(root, "Child"), "Grand")->Destroy();
    const std::string before = TextOf(Placed());
    MemoryBlock block;
    ASSERT_TRUE(SceneSerializer::SaveSceneSnapshot(scene, block));
    const uint64_t loaded = SceneSerializer::LoadSceneFromMemory({block.Data(), block.Size()});
    ASSERT_NE(Scene::Resolve(loaded), nullptr);
    EXPECT_EQ(TextOf(*Scene::Resolve(loaded)), before);
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
}

// A prefab whose base names an asset that did not load: its instance matches the prefab (no override is
// invented for the reference), and an instance edit that names a missing asset is kept through a save,
// a load and a save again.
TEST_F(PrefabDiffTest, ReferencesToAssetsThatDidNotLoadDiffAndResaveAsRead)
{
    const Guid editAsset{0xDEAD2, 0xBEEF};
    const std::string scenePath = ScratchPath("missing.scene");
    ASSERT_TRUE(FileSystem::WriteText(
        scenePath, fmt::format(R"({{"_type":"Scene","formatVersion":1,"name":"M","nextLocalId":20,"objects":[)"
                               R"({{"id":10,"kind":"instance","parent":0,"prefab":"{}","overrides":{{}}}}]}})",
                               MissingRefPrefabId.ToString())));
    Scene* placed = Scene::Resolve(SceneSerializer::LoadScene(scenePath));
    ASSERT_NE(placed, nullptr);
    SceneObject* instance = SceneObject::Resolve(placed->FindObject("Root"));
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->instanceIndex, 0u);
    EXPECT_EQ(ObjectRegistry::Resolve(Pd(instance)->target.Value), nullptr);
    PrefabInstanceRecord& record = *placed->instances.at(instance->instanceIndex - 1);
    ASSERT_TRUE(RefreshInstanceOverrides(record));
    EXPECT_TRUE(record.overrides.IsEmpty());
    EXPECT_EQ(TextOf(*placed).find(MissingBaseAsset.ToString()), std::string::npos);

    Pd(Child(instance, "Child"))->target.Value =
        AssetDatabase::KeepUnloadedReference(editAsset, Object::StaticType()->Hash);
    const std::string saved = TextOf(*placed);
    EXPECT_NE(saved.find(editAsset.ToString()), std::string::npos) << saved;
    EXPECT_EQ(saved.find(MissingBaseAsset.ToString()), std::string::npos) << saved;
    ASSERT_TRUE(FileSystem::WriteText(scenePath, saved));
    Scene* again = Scene::Resolve(SceneSerializer::LoadScene(scenePath));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(TextOf(*again), saved);
}

TEST_F(PrefabDiffTest, PrefabNodesInsideAnAddedSubtreeNeverRepeatAnIdOfTheFile)
{
    // A scene object holding id 2, and a second instance of the prefab (whose rows are 1 to 6) placed
    // under the first instance: its nodes are written as plain rows and must not reuse id 2.
    SceneObject::Resolve(SceneSystem::CreateObject("Two", scene, 0))->localId = 2;
    const uint64_t nested = PrefabCompose::Instantiate(PrefabId, 0, root->GetHandle());
    ASSERT_NE(nested, 0u);

    const std::string first = TextOf(Placed());
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(Placed(), DocumentForm::Text);
    std::vector<uint64_t> ids;
    size_t plainRows = 0;
    for (const DocumentRow& row : document->rows)
    {
        ids.push_back(row.id);
        plainRows += row.kind == RowKind::Object ? 1 : 0;
        for (const ComponentRow& component : row.components)
            ids.push_back(component.id);
    }
    EXPECT_EQ(plainRows, 6u); // Holder, Two, and the nested copy's four objects
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(TextOf(Placed()), first);
}

TEST_F(PrefabDiffTest, OverrideReferencesThisFileCannotHoldAreWrittenNull)
{
    const uint64_t other = SceneSystem::CreateScene("Other");
    Pd(root)->target = Handle<Object>(SceneObject::Resolve(SceneSystem::CreateObject("Far", other, 0)));
    std::unique_ptr<SceneDocument> document = [this] {
        RefreshAllInstanceOverrides(Placed());
        return SceneSerializer::BuildSceneDocument(Placed(), DocumentForm::Text);
    }();
    const DocumentRow& instance = document->rows.at(1);
    ASSERT_EQ(instance.overrides.properties.size(), 1u);
    EXPECT_TRUE(instance.overrides.properties[0].refGuid.IsZero());
    EXPECT_EQ(instance.overrides.properties[0].liveHandle, 0u);
    const std::vector<std::string> warnings = Logs.Take(LogLevel::Warn);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "an override on 'Root' points at something this file can't reference (another scene's row, "
                        "or a row inside a prefab instance). Writing null"),
              warnings.end());
}

TEST_F(PrefabDiffTest, DiffReportAndItsRefusals)
{
    Pd(root)->label = "changed";
    Child(root, "Side")->Destroy();
    InstanceDiffReport report;
    ASSERT_TRUE(PrefabCompose::DiffPrefabInstance(root->GetHandle(), report, Guid{}));
    ASSERT_EQ(report.properties.size(), 1u);
    EXPECT_EQ(report.properties[0].node, Pd(root)->GetHandle());
    EXPECT_EQ(report.properties[0].prefabValue.As<std::string>(), "root");
    ASSERT_EQ(report.removedObjects.size(), 1u);
    EXPECT_EQ(report.removedObjects[0].name, "Side");
    EXPECT_EQ(report.removedObjects[0].parent, root->GetHandle());

    EXPECT_FALSE(PrefabCompose::DiffPrefabInstance(root->GetHandle(), report, ScenePrefabId));
    EXPECT_TRUE(report.properties.empty());
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              std::vector<std::string>{fmt::format("DiffPrefabInstance: {} isn't in the instance's prefab chain",
                                                   ScenePrefabId.ToString())});
    EXPECT_FALSE(PrefabCompose::DiffPrefabInstance(Placed().FindObject("Holder"), report, Guid{}));
    EXPECT_FALSE(PrefabCompose::DiffPrefabInstance(0, report, Guid{}));

    // A detached composition diffs against the prefab it names.
    const uint64_t detached = PrefabCompose::InstantiateDetached(PrefabId);
    ASSERT_NE(detached, 0u);
    Pd(SceneObject::Resolve(detached))->speed = 3.0f;
    ASSERT_TRUE(PrefabCompose::DiffPrefabInstance(detached, report, PrefabId));
    EXPECT_EQ(report.properties.size(), 1u);
    EXPECT_FALSE(PrefabCompose::DiffPrefabInstance(detached, report, Guid{}));
    PrefabCompose::DestroyDetached(detached);
}

TEST_F(PrefabDiffTest, SubtreeWriterWritesAnInstanceAsPlainRows)
{
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSubtreeDocument(*root, DocumentForm::Text);
    ASSERT_EQ(document->rows.size(), 4u);
    EXPECT_EQ(document->rows[0].id, 1u);
    for (const DocumentRow& row : document->rows)
        EXPECT_EQ(row.kind, RowKind::Object);
    EXPECT_EQ(document->nextLocalId, 7u);
}
} // namespace
} // namespace Quillfern

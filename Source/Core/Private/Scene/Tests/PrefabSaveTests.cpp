// Saving prefabs and variants from live objects in a source-tree project: the saved documents compose
// back to the trees they came from, and the refusals write nothing.
#include "PrefabTreeTestSupport.h"
#include "SceneDocumentTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/PrefabDiff.h>
#include <Quillfern/Core/PrefabSave.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/SceneSystem.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
namespace
{
using Testing::DocTestComponent;

using Testing::Child;
using Testing::Doc;
using Testing::Shape;
using SceneLog = Testing::SceneWarnings;

class PrefabSaveTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        Root = std::filesystem::temp_directory_path() /
               ("qf-prefab-save-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root / "Assets" / "Prefabs");
        PathSchemes::Register("project", Path::Normalize(Root.string()));
        ASSERT_TRUE(SceneSystem::Initialize());
        AssetDatabase::Initialize();
        AssetDatabase::ScanProjectDirectory();
        level = SceneSystem::CreateScene("Level");
        SceneSystem::SetPrimaryScene(level);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
        PathSchemes::Unregister("project");
        std::error_code error;
        std::filesystem::remove_all(Root, error);
    }

    Scene& Level() const { return *Scene::Resolve(level); }
    static std::string PrefabPath(const std::string& name) { return "project://Assets/Prefabs/" + name + ".prefab"; }
    bool FileExists(const std::string& name) const
    {
        return std::filesystem::exists(Root / "Assets" / "Prefabs" / (name + ".prefab"));
    }

    // Crate [crate, pointing at Lid] > Lid [lid] > Hinge; Crate > Body.
    SceneObject* MakeCrate()
    {
        const uint64_t crate = SceneSystem::CreateObject("Crate", level, 0);
        const uint64_t lid = SceneSystem::CreateObject("Lid", level, crate);
        SceneSystem::CreateObject("Hinge", level, lid);
        SceneSystem::CreateObject("Body", level, crate);
        auto* crateDoc = AddDoc(crate, "crate", 1.0f);
        crateDoc->target = Handle<Object>(SceneObject::Resolve(lid));
        AddDoc(lid, "lid", 2.0f);
        return SceneObject::Resolve(crate);
    }
    static DocTestComponent* AddDoc(uint64_t object, const char* label, float speed)
    {
        auto* doc = static_cast<DocTestComponent*>(
            Component::Resolve(SceneObject::Resolve(object)->AddComponent(DocTestComponent::StaticType())));
        doc->label = label;
        doc->speed = speed;
        return doc;
    }
    // A prefab at "Model" whose loaded instance carries the model flag while the returned reference is held.
    PrefabAsset* MakeModelPrefab()
    {
        const Guid model = PrefabCompose::SavePrefab(SceneSystem::CreateObject("Mesh", level, 0), PrefabPath("Model"));
        auto* prefab = dynamic_cast<PrefabAsset*>(AssetDatabase::LoadProduct(model));
        EXPECT_NE(prefab, nullptr);
        if (prefab != nullptr)
            prefab->modelFlag = 1;
        return prefab;
    }
    static std::string ModelMessage(const char* operation)
    {
        return std::string("W ") + operation + ": '" + PrefabPath("Model") +
               "' is a model file (its prefab is regenerated on import)";
    }
    static PrefabInstanceRecord* RecordOf(SceneObject* root)
    {
        return root != nullptr && root->scene != nullptr && root->instanceIndex != 0
                   ? root->scene->instances.at(root->instanceIndex - 1)
                   : nullptr;
    }

    SceneLog Logs;
    std::filesystem::path Root;
    uint64_t level = 0;
};

TEST_F(PrefabSaveTest, SavedPrefabLinksTheSubtreeAndComposesBackToTheSameTree)
{
    SceneObject* crate = MakeCrate();
    const std::string before = Shape(crate);
    const Guid guid = PrefabCompose::SavePrefab(crate->GetHandle(), PrefabPath("Crate"));
    ASSERT_FALSE(guid.IsZero());
    EXPECT_EQ(AssetDatabase::FindGuidByPath(PrefabPath("Crate")), guid);
    EXPECT_TRUE(Logs.Take().empty());

    // The live nodes carry the new rows' ids and the paths those rows have in the prefab.
    PrefabInstanceRecord* record = RecordOf(crate);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->prefabGuid, guid);
    EXPECT_EQ(std::vector<Guid>(record->chainGuids.begin(), record->chainGuids.end()), std::vector<Guid>{guid});
    EXPECT_EQ(record->sourceRowId, 0u);
    auto* prefab = dynamic_cast<PrefabAsset*>(AssetDatabase::LoadProduct(guid));
    ASSERT_NE(prefab, nullptr);
    ASSERT_NE(prefab->GetDocument(), nullptr);
    std::vector<uint64_t> rowIds;
    for (const DocumentRow& row : prefab->GetDocument()->rows)
        rowIds.push_back(row.id);
    AssetDatabase::ReleaseRef(prefab);
    std::vector<uint64_t> liveIds;
    for (SceneObject* object : {crate, Child(crate, "Lid"), Child(Child(crate, "Lid"), "Hinge"), Child(crate, "Body")})
    {
        ASSERT_NE(object, nullptr);
        liveIds.push_back(object->localId);
        EXPECT_EQ(object->prefabPath, PathHash(0, guid, object->localId)) << object->name;
        EXPECT_EQ(record->nodesByPath.at(object->prefabPath), object->GetHandle());
        if (DocTestComponent* doc = Doc(object))
        {
            EXPECT_EQ(doc->prefabPath, PathHash(0, guid, doc->localId));
        }
    }
    EXPECT_EQ(liveIds, rowIds);
    ASSERT_TRUE(RefreshInstanceOverrides(*record));
    EXPECT_TRUE(record->overrides.IsEmpty());

    // A fresh instance is the same tree, its reference pointing at its own Lid.
    const uint64_t copy = PrefabCompose::Instantiate(guid, level);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(Shape(SceneObject::Resolve(copy)), before);
    EXPECT_EQ(Doc(SceneObject::Resolve(copy))->target.Value, Child(SceneObject::Resolve(copy), "Lid")->GetHandle());
}

TEST_F(PrefabSaveTest, SavePrefabRefusalsWriteNothing)
{
    SceneObject* crate = MakeCrate();
    const Guid guid = PrefabCompose::SavePrefab(crate->GetHandle(), PrefabPath("Crate"));
    ASSERT_FALSE(guid.IsZero());
    // A model prefab stands at "Model": its loaded instance carries the flag while it is held.
    SceneObject* other = SceneObject::Resolve(SceneSystem::CreateObject("Other", level, 0));
    PrefabAsset* modelPrefab = MakeModelPrefab();
    ASSERT_NE(modelPrefab, nullptr);
    Logs.Take();

    struct Case
    {
        const char* Name;
        uint64_t Object;
        std::string File;
        std::vector<std::string> Log;
    };
    const Case cases[] = {
        {"an instance root", crate->GetHandle(), "Again", {"W SavePrefab: 'Crate' is already prefab-linked"}},
        {"an object inside an instance", Child(crate, "Lid")->GetHandle(), "Again",
         {"W SavePrefab: 'Lid' is already prefab-linked"}},
        {"a path holding a model prefab", other->GetHandle(), "Model", {ModelMessage("SavePrefab")}},
        {"a stale handle", 0x7777, "Again", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(PrefabCompose::SavePrefab(c.Object, PrefabPath(c.File)).IsZero());
        EXPECT_EQ(Logs.Take(), c.Log);
        EXPECT_FALSE(FileExists("Again"));
        EXPECT_EQ(other->instanceIndex, 0u);
    }

    // A parent holding an instance further down cannot become a prefab either: the instance would
    // belong to two prefabs at once.
    SceneObject* holder = SceneObject::Resolve(SceneSystem::CreateObject("Holder", level, 0));
    ASSERT_NE(PrefabCompose::Instantiate(guid, 0, holder->GetHandle()), 0u);
    EXPECT_TRUE(PrefabCompose::SavePrefab(holder->GetHandle(), PrefabPath("Holder")).IsZero());
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{"W SavePrefab: 'Crate' is already prefab-linked"});
    EXPECT_FALSE(FileExists("Holder"));
    AssetDatabase::ReleaseRef(modelPrefab);
}

TEST_F(PrefabSaveTest, AFailedWriteLeavesTheObjectUnlinked)
{
    // A directory stands where the file would go: the export fails and nothing may claim a prefab.
    std::filesystem::create_directories(Root / "Assets" / "Prefabs" / "Taken.prefab");
    SceneObject* crate = MakeCrate();
    crate->localId = 40;
    Child(crate, "Lid")->localId = 41;
    EXPECT_TRUE(PrefabCompose::SavePrefab(crate->GetHandle(), PrefabPath("Taken")).IsZero());
    EXPECT_EQ(crate->localId, 40u);
    EXPECT_EQ(Child(crate, "Lid")->localId, 41u);
    EXPECT_EQ(Child(crate, "Body")->localId, 0u);
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{"E SavePrefab: reload of '" + PrefabPath("Taken") + "' failed"});
    EXPECT_EQ(crate->instanceIndex, 0u);
    EXPECT_EQ(crate->prefabPath, 0u);
    EXPECT_TRUE(Level().instances.empty());
}

TEST_F(PrefabSaveTest, EmptyVariantsComposeLikeTheirBaseAndRefuseTheirOwnChain)
{
    SceneObject* crate = MakeCrate();
    const std::string shape = Shape(crate);
    const Guid base = PrefabCompose::SavePrefab(crate->GetHandle(), PrefabPath("Crate"));
    ASSERT_FALSE(base.IsZero());
    const Guid variant = PrefabCompose::CreatePrefabVariant(base, PrefabPath("CrateVariant"));
    ASSERT_FALSE(variant.IsZero());
    auto* asset = dynamic_cast<PrefabAsset*>(AssetDatabase::LoadProduct(variant));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetBase(), base);
    EXPECT_EQ(asset->GetDocument()->name, "CrateVariant");
    EXPECT_TRUE(asset->GetDocument()->rows.empty());
    EXPECT_TRUE(asset->GetOverrides().IsEmpty());
    AssetDatabase::ReleaseRef(asset);
    const uint64_t instance = PrefabCompose::Instantiate(variant, level);
    ASSERT_NE(instance, 0u);
    EXPECT_EQ(Shape(SceneObject::Resolve(instance)), shape);
    const Guid second = PrefabCompose::CreatePrefabVariant(variant, PrefabPath("Second"));
    ASSERT_FALSE(second.IsZero());
    PrefabAsset* modelPrefab = MakeModelPrefab();
    ASSERT_NE(modelPrefab, nullptr);
    Logs.Take();

    struct Case
    {
        const char* Name;
        Guid Base;
        std::string File;
        std::vector<std::string> Log;
    };
    const Guid missing{0x1234, 0x5678};
    const Case cases[] = {
        {"the base's own path", base, "Crate",
         {"W CreatePrefabVariant: '" + PrefabPath("Crate") +
          "' is already in the base's chain (a variant there would inherit from itself)"}},
        {"a base further up", second, "Crate",
         {"W CreatePrefabVariant: '" + PrefabPath("Crate") +
          "' is already in the base's chain (a variant there would inherit from itself)"}},
        {"the variant's own base", second, "CrateVariant",
         {"W CreatePrefabVariant: '" + PrefabPath("CrateVariant") +
          "' is already in the base's chain (a variant there would inherit from itself)"}},
        {"an unloadable base", missing, "Fresh",
         {"E prefab " + missing.ToString() + " not loadable",
          "W CreatePrefabVariant: " + missing.ToString() + " isn't a loadable prefab"}},
        {"a zero base", Guid{}, "Fresh", {}},
        {"a path holding a model prefab", base, "Model", {ModelMessage("CreatePrefabVariant")}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(PrefabCompose::CreatePrefabVariant(c.Base, PrefabPath(c.File)).IsZero());
        EXPECT_EQ(Logs.Take(), c.Log);
        EXPECT_FALSE(FileExists("Fresh"));
    }
    // The refused writes left the base and the model intact.
    const uint64_t again = PrefabCompose::Instantiate(base, level);
    EXPECT_EQ(Shape(SceneObject::Resolve(again)), shape);
    EXPECT_TRUE(modelPrefab->GetBase().IsZero());
    AssetDatabase::ReleaseRef(modelPrefab);
}

TEST_F(PrefabSaveTest, SavedVariantTakesOverTheInstanceEditsAndLeavesTheBaseAlone)
{
    SceneObject* crate = MakeCrate();
    const std::string baseShape = Shape(crate);
    const Guid base = PrefabCompose::SavePrefab(crate->GetHandle(), PrefabPath("Crate"));
    ASSERT_FALSE(base.IsZero());

    // Edits of every kind: a value, a new object with a component pointing into the instance, a removed
    // object, an added component, and a reference moved to the added object.
    Doc(Child(crate, "Lid"))->speed = 9.0f;
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, crate->GetHandle());
    AddDoc(extra, "extra", 4.0f)->target = Handle<Object>(Child(crate, "Body"));
    Child(crate, "Body")->Destroy();
    AddDoc(Child(Child(crate, "Lid"), "Hinge")->GetHandle(), "hinge", 5.0f);
    Doc(crate)->target = Handle<Object>(SceneObject::Resolve(extra));
    SceneSystem::RunEndFrame();
    const std::string edited = Shape(crate);

    const Guid variant = PrefabCompose::SavePrefabVariant(crate->GetHandle(), PrefabPath("Edited"));
    ASSERT_FALSE(variant.IsZero());
    EXPECT_TRUE(Logs.Take().empty());
    PrefabInstanceRecord* record = RecordOf(crate);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->prefabGuid, variant);
    EXPECT_EQ(std::vector<Guid>(record->chainGuids.begin(), record->chainGuids.end()), (std::vector<Guid>{base, variant}));
    EXPECT_TRUE(record->overrides.IsEmpty());
    // The added object became a row of the variant without changing its handle.
    EXPECT_EQ(Child(crate, "Extra")->GetHandle(), extra);
    EXPECT_EQ(SceneObject::Resolve(extra)->prefabPath, PathHash(0, variant, SceneObject::Resolve(extra)->localId));
    EXPECT_EQ(Shape(crate), edited);

    // Fresh instances: the variant shows the edits, the base does not.
    SceneObject* fromVariant = SceneObject::Resolve(PrefabCompose::Instantiate(variant, level));
    ASSERT_NE(fromVariant, nullptr);
    EXPECT_EQ(Shape(fromVariant), edited);
    EXPECT_EQ(Doc(Child(fromVariant, "Extra"))->target.Value, 0u); // Body is gone in the variant
    SceneObject* fromBase = SceneObject::Resolve(PrefabCompose::Instantiate(base, level));
    ASSERT_NE(fromBase, nullptr);
    EXPECT_EQ(Shape(fromBase), baseShape);

    // The file holds the merged variant: one op of each kind, the added subtree's row and the added
    // component's loose row.
    auto* asset = dynamic_cast<PrefabAsset*>(AssetDatabase::LoadProduct(variant));
    ASSERT_NE(asset, nullptr);
    const std::string text = FileSystem::ReadText(PathSchemes::Resolve(PrefabPath("Edited")));
    EXPECT_EQ(text, SceneSerializer::WriteDocumentJSON(*asset->GetDocument()));
    AssetDatabase::ReleaseRef(asset);
    std::unique_ptr<SceneDocument> file = Testing::ParseText(text);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->base, base);
    EXPECT_EQ(file->overrides.properties.size(), 2u); // Lid's speed, Crate's target
    EXPECT_EQ(file->overrides.removedObjects.size(), 1u);
    ASSERT_EQ(file->overrides.addedObjects.size(), 1u);
    ASSERT_EQ(file->rows.size(), 1u);
    EXPECT_EQ(file->overrides.addedObjects[0].root, file->rows[0].id);
    ASSERT_EQ(file->overrides.addedComponents.size(), 1u);
    ASSERT_EQ(file->looseComponents.size(), 1u);
    EXPECT_EQ(file->overrides.addedComponents[0].componentId, file->looseComponents[0].id);
    EXPECT_TRUE(Logs.Take().empty());
}

TEST_F(PrefabSaveTest, SavePrefabVariantRefusals)
{
    SceneObject* crate = MakeCrate();
    const Guid base = PrefabCompose::SavePrefab(crate->GetHandle(), PrefabPath("Crate"));
    ASSERT_FALSE(base.IsZero());
    SceneObject* plain = SceneObject::Resolve(SceneSystem::CreateObject("Plain", level, 0));
    PrefabAsset* modelPrefab = MakeModelPrefab();
    ASSERT_NE(modelPrefab, nullptr);
    Logs.Take();

    struct Case
    {
        const char* Name;
        uint64_t Object;
        std::string File;
        std::vector<std::string> Log;
    };
    const Case cases[] = {
        {"a plain object", plain->GetHandle(), "V", {"W SavePrefabVariant: 'Plain' isn't a prefab instance root"}},
        {"an object inside an instance", Child(crate, "Lid")->GetHandle(), "V",
         {"W SavePrefabVariant: 'Lid' isn't a prefab instance root"}},
        {"the instance's own prefab", crate->GetHandle(), "Crate",
         {"W SavePrefabVariant: '" + PrefabPath("Crate") +
          "' is already in the instance's chain (a variant there would inherit from itself)"}},
        {"an empty path", crate->GetHandle(), "", {}},
        {"a path holding a model prefab", crate->GetHandle(), "Model", {ModelMessage("SavePrefabVariant")}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string path = c.File.empty() ? std::string() : PrefabPath(c.File);
        EXPECT_TRUE(PrefabCompose::SavePrefabVariant(c.Object, path).IsZero());
        EXPECT_EQ(Logs.Take(), c.Log);
        EXPECT_FALSE(FileExists("V"));
        EXPECT_EQ(RecordOf(crate)->prefabGuid, base);
    }
    EXPECT_TRUE(modelPrefab->GetBase().IsZero());
    AssetDatabase::ReleaseRef(modelPrefab);
}
} // namespace
} // namespace Quillfern

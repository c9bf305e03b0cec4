// Merging instance overrides into prefabs and re-merging live instances, in a source-tree project; and
// the ids of nodes a scene's instance row adds across a save, load and save.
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
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>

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
using MergeLog = Testing::SceneWarnings;

TargetPath Target(const Guid& file, uint64_t id)
{
    TargetPath path;
    path.file = file;
    path.id = id;
    return path;
}

class PrefabMergeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        Root = std::filesystem::temp_directory_path() /
               ("qf-prefab-merge-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root / "Assets" / "Prefabs");
        PathSchemes::Register("project", Path::Normalize(Root.string()));
        ASSERT_TRUE(SceneSystem::Initialize());
        AssetDatabase::Initialize();
        AssetDatabase::ScanProjectDirectory();
        level = SceneSystem::CreateScene("Level");
        SceneSystem::SetPrimaryScene(level);

        // Crate [crate, pointing at Lid] > Lid [lid] > Hinge; Crate > Body. Saved as a prefab, with the
        // source object as its first instance and a second instance beside it.
        const uint64_t crate = SceneSystem::CreateObject("Crate", level, 0);
        const uint64_t lid = SceneSystem::CreateObject("Lid", level, crate);
        SceneSystem::CreateObject("Hinge", level, lid);
        SceneSystem::CreateObject("Body", level, crate);
        AddDoc(crate, "crate", 1.0f)->target = Handle<Object>(SceneObject::Resolve(lid));
        AddDoc(lid, "lid", 2.0f);
        Original = Shape(SceneObject::Resolve(crate));
        Prefab = PrefabCompose::SavePrefab(crate, PrefabPath());
        ASSERT_FALSE(Prefab.IsZero());
        First = SceneObject::Resolve(crate);
        Second = SceneObject::Resolve(PrefabCompose::Instantiate(Prefab, level));
        ASSERT_NE(Second, nullptr);
        Logs.Take();
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
        PathSchemes::Unregister("project");
        std::error_code error;
        std::filesystem::remove_all(Root, error);
    }

    static std::string PrefabPath() { return "project://Assets/Prefabs/Crate.prefab"; }
    Scene& Level() const { return *Scene::Resolve(level); }
    static DocTestComponent* AddDoc(uint64_t object, const char* label, float speed)
    {
        auto* doc = static_cast<DocTestComponent*>(
            Component::Resolve(SceneObject::Resolve(object)->AddComponent(DocTestComponent::StaticType())));
        doc->label = label;
        doc->speed = speed;
        return doc;
    }
    static PrefabInstanceRecord& RecordOf(SceneObject* root) { return *root->scene->instances.at(root->instanceIndex - 1); }
    // The loaded prefab (its document is the one merges edit); the fixture's instances keep it loaded.
    PrefabAsset& Asset() const
    {
        auto* asset = dynamic_cast<PrefabAsset*>(AssetDatabase::FindLoaded(Prefab));
        EXPECT_NE(asset, nullptr);
        return *asset;
    }
    std::string FileText() const { return FileSystem::ReadText(PathSchemes::Resolve(PrefabPath())); }
    static void EndFrame() { SceneSystem::RunEndFrame(); }

    MergeLog Logs;
    std::filesystem::path Root;
    uint64_t level = 0;
    Guid Prefab;
    std::string Original;
    SceneObject* First = nullptr;
    SceneObject* Second = nullptr;
};

TEST_F(PrefabMergeTest, AppliedOverridesReachEveryInstanceAndKeepLiveHandles)
{
    // Edits on the first instance: a value, a removed object, a removed component, a component added to a
    // prefab object, an added subtree whose component points into the instance and into itself, and a
    // prefab reference moved to the added object.
    Doc(First)->speed = 9.0f;
    Child(First, "Body")->Destroy();
    Doc(Child(First, "Lid"))->Destroy();
    AddDoc(Child(Child(First, "Lid"), "Hinge")->GetHandle(), "hinge", 5.0f);
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, First->GetHandle());
    const uint64_t inner = SceneSystem::CreateObject("Inner", level, extra);
    AddDoc(extra, "extra", 4.0f)->target = Handle<Object>(Child(First, "Lid"));
    AddDoc(inner, "inner", 6.0f)->target = Handle<Object>(SceneObject::Resolve(extra));
    Doc(First)->target = Handle<Object>(SceneObject::Resolve(inner));
    EndFrame();
    const std::string edited = Shape(First);
    const uint64_t secondRoot = Second->GetHandle();
    const uint64_t secondLid = Child(Second, "Lid")->GetHandle();
    const uint64_t secondLidDoc = Doc(Child(Second, "Lid"))->GetHandle();
    // The second instance's own edit survives the merge as its override.
    Doc(Second)->label = "mine";
    const uint32_t remerges = PrefabCompose::GetRemergeCount();

    ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{});
    EXPECT_EQ(PrefabCompose::GetRemergeCount(), remerges + 1);

    // The first instance keeps its objects, which now come from the prefab: nothing is left to override.
    EXPECT_TRUE(RecordOf(First).overrides.IsEmpty());
    EXPECT_EQ(Shape(First), edited);
    EXPECT_EQ(Child(First, "Extra")->GetHandle(), extra);
    EXPECT_EQ(Child(Child(First, "Extra"), "Inner")->GetHandle(), inner);
    EXPECT_EQ(SceneObject::Resolve(extra)->prefabPath, PathHash(0, Prefab, SceneObject::Resolve(extra)->localId));

    // The second instance shows the new prefab with its old handles where nodes still exist.
    EndFrame();
    Second = SceneObject::Resolve(secondRoot);
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(Child(Second, "Lid")->GetHandle(), secondLid);
    EXPECT_EQ(Component::Resolve(secondLidDoc), nullptr); // its row left the composed prefab
    std::string expected = edited;
    expected.replace(expected.find("[crate"), 6, "[mine");
    EXPECT_EQ(Shape(Second), expected);
    // Its references name its own nodes, not the first instance's.
    EXPECT_EQ(Doc(Second)->target.Value, Child(Child(Second, "Extra"), "Inner")->GetHandle());
    EXPECT_EQ(Doc(Child(Second, "Extra"))->target.Value, secondLid);
    ASSERT_TRUE(RefreshInstanceOverrides(RecordOf(Second)));
    EXPECT_EQ(RecordOf(Second).overrides.properties.size(), 1u);

    // A fresh instance and the file agree with the merged prefab.
    SceneObject* fresh = SceneObject::Resolve(PrefabCompose::Instantiate(Prefab, level));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Shape(fresh), edited);
    EXPECT_EQ(FileText(), SceneSerializer::WriteDocumentJSON(*Asset().GetDocument()));
    std::unique_ptr<SceneDocument> file = Testing::ParseText(FileText());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->overrides.addedObjects.size(), 1u);
    EXPECT_EQ(file->overrides.addedObjects[0].parent.id, First->localId);
    EXPECT_EQ(file->overrides.removedObjects.size(), 1u);
    EXPECT_EQ(file->overrides.addedComponents.size(), 1u);
    EXPECT_EQ(file->overrides.removedComponents.size(), 1u);
}

TEST_F(PrefabMergeTest, ReferencesToSceneObjectsOutsideBecomeNullInThePrefab)
{
    const uint64_t outside = SceneSystem::CreateObject("Outside", level, 0);
    Doc(First)->target = Handle<Object>(SceneObject::Resolve(outside));
    Doc(First)->speed = 3.0f;
    ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{"W an override pointing at a scene object can't be applied to a "
                                                    "prefab (field written null in '" +
                                                    PrefabPath() + "')"});
    const PropertyOp* reference = nullptr;
    for (const PropertyOp& op : Asset().GetOverrides().properties)
        if (op.isReference == 1)
            reference = &op;
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(reference->refGuid.IsZero());
    EXPECT_EQ(reference->liveHandle, 0u);
    // The second instance takes the null and the value; the first keeps its scene reference as an override.
    EXPECT_EQ(Doc(Second)->target.Value, 0u);
    EXPECT_EQ(Doc(Second)->speed, 3.0f);
    EXPECT_EQ(Doc(First)->target.Value, outside);
    ASSERT_TRUE(RefreshInstanceOverrides(RecordOf(First)));
    EXPECT_EQ(RecordOf(First).overrides.properties.size(), 1u);
}

TEST_F(PrefabMergeTest, MergedOpsReplaceEqualPropertyOpsAndAppendRemovalsAsTheyAre)
{
    SceneDocument& document = *Asset().GetDocument();
    PrefabInstanceRecord& record = RecordOf(First);
    const uint64_t lidDoc = Doc(Child(First, "Lid"))->localId;
    const uint64_t body = Child(First, "Body")->localId;
    const uint64_t speed = HashName("speed");
    for (float value : {7.0f, 8.0f})
    {
        record.overrides = OverrideLayer{};
        PropertyOp op;
        op.target = Target(Prefab, lidDoc);
        op.path.push_back(speed);
        op.value = Variant(value);
        record.overrides.properties.push_back(op);
        record.overrides.removedObjects.push_back(Target(Prefab, body));
        ASSERT_TRUE(PrefabCompose::MergeRecordIntoLeaf(record, document));
    }
    ASSERT_EQ(document.overrides.properties.size(), 1u);
    EXPECT_EQ(document.overrides.properties[0].value.As<float>(), 8.0f);
    ASSERT_EQ(document.overrides.removedObjects.size(), 2u);
    EXPECT_EQ(document.overrides.removedObjects[0].id, document.overrides.removedObjects[1].id);
    EXPECT_EQ(Doc(Child(Second, "Lid"))->speed, 8.0f);
    EXPECT_EQ(Child(Second, "Body"), nullptr);
    EXPECT_TRUE(Logs.Take().empty());
}

TEST_F(PrefabMergeTest, AFailedSaveLeavesThePrefabAndEveryInstanceUnchanged)
{
    Doc(Child(First, "Lid"))->speed = 9.0f;
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, First->GetHandle());
    const std::string secondBefore = Shape(Second);
    const std::string fileBefore = FileText();
    const std::string documentBefore = SceneSerializer::WriteDocumentJSON(*Asset().GetDocument());
    const uint32_t remerges = PrefabCompose::GetRemergeCount();
    // A directory where the file was: the prefab cannot be written.
    std::filesystem::remove(Root / "Assets" / "Prefabs" / "Crate.prefab");
    std::filesystem::create_directories(Root / "Assets" / "Prefabs" / "Crate.prefab");

    EXPECT_FALSE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{"E merge into '" + PrefabPath() +
                                                    "': the prefab couldn't be saved. Prefab and instances left "
                                                    "unchanged"});
    EXPECT_EQ(SceneSerializer::WriteDocumentJSON(*Asset().GetDocument()), documentBefore);
    EXPECT_EQ(PrefabCompose::GetRemergeCount(), remerges);
    EXPECT_EQ(Shape(Second), secondBefore);
    // The edits stay the first instance's overrides, the added object still its own.
    EXPECT_EQ(SceneObject::Resolve(extra)->prefabPath, 0u);
    EXPECT_EQ(SceneObject::Resolve(extra)->localId, 0u);
    ASSERT_TRUE(RefreshInstanceOverrides(RecordOf(First)));
    EXPECT_EQ(RecordOf(First).overrides.properties.size(), 1u);
    EXPECT_EQ(RecordOf(First).overrides.addedObjects.size(), 1u);

    // Once the file can be written again, the same merge goes through.
    std::filesystem::remove(Root / "Assets" / "Prefabs" / "Crate.prefab");
    ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    EXPECT_NE(FileText(), fileBefore);
    EXPECT_NE(Child(Second, "Extra"), nullptr);
}

TEST_F(PrefabMergeTest, RemergeDestroysNodesWhoseRowsLeftThePrefab)
{
    SceneDocument& document = *Asset().GetDocument();
    const uint64_t body = Child(Second, "Body")->GetHandle();
    const uint64_t lidDoc = Doc(Child(Second, "Lid"))->GetHandle();
    const uint64_t lid = Child(Second, "Lid")->GetHandle();
    const uint64_t bodyRow = Child(Second, "Body")->localId;
    const uint64_t lidDocRow = Doc(Child(Second, "Lid"))->localId;
    std::erase_if(document.rows, [bodyRow](const DocumentRow& row) { return row.id == bodyRow; });
    for (DocumentRow& row : document.rows)
        std::erase_if(row.components, [lidDocRow](const ComponentRow& component) { return component.id == lidDocRow; });
    const uint32_t remerges = PrefabCompose::GetRemergeCount();

    PrefabCompose::RemergeInstancesOf(Prefab);
    EXPECT_EQ(PrefabCompose::GetRemergeCount(), remerges + 1);
    EXPECT_EQ(SceneObject::Resolve(body)->destroyed, 1u);
    EXPECT_EQ(Component::Resolve(lidDoc)->destroyed, 1u);
    EXPECT_EQ(Child(Second, "Lid")->GetHandle(), lid);
    EndFrame();
    EXPECT_EQ(SceneObject::Resolve(body), nullptr);
    EXPECT_EQ(Doc(Child(First, "Lid")), nullptr);

    // The count grows for every call that passes its checks, matching instances or not.
    PrefabCompose::RemergeInstancesOf(Guid{0x42, 0x43});
    EXPECT_EQ(PrefabCompose::GetRemergeCount(), remerges + 2);
    PrefabCompose::RemergeInstancesOf(Guid{});
    EXPECT_EQ(PrefabCompose::GetRemergeCount(), remerges + 2);
    EXPECT_TRUE(Logs.Take().empty());
}

TEST_F(PrefabMergeTest, RevertsDropOverridesAndKeepAddedObjects)
{
    Doc(Child(Second, "Lid"))->speed = 9.0f;
    Doc(Second)->speed = 8.0f;
    Child(Second, "Body")->Destroy();
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, Second->GetHandle());
    EndFrame();
    const uint64_t lidDocRow = Doc(Child(Second, "Lid"))->localId;
    const uint64_t bodyRow = First->FindChild("Body") != 0 ? Child(First, "Body")->localId : 0;
    ASSERT_NE(bodyRow, 0u);

    const TargetPath targets[] = {Target(Prefab, lidDocRow), Target(Prefab, bodyRow)};
    ASSERT_TRUE(PrefabCompose::RevertOverrides(Second->GetHandle(), targets));
    EXPECT_EQ(Doc(Child(Second, "Lid"))->speed, 2.0f);
    EXPECT_NE(Child(Second, "Body"), nullptr);
    EXPECT_EQ(Doc(Second)->speed, 8.0f);
    EXPECT_EQ(Child(Second, "Extra")->GetHandle(), extra);
    ASSERT_EQ(RecordOf(Second).overrides.properties.size(), 1u);
    EXPECT_TRUE(RecordOf(Second).overrides.removedObjects.empty());
    EXPECT_EQ(RecordOf(Second).overrides.addedObjects.size(), 1u);

    ASSERT_TRUE(PrefabCompose::RevertInstance(Second->GetHandle()));
    EXPECT_EQ(Doc(Second)->speed, 1.0f);
    // An object the scene added has no row in the prefab: it stays where it is.
    EXPECT_EQ(Child(Second, "Extra")->GetHandle(), extra);
    EXPECT_FALSE(PrefabCompose::RevertInstance(Child(Second, "Lid")->GetHandle()));
    EXPECT_TRUE(Logs.Take().empty());
}

TEST_F(PrefabMergeTest, DetachedTreesMergeIntoTheirPrefab)
{
    const uint64_t detached = PrefabCompose::InstantiateDetached(Prefab);
    ASSERT_NE(detached, 0u);
    Doc(SceneObject::Resolve(detached))->label = "from detached";
    ASSERT_TRUE(PrefabCompose::ApplyDetachedToPrefab(detached, Prefab));
    EXPECT_EQ(Doc(First)->label, "from detached");
    EXPECT_EQ(Doc(Second)->label, "from detached");

    EXPECT_FALSE(PrefabCompose::ApplyDetachedToPrefab(First->GetHandle(), Prefab));
    EXPECT_FALSE(PrefabCompose::ApplyDetachedToPrefab(detached, Guid{}));
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{"W ApplyDetachedToPrefab on an object that belongs to a scene. Use "
                                                    "ApplyInstanceOverridesToBase"});
    PrefabCompose::DestroyDetached(detached);
}

TEST_F(PrefabMergeTest, ModelPrefabsAndUncomposableChainsAreLeftAlone)
{
    Doc(First)->speed = 5.0f;
    Asset().modelFlag = 1;
    EXPECT_FALSE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{"W '" + PrefabPath() +
                                                    "' is a model prefab, rebuilt from its source file on every "
                                                    "import. Override on the instance (or make a Prefab Variant)"});
    EXPECT_EQ(Doc(Second)->speed, 1.0f);
    Asset().modelFlag = 0;

    // A record whose prefab no longer composes keeps its instance as it is.
    PrefabInstanceRecord& record = RecordOf(Second);
    const Guid missing{0x99, 0x98};
    record.prefabGuid = missing;
    const std::string before = Shape(Second);
    PrefabCompose::RemergeRecord(Level(), Second->instanceIndex);
    EXPECT_EQ(Logs.Take(), (std::vector<std::string>{"E prefab " + missing.ToString() + " not loadable",
                                                     "E re-merge failed for prefab " + missing.ToString()}));
    EXPECT_EQ(Shape(Second), before);
    record.prefabGuid = Prefab;
}

TEST_F(PrefabMergeTest, EditingOperationsAreRefusedSilentlyInsideLifecycleCallbacks)
{
    Doc(First)->speed = 6.0f;
    const uint32_t remerges = PrefabCompose::GetRemergeCount();
    const std::string fileBefore = FileText();
    {
        SceneSystem::CallbackScope inCallback;
        EXPECT_FALSE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
        EXPECT_FALSE(PrefabCompose::RevertInstance(First->GetHandle()));
        EXPECT_FALSE(PrefabCompose::RevertOverrides(First->GetHandle(), {}));
        EXPECT_TRUE(PrefabCompose::SavePrefabVariant(First->GetHandle(), "project://Assets/Prefabs/V.prefab").IsZero());
        EXPECT_TRUE(
            PrefabCompose::SavePrefab(SceneSystem::CreateObject("Late", level, 0), "project://Assets/Prefabs/L.prefab")
                .IsZero());
        PrefabCompose::RemergeInstancesOf(Prefab);
    }
    EXPECT_EQ(PrefabCompose::GetRemergeCount(), remerges);
    EXPECT_EQ(FileText(), fileBefore);
    EXPECT_EQ(Doc(First)->speed, 6.0f);
    EXPECT_EQ(Doc(Second)->speed, 1.0f);
    EXPECT_FALSE(std::filesystem::exists(Root / "Assets" / "Prefabs" / "V.prefab"));
    EXPECT_TRUE(Logs.Take().empty());
}

TEST_F(PrefabMergeTest, NodesAddedByASceneInstanceRowKeepTheirIdsAndReferencesAcrossAReload)
{
    // The instance's own additions: a subtree, and a component on a prefab object pointing into it.
    const uint64_t added = SceneSystem::CreateObject("Added", level, First->GetHandle());
    const uint64_t addedChild = SceneSystem::CreateObject("AddedChild", level, added);
    AddDoc(Child(First, "Body")->GetHandle(), "extra", 3.0f)->target = Handle<Object>(SceneObject::Resolve(addedChild));
    // A prefab object's reference moved to the added subtree.
    Doc(First)->target = Handle<Object>(SceneObject::Resolve(added));
    const std::string path = "project://Assets/Level.scene";
    ASSERT_TRUE(SceneSerializer::SaveSceneToFile(level, path, DocumentForm::Text));
    const std::string first = FileSystem::ReadText(PathSchemes::Resolve(path));

    const uint64_t loaded = SceneSerializer::LoadScene(path);
    ASSERT_NE(Scene::Resolve(loaded), nullptr);
    SceneObject* crate = SceneObject::Resolve(Scene::Resolve(loaded)->FindObject("Crate"));
    ASSERT_NE(crate, nullptr);
    SceneObject* copyAdded = Child(crate, "Added");
    SceneObject* copyChild = Child(copyAdded, "AddedChild");
    ASSERT_NE(copyChild, nullptr);
    EXPECT_EQ(copyAdded->localId, SceneObject::Resolve(added)->localId);
    EXPECT_EQ(copyChild->localId, SceneObject::Resolve(addedChild)->localId);
    ASSERT_NE(Doc(Child(crate, "Body")), nullptr);
    EXPECT_EQ(Doc(Child(crate, "Body"))->target.Value, copyChild->GetHandle());
    EXPECT_EQ(Doc(crate)->target.Value, copyAdded->GetHandle());
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{});

    SceneSystem::UnloadScene(level);
    EndFrame();
    ASSERT_TRUE(SceneSerializer::SaveSceneToFile(loaded, path, DocumentForm::Text));
    EXPECT_EQ(FileSystem::ReadText(PathSchemes::Resolve(path)), first);
}
} // namespace
} // namespace Quillfern

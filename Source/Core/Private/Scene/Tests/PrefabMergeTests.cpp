// Merging instance overrides into prefabs and re-merging live instances, in a source-tree project; and
// the ids of nodes a scene's instance row adds across a save, load and save.
#include "PrefabTreeTestSupport.h"
#include "SceneDocumentTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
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

#include <algorithm>
#include <fmt/format.h>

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
    // The file's bytes after saving the scene at project://Assets/<name> in that form.
    static std::string SaveScene(uint64_t scene, const std::string& name, DocumentForm form)
    {
        const std::string path = "project://Assets/" + name;
        EXPECT_TRUE(SceneSerializer::SaveSceneToFile(scene, path, form)) << name;
        return FileSystem::ReadText(PathSchemes::Resolve(path));
    }
    static uint64_t LoadText(const std::string& name, const std::string& text)
    {
        const std::string path = "project://Assets/" + name;
        EXPECT_TRUE(FileSystem::WriteText(PathSchemes::Resolve(path), text));
        return SceneSerializer::LoadScene(path);
    }
    static SceneObject* Find(uint64_t scene, const char* name)
    {
        return SceneObject::Resolve(Scene::Resolve(scene)->FindObject(name));
    }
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
// Removals of nodes that an earlier merge added to the prefab: the layer applies removals before its own
// additions, so the rows themselves must go. Cases run in order on the prefab the earlier ones left.
TEST_F(PrefabMergeTest, RemovingANodeAnEarlierMergeAddedTakesItOutOfThePrefab)
{
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, First->GetHandle());
    SceneSystem::CreateObject("Inner", level, extra);
    AddDoc(extra, "extra", 4.0f);
    AddDoc(Child(First, "Body")->GetHandle(), "body", 3.0f);
    ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    EndFrame();
    ASSERT_NE(Child(Child(Second, "Extra"), "Inner"), nullptr);

    struct Case
    {
        const char* Name;
        std::function<void(SceneObject*)> Remove;
        std::function<bool(SceneObject*)> Present;
    };
    const Case cases[] = {
        {"component of an added object", [](SceneObject* root) { Doc(Child(root, "Extra"))->Destroy(); },
         [](SceneObject* root) { return Doc(Child(root, "Extra")) != nullptr; }},
        {"added component", [](SceneObject* root) { Doc(Child(root, "Body"))->Destroy(); },
         [](SceneObject* root) { return Doc(Child(root, "Body")) != nullptr; }},
        {"object below an added root", [](SceneObject* root) { Child(Child(root, "Extra"), "Inner")->Destroy(); },
         [](SceneObject* root) { return Child(Child(root, "Extra"), "Inner") != nullptr; }},
        {"added root", [](SceneObject* root) { Child(root, "Extra")->Destroy(); },
         [](SceneObject* root) { return Child(root, "Extra") != nullptr; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        c.Remove(First);
        EndFrame();
        ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
        EndFrame();
        EXPECT_FALSE(c.Present(Second));
        SceneObject* fresh = SceneObject::Resolve(PrefabCompose::Instantiate(Prefab, level));
        ASSERT_NE(fresh, nullptr);
        EXPECT_FALSE(c.Present(fresh));
        fresh->Destroy();
        EndFrame();
        const SceneDocument& document = *Asset().GetDocument();
        EXPECT_TRUE(document.overrides.removedObjects.empty());
        EXPECT_TRUE(document.overrides.removedComponents.empty());
        EXPECT_TRUE(Logs.Take().empty());
    }
    const SceneDocument& document = *Asset().GetDocument();
    EXPECT_TRUE(document.overrides.IsEmpty());
    EXPECT_TRUE(document.looseComponents.empty());
    EXPECT_EQ(Shape(Second), Original);
}

// References from a scene object or from an instance's added object or component to a node of an
// instance come back to that node after a save and a load, in either form.
TEST_F(PrefabMergeTest, ReferencesToNodesInsideInstancesSurviveASaveAndALoad)
{
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, First->GetHandle());
    AddDoc(extra, "extra", 4.0f)->target = Handle<Object>(Child(First, "Lid"));
    AddDoc(Child(First, "Body")->GetHandle(), "body", 3.0f)->target = Handle<Object>(Child(Child(First, "Lid"), "Hinge"));
    const uint64_t camera = SceneSystem::CreateObject("Camera", level, 0);
    AddDoc(camera, "camera", 1.0f)->target = Handle<Object>(Child(Second, "Lid"));
    Second->name = "SecondCrate";
    EndFrame();

    for (DocumentForm form : {DocumentForm::Text, DocumentForm::Cooked})
    {
        SCOPED_TRACE(form == DocumentForm::Text ? "text" : "cooked");
        const std::string name = form == DocumentForm::Text ? "Refs.scene" : "RefsCooked.scene";
        SaveScene(level, name, form);
        EXPECT_EQ(Logs.Take(), std::vector<std::string>{});
        const uint64_t loaded = SceneSerializer::LoadScene("project://Assets/" + name);
        ASSERT_NE(Scene::Resolve(loaded), nullptr);
        SceneObject* crate = Find(loaded, "Crate");
        SceneObject* second = Find(loaded, "SecondCrate");
        ASSERT_NE(crate, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(Doc(Child(crate, "Extra")), nullptr);
        EXPECT_EQ(Doc(Child(crate, "Extra"))->target.Value, Child(crate, "Lid")->GetHandle());
        ASSERT_NE(Doc(Child(crate, "Body")), nullptr);
        EXPECT_EQ(Doc(Child(crate, "Body"))->target.Value, Child(Child(crate, "Lid"), "Hinge")->GetHandle());
        ASSERT_NE(Doc(Find(loaded, "Camera")), nullptr);
        EXPECT_EQ(Doc(Find(loaded, "Camera"))->target.Value, Child(second, "Lid")->GetHandle());
        EXPECT_EQ(Logs.Take(), std::vector<std::string>{});
        SceneSystem::UnloadScene(loaded);
        EndFrame();
    }
}

// A reference into an instance that a file names but that matches no node of it reads as null, as such
// references always did.
TEST_F(PrefabMergeTest, AReferenceIntoAnInstanceThatMatchesNoNodeReadsNull)
{
    const uint64_t camera = SceneSystem::CreateObject("Camera", level, 0);
    AddDoc(camera, "camera", 1.0f)->target = Handle<Object>(Child(Second, "Lid"));
    std::string text = SaveScene(level, "Stale.scene", DocumentForm::Text);
    const size_t marker = text.find("-51464e504641424b");
    ASSERT_NE(marker, std::string::npos);
    text.replace(marker - 16, 16, "0123456789abcdef");
    const uint64_t loaded = LoadText("Stale2.scene", text);
    ASSERT_NE(Doc(Find(loaded, "Camera")), nullptr);
    EXPECT_EQ(Doc(Find(loaded, "Camera"))->target.Value, 0u);
}

// A document integrated twice gives two instances the same row id. When one of them then goes under a
// node of the other it is no instance row of the next save: a reference into it must not come back as
// the same node of the other instance.
TEST_F(PrefabMergeTest, AReferenceIntoAnInstanceWrittenWithoutItsRowDoesNotNameAnother)
{
    Second->Destroy();
    EndFrame();
    std::unique_ptr<SceneDocument> document = Testing::ParseText(SaveScene(level, "Twice.scene", DocumentForm::Text));
    ASSERT_NE(document, nullptr);
    const uint64_t merged = SceneSystem::CreateScene("Merged");
    ASSERT_TRUE(document->IntegrateAll(*Scene::Resolve(merged)));
    SceneObject* outer = Find(merged, "Crate");
    ASSERT_NE(outer, nullptr);
    outer->name = "Outer";
    ASSERT_TRUE(document->IntegrateAll(*Scene::Resolve(merged)));
    SceneObject* inner = Find(merged, "Crate");
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner, outer);
    inner->SetParent(Child(outer, "Body")->GetHandle(), false);
    AddDoc(SceneSystem::CreateObject("Camera", merged, 0), "camera", 1.0f)->target = Handle<Object>(Child(inner, "Lid"));
    EndFrame();
    Logs.Take();

    SaveScene(merged, "Merged.scene", DocumentForm::Text);
    const uint64_t loaded = SceneSerializer::LoadScene("project://Assets/Merged.scene");
    ASSERT_NE(Doc(Find(loaded, "Camera")), nullptr);
    ASSERT_NE(Find(loaded, "Outer"), nullptr);
    EXPECT_NE(Doc(Find(loaded, "Camera"))->target.Value, Child(Find(loaded, "Outer"), "Lid")->GetHandle());
    Logs.Take();
}

// Preserved data of a component an instance adds is read by a build that has the type, not left at the
// defaults, and stays the same bytes across saves when the type is unknown.
TEST_F(PrefabMergeTest, PreservedDataOfAddedComponentsIsReadAndKept)
{
    AddDoc(Child(First, "Body")->GetHandle(), "body", 3.0f);
    std::unique_ptr<SceneDocument> document = Testing::ParseText(SaveScene(level, "Blob.scene", DocumentForm::Text));
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->looseComponents.size(), 1u);
    // The component as a build without its type saves it: its JSON text as preserved data.
    const std::string json = R"({"speed":7,"label":"kept"})";
    std::string hex;
    for (unsigned char c : json)
        hex += fmt::format("{:02x}", c);
    JSON::Value blob(JSON::Kind::Object);
    document->stringPool.push_back(hex);
    blob.Add("_opaque", JSON::Value(std::string_view(document->stringPool.back())));
    blob.Add("_opaqueBinary", JSON::Value(false));
    document->looseComponents[0].fields.json = blob;
    const uint64_t loaded = LoadText("Blob2.scene", SceneSerializer::WriteDocumentJSON(*document));
    SceneObject* crate = Find(loaded, "Crate");
    ASSERT_NE(Doc(Child(crate, "Body")), nullptr);
    EXPECT_EQ(Doc(Child(crate, "Body"))->speed, 7.0f);
    EXPECT_EQ(Doc(Child(crate, "Body"))->label, "kept");

    // An unknown type: the same bytes after each text and cooked save (one path, so one scene name).
    document->looseComponents[0].type = 0xABCDEF0123ull;
    const uint64_t unknown = LoadText("Blob3.scene", SceneSerializer::WriteDocumentJSON(*document));
    const std::string cooked = SaveScene(unknown, "Blob4.scene", DocumentForm::Cooked);
    const uint64_t fromCooked = SceneSerializer::LoadScene("project://Assets/Blob4.scene");
    const std::string text = SaveScene(fromCooked, "Blob4.scene", DocumentForm::Text);
    const uint64_t fromText = SceneSerializer::LoadScene("project://Assets/Blob4.scene");
    EXPECT_EQ(SaveScene(fromText, "Blob4.scene", DocumentForm::Cooked), cooked);
    EXPECT_NE(text.find(hex), std::string::npos);
    Logs.Take();
}

// Instance rows whose prefab does not compose are written back as they were read, with their layers and
// the rows those add; a row whose parent is gone goes with it. The scene also holds an instance adding a
// component of an unknown type and an object pointing into the instance, and a scene object pointing
// into another instance: saves and form round trips give the same text and bytes each time.
TEST_F(PrefabMergeTest, InstanceRowsThatDidNotComposeAreSavedUnchanged)
{
    const uint64_t holder = SceneSystem::CreateObject("Holder", level, 0);
    AddDoc(holder, "holder", 1.0f);
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, First->GetHandle());
    AddDoc(extra, "extra", 4.0f)->target = Handle<Object>(Child(First, "Lid"));
    AddDoc(Child(First, "Body")->GetHandle(), "body", 3.0f);
    AddDoc(SceneSystem::CreateObject("Camera", level, 0), "camera", 1.0f)->target = Handle<Object>(Child(Second, "Lid"));
    Second->name = "SecondCrate";
    std::unique_ptr<SceneDocument> document = Testing::ParseText(SaveScene(level, "Base.scene", DocumentForm::Text));
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->looseComponents.size(), 1u);
    document->looseComponents[0].type = 0x0123456789ull;
    uint64_t holderId = 0;
    for (const DocumentRow& row : document->rows)
        if (row.kind == RowKind::Object && row.fields.json.Get("name").AsString() == "Holder")
            holderId = row.id;
    ASSERT_NE(holderId, 0u);
    const uint64_t rootId = First->localId;

    struct Case
    {
        const char* Name;
        Guid PrefabGuid;
        bool RemoveRoot;
    };
    const Case cases[] = {{"missing prefab", Guid{0x99, 0x98}, false}, {"root removed", Prefab, true}};
    uint64_t next = document->nextLocalId;
    for (const Case& c : cases)
    {
        // Under Holder: a value op, an added object with a component, and an added component of an unknown type.
        DocumentRow added;
        added.id = next++;
        added.type = SceneObject::StaticType()->Hash;
        JSON::Value fields(JSON::Kind::Object);
        fields.Add("name", JSON::Value("Orphan"));
        added.fields.json = fields;
        JSON::Value componentFields(JSON::Kind::Object);
        componentFields.Add("power", JSON::Value(7));
        added.components.push_back({next++, 0xABCDEF0123ull, {}});
        added.components.back().fields.json = componentFields;
        DocumentRow instance;
        instance.id = next++;
        instance.parent = holderId;
        instance.kind = RowKind::Instance;
        instance.prefab = c.PrefabGuid;
        instance.overrides.addedObjects.push_back({Target(c.PrefabGuid, rootId), 0, added.id, 0});
        instance.overrides.addedComponents.push_back({Target(c.PrefabGuid, rootId), next, 0});
        document->looseComponents.push_back({next++, 0xABCDEF0123ull, {}});
        document->looseComponents.back().fields.json = componentFields;
        PropertyOp op;
        op.target = Target(c.PrefabGuid, Doc(First)->localId);
        op.path.push_back(HashName("speed"));
        op.value = Variant(5.0f);
        instance.overrides.properties.push_back(op);
        if (c.RemoveRoot)
            instance.overrides.removedObjects.push_back(Target(c.PrefabGuid, rootId));
        document->rows.push_back(std::move(added));
        document->rows.push_back(std::move(instance));
    }
    document->nextLocalId = next;
    const uint64_t loaded = LoadText("Kept.scene", SceneSerializer::WriteDocumentJSON(*document));
    ASSERT_NE(Scene::Resolve(loaded), nullptr);
    Logs.Take();

    // Three saves, each of the scene the last one loads, give one text; text -> cooked -> text -> cooked
    // gives the same bytes. One path per form, so the scene keeps one name.
    const std::string first = SaveScene(loaded, "Round.scene", DocumentForm::Text);
    uint64_t again = SceneSerializer::LoadScene("project://Assets/Round.scene");
    EXPECT_EQ(SaveScene(again, "Round.scene", DocumentForm::Text), first);
    again = SceneSerializer::LoadScene("project://Assets/Round.scene");
    EXPECT_EQ(SaveScene(again, "Round.scene", DocumentForm::Text), first);
    const std::string cooked = SaveScene(again, "RoundC.scene", DocumentForm::Cooked);
    const uint64_t fromCooked = SceneSerializer::LoadScene("project://Assets/RoundC.scene");
    SaveScene(fromCooked, "RoundC.scene", DocumentForm::Text);
    const uint64_t fromText = SceneSerializer::LoadScene("project://Assets/RoundC.scene");
    EXPECT_EQ(SaveScene(fromText, "RoundC.scene", DocumentForm::Cooked), cooked);

    std::unique_ptr<SceneDocument> saved = Testing::ParseText(first);
    ASSERT_NE(saved, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const DocumentRow* instance = nullptr;
        for (const DocumentRow& row : saved->rows)
            if (row.kind == RowKind::Instance && row.prefab == c.PrefabGuid && row.parent == holderId)
                instance = &row;
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->overrides.properties.size(), 1u);
        EXPECT_EQ(instance->overrides.removedObjects.size(), c.RemoveRoot ? 1u : 0u);
        ASSERT_EQ(instance->overrides.addedObjects.size(), 1u);
        ASSERT_EQ(instance->overrides.addedComponents.size(), 1u);
        const uint64_t addedRoot = instance->overrides.addedObjects[0].root;
        const auto added = std::find_if(saved->rows.begin(), saved->rows.end(),
                                        [&](const DocumentRow& row) { return row.id == addedRoot; });
        ASSERT_NE(added, saved->rows.end());
        ASSERT_EQ(added->components.size(), 1u);
        EXPECT_EQ(added->components[0].type, 0xABCDEF0123ull);
        const uint64_t looseId = instance->overrides.addedComponents[0].componentId;
        EXPECT_TRUE(std::any_of(saved->looseComponents.begin(), saved->looseComponents.end(),
                                [&](const ComponentRow& row) { return row.id == looseId && row.type == 0xABCDEF0123ull; }));
    }

    SceneObject* crate = Find(fromText, "Crate");
    ASSERT_NE(Doc(Child(crate, "Extra")), nullptr);
    EXPECT_EQ(Doc(Child(crate, "Extra"))->target.Value, Child(crate, "Lid")->GetHandle());
    ASSERT_NE(Doc(Find(fromText, "Camera")), nullptr);
    EXPECT_EQ(Doc(Find(fromText, "Camera"))->target.Value, Child(Find(fromText, "SecondCrate"), "Lid")->GetHandle());

    // Without the parent they were placed under, the rows go with it.
    Find(fromText, "Holder")->Destroy();
    EndFrame();
    std::unique_ptr<SceneDocument> dropped = Testing::ParseText(SaveScene(fromText, "Dropped.scene", DocumentForm::Text));
    ASSERT_NE(dropped, nullptr);
    EXPECT_TRUE(std::none_of(dropped->rows.begin(), dropped->rows.end(),
                             [](const DocumentRow& row) { return row.kind == RowKind::Instance && row.parent != 0; }));
    ASSERT_EQ(dropped->looseComponents.size(), 1u);
    EXPECT_EQ(dropped->looseComponents[0].type, 0x0123456789ull);
}

// An instance row inside an instance's added object is composed with that object: when its prefab is
// missing, the row is kept under the object all the same, and saves give one text.
TEST_F(PrefabMergeTest, AnInstanceRowThatDidNotComposeInsideAnAddedObjectIsKept)
{
    std::unique_ptr<SceneDocument> document = Testing::ParseText(SaveScene(level, "Inside.scene", DocumentForm::Text));
    ASSERT_NE(document, nullptr);
    const uint64_t firstRow = RecordOf(First).sourceRowId;
    const auto instance = std::find_if(document->rows.begin(), document->rows.end(),
                                       [&](const DocumentRow& row) { return row.id == firstRow; });
    ASSERT_NE(instance, document->rows.end());
    uint64_t next = document->nextLocalId;
    const uint64_t boxId = next++;
    instance->overrides.addedObjects.push_back({Target(Prefab, First->localId), 0, boxId, 0});
    DocumentRow box;
    box.id = boxId;
    box.type = SceneObject::StaticType()->Hash;
    JSON::Value fields(JSON::Kind::Object);
    fields.Add("name", JSON::Value("Box"));
    box.fields.json = fields;
    DocumentRow missing;
    missing.id = next++;
    missing.parent = boxId;
    missing.kind = RowKind::Instance;
    missing.prefab = Guid{0x99, 0x98};
    document->rows.push_back(std::move(box));
    document->rows.push_back(std::move(missing));
    document->nextLocalId = next;
    const uint64_t loaded = LoadText("Inside2.scene", SceneSerializer::WriteDocumentJSON(*document));
    ASSERT_NE(Child(Find(loaded, "Crate"), "Box"), nullptr);
    Logs.Take();

    const std::string first = SaveScene(loaded, "Inside3.scene", DocumentForm::Text);
    const uint64_t again = SceneSerializer::LoadScene("project://Assets/Inside3.scene");
    EXPECT_EQ(SaveScene(again, "Inside3.scene", DocumentForm::Text), first);
    std::unique_ptr<SceneDocument> saved = Testing::ParseText(first);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(std::any_of(saved->rows.begin(), saved->rows.end(), [&](const DocumentRow& row) {
        return row.kind == RowKind::Instance && row.prefab == Guid{0x99, 0x98} && row.parent == boxId;
    }));
    Logs.Take();
}

// Freed instance slots are taken again: spawning and destroying instances leaves the list as long as the
// most instances alive at once.
TEST_F(PrefabMergeTest, InstanceSlotsAreReused)
{
    const size_t before = Level().instances.size();
    for (int i = 0; i < 200; ++i)
    {
        SceneObject* spawned = SceneObject::Resolve(PrefabCompose::Instantiate(Prefab, level));
        ASSERT_NE(spawned, nullptr);
        EXPECT_EQ(Level().instances.at(spawned->instanceIndex - 1)->root, spawned->GetHandle());
        spawned->Destroy();
        EndFrame();
    }
    EXPECT_LE(Level().instances.size(), before + 1);
    // The fixture's instances still find their own records.
    EXPECT_EQ(RecordOf(First).root, First->GetHandle());
    EXPECT_EQ(RecordOf(Second).root, Second->GetHandle());
}
} // namespace
} // namespace Quillfern

namespace Quillfern
{
namespace
{
// A new instance after each way the prefab changes is the one a prefab read afresh gives: nothing composition
// kept from the document before the change survives it.
TEST_F(PrefabMergeTest, EveryEditOfThePrefabReachesTheNextInstance)
{
    // The shape of a new instance, and of one composed after everything kept from the document is dropped.
    auto check = [this](const char* step) -> std::string {
        SceneObject* next = SceneObject::Resolve(PrefabCompose::Instantiate(Prefab, level));
        const std::string shape = next != nullptr ? Shape(next) : "<no instance>";
        Asset().NoteDocumentEdited();
        SceneObject* fresh = SceneObject::Resolve(PrefabCompose::Instantiate(Prefab, level));
        EXPECT_NE(fresh, nullptr) << step;
        if (next == nullptr || fresh == nullptr)
            return shape;
        EXPECT_EQ(shape, Shape(fresh)) << step;
        next->Destroy();
        fresh->Destroy();
        EndFrame();
        return shape;
    };
    const std::string before = check("unedited");

    // Merged from an instance: an added object.
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, First->GetHandle());
    ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    const std::string added = check("added");
    EXPECT_NE(added, before);

    // One merge takes the added object out and adds another: the row count stays.
    SceneObject::Resolve(extra)->Destroy();
    SceneSystem::CreateObject("Other", level, Child(First, "Lid")->GetHandle());
    EndFrame();
    ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    const std::string swapped = check("swapped");
    EXPECT_NE(swapped, added);

    // Merged from a detached tree.
    const uint64_t detached = PrefabCompose::InstantiateDetached(Prefab);
    Doc(SceneObject::Resolve(detached))->label = "from detached";
    ASSERT_TRUE(PrefabCompose::ApplyDetachedToPrefab(detached, Prefab));
    PrefabCompose::DestroyDetached(detached);
    const std::string fromDetached = check("detached");
    EXPECT_NE(fromDetached, swapped);

    // The file read again.
    ASSERT_TRUE(Asset().Import(PathSchemes::Resolve(PrefabPath())));
    EXPECT_EQ(check("reimported"), fromDetached);
}

// A variant whose own layer adds a subtree and a component: instances composed after every kind of edit
// of the variant (a merge that keeps the row count, a merge undone by a failed save, the file read again)
// match those of the variant freshly read from its file, and a scene of its instances saves, loads and
// saves again to the same bytes in either form.
TEST_F(PrefabMergeTest, VariantEditsReachNewInstancesAsAFreshLoadWould)
{
    const uint64_t extra = SceneSystem::CreateObject("Extra", level, First->GetHandle());
    const uint64_t inner = SceneSystem::CreateObject("Inner", level, extra);
    AddDoc(extra, "extra", 4.0f)->target = Handle<Object>(SceneObject::Resolve(inner));
    AddDoc(Child(First, "Body")->GetHandle(), "body", 3.0f)->target = Handle<Object>(SceneObject::Resolve(extra));
    const std::string variantPath = "project://Assets/Prefabs/CrateVariant.prefab";
    const Guid variant = PrefabCompose::SavePrefabVariant(First->GetHandle(), variantPath);
    ASSERT_FALSE(variant.IsZero());
    auto* asset = dynamic_cast<PrefabAsset*>(AssetDatabase::FindLoaded(variant));
    ASSERT_NE(asset, nullptr);
    ASSERT_FALSE(asset->GetDocument()->overrides.addedObjects.empty());
    ASSERT_FALSE(asset->GetDocument()->overrides.addedComponents.empty());

    auto shapeOfNew = [&]() -> std::string {
        SceneObject* root = SceneObject::Resolve(PrefabCompose::Instantiate(variant, level));
        if (root == nullptr)
            return "<no instance>";
        const std::string shape = Shape(root);
        root->Destroy();
        EndFrame();
        return shape;
    };
    // A new instance of the variant as it stands, against one of the variant read from its file.
    auto check = [&](const char* step) -> std::string {
        SCOPED_TRACE(step);
        const std::string kept = shapeOfNew();
        const std::string text = FileSystem::ReadText(PathSchemes::Resolve(variantPath));
        EXPECT_EQ(SceneSerializer::WriteDocumentJSON(*asset->GetDocument()), text);
        asset->SetDocument(SceneSerializer::ParseDocument(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
        asset->OnLoad();
        EXPECT_EQ(shapeOfNew(), kept);
        EXPECT_EQ(Logs.Take(), std::vector<std::string>{});
        return kept;
    };
    const std::string saved = check("saved");
    EXPECT_NE(saved.find("Inner"), std::string::npos);

    // One merge takes a row of the added subtree out and adds another object under it: same row count.
    Child(Child(First, "Extra"), "Inner")->Destroy();
    SceneSystem::CreateObject("Other", level, Child(First, "Extra")->GetHandle());
    EndFrame();
    ASSERT_TRUE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    const std::string swapped = check("swapped");
    EXPECT_EQ(swapped.find("Inner"), std::string::npos);
    EXPECT_NE(swapped.find("Other"), std::string::npos);

    // A merge the save refuses: the document goes back to what it was.
    SceneSystem::CreateObject("Refused", level, Child(First, "Extra")->GetHandle());
    EndFrame();
    std::filesystem::remove(PathSchemes::Resolve(variantPath));
    std::filesystem::create_directories(PathSchemes::Resolve(variantPath));
    EXPECT_FALSE(PrefabCompose::ApplyInstanceOverridesToBase(First->GetHandle()));
    Logs.Take();
    std::filesystem::remove(PathSchemes::Resolve(variantPath));
    ASSERT_TRUE(asset->Export(PathSchemes::Resolve(variantPath)));
    EXPECT_EQ(check("refused"), swapped);

    // The file read again.
    ASSERT_TRUE(asset->Import(PathSchemes::Resolve(variantPath)));
    asset->OnLoad();
    EXPECT_EQ(check("reimported"), swapped);

    // A scene of the variant's instances, in either form.
    SceneObject::Resolve(PrefabCompose::Instantiate(variant, level));
    for (const DocumentForm form : {DocumentForm::Text, DocumentForm::Cooked})
    {
        SCOPED_TRACE(form == DocumentForm::Text ? "text" : "cooked");
        const std::string name = form == DocumentForm::Text ? "Variants.scene" : "VariantsCooked.scene";
        const std::string first = SaveScene(level, name, form);
        const uint64_t loaded = SceneSerializer::LoadScene("project://Assets/" + name);
        ASSERT_NE(Scene::Resolve(loaded), nullptr);
        EXPECT_EQ(SaveScene(loaded, name, form), first);
        SceneSystem::UnloadScene(loaded);
        EndFrame();
    }
    EXPECT_EQ(Logs.Take(), std::vector<std::string>{});
}
} // namespace
} // namespace Quillfern

// Saving live scenes and subtrees to documents: local ids, document-local references, preserved rows of
// unloaded types, play snapshots, scene files through the asset database, and the prefab document builder.
#include "SceneDocumentTestSupport.h"
#include "ScenePackageFixture.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
class SwComponent : public Component
{
    QF_REFLECTED(SwComponent, Component)
public:
    float speed = 1.0f;
    std::string label;
    Handle<Object> target;
};

// Rows of a class derived from SceneObject are still written as SceneObject rows.
class SwDerivedObject : public SceneObject
{
    QF_REFLECTED(SwDerivedObject, SceneObject)
};

QF_REFLECT(SwComponent)
{
    type.Creatable();
    QF_FIELD(speed);
    QF_FIELD(label);
    QF_FIELD(target);
}
QF_REFLECT(SwDerivedObject) { type.Creatable(); }

namespace
{
using Testing::LogRecorder;
using Testing::ParseText;

const uint64_t UnknownType = 0x00000000000000ffull;

std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }

std::string ScratchPath(const std::string& name) { return Testing::ScratchPath("qf-scene-writer-tests", name); }

std::string TextOf(Scene& scene)
{
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(scene, DocumentForm::Text);
    return SceneSerializer::WriteDocumentJSON(*document);
}

SwComponent* AddSw(uint64_t object)
{
    return static_cast<SwComponent*>(
        Component::Resolve(SceneObject::Resolve(object)->AddComponent(SwComponent::StaticType())));
}

// The target handle a component row's fields carry, read back through a scratch component.
Guid TargetOf(const SceneDocument&, const ComponentRow& row)
{
    const JSON::Value& handle = row.fields.json.Get("target");
    const JSON::Value& id = handle.Get("assetId");
    return id.IsString() ? Guid::Parse(id.string) : Guid{};
}

class SceneWriterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TypeRegistry::Start(); }
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        AssetDatabase::Initialize();
        level = SceneSystem::CreateScene("Level");
        SceneSystem::SetPrimaryScene(level);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
    }
    Scene& Level() const { return *Scene::Resolve(level); }

    LogRecorder Logs;
    uint64_t level = 0;
};

TEST_F(SceneWriterTest, SavingTwiceKeepsIdsAndTextAndNewObjectsTakeTheNextId)
{
    const uint64_t a = SceneSystem::CreateObject("A", level, 0);
    const uint64_t b = SceneSystem::CreateObject("B", level, a);
    SwComponent* component = AddSw(b);
    component->target = Handle<Object>(SceneObject::Resolve(a));
    component->label = "b's";

    const std::string first = TextOf(Level());
    EXPECT_EQ(TextOf(Level()), first);
    // Depth first, an object's components before its children.
    EXPECT_EQ(SceneObject::Resolve(a)->localId, 1u);
    EXPECT_EQ(SceneObject::Resolve(b)->localId, 2u);
    EXPECT_EQ(component->localId, 3u);
    EXPECT_EQ(Level().nextLocalId, 4u);

    const uint64_t c = SceneSystem::CreateObject("C", level, 0);
    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(Level(), DocumentForm::Text);
    ASSERT_EQ(document->rows.size(), 3u);
    EXPECT_EQ(document->rows[0].id, 1u);
    EXPECT_EQ(document->rows[1].id, 2u);
    EXPECT_EQ(document->rows[1].parent, 1u);
    EXPECT_EQ(document->rows[2].id, 4u);
    EXPECT_EQ(SceneObject::Resolve(c)->localId, 4u);
    EXPECT_EQ(document->nextLocalId, 5u);
    ASSERT_EQ(document->rows[1].components.size(), 1u);
    EXPECT_EQ(document->rows[1].components[0].id, 3u);
    EXPECT_EQ(TargetOf(*document, document->rows[1].components[0]), (Guid{1, LocalReferenceMarker}));
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
}

TEST_F(SceneWriterTest, SnapshotRoundTripGivesTheSameDocument)
{
    struct Case
    {
        const char* Name;
        Guid Source;
    };
    const Case cases[] = {{"scene created empty", Guid{}}, {"scene from an asset", Guid{0x1234, 0x5678}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const uint64_t scene = SceneSystem::CreateScene("Snap");
        Scene::Resolve(scene)->sourceGuid = c.Source;
        const uint64_t a = SceneSystem::CreateObject("A", scene, 0);
        SceneObject::Resolve(a)->SetLocalPosition({1.0f, -0.0f, 2.5f});
        SwComponent* component = AddSw(SceneSystem::CreateObject("B", scene, a));
        component->target = Handle<Object>(SceneObject::Resolve(a));
        component->speed = -0.0f;

        MemoryBlock block;
        ASSERT_TRUE(SceneSerializer::SaveSceneSnapshot(scene, block));
        ASSERT_GT(block.Size(), 24u);
        EXPECT_EQ(std::memcmp(block.Data(), "QNFP", 4), 0);
        Guid stored;
        std::memcpy(&stored.A, block.Data() + 8, 8);
        std::memcpy(&stored.B, block.Data() + 16, 8);
        EXPECT_EQ(stored, c.Source);

        const uint64_t loaded = SceneSerializer::LoadSceneFromMemory({block.Data(), block.Size()});
        ASSERT_NE(Scene::Resolve(loaded), nullptr);
        EXPECT_EQ(Scene::Resolve(loaded)->sourceGuid, c.Source);
        EXPECT_EQ(TextOf(*Scene::Resolve(loaded)), TextOf(*Scene::Resolve(scene)));
        // The reference came back as a reference to the loaded copy of A.
        const SceneObject* loadedB = SceneObject::Resolve(Scene::Resolve(loaded)->FindObject("B"));
        ASSERT_NE(loadedB, nullptr);
        const auto* loadedComponent = dynamic_cast<const SwComponent*>(loadedB->components[0].Instance);
        ASSERT_NE(loadedComponent, nullptr);
        EXPECT_EQ(loadedComponent->target.Value, Scene::Resolve(loaded)->FindObject("A"));
        EXPECT_TRUE(std::signbit(loadedComponent->speed));
    }
}

TEST_F(SceneWriterTest, SavesAreRefusedWithoutAMessageWhenTheSceneCannotBeSaved)
{
    struct Case
    {
        const char* Name;
        void (*Arrange)(uint64_t& scene);
    };
    const Case cases[] = {
        {"stale handle", [](uint64_t& scene) { scene += 1; }},
        {"scene unloading", [](uint64_t& scene) { Scene::Resolve(scene)->state = 2; }},
        {"inside a lifecycle callback", [](uint64_t&) { ++SceneSystem::Get().callbackDepth; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        uint64_t scene = SceneSystem::CreateScene("Refused");
        SceneSystem::CreateObject("A", scene, 0);
        const uint64_t handle = scene;
        c.Arrange(scene);
        MemoryBlock block(3, MemoryTag::Scene);
        EXPECT_FALSE(SceneSerializer::SaveSceneSnapshot(scene, block));
        EXPECT_EQ(block.Size(), 3u);
        EXPECT_FALSE(SceneSerializer::SaveSceneToFile(scene, ScratchPath("refused.scene"), DocumentForm::Text));
        SceneSystem::Get().callbackDepth = 0;
        if (Scene* restored = Scene::Resolve(handle))
            restored->state = 1;
    }
    EXPECT_FALSE(std::filesystem::exists(ScratchPath("refused.scene")));
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
    EXPECT_TRUE(Logs.Take(LogLevel::Error).empty());
}

TEST_F(SceneWriterTest, UnloadedComponentTypesComeBackUnchanged)
{
    const std::string text = fmt::format(
        R"({{"_type": "Scene", "name": "Kept", "nextLocalId": 9, "objects": [)"
        R"({{"id": 1, "parent": 0, "type": "{}", "fields": {{"name": "Holder"}}, "components": [)"
        R"({{"id": 2, "type": "{}", "fields": {{"power": 3, "tags": ["a", "b"]}}}}]}}]}})",
        Hex(SceneObject::StaticType()->Hash), Hex(UnknownType));
    std::unique_ptr<SceneDocument> source = ParseText(text);
    ASSERT_NE(source, nullptr);
    const std::string json = JSON::Serialize(source->rows[0].components[0].fields.json);
    const MemoryBlock cookedFromText = SceneSerializer::WriteDocumentBinary(*source);

    // A cooked document whose component body was written by a build that knew the type.
    SceneDocument cookedBody;
    cookedBody.form = DocumentForm::Cooked;
    cookedBody.name = "Kept";
    DocumentRow row;
    row.id = 1;
    row.type = SceneObject::StaticType()->Hash;
    SceneObject holder;
    holder.name = "Holder";
    BinaryWriteObject(row.fields.cooked, &holder, SceneObject::StaticType(), 0);
    SwComponent body;
    body.label = "from a newer build";
    ComponentRow component;
    component.id = 2;
    component.type = UnknownType;
    BinaryWriteObject(component.fields.cooked, &body, SwComponent::StaticType(), 0);
    const std::vector<uint8_t> bodyBytes = component.fields.cooked;
    row.components.push_back(std::move(component));
    cookedBody.rows.push_back(std::move(row));
    const MemoryBlock cookedWithBody = SceneSerializer::WriteDocumentBinary(cookedBody);
    ASSERT_FALSE(cookedWithBody.Empty());

    struct Case
    {
        const char* Name;
        DocumentForm Form;
        const MemoryBlock* Bytes; // null: the text
        uint8_t Binary;
        std::vector<uint8_t> Preserved;
    };
    const std::vector<uint8_t> jsonBytes(json.begin(), json.end());
    const Case cases[] = {
        {"text document", DocumentForm::Text, nullptr, 0, jsonBytes},
        {"cooked document carrying preserved JSON", DocumentForm::Cooked, &cookedFromText, 0, jsonBytes},
        {"cooked document carrying a cooked body", DocumentForm::Cooked, &cookedWithBody, 1, bodyBytes},
        {"cooked body saved as text", DocumentForm::Text, &cookedWithBody, 1, bodyBytes},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string path = ScratchPath("kept.scene");
        if (c.Bytes == nullptr)
            ASSERT_TRUE(FileSystem::WriteText(path, text));
        else
            ASSERT_TRUE(FileSystem::WriteBytes(path, c.Bytes->Data(), c.Bytes->Size()));
        const uint64_t scene = SceneSerializer::LoadScene(path);
        ASSERT_NE(Scene::Resolve(scene), nullptr);
        Logs.Take(LogLevel::Warn);

        std::unique_ptr<SceneDocument> saved = SceneSerializer::BuildSceneDocument(*Scene::Resolve(scene), c.Form);
        ASSERT_EQ(saved->rows.size(), 1u);
        ASSERT_EQ(saved->rows[0].components.size(), 1u);
        const ComponentRow& kept = saved->rows[0].components[0];
        EXPECT_EQ(kept.type, UnknownType);
        EXPECT_EQ(kept.id, 2u);
        EXPECT_EQ(kept.fields.opaque, 1);
        EXPECT_EQ(kept.fields.opaqueBinary, c.Binary);
        EXPECT_EQ(kept.fields.opaqueBytes, c.Preserved);
        EXPECT_EQ(saved->unresolvedCount, 1);
        EXPECT_EQ(Logs.Take(LogLevel::Warn),
                  std::vector<std::string>{"'kept' saved with 1 component row(s) of an unloaded type. Written back unchanged"});

        // Written, read and written again in the same form: nothing drifts.
        if (c.Form == DocumentForm::Text)
        {
            const std::string written = SceneSerializer::WriteDocumentJSON(*saved);
            if (c.Binary == 0)
            {
                EXPECT_NE(written.find("\"_opaqueBinary\": false"), std::string::npos) << written;
            }
            std::unique_ptr<SceneDocument> reread = ParseText(written);
            ASSERT_NE(reread, nullptr);
            EXPECT_EQ(SceneSerializer::WriteDocumentJSON(*reread), written);
        }
        else
        {
            const MemoryBlock written = SceneSerializer::WriteDocumentBinary(*saved);
            std::unique_ptr<SceneDocument> reread = SceneSerializer::ParseDocument({written.Data(), written.Size()});
            ASSERT_NE(reread, nullptr);
            const MemoryBlock again = SceneSerializer::WriteDocumentBinary(*reread);
            EXPECT_EQ(Testing::Bytes(again), Testing::Bytes(written));
        }
        SceneSystem::UnloadScene(scene);
        SceneSystem::FlushDestroyQueue();
    }
}

TEST_F(SceneWriterTest, ReferencesOutsideTheDocumentAreWrittenNullAndDerivedObjectsAsSceneObjects)
{
    const uint64_t other = SceneSystem::CreateScene("Other");
    const uint64_t elsewhere = SceneSystem::CreateObject("Elsewhere", other, 0);
    auto* derived = static_cast<SwDerivedObject*>(TypeRegistry::CreateInstance(SwDerivedObject::StaticType(), MemoryTag::Scene));
    ASSERT_NE(derived, nullptr);
    derived->name = "Derived";
    derived->AttachToScene(&Level(), nullptr, -1);
    SwComponent* component = AddSw(derived->GetHandle());
    component->target = Handle<Object>(SceneObject::Resolve(elsewhere));

    std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(Level(), DocumentForm::Text);
    ASSERT_EQ(document->rows.size(), 1u);
    EXPECT_EQ(document->rows[0].type, SceneObject::StaticType()->Hash);
    ASSERT_EQ(document->rows[0].components.size(), 1u);
    EXPECT_TRUE(TargetOf(*document, document->rows[0].components[0]).IsZero());
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              std::vector<std::string>{"serialized handle to a scene object outside this document. Writing null"});
}

TEST_F(SceneWriterTest, SubtreeWriterRenumbersFromOne)
{
    Level().nextLocalId = 40;
    const uint64_t outside = SceneSystem::CreateObject("Outside", level, 0);
    const uint64_t top = SceneSystem::CreateObject("Top", level, 0);
    const uint64_t child = SceneSystem::CreateObject("Child", level, top);
    SwComponent* inner = AddSw(child);
    inner->target = Handle<Object>(SceneObject::Resolve(top));
    SwComponent* leaking = AddSw(top);
    leaking->target = Handle<Object>(SceneObject::Resolve(outside));
    TextOf(Level()); // scene ids first, so the renumbering has something to replace

    std::unique_ptr<SceneDocument> document =
        SceneSerializer::BuildSubtreeDocument(*SceneObject::Resolve(top), DocumentForm::Text);
    EXPECT_EQ(document->kind, DocumentKind::Prefab);
    EXPECT_EQ(document->name, "Top");
    ASSERT_EQ(document->rows.size(), 2u);
    EXPECT_EQ(document->rows[0].id, 1u);
    EXPECT_EQ(document->rows[0].parent, 0u);
    EXPECT_EQ(document->rows[0].components[0].id, 2u);
    EXPECT_EQ(document->rows[1].id, 3u);
    EXPECT_EQ(document->rows[1].parent, 1u);
    EXPECT_EQ(document->rows[1].components[0].id, 4u);
    EXPECT_EQ(document->nextLocalId, 5u);
    EXPECT_EQ(TargetOf(*document, document->rows[1].components[0]), (Guid{1, LocalReferenceMarker}));
    EXPECT_TRUE(TargetOf(*document, document->rows[0].components[0]).IsZero());
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              std::vector<std::string>{"serialized handle to a scene object outside this document. Writing null"});
}

TEST_F(SceneWriterTest, PrefabDocumentBuilderWritesRowsWithPlaceholderReferences)
{
    PrefabDocumentBuilder empty;
    empty.Begin("Nothing", 0);
    EXPECT_EQ(empty.Finish(), nullptr);
    empty.GetScratch();
    empty.Destroy();
    empty.Destroy();

    PrefabDocumentBuilder builder;
    builder.Begin("Crate", 1);
    builder.GetScratch()->name = "Crate";
    auto* first = static_cast<SwComponent*>(builder.AddComponent(SwComponent::StaticType()));
    ASSERT_NE(first, nullptr);
    builder.MapReference(&first->target.Value, 3, SceneObject::StaticType());
    first->label = "lid";
    ASSERT_NE(builder.AddComponent(SwComponent::StaticType()), nullptr);
    const uint64_t ids[] = {6, 7};
    builder.EmitRow(5, 0, ids);
    EXPECT_EQ(builder.scratch, nullptr);
    builder.EmitRow(9, 5, {}); // no scratch object: nothing

    PrefabAsset* prefab = builder.Finish();
    ASSERT_NE(prefab, nullptr);
    const SceneDocument* document = prefab->GetDocument();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->kind, DocumentKind::Prefab);
    EXPECT_EQ(document->nextLocalId, 8u);
    EXPECT_EQ(prefab->modelFlag, 1);
    ASSERT_EQ(document->rows.size(), 1u);
    ASSERT_EQ(document->rows[0].components.size(), 2u);
    EXPECT_EQ(document->rows[0].components[0].id, 6u);
    EXPECT_EQ(document->rows[0].components[1].id, 7u);
    EXPECT_EQ(TargetOf(*document, document->rows[0].components[0]), (Guid{3, LocalReferenceMarker}));
    builder.Destroy();
    TypeRegistry::DestroyInstance(prefab);

    std::unique_ptr<SceneDocument> variant = SceneSerializer::NewVariantDocument(Guid{7, 8}, "Prefabs/Blue Crate.prefab");
    EXPECT_EQ(variant->name, "Blue Crate");
    EXPECT_EQ(variant->base, (Guid{7, 8}));
    EXPECT_EQ(variant->kind, DocumentKind::Prefab);
    EXPECT_TRUE(variant->rows.empty());
    EXPECT_TRUE(variant->overrides.IsEmpty());
}

// Scene files go through the asset database of a source-tree project.
class SceneFileTest : public SceneWriterTest
{
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        Root = std::filesystem::temp_directory_path() /
               ("qf-scene-writer-project-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root / "Assets" / "Levels");
        PathSchemes::Register("project", Path::Normalize(Root.string()));
        SceneWriterTest::SetUp();
        AssetDatabase::ScanProjectDirectory();
    }
    void TearDown() override
    {
        SceneWriterTest::TearDown();
        PathSchemes::Unregister("project");
        std::error_code error;
        std::filesystem::remove_all(Root, error);
    }
    std::filesystem::path Root;
};

TEST_F(SceneFileTest, SaveSceneToFileWritesTheDocumentAndKeepsTheGuid)
{
    const std::string path = "project://Assets/Levels/First.scene";
    SwComponent* component = AddSw(SceneSystem::CreateObject("A", level, 0));
    component->label = "saved";
    ASSERT_TRUE(SceneSerializer::SaveSceneToFile(level, path, DocumentForm::Text));
    EXPECT_EQ(Level().name, "First");
    const Guid guid = Level().sourceGuid;
    EXPECT_FALSE(guid.IsZero());
    EXPECT_EQ(AssetDatabase::FindGuidByPath(path), guid);
    const MemoryBlock bytes = FileSystem::ReadBytes(PathSchemes::Resolve(path), MemoryTag::Scene);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()), TextOf(Level()));

    component->label = "saved again";
    ASSERT_TRUE(SceneSerializer::SaveSceneToFile(level, path, DocumentForm::Text));
    EXPECT_EQ(Level().sourceGuid, guid);
    const uint64_t loaded = SceneSerializer::LoadScene(path);
    ASSERT_NE(Scene::Resolve(loaded), nullptr);
    const SceneObject* a = SceneObject::Resolve(Scene::Resolve(loaded)->FindObject("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dynamic_cast<const SwComponent*>(a->components[0].Instance)->label, "saved again");

    // The cooked form goes to the file as the cooked document.
    const std::string cookedPath = "project://Assets/Levels/Cooked.scene";
    ASSERT_TRUE(SceneSerializer::SaveSceneToFile(level, cookedPath, DocumentForm::Cooked));
    EXPECT_NE(Level().sourceGuid, guid);
    const MemoryBlock cooked = FileSystem::ReadBytes(PathSchemes::Resolve(cookedPath), MemoryTag::Scene);
    ASSERT_GE(cooked.Size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cooked.Data()), 4), "QFNS");
    const uint64_t fromCooked = SceneSerializer::LoadScene(cookedPath);
    ASSERT_NE(Scene::Resolve(fromCooked), nullptr);
    EXPECT_NE(Scene::Resolve(fromCooked)->FindObject("A"), 0u);
}

TEST_F(SceneFileTest, AFailedWriteOverAnExistingPathIsNotReportedAsSaved)
{
    // A directory stands where the file would go: it exists, but nothing was written to it.
    std::filesystem::create_directories(Root / "Assets" / "Levels" / "Taken.scene");
    SceneSystem::CreateObject("A", level, 0);
    EXPECT_FALSE(SceneSerializer::SaveSceneToFile(level, "project://Assets/Levels/Taken.scene", DocumentForm::Text));
    Logs.Take(LogLevel::Error);
}
} // namespace
} // namespace Quillfern

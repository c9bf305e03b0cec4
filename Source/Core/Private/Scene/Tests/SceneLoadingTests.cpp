// Document integration, the synchronous scene loads, scene replacement, and the scene asset with its
// importers.

#include "SceneDocumentTestSupport.h"
#include "ScenePackageFixture.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace Quillfern::Testing
{
// Records its lifecycle and stage callbacks; declares Update and LateUpdate only.
class LoadTestBehavior : public Behavior
{
    QF_REFLECTED(LoadTestBehavior, Behavior)
public:
    void OnCreate() override { Calls().push_back("OnCreate " + owner->name); }
    void OnEnable() override { Calls().push_back("OnEnable " + owner->name); }
    void OnUpdate() override { Calls().push_back("OnUpdate " + owner->name); }
    void OnFixedUpdate() override { Calls().push_back("OnFixedUpdate " + owner->name); }
    void OnLateUpdate() override { Calls().push_back("OnLateUpdate " + owner->name); }

    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
};

// An object type derived from SceneObject: rows of it build this class.
class LoadTestObject : public SceneObject
{
    QF_REFLECTED(LoadTestObject, SceneObject)
};

QF_REFLECT(LoadTestBehavior) { type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 4)); }
QF_REFLECT(LoadTestObject) { type.Creatable(); }

namespace
{
std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }
std::string ObjectType() { return Hex(SceneObject::StaticType()->Hash); }
std::string DocType() { return Hex(DocTestComponent::StaticType()->Hash); }
std::string LocalRef(uint64_t id) { return fmt::format("{:016x}-{:016x}", id, LocalReferenceMarker); }

std::string HandleJson(const std::string& guid, const char* pointee = "Object")
{
    return fmt::format(R"({{"_handle": true, "pointeeType": "{}", "assetId": "{}"}})", pointee, guid);
}

// One object row; components is the text of the components array's elements.
std::string Row(uint64_t id, uint64_t parent, const std::string& name, const std::string& components = "",
                const std::string& type = "")
{
    return fmt::format(R"({{"id": {}, "parent": {}, "type": "{}", "fields": {{"name": "{}"}}, "components": [{}]}})", id,
                       parent, type.empty() ? ObjectType() : type, name, components);
}

std::string DocComponent(uint64_t id, const std::string& fields)
{
    return fmt::format(R"({{"id": {}, "type": "{}", "fields": {{{}}}}})", id, DocType(), fields);
}

std::string Document(const std::vector<std::string>& rows, uint64_t nextLocalId = 1, const std::string& name = "Doc")
{
    std::string joined;
    for (const std::string& row : rows)
        joined += (joined.empty() ? "" : ", ") + row;
    return fmt::format(R"({{"_type": "Scene", "name": "{}", "nextLocalId": {}, "objects": [{}]}})", name, nextLocalId,
                       joined);
}

std::unique_ptr<SceneDocument> Cooked(const SceneDocument& text)
{
    const MemoryBlock block = SceneSerializer::WriteDocumentBinary(text);
    return SceneSerializer::ParseDocument({block.Data(), block.Size()});
}

std::vector<uint8_t> CookedBytes(const SceneDocument& document)
{
    const MemoryBlock block = SceneSerializer::WriteDocumentBinary(document);
    return std::vector<uint8_t>(block.Data(), block.Data() + block.Size());
}

std::filesystem::path ScratchRoot()
{
    return std::filesystem::temp_directory_path() / ("qf-scene-loading-tests-" + std::to_string(::getpid()));
}

std::string ScratchPath(const std::string& name)
{
    const auto directory = ScratchRoot();
    std::filesystem::create_directories(directory);
    return (directory / name).string();
}

// A cooked scene asset for a package, made by the scene asset's own cook.
PackageWriterAsset SceneEntry(const Guid& id, const std::string& name, const std::string& text)
{
    SceneAsset asset;
    asset.virtualPath = name;
    asset.document = ParseText(text);
    EXPECT_TRUE(asset.document != nullptr);
    return Testing::CookedEntry(asset, id, SceneAssetTypeHash, name);
}

PackageWriterAsset TextEntry(const Guid& id, const std::string& name)
{
    return Testing::TextEntry(id, name, "not a scene");
}

void MountPackage(const std::vector<PackageWriterAsset>& assets, const std::string& fileName)
{
    PackageWriter writer;
    for (const PackageWriterAsset& asset : assets)
        writer.AddAsset(asset);
    const std::string path = ScratchPath(fileName);
    std::string error;
    ASSERT_TRUE(writer.WriteFile(path, error)) << error;
    AssetDatabase::Initialize();
    ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
}

uint64_t TargetOf(const SceneObject& object, size_t component)
{
    return static_cast<DocTestComponent*>(object.components.at(component).Instance)->target.Value;
}

class LoadedListener : public Object
{
public:
    void OnLoaded(const SceneLoadedEvent& event) { Loaded.push_back(event.scene); }
    std::vector<uint64_t> Loaded;
};

class CountingObserver final : public DocumentRowObserver
{
public:
    void OnRowsLoaded(std::string_view sceneName, std::span<const UnresolvedRowGroup> groups) override
    {
        Scene = std::string(sceneName);
        Groups.assign(groups.begin(), groups.end());
    }
    void OnRowUnconverted(uint64_t) override {}
    void Release() override { ++Releases; }
    std::string Scene;
    std::vector<UnresolvedRowGroup> Groups;
    int Releases = 0;
};

const Guid LevelGuid{0x1111, 0xa1};
const Guid OtherGuid{0x2222, 0xa2};
const Guid TextGuid{0x3333, 0xa3};
const Guid PrefabDocGuid{0x4444, 0xa4};
const Guid MissingGuid{0x5555, 0xa5};

class SceneLoadingTest : public SceneDocumentTest
{
protected:
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(ScratchRoot(), ignored);
    }
    void SetUp() override
    {
        SceneSystem::Initialize();
        LoadTestBehavior::Calls().clear();
    }
    void TearDown() override
    {
        SceneSerializer::ClearRowObserver();
        SceneSystem::Terminate();
        AssetDatabase::Terminate();
    }

    // The "Scene" messages of that level written since the last call; other levels stay for later calls.
    std::vector<std::string> Take(LogLevel level)
    {
        std::vector<CapturedLogRecord> fresh = Capture.Take();
        Pending.insert(Pending.end(), fresh.begin(), fresh.end());
        std::vector<std::string> out;
        std::erase_if(Pending, [&](const CapturedLogRecord& record) {
            if (record.Level != level || record.Category != "Scene")
                return false;
            out.push_back(record.Message);
            return true;
        });
        return out;
    }

    ScopedLogCapture Capture;
    std::vector<CapturedLogRecord> Pending;

    // Integrates the document into a new scene, then registers it so Terminate frees it.
    Scene* Integrate(const SceneDocument& document, std::string_view name = "Test")
    {
        Scene* scene = SceneSystem::CreateSceneRecord(name, false, false);
        EXPECT_TRUE(document.IntegrateAll(*scene));
        SceneSystem::RegisterScene(scene);
        return scene;
    }

    // The scene's objects with that name, in the order they joined it.
    static std::vector<SceneObject*> Named(const Scene& scene, std::string_view name)
    {
        std::vector<SceneObject*> out;
        for (SceneObject* object : scene.objects)
            if (object->name == name)
                out.push_back(object);
        return out;
    }

    void MountLevels()
    {
        const std::string level = Document(
            {Row(1, 0, "Root", fmt::format(R"({{"id": 2, "type": "{}", "fields": {{}}}})",
                                           Hex(LoadTestBehavior::StaticType()->Hash))),
             Row(3, 1, "Child", fmt::format(R"({{"id": 4, "type": "{}", "fields": {{}}}})",
                                            Hex(LoadTestBehavior::StaticType()->Hash)))},
            5, "ignored");
        std::vector<PackageWriterAsset> assets = {
            SceneEntry(LevelGuid, "Scenes/Level One.scene", level),
            SceneEntry(OtherGuid, "Scenes/Other.scene", Document({Row(1, 0, "Other")})),
            TextEntry(TextGuid, "Notes/readme.txt"),
            SceneEntry(PrefabDocGuid, "Scenes/Hidden.scene", R"({"prefab": {}, "objects": []})"),
        };
        MountPackage(assets, "levels.qfpak");
    }
};
} // namespace

TEST_F(SceneLoadingTest, IntegrationInStepsRunsOneUnitPerCallPastTheDeadline)
{
    struct Case
    {
        const char* Name;
        std::string Text;
        uint64_t Calls;         // 3 units per row, three phase changes and the finish
        uint64_t NextLocalIdAtLeast;
    };
    const Case cases[] = {
        {"no rows", Document({}, 7), 4, 7},
        {"three rows", Document({Row(1, 0, "a"), Row(2, 1, "b", DocComponent(9, "")), Row(3, 0, "c")}, 2), 13, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<SceneDocument> document = ParseText(c.Text);
        ASSERT_NE(document, nullptr);
        Scene* scene = SceneSystem::CreateSceneRecord("Stepped", false, false);
        DocumentIntegration* integration = SceneSerializer::BeginIntegration(*document, *scene);
        uint64_t calls = 0;
        float last = 0.0f;
        bool done = false;
        while (!done && calls < 100)
        {
            done = SceneSerializer::IntegrateStep(integration, 0);
            ++calls;
            const float progress = SceneSerializer::IntegrationProgress(integration);
            EXPECT_GE(progress, last);
            if (!done)
            {
                EXPECT_LE(progress, 0.95f);
            }
            last = progress;
        }
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(last, 1.0f);
        EXPECT_TRUE(SceneSerializer::IntegrateStep(integration, 0)); // a finished integration stays finished
        SceneSerializer::EndIntegration(integration);
        EXPECT_GE(scene->nextLocalId, c.NextLocalIdAtLeast);
        SceneSystem::RegisterScene(scene);
    }

    // With time left a whole document completes in one call.
    std::unique_ptr<SceneDocument> document = ParseText(Document({Row(1, 0, "a"), Row(2, 0, "b")}));
    Scene* scene = SceneSystem::CreateSceneRecord("Quick", false, false);
    DocumentIntegration* integration = SceneSerializer::BeginIntegration(*document, *scene);
    EXPECT_TRUE(SceneSerializer::IntegrateStep(integration, SceneSerializer::NoDeadline));
    SceneSerializer::EndIntegration(integration);
    SceneSerializer::EndIntegration(nullptr);
    EXPECT_EQ(scene->objects.size(), 2u);
    SceneSystem::RegisterScene(scene);
}

TEST_F(SceneLoadingTest, UnusableRowsMissingParentsAndLoopsAreReported)
{
    struct Case
    {
        const char* Name;
        std::vector<std::string> Rows;
        std::vector<std::string> Warnings;
        std::vector<std::string> Roots; // names in root order
        size_t Objects;
    };
    const Case cases[] = {
        {"unknown type skips its subtree only",
         {Row(1, 0, "keep"), Row(2, 1, "gone", "", Hex(0x1234abcd)), Row(3, 2, "gone"), Row(4, 3, "gone"),
          Row(5, 1, "kept child")},
         {"row 2: unknown or non-entity type hash 1234abcd. Subtree skipped"},
         {"keep"},
         2},
        {"a component type is not an entity",
         {Row(1, 0, "keep"), Row(2, 0, "gone", "", DocType())},
         {fmt::format("row 2: unknown or non-entity type hash {:x}. Subtree skipped", DocTestComponent::StaticType()->Hash)},
         {"keep"},
         1},
        {"missing parent links as a root",
         {Row(1, 99, "orphan"), Row(2, 1, "child")},
         {"row 1: parent 99 missing. Linking as root"},
         {"orphan"},
         2},
        {"a loop of parents is broken at the row that closes it",
         {Row(1, 2, "a"), Row(2, 1, "b"), Row(3, 3, "self")},
         {"row 2: parent 1 would make a cycle. Linking as root", "row 3: parent 3 would make a cycle. Linking as root"},
         {"b", "self"},
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<SceneDocument> document = ParseText(Document(c.Rows));
        ASSERT_NE(document, nullptr);
        Scene* scene = Integrate(*document);
        EXPECT_EQ(Take(LogLevel::Warn), c.Warnings);
        std::vector<std::string> roots;
        for (SceneObject* root : scene->roots)
            roots.push_back(root->name);
        EXPECT_EQ(roots, c.Roots);
        EXPECT_EQ(scene->objects.size(), c.Objects);
        for (SceneObject* object : scene->objects)
            EXPECT_EQ(object->scene, scene);
    }
}

TEST_F(SceneLoadingTest, RowsBuildTheirTypesIdsAndFields)
{
    const std::string text =
        Document({Row(4, 0, "derived", DocComponent(5, R"("speed": 2.5, "label": "x")"), Hex(LoadTestObject::StaticType()->Hash)),
                  R"({"id": 6, "parent": 4, "type": ")" + ObjectType() +
                      R"(", "fields": {"name": "moved", "_localPosition": [1, 2, 3], "_localScale": [2, 2, 2]}, "components": []})"},
                 3);
    std::unique_ptr<SceneDocument> textDocument = ParseText(text);
    ASSERT_NE(textDocument, nullptr);
    std::unique_ptr<SceneDocument> cookedDocument = Cooked(*textDocument);
    ASSERT_NE(cookedDocument, nullptr);
    const SceneDocument* forms[] = {textDocument.get(), cookedDocument.get()};
    for (const SceneDocument* document : forms)
    {
        SCOPED_TRACE(document->form == DocumentForm::Text ? "text" : "cooked");
        Scene* scene = Integrate(*document);
        ASSERT_EQ(scene->roots.size(), 1u);
        SceneObject* root = scene->roots[0];
        EXPECT_NE(dynamic_cast<LoadTestObject*>(root), nullptr);
        EXPECT_EQ(root->localId, 4u);
        ASSERT_EQ(root->components.size(), 1u);
        auto* component = dynamic_cast<DocTestComponent*>(root->components[0].Instance);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->localId, 5u);
        EXPECT_EQ(component->owner, root);
        EXPECT_EQ(component->speed, 2.5f);
        EXPECT_EQ(component->label, "x");
        EXPECT_EQ(SceneSystem::FindSceneOfHandle(component->GetHandle()), scene);
        ASSERT_EQ(root->children.size(), 1u);
        SceneObject* child = root->children[0];
        EXPECT_EQ(child->name, "moved");
        EXPECT_EQ(child->parent, root);
        EXPECT_EQ(child->_localPosition.y, 2.0f);
        EXPECT_EQ(child->scaleKind, 1); // classified after the fields were read: uniform
        EXPECT_EQ(SceneSystem::FindSceneOfHandle(child->GetHandle()), scene);
        EXPECT_EQ(scene->nextLocalId, 7u);
    }
}

TEST_F(SceneLoadingTest, DocumentLocalReferencesResolveToTheObjectsBuilt)
{
    // Row 1's components refer forwards to row 2, to a component, to an id nobody claimed, and (after
    // a duplicate id) to the first holder of that id.
    const std::string text = Document({
        Row(1, 0, "holder",
            DocComponent(10, R"("target": )" + HandleJson(LocalRef(2))) + ", " +
                DocComponent(11, R"("target": )" + HandleJson(LocalRef(20), "DocTestComponent")) + ", " +
                DocComponent(12, R"("target": )" + HandleJson(LocalRef(77))) + ", " +
                DocComponent(13, R"("target": )" + HandleJson(LocalRef(3))) + ", " +
                DocComponent(14, R"("target": )" + HandleJson(fmt::format("{:016x}-{:016x}", 2, PrefabReferenceMarker)))),
        Row(2, 0, "pointee", DocComponent(20, "")),
        Row(3, 0, "first"),
        Row(3, 0, "second"),
    });
    std::unique_ptr<SceneDocument> textDocument = ParseText(text);
    ASSERT_NE(textDocument, nullptr);
    std::unique_ptr<SceneDocument> cookedDocument = Cooked(*textDocument);
    ASSERT_NE(cookedDocument, nullptr);
    const SceneDocument* forms[] = {textDocument.get(), cookedDocument.get()};
    for (const SceneDocument* document : forms)
    {
        SCOPED_TRACE(document->form == DocumentForm::Text ? "text" : "cooked");
        Take(LogLevel::Warn);
        Scene* scene = Integrate(*document, "Refs");
        const SceneObject& holder = *Named(*scene, "holder").at(0);
        const SceneObject& pointee = *Named(*scene, "pointee").at(0);
        const SceneObject& first = *Named(*scene, "first").at(0);
        const SceneObject& second = *Named(*scene, "second").at(0);
        EXPECT_EQ(TargetOf(holder, 0), pointee.GetHandle());
        EXPECT_EQ(TargetOf(holder, 1), pointee.components.at(0).Instance->GetHandle());
        EXPECT_EQ(TargetOf(holder, 2), 0u);
        EXPECT_EQ(TargetOf(holder, 3), first.GetHandle());
        EXPECT_EQ(TargetOf(holder, 4), 0u); // a prefab-content reference is never looked up as an asset
        EXPECT_EQ(first.localId, 3u);
        EXPECT_EQ(second.localId, 0u);
        EXPECT_EQ(Take(LogLevel::Warn),
                  std::vector<std::string>{"document handle references unknown localId 77. Resolving null"});
        EXPECT_EQ(Take(LogLevel::Error),
                  std::vector<std::string>{
                      "duplicate row id 3 in scene 'Refs' (later row loads unsaved, references to 3 resolve to the 1st)"});
    }
}

TEST_F(SceneLoadingTest, ComponentsOfUnloadedTypesKeepTheirDataAndAreSummarisedOnce)
{
    const std::string components = std::string(R"({"id": 2, "type": "00000000000000aa", "fields": {"_type": "FancyThing", "x": 1}}, )") +
                                   R"({"id": 3, "type": "00000000000000aa", "fields": {"x": 2}}, )" +
                                   R"({"id": 4, "type": "00000000000000bb", "fields": {"y": 2}}, )" +
                                   DocComponent(5, R"("speed": 4)");
    std::unique_ptr<SceneDocument> textDocument = ParseText(Document({Row(1, 0, "carrier", components)}));
    ASSERT_NE(textDocument, nullptr);
    std::unique_ptr<SceneDocument> cookedDocument = Cooked(*textDocument);
    ASSERT_NE(cookedDocument, nullptr);
    Take(LogLevel::Warn); // the cook's own notes about the rows it could not re-encode

    const std::string summary = "'Mixed' loaded with 3 component row(s) of 2 unloaded type(s) (FancyThing "
                                "0x00000000000000aa, 0x00000000000000bb). Their data is saved unchanged";
    const SceneDocument* forms[] = {textDocument.get(), cookedDocument.get()};
    for (const SceneDocument* document : forms)
    {
        SCOPED_TRACE(document->form == DocumentForm::Text ? "text" : "cooked");
        Scene* scene = Integrate(*document, "Mixed");
        EXPECT_EQ(Take(LogLevel::Warn), std::vector<std::string>{summary});
        const SceneObject& carrier = *scene->roots.at(0);
        ASSERT_EQ(carrier.components.size(), 4u);
        auto* kept = dynamic_cast<UnresolvedComponent*>(carrier.components[0].Instance);
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(SceneSerializer::IsUnresolvedComponentType(carrier.components[0].Type));
        EXPECT_EQ(kept->savedTypeHash, 0xaau);
        EXPECT_FALSE(kept->cooked);
        EXPECT_EQ(kept->jsonText, R"({"_type":"FancyThing","x":1})");
        EXPECT_EQ(kept->localId, 2u);
        EXPECT_TRUE(kept->_enabledSelf);
        // The readable component after the placeholders still gets its own row's fields.
        EXPECT_EQ(static_cast<DocTestComponent*>(carrier.components[3].Instance)->speed, 4.0f);
    }

    // An observer takes the groups instead of the warning, and is released when cleared.
    CountingObserver observer;
    ASSERT_TRUE(SceneSerializer::SetRowObserver(&observer));
    EXPECT_FALSE(SceneSerializer::SetRowObserver(&observer));
    Integrate(*textDocument, "Observed");
    EXPECT_TRUE(Take(LogLevel::Warn).empty());
    EXPECT_EQ(observer.Scene, "Observed");
    ASSERT_EQ(observer.Groups.size(), 2u);
    EXPECT_EQ(observer.Groups[0].typeName, "FancyThing");
    EXPECT_EQ(observer.Groups[0].count, 2u);
    EXPECT_EQ(observer.Groups[1].typeHash, 0xbbu);
    SceneSerializer::ClearRowObserver();
    EXPECT_EQ(observer.Releases, 1);
}

TEST_F(SceneLoadingTest, PreservedDataAndUnresolvedPlaceholders)
{
    DocTestComponent component;
    component.speed = 7.0f;
    ByteBuffer body;
    ASSERT_TRUE(BinaryWriteObject(body, &component, DocTestComponent::StaticType(), 0));

    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool CookedBlob;
        float Speed;
        std::vector<std::string> Warnings;
    };
    const std::string json = R"({"speed": 3})";
    const Case cases[] = {
        {"cooked body", body, true, 7.0f, {}},
        {"JSON text", std::vector<uint8_t>(json.begin(), json.end()), false, 3.0f, {}},
        {"empty", {}, false, 1.0f, {}},
        {"JSON that is not an object", {'[', '1', ']'}, false, 1.0f,
         {fmt::format("preserved blob for type {} isn't a field object (row data lost)", DocTestComponent::StaticType()->Hash)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DocTestComponent target;
        PendingHandleList fixups;
        SceneSerializer::ApplyPreservedBlob(c.Bytes, c.CookedBlob, &target, DocTestComponent::StaticType(), fixups);
        EXPECT_EQ(target.speed, c.Speed);
        EXPECT_EQ(Take(LogLevel::Warn), c.Warnings);
    }

    // Placeholders keep the row's data in the document's form.
    ComponentRow row;
    row.type = 0xcc;
    row.fields.cooked = {1, 2, 3};
    SceneDocument cooked;
    cooked.form = DocumentForm::Cooked;
    using Placeholder = std::unique_ptr<UnresolvedComponent, void (*)(UnresolvedComponent*)>;
    auto destroy = [](UnresolvedComponent* c) { TypeRegistry::DestroyInstance(c); };
    Placeholder fromCooked(cooked.MakeUnresolvedComponent(row), destroy);
    EXPECT_TRUE(fromCooked->cooked);
    EXPECT_EQ(std::vector<uint8_t>(fromCooked->cookedBytes.begin(), fromCooked->cookedBytes.end()), row.fields.cooked);
    EXPECT_EQ(fromCooked->savedTypeHash, 0xccu);
    row.fields.opaque = 1;
    row.fields.opaqueBinary = 0;
    row.fields.opaqueBytes = {'{', '}'};
    Placeholder fromOpaque(cooked.MakeUnresolvedComponent(row), destroy);
    EXPECT_FALSE(fromOpaque->cooked);
    EXPECT_EQ(fromOpaque->jsonText, "{}");
    EXPECT_FALSE(SceneSerializer::IsUnresolvedComponentType(DocTestComponent::StaticType()));
    EXPECT_FALSE(SceneSerializer::IsUnresolvedComponentType(nullptr));
}

TEST_F(SceneLoadingTest, AddedRowsAreTheAddedRootsAndEverythingBelowThem)
{
    SceneDocument document;
    for (uint64_t id : {1, 2, 3, 4, 5, 6})
    {
        DocumentRow row;
        row.id = id;
        row.parent = id == 3 ? 2 : id == 4 ? 3 : id == 6 ? 5 : 0;
        document.rows.push_back(std::move(row));
    }
    EXPECT_TRUE(SceneSerializer::CollectAddedRows(document).empty());
    AddedObjectOp own;
    own.root = 2;
    document.overrides.addedObjects.push_back(own);
    DocumentRow instance;
    instance.id = 7;
    instance.kind = RowKind::Instance;
    instance.prefab = Guid{1, 2};
    AddedObjectOp nested;
    nested.root = 6;
    AddedObjectOp none; // root 0 names nothing
    instance.overrides.addedObjects.push_back(nested);
    instance.overrides.addedObjects.push_back(none);
    document.rows.push_back(std::move(instance));
    const std::unordered_set<uint64_t> added = SceneSerializer::CollectAddedRows(document);
    EXPECT_EQ(added, (std::unordered_set<uint64_t>{2, 3, 4, 6}));

    // Integration leaves the added rows to composition.
    DocumentRow extra;
    extra.id = 8;
    document.rows.push_back(std::move(extra));
    for (DocumentRow& row : document.rows)
        row.type = SceneObject::StaticType()->Hash;
    Scene* scene = Integrate(document);
    std::vector<uint64_t> ids;
    for (SceneObject* object : scene->objects)
        ids.push_back(object->localId);
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 5, 8}));
}

TEST_F(SceneLoadingTest, AssetReferencesLoadOncePerSceneAndAreReleasedAtTeardown)
{
    MountPackage({TextEntry(TextGuid, "Notes/readme.txt")}, "assets.qfpak");
    const std::string reference = R"("target": )" + HandleJson(TextGuid.ToString(), "TextAsset");
    std::unique_ptr<SceneDocument> document = ParseText(Document(
        {Row(1, 0, "a", DocComponent(2, reference) + ", " + DocComponent(3, reference)), Row(4, 0, "b", DocComponent(5, reference))}));
    ASSERT_NE(document, nullptr);
    Scene* scene = Integrate(*document);
    Asset* text = AssetDatabase::FindLoaded(TextGuid);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->referenceCount.load(), 1);
    EXPECT_EQ(std::vector<uint64_t>(scene->heldAssets.begin(), scene->heldAssets.end()),
              std::vector<uint64_t>{text->GetHandle()});
    for (SceneObject* object : scene->objects)
        for (size_t i = 0; i < object->components.size(); ++i)
            EXPECT_EQ(TargetOf(*object, i), text->GetHandle());

    SceneSystem::UnloadScene(scene->GetHandle());
    SceneSystem::RunEndFrame();
    EXPECT_EQ(text->referenceCount.load(), 0);

    // Without a scene, for document markers and for guids nothing loads, nothing is answered or held.
    Scene* other = Scene::Resolve(SceneSystem::CreateScene("Other"));
    SceneAssetCache cache(Memory::GetResource(MemoryTag::Scene));
    uint64_t handle = 0;
    EXPECT_FALSE(SceneSerializer::ResolveAssetGuid(cache, nullptr, TextGuid, handle));
    EXPECT_FALSE(SceneSerializer::ResolveAssetGuid(cache, other, Guid{1, LocalReferenceMarker}, handle));
    EXPECT_FALSE(SceneSerializer::ResolveAssetGuid(cache, other, Guid{1, PrefabReferenceMarker}, handle));
    EXPECT_FALSE(SceneSerializer::ResolveAssetGuid(cache, other, MissingGuid, handle));
    EXPECT_TRUE(cache.empty());
    EXPECT_TRUE(other->heldAssets.empty());
    EXPECT_TRUE(SceneSerializer::ResolveAssetGuid(cache, other, TextGuid, handle));
    EXPECT_EQ(handle, text->GetHandle());
    EXPECT_EQ(text->referenceCount.load(), 1);
}

// A reference whose asset does not load reads as null but keeps naming the asset: saving the scene writes
// it back, through as many load and save rounds as it takes, instead of a zero id.
TEST_F(SceneLoadingTest, ReferencesToAssetsThatDidNotLoadSurviveASave)
{
    MountPackage({TextEntry(TextGuid, "Notes/readme.txt")}, "assets.qfpak");
    const std::string missing = R"("target": )" + HandleJson(MissingGuid.ToString(), "TextAsset");
    const std::string loaded = R"("target": )" + HandleJson(TextGuid.ToString(), "TextAsset");
    const std::string text = Document({Row(1, 0, "a", DocComponent(2, missing) + ", " + DocComponent(3, loaded))}, 4);
    for (const bool cooked : {false, true})
    {
        SCOPED_TRACE(cooked ? "cooked" : "text");
        std::unique_ptr<SceneDocument> document = ParseText(text);
        ASSERT_NE(document, nullptr);
        if (cooked)
            document = Cooked(*document);
        ASSERT_NE(document, nullptr);
        std::string saved;
        for (int round = 0; round < 2; ++round)
        {
            Scene* scene = Integrate(*document);
            ASSERT_EQ(scene->objects.size(), 1u);
            const uint64_t target = TargetOf(*scene->objects[0], 0);
            EXPECT_NE(target, 0u);
            EXPECT_EQ(ObjectRegistry::Resolve(target), nullptr);
            EXPECT_EQ(TargetOf(*scene->objects[0], 1), AssetDatabase::FindLoaded(TextGuid)->GetHandle());
            EXPECT_TRUE(scene->heldAssets.size() == 1);

            const std::string again =
                SceneSerializer::WriteDocumentJSON(*SceneSerializer::BuildSceneDocument(*scene, DocumentForm::Text));
            EXPECT_NE(again.find(MissingGuid.ToString()), std::string::npos) << again;
            EXPECT_NE(again.find(TextGuid.ToString()), std::string::npos) << again;
            if (round == 1)
            {
                EXPECT_EQ(again, saved);
            }
            saved = again;
            SceneSystem::UnloadScene(scene->GetHandle());
            SceneSystem::RunEndFrame();
            document = ParseText(saved);
            ASSERT_NE(document, nullptr);
        }
    }
    // The stand-in answers as the reference it was read from, and one guid and type keep one stand-in.
    const uint64_t standIn = AssetDatabase::KeepUnloadedReference(MissingGuid, TextAsset::StaticType()->Hash);
    EXPECT_EQ(standIn, AssetDatabase::KeepUnloadedReference(MissingGuid, TextAsset::StaticType()->Hash));
    EXPECT_NE(standIn, AssetDatabase::KeepUnloadedReference(MissingGuid, 0));
    EXPECT_EQ(AssetDatabase::KeepUnloadedReference(Guid{}, 0), 0u);
    Guid guid;
    uint64_t typeHash = 0;
    EXPECT_TRUE(AssetReferenceResolver::ToGuid(standIn, &guid, &typeHash));
    EXPECT_EQ(guid, MissingGuid);
    EXPECT_EQ(typeHash, TextAsset::StaticType()->Hash);
}

TEST_F(SceneLoadingTest, LoadSceneByGuidRegistersTheSceneThenRunsCallbacks)
{
    MountLevels();
    LoadedListener listener;
    EventBus::Get().Subscribe<SceneLoadedEvent>(&listener, &LoadedListener::OnLoaded);

    const uint64_t handle = SceneSerializer::LoadSceneByGuid(LevelGuid);
    EventBus::Get().UnsubscribeAll(listener.GetHandle());
    Scene* scene = Scene::Resolve(handle);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->name, "Level One");
    EXPECT_EQ(scene->sourceGuid, LevelGuid);
    EXPECT_EQ(scene->state, 1);
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), handle);
    EXPECT_EQ(listener.Loaded, std::vector<uint64_t>{handle});
    EXPECT_EQ(LoadTestBehavior::Calls(),
              (std::vector<std::string>{"OnCreate Root", "OnCreate Child", "OnEnable Root", "OnEnable Child"}));
    // The load held the asset only while it integrated.
    EXPECT_EQ(AssetDatabase::FindLoaded(LevelGuid)->referenceCount.load(), 0);

    LoadTestBehavior::Calls().clear();
    SceneSystem::RunFixedUpdate();
    SceneSystem::RunUpdate();
    SceneSystem::RunLateUpdate();
    EXPECT_EQ(LoadTestBehavior::Calls(), (std::vector<std::string>{"OnUpdate Root", "OnUpdate Child",
                                                                   "OnLateUpdate Root", "OnLateUpdate Child"}));
}

TEST_F(SceneLoadingTest, InstanceRowsAreComposedAndJoinTheLoadedScene)
{
    const Guid prefabGuid{0x6666, 0xa6};
    const std::string behavior = fmt::format(R"({{"id": 2, "type": "{}", "fields": {{}}}})", Hex(LoadTestBehavior::StaticType()->Hash));
    std::unique_ptr<SceneDocument> prefab = ParseText(
        R"({"prefab": {}, "name": "Crate", "objects": [)" +
        Row(1, 0, "Crate", behavior + R"(, {"id": 3, "type": "00000000000000dd", "fields": {"w": 1}})") + "]}");
    ASSERT_NE(prefab, nullptr);
    std::vector<uint8_t> payload;
    CookedStringTable strings;
    CookedWriter writer(payload, strings);
    ASSERT_TRUE(CookDocumentAsset(prefab.get(), "Prefabs/Crate.prefab", writer));
    PackageWriterAsset prefabEntry;
    prefabEntry.Id = prefabGuid;
    prefabEntry.TypeHash = PrefabAssetTypeHash;
    prefabEntry.Name = "Prefabs/Crate.prefab";
    prefabEntry.HasRegion = true;
    prefabEntry.Payload = payload;
    const std::string level = Document(
        {Row(1, 0, "Holder"),
         fmt::format(R"({{"id": 4, "kind": "instance", "parent": 1, "prefab": "{}", "overrides": {{}}}})", prefabGuid.ToString())});
    MountPackage({prefabEntry, SceneEntry(LevelGuid, "Scenes/Yard.scene", level)}, "prefabs.qfpak");
    Take(LogLevel::Warn);

    Scene* scene = Scene::Resolve(SceneSerializer::LoadSceneByGuid(LevelGuid));
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->roots.size(), 1u);
    const SceneObject& holder = *scene->roots[0];
    ASSERT_EQ(holder.children.size(), 1u);
    EXPECT_EQ(holder.children[0]->name, "Crate");
    EXPECT_EQ(holder.children[0]->scene, scene);
    EXPECT_EQ(LoadTestBehavior::Calls(), (std::vector<std::string>{"OnCreate Crate", "OnEnable Crate"}));
    // Placeholders inside composed instances are part of the load's one summary.
    const std::vector<std::string> warnings = Take(LogLevel::Warn);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "'Yard' loaded with 1 component row(s) of 1 unloaded type(s) (0x00000000000000dd). Their data "
                        "is saved unchanged"),
              warnings.end());
}

TEST_F(SceneLoadingTest, LoadSceneByGuidRefusesWhatIsNotASceneDocument)
{
    MountLevels();
    struct Case
    {
        const char* Name;
        Guid Id;
        std::string Error;
    };
    const Case cases[] = {
        {"nothing", MissingGuid, "LoadSceneByGuid: nothing resolves " + MissingGuid.ToString()},
        {"a text asset", TextGuid, "LoadSceneByGuid: " + TextGuid.ToString() + " isn't a scene"},
        {"a prefab document", PrefabDocGuid, "LoadSceneByGuid: " + PrefabDocGuid.ToString() + " holds a prefab document"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SceneSerializer::LoadSceneByGuid(c.Id), 0u);
        EXPECT_EQ(Take(LogLevel::Error), std::vector<std::string>{c.Error});
        if (Asset* loaded = AssetDatabase::FindLoaded(c.Id))
        {
            EXPECT_EQ(loaded->referenceCount.load(), 0); // refused products are given back
        }
    }
    EXPECT_TRUE(SceneSystem::GetWorldScenes().empty());

    // Before the scene system starts, and inside a lifecycle callback, loads are refused silently.
    {
        SceneSystem::CallbackScope inCallback;
        EXPECT_EQ(SceneSerializer::LoadSceneByGuid(LevelGuid), 0u);
        EXPECT_EQ(SceneSerializer::LoadScene("whatever.scene"), 0u);
        EXPECT_EQ(SceneSerializer::LoadSceneFromMemory({}), 0u);
    }
    SceneSystem::Terminate();
    EXPECT_EQ(SceneSerializer::LoadSceneByGuid(LevelGuid), 0u);
    EXPECT_TRUE(Take(LogLevel::Error).empty());
}

TEST_F(SceneLoadingTest, ReplaceScenesAtTheEndOfTheFrameKeepsTheNamedScene)
{
    MountLevels();
    const uint64_t level = SceneSerializer::LoadSceneByGuid(LevelGuid);
    const uint64_t keep = SceneSystem::CreateScene("Keep");
    ASSERT_NE(level, 0u);

    // A guid that names no scene leaves the world as it is.
    SceneSystem::RequestReplaceScenes(MissingGuid, keep);
    SceneSystem::RunEndFrame();
    EXPECT_EQ(Take(LogLevel::Error), std::vector<std::string>{"ReplaceScenes: nothing resolves " + MissingGuid.ToString()});
    EXPECT_EQ(std::vector<uint64_t>(SceneSystem::GetWorldScenes().begin(), SceneSystem::GetWorldScenes().end()),
              (std::vector<uint64_t>{level, keep}));

    SceneSystem::RequestReplaceScenes(OtherGuid, keep);
    EXPECT_NE(Scene::Resolve(level), nullptr); // nothing happens before the end of the frame
    SceneSystem::RunEndFrame();
    EXPECT_EQ(Scene::Resolve(level), nullptr);
    const std::vector<uint64_t> world(SceneSystem::GetWorldScenes().begin(), SceneSystem::GetWorldScenes().end());
    ASSERT_EQ(world.size(), 2u);
    EXPECT_EQ(world[0], keep);
    Scene* other = Scene::Resolve(world[1]);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->name, "Other");
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), world[1]);

    // The request was taken: the next end of frame changes nothing.
    SceneSystem::RunEndFrame();
    EXPECT_EQ(SceneSystem::GetWorldScenes().size(), 2u);
}

TEST_F(SceneLoadingTest, PlaySnapshotsLoadFromMemory)
{
    std::unique_ptr<SceneDocument> document = ParseText(Document({Row(1, 0, "snap")}, 1, "Snapshot Scene"));
    ASSERT_NE(document, nullptr);
    const std::vector<uint8_t> cooked = CookedBytes(*document);
    const Guid source{0xabc, 0xdef};
    auto snapshot = [&](uint32_t magic, uint32_t version, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> out(24 + body.size());
        std::memcpy(out.data(), &magic, 4);
        std::memcpy(out.data() + 4, &version, 4);
        std::memcpy(out.data() + 8, &source.A, 8);
        std::memcpy(out.data() + 16, &source.B, 8);
        std::copy(body.begin(), body.end(), out.begin() + 24);
        return out;
    };
    constexpr uint32_t Magic = 0x50464E51;
    ASSERT_EQ(std::memcmp(&Magic, "QNFP", 4), 0);
    SceneDocument prefab;
    prefab.kind = DocumentKind::Prefab;

    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Block;
        std::string Error;
    };
    const Case cases[] = {
        {"empty", {}, "LoadSceneFromMemory: truncated snapshot"},
        {"exactly 24 bytes", snapshot(Magic, 1, {}), "LoadSceneFromMemory: truncated snapshot"},
        {"wrong magic", snapshot(0x534E4651, 1, cooked), "LoadSceneFromMemory: not a play snapshot"},
        {"wrong version", snapshot(Magic, 2, cooked), "LoadSceneFromMemory: not a play snapshot"},
        {"not a document", snapshot(Magic, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}), "LoadSceneFromMemory: malformed snapshot document"},
        {"a prefab document", snapshot(Magic, 1, CookedBytes(prefab)), "LoadSceneFromMemory: malformed snapshot document"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SceneSerializer::LoadSceneFromMemory(c.Block), 0u);
        EXPECT_EQ(Take(LogLevel::Error), std::vector<std::string>{c.Error});
    }

    const uint64_t handle = SceneSerializer::LoadSceneFromMemory(snapshot(Magic, 1, cooked));
    Scene* scene = Scene::Resolve(handle);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->name, "Snapshot Scene");
    EXPECT_EQ(scene->sourceGuid, source);
    EXPECT_EQ(scene->roots.at(0)->name, "snap");
    EXPECT_EQ(scene->roots.at(0)->activeInHierarchy, 1);
}

TEST_F(SceneLoadingTest, LoadSceneReadsAFileByPath)
{
    const std::string good = ScratchPath("Good Level.scene");
    const std::string prefab = ScratchPath("Thing.scene");
    const std::string broken = ScratchPath("broken.scene");
    ASSERT_TRUE(FileSystem::WriteText(good, Document({Row(1, 0, "from file")})));
    ASSERT_TRUE(FileSystem::WriteText(prefab, R"({"prefab": {}, "objects": []})"));
    ASSERT_TRUE(FileSystem::WriteText(broken, R"({"objects": 3})"));
    const std::string missing = ScratchPath("missing.scene");
    struct Case
    {
        std::string Path;
        std::string Error;
    };
    const Case cases[] = {
        {missing, "LoadScene: can't read '" + missing + "'"},
        {broken, "LoadScene: malformed document '" + broken + "'"},
        {prefab, "LoadScene: '" + prefab + "' is a prefab document"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(SceneSerializer::LoadScene(c.Path), 0u);
        EXPECT_EQ(Take(LogLevel::Error), std::vector<std::string>{c.Error});
    }
    Scene* scene = Scene::Resolve(SceneSerializer::LoadScene(good));
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->name, "Good Level");
    EXPECT_EQ(scene->roots.at(0)->name, "from file");
}

TEST(SceneNameFromPath, CutsTheExtensionOffTheFileName)
{
    struct Case
    {
        const char* Path;
        const char* Name;
    };
    const Case cases[] = {
        {"Scenes/New Scene.scene", "New Scene"}, {"Boot.scene", "Boot"},   {"a/b.c/Level", "Level"},
        {"Scenes/.scene", ".scene"},             {"Scenes/odd.", "odd"},    {"Archive.tar.gz", "Archive.tar"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(SceneSerializer::SceneNameFromPath(c.Path), c.Name);
    }
}

TEST_F(SceneLoadingTest, SceneImporterAndCookedRoundTrip)
{
    IAssetImporter* importer = ImporterRegistry::FindByExtension(".SCENE");
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(ImporterRegistry::FindByType(SceneAssetTypeHash), importer);
    EXPECT_NE(ImporterRegistry::FindByExtension(".prefab"), nullptr);
    EXPECT_EQ(importer->GetMenuPath(), "Scene");
    EXPECT_EQ(importer->GetDefaultFileName(), "New Scene.scene");
    EXPECT_TRUE(importer->IsUserCreatable());

    const std::string source = ScratchPath("Round Trip.scene");
    const std::string text = Document({Row(1, 0, "a", DocComponent(2, R"("speed": 9, "label": "hi")")),
                                       Row(3, 1, "b", R"({"id": 4, "type": "00000000000000aa", "fields": {"q": 1}})")},
                                      5, "Round Trip");
    ASSERT_TRUE(FileSystem::WriteText(source, text));
    std::unique_ptr<Asset, void (*)(Asset*)> imported(importer->ImportPath(source),
                                                      [](Asset* a) { TypeRegistry::DestroyInstance(a); });
    auto* scene = dynamic_cast<SceneAsset*>(imported.get());
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->document, nullptr);
    EXPECT_EQ(scene->GetTypeHash(), 0x104e259e611b5605u);
    EXPECT_EQ(SceneAsset::StaticType()->Hash, SceneAssetTypeHash);

    // The prefab importer makes prefab assets from ".prefab" files.
    const std::string prefabSource = ScratchPath("Crate.prefab");
    ASSERT_TRUE(FileSystem::WriteText(prefabSource, R"({"prefab": {}, "objects": []})"));
    IAssetImporter* prefabImporter = ImporterRegistry::FindByExtension(".prefab");
    EXPECT_EQ(prefabImporter->GetAssetTypeHash(), PrefabAssetTypeHash);
    std::unique_ptr<Asset, void (*)(Asset*)> prefab(prefabImporter->ImportPath(prefabSource),
                                                    [](Asset* a) { TypeRegistry::DestroyInstance(a); });
    auto* prefabAsset = dynamic_cast<PrefabAsset*>(prefab.get());
    ASSERT_NE(prefabAsset, nullptr);
    ASSERT_NE(prefabAsset->GetDocument(), nullptr);
    EXPECT_EQ(prefabAsset->GetDocument()->kind, DocumentKind::Prefab);

    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    std::vector<Guid> references;
    CookedStringTable strings;
    CookedWriter recordWriter(record, strings);
    CookedWriter payloadWriter(payload, strings, &references);
    ASSERT_TRUE(scene->Cook(recordWriter, payloadWriter));
    EXPECT_TRUE(record.empty());
    EXPECT_TRUE(references.empty());

    SceneAsset loaded;
    loaded.virtualPath = "Scenes/Round Trip.scene";
    CookedReader emptyRecord;
    CookedReader payloadReader(payload.data(), payload.size());
    ASSERT_TRUE(loaded.LoadCooked(emptyRecord, payloadReader));
    EXPECT_EQ(payloadReader.Cursor, payload.size());
    ASSERT_NE(loaded.document, nullptr);
    EXPECT_EQ(loaded.document->form, DocumentForm::Cooked);
    EXPECT_EQ(CookedBytes(*loaded.document), CookedBytes(*scene->document));

    // A payload already at its end is not a document; the previous document stays.
    const SceneDocument* before = loaded.document.get();
    EXPECT_FALSE(loaded.LoadCooked(emptyRecord, payloadReader));
    EXPECT_EQ(loaded.document.get(), before);
    EXPECT_EQ(Take(LogLevel::Error),
              std::vector<std::string>{"cooked 'Scenes/Round Trip.scene' is a malformed document"});

    // A cooked document exports cooked.
    const std::string exported = ScratchPath("exported.scene");
    ASSERT_TRUE(loaded.Export(exported));
    const std::string bytes = FileSystem::ReadText(exported);
    EXPECT_EQ(bytes.substr(0, 4), "QFNS");
    EXPECT_FALSE(SceneAsset().Export(exported));
    EXPECT_FALSE(loaded.WriteImportState(recordWriter));

    SceneSystem::Terminate();
    EXPECT_EQ(ImporterRegistry::FindByExtension(".scene"), nullptr);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".prefab"), nullptr);
}

TEST_F(SceneLoadingTest, SceneImportFailuresKeepThePreviousDocument)
{
    const std::string empty = ScratchPath("empty.scene");
    const std::string malformed = ScratchPath("malformed.scene");
    ASSERT_TRUE(FileSystem::WriteText(empty, ""));
    ASSERT_TRUE(FileSystem::WriteText(malformed, "{ not json"));
    SceneAsset asset;
    asset.document = ParseText(Document({}));
    const SceneDocument* original = asset.document.get();
    struct Case
    {
        std::string Path;
        std::string Error;
    };
    const Case cases[] = {
        {empty, "SceneAsset: can't read '" + empty + "'"},
        {ScratchPath("absent.scene"), "SceneAsset: can't read '" + ScratchPath("absent.scene") + "'"},
        {malformed, "SceneAsset: malformed document '" + malformed + "'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        EXPECT_FALSE(asset.Import(c.Path));
        EXPECT_EQ(asset.document.get(), original);
        EXPECT_EQ(Take(LogLevel::Error), std::vector<std::string>{c.Error});
    }
    EXPECT_EQ(ImporterRegistry::FindByExtension(".scene")->ImportPath(empty), nullptr);
    Take(LogLevel::Error);

    std::vector<uint8_t> payload;
    CookedStringTable strings;
    CookedWriter writer(payload, strings);
    EXPECT_FALSE(CookDocumentAsset(nullptr, "Scenes/None.scene", writer));
    EXPECT_EQ(Take(LogLevel::Error), std::vector<std::string>{"cooking 'Scenes/None.scene': the asset holds no document"});
    EXPECT_TRUE(payload.empty());
}

TEST_F(SceneLoadingTest, DraftSceneExportsAnEmptyTextDocument)
{
    std::unique_ptr<Asset, void (*)(Asset*)> draft(ImporterRegistry::FindByExtension(".scene")->CreateDraft(),
                                                   [](Asset* a) { TypeRegistry::DestroyInstance(a); });
    ASSERT_NE(draft, nullptr);
    const std::string path = ScratchPath("draft.scene");
    ASSERT_TRUE(draft->Export(path));
    const std::string text = FileSystem::ReadText(path);
    Arena arena(text.size() + 64, MemoryTag::Core);
    JSON::Value root;
    ASSERT_TRUE(JSON::Parse(root, text, arena));
    EXPECT_EQ(root.Get("_type").AsString(), "Scene");
    EXPECT_EQ(root.Get("formatVersion").AsNumber(), 1.0);
    EXPECT_EQ(root.Get("engineHash").AsString(), "0000000000000000");
    EXPECT_EQ(root.Get("name").AsString(), "");
    EXPECT_EQ(root.Get("nextLocalId").AsNumber(), 1.0);
    EXPECT_TRUE(root.Get("objects").IsArray());
    EXPECT_EQ(root.Get("objects").Size(), 0u);
}

TEST_F(SceneLoadingTest, CookingListsTheDocumentsAssetDependencies)
{
    auto reference = [](const Guid& guid) {
        PropertyOp op;
        op.isReference = 1;
        op.refGuid = guid;
        op.path.push_back(1);
        return op;
    };
    const Guid base{0xb, 0x1}, prefab{0xc, 0x2}, assetA{0xd, 0x3}, assetB{0xe, 0x4};

    struct Case
    {
        const char* Name;
        bool Prefab;
        std::vector<Guid> Expected;
    };
    const Case cases[] = {
        {"plain scene", false, {}},
        {"prefab variant with instance rows", true, {base, assetB, prefab, assetA, assetA}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SceneDocument document;
        DocumentRow object;
        object.id = 1;
        object.type = SceneObject::StaticType()->Hash;
        document.rows.push_back(std::move(object));
        if (c.Prefab)
        {
            document.kind = DocumentKind::Prefab;
            document.base = base;
            document.overrides.properties.push_back(reference(assetB));
            DocumentRow instance;
            instance.id = 2;
            instance.kind = RowKind::Instance;
            instance.prefab = prefab;
            instance.overrides.properties.push_back(reference(assetA));
            instance.overrides.properties.push_back(reference(Guid{5, LocalReferenceMarker}));
            instance.overrides.properties.push_back(reference(Guid{6, PrefabReferenceMarker}));
            instance.overrides.properties.push_back(reference(Guid{}));
            instance.overrides.properties.push_back(reference(assetA));
            PropertyOp value;
            value.refGuid = assetB; // not a reference op
            value.path.push_back(2);
            instance.overrides.properties.push_back(std::move(value));
            document.rows.push_back(std::move(instance));
        }
        std::vector<uint8_t> payload;
        std::vector<Guid> references;
        CookedStringTable strings;
        CookedWriter writer(payload, strings, &references);
        ASSERT_TRUE(CookDocumentAsset(&document, "Deps", writer));
        EXPECT_EQ(references, c.Expected);
        EXPECT_EQ(std::memcmp(payload.data(), "QFNS", 4), 0);
    }
}
} // namespace Quillfern::Testing

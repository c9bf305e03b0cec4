// Saving live scenes and subtrees to documents: local ids, the save map behind document-local
// references, rows of objects and components, scene files, play snapshots and the prefab document builder.
#include <Quillfern/Core/SceneWriter.h>

#include "SceneWriterInternal.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/BuildInfo.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/PrefabDiff.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>

namespace Quillfern
{
namespace SceneWriterInternal
{
namespace
{
constexpr uint32_t SnapshotMagic = 0x50464E51; // "QNFP"
constexpr uint32_t SnapshotVersion = 1;
constexpr uint64_t SnapshotHeaderSize = 24;

std::unique_ptr<SceneDocument> NewDocument(DocumentForm form, DocumentKind kind, std::string_view name)
{
    auto document = std::make_unique<SceneDocument>();
    document->form = form;
    document->kind = kind;
    document->formatVersion = 1;
    document->engineHash = BuildInfo::GetEngineStamp();
    document->name = std::string(name);
    return document;
}

// Step one of the scene writer: ids for the scene's own nodes and their save-map entries. Nodes that a
// prefab composition made get none: their instance row brings them back.
void AssignSceneIds(Scene& scene, SaveMap& map, SceneObject& object)
{
    if (object.destroyed != 0)
        return;
    if (object.prefabPath == 0 && object.instanceIndex == 0)
    {
        if (object.localId == 0)
            object.localId = scene.nextLocalId++;
        map.entries[object.GetHandle()] = {object.localId, SceneObject::StaticType()->Hash};
    }
    for (const ComponentEntry& entry : object.components)
    {
        Component* component = entry.Instance;
        if (component == nullptr || component->destroyed != 0 || component->prefabPath != 0)
            continue;
        if (component->localId == 0)
            component->localId = scene.nextLocalId++;
        map.entries[component->GetHandle()] = {component->localId, SavedTypeHash(*component, entry.Type)};
    }
    for (SceneObject* child : object.children)
        if (child != nullptr)
            AssignSceneIds(scene, map, *child);
}

// Step two: ids for the instance rows, in the order the rows are written, before any row is: a plain row
// may name a node inside an instance by its instance row's id. Only the records met here get rows of their
// own; any other keeps an id from an earlier load, which another instance's row may carry now.
void ReserveInstanceRowIds(Scene& scene, SceneObject& object, std::unordered_set<uint64_t>& used,
                           std::unordered_set<const PrefabInstanceRecord*>& reserved)
{
    if (object.destroyed != 0)
        return;
    if (object.instanceIndex != 0)
    {
        const uint32_t index = object.instanceIndex;
        PrefabInstanceRecord* record = index <= scene.instances.size() ? scene.instances[index - 1] : nullptr;
        if (record == nullptr)
            return;
        if (record->sourceRowId == 0 || used.count(record->sourceRowId) != 0)
            record->sourceRowId = scene.nextLocalId++;
        used.insert(record->sourceRowId);
        reserved.insert(record);
        return;
    }
    if (object.prefabPath != 0)
        return;
    for (SceneObject* child : object.children)
        if (child != nullptr)
            ReserveInstanceRowIds(scene, *child, used, reserved);
}

void RenumberSubtree(SaveMap& map, SceneObject& object, uint64_t& counter)
{
    if (object.destroyed != 0)
        return;
    object.localId = counter++;
    map.entries[object.GetHandle()] = {object.localId, SceneObject::StaticType()->Hash};
    for (const ComponentEntry& entry : object.components)
    {
        Component* component = entry.Instance;
        if (component == nullptr || component->destroyed != 0)
            continue;
        component->localId = counter++;
        map.entries[component->GetHandle()] = {component->localId, SavedTypeHash(*component, entry.Type)};
    }
    for (SceneObject* child : object.children)
        if (child != nullptr)
            RenumberSubtree(map, *child, counter);
}

void WriteSceneRows(SceneWriterState& state, SceneObject& object, uint64_t parentId)
{
    if (object.destroyed != 0)
        return;
    if (object.instanceIndex != 0)
    {
        EmitInstanceRowWithState(state, object, parentId);
        return;
    }
    if (object.prefabPath != 0)
        return;
    state.document->rows.push_back(SceneSerializer::BuildObjectRow(*state.document, object, parentId));
    NoteRowIds(state, state.document->rows.back());
    for (SceneObject* child : object.children)
        if (child != nullptr)
            WriteSceneRows(state, *child, object.localId);
}

void WriteSubtreeRows(SceneDocument& document, SceneObject& object, uint64_t parentId)
{
    if (object.destroyed != 0)
        return;
    document.rows.push_back(SceneSerializer::BuildObjectRow(document, object, parentId));
    for (SceneObject* child : object.children)
        if (child != nullptr)
            WriteSubtreeRows(document, *child, object.localId);
}

// A save refused for these reasons says nothing: the caller asked at a time it may not save.
Scene* SavableScene(uint64_t sceneHandle)
{
    if (!SceneSystem::IsInitialized() || SceneSystem::IsInCallback())
        return nullptr;
    Scene* scene = Scene::Resolve(sceneHandle);
    return scene != nullptr && scene->IsLoaded() ? scene : nullptr;
}

// The resolver scope of the prefab document builder: placeholder handles name rows of the document.
struct BuilderScope
{
    const PrefabDocumentBuilder* Builder = nullptr;

    static bool ToGuid(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash)
    {
        if ((handle & PlaceholderHandleBit) == 0 || handle == PlaceholderHandleBit)
            return false;
        const auto* scope = static_cast<const BuilderScope*>(userData);
        const uint64_t id = handle & ~PlaceholderHandleBit;
        uint64_t pointee = 0;
        for (const PrefabDocumentBuilder::Reference& reference : scope->Builder->references)
            if (reference.localId == id)
                pointee = reference.pointee;
        *guid = Guid{id, LocalReferenceMarker};
        *typeHash = pointee;
        return true;
    }
};
} // namespace

uint64_t SavedTypeHash(const Component& component, const TypeInfo* pairType)
{
    if (const auto* placeholder = dynamic_cast<const UnresolvedComponent*>(&component))
        return placeholder->savedTypeHash;
    const TypeInfo* type = component.GetType();
    if (type == nullptr)
        type = pairType;
    return type != nullptr ? type->Hash : 0;
}

uint64_t InstanceNodeKey(uint64_t instanceRowId, const TargetPath& origin)
{
    uint64_t key = PathHash(0, Guid{}, instanceRowId);
    for (const PathSegment& hop : origin.hops)
        key = PathHash(key, hop.file, hop.id);
    return PathHash(key, origin.file, origin.id);
}

namespace
{
void BuildInstanceNodes(SaveMap& map)
{
    map.instanceNodesBuilt = true;
    if (map.instanceRows == nullptr)
        return;
    for (const PrefabInstanceRecord* record : *map.instanceRows)
    {
        for (const auto& [path, handle] : record->nodesByPath)
        {
            const auto origin = record->originsByPath.find(path);
            if (origin == record->originsByPath.end())
                continue;
            const auto type = record->typesByPath.find(path);
            map.instanceNodes[handle] = {InstanceNodeKey(record->sourceRowId, origin->second),
                                         type != record->typesByPath.end() ? type->second : 0};
        }
    }
}
} // namespace

bool SaveMap::ToGuid(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash)
{
    auto* map = static_cast<SaveMap*>(userData);
    const auto found = map->entries.find(handle);
    if (found != map->entries.end())
    {
        *guid = Guid{found->second.localId, LocalReferenceMarker};
        *typeHash = found->second.typeHash;
        return true;
    }
    if (!map->instanceNodesBuilt)
        BuildInstanceNodes(*map);
    if (const auto node = map->instanceNodes.find(handle); node != map->instanceNodes.end())
    {
        *guid = Guid{node->second.localId, PrefabReferenceMarker};
        *typeHash = node->second.typeHash;
        return true;
    }
    if (handle != 0 && SceneSystem::IsInitialized() && SceneSystem::FindSceneOfHandle(handle) != nullptr)
    {
        QF_LOG_WARN("Scene", "serialized handle to a scene object outside this document. Writing null");
        *guid = Guid{};
        *typeHash = 0;
        return true;
    }
    return false;
}

namespace
{
std::string_view PoolText(std::deque<std::string>& pool, std::string_view text)
{
    pool.emplace_back(text);
    return pool.back();
}

// A copy whose strings and keys live in the pool, so it outlives the document it was read from.
JSON::Value CopyJson(const JSON::Value& value, std::deque<std::string>& pool)
{
    switch (value.kind)
    {
    case JSON::Kind::String: return JSON::Value(PoolText(pool, value.string));
    case JSON::Kind::Array:
    {
        JSON::Value out(JSON::Kind::Array);
        for (size_t i = 0; i < value.Size(); ++i)
            out.Append(CopyJson(value.At(i), pool));
        return out;
    }
    case JSON::Kind::Object:
    {
        JSON::Value out(JSON::Kind::Object);
        for (size_t i = 0; i < value.Size(); ++i)
            out.Add(PoolText(pool, value.MemberKey(i)), CopyJson(value.MemberValue(i), pool));
        return out;
    }
    default: return value;
    }
}

RowFields CopyFields(const RowFields& fields, std::deque<std::string>& pool)
{
    RowFields out;
    out.json = CopyJson(fields.json, pool);
    out.cooked = fields.cooked;
    out.opaque = fields.opaque;
    out.opaqueBinary = fields.opaqueBinary;
    out.opaqueBytes = fields.opaqueBytes;
    return out;
}

DocumentRow CopyRow(const DocumentRow& row, std::deque<std::string>& pool)
{
    DocumentRow out;
    out.id = row.id;
    out.parent = row.parent;
    out.kind = row.kind;
    out.type = row.type;
    out.fields = CopyFields(row.fields, pool);
    for (const ComponentRow& component : row.components)
        out.components.push_back({component.id, component.type, CopyFields(component.fields, pool)});
    out.prefab = row.prefab;
    out.overrides = row.overrides;
    return out;
}

// The preserved rows in the given form: the document itself, or a re-read of it written in that form.
std::unique_ptr<SceneDocument> InForm(const SceneDocument& preserved, DocumentForm form)
{
    if (form == DocumentForm::Text)
        return SceneSerializer::ParseTextDocument(SceneSerializer::WriteDocumentJSON(preserved));
    const MemoryBlock bytes = SceneSerializer::WriteDocumentBinary(preserved);
    if (bytes.Empty())
        return nullptr;
    return SceneSerializer::ParseBinaryDocument(std::span<const uint8_t>(bytes.Data(), bytes.Size()));
}

// Writes back the instance rows that did not compose when the scene was loaded, with the rows their layers
// add, as they were read. A row whose parent is no longer written went with that parent, as its instance
// would have.
void AppendPreservedInstanceRows(SceneWriterState& state, const Scene& scene)
{
    SceneDocument& document = *state.document;
    std::unordered_set<uint64_t> written;
    for (const DocumentRow& row : document.rows)
        written.insert(row.id);
    for (const std::unique_ptr<SceneDocument>& kept : scene.preservedInstanceRows)
    {
        if (!kept)
            continue;
        std::unique_ptr<SceneDocument> converted;
        if (kept->form != document.form)
        {
            converted = InForm(*kept, document.form);
            if (!converted)
            {
                QF_LOG_WARN("Scene", "'{}': instance rows kept from loading can't be converted. Not saved", scene.name);
                continue;
            }
        }
        const SceneDocument& source = converted ? *converted : *kept;
        std::unordered_set<uint64_t> sourceIds;
        for (const DocumentRow& row : source.rows)
            sourceIds.insert(row.id);
        const DocumentRowIndex index(source);
        for (const DocumentRow& row : source.rows)
        {
            if (row.kind != RowKind::Instance)
                continue;
            const bool parentWritten = row.parent == 0 || written.count(row.parent) != 0 || sourceIds.count(row.parent) != 0;
            if (!parentWritten || (state.usedIds != nullptr && state.usedIds->count(row.id) != 0))
                continue;
            std::pmr::vector<const DocumentRow*> added(Memory::GetResource(MemoryTag::Scene));
            for (const AddedObjectOp& op : row.overrides.addedObjects)
                index.CollectSubtree(op.root, added);
            for (const DocumentRow* addedRow : added)
            {
                document.rows.push_back(CopyRow(*addedRow, document.stringPool));
                NoteRowIds(state, document.rows.back());
            }
            for (const AddedComponentOp& op : row.overrides.addedComponents)
                if (const ComponentRow* loose = index.FindLoose(op.componentId))
                {
                    document.looseComponents.push_back({loose->id, loose->type, CopyFields(loose->fields, document.stringPool)});
                    if (state.usedIds != nullptr)
                        state.usedIds->insert(loose->id);
                }
            document.rows.push_back(CopyRow(row, document.stringPool));
            NoteRowIds(state, document.rows.back());
        }
    }
}
} // namespace

void NoteRowIds(SceneWriterState& state, const DocumentRow& row)
{
    if (state.usedIds == nullptr)
        return;
    state.usedIds->insert(row.id);
    for (const ComponentRow& component : row.components)
        state.usedIds->insert(component.id);
}
} // namespace SceneWriterInternal

namespace SceneSerializer
{
using namespace SceneWriterInternal;

RowFields EncodeObjectFields(SceneDocument& document, const void* object, const TypeInfo* type)
{
    RowFields fields;
    if (object == nullptr || type == nullptr)
        return fields;
    if (document.form == DocumentForm::Cooked)
        BinaryWriteObject(fields.cooked, object, type, 0);
    else
        JsonWriteObject(fields.json, object, type, document.stringPool, 0);
    return fields;
}

ComponentRow BuildComponentRow(SceneDocument& document, Component& component, const TypeInfo* type, uint64_t id)
{
    ComponentRow row;
    row.id = id;
    if (const auto* placeholder = dynamic_cast<const UnresolvedComponent*>(&component))
    {
        // The preserved data goes back byte for byte: this build cannot tell what it means.
        row.type = placeholder->savedTypeHash;
        row.fields.opaque = 1;
        row.fields.opaqueBinary = placeholder->cooked ? 1 : 0;
        if (placeholder->cooked)
            row.fields.opaqueBytes.assign(placeholder->cookedBytes.begin(), placeholder->cookedBytes.end());
        else
            row.fields.opaqueBytes.assign(placeholder->jsonText.begin(), placeholder->jsonText.end());
        ++document.unresolvedCount;
        return row;
    }
    if (type == nullptr)
        type = component.GetType();
    row.type = type != nullptr ? type->Hash : 0;
    row.fields = EncodeObjectFields(document, &component, type);
    return row;
}

DocumentRow BuildObjectRow(SceneDocument& document, SceneObject& object, uint64_t parentId)
{
    DocumentRow row;
    row.id = object.localId;
    row.parent = parentId;
    row.kind = RowKind::Object;
    row.type = SceneObject::StaticType()->Hash;
    row.fields = EncodeObjectFields(document, &object, SceneObject::StaticType());
    for (const ComponentEntry& entry : object.components)
    {
        Component* component = entry.Instance;
        if (component == nullptr || component->destroyed != 0)
            continue;
        // The component's own class, not the type it was attached as: a derived class keeps its fields.
        row.components.push_back(BuildComponentRow(document, *component, component->GetType(), component->localId));
    }
    return row;
}

void ReportPreservedRows(std::string_view name, int32_t unresolvedCount)
{
    if (unresolvedCount != 0)
        QF_LOG_WARN("Scene", "'{}' saved with {} component row(s) of an unloaded type. Written back unchanged", name,
                    unresolvedCount);
}

std::unique_ptr<SceneDocument> BuildSceneDocument(Scene& scene, DocumentForm form)
{
    std::unique_ptr<SceneDocument> document = NewDocument(form, DocumentKind::Scene, scene.name);
    SaveMap map;
    for (SceneObject* root : scene.roots)
        if (root != nullptr)
            AssignSceneIds(scene, map, *root);

    std::unordered_set<uint64_t> usedIds;
    for (const auto& [handle, entry] : map.entries)
        usedIds.insert(entry.localId);
    // A copy: writing never changes the roots, but the list is the scene's and the walk must not depend
    // on it staying put.
    const std::vector<SceneObject*> roots(scene.roots.begin(), scene.roots.end());
    std::unordered_set<const PrefabInstanceRecord*> reserved;
    {
        std::unordered_set<uint64_t> used = usedIds;
        for (SceneObject* root : roots)
            if (root != nullptr && root->parent == nullptr)
                ReserveInstanceRowIds(scene, *root, used, reserved);
    }
    for (const PrefabInstanceRecord* record : reserved)
        usedIds.insert(record->sourceRowId);
    map.instanceRows = &reserved;
    SceneWriterState state{document.get(), &scene, &usedIds, &reserved};
    AssetReferenceResolver::PushScope({&SaveMap::ToGuid, nullptr, &map});
    for (SceneObject* root : roots)
        if (root != nullptr && root->parent == nullptr)
            WriteSceneRows(state, *root, 0);
    AssetReferenceResolver::PopScope();
    AppendPreservedInstanceRows(state, scene);

    document->nextLocalId = scene.nextLocalId;
    ReportPreservedRows(scene.name, document->unresolvedCount);
    return document;
}

std::unique_ptr<SceneDocument> CopyInstanceRows(const SceneDocument& source, std::span<const DocumentRow* const> rows)
{
    if (rows.empty())
        return nullptr;
    auto document = std::make_unique<SceneDocument>();
    SceneDocument& copy = *document;
    copy.form = source.form;
    copy.kind = DocumentKind::Scene;
    copy.name = source.name;
    copy.nextLocalId = source.nextLocalId;
    const DocumentRowIndex index(source);
    for (const DocumentRow* row : rows)
    {
        std::pmr::vector<const DocumentRow*> added(Memory::GetResource(MemoryTag::Scene));
        for (const AddedObjectOp& op : row->overrides.addedObjects)
            index.CollectSubtree(op.root, added);
        for (const DocumentRow* addedRow : added)
            copy.rows.push_back(CopyRow(*addedRow, copy.stringPool));
        for (const AddedComponentOp& op : row->overrides.addedComponents)
            if (const ComponentRow* loose = index.FindLoose(op.componentId))
                copy.looseComponents.push_back({loose->id, loose->type, CopyFields(loose->fields, copy.stringPool)});
        copy.rows.push_back(CopyRow(*row, copy.stringPool));
    }
    // Its strings live in its own pool: the source may go as soon as the integration ends.
    return document;
}

std::unique_ptr<SceneDocument> BuildSubtreeDocument(SceneObject& object, DocumentForm form)
{
    std::unique_ptr<SceneDocument> document = NewDocument(form, DocumentKind::Prefab, object.name);
    if (object.destroyed != 0)
        return document;
    SaveMap map;
    uint64_t counter = 1;
    RenumberSubtree(map, object, counter);
    AssetReferenceResolver::PushScope({&SaveMap::ToGuid, nullptr, &map});
    WriteSubtreeRows(*document, object, 0);
    AssetReferenceResolver::PopScope();
    document->nextLocalId = counter;
    ReportPreservedRows(object.name, document->unresolvedCount);
    return document;
}

std::unique_ptr<SceneDocument> NewVariantDocument(const Guid& base, std::string_view path)
{
    std::unique_ptr<SceneDocument> document = NewDocument(DocumentForm::Text, DocumentKind::Prefab, SceneNameFromPath(path));
    document->base = base;
    return document;
}

bool SaveSceneToFile(uint64_t sceneHandle, std::string_view path, DocumentForm form)
{
    Scene* scene = SavableScene(sceneHandle);
    if (scene == nullptr)
        return false;
    if (std::string name = SceneNameFromPath(path); !name.empty())
        scene->name = std::move(name);
    RefreshAllInstanceOverrides(*scene);
    std::unique_ptr<SceneDocument> document = BuildSceneDocument(*scene, form);

    const std::string pathText(path);
    Guid guid = AssetDatabase::FindGuidByPath(pathText);
    if (guid.IsZero() && !scene->sourceGuid.IsZero() && AssetDatabase::FindPathByGuid(scene->sourceGuid).empty())
        guid = scene->sourceGuid;

    // What the file must hold afterwards: the export writes exactly these bytes.
    std::string expectedText;
    MemoryBlock expectedCooked;
    if (form == DocumentForm::Cooked)
        expectedCooked = WriteDocumentBinary(*document);
    else
        expectedText = WriteDocumentJSON(*document);

    auto* asset = static_cast<SceneAsset*>(TypeRegistry::CreateInstance(SceneAsset::StaticType(), MemoryTag::Scene));
    if (asset == nullptr)
        return false;
    asset->assetId = guid;
    asset->virtualPath = pathText;
    asset->document = std::move(document);
    AssetDatabase::SaveAsset(asset);
    const Guid saved = asset->assetId;
    TypeRegistry::DestroyInstance(asset);
    if (!saved.IsZero())
        scene->sourceGuid = saved;

    const std::string resolved = PathSchemes::Resolve(Path::Normalize(pathText));
    if (Asset* loaded = AssetDatabase::FindLoaded(saved); loaded != nullptr && !saved.IsZero() &&
                                                          dynamic_cast<SceneAsset*>(loaded) != nullptr)
        loaded->Import(resolved);

    if (!FileSystem::Exists(resolved))
        return false;
    // A failed write over an older file leaves that file in place; only the bytes just written count.
    const MemoryBlock written = FileSystem::ReadBytes(resolved, MemoryTag::Scene);
    if (form == DocumentForm::Cooked)
        return !expectedCooked.Empty() && written.Size() == expectedCooked.Size() &&
               std::memcmp(written.Data(), expectedCooked.Data(), written.Size()) == 0;
    return !expectedText.empty() && written.Size() == expectedText.size() &&
           std::memcmp(written.Data(), expectedText.data(), written.Size()) == 0;
}

bool SaveSceneSnapshot(uint64_t sceneHandle, MemoryBlock& out)
{
    Scene* scene = SavableScene(sceneHandle);
    if (scene == nullptr)
        return false;
    RefreshAllInstanceOverrides(*scene);
    MemoryBlock cooked;
    {
        std::unique_ptr<SceneDocument> document = BuildSceneDocument(*scene, DocumentForm::Cooked);
        cooked = WriteDocumentBinary(*document);
    }
    if (cooked.Empty())
        return false;
    MemoryBlock block(SnapshotHeaderSize + cooked.Size(), MemoryTag::Scene);
    uint8_t* data = block.Data();
    std::memcpy(data, &SnapshotMagic, 4);
    std::memcpy(data + 4, &SnapshotVersion, 4);
    std::memcpy(data + 8, &scene->sourceGuid.A, 8);
    std::memcpy(data + 16, &scene->sourceGuid.B, 8);
    std::memcpy(data + SnapshotHeaderSize, cooked.Data(), cooked.Size());
    out = std::move(block);
    return true;
}
} // namespace SceneSerializer

void PrefabDocumentBuilder::Begin(std::string_view name, uint8_t flag)
{
    Destroy();
    document = SceneWriterInternal::NewDocument(DocumentForm::Text, DocumentKind::Prefab, name);
    maxId = 0;
    modelFlag = flag;
}

SceneObject* PrefabDocumentBuilder::GetScratch()
{
    if (scratch == nullptr)
        scratch = dynamic_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    return scratch;
}

Component* PrefabDocumentBuilder::AddComponent(const TypeInfo* type)
{
    if (scratch == nullptr)
        return nullptr;
    Component* component = SceneObject::CreateComponentInstance(type);
    if (component == nullptr)
        return nullptr;
    scratch->AttachComponent(type, component);
    return component;
}

void PrefabDocumentBuilder::MapReference(uint64_t* out, uint64_t localId, const TypeInfo* pointee)
{
    if (out == nullptr || localId == 0)
        return;
    *out = localId | PlaceholderHandleBit;
    const uint64_t pointeeHash = pointee != nullptr ? pointee->Hash : 0;
    for (Reference& reference : references)
        if (reference.localId == localId)
        {
            reference.pointee = pointeeHash;
            return;
        }
    references.push_back({localId, pointeeHash});
}

void PrefabDocumentBuilder::EmitRow(uint64_t id, uint64_t parentId, std::span<const uint64_t> componentIds)
{
    if (scratch == nullptr)
        return;
    if (!document)
    {
        // Rows need a document to land in; the scratch object is spent either way.
        scratch->DetachAndDestroyNow(false);
        scratch = nullptr;
        return;
    }
    scratch->localId = id;
    maxId = std::max(maxId, id);
    for (size_t i = 0; i < scratch->components.size(); ++i)
    {
        Component* component = scratch->components[i].Instance;
        if (component == nullptr)
            continue;
        component->localId = i < componentIds.size() ? componentIds[i] : 0;
    }
    for (uint64_t componentId : componentIds)
        maxId = std::max(maxId, componentId);

    SceneWriterInternal::BuilderScope scope{this};
    AssetReferenceResolver::PushScope({&SceneWriterInternal::BuilderScope::ToGuid, nullptr, &scope});
    document->rows.push_back(SceneSerializer::BuildObjectRow(*document, *scratch, parentId));
    AssetReferenceResolver::PopScope();
    scratch->DetachAndDestroyNow(false);
    scratch = nullptr;
}

PrefabAsset* PrefabDocumentBuilder::Finish()
{
    if (!document || document->rows.empty())
        return nullptr;
    auto* prefab = dynamic_cast<PrefabAsset*>(TypeRegistry::CreateInstance(PrefabAsset::StaticType(), MemoryTag::Asset));
    if (prefab == nullptr)
        return nullptr;
    document->nextLocalId = maxId + 1;
    prefab->modelFlag = modelFlag;
    prefab->SetDocument(std::move(document));
    return prefab;
}

void PrefabDocumentBuilder::Destroy()
{
    if (scratch != nullptr)
    {
        scratch->DetachAndDestroyNow(false);
        scratch = nullptr;
    }
    document.reset();
    references.clear();
}
} // namespace Quillfern

// Document integration: the rows of a parsed SceneDocument become live objects of a Scene, in resumable
// units of work (one row or one item each) so a large document can be spread over several frames.
//
// Phases: 0 construct (objects and components by type hash, local ids claimed), 1 link (parents, scene
// lists, prefab instance rows composed), 2 fields (each row's fields read with document-local and asset
// references resolved), 3 finish (pending handles, transforms, next local id, the unloaded-type summary).
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/FlatMap.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "SceneWriterInternal.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <new>
#include <optional>

namespace Quillfern
{
namespace
{
enum IntegrationPhase : uint8_t
{
    PhaseConstruct = 0,
    PhaseLink = 1,
    PhaseFields = 2,
    PhaseFinish = 3,
    PhaseDone = 4,
};

std::pmr::memory_resource* SceneMemory() { return Memory::GetResource(MemoryTag::Scene); }
} // namespace

struct DocumentIntegration
{
    struct Item
    {
        const DocumentRow* row = nullptr;
        // Kept as handles, not pointers: between steps game code may destroy what was built, and a stale
        // handle then fails one compare instead of reaching freed memory.
        uint64_t object = 0;
        // What the handle named when it was made: a handle that still resolves names this object.
        SceneObject* pointer = nullptr;
    };

    DocumentIntegration(const SceneDocument& document, Scene& scene)
        : document(&document), scene(&scene), sceneHandle(scene.GetHandle())
    {
    }

    const SceneDocument* document;
    Scene* scene;
    uint64_t sceneHandle;
    std::unordered_set<uint64_t> addedRows;
    FlatU64Map<uint8_t> skippedRows{SceneMemory()};
    std::pmr::vector<Item> items{SceneMemory()};
    std::pmr::vector<uint64_t> instanceRoots{SceneMemory()};
    // Row id -> position in items, for the object rows whose id was claimed.
    FlatU64Map<uint32_t> rowObjects{SceneMemory()};
    // Union-find over items: linked rows share a set, so a link whose parent is already in the row's own
    // tree (a loop of parents in the document) is found in near-constant time, however deep the tree.
    std::pmr::vector<uint32_t> linkSets{SceneMemory()};
    FlatU64Map<uint64_t> claimedIds{SceneMemory()};
    // Made at the first instance row and shared by all of them: each one's added rows are found through it.
    std::optional<DocumentRowIndex> rowIndex;
    // Instance rows whose prefab did not compose, also those inside an instance's added objects: kept on the
    // scene at the end, so a save writes them back.
    std::pmr::vector<const DocumentRow*> failedInstanceRows{SceneMemory()};
    // Built at the first reference into an instance that a plain row makes.
    bool instanceNodesBuilt = false;
    std::pmr::unordered_map<uint64_t, uint64_t> instanceNodes{SceneMemory()};
    SceneAssetCache assetCache{SceneMemory()};
    PendingHandleList handleFixups;
    // The object or component whose storage each pending fix-up writes into, parallel to handleFixups.
    std::pmr::vector<uint64_t> fixupOwners{SceneMemory()};
    uint8_t phase = PhaseConstruct;
    uint64_t rowCursor = 0;
    uint64_t linkCursor = 0;
    uint64_t fieldsCursor = 0;
};

namespace
{
// The item's object while its handle still resolves (game code may destroy it between steps).
SceneObject* ItemObject(const DocumentIntegration::Item& item)
{
    return item.object != 0 && ObjectRegistry::Resolve(item.object) == item.pointer ? item.pointer : nullptr;
}

// Scene-level keys of the nodes of the instances this integration composed -> their handles.
void BuildInstanceNodes(DocumentIntegration& integration)
{
    integration.instanceNodesBuilt = true;
    const Scene& scene = *integration.scene;
    for (uint64_t rootHandle : integration.instanceRoots)
    {
        const SceneObject* root = SceneObject::Resolve(rootHandle);
        if (root == nullptr || root->instanceIndex == 0 || root->instanceIndex > scene.instances.size())
            continue;
        const PrefabInstanceRecord* record = scene.instances[root->instanceIndex - 1];
        if (record == nullptr || record->sourceRowId == 0)
            continue;
        for (const auto& [path, handle] : record->nodesByPath)
        {
            const auto origin = record->originsByPath.find(path);
            if (origin != record->originsByPath.end())
                integration.instanceNodes.emplace(
                    SceneWriterInternal::InstanceNodeKey(record->sourceRowId, origin->second), handle);
        }
    }
}

// Document-local references resolve against the ids this integration claimed; anything else is an asset
// loaded for the scene.
bool LoadScopeToHandle(void* user, const Guid& guid, uint64_t typeHash, uint64_t* handle)
{
    auto& integration = *static_cast<DocumentIntegration*>(user);
    if (guid.B == LocalReferenceMarker)
    {
        const uint64_t* found = integration.claimedIds.Find(guid.A);
        if (found == nullptr)
        {
            QF_LOG_WARN("Scene", "document handle references unknown localId {}. Resolving null", guid.A);
            *handle = 0;
        }
        else
        {
            *handle = *found;
        }
        return true;
    }
    // A reference into a prefab instance's composed content is no asset, so the resolver's global lookup
    // never asks the asset database for it. A plain row names a node inside one of this document's
    // instances by the instance row and the node's origin; those are known once every instance row is
    // composed, and anything else reads as null.
    if (guid.B == PrefabReferenceMarker)
    {
        *handle = 0;
        if (integration.phase < PhaseFields)
            return true;
        if (!integration.instanceNodesBuilt)
            BuildInstanceNodes(integration);
        const auto found = integration.instanceNodes.find(guid.A);
        if (found != integration.instanceNodes.end() && ObjectRegistry::Resolve(found->second) != nullptr)
            *handle = found->second;
        return true;
    }
    return SceneSerializer::ResolveAssetReference(integration.assetCache, integration.scene, guid, typeHash, *handle);
}

class LoadScope
{
public:
    explicit LoadScope(DocumentIntegration& integration)
    {
        AssetReferenceResolver::PushScope({nullptr, &LoadScopeToHandle, &integration});
    }
    ~LoadScope() { AssetReferenceResolver::PopScope(); }
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;
};

// Claims a row's local id for an object or component. Returns the id it got (0: none or a duplicate).
uint64_t ClaimRowId(DocumentIntegration& integration, uint64_t id, uint64_t handle)
{
    if (id == 0)
        return 0;
    if (!integration.claimedIds.Insert(id, handle))
    {
        QF_LOG_ERROR("Scene", "duplicate row id {} in scene '{}' (later row loads unsaved, references to {} resolve to the 1st)",
                     id, integration.scene->name, id);
        return 0;
    }
    return id;
}

void IntegrationConstructOne(DocumentIntegration& integration, const DocumentRow& row)
{
    if (integration.addedRows.contains(row.id))
        return;
    if (row.parent != 0 && integration.skippedRows.Contains(row.parent))
    {
        integration.skippedRows.Insert(row.id, 1);
        return;
    }
    if (row.kind == RowKind::Instance)
    {
        integration.linkSets.push_back(uint32_t(integration.items.size()));
        integration.items.push_back({&row, 0, nullptr});
        return;
    }

    const TypeInfo* type = TypeRegistry::Find(row.type);
    SceneObject* object = nullptr;
    if (type != nullptr && type->Create != nullptr && TypeRegistry::IsA(type, SceneObject::StaticType()))
    {
        // IsA vouched that the type is a SceneObject, so the instance is one.
        object = static_cast<SceneObject*>(TypeRegistry::CreateInstance(type, MemoryTag::Scene));
    }
    if (object == nullptr)
    {
        QF_LOG_WARN("Scene", "row {}: unknown or non-entity type hash {:x}. Subtree skipped", row.id, row.type);
        integration.skippedRows.Insert(row.id, 1);
        return;
    }

    object->localId = ClaimRowId(integration, row.id, object->GetHandle());
    if (object->localId != 0)
        integration.rowObjects.Insert(row.id, uint32_t(integration.items.size()));

    for (const ComponentRow& componentRow : row.components)
    {
        const TypeInfo* componentType = TypeRegistry::Find(componentRow.type);
        Component* component = componentType != nullptr ? SceneObject::CreateComponentInstance(componentType) : nullptr;
        if (component == nullptr)
        {
            component = integration.document->MakeUnresolvedComponent(componentRow);
            componentType = UnresolvedComponent::StaticType();
        }
        object->AttachComponent(componentType, component);
        component->localId = ClaimRowId(integration, componentRow.id, component->GetHandle());
    }
    integration.linkSets.push_back(uint32_t(integration.items.size()));
    integration.items.push_back({&row, object->GetHandle(), object});
}

uint32_t FindLinkSet(DocumentIntegration& integration, uint32_t index)
{
    std::pmr::vector<uint32_t>& sets = integration.linkSets;
    while (sets[index] != index)
    {
        sets[index] = sets[sets[index]]; // path halving
        index = sets[index];
    }
    return index;
}

// The parent object of a row and its position in items (UINT32_MAX when none).
SceneObject* FindParentObject(DocumentIntegration& integration, const DocumentRow& row, uint32_t& parentItem)
{
    parentItem = UINT32_MAX;
    if (row.parent == 0)
        return nullptr;
    const uint32_t* found = integration.rowObjects.Find(row.parent);
    SceneObject* parent = found != nullptr ? ItemObject(integration.items[*found]) : nullptr;
    if (parent == nullptr || parent->destroyed != 0)
    {
        QF_LOG_WARN("Scene", "row {}: parent {} missing. Linking as root", row.id, row.parent);
        return nullptr;
    }
    parentItem = *found;
    return parent;
}

void IntegrationLinkOne(DocumentIntegration& integration, uint32_t itemIndex)
{
    const DocumentIntegration::Item& item = integration.items[itemIndex];
    const DocumentRow& row = *item.row;
    uint32_t parentItem = UINT32_MAX;
    if (row.kind == RowKind::Instance)
    {
        SceneObject* parent = FindParentObject(integration, row, parentItem);
        SceneObject* root = nullptr;
        {
            LoadScope scope(integration);
            if (!integration.rowIndex)
                integration.rowIndex.emplace(*integration.document);
            root = PrefabCompose::ComposeInstanceRow(*integration.document, row, *integration.scene, parent,
                                                     &*integration.rowIndex, &integration.failedInstanceRows);
        }
        if (root != nullptr)
            integration.instanceRoots.push_back(root->GetHandle());
        else
            integration.failedInstanceRows.push_back(&row);
        return;
    }

    SceneObject* object = ItemObject(item);
    if (object == nullptr)
        return;
    SceneObject* parent = FindParentObject(integration, row, parentItem);
    if (parent != nullptr)
    {
        // The row is still the root of its own set (it is linked only now): a parent in the same set is
        // the row itself or one of its descendants, and the link would close a loop no root reaches.
        const uint32_t own = FindLinkSet(integration, itemIndex);
        const uint32_t parents = FindLinkSet(integration, parentItem);
        if (own == parents)
        {
            QF_LOG_WARN("Scene", "row {}: parent {} would make a cycle. Linking as root", row.id, row.parent);
            parent = nullptr;
        }
        else
        {
            integration.linkSets[own] = parents;
        }
    }
    Scene& scene = *integration.scene;
    object->parent = parent;
    if (parent != nullptr)
        parent->children.push_back(object);
    else
        scene.roots.push_back(object);
    object->scene = &scene;
    scene.objects.push_back(object);
    SceneSystem::MapHandle(object->GetHandle(), &scene);
    for (const ComponentEntry& entry : object->components)
        SceneSystem::MapHandle(entry.Instance->GetHandle(), &scene);
}

void ReadFieldsTracked(DocumentIntegration& integration, const RowFields& fields, Object* target, const TypeInfo* type)
{
    integration.document->ReadRowFields(fields, target, type, integration.handleFixups);
    integration.fixupOwners.resize(integration.handleFixups.size(), target->GetHandle());
}

void IntegrationFieldsOne(DocumentIntegration& integration, const DocumentIntegration::Item& item)
{
    SceneObject* object = ItemObject(item);
    if (object == nullptr)
        return;
    const DocumentRow& row = *item.row;
    LoadScope scope(integration);
    // Whatever the row's type, the document holds the object's own fields as SceneObject's.
    ReadFieldsTracked(integration, row.fields, object, SceneObject::StaticType());
    const size_t count = std::min(row.components.size(), object->components.size());
    for (size_t i = 0; i < count; ++i)
    {
        const ComponentEntry& entry = object->components[i];
        if (entry.Instance == nullptr || SceneSerializer::IsUnresolvedComponentType(entry.Type) ||
            SceneSerializer::IsUnresolvedComponentType(entry.Instance->GetType()))
            continue;
        ReadFieldsTracked(integration, row.components[i].fields, entry.Instance, entry.Type);
    }
}

// The type name an unresolved placeholder's JSON text declares, when it names one other than its hash.
std::string PlaceholderTypeName(const UnresolvedComponent& placeholder)
{
    if (placeholder.cooked || placeholder.jsonText.empty())
        return {};
    Arena arena(placeholder.jsonText.size() + 64, MemoryTag::Scene);
    JSON::Value root;
    if (!JSON::Parse(root, placeholder.jsonText, arena) || !root.IsObject())
        return {};
    const std::string_view name = root.Get("_type").AsString();
    if (name.empty() || name == fmt::format("{:016x}", placeholder.savedTypeHash))
        return {};
    return std::string(name);
}

void CountPlaceholders(const SceneObject& object, std::pmr::vector<UnresolvedRowGroup>& groups, uint32_t& total)
{
    for (const ComponentEntry& entry : object.components)
    {
        // UnresolvedComponent has no subclasses: its type is the cast's answer without the cast's walk.
        if (entry.Instance == nullptr || !SceneSerializer::IsUnresolvedComponentType(entry.Instance->GetType()))
            continue;
        const auto* placeholder = static_cast<const UnresolvedComponent*>(entry.Instance);
        ++total;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const UnresolvedRowGroup& g) { return g.typeHash == placeholder->savedTypeHash; });
        if (group == groups.end())
        {
            groups.push_back({placeholder->savedTypeHash, {}, 0});
            group = groups.end() - 1;
        }
        ++group->count;
        if (group->typeName.empty())
            group->typeName = PlaceholderTypeName(*placeholder);
    }
}

// groups and total arrive with the placeholders of the items' own objects counted (in the finish sweep);
// the instances' subtrees follow.
void ReportUnresolved(DocumentIntegration& integration, std::pmr::vector<UnresolvedRowGroup>& groups, uint32_t total)
{
    for (uint64_t rootHandle : integration.instanceRoots)
    {
        std::vector<const SceneObject*> stack;
        if (const SceneObject* root = SceneObject::Resolve(rootHandle))
            stack.push_back(root);
        while (!stack.empty())
        {
            const SceneObject* object = stack.back();
            stack.pop_back();
            CountPlaceholders(*object, groups, total);
            for (auto child = object->children.rbegin(); child != object->children.rend(); ++child)
                stack.push_back(*child);
        }
    }
    if (total == 0)
        return;
    if (SceneSerializer::NotifyRowsLoaded(integration.scene->name, groups))
        return;
    std::string list;
    for (const UnresolvedRowGroup& group : groups)
    {
        if (!list.empty())
            list += ", ";
        if (!group.typeName.empty())
            list += group.typeName + " ";
        list += fmt::format("{:#018x}", group.typeHash);
    }
    QF_LOG_WARN("Scene", "'{}' loaded with {} component row(s) of {} unloaded type(s) ({}). Their data is saved unchanged",
                integration.scene->name, total, groups.size(), list);
}

void IntegrationFinish(DocumentIntegration& integration)
{
    {
        LoadScope scope(integration);
        // Fix-ups aimed at objects destroyed between steps would write into freed storage: drop them.
        PendingHandleList live;
        live.reserve(integration.handleFixups.size());
        for (size_t i = 0; i < integration.handleFixups.size(); ++i)
            if (ObjectRegistry::Resolve(integration.fixupOwners[i]) != nullptr)
                live.push_back(integration.handleFixups[i]);
        BinaryResolvePendingHandles(live);
        integration.handleFixups.clear();
        integration.fixupOwners.clear();
    }

    // One sweep over the items: ids, transforms and the unloaded-type count of their own components.
    uint64_t largestId = 0;
    std::pmr::vector<UnresolvedRowGroup> groups(SceneMemory());
    uint32_t unresolved = 0;
    for (const DocumentIntegration::Item& item : integration.items)
    {
        largestId = std::max(largestId, item.row->id);
        for (const ComponentRow& component : item.row->components)
            largestId = std::max(largestId, component.id);
        if (SceneObject* object = ItemObject(item))
        {
            object->ClassifyScale();
            object->MarkTransformDirty();
            CountPlaceholders(*object, groups, unresolved);
        }
    }
    // 1 + the largest id cannot wrap: an id of UINT64_MAX leaves the counter there.
    const uint64_t afterLargest = largestId == UINT64_MAX ? UINT64_MAX : largestId + 1;
    Scene& scene = *integration.scene;
    scene.nextLocalId = std::max({scene.nextLocalId, integration.document->nextLocalId, afterLargest});
    // In document order (rows inside added objects are met while their instance composes), so a save
    // writes them as the next load meets them.
    std::sort(integration.failedInstanceRows.begin(), integration.failedInstanceRows.end(), std::less<>());
    if (std::unique_ptr<SceneDocument> preserved =
            SceneSerializer::CopyInstanceRows(*integration.document, integration.failedInstanceRows))
        scene.preservedInstanceRows.push_back(std::move(preserved));

    ReportUnresolved(integration, groups, unresolved);
}

// One unit of the current phase; a phase change is a unit of its own.
void RunUnit(DocumentIntegration& integration)
{
    const SceneDocument& document = *integration.document;
    switch (integration.phase)
    {
    case PhaseConstruct:
        if (integration.rowCursor < document.rows.size())
            IntegrationConstructOne(integration, document.rows[integration.rowCursor++]);
        else
            integration.phase = PhaseLink;
        break;
    case PhaseLink:
        if (integration.linkCursor < integration.items.size())
            IntegrationLinkOne(integration, uint32_t(integration.linkCursor++));
        else
            integration.phase = PhaseFields;
        break;
    case PhaseFields:
        if (integration.fieldsCursor < integration.items.size())
        {
            const DocumentIntegration::Item& item = integration.items[integration.fieldsCursor++];
            if (item.object != 0)
                IntegrationFieldsOne(integration, item);
        }
        else
        {
            integration.phase = PhaseFinish;
        }
        break;
    case PhaseFinish:
        IntegrationFinish(integration);
        integration.phase = PhaseDone;
        break;
    default:
        break;
    }
}
} // namespace

namespace SceneSerializer
{
std::unordered_set<uint64_t> CollectAddedRows(const SceneDocument& document)
{
    std::vector<uint64_t> seeds;
    auto addSeeds = [&](const OverrideLayer& layer) {
        for (const AddedObjectOp& op : layer.addedObjects)
            if (op.root != 0)
                seeds.push_back(op.root);
    };
    addSeeds(document.overrides);
    for (const DocumentRow& row : document.rows)
        if (row.kind == RowKind::Instance)
            addSeeds(row.overrides);

    std::unordered_set<uint64_t> added;
    if (seeds.empty())
        return added;
    std::unordered_multimap<uint64_t, uint64_t> childrenByParent;
    for (const DocumentRow& row : document.rows)
        if (row.parent != 0)
            childrenByParent.emplace(row.parent, row.id);
    while (!seeds.empty())
    {
        const uint64_t id = seeds.back();
        seeds.pop_back();
        if (!added.insert(id).second)
            continue;
        const auto range = childrenByParent.equal_range(id);
        for (auto child = range.first; child != range.second; ++child)
            seeds.push_back(child->second);
    }
    return added;
}

DocumentIntegration* BeginIntegration(const SceneDocument& document, Scene& scene)
{
    void* memory = Memory::Allocate(sizeof(DocumentIntegration), MemoryTag::Scene, alignof(DocumentIntegration));
    auto* integration = new (memory) DocumentIntegration(document, scene);
    integration->addedRows = CollectAddedRows(document);
    integration->items.reserve(document.rows.size());
    size_t ids = document.rows.size();
    for (const DocumentRow& row : document.rows)
        ids += row.components.size();
    integration->claimedIds.Reserve(ids);
    integration->rowObjects.Reserve(document.rows.size());
    // The scene's lists and the scene system's handle map take every row once linked.
    // (Growing by at least double, so many small integrations into one scene stay linear.)
    if (scene.objects.capacity() < scene.objects.size() + document.rows.size())
        scene.objects.reserve(std::max(scene.objects.size() + document.rows.size(), scene.objects.capacity() * 2));
    FlatU64Map<Scene*>& handleScenes = SceneSystem::Get().handleScenes;
    handleScenes.Reserve(handleScenes.size() + ids);
    integration->linkSets.reserve(document.rows.size());
    return integration;
}

bool IntegrateStep(DocumentIntegration* integration, int64_t deadline)
{
    if (integration == nullptr || integration->phase == PhaseDone)
        return true;
    do
    {
        // A scene freed between steps ends the integration: there is nothing left to build into.
        if (ObjectRegistry::Resolve(integration->sceneHandle) != integration->scene)
        {
            integration->phase = PhaseDone;
            return true;
        }
        RunUnit(*integration);
        if (integration->phase == PhaseDone)
            return true;
    } while (deadline == SceneSerializer::NoDeadline || SteadyNow() < deadline);
    return false;
}

float IntegrationProgress(const DocumentIntegration* integration)
{
    if (integration == nullptr || integration->phase == PhaseDone)
        return 1.0f;
    const double rows = double(std::max<size_t>(integration->document->rows.size(), 1));
    const double items = double(std::max<size_t>(integration->items.size(), 1));
    const double progress = 0.4 * double(integration->rowCursor) / rows + 0.15 * double(integration->linkCursor) / items +
                            0.4 * double(integration->fieldsCursor) / items;
    return float(std::clamp(progress, 0.0, 0.95));
}

void EndIntegration(DocumentIntegration* integration)
{
    if (integration == nullptr)
        return;
    // An integration ended before it finished (a cancelled or failed load) may have built objects that
    // never reached the scene; nothing else owns them. Each loose tree is freed from its root, without
    // callbacks: none of its components had OnCreate.
    for (const DocumentIntegration::Item& item : integration->items)
    {
        SceneObject* object = ItemObject(item);
        if (object != nullptr && object->scene == nullptr && object->parent == nullptr)
            object->DetachAndDestroyNow(false);
    }
    integration->~DocumentIntegration();
    Memory::Free(integration);
}

bool ResolveAssetGuid(SceneAssetCache& cache, Scene* scene, const Guid& guid, uint64_t& handle)
{
    // Document markers name rows, never assets: they are not loaded.
    if (scene == nullptr || guid.IsZero() || guid.B == LocalReferenceMarker || guid.B == PrefabReferenceMarker)
        return false;
    const auto cached = cache.find(guid);
    if (cached != cache.end())
    {
        handle = cached->second;
        return true;
    }
    Asset* asset = AssetDatabase::LoadProduct(guid);
    if (asset == nullptr)
        return false;
    handle = asset->GetHandle();
    cache.emplace(guid, handle);
    scene->heldAssets.push_back(handle);
    return true;
}

bool ResolveAssetReference(SceneAssetCache& cache, Scene* scene, const Guid& guid, uint64_t typeHash,
                           uint64_t& handle)
{
    if (ResolveAssetGuid(cache, scene, guid, handle))
        return true;
    if (scene == nullptr || guid.IsZero() || guid.B == LocalReferenceMarker || guid.B == PrefabReferenceMarker)
        return false;
    // The load already said why nothing came: the field keeps naming the asset, and reads as null.
    handle = AssetDatabase::KeepUnloadedReference(guid, typeHash);
    return handle != 0;
}

void ApplyPreservedBlob(std::span<const uint8_t> bytes, bool cooked, void* object, const TypeInfo* type,
                        PendingHandleList& fixups)
{
    if (bytes.empty() || object == nullptr || type == nullptr)
        return;
    if (cooked)
    {
        BinaryReader reader(bytes.data(), bytes.size());
        BinaryReadObject(reader, object, type, 0, fixups);
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Arena arena(bytes.size() + 64, MemoryTag::Scene);
    JSON::Value root;
    if (JSON::Parse(root, text, arena) && root.IsObject())
    {
        JsonReadObject(object, type, root, 0);
        return;
    }
    QF_LOG_WARN("Scene", "preserved blob for type {} isn't a field object (row data lost)", type->Hash);
}

bool IsUnresolvedComponentType(const TypeInfo* type)
{
    return type != nullptr && type == UnresolvedComponent::StaticType();
}
} // namespace SceneSerializer

UnresolvedComponent* SceneDocument::MakeUnresolvedComponent(const ComponentRow& row) const
{
    void* memory = Memory::Allocate(sizeof(UnresolvedComponent), MemoryTag::Scene, alignof(UnresolvedComponent));
    auto* placeholder = new (memory) UnresolvedComponent();
    placeholder->_enabledSelf = true;
    placeholder->savedTypeHash = row.type;
    const RowFields& fields = row.fields;
    if (fields.opaque != 0)
    {
        placeholder->cooked = fields.opaqueBinary != 0;
        if (placeholder->cooked)
            placeholder->cookedBytes.assign(fields.opaqueBytes.begin(), fields.opaqueBytes.end());
        else
            placeholder->jsonText.assign(fields.opaqueBytes.begin(), fields.opaqueBytes.end());
    }
    else if (form == DocumentForm::Cooked)
    {
        placeholder->cooked = true;
        placeholder->cookedBytes.assign(fields.cooked.begin(), fields.cooked.end());
    }
    else
    {
        placeholder->cooked = false;
        placeholder->jsonText = JSON::Serialize(fields.json);
    }
    return placeholder;
}

void SceneDocument::ReadRowFields(const RowFields& fields, void* object, const TypeInfo* type,
                                  std::vector<PendingHandle>& fixups) const
{
    if (object == nullptr || type == nullptr)
        return;
    if (fields.opaque != 0)
    {
        SceneSerializer::ApplyPreservedBlob(fields.opaqueBytes, fields.opaqueBinary != 0, object, type, fixups);
        return;
    }
    if (form == DocumentForm::Cooked)
    {
        if (fields.cooked.empty())
            return;
        BinaryReader reader(fields.cooked.data(), fields.cooked.size());
        BinaryReadObject(reader, object, type, 0, fixups);
        return;
    }
    if (fields.json.IsObject())
        JsonReadObject(object, type, fields.json, 0);
}

bool SceneDocument::IntegrateAll(Scene& scene) const
{
    DocumentIntegration* integration = SceneSerializer::BeginIntegration(*this, scene);
    while (!SceneSerializer::IntegrateStep(integration, SceneSerializer::NoDeadline))
    {
    }
    SceneSerializer::EndIntegration(integration);
    return true;
}
} // namespace Quillfern

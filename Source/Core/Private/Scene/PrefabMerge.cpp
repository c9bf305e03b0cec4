// Merging an instance's overrides into its leaf prefab, and re-merging live instances in place after their
// prefab changed.
#include <Quillfern/Core/PrefabSave.h>

#include "PrefabComposeInternal.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/PrefabDiff.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quillfern
{
using namespace PrefabComposeInternal;

namespace
{
const char* const Category = "Scene";

bool SameTarget(const TargetPath& a, const TargetPath& b)
{
    if (a.file != b.file || a.id != b.id || a.hops.size() != b.hops.size())
        return false;
    for (size_t i = 0; i < a.hops.size(); ++i)
        if (a.hops[i].file != b.hops[i].file || a.hops[i].id != b.hops[i].id)
            return false;
    return true;
}

bool SameFieldPath(const PropertyOp& a, const PropertyOp& b)
{
    return std::equal(a.path.begin(), a.path.end(), b.path.begin(), b.path.end());
}

// The record of the instance rooted at object, when the object is an instance root in a scene.
PrefabInstanceRecord* FindRecord(SceneObject* object)
{
    if (object == nullptr || object->scene == nullptr)
        return nullptr;
    const uint32_t index = object->instanceIndex;
    std::pmr::vector<PrefabInstanceRecord*>& instances = object->scene->instances;
    return index != 0 && index <= instances.size() ? instances[index - 1] : nullptr;
}

// The object when editing operations may touch it now: the scene system runs, no lifecycle callback is
// running and the object resolves.
SceneObject* EditableObject(uint64_t handle)
{
    if (!SceneSystem::IsInitialized() || SceneSystem::IsInCallback())
        return nullptr;
    return SceneObject::Resolve(handle);
}

void RefreshEveryRecord()
{
    const std::vector<uint64_t> scenes(SceneSystem::Get().scenes.begin(), SceneSystem::Get().scenes.end());
    for (uint64_t handle : scenes)
        if (Scene* scene = Scene::Resolve(handle))
            RefreshAllInstanceOverrides(*scene);
}

// What a merge changed on live nodes and in the record, so a failed save can put it all back.
struct StampUndo
{
    struct Node
    {
        uint64_t Handle = 0;
        uint64_t LocalId = 0;
        uint64_t PrefabPath = 0;
    };
    std::vector<Node> Nodes;
    std::vector<uint64_t> Paths; // entered in the record

    void Restore(PrefabInstanceRecord& record) const
    {
        for (const Node& node : Nodes)
        {
            Object* object = ObjectRegistry::Resolve(node.Handle);
            if (auto* sceneObject = dynamic_cast<SceneObject*>(object))
            {
                sceneObject->localId = node.LocalId;
                sceneObject->prefabPath = node.PrefabPath;
            }
            else if (auto* component = dynamic_cast<Component*>(object))
            {
                component->localId = node.LocalId;
                component->prefabPath = node.PrefabPath;
            }
        }
        for (uint64_t path : Paths)
            PrefabCompose::ForgetInstancePath(record, path);
    }
};

// Gives one node a new id of the leaf document and the path it has as a row of the leaf prefab, and
// enters it in the record. Returns the path.
template <typename Node>
uint64_t StampNode(SceneDocument& document, const Guid& leaf, PrefabInstanceRecord& record, Node& node,
                   uint64_t typeHash, StampUndo* undo)
{
    if (undo != nullptr)
        undo->Nodes.push_back({node.GetHandle(), node.localId, node.prefabPath});
    const uint64_t id = document.nextLocalId++;
    const uint64_t path = PathHash(0, leaf, id);
    node.localId = id;
    node.prefabPath = path;
    record.nodesByPath[path] = node.GetHandle();
    record.typesByPath[path] = typeHash;
    TargetPath origin;
    origin.file = leaf;
    origin.id = id;
    record.originsByPath[path] = std::move(origin);
    if (undo != nullptr)
        undo->Paths.push_back(path);
    return path;
}

uint64_t ComponentTypeHash(const Component& component, const TypeInfo* pairType)
{
    if (const auto* placeholder = dynamic_cast<const UnresolvedComponent*>(&component))
        return placeholder->savedTypeHash;
    // The component's own class, as its row is written and as a re-merge compares it.
    const TypeInfo* type = component.GetType() != nullptr ? component.GetType() : pairType;
    return type != nullptr ? type->Hash : 0;
}

// Parents before children; nodes queued for destruction are skipped with their subtrees.
void StampSubtree(SceneDocument& document, const Guid& leaf, PrefabInstanceRecord& record, SceneObject& object,
                  StampUndo* undo)
{
    if (object.destroyed != 0)
        return;
    StampNode(document, leaf, record, object, SceneObject::StaticType()->Hash, undo);
    for (const ComponentEntry& entry : object.components)
        if (entry.Instance != nullptr && entry.Instance->destroyed == 0)
            StampNode(document, leaf, record, *entry.Instance, ComponentTypeHash(*entry.Instance, entry.Type), undo);
    const std::vector<SceneObject*> children(object.children.begin(), object.children.end());
    for (SceneObject* child : children)
        if (child != nullptr)
            StampSubtree(document, leaf, record, *child, undo);
}

void AppendSubtreeRows(SceneDocument& document, SceneObject& object, uint64_t parentRowId)
{
    if (object.destroyed != 0)
        return;
    document.rows.push_back(SceneSerializer::BuildObjectRow(document, object, parentRowId));
    const uint64_t id = object.localId;
    const std::vector<SceneObject*> children(object.children.begin(), object.children.end());
    for (SceneObject* child : children)
        if (child != nullptr)
            AppendSubtreeRows(document, *child, id);
}

// While rows of the leaf document are written, a handle of a node of the instance (the record knows its
// path, newly written nodes included) becomes a reference into the composed prefab at that path; the
// chain's level resolves it when the prefab is composed. A handle of any other scene node cannot be held
// by a prefab and is written null.
struct PrefabWriteScope
{
    explicit PrefabWriteScope(const PrefabInstanceRecord& record)
    {
        PathsByHandle.reserve(record.nodesByPath.size());
        for (const auto& [path, handle] : record.nodesByPath)
            PathsByHandle.emplace(handle, path);
        AssetReferenceResolver::PushScope({&PrefabWriteScope::ToGuid, nullptr, this});
    }
    ~PrefabWriteScope() { AssetReferenceResolver::PopScope(); }
    PrefabWriteScope(const PrefabWriteScope&) = delete;
    PrefabWriteScope& operator=(const PrefabWriteScope&) = delete;

    static bool ToGuid(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash)
    {
        const auto* scope = static_cast<const PrefabWriteScope*>(userData);
        const auto found = scope->PathsByHandle.find(handle);
        if (found != scope->PathsByHandle.end())
        {
            *guid = Guid{found->second, PrefabReferenceMarker};
            const Object* node = ObjectRegistry::Resolve(handle);
            const TypeInfo* type = node != nullptr ? node->GetType() : nullptr;
            *typeHash = type != nullptr ? type->Hash : 0;
            return true;
        }
        if (handle != 0 && SceneSystem::IsInitialized() && SceneSystem::FindSceneOfHandle(handle) != nullptr)
        {
            *guid = Guid{};
            *typeHash = 0;
            return true;
        }
        return false;
    }

    std::unordered_map<uint64_t, uint64_t> PathsByHandle;
};

// The parts of a document a merge appends to or edits, kept to put back when the prefab cannot be saved.
// Rows are copied whole: a merged removal of an added node takes rows out, not only off the end.
struct DocumentSnapshot
{
    explicit DocumentSnapshot(const SceneDocument& document)
        : Layer(document.overrides), Rows(document.rows), LooseComponents(document.looseComponents),
          NextLocalId(document.nextLocalId), Kind(document.kind), UnresolvedCount(document.unresolvedCount)
    {
    }
    void Restore(SceneDocument& document) const
    {
        document.overrides = Layer;
        document.rows = Rows;
        document.looseComponents = LooseComponents;
        document.nextLocalId = NextLocalId;
        document.kind = Kind;
        document.unresolvedCount = UnresolvedCount;
    }

    OverrideLayer Layer;
    std::vector<DocumentRow> Rows;
    std::vector<ComponentRow> LooseComponents;
    uint64_t NextLocalId = 1;
    DocumentKind Kind = DocumentKind::Prefab;
    int32_t UnresolvedCount = 0;
};

// The nodes a removal takes out of a prefab document: rows and components, by local id of the document.
struct DroppedNodes
{
    std::unordered_set<uint64_t> Ids;

    // True when the path names one of the dropped nodes, or a node inside an instance row among them.
    bool Covers(const TargetPath& path, const Guid& leaf) const
    {
        if (!path.hops.empty())
            return path.hops[0].file == leaf && Ids.count(path.hops[0].id) != 0;
        return path.file == leaf && Ids.count(path.id) != 0;
    }
};

// Takes the dropped nodes' ops out of the leaf layer: what added them, what changed them and what removed
// parts of them; the loose rows of dropped added components go with their ops.
void DropOpsOnNodes(SceneDocument& document, const Guid& leaf, DroppedNodes& dropped)
{
    OverrideLayer& layer = document.overrides;
    std::erase_if(layer.addedObjects, [&](const AddedObjectOp& op) {
        return dropped.Ids.count(op.root) != 0 || dropped.Covers(op.parent, leaf);
    });
    std::unordered_set<uint64_t> looseDropped;
    std::erase_if(layer.addedComponents, [&](const AddedComponentOp& op) {
        if (dropped.Ids.count(op.componentId) == 0 && !dropped.Covers(op.owner, leaf))
            return false;
        looseDropped.insert(op.componentId);
        return true;
    });
    std::erase_if(document.looseComponents,
                  [&](const ComponentRow& row) { return looseDropped.count(row.id) != 0; });
    dropped.Ids.insert(looseDropped.begin(), looseDropped.end());
    std::erase_if(layer.properties, [&](const PropertyOp& op) { return dropped.Covers(op.target, leaf); });
    std::erase_if(layer.removedObjects, [&](const TargetPath& path) { return dropped.Covers(path, leaf); });
    std::erase_if(layer.removedComponents, [&](const TargetPath& path) { return dropped.Covers(path, leaf); });
}

// A removal of an object an earlier merge added to this prefab: the layer applies removals before its own
// additions, so a removal op would never meet the node. Its rows and the ops that name them go instead.
// False when the target is not such an object.
bool DropAddedObject(SceneDocument& document, const Guid& leaf, const TargetPath& target)
{
    if (!target.hops.empty() || target.file != leaf || target.id == 0)
        return false;
    const std::unordered_set<uint64_t> added = SceneSerializer::CollectAddedRows(document);
    if (added.count(target.id) == 0)
        return false;
    std::unordered_multimap<uint64_t, uint64_t> children;
    for (const DocumentRow& row : document.rows)
        if (row.parent != 0)
            children.emplace(row.parent, row.id);
    DroppedNodes dropped;
    std::vector<uint64_t> pending{target.id};
    while (!pending.empty())
    {
        const uint64_t id = pending.back();
        pending.pop_back();
        if (!dropped.Ids.insert(id).second)
            continue;
        const auto range = children.equal_range(id);
        for (auto child = range.first; child != range.second; ++child)
            pending.push_back(child->second);
    }
    std::erase_if(document.rows, [&](const DocumentRow& row) {
        if (dropped.Ids.count(row.id) == 0)
            return false;
        for (const ComponentRow& component : row.components)
            dropped.Ids.insert(component.id);
        return true;
    });
    DropOpsOnNodes(document, leaf, dropped);
    return true;
}

// The same for a component an earlier merge added: a loose row with its op, or a component of an added row.
bool DropAddedComponent(SceneDocument& document, const Guid& leaf, const TargetPath& target)
{
    if (!target.hops.empty() || target.file != leaf || target.id == 0)
        return false;
    DroppedNodes dropped;
    const bool loose = std::any_of(document.overrides.addedComponents.begin(), document.overrides.addedComponents.end(),
                                   [&](const AddedComponentOp& op) { return op.componentId == target.id; });
    if (!loose)
    {
        const std::unordered_set<uint64_t> added = SceneSerializer::CollectAddedRows(document);
        bool found = false;
        for (DocumentRow& row : document.rows)
        {
            if (added.count(row.id) == 0)
                continue;
            found = std::erase_if(row.components, [&](const ComponentRow& c) { return c.id == target.id; }) != 0;
            if (found)
                break;
        }
        if (!found)
            return false;
    }
    dropped.Ids.insert(target.id);
    DropOpsOnNodes(document, leaf, dropped);
    return true;
}

// An added component that still lives on its owner, or null.
Component* LiveAddedComponent(const AddedComponentOp& op, const TypeInfo*& pairType)
{
    Component* component = Component::Resolve(op.liveHandle);
    if (component == nullptr || component->destroyed != 0 || component->GetOwner() == nullptr)
        return nullptr;
    for (const ComponentEntry& entry : component->GetOwner()->components)
        if (entry.Instance == component)
        {
            pairType = entry.Type;
            return component;
        }
    return nullptr;
}

SceneObject* LiveAddedObject(const AddedObjectOp& op)
{
    SceneObject* object = SceneObject::Resolve(op.liveHandle);
    return object != nullptr && object->destroyed == 0 ? object : nullptr;
}
} // namespace

namespace PrefabCompose
{
bool MergeRecordIntoLeaf(PrefabInstanceRecord& record, SceneDocument& document)
{
    PrefabAsset* leafPrefab = record.leafPrefab;
    const std::string leafName = leafPrefab != nullptr ? leafPrefab->virtualPath : std::string("<prefab>");
    if (leafPrefab != nullptr && leafPrefab->modelFlag != 0)
    {
        QF_LOG_WARN(Category,
                    "'{}' is a model prefab, rebuilt from its source file on every import. Override on the instance "
                    "(or make a Prefab Variant)",
                    leafName);
        return false;
    }
    const Guid leaf = leafPrefab != nullptr ? leafPrefab->assetId : record.prefabGuid;
    const OverrideLayer overrides = record.overrides;
    const DocumentSnapshot snapshot(document);
    StampUndo undo;
    document.kind = DocumentKind::Prefab;

    // Nodes that become rows of the prefab get their ids and paths first, so that every reference to
    // them (from property ops, rows written before them and other added subtrees) can name them.
    std::vector<SceneObject*> addedObjects;
    for (const AddedObjectOp& op : overrides.addedObjects)
    {
        SceneObject* object = LiveAddedObject(op);
        addedObjects.push_back(object);
        if (object != nullptr)
            StampSubtree(document, leaf, record, *object, &undo);
    }
    std::vector<std::pair<Component*, const TypeInfo*>> addedComponents;
    for (const AddedComponentOp& op : overrides.addedComponents)
    {
        const TypeInfo* pairType = nullptr;
        Component* component = LiveAddedComponent(op, pairType);
        addedComponents.emplace_back(component, pairType);
        if (component != nullptr)
            StampNode(document, leaf, record, *component, ComponentTypeHash(*component, pairType), &undo);
    }

    // Property ops: an equal target and field path replaces the prefab's op whole.
    for (const PropertyOp& source : overrides.properties)
    {
        PropertyOp op = source;
        if (op.isReference == 1 && op.liveHandle != 0)
        {
            Object* pointee = ObjectRegistry::Resolve(op.liveHandle);
            const auto* asObject = dynamic_cast<SceneObject*>(pointee);
            const auto* asComponent = dynamic_cast<Component*>(pointee);
            const uint64_t path = asObject != nullptr      ? asObject->prefabPath
                                  : asComponent != nullptr ? asComponent->prefabPath
                                                           : 0;
            const auto recorded = path != 0 ? record.nodesByPath.find(path) : record.nodesByPath.end();
            if (recorded != record.nodesByPath.end() && recorded->second == op.liveHandle)
            {
                // A node the merge just made part of the prefab: named by its path in the prefab.
                op.refGuid = Guid{path, PrefabReferenceMarker};
                op.refPointee = pointee->GetType() != nullptr ? pointee->GetType()->Hash : 0;
                op.liveHandle = 0;
            }
            else
            {
                QF_LOG_WARN(Category,
                            "an override pointing at a scene object can't be applied to a prefab (field written null "
                            "in '{}')",
                            leafName);
                op.liveHandle = 0;
                op.refGuid = Guid{};
            }
        }
        op.liveHandle = 0;
        auto& properties = document.overrides.properties;
        const auto same = std::find_if(properties.begin(), properties.end(), [&op](const PropertyOp& existing) {
            return SameTarget(existing.target, op.target) && SameFieldPath(existing, op);
        });
        if (same != properties.end())
            *same = std::move(op);
        else
            properties.push_back(std::move(op));
    }

    for (const TargetPath& target : overrides.removedObjects)
        if (!DropAddedObject(document, leaf, target))
            document.overrides.removedObjects.push_back(target);
    for (const TargetPath& target : overrides.removedComponents)
        if (!DropAddedComponent(document, leaf, target))
            document.overrides.removedComponents.push_back(target);

    {
        PrefabWriteScope scope(record);
        for (size_t i = 0; i < overrides.addedObjects.size(); ++i)
        {
            SceneObject* object = addedObjects[i];
            if (object == nullptr)
                continue;
            const size_t before = document.rows.size();
            AppendSubtreeRows(document, *object, 0);
            if (document.rows.size() == before)
                continue;
            AddedObjectOp op;
            op.parent = overrides.addedObjects[i].parent;
            op.index = overrides.addedObjects[i].index;
            op.root = document.rows[before].id;
            document.overrides.addedObjects.push_back(std::move(op));
        }
        for (size_t i = 0; i < overrides.addedComponents.size(); ++i)
        {
            auto [component, pairType] = addedComponents[i];
            if (component == nullptr)
                continue;
            document.looseComponents.push_back(
                SceneSerializer::BuildComponentRow(document, *component, component->GetType(), component->localId));
            AddedComponentOp op;
            op.owner = overrides.addedComponents[i].owner;
            op.componentId = component->localId;
            document.overrides.addedComponents.push_back(std::move(op));
        }
    }

    // Instances follow only a prefab that is stored: after a failed save the file still holds the old
    // prefab, and instances recomposed from the edited document would not survive the next load.
    if (leafPrefab == nullptr || !AssetDatabase::SaveAsset(leafPrefab))
    {
        snapshot.Restore(document);
        undo.Restore(record);
        QF_LOG_ERROR(Category, "merge into '{}': the prefab couldn't be saved. Prefab and instances left unchanged",
                     leafName);
        return false;
    }
    RemergeInstancesOf(leaf);
    return true;
}

uint64_t WriteSubtreeIntoPrefab(SceneDocument& document, const Guid& leaf, PrefabInstanceRecord& record,
                                SceneObject& object, uint64_t parentRowId)
{
    if (object.destroyed != 0)
        return 0;
    StampSubtree(document, leaf, record, object, nullptr);
    PrefabWriteScope scope(record);
    const size_t before = document.rows.size();
    AppendSubtreeRows(document, object, parentRowId);
    return document.rows.size() > before ? document.rows[before].id : 0;
}

void CollectSubtreePaths(PrefabInstanceRecord& record, SceneObject& root)
{
    ForEachObjectInSubtree(&root, [&record](SceneObject* object) {
        if (object->destroyed != 0)
            return;
        if (object->prefabPath != 0)
        {
            record.nodesByPath.AppendUnsorted(object->prefabPath, object->GetHandle());
            record.typesByPath.AppendUnsorted(object->prefabPath, SceneObject::StaticType()->Hash);
        }
        for (const ComponentEntry& entry : object->components)
        {
            const Component* component = entry.Instance;
            if (component == nullptr || component->destroyed != 0 || component->prefabPath == 0)
                continue;
            record.nodesByPath.AppendUnsorted(component->prefabPath, component->GetHandle());
            record.typesByPath.AppendUnsorted(component->prefabPath, ComponentTypeHash(*component, entry.Type));
        }
    });
    record.nodesByPath.Sort();
    record.typesByPath.Sort();
}

void RemergeRecord(Scene& scene, uint32_t index)
{
    if (index == 0 || index > scene.instances.size() || SceneSystem::IsInCallback())
        return;
    PrefabInstanceRecord* record = scene.instances[index - 1];
    if (record == nullptr || record->root == 0)
        return;
    SceneObject* root = SceneObject::Resolve(record->root);
    if (root == nullptr || root->destroyed != 0)
        return;

    ComposeContext context;
    context.targetScene = &scene;
    // Nodes already on their way out are not taken over: the instance's layer removes their rows again.
    for (const auto& [path, handle] : record->nodesByPath)
    {
        Object* node = ObjectRegistry::Resolve(handle);
        const auto* object = dynamic_cast<const SceneObject*>(node);
        const auto* component = dynamic_cast<const Component*>(node);
        if ((object != nullptr && object->destroyed == 0) || (component != nullptr && component->destroyed == 0))
            context.reusePool.nodes.emplace(path, node);
    }
    context.reusePool.types = &record->typesByPath;

    std::pmr::vector<Guid> chain(SceneResource());
    SceneObject* composed = ComposeChain(context, record->prefabGuid, &record->overrides, nullptr, Guid{}, false,
                                         root->parent, -1, 0, {}, {}, &chain, nullptr);
    if (composed == nullptr)
    {
        QF_LOG_ERROR(Category, "re-merge failed for prefab {}", record->prefabGuid.ToString());
        return;
    }
    if (composed != root)
    {
        // The prefab's root row changed: the record follows the new root, and the old one (left in the
        // pool, so destroyed below) must not take the record with it.
        root->instanceIndex = 0;
        composed->instanceIndex = index;
        record->root = composed->GetHandle();
    }
    // Whatever is still pooled is no longer produced by the prefab. Looked up by handle again: a node
    // below one the layer removed at once is freed already.
    for (const auto& [path, pooled] : context.reusePool.nodes)
    {
        const auto recorded = record->nodesByPath.find(path);
        Object* node = recorded != record->nodesByPath.end() ? ObjectRegistry::Resolve(recorded->second) : nullptr;
        if (node != pooled)
            continue;
        if (auto* object = dynamic_cast<SceneObject*>(node))
        {
            if (object->destroyed == 0)
                object->Destroy();
        }
        else if (auto* component = dynamic_cast<Component*>(node))
        {
            if (component->destroyed == 0)
                component->Destroy();
        }
    }
    record->chainGuids.assign(chain.begin(), chain.end());
    CopyContextMaps(context, *record);
    FinishComposition(context, composed, false);
}

void RemergeInstancesOf(const Guid& prefab)
{
    if (!SceneSystem::IsInitialized() || SceneSystem::IsInCallback() || prefab.IsZero())
        return;
    // The prefab's document was edited: what composition worked out from it is stale.
    if (auto* edited = dynamic_cast<PrefabAsset*>(AssetDatabase::FindLoaded(prefab)))
        edited->NoteDocumentEdited();
    ++SceneSystem::Get().remergeCount;
    const std::vector<uint64_t> scenes(SceneSystem::Get().scenes.begin(), SceneSystem::Get().scenes.end());
    for (uint64_t handle : scenes)
    {
        Scene* scene = Scene::Resolve(handle);
        if (scene == nullptr)
            continue;
        const size_t count = scene->instances.size();
        for (size_t i = 0; i < count && i < scene->instances.size(); ++i)
        {
            const PrefabInstanceRecord* record = scene->instances[i];
            if (record == nullptr)
                continue;
            const bool matches = record->prefabGuid == prefab ||
                                 std::find(record->chainGuids.begin(), record->chainGuids.end(), prefab) !=
                                     record->chainGuids.end();
            if (matches)
                RemergeRecord(*scene, static_cast<uint32_t>(i + 1));
        }
    }
}

uint32_t GetRemergeCount() { return SceneSystem::Get().remergeCount; }

bool ApplyInstanceOverridesToBase(uint64_t objectHandle)
{
    SceneObject* object = EditableObject(objectHandle);
    PrefabInstanceRecord* record = FindRecord(object);
    if (record == nullptr || record->leafPrefab == nullptr || record->leafPrefab->GetDocument() == nullptr)
        return false;
    // Every instance's present state is kept as overrides before the prefab under it changes.
    RefreshEveryRecord();
    if (!MergeRecordIntoLeaf(*record, *record->leafPrefab->GetDocument()))
        return false;
    RefreshInstanceOverrides(*record);
    return true;
}

bool ApplyDetachedToPrefab(uint64_t objectHandle, const Guid& prefab)
{
    SceneObject* object = EditableObject(objectHandle);
    if (object == nullptr || prefab.IsZero())
        return false;
    if (object->scene != nullptr || object->parent != nullptr)
    {
        QF_LOG_WARN(Category, "ApplyDetachedToPrefab on an object that belongs to a scene. Use ApplyInstanceOverridesToBase");
        return false;
    }
    Asset* loaded = AssetDatabase::LoadProduct(prefab);
    auto* asset = loaded != nullptr && TypeRegistry::IsA(loaded->GetType(), PrefabAsset::StaticType())
                      ? dynamic_cast<PrefabAsset*>(loaded)
                      : nullptr;
    if (asset == nullptr || asset->GetDocument() == nullptr)
    {
        if (loaded != nullptr)
            AssetDatabase::ReleaseRef(loaded);
        return false;
    }
    RefreshEveryRecord();
    bool merged = false;
    {
        // Stands for the tree only for this call: it names the prefab without holding it.
        PrefabInstanceRecord temporary;
        temporary.prefabGuid = prefab;
        temporary.chainGuids.push_back(prefab);
        temporary.root = objectHandle;
        temporary.leafPrefab = asset;
        CollectSubtreePaths(temporary, *object);
        if (RefreshInstanceOverrides(temporary))
        {
            merged = MergeRecordIntoLeaf(temporary, *asset->GetDocument());
            if (merged)
                RefreshInstanceOverrides(temporary);
        }
        temporary.leafPrefab = nullptr;
    }
    AssetDatabase::ReleaseRef(asset);
    return merged;
}

bool RevertInstance(uint64_t objectHandle)
{
    SceneObject* object = EditableObject(objectHandle);
    PrefabInstanceRecord* record = FindRecord(object);
    if (record == nullptr)
        return false;
    OverrideLayer& overrides = record->overrides;
    overrides.properties.clear();
    overrides.addedObjects.clear();
    overrides.removedObjects.clear();
    overrides.addedComponents.clear();
    overrides.removedComponents.clear();
    RemergeRecord(*object->scene, object->instanceIndex);
    return true;
}

bool RevertOverrides(uint64_t objectHandle, std::span<const TargetPath> targets)
{
    SceneObject* object = EditableObject(objectHandle);
    PrefabInstanceRecord* record = FindRecord(object);
    if (record == nullptr || !RefreshInstanceOverrides(*record))
        return false;
    const auto named = [targets](const TargetPath& path) {
        return std::any_of(targets.begin(), targets.end(),
                           [&path](const TargetPath& target) { return SameTarget(target, path); });
    };
    OverrideLayer& overrides = record->overrides;
    std::erase_if(overrides.properties, [&named](const PropertyOp& op) { return named(op.target); });
    std::erase_if(overrides.removedObjects, named);
    std::erase_if(overrides.removedComponents, named);
    RemergeRecord(*object->scene, object->instanceIndex);
    return true;
}
} // namespace PrefabCompose
} // namespace Quillfern

// Writing prefab instances as instance rows: the record's freshly derived overrides with their live
// references turned into what a file can hold, and rows for the objects and components they add.
#include <Quillfern/Core/SceneWriter.h>

#include "SceneWriterInternal.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>

#include <unordered_map>

namespace Quillfern
{
namespace
{
// A node's id for this write. A node without one takes the scene's next id. A node that came from a
// prefab brings the id of its prefab row, which may repeat an id of this document: it takes a fresh one,
// so no two rows of the file share an id.
uint64_t RowIdFor(SceneWriterState& state, uint64_t current, bool prefabLinked)
{
    const bool taken = state.usedIds != nullptr && state.usedIds->count(current) != 0;
    if (current == 0 || (prefabLinked && taken))
        current = state.scene->nextLocalId++;
    return current;
}

// While an instance's added rows are written, a handle of a node its prefab composed is named by the
// node's path with the prefab reference marker: the instance's layer is applied at the level where that
// path resolves, so the reference comes back to the same node on load. Other handles go to the scope
// below (the scene writer's).
class InstanceNodeScope
{
public:
    explicit InstanceNodeScope(const PrefabInstanceRecord& record) : Record(record)
    {
        PathsByHandle.reserve(record.nodesByPath.size());
        for (const auto& [path, handle] : record.nodesByPath)
            PathsByHandle.emplace(handle, path);
        AssetReferenceResolver::PushScope({&InstanceNodeScope::ToGuid, nullptr, this});
    }
    ~InstanceNodeScope() { AssetReferenceResolver::PopScope(); }
    InstanceNodeScope(const InstanceNodeScope&) = delete;
    InstanceNodeScope& operator=(const InstanceNodeScope&) = delete;

private:
    static bool ToGuid(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash)
    {
        auto* scope = static_cast<InstanceNodeScope*>(userData);
        const auto found = scope->PathsByHandle.find(handle);
        if (found != scope->PathsByHandle.end())
        {
            const auto type = scope->Record.typesByPath.find(found->second);
            *guid = Guid{found->second, PrefabReferenceMarker};
            *typeHash = type != scope->Record.typesByPath.end() ? type->second : 0;
            return true;
        }
        // The resolver asks only the innermost scope: the writer's is asked with this one stepped aside.
        AssetReferenceResolver::PopScope();
        const bool resolved = AssetReferenceResolver::ToGuid(handle, guid, typeHash);
        AssetReferenceResolver::PushScope({&InstanceNodeScope::ToGuid, nullptr, userData});
        if (resolved && guid->B == PrefabReferenceMarker)
        {
            // A node of another instance: inside this layer the marker would name a path of this one.
            QF_LOG_WARN("Scene", "serialized handle to a scene object outside this document. Writing null");
            *guid = Guid{};
            *typeHash = 0;
        }
        return resolved;
    }

    const PrefabInstanceRecord& Record;
    std::unordered_map<uint64_t, uint64_t> PathsByHandle;
};

bool IsOnOwner(const Component& component)
{
    const SceneObject* owner = component.owner;
    if (owner == nullptr)
        return false;
    for (const ComponentEntry& entry : owner->components)
        if (entry.Instance == &component && entry.Type != nullptr)
            return true;
    return false;
}
} // namespace

namespace SceneWriterInternal
{
void EmitInstanceRowWithState(SceneWriterState& state, SceneObject& root, uint64_t parentId)
{
    SceneDocument& document = *state.document;
    Scene& scene = *state.scene;
    const uint32_t index = root.instanceIndex;
    PrefabInstanceRecord* record =
        index != 0 && index <= scene.instances.size() ? scene.instances[index - 1] : nullptr;
    if (record == nullptr)
    {
        QF_LOG_WARN("Scene", "instance '{}' has no record. Not saved", root.name);
        return;
    }
    const bool reserved = state.reservedInstances != nullptr && state.reservedInstances->count(record) != 0;
    if (record->sourceRowId == 0 ||
        (!reserved && state.usedIds != nullptr && state.usedIds->count(record->sourceRowId) != 0))
        record->sourceRowId = scene.nextLocalId++;
    if (state.usedIds != nullptr)
        state.usedIds->insert(record->sourceRowId);

    DocumentRow row;
    row.id = record->sourceRowId;
    row.parent = parentId;
    row.kind = RowKind::Instance;
    row.prefab = record->prefabGuid;
    OverrideLayer& out = row.overrides;
    const OverrideLayer& overrides = record->overrides;

    for (const PropertyOp& source : overrides.properties)
    {
        PropertyOp op = source;
        if (op.isReference != 0 && op.liveHandle != 0)
        {
            Guid guid;
            uint64_t pointee = 0;
            const bool live = ObjectRegistry::Resolve(op.liveHandle) != nullptr;
            // A scene-level name of a node inside an instance means something else inside a layer, where
            // the marker names a path of the instance's own prefab.
            if (live && AssetReferenceResolver::ToGuid(op.liveHandle, &guid, &pointee) && !guid.IsZero() &&
                guid.B != PrefabReferenceMarker)
            {
                op.refGuid = guid;
                op.refPointee = pointee;
            }
            else
            {
                QF_LOG_WARN("Scene",
                            "an override on '{}' points at something this file can't reference (another scene's row, "
                            "or a row inside a prefab instance). Writing null",
                            root.name);
                op.refGuid = Guid{};
                op.refPointee = 0;
            }
        }
        op.liveHandle = 0;
        out.properties.push_back(std::move(op));
    }
    out.removedObjects.assign(overrides.removedObjects.begin(), overrides.removedObjects.end());
    out.removedComponents.assign(overrides.removedComponents.begin(), overrides.removedComponents.end());

    InstanceNodeScope nodeScope(*record);
    for (const AddedObjectOp& source : overrides.addedObjects)
    {
        SceneObject* added = SceneObject::Resolve(source.liveHandle);
        if (added == nullptr || added->destroyed != 0)
            continue;
        const size_t first = document.rows.size();
        SceneSerializer::EmitSubtreeRows(state, *added, 0);
        if (document.rows.size() == first)
            continue;
        AddedObjectOp op;
        op.parent = source.parent;
        op.index = source.index;
        op.root = document.rows[first].id;
        out.addedObjects.push_back(std::move(op));
    }

    for (const AddedComponentOp& source : overrides.addedComponents)
    {
        Component* component = Component::Resolve(source.liveHandle);
        if (component == nullptr || component->destroyed != 0 || !IsOnOwner(*component))
            continue;
        component->localId = RowIdFor(state, component->localId, component->prefabPath != 0);
        if (state.usedIds != nullptr)
            state.usedIds->insert(component->localId);
        document.looseComponents.push_back(
            SceneSerializer::BuildComponentRow(document, *component, component->GetType(), component->localId));
        AddedComponentOp op;
        op.owner = source.owner;
        op.componentId = component->localId;
        out.addedComponents.push_back(std::move(op));
    }

    document.rows.push_back(std::move(row));
}
} // namespace SceneWriterInternal

namespace SceneSerializer
{
void EmitInstanceRow(SceneDocument& document, Scene& scene, SceneObject& root, uint64_t parentId)
{
    std::unordered_set<uint64_t> usedIds;
    for (const DocumentRow& row : document.rows)
    {
        usedIds.insert(row.id);
        for (const ComponentRow& component : row.components)
            usedIds.insert(component.id);
    }
    for (const ComponentRow& component : document.looseComponents)
        usedIds.insert(component.id);
    SceneWriterState state{&document, &scene, &usedIds};
    SceneWriterInternal::EmitInstanceRowWithState(state, root, parentId);
}

void EmitSubtreeRows(SceneWriterState& state, SceneObject& object, uint64_t parentId)
{
    if (object.destroyed != 0)
        return;
    const bool objectLinked = object.prefabPath != 0 || object.instanceIndex != 0;
    object.localId = RowIdFor(state, object.localId, objectLinked);
    if (state.usedIds != nullptr)
        state.usedIds->insert(object.localId);
    for (const ComponentEntry& entry : object.components)
    {
        Component* component = entry.Instance;
        if (component == nullptr || component->destroyed != 0)
            continue;
        component->localId = RowIdFor(state, component->localId, component->prefabPath != 0);
        if (state.usedIds != nullptr)
            state.usedIds->insert(component->localId);
    }
    state.document->rows.push_back(BuildObjectRow(*state.document, object, parentId));
    for (SceneObject* child : object.children)
        if (child != nullptr)
            EmitSubtreeRows(state, *child, object.localId);
}
} // namespace SceneSerializer
} // namespace Quillfern

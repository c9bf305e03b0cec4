// Prefab instance diff: a live instance against a fresh detached composition of its prefab, turned into
// the override layer that reproduces the instance, and an optional report for tools.
#include <Quillfern/Core/PrefabDiff.h>

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeInfo.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quillfern
{
namespace
{
// One diff's shared state.
struct DiffState
{
    PrefabInstanceRecord& Record;
    ComposeContext& Reference;
    OverrideLayer& Layer;
    InstanceDiffReport* Report = nullptr;
    std::unordered_map<uint64_t, uint64_t> LivePaths; // live handle -> canonical path
    // List fields already warned about in this diff, so one instance says it once per field.
    std::unordered_set<const FieldInfo*> WarnedLists;
    std::string InstanceName;
};

bool IsQueued(const Object* node)
{
    if (const auto* object = dynamic_cast<const SceneObject*>(node))
        return object->destroyed != 0;
    if (const auto* component = dynamic_cast<const Component*>(node))
        return component->destroyed != 0;
    return false;
}

const TargetPath* FindOrigin(const DiffState& state, uint64_t path)
{
    const auto own = state.Record.originsByPath.find(path);
    if (own != state.Record.originsByPath.end())
        return &own->second;
    // A tree diffed without a record of its own has only the reference composition's origins.
    return state.Reference.originsByPath.Find(path);
}

// The live node at a canonical path, when it is there and not queued for destruction.
Object* LiveAt(const DiffState& state, uint64_t path)
{
    const auto found = state.Record.nodesByPath.find(path);
    if (found == state.Record.nodesByPath.end())
        return nullptr;
    Object* node = ObjectRegistry::Resolve(found->second);
    return node != nullptr && !IsQueued(node) ? node : nullptr;
}

uint64_t ReferencePathOf(const DiffState& state, uint64_t handle)
{
    const uint64_t* found = state.Reference.pathsByHandle.Find(handle);
    return found != nullptr ? *found : 0;
}

// Destroys the reference composition at once and without callbacks: every top-level object it made.
void DestroyReference(ComposeContext& context)
{
    std::vector<uint64_t> created(context.createdObjects.begin(), context.createdObjects.end());
    for (uint64_t handle : created)
    {
        SceneObject* object = SceneObject::Resolve(handle);
        if (object != nullptr && object->parent == nullptr && object->scene == nullptr)
            object->DetachAndDestroyNow(false);
    }
}

struct FieldSite
{
    uint64_t LiveNode = 0; // handle of the live object or component the field belongs to
    const TargetPath* Target = nullptr;
    std::vector<uint64_t>* Stack = nullptr;
};

void AddPropertyOp(DiffState& state, const FieldSite& site, const FieldInfo& field, const void* live,
                   const void* reference, bool isReference, const Guid& refGuid, uint64_t refPointee,
                   uint64_t keptHandle, uint64_t prefabHandle)
{
    PropertyOp op;
    op.target = *site.Target;
    op.path.assign(site.Stack->begin(), site.Stack->end());
    op.path.push_back(field.Hash);
    if (isReference)
    {
        op.isReference = 1;
        op.refGuid = refGuid;
        op.refPointee = refPointee;
        op.liveHandle = keptHandle != 0 && ObjectRegistry::Resolve(keptHandle) != nullptr ? keptHandle : 0;
    }
    else
    {
        if (field.Get == nullptr)
            return;
        field.Get(live, &op.value);
    }
    if (state.Report != nullptr)
    {
        InstanceDiffReport::PropertyChange change;
        change.node = site.LiveNode;
        change.target = op.target;
        change.path.assign(op.path.begin(), op.path.end());
        change.isReference = op.isReference;
        if (isReference)
            change.prefabHandle = prefabHandle;
        else
            field.Get(reference, &change.prefabValue);
        state.Report->properties.push_back(std::move(change));
    }
    state.Layer.properties.push_back(std::move(op));
}

void DiffHandleField(DiffState& state, const FieldSite& site, const FieldInfo& field, const void* live,
                     const void* reference)
{
    uint64_t liveHandle = 0;
    uint64_t referenceHandle = 0;
    std::memcpy(&liveHandle, field.AddressOf(const_cast<void*>(live)), sizeof(liveHandle));
    std::memcpy(&referenceHandle, field.AddressOf(const_cast<void*>(reference)), sizeof(referenceHandle));

    const auto livePath = liveHandle != 0 ? state.LivePaths.find(liveHandle) : state.LivePaths.end();
    const uint64_t referencePath = referenceHandle != 0 ? ReferencePathOf(state, referenceHandle) : 0;
    uint64_t prefabHandle = 0;
    if (referencePath != 0)
        if (Object* counterpart = LiveAt(state, referencePath))
            prefabHandle = counterpart->GetHandle();

    if (livePath != state.LivePaths.end())
    {
        if (livePath->second == referencePath)
            return;
        AddPropertyOp(state, site, field, live, reference, true, Guid{livePath->second, PrefabReferenceMarker}, 0, 0,
                      prefabHandle);
        return;
    }
    if (liveHandle == referenceHandle)
        return;
    if (liveHandle == 0)
    {
        AddPropertyOp(state, site, field, live, reference, true, Guid{}, 0, 0, prefabHandle);
        return;
    }
    Guid guid;
    uint64_t pointee = 0;
    if (AssetReferenceResolver::ToGuid(liveHandle, &guid, &pointee) && !guid.IsZero())
        AddPropertyOp(state, site, field, live, reference, true, guid, pointee, 0, prefabHandle);
    else
        AddPropertyOp(state, site, field, live, reference, true, Guid{}, 0, liveHandle, prefabHandle);
}

// Whether two handles name the same thing: the same node of the instance by path, else the same handle.
bool SameReference(const DiffState& state, uint64_t liveHandle, uint64_t referenceHandle)
{
    const auto livePath = state.LivePaths.find(liveHandle);
    const uint64_t referencePath = referenceHandle != 0 ? ReferencePathOf(state, referenceHandle) : 0;
    if (livePath != state.LivePaths.end() || referencePath != 0)
        return livePath != state.LivePaths.end() && livePath->second == referencePath;
    return liveHandle == referenceHandle;
}

bool ListsDiffer(const DiffState& state, const FieldInfo& field, const void* live, const void* reference)
{
    const VectorOps* ops = field.ElementOps;
    if (ops == nullptr || ops->Count == nullptr || ops->At == nullptr)
        return false;
    void* liveList = field.AddressOf(const_cast<void*>(live));
    void* referenceList = field.AddressOf(const_cast<void*>(reference));
    const uint64_t count = ops->Count(liveList);
    if (count != ops->Count(referenceList))
        return true;
    const ValueDesc element = DescribeElement(field);
    for (uint64_t i = 0; i < count; ++i)
    {
        const void* liveElement = ops->At(liveList, i);
        const void* referenceElement = ops->At(referenceList, i);
        if (element.Kind == ValueKind::Handle)
        {
            uint64_t liveHandle = 0;
            uint64_t referenceHandle = 0;
            std::memcpy(&liveHandle, liveElement, sizeof(liveHandle));
            std::memcpy(&referenceHandle, referenceElement, sizeof(referenceHandle));
            if (!SameReference(state, liveHandle, referenceHandle))
                return true;
            continue;
        }
        if (element.Kind == ValueKind::Unsupported)
            continue;
        ByteBuffer liveBytes;
        ByteBuffer referenceBytes;
        if (!BinaryWriteValue(liveBytes, element, liveElement, 0) ||
            !BinaryWriteValue(referenceBytes, element, referenceElement, 0))
            continue;
        if (liveBytes != referenceBytes)
            return true;
    }
    return false;
}

// A list edit has no override op; the layer cannot keep it, so it is said out loud instead of dropped.
void CheckListField(DiffState& state, const FieldInfo& field, const void* live, const void* reference)
{
    if (state.WarnedLists.count(&field) != 0 || !ListsDiffer(state, field, live, reference))
        return;
    state.WarnedLists.insert(&field);
    QF_LOG_WARN("Scene",
                "prefab diff: instance '{}' changed list field '{}', which an override can't hold. The change is lost "
                "when the instance is saved",
                state.InstanceName, field.Name != nullptr ? std::string(field.Name) : fmt::format("{:016x}", field.Hash));
}

void DiffFields(DiffState& state, const FieldSite& site, const void* live, const void* reference, const TypeInfo* type)
{
    std::vector<const FieldInfo*> fields;
    CollectSerializedFields(type, fields);
    for (const FieldInfo* field : fields)
    {
        if (field == nullptr || field->AddressOf == nullptr)
            continue;
        const void* liveValue = field->AddressOf(const_cast<void*>(live));
        const void* referenceValue = field->AddressOf(const_cast<void*>(reference));
        switch (field->Kind())
        {
        case ValueKind::Vector:
            CheckListField(state, *field, live, reference);
            break;
        case ValueKind::Unsupported:
            // Never serialized: the prefab gives it no value, so there is nothing an edit could lose.
            break;
        case ValueKind::Object:
            if (field->Type != nullptr && site.Stack->size() < BinarySerializer::MaxDepth)
            {
                site.Stack->push_back(field->Hash);
                DiffFields(state, site, liveValue, referenceValue, field->Type);
                site.Stack->pop_back();
            }
            break;
        case ValueKind::String:
            if (*static_cast<const std::string*>(liveValue) != *static_cast<const std::string*>(referenceValue))
                AddPropertyOp(state, site, *field, live, reference, false, Guid{}, 0, 0, 0);
            break;
        case ValueKind::Handle:
            DiffHandleField(state, site, *field, live, reference);
            break;
        default:
            // Bit for bit: -0.0 differs from 0.0, and a NaN equals only the same NaN.
            if (std::memcmp(liveValue, referenceValue, field->Size) != 0)
                AddPropertyOp(state, site, *field, live, reference, false, Guid{}, 0, 0, 0);
            break;
        }
    }
}

void DiffAddedNodes(DiffState& state, SceneObject& object)
{
    const auto path = state.LivePaths.find(object.GetHandle());
    const TargetPath* origin = path != state.LivePaths.end() ? FindOrigin(state, path->second) : nullptr;
    // A node is the prefab's when the reference knows its path and the record holds this very node there:
    // a prefab instantiated separately and placed inside the instance carries the same paths, yet it is
    // an addition, not part of the instance.
    auto isPrefabs = [&state](const Object& node, uint64_t prefabPath) {
        if (prefabPath == 0 || !state.Reference.nodesByPath.Contains(prefabPath))
            return false;
        const auto recorded = state.Record.nodesByPath.find(prefabPath);
        return recorded != state.Record.nodesByPath.end() && recorded->second == node.GetHandle();
    };
    for (const ComponentEntry& entry : object.components)
    {
        Component* component = entry.Instance;
        if (component == nullptr || component->destroyed != 0 || isPrefabs(*component, component->prefabPath))
            continue;
        if (state.Report != nullptr)
            state.Report->addedComponents.push_back(component->GetHandle());
        if (component->prefabPath == 0 && origin != nullptr)
        {
            AddedComponentOp op;
            op.owner = *origin;
            op.liveHandle = component->GetHandle();
            state.Layer.addedComponents.push_back(std::move(op));
        }
    }
    const std::vector<SceneObject*> children(object.children.begin(), object.children.end());
    for (SceneObject* child : children)
    {
        if (child == nullptr || child->destroyed != 0)
            continue;
        if (isPrefabs(*child, child->prefabPath))
        {
            DiffAddedNodes(state, *child);
            continue;
        }
        if (state.Report != nullptr)
            state.Report->addedObjects.push_back(child->GetHandle());
        // An instance root of its own placed here is added too (written as the plain objects it is made of);
        // a node of some other instance moved here is not, its own record still owns it.
        if ((child->prefabPath == 0 || child->instanceIndex != 0) && origin != nullptr)
        {
            AddedObjectOp op;
            op.parent = *origin;
            op.index = child->GetSiblingIndex();
            op.liveHandle = child->GetHandle();
            state.Layer.addedObjects.push_back(std::move(op));
        }
    }
}

void DiffMissingNode(DiffState& state, uint64_t path, Object* referenceNode, const TargetPath& target)
{
    if (auto* object = dynamic_cast<SceneObject*>(referenceNode))
    {
        // Only the topmost missing object is named: removing it removes what is below it.
        const uint64_t parentPath = object->parent != nullptr ? ReferencePathOf(state, object->parent->GetHandle()) : 0;
        Object* liveParent = parentPath != 0 ? LiveAt(state, parentPath) : nullptr;
        if (liveParent == nullptr)
            return;
        state.Layer.removedObjects.push_back(target);
        if (state.Report != nullptr)
            state.Report->removedObjects.push_back({liveParent->GetHandle(), target, object->name});
        return;
    }
    auto* component = dynamic_cast<Component*>(referenceNode);
    if (component == nullptr)
        return;
    SceneObject* owner = component->owner;
    const uint64_t ownerPath = owner != nullptr ? ReferencePathOf(state, owner->GetHandle()) : 0;
    Object* liveOwner = ownerPath != 0 ? LiveAt(state, ownerPath) : nullptr;
    if (liveOwner == nullptr)
        return;
    state.Layer.removedComponents.push_back(target);
    if (state.Report != nullptr)
    {
        uint32_t index = 0;
        for (uint32_t i = 0; i < owner->components.size(); ++i)
            if (owner->components[i].Instance == component)
                index = i;
        const uint64_t* type = state.Reference.typesByPath.Find(path);
        state.Report->removedComponents.push_back(
            {liveOwner->GetHandle(), target, type != nullptr ? *type : 0, index});
    }
}

// The prefab paths of a tree that carries them but has no record (a detached composition), appended
// out of order: the caller sorts the record's maps.
void CollectSubtreePaths(SceneObject& object, PrefabInstanceRecord& record)
{
    if (object.prefabPath != 0)
    {
        record.nodesByPath.AppendUnsorted(object.prefabPath, object.GetHandle());
        record.typesByPath.AppendUnsorted(object.prefabPath, SceneObject::StaticType()->Hash);
    }
    for (const ComponentEntry& entry : object.components)
    {
        const Component* component = entry.Instance;
        if (component == nullptr || component->prefabPath == 0)
            continue;
        record.nodesByPath.AppendUnsorted(component->prefabPath, component->GetHandle());
        const TypeInfo* type = component->GetType();
        record.typesByPath.AppendUnsorted(component->prefabPath, type != nullptr ? type->Hash : 0);
    }
    for (SceneObject* child : object.children)
        if (child != nullptr)
            CollectSubtreePaths(*child, record);
}
} // namespace

bool DiffInstanceInternal(PrefabInstanceRecord& record, const Guid& prefab, OverrideLayer& layer,
                          InstanceDiffReport* report)
{
    SceneObject* root = SceneObject::Resolve(record.root);
    if (root == nullptr || root->destroyed != 0)
        return false;

    ComposeContext context;
    context.detached = 1;
    SceneObject* reference = PrefabCompose::ComposeChain(context, prefab, nullptr, nullptr, Guid{}, false, nullptr, -1,
                                                         0, {}, {}, nullptr, nullptr);
    if (reference == nullptr)
    {
        DestroyReference(context);
        return false;
    }
    if (reference->prefabPath != root->prefabPath)
    {
        QF_LOG_WARN("Scene", "prefab diff: {} doesn't compose the root row the live graph came from", prefab.ToString());
        DestroyReference(context);
        return false;
    }

    DiffState state{record, context, layer, report, {}, {}, root->name};
    state.LivePaths.reserve(record.nodesByPath.size());
    for (const auto& [path, handle] : record.nodesByPath)
        if (handle != 0)
            state.LivePaths.emplace(handle, path);

    std::vector<uint64_t> paths;
    paths.reserve(context.nodesByPath.size());
    context.nodesByPath.ForEach([&paths](uint64_t path, Object* node) {
        if (node != nullptr)
            paths.push_back(path);
    });
    std::sort(paths.begin(), paths.end());

    const uint64_t objectType = SceneObject::StaticType()->Hash;
    std::vector<uint64_t> stack;
    for (uint64_t path : paths)
    {
        Object* referenceNode = *context.nodesByPath.Find(path);
        const TargetPath* origin = context.originsByPath.Find(path);
        if (origin == nullptr)
            continue;
        Object* liveNode = LiveAt(state, path);
        const uint64_t* typeEntry = context.typesByPath.Find(path);
        const bool isObject = typeEntry != nullptr && *typeEntry == objectType;
        if (liveNode == nullptr)
        {
            DiffMissingNode(state, path, referenceNode, *origin);
            continue;
        }
        const TypeInfo* const* typeInfo = context.typeInfosByPath.Find(path);
        const TypeInfo* type = typeInfo != nullptr ? *typeInfo : nullptr;
        // A node of another class at the same path (a changed prefab) has no field-by-field counterpart.
        if (type == nullptr || liveNode->GetType() != referenceNode->GetType())
            continue;
        if (isObject != (dynamic_cast<SceneObject*>(liveNode) != nullptr))
            continue;
        stack.clear();
        const FieldSite site{liveNode->GetHandle(), origin, &stack};
        DiffFields(state, site, liveNode, referenceNode, type);
    }

    DiffAddedNodes(state, *root);
    DestroyReference(context);
    return true;
}

bool RefreshInstanceOverrides(PrefabInstanceRecord& record)
{
    OverrideLayer layer;
    if (!DiffInstanceInternal(record, record.prefabGuid, layer, nullptr))
        return false;
    record.overrides.properties = std::move(layer.properties);
    record.overrides.addedObjects = std::move(layer.addedObjects);
    record.overrides.removedObjects = std::move(layer.removedObjects);
    record.overrides.addedComponents = std::move(layer.addedComponents);
    record.overrides.removedComponents = std::move(layer.removedComponents);
    return true;
}

void RefreshAllInstanceOverrides(Scene& scene)
{
    for (size_t i = 0; i < scene.instances.size(); ++i)
        if (PrefabInstanceRecord* record = scene.instances[i])
            RefreshInstanceOverrides(*record);
}

namespace PrefabCompose
{
bool DiffPrefabInstance(uint64_t objectHandle, InstanceDiffReport& report, const Guid& prefab)
{
    report.Clear();
    SceneObject* object = SceneObject::Resolve(objectHandle);
    if (object == nullptr || !SceneSystem::IsInitialized() || object->destroyed != 0)
        return false;
    OverrideLayer scratch;
    if (object->scene != nullptr)
    {
        Scene& scene = *object->scene;
        const uint32_t index = object->instanceIndex;
        PrefabInstanceRecord* record = index != 0 && index <= scene.instances.size() ? scene.instances[index - 1] : nullptr;
        if (record == nullptr)
            return false;
        if (!prefab.IsZero() && prefab != record->prefabGuid &&
            std::find(record->chainGuids.begin(), record->chainGuids.end(), prefab) == record->chainGuids.end())
        {
            QF_LOG_WARN("Scene", "DiffPrefabInstance: {} isn't in the instance's prefab chain", prefab.ToString());
            return false;
        }
        return DiffInstanceInternal(*record, prefab.IsZero() ? record->prefabGuid : prefab, scratch, &report);
    }
    if (object->parent == nullptr && !prefab.IsZero())
    {
        PrefabInstanceRecord temporary;
        temporary.prefabGuid = prefab;
        temporary.root = objectHandle;
        CollectSubtreePaths(*object, temporary);
        temporary.nodesByPath.Sort();
        temporary.typesByPath.Sort();
        return DiffInstanceInternal(temporary, prefab, scratch, &report);
    }
    return false;
}
} // namespace PrefabCompose
} // namespace Quillfern

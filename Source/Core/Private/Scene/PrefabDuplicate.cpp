// Duplication of a live subtree: a field-for-field copy of every object and component, references inside
// the subtree pointed at the copies, and every prefab instance root inside it linked to its prefab again
// with a record of its own.
#include <Quillfern/Core/PrefabCompose.h>

#include "PrefabComposeInternal.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <new>
#include <utility>

namespace Quillfern
{
using namespace PrefabComposeInternal;

namespace
{
struct CopiedNode
{
    Object* Original = nullptr;
    Object* Copy = nullptr;
    const TypeInfo* Type = nullptr; // the type whose fields are copied; null for placeholders
};

struct SubtreeCopy
{
    SceneObject* Root = nullptr;
    PathMap<uint64_t> copyOf{SceneResource()}; // original handle -> copy handle
    std::pmr::vector<CopiedNode> nodes{SceneResource()};
    std::pmr::vector<std::pair<SceneObject*, SceneObject*>> objects{SceneResource()}; // original, copy

    // References inside the subtree become the copies; other scene objects are not part of the copy and
    // read as null, as a subtree written to a document would; assets go to the global lookup.
    static bool ToGuid(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash)
    {
        auto* copy = static_cast<SubtreeCopy*>(userData);
        if (copy->copyOf.find(handle) != copy->copyOf.end())
        {
            *guid = Guid{handle, LocalReferenceMarker};
            const Object* object = ObjectRegistry::Resolve(handle);
            *typeHash = object != nullptr && object->GetType() != nullptr ? object->GetType()->Hash : 0;
            return true;
        }
        if (SceneSystem::FindSceneOfHandle(handle) != nullptr)
        {
            *guid = Guid{};
            *typeHash = 0;
            return true;
        }
        return false;
    }
    static bool FromGuid(void* userData, const Guid& guid, uint64_t, uint64_t* handle)
    {
        if (guid.B != LocalReferenceMarker)
            return false;
        const auto* copy = static_cast<const SubtreeCopy*>(userData);
        const auto found = copy->copyOf.find(guid.A);
        *handle = found != copy->copyOf.end() ? found->second : 0;
        return true;
    }
};

UnresolvedComponent* CopyPlaceholder(const UnresolvedComponent& original)
{
    void* memory = Memory::Allocate(sizeof(UnresolvedComponent), MemoryTag::Scene, alignof(UnresolvedComponent));
    auto* copy = new (memory) UnresolvedComponent();
    copy->_enabledSelf = original._enabledSelf;
    copy->savedTypeHash = original.savedTypeHash;
    copy->cooked = original.cooked;
    copy->jsonText = original.jsonText;
    copy->cookedBytes = original.cookedBytes;
    return copy;
}

SceneObject* CopyObjectShell(SceneObject& original)
{
    const TypeInfo* type = original.GetType();
    auto* copy = dynamic_cast<SceneObject*>(TypeRegistry::CreateInstance(type, MemoryTag::Scene));
    if (copy == nullptr)
        copy = dynamic_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    return copy;
}

// Builds the detached copy: objects and components first, then every field, so references may point
// forwards in the walk. Destroyed objects (with their subtrees) and destroyed components are left out.
void CopySubtree(SceneObject& source, SubtreeCopy& out)
{
    std::pmr::vector<std::pair<SceneObject*, SceneObject*>> stack(SceneResource()); // original, copy parent
    stack.emplace_back(&source, nullptr);
    while (!stack.empty())
    {
        auto [original, copyParent] = stack.back();
        stack.pop_back();
        if (original->destroyed != 0)
            continue;
        SceneObject* copy = CopyObjectShell(*original);
        if (copy == nullptr)
            continue;
        if (copyParent != nullptr)
        {
            copy->parent = copyParent;
            copyParent->children.push_back(copy);
        }
        else
        {
            out.Root = copy;
        }
        out.copyOf.emplace(original->GetHandle(), copy->GetHandle());
        out.nodes.push_back({original, copy, copy->GetType()});
        out.objects.emplace_back(original, copy);
        for (const ComponentEntry& entry : original->components)
        {
            Component* component = entry.Instance;
            if (component == nullptr || component->destroyed != 0)
                continue;
            Component* componentCopy = nullptr;
            const TypeInfo* fieldsType = nullptr;
            if (const auto* placeholder = dynamic_cast<const UnresolvedComponent*>(component))
            {
                componentCopy = CopyPlaceholder(*placeholder);
            }
            else
            {
                componentCopy = SceneObject::CreateComponentInstance(component->GetType());
                fieldsType = component->GetType();
            }
            if (componentCopy == nullptr)
                continue;
            copy->AttachComponent(entry.Type, componentCopy);
            componentCopy->prefabPath = component->prefabPath;
            out.copyOf.emplace(component->GetHandle(), componentCopy->GetHandle());
            out.nodes.push_back({component, componentCopy, fieldsType});
        }
        copy->prefabPath = original->prefabPath;
        // Pushed in reverse so children are copied, and appended, in sibling order.
        for (auto child = original->children.rbegin(); child != original->children.rend(); ++child)
            stack.emplace_back(*child, copy);
    }

    AssetReferenceResolver::PushScope({&SubtreeCopy::ToGuid, &SubtreeCopy::FromGuid, &out});
    for (const CopiedNode& node : out.nodes)
    {
        if (node.Type == nullptr)
            continue;
        const MemoryBlock blob = BinarySerializer::Serialize(node.Original, node.Type);
        if (!blob.Empty())
            BinarySerializer::Deserialize(node.Copy, node.Type, std::span<const uint8_t>(blob.Data(), blob.Size()));
    }
    AssetReferenceResolver::PopScope();
}

const PrefabInstanceRecord* FindRecord(const SceneObject& object)
{
    if (object.instanceIndex == 0 || object.scene == nullptr || object.instanceIndex > object.scene->instances.size())
        return nullptr;
    const PrefabInstanceRecord* record = object.scene->instances[object.instanceIndex - 1];
    return record != nullptr && record->root == object.GetHandle() ? record : nullptr;
}

// Gives the copy of an instance root a record of its own over the copied nodes; returns the handles of
// the copies the record covers.
void RecordCopiedInstance(const PrefabInstanceRecord& original, SceneObject& copyRoot, Scene& target,
                          const SubtreeCopy& copy, std::pmr::unordered_set<uint64_t>& covered)
{
    Asset* product = AssetDatabase::LoadProduct(original.prefabGuid);
    auto* leaf = dynamic_cast<PrefabAsset*>(product);
    if (leaf == nullptr && product != nullptr)
        AssetDatabase::ReleaseRef(product);

    void* memory = Memory::Allocate(sizeof(PrefabInstanceRecord), MemoryTag::Scene, alignof(PrefabInstanceRecord));
    auto* record = new (memory) PrefabInstanceRecord();
    record->prefabGuid = original.prefabGuid;
    record->chainGuids = original.chainGuids;
    record->root = copyRoot.GetHandle();
    record->leafPrefab = leaf;
    // Overrides start empty: the next refresh derives them from the live copy.
    for (const auto& [path, handle] : original.nodesByPath)
    {
        const auto found = copy.copyOf.find(handle);
        if (found == copy.copyOf.end())
            continue;
        record->nodesByPath.emplace(path, found->second);
        covered.insert(found->second);
        const auto origin = original.originsByPath.find(path);
        if (origin != original.originsByPath.end())
            record->originsByPath.emplace(path, origin->second);
        const auto type = original.typesByPath.find(path);
        if (type != original.typesByPath.end())
            record->typesByPath.emplace(path, type->second);
    }
    copyRoot.instanceIndex = target.AddInstanceRecord(record);
    covered.insert(copyRoot.GetHandle());
}
} // namespace

namespace PrefabCompose
{
uint64_t Duplicate(uint64_t objectHandle, uint64_t parentHandle)
{
    const SceneSystemState& system = SceneSystem::Get();
    SceneObject* source = SceneObject::Resolve(objectHandle);
    if (system.initialized == 0 || source == nullptr || system.callbackDepth > 0 || source->destroyed != 0)
        return 0;
    SceneObject* parent = SceneObject::Resolve(parentHandle);
    if (parent != nullptr && parent->destroyed != 0)
        return 0;
    Scene* target = parent != nullptr ? parent->scene : source->scene;
    if (target == nullptr)
        return 0;

    SubtreeCopy copy;
    CopySubtree(*source, copy);
    if (copy.Root == nullptr)
        return 0;
    copy.Root->AttachToScene(target, parent, -1);

    // Every instance root of the subtree keeps its link to its prefab; nodes no copied record covers
    // are plain objects now and lose their prefab paths. Local ids are the scene writer's to give.
    std::pmr::unordered_set<uint64_t> covered(SceneResource());
    for (const auto& [original, objectCopy] : copy.objects)
        if (const PrefabInstanceRecord* record = FindRecord(*original))
            RecordCopiedInstance(*record, *objectCopy, *target, copy, covered);
    for (const CopiedNode& node : copy.nodes)
    {
        const bool keepPath = covered.find(node.Copy->GetHandle()) != covered.end();
        if (auto* object = dynamic_cast<SceneObject*>(node.Copy))
        {
            object->localId = 0;
            if (!keepPath)
                object->prefabPath = 0;
        }
        else if (auto* component = dynamic_cast<Component*>(node.Copy))
        {
            component->localId = 0;
            if (!keepPath)
                component->prefabPath = 0;
        }
    }

    copy.Root->MarkTransformDirty();
    ClassifySubtree(copy.Root);
    copy.Root->RefreshActiveInHierarchy();
    const uint64_t handle = copy.Root->GetHandle();
    copy.Root->RunCreateCallbacks();
    return handle;
}
} // namespace PrefabCompose
} // namespace Quillfern

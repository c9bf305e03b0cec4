// Saving prefabs and variants from live objects: a subtree becomes a new prefab and its instance, a prefab
// gets an empty variant, and an instance becomes a variant that takes over its overrides.
#include <Quillfern/Core/PrefabSave.h>

#include "PrefabComposeInternal.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/PrefabDiff.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern
{
using namespace PrefabComposeInternal;

namespace
{
const char* const Category = "Scene";

// A loaded prefab with a parsed document (one reference held), or null with nothing held.
PrefabAsset* LoadPrefab(const Guid& guid)
{
    if (guid.IsZero())
        return nullptr;
    Asset* loaded = AssetDatabase::LoadProduct(guid);
    auto* prefab = dynamic_cast<PrefabAsset*>(loaded);
    if (prefab == nullptr || prefab->GetDocument() == nullptr)
    {
        if (loaded != nullptr)
            AssetDatabase::ReleaseRef(loaded);
        return nullptr;
    }
    return prefab;
}

// The first node of the subtree that already belongs to a prefab instance, or null.
SceneObject* FindPrefabLinked(SceneObject& root)
{
    SceneObject* linked = nullptr;
    ForEachObjectInSubtree(&root, [&linked](SceneObject* object) {
        if (linked != nullptr || object->destroyed != 0)
            return;
        bool componentLinked = false;
        for (const ComponentEntry& entry : object->components)
            componentLinked |= entry.Instance != nullptr && entry.Instance->prefabPath != 0;
        if (object->instanceIndex != 0 || object->prefabPath != 0 || componentLinked)
            linked = object;
    });
    return linked;
}

void EnterLinkedNode(ComposeContext& context, Object& node, uint64_t path, uint64_t typeHash, const TypeInfo* type,
                     const Guid& prefab, uint64_t id)
{
    context.nodesByPath[path] = &node;
    context.typesByPath[path] = typeHash;
    context.typeInfosByPath[path] = type;
    context.pathsByHandle[node.GetHandle()] = path;
    TargetPath& origin = context.originsByPath.Set(path);
    origin.hops.clear();
    origin.file = prefab;
    origin.id = id;
}
} // namespace

namespace PrefabCompose
{
bool PathHoldsAModel(std::string_view path, std::string_view operation)
{
    const Guid guid = AssetDatabase::FindGuidByPath(std::string(path));
    if (guid.IsZero())
        return false;
    Asset* loaded = AssetDatabase::LoadProduct(guid);
    if (loaded == nullptr)
        return false;
    const auto* prefab = dynamic_cast<const PrefabAsset*>(loaded);
    const bool model = prefab != nullptr && prefab->modelFlag != 0;
    AssetDatabase::ReleaseRef(loaded);
    if (!model)
        return false;
    QF_LOG_WARN(Category, "{}: '{}' is a model file (its prefab is regenerated on import)", operation, path);
    return true;
}

Guid WritePrefabAsset(std::unique_ptr<SceneDocument> document, std::string_view path)
{
    if (document == nullptr)
        return Guid{};
    const std::string pathText(path);
    auto* asset = static_cast<PrefabAsset*>(TypeRegistry::CreateInstance(PrefabAsset::StaticType(), MemoryTag::Scene));
    if (asset == nullptr)
        return Guid{};
    asset->virtualPath = pathText;
    asset->assetId = AssetDatabase::FindGuidByPath(pathText);
    asset->SetDocument(std::move(document));
    const bool saved = AssetDatabase::SaveAsset(asset);
    const Guid guid = asset->assetId;
    TypeRegistry::DestroyInstance(asset);
    // A failed save wrote nothing: its guid (an existing file's, whose old content stays) is no result.
    if (!saved || guid.IsZero())
        return Guid{};
    // A prefab already loaded from this path reads the new file, so loads by its guid give what was saved.
    if (auto* loaded = dynamic_cast<PrefabAsset*>(AssetDatabase::FindLoaded(guid)))
        loaded->Import(PathSchemes::Resolve(Path::Normalize(pathText)));
    return guid;
}

void LinkSubtreeToPrefab(ComposeContext& context, const Guid& prefab, SceneObject& object)
{
    ForEachObjectInSubtree(&object, [&context, &prefab, &object](SceneObject* node) {
        // The walk visits every node, so a node is left out when it or an ancestor up to the object is
        // queued for destruction: such a subtree is not part of the prefab just written.
        for (const SceneObject* walk = node; walk != nullptr; walk = walk->parent)
        {
            if (walk->destroyed != 0)
                return;
            if (walk == &object)
                break;
        }
        const uint64_t path = PathHash(0, prefab, node->localId);
        node->prefabPath = path;
        EnterLinkedNode(context, *node, path, SceneObject::StaticType()->Hash, SceneObject::StaticType(), prefab,
                        node->localId);
        for (const ComponentEntry& entry : node->components)
        {
            Component* component = entry.Instance;
            if (component == nullptr || component->destroyed != 0)
                continue;
            const uint64_t componentPath = PathHash(0, prefab, component->localId);
            component->prefabPath = componentPath;
            const TypeInfo* type = component->GetType() != nullptr ? component->GetType() : entry.Type;
            uint64_t typeHash = type != nullptr ? type->Hash : 0;
            if (const auto* placeholder = dynamic_cast<const UnresolvedComponent*>(component))
                typeHash = placeholder->savedTypeHash;
            EnterLinkedNode(context, *component, componentPath, typeHash, type, prefab, component->localId);
        }
    });
}

Guid SavePrefab(uint64_t objectHandle, std::string_view path)
{
    if (!SceneSystem::IsInitialized() || SceneSystem::IsInCallback())
        return Guid{};
    SceneObject* object = SceneObject::Resolve(objectHandle);
    if (object == nullptr || object->destroyed != 0 || object->scene == nullptr)
        return Guid{};
    // A linked node below the object would end up in two instances at once: the new one and its own.
    if (SceneObject* linked = FindPrefabLinked(*object))
    {
        QF_LOG_WARN(Category, "SavePrefab: '{}' is already prefab-linked", linked->name);
        return Guid{};
    }
    if (PathHoldsAModel(path, "SavePrefab"))
        return Guid{};

    // The subtree writer renumbers the live nodes; without a prefab to belong to they keep their scene ids.
    std::vector<std::pair<uint64_t, uint64_t>> sceneIds;
    ForEachObjectInSubtree(object, [&sceneIds](SceneObject* node) {
        sceneIds.emplace_back(node->GetHandle(), node->localId);
        for (const ComponentEntry& entry : node->components)
            if (entry.Instance != nullptr)
                sceneIds.emplace_back(entry.Instance->GetHandle(), entry.Instance->localId);
    });
    const Guid guid = WritePrefabAsset(SceneSerializer::BuildSubtreeDocument(*object, DocumentForm::Text), path);
    PrefabAsset* prefab = LoadPrefab(guid);
    if (prefab == nullptr)
    {
        for (const auto& [handle, id] : sceneIds)
        {
            if (SceneObject* node = SceneObject::Resolve(handle))
                node->localId = id;
            else if (Component* component = Component::Resolve(handle))
                component->localId = id;
        }
        QF_LOG_ERROR(Category, "SavePrefab: reload of '{}' failed", path);
        return Guid{};
    }
    ComposeContext context;
    context.targetScene = object->scene;
    LinkSubtreeToPrefab(context, guid, *object);
    const Guid chain[] = {guid};
    RecordInstance(context, *object->scene, object, guid, chain, prefab, 0);
    return guid;
}

Guid CreatePrefabVariant(const Guid& base, std::string_view path)
{
    if (!SceneSystem::IsInitialized() || base.IsZero() || path.empty())
        return Guid{};
    std::pmr::vector<PrefabAsset*> chain(SceneResource());
    if (!WalkChain(base, chain))
    {
        QF_LOG_WARN(Category, "CreatePrefabVariant: {} isn't a loadable prefab", base.ToString());
        return Guid{};
    }
    const Guid existing = AssetDatabase::FindGuidByPath(std::string(path));
    const bool inChain = !existing.IsZero() && std::any_of(chain.begin(), chain.end(), [&existing](const PrefabAsset* link) {
                             return link->assetId == existing;
                         });
    for (PrefabAsset* link : chain)
        AssetDatabase::ReleaseRef(link);
    if (inChain)
    {
        QF_LOG_WARN(Category, "CreatePrefabVariant: '{}' is already in the base's chain (a variant there would inherit from itself)",
                    path);
        return Guid{};
    }
    if (PathHoldsAModel(path, "CreatePrefabVariant"))
        return Guid{};
    return WritePrefabAsset(SceneSerializer::NewVariantDocument(base, path), path);
}

Guid SavePrefabVariant(uint64_t objectHandle, std::string_view path)
{
    if (!SceneSystem::IsInitialized() || SceneSystem::IsInCallback() || path.empty())
        return Guid{};
    SceneObject* object = SceneObject::Resolve(objectHandle);
    if (object == nullptr || object->destroyed != 0)
        return Guid{};
    PrefabInstanceRecord* record = nullptr;
    if (object->scene != nullptr && object->instanceIndex != 0 && object->instanceIndex <= object->scene->instances.size())
        record = object->scene->instances[object->instanceIndex - 1];
    if (record == nullptr || record->leafPrefab == nullptr || record->leafPrefab->GetDocument() == nullptr)
    {
        QF_LOG_WARN(Category, "SavePrefabVariant: '{}' isn't a prefab instance root", object->name);
        return Guid{};
    }
    const Guid existing = AssetDatabase::FindGuidByPath(std::string(path));
    if (!existing.IsZero() && (existing == record->prefabGuid ||
                               std::find(record->chainGuids.begin(), record->chainGuids.end(), existing) !=
                                   record->chainGuids.end()))
    {
        QF_LOG_WARN(Category,
                    "SavePrefabVariant: '{}' is already in the instance's chain (a variant there would inherit from itself)",
                    path);
        return Guid{};
    }
    if (PathHoldsAModel(path, "SavePrefabVariant") || !RefreshInstanceOverrides(*record))
        return Guid{};

    const Guid guid = WritePrefabAsset(SceneSerializer::NewVariantDocument(record->prefabGuid, path), path);
    PrefabAsset* variant = LoadPrefab(guid);
    if (variant == nullptr)
    {
        QF_LOG_ERROR(Category, "SavePrefabVariant: reload of '{}' failed", path);
        return Guid{};
    }
    PrefabAsset* previous = record->leafPrefab;
    record->leafPrefab = variant;
    record->prefabGuid = guid;
    record->chainGuids.push_back(guid);
    AssetDatabase::ReleaseRef(previous);

    if (MergeRecordIntoLeaf(*record, *variant->GetDocument()))
        RefreshInstanceOverrides(*record);
    else
        QF_LOG_ERROR(Category, "SavePrefabVariant: '{}' was written but the instance's overrides didn't merge into it",
                     path);
    return guid;
}
} // namespace PrefabCompose
} // namespace Quillfern

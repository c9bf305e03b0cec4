// Prefab chain composition: the chain walk, the three passes that build a fragment of document rows,
// override layers applied level by level, and the scene's instance records.
#include <Quillfern/Core/PrefabCompose.h>

#include "PrefabComposeInternal.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>

namespace Quillfern
{
PrefabInstanceRecord::PrefabInstanceRecord() = default;

ComposeContext::ComposeContext()
{
    assetReferences.max_load_factor(1.0f);
    reusePool.nodes.max_load_factor(1.0f);
    createdObjects.max_load_factor(1.0f);
}

namespace
{
// The entries of key in a sorted position list.
std::pair<DocumentRowIndex::Positions::const_iterator, DocumentRowIndex::Positions::const_iterator>
RowIndexRange(const DocumentRowIndex::Positions& positions, uint64_t key)
{
    const auto first = std::lower_bound(positions.begin(), positions.end(), std::pair<uint64_t, uint32_t>{key, 0});
    auto last = first;
    while (last != positions.end() && last->first == key)
        ++last;
    return {first, last};
}
} // namespace

DocumentRowIndex::DocumentRowIndex(const SceneDocument& source) : document(&source)
{
    childrenByParent.reserve(source.rows.size());
    rowsById.reserve(source.rows.size());
    for (size_t i = 0; i < source.rows.size(); ++i)
    {
        const DocumentRow& row = source.rows[i];
        if (row.parent != 0)
            childrenByParent.emplace_back(row.parent, uint32_t(i));
        rowsById.emplace_back(row.id, uint32_t(i));
    }
    looseById.reserve(source.looseComponents.size());
    for (size_t i = 0; i < source.looseComponents.size(); ++i)
        looseById.emplace_back(source.looseComponents[i].id, uint32_t(i));
    std::sort(childrenByParent.begin(), childrenByParent.end());
    std::sort(rowsById.begin(), rowsById.end());
    std::sort(looseById.begin(), looseById.end());
}

void DocumentRowIndex::CollectSubtree(uint64_t root, std::pmr::vector<const DocumentRow*>& out) const
{
    // By ids, as rows name their parents: every row of an id in the subtree belongs to it, and the rows
    // whose parent id is in it extend it. A loop of parents ends when no id is new.
    // An added object's subtree is mostly a few rows: the bookkeeping stays on the stack while it fits.
    alignas(std::max_align_t) std::byte buffer[1024];
    std::pmr::monotonic_buffer_resource scratch(buffer, sizeof(buffer), Memory::GetResource(MemoryTag::Scene));
    FlatU64Map<uint8_t> ids(&scratch);
    ids.Insert(root, 1);
    std::pmr::vector<uint64_t> pending(&scratch);
    pending.push_back(root);
    std::pmr::vector<uint32_t> positions(&scratch);
    while (!pending.empty())
    {
        const uint64_t id = pending.back();
        pending.pop_back();
        const auto own = RowIndexRange(rowsById, id);
        for (auto it = own.first; it != own.second; ++it)
            positions.push_back(it->second);
        if (id == 0)
            continue;
        const auto children = RowIndexRange(childrenByParent, id);
        for (auto it = children.first; it != children.second; ++it)
        {
            const uint64_t child = document->rows[it->second].id;
            if (ids.Insert(child, 1))
                pending.push_back(child);
        }
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    out.reserve(out.size() + positions.size());
    for (uint32_t position : positions)
        out.push_back(&document->rows[position]);
}

const ComponentRow* DocumentRowIndex::FindLoose(uint64_t id) const
{
    // The first loose row of the id: positions of one id are in rising order.
    const auto found = RowIndexRange(looseById, id);
    return found.first != found.second ? &document->looseComponents[found.first->second] : nullptr;
}

ComposeLevel::ComposeLevel(std::pmr::memory_resource* resource) : aliases(resource) {}

namespace PrefabComposeInternal
{
std::pmr::memory_resource* SceneResource() { return Memory::GetResource(MemoryTag::Scene); }

namespace
{
// Parents before children, children in sibling order. An explicit stack: a deep tree from a document must
// not exhaust the call stack. It lives on the call stack while it fits, so a walk over a small instance
// allocates nothing.
template <typename Visit> void PrefabComposeWalkSubtree(SceneObject* root, Visit&& visit)
{
    if (root == nullptr)
        return;
    constexpr size_t InlineDepth = 32;
    alignas(std::max_align_t) std::byte buffer[InlineDepth * sizeof(SceneObject*) * 2];
    std::pmr::monotonic_buffer_resource scratch(buffer, sizeof(buffer), SceneResource());
    std::pmr::vector<SceneObject*> stack(&scratch);
    stack.reserve(InlineDepth);
    stack.push_back(root);
    while (!stack.empty())
    {
        SceneObject* object = stack.back();
        stack.pop_back();
        visit(object);
        for (auto child = object->children.rbegin(); child != object->children.rend(); ++child)
            stack.push_back(*child);
    }
}
} // namespace

void ForEachObjectInSubtree(SceneObject* root, const std::function<void(SceneObject*)>& visit)
{
    PrefabComposeWalkSubtree(root, visit);
}

// Runs once per composed instance: the walk without a type-erased visitor.
void ClassifySubtree(SceneObject* root)
{
    PrefabComposeWalkSubtree(root, [](SceneObject* object) { object->ClassifyScale(); });
}
} // namespace PrefabComposeInternal

using namespace PrefabComposeInternal;

namespace
{
const char* const Category = "Scene";

void ReleasePrefabs(std::span<PrefabAsset* const> prefabs)
{
    for (PrefabAsset* prefab : prefabs)
        if (prefab != nullptr)
            AssetDatabase::ReleaseRef(prefab);
}

// UnresolvedComponent has no subclasses: comparing the type is the cast's answer without its walk.
bool IsUnresolved(const Component* component)
{
    return component != nullptr && component->GetType() == UnresolvedComponent::StaticType();
}

// The object type a row names, or null when it is missing, not creatable or not a SceneObject.
const TypeInfo* FindObjectType(uint64_t hash)
{
    const TypeInfo* type = TypeRegistry::Find(hash);
    if (type == nullptr || type->Create == nullptr || !TypeRegistry::IsA(type, SceneObject::StaticType()))
        return nullptr;
    return type;
}

// The pooled node at the path when it is a Node made from the same row type and accept agrees; it leaves
// the pool. Anything else stays pooled: the re-merge destroys what is left.
template <typename Node, typename Accept>
Node* TakePooled(ComposeContext& context, uint64_t path, uint64_t typeHash, Accept accept)
{
    ComposeReusePool& pool = context.reusePool;
    if (path == 0 || pool.nodes.empty() || pool.types == nullptr)
        return nullptr;
    const auto found = pool.nodes.find(path);
    if (found == pool.nodes.end())
        return nullptr;
    const auto type = pool.types->find(path);
    auto* node = dynamic_cast<Node*>(found->second);
    if (type == pool.types->end() || type->second != typeHash || node == nullptr || !accept(node))
        return nullptr;
    pool.nodes.erase(found);
    return node;
}

SceneObject* TakePooledObject(ComposeContext& context, uint64_t path, uint64_t typeHash)
{
    return TakePooled<SceneObject>(context, path, typeHash, [](SceneObject*) { return true; });
}

Component* TakePooledComponent(ComposeContext& context, uint64_t path, uint64_t typeHash, bool typeRegistered)
{
    return TakePooled<Component>(context, path, typeHash,
                                 [typeRegistered](Component* component) { return IsUnresolved(component) != typeRegistered; });
}

// A new component for the row: its registered type (looked up by the caller) when that can be created,
// else a placeholder keeping the row's data. type receives the type the component is attached as.
Component* CreateRowComponent(const SceneDocument& document, const ComponentRow& row, const TypeInfo* registered,
                              const TypeInfo*& type)
{
    if (registered != nullptr)
    {
        if (Component* component = SceneObject::CreateComponentInstance(registered))
        {
            type = registered;
            return component;
        }
    }
    type = UnresolvedComponent::StaticType();
    return document.MakeUnresolvedComponent(row);
}

// path is PathHash(prefix, documentGuid, id).
void EnterNode(ComposeContext& context, uint64_t path, uint64_t prefix, Object* node, uint64_t typeHash,
               const TypeInfo* type, std::span<const PathSegment> outerOrigin, const Guid& documentGuid, uint64_t id,
               std::span<const ComposeLevelRef> levels)
{
    context.nodesByPath[path] = node;
    context.typesByPath[path] = typeHash;
    context.typeInfosByPath[path] = type;
    context.pathsByHandle[node->GetHandle()] = path;
    TargetPath& origin = context.originsByPath.Set(path);
    origin.hops.assign(outerOrigin.begin(), outerOrigin.end());
    origin.file = documentGuid;
    origin.id = id;
    // The chain's own level is among them with prefix 0, so its ops find the node by (file, id).
    for (const ComposeLevelRef& level : levels)
        (*level.aliases)[level.prefix == prefix ? path : PathHash(level.prefix, documentGuid, id)] = path;
}

void ForgetPath(ComposeContext& context, uint64_t handle)
{
    const uint64_t* found = context.pathsByHandle.Find(handle);
    if (found == nullptr)
        return;
    const uint64_t path = *found;
    context.pathsByHandle.Erase(handle);
    context.nodesByPath.Erase(path);
    context.originsByPath.Erase(path);
    context.typesByPath.Erase(path);
    context.typeInfosByPath.Erase(path);
}

void DropCreatedComponent(ComposeContext& context, const Component* component)
{
    auto& created = context.createdComponents;
    created.erase(std::remove_if(created.begin(), created.end(),
                                 [component](const ComposeContext::CreatedComponent& entry) {
                                     return entry.Instance == component;
                                 }),
                  created.end());
}

bool WasCreated(const ComposeContext& context, const Component* component)
{
    return std::any_of(context.createdComponents.begin(), context.createdComponents.end(),
                       [component](const ComposeContext::CreatedComponent& entry) { return entry.Instance == component; });
}

void ForgetSubtree(ComposeContext& context, SceneObject* root)
{
    PrefabComposeWalkSubtree(root, [&context](SceneObject* object) {
        ForgetPath(context, object->GetHandle());
        context.createdObjects.erase(object->GetHandle());
        for (const ComponentEntry& entry : object->components)
        {
            if (entry.Instance == nullptr)
                continue;
            ForgetPath(context, entry.Instance->GetHandle());
            DropCreatedComponent(context, entry.Instance);
        }
    });
}

// Resolves a target path at a level: its key through the level's aliases, then the nodes by path.
// canonical receives the node's canonical path when there is one.
Object* ResolveTarget(const ComposeContext& context, const ComposeLevel& level, const TargetPath& path,
                      uint64_t* canonical = nullptr)
{
    const uint64_t* alias = level.aliases.Find(TargetPathKey(path));
    if (alias == nullptr)
        return nullptr;
    Object* const* node = context.nodesByPath.Find(*alias);
    if (node == nullptr)
        return nullptr;
    if (canonical != nullptr)
        *canonical = *alias;
    return *node;
}

uint64_t ResolvePrefabReference(const ComposeContext& context, const FlatU64Map<uint64_t>& aliases, uint64_t levelPath)
{
    const uint64_t* alias = aliases.Find(levelPath);
    if (alias == nullptr)
        return 0;
    Object* const* node = context.nodesByPath.Find(*alias);
    return node != nullptr && *node != nullptr ? (*node)->GetHandle() : 0;
}

// True when candidate is object itself or one of its descendants, judged by the links made so far.
bool IsSelfOrDescendant(const SceneObject* candidate, const SceneObject* object)
{
    for (const SceneObject* walk = candidate; walk != nullptr; walk = walk->parent)
        if (walk == object)
            return true;
    return false;
}

// An asset reference of a composition: an asset loaded for the target scene. Without a target scene an
// asset that is loaded is left to the resolver's global lookup, and one that is not gets the stand-in a
// scene load keeps for it, so a fresh composition of a prefab agrees with a loaded instance of it.
bool ResolveComposedAsset(ComposeContext& context, const Guid& guid, uint64_t typeHash, uint64_t& handle)
{
    if (SceneSerializer::ResolveAssetReference(context.assetReferences, context.targetScene, guid, typeHash, handle))
        return true;
    if (context.targetScene != nullptr || guid.IsZero() || guid.B == LocalReferenceMarker ||
        guid.B == PrefabReferenceMarker || AssetDatabase::FindLoaded(guid) != nullptr)
        return false;
    handle = AssetDatabase::KeepUnloadedReference(guid, typeHash);
    return handle != 0;
}

// The shared tail of the composition resolver scopes: a level path of the chain (markers are never asset
// ids, so an unknown one reads as null rather than as a load), else an asset loaded for the target scene.
bool ResolveLevelPathOrAsset(ComposeContext& context, const FlatU64Map<uint64_t>* levelAliases, const Guid& guid,
                             uint64_t typeHash, uint64_t* handle)
{
    if (guid.B == PrefabReferenceMarker)
    {
        *handle = levelAliases != nullptr ? ResolvePrefabReference(context, *levelAliases, guid.A) : 0;
        return true;
    }
    uint64_t resolved = 0;
    if (!ResolveComposedAsset(context, guid, typeHash, resolved))
        return false;
    *handle = resolved;
    return true;
}

// The resolver scope of a fragment's field reads: local ids of this fragment, level paths of the chain
// being composed, and asset guids loaded for the target scene.
struct FieldReadScope
{
    ComposeContext* Context = nullptr;
    const FlatU64Map<uint64_t>* LocalHandles = nullptr;
    const FlatU64Map<uint64_t>* LevelAliases = nullptr;

    static bool FromGuid(void* userData, const Guid& guid, uint64_t pointee, uint64_t* handle)
    {
        auto* scope = static_cast<FieldReadScope*>(userData);
        if (guid.B == LocalReferenceMarker)
        {
            const uint64_t* found = scope->LocalHandles->Find(guid.A);
            *handle = found != nullptr ? *found : 0;
            return true;
        }
        return ResolveLevelPathOrAsset(*scope->Context, scope->LevelAliases, guid, pointee, handle);
    }
};

// Answers references while a layer's added components are read and its property ops applied: local ids
// of the nodes this layer built from its added rows, which no loader scope has claimed, and level paths
// of the chain. A scene document's other local ids belong to its loader, the scope below this one.
struct AddedRowScope
{
    ComposeContext* Context = nullptr;
    const FlatU64Map<uint64_t>* Added = nullptr;
    const FlatU64Map<uint64_t>* LevelAliases = nullptr;
    bool AskLoader = false;

    bool FindLocal(uint64_t id, uint64_t& handle) const
    {
        const uint64_t* found = Added->Find(id);
        if (found == nullptr)
            return false;
        handle = *found;
        return true;
    }

    static bool FromGuid(void* userData, const Guid& guid, uint64_t pointee, uint64_t* handle)
    {
        auto* scope = static_cast<AddedRowScope*>(userData);
        if (guid.B == LocalReferenceMarker)
        {
            if (scope->FindLocal(guid.A, *handle))
                return true;
            *handle = 0;
            // Only the scope itself is looked at by the resolver, so the loader's is asked with this one
            // stepped aside; without a loader below, a marker must not reach the asset lookup.
            if (scope->AskLoader && AssetReferenceResolver::ScopeDepth() > 1)
            {
                AssetReferenceResolver::PopScope();
                *handle = AssetReferenceResolver::FromGuid(guid, pointee);
                AssetReferenceResolver::PushScope({nullptr, &AddedRowScope::FromGuid, userData});
            }
            return true;
        }
        return ResolveLevelPathOrAsset(*scope->Context, scope->LevelAliases, guid, pointee, handle);
    }
};

// Enters the nodes one added-object fragment built (not those of instances nested in it, which carry
// paths of their own chains) by local id.
void NoteAddedSubtree(SceneObject* root, bool paths, uint64_t prefix, const Guid& documentGuid,
                      FlatU64Map<uint64_t>& added)
{
    const auto ownPath = [&](uint64_t id) { return paths ? PathHash(prefix, documentGuid, id) : 0; };
    PrefabComposeWalkSubtree(root, [&](SceneObject* object) {
        if (object->localId != 0 && object->prefabPath == ownPath(object->localId))
            added.Insert(object->localId, object->GetHandle());
        for (const ComponentEntry& entry : object->components)
            if (entry.Instance != nullptr && entry.Instance->localId != 0 &&
                entry.Instance->prefabPath == ownPath(entry.Instance->localId))
                added.Insert(entry.Instance->localId, entry.Instance->GetHandle());
    });
}

struct FragmentEntry
{
    explicit FragmentEntry(std::pmr::memory_resource* resource) : Components(resource) {}
    const DocumentRow* Row = nullptr;
    SceneObject* Object = nullptr;
    bool Reused = false;
    // Index into the row's components -> the component built for it.
    std::pmr::vector<std::pair<size_t, Component*>> Components;
};

void LinkNewObject(ComposeContext& context, SceneObject* object, SceneObject* parent, bool topLevel,
                   int32_t siblingIndex)
{
    object->parent = parent;
    Scene* scene = context.targetScene;
    if (context.detached != 0 || scene == nullptr)
    {
        if (parent != nullptr)
            parent->children.push_back(object);
        return;
    }
    auto& list = parent != nullptr ? parent->children : scene->roots;
    if (topLevel && siblingIndex >= 0 && static_cast<size_t>(siblingIndex) < list.size())
        list.insert(list.begin() + siblingIndex, object);
    else
        list.push_back(object);
    object->scene = scene;
    scene->objects.push_back(object);
    SceneSystem::MapHandle(object->GetHandle(), scene);
    for (const ComponentEntry& entry : object->components)
        if (entry.Instance != nullptr)
            SceneSystem::MapHandle(entry.Instance->GetHandle(), scene);
}

void RelinkReusedObject(ComposeContext& context, SceneObject* object, SceneObject* parent)
{
    if (object->parent == parent)
        return;
    SceneObject::NoteHierarchyChange();
    if (object->parent != nullptr)
        std::erase(object->parent->children, object);
    else if (object->scene != nullptr)
        std::erase(object->scene->roots, object);
    object->parent = parent;
    if (parent != nullptr)
        parent->children.push_back(object);
    else if (object->scene != nullptr)
        object->scene->roots.push_back(object);
    else if (context.targetScene != nullptr && context.detached == 0)
        context.targetScene->roots.push_back(object);
}

// Attaches a reused component to its new owner unless it is already there.
void AttachReusedComponent(SceneObject* owner, const TypeInfo* type, Component* component)
{
    if (component->owner == owner)
        return;
    SceneObject::NoteHierarchyChange();
    if (SceneObject* previous = component->owner)
    {
        auto& list = previous->components;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [component](const ComponentEntry& entry) { return entry.Instance == component; }),
                   list.end());
    }
    owner->AttachComponent(type, component);
}
} // namespace

namespace PrefabCompose
{
bool WalkChain(const Guid& prefab, std::pmr::vector<PrefabAsset*>& out)
{
    if (prefab.IsZero())
        return false;
    alignas(std::max_align_t) std::byte buffer[1024];
    std::pmr::monotonic_buffer_resource scratch(buffer, sizeof(buffer), SceneResource());
    // A chain holds at most 32 prefabs: a short list finds a repeat faster than a hash set.
    std::pmr::vector<Guid> visited(&scratch);
    std::pmr::vector<PrefabAsset*> loaded(&scratch);
    visited.reserve(8);
    loaded.reserve(8);
    Guid current = prefab;
    for (;;)
    {
        if (std::find(visited.begin(), visited.end(), current) != visited.end())
        {
            QF_LOG_ERROR(Category, "prefab chain cycle at {}", current.ToString());
            ReleasePrefabs(loaded);
            return false;
        }
        visited.push_back(current);
        Asset* product = AssetDatabase::LoadProduct(current);
        auto* asset = product != nullptr && product->GetTypeHash() == PrefabAsset::TypeHash
                          ? dynamic_cast<PrefabAsset*>(product)
                          : nullptr;
        if (asset == nullptr)
        {
            QF_LOG_ERROR(Category, "prefab {} not loadable", current.ToString());
            if (product != nullptr)
                AssetDatabase::ReleaseRef(product);
            ReleasePrefabs(loaded);
            return false;
        }
        loaded.push_back(asset);
        if (asset->GetDocument() == nullptr)
        {
            QF_LOG_ERROR(Category, "prefab {} has no parsed fragment", current.ToString());
            ReleasePrefabs(loaded);
            return false;
        }
        const Guid base = asset->GetBase();
        if (base.IsZero())
            break;
        if (loaded.size() >= MaxPrefabChainDepth)
        {
            QF_LOG_ERROR(Category, "prefab chain exceeds depth {}", MaxPrefabChainDepth);
            ReleasePrefabs(loaded);
            return false;
        }
        current = base;
    }
    std::reverse(loaded.begin(), loaded.end());
    out.insert(out.end(), loaded.begin(), loaded.end());
    return true;
}

SceneObject* ComposeChain(ComposeContext& context, const Guid& prefab, const OverrideLayer* instanceLayer,
                          const SceneDocument* instanceDocument, const Guid& instanceDocumentGuid, bool instancePaths,
                          SceneObject* parent, int32_t siblingIndex, uint64_t prefix,
                          std::span<const ComposeLevelRef> outerLevels, std::span<const PathSegment> outerOrigin,
                          std::pmr::vector<Guid>* chainGuidsOut, PrefabAsset** leafOut)
{
    auto& nesting = context.nestingStack;
    if (std::find(nesting.begin(), nesting.end(), prefab) != nesting.end())
    {
        QF_LOG_ERROR(Category, "nested prefab cycle at {}. Row skipped", prefab.ToString());
        return nullptr;
    }
    if (nesting.size() >= MaxPrefabNestingDepth)
    {
        QF_LOG_ERROR(Category, "prefab nesting exceeds depth {} at {}. Row skipped", MaxPrefabNestingDepth,
                     prefab.ToString());
        return nullptr;
    }
    nesting.push_back(prefab);
    struct PopOnExit
    {
        std::pmr::vector<Guid>& Stack;
        ~PopOnExit() { Stack.pop_back(); }
    } popOnExit{nesting};

    std::pmr::vector<PrefabAsset*> chain(&context.scratch);
    if (!WalkChain(prefab, chain))
        return nullptr;

    ComposeLevel level(&context.scratch);
    level.prefix = prefix;
    std::pmr::vector<ComposeLevelRef> levels(outerLevels.begin(), outerLevels.end(), &context.scratch);
    levels.push_back({&level.aliases, 0});

    PrefabAsset* rootBase = chain.front();
    const SceneDocument& rootDocument = *rootBase->GetDocument();
    // Worked out once per state of the root document, not per instance.
    const PrefabAsset::FragmentRows fragment = rootBase->GetFragmentRows();

    SceneObject* root = BuildFragmentRows(context, rootDocument, *fragment, rootBase->assetId, prefix, levels,
                                          outerOrigin, parent, siblingIndex, true);
    if (root == nullptr)
    {
        ReleasePrefabs(chain);
        return nullptr;
    }
    const uint64_t rootHandle = root->GetHandle();

    for (PrefabAsset* link : chain)
        ApplyLayer(context, level, link->GetOverrides(), link->GetDocument(), link->assetId, levels, outerOrigin, true,
                   link);
    if (instanceLayer != nullptr)
        ApplyLayer(context, level, *instanceLayer, instanceDocument, instanceDocumentGuid, levels, outerOrigin,
                   instancePaths);

    // A layer may remove the very object the chain built first; its pointer is freed then.
    if (ObjectRegistry::Resolve(rootHandle) == nullptr)
    {
        QF_LOG_WARN(Category, "prefab {}: an override layer removed the composed root. Nothing composed",
                    prefab.ToString());
        ReleasePrefabs(chain);
        return nullptr;
    }

    if (chainGuidsOut != nullptr)
        for (PrefabAsset* link : chain)
            chainGuidsOut->push_back(link->assetId);
    if (leafOut != nullptr)
    {
        *leafOut = chain.back();
        chain.pop_back();
    }
    ReleasePrefabs(chain);
    return root;
}

SceneObject* BuildFragmentRows(ComposeContext& context, const SceneDocument& document,
                               std::span<const DocumentRow* const> fragment, const Guid& documentGuid, uint64_t prefix,
                               std::span<const ComposeLevelRef> levels, std::span<const PathSegment> outerOrigin,
                               SceneObject* parent, int32_t siblingIndex, bool paths)
{
    // The passes' own bookkeeping lives on the stack while it fits; larger fragments spill to the Scene tag.
    alignas(std::max_align_t) std::byte buffer[4096];
    std::pmr::monotonic_buffer_resource scratchResource(buffer, sizeof(buffer), SceneResource());
    std::pmr::memory_resource* const scratch = &scratchResource;

    // Rows of unusable types are skipped with everything below them, wherever their descendants sit
    // in document order.
    FlatU64Map<uint8_t> skipped(scratch);
    std::pmr::vector<uint64_t> pending(scratch);
    // Each row's object type, looked up once: pass 1 creates from it.
    std::pmr::vector<const TypeInfo*> rowTypes(fragment.size(), nullptr, scratch);
    for (size_t rowIndex = 0; rowIndex < fragment.size(); ++rowIndex)
    {
        const DocumentRow* row = fragment[rowIndex];
        if (row->kind != RowKind::Instance)
            rowTypes[rowIndex] = FindObjectType(row->type);
        if (row->kind == RowKind::Object && rowTypes[rowIndex] == nullptr)
        {
            QF_LOG_WARN(Category, "prefab row {}: unknown entity type. Subtree skipped", row->id);
            pending.push_back(row->id);
        }
    }
    if (!pending.empty())
    {
        // Children by parent id, needed only to spread a skip.
        PathMap<std::pmr::vector<uint64_t>> childrenById(scratch);
        for (const DocumentRow* row : fragment)
            if (row->parent != 0)
                childrenById[row->parent].push_back(row->id);
        while (!pending.empty())
        {
            const uint64_t id = pending.back();
            pending.pop_back();
            if (!skipped.Insert(id, 1))
                continue;
            const auto children = childrenById.find(id);
            if (children != childrenById.end())
                pending.insert(pending.end(), children->second.begin(), children->second.end());
        }
    }

    // Room for every row and component of the fragment up front: growing a map rehashes all of it.
    size_t nodeCount = 0;
    for (const DocumentRow* row : fragment)
        nodeCount += 1 + row->components.size();
    context.nodesByPath.Reserve(context.nodesByPath.size() + nodeCount);
    context.typesByPath.Reserve(context.typesByPath.size() + nodeCount);
    context.typeInfosByPath.Reserve(context.typeInfosByPath.size() + nodeCount);
    context.pathsByHandle.Reserve(context.pathsByHandle.size() + nodeCount);
    context.originsByPath.Reserve(context.originsByPath.size() + nodeCount);
    for (const ComposeLevelRef& level : levels)
        level.aliases->Reserve(level.aliases->size() + nodeCount);

    // Pass 1, create.
    std::pmr::vector<FragmentEntry> entries(scratch);
    entries.reserve(fragment.size());
    FlatU64Map<SceneObject*> objectsById(scratch);
    objectsById.Reserve(fragment.size());
    FlatU64Map<uint64_t> localHandles(scratch);
    localHandles.Reserve(nodeCount);
    for (size_t rowIndex = 0; rowIndex < fragment.size(); ++rowIndex)
    {
        const DocumentRow* row = fragment[rowIndex];
        if (row->kind == RowKind::Instance || skipped.Contains(row->id))
            continue;
        const TypeInfo* type = rowTypes[rowIndex];
        const uint64_t path = paths ? PathHash(prefix, documentGuid, row->id) : 0;
        FragmentEntry entry(scratch);
        entry.Row = row;
        entry.Object = TakePooledObject(context, path, row->type);
        entry.Reused = entry.Object != nullptr;
        if (entry.Object == nullptr)
        {
            // FindObjectType vouched that the type is a SceneObject, so the instance is one.
            entry.Object = static_cast<SceneObject*>(TypeRegistry::CreateInstance(type, MemoryTag::Scene));
            if (entry.Object == nullptr)
            {
                QF_LOG_WARN(Category, "prefab row {}: unknown entity type. Subtree skipped", row->id);
                continue;
            }
            context.createdObjects.insert(entry.Object->GetHandle());
        }
        SceneObject* object = entry.Object;
        // Rows a scene's instance layer adds keep their row ids too (without a path): the scene writer
        // gives ids only to nodes that have none, so a save after a reload writes the same ids.
        object->localId = row->id;
        object->prefabPath = path;
        // A duplicate id keeps the first row's object, as document-local references do elsewhere.
        objectsById.Insert(row->id, object);
        localHandles.Insert(row->id, object->GetHandle());
        // A repeated id keeps the first row's path entries; the later node stays unaddressed.
        if (path != 0 && !context.nodesByPath.Contains(path))
            EnterNode(context, path, prefix, object, row->type, type, outerOrigin, documentGuid, row->id, levels);

        for (size_t index = 0; index < row->components.size(); ++index)
        {
            const ComponentRow& componentRow = row->components[index];
            const uint64_t componentPath = paths ? PathHash(prefix, documentGuid, componentRow.id) : 0;
            const TypeInfo* registeredType = TypeRegistry::Find(componentRow.type);
            const bool registered = registeredType != nullptr;
            const TypeInfo* componentType = nullptr;
            Component* component = TakePooledComponent(context, componentPath, componentRow.type, registered);
            if (component != nullptr)
            {
                componentType = component->GetType();
                AttachReusedComponent(object, componentType, component);
            }
            else
            {
                component = CreateRowComponent(document, componentRow, registeredType, componentType);
                if (component == nullptr)
                    continue;
                object->AttachComponent(componentType, component);
                context.createdComponents.push_back({component, componentType});
            }
            component->localId = componentRow.id;
            component->prefabPath = componentPath;
            localHandles.Insert(componentRow.id, component->GetHandle());
            if (componentPath != 0 && !context.nodesByPath.Contains(componentPath))
                EnterNode(context, componentPath, prefix, component, componentRow.type, componentType, outerOrigin,
                          documentGuid, componentRow.id, levels);
            entry.Components.emplace_back(index, component);
        }
        entries.push_back(std::move(entry));
    }

    // Pass 2, link (and compose nested instances), every row in document order.
    // Entries by the address of their row.
    FlatU64Map<const FragmentEntry*> entriesByRow(scratch);
    entriesByRow.Reserve(entries.size());
    for (const FragmentEntry& entry : entries)
        entriesByRow.Insert(reinterpret_cast<uintptr_t>(entry.Row), &entry);
    SceneObject* result = nullptr;
    for (const DocumentRow* row : fragment)
    {
        if (skipped.Contains(row->id))
            continue;
        SceneObject* rowParent = nullptr;
        if (row->parent != 0)
        {
            if (SceneObject* const* found = objectsById.Find(row->parent))
                rowParent = *found;
        }
        if (row->kind == RowKind::Instance)
        {
            const bool topLevel = rowParent == nullptr;
            std::pmr::vector<PathSegment> nestedOrigin(outerOrigin.begin(), outerOrigin.end(), scratch);
            nestedOrigin.push_back({documentGuid, row->id});
            std::pmr::vector<ComposeLevelRef> nestedLevels(scratch);
            nestedLevels.reserve(levels.size());
            for (const ComposeLevelRef& level : levels)
                nestedLevels.push_back({level.aliases, PathHash(level.prefix, documentGuid, row->id)});
            SceneObject* nestedRoot =
                ComposeChain(context, row->prefab, &row->overrides, &document, documentGuid, true,
                             topLevel ? parent : rowParent, topLevel ? siblingIndex : -1,
                             PathHash(prefix, documentGuid, row->id), nestedLevels, nestedOrigin, nullptr, nullptr);
            if (topLevel && result == nullptr && nestedRoot != nullptr)
                result = nestedRoot;
            if (nestedRoot == nullptr && context.keptRows != nullptr && &document == context.keptRowsDocument)
                context.keptRows->push_back(row);
            continue;
        }
        const FragmentEntry* const* found = entriesByRow.Find(reinterpret_cast<uintptr_t>(row));
        if (found == nullptr)
            continue; // not built in pass 1
        const FragmentEntry& built = **found;
        SceneObject* object = built.Object;
        // A parent chain that loops back to this row is broken here: the row links at the top instead.
        if (rowParent != nullptr && IsSelfOrDescendant(rowParent, object))
        {
            QF_LOG_WARN(Category, "prefab row {}: parent {} forms a cycle. Linked at the top", row->id, row->parent);
            rowParent = nullptr;
        }
        const bool topLevel = rowParent == nullptr;
        SceneObject* target = topLevel ? parent : rowParent;
        if (built.Reused)
            RelinkReusedObject(context, object, target);
        else
            LinkNewObject(context, object, target, topLevel, siblingIndex);
        if (topLevel && result == nullptr)
            result = object;
    }

    // Pass 3, fields. Nested instances are complete by now, so level paths into them resolve.
    FieldReadScope scopeState{&context, &localHandles, levels.empty() ? nullptr : levels.back().aliases};
    AssetReferenceResolver::PushScope({nullptr, &FieldReadScope::FromGuid, &scopeState});
    PendingHandleList fixups;
    for (const FragmentEntry& entry : entries)
    {
        if (ObjectRegistry::Resolve(entry.Object->GetHandle()) == nullptr)
            continue;
        document.ReadRowFields(entry.Row->fields, entry.Object, SceneObject::StaticType(), fixups);
        for (const auto& [index, component] : entry.Components)
        {
            if (IsUnresolved(component))
                continue;
            document.ReadRowFields(entry.Row->components[index].fields, component, component->GetType(), fixups);
        }
    }
    BinaryResolvePendingHandles(fixups);
    AssetReferenceResolver::PopScope();
    return result;
}

void ApplyLayer(ComposeContext& context, ComposeLevel& level, const OverrideLayer& layer, const SceneDocument* document,
                const Guid& documentGuid, std::span<const ComposeLevelRef> levels,
                std::span<const PathSegment> outerOrigin, bool paths, const PrefabAsset* documentPrefab)
{
    // 1. Removed objects.
    for (const TargetPath& target : layer.removedObjects)
    {
        auto* object = dynamic_cast<SceneObject*>(ResolveTarget(context, level, target));
        if (object == nullptr)
            continue;
        const bool created = context.createdObjects.find(object->GetHandle()) != context.createdObjects.end();
        ForgetSubtree(context, object);
        if (created)
        {
            // The paths are forgotten here already; clearing them keeps the immediate destruction from
            // erasing equal paths of an enclosing instance's record.
            PrefabComposeWalkSubtree(object, [](SceneObject* node) {
                node->prefabPath = 0;
                for (const ComponentEntry& entry : node->components)
                    if (entry.Instance != nullptr)
                        entry.Instance->prefabPath = 0;
            });
            object->DetachAndDestroyNow(false);
        }
        else
        {
            object->Destroy();
        }
    }

    // 2. Removed components.
    for (const TargetPath& target : layer.removedComponents)
    {
        auto* component = dynamic_cast<Component*>(ResolveTarget(context, level, target));
        if (component == nullptr)
            continue;
        SceneObject* owner = component->owner;
        const bool created = WasCreated(context, component) ||
                             (owner != nullptr && context.createdObjects.find(owner->GetHandle()) !=
                                                      context.createdObjects.end());
        ForgetPath(context, component->GetHandle());
        if (created)
        {
            DropCreatedComponent(context, component);
            if (owner != nullptr)
            {
                auto& list = owner->components;
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [component](const ComponentEntry& entry) {
                                              return entry.Instance == component;
                                          }),
                           list.end());
            }
            SceneSystem::UnmapHandle(component->GetHandle());
            TypeRegistry::DestroyInstance(component);
        }
        else
        {
            component->Destroy();
        }
    }

    // 3. Added objects: the op's subtree rows, through the document's row index (the caller's when it
    // covers this document, else the prefab's kept one, else one made here for this layer).
    FlatU64Map<uint64_t> addedHandles(&context.scratch);
    std::optional<DocumentRowIndex> ownIndex;
    PrefabAsset::RowIndex keptIndex;
    const DocumentRowIndex* rowIndex = context.rowIndex != nullptr && context.rowIndex->document == document
                                           ? context.rowIndex
                                           : nullptr;
    auto indexOfDocument = [&]() -> const DocumentRowIndex& {
        if (rowIndex == nullptr && documentPrefab != nullptr && documentPrefab->GetDocument() == document)
        {
            keptIndex = documentPrefab->GetRowIndex();
            if (keptIndex != nullptr && keptIndex->document == document)
                rowIndex = keptIndex.get();
        }
        if (rowIndex == nullptr)
            rowIndex = &ownIndex.emplace(*document);
        return *rowIndex;
    };
    for (const AddedObjectOp& op : layer.addedObjects)
    {
        if (document == nullptr || op.liveHandle != 0 || op.root == 0)
            continue;
        auto* parent = dynamic_cast<SceneObject*>(ResolveTarget(context, level, op.parent));
        if (parent == nullptr)
        {
            QF_LOG_WARN(Category, "added-object op: parent path unresolved. Skipped");
            continue;
        }
        std::pmr::vector<const DocumentRow*> fragment(&context.scratch);
        indexOfDocument().CollectSubtree(op.root, fragment);
        const int32_t index = op.index > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
                                  ? -1
                                  : static_cast<int32_t>(op.index);
        SceneObject* built = BuildFragmentRows(context, *document, fragment, documentGuid, level.prefix, levels,
                                               outerOrigin, parent, index, paths);
        if (built != nullptr && built->localId == op.root)
            NoteAddedSubtree(built, paths, level.prefix, documentGuid, addedHandles);
    }
    AddedRowScope addedScope{&context, &addedHandles, &level.aliases, documentGuid.IsZero()};

    // 4. Added components: rows from the document's loose components.
    for (const AddedComponentOp& op : layer.addedComponents)
    {
        if (document == nullptr || op.liveHandle != 0 || op.componentId == 0)
            continue;
        const ComponentRow* row = indexOfDocument().FindLoose(op.componentId);
        if (row == nullptr)
            continue;
        auto* owner = dynamic_cast<SceneObject*>(ResolveTarget(context, level, op.owner));
        if (owner == nullptr)
        {
            QF_LOG_WARN(Category, "added-component op: owner path unresolved. Skipped");
            continue;
        }
        const uint64_t path = paths ? PathHash(level.prefix, documentGuid, op.componentId) : 0;
        const TypeInfo* registeredType = TypeRegistry::Find(row->type);
        const bool registered = registeredType != nullptr;
        const TypeInfo* type = nullptr;
        Component* component = TakePooledComponent(context, path, row->type, registered);
        if (component != nullptr)
        {
            type = component->GetType();
            AttachReusedComponent(owner, type, component);
        }
        else
        {
            component = CreateRowComponent(*document, *row, registeredType, type);
            if (component == nullptr)
                continue;
            owner->AttachComponent(type, component);
            context.createdComponents.push_back({component, type});
        }
        component->localId = op.componentId;
        component->prefabPath = path;
        if (path != 0)
            EnterNode(context, path, level.prefix, component, row->type, type, outerOrigin, documentGuid,
                      op.componentId, levels);
        if (component->localId != 0)
            addedHandles.Insert(component->localId, component->GetHandle());
        if (!IsUnresolved(component))
        {
            AssetReferenceResolver::PushScope({nullptr, &AddedRowScope::FromGuid, &addedScope});
            PendingHandleList fixups;
            document->ReadRowFields(row->fields, component, component->GetType(), fixups);
            BinaryResolvePendingHandles(fixups);
            AssetReferenceResolver::PopScope();
        }
    }

    // 5. Properties, last, so they reach nodes the steps above added.
    for (const PropertyOp& op : layer.properties)
    {
        uint64_t canonical = 0;
        Object* node = ResolveTarget(context, level, op.target, &canonical);
        if (node == nullptr)
            continue;
        const TypeInfo* const* typeFound = context.typeInfosByPath.Find(canonical);
        if (typeFound == nullptr || *typeFound == nullptr)
            continue;
        const TypeInfo* type = *typeFound;
        void* owner = node;
        const FieldInfo* field = nullptr;
        bool resolved = !op.path.empty();
        for (size_t i = 0; resolved && i < op.path.size(); ++i)
        {
            field = type != nullptr ? type->FindField(op.path[i]) : nullptr;
            if (field == nullptr || field->AddressOf == nullptr)
            {
                resolved = false;
                break;
            }
            if (i + 1 < op.path.size())
            {
                if ((field->Flags & FieldNested) == 0 || field->Type == nullptr)
                {
                    resolved = false;
                    break;
                }
                owner = field->AddressOf(owner);
                type = field->Type;
            }
        }
        if (!resolved)
        {
            QF_LOG_WARN(Category, "property op: field path unresolved. Skipped");
            continue;
        }
        if (op.isReference == 1)
        {
            // Only a handle field can take a handle: writing eight bytes into any other field would
            // overwrite memory that is not the field's.
            if (field->Kind() != ValueKind::Handle)
            {
                QF_LOG_WARN(Category, "property op: reference into a field that holds no handle. Skipped");
                continue;
            }
            uint64_t handle = 0;
            if (op.liveHandle != 0 && ObjectRegistry::Resolve(op.liveHandle) != nullptr)
                handle = op.liveHandle;
            else if (op.refGuid.B == LocalReferenceMarker && addedScope.FindLocal(op.refGuid.A, handle))
            {
                // A node this layer added: its row id is known here only.
            }
            else if (op.refGuid.B == LocalReferenceMarker)
            {
                // Only a loader's scope knows the document's local ids; the global lookup would take the
                // marker for an asset id.
                if (AssetReferenceResolver::ScopeDepth() > 0)
                    handle = AssetReferenceResolver::FromGuid(op.refGuid, op.refPointee);
            }
            else if (op.refGuid.B == PrefabReferenceMarker)
                handle = ResolvePrefabReference(context, level.aliases, op.refGuid.A);
            else if (!op.refGuid.IsZero())
            {
                if (!ResolveComposedAsset(context, op.refGuid, op.refPointee, handle))
                    handle = AssetReferenceResolver::FromGuid(op.refGuid, op.refPointee);
            }
            // A layer written before the field's handle type narrowed, or edited by hand, may name an object
            // of another class: the field's code would read it as its own.
            handle = Reflection::CheckHandlePointee(handle, field->Type, field->Name, field->Hash, "property op");
            *static_cast<uint64_t*>(field->AddressOf(owner)) = handle;
        }
        else if (field->Set != nullptr)
        {
            field->Set(owner, &op.value);
        }
    }
}

SceneObject* ComposeInstanceRow(const SceneDocument& document, const DocumentRow& row, Scene& scene,
                                SceneObject* parent, const DocumentRowIndex* index,
                                std::pmr::vector<const DocumentRow*>* failedRows)
{
    ComposeContext context;
    context.targetScene = &scene;
    context.rowIndex = index;
    context.keptRows = failedRows;
    context.keptRowsDocument = &document;
    std::pmr::vector<Guid> chainGuids(SceneResource());
    PrefabAsset* leaf = nullptr;
    SceneObject* root = ComposeChain(context, row.prefab, &row.overrides, &document, Guid{}, false, parent, -1, 0, {},
                                     {}, &chainGuids, &leaf);
    if (root == nullptr)
    {
        QF_LOG_WARN(Category, "instance row {}: prefab {} failed to compose. Skipped", row.id, row.prefab.ToString());
        return nullptr;
    }
    PrefabInstanceRecord* record = RecordInstance(context, scene, root, row.prefab, chainGuids, leaf, row.id);
    // The record's copy names no document rows: the added nodes are live now and the diff finds them.
    record->overrides = row.overrides;
    for (AddedObjectOp& op : record->overrides.addedObjects)
    {
        op.root = 0;
        op.liveHandle = 0;
    }
    for (AddedComponentOp& op : record->overrides.addedComponents)
    {
        op.componentId = 0;
        op.liveHandle = 0;
    }
    root->MarkTransformDirty();
    ClassifySubtree(root);
    return root;
}

PrefabInstanceRecord* RecordInstance(ComposeContext& context, Scene& scene, SceneObject* root, const Guid& prefab,
                                     std::span<const Guid> chainGuids, PrefabAsset* leaf, uint64_t sourceRowId)
{
    void* memory = Memory::Allocate(sizeof(PrefabInstanceRecord), MemoryTag::Scene, alignof(PrefabInstanceRecord));
    auto* record = new (memory) PrefabInstanceRecord();
    record->prefabGuid = prefab;
    record->chainGuids.assign(chainGuids.begin(), chainGuids.end());
    record->root = root != nullptr ? root->GetHandle() : 0;
    record->leafPrefab = leaf;
    record->sourceRowId = sourceRowId;
    CopyContextMaps(context, *record);
    const uint32_t index = scene.AddInstanceRecord(record);
    if (root != nullptr)
        root->instanceIndex = index;
    return record;
}

void CopyContextMaps(const ComposeContext& context, PrefabInstanceRecord& record)
{
    record.nodesByPath.clear();
    record.originsByPath.clear();
    record.typesByPath.clear();
    // Each map's keys are sorted on their own and its entries added in rising order, which appends:
    // nothing is moved after it is copied.
    alignas(std::max_align_t) std::byte buffer[1024];
    std::pmr::monotonic_buffer_resource scratch(buffer, sizeof(buffer), SceneResource());
    std::pmr::vector<uint64_t> keys(&scratch);
    auto sortedKeys = [&keys](const auto& map) -> const std::pmr::vector<uint64_t>& {
        keys.clear();
        keys.reserve(map.size());
        map.ForEach([&keys](uint64_t path, const auto&) { keys.push_back(path); });
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    record.nodesByPath.reserve(context.nodesByPath.size());
    record.originsByPath.reserve(context.originsByPath.size());
    record.typesByPath.reserve(context.typesByPath.size());
    // Nodes enter and leave the three maps together, so one sorted key list usually serves all three: one
    // pass looks each key up once in every map. Equal sizes and every key found in all three prove the key
    // sets equal; otherwise the record starts over with each map's own keys.
    sortedKeys(context.nodesByPath);
    if (context.originsByPath.size() == keys.size() && context.typesByPath.size() == keys.size())
    {
        bool shared = true;
        for (uint64_t path : keys)
        {
            const TargetPath* origin = context.originsByPath.Find(path);
            const uint64_t* type = context.typesByPath.Find(path);
            if (origin == nullptr || type == nullptr)
            {
                shared = false;
                break;
            }
            if (Object* node = *context.nodesByPath.Find(path))
                record.nodesByPath.emplace(path, node->GetHandle());
            record.originsByPath.emplace(path, *origin);
            record.typesByPath.emplace(path, *type);
        }
        if (shared)
            return;
        record.nodesByPath.clear();
        record.originsByPath.clear();
        record.typesByPath.clear();
    }
    for (uint64_t path : keys)
        if (Object* node = *context.nodesByPath.Find(path))
            record.nodesByPath.emplace(path, node->GetHandle());
    for (uint64_t path : sortedKeys(context.originsByPath))
        record.originsByPath.emplace(path, *context.originsByPath.Find(path));
    for (uint64_t path : sortedKeys(context.typesByPath))
        record.typesByPath.emplace(path, *context.typesByPath.Find(path));
}

void DestroyInstanceRecord(PrefabInstanceRecord* record)
{
    if (record == nullptr)
        return;
    PrefabAsset* leaf = record->leafPrefab;
    record->leafPrefab = nullptr;
    record->~PrefabInstanceRecord();
    Memory::Free(record);
    if (leaf != nullptr)
        AssetDatabase::ReleaseRef(leaf);
}

void ForgetInstancePath(PrefabInstanceRecord& record, uint64_t path)
{
    record.nodesByPath.erase(path);
    record.originsByPath.erase(path);
    record.typesByPath.erase(path);
}
} // namespace PrefabCompose
} // namespace Quillfern

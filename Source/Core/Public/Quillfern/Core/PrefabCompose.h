#pragma once
// Prefab composition: building live objects from prefab chains and their override layers.
//
// A prefab may name a base prefab (it is then a variant holding a layer of edits on top of its base), and
// any document may hold instance rows that place a prefab with their own layer. Composing a prefab walks
// its chain of bases, builds the root base's rows, applies each chain prefab's layer from the root towards
// the leaf, then the instance's layer, and expands nested instance rows recursively. Every node it makes
// is stamped with a non-zero prefab path, the canonical key of its row seen from the top of the
// composition, so layers, diffs and re-merges can address it across levels of nesting.
//
//   uint64_t root = PrefabCompose::Instantiate(prefabGuid, 0, parentHandle, {1, 0, 0}, Quat::Identity());
//   if (PrefabCompose::IsPrefabInstanceRoot(root)) ...   // the scene keeps a PrefabInstanceRecord for it

#include <Quillfern/Core/FlatMap.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/OverrideLayer.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quillfern
{
class Component;
class Object;
class PrefabAsset;
class Scene;
class SceneDocument;
class SceneObject;
struct ComponentRow;
struct DocumentRow;
class TypeInfo;

// A prefab chain holds at most this many prefabs, leaf included.
inline constexpr uint32_t MaxPrefabChainDepth = 32;
// Prefab instances nest at most this deep inside one composition; deeper rows are skipped, so a document
// cannot exhaust the stack.
inline constexpr uint32_t MaxPrefabNestingDepth = 64;

// Maps keyed by 64-bit paths or handles; containers live under the Scene memory tag.
template <typename Value> using PathMap = std::pmr::unordered_map<uint64_t, Value>;
// The maps an instance record keeps for its lifetime: built once per composition, then mostly read.
template <typename Value> using RecordPathMap = SortedU64Map<Value>;

// The scene's record of one composed prefab instance (the root's instanceIndex is its 1-based position
// in the scene's instances). The path maps are copies of those of the composition that built it. Nodes
// are kept by handle, not pointer: an object may leave the instance and die without the record hearing of
// it, and a stale handle then fails to resolve instead of reading freed memory.
struct PrefabInstanceRecord
{
    PrefabInstanceRecord();

    Guid prefabGuid; // the leaf of the chain
    std::pmr::vector<Guid> chainGuids{Memory::GetResource(MemoryTag::Scene)}; // root base first
    OverrideLayer overrides;
    RecordPathMap<uint64_t> nodesByPath{Memory::GetResource(MemoryTag::Scene)}; // object or component handle
    RecordPathMap<TargetPath> originsByPath{Memory::GetResource(MemoryTag::Scene)};
    RecordPathMap<uint64_t> typesByPath{Memory::GetResource(MemoryTag::Scene)};
    uint64_t root = 0;
    // The record holds one asset reference on it, given back when the record is destroyed.
    PrefabAsset* leafPrefab = nullptr;
    uint64_t sourceRowId = 0; // id of the instance row in the scene document; 0 until first written
};

// Nodes an earlier composition made that a re-composition may take over instead of creating new ones,
// with the record's types by path that decide whether a pooled node still fits its row.
struct ComposeReusePool
{
    PathMap<Object*> nodes{Memory::GetResource(MemoryTag::Scene)};
    const RecordPathMap<uint64_t>* types = nullptr;
};

// One document's rows by parent id and by id, and its loose component rows by id, in document order:
// built once per document, so that composing many instances of it scans no whole document per added
// object or component.
struct DocumentRowIndex
{
    explicit DocumentRowIndex(const SceneDocument& document);
    // Every row of the subtree under the rows of id root (the rows of that id included), in document order.
    void CollectSubtree(uint64_t root, std::pmr::vector<const DocumentRow*>& out) const;
    // The first loose component row of that id, or null.
    const ComponentRow* FindLoose(uint64_t id) const;

    // (key, position) pairs sorted by key, then position: one block each, however many rows.
    using Positions = std::vector<std::pair<uint64_t, uint32_t>>;

    const SceneDocument* document = nullptr;
    Positions childrenByParent; // parent id -> child row position
    Positions rowsById;         // id -> row position
    Positions looseById;        // id -> loose row position
};

// Canonical paths -> the origin of the node there, for one composition: a flat index into origins that
// keep their place (a found origin stays where it is while others are added). Erased origins stay
// unreachable in the store until the composition ends.
class ComposeOriginMap
{
public:
    explicit ComposeOriginMap(std::pmr::memory_resource* resource) : index(resource), origins(resource) {}

    // The origin at path, reset to an empty one (added when missing).
    TargetPath& Set(uint64_t path)
    {
        uint32_t& slot = index[path];
        if (slot == 0)
        {
            origins.emplace_back();
            slot = static_cast<uint32_t>(origins.size());
            return origins.back();
        }
        TargetPath& origin = origins[slot - 1];
        origin = TargetPath{};
        return origin;
    }
    const TargetPath* Find(uint64_t path) const
    {
        const uint32_t* slot = index.Find(path);
        return slot != nullptr && *slot != 0 ? &origins[*slot - 1] : nullptr;
    }
    void Erase(uint64_t path) { index.Erase(path); }
    void Reserve(size_t count) { index.Reserve(count); }
    size_t size() const { return index.size(); }
    // Every (path, origin) pair, in no particular order.
    template <typename Visit> void ForEach(Visit&& visit) const
    {
        index.ForEach([&](uint64_t path, uint32_t slot) {
            if (slot != 0)
                visit(path, origins[slot - 1]);
        });
    }

private:
    FlatU64Map<uint32_t> index; // 1-based position in origins
    std::pmr::deque<TargetPath> origins;
};

// The state of one top-level composition, on its caller's stack. Its containers draw on one scratch
// arena (over the Scene tag) released with the context: nothing here outlives the operation except
// what RecordInstance copies into a record.
struct ComposeContext
{
    ComposeContext();
    ComposeContext(const ComposeContext&) = delete;
    ComposeContext& operator=(const ComposeContext&) = delete;

    // A small composition fits in the inline buffer and allocates nothing for its bookkeeping.
    alignas(std::max_align_t) std::byte inlineBuffer[8192];
    std::pmr::monotonic_buffer_resource scratch{inlineBuffer, sizeof(inlineBuffer), Memory::GetResource(MemoryTag::Scene)};
    Scene* targetScene = nullptr; // null: a detached composition
    uint8_t detached = 0;         // 1: objects join no scene and get no lifecycle callbacks
    // Assets loaded for the target scene by this composition, by guid -> asset handle.
    std::pmr::unordered_map<Guid, uint64_t, GuidHash> assetReferences{&scratch};
    FlatU64Map<Object*> nodesByPath{&scratch};
    ComposeOriginMap originsByPath{&scratch};
    FlatU64Map<uint64_t> typesByPath{&scratch};
    FlatU64Map<uint64_t> pathsByHandle{&scratch};
    FlatU64Map<const TypeInfo*> typeInfosByPath{&scratch};
    ComposeReusePool reusePool;
    std::pmr::unordered_set<uint64_t> createdObjects{&scratch};
    struct CreatedComponent
    {
        Component* Instance = nullptr;
        const TypeInfo* Type = nullptr;
    };
    std::pmr::vector<CreatedComponent> createdComponents{&scratch};
    // Prefabs whose chains are being composed, outermost first: entering one again is a cycle.
    std::pmr::vector<Guid> nestingStack{&scratch};
    // The caller's index of the instance layer's document, kept across the instances of one document.
    const DocumentRowIndex* rowIndex = nullptr;
    // Where instance rows of keptRowsDocument that did not compose go (rows inside an instance's added
    // objects), for the caller to keep; null: not collected.
    std::pmr::vector<const DocumentRow*>* keptRows = nullptr;
    const SceneDocument* keptRowsDocument = nullptr;
};

// One composed chain: its level paths -> canonical paths, and the canonical path of the instance row it
// was entered through (0 at the top).
struct ComposeLevel
{
    explicit ComposeLevel(std::pmr::memory_resource* resource = Memory::GetResource(MemoryTag::Scene));
    FlatU64Map<uint64_t> aliases;
    uint64_t prefix = 0;
};

// An enclosing level as seen from a deeper one: its alias map and the prefix that level paths of nodes
// built here start from, as seen from that level.
struct ComposeLevelRef
{
    FlatU64Map<uint64_t>* aliases = nullptr;
    uint64_t prefix = 0;
};

namespace PrefabCompose
{
// The chain of a prefab, root base first and the prefab itself last, each entry holding one asset
// reference that passes to the caller. False, with no reference held, on a zero guid, a cycle, a guid
// that loads no PrefabAsset, a prefab without a document or more than 32 prefabs.
bool WalkChain(const Guid& prefab, std::pmr::vector<PrefabAsset*>& out);

// Composes one prefab chain under parent (null: the target scene's root level) at siblingIndex (-1
// appends) and returns the first top-level object built, or null. instanceLayer (with its document and
// that document's guid) is applied after the chain's own layers; instancePaths says whether nodes that
// layer adds get prefab paths. With leafOut the reference on the leaf prefab passes to the caller; every
// other chain reference is released before returning.
SceneObject* ComposeChain(ComposeContext& context, const Guid& prefab, const OverrideLayer* instanceLayer,
                          const SceneDocument* instanceDocument, const Guid& instanceDocumentGuid, bool instancePaths,
                          SceneObject* parent, int32_t siblingIndex, uint64_t prefix,
                          std::span<const ComposeLevelRef> outerLevels, std::span<const PathSegment> outerOrigin,
                          std::pmr::vector<Guid>* chainGuidsOut, PrefabAsset** leafOut);

// Builds the rows of one fragment (rows of document, in document order) into objects under parent, in
// three passes: create, link (instance rows compose here), read fields. Returns the first top-level object
// in row order (or the root of the first top-level nested instance), null when none.
SceneObject* BuildFragmentRows(ComposeContext& context, const SceneDocument& document,
                               std::span<const DocumentRow* const> fragment, const Guid& documentGuid, uint64_t prefix,
                               std::span<const ComposeLevelRef> levels, std::span<const PathSegment> outerOrigin,
                               SceneObject* parent, int32_t siblingIndex, bool paths);

// Applies one layer at a chain's level: removals, additions (rows from document), then property ops, so
// property ops may address nodes the same layer added. documentPrefab, when given, is the prefab whose
// document that is: its kept row index finds the added rows.
void ApplyLayer(ComposeContext& context, ComposeLevel& level, const OverrideLayer& layer, const SceneDocument* document,
                const Guid& documentGuid, std::span<const ComposeLevelRef> levels,
                std::span<const PathSegment> outerOrigin, bool paths, const PrefabAsset* documentPrefab = nullptr);

// Composes one prefab instance row of a scene document being integrated into the scene, under the given
// parent (null: at the scene's root level). Returns the instance root, or null when nothing was built.
// No lifecycle callbacks: the integration runs them over the whole scene.
// index, when given, is the document's row index, which the caller keeps for all its instance rows.
// failedRows, when given, receives the document's instance rows inside the instance's added objects whose
// prefab did not compose.
SceneObject* ComposeInstanceRow(const SceneDocument& document, const DocumentRow& row, Scene& scene,
                                SceneObject* parent, const DocumentRowIndex* index = nullptr,
                                std::pmr::vector<const DocumentRow*>* failedRows = nullptr);

// Creates the scene's record of an instance rooted at root (taking over the reference on leaf), appends
// it to the scene's instances and sets the root's instanceIndex. Returns the record.
PrefabInstanceRecord* RecordInstance(ComposeContext& context, Scene& scene, SceneObject* root, const Guid& prefab,
                                     std::span<const Guid> chainGuids, PrefabAsset* leaf, uint64_t sourceRowId);
// Replaces the record's three path maps with copies of the context's.
void CopyContextMaps(const ComposeContext& context, PrefabInstanceRecord& record);

// The common last step: transforms marked dirty and scales classified; for an attached tree its activity
// refreshed and, with runAll, OnCreate then OnEnable over the whole subtree; without runAll only the
// components this composition created get their callbacks (a re-merge reused the others).
void FinishComposition(ComposeContext& context, SceneObject* root, bool runAll);

// Instantiates a prefab into a scene: under the parent when it resolves (into the parent's scene), else
// at the root level of the given scene, else of the primary scene. A position other than zero or a
// rotation other than identity replaces both of the root's. Returns the root's handle, or 0.
uint64_t Instantiate(const Guid& prefab, uint64_t sceneHandle = 0, uint64_t parentHandle = 0,
                     const Vec3& position = Vec3{0.0f, 0.0f, 0.0f}, const Quat& rotation = Quat::Identity());
// Composes a prefab into a tree that belongs to no scene and gets no lifecycle callbacks; 0 when nothing
// composed. It stays until DestroyDetached.
uint64_t InstantiateDetached(const Guid& prefab);
// Copies an object (a prefab instance root is composed again with its live overrides) under the parent
// when it resolves, else at the root level of the object's own scene. Returns the copy's handle, or 0.
uint64_t Duplicate(uint64_t objectHandle, uint64_t parentHandle = 0);
// Destroys a detached tree at once, without callbacks; an object with a scene or a parent is left alone.
void DestroyDetached(uint64_t objectHandle);
// True when the object resolves and is an instance root or was made by a composition.
bool IsPrefabLinked(uint64_t objectHandle);
// True when the object resolves and is an instance root.
bool IsPrefabInstanceRoot(uint64_t objectHandle);

// Releases the record's reference on its leaf prefab and frees it. Null does nothing.
void DestroyInstanceRecord(PrefabInstanceRecord* record);
// Removes a canonical path from the record's path maps (object or component, origin, type).
void ForgetInstancePath(PrefabInstanceRecord& record, uint64_t path);
} // namespace PrefabCompose
} // namespace Quillfern

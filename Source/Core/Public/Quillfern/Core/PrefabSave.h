#pragma once
// Editor-side prefab operations: turning live objects into prefabs and variants, merging an instance's
// overrides into its prefab, and recomposing live instances in place after their prefab changed.
//
//   Guid crate = PrefabCompose::SavePrefab(object, "project://Assets/Crate.prefab"); // object is now its instance
//   ...edit the instance...
//   PrefabCompose::ApplyInstanceOverridesToBase(object);  // the prefab takes the edits; every instance follows
//
// A merge changes three things together: the leaf prefab's document and file, the live nodes written into
// the prefab (their local ids and prefab paths), and, through the re-merge, every instance of the prefab.
// Re-merging reuses live objects and components by prefab path, so handles of nodes that still exist stay
// valid. Nothing in the player build calls these. Main thread only; refused while a lifecycle callback
// runs. Log category "Scene".

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/OverrideLayer.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Quillfern
{
class Scene;
class SceneDocument;
class SceneObject;
struct ComposeContext;
struct PrefabInstanceRecord;

namespace PrefabCompose
{
// Writes the object's live subtree as a new prefab at path and links the subtree to it as an instance
// with empty overrides (the live nodes take the new rows' ids). The new prefab's guid, or zero.
Guid SavePrefab(uint64_t objectHandle, std::string_view path);
// Writes an empty variant of base at path. The variant's guid, or zero.
Guid CreatePrefabVariant(const Guid& base, std::string_view path);
// Writes a variant of an instance root's prefab at path, re-points the instance to it and merges the
// instance's overrides into it. The variant's guid, or zero; a written variant's guid is returned even
// when the merge into it failed.
Guid SavePrefabVariant(uint64_t objectHandle, std::string_view path);

// True (after one WARN naming the operation) when path holds a prefab generated from a model file.
bool PathHoldsAModel(std::string_view path, std::string_view operation);
// Saves the document as the prefab asset at path through the asset database (keeping the guid the
// database knows for the path) and destroys it. The asset's guid, or zero when nothing was written.
Guid WritePrefabAsset(std::unique_ptr<SceneDocument> document, std::string_view path);
// Stamps the live subtree (nodes queued for destruction skipped) as the content of prefab: prefab paths
// from the nodes' local ids, entered in the context's maps.
void LinkSubtreeToPrefab(ComposeContext& context, const Guid& prefab, SceneObject& object);

// Writes the record's overrides into document (its leaf prefab's), saves the prefab and re-merges every
// instance of it. False, with the document and every live node left as they were, when the leaf is a
// model prefab or the save fails.
bool MergeRecordIntoLeaf(PrefabInstanceRecord& record, SceneDocument& document);
// Appends the object's live subtree as rows of document under parentRowId, giving its nodes new ids and
// the paths they will have in the leaf prefab (entered in the record). The first row's id, or 0.
uint64_t WriteSubtreeIntoPrefab(SceneDocument& document, const Guid& leaf, PrefabInstanceRecord& record,
                                SceneObject& object, uint64_t parentRowId);
// Fills the record's nodes by path from the prefab paths of a tree without a record.
void CollectSubtreePaths(PrefabInstanceRecord& record, SceneObject& root);

// Recomposes the scene's instance at 1-based index from its prefab and overrides, reusing its live nodes;
// nodes the prefab no longer produces are requested destroyed.
void RemergeRecord(Scene& scene, uint32_t index);
// Re-merges every instance, in every scene, whose prefab or chain holds prefab.
void RemergeInstancesOf(const Guid& prefab);
// How many RemergeInstancesOf calls passed their checks; tools compare it to notice recomposed instances.
uint32_t GetRemergeCount();

// Merges an instance root's overrides into its leaf prefab; true on success.
bool ApplyInstanceOverridesToBase(uint64_t objectHandle);
// Merges a detached tree's differences from prefab into prefab; true on success.
bool ApplyDetachedToPrefab(uint64_t objectHandle, const Guid& prefab);
// Drops every override of an instance root and recomposes it.
bool RevertInstance(uint64_t objectHandle);
// Drops the property, removed-object and removed-component overrides aimed at targets and recomposes the
// instance; added objects and components stay.
bool RevertOverrides(uint64_t objectHandle, std::span<const TargetPath> targets);
} // namespace PrefabCompose
} // namespace Quillfern

#pragma once
// What the scene writer and the instance-row writer share.
#include <Quillfern/Core/OverrideLayer.h>
#include <Quillfern/Core/SceneWriter.h>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace Quillfern
{
class Component;
class Scene;
class SceneObject;
class TypeInfo;
struct PrefabInstanceRecord;
using SceneWriterState = SceneSerializer::SceneWriterState;

namespace SceneWriterInternal
{
// Handle of a saved object or component -> its local id and type hash, answering document-local
// references while rows are written.
struct SaveMap
{
    struct Entry
    {
        uint64_t localId = 0;
        uint64_t typeHash = 0;
    };
    std::unordered_map<uint64_t, Entry> entries;
    // The instances written as rows of their own: a handle of a node inside one of them is named by the
    // instance row's id and the node's origin in it (InstanceNodeKey), with the prefab reference marker.
    const std::unordered_set<const PrefabInstanceRecord*>* instanceRows = nullptr;
    bool instanceNodesBuilt = false;
    std::unordered_map<uint64_t, Entry> instanceNodes;

    // The resolver scope's ToGuid over a SaveMap: a mapped handle answers {localId, QFNLOCAL}; a handle of
    // some scene outside the map answers null after one WARN; anything else is left to the global lookup.
    static bool ToGuid(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash);
};

// The key of a node inside a scene's prefab instance, as a plain row of the scene document names it: the
// instance row's id as the first hop (with the zero document guid), then the node's origin.
uint64_t InstanceNodeKey(uint64_t instanceRowId, const TargetPath& origin);

// The type hash a component is saved under: a placeholder's preserved hash, else its class's.
uint64_t SavedTypeHash(const Component& component, const TypeInfo* pairType);
// Records the ids of a written row and its components in the state's used ids.
void NoteRowIds(SceneWriterState& state, const DocumentRow& row);
// EmitInstanceRow with the writer's running state.
void EmitInstanceRowWithState(SceneWriterState& state, SceneObject& root, uint64_t parentId);
} // namespace SceneWriterInternal
} // namespace Quillfern

#pragma once
// Scene: one loaded world (or isolated) scene: its root objects, every object it holds, the three
// behaviour update lists, the prefab instance records and the asset references its documents took.
// Scenes are created, registered and torn down by the scene system (SceneSystem.h); game code keeps
// their u64 handles.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class Behavior;
class SceneDocument;
class SceneObject;
struct PrefabInstanceRecord;

// Reflected "Scene": base Object, not creatable by type; one field "name".
class Scene : public Object
{
    QF_REFLECTED(Scene, Object)
public:
    Scene() = default;
    // Destroys the prefab instance records still held.
    ~Scene() override;

    // The scene a handle names, or null when it is stale or names something else.
    static Scene* Resolve(uint64_t handle);

    uint32_t GetRootCount() const { return static_cast<uint32_t>(roots.size()); }
    // Handle of the root at that position; 0 when out of range.
    uint64_t GetRoot(uint32_t index) const;
    // First object of `objects` not destroyed whose name is exactly this; 0 when none.
    uint64_t FindObject(std::string_view objectName) const;
    uint32_t CountLiveObjects() const;

    using ObjectCallback = void (*)(SceneObject* object, void* userData);
    // Depth first from each root; a destroyed object is skipped with its subtree. Children are looked up
    // by index and handle when reached, so the callback may change the tree it walks.
    void ForEachObject(ObjectCallback callback, void* userData) const;

    // Squeezes the nulls out of the three update lists and rewrites the kept behaviours' positions.
    void CompactLists();
    // Stores a new record in a freed slot when there is one, else at the end; returns its 1-based index.
    uint32_t AddInstanceRecord(PrefabInstanceRecord* record);
    // Releases the 1-based record (its leaf prefab reference, then the record); the slot stays, null, until
    // AddInstanceRecord reuses it.
    void ReleaseInstanceRecord(uint32_t index);
    // Takes the record out of its 1-based slot without destroying it (it moves to another scene); the slot
    // becomes free. Null when the slot holds none.
    PrefabInstanceRecord* TakeInstanceRecord(uint32_t index);

    bool IsLoaded() const { return state == 1; }
    bool IsIsolated() const { return isolated != 0; }

    std::string name;
    std::pmr::vector<SceneObject*> roots{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<SceneObject*> objects{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Behavior*> updateList{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Behavior*> fixedUpdateList{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Behavior*> lateUpdateList{Memory::GetResource(MemoryTag::Scene)};
    // An object's instanceIndex is its record's position + 1; released slots stay null until reused. An
    // index is stable only while its record lives.
    std::pmr::vector<PrefabInstanceRecord*> instances{Memory::GetResource(MemoryTag::Scene)};
    // 1-based indices of the null slots of instances, the most recently freed last.
    std::pmr::vector<uint32_t> freeInstanceSlots{Memory::GetResource(MemoryTag::Scene)};
    // Asset handles holding one reference each, released at teardown.
    std::pmr::vector<uint64_t> heldAssets{Memory::GetResource(MemoryTag::Scene)};
    // Instance rows whose prefab did not compose when a document was integrated, with the rows and loose
    // components their layers add: one document per integration that met any, written back unchanged.
    std::vector<std::unique_ptr<SceneDocument>> preservedInstanceRows;
    uint64_t nextLocalId = 1;
    Guid sourceGuid;   // the scene asset it was loaded from; zero for scenes created empty
    uint8_t state = 1; // 0 created, not registered; 1 loaded; 2 unloading
    uint8_t isolated = 0;
};
} // namespace Quillfern

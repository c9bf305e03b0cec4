#pragma once
// SceneObject: the node of the scene tree. Its name, active switch and local transform are reflected
// (saved in scene and prefab documents); hierarchy, components and the cached world matrix are the scene
// system's run-time state.
//
// Everything here runs on the main thread, except GetWorldMatrix (and the reads built on it), which
// worker threads may call while the main thread does not change transforms. Handles are u64 object
// handles; 0 means none. Hierarchy changes, activation and AddComponent are refused without a message
// while a lifecycle callback runs (the scene system's callback depth).
//
// Code that writes "_localPosition", "_localRotation" or "_localScale" through reflection calls
// ClassifyScale and MarkTransformDirty afterwards; a tree built outside CreateObject gets its activity
// from RefreshActiveInHierarchy and, once complete, its callbacks from RunCreateCallbacks.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/Reflect.h>

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class Component;
class Scene;

// A component with the type it was created or attached as.
struct ComponentEntry
{
    const TypeInfo* Type = nullptr;
    Component* Instance = nullptr;
};

// Reflected "SceneObject": base Object, creatable; fields name, _activeSelf (Hidden), _localPosition,
// _localRotation, _localScale.
class SceneObject : public Object
{
    QF_REFLECTED(SceneObject, Object)
public:
    SceneObject() = default;
    ~SceneObject() override = default;

    // The object a handle names, or null when it is stale or names something else.
    static SceneObject* Resolve(uint64_t handle);

    // Change counters for caches built from the scene (main thread). HierarchyVersion moves whenever an
    // object or component joins or leaves a scene, is destroyed, reparented, reordered or changes
    // activity; TransformChanges whenever any local transform is written (every write goes through
    // MarkTransformDirty). Neither ever goes back, so a cache stamped with both is fresh while they
    // hold. A write also stamps transformVersion with a new count on the written object and on each
    // object below it whose world matrix was clean; so after TransformChanges alone moved, an object
    // whose world matrix was read when the cache was stamped has kept its world transform unless its
    // transformVersion is later than the stamp.
    static uint64_t HierarchyVersion() { return hierarchyVersion; }
    static uint64_t TransformChanges() { return transformChanges; }
    static void NoteHierarchyChange() { ++hierarchyVersion; }

    // Hierarchy and lookup.
    uint64_t GetScene() const;
    uint64_t GetParent() const;
    uint32_t GetChildCount() const { return static_cast<uint32_t>(children.size()); }
    uint64_t GetChild(uint32_t index) const;
    // First direct child with exactly this name that is not destroyed; 0 when none.
    uint64_t FindChild(std::string_view childName) const;
    // Position among the parent's children, or among the scene's roots; 0 when neither holds it.
    uint32_t GetSiblingIndex() const;
    // Moves the object to min(index, count - 1) among its siblings.
    void SetSiblingIndex(uint32_t index);
    // parentHandle 0 (or a stale one) makes the object a root. Refused for itself, a descendant, a
    // destroyed parent or a parent without scene. keepWorldPose recomputes the local values so the world
    // position, rotation and lossy scale stay.
    void SetParent(uint64_t parentHandle, bool keepWorldPose);
    // Links a new, detached subtree in under parent (null: as a root) at siblingIndex (negative or past
    // the end: appended).
    void AttachToScene(Scene* target, SceneObject* newParent, int32_t siblingIndex);
    // Sets `scene` on the subtree, lists its objects and maps their handles and their components'.
    void AssignSceneRecursive(Scene* target);
    // Moves the subtree's objects, handle mappings and behaviours out of oldScene into newScene.
    void MoveToScene(Scene* oldScene, Scene* newScene);

    // Activation.
    bool IsActiveSelf() const { return _activeSelf; }
    bool IsActiveInHierarchy() const { return activeInHierarchy != 0; }
    void SetActive(bool active);
    // Recomputes activeInHierarchy of the subtree, with OnEnable/OnDisable where it changes.
    void PropagateActive(bool parentActive);
    // PropagateActive with the parent's current activity (active for a root).
    void ReapplyActive();
    // Recomputes activeInHierarchy of the subtree without callbacks (trees not yet created).
    void RefreshActiveInHierarchy();

    // Lifecycle walks over a new subtree: every OnCreate of the tree before any OnEnable.
    void RunOnCreate();
    void RunOnEnable();
    void RunCreateCallbacks();
    // Puts every active and enabled behaviour of the subtree back into its scene's update lists.
    void RejoinUpdateLists();

    // Components.
    // Creates, attaches and creates/enables a component of the type; its handle, or 0 (refused, or the
    // type is not a concrete component: one WARN).
    uint64_t AddComponent(const TypeInfo* type);
    // A new, unattached component of the type, or null with one WARN.
    static Component* CreateComponentInstance(const TypeInfo* type);
    // Appends (or inserts at min(index, count)) the pair without callbacks.
    void AttachComponent(const TypeInfo* type, Component* component);
    void InsertComponentAt(const TypeInfo* type, Component* component, uint32_t index);
    void SetComponentIndex(uint64_t componentHandle, uint32_t index);
    uint32_t GetComponentCount() const { return static_cast<uint32_t>(components.size()); }
    uint64_t GetComponentAt(uint32_t index) const;
    // First live component whose pair type is `type` or derives from it; 0 when none.
    uint64_t FindComponentOfType(const TypeInfo* type) const;
    // FindComponentOfType on this object, then depth-first over the live children in sibling order.
    uint64_t FindComponentInChildrenOfType(const TypeInfo* type, bool includeInactive) const;
    template <typename T> uint64_t GetComponent() const { return FindComponentOfType(T::StaticType()); }
    template <typename T> uint64_t GetComponentInChildren(bool includeInactive) const
    {
        return FindComponentInChildrenOfType(T::StaticType(), includeInactive);
    }

    // Transforms.
    const Vec3& GetLocalPosition() const { return _localPosition; }
    const Quat& GetLocalRotation() const { return _localRotation; }
    const Vec3& GetLocalScale() const { return _localScale; }
    void SetLocalPosition(const Vec3& position);
    void SetLocalRotation(const Quat& rotation);
    void SetLocalScale(const Vec3& scale);
    // ClassifyScale and MarkTransformDirty, for code that wrote "_localScale" directly.
    void RefreshScaleKind();
    void ClassifyScale();
    // Marks the subtree dirty; stops at objects already dirty (their subtrees are dirty too).
    void MarkTransformDirty();
    // The cached local-to-world matrix, rebuilt first when dirty. Safe from several threads at once:
    // one caller rebuilds, the others wait for it.
    const Mat4& GetWorldMatrix() const;
    Vec3 GetWorldPosition() const;
    // Product of the local rotations from the root down; never decomposed from the matrix.
    Quat GetWorldRotation() const;
    // Component-wise product of the local scales up the parent chain (the lossy scale).
    Vec3 GetWorldScale() const;
    void SetWorldPosition(const Vec3& position);
    void SetWorldRotation(const Quat& rotation);
    Vec3 TransformPoint(const Vec3& point) const;
    // The point unchanged when the world matrix is singular.
    Vec3 InverseTransformPoint(const Vec3& point) const;
    // Rotates by the world rotation; scale is ignored.
    Vec3 TransformDirection(const Vec3& direction) const;

    // Destruction (carried out by the scene system at the end of the frame).
    void Destroy();
    void MarkDestroyed();
    // Immediate destruction of the subtree: removed from its sibling list, then DestroyNow.
    void DetachAndDestroyNow(bool runCallbacks);
    // Frees the subtree, children first; the caller has already removed it from its sibling list.
    void DestroyNow(bool runCallbacks);
    // Removes the object's and its components' prefab paths from the enclosing instance's record.
    void ForgetPrefabPaths();

    std::string name;
    Scene* scene = nullptr;        // null while detached
    SceneObject* parent = nullptr; // null for a root
    std::pmr::vector<SceneObject*> children{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<ComponentEntry> components{Memory::GetResource(MemoryTag::Scene)};
    uint64_t localId = 0;
    uint64_t prefabPath = 0;
    uint32_t instanceIndex = 0;
    Vec3 _localPosition{0.0f, 0.0f, 0.0f};
    Quat _localRotation{0.0f, 0.0f, 0.0f, 1.0f}; // stored as given, never normalised
    Vec3 _localScale{1.0f, 1.0f, 1.0f};
    // A cache filled by the const readers, hence mutable.
    mutable Mat4 worldMatrix = ZeroMatrix();        // rebuilt when transformState is dirty
    mutable std::atomic<uint8_t> transformState{1}; // 0 clean, 1 dirty, 2 being rebuilt
    uint64_t transformVersion = 0;                  // see TransformChanges
    uint8_t scaleKind = 0;                          // 0 unit, 1 uniform, 2 non-uniform, 3 negative
    bool _activeSelf = true;
    uint8_t activeInHierarchy = 0;
    uint8_t destroyed = 0;

private:
    static uint64_t hierarchyVersion;
    static uint64_t transformChanges;

    static constexpr Mat4 ZeroMatrix()
    {
        Mat4 zero;
        for (float& element : zero.m)
            element = 0.0f;
        return zero;
    }
};
} // namespace Quillfern

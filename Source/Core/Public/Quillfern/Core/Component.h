#pragma once
// Component: the base of everything a SceneObject carries. The scene system attaches components, runs
// their lifecycle callbacks and destroys them at the end of the frame; this header holds the class's
// state and its extension points.
//
// Lifecycle callbacks (OnCreate, OnEnable, OnDisable, OnDestroy, OnRelease) run inside the scene
// system's callback depth: while one runs, hierarchy changes, enabling and object creation are refused
// without a message. A Behavior's callbacks are further gated (CanRunLifecycle): only a behaviour of a
// world scene while the play flag is on receives them.

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
class SceneObject;

// Reflected "Component": base Object, component and abstract, one field `_enabledSelf` (Hidden).
class Component : public Object
{
    QF_REFLECTED(Component, Object)
public:
    Component() = default;
    ~Component() override = default;

    // Lifecycle extension points, called by the scene system (each does nothing here).
    virtual void OnCreate() {}
    virtual void OnDestroy() {}
    virtual void OnEnable() {}
    virtual void OnDisable() {}
    virtual void OnRelease() {}

    // The component a handle names, or null when it is stale or names something else.
    static Component* Resolve(uint64_t handle);

    // Handle of the owner; 0 while detached.
    uint64_t GetObject() const;
    // Handle of the owner's scene; 0 while detached or when the owner has no scene.
    uint64_t GetScene() const;
    SceneObject* GetOwner() const { return owner; }
    bool IsEnabled() const { return _enabledSelf; }

    // Enabled, attached to an object active in hierarchy, and not destroyed.
    bool IsActiveAndEnabled() const;
    // Stores the switch and runs OnEnable/OnDisable and list membership when the active-and-enabled
    // state changes. Ignored while callbacks run and on destroyed components.
    void SetEnabled(bool enabled);
    // Requests destruction at the end of the frame (OnDisable now when it was active and enabled).
    void Destroy();
    // Sets `destroyed`; leaves the update lists and calls OnDisable when it was active and enabled.
    // pairType is the type of the component's entry in its owner's list.
    void MarkDestroyed(const TypeInfo* pairType);
    // OnDisable when the behaviour gate allows it (the caller holds the callback depth).
    void InvokeOnDisable();
    // The behaviour gate: plain components always; behaviours only on an object of a world scene while
    // the play flag is on.
    bool CanRunLifecycle() const;

    SceneObject* owner = nullptr; // the carrying object; null while detached
    uint64_t localId = 0;         // document row the component was built from; 0 when none
    uint64_t prefabPath = 0;      // path key inside a prefab instance; 0 when none
    bool _enabledSelf = true;
    uint8_t destroyed = 0;  // 1 once destruction was requested; never cleared
    uint8_t isBehavior = 0; // 1 for every Behavior
};

// Keeps the saved data of a component whose class this build cannot create, so that saving the scene
// again loses nothing and the data can be applied once the class is known. Reflected
// "UnresolvedComponent": base Component, component flag, no fields, never created by type.
class UnresolvedComponent : public Component
{
    QF_REFLECTED(UnresolvedComponent, Component)
public:
    UnresolvedComponent() = default;
    ~UnresolvedComponent() override = default;

    uint64_t savedTypeHash = 0; // type hash of the component as saved
    bool cooked = false;        // true: cookedBytes holds cooked field bytes; false: jsonText holds the object
    std::string jsonText;
    std::pmr::vector<uint8_t> cookedBytes{Memory::GetResource(MemoryTag::Scene)};
};
} // namespace Quillfern

#pragma once
// Component: the base of everything a SceneObject carries. The scene system attaches components, runs
// their lifecycle callbacks and destroys them at the end of the frame; this header holds the class's
// state and its extension points.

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

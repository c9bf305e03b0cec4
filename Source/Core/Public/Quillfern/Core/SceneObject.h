#pragma once
// SceneObject: the node of the scene tree. Its name, active switch and local transform are reflected
// (saved in scene and prefab documents); hierarchy, components and the cached world matrix are the scene
// system's run-time state.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/Reflect.h>

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <string>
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
    Mat4 worldMatrix = ZeroMatrix();      // rebuilt when transformState is dirty
    std::atomic<uint8_t> transformState{1}; // 0 clean, 1 dirty, 2 being rebuilt
    uint8_t scaleKind = 0;                  // 0 unit, 1 uniform, 2 non-uniform, 3 negative
    bool _activeSelf = true;
    uint8_t activeInHierarchy = 0;
    uint8_t destroyed = 0;

private:
    static constexpr Mat4 ZeroMatrix()
    {
        Mat4 zero;
        for (float& element : zero.m)
            element = 0.0f;
        return zero;
    }
};
} // namespace Quillfern

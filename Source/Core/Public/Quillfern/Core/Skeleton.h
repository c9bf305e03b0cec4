#pragma once
// Skeleton: the component that poses a skeleton asset's bones on its object, and exposes chosen bones
// as scene objects that follow them.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class SceneObject;
class SkeletonAsset;

// Reflected "Skeleton": base Component, creatable; fields _skeleton, _exposedBones (Hidden),
// _exposedObjects (Hidden).
class Skeleton : public Component
{
    QF_REFLECTED(Skeleton, Component)
public:
    Skeleton() = default;
    ~Skeleton() override = default;

    Handle<SkeletonAsset> _skeleton;
    std::pmr::vector<int16_t> _exposedBones{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Handle<SceneObject>> _exposedObjects{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Mat4> localPose{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Mat4> modelPose{Memory::GetResource(MemoryTag::Scene)};
    // Raised whenever the pose changes; renderers compare it with the version they last skinned.
    uint32_t poseVersion = 1;
};
} // namespace Quillfern

#pragma once
// Skeleton: the component that holds the live pose of a skinned character: one parent-relative pose per
// bone of its SkeletonAsset, the model-space matrix of every bone, and chosen bones exposed as ordinary
// scene objects that follow them (or, when the caches are rebuilt, seed them).
//
//   skeleton->SetLocalPose(bone, pose);               // animation and character code write poses
//   skeleton->UpdateBoneMatrices();                   // readers of modelMatrices call this first
//   const Mat4& hand = skeleton->modelMatrices[bone];
//
// "_exposedBones" and "_exposedObjects" are read in pairs (entry j with entry j, up to the shorter list).
// Main thread only.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/GraphicsAssets.h>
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

// Reflected "Skeleton": base Component, creatable; fields _skeleton, _exposedBones (Hidden),
// _exposedObjects (Hidden).
class Skeleton : public Component
{
    QF_REFLECTED(Skeleton, Component)
public:
    Skeleton() = default;
    ~Skeleton() override = default;

    // The caches follow the asset from the moment the component becomes active and enabled.
    void OnEnable() override { RebuildCache(); }

    // Resets every local pose to the asset's bind pose, then takes the exposed objects' current local
    // transforms as the poses of their bones. Counts as a pose change.
    void RebuildCache();
    // RebuildCache when the caches were built for another asset, or the asset's bone count changed.
    void EnsureCache();
    // Stores the pose of one bone; an index beyond the bone count is ignored.
    void SetLocalPose(uint32_t bone, const BonePose& pose);
    // Recomputes modelMatrices and moves the exposed objects to their bones' local poses when a pose
    // changed since the last call; returns the pose version the matrices now reflect.
    uint32_t UpdateBoneMatrices();

    Handle<SkeletonAsset> _skeleton;
    std::pmr::vector<int16_t> _exposedBones{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Handle<SceneObject>> _exposedObjects{Memory::GetResource(MemoryTag::Scene)};

    std::pmr::vector<BonePose> localPoses{Memory::GetResource(MemoryTag::Scene)}; // one per bone, parent-relative
    std::pmr::vector<Mat4> modelMatrices{Memory::GetResource(MemoryTag::Scene)};  // one per bone, model space
    uint64_t cachedSkeleton = 0; // the _skeleton handle the caches were built for
    uint32_t poseVersion = 0;    // raised by every rebuild and every SetLocalPose
    uint32_t builtVersion = 0;   // poseVersion at the last matrix computation

private:
    // The asset behind _skeleton, or null when it is gone or the handle names some other kind of object.
    const SkeletonAsset* ResolveAsset() const;
};
} // namespace Quillfern

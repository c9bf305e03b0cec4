#include <Quillfern/Core/Skeleton.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>

namespace Quillfern
{
QF_REFLECT(Skeleton)
{
    type.Creatable();
    QF_FIELD(_skeleton);
    QF_FIELD(_exposedBones, Attr::Hidden());
    QF_FIELD(_exposedObjects, Attr::Hidden());
}

namespace
{
// Handles come from documents and game code: a handle that resolves to an object of another class must
// not be read as the class the field names.
template <typename T> T* ResolveAs(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), T::StaticType()))
        return nullptr;
    return static_cast<T*>(object);
}
} // namespace

const SkeletonAsset* Skeleton::ResolveAsset() const { return ResolveAs<SkeletonAsset>(_skeleton.Value); }

void Skeleton::RebuildCache()
{
    const SkeletonAsset* asset = ResolveAsset();
    const size_t boneCount = asset != nullptr ? asset->parents.size() : 0;

    localPoses.assign(boneCount, BonePose{});
    modelMatrices.assign(boneCount, Mat4::Identity());
    if (asset != nullptr)
    {
        const size_t poseCount = std::min(asset->bindPoses.size(), boneCount);
        std::copy_n(asset->bindPoses.begin(), poseCount, localPoses.begin());
    }

    // Here the scene objects are the source: whatever game code placed them at survives a rebuild.
    const size_t pairs = std::min(_exposedBones.size(), _exposedObjects.size());
    for (size_t j = 0; j < pairs; ++j)
    {
        if (_exposedObjects[j].Value == 0)
            continue;
        const int32_t bone = _exposedBones[j];
        const SceneObject* object = ResolveAs<SceneObject>(_exposedObjects[j].Value);
        if (object == nullptr || bone < 0 || static_cast<size_t>(bone) >= boneCount)
            continue;
        BonePose& pose = localPoses[static_cast<size_t>(bone)];
        pose.position = object->_localPosition;
        pose.rotation = object->_localRotation;
        pose.scale = object->_localScale;
    }

    cachedSkeleton = _skeleton.Value;
    ++poseVersion;
}

void Skeleton::EnsureCache()
{
    if (cachedSkeleton != _skeleton.Value)
    {
        RebuildCache();
        return;
    }
    // A reimport can change the bone table of the same asset in place; the matrix pass indexes the
    // caches by the asset's bones, so they must match its count.
    const SkeletonAsset* asset = ResolveAsset();
    if (asset != nullptr && asset->parents.size() != localPoses.size())
        RebuildCache();
}

void Skeleton::SetLocalPose(uint32_t bone, const BonePose& pose)
{
    EnsureCache();
    if (bone >= localPoses.size())
        return;
    localPoses[bone] = pose;
    ++poseVersion;
}

uint32_t Skeleton::UpdateBoneMatrices()
{
    EnsureCache();
    if (builtVersion == poseVersion)
        return builtVersion;

    if (const SkeletonAsset* asset = ResolveAsset())
    {
        const size_t boneCount = localPoses.size();
        const size_t parentCount = asset->parents.size();
        for (size_t bone = 0; bone < boneCount; ++bone)
        {
            const BonePose& pose = localPoses[bone];
            const Mat4 local = Mat4::TRS(pose.position, pose.rotation, pose.scale);
            const int32_t parent = bone < parentCount ? asset->parents[bone] : -1;
            // Parents come before their children, so the parent's matrix is already this pass's; an index
            // that is not smaller than the bone's own would read a stale or unfilled entry.
            if (parent >= 0 && static_cast<size_t>(parent) < bone)
                modelMatrices[bone] = Mat4::Multiply(modelMatrices[static_cast<size_t>(parent)], local);
            else
                modelMatrices[bone] = local;
        }

        // Here the bones drive the objects.
        const size_t pairs = std::min(_exposedBones.size(), _exposedObjects.size());
        for (size_t j = 0; j < pairs; ++j)
        {
            const uint16_t bone = static_cast<uint16_t>(_exposedBones[j]);
            if (bone >= boneCount)
                continue;
            SceneObject* object = ResolveAs<SceneObject>(_exposedObjects[j].Value);
            if (object == nullptr)
                continue;
            const BonePose& pose = localPoses[bone];
            object->SetLocalPosition(pose.position);
            object->SetLocalRotation(pose.rotation);
            object->SetLocalScale(pose.scale);
        }
    }

    builtVersion = poseVersion;
    return builtVersion;
}
} // namespace Quillfern

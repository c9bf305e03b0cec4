#include "RenderState.h"
#include "ShadowMath.h"

#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>

#include <algorithm>
#include <limits>

namespace Quillfern
{
namespace
{
void ObjectCastersMergeBox(const Mat4& world, const Vec3& localMin, const Vec3& localMax, Vec3& boundsMin, Vec3& boundsMax)
{
    for (int corner = 0; corner < 8; ++corner)
    {
        const Vec3 p = world.TransformPoint({(corner & 1) ? localMax.x : localMin.x, (corner & 2) ? localMax.y : localMin.y,
                                             (corner & 4) ? localMax.z : localMin.z});
        boundsMin = {std::min(boundsMin.x, p.x), std::min(boundsMin.y, p.y), std::min(boundsMin.z, p.z)};
        boundsMax = {std::max(boundsMax.x, p.x), std::max(boundsMax.y, p.y), std::max(boundsMax.z, p.z)};
    }
}

bool ObjectCastersMeshBounds(const Handle<MeshAsset>& handle, Vec3& localMin, Vec3& localMax)
{
    const MeshAsset* mesh = handle.Resolve();
    if (mesh == nullptr || !(mesh->boundsMax.x >= mesh->boundsMin.x && mesh->boundsMax.y >= mesh->boundsMin.y &&
                             mesh->boundsMax.z >= mesh->boundsMin.z))
        return false;
    localMin = mesh->boundsMin;
    localMax = mesh->boundsMax;
    return true;
}

bool ObjectCastersHasOwnShadow(const SceneObject& object)
{
    for (uint32_t i = 0; i < object.GetComponentCount(); ++i)
        if (const auto* shadow = dynamic_cast<const ObjectShadow*>(ObjectRegistry::Resolve(object.GetComponentAt(i))))
            if (shadow->IsEnabled())
                return true;
    return false;
}
} // namespace

bool CollectObjectShadowCasters(const SceneObject& owner, uint32_t casterMask, std::vector<uint64_t>& casters, Vec3& boundsMin,
                                Vec3& boundsMax)
{
    const float big = std::numeric_limits<float>::max();
    boundsMin = {big, big, big};
    boundsMax = {-big, -big, -big};
    const size_t first = casters.size();
    std::vector<const SceneObject*> stack{&owner};
    while (!stack.empty())
    {
        const SceneObject* object = stack.back();
        stack.pop_back();
        if (!object->IsActiveInHierarchy() || (object != &owner && ObjectCastersHasOwnShadow(*object)))
            continue;
        for (uint32_t i = 0; i < object->GetComponentCount(); ++i)
        {
            Object* component = ObjectRegistry::Resolve(object->GetComponentAt(i));
            Vec3 localMin, localMax;
            if (const auto* mesh = dynamic_cast<const MeshRenderer*>(component))
            {
                if (mesh->IsEnabled() && mesh->_castShadows != ShadowCasting::Off && (mesh->_renderingLayerMask & casterMask) != 0 &&
                    ObjectCastersMeshBounds(mesh->_mesh, localMin, localMax))
                {
                    casters.push_back(mesh->GetHandle());
                    ObjectCastersMergeBox(object->GetWorldMatrix(), localMin, localMax, boundsMin, boundsMax);
                }
            }
            else if (const auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(component))
            {
                if (skinned->IsEnabled() && skinned->_castShadows != ShadowCasting::Off &&
                    (skinned->_renderingLayerMask & casterMask) != 0 && ObjectCastersMeshBounds(skinned->_mesh, localMin, localMax))
                {
                    // The skinned bounds of this frame when the renderer was skinned.
                    const RenderSystem::RenderState* state = RenderSystem::GetState();
                    if (const RenderSystem::SkinningOutput* output = state != nullptr ? RenderSystem::FindSkinningOutput(*state, skinned->GetHandle()) : nullptr;
                        output != nullptr && output->boundsMax.x >= output->boundsMin.x &&
                        output->boundsMax.y >= output->boundsMin.y && output->boundsMax.z >= output->boundsMin.z)
                    {
                        localMin = output->boundsMin;
                        localMax = output->boundsMax;
                    }
                    const Skeleton* skeleton = skinned->_skeleton.Resolve();
                    const SceneObject* placement = skeleton != nullptr && skeleton->GetOwner() != nullptr ? skeleton->GetOwner() : object;
                    casters.push_back(skinned->GetHandle());
                    ObjectCastersMergeBox(placement->GetWorldMatrix(), localMin, localMax, boundsMin, boundsMax);
                }
            }
        }
        // Children pushed in reverse so they pop in child-index order.
        for (uint32_t c = object->GetChildCount(); c-- > 0;)
            if (const SceneObject* child = SceneObject::Resolve(object->GetChild(c)))
                stack.push_back(child);
    }
    const bool valid = boundsMax.x >= boundsMin.x && boundsMax.y >= boundsMin.y && boundsMax.z >= boundsMin.z;
    if (casters.size() == first || !valid)
    {
        casters.resize(first);
        return false;
    }
    return true;
}

} // namespace Quillfern

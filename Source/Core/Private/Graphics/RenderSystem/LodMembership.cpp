// Level-of-detail groups in the frame: which renderers belong to which level of which group (rebuilt when
// a group's levels change), the groups' world centres and sizes, the per-view choices made before a draw
// list is gathered and the per-renderer test the gathering jobs make.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern::RenderSystem
{
namespace
{
void LodMix(uint64_t& signature, uint64_t value)
{
    signature = (signature ^ value) * 0x100000001B3ull;
    signature ^= signature >> 31;
}

float LodLargestAxisScale(const Mat4& world)
{
    float largest = 0.0f;
    for (int c = 0; c < 3; ++c)
        largest = std::max(largest, Vec3{world.At(0, c), world.At(1, c), world.At(2, c)}.Length());
    return largest;
}
} // namespace

uint64_t ComputeLODSignature(const LODGroup& group)
{
    uint64_t signature = 0xCBF29CE484222325ull;
    LodMix(signature, uint32_t(group._levels.size()));
    for (const LODLevel& level : group._levels)
    {
        LodMix(signature, level.objects.size());
        for (const Handle<SceneObject>& object : level.objects)
        {
            LodMix(signature, object.Value);
            const SceneObject* resolved = object.Value != 0 ? SceneObject::Resolve(object.Value) : nullptr;
            LodMix(signature, resolved != nullptr ? uint64_t(resolved->GetComponentCount()) : ~uint64_t(0));
        }
    }
    return signature;
}

void AddLODMember(LodMemberContext& context, const Component& renderer, const MeshAsset* mesh, int32_t weight)
{
    RenderState& state = *context.state;
    const uint64_t handle = renderer.GetHandle();
    LODMember& member = state.lodMembers[handle];
    if (member.slot != context.slot || member.levelMask == 0)
    {
        if (member.levelMask == 0)
            state.lodMemberTotal += weight;
        member.slot = context.slot;
        member.levelMask = 0;
        member.weight = weight;
        context.members->push_back(handle);
    }
    member.levelMask |= uint64_t(1) << context.level;
    if (mesh == nullptr || !mesh->HasBounds() || !renderer.IsActiveAndEnabled() || context.levelObject == nullptr)
        return;
    Vec3 boxMin, boxMax;
    TransformBounds(mesh->boundsMin, mesh->boundsMax, Mat4::Multiply(context.inverseGroupWorld, context.levelObject->GetWorldMatrix()),
                    boxMin, boxMax);
    context.boundsMin = Vec3{std::min(context.boundsMin.x, boxMin.x), std::min(context.boundsMin.y, boxMin.y),
                             std::min(context.boundsMin.z, boxMin.z)};
    context.boundsMax = Vec3{std::max(context.boundsMax.x, boxMax.x), std::max(context.boundsMax.y, boxMax.y),
                             std::max(context.boundsMax.z, boxMax.z)};
}

void RefreshLodGroups(RenderState& state)
{
    ++state.lodFadeFrame;
    if (state.lodFadeFrame % 64 == 0)
        std::erase_if(state.lodFadeStates, [&](const auto& entry) { return entry.second.stamp + 120 < state.lodFadeFrame; });

    state.lodGroupStates.assign(state.lodGroups.size(), LodGroupState{});
    for (uint32_t i = 0; i < state.lodGroups.size(); ++i)
    {
        LODGroupSlot& slot = state.lodGroups[i];
        if (slot.group == 0)
            continue;
        const auto* group = dynamic_cast<const LODGroup*>(ObjectRegistry::Resolve(slot.group));
        if (group == nullptr)
        {
            // Destroyed without being disabled first.
            ClearLODGroupSlot(state, i);
            slot.group = 0;
            continue;
        }
        const SceneObject* owner = group->GetOwner();
        const uint64_t signature = ComputeLODSignature(*group);
        if (slot.dirty != 0 || signature != slot.stamp)
        {
            ClearLODGroupSlot(state, i);
            slot.dirty = 0;
            slot.size = 0.0f;
            slot.stamp = signature;
            if (owner != nullptr)
            {
                LodMemberContext context;
                context.state = &state;
                context.slot = i;
                context.members = &slot.members;
                Mat4::Inverse(owner->GetWorldMatrix(), context.inverseGroupWorld);
                for (size_t k = 0; k < group->_levels.size() && k < 64; ++k)
                {
                    context.level = uint32_t(k);
                    for (const Handle<SceneObject>& handle : group->_levels[k].objects)
                    {
                        const SceneObject* object = handle.Value != 0 ? SceneObject::Resolve(handle.Value) : nullptr;
                        if (object == nullptr)
                            continue;
                        context.levelObject = object;
                        bool mesh = false, skinned = false;
                        for (uint32_t c = 0; c < object->GetComponentCount(); ++c)
                        {
                            Object* component = ObjectRegistry::Resolve(object->GetComponentAt(c));
                            if (auto* renderer = dynamic_cast<MeshRenderer*>(component); renderer != nullptr && !mesh)
                            {
                                mesh = true;
                                AddLODMember(context, *renderer, renderer->_mesh.Resolve(), 0);
                            }
                            else if (auto* skin = dynamic_cast<SkinnedMeshRenderer*>(component); skin != nullptr && !skinned)
                            {
                                skinned = true;
                                AddLODMember(context, *skin, skin->_mesh.Resolve(), 0);
                            }
                            else if (auto* procedural = dynamic_cast<ProceduralRenderer*>(component); procedural != nullptr)
                                AddLODMember(context, *procedural, nullptr, 1);
                        }
                    }
                }
                if (context.boundsMin.x <= context.boundsMax.x)
                {
                    const Vec3 centre = (context.boundsMin + context.boundsMax) * 0.5f;
                    const Vec3 extent = context.boundsMax - context.boundsMin;
                    slot.centre[0] = centre.x;
                    slot.centre[1] = centre.y;
                    slot.centre[2] = centre.z;
                    slot.size = std::max({extent.x, extent.y, extent.z});
                }
            }
        }
        if (owner == nullptr || group->_levels.empty())
            continue;
        LodGroupState& groupState = state.lodGroupStates[i];
        groupState.group = group;
        groupState.object = owner->GetHandle();
        const Mat4& world = owner->GetWorldMatrix();
        Vec3 centre = owner->GetWorldPosition();
        groupState.size = 0.0f;
        if (slot.size > 0.0f)
        {
            centre = world.TransformPoint({slot.centre[0], slot.centre[1], slot.centre[2]});
            groupState.size = slot.size * LodLargestAxisScale(world);
        }
        groupState.centre[0] = centre.x;
        groupState.centre[1] = centre.y;
        groupState.centre[2] = centre.z;
    }
}

void SelectLodLevels(LodChoice& out, RenderState& state, uint32_t groupIndex, const LodViewParams& params)
{
    out = LodChoice{};
    if (groupIndex >= state.lodGroupStates.size() || state.lodGroupStates[groupIndex].group == nullptr)
        return;
    const LodGroupState& group = state.lodGroupStates[groupIndex];
    const Vec3 centre{group.centre[0], group.centre[1], group.centre[2]};
    LODFadeState* fade = nullptr;
    const bool animated = state.profile.lodCrossFade != 0 && params.viewKey != 0 && group.group->_fadeMode == LODFadeMode::AnimatedCrossFade;
    if (animated)
    {
        LodFadeEntry& entry = state.lodFadeStates[LodFadeStateKey(group.object, params.viewKey)];
        if (entry.stamp == state.lodFadeFrame)
        {
            // Advanced already this frame (another list of the same view): its last choice stands, held to
            // the profile's maximum level as the first list's was.
            out = ClampLodChoice(LodChoice{entry.fade.out[0], entry.fade.out[1], entry.fade.out[2]}, group.group->_levels.size(),
                                 state.profile.maximumLODLevel);
            return;
        }
        entry.stamp = state.lodFadeFrame;
        fade = &entry.fade;
    }
    out = SelectLodLevel(*group.group, centre, group.size, params, state.profile.lodCrossFade != 0, state.profile.maximumLODLevel, fade);
}

void SelectDrawListLods(RenderState& state, const Mat4& projection, const Vec3& cameraPosition, uint64_t viewKey)
{
    state.lodChoices.clear();
    if (state.lodMembers.empty())
        return;
    double time = state.viewTimeOverride != 0 ? state.viewTime : 0.0;
    if (state.viewTimeOverride == 0)
        if (const TimeState* clock = Time::GetState(); clock != nullptr)
            time = clock->unscaledTime;
    const LodViewParams params = MakeLodViewParams(projection, cameraPosition, state.profile.lodBias, viewKey, time);
    state.lodChoices.resize(state.lodGroupStates.size());
    for (uint32_t i = 0; i < state.lodGroupStates.size(); ++i)
        SelectLodLevels(state.lodChoices[i], state, i, params);
}

bool LodVisibility(const RenderState& state, uint64_t renderer, uint8_t& fade, uint8_t& fadingIn)
{
    fade = 0;
    fadingIn = 0;
    const auto found = state.lodMembers.find(renderer);
    if (found == state.lodMembers.end() || found->second.slot >= state.lodChoices.size())
        return true;
    return LodVisibility(state.lodChoices[found->second.slot], found->second.levelMask, fade, fadingIn);
}
} // namespace Quillfern::RenderSystem

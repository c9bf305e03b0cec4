// Component registration: every graphics component enters its list when enabled and leaves it when
// disabled; the frame reads the lists and never walks scenes. Isolated scenes keep lists of their own.
#include "RenderState.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>

#include <Quillfern/Core/RenderSystem.h>

#include <algorithm>

namespace Quillfern::RenderSystem
{
namespace
{
enum class RegistrationScene : uint8_t
{
    None, // no state, a zero handle or one that does not resolve: nothing is registered
    World,
    Isolated,
};

RegistrationScene RegistrationSceneOf(uint64_t handle)
{
    if (GetState() == nullptr || handle == 0)
        return RegistrationScene::None;
    auto* component = dynamic_cast<Component*>(ObjectRegistry::Resolve(handle));
    if (component == nullptr)
        return RegistrationScene::None;
    auto* scene = dynamic_cast<Scene*>(ObjectRegistry::Resolve(component->GetScene()));
    return scene != nullptr && scene->IsIsolated() ? RegistrationScene::Isolated : RegistrationScene::World;
}

// Picks the world or isolated list; null when nothing is registered.
std::vector<uint64_t>* RegistrationList(uint64_t handle, std::vector<uint64_t> RenderState::*world,
                                        std::vector<uint64_t> RenderState::*isolated)
{
    switch (RegistrationSceneOf(handle))
    {
    case RegistrationScene::World:
        return &(GetState()->*world);
    case RegistrationScene::Isolated:
        return isolated != nullptr ? &(GetState()->*isolated) : nullptr;
    default:
        return nullptr;
    }
}

bool RegistrationAppend(std::vector<uint64_t>* list, uint64_t handle)
{
    if (list == nullptr || std::find(list->begin(), list->end(), handle) != list->end())
        return false;
    list->push_back(handle);
    return true;
}

void RegistrationSwapRemove(std::vector<uint64_t>& list, uint64_t handle)
{
    const auto found = std::find(list.begin(), list.end(), handle);
    if (found == list.end())
        return;
    *found = list.back();
    list.pop_back();
}

void RegistrationEraseFirst(std::vector<uint64_t>& list, uint64_t handle)
{
    const auto found = std::find(list.begin(), list.end(), handle);
    if (found != list.end())
        list.erase(found);
}
} // namespace

void AddCamera(uint64_t handle)
{
    RegistrationAppend(RegistrationList(handle, &RenderState::cameras, nullptr), handle);
}

void RemoveCamera(uint64_t handle)
{
    if (RenderState* state = GetState())
        RegistrationSwapRemove(state->cameras, handle);
}

void AddLight(uint64_t handle)
{
    RegistrationAppend(RegistrationList(handle, &RenderState::lights, &RenderState::isolatedLights), handle);
}

void RemoveLight(uint64_t handle)
{
    if (RenderState* state = GetState())
    {
        RegistrationSwapRemove(state->lights, handle);
        RegistrationSwapRemove(state->isolatedLights, handle);
    }
}

void AddDecal(uint64_t handle)
{
    std::vector<uint64_t>* list = RegistrationList(handle, &RenderState::decals, &RenderState::isolatedDecals);
    if (list == nullptr)
        return;
    const auto at = std::lower_bound(list->begin(), list->end(), handle);
    if (at == list->end() || *at != handle)
        list->insert(at, handle);
}

void RemoveDecal(uint64_t handle)
{
    if (RenderState* state = GetState())
    {
        std::erase(state->decals, handle);
        std::erase(state->isolatedDecals, handle);
    }
}

void AddEnvironment(uint64_t handle)
{
    RegistrationAppend(RegistrationList(handle, &RenderState::environments, &RenderState::isolatedEnvironments), handle);
}

void RemoveEnvironment(uint64_t handle)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    RegistrationEraseFirst(state->environments, handle);
    RegistrationEraseFirst(state->isolatedEnvironments, handle);
    RegistrationSwapRemove(state->environmentPriorityWarned, handle);
    std::erase_if(state->environmentNotes, [handle](const auto& note) { return note.first == handle; });
}

void AddReflectionProbe(uint64_t handle)
{
    RegistrationAppend(RegistrationList(handle, &RenderState::reflectionProbes, &RenderState::isolatedReflectionProbes), handle);
}

void RemoveReflectionProbe(uint64_t handle)
{
    if (RenderState* state = GetState())
    {
        RegistrationEraseFirst(state->reflectionProbes, handle);
        RegistrationEraseFirst(state->isolatedReflectionProbes, handle);
    }
}

void AddMeshRenderer(uint64_t handle)
{
    if (std::vector<uint64_t>* list = RegistrationList(handle, &RenderState::meshRenderers, &RenderState::isolatedMeshRenderers))
    {
        RegistrationAppend(list, handle);
        MarkLODMemberDirty(handle);
    }
}

void RemoveMeshRenderer(uint64_t handle)
{
    if (RenderState* state = GetState())
    {
        RegistrationSwapRemove(state->meshRenderers, handle);
        RegistrationSwapRemove(state->isolatedMeshRenderers, handle);
        MarkLODMemberDirty(handle);
    }
}

void AddSkinnedMeshRenderer(uint64_t handle)
{
    if (std::vector<uint64_t>* list =
            RegistrationList(handle, &RenderState::skinnedMeshRenderers, &RenderState::isolatedSkinnedMeshRenderers))
    {
        RegistrationAppend(list, handle);
        MarkLODMemberDirty(handle);
    }
}

void RemoveSkinnedMeshRenderer(uint64_t handle)
{
    if (RenderState* state = GetState())
    {
        RegistrationSwapRemove(state->skinnedMeshRenderers, handle);
        RegistrationSwapRemove(state->isolatedSkinnedMeshRenderers, handle);
        MarkLODMemberDirty(handle);
    }
}

void AddProceduralRenderer(uint64_t handle)
{
    RegistrationAppend(RegistrationList(handle, &RenderState::proceduralRenderers, &RenderState::isolatedProceduralRenderers), handle);
}

void RemoveProceduralRenderer(uint64_t handle)
{
    if (RenderState* state = GetState())
    {
        RegistrationSwapRemove(state->proceduralRenderers, handle);
        RegistrationSwapRemove(state->isolatedProceduralRenderers, handle);
        MarkLODMemberDirty(handle);
    }
}

void AddObjectShadow(uint64_t handle)
{
    if (RegistrationSceneOf(handle) != RegistrationScene::World)
        return;
    auto& list = GetState()->objectShadows;
    if (std::none_of(list.begin(), list.end(), [handle](const ObjectShadowRecord& r) { return r.handle == handle; }))
        list.push_back({handle, 0});
}

void RemoveObjectShadow(uint64_t handle)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    auto& list = state->objectShadows;
    const auto found = std::find_if(list.begin(), list.end(), [handle](const ObjectShadowRecord& r) { return r.handle == handle; });
    if (found == list.end())
        return;
    *found = list.back();
    list.pop_back();
}

void MarkLODMemberDirty(uint64_t renderer)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    const auto found = state->lodMembers.find(renderer);
    if (found != state->lodMembers.end() && found->second.slot < state->lodGroups.size())
        state->lodGroups[found->second.slot].dirty = 1;
}

void ClearLODGroupSlot(uint32_t slot)
{
    if (RenderState* state = GetState(); state != nullptr)
        ClearLODGroupSlot(*state, slot);
}

void ClearLODGroupSlot(RenderState& state, uint32_t slot)
{
    if (slot >= state.lodGroups.size())
        return;
    for (uint64_t member : state.lodGroups[slot].members)
    {
        const auto found = state.lodMembers.find(member);
        if (found != state.lodMembers.end() && found->second.slot == slot)
        {
            state.lodMemberTotal -= found->second.weight;
            state.lodMembers.erase(found);
        }
    }
    state.lodGroups[slot].members.clear();
}

void AddLODGroup(uint64_t handle)
{
    RenderState* state = GetState();
    if (state == nullptr || handle == 0 || ObjectRegistry::Resolve(handle) == nullptr)
        return;
    uint32_t freeSlot = UINT32_MAX;
    for (uint32_t i = 0; i < state->lodGroups.size(); ++i)
    {
        if (state->lodGroups[i].group == handle)
            return;
        if (state->lodGroups[i].group == 0 && freeSlot == UINT32_MAX)
            freeSlot = i;
    }
    if (freeSlot == UINT32_MAX)
    {
        freeSlot = static_cast<uint32_t>(state->lodGroups.size());
        state->lodGroups.emplace_back();
    }
    ClearLODGroupSlot(freeSlot);
    state->lodGroups[freeSlot].group = handle;
    state->lodGroups[freeSlot].dirty = 1;
}

void RemoveLODGroup(uint64_t handle)
{
    RenderState* state = GetState();
    if (state == nullptr || handle == 0)
        return;
    for (uint32_t i = 0; i < state->lodGroups.size(); ++i)
        if (state->lodGroups[i].group == handle)
        {
            ClearLODGroupSlot(i);
            state->lodGroups[i].group = 0;
            return;
        }
}
} // namespace Quillfern::RenderSystem

namespace Quillfern
{
void Light::OnEnable() { RenderSystem::AddLight(GetHandle()); }
void Light::OnDisable() { RenderSystem::RemoveLight(GetHandle()); }
void MeshRenderer::OnEnable() { RenderSystem::AddMeshRenderer(GetHandle()); }
void MeshRenderer::OnDisable() { RenderSystem::RemoveMeshRenderer(GetHandle()); }
void SkinnedMeshRenderer::OnEnable() { RenderSystem::AddSkinnedMeshRenderer(GetHandle()); }
void SkinnedMeshRenderer::OnDisable() { RenderSystem::RemoveSkinnedMeshRenderer(GetHandle()); }
void Environment::OnEnable() { RenderSystem::AddEnvironment(GetHandle()); }
void Environment::OnDisable() { RenderSystem::RemoveEnvironment(GetHandle()); }
void Decal::OnEnable() { RenderSystem::AddDecal(GetHandle()); }
void Decal::OnDisable() { RenderSystem::RemoveDecal(GetHandle()); }
void ReflectionProbe::OnEnable() { RenderSystem::AddReflectionProbe(GetHandle()); }
void ReflectionProbe::OnDisable() { RenderSystem::RemoveReflectionProbe(GetHandle()); }
void LODGroup::OnEnable() { RenderSystem::AddLODGroup(GetHandle()); }
void LODGroup::OnDisable() { RenderSystem::RemoveLODGroup(GetHandle()); }
void ObjectShadow::OnEnable() { RenderSystem::AddObjectShadow(GetHandle()); }
void ObjectShadow::OnDisable() { RenderSystem::RemoveObjectShadow(GetHandle()); }
// A renderer enabled again starts unseen: what a frame found while it was last enabled says nothing now.
void ProceduralRenderer::OnEnable()
{
    seenThisFrame = 0;
    RenderSystem::AddProceduralRenderer(GetHandle());
}
void ProceduralRenderer::OnDisable() { RenderSystem::RemoveProceduralRenderer(GetHandle()); }
} // namespace Quillfern

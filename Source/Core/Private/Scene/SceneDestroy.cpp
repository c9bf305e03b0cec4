// Destruction: requests mark at once, the end-of-frame flush frees children before parents and
// components in reverse order, and scene teardown.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "SceneModelInternal.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Quillfern
{
namespace
{
// The record of the nearest enclosing prefab instance, starting at `start` and walking up; null when none.
PrefabInstanceRecord* EnclosingInstanceRecord(const SceneObject* start)
{
    for (const SceneObject* walk = start; walk != nullptr; walk = walk->parent)
    {
        if (walk->instanceIndex == 0 || walk->scene == nullptr || walk->scene->instances.size() < walk->instanceIndex)
            continue;
        return walk->scene->instances[walk->instanceIndex - 1];
    }
    return nullptr;
}

void ForgetPath(const SceneObject* start, uint64_t path)
{
    if (path == 0)
        return;
    if (PrefabInstanceRecord* record = EnclosingInstanceRecord(start))
        PrefabCompose::ForgetInstancePath(*record, path);
}

// OnDestroy then OnRelease under one depth bracket, each gated, then the instance freed.
void ReleaseComponent(Component* component, bool runCallbacks)
{
    if (component->isBehavior == 1)
        static_cast<Behavior*>(component)->RemoveFromUpdateLists();
    if (runCallbacks)
    {
        SceneSystem::CallbackScope depth;
        if (component->CanRunLifecycle())
            component->OnDestroy();
        if (component->CanRunLifecycle())
            component->OnRelease();
    }
    SceneSystem::UnmapHandle(component->GetHandle());
    TypeRegistry::DestroyInstance(component);
}

void FlushComponent(uint64_t handle)
{
    Component* component = Component::Resolve(handle);
    if (component == nullptr || component->destroyed != 1)
        return;
    ForgetPath(component->owner, component->prefabPath);
    if (component->isBehavior == 1)
        static_cast<Behavior*>(component)->RemoveFromUpdateLists();
    {
        SceneSystem::CallbackScope depth;
        if (component->CanRunLifecycle())
            component->OnDestroy();
        if (component->CanRunLifecycle())
            component->OnRelease();
    }
    // The callbacks cannot add components (refused under the depth), but the owner is read afresh.
    if (SceneObject* owner = component->owner)
    {
        for (auto entry = owner->components.begin(); entry != owner->components.end(); ++entry)
        {
            if (entry->Instance == component)
            {
                owner->components.erase(entry);
                break;
            }
        }
    }
    SceneSystem::UnmapHandle(handle);
    TypeRegistry::DestroyInstance(component);
}

// Where the last nulled slot was: teardown frees objects in join order or, down a chain of children,
// in reverse, so the next one sits right beside it. A stale position (another scene, a shorter list)
// costs only a longer search.
struct ForgetHint
{
    const Scene* Owner = nullptr;
    size_t Index = 0;
};
ForgetHint forgetHint;

// The slot holding object, searched outward from the hint; the list's size when it is not there.
size_t FindSlotNear(const std::pmr::vector<SceneObject*>& list, const SceneObject* object, size_t hint)
{
    const size_t size = list.size();
    if (hint > size)
        hint = size;
    size_t below = hint, above = hint;
    while (below > 0 || above < size)
    {
        if (above < size)
        {
            if (list[above] == object)
                return above;
            ++above;
        }
        if (below > 0)
        {
            --below;
            if (list[below] == object)
                return below;
        }
    }
    return size;
}

void FlushObject(uint64_t handle)
{
    SceneObject* object = SceneObject::Resolve(handle);
    if (object == nullptr || object->destroyed != 1)
        return;
    object->DetachAndDestroyNow(true);
}
} // namespace

void SceneModel::ForgetSceneObject(Scene& scene, SceneObject* object)
{
    std::pmr::vector<SceneObject*>& list = scene.objects;
    if (scene.state != 2)
    {
        // A live scene loses few objects at a time, mostly recent ones: the search starts at the back.
        const auto found = std::find(list.rbegin(), list.rend(), object);
        if (found != list.rend())
            list.erase(std::next(found).base());
        return;
    }
    const size_t hint = forgetHint.Owner == &scene ? forgetHint.Index : list.size();
    const size_t slot = FindSlotNear(list, object, hint);
    if (slot == list.size())
        return;
    list[slot] = nullptr;
    forgetHint = {&scene, slot};
}

void SceneObject::Destroy()
{
    if (destroyed != 0)
        return;
    SceneSystem::Get().destroyQueue.push_back({DestroyRequest::KindObject, GetHandle()});
    MarkDestroyed();
}

void SceneObject::MarkDestroyed()
{
    if (destroyed != 0)
        return;
    destroyed = 1;
    NoteHierarchyChange();
    for (size_t i = 0; i < components.size(); ++i)
    {
        const ComponentEntry entry = components[i];
        if (entry.Instance != nullptr)
            entry.Instance->MarkDestroyed(entry.Type);
    }
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->MarkDestroyed();
}

void SceneObject::DetachAndDestroyNow(bool runCallbacks)
{
    if (std::pmr::vector<SceneObject*>* list = SceneModel::SiblingList(*this))
        SceneModel::EraseFirst(*list, this);
    DestroyNow(runCallbacks);
}

void SceneObject::ForgetPrefabPaths()
{
    bool any = prefabPath != 0;
    for (const ComponentEntry& entry : components)
        any = any || (entry.Instance != nullptr && entry.Instance->prefabPath != 0);
    if (!any)
        return;
    // The object's own instance record (when it is an instance root) holds its content's paths, not
    // its own: the walk starts at the parent.
    PrefabInstanceRecord* record = EnclosingInstanceRecord(parent);
    if (record == nullptr)
        return;
    if (prefabPath != 0)
        PrefabCompose::ForgetInstancePath(*record, prefabPath);
    for (const ComponentEntry& entry : components)
        if (entry.Instance != nullptr && entry.Instance->prefabPath != 0)
            PrefabCompose::ForgetInstancePath(*record, entry.Instance->prefabPath);
}

void SceneObject::DestroyNow(bool runCallbacks)
{
    NoteHierarchyChange();
    while (!children.empty())
    {
        SceneObject* child = children.front();
        children.erase(children.begin());
        child->DestroyNow(runCallbacks);
    }
    // A scene being torn down drops its instance records whole; their entries for freed nodes hold
    // handles that no longer resolve, so erasing them one by one would be wasted work.
    if (scene == nullptr || scene->state != 2)
        ForgetPrefabPaths();
    // Indexed from the back: a callback may mark other components but cannot add or remove any.
    for (size_t i = components.size(); i-- > 0;)
    {
        if (i >= components.size())
            continue;
        if (Component* component = components[i].Instance)
            ReleaseComponent(component, runCallbacks);
    }
    components.clear();
    if (scene != nullptr)
    {
        if (instanceIndex != 0)
            scene->ReleaseInstanceRecord(instanceIndex);
        SceneModel::ForgetSceneObject(*scene, this);
    }
    SceneSystem::UnmapHandle(GetHandle());
    TypeRegistry::DestroyInstance(this);
}

namespace SceneSystem
{
void DestroyObject(uint64_t objectHandle)
{
    SceneObject* object = SceneObject::Resolve(objectHandle);
    if (object != nullptr && Get().initialized)
        object->Destroy();
}

void DestroyComponent(uint64_t componentHandle)
{
    Component* component = Component::Resolve(componentHandle);
    if (component != nullptr && Get().initialized)
        component->Destroy();
}

void FlushDestroyQueue()
{
    SceneSystemState& state = Get();
    std::pmr::vector<DestroyRequest> pass{Memory::GetResource(MemoryTag::Scene)};
    for (uint32_t passIndex = 0; passIndex < MaxDestroyPasses && !state.destroyQueue.empty(); ++passIndex)
    {
        // Requests made while this pass runs (from OnDestroy) land in the emptied queue: the next pass.
        pass.clear();
        pass.swap(state.destroyQueue);
        for (const DestroyRequest& request : pass)
        {
            switch (request.kind)
            {
            case DestroyRequest::KindScene:
                if (Scene::Resolve(request.handle) != nullptr)
                    TeardownScene(request.handle);
                break;
            case DestroyRequest::KindComponent:
                FlushComponent(request.handle);
                break;
            case DestroyRequest::KindObject:
                FlushObject(request.handle);
                break;
            default:
                break;
            }
        }
    }
    if (!state.destroyQueue.empty())
    {
        // Dropping them would leave marked objects in their scene for good (a later unload skips them,
        // since they are destroyed already): they wait for the next flush instead.
        QF_LOG_WARN("Scene", "FlushDestroyQueue: {} destruction request(s) left after {} passes, carried to the next frame",
                    state.destroyQueue.size(), MaxDestroyPasses);
    }
}

void TeardownScene(uint64_t sceneHandle)
{
    Scene* scene = Scene::Resolve(sceneHandle);
    if (scene == nullptr)
        return;
    SceneSystemState& state = Get();

    // Normally every object is gone by now (the unload queued each root before the scene). Objects
    // still here (their destruction still waiting, or a scene never registered) go with the scene so
    // that none keeps pointing at it.
    while (!scene->roots.empty())
    {
        SceneObject* root = scene->roots.front();
        if (root->scene != scene || root->parent != nullptr)
        {
            scene->roots.erase(scene->roots.begin());
            continue;
        }
        root->DetachAndDestroyNow(root->destroyed != 0);
    }
    while (!scene->objects.empty())
    {
        SceneObject* stray = scene->objects.back();
        if (stray == nullptr || stray->scene != scene)
        {
            scene->objects.pop_back();
            continue;
        }
        stray->DetachAndDestroyNow(false);
    }

    if (forgetHint.Owner == scene)
        forgetHint = {};
    SceneModel::EraseFirst(state.scenes, sceneHandle);
    SceneModel::EraseFirst(state.worldScenes, sceneHandle);
    if (state.primaryScene == sceneHandle)
        state.primaryScene = state.worldScenes.empty() ? 0 : state.worldScenes.front();

    for (const uint64_t held : scene->heldAssets)
    {
        Object* object = ObjectRegistry::Resolve(held);
        if (object != nullptr && TypeRegistry::IsA(object->GetType(), Asset::StaticType()))
            AssetDatabase::ReleaseRef(static_cast<Asset*>(object));
    }
    scene->heldAssets.clear();

    const bool isolated = scene->isolated != 0;
    scene->~Scene();
    Memory::Free(scene);
    if (!isolated)
        EventBus::Get().Publish(SceneUnloadedEvent{sceneHandle});
}
} // namespace SceneSystem
} // namespace Quillfern

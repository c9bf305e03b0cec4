// The run-time entry points of composition: instantiating into a scene, detached trees, the last
// lifecycle step of every composition, and the prefab-link queries.
#include <Quillfern/Core/PrefabCompose.h>

#include "PrefabComposeInternal.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <cmath>

namespace Quillfern
{
using namespace PrefabComposeInternal;

namespace
{
const char* const Category = "Scene";

// The instantiation entry points refuse silently before start-up, inside lifecycle callbacks and for
// the zero guid.
bool MayCompose(const Guid& prefab)
{
    const SceneSystemState& system = SceneSystem::Get();
    return system.initialized != 0 && system.callbackDepth <= 0 && !prefab.IsZero();
}

// Zero or NaN compare as "different" the way the placement rule wants: NaN != 0 is true.
bool IsPlacementGiven(const Vec3& position, const Quat& rotation)
{
    return position.x != 0.0f || position.y != 0.0f || position.z != 0.0f || rotation.x != 0.0f ||
           rotation.y != 0.0f || rotation.z != 0.0f || rotation.w != 1.0f;
}
} // namespace

namespace PrefabCompose
{
void FinishComposition(ComposeContext& context, SceneObject* root, bool runAll)
{
    if (root == nullptr)
        return;
    root->MarkTransformDirty();
    ClassifySubtree(root);
    if (context.detached != 0)
        return;
    root->RefreshActiveInHierarchy();
    if (runAll)
    {
        root->RunCreateCallbacks();
        return;
    }
    // A re-merge reused most nodes: only the components this composition made are new to their scene.
    for (const ComposeContext::CreatedComponent& entry : context.createdComponents)
    {
        Component* component = entry.Instance;
        if (component == nullptr || component->destroyed != 0)
            continue;
        {
            SceneSystem::CallbackScope scope;
            if (component->CanRunLifecycle())
                component->OnCreate();
        }
        if (!component->IsActiveAndEnabled())
            continue;
        if (component->isBehavior != 0)
            static_cast<Behavior*>(component)->AddToUpdateLists();
        SceneSystem::CallbackScope scope;
        if (component->CanRunLifecycle())
            component->OnEnable();
    }
}

uint64_t Instantiate(const Guid& prefab, uint64_t sceneHandle, uint64_t parentHandle, const Vec3& position,
                     const Quat& rotation)
{
    if (!MayCompose(prefab))
        return 0;
    SceneObject* parent = SceneObject::Resolve(parentHandle);
    Scene* target = nullptr;
    if (parent != nullptr)
    {
        if (parent->destroyed != 0)
            return 0;
        // Children live in their parent's scene; a detached parent has none to offer.
        if (parent->scene == nullptr)
        {
            QF_LOG_WARN(Category, "Instantiate: the parent belongs to no scene");
            return 0;
        }
        target = parent->scene;
    }
    else
    {
        target = Scene::Resolve(sceneHandle);
    }
    if (target == nullptr)
        target = Scene::Resolve(SceneSystem::Get().primaryScene);
    if (target == nullptr || target->state != 1)
    {
        QF_LOG_WARN(Category, "Instantiate: no loaded target scene");
        return 0;
    }

    ComposeContext context;
    context.targetScene = target;
    std::pmr::vector<Guid> chainGuids(&context.scratch);
    PrefabAsset* leaf = nullptr;
    SceneObject* root = ComposeChain(context, prefab, nullptr, nullptr, Guid{}, false, parent, -1, 0, {}, {},
                                     &chainGuids, &leaf);
    if (root == nullptr)
        return 0;
    RecordInstance(context, *target, root, prefab, chainGuids, leaf, 0);
    if (IsPlacementGiven(position, rotation))
    {
        root->SetLocalPosition(position);
        root->SetLocalRotation(rotation);
    }
    const uint64_t handle = root->GetHandle();
    // A prefab with more than one top-level row leaves the others beside the root; they are as new to the
    // scene as the root and get the same last step, in sibling order.
    // Found among the objects this composition made (few), not by walking the scene's roots (many).
    std::pmr::vector<uint64_t> others(&context.scratch);
    for (uint64_t created : context.createdObjects)
    {
        const SceneObject* object = SceneObject::Resolve(created);
        if (object != nullptr && object != root && object->parent == parent)
            others.push_back(created);
    }
    if (others.size() > 1)
    {
        const auto& siblings = parent != nullptr ? parent->children : target->roots;
        others.clear();
        for (SceneObject* sibling : siblings)
            if (sibling != root && context.createdObjects.count(sibling->GetHandle()) != 0)
                others.push_back(sibling->GetHandle());
    }
    FinishComposition(context, root, true);
    for (uint64_t other : others)
        if (SceneObject* object = SceneObject::Resolve(other))
            FinishComposition(context, object, true);
    return handle;
}

uint64_t InstantiateDetached(const Guid& prefab)
{
    if (!MayCompose(prefab))
        return 0;
    ComposeContext context;
    context.detached = 1;
    SceneObject* root = ComposeChain(context, prefab, nullptr, nullptr, Guid{}, false, nullptr, -1, 0, {}, {},
                                     nullptr, nullptr);
    // A detached tree is reachable only through the returned root: any other parentless object made here
    // (a second top-level row, or everything when the root failed) would never be freed.
    uint32_t dropped = 0;
    for (uint64_t handle : std::pmr::vector<uint64_t>(context.createdObjects.begin(), context.createdObjects.end(),
                                                      SceneResource()))
    {
        SceneObject* object = SceneObject::Resolve(handle);
        if (object == nullptr || object == root || object->parent != nullptr)
            continue;
        object->DetachAndDestroyNow(false);
        ++dropped;
    }
    if (dropped != 0)
        QF_LOG_WARN(Category, "InstantiateDetached: {} extra top-level object(s) of prefab {} dropped", dropped,
                    prefab.ToString());
    if (root == nullptr)
        return 0;
    FinishComposition(context, root, true);
    return root->GetHandle();
}

void DestroyDetached(uint64_t objectHandle)
{
    SceneObject* object = SceneObject::Resolve(objectHandle);
    if (object == nullptr)
        return;
    if (object->scene != nullptr || object->parent != nullptr)
    {
        QF_LOG_WARN(Category, "DestroyDetached on an object that belongs to a scene. Use Destroy");
        return;
    }
    object->DetachAndDestroyNow(false);
}

bool IsPrefabLinked(uint64_t objectHandle)
{
    const SceneObject* object = SceneObject::Resolve(objectHandle);
    return object != nullptr && (object->instanceIndex != 0 || object->prefabPath != 0);
}

bool IsPrefabInstanceRoot(uint64_t objectHandle)
{
    const SceneObject* object = SceneObject::Resolve(objectHandle);
    return object != nullptr && object->instanceIndex != 0;
}
} // namespace PrefabCompose
} // namespace Quillfern

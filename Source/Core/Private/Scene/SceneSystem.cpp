// Scene system: the state record, start-up and shutdown, scenes, object creation and the stage loops.
// Destruction and teardown are in SceneDestroy.cpp.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "SceneModelInternal.h"

#include <cmath>
#include <new>
#include <utility>

namespace Quillfern
{
namespace
{
SceneSystemState* AdoptedState = nullptr;

// The frame-stage owner token: an address no other module has.
const char StageOwnerToken = 0;

template <typename T> void ReleaseStorage(std::pmr::vector<T>& list)
{
    std::pmr::vector<T> empty{list.get_allocator()};
    list.swap(empty);
}

// One stage loop. Both lists are re-read at each step and their lengths taken once, so scenes and
// behaviours added during the stage run from the next one on and removed ones (null slots) are skipped.
template <std::pmr::vector<Behavior*> Scene::*List, void (Behavior::*Callback)()> void RunStage()
{
    SceneSystemState& state = SceneSystem::Get();
    if (!state.initialized)
        return;
    GameplayTickScope tick;
    const size_t sceneCount = state.worldScenes.size();
    for (size_t sceneIndex = 0; sceneIndex < sceneCount && sceneIndex < state.worldScenes.size(); ++sceneIndex)
    {
        Scene* scene = Scene::Resolve(state.worldScenes[sceneIndex]);
        if (scene == nullptr || scene->state != 1)
            continue;
        const size_t count = (scene->*List).size();
        for (size_t index = 0; index < count && index < (scene->*List).size(); ++index)
        {
            Behavior* behavior = (scene->*List)[index];
            // Component::IsActiveAndEnabled spelled out: this test runs for every listed behaviour each stage.
            if (behavior == nullptr || behavior->destroyed != 0 || static_cast<uint8_t>(behavior->_enabledSelf) != 1 ||
                behavior->owner == nullptr || behavior->owner->activeInHierarchy != 1)
                continue;
            (behavior->*Callback)();
        }
    }
}
} // namespace

SceneSystemState& SceneSystem::Get()
{
    static SceneSystemState own;
    return AdoptedState != nullptr ? *AdoptedState : own;
}

void SceneSystem::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::SceneSystem, &Get()); }

void SceneSystem::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::SceneSystem))
        AdoptedState = static_cast<SceneSystemState*>(host);
}

bool SceneSystem::Initialize()
{
    SceneSystemState& state = Get();
    if (state.initialized)
        return true;
    state.mainThread = std::this_thread::get_id();
    TypeRegistry::Start();
    Object::StaticType();
    Component::StaticType();
    Behavior::StaticType();
    UnresolvedComponent::StaticType();
    Scene::StaticType();
    SceneObject::StaticType();
    SceneAsset::StaticType();
    PrefabAsset::StaticType();
    TypeRegistry::RunStaticRegistrars();
    SceneSerializer::RegisterImporters();
    FrameStages::Register(FrameStage::FixedUpdate, 1, &RunFixedUpdate, nullptr, &StageOwnerToken);
    FrameStages::Register(FrameStage::Update, 1, &RunUpdate, nullptr, &StageOwnerToken);
    FrameStages::Register(FrameStage::LateUpdate, 1, &RunLateUpdate, nullptr, &StageOwnerToken);
    FrameStages::Register(FrameStage::EndFrame, 1, &RunEndFrame, nullptr, &StageOwnerToken);
    state.initialized = 1;
    QF_LOG_INFO("Scene", "SceneSystem initialized");
    return true;
}

void SceneSystem::Terminate()
{
    SceneSystemState& state = Get();
    if (!state.initialized)
        return;
    CancelSceneLoads();
    UnloadAllScenes();
    // Requests carried past one flush's pass limit are finished here, so nothing outlives its scene.
    // Each object or component is queued at most once, so the loop ends.
    while (!state.destroyQueue.empty())
        FlushDestroyQueue();
    SceneSerializer::ClearRowObserver();
    SceneSerializer::UnregisterImporters();
    FrameStages::Unregister(&StageOwnerToken);
    state.handleScenes = FlatU64Map<Scene*>{Memory::GetResource(MemoryTag::Scene)};
    ReleaseStorage(state.scenes);
    ReleaseStorage(state.worldScenes);
    ReleaseStorage(state.pendingLoads);
    ReleaseStorage(state.finishedLoads);
    ReleaseStorage(state.destroyQueue);
    state.loadBudget = 0.002;
    state.primaryScene = 0;
    state.playing = 1;
    state.initialized = 0;
    QF_LOG_INFO("Scene", "SceneSystem terminated");
}

bool SceneSystem::IsInitialized() { return Get().initialized != 0; }

bool SceneSystem::IsMainThread()
{
    const SceneSystemState& state = Get();
    return !state.initialized || std::this_thread::get_id() == state.mainThread;
}

Scene* SceneSystem::CreateSceneRecord(std::string_view name, bool registerScene, bool isolated)
{
    void* memory = Memory::Allocate(sizeof(Scene), MemoryTag::Scene, alignof(Scene));
    Scene* scene = new (memory) Scene();
    scene->name.assign(name);
    scene->isolated = isolated ? 1 : 0;
    if (registerScene)
        RegisterScene(scene);
    else
        scene->state = 0;
    return scene;
}

void SceneSystem::RegisterScene(Scene* scene)
{
    if (scene == nullptr)
        return;
    SceneSystemState& state = Get();
    const uint64_t handle = scene->GetHandle();
    scene->state = 1;
    state.scenes.push_back(handle);
    if (scene->isolated != 0)
        return;
    state.worldScenes.push_back(handle);
    if (state.primaryScene == 0 || Scene::Resolve(state.primaryScene) == nullptr)
        state.primaryScene = handle;
}

uint64_t SceneSystem::CreateScene(std::string_view name)
{
    if (!Get().initialized)
    {
        QF_LOG_WARN("Scene", "CreateScene before SceneSystem::Initialize");
        return 0;
    }
    const uint64_t handle = CreateSceneRecord(name, true, false)->GetHandle();
    EventBus::Get().Publish(SceneLoadedEvent{handle});
    return handle;
}

uint64_t SceneSystem::CreateIsolatedScene(std::string_view name)
{
    if (!Get().initialized)
    {
        QF_LOG_WARN("Scene", "CreateIsolatedScene before SceneSystem::Initialize");
        return 0;
    }
    return CreateSceneRecord(name, true, true)->GetHandle();
}

void SceneSystem::SetPrimaryScene(uint64_t sceneHandle)
{
    const Scene* scene = Scene::Resolve(sceneHandle);
    if (scene == nullptr)
        return;
    if (scene->isolated != 0)
    {
        QF_LOG_WARN("Scene", "SetPrimaryScene ignored '{}' (an isolated scene isn't part of the world)", scene->name);
        return;
    }
    Get().primaryScene = sceneHandle;
}

uint64_t SceneSystem::GetPrimaryScene() { return Get().primaryScene; }

std::span<const uint64_t> SceneSystem::GetWorldScenes()
{
    const SceneSystemState& state = Get();
    return {state.worldScenes.data(), state.worldScenes.size()};
}

uint32_t SceneSystem::GetIsolatedSceneCount()
{
    const SceneSystemState& state = Get();
    return static_cast<uint32_t>(state.scenes.size() - state.worldScenes.size());
}

void SceneSystem::UnloadScene(uint64_t sceneHandle)
{
    SceneSystemState& state = Get();
    Scene* scene = Scene::Resolve(sceneHandle);
    if (scene == nullptr || !state.initialized || scene->state == 2)
        return;
    scene->state = 2;
    if (scene->isolated == 0)
        EventBus::Get().Publish(SceneUnloadingEvent{sceneHandle});
    // A subscriber may have torn the scene down meanwhile; the handle tells.
    scene = Scene::Resolve(sceneHandle);
    if (scene == nullptr)
        return;
    const std::pmr::vector<SceneObject*> roots = scene->roots;
    for (SceneObject* root : roots)
        root->Destroy();
    state.destroyQueue.push_back({DestroyRequest::KindScene, sceneHandle});
}

void SceneSystem::UnloadAllScenes()
{
    const std::pmr::vector<uint64_t> scenes = Get().scenes;
    for (const uint64_t handle : scenes)
        UnloadScene(handle);
}

void SceneSystem::RequestReplaceScenes(const Guid& sceneAsset, uint64_t keepSceneHandle)
{
    SceneSystemState& state = Get();
    if (!state.initialized)
        return;
    state.replaceRequested = 1;
    state.replaceGuid = sceneAsset;
    state.replaceKeepScene = keepSceneHandle;
}

void SceneSystem::SetPlaying(bool playing) { Get().playing = playing ? 1 : 0; }
bool SceneSystem::IsPlaying() { return Get().playing != 0; }

void SceneSystem::SetLoadBudget(double seconds)
{
    // A negative or NaN budget would stall every load: it is taken as no time slice beyond one step.
    Get().loadBudget = seconds >= 0.0 ? seconds : 0.0;
}

double SceneSystem::GetLoadBudget() { return Get().loadBudget; }

uint64_t SceneSystem::CreateObject(std::string_view name, uint64_t sceneHandle, uint64_t parentHandle)
{
    SceneSystemState& state = Get();
    if (!state.initialized || state.callbackDepth > 0)
        return 0;
    Scene* named = Scene::Resolve(sceneHandle);
    SceneObject* parent = SceneObject::Resolve(parentHandle);
    Scene* target = nullptr;
    if (parent != nullptr)
    {
        if (parent->destroyed != 0)
            return 0;
        // A child always shares its parent's scene: a parent elsewhere cannot take it.
        if (parent->scene == nullptr)
        {
            QF_LOG_ERROR("Scene", "CreateObject: parent '{}' belongs to no scene. Object '{}' not created", parent->name, name);
            return 0;
        }
        if (named != nullptr && named != parent->scene)
        {
            QF_LOG_ERROR("Scene", "CreateObject: parent '{}' belongs to scene '{}', not '{}'. Object '{}' not created",
                         parent->name, parent->scene->name, named->name, name);
            return 0;
        }
        target = parent->scene;
    }
    else
    {
        target = named;
    }
    if (target == nullptr)
        target = Scene::Resolve(state.primaryScene);
    if (target == nullptr || target->state != 1)
    {
        QF_LOG_WARN("Scene", "CreateObject: no loaded target scene");
        return 0;
    }
    auto* object = static_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    if (object == nullptr)
        return 0;
    object->name.assign(name);
    object->AttachToScene(target, parent, -1);
    object->RefreshActiveInHierarchy();
    return object->GetHandle();
}

Scene* SceneSystem::FindSceneOfHandle(uint64_t handle)
{
    const SceneSystemState& state = Get();
    Scene* const* found = state.handleScenes.Find(handle);
    return found != nullptr ? *found : nullptr;
}

void SceneSystem::MapHandle(uint64_t handle, Scene* scene)
{
    if (handle == 0)
        return;
    // Objects and components join and leave scenes through here, whichever code links them.
    SceneObject::NoteHierarchyChange();
    if (scene == nullptr)
        Get().handleScenes.Erase(handle);
    else
        Get().handleScenes[handle] = scene;
}

void SceneSystem::UnmapHandle(uint64_t handle)
{
    SceneObject::NoteHierarchyChange();
    Get().handleScenes.Erase(handle);
}

void SceneSystem::RunFixedUpdate(void*, void*) { RunStage<&Scene::fixedUpdateList, &Behavior::OnFixedUpdate>(); }
void SceneSystem::RunUpdate(void*, void*) { RunStage<&Scene::updateList, &Behavior::OnUpdate>(); }
void SceneSystem::RunLateUpdate(void*, void*) { RunStage<&Scene::lateUpdateList, &Behavior::OnLateUpdate>(); }

void SceneSystem::RunEndFrame(void*, void*)
{
    SceneSystemState& state = Get();
    if (!state.initialized)
        return;
    FlushDestroyQueue();
    SceneSerializer::ReplaceScenes();
    const std::pmr::vector<uint64_t> scenes = state.scenes;
    for (const uint64_t handle : scenes)
        if (Scene* scene = Scene::Resolve(handle))
            scene->CompactLists();
}
} // namespace Quillfern

// SceneObject: reflection, hierarchy, activation, lifecycle walks and components. Transforms are in
// SceneObjectTransform.cpp, destruction in SceneDestroy.cpp.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "SceneModelInternal.h"

#include <algorithm>
#include <utility>

namespace Quillfern
{
QF_REFLECT(SceneObject)
{
    type.Creatable();
    QF_FIELD(name);
    QF_FIELD(_activeSelf, Attr::Hidden());
    QF_FIELD(_localPosition);
    QF_FIELD(_localRotation);
    QF_FIELD(_localScale);
}

namespace SceneModel
{
bool IsBehaviorType(const TypeInfo* type) { return type != nullptr && TypeRegistry::IsA(type, Behavior::StaticType()); }

std::pmr::vector<SceneObject*>* SiblingList(SceneObject& object)
{
    if (object.parent != nullptr)
        return &object.parent->children;
    if (object.scene != nullptr)
        return &object.scene->roots;
    return nullptr;
}
} // namespace SceneModel

using SceneModel::IsBehaviorType;

uint64_t SceneObject::hierarchyVersion = 0;
uint64_t SceneObject::transformChanges = 0;

namespace
{
// Enters or leaves the lists and calls OnEnable/OnDisable for one component whose activity changed.
void ApplyActivity(const ComponentEntry& entry, bool active)
{
    Component* component = entry.Instance;
    if (IsBehaviorType(entry.Type))
    {
        Behavior* behavior = static_cast<Behavior*>(component);
        if (active)
            behavior->AddToUpdateLists();
        else
            behavior->RemoveFromUpdateLists();
    }
    SceneSystem::CallbackScope depth;
    if (component->CanRunLifecycle())
    {
        if (active)
            component->OnEnable();
        else
            component->OnDisable();
    }
}

bool IsSelfOrAncestorOf(const SceneObject* candidate, const SceneObject* object)
{
    for (const SceneObject* walk = object; walk != nullptr; walk = walk->parent)
        if (walk == candidate)
            return true;
    return false;
}
} // namespace

SceneObject* SceneObject::Resolve(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), SceneObject::StaticType()))
        return nullptr;
    return static_cast<SceneObject*>(object);
}

uint64_t SceneObject::GetScene() const { return scene != nullptr ? scene->GetHandle() : 0; }
uint64_t SceneObject::GetParent() const { return parent != nullptr ? parent->GetHandle() : 0; }

uint64_t SceneObject::GetChild(uint32_t index) const
{
    return index < children.size() && children[index] != nullptr ? children[index]->GetHandle() : 0;
}

uint64_t SceneObject::FindChild(std::string_view childName) const
{
    for (const SceneObject* child : children)
        if (child != nullptr && child->destroyed == 0 && child->name == childName)
            return child->GetHandle();
    return 0;
}

uint32_t SceneObject::GetSiblingIndex() const
{
    const std::pmr::vector<SceneObject*>* list = SceneModel::SiblingList(const_cast<SceneObject&>(*this));
    if (list == nullptr)
        return 0;
    const auto found = std::find(list->begin(), list->end(), this);
    return found != list->end() ? static_cast<uint32_t>(found - list->begin()) : 0;
}

void SceneObject::SetSiblingIndex(uint32_t index)
{
    if (SceneSystem::IsInCallback() || destroyed != 0)
        return;
    std::pmr::vector<SceneObject*>* list = parent != nullptr ? &parent->children : (scene != nullptr ? &scene->roots : nullptr);
    if (list == nullptr)
        return;
    const auto found = std::find(list->begin(), list->end(), this);
    if (found == list->end())
        return;
    NoteHierarchyChange();
    list->erase(found);
    list->insert(list->begin() + std::min<size_t>(index, list->size()), this);
}

void SceneObject::AttachToScene(Scene* target, SceneObject* newParent, int32_t siblingIndex)
{
    NoteHierarchyChange();
    parent = newParent;
    std::pmr::vector<SceneObject*>* list = newParent != nullptr ? &newParent->children : (target != nullptr ? &target->roots : nullptr);
    if (list != nullptr)
    {
        if (siblingIndex >= 0 && static_cast<size_t>(siblingIndex) < list->size())
            list->insert(list->begin() + siblingIndex, this);
        else
            list->push_back(this);
    }
    AssignSceneRecursive(target);
    // A subtree read while detached holds matrices of its old placement.
    MarkTransformDirty();
}

void SceneObject::AssignSceneRecursive(Scene* target)
{
    scene = target;
    if (target != nullptr)
    {
        target->objects.push_back(this);
        SceneSystem::MapHandle(GetHandle(), target);
        for (const ComponentEntry& entry : components)
            if (entry.Instance != nullptr)
                SceneSystem::MapHandle(entry.Instance->GetHandle(), target);
    }
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->AssignSceneRecursive(target);
}

void SceneObject::MoveToScene(Scene* oldScene, Scene* newScene)
{
    NoteHierarchyChange();
    for (const ComponentEntry& entry : components)
    {
        if (entry.Instance == nullptr)
            continue;
        if (IsBehaviorType(entry.Type))
            static_cast<Behavior*>(entry.Instance)->RemoveFromUpdateLists();
        SceneSystem::MapHandle(entry.Instance->GetHandle(), newScene);
    }
    // An instance root's index is a position in its own scene's records: the record moves with it, or
    // the new scene would later release an unrelated instance's record in its place.
    if (instanceIndex != 0 && oldScene != nullptr && oldScene != newScene)
    {
        PrefabInstanceRecord* record = newScene != nullptr ? oldScene->TakeInstanceRecord(instanceIndex) : nullptr;
        // With nowhere to go the record stays with the old scene.
        instanceIndex = record != nullptr ? newScene->AddInstanceRecord(record) : 0;
    }
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->MoveToScene(oldScene, newScene);
    if (oldScene != nullptr)
        SceneModel::EraseFirst(oldScene->objects, this);
    if (newScene != nullptr)
        newScene->objects.push_back(this);
    SceneSystem::MapHandle(GetHandle(), newScene);
    scene = newScene;
}

void SceneObject::SetParent(uint64_t parentHandle, bool keepWorldPose)
{
    if (SceneSystem::IsInCallback() || destroyed != 0 || scene == nullptr)
        return;
    SceneObject* newParent = parentHandle != 0 ? SceneObject::Resolve(parentHandle) : nullptr;
    if (newParent != nullptr)
    {
        if (newParent == parent)
            return;
        if (newParent->destroyed != 0 || newParent->scene == nullptr || IsSelfOrAncestorOf(this, newParent))
            return;
    }
    else if (parent == nullptr)
    {
        return; // already a root
    }

    Vec3 worldPosition;
    Quat worldRotation;
    Vec3 worldScale;
    if (keepWorldPose)
    {
        const Vec4 column = GetWorldMatrix().Column(3);
        worldPosition = {column.x, column.y, column.z};
        worldRotation = GetWorldRotation();
        worldScale = GetWorldScale();
    }

    NoteHierarchyChange();
    if (std::pmr::vector<SceneObject*>* list = SceneModel::SiblingList(*this))
        SceneModel::EraseFirst(*list, this);

    Scene* oldScene = scene;
    Scene* newScene = newParent != nullptr ? newParent->scene : scene;
    const bool sceneChanged = newScene != oldScene;
    if (sceneChanged)
        MoveToScene(oldScene, newScene);

    parent = newParent;
    if (newParent != nullptr)
        newParent->children.push_back(this);
    else
        scene->roots.push_back(this);

    if (keepWorldPose)
    {
        if (newParent != nullptr)
        {
            _localPosition = newParent->InverseTransformPoint(worldPosition);
            _localRotation = SceneModel::InverseRotation(newParent->GetWorldRotation()) * worldRotation;
            const Vec3 parentScale = newParent->GetWorldScale();
            if (std::fabs(parentScale.x) > 1e-5f)
                _localScale.x = worldScale.x / parentScale.x;
            if (std::fabs(parentScale.y) > 1e-5f)
                _localScale.y = worldScale.y / parentScale.y;
            if (std::fabs(parentScale.z) > 1e-5f)
                _localScale.z = worldScale.z / parentScale.z;
        }
        else
        {
            _localPosition = worldPosition;
            _localRotation = worldRotation;
            _localScale = worldScale;
        }
        ClassifyScale();
    }

    MarkTransformDirty();
    PropagateActive(newParent != nullptr ? newParent->activeInHierarchy != 0 : true);
    if (sceneChanged)
        RejoinUpdateLists();
}

void SceneObject::SetActive(bool active)
{
    if (SceneSystem::IsInCallback() || destroyed != 0 || _activeSelf == active)
        return;
    _activeSelf = active;
    ReapplyActive();
}

void SceneObject::ReapplyActive() { PropagateActive(parent != nullptr ? parent->activeInHierarchy != 0 : true); }

void SceneObject::PropagateActive(bool parentActive)
{
    const uint8_t now = (parentActive && _activeSelf) ? 1 : 0;
    const uint8_t before = activeInHierarchy;
    activeInHierarchy = now;
    if (before != now)
        NoteHierarchyChange();
    if (before != now && destroyed == 0)
    {
        // Indexed: a callback may destroy components (which only marks them) but cannot add any.
        for (size_t i = 0; i < components.size(); ++i)
        {
            const ComponentEntry entry = components[i];
            if (entry.Instance == nullptr || entry.Instance->destroyed != 0 || !entry.Instance->_enabledSelf)
                continue;
            ApplyActivity(entry, now != 0);
        }
    }
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->PropagateActive(now != 0);
}

void SceneObject::RefreshActiveInHierarchy()
{
    const bool parentActive = parent != nullptr ? parent->activeInHierarchy != 0 : true;
    activeInHierarchy = (parentActive && _activeSelf) ? 1 : 0;
    NoteHierarchyChange();
    for (SceneObject* child : children)
        child->RefreshActiveInHierarchy();
}

void SceneObject::RunOnCreate()
{
    for (size_t i = 0; i < components.size(); ++i)
    {
        Component* component = components[i].Instance;
        if (component == nullptr)
            continue;
        SceneSystem::CallbackScope depth;
        if (component->CanRunLifecycle())
            component->OnCreate();
    }
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->RunOnCreate();
}

void SceneObject::RunOnEnable()
{
    if (activeInHierarchy == 1)
    {
        for (size_t i = 0; i < components.size(); ++i)
        {
            const ComponentEntry entry = components[i];
            if (entry.Instance == nullptr || !entry.Instance->_enabledSelf || entry.Instance->destroyed != 0)
                continue;
            ApplyActivity(entry, true);
        }
    }
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->RunOnEnable();
}

void SceneObject::RunCreateCallbacks()
{
    RunOnCreate();
    RunOnEnable();
}

void SceneObject::RejoinUpdateLists()
{
    for (const ComponentEntry& entry : components)
        if (entry.Instance != nullptr && entry.Instance->IsActiveAndEnabled() && IsBehaviorType(entry.Type))
            static_cast<Behavior*>(entry.Instance)->AddToUpdateLists();
    for (SceneObject* child : children)
        child->RejoinUpdateLists();
}

Component* SceneObject::CreateComponentInstance(const TypeInfo* type)
{
    if (type == nullptr)
    {
        QF_LOG_WARN("Scene", "AddComponent: null type");
        return nullptr;
    }
    if ((type->Flags & (TypeComponent | TypeAbstract)) != TypeComponent || type->Create == nullptr)
    {
        QF_LOG_WARN("Scene", "AddComponent: type hash {:x} isn't a concrete creatable component", type->Hash);
        return nullptr;
    }
    if (!TypeRegistry::IsA(type, Component::StaticType()))
    {
        QF_LOG_WARN("Scene", "AddComponent: type hash {:x} doesn't derive from Component", type->Hash);
        return nullptr;
    }
    return static_cast<Component*>(TypeRegistry::CreateInstance(type, MemoryTag::Scene));
}

uint64_t SceneObject::AddComponent(const TypeInfo* type)
{
    if (SceneSystem::IsInCallback() || destroyed != 0)
        return 0;
    Component* component = CreateComponentInstance(type);
    if (component == nullptr)
        return 0;
    const uint64_t handle = component->GetHandle();
    component->owner = this;
    NoteHierarchyChange();
    components.push_back({type, component});
    if (scene != nullptr)
        SceneSystem::MapHandle(handle, scene);
    {
        SceneSystem::CallbackScope depth;
        if (component->CanRunLifecycle())
            component->OnCreate();
    }
    // OnCreate may have destroyed it (that only marks it); the handle stays valid until the end of frame.
    if (component->IsActiveAndEnabled())
        ApplyActivity({type, component}, true);
    return handle;
}

void SceneObject::AttachComponent(const TypeInfo* type, Component* component)
{
    InsertComponentAt(type, component, static_cast<uint32_t>(components.size()));
}

void SceneObject::InsertComponentAt(const TypeInfo* type, Component* component, uint32_t index)
{
    if (component == nullptr)
        return;
    component->owner = this;
    NoteHierarchyChange();
    components.insert(components.begin() + std::min<size_t>(index, components.size()), {type, component});
    if (scene != nullptr)
        SceneSystem::MapHandle(component->GetHandle(), scene);
}

void SceneObject::SetComponentIndex(uint64_t componentHandle, uint32_t index)
{
    if (SceneSystem::IsInCallback())
        return;
    Component* component = Component::Resolve(componentHandle);
    if (component == nullptr || destroyed != 0 || component->destroyed != 0)
        return;
    const auto found = std::find_if(components.begin(), components.end(),
                                    [component](const ComponentEntry& entry) { return entry.Instance == component; });
    if (found == components.end())
        return;
    const ComponentEntry entry = *found;
    NoteHierarchyChange();
    components.erase(found);
    components.insert(components.begin() + std::min<size_t>(index, components.size()), entry);
}

uint64_t SceneObject::GetComponentAt(uint32_t index) const
{
    return index < components.size() && components[index].Instance != nullptr ? components[index].Instance->GetHandle() : 0;
}

uint64_t SceneObject::FindComponentOfType(const TypeInfo* type) const
{
    if (type == nullptr)
        return 0;
    for (const ComponentEntry& entry : components)
        if (entry.Instance != nullptr && entry.Instance->destroyed == 0 && TypeRegistry::IsA(entry.Type, type))
            return entry.Instance->GetHandle();
    return 0;
}

uint64_t SceneObject::FindComponentInChildrenOfType(const TypeInfo* type, bool includeInactive) const
{
    if (destroyed != 0 || (activeInHierarchy == 0 && !includeInactive))
        return 0;
    const uint64_t own = FindComponentOfType(type);
    if (own != 0 && ObjectRegistry::Resolve(own) != nullptr)
        return own;
    for (const SceneObject* child : children)
    {
        if (child == nullptr || child->destroyed != 0)
            continue;
        if (const uint64_t found = child->FindComponentInChildrenOfType(type, includeInactive))
            return found;
    }
    return 0;
}
} // namespace Quillfern

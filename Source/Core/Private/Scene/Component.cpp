#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

namespace Quillfern
{
QF_REFLECT(Component)
{
    type.Flags(TypeComponent).Abstract(); // every class deriving from it inherits the component flag
    QF_FIELD(_enabledSelf, Attr::Hidden());
}

// Kept data is applied by the scene system, never through fields; it is never created by type.
QF_REFLECT(UnresolvedComponent) {}

QF_REFLECT(Behavior) { type.Abstract(); }

namespace
{
bool IsBehaviorType(const TypeInfo* type) { return type != nullptr && TypeRegistry::IsA(type, Behavior::StaticType()); }

// The type of the component's entry in its owner's list; null when it has no owner or no entry.
const TypeInfo* PairTypeOf(const Component& component)
{
    if (component.owner == nullptr)
        return nullptr;
    for (const ComponentEntry& entry : component.owner->components)
        if (entry.Instance == &component)
            return entry.Type;
    return nullptr;
}
} // namespace

Component* Component::Resolve(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), Component::StaticType()))
        return nullptr;
    return static_cast<Component*>(object);
}

uint64_t Component::GetObject() const { return owner != nullptr ? owner->GetHandle() : 0; }

uint64_t Component::GetScene() const
{
    return owner != nullptr && owner->scene != nullptr ? owner->scene->GetHandle() : 0;
}

bool Component::IsActiveAndEnabled() const
{
    return static_cast<uint8_t>(_enabledSelf) == 1 && owner != nullptr && owner->activeInHierarchy == 1 && destroyed == 0;
}

bool Component::CanRunLifecycle() const
{
    if (isBehavior != 1)
        return true;
    return owner != nullptr && owner->scene != nullptr && owner->scene->isolated == 0 && SceneSystem::Get().playing == 1;
}

void Component::InvokeOnDisable()
{
    if (CanRunLifecycle())
        OnDisable();
}

void Component::SetEnabled(bool enabled)
{
    if (SceneSystem::IsInCallback() || destroyed == 1 || enabled == _enabledSelf)
        return;
    const bool wasActive = _enabledSelf && owner != nullptr && owner->activeInHierarchy != 0;
    _enabledSelf = enabled;
    const bool isActive = enabled && owner != nullptr && owner->activeInHierarchy != 0;
    if (wasActive == isActive)
        return;
    if (IsBehaviorType(PairTypeOf(*this)))
    {
        Behavior* behavior = static_cast<Behavior*>(this);
        if (isActive)
            behavior->AddToUpdateLists();
        else
            behavior->RemoveFromUpdateLists();
    }
    SceneSystem::CallbackScope depth;
    if (CanRunLifecycle())
    {
        if (isActive)
            OnEnable();
        else
            OnDisable();
    }
}

void Component::MarkDestroyed(const TypeInfo* pairType)
{
    if (destroyed == 1)
        return;
    const bool wasActive = IsActiveAndEnabled();
    destroyed = 1;
    SceneObject::NoteHierarchyChange();
    if (!wasActive)
        return;
    if (IsBehaviorType(pairType))
        static_cast<Behavior*>(this)->RemoveFromUpdateLists();
    SceneSystem::CallbackScope depth;
    InvokeOnDisable();
}

void Component::Destroy()
{
    if (destroyed == 1)
        return;
    SceneSystem::Get().destroyQueue.push_back({DestroyRequest::KindComponent, GetHandle()});
    const TypeInfo* pairType = PairTypeOf(*this);
    MarkDestroyed(pairType != nullptr ? pairType : Component::StaticType());
}

uint8_t Behavior::GetUpdateMask() const
{
    const TypeInfo* type = GetType();
    const Attribute* ticks = type != nullptr ? type->FindAttribute(AttributeHash::BehaviorTicks) : nullptr;
    if (ticks == nullptr || ticks->Value.TypeHash != BuiltinHash::I64)
        return 0;
    return static_cast<uint8_t>(*static_cast<const int64_t*>(ticks->Value.Data()));
}

namespace
{
void Join(std::pmr::vector<Behavior*>& list, int32_t& position, Behavior* behavior)
{
    if (position != -1)
        return;
    position = static_cast<int32_t>(list.size());
    list.push_back(behavior);
}

void Leave(std::pmr::vector<Behavior*>* list, int32_t& position, const Behavior* behavior)
{
    if (position == -1)
        return;
    if (list != nullptr && static_cast<size_t>(position) < list->size() && (*list)[position] == behavior)
        (*list)[position] = nullptr;
    position = -1;
}
} // namespace

void Behavior::AddToUpdateLists()
{
    if (owner == nullptr || owner->scene == nullptr)
        return;
    Scene& scene = *owner->scene;
    const uint8_t mask = GetUpdateMask();
    if ((mask & 1) != 0)
        Join(scene.updateList, updateIndex, this);
    if ((mask & 2) != 0)
        Join(scene.fixedUpdateList, fixedUpdateIndex, this);
    if ((mask & 4) != 0)
        Join(scene.lateUpdateList, lateUpdateIndex, this);
}

void Behavior::RemoveFromUpdateLists()
{
    Scene* scene = owner != nullptr ? owner->scene : nullptr;
    Leave(scene != nullptr ? &scene->updateList : nullptr, updateIndex, this);
    Leave(scene != nullptr ? &scene->fixedUpdateList : nullptr, fixedUpdateIndex, this);
    Leave(scene != nullptr ? &scene->lateUpdateList : nullptr, lateUpdateIndex, this);
}
} // namespace Quillfern

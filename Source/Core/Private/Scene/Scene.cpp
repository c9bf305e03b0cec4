#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>

#include <utility>

namespace Quillfern
{
// Scenes are made by the scene system only, never by type hash.
QF_REFLECT(Scene) { QF_FIELD(name); }

Scene::~Scene()
{
    for (PrefabInstanceRecord*& record : instances)
    {
        if (record != nullptr)
            PrefabCompose::DestroyInstanceRecord(record);
        record = nullptr;
    }
}

Scene* Scene::Resolve(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || object->GetType() != Scene::StaticType())
        return nullptr;
    return static_cast<Scene*>(object);
}

uint64_t Scene::GetRoot(uint32_t index) const
{
    return index < roots.size() && roots[index] != nullptr ? roots[index]->GetHandle() : 0;
}

uint64_t Scene::FindObject(std::string_view objectName) const
{
    for (const SceneObject* object : objects)
        if (object != nullptr && object->destroyed == 0 && object->name == objectName)
            return object->GetHandle();
    return 0;
}

uint32_t Scene::CountLiveObjects() const
{
    uint32_t count = 0;
    for (const SceneObject* object : objects)
        count += object != nullptr && object->destroyed == 0 ? 1 : 0;
    return count;
}

namespace
{
void Visit(SceneObject* object, Scene::ObjectCallback callback, void* userData)
{
    if (object->destroyed != 0)
        return;
    const uint64_t handle = object->GetHandle();
    callback(object, userData);
    // The callback may have freed the object or changed its children: each child is looked up by index
    // and its handle checked when reached.
    if (ObjectRegistry::Resolve(handle) != object)
        return;
    for (size_t i = 0; i < object->children.size(); ++i)
    {
        SceneObject* child = object->children[i];
        const uint64_t childHandle = child != nullptr ? child->GetHandle() : 0;
        if (childHandle == 0 || SceneObject::Resolve(childHandle) != child)
            continue;
        Visit(child, callback, userData);
        if (ObjectRegistry::Resolve(handle) != object)
            return;
    }
}

void Compact(std::pmr::vector<Behavior*>& list, int32_t Behavior::*position)
{
    size_t kept = 0;
    for (Behavior* behavior : list)
    {
        if (behavior == nullptr)
            continue;
        behavior->*position = static_cast<int32_t>(kept);
        list[kept++] = behavior;
    }
    list.resize(kept);
}
} // namespace

void Scene::ForEachObject(ObjectCallback callback, void* userData) const
{
    if (callback == nullptr)
        return;
    const uint64_t self = GetHandle();
    for (size_t i = 0; i < roots.size(); ++i)
    {
        SceneObject* root = roots[i];
        if (root == nullptr || SceneObject::Resolve(root->GetHandle()) != root)
            continue;
        Visit(root, callback, userData);
        if (ObjectRegistry::Resolve(self) != this)
            return;
    }
}

void Scene::CompactLists()
{
    Compact(updateList, &Behavior::updateIndex);
    Compact(fixedUpdateList, &Behavior::fixedUpdateIndex);
    Compact(lateUpdateList, &Behavior::lateUpdateIndex);
}

uint32_t Scene::AddInstanceRecord(PrefabInstanceRecord* record)
{
    // Without reuse, every instance ever made would keep a slot, and every walk over the records pays for
    // all of them.
    while (!freeInstanceSlots.empty())
    {
        const uint32_t index = freeInstanceSlots.back();
        freeInstanceSlots.pop_back();
        if (index != 0 && index <= instances.size() && instances[index - 1] == nullptr)
        {
            instances[index - 1] = record;
            return index;
        }
    }
    instances.push_back(record);
    return static_cast<uint32_t>(instances.size());
}

PrefabInstanceRecord* Scene::TakeInstanceRecord(uint32_t index)
{
    if (index == 0 || index > instances.size() || instances[index - 1] == nullptr)
        return nullptr;
    PrefabInstanceRecord* record = std::exchange(instances[index - 1], nullptr);
    freeInstanceSlots.push_back(index);
    return record;
}

void Scene::ReleaseInstanceRecord(uint32_t index)
{
    if (index == 0 || index > instances.size())
        return;
    PrefabInstanceRecord*& record = instances[index - 1];
    if (record == nullptr)
        return;
    // The record owns its leaf prefab reference: destroying it gives that reference back.
    PrefabCompose::DestroyInstanceRecord(record);
    record = nullptr;
    freeInstanceSlots.push_back(index);
}
} // namespace Quillfern

#include "World/WorldItems.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Quillfern;

QF_REFLECT(WorldItems)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_itemsRoot);
    QF_FIELD(_containersRoot);
    QF_FIELD(_storesRoot);
    QF_FIELD(_itemPrefabs);
    QF_FIELD(_containerPrefabs);
    QF_FIELD(_storePrefabs);
    QF_FIELD(_storeNames);
}

namespace
{
WorldItems* EnabledWorldItems = nullptr;

const char* KindWord(WorldItemKind kind)
{
    switch (kind)
    {
    case WorldItemKind::Stack: return "stack";
    case WorldItemKind::Container: return "box";
    case WorldItemKind::Store: return "store";
    }
    return "stack";
}

Quat HalfTurn(float degrees, float ax, float ay, float az)
{
    const float half = degrees * std::numbers::pi_v<float> / 360.0f;
    const float s = std::sin(half);
    return {ax * s, ay * s, az * s, std::cos(half)};
}
} // namespace

WorldItems* WorldItems::Instance()
{
    return EnabledWorldItems;
}

Quat WorldItems::EulerRotation(const Vec3& degrees)
{
    return HalfTurn(degrees.y, 0, 1, 0) * HalfTurn(degrees.x, 1, 0, 0) * HalfTurn(degrees.z, 0, 0, 1);
}

bool WorldItems::Apply(const ItemEventHeader& header, std::span<const Item> items)
{
    Setup();
    switch (header.eventType)
    {
    case 1: Spawn(WorldItemKind::Container, header, items); return true;
    case 2: Remove(WorldItemKind::Container, header.id); return true;
    case 3:
        if (!items.empty())
            Spawn(WorldItemKind::Stack, header, items);
        return true;
    case 4: Remove(WorldItemKind::Stack, header.id); return true;
    case 5: Spawn(WorldItemKind::Store, header, items); return true;
    case 6: Remove(WorldItemKind::Store, header.id); return true;
    default: return false;
    }
}

void WorldItems::Spawn(WorldItemKind kind, const ItemEventHeader& header, std::span<const Item> items)
{
    Remove(kind, header.id);
    const auto& prefabs = kind == WorldItemKind::Stack       ? _itemPrefabs
                          : kind == WorldItemKind::Container ? _containerPrefabs
                                                             : _storePrefabs;
    const PrefabAsset* prefab = header.view < prefabs.size() ? prefabs[header.view].Resolve() : nullptr;
    if (prefab == nullptr)
    {
        QF_LOG_WARN("World", "no prefab for view {} of a {} spawn", header.view, KindWord(kind));
        return;
    }
    const Handle<SceneObject>& root = kind == WorldItemKind::Stack       ? _itemsRoot
                                      : kind == WorldItemKind::Container ? _containersRoot
                                                                         : _storesRoot;
    const SceneObject* owner = GetOwner();
    const uint64_t scene = owner != nullptr ? owner->GetScene() : 0;
    const uint64_t spawned = PrefabCompose::Instantiate(prefab->assetId, scene, root.Value);
    const Vec3 position{header.position[0], header.position[1], header.position[2]};
    const Vec3 angles{header.angles[0], header.angles[1], header.angles[2]};
    if (SceneObject* object = SceneObject::Resolve(spawned))
    {
        object->SetWorldPosition(position);
        object->SetWorldRotation(EulerRotation(angles));
    }
    WorldItemEntry entry;
    entry.kind = kind;
    entry.id = header.id;
    entry.text = header.name;
    entry.displayName = kind == WorldItemKind::Store && header.view < _storeNames.size()
                            ? std::string(_storeNames[header.view])
                            : header.name;
    entry.position = position;
    entry.angles = angles;
    entry.items.assign(items.begin(), items.end());
    entry.object = Handle<SceneObject>(spawned);
    entries.push_back(std::move(entry));
}

void WorldItems::Remove(WorldItemKind kind, const Id& id)
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const WorldItemEntry& e) { return e.kind == kind && e.id == id; });
    if (found == entries.end())
        return;
    if (found->object.Resolve() != nullptr)
        SceneSystem::DestroyObject(found->object.Value);
    entries.erase(found);
}

void WorldItems::Clear()
{
    for (const WorldItemEntry& entry : entries)
        if (entry.object.Resolve() != nullptr)
            SceneSystem::DestroyObject(entry.object.Value);
    entries.clear();
}

WorldItemEntry* WorldItems::FindEntry(WorldItemKind kind, const Id& id)
{
    for (WorldItemEntry& entry : entries)
        if (entry.kind == kind && entry.id == id)
            return &entry;
    return nullptr;
}

WorldItemEntry* WorldItems::FindById(const Id& id)
{
    for (WorldItemEntry& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

WorldItemEntry* WorldItems::FindByObject(uint64_t object)
{
    for (const SceneObject* current = SceneObject::Resolve(object); current != nullptr;
         current = SceneObject::Resolve(current->GetParent()))
        for (WorldItemEntry& entry : entries)
            if (entry.object.Value == current->GetHandle() && entry.object.Resolve() != nullptr)
                return &entry;
    return nullptr;
}

void WorldItems::Setup()
{
    if (setupDone)
        return;
    setupDone = true;
    std::vector<uint64_t> placed;
    for (const Handle<SceneObject>* root : {&_itemsRoot, &_containersRoot})
    {
        const SceneObject* parent = root->Resolve();
        if (parent == nullptr)
            continue;
        for (uint32_t i = 0; i < parent->GetChildCount(); ++i)
        {
            const uint64_t child = parent->GetChild(i);
            const bool spawned = std::any_of(entries.begin(), entries.end(),
                                             [&](const WorldItemEntry& e) { return e.object.Value == child; });
            if (!spawned)
                placed.push_back(child);
        }
    }
    for (uint64_t object : placed)
        SceneSystem::DestroyObject(object);
}

void WorldItems::OnEnable()
{
    EnabledWorldItems = this;
}

void WorldItems::OnDisable()
{
    // The entries stay with their objects: dropping them here would orphan the objects, and a later spawn
    // of the same kind and id would then leave two in the world instead of replacing the first.
    if (EnabledWorldItems == this)
        EnabledWorldItems = nullptr;
}

void WorldItems::OnUpdate()
{
    Setup();
}

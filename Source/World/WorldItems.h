#pragma once
// WorldItems: the item stacks, containers and stores the server places in the world. Each spawn event
// instantiates the prefab its view number picks under the root of its kind and keeps an entry (kind, id,
// names, pose, the items it carried, the object); a removal destroys the object and drops the entry. The
// inventory screen hands it every item event first, looks entries up by id or by a hit object, and
// changes their item lists in place as later events arrive. Hand-placed stacks and containers under the
// roots are destroyed the first time it runs, so only the server's spawns remain.
#include "Net/WireRecords.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

namespace Quillfern
{
class PrefabAsset;
class SceneObject;
} // namespace Quillfern

// The decoded header of an item-event frame.
using ItemEventHeader = WireItemEvent;

enum class WorldItemKind : uint8_t
{
    Stack = 1,
    Container = 2,
    Store = 3,
};

struct WorldItemEntry
{
    WorldItemKind kind = WorldItemKind::Stack;
    std::array<uint8_t, 16> id{};
    std::string text;        // sent back when the player leaves a store
    std::string displayName; // a store's name from the view table, else the text
    Quillfern::Vec3 position{0, 0, 0};
    Quillfern::Vec3 angles{0, 0, 0}; // Euler degrees
    std::vector<Item> items;
    Quillfern::Handle<Quillfern::SceneObject> object;
};

// Reflected "WorldItems": base Behavior, creatable, ticks OnUpdate; fields _itemsRoot to _storeNames.
class WorldItems : public Quillfern::Behavior
{
    QF_REFLECTED(WorldItems, Quillfern::Behavior)
public:
    using Id = std::array<uint8_t, 16>;

    WorldItems() = default;
    ~WorldItems() override = default;

    static WorldItems* Instance();

    // Types 1 to 6 are world events: true whatever happened. False for every other type.
    bool Apply(const ItemEventHeader& header, std::span<const Item> items);
    void Spawn(WorldItemKind kind, const ItemEventHeader& header, std::span<const Item> items);
    void Remove(WorldItemKind kind, const Id& id);
    void Clear();
    // Pointers stay valid until the next spawn, removal or clear.
    WorldItemEntry* FindEntry(WorldItemKind kind, const Id& id);
    WorldItemEntry* FindById(const Id& id);
    // The entry whose object is this object or one of its ancestors.
    WorldItemEntry* FindByObject(uint64_t object);
    // Once: destroys the hand-placed children of the stack and container roots.
    void Setup();

    // The rotation of Euler angles in degrees: about y, then x, then z, applied z first.
    static Quillfern::Quat EulerRotation(const Quillfern::Vec3& degrees);

    const std::vector<WorldItemEntry>& Entries() const { return entries; }

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    Quillfern::Handle<Quillfern::SceneObject> _itemsRoot;
    Quillfern::Handle<Quillfern::SceneObject> _containersRoot;
    Quillfern::Handle<Quillfern::SceneObject> _storesRoot;
    std::pmr::vector<Quillfern::Handle<Quillfern::PrefabAsset>> _itemPrefabs{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<Quillfern::Handle<Quillfern::PrefabAsset>> _containerPrefabs{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<Quillfern::Handle<Quillfern::PrefabAsset>> _storePrefabs{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<std::string> _storeNames{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};

    // Run-time state: the spawned things in spawn order.
    std::vector<WorldItemEntry> entries;
    bool setupDone = false;
};

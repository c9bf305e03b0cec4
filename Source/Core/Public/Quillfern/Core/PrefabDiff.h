#pragma once
// Prefab instance diff: an instance's overrides are not recorded as it is edited; they are derived on
// demand by comparing the live instance with a fresh, detached composition of its prefab. The result is
// an OverrideLayer that, applied on top of the prefab, reproduces the live instance: property ops for
// fields that differ, removed-object and removed-component ops for prefab nodes that are gone, and
// added-object and added-component ops for live nodes the prefab does not have.
//
//   InstanceDiffReport report;
//   if (PrefabCompose::DiffPrefabInstance(instanceRoot, report, Guid{})) ...show report.properties...
//
// List fields (vectors) and fields of unsupported kinds cannot be expressed by an override op; an edit
// to one of them is reported with one WARN per instance and field so that its loss on save is never
// silent. Main thread only. Log category "Scene".

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/OverrideLayer.h>
#include <Quillfern/Core/Variant.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
class Scene;
struct PrefabInstanceRecord;

// What a diff found, for tools. Containers live under the Scene tag.
struct InstanceDiffReport
{
    struct PropertyChange
    {
        uint64_t node = 0; // the live object or component
        TargetPath target;
        std::pmr::vector<uint64_t> path{Memory::GetResource(MemoryTag::Scene)};
        Variant prefabValue;        // value changes
        uint64_t prefabHandle = 0;  // reference changes: the live counterpart of what the prefab points at
        uint8_t isReference = 0;
    };
    struct RemovedComponent
    {
        uint64_t owner = 0; // the live owner
        TargetPath target;
        uint64_t typeHash = 0;
        uint32_t index = 0; // among the prefab owner's components
    };
    struct RemovedObject
    {
        uint64_t parent = 0; // the live parent
        TargetPath target;
        std::string name;
    };

    std::pmr::vector<PropertyChange> properties{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint64_t> addedComponents{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<RemovedComponent> removedComponents{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint64_t> addedObjects{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<RemovedObject> removedObjects{Memory::GetResource(MemoryTag::Scene)};

    void Clear()
    {
        properties.clear();
        addedComponents.clear();
        removedComponents.clear();
        addedObjects.clear();
        removedObjects.clear();
    }
};

// Diffs the record's live instance against a fresh composition of prefab (the record's own or one of its
// chain). Fills layer (and report when given); true on success.
bool DiffInstanceInternal(PrefabInstanceRecord& record, const Guid& prefab, OverrideLayer& layer,
                          InstanceDiffReport* report);
// Replaces the record's overrides with a fresh diff against its own prefab; on failure the old ones stay.
bool RefreshInstanceOverrides(PrefabInstanceRecord& record);
// RefreshInstanceOverrides for every record of the scene, in order.
void RefreshAllInstanceOverrides(Scene& scene);

namespace PrefabCompose
{
// Differences of an instance root (or of a detached tree, against the given prefab) from the prefab:
// the record's own prefab when prefab is zero, else one of its chain. False when the object is not an
// instance root, the scene system is not started, or the prefab is not in the instance's chain.
bool DiffPrefabInstance(uint64_t objectHandle, InstanceDiffReport& report, const Guid& prefab);
} // namespace PrefabCompose
} // namespace Quillfern

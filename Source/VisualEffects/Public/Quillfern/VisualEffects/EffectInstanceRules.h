#pragma once
// The effect instance's arithmetic that needs no device: how many instances share a GPU batch, the spawn
// sum of a system, and the box a system's bounds mode gives.
//
//   const uint32_t perBatch = EffectInstancesPerBatch(allow, effect.instancingMode, effect.instancingCapacity, total);
//   EffectBox box = ComputeEffectSystemBox(input, world);
#include <Quillfern/Core/Math.h>

#include <cstdint>

namespace Quillfern
{
// The most particles one step may spawn for one system.
constexpr uint32_t EffectSpawnLimit = 4294967040u;

// a + b, at most EffectSpawnLimit (both are counts of at most that).
uint32_t EffectSpawnAdd(uint32_t a, uint32_t b);

// Instances of the effect per GPU batch, from the summed batch-slot bytes of its systems: 1 without
// instancing; Automatic keeps a batch within 1 MiB and 64 instances; Fixed takes the capacity as 1..65535;
// any other mode is 1.
uint32_t EffectInstancesPerBatch(bool allowInstancing, uint32_t instancingMode, uint32_t instancingCapacity, uint64_t totalSlotBytes);

struct EffectBox
{
    Vec3 min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Vec3 max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    bool Valid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
};

// What one system's box is made from.
struct EffectSystemBoxInput
{
    uint8_t boundsMode = 0; // SystemBoundsMode
    bool worldSpace = false;
    bool boundsInWorldSpace = false;
    Vec3 centre;  // the bounds program's roots
    Vec3 size;
    Vec3 padding;
    EffectBox simulated; // the particles' measured bounds, in the system's space
};

// Automatic: the simulated box, or the single point of the system's origin when there is none; any other
// mode: the program's centre (moved into the system's space) ± half the size. Padding widens a valid box
// (never below a point), except in Unbounded.
EffectBox ComputeEffectSystemBox(const EffectSystemBoxInput& input, const Mat4& world);

// Grows box to include a valid system box, given in world space for a world-space system and in the
// effect's local space otherwise.
void GrowEffectWorldBox(EffectBox& box, const EffectBox& system, bool worldSpace, const Mat4& world);
} // namespace Quillfern

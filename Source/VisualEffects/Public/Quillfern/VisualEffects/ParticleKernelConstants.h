#pragma once
// What the host hands the particle kernels: the 88-byte constants pushed to every batch kernel (and to an
// effect's sort-key kernel), the 32-byte tick record of each used slot (read by the kernels through the
// record block's device address), the 20-byte constants of the block-sort and merge passes and the 64-byte
// constants of an output's draw. The kernels and draw programs read them in scalar layout
// (Content/Assets/Engine/Shaders/Include/Particles.glslh), byte for byte as laid out here.
#include <Quillfern/Core/Math.h>

#include <cstddef>
#include <cstdint>

namespace Quillfern
{
struct ParticleKernelConstants
{
    uint32_t capacity = 0;
    uint32_t slotCount = 0;
    uint32_t usedSlots = 0; // slots the dispatch covers
    uint32_t firstSlot = 0;
    uint32_t attributeWords = 0;
    uint32_t outputCount = 0;
    uint32_t updateGroupSize = 1;
    uint32_t needsInit = 0;
    uint64_t tickRecords = 0; // device address of the step's tick-record block
    Vec3 viewPosition{0, 0, 0};
    float sortSign = 1.0f;
    Vec3 viewDirection{0, 0, 0};
    uint32_t sortCapacity = 0;
    uint32_t stripCount = 0;
    uint32_t stripLength = 0; // capacity / strip count, 0 without strips
    uint32_t parentCapacity = 0;
    uint32_t hasParent = 0;
};
static_assert(sizeof(ParticleKernelConstants) == 88 && offsetof(ParticleKernelConstants, tickRecords) == 32 &&
              offsetof(ParticleKernelConstants, viewPosition) == 40 && offsetof(ParticleKernelConstants, sortSign) == 52 &&
              offsetof(ParticleKernelConstants, sortCapacity) == 68 && offsetof(ParticleKernelConstants, hasParent) == 84);

// Tick-record flags.
namespace ParticleTickFlags
{
inline constexpr uint32_t Running = 1;    // the slot's system runs this tick
inline constexpr uint32_t NeedsReset = 2; // the slot's system needs a reset
inline constexpr uint32_t Occupied = 4;
} // namespace ParticleTickFlags

struct ParticleTickRecord
{
    uint32_t flags = 0;
    uint32_t parity = 0; // the list that holds the slot's alive particles during the tick
    uint32_t spawnCount = 0;
    float dt = 0.0f;
    uint32_t tickCounter = 0;
    uint32_t constantsSize = 0; // bytes before the two words per output
    uint64_t constantsAddress = 0;
};
static_assert(sizeof(ParticleTickRecord) == 32 && offsetof(ParticleTickRecord, constantsAddress) == 24);

struct ParticleSortConstants
{
    uint32_t sortCapacity = 0;
    uint32_t mergeBlock = 0;   // 0 for the block sort; runs of this many entries are merged
    uint32_t halfSelector = 0; // the half of the sort keys a merge reads (it writes the other)
    uint32_t last = 0;         // 1: write particle indices to the order buffer
    uint32_t orderOffset = 0;  // in elements
};
static_assert(sizeof(ParticleSortConstants) == 20);

// Pushed with each output's indirect draw: where the system's slot lives in the batch, its parity and
// constants, and the output's sorted order (0: draw in list order).
struct ParticleDrawConstants
{
    uint64_t listsAddress = 0;      // the system's slot in the lists buffer
    uint64_t attributesAddress = 0; // the system's slot in the attributes buffer
    uint32_t capacity = 0;
    uint32_t parity = 0; // the list that holds the alive particles
    uint32_t verticesPerParticle = 0;
    uint32_t tickCounter = 0;
    uint64_t constantsAddress = 0; // the system's current constants upload
    uint64_t orderAddress = 0;     // the output's sorted particle indices; 0 when unsorted or in a shadow pass
    uint32_t passKind = 0;         // the drawing context's mode (2: shadow casters)
    uint32_t stripLength = 0;      // capacity / strip count, 0 without strips
    uint32_t viewParameter = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(ParticleDrawConstants) == 64 && offsetof(ParticleDrawConstants, constantsAddress) == 32 &&
              offsetof(ParticleDrawConstants, orderAddress) == 40 && offsetof(ParticleDrawConstants, viewParameter) == 56);
} // namespace Quillfern

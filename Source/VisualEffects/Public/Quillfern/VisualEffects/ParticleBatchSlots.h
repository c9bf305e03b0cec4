#pragma once
// The slot bookkeeping of a particle batch: which descriptions may share a batch and which batch they may
// join, the lowest free slot taken, slots released (used slots shrinking past trailing empty ones, the frame
// the batch emptied remembered) and when an empty batch is let go: at once when it doesn't instance, after
// the empty lifetime when it does.
//
//   if (ParticleMayShareBatch(desc)) for (batch : batches) if (batch.slots.Accepts(desc)) ...
//   uint32_t slot = batch.slots.Take(&state);
//   batch.slots.Release(slot, frame);
//   if (batch.slots.IsIdleExpired(frame, lifetime)) ... free it ...
#include <Quillfern/VisualEffects/ParticleSystemDesc.h>

#include <cstdint>
#include <vector>

namespace Quillfern
{
// A description may share a batch when its effect instances (a non-zero key handle, a batch capacity above
// 1) and it has no parent and no event targets.
bool ParticleMayShareBatch(const ParticleSystemDesc& desc);

struct ParticleBatchSlots
{
    ParticleBatchKey key;                  // all zero for a batch of one system
    const ParticleSystemDesc* desc = nullptr; // the description of its first system (kept by the batch)
    std::vector<ParticleSystemState*> table; // one entry per slot, null when empty
    uint32_t liveSystems = 0;
    uint32_t usedSlots = 0; // highest occupied slot + 1
    uint64_t emptiedFrame = 0;
    bool orphaned = false;

    explicit ParticleBatchSlots(uint32_t slotCount = 0) : table(slotCount, nullptr) {}
    // Same key, a free slot, and the same capacity, strips, attribute words, output count, CPU and bounds
    // flags and kernels as the batch's first system, whose description has no parent.
    bool Accepts(const ParticleSystemDesc& desc) const;
    // The lowest empty slot, now holding the system; the slot count when the batch is full.
    uint32_t Take(ParticleSystemState* system);
    // Empties the slot; true when that left the batch empty (its emptied frame is then frame).
    bool Release(uint32_t slot, uint64_t frame);
    // An empty batch to free at this frame: at once without a key, else once frame - emptied frame reaches
    // the lifetime.
    bool IsIdleExpired(uint64_t frame, uint32_t emptyLifetime) const;
};
} // namespace Quillfern

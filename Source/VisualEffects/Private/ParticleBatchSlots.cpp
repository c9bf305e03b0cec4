#include <Quillfern/VisualEffects/ParticleBatchSlots.h>

#include <algorithm>

namespace Quillfern
{
bool ParticleMayShareBatch(const ParticleSystemDesc& desc)
{
    return desc.batchKey.asset != 0 && desc.batchCapacity > 1 && desc.parent == nullptr && desc.initializeEventTargets.empty() &&
           desc.updateEventTargets.empty();
}

bool ParticleBatchSlots::Accepts(const ParticleSystemDesc& other) const
{
    if (desc == nullptr || !(key == other.batchKey) || liveSystems >= table.size())
        return false;
    return desc->capacity == other.capacity && desc->stripCount == other.stripCount && desc->attributeWords == other.attributeWords &&
           desc->outputs.size() == other.outputs.size() && desc->cpuSimulated == other.cpuSimulated && desc->bounds == other.bounds &&
           desc->initializeKernel == other.initializeKernel && desc->updateKernel == other.updateKernel && desc->parent == nullptr;
}

uint32_t ParticleBatchSlots::Take(ParticleSystemState* system)
{
    for (uint32_t slot = 0; slot < table.size(); ++slot)
        if (table[slot] == nullptr)
        {
            table[slot] = system;
            ++liveSystems;
            usedSlots = std::max(usedSlots, slot + 1);
            return slot;
        }
    return uint32_t(table.size());
}

bool ParticleBatchSlots::Release(uint32_t slot, uint64_t frame)
{
    if (slot >= table.size() || table[slot] == nullptr)
        return false;
    table[slot] = nullptr;
    --liveSystems;
    while (usedSlots > 0 && table[usedSlots - 1] == nullptr)
        --usedSlots;
    if (liveSystems != 0)
        return false;
    emptiedFrame = frame;
    return true;
}

bool ParticleBatchSlots::IsIdleExpired(uint64_t frame, uint32_t emptyLifetime) const
{
    if (liveSystems != 0)
        return false;
    return key.asset == 0 || (frame >= emptiedFrame && frame - emptiedFrame >= emptyLifetime);
}
} // namespace Quillfern

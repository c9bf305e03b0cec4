// Built-in particle kernel "Merge": merges neighbouring sorted runs of mergeBlock entries of the sort keys
// into runs twice as long, reading the half the selector names and writing the other one (on the last pass
// the particle indices go to the output's offset of the order buffer instead). Each entry finds its place
// by a binary search in the neighbouring run. Groups: (min(sort capacity / 256, 32768), 1, 1); every
// thread strides over the entries the capped groups leave.
#define QUILLFERN_PARTICLE_SORT_CONSTANTS 1
layout(set = 0, binding = 0) buffer ParticleMergeKeys { uvec2 entries[]; } mergeKeys;
layout(set = 0, binding = 1) buffer ParticleMergeOrder { uint indices[]; } mergeOrder;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 256) in;

void main()
{
    const uint capacity = qfnParticleSort.sortCapacity;
    const uint run = max(qfnParticleSort.mergeBlock, 1u);
    const uint source = (qfnParticleSort.halfSelector & 1u) * capacity;
    const uint target = capacity - source;
    const uint threads = gl_NumWorkGroups.x * 256u;
    for (uint i = gl_GlobalInvocationID.x; i < capacity; i += threads)
    {
        const uint pairStart = i / (2u * run) * (2u * run);
        const bool inFirst = i - pairStart < run;
        const uint own = i - pairStart - (inFirst ? 0u : run);
        const uint otherStart = pairStart + (inFirst ? run : 0u);
        const uint otherCount = min(run, capacity - min(otherStart, capacity));
        const uvec2 entry = mergeKeys.entries[source + i];
        // Entries of the first run go before equal ones of the second (entries are distinct anyway
        // except for the padding past the alive particles).
        uint low = 0u;
        uint high = otherCount;
        while (low < high)
        {
            const uint middle = (low + high) / 2u;
            const uvec2 other = mergeKeys.entries[source + otherStart + middle];
            const bool before = inFirst ? qfnParticleSortLess(other, entry) : !qfnParticleSortLess(entry, other);
            if (before)
                low = middle + 1u;
            else
                high = middle;
        }
        const uint place = pairStart + own + low;
        if (qfnParticleSort.last != 0u)
            mergeOrder.indices[qfnParticleSort.orderOffset + place] = entry.y;
        else
            mergeKeys.entries[target + place] = entry;
    }
}
#endif

// Built-in particle kernel "BlockSort": each group sorts one block of min(sort capacity, 1024) entries of
// the sort keys (8 bytes each: key, particle index) in place in the first half; on the last pass it writes
// the particle indices in order at the output's offset of the order buffer instead.
// Groups: (sort capacity / 1024, 1, 1).
#define QUILLFERN_PARTICLE_SORT_CONSTANTS 1
layout(set = 0, binding = 0) buffer ParticleBlockSortKeys { uvec2 entries[]; } blockSortKeys;
layout(set = 0, binding = 1) buffer ParticleBlockSortOrder { uint indices[]; } blockSortOrder;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 256) in;
shared uvec2 blockSortShared[1024];

void main()
{
    const uint size = min(qfnParticleSort.sortCapacity, 1024u);
    const uint base = gl_WorkGroupID.x * 1024u;
    const uint thread = gl_LocalInvocationID.x;
    for (uint k = thread; k < size; k += 256u)
        blockSortShared[k] = blockSortKeys.entries[base + k];
    barrier();
    // Bitonic sort over the block (size is a power of two).
    for (uint run = 2u; run <= size; run <<= 1u)
        for (uint stride = run >> 1u; stride > 0u; stride >>= 1u)
        {
            for (uint k = thread; k < size; k += 256u)
            {
                const uint partner = k ^ stride;
                if (partner > k)
                {
                    const bool ascending = (k & run) == 0u;
                    const uvec2 a = blockSortShared[k];
                    const uvec2 b = blockSortShared[partner];
                    if (qfnParticleSortLess(b, a) == ascending)
                    {
                        blockSortShared[k] = b;
                        blockSortShared[partner] = a;
                    }
                }
            }
            barrier();
        }
    for (uint k = thread; k < size; k += 256u)
    {
        if (qfnParticleSort.last != 0u)
            blockSortOrder.indices[qfnParticleSort.orderOffset + base + k] = blockSortShared[k].y;
        else
            blockSortKeys.entries[base + k] = blockSortShared[k];
    }
}
#endif

// Test particle kernel "sort key": one entry per element of the sort capacity for the system's slot; alive
// particles are keyed by sign x ordinal (their third attribute), the rest sort last. Groups: (sort capacity / 256, 1, 1).
layout(set = 0, binding = 0) readonly buffer ParticleTestKeyLists { uint words[]; } keyLists;
layout(set = 0, binding = 1) readonly buffer ParticleTestKeyAttributes { float words[]; } keyAttributes;
layout(set = 0, binding = 2) writeonly buffer ParticleTestKeyEntries { uvec2 entries[]; } keyEntries;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 256) in;
void main()
{
    const uint slot = qfnParticle.firstSlot;
    const qfnParticleTick tick = qfnParticleLoadTick(slot);
    const uint list = tick.parity & 1u;
    const uint alive = min(keyLists.words[qfnParticleListsBase(slot) + list], qfnParticle.capacity);
    const uint threads = gl_NumWorkGroups.x * 256u;
    for (uint e = gl_GlobalInvocationID.x; e < qfnParticle.sortCapacity; e += threads)
    {
        if (e >= alive)
        {
            keyEntries.entries[e] = uvec2(0xFFFFFFFFu);
            continue;
        }
        const uint index = keyLists.words[qfnParticleListWord(slot, list) + e];
        const float ordinal = keyAttributes.words[qfnParticleAttributeWord(slot, index, 2u)];
        keyEntries.entries[e] = uvec2(qfnParticleEncode(qfnParticle.sortSign * ordinal), index);
    }
}
#endif

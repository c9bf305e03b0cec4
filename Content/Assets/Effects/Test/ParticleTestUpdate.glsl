// Test particle kernel "update": ages each alive particle of a running slot by the tick's dt; those past
// their lifetime go back on the dead stack, the others to the list the arguments step makes current, and
// grow the slot's bounds by the point (index, age, ordinal).
layout(set = 0, binding = 0) buffer ParticleTestUpdateLists { uint words[]; } updateLists;
layout(set = 0, binding = 1) buffer ParticleTestUpdateAttributes { float words[]; } updateAttributes;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main()
{
    uint slot;
    qfnParticleTick tick;
    if (!qfnParticleRunningSlot(slot, tick))
        return;
    const uint base = qfnParticleListsBase(slot);
    const uint parity = tick.parity & 1u;
    if (gl_GlobalInvocationID.x >= min(updateLists.words[base + parity], qfnParticle.capacity))
        return;
    const uint index = updateLists.words[qfnParticleListWord(slot, parity) + gl_GlobalInvocationID.x];
    const uint ageWord = qfnParticleAttributeWord(slot, index, 0u);
    const float age = updateAttributes.words[ageWord] + tick.dt;
    updateAttributes.words[ageWord] = age;
    if (!(age < updateAttributes.words[qfnParticleAttributeWord(slot, index, 1u)]))
    {
        const uint dead = atomicAdd(updateLists.words[base + 2u], 1u);
        updateLists.words[qfnParticleDeadWord(slot) + dead] = index;
        return;
    }
    const uint list = 1u - parity;
    const uint place = atomicAdd(updateLists.words[base + list], 1u);
    updateLists.words[qfnParticleListWord(slot, list) + place] = index;
    const vec3 point = vec3(float(index), age, updateAttributes.words[qfnParticleAttributeWord(slot, index, 2u)]);
    const uint bounds = qfnParticleTickBoundsWord(slot);
    for (uint k = 0u; k < 3u; ++k)
    {
        atomicMin(updateLists.words[bounds + k], qfnParticleEncode(point[k]));
        atomicMax(updateLists.words[bounds + 3u + k], qfnParticleEncode(point[k]));
    }
}
#endif

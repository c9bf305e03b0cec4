// Test particle kernel "initialize": each slot that runs the tick spawns the tick's spawn count, popping
// indices from the dead stack (spawns past the free ones are dropped) into the list the tick's arguments
// step makes current. Attributes: 0 age, 1 lifetime (the first float of the system constants, 1 without
// constants), 2 the spawn's ordinal. Groups: (spawns / 64, used slots, 1).
layout(set = 0, binding = 0) buffer ParticleTestInitLists { uint words[]; } initLists;
layout(set = 0, binding = 1) buffer ParticleTestInitAttributes { float words[]; } initAttributes;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main()
{
    uint slot;
    qfnParticleTick tick;
    if (!qfnParticleRunningSlot(slot, tick) || gl_GlobalInvocationID.x >= tick.spawnCount)
        return;
    const uint base = qfnParticleListsBase(slot);
    const uint free = atomicAdd(initLists.words[base + 2u], 0xFFFFFFFFu);
    if (free == 0u || free > qfnParticle.capacity)
    {
        atomicAdd(initLists.words[base + 2u], 1u);
        return;
    }
    const uint index = initLists.words[qfnParticleDeadWord(slot) + free - 1u];
    const uint list = 1u - (tick.parity & 1u);
    const uint place = atomicAdd(initLists.words[base + list], 1u);
    initLists.words[qfnParticleListWord(slot, list) + place] = index;
    const uint ordinal = atomicAdd(initLists.words[base + 3u], 1u);
    float lifetime = 1.0;
    if (tick.constantsAddress != 0ul && tick.constantsSize >= 4u)
        lifetime = uintBitsToFloat(qfnParticleWordBuffer(tick.constantsAddress).words[0]);
    initAttributes.words[qfnParticleAttributeWord(slot, index, 0u)] = 0.0;
    initAttributes.words[qfnParticleAttributeWord(slot, index, 1u)] = lifetime;
    initAttributes.words[qfnParticleAttributeWord(slot, index, 2u)] = float(ordinal);
}
#endif

// Built-in particle kernel "Reset": empties the slots that need it (every used slot of a fresh batch):
// no particle alive, every index on the dead stack, attributes zero, bounds empty, no draws. Groups:
// (capacity / group size, used slots, 1), possibly capped; the final tick record says which slots need a reset.
layout(set = 0, binding = 0) buffer ParticleResetLists { uint words[]; } resetLists;
layout(set = 0, binding = 1) buffer ParticleResetAttributes { uint words[]; } resetAttributes;
layout(set = 0, binding = 2) buffer ParticleResetArguments { uint words[]; } resetArguments;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main()
{
    const uint slot = gl_WorkGroupID.y;
    const uint first = gl_GlobalInvocationID.x;
    if (slot >= qfnParticle.usedSlots || first >= qfnParticle.capacity)
        return;
    if (qfnParticle.needsInit == 0u && (qfnParticleLoadTick(slot).flags & 2u) == 0u)
        return;
    const uint capacity = qfnParticle.capacity;
    // The groups may be capped below the capacity: every thread strides over the particles they leave.
    // The stack pops index 0 first.
    const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint particle = first; particle < capacity; particle += threads)
    {
        resetLists.words[qfnParticleDeadWord(slot) + particle] = capacity - 1u - particle;
        for (uint column = 0u; column < qfnParticle.attributeWords; ++column)
            resetAttributes.words[qfnParticleAttributeWord(slot, particle, column)] = 0u;
        if (capacity - particle <= threads)
            break;
    }
    if (first != 0u)
        return;
    const uint base = qfnParticleListsBase(slot);
    resetLists.words[base + 0u] = 0u;
    resetLists.words[base + 1u] = 0u;
    resetLists.words[base + 2u] = capacity;
    resetLists.words[base + 3u] = 0u;
    for (uint strip = 0u; strip < qfnParticle.stripCount; ++strip)
        for (uint k = 0u; k < 6u; ++k)
            resetLists.words[qfnParticleStripWord(slot, strip) + k] = 0u;
    if (qfnParticle.hasParent != 0u)
    {
        resetLists.words[qfnParticleEventWord(slot)] = 0u;
        resetLists.words[qfnParticleEventWord(slot) + 1u] = 0u;
    }
    const uint bounds = qfnParticleBoundsWord(slot);
    const uint tickBounds = qfnParticleTickBoundsWord(slot);
    for (uint k = 0u; k < 3u; ++k)
    {
        resetLists.words[bounds + k] = 0xFFFFFFFFu;
        resetLists.words[bounds + 3u + k] = 0u;
        resetLists.words[tickBounds + k] = 0xFFFFFFFFu;
        resetLists.words[tickBounds + 3u + k] = 0u;
    }
    const uint arguments = slot * qfnParticleArgumentsStride();
    resetArguments.words[arguments + 0u] = 0u;
    resetArguments.words[arguments + 1u] = 1u;
    resetArguments.words[arguments + 2u] = 1u;
    for (uint outputIndex = 0u; outputIndex < max(qfnParticle.outputCount, 1u); ++outputIndex)
        for (uint k = 0u; k < 4u; ++k)
            resetArguments.words[qfnParticleDrawWord(slot, outputIndex) + k] = 0u;
    if (qfnParticle.hasParent != 0u)
    {
        const uint events = qfnParticleEventArgumentsWord(slot);
        resetArguments.words[events + 0u] = 0u;
        resetArguments.words[events + 1u] = 1u;
        resetArguments.words[events + 2u] = 1u;
    }
    if (slot == 0u && qfnParticle.needsInit != 0u)
    {
        const uint update = qfnParticleUpdateArgumentsWord();
        resetArguments.words[update + 0u] = 0u;
        resetArguments.words[update + 1u] = qfnParticle.usedSlots;
        resetArguments.words[update + 2u] = 1u;
    }
}
#endif

// Built-in particle kernel "Arguments": closes a tick. For each occupied slot that ran the tick it empties
// the list the tick read (the other becomes current) and publishes the tick's bounds, then writes every occupied slot's dispatch and draw
// arguments from its alive count, and the batch update's dispatch over the largest alive count.
// Dispatched as (1, 1, 1).
layout(set = 0, binding = 0) buffer ParticleArgumentsLists { uint words[]; } argumentsLists;
layout(set = 0, binding = 1) buffer ParticleArgumentsAttributes { uint words[]; } argumentsAttributes;
layout(set = 0, binding = 2) buffer ParticleArgumentsOut { uint words[]; } argumentsOut;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
shared uint argumentsLargest;

// Groups over items, at most 65535: the group count along x every device accepts (a kernel with more work
// than the capped groups cover strides over the rest).
uint ArgumentsGroups(uint items, uint groupSize) { return min(items / groupSize + (items % groupSize != 0u ? 1u : 0u), 65535u); }

void main()
{
    const uint thread = gl_LocalInvocationID.x;
    const uint groupSize = max(qfnParticle.updateGroupSize, 1u);
    if (thread == 0u)
        argumentsLargest = 0u;
    // The attributes are bound with every batch kernel; this one has nothing to do with them.
    if (qfnParticle.capacity == 0u)
        argumentsAttributes.words[0] = 0u;
    barrier();
    for (uint slot = thread; slot < qfnParticle.usedSlots; slot += gl_WorkGroupSize.x)
    {
        const qfnParticleTick tick = qfnParticleLoadTick(slot);
        if ((tick.flags & 4u) == 0u)
            continue;
        const uint base = qfnParticleListsBase(slot);
        const uint parity = tick.parity & 1u;
        uint current = parity;
        if ((tick.flags & 1u) != 0u)
        {
            argumentsLists.words[base + parity] = 0u;
            current = 1u - parity;
            // The bounds of the particles alive after this tick replace the last tick's.
            const uint bounds = qfnParticleBoundsWord(slot);
            const uint tickBounds = qfnParticleTickBoundsWord(slot);
            for (uint k = 0u; k < 6u; ++k)
            {
                argumentsLists.words[bounds + k] = argumentsLists.words[tickBounds + k];
                argumentsLists.words[tickBounds + k] = k < 3u ? 0xFFFFFFFFu : 0u;
            }
            if (qfnParticle.hasParent != 0u)
            {
                // The second word counts the events taken so far: a spawn from an event numbers its
                // particle from it, so ids stay unique across ticks.
                const uint events = qfnParticleEventWord(slot);
                argumentsLists.words[events + 1u] += min(argumentsLists.words[events], qfnParticle.capacity);
                argumentsLists.words[events] = 0u;
                argumentsOut.words[qfnParticleEventArgumentsWord(slot)] = 0u;
            }
        }
        const uint alive = min(argumentsLists.words[base + current], qfnParticle.capacity);
        const uint arguments = slot * qfnParticleArgumentsStride();
        argumentsOut.words[arguments + 0u] = ArgumentsGroups(alive, groupSize);
        argumentsOut.words[arguments + 1u] = 1u;
        argumentsOut.words[arguments + 2u] = 1u;
        for (uint outputIndex = 0u; outputIndex < qfnParticle.outputCount; ++outputIndex)
        {
            // The system constants end with {vertex count, draw kind} per output; kind 2 draws strips
            // whose vertex count already covers the capacity.
            uint vertices = 0u;
            uint kind = 0u;
            if (tick.constantsAddress != 0ul)
            {
                qfnParticleWordBuffer words = qfnParticleWordBuffer(tick.constantsAddress);
                vertices = words.words[tick.constantsSize / 4u + 2u * outputIndex];
                kind = words.words[tick.constantsSize / 4u + 2u * outputIndex + 1u];
            }
            const uint draw = qfnParticleDrawWord(slot, outputIndex);
            argumentsOut.words[draw + 0u] = alive > 0u ? vertices : 0u;
            argumentsOut.words[draw + 1u] = kind == 2u ? min(alive, 1u) : alive;
            argumentsOut.words[draw + 2u] = 0u;
            argumentsOut.words[draw + 3u] = 0u;
        }
        atomicMax(argumentsLargest, alive);
    }
    barrier();
    if (thread == 0u)
    {
        const uint update = qfnParticleUpdateArgumentsWord();
        argumentsOut.words[update + 0u] = ArgumentsGroups(argumentsLargest, groupSize);
        argumentsOut.words[update + 1u] = qfnParticle.usedSlots;
        argumentsOut.words[update + 2u] = 1u;
    }
}
#endif

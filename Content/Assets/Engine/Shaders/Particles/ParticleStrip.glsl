// Built-in particle kernel "Strip": after a tick's update, describes each strip of a slot from the alive
// particles (strip k holds the particle indices [k x length, (k + 1) x length)): its six words are {alive
// count, lowest index, highest index, strip length, the parent slot's alive count (0 without a parent), 0}.
// Groups: (strips / group size, used slots, 1), possibly capped.
layout(set = 0, binding = 0) buffer ParticleStripLists { uint words[]; } stripLists;
layout(set = 0, binding = 1) readonly buffer ParticleStripAttributes { uint words[]; } stripAttributes;
layout(set = 0, binding = 2) readonly buffer ParticleStripParentLists { uint words[]; } stripParentLists;
#include "Particles.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main()
{
    const uint slot = gl_WorkGroupID.y;
    if (slot >= qfnParticle.usedSlots || gl_GlobalInvocationID.x >= qfnParticle.stripCount || qfnParticle.stripLength == 0u)
        return;
    const qfnParticleTick tick = qfnParticleLoadTick(slot);
    if ((tick.flags & 5u) != 5u)
        return;
    // The survivors of this tick are in the list the arguments step makes current.
    const uint list = 1u - (tick.parity & 1u);
    const uint base = qfnParticleListsBase(slot);
    const uint alive = min(stripLists.words[base + list], qfnParticle.capacity);
    uint parentAlive = 0u;
    if (qfnParticle.hasParent != 0u && qfnParticle.attributeWords != 0u && stripAttributes.words.length() > 0)
        parentAlive = stripParentLists.words[0] + stripParentLists.words[1];
    // The groups may be capped below the strip count: every thread strides over the strips they leave.
    const uint threads = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint strip = gl_GlobalInvocationID.x; strip < qfnParticle.stripCount; strip += threads)
    {
        const uint first = strip * qfnParticle.stripLength;
        const uint last = first + qfnParticle.stripLength;
        uint count = 0u;
        uint lowest = 0xFFFFFFFFu;
        uint highest = 0u;
        for (uint k = 0u; k < alive; ++k)
        {
            const uint index = stripLists.words[qfnParticleListWord(slot, list) + k];
            if (index < first || index >= last)
                continue;
            ++count;
            lowest = min(lowest, index);
            highest = max(highest, index);
        }
        const uint words = qfnParticleStripWord(slot, strip);
        stripLists.words[words + 0u] = count;
        stripLists.words[words + 1u] = count > 0u ? lowest : 0u;
        stripLists.words[words + 2u] = count > 0u ? highest : 0u;
        stripLists.words[words + 3u] = qfnParticle.stripLength;
        stripLists.words[words + 4u] = parentAlive;
        stripLists.words[words + 5u] = 0u;
        if (qfnParticle.stripCount - strip <= threads)
            break;
    }
}
#endif

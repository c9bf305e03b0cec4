#include <Quillfern/VisualEffects/ParticleSystemDesc.h>

#include <fmt/format.h>

#include <algorithm>

namespace Quillfern
{
ParticleCreateRefusal CheckParticleCreate(const ParticleSystemDesc& desc, const ParticleCreateFacts& facts)
{
    if (!facts.hasDevice)
        return ParticleCreateRefusal::NoDevice;
    if (desc.capacity == 0 || desc.attributeWords == 0)
        return ParticleCreateRefusal::EmptyLayout;
    const bool cpu = desc.cpuSimulated != 0;
    if (cpu && (desc.stripCount != 0 || desc.parent != nullptr || !desc.initializeEventTargets.empty()
                || !desc.updateEventTargets.empty()))
        return ParticleCreateRefusal::CpuWithLinks;
    if (!cpu && !facts.kernelsUsable)
        return ParticleCreateRefusal::KernelsUnusable;
    if (desc.stripCount != 0 && desc.capacity % desc.stripCount != 0)
        return ParticleCreateRefusal::StripsDontDivide;
    if (desc.stripCount != 0 && !facts.stripKernelUsable)
        return ParticleCreateRefusal::StripKernelMissing;
    if (desc.parent != nullptr && !facts.parentMade)
        return ParticleCreateRefusal::ParentNotMade;
    return ParticleCreateRefusal::None;
}

std::string DescribeParticleCreateRefusal(ParticleCreateRefusal refusal, const ParticleSystemDesc& desc)
{
    switch (refusal)
    {
    case ParticleCreateRefusal::None: return {};
    case ParticleCreateRefusal::NoDevice: return "a particle system wasn't created (nothing renders)";
    case ParticleCreateRefusal::EmptyLayout:
        return "a particle system wasn't created (capacity + attribute count should be above 0)";
    case ParticleCreateRefusal::CpuWithLinks:
        return "a particle system wasn't created (a system the CPU simulates holds no strips, parent or children)";
    case ParticleCreateRefusal::KernelsUnusable:
        return "a particle system wasn't created (its initialize or update shader is unavailable or no kernel)";
    case ParticleCreateRefusal::StripsDontDivide:
        return fmt::format("a particle system wasn't created (its {} strips don't divide its capacity of {})",
                           desc.stripCount, desc.capacity);
    case ParticleCreateRefusal::StripKernelMissing:
        return "a particle system wasn't created (the package's strip kernel didn't load)";
    case ParticleCreateRefusal::ParentNotMade:
        return "a particle system wasn't created (the system its GPU event comes from isn't made)";
    case ParticleCreateRefusal::FeedAllocation:
        return fmt::format("a particle system of capacity {} couldn't allocate its feed", desc.capacity);
    case ParticleCreateRefusal::BufferAllocation:
        return fmt::format("a particle system of capacity {} couldn't allocate its buffers", desc.capacity);
    case ParticleCreateRefusal::SortAllocation:
        return fmt::format("a particle system of capacity {} couldn't allocate its sort's buffers", desc.capacity);
    }
    return {};
}

uint32_t ParticleDispatchGroups(uint64_t work, uint64_t available, uint32_t groupSize, uint32_t maxGroups)
{
    const uint64_t size = std::max<uint32_t>(groupSize, 1);
    const uint64_t items = std::min(work, available);
    const uint64_t groups = items / size + (items % size != 0 ? 1 : 0);
    return uint32_t(std::min<uint64_t>(groups, maxGroups));
}
} // namespace Quillfern

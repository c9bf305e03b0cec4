// The checks made before a GPU particle system is allocated (the first failing one wins, with its own
// warning) and the kernels' group counts bounded by the work and the device.
#include <Quillfern/VisualEffects/ParticleSystemDesc.h>

#include <gtest/gtest.h>

using namespace Quillfern;

namespace
{
ParticleSystemState* const DescTestParent = reinterpret_cast<ParticleSystemState*>(uintptr_t(0x1000));

ParticleSystemDesc DescTestGpu(uint32_t capacity, uint32_t strips)
{
    ParticleSystemDesc desc;
    desc.capacity = capacity;
    desc.stripCount = strips;
    desc.attributeWords = 4;
    return desc;
}
} // namespace

TEST(ParticleCreateChecks, FirstFailingCheckWinsWithItsWarning)
{
    const ParticleCreateFacts ready{true, true, true, true};
    struct Case
    {
        const char* Name;
        ParticleSystemDesc Desc;
        ParticleCreateFacts Facts;
        ParticleCreateRefusal Expected;
        const char* Warning;
    };
    Case cases[] = {
        {"accepted", DescTestGpu(1000, 4), ready, ParticleCreateRefusal::None, ""},
        // No device comes before an empty layout.
        {"no device", DescTestGpu(0, 0), {false, true, true, true}, ParticleCreateRefusal::NoDevice,
         "a particle system wasn't created (nothing renders)"},
        {"zero capacity", DescTestGpu(0, 0), ready, ParticleCreateRefusal::EmptyLayout,
         "a particle system wasn't created (capacity + attribute count should be above 0)"},
        {"zero words", DescTestGpu(16, 0), ready, ParticleCreateRefusal::EmptyLayout,
         "a particle system wasn't created (capacity + attribute count should be above 0)"},
        // A CPU system with strips is refused before its strips are checked against the capacity.
        {"CPU with strips", DescTestGpu(1000, 3), ready, ParticleCreateRefusal::CpuWithLinks,
         "a particle system wasn't created (a system the CPU simulates holds no strips, parent or children)"},
        {"CPU with a child", DescTestGpu(16, 0), ready, ParticleCreateRefusal::CpuWithLinks,
         "a particle system wasn't created (a system the CPU simulates holds no strips, parent or children)"},
        // Unusable kernels come before strips that don't divide.
        {"GPU kernels unusable", DescTestGpu(1000, 3), {true, false, true, true}, ParticleCreateRefusal::KernelsUnusable,
         "a particle system wasn't created (its initialize or update shader is unavailable or no kernel)"},
        {"strips don't divide", DescTestGpu(1000, 3), {true, true, false, true}, ParticleCreateRefusal::StripsDontDivide,
         "a particle system wasn't created (its 3 strips don't divide its capacity of 1000)"},
        {"strip kernel missing", DescTestGpu(1000, 4), {true, true, false, true}, ParticleCreateRefusal::StripKernelMissing,
         "a particle system wasn't created (the package's strip kernel didn't load)"},
        {"parent not made", DescTestGpu(16, 0), {true, true, false, false}, ParticleCreateRefusal::ParentNotMade,
         "a particle system wasn't created (the system its GPU event comes from isn't made)"},
        // A CPU system needs no kernels.
        {"CPU accepted without kernels", DescTestGpu(16, 0), {true, false, false, true}, ParticleCreateRefusal::None, ""},
    };
    cases[3].Desc.attributeWords = 0;
    cases[4].Desc.cpuSimulated = 1;
    cases[5].Desc.cpuSimulated = 1;
    cases[5].Desc.updateEventTargets.push_back({DescTestParent, 2, 3});
    cases[9].Desc.parent = DescTestParent;
    cases[10].Desc.cpuSimulated = 1;
    for (const Case& c : cases)
    {
        const ParticleCreateRefusal refusal = CheckParticleCreate(c.Desc, c.Facts);
        EXPECT_EQ(refusal, c.Expected) << c.Name;
        EXPECT_EQ(DescribeParticleCreateRefusal(refusal, c.Desc), c.Warning) << c.Name;
    }
    // A parent that is made passes.
    ParticleSystemDesc child = DescTestGpu(16, 0);
    child.parent = DescTestParent;
    EXPECT_EQ(CheckParticleCreate(child, ready), ParticleCreateRefusal::None);

    const ParticleSystemDesc big = DescTestGpu(4096, 0);
    EXPECT_EQ(DescribeParticleCreateRefusal(ParticleCreateRefusal::FeedAllocation, big),
              "a particle system of capacity 4096 couldn't allocate its feed");
    EXPECT_EQ(DescribeParticleCreateRefusal(ParticleCreateRefusal::BufferAllocation, big),
              "a particle system of capacity 4096 couldn't allocate its buffers");
    EXPECT_EQ(DescribeParticleCreateRefusal(ParticleCreateRefusal::SortAllocation, big),
              "a particle system of capacity 4096 couldn't allocate its sort's buffers");
}

TEST(ParticleDispatchGroups, BoundedByWorkAndDevice)
{
    struct Case
    {
        const char* Name;
        uint64_t Work, Available;
        uint32_t GroupSize, MaxGroups, Expected;
    };
    const Case cases[] = {
        {"rounds up", 1000, 4096, 64, 65535, 16},
        {"exact", 1024, 4096, 64, 65535, 16},
        {"no work", 0, 4096, 64, 65535, 0},
        {"group size 0 counts as 1", 100, 4096, 0, 65535, 100},
        // A spawn count far beyond the capacity dispatches for the capacity only.
        {"spawns beyond the capacity", 4294967040ull, 4096, 64, 65535, 64},
        // The device's group-count limit holds even when the work is there.
        {"device limit", 4294967040ull, 4294967040ull, 1, 65535, 65535},
        {"no wrap near 2^64", ~uint64_t(0), ~uint64_t(0), 256, 65535, 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParticleDispatchGroups(c.Work, c.Available, c.GroupSize, c.MaxGroups), c.Expected) << c.Name;
}

// Batch sharing, slot reuse and the lifetime of empty batches.
#include <Quillfern/VisualEffects/ParticleBatchSlots.h>

#include <gtest/gtest.h>

using namespace Quillfern;

namespace
{
ParticleSystemDesc BatchSlotsDesc()
{
    ParticleSystemDesc desc;
    desc.capacity = 64;
    desc.attributeWords = 4;
    desc.batchKey = {0x1234, 2, 1};
    desc.batchCapacity = 4;
    return desc;
}
} // namespace

TEST(ParticleBatchSlots, SharingRules)
{
    ParticleSystemState* other = reinterpret_cast<ParticleSystemState*>(uintptr_t(16));
    const ParticleSystemDesc first = BatchSlotsDesc();
    ParticleBatchSlots batch(2);
    batch.key = first.batchKey;
    batch.desc = &first;
    struct Case
    {
        const char* name;
        void (*edit)(ParticleSystemDesc&);
        bool mayShare;
        bool accepted;
    };
    const Case cases[] = {
        {"same layout and key", [](ParticleSystemDesc&) {}, true, true},
        {"no instancing key", [](ParticleSystemDesc& d) { d.batchKey.asset = 0; }, false, false},
        {"batch capacity 1", [](ParticleSystemDesc& d) { d.batchCapacity = 1; }, false, true},
        {"another generation", [](ParticleSystemDesc& d) { d.batchKey.generation = 3; }, true, false},
        {"another system index", [](ParticleSystemDesc& d) { d.batchKey.systemIndex = 0; }, true, false},
        {"another capacity", [](ParticleSystemDesc& d) { d.capacity = 32; }, true, false},
        {"another attribute count", [](ParticleSystemDesc& d) { d.attributeWords = 5; }, true, false},
        {"an output more", [](ParticleSystemDesc& d) { d.outputs.emplace_back(); }, true, false},
        {"CPU simulated", [](ParticleSystemDesc& d) { d.cpuSimulated = 1; }, true, false},
        {"bounds wanted", [](ParticleSystemDesc& d) { d.bounds = 1; }, true, false},
        {"a parent", [](ParticleSystemDesc& d) { d.parent = reinterpret_cast<ParticleSystemState*>(uintptr_t(32)); }, false, true},
        {"an event target", [](ParticleSystemDesc& d) { d.updateEventTargets.push_back({}); }, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystemDesc desc = BatchSlotsDesc();
        c.edit(desc);
        EXPECT_EQ(ParticleMayShareBatch(desc), c.mayShare);
        EXPECT_EQ(batch.Accepts(desc), c.accepted);
    }
    // A full batch takes no one.
    EXPECT_EQ(batch.Take(other), 0u);
    EXPECT_EQ(batch.Take(other), 1u);
    EXPECT_EQ(batch.Take(other), 2u); // the slot count: full
    EXPECT_FALSE(batch.Accepts(first));
}

TEST(ParticleBatchSlots, SlotsAndIdleLifetime)
{
    auto* a = reinterpret_cast<ParticleSystemState*>(uintptr_t(16));
    auto* b = reinterpret_cast<ParticleSystemState*>(uintptr_t(32));
    ParticleBatchSlots shared(4);
    shared.key = {0x1234, 2, 1};
    EXPECT_EQ(shared.Take(a), 0u);
    EXPECT_EQ(shared.Take(b), 1u);
    EXPECT_EQ(shared.usedSlots, 2u);
    EXPECT_FALSE(shared.Release(0, 100));
    EXPECT_EQ(shared.usedSlots, 2u); // slot 1 still holds b
    EXPECT_EQ(shared.Take(a), 0u);   // the lowest empty slot again
    EXPECT_FALSE(shared.Release(1, 101));
    EXPECT_EQ(shared.usedSlots, 1u);
    EXPECT_FALSE(shared.Release(1, 102)); // already empty: nothing changes
    EXPECT_EQ(shared.liveSystems, 1u);
    EXPECT_TRUE(shared.Release(0, 110));
    EXPECT_EQ(shared.usedSlots, 0u);
    EXPECT_EQ(shared.emptiedFrame, 110u);
    // An instanced batch survives its last system for the lifetime, then goes.
    EXPECT_FALSE(shared.IsIdleExpired(110, 300));
    EXPECT_FALSE(shared.IsIdleExpired(409, 300));
    EXPECT_TRUE(shared.IsIdleExpired(410, 300));
    shared.Take(b);
    EXPECT_FALSE(shared.IsIdleExpired(1000, 300)); // reused: lives again

    ParticleBatchSlots single(1);
    EXPECT_EQ(single.Take(a), 0u);
    EXPECT_FALSE(single.IsIdleExpired(5, 300));
    EXPECT_TRUE(single.Release(0, 5));
    EXPECT_TRUE(single.IsIdleExpired(6, 300)); // no key: freed at the next declaration
}

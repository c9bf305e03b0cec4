#include <Quillfern/VisualEffects/CompiledEffect.h>
#include <Quillfern/VisualEffects/EffectInstanceRules.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace Quillfern;

TEST(EffectInstanceRulesTest, SpawnSumsSaturateInsteadOfWrapping)
{
    EXPECT_EQ(EffectSpawnAdd(3, 4), 7u);
    EXPECT_EQ(EffectSpawnAdd(EffectSpawnLimit - 1, 1), EffectSpawnLimit);
    EXPECT_EQ(EffectSpawnAdd(EffectSpawnLimit, 1), EffectSpawnLimit);
    // Two full spawners would wrap to 4294966784 in 32 bits.
    EXPECT_EQ(EffectSpawnAdd(EffectSpawnLimit, EffectSpawnLimit), EffectSpawnLimit);
}

TEST(EffectInstanceRulesTest, InstancesPerBatch)
{
    struct Case
    {
        bool allow;
        uint32_t mode;
        uint32_t capacity;
        uint64_t total;
        uint32_t expected;
    };
    const Case cases[] = {
        {true, 0, 64, 20000, 52},    {true, 0, 64, 1048576, 1},  {true, 0, 64, 1048577, 1}, {true, 0, 64, 10, 64},
        {true, 0, 64, 0, 64},        {true, 0, 64, 1ull << 40, 1}, {true, 1, 0, 10, 1},      {true, 1, 70000, 10, 65535},
        {true, 1, 7, 1ull << 40, 7}, {true, 2, 64, 10, 1},       {true, 9, 64, 10, 1},      {false, 0, 64, 10, 1},
        {false, 1, 70000, 10, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EffectInstancesPerBatch(c.allow, c.mode, c.capacity, c.total), c.expected)
            << "allow " << c.allow << " mode " << c.mode << " capacity " << c.capacity << " total " << c.total;
}

void ExpectBox(const EffectBox& box, Vec3 min, Vec3 max)
{
    EXPECT_NEAR(box.min.x, min.x, 1e-5f);
    EXPECT_NEAR(box.min.y, min.y, 1e-5f);
    EXPECT_NEAR(box.min.z, min.z, 1e-5f);
    EXPECT_NEAR(box.max.x, max.x, 1e-5f);
    EXPECT_NEAR(box.max.y, max.y, 1e-5f);
    EXPECT_NEAR(box.max.z, max.z, 1e-5f);
}

TEST(EffectInstanceRulesTest, SystemBoxesByModeAndSpace)
{
    Mat4 world; // moved to (10, 0, 0)
    world.m[12] = 10.0f;
    EffectSystemBoxInput input;
    input.centre = {1, 2, 3};
    input.size = {-2, 4, 0}; // a negative size counts by its magnitude
    input.padding = {1, 1, 1};

    // Manual, program and system both local: centre ± half the size, padded.
    ExpectBox(ComputeEffectSystemBox(input, world), {-1, -1, 2}, {3, 5, 4});
    // Unbounded: no padding.
    input.boundsMode = uint8_t(SystemBoundsMode::Unbounded);
    ExpectBox(ComputeEffectSystemBox(input, world), {0, 0, 3}, {2, 4, 3});
    // A world-space system with a local program: the centre moves into the world.
    input.worldSpace = true;
    ExpectBox(ComputeEffectSystemBox(input, world), {10, 0, 3}, {12, 4, 3});
    // A local system with a world-space program: the centre moves back; a singular matrix leaves it.
    input.worldSpace = false;
    input.boundsInWorldSpace = true;
    ExpectBox(ComputeEffectSystemBox(input, world), {-10, 0, 3}, {-8, 4, 3});
    Mat4 flat;
    flat.m[0] = 0.0f;
    ExpectBox(ComputeEffectSystemBox(input, flat), {0, 0, 3}, {2, 4, 3});

    // Automatic: the measured box padded; negative padding shrinks it to its middle, never past it.
    input.boundsMode = uint8_t(SystemBoundsMode::Automatic);
    input.simulated.min = {0, 0, 0};
    input.simulated.max = {2, 2, 2};
    input.padding = {0.5f, -0.5f, -5.0f};
    ExpectBox(ComputeEffectSystemBox(input, world), {-0.5f, 0.5f, 1}, {2.5f, 1.5f, 1});
    // Nothing measured: the system's origin, the world's translation for a world-space system.
    input.simulated = EffectBox{};
    input.padding = {1, 1, 1};
    ExpectBox(ComputeEffectSystemBox(input, world), {-1, -1, -1}, {1, 1, 1});
    input.worldSpace = true;
    ExpectBox(ComputeEffectSystemBox(input, world), {9, -1, -1}, {11, 1, 1});

    // A box made invalid by a NaN size is stored as it is, without padding.
    input.boundsMode = uint8_t(SystemBoundsMode::Manual);
    input.size = {std::nanf(""), 1, 1};
    EXPECT_FALSE(ComputeEffectSystemBox(input, world).Valid());
}

TEST(EffectInstanceRulesTest, WorldBoxGathersValidSystemBoxes)
{
    Mat4 world; // a quarter turn about z, then moved to (0, 0, 5)
    world.m[0] = 0.0f;
    world.m[1] = 1.0f;
    world.m[4] = -1.0f;
    world.m[5] = 0.0f;
    world.m[14] = 5.0f;
    EffectBox local;
    local.min = {0, 0, 0};
    local.max = {2, 1, 1};
    EffectBox inWorld;
    inWorld.min = {-1, -1, -1};
    inWorld.max = {-1, -1, -1};
    EffectBox box;
    GrowEffectWorldBox(box, EffectBox{}, false, world); // an invalid box adds nothing
    EXPECT_FALSE(box.Valid());
    GrowEffectWorldBox(box, local, false, world);
    ExpectBox(box, {-1, 0, 5}, {0, 2, 6});
    GrowEffectWorldBox(box, inWorld, true, world);
    ExpectBox(box, {-1, -1, -1}, {0, 2, 6});
}
} // namespace

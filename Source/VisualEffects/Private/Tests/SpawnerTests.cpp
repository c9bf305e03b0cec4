// Spawners: rate carry, loops and their count, bursts, periodic bursts, zero-length loops, loop indexes.
#include "EffectTestSupport.h"

#include <Quillfern/Core/Memory.h>

using namespace Quillfern;
using namespace Quillfern::EffectTest;

namespace
{
struct SpawnerRun
{
    EffectSpawner spawner;
    SpawnerState state;
    std::pmr::vector<Vec4> registers{Memory::GetResource(MemoryTag::Graphics)};

    void Start() { Spawner::Start(spawner, state, {}, registers, {}); }
    uint32_t Update(float dt) { return Spawner::Update(spawner, state, dt, {}, registers, {}); }
    void AddBlock(SpawnBlockKind kind, ParticleProgram program, const char* attribute = "", uint32_t width = 0)
    {
        SpawnBlock& block = spawner.blocks.emplace_back();
        block.kind = uint8_t(kind);
        block.program = std::move(program);
        block.attribute = attribute;
        block.width = width;
    }
};
} // namespace

TEST(Spawner, RateCarriesItsFraction)
{
    SpawnerRun run;
    run.AddBlock(SpawnBlockKind::Rate, Scalars({"0x41200000"})); // 10 per second
    run.Start();
    std::vector<uint32_t> counts;
    for (int i = 0; i < 7; ++i)
        counts.push_back(run.Update(0.016f));
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_NEAR(run.state.carry, 0.12f, 1e-4f);
}

TEST(Spawner, TwoLoopsOfOneSecondStopAfterTheSecond)
{
    SpawnerRun run;
    run.spawner.loopProgram = Scalars({"0x3f800000", "0x40000000", "0x0", "0x0"}); // 1 s, 2 loops
    run.AddBlock(SpawnBlockKind::Rate, Scalars({"0x40000000"}));
    run.Start();
    EXPECT_EQ(run.Update(1.0f), 2u);
    EXPECT_EQ(run.state.playing, 1);
    EXPECT_EQ(run.state.loopsDone, 1u);
    EXPECT_EQ(run.Update(1.0f), 2u);
    EXPECT_EQ(run.state.playing, 0);
    EXPECT_EQ(run.Update(1.0f), 0u);
}

TEST(Spawner, BurstFiresOncePerLoopCrossed)
{
    SpawnerRun run;
    run.spawner.loopProgram = Scalars({"0x3f000000", "0xbf800000", "0x0", "0x0"}); // 0.5 s, endless
    run.AddBlock(SpawnBlockKind::Burst, Scalars({"0x40a00000", "0x0"}));          // 5 at time 0
    run.Start();
    EXPECT_EQ(run.Update(0.1f), 5u);
    EXPECT_EQ(run.Update(0.1f), 0u);
    EXPECT_EQ(run.Update(1.3f), 10u); // finishes loop 1, then loops 2 and 3 fire once each
}

TEST(Spawner, PeriodicBurstsAndPeriodZero)
{
    SpawnerRun run;
    run.AddBlock(SpawnBlockKind::PeriodicBurst, Scalars({"0x40000000", "0x3f000000"})); // 2 every 0.5 s
    run.Start();
    EXPECT_EQ(run.Update(0.4f), 0u);
    EXPECT_EQ(run.Update(0.7f), 4u); // 0.5 and 1.0

    SpawnerRun zero;
    zero.AddBlock(SpawnBlockKind::PeriodicBurst, Scalars({"0x40400000", "0x0"}));
    zero.Start();
    EXPECT_EQ(zero.Update(0.01f), 3u);
    EXPECT_EQ(zero.Update(0.01f), 3u);

    // A period far below the step: every burst the step crosses counts, though adding the period one at a
    // time would stop moving the next burst time long before.
    SpawnerRun tiny;
    tiny.AddBlock(SpawnBlockKind::PeriodicBurst, Scalars({"0x3f800000", "0x358637bd"})); // 1 every 1e-6 s
    tiny.Start();
    const double count = tiny.Update(100.0f);
    EXPECT_NEAR(count, 1e8, 1e5);
    const double next = tiny.Update(1.0f);
    EXPECT_NEAR(next, 1e6, 1e4);
}

TEST(Spawner, LoopCountZeroStopsAndClearsTheCarry)
{
    SpawnerRun run;
    run.spawner.loopProgram = Scalars({"0x3f800000", "0x0", "0x0", "0x0"});
    run.Start();
    run.state.carry = 0.5f;
    EXPECT_EQ(run.Update(0.1f), 0u);
    EXPECT_EQ(run.state.playing, 0);
    EXPECT_EQ(run.state.carry, 0.0f);
}

TEST(Spawner, ZeroLengthLoopDoesNotSpin)
{
    SpawnerRun run;
    run.spawner.loopProgram = Scalars({"0x0", "0xbf800000", "0x0", "0x0"}); // 0 s, endless
    run.AddBlock(SpawnBlockKind::Burst, Scalars({"0x3f800000", "0x0"}));
    run.Start();
    EXPECT_EQ(run.Update(0.5f), 1u); // one loop, then the empty next one ends the update
    EXPECT_EQ(run.state.loopsDone, 1u);
    EXPECT_EQ(run.Update(0.0f), 1u);
    EXPECT_EQ(run.state.loopsDone, 2u);
}

TEST(Spawner, HugeRatesAreCappedAndLoopIndexesStep)
{
    SpawnerRun run;
    run.AddBlock(SpawnBlockKind::Rate, Scalars({"0x7f000000"})); // ~1.7e38 per second
    run.Start();
    EXPECT_EQ(run.Update(1.0f), Spawner::MaxCount);
    EXPECT_GE(run.state.carry, 0.0f);
    EXPECT_LT(run.state.carry, 1.0f);

    SpawnerRun loops;
    loops.AddBlock(SpawnBlockKind::LoopIndex, Scalars({"0x40400000"}), "loop");
    loops.AddBlock(SpawnBlockKind::SetAttribute, Program("const 2 0x3f800000 0x40000000\nroot 0\n"), "color", 2);
    std::vector<float> seen;
    Vec4 value{};
    for (int i = 0; i < 4; ++i)
    {
        loops.Start();
        ASSERT_TRUE(Spawner::FindBlockValue(loops.spawner, loops.state, "loop", value));
        seen.push_back(value.x);
    }
    EXPECT_EQ(seen, (std::vector<float>{1, 2, 0, 1}));
    Spawner::Stop(loops.state);
    loops.Start();
    ASSERT_TRUE(Spawner::FindBlockValue(loops.spawner, loops.state, "loop", value));
    EXPECT_EQ(value.x, 1.0f);
    loops.Update(0.1f);
    ASSERT_TRUE(Spawner::FindBlockValue(loops.spawner, loops.state, "color", value));
    EXPECT_EQ(value.y, 2.0f);
    // The loop index a start gave is still there for the events of the updates after it.
    ASSERT_TRUE(Spawner::FindBlockValue(loops.spawner, loops.state, "loop", value));
    EXPECT_EQ(value.x, 1.0f);
    SpawnerRun fresh;
    fresh.AddBlock(SpawnBlockKind::LoopIndex, Scalars({"0x40400000"}), "loop");
    fresh.Start();
    fresh.Update(0.1f);
    ASSERT_TRUE(Spawner::FindBlockValue(fresh.spawner, fresh.state, "loop", value));
    EXPECT_EQ(value.x, 1.0f);
    EXPECT_FALSE(Spawner::FindBlockValue(loops.spawner, loops.state, "size", value));
}

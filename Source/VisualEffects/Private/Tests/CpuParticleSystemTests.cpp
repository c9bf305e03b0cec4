// CPU particle systems: the job split, spawn division over source records, drops, life and death of
// particles, the id column, bounds, seeds, foreign-space rows and the same results whatever the split.
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/VisualEffects/CpuParticleSystem.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
// Slots relative to the effect's own inputs (an effect without properties or meshes has N = 4).
constexpr uint32_t CpuTestN = 4;
constexpr uint32_t CpuTestParticleId = 7;
constexpr uint32_t CpuTestSpawnIndex = 8;
constexpr uint32_t CpuTestSpawnCount = 9;
constexpr uint32_t CpuTestAttribute = 10;

ParticleProgram CpuTestProgram(const std::string& text, std::vector<uint32_t> slots)
{
    ParticleProgram program;
    std::string error;
    EXPECT_TRUE(ParticleProgram::Parse(text, program, error)) << error << " in\n" << text;
    EXPECT_EQ(program.inputs.size(), slots.size());
    for (size_t i = 0; i < slots.size() && i < program.inputs.size(); ++i)
        program.inputs[i].slot = CpuTestN + slots[i];
    return program;
}

std::string CpuTestBits(float v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", std::bit_cast<uint32_t>(v));
    return text;
}

// One CPU system with one-float attributes at columns 0, 1, 2... in the order given.
void CpuTestSystem(CompiledEffect& effect, uint32_t capacity, std::vector<std::string> attributes)
{
    effect.frameBlockBytes = 96;
    EffectSystem& system = effect.systems.emplace_back();
    system.Reset();
    system.name = "Cpu";
    system.simulatedOnCpu = true;
    system.capacity = capacity;
    system.particleFloats = uint32_t(attributes.size());
    for (uint32_t i = 0; i < attributes.size(); ++i)
        system.attributes.push_back({attributes[i], i, 1});
}

// The constants of one step: header fields, an identity transform unless given, then record counts.
std::vector<uint8_t> CpuTestConstants(std::vector<uint32_t> records, uint32_t recordCount, uint32_t ordinalBase = 0,
                                      uint32_t seed = 0, const float* rows = nullptr)
{
    std::vector<uint8_t> bytes(96 + 4 * records.size(), 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    put(20, recordCount);
    put(24, ordinalBase);
    put(28, seed);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(bytes.data() + 32, rows != nullptr ? rows : identity, 48);
    for (size_t r = 0; r < records.size(); ++r)
        put(96 + 4 * r, records[r]);
    return bytes;
}

float CpuTestWord(const CpuParticleSystem& system, uint32_t column, uint32_t slot)
{
    return system.ReadWord(column, slot).x;
}

// Lives for `life` updates: initialize stores life, update counts it down and dies at 0.
void CpuTestCountdown(CompiledEffect& effect, uint32_t capacity, float life)
{
    CpuTestSystem(effect, capacity, {"life"});
    EffectSystem& system = effect.systems[0];
    system.initializeProgram = CpuTestProgram("const 1 " + CpuTestBits(life) + "\nroot 0\nroot 0\n", {});
    system.updateProgram = CpuTestProgram("input 1 Attribute/life\nconst 1 0x3f800000\nsub 1 0 0 1\nroot 2\nroot 2\n",
                                          {CpuTestAttribute + 0});
}
} // namespace

TEST(CpuParticleSystem, JobSplit)
{
    struct Case { uint32_t Items, Workers, Jobs; };
    const Case cases[] = {
        {100, 4, 1},      // min(5, 0) = 0 jobs: one job on the caller
        {1000, 4, 5},     // min(5, 7): five jobs of 200
        {1000, 0, 1},     // no workers
        {255, 8, 1},      // under two jobs' worth of items
        {256, 8, 2},
        {1000000, 63, 32}, // never above 32
        {0, 4, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpuParticleSystem::ComputeJobCount(c.Items, c.Workers), c.Jobs) << c.Items << " items, " << c.Workers << " workers";
}

TEST(CpuParticleSystem, InitRefusesAndShortConstantsDoNothing)
{
    CompiledEffect effect;
    CpuTestCountdown(effect, 8, 3);
    CpuParticleSystem system;
    EXPECT_FALSE(system.Init(effect, 1));
    effect.systems[0].simulatedOnCpu = false;
    EXPECT_FALSE(system.Init(effect, 0));
    effect.systems[0].simulatedOnCpu = true;
    ASSERT_TRUE(system.Init(effect, 0));
    EXPECT_EQ(system.GetInputBase(), CpuTestN);
    EXPECT_EQ(system.GetFreeList().back(), 0u) << "slot 0 is taken first";

    std::vector<uint8_t> constants = CpuTestConstants({}, 0);
    constants.resize(95);
    system.Step(effect, constants, {}, 4, {});
    EXPECT_TRUE(system.GetLiveList().empty());
    EXPECT_EQ(system.GetStepCounter(), 0u);

    // A capacity whose columns overflow 32-bit indexing is refused instead of allocated.
    effect.systems[0].capacity = 0x80000000u;
    effect.systems[0].particleFloats = 4;
    EXPECT_FALSE(system.Init(effect, 0));
}

TEST(CpuParticleSystem, SpawnsDivideOverSourceRecords)
{
    CompiledEffect effect;
    CpuTestSystem(effect, 16, {"index", "count", "record"});
    EffectSystem& es = effect.systems[0];
    // Alive (1), spawn index, the record's spawn count.
    es.initializeProgram = CpuTestProgram("input 1 Attribute/spawnIndex\ninput 1 SourceAttribute/spawnCount\n"
                                          "const 1 0x3f800000\nroot 2\nroot 0\nroot 1\nroot 2\n",
                                          {CpuTestSpawnIndex, CpuTestSpawnCount});
    es.updateProgram = CpuTestProgram("const 1 0x3f800000\nroot 0\nroot 0\nroot 0\nroot 0\n", {});

    struct Case { const char* Name; std::vector<uint32_t> Records; uint32_t RecordCount; std::vector<float> Index, Count; };
    const Case cases[] = {
        {"3 and 4, the rest to the last", {3, 4}, 2, {0, 1, 2, 0, 1, 2, 3, 4, 5, 6}, {3, 3, 3, 4, 4, 4, 4, 4, 4, 4}},
        {"no records: all to record 0", {}, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an empty record is skipped", {2, 0, 3}, 3, {0, 1, 0, 1, 2, 3, 4, 5, 6, 7}, {2, 2, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"records past the constants count 0", {2}, 4000000000u, {0, 1, 0, 1, 2, 3, 4, 5, 6, 7}, {2, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        CpuParticleSystem system;
        ASSERT_TRUE(system.Init(effect, 0));
        system.Step(effect, CpuTestConstants(c.Records, c.RecordCount), {}, 10, {});
        ASSERT_EQ(system.GetLiveList().size(), 10u) << c.Name;
        for (uint32_t slot = 0; slot < 10; ++slot)
        {
            EXPECT_EQ(CpuTestWord(system, 0, slot), c.Index[slot]) << c.Name << " spawn " << slot;
            EXPECT_EQ(CpuTestWord(system, 1, slot), c.Count[slot]) << c.Name << " spawn " << slot;
        }
    }
}

TEST(CpuParticleSystem, FullSystemDropsSpawnsAtOnce)
{
    CompiledEffect effect;
    CpuTestCountdown(effect, 8, 100);
    CpuParticleSystem system;
    ASSERT_TRUE(system.Init(effect, 0));
    const std::vector<uint8_t> constants = CpuTestConstants({}, 0);
    system.Step(effect, constants, {}, 5, {});
    EXPECT_EQ(system.GetDroppedSpawns(), 0u);
    system.Step(effect, constants, {}, 5, {});
    EXPECT_EQ(system.GetLiveList().size(), 8u);
    EXPECT_EQ(system.GetDroppedSpawns(), 2u);
    // A full system asked for almost four billion spawns counts them without walking them; the counter
    // saturates rather than wrapping.
    system.Step(effect, constants, {}, 4000000000u, {});
    EXPECT_EQ(system.GetDroppedSpawns(), 4000000002u);
    system.Step(effect, constants, {}, 4000000000u, {});
    EXPECT_EQ(system.GetDroppedSpawns(), 0xFFFFFFFFu);
    EXPECT_EQ(system.GetLiveList().size(), 8u);
}

TEST(CpuParticleSystem, LifeDeathAndSlotReuse)
{
    CompiledEffect effect;
    CpuTestCountdown(effect, 4, 2);
    CpuParticleSystem system;
    ASSERT_TRUE(system.Init(effect, 0));
    const std::vector<uint8_t> constants = CpuTestConstants({}, 0);
    system.Step(effect, constants, {}, 1, {}); // slot 0, life 2
    system.Step(effect, constants, {}, 1, {}); // slot 0 life 1; slot 1 life 2
    EXPECT_EQ(std::vector<uint32_t>(system.GetLiveList().begin(), system.GetLiveList().end()), (std::vector<uint32_t>{1, 0}));
    system.Step(effect, constants, {}, 0, {}); // slot 0 dies, slot 1 life 1
    EXPECT_EQ(std::vector<uint32_t>(system.GetLiveList().begin(), system.GetLiveList().end()), (std::vector<uint32_t>{1}));
    EXPECT_EQ(system.GetFreeList().back(), 0u) << "the freed slot is taken next";
    system.Step(effect, constants, {}, 1, {});
    EXPECT_EQ(std::vector<uint32_t>(system.GetLiveList().begin(), system.GetLiveList().end()), (std::vector<uint32_t>{0}));
    EXPECT_EQ(system.GetStepCounter(), 4u);
}

TEST(CpuParticleSystem, RootZeroDecidesLifeAndEventsStillSent)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* Name; float Initialize; float Update; size_t LiveAfterInit; size_t LiveAfterUpdate; };
    const Case cases[] = {
        {"initialize 0 frees the slot", 0.0f, 1.0f, 0, 0},
        {"update NaN stays alive", 1.0f, nan, 1, 1},
        {"update 0 dies", 1.0f, 0.0f, 1, 0},
        {"initialize NaN lives", nan, 1.0f, 1, 1},
    };
    for (const Case& c : cases)
    {
        CompiledEffect effect;
        CpuTestSystem(effect, 4, {"v"});
        EffectSystem& es = effect.systems[0];
        // Root 0 alive, root 1 the attribute, root 2 the event count 2.5 (sends 2), root 3 its payload.
        es.initializeProgram = CpuTestProgram("const 1 " + CpuTestBits(c.Initialize) +
                                              "\nconst 1 0x40200000\nconst 2 0x40400000 0x40800000\n"
                                              "root 0\nroot 0\nroot 1\nroot 2\n", {});
        es.initializeSentEvents.push_back({"Hit", 2});
        es.initializeSentAttributes.push_back({"where", 3, 2});
        es.updateProgram = CpuTestProgram("const 1 " + CpuTestBits(c.Update) + "\nroot 0\nroot 0\n", {});
        CpuParticleSystem system;
        ASSERT_TRUE(system.Init(effect, 0));
        const std::vector<uint8_t> constants = CpuTestConstants({}, 0);
        system.Step(effect, constants, {}, 1, {});
        EXPECT_EQ(system.GetLiveList().size(), c.LiveAfterInit) << c.Name;
        ASSERT_EQ(system.GetEvents().size(), 1u) << c.Name;
        EXPECT_EQ(system.GetEvents()[0].count, 2u);
        EXPECT_EQ(system.GetEvents()[0].phase, 0u);
        EXPECT_EQ(std::vector<float>(system.GetPayload().begin(), system.GetPayload().end()), (std::vector<float>{3, 4}));
        EXPECT_EQ(system.GetFreeList().size(), 4 - c.LiveAfterInit) << c.Name;
        system.Step(effect, constants, {}, 0, {});
        EXPECT_EQ(system.GetLiveList().size(), c.LiveAfterUpdate) << c.Name;
        EXPECT_TRUE(system.GetEvents().empty()) << c.Name;
    }
}

TEST(CpuParticleSystem, IdColumnTakesTheOrdinal)
{
    CompiledEffect effect;
    CpuTestSystem(effect, 8, {"seen", "particleId"});
    EffectSystem& es = effect.systems[0];
    // The root for particleId says 7; the column gets the ordinal anyway. Update copies the id it reads.
    es.initializeProgram = CpuTestProgram("const 1 0x40e00000\nroot 0\nroot 0\nroot 0\n", {});
    es.updateProgram = CpuTestProgram("input 1 Attribute/particleId\nconst 1 0x3f800000\nroot 1\nroot 0\nroot 0\n",
                                      {CpuTestParticleId});
    CpuParticleSystem system;
    ASSERT_TRUE(system.Init(effect, 0));
    EXPECT_EQ(system.GetIdColumn(), 1u);
    EXPECT_TRUE(system.GetUpdateReads().particleId);
    system.Step(effect, CpuTestConstants({}, 0, 100), {}, 3, {});
    for (uint32_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(std::bit_cast<uint32_t>(CpuTestWord(system, 1, slot)), 100 + slot);
    system.Step(effect, CpuTestConstants({}, 0, 103), {}, 0, {});
    for (uint32_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(CpuTestWord(system, 0, slot), float(100 + slot)) << "update saw the stored id";
    EXPECT_EQ(system.ReadWord(2, 0).x, 0.0f) << "a column past the layout reads zero";
    EXPECT_EQ(system.ReadWord(0, 8).x, 0.0f) << "a slot past the capacity reads zero";
}

TEST(CpuParticleSystem, BoundsFromSpheres)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* Name; float Cx, Radius; bool Grows; };
    const Case cases[] = {
        {"unit sphere", 1.0f, 1.0f, true},
        {"negative radius", 1.0f, -1.0f, false},
        {"infinite centre", inf, 1.0f, false},
        {"NaN radius", 1.0f, std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases)
    {
        CompiledEffect effect;
        CpuTestSystem(effect, 4, {"v"});
        EffectSystem& es = effect.systems[0];
        es.measuresBounds = true;
        es.initializeSphereRoot = 2;
        es.initializeProgram = CpuTestProgram("const 1 0x3f800000\nconst 3 " + CpuTestBits(c.Cx) + " 0x40000000 0x40400000\n"
                                              "const 1 " + CpuTestBits(c.Radius) + "\nroot 0\nroot 0\nroot 1\nroot 2\n", {});
        es.updateProgram = CpuTestProgram("const 1 0x0\nroot 0\nroot 0\n", {});
        CpuParticleSystem system;
        ASSERT_TRUE(system.Init(effect, 0));
        EXPECT_FALSE(system.AreBoundsValid());
        system.Step(effect, CpuTestConstants({}, 0), {}, 1, {});
        EXPECT_TRUE(system.AreBoundsValid()) << c.Name;
        if (c.Grows)
        {
            EXPECT_EQ(system.GetBoundsMin().x, 0.0f);
            EXPECT_EQ(system.GetBoundsMax().z, 4.0f);
        }
        else
        {
            EXPECT_EQ(system.GetBoundsMin().x, CpuParticleSystem::EmptyBoundsMin) << c.Name;
            EXPECT_EQ(system.GetBoundsMax().x, CpuParticleSystem::EmptyBoundsMax) << c.Name;
        }
        // The next step has no live particle: still valid, the empty box.
        system.Step(effect, CpuTestConstants({}, 0), {}, 0, {});
        system.Step(effect, CpuTestConstants({}, 0), {}, 0, {});
        EXPECT_TRUE(system.GetLiveList().empty());
        EXPECT_TRUE(system.AreBoundsValid());
        EXPECT_EQ(system.GetBoundsMin().y, CpuParticleSystem::EmptyBoundsMin) << c.Name;
    }
}

TEST(CpuParticleSystem, SeedsKeysAndForeignRows)
{
    EXPECT_EQ(CpuParticleSystem::Hash(0), 3232319850u);
    EXPECT_EQ(CpuParticleSystem::Hash(1), 663891101u);

    CompiledEffect effect;
    CpuTestSystem(effect, 4, {"key", "fx", "fw"});
    EffectSystem& es = effect.systems[0];
    // Stores the particle key's bits and the first foreign row's x and w.
    es.initializeProgram = CpuTestProgram("input 1 RandomKey/Particle\ninput 4 Space/Foreign/X\nconst 1 0x3f800000\n"
                                          "swizzle 1 1 1\nswizzle 1 49 1\nroot 2\nroot 0\nroot 3\nroot 4\n",
                                          {0, 4});
    es.updateProgram = CpuTestProgram("const 1 0x3f800000\nroot 0\nroot 0\nroot 0\nroot 0\n", {});

    // Scale 2 and translation (4, 0, 0): the inverse's first row is (0.5, 0, 0, -2).
    const float rows[12] = {2, 0, 0, 4, 0, 2, 0, 0, 0, 0, 2, 0};
    CpuParticleSystem a, b;
    ASSERT_TRUE(a.Init(effect, 0));
    ASSERT_TRUE(b.Init(effect, 0));
    a.Step(effect, CpuTestConstants({}, 0, 0, 7, rows), {}, 1, {});
    b.Step(effect, CpuTestConstants({}, 0, 0, 7, rows), {}, 1, {});
    EXPECT_EQ(a.GetFrameSeed(), CpuParticleSystem::Hash(CpuParticleSystem::Hash(1) ^ 7u));
    EXPECT_EQ(a.GetFrameSeed(), b.GetFrameSeed());
    EXPECT_EQ(a.GetConstantSeed(), CpuParticleSystem::Hash(7));
    EXPECT_EQ(std::bit_cast<uint32_t>(a.GetInputValues()[CpuTestN + 2].x), a.GetFrameSeed() ^ 0x9E3779B9u);
    EXPECT_EQ(std::bit_cast<uint32_t>(CpuTestWord(a, 0, 0)), CpuParticleSystem::Hash(0u ^ a.GetFrameSeed()));
    EXPECT_EQ(CpuTestWord(a, 1, 0), 0.5f);
    EXPECT_EQ(CpuTestWord(a, 2, 0), -2.0f);

    a.Step(effect, CpuTestConstants({}, 0, 0, 7, rows), {}, 0, {});
    EXPECT_NE(a.GetFrameSeed(), b.GetFrameSeed()) << "the frame seed moves with the step counter";
    EXPECT_EQ(a.GetConstantSeed(), b.GetConstantSeed());

    // In world space the rows are passed as they are.
    es.worldSpace = true;
    CpuParticleSystem w;
    ASSERT_TRUE(w.Init(effect, 0));
    w.Step(effect, CpuTestConstants({}, 0, 0, 7, rows), {}, 1, {});
    EXPECT_EQ(CpuTestWord(w, 1, 0), 2.0f);
    EXPECT_EQ(CpuTestWord(w, 2, 0), 4.0f);
}

TEST(CpuParticleSystem, SplitOverWorkersGivesTheSameResult)
{
    CompiledEffect effect;
    CpuTestSystem(effect, 4096, {"value", "particleId"});
    EffectSystem& es = effect.systems[0];
    es.measuresBounds = true;
    es.updateSphereRoot = 3;
    // Initialize: a random value per particle and one event with the value as payload; update: value + 1,
    // a sphere at (value, 0, 0) with radius 0.5, dying once the value passes 3.
    es.initializeProgram = CpuTestProgram("input 1 RandomKey/Particle\nconst 1 0x3f800000\nrandom 1 0 0 1\n"
                                          "root 1\nroot 2\nroot 1\n", {0});
    es.initializeSentEvents.push_back({"Born", 0});
    es.initializeSentAttributes.push_back({"value", 1, 1});
    es.updateProgram = CpuTestProgram("input 1 Attribute/value\nconst 1 0x3f800000\nadd 1 0 0 1\nconst 1 0x40400000\n"
                                      "less 1 0 0 3\nconst 1 0x3f000000\nconst 1 0x0\nconstruct 3 0 2 6 6\n"
                                      "root 4\nroot 2\nroot 1\nroot 7\nroot 5\n",
                                      {CpuTestAttribute + 0});
    const std::vector<uint8_t> constants = CpuTestConstants({}, 0, 0, 11);

    auto run = [&](CpuParticleSystem& system) {
        ASSERT_TRUE(system.Init(effect, 0));
        for (int step = 0; step < 4; ++step)
            system.Step(effect, constants, {}, 1500, {});
    };
    CpuParticleSystem single;
    run(single);
    EXPECT_EQ(single.GetJobCount(), 1u);

    ASSERT_TRUE(JobSystem::Initialize(JobSystemConfig{4}));
    CpuParticleSystem split;
    run(split);
    const uint32_t jobs = split.GetJobCount();
    JobSystem::Terminate();
    EXPECT_EQ(jobs, 5u);

    EXPECT_EQ(std::vector<uint32_t>(single.GetLiveList().begin(), single.GetLiveList().end()),
              std::vector<uint32_t>(split.GetLiveList().begin(), split.GetLiveList().end()));
    EXPECT_EQ(std::vector<uint32_t>(single.GetAttributeWords().begin(), single.GetAttributeWords().end()),
              std::vector<uint32_t>(split.GetAttributeWords().begin(), split.GetAttributeWords().end()));
    ASSERT_EQ(single.GetEvents().size(), split.GetEvents().size());
    for (size_t i = 0; i < single.GetEvents().size(); ++i)
        EXPECT_EQ(single.GetEvents()[i].payloadOffset, split.GetEvents()[i].payloadOffset);
    EXPECT_EQ(std::vector<float>(single.GetPayload().begin(), single.GetPayload().end()),
              std::vector<float>(split.GetPayload().begin(), split.GetPayload().end()));
    EXPECT_EQ(single.GetBoundsMin(), split.GetBoundsMin());
    EXPECT_EQ(single.GetBoundsMax(), split.GetBoundsMax());
    EXPECT_EQ(single.GetDroppedSpawns(), split.GetDroppedSpawns());
    EXPECT_GT(single.GetDroppedSpawns(), 0u);
}

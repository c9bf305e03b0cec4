// The effect instance on the lavapipe device, over effects compiled from small sources: what a build makes,
// how events, spawns and seeds reach a sub-step, the constants handed to the simulation, and the boxes.
#include "EffectDeviceTest.h"
#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/VisualEffects/EffectInstance.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

// A CPU system fed by one spawner (a burst of 2 on its first update, then an attribute "color") and by
// "Spawn" events, with two source attributes in 20-byte records after a 128-byte frame block.
constexpr const char* EventEffect = R"({
  "frameBlockBytes": 128,
  "properties": [{"name": "Speed", "width": 1, "defaultValue": [3], "offset": 96}],
  "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40000000", "const 1 0x0", "root 0", "root 1"]},
                           {"kind": "SetAttribute", "attribute": "color", "width": 3,
                            "program": ["const 3 0x3f800000 0x40000000 0x40400000", "root 0"]}],
                "startEvents": ["OnPlay"], "stopEvents": ["OnStop"], "sentEvents": ["Burst"]}],
  "systems": [{"name": "Motes", "capacity": 16, "particleFloats": 1, "simulatedOnCpu": true,
    "attributes": [{"name": "life", "offset": 0, "width": 1}],
    "sourceAttributes": [{"name": "color", "byteOffset": 4, "width": 3, "defaultValue": [9, 9, 9]},
                         {"name": "size", "byteOffset": 16, "width": 1, "defaultValue": [7]}],
    "sourceRecordBytes": 20,
    "spawnerIndices": [0], "spawnEvents": ["Spawn"],
    "initializeProgram": ["input 1 RandomKey/Particle", "root 0", "root 0"],
    "updateProgram": ["input 1 Attribute/life", "const 1 0x3f800000", "root 1", "root 0"],
    "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"]}],
  "relays": [{"event": "Hit", "sentEvent": "Struck"}, {"event": "Struck", "sentEvent": "Never"}]
})";

std::string WithHead(const char* head, const char* effect = EventEffect)
{
    std::string text = effect;
    return "{" + std::string(head) + "," + text.substr(text.find('{') + 1);
}

class EffectInstanceTest : public EffectTest::EffectDeviceTest
{
protected:
    static void SetUpTestSuite() { StartDevice("EffectInstanceTest"); }

    std::unique_ptr<VisualEffectAsset> Compile(const std::string& text, const EffectSource::CompileOptions& options = {})
    {
        auto asset = std::make_unique<VisualEffectAsset>();
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const auto resolve = [](std::string_view) { return Guid{}; };
        EXPECT_TRUE(EffectSource::Compile("Test.qfvfx", text, resolve, options, compiled, shaders, error)) << error << " in\n" << text;
        EXPECT_TRUE(asset->Adopt(compiled, shaders));
        return asset;
    }
    // Built with the seed fixed, so runs repeat.
    static void BuildFixed(EffectInstance& instance, const VisualEffectAsset& asset, uint32_t seed = 5)
    {
        instance.SetStartSeed(seed, false);
        ASSERT_TRUE(instance.Build(asset));
    }
    static uint32_t Run(EffectInstance& instance, std::vector<float> deltas)
    {
        return instance.Simulate(deltas, Mat4{}, {}, true);
    }
};

std::string BoundsEffect(const char* mode, const char* size = "0xc0000000 0x40800000 0x0");

uint32_t Bits(const Vec4& value) { return std::bit_cast<uint32_t>(value.x); }

template <typename T> T ReadAt(std::span<const uint8_t> bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST_F(EffectInstanceTest, BuildMakesOneStatePerSystemUnderTheInstancingRule)
{
    struct Case
    {
        const char* name;
        const char* head;
        bool allow;
        int expected; // -1: the automatic rule over the systems' cost
    };
    const Case cases[] = {{"automatic", R"("instancingMode": "Automatic")", true, -1},
                          {"instancing not allowed", R"("instancingMode": "Automatic")", false, 1},
                          {"fixed, capped", R"("instancingMode": "Fixed", "instancingCapacity": 70000)", true, 65535},
                          {"fixed 0", R"("instancingMode": "Fixed", "instancingCapacity": 0)", true, 1},
                          {"off", R"("instancingMode": 2)", true, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto asset = Compile(WithHead(c.head));
        EffectInstance instance;
        instance.SetAllowInstancing(c.allow);
        ASSERT_TRUE(instance.Build(*asset));
        ASSERT_EQ(instance.GetSystemCount(), 1u);
        ASSERT_NE(instance.GetCpuSystem(0), nullptr);
        const ParticleSystemState& state = *instance.GetSystemState(0);
        ASSERT_NE(state.batch, nullptr);
        const uint32_t expected = c.expected >= 0 ? uint32_t(c.expected)
                                                  : EffectInstancesPerBatch(true, 0, 64, ParticleSimulation::SystemCost(state.desc));
        EXPECT_EQ(instance.GetInstancesPerBatch(), expected);
        if (expected > 1)
        {
            EXPECT_EQ(state.desc.batchKey, (ParticleBatchKey{asset->GetHandle(), asset->GetEffect().generation, 0}));
            EXPECT_EQ(state.desc.batchCapacity, expected);
        }
        else
            EXPECT_EQ(state.desc.batchKey.asset, 0u);
        EXPECT_TRUE(instance.IsBuiltFor(*asset));
        EXPECT_EQ(instance.GetInputs().size(), 5u); // four shared slots and the property
        instance.Reset();
        EXPECT_FALSE(instance.IsBuiltFor(*asset));
        EXPECT_EQ(instance.GetSystemCount(), 0u);
    }
}

TEST_F(EffectInstanceTest, SpawnEventsRoundTheirCountAndSaturateTheSum)
{
    auto asset = Compile(EventEffect);
    struct Case
    {
        const char* name;
        std::vector<std::vector<EffectEventAttribute>> events; // each queued as "Spawn"
        uint32_t expected;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"no attribute spawns 1", {{}}, 1},
        {"0.5 spawns nothing", {{{"spawnCount", {0.5f, 0, 0, 0}}}}, 0},
        {"2.7 spawns 2", {{{"spawnCount", {2.7f, 0, 0, 0}}}}, 2},
        {"not a number spawns nothing", {{{"spawnCount", {nan, 0, 0, 0}}}}, 0},
        {"the first of two attributes counts", {{{"spawnCount", {3.0f, 0, 0, 0}}, {"spawnCount", {9.0f, 0, 0, 0}}}}, 3},
        // Each is capped at 4294967040, and their sum stays there instead of wrapping to 4294966784.
        {"two huge counts saturate", {{{"spawnCount", {5e9f, 0, 0, 0}}}, {{"spawnCount", {5e9f, 0, 0, 0}}}}, 4294967040u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EffectInstance instance;
        BuildFixed(instance, *asset);
        for (const auto& attributes : c.events)
            instance.QueueEvent("Spawn", attributes);
        EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 1u);
        EXPECT_EQ(instance.GetSpawnedTotals()[0], c.expected);
        EXPECT_TRUE(instance.GetQueuedEvents().empty());
    }
}

// A GPU parent and its child moved to the CPU: the parent's events feed its child in the step that sends
// them, as GPU events do: one spawn record per sending particle, of the count it sends, with the attributes
// it sends. Listeners still hear every event. Authored this way on the CPU, the effect is refused.
TEST_F(EffectInstanceTest, AParentMovedToTheCpuSpawnsItsChildInTheSameStep)
{
    const std::string text = R"({
      "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40400000", "const 1 0x0", "root 0", "root 1"]}],
                    "startEvents": ["OnPlay"]}],
      "systems": [{"name": "Rockets", "capacity": 8, "particleFloats": 1, "spawnerIndices": [0],
        "attributes": [{"name": "x"}], "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
        "initializeProgram": ["input 1 Attribute/spawnIndex", "const 1 0x3f800000", "root 1", "root 0"],
        "updateProgram": ["input 1 Attribute/x", "const 1 0x3f800000", "const 1 0x40000000", "root 1", "root 0", "root 2"],
        "updateSentEvents": [{"event": "Trail", "root": 2}], "updateSentAttributes": [{"attribute": "x", "root": 1}],
        "updateEventTargets": [{"system": 1, "listsSlot": 2, "argumentsSlot": 3}]},
       {"name": "Trail", "capacity": 16, "particleFloats": 1, "parent": "Rockets", "parentAttributesSlot": 2,
        "attributes": [{"name": "x"}], "sourceAttributes": [{"name": "x", "byteOffset": 4}], "sourceRecordBytes": 8,
        "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
        "initializeProgram": ["input 1 SourceAttribute/x", "const 1 0x3f800000", "root 1", "root 0"],
        "updateProgram": ["input 1 Attribute/x", "const 1 0x3f800000", "root 1", "root 0"]}]})";
    {
        std::string authored = text;
        for (const char* name : {R"("name": "Rockets",)", R"("name": "Trail",)"})
            authored.insert(authored.find(name) + std::strlen(name), R"( "simulatedOnCpu": true,)");
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        ASSERT_TRUE(EffectSource::Compile("Test.qfvfx", authored, [](std::string_view) { return Guid{}; }, compiled, shaders, error)) << error;
        EXPECT_EQ(compiled.systems[1].cpuEventParent, EffectNoIndex);
        EXPECT_FALSE(compiled.Validate(0, error));
        EXPECT_EQ(error, "a system the CPU simulates holds what only a kernel runs");
    }
    auto asset = Compile(text, {.otherSide = true});
    // The child is fed by its parent's update; neither keeps what only kernels run, nor is the child fed by name.
    const CompiledEffect& compiled = asset->GetEffect();
    ASSERT_TRUE(compiled.systems[1].simulatedOnCpu);
    EXPECT_EQ(compiled.systems[1].parent, EffectNoIndex);
    EXPECT_EQ(compiled.systems[1].cpuEventParent, 0u);
    EXPECT_EQ(compiled.systems[1].cpuEventPhases, 2u);
    EXPECT_TRUE(compiled.systems[1].spawnEvents.empty());
    EXPECT_TRUE(compiled.systems[0].updateEventTargets.empty());

    EffectInstance instance;
    BuildFixed(instance, *asset);
    instance.QueueEvent("OnPlay");
    EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 1u); // the parents are spawned
    EXPECT_EQ(instance.GetSpawnedTotals()[1], 0u);
    EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 1u); // and send two events each
    EXPECT_EQ(instance.GetSpawnedTotals()[1], 6u);
    const CpuParticleSystem* child = instance.GetCpuSystem(1);
    ASSERT_NE(child, nullptr);
    std::multiset<float> from;
    for (uint32_t index : child->GetLiveList())
        from.insert(std::bit_cast<float>(child->GetAttributeWords()[index]));
    EXPECT_EQ(from, (std::multiset<float>{0, 0, 1, 1, 2, 2}));
    std::vector<EffectOutgoingEvent> outgoing;
    std::vector<EffectCpuEvent> cpuEvents;
    std::vector<float> payload;
    instance.TakeEvents(outgoing, cpuEvents, payload);
    EXPECT_EQ(cpuEvents.size(), 3u);
    // A queued event of the parent's event name doesn't reach the child, as it wouldn't on the GPU.
    instance.QueueEvent("Trail");
    EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 1u);
    EXPECT_EQ(instance.GetSpawnedTotals()[1], 12u);
}

TEST_F(EffectInstanceTest, AnAuthoredCpuSystemsEventsSpawnNothingInTheStepThatSendsThem)
{
    auto asset = Compile(R"({
      "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40400000", "const 1 0x0", "root 0", "root 1"]}],
                    "startEvents": ["OnPlay"]}],
      "systems": [{"name": "Rockets", "capacity": 8, "particleFloats": 1, "simulatedOnCpu": true, "spawnerIndices": [0],
        "attributes": [{"name": "x"}], "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
        "initializeProgram": ["input 1 Attribute/spawnIndex", "const 1 0x3f800000", "root 1", "root 0"],
        "updateProgram": ["input 1 Attribute/x", "const 1 0x3f800000", "const 1 0x40000000", "root 1", "root 0", "root 2"],
        "updateSentEvents": [{"event": "Trail", "root": 2}], "updateSentAttributes": [{"attribute": "from", "root": 1}]},
       {"name": "Trail", "capacity": 16, "particleFloats": 1, "simulatedOnCpu": true, "spawnEvents": ["Trail"],
        "attributes": [{"name": "x"}], "sourceAttributes": [{"name": "from", "byteOffset": 4}], "sourceRecordBytes": 8,
        "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
        "initializeProgram": ["input 1 SourceAttribute/from", "const 1 0x3f800000", "root 1", "root 0"],
        "updateProgram": ["input 1 Attribute/x", "const 1 0x3f800000", "root 1", "root 0"]}]})");
    EffectInstance instance;
    BuildFixed(instance, *asset);
    instance.QueueEvent("OnPlay");
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 1u);
        EXPECT_EQ(instance.GetSpawnedTotals()[1], 0u) << frame;
        std::vector<EffectOutgoingEvent> outgoing;
        std::vector<EffectCpuEvent> cpuEvents;
        std::vector<float> payload;
        instance.TakeEvents(outgoing, cpuEvents, payload);
        EXPECT_EQ(cpuEvents.size(), frame == 0 ? 0u : 3u) << frame; // listeners hear each parent's event
    }
    // The name queued back spawns by its count, as any queued event does.
    const std::vector<EffectEventAttribute> queued{{"from", {4, 0, 0, 0}}, {"spawnCount", {2, 0, 0, 0}}};
    instance.QueueEvent("Trail", queued);
    EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 1u);
    EXPECT_EQ(instance.GetSpawnedTotals()[1], 2u);
}

TEST_F(EffectInstanceTest, ConstantsCarryTheFrameAndTheSpawnSourcesInOrder)
{
    auto asset = Compile(EventEffect);
    EffectInstance instance;
    BuildFixed(instance, *asset, 77);
    instance.QueueEvent("OnPlay");
    const std::vector<EffectEventAttribute> spawn{{"size", {4, 0, 0, 0}}, {"spawnCount", {3, 0, 0, 0}}};
    instance.QueueEvent("Spawn", spawn);
    Mat4 world;
    world.m[12] = 10.0f; // moved to (10, 20, 30)
    world.m[13] = 20.0f;
    world.m[14] = 30.0f;
    const std::vector<VisualEffectPropertyOverride> overrides{{"Speed", {8, 0, 0, 0}, false}, {"Speed", {6, 0, 0, 0}, true}};
    const float deltas[] = {0.25f};
    ASSERT_EQ(instance.Simulate(deltas, world, overrides, false), 1u);

    const std::span<const uint8_t> c = instance.GetConstants();
    ASSERT_EQ(c.size(), 128u + 2 * 20u);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 0), 0.25f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 4), std::sin(0.25f));
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 16), 0.25f);
    EXPECT_EQ(ReadAt<uint32_t>(c, 20), 2u); // the spawner's record and the direct spawn's
    EXPECT_EQ(ReadAt<uint32_t>(c, 24), 0u); // spawned before this sub-step
    EXPECT_EQ(ReadAt<uint32_t>(c, 28), 77u);
    // Row-major world: the translation ends the first three rows.
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 32 + 12), 10.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 48 + 12), 20.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 64 + 12), 30.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 80 + 12), 1.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 96), 6.0f); // the last overridden entry of the property

    // The spawner's record: its burst count, its block's colour, the default size.
    EXPECT_EQ(ReadAt<uint32_t>(c, 128), 2u);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 128 + 4), 1.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 128 + 12), 3.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 128 + 16), 7.0f);
    // The direct spawn's: the event's size, the default colour.
    EXPECT_EQ(ReadAt<uint32_t>(c, 148), 3u);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 148 + 4), 9.0f);
    EXPECT_FLOAT_EQ(ReadAt<float>(c, 148 + 16), 4.0f);
    EXPECT_EQ(instance.GetSpawnedTotals()[0], 5u);
    EXPECT_EQ(instance.GetCpuSystem(0)->GetLiveList().size(), 5u);

    // The spawner's sent event carries its block value and its count.
    ASSERT_EQ(instance.GetOutgoingEvents().size(), 1u);
    const EffectOutgoingEvent& burst = instance.GetOutgoingEvents()[0];
    EXPECT_EQ(burst.name, "Burst");
    const EffectEventAttribute* color = FindEffectEventAttribute(burst.attributes, "color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->value, (Vec4{1, 2, 3, 0}));
    ASSERT_NE(FindEffectEventAttribute(burst.attributes, "spawnCount"), nullptr);
    EXPECT_EQ(FindEffectEventAttribute(burst.attributes, "spawnCount")->value.x, 2.0f);
}

TEST_F(EffectInstanceTest, RelaysTurnQueuedEventsIntoHeardOnesOnce)
{
    auto asset = Compile(EventEffect);
    EffectInstance instance;
    BuildFixed(instance, *asset);
    const std::vector<EffectEventAttribute> attributes{{"where", {1, 2, 3, 0}}};
    instance.QueueEvent("Hit", attributes);
    Run(instance, {1.0f / 60.0f});
    ASSERT_EQ(instance.GetOutgoingEvents().size(), 1u);
    EXPECT_EQ(instance.GetOutgoingEvents()[0].name, "Struck"); // not relayed again into "Never"
    ASSERT_EQ(instance.GetOutgoingEvents()[0].attributes.size(), 1u);
    EXPECT_EQ(instance.GetOutgoingEvents()[0].attributes[0].value, (Vec4{1, 2, 3, 0}));

    // The next frame hears nothing; a culled frame takes the event but neither relays nor spawns it.
    Run(instance, {1.0f / 60.0f});
    EXPECT_TRUE(instance.GetOutgoingEvents().empty());
    instance.QueueEvent("Hit", attributes);
    instance.QueueEvent("Spawn");
    instance.PrepareOnly(Mat4{}, {}, true);
    EXPECT_TRUE(instance.GetQueuedEvents().empty());
    EXPECT_TRUE(instance.GetOutgoingEvents().empty());
    Run(instance, {1.0f / 60.0f});
    EXPECT_EQ(instance.GetSpawnedTotals()[0], 0u);
}

TEST_F(EffectInstanceTest, SeedsRepeatFromTheStartSeedAndOnPlayDrawsFreshOnes)
{
    auto asset = Compile(EventEffect);
    // Two builds with start seed 5 and no reset on play give the same keys sub-step by sub-step.
    EffectInstance a, b;
    BuildFixed(a, *asset, 5);
    BuildFixed(b, *asset, 5);
    for (EffectInstance* instance : {&a, &b})
        instance->QueueEvent("OnPlay");
    for (int step = 0; step < 4; ++step)
    {
        Run(a, {0.01f});
        Run(b, {0.01f});
        EXPECT_EQ(Bits(a.GetInputs()[2]), Bits(b.GetInputs()[2])) << step;
        EXPECT_EQ(Bits(a.GetInputs()[3]), CpuParticleSystem::Hash(5));
        EXPECT_EQ(Bits(a.GetInputs()[2]), CpuParticleSystem::Hash(CpuParticleSystem::Hash(uint32_t(step + 1)) ^ 5u));
    }
    EXPECT_EQ(a.GetSeed(), 5u);
    const CpuParticleSystem& ca = *a.GetCpuSystem(0);
    const CpuParticleSystem& cb = *b.GetCpuSystem(0);
    EXPECT_TRUE(std::equal(ca.GetAttributeWords().begin(), ca.GetAttributeWords().end(), cb.GetAttributeWords().begin()));

    // With reset on play every "OnPlay" draws a seed; a frame without one keeps it; the next build starts over.
    EffectInstance fresh;
    fresh.SetStartSeed(5, true);
    ASSERT_TRUE(fresh.Build(*asset));
    fresh.QueueEvent("OnPlay");
    fresh.QueueEvent("OnPlay");
    Run(fresh, {0.01f});
    const uint32_t first = fresh.GetSeed();
    EXPECT_NE(first, 5u);
    EXPECT_EQ(Bits(fresh.GetInputs()[3]), CpuParticleSystem::Hash(first));
    Run(fresh, {0.01f});
    EXPECT_EQ(fresh.GetSeed(), first);
    fresh.QueueEvent("OnPlay");
    Run(fresh, {0.01f});
    EXPECT_NE(fresh.GetSeed(), first);
    ASSERT_TRUE(fresh.Build(*asset));
    EXPECT_EQ(fresh.GetSeed(), 5u);
}

TEST_F(EffectInstanceTest, WarmUpRunsSilentlyAndZeroStepsStillTakeEvents)
{
    auto asset = Compile(WithHead(R"("prewarmSteps": 10, "prewarmDeltaTime": 0.1)"));
    EffectInstance instance;
    BuildFixed(instance, *asset);
    instance.QueueEvent("OnPlay");
    EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 11u);
    // The burst fired in the warm-up, whose events nobody hears.
    EXPECT_EQ(instance.GetSpawnedTotals()[0], 2u);
    EXPECT_TRUE(instance.GetOutgoingEvents().empty());
    EXPECT_FALSE(instance.IsFirstFrame());
    EXPECT_EQ(Run(instance, {}), 0u);

    // A sub-step of 0 s takes the queued events and advances the step count and the key, not the time.
    const float time = instance.GetTime();
    const uint32_t steps = instance.GetStepCount();
    const uint32_t key = Bits(instance.GetInputs()[2]);
    instance.QueueEvent("Spawn");
    EXPECT_EQ(Run(instance, {0.0f}), 1u);
    EXPECT_TRUE(instance.GetQueuedEvents().empty());
    EXPECT_EQ(instance.GetTime(), time);
    EXPECT_EQ(instance.GetStepCount(), steps + 1);
    EXPECT_NE(Bits(instance.GetInputs()[2]), key);
    EXPECT_EQ(instance.GetSpawnedTotals()[0], 3u);
}

TEST_F(EffectInstanceTest, AHugeWarmUpIsCutWithAWarning)
{
    Testing::ScopedLogCapture capture;
    auto asset = Compile(WithHead(R"("prewarmSteps": 4294967295, "prewarmDeltaTime": 0.01)"));
    EffectInstance instance;
    BuildFixed(instance, *asset);
    instance.QueueEvent("OnPlay");
    EXPECT_EQ(Run(instance, {1.0f / 60.0f}), EffectMaxPrewarmSteps + 1);
    EXPECT_EQ(instance.GetStepCount(), EffectMaxPrewarmSteps + 1);
    bool warned = false;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        warned = warned || (record.Level == LogLevel::Warn && record.Category == "VisualEffects"
                            && record.Message == "an effect's warm-up of 4294967295 steps runs 1024 steps");
    EXPECT_TRUE(warned);
    // Only the first frame warms up.
    EXPECT_EQ(Run(instance, {1.0f / 60.0f}), 1u);
}

TEST_F(EffectInstanceTest, ARestoredDeviceIsFedTheCpuParticlesAgain)
{
    auto asset = Compile(EventEffect);
    EffectInstance instance;
    BuildFixed(instance, *asset);
    const std::vector<EffectEventAttribute> three{{"spawnCount", {3, 0, 0, 0}}};
    instance.QueueEvent("Spawn", three);
    Run(instance, {0.01f});
    const ParticleSystemState& state = *instance.GetSystemState(0);
    ASSERT_EQ(state.feedPending, 1u);
    // The rebuilt device starts every system over; the instance hands its live particles back.
    ParticleSimulation::Instance().OnDeviceRestored();
    EXPECT_EQ(state.feedPending, 0u);
    instance.OnDeviceRestored();
    EXPECT_EQ(state.feedPending, 1u);
    EXPECT_EQ(state.feedCount, 3u);
    EXPECT_EQ(state.spawnCounter, 3u);
    EXPECT_EQ(state.countsValid, 1u);
}

TEST_F(EffectInstanceTest, AnAssetThatIsGoneOrExchangedRunsNothing)
{
    auto asset = Compile(EventEffect);
    EffectInstance instance;
    BuildFixed(instance, *asset);
    // Exchanged for an effect of two systems: the states made for one system aren't run against it.
    auto other = Compile(BoundsEffect("Manual"));
    asset->Swap(*other);
    EXPECT_FALSE(instance.IsBuiltFor(*asset));
    EXPECT_EQ(Run(instance, {0.01f}), 0u);
    ASSERT_TRUE(instance.Build(*asset));
    EXPECT_EQ(instance.GetSystemCount(), 2u);
    asset.reset();
    EXPECT_EQ(Run(instance, {0.01f}), 0u);
    EXPECT_EQ(instance.FindCpuSystem("Motes").first, nullptr);
    const EffectBox box = instance.WorldBounds(Mat4{});
    EXPECT_EQ(box.min, (Vec3{0, 0, 0}));
    EXPECT_EQ(box.max, (Vec3{0, 0, 0}));
}

// Two CPU systems whose bounds programs give centre (1, 2, 3), size (-2, 4, 0), padding (0.5, 0, -1); the
// second simulates in world space. The modes come from the test.
std::string BoundsEffect(const char* mode, const char* size)
{
    const std::string program = std::string(R"(["const 3 0x3f800000 0x40000000 0x40400000", "const 3 )") + size
                                + R"(", "const 3 0x3f000000 0x0 0xbf800000", "root 0", "root 1", "root 2"])";
    std::string system = R"({"name": "@N", "capacity": 4, "particleFloats": 1, "simulatedOnCpu": true, "worldSpace": @W,
      "attributes": [{"name": "life", "offset": 0, "width": 1}], "boundsMode": ")" + std::string(mode) + R"(",
      "initializeProgram": ["const 1 0x40000000", "root 0", "root 0"],
      "updateProgram": ["input 1 Attribute/life", "root 0", "root 0"], "boundsProgram": )" + program + "}";
    std::string local = system, world = system;
    local.replace(local.find("@N"), 2, "Local");
    local.replace(local.find("@W"), 2, "false");
    world.replace(world.find("@N"), 2, "World");
    world.replace(world.find("@W"), 2, "true");
    return R"({"frameBlockBytes": 96, "systems": [)" + local + "," + world + "]}";
}

TEST_F(EffectInstanceTest, SystemBoxesFollowTheirModeAndSpace)
{
    Mat4 world;
    world.m[12] = 10.0f;
    struct Case
    {
        const char* mode;
        Vec3 min, max;
    };
    // The negative size counts by its magnitude; the negative padding clamps z's half extent to 0.
    const Case cases[] = {{"Manual", {-0.5f, 0, 3}, {2.5f, 4, 3}}, {"Unbounded", {0, 0, 3}, {2, 4, 3}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        auto asset = Compile(BoundsEffect(c.mode));
        EffectInstance instance;
        BuildFixed(instance, *asset);
        ASSERT_EQ(instance.GetSystemCount(), 2u);
        const float deltas[] = {0.01f};
        instance.Simulate(deltas, world, {}, true);
        EXPECT_EQ(instance.GetSystemBox(0).min, c.min);
        EXPECT_EQ(instance.GetSystemBox(0).max, c.max);
        // The world-space system's local program centre is moved by the world once, and not again for the
        // effect's box, which spans both.
        const Vec3 moved{10, 0, 0};
        EXPECT_EQ(instance.GetSystemBox(1).min, c.min + moved);
        const EffectBox box = instance.WorldBounds(world);
        EXPECT_EQ(box.min, c.min + moved);
        EXPECT_EQ(box.max, c.max + moved);
    }
    // Every box invalid (a size that is not a number): the effect is a point at its object.
    auto asset = Compile(BoundsEffect("Manual", "0x7fc00000 0x0 0x0"));
    EffectInstance instance;
    BuildFixed(instance, *asset);
    const float deltas[] = {0.01f};
    instance.Simulate(deltas, world, {}, true);
    EXPECT_FALSE(instance.GetSystemBox(0).Valid());
    const EffectBox box = instance.WorldBounds(world);
    EXPECT_EQ(box.min, (Vec3{10, 0, 0}));
    EXPECT_EQ(box.max, (Vec3{10, 0, 0}));
    EXPECT_FALSE(instance.GetSystemBounds(7).valid);
}

TEST_F(EffectInstanceTest, ViewDirectionFallsBackWhenTheViewCannotBeInverted)
{
    Mat4 singular;
    singular.m[0] = 0.0f;
    EXPECT_EQ(EffectViewDirection(singular), (Vec3{0, 0, 1}));
    // A camera turned to look along +x: its world forward is the third basis vector of the inverse.
    Mat4 turned;
    turned.m[0] = 0.0f;
    turned.m[2] = 1.0f;
    turned.m[8] = -1.0f;
    turned.m[10] = 0.0f;
    const Vec3 d = EffectViewDirection(turned);
    EXPECT_NEAR(d.x, 1.0f, 1e-6f);
    EXPECT_NEAR(d.z, 0.0f, 1e-6f);
}
} // namespace

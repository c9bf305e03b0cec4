// The compiled effect: defaults, validation messages in order, program binding, the kernel tests and
// materials, and the cooked record body.
#include "EffectTestSupport.h"

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/MaterialAsset.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Quillfern;
using namespace Quillfern::EffectTest;

namespace
{
struct BrokenCase
{
    const char* what;
    std::function<void(CompiledEffect&)> breakIt;
    std::string message;
};

std::string CheckMessage(const std::function<void(CompiledEffect&)>& breakIt)
{
    CompiledEffect effect;
    FillValid(effect);
    AddShaders(effect);
    breakIt(effect);
    std::string error;
    const bool ok = effect.Check(error);
    return ok ? std::string("passed") : error;
}

EffectSystem CpuSystem()
{
    EffectSystem system;
    system.Reset();
    system.capacity = 16;
    system.particleFloats = 4;
    system.simulatedOnCpu = true;
    system.initializeKernel = EffectNoIndex;
    system.updateKernel = EffectNoIndex;
    system.attributes = {{"position", 0, 3}};
    system.initializeProgram = Program("const 1 0x3f800000\nconst 3 0x0 0x0 0x0\nroot 0\nroot 1\n");
    system.updateProgram = Program("const 1 0x3f800000\ninput 3 Attribute/position\nroot 0\nroot 1\n");
    system.boundsProgram = Bounds();
    system.outputs.emplace_back().shader = 2;
    return system;
}
} // namespace

TEST(CompiledEffect, ClearedRecordHasItsDefaultsAndKeepsTheGeneration)
{
    CompiledEffect effect;
    FillValid(effect);
    AddShaders(effect);
    effect.generation = 7;
    effect.useFixedTimeStep = false;
    effect.importState.push_back({"source", 3});
    effect.Clear();
    EXPECT_TRUE(effect.useFixedTimeStep && effect.cullSimulation && effect.keepBoundsWhileCulled);
    EXPECT_FALSE(effect.stepEachFixedStep || effect.useUnscaledTime || effect.held);
    EXPECT_EQ(effect.instancingCapacity, 64u);
    EXPECT_EQ(effect.instancingMode, 0u);
    EXPECT_EQ(effect.frameBlockBytes, 0u);
    EXPECT_TRUE(effect.systems.empty() && effect.spawners.empty() && effect.shaders.empty() && effect.importState.empty());
    EXPECT_EQ(effect.generation, 7u);

    EffectSystem system;
    system.capacity = 3;
    system.Reset();
    EXPECT_EQ(system.sourceRecordBytes, 4u);
    EXPECT_EQ(system.parent, EffectNoIndex);
    EXPECT_EQ(system.initializeDepthSlot, -1);
    EXPECT_EQ(system.updateSphereRoot, EffectNoIndex);
}

TEST(CompiledEffect, EmptyEffectAndValidEffectPass)
{
    CompiledEffect empty;
    std::string error;
    EXPECT_TRUE(empty.Check(error)) << error;
    EXPECT_EQ(CheckMessage([](CompiledEffect&) {}), "passed");
}

TEST(CompiledEffect, EveryValidationMessageInItsPlace)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<BrokenCase> cases = {
        {"prewarm -0 passes", [](CompiledEffect& e) { e.prewarmDeltaTime = -0.0f; }, "passed"},
        {"prewarm NaN", [nan](CompiledEffect& e) { e.prewarmDeltaTime = nan; }, "the prewarm's delta time isn't a time"},
        {"prewarm inf", [](CompiledEffect& e) { e.prewarmDeltaTime = INFINITY; }, "the prewarm's delta time isn't a time"},
        {"prewarm negative", [](CompiledEffect& e) { e.prewarmDeltaTime = -0.5f; }, "the prewarm's delta time isn't a time"},
        {"property fits at 12 of 28",
         [](CompiledEffect& e) {
             e.systems.clear();
             e.frameBlockBytes = 28;
             e.properties.push_back({"Color", "color", 0, 12, 4, {}});
         },
         "passed"},
        {"property at 16 of 28",
         [](CompiledEffect& e) {
             e.systems.clear();
             e.frameBlockBytes = 28;
             e.properties.push_back({"Color", "color", 0, 16, 4, {}});
         },
         "property 'color' doesn't fit the frame block"},
        {"property width 5", [](CompiledEffect& e) { e.properties.push_back({"A", "a", 0, 96, 5, {}}); },
         "property 'a' doesn't fit the frame block"},
        {"property offset wraps u32",
         [](CompiledEffect& e) { e.properties.push_back({"A", "a", 0, 0xFFFFFFFCu, 2, {}}); },
         "property 'a' doesn't fit the frame block"},
        {"camera past end", [](CompiledEffect& e) { e.cameraRecordOffset = 96; },
         "the camera's record doesn't fit the frame block"},
        {"mesh at 96 of 128",
         [](CompiledEffect& e) {
             e.frameBlockBytes = 128;
             e.meshes.push_back({"Shape", 96, {}});
         },
         "passed"},
        {"mesh at 88", [](CompiledEffect& e) { e.meshes.push_back({"Shape", 88, {}}); },
         "the record of mesh 'Shape' doesn't fit the frame block"},
        {"mesh at 100", [](CompiledEffect& e) { e.meshes.push_back({"Shape", 100, {}}); },
         "the record of mesh 'Shape' doesn't fit the frame block"},
        {"rate with two roots",
         [](CompiledEffect& e) { e.spawners[0].blocks[0].program = Scalars({"0x0", "0x0"}); },
         "a spawn block's program doesn't answer what its kind reads"},
        {"block kind 5", [](CompiledEffect& e) { e.spawners[0].blocks[0].kind = 5; },
         "a spawn block's program doesn't answer what its kind reads"},
        {"set attribute width mismatch",
         [](CompiledEffect& e) {
             e.spawners[0].blocks[0].kind = uint8_t(SpawnBlockKind::SetAttribute);
             e.spawners[0].blocks[0].width = 2;
         },
         "a spawn block's program doesn't answer what its kind reads"},
        {"burst of two scalars",
         [](CompiledEffect& e) {
             e.spawners[0].blocks[0].kind = uint8_t(SpawnBlockKind::Burst);
             e.spawners[0].blocks[0].program = Scalars({"0x0", "0x0"});
         },
         "passed"},
        {"loop of three", [](CompiledEffect& e) { e.spawners[0].loopProgram = Scalars({"0x0", "0x0", "0x0"}); },
         "a spawner's loop isn't a duration, a count and 2 delays"},
        {"frame block under its header", [](CompiledEffect& e) { e.frameBlockBytes = 95; },
         "a system's frame block doesn't hold its 96-byte header"},
        {"capacity 0", [](CompiledEffect& e) { e.systems[0].capacity = 0; },
         "a system uses a kernel the asset doesn't have, or is empty"},
        {"kernel out of range", [](CompiledEffect& e) { e.systems[0].updateKernel = 3; },
         "a system uses a kernel the asset doesn't have, or is empty"},
        {"cpu system with a kernel",
         [](CompiledEffect& e) {
             e.systems[0] = CpuSystem();
             e.systems[0].updateKernel = 0;
         },
         "a system uses a kernel the asset doesn't have, or is empty"},
        {"cpu system passes", [](CompiledEffect& e) { e.systems[0] = CpuSystem(); }, "passed"},
        {"cpu system with strips",
         [](CompiledEffect& e) {
             e.systems[0] = CpuSystem();
             e.systems[0].stripCount = 4;
         },
         "a system the CPU simulates holds what only a kernel runs"},
        {"cpu program misses an attribute",
         [](CompiledEffect& e) {
             e.systems[0] = CpuSystem();
             e.systems[0].updateProgram = Scalars({"0x3f800000"});
         },
         "a CPU system's program doesn't answer whether its particle lives, each attribute it stores, what it sends "
         "and its sphere"},
        {"cpu measures bounds without a sphere",
         [](CompiledEffect& e) {
             e.systems[0] = CpuSystem();
             e.systems[0].measuresBounds = true;
         },
         "a CPU system's program doesn't answer whether its particle lives, each attribute it stores, what it sends "
         "and its sphere"},
        {"gpu with a cpu program", [](CompiledEffect& e) { e.systems[0].updateProgram = Scalars({"0x0"}); },
         "a system simulated on the GPU has CPU programs"},
        {"100 in 3 strips", [](CompiledEffect& e) { e.systems[0].capacity = 100, e.systems[0].stripCount = 3; },
         "a strip system's capacity isn't its strips' particles times their count"},
        {"100 in 4 strips", [](CompiledEffect& e) { e.systems[0].capacity = 100, e.systems[0].stripCount = 4; },
         "passed"},
        {"attribute past floats", [](CompiledEffect& e) { e.systems[0].attributes.push_back({"color", 6, 4}); },
         "attribute 'color' is stored past the system's floats"},
        {"source attribute at 3", [](CompiledEffect& e) { e.systems[0].sourceAttributes.push_back({"size", 3, 1, {}}); },
         "source attribute 'size' doesn't fit its batch"},
        {"output shader out of range", [](CompiledEffect& e) { e.systems[0].outputs[0].shader = 9; },
         "an output uses a shader the asset doesn't have"},
        {"output draws nothing", [](CompiledEffect& e) { e.systems[0].outputs[0].verticesPerParticle = 0; },
         "an output draws nothing per particle, or a mesh the asset hasn't"},
        {"output mesh without port", [](CompiledEffect& e) { e.systems[0].outputs[0].mesh = 0, e.systems[0].outputs[0].drawsMesh = true; },
         "an output draws nothing per particle, or a mesh the asset hasn't"},
        {"strip output without strips", [](CompiledEffect& e) { e.systems[0].outputs[0].perStrip = true; },
         "a strip output draws a system that holds no strips"},
        {"sort mode 2 without kernel", [](CompiledEffect& e) { e.systems[0].outputs[0].sortMode = 2; },
         "an output sorts by no mode, or without a kernel the asset has"},
        {"sort mode 0 with kernel", [](CompiledEffect& e) { e.systems[0].outputs[0].sortKernel = 0; },
         "an output sorts by no mode, or without a kernel the asset has"},
        {"depth without camera", [](CompiledEffect& e) { e.systems[0].updateDepthSlot = 4; },
         "a kernel reads the camera's depth (the frame block holds no record of it)"},
        {"missing spawner", [](CompiledEffect& e) { e.systems[0].spawnerIndices = {1}; },
         "a system uses a spawner the effect doesn't have"},
        {"bounds of two roots", [](CompiledEffect& e) { e.systems[0].boundsProgram = Scalars({"0x0", "0x0"}); },
         "a system's bounds aren't a center, a size and a padding"},
        {"automatic bounds culled",
         [](CompiledEffect& e) {
             e.systems[0].boundsMode = uint8_t(SystemBoundsMode::Automatic);
             e.systems[0].measuresBounds = true;
         },
         "a system's bounds are Automatic + not measured, or culled with its simulation"},
        {"own parent",
         [](CompiledEffect& e) {
             e.systems[0].parent = 0;
             e.systems[0].parentAttributesSlot = 1;
         },
         "a system a GPU event feeds has no parent before it simulated on the GPU, or is fed by spawners or events "
         "too"},
        {"event target not a child",
         [](CompiledEffect& e) { e.systems[0].updateEventTargets.push_back({0, 1, 2}); },
         "a system appends GPU events to one that isn't its child"},
        {"program reads TimeParameters 1 wide",
         [](CompiledEffect& e) { e.spawners[0].blocks[0].program = Program("input 1 TimeParameters\nroot 0\n"); },
         "a program reads 'TimeParameters' 1 wide (no value of the effect is)"},
        {"program reads a missing mesh",
         [](CompiledEffect& e) {
             e.spawners[0].blocks[0].program = Program("mesh Shape\nconst 1 0x0\nmeshindex 1 0 0\nroot 1\n");
         },
         "a program reads mesh 'Shape' (no port of the effect holds it)"},
        {"kernel isn't a kernel", [](CompiledEffect& e) { e.systems[0].initializeKernel = 2; },
         "a system's kernel isn't a kernel"},
        {"output shader is a kernel", [](CompiledEffect& e) { e.systems[0].outputs[0].shader = 0; },
         "an output's shader is a kernel"},
        {"sort kernel isn't a kernel",
         [](CompiledEffect& e) {
             e.systems[0].outputs[0].sortMode = 1;
             e.systems[0].outputs[0].sortKernel = 2;
         },
         "an output's sort kernel isn't a kernel"},
    };
    for (const BrokenCase& c : cases)
        EXPECT_EQ(CheckMessage(c.breakIt), c.message) << c.what;
}

TEST(CompiledEffect, BindingGivesSlotsAndKeepsTheFirstMessage)
{
    CompiledEffect effect;
    FillValid(effect);
    AddShaders(effect);
    effect.properties.push_back({"Rate", "rate", 0, 96, 1, {}});
    effect.properties.push_back({"Shape/VertexCount", "Shape/VertexCount", 0, 100, 1, {}});
    effect.meshes.push_back({"Shape", 128, {}});
    effect.spawners[0].blocks[0].program = Program("input 1 Shape/VertexCount\ninput 1 RandomKey/Particle\n"
                                                   "input 1 rate\nadd 1 0 0 1\nadd 1 0 3 2\nroot 4\n");
    std::string error;
    ASSERT_TRUE(effect.Check(error)) << error;
    const auto& inputs = effect.spawners[0].blocks[0].program.inputs;
    EXPECT_EQ(inputs[0].slot, 4u + 2u); // the mesh count shadows the property of the same name
    EXPECT_EQ(inputs[1].slot, 2u);
    EXPECT_EQ(inputs[2].slot, 4u);

    // Two failures: the first one's message stays and later inputs still bind.
    effect.spawners[0].blocks[0].program = Program("input 1 nothing\ninput 2 rate\ninput 1 rate\nroot 2\n");
    error.clear();
    EXPECT_FALSE(effect.BindPrograms(error));
    EXPECT_EQ(error, "a program reads 'nothing' 1 wide (no value of the effect is)");
    EXPECT_EQ(effect.spawners[0].blocks[0].program.inputs[2].slot, 4u);
}

TEST(CompiledEffect, CpuProgramsBindTheirOwnSlots)
{
    CompiledEffect effect;
    FillValid(effect);
    AddShaders(effect);
    effect.systems[0] = CpuSystem();
    effect.systems[0].sourceAttributes.push_back({"size", 4, 1, {}});
    effect.systems[0].sourceRecordBytes = 8;
    effect.systems[0].initializeProgram =
        Program("const 1 0x3f800000\nconst 3 0x0 0x0 0x0\ninput 1 Attribute/spawnIndex\ninput 1 SourceAttribute/size\n"
                "input 4 Space/Foreign/Y\nroot 0\nroot 1\n");
    std::string error;
    ASSERT_TRUE(effect.Check(error)) << error;
    const uint32_t n = 4; // no properties, no meshes
    const auto& inputs = effect.systems[0].initializeProgram.inputs;
    EXPECT_EQ(inputs[0].slot, n + 8);
    EXPECT_EQ(inputs[1].slot, n + 10 + 1 + 0);
    EXPECT_EQ(inputs[2].slot, n + 5);
    EXPECT_EQ(effect.systems[0].updateProgram.inputs[0].slot, n + 10); // Attribute/position

    // spawnIndex belongs to the initialize program: an update program only finds an attribute of that name.
    effect.systems[0].updateProgram = Program("const 1 0x3f800000\ninput 3 Attribute/position\n"
                                              "input 1 Attribute/spawnIndex\nroot 0\nroot 1\n");
    error.clear();
    EXPECT_FALSE(effect.Check(error));
    EXPECT_EQ(error, "a program reads 'Attribute/spawnIndex' 1 wide (no value of the effect is)");
    effect.systems[0].attributes.push_back({"spawnIndex", 3, 1});
    effect.systems[0].updateProgram = Program("const 1 0x3f800000\ninput 3 Attribute/position\n"
                                              "input 1 Attribute/spawnIndex\nroot 0\nroot 1\nroot 2\n");
    effect.systems[0].initializeProgram = Program("const 1 0x3f800000\nconst 3 0x0 0x0 0x0\nconst 1 0x0\n"
                                                  "root 0\nroot 1\nroot 2\n");
    error.clear();
    EXPECT_TRUE(effect.Check(error)) << error;
    EXPECT_EQ(effect.systems[0].updateProgram.inputs[1].slot, n + 10 + 1);
}

TEST(CompiledEffect, CheckMakesOneMaterialPerOutputWithTheShadersDefaults)
{
    CompiledEffect effect;
    FillValid(effect);
    effect.shaders = {MakeKernel(), MakeKernel(), MakeDraw("sparkTexture")};
    effect.systems[0].outputs.push_back(effect.systems[0].outputs[0]);
    std::string error;
    ASSERT_TRUE(effect.Check(error)) << error;
    ASSERT_EQ(effect.materials.size(), 2u);
    EXPECT_EQ(effect.materials[1]->shader, effect.shaders[2]->GetHandle());
    ASSERT_EQ(effect.materials[0]->textures.size(), 1u);
    EXPECT_EQ(effect.materials[0]->textures[0].name, "sparkTexture");
}

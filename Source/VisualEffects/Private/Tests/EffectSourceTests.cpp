// The .qfvfx source: layout of what it leaves out, names for kinds, indexes and shaders, and its errors.
#include "EffectTestSupport.h"

#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/ParticleKernelSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <unistd.h>

using namespace Quillfern;

namespace
{
class EffectSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Glsl::InstallShaderAssetCompiler();
        Folder = std::filesystem::temp_directory_path() / ("qf-effect-source-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
        // The engine's shader headers, found beside the source as a shader in the content finds them.
        std::filesystem::create_directory_symlink(QF_ENGINE_SHADER_INCLUDE_DIR, Folder / "Include");
        Write("Kernel.glsl", "#ifdef QUILLFERN_COMPUTE\nlayout(local_size_x = 64) in;\nvoid main() {}\n#endif\n");
        Write("Draw.glsl", "#pragma quillfern_template surface\nvoid QuillfernSurface(inout qfnSurface surface) {}\n");
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    void Write(const std::string& name, const std::string& text) { std::ofstream(Folder / name) << text; }
    bool Compile(const std::string& text, CompiledEffect& effect, std::vector<ShaderAsset*>& shaders, std::string& error)
    {
        const EffectSource::ResolveFunction resolve = [](std::string_view reference) {
            return reference == "Mesh.gltf" ? Guid{5, 6} : Guid::Parse(reference);
        };
        return EffectSource::Compile((Folder / "Test.qfvfx").string(), text, resolve, effect, shaders, error);
    }
    std::filesystem::path Folder;
};

const char* const GpuSystem = R"("systems": [{"name": "A", "capacity": 8, "particleFloats": 4,
    "initializeKernel": "Kernel.glsl", "updateKernel": "Kernel.glsl", "updateDepthSlot": 2,
    "outputs": [{"shader": "Draw.glsl", "mesh": "Shape"}],
    "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"]}])";
} // namespace

TEST_F(EffectSourceTest, LaysOutTheFrameBlockAndSharesShaders)
{
    CompiledEffect effect;
    std::vector<ShaderAsset*> shaders;
    std::string error;
    const std::string text = std::string(R"({"properties": [{"name": "Rate", "defaultValue": 3},
        {"name": "Tint", "kind": "Int", "width": 4, "programName": "tint"}],
        "meshes": [{"name": "Shape", "mesh": "Mesh.gltf"}], )") + GpuSystem + "}";
    ASSERT_TRUE(Compile(text, effect, shaders, error)) << error;
    EXPECT_EQ(effect.properties[0].offset, 96u);
    EXPECT_EQ(effect.properties[0].programName, "Rate");
    EXPECT_EQ(effect.properties[0].defaultValue.x, 3.0f);
    EXPECT_EQ(effect.properties[1].offset, 112u);
    EXPECT_EQ(effect.properties[1].kind, 1);
    EXPECT_EQ(effect.cameraRecordOffset, 128u);
    EXPECT_EQ(effect.meshes[0].recordOffset, 400u);
    EXPECT_EQ(effect.meshes[0].mesh, (Guid{5, 6}));
    EXPECT_EQ(effect.frameBlockBytes, 432u);
    ASSERT_EQ(shaders.size(), 2u); // one kernel file used twice, one draw shader
    EXPECT_EQ(effect.systems[0].initializeKernel, 0u);
    EXPECT_EQ(effect.systems[0].updateKernel, 0u);
    EXPECT_EQ(effect.systems[0].outputs[0].shader, 1u);
    EXPECT_EQ(effect.systems[0].outputs[0].mesh, 0u);
    EXPECT_TRUE(effect.systems[0].outputs[0].drawsMesh);

    VisualEffectAsset asset;
    EXPECT_TRUE(asset.Adopt(effect, shaders));
    EXPECT_EQ(asset.GetEffect().materials.size(), 1u);
}

TEST_F(EffectSourceTest, ErrorsNameWhatIsWrong)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1]", "isn't a JSON object"},
        {R"({"prewarmSteps": -1})", "'prewarmSteps' isn't a whole number from 0 to 4294967295"},
        {R"({"meshes": [{"name": "M", "mesh": "Missing.gltf"}]})", "'mesh' names 'Missing.gltf', which isn't in the content"},
        {R"({"spawners": [{"blocks": [{"kind": "Sometimes"}]}]})", "'kind' names no kind 'Sometimes'"},
        {R"({"spawners": [{"blocks": [{"program": "add 1 0 0 5"}]}]})", "'program': line 1: add reads instruction 0 (not before it)"},
        {R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1}]})",
         "system 'A' is simulated on the GPU without both kernels"},
        {R"({"systems": [{"name": "A", "simulatedOnCpu": true, "updateKernel": "Kernel.glsl"}]})",
         "system 'A' is simulated on the CPU and names a kernel"},
        {R"({"systems": [{"name": "A", "initializeKernel": "Nope.glsl", "updateKernel": "Kernel.glsl"}]})", ""},
        // Kernels written from programs: what a kernel can't read or do.
        {R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}],
            "initializeProgram": ["input 1 Nothing", "root 0", "root 0"], "updateProgram": ["input 1 Attribute/x", "root 0", "root 0"]}]})",
         "system 'A': input 'Nothing' names nothing a kernel reads"},
        {R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}],
            "initializeProgram": ["input 3 SmoothDeltaTime", "const 1 0x0", "root 1", "root 1"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}]})",
         "system 'A': input 'SmoothDeltaTime' is 3 wide, where the value is 1 wide"},
        {R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}],
            "initializeProgram": ["const 1 0x0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}]})",
         "system 'A': its initialize program doesn't answer whether its particle lives and each attribute it stores"},
        {R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 3, "attributes": [{"name": "x", "width": 3}],
            "initializeProgram": ["const 1 0x0", "root 0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}]})",
         "system 'A': its initialize program doesn't answer whether its particle lives and each attribute it stores"},
        {R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1, "initializeSentEvents": [{"event": "E"}],
            "initializeProgram": ["const 1 0x0", "root 0"], "updateProgram": ["const 1 0x0", "root 0"]}]})",
         "system 'A': it sends events to listeners, which only the CPU side delivers"},
        // GPU events: a child's list holds the sender's index and nothing else.
        {std::string(R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}],
            "updateSentEvents": [{"event": "E", "root": 0}, {"event": "F", "root": 0}], "updateEventTargets": [{"system": 1}],
            "initializeProgram": ["const 1 0x0", "root 0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}, )")
             + R"({"name": "B", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}], "parent": "A", "parentAttributesSlot": 2,
            "initializeProgram": ["const 1 0x0", "root 0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}]})",
         "system 'A': it sends more than one event to its children, which GPU events can't tell apart"},
        {std::string(R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}],
            "updateSentEvents": [{"event": "E", "root": 0}], "updateSentAttributes": [{"attribute": "y", "root": 0}],
            "updateEventTargets": [{"system": 1}],
            "initializeProgram": ["const 1 0x0", "root 0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}, )")
             + R"({"name": "B", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}], "parent": "A", "parentAttributesSlot": 2,
            "initializeProgram": ["const 1 0x0", "root 0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}]})",
         "system 'A': its events carry 'y', which isn't an attribute its particle stores"},
        {std::string(R"({"systems": [{"name": "A", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}],
            "updateSentEvents": [{"event": "E", "root": 0}], "updateEventTargets": [{"system": 1}],
            "initializeProgram": ["const 1 0x0", "root 0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}, )")
             + R"({"name": "B", "capacity": 1, "particleFloats": 1, "attributes": [{"name": "x"}], "parent": "A", "parentAttributesSlot": 2,
            "initializeProgram": ["input 1 SourceAttribute/spawnCount", "root 0", "root 0"], "updateProgram": ["const 1 0x0", "root 0", "root 0"]}]})",
         "system 'B': input 'SourceAttribute/spawnCount': a GPU event spawns one particle and carries no count"},
    };
    for (const auto& [text, message] : cases)
    {
        CompiledEffect effect;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        EXPECT_FALSE(Compile(text, effect, shaders, error)) << text;
        if (!message.empty())
            EXPECT_EQ(error, message) << text;
        else
            EXPECT_NE(error.find("Nope.glsl' can't be read"), std::string::npos) << error;
        EXPECT_TRUE(shaders.empty());
    }
}

TEST_F(EffectSourceTest, ARelativeSourcePathFindsItsShadersBesideIt)
{
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(Folder);
    CompiledEffect effect;
    std::vector<ShaderAsset*> shaders;
    std::string error;
    const EffectSource::ResolveFunction resolve = [](std::string_view) { return Guid{}; };
    const bool compiled = EffectSource::Compile(
        "Test.qfvfx", std::string(R"({"meshes": [{"name": "Shape"}], )") + GpuSystem + "}", resolve, effect, shaders,
        error);
    std::filesystem::current_path(before);
    EXPECT_TRUE(compiled) << error;
    EXPECT_EQ(shaders.size(), 2u);
    for (ShaderAsset* shader : shaders)
        delete shader;
}

TEST_F(EffectSourceTest, LaidOutValuesStayClearOfPlacedOnes)
{
    CompiledEffect effect;
    std::vector<ShaderAsset*> shaders;
    std::string error;
    const std::string text = R"({"properties": [{"name": "Placed", "width": 4, "offset": 96}, {"name": "Free", "width": 4},
        {"name": "Late", "width": 2, "offset": 128}, {"name": "Next", "width": 1}],
        "meshes": [{"name": "Placed", "recordOffset": 144}, {"name": "Free"}]})";
    ASSERT_TRUE(Compile(text, effect, shaders, error)) << error;
    // Placed: [96, 112), [128, 136), mesh [144, 176). The free ones go after everything placed.
    EXPECT_EQ(effect.properties[1].offset, 176u);
    EXPECT_EQ(effect.properties[3].offset, 192u);
    EXPECT_EQ(effect.meshes[1].recordOffset, 208u);
    EXPECT_EQ(effect.frameBlockBytes, 240u);
}

// Every op of the program format, so each one's kernel form is checked by the compiler.
const char* const EveryOp = R"(["mesh Shape", "input 3 Attribute/position", "input 1 RandomKey/Particle", "const 1 0x3f800000",
    "negate 3 0 0", "abs 3 0 0", "sign 3 0 0", "floor 3 0 0", "ceil 3 0 0", "round 3 0 0", "trunc 3 0 0", "frac 3 0 0",
    "saturate 3 0 0", "sqrt 3 0 0", "rsqrt 3 0 0", "rcp 3 0 0", "exp 3 0 0", "exp2 3 0 0", "log 3 0 0", "log2 3 0 0",
    "log10 3 0 0", "sin 3 0 0", "cos 3 0 0", "tan 3 0 0", "asin 3 0 0", "acos 3 0 0", "atan 3 0 0", "sinh 3 0 0",
    "cosh 3 0 0", "tanh 3 0 0", "add 3 0 0 2", "sub 3 0 0 2", "mul 3 0 0 2", "div 3 0 0 2", "pow 3 0 0 2",
    "min 3 0 0 2", "max 3 0 0 2", "fmod 3 0 0 2", "atan2 3 0 0 2", "step 3 0 0 2", "lerp 3 0 0 2 2",
    "clamp 3 0 0 2 2", "smoothstep 3 0 0 2 0", "dot 1 0 0 0", "cross 3 0 0 0", "length 1 0 0", "distance 1 0 0 0",
    "normalize 3 0 0", "reflect 3 0 0 0", "swizzle 2 98 0", "construct 4 0 0 2", "less 1 0 2 2", "lessequal 1 0 2 2",
    "equal 1 0 2 2", "select 3 0 2 0 0", "and 1 0 2 2", "or 1 0 2 2", "not 1 0 2", "all 1 0 0", "any 1 0 0",
    "isnan 1 0 2", "isinf 1 0 2", "random 1 0 2 1", "valuenoise 1 0 48", "gradientnoise 1 2 48", "voronoi 2 1 48 2 2",
    "fractalnoise 4 2 0 0 2", "curlnoise 3 1 0 0 2", "meshindex 1 0 2", "meshvertex 4 3 2",
    "root 2", "root 0", "root 44"])";

TEST_F(EffectSourceTest, GpuSystemsGetKernelsWrittenFromTheirPrograms)
{
    const std::string system = std::string(R"("meshes": [{"name": "Shape", "mesh": "Mesh.gltf"}],
        "systems": [{"name": "A", "capacity": 8, "particleFloats": 4, "measuresBounds": true, "updateSphereRoot": 1,
          "attributes": [{"name": "position", "width": 3}],
          "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
          "initializeProgram": ["const 1 0x3f800000", "const 3 0x0 0x0 0x0", "root 0", "root 1"],
          "updateProgram": )") + EveryOp + "}]";
    for (const bool otherSide : {false, true})
    {
        SCOPED_TRACE(otherSide ? "a CPU system on the other side" : "a GPU system");
        const std::string text = "{" + system.substr(0, system.find("\"capacity\"")) +
                                 (otherSide ? R"("simulatedOnCpu": true, )" : "") + system.substr(system.find("\"capacity\"")) + "}";
        CompiledEffect effect;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const EffectSource::ResolveFunction resolve = [](std::string_view reference) {
            return reference == "Mesh.gltf" ? Guid{5, 6} : Guid{};
        };
        ASSERT_TRUE(EffectSource::Compile((Folder / "Test.qfvfx").string(), text, resolve, EffectSource::CompileOptions{otherSide},
                                          effect, shaders, error))
            << error;
        ASSERT_EQ(shaders.size(), 2u);
        const EffectSystem& compiled = effect.systems[0];
        EXPECT_FALSE(compiled.simulatedOnCpu);
        EXPECT_EQ(compiled.initializeKernel, 0u);
        EXPECT_EQ(compiled.updateKernel, 1u);
        // The record of a GPU system keeps its kernels only.
        EXPECT_TRUE(compiled.initializeProgram.instructions.empty());
        EXPECT_TRUE(compiled.updateProgram.instructions.empty());
        EXPECT_EQ(compiled.updateSphereRoot, EffectNoIndex);
        std::string message;
        EXPECT_TRUE(effect.Validate(uint32_t(shaders.size()), message)) << message;
        for (ShaderAsset* shader : shaders)
            delete shader;
    }
}

TEST_F(EffectSourceTest, TheOtherSideRunsProgramsOnTheCpuAndRefusesHandWrittenKernels)
{
    const std::string programs = R"({"systems": [{"name": "A", "capacity": 8, "particleFloats": 1, "attributes": [{"name": "x"}],
        "initializeProgram": ["const 1 0x3f800000", "root 0", "root 0"], "updateProgram": ["const 1 0x3f800000", "root 0", "root 0"]}]})";
    CompiledEffect effect;
    std::vector<ShaderAsset*> shaders;
    std::string error;
    const EffectSource::ResolveFunction resolve = [](std::string_view) { return Guid{}; };
    const std::string path = (Folder / "Test.qfvfx").string();
    ASSERT_TRUE(EffectSource::Compile(path, programs, resolve, EffectSource::CompileOptions{true}, effect, shaders, error)) << error;
    EXPECT_TRUE(effect.systems[0].simulatedOnCpu);
    EXPECT_TRUE(shaders.empty());
    EXPECT_EQ(effect.systems[0].updateProgram.instructions.size(), 1u);

    CompiledEffect kernels;
    EXPECT_FALSE(EffectSource::Compile(path, std::string("{") + GpuSystem + "}", resolve, EffectSource::CompileOptions{true}, kernels,
                                       shaders, error));
    EXPECT_EQ(error, "system 'A' runs hand-written kernels and has no programs for the CPU");
}

TEST(AgreementDifferenceTest, AnInfinityAgainstAnythingElseIsBeyondEveryTolerance)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float most = std::numeric_limits<float>::max();
    struct Case
    {
        float a, b;
        double expected;
    };
    const Case cases[] = {
        {inf, inf, 0.0},  {-inf, -inf, 0.0}, {nan, nan, 0.0},      {0.0f, -0.0f, 0.0}, {inf, most, INFINITY},
        {most, -inf, INFINITY}, {inf, -inf, INFINITY}, {nan, 1.0f, INFINITY}, {inf, nan, INFINITY}, {0.5f, 0.25f, 0.25},
        {-4.0f, 2.0f, 1.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a << " against " << c.b);
        EXPECT_EQ(ParticleKernelSource::AgreementDifference(c.a, c.b), c.expected);
        EXPECT_EQ(ParticleKernelSource::AgreementDifference(c.b, c.a), c.expected);
    }
}

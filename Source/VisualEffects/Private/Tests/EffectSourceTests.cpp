// The .qfvfx source: layout of what it leaves out, names for kinds, indexes and shaders, and its errors.
#include "EffectTestSupport.h"

#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <filesystem>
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

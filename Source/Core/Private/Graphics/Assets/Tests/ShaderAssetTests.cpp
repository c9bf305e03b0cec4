// Shader import, reflection and the cooked record; the GLSL contract header against GraphicsContract.h.
#include "GraphicsAssetTestSupport.h"

#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/SpirvReflect.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace Quillfern
{
namespace
{
using GraphicsAssetTesting::CookedBlob;
using GraphicsAssetTesting::EngineShaderIncludeFolder;

class ShaderImportTest : public ::testing::Test
{
protected:
    void SetUp() override { Glsl::InstallShaderAssetCompiler(); }
    bool Import(ShaderAsset& shader, const std::string& text, std::string& error)
    {
        const std::vector<std::string> folders{EngineShaderIncludeFolder()};
        return shader.ImportSource("Test.glsl", text, folders, error);
    }
};

const char* const SurfaceSource = R"(#pragma quillfern_template surface
#pragma quillfern_blend alpha
#pragma quillfern_cull off
#pragma quillfern_keywords QUILLFERN_ALPHA_CLIP
#pragma quillfern_default tint 1 0.5 0.25 1
#pragma quillfern_default detail normal
layout(set = 1, binding = 0, scalar) uniform Material
{
    vec4 tint;
    float strength;
    vec3 glow;
} material;
layout(set = 1, binding = 1) uniform texture2D baseColorTexture;
layout(set = 1, binding = 2) uniform texture2D detail;
layout(set = 1, binding = 3) uniform textureCube reflection;
layout(set = 1, binding = 4) uniform sampler baseSampler;
void QuillfernSurface(inout qfnSurface surface)
{
    vec4 color = texture(sampler2D(baseColorTexture, baseSampler), surface.uv);
    color *= texture(sampler2D(detail, baseSampler), surface.uv);
    color += texture(samplerCube(reflection, baseSampler), surface.normal) * material.strength;
    surface.baseColor = color * material.tint;
    surface.emission = material.glow;
}
)";

TEST(GraphicsContract, GlslHeaderMatchesTheEngineLayouts)
{
    const char* const source = R"(#version 460
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_GOOGLE_include_directive : require
#define QUILLFERN_VIEW 1
#define QUILLFERN_MESH_DRAW 1
#include "Quillfern.glslh"
layout(location = 0) out vec4 outColor;
void main()
{
    qfnInstanceRecord instance = qfnLoadInstance(0u);
    qfnMeshVertex vertex = qfnLoadVertex(instance, uint(gl_VertexIndex));
    outColor = qfnUnpackColor(vertex.color) + vertex.tangent + vec4(vertex.normal, vertex.u + vertex.v + instance.alphaClip)
             + instance.normalMatrix[1] + vec4(float(instance.flags + qfnDraw.id + qfnDraw.reserved));
    gl_Position = instance.world * qfnScene.viewProjection * vec4(vertex.position, qfnScene.shadowMoments.x)
                + vec4(float(qfnScene.decalAddress + qfnScene.viewRecordAddress));
    qfnGpuLight light = qfnLightBuffer(qfnScene.lightAddress).lights[1];
    qfnEnvironmentConstants environment = qfnEnvironmentBuffer(qfnScene.environmentAddress).environment;
    outColor += vec4(light.position + light.color + light.direction + environment.flatReflection, light.spotBias)
              + vec4(float(light.shadowFirstView + light.shadowCounts + light.flags), light.inverseRangeSquared,
                     light.spotScale + light.shadowStrength, environment.reflectionScale)
              + environment.sh[2] + vec4(environment.cubeAMips, environment.cubeAWeight, environment.cubeBMips, environment.cubeBWeight);
    qfnLightCookie cookie = qfnLightCookieBuffer(qfnScene.lightAddress).cookies[2];
    qfnReflectionProbe probe = qfnReflectionProbeBuffer(qfnScene.reflectionProbeAddress).probes[0];
    qfnViewData record = qfnViewRecordBuffer(qfnScene.viewRecordAddress).record;
    outColor += cookie.rows[1] + vec4(float(cookie.texture + cookie.kind + cookie.reserved[1]))
              + vec4(probe.boxMin + probe.boxMax + probe.position, probe.boxProjection + probe.importance + probe.mipCount)
              + record.view[0] + record.inverseView[1] + record.projection[2] + record.inverseProjection[3]
              + record.inverseViewProjection[0]
              + vec4(record.time + record.sinTime + record.cosTime + record.deltaTime, record.depthParams + record.targetSize,
                     record.orthographic + record.reserved0)
              + vec4(record.inverseProjectionScale, float(record.exposureAddress), float(record.reserved1));
}
)";
    Glsl::CompileOptions options;
    options.includeDirectories.push_back(EngineShaderIncludeFolder());
    options.optimize = false; // as the shader assets compile: names kept
    const Glsl::CompileResult compiled = Glsl::Compile(source, Glsl::Stage::Vertex, "ContractProbe.glsl", options);
    ASSERT_FALSE(compiled.words.empty()) << compiled.error;
    Spirv::Reflection reflection;
    std::string error;
    ASSERT_TRUE(Spirv::Reflect(compiled.words, reflection, error)) << error;

    struct Expected
    {
        const char* member;
        size_t offset;
    };
    struct Layout
    {
        const char* glslName;
        size_t size;
        std::vector<Expected> members;
    };
    const Layout layouts[] = {
        {"qfnMeshVertex", sizeof(MeshVertex),
         {{"position", offsetof(MeshVertex, position)}, {"u", offsetof(MeshVertex, u)}, {"normal", offsetof(MeshVertex, normal)},
          {"v", offsetof(MeshVertex, v)}, {"tangent", offsetof(MeshVertex, tangent)}, {"color", offsetof(MeshVertex, color)}}},
        {"qfnInstanceRecord", sizeof(InstanceRecord),
         {{"world", offsetof(InstanceRecord, world)}, {"normalMatrix", offsetof(InstanceRecord, normalMatrix)},
          {"vertexAddress", offsetof(InstanceRecord, vertexAddress)}, {"alphaClip", offsetof(InstanceRecord, alphaClip)},
          {"flags", offsetof(InstanceRecord, flags)}}},
        {"QuillfernDrawHeader", sizeof(QuillfernDrawHeader),
         {{"instanceAddress", offsetof(QuillfernDrawHeader, instanceAddress)}, {"id", offsetof(QuillfernDrawHeader, id)},
          {"reserved", offsetof(QuillfernDrawHeader, reserved)}}},
        {"qfnSceneConstants", sizeof(SceneConstants),
         {{"viewProjection", offsetof(SceneConstants, viewProjection)}, {"cameraPosition", offsetof(SceneConstants, cameraPosition)},
          {"directionalLightCount", offsetof(SceneConstants, directionalLightCount)},
          {"ambientFloor", offsetof(SceneConstants, ambientFloor)}, {"localLightCount", offsetof(SceneConstants, localLightCount)},
          {"lightAddress", offsetof(SceneConstants, lightAddress)}, {"clusterAddress", offsetof(SceneConstants, clusterAddress)},
          {"viewDepthRow", offsetof(SceneConstants, viewDepthRow)}, {"clusterCells", offsetof(SceneConstants, clusterCells)},
          {"clusterSlices", offsetof(SceneConstants, clusterSlices)}, {"reserved0", offsetof(SceneConstants, reserved0)},
          {"clusterCellsPerPixel", offsetof(SceneConstants, clusterCellsPerPixel)},
          {"clusterSliceScaleBias", offsetof(SceneConstants, clusterSliceScaleBias)},
          {"shadowTableAddress", offsetof(SceneConstants, shadowTableAddress)}, {"cascadeCount", offsetof(SceneConstants, cascadeCount)},
          {"inverseShadowAtlasSize", offsetof(SceneConstants, inverseShadowAtlasSize)},
          {"shadowPcfTaps", offsetof(SceneConstants, shadowPcfTaps)}, {"shadowFadeRange", offsetof(SceneConstants, shadowFadeRange)},
          {"transparentReceiveShadows", offsetof(SceneConstants, transparentReceiveShadows)},
          {"environmentAddress", offsetof(SceneConstants, environmentAddress)},
          {"inverseTargetSize", offsetof(SceneConstants, inverseTargetSize)},
          {"reflectionProbeAddress", offsetof(SceneConstants, reflectionProbeAddress)},
          {"reflectionProbeCount", offsetof(SceneConstants, reflectionProbeCount)},
          {"fogLayerCount", offsetof(SceneConstants, fogLayerCount)}, {"viewRecordAddress", offsetof(SceneConstants, viewRecordAddress)},
          {"decalAddress", offsetof(SceneConstants, decalAddress)}, {"shadowMoments", offsetof(SceneConstants, shadowMoments)}}},
        {"qfnGpuLight", sizeof(GpuLight),
         {{"position", offsetof(GpuLight, position)}, {"inverseRangeSquared", offsetof(GpuLight, inverseRangeSquared)},
          {"color", offsetof(GpuLight, color)}, {"spotScale", offsetof(GpuLight, spotScale)},
          {"direction", offsetof(GpuLight, direction)}, {"spotBias", offsetof(GpuLight, spotBias)},
          {"shadowFirstView", offsetof(GpuLight, shadowFirstView)}, {"shadowCounts", offsetof(GpuLight, shadowCounts)},
          {"shadowStrength", offsetof(GpuLight, shadowStrength)}, {"flags", offsetof(GpuLight, flags)}}},
        {"qfnEnvironmentConstants", sizeof(EnvironmentConstants),
         {{"sh", offsetof(EnvironmentConstants, sh)}, {"cubeAMips", offsetof(EnvironmentConstants, cubeAMips)},
          {"cubeAWeight", offsetof(EnvironmentConstants, cubeAWeight)}, {"cubeBMips", offsetof(EnvironmentConstants, cubeBMips)},
          {"cubeBWeight", offsetof(EnvironmentConstants, cubeBWeight)},
          {"flatReflection", offsetof(EnvironmentConstants, flatReflection)},
          {"reflectionScale", offsetof(EnvironmentConstants, reflectionScale)}}},
        {"qfnLightCookie", sizeof(GpuLightCookie),
         {{"rows", offsetof(GpuLightCookie, rows)}, {"texture", offsetof(GpuLightCookie, texture)},
          {"kind", offsetof(GpuLightCookie, kind)}, {"reserved", offsetof(GpuLightCookie, reserved)}}},
        {"qfnReflectionProbe", sizeof(GpuReflectionProbe),
         {{"boxMin", offsetof(GpuReflectionProbe, boxMin)}, {"boxProjection", offsetof(GpuReflectionProbe, boxProjection)},
          {"boxMax", offsetof(GpuReflectionProbe, boxMax)}, {"importance", offsetof(GpuReflectionProbe, importance)},
          {"position", offsetof(GpuReflectionProbe, position)}, {"mipCount", offsetof(GpuReflectionProbe, mipCount)}}},
        {"qfnViewData", sizeof(ViewRecord),
         {{"view", offsetof(ViewRecord, view)}, {"inverseView", offsetof(ViewRecord, inverseView)},
          {"projection", offsetof(ViewRecord, projection)}, {"inverseProjection", offsetof(ViewRecord, inverseProjection)},
          {"inverseViewProjection", offsetof(ViewRecord, inverseViewProjection)}, {"time", offsetof(ViewRecord, time)},
          {"sinTime", offsetof(ViewRecord, sinTime)}, {"cosTime", offsetof(ViewRecord, cosTime)},
          {"deltaTime", offsetof(ViewRecord, deltaTime)}, {"depthParams", offsetof(ViewRecord, depthParams)},
          {"orthographic", offsetof(ViewRecord, orthographic)}, {"reserved0", offsetof(ViewRecord, reserved0)},
          {"targetSize", offsetof(ViewRecord, targetSize)}, {"inverseProjectionScale", offsetof(ViewRecord, inverseProjectionScale)},
          {"exposureAddress", offsetof(ViewRecord, exposureAddress)}, {"reserved1", offsetof(ViewRecord, reserved1)}}},
    };
    for (const Layout& layout : layouts)
    {
        SCOPED_TRACE(layout.glslName);
        const Spirv::StructLayout* found = reflection.FindStruct(layout.glslName);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->size, layout.size);
        ASSERT_EQ(found->members.size(), layout.members.size());
        for (size_t i = 0; i < layout.members.size(); ++i)
        {
            EXPECT_EQ(found->members[i].name, layout.members[i].member);
            EXPECT_EQ(found->members[i].offset, layout.members[i].offset) << layout.members[i].member;
        }
    }
    EXPECT_EQ(reflection.pushConstantSize, sizeof(QuillfernDrawHeader));
}

TEST_F(ShaderImportTest, SurfaceTemplateReflectsAndRoundTrips)
{
    ShaderAsset shader;
    std::string error;
    ASSERT_TRUE(Import(shader, SurfaceSource, error)) << error;

    EXPECT_EQ(shader.templateKind, uint8_t(ShaderTemplate::Surface));
    EXPECT_EQ(shader.state.blend, 1);
    EXPECT_EQ(shader.state.cull, 2);
    EXPECT_EQ(shader.pushConstantSize, 16u);
    ASSERT_EQ(shader.variants.size(), 2u);
    EXPECT_EQ(shader.variants[0].key, 0u);
    EXPECT_EQ(shader.variants[1].keywords, std::vector<std::string>{"QUILLFERN_ALPHA_CLIP"});
    for (const ShaderVariant& variant : shader.variants)
        for (ShaderProgram program : {ShaderProgram::SurfaceVertex, ShaderProgram::SurfacePixel, ShaderProgram::ProceduralVertex,
                                      ShaderProgram::ProceduralDepth, ShaderProgram::ProceduralPick})
            EXPECT_FALSE(variant.Program(program).empty()) << int(program);
    EXPECT_TRUE(shader.variants[0].Program(ShaderProgram::Compute).empty());
    EXPECT_FALSE(shader.IsKernel());

    // The view block first, then the material set in binding order.
    ASSERT_GE(shader.bindings.size(), 6u);
    EXPECT_EQ(shader.bindings[0].set, 0u);
    EXPECT_EQ(shader.bindings[0].binding, 0u);
    EXPECT_EQ(shader.bindings[0].kind, 0);
    EXPECT_TRUE(std::is_sorted(shader.bindings.begin(), shader.bindings.end(), [](const auto& a, const auto& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    }));
    const ShaderConstantBlock* material = shader.FindMaterialBuffer();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->size, 32u);
    ASSERT_EQ(material->members.size(), 3u);
    EXPECT_EQ(material->members[1].name, "strength");
    EXPECT_EQ(material->members[1].offset, 16u);
    EXPECT_EQ(material->members[2].kind, 3);
    const ShaderParameter* tint = shader.FindParameter("tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->kind, 4);
    EXPECT_FLOAT_EQ(tint->defaultValue[1], 0.5f);

    struct TexelCase
    {
        const char* name;
        FallbackTexel expected;
    };
    const TexelCase texels[] = {{"detail", FallbackTexel::FlatNormal},
                                {"baseColorTexture", FallbackTexel::White},
                                {"reflection", FallbackTexel::Grey},
                                {"noSuchTexture", FallbackTexel::White}};
    for (const TexelCase& c : texels)
        EXPECT_EQ(shader.GetParameterType(c.name), c.expected) << c.name;
    std::vector<std::string> textures;
    shader.GetTextureParameters(textures);
    EXPECT_EQ(textures, (std::vector<std::string>{"baseColorTexture", "detail", "reflection"}));

    // Variant lookups: undeclared keywords don't count, an uncooked key falls back to the base.
    const std::vector<std::string> clip{"QUILLFERN_ALPHA_CLIP", "SOMETHING_ELSE"};
    EXPECT_EQ(shader.GetOrCompileVariant(clip), 1);
    EXPECT_EQ(shader.GetOrCompileVariant({}), 0);
    EXPECT_EQ(shader.FindVariantIndex(12345), 0);
    EXPECT_EQ(shader.GetVariant(2), nullptr);

    CookedBlob blob;
    ASSERT_TRUE(blob.CookFrom(shader));
    ShaderAsset loaded;
    ASSERT_TRUE(blob.LoadInto(loaded));
    EXPECT_EQ(std::memcmp(&loaded.state, &shader.state, sizeof(PipelineState)), 0);
    EXPECT_EQ(loaded.pushConstantSize, shader.pushConstantSize);
    ASSERT_EQ(loaded.bindings.size(), shader.bindings.size());
    ASSERT_EQ(loaded.namedBindings.size(), shader.namedBindings.size());
    EXPECT_EQ(loaded.namedBindings.back().name, shader.namedBindings.back().name);
    ASSERT_NE(loaded.FindMaterialBuffer(), nullptr);
    EXPECT_EQ(loaded.FindMaterialBuffer()->members[2].name, "glow");
    EXPECT_EQ(loaded.GetParameterType("detail"), FallbackTexel::FlatNormal);
    ASSERT_EQ(loaded.variants.size(), 2u);
    EXPECT_EQ(loaded.variants[1].programs, shader.variants[1].programs);
    EXPECT_EQ(loaded.GetOrCompileVariant(clip), 1);

    // A hot reload moves the fresh programs and reflection in; the version is the caller's to raise.
    ShaderAsset old;
    old.version = 7;
    old.ApplyHotReload(loaded);
    EXPECT_EQ(old.version, 7u);
    EXPECT_EQ(old.variants.size(), 2u);
    EXPECT_EQ(old.GetOrCompileVariant(clip), 1);
    EXPECT_NE(old.FindMaterialBuffer(), nullptr);
    EXPECT_TRUE(loaded.variants.empty());

    // Every shorter record is refused, leaving the shader empty.
    for (size_t size = 0; size < blob.record.size(); size += 1 + size / 7)
    {
        ShaderAsset truncated;
        EXPECT_FALSE(blob.LoadInto(truncated, size)) << size;
        EXPECT_TRUE(truncated.variants.empty());
    }
}

TEST_F(ShaderImportTest, IncludesStayInsideTheProject)
{
    // The cooked dependency list names the project's files by their scheme path, so the package is the
    // same wherever the content root sits; loaded, they are files again. An Include folder above the root
    // is never searched.
    namespace fs = std::filesystem;
    const fs::path outer = fs::temp_directory_path() / ("qf-shader-includes-" + std::to_string(::getpid()));
    const fs::path root = outer / "Content";
    fs::create_directories(outer / "Include");
    fs::create_directories(root / "Assets" / "Shaders");
    fs::create_directories(root / "Assets" / "Engine" / "Shaders");
    fs::copy(EngineShaderIncludeFolder(), root / "Assets" / "Engine" / "Shaders" / "Include", fs::copy_options::recursive);
    std::ofstream(outer / "Include" / "Stray.glslh") << "// outside the project\n";
    PathSchemes::Register("project", root.string());

    const std::vector<std::string> folders = ShaderAsset::DefaultIncludeFolders((root / "Assets" / "Shaders" / "Test.glsl").string());
    EXPECT_EQ(folders, std::vector<std::string>{(root / "Assets" / "Engine" / "Shaders" / "Include").string()});
    ShaderAsset shader;
    std::string error;
    EXPECT_TRUE(shader.ImportSource("project://Assets/Shaders/Test.glsl", SurfaceSource, folders, error)) << error;
    const std::string include = (root / "Assets" / "Engine" / "Shaders" / "Include" / "Quillfern.glslh").string();
    EXPECT_EQ(shader.dependencies, std::vector<std::string>{include});
    CookedBlob blob;
    ASSERT_TRUE(blob.CookFrom(shader));
    EXPECT_EQ(blob.flat.Bytes.find(root.string()), std::string::npos);
    EXPECT_NE(blob.flat.Bytes.find("project://Assets/Engine/Shaders/Include/Quillfern.glslh"), std::string::npos);
    ShaderAsset loaded;
    ASSERT_TRUE(blob.LoadInto(loaded));
    EXPECT_EQ(loaded.dependencies, std::vector<std::string>{include}); // the file a hot reload compares with

    PathSchemes::Unregister("project");
    fs::remove_all(outer);
}

TEST_F(ShaderImportTest, ErrorsNameTheFileAndLine)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    const std::string body = "void QuillfernSurface(inout qfnSurface surface) {}\n";
    const Case cases[] = {
        {"unknown pragma", "#pragma quillfern_template surface\n\n#pragma quillfern_shine on\n" + body, "Test.glsl:3: unknown pragma"},
        {"bad blend word", "#pragma quillfern_template surface\n#pragma quillfern_blend glow\n" + body, "Test.glsl:2: quillfern_blend"},
        {"bad template", "#pragma quillfern_template hair\n" + body, "Test.glsl:1: quillfern_template"},
        {"second template", "#pragma quillfern_template surface\n#pragma quillfern_template sky\n" + body, "Test.glsl:2: a second"},
        {"too many keywords", "#pragma quillfern_template surface\n#pragma quillfern_keywords A B C D E F G\n" + body,
         "Test.glsl:2: more than 6"},
        {"default names nothing", "#pragma quillfern_template surface\n#pragma quillfern_default ghost 1\n" + body,
         "Test.glsl:2: quillfern_default 'ghost'"},
        {"compile error", "#pragma quillfern_template surface\n\nvoid QuillfernSurface(inout qfnSurface surface) { surface.nope = 1; }\n",
         "Test.glsl:3: "},
        {"no programs", "float unused;\n", "Test.glsl: no quillfern_template"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderAsset shader;
        std::string error;
        EXPECT_FALSE(Import(shader, c.text, error));
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
        EXPECT_TRUE(shader.variants.empty());
    }
}

TEST_F(ShaderImportTest, BlocksAShaderWouldReadPastAreRefused)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"push block over 128 bytes",
         "layout(push_constant) uniform Push { vec4 values[9]; } push;\n#ifdef QUILLFERN_PIXEL\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = push.values[8]; }\n#endif\n",
         "its push block is 144 bytes"},
        {"material block over 1024 bytes",
         "#pragma quillfern_template surface\nlayout(set = 1, binding = 0) uniform Material { vec4 values[65]; } material;\n"
         "void QuillfernSurface(inout qfnSurface surface) { surface.baseColor = material.values[64]; }\n",
         "its material block 'material' is 1040 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderAsset shader;
        std::string error;
        EXPECT_FALSE(Import(shader, c.text, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }

    // The same limits hold for a cooked record, which may come from anywhere.
    ShaderAsset shader;
    std::string error;
    ASSERT_TRUE(Import(shader, SurfaceSource, error)) << error;
    struct Patch
    {
        const char* name;
        void (*apply)(ShaderAsset&);
    };
    const Patch patches[] = {
        {"push size 132", [](ShaderAsset& s) { s.pushConstantSize = 132; }},
        {"material block 2048", [](ShaderAsset& s) { s.constantBlocks.back().size = 2048; }},
        {"member past its block", [](ShaderAsset& s) { s.constantBlocks.back().members[0].offset = 30; }},
    };
    for (const Patch& patch : patches)
    {
        SCOPED_TRACE(patch.name);
        ShaderAsset copy;
        CookedBlob original;
        ASSERT_TRUE(original.CookFrom(shader));
        ASSERT_TRUE(original.LoadInto(copy));
        // Cook refuses these too, so the record is written by hand: cook a good one and patch the field.
        patch.apply(copy);
        const uint32_t pushSize = copy.pushConstantSize;
        copy.pushConstantSize = 16;
        const uint32_t blockSize = copy.constantBlocks.back().size;
        copy.constantBlocks.back().size = 32;
        CookedBlob blob;
        ASSERT_TRUE(blob.CookFrom(copy));
        // version u32, template u8, state 18 B: the push size follows at byte 23.
        std::memcpy(blob.record.data() + 23, &pushSize, 4);
        if (blockSize != 32)
        {
            // The material block's size is the only 32 following its set 1 and binding 0 words.
            const uint32_t pattern[3] = {1, 0, 32};
            auto at = std::search(blob.record.begin(), blob.record.end(), reinterpret_cast<const uint8_t*>(pattern),
                                  reinterpret_cast<const uint8_t*>(pattern) + 12);
            ASSERT_NE(at, blob.record.end());
            std::memcpy(&*(at + 8), &blockSize, 4);
        }
        ShaderAsset loaded;
        EXPECT_FALSE(blob.LoadInto(loaded));
        EXPECT_TRUE(loaded.variants.empty());
    }
}

TEST_F(ShaderImportTest, SectionsWithoutATemplateBecomePrograms)
{
    const std::string text = R"(#pragma quillfern_depth_program
layout(set = 0, binding = 10) uniform Globals { vec4 qfnTime; float qfnWind; } globals;
layout(set = 2, binding = 0) uniform texture2D qfnSceneDepth;
#ifdef QUILLFERN_VERTEX
void main() { gl_Position = globals.qfnTime; }
#endif
#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 color;
void main() { color = texelFetch(qfnSceneDepth, ivec2(0), 0); }
#endif
#ifdef QUILLFERN_DEPTH
void main() {}
#endif
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main() {}
#endif
)";
    ShaderAsset shader;
    std::string error;
    const uint32_t before = ShaderAsset::GetSceneInputShaderCount();
    ASSERT_TRUE(Import(shader, text, error)) << error;
    const ShaderVariant& base = shader.variants[0];
    EXPECT_FALSE(base.Program(ShaderProgram::ProceduralVertex).empty());
    EXPECT_FALSE(base.Program(ShaderProgram::ProceduralColor).empty());
    EXPECT_FALSE(base.Program(ShaderProgram::ProceduralDepth).empty());
    EXPECT_TRUE(base.Program(ShaderProgram::SurfaceVertex).empty());
    EXPECT_TRUE(shader.IsKernel());
    EXPECT_EQ(shader.kernelGroupSizeX, 64u);
    EXPECT_EQ(shader.sceneInputs, uint32_t(SceneInput::Depth));
    EXPECT_EQ(ShaderAsset::GetSceneInputShaderCount(), before + 1);
    ASSERT_EQ(shader.constantBlocks.size(), 1u);
    EXPECT_EQ(shader.constantBlocks[0].binding, 10u);
    EXPECT_EQ(shader.constantBlocks[0].size, 20u);
    EXPECT_EQ(shader.FindMaterialBuffer(), nullptr);
}

TEST(SpirvReflect, RefusesWhatIsNoModule)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"empty", {}},
        {"wrong magic", {0x12345678, 0x10000, 0, 10, 0}},
        {"instruction past the end", {0x07230203, 0x10000, 0, 10, 0, (40u << 16) | 15, 0, 1}},
        {"zero-length instruction", {0x07230203, 0x10000, 0, 10, 0, 0}},
        {"no entry point", {0x07230203, 0x10000, 0, 10, 0}},
    };
    for (const Case& c : cases)
    {
        Spirv::Reflection reflection;
        std::string error;
        EXPECT_FALSE(Spirv::Reflect(c.words, reflection, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}
// The process shares one compiler: compiles from several threads at once give what one thread gives, and a
// shader with an error leaves the next compile unharmed.
TEST(GlslCompile, OneCompilerServesThreadsAndSurvivesErrors)
{
    const std::string good = "#version 460\nlayout(local_size_x = 8) in;\n"
                             "layout(set = 0, binding = 0) buffer Data { uint values[]; };\n"
                             "void main() { values[gl_GlobalInvocationID.x] *= 3u; }\n";
    const std::string bad = "#version 460\nvoid main() { undeclared = 1; }\n";
    const Glsl::CompileResult serial = Glsl::Compile(good, Glsl::Stage::Compute, "Good.comp");
    ASSERT_TRUE(serial.error.empty()) << serial.error;
    ASSERT_FALSE(serial.words.empty());

    constexpr int Threads = 4;
    constexpr int Rounds = 6;
    std::vector<std::vector<Glsl::CompileResult>> results(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round)
                results[static_cast<size_t>(t)].push_back(
                    Glsl::Compile((t + round) % 3 == 0 ? bad : good, Glsl::Stage::Compute, "Mixed.comp"));
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        for (int round = 0; round < Rounds; ++round)
        {
            const Glsl::CompileResult& result = results[static_cast<size_t>(t)][static_cast<size_t>(round)];
            if ((t + round) % 3 == 0)
            {
                EXPECT_NE(result.error.find("undeclared"), std::string::npos) << result.error;
                EXPECT_TRUE(result.words.empty());
            }
            else
            {
                EXPECT_TRUE(result.error.empty()) << result.error;
                EXPECT_EQ(result.words, serial.words) << "thread " << t << " round " << round;
            }
        }
}

// A program may end while another thread is still compiling (a worker the tool never waited for): the
// compiler those threads share must stay whole through the exit, so the program ends as it asked. The exit
// handler registered before the first compile runs after anything the compiler set up to run at exit, and
// holds the exit until the threads have compiled again.
TEST(GlslCompileDeathTest, ExitWhileOtherThreadsCompile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> compiled{0};
            std::atexit([] {
                const int before = compiled.load();
                while (compiled.load() < before + 3)
                    std::this_thread::yield();
            });
            for (int t = 0; t < 2; ++t)
                std::thread([] {
                    for (;;)
                    {
                        if (Glsl::Compile("#version 460\nlayout(local_size_x = 8) in;\n"
                                          "layout(set = 0, binding = 0) buffer Data { uint values[]; };\n"
                                          "void main() { values[gl_GlobalInvocationID.x] += 1u; }\n",
                                          Glsl::Stage::Compute, "Busy.comp")
                                .words.empty())
                            std::_Exit(3);
                        ++compiled;
                    }
                }).detach();
            while (compiled.load() < 2)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
} // namespace Quillfern

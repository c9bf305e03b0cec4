// The scene pass on the lavapipe device: a small scene of mesh renderers, materials and a sun drawn into a
// 64x64 view and read back; the light, sort and refusal pieces it is built from.
#include "RenderState.h"
#include "SceneTestProject.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/ShadowCasting.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <unistd.h>

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;

// A unit quad in the xy plane facing -z (towards a camera on the -z side), wound for that camera.
void SceneTestQuad(MeshAsset& mesh)
{
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& corner : corners)
    {
        MeshVertex vertex{};
        vertex.position[0] = corner[0];
        vertex.position[1] = corner[1];
        vertex.normal[2] = -1.0f;
        vertex.tangent[0] = 1.0f;
        vertex.tangent[3] = 1.0f;
        vertex.color[0] = vertex.color[1] = vertex.color[2] = vertex.color[3] = 255;
        mesh.vertices.push_back(vertex);
    }
    for (uint32_t index : {0u, 2u, 1u, 0u, 3u, 2u})
        mesh.indices.push_back(index);
    mesh.submeshes.push_back({0, 6, 0});
    mesh.ComputeBounds();
}

class RenderSceneTest : public ::testing::Test
{
protected:
    static inline fs::path Root;
    static void SetUpTestSuite() { Root = StartSceneTestProject("qf-scene"); }
    static void TearDownTestSuite() { StopSceneTestProject(Root); }
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        SceneTestQuad(quad);
        ASSERT_TRUE(quad.Upload());
        ASSERT_TRUE(fixture.Start("SceneTest"));
    }
    void TearDown() override { fixture.Stop(quad); }
    MeshRenderer* AddQuad(const Vec3& position, MaterialAsset* material)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Quad", scene, 0));
        object->SetLocalPosition(position);
        auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<MeshRenderer>())));
        renderer->_mesh = Handle<MeshAsset>(&quad);
        if (material != nullptr)
            renderer->_materials.push_back(Handle<MaterialAsset>(material));
        return renderer;
    }
    Light* AddSun(float intensity)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Sun", scene, 0));
        auto* light = dynamic_cast<Light*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<Light>())));
        light->_intensity = intensity; // travels along +z: straight at the quads
        return light;
    }
    // One frame of the view from (0, 0, -4) looking along +z; its pixels.
    std::vector<uint8_t> DrawView()
    {
        ViewSubmission submission;
        submission.view = Mat4::Translation({0, 0, 4});
        submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        submission.position = {0, 0, -4};
        submission.clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
        SubmitView(view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(view, pixels, size));
        return pixels;
    }
    static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y) { return &pixels[(size_t(y) * 64 + size_t(x)) * 4]; }

    MeshAsset quad;
    SceneViewFixture fixture;
    uint64_t& scene = fixture.scene;
    ShaderAsset*& lit = fixture.lit;
    MaterialAsset& white = fixture.white;
    uint32_t& view = fixture.view;
};

TEST_F(RenderSceneTest, SunLightsTheMeshOverTheClearColour)
{
    AddQuad({0, 0, 0}, &white);
    Light* sun = AddSun(0.5f);
    std::vector<uint8_t> pixels = DrawView();
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    // Lit: 0.5 + the 0.03 ambient, sRGB-encoded; the corners keep the clear colour.
    EXPECT_NEAR(At(pixels, 32, 32)[0], 193, 3);
    EXPECT_NEAR(At(pixels, 32, 32)[2], 193, 3);
    EXPECT_EQ(At(pixels, 0, 0)[0], 0);
    EXPECT_EQ(At(pixels, 0, 0)[2], 255);

    sun->_intensity = 0.0f; // only the ambient floor is left
    pixels = DrawView();
    EXPECT_NEAR(At(pixels, 32, 32)[0], 48, 3);
    EXPECT_EQ(At(pixels, 63, 63)[2], 255);

    sun->GetOwner()->SetLocalRotation(Quat::AngleAxis(180.0f, {0, 1, 0})); // facing away
    sun->_intensity = 1.0f;
    pixels = DrawView();
    EXPECT_NEAR(At(pixels, 32, 32)[0], 48, 3) << "a surface facing away from the sun gets the ambient only";
}

TEST_F(RenderSceneTest, MissingAndRefusedMaterialsDrawMagentaAndAreReportedOnce)
{
    MaterialAsset refused;
    refused.virtualPath = "project://Assets/Refused.mat";
    auto* blit = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderBlit));
    ASSERT_NE(blit, nullptr);
    refused.shader = blit->GetHandle();
    AddQuad({-1.2f, 0, 0}, nullptr);
    AddQuad({1.2f, 0, 0}, &refused);
    AddSun(1.0f);
    Testing::ScopedLogCapture capture;
    std::vector<uint8_t> pixels = DrawView();
    DrawView();
    pixels = DrawView();
    for (int x : {20, 44})
    {
        SCOPED_TRACE(x);
        EXPECT_GE(At(pixels, x, 32)[0], 250);
        EXPECT_LE(At(pixels, x, 32)[1], 5);
        EXPECT_GE(At(pixels, x, 32)[2], 250);
    }
    size_t reported = 0;
    for (const auto& record : capture.Take())
        if (record.Message == "material 'Refused' can't be drawn on a mesh. Its shader 'Blit' never reads the view (set 0, "
                              "binding 0) and is for a render pass -> error material")
            ++reported;
    EXPECT_EQ(reported, 1u) << "once per shader version";
}

// What a renderer asks of the view: a mirrored one flips its winding and still shows its front, a shadow-only
// one stays out of the view, a skinned one draws too, and a transparent draw receives shadows only when
// the profile lets transparent surfaces receive them.
TEST_F(RenderSceneTest, RenderersDrawByCastModeWindingAndKind)
{
    MeshRenderer* mirrored = AddQuad({-1.5f, 0, 0}, &white);
    mirrored->GetOwner()->SetLocalScale({-0.5f, 0.5f, 0.5f});
    MeshRenderer* shadowOnly = AddQuad({0, 0, 0}, &white);
    shadowOnly->GetOwner()->SetLocalScale({0.5f, 0.5f, 0.5f});
    shadowOnly->_castShadows = ShadowCasting::ShadowsOnly;
    SceneObject* skinnedObject = SceneObject::Resolve(SceneSystem::CreateObject("Skinned", scene, 0));
    skinnedObject->SetLocalPosition({1.5f, 0, 0});
    skinnedObject->SetLocalScale({0.5f, 0.5f, 0.5f});
    auto* skinned = dynamic_cast<SkinnedMeshRenderer*>(ObjectRegistry::Resolve(skinnedObject->AddComponent(TypeOf<SkinnedMeshRenderer>())));
    ASSERT_NE(skinned, nullptr);
    skinned->_mesh = Handle<MeshAsset>(&quad);
    skinned->_materials.push_back(Handle<MaterialAsset>(&white));
    AddSun(0.5f);
    const std::vector<uint8_t> pixels = DrawView();
    EXPECT_NEAR(At(pixels, 11, 32)[0], 193, 3) << "mirrored";
    EXPECT_EQ(At(pixels, 32, 32)[0], 0) << "shadow-only stays out of the view";
    EXPECT_EQ(At(pixels, 32, 32)[2], 255);
    EXPECT_NEAR(At(pixels, 53, 32)[0], 193, 3) << "skinned";

    MaterialAsset glass;
    glass.virtualPath = "project://Assets/Glass.mat";
    glass.shader = lit->GetHandle();
    glass.overrides = MaterialOverride::Blend;
    glass.overrideState.blend = uint8_t(RHI::BlendMode::Alpha);
    mirrored->_materials[0] = Handle<MaterialAsset>(&glass);
    RenderState& state = *GetState();
    const uint8_t saved = state.profile.transparentReceiveShadows;
    DrawListInput input;
    input.viewProjection = Mat4::Multiply(PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f), Mat4::Translation({0, 0, 4}));
    input.cameraPosition = {0, 0, -4};
    for (uint8_t receive : {0, 1})
    {
        state.profile.transparentReceiveShadows = receive;
        std::vector<DrawRecord> draws;
        BuildDrawList(state, input, draws);
        ASSERT_EQ(draws.size(), 2u);
        for (const DrawRecord& draw : draws)
        {
            const bool transparent = draw.binding.material == &glass;
            EXPECT_EQ(draw.receiveShadows, transparent ? receive : 1) << int(receive) << transparent;
            EXPECT_EQ(draw.frontCounterClockwise, transparent ? 1 : 0);
        }
    }
    state.profile.transparentReceiveShadows = saved;
}

// Gathered in chunks on the workers and merged by the sample sort, the list holds the same draws in the
// same order as one chunk sorted alone; a refused material found by the jobs is still reported once.
TEST_F(RenderSceneTest, ChunkedDrawListEqualsOneSort)
{
    MaterialAsset glass, refused;
    glass.virtualPath = "project://Assets/Glass.mat";
    glass.shader = lit->GetHandle();
    glass.overrides = MaterialOverride::Blend;
    glass.overrideState.blend = uint8_t(RHI::BlendMode::Alpha);
    refused.virtualPath = "project://Assets/Sky.mat";
    ShaderAsset* depthCopy = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderDepthCopy)); // a pass shader
    ASSERT_NE(depthCopy, nullptr);
    refused.shader = depthCopy->GetHandle();
    MaterialAsset* materials[] = {&white, &glass, &refused, nullptr};
    for (int i = 0; i < 3000; ++i)
        AddQuad({float(i % 7) * 0.3f - 1.0f, float(i % 5) * 0.3f - 0.6f, float(i % 97) * 0.5f}, materials[i % 4]);
    AddQuad({0, 0, -10}, &white); // behind the camera

    RenderState& state = *GetState();
    DrawListInput input;
    input.viewProjection = Mat4::Multiply(PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f), Mat4::Translation({0, 0, 4}));
    input.cameraPosition = {0, 0, -4};
    std::vector<InstanceRecord> instances;
    input.allocateUser = &instances;
    input.allocateInstances = [](void* user, size_t count) {
        auto& records = *static_cast<std::vector<InstanceRecord>*>(user);
        records.resize(count);
        return records.data();
    };
    Testing::ScopedLogCapture capture;
    std::vector<DrawRecord> single;
    if (!JobSystem::IsRunning())
        BuildDrawList(state, input, single); // no workers: one chunk
    ASSERT_TRUE(JobSystem::IsRunning() || JobSystem::Initialize(JobSystemConfig{3})); // stopped with the suite
    std::vector<DrawRecord> chunked;
    BuildDrawList(state, input, chunked);
    EXPECT_GT(state.drawChunks.size(), 1u) << "the build ran in several chunks";
    size_t reported = 0;
    for (const auto& record : capture.Take())
        reported += record.Message.find("material 'Sky' can't be drawn on a mesh") != std::string::npos;
    EXPECT_EQ(reported, 1u) << "once per shader version, whichever build finds it";
    if (!single.empty())
    {
        ASSERT_EQ(single.size(), chunked.size());
    }
    ASSERT_EQ(chunked.size(), 3000u);
    ASSERT_EQ(instances.size(), chunked.size());
    for (size_t i = 0; i < chunked.size(); ++i)
    {
        if (i > 0)
        {
            const DrawRecord& a = chunked[i - 1];
            const DrawRecord& b = chunked[i];
            ASSERT_LE(a.sortKey, b.sortKey) << i;
            const bool transparent = b.binding.state.blend != 0;
            if (a.sortKey == b.sortKey)
            {
                ASSERT_LE(transparent ? -a.distanceSquared : a.distanceSquared, transparent ? -b.distanceSquared : b.distanceSquared) << i;
            }
        }
        if (!single.empty())
        {
            EXPECT_EQ(chunked[i].sortKey, single[i].sortKey) << i;
            EXPECT_EQ(chunked[i].distanceSquared, single[i].distanceSquared) << i;
        }
        EXPECT_EQ(std::memcmp(instances[i].world, chunked[i].world.m, sizeof(instances[i].world)), 0) << i;
    }
}

// Cookies: the dimension warning once per (light, texture), rows by light type, indices after the lights.
TEST_F(RenderSceneTest, LightCookiesArePackedAfterTheLightsAndWrongShapesWarnedOnce)
{
    TextureAsset flat;
    flat.virtualPath = "project://Assets/Flat.png";
    flat.width = flat.height = 1;
    flat.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    flat.payload.assign(4, 255);
    ASSERT_TRUE(flat.Upload());
    RenderState& state = *GetState();
    LightRecord point;
    point.type = uint8_t(LightType::Point);
    point.key = 7;
    point.cookie = &flat;
    LightRecord spot;
    spot.type = uint8_t(LightType::Spot);
    spot.key = 8;
    spot.cookie = &flat;
    spot.direction = {0, 0, 1};
    spot.cookieRight = {1, 0, 0};
    spot.cookieUp = {0, 1, 0};
    spot.position = {0, 0, -2};
    LightRecord sun;
    sun.key = 9;
    sun.cookie = &flat;
    sun.cookieRight = {1, 0, 0};
    sun.cookieUp = {0, 1, 0};
    sun.cookieSize[0] = 0.0f;
    sun.cookieSize[1] = 2.0f;
    sun.renderingLayerMask = 5;

    Testing::ScopedLogCapture capture;
    GpuLight record{};
    GpuLightCookie cookie{};
    EXPECT_FALSE(PackLightCookie(state, point, record, cookie, 3));
    EXPECT_FALSE(PackLightCookie(state, point, record, cookie, 3));
    size_t warned = 0;
    for (const auto& line : capture.Take())
        warned += line.Message == "light cookie 'Flat' is 2D (expected cube, ignoring)" ? 1 : 0;
    EXPECT_EQ(warned, 1u);
    EXPECT_EQ(record.flags, 0u);

    struct Case
    {
        float angle;
        float halfTan;
    };
    for (const Case& c : {Case{0.5f, std::tan(0.008726646f)}, Case{200.0f, std::tan(89.5f * 0.017453292f)}})
    {
        spot.spotAngle = c.angle;
        ASSERT_TRUE(PackLightCookie(state, spot, record, cookie, 4));
        EXPECT_EQ(cookie.kind, 1u);
        EXPECT_NEAR(cookie.rows[2][2], c.halfTan, c.halfTan * 1e-4f) << c.angle;
        EXPECT_NEAR(cookie.rows[2][3], 2.0f * c.halfTan, c.halfTan * 1e-3f) << "-dot(w, p)";
    }
    EXPECT_EQ(record.flags >> 16, 4u);
    EXPECT_NE(record.flags & 0x100u, 0u);

    ASSERT_TRUE(PackLightCookie(state, sun, record, cookie, 5));
    EXPECT_FLOAT_EQ(cookie.rows[0][0], 1.0f / 0.0001f) << "a zero size counts as 0.0001";
    EXPECT_FLOAT_EQ(cookie.rows[1][1], -0.5f);
    EXPECT_FLOAT_EQ(cookie.rows[1][3], 0.5f);

    // The array: lights first, then one cookie record per light that got one.
    const LightRecord lights[] = {sun, spot};
    GpuLight* written = nullptr;
    EXPECT_NE(WriteLightArray(state, lights, &written), 0u);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written[0].flags, 5u | 0x100u | 2u << 16);
    EXPECT_EQ(written[1].flags, 0x2FFu | 0x100u | 3u << 16);
    EXPECT_FLOAT_EQ(written[0].spotBias, 1.0f);
    EXPECT_EQ(reinterpret_cast<const GpuLightCookie*>(&written[3])->kind, 1u);
    EXPECT_NE(WriteLightArray(state, {}, &written), 0u) << "no lights: one zeroed record";
    EXPECT_EQ(written[0].flags, 0u);
    flat.ReleaseGpu();
}

TEST_F(RenderSceneTest, TextureOfAnotherDimensionDrawsTheFallbackAndWarnsOnce)
{
    TextureAsset cube;
    cube.virtualPath = "project://Assets/Sky.cube";
    cube.assetId = Guid{1, 2};
    cube.width = cube.height = 1;
    cube.slices = 6;
    cube.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    cube.payload.assign(24, 0); // black: the fallback is white
    ASSERT_TRUE(cube.Upload());
    MaterialAsset material;
    material.virtualPath = "project://Assets/Odd.mat";
    material.assetId = Guid{3, 4};
    material.shader = lit->GetHandle();
    material.SetVector4("baseColor", 1, 1, 1, 1);
    MaterialTexture slot;
    slot.name = "baseColorTexture";
    slot.nameHash = HashName(slot.name);
    slot.texture = cube.GetHandle();
    material.textures.push_back(slot);
    AddQuad({0, 0, 0}, &material);
    AddSun(0.5f);
    Testing::ScopedLogCapture capture;
    DrawView();
    const std::vector<uint8_t> pixels = DrawView();
    EXPECT_NEAR(At(pixels, 32, 32)[1], 193, 3);
    size_t warned = 0;
    for (const auto& line : capture.Take())
        warned += line.Message == "material 'Odd': slot 'baseColorTexture' samples a 2D texture and 'Sky' is cube (drawing its fallback)";
    EXPECT_EQ(warned, 1u);
    const uint64_t key = DimensionWarningKey(material.assetId, "baseColorTexture", cube.assetId);
    EXPECT_NE(std::find(GetState()->dimensionWarnings.begin(), GetState()->dimensionWarnings.end(), key),
              GetState()->dimensionWarnings.end());
    EXPECT_NE(DimensionWarningKey(material.assetId, "other", cube.assetId), key);
    cube.ReleaseGpu();
}

TEST_F(RenderSceneTest, SamplerKeysFollowFilterAddressAndAnisotropy)
{
    RenderState& state = *GetState();
    const AppliedProfile saved = state.profile;
    struct Case
    {
        uint8_t mode; // Disabled, PerTexture, ForceEnable
        int32_t most;
        uint8_t filter;
        uint8_t address;
        uint32_t level;
        uint32_t key;
    };
    const Case cases[] = {
        {1, 16, 2, 0, 16, 3u | 16u << 4}, {1, 4, 2, 1, 8, 7u | 4u << 4}, {1, 16, 1, 2, 2, 9u | 2u << 4},
        {1, 16, 0, 0, 16, 0u | 1u << 4},  // point filtering never goes anisotropic
        {0, 16, 2, 0, 16, 3u | 1u << 4},  // disabled
        {2, 8, 1, 0, 2, 1u | 8u << 4},    // forced: the profile's most
        {2, 8, 1, 0, 0, 1u | 1u << 4},    // ... unless the texture asks for none
    };
    TextureAsset texture;
    for (const Case& c : cases)
    {
        state.profile.anisotropicFiltering = c.mode;
        state.profile.maxAnisotropy = c.most;
        texture.importSettings.filter = c.filter;
        texture.importSettings.addressMode = c.address;
        texture.importSettings.anisoLevel = c.level;
        uint8_t anisotropy = 0;
        EXPECT_EQ(TextureSamplerKey(state, texture, anisotropy), c.key) << int(c.mode) << " " << int(c.filter) << " " << c.level;
    }
    const RHI::SamplerHandle first = GetTextureSampler(state, texture);
    EXPECT_TRUE(first);
    EXPECT_EQ(GetTextureSampler(state, texture).Value, first.Value) << "made once per key";
    state.profile = saved;
}

// Two configurations under one key (a hash collision, made here by moving an entry): the second gets its
// own pipeline instead of the one built for the other state.
TEST_F(RenderSceneTest, PipelineKeyHeldByAnotherConfigurationIsNotShared)
{
    RenderState& state = *GetState();
    const auto color = uint8_t(RHI::PixelFormat::RGBA8Unorm);
    const auto depth = uint8_t(RHI::PixelFormat::D32Float);
    PipelineState other = lit->state;
    other.cull = uint8_t(RHI::CullMode::None);
    const RHI::PipelineHandle foreign = GetPipeline(*lit, color, depth, &other, 1, 0, PipelineKind::Surface, nullptr, false);
    ASSERT_TRUE(foreign);
    PipelineKeyInput input;
    input.shader = lit->GetHandle();
    input.shaderVersion = lit->version;
    input.colorFormat = color;
    input.depthFormat = depth;
    input.kind = PipelineKind::Surface;
    input.gammaOutput = state.colorSpace == 1;
    const uint64_t foreignKey = ComputePipelineKey(input, other);
    const uint64_t wanted = ComputePipelineKey(input, lit->state);
    ASSERT_EQ(state.pipelineCache.count(wanted), 0u);
    auto moved = state.pipelineCache.extract(foreignKey);
    ASSERT_FALSE(moved.empty());
    moved.key() = wanted;
    state.pipelineCache.insert(std::move(moved));

    const RHI::PipelineHandle own = GetPipeline(*lit, color, depth, nullptr, 1, 0, PipelineKind::Surface, nullptr, false);
    ASSERT_TRUE(own);
    EXPECT_NE(own.Value, foreign.Value);
    EXPECT_EQ(state.pipelineCache.at(wanted).pipeline.Value, foreign.Value) << "the other configuration keeps its entry";
    EXPECT_EQ(GetPipeline(*lit, color, depth, nullptr, 1, 0, PipelineKind::Surface, nullptr, false).Value, own.Value);
    EXPECT_NE(GetPipeline(*lit, color, depth, &other, 1, 0, PipelineKind::Surface, nullptr, false).Value, own.Value);
}

TEST(RenderScenePieces, LightsSortDirectionalFirstAndKeepTheBudget)
{
    std::vector<LightRecord> records(5);
    const float distances[5] = {9, 0, 3, 0, 1};
    const uint8_t types[5] = {1, 0, 2, 0, 1};
    for (int i = 0; i < 5; ++i)
    {
        records[i].position = {distances[i], 0, 0};
        records[i].type = types[i];
        records[i].key = uint64_t(i);
    }
    uint32_t directional = 0, dropped = 0;
    EXPECT_EQ(LightList::SortAndSelect(records, {0, 0, 0}, 4, directional, dropped), 4u);
    EXPECT_EQ(directional, 2u);
    EXPECT_EQ(dropped, 1u);
    const uint64_t order[5] = {1, 3, 4, 2, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(records[i].key, order[i]);
    EXPECT_EQ(LightList::SortAndSelect(records, {0, 0, 0}, 1, directional, dropped), 1u);
    EXPECT_EQ(directional, 1u);

    EXPECT_FLOAT_EQ(ConvertLightIntensity(LightType::Spot, 3.0f, true), 3.0f / std::numbers::pi_v<float>);
    EXPECT_FLOAT_EQ(ConvertLightIntensity(LightType::Point, 4.0f, true), 1.0f / std::numbers::pi_v<float>);
    EXPECT_FLOAT_EQ(ConvertLightIntensity(LightType::Directional, 4.0f, true), 4.0f);
    EXPECT_FLOAT_EQ(ConvertLightIntensity(LightType::Point, 4.0f, false), 4.0f);
    float scale = 0, offset = 0;
    ComputeSpotAngleScaleOffset(90.0f, 0.0f, scale, offset);
    EXPECT_NEAR(scale, 1.0f / (1.0f - std::cos(0.25f * std::numbers::pi_v<float>)), 1e-3f);
    EXPECT_NEAR(offset, -std::cos(0.25f * std::numbers::pi_v<float>) * scale, 1e-3f);
    ComputeSpotAngleScaleOffset(40.0f, 40.0f, scale, offset); // no soft edge: the floor keeps it finite
    EXPECT_FLOAT_EQ(scale, 1e4f);
}

TEST(RenderScenePieces, SortKeysPutOpaqueFirstAndTransparentFarthestFirst)
{
    DrawRecord opaque, nearGlass, farGlass, early;
    nearGlass.binding.state.blend = farGlass.binding.state.blend = 1;
    nearGlass.distanceSquared = 4.0f;
    farGlass.distanceSquared = 100.0f;
    early.binding.state.blend = 1;
    early.binding.sortingPriority = -1;
    early.distanceSquared = 1.0f;
    const uint64_t keys[] = {ComputeDrawSortKey(opaque), ComputeDrawSortKey(early), ComputeDrawSortKey(farGlass),
                             ComputeDrawSortKey(nearGlass)};
    for (size_t i = 1; i < std::size(keys); ++i)
        EXPECT_LT(keys[i - 1], keys[i]) << i;

    DrawRecord mirrored;
    mirrored.world = Mat4::Scale({-1, 2, 1});
    mirrored.receiveShadows = 1;
    mirrored.layerMask = 0x105;
    mirrored.binding.state.blend = 2;
    InstanceRecord record{};
    WriteInstanceRecord(mirrored, record);
    EXPECT_FLOAT_EQ(record.normalMatrix[0], -1.0f);
    EXPECT_FLOAT_EQ(record.normalMatrix[5], 0.5f);
    EXPECT_EQ(record.flags, 1u | 2u << 1 | 0x05u << 8);
}
TEST(RenderScenePieces, MeshShadersAreClassifiedInOrder)
{
    const auto uniform = uint8_t(RHI::BindingKind::UniformBuffer);
    const auto texture = uint8_t(RHI::BindingKind::Texture);
    const auto sampler = uint8_t(RHI::BindingKind::Sampler);
    struct Case
    {
        const char* what;
        uint8_t templateKind;
        std::vector<ShaderBindingEntry> bindings;
        std::vector<ShaderNamedBinding> named;
        uint32_t push;
        uint32_t sceneInputs;
        uint8_t blend;
        MeshDrawRefusal expected;
    };
    const Case cases[] = {
        {"surface", 1, {{0, 0, uniform, 0}}, {}, 16, 0, 0, MeshDrawRefusal::None},
        {"sky", 3, {{0, 0, uniform, 0}}, {}, 108, 0, 0, MeshDrawRefusal::Sky},
        {"view at binding 1", 0, {{0, 1, uniform, 0}}, {}, 16, 0, 0, MeshDrawRefusal::ViewNotRead},
        {"no bindings", 0, {}, {}, 16, 0, 0, MeshDrawRefusal::ViewNotRead},
        {"push block", 0, {{0, 0, uniform, 0}}, {}, 20, 0, 0, MeshDrawRefusal::PushBlock},
        {"pass input", 1, {{0, 0, uniform, 0}, {2, 0, texture, 0}}, {{2, 0, texture, 0, "qfnPassInput0"}}, 16, 0, 1,
         MeshDrawRefusal::PassInputs},
        {"scene depth and a sampler", 1, {{0, 0, uniform, 0}, {2, 0, texture, 0}, {2, 1, sampler, 0}},
         {{2, 0, texture, 0, "qfnSceneDepth"}}, 16, 2, 1, MeshDrawRefusal::None},
        {"opaque reads the scene", 1, {{0, 0, uniform, 0}, {2, 0, texture, 0}}, {{2, 0, texture, 0, "qfnSceneColor"}}, 16, 1, 0,
         MeshDrawRefusal::OpaqueReadsScene},
    };
    for (const Case& c : cases)
    {
        ShaderAsset shader;
        shader.templateKind = c.templateKind;
        shader.bindings = c.bindings;
        shader.namedBindings = c.named;
        shader.pushConstantSize = c.push;
        shader.sceneInputs = c.sceneInputs;
        PipelineState state;
        state.blend = c.blend;
        EXPECT_EQ(ClassifyMeshShader(shader, state), c.expected) << c.what;
    }
}

TEST(RenderScenePieces, BoundsAreTheBoxAroundTheTransformedBox)
{
    struct Case
    {
        Mat4 matrix;
        Vec3 min, max;
    };
    const Case cases[] = {
        {Mat4::Translation({1, 2, 3}), {0, 1, 2}, {2, 3, 4}},
        {Mat4::Scale({-2, 1, 1}), {-2, -1, -1}, {2, 1, 1}},
        {Mat4::Rotation(Quat::AngleAxis(45.0f, {0, 0, 1})), {-1.41421f, -1.41421f, -1}, {1.41421f, 1.41421f, 1}},
    };
    for (const Case& c : cases)
    {
        Vec3 min, max;
        TransformBounds({-1, -1, -1}, {1, 1, 1}, c.matrix, min, max);
        EXPECT_NEAR(min.x, c.min.x, 1e-4f);
        EXPECT_NEAR(min.y, c.min.y, 1e-4f);
        EXPECT_NEAR(min.z, c.min.z, 1e-4f);
        EXPECT_NEAR(max.x, c.max.x, 1e-4f);
        EXPECT_NEAR(max.y, c.max.y, 1e-4f);
        EXPECT_NEAR(max.z, c.max.z, 1e-4f);
    }
}
} // namespace
} // namespace Quillfern::RenderSystem

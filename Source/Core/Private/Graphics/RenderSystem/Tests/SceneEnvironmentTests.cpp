// Environments and local lights on the lavapipe device: a point light shading through the clusters, the
// generated gradient sky drawn behind the scene and lighting it, and the sky-source warnings.
#include "RenderState.h"
#include "SceneTestProject.h"
#include "SceneLighting.h"
#include "ShadowMath.h"
#include "../Vulkan/VulkanDevice.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <unistd.h>
#include <utility>

namespace Quillfern
{
// A procedural renderer whose one item is a square facing the camera, drawn over supplied vertices with
// its material and casting as told; it remembers the pass mode of every draw.
class ShadowTestProcedural : public ProceduralRenderer
{
    QF_REFLECTED(ShadowTestProcedural, ProceduralRenderer)
public:
    void Declare(ProceduralDeclaration& declaration) override
    {
        declaration.SetBounds(centre - Vec3{half, half, 0.0f}, centre + Vec3{half, half, 0.0f});
        declaration.AddItem(material, centre, casting);
    }
    void Record(ProceduralContext& context) override
    {
        const std::vector<RenderSystem::SceneTestSurfaceVertex> vertices =
            ownVertices.empty() ? RenderSystem::SceneTestSquareVertices(half, centre) : ownVertices;
        if (context.DrawTriangles({reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(vertices[0])},
                                  uint32_t(vertices.size()), true))
            modes.push_back(context.mode);
    }
    uint64_t material = 0;
    Vec3 centre;
    float half = 0.5f;
    ShadowCasting casting = ShadowCasting::On;
    std::vector<RenderSystem::SceneTestSurfaceVertex> ownVertices; // drawn instead of the square when given
    std::vector<uint8_t> modes;
};
QF_REFLECT(ShadowTestProcedural) { type.Creatable(); }
} // namespace Quillfern

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;

class SceneEnvironmentTest : public ::testing::Test
{
protected:
    static inline fs::path Root;
    static void SetUpTestSuite() { Root = StartSceneTestProject("qf-environment"); }
    static void TearDownTestSuite() { StopSceneTestProject(Root); }
    // Imports a test shader of that file name from its source, with the engine's includes.
    static bool ImportTestShader(ShaderAsset& shader, const std::string& file, std::string_view source, std::string& error)
    {
        shader.virtualPath = "project://Assets/" + file;
        const std::vector<std::string> includes{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
        return shader.ImportSource(file, source, includes, error);
    }
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        SceneTestQuad(wall, 3.0f); // a 6 x 6 square at z = 0 facing the camera at z = -4
        ASSERT_TRUE(wall.Upload());
        ASSERT_TRUE(fixture.Start("EnvironmentTest"));
    }
    void TearDown() override
    {
        fixture.Stop(wall);
        blocker.ReleaseGpu();
    }
    template <typename T> T* AddObject(const char* name, const Vec3& position)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, scene, 0));
        object->SetLocalPosition(position);
        return dynamic_cast<T*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<T>())));
    }
    // A sky material over a test shader imported from `source` as `file`, the material named `name`.
    static bool MakeSkyMaterial(ShaderAsset& shader, MaterialAsset& material, const std::string& file, std::string_view source,
                                const std::string& name, std::string& error)
    {
        material.virtualPath = "project://Assets/" + name + ".mat";
        if (!ImportTestShader(shader, file, source, error))
            return false;
        material.shader = shader.GetHandle();
        return true;
    }
    // An environment drawing `material` as its sky, captured at `resolution`.
    Environment* AddMaterialSky(MaterialAsset& material, uint32_t resolution)
    {
        auto* environment = AddObject<Environment>("Sky", {0, 0, 0});
        environment->_skyMode = SkyMode::Material;
        environment->_skyMaterial = Handle<MaterialAsset>(&material);
        environment->_reflectionResolution = resolution;
        return environment;
    }
    void AddWall()
    {
        auto* renderer = AddObject<MeshRenderer>("Wall", {0, 0, 0});
        renderer->_mesh = Handle<MeshAsset>(&wall);
        renderer->_materials.push_back(Handle<MaterialAsset>(&white));
    }
    // A white square of the given half size facing the camera; null when its mesh didn't upload.
    MeshRenderer* AddBlocker(MeshAsset& mesh, float halfSize, const Vec3& position)
    {
        SceneTestQuad(mesh, halfSize);
        if (!mesh.Upload())
            return nullptr;
        auto* renderer = AddObject<MeshRenderer>("Blocker", position);
        renderer->_mesh = Handle<MeshAsset>(&mesh);
        renderer->_materials.push_back(Handle<MaterialAsset>(&white));
        return renderer;
    }
    // The shadow tests' scene: the wall, a 1 x 1 blocker left of the camera's line and a sun travelling
    // along (1, 0, 1), which lays the blocker's shadow on the middle of the wall where the camera sees it
    // past the blocker. The frame drawn before the sun casts is kept in unshadowed; the sun casts after.
    // False when the blocker's mesh didn't upload.
    bool AddSunAndBlocker()
    {
        AddWall();
        blockerRenderer = AddBlocker(blocker, 0.5f, {-1.0f, 0.0f, -1.0f});
        if (blockerRenderer == nullptr)
            return false;
        sun = AddObject<Light>("Sun", {0, 5, -5});
        sun->GetOwner()->SetLocalRotation(Quat::LookRotation(Vec3{1, 0, 1}.Normalized(), {0, 1, 0}));
        sun->_castShadows = false;
        unshadowed = Draw();
        sun->_castShadows = true;
        return true;
    }
    // Whether the frame shows the blocker's shadow in the wall's middle (shadowed true) or not, lit as
    // without shadows away from it.
    void ExpectSunShadow(const std::vector<uint8_t>& pixels, bool shadowed) const
    {
        if (shadowed)
            EXPECT_LT(At(pixels, 32, 32)[0], At(unshadowed, 32, 32)[0] - 60) << "the blocker's shadow";
        else
            EXPECT_NEAR(At(pixels, 32, 32)[0], At(unshadowed, 32, 32)[0], 3) << "no shadow";
        EXPECT_NEAR(At(pixels, 52, 32)[0], At(unshadowed, 52, 32)[0], 3);
        EXPECT_NEAR(At(pixels, 32, 8)[0], At(unshadowed, 32, 8)[0], 3);
    }
    // One frame of the view from (0, 0, -4) along +z over a black clear; its pixels. A tonemapped view takes
    // its exposure from the environments.
    std::vector<uint8_t> Draw(uint8_t tonemap = 0, const Mat4* shadowFitView = nullptr, const Mat4* shadowFitProjection = nullptr)
    {
        ViewSubmission submission;
        submission.shadowFitView = shadowFitView;
        submission.shadowFitProjection = shadowFitProjection;
        submission.view = Mat4::Translation({0, 0, 4});
        submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        submission.position = {0, 0, -4};
        submission.clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
        submission.tonemap = tonemap;
        submission.cascadeOutput = cascadeOutput;
        submission.scenes = scenes;
        submission.timeOverride = timeOverride;
        SubmitView(view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(view, pixels, size));
        if (pixels.size() != 64u * 64u * 4u)
            pixels.assign(64u * 64u * 4u, 0);
        return pixels;
    }
    // A 2 x 2 point-sampled texture: the top row opaque black, the bottom row white of the given alpha.
    static bool UploadTwoRows(TextureAsset& texture, const char* path, uint8_t bottomAlpha)
    {
        texture.virtualPath = path;
        texture.width = texture.height = 2;
        texture.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
        texture.importSettings.filter = 0;
        texture.payload = {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, bottomAlpha, 255, 255, 255, bottomAlpha};
        return texture.Upload();
    }
    static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y) { return &pixels[(size_t(y) * 64 + size_t(x)) * 4]; }
    // A shader with only a pixel program (no vertex program of its own): it makes no pipeline.
    static testing::AssertionResult ImportPixelOnlyShader(ShaderAsset& shader, const std::string& name)
    {
        static constexpr std::string_view Source = R"(
#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
#endif
)";
        shader.virtualPath = "project://Assets/" + name + ".glsl";
        std::string error;
        const std::vector<std::string> includes{(fs::path(QF_ENGINE_CONTENT_DIR) / "Engine" / "Shaders" / "Include").string()};
        if (!shader.ImportSource(name + ".glsl", Source, includes, error))
            return testing::AssertionFailure() << error;
        return testing::AssertionSuccess();
    }

    MeshAsset wall;
    MeshAsset blocker;
    MeshRenderer* blockerRenderer = nullptr;
    Light* sun = nullptr;
    std::vector<uint8_t> unshadowed;
    uint8_t cascadeOutput = 0;         // what Draw submits
    std::span<const uint64_t> scenes; // what Draw submits
    const double* timeOverride = nullptr; // what Draw submits
    SceneViewFixture fixture;
    uint64_t& scene = fixture.scene;
    MaterialAsset& white = fixture.white;
    uint32_t& view = fixture.view;
};

TEST_F(SceneEnvironmentTest, PointLightShadesThroughTheClustersWithinItsRange)
{
    AddWall();
    auto* lamp = AddObject<Light>("Lamp", {1.5f, 0, -0.5f});
    lamp->_lightType = LightType::Point;
    lamp->_intensity = 1.0f;
    lamp->_range = 2.0f;
    std::vector<uint8_t> pixels = Draw();
    // Near the lamp (right of centre) the wall is lit far above the 0.03 ambient; the far left edge lies
    // outside the range and keeps the ambient only.
    EXPECT_GT(At(pixels, 44, 32)[0], 150);
    EXPECT_NEAR(At(pixels, 12, 32)[0], 48, 3);

    lamp->GetOwner()->SetLocalPosition({-1.5f, 0, -0.5f});
    pixels = Draw();
    EXPECT_GT(At(pixels, 20, 32)[0], 150) << "the light moved to the left";
    EXPECT_NEAR(At(pixels, 52, 32)[0], 48, 3);

    // Above and below the centre, a small light close to the wall: its cells are the rows at the top of
    // the picture for a light above and at the bottom for one below.
    lamp->_range = 1.0f;
    lamp->GetOwner()->SetLocalPosition({0, 1.5f, -0.2f});
    pixels = Draw();
    EXPECT_GT(At(pixels, 32, 12)[0], 150) << "the light moved up";
    EXPECT_NEAR(At(pixels, 32, 52)[0], 48, 3);
    lamp->GetOwner()->SetLocalPosition({0, -1.5f, -0.2f});
    pixels = Draw();
    EXPECT_GT(At(pixels, 32, 52)[0], 150) << "the light moved down";
    EXPECT_NEAR(At(pixels, 32, 12)[0], 48, 3);

    lamp->SetEnabled(false);
    pixels = Draw();
    EXPECT_NEAR(At(pixels, 20, 32)[0], 48, 3) << "the light off leaves the ambient";
}

TEST_F(SceneEnvironmentTest, GradientSkyIsDrawnBehindTheSceneAndLightsIt)
{
    std::vector<uint8_t> pixels = Draw();
    EXPECT_EQ(At(pixels, 32, 2)[2], 0) << "no environment: the clear colour";

    auto* environment = AddObject<Environment>("Environment", {0, 0, 0});
    const uint64_t uploads = GetState()->proceduralSkyUploads;
    for (int frame = 0; frame < 3; ++frame)
        pixels = Draw();
    EXPECT_EQ(GetState()->proceduralSkyUploads, uploads + 1) << "unchanged colours upload once";
    // Upward the sky is bluer than the equator and brighter than the ground below.
    const uint8_t top[3] = {At(pixels, 32, 1)[0], At(pixels, 32, 1)[1], At(pixels, 32, 1)[2]};
    EXPECT_GT(top[2], top[0]);
    EXPECT_GT(top[2], 150);
    EXPECT_LT(At(pixels, 32, 62)[2] + 20, top[2]);

    // A rebuilt device comes back with an empty cube: the sky is filled again and looks the same.
    RHI::SimulateDeviceLoss(*GetDevice(), 0);
    ASSERT_TRUE(RecoverDevice());
    pixels = Draw();
    EXPECT_EQ(GetState()->proceduralSkyUploads, uploads + 2);
    EXPECT_NEAR(At(pixels, 32, 1)[2], top[2], 2) << "the sky after the rebuild";
    EXPECT_NEAR(At(pixels, 32, 1)[0], top[0], 2);

    AddWall(); // it fills the whole view
    pixels = Draw();
    const uint8_t* wallCentre = At(pixels, 32, 32);
    EXPECT_GT(wallCentre[2], 100) << "the sky's SH lights the wall instead of the 0.03 floor";
    EXPECT_GT(wallCentre[2], wallCentre[0]);
    EXPECT_NEAR(At(pixels, 32, 1)[2], wallCentre[2], 3) << "the sky stays behind the wall";
    EXPECT_NEAR(At(pixels, 32, 1)[0], wallCentre[0], 3);

    environment->_skyMode = SkyMode::Color; // same colours, another mode: generated again
    Draw();
    EXPECT_EQ(GetState()->proceduralSkyUploads, uploads + 3);
    environment->_skyMode = SkyMode::None;
    pixels = Draw();
    EXPECT_NEAR(At(pixels, 32, 32)[2], 124, 4) << "no sky: the flat ambient colour of 0.2 lights the wall";
    EXPECT_TRUE(GetState()->proceduralSkies.empty()) << "its generated sky is dropped";
}

// A material sky keeps one capture record while its environment qualifies: sized from its reflection
// resolution when a view sees it (all three objects made again on a resize, the record invalid until a
// prefilter ran), left alone when no view does, and dropped with its objects when the sky mode changes.
TEST_F(SceneEnvironmentTest, MaterialSkiesKeepCaptureRecordsSizedWhileSeen)
{
    auto* skyShader = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderSky));
    ASSERT_NE(skyShader, nullptr);
    MaterialAsset skyMaterial;
    skyMaterial.shader = skyShader->GetHandle();
    auto* environment = AddMaterialSky(skyMaterial, 256);
    RenderState& state = *GetState();
    Draw();
    ASSERT_EQ(state.skyCaptures.size(), 1u);
    SkyCaptureRecord& record = state.skyCaptures[0];
    EXPECT_EQ(record.environment, environment->GetHandle());
    EXPECT_EQ(record.needed, 1);
    EXPECT_EQ(record.firstView, 0) << "submitted views carry no clock of their own";
    EXPECT_GT(record.exposure, 0.0f) << "the seeing view's exposure";
    EXPECT_EQ(record.size, 256u);
    EXPECT_EQ(record.captureMips, 9u);
    EXPECT_EQ(record.lightMips, 6u);
    EXPECT_EQ(record.irradianceLevel, 3u);
    EXPECT_EQ(record.irradianceEdge, 32u);
    EXPECT_TRUE(record.capture && record.light && record.irradiance);
    EXPECT_EQ(record.valid, 1) << "captured and prefiltered in its first frame";

    const RHI::TextureHandle first = record.capture;
    environment->_reflectionResolution = 1000;
    Draw();
    ASSERT_EQ(state.skyCaptures.size(), 1u);
    EXPECT_EQ(state.skyCaptures[0].size, 512u);
    EXPECT_EQ(state.skyCaptures[0].lightMips, 6u);
    EXPECT_NE(state.skyCaptures[0].capture, first);
    EXPECT_FALSE(RHI::IsTextureAlive(*GetDevice(), first)) << "the old capture is released";

    // A box far from the view: the record stays but nobody needs it.
    environment->_isGlobal = false;
    environment->GetOwner()->SetLocalPosition({100, 0, 0});
    Draw();
    ASSERT_EQ(state.skyCaptures.size(), 1u);
    EXPECT_EQ(state.skyCaptures[0].needed, 0);
    EXPECT_EQ(state.skyCaptures[0].size, 512u) << "kept as it was";
    // A capture row's camera standing in the box needs it again (the view's own eye is still far away).
    auto* camera = AddObject<Camera>("Eye", {100, 0, 0});
    ASSERT_NE(camera, nullptr);
    const uint64_t cameraHandle = camera->GetHandle();
    SetViewCameras(view, std::span<const uint64_t>(&cameraHandle, 1));
    Draw();
    EXPECT_EQ(state.skyCaptures[0].needed, 1) << "seen by the capture row's camera";
    EXPECT_EQ(state.skyCaptures[0].firstView, 0) << "cameras carry no clock of their own";

    const RHI::TextureHandle kept = state.skyCaptures[0].capture;
    environment->_skyMode = SkyMode::Gradient;
    Draw();
    EXPECT_TRUE(state.skyCaptures.empty());
    EXPECT_FALSE(RHI::IsTextureAlive(*GetDevice(), kept));
}

// A sky material painting the upper half of the sky with its "skyTop" colour and the lower half with
// "skyHorizon".
constexpr const char* EnvironmentTestSkyShader = R"(
#pragma quillfern_template sky
#pragma quillfern_default skyTop 0 0 1 1
#pragma quillfern_default skyHorizon 0 0 0 1
layout(set = 1, binding = 0, scalar) uniform TestSkyMaterial
{
    vec4 skyTop;
    vec4 skyHorizon;
} material;
vec4 QuillfernSky(vec3 direction)
{
    return vec4(direction.y > 0.0 ? material.skyTop.rgb : material.skyHorizon.rgb, 1.0);
}
)";

// A material sky is captured, prefiltered and read back: the view shows the captured sky, the wall facing
// the camera is lit by its SH (blue from the sky's colour), an OnChanged sky is not captured again while
// nothing changes, and a colour change captures it again.
TEST_F(SceneEnvironmentTest, MaterialSkyIsCapturedAndLightsTheScene)
{
    ShaderAsset skyShader;
    MaterialAsset sky;
    std::string error;
    ASSERT_TRUE(MakeSkyMaterial(skyShader, sky, "TestSky.glsl", EnvironmentTestSkyShader, "TestSky", error)) << error;
    sky.SetVector4("skyTop", 0.0f, 0.0f, 1.0f, 1.0f);
    auto* environment = AddMaterialSky(sky, 32);
    RenderState& state = *GetState();

    std::vector<uint8_t> pixels = Draw();
    ASSERT_EQ(state.skyCaptures.size(), 1u);
    EXPECT_EQ(state.skyCapturesDue, 1u);
    EXPECT_EQ(state.skyCaptures[0].valid, 1) << "prefiltered this frame";
    EXPECT_EQ(state.skyCaptures[0].pending[state.frameNumber & 1], 1) << "this frame's half awaits its readback";
    EXPECT_GT(At(pixels, 32, 2)[2], 200) << "the captured sky is drawn: blue above";
    EXPECT_LT(At(pixels, 32, 2)[0], 30);
    EXPECT_LT(At(pixels, 32, 61)[2], 30) << "black below";
    for (int frame = 0; frame < 3; ++frame)
        Draw();
    EXPECT_EQ(state.skyCapturesDue, 0u) << "an unchanged OnChanged sky is captured once";
    EXPECT_EQ(state.skyCaptures[0].shValid, 1);
    EXPECT_GT(state.skyCaptures[0].sh[0][2], 0.5f) << "half the sky is blue";
    EXPECT_GT(state.skyCaptures[0].sh[1][2], 0.3f) << "from above";
    EXPECT_NEAR(state.skyCaptures[0].sh[0][0], 0.0f, 0.05f);

    AddWall();
    pixels = Draw();
    const uint8_t* blueWall = At(pixels, 32, 32);
    EXPECT_GT(blueWall[2], blueWall[0] + 40) << "the sky's blue lights the wall " << int(blueWall[0]) << " " << int(blueWall[2]);

    sky.SetVector4("skyTop", 1.0f, 0.0f, 0.0f, 1.0f);
    Draw();
    EXPECT_EQ(state.skyCapturesDue, 1u) << "a changed colour is captured again";
    for (int frame = 0; frame < 3; ++frame)
        pixels = Draw();
    const uint8_t* redWall = At(pixels, 32, 32);
    EXPECT_GT(redWall[0], redWall[2] + 40) << "now the wall is lit red " << int(redWall[0]) << " " << int(redWall[2]);

    environment->_skyUpdateMode = SkyUpdateMode::OnDemand;
    Draw();
    EXPECT_EQ(state.skyCapturesDue, 0u);
    environment->RequestSkyCapture();
    Draw();
    EXPECT_EQ(state.skyCapturesDue, 1u) << "captured again on request";
    Draw();
    EXPECT_EQ(state.skyCapturesDue, 0u);
}

// Until its capture is ready (here never: without the prefilter nothing is captured) a material sky is drawn
// with its own material, from the first frame on, instead of leaving the clear colour.
TEST_F(SceneEnvironmentTest, MaterialSkyDrawsWithItsMaterialBeforeItsCaptureIsReady)
{
    ShaderAsset skyShader;
    MaterialAsset sky;
    std::string error;
    ASSERT_TRUE(MakeSkyMaterial(skyShader, sky, "TestSky.glsl", EnvironmentTestSkyShader, "UncapturedSky", error)) << error;
    sky.SetVector4("skyTop", 1.0f, 0.0f, 0.0f, 1.0f);
    sky.SetVector4("skyHorizon", 0.0f, 1.0f, 0.0f, 1.0f);
    AddMaterialSky(sky, 32);
    RenderState& state = *GetState();
    const LazyShader prefilter = state.engineShaders[ShaderSkyPrefilter];
    state.engineShaders[ShaderSkyPrefilter] = LazyShader{nullptr, 1};
    const std::vector<uint8_t> pixels = Draw();
    state.engineShaders[ShaderSkyPrefilter] = prefilter;
    ASSERT_EQ(state.skyCaptures.size(), 1u);
    EXPECT_EQ(state.skyCaptures[0].valid, 0);
    EXPECT_GT(At(pixels, 32, 2)[0], 200) << "the material's top colour above";
    EXPECT_LT(At(pixels, 32, 2)[1], 30);
    EXPECT_GT(At(pixels, 32, 61)[1], 200) << "its horizon colour below";
    EXPECT_LT(At(pixels, 32, 61)[0], 30);
}

// A mirror wall reflects a captured material sky through its "SkyLight" cube: green all round, the
// mirror shows green (at the sky's intensity, not exposed twice), and the plain wall beside it keeps the
// sky's SH ambient.
TEST_F(SceneEnvironmentTest, MirrorsReflectTheCapturedSkyLight)
{
    ShaderAsset skyShader;
    MaterialAsset sky;
    std::string error;
    ASSERT_TRUE(MakeSkyMaterial(skyShader, sky, "TestSky.glsl", EnvironmentTestSkyShader, "GreenSky", error)) << error;
    sky.SetVector4("skyTop", 0.0f, 0.5f, 0.0f, 1.0f);
    sky.SetVector4("skyHorizon", 0.0f, 0.5f, 0.0f, 1.0f);
    auto* environment = AddMaterialSky(sky, 32);
    MaterialAsset mirror;
    mirror.shader = white.shader;
    mirror.virtualPath = "project://Assets/Mirror.mat";
    mirror.SetVector4("baseColor", 0, 0, 0, 1);
    mirror.SetFloat("reflectivity", 1.0f);
    MeshAsset square;
    SceneTestQuad(square, 1.0f);
    ASSERT_TRUE(square.Upload());
    auto* renderer = AddObject<MeshRenderer>("Mirror", {0, 0, -0.01f});
    renderer->_mesh = Handle<MeshAsset>(&square);
    renderer->_materials.push_back(Handle<MaterialAsset>(&mirror));
    AddWall();
    std::vector<uint8_t> pixels;
    for (int frame = 0; frame < 4; ++frame)
        pixels = Draw();
    ASSERT_EQ(GetState()->skyCaptures.size(), 1u);
    ASSERT_EQ(GetState()->skyCaptures[0].valid, 1);
    // 0.5 linear encodes to 188.
    EXPECT_NEAR(At(pixels, 32, 32)[1], 188, 6) << "the mirror shows the sky";
    EXPECT_LT(At(pixels, 32, 32)[0], 3);
    const uint8_t* plain = At(pixels, 60, 32);
    EXPECT_GT(plain[1], plain[0] + 40) << "the plain wall lit by the green SH";
    // Half the sky intensity: the capture holds the sky at half, reflected once at 0.25 (137 encoded).
    environment->_skyIntensity = 0.5f;
    for (int frame = 0; frame < 4; ++frame)
        pixels = Draw();
    EXPECT_NEAR(At(pixels, 32, 32)[1], 137, 6) << "the sky's intensity counted once";
    square.ReleaseGpu();
}

// A sky material that is blue until its view's clock passes 1000 seconds, red after.
constexpr const char* EnvironmentTestClockSkyShader = R"(
#pragma quillfern_template sky
vec4 QuillfernSky(vec3 direction)
{
    float t = qfnScene.viewRecordAddress == 0 ? 0.0 : qfnViewRecordBuffer(qfnScene.viewRecordAddress).record.time;
    return vec4(t > 1000.0 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0), 1.0);
}
)";

// The first view with a clock of its own that sees a material sky gives the capture that clock: the sky's
// SH turns red under a view at 5000 s and stays blue under views on the frame's clock.
TEST_F(SceneEnvironmentTest, MaterialSkyIsCapturedAtTheClockOfItsFirstView)
{
    ShaderAsset skyShader;
    MaterialAsset sky;
    std::string error;
    ASSERT_TRUE(MakeSkyMaterial(skyShader, sky, "ClockSky.glsl", EnvironmentTestClockSkyShader, "ClockSky", error)) << error;
    auto* environment = AddMaterialSky(sky, 32);
    environment->_skyUpdateMode = SkyUpdateMode::Realtime;
    RenderState& state = *GetState();
    const double late = 5000.0;
    struct Case
    {
        const char* name;
        const double* clock;
        bool red;
    };
    for (const Case& c : {Case{"the view's own clock", &late, true}, Case{"the frame's clock", nullptr, false}})
    {
        SCOPED_TRACE(c.name);
        timeOverride = c.clock;
        for (int frame = 0; frame < 4; ++frame)
            Draw();
        ASSERT_EQ(state.skyCaptures.size(), 1u);
        const SkyCaptureRecord& record = state.skyCaptures[0];
        EXPECT_EQ(record.firstView, c.clock != nullptr ? 1 : 0);
        EXPECT_EQ(record.firstViewTime, c.clock != nullptr ? late : 0.0);
        ASSERT_EQ(record.shValid, 1);
        EXPECT_GT(record.sh[0][c.red ? 0 : 2], 0.5f) << "the capture's colour";
        EXPECT_LT(record.sh[0][c.red ? 2 : 0], 0.05f);
    }
    timeOverride = nullptr;
}

// A sky whose blue follows its view's clock smoothly (0.25 to 0.75), so a clock that is not a number
// would carry into the capture.
constexpr const char* EnvironmentTestSmoothClockSkyShader = R"(
#pragma quillfern_template sky
vec4 QuillfernSky(vec3 direction)
{
    float t = qfnScene.viewRecordAddress == 0 ? 0.0 : qfnViewRecordBuffer(qfnScene.viewRecordAddress).record.time;
    return vec4(0.0, 0.0, 0.5 + 0.25 * t / (1.0 + abs(t)), 1.0);
}
)";

// A view clock that is not a finite time, or lies beyond a 32-bit float, is refused with a warning and
// the view runs on the frame's clock: the sky it sees is captured as usual instead of turning into NaNs
// for every view. A negative clock is a time like any other.
TEST_F(SceneEnvironmentTest, NonFiniteViewClocksAreRefused)
{
    ShaderAsset skyShader;
    MaterialAsset sky;
    std::string error;
    ASSERT_TRUE(MakeSkyMaterial(skyShader, sky, "SmoothClockSky.glsl", EnvironmentTestSmoothClockSkyShader, "SmoothClockSky", error)) << error;
    auto* environment = AddMaterialSky(sky, 32);
    environment->_skyUpdateMode = SkyUpdateMode::Realtime;
    RenderState& state = *GetState();
    const double clocks[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -5.0};
    for (const double& clock : clocks)
    {
        SCOPED_TRACE(clock);
        const bool finite = std::fabs(clock) < 1e30;
        timeOverride = &clock;
        Testing::ScopedLogCapture capture;
        for (int frame = 0; frame < 4; ++frame)
            Draw();
        const std::vector<Testing::CapturedLogRecord> lines = capture.Take();
        const auto refused = std::count_if(lines.begin(), lines.end(), [](const Testing::CapturedLogRecord& line) {
            return line.Level == LogLevel::Warn && line.Message.find("timeOverride") != std::string::npos;
        });
        EXPECT_EQ(refused, finite ? 0 : 4) << "one warning a submission";
        ASSERT_EQ(state.skyCaptures.size(), 1u);
        const SkyCaptureRecord& record = state.skyCaptures[0];
        EXPECT_EQ(record.firstView, finite ? 1 : 0);
        ASSERT_EQ(record.shValid, 1);
        EXPECT_TRUE(std::isfinite(record.sh[0][2])) << "the capture's blue";
        EXPECT_GT(record.sh[0][2], 0.1f);
    }
    timeOverride = nullptr;
}

// An isolated environment's capture takes its sun from the lights of its own scene: of two isolated
// scenes only the one holding a sun draws it into its captured sky.
TEST_F(SceneEnvironmentTest, IsolatedSkyCapturesTakeTheSunOfTheirOwnScene)
{
    auto* skyShader = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderSky));
    ASSERT_NE(skyShader, nullptr);
    MaterialAsset skyMaterial;
    skyMaterial.shader = skyShader->GetHandle();
    const uint64_t sunny = SceneSystem::CreateIsolatedScene("Sunny");
    const uint64_t dark = SceneSystem::CreateIsolatedScene("Dark");
    ASSERT_TRUE(sunny != 0 && dark != 0);
    const auto add = [](uint64_t sceneHandle, const char* name, const TypeInfo* type) {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, sceneHandle, 0));
        return ObjectRegistry::Resolve(object->AddComponent(type));
    };
    for (const uint64_t sceneHandle : {sunny, dark})
    {
        auto* environment = dynamic_cast<Environment*>(add(sceneHandle, "Sky", TypeOf<Environment>()));
        ASSERT_NE(environment, nullptr);
        environment->_skyMode = SkyMode::Material;
        environment->_skyMaterial = Handle<MaterialAsset>(&skyMaterial);
        environment->_reflectionResolution = 16;
    }
    auto* light = dynamic_cast<Light*>(add(sunny, "Sun", TypeOf<Light>()));
    ASSERT_NE(light, nullptr);
    light->GetOwner()->SetLocalRotation(Quat::LookRotation({0, -1, 0}, {0, 0, 1}));
    RenderState& state = *GetState();
    for (const uint64_t sceneHandle : {sunny, dark})
    {
        SCOPED_TRACE(sceneHandle == sunny ? "sunny" : "dark");
        scenes = std::span<const uint64_t>(&sceneHandle, 1);
        Draw();
        const auto found = std::find_if(state.skyCaptures.begin(), state.skyCaptures.end(), [&](const SkyCaptureRecord& record) {
            auto* environment = dynamic_cast<Environment*>(ObjectRegistry::Resolve(record.environment));
            return environment != nullptr && environment->GetOwner()->GetScene() == sceneHandle;
        });
        ASSERT_NE(found, state.skyCaptures.end());
        EXPECT_EQ(found->needed, 1);
        if (sceneHandle == sunny)
        {
            EXPECT_GT(found->sunColor.x, 0.5f);
            EXPECT_NEAR(found->sunDirection.y, 1.0f, 1e-4f) << "towards the sun";
            EXPECT_LT(found->sunConeCos, 1.0f) << "a sun disc";
        }
        else
        {
            EXPECT_EQ(found->sunColor.x, 0.0f) << "no sun from another isolated scene";
            EXPECT_EQ(found->sunConeCos, 2.0f);
        }
    }

    // A view of the dark scene alone is not lit by the other scene's sun: its wall keeps the flat ambient.
    auto* wallRenderer = dynamic_cast<MeshRenderer*>(add(dark, "Wall", TypeOf<MeshRenderer>()));
    ASSERT_NE(wallRenderer, nullptr);
    wallRenderer->_mesh = Handle<MeshAsset>(&wall);
    wallRenderer->_materials.push_back(Handle<MaterialAsset>(&white));
    light->GetOwner()->SetLocalRotation(Quat::LookRotation({0, 0, 1}, {0, 1, 0}));
    for (uint64_t handle : state.isolatedEnvironments)
        if (auto* environment = dynamic_cast<Environment*>(ObjectRegistry::Resolve(handle)))
            environment->_skyMode = SkyMode::None;
    const uint64_t darkOnly[] = {dark};
    scenes = darkOnly;
    const std::vector<uint8_t> pixels = Draw();
    EXPECT_NEAR(At(pixels, 32, 32)[0], 124, 3) << "the 0.2 ambient alone, no sun";
    scenes = {};
    SceneSystem::UnloadScene(sunny);
    SceneSystem::UnloadScene(dark);
}

// A frame pass that, once armed, runs before the sky captures and leaves the upload ring's current block 16
// bytes short of full (one block is 4 MiB) with the device's next allocation set to fail: a capture's
// 16-byte exposure constant still fits, its first face's 256-byte view block needs a new block and gets none.
class StarveUploadsPass : public FramePass
{
public:
    void Declare(FramePassBuilder builder) override
    {
        builder.AddStep();
        builder.WriteBuffer(buffer, RHI::ResourceState::TransferDst); // kept: the graph runs the step
    }
    void Record(FramePassContext&) override
    {
        if (!armed)
            return;
        armed = false;
        RHI::Device& device = *GetDevice();
        RHI::AllocateUpload(device, 4194304, 16);
        device.impl->injectedAllocationFailures = 1;
    }
    RHI::BufferHandle buffer;
    bool armed = false;
};

// Registers the pass for the length of a scope: a failed assertion leaves no pass of a finished test
// registered, its buffer alive or an allocation failure pending for the tests after it.
struct StarveUploadsRegistration
{
    StarveUploadsRegistration(StarveUploadsPass& pass) : pass(pass) { FramePasses::Register(&pass, 0x5741); }
    ~StarveUploadsRegistration()
    {
        FramePasses::Unregister(&pass);
        GetDevice()->impl->injectedAllocationFailures = 0;
        RHI::DestroyResource(*GetDevice(), pass.buffer);
    }
    StarveUploadsPass& pass;
};

// A capture face whose view block can't be allocated draws nothing. That capture is not used: the light
// cube and the SH keep the last whole capture, no irradiance is copied from it, and the next frame captures
// the sky again although nothing changed since.
TEST_F(SceneEnvironmentTest, CaptureFaceWithoutItsViewBlockLeavesTheSkyToTheNextFrame)
{
    ShaderAsset skyShader;
    MaterialAsset sky;
    std::string error;
    ASSERT_TRUE(MakeSkyMaterial(skyShader, sky, "TestSky.glsl", EnvironmentTestSkyShader, "TestSky", error)) << error;
    AddMaterialSky(sky, 32);
    RenderState& state = *GetState();
    RHI::BufferDesc desc;
    desc.size = 256;
    desc.usage = RHI::BufferUsage::Storage;
    desc.name = "StarveUploadsTarget";
    StarveUploadsPass starve;
    starve.buffer = RHI::CreateBufferResource(*GetDevice(), &desc);
    ASSERT_TRUE(starve.buffer);
    const StarveUploadsRegistration registration(starve);
    for (int frame = 0; frame < 4; ++frame)
        Draw();
    ASSERT_EQ(state.skyCaptures.size(), 1u);
    ASSERT_EQ(state.skyCaptures[0].shValid, 1);
    const auto blueSh = state.skyCaptures[0].sh;

    // A change makes the sky due; this frame its first face goes without a view block.
    sky.SetVector4("skyTop", 1.0f, 0.0f, 0.0f, 1.0f);
    starve.armed = true;
    {
        Testing::ScopedLogCapture capture; // the device layer's line on the failed block
        Draw();
    }
    const SkyCaptureRecord& record = state.skyCaptures[0];
    EXPECT_FALSE(starve.armed) << "the frame pass ran";
    EXPECT_EQ(state.skyCapturesDue, 1u);
    EXPECT_EQ(record.valid, 1) << "the last whole capture stays in use";
    EXPECT_EQ(record.pending[state.frameNumber & 1], 0) << "no irradiance copied from the partial one";
    Draw();
    EXPECT_EQ(state.skyCapturesDue, 1u) << "captured again on the next frame";
    EXPECT_EQ(record.sh, blueSh) << "meanwhile the SH of the last whole capture";
    for (int frame = 0; frame < 3; ++frame)
        Draw();
    EXPECT_EQ(state.skyCapturesDue, 0u);
    EXPECT_GT(record.sh[0][0], 0.5f) << "then the SH of the red sky";
    EXPECT_LT(record.sh[0][2], 0.05f);
}

// A frame pass that, once armed, hands the environment another sky material while the frame records,
// after the sky captures were planned and before they draw.
class SwapSkyMaterialPass : public FramePass
{
public:
    void Declare(FramePassBuilder builder) override
    {
        builder.AddStep();
        builder.WriteBuffer(buffer, RHI::ResourceState::TransferDst); // kept: the graph runs the step
    }
    void Record(FramePassContext&) override
    {
        if (environment == nullptr)
            return;
        environment->_skyMaterial = Handle<MaterialAsset>(material);
        environment = nullptr;
    }
    RHI::BufferHandle buffer;
    Environment* environment = nullptr;
    MaterialAsset* material = nullptr;
};

// A capture whose material changed after it was planned draws nothing, and its prefilter makes nothing
// valid from the faces it left undrawn: the sky stays unused until a later frame captures it whole.
TEST_F(SceneEnvironmentTest, SkippedCaptureLeavesTheRecordAsItWas)
{
    ShaderAsset skyShader;
    std::string error;
    ASSERT_TRUE(ImportTestShader(skyShader, "TestSky.glsl", EnvironmentTestSkyShader, error)) << error;
    MaterialAsset first, second;
    for (MaterialAsset* material : {&first, &second})
    {
        material->shader = skyShader.GetHandle();
        material->virtualPath = material == &first ? "project://Assets/First.mat" : "project://Assets/Second.mat";
    }
    auto* environment = AddMaterialSky(first, 16);
    RHI::BufferDesc desc;
    desc.size = 256;
    desc.usage = RHI::BufferUsage::Storage;
    desc.name = "SwapSkyTarget";
    SwapSkyMaterialPass swap;
    swap.buffer = RHI::CreateBufferResource(*GetDevice(), &desc);
    ASSERT_TRUE(swap.buffer);
    swap.environment = environment;
    swap.material = &second;
    struct Registration
    {
        explicit Registration(SwapSkyMaterialPass& pass) : pass(pass) { FramePasses::Register(&pass, 0x5742); }
        ~Registration()
        {
            FramePasses::Unregister(&pass);
            RHI::DestroyResource(*GetDevice(), pass.buffer);
        }
        SwapSkyMaterialPass& pass;
    } registration(swap);
    RenderState& state = *GetState();
    Draw();
    EXPECT_EQ(swap.environment, nullptr) << "the frame pass ran";
    ASSERT_EQ(state.skyCaptures.size(), 1u);
    EXPECT_EQ(state.skyCapturesDue, 1u);
    EXPECT_EQ(state.skyCaptures[0].valid, 0) << "nothing was drawn to prefilter";
    Draw();
    EXPECT_EQ(state.skyCapturesDue, 1u) << "captured with the new material";
    EXPECT_EQ(state.skyCaptures[0].valid, 1);
}

TEST_F(SceneEnvironmentTest, FogLayersVeilTheSurfacesByDistance)
{
    AddWall();
    auto* environment = AddObject<Environment>("Foggy", {0, 0, 0});
    environment->_skyMode = SkyMode::None;
    environment->_ambientColor = {0.03f, 0.03f, 0.03f, 1.0f};
    environment->_fog = true;
    environment->_fogColor = {1.0f, 0.0f, 0.0f, 1.0f};
    environment->_fogMode = FogMode::Linear;
    environment->_fogStart = 0.0f;
    environment->_fogEnd = 5.0f;
    std::vector<uint8_t> pixels = Draw();
    // The wall's centre is 4 away: visibility 0.2, so 80 % of the red fog over the dark wall.
    EXPECT_NEAR(At(pixels, 32, 32)[0], 232, 4);
    EXPECT_NEAR(At(pixels, 32, 32)[1], 20, 4);
    environment->_fogEnd = 100.0f;
    pixels = Draw();
    EXPECT_LT(At(pixels, 32, 32)[0], 80) << "a far fog end leaves the wall nearly clear";
}

TEST_F(SceneEnvironmentTest, UnusableSkySourcesWarnOncePerEnvironmentAndAsset)
{
    auto* environment = AddObject<Environment>("Environment", {0, 0, 0});
    environment->_skyMode = SkyMode::Cubemap;
    TextureAsset flatA, flatB;
    flatA.width = flatA.height = flatB.width = flatB.height = 1;
    const auto countWarnings = [&](const char* text) {
        Testing::ScopedLogCapture capture;
        Draw();
        Draw();
        int n = 0;
        for (const auto& record : capture.Take())
            n += record.Message.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    const char* cubeText = "Environment sky texture isn't a loaded cubemap (no sky drawn)";
    EXPECT_EQ(countWarnings(cubeText), 0) << "no texture: no warning";
    environment->_skyCubemap = Handle<TextureAsset>(&flatA);
    EXPECT_EQ(countWarnings(cubeText), 1);
    environment->_skyCubemap = Handle<TextureAsset>(&flatB);
    EXPECT_EQ(countWarnings(cubeText), 1) << "another wrong texture warns again";

    environment->_skyMode = SkyMode::Material;
    environment->_skyMaterial = Handle<MaterialAsset>(&white);
    EXPECT_EQ(countWarnings("Environment sky material 'White' isn't a sky. Its shader declares no `quillfern_template sky` -> no "
                            "sky is drawn"),
              1);
}
TEST_F(SceneEnvironmentTest, DecalsLayTheirColourInsideTheirBoxInPriorityOrder)
{
    AddWall();
    MaterialAsset red;
    red.virtualPath = "project://Assets/RedDecal.mat";
    red.shaderId = Guid{0x9a59af4a6d601949ull, 0x887a56e24d68e9baull};
    red.SetVector4("baseColor", 1, 0, 0, 1);
    auto* decal = AddObject<Decal>("Decal", {0, 0, 0});
    decal->_material = Handle<MaterialAsset>(&red);
    decal->_size = {2, 2, 1};
    decal->_priority = 3;
    auto* refused = AddObject<Decal>("Refused", {0, 0, 0});
    refused->_material = Handle<MaterialAsset>(&white);
    refused->_priority = -1;

    Testing::ScopedLogCapture capture;
    std::vector<uint8_t> pixels = Draw();
    Draw();
    // Inside the 2 x 2 box the wall takes the decal's red (lit by the 0.03 ambient); outside it stays white.
    EXPECT_NEAR(At(pixels, 32, 32)[0], 48, 3);
    EXPECT_LT(At(pixels, 32, 32)[1], 3);
    EXPECT_NEAR(At(pixels, 60, 32)[1], 48, 3);
    int warnings = 0;
    for (const auto& record : capture.Take())
        warnings += record.Message == "decal material 'White' doesn't use Decal shader (ignoring)" ? 1 : 0;
    EXPECT_EQ(warnings, 1);

    auto* under = AddObject<Decal>("Under", {0, 0, 0});
    under->_material = Handle<MaterialAsset>(&red);
    under->_priority = -1;
    Draw();
    RenderState& state = *GetState();
    ASSERT_EQ(state.decalKeys.size(), 2u) << "the refused decal never reaches the list";
    EXPECT_EQ(state.decalKeys[0] >> 32, DecalSortKey(-1, 0) >> 32) << "priority -1 first whatever the registration order";
    EXPECT_EQ(state.decalKeys[1] >> 32, DecalSortKey(3, 0) >> 32);

    decal->_drawDistance = 3.0f; // the camera is 4 away
    under->SetEnabled(false);
    pixels = Draw();
    EXPECT_NEAR(At(pixels, 32, 32)[1], 48, 3) << "beyond its draw distance the decal is gone";

    // An opacity that is not a number lays nothing instead of blackening the box.
    decal->_drawDistance = 100.0f;
    decal->_opacity = std::numeric_limits<float>::quiet_NaN();
    pixels = Draw();
    EXPECT_NEAR(At(pixels, 32, 32)[1], 48, 3) << "a NaN opacity";
    EXPECT_NEAR(At(pixels, 32, 32)[0], 48, 3);

    // Turned 70 degrees off the wall's normal, the decal lays fully by default, half with a fade from 60 to
    // 80 degrees (green at half the ambient: 33 once encoded) and nothing with one from 30 to 50.
    decal->_opacity = 1.0f;
    decal->GetOwner()->SetLocalRotation(Quat::AngleAxis(70.0f, {0, 1, 0}));
    struct Case
    {
        Vec2 angleFade;
        int green;
    };
    for (const Case& c : {Case{{180, 180}, 0}, Case{{60, 80}, 33}, Case{{30, 50}, 48}})
    {
        decal->_angleFade = c.angleFade;
        pixels = Draw();
        EXPECT_NEAR(At(pixels, 32, 32)[1], c.green, 4) << c.angleFade.x << ".." << c.angleFade.y;
        EXPECT_NEAR(At(pixels, 32, 32)[0], 48, 3);
    }
}
// Exposure from the environment stack in EV space (uncovered weight at EV100 16) with physical light units;
// 1.0 without them or for a view that doesn't tonemap.
TEST_F(SceneEnvironmentTest, ViewExposureBlendsTheLayersWithPhysicalLightUnits)
{
    RenderState& state = *GetState();
    auto* global = AddObject<Environment>("Global", {0, 0, 0});
    global->_fixedExposure = 10.0f;
    auto* camera = AddObject<Camera>("Camera", {0, 0, -4});
    camera->_aperture = 1.0f;
    camera->_shutterSpeed = 1.0f;
    camera->_iso = 100; // EV100 0
    const auto expected = [](float ev) { return 1.0f / (1.2f * std::exp2(ev)); };
    struct Case
    {
        const char* name;
        uint8_t units;
        ExposureMode mode;
        float weight;
        float fixed;
        const Camera* camera;
        float exposure;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"no physical units", 0, ExposureMode::Fixed, 1.0f, 10.0f, camera, 1.0f},
        {"fixed", 1, ExposureMode::Fixed, 1.0f, 10.0f, camera, expected(10.0f)},
        {"half covered", 1, ExposureMode::Fixed, 0.5f, 10.0f, nullptr, expected(13.0f)},
        {"physical camera", 1, ExposureMode::PhysicalCamera, 1.0f, 10.0f, camera, expected(0.0f)},
        {"no camera", 1, ExposureMode::PhysicalCamera, 1.0f, 10.0f, nullptr, expected(ComputeEV100(16.0f, 0.005f, 200.0f))},
        {"not a number", 1, ExposureMode::Fixed, 1.0f, nan, nullptr, 1.0f},
    };
    const uint8_t saved = state.physicalLightUnits;
    for (const Case& c : cases)
    {
        state.physicalLightUnits = c.units;
        global->_exposureMode = c.mode;
        global->_weight = c.weight;
        global->_fixedExposure = c.fixed;
        EXPECT_NEAR(ViewExposure(state, false, {}, {0, 0, -4}, c.camera) / c.exposure, 1.0f, 1e-4f) << c.name;
    }

    // The frame entry gives a tonemapped view its environment's exposure and a plain one 1.0.
    state.physicalLightUnits = 1;
    global->_exposureMode = ExposureMode::Fixed;
    global->_weight = 1.0f;
    global->_fixedExposure = 10.0f;
    for (uint8_t tonemap : {uint8_t(1), uint8_t(0)})
    {
        ViewSubmission submission;
        submission.view = Mat4::Translation({0, 0, 4});
        submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        submission.position = {0, 0, -4};
        submission.tonemap = tonemap;
        submission.cascadeOutput = cascadeOutput;
        SubmitView(view, submission);
        ASSERT_EQ(state.submittedViews.size(), 1u);
        WriteViewExposures(state);
        EXPECT_NEAR(state.submittedViews[0].exposure, tonemap != 0 ? expected(10.0f) : 1.0f, 1e-9f);
        EXPECT_NE(state.submittedViews[0].exposureAddress, 0u);
        RenderAll(nullptr, nullptr);
    }
    state.physicalLightUnits = saved;
}

// The lit surfaces and the sky are multiplied by the view's exposure: with physical light units each EV100
// step up halves them; without, the exposure is 1.0 whatever the environment says and nothing changes.
TEST_F(SceneEnvironmentTest, ExposureScalesTheLitSurfacesAndTheSky)
{
    RenderState& state = *GetState();
    const uint8_t saved = state.physicalLightUnits;
    const auto toLinear = [](uint8_t c) {
        const float v = float(c) / 255.0f;
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    const auto toByte = [](float linear) {
        const float v = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
        return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    struct Case
    {
        uint8_t units;
        float ev100;
        float exposure;
    };
    const Case cases[] = {{0, 1.0f, 1.0f}, {0, 12.0f, 1.0f}, {1, 0.0f, 1.0f / 1.2f}, {1, 1.0f, 1.0f / 2.4f}, {1, 2.0f, 1.0f / 4.8f}};

    // The gradient sky alone: its top row at exposure 1.0 is the reference.
    auto* environment = AddObject<Environment>("Environment", {0, 0, 0});
    state.physicalLightUnits = 0;
    std::vector<uint8_t> pixels = Draw(1);
    const float skyBlue = toLinear(At(pixels, 32, 1)[2]);
    ASSERT_GT(skyBlue, 0.2f);
    for (const Case& c : cases)
    {
        state.physicalLightUnits = c.units;
        environment->_fixedExposure = c.ev100;
        pixels = Draw(1);
        EXPECT_NEAR(At(pixels, 32, 1)[2], toByte(skyBlue * c.exposure), 2) << "sky, units " << int(c.units) << ", EV100 " << c.ev100;
    }

    // The wall lit by a flat ambient of 0.2 (124 once encoded).
    AddWall();
    environment->_skyMode = SkyMode::None;
    for (const Case& c : cases)
    {
        state.physicalLightUnits = c.units;
        environment->_fixedExposure = c.ev100;
        pixels = Draw(1);
        EXPECT_NEAR(At(pixels, 32, 32)[0], toByte(0.2f * c.exposure), 2) << "wall, units " << int(c.units) << ", EV100 " << c.ev100;
        EXPECT_NEAR(At(pixels, 32, 32)[2], toByte(0.2f * c.exposure), 2);
    }
    state.physicalLightUnits = saved;
}

// A surface that shows only its "glow" colour, as emission (multiplied by the view's exposure like
// every lit surface).
constexpr const char* EnvironmentTestGlowShader = R"(
#pragma quillfern_template surface
#pragma quillfern_default glow 0.5 0.5 0.5 1
layout(set = 1, binding = 0, scalar) uniform GlowMaterial
{
    vec4 glow;
} material;
void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = vec4(0.0, 0.0, 0.0, 1.0);
    surface.emission = material.glow.rgb;
}
)";

// Everything drawn for a view sees that view's exposure: the scene of a window camera or of a capture
// row's camera, and the rows of every kind of view. A glowing square left of the camera is drawn by the
// scene, its twin on the right (a layer the camera culls) by the camera's object row; with physical light
// units at EV100 1 both dim alike.
TEST_F(SceneEnvironmentTest, ScenesAndRowsOfEveryViewKindDrawAtTheViewsExposure)
{
    ShaderAsset glowShader;
    std::string error;
    ASSERT_TRUE(ImportTestShader(glowShader, "Glow.glsl", EnvironmentTestGlowShader, error)) << error;
    MaterialAsset glow;
    glow.shader = glowShader.GetHandle();
    glow.virtualPath = "project://Assets/Glow.mat";
    glow.SetVector4("glow", 0.5f, 0.5f, 0.5f, 1.0f);
    MeshAsset square;
    SceneTestQuad(square, 1.0f);
    ASSERT_TRUE(square.Upload());
    for (const float x : {-1.5f, 1.5f})
    {
        auto* renderer = AddObject<MeshRenderer>("Square", {x, 0, 0});
        renderer->_mesh = Handle<MeshAsset>(&square);
        renderer->_materials.push_back(Handle<MaterialAsset>(&glow));
        renderer->_renderingLayerMask = x < 0.0f ? 1u : 2u;
    }
    auto* environment = AddObject<Environment>("Environment", {0, 0, 0});
    environment->_skyMode = SkyMode::None;
    environment->_exposureMode = ExposureMode::Fixed;
    environment->_fixedExposure = 1.0f;
    ObjectPass row;
    row.point = PassPoint::AfterOpaque;
    row.layerMask = 2;
    const uint64_t rows[] = {row.GetHandle()};
    auto* camera = AddObject<Camera>("Eye", {0, 0, -4});
    ASSERT_NE(camera, nullptr);
    camera->_cullingMask = 1;
    camera->_passes.push_back(Handle<RenderPass>(&row));
    const uint64_t cameraHandle = camera->GetHandle();

    WindowDesc desc;
    desc.size = {64, 64};
    const uint64_t window = WindowSystem::Create(desc);
    ASSERT_NE(window, 0u);
    // One frame (a few for a window) of the kind of view; its pixels, 64 x 64.
    const auto show = [&](int kind) {
        std::vector<uint8_t> pixels;
        if (kind == 2)
        {
            camera->_targetWindow = Handle<Object>(window);
            AddCamera(cameraHandle);
            auto captured = std::make_shared<CaptureResult>();
            CaptureWindowImage(window, [captured](const CaptureResult& result) -> CaptureContinuation {
                *captured = result;
                return {};
            });
            for (int frame = 0; frame < 6 && !captured->success; ++frame)
                RenderAll(nullptr, nullptr);
            RemoveCamera(cameraHandle);
            pixels = captured->pixels;
        }
        else
        {
            if (kind == 1)
                SetViewCameras(view, std::span<const uint64_t>(&cameraHandle, 1));
            ViewSubmission submission;
            submission.view = Mat4::Translation({0, 0, 4});
            submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
            submission.position = {0, 0, -4};
            submission.camera = cameraHandle;
            submission.rows = rows;
            SubmitView(view, submission);
            RenderAll(nullptr, nullptr);
            uint64_t size = 0;
            EXPECT_TRUE(ReadViewColor(view, pixels, size));
        }
        if (pixels.size() != 64u * 64u * 4u)
            pixels.assign(64u * 64u * 4u, 0);
        return pixels;
    };

    RenderState& state = *GetState();
    const uint8_t saved = state.physicalLightUnits;
    const char* names[] = {"submitted view", "capture row camera", "window camera"};
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE(names[kind]);
        state.physicalLightUnits = 0;
        const std::vector<uint8_t> bright = show(kind);
        state.physicalLightUnits = 1;
        const std::vector<uint8_t> dim = show(kind);
        EXPECT_NEAR(At(bright, 16, 32)[1], At(bright, 48, 32)[1], 2) << "at exposure 1.0 scene and row agree";
        EXPECT_GT(At(bright, 48, 32)[1], 100) << "the row drew its square";
        EXPECT_LT(At(dim, 16, 32)[1], At(bright, 16, 32)[1] - 20) << "the scene at the view's exposure";
        EXPECT_NEAR(At(dim, 16, 32)[1], At(dim, 48, 32)[1], 2) << "the row at the same exposure";
        if (kind != 2) // the window's present pass tonemaps; offscreen views keep the exposed colour
        {
            EXPECT_NEAR(At(dim, 48, 32)[1], 126, 3) << "0.5 / 2.4, encoded";
        }
    }
    state.physicalLightUnits = saved;
    WindowSystem::Close(window);
    WindowSystem::PumpEvents();
    square.ReleaseGpu();
}

// A cookie shades the light through its texture: the sun's 2 x 2 tile (top row black) darkens the wall
// above the light's position and leaves it lit below; without the cookie both halves are lit. Point lights
// take a cube.
TEST_F(SceneEnvironmentTest, CookiesMaskTheLightByTheirTextures)
{
    AddWall();
    TextureAsset bars;
    ASSERT_TRUE(UploadTwoRows(bars, "project://Assets/Bars.png", 255));
    auto* sun = AddObject<Light>("Sun", {0, 0, 0}); // travels along +z into the wall
    sun->_cookie = Handle<TextureAsset>(&bars);
    sun->_cookieSize = {2, 2};

    std::vector<uint8_t> pixels = Draw();
    EXPECT_NEAR(At(pixels, 32, 26)[0], 48, 3) << "under the black row only the ambient is left";
    EXPECT_GT(At(pixels, 32, 38)[0], 150);
    EXPECT_GT(At(pixels, 32, 12)[0], 150) << "the tile repeats: the white row again above";

    sun->_cookie = {};
    pixels = Draw();
    EXPECT_GT(At(pixels, 32, 26)[0], 150);

    // A point light's cube cookie along its axes: +Z (towards the wall) black, every other face white. The
    // wall in front of the lamp stays at the ambient; farther out, where the -X/+X faces take over, it is lit.
    sun->SetEnabled(false);
    TextureAsset cube;
    cube.virtualPath = "project://Assets/Shade.cube";
    cube.width = cube.height = 1;
    cube.slices = 6;
    cube.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    cube.importSettings.filter = 0;
    cube.payload.assign(24, 255);
    std::fill(cube.payload.begin() + 16, cube.payload.begin() + 19, uint8_t(0));
    ASSERT_TRUE(cube.Upload());
    auto* lamp = AddObject<Light>("Lamp", {0, 0, -0.5f});
    lamp->_lightType = LightType::Point;
    lamp->_intensity = 3.0f;
    lamp->_range = 3.0f;
    lamp->_cookie = Handle<TextureAsset>(&cube);
    pixels = Draw();
    EXPECT_NEAR(At(pixels, 32, 32)[0], 48, 3);
    EXPECT_GT(At(pixels, 46, 32)[0], 150);
    EXPECT_GT(At(pixels, 18, 32)[0], 150);
    lamp->SetEnabled(false);
    cube.ReleaseGpu();
    bars.ReleaseGpu();
}

// The base-colour texture spans the box (its top row along the box's +y) and tints the decal's colour; its
// alpha scales the decal's.
TEST_F(SceneEnvironmentTest, DecalTexturesSpanTheBoxTopRowUp)
{
    AddWall();
    TextureAsset stripes; // top row opaque black, bottom row half-transparent white
    ASSERT_TRUE(UploadTwoRows(stripes, "project://Assets/Stripes.png", 128));
    MaterialAsset painted;
    painted.virtualPath = "project://Assets/Painted.mat";
    painted.shaderId = Guid{0x9a59af4a6d601949ull, 0x887a56e24d68e9baull};
    painted.SetVector4("baseColor", 1, 0, 0, 1);
    painted.textures.push_back({"baseColorTexture", HashName("baseColorTexture"), {}, stripes.GetHandle()});
    auto* decal = AddObject<Decal>("Decal", {0, 0, 0});
    decal->_material = Handle<MaterialAsset>(&painted);
    decal->_size = {2, 2, 1};

    std::vector<uint8_t> pixels = Draw();
    ASSERT_GE(GetState()->decalRecords.size(), 1u);
    EXPECT_GE(GetState()->decalRecords[0][24], 0.0f) << "the texture reaches the record";
    EXPECT_LT(At(pixels, 32, 26)[0], 3) << "the black top row above the centre";
    EXPECT_LT(At(pixels, 32, 26)[1], 3);
    // The red over white at half alpha below it: red stays, green and blue drop halfway.
    EXPECT_NEAR(At(pixels, 32, 38)[0], 48, 3);
    EXPECT_GT(At(pixels, 32, 38)[1], 8);
    EXPECT_LT(At(pixels, 32, 38)[1], 40);
    EXPECT_NEAR(At(pixels, 60, 32)[1], 48, 3) << "outside the box the wall stays white";

    // Tiled twice across, the rows repeat: the top quarter is black again below the centre.
    decal->_tiling = {1, 2};
    pixels = Draw();
    EXPECT_LT(At(pixels, 32, 35)[0], 3);

    // An emissive decal glows through its emissive texture: the black row stays dark, the white row lights up
    // in green by the texel's half alpha.
    decal->_tiling = {1, 1};
    painted.SetVector4("emissive", 0, 1, 0, 0);
    painted.textures.push_back({"emissiveTexture", HashName("emissiveTexture"), {}, stripes.GetHandle()});
    pixels = Draw();
    EXPECT_LT(At(pixels, 32, 26)[1], 3);
    EXPECT_GT(At(pixels, 32, 38)[1], 150);
    EXPECT_NEAR(At(pixels, 32, 38)[0], 48, 3);

    // A cube can't be sampled as a flat texture (its table index counts among the cubes): the decal keeps its
    // colour alone.
    TextureAsset cube;
    cube.virtualPath = "project://Assets/Black.cube";
    cube.width = cube.height = 1;
    cube.slices = 6;
    cube.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    cube.payload.assign(24, 0);
    ASSERT_TRUE(cube.Upload());
    painted.textures.resize(1);
    painted.SetVector4("emissive", 0, 0, 0, 0);
    painted.textures[0].texture = cube.GetHandle();
    pixels = Draw();
    ASSERT_GE(GetState()->decalRecords.size(), 1u);
    int32_t word = 0;
    std::memcpy(&word, &GetState()->decalRecords[0][24], sizeof(word));
    EXPECT_EQ(word, -1) << "no texture word for a cube";
    EXPECT_NEAR(At(pixels, 32, 26)[0], 48, 3) << "red over the white wall";
    EXPECT_LT(At(pixels, 32, 26)[1], 3);
    cube.ReleaseGpu();
    stripes.ReleaseGpu();
}

// Decal textures are sampled at the mip their footprint asks for: a texture whose top mip is white and
// every smaller one black lays the red of the decal where it is magnified and black where tiling shrinks
// it. The normal texture turns the wall away from the sun by 60 degrees (half the light) unless
// normalScale is 0 or the mask texture's red is 0.
TEST_F(SceneEnvironmentTest, DecalTexturesPickTheirMipsMasksAndNormals)
{
    AddWall();
    TextureAsset mipped;
    mipped.virtualPath = "project://Assets/Mipped.png";
    mipped.width = mipped.height = 64;
    mipped.mipLevels = 7;
    mipped.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    mipped.importSettings.filter = 1;
    for (uint32_t mip = 0; mip < mipped.mipLevels; ++mip)
        for (uint64_t texel = 0; texel < mipped.MipBytes(mip) / 4; ++texel)
            for (const uint8_t byte : {mip == 0 ? uint8_t(255) : uint8_t(0), mip == 0 ? uint8_t(255) : uint8_t(0),
                                       mip == 0 ? uint8_t(255) : uint8_t(0), uint8_t(255)})
                mipped.payload.push_back(byte);
    ASSERT_TRUE(mipped.Upload());
    MaterialAsset painted;
    painted.virtualPath = "project://Assets/Painted.mat";
    painted.shaderId = Guid{0x9a59af4a6d601949ull, 0x887a56e24d68e9baull};
    painted.SetVector4("baseColor", 1, 0, 0, 1);
    painted.textures.push_back({"baseColorTexture", HashName("baseColorTexture"), {}, mipped.GetHandle()});
    auto* decal = AddObject<Decal>("Decal", {0, 0, 0});
    decal->_material = Handle<MaterialAsset>(&painted);
    decal->_size = {2, 2, 1};
    struct MipCase
    {
        float tiling;
        int red;
    };
    // The 2-unit box covers about 28 pixels: a quarter of the texture magnified, four times it shrunk 9 to 1.
    for (const MipCase& c : {MipCase{0.25f, 48}, MipCase{4.0f, 0}})
    {
        decal->_tiling = {c.tiling, c.tiling};
        const std::vector<uint8_t> pixels = Draw();
        EXPECT_NEAR(At(pixels, 32, 32)[0], c.red, 3) << "tiling " << c.tiling;
        EXPECT_LT(At(pixels, 32, 32)[1], 3) << "tiling " << c.tiling;
    }

    // A 1 x 1 linear texel each: the normal (sin 60, 0, cos 60) in the box's frame, and the mask.
    const auto texel = [](TextureAsset& texture, const char* path, std::array<uint8_t, 4> value) {
        texture.virtualPath = path;
        texture.width = texture.height = 1;
        texture.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
        texture.payload.assign(value.begin(), value.end());
        return texture.Upload();
    };
    TextureAsset normal, mask;
    ASSERT_TRUE(texel(normal, "project://Assets/Tilted.png", {238, 128, 191, 255}));
    ASSERT_TRUE(texel(mask, "project://Assets/Mask.png", {255, 0, 0, 255}));
    painted.SetVector4("baseColor", 1, 1, 1, 1);
    painted.textures.clear();
    painted.textures.push_back({"normalTexture", HashName("normalTexture"), {}, normal.GetHandle()});
    painted.textures.push_back({"maskTexture", HashName("maskTexture"), {}, mask.GetHandle()});
    decal->_tiling = {1, 1};
    sun = AddObject<Light>("Sun", {0, 0, -5});
    sun->GetOwner()->SetLocalRotation(Quat::LookRotation({0, 0, 1}, {0, 1, 0}));
    sun->_intensity = 0.5f;
    painted.SetFloat("normalScale", 0.0f);
    const std::vector<uint8_t> flat = Draw();
    ASSERT_GT(At(flat, 32, 32)[0], 150) << "the sun lights the wall head-on";
    EXPECT_NEAR(At(flat, 32, 32)[0], At(flat, 60, 32)[0], 2) << "normalScale 0 leaves the normal as it was";
    struct NormalCase
    {
        const char* name;
        uint8_t maskRed;
        bool turned;
    };
    for (const NormalCase& c : {NormalCase{"masked in", 255, true}, NormalCase{"masked out", 0, false}})
    {
        mask.payload[0] = c.maskRed;
        ASSERT_TRUE(mask.Upload());
        painted.SetFloat("normalScale", 1.0f);
        const std::vector<uint8_t> pixels = Draw();
        if (c.turned)
        {
            EXPECT_LT(At(pixels, 32, 32)[0], At(flat, 32, 32)[0] - 40) << c.name;
        }
        else
        {
            EXPECT_NEAR(At(pixels, 32, 32)[0], At(flat, 32, 32)[0], 2) << c.name;
        }
        EXPECT_NEAR(At(pixels, 60, 32)[0], At(flat, 60, 32)[0], 2) << c.name << ": outside the box";
    }
    mipped.ReleaseGpu();
    normal.ReleaseGpu();
    mask.ReleaseGpu();
}

// Every projected texture keeps its corners where a projector behind the camera would put them: a 2 x 2
// texture with only its top-left texel black darkens the top-left quarter around the centre and no other
// (seen along the projection axis, +x to the right and +y up). Sun (tiled), spot (cone), point (its +Z face)
// and decal.
TEST_F(SceneEnvironmentTest, ProjectedTexturesKeepTheirTopLeftCorner)
{
    AddWall();
    const uint8_t black[4] = {0, 0, 0, 255};
    TextureAsset flat;
    flat.virtualPath = "project://Assets/Corner.png";
    flat.width = flat.height = 2;
    flat.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    flat.importSettings.filter = 0;
    flat.payload.assign(16, 255);
    std::copy(black, black + 4, flat.payload.begin());
    ASSERT_TRUE(flat.Upload());
    TextureAsset cube; // white everywhere but the top-left texel of +Z
    cube.virtualPath = "project://Assets/Corner.cube";
    cube.width = cube.height = 2;
    cube.slices = 6;
    cube.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    cube.importSettings.filter = 0;
    cube.payload.assign(6 * 16, 255);
    std::copy(black, black + 4, cube.payload.begin() + 4 * 16);
    ASSERT_TRUE(cube.Upload());
    MaterialAsset painted;
    painted.virtualPath = "project://Assets/CornerDecal.mat";
    painted.shaderId = Guid{0x9a59af4a6d601949ull, 0x887a56e24d68e9baull};
    painted.textures.push_back({"baseColorTexture", HashName("baseColorTexture"), {}, flat.GetHandle()});

    auto* sun = AddObject<Light>("Sun", {0, 0, 0});
    sun->_cookie = Handle<TextureAsset>(&flat);
    sun->_cookieSize = {2, 2};
    auto* spot = AddObject<Light>("Spot", {0, 0, -1});
    spot->_lightType = LightType::Spot;
    spot->_spotAngleDeg = 90.0f;
    spot->_intensity = 4.0f;
    spot->_range = 10.0f;
    spot->_cookie = Handle<TextureAsset>(&flat);
    auto* lamp = AddObject<Light>("Lamp", {0, 0, -0.5f});
    lamp->_lightType = LightType::Point;
    lamp->_intensity = 3.0f;
    lamp->_range = 3.0f;
    lamp->_cookie = Handle<TextureAsset>(&cube);
    auto* decal = AddObject<Decal>("Decal", {0, 0, 0});
    decal->_material = Handle<MaterialAsset>(&painted);
    decal->_size = {2, 2, 1};
    Component* const only[] = {sun, spot, lamp, decal};
    for (Component* shown : only)
    {
        for (Component* other : only)
            other->SetEnabled(other == shown);
        const std::vector<uint8_t> pixels = Draw();
        const int topLeft = At(pixels, 28, 28)[0];
        for (const auto& [x, y] : {std::pair{36, 28}, std::pair{28, 36}, std::pair{36, 36}})
            EXPECT_GT(At(pixels, x, y)[0], topLeft + 20) << shown->GetOwner()->name << " at " << x << ", " << y;
    }
    for (Component* other : only)
        other->SetEnabled(false);
    cube.ReleaseGpu();
    flat.ReleaseGpu();
}
} // namespace
} // namespace Quillfern::RenderSystem

namespace Quillfern::RenderSystem
{
TEST_F(SceneEnvironmentTest, SunCastsTheBlockersShadowOntoTheWall)
{
    ASSERT_TRUE(AddSunAndBlocker());
    EXPECT_EQ(GetStatistics().shadowMaps, 0u);
    EXPECT_EQ(GetStatistics().shadowViews, 0u);
    const std::vector<uint8_t> shadowed = Draw();
    const RenderStatistics stats = GetStatistics();
    EXPECT_EQ(stats.shadowMaps, 1u) << "the sun's cascade set";
    EXPECT_EQ(stats.shadowViews, uint32_t(GetState()->profile.shadowCascades)) << "one view per cascade";
    EXPECT_EQ(stats.shadowRequestsWithoutTile, 0u);
    EXPECT_GT(At(unshadowed, 32, 32)[0], 150) << "the sun lights the wall";
    ExpectSunShadow(shadowed, true);

    // The view's cascades are kept only when it asks: near to far, each as wide as its tile allows.
    std::array<ViewCascadeRecord, 5> records{};
    EXPECT_EQ(CopyViewRecords(view, records), 0u);
    cascadeOutput = 1;
    Draw();
    const uint32_t kept = CopyViewRecords(view, records);
    EXPECT_EQ(kept, uint32_t(GetState()->profile.shadowCascades));
    for (uint32_t i = 0; i < kept; ++i)
    {
        EXPECT_GT(records[i].texelWorldSize, 0.0f) << i;
        EXPECT_GT(records[i].farDistance, i > 0 ? records[i - 1].farDistance : 0.0f) << i;
    }
    EXPECT_EQ(CopyViewRecords(view, std::span<ViewCascadeRecord>(records).first(1)), 1u) << "no more than asked for";
    EXPECT_EQ(CopyViewRecords(view + 1000, records), 0u) << "no such view";
    // They are this frame's or none, never last frame's: not after the view stops asking, nor in a frame
    // whose shadows are off (no shadow pass to refill them).
    cascadeOutput = 0;
    Draw();
    EXPECT_EQ(CopyViewRecords(view, records), 0u) << "the view no longer asks";
    cascadeOutput = 1;
    Draw();
    ASSERT_EQ(CopyViewRecords(view, records), kept);
    const float distance = std::exchange(GetState()->profile.shadowDistance, 0.0f);
    Draw();
    EXPECT_EQ(CopyViewRecords(view, records), 0u) << "shadows off";
    GetState()->profile.shadowDistance = distance;
    cascadeOutput = 0;

    sun->_shadowStrength = 0.0f;
    ExpectSunShadow(Draw(), false);
}

TEST_F(SceneEnvironmentTest, ObjectShadowTakesItsCastersOutOfTheCascades)
{
    // The blocker with an ObjectShadow of its own: it casts only into that view, so the wall's shadow must
    // come from the object shadow.
    ASSERT_TRUE(AddSunAndBlocker());
    const int32_t objectShadows = std::exchange(GetState()->profile.objectShadowCount, 2);
    auto* own = dynamic_cast<ObjectShadow*>(ObjectRegistry::Resolve(blockerRenderer->GetOwner()->AddComponent(TypeOf<ObjectShadow>())));
    ASSERT_NE(own, nullptr);
    const std::vector<uint8_t> shadowed = Draw();
    const uint32_t cascades = uint32_t(GetState()->profile.shadowCascades);
    EXPECT_EQ(GetStatistics().shadowViews, cascades + 1) << "the cascades and the object shadow";
    ExpectSunShadow(shadowed, true);

    // A view listing scenes takes only their object shadows and casters: listing only another scene
    // leaves the cascades with nothing to cast and the wall unshadowed.
    const uint64_t elsewhere = SceneSystem::CreateScene("Elsewhere");
    for (const uint64_t listed : {scene, elsewhere})
    {
        scenes = std::span<const uint64_t>(&listed, 1);
        const std::vector<uint8_t> pixels = Draw();
        EXPECT_EQ(GetStatistics().shadowViews, listed == scene ? cascades + 1 : cascades);
        ExpectSunShadow(pixels, listed == scene);
    }
    scenes = {};
    SceneSystem::UnloadScene(elsewhere);

    own->SetEnabled(false);
    Draw();
    EXPECT_EQ(GetStatistics().shadowViews, cascades) << "a disabled object shadow takes no view";
    GetState()->profile.objectShadowCount = objectShadows;
}

TEST_F(SceneEnvironmentTest, ShadowFitPairPlacesTheCascades)
{
    ASSERT_TRUE(AddSunAndBlocker());
    // The camera's own pair fits the cascades as the camera does; a pair looking at a place 1000 units
    // away moves them there, and the wall loses its shadow.
    const Mat4 projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
    const Mat4 same = Mat4::Translation({0, 0, 4});
    const Mat4 away = Mat4::Translation({1000, 0, 4});
    ExpectSunShadow(Draw(0, &same, &projection), true);
    ExpectSunShadow(Draw(0, &away, &projection), false);
}

TEST_F(SceneEnvironmentTest, CaptureRowsCameraGetsTheViewsShadows)
{
    // The view shows a camera standing where the view's own eye is: its scene gets the sun's shadow too.
    ASSERT_TRUE(AddSunAndBlocker());
    auto* camera = AddObject<Camera>("Eye", {0, 0, -4});
    ASSERT_NE(camera, nullptr);
    const uint64_t handle = camera->GetHandle();
    for (const bool casts : {false, true})
    {
        sun->_castShadows = casts;
        SetViewCameras(view, std::span<const uint64_t>(&handle, 1));
        ExpectSunShadow(Draw(), casts);
    }
}

TEST_F(SceneEnvironmentTest, RibbonMaterialShowsTheVertexColourUnlit)
{
    // The sample content's ribbon surface, as the line and trail renderers draw it: world-space triangles
    // whose colour is the vertex colour whatever the light, with v running 0 to 1 across the strip.
    std::ifstream file(fs::path(QF_ENGINE_CONTENT_DIR) / "Shaders" / "Ribbon.glsl", std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(source.empty());
    ShaderAsset ribbonShader;
    std::string error;
    ASSERT_TRUE(ImportTestShader(ribbonShader, "Ribbon.glsl", source, error)) << error;
    MaterialAsset ribbon;
    ribbon.shader = ribbonShader.GetHandle();
    ribbon.virtualPath = "project://Assets/Ribbon.mat";
    ASSERT_TRUE(RenderSystem::IsMeshSurfaceFor(ribbonShader, ribbon));

    // A sun shining from behind the strip, which would leave a lit surface dark: the ribbon ignores it.
    sun = AddObject<Light>("Sun", {0, 5, 5});
    ASSERT_NE(sun, nullptr);
    sun->GetOwner()->SetLocalRotation(Quat::LookRotation(Vec3{0, 0, -1}, {0, 1, 0}));
    auto* strip = AddObject<ShadowTestProcedural>("Strip", {0, 0, 0});
    ASSERT_NE(strip, nullptr);
    strip->material = ribbon.GetHandle();
    strip->casting = ShadowCasting::Off;
    strip->ownVertices = SceneTestSquareVertices(1.0f, {0.0f, 0.0f, -1.0f});
    for (SceneTestSurfaceVertex& vertex : strip->ownVertices)
    {
        vertex.v = vertex.position[1] > 0.0f ? 1.0f : 0.0f;
        vertex.color = 0xFF2080FFu; // red 255, green 128, blue 32, opaque
    }
    struct Case
    {
        const char* Name;
        float Softness;
        float Tint;
        bool EdgeFaded;
    };
    const Case cases[] = {{"hard edges", 0.0f, 1.0f, false}, {"soft edges", 0.6f, 1.0f, true}, {"half tint", 0.0f, 0.5f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ribbon.SetVector4("tint", c.Tint, c.Tint, c.Tint, 1.0f);
        ribbon.SetFloat("edgeSoftness", c.Softness);
        const std::vector<uint8_t> pixels = Draw();
        const uint8_t* middle = At(pixels, 32, 32);
        // The vertex bytes are linear values; the view's target stores them sRGB-encoded.
        const auto encoded = [](float linear) {
            const float v = std::clamp(linear, 0.0f, 1.0f);
            return 255.0f * (v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f);
        };
        const int bytes[3] = {255, 128, 32};
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(middle[channel], encoded(bytes[channel] / 255.0f * c.Tint), 3) << "channel " << channel;
        // The strip spans rows 14 to 50 over the black clear; row 16 lies near its upper edge (v about 0.93).
        const uint8_t* nearEdge = At(pixels, 32, 16);
        if (c.EdgeFaded)
            EXPECT_LT(nearEdge[0], 200) << "faded toward the edge";
        else
            EXPECT_NEAR(nearEdge[0], encoded(c.Tint), 3) << "solid up to the edge";
    }
    strip->SetEnabled(false);
    RenderAll(nullptr, nullptr);
}

TEST_F(SceneEnvironmentTest, ProceduralCastersDrawIntoTheShadowViews)
{
    // The blocker made by a procedural renderer instead of the mesh: it shadows the wall whenever its item
    // casts, and ShadowsOnly hides it from the camera while it still casts.
    ASSERT_TRUE(AddSunAndBlocker());
    blockerRenderer->SetEnabled(false);
    auto* caster = AddObject<ShadowTestProcedural>("Caster", {0, 0, 0});
    ASSERT_NE(caster, nullptr);
    caster->material = white.GetHandle();
    caster->centre = {-1.0f, 0.0f, -1.0f};
    struct Case
    {
        ShadowCasting casting;
        bool shadowed;
        bool seen;
    };
    for (const Case& c : {Case{ShadowCasting::Off, false, true}, Case{ShadowCasting::On, true, true},
                          Case{ShadowCasting::TwoSided, true, true}, Case{ShadowCasting::ShadowsOnly, true, false}})
    {
        SCOPED_TRACE(int(c.casting));
        caster->casting = c.casting;
        caster->modes.clear();
        const std::vector<uint8_t> pixels = Draw();
        ExpectSunShadow(pixels, c.shadowed);
        EXPECT_EQ(std::count(caster->modes.begin(), caster->modes.end(), uint8_t(2)) > 0, c.shadowed) << "drawn as a caster";
        EXPECT_EQ(std::count(caster->modes.begin(), caster->modes.end(), uint8_t(0)), c.seen ? 1 : 0) << "drawn in the scene";
    }

    // A caster whose shader has no vertex program of its own draws into no shadow view, said once.
    ShaderAsset pixelOnly;
    ASSERT_TRUE(ImportPixelOnlyShader(pixelOnly, "PixelOnly"));
    MaterialAsset flat;
    flat.shader = pixelOnly.GetHandle();
    flat.virtualPath = "project://Assets/Flat.mat";
    caster->material = flat.GetHandle();
    caster->modes.clear();
    Testing::ScopedLogCapture capture;
    ExpectSunShadow(Draw(), false);
    ExpectSunShadow(Draw(), false);
    EXPECT_TRUE(caster->modes.empty());
    const auto records = capture.Take();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& record) {
                                return record.Message == "material 'Flat' casts no shadow: its shader 'PixelOnly' has no depth program. "
                                                         "Declare one with #pragma quillfern_depth_program";
                            }),
              1);
    caster->SetEnabled(false);
    RenderAll(nullptr, nullptr);
}

TEST_F(SceneEnvironmentTest, LocalLightsCastTheBlockersShadowOntoTheWall)
{
    AddWall();
    // A light at (-1, 0, -3) aimed at the wall's middle, a 0.5 x 0.5 blocker half way: its shadow covers
    // the wall's middle, which the camera sees right of the blocker. No sun, so no cascades: the local
    // light's views are the whole shadow table.
    ASSERT_NE(AddBlocker(blocker, 0.25f, {-0.5f, 0.0f, -1.5f}), nullptr);
    auto* light = AddObject<Light>("Local", {-1.0f, 0.0f, -3.0f});
    light->GetOwner()->SetLocalRotation(Quat::LookRotation(Vec3{1, 0, 3}.Normalized(), {0, 1, 0}));
    light->_range = 10.0f;
    light->_intensity = 30.0f;
    light->_spotAngleDeg = 60.0f;
    struct Case
    {
        LightType type;
        uint32_t views;
    };
    for (const Case& c : {Case{LightType::Spot, 1u}, Case{LightType::Point, 6u}})
    {
        SCOPED_TRACE(c.views == 1 ? "spot" : "point");
        light->_lightType = c.type;
        light->_castShadows = false;
        light->_shadowStrength = 1.0f;
        const std::vector<uint8_t> unlit = Draw();
        light->_castShadows = true;
        const std::vector<uint8_t> shadowed = Draw();
        const RenderStatistics stats = GetStatistics();
        EXPECT_EQ(stats.shadowMaps, 1u) << "one request, no cascade set";
        EXPECT_EQ(stats.shadowViews, c.views);
        EXPECT_EQ(stats.shadowRequestsWithoutTile, 0u);
        EXPECT_GT(At(unlit, 34, 32)[0], 100) << "the light reaches the wall";
        EXPECT_LT(At(shadowed, 34, 32)[0], At(unlit, 34, 32)[0] - 60) << "the blocker's shadow";
        EXPECT_NEAR(At(shadowed, 52, 32)[0], At(unlit, 52, 32)[0], 3) << "lit the same away from the shadow";
        EXPECT_NEAR(At(shadowed, 34, 6)[0], At(unlit, 34, 6)[0], 3);
        light->_shadowStrength = 0.0f;
        EXPECT_NEAR(At(Draw(), 34, 32)[0], At(unlit, 34, 32)[0], 3) << "a shadow of no strength";
    }
}

TEST_F(SceneEnvironmentTest, CasterDrawsOfOneSubmeshBecomeInstances)
{
    // The shadow pass's share of the frame: draws and triangles with the sun casting less those without.
    ASSERT_TRUE(AddSunAndBlocker());
    std::vector<uint8_t> shadowed;
    auto shadowPass = [&]() {
        sun->_castShadows = false;
        Draw();
        const RenderStatistics off = GetStatistics();
        sun->_castShadows = true;
        shadowed = Draw();
        const RenderStatistics on = GetStatistics();
        return std::pair{on.draws - off.draws, on.triangles - off.triangles};
    };
    const auto [draws, triangles] = shadowPass();
    ASSERT_GT(draws, 0u);
    EXPECT_GT(triangles, 0u) << "the shadow pass's triangles are counted";
    // Three more blockers of the same mesh and material over the first: every cascade draws the four as
    // instances of one draw, which casts the same shadow.
    for (int i = 0; i < 3; ++i)
    {
        auto* copy = AddObject<MeshRenderer>("Blocker copy", {-1.0f, 0.0f, -1.0f});
        copy->_mesh = Handle<MeshAsset>(&blocker);
        copy->_materials.push_back(Handle<MaterialAsset>(&white));
    }
    const auto [mergedDraws, mergedTriangles] = shadowPass();
    EXPECT_EQ(mergedDraws, draws) << "one draw per cascade for the four blockers";
    EXPECT_GT(mergedTriangles, triangles) << "each instance's triangles counted";
    ExpectSunShadow(shadowed, true);
}

TEST_F(SceneEnvironmentTest, MomentTargetsFollowTheProfile)
{
    ASSERT_TRUE(AddSunAndBlocker());
    RenderState& state = *GetState();
    RHI::Device& device = *state.device;
    const uint8_t moments = std::exchange(state.profile.shadowMoments, 1);
    const int32_t cascades = state.profile.shadowCascades;
    const uint32_t atlas = uint32_t(state.profile.shadowAtlasSize);
    const uint32_t samples = MomentSampleCount(
        RHI::GetSupportedSampleCounts(device, RHI::PixelFormat::D32Float, RHI::TextureUsage::Sampled | RHI::TextureUsage::DepthStencil));
    auto square = [](uint32_t size) { return uint64_t(size) | uint64_t(size) << 32; };
    // The moment atlas spans the shadow atlas, the depth target one cascade tile of the grid (remade when
    // the cascade count changes it), multisampled 4 times, else twice, else not made at all.
    for (const int32_t count : {1, 4})
    {
        SCOPED_TRACE(count);
        state.profile.shadowCascades = count;
        UpdateMomentShadowTargets();
        ASSERT_TRUE(RHI::IsTextureAlive(device, state.shadowMomentAtlas));
        EXPECT_EQ(RHI::GetTextureExtent(device, state.shadowMomentAtlas), square(atlas));
        EXPECT_EQ(RHI::GetTextureFormat(device, state.shadowMomentAtlas), RHI::PixelFormat::RGBA32Float);
        EXPECT_EQ(state.momentSampleCount, samples);
        if (samples >= 2)
            EXPECT_EQ(RHI::GetTextureExtent(device, state.shadowMomentDepth), square(atlas / CascadeGridDimension(uint32_t(count))));
        else
            EXPECT_FALSE(state.shadowMomentDepth);
        ExpectSunShadow(Draw(), true);
    }
    state.profile.shadowCascades = cascades;
    state.profile.shadowMoments = 0;
    UpdateMomentShadowTargets();
    EXPECT_FALSE(state.shadowMomentAtlas) << "PCF keeps no moment targets";
    EXPECT_FALSE(state.shadowMomentDepth);
    state.profile.shadowMoments = moments;
}

// The brightness of the wall's middle column from its middle (row 32, in the blocker's shadow) up to row 8
// (lit): one value per row.
static std::vector<int> ShadowEdgeColumn(const std::vector<uint8_t>& pixels)
{
    std::vector<int> column;
    for (size_t row = 32; row >= 8; --row)
        column.push_back(pixels[(row * 64 + 32) * 4]);
    return column;
}

TEST_F(SceneEnvironmentTest, MomentShadowsSoftenTheBlockersShadow)
{
    ASSERT_TRUE(AddSunAndBlocker());
    // One cascade over the whole shadow distance: texels of about half a pixel, so that the blurred
    // moments spread the edge over a few rows.
    RenderState& state = *GetState();
    const int32_t taps = std::exchange(state.profile.shadowPcfTaps, 1);
    const int32_t cascades = std::exchange(state.profile.shadowCascades, 1);
    const std::vector<int> hard = ShadowEdgeColumn(Draw());
    const uint8_t moments = std::exchange(state.profile.shadowMoments, 1);
    const int32_t blur = std::exchange(state.profile.shadowMomentBlur, 2);
    const auto restore = [&] {
        state.profile.shadowMomentBlur = blur;
        state.profile.shadowMoments = moments;
        state.profile.shadowPcfTaps = taps;
        state.profile.shadowCascades = cascades;
        UpdateMomentShadowTargets();
    };
    UpdateMomentShadowTargets();
    if (!MomentShadowsOn(state))
    {
        restore();
        GTEST_SKIP() << "no multisampled depth target on this device";
    }
    const std::vector<uint8_t> pixels = Draw();
    EXPECT_EQ(SceneShadowTexture(state), state.shadowMomentAtlas) << "the scene samples the moments";
    ExpectSunShadow(pixels, true);

    // Out of the shadow toward the lit wall the moments brighten step by step, never back, and spread the
    // edge over more rows than the single-tap comparison does.
    const std::vector<int> soft = ShadowEdgeColumn(pixels);
    const int dark = soft.front(), lit = soft.back();
    EXPECT_GT(lit, dark + 60);
    for (size_t i = 1; i < soft.size(); ++i)
        EXPECT_GE(soft[i], soft[i - 1] - 2) << "row " << 32 - int(i);
    const auto between = [](const std::vector<int>& column) {
        const int low = column.front() + 15, high = column.back() - 15;
        return std::count_if(column.begin(), column.end(), [&](int v) { return v > low && v < high; });
    };
    EXPECT_GT(between(soft), between(hard)) << "a softer edge than one tap";
    restore();
}

TEST_F(SceneEnvironmentTest, MomentCascadeTargetEndsAsRenderTargetWithoutResolvePipeline)
{
    // A MomentResolve shader without a vertex program makes no pipeline: no resolve is recorded, yet the
    // cascade target, moved to ShaderResource from the second cascade on, ends as the render target the
    // graph declared, and the moment depth as a depth target.
    ASSERT_TRUE(AddSunAndBlocker());
    RenderState& state = *GetState();
    RHI::Device& device = *state.device;
    const uint8_t moments = std::exchange(state.profile.shadowMoments, 1);
    const int32_t cascades = std::exchange(state.profile.shadowCascades, 4);
    const auto restore = [&] {
        state.profile.shadowCascades = cascades;
        state.profile.shadowMoments = moments;
        UpdateMomentShadowTargets();
    };
    UpdateMomentShadowTargets();
    if (!MomentShadowsOn(state))
    {
        restore();
        GTEST_SKIP() << "no multisampled depth target on this device";
    }
    ShaderAsset pixelOnly;
    ASSERT_TRUE(ImportPixelOnlyShader(pixelOnly, "PixelOnlyResolve"));
    Asset* const resolve = std::exchange(state.engineShaders[ShaderMomentResolve].shader, &pixelOnly);

    RHI::CommandList& list = RHI::BeginFrame(device);
    RHI::TransitionTexture(list, state.shadowMomentAtlas, RHI::ResourceState::RenderTarget);
    RHI::TransitionTexture(list, state.punctualShadowAtlas, RHI::ResourceState::DepthWrite);
    const uint32_t draws = RecordViewShadows(list, Mat4::Translation({0, 0, 4}), PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f),
                                             {0, 0, -4}, state.shadowMomentAtlas, state.punctualShadowAtlas, 77, nullptr, false, ~0u);
    EXPECT_GT(draws, 0u) << "the cascades' casters";
    EXPECT_EQ(state.viewShadow.cascadeCount, 4u);
    EXPECT_EQ(RHI::GetTextureState(device, state.shadowMomentAtlas), RHI::ResourceState::RenderTarget);
    EXPECT_EQ(RHI::GetTextureState(device, state.shadowMomentDepth), RHI::ResourceState::DepthWrite);
    RHI::EndFrame(device);
    RHI::WaitIdle(device);

    state.engineShaders[ShaderMomentResolve].shader = resolve;
    restore();
}
} // namespace Quillfern::RenderSystem

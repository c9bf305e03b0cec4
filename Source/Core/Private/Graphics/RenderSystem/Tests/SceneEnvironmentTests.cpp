// Environments and local lights on the lavapipe device: a point light shading through the clusters, the
// generated gradient sky drawn behind the scene and lighting it, and the sky-source warnings.
#include "RenderState.h"
#include "SceneTestProject.h"
#include "SceneLighting.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/PathSchemes.h>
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

#include <filesystem>
#include <limits>
#include <unistd.h>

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
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        SceneTestQuad(wall, 3.0f); // a 6 x 6 square at z = 0 facing the camera at z = -4
        ASSERT_TRUE(wall.Upload());
        ASSERT_TRUE(fixture.Start("EnvironmentTest"));
    }
    void TearDown() override { fixture.Stop(wall); }
    template <typename T> T* AddObject(const char* name, const Vec3& position)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, scene, 0));
        object->SetLocalPosition(position);
        return dynamic_cast<T*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<T>())));
    }
    void AddWall()
    {
        auto* renderer = AddObject<MeshRenderer>("Wall", {0, 0, 0});
        renderer->_mesh = Handle<MeshAsset>(&wall);
        renderer->_materials.push_back(Handle<MaterialAsset>(&white));
    }
    // One frame of the view from (0, 0, -4) along +z over a black clear; its pixels.
    std::vector<uint8_t> Draw()
    {
        ViewSubmission submission;
        submission.view = Mat4::Translation({0, 0, 4});
        submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        submission.position = {0, 0, -4};
        submission.clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
        SubmitView(view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(view, pixels, size));
        if (pixels.size() != 64u * 64u * 4u)
            pixels.assign(64u * 64u * 4u, 0);
        return pixels;
    }
    static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y) { return &pixels[(size_t(y) * 64 + size_t(x)) * 4]; }

    MeshAsset wall;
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
}
} // namespace
} // namespace Quillfern::RenderSystem

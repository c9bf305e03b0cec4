// A LineRenderer and a TrailRenderer in a scene, drawn by the render system on the lavapipe device with a
// surface that shows the vertex colour: the pixels read back show both ribbons where they lie.
#include "RenderState.h"
#include "SceneTestProject.h"

#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/VisualEffects/LineMesher.h>
#include <Quillfern/VisualEffects/LineRenderer.h>
#include <Quillfern/VisualEffects/TrailRenderer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;

// The vertex colour as emission on black, so the ribbon's colour reaches the picture unlit.
constexpr const char* VertexColourShader = R"(
#pragma quillfern_template surface
void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = vec4(0.0, 0.0, 0.0, 1.0);
    surface.emission = surface.vertexColor.rgb;
}
)";

void SolidColour(Gradient& gradient, const Color& colour)
{
    for (GradientColorKey& key : gradient.colorKeys)
        key.color = colour;
}

class LineRibbonDeviceTest : public ::testing::Test
{
protected:
    static inline fs::path Root;
    static void SetUpTestSuite() { Root = StartSceneTestProject("qf-line-ribbon"); }
    static void TearDownTestSuite() { StopSceneTestProject(Root); }
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        ASSERT_TRUE(fixture.Start("LineRibbon"));
        std::string error;
        shader.virtualPath = "project://Assets/VertexColour.glsl";
        const std::vector<std::string> includes{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
        ASSERT_TRUE(shader.ImportSource("VertexColour.glsl", VertexColourShader, includes, error)) << error;
        ribbon.shader = shader.GetHandle();
        ribbon.virtualPath = "project://Assets/Ribbon.mat";
    }
    void TearDown() override
    {
        fixture.Stop(unused);
        TrailRenderer::Teardown();
        LineMesher::ReleaseScratch();
    }
    template <typename T> T* AddObject(const char* name, const Vec3& position)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, fixture.scene, 0));
        object->SetLocalPosition(position);
        return dynamic_cast<T*>(ObjectRegistry::Resolve(object->AddComponent(T::StaticType())));
    }
    std::vector<uint8_t> Draw()
    {
        SubmitView(fixture.view, SceneTestSubmission());
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(fixture.view, pixels, size));
        if (pixels.size() != 64u * 64u * 4u)
            pixels.assign(64u * 64u * 4u, 0);
        return pixels;
    }
    static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y) { return &pixels[(size_t(y) * 64 + size_t(x)) * 4]; }

    SceneViewFixture fixture;
    MeshAsset unused;
    ShaderAsset shader;
    MaterialAsset ribbon;
};

TEST_F(LineRibbonDeviceTest, LineAndTrailRibbonsAreDrawnInTheirVertexColours)
{
    // The camera at (0, 0, -4) looks along +z at about 14 pixels per unit: y = 0.5 is row 25, y = -0.5 row 39.
    auto* line = AddObject<LineRenderer>("Line", {0, 0, 0});
    ASSERT_NE(line, nullptr);
    line->positions = {{-1.5f, 0.5f, 0}, {1.5f, 0.5f, 0}};
    line->widthMultiplier = 0.3f;
    SolidColour(line->color, {1, 0, 0, 1});
    line->materials.push_back(Handle<MaterialAsset>(&ribbon));

    auto* trail = AddObject<TrailRenderer>("Mover", {-1.5f, -0.5f, 0});
    ASSERT_NE(trail, nullptr);
    trail->widthMultiplier = 0.3f;
    SolidColour(trail->color, {0, 1, 0, 1});
    trail->materials.push_back(Handle<MaterialAsset>(&ribbon));
    for (int frame = 0; frame <= 12; ++frame)
    {
        trail->GetOwner()->SetLocalPosition({-1.5f + 0.25f * float(frame), -0.5f, 0});
        TrailRenderer::UpdateAll(1.0f / 60.0f);
    }

    const std::vector<uint8_t> pixels = Draw();
    for (const int x : {20, 32, 44})
    {
        SCOPED_TRACE(x);
        const uint8_t* red = At(pixels, x, 25);
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[1], 40);
        EXPECT_LT(red[2], 40) << "the line covers the clear colour";
        const uint8_t* green = At(pixels, x, 39);
        EXPECT_LT(green[0], 40);
        EXPECT_GT(green[1], 200);
        EXPECT_LT(green[2], 40) << "the trail covers the clear colour";
        const uint8_t* between = At(pixels, x, 32);
        EXPECT_GT(between[2], 200) << "the clear colour between them";
        EXPECT_LT(between[0] + between[1], 40);
    }

    // Without a material that resolves nothing is drawn.
    line->materials.clear();
    trail->materials.clear();
    const std::vector<uint8_t> cleared = Draw();
    EXPECT_GT(At(cleared, 32, 25)[2], 200);
    EXPECT_GT(At(cleared, 32, 39)[2], 200);
}
} // namespace
} // namespace Quillfern::RenderSystem

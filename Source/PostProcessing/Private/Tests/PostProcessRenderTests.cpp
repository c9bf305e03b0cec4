// The passes as rows of an offscreen view on the lavapipe device, read back as pixels: the vignette,
// colour grading through the upload block, bloom around a bright quad, a profile that enables nothing, the
// missing-shader warning once per pass object, the occlusion row's steps, and lens flares drawn in clear
// view and hidden behind the scene's depth.
#include "SceneTestProject.h"

#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>
#include <Quillfern/PostProcessing/LensFlare.h>
#include <Quillfern/PostProcessing/LensFlarePass.h>
#include <Quillfern/PostProcessing/PostProcessPass.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
// A row that renders one full-size 8-bit target with its shader and produces it as the view's ambient
// occlusion.
class OcclusionProducerPass : public RenderPass
{
    QF_REFLECTED(OcclusionProducerPass, RenderPass)
public:
    void DeclarePlan(PassPlan& plan) override
    {
        const uint8_t target = plan.AddTarget(uint8_t(RHI::PixelFormat::R8Unorm), 1);
        plan.AddStep(target);
        plan.Produce(PassPlan::KindAmbientOcclusion, target);
    }
    void Record(PassContext& context) override
    {
        context.DrawProceduralWithShader(shader, std::span(reinterpret_cast<const uint8_t*>(&value), sizeof(value)), 3, 1);
    }
    uint64_t shader = 0;
    float value = 0.0f;
};
QF_REFLECT(OcclusionProducerPass) { type.Creatable(); }
} // namespace Quillfern

namespace Quillfern::RenderSystem
{
namespace
{
class PostProcessRenderTest : public ::testing::Test
{
protected:
    static inline std::filesystem::path Root;
    static void SetUpTestSuite() { Root = StartSceneTestProject("qf-post"); }
    static void TearDownTestSuite() { StopSceneTestProject(Root); }
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        ASSERT_TRUE(fixture.Start("PostTest"));
        // Lit by the ambient floor alone: bright enough to bloom.
        fixture.white.SetVector4("baseColor", 40, 40, 40, 1);
        SceneTestQuad(quad, 0.3f);
        ASSERT_TRUE(quad.Upload());
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Quad", fixture.scene, 0));
        auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<MeshRenderer>())));
        renderer->_mesh = Handle<MeshAsset>(&quad);
        renderer->_materials.push_back(Handle<MaterialAsset>(&fixture.white));
        pass.virtualPath = "project://Assets/Passes/Post.qfpass";
    }
    void TearDown() override
    {
        volume.reset();
        ClearVolumes();
        fixture.Stop(quad);
    }
    // One frame of the view with the rows over a dark grey background; its 64 x 64 RGBA8 pixels.
    std::vector<uint8_t> Draw(std::vector<uint64_t> rows)
    {
        ViewSubmission submission = SceneTestSubmission();
        submission.clearColor = {0.1f, 0.1f, 0.1f, 1.0f};
        submission.rows = rows;
        SubmitView(fixture.view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(fixture.view, pixels, size));
        pixels.resize(64 * 64 * 4);
        return pixels;
    }
    // A global volume with the profile, enabled.
    void Place(PostProcessProfile& profile)
    {
        volume = std::make_unique<PostProcessVolume>();
        volume->profile = Handle<PostProcessProfile>(&profile);
        volume->OnEnable();
    }
    static int At(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y, uint32_t channel)
    {
        return pixels[(size_t(y) * 64 + x) * 4 + channel];
    }

    SceneViewFixture fixture;
    MeshAsset quad;
    PostProcessPass pass;
    std::unique_ptr<PostProcessVolume> volume;
};

TEST_F(PostProcessRenderTest, CompositeVignettesAndGradesTheSameView)
{
    const std::vector<uint8_t> plain = Draw({pass.GetHandle()});
    ASSERT_GT(At(plain, 32, 32, 0), At(plain, 2, 2, 0)) << "the quad is brighter than the background";

    PostProcessProfile vignette;
    vignette.vignette = true;
    vignette.vignetteIntensity = 1.0f;
    Place(vignette);
    const std::vector<uint8_t> darkened = Draw({pass.GetHandle()});
    for (auto [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 63u}, {63u, 63u}})
        EXPECT_LT(At(darkened, x, y, 1) + 4, At(plain, x, y, 1)) << x << "," << y;
    EXPECT_NEAR(At(darkened, 32, 32, 1), At(plain, 32, 32, 1), 2) << "the centre keeps its colour";

    // Colour grading reads its block from the upload ring: a red filter leaves no green or blue.
    PostProcessProfile red;
    red.colorGrading = true;
    red.colorFilter = {1.0f, 0.0f, 0.0f, 1.0f};
    Place(red);
    const std::vector<uint8_t> graded = Draw({pass.GetHandle()});
    EXPECT_GT(At(graded, 32, 32, 0), 0);
    EXPECT_EQ(At(graded, 32, 32, 1), 0);
    EXPECT_EQ(At(graded, 32, 32, 2), 0);

    // A profile that enables nothing leaves the image as without a volume.
    PostProcessProfile nothing;
    nothing.vignetteIntensity = 1.0f;
    nothing.bloomIntensity = 1.0f;
    Place(nothing);
    EXPECT_EQ(Draw({pass.GetHandle()}), plain);
}

TEST_F(PostProcessRenderTest, BloomBrightensAroundTheBrightQuad)
{
    const std::vector<uint8_t> plain = Draw({pass.GetHandle()});
    PostProcessProfile bloom;
    bloom.bloom = true;
    bloom.bloomIntensity = 1.0f;
    bloom.bloomThreshold = 0.3f;
    Place(bloom);
    const std::vector<uint8_t> bloomed = Draw({pass.GetHandle()});
    // Beside the quad (its edge is near x = 36) the glow lifts the background; far away it doesn't.
    const int near = At(bloomed, 40, 32, 1) - At(plain, 40, 32, 1);
    const int far = At(bloomed, 2, 2, 1) - At(plain, 2, 2, 1);
    EXPECT_GT(near, far + 3) << near << " vs " << far;
    EXPECT_GE(At(bloomed, 32, 32, 1), At(plain, 32, 32, 1));
}

TEST_F(PostProcessRenderTest, MissingShaderIsWarnedOncePerPass)
{
    PostProcessProfile vignette;
    vignette.vignette = true;
    vignette.vignetteIntensity = 1.0f;
    Place(vignette);
    const std::vector<uint8_t> plain = Draw({});
    PostProcessPass blind;
    blind.virtualPath = "project://Assets/Passes/Blind.qfpass";
    blind.shaderLookedUp = true; // as after a lookup that found nothing
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(Draw({blind.GetHandle()}), plain);
    Draw({blind.GetHandle()});
    std::vector<std::string> warnings;
    for (const auto& record : capture.Take())
        if (record.Category == "PostProcessing")
            warnings.push_back(record.Message);
    EXPECT_EQ(warnings, (std::vector<std::string>{"'Blind' can't resolve engine://Shaders/PostProcess.glsl (row draws nothing)"}));
}

// The lit surfaces read the view's ambient-occlusion product: a product of 0 leaves the ambient-lit quad
// black, one of 1 leaves it as without the row.
TEST_F(PostProcessRenderTest, LitSurfacesDarkenByTheOcclusionProduct)
{
    static constexpr std::string_view Source = R"(
#pragma quillfern_depth off
#pragma quillfern_cull off
layout(push_constant, scalar) uniform FillPush { float value; } fill;
#ifdef QUILLFERN_VERTEX
void main() { gl_Position = vec4(float((gl_VertexIndex << 1) & 2) * 2.0 - 1.0, float(gl_VertexIndex & 2) * 2.0 - 1.0, 0.0, 1.0); }
#endif
#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 fillColor;
void main() { fillColor = vec4(fill.value); }
#endif
)";
    ShaderAsset shader;
    std::string error;
    const std::vector<std::string> includes{(std::filesystem::path(QF_ENGINE_CONTENT_DIR) / "Engine" / "Shaders" / "Include").string()};
    ASSERT_TRUE(shader.ImportSource("Fill.glsl", Source, includes, error)) << error;
    OcclusionProducerPass producer;
    producer.point = PassPoint::AfterPrepass;
    producer.position = FrameStagePosition::Normal;
    producer.shader = shader.GetHandle();

    const std::vector<uint8_t> plain = Draw({});
    ASSERT_GT(At(plain, 32, 32, 1), 100);
    const std::vector<uint8_t> occluded = Draw({producer.GetHandle()});
    EXPECT_LT(At(occluded, 32, 32, 1), 10);
    EXPECT_EQ(At(occluded, 2, 2, 1), At(plain, 2, 2, 1)) << "the background is no surface";
    producer.value = 1.0f;
    EXPECT_NEAR(At(Draw({producer.GetHandle()}), 32, 32, 1), At(plain, 32, 32, 1), 2);
}

TEST_F(PostProcessRenderTest, OcclusionRowCompositesAfterOpaque)
{
    const std::vector<uint8_t> plain = Draw({});
    AmbientOcclusionPass occlusion;
    occlusion.point = PassPoint::AfterOpaque;
    occlusion.afterOpaque = true;
    occlusion.intensity = 4.0f;
    Testing::ScopedLogCapture capture;
    const std::vector<uint8_t> occluded = Draw({occlusion.GetHandle()});
    for (const auto& record : capture.Take())
        EXPECT_NE(record.Level, LogLevel::Warn) << record.Message;
    EXPECT_TRUE(occlusion.shaderLookedUp);
    EXPECT_NE(occlusion.shader, 0u);
    // Nothing is darker than the scene itself: occlusion only takes light away.
    for (size_t i = 0; i < plain.size(); i += 4)
        ASSERT_LE(occluded[i + 1], plain[i + 1] + 1) << i / 4;
}
// A red circle offset to the right of the light, over the background: drawn while the light is in front of
// the quad, not while the quad hides it.
TEST_F(PostProcessRenderTest, LensFlareDrawsInClearViewAndHidesBehindTheScene)
{
    const std::vector<uint8_t> plain = Draw({});
    LensFlareAsset asset;
    asset.elements.resize(1);
    asset.elements[0].tint = {1, 0, 0, 1};
    asset.elements[0].size = {2, 2};
    asset.elements[0].positionOffset = {0.6f, 0.0f};
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Light", fixture.scene, 0));
    auto* flare = dynamic_cast<LensFlare*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<LensFlare>())));
    flare->flare = Handle<LensFlareAsset>(&asset);
    LensFlarePass flares;
    flares.virtualPath = "project://Assets/Passes/LensFlare.qfpass";
    Testing::ScopedLogCapture capture;

    object->SetLocalPosition({0, 0, -1});
    const std::vector<uint8_t> open = Draw({flares.GetHandle()});
    EXPECT_NE(flares.shader, 0u);
    EXPECT_GT(At(open, 51, 32, 0), At(plain, 51, 32, 0) + 40);
    EXPECT_EQ(At(open, 51, 32, 1), At(plain, 51, 32, 1));
    EXPECT_EQ(At(open, 10, 10, 0), At(plain, 10, 10, 0));
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_GE(open[i], plain[i]) << "a flare only adds light, at byte " << i;

    object->SetLocalPosition({0, 0, 1});
    EXPECT_EQ(Draw({flares.GetHandle()}), plain);
    flare->occlusion = false;
    EXPECT_GT(At(Draw({flares.GetHandle()}), 51, 32, 0), At(plain, 51, 32, 0) + 40);
    for (const auto& record : capture.Take())
        EXPECT_LT(record.Level, LogLevel::Warn) << record.Message;
    SceneSystem::DestroyObject(object->GetHandle());
    LensFlare::ReleaseRegistry();
}
} // namespace
} // namespace Quillfern::RenderSystem

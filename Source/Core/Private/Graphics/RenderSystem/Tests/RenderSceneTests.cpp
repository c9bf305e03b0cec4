// The scene pass on the lavapipe device: a small scene of mesh renderers, materials and a sun drawn into a
// 64x64 view and read back; the light, sort and refusal pieces it is built from.
#include "RenderState.h"
#include "SceneLighting.h"
#include "SceneTestProject.h"
#include "ShadowMath.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/ShadowCasting.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <unistd.h>

namespace Quillfern
{
// A procedural renderer for the scene tests: declares one item per material and draws each with the
// full-screen triangle; optionally adds a second renderer to its object while declaring.
class SceneTestProcedural : public ProceduralRenderer
{
    QF_REFLECTED(SceneTestProcedural, ProceduralRenderer)
public:
    void Declare(ProceduralDeclaration& declaration) override
    {
        ++declares;
        for (uint64_t material : materials)
            declaration.AddItem(material, {}, ShadowCasting::On);
        if (stepArguments != 0)
        {
            // The item draws from arguments a view step copies in; a read-only step makes no pass.
            declaration.Read(stepArguments, RHI::ResourceState::IndirectArgument);
            declaration.AddViewStep();
            declaration.Read(stepSource, RHI::ResourceState::TransferSrc);
            declaration.AddViewStep();
            declaration.Read(stepSource, RHI::ResourceState::TransferSrc);
            declaration.Write(stepArguments, RHI::ResourceState::TransferDst);
        }
        if (spawnWhileDeclaring && GetOwner() != nullptr)
        {
            spawnWhileDeclaring = false;
            for (int i = 0; i < 8; ++i)
                const_cast<SceneObject*>(GetOwner())->AddComponent(TypeOf<SceneTestProcedural>());
        }
    }
    void Record(ProceduralContext& context) override
    {
        const bool ok = stepArguments != 0 ? context.DrawIndirect({}, RHI::BufferHandle(stepArguments), 0) : context.Draw({}, 3, 1);
        drawn += ok ? 1 : 0;
    }
    void ExecuteStep(ProceduralStepContext& context) override
    {
        steps.push_back({context.step, context.viewSize[0]});
        context.CopyBuffer(RHI::BufferHandle(stepSource), RHI::BufferHandle(stepArguments), 0, 0, 16);
    }
    uint64_t stepSource = 0, stepArguments = 0;
    std::vector<std::pair<uint32_t, uint32_t>> steps; // {step, view width} per run
    std::vector<uint64_t> materials;
    bool spawnWhileDeclaring = false;
    int declares = 0;
    int drawn = 0;
};
QF_REFLECT(SceneTestProcedural) { type.Creatable(); }
} // namespace Quillfern

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;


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
    // A probe at the origin whose 10-unit box holds a baked 32-texel cube of plain green, kept in `cube`.
    ReflectionProbe* AddGreenProbe(std::unique_ptr<TextureAsset>& cube)
    {
        cube = std::make_unique<TextureAsset>();
        cube->width = cube->height = 32;
        cube->slices = 6;
        cube->format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
        cube->mipLevels = 1;
        for (uint32_t t = 0; t < 6 * 32 * 32; ++t)
            cube->payload.insert(cube->payload.end(), {0, 255, 0, 255});
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Probe", scene, 0));
        auto* probe = dynamic_cast<ReflectionProbe*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<ReflectionProbe>())));
        if (probe != nullptr)
        {
            probe->_bakedCubemap = Handle<TextureAsset>(cube.get());
            probe->_boxSize = {10, 10, 10};
        }
        return probe;
    }
    Light* AddSun(float intensity)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Sun", scene, 0));
        auto* light = dynamic_cast<Light*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<Light>())));
        light->_intensity = intensity; // travels along +z: straight at the quads
        return light;
    }
    // One frame of the view from (0, 0, -4) looking along +z over blue; its pixels.
    std::vector<uint8_t> DrawView(uint8_t wireframe = 0, uint32_t wireframeColor = 0xFFFFFFFFu)
    {
        ViewSubmission submission = SceneTestSubmission();
        submission.wireframe = wireframe;
        submission.wireframeColor = wireframeColor;
        SubmitView(view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(view, pixels, size));
        return pixels;
    }
    // A 64x64 RGBA8 colour target that can be read back.
    static RHI::TextureHandle MakeTarget()
    {
        RHI::TextureDesc desc;
        desc.width = 64;
        desc.height = 64;
        desc.format = uint8_t(RHI::PixelFormat::RGBA8Unorm);
        desc.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc | RHI::TextureUsage::Sampled;
        desc.name = "SceneTestTarget";
        return RHI::CreateTextureResource(*GetDevice(), &desc);
    }
    // A procedural renderer on a new object drawing one full-screen item of `copy`, made a Blit material.
    SceneTestProcedural* AddCopyProcedural(MaterialAsset& copy)
    {
        auto* blit = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderBlit));
        if (blit == nullptr)
            return nullptr;
        copy.shader = blit->GetHandle();
        copy.virtualPath = "project://Assets/Copy.mat";
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Effect", scene, 0));
        auto* renderer = dynamic_cast<SceneTestProcedural*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<SceneTestProcedural>())));
        if (renderer != nullptr)
            renderer->materials.push_back(copy.GetHandle());
        return renderer;
    }
    // The registered slot of a LOD group (past the end when it has none).
    static size_t LodSlotOf(const RenderState& state, const LODGroup& group)
    {
        const auto found = std::find_if(state.lodGroups.begin(), state.lodGroups.end(),
                                        [&](const LODGroupSlot& entry) { return entry.group == group.GetHandle(); });
        return size_t(found - state.lodGroups.begin());
    }
    // A pass context drawing into a 64x64 RGBA8 target.
    static PassContext TargetPassContext(PassCounters& counters, RHI::TextureHandle target)
    {
        PassContext context;
        context.counters = &counters;
        context.colorTarget = target;
        context.colorFormat = uint8_t(RHI::PixelFormat::RGBA8Unorm);
        context.width = context.height = 64;
        return context;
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

// A quad whose lower edge hangs on bone "Root" and upper edge on bone "Tip", with one blend shape moving it
// one unit along +x, drawn before and after bending: only the column's pixels change, and the view's draw
// and shadow lists read the skinned vertices within their bounds.
TEST_F(RenderSceneTest, SkinnedRenderersDrawTheirGpuSkinnedVertices)
{
    MeshAsset column;
    SceneTestQuad(column);
    // Quad corners: 0 (-1,-1), 1 (1,-1), 2 (1,1), 3 (-1,1).
    column.skinInfluences = {{{0, 0, 0, 0}, {1, 0, 0, 0}}, {{0, 0, 0, 0}, {1, 0, 0, 0}},
                             {{1, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}};
    column.blendShapeNames.push_back("Slide");
    for (int v = 0; v < 4; ++v)
        column.blendShapeDeltas.insert(column.blendShapeDeltas.end(), {1, 0, 0, 0, 0, 0});
    ASSERT_TRUE(column.Upload());
    SkinAsset skin;
    skin.boneNameHashes.assign({HashName("Root"), HashName("Tip")});
    skin.inverseBindPoses.assign(2, Mat4::Identity());
    SkeletonAsset bones;
    bones.SetBoneNames({"Tip", "Root"}); // another order than the skin's: bones are found by name
    bones.parents.assign({-1, -1});
    bones.bindPoses.assign(2, BonePose{});

    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Column", scene, 0));
    auto* renderer = dynamic_cast<SkinnedMeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<SkinnedMeshRenderer>())));
    ASSERT_NE(renderer, nullptr);
    renderer->_mesh = Handle<MeshAsset>(&column);
    renderer->_materials.push_back(Handle<MaterialAsset>(&white));
    AddSun(0.5f);
    const std::vector<uint8_t> rest = DrawView();
    ASSERT_EQ(rest.size(), 64u * 64u * 4u);
    ASSERT_NE(dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderSkinning)), nullptr);
    RenderState& state = *GetState();
    ASSERT_EQ(state.skinningOutputs.size(), 1u);
    EXPECT_NE(state.skinningOutputs[0].address, 0u) << "skinned without a skeleton: blend shapes only";
    EXPECT_NEAR(At(rest, 20, 32)[0], 193, 3);
    EXPECT_EQ(At(rest, 50, 32)[0], 0);

    // Blend shape only (no skeleton): the whole quad slides one unit right.
    renderer->_blendShapeWeights.assign({1.0f});
    const std::vector<uint8_t> slid = DrawView();
    EXPECT_EQ(At(slid, 20, 32)[0], 0);
    EXPECT_NEAR(At(slid, 50, 32)[0], 193, 3);
    EXPECT_FLOAT_EQ(state.skinningOutputs[0].boundsMin.x, 0.0f);
    EXPECT_FLOAT_EQ(state.skinningOutputs[0].boundsMax.x, 2.0f);

    // Bent by the skeleton: the tip moves one unit right, so the middle row leans half a unit.
    renderer->_blendShapeWeights.clear();
    auto* skeleton = dynamic_cast<Skeleton*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<Skeleton>())));
    ASSERT_NE(skeleton, nullptr);
    skeleton->_skeleton = Handle<SkeletonAsset>(&bones);
    skeleton->RebuildCache();
    renderer->_skin = Handle<SkinAsset>(&skin);
    renderer->_skeleton = Handle<Skeleton>(skeleton);
    BonePose tip;
    tip.position = {1, 0, 0};
    skeleton->SetLocalPose(0, tip); // "Tip" is the skeleton's bone 0
    const std::vector<uint8_t> bent = DrawView();
    EXPECT_EQ(At(bent, 20, 32)[0], 0) << "the left edge left the pixel";
    EXPECT_NEAR(At(bent, 50, 32)[0], 193, 3) << "the right edge reached it";
    EXPECT_EQ(At(bent, 2, 2)[2], 255) << "far from the column nothing changed";
    EXPECT_EQ(At(bent, 2, 2)[0], At(rest, 2, 2)[0]);
    EXPECT_FLOAT_EQ(state.skinningOutputs[0].boundsMax.x, 2.0f);
    EXPECT_FLOAT_EQ(state.skinningOutputs[0].boundsMin.x, -1.0f);
    // The passes that draw the renderer declare their read of the skinned vertices, so the graph orders
    // them after the skinning and never culls it; the outline and pick passes too.
    {
        ViewSubmission submission = SceneTestSubmission();
        const ViewOutline outline{object->GetHandle(), 0xFF00FF00u};
        submission.outlines = std::span(&outline, 1);
        submission.pick = 1;
        submission.pickX = submission.pickY = 32;
        SubmitView(view, submission);
        RenderAll(nullptr, nullptr);
    }
    ASSERT_TRUE(state.skinnedVertices.buffer);
    std::vector<std::string> reading;
    for (uint32_t p = 0; p < state.frameGraph.GetPassCount(); ++p)
    {
        const FrameGraphPass& pass = *state.frameGraph.GetPass(p);
        for (uint32_t a = 0; a < pass.accessCount; ++a)
            if (pass.GetKind(a) == FrameGraphPass::BufferKind && pass.GetBuffer(a) == state.skinnedVertices.buffer &&
                pass.GetAccess(a).write == 0)
                reading.emplace_back(pass.name);
    }
    EXPECT_NE(std::find(reading.begin(), reading.end(), "Render.View.Scene"), reading.end());
    EXPECT_NE(std::find(reading.begin(), reading.end(), "Render.View.Shadow"), reading.end());
    EXPECT_NE(std::find(reading.begin(), reading.end(), "Render.View.OutlineMask"), reading.end());
    EXPECT_NE(std::find(reading.begin(), reading.end(), "Render.View.Pick"), reading.end());

    // The view's draw list and shadow list both read the skinned vertices.
    DrawListInput input;
    input.viewProjection = Mat4::Multiply(PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f), Mat4::Translation({0, 0, 4}));
    input.cameraPosition = {0, 0, -4};
    for (uint8_t mode : {0, 1})
    {
        input.mode = mode;
        std::vector<DrawRecord> draws;
        BuildDrawList(state, input, draws);
        ASSERT_EQ(draws.size(), 1u) << int(mode);
        EXPECT_EQ(draws[0].vertexAddress, state.skinningOutputs[0].address) << int(mode);
        InstanceRecord instance{};
        WriteInstanceRecord(draws[0], instance);
        EXPECT_EQ(instance.vertexAddress, state.skinningOutputs[0].address);
        EXPECT_NE(instance.vertexAddress, column.vertexAddress);
    }
    SceneSystem::DestroyObject(object->GetHandle());
    RenderAll(nullptr, nullptr);
    column.ReleaseGpu();
}

// What a draw list keeps: scene list, layer mask, object filter, cast mode by list mode, override
// material, and one view-mask bit per culling view the draw lies inside.
TEST_F(RenderSceneTest, DrawListFiltersByScenesLayersObjectsAndModes)
{
    MeshRenderer* plain = AddQuad({-1.2f, 0, 0}, &white);
    MeshRenderer* layered = AddQuad({1.2f, 0, 0}, &white);
    layered->_renderingLayerMask = 4;
    MeshRenderer* shadowOnly = AddQuad({0, 1.2f, 0}, &white);
    shadowOnly->_castShadows = ShadowCasting::ShadowsOnly;
    MeshRenderer* noShadow = AddQuad({0, -1.2f, 0}, &white);
    noShadow->_castShadows = ShadowCasting::Off;
    SceneObject* child = SceneObject::Resolve(SceneSystem::CreateObject("Child", scene, plain->GetOwner()->GetHandle()));
    auto* childRenderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(child->AddComponent(TypeOf<MeshRenderer>())));
    childRenderer->_mesh = Handle<MeshAsset>(&quad);

    RenderState& state = *GetState();
    DrawListInput input;
    input.viewProjection = Mat4::Multiply(PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f), Mat4::Translation({0, 0, 4}));
    input.cameraPosition = {0, 0, -4};
    auto owners = [&](const DrawListInput& in) {
        std::vector<DrawRecord> draws;
        BuildDrawList(state, in, draws);
        std::vector<uint64_t> result;
        for (const DrawRecord& draw : draws)
            result.push_back(draw.owner);
        std::sort(result.begin(), result.end());
        return result;
    };
    auto sorted = [](std::vector<uint64_t> handles) {
        std::sort(handles.begin(), handles.end());
        return handles;
    };
    const uint64_t a = plain->GetOwner()->GetHandle(), b = layered->GetOwner()->GetHandle(), c = child->GetHandle();
    const uint64_t s = shadowOnly->GetOwner()->GetHandle(), o = noShadow->GetOwner()->GetHandle();

    EXPECT_EQ(owners(input), sorted({a, b, c, o})) << "view mode drops shadow-only renderers";
    input.mode = 1;
    EXPECT_EQ(owners(input), sorted({a, b, c, s})) << "shadow mode drops renderers that cast none";
    input.mode = 0;
    input.layerMask = 4;
    EXPECT_EQ(owners(input), sorted({b}));
    input.layerMask = 0xFFFFFFFFu;
    input.objectFilter = plain->GetOwner();
    EXPECT_EQ(owners(input), sorted({a, c})) << "the filter object and its children";
    input.objectFilter = nullptr;
    const uint64_t otherScene = scene + 1;
    input.scenes = std::span<const uint64_t>(&otherScene, 1);
    EXPECT_TRUE(owners(input).empty());
    input.scenes = std::span<const uint64_t>(&scene, 1);
    EXPECT_EQ(owners(input).size(), 4u);
    input.scenes = {};

    MaterialAsset red;
    red.shader = lit->GetHandle();
    red.virtualPath = "project://Assets/Red.mat";
    input.overrideMaterial = &red;
    std::vector<DrawRecord> draws;
    BuildDrawList(state, input, draws);
    ASSERT_EQ(draws.size(), 4u);
    for (const DrawRecord& draw : draws)
        EXPECT_EQ(draw.binding.material, &red) << "the override replaces materials, the missing one too";
    input.overrideMaterial = nullptr;

    // Two culling views: the x <= 0 and x >= 0 half-spaces; the second sees only layer 4.
    DrawCullView views[2];
    views[0].planes[0] = {-1, 0, 0, 0};
    views[0].planeCount = 1;
    views[1].planes[0] = {1, 0, 0, 0};
    views[1].planeCount = 1;
    views[1].layerMask = 4;
    input.cullViews = views;
    BuildDrawList(state, input, draws);
    std::map<uint64_t, uint64_t> masks;
    for (const DrawRecord& draw : draws)
        masks[draw.owner] = draw.viewMask;
    ASSERT_EQ(masks.size(), 4u);
    EXPECT_EQ(masks[o], 1u) << "straddles x = 0, but view 1 does not see its layer";
    EXPECT_EQ(masks[a], 1u);
    EXPECT_EQ(masks[c], 1u);
    EXPECT_EQ(masks[b], 2u);
}

// A LOD group of two quads (level 0 near, level 1 far) seen from three distances, cross-fading, under the
// profile's maximum level, and after a level loses its object.
TEST_F(RenderSceneTest, DrawListDrawsTheChosenLevelOfEachGroup)
{
    MeshRenderer* nearQuad = AddQuad({0, 0, 0}, &white);
    MeshRenderer* farQuad = AddQuad({0, 0, 0}, &white);
    MeshRenderer* loose = AddQuad({3, 0, 0}, &white); // in no group: always drawn
    SceneObject* groupObject = SceneObject::Resolve(SceneSystem::CreateObject("Group", scene, 0));
    auto* group = dynamic_cast<LODGroup*>(ObjectRegistry::Resolve(groupObject->AddComponent(TypeOf<LODGroup>())));
    ASSERT_NE(group, nullptr);
    // The group is 2 units tall; from 4 units away its screen-relative height is about 0.43, from 10 about
    // 0.17, from 30 about 0.06.
    group->_levels.resize(2);
    group->_levels[0].screenRelativeHeight = 0.3f;
    group->_levels[0].objects.push_back(Handle<SceneObject>(nearQuad->GetOwner()->GetHandle()));
    group->_levels[1].screenRelativeHeight = 0.1f;
    group->_levels[1].objects.push_back(Handle<SceneObject>(farQuad->GetOwner()->GetHandle()));

    RenderState& state = *GetState();
    RefreshLodGroups(state);
    ASSERT_EQ(state.lodMembers.size(), 2u);
    const uint64_t nearObject = nearQuad->GetOwner()->GetHandle(), farObject = farQuad->GetOwner()->GetHandle();
    const uint64_t looseObject = loose->GetOwner()->GetHandle();
    auto drawsFrom = [&](float distance) {
        DrawListInput input;
        input.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        input.viewProjection = Mat4::Multiply(input.projection, Mat4::Translation({0, 0, distance}));
        input.cameraPosition = {0, 0, -distance};
        std::vector<DrawRecord> draws;
        BuildDrawList(state, input, draws);
        std::map<uint64_t, DrawRecord> byOwner;
        for (const DrawRecord& draw : draws)
            byOwner[draw.owner] = draw;
        return byOwner;
    };
    auto owners = [&](float distance) {
        std::vector<uint64_t> result;
        for (const auto& [owner, draw] : drawsFrom(distance))
            if (owner != looseObject)
                result.push_back(owner);
        return result;
    };
    EXPECT_EQ(owners(4.0f), std::vector<uint64_t>{nearObject});
    EXPECT_EQ(owners(10.0f), std::vector<uint64_t>{farObject});
    EXPECT_TRUE(owners(30.0f).empty()) << "below every level: no member draws";
    EXPECT_EQ(drawsFrom(30.0f).count(looseObject), 1u);

    // Cross-fading inside level 0's band: both draw, the outgoing level fading out, the next fading in,
    // after every unfaded draw and with the fade in their instance records.
    group->_fadeMode = LODFadeMode::CrossFade;
    group->_levels[0].fadeTransitionWidth = 0.5f;
    auto draws = drawsFrom(4.0f);
    ASSERT_EQ(draws.size(), 3u);
    const DrawRecord& out = draws[nearObject];
    const DrawRecord& in = draws[farObject];
    EXPECT_GT(out.lodFade, 0);
    EXPECT_EQ(out.fadingIn, 0);
    EXPECT_EQ(int(out.lodFade) + int(in.lodFade), 255);
    EXPECT_EQ(in.fadingIn, 1);
    EXPECT_EQ(draws[looseObject].lodFade, 0);
    EXPECT_LT(ComputeDrawItem(draws[looseObject], false).key2, ComputeDrawItem(out, false).key2);
    EXPECT_NE(ComputeDrawItem(in, true).key2 & (uint64_t(1) << 60), 0u);
    InstanceRecord record{};
    WriteInstanceRecord(in, record);
    EXPECT_EQ((record.flags >> 16) & 0xFFu, in.lodFade);
    EXPECT_EQ(record.flags >> 24, 1u);

    // The profile's maximum level wins over the near choice, unfaded.
    state.profile.maximumLODLevel = 1;
    draws = drawsFrom(4.0f);
    EXPECT_EQ(draws.count(nearObject), 0u);
    ASSERT_EQ(draws.count(farObject), 1u);
    EXPECT_EQ(draws[farObject].lodFade, 0);
    state.profile.maximumLODLevel = 0;

    // Level 1 loses its object: the group is rebuilt and the far quad, a member of nothing, always draws.
    group->_fadeMode = LODFadeMode::None;
    group->_levels[1].objects.clear();
    RefreshLodGroups(state);
    EXPECT_EQ(state.lodMembers.count(farQuad->GetHandle()), 0u);
    EXPECT_EQ(owners(4.0f), (std::vector<uint64_t>{std::min(nearObject, farObject), std::max(nearObject, farObject)}));
}

// Memberships follow the groups' lists: a renderer moved to another group in one frame keeps only its new
// level, whichever slot is rebuilt first; the first mesh renderer of an object is its member, a procedural
// renderer counts in the procedural total.
TEST_F(RenderSceneTest, LodMembershipsFollowTheGroupsLevels)
{
    MeshRenderer* moved = AddQuad({0, 0, 0}, &white);
    SceneObject* object = const_cast<SceneObject*>(moved->GetOwner());
    object->AddComponent(TypeOf<MeshRenderer>()); // a second mesh renderer: not a member
    const uint64_t procedural = object->AddComponent(TypeOf<SceneTestProcedural>());
    std::vector<LODGroup*> groups;
    for (int i = 0; i < 2; ++i)
    {
        SceneObject* owner = SceneObject::Resolve(SceneSystem::CreateObject("Group", scene, 0));
        groups.push_back(dynamic_cast<LODGroup*>(ObjectRegistry::Resolve(owner->AddComponent(TypeOf<LODGroup>()))));
        ASSERT_NE(groups.back(), nullptr);
        groups.back()->_levels.resize(2);
    }
    RenderState& state = *GetState();
    const int32_t proceduralBefore = state.lodMemberTotal;
    for (int from : {0, 1})
    {
        SCOPED_TRACE(from);
        const int to = 1 - from;
        for (LODGroup* group : groups)
            for (LODLevel& level : group->_levels)
                level.objects.clear();
        groups[from]->_levels[0].objects.assign(1, Handle<SceneObject>(object->GetHandle()));
        RefreshLodGroups(state);
        ASSERT_EQ(state.lodMembers.count(moved->GetHandle()), 1u);
        EXPECT_EQ(state.lodMembers[moved->GetHandle()].levelMask, 1u);
        EXPECT_EQ(state.lodMemberTotal, proceduralBefore + 1) << "the procedural renderer";

        groups[from]->_levels[0].objects.clear();
        groups[to]->_levels[1].objects.assign(1, Handle<SceneObject>(object->GetHandle()));
        RefreshLodGroups(state);
        const LODMember& member = state.lodMembers[moved->GetHandle()];
        EXPECT_EQ(member.levelMask, 2u) << "only the new group's level";
        EXPECT_EQ(state.lodGroups[member.slot].group, groups[to]->GetHandle());
        EXPECT_EQ(state.lodMembers[procedural].slot, member.slot);
        EXPECT_EQ(state.lodMemberTotal, proceduralBefore + 1);
        EXPECT_EQ(state.lodMembers.size(), 2u) << "one mesh renderer and the procedural one";
    }
}

// Two levels cross-fading at one place share the pixels through one pattern: the view shows both
// materials and no hole to the clear colour.
TEST_F(RenderSceneTest, CrossFadingLevelsSplitThePixels)
{
    MaterialAsset red;
    red.shader = lit->GetHandle();
    red.virtualPath = "project://Assets/Red.mat";
    red.SetVector4("baseColor", 1, 0, 0, 1);
    MeshRenderer* outgoing = AddQuad({0, 0, 0}, &white);
    MeshRenderer* incoming = AddQuad({0, 0, 0}, &red);
    AddSun(1.0f);
    SceneObject* groupObject = SceneObject::Resolve(SceneSystem::CreateObject("Group", scene, 0));
    auto* group = dynamic_cast<LODGroup*>(ObjectRegistry::Resolve(groupObject->AddComponent(TypeOf<LODGroup>())));
    ASSERT_NE(group, nullptr);
    group->_fadeMode = LODFadeMode::CrossFade;
    group->_levels.resize(2);
    group->_levels[0].screenRelativeHeight = 0.1f;
    group->_levels[0].fadeTransitionWidth = 1.0f; // from 4 units away the fade is about halfway
    group->_levels[0].objects.push_back(Handle<SceneObject>(outgoing->GetOwner()->GetHandle()));
    group->_levels[1].screenRelativeHeight = 0.01f;
    group->_levels[1].objects.push_back(Handle<SceneObject>(incoming->GetOwner()->GetHandle()));

    const std::vector<uint8_t> pixels = DrawView();
    int whites = 0, reds = 0, holes = 0;
    for (int y = 26; y < 38; ++y)
        for (int x = 26; x < 38; ++x)
        {
            const uint8_t* pixel = At(pixels, x, y);
            if (pixel[2] == 255 && pixel[0] == 0)
                ++holes;
            else if (pixel[1] > 100)
                ++whites;
            else if (pixel[0] > 100)
                ++reds;
        }
    EXPECT_EQ(holes, 0);
    EXPECT_GT(whites, 144 / 5);
    EXPECT_GT(reds, 144 / 5);
}

// Animated fades are kept per view and group, advance once per frame however many lists a view builds,
// and expire once unused for 120 frames.
TEST_F(RenderSceneTest, AnimatedLodFadesAreKeptPerViewAndExpire)
{
    MeshRenderer* member = AddQuad({0, 0, 0}, &white);
    SceneObject* groupObject = SceneObject::Resolve(SceneSystem::CreateObject("Group", scene, 0));
    auto* group = dynamic_cast<LODGroup*>(ObjectRegistry::Resolve(groupObject->AddComponent(TypeOf<LODGroup>())));
    ASSERT_NE(group, nullptr);
    group->_fadeMode = LODFadeMode::AnimatedCrossFade;
    group->_levels.resize(1);
    group->_levels[0].objects.push_back(Handle<SceneObject>(member->GetOwner()->GetHandle()));
    RenderState& state = *GetState();
    state.lodFadeStates.clear();
    RefreshLodGroups(state);
    const size_t slot = LodSlotOf(state, *group);
    ASSERT_LT(slot, state.lodGroups.size());
    const Mat4 projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
    SelectDrawListLods(state, projection, {0, 0, -4}, 1);
    ASSERT_EQ(state.lodFadeStates.size(), 1u);
    const uint64_t key = LodFadeStateKey(groupObject->GetHandle(), 1);
    ASSERT_EQ(state.lodFadeStates.count(key), 1u);
    EXPECT_EQ(state.lodFadeStates[key].stamp, state.lodFadeFrame);
    EXPECT_EQ(state.lodChoices[slot].level, 0);
    // The same view again this frame leaves its state alone (moving the camera out would change it).
    const double started = state.lodFadeStates[key].fade.fadeStart;
    group->_levels[0].screenRelativeHeight = 0.9f;
    SelectDrawListLods(state, projection, {0, 0, -4}, 1);
    EXPECT_EQ(state.lodChoices[slot].level, 0) << "advanced twice in one frame";
    EXPECT_EQ(state.lodFadeStates[key].fade.fadeStart, started);
    SelectDrawListLods(state, projection, {0, 0, -4}, 2);
    EXPECT_EQ(state.lodFadeStates.size(), 2u) << "a second view has its own state";
    EXPECT_EQ(state.lodChoices[slot].level, 255);
    SelectDrawListLods(state, projection, {0, 0, -4}, 0);
    EXPECT_EQ(state.lodFadeStates.size(), 2u) << "a view without a key keeps no state";
    for (int frame = 0; frame < 192; ++frame)
        RefreshLodGroups(state);
    EXPECT_TRUE(state.lodFadeStates.empty());

    // A drawn view keeps its fade under its own key.
    DrawView();
    EXPECT_EQ(state.lodFadeStates.count(LodFadeStateKey(groupObject->GetHandle(), uint64_t(view) | uint64_t(1) << 63)), 1u);
    EXPECT_EQ(state.lodFadeStates.size(), 1u);
}

// The profile's maximum level holds for an animated group in every list a view builds in a frame, not only
// in the one that advanced its fade.
TEST_F(RenderSceneTest, AnimatedLodChoiceKeepsTheMaximumLevelInEveryList)
{
    SceneObject* groupObject = SceneObject::Resolve(SceneSystem::CreateObject("Group", scene, 0));
    auto* group = dynamic_cast<LODGroup*>(ObjectRegistry::Resolve(groupObject->AddComponent(TypeOf<LODGroup>())));
    ASSERT_NE(group, nullptr);
    group->_fadeMode = LODFadeMode::AnimatedCrossFade;
    group->_levels.resize(2);
    group->_levels[0].screenRelativeHeight = 0.001f; // level 0 from anywhere near
    group->_levels[0].objects.push_back(Handle<SceneObject>(AddQuad({0, 0, 0}, &white)->GetOwner()->GetHandle()));
    group->_levels[1].objects.push_back(Handle<SceneObject>(AddQuad({0, 0, 0}, &white)->GetOwner()->GetHandle()));
    RenderState& state = *GetState();
    state.profile.maximumLODLevel = 1;
    RefreshLodGroups(state);
    const size_t slot = LodSlotOf(state, *group);
    ASSERT_LT(slot, state.lodGroups.size());
    const Mat4 projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
    for (int list = 0; list < 2; ++list)
    {
        SCOPED_TRACE(list);
        SelectDrawListLods(state, projection, {0, 0, -4}, 7);
        EXPECT_EQ(state.lodChoices[slot].level, 1);
        EXPECT_EQ(state.lodChoices[slot].second, 255);
    }
    state.profile.maximumLODLevel = 0;
}

// Fallbacks of other shapes are made once on first use and then shared.
TEST_F(RenderSceneTest, FallbackTexturesOfOtherShapesAreMadeOnce)
{
    RenderState& state = *GetState();
    const RHI::TextureHandle cube = GetFallbackTexture(state, 3, FallbackTexel::Grey);
    ASSERT_TRUE(cube);
    EXPECT_EQ(GetFallbackTexture(state, 3, FallbackTexel::Grey).Value, cube.Value);
    EXPECT_NE(GetFallbackTexture(state, 1, FallbackTexel::Grey).Value, cube.Value) << "a 2D array is its own entry";
    EXPECT_EQ(GetFallbackTexture(state, 0, FallbackTexel::White).Value, state.fallbackTextures[0][0].Value);
    EXPECT_EQ(GetFallbackTexture(state, 9, FallbackTexel::White).Value, state.fallbackTextures[0][0].Value)
        << "an unknown dimension counts as 2D";
}

// Probe records: the box around the object, and a zeroed record where a probe no longer resolves.
TEST_F(RenderSceneTest, ProbeRecordsZeroProbesThatAreGone)
{
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Probe", scene, 0));
    object->SetLocalPosition({1, 2, 3});
    auto* probe = dynamic_cast<ReflectionProbe*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<ReflectionProbe>())));
    ASSERT_NE(probe, nullptr);
    probe->_boxSize = {2, 4, 6};
    probe->_boxOffset = {1, 0, 0};
    probe->_boxProjection = true;
    probe->_importance = 3;
    const uint64_t probes[] = {probe->GetHandle(), 0, object->GetHandle()}; // the last is no probe
    std::array<GpuReflectionProbe, 3> records;
    std::memset(records.data(), 0xCD, sizeof(records)); // last frame's bytes
    WriteProbeRecords(probes, records.data());
    EXPECT_EQ(records[0].boxMin[0], 1.0f);
    EXPECT_EQ(records[0].boxMin[1], 0.0f);
    EXPECT_EQ(records[0].boxMax[2], 6.0f);
    EXPECT_EQ(records[0].boxProjection, 1.0f);
    EXPECT_EQ(records[0].importance, 3.0f);
    EXPECT_EQ(records[0].position[1], 2.0f);
    EXPECT_EQ(records[0].mipCount, 1.0f) << "no baked cube still counts one mip";
    const GpuReflectionProbe zero{};
    for (int i : {1, 2})
        EXPECT_EQ(std::memcmp(&records[i], &zero, sizeof(zero)), 0) << i;
}

// Pass draws over a 64x64 target: refusals (oversized pushes, per-view shaders, empty draws) record and
// count nothing; a full-screen material draw covers the target.
TEST_F(RenderSceneTest, PassDrawsRefuseViewShadersAndOversizedPushes)
{
    RHI::Device& device = *GetDevice();
    const RHI::TextureHandle target = MakeTarget();
    ASSERT_TRUE(target);
    auto* lines = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderDebugLines));
    auto* blit = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderBlit));
    ASSERT_TRUE(lines != nullptr && blit != nullptr);
    MaterialAsset copy, litPass;
    copy.shader = blit->GetHandle();
    copy.virtualPath = "project://Assets/Copy.mat";
    litPass.shader = lit->GetHandle();
    litPass.virtualPath = "project://Assets/LitPass.mat";

    Testing::ScopedLogCapture capture;
    RHI::CommandList& list = RHI::BeginFrame(device);
    PassCounters counters{&list, &device, 0, 0};
    PassContext context = TargetPassContext(counters, target);
    std::array<uint8_t, 128> bytes{};
    const std::span<const uint8_t> push(bytes);
    EXPECT_FALSE(context.DrawProceduralWithShader(lines->GetHandle(), push.first(lines->pushConstantSize + 1), 2, 1));
    EXPECT_FALSE(context.DrawProceduralWithShader(lit->GetHandle(), {}, 3, 1)) << "no view set for a surface shader";
    EXPECT_FALSE(context.DrawFullScreen(litPass.GetHandle()));
    EXPECT_FALSE(context.DrawProcedural(copy.GetHandle(), push.first(1), 3, 1));
    EXPECT_FALSE(context.DrawProcedural(copy.GetHandle(), {}, 3, 0));
    EXPECT_FALSE(context.DrawFullScreen(0));
    EXPECT_EQ(counters.draws, 0u);
    EXPECT_TRUE(context.DrawFullScreen(copy.GetHandle())) << "the source falls back to white";
    EXPECT_EQ(counters.draws, 1u);
    RHI::EndFrame(device);
    RHI::WaitIdle(device);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    RHI::ReadbackTexture(device, target, pixels, 0, 0);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), uint8_t(255)), std::ptrdiff_t(pixels.size()));
    RHI::DestroyResource(device, target);

    const std::string expected[] = {
        "pass draw with 'DebugLines' pushed " + std::to_string(lines->pushConstantSize + 1) + " B -> a declared " +
            std::to_string(lines->pushConstantSize) + " B. Dropped",
        "pass shader 'Lit' declares per view resources, a pass has no view set",
        "pass material 'LitPass' uses shader 'Lit' (declares per view resources, a pass has no view set). Use a shader with no "
        "`quillfern_template`",
        "pass draw with material 'Copy' pushed 1 B -> a declared 0 B. Dropped",
    };
    const auto records = capture.Take();
    for (const std::string& text : expected)
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const auto& record) { return record.Message.find(text) != std::string::npos; }),
                  1)
            << text;
}

// A pass shader whose inputs are a cube and a volume, none of them provided: each reads black of its own
// shape, so the draw never binds a 2D image where the shader samples a cube or a 3D texture.
TEST_F(RenderSceneTest, MissingPassInputsFallBackInTheirOwnShape)
{
    static constexpr std::string_view Source = R"(
#pragma quillfern_depth off
#pragma quillfern_cull off
layout(set = 2, binding = 0) uniform textureCube qfnPassVolume;
layout(set = 2, binding = 1) uniform texture3D qfnPassInput0;
layout(set = 2, binding = 2) uniform sampler passSampler;
#ifdef QUILLFERN_VERTEX
void main() { gl_Position = vec4(float((gl_VertexIndex << 1) & 2) * 2.0 - 1.0, float(gl_VertexIndex & 2) * 2.0 - 1.0, 0.0, 1.0); }
#endif
#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 passColor;
void main()
{
    passColor = vec4(texture(samplerCube(qfnPassVolume, passSampler), vec3(0, 0, 1)).rgb +
                     texture(sampler3D(qfnPassInput0, passSampler), vec3(0.5)).rgb, 1.0);
}
#endif
)";
    ShaderAsset shader;
    std::string error;
    const std::vector<std::string> includes{(fs::path(QF_ENGINE_CONTENT_DIR) / "Engine" / "Shaders" / "Include").string()};
    ASSERT_TRUE(shader.ImportSource("PassShapes.glsl", Source, includes, error)) << error;
    RenderState& state = *GetState();
    RHI::Device& device = *GetDevice();
    constexpr size_t black = size_t(FallbackTexel::Black);
    for (size_t shape : {2, 3}) // made by this draw, whatever ran before
    {
        if (state.fallbackTextures[shape][black])
            RHI::DestroyResource(device, state.fallbackTextures[shape][black]);
        state.fallbackTextures[shape][black] = {};
    }

    const RHI::TextureHandle target = MakeTarget();
    ASSERT_TRUE(target);
    RHI::CommandList& list = RHI::BeginFrame(device);
    PassCounters counters{&list, &device, 0, 0};
    PassContext context = TargetPassContext(counters, target);
    EXPECT_TRUE(context.DrawProceduralWithShader(shader.GetHandle(), {}, 3, 1));
    RHI::EndFrame(device);
    RHI::WaitIdle(device);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    RHI::ReadbackTexture(device, target, pixels, 0, 0);
    RHI::DestroyResource(device, target);
    EXPECT_TRUE(state.fallbackTextures[2][black]);
    EXPECT_TRUE(state.fallbackTextures[3][black]);
    const uint8_t* centre = At(pixels, 32, 32);
    EXPECT_EQ(centre[0] + centre[1] + centre[2], 0) << "missing inputs read black";
    EXPECT_EQ(centre[3], 255);
}

// Procedural draws: the program check (once per shader version), push-size and indirect-argument
// refusals (every time), too few triangles, and a mesh-surface item drawn over supplied vertices.
TEST_F(RenderSceneTest, ProceduralContextChecksEachDraw)
{
    RHI::Device& device = *GetDevice();
    const RHI::TextureHandle target = MakeTarget();
    ASSERT_TRUE(target);
    auto* linesShader = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderDebugLines));
    ASSERT_NE(linesShader, nullptr);
    MaterialAsset lines;
    lines.shader = linesShader->GetHandle();
    lines.virtualPath = "project://Assets/Lines.mat";
    white.virtualPath = "project://Assets/White.mat";

    ProceduralLists lists;
    ProceduralDeclaration declaration{&lists, lists.AddRenderer(1)};
    declaration.AddItem(white.GetHandle(), {}, ShadowCasting::On);
    declaration.AddItem(lines.GetHandle(), {}, ShadowCasting::On);
    const uint64_t arguments = 3 | uint64_t(1) << 32;
    declaration.Read(arguments, RHI::ResourceState::ShaderResource);

    Testing::ScopedLogCapture capture;
    RHI::CommandList& list = RHI::BeginFrame(device);
    RHI::ColorAttachment color;
    color.texture = target;
    color.load = uint8_t(RHI::AttachmentLoad::Clear);
    color.clear[2] = color.clear[3] = 1.0f;
    RHI::RenderPassDesc pass;
    pass.colors = &color;
    pass.colorCount = 1;
    RHI::BeginRenderPass(list, &pass);
    const RHI::Rect rect{0, 0, 64, 64};
    RHI::SetViewport(list, &rect);
    RHI::SetScissor(list, &rect);
    const RHI::UploadAllocation constants = RHI::AllocateUpload(device, sizeof(SceneConstants), 256);
    ASSERT_NE(constants.mapped, nullptr);
    SceneConstants scene{};
    std::memcpy(scene.viewProjection, Mat4::Identity().m, sizeof(scene.viewProjection));
    scene.ambientFloor[0] = scene.ambientFloor[1] = scene.ambientFloor[2] = 0.5f;
    std::memcpy(constants.mapped, &scene, sizeof(scene));

    uint32_t draws = 0;
    ProceduralContext context;
    context.list = &list;
    context.device = &device;
    context.lists = &lists;
    context.colorFormat = uint8_t(RHI::PixelFormat::RGBA8Unorm);
    context.viewConstants = constants;
    context.drawCounter = &draws;
    context.extent[0] = context.extent[1] = 64;
    std::array<uint8_t, 128> bytes{};
    const std::span<const uint8_t> push(bytes);
    EXPECT_FALSE(context.Draw({}, 3, 1)) << "a mesh surface through Draw";
    EXPECT_FALSE(context.Draw({}, 3, 1)) << "refused again, reported once";
    context.materialEntry = 1;
    EXPECT_FALSE(context.DrawTriangles(push, 2, true)) << "two vertices make no triangle";
    EXPECT_FALSE(context.Draw(push.first(linesShader->pushConstantSize + 1), 2, 1));
    EXPECT_FALSE(context.Draw(push.first(linesShader->pushConstantSize + 1), 2, 1));
    EXPECT_FALSE(context.DrawIndirect({}, RHI::BufferHandle(arguments), 0)) << "declared only as ShaderResource";
    EXPECT_EQ(draws, 0u);

    // Two triangles of both windings around the centre: whichever faces the camera covers it.
    using Vertex = SceneTestSurfaceVertex;
    std::vector<Vertex> vertices;
    const float corners[6][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}, {-0.5f, -0.5f}, {0.0f, 0.5f}, {0.5f, -0.5f}};
    for (const auto& p : corners)
    {
        Vertex vertex{};
        vertex.position[0] = p[0];
        vertex.position[1] = p[1];
        vertex.position[2] = 0.5f;
        vertex.normal[2] = -1.0f;
        vertex.tangent[0] = vertex.tangent[3] = 1.0f;
        vertex.color = 0xFFFFFFFFu;
        vertices.push_back(vertex);
    }
    context.materialEntry = 0;
    EXPECT_TRUE(context.DrawTriangles({reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(Vertex)},
                                      uint32_t(vertices.size()), true));
    EXPECT_EQ(draws, 1u);
    RHI::EndRenderPass(list);
    RHI::EndFrame(device);
    RHI::WaitIdle(device);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    RHI::ReadbackTexture(device, target, pixels, 0, 0);
    RHI::DestroyResource(device, target);
    EXPECT_EQ(At(pixels, 2, 2)[2], 255) << "the clear colour outside";
    EXPECT_LT(At(pixels, 32, 32)[2], 250) << "the lit white triangle at the centre";
    EXPECT_GT(At(pixels, 32, 32)[0], 50);

    const std::pair<std::string, int> expected[] = {
        {"material 'White' has the mesh surface 'Lit'. Draw it with ProceduralContext::DrawTriangles", 1},
        {"a procedural item with material 'Lines' pushed " + std::to_string(linesShader->pushConstantSize + 1) + " B -> a declared " +
             std::to_string(linesShader->pushConstantSize) + " B. Dropped",
         2},
        {"a procedural item's indirect draw read arguments it didn't declare as an IndirectArgument read. Dropped", 1},
    };
    const auto records = capture.Take();
    for (const auto& entry : expected)
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const auto& record) { return record.Message.find(entry.first) != std::string::npos; }),
                  entry.second)
            << entry.first;
}

// Wireframe: the quad's edges in the wireframe colour, its inside left at the clear colour.
TEST_F(RenderSceneTest, WireframeViewDrawsEdgesOnly)
{
    AddQuad({0, 0, 0}, &white);
    AddSun(1.0f);
    const std::vector<uint8_t> pixels = DrawView(1, 0xFF0000FFu); // red
    ASSERT_EQ(pixels.size(), size_t(64 * 64 * 4));
    EXPECT_EQ(At(pixels, 26, 30)[2], 255) << "inside the quad, off its edges and diagonal";
    EXPECT_EQ(At(pixels, 26, 30)[0], 0);
    int red = 0;
    for (int x = 12; x < 24; ++x)
        red += At(pixels, x, 32)[0] > 200 && At(pixels, x, 32)[2] < 50;
    EXPECT_GE(red, 1) << "the left edge crosses the middle row";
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
        const DrawItem item = ComputeDrawItem(chunked[i], false);
        if (i > 0)
        {
            ASSERT_FALSE(DrawItemLess(item, ComputeDrawItem(chunked[i - 1], false))) << i;
        }
        if (!single.empty())
        {
            const DrawItem other = ComputeDrawItem(single[i], false);
            EXPECT_TRUE(item.key0 == other.key0 && item.key1 == other.key1 && item.key2 == other.key2) << i;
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

TEST(RenderSceneHelpers, LightsSortDirectionalFirstAndKeepTheBudget)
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

TEST(RenderSceneHelpers, DrawItemsOrderByTheThreeKeys)
{
    MeshAsset meshA, meshB;
    ShaderAsset shader;
    MaterialAsset material;
    auto make = [&](uint8_t blend, int32_t priority, float distance, MeshAsset* mesh, uint32_t submesh) {
        DrawRecord record;
        record.binding.shader = &shader;
        record.binding.material = &material;
        record.binding.state.blend = blend;
        record.binding.sortingPriority = priority;
        record.distanceSquared = distance;
        record.mesh = mesh;
        record.submesh = submesh;
        return record;
    };
    // Each row must come after the one before it.
    const DrawRecord rows[] = {
        make(0, -5, 900.0f, &meshB, 3),   // a lower priority first, whatever its distance
        make(0, 0, 1.0f, &meshB, 7),      // near bucket before far
        make(0, 0, 1.0f, &meshB, 70000),  // same bucket and mesh: by submesh
        make(0, 0, 1000.0f, &meshA, 0),   // far bucket
        make(1, -1, 1.0f, &meshA, 0),     // transparent after every opaque draw; priority first
        make(1, 0, 100.0f, &meshA, 0),    // then farthest first
        make(1, 0, 4.0f, &meshA, 0),
    };
    for (size_t i = 1; i < std::size(rows); ++i)
        EXPECT_TRUE(DrawItemLess(ComputeDrawItem(rows[i - 1], false), ComputeDrawItem(rows[i], false))) << i;

    DrawRecord opaque = make(0, 0, 1.0f, &meshA, 70000);
    const DrawItem base = ComputeDrawItem(opaque, false);
    EXPECT_EQ(base.key0, 0x80000000ull);
    EXPECT_EQ(base.key1, shader.GetHandle() << 32 | (material.GetHandle() & 0xFFFFFFFFu));
    EXPECT_EQ(base.key2 >> 2 & 0xFFFFu, 65535u) << "submeshes past 65535 share the last value";
    EXPECT_EQ(base.key2 & 3u, 0u);
    opaque.frontCounterClockwise = 1;
    opaque.castMode = ShadowCasting::TwoSided;
    EXPECT_EQ(ComputeDrawItem(opaque, false).key2 & 3u, 3u) << "mirrored bit 1, two-sided bit 0";
    EXPECT_EQ(ComputeDrawItem(opaque, true).key2 >> 50, 0u) << "shadow lists have no distance bucket";
    EXPECT_EQ(ComputeDrawItem(opaque, false).key2 >> 50, uint64_t(0x3F800000u >> 22));
    const DrawItem glass = ComputeDrawItem(make(1, 2, 9.0f, &meshA, 4), false);
    EXPECT_EQ(glass.key0, 1ull << 32 | 0x80000002ull);
    EXPECT_EQ(glass.key1 | glass.key2, 0u);
    EXPECT_EQ(glass.distance, -9.0f);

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
// A NaN distance (an object placed at NaN) must still leave the item order a strict weak order, or
// std::sort and the sample sort's bucket bounds misbehave. Items equal in every key, as transparent draws
// of one priority are, with distances 1, NaN, 2 and records 5, 3, 1.
TEST(RenderSceneHelpers, NaNDistancesKeepTheItemOrderConsistent)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    DrawItem near, lost, far;
    near.distance = 1.0f;
    near.record = 5;
    lost.distance = nan;
    lost.record = 3;
    far.distance = 2.0f;
    far.record = 1;
    const DrawItem items[] = {near, lost, far};
    for (const DrawItem& a : items)
    {
        EXPECT_FALSE(DrawItemLess(a, a));
        for (const DrawItem& b : items)
            for (const DrawItem& c : items)
            {
                if (DrawItemLess(a, b) && DrawItemLess(b, c))
                {
                    EXPECT_TRUE(DrawItemLess(a, c)) << a.record << " < " << b.record << " < " << c.record;
                }
            }
    }
    EXPECT_TRUE(DrawItemLess(far, lost)) << "NaN distances go after every number";
    lost.record = 9;
    DrawItem otherLost = lost;
    otherLost.record = 4;
    EXPECT_TRUE(DrawItemLess(otherLost, lost)) << "two NaN distances fall back to the record";
}

TEST(RenderSceneHelpers, ViewRecordDepthParametersByProjection)
{
    RenderState state;
    state.viewTimeOverride = 1;
    state.viewTime = 2.0;
    ViewRecord record{};
    BuildViewRecord(state, record, Mat4::Identity(), Mat4::Identity(), 64, 32);
    // An identity projection counts as orthographic: A = 1 / 1 + B, B = -0.
    EXPECT_EQ(record.orthographic, 1.0f);
    EXPECT_EQ(record.depthParams[0], 1.0f);
    EXPECT_EQ(record.depthParams[1], 0.0f);
    EXPECT_TRUE(std::signbit(record.depthParams[1]));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(record.inverseViewProjection[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
    EXPECT_FLOAT_EQ(record.sinTime, std::sin(2.0f));
    EXPECT_EQ(record.deltaTime, 0.0f) << "an overridden view time has no delta";
    EXPECT_EQ(record.targetSize[0], 64.0f);
    EXPECT_EQ(record.targetSize[1], 32.0f);

    // A reversed-depth perspective: B = -p32 / p22, A = p32 / (1 - p22).
    const Mat4 perspective = PerspectiveReversed(60.0f, 2.0f, 0.1f, 100.0f);
    BuildViewRecord(state, record, Mat4::Identity(), perspective, 64, 32);
    const float p22 = perspective.m[10], p32 = perspective.m[14];
    EXPECT_EQ(record.orthographic, 0.0f);
    EXPECT_FLOAT_EQ(record.depthParams[1], -p32 / p22);
    EXPECT_FLOAT_EQ(record.depthParams[0], p32 / (1.0f - p22));
    EXPECT_FLOAT_EQ(record.inverseProjectionScale[1], 1.0f / perspective.m[5]);
    Mat4 flat = Mat4::Identity();
    flat.m[10] = 0.0f;
    BuildViewRecord(state, record, Mat4::Identity(), flat, 1, 1);
    EXPECT_EQ(record.depthParams[0], 0.0f);
    EXPECT_EQ(record.depthParams[1], 0.0f);
}

TEST(RenderSceneHelpers, GlobalBlockTakesMatchingValuesThatFit)
{
    RenderState state;
    auto global = [&](const char* name, uint8_t kind, float x, int32_t integer) {
        GlobalShaderValue value;
        value.name = name;
        value.hash = GlobalNameHash(name);
        value.kind = kind;
        value.value[0] = x;
        value.value[1] = x + 1;
        value.value[2] = x + 2;
        value.value[3] = x + 3;
        value.integer = integer;
        state.globalValues.push_back(value);
    };
    global("_Wind", 1, 2.0f, 0);      // a float
    global("_Tint", 4, 10.0f, 0);     // a vec4
    global("_Count", 5, 0.0f, 7);     // an int
    global("_Outside", 4, 5.0f, 0);
    ShaderConstantBlock block;
    block.set = 0;
    block.binding = 10;
    block.size = 48;
    // {name, kind, offset, size}: a vec4 fed by a float, a vec2 fed by a vec4, an int, an int fed a float
    // (stays zero), and a member reaching past the block (skipped).
    block.members = {{"_Wind", 4, 0, 16}, {"_Tint", 2, 16, 8}, {"_Count", 5, 24, 4}, {"_Wind", 5, 28, 4}, {"_Outside", 4, 40, 16}};
    std::array<uint8_t, 48> bytes;
    bytes.fill(0xCD);
    FillGlobalBlock(state, block, bytes.data());
    float floats[12];
    std::memcpy(floats, bytes.data(), sizeof(floats));
    EXPECT_EQ(floats[0], 2.0f);
    EXPECT_EQ(floats[1], 0.0f) << "a float fills one component of a vec4, the rest stays zero";
    EXPECT_EQ(floats[3], 0.0f);
    EXPECT_EQ(floats[4], 10.0f);
    EXPECT_EQ(floats[5], 11.0f);
    int32_t count = 0, mismatched = -1;
    std::memcpy(&count, bytes.data() + 24, 4);
    std::memcpy(&mismatched, bytes.data() + 28, 4);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(floats[10], 0.0f);
    EXPECT_EQ(floats[11], 0.0f);
}

// A procedural renderer on a scene object declares its item in the frame's graph build and records it in
// the view's scene pass: its full-screen copy of the white fallback covers the clear colour. A wireframe
// view draws no procedural item. A renderer added while the renderers declare waits for the next frame.
TEST_F(RenderSceneTest, ProceduralRendererDeclaresAndDrawsInTheScenePass)
{
    MaterialAsset copy;
    SceneTestProcedural* renderer = AddCopyProcedural(copy);
    ASSERT_NE(renderer, nullptr);
    SceneObject* object = const_cast<SceneObject*>(renderer->GetOwner());
    renderer->spawnWhileDeclaring = true;
    auto* quiet = dynamic_cast<SceneTestProcedural*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<SceneTestProcedural>())));
    ASSERT_NE(quiet, nullptr);

    const std::vector<uint8_t> pixels = DrawView();
    EXPECT_EQ(renderer->declares, 1);
    EXPECT_EQ(quiet->declares, 1) << "the renderer after the one adding renderers still declares";
    EXPECT_EQ(renderer->drawn, 1);
    for (const auto& [x, y] : {std::pair{1, 1}, std::pair{32, 32}, std::pair{62, 40}})
    {
        EXPECT_EQ(At(pixels, x, y)[0], 255) << x << "," << y;
        EXPECT_EQ(At(pixels, x, y)[2], 255) << x << "," << y;
    }

    const std::vector<uint8_t> wire = DrawView(1);
    ASSERT_EQ(wire.size(), size_t(64 * 64 * 4));
    EXPECT_EQ(renderer->declares, 2);
    EXPECT_EQ(renderer->drawn, 1) << "no procedural item in a wireframe view";
    EXPECT_EQ(GetState()->procedural.items.size(), 10u) << "the renderers added while declaring declare in the next frame";
    EXPECT_EQ(At(wire, 32, 32)[0], 0);
    EXPECT_EQ(At(wire, 32, 32)[2], 255);
}

// A procedural renderer in a level of detail draws only while its level is chosen (a group without
// bounds has height 0: a threshold of 0 is reached, 0.5 is not).
TEST_F(RenderSceneTest, ProceduralRendererInALodLevelDrawsByTheChoice)
{
    MaterialAsset copy;
    SceneTestProcedural* renderer = AddCopyProcedural(copy);
    ASSERT_NE(renderer, nullptr);
    SceneObject* object = const_cast<SceneObject*>(renderer->GetOwner());
    auto* group = dynamic_cast<LODGroup*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<LODGroup>())));
    ASSERT_NE(group, nullptr);
    group->_levels.resize(1);
    group->_levels[0].objects.push_back(Handle<SceneObject>(object->GetHandle()));
    for (const auto& [threshold, draws] : {std::pair{0.5f, 0}, std::pair{0.0f, 1}})
    {
        SCOPED_TRACE(threshold);
        group->_levels[0].screenRelativeHeight = threshold;
        renderer->drawn = 0;
        DrawView();
        EXPECT_EQ(renderer->drawn, draws);
    }
}

TEST_F(RenderSceneTest, ProceduralDeclarationsAreCheckedAndFiled)
{
    using RHI::ResourceState;
    ProceduralLists lists;
    ProceduralDeclaration declaration{&lists, lists.AddRenderer(42)};
    const uint64_t buffer = 7 | uint64_t(1) << 32;
    Testing::ScopedLogCapture capture;
    declaration.Read(buffer, ResourceState::ShaderResource); // before any item
    declaration.SetBounds({0, 0, 0}, {1, -1, 1});
    EXPECT_EQ(lists.items[0].boundsValid, 0);
    declaration.SetBounds({0, 0, 0}, {1, 1, std::nanf("")});
    EXPECT_EQ(lists.items[0].boundsValid, 0);
    declaration.SetBounds({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(lists.items[0].boundsValid, 1);

    EXPECT_EQ(declaration.AddViewStep(), 0u);
    declaration.Read(buffer, ResourceState::UnorderedAccess);   // a step read
    declaration.Write(buffer, ResourceState::ShaderResource);   // refused: not a write state
    declaration.Write(buffer, ResourceState::UnorderedAccess);
    EXPECT_EQ(declaration.AddItem(5, {1, 2, 3}, ShadowCasting::TwoSided), 0u);
    declaration.Read(buffer, ResourceState::IndirectArgument);  // now an item read
    declaration.Read(buffer, ResourceState::UnorderedAccess);   // refused for a draw
    declaration.Read(0, ResourceState::ShaderResource);         // refused: no buffer
    declaration.Write(buffer, ResourceState::UnorderedAccess);  // refused outside a step
    EXPECT_EQ(declaration.AddItem(6, {}, ShadowCasting::On), 1u);

    ASSERT_EQ(lists.viewSteps.size(), 1u);
    EXPECT_EQ(lists.viewSteps[0].accessCount, 2u);
    EXPECT_EQ(lists.viewSteps[0].writes, 1);
    ASSERT_EQ(lists.materialEntries.size(), 2u);
    EXPECT_EQ(lists.materialEntries[0].readCount, 1u);
    EXPECT_EQ(lists.itemReads[0].state, ResourceState::IndirectArgument);
    EXPECT_EQ(lists.materialEntries[1].firstRead, 1u);
    EXPECT_EQ(lists.items[0].materialCount, 2u);
    EXPECT_EQ(lists.items[0].stepCount, 1u);

    const std::vector<std::string> expected = {
        "a procedural renderer declared a read before its 1st item or step. Dropped",
        "a procedural view step declared a write of a buffer in a state a step can't write it in. Dropped",
        "a procedural item declared a read of a buffer in a state a draw can't read it in (should be ShaderResource or "
        "IndirectArgument). Dropped",
        "a procedural item declared a read of an invalid buffer in a state a draw can't read it in (should be ShaderResource "
        "or IndirectArgument). Dropped",
        "a procedural renderer declared a write outside a view step (draws write nothing). Dropped",
    };
    std::vector<std::string> messages;
    for (const auto& record : capture.Take())
        messages.push_back(record.Message);
    EXPECT_EQ(messages, expected);
}

// The frame's procedural lists as a view's gathering sees them, built by hand: one renderer per AddItem
// call, world side, scene 7, no bounds unless given. Materials and shaders live as long as the lists.
struct ViewProcLists
{
    std::unique_ptr<RenderState> state = std::make_unique<RenderState>();
    std::vector<std::unique_ptr<ShaderAsset>> shaders;
    std::vector<std::unique_ptr<MaterialAsset>> materials;

    // A material over a procedural program (no template) reading the scene inputs, blending or not,
    // with or without a procedural vertex program.
    uint64_t Material(uint8_t sceneInputs, bool blended, bool vertexProgram = true)
    {
        auto& shader = *shaders.emplace_back(std::make_unique<ShaderAsset>());
        shader.sceneInputs = sceneInputs;
        shader.state.blend = blended ? uint8_t(RHI::BlendMode::Alpha) : uint8_t(RHI::BlendMode::Opaque);
        shader.variants.emplace_back();
        if (vertexProgram)
            shader.variants.back().programs[size_t(ShaderProgram::ProceduralVertex)] = {0x07230203u};
        auto& material = *materials.emplace_back(std::make_unique<MaterialAsset>());
        material.shader = shader.GetHandle();
        return material.GetHandle();
    }
    ProceduralLists::Item& Add(std::initializer_list<std::pair<uint64_t, ShadowCasting>> entries, const TypeInfo* type = nullptr)
    {
        ProceduralLists& lists = state->procedural;
        ProceduralDeclaration declaration{&lists, lists.AddRenderer(1000 + lists.items.size())};
        for (const auto& [material, casting] : entries)
            declaration.AddItem(material, {}, casting);
        lists.items.back().scene = 7;
        lists.items.back().type = type != nullptr ? type : TypeOf<SceneTestProcedural>();
        return lists.items.back();
    }
    ViewProceduralRange Gather(std::span<const uint64_t> exclusions = {}, std::span<const uint64_t> scenes = {}, uint32_t mask = ~0u)
    {
        ViewProceduralRange range;
        GatherViewProcedurals(range, *state, false, scenes, exclusions, ViewProcViewProjection(), mask, LodViewParams{});
        return range;
    }
    // Looking along +z from (0, 0, -4): the box around the origin is in view, the one at x = 100 isn't.
    static Mat4 ViewProcViewProjection()
    {
        return Mat4::Multiply(PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f), Mat4::Translation({0, 0, 4}));
    }
};

// Which items a view sees, and what it counts: items without material entries, of the other isolation,
// of another scene or of an excluded type (the renderer's own or a base of it) are never seen nor counted;
// layers, frustum and a level of detail cull and count.
TEST(RenderSceneHelpers, ViewProceduralsSeeAndCountByTheViewsRules)
{
    struct Case
    {
        const char* what;
        bool entries;
        uint8_t isolated;
        uint64_t scene;
        uint32_t layers;
        float x; // the box's centre; NaN: no bounds
        uint64_t exclude;
        bool lodSlotPastStates;
        uint8_t seen, visible;
        uint32_t culled;
    };
    const uint64_t derived = TypeOf<SceneTestProcedural>()->Hash;
    const uint64_t base = TypeOf<ProceduralRenderer>()->Hash;
    const uint64_t unrelated = TypeOf<MeshRenderer>()->Hash;
    const float none = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"in view", true, 0, 7, 1, 0.0f, 0, false, 1, 1, 0},
        {"no bounds is never frustum-culled", true, 0, 7, 1, none, 0, false, 1, 1, 0},
        {"no material entries", false, 0, 7, 1, 0.0f, 0, false, 0, 0, 0},
        {"isolated item in a world view", true, 1, 7, 1, 0.0f, 0, false, 0, 0, 0},
        {"scene not listed", true, 0, 8, 1, 0.0f, 0, false, 0, 0, 0},
        {"own type excluded", true, 0, 7, 1, 0.0f, derived, false, 0, 0, 0},
        {"base type excluded", true, 0, 7, 1, 0.0f, base, false, 0, 0, 0},
        {"unrelated type excluded", true, 0, 7, 1, 0.0f, unrelated, false, 1, 1, 0},
        {"layers miss the mask", true, 0, 7, 2, 0.0f, 0, false, 1, 0, 1},
        {"outside the frustum", true, 0, 7, 1, 100.0f, 0, false, 1, 0, 1},
        {"LOD slot past the group states", true, 0, 7, 1, 0.0f, 0, true, 1, 1, 0},
    };
    const uint64_t scenes[] = {7};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ViewProcLists lists;
        const uint64_t material = lists.Material(0, false);
        ProceduralLists::Item& item =
            c.entries ? lists.Add({{material, ShadowCasting::On}}) : lists.Add({});
        item.isolated = c.isolated;
        item.scene = c.scene;
        item.layerMask = c.layers;
        if (c.x == c.x)
        {
            item.boundsMin = {c.x - 0.5f, -0.5f, -0.5f};
            item.boundsMax = {c.x + 0.5f, 0.5f, 0.5f};
            item.boundsValid = 1;
        }
        if (c.lodSlotPastStates)
        {
            lists.state->lodMembers[item.renderer] = LODMember{3, 1, 1};
            lists.state->lodMemberTotal = 1;
        }
        lists.state->procedural.visible = {99, 98}; // earlier views' ranges
        const uint64_t exclusions[] = {c.exclude};
        const ViewProceduralRange range = lists.Gather(c.exclude != 0 ? std::span<const uint64_t>(exclusions) : std::span<const uint64_t>{},
                                                       scenes, 1);
        EXPECT_EQ(range.first, 2u) << "the range starts after the earlier views'";
        EXPECT_EQ(range.count, uint32_t(c.visible));
        EXPECT_EQ(item.seen, c.seen);
        EXPECT_EQ(item.visible, c.visible);
        EXPECT_EQ(lists.state->proceduralCounters[0], uint32_t(c.visible));
        EXPECT_EQ(lists.state->proceduralCounters[1], c.culled);
    }
}

// The scene inputs a view's items read: depth and normals whenever a material reads them, colour only
// from a blended material (an opaque item draws before the opaque colour is copied); the consumers' bits
// join unless the view asks for none; the depth-writer flag comes from an opaque item with a procedural
// vertex program that isn't shadows-only.
TEST(RenderSceneHelpers, ViewProceduralSceneInputsAndDepthWriters)
{
    struct Case
    {
        const char* what;
        uint8_t reads;
        bool blended;
        bool vertexProgram;
        ShadowCasting casting;
        uint8_t bits;
        uint8_t depthWriter;
    };
    const Case cases[] = {
        {"opaque reads colour and depth", SceneInputColor | SceneInputDepth, false, true, ShadowCasting::On, SceneInputDepth, 1},
        {"blended reads colour", SceneInputColor, true, true, ShadowCasting::On, SceneInputColor, 0},
        {"blended reads normals", SceneInputNormals, true, true, ShadowCasting::On, SceneInputNormals, 0},
        {"opaque without a vertex program", 0, false, false, ShadowCasting::On, 0, 0},
        {"opaque shadows-only", 0, false, true, ShadowCasting::ShadowsOnly, 0, 0},
        {"opaque casting nothing still writes depth", 0, false, true, ShadowCasting::Off, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ViewProcLists lists;
        lists.Add({{lists.Material(c.reads, c.blended, c.vertexProgram), c.casting}});
        const ViewProceduralRange range = lists.Gather();
        EXPECT_EQ(range.count, 1u);
        EXPECT_EQ(range.sceneInputs, c.bits);
        EXPECT_EQ(range.depthWriter, c.depthWriter);
    }

    // A consumer in view reading the scene colour: its bit joins only while the view asks the consumers.
    ViewProcLists lists;
    lists.Add({{lists.Material(SceneInputDepth, false), ShadowCasting::On}});
    SceneInputConsumer consumer;
    consumer.bits = SceneInputColor;
    consumer.layerMask = 1;
    consumer.scene = 7;
    lists.state->sceneInputConsumers.push_back(consumer);
    consumer.isolated = 1; // never seen by a world view
    consumer.bits = SceneInputNormals;
    lists.state->sceneInputConsumers.push_back(consumer);
    for (const bool off : {false, true})
    {
        ViewProceduralRange range, casters;
        GatherViewVisibility(*lists.state, false, {}, {}, Mat4::Translation({0, 0, 4}), PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f),
                             {0, 0, -4}, ~0u, 1, off, false, range, casters);
        EXPECT_EQ(range.sceneInputs, off ? SceneInputDepth : SceneInputDepth | SceneInputColor) << "consumer query off: " << off;
        EXPECT_EQ(casters.count, 0u) << "a view casting no shadows has no casters";
    }
}

// Casters: an item casts when one of its entries isn't Off; no frustum test (the shadow views cull), but
// the view's layers, isolation and exclusions hold. A caster range's records skip the Off entries.
TEST(RenderSceneHelpers, ProceduralCastersSkipOffEntriesAndIgnoreTheFrustum)
{
    ViewProcLists lists;
    const uint64_t material = lists.Material(0, false);
    // The base type is kept while its derived type is left out: exclusions follow base links upward only.
    const TypeInfo* base = TypeOf<ProceduralRenderer>();
    lists.Add({{material, ShadowCasting::Off}}, base);                                      // 0: casts nothing
    lists.Add({{material, ShadowCasting::Off}, {material, ShadowCasting::TwoSided}}, base); // 1: casts
    ProceduralLists::Item& far = lists.Add({{material, ShadowCasting::On}}, base);          // 2: out of view, casts
    far.boundsMin = {99, -1, -1};
    far.boundsMax = {101, 1, 1};
    far.boundsValid = 1;
    lists.Add({{material, ShadowCasting::ShadowsOnly}}, base).layerMask = 2; // 3: other layers
    lists.Add({{material, ShadowCasting::On}});                              // 4: excluded type
    const uint64_t exclusions[] = {TypeOf<SceneTestProcedural>()->Hash};
    ViewProceduralRange casters;
    GatherProceduralCasters(casters, *lists.state, false, {}, exclusions, 1, LodViewParams{});
    const std::span<const uint32_t> items = ProceduralRangeItems(*lists.state, casters);
    EXPECT_EQ(std::vector<uint32_t>(items.begin(), items.end()), (std::vector<uint32_t>{1, 2}));
    std::vector<ProceduralDrawRecord> records;
    ExpandProceduralCasters(*lists.state, items, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(lists.state->procedural.materialEntries[records[0].entry].casting, ShadowCasting::TwoSided);
    EXPECT_EQ(records[1].renderer, 2u);
    EXPECT_EQ(lists.state->proceduralCounters[0] + lists.state->proceduralCounters[1], 0u) << "casters are not counted";
}

// Two views of one frame, one leaving out the procedural renderer's base type: the item is absent from
// that view's pixels and draws in the other; the statistics count it once as visible, never as culled.
TEST_F(RenderSceneTest, ExcludedProceduralTypeIsLeftOutOfOneViewOnly)
{
    MaterialAsset copy;
    SceneTestProcedural* renderer = AddCopyProcedural(copy);
    ASSERT_NE(renderer, nullptr);
    const uint32_t other = CreateView(uint64_t(64) | uint64_t(64) << 32);
    ASSERT_NE(other, 0u);
    const uint64_t excluded[] = {TypeOf<ProceduralRenderer>()->Hash};
    ViewSubmission leaving = SceneTestSubmission();
    leaving.extras = excluded;
    SubmitView(view, leaving);
    SubmitView(other, SceneTestSubmission());
    RenderAll(nullptr, nullptr);
    std::vector<uint8_t> without, with;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(view, without, size));
    ASSERT_TRUE(ReadViewColor(other, with, size));
    EXPECT_EQ(At(without, 32, 32)[0], 0) << "the clear colour where the excluded item would be";
    EXPECT_EQ(At(without, 32, 32)[2], 255);
    EXPECT_EQ(At(with, 32, 32)[0], 255) << "the item's white copy in the other view";
    EXPECT_EQ(At(with, 32, 32)[1], 255);
    EXPECT_EQ(renderer->drawn, 1);
    const RenderStatistics stats = GetStatistics();
    EXPECT_EQ(stats.visibleProceduralItems, 1u);
    EXPECT_EQ(stats.culledProceduralItems, 0u);
    DestroyView(other);
}

TEST(RenderSceneHelpers, TransparentProceduralItemsMergeBackToFront)
{
    DrawRecord mesh; // a transparent mesh of priority 0 at distance 5
    mesh.binding.state.blend = 1;
    mesh.distanceSquared = 25.0f;
    struct Case
    {
        int32_t priority;
        float distance;
        bool first;
    };
    const Case cases[] = {{0, 10.0f, true}, {0, 2.0f, false}, {-1, 1.0f, true}, {1, 100.0f, false}};
    for (const Case& c : cases)
    {
        ProceduralDrawRecord item;
        item.transparent = 1;
        item.priority = c.priority;
        item.distanceSquared = c.distance * c.distance;
        EXPECT_EQ(ProceduralDrawsBefore(item, mesh), c.first) << c.priority << " at " << c.distance;
    }
}

TEST(RenderSceneHelpers, MeshShadersAreClassifiedInOrder)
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

TEST(RenderSceneHelpers, BoundsAreTheBoxAroundTheTransformedBox)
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
// A view step runs before the view draws: it copies the item's draw arguments in, so the item covers
// the view only when its step ran first. A step that writes nothing is dropped with a warning.
TEST_F(RenderSceneTest, ViewStepsRunBeforeTheViewsDraws)
{
    RHI::Device& device = *GetDevice();
    const auto makeBuffer = [&](uint8_t usage, const char* name, uint32_t vertices) {
        RHI::BufferDesc desc;
        desc.size = 16;
        desc.usage = usage;
        desc.name = name;
        const RHI::BufferHandle buffer = RHI::CreateBufferResource(device, &desc);
        const uint32_t arguments[4] = {vertices, vertices != 0 ? 1u : 0u, 0, 0};
        RHI::UploadBuffer(device, buffer, {reinterpret_cast<const uint8_t*>(arguments), sizeof(arguments)}, 0);
        return buffer;
    };
    const RHI::BufferHandle source = makeBuffer(RHI::BufferUsage::TransferSrc | RHI::BufferUsage::TransferDst, "StepSource", 3);
    const RHI::BufferHandle arguments =
        makeBuffer(RHI::BufferUsage::TransferDst | RHI::BufferUsage::Indirect, "StepArguments", 0);
    ASSERT_TRUE(source && arguments);
    MaterialAsset copy;
    SceneTestProcedural* renderer = AddCopyProcedural(copy);
    ASSERT_NE(renderer, nullptr);
    renderer->stepSource = source.Value;
    renderer->stepArguments = arguments.Value;

    Testing::ScopedLogCapture capture;
    const std::vector<uint8_t> pixels = DrawView();
    const uint8_t* centre = At(pixels, 32, 32);
    EXPECT_EQ(centre[0] + centre[1] + centre[2], 3 * 255) << "the copied arguments drew the white triangle";
    EXPECT_EQ(renderer->steps, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 64}})) << "the writing step, once, for the view";
    const FrameGraph& graph = GetState()->frameGraph;
    uint32_t stepPass = graph.GetPassCount(), scenePass = graph.GetPassCount();
    for (uint32_t i = 0; i < graph.GetPassCount(); ++i)
    {
        const std::string_view name = graph.GetPass(i)->name;
        if (name == "Render.View.Procedural")
            stepPass = std::min(stepPass, i);
        if (name == "Render.View.Scene")
            scenePass = std::min(scenePass, i);
    }
    EXPECT_LT(stepPass, scenePass);
    const auto records = capture.Take();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& record) { return record.Message == "a procedural renderer's view step 0 writes nothing. Dropped"; }),
              1);

    DrawView(1); // wireframe views run no steps
    EXPECT_EQ(renderer->steps.size(), 1u);

    // A capture row's camera runs them as well, before its scene draws the item.
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", scene, 0));
    eye->SetLocalPosition({0, 0, -4});
    const uint64_t camera = eye->AddComponent(TypeOf<Camera>());
    SetViewCameras(view, std::span<const uint64_t>(&camera, 1));
    RHI::UploadBuffer(device, arguments, std::vector<uint8_t>(16, 0), 0); // nothing drawn unless the step copies again
    RenderAll(nullptr, nullptr);
    EXPECT_EQ(renderer->steps, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 64}, {1, 64}}));
    std::vector<uint8_t> captured;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(view, captured, size));
    const uint8_t* capturedCentre = At(captured, 32, 32);
    EXPECT_EQ(capturedCentre[0] + capturedCentre[1] + capturedCentre[2], 3 * 255);

    // So does a window camera, before its shadows and its scene.
    WindowDesc desc;
    desc.size = {48, 48};
    const uint64_t window = WindowSystem::Create(desc);
    ASSERT_NE(window, 0u);
    dynamic_cast<Camera*>(ObjectRegistry::Resolve(camera))->_targetWindow = Handle<Object>(window);
    RenderAll(nullptr, nullptr);
    EXPECT_EQ(renderer->steps.back(), (std::pair<uint32_t, uint32_t>{1, 48}));
    const auto firstPass = [&graph](std::string_view wanted) {
        for (uint32_t i = 0; i < graph.GetPassCount(); ++i)
            if (graph.GetPass(i)->name == wanted)
                return int32_t(i);
        return -1;
    };
    const int32_t windowStep = firstPass("Render.View.Procedural");
    const int32_t windowShadow = firstPass("Render.Window.Shadow");
    const int32_t windowScene = firstPass("Render.Window.Scene");
    ASSERT_GE(windowStep, 0);
    EXPECT_LT(windowStep, windowScene);
    if (windowShadow >= 0)
    {
        EXPECT_LT(windowStep, windowShadow) << "the step writes what the shadow pass's casters read";
    }
    SceneSystem::DestroyObject(eye->GetHandle());
    WindowSystem::Close(window);
    SceneSystem::DestroyObject(renderer->GetOwner()->GetHandle());
    RHI::DestroyResource(device, source);
    RHI::DestroyResource(device, arguments);
}
} // namespace
TEST_F(RenderSceneTest, ObjectShadowCollectsTheCastersOfItsSubtree)
{
    MeshRenderer* ownerRenderer = AddQuad({0, 0, 0}, nullptr);
    SceneObject* owner = ownerRenderer->GetOwner();
    owner->AddComponent(TypeOf<ObjectShadow>());
    auto child = [&](const char* name, uint64_t parent, const Vec3& position) {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, scene, parent));
        object->SetLocalPosition(position);
        auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<MeshRenderer>())));
        renderer->_mesh = Handle<MeshAsset>(&quad);
        return renderer;
    };
    MeshRenderer* near = child("Near", owner->GetHandle(), {5, 0, 0});
    MeshRenderer* grandchild = child("Below", near->GetOwner()->GetHandle(), {0, 3, 0});
    child("Off", owner->GetHandle(), {40, 0, 0})->_castShadows = ShadowCasting::Off;
    child("OtherLayer", owner->GetHandle(), {40, 0, 0})->_renderingLayerMask = 2;
    child("Hidden", owner->GetHandle(), {40, 0, 0})->GetOwner()->SetActive(false);
    MeshRenderer* nested = child("Nested", owner->GetHandle(), {40, 0, 0});
    nested->GetOwner()->AddComponent(TypeOf<ObjectShadow>()); // drawn only into its own shadow
    child("UnderNested", nested->GetOwner()->GetHandle(), {0, 0, 0});

    std::vector<uint64_t> casters{99};
    Vec3 boundsMin, boundsMax;
    ASSERT_TRUE(CollectObjectShadowCasters(*owner, 1, casters, boundsMin, boundsMax));
    EXPECT_EQ(casters, (std::vector<uint64_t>{99, ownerRenderer->GetHandle(), near->GetHandle(), grandchild->GetHandle()}));
    EXPECT_NEAR(boundsMin.x, -1.0f, 1e-5f);
    EXPECT_NEAR(boundsMax.x, 6.0f, 1e-5f);
    EXPECT_NEAR(boundsMax.y, 4.0f, 1e-5f);

    // The nested shadow collects its own subtree; nothing meeting the mask collects nothing and keeps the list.
    std::vector<uint64_t> own;
    ASSERT_TRUE(CollectObjectShadowCasters(*nested->GetOwner(), 1, own, boundsMin, boundsMax));
    EXPECT_EQ(own.size(), 2u);
    EXPECT_FALSE(CollectObjectShadowCasters(*owner, 4, casters, boundsMin, boundsMax));
    EXPECT_EQ(casters.size(), 4u);
}

TEST_F(RenderSceneTest, DepthRangeOfAShadowedViewIsReadBackTwoFramesLater)
{
    RenderState& state = *GetState();
    ASSERT_TRUE(state.shadowAtlas && state.punctualShadowAtlas && state.profile.shadowDistance > 0.0f);
    ASSERT_TRUE(HasDepthRangeShaders());
    MeshRenderer* quad = AddQuad({0, 0, 0}, &white);
    AddSun(1.0f);
    Mat4 orthographic;
    std::fill(std::begin(orthographic.m), std::end(orthographic.m), 0.0f);
    orthographic.m[0] = orthographic.m[5] = 0.25f; // 8 x 8 units
    orthographic.m[10] = -1.0f / 99.9f;             // near 0.1, far 100, reversed
    orthographic.m[14] = 100.0f / 99.9f;
    orthographic.m[15] = 1.0f;
    struct Case
    {
        const char* name;
        bool perspective;
        float quadZ;
        float farthest; // the quad's view distance; the cleared rest of the depth counts for nothing
    };
    const Case cases[] = {
        {"perspective", true, 0.0f, 4.0f},
        {"perspective, farther", true, 3.0f, 7.0f},
        {"orthographic", false, 5.0f, 9.0f},
    };
    const uint64_t key = uint64_t(view) | uint64_t(1) << 63;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        quad->GetOwner()->SetLocalPosition({0, 0, c.quadZ});
        ViewSubmission submission = SceneTestSubmission();
        if (!c.perspective)
            submission.projection = orthographic;
        // Claimed in frame n, read back in frame n + 2 (the first case starts with nothing in flight).
        for (int frame = 0; frame < 3; ++frame)
        {
            EXPECT_FALSE(&c == cases && state.depthRanges.contains(key)) << "read back in frame n + " << frame;
            SubmitView(view, submission);
            RenderAll(nullptr, nullptr);
        }
        ASSERT_TRUE(state.depthRanges.contains(key));
        EXPECT_NEAR(state.depthRanges[key].first, c.farthest, 0.02f);
    }

    // A window camera's range is kept under the camera.
    quad->GetOwner()->SetLocalPosition({0, 0, 2});
    WindowDesc desc;
    desc.size = {48, 32};
    const uint64_t window = WindowSystem::Create(desc);
    ASSERT_NE(window, 0u);
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", scene, 0));
    eye->SetLocalPosition({0, 0, -4});
    auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(eye->AddComponent(TypeOf<Camera>())));
    ASSERT_NE(camera, nullptr);
    camera->_targetWindow = Handle<Object>(window);
    for (int frame = 0; frame < 3; ++frame)
        RenderAll(nullptr, nullptr);
    ASSERT_TRUE(state.depthRanges.contains(camera->GetHandle()));
    EXPECT_NEAR(state.depthRanges[camera->GetHandle()].first, 6.0f, 0.02f);
    SceneSystem::DestroyObject(eye->GetHandle());
    WindowSystem::Close(window);
}

// A shader in use follows its changed source: a good change is drawn from the next frame, a broken one
// keeps the last good programs, and paths that are not its own change nothing.
TEST_F(RenderSceneTest, ChangedShaderSourceIsHotReloaded)
{
    const fs::path file = Root / "Assets" / "HotTint.glsl";
    const auto write = [&](const char* body) {
        std::ofstream(file) << "#pragma quillfern_template surface\n"
                               "void QuillfernSurface(inout qfnSurface surface) { "
                            << body << " }\n";
    };
    write("surface.baseColor = vec4(1, 0, 0, 1);");
    ShaderAsset tint;
    tint.virtualPath = "project://Assets/HotTint.glsl";
    ASSERT_TRUE(tint.Import(file.string()));
    // An import artifact it reads changes whenever anything imports: that never reloads it.
    const std::string artifact = (Root / "Library" / "Cache.glslh").string();
    tint.dependencies.push_back(artifact);
    MaterialAsset material;
    material.shader = tint.GetHandle();
    material.virtualPath = "project://Assets/HotTint.mat";
    AddQuad({0, 0, 0}, &material);
    AddSun(0.5f);
    std::vector<uint8_t> pixels = DrawView();
    EXPECT_NEAR(At(pixels, 32, 32)[0], 193, 3);
    EXPECT_LE(At(pixels, 32, 32)[1], 2);

    struct Case
    {
        const char* name;
        const char* body;        // written to the file first; null leaves it
        std::string queued;      // the changed path reported
        uint32_t version;        // the shader's version after the frame
        uint8_t red, green;      // the quad's centre
        const char* message;     // logged by the frame, "" for nothing
    };
    const std::string upper = [&] {
        std::string path = file.string();
        for (char& c : path)
            c = c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c)));
        return path;
    }();
    const Case cases[] = {
        {"unrelated path", "surface.baseColor = vec4(0, 1, 0, 1);", (Root / "Assets" / "Other.glsl").string(), 0, 193, 0, ""},
        {"library artifact", nullptr, artifact, 0, 193, 0, ""},
        {"its source, in another case and with backslashes", nullptr, upper, 1, 0, 193, "shader 'project://Assets/HotTint.glsl' hot-reloaded"},
        {"broken source", "surface.baseColor = vec4(0, 0, 1);", file.string(), 1, 0, 193,
         "shader 'project://Assets/HotTint.glsl' hot reload failed (using the last-good binary)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.body != nullptr)
            write(c.body);
        Testing::ScopedLogCapture capture;
        QueueShaderReload(c.queued);
        pixels = DrawView();
        EXPECT_EQ(tint.version, c.version);
        EXPECT_NEAR(At(pixels, 32, 32)[0], c.red, 3);
        EXPECT_NEAR(At(pixels, 32, 32)[1], c.green, 3);
        bool logged = false;
        for (const auto& record : capture.Take())
            logged = logged || record.Message == c.message;
        EXPECT_EQ(logged, *c.message != 0) << c.message;
    }
}

// With the profile asking for 4x MSAA a view and a window camera draw into multisampled targets that are
// resolved before the present pass: a slanted edge gets values between the quad's and the clear colour,
// where one sample gives only those two. The depth range of a view is measured on its multisampled depth.
TEST_F(RenderSceneTest, MultisampledTargetsResolveIntoSmoothEdges)
{
    RenderState& state = *GetState();
    ASSERT_TRUE(HasDepthRangeShaders());
    MeshRenderer* quad = AddQuad({0, 0, 0}, &white);
    quad->GetOwner()->SetLocalRotation(Quat::AngleAxis(30.0f, {0, 0, 1}));
    AddSun(0.5f);
    WindowDesc desc;
    desc.size = {64, 64};
    const uint64_t window = WindowSystem::Create(desc);
    ASSERT_NE(window, 0u);
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", scene, 0));
    eye->SetLocalPosition({0, 0, -4});
    auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(eye->AddComponent(TypeOf<Camera>())));
    ASSERT_NE(camera, nullptr);
    camera->_clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    camera->_targetWindow = Handle<Object>(window);
    // An inset in the top right quarter over a red clear colour: drawn into its own targets, resolved and
    // composited into the window's multisampled scene colour.
    SceneObject* insetEye = SceneObject::Resolve(SceneSystem::CreateObject("InsetEye", scene, 0));
    insetEye->SetLocalPosition({0, 0, -4});
    auto* inset = dynamic_cast<Camera*>(ObjectRegistry::Resolve(insetEye->AddComponent(TypeOf<Camera>())));
    ASSERT_NE(inset, nullptr);
    inset->_clearColor = {1.0f, 0.0f, 0.0f, 1.0f};
    inset->_viewportRect = {0.5f, 0.5f, 0.5f, 0.5f};
    inset->_priority = 1;
    inset->_targetWindow = Handle<Object>(window);

    // Pixels whose red lies strictly between the clear colour's (0) and the lit quad's (193).
    const auto between = [](const std::vector<uint8_t>& pixels) {
        size_t count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            count += pixels[i] > 8 && pixels[i] < 185 ? 1 : 0;
        return count;
    };
    const auto passCount = [&](std::string_view name) {
        size_t count = 0;
        for (uint32_t i = 0; i < state.frameGraph.GetPassCount(); ++i)
            count += state.frameGraph.GetPass(i)->name == name ? 1 : 0;
        return count;
    };
    const int32_t savedMsaa = state.defaultProfile->msaa;
    const uint64_t key = uint64_t(view) | uint64_t(1) << 63;
    for (const int32_t samples : {1, 4})
    {
        SCOPED_TRACE(samples);
        state.defaultProfile->msaa = samples;
        Testing::ScopedLogCapture capture;
        auto captured = std::make_shared<std::optional<CaptureResult>>();
        CaptureWindowImage(window, [captured](const CaptureResult& result) -> CaptureContinuation {
            *captured = result;
            return {};
        });
        std::vector<uint8_t> pixels;
        for (int frame = 0; frame < 4; ++frame)
            pixels = DrawView();
        EXPECT_EQ(state.profile.msaa, samples);
        EXPECT_EQ(passCount("Render.View.Resolve"), samples > 1 ? 1u : 0u);
        EXPECT_EQ(passCount("Render.Window.Resolve"), samples > 1 ? 1u : 0u);
        EXPECT_EQ(passCount("Render.Window.CameraResolve"), samples > 1 ? 1u : 0u);
        ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
        EXPECT_NEAR(At(pixels, 32, 32)[0], 193, 3) << "the quad's inside is the same either way";
        EXPECT_EQ(At(pixels, 0, 0)[0], 0);
        ASSERT_TRUE(captured->has_value() && (*captured)->success);
        const uint8_t* corner = &(*captured)->pixels[(1 * 64 + 62) * 4];
        EXPECT_EQ(corner[0], 255) << "the inset's clear colour in its corner";
        EXPECT_EQ(corner[2], 0);
        if (samples == 1)
        {
            EXPECT_EQ(between(pixels), 0u) << "one sample: only the two colours";
            EXPECT_EQ(between((*captured)->pixels), 0u);
        }
        else
        {
            EXPECT_GT(between(pixels), 20u) << "the view's edges are smoothed";
            EXPECT_GT(between((*captured)->pixels), 20u) << "so are the window camera's";
        }
        ASSERT_TRUE(state.depthRanges.contains(key));
        EXPECT_NEAR(state.depthRanges[key].first, 4.0f, 0.02f) << "the farthest distance the view's depth holds";
        for (const auto& record : capture.Take())
            EXPECT_LT(record.Level, LogLevel::Warn) << record.Message;
        state.depthRanges.clear();
    }
    state.defaultProfile->msaa = savedMsaa;
    RenderAll(nullptr, nullptr);
    SceneSystem::DestroyObject(eye->GetHandle());
    SceneSystem::DestroyObject(insetEye->GetHandle());
    WindowSystem::Close(window);
}

// The world probes' cubes fill one cube array when they have the profile's size and one format; the others
// are left out with one warning each, and the array is rebuilt only when what it holds changes.
TEST_F(RenderSceneTest, ReflectionProbeCubesFillOneArray)
{
    RenderState& state = *GetState();
    const int32_t savedResolution = state.profile.reflectionProbeResolution;
    state.profile.reflectionProbeResolution = 32;
    struct Cube
    {
        uint32_t size;
        RHI::PixelFormat format;
    };
    const Cube cubes[] = {{32, RHI::PixelFormat::RGBA8Unorm},
                          {64, RHI::PixelFormat::RGBA8Unorm},
                          {32, RHI::PixelFormat::RGBA8Unorm},
                          {32, RHI::PixelFormat::RGBA16Float},
                          {32, RHI::PixelFormat::RGBA8Unorm}};
    std::vector<std::unique_ptr<TextureAsset>> textures;
    for (size_t i = 0; i < std::size(cubes); ++i)
    {
        auto texture = std::make_unique<TextureAsset>();
        texture->width = texture->height = cubes[i].size;
        texture->slices = 6;
        texture->format = uint32_t(cubes[i].format);
        texture->mipLevels = 2;
        // Mip m of face f of cube i is filled with (i, f, 200 + m, 255), face by face as the asset keeps it.
        for (uint8_t face = 0; face < 6; ++face)
            for (uint8_t mip = 0; mip < 2; ++mip)
                for (uint32_t t = 0; t < (cubes[i].size >> mip) * (cubes[i].size >> mip); ++t)
                    texture->payload.insert(texture->payload.end(), {uint8_t(i), face, uint8_t(200 + mip), 255});
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Probe", scene, 0));
        auto* probe = dynamic_cast<ReflectionProbe*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<ReflectionProbe>())));
        ASSERT_NE(probe, nullptr);
        probe->_bakedCubemap = Handle<TextureAsset>(texture.get());
        textures.push_back(std::move(texture));
    }
    Testing::ScopedLogCapture capture;
    RenderAll(nullptr, nullptr);
    const RHI::TextureHandle first = state.probeArray;
    RenderAll(nullptr, nullptr);
    EXPECT_EQ(state.probeArray, first) << "kept while its cubes stay";
    ASSERT_EQ(state.acceptedProbes.size(), 3u);
    ASSERT_TRUE(state.probeArray);
    EXPECT_EQ(state.probeArrayCount, 3u);
    size_t sizeWarnings = 0, formatWarnings = 0;
    for (const auto& record : capture.Take())
    {
        sizeWarnings += record.Message == "a reflection probe's cube is 64x64 where the profile asks for 32. Rebake it";
        formatWarnings += record.Message == "a reflection probe's cube is uncompressed where the probes before it are uncompressed. "
                                            "Give its import settings the same compression";
    }
    EXPECT_EQ(sizeWarnings, 1u);
    EXPECT_EQ(formatWarnings, 1u);
    // Layers 6p..6p+5 hold the p-th accepted probe's faces: cubes 0, 2 and 4.
    std::vector<uint8_t> texels(32 * 32 * 4);
    for (const auto [layer, cube, face] : {std::array{0u, 0u, 0u}, std::array{8u, 2u, 2u}, std::array{17u, 4u, 5u}})
    {
        RHI::ReadbackTexture(*GetDevice(), state.probeArray, texels, 0, layer);
        EXPECT_EQ(texels[0], cube) << layer;
        EXPECT_EQ(texels[1], face) << layer;
        EXPECT_EQ(texels[texels.size() - 2], 200) << layer;
    }
    // The smaller mips land under their own faces.
    std::vector<uint8_t> smaller(16 * 16 * 4);
    for (const auto [layer, cube, face] : {std::array{5u, 0u, 5u}, std::array{17u, 4u, 5u}})
    {
        RHI::ReadbackTexture(*GetDevice(), state.probeArray, smaller, 1, layer);
        EXPECT_EQ(smaller[0], cube) << layer;
        EXPECT_EQ(smaller[1], face) << layer;
        EXPECT_EQ(smaller[smaller.size() - 2], 201) << layer;
    }

    ++textures[2]->revision; // new content in place
    RenderAll(nullptr, nullptr);
    EXPECT_EQ(state.probeArrayCount, 3u);
    EXPECT_EQ(state.probeArrayContents[1].revision, 1u) << "rebuilt with the new content";

    state.profile.reflectionProbeResolution = savedResolution;
    SceneSystem::UnloadScene(scene);
    scene = 0;
    RenderAll(nullptr, nullptr);
    EXPECT_TRUE(state.acceptedProbes.empty());
    EXPECT_FALSE(state.probeArray);
}

// A mirror-like Lit surface takes the colour of the probe whose box holds it: the more important one where
// two boxes do, the smaller box between equals. Outside every box, or without probes, it mirrors the
// environment (the default one here: a dim grey).
TEST_F(RenderSceneTest, ReflectiveSurfacesMirrorTheProbesAroundThem)
{
    RenderState& state = *GetState();
    const int32_t savedResolution = state.profile.reflectionProbeResolution;
    state.profile.reflectionProbeResolution = 32;
    const auto makeCube = [](uint8_t r, uint8_t g, uint8_t b) {
        auto texture = std::make_unique<TextureAsset>();
        texture->width = texture->height = 32;
        texture->slices = 6;
        texture->format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
        texture->mipLevels = 1;
        for (uint32_t t = 0; t < 6 * 32 * 32; ++t)
            texture->payload.insert(texture->payload.end(), {r, g, b, 255});
        return texture;
    };
    const std::unique_ptr<TextureAsset> greenCube = makeCube(0, 255, 0);
    const std::unique_ptr<TextureAsset> redCube = makeCube(255, 0, 0);
    MaterialAsset mirror;
    mirror.shader = lit->GetHandle();
    mirror.virtualPath = "project://Assets/Mirror.mat";
    mirror.SetVector4("baseColor", 1, 1, 1, 1);
    mirror.SetFloat("reflectivity", 1.0f);
    AddQuad({0, 0, 0}, &mirror);
    const auto addProbe = [&](const char* name) {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, scene, 0));
        return dynamic_cast<ReflectionProbe*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<ReflectionProbe>())));
    };
    ReflectionProbe* green = addProbe("GreenProbe");
    ReflectionProbe* red = addProbe("RedProbe");
    ASSERT_TRUE(green != nullptr && red != nullptr);

    struct Placement
    {
        bool baked;
        Vec3 offset;
        float size;
        int32_t importance;
    };
    struct Case
    {
        const char* name;
        Placement green, red;
        char expected; // 'g', 'r' or 'e' (the environment)
    };
    const Placement none{false, {}, 10.0f, 1};
    const Case cases[] = {
        {"no probes", none, none, 'e'},
        {"a green probe around it", {true, {}, 10.0f, 1}, none, 'g'},
        {"the green probe's box elsewhere", {true, {20, 0, 0}, 10.0f, 1}, none, 'e'},
        {"a more important red probe around it too", {true, {}, 4.0f, 1}, {true, {}, 10.0f, 2}, 'r'},
        {"equal importance: the smaller box", {true, {}, 10.0f, 1}, {true, {}, 4.0f, 1}, 'r'},
        {"equal importance: the smaller box, listed first", {true, {}, 4.0f, 1}, {true, {}, 10.0f, 1}, 'g'},
        {"the more important red box elsewhere", {true, {}, 10.0f, 1}, {true, {0, 20, 0}, 4.0f, 5}, 'g'},
    };
    const auto place = [](ReflectionProbe& probe, const Placement& placement, TextureAsset& cube) {
        probe._bakedCubemap = placement.baked ? Handle<TextureAsset>(&cube) : Handle<TextureAsset>();
        probe._boxOffset = placement.offset;
        probe._boxSize = {placement.size, placement.size, placement.size};
        probe._importance = placement.importance;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        place(*green, c.green, *greenCube);
        place(*red, c.red, *redCube);
        Testing::ScopedLogCapture capture;
        const std::vector<uint8_t> pixels = DrawView();
        ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
        const uint8_t* centre = At(pixels, 32, 32);
        switch (c.expected)
        {
        case 'g':
            EXPECT_GT(centre[1], 240);
            EXPECT_LT(centre[0], 10);
            break;
        case 'r':
            EXPECT_GT(centre[0], 240);
            EXPECT_LT(centre[1], 10);
            break;
        default: // the default environment's grey of 0.03, sRGB-encoded
            EXPECT_NEAR(centre[0], 48, 3);
            EXPECT_NEAR(centre[1], 48, 3);
            break;
        }
        EXPECT_EQ(At(pixels, 0, 0)[2], 255) << "the clear colour around the quad";
        for (const auto& record : capture.Take())
            EXPECT_LT(record.Level, LogLevel::Warn) << record.Message;
    }

    // Box projection: the mirrored ray (back along -z) leaves the box at z = -5, which a probe placed at
    // z = -6 saw along +z. Its cube is red on the +z face and green on the others.
    std::unique_ptr<TextureAsset> faces = makeCube(0, 255, 0);
    for (size_t t = 4 * 32 * 32; t < 5 * 32 * 32; ++t)
        std::memcpy(&faces->payload[t * 4], std::array<uint8_t, 4>{255, 0, 0, 255}.data(), 4);
    place(*red, none, *redCube);
    place(*green, {true, {0, 0, 6}, 10.0f, 1}, *faces);
    green->GetOwner()->SetLocalPosition({0, 0, -6});
    for (const bool projected : {false, true})
    {
        SCOPED_TRACE(projected ? "box projection" : "no box projection");
        green->_boxProjection = projected;
        const std::vector<uint8_t> pixels = DrawView();
        ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
        EXPECT_GT(At(pixels, 32, 32)[projected ? 0 : 1], 240);
        EXPECT_LT(At(pixels, 32, 32)[projected ? 1 : 0], 10);
    }
    state.profile.reflectionProbeResolution = savedResolution;
}

// A Lit surface mirrors its reflectivity's share of the surroundings when seen straight on and more toward
// grazing angles; a rough one barely more. A black surface inside a green probe's box shows only the
// mirrored share, at its centre seen at the angle it is turned by.
TEST_F(RenderSceneTest, GrazingAnglesMirrorMoreThanStraightOn)
{
    RenderState& state = *GetState();
    const int32_t savedResolution = state.profile.reflectionProbeResolution;
    state.profile.reflectionProbeResolution = 32;
    std::unique_ptr<TextureAsset> cube;
    ASSERT_NE(AddGreenProbe(cube), nullptr);
    MaterialAsset mirror;
    mirror.shader = lit->GetHandle();
    mirror.virtualPath = "project://Assets/Glass.mat";
    mirror.SetVector4("baseColor", 0, 0, 0, 1);
    mirror.SetFloat("reflectivity", 0.2f);
    MeshRenderer* quad = AddQuad({0, 0, 0}, &mirror);
    quad->GetOwner()->SetLocalScale({3, 3, 3});

    const auto greenAt = [&](float angleDeg, float smoothness) {
        mirror.SetFloat("smoothness", smoothness);
        quad->GetOwner()->SetLocalRotation(Quat::AngleAxis(angleDeg, {0, 1, 0}));
        const std::vector<uint8_t> pixels = DrawView();
        return pixels.size() == 64u * 64u * 4u ? int(At(pixels, 32, 32)[1]) : -1;
    };
    const int straight = greenAt(0.0f, 1.0f);
    EXPECT_NEAR(straight, 124, 4) << "a share of 0.2 straight on, sRGB-encoded";
    const int turned = greenAt(60.0f, 1.0f);
    const int grazing = greenAt(78.0f, 1.0f);
    EXPECT_GT(turned, straight + 3);
    EXPECT_GT(grazing, turned + 20) << "Schlick: 0.2 + 0.8 (1 - cos 78)^5 is about 0.45";
    EXPECT_NEAR(grazing, 178, 8);
    EXPECT_NEAR(greenAt(78.0f, 0.0f), straight, 4) << "a fully rough surface keeps its straight-on share";
    state.profile.reflectionProbeResolution = savedResolution;
}

// A native-resolution view keeps its own size under a render scale of 0.5 (a turned quad's edges come out of
// the scaled view's upscale blended, the native view's not), resolves into the radiance target that
// ReadViewHDR reads back with light above 1 intact, and loses it with the device until drawn natively again.
TEST_F(RenderSceneTest, NativeResolutionViewIgnoresTheRenderScaleAndKeepsItsRadiance)
{
    RenderState& state = *GetState();
    MeshRenderer* quad = AddQuad({0, 0, 0}, &white);
    quad->GetOwner()->SetLocalRotation(Quat::AngleAxis(30.0f, {0, 0, 1}));
    AddSun(3.0f);
    const float savedScale = state.defaultProfile->renderScale;
    const int32_t savedMsaa = state.defaultProfile->msaa;
    state.defaultProfile->renderScale = 0.5f;
    state.defaultProfile->msaa = 1;
    std::vector<uint8_t> hdr;
    uint64_t size = 0;
    EXPECT_FALSE(ReadViewHDR(view, hdr, size)) << "never drawn at native resolution";
    const auto draw = [&](uint8_t native) {
        ViewSubmission submission = SceneTestSubmission();
        submission.nativeResolution = native;
        SubmitView(view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t colorSize = 0;
        EXPECT_TRUE(ReadViewColor(view, pixels, colorSize));
        return pixels;
    };
    // Pixels whose red lies strictly between the clear colour's (0) and the lit quad's (255).
    const auto blended = [](const std::vector<uint8_t>& pixels) {
        size_t count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            count += pixels[i] > 8 && pixels[i] < 247 ? 1 : 0;
        return count;
    };
    EXPECT_GT(blended(draw(0)), 20u) << "drawn at 32 x 32 and stretched";
    EXPECT_FALSE(ReadViewHDR(view, hdr, size)) << "a scaled view keeps no radiance";
    EXPECT_EQ(blended(draw(1)), 0u) << "drawn at 64 x 64";
    ASSERT_TRUE(ReadViewHDR(view, hdr, size));
    EXPECT_EQ(size, uint64_t{64} | uint64_t{64} << 32);
    ASSERT_EQ(hdr.size(), 64u * 64u * 8u);
    const auto channel = [&](int x, int y, int c) {
        uint16_t half = 0;
        std::memcpy(&half, &hdr[(size_t(y) * 64 + size_t(x)) * 8 + size_t(c) * 2], 2);
        return HalfToFloat(half);
    };
    EXPECT_NEAR(channel(32, 32, 0), 3.03f, 0.03f) << "the sun of 3 and the ambient, unclamped";
    EXPECT_EQ(channel(0, 0, 0), 0.0f);
    EXPECT_EQ(channel(0, 0, 2), 1.0f) << "the clear colour";

    RHI::SimulateDeviceLoss(*GetDevice(), 0);
    RenderAll(nullptr, nullptr); // the rebuild; nothing is submitted
    std::vector<uint8_t> color;
    EXPECT_FALSE(ReadViewHDR(view, hdr, size)) << "the rebuilt target holds nothing yet";
    EXPECT_FALSE(ReadViewColor(view, color, size)) << "neither does the colour target";
    draw(0);
    EXPECT_FALSE(ReadViewHDR(view, hdr, size)) << "a scaled drawing doesn't refill it";
    draw(1);
    ASSERT_TRUE(ReadViewHDR(view, hdr, size));
    EXPECT_NEAR(channel(32, 32, 0), 3.03f, 0.03f);
    state.defaultProfile->renderScale = savedScale;
    state.defaultProfile->msaa = savedMsaa;
}

// A window's resolved scene colour reads back with values above 1 intact once its cameras drew into it, at the
// render scale; it is refused for a window that never showed a camera and after a device loss until drawn again.
TEST_F(RenderSceneTest, WindowSceneColorReadsBackUnclampedOnceDrawn)
{
    RenderState& state = *GetState();
    const float savedScale = state.defaultProfile->renderScale;
    state.defaultProfile->renderScale = 0.5f;
    WindowDesc desc;
    desc.size = {64, 48};
    const uint64_t window = WindowSystem::Create(desc);
    ASSERT_NE(window, 0u);
    std::vector<uint8_t> hdr;
    uint64_t size = 0;
    EXPECT_FALSE(ReadWindowHDR(window, hdr, size)) << "never drawn";
    RenderAll(nullptr, nullptr);
    EXPECT_FALSE(ReadWindowHDR(window, hdr, size)) << "a window without cameras keeps no scene colour";

    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", scene, 0));
    auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(eye->AddComponent(TypeOf<Camera>())));
    ASSERT_NE(camera, nullptr);
    camera->_backgroundType = BackgroundType::SolidColor;
    camera->_clearColor = {4.0f, 0.5f, 0.0f, 1.0f};
    camera->_targetWindow = Handle<Object>(window);
    const auto red = [&] {
        uint16_t half = 0;
        std::memcpy(&half, &hdr[(size_t(12) * 32 + 16) * 8], 2);
        return HalfToFloat(half);
    };
    RenderAll(nullptr, nullptr);
    ASSERT_TRUE(ReadWindowHDR(window, hdr, size));
    EXPECT_EQ(size, uint64_t{32} | uint64_t{24} << 32) << "the scene size, not the window's";
    ASSERT_EQ(hdr.size(), 32u * 24u * 8u);
    EXPECT_FLOAT_EQ(red(), 4.0f);

    // The rebuild in a frame that draws no window.
    SetWindowRendering(0);
    RHI::SimulateDeviceLoss(*GetDevice(), 0);
    RenderAll(nullptr, nullptr);
    EXPECT_FALSE(ReadWindowHDR(window, hdr, size)) << "the rebuilt target holds nothing yet";
    SetWindowRendering(1);
    RenderAll(nullptr, nullptr);
    ASSERT_TRUE(ReadWindowHDR(window, hdr, size));
    EXPECT_FLOAT_EQ(red(), 4.0f);

    SceneSystem::DestroyObject(eye->GetHandle());
    WindowSystem::Close(window);
    WindowSystem::PumpEvents();
    EXPECT_FALSE(ReadWindowHDR(window, hdr, size)) << "a closed window";
    state.defaultProfile->renderScale = savedScale;
}

// A native-resolution view's mirror shows the environment, not the probe around it, and its light is
// exposed by the physical light units' fixed scale, whatever its tonemap flag asks.
TEST_F(RenderSceneTest, NativeResolutionViewsSkipProbesAndTakeTheFixedExposure)
{
    RenderState& state = *GetState();
    const int32_t savedResolution = state.profile.reflectionProbeResolution;
    state.profile.reflectionProbeResolution = 32;
    std::unique_ptr<TextureAsset> cube;
    ASSERT_NE(AddGreenProbe(cube), nullptr);
    MaterialAsset mirror;
    mirror.shader = lit->GetHandle();
    mirror.virtualPath = "project://Assets/Mirror.mat";
    mirror.SetFloat("reflectivity", 1.0f);
    AddQuad({0, 0, 0}, &mirror);
    const auto draw = [&](uint8_t native, uint8_t tonemap) {
        ViewSubmission submission = SceneTestSubmission();
        submission.nativeResolution = native;
        submission.tonemap = tonemap;
        SubmitView(view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(view, pixels, size));
        return pixels;
    };
    std::vector<uint8_t> pixels = draw(0, 1);
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    EXPECT_GT(At(pixels, 32, 32)[1], 240) << "the probe's green";
    pixels = draw(1, 1);
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    EXPECT_NEAR(At(pixels, 32, 32)[0], 48, 3) << "the default environment's grey of 0.03";
    EXPECT_NEAR(At(pixels, 32, 32)[1], 48, 3);

    // With physical light units a sun of 100000 reads back at about 1.27 (100000 x 1.2715657e-5).
    mirror.SetFloat("reflectivity", 0.0f);
    AddSun(100000.0f);
    const uint8_t savedUnits = state.physicalLightUnits;
    state.physicalLightUnits = 1;
    std::vector<uint8_t> hdr;
    uint64_t size = 0;
    for (const uint8_t tonemap : {uint8_t(1), uint8_t(0)})
    {
        SCOPED_TRACE(tonemap);
        draw(1, tonemap);
        ASSERT_TRUE(ReadViewHDR(view, hdr, size));
        uint16_t half = 0;
        std::memcpy(&half, &hdr[(size_t(32) * 64 + 32) * 8], 2);
        EXPECT_NEAR(HalfToFloat(half), 1.2716f, 0.01f);
    }
    state.physicalLightUnits = savedUnits;
    state.profile.reflectionProbeResolution = savedResolution;
}

// A device that can't sample depth at the frame's sample count keeps its multisampled depth unsampled: the
// views skip their depth range (one warning per count), draw as before and raise no device error. The
// device's answer is replaced by one that samples single-sampled depth only.
TEST_F(RenderSceneTest, UnsampleableMultisampledDepthSkipsTheDepthRange)
{
    RenderState& state = *GetState();
    ASSERT_TRUE(HasDepthRangeShaders());
    AddQuad({0, 0, 0}, &white);
    AddSun(0.5f);
    const int32_t savedMsaa = state.defaultProfile->msaa;
    const uint32_t savedSamples = state.sampledDepthSamples;
    const uint32_t savedWarned = state.sampledDepthWarned;
    state.defaultProfile->msaa = 4;
    state.sampledDepthSamples = 1;
    state.sampledDepthWarned = 0;
    state.depthRanges.clear();
    const uint64_t key = uint64_t(view) | uint64_t(1) << 63;
    const auto passCount = [&](std::string_view name) {
        size_t count = 0;
        for (uint32_t i = 0; i < state.frameGraph.GetPassCount(); ++i)
            count += state.frameGraph.GetPass(i)->name == name ? 1 : 0;
        return count;
    };
    {
        Testing::ScopedLogCapture capture;
        std::vector<uint8_t> pixels;
        for (int frame = 0; frame < 4; ++frame)
            pixels = DrawView();
        ASSERT_EQ(state.profile.msaa, 4);
        EXPECT_EQ(passCount("Render.View.DepthRange"), 0u);
        EXPECT_FALSE(state.depthRanges.contains(key));
        ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
        EXPECT_NEAR(At(pixels, 32, 32)[0], 193, 3) << "drawn as before";
        size_t warnings = 0;
        for (const auto& record : capture.Take())
        {
            EXPECT_LT(record.Level, LogLevel::Error) << record.Message;
            warnings += record.Level == LogLevel::Warn && record.Message.find("can't sample 4x multisampled depth") != std::string::npos;
        }
        EXPECT_EQ(warnings, 1u) << "once, however many frames";
    }
    state.sampledDepthSamples = 0; // the device's own answer: lavapipe samples it
    for (int frame = 0; frame < 4; ++frame)
        DrawView();
    EXPECT_EQ(passCount("Render.View.DepthRange"), 1u);
    EXPECT_TRUE(state.depthRanges.contains(key));
    state.defaultProfile->msaa = savedMsaa;
    state.sampledDepthSamples = savedSamples;
    state.sampledDepthWarned = savedWarned;
    state.depthRanges.clear();
}
} // namespace Quillfern::RenderSystem

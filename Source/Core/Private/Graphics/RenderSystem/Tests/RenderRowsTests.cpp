// Pass rows: the PassPlan builder and its refusals, pass documents and their cooked form, and rows of an
// offscreen view on the lavapipe device (slot order, plan targets, ambient occlusion, volumes, pixels).
#include "RenderState.h"
#include "SceneTestProject.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
// A pass whose plan, scene inputs and drawing a test sets; it remembers what each Record saw.
class RowTestPass : public RenderPass
{
    QF_REFLECTED(RowTestPass, RenderPass)
public:
    struct Seen
    {
        uint32_t width, height, step, stepCount;
        bool sceneColor, passInput0, volume;
        uint64_t target; // the colour target it drew into
    };
    void DeclarePlan(PassPlan& plan) override
    {
        if (plan_)
            plan_(plan);
    }
    uint8_t GetSceneInputs() const override { return inputs; }
    void Record(PassContext& context) override
    {
        seen.push_back({context.width, context.height, context.step, context.stepCount, bool(context.inputs[PassInputSceneColor]),
                        bool(context.inputs[PassInputZero]), bool(context.inputs[PassInputVolume]), context.colorTarget.Value});
        if (material != 0)
            context.DrawFullScreen(material);
        if (objectLayers != 0)
        {
            // The same draw again from a context naming the view one past the frame's last.
            const uint32_t start = context.counters->draws;
            ObjectDraw draw{context.viewIndex, context.DrawObjectsDefault(objectLayers, 0), false, 0, 0};
            draw.draws = context.counters->draws - start;
            PassContext beyond = context;
            beyond.viewIndex = RenderSystem::FrameViewCount(*RenderSystem::GetState());
            const uint32_t before = context.counters->draws;
            draw.beyondDrawn = beyond.DrawObjectsDefault(objectLayers, 0);
            draw.beyondDraws = context.counters->draws - before;
            objectDraws.push_back(draw);
        }
    }
    struct ObjectDraw
    {
        uint32_t viewIndex;
        bool drawn, beyondDrawn;
        uint32_t beyondDraws;
        uint32_t draws; // of the view's own draw
    };
    uint32_t objectLayers = 0;
    std::vector<ObjectDraw> objectDraws;
    std::function<void(PassPlan&)> plan_;
    uint8_t inputs = 0;
    uint64_t material = 0;
    std::vector<Seen> seen;
};
QF_REFLECT(RowTestPass) { type.Creatable(); }

// A procedural renderer drawing one surface square of the given half size at z = 0 with its material; it
// remembers the pass mode and id of every draw.
class RowTestProcedural : public ProceduralRenderer
{
    QF_REFLECTED(RowTestProcedural, ProceduralRenderer)
public:
    void Declare(ProceduralDeclaration& declaration) override
    {
        declaration.AddItem(material, {}, ShadowCasting::On);
        if (bounded)
        {
            const Vec3 centre = GetOwner()->GetWorldPosition();
            declaration.SetBounds(centre - Vec3{half, half, 0.01f}, centre + Vec3{half, half, 0.01f});
        }
        if (readBuffer != 0)
            declaration.Read(readBuffer, RHI::ResourceState::ShaderResource);
    }
    void Record(ProceduralContext& context) override
    {
        const std::vector<RenderSystem::SceneTestSurfaceVertex> vertices = RenderSystem::SceneTestSquareVertices(half);
        if (context.DrawTriangles({reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(vertices[0])},
                                  uint32_t(vertices.size()), true))
            drawn.emplace_back(context.mode, context.id);
        if (context.mode == 0)
            occlusion.push_back(context.viewTextures[4].Value);
    }
    uint64_t material = 0;
    uint64_t readBuffer = 0; // a buffer the item declares it reads (0: none)
    float half = 0.5f;
    bool bounded = false; // declares the square's box around its object (otherwise no bounds: never culled)
    std::vector<std::pair<uint8_t, uint32_t>> drawn; // {mode, id}
    std::vector<uint64_t> occlusion;                 // the occlusion texture of every scene draw
};
QF_REFLECT(RowTestProcedural) { type.Creatable(); }
} // namespace Quillfern

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;

std::vector<std::string> RowsTestMessages(Testing::ScopedLogCapture& capture)
{
    std::vector<std::string> messages;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        messages.push_back(record.Message);
    return messages;
}

TEST(PassPlanTest, BuilderRefusesWhatItCannotHonour)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    PassPlan plan;
    for (uint32_t i = 0; i < PassPlan::MaxTargets; ++i)
        EXPECT_EQ(plan.AddTarget(6, uint16_t(i)), i);
    EXPECT_EQ(plan.AddTarget(6, 1), PassPlan::None);
    EXPECT_EQ(RowsTestMessages(capture), std::vector<std::string>{"a pass plan declared more than 24 targets (rest dropped)"});
    EXPECT_EQ(plan.targets[0].divisor, 1) << "divisors below 2 mean 1";
    EXPECT_EQ(plan.targets[5].divisor, 5);

    struct StepCase
    {
        uint8_t write, a, b;
        bool accepted;
        const char* message;
    };
    const StepCase steps[] = {
        {0, 255, 255, true, nullptr},
        {30, 255, 255, false, "a pass step writes undeclared target 30 (dropped)"},
        {2, 1, 255, false, "a pass step reads target 1 or 255 before any step writes it (dropped)"},
        {0, 0, 255, false, "a pass step samples target 0 it renders into (dropped)"},
        {1, 0, 255, true, nullptr},
        {255, 0, 1, true, nullptr},
    };
    for (const StepCase& step : steps)
    {
        EXPECT_EQ(plan.AddStep(step.write, step.a, step.b), step.accepted) << int(step.write) << " " << int(step.a);
        const std::vector<std::string> messages = RowsTestMessages(capture);
        if (step.message != nullptr)
        {
            EXPECT_EQ(messages, std::vector<std::string>{step.message});
        }
        else
        {
            EXPECT_TRUE(messages.empty());
        }
    }
    EXPECT_EQ(plan.stepCount, 3u);
    while (plan.stepCount < PassPlan::MaxSteps)
        ASSERT_TRUE(plan.AddStep(255, 0, 255));
    EXPECT_FALSE(plan.AddStep(255));
    EXPECT_TRUE(RowsTestMessages(capture).empty()) << "the 49th step is dropped silently";

    struct ProduceCase
    {
        uint8_t kind, target;
        bool accepted;
        const char* message;
    };
    const ProduceCase produces[] = {
        {3, 0, false, "a pass plan produced 2 kinds at once (should be 1)"},
        {1, 40, false, "a pass plan produces undeclared target 40 (dropped)"},
        {1, 2, true, nullptr},
        {1, 3, false, "a pass plan produces kind 1 twice (2nd dropped)"},
    };
    for (const ProduceCase& produce : produces)
    {
        EXPECT_EQ(plan.Produce(produce.kind, produce.target), produce.accepted);
        const std::vector<std::string> messages = RowsTestMessages(capture);
        if (produce.message != nullptr)
        {
            EXPECT_EQ(messages, std::vector<std::string>{produce.message});
        }
    }
    EXPECT_EQ(plan.ProducedTarget(PassPlan::KindAmbientOcclusion), 2);
}

TEST(PassDocumentTest, DocumentsNameTheirPassClassAndCookBack)
{
    TypeRegistry::Start();
    TypeRegistry::RunStaticRegistrars();
    Log::Initialize(LogConfig{false, false, "", false});
    std::string error;
    RenderPass* pass = RenderPass::ReadDocument(R"({"_type": "ObjectPass", "point": "AfterOpaque", "position": "Late", "layerMask": 6})", error);
    ASSERT_NE(pass, nullptr) << error;
    auto* objects = dynamic_cast<ObjectPass*>(pass);
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->point, PassPoint::AfterOpaque);
    EXPECT_EQ(objects->position, FrameStagePosition::Late);
    EXPECT_EQ(objects->layerMask, 6u);
    EXPECT_EQ(RowSlot(*objects), 32u);

    // The cooked record loads into a fresh pass of the class; a damaged one is refused.
    const auto cookRecord = [](RenderPass& cooked) {
        std::vector<uint8_t> bytes, payload;
        CookedStringTable strings;
        CookedWriter recordWriter(bytes, strings);
        CookedWriter payloadWriter(payload, strings);
        EXPECT_TRUE(cooked.Cook(recordWriter, payloadWriter));
        EXPECT_TRUE(payload.empty());
        return bytes;
    };
    const std::vector<uint8_t> record = cookRecord(*pass);
    ObjectPass loaded;
    CookedReader recordReader(record.data(), record.size());
    CookedReader payloadReader(nullptr, 0);
    ASSERT_TRUE(loaded.LoadCooked(recordReader, payloadReader));
    EXPECT_EQ(loaded.point, PassPoint::AfterOpaque);
    EXPECT_EQ(loaded.layerMask, 6u);
    TypeRegistry::DestroyInstance(pass);

    // Cooking what was loaded gives the same bytes; every cut of the record is refused or loads a pass that
    // cooks again; a record naming a slot that doesn't exist is refused and leaves the pass at BeforeFrame.
    {
        EXPECT_EQ(cookRecord(loaded), record);
        for (size_t cut = 0; cut < record.size(); ++cut)
        {
            ObjectPass partial;
            CookedReader partialRecord(record.data(), cut);
            CookedReader partialPayload(nullptr, 0);
            if (partial.LoadCooked(partialRecord, partialPayload))
            {
                EXPECT_LE(static_cast<uint32_t>(partial.point), static_cast<uint32_t>(PassPoint::Present)) << cut;
            }
        }
        Testing::ScopedLogCapture capture;
        ObjectPass beyond;
        beyond.point = static_cast<PassPoint>(40);
        beyond.position = FrameStagePosition::Normal;
        const std::vector<uint8_t> beyondRecord = cookRecord(beyond);
        ObjectPass refusedPass;
        refusedPass.point = PassPoint::Post;
        CookedReader beyondReader(beyondRecord.data(), beyondRecord.size());
        CookedReader noPayload(nullptr, 0);
        EXPECT_FALSE(refusedPass.LoadCooked(beyondReader, noPayload));
        EXPECT_EQ(refusedPass.point, PassPoint::BeforeFrame);
        const std::vector<std::string> messages = RowsTestMessages(capture);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("names point 40 position 1 (no such slot). Pass not loaded"), std::string::npos) << messages[0];
    }

    const struct
    {
        const char* text;
        const char* error;
    } refused[] = {
        {R"({"_type": "FullScreenPass", "point": "Psot"})", "names point 'Psot', which is not a point"},
        {R"({"_type": "FullScreenPass", "point": "Post", "position": "Middle"})", "names position 'Middle', which is not a position"},
        {R"({"_type": "FullScreenPass", "point": 21})", "has a point or position out of range"},
        {"[1, 2]", "is not a JSON object"},
        {R"({"point": "Post"})", "names no \"_type\""},
        {R"({"_type": "RenderPass"})", "names 'RenderPass', which is not a pass class"},
        {R"({"_type": "Camera"})", "names 'Camera', which is not a pass class"},
        {R"({"_type": "NoSuchPass"})", "names 'NoSuchPass', which is not a pass class"},
    };
    for (const auto& entry : refused)
    {
        error.clear();
        EXPECT_EQ(RenderPass::ReadDocument(entry.text, error), nullptr) << entry.text;
        EXPECT_EQ(error, entry.error);
    }
}

class RenderRowsTest : public ::testing::Test
{
protected:
    static inline fs::path Root;
    static void SetUpTestSuite() { Root = StartSceneTestProject("qf-rows"); }
    static void TearDownTestSuite() { StopSceneTestProject(Root); }
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        ASSERT_TRUE(fixture.Start("RowsTest"));
    }
    void TearDown() override
    {
        fixture.Stop(quad);
        for (RowTestPass* pass : passes)
            delete pass;
    }
    RowTestPass* MakePass(PassPoint point, FrameStagePosition position)
    {
        auto* pass = new RowTestPass;
        pass->point = point;
        pass->position = position;
        passes.push_back(pass);
        return pass;
    }
    // One frame of the view with the rows; the names of the graph's passes in order.
    std::vector<std::string> Draw(std::vector<uint64_t> rows, uint32_t viewId = 0, std::span<const DebugLine> lines = {},
                                  std::span<const DebugLine> overlayLines = {}, const uint32_t* pick = nullptr)
    {
        ViewSubmission submission = Submission(rows);
        if (pick != nullptr)
        {
            submission.pick = 1;
            submission.pickX = pick[0];
            submission.pickY = pick[1];
        }
        submission.lines = lines;
        submission.overlayLines = overlayLines;
        SubmitView(viewId != 0 ? viewId : view, submission);
        RenderAll(nullptr, nullptr);
        return PassNames();
    }
    // The names of the last frame graph's passes in order.
    static std::vector<std::string> PassNames()
    {
        std::vector<std::string> names;
        const FrameGraph& graph = GetState()->frameGraph;
        for (uint32_t i = 0; i < graph.GetPassCount(); ++i)
            names.emplace_back(graph.GetPass(i)->name);
        return names;
    }
    // One frame of the view (the test's one when 0) with the submission; its colour read back.
    std::vector<uint8_t> Show(const ViewSubmission& submission, uint32_t viewId = 0)
    {
        const uint32_t id = viewId != 0 ? viewId : view;
        SubmitView(id, submission);
        RenderAll(nullptr, nullptr);
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(id, pixels, size));
        return pixels;
    }
    // The test camera with the rows.
    static ViewSubmission Submission(std::span<const uint64_t> rows)
    {
        ViewSubmission submission = SceneTestSubmission();
        submission.rows = rows;
        return submission;
    }
    static std::ptrdiff_t IndexOf(const std::vector<std::string>& names, const char* name, size_t from = 0)
    {
        const auto found = std::find(names.begin() + std::ptrdiff_t(from), names.end(), name);
        return found == names.end() ? -1 : found - names.begin();
    }

    // A white 2 x 2 quad at the origin, facing the view's camera at (0, 0, -4).
    SceneObject* AddQuad()
    {
        if (quad.vertices.empty())
        {
            SceneTestQuad(quad);
            EXPECT_TRUE(quad.Upload());
        }
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Quad", fixture.scene, 0));
        auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<MeshRenderer>())));
        renderer->_mesh = Handle<MeshAsset>(&quad);
        renderer->_materials.push_back(Handle<MaterialAsset>(&fixture.white));
        return object;
    }

    // A procedural square (RowTestProcedural with the white material) on an object of its own.
    RowTestProcedural* AddProcedural()
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Procedural", fixture.scene, 0));
        auto* renderer = dynamic_cast<RowTestProcedural*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<RowTestProcedural>())));
        if (renderer != nullptr)
            renderer->material = fixture.white.GetHandle();
        return renderer;
    }

    // The white quad one unit behind the origin and a procedural square of half size 2 in front of it, drawn
    // with a material of the shader source (named name.glsl and name.mat); null when the shader doesn't build.
    RowTestProcedural* AddSceneReader(ShaderAsset& shader, MaterialAsset& material, const char* source, const std::string& name)
    {
        shader.virtualPath = "project://Assets/" + name + ".glsl";
        std::string error;
        const std::vector<std::string> includes{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
        const bool built = shader.ImportSource(name + ".glsl", source, includes, error);
        EXPECT_TRUE(built) << error;
        if (!built)
            return nullptr;
        material.shader = shader.GetHandle();
        material.virtualPath = "project://Assets/" + name + ".mat";
        AddQuad()->SetLocalPosition({0, 0, 1});
        RowTestProcedural* renderer = AddProcedural();
        if (renderer != nullptr)
        {
            renderer->material = material.GetHandle();
            renderer->half = 2.0f;
        }
        return renderer;
    }

    SceneViewFixture fixture;
    uint32_t& view = fixture.view;
    std::vector<RowTestPass*> passes;
    MeshAsset quad;
};

TEST_F(RenderRowsTest, RowsRunAtTheirSlotsInRangeOrder)
{
    RowTestPass* early = MakePass(PassPoint::Opaque, FrameStagePosition::Early);
    RowTestPass* normal = MakePass(PassPoint::Opaque, FrameStagePosition::Normal);
    RowTestPass* postA = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    RowTestPass* postB = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    RowTestPass* perFrame = MakePass(PassPoint::Skinning, FrameStagePosition::Normal);
    // Out of slot order on purpose; the two Post rows keep their range order.
    const std::vector<std::string> names =
        Draw({postA->GetHandle(), normal->GetHandle(), early->GetHandle(), postB->GetHandle(), perFrame->GetHandle()});
    const std::ptrdiff_t scene = IndexOf(names, "Render.View.Scene");
    ASSERT_GE(scene, 0);
    ASSERT_EQ(std::count(names.begin(), names.end(), "Render.View.Row"), 4);
    EXPECT_EQ(IndexOf(names, "Render.View.Row"), scene - 1) << "Opaque/Early comes before the scene pass";
    EXPECT_GT(IndexOf(names, "Render.View.Present"), IndexOf(names, "Render.View.Row", size_t(scene)));
    EXPECT_EQ(early->seen.size(), 1u);
    EXPECT_EQ(normal->seen.size(), 1u);
    EXPECT_TRUE(perFrame->seen.empty()) << "a per-frame point is no view row";
    // Recording order follows the graph: Opaque/Normal, then the Post rows in range order.
    ASSERT_EQ(postA->seen.size(), 1u);
    ASSERT_EQ(postB->seen.size(), 1u);
    const RowTestPass::Seen seen = normal->seen[0];
    EXPECT_EQ(seen.width, 64u);
    EXPECT_EQ(seen.height, 64u);
    EXPECT_EQ(seen.stepCount, 1u) << "a plan without steps still records once";
}

TEST_F(RenderRowsTest, PlanStepsRenderIntoScaledTargetsAndFeedTheScene)
{
    const uint32_t wide = CreateView(uint64_t{1000} | uint64_t{3} << 32);
    ASSERT_NE(wide, 0u);
    RowTestPass* occlusion = MakePass(PassPoint::BeforeOpaque, FrameStagePosition::Normal);
    occlusion->plan_ = [](PassPlan& plan) {
        const uint8_t quarter = plan.AddTarget(uint8_t(RHI::PixelFormat::R8Unorm), 4);
        plan.AddStep(quarter);
        plan.AddStep(PassPlan::None, quarter);
        plan.Produce(PassPlan::KindAmbientOcclusion, quarter);
    };
    RowTestPass* second = MakePass(PassPoint::AfterPrepass, FrameStagePosition::Normal);
    second->plan_ = occlusion->plan_;
    RowTestPass* late = MakePass(PassPoint::AfterOpaque, FrameStagePosition::Early);
    late->plan_ = occlusion->plan_;
    Testing::ScopedLogCapture capture;
    const std::vector<std::string> names = Draw({occlusion->GetHandle(), second->GetHandle(), late->GetHandle()}, wide);
    std::vector<std::string> warnings;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Function == "BuildRowPlans")
            warnings.push_back(record.Message);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "a 2nd row at AfterPrepass produces ambient occlusion (1st one wins)",
                            "a row at AfterOpaque produces ambient occlusion after the shading consumed it. Move it before Opaque",
                        }));
    // The first producer in the view's row order wins, whatever their slots.
    ASSERT_EQ(occlusion->seen.size(), 2u);
    EXPECT_EQ(occlusion->seen[0].width, 250u);
    EXPECT_EQ(occlusion->seen[0].height, 1u);
    EXPECT_EQ(occlusion->seen[0].step, 0u);
    EXPECT_EQ(occlusion->seen[1].width, 1000u);
    EXPECT_TRUE(occlusion->seen[1].passInput0);
    EXPECT_EQ(occlusion->seen[1].stepCount, 2u);

    // The scene pass reads the first planned row's product: the graph keeps the row writing it.
    const FrameGraph& graph = GetState()->frameGraph;
    const std::ptrdiff_t scene = IndexOf(names, "Render.View.Scene");
    ASSERT_GE(scene, 0);
    const FrameGraphPass* scenePass = graph.GetPass(uint32_t(scene));
    EXPECT_EQ(scenePass->accessCount, 5u) << "colour, depth, the ambient-occlusion target and both shadow atlases";
    DestroyView(wide);
}

// The scene pass hands its opaque items the texture the producing row drew into, and none without a
// product, whatever else it reads (atlases, prepass depth and normals).
TEST_F(RenderRowsTest, SceneFindsTheOcclusionProductByItsResource)
{
    RowTestPass* occlusion = MakePass(PassPoint::BeforeOpaque, FrameStagePosition::Normal);
    occlusion->plan_ = [](PassPlan& plan) {
        const uint8_t half = plan.AddTarget(uint8_t(RHI::PixelFormat::R8Unorm), 2);
        plan.AddStep(half);
        plan.Produce(PassPlan::KindAmbientOcclusion, half);
    };
    RowTestPass* reader = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    reader->inputs = SceneInputDepth | SceneInputNormals;
    RowTestProcedural* item = AddProcedural();
    ASSERT_NE(item, nullptr);
    const struct
    {
        const char* name;
        bool product, prepass;
    } cases[] = {{"product", true, false}, {"product and prepass inputs", true, true}, {"prepass inputs only", false, true}, {"nothing", false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> rows;
        if (c.product)
            rows.push_back(occlusion->GetHandle());
        if (c.prepass)
            rows.push_back(reader->GetHandle());
        occlusion->seen.clear();
        item->occlusion.clear();
        Draw(rows);
        ASSERT_EQ(item->occlusion.size(), 1u);
        if (c.product)
        {
            ASSERT_EQ(occlusion->seen.size(), 1u);
            EXPECT_NE(occlusion->seen[0].target, 0u);
            EXPECT_EQ(item->occlusion[0], occlusion->seen[0].target);
        }
        else
            EXPECT_EQ(item->occlusion[0], 0u);
    }

    // A window camera with the producing row, whose scene pass also reads the buffer the item reads.
    RHI::BufferDesc desc;
    desc.size = 256;
    desc.usage = RHI::BufferUsage::Storage;
    desc.name = "RowsItemReads";
    const RHI::BufferHandle buffer = RHI::CreateBufferResource(*GetDevice(), &desc);
    ASSERT_TRUE(buffer);
    item->readBuffer = buffer.Value;
    WindowDesc window;
    window.size = {32, 32};
    const uint64_t handle = WindowSystem::Create(window);
    ASSERT_NE(handle, 0u);
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(eye->AddComponent(TypeOf<Camera>())));
    ASSERT_NE(camera, nullptr);
    eye->SetLocalPosition({0, 0, -4});
    camera->_targetWindow = Handle<Object>(handle);
    camera->_passes.push_back(Handle<RenderPass>(occlusion));
    AddCamera(camera->GetHandle());
    occlusion->seen.clear();
    item->occlusion.clear();
    CaptureWindowImage(handle, [](const CaptureResult&) -> CaptureContinuation { return {}; });
    RenderAll(nullptr, nullptr);
    ASSERT_EQ(occlusion->seen.size(), 1u);
    ASSERT_EQ(item->occlusion.size(), 1u);
    EXPECT_EQ(item->occlusion[0], occlusion->seen[0].target) << "the window camera's product, not the buffer read before it";
    RemoveCamera(camera->GetHandle());
    SceneSystem::DestroyObject(eye->GetHandle());
    WindowSystem::Close(handle);
    WindowSystem::PumpEvents();
    SceneSystem::DestroyObject(item->GetOwner()->GetHandle());
    RenderAll(nullptr, nullptr);
    RHI::DestroyResource(*GetDevice(), buffer);
}

TEST_F(RenderRowsTest, VolumesUploadOncePerDataIdentity)
{
    static const std::vector<uint8_t> texels(4 * 4 * 4 * 4, 128);
    uint64_t identity = 7;
    RowTestPass* volume = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    volume->plan_ = [&identity](PassPlan& plan) { plan.DeclareVolume(uint8_t(RHI::PixelFormat::RGBA8Unorm), 4, 4, 4, texels, identity); };
    const uint64_t before = GetState()->passVolumeUploads;
    for (int frame = 0; frame < 3; ++frame)
        Draw({volume->GetHandle()});
    EXPECT_EQ(GetState()->passVolumeUploads, before + 1);
    identity = 8;
    Draw({volume->GetHandle()});
    EXPECT_EQ(GetState()->passVolumeUploads, before + 2);
    ASSERT_FALSE(volume->seen.empty());
    EXPECT_TRUE(volume->seen.back().volume);
}

TEST_F(RenderRowsTest, FullScreenRowsDrawOverTheSceneAndColourReadersGetACopy)
{
    auto* blit = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderBlit));
    ASSERT_NE(blit, nullptr);
    MaterialAsset white; // Blit's source falls back to white
    white.shader = blit->GetHandle();
    white.virtualPath = "project://Assets/RowWhite.mat";
    FullScreenPass fill;
    fill.point = PassPoint::Post;
    fill.position = FrameStagePosition::Normal;
    fill.material = Handle<MaterialAsset>(&white);
    RowTestPass* reader = MakePass(PassPoint::AfterPost, FrameStagePosition::Early);
    reader->inputs = SceneInputColor;
    const std::vector<std::string> names = Draw({fill.GetHandle(), reader->GetHandle()});
    const std::ptrdiff_t copy = IndexOf(names, "Render.View.ColorCopy");
    ASSERT_GE(copy, 0);
    EXPECT_EQ(names[size_t(copy) + 1], "Render.View.Row");
    ASSERT_EQ(reader->seen.size(), 1u);
    EXPECT_TRUE(reader->seen[0].sceneColor);

    std::vector<uint8_t> pixels;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(view, pixels, size));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), uint8_t(255)), std::ptrdiff_t(pixels.size()))
        << "the Post row painted the blue scene white";

    // The same row before the scene is painted over by it.
    fill.point = PassPoint::BeforeOpaque;
    Draw({fill.GetHandle()});
    ASSERT_TRUE(ReadViewColor(view, pixels, size));
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[2], 255);
}
// Shows the prepass in the view: red where depth was written, green and blue the normals' encoding.
constexpr const char* RowsShowPrepassShader = R"(
#pragma quillfern_depth off
#pragma quillfern_cull off
layout(set = 2, binding = 0) uniform texture2D qfnSceneDepth;
layout(set = 2, binding = 1) uniform texture2D qfnSceneNormals;
#ifdef QUILLFERN_VERTEX
void main() { gl_Position = vec4(float((gl_VertexIndex << 1) & 2) * 2.0 - 1.0, float(gl_VertexIndex & 2) * 2.0 - 1.0, 0.0, 1.0); }
#endif
#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 shown;
void main()
{
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec3 normal = texelFetch(qfnSceneNormals, at, 0).rgb;
    shown = vec4(texelFetch(qfnSceneDepth, at, 0).r > 0.0 ? 1.0 : 0.0, normal.g, normal.b, 1.0);
}
#endif
)";

TEST_F(RenderRowsTest, PrepassDepthAndNormalsFeedTheRowsReadingThem)
{
    ShaderAsset shader;
    shader.virtualPath = "project://Assets/ShowPrepass.glsl";
    std::string error;
    const std::vector<std::string> includes{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
    ASSERT_TRUE(shader.ImportSource("ShowPrepass.glsl", RowsShowPrepassShader, includes, error)) << error;
    MaterialAsset show;
    show.shader = shader.GetHandle();
    show.virtualPath = "project://Assets/ShowPrepass.mat";
    FullScreenPass row;
    row.point = PassPoint::Post;
    row.position = FrameStagePosition::Normal;
    row.material = Handle<MaterialAsset>(&show);
    ASSERT_EQ(row.GetSceneInputs(), SceneInputDepth | SceneInputNormals);
    AddQuad();

    const std::vector<std::string> names = Draw({row.GetHandle()});
    const std::ptrdiff_t prepass = IndexOf(names, "Render.View.Prepass");
    ASSERT_GE(prepass, 0);
    EXPECT_LT(prepass, IndexOf(names, "Render.View.Scene"));
    EXPECT_EQ(GetState()->frameGraph.GetPass(uint32_t(prepass))->accessCount, 4u)
        << "normals and depth, and the shadow atlases its draws bind after the shadow pass wrote them";
    std::vector<uint8_t> pixels;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(view, pixels, size));
    const uint8_t* corner = &pixels[0];
    const uint8_t* centre = &pixels[(32 * 64 + 32) * 4];
    EXPECT_EQ(corner[0], 0) << "the cleared depth is 0 beside the quad";
    EXPECT_EQ(centre[0], 255) << "the quad wrote depth";
    EXPECT_EQ(corner[2], 255) << "normals are cleared to the flat (0.5, 0.5, 1)";
    EXPECT_EQ(centre[2], 0) << "the quad faces -z";
    EXPECT_EQ(corner[1], centre[1]) << "neither leans up or down";

    // A row reading depth only gets a depth-only prepass; rows reading neither get none.
    RowTestPass* depthReader = MakePass(PassPoint::Post, FrameStagePosition::Late);
    depthReader->inputs = SceneInputDepth;
    std::vector<std::string> depthOnly = Draw({depthReader->GetHandle()});
    ASSERT_GE(IndexOf(depthOnly, "Render.View.Prepass"), 0);
    EXPECT_EQ(GetState()->frameGraph.GetPass(uint32_t(IndexOf(depthOnly, "Render.View.Prepass")))->accessCount, 3u)
        << "depth and the shadow atlases";
    RowTestPass* colourReader = MakePass(PassPoint::Post, FrameStagePosition::Late);
    colourReader->inputs = SceneInputColor;
    EXPECT_EQ(IndexOf(Draw({colourReader->GetHandle()}), "Render.View.Prepass"), -1);
}

// Shows the scene depth in red, scaled so that depths a few units in front of the camera stay below 1.
constexpr const char* RowsShowDepthShader = R"(
#pragma quillfern_depth off
#pragma quillfern_cull off
layout(set = 2, binding = 0) uniform texture2D qfnSceneDepth;
#ifdef QUILLFERN_VERTEX
void main() { gl_Position = vec4(float((gl_VertexIndex << 1) & 2) * 2.0 - 1.0, float(gl_VertexIndex & 2) * 2.0 - 1.0, 0.0, 1.0); }
#endif
#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 shown;
void main() { shown = vec4(texelFetch(qfnSceneDepth, ivec2(gl_FragCoord.xy), 0).r * 30.0, 0.0, 0.0, 1.0); }
#endif
)";

// A frame pass that only asks for a camera's depth every frame.
class RowsDepthAsker final : public FramePass
{
public:
    void Declare(FramePassBuilder builder) override
    {
        builder.AddStep();
        builder.ReadCameraDepth(camera);
    }
    void Record(FramePassContext&) override {}
    uint64_t camera = 0;
};

// A camera 4 units before the origin whose depth a frame pass asks for every frame, with a row showing its
// scene depth; a quad 5 units away behind the procedural square.
class RenderRowsDepthCameraTest : public RenderRowsTest
{
protected:
    void SetUp() override
    {
        RenderRowsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        shader = std::make_unique<ShaderAsset>();
        shader->virtualPath = "project://Assets/ShowDepth.glsl";
        std::string error;
        const std::vector<std::string> includes{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
        ASSERT_TRUE(shader->ImportSource("ShowDepth.glsl", RowsShowDepthShader, includes, error)) << error;
        show = std::make_unique<MaterialAsset>();
        show->shader = shader->GetHandle();
        show->virtualPath = "project://Assets/ShowDepth.mat";
        row = std::make_unique<FullScreenPass>();
        row->point = PassPoint::Post;
        row->position = FrameStagePosition::Normal;
        row->material = Handle<MaterialAsset>(show.get());
        AddQuad()->SetLocalPosition({0, 0, 1});
        renderer = AddProcedural();
        ASSERT_NE(renderer, nullptr);
        eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
        eye->SetLocalPosition({0, 0, -4});
        camera = eye->AddComponent(TypeOf<Camera>());
        auto* component = dynamic_cast<Camera*>(ObjectRegistry::Resolve(camera));
        ASSERT_NE(component, nullptr);
        component->_passes.push_back(Handle<RenderPass>(row.get()));
        asker.camera = camera;
        FramePasses::Register(&asker, 78);
        asking = true;
    }
    void TearDown() override
    {
        if (asking)
            FramePasses::UnregisterOwner(78);
        if (eye != nullptr)
            SceneSystem::DestroyObject(eye->GetHandle());
        if (renderer != nullptr)
            SceneSystem::DestroyObject(renderer->GetOwner()->GetHandle());
        row.reset();
        show.reset();
        shader.reset();
        RenderRowsTest::TearDown();
    }
    // One frame of the test view showing the camera; its colour read back.
    std::vector<uint8_t> ShowCamera()
    {
        SetViewCameras(view, std::span<const uint64_t>(&camera, 1)); // the cameras of one frame
        return Show(Submission({}));
    }
    // The camera's kept depth, read back (empty without one).
    std::vector<float> CameraDepth()
    {
        const auto found = std::find_if(GetState()->cameraDepthRequests.begin(), GetState()->cameraDepthRequests.end(),
                                        [&](const CameraDepthRequest& request) { return request.camera == camera; });
        if (found == GetState()->cameraDepthRequests.end() || !found->depth)
            return {};
        RHI::WaitIdle(*GetDevice());
        std::vector<float> depth(size_t(found->width) * found->height);
        RHI::ReadbackTexture(*GetDevice(), found->depth, std::span<uint8_t>(reinterpret_cast<uint8_t*>(depth.data()), depth.size() * 4), 0, 0);
        return depth;
    }

    std::unique_ptr<ShaderAsset> shader;
    std::unique_ptr<MaterialAsset> show;
    std::unique_ptr<FullScreenPass> row;
    RowsDepthAsker asker;
    bool asking = false;
    RowTestProcedural* renderer = nullptr;
    SceneObject* eye = nullptr;
    uint64_t camera = 0;
};

// The camera's kept depth holds its meshes only; the items pass copies it and adds the procedural square in
// front, which the camera's depth-reading row then sees.
TEST_F(RenderRowsDepthCameraTest, RequestedCameraDepthKeepsMeshesWhileRowsSeeTheItems)
{
    const std::vector<uint8_t> pixels = ShowCamera();
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    const std::vector<std::string> names = PassNames();
    const std::ptrdiff_t items = IndexOf(names, "Render.View.PrepassItems");
    ASSERT_GE(items, 0);
    EXPECT_GT(items, IndexOf(names, "Render.View.Prepass"));
    EXPECT_EQ(std::count_if(renderer->drawn.begin(), renderer->drawn.end(), [](const auto& d) { return d.first == 1; }), 1)
        << "the square is drawn by the items pass only";

    const std::vector<float> depth = CameraDepth();
    ASSERT_EQ(depth.size(), 64u * 64u);
    const size_t centre = 32 * 64 + 32, meshOnly = 32 * 64 + 22;
    EXPECT_GT(depth[meshOnly], 0.0f) << "the quad is in the camera's depth";
    EXPECT_FLOAT_EQ(depth[centre], depth[meshOnly]) << "the square in front of it is not";
    EXPECT_GT(pixels[centre * 4], pixels[meshOnly * 4] + 20) << "the row sees the nearer square at the centre";
    EXPECT_GT(pixels[meshOnly * 4], 100) << "and the quad beside it";
}

// The copy through a resized view, a lost device and a missing DepthCopy shader: every frame the row sees
// the square in front of the quad, the kept depth holds the meshes only while the copy can be made (the
// square too without it), and nothing is logged at warning level or above.
TEST_F(RenderRowsDepthCameraTest, CameraDepthCopySurvivesResizesLostDevicesAndAMissingCopyShader)
{
    RenderState& state = *GetState();
    const LazyShader depthCopy = state.engineShaders[ShaderDepthCopy];
    Testing::ScopedLogCapture capture;
    const auto frame = [&](uint32_t side, bool copies, const char* when) {
        SCOPED_TRACE(when);
        ResizeView(view, uint64_t{side} | uint64_t{side} << 32);
        const std::vector<uint8_t> pixels = ShowCamera();
        ASSERT_EQ(pixels.size(), size_t(side) * side * 4);
        EXPECT_EQ(IndexOf(PassNames(), "Render.View.PrepassItems") >= 0, copies);
        const size_t centre = size_t(side / 2) * side + side / 2, beside = centre - side * 10 / 64;
        EXPECT_GT(pixels[centre * 4], pixels[beside * 4] + 20) << "the row sees the nearer square";
        const std::vector<float> depth = CameraDepth();
        ASSERT_EQ(depth.size(), size_t(side) * side);
        EXPECT_GT(depth[beside], 0.0f) << "the quad is in the camera's depth";
        if (copies)
            EXPECT_FLOAT_EQ(depth[centre], depth[beside]) << "the square is not";
        else
            EXPECT_GT(depth[centre], depth[beside]) << "without the copy the square is drawn into it";
    };
    frame(64, true, "first size");
    frame(96, true, "resized");
    RHI::SimulateDeviceLoss(*GetDevice(), 0);
    ShowCamera();
    ASSERT_FALSE(RHI::IsDeviceLost(*GetDevice()));
    frame(96, true, "after a lost device");
    for (const Testing::CapturedLogRecord& record : capture.Take())
        EXPECT_TRUE(record.Level < LogLevel::Warn || record.Message == "device loss simulated") << record.Message;

    state.engineShaders[ShaderDepthCopy] = {nullptr, 1};
    frame(64, false, "without DepthCopy");
    state.engineShaders[ShaderDepthCopy] = depthCopy;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        EXPECT_LT(record.Level, LogLevel::Warn) << record.Message;
}

// A blended surface reading the scene's depth and normals: red where the depth holds something, blue the
// normals' z encoding.
constexpr const char* RowsReadsSceneShader = R"(
#pragma quillfern_template surface
#pragma quillfern_blend alpha
layout(set = 2, binding = 0) uniform texture2D qfnSceneDepth;
layout(set = 2, binding = 1) uniform texture2D qfnSceneNormals;
void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = vec4(0.0, 0.0, 0.0, 1.0);
#ifdef QUILLFERN_SURFACE_PIXEL
    ivec2 at = ivec2(gl_FragCoord.xy);
    surface.emission = vec3(texelFetch(qfnSceneDepth, at, 0).r > 0.0 ? 1.0 : 0.0, 0.0, texelFetch(qfnSceneNormals, at, 0).b);
#endif
}
)";

// A procedural item whose material reads the scene depth and normals gets the view's prepass: the quad
// behind it shows through as depth and its -z normal, the rest of the item sees the cleared prepass.
TEST_F(RenderRowsTest, ProceduralItemsReadThePrepassDepthAndNormals)
{
    ShaderAsset shader;
    MaterialAsset reads;
    RowTestProcedural* renderer = AddSceneReader(shader, reads, RowsReadsSceneShader, "ReadsScene");
    ASSERT_NE(renderer, nullptr);

    const std::vector<uint8_t> pixels = Show(Submission({}));
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    const std::vector<std::string> names = PassNames();
    ASSERT_GE(IndexOf(names, "Render.View.Prepass"), 0) << "the item's inputs ask for the prepass";
    EXPECT_LT(IndexOf(names, "Render.View.Prepass"), IndexOf(names, "Render.View.Scene"));
    const uint8_t* centre = &pixels[(32 * 64 + 32) * 4];
    const uint8_t* side = &pixels[(32 * 64 + 8) * 4];
    EXPECT_GT(centre[0], 200) << "the quad's depth behind the item";
    EXPECT_LT(centre[2], 30) << "and its -z normal";
    EXPECT_LT(side[0], 30) << "nothing behind the item here";
    EXPECT_GT(side[2], 200) << "the flat cleared normal";
    SceneSystem::DestroyObject(renderer->GetOwner()->GetHandle());
}

// A blended surface reading every scene input: red where the depth holds something, green the blue of the
// opaque scene colour, blue the normals' z encoding.
constexpr const char* RowsReadsAllSceneShader = R"(
#pragma quillfern_template surface
#pragma quillfern_blend alpha
layout(set = 2, binding = 0) uniform texture2D qfnSceneColor;
layout(set = 2, binding = 1) uniform texture2D qfnSceneDepth;
layout(set = 2, binding = 2) uniform texture2D qfnSceneNormals;
void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = vec4(0.0, 0.0, 0.0, 1.0);
#ifdef QUILLFERN_SURFACE_PIXEL
    ivec2 at = ivec2(gl_FragCoord.xy);
    surface.emission = vec3(texelFetch(qfnSceneDepth, at, 0).r > 0.0 ? 1.0 : 0.0, texelFetch(qfnSceneColor, at, 0).b,
                            texelFetch(qfnSceneNormals, at, 0).b);
#endif
}
)";

// The quad behind a large procedural square reading every scene input, seen by a submitted view and by a
// window camera: both hand the item the prepass depth and normals and the opaque scene's colour.
TEST_F(RenderRowsTest, ProceduralItemsReadTheOpaqueSceneInViewsAndWindowCameras)
{
    ShaderAsset shader;
    MaterialAsset reads;
    RowTestProcedural* renderer = AddSceneReader(shader, reads, RowsReadsAllSceneShader, "ReadsAllScene");
    ASSERT_NE(renderer, nullptr);
    const auto check = [](const std::vector<uint8_t>& pixels, uint32_t side) {
        ASSERT_EQ(pixels.size(), size_t(side) * side * 4);
        const uint8_t* centre = &pixels[(size_t(side / 2) * side + side / 2) * 4];
        const uint8_t* beside = &pixels[(size_t(side / 2) * side + side / 8) * 4];
        EXPECT_GT(centre[0], 200) << "the quad's depth behind the item";
        EXPECT_LT(centre[2], 30) << "and its -z normal";
        EXPECT_LT(beside[0], 30) << "nothing behind the item here";
        EXPECT_GT(beside[2], 200) << "the flat cleared normal";
        EXPECT_GT(beside[1], 200) << "the blue clear colour copied before the item";
        EXPECT_LT(centre[1], beside[1] - 20) << "the quad in the copy";
    };

    {
        SCOPED_TRACE("submitted view");
        check(Show(Submission({})), 64);
        const std::vector<std::string> names = PassNames();
        EXPECT_LT(IndexOf(names, "Render.View.Prepass"), IndexOf(names, "Render.View.Scene"));
        EXPECT_LT(IndexOf(names, "Render.View.ColorCopy"), 0) << "the scene pass copies its opaque part itself";
    }

    WindowDesc desc;
    desc.size = {48, 48};
    const uint64_t window = WindowSystem::Create(desc);
    ASSERT_NE(window, 0u);
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    eye->SetLocalPosition({0, 0, -4});
    auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(eye->AddComponent(TypeOf<Camera>())));
    ASSERT_NE(camera, nullptr);
    camera->_clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    camera->_targetWindow = Handle<Object>(window);
    AddCamera(camera->GetHandle());
    auto captured = std::make_shared<CaptureResult>();
    CaptureWindowImage(window, [captured](const CaptureResult& result) -> CaptureContinuation {
        *captured = result;
        return {};
    });
    for (int frame = 0; frame < 6 && !captured->success; ++frame)
        RenderAll(nullptr, nullptr);
    {
        SCOPED_TRACE("window camera");
        ASSERT_TRUE(captured->success);
        check(captured->pixels, 48);
        const std::vector<std::string> names = PassNames();
        EXPECT_LT(IndexOf(names, "Render.Window.Prepass"), IndexOf(names, "Render.Window.Scene"));
    }
    RemoveCamera(camera->GetHandle());
    SceneSystem::DestroyObject(eye->GetHandle());
    WindowSystem::Close(window);
    WindowSystem::PumpEvents();
    SceneSystem::DestroyObject(renderer->GetOwner()->GetHandle());
}

// The same surface drawn by a mesh renderer in front of the quad: a transparent mesh reading the scene gets
// the prepass depth and normals and the opaque scene's colour as the procedural item does, not black.
TEST_F(RenderRowsTest, TransparentMeshesReadTheOpaqueScene)
{
    ShaderAsset shader;
    MaterialAsset reads;
    RowTestProcedural* item = AddSceneReader(shader, reads, RowsReadsAllSceneShader, "MeshReadsAllScene");
    ASSERT_NE(item, nullptr);
    SceneSystem::DestroyObject(item->GetOwner()->GetHandle()); // only its quad behind and its material stay
    MeshAsset square;
    SceneTestQuad(square, 2.0f);
    ASSERT_TRUE(square.Upload());
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Reader", fixture.scene, 0));
    auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<MeshRenderer>())));
    renderer->_mesh = Handle<MeshAsset>(&square);
    renderer->_materials.push_back(Handle<MaterialAsset>(&reads));

    const std::vector<uint8_t> pixels = Show(Submission({}));
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    const uint8_t* centre = &pixels[(32 * 64 + 32) * 4];
    const uint8_t* beside = &pixels[(32 * 64 + 8) * 4];
    EXPECT_GT(centre[0], 200) << "the quad's depth behind the mesh";
    EXPECT_LT(centre[2], 30) << "and its -z normal";
    EXPECT_LT(beside[0], 30) << "nothing behind the mesh here";
    EXPECT_GT(beside[2], 200) << "the flat cleared normal";
    EXPECT_GT(beside[1], 200) << "the blue clear colour copied before the mesh";
    EXPECT_LT(centre[1], beside[1] - 20) << "the quad in the copy";
    SceneSystem::DestroyObject(object->GetHandle());
    RenderAll(nullptr, nullptr);
    square.ReleaseGpu();
}

TEST_F(RenderRowsTest, OutlinesRingTheSelectedObjectInItsColour)
{
    SceneObject* object = AddQuad();
    const auto frame = [&](std::span<const ViewOutline> outlines, float fill) {
        ViewSubmission submission = Submission({});
        submission.outlines = outlines;
        submission.outlineFill = fill;
        return Show(submission);
    };
    const std::vector<uint8_t> plain = frame({}, 0.0f);
    const ViewOutline outlines[] = {{object->GetHandle(), 0xFF00FF00u}};
    const std::vector<uint8_t> ringed = frame(outlines, 0.0f);
    const std::vector<std::string> names = PassNames();
    EXPECT_GE(IndexOf(names, "Render.View.Prepass"), 0) << "outlines compare against the prepass depth";
    EXPECT_GT(IndexOf(names, "Render.View.Outline"), IndexOf(names, "Render.View.OutlineMask"));
    EXPECT_GT(IndexOf(names, "Render.View.OutlineMask"), IndexOf(names, "Render.View.Scene"));
    ASSERT_EQ(plain.size(), ringed.size());
    const auto isClear = [](const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 255; };
    size_t changed = 0;
    for (size_t i = 0; i + 3 < plain.size(); i += 4)
    {
        if (std::equal(&plain[i], &plain[i] + 4, &ringed[i]))
            continue;
        ++changed;
        EXPECT_TRUE(isClear(&plain[i])) << "only pixels beside the quad change, at " << i / 4;
        EXPECT_EQ(ringed[i + 1], 255) << "to the outline's green, at " << i / 4;
        EXPECT_EQ(ringed[i + 2], 0);
    }
    EXPECT_GT(changed, 100u) << "a ring around the quad";
    const size_t centre = (32 * 64 + 32) * 4;
    EXPECT_TRUE(std::equal(&plain[centre], &plain[centre] + 4, &ringed[centre])) << "no fill";
    EXPECT_TRUE(isClear(&ringed[0])) << "far from the quad";

    const std::vector<uint8_t> filled = frame(outlines, 1.0f);
    EXPECT_EQ(filled[centre + 0], 0);
    EXPECT_EQ(filled[centre + 1], 255) << "a full fill paints the visible quad";
}

// An outlined procedural item is ringed like a mesh; a larger item around it that isn't outlined gets no
// ring (both squares are centred in the view).
TEST_F(RenderRowsTest, OutlinesRingProceduralItemsToo)
{
    RowTestProcedural* outlined = AddProcedural();
    RowTestProcedural* plain = AddProcedural();
    ASSERT_TRUE(outlined != nullptr && plain != nullptr);
    outlined->half = 0.3f;
    plain->half = 0.9f;
    const ViewOutline outlines[] = {{outlined->GetOwner()->GetHandle(), 0xFF0000FFu}};
    ViewSubmission submission = Submission({});
    submission.outlines = outlines;
    submission.outlineFill = 0.0f;
    const std::vector<uint8_t> pixels = Show(submission);
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    // The small square reaches about 4 pixels from the centre, the large one about 12.
    uint32_t red = 0, farthest = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
        {
            const uint8_t* p = &pixels[(size_t(y) * 64 + x) * 4];
            if (p[0] != 255 || p[1] != 0 || p[2] != 0)
                continue;
            ++red;
            const int dx = int(x) * 2 + 1 - 64, dy = int(y) * 2 + 1 - 64;
            farthest = std::max(farthest, uint32_t(std::max(std::abs(dx), std::abs(dy))) / 2);
        }
    EXPECT_GT(red, 20u) << "a ring around the outlined item";
    EXPECT_LE(farthest, 8u) << "none around the item that isn't outlined";
    SceneSystem::DestroyObject(outlined->GetOwner()->GetHandle());
    SceneSystem::DestroyObject(plain->GetOwner()->GetHandle());
}

// After each drawn frame a procedural renderer holds whether a view looked for it and whether one drew it: one
// in front of the camera is seen and visible, one beside the frustum seen only, and a view leaving their type out
// sees neither, which the next frame's results say. Enabled again, a renderer starts unseen.
TEST_F(RenderRowsTest, ProceduralRenderersLearnWhetherTheFrameSawThem)
{
    RowTestProcedural* inside = AddProcedural();
    RowTestProcedural* outside = AddProcedural();
    ASSERT_TRUE(inside != nullptr && outside != nullptr);
    inside->bounded = outside->bounded = true;
    outside->GetOwner()->SetLocalPosition({40, 0, 0});
    Draw({});
    EXPECT_EQ(inside->seenThisFrame, 1);
    EXPECT_EQ(inside->visible, 1);
    EXPECT_EQ(outside->seenThisFrame, 1);
    EXPECT_EQ(outside->visible, 0);
    outside->SetEnabled(false);
    outside->SetEnabled(true);
    EXPECT_EQ(outside->seenThisFrame, 0) << "enabled again: not seen until a frame looks for it";
    Draw({});
    EXPECT_EQ(outside->seenThisFrame, 1);

    const uint64_t excluded[] = {TypeOf<RowTestProcedural>()->Hash};
    ViewSubmission submission = Submission({});
    submission.extras = excluded;
    Show(submission);
    for (RowTestProcedural* renderer : {inside, outside})
    {
        EXPECT_EQ(renderer->seenThisFrame, 0);
        EXPECT_EQ(renderer->visible, 0);
        SceneSystem::DestroyObject(renderer->GetOwner()->GetHandle());
    }
}

// Outline widths and fills past their ranges are clamped, non-finite ones take the defaults (2 pixels,
// 0.3), and unknown debug view and overlay modes are off.
TEST_F(RenderRowsTest, OutlineAndDebugSettingsOutOfRangeAreTamed)
{
    SceneObject* object = AddQuad();
    const ViewOutline outlines[] = {{object->GetHandle(), 0xFF00FF00u}};
    std::vector<std::string> names;
    const auto frame = [&](float width, float fill, uint8_t debugView = 0, uint8_t debugOverlay = 0) {
        ViewSubmission submission = Submission({});
        submission.outlines = outlines;
        submission.outlineWidth = width;
        submission.outlineFill = fill;
        submission.debugView = debugView;
        submission.debugOverlay = debugOverlay;
        std::vector<uint8_t> pixels = Show(submission);
        names = PassNames();
        return pixels;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* what;
        float width, fill;
        float sameWidth, sameFill;
    } cases[] = {
        {"NaN takes the defaults", nan, nan, 2.0f, 0.3f},
        {"infinities take the defaults", inf, -inf, 2.0f, 0.3f},
        {"past the top: the widest ring, a full fill", 1000.0f, 5.0f, 16.0f, 1.0f},
        {"below zero: no ring, no fill", -3.0f, -1.0f, 0.0f, 0.0f},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        EXPECT_TRUE(frame(entry.width, entry.fill) == frame(entry.sameWidth, entry.sameFill));
    }
    const std::vector<uint8_t> defaults = frame(2.0f, 0.3f);
    EXPECT_FALSE(defaults == frame(16.0f, 0.3f)) << "the widest ring reaches farther";
    EXPECT_FALSE(defaults == frame(2.0f, 1.0f)) << "a full fill paints more";

    // Unknown modes draw nothing over the view.
    for (const auto& [debugView, debugOverlay] : {std::pair<uint8_t, uint8_t>{4, 0}, {255, 0}, {0, 3}, {0, 255}})
    {
        SCOPED_TRACE(int(debugView) * 1000 + int(debugOverlay));
        EXPECT_TRUE(frame(2.0f, 0.3f, debugView, debugOverlay) == defaults);
        EXPECT_EQ(IndexOf(names, "Render.View.DebugView"), -1);
        EXPECT_EQ(IndexOf(names, "Render.View.DebugOverlay"), -1);
    }
    SceneSystem::DestroyObject(object->GetHandle());
}

// The widest ring around a quad the view's edge cuts: the ring stops at the edge, the quad's far side
// has none.
TEST_F(RenderRowsTest, OutlinesStopAtTheViewsEdge)
{
    SceneObject* object = AddQuad();
    object->SetLocalPosition({0.0f, 2.0f, 0.0f});
    const ViewOutline outlines[] = {{object->GetHandle(), 0xFF00FF00u}};
    ViewSubmission submission = Submission({});
    submission.outlines = outlines;
    submission.outlineWidth = 16.0f;
    submission.outlineFill = 0.0f;
    const std::vector<uint8_t> pixels = Show(submission);
    ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
    const auto at = [&pixels](int x, int y) { return &pixels[(size_t(y) * 64 + size_t(x)) * 4]; };
    const auto ring = [&at](int x, int y) { return at(x, y)[0] == 0 && at(x, y)[1] == 255 && at(x, y)[2] == 0; };
    const auto clear = [&at](int x, int y) { return at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 255; };
    EXPECT_FALSE(ring(32, 0) || clear(32, 0)) << "the quad reaches the top edge";
    EXPECT_TRUE(ring(2, 0) && ring(61, 0)) << "16 pixels of ring beside it, up to the edge";
    EXPECT_TRUE(clear(1, 0) && clear(62, 0));
    EXPECT_TRUE(ring(32, 24)) << "and below it";
    EXPECT_TRUE(clear(32, 40) && clear(1, 63) && clear(62, 63));
    SceneSystem::DestroyObject(object->GetHandle());
}

TEST_F(RenderRowsTest, DebugViewsShowThePrepassInsteadOfTheColour)
{
    AddQuad();
    // The profile tonemaps, but a debug view presents its values as they are.
    const uint8_t tonemap = GetState()->profile.tonemap;
    GetState()->profile.tonemap = uint8_t(TonemapCurve::Aces);
    const size_t centre = (32 * 64 + 32) * 4;
    for (uint8_t mode : {1, 2})
    {
        SCOPED_TRACE(int(mode));
        ViewSubmission submission = Submission({});
        submission.debugView = mode;
        const std::vector<uint8_t> pixels = Show(submission);
        ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
        const std::vector<std::string> names = PassNames();
        ASSERT_GE(IndexOf(names, "Render.View.Prepass"), 0);
        EXPECT_GT(IndexOf(names, "Render.View.DebugView"), IndexOf(names, "Render.View.Scene"));
        const uint8_t* corner = &pixels[0];
        const uint8_t* middle = &pixels[centre];
        if (mode == 1)
        {
            EXPECT_EQ(corner[2], 255) << "the flat cleared normal";
            EXPECT_EQ(middle[2], 0) << "the quad's -z normal";
            EXPECT_EQ(corner[0], middle[0]);
            EXPECT_GT(corner[0], 0);
            EXPECT_LT(corner[0], 255);
        }
        else
        {
            EXPECT_EQ(middle[0], middle[1]);
            EXPECT_EQ(middle[1], middle[2]) << "grey";
            EXPECT_LT(middle[0], corner[0]) << "the quad is nearer than the far plane";
        }
    }
    // The same profile does tonemap a view without a debug view (by default): its clear blue (1.0) comes out
    // darker; a view that asks for no tonemapping shows it as it is.
    ViewSubmission submission = Submission({});
    EXPECT_EQ(submission.tonemap, 1);
    const std::vector<uint8_t> plain = Show(submission);
    ASSERT_EQ(plain.size(), 64u * 64u * 4u);
    EXPECT_LT(plain[2], 250);
    submission.tonemap = 0;
    const std::vector<uint8_t> untouched = Show(submission);
    ASSERT_EQ(untouched.size(), 64u * 64u * 4u);
    EXPECT_EQ(untouched[2], 255);
    GetState()->profile.tonemap = tonemap;
}

// A lost device in the middle of debug-view frames: the rebuilt device shows the same debug views again.
TEST_F(RenderRowsTest, DebugViewsComeBackAfterALostDevice)
{
    SceneObject* object = AddQuad();
    const ViewOutline outlines[] = {{object->GetHandle(), 0xFF00FF00u}};
    for (uint8_t mode : {1, 2, 3})
    {
        SCOPED_TRACE(int(mode));
        const auto frame = [&] {
            ViewSubmission submission = Submission({});
            submission.debugView = mode;
            submission.debugOverlay = mode == 3 ? 1 : 0;
            submission.outlines = outlines;
            return Show(submission);
        };
        const std::vector<uint8_t> before = frame();
        RHI::SimulateDeviceLoss(*GetDevice(), 0);
        frame();
        ASSERT_FALSE(RHI::IsDeviceLost(*GetDevice()));
        EXPECT_TRUE(frame() == before);
    }
    SceneSystem::DestroyObject(object->GetHandle());
}

TEST_F(RenderRowsTest, DebugOverlayIsASquareInTheTopLeftCorner)
{
    const std::array<float, 4> rect = DebugOverlayRect(800, 600);
    // 180 pixels wide and high, inset 12: clip x from -1 + 24 / 800, y from 1 - 24 / 600.
    EXPECT_FLOAT_EQ(rect[0], -1.0f + 24.0f / 800.0f);
    EXPECT_FLOAT_EQ(rect[1], 1.0f - 24.0f / 600.0f);
    EXPECT_FLOAT_EQ(rect[2], -1.0f + 384.0f / 800.0f);
    EXPECT_FLOAT_EQ(rect[3], 1.0f - 384.0f / 600.0f);

    const uint32_t wide = CreateView(uint64_t{800} | uint64_t{600} << 32);
    ASSERT_NE(wide, 0u);
    ViewSubmission submission = Submission({});
    submission.debugOverlay = 1;
    const std::vector<uint8_t> pixels = Show(submission, wide);
    ASSERT_EQ(pixels.size(), 800u * 600u * 4u);
    const auto at = [&pixels](int x, int y) { return &pixels[(size_t(y) * 800 + size_t(x)) * 4]; };
    const auto grey = [&](int x, int y) { return at(x, y)[0] == at(x, y)[1] && at(x, y)[1] == at(x, y)[2]; };
    const auto clear = [&](int x, int y) { return at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 255; };
    EXPECT_TRUE(grey(12, 12));
    EXPECT_TRUE(grey(191, 191));
    EXPECT_TRUE(grey(100, 100));
    EXPECT_TRUE(clear(11, 100));
    EXPECT_TRUE(clear(100, 11));
    EXPECT_TRUE(clear(192, 100));
    EXPECT_TRUE(clear(100, 192));
    EXPECT_TRUE(clear(400, 300));
    const auto yellow = [&](int x, int y) { return at(x, y)[0] == 255 && at(x, y)[2] < 128; };
    EXPECT_FALSE(yellow(102, 60)) << "no cascades drawn: no tile grid";

    // A shadowing sun gives the view its cascades (four by default): the square shows the 2 x 2 tile grid
    // as lines through its middle, about a pixel wide.
    ASSERT_GE(GetState()->profile.shadowCascades, 2);
    SceneObject* sunObject = SceneObject::Resolve(SceneSystem::CreateObject("Sun", fixture.scene, 0));
    sunObject->SetLocalRotation(Quat::LookRotation(Vec3{1, -1, 1}.Normalized(), {0, 1, 0}));
    ASSERT_NE(dynamic_cast<Light*>(ObjectRegistry::Resolve(sunObject->AddComponent(TypeOf<Light>()))), nullptr);
    AddQuad();
    const std::vector<uint8_t> gridded = Show(submission, wide);
    ASSERT_EQ(gridded.size(), pixels.size());
    const auto gyellow = [&](int x, int y) {
        const uint8_t* p = &gridded[(size_t(y) * 800 + size_t(x)) * 4];
        return p[0] == 255 && p[2] < 128;
    };
    EXPECT_TRUE(gyellow(101, 60) || gyellow(102, 60)) << "the vertical edge between the tiles";
    EXPECT_TRUE(gyellow(60, 101) || gyellow(60, 102)) << "the horizontal one";
    EXPECT_FALSE(gyellow(60, 60));
    EXPECT_FALSE(gyellow(98, 60) || gyellow(105, 60)) << "about a pixel wide";
    EXPECT_FALSE(gyellow(12, 60) || gyellow(191, 60)) << "the square's own edges are not drawn";

    // The punctual atlas comes through its own binding of the view set: the same grey square, without a grid.
    submission.debugOverlay = 2;
    const std::vector<uint8_t> punctual = Show(submission, wide);
    ASSERT_EQ(punctual.size(), pixels.size());
    const auto pat = [&punctual](int x, int y) { return &punctual[(size_t(y) * 800 + size_t(x)) * 4]; };
    for (const auto& [x, y] : {std::pair{12, 12}, {100, 100}, {101, 60}, {191, 191}})
        EXPECT_TRUE(pat(x, y)[0] == pat(x, y)[1] && pat(x, y)[1] == pat(x, y)[2]) << x << ", " << y;
    EXPECT_TRUE(pat(192, 100)[0] == 0 && pat(192, 100)[2] == 255) << "the clear colour beside it";
    SceneSystem::DestroyObject(sunObject->GetHandle());
    DestroyView(wide);
}

TEST_F(RenderRowsTest, LinesAreDepthTestedAndOverlayLinesAreNot)
{
    SceneObject* object = AddQuad();
    // Both behind the quad (z = 2); red is depth-tested, green is an overlay line.
    const DebugLine lines[] = {{{-4, 0.5f, 2}, {4, 0.5f, 2}, 0xFF0000FFu}};
    const DebugLine overlay[] = {{{-4, -0.5f, 2}, {4, -0.5f, 2}, 0xFF00FF00u}};
    const std::vector<std::string> names = Draw({}, 0, lines, overlay);
    EXPECT_LT(IndexOf(names, "Render.View.Scene"), IndexOf(names, "Render.View.Lines"));
    EXPECT_LT(IndexOf(names, "Render.View.Lines"), IndexOf(names, "Render.View.OverlayLines"));
    std::vector<uint8_t> pixels;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(view, pixels, size));
    const auto columnHas = [&pixels](int x, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = 0; y < 64; ++y)
        {
            const uint8_t* p = &pixels[(size_t(y) * 64 + size_t(x)) * 4];
            if (p[0] == r && p[1] == g && p[2] == b)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(columnHas(2, 255, 0, 0)) << "the red line shows beside the quad";
    EXPECT_FALSE(columnHas(32, 255, 0, 0)) << "and is hidden behind it";
    EXPECT_TRUE(columnHas(2, 0, 255, 0));
    EXPECT_TRUE(columnHas(32, 0, 255, 0)) << "the overlay line shows over the quad";
    SceneSystem::DestroyObject(object->GetHandle());
}
TEST_F(RenderRowsTest, PicksFindTheObjectUnderThePixelTwoFramesLater)
{
    SceneObject* object = AddQuad();
    uint64_t picked = 1;
    EXPECT_FALSE(TakePickResult(view, picked));
    struct Case
    {
        uint32_t x, y;
        uint64_t expected;
        const char* what;
    };
    const Case cases[] = {
        {32, 32, object->GetHandle(), "the quad's centre"},
        {40, 24, object->GetHandle(), "off centre, still on the quad"},
        {1, 1, 0, "the background"},
        {5000, 5000, 0, "outside the view: clamped to its corner"},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        const uint32_t pixel[2] = {entry.x, entry.y};
        Draw({}, 0, {}, {}, pixel);
        EXPECT_FALSE(TakePickResult(view, picked));
        Draw({});
        EXPECT_FALSE(TakePickResult(view, picked)) << "not before two frames have passed";
        Draw({});
        ASSERT_TRUE(TakePickResult(view, picked));
        EXPECT_EQ(picked, entry.expected);
        EXPECT_FALSE(TakePickResult(view, picked)) << "a result is taken once";
    }
    SceneSystem::DestroyObject(object->GetHandle());
}
TEST_F(RenderRowsTest, PicksOfADestroyedViewAreDropped)
{
    const uint32_t doomed = CreateView(uint64_t{16} | uint64_t{16} << 32);
    ASSERT_NE(doomed, 0u);
    const uint32_t pixel[2] = {8, 8};
    Draw({}, doomed, {}, {}, pixel);
    Draw({}, doomed, {}, {}, pixel);
    DestroyView(doomed); // with two picks in flight
    Draw({});
    Draw({});
    uint64_t picked = 1;
    EXPECT_FALSE(TakePickResult(doomed, picked));
    EXPECT_TRUE(GetState()->pickResults.empty());
}
TEST_F(RenderRowsTest, ANinthPickInOneFrameIsRefusedWithAWarning)
{
    std::vector<uint32_t> views;
    for (int i = 0; i < 9; ++i)
    {
        views.push_back(CreateView(uint64_t{8} | uint64_t{8} << 32));
        ASSERT_NE(views.back(), 0u);
        ViewSubmission submission = Submission({});
        submission.pick = 1;
        SubmitView(views.back(), submission);
    }
    Testing::ScopedLogCapture capture;
    RenderAll(nullptr, nullptr);
    std::vector<std::string> warnings;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Function == "ClaimPickSlot" && record.Level == LogLevel::Warn)
            warnings.push_back(record.Message);
    EXPECT_EQ(warnings, std::vector<std::string>{"a view's pick wasn't asked (all 8 pick slots are in flight)"});
    Draw({});
    Draw({});
    uint64_t picked = 1;
    EXPECT_TRUE(TakePickResult(views[0], picked));
    EXPECT_FALSE(TakePickResult(views[8], picked)) << "the refused pick has no result";
    for (uint32_t id : views)
        DestroyView(id);
}

TEST_F(RenderRowsTest, CameraRowsAtPointsThatArentPerViewAreDroppedWithAWarningEachFrame)
{
    RowTestPass* early = MakePass(PassPoint::BeforeFrame, FrameStagePosition::Normal);
    RowTestPass* skinning = MakePass(PassPoint::Skinning, FrameStagePosition::Late);
    RowTestPass* opaque = MakePass(PassPoint::Opaque, FrameStagePosition::Early);
    WindowDesc window;
    window.size = {16, 16};
    const uint64_t handle = WindowSystem::Create(window);
    ASSERT_NE(handle, 0u);
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(eye->AddComponent(TypeOf<Camera>())));
    ASSERT_NE(camera, nullptr);
    camera->_targetWindow = Handle<Object>(handle);
    for (RowTestPass* pass : {early, skinning, opaque})
        camera->_passes.push_back(Handle<RenderPass>(pass));
    AddCamera(camera->GetHandle());
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        Testing::ScopedLogCapture capture;
        opaque->seen.clear();
        RenderAll(nullptr, nullptr);
        std::vector<std::string> warnings;
        for (const Testing::CapturedLogRecord& record : capture.Take())
            if (record.Level == LogLevel::Warn)
                warnings.push_back(record.Message);
        EXPECT_EQ(warnings, (std::vector<std::string>{"Camera: a row asked for 'BeforeFrame' (not a per-view point). Dropped",
                                                      "Camera: a row asked for 'Skinning' (not a per-view point). Dropped"}));
        EXPECT_EQ(opaque->seen.size(), 1u) << "the per-view row still runs";
    }
    RemoveCamera(camera->GetHandle());
    SceneSystem::DestroyObject(eye->GetHandle());
    WindowSystem::Close(handle);
    WindowSystem::PumpEvents();
    RenderAll(nullptr, nullptr);
}

TEST_F(RenderRowsTest, PicksSeeTheNearestObjectWhereTheImageShowsIt)
{
    // A small quad off centre and in front of the big one: found in the image first, then picked there and
    // at the pixel mirrored across the horizontal centre line (the big quad).
    SceneObject* small = AddQuad();
    small->SetLocalPosition({0.6f, 0.6f, -1.0f});
    small->SetLocalScale({0.25f, 0.25f, 0.25f});
    Draw({});
    std::vector<uint8_t> pixels;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(view, pixels, size));
    uint32_t sumX = 0, sumY = 0, count = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            if (pixels[(size_t(y) * 64 + x) * 4 + 2] < 128) // not the blue background
            {
                sumX += x;
                sumY += y;
                ++count;
            }
    ASSERT_GT(count, 0u);
    const uint32_t x = sumX / count, y = sumY / count;
    ASSERT_TRUE(y < 24 || y > 40) << "the small quad sits away from the centre line";
    SceneObject* big = AddQuad();
    const struct
    {
        uint32_t x, y;
        uint64_t expected;
    } cases[] = {{x, y, small->GetHandle()}, {x, 63 - y, big->GetHandle()}};
    for (const auto& entry : cases)
    {
        const uint32_t pixel[2] = {entry.x, entry.y};
        Draw({}, 0, {}, {}, pixel);
        Draw({});
        Draw({});
        uint64_t picked = 0;
        ASSERT_TRUE(TakePickResult(view, picked));
        EXPECT_EQ(picked, entry.expected) << entry.x << "," << entry.y;
    }
    SceneSystem::DestroyObject(small->GetHandle());
    SceneSystem::DestroyObject(big->GetHandle());
}

TEST_F(RenderRowsTest, ProceduralItemsArePickedAndDrawnIntoThePrepass)
{
    RowTestProcedural* renderer = AddProcedural();
    ASSERT_NE(renderer, nullptr);
    SceneObject* object = renderer->GetOwner();
    const uint32_t centre[2] = {32, 32};
    Draw({}, 0, {}, {}, centre);
    Draw({});
    Draw({});
    uint64_t picked = 0;
    ASSERT_TRUE(TakePickResult(view, picked));
    EXPECT_EQ(picked, object->GetHandle()) << "the item's object under the pixel";
    const auto modes = [&](uint8_t mode) {
        return std::count_if(renderer->drawn.begin(), renderer->drawn.end(), [mode](const auto& d) { return d.first == mode; });
    };
    EXPECT_EQ(modes(3), 1);
    const auto pickDraw = std::find_if(renderer->drawn.begin(), renderer->drawn.end(), [](const auto& d) { return d.first == 3; });
    ASSERT_NE(pickDraw, renderer->drawn.end());
    EXPECT_EQ(pickDraw->second, 1u) << "the first id of a pick without meshes";
    const uint32_t corner[2] = {1, 1};
    Draw({}, 0, {}, {}, corner);
    Draw({});
    Draw({});
    ASSERT_TRUE(TakePickResult(view, picked));
    EXPECT_EQ(picked, 0u) << "beside the item";

    // A row reading depth sees the item in the prepass.
    EXPECT_EQ(modes(1), 0) << "no prepass without a reader";
    RowTestPass* reader = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    reader->inputs = SceneInputDepth;
    Draw({reader->GetHandle()});
    EXPECT_EQ(modes(1), 1);
    SceneSystem::DestroyObject(object->GetHandle());
}

// Views created and destroyed between frames, each with a prepass for a depth and normals reader, outlines,
// a debug view and a pick in flight over a procedural item: every prepass has its own view's size and the
// picks of the gone views never arrive.
TEST_F(RenderRowsTest, PrepassesOfViewsComingAndGoingBetweenFrames)
{
    RowTestProcedural* renderer = AddProcedural();
    ASSERT_NE(renderer, nullptr);
    SceneObject* object = renderer->GetOwner();
    SceneObject* quadObject = AddQuad();
    quadObject->SetLocalPosition({0.0f, 0.0f, 1.0f});
    RowTestPass* reader = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    reader->inputs = SceneInputDepth | SceneInputNormals;
    const std::vector<uint64_t> rows{reader->GetHandle()};
    const ViewOutline outlines[] = {{quadObject->GetHandle(), 0xFF00FF00u}};
    std::vector<uint32_t> gone;
    for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{16, 16}, {48, 32}, {20, 40}, {16, 16}})
    {
        const uint32_t transient = CreateView(uint64_t{width} | uint64_t{height} << 32);
        ASSERT_NE(transient, 0u);
        ViewSubmission submission = Submission(rows);
        submission.outlines = outlines;
        submission.debugView = 2;
        submission.pick = 1;
        submission.pickX = width / 2;
        submission.pickY = height / 2;
        SubmitView(transient, submission);
        Draw({});
        ASSERT_FALSE(reader->seen.empty());
        EXPECT_EQ(reader->seen.back().width, width);
        EXPECT_EQ(reader->seen.back().height, height);
        DestroyView(transient);
        gone.push_back(transient);
    }
    const size_t picksBefore = std::count_if(renderer->drawn.begin(), renderer->drawn.end(), [](const auto& d) { return d.first == 3; });
    EXPECT_EQ(picksBefore, 4u) << "each view's pick drew the item";
    Draw({});
    Draw({});
    Draw({});
    uint64_t picked = 0;
    for (uint32_t id : gone)
        EXPECT_FALSE(TakePickResult(id, picked)) << id;
    EXPECT_TRUE(GetState()->pickResults.empty());
    SceneSystem::DestroyObject(object->GetHandle());
    SceneSystem::DestroyObject(quadObject->GetHandle());
}

// Object rows of two views in one frame: each draws the scene's quad for its own view index, and the same
// draw from a context whose view index lies past the frame's views draws and counts nothing.
TEST_F(RenderRowsTest, ObjectDrawsNeedAViewOfTheFrame)
{
    SceneObject* object = AddQuad();
    const uint32_t other = CreateView(uint64_t{64} | uint64_t{64} << 32);
    ASSERT_NE(other, 0u);
    RowTestPass* objects = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    objects->objectLayers = 0xFFFFFFFFu;
    const std::vector<uint64_t> rows{objects->GetHandle()};
    SubmitView(other, Submission(rows));
    Draw(rows);
    ASSERT_EQ(objects->objectDraws.size(), 2u);
    std::vector<uint32_t> indices;
    for (const RowTestPass::ObjectDraw& draw : objects->objectDraws)
    {
        indices.push_back(draw.viewIndex);
        EXPECT_TRUE(draw.drawn) << "view " << draw.viewIndex;
        EXPECT_FALSE(draw.beyondDrawn);
        EXPECT_EQ(draw.beyondDraws, 0u);
    }
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1})) << "each view's rows name their own view";
    DestroyView(other);
    SceneSystem::DestroyObject(object->GetHandle());
}

// An object row of an isolated view draws that view's isolated scene, as its scene pass does: the world's quad
// adds no draw to it, the isolated scene's quad does.
TEST_F(RenderRowsTest, ObjectRowsOfAnIsolatedViewDrawItsScenesOnly)
{
    SceneObject* world = AddQuad();
    const uint64_t preview = SceneSystem::CreateIsolatedScene("Preview");
    ASSERT_NE(preview, 0u);
    SceneObject* isolated = SceneObject::Resolve(SceneSystem::CreateObject("IsolatedQuad", preview, 0));
    auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(isolated->AddComponent(TypeOf<MeshRenderer>())));
    ASSERT_NE(renderer, nullptr);
    renderer->_mesh = Handle<MeshAsset>(&quad);
    renderer->_materials.push_back(Handle<MaterialAsset>(&fixture.white));
    RowTestPass* objects = MakePass(PassPoint::Post, FrameStagePosition::Normal);
    objects->objectLayers = 0xFFFFFFFFu;
    const std::vector<uint64_t> rows{objects->GetHandle()};
    const auto draws = [&] {
        ViewSubmission submission = Submission(rows);
        submission.scenes = std::span<const uint64_t>(&preview, 1);
        objects->objectDraws.clear();
        Show(submission);
        EXPECT_EQ(objects->objectDraws.size(), 1u);
        return objects->objectDraws.empty() ? 0u : objects->objectDraws[0].draws;
    };
    const uint32_t withWorldQuad = draws();
    SceneSystem::DestroyObject(world->GetHandle());
    EXPECT_EQ(draws(), withWorldQuad) << "the world's quad isn't the isolated view's";
    SceneSystem::DestroyObject(isolated->GetHandle());
    EXPECT_EQ(draws() + 1, withWorldQuad) << "the isolated quad is";
    SceneSystem::UnloadScene(preview);
}
} // namespace
} // namespace Quillfern::RenderSystem

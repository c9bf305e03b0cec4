// Pass rows: the PassPlan builder and its refusals, pass documents and their cooked form, and rows of an
// offscreen view on the lavapipe device (slot order, plan targets, ambient occlusion, volumes, pixels).
#include "RenderState.h"
#include "SceneTestProject.h"

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
                        bool(context.inputs[PassInputZero]), bool(context.inputs[PassInputVolume])});
        if (material != 0)
            context.DrawFullScreen(material);
        if (objectLayers != 0)
        {
            // The same draw again from a context naming the view one past the frame's last.
            ObjectDraw draw{context.viewIndex, context.DrawObjectsDefault(objectLayers, 0), false, 0};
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
    };
    uint32_t objectLayers = 0;
    std::vector<ObjectDraw> objectDraws;
    std::function<void(PassPlan&)> plan_;
    uint8_t inputs = 0;
    uint64_t material = 0;
    std::vector<Seen> seen;
};
QF_REFLECT(RowTestPass) { type.Creatable(); }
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
        std::vector<std::string> names;
        const FrameGraph& graph = GetState()->frameGraph;
        for (uint32_t i = 0; i < graph.GetPassCount(); ++i)
            names.emplace_back(graph.GetPass(i)->name);
        return names;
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
    EXPECT_EQ(scenePass->accessCount, 4u) << "colour, depth, the ambient-occlusion target and the shadow atlas";
    DestroyView(wide);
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
} // namespace
} // namespace Quillfern::RenderSystem

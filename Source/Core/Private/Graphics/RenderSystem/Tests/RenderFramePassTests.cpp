// Frame passes on the lavapipe device: steps declared through the builder run as "Render.BeforeFrame"
// graph passes, and the context refuses every dispatch and copy that its step or its kernel doesn't cover.
#include "RenderState.h"
#include "SceneTestProject.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;

// A kernel writing push value + the alpha of its sampled texture (255 for the white fallback).
constexpr const char* FramePassTestKernel = R"(
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer FramePassOut { uint values[]; } framePassOut;
layout(set = 0, binding = 1) uniform texture2D framePassTexture;
layout(set = 0, binding = 2) uniform sampler framePassSampler;
layout(push_constant) uniform FramePassPush { uint value; } framePassPush;
void main()
{
    framePassOut.values[0] = framePassPush.value + uint(textureLod(sampler2D(framePassTexture, framePassSampler), vec2(0.5), 0.0).a * 255.0 + 0.5);
}
#endif
)";

// A kernel with a uniform buffer: no dispatch can fill it.
constexpr const char* FramePassTestUniformKernel = R"(
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer FramePassOut2 { uint values[]; } framePassOut2;
layout(set = 0, binding = 2) uniform FramePassBlock { uint value; } framePassBlock;
void main() { framePassOut2.values[0] = framePassBlock.value; }
#endif
)";

// A kernel reading one texel of an image the step declared: red + 256 x alpha, in bytes.
constexpr const char* FramePassTestImageKernel = R"(
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer FramePassOut3 { uint values[]; } framePassOut3;
layout(set = 0, binding = 1) uniform texture2D framePassImage;
void main()
{
    vec4 texel = texelFetch(framePassImage, ivec2(0), 0);
    framePassOut3.values[0] = uint(texel.r * 255.0 + 0.5) + 256u * uint(texel.a * 255.0 + 0.5);
}
#endif
)";

constexpr const char* FramePassTestDepthKernel = R"(
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer FramePassOut4 { uint values[]; } framePassOut4;
layout(set = 0, binding = 1) uniform texture2D framePassDepth;
void main()
{
    ivec2 size = textureSize(framePassDepth, 0);
    framePassOut4.values[0] = floatBitsToUint(texelFetch(framePassDepth, size / 2, 0).r);
    framePassOut4.values[1] = floatBitsToUint(texelFetch(framePassDepth, ivec2(0), 0).r);
    framePassOut4.values[2] = uint(size.x);
}
#endif
)";

class TestFramePass final : public FramePass
{
public:
    void Declare(FramePassBuilder builder) override
    {
        if (declare)
            declare(builder);
    }
    void Record(FramePassContext& context) override
    {
        if (record)
            results.push_back(record(context));
    }
    std::function<void(FramePassBuilder&)> declare;
    std::function<bool(FramePassContext&)> record;
    std::vector<bool> results;
};

class RenderFramePassTest : public ::testing::Test
{
protected:
    static inline fs::path Root;
    static void SetUpTestSuite() { Root = StartSceneTestProject("qf-framepass"); }
    static void TearDownTestSuite() { StopSceneTestProject(Root); }
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        ASSERT_TRUE(fixture.Start("FramePassTest"));
        std::string error;
        const std::vector<std::string> folders{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
        kernel.virtualPath = "project://Assets/FramePassKernel.glsl";
        ASSERT_TRUE(kernel.ImportSource("FramePassKernel.glsl", FramePassTestKernel, folders, error)) << error;
        depthKernel.virtualPath = "project://Assets/FramePassDepth.glsl";
        ASSERT_TRUE(depthKernel.ImportSource("FramePassDepth.glsl", FramePassTestDepthKernel, folders, error)) << error;
        uniformKernel.virtualPath = "project://Assets/FramePassUniform.glsl";
        ASSERT_TRUE(uniformKernel.ImportSource("FramePassUniform.glsl", FramePassTestUniformKernel, folders, error)) << error;
        RHI::BufferDesc desc;
        desc.size = 256;
        desc.usage = RHI::BufferUsage::Storage | RHI::BufferUsage::TransferSrc | RHI::BufferUsage::TransferDst | RHI::BufferUsage::Indirect;
        desc.name = "FramePassTestBuffer";
        output = RHI::CreateBufferResource(*GetDevice(), &desc);
        other = RHI::CreateBufferResource(*GetDevice(), &desc);
        ASSERT_TRUE(output && other);
        FramePasses::Register(&pass, 77);
    }
    void TearDown() override
    {
        FramePasses::UnregisterOwner(77);
        if (output)
            RHI::DestroyResource(*GetDevice(), output);
        if (other)
            RHI::DestroyResource(*GetDevice(), other);
        MeshAsset none;
        fixture.Stop(none);
    }
    // One frame (the fixture's view keeps it going); the WARN lines of the frame-pass operations.
    std::vector<std::string> Frame()
    {
        Testing::ScopedLogCapture capture;
        pass.results.clear();
        ViewSubmission submission;
        submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        SubmitView(fixture.view, submission);
        RenderAll(nullptr, nullptr);
        std::vector<std::string> warnings;
        for (const Testing::CapturedLogRecord& record : capture.Take())
            if (record.Level == LogLevel::Warn && record.Function != "SubmitView")
                warnings.push_back(record.Message);
        return warnings;
    }
    std::string Name(const Asset& asset) const { return AssetDisplayName(&asset); }
    // Each frame the pass reads the camera's depth (into seen) and the depth kernel writes its centre and
    // corner depths and its width into the output buffer.
    void ReadDepthEachFrame(uint64_t camera, CameraDepthInput& seen)
    {
        pass.declare = [this, camera, &seen](FramePassBuilder& builder) {
            builder.AddStep();
            seen = builder.ReadCameraDepth(camera);
            builder.WriteBuffer(output, RHI::ResourceState::UnorderedAccess);
        };
        pass.record = [this, &seen](FramePassContext& context) {
            const KernelBufferBinding buffers[] = {{0, output}};
            const KernelImageBinding images[] = {{1, 0, 0, static_cast<uint32_t>(seen.texture)}};
            return context.Dispatch(depthKernel.GetHandle(), buffers, images, {}, 1, 1, 1);
        };
    }

    SceneViewFixture fixture;
    TestFramePass pass;
    ShaderAsset kernel, uniformKernel, depthKernel;
    RHI::BufferHandle output, other;
};

TEST_F(RenderFramePassTest, DispatchRunsTheKernelOverItsDeclaredBuffer)
{
    pass.declare = [this](FramePassBuilder& builder) {
        builder.AddStep();
        builder.WriteBuffer(output, RHI::ResourceState::UnorderedAccess); // a write counts as declared
    };
    pass.record = [this](FramePassContext& context) {
        const KernelBufferBinding buffers[] = {{0, output}};
        const KernelImageBinding images[] = {{1, 2, 0, 0xFFFFFFFFu}}; // no asset: the white fallback
        const uint32_t value = 5;
        return context.Dispatch(kernel.GetHandle(), buffers, images,
                                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), 4), 1, 1, 1);
    };
    EXPECT_TRUE(Frame().empty());
    ASSERT_EQ(pass.results, std::vector<bool>{true});
    RHI::WaitIdle(*GetDevice());
    uint32_t value = 0;
    RHI::ReadbackBuffer(*GetDevice(), output, std::span<uint8_t>(reinterpret_cast<uint8_t*>(&value), 4), 0);
    EXPECT_EQ(value, 5u + 255u);
}

TEST_F(RenderFramePassTest, RefusedDispatchesAndCopiesNameWhatIsMissing)
{
    const std::string name = Name(kernel);
    const uint64_t blitHandle = GetEngineShader(ShaderBlit)->GetHandle();
    using Record = std::function<bool(FramePassContext&)>;
    const auto dispatch = [this](uint64_t shader, std::vector<KernelBufferBinding> buffers, std::vector<KernelImageBinding> images,
                                 uint32_t pushSize) -> Record {
        return [=](FramePassContext& context) {
            const uint8_t bytes[16]{};
            return context.Dispatch(shader, buffers, images, std::span<const uint8_t>(bytes, pushSize), 1, 1, 1);
        };
    };
    const std::vector<KernelImageBinding> assetImage{{1, 2, 0, 0xFFFFFFFFu}};
    struct Case
    {
        const char* what;
        RHI::ResourceState declared; // the state output is declared in (Undefined: not declared)
        Record record;
        std::string warning;
    };
    const Case cases[] = {
        {"an engine shader", RHI::ResourceState::UnorderedAccess, dispatch(blitHandle, {}, {}, 0),
         "a frame pass dispatched '" + Name(*GetEngineShader(ShaderBlit)) + "' (not a kernel)"},
        {"no shader", RHI::ResourceState::UnorderedAccess, dispatch(0, {}, {}, 0), "a frame pass dispatched '<null>' (not a kernel)"},
        {"too many push bytes", RHI::ResourceState::UnorderedAccess, dispatch(kernel.GetHandle(), {{0, output}}, assetImage, 8),
         "a dispatch of '" + name + "' pushed 8 B -> a declared 4 B. Dropped"},
        {"an undeclared buffer", RHI::ResourceState::Undefined, dispatch(kernel.GetHandle(), {{0, output}}, assetImage, 4),
         "a dispatch of '" + name + "' bound a buffer at binding 0 its step didn't declare. Dropped"},
        {"a buffer where a texture is", RHI::ResourceState::UnorderedAccess,
         dispatch(kernel.GetHandle(), {{1, output}}, {}, 4),
         "a dispatch of '" + name + "' filled binding 1 with a buffer (the kernel doesn't declare one there). Dropped"},
        {"an asset image on a buffer binding", RHI::ResourceState::UnorderedAccess,
         dispatch(kernel.GetHandle(), {{0, output}}, {{0, 2, 0, 0xFFFFFFFFu}}, 4),
         "a dispatch of '" + name + "' filled bindings 0 and 2 with a texture + its sampler (the kernel doesn't declare those there). Dropped"},
        {"an undeclared frame image", RHI::ResourceState::UnorderedAccess,
         dispatch(kernel.GetHandle(), {{0, output}}, {{1, 0, 0, 3}}, 4),
         "a dispatch of '" + name + "' bound an image at binding 1 its step didn't declare reading. Dropped"},
        {"no sampler", RHI::ResourceState::UnorderedAccess, dispatch(kernel.GetHandle(), {{0, output}}, {}, 4),
         "a dispatch of '" + name + "' left binding 1 empty. Dropped"},
        {"a uniform block", RHI::ResourceState::UnorderedAccess, dispatch(uniformKernel.GetHandle(), {{0, output}}, {}, 0),
         "'" + Name(uniformKernel) + "' declares set 0 binding 2 as something other than a set-0 storage buffer/texture/sampler (a dispatch can't fill it)"},
        {"a buffer on the uniform block", RHI::ResourceState::UnorderedAccess,
         dispatch(uniformKernel.GetHandle(), {{0, output}, {2, output}}, {}, 0),
         "a dispatch of '" + Name(uniformKernel) + "' filled binding 2 with a buffer (the kernel doesn't declare one there). Dropped"},
        {"indirect arguments declared as storage first", RHI::ResourceState::UnorderedAccess,
         [this](FramePassContext& context) {
             const KernelBufferBinding buffers[] = {{0, output}};
             const KernelImageBinding images[] = {{1, 2, 0, 0xFFFFFFFFu}};
             return context.DispatchIndirect(kernel.GetHandle(), buffers, images, {}, output, 0);
         },
         "an indirect dispatch read arguments its step didn't declare as an IndirectArgument read. Dropped"},
        {"a copy from a storage buffer", RHI::ResourceState::UnorderedAccess,
         [this](FramePassContext& context) { return context.CopyBuffer(output, other, 0, 0, 4); },
         "a frame pass copied from a buffer its step didn't declare as a TransferSrc read. Dropped"},
        {"a copy into an undeclared buffer", RHI::ResourceState::TransferSrc,
         [this](FramePassContext& context) { return context.CopyBuffer(output, other, 0, 0, 4); },
         "a frame pass copied into a buffer its step didn't declare as a TransferDst write. Dropped"},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        pass.declare = [&](FramePassBuilder& builder) {
            builder.AddStep();
            builder.WriteBuffer(other, RHI::ResourceState::UnorderedAccess);
            if (entry.declared == RHI::ResourceState::Undefined)
                return;
            builder.ReadBuffer(output, entry.declared);
            builder.ReadBuffer(output, RHI::ResourceState::IndirectArgument);
        };
        pass.record = entry.record;
        EXPECT_EQ(Frame(), std::vector<std::string>{entry.warning});
        EXPECT_EQ(pass.results, std::vector<bool>{false});
    }

    // A copy of 0 bytes with both ends declared records nothing and succeeds.
    pass.declare = [this](FramePassBuilder& builder) {
        builder.AddStep();
        builder.ReadBuffer(output, RHI::ResourceState::TransferSrc);
        builder.WriteBuffer(other, RHI::ResourceState::TransferDst);
    };
    pass.record = [this](FramePassContext& context) { return context.CopyBuffer(output, other, 0, 0, 0); };
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(pass.results, std::vector<bool>{true});
}

TEST_F(RenderFramePassTest, FrameImagesMustBeTheStepsOwnReads)
{
    std::string error;
    ShaderAsset imageKernel;
    imageKernel.virtualPath = "project://Assets/FramePassImage.glsl";
    const std::vector<std::string> folders{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
    ASSERT_TRUE(imageKernel.ImportSource("FramePassImage.glsl", FramePassTestImageKernel, folders, error)) << error;
    const std::string name = Name(imageKernel);
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    const uint64_t camera = object->AddComponent(TypeOf<Camera>());
    int32_t depth = -1;
    pass.declare = [&](FramePassBuilder& builder) {
        builder.AddStep();
        depth = builder.ReadCameraDepth(camera).texture; // no depth rendered yet: the black fallback
        builder.WriteBuffer(output, RHI::ResourceState::UnorderedAccess);
    };
    struct Case
    {
        const char* what;
        uint32_t binding;
        uint64_t asset; // also set on the frame image
        bool accepted;
        std::string warning;
    };
    const Case cases[] = {
        {"the step's camera depth", 1, 0, true, ""},
        {"an asset as well", 1, kernel.GetHandle(), false,
         "a dispatch of '" + name + "' set both an asset and a frame's image for binding 1. Dropped"},
        {"on the buffer binding", 0, 0, false,
         "a dispatch of '" + name + "' filled binding 0 with an image (the kernel doesn't declare a texture there). Dropped"},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        pass.record = [&](FramePassContext& context) {
            const KernelBufferBinding buffers[] = {{0, output}};
            const KernelImageBinding images[] = {{entry.binding, 0, entry.asset, static_cast<uint32_t>(depth)}};
            return context.Dispatch(imageKernel.GetHandle(), buffers, images, {}, 1, 1, 1);
        };
        const std::vector<std::string> warnings = Frame();
        ASSERT_GE(depth, 0);
        EXPECT_EQ(pass.results, std::vector<bool>{entry.accepted});
        EXPECT_EQ(warnings, entry.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{entry.warning});
        if (entry.accepted)
        {
            RHI::WaitIdle(*GetDevice());
            uint32_t value = 0;
            RHI::ReadbackBuffer(*GetDevice(), output, std::span<uint8_t>(reinterpret_cast<uint8_t*>(&value), 4), 0);
            EXPECT_EQ(value, 255u * 256u) << "the fallback's texel (0, 0, 0, 255)";
        }
    }
    SceneSystem::DestroyObject(object->GetHandle());
}

TEST_F(RenderFramePassTest, DeclarationsBeforeTheFirstStepDeclareNothing)
{
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    const uint64_t camera = object->AddComponent(TypeOf<Camera>());
    std::vector<RHI::BufferHandle> buffers(8);
    for (RHI::BufferHandle& buffer : buffers)
    {
        RHI::BufferDesc desc;
        desc.size = 256;
        desc.usage = RHI::BufferUsage::Storage;
        desc.name = "FramePassTestSlot";
        buffer = RHI::CreateBufferResource(*GetDevice(), &desc);
    }
    std::vector<uint16_t> declared;
    std::vector<CameraDepthInput> depths;
    pass.declare = [&](FramePassBuilder& builder) {
        declared.push_back(builder.ReadBuffer(output, RHI::ResourceState::ShaderResource));
        declared.push_back(builder.WriteBuffer(output, RHI::ResourceState::UnorderedAccess));
        depths.push_back(builder.ReadCameraDepth(camera));
        builder.AddStep();
        depths.push_back(builder.ReadCameraDepth(camera)); // the first access: the black fallback
        for (RHI::BufferHandle buffer : buffers)
            builder.WriteBuffer(buffer, RHI::ResourceState::UnorderedAccess);
        depths.push_back(builder.ReadCameraDepth(camera)); // the tenth
        EXPECT_EQ(builder.stepCount, 1u);
    };
    const std::vector<std::string> warnings = Frame();
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "a frame pass declared a buffer read before its 1st step. Nothing declared",
                            "a frame pass declared a buffer write before its 1st step. Nothing declared",
                            "a frame pass read a camera's depth before its 1st step. Nothing declared",
                            "a frame pass read a camera's depth after its step's 9 slot(s) were declared. Read it before the buffers",
                        }));
    EXPECT_EQ(declared, (std::vector<uint16_t>{FrameGraph::NoResource, FrameGraph::NoResource}));
    ASSERT_EQ(depths.size(), 3u);
    EXPECT_EQ(depths[0].texture, -1);
    EXPECT_GE(depths[1].texture, 0);
    EXPECT_EQ(depths[1].width, 0u);
    EXPECT_EQ(depths[2].texture, -1);
    const FrameGraph& graph = GetState()->frameGraph;
    EXPECT_STREQ(graph.GetPass(0)->name, "Render.BeforeFrame");
    EXPECT_EQ(graph.GetPass(0)->accessCount, 9u) << "the refused declarations attached to no other pass";
    SceneSystem::DestroyObject(object->GetHandle());
    RHI::WaitIdle(*GetDevice());
    for (RHI::BufferHandle buffer : buffers)
        RHI::DestroyResource(*GetDevice(), buffer);
}
TEST_F(RenderFramePassTest, CameraDepthIsTheCamerasPrepassOfTheFrameBefore)
{
    MeshAsset quad;
    SceneTestQuad(quad);
    ASSERT_TRUE(quad.Upload());
    SceneObject* quadObject = SceneObject::Resolve(SceneSystem::CreateObject("Quad", fixture.scene, 0));
    auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(quadObject->AddComponent(TypeOf<MeshRenderer>())));
    renderer->_mesh = Handle<MeshAsset>(&quad);
    renderer->_materials.push_back(Handle<MaterialAsset>(&fixture.white));
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    eye->SetLocalPosition({0, 0, -4});
    const uint64_t camera = eye->AddComponent(TypeOf<Camera>());

    CameraDepthInput seen;
    ReadDepthEachFrame(camera, seen);
    const auto depths = [this] {
        RHI::WaitIdle(*GetDevice());
        uint32_t values[3] = {};
        RHI::ReadbackBuffer(*GetDevice(), output, std::span<uint8_t>(reinterpret_cast<uint8_t*>(values), sizeof(values)), 0);
        float centre = 0.0f, corner = 0.0f;
        std::memcpy(&centre, &values[0], 4);
        std::memcpy(&corner, &values[1], 4);
        return std::tuple<float, float, uint32_t>{centre, corner, values[2]};
    };
    // The first frame asks for the depth and reads the black fallback; the camera draws it meanwhile.
    SetViewCameras(fixture.view, std::span<const uint64_t>(&camera, 1));
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(seen.width, 0u);
    EXPECT_EQ(std::get<0>(depths()), 0.0f);
    const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        const FrameGraph& graph = GetState()->frameGraph;
        for (uint32_t i = 0; i < graph.GetPassCount(); ++i)
            all.emplace_back(graph.GetPass(i)->name);
        return all;
    }();
    EXPECT_NE(std::find(names.begin(), names.end(), "Render.View.Prepass"), names.end()) << "the asked-for camera gets a prepass";

    SetViewCameras(fixture.view, std::span<const uint64_t>(&camera, 1));
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(seen.width, 64u);
    EXPECT_EQ(seen.height, 64u);
    EXPECT_EQ(seen.projection.m[11], 1.0f) << "the camera's own projection comes along";
    const auto [centre, corner, width] = depths();
    EXPECT_GT(centre, 0.0f) << "the quad in front of the camera";
    EXPECT_LT(centre, 1.0f);
    EXPECT_EQ(corner, 0.0f) << "nothing beside it: the cleared far depth";
    EXPECT_EQ(width, 64u);
    SceneSystem::DestroyObject(eye->GetHandle());
    SceneSystem::DestroyObject(quadObject->GetHandle());
    RHI::WaitIdle(*GetDevice());
    quad.ReleaseGpu();
}

// A camera's kept depth goes once no frame pass has asked for it for 120 frames, and with its camera.
TEST_F(RenderFramePassTest, CameraDepthsNobodyAsksForAreReleased)
{
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    eye->SetLocalPosition({0, 0, -4});
    const uint64_t camera = eye->AddComponent(TypeOf<Camera>());
    bool asking = true;
    pass.declare = [&](FramePassBuilder& builder) {
        builder.AddStep();
        if (asking)
            builder.ReadCameraDepth(camera);
        builder.WriteBuffer(output, RHI::ResourceState::UnorderedAccess);
    };
    pass.record = [](FramePassContext&) { return true; };
    const auto frame = [&] {
        SetViewCameras(fixture.view, std::span<const uint64_t>(&camera, 1));
        Frame();
    };
    const auto kept = [camera] {
        for (const CameraDepthRequest& request : GetState()->cameraDepthRequests)
            if (request.camera == camera)
                return request.depth;
        return RHI::TextureHandle{};
    };
    frame();
    RHI::TextureHandle depth = kept();
    ASSERT_TRUE(depth);
    asking = false;
    uint32_t unasked = 0;
    while (RHI::IsTextureAlive(*GetDevice(), depth) && unasked < 200)
    {
        frame();
        ++unasked;
    }
    EXPECT_GE(unasked, 120u) << "kept while frame passes may still come back for it";
    EXPECT_LE(unasked, 123u);
    EXPECT_FALSE(kept());

    // Asked for again, then its camera goes: the depth goes at the next frame.
    asking = true;
    frame();
    depth = kept();
    ASSERT_TRUE(depth);
    SceneSystem::DestroyObject(eye->GetHandle());
    SceneSystem::FlushDestroyQueue();
    frame();
    EXPECT_FALSE(RHI::IsTextureAlive(*GetDevice(), depth));
    EXPECT_TRUE(GetState()->cameraDepthRequests.empty());
}

// A camera whose view changes size while a frame pass reads its depth: the frame that redraws it at the
// new size still reads the old one whole, and the next frame reads the new size.
TEST_F(RenderFramePassTest, CameraDepthFollowsItsViewsSize)
{
    SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
    eye->SetLocalPosition({0, 0, -4});
    const uint64_t camera = eye->AddComponent(TypeOf<Camera>());
    CameraDepthInput seen;
    ReadDepthEachFrame(camera, seen);
    const auto frame = [&](uint32_t viewId) {
        Testing::ScopedLogCapture capture;
        pass.results.clear();
        SetViewCameras(viewId, std::span<const uint64_t>(&camera, 1));
        ViewSubmission submission;
        submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        SubmitView(viewId, submission);
        RenderAll(nullptr, nullptr);
        std::vector<std::string> problems;
        for (const Testing::CapturedLogRecord& record : capture.Take())
            if (record.Level >= LogLevel::Warn && record.Function != "SubmitView")
                problems.push_back(record.Message);
        return problems;
    };
    EXPECT_TRUE(frame(fixture.view).empty());
    EXPECT_TRUE(frame(fixture.view).empty());
    EXPECT_EQ(seen.width, 64u);
    const uint32_t wide = CreateView(uint64_t{96} | uint64_t{48} << 32);
    ASSERT_NE(wide, 0u);
    DestroyView(fixture.view);
    fixture.view = 0;
    EXPECT_EQ(frame(wide), std::vector<std::string>{});
    EXPECT_EQ(pass.results, std::vector<bool>{true}) << "the old depth is read whole";
    EXPECT_EQ(seen.width, 64u);
    EXPECT_EQ(frame(wide), std::vector<std::string>{});
    EXPECT_EQ(seen.width, 96u);
    EXPECT_EQ(seen.height, 48u);
    DestroyView(wide);
    SceneSystem::DestroyObject(eye->GetHandle());
}

// Shutting the render system down releases the kept camera depths with the device's other objects.
TEST(RenderFramePassShutdown, KeptCameraDepthsAreReleased)
{
    const fs::path root = StartSceneTestProject("qf-framepass-end");
    bool started = IsAvailable();
    if (started)
    {
        SceneViewFixture fixture;
        TestFramePass pass;
        started = fixture.Start("FramePassEnd");
        SceneObject* eye = SceneObject::Resolve(SceneSystem::CreateObject("Eye", fixture.scene, 0));
        const uint64_t camera = eye->AddComponent(TypeOf<Camera>());
        pass.declare = [camera](FramePassBuilder& builder) {
            builder.AddStep();
            builder.ReadCameraDepth(camera);
        };
        pass.record = [](FramePassContext&) { return true; };
        FramePasses::Register(&pass, 78);
        for (int frame = 0; frame < 2; ++frame)
        {
            SetViewCameras(fixture.view, std::span<const uint64_t>(&camera, 1));
            SubmitView(fixture.view, SceneTestSubmission());
            RenderAll(nullptr, nullptr);
        }
        EXPECT_EQ(GetState()->cameraDepthRequests.size(), 1u);
        EXPECT_TRUE(GetState()->cameraDepthRequests[0].depth);
        FramePasses::UnregisterOwner(78);
        MeshAsset none;
        fixture.Stop(none);
    }
    Testing::ScopedLogCapture capture;
    StopSceneTestProject(root);
    for (const Testing::CapturedLogRecord& record : capture.Take())
        EXPECT_EQ(record.Message.find("leaked at device teardown"), std::string::npos) << record.Message;
    if (!started)
        GTEST_SKIP() << "no Vulkan device here";
}
} // namespace
} // namespace Quillfern::RenderSystem

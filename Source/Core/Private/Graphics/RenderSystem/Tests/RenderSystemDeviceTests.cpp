// The render system on the lavapipe device over a small project holding the engine shaders: start-up,
// the pipeline cache, window frames read back through captures, device loss and teardown.
#include "RenderState.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/ScreenCapture.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <unistd.h>

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;

struct RenderSuite
{
    fs::path root;
    std::vector<Testing::CapturedLogRecord> startRecords;
};
RenderSuite* Suite = nullptr;

size_t CountContaining(const std::vector<Testing::CapturedLogRecord>& records, const std::string& text)
{
    size_t count = 0;
    for (const auto& record : records)
        count += record.Message.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// A headless window of that client size, and its closing (destroyed at the pump).
uint64_t OpenWindow(int32_t width, int32_t height)
{
    WindowDesc desc;
    desc.size = {width, height};
    return WindowSystem::Create(desc);
}
void CloseWindow(uint64_t window)
{
    WindowSystem::Close(window);
    WindowSystem::PumpEvents();
}

class RenderSystemTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Suite = new RenderSuite;
        Suite->root = fs::temp_directory_path() / ("qf-render-" + std::to_string(::getpid()));
        fs::create_directories(Suite->root / "Assets");
        fs::copy(fs::path(QF_ENGINE_CONTENT_DIR) / "Engine", Suite->root / "Assets" / "Engine", fs::copy_options::recursive);
        std::ofstream(Suite->root / "Assets" / "Plain.mat") << R"({"shader": "Engine/Shaders/Lit.glsl"})";
        std::ofstream(Suite->root / "Assets" / "Eight.qfprofile")
            << R"({"_type": "GraphicsProfile", "msaa": 8, "shadowDistance": 0.0, "renderScale": 0.5})";
        Log::Initialize(LogConfig{false, false, "", false});
        Glsl::InstallShaderAssetCompiler();
        PathSchemes::Register("project", Suite->root.string());
        AssetDatabase::Initialize();
        AssetDatabase::ScanProjectDirectory();
        WindowSystemConfig config;
        config.headless = true;
        WindowSystem::Initialize(config);
        Testing::ScopedLogCapture capture;
        Initialize();
        Suite->startRecords = capture.Take();
    }
    static void TearDownTestSuite()
    {
        Terminate();
        Settings::Terminate(); // the "Graphics" category the render system declared
        WindowSystem::Terminate();
        AssetDatabase::Terminate();
        PathSchemes::Unregister("project");
        ShaderAsset::SetCompiler(nullptr);
        fs::remove_all(Suite->root);
        delete Suite;
        Suite = nullptr;
    }
    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
    }
    // Runs frames until the capture of the window arrives (at most `limit` frames).
    std::optional<CaptureResult> CaptureAfterFrames(uint64_t window, uint32_t limit, uint32_t* framesRun = nullptr)
    {
        auto result = std::make_shared<std::optional<CaptureResult>>();
        CaptureWindowImage(window, [result](const CaptureResult& delivered) -> CaptureContinuation {
            *result = delivered;
            return {};
        });
        uint32_t frames = 0;
        while (!result->has_value() && frames < limit)
        {
            RenderAll(nullptr, nullptr);
            ++frames;
        }
        if (framesRun != nullptr)
            *framesRun = frames;
        return *result;
    }
};

TEST_F(RenderSystemTest, StartsOnTheDeviceWithItsEngineShaders)
{
    EXPECT_EQ(CountContaining(Suite->startRecords, "RenderSystem initialized on '"), 1u);
    EXPECT_EQ(CountContaining(Suite->startRecords, "(1x MSAA)"), 1u);
    EXPECT_EQ(CountContaining(Suite->startRecords, "engine shader"), 0u);
    RHI::Device* device = GetDevice();
    EXPECT_FALSE(Initialize() && GetDevice() != device) << "a second Initialize keeps the first state";
    EXPECT_EQ(GetDevice(), device);
    EXPECT_TRUE(IsInitialized());
    const RenderStatistics stats = GetStatistics();
    EXPECT_GE(stats.textures, 9u); // four fallbacks, two atlases, three defaults
    EXPECT_GE(stats.samplers, 4u);
    RenderState& state = *GetState();
    EXPECT_NE(state.engineShaders[ShaderPresentPass].shader, nullptr);
    EXPECT_NE(state.engineShaders[ShaderDebugLines].shader, nullptr);
    EXPECT_NE(state.engineShaders[ShaderLit].shader, nullptr);
    for (uint8_t color = 0; color < 4; ++color)
        EXPECT_TRUE(state.fallbackTextures[0][color]);
}

TEST_F(RenderSystemTest, MissingEngineShaderIsWarnedOnce)
{
    RenderState& state = *GetState();
    LazyShader saved = state.engineShaders[ShaderMomentResolve];
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(LoadEngineShader("0123456789abcdef-0123456789abcdef", "Missing"), nullptr); // not in this project
    EXPECT_EQ(CountContaining(capture.Take(), "engine shader 'Missing' unavailable"), 1u);
    // A lookup that found nothing is not tried again.
    state.engineShaders[ShaderMomentResolve] = {nullptr, 1};
    EXPECT_EQ(GetEngineShader(ShaderMomentResolve), nullptr);
    EXPECT_EQ(CountContaining(capture.Take(), "engine shader"), 0u);
    // A guid naming another kind of asset is released silently.
    const std::string material = AssetDatabase::FindGuidByPath("project://Assets/Plain.mat").ToString();
    ASSERT_NE(material, Guid{}.ToString());
    EXPECT_EQ(LoadEngineShader(material.c_str(), "Plain"), nullptr);
    EXPECT_EQ(CountContaining(capture.Take(), "engine shader"), 0u);
    state.engineShaders[ShaderMomentResolve] = saved;
}

TEST_F(RenderSystemTest, EngineShadersOfTheContentBuildTheirPipelines)
{
    Testing::ScopedLogCapture capture;
    const uint8_t bgra = static_cast<uint8_t>(RHI::PixelFormat::BGRA8Unorm);
    const uint8_t depth = static_cast<uint8_t>(RHI::PixelFormat::D32Float);
    struct Case
    {
        uint32_t shader;
        uint8_t color;
        uint8_t depth;
        PipelineKind kind;
    };
    const Case cases[] = {
        {ShaderBlit, bgra, 0, PipelineKind::Procedural},
        {ShaderDepthCopy, 0, depth, PipelineKind::Procedural},
        {ShaderDepthRange, 0, 0, PipelineKind::Compute},
        {ShaderDepthRangeMS, 0, 0, PipelineKind::Compute},
        {ShaderDebugLines, bgra, depth, PipelineKind::Procedural},
    };
    for (const Case& c : cases)
    {
        auto* shader = dynamic_cast<ShaderAsset*>(GetEngineShader(c.shader));
        ASSERT_NE(shader, nullptr) << GetEngineShaderInfo(c.shader).name;
        EXPECT_TRUE(GetPipeline(*shader, c.color, c.depth, nullptr, 1, 0, c.kind, nullptr, false)) << GetEngineShaderInfo(c.shader).name;
    }
    EXPECT_EQ(CountContaining(capture.Take(), "engine shader"), 0u);
}

TEST_F(RenderSystemTest, PipelinesAreCachedByTheirKey)
{
    RenderState& state = *GetState();
    auto* shader = dynamic_cast<ShaderAsset*>(state.engineShaders[ShaderPresentPass].shader);
    ASSERT_NE(shader, nullptr);
    const uint8_t format = static_cast<uint8_t>(RHI::PixelFormat::BGRA8Unorm);
    bool reads = true;
    const RHI::PipelineHandle first = GetPipeline(*shader, format, 0, nullptr, 1, 0, PipelineKind::Procedural, &reads, false);
    ASSERT_TRUE(first);
    EXPECT_FALSE(reads) << "the present draw never reads the instance index";
    const size_t cached = state.pipelineCache.size();
    EXPECT_EQ(GetPipeline(*shader, format, 0, nullptr, 1, 0, PipelineKind::Procedural, nullptr, false), first);
    EXPECT_EQ(GetPipeline(*shader, format, 0, nullptr, 1, 77, PipelineKind::Procedural, nullptr, false), first)
        << "a variant past the end draws with variant 0";
    EXPECT_EQ(state.pipelineCache.size(), cached);
    const RHI::PipelineHandle fading = GetPipeline(*shader, format, 0, nullptr, 1, 0, PipelineKind::Procedural, nullptr, true);
    EXPECT_TRUE(fading);
    EXPECT_NE(fading, first);
    EXPECT_FALSE(GetPipeline(*shader, format, 0, nullptr, 1, 0, PipelineKind::Surface, nullptr, false))
        << "no surface programs";
    ++shader->version;
    const RHI::PipelineHandle reloaded = GetPipeline(*shader, format, 0, nullptr, 1, 0, PipelineKind::Procedural, nullptr, false);
    --shader->version;
    EXPECT_TRUE(reloaded);
    EXPECT_NE(reloaded, first);
    EXPECT_EQ(state.pipelineCache.size(), cached + 2);
}

// The sweep runs once the cache holds more than 63 entries and has doubled since the last one; a pipeline
// of a shader that went away stays until then.
TEST_F(RenderSystemTest, PipelineCacheIsSweptWhenItHasDoubled)
{
    RenderState& state = *GetState();
    auto* shader = dynamic_cast<ShaderAsset*>(state.engineShaders[ShaderPresentPass].shader);
    ASSERT_NE(shader, nullptr);
    ReleasePipelines();
    // Two pipelines of their own, taken out of the cache: one stands for every live entry, one is kept
    // for a shader that is then destroyed.
    const RHI::PipelineHandle live = GetPipeline(*shader, static_cast<uint8_t>(RHI::PixelFormat::R8Unorm), 0, nullptr, 1,
                                                 0, PipelineKind::Procedural, nullptr, false);
    const RHI::PipelineHandle stale = GetPipeline(*shader, static_cast<uint8_t>(RHI::PixelFormat::RG16Float), 0, nullptr,
                                                  1, 0, PipelineKind::Procedural, nullptr, false);
    ASSERT_TRUE(live);
    ASSERT_TRUE(stale);
    state.pipelineCache.clear();
    {
        ShaderAsset gone;
        CachePipeline(1, stale, gone, false);
    }
    uint64_t key = 2;
    while (state.pipelineCache.size() < 64)
        CachePipeline(key++, live, *shader, false);
    EXPECT_TRUE(state.pipelineCache.contains(1)) << "not swept before the 65th";
    EXPECT_EQ(state.pipelineCacheSwept, 0u);
    CachePipeline(key++, live, *shader, false);
    EXPECT_FALSE(state.pipelineCache.contains(1));
    EXPECT_EQ(state.pipelineCacheSwept, 63u);
    EXPECT_EQ(state.pipelineCache.size(), 64u);
    while (state.pipelineCache.size() < 126)
        CachePipeline(key++, live, *shader, false);
    EXPECT_EQ(state.pipelineCacheSwept, 63u) << "not again until it has doubled";
    CachePipeline(key++, live, *shader, false);
    EXPECT_EQ(state.pipelineCacheSwept, 126u);
    // The live handle stands in many entries: destroyed once, then the entries go.
    RHI::DestroyResource(*GetDevice(), live);
    state.pipelineCache.clear();
    state.pipelineCacheSwept = 0;
}

TEST_F(RenderSystemTest, WindowShowsItsCameraClearColourThroughThePresentPass)
{
    const uint64_t window = OpenWindow(64, 48);
    ASSERT_NE(window, 0u);
    Camera camera;
    camera._clearColor = {0.5f, 0.25f, 1.0f, 1.0f};
    camera._targetWindow = Handle<Object>(window);
    AddCamera(camera.GetHandle());
    AddCamera(camera.GetHandle());
    EXPECT_EQ(GetCameras().size(), 1u);

    const auto result = CaptureAfterFrames(window, 10);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->success);
    EXPECT_EQ(result->width, 64u);
    EXPECT_EQ(result->height, 48u);
    ASSERT_EQ(result->pixels.size(), 64u * 48u * 4u);
    // Linear colour space: the 8-bit target receives sRGB-encoded values.
    for (size_t at : {size_t(0), result->pixels.size() / 2, result->pixels.size() - 4})
    {
        EXPECT_NEAR(result->pixels[at + 0], 188, 1);
        EXPECT_NEAR(result->pixels[at + 1], 137, 1);
        EXPECT_NEAR(result->pixels[at + 2], 255, 1);
        EXPECT_EQ(result->pixels[at + 3], 255);
    }
    EXPECT_EQ(GetPresentStats().windowsPresented, 1u);

    RemoveCamera(camera.GetHandle());
    EXPECT_TRUE(GetCameras().empty());
    CloseWindow(window);
}

TEST_F(RenderSystemTest, WindowCameraPassesRunThroughTheWindowRowWalk)
{
    const uint64_t window = OpenWindow(32, 32);
    ASSERT_NE(window, 0u);
    auto* blit = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderBlit));
    ASSERT_NE(blit, nullptr);
    MaterialAsset white; // Blit's source falls back to white
    white.shader = blit->GetHandle();
    white.virtualPath = "project://Assets/WindowRowWhite.mat";
    FullScreenPass fill;
    fill.point = PassPoint::Post;
    fill.position = FrameStagePosition::Normal;
    fill.material = Handle<MaterialAsset>(&white);
    Camera camera;
    camera._clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    camera._targetWindow = Handle<Object>(window);
    camera._passes.push_back(Handle<RenderPass>(&fill));
    AddCamera(camera.GetHandle());

    const auto result = CaptureAfterFrames(window, 3);
    ASSERT_TRUE(result.has_value() && result->success);
    for (size_t at : {size_t(0), result->pixels.size() / 2, result->pixels.size() - 4})
        EXPECT_EQ(result->pixels[at + 0], 255) << "the Post row painted the window's scene white";
    const FrameGraph& graph = GetState()->frameGraph;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < graph.GetPassCount(); ++i)
        names.emplace_back(graph.GetPass(i)->name);
    const auto scene = std::find(names.begin(), names.end(), "Render.Window.Scene");
    ASSERT_NE(scene, names.end());
    EXPECT_NE(std::find(scene, names.end(), "Render.Window.Row"), names.end());

    RemoveCamera(camera.GetHandle());
    CloseWindow(window);
}

TEST_F(RenderSystemTest, RenderSizeIsDrawnIntoAFrameAndLetterboxed)
{
    const uint64_t window = OpenWindow(64, 64);
    auto* live = dynamic_cast<Window*>(ObjectRegistry::Resolve(window));
    ASSERT_NE(live, nullptr);
    live->SetRenderSize({32, 16});
    Camera camera;
    camera._clearColor = {1.0f, 0.0f, 0.0f, 1.0f};
    camera._targetWindow = Handle<Object>(window);
    AddCamera(camera.GetHandle());
    const auto result = CaptureAfterFrames(window, 10);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->success);
    EXPECT_EQ(result->width, 32u) << "the capture is the window's frame";
    EXPECT_EQ(result->height, 16u);
    EXPECT_EQ(result->pixels[0], 255);
    const WindowTarget& target = GetState()->windowTargets.at(window);
    EXPECT_TRUE(target.frame);
    EXPECT_EQ(GetPresentStats().windowsPresented, 1u);
    live->SetRenderSize({0, 0});
    CaptureAfterFrames(window, 1);
    EXPECT_FALSE(GetState()->windowTargets.at(window).frame) << "no render size: no frame";
    ScreenCapture::CancelPending();
    RemoveCamera(camera.GetHandle());
    CloseWindow(window);
}

TEST_F(RenderSystemTest, WindowEventsResizeAndReleaseTargets)
{
    const uint64_t window = OpenWindow(40, 30);
    Camera camera;
    camera._targetWindow = Handle<Object>(window);
    AddCamera(camera.GetHandle());
    ASSERT_TRUE(CaptureAfterFrames(window, 10).value_or(CaptureResult{}).success);
    ASSERT_TRUE(GetState()->windowTargets.contains(window));

    EventBus::Get().Publish(WindowResizedEvent{uint64_t{987654}, 10, 10, false}); // no target: ignored
    EventBus::Get().Publish(WindowResizedEvent{window, 24, 20, false});
    const uint64_t extent = RHI::GetSwapChainExtent(GetState()->windowTargets.at(window).swapChain);
    EXPECT_EQ(extent, uint64_t{24} | uint64_t{20} << 32);
    EventBus::Get().Publish(WindowResizedEvent{window, 30, 30, true}); // held back while dragging
    EXPECT_EQ(RHI::GetSwapChainExtent(GetState()->windowTargets.at(window).swapChain), extent);

    EventBus::Get().Publish(WindowDestroyingEvent{window});
    EXPECT_FALSE(GetState()->windowTargets.contains(window));
    EventBus::Get().Publish(WindowDestroyingEvent{window}); // twice is harmless
    RemoveCamera(camera.GetHandle());
    WindowSystem::Close(window);
    const uint64_t before = Time::Now();
    WindowSystem::PumpEvents();
    EXPECT_GE(WindowSystem::GetFrameStartTick(), before) << "the pump stamps the frame start the pacer measures from";
    EXPECT_LE(WindowSystem::GetFrameStartTick(), Time::Now());
}

TEST_F(RenderSystemTest, PartialCameraDrawsIntoItsRectangle)
{
    const uint64_t window = OpenWindow(32, 32);
    Camera back;
    back._clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    back._targetWindow = Handle<Object>(window);
    Camera inset;
    inset._clearColor = {1.0f, 0.0f, 0.0f, 1.0f};
    inset._viewportRect = {0.5f, 0.5f, 0.5f, 0.5f}; // top right quarter
    inset._priority = 1;
    inset._targetWindow = Handle<Object>(window);
    AddCamera(inset.GetHandle());
    AddCamera(back.GetHandle());
    const auto result = CaptureAfterFrames(window, 10);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->success);
    const auto at = [&](uint32_t x, uint32_t y) { return &result->pixels[(size_t(y) * 32 + x) * 4]; };
    EXPECT_EQ(at(24, 4)[0], 255) << "inset, top right";
    EXPECT_EQ(at(24, 4)[2], 0);
    EXPECT_EQ(at(4, 4)[2], 255) << "background, top left";
    EXPECT_EQ(at(24, 28)[2], 255) << "background, bottom right";
    EXPECT_EQ(at(24, 28)[0], 0);
    RemoveCamera(inset.GetHandle());
    RemoveCamera(back.GetHandle());
    CloseWindow(window);
}

struct CountingOverlay final : IWindowOverlay
{
    uint64_t window = 0;
    bool surfaces = false;
    uint32_t windowCalls = 0;
    uint32_t surfaceCalls = 0;
    uint64_t lastExtent = 0;
    void CollectWindows(std::vector<uint64_t>& windows) override { windows.push_back(window); }
    uint32_t RenderWindow(uint64_t, RHI::CommandList&, uint64_t, uint64_t extent) override
    {
        lastExtent = extent;
        ++windowCalls;
        return 2;
    }
    bool HasSurfaces() override { return surfaces; }
    uint32_t RenderSurfaces(RHI::CommandList&) override
    {
        ++surfaceCalls;
        return 1;
    }
};

TEST_F(RenderSystemTest, OverlayWindowIsDrawnWithoutACamera)
{
    CountingOverlay overlay;
    overlay.window = OpenWindow(20, 10);
    overlay.surfaces = true;
    SetOverlay(&overlay);
    RenderAll(nullptr, nullptr);
    RenderAll(nullptr, nullptr);
    EXPECT_EQ(overlay.windowCalls, 2u);
    EXPECT_EQ(overlay.surfaceCalls, 2u);
    EXPECT_EQ(overlay.lastExtent, uint64_t{20} | uint64_t{10} << 32);
    EXPECT_EQ(GetPresentStats().windowsPresented, 1u);
    EXPECT_EQ(GetStatistics().draws, 3u);
    SetOverlay(nullptr);
    CloseWindow(overlay.window);
}

// An absolutely placed box of one colour on a UI context's root.
void FillUIBox(UI::Context& context, float x, float width, Color color)
{
    const UI::ElementHandle box = context.CreateElement();
    context.AppendChild(context.GetRoot(), box);
    UI::Style style = context.GetStyle(box);
    style.position = 1;
    style.left = {uint8_t(UI::LengthUnit::Px), x};
    style.top = {uint8_t(UI::LengthUnit::Px), 0};
    style.width = {uint8_t(UI::LengthUnit::Px), width};
    style.height = {uint8_t(UI::LengthUnit::Px), 16};
    style.background.kind = uint8_t(UI::BackgroundKind::Color);
    style.background.color = color;
    context.SetStyle(box, style);
}

// The UI system's own overlay: in the main-window mode two panels are drawn over the window in their order
// and only the free surface is rendered offscreen (panels hold no texture); in the fixed mode each panel is
// rendered into its own texture, which is left ready to sample.
TEST_F(RenderSystemTest, UIOverlayDrawsPanelsInOrderAndRendersSurfacesIntoTheirTextures)
{
    const uint64_t window = OpenWindow(32, 16);
    ASSERT_EQ(WindowSystem::GetMainWindow(), window);
    ASSERT_TRUE(UISystem::Initialize());
    const int32_t upper = UISystem::CreatePanelSurface({0, 1.0f, "upper"});
    const int32_t lower = UISystem::CreatePanelSurface({0, 0.0f, "lower"});
    const int32_t free = UISystem::CreateSurface({8, 4}, 1.0f);
    FillUIBox(*UISystem::GetSurfaceContext(lower), 0, 32, {1, 0, 0, 1});
    FillUIBox(*UISystem::GetSurfaceContext(upper), 0, 16, {0, 1, 0, 1});
    FillUIBox(*UISystem::GetSurfaceContext(free), 0, 8, {0, 0, 1, 1});
    UISystem::Update(nullptr, nullptr);
    EXPECT_FALSE(UISystem::GetSurfaceTexture(lower));
    const RHI::TextureHandle freeTexture = UISystem::GetSurfaceTexture(free);
    ASSERT_TRUE(freeTexture);

    const auto result = CaptureAfterFrames(window, 10);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->success);
    const auto at = [&](uint32_t x, uint32_t y) { return &result->pixels[(size_t(y) * 32 + x) * 4]; };
    EXPECT_EQ(at(4, 8)[1], 255) << "the upper panel over the lower one";
    EXPECT_EQ(at(4, 8)[0], 0);
    EXPECT_EQ(at(28, 8)[0], 255) << "the lower panel where the upper one is empty";
    EXPECT_EQ(at(28, 8)[1], 0);

    RHI::Device& device = *GetDevice();
    const auto readSurface = [&](RHI::TextureHandle texture, size_t bytes) {
        EXPECT_EQ(RHI::GetTextureState(device, texture), RHI::ResourceState::ShaderResource);
        std::vector<uint8_t> pixels(bytes);
        RHI::ReadbackTexture(device, texture, pixels, 0, 0);
        return pixels;
    };
    const auto freePixels = readSurface(freeTexture, 8 * 4 * 4);
    EXPECT_EQ(freePixels[2], 255) << "the free surface, blue";
    EXPECT_EQ(freePixels[3], 255);

    UISystem::SetScreen({uint8_t(UIScreenMode::Fixed), {32, 16}, 1.0f});
    UISystem::Update(nullptr, nullptr);
    const RHI::TextureHandle lowerTexture = UISystem::GetSurfaceTexture(lower);
    const RHI::TextureHandle upperTexture = UISystem::GetSurfaceTexture(upper);
    ASSERT_TRUE(lowerTexture);
    ASSERT_TRUE(upperTexture);
    RenderAll(nullptr, nullptr);
    RHI::WaitIdle(device);
    const auto lowerPixels = readSurface(lowerTexture, 32 * 16 * 4);
    const auto upperPixels = readSurface(upperTexture, 32 * 16 * 4);
    const size_t right = (8 * 32 + 28) * 4;
    EXPECT_EQ(lowerPixels[right], 255) << "the lower panel alone in its texture";
    EXPECT_EQ(upperPixels[right + 3], 0) << "the upper panel's texture is clear where it has nothing";
    EXPECT_EQ(upperPixels[(8 * 32 + 4) * 4 + 1], 255);

    UISystem::Terminate();
    CloseWindow(window);
}

TEST_F(RenderSystemTest, CameraWithoutItsWindowDrawsIntoTheMainWindow)
{
    const uint64_t window = OpenWindow(16, 8);
    Camera camera;
    camera._clearColor = {1.0f, 1.0f, 1.0f, 1.0f};
    camera._targetWindow = Handle<Object>(uint64_t{12345}); // closed long ago
    AddCamera(camera.GetHandle());
    const auto result = CaptureAfterFrames(window, 10);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->success);
    EXPECT_EQ(result->pixels[0], 255);
    EXPECT_EQ(result->pixels[1], 255);
    RemoveCamera(camera.GetHandle());
    CloseWindow(window);
}

TEST_F(RenderSystemTest, CaptureNeverServedFailsAfterThirtyFrames)
{
    const uint64_t window = OpenWindow(16, 8);
    // With window rendering off no window is drawn, so the capture is never copied.
    GetState()->windowRenderingEnabled = 0;
    uint32_t frames = 0;
    const auto result = CaptureAfterFrames(window, 40, &frames);
    GetState()->windowRenderingEnabled = 1;
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->pixels.empty());
    EXPECT_EQ(frames, 31u);

    // Without any camera the window is still drawn for its capture: cleared to opaque black.
    const auto black = CaptureAfterFrames(window, 10);
    ASSERT_TRUE(black.has_value());
    ASSERT_TRUE(black->success);
    EXPECT_EQ(black->pixels[0], 0);
    EXPECT_EQ(black->pixels[3], 255);
    CloseWindow(window);

    // A window that does not resolve fails at once.
    bool failed = false;
    CaptureWindowImage(window, [&failed](const CaptureResult& delivered) -> CaptureContinuation {
        failed = !delivered.success;
        return {};
    });
    EXPECT_TRUE(failed);
}

TEST_F(RenderSystemTest, QualityLevelSelectsTheProfileAndWarnsOncePerEntry)
{
    RenderState& state = *GetState();
    ASSERT_NE(state.graphicsSettings, nullptr);
    GraphicsSettings& settings = *state.graphicsSettings;
    const GraphicsSettings saved = settings;
    const std::string eight = AssetDatabase::FindGuidByPath("project://Assets/Eight.qfprofile").ToString();
    const std::string material = AssetDatabase::FindGuidByPath("project://Assets/Plain.mat").ToString();
    settings.qualityProfiles = "junk;" + eight + ";" + material;
    const auto runLevel = [&](int32_t level) {
        settings.qualityLevel = level;
        state.configDirty = 1;
        Testing::ScopedLogCapture capture;
        for (int frame = 0; frame < 3; ++frame)
        {
            RenderAll(nullptr, nullptr);
            state.configDirty = state.selectedProfile == 0 ? state.configDirty : 1; // a settings change
        }
        return capture.Take();
    };

    auto records = runLevel(0);
    EXPECT_EQ(CountContaining(records, "[Graphics] qualityProfiles entry 0 isn't an asset guid (using the built-in profile)"), 1u);

    records = runLevel(1);
    uint32_t colorMask = RHI::GetSupportedSampleCounts(*GetDevice(), RHI::PixelFormat::RGBA16Float,
                                                       RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc);
    uint32_t depthMask = RHI::GetSupportedSampleCounts(*GetDevice(), RHI::PixelFormat::D32Float, RHI::TextureUsage::DepthStencil);
    const int32_t samples = PickSampleCount(8, colorMask, depthMask);
    EXPECT_EQ(state.profile.msaa, samples);
    if (samples != 8)
    {
        EXPECT_EQ(CountContaining(records, fmt::format("the active profile asks for 8x MSAA ('{}' doesn't support it, rendering at {}x)",
                                                       RHI::GetSelectedAdapter(*GetDevice()).name, samples)), 1u);
    }
    EXPECT_EQ(CountContaining(records, fmt::format("quality level 1: {}x MSAA, render scale 0.50, 1-texel shadow atlas", samples)), 1u);
    EXPECT_EQ(state.shadowAtlasBuiltSize, 1);

    records = runLevel(2);
    EXPECT_EQ(CountContaining(records, "(not a GraphicsProfile)"), 1u) << "warned once per guid";
    EXPECT_EQ(CountContaining(records, "quality level 2: 1x MSAA, render scale 1.00, 2048-texel shadow atlas"), 1u);
    EXPECT_EQ(state.selectedProfile, 0u);

    settings = saved;
    state.configDirty = 1;
}

TEST_F(RenderSystemTest, CancelledCapturesFailBeforeTheirRecordsGo)
{
    const uint64_t window = OpenWindow(16, 16);
    int failed = 0;
    for (int i = 0; i < 2; ++i)
        CaptureWindowImage(window, [&failed](const CaptureResult& result) -> CaptureContinuation {
            failed += result.success ? 0 : 1;
            return {};
        });
    std::optional<ScreenCaptureResult> written;
    ASSERT_TRUE(ScreenCapture::CaptureWindowToFile(window, (Suite->root / "never.png").string(),
                                                   [&written](const ScreenCaptureResult& result) { written = result; }));
    EXPECT_EQ(ScreenCapture::GetPendingCount(), 3u);
    ScreenCapture::CancelPending(); // what Terminate does first
    EXPECT_EQ(failed, 2);
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(written->success);
    EXPECT_EQ(ScreenCapture::GetPendingCount(), 0u);
    EXPECT_FALSE(fs::exists(Suite->root / "never.png"));
    CloseWindow(window);
}

TEST_F(RenderSystemTest, GlobalValuesAreKeptByNameHash)
{
    RenderState& state = *GetState();
    EXPECT_EQ(GlobalNameHash("qfnWind"), HashName("qfnWind")) << "ASCII names hash as every engine name";
    EXPECT_EQ(GlobalNameHash("\xC3"), (0xcbf29ce484222325ull ^ 0xFFFFFFFFFFFFFFC3ull) * 0x100000001b3ull)
        << "a byte above 127 is sign-extended";
    SetGlobalFloat("qfnWind", 2.0f);
    SetGlobalInt("qfnSeed", 7);
    SetGlobalVector("qfnWind", {1.0f, 2.0f, 3.0f, 4.0f}); // overwrites, the name stays
    ASSERT_EQ(state.globalValues.size(), 2u);
    EXPECT_EQ(state.globalValues[0].kind, 4);
    EXPECT_EQ(state.globalValues[0].value[3], 4.0f);
    EXPECT_EQ(state.globalValues[0].name, "qfnWind");
    EXPECT_EQ(state.globalValues[1].integer, 7);
    SetGlobalTexture("qfnWind", 42);
    SetGlobalTexture("qfnWind", 43);
    ASSERT_EQ(state.globalTextures.size(), 1u);
    EXPECT_EQ(state.globalTextures[0].second, 43u);
    ClearGlobal("qfnWind");
    EXPECT_EQ(state.globalValues.size(), 1u);
    EXPECT_TRUE(state.globalTextures.empty());
    ClearGlobals();
    EXPECT_TRUE(state.globalValues.empty());
}

TEST_F(RenderSystemTest, ComponentsRegisterWhileEnabled)
{
    RenderState& state = *GetState();
    Decal decals[3];
    for (int i : {2, 0, 1, 0})
        AddDecal(decals[i].GetHandle());
    ASSERT_EQ(state.decals.size(), 3u);
    EXPECT_TRUE(std::is_sorted(state.decals.begin(), state.decals.end()));
    RemoveDecal(decals[1].GetHandle());
    RemoveDecal(decals[1].GetHandle());
    EXPECT_EQ(state.decals.size(), 2u);

    Light light;
    MeshRenderer renderer;
    Environment environment;
    ObjectShadow shadow;
    AddLight(light.GetHandle());
    AddLight(light.GetHandle());
    AddMeshRenderer(renderer.GetHandle());
    AddEnvironment(environment.GetHandle());
    AddObjectShadow(shadow.GetHandle());
    AddLight(0);
    AddLight(uint64_t{0xdead0000beef}); // does not resolve
    EXPECT_EQ(state.lights.size(), 1u);
    EXPECT_EQ(state.meshRenderers.size(), 1u);
    EXPECT_EQ(state.environments.size(), 1u);
    EXPECT_EQ(state.objectShadows.size(), 1u);
    state.environmentNotes.push_back({environment.GetHandle(), 7});
    RemoveEnvironment(environment.GetHandle());
    EXPECT_TRUE(state.environmentNotes.empty());

    // A LOD group's slot is freed on removal and reused by the next group; its members go with it.
    LODGroup first;
    LODGroup second;
    AddLODGroup(first.GetHandle());
    AddLODGroup(first.GetHandle());
    ASSERT_EQ(state.lodGroups.size(), 1u);
    state.lodGroups[0].members.push_back(renderer.GetHandle());
    state.lodMembers[renderer.GetHandle()] = {0, 1, 0};
    state.lodGroups[0].dirty = 0;
    RemoveMeshRenderer(renderer.GetHandle());
    EXPECT_EQ(state.lodGroups[0].dirty, 1) << "a member leaving marks its group";
    RemoveLODGroup(first.GetHandle());
    EXPECT_TRUE(state.lodMembers.empty());
    AddLODGroup(second.GetHandle());
    ASSERT_EQ(state.lodGroups.size(), 1u);
    EXPECT_EQ(state.lodGroups[0].group, second.GetHandle());
    RemoveLODGroup(second.GetHandle());

    for (Decal& decal : decals)
        RemoveDecal(decal.GetHandle());
    RemoveLight(light.GetHandle());
    RemoveObjectShadow(shadow.GetHandle());
    EXPECT_TRUE(state.decals.empty() && state.lights.empty() && state.meshRenderers.empty() && state.objectShadows.empty());
}

TEST_F(RenderSystemTest, SubmittedViewIsDrawnAndReadBack)
{
    EXPECT_EQ(CreateView(0), 0u);
    EXPECT_EQ(CreateView(uint64_t{8} | uint64_t(uint32_t(-1)) << 32), 0u);
    const uint32_t id = CreateView(uint64_t{8} | uint64_t{4} << 32);
    ASSERT_NE(id, 0u);
    const uint32_t second = CreateView(uint64_t{1} | uint64_t{1} << 32);
    EXPECT_GT(second, id) << "ids are never reused";
    DestroyView(second);

    ViewSubmission submission;
    submission.clearColor = {1.0f, 0.0f, 0.5f, 1.0f};
    SubmitView(id, submission);
    submission.clearColor = {0.0f, 0.0f, 1.0f, 1.0f}; // the last submission of a frame counts
    SubmitView(id, submission);
    EXPECT_EQ(GetState()->submittedViews.size(), 1u);
    RenderAll(nullptr, nullptr);
    EXPECT_EQ(GetViewDrawn(id), 1);
    std::vector<uint8_t> pixels;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(id, pixels, size));
    EXPECT_EQ(size, uint64_t{8} | uint64_t{4} << 32);
    ASSERT_EQ(pixels.size(), 8u * 4u * 4u);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_TRUE(GetState()->submittedViews.empty()) << "a submission lives one frame";
    DestroyView(id);
    EXPECT_FALSE(ReadViewColor(id, pixels, size));
    SubmitView(id, submission); // a destroyed view is ignored silently
    EXPECT_TRUE(GetState()->submittedViews.empty());
}

// Views made, resized, submitted and destroyed between two frames: the frame draws what is left, at its
// last size, and a capture whose view went away fails instead of waiting for ever.
TEST_F(RenderSystemTest, ViewsChangedWithinOneFrameDrawWhatIsLeft)
{
    const uint64_t small = uint64_t{4} | uint64_t{4} << 32;
    const uint32_t kept = CreateView(small);
    const uint32_t dropped = CreateView(small);
    const uint32_t camerasOnly = CreateView(small);
    ASSERT_NE(kept, 0u);
    ASSERT_NE(dropped, 0u);
    ViewSubmission red;
    red.clearColor = {1.0f, 0.0f, 0.0f, 1.0f};
    SubmitView(kept, red);
    ResizeView(kept, uint64_t{6} | uint64_t{2} << 32);
    SubmitView(dropped, red);
    DestroyView(dropped);
    Camera camera;
    camera._clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    const uint64_t cameras[] = {camera.GetHandle()};
    SetViewCameras(camerasOnly, cameras);
    DestroyView(camerasOnly);
    bool served = false;
    bool succeeded = true;
    CaptureOffscreen(cameras, small, [&](const CaptureResult& result) -> CaptureContinuation {
        served = true;
        succeeded = result.success;
        return {};
    });
    const uint32_t captureView = GetState()->nextViewId - 1;
    DestroyView(captureView);

    RenderAll(nullptr, nullptr);
    std::vector<uint8_t> pixels;
    uint64_t size = 0;
    ASSERT_TRUE(ReadViewColor(kept, pixels, size));
    EXPECT_EQ(size, uint64_t{6} | uint64_t{2} << 32);
    ASSERT_EQ(pixels.size(), 6u * 2u * 4u);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[2], 0);
    EXPECT_FALSE(ReadViewColor(dropped, pixels, size));
    EXPECT_FALSE(ReadViewColor(camerasOnly, pixels, size));
    for (int frame = 0; frame < 40 && !served; ++frame)
        RenderAll(nullptr, nullptr);
    EXPECT_TRUE(served);
    EXPECT_FALSE(succeeded);
    DestroyView(kept);
    EXPECT_TRUE(GetState()->views.empty());
}

TEST_F(RenderSystemTest, SubmitViewRefusesWhatItCannotDraw)
{
    const uint32_t id = CreateView(uint64_t{4} | uint64_t{4} << 32);
    Scene world;
    Scene isolated;
    isolated.isolated = 1;
    const uint64_t mixed[] = {world.GetHandle(), isolated.GetHandle()};
    Decal objects[6];
    std::vector<ViewOutline> outlines;
    for (uint32_t i = 0; i < 6; ++i)
        outlines.push_back({objects[i].GetHandle(), 0xFF000000u | i});
    const Mat4 fit;
    struct Case
    {
        const char* name;
        ViewSubmission submission;
        const char* warning;
        size_t submitted;
    };
    ViewSubmission mixedScenes;
    mixedScenes.scenes = mixed;
    ViewSubmission halfFit;
    halfFit.shadowFitView = &fit;
    ViewSubmission manyColours;
    manyColours.outlines = outlines;
    const Case cases[] = {
        {"mixed scenes", mixedScenes, "SubmitView: a view has world scenes AND isolated ones. Dropped", 0},
        {"half a shadow fit", halfFit, "SubmitView: shadowFitView and shadowFitProjection must be set together. Ignored", 1},
        {"five outline colours", manyColours, "SubmitView: outlines in more than 4 colors (rest aren't outlined)", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ScopedLogCapture capture;
        SubmitView(id, c.submission);
        EXPECT_EQ(CountContaining(capture.Take(), c.warning), 1u);
        EXPECT_EQ(GetState()->submittedViews.size(), c.submitted);
        if (c.submitted != 0)
        {
            EXPECT_EQ(GetState()->submittedViews[0].outlineCount, c.submission.outlines.empty() ? 0u : 4u);
        }
        EmptyViewSubmissions(*GetState());
    }
    DestroyView(id);
}

TEST_F(RenderSystemTest, CameraCaptureToFileWritesItsSizeAndDropsItsView)
{
    Camera camera;
    camera._clearColor = {1.0f, 1.0f, 0.0f, 1.0f};
    const std::string path = (Suite->root / "Shots" / "camera.png").string();
    const uint64_t size = uint64_t{12} | uint64_t{10} << 32;
    EXPECT_FALSE(ScreenCapture::CaptureCameraToFile(camera.GetHandle(), 0, path, {}));
    EXPECT_FALSE(ScreenCapture::CaptureCameraToFile(0, size, path, {}));
    EXPECT_FALSE(ScreenCapture::CaptureCameraToFile(camera.GetHandle(), size, "", {}));
    std::optional<ScreenCaptureResult> written;
    ASSERT_TRUE(ScreenCapture::CaptureCameraToFile(camera.GetHandle(), size, path,
                                                   [&written](const ScreenCaptureResult& result) { written = result; }));
    for (int frame = 0; frame < 10 && !written; ++frame)
    {
        RenderAll(nullptr, nullptr);
        ScreenCapture::DeliverPending(nullptr, nullptr);
    }
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->success);
    EXPECT_EQ(written->width, 12u);
    EXPECT_EQ(written->height, 10u);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(GetState()->views.empty()) << "the capture's view goes with it";
}

TEST_F(RenderSystemTest, DepthRangeSlotsAreSeededClaimedAndFreed)
{
    RenderState& state = *GetState();
    RHI::Device& device = *GetDevice();
    const auto seedIsWritten = [&] {
        const auto* seed = static_cast<const float*>(RHI::GetMappedPointer(device, state.depthRangeSeed));
        return seed != nullptr && seed[0] == 3.4028235e38f && seed[1] == 0.0f;
    };
    EXPECT_EQ(ClaimDepthRangeSlot(device, 7), 0u);
    EXPECT_TRUE(seedIsWritten());
    for (uint32_t i = 1; i < DepthRangeSlotCount; ++i)
        EXPECT_EQ(ClaimDepthRangeSlot(device, 100 + i), i);
    EXPECT_EQ(ClaimDepthRangeSlot(device, 99), DepthRangeSlotCount) << "all in flight";

    // A rebuilt device gives back every slot and writes the seed again.
    RHI::SimulateDeviceLoss(device, 0);
    ASSERT_TRUE(RecoverDevice());
    EXPECT_TRUE(seedIsWritten());
    EXPECT_EQ(ClaimDepthRangeSlot(device, 7), 0u);
    for (int frame = 0; frame < 3; ++frame)
    {
        ++state.frameNumber;
        CompleteDepthRanges(state);
    }
    EXPECT_EQ(state.depthRangeSlots[0].inFlight, 0) << "freed two frames after its claim";
    EXPECT_TRUE(state.depthRanges.contains(7));
}

struct RestoredCounter : Object
{
    int count = 0;
    void OnRestored(const GraphicsDeviceRestoredEvent&) { ++count; }
};

TEST_F(RenderSystemTest, LostDeviceIsRebuiltAndCapturesStayRight)
{
    const uint64_t window = OpenWindow(32, 32);
    Camera camera;
    camera._clearColor = {0.0f, 1.0f, 0.0f, 1.0f};
    camera._targetWindow = Handle<Object>(window);
    AddCamera(camera.GetHandle());
    ASSERT_TRUE(CaptureAfterFrames(window, 10).value_or(CaptureResult{}).success);
    ASSERT_FALSE(GetState()->pipelineCache.empty());

    RestoredCounter counter;
    EventBus::Get().Subscribe<GraphicsDeviceRestoredEvent>(&counter, &RestoredCounter::OnRestored);
    Testing::ScopedLogCapture capture;
    RHI::SimulateDeviceLoss(*GetDevice(), 0);
    RenderAll(nullptr, nullptr);
    EXPECT_EQ(counter.count, 1);
    const auto result = CaptureAfterFrames(window, 10);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->success);
    EXPECT_EQ(result->pixels[0], 0);
    EXPECT_EQ(result->pixels[1], 255);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(CountContaining(capture.Take(), "pipeline is from before device rebuild"), 0u);
    EventBus::Get().UnsubscribeAll(counter.GetHandle());
    RemoveCamera(camera.GetHandle());
    CloseWindow(window);
}

// The player ends the asset database before the render system (the database's assets free their device
// resources): the engine shaders went with the database and are not released again.
TEST(RenderSystemShutdown, AfterTheAssetDatabaseLeavesItsShadersAlone)
{
    const fs::path root = fs::temp_directory_path() / ("qf-render-late-" + std::to_string(::getpid()));
    fs::create_directories(root / "Assets");
    fs::copy(fs::path(QF_ENGINE_CONTENT_DIR) / "Engine", root / "Assets" / "Engine", fs::copy_options::recursive);
    Glsl::InstallShaderAssetCompiler();
    PathSchemes::Register("project", root.string());
    AssetDatabase::Initialize();
    AssetDatabase::ScanProjectDirectory();
    WindowSystemConfig config;
    config.headless = true;
    WindowSystem::Initialize(config);
    Initialize();
    const bool started = IsAvailable() && GetState()->engineShaders[ShaderPresentPass].shader != nullptr;
    AssetDatabase::Terminate();
    Testing::ScopedLogCapture capture;
    Terminate();
    EXPECT_EQ(CountContaining(capture.Take(), "released more times than it was loaded"), 0u);
    EXPECT_FALSE(IsInitialized());
    Settings::Terminate();
    WindowSystem::Terminate();
    PathSchemes::Unregister("project");
    ShaderAsset::SetCompiler(nullptr);
    fs::remove_all(root);
    if (!started)
        GTEST_SKIP() << "no Vulkan device here";
}

TEST(RenderCapture, PixelsAreConvertedToOpaqueRgba)
{
    const std::vector<uint8_t> bgra{10, 20, 30, 0, 40, 50, 60, 7};
    std::vector<uint8_t> out;
    ASSERT_TRUE(ConvertToRGBA8(bgra, static_cast<uint8_t>(RHI::PixelFormat::BGRA8Unorm), 2, 1, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
    ASSERT_TRUE(ConvertToRGBA8(bgra, static_cast<uint8_t>(RHI::PixelFormat::RGBA8Srgb), 1, 2, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
    EXPECT_FALSE(ConvertToRGBA8(bgra, static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float), 1, 1, out));
    EXPECT_FALSE(ConvertToRGBA8(bgra, static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm), 2, 2, out)) << "too few bytes";
    EXPECT_FALSE(ConvertToRGBA8(bgra, static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm), 0, 1, out));
}
} // namespace
} // namespace Quillfern::RenderSystem

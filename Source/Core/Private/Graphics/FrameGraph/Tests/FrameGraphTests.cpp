#include <Quillfern/Core/FrameGraph.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <array>

using namespace Quillfern;
using namespace Quillfern::RHI;

namespace
{
Device* Shared = nullptr;

class DeviceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Shared = Device::Create(DeviceDesc{true, -1, true});
    }
    void TearDown() override
    {
        Device::Destroy(Shared);
        Shared = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const Registered = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

constexpr uint32_t Red = 0xFF0000FF, Blue = 0xFFFF0000;

// User data: the clear colour as four bytes.
void ClearPass(PassCounters& context, const FrameGraphPass& pass)
{
    ColorAttachment color;
    color.texture = pass.GetTexture(0);
    color.load = static_cast<uint8_t>(AttachmentLoad::Clear);
    for (int i = 0; i < 4; ++i)
        color.clear[i] = static_cast<float>(pass.userData[i]) / 255.0f;
    RenderPassDesc desc{&color, 1, nullptr};
    BeginRenderPass(*context.commandList, &desc);
    EndRenderPass(*context.commandList);
    ++context.draws;
}

void ResolvePass(PassCounters& context, const FrameGraphPass& pass)
{
    ResolveTexture(*context.commandList, pass.GetTexture(0), pass.GetTexture(1));
}

void MarkerPass(PassCounters& context, const FrameGraphPass&) { context.triangles += 1; }

// The device is lost while this pass records, as a driver would report it in the middle of a frame.
void LosePass(PassCounters& context, const FrameGraphPass&)
{
    SimulateDeviceLoss(*context.device, 0);
    context.triangles += 1;
}

TextureDesc TargetDesc(uint32_t samples, uint8_t usage)
{
    TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
    desc.usage = usage;
    desc.samples = samples;
    desc.name = "graph target";
    return desc;
}

class FrameGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (Shared == nullptr)
            GTEST_SKIP() << "no Vulkan device on this machine";
        Graph.Initialize();
        const TextureDesc desc = TargetDesc(1, TextureUsage::RenderTarget | TextureUsage::TransferSrc |
                                                   TextureUsage::TransferDst | TextureUsage::Sampled);
        Target = CreateTextureResource(*Shared, &desc);
    }
    void TearDown() override
    {
        if (Shared == nullptr)
            return;
        WaitIdle(*Shared);
        Graph.ReleaseTransients();
        DestroyResource(*Shared, Target);
        WaitIdle(*Shared);
        for (const auto& record : Capture.Take())
            EXPECT_FALSE(record.Category == "Vulkan" && record.Level >= LogLevel::Error) << record.Message;
    }
    // Builds a frame with `build`, runs it and returns the target's first pixel.
    template <typename Build>
    uint32_t Frame(Build build, PassCounters* counters = nullptr)
    {
        CommandList& list = BeginFrame(*Shared);
        Graph.Reset(*Shared);
        build();
        Graph.Compile();
        PassCounters context{&list, Shared, 0, 0};
        Graph.Execute(context);
        if (counters != nullptr)
            *counters = context;
        EndFrame(*Shared);
        WaitIdle(*Shared);
        std::array<uint32_t, 16> pixels{};
        ReadbackTexture(*Shared, Target, {reinterpret_cast<uint8_t*>(pixels.data()), 64}, 0, 0);
        return pixels[0];
    }
    void Clear(uint16_t resource, uint32_t color, const char* name)
    {
        Graph.AddPass(name, 0, ClearPass, {reinterpret_cast<const uint8_t*>(&color), 4});
        Graph.Write(resource, ResourceState::RenderTarget);
    }

    FrameGraph Graph;
    TextureHandle Target;
    Quillfern::Testing::ScopedLogCapture Capture;
};
} // namespace

TEST_F(FrameGraphTest, CulledPassesRecordNothingAndKeptOnesLeaveTheirPixels)
{
    PassCounters counters;
    const uint32_t pixel = Frame(
        [&] {
            const uint16_t target = Graph.ImportTexture(Target, 1, ResourceState::ShaderResource);
            const uint16_t unread = Graph.CreateTexture(TargetDesc(1, TextureUsage::RenderTarget));
            Clear(target, Blue, "Blue");
            Clear(unread, Red, "Unread");
            // The last writer of the target would be red, but it clears a second import nobody keeps.
            const uint16_t other = Graph.ImportTexture(Target, 0, ResourceState::Undefined);
            EXPECT_EQ(other, target); // imported twice: one resource, flags and final state kept
        },
        &counters);
    EXPECT_EQ(pixel, Blue);
    EXPECT_FALSE(Graph.IsPassCulled(0));
    EXPECT_TRUE(Graph.IsPassCulled(1));
    EXPECT_EQ(Graph.GetPass(1)->writeCount, 0);
    EXPECT_EQ(counters.draws, 1u);
    EXPECT_EQ(Graph.GetStats().passesExecuted, 1u);
    EXPECT_EQ(Graph.GetStats().transientsCreated, 0u); // a culled pass's transient is never made
    EXPECT_EQ(GetTextureState(*Shared, Target), ResourceState::ShaderResource); // the final state
}

TEST_F(FrameGraphTest, TransientsFeedLaterPassesAndAreReusedThenAgedOut)
{
    auto build = [&] {
        const uint16_t target = Graph.ImportTexture(Target, 1, ResourceState::Undefined);
        const uint16_t multisampled = Graph.CreateTexture(TargetDesc(4, TextureUsage::RenderTarget | TextureUsage::TransferSrc));
        Clear(multisampled, Red, "ClearMultisampled");
        Graph.AddPass("Resolve", 0, ResolvePass);
        Graph.Read(multisampled, ResourceState::TransferSrc);
        Graph.Write(target, ResourceState::TransferDst);
    };
    EXPECT_EQ(Frame(build), Red);
    const TextureHandle first = Graph.GetTexture(1);
    EXPECT_TRUE(first);
    EXPECT_EQ(Frame(build), Red);
    EXPECT_EQ(Graph.GetTexture(1), first);
    EXPECT_EQ(Graph.GetStats().transientsCreated, 1u);
    EXPECT_EQ(Graph.GetStats().transientsReused, 1u);

    const uint32_t textures = GetTextureCount(*Shared);
    // The first Reset ends the frame that used it; 120 idle frames follow, and the next one is too many.
    for (uint32_t frame = 0; frame < 121; ++frame)
        Graph.Reset(*Shared);
    EXPECT_EQ(GetTextureCount(*Shared), textures);
    Graph.Reset(*Shared);
    EXPECT_EQ(GetTextureCount(*Shared), textures - 1);
    EXPECT_EQ(Graph.GetStats().transientsDestroyed, 1u);
}

TEST_F(FrameGraphTest, KeptMarkersHoldTheirWriters)
{
    PassCounters counters;
    Frame(
        [&] {
            const uint16_t kept = Graph.CreateBuffer(1);
            const uint16_t dropped = Graph.CreateBuffer(0);
            const uint8_t data[23] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
            Graph.AddPass("Readback", 0, MarkerPass, data);
            Graph.Write(kept, ResourceState::Undefined);
            Graph.AddPass("Nobody", 0, MarkerPass);
            Graph.Write(dropped, ResourceState::Undefined);
            Graph.AddPass("ReadsOnly", 0, MarkerPass);
            Graph.Read(kept, ResourceState::Undefined);
        },
        &counters);
    EXPECT_FALSE(Graph.IsPassCulled(0));
    EXPECT_TRUE(Graph.IsPassCulled(1));
    EXPECT_TRUE(Graph.IsPassCulled(2)); // writes nothing
    EXPECT_EQ(counters.triangles, 1u);
    EXPECT_EQ(Graph.GetPass(0)->userData[22], 23);
    EXPECT_EQ(Graph.GetPass(0)->GetKind(0), FrameGraphPass::BufferKind);
}

TEST_F(FrameGraphTest, DeclarationRefusals)
{
    Graph.Reset(*Shared);
    const uint16_t target = Graph.ImportTexture(Target, 1, ResourceState::Undefined);
    EXPECT_EQ(Graph.Read(target, ResourceState::ShaderResource), FrameGraph::NoResource);
    Graph.AddPass("Twice", 0, nullptr);
    EXPECT_EQ(Graph.Write(target, ResourceState::RenderTarget), target);
    EXPECT_EQ(Graph.Read(target, ResourceState::RenderTarget), target); // same state: merged
    EXPECT_EQ(Graph.Read(target, ResourceState::ShaderResource), FrameGraph::NoResource);
    EXPECT_EQ(Graph.GetPass(0)->accessCount, 1);
    EXPECT_EQ(Graph.GetPass(0)->writeCount, 1);
    size_t before = 0;
    size_t twoStates = 0;
    for (const auto& record : Capture.Take())
    {
        before += record.Level == LogLevel::Error && record.Message == "FrameGraph::Read: resource 0 declared before any pass. Dropped";
        twoStates += record.Level == LogLevel::Error &&
                     record.Message == "FrameGraph::Read: pass 'Twice' declares resource 0 as RenderTarget and ShaderResource. Dropped";
    }
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(twoStates, 1u);
}

TEST_F(FrameGraphTest, ADeviceLostDuringExecutionEndsTheFrameAndTheRebuiltDeviceRunsTheSameGraph)
{
    auto build = [&](bool lose) {
        const uint16_t target = Graph.ImportTexture(Target, 1, ResourceState::ShaderResource);
        const uint16_t multisampled = Graph.CreateTexture(TargetDesc(4, TextureUsage::RenderTarget | TextureUsage::TransferSrc));
        Clear(multisampled, Red, "ClearMultisampled");
        Graph.AddPass("Lose", 0, lose ? LosePass : MarkerPass);
        Graph.Write(Graph.CreateBuffer(1), ResourceState::Undefined);
        Graph.AddPass("Resolve", 0, ResolvePass);
        Graph.Read(multisampled, ResourceState::TransferSrc);
        Graph.Write(target, ResourceState::TransferDst);
    };
    EXPECT_EQ(Frame([&] { build(false); }), Red);

    // The rest of the graph still runs (recording nothing) and the tracked states still reach the final ones.
    CommandList& list = BeginFrame(*Shared);
    Graph.Reset(*Shared);
    build(true);
    Graph.Compile();
    PassCounters context{&list, Shared, 0, 0};
    Graph.Execute(context);
    EndFrame(*Shared);
    EXPECT_TRUE(IsDeviceLost(*Shared));
    EXPECT_EQ(Graph.GetStats().passesExecuted, 3u);
    EXPECT_EQ(context.draws, 1u);
    EXPECT_EQ(GetTextureState(*Shared, Target), ResourceState::ShaderResource);

    ASSERT_TRUE(Recover(*Shared));
    // The pooled transient lives on through the rebuild and the same graph draws the same pixels.
    EXPECT_EQ(Frame([&] { build(false); }), Red);
    EXPECT_EQ(Graph.GetStats().transientsCreated, 1u);
    EXPECT_EQ(Graph.GetStats().transientsReused, 2u);
    size_t lossLines = 0;
    for (const auto& record : Capture.Take())
        lossLines += record.Message == "device loss simulated";
    EXPECT_EQ(lossLines, 1u);
}

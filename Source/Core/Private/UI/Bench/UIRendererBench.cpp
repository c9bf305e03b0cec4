// Recording a 10,000-instance render list with the device UI renderer (one upload, a texture set kept
// across frames, constants once per target, one draw per command), against copying the same instance
// bytes into the frame's upload memory: the floor any renderer that uploads its instances pays. Both are
// timed in the calling thread's CPU time around the call alone; frames begin and end outside the timing.
//
// On a CPU device (lavapipe) the previous frame is rasterised on the same cores while the next one is
// recorded, so the copy inside Render competes with drawing 10,000 instances, which the plain peer's empty
// frames never do. The second pair keeps Render as it is and times the same copy in frames that also draw
// the list (drawn outside the timing): the upload floor under the same conditions. Both ratios are printed;
// the renderer's budget (at most 3x its upload floor) is read against the second, since on a CPU device the
// first pair's copy runs on caches no frame being drawn leaves it.
#include "RHIUIRenderer.h"
#include "Tests/UIShaderProject.h"

#include <Quillfern/Core/Log.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
namespace fs = std::filesystem;

struct UIRendererBenchWorld
{
    fs::path root;
    RHI::Device* device = nullptr;
    RHI::TextureHandle target{};
    std::unique_ptr<RHIUIRenderer> renderer;
    RenderList list;

    UIRendererBenchWorld()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        root = StartUIShaderProject("qf-uirenderer-bench");
        device = RHI::Device::Create(RHI::DeviceDesc{false, -1, true});
        if (device != nullptr)
        {
            RHI::TextureDesc desc;
            desc.width = 1920;
            desc.height = 1080;
            desc.format = uint8_t(RHI::PixelFormat::RGBA8Unorm);
            desc.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::Sampled;
            desc.name = "bench target";
            target = RHI::CreateTextureResource(*device, &desc);
            renderer = std::make_unique<RHIUIRenderer>(device);
        }
        // 10,000 rounded rectangles in 100 batches of 100 (a layer key per row of the grid).
        const float noRadii[4] = {0, 0, 0, 0};
        for (int i = 0; i < 10000; ++i)
        {
            QuadDesc quad;
            quad.rect = {float(i % 100) * 19, float(i / 100) * 10, 17, 8};
            quad.color = {0.2f, 0.4f, 0.8f, 1};
            std::fill(quad.radii, quad.radii + 4, 3.0f);
            list.AddQuad(nullptr, quad, 1, i / 100, {0, 0, 1920, 1080}, noRadii);
        }
        if (renderer != nullptr)
        {
            // The shader import, pipeline, samplers and white texture are made once, outside the timing.
            RHI::CommandList& commands = RHI::BeginFrame(*device);
            RHI::TransitionTexture(commands, target, RHI::ResourceState::RenderTarget);
            renderer->Render(list, {&commands, target, 1920, 1080});
            RHI::EndFrame(*device);
        }
    }
    ~UIRendererBenchWorld()
    {
        renderer.reset();
        if (device != nullptr)
        {
            RHI::DestroyResource(*device, target);
            RHI::Device::Destroy(device);
        }
        StopUIShaderProject(root);
    }
};

UIRendererBenchWorld& UIRendererBenchGet()
{
    static UIRendererBenchWorld world;
    return world;
}

// CPU time of the calling thread: the device's own worker threads (llvmpipe rasterising the previous
// frame) are not the renderer's cost.
double UIRendererBenchThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// `untimed` runs in the same frame after the timing (the second peer's draw of the list).
template <typename Step, typename Untimed = void (*)(UIRendererBenchWorld&, RHI::CommandList&)>
void UIRendererBenchRun(benchmark::State& state, Step&& step,
                        Untimed&& untimed = [](UIRendererBenchWorld&, RHI::CommandList&) {})
{
    UIRendererBenchWorld& world = UIRendererBenchGet();
    if (world.device == nullptr)
    {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state)
    {
        RHI::CommandList& list = RHI::BeginFrame(*world.device);
        RHI::TransitionTexture(list, world.target, RHI::ResourceState::RenderTarget);
        const double start = UIRendererBenchThreadSeconds();
        step(world, list);
        const double end = UIRendererBenchThreadSeconds();
        untimed(world, list);
        RHI::EndFrame(*world.device);
        state.SetIterationTime(end - start);
    }
}

void UIRender_Ours(benchmark::State& state)
{
    UIRendererBenchRun(state, [](UIRendererBenchWorld& world, RHI::CommandList& list) {
        world.renderer->AdvanceFrame();
        world.renderer->Render(world.list, {&list, world.target, 1920, 1080});
        benchmark::DoNotOptimize(world.renderer->lastDrawCalls);
    });
}

// The peers' work: the instance bytes copied into the frame's upload memory.
void UIRendererBenchCopy(UIRendererBenchWorld& world)
{
    const uint64_t bytes = world.list.instances.size() * sizeof(RenderInstance);
    const RHI::UploadAllocation upload = RHI::AllocateUpload(*world.device, bytes, 16);
    if (upload.mapped != nullptr)
        std::memcpy(upload.mapped, world.list.instances.data(), bytes);
    benchmark::DoNotOptimize(upload.mapped);
}

void UIRender_Peer(benchmark::State& state)
{
    UIRendererBenchRun(state, [](UIRendererBenchWorld& world, RHI::CommandList&) {
        UIRendererBenchCopy(world);
    });
}

// The same Render, paired with the copy made while the device draws the previous frame.
void UIRenderWhileDrawing_Ours(benchmark::State& state)
{
    UIRender_Ours(state);
}

void UIRenderWhileDrawing_Peer(benchmark::State& state)
{
    UIRendererBenchRun(state, [](UIRendererBenchWorld& world, RHI::CommandList&) {
        UIRendererBenchCopy(world);
    }, [](UIRendererBenchWorld& world, RHI::CommandList& list) {
        world.renderer->AdvanceFrame();
        world.renderer->Render(world.list, {&list, world.target, 1920, 1080});
    });
}

// Only the call is timed while every iteration also rasterises a whole frame on the device, so the default
// half second of timed work would mean thousands of frames (over half an hour on a loaded CPU device); a
// fiftieth of a second still takes a hundred or more iterations of each.
BENCHMARK(UIRender_Ours)->UseManualTime()->MinTime(0.02)->Unit(benchmark::kMicrosecond);
BENCHMARK(UIRender_Peer)->UseManualTime()->MinTime(0.02)->Unit(benchmark::kMicrosecond);
BENCHMARK(UIRenderWhileDrawing_Ours)->UseManualTime()->MinTime(0.02)->Unit(benchmark::kMicrosecond);
BENCHMARK(UIRenderWhileDrawing_Peer)->UseManualTime()->MinTime(0.02)->Unit(benchmark::kMicrosecond);
} // namespace

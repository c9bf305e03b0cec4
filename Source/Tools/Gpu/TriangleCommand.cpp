// qfgpu triangle: one frame graph that clears a transient target to blue, draws a triangle sampling a 2x2
// texture through the bindless table, resolves, blits into the swap-chain image (an X11 window when there
// is a display, the headless surface otherwise), copies that image back and writes it as a PNG.

#include "TriangleCommand.h"

#include <Quillfern/Core/FrameGraph.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/RHISwapChain.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/Tools/GlslSources.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Quillfern::GpuTool
{
namespace
{
const char* const VertexSource = R"(#version 450
layout(location = 0) out vec2 uv;
const vec2 positions[3] = vec2[](vec2(0.0, 0.5), vec2(-0.5, -0.5), vec2(0.5, -0.5));
const vec2 uvs[3] = vec2[](vec2(0.5, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
void main() { uv = uvs[gl_VertexIndex]; gl_Position = vec4(positions[gl_VertexIndex], 0.0, 1.0); }
)";

struct DrawData
{
    uint64_t pipeline;
    uint32_t indices[2];
};
static_assert(sizeof(DrawData) <= 23);

void DrawPass(PassCounters& context, const FrameGraphPass& pass)
{
    DrawData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    RHI::ColorAttachment color;
    color.texture = pass.GetTexture(0);
    color.load = static_cast<uint8_t>(RHI::AttachmentLoad::Clear);
    color.clear[2] = 1.0f;
    color.clear[3] = 1.0f;
    RHI::RenderPassDesc desc{&color, 1, nullptr};
    RHI::BeginRenderPass(*context.commandList, &desc);
    RHI::SetPipeline(*context.commandList, RHI::PipelineHandle(data.pipeline));
    RHI::PushConstants(*context.commandList, {reinterpret_cast<const uint8_t*>(data.indices), sizeof(data.indices)});
    RHI::Draw(*context.commandList, 3, 1);
    RHI::EndRenderPass(*context.commandList);
    ++context.draws;
    ++context.triangles;
}

void ResolvePass(PassCounters& context, const FrameGraphPass& pass)
{
    RHI::ResolveTexture(*context.commandList, pass.GetTexture(0), pass.GetTexture(1));
}

void BlitPass(PassCounters& context, const FrameGraphPass& pass)
{
    RHI::BlitTexture(*context.commandList, pass.GetTexture(0), pass.GetTexture(1));
}

void CopyBackPass(PassCounters& context, const FrameGraphPass& pass)
{
    uint64_t buffer;
    std::memcpy(&buffer, pass.userData, sizeof(buffer));
    RHI::CopyTextureToBuffer(*context.commandList, pass.GetTexture(0), RHI::BufferHandle(buffer), 0, 0, 0);
}

void UnusedPass(PassCounters& context, const FrameGraphPass& pass)
{
    RHI::ColorAttachment color;
    color.texture = pass.GetTexture(0);
    color.load = static_cast<uint8_t>(RHI::AttachmentLoad::Clear);
    RHI::RenderPassDesc desc{&color, 1, nullptr};
    RHI::BeginRenderPass(*context.commandList, &desc);
    RHI::EndRenderPass(*context.commandList);
}
} // namespace

int Triangle(const TriangleOptions& options)
{
    // With a display the image goes to a real X11 window; without one, to the headless surface.
    const char* display = std::getenv("DISPLAY");
    uint64_t windowId = 0;
    RHI::NativeWindow native;
    native.kind = RHI::NativeWindow::Headless;
    if (display != nullptr && display[0] != '\0' && WindowSystem::Initialize() && !WindowSystem::IsHeadless())
    {
        WindowDesc windowDesc;
        windowDesc.title = "qfgpu triangle";
        windowDesc.size = {options.width, options.height};
        // The default smallest size would grow a small window, and the image with it, past the asked size.
        windowDesc.minSize = {1, 1};
        windowId = WindowSystem::Create(windowDesc);
        const Window* window = windowId != 0 ? WindowSystem::FindWindow(windowId) : nullptr;
        const NativeWindowHandles handles = window != nullptr ? window->GetNativeHandles() : NativeWindowHandles{};
        if (handles.valid)
        {
            native.kind = RHI::NativeWindow::Xlib;
            native.instance = handles.instance;
            native.window = handles.window;
        }
    }
    std::printf("surface: %s\n", native.kind == RHI::NativeWindow::Xlib ? "xlib" : "headless");

    RHI::Device* device = RHI::Device::Create(RHI::DeviceDesc{false, -1, false});
    if (device == nullptr)
    {
        std::printf("no usable Vulkan device\n");
        WindowSystem::Terminate();
        return 1;
    }
    // An adapter without the asked sample count would create the target anyway and draw nothing into it,
    // so the file would hold an empty image.
    if ((RHI::GetSupportedSampleCounts(*device, RHI::PixelFormat::RGBA8Unorm, RHI::TextureUsage::RenderTarget) &
         options.msaa) == 0)
    {
        std::printf("triangle: %ux multisampling is not supported by this adapter. Nothing rendered\n", options.msaa);
        RHI::Device::Destroy(device);
        WindowSystem::Terminate();
        return 1;
    }
    int result = 1;
    const Glsl::CompileResult vertex = Glsl::Compile(VertexSource, Glsl::Stage::Vertex, "triangle.vert");
    const Glsl::CompileResult pixel = Glsl::Compile(Glsl::TablePixelSource, Glsl::Stage::Pixel, "triangle.frag");
    RHI::SwapChainDesc swapDesc;
    swapDesc.window = native;
    swapDesc.width = static_cast<uint32_t>(options.width);
    swapDesc.height = static_cast<uint32_t>(options.height);
    swapDesc.vsync = 0;
    RHI::SwapChain swapChain = RHI::CreateSwapChainForWindow(*device, &swapDesc);

    const RHI::ShaderBinding bindings[] = {{3, 0, 3, 2}, {3, 1, 2, 2}};
    RHI::GraphicsPipelineDesc pipelineDesc;
    pipelineDesc.vertexCode = vertex.words.data();
    pipelineDesc.vertexCodeSize = vertex.SizeBytes();
    pipelineDesc.pixelCode = pixel.words.data();
    pipelineDesc.pixelCodeSize = pixel.SizeBytes();
    pipelineDesc.bindings = bindings;
    pipelineDesc.bindingCount = 2;
    pipelineDesc.pushConstantSize = 8;
    pipelineDesc.depth = static_cast<uint8_t>(RHI::DepthMode::Off);
    pipelineDesc.cull = static_cast<uint8_t>(RHI::CullMode::None);
    pipelineDesc.colorFormats[0] = static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm);
    pipelineDesc.colorCount = 1;
    pipelineDesc.samples = options.msaa;
    pipelineDesc.name = "triangle";
    const RHI::PipelineHandle pipeline = RHI::CreateGraphicsPipeline(*device, pipelineDesc);

    RHI::TextureDesc texelDesc;
    texelDesc.width = 2;
    texelDesc.height = 2;
    texelDesc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm);
    texelDesc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
    texelDesc.name = "TriangleTexels";
    const RHI::TextureHandle texels = RHI::CreateTextureResource(*device, &texelDesc);
    const uint8_t texelBytes[16] = {255, 0, 0, 255, 0, 255, 0, 255, 255, 255, 255, 255, 255, 255, 0, 255};
    RHI::UploadTexture(*device, texels, texelBytes, 0, 0);
    RHI::SamplerDesc samplerDesc;
    samplerDesc.filter = static_cast<uint8_t>(RHI::SamplerFilter::Nearest);
    samplerDesc.address = static_cast<uint8_t>(RHI::SamplerAddress::Clamp);
    samplerDesc.mipLinear = 0;
    const RHI::SamplerHandle sampler = RHI::CreateSamplerResource(*device, &samplerDesc);

    const uint64_t pixelBytes = static_cast<uint64_t>(options.width) * static_cast<uint64_t>(options.height) * 4;
    RHI::BufferDesc readbackDesc;
    readbackDesc.size = pixelBytes;
    readbackDesc.usage = RHI::BufferUsage::TransferDst;
    readbackDesc.memory = static_cast<uint8_t>(RHI::BufferMemory::Readback);
    readbackDesc.name = "TriangleReadback";
    const RHI::BufferHandle readback = RHI::CreateBufferResource(*device, &readbackDesc);

    FrameGraph graph;
    graph.Initialize();
    bool copied = false;
    RHI::PixelFormat imageFormat = RHI::PixelFormat::Undefined;
    if (swapChain != nullptr && pipeline && readback)
    {
        DrawData draw{pipeline.Value,
                      {static_cast<uint32_t>(RHI::GetTextureTableIndex(*device, texels)),
                       static_cast<uint32_t>(RHI::GetSamplerTableIndex(*device, sampler))}};
        for (uint32_t frame = 0; frame < options.frames; ++frame)
        {
            const uint64_t frameStart = Time::Now();
            RHI::CommandList& list = RHI::BeginFrame(*device);
            const RHI::TextureHandle image = RHI::AcquireNextImage(swapChain);
            graph.Reset(*device);
            if (image)
            {
                const bool last = frame + 1 == options.frames;
                const uint16_t target = graph.ImportTexture(image, 1, RHI::ResourceState::Present);
                RHI::TextureDesc colorDesc;
                colorDesc.width = options.width;
                colorDesc.height = options.height;
                colorDesc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm);
                colorDesc.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc;
                colorDesc.samples = options.msaa;
                const uint16_t color = graph.CreateTexture(colorDesc);
                graph.AddPass("Triangle", 0, DrawPass, {reinterpret_cast<const uint8_t*>(&draw), sizeof(draw)});
                graph.Write(color, RHI::ResourceState::RenderTarget);
                uint16_t resolved = color;
                if (options.msaa > 1)
                {
                    colorDesc.samples = 1;
                    colorDesc.usage = RHI::TextureUsage::TransferDst | RHI::TextureUsage::TransferSrc;
                    resolved = graph.CreateTexture(colorDesc);
                    graph.AddPass("Resolve", 0, ResolvePass);
                    graph.Read(color, RHI::ResourceState::TransferSrc);
                    graph.Write(resolved, RHI::ResourceState::TransferDst);
                }
                graph.AddPass("Blit", 0, BlitPass);
                graph.Read(resolved, RHI::ResourceState::TransferSrc);
                graph.Write(target, RHI::ResourceState::TransferDst);
                // Nobody reads this one: the graph culls it.
                RHI::TextureDesc unusedDesc = colorDesc;
                unusedDesc.usage = RHI::TextureUsage::RenderTarget;
                unusedDesc.samples = 1;
                const uint16_t unused = graph.CreateTexture(unusedDesc);
                graph.AddPass("Unused", 0, UnusedPass);
                graph.Write(unused, RHI::ResourceState::RenderTarget);
                // The copy fills the readback with the whole image: one of another size (the window system
                // chose the window's size) would not be the asked picture and would write past its end.
                const uint64_t extent = RHI::GetSwapChainExtent(swapChain);
                const bool askedSize =
                    extent == (static_cast<uint64_t>(options.height) << 32 | static_cast<uint32_t>(options.width));
                if (last && !askedSize)
                    std::printf("triangle: the window's image is %ux%u, not the asked %dx%d. Nothing written\n",
                                static_cast<uint32_t>(extent), static_cast<uint32_t>(extent >> 32), options.width,
                                options.height);
                else if (last)
                {
                    const uint16_t marker = graph.CreateBuffer(1);
                    const uint64_t buffer = readback.Value;
                    graph.AddPass("CopyBack", 0, CopyBackPass, {reinterpret_cast<const uint8_t*>(&buffer), sizeof(buffer)});
                    graph.Read(target, RHI::ResourceState::TransferSrc);
                    graph.Write(marker, RHI::ResourceState::Undefined);
                }
                graph.Compile();
                PassCounters context{&list, device, 0, 0};
                graph.Execute(context);
                if (last && options.dumpGraph)
                    for (uint32_t i = 0; i < graph.GetPassCount(); ++i)
                        std::printf("%s: %s\n", graph.GetPass(i)->name, graph.IsPassCulled(i) ? "culled" : "kept");
                copied = copied || (last && askedSize);
            }
            RHI::EndFrame(*device);
            RHI::Present(swapChain);
            const RHI::SwapChain presented[] = {swapChain};
            RHI::PaceFrames(*device, presented, 1.0 / 60.0, frameStart);
            if (windowId != 0)
                WindowSystem::PumpEvents();
        }
        imageFormat = RHI::GetSwapChainFormat(swapChain);
    }
    RHI::WaitIdle(*device);
    if (copied)
    {
        // Readback memory stays mapped; the copy's host barrier and the idle wait make the bytes visible.
        std::vector<uint8_t> pixels(pixelBytes);
        if (const void* mapped = RHI::GetMappedPointer(*device, readback); mapped != nullptr)
            std::memcpy(pixels.data(), mapped, pixelBytes);
        // Swap-chain images are often BGRA; the file is RGBA.
        if (imageFormat == RHI::PixelFormat::BGRA8Unorm || imageFormat == RHI::PixelFormat::BGRA8Srgb)
            for (size_t i = 0; i < pixels.size(); i += 4)
                std::swap(pixels[i], pixels[i + 2]);
        if (options.out.empty() || ImageFile::WritePng(options.out, static_cast<uint32_t>(options.width),
                                                       static_cast<uint32_t>(options.height), pixels))
            result = 0;
        if (!options.out.empty() && result == 0)
            std::printf("wrote %s (%dx%d)\n", options.out.c_str(), options.width, options.height);
    }
    else
        std::printf("nothing rendered\n");
    graph.ReleaseTransients();
    RHI::DestroyResource(*device, readback);
    RHI::DestroyResource(*device, sampler);
    RHI::DestroyResource(*device, texels);
    RHI::DestroyResource(*device, pipeline);
    RHI::DestroySwapChain(*device, swapChain);
    RHI::WaitIdle(*device);
    RHI::Device::Destroy(device);
    WindowSystem::Terminate(); // destroys the window
    return result;
}
} // namespace Quillfern::GpuTool

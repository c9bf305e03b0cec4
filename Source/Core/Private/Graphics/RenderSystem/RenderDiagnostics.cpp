// Debug lines of offscreen views: the view's segments packed into the upload ring (32 bytes each: from,
// colour, to, colour) and drawn as a line list by the DebugLines engine shader over the view's scene;
// ordinary lines are depth-tested, overlay lines are not.
#include "RenderState.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
struct LinePassData
{
    uint32_t viewId = 0;
    uint8_t overlay = 0;
};

void RecordLinePass(PassCounters& counters, const FrameGraphPass& pass)
{
    LinePassData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    const SubmittedView* view = nullptr;
    for (const SubmittedView& submitted : state->submittedViews)
        if (submitted.viewId == data.viewId)
            view = &submitted;
    if (view == nullptr)
        return;
    const uint32_t first = data.overlay != 0 ? view->firstOverlayLine : view->firstLine;
    const uint32_t count = data.overlay != 0 ? view->overlayLineCount : view->lineCount;
    auto* shader = dynamic_cast<ShaderAsset*>(state->engineShaders[ShaderDebugLines].shader);
    if (count == 0 || shader == nullptr || first + count > state->viewLines.size())
        return;
    PipelineState pipelineState = shader->state;
    pipelineState.topology = static_cast<uint8_t>(RHI::Topology::Lines);
    if (data.overlay != 0)
        pipelineState.depth = 2; // off
    const RHI::PipelineHandle pipeline =
        GetPipeline(*shader, uint8_t(RHI::PixelFormat::RGBA16Float), uint8_t(RHI::PixelFormat::D32Float), &pipelineState, 1, 0,
                    PipelineKind::Procedural, nullptr, false);
    if (!pipeline)
        return;
    RHI::Device& device = *counters.device;
    const RHI::UploadAllocation upload = RHI::AllocateUpload(device, uint64_t(count) * 32, 16);
    if (upload.mapped == nullptr)
        return;
    auto* bytes = static_cast<uint8_t*>(upload.mapped);
    for (uint32_t i = 0; i < count; ++i)
    {
        const DebugLine& line = state->viewLines[first + i];
        const float from[3] = {line.from.x, line.from.y, line.from.z};
        const float to[3] = {line.to.x, line.to.y, line.to.z};
        std::memcpy(bytes + i * 32, from, 12);
        std::memcpy(bytes + i * 32 + 12, &line.color, 4);
        std::memcpy(bytes + i * 32 + 16, to, 12);
        std::memcpy(bytes + i * 32 + 28, &line.color, 4);
    }
    RHI::CommandList& list = *counters.commandList;
    RHI::ColorAttachment color;
    color.texture = pass.GetTexture(0);
    color.load = uint8_t(RHI::AttachmentLoad::Load);
    RHI::DepthAttachment depth;
    depth.texture = pass.GetTexture(1);
    depth.load = uint8_t(RHI::AttachmentLoad::Load);
    RHI::RenderPassDesc desc;
    desc.colors = &color;
    desc.colorCount = 1;
    desc.depth = &depth;
    RHI::BeginRenderPass(list, &desc);
    const uint64_t extent = RHI::GetTextureExtent(device, color.texture);
    const RHI::Rect rect{0, 0, int32_t(uint32_t(extent)), int32_t(uint32_t(extent >> 32))};
    RHI::SetViewport(list, &rect);
    RHI::SetScissor(list, &rect);
    RHI::SetPipeline(list, pipeline);
    uint8_t push[72];
    const Mat4 viewProjection = Mat4::Multiply(view->projection, view->view);
    std::memcpy(push, &viewProjection, 64);
    const uint64_t address = RHI::GetBufferDeviceAddress(device, upload.buffer) + upload.offset;
    std::memcpy(push + 64, &address, 8);
    RHI::PushConstants(list, push);
    RHI::Draw(list, count * 2, 1);
    RHI::EndRenderPass(list);
    ++counters.draws;
}
} // namespace

void AddViewLinePasses(RenderState& state, uint32_t viewId, uint16_t color, uint16_t depth)
{
    for (const SubmittedView& view : state.submittedViews)
        if (view.viewId == viewId)
        {
            if (view.lineCount != 0)
            {
                const LinePassData data{viewId, 0};
                state.frameGraph.AddPass("Render.View.Lines", 0, &RecordLinePass,
                                         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&data), sizeof(data)));
                state.frameGraph.Write(color, RHI::ResourceState::RenderTarget);
                state.frameGraph.Write(depth, RHI::ResourceState::DepthWrite);
            }
            if (view.overlayLineCount != 0)
            {
                const LinePassData data{viewId, 1};
                state.frameGraph.AddPass("Render.View.OverlayLines", 0, &RecordLinePass,
                                         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&data), sizeof(data)));
                state.frameGraph.Write(color, RHI::ResourceState::RenderTarget);
                state.frameGraph.Write(depth, RHI::ResourceState::DepthWrite);
            }
        }
}
} // namespace Quillfern::RenderSystem

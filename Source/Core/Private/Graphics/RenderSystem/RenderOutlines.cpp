// Outlines of a view's selected objects: the objects' colour indices and depths into a mask, then the
// Outline shader over the view's colour, which rings each object in its colour and tints its visible part.
#include "RenderState.h"

#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
struct OutlinePassData
{
    uint32_t viewId = 0;
};

// The colour index (1 to 4) of an outlined object of the view, 0 when it isn't outlined.
uint32_t OutlinesIndexOf(const RenderState& state, const SubmittedView& view, uint64_t object)
{
    const size_t first = std::min<size_t>(view.firstOutline, state.viewOutlines.size());
    const size_t end = std::min<size_t>(first + view.outlineCount, state.viewOutlines.size());
    const auto begin = state.viewOutlines.begin() + std::ptrdiff_t(first);
    const auto last = state.viewOutlines.begin() + std::ptrdiff_t(end);
    const auto found = std::lower_bound(begin, last, object, [](const std::pair<uint64_t, uint32_t>& entry, uint64_t key) { return entry.first < key; });
    return found != last && found->first == object ? found->second : 0;
}

void OutlinesMaskCallback(PassCounters& counters, const FrameGraphPass& record)
{
    RenderState* state = GetState();
    OutlinePassData data;
    std::memcpy(&data, record.userData, sizeof(data));
    if (state == nullptr || state->device == nullptr)
        return;
    RHI::CommandList& list = *counters.commandList;
    const uint64_t extent = RHI::GetTextureExtent(*state->device, record.GetTexture(0));
    const uint32_t width = std::max(1u, static_cast<uint32_t>(extent));
    const uint32_t height = std::max(1u, static_cast<uint32_t>(extent >> 32));

    BeginTargetPass(list, record.GetTexture(0), record.GetTexture(1), uint8_t(RHI::AttachmentLoad::Clear), nullptr, width, height);

    const SubmittedView* submitted = FindSubmittedView(*state, data.viewId);
    RowViewInfo view;
    ViewDrawSetup setup;
    if (submitted != nullptr && ResolveRowView(*state, 0, data.viewId, 0xFFFFFFFFu, float(width) / float(height), view))
    {
        PublishCurrentView(*state, view);
        if (PrepareViewDraws(*state, view, width, height, setup))
        {
            const PassViewInputs passView{view.view, view.projection, width, height};
            DrawStateTracker tracker;
            for (size_t i = 0; setup.instanceBase != 0 && i < setup.draws.size(); ++i)
            {
                const DrawRecord& item = setup.draws[i];
                const uint32_t index = OutlinesIndexOf(*state, *submitted, item.owner);
                if (index == 0)
                    continue;
                PipelineState itemState = item.binding.state;
                itemState.blend = uint8_t(RHI::BlendMode::Opaque); // ids are written whole, blended objects too
                bool readsInstanceIndex = false;
                if (!BindDrawState(*state, list, tracker, item, itemState, uint8_t(RHI::PixelFormat::R32Uint), setup.constants,
                                   setup.instanceBase + i * sizeof(InstanceRecord), index, readsInstanceIndex, 1, passView))
                    continue;
                RHI::SetFrontFace(list, item.frontCounterClockwise);
                RHI::BindIndexBuffer(list, item.mesh->indexBuffer, 0);
                RHI::DrawIndexed(list, item.indexCount, item.firstIndex, 1);
                ++counters.draws;
                counters.triangles += item.indexCount / 3;
            }
            // The view's procedural items, each with its object's colour index (0, not drawn, when it isn't outlined).
            if (view.procedural)
            {
                std::vector<ProceduralDrawRecord> items;
                GatherProceduralDraws(*state, ProceduralRangeItems(*state, view.procedurals), view.position, view.layerMask, items);
                std::vector<uint32_t> ids;
                for (const ProceduralDrawRecord& item : items)
                    ids.push_back(OutlinesIndexOf(*state, *submitted, ProceduralItemObject(*state, item)));
                counters.draws += RecordProceduralIds(*state, list, setup.constants, view.view, view.projection, view.position, width,
                                                      height, items, ids);
            }
        }
        ClearCurrentView(*state);
    }
    RHI::EndRenderPass(list);
}

void OutlinesDrawCallback(PassCounters& counters, const FrameGraphPass& record)
{
    RenderState* state = GetState();
    OutlinePassData data;
    std::memcpy(&data, record.userData, sizeof(data));
    const SubmittedView* view = state != nullptr ? FindSubmittedView(*state, data.viewId) : nullptr;
    auto* shader = state != nullptr ? dynamic_cast<ShaderAsset*>(state->engineShaders[ShaderOutline].shader) : nullptr;
    if (view == nullptr || shader == nullptr)
        return;
    const RHI::PipelineHandle pipeline = GetPipeline(*shader, uint8_t(RHI::PixelFormat::RGBA16Float), 0, nullptr,
                                                     RHI::GetTextureSamples(*counters.device, record.GetTexture(3)), 0,
                                                     PipelineKind::Procedural, nullptr, false);
    if (!pipeline)
        return;
    RHI::CommandList& list = *counters.commandList;
    BeginColorPass(list, record.GetTexture(3), RHI::AttachmentLoad::Load, {0.0f, 0.0f, 0.0f, 1.0f});
    SetTargetViewport(list, *counters.device, record.GetTexture(3));
    RHI::SetPipeline(list, pipeline);
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *counters.device, pipeline, 1);
    writer.SetTexture(0, record.GetTexture(0))
        .SetSampler(1, state->linearClampSampler)
        .SetTexture(2, record.GetTexture(1))
        .SetSampler(3, state->linearClampSampler)
        .SetTexture(4, record.GetTexture(2))
        .SetSampler(5, state->linearClampSampler);
    if (CommitAndBindSet(list, writer, 1))
    {
        struct
        {
            uint32_t colors[4];
            float width;
            float fill;
            uint32_t reserved[2];
        } push{};
        for (uint32_t i = 0; i < std::min(view->outlineColorCount, 4u); ++i)
            push.colors[i] = view->outlineColors[i];
        push.width = view->outlineWidth;
        push.fill = view->outlineFill;
        static_assert(sizeof(push) == 32);
        RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&push), sizeof(push)});
        RHI::Draw(list, 3, 1);
        ++counters.draws;
    }
    RHI::EndRenderPass(list);
}
} // namespace

bool ViewWantsOutlines(RenderState& state, uint32_t viewId)
{
    const SubmittedView* view = FindSubmittedView(state, viewId);
    return view != nullptr && view->outlineCount != 0 && GetEngineShader(ShaderOutline) != nullptr;
}

void AddViewOutlinePasses(RenderState& state, uint32_t viewId, uint16_t color, uint16_t prepassDepth, uint32_t width, uint32_t height)
{
    const SubmittedView* view = FindSubmittedView(state, viewId);
    if (prepassDepth == 0xFFFF || view == nullptr || !ViewWantsOutlines(state, viewId))
        return;
    FrameGraph& graph = state.frameGraph;
    RHI::TextureDesc maskDesc;
    maskDesc.width = static_cast<int32_t>(width);
    maskDesc.height = static_cast<int32_t>(height);
    maskDesc.format = uint8_t(RHI::PixelFormat::R32Uint);
    maskDesc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget;
    maskDesc.name = "OutlineMask";
    const uint16_t mask = graph.CreateTexture(maskDesc);
    RHI::TextureDesc depthDesc = maskDesc;
    depthDesc.format = uint8_t(RHI::PixelFormat::D32Float);
    depthDesc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::DepthStencil;
    depthDesc.name = "OutlineDepth";
    const uint16_t depth = graph.CreateTexture(depthDesc);
    const OutlinePassData data{viewId};
    const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(&data), sizeof(data)};
    graph.AddPass("Render.View.OutlineMask", 0, &OutlinesMaskCallback, bytes);
    graph.Write(mask, RHI::ResourceState::RenderTarget);
    graph.Write(depth, RHI::ResourceState::DepthWrite);
    DeclareSkinningReads(state, graph);
    if (view->wireframe == 0)
        DeclareProceduralReads(state, graph, view->procedurals);
    graph.AddPass("Render.View.Outline", 0, &OutlinesDrawCallback, bytes);
    graph.Read(mask, RHI::ResourceState::ShaderResource);
    graph.Read(depth, RHI::ResourceState::ShaderResource);
    graph.Read(prepassDepth, RHI::ResourceState::ShaderResource);
    graph.Write(color, RHI::ResourceState::RenderTarget);
}
} // namespace Quillfern::RenderSystem

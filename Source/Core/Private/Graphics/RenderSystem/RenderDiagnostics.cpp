// Debug lines and picks of offscreen views. Lines: the view's segments packed into the upload ring (32
// bytes each: from, colour, to, colour) and drawn as a line list by the DebugLines engine shader over the
// view's scene; ordinary lines are depth-tested, overlay lines are not. Picks: the view's meshes drawn
// with their list position as id into a 1 x 1 R32Uint target through a projection narrowed to the picked
// pixel, copied into the "PickRing" and mapped back to objects two frames later.
#include "RenderState.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/SceneObject.h>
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
    const SubmittedView* view = FindSubmittedView(*state, data.viewId);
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
        GetPipeline(*shader, uint8_t(RHI::PixelFormat::RGBA16Float), uint8_t(RHI::PixelFormat::D32Float), &pipelineState,
                    RHI::GetTextureSamples(*counters.device, pass.GetTexture(0)), 0, PipelineKind::Procedural, nullptr, false);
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
struct PickPassData
{
    uint32_t viewId = 0;
    uint32_t slot = 0;
};

// The projection narrowed to one pixel of a width x height view: that pixel's centre fills a 1 x 1 target.
Mat4 DiagnosticsNarrowProjection(const Mat4& projection, uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    const float centreX = (float(x) + 0.5f) / float(width) * 2.0f - 1.0f;
    const float centreY = 1.0f - (float(y) + 0.5f) / float(height) * 2.0f; // the device viewport is y-up
    Mat4 narrowed = projection;
    for (int c = 0; c < 4; ++c)
    {
        narrowed.m[4 * c + 0] = float(width) * (projection.m[4 * c + 0] - centreX * projection.m[4 * c + 3]);
        narrowed.m[4 * c + 1] = float(height) * (projection.m[4 * c + 1] - centreY * projection.m[4 * c + 3]);
    }
    return narrowed;
}

void RecordPickPass(PassCounters& counters, const FrameGraphPass& pass)
{
    PickPassData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    RenderState* statePointer = GetState();
    if (statePointer == nullptr || data.slot >= PickSlotCount)
        return;
    RenderState& state = *statePointer;
    const SubmittedView* view = FindSubmittedView(state, data.viewId);
    const auto offscreen = state.views.find(data.viewId);
    if (view == nullptr || offscreen == state.views.end() || offscreen->second.width == 0 || offscreen->second.height == 0)
        return;
    const uint32_t width = offscreen->second.width, height = offscreen->second.height;
    const uint32_t x = std::min(view->pickX, width - 1), y = std::min(view->pickY, height - 1);
    const Mat4 projection = DiagnosticsNarrowProjection(view->projection, width, height, x, y);
    const Mat4 viewProjection = Mat4::Multiply(projection, view->view);
    RHI::Device& device = *counters.device;
    RHI::CommandList& list = *counters.commandList;
    PickSlot& slot = state.pickSlots[data.slot];
    slot.objects.clear();

    BeginTargetPass(list, pass.GetTexture(0), pass.GetTexture(1), uint8_t(RHI::AttachmentLoad::Clear), nullptr, 1, 1);

    const RHI::UploadAllocation constants = RHI::AllocateUpload(device, sizeof(SceneConstants), 256);
    struct PickInstances
    {
        RHI::Device* device;
        RHI::UploadAllocation upload;
    } instances{&device, {}};
    DrawListInput input;
    input.viewProjection = viewProjection;
    input.cameraPosition = view->position;
    input.layerMask = view->layerMask;
    input.isolated = view->isolated != 0;
    input.scenes = std::span<const uint64_t>(state.viewScenes).subspan(std::min<size_t>(view->firstScene, state.viewScenes.size()),
                                                                      std::min<size_t>(view->sceneCount, state.viewScenes.size() - std::min<size_t>(view->firstScene, state.viewScenes.size())));
    input.allocateUser = &instances;
    input.allocateInstances = [](void* user, size_t count) -> InstanceRecord* {
        auto& target = *static_cast<PickInstances*>(user);
        target.upload = RHI::AllocateUpload(*target.device, count * sizeof(InstanceRecord), 16);
        return static_cast<InstanceRecord*>(target.upload.mapped);
    };
    std::vector<DrawRecord> draws;
    if (constants.mapped != nullptr)
    {
        SceneConstants scene{};
        std::memcpy(scene.viewProjection, viewProjection.m, sizeof(scene.viewProjection));
        scene.cameraPosition[0] = view->position.x;
        scene.cameraPosition[1] = view->position.y;
        scene.cameraPosition[2] = view->position.z;
        std::memcpy(constants.mapped, &scene, sizeof(scene));
        BuildDrawList(state, input, draws);
    }
    const uint64_t instanceBase =
        instances.upload.mapped != nullptr ? RHI::GetBufferDeviceAddress(device, instances.upload.buffer) + instances.upload.offset : 0;
    uint64_t boundPipeline = 0;
    for (size_t i = 0; instanceBase != 0 && i < draws.size(); ++i)
    {
        const DrawRecord& record = draws[i];
        slot.objects.push_back(record.owner);
        PipelineState drawState = record.binding.state;
        drawState.blend = uint8_t(RHI::BlendMode::Opaque);
        const RHI::PipelineHandle pipeline = GetPipeline(*record.binding.shader, uint8_t(RHI::PixelFormat::R32Uint), uint8_t(RHI::PixelFormat::D32Float),
                                                         &drawState, 1, record.binding.variant, PipelineKind::Procedural, nullptr, false);
        if (!pipeline)
            continue;
        if (pipeline.Value != boundPipeline)
        {
            RHI::SetPipeline(list, pipeline);
            if (!CommitViewSet(state, list, pipeline, *record.binding.shader, constants, {state.shadowAtlas, state.punctualShadowAtlas, {}, {}, {}}))
            {
                boundPipeline = 0;
                continue;
            }
            boundPipeline = pipeline.Value;
        }
        if (!BindMaterialSet(state, list, pipeline, record.binding))
            continue;
        QuillfernDrawHeader header{instanceBase + i * sizeof(InstanceRecord), uint32_t(i + 1), 0};
        RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&header), sizeof(header)});
        RHI::SetFrontFace(list, record.frontCounterClockwise);
        RHI::BindIndexBuffer(list, record.mesh->indexBuffer, 0);
        RHI::DrawIndexed(list, record.indexCount, record.firstIndex, 1);
        ++counters.draws;
        counters.triangles += record.indexCount / 3;
    }
    // The view's procedural items, each taking the next id for its renderer's object.
    if (constants.mapped != nullptr && view->wireframe == 0)
    {
        std::vector<ProceduralDrawRecord> items;
        GatherProceduralDraws(state, ProceduralRangeItems(state, view->procedurals), view->position, view->layerMask, items);
        std::vector<uint32_t> ids;
        for (const ProceduralDrawRecord& item : items)
        {
            slot.objects.push_back(ProceduralItemObject(state, item));
            ids.push_back(uint32_t(slot.objects.size()));
        }
        counters.draws += RecordProceduralIds(state, list, constants, Mat4{}, viewProjection, view->position, 1, 1, items, ids);
    }
    RHI::EndRenderPass(list);
}

void RecordPickCopyPass(PassCounters& counters, const FrameGraphPass& pass)
{
    PickPassData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    if (data.slot < PickSlotCount && pass.GetBuffer(1))
        RHI::CopyTextureToBuffer(*counters.commandList, pass.GetTexture(0), pass.GetBuffer(1), uint64_t(data.slot) * 4, 0, 0);
}
} // namespace

void AddViewPickPasses(RenderState& state, uint32_t viewId)
{
    const SubmittedView* view = FindSubmittedView(state, viewId);
    if (view == nullptr || view->pick == 0 || state.device == nullptr)
        return;
    if (!state.pickReadback)
    {
        RHI::BufferDesc ring;
        ring.size = PickSlotCount * 4;
        ring.usage = RHI::BufferUsage::TransferDst;
        ring.memory = static_cast<uint8_t>(RHI::BufferMemory::Readback);
        ring.name = "PickRing";
        state.pickReadback = RHI::CreateBufferResource(*state.device, &ring);
        if (!state.pickReadback)
            return;
    }
    uint32_t slot = 0;
    while (slot < PickSlotCount && state.pickSlots[slot].inFlight != 0)
        ++slot;
    if (slot == PickSlotCount)
    {
        // Eight picks in flight: this view is drawn without one, and its caller asks again.
        QF_LOG_AT(LogLevel::Warn, "Graphics", "Source/Core/Private/Graphics/RenderSystem", __LINE__, "ClaimPickSlot",
                  "a view's pick wasn't asked (all {} pick slots are in flight)", PickSlotCount);
        return;
    }
    state.pickSlots[slot].inFlight = 1;
    state.pickSlots[slot].viewId = viewId;
    state.pickSlots[slot].frame = state.frameNumber;
    FrameGraph& graph = state.frameGraph;
    RHI::TextureDesc target;
    target.width = target.height = 1;
    target.format = uint8_t(RHI::PixelFormat::R32Uint);
    target.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc;
    target.name = "PickTarget";
    RHI::TextureDesc depthDesc;
    depthDesc.width = depthDesc.height = 1;
    depthDesc.format = uint8_t(RHI::PixelFormat::D32Float);
    depthDesc.usage = RHI::TextureUsage::DepthStencil;
    depthDesc.name = "PickDepth";
    const uint16_t pickTarget = graph.CreateTexture(target);
    const uint16_t pickDepth = graph.CreateTexture(depthDesc);
    const PickPassData data{viewId, slot};
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(&data), sizeof(data));
    graph.AddPass("Render.View.Pick", 0, &RecordPickPass, bytes);
    graph.Write(pickTarget, RHI::ResourceState::RenderTarget);
    graph.Write(pickDepth, RHI::ResourceState::DepthWrite);
    DeclareSkinningReads(state, graph);
    if (view->wireframe == 0)
        DeclareProceduralReads(state, graph, view->procedurals);
    graph.AddPass("Render.View.PickCopy", 0, &RecordPickCopyPass, bytes);
    graph.Read(pickTarget, RHI::ResourceState::TransferSrc);
    graph.Write(graph.ImportBuffer(state.pickReadback, 1), RHI::ResourceState::TransferDst);
}

void CompletePicks(RenderState& state)
{
    const auto* ids = state.device != nullptr && state.pickReadback
                          ? static_cast<const uint32_t*>(RHI::GetMappedPointer(*state.device, state.pickReadback))
                          : nullptr;
    for (uint32_t i = 0; i < PickSlotCount; ++i)
    {
        PickSlot& slot = state.pickSlots[i];
        if (slot.inFlight == 0 || slot.frame + 2 > state.frameNumber)
            continue;
        // A view destroyed meanwhile gets no result.
        if (ids != nullptr && state.views.contains(slot.viewId))
        {
            const uint32_t id = ids[i];
            state.pickResults[slot.viewId] = id != 0 && id <= slot.objects.size() ? slot.objects[id - 1] : 0;
        }
        slot = {};
    }
}

void ReleasePicks(RenderState& state)
{
    if (state.device != nullptr && state.pickReadback)
        RHI::DestroyResource(*state.device, state.pickReadback);
    state.pickReadback = {};
    state.pickSlots = {};
    state.pickResults.clear();
}

bool TakePickResult(uint32_t id, uint64_t& object)
{
    object = 0;
    RenderState* state = GetState();
    if (state == nullptr)
        return false;
    const auto found = state->pickResults.find(id);
    if (found == state->pickResults.end())
        return false;
    object = found->second;
    state->pickResults.erase(found);
    return true;
}

uint32_t RecordProceduralIds(RenderState& state, RHI::CommandList& list, const RHI::UploadAllocation& constants, const Mat4& view,
                             const Mat4& projection, const Vec3& position, uint32_t width, uint32_t height,
                             std::span<const ProceduralDrawRecord> items, std::span<const uint32_t> ids)
{
    ProceduralRecordInput input;
    input.list = &list;
    input.colorFormat = uint8_t(RHI::PixelFormat::R32Uint);
    input.depthFormat = uint8_t(RHI::PixelFormat::D32Float);
    input.constants = constants;
    input.textures = {state.shadowAtlas, state.punctualShadowAtlas, {}, {}, {}};
    input.view = view;
    input.projection = projection;
    input.cameraPosition = position;
    input.width = width;
    input.height = height;
    input.mode = 3;
    return RecordProceduralItems(state, input, items, ids);
}

uint64_t ProceduralItemObject(const RenderState& state, const ProceduralDrawRecord& item)
{
    const auto* renderer = item.renderer < state.procedural.items.size()
                               ? dynamic_cast<Component*>(ObjectRegistry::Resolve(state.procedural.items[item.renderer].renderer))
                               : nullptr;
    const SceneObject* owner = renderer != nullptr ? renderer->GetOwner() : nullptr;
    return owner != nullptr ? owner->GetHandle() : 0;
}

void AddViewLinePasses(RenderState& state, uint32_t viewId, uint16_t color, uint16_t depth)
{
    const SubmittedView* view = FindSubmittedView(state, viewId);
    if (view == nullptr)
        return;
    for (const uint8_t overlay : {uint8_t(0), uint8_t(1)})
    {
        if ((overlay != 0 ? view->overlayLineCount : view->lineCount) == 0)
            continue;
        const LinePassData data{viewId, overlay};
        state.frameGraph.AddPass(overlay != 0 ? "Render.View.OverlayLines" : "Render.View.Lines", 0, &RecordLinePass,
                                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&data), sizeof(data)));
        state.frameGraph.Write(color, RHI::ResourceState::RenderTarget);
        state.frameGraph.Write(depth, RHI::ResourceState::DepthWrite);
    }
}
} // namespace Quillfern::RenderSystem

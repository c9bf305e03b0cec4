// The depth prepass of a view: its opaque meshes into a depth target and, when a row reads them, their
// normals (cleared to the flat (0.5, 0.5, 1, 1)), before the rows that read scene depth or normals. A
// camera whose depth a frame pass asked for renders it into a kept "CameraDepth" texture, which frame
// passes of the following frames read.
#include "DrawRuns.h"
#include "RenderState.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
// User data of a prepass.
struct PrepassData
{
    uint32_t viewOrWindowRow = 0;
    uint32_t camera = 0xFFFFFFFFu;
    uint8_t window = 0;
    uint8_t normals = 0;    // the first access is the normals target (the third of the items pass)
    uint8_t meshesOnly = 0; // the procedural items go to the items pass
};
static_assert(sizeof(PrepassData) <= 23);

constexpr uint32_t PrepassLatestSlot = 19;

RHI::TextureDesc PrepassTextureDesc(uint32_t width, uint32_t height, RHI::PixelFormat format, uint8_t usage, const char* name)
{
    RHI::TextureDesc desc;
    desc.width = static_cast<int32_t>(width);
    desc.height = static_cast<int32_t>(height);
    desc.format = static_cast<uint8_t>(format);
    desc.usage = usage;
    desc.name = name;
    return desc;
} // DepthPrepass/Normal: the prepass never runs later

// Runs draw(view, width, height) for the view of a prepass pass at the size of its depth target, with the
// view published as the current view meanwhile.
template <typename Draw> void PrepassForView(RenderState& state, const PrepassData& data, RHI::TextureHandle depth, Draw&& draw)
{
    const uint64_t extent = RHI::GetTextureExtent(*state.device, depth);
    const uint32_t width = std::max(1u, static_cast<uint32_t>(extent));
    const uint32_t height = std::max(1u, static_cast<uint32_t>(extent >> 32));
    RowViewInfo view;
    if (!ResolveRowView(state, data.window, data.viewOrWindowRow, data.camera, float(width) / float(height), view))
    {
        // A view that went away still leaves cleared targets for the passes reading them.
        view.scenes = {};
        view.layerMask = 0;
    }
    PublishCurrentView(state, view);
    draw(view, width, height);
    ClearCurrentView(state);
}

void PrepassRecord(PassCounters& counters, const FrameGraphPass& record)
{
    RenderState* state = GetState();
    PrepassData data;
    std::memcpy(&data, record.userData, sizeof(data));
    if (state == nullptr || state->device == nullptr)
        return;
    const RHI::TextureHandle normals = data.normals != 0 ? record.GetTexture(0) : RHI::TextureHandle{};
    const RHI::TextureHandle depth = record.GetTexture(data.normals != 0 ? 1 : 0);
    PrepassForView(*state, data, depth, [&](RowViewInfo& view, uint32_t width, uint32_t height) {
        if (data.meshesOnly != 0)
            view.procedural = false;
        uint32_t triangles = 0;
        counters.draws += RecordViewPrepass(*counters.commandList, view, normals, depth, width, height, &triangles);
        counters.triangles += triangles;
    });
}

// "Render.View.PrepassItems": reads the mesh-only depth, writes the view's depth (and the normals).
void PrepassItemsRecord(PassCounters& counters, const FrameGraphPass& record)
{
    RenderState* state = GetState();
    PrepassData data;
    std::memcpy(&data, record.userData, sizeof(data));
    if (state == nullptr || state->device == nullptr)
        return;
    const RHI::TextureHandle source = record.GetTexture(0);
    const RHI::TextureHandle depth = record.GetTexture(1);
    const RHI::TextureHandle normals = data.normals != 0 ? record.GetTexture(2) : RHI::TextureHandle{};
    PrepassForView(*state, data, depth, [&](const RowViewInfo& view, uint32_t width, uint32_t height) {
        counters.draws += RecordPrepassItems(*counters.commandList, view, source, depth, normals, width, height);
    });
}

// Whether any of the view's procedural items leaves depth in a prepass.
bool PrepassHasDepthWriters(RenderState& state, const RowViewInfo& view)
{
    (void)state;
    return view.procedural && view.procedurals.depthWriter != 0;
}

// The view constants of a depth-only pass: view-projection, camera position and the view record.
RHI::UploadAllocation PrepassViewConstants(RenderState& state, const RowViewInfo& view, uint32_t width, uint32_t height)
{
    RHI::Device& device = *state.device;
    const RHI::UploadAllocation constants = RHI::AllocateUpload(device, sizeof(SceneConstants), 256);
    if (constants.mapped == nullptr)
        return constants;
    const Mat4 viewProjection = Mat4::Multiply(view.projection, view.view);
    SceneConstants scene{};
    std::memcpy(scene.viewProjection, viewProjection.m, sizeof(scene.viewProjection));
    scene.cameraPosition[0] = view.position.x;
    scene.cameraPosition[1] = view.position.y;
    scene.cameraPosition[2] = view.position.z;
    scene.shadowPcfTaps = 1.0f;
    scene.transparentReceiveShadows = 1.0f;
    if (const RHI::UploadAllocation record = RHI::AllocateUpload(device, sizeof(ViewRecord), 16); record.mapped != nullptr)
    {
        BuildViewRecord(state, *static_cast<ViewRecord*>(record.mapped), view.view, view.projection, width, height);
        scene.viewRecordAddress = RHI::GetBufferDeviceAddress(device, record.buffer) + record.offset;
    }
    std::memcpy(constants.mapped, &scene, sizeof(scene));
    return constants;
}

// The view's procedural depth writers in a depth-only pass (normals too with a colour format).
uint32_t PrepassDrawProcedurals(RenderState& state, RHI::CommandList& list, const RowViewInfo& view, const RHI::UploadAllocation& constants,
                                uint8_t colorFormat, uint32_t width, uint32_t height)
{
    std::vector<ProceduralDrawRecord> items;
    GatherProceduralDraws(state, ProceduralRangeItems(state, view.procedurals), view.position, view.layerMask, items);
    ProceduralRecordInput input;
    input.list = &list;
    input.colorFormat = colorFormat;
    input.depthFormat = uint8_t(RHI::PixelFormat::D32Float);
    input.constants = constants;
    input.textures = {state.shadowAtlas, state.punctualShadowAtlas, {}, {}, {}};
    input.view = view.view;
    input.projection = view.projection;
    input.cameraPosition = view.position;
    input.width = width;
    input.height = height;
    input.mode = 1;
    return RecordProceduralItems(state, input, items, {});
}

CameraDepthRequest* PrepassFindRequest(RenderState& state, uint64_t cameraHandle)
{
    if (cameraHandle == 0)
        return nullptr;
    for (CameraDepthRequest& request : state.cameraDepthRequests)
        if (request.camera == cameraHandle && request.requestedFrame == state.frameNumber && request.drawnFrame != state.frameNumber + 1)
            return &request;
    return nullptr;
}
} // namespace

void PrepareViewPrepass(RowCursor& cursor, uint64_t cameraHandle, uint32_t width, uint32_t height, uint32_t extraInputs)
{
    RenderState& state = *cursor.state;
    FrameGraph& graph = state.frameGraph;
    uint32_t inputs = extraInputs;
    uint32_t slot = (extraInputs & (SceneInputDepth | SceneInputNormals)) != 0 ? PrepassLatestSlot : RowSlotCount;
    for (uint32_t row = cursor.firstRow; row < cursor.endRow && row < state.viewRows.size(); ++row)
        if (auto* pass = dynamic_cast<RenderPass*>(ObjectRegistry::Resolve(state.viewRows[row])))
        {
            const uint32_t wanted = pass->GetSceneInputs();
            inputs |= wanted;
            if ((wanted & (SceneInputDepth | SceneInputNormals)) != 0)
                slot = std::min(slot, RowSlot(*pass));
        }
    CameraDepthRequest* request = PrepassFindRequest(state, cameraHandle);
    if (request != nullptr)
        slot = std::min(slot, PrepassLatestSlot);
    if (slot >= RowSlotCount || width == 0 || height == 0)
        return;
    cursor.prepassSlot = std::min(slot, PrepassLatestSlot);

    if (request != nullptr && state.device != nullptr)
    {
        if (!request->depth || request->width != width || request->height != height)
        {
            // This frame's frame passes may have read the old one already.
            if (request->depth)
                state.texturesToDestroy.push_back(request->depth);
            const RHI::TextureDesc desc = PrepassTextureDesc(width, height, RHI::PixelFormat::D32Float,
                                                             RHI::TextureUsage::Sampled | RHI::TextureUsage::DepthStencil | RHI::TextureUsage::TransferSrc,
                                                             "CameraDepth");
            request->depth = RHI::CreateTextureResource(*state.device, &desc);
            request->valid = 0;
            request->width = width;
            request->height = height;
        }
        if (request->depth)
        {
            RowViewInfo view;
            const bool resolved =
                ResolveRowView(state, cursor.window, cursor.viewOrWindowRow, cursor.camera, float(width) / float(height), view);
            if (resolved)
            {
                request->view = view.view;
                request->projection = view.projection;
            }
            request->valid = 1;
            request->drawnFrame = state.frameNumber + 1;
            const uint16_t kept = graph.ImportTexture(request->depth, 1, RHI::ResourceState::ShaderResource);
            // Frame passes read the camera's meshes only; the view's own readers get its procedural items too.
            if (resolved && PrepassHasDepthWriters(state, view) && GetEngineShader(ShaderDepthCopy) != nullptr)
                cursor.prepassCameraDepth = kept;
            else
                cursor.prepassDepth = kept;
        }
    }
    if (cursor.prepassDepth == 0xFFFF)
        cursor.prepassDepth = graph.CreateTexture(PrepassTextureDesc(
            width, height, RHI::PixelFormat::D32Float, RHI::TextureUsage::Sampled | RHI::TextureUsage::DepthStencil, "ScenePrepassDepth"));
    if ((inputs & SceneInputNormals) != 0)
        cursor.prepassNormals = graph.CreateTexture(PrepassTextureDesc(
            width, height, RHI::PixelFormat::RGBA8Unorm, RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget, "ScenePrepassNormals"));
}

void AddPrepassPasses(RowCursor& cursor)
{
    if (cursor.prepassDepth == 0xFFFF)
        return;
    FrameGraph& graph = cursor.state->frameGraph;
    PrepassData data;
    data.viewOrWindowRow = cursor.viewOrWindowRow;
    data.camera = cursor.camera;
    data.window = cursor.window;
    data.normals = cursor.prepassNormals != 0xFFFF ? 1 : 0;
    const bool items = cursor.prepassCameraDepth != 0xFFFF;
    data.meshesOnly = items ? 1 : 0;
    RowViewInfo view;
    const float aspect = cursor.colorDesc.height > 0 ? float(cursor.colorDesc.width) / float(cursor.colorDesc.height) : 1.0f;
    const bool procedural =
        ResolveRowView(*cursor.state, cursor.window, cursor.viewOrWindowRow, cursor.camera, aspect, view) && view.procedural;
    graph.AddPass(cursor.prepassName, 0, &PrepassRecord, {reinterpret_cast<const uint8_t*>(&data), sizeof(data)});
    if (data.normals != 0)
        graph.Write(cursor.prepassNormals, RHI::ResourceState::RenderTarget);
    graph.Write(items ? cursor.prepassCameraDepth : cursor.prepassDepth, RHI::ResourceState::DepthWrite);
    DeclareSkinningReads(*cursor.state, graph);
    if (cursor.shadowAtlas != 0xFFFF)
        graph.Read(cursor.shadowAtlas, RHI::ResourceState::ShaderResource);
    if (cursor.punctualShadowAtlas != 0xFFFF)
        graph.Read(cursor.punctualShadowAtlas, RHI::ResourceState::ShaderResource);
    if (procedural && !items)
        DeclareProceduralReads(*cursor.state, graph, view.procedurals);
    if (!items)
        return;
    graph.AddPass("Render.View.PrepassItems", 0, &PrepassItemsRecord, {reinterpret_cast<const uint8_t*>(&data), sizeof(data)});
    graph.Read(cursor.prepassCameraDepth, RHI::ResourceState::ShaderResource);
    graph.Write(cursor.prepassDepth, RHI::ResourceState::DepthWrite);
    if (data.normals != 0)
        graph.Write(cursor.prepassNormals, RHI::ResourceState::RenderTarget);
    if (cursor.shadowAtlas != 0xFFFF)
        graph.Read(cursor.shadowAtlas, RHI::ResourceState::ShaderResource);
    if (cursor.punctualShadowAtlas != 0xFFFF)
        graph.Read(cursor.punctualShadowAtlas, RHI::ResourceState::ShaderResource);
    if (procedural)
        DeclareProceduralReads(*cursor.state, graph, view.procedurals);
}

uint32_t ProceduralSceneInputs(const RowCursor& cursor, uint32_t width, uint32_t height)
{
    RowViewInfo view;
    if (width == 0 || height == 0 ||
        !ResolveRowView(*cursor.state, cursor.window, cursor.viewOrWindowRow, cursor.camera, float(width) / float(height), view) ||
        !view.procedural)
        return 0;
    return view.procedurals.sceneInputs;
}

bool BindDrawState(RenderState& state, RHI::CommandList& list, DrawStateTracker& tracker, const DrawRecord& record,
                   const PipelineState& passState, uint8_t colorFormat, const RHI::UploadAllocation& constants, uint64_t instanceAddress,
                   uint32_t id, bool& readsInstanceIndex, uint32_t samples, const PassViewInputs& passView)
{
    readsInstanceIndex = false;
    if (record.binding.shader == nullptr || record.mesh == nullptr)
        return false;
    ShaderAsset& shader = *record.binding.shader;
    const RHI::PipelineHandle pipeline =
        GetPipeline(shader, colorFormat, static_cast<uint8_t>(RHI::PixelFormat::D32Float), &passState, samples, record.binding.variant,
                    PipelineKind::Procedural, &readsInstanceIndex, record.lodFade != 0);
    if (!pipeline)
        return false;
    if (pipeline.Value != tracker.pipeline)
    {
        RHI::SetPipeline(list, pipeline);
        tracker.pipeline = 0;
        tracker.material = nullptr;
        tracker.materialBound = 0;
        tracker.biasSet = 0;
        if (!CommitViewSet(state, list, pipeline, shader, constants, {state.shadowAtlas, state.punctualShadowAtlas, {}, {}, {}}))
            return false;
        const RHI::TextureHandle noInputs[6] = {};
        if (!BindPassInputs(state, list, pipeline, shader, noInputs, passView))
            return false;
        tracker.pipeline = pipeline.Value;
    }
    if (tracker.materialBound == 0 || tracker.material != record.binding.material)
    {
        if (!BindMaterialSet(state, list, pipeline, record.binding))
        {
            tracker.materialBound = 0;
            return false;
        }
        tracker.material = record.binding.material;
        tracker.materialBound = 1;
    }
    if (passState.dynamicDepthBias != 0 &&
        (tracker.biasSet == 0 || tracker.biasConstant != passState.depthBiasConstant || tracker.biasSlope != passState.depthBiasSlope))
    {
        RHI::SetDepthBias(list, passState.depthBiasConstant, passState.depthBiasSlope);
        tracker.biasSet = 1;
        tracker.biasConstant = passState.depthBiasConstant;
        tracker.biasSlope = passState.depthBiasSlope;
    }
    const QuillfernDrawHeader header{instanceAddress, id, 0};
    RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&header), sizeof(header)});
    return true;
}

bool PrepareViewDraws(RenderState& state, const RowViewInfo& view, uint32_t width, uint32_t height, ViewDrawSetup& out)
{
    if (state.device == nullptr)
        return false;
    RHI::Device& device = *state.device;
    const Mat4 viewProjection = Mat4::Multiply(view.projection, view.view);
    out.constants = PrepassViewConstants(state, view, width, height);
    if (out.constants.mapped == nullptr)
        return false;

    struct ViewDrawInstances
    {
        RHI::Device* device;
        RHI::UploadAllocation upload;
    } instances{&device, {}};
    DrawListInput input;
    input.viewProjection = viewProjection;
    input.projection = view.projection;
    input.viewKey = state.currentViewKey;
    input.cameraPosition = view.position;
    input.layerMask = view.layerMask;
    input.isolated = view.isolated;
    input.scenes = view.scenes;
    input.allocateUser = &instances;
    input.allocateInstances = [](void* user, size_t count) -> InstanceRecord* {
        auto& target = *static_cast<ViewDrawInstances*>(user);
        target.upload = RHI::AllocateUpload(*target.device, count * sizeof(InstanceRecord), 16);
        return static_cast<InstanceRecord*>(target.upload.mapped);
    };
    BuildDrawList(state, input, out.draws);
    out.instanceBase =
        instances.upload.mapped != nullptr ? RHI::GetBufferDeviceAddress(device, instances.upload.buffer) + instances.upload.offset : 0;
    return true;
}

uint32_t RecordViewPrepass(RHI::CommandList& list, const RowViewInfo& view, RHI::TextureHandle normals, RHI::TextureHandle depth,
                           uint32_t width, uint32_t height, uint32_t* triangles)
{
    RenderState* statePointer = GetState();
    if (statePointer == nullptr || statePointer->device == nullptr)
        return 0;
    RenderState& state = *statePointer;
    const float flatNormal[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    BeginTargetPass(list, normals, depth, uint8_t(RHI::AttachmentLoad::Clear), flatNormal, width, height);

    ViewDrawSetup setup;
    if (view.layerMask == 0 || !PrepareViewDraws(state, view, width, height, setup))
    {
        RHI::EndRenderPass(list);
        return 0;
    }
    const RHI::UploadAllocation& constants = setup.constants;
    const std::vector<DrawRecord>& draws = setup.draws;
    const uint64_t instanceBase = setup.instanceBase;

    const uint8_t colorFormat = normals ? uint8_t(RHI::PixelFormat::RGBA8Unorm) : 0;
    const PassViewInputs passView{view.view, view.projection, width, height};
    const auto skipped = [](const DrawRecord& record) {
        // Blended surfaces and shadow-only casters leave no depth.
        return record.binding.state.blend != uint8_t(RHI::BlendMode::Opaque) || record.castMode == ShadowCasting::ShadowsOnly ||
               record.mesh == nullptr || record.binding.shader == nullptr;
    };
    DrawStateTracker tracker;
    uint32_t drawCalls = 0;
    for (size_t i = 0; instanceBase != 0 && i < draws.size();)
    {
        const DrawRecord& record = draws[i];
        if (skipped(record))
        {
            ++i;
            continue;
        }
        bool readsInstanceIndex = false;
        if (!BindDrawState(state, list, tracker, record, record.binding.state, colorFormat, constants, instanceBase + i * sizeof(InstanceRecord),
                           0, readsInstanceIndex, 1, passView))
        {
            ++i;
            continue;
        }
        size_t run = 1;
        while (readsInstanceIndex && i + run < draws.size())
        {
            const DrawRecord& next = draws[i + run];
            if (skipped(next) || !SameInstancedDraw(record, next))
                break;
            ++run;
        }
        RHI::SetFrontFace(list, record.frontCounterClockwise);
        RHI::BindIndexBuffer(list, record.mesh->indexBuffer, 0);
        RHI::DrawIndexed(list, record.indexCount, record.firstIndex, uint32_t(run));
        ++drawCalls;
        if (triangles != nullptr)
            *triangles += uint32_t(run) * (record.indexCount / 3);
        i += run;
    }
    // The view's procedural depth writers.
    if (view.procedural)
        drawCalls += PrepassDrawProcedurals(state, list, view, constants, colorFormat, width, height);
    RHI::EndRenderPass(list);
    return drawCalls;
}

uint32_t RecordPrepassItems(RHI::CommandList& list, const RowViewInfo& view, RHI::TextureHandle source, RHI::TextureHandle depth,
                            RHI::TextureHandle normals, uint32_t width, uint32_t height)
{
    RenderState* statePointer = GetState();
    if (statePointer == nullptr || statePointer->device == nullptr)
        return 0;
    RenderState& state = *statePointer;
    auto* copy = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderDepthCopy));
    const RHI::PipelineHandle pipeline =
        copy != nullptr ? GetPipeline(*copy, 0, uint8_t(RHI::PixelFormat::D32Float), nullptr, 1, 0, PipelineKind::Procedural, nullptr, false)
                        : RHI::PipelineHandle{};
    if (!pipeline)
        return 0;
    BeginTargetPass(list, {}, depth, uint8_t(RHI::AttachmentLoad::Clear), nullptr, width, height);
    RHI::SetPipeline(list, pipeline);
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *state.device, pipeline, 1);
    writer.SetTexture(0, source);
    if (CommitAndBindSet(list, writer, 1))
        RHI::Draw(list, 3, 1);
    RHI::EndRenderPass(list);

    BeginTargetPass(list, normals, depth, uint8_t(RHI::AttachmentLoad::Load), nullptr, width, height);
    uint32_t drawCalls = 1;
    if (view.layerMask != 0)
        if (const RHI::UploadAllocation constants = PrepassViewConstants(state, view, width, height); constants.mapped != nullptr)
            drawCalls += PrepassDrawProcedurals(state, list, view, constants, normals ? uint8_t(RHI::PixelFormat::RGBA8Unorm) : 0, width, height);
    RHI::EndRenderPass(list);
    return drawCalls;
}

uint32_t RecordProceduralItems(RenderState& state, const ProceduralRecordInput& pass, std::span<const ProceduralDrawRecord> items,
                               std::span<const uint32_t> ids)
{
    uint32_t draws = 0;
    ProceduralRecordInput input = pass;
    input.draws = &draws;
    for (size_t i = 0; i < items.size(); ++i)
    {
        input.id = i < ids.size() ? ids[i] : 0;
        if (pass.mode == 2)
        {
            if (!ProceduralCasterDraws(state, items[i], pass.shadowCull))
                continue;
        }
        else if (pass.mode == 3 ? input.id == 0 : items[i].transparent != 0)
            continue;
        RecordProceduralItem(state, input, items[i]);
    }
    return draws;
}

void ReleaseCameraDepths(RenderState& state, bool all)
{
    for (RHI::TextureHandle texture : state.texturesToDestroy)
        if (state.device != nullptr)
            RHI::DestroyResource(*state.device, texture);
    state.texturesToDestroy.clear();
    std::erase_if(state.cameraDepthRequests, [&state, all](const CameraDepthRequest& request) {
        const bool old = all || request.requestedFrame + 120 < state.frameNumber ||
                         dynamic_cast<Camera*>(ObjectRegistry::Resolve(request.camera)) == nullptr;
        if (old && request.depth && state.device != nullptr)
            RHI::DestroyResource(*state.device, request.depth);
        return old;
    });
}
} // namespace Quillfern::RenderSystem

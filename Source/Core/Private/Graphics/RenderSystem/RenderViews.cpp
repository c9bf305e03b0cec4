// Offscreen views: colour targets drawn for their user (SubmitView) or for captures of cameras, read back
// on request. A view's scene pass draws into its HDR scene colour, presented into its target as a window's
// is.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/ScreenCapture.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TypeInfo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Quillfern
{
namespace RenderSystem
{
namespace
{
constexpr const char* ViewsCategory = "Graphics";
constexpr const char* ViewsFile = "Source/Core/Private/Graphics/RenderSystem";

struct ViewClearData
{
    float color[4];
    uint32_t viewId;
};
struct ViewPresentData
{
    uint64_t pipeline;
    uint32_t viewId;
};

template <typename T> T ViewsRead(const FrameGraphPass& pass)
{
    T data;
    std::memcpy(&data, pass.userData, sizeof(T));
    return data;
}
template <typename T> std::span<const uint8_t> ViewsBytes(const T& data)
{
    static_assert(sizeof(T) <= 23);
    return {reinterpret_cast<const uint8_t*>(&data), sizeof(T)};
}

void ViewsClearCallback(PassCounters& context, const FrameGraphPass& pass)
{
    const auto data = ViewsRead<ViewClearData>(pass);
    BeginColorPass(*context.commandList, pass.GetTexture(0), RHI::AttachmentLoad::Clear, data.color);
    RHI::EndRenderPass(*context.commandList);
    if (RenderState* state = GetState(); state != nullptr && data.viewId != 0)
        if (const auto found = state->views.find(data.viewId); found != state->views.end())
            found->second.firstImage = 1;
}

// What a view's scene pass draws: a submitted view (row 0xFFFFFFFF) or a capture row's first camera.
struct ViewSceneData
{
    uint32_t viewId;
    uint32_t row;
    SceneReads reads; // the occlusion product and what the view's procedural items read of the scene
    float aspect = 1.0f; // the shadow pass of a capture row: its camera's aspect
};
static_assert(sizeof(ViewSceneData) <= 23);

// The view's scene; a capture row whose camera went away shows its clear colour.
void ViewsSceneCallback(PassCounters& context, const FrameGraphPass& pass)
{
    const auto data = ViewsRead<ViewSceneData>(pass);
    RenderState* state = GetState();
    Color clear{0.0f, 0.0f, 0.0f, 1.0f};
    ScenePassTargets targets = HdrSceneTargets(*context.device, pass);
    Mat4 view, projection;
    Vec3 position;
    uint32_t layerMask = 0xFFFFFFFFu;
    bool isolated = false;
    uint8_t wireframe = 0;
    uint32_t wireframeColor = 0xFFFFFFFFu;
    uint64_t exposureAddress = 0;
    uint8_t probes = 1;
    uint8_t timeOverride = 0;
    double time = 0.0;
    std::span<const uint64_t> scenes;
    bool found = false;
    RHI::UploadAllocation* sceneConstants = nullptr;
    std::span<const uint32_t> procedurals;
    if (state != nullptr && data.row == 0xFFFFFFFFu)
    {
        for (SubmittedView& submitted : state->submittedViews)
            if (submitted.viewId == data.viewId)
            {
                sceneConstants = &submitted.sceneConstants;
                clear = submitted.clearColor;
                view = submitted.view;
                projection = submitted.projection;
                position = submitted.position;
                layerMask = submitted.layerMask;
                isolated = submitted.isolated != 0;
                wireframe = submitted.wireframe;
                wireframeColor = submitted.wireframeColor;
                exposureAddress = submitted.exposureAddress;
                // A native-resolution view sees the surroundings without the probes' baked cubes.
                probes = submitted.nativeResolution != 0 ? 0 : 1;
                timeOverride = submitted.timeOverride;
                time = submitted.time;
                const size_t first = std::min<size_t>(submitted.firstScene, state->viewScenes.size());
                scenes = std::span<const uint64_t>(state->viewScenes).subspan(first, std::min<size_t>(submitted.sceneCount, state->viewScenes.size() - first));
                procedurals = ProceduralRangeItems(*state, submitted.procedurals);
                found = true;
            }
    }
    else if (state != nullptr && data.row < state->captureViewRows.size())
    {
        const CaptureViewRow& row = state->captureViewRows[data.row];
        clear = CamerasClearColor(std::span<const uint64_t>(state->captureViewCameras).subspan(row.firstCamera, row.cameraCount));
        auto* camera = row.cameraCount != 0 ? dynamic_cast<Camera*>(ObjectRegistry::Resolve(state->captureViewCameras[row.firstCamera])) : nullptr;
        if (camera != nullptr &&
            CameraView(*camera, float(targets.width) / float(std::max(targets.height, 1u)), view, projection, position))
        {
            layerMask = camera->_cullingMask;
            if (const CameraExposure* exposure = FindCameraExposure(*state, state->captureViewCameras[row.firstCamera]))
                exposureAddress = exposure->address;
            procedurals = ProceduralRangeItems(*state, row.procedurals);
            found = true;
        }
    }
    if (!found)
    {
        BeginColorPass(*context.commandList, targets.color, RHI::AttachmentLoad::Clear, {clear.r, clear.g, clear.b, clear.a});
        RHI::EndRenderPass(*context.commandList);
        return;
    }
    uint32_t triangles = 0;
    state->viewExposureAddress = exposureAddress;
    state->viewTimeOverride = timeOverride;
    state->viewTime = time;
    BeginSceneReads(*state, pass, data.reads, targets);
    // Published while recording: what the view keeps across frames (animated level fades) is found by it.
    // A capture row's camera stands for its view.
    state->currentViewKey = data.row == 0xFFFFFFFFu ? uint64_t(data.viewId) | uint64_t(1) << 63 : state->captureViewCameras[
                                                          state->captureViewRows[data.row].firstCamera];
    state->sceneConstantsOut = sceneConstants;
    context.draws += RecordScenePass(*context.commandList, view, projection, position, clear, targets, &triangles, layerMask, isolated,
                                     nullptr, wireframe, wireframeColor, probes, scenes, procedurals);
    context.triangles += triangles;
    state->sceneConstantsOut = nullptr;
    ClearCurrentView(*state);
    EndSceneReads(*state);
}

// A view's shadow pass (a submitted view's, or the camera's of a capture row): its shadows into the
// atlases the graph gives it.
void ViewsShadowCallback(PassCounters& context, const FrameGraphPass& pass)
{
    const auto data = ViewsRead<ViewSceneData>(pass);
    RenderState* state = GetState();
    RowViewInfo info;
    if (state == nullptr || !ResolveRowView(*state, 0, data.viewId, data.row, data.aspect, info))
        return;
    SubmittedView* submitted = nullptr;
    for (SubmittedView& candidate : state->submittedViews)
        if (data.row == 0xFFFFFFFFu && candidate.viewId == data.viewId)
            submitted = &candidate;
    const bool fit = submitted != nullptr && submitted->shadowFit != 0;
    std::vector<ViewCascadeRecord>* cascadeOut = nullptr;
    if (const auto found = state->views.find(data.viewId); submitted != nullptr && submitted->cascadeOutput != 0 && found != state->views.end())
        cascadeOut = &found->second.cascades;
    uint32_t triangles = 0;
    PublishCurrentView(*state, info);
    context.draws += RecordViewShadows(*context.commandList, info.view, info.projection, info.position, pass.GetTexture(0), pass.GetTexture(1),
                                       info.viewKey, &triangles, info.isolated, info.layerMask, fit ? &submitted->shadowFitView : nullptr,
                                       fit ? &submitted->shadowFitProjection : nullptr, cascadeOut, info.scenes,
                                       ProceduralRangeItems(*state, info.casters));
    context.triangles += triangles;
    if (submitted != nullptr)
        submitted->cascadeCount = state->viewShadow.viewKey == info.viewKey ? state->viewShadow.cascadeCount : 0;
    ClearCurrentView(*state);
}

void ViewsPresentCallback(PassCounters& context, const FrameGraphPass& pass)
{
    const auto data = ViewsRead<ViewPresentData>(pass);
    // A debug view shows its values as they are, and so does a view that asked for no tonemapping.
    const SubmittedView* submitted = GetState() != nullptr ? FindSubmittedView(*GetState(), data.viewId) : nullptr;
    RecordPresentDraw(context, pass.GetTexture(0), pass.GetTexture(1), RHI::PipelineHandle{data.pipeline}, RHI::PixelFormat::RGBA8Unorm,
                      submitted != nullptr && (submitted->debugView != 0 || submitted->tonemap == 0) ? 0 : -1);
    if (RenderState* state = GetState())
        if (const auto found = state->views.find(data.viewId); found != state->views.end())
        {
            found->second.drawn = 1;
            found->second.firstImage = 1;
            found->second.colorLost = 0;
        }
}

// The view's "ViewTargetRadiance" at the size, made again when the size changed; 0 when it can't be made.
RHI::TextureHandle ViewsRadianceTarget(RHI::Device& device, OffscreenView& view, uint32_t width, uint32_t height)
{
    if (view.hdr && RHI::GetTextureExtent(device, view.hdr) == (uint64_t(width) | uint64_t(height) << 32))
        return view.hdr;
    if (view.hdr)
        RHI::DestroyResource(device, view.hdr);
    RHI::TextureDesc desc = ViewTargetDesc(width, height, 1, "ViewTargetRadiance");
    desc.usage |= RHI::TextureUsage::TransferSrc | RHI::TextureUsage::TransferDst;
    view.hdr = RHI::CreateTextureResource(device, &desc);
    return view.hdr;
}

// A view drawn this frame: its scene colour cleared to the colour, presented into the view's target, then
// its captures.
void ViewsDraw(RenderState& state, RHI::Device& device, uint32_t viewId, uint32_t sceneRow, ShaderAsset* presentShader,
               uint32_t row)
{
    const auto found = state.views.find(viewId);
    if (found == state.views.end() || !found->second.color)
        return;
    OffscreenView& view = found->second;
    FrameGraph& graph = state.frameGraph;
    // A capture row is drawn at the render scale; a submitted view at it unless it asked for its own size.
    const SubmittedView* submittedView = sceneRow == 0xFFFFFFFFu ? FindSubmittedView(state, viewId) : nullptr;
    const bool native = submittedView != nullptr && submittedView->nativeResolution != 0;
    const uint64_t drawSize = ViewDrawSize(state, view, native);
    const uint32_t width = static_cast<uint32_t>(drawSize), height = static_cast<uint32_t>(drawSize >> 32);
    const uint16_t target = graph.ImportTexture(view.color, 1, RHI::ResourceState::ShaderResource);
    const RHI::PipelineHandle pipeline =
        presentShader != nullptr
            ? GetPipeline(*presentShader, static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm), 0, nullptr, 1, 0,
                          PipelineKind::Procedural, nullptr, false)
            : RHI::PipelineHandle{};
    if (pipeline)
    {
        // A view casting shadows measures its depth's range for its next frames' cascades.
        const bool shadows = state.shadowAtlas && state.punctualShadowAtlas && state.profile.shadowDistance > 0.0f;
        const bool ranged = shadows && DepthRangeUsable(state);
        // Everything up to the resolve draws into the multisampled colour when the profile asks for MSAA;
        // the present pass reads the resolved one.
        // A native-resolution view resolves into its kept radiance target, which outlives the frame for
        // ReadViewHDR; nothing inside the graph reads it after the present pass.
        uint16_t radiance = 0xFFFF;
        if (const RHI::TextureHandle kept = native ? ViewsRadianceTarget(device, view, width, height) : RHI::TextureHandle{})
        {
            radiance = graph.ImportTexture(kept, 0, RHI::ResourceState::ShaderResource);
            view.hdrLost = 0;
        }
        const ViewTargets targets =
            CreateViewTargets(state, width, height, ranged, "ViewTargetHDR", "ViewTargetHDRMS", "ViewTargetDepth", radiance);
        const uint16_t scene = targets.color;
        const uint16_t depth = targets.depth;
        // The view's rows: a submitted view's own, a capture row's first camera's passes.
        RowCursor rows;
        rows.state = &state;
        rows.viewOrWindowRow = viewId;
        rows.camera = sceneRow;
        rows.color = scene;
        rows.depth = depth;
        rows.colorDesc = targets.colorDesc;
        Vec3 cameraPosition;
        if (sceneRow == 0xFFFFFFFFu)
        {
            for (const SubmittedView& submitted : state.submittedViews)
                if (submitted.viewId == viewId)
                {
                    rows.firstRow = submitted.firstRow;
                    rows.endRow = submitted.firstRow + submitted.rowCount;
                    cameraPosition = submitted.position;
                }
        }
        else if (sceneRow < state.captureViewRows.size() && state.captureViewRows[sceneRow].cameraCount != 0)
        {
            const auto [first, count] =
                AppendCameraRows(state, state.captureViewCameras[state.captureViewRows[sceneRow].firstCamera]);
            rows.firstRow = first;
            rows.endRow = first + count;
        }
        const uint16_t ambientOcclusion =
            BuildRowPlans(state, graph, rows.firstRow, rows.endRow, uint64_t(width) | uint64_t(height) << 32, cameraPosition);
        // A capture row's camera renders the depth a frame pass asked of it.
        const uint64_t depthCamera = sceneRow != 0xFFFFFFFFu && sceneRow < state.captureViewRows.size() &&
                                             state.captureViewRows[sceneRow].cameraCount != 0
                                         ? state.captureViewCameras[state.captureViewRows[sceneRow].firstCamera]
                                         : 0;
        const bool outlined = sceneRow == 0xFFFFFFFFu && ViewWantsOutlines(state, viewId);
        uint8_t debugView = 0, debugOverlay = 0;
        for (const SubmittedView& submitted : state.submittedViews)
            if (sceneRow == 0xFFFFFFFFu && submitted.viewId == viewId)
            {
                debugView = submitted.debugView;
                debugOverlay = submitted.debugOverlay;
            }
        const uint32_t debugInputs = debugView == 1 ? SceneInputNormals : debugView != 0 ? SceneInputDepth : 0;
        // What the view sees of the procedural renderers and of the scene-input consumers, decided once here:
        // its passes draw and declare from the ranges kept in its record.
        SubmittedView* stepping = nullptr;
        if (sceneRow == 0xFFFFFFFFu)
            for (SubmittedView& submitted : state.submittedViews)
                if (submitted.viewId == viewId)
                    stepping = &submitted;
        RowViewInfo steps;
        const float aspect = float(width) / float(std::max(height, 1u));
        if (stepping != nullptr)
        {
            const size_t firstExtra = std::min<size_t>(stepping->firstExtra, state.viewExtras.size());
            const std::span<const uint64_t> extras =
                std::span<const uint64_t>(state.viewExtras).subspan(firstExtra, std::min<size_t>(stepping->extraCount, state.viewExtras.size() - firstExtra));
            const size_t firstScene = std::min<size_t>(stepping->firstScene, state.viewScenes.size());
            const std::span<const uint64_t> scenes =
                std::span<const uint64_t>(state.viewScenes).subspan(firstScene, std::min<size_t>(stepping->sceneCount, state.viewScenes.size() - firstScene));
            GatherViewVisibility(state, stepping->isolated != 0, scenes, extras, stepping->view, stepping->projection, stepping->position,
                                 stepping->layerMask, uint64_t(viewId) | uint64_t(1) << 63, stepping->wireframe != 0, shadows,
                                 stepping->procedurals, stepping->casters);
        }
        else if (sceneRow < state.captureViewRows.size() && ResolveRowView(state, 0, viewId, sceneRow, aspect, steps))
        {
            CaptureViewRow& captured = state.captureViewRows[sceneRow];
            GatherViewVisibility(state, false, {}, {}, steps.view, steps.projection, steps.position, steps.layerMask, steps.viewKey, false,
                                 shadows, captured.procedurals, captured.casters);
        }
        // Procedural items reading the scene's depth or normals get them from the prepass, its colour from a
        // copy the scene pass makes of its opaque part.
        const uint32_t itemInputs = ProceduralSceneInputs(rows, width, height);
        PrepareViewPrepass(rows, depthCamera, width, height,
                           (outlined ? SceneInputDepth : 0) | debugInputs | (itemInputs & (SceneInputDepth | SceneInputNormals)));
        // The view's procedural view steps run before its shadows, rows and scene; a wireframe view draws no
        // procedural items and runs none.
        RowViewInfo drawn;
        const bool procedural = ResolveRowView(state, 0, viewId, sceneRow, aspect, drawn) && drawn.procedural;
        if (procedural)
            AddProceduralViewSteps(state, graph, drawn.procedurals, drawn.view, drawn.projection, drawn.position, width, height);
        // The view's shadows, before its rows and scene read the atlas.
        // The scene samples the atlas whether or not shadows were drawn into it.
        const ShadowGraphTextures shadowTextures = ImportShadowTextures(state, graph);
        const uint16_t shadowAtlas = shadowTextures.cascade;
        const uint16_t punctualAtlas = shadowTextures.punctual;
        // The view's kept cascades are this frame's or none: its shadow pass refills them, and a frame
        // without one (shadows off, the view no longer asking) must not leave last frame's behind.
        if (const auto kept = state.views.find(viewId); sceneRow == 0xFFFFFFFFu && kept != state.views.end())
            kept->second.cascades.clear();
        if (shadows)
        {
            ViewSceneData shadowData{viewId, sceneRow, {}};
            shadowData.aspect = float(width) / float(std::max(height, 1u));
            graph.AddPass("Render.View.Shadow", 0, &ViewsShadowCallback, ViewsBytes(shadowData));
            WriteShadowTextures(graph, shadowTextures);
            DeclareSkinningReads(state, graph);
            DeclareProceduralReads(state, graph, drawn.casters);
        }
        rows.shadowAtlas = shadowAtlas;
        rows.punctualShadowAtlas = punctualAtlas;
        AdvanceRows(rows, RowSceneSlot);
        const ViewSceneData sceneData{viewId, sceneRow, PlanSceneReads(rows, ambientOcclusion, itemInputs)};
        graph.AddPass("Render.View.Scene", 0, &ViewsSceneCallback, ViewsBytes(sceneData));
        graph.Write(scene, RHI::ResourceState::RenderTarget);
        graph.Write(depth, RHI::ResourceState::DepthWrite);
        if (shadowAtlas != 0xFFFF)
            graph.Read(shadowAtlas, RHI::ResourceState::ShaderResource);
        if (punctualAtlas != 0xFFFF)
            graph.Read(punctualAtlas, RHI::ResourceState::ShaderResource);
        DeclareSceneReads(graph, sceneData.reads);
        DeclareSkinningReads(state, graph);
        if (procedural)
            DeclareProceduralReads(state, graph, drawn.procedurals);
        if (RowViewInfo ranging;
            ranged && ResolveRowView(state, 0, viewId, sceneRow, float(width) / float(std::max(height, 1u)), ranging))
            AddDepthRangePass(state, "Render.View.DepthRange", depth, ranging.viewKey, ranging.projection, width, height,
                              targets.colorDesc.samples);
        // A debug view replaces the colour after the rows up to Tonemap/Late; rows up to Overlay/Early,
        // then the outlines and lines over them.
        if (debugView != 0)
        {
            AdvanceRows(rows, 57);
            AddViewDebugViewPass(state, viewId, scene, debugView == 1 ? rows.prepassNormals : rows.prepassDepth);
        }
        AdvanceRows(rows, 58);
        if (outlined)
            AddViewOutlinePasses(state, viewId, scene, rows.prepassDepth, width, height);
        if (sceneRow == 0xFFFFFFFFu)
            AddViewLinePasses(state, viewId, scene, depth);
        AdvanceRows(rows, RowSlotCount);
        if (debugOverlay != 0)
            AddViewDebugOverlayPass(state, viewId, scene);
        if (sceneRow == 0xFFFFFFFFu)
            AddViewPickPasses(state, viewId);
        AddResolvePass(graph, "Render.View.Resolve", scene, targets.resolved, ViewsBytes(viewId));
        graph.AddPass("Render.View.Present", 0, &ViewsPresentCallback, ViewsBytes(ViewPresentData{pipeline.Value, viewId}));
        graph.Read(targets.resolved, RHI::ResourceState::ShaderResource);
        graph.Write(target, RHI::ResourceState::RenderTarget);
    }
    AddCapturePasses(state, 0, viewId, target, row);
}

void ViewsResolveCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RHI::ResolveTexture(*context.commandList, pass.GetTexture(0), pass.GetTexture(1));
}

RHI::TextureHandle ViewsCreateColor(RHI::Device& device, uint32_t width, uint32_t height)
{
    RHI::TextureDesc desc;
    desc.width = static_cast<int32_t>(width);
    desc.height = static_cast<int32_t>(height);
    desc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA8Unorm);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc;
    desc.name = "ViewTargetColor";
    return RHI::CreateTextureResource(device, &desc);
}
} // namespace

uint32_t FrameSampleCount(const RenderState& state) { return uint32_t(std::max(state.profile.msaa, 1)); }

RHI::TextureDesc ViewTargetDesc(uint32_t width, uint32_t height, uint32_t samples, const char* name)
{
    RHI::TextureDesc desc;
    desc.width = static_cast<int32_t>(width);
    desc.height = static_cast<int32_t>(height);
    desc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget | (samples >= 2 ? RHI::TextureUsage::TransferDst : 0);
    desc.name = name;
    return desc;
}

ViewTargets CreateViewTargets(RenderState& state, uint32_t width, uint32_t height, bool sampledDepth, const char* name,
                              const char* msName, const char* depthName, uint16_t resolvedTarget)
{
    FrameGraph& graph = state.frameGraph;
    const uint32_t samples = FrameSampleCount(state);
    ViewTargets out;
    out.colorDesc = ViewTargetDesc(width, height, samples, name);
    out.resolved = resolvedTarget != 0xFFFF ? resolvedTarget : graph.CreateTexture(out.colorDesc);
    out.color = out.resolved;
    if (samples >= 2)
    {
        out.colorDesc.samples = samples;
        out.colorDesc.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc;
        out.colorDesc.name = msName;
        out.color = graph.CreateTexture(out.colorDesc);
    }
    RHI::TextureDesc depthDesc;
    depthDesc.width = static_cast<int32_t>(width);
    depthDesc.height = static_cast<int32_t>(height);
    depthDesc.samples = samples;
    depthDesc.format = static_cast<uint8_t>(RHI::PixelFormat::D32Float);
    depthDesc.usage = RHI::TextureUsage::DepthStencil | (sampledDepth ? RHI::TextureUsage::Sampled : 0);
    depthDesc.name = depthName;
    out.depth = graph.CreateTexture(depthDesc);
    return out;
}

uint64_t ViewDrawSize(const RenderState& state, const OffscreenView& view, bool nativeResolution)
{
    const float scale = nativeResolution ? 1.0f : state.profile.renderScale;
    const auto side = [scale](uint32_t size) { return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(float(size) * scale))); };
    return uint64_t(side(view.width)) | uint64_t(side(view.height)) << 32;
}

void AddResolvePass(FrameGraph& graph, const char* name, uint16_t multisampled, uint16_t resolved, std::span<const uint8_t> userData)
{
    if (multisampled == resolved)
        return;
    graph.AddPass(name, 0, &ViewsResolveCallback, userData);
    graph.Read(multisampled, RHI::ResourceState::TransferSrc);
    graph.Write(resolved, RHI::ResourceState::TransferDst);
}

uint32_t CreateView(uint64_t size)
{
    RenderState* state = GetState();
    const auto width = static_cast<int32_t>(static_cast<uint32_t>(size));
    const auto height = static_cast<int32_t>(static_cast<uint32_t>(size >> 32));
    if (state == nullptr || state->available == 0 || width <= 0 || height <= 0)
        return 0;
    const uint32_t id = state->nextViewId++;
    OffscreenView& view = state->views[id];
    view.width = static_cast<uint32_t>(width);
    view.height = static_cast<uint32_t>(height);
    view.color = ViewsCreateColor(*state->device, view.width, view.height);
    return id;
}

void ResizeView(uint32_t id, uint64_t size)
{
    RenderState* state = GetState();
    const auto width = static_cast<int32_t>(static_cast<uint32_t>(size));
    const auto height = static_cast<int32_t>(static_cast<uint32_t>(size >> 32));
    if (state == nullptr || state->device == nullptr || width <= 0 || height <= 0)
        return;
    const auto found = state->views.find(id);
    if (found == state->views.end() || (found->second.width == uint32_t(width) && found->second.height == uint32_t(height)))
        return;
    OffscreenView& view = found->second;
    if (view.color)
        RHI::DestroyResource(*state->device, view.color);
    if (view.hdr)
        RHI::DestroyResource(*state->device, view.hdr);
    view = {};
    view.width = static_cast<uint32_t>(width);
    view.height = static_cast<uint32_t>(height);
    view.color = ViewsCreateColor(*state->device, view.width, view.height);
}

void DestroyView(uint32_t id)
{
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr)
        return;
    const auto found = state->views.find(id);
    if (found == state->views.end())
        return;
    if (found->second.color)
        RHI::DestroyResource(*state->device, found->second.color);
    if (found->second.hdr)
        RHI::DestroyResource(*state->device, found->second.hdr);
    state->views.erase(found);
    state->pickResults.erase(id);
    std::erase_if(state->submittedViews, [id](const SubmittedView& view) { return view.viewId == id; });
}

void ReleaseViews()
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    std::vector<uint32_t> ids;
    for (const auto& entry : state->views)
        ids.push_back(entry.first);
    for (uint32_t id : ids)
        DestroyView(id);
    EmptyViewSubmissions(*state);
}

bool ReadViewColor(uint32_t id, std::vector<uint8_t>& pixels, uint64_t& size)
{
    RenderState* state = GetState();
    if (state == nullptr || state->available == 0)
        return false;
    const auto found = state->views.find(id);
    if (found == state->views.end() || !found->second.color || found->second.colorLost != 0)
        return false;
    const OffscreenView& view = found->second;
    size = uint64_t(view.width) | uint64_t(view.height) << 32;
    pixels.resize(size_t(view.width) * view.height * 4);
    RHI::ReadbackTexture(*state->device, view.color, pixels, 0, 0);
    return !RHI::IsDeviceLost(*state->device);
}

// Reads a whole RGBA16F texture back (8 bytes a texel) with its extent; false when the device was lost.
static bool ReadBackHDR(RenderState& state, RHI::TextureHandle texture, std::vector<uint8_t>& pixels, uint64_t& size)
{
    size = RHI::GetTextureExtent(*state.device, texture);
    pixels.resize(size_t(uint32_t(size)) * uint32_t(size >> 32) * 8);
    RHI::ReadbackTexture(*state.device, texture, pixels, 0, 0);
    return !RHI::IsDeviceLost(*state.device);
}

bool ReadViewHDR(uint32_t id, std::vector<uint8_t>& pixels, uint64_t& size)
{
    RenderState* state = GetState();
    if (state == nullptr || state->available == 0)
        return false;
    const auto found = state->views.find(id);
    if (found == state->views.end() || !found->second.hdr || found->second.hdrLost != 0)
        return false;
    return ReadBackHDR(*state, found->second.hdr, pixels, size);
}

bool ReadWindowHDR(uint64_t window, std::vector<uint8_t>& pixels, uint64_t& size)
{
    RenderState* state = GetState();
    if (state == nullptr || state->available == 0)
        return false;
    const auto found = state->windowTargets.find(window);
    if (found == state->windowTargets.end() || !found->second.sceneColor || found->second.sceneColorLost != 0)
        return false;
    return ReadBackHDR(*state, found->second.sceneColor, pixels, size);
}

RHI::TextureHandle GetViewTexture(uint32_t id)
{
    RenderState* state = GetState();
    const auto found = state != nullptr ? state->views.find(id) : decltype(state->views.end()){};
    return state != nullptr && found != state->views.end() ? found->second.color : RHI::TextureHandle{};
}

uint32_t CopyViewRecords(uint32_t id, std::span<ViewCascadeRecord> out)
{
    RenderState* state = GetState();
    const auto found = state != nullptr ? state->views.find(id) : decltype(state->views.end()){};
    if (state == nullptr || found == state->views.end())
        return 0;
    const std::vector<ViewCascadeRecord>& cascades = found->second.cascades;
    const size_t count = std::min(cascades.size(), out.size());
    std::copy_n(cascades.begin(), count, out.begin());
    return uint32_t(count);
}

uint8_t GetViewDrawn(uint32_t id)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return 0;
    const auto found = state->views.find(id);
    return found != state->views.end() ? found->second.drawn : 0;
}

void SetWindowRendering(uint8_t enabled)
{
    if (RenderState* state = GetState())
        state->windowRenderingEnabled = enabled != 0 ? 1 : 0;
}

uint8_t IsWindowRenderingEnabled() { return GetState() != nullptr ? GetState()->windowRenderingEnabled : 1; }

void SetViewCameras(uint32_t id, std::span<const uint64_t> cameras)
{
    RenderState* state = GetState();
    if (state == nullptr || state->available == 0 || !state->views.contains(id))
        return;
    CaptureViewRow row;
    row.viewId = id;
    row.firstCamera = static_cast<uint32_t>(state->captureViewCameras.size());
    row.cameraCount = static_cast<uint32_t>(cameras.size());
    state->captureViewCameras.insert(state->captureViewCameras.end(), cameras.begin(), cameras.end());
    std::erase_if(state->captureViewRows, [id](const CaptureViewRow& r) { return r.viewId == id; });
    state->captureViewRows.push_back(row);
}

void CaptureOffscreen(std::span<const uint64_t> cameras, uint64_t size, CaptureCallback callback)
{
    RenderState* state = GetState();
    const uint32_t view = !cameras.empty() ? CreateView(size) : 0;
    if (view == 0)
    {
        if (callback)
            (void)callback(CaptureResult{});
        return;
    }
    SetViewCameras(view, cameras);
    CaptureRequest request;
    request.viewId = view;
    request.ownsView = 1;
    request.requestFrame = state->frameNumber;
    request.callback = std::move(callback);
    state->captures.push_back(std::move(request));
}

void CaptureAllCameras(uint64_t size, CaptureCallback callback)
{
    RenderState* state = GetState();
    const std::vector<uint64_t> cameras = state != nullptr ? state->cameras : std::vector<uint64_t>{};
    CaptureOffscreen(cameras, size, std::move(callback));
}

void SubmitView(uint32_t id, const ViewSubmission& description)
{
    RenderState* state = GetState();
    if (state == nullptr || state->available == 0 || !state->views.contains(id))
        return;
    bool world = false;
    bool isolated = false;
    for (uint64_t handle : description.scenes)
        if (auto* scene = dynamic_cast<Scene*>(ObjectRegistry::Resolve(handle)))
            (scene->IsIsolated() ? isolated : world) = true;
    if (world && isolated)
    {
        QF_LOG_AT(LogLevel::Warn, ViewsCategory, ViewsFile, __LINE__, "SubmitView",
                  "SubmitView: a view has world scenes AND isolated ones. Dropped");
        return;
    }
    SubmittedView view;
    view.viewId = id;
    view.view = description.view;
    view.projection = description.projection;
    view.position = description.position;
    view.clearColor = description.clearColor;
    view.camera = description.camera;
    view.isolated = isolated ? 1 : 0;
    view.tonemap = description.tonemap;
    view.wireframe = description.wireframe;
    view.wireframeColor = description.wireframeColor;
    view.cascadeOutput = description.cascadeOutput != 0 ? 1 : 0;
    view.nativeResolution = description.nativeResolution != 0 ? 1 : 0;
    // A clock that is not a finite time (or one beyond the shaders' 32-bit floats) would reach every shader
    // of the view and the sky captures it is the first to see: the view keeps the frame's clock instead.
    if (description.timeOverride != nullptr && !(std::fabs(*description.timeOverride) <= double(std::numeric_limits<float>::max())))
        QF_LOG_AT(LogLevel::Warn, ViewsCategory, ViewsFile, __LINE__, "SubmitView",
                  "SubmitView: timeOverride {} is not a finite time. Ignored", *description.timeOverride);
    else if (description.timeOverride != nullptr)
    {
        view.timeOverride = 1;
        view.time = *description.timeOverride;
    }
    if (auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(description.camera)))
        view.layerMask = camera->_cullingMask;
    if ((description.shadowFitView == nullptr) != (description.shadowFitProjection == nullptr))
        QF_LOG_AT(LogLevel::Warn, ViewsCategory, ViewsFile, __LINE__, "SubmitView",
                  "SubmitView: shadowFitView and shadowFitProjection must be set together. Ignored");
    else if (description.shadowFitView != nullptr)
    {
        view.shadowFit = 1;
        view.shadowFitView = *description.shadowFitView;
        view.shadowFitProjection = *description.shadowFitProjection;
    }
    view.firstRow = static_cast<uint32_t>(state->viewRows.size());
    for (uint64_t handle : description.rows)
        if (auto* pass = dynamic_cast<RenderPass*>(ObjectRegistry::Resolve(handle)))
        {
            if (pass->point > PassPoint::Skinning)
                state->viewRows.push_back(handle);
            else
                QF_LOG_AT(LogLevel::Warn, ViewsCategory, ViewsFile, __LINE__, "SubmitView",
                          "SubmitView: a row asked for '{}' (not a per-view point). Dropped", PassPointName(pass->point));
        }
    view.rowCount = static_cast<uint32_t>(state->viewRows.size()) - view.firstRow;
    view.firstScene = static_cast<uint32_t>(state->viewScenes.size());
    for (uint64_t handle : description.scenes)
        if (ObjectRegistry::Resolve(handle) != nullptr)
            state->viewScenes.push_back(handle);
    view.sceneCount = static_cast<uint32_t>(state->viewScenes.size()) - view.firstScene;
    view.firstExtra = static_cast<uint32_t>(state->viewExtras.size());
    state->viewExtras.insert(state->viewExtras.end(), description.extras.begin(), description.extras.end());
    view.extraCount = static_cast<uint32_t>(description.extras.size());

    view.firstLine = static_cast<uint32_t>(state->viewLines.size());
    state->viewLines.insert(state->viewLines.end(), description.lines.begin(), description.lines.end());
    view.lineCount = static_cast<uint32_t>(description.lines.size());
    view.firstOverlayLine = static_cast<uint32_t>(state->viewLines.size());
    state->viewLines.insert(state->viewLines.end(), description.overlayLines.begin(), description.overlayLines.end());
    view.overlayLineCount = static_cast<uint32_t>(description.overlayLines.size());
    view.pick = description.pick;
    view.pickX = description.pickX;
    view.pickY = description.pickY;
    view.debugView = description.debugView <= 3 ? description.debugView : 0;
    view.debugOverlay = description.debugOverlay <= 2 ? description.debugOverlay : 0;
    view.outlineWidth = std::isfinite(description.outlineWidth) ? std::clamp(description.outlineWidth, 0.0f, 16.0f) : 2.0f;
    view.outlineFill = std::isfinite(description.outlineFill) ? std::clamp(description.outlineFill, 0.0f, 1.0f) : 0.3f;
    view.firstOutline = static_cast<uint32_t>(state->viewOutlines.size());
    bool leftOut = false;
    for (const ViewOutline& outline : description.outlines)
    {
        if (ObjectRegistry::Resolve(outline.object) == nullptr)
            continue;
        uint32_t index = 0;
        while (index < view.outlineColorCount && view.outlineColors[index] != outline.color)
            ++index;
        if (index == view.outlineColorCount)
        {
            if (view.outlineColorCount == 4)
            {
                leftOut = true;
                continue;
            }
            view.outlineColors[view.outlineColorCount++] = outline.color;
        }
        state->viewOutlines.emplace_back(outline.object, index + 1);
    }
    std::sort(state->viewOutlines.begin() + view.firstOutline, state->viewOutlines.end());
    view.outlineCount = static_cast<uint32_t>(state->viewOutlines.size()) - view.firstOutline;
    if (leftOut)
        QF_LOG_AT(LogLevel::Warn, ViewsCategory, ViewsFile, __LINE__, "SubmitView",
                  "SubmitView: outlines in more than {} colors (rest aren't outlined)", 4);

    const auto same = std::find_if(state->submittedViews.begin(), state->submittedViews.end(),
                                   [id](const SubmittedView& submitted) { return submitted.viewId == id; });
    if (same != state->submittedViews.end())
        *same = view;
    else
        state->submittedViews.push_back(view);
}

const SubmittedView* FindSubmittedView(const RenderState& state, uint32_t viewId)
{
    for (const SubmittedView& submitted : state.submittedViews)
        if (submitted.viewId == viewId)
            return &submitted;
    return nullptr;
}

bool WriteDepthRangeSeed(RenderState& state)
{
    if (state.device == nullptr || !state.depthRangeSeed)
        return false;
    void* mapped = RHI::GetMappedPointer(*state.device, state.depthRangeSeed);
    if (mapped == nullptr)
        return false;
    const float seed[2] = {3.4028235e38f, 0.0f};
    std::memcpy(mapped, seed, sizeof(seed));
    return true;
}

uint32_t ClaimDepthRangeSlot(RHI::Device& device, uint64_t key)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return DepthRangeSlotCount;
    if (!state->depthRangeRing)
    {
        RHI::BufferDesc ring;
        ring.size = 256;
        ring.usage = RHI::BufferUsage::TransferDst;
        ring.memory = static_cast<uint8_t>(RHI::BufferMemory::Readback);
        ring.name = "DepthRangeRing";
        state->depthRangeRing = RHI::CreateBufferResource(device, &ring);
        RHI::BufferDesc scratch;
        scratch.size = 256;
        scratch.usage = RHI::BufferUsage::Storage | RHI::BufferUsage::TransferSrc | RHI::BufferUsage::TransferDst;
        scratch.name = "DepthRangeScratch";
        state->depthRangeScratch = RHI::CreateBufferResource(device, &scratch);
        RHI::BufferDesc seed;
        seed.size = 8;
        seed.usage = RHI::BufferUsage::TransferSrc;
        seed.memory = static_cast<uint8_t>(RHI::BufferMemory::Upload);
        seed.name = "DepthRangeSeed";
        state->depthRangeSeed = RHI::CreateBufferResource(device, &seed);
        // A seed that cannot be written is as good as none: no slot is claimed against it.
        if (!WriteDepthRangeSeed(*state) && state->depthRangeSeed)
        {
            RHI::DestroyResource(device, state->depthRangeSeed);
            state->depthRangeSeed = {};
        }
    }
    if (!state->depthRangeRing || !state->depthRangeScratch || !state->depthRangeSeed)
        return DepthRangeSlotCount;
    for (uint32_t slot = 0; slot < DepthRangeSlotCount; ++slot)
        if (state->depthRangeSlots[slot].inFlight == 0)
        {
            state->depthRangeSlots[slot] = {1, state->frameNumber, key};
            return slot;
        }
    return DepthRangeSlotCount;
}

void CompleteDepthRanges(RenderState& state)
{
    if (state.device == nullptr || !state.depthRangeRing)
        return;
    const auto* mapped = static_cast<const float*>(RHI::GetMappedPointer(*state.device, state.depthRangeRing));
    for (uint32_t slot = 0; slot < DepthRangeSlotCount; ++slot)
    {
        DepthRangeSlot& entry = state.depthRangeSlots[slot];
        if (entry.inFlight == 0 || entry.frame + 2 > state.frameNumber)
            continue;
        if (mapped != nullptr)
            state.depthRanges[entry.key] = {mapped[2 * slot + 1], state.frameNumber};
        entry = {};
    }
    if (state.frameNumber % 64 == 0)
        std::erase_if(state.depthRanges, [&state](const auto& entry) { return entry.second.second + 120 < state.frameNumber; });
}

void EmptyViewSubmissions(RenderState& state)
{
    state.submittedViews.clear();
    state.viewRows.clear();
    state.rowPlans.clear();
    state.planSteps.clear();
    state.planTargets.clear();
    state.viewScenes.clear();
    state.viewExtras.clear();
    state.viewLines.clear();
    state.viewOutlines.clear();
    state.captureViewRows.clear();
    state.captureViewCameras.clear();
    state.cameraExposures.clear();
}

void AddViewPasses(RenderState& state, RHI::Device& device, ShaderAsset* presentShader)
{
    // A view that never had an image is cleared to opaque black once, so reading it shows no garbage.
    for (auto& [id, view] : state.views)
        if (view.color && view.firstImage == 0)
        {
            const uint16_t target = state.frameGraph.ImportTexture(view.color, 1, RHI::ResourceState::ShaderResource);
            state.frameGraph.AddPass("Render.View.Clear", 0, &ViewsClearCallback, ViewsBytes(ViewClearData{{0, 0, 0, 1}, id}));
            state.frameGraph.Write(target, RHI::ResourceState::RenderTarget);
        }
    for (const SubmittedView& view : state.submittedViews)
        ViewsDraw(state, device, view.viewId, 0xFFFFFFFFu, presentShader, 0);
    uint32_t row = 0;
    for (const CaptureViewRow& captureRow : state.captureViewRows)
    {
        ViewsDraw(state, device, captureRow.viewId, row, presentShader, row);
        ++row;
    }
}
} // namespace RenderSystem

namespace ScreenCapture
{
bool CaptureCameraToFile(uint64_t camera, uint64_t size, std::string_view path, ScreenCaptureCallback callback)
{
    const auto width = static_cast<int32_t>(static_cast<uint32_t>(size));
    const auto height = static_cast<int32_t>(static_cast<uint32_t>(size >> 32));
    if (path.empty() || camera == 0 || dynamic_cast<Camera*>(ObjectRegistry::Resolve(camera)) == nullptr || width <= 0 ||
        height <= 0 || !RenderSystem::IsAvailable())
        return false;
    const uint64_t cameras[] = {camera};
    RenderSystem::CaptureOffscreen(cameras, size, Detail::CaptureToFile(std::string(path), std::move(callback)));
    return true;
}
} // namespace ScreenCapture
} // namespace Quillfern

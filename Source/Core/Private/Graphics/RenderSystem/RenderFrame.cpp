// The Render-stage frame: device recovery, profile selection, the window rows, the frame graph of every
// window (scene colour, present draw, captures) and presentation.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr const char* FrameCategory = "Graphics";
constexpr const char* FrameFile = "Source/Core/Private/Graphics/RenderSystem";

// The user data of window passes: window handle, row index, auxiliary value (a capture's index).
struct FramePassData
{
    uint64_t window = 0;
    uint32_t row = 0;
    uint32_t aux = 0;
};
static_assert(sizeof(FramePassData) <= 23);

std::span<const uint8_t> FrameBytes(const FramePassData& data)
{
    return {reinterpret_cast<const uint8_t*>(&data), sizeof(data)};
}

FramePassData FrameReadData(const FrameGraphPass& pass)
{
    FramePassData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    return data;
}

WindowTarget* FrameFindTarget(const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return nullptr;
    const auto found = state->windowTargets.find(FrameReadData(pass).window);
    return found != state->windowTargets.end() ? &found->second : nullptr;
}

void FrameFullViewport(RHI::CommandList& list, RHI::Device& device, RHI::TextureHandle texture)
{
    const uint64_t extent = RHI::GetTextureExtent(device, texture);
    const RHI::Rect rect{0, 0, static_cast<int32_t>(static_cast<uint32_t>(extent)),
                         static_cast<int32_t>(static_cast<uint32_t>(extent >> 32))};
    RHI::SetViewport(list, &rect);
    RHI::SetScissor(list, &rect);
}

Camera* FrameResolveCamera(uint64_t handle) { return dynamic_cast<Camera*>(ObjectRegistry::Resolve(handle)); }

// The camera of a window pass, or null when its row or camera is gone.
const CameraRowLayout* FramePassLayout(const RenderState* state, const FrameGraphPass& pass)
{
    const FramePassData data = FrameReadData(pass);
    if (state == nullptr || data.row >= state->windowRows.size() || data.aux >= state->windowRows[data.row].layout.size())
        return nullptr;
    return &state->windowRows[data.row].layout[data.aux];
}

// A camera's scene into its target (the window's scene colour, or its own target when partial): view from
// the camera object, reversed-depth perspective at the rectangle's aspect.
void FrameSceneCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    const CameraRowLayout* found = FramePassLayout(state, pass);
    if (found == nullptr)
        return;
    const CameraRowLayout& layout = *found;
    Camera* camera = FrameResolveCamera(layout.camera);
    ScenePassTargets targets = HdrSceneTargets(*context.device, pass);
    const uint64_t cameras[] = {layout.camera};
    const Color clear = CamerasClearColor(cameras);
    Mat4 view, projection;
    Vec3 position;
    const float aspect = float(layout.rect.width) / float(std::max(layout.rect.height, 1));
    if (camera == nullptr || !CameraView(*camera, aspect, view, projection, position))
    {
        BeginColorPass(*context.commandList, targets.color, RHI::AttachmentLoad::Clear, {clear.r, clear.g, clear.b, clear.a});
        RHI::EndRenderPass(*context.commandList);
        return;
    }
    uint32_t triangles = 0;
    // The exposure the frame entry gave the camera, for the length of its scene.
    const CameraExposure* exposure = FindCameraExposure(*state, layout.camera);
    state->viewExposureAddress = exposure != nullptr ? exposure->address : 0;
    state->currentViewKey = layout.camera; // a window camera's view is known by its camera
    BeginSceneReads(*state, pass, layout.sceneReads, targets);
    context.draws += RecordScenePass(*context.commandList, view, projection, position, clear, targets, &triangles,
                                     camera->_cullingMask, false, nullptr, 0, 0xFFFFFFFFu, 1, {}, ProceduralRangeItems(*state, layout.procedurals));
    context.triangles += triangles;
    EndSceneReads(*state);
    state->currentViewKey = 0;
    state->viewExposureAddress = 0;
}

// The Blit shader's full-screen triangle of source into the rectangle of the open render pass (its target
// has `samples` samples); nothing without the shader or its pipeline for the format.
void FrameRecordBlit(PassCounters& context, RenderState& state, RHI::TextureHandle source, RHI::PixelFormat format,
                     const RHI::Rect& rect, uint32_t samples = 1)
{
    auto* blit = dynamic_cast<ShaderAsset*>(state.engineShaders[ShaderBlit].shader);
    const RHI::PipelineHandle pipeline =
        blit != nullptr
            ? GetPipeline(*blit, static_cast<uint8_t>(format), 0, nullptr, samples, 0, PipelineKind::Procedural, nullptr, false)
            : RHI::PipelineHandle{};
    if (!pipeline)
        return;
    RHI::CommandList& list = *context.commandList;
    RHI::SetViewport(list, &rect);
    RHI::SetScissor(list, &rect);
    RHI::SetPipeline(list, pipeline);
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *context.device, pipeline, 1);
    writer.SetTexture(0, source).SetSampler(1, state.linearClampSampler);
    RHI::BindTransientSet(list, 1, writer.Commit());
    RHI::Draw(list, 3, 1);
    ++context.draws;
}

// A window camera's shadows: its view and reversed-depth perspective at the rectangle's aspect, every
// scene, not isolated, its culling mask.
void FrameShadowCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    const CameraRowLayout* found = FramePassLayout(state, pass);
    if (found == nullptr)
        return;
    const CameraRowLayout& layout = *found;
    Camera* camera = FrameResolveCamera(layout.camera);
    Mat4 view, projection;
    Vec3 position;
    const float aspect = float(layout.rect.width) / float(std::max(layout.rect.height, 1));
    if (camera == nullptr || !CameraView(*camera, aspect, view, projection, position))
        return;
    uint32_t triangles = 0;
    const CameraExposure* exposure = FindCameraExposure(*state, layout.camera);
    state->currentViewKey = layout.camera;
    state->viewExposureAddress = exposure != nullptr ? exposure->address : 0;
    context.draws += RecordViewShadows(*context.commandList, view, projection, position, pass.GetTexture(0), pass.GetTexture(1), layout.camera,
                                       &triangles, false, camera->_cullingMask, nullptr, nullptr, nullptr, {},
                                       ProceduralRangeItems(*state, layout.casters));
    context.triangles += triangles;
    state->currentViewKey = 0;
    state->viewExposureAddress = 0;
}

// A partial camera's own target drawn into its rectangle of the window's scene colour.
void FrameCompositeCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    const FramePassData data = FrameReadData(pass);
    if (state == nullptr || data.row >= state->windowRows.size() || data.aux >= state->windowRows[data.row].layout.size())
        return;
    RHI::CommandList& list = *context.commandList;
    BeginColorPass(list, pass.GetTexture(1), RHI::AttachmentLoad::Load, {0.0f, 0.0f, 0.0f, 1.0f});
    FrameRecordBlit(context, *state, pass.GetTexture(0), RHI::PixelFormat::RGBA16Float, state->windowRows[data.row].layout[data.aux].rect,
                    RHI::GetTextureSamples(*context.device, pass.GetTexture(1)));
    RHI::EndRenderPass(list);
}

void FrameClearSceneCallback(PassCounters& context, const FrameGraphPass& pass)
{
    BeginColorPass(*context.commandList, pass.GetTexture(0), RHI::AttachmentLoad::Clear, {0.0f, 0.0f, 0.0f, 1.0f});
    RHI::EndRenderPass(*context.commandList);
}

// What a window camera sees of the procedural renderers and the scene-input consumers (kept in its layout),
// then its procedural view steps, before its shadows, rows and scene; false (no ranges, no steps) when the
// camera has no object. Window cameras draw the world scenes.
bool FrameAddCameraSteps(RenderState& state, uint32_t rowIndex, uint32_t cameraIndex, uint32_t width, uint32_t height, bool shadows,
                         RowViewInfo& view)
{
    CameraRowLayout& layout = state.windowRows[rowIndex].layout[cameraIndex];
    layout.procedurals = {uint32_t(state.procedural.visible.size()), 0, 0, 0};
    layout.casters = layout.procedurals;
    if (!ResolveRowView(state, 1, rowIndex, cameraIndex, float(width) / float(std::max(height, 1u)), view))
        return false;
    GatherViewVisibility(state, false, {}, {}, view.view, view.projection, view.position, view.layerMask, layout.camera, false, shadows,
                         layout.procedurals, layout.casters);
    view.procedurals = layout.procedurals;
    view.casters = layout.casters;
    AddProceduralViewSteps(state, state.frameGraph, layout.procedurals, view.view, view.projection, view.position, width, height);
    return true;
}

// The row's cameras laid out in the scene size; the scene colour is cleared first when no camera covers it.
// `scene` is the window's scene colour as the cameras draw it (multisampled when the profile asks for MSAA),
// described by `sceneDesc`; each whole-window camera gets a depth of its samples.
void FrameAddCameraPasses(RenderState& state, WindowRow& row, uint32_t rowIndex, uint16_t scene, const RHI::TextureDesc& sceneDesc)
{
    FrameGraph& graph = state.frameGraph;
    const auto width = static_cast<uint32_t>(sceneDesc.width);
    const auto height = static_cast<uint32_t>(sceneDesc.height);
    const auto sceneDepth = [&](bool sampled) {
        RHI::TextureDesc desc;
        desc.width = sceneDesc.width;
        desc.height = sceneDesc.height;
        desc.samples = sceneDesc.samples;
        desc.format = static_cast<uint8_t>(RHI::PixelFormat::D32Float);
        desc.usage = RHI::TextureUsage::DepthStencil | (sampled ? RHI::TextureUsage::Sampled : 0);
        desc.name = "SceneDepth";
        return graph.CreateTexture(desc);
    };
    std::vector<CameraLayoutInput> inputs;
    for (uint64_t handle : row.cameras)
        if (Camera* camera = FrameResolveCamera(handle))
            inputs.push_back({handle, camera->_viewportRect, camera->_priority});
    row.layout = LayoutCameraRows(inputs, width, height);
    const bool anyPartial = std::any_of(row.layout.begin(), row.layout.end(), [](const CameraRowLayout& l) { return l.partial != 0; });
    if (anyPartial)
        GetEngineShader(ShaderBlit);
    if (row.layout.empty() || row.layout.front().partial != 0)
    {
        graph.AddPass("Render.Window.SceneClear", 0, &FrameClearSceneCallback, FrameBytes(FramePassData{row.window, rowIndex, 0}));
        graph.Write(scene, RHI::ResourceState::RenderTarget);
    }
    for (uint32_t c = 0; c < row.layout.size(); ++c)
    {
        const FramePassData data{row.window, rowIndex, c};
        CameraRowLayout& layout = row.layout[c];
        const auto [firstRow, rowCount] = AppendCameraRows(state, layout.camera);
        layout.firstRow = firstRow;
        layout.rowCount = rowCount;
        RowCursor rows;
        rows.state = &state;
        rows.window = 1;
        rows.viewOrWindowRow = rowIndex;
        rows.camera = c;
        rows.firstRow = firstRow;
        rows.endRow = firstRow + rowCount;
        rows.rowName = "Render.Window.Row";
        rows.copyName = "Render.Window.ColorCopy";
        rows.prepassName = "Render.Window.Prepass";
        RowViewInfo cameraView;
        Vec3 cameraPosition;
        if (Camera* camera = FrameResolveCamera(layout.camera); camera != nullptr && camera->GetOwner() != nullptr)
            cameraPosition = camera->GetOwner()->GetWorldPosition();
        // The camera's shadows, before its rows and scene read the atlas.
        // The scene samples the atlas whether or not shadows were drawn into it.
        const ShadowGraphTextures shadowTextures = ImportShadowTextures(state, graph);
        const uint16_t shadowAtlas = shadowTextures.cascade;
        const uint16_t punctualAtlas = shadowTextures.punctual;
        const bool shadows = shadowAtlas != 0xFFFF && punctualAtlas != 0xFFFF && state.profile.shadowDistance > 0.0f;
        const bool ranged = shadows && DepthRangeUsable(state);
        // The farthest distance the camera's depth holds fits its next frames' cascades.
        const auto addDepthRange = [&](uint16_t depth, uint32_t w, uint32_t h) {
            if (RowViewInfo info; ranged && ResolveRowView(state, 1, rowIndex, c, float(w) / float(std::max(h, 1u)), info))
                AddDepthRangePass(state, "Render.Window.DepthRange", depth, layout.camera, info.projection, w, h, FrameSampleCount(state));
        };
        const uint32_t cameraWidth = layout.partial == 0 ? width : uint32_t(layout.rect.width);
        const uint32_t cameraHeight = layout.partial == 0 ? height : uint32_t(layout.rect.height);
        const bool stepping = FrameAddCameraSteps(state, rowIndex, c, cameraWidth, cameraHeight, shadows, cameraView);
        if (shadows)
        {
            graph.AddPass("Render.Window.Shadow", 0, &FrameShadowCallback, FrameBytes(data));
            WriteShadowTextures(graph, shadowTextures);
            DeclareSkinningReads(state, graph);
            if (stepping)
                DeclareProceduralReads(state, graph, layout.casters);
        }
        rows.shadowAtlas = shadowAtlas;
        rows.punctualShadowAtlas = punctualAtlas;
        // The camera's rows and scene into the colour and depth of the given size: the window's scene colour
        // for a whole-window camera, its own targets for a partial one.
        const auto addScene = [&](uint16_t color, uint16_t depth, const RHI::TextureDesc& colorDesc, uint32_t w, uint32_t h) {
            rows.color = color;
            rows.depth = depth;
            rows.colorDesc = colorDesc;
            const uint16_t ambientOcclusion = BuildRowPlans(state, graph, rows.firstRow, rows.endRow, uint64_t(w) | uint64_t(h) << 32, cameraPosition);
            const uint32_t itemInputs = ProceduralSceneInputs(rows, w, h);
            PrepareViewPrepass(rows, layout.camera, w, h, itemInputs & (SceneInputDepth | SceneInputNormals));
            layout.sceneReads = PlanSceneReads(rows, ambientOcclusion, itemInputs);
            AdvanceRows(rows, RowSceneSlot);
            graph.AddPass("Render.Window.Scene", 0, &FrameSceneCallback, FrameBytes(data));
            graph.Write(color, RHI::ResourceState::RenderTarget);
            graph.Write(depth, RHI::ResourceState::DepthWrite);
            if (stepping)
                DeclareProceduralReads(state, graph, layout.procedurals);
            DeclareSceneReads(graph, layout.sceneReads);
            DeclareSkinningReads(state, graph);
            if (shadowAtlas != 0xFFFF)
                graph.Read(shadowAtlas, RHI::ResourceState::ShaderResource);
            if (punctualAtlas != 0xFFFF)
                graph.Read(punctualAtlas, RHI::ResourceState::ShaderResource);
            addDepthRange(depth, w, h);
            AdvanceRows(rows, RowSlotCount);
        };
        if (layout.partial == 0)
        {
            addScene(scene, sceneDepth(ranged), sceneDesc, width, height);
            continue;
        }
        // A partial camera draws into its own targets (multisampled as the window's scene is), resolved
        // and composited into its rectangle.
        const ViewTargets cameraTargets = CreateViewTargets(state, uint32_t(layout.rect.width), uint32_t(layout.rect.height), ranged,
                                                            "CameraColorHDR", "CameraColorHDRMS", "CameraDepth");
        const uint16_t own = cameraTargets.color;
        addScene(own, cameraTargets.depth, cameraTargets.colorDesc, uint32_t(layout.rect.width), uint32_t(layout.rect.height));
        AddResolvePass(graph, "Render.Window.CameraResolve", own, cameraTargets.resolved, FrameBytes(data));
        graph.AddPass("Render.Window.Composite", 0, &FrameCompositeCallback, FrameBytes(data));
        graph.Read(cameraTargets.resolved, RHI::ResourceState::ShaderResource);
        graph.Write(scene, RHI::ResourceState::RenderTarget);
    }
}

void FramePresentCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    WindowTarget* target = FrameFindTarget(pass);
    if (state == nullptr || target == nullptr || target->swapChain == nullptr)
        return;
    auto* shader = dynamic_cast<ShaderAsset*>(state->engineShaders[ShaderPresentPass].shader);
    const RHI::PixelFormat format = RHI::GetSwapChainFormat(target->swapChain);
    const RHI::PipelineHandle pipeline =
        shader != nullptr ? GetPipeline(*shader, static_cast<uint8_t>(format), 0, nullptr, 1, 0, PipelineKind::Procedural, nullptr, false)
                          : RHI::PipelineHandle{};
    RecordPresentDraw(context, pass.GetTexture(0), pass.GetTexture(1), pipeline, format);
    target->presentable = 1;
}

void FrameClearCallback(PassCounters& context, const FrameGraphPass& pass)
{
    WindowTarget* target = FrameFindTarget(pass);
    if (target == nullptr)
        return;
    BeginColorPass(*context.commandList, pass.GetTexture(0), RHI::AttachmentLoad::Clear, {0.0f, 0.0f, 0.0f, 1.0f});
    RHI::EndRenderPass(*context.commandList);
    target->presentable = 1;
}

// The window's frame (drawn at its render size) scaled into the swap-chain image inside black bars.
void FrameLetterboxCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    WindowTarget* target = FrameFindTarget(pass);
    if (state == nullptr || target == nullptr || target->swapChain == nullptr)
        return;
    RHI::CommandList& list = *context.commandList;
    BeginColorPass(list, pass.GetTexture(1), RHI::AttachmentLoad::Clear, {0.0f, 0.0f, 0.0f, 1.0f});
    const uint64_t extent = RHI::GetSwapChainExtent(target->swapChain);
    FrameRecordBlit(context, *state, pass.GetTexture(0), RHI::GetSwapChainFormat(target->swapChain),
                    LetterboxViewport(target->frameWidth, target->frameHeight, static_cast<uint32_t>(extent),
                                      static_cast<uint32_t>(extent >> 32)));
    RHI::EndRenderPass(list);
    target->presentable = 1;
}

void FrameOverlayCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    WindowTarget* target = FrameFindTarget(pass);
    if (state == nullptr || state->overlay == nullptr || target == nullptr)
        return;
    const uint64_t extent = uint64_t(target->frameWidth) | uint64_t(target->frameHeight) << 32;
    context.draws += state->overlay->RenderWindow(target->window, *context.commandList, pass.GetTexture(0).Value, extent);
}

void FrameSurfacesCallback(PassCounters& context, const FrameGraphPass&)
{
    if (RenderState* state = GetState(); state != nullptr && state->overlay != nullptr)
        context.draws += state->overlay->RenderSurfaces(*context.commandList);
}

bool FrameIsCaptureFormat(RHI::PixelFormat format)
{
    return format == RHI::PixelFormat::RGBA8Unorm || format == RHI::PixelFormat::RGBA8Srgb ||
           format == RHI::PixelFormat::BGRA8Unorm || format == RHI::PixelFormat::BGRA8Srgb;
}

void FrameCaptureCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    const FramePassData data = FrameReadData(pass);
    if (state == nullptr || data.aux >= state->captures.size())
        return;
    CaptureRequest& request = state->captures[data.aux];
    RHI::Device& device = *context.device;
    const RHI::TextureHandle source = pass.GetTexture(0);
    const RHI::PixelFormat format = RHI::GetTextureFormat(device, source);
    if (!FrameIsCaptureFormat(format) || (RHI::GetTextureUsage(device, source) & RHI::TextureUsage::TransferSrc) == 0)
    {
        request.abandoned = 1;
        return;
    }
    const uint64_t extent = RHI::GetTextureExtent(device, source);
    request.width = static_cast<uint32_t>(extent);
    request.height = static_cast<uint32_t>(extent >> 32);
    RHI::BufferDesc desc;
    desc.size = uint64_t(request.width) * request.height * 4;
    desc.usage = RHI::BufferUsage::TransferDst;
    desc.memory = static_cast<uint8_t>(RHI::BufferMemory::Readback);
    desc.name = "FrameCapture";
    request.readback = RHI::CreateBufferResource(device, &desc);
    if (!request.readback)
    {
        request.abandoned = 1;
        return;
    }
    RHI::CopyTextureToBuffer(*context.commandList, source, request.readback, 0, 0, 0);
    request.format = static_cast<uint8_t>(format);
    request.copyFrame = state->frameNumber;
    request.copyRecorded = 1;
}

uint8_t FrameWantedVsync(const RenderState& state, uint64_t window)
{
    if (state.presentOverride >= 0)
        return state.presentOverride != 0 ? 1 : 0;
    if (auto* live = dynamic_cast<Window*>(ObjectRegistry::Resolve(window)))
        return live->GetVsync();
    return 1;
}

// A scene colour of the row's size, recreated when the size changes.
void FrameEnsureSceneColor(RHI::Device& device, WindowTarget& target, uint32_t width, uint32_t height)
{
    const uint64_t size = uint64_t(width) | uint64_t(height) << 32;
    if (target.sceneColor && target.sceneColorSize == size)
        return;
    if (target.sceneColor)
        RHI::DestroyResource(device, target.sceneColor);
    RHI::TextureDesc desc;
    desc.width = static_cast<int32_t>(width);
    desc.height = static_cast<int32_t>(height);
    desc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc |
                 RHI::TextureUsage::TransferDst;
    desc.name = "SceneColorHDR";
    target.sceneColor = RHI::CreateTextureResource(device, &desc);
    target.sceneColorSize = target.sceneColor ? size : 0;
    target.sceneColorLost = 1;
}

void AddWindowPasses(RenderState& state, RHI::Device& device, uint32_t windowCount, ShaderAsset* presentShader)
{
    for (uint32_t i = 0; i < windowCount; ++i)
    {
        const WindowRow& row = state.windowRows[i];
        auto* window = dynamic_cast<Window*>(ObjectRegistry::Resolve(row.window));
        if (row.window == 0 || window == nullptr)
            continue;
        const Vec2I client = window->GetClientSize();
        auto found = state.windowTargets.find(row.window);
        if (found == state.windowTargets.end())
        {
            const NativeWindowHandles handles = window->GetNativeHandles();
            RHI::SwapChainDesc desc;
            desc.window.kind = handles.valid && handles.instance != nullptr ? RHI::NativeWindow::Xlib : RHI::NativeWindow::Headless;
            desc.window.instance = handles.instance;
            desc.window.window = handles.window;
            desc.width = static_cast<uint32_t>(client.x);
            desc.height = static_cast<uint32_t>(client.y);
            desc.vsync = FrameWantedVsync(state, row.window);
            const RHI::SwapChain swapChain = RHI::CreateSwapChainForWindow(device, &desc);
            if (swapChain == nullptr)
                continue;
            WindowTarget fresh;
            fresh.swapChain = swapChain;
            fresh.window = row.window;
            found = state.windowTargets.emplace(row.window, fresh).first;
        }
        WindowTarget& target = found->second;
        target.presentable = 0;
        target.image = RHI::AcquireNextImage(target.swapChain);
        target.acquired = target.image ? 1 : 0;
        if (!target.image)
            continue;
        const uint64_t extent = RHI::GetSwapChainExtent(target.swapChain);
        const RHI::PixelFormat format = RHI::GetSwapChainFormat(target.swapChain);
        // A render size other than the extent is drawn into "WindowFrame" and letterboxed onto the image.
        const Vec2I renderSize = window->GetRenderSize();
        const bool letterbox = renderSize.x > 0 && renderSize.y > 0 && extent != (uint64_t(uint32_t(renderSize.x)) | uint64_t(uint32_t(renderSize.y)) << 32);
        if (letterbox)
        {
            const uint64_t frameSize = uint64_t(uint32_t(renderSize.x)) | uint64_t(uint32_t(renderSize.y)) << 32;
            if (!target.frame || target.frameSize != frameSize)
            {
                if (target.frame)
                    RHI::DestroyResource(device, target.frame);
                RHI::TextureDesc frameDesc;
                frameDesc.width = renderSize.x;
                frameDesc.height = renderSize.y;
                frameDesc.format = static_cast<uint8_t>(format);
                frameDesc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc;
                frameDesc.name = "WindowFrame";
                target.frame = RHI::CreateTextureResource(device, &frameDesc);
                target.frameSize = target.frame ? frameSize : 0;
            }
            GetEngineShader(ShaderBlit);
            target.frameWidth = static_cast<uint32_t>(renderSize.x);
            target.frameHeight = static_cast<uint32_t>(renderSize.y);
        }
        else
        {
            if (target.frame)
                RHI::DestroyResource(device, target.frame);
            target.frame = {};
            target.frameSize = 0;
            target.frameWidth = static_cast<uint32_t>(extent);
            target.frameHeight = static_cast<uint32_t>(extent >> 32);
        }
        const uint32_t sceneWidth = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(target.frameWidth * state.profile.renderScale)));
        const uint32_t sceneHeight = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(target.frameHeight * state.profile.renderScale)));

        FrameGraph& graph = state.frameGraph;
        const FramePassData data{row.window, i, 0};
        const uint16_t image = graph.ImportTexture(target.image, 1, RHI::ResourceState::Present);
        const bool framed = letterbox && target.frame;
        const uint16_t frame = framed ? graph.ImportTexture(target.frame, 0, RHI::ResourceState::ShaderResource) : image;
        const RHI::PipelineHandle present =
            presentShader != nullptr && !row.cameras.empty()
                ? GetPipeline(*presentShader, static_cast<uint8_t>(format), 0, nullptr, 1, 0, PipelineKind::Procedural, nullptr, false)
                : RHI::PipelineHandle{};
        if (!row.cameras.empty())
            FrameEnsureSceneColor(device, target, sceneWidth, sceneHeight);
        if (!row.cameras.empty() && target.sceneColor && present)
        {
            // The cameras draw into "SceneColorHDRMS" when the profile asks for MSAA, resolved into the
            // window's scene colour before the present pass reads it.
            const uint16_t resolved = graph.ImportTexture(target.sceneColor, 0, RHI::ResourceState::ShaderResource);
            target.sceneColorLost = 0;
            const uint32_t samples = FrameSampleCount(state);
            RHI::TextureDesc sceneDesc = ViewTargetDesc(sceneWidth, sceneHeight, samples, "SceneColorHDR");
            uint16_t scene = resolved;
            if (samples >= 2)
            {
                sceneDesc.samples = samples;
                sceneDesc.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc;
                sceneDesc.name = "SceneColorHDRMS";
                scene = graph.CreateTexture(sceneDesc);
            }
            FrameAddCameraPasses(state, state.windowRows[i], i, scene, sceneDesc);
            AddResolvePass(graph, "Render.Window.Resolve", scene, resolved, FrameBytes(data));
            graph.AddPass("Render.Window.Present", 0, &FramePresentCallback, FrameBytes(data));
            graph.Read(resolved, RHI::ResourceState::ShaderResource);
            graph.Write(frame, RHI::ResourceState::RenderTarget);
        }
        else
        {
            // No camera, or no present pipeline for this format: the image is still cleared and presented,
            // since an acquired image that is never presented stalls the next acquire.
            graph.AddPass("Render.Window.Clear", 0, &FrameClearCallback, FrameBytes(data));
            graph.Write(frame, RHI::ResourceState::RenderTarget);
        }
        if (state.overlay != nullptr)
        {
            graph.AddPass("Render.Window.Overlay", 0, &FrameOverlayCallback, FrameBytes(data));
            graph.Write(frame, RHI::ResourceState::RenderTarget);
        }
        AddCapturePasses(state, row.window, 0, frame, i);
        if (framed)
        {
            graph.AddPass("Render.Window.Letterbox", 0, &FrameLetterboxCallback, FrameBytes(data));
            graph.Read(frame, RHI::ResourceState::ShaderResource);
            graph.Write(image, RHI::ResourceState::RenderTarget);
        }
    }
}

// Every declaring renderer learns whether a view of this frame saw it and drew it.
void FrameCopyProceduralResults(RenderState& state)
{
    for (const ProceduralLists::Item& item : state.procedural.items)
        if (auto* renderer = dynamic_cast<ProceduralRenderer*>(ObjectRegistry::Resolve(item.renderer)))
        {
            renderer->seenThisFrame = item.seen;
            renderer->visible = item.visible;
        }
}

void FrameResetRows(RenderState& state)
{
    for (WindowRow& row : state.windowRows)
        row.cameras.clear();
    state.windowRowCount = 0;
}

void FrameEmptyPerFrameLists(RenderState& state)
{
    EmptyViewSubmissions(state);
    FrameResetRows(state);
}

void FrameRestoreAsset(Object* object, uint64_t, uint64_t)
{
    if (auto* texture = dynamic_cast<TextureAsset*>(object))
        texture->Upload();
    else if (auto* mesh = dynamic_cast<MeshAsset*>(object))
        mesh->Upload();
}

// Entry `level` of the ';'-separated list; empty when missing.
std::string_view FrameProfileEntry(std::string_view list, int32_t level)
{
    for (int32_t index = 0;; ++index)
    {
        const size_t end = list.find(';');
        if (index == level)
            return list.substr(0, end);
        if (end == std::string_view::npos)
            return {};
        list.remove_prefix(end + 1);
    }
}

void ResolveSelectedProfile(RenderState& state)
{
    const GraphicsSettings* settings = state.graphicsSettings;
    const int32_t level = settings != nullptr ? settings->qualityLevel : -1;
    const auto release = [&state] {
        if (Asset* held = dynamic_cast<Asset*>(ObjectRegistry::Resolve(state.selectedProfile)))
        {
            AssetDatabase::ReleaseRef(held);
            state.selectedProfile = 0;
            state.selectedProfileGuid = {};
            state.configDirty = 0;
        }
    };
    const std::string_view entry = level >= 0 && settings != nullptr ? FrameProfileEntry(settings->qualityProfiles, level) : std::string_view{};
    if (entry.empty())
        return release();
    const Guid guid = Guid::Parse(entry);
    if (guid.IsZero())
    {
        if (!(state.lastRefusedEntry == Guid{1, 1}))
            QF_LOG_AT(LogLevel::Warn, FrameCategory, FrameFile, __LINE__, "ResolveSelectedProfile",
                      "[Graphics] qualityProfiles entry {} isn't an asset guid (using the built-in profile)", level);
        state.lastRefusedEntry = {1, 1};
        return release();
    }
    if (guid == state.selectedProfileGuid && ObjectRegistry::Resolve(state.selectedProfile) != nullptr)
    {
        state.configDirty = 0;
        return;
    }
    Asset* product = AssetDatabase::LoadProduct(guid);
    if (auto* profile = dynamic_cast<GraphicsProfile*>(product))
    {
        if (!(state.selectedProfileGuid == guid))
            if (Asset* held = dynamic_cast<Asset*>(ObjectRegistry::Resolve(state.selectedProfile)))
                AssetDatabase::ReleaseRef(held);
        state.selectedProfile = profile->GetHandle();
        state.selectedProfileGuid = guid;
        state.lastRefusedEntry = {};
        state.configDirty = 0;
        return;
    }
    if (product != nullptr)
    {
        // Warned once per guid, as the other refusals are.
        if (!(state.lastRefusedEntry == guid))
            QF_LOG_AT(LogLevel::Warn, FrameCategory, FrameFile, __LINE__, "ResolveSelectedProfile",
                      "[Graphics] quality level {} uses '{}' (not a GraphicsProfile)", level, guid.ToString());
        AssetDatabase::ReleaseRef(product);
    }
    else if (!(state.lastRefusedEntry == guid))
        QF_LOG_AT(LogLevel::Warn, FrameCategory, FrameFile, __LINE__, "ResolveSelectedProfile",
                  "[Graphics] quality level {} uses '{}' (the asset database can't load it yet)", level, guid.ToString());
    state.lastRefusedEntry = guid;
    release();
}

void ReconcileGraphicsConfig(RenderState& state)
{
    const GraphicsProfile* source = dynamic_cast<GraphicsProfile*>(ObjectRegistry::Resolve(state.selectedProfile));
    if (source == nullptr)
        source = state.defaultProfile;
    if (source == nullptr || state.activeProfile == nullptr)
        return;
    uint8_t highest = 0;
    bool differs = false;
    for (const GraphicsProfileField& field : GraphicsProfile::Fields())
    {
        if ((field.flags & GraphicsProfileField::Configures) == 0)
            continue;
        if (std::memcmp(field.value(*state.activeProfile), field.value(*source), field.size) != 0)
        {
            differs = true;
            highest = std::max(highest, field.changeLevel);
        }
    }
    if (!differs)
        return;
    if (highest > 1 && state.device != nullptr)
        RHI::WaitIdle(*state.device);
    for (const GraphicsProfileField& field : GraphicsProfile::Fields())
        if ((field.flags & GraphicsProfileField::Configures) != 0)
            std::memcpy(const_cast<void*>(field.value(*state.activeProfile)), field.value(*source), field.size);
    ApplyProfile(*state.activeProfile);
    RebuildShadowAtlases();
    QF_LOG_AT(LogLevel::Info, FrameCategory, FrameFile, __LINE__, "ReconcileGraphicsConfig",
              "quality level {}: {}x MSAA, render scale {:.2f}, {}-texel shadow atlas",
              state.graphicsSettings != nullptr ? state.graphicsSettings->qualityLevel : -1, state.profile.msaa,
              state.profile.renderScale, state.profile.shadowDistance > 0.0f ? state.profile.shadowAtlasSize : 1);
}

// The window's row of this frame, appended when it has none.
WindowRow& FrameWindowRow(RenderState& state, uint64_t window)
{
    uint32_t index = 0;
    while (index < state.windowRowCount && state.windowRows[index].window != window)
        ++index;
    if (index == state.windowRowCount)
    {
        if (state.windowRows.size() <= index)
            state.windowRows.emplace_back();
        state.windowRows[index].window = window;
        state.windowRows[index].viewId = 0;
        state.windowRows[index].cameras.clear();
        ++state.windowRowCount;
    }
    return state.windowRows[index];
}

// The window rows: every registered camera into its target window (the main window when its own is gone).
void GatherWindowRows(RenderState& state)
{
    FrameResetRows(state);
    if (state.windowRenderingEnabled == 0)
        return;
    for (uint64_t handle : state.cameras)
    {
        Camera* camera = FrameResolveCamera(handle);
        if (camera == nullptr)
            continue;
        uint64_t windowHandle = camera->_targetWindow.Value;
        auto* window = dynamic_cast<Window*>(ObjectRegistry::Resolve(windowHandle));
        if (window == nullptr)
        {
            windowHandle = WindowSystem::GetMainWindow();
            window = dynamic_cast<Window*>(ObjectRegistry::Resolve(windowHandle));
        }
        if (window == nullptr || window->IsMinimized())
            continue;
        const Vec2I client = window->GetClientSize();
        if (client.x <= 0 || client.y <= 0)
            continue;
        FrameWindowRow(state, windowHandle).cameras.push_back(handle);
    }
    // Windows that show only UI get a row of their own.
    if (state.overlay != nullptr)
    {
        state.overlayWindows.clear();
        state.overlay->CollectWindows(state.overlayWindows);
        for (uint64_t handle : state.overlayWindows)
        {
            auto* window = dynamic_cast<Window*>(ObjectRegistry::Resolve(handle));
            if (window == nullptr || window->IsMinimized())
                continue;
            const Vec2I client = window->GetClientSize();
            if (client.x > 0 && client.y > 0)
                FrameWindowRow(state, handle);
        }
    }
    // A window with a pending capture is drawn even without a camera (cleared), so its image arrives.
    for (const CaptureRequest& request : state.captures)
    {
        if (request.window == 0 || request.viewId != 0 || request.copyRecorded != 0 || request.abandoned != 0)
            continue;
        auto* window = dynamic_cast<Window*>(ObjectRegistry::Resolve(request.window));
        if (window == nullptr || window->IsMinimized())
            continue;
        const Vec2I client = window->GetClientSize();
        if (client.x > 0 && client.y > 0)
            FrameWindowRow(state, request.window);
    }
}
} // namespace

void AddCapturePasses(RenderState& state, uint64_t window, uint32_t viewId, uint16_t target, uint32_t row)
{
    for (uint32_t i = 0; i < state.captures.size(); ++i)
    {
        CaptureRequest& request = state.captures[i];
        if (request.copyRecorded != 0 || request.abandoned != 0 || request.claimed != 0)
            continue;
        if (viewId != 0 ? request.viewId != viewId : (request.window != window || request.viewId != 0))
            continue;
        request.claimed = 1;
        const FramePassData data{window, row, i};
        state.frameGraph.AddPass("Render.Capture", 0, &FrameCaptureCallback, FrameBytes(data));
        state.frameGraph.Read(target, RHI::ResourceState::TransferSrc);
        state.frameGraph.Write(state.frameGraph.CreateBuffer(1), RHI::ResourceState::UnorderedAccess);
    }
}

Color CamerasClearColor(std::span<const uint64_t> cameras)
{
    Color clear{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t best = INT32_MIN;
    for (uint64_t handle : cameras)
        if (Camera* camera = FrameResolveCamera(handle); camera != nullptr && camera->_priority >= best)
        {
            best = camera->_priority;
            clear = camera->_clearColor;
        }
    return clear;
}

std::vector<CameraRowLayout> LayoutCameraRows(std::span<const CameraLayoutInput> cameras, uint32_t width, uint32_t height)
{
    std::vector<CameraRowLayout> rows;
    std::vector<int32_t> priorities;
    for (const CameraLayoutInput& input : cameras)
    {
        const float x = std::clamp(input.viewport.x, 0.0f, 1.0f);
        const float y = std::clamp(input.viewport.y, 0.0f, 1.0f);
        const float w = std::clamp(input.viewport.width, 0.0f, 1.0f);
        const float h = std::clamp(input.viewport.height, 0.0f, 1.0f);
        const auto left = static_cast<int32_t>(std::lround(x * width));
        const auto right = static_cast<int32_t>(std::lround((x + w) * width));
        const auto top = static_cast<int32_t>(std::lround((1.0f - (y + h)) * height));
        const auto bottom = static_cast<int32_t>(std::lround((1.0f - y) * height));
        CameraRowLayout row;
        row.camera = input.camera;
        row.rect = {left, top, std::max(0, right - left), std::max(0, bottom - top)};
        if (row.rect.width == 0 || row.rect.height == 0)
            continue;
        row.partial = row.rect.x == 0 && row.rect.y == 0 && uint32_t(row.rect.width) == width && uint32_t(row.rect.height) == height ? 0 : 1;
        rows.push_back(row);
        priorities.push_back(input.priority);
    }
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return priorities[a] < priorities[b]; });
    std::vector<CameraRowLayout> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order)
        sorted.push_back(rows[i]);
    return sorted;
}

void BeginColorPass(RHI::CommandList& list, RHI::TextureHandle texture, RHI::AttachmentLoad load, const float (&clear)[4])
{
    RHI::ColorAttachment color;
    color.texture = texture;
    color.load = static_cast<uint8_t>(load);
    std::memcpy(color.clear, clear, sizeof(color.clear));
    RHI::RenderPassDesc desc;
    desc.colors = &color;
    desc.colorCount = 1;
    RHI::BeginRenderPass(list, &desc);
}

RHI::Rect LetterboxViewport(uint32_t frameWidth, uint32_t frameHeight, uint32_t extentWidth, uint32_t extentHeight)
{
    if (frameWidth == 0 || frameHeight == 0 || extentWidth == 0 || extentHeight == 0)
        return {0, 0, static_cast<int32_t>(extentWidth), static_cast<int32_t>(extentHeight)};
    const double scale = std::min(double(extentWidth) / frameWidth, double(extentHeight) / frameHeight);
    const auto width = std::min<uint32_t>(extentWidth, static_cast<uint32_t>(std::lround(frameWidth * scale)));
    const auto height = std::min<uint32_t>(extentHeight, static_cast<uint32_t>(std::lround(scale * frameHeight)));
    return {static_cast<int32_t>((extentWidth - width) / 2), static_cast<int32_t>((extentHeight - height) / 2),
            static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

void RecordPresentDraw(PassCounters& context, RHI::TextureHandle source, RHI::TextureHandle target,
                       RHI::PipelineHandle pipeline, RHI::PixelFormat targetFormat, int32_t tonemap)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    RHI::CommandList& list = *context.commandList;
    BeginColorPass(list, target, pipeline ? RHI::AttachmentLoad::DontCare : RHI::AttachmentLoad::Clear, {0.0f, 0.0f, 0.0f, 1.0f});
    if (pipeline)
    {
        FrameFullViewport(list, *context.device, target);
        RHI::SetPipeline(list, pipeline);
        RHI::TransientSetWriter writer;
        RHI::CreateTransientSet(writer, *context.device, pipeline, 1);
        writer.SetTexture(0, source).SetSampler(1, state->linearClampSampler);
        RHI::BindTransientSet(list, 1, writer.Commit());
        const bool srgbTarget = targetFormat == RHI::PixelFormat::RGBA8Srgb || targetFormat == RHI::PixelFormat::BGRA8Srgb;
        const uint32_t mode = (tonemap < 0 ? uint32_t(state->profile.tonemap) : uint32_t(tonemap)) | (srgbTarget ? 0x100u : 0u);
        RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&mode), sizeof(mode)});
        RHI::Draw(list, 3, 1);
        ++context.draws;
    }
    RHI::EndRenderPass(list);
}

std::span<const uint64_t> GetCameras()
{
    RenderState* state = GetState();
    return state != nullptr ? std::span<const uint64_t>(state->cameras) : std::span<const uint64_t>{};
}

void SetOverlay(IWindowOverlay* overlay)
{
    if (RenderState* state = GetState())
        state->overlay = overlay;
}

uint8_t GetColorSpace() { return GetState() != nullptr ? GetState()->colorSpace : 0; }

bool RecoverDevice()
{
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr)
        return false;
    RHI::Device& device = *state->device;
    if (!RHI::Recover(device))
        return false;
    ReleasePipelines();
    WriteDepthRangeSeed(*state); // the rebuilt seed buffer starts empty
    for (DepthRangeSlot& slot : state->depthRangeSlots)
        slot = {};
    constexpr std::array<std::array<uint8_t, 4>, 5> colors{{
        {255, 255, 255, 255}, {0, 0, 0, 255}, {128, 128, 255, 255}, {0, 0, 0, 0}, {128, 128, 128, 255}}};
    for (uint8_t shape = 0; shape < 5; ++shape)
        for (uint8_t color = 0; color < 5; ++color)
            if (state->fallbackTextures[shape][color])
                for (uint32_t layer = 0; layer < (shape >= 3 ? 6u : 1u); ++layer)
                    RHI::UploadTexture(device, state->fallbackTextures[shape][color], colors[color], 0, layer);
    FillDefaultTextures();
    for (ProceduralSkyRecord& sky : state->proceduralSkies)
        sky.hash = 0; // the rebuilt cube is empty: fill it again on its next use
    state->probeArrayResolution = 0; // the rebuilt probe array is empty: the next frame fills it again
    for (SkyCaptureRecord& sky : state->skyCaptures)
    {
        sky.valid = 0; // the rebuilt cubes are empty: capture them again
        sky.pending[0] = sky.pending[1] = 0;
    }
    // The rebuilt view targets hold nothing: a view is cleared again before its first use, and its
    // colours aren't read back until it is drawn again.
    for (auto& [id, view] : state->views)
    {
        view.firstImage = 0;
        view.colorLost = 1;
        view.hdrLost = view.hdr ? 1 : 0;
    }
    for (auto& [window, target] : state->windowTargets)
        target.sceneColorLost = 1;
    ObjectRegistry::ForEach(&FrameRestoreAsset, 0);
    if (RHI::IsDeviceLost(device))
        return false;
    EventBus::Get().Publish(GraphicsDeviceRestoredEvent{});
    return true;
}

void BuildFrameGraph(RenderState& state, RHI::Device& device, uint32_t windowCount, ShaderAsset* presentShader)
{
    state.frameGraph.Reset(device);
    // Volumes of passes that went away.
    for (auto it = state.ownerTargets.begin(); it != state.ownerTargets.end();)
        if (dynamic_cast<RenderPass*>(ObjectRegistry::Resolve(it->first)) == nullptr)
        {
            if (it->second.texture)
                RHI::DestroyResource(device, it->second.texture);
            it = state.ownerTargets.erase(it);
        }
        else
            ++it;
    for (CaptureRequest& request : state.captures)
        request.claimed = 0;
    FramePasses::DeclareAll(state.frameGraph);
    AddSkinningPasses(state, device);
    TrackSkyCaptures(state, device);
    MarkSkyDemand(state, windowCount);
    AddSkyPasses(state, device, state.frameGraph);
    // Camera depth requests nobody repeated for a while are forgotten.
    ReleaseCameraDepths(state, false);
    DeclareProceduralRenderers(state);
    CollectSceneInputConsumers(state);
    AddViewPasses(state, device, presentShader);
    if (state.overlay != nullptr && state.overlay->HasSurfaces())
    {
        // The UI's offscreen surfaces are its own business: a kept marker keeps the pass.
        state.frameGraph.AddPass("Render.Offscreen", 0, &FrameSurfacesCallback);
        state.frameGraph.Write(state.frameGraph.CreateBuffer(1), RHI::ResourceState::UnorderedAccess);
    }
    AddWindowPasses(state, device, windowCount, presentShader);
}

void RenderAll(void*, void*)
{
    RenderState* statePointer = GetState();
    if (statePointer == nullptr || statePointer->available == 0)
        return;
    RenderState& state = *statePointer;
    RHI::Device& device = *state.device;
    const uint64_t pumped = WindowSystem::GetFrameStartTick();
    const uint64_t frameStartTick = pumped != 0 ? pumped : Time::Now();
    state.presentStats = {};
    if (RHI::IsDeviceLost(device) && !RecoverDevice())
    {
        FrameEmptyPerFrameLists(state);
        return;
    }

    if (state.graphicsSettings != nullptr && Screen::HasGameWindow())
    {
        const VSyncMode vsync = state.graphicsSettings->vsync;
        state.presentOverride = vsync == VSyncMode::On ? 1 : vsync == VSyncMode::Off ? 0 : -1;
    }
    else
        state.presentOverride = -1;
    for (auto& [window, target] : state.windowTargets)
    {
        if (target.swapChain == nullptr)
            continue;
        const uint8_t wanted = FrameWantedVsync(state, window);
        if (wanted != RHI::GetSwapChainVsync(target.swapChain))
            RHI::ResizeSwapChain(target.swapChain, RHI::GetSwapChainExtent(target.swapChain), wanted);
    }
    if (state.configDirty != 0)
        ResolveSelectedProfile(state);
    ReconcileGraphicsConfig(state);
    DrainHotReloads(state);
    ReconcileReflectionProbeArray(state);

    GatherWindowRows(state);
    const uint32_t windowCount = state.windowRowCount;
    bool viewWaits = false;
    for (const auto& [id, view] : state.views)
        viewWaits = viewWaits || (view.color && view.firstImage == 0);
    bool anyCamera = false;
    for (uint32_t i = 0; i < windowCount; ++i)
        anyCamera = anyCamera || !state.windowRows[i].cameras.empty();
    const bool surfaces = state.overlay != nullptr && state.overlay->HasSurfaces();
    if (windowCount == 0 && state.captures.empty() && state.submittedViews.empty() && state.captureViewRows.empty() && !viewWaits &&
        !surfaces)
    {
        state.frameDrawCounts = 0;
        state.lastShadowCounters = std::exchange(state.shadowCounters, {});
        state.lastProceduralCounters = std::exchange(state.proceduralCounters, {});
        FrameEmptyPerFrameLists(state);
        return;
    }
    auto* presentShader = dynamic_cast<ShaderAsset*>(state.engineShaders[ShaderPresentPass].shader);
    if (presentShader == nullptr && (anyCamera || !state.submittedViews.empty() || !state.captureViewRows.empty()))
    {
        QF_LOG_AT(LogLevel::Warn, FrameCategory, FrameFile, __LINE__, "RenderAll", "present shader unavailable. Skipping the frame");
        FrameEmptyPerFrameLists(state);
        return;
    }

    RHI::CommandList& list = RHI::BeginFrame(device);
    ++state.frameNumber;
    DropStaleShadowHistory(state.shadowRequestHistory, state.frameNumber);
    WriteViewExposures(state);
    RefreshLodGroups(state);
    CompleteDepthRanges(state);
    CompletePicks(state);
    CompleteSkyReadbacks(state);
    DeliverCaptures(state);
    BuildFrameGraph(state, device, windowCount, presentShader);
    FrameCopyProceduralResults(state);
    state.frameGraph.Compile();
    PassCounters counters;
    counters.commandList = &list;
    counters.device = &device;
    state.frameGraph.Execute(counters);
    RHI::EndFrame(device);

    state.presentedSwapChains.clear();
    float lowestRefresh = 0.0f;
    for (uint32_t i = 0; i < windowCount; ++i)
    {
        const auto found = state.windowTargets.find(state.windowRows[i].window);
        if (found == state.windowTargets.end() || found->second.acquired == 0)
            continue;
        WindowTarget& target = found->second;
        target.acquired = 0;
        RHI::Present(target.swapChain);
        ++state.presentStats.windowsPresented;
        state.presentedSwapChains.push_back(target.swapChain);
        if (RHI::GetSwapChainVsync(target.swapChain) != 0)
            ++state.presentStats.windowsPresentedWithVsync;
        const float refresh = WindowSystem::GetWindowRefreshRate(target.window);
        if (refresh > 0.0f && (lowestRefresh == 0.0f || refresh < lowestRefresh))
            lowestRefresh = refresh;
    }
    if (!state.presentedSwapChains.empty())
        state.presentStats.paceResult = RHI::PaceFrames(device, state.presentedSwapChains,
                                                        1.0 / (lowestRefresh > 0.0f ? lowestRefresh : 60.0f), frameStartTick);
    state.frameDrawCounts = uint64_t(counters.draws) | uint64_t(counters.triangles) << 32;
    state.lastShadowCounters = std::exchange(state.shadowCounters, {});
    state.lastProceduralCounters = std::exchange(state.proceduralCounters, {});
    FrameEmptyPerFrameLists(state);
}
} // namespace Quillfern::RenderSystem

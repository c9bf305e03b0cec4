// Debug views of a submitted view: its prepass normals or depth shown in place of its colour
// (DebugView), and a shadow atlas shown in a square at its top-left corner (DebugOverlay).
#include "RenderState.h"

#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
struct DebugViewPassData
{
    uint32_t viewId = 0;
    uint8_t mode = 0;
};

// A full-screen or quad draw of an engine shader over the target with the view's constants and the view
// textures in set 0, the source texture (when given) and the clamp sampler in set 1 and the push block; the
// draw calls recorded. Nothing is drawn before the view's scene pass filled its constants.
uint32_t DebugViewsDraw(RenderState& state, PassCounters& counters, uint32_t id, const SubmittedView& view, RHI::TextureHandle target,
                        const ViewSetTextures& viewTextures, RHI::TextureHandle source, std::span<const uint8_t> push, uint32_t vertices)
{
    auto* shader = dynamic_cast<ShaderAsset*>(state.engineShaders[id].shader);
    const RHI::PipelineHandle pipeline =
        shader != nullptr ? GetPipeline(*shader, uint8_t(RHI::PixelFormat::RGBA16Float), 0, nullptr,
                                        RHI::GetTextureSamples(*counters.device, target), 0, PipelineKind::Procedural, nullptr, false)
                          : RHI::PipelineHandle{};
    if (!pipeline || view.sceneConstants.mapped == nullptr)
        return 0;
    RHI::CommandList& list = *counters.commandList;
    BeginColorPass(list, target, RHI::AttachmentLoad::Load, {0.0f, 0.0f, 0.0f, 1.0f});
    SetTargetViewport(list, *counters.device, target);
    RHI::SetPipeline(list, pipeline);
    bool bound = CommitViewSet(state, list, pipeline, *shader, view.sceneConstants, viewTextures);
    if (bound && source)
    {
        RHI::TransientSetWriter writer;
        RHI::CreateTransientSet(writer, *counters.device, pipeline, 1);
        writer.SetTexture(0, source).SetSampler(1, state.linearClampSampler);
        bound = CommitAndBindSet(list, writer, 1);
    }
    uint32_t draws = 0;
    if (bound)
    {
        RHI::PushConstants(list, push);
        RHI::Draw(list, vertices, 1);
        draws = 1;
    }
    RHI::EndRenderPass(list);
    return draws;
}

void DebugViewCallback(PassCounters& counters, const FrameGraphPass& record)
{
    RenderState* state = GetState();
    DebugViewPassData data;
    std::memcpy(&data, record.userData, sizeof(data));
    const SubmittedView* view = state != nullptr ? FindSubmittedView(*state, data.viewId) : nullptr;
    if (view == nullptr)
        return;
    struct
    {
        uint32_t mode;
        uint32_t orthographic;
        float a, b;
        float colors[4][4];
    } push{};
    static_assert(sizeof(push) == 80);
    push.mode = data.mode;
    // Reversed depth back to view distance: a / (d + b) in perspective, a * d + b orthographic.
    const Mat4& p = view->projection;
    const float m22 = p.m[10], m23 = p.m[11], m32 = p.m[14];
    if (std::fabs(m23) > 1e-6f)
    {
        push.a = m32;
        push.b = -m22;
    }
    else
    {
        push.orthographic = 1;
        push.a = std::fabs(m22) <= 1e-9f ? 0.0f : 1.0f / m22;
        push.b = -m32 * push.a;
    }
    const float colors[4][4] = {{0.9f, 0.22f, 0.22f, 1}, {0.28f, 0.8f, 0.32f, 1}, {0.3f, 0.5f, 0.95f, 1}, {0.92f, 0.82f, 0.25f, 1}};
    std::memcpy(push.colors, colors, sizeof(colors));
    if (!record.GetTexture(0))
        return;
    counters.draws += DebugViewsDraw(*state, counters, ShaderDebugView, *view, record.GetTexture(1), {}, record.GetTexture(0),
                                     {reinterpret_cast<const uint8_t*>(&push), sizeof(push)}, 3);
}

void DebugOverlayCallback(PassCounters& counters, const FrameGraphPass& record)
{
    RenderState* state = GetState();
    DebugViewPassData data;
    std::memcpy(&data, record.userData, sizeof(data));
    const SubmittedView* view = state != nullptr ? FindSubmittedView(*state, data.viewId) : nullptr;
    if (view == nullptr)
        return;
    const uint64_t extent = RHI::GetTextureExtent(*counters.device, record.GetTexture(1));
    const auto width = std::max(1u, uint32_t(extent));
    const auto height = std::max(1u, uint32_t(extent >> 32));
    struct
    {
        float rect[4];
        uint32_t mode;
        uint32_t grid;
        float side;
        uint32_t reserved;
    } push{};
    static_assert(sizeof(push) == 32);
    const std::array<float, 4> rect = DebugOverlayRect(width, height);
    std::memcpy(push.rect, rect.data(), sizeof(push.rect));
    push.mode = data.mode;
    // The cascade atlas is split into a 2 x 2 grid of tiles from two cascades on.
    push.grid = data.mode == 1 && view->cascadeCount != 0 ? (view->cascadeCount < 2 ? 1u : 2u) : 0u;
    push.side = 0.3f * float(std::min(width, height));
    // The atlas the pass reads reaches the shader through the view set, in its own binding.
    const RHI::TextureHandle atlas = record.GetTexture(0);
    if (!atlas)
        return;
    ViewSetTextures textures;
    textures.shadow = data.mode == 2 ? SceneShadowTexture(*state) : atlas;
    textures.punctualShadow = data.mode == 2 ? atlas : state->punctualShadowAtlas;
    counters.draws += DebugViewsDraw(*state, counters, ShaderDebugOverlay, *view, record.GetTexture(1), textures, {},
                                     {reinterpret_cast<const uint8_t*>(&push), sizeof(push)}, 6);
}
} // namespace

void SetTargetViewport(RHI::CommandList& list, RHI::Device& device, RHI::TextureHandle target)
{
    const uint64_t extent = RHI::GetTextureExtent(device, target);
    const RHI::Rect rect{0, 0, int32_t(uint32_t(extent)), int32_t(uint32_t(extent >> 32))};
    RHI::SetViewport(list, &rect);
    RHI::SetScissor(list, &rect);
}

std::array<float, 4> DebugOverlayRect(uint32_t width, uint32_t height)
{
    const float m = float(std::min(width, height));
    const float w = float(std::max(width, 1u)), h = float(std::max(height, 1u));
    return {-1.0f + 0.04f * m / w, 1.0f - 0.04f * m / h, -1.0f + 0.64f * m / w, 1.0f - 0.64f * m / h};
}

void AddViewDebugViewPass(RenderState& state, uint32_t viewId, uint16_t color, uint16_t inspected)
{
    const SubmittedView* view = FindSubmittedView(state, viewId);
    if (view == nullptr || view->debugView == 0 || inspected == 0xFFFF || GetEngineShader(ShaderDebugView) == nullptr)
        return;
    const DebugViewPassData data{viewId, view->debugView};
    state.frameGraph.AddPass("Render.View.DebugView", 0, &DebugViewCallback, {reinterpret_cast<const uint8_t*>(&data), sizeof(data)});
    state.frameGraph.Read(inspected, RHI::ResourceState::ShaderResource);
    state.frameGraph.Write(color, RHI::ResourceState::RenderTarget);
}

void AddViewDebugOverlayPass(RenderState& state, uint32_t viewId, uint16_t color)
{
    const SubmittedView* view = FindSubmittedView(state, viewId);
    if (view == nullptr || view->debugOverlay == 0 || GetEngineShader(ShaderDebugOverlay) == nullptr)
        return;
    const RHI::TextureHandle atlas = view->debugOverlay == 2 ? state.punctualShadowAtlas : SceneShadowTexture(state);
    if (!atlas)
        return;
    const DebugViewPassData data{viewId, view->debugOverlay};
    const uint16_t source = state.frameGraph.ImportTexture(atlas, 0, RHI::ResourceState::Undefined);
    state.frameGraph.AddPass("Render.View.DebugOverlay", 0, &DebugOverlayCallback, {reinterpret_cast<const uint8_t*>(&data), sizeof(data)});
    state.frameGraph.Read(source, RHI::ResourceState::ShaderResource);
    state.frameGraph.Write(color, RHI::ResourceState::RenderTarget);
}
} // namespace Quillfern::RenderSystem

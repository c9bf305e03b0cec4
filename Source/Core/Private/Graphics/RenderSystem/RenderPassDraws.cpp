// Pass draws: a bare shader or a material drawn over a pass's targets with the globals at set 0 and the
// pass inputs (view record, scene textures, pass inputs) at set 2, the full-screen triangle, the view's
// objects replayed into the pass, and the copy of a colour target into an HDR target.
#include "RenderState.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace Quillfern
{
namespace RenderSystem
{
namespace
{
constexpr const char* PassDrawCategory = "Graphics";
constexpr const char* PassDrawFile = "Source/Core/Private/Graphics/RenderSystem";

bool PassDrawDeclaresSet(const ShaderAsset& shader, uint32_t set)
{
    return std::any_of(shader.bindings.begin(), shader.bindings.end(), [set](const ShaderBindingEntry& b) { return b.set == set; });
}

// A set-0 binding numbered 0 to 9: the per-view resources a pass has no view for.
bool PassDrawReadsView(const ShaderAsset& shader)
{
    return std::any_of(shader.bindings.begin(), shader.bindings.end(),
                       [](const ShaderBindingEntry& b) { return b.set == 0 && b.binding <= 9; });
}

// Begins the pass on the context's targets (loaded) and sets the pipeline.
void PassDrawBegin(const PassContext& context, RHI::CommandList& list, RHI::PipelineHandle pipeline)
{
    BeginTargetPass(list, context.colorTarget, context.depthTarget, uint8_t(RHI::AttachmentLoad::Load), nullptr, context.width,
                    context.height);
    RHI::SetPipeline(list, pipeline);
}


// Set 0 of a pass draw: only the globals, when the shader declares set 0 at all.
bool PassDrawBindGlobals(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const ShaderAsset& shader)
{
    if (!PassDrawDeclaresSet(shader, 0))
        return true;
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *state.device, pipeline, 0);
    BindGlobalSet(state, *state.device, writer, shader);
    return CommitAndBindSet(list, writer, 0);
}

// The sets, push bytes and draw of an already begun pass; false (the pass ended, nothing drawn) when a
// declared set can't be made.
bool PassDrawFinish(RenderState& state, PassContext& context, RHI::CommandList& list, RHI::PipelineHandle pipeline,
                    const ShaderAsset& shader, const MaterialBinding* material, std::span<const uint8_t> push, uint32_t vertices,
                    uint32_t instances)
{
    const PassViewInputs view{context.view, context.projection, context.width, context.height};
    const bool bound = PassDrawBindGlobals(state, list, pipeline, shader) &&
                       (material == nullptr || BindMaterialSet(state, list, pipeline, *material)) &&
                       BindPassInputs(state, list, pipeline, shader, context.inputs, view);
    if (!bound)
    {
        RHI::EndRenderPass(list);
        return false;
    }
    if (!push.empty())
        RHI::PushConstants(list, push);
    RHI::Draw(list, vertices, instances);
    RHI::EndRenderPass(list);
    ++context.counters->draws;
    return true;
}
} // namespace

void BeginTargetPass(RHI::CommandList& list, RHI::TextureHandle color, RHI::TextureHandle depth, uint8_t load, const float* clear,
                     uint32_t width, uint32_t height)
{
    RHI::ColorAttachment colorAttachment;
    colorAttachment.texture = color;
    colorAttachment.load = load;
    if (clear != nullptr)
        std::copy(clear, clear + 4, colorAttachment.clear);
    RHI::DepthAttachment depthAttachment;
    depthAttachment.texture = depth;
    depthAttachment.load = load;
    depthAttachment.clearDepth = 0.0f;
    RHI::RenderPassDesc pass;
    pass.colors = color ? &colorAttachment : nullptr;
    pass.colorCount = color ? 1 : 0;
    pass.depth = depth ? &depthAttachment : nullptr;
    RHI::BeginRenderPass(list, &pass);
    const RHI::Rect rect{0, 0, int32_t(width), int32_t(height)};
    RHI::SetViewport(list, &rect);
    RHI::SetScissor(list, &rect);
}

PipelineKind GraphicsKindOf(const ShaderAsset& shader)
{
    return shader.templateKind == uint8_t(ShaderTemplate::None) ? PipelineKind::Procedural : PipelineKind::Surface;
}

bool BindPassInputs(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                    const RHI::TextureHandle (&inputs)[PassInputCount], const PassViewInputs& view)
{
    if (!PassDrawDeclaresSet(shader, 2))
        return true;
    static constexpr std::array<std::string_view, PassInputCount> names{"qfnSceneColor", "qfnSceneDepth", "qfnSceneNormals",
                                                                        "qfnPassInput0", "qfnPassInput1", "qfnPassVolume"};
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *state.device, pipeline, 2);
    for (const ShaderNamedBinding& named : shader.namedBindings)
    {
        if (named.set != 2)
            continue;
        switch (RHI::BindingKind(named.kind))
        {
        case RHI::BindingKind::UniformBuffer:
            if (named.name == "qfnViewRecord" || named.name == "type.qfnViewRecord")
            {
                const RHI::UploadAllocation upload = RHI::AllocateUpload(*state.device, sizeof(ViewRecord), 256);
                if (upload.mapped == nullptr)
                    return false; // never drawn with its view record unbound
                BuildViewRecord(state, *static_cast<ViewRecord*>(upload.mapped), view.view, view.projection, view.width, view.height);
                writer.SetBuffer(named.binding, upload.buffer, upload.offset, sizeof(ViewRecord));
            }
            break;
        case RHI::BindingKind::Texture: {
            RHI::TextureHandle texture;
            for (size_t i = 0; i < names.size(); ++i)
                if (named.name == names[i] && inputs[i].Index() != 0)
                    texture = inputs[i];
            // A missing input reads black of the binding's own shape: a 2D image can't stand in for a cube or volume.
            writer.SetTexture(named.binding, texture ? texture : GetFallbackTexture(state, named.dimension, FallbackTexel::Black));
            break;
        }
        case RHI::BindingKind::Sampler:
            writer.SetSampler(named.binding, state.presentClampSampler);
            break;
        default:
            break;
        }
    }
    return CommitAndBindSet(list, writer, 2);
}

uint32_t CopyToHdrTarget(RHI::CommandList& list, RHI::TextureHandle source, RHI::TextureHandle target, bool resolve)
{
    RenderState* state = GetState();
    if (resolve)
    {
        RHI::ResolveTexture(list, source, target);
        return 0; // a resolve is no draw
    }
    if (state == nullptr || state->device == nullptr)
        return 0;
    auto* blit = dynamic_cast<ShaderAsset*>(state->engineShaders[ShaderBlit].shader); // never loaded from here
    if (blit == nullptr)
        return 0;
    const RHI::PipelineHandle pipeline = GetPipeline(*blit, uint8_t(RHI::PixelFormat::RGBA16Float), 0, nullptr, 1, 0,
                                                     GraphicsKindOf(*blit), nullptr, false);
    if (!pipeline)
        return 0;
    RHI::ColorAttachment color;
    color.texture = target;
    color.load = uint8_t(RHI::AttachmentLoad::DontCare);
    RHI::RenderPassDesc pass;
    pass.colors = &color;
    pass.colorCount = 1;
    RHI::BeginRenderPass(list, &pass);
    RHI::SetPipeline(list, pipeline);
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *state->device, pipeline, 1);
    writer.SetTexture(0, source);
    writer.SetSampler(1, state->presentClampSampler);
    VkDescriptorSet set = writer.Commit();
    uint32_t draws = 0;
    if (set != nullptr)
    {
        RHI::BindTransientSet(list, 1, set);
        RHI::Draw(list, 3, 1);
        draws = 1;
    }
    RHI::EndRenderPass(list);
    return draws;
}
} // namespace RenderSystem

using namespace RenderSystem;

bool PassContext::DrawProceduralWithShader(uint64_t shaderHandle, std::span<const uint8_t> push, uint32_t vertices, uint32_t instances)
{
    auto* shader = dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(shaderHandle));
    RenderState* state = GetState();
    if (shader == nullptr || vertices == 0 || instances == 0 || counters == nullptr || counters->commandList == nullptr || state == nullptr ||
        state->device == nullptr)
        return false;
    if (push.size() > shader->pushConstantSize)
    {
        QF_LOG_AT(LogLevel::Warn, PassDrawCategory, PassDrawFile, __LINE__, "DrawProceduralWithShader",
                  "pass draw with '{}' pushed {} B -> a declared {} B. Dropped", AssetDisplayName(shader), push.size(),
                  shader->pushConstantSize);
        return false;
    }
    // A shader reading per-view resources would draw with set 0 unbound: refused like a material's.
    if (PassDrawReadsView(*shader))
    {
        QF_LOG_AT(LogLevel::Warn, PassDrawCategory, PassDrawFile, __LINE__, "DrawProceduralWithShader",
                  "pass shader '{}' declares per view resources, a pass has no view set. Use a shader with no "
                  "`quillfern_template`",
                  AssetDisplayName(shader));
        return false;
    }
    const RHI::PipelineHandle pipeline =
        GetPipeline(*shader, colorFormat, depthFormat, nullptr, samples, 0, GraphicsKindOf(*shader), nullptr, false);
    if (!pipeline)
        return false;
    PassDrawBegin(*this, *counters->commandList, pipeline);
    return PassDrawFinish(*state, *this, *counters->commandList, pipeline, *shader, nullptr, push, vertices, instances);
}

bool PassContext::DrawProcedural(uint64_t materialHandle, std::span<const uint8_t> push, uint32_t vertices, uint32_t instances)
{
    auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(materialHandle));
    ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
    RenderState* state = GetState();
    if (shader == nullptr || vertices == 0 || instances == 0 || counters == nullptr || counters->commandList == nullptr || state == nullptr ||
        state->device == nullptr)
        return false;
    if (push.size() > shader->pushConstantSize)
    {
        QF_LOG_AT(LogLevel::Warn, PassDrawCategory, PassDrawFile, __LINE__, "DrawProcedural",
                  "pass draw with material '{}' pushed {} B -> a declared {} B. Dropped", AssetDisplayName(material), push.size(),
                  shader->pushConstantSize);
        return false;
    }
    if (PassDrawReadsView(*shader))
    {
        QF_LOG_AT(LogLevel::Warn, PassDrawCategory, PassDrawFile, __LINE__, "DrawProcedural",
                  "pass material '{}' uses shader '{}' (declares per view resources, a pass has no view set). Use a shader "
                  "with no `quillfern_template`",
                  AssetDisplayName(material), AssetDisplayName(shader));
        return false;
    }
    const MaterialBinding binding = MainThreadMaterialBinding(*material, *shader);
    const RHI::PipelineHandle pipeline = GetPipeline(*shader, colorFormat, depthFormat, &binding.state, samples, binding.variant,
                                                     GraphicsKindOf(*shader), nullptr, false);
    if (!pipeline)
        return false;
    PassDrawBegin(*this, *counters->commandList, pipeline);
    return PassDrawFinish(*state, *this, *counters->commandList, pipeline, *shader, &binding, push, vertices, instances);
}

bool PassContext::DrawFullScreen(uint64_t material) { return DrawProcedural(material, {}, 3, 1); }

bool PassContext::DrawObjects(uint32_t layerMask, uint64_t overrideMaterial, const Mat4& objectsProjection)
{
    RenderState* state = GetState();
    if (counters == nullptr || counters->commandList == nullptr || layerMask == 0 || state == nullptr || state->device == nullptr ||
        viewIndex >= FrameViewCount(*state))
        return false;
    auto* replacement = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(overrideMaterial));
    ScenePassTargets targets;
    targets.color = colorTarget;
    targets.depth = depthTarget;
    targets.colorFormat = colorFormat;
    targets.depthFormat = depthFormat;
    targets.load = uint8_t(RHI::AttachmentLoad::Load);
    targets.sky = 1;
    targets.samples = samples;
    targets.width = width;
    targets.height = height;
    uint32_t triangles = 0;
    // The row draws what its view's scene pass draws: an isolated view's scenes, never the world's.
    bool isolated = false;
    const std::span<const uint64_t> scenes = FrameViewScenes(*state, viewIndex, isolated);
    const uint32_t draws = RecordScenePass(*counters->commandList, view, objectsProjection, cameraPosition, Color{0.0f, 0.0f, 0.0f, 1.0f},
                                           targets, &triangles, layerMask, isolated, replacement, 0, 0xFFFFFFFFu, 1, scenes,
                                           FrameViewProceduralItems(*state, viewIndex));
    counters->draws += draws;
    counters->triangles += triangles;
    return draws > 0;
}

bool PassContext::DrawObjectsDefault(uint32_t layerMask, uint64_t overrideMaterial)
{
    return DrawObjects(layerMask, overrideMaterial, projection);
}
} // namespace Quillfern

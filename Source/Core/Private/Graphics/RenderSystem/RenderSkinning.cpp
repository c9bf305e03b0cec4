// GPU skinning of the registered skinned renderers, before any view draws. Each list (world, isolated) has
// its own "SkinnedVertices" buffer, sized to the sum of its renderers' vertex counts. The renderers are
// queued while the graph is built, so every draw list and shadow caster list built afterwards finds their
// skinned vertices and bounds in the outputs; the passes record the queued dispatches and leave the buffer
// readable by every later shader stage.
#include "RenderState.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>

#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
struct SkinningList
{
    SkinnedVertexBuffer* buffer;
    SkinningBatch* batch;
    std::vector<uint64_t>* renderers;
    std::vector<SkinningOutput>* outputs;
};

SkinningList SkinningListOf(RenderState& state, bool isolated)
{
    return isolated ? SkinningList{&state.isolatedSkinnedVertices, &state.isolatedSkinningBatch, &state.isolatedSkinnedMeshRenderers,
                                   &state.isolatedSkinningOutputs}
                    : SkinningList{&state.skinnedVertices, &state.skinningBatch, &state.skinnedMeshRenderers, &state.skinningOutputs};
}

RHI::PipelineHandle SkinningPipeline()
{
    auto* shader = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderSkinning));
    return shader != nullptr ? GetPipeline(*shader, 0, 0, nullptr, 1, 0, PipelineKind::Compute, nullptr, false) : RHI::PipelineHandle();
}

void SkinningPassCallback(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    if (state == nullptr || context.commandList == nullptr)
        return;
    const SkinningList list = SkinningListOf(*state, pass.userData[20] != 0);
    const RHI::PipelineHandle pipeline = SkinningPipeline();
    list.batch->Record(*context.commandList, pipeline);
    // Scene, prepass and shadow passes declare their reads; other passes that draw renderers (outlines,
    // picking) find the vertices readable from any stage after this pass.
    if (list.buffer->buffer)
        RHI::TransitionBuffer(*context.commandList, list.buffer->buffer, RHI::ResourceState::ShaderResource);
}
} // namespace

void RecordSkinning(RenderState& state, RHI::Device& device, SkinningBatch& batch, std::span<const uint64_t> renderers,
                    std::span<SkinningOutput> outputs)
{
    for (size_t i = 0; i < renderers.size() && i < outputs.size(); ++i)
    {
        outputs[i] = {};
        auto* renderer = dynamic_cast<SkinnedMeshRenderer*>(ObjectRegistry::Resolve(renderers[i]));
        MeshAsset* mesh = renderer != nullptr ? renderer->_mesh.Resolve() : nullptr;
        if (mesh == nullptr || mesh->vertices.empty())
            continue;
        std::span<const Mat4> palette;
        const SkinAsset* skin = renderer->_skin.Resolve();
        Skeleton* skeleton = renderer->_skeleton.Resolve();
        if (skin != nullptr && skeleton != nullptr && mesh->HasSkin())
        {
            skeleton->UpdateBoneMatrices();
            const SkeletonAsset* skeletonAsset = skeleton->_skeleton.Resolve();
            if (!skeleton->modelMatrices.empty())
            {
                // Skin bones find their skeleton bones by name; a skeleton without names is taken in order.
                if (skeletonAsset != nullptr && !skeletonAsset->boneNameHashes.empty())
                    BuildSkinBoneRemap(*skin, *skeletonAsset, renderer->boneRemap);
                else
                    renderer->boneRemap.clear();
                state.paletteScratch.resize(skin->GetBoneCount());
                BuildSkinPalette(*skin, skeleton->modelMatrices, renderer->boneRemap, state.paletteScratch.data(),
                                 skin->GetBoneCount());
                palette = state.paletteScratch;
            }
        }
        const std::span<const float> weights(renderer->_blendShapeWeights.data(), renderer->_blendShapeWeights.size());
        const uint64_t address = batch.Add(device, *mesh, palette, weights);
        if (address == 0)
            continue;
        const SkinBounds bounds = ComputeBlendShapeBounds(*mesh, palette, weights);
        outputs[i] = {address, bounds.min, bounds.max};
    }
}

void AddSkinningPasses(RenderState& state, RHI::Device& device)
{
    state.skinningOutputIndex.clear();
    for (const bool isolated : {false, true})
    {
        const SkinningList list = SkinningListOf(state, isolated);
        state.skinnedVertexResources[isolated ? 1 : 0] = FrameGraph::NoResource;
        list.outputs->assign(list.renderers->size(), SkinningOutput{});
        list.batch->Begin(nullptr);
        uint64_t vertexCount = 0;
        for (uint64_t handle : *list.renderers)
            if (auto* renderer = dynamic_cast<SkinnedMeshRenderer*>(ObjectRegistry::Resolve(handle)))
                if (const MeshAsset* mesh = renderer->_mesh.Resolve())
                    vertexCount += mesh->vertices.size();
        uint8_t userData[23]{};
        userData[20] = isolated ? 1 : 0;
        uint16_t target = 0;
        // Without the kernel nothing is skinned: the renderers draw their meshes' own vertices.
        if (vertexCount > 0 && SkinningPipeline())
        {
            list.buffer->Reserve(device, vertexCount);
            if (list.buffer->buffer)
            {
                list.batch->Begin(list.buffer);
                RecordSkinning(state, device, *list.batch, *list.renderers, *list.outputs);
                target = state.frameGraph.ImportBuffer(list.buffer->buffer, 1);
            }
        }
        if (list.batch->dispatches.empty())
            target = state.frameGraph.CreateBuffer(1);
        else
            state.skinnedVertexResources[isolated ? 1 : 0] = target;
        for (size_t i = 0; i < list.renderers->size(); ++i)
            if ((*list.outputs)[i].address != 0)
                state.skinningOutputIndex.emplace((*list.renderers)[i], uint32_t(i) | (isolated ? 0x80000000u : 0u));
        state.frameGraph.AddPass(isolated ? "Render.Skinning.Isolated" : "Render.Skinning", 0, &SkinningPassCallback, userData);
        state.frameGraph.Write(target, RHI::ResourceState::UnorderedAccess);
    }
}

const SkinningOutput* FindSkinningOutput(const RenderState& state, uint64_t renderer)
{
    const auto found = state.skinningOutputIndex.find(renderer);
    if (found == state.skinningOutputIndex.end())
        return nullptr;
    const bool isolated = (found->second & 0x80000000u) != 0;
    const uint32_t index = found->second & 0x7FFFFFFFu;
    const std::vector<uint64_t>& renderers = isolated ? state.isolatedSkinnedMeshRenderers : state.skinnedMeshRenderers;
    const std::vector<SkinningOutput>& outputs = isolated ? state.isolatedSkinningOutputs : state.skinningOutputs;
    // The lists may have changed since the outputs were made (a renderer registered mid-frame).
    if (index >= renderers.size() || index >= outputs.size() || renderers[index] != renderer || outputs[index].address == 0)
        return nullptr;
    return &outputs[index];
}

void DeclareSkinningReads(const RenderState& state, FrameGraph& graph)
{
    for (const uint16_t resource : state.skinnedVertexResources)
        if (resource != FrameGraph::NoResource)
            graph.Read(resource, RHI::ResourceState::ShaderResource);
}

void ReleaseSkinning(RenderState& state, RHI::Device& device)
{
    state.skinnedVertices.Release(device);
    state.isolatedSkinnedVertices.Release(device);
    state.skinningBatch.Begin(nullptr);
    state.isolatedSkinningBatch.Begin(nullptr);
    state.skinningOutputs.clear();
    state.isolatedSkinningOutputs.clear();
    state.skinningOutputIndex.clear();
    state.skinnedVertexResources[0] = state.skinnedVertexResources[1] = FrameGraph::NoResource;
}
} // namespace Quillfern::RenderSystem

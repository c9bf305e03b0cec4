// What each view of the frame sees of the procedural renderers and of the scene-input consumers, decided
// once in the graph build: the view's visible items and its shadow casters become ranges of the frame's
// visible procedural index list, and every pass of the view (view steps, prepass, shadows, scene, outline
// mask, pick) draws and declares from those ranges instead of culling again.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeInfo.h>

#include <algorithm>

namespace Quillfern::RenderSystem
{
namespace
{
bool ViewProcInScenes(std::span<const uint64_t> scenes, uint64_t scene)
{
    return scenes.empty() || std::find(scenes.begin(), scenes.end(), scene) != scenes.end();
}

// Whether the entry leaves depth in a prepass: a drawable shader (a mesh surface when it has a template or
// is a kernel), not shadows-only, not blending, and a procedural vertex program in the variant of the
// material's keywords.
bool ViewProcWritesDepth(MaterialAsset& material, ShaderAsset& shader, ShadowCasting casting, const PipelineState& resolved)
{
    if ((shader.templateKind != uint8_t(ShaderTemplate::None) || shader.IsKernel()) && !IsMeshSurfaceFor(shader, material))
        return false;
    if (casting == ShadowCasting::ShadowsOnly || resolved.blend != uint8_t(RHI::BlendMode::Opaque))
        return false;
    const ShaderVariant* variant = shader.GetVariant(MainThreadMaterialBinding(material, shader).variant);
    return variant != nullptr && !variant->Program(ShaderProgram::ProceduralVertex).empty();
}
} // namespace

bool ProceduralTypeExcluded(const TypeInfo* type, std::span<const uint64_t> exclusions)
{
    if (exclusions.empty())
        return false;
    for (; type != nullptr; type = type->Base)
        if (std::find(exclusions.begin(), exclusions.end(), type->Hash) != exclusions.end())
            return true;
    return false;
}

bool IsVisibleByLOD(RenderState& state, const LodViewParams& lod, uint64_t renderer)
{
    const auto found = state.lodMembers.find(renderer);
    if (found == state.lodMembers.end() || found->second.slot >= state.lodGroupStates.size())
        return true;
    LodChoice choice;
    SelectLodLevels(choice, state, found->second.slot, lod);
    uint8_t fade = 0, fadingIn = 0;
    return LodVisibility(choice, found->second.levelMask, fade, fadingIn);
}

void GatherViewProcedurals(ViewProceduralRange& out, RenderState& state, bool isolated, std::span<const uint64_t> scenes,
                           std::span<const uint64_t> exclusions, const Mat4& viewProjection, uint32_t cullingMask, const LodViewParams& lod)
{
    ProceduralLists& lists = state.procedural;
    out = {};
    out.first = uint32_t(lists.visible.size());
    if (lists.items.empty())
        return;
    const Frustum frustum = Frustum::FromMatrix(viewProjection);
    for (uint32_t r = 0; r < lists.items.size(); ++r)
    {
        ProceduralLists::Item& item = lists.items[r];
        if ((item.isolated != 0) != isolated || item.materialCount == 0 || !ViewProcInScenes(scenes, item.scene) ||
            ProceduralTypeExcluded(item.type, exclusions))
            continue;
        item.seen = 1;
        const bool visible = (item.layerMask & cullingMask) != 0 &&
                             (item.boundsValid == 0 || Frustum::IntersectsBox(frustum, item.boundsMin, item.boundsMax)) &&
                             (state.lodMemberTotal == 0 || IsVisibleByLOD(state, lod, item.renderer));
        if (!visible)
        {
            ++state.proceduralCounters[1];
            continue;
        }
        item.visible = 1;
        ++state.proceduralCounters[0];
        lists.visible.push_back(r);
        for (uint32_t e = item.firstMaterial; e < item.firstMaterial + item.materialCount && e < lists.materialEntries.size(); ++e)
        {
            const ProceduralLists::MaterialEntry& entry = lists.materialEntries[e];
            auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(entry.material));
            ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
            if (shader == nullptr)
                continue;
            PipelineState resolved;
            material->ApplyStateOverrides(resolved, shader->state);
            const uint8_t bits = shader->GetSceneInputs();
            out.sceneInputs |= bits & (SceneInputDepth | SceneInputNormals);
            // An opaque item is drawn before the opaque colour is copied: only blended readers get it.
            if (resolved.blend != uint8_t(RHI::BlendMode::Opaque))
                out.sceneInputs |= bits & SceneInputColor;
            if (out.depthWriter == 0 && ViewProcWritesDepth(*material, *shader, entry.casting, resolved))
                out.depthWriter = 1;
        }
    }
    out.count = uint32_t(lists.visible.size()) - out.first;
}

uint8_t CollectVisibleSceneInputs(const RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Mat4& viewProjection,
                                  uint32_t cullingMask)
{
    if (state.sceneInputConsumers.empty())
        return 0;
    const Frustum frustum = Frustum::FromMatrix(viewProjection);
    uint8_t bits = 0;
    for (const SceneInputConsumer& consumer : state.sceneInputConsumers)
        if ((consumer.isolated != 0) == isolated && (consumer.layerMask & cullingMask) != 0 && ViewProcInScenes(scenes, consumer.scene) &&
            (consumer.boundsValid == 0 || Frustum::IntersectsBox(frustum, consumer.boundsMin, consumer.boundsMax)))
            bits |= consumer.bits;
    return bits;
}

void GatherProceduralCasters(ViewProceduralRange& out, RenderState& state, bool isolated, std::span<const uint64_t> scenes,
                             std::span<const uint64_t> exclusions, uint32_t cullingMask, const LodViewParams& lod)
{
    ProceduralLists& lists = state.procedural;
    out = {};
    out.first = uint32_t(lists.visible.size());
    for (uint32_t r = 0; r < lists.items.size(); ++r)
    {
        const ProceduralLists::Item& item = lists.items[r];
        if ((item.isolated != 0) != isolated || (item.layerMask & cullingMask) == 0 || !ViewProcInScenes(scenes, item.scene) ||
            ProceduralTypeExcluded(item.type, exclusions))
            continue;
        bool casts = false;
        for (uint32_t e = item.firstMaterial; !casts && e < item.firstMaterial + item.materialCount && e < lists.materialEntries.size(); ++e)
            casts = lists.materialEntries[e].casting != ShadowCasting::Off;
        if (casts && (state.lodMemberTotal == 0 || IsVisibleByLOD(state, lod, item.renderer)))
            lists.visible.push_back(r);
    }
    out.count = uint32_t(lists.visible.size()) - out.first;
}

uint8_t MaterialSceneInputs(MaterialAsset* material)
{
    ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
    if (shader == nullptr || shader->GetSceneInputs() == 0)
        return 0;
    PipelineState resolved;
    material->ApplyStateOverrides(resolved, shader->state);
    return ClassifyMeshShader(*shader, resolved) == MeshDrawRefusal::None ? shader->GetSceneInputs() : 0;
}

void CollectSceneInputConsumers(RenderState& state)
{
    state.sceneInputConsumers.clear();
    if (ShaderAsset::GetSceneInputShaderCount() == 0)
        return;
    const auto consume = [&state](const Component& renderer, const auto& materials, ShadowCasting casting, uint32_t layers,
                                  const MeshAsset* bounded, uint8_t isolated) {
        const SceneObject* owner = renderer.GetOwner();
        if (owner == nullptr || casting == ShadowCasting::ShadowsOnly || materials.empty())
            return;
        SceneInputConsumer consumer;
        for (const Handle<MaterialAsset>& slot : materials)
            consumer.bits |= MaterialSceneInputs(slot.Resolve());
        if (consumer.bits == 0)
            return;
        if (bounded != nullptr && bounded->boundsMax.x >= bounded->boundsMin.x && bounded->boundsMax.y >= bounded->boundsMin.y &&
            bounded->boundsMax.z >= bounded->boundsMin.z)
        {
            TransformBounds(bounded->boundsMin, bounded->boundsMax, owner->GetWorldMatrix(), consumer.boundsMin, consumer.boundsMax);
            consumer.boundsValid = 1;
        }
        consumer.scene = owner->GetScene();
        consumer.layerMask = layers;
        consumer.isolated = isolated;
        state.sceneInputConsumers.push_back(consumer);
    };
    for (const uint8_t isolated : {uint8_t(0), uint8_t(1)})
    {
        for (uint64_t handle : isolated != 0 ? state.isolatedMeshRenderers : state.meshRenderers)
            if (auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(handle)))
                consume(*renderer, renderer->_materials, renderer->_castShadows, renderer->_renderingLayerMask, renderer->_mesh.Resolve(),
                        isolated);
        // Skinned vertices move every frame: a skinned consumer is taken as seen by every view.
        for (uint64_t handle : isolated != 0 ? state.isolatedSkinnedMeshRenderers : state.skinnedMeshRenderers)
            if (auto* renderer = dynamic_cast<SkinnedMeshRenderer*>(ObjectRegistry::Resolve(handle)))
                consume(*renderer, renderer->_materials, renderer->_castShadows, renderer->_renderingLayerMask, nullptr, isolated);
    }
}

void GatherViewVisibility(RenderState& state, bool isolated, std::span<const uint64_t> scenes, std::span<const uint64_t> exclusions,
                          const Mat4& view, const Mat4& projection, const Vec3& cameraPosition, uint32_t cullingMask, uint64_t viewKey,
                          bool consumerQueryOff, bool casts, ViewProceduralRange& procedurals, ViewProceduralRange& casters)
{
    double time = 0.0;
    if (const TimeState* clock = Time::GetState(); clock != nullptr)
        time = clock->unscaledTime;
    const LodViewParams lod = MakeLodViewParams(projection, cameraPosition, state.profile.lodBias, viewKey, time);
    const Mat4 viewProjection = Mat4::Multiply(projection, view);
    GatherViewProcedurals(procedurals, state, isolated, scenes, exclusions, viewProjection, cullingMask, lod);
    if (!consumerQueryOff)
        procedurals.sceneInputs |= CollectVisibleSceneInputs(state, isolated, scenes, viewProjection, cullingMask);
    if (casts)
        GatherProceduralCasters(casters, state, isolated, scenes, exclusions, cullingMask, lod);
    else
        casters = {uint32_t(state.procedural.visible.size()), 0, 0, 0};
}

std::span<const uint32_t> ProceduralRangeItems(const RenderState& state, const ViewProceduralRange& range)
{
    const std::vector<uint32_t>& visible = state.procedural.visible;
    if (range.first >= visible.size() || range.count == 0)
        return {};
    return std::span<const uint32_t>(visible).subspan(range.first, std::min<size_t>(range.count, visible.size() - range.first));
}

std::span<const uint32_t> FrameViewProceduralItems(const RenderState& state, uint32_t viewIndex)
{
    if (viewIndex < state.submittedViews.size())
        return state.submittedViews[viewIndex].wireframe != 0 ? std::span<const uint32_t>{}
                                                              : ProceduralRangeItems(state, state.submittedViews[viewIndex].procedurals);
    viewIndex -= uint32_t(state.submittedViews.size());
    for (const WindowRow& row : state.windowRows)
    {
        if (viewIndex < row.layout.size())
            return ProceduralRangeItems(state, row.layout[viewIndex].procedurals);
        viewIndex -= uint32_t(row.layout.size());
    }
    return viewIndex < state.captureViewRows.size() ? ProceduralRangeItems(state, state.captureViewRows[viewIndex].procedurals)
                                                    : std::span<const uint32_t>{};
}

std::span<const uint64_t> FrameViewScenes(const RenderState& state, uint32_t viewIndex, bool& isolated)
{
    isolated = false;
    if (viewIndex >= state.submittedViews.size())
        return {};
    const SubmittedView& view = state.submittedViews[viewIndex];
    isolated = view.isolated != 0;
    const size_t first = std::min<size_t>(view.firstScene, state.viewScenes.size());
    return std::span<const uint64_t>(state.viewScenes).subspan(first, std::min<size_t>(view.sceneCount, state.viewScenes.size() - first));
}
} // namespace Quillfern::RenderSystem

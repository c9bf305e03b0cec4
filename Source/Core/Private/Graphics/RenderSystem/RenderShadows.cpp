// The shadow pass of a view: the main light's cascades drawn into the cascade atlas, the shadow-casting
// local lights' tiles into the punctual atlas, and the view's shadow table the scene pass lights with.
#include "DrawRuns.h"
#include "RenderState.h"
#include "ShadowMath.h"

#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
// The caster state of a draw: opaque, depth tested and written, both faces for two-sided casters, the
// dynamic bias when the light asks for one.
PipelineState ShadowPassCasterState(const DrawRecord& record, const ShadowCasterBias& bias)
{
    PipelineState state = record.binding.state;
    state.blend = uint8_t(RHI::BlendMode::Opaque);
    state.depth = uint8_t(RHI::DepthMode::TestWrite);
    state.depthCompare = uint8_t(RHI::DepthCompare::GreaterEqual);
    state.wireframe = 0;
    if (record.castMode == ShadowCasting::TwoSided)
        state.cull = uint8_t(RHI::CullMode::None);
    if (bias.enabled)
        state.dynamicDepthBias = 1;
    return state;
}

// Whether a caster draw of the view with the given bit can be an instance of the one before it: an
// instanced run of the view that also keeps two-sided casters apart.
bool SameCasterDraw(const DrawRecord& first, const DrawRecord& next, uint64_t viewBit)
{
    return (next.viewMask & viewBit) != 0 && SameInstancedDraw(first, next) &&
           (next.castMode == ShadowCasting::TwoSided) == (first.castMode == ShadowCasting::TwoSided);
}

// What every caster draw of a view's shadow pass reads: the shadow draw list, the procedural casters and
// the per-view tables (indexed by shadow view).
struct ShadowCasterInputs
{
    std::span<const DrawRecord> draws;
    uint64_t instanceBase = 0;
    std::span<const ProceduralDrawRecord> procedurals;
    std::span<const DrawCullView> culls;
    std::span<const ShadowTileRect> tiles;
    std::span<const Mat4> viewProjections;
    std::span<const std::array<float, 2>> casterBiases;
    std::span<const ShadowView> cascadeViews, punctualViews; // shadow views 0..C-1, then C on
    uint32_t firstObjectView = 0, objectViewEnd = 0; // object shadows draw no procedural casters
    Vec3 cameraPosition;
    uint64_t viewRecordAddress = 0; // the camera's view record at the atlas size (0: none)
    uint32_t* triangles = nullptr;
    uint32_t samples = 1; // of the depth target the casters draw into
};

// The casters of one shadow view: the draw-list items carrying its bit, drawn depth-only into the tile the
// caller set as viewport, then the view's procedural casters. Returns false when the view's constants
// found no upload space (nothing drawn).
bool DrawShadowViewCasters(RenderState& state, RHI::CommandList& list, const ShadowCasterInputs& in, uint32_t viewIndex, uint32_t& drawCalls)
{
    RHI::Device& device = *state.device;
    const RHI::UploadAllocation constants = RHI::AllocateUpload(device, sizeof(SceneConstants), 256);
    if (constants.mapped == nullptr)
        return false;
    ++state.shadowCounters[0];
    SceneConstants scene{};
    std::memcpy(scene.viewProjection, in.viewProjections[viewIndex].m, sizeof(scene.viewProjection));
    scene.cameraPosition[0] = in.cameraPosition.x;
    scene.cameraPosition[1] = in.cameraPosition.y;
    scene.cameraPosition[2] = in.cameraPosition.z;
    scene.shadowPcfTaps = 1.0f;
    scene.transparentReceiveShadows = 1.0f;
    scene.viewRecordAddress = in.viewRecordAddress;
    std::memcpy(constants.mapped, &scene, sizeof(scene));
    const float casterBias = in.casterBiases[viewIndex][0], casterSlopeBias = in.casterBiases[viewIndex][1];
    const ShadowCasterBias lightBias = CasterDepthBias(0.0f, 0.0f, casterBias, casterSlopeBias);
    const uint64_t bit = uint64_t(1) << viewIndex;
    uint64_t boundPipeline = 0;
    const MaterialAsset* boundMaterial = nullptr;
    for (size_t d = 0; in.instanceBase != 0 && d < in.draws.size();)
    {
        const DrawRecord& record = in.draws[d];
        if ((record.viewMask & bit) == 0 || record.mesh == nullptr || record.binding.shader == nullptr)
        {
            ++d;
            continue;
        }
        const PipelineState casterState = ShadowPassCasterState(record, lightBias);
        bool readsInstanceIndex = false;
        const RHI::PipelineHandle pipeline =
            GetPipeline(*record.binding.shader, 0, uint8_t(RHI::PixelFormat::D32Float), &casterState, in.samples, record.binding.variant,
                        PipelineKind::Procedural, &readsInstanceIndex, false);
        if (!pipeline)
        {
            ++d;
            continue;
        }
        if (pipeline.Value != boundPipeline)
        {
            RHI::SetPipeline(list, pipeline);
            boundMaterial = nullptr;
            if (!CommitViewSet(state, list, pipeline, *record.binding.shader, constants, {}))
            {
                boundPipeline = 0;
                ++d;
                continue;
            }
            boundPipeline = pipeline.Value;
        }
        if (boundMaterial != record.binding.material)
        {
            if (!BindMaterialSet(state, list, pipeline, record.binding))
            {
                ++d;
                continue;
            }
            boundMaterial = record.binding.material;
        }
        if (lightBias.enabled)
        {
            const ShadowCasterBias drawBias =
                CasterDepthBias(record.binding.state.depthBiasConstant, record.binding.state.depthBiasSlope, casterBias, casterSlopeBias);
            RHI::SetDepthBias(list, drawBias.constant, drawBias.slope);
        }
        // The following items of this view drawing the same submesh the same way become instances of this
        // draw when the program finds its record by the instance index (their records are consecutive).
        size_t run = 1;
        while (readsInstanceIndex && d + run < in.draws.size() && SameCasterDraw(record, in.draws[d + run], bit))
            ++run;
        QuillfernDrawHeader header{in.instanceBase + d * sizeof(InstanceRecord), 0, 0};
        RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&header), sizeof(header)});
        RHI::SetFrontFace(list, record.frontCounterClockwise);
        RHI::BindIndexBuffer(list, record.mesh->indexBuffer, 0);
        RHI::DrawIndexed(list, record.indexCount, record.firstIndex, uint32_t(run));
        ++drawCalls;
        if (in.triangles != nullptr)
            *in.triangles += uint32_t(run) * (record.indexCount / 3);
        d += run;
    }
    const ShadowView* shadowView = viewIndex < in.cascadeViews.size() ? &in.cascadeViews[viewIndex]
                                   : viewIndex - in.cascadeViews.size() < in.punctualViews.size()
                                       ? &in.punctualViews[viewIndex - in.cascadeViews.size()]
                                       : nullptr;
    const bool objectView = viewIndex >= in.firstObjectView && viewIndex < in.objectViewEnd;
    if (!in.procedurals.empty() && !objectView && shadowView != nullptr)
    {
        ProceduralRecordInput input;
        input.list = &list;
        input.depthFormat = uint8_t(RHI::PixelFormat::D32Float);
        input.samples = in.samples;
        input.constants = constants;
        input.view = shadowView->view;
        input.projection = shadowView->projection;
        if (Mat4 inverse; Mat4::Inverse(shadowView->view, inverse))
            input.cameraPosition = {inverse.m[12], inverse.m[13], inverse.m[14]};
        const ShadowTileRect& tile = in.tiles[viewIndex];
        input.width = tile.width;
        input.height = tile.height;
        input.mode = 2;
        input.shadowCull = &in.culls[viewIndex];
        input.depthBias[0] = casterBias;
        input.depthBias[1] = casterSlopeBias;
        drawCalls += RecordProceduralItems(state, input, in.procedurals, {});
    }
    return true;
}

// A depth-only render pass on a shadow target, cleared to 0 (the far plane of reversed depth).
void BeginShadowDepthPass(RHI::CommandList& list, RHI::TextureHandle target)
{
    RHI::DepthAttachment depth;
    depth.texture = target;
    depth.load = uint8_t(RHI::AttachmentLoad::Clear);
    depth.clearDepth = 0.0f;
    RHI::RenderPassDesc pass;
    pass.colorCount = 0;
    pass.depth = &depth;
    RHI::BeginRenderPass(list, &pass);
}

// One depth pass on a shadow target (cleared to 0) drawing views [first, end) each into its tile; a view
// that finds no upload space ends the pass, the views already drawn stay valid.
uint32_t RecordShadowTargetPass(RenderState& state, RHI::CommandList& list, RHI::TextureHandle target, const ShadowCasterInputs& in,
                                uint32_t first, uint32_t end)
{
    BeginShadowDepthPass(list, target);
    uint32_t drawCalls = 0;
    // Every view is drawn (and counted) even with nothing to cast: its tile is still a cleared shadow map.
    for (uint32_t v = first; v < end; ++v)
    {
        const ShadowTileRect& tile = in.tiles[v];
        const RHI::Rect rect{int32_t(tile.x), int32_t(tile.y), int32_t(tile.width), int32_t(tile.height)};
        RHI::SetViewport(list, &rect);
        RHI::SetScissor(list, &rect);
        if (!DrawShadowViewCasters(state, list, in, v, drawCalls))
            break;
    }
    RHI::EndRenderPass(list);
    return drawCalls;
}

// The cascades in moment mode: each drawn into the multisampled "ShadowMomentDepth" over its whole extent,
// then resolved by the MomentResolve shader into its tile of the moment atlas (target). A cascade that
// finds no upload space ends the loop. The target ends as the render target the graph declared it, also
// when no resolve pipeline could be made.
uint32_t RecordMomentCascades(RenderState& state, RHI::CommandList& list, RHI::TextureHandle target, ShadowCasterInputs in,
                              uint32_t cascadeCount, uint32_t atlasSize)
{
    const RHI::TextureHandle depthTarget = state.shadowMomentDepth;
    const uint32_t tileSize = atlasSize / CascadeGridDimension(cascadeCount);
    auto* shader = dynamic_cast<ShaderAsset*>(state.engineShaders[ShaderMomentResolve].shader);
    const RHI::PipelineHandle pipeline =
        shader != nullptr
            ? GetPipeline(*shader, uint8_t(RHI::PixelFormat::RGBA32Float), 0, nullptr, 1, 0, PipelineKind::Procedural, nullptr, false)
            : RHI::PipelineHandle{};
    in.samples = state.momentSampleCount;
    uint32_t drawCalls = 0;
    for (uint32_t k = 0; k < cascadeCount; ++k)
    {
        RHI::TransitionTexture(list, depthTarget, RHI::ResourceState::DepthWrite);
        BeginShadowDepthPass(list, depthTarget);
        const RHI::Rect whole{0, 0, int32_t(tileSize), int32_t(tileSize)};
        RHI::SetViewport(list, &whole);
        RHI::SetScissor(list, &whole);
        const bool drawn = DrawShadowViewCasters(state, list, in, k, drawCalls);
        RHI::EndRenderPass(list);
        if (!drawn)
            break;
        RHI::TransitionTexture(list, depthTarget, RHI::ResourceState::ShaderResource);
        if (k > 0)
            RHI::TransitionTexture(list, target, RHI::ResourceState::ShaderResource);
        if (!pipeline)
            continue;
        RHI::TransitionTexture(list, target, RHI::ResourceState::RenderTarget);
        RHI::ColorAttachment color;
        color.texture = target;
        color.load = uint8_t(RHI::AttachmentLoad::Load);
        RHI::RenderPassDesc resolve;
        resolve.colors = &color;
        resolve.colorCount = 1;
        RHI::BeginRenderPass(list, &resolve);
        const ShadowTileRect tile = CascadeTileRect(k, atlasSize, cascadeCount);
        const RHI::Rect rect{int32_t(tile.x), int32_t(tile.y), int32_t(tile.width), int32_t(tile.height)};
        RHI::SetViewport(list, &rect);
        RHI::SetScissor(list, &rect);
        RHI::SetPipeline(list, pipeline);
        RHI::TransientSetWriter writer;
        RHI::CreateTransientSet(writer, *state.device, pipeline, 1);
        writer.SetTexture(0, depthTarget).SetSampler(1, state.presentClampSampler);
        RHI::BindTransientSet(list, 1, writer.Commit());
        struct
        {
            int32_t tile[4];
            float positiveExponent, negativeExponent;
            int32_t blur, samples;
        } push{{rect.x, rect.y, rect.width, rect.height},
               state.profile.shadowMomentPositiveExponent,
               state.profile.shadowMomentNegativeExponent,
               state.profile.shadowMomentBlur,
               int32_t(state.momentSampleCount)};
        static_assert(sizeof(push) == 32);
        RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&push), sizeof(push)});
        RHI::Draw(list, 3, 1);
        ++drawCalls;
        RHI::EndRenderPass(list);
    }
    RHI::TransitionTexture(list, depthTarget, RHI::ResourceState::DepthWrite);
    RHI::TransitionTexture(list, target, RHI::ResourceState::RenderTarget);
    return drawCalls;
}

// The object shadows a view can afford: the enabled ones within reach of the camera, best first, each with
// the casters of its subtree (those without any are passed over). Fills the candidate and caster lists and
// returns how many were accepted.
uint32_t ChooseObjectShadows(RenderState& state, const Vec3& cameraPosition, float reach, uint32_t casterMask, uint32_t allowed,
                             std::span<const uint64_t> scenes)
{
    std::vector<ObjectShadowCandidate>& candidates = state.objectShadowCandidates;
    std::vector<uint64_t>& casters = state.objectShadowCasters;
    candidates.clear();
    casters.clear();
    if (!(reach > 0.0f) || casterMask == 0 || allowed == 0)
        return 0;
    for (uint32_t i = 0; i < state.objectShadows.size(); ++i)
    {
        const auto* shadow = dynamic_cast<const ObjectShadow*>(ObjectRegistry::Resolve(state.objectShadows[i].handle));
        const SceneObject* owner = shadow != nullptr ? shadow->GetOwner() : nullptr;
        if (owner == nullptr || !owner->IsActiveInHierarchy() || !shadow->IsEnabled() ||
            (!scenes.empty() && std::find(scenes.begin(), scenes.end(), owner->GetScene()) == scenes.end()))
            continue;
        const float distanceSquared = (owner->GetWorldPosition() - cameraPosition).LengthSquared();
        if (!(distanceSquared <= reach * reach))
            continue;
        ObjectShadowCandidate& candidate = candidates.emplace_back();
        candidate.index = i;
        candidate.priority = shadow->_priority;
        candidate.distanceSquared = distanceSquared;
        candidate.normalOffset = shadow->_normalOffset > 0.0f ? shadow->_normalOffset : 0.0f;
        candidate.handle = state.objectShadows[i].handle;
    }
    SortObjectShadowCandidates(candidates);
    uint32_t accepted = 0;
    for (size_t k = 0; k < candidates.size() && accepted < allowed; ++k)
    {
        ObjectShadowCandidate candidate = candidates[k];
        const auto* shadow = dynamic_cast<const ObjectShadow*>(ObjectRegistry::Resolve(candidate.handle));
        const size_t first = casters.size();
        Vec3 boundsMin, boundsMax;
        if (shadow == nullptr || shadow->GetOwner() == nullptr ||
            !CollectObjectShadowCasters(*shadow->GetOwner(), casterMask, casters, boundsMin, boundsMax))
        {
            casters.resize(first);
            continue;
        }
        candidate.boundsMin = boundsMin;
        candidate.boundsMax = boundsMax;
        candidate.firstCaster = uint32_t(first);
        candidate.casterCount = uint32_t(casters.size() - first);
        candidates[accepted++] = candidate;
    }
    candidates.resize(accepted);
    return accepted;
}
} // namespace

ShadowGraphTextures ImportShadowTextures(RenderState& state, FrameGraph& graph)
{
    ShadowGraphTextures textures;
    if (const RHI::TextureHandle cascade = SceneShadowTexture(state))
        textures.cascade = graph.ImportTexture(cascade, 1, RHI::ResourceState::ShaderResource);
    if (state.punctualShadowAtlas)
        textures.punctual = graph.ImportTexture(state.punctualShadowAtlas, 1, RHI::ResourceState::ShaderResource);
    if (MomentShadowsOn(state))
        textures.momentDepth = graph.ImportTexture(state.shadowMomentDepth, 1, RHI::ResourceState::DepthWrite);
    return textures;
}

void WriteShadowTextures(FrameGraph& graph, const ShadowGraphTextures& textures)
{
    const bool moments = textures.momentDepth != 0xFFFF;
    graph.Write(textures.cascade, moments ? RHI::ResourceState::RenderTarget : RHI::ResourceState::DepthWrite);
    graph.Write(textures.punctual, RHI::ResourceState::DepthWrite);
    if (moments)
        graph.Write(textures.momentDepth, RHI::ResourceState::DepthWrite);
}

uint32_t RecordViewShadows(RHI::CommandList& list, const Mat4& view, const Mat4& projection, const Vec3& cameraPosition,
                           RHI::TextureHandle cascadeTarget, RHI::TextureHandle punctualTarget, uint64_t viewKey, uint32_t* triangles,
                           bool isolated, uint32_t cullingMask, const Mat4* shadowFitView, const Mat4* shadowFitProjection,
                           std::vector<ViewCascadeRecord>* cascadeOut, std::span<const uint64_t> scenes,
                           std::span<const uint32_t> proceduralCasters)
{
    RenderState* statePointer = GetState();
    if (statePointer == nullptr || statePointer->device == nullptr)
        return 0;
    RenderState& state = *statePointer;
    RHI::Device& device = *state.device;
    state.viewShadow = {};
    state.shadowLightGroups.clear();
    if (cascadeOut != nullptr)
        cascadeOut->clear();
    const uint32_t atlasSize = uint32_t(std::max(state.shadowAtlasBuiltSize, 0));
    if (!(state.profile.shadowDistance > 0.0f) || !cascadeTarget || !punctualTarget || atlasSize < 2)
        return 0;

    uint32_t directional = 0, dropped = 0;
    const uint32_t kept = GatherViewLights(state, view, projection, cameraPosition, isolated, directional, dropped, scenes);
    if (kept == 0)
        return 0;
    const std::span<const LightRecord> lights = std::span<const LightRecord>(state.viewLightRecords).first(kept);
    const int32_t mainIndex = FindMainShadowLight(lights, directional);

    // The main light's cascades: shadow views 0..C-1.
    ViewCascades cascades;
    LightRecord main;
    if (mainIndex >= 0)
    {
        main = lights[size_t(mainIndex)];
        ViewCascadeInput input;
        input.view = view;
        input.projection = projection;
        if (shadowFitView != nullptr && shadowFitProjection != nullptr)
        {
            input.hasFitPair = true;
            input.fitView = *shadowFitView;
            input.fitProjection = *shadowFitProjection;
        }
        input.shadowDistance = state.profile.shadowDistance;
        input.firstCascadeDistance = state.profile.shadowFirstCascadeDistance;
        input.cascadeCount = uint32_t(std::max(state.profile.shadowCascades, 1));
        input.cascadeFit = state.profile.shadowCascadeFit;
        if (const auto found = state.depthRanges.find(state.currentViewKey); found != state.depthRanges.end())
            input.measuredDepth = found->second.first;
        input.atlasSize = atlasSize;
        input.pcfTaps = float(state.profile.shadowPcfTaps);
        input.lightDirection = main.direction;
        input.shadowNormalBias = main.shadowNormalBias;
        input.shadowLayerMask = main.shadowLayerMask;
        input.cullingMask = cullingMask;
        input.isolated = isolated;
        cascades = FitViewCascades(input);
    }
    const uint32_t cascadeCount = cascades.count;
    std::vector<DrawCullView>& culls = state.shadowCullViews;
    culls.clear();
    std::array<ShadowTileRect, 64> tiles{};
    std::array<Mat4, 64> viewProjections{};
    std::array<std::array<float, 2>, 64> casterBiases{};
    if (cascadeCount > 0)
    {
        ++state.shadowCounters[1]; // the cascade set is one shadow map
        ShadowLightGroup& group = state.shadowLightGroups.emplace_back();
        group.lightKey = main.key;
        group.viewCount = cascadeCount;
        group.strength = main.shadowStrength;
        for (uint32_t i = 0; i < cascadeCount; ++i)
        {
            DrawCullView& cull = culls.emplace_back();
            std::copy_n(cascades.culls[i].planes, cascades.culls[i].planeCount, cull.planes);
            cull.planeCount = cascades.culls[i].planeCount;
            cull.layerMask = cascades.culls[i].casterLayerMask;
            tiles[i] = CascadeTileRect(i, atlasSize, cascadeCount);
            viewProjections[i] = cascades.views[i].viewProjection;
            casterBiases[i] = {main.casterBias, main.casterSlopeBias};
        }
    }

    // Object shadows of the main light, then the local lights' requests, ranked against the tiles this view
    // gave last time; both fitted into the punctual atlas (every face of a light or none).
    const uint32_t objects = ChooseObjectShadows(state, cameraPosition, cascades.objectRangeEnd, cascades.objectCasterMask,
                                                 uint32_t(std::max(state.profile.objectShadowCount, 0)), scenes);
    const uint32_t objectTile =
        objects > 0 ? MaxShadowTileSize(atlasSize, uint32_t(state.profile.objectShadowCount), uint32_t(state.profile.objectShadowResolution)) : 0;
    std::vector<ShadowRequest>& requests = state.shadowRequests;
    BuildShadowRequests(lights, directional, projection, cameraPosition, atlasSize, requests);
    ShadowRequestHistory& history = FindShadowHistory(state.shadowRequestHistory, viewKey, state.frameNumber);
    ShadowRequestList::MatchPrevious(requests, history.keys);
    ShadowRequestList::Fit(requests, atlasSize, int32_t(64 - objects - cascadeCount), uint64_t(objectTile) * objectTile * objects);
    const ShadowTilePlan plan = PlanShadowTiles(requests, atlasSize, objectTile, objects, cascadeCount);
    state.shadowCounters[1] += plan.shadowMaps;
    state.shadowCounters[2] += plan.requestsWithoutTile;
    history.keys = plan.grantedKeys;
    history.frame = state.frameNumber;

    std::vector<ShadowView>& punctual = state.punctualShadowViews;
    punctual.clear();
    const float pcfTaps = float(state.profile.shadowPcfTaps);
    const Vec4 depthRow{view.m[2], view.m[6], view.m[10], view.m[14]};
    const float depthScale = Vec3{depthRow.x, depthRow.y, depthRow.z}.Length();
    std::vector<std::pair<uint64_t, uint32_t>>& casterMap = state.objectShadowCasterMap;
    casterMap.clear();
    const float objectMargin = ShadowFilterMargin(pcfTaps, main.shadowNormalBias);
    std::array<std::array<float, 2>, 64> biases{};
    uint32_t firstObjectView = 0, placedObjects = 0;
    // Appends a punctual-atlas view: its culling record, tile, matrices and both bias pairs.
    auto addPunctualView = [&](const ShadowView& shadowView, std::span<const Vec4> planes, uint32_t layerMask, const ShadowTileRect& tile,
                               std::array<float, 2> casterBias, std::array<float, 2> bias) {
        const size_t index = culls.size();
        DrawCullView& drawCull = culls.emplace_back();
        std::copy(planes.begin(), planes.end(), drawCull.planes);
        drawCull.planeCount = uint32_t(planes.size());
        drawCull.layerMask = layerMask;
        tiles[index] = tile;
        viewProjections[index] = shadowView.viewProjection;
        casterBiases[index] = casterBias;
        biases[index] = bias;
        punctual.push_back(shadowView);
    };
    for (const ShadowTilePlanEntry& entry : plan.views)
    {
        const uint32_t index = cascadeCount + uint32_t(punctual.size());
        if (index >= 64)
            break;
        if (entry.request == ShadowTilePlan::ObjectEntry)
        {
            // A directional view of the main light around the object's bounds, its radius kept in steps so
            // that small changes of the bounds don't move the shadow's texels.
            const ObjectShadowCandidate& candidate = state.objectShadowCandidates[entry.face];
            uint64_t& stored = state.objectShadows[candidate.index].state;
            const float radius = QuantizeShadowRange(0.5f * (candidate.boundsMax - candidate.boundsMin).Length(),
                                                     std::bit_cast<float>(uint32_t(stored)));
            stored = std::bit_cast<uint32_t>(radius);
            const ShadowView shadowView = BuildDirectionalShadowView(main.direction, (candidate.boundsMin + candidate.boundsMax) * 0.5f,
                                                                     radius, objectMargin, 2.0f * cascades.objectRangeEnd, entry.tile.width);
            const Frustum frustum = Frustum::FromMatrix(shadowView.viewProjection);
            addPunctualView(shadowView, std::span<const Vec4>(frustum.planes, Frustum::PlaneCount), main.shadowLayerMask, entry.tile,
                            {main.casterBias, main.casterSlopeBias}, {main.shadowBias, main.shadowNormalBias});
            for (uint32_t c = 0; c < candidate.casterCount; ++c)
                casterMap.emplace_back(state.objectShadowCasters[candidate.firstCaster + c], entry.face);
            if (placedObjects++ == 0)
                firstObjectView = index;
            continue;
        }
        const ShadowRequest& request = requests[entry.request];
        const uint32_t tileSize = entry.tile.width;
        const ShadowView shadowView =
            request.lightType == 1
                ? BuildPointShadowFaceView(request.position, entry.face, request.range, tileSize, pcfTaps, request.shadowNearPlane)
                : BuildSpotShadowView(request.position, request.direction, request.spotAngleDeg, request.range, tileSize,
                                      request.shadowNearPlane);
        const float z = depthRow.x * request.position.x + depthRow.y * request.position.y + depthRow.z * request.position.z + depthRow.w;
        const std::array<float, 2> interval{z - request.range * depthScale, z + request.range * depthScale};
        const ShadowCullView cull =
            FitCascadeMatrices(shadowView, view, projection, interval, {request.position.x, request.position.y, request.position.z, 1.0f},
                               shadowView.texelWorldSize * request.range * ShadowFilterMargin(pcfTaps, request.shadowNormalBias));
        addPunctualView(shadowView, std::span<const Vec4>(cull.planes, std::min(cull.planeCount, 24u)), request.casterLayerMask, entry.tile,
                        {request.casterBias, request.casterSlopeBias}, {request.shadowBias, request.shadowNormalBias});
        if (entry.face == 0)
        {
            ShadowLightGroup& group = state.shadowLightGroups.emplace_back();
            group.lightKey = request.lightKey;
            group.firstView = index;
            group.strength = request.shadowStrength;
        }
        ++state.shadowLightGroups.back().viewCount;
    }
    const uint32_t viewCount = uint32_t(culls.size());
    if (viewCount == 0)
        return 0;
    if (placedObjects > 0 && cascadeCount > 0)
    {
        state.shadowLightGroups.front().firstObjectView = firstObjectView;
        state.shadowLightGroups.front().objectViewCount = placedObjects;
    }
    std::sort(casterMap.begin(), casterMap.end());
    ShadowCasterFilter filter;
    filter.casters = casterMap;
    filter.cascadeMask = (uint64_t(1) << cascadeCount) - 1;
    filter.objectMask = placedObjects == 0 ? 0 : ((placedObjects >= 64 ? ~uint64_t(0) : (uint64_t(1) << placedObjects) - 1) << firstObjectView);
    filter.firstObjectView = firstObjectView;

    // One shadow draw list for every shadow view, each record carrying the bits of the views it falls in.
    DrawListInput drawInput;
    drawInput.viewProjection = viewProjections[0];
    drawInput.cameraPosition = cameraPosition;
    drawInput.layerMask = cullingMask;
    drawInput.isolated = isolated;
    drawInput.scenes = scenes;
    drawInput.mode = 1;
    drawInput.cullViews = culls;
    drawInput.projection = projection;
    drawInput.casterFilter = placedObjects > 0 ? &filter : nullptr;
    std::vector<DrawRecord>& draws = state.viewDrawRecords;
    const uint64_t instanceBase = BuildDrawListIntoUploads(state, drawInput, draws);

    // The shadow table: nothing is recorded without room for it.
    const RHI::UploadAllocation table = RHI::AllocateUpload(device, sizeof(ShadowViewData) * viewCount, 16);
    if (table.mapped == nullptr)
    {
        state.shadowLightGroups.clear();
        return 0;
    }
    // Kept only for cascades that are drawn: a view without its shadow table keeps none.
    for (uint32_t i = 0; cascadeOut != nullptr && i < cascadeCount; ++i)
        cascadeOut->push_back({cascades.views[i].viewProjection, cascades.views[i].texelWorldSize, cascades.views[i].farDistance});
    auto* records = static_cast<ShadowViewData*>(table.mapped);
    PackCascadeTable(cascades, atlasSize, main.shadowBias, main.shadowNormalBias, std::span<ShadowViewData>(records, cascadeCount));
    for (uint32_t index = cascadeCount; index < viewCount; ++index)
    {
        const ShadowTilePlanEntry& entry = plan.views[index - cascadeCount];
        const float objectOffset =
            entry.request == ShadowTilePlan::ObjectEntry ? state.objectShadowCandidates[entry.face].normalOffset : 0.0f;
        records[index] = PackShadowViewData(punctual[index - cascadeCount], tiles[index], atlasSize, 0.0f, biases[index][0],
                                            biases[index][1], objectOffset);
    }

    std::vector<ProceduralDrawRecord>& procedurals = state.shadowProceduralCasters;
    ExpandProceduralCasters(state, proceduralCasters, procedurals);
    ShadowCasterInputs casters;
    casters.draws = draws;
    casters.instanceBase = instanceBase;
    casters.procedurals = procedurals;
    casters.culls = culls;
    casters.tiles = tiles;
    casters.viewProjections = viewProjections;
    casters.casterBiases = casterBiases;
    casters.cascadeViews = std::span<const ShadowView>(cascades.views, cascadeCount);
    casters.punctualViews = punctual;
    casters.firstObjectView = firstObjectView;
    casters.objectViewEnd = firstObjectView + placedObjects;
    casters.cameraPosition = cameraPosition;
    // The camera's view record, which casters reading the view find through their constants.
    if (const RHI::UploadAllocation record = RHI::AllocateUpload(device, sizeof(ViewRecord), 16); record.mapped != nullptr)
    {
        BuildViewRecord(state, *static_cast<ViewRecord*>(record.mapped), view, projection, atlasSize, atlasSize);
        casters.viewRecordAddress = RHI::GetBufferDeviceAddress(device, record.buffer) + record.offset;
    }
    casters.triangles = triangles;
    uint32_t drawCalls = 0;
    if (cascadeCount > 0 && cascadeTarget == state.shadowMomentAtlas && MomentShadowsOn(state))
        drawCalls += RecordMomentCascades(state, list, cascadeTarget, casters, cascadeCount, atlasSize);
    else if (cascadeCount > 0)
        drawCalls += RecordShadowTargetPass(state, list, cascadeTarget, casters, 0, cascadeCount);
    if (viewCount > cascadeCount)
        drawCalls += RecordShadowTargetPass(state, list, punctualTarget, casters, cascadeCount, viewCount);

    ViewShadowState& published = state.viewShadow;
    published.viewKey = viewKey;
    published.tableAddress = RHI::GetBufferDeviceAddress(device, table.buffer) + table.offset;
    published.viewCount = viewCount;
    published.cascadeCount = cascadeCount;
    published.rangeEnd = cascadeCount > 0 ? cascades.splits.distances[cascades.splits.count] : 0.0f;
    published.fadeStart = 0.9f * published.rangeEnd;
    published.mainLight = cascadeCount > 0 ? uint32_t(mainIndex) : 0xFFFFFFFFu;
    published.mainStrength = main.shadowStrength;
    return drawCalls;
}
} // namespace Quillfern::RenderSystem

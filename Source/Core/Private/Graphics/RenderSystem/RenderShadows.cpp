// The shadow pass of a view: the main light's cascades drawn into the cascade atlas and the view's shadow
// table the scene pass lights with.
#include "RenderState.h"
#include "ShadowMath.h"

#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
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
} // namespace

uint32_t RecordViewShadows(RHI::CommandList& list, const Mat4& view, const Mat4& projection, const Vec3& cameraPosition,
                           RHI::TextureHandle cascadeTarget, uint64_t viewKey, uint32_t* triangles, bool isolated, uint32_t cullingMask)
{
    RenderState* statePointer = GetState();
    if (statePointer == nullptr || statePointer->device == nullptr)
        return 0;
    RenderState& state = *statePointer;
    RHI::Device& device = *state.device;
    state.viewShadow = {};
    const uint32_t atlasSize = uint32_t(std::max(state.shadowAtlasBuiltSize, 0));
    if (!(state.profile.shadowDistance > 0.0f) || !cascadeTarget || atlasSize < 2)
        return 0;

    uint32_t directional = 0, dropped = 0;
    const uint32_t kept = GatherViewLights(state, view, projection, cameraPosition, isolated, directional, dropped);
    if (kept == 0)
        return 0;
    const int32_t mainIndex = FindMainShadowLight(std::span<const LightRecord>(state.viewLightRecords).first(kept), directional);
    if (mainIndex < 0)
        return 0;
    const LightRecord main = state.viewLightRecords[size_t(mainIndex)];

    ViewCascadeInput input;
    input.view = view;
    input.projection = projection;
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
    const ViewCascades cascades = FitViewCascades(input);
    if (cascades.count == 0)
        return 0;
    ++state.shadowCounters[1]; // the cascade set is one shadow map

    // One shadow draw list for every cascade, each record carrying the bits of the cascades it falls in.
    DrawCullView culls[4];
    for (uint32_t i = 0; i < cascades.count; ++i)
    {
        std::copy_n(cascades.culls[i].planes, cascades.culls[i].planeCount, culls[i].planes);
        culls[i].planeCount = cascades.culls[i].planeCount;
        culls[i].layerMask = cascades.culls[i].casterLayerMask;
    }
    DrawListInput drawInput;
    drawInput.viewProjection = cascades.views[0].viewProjection;
    drawInput.cameraPosition = cameraPosition;
    drawInput.layerMask = cullingMask;
    drawInput.isolated = isolated;
    drawInput.mode = 1;
    drawInput.cullViews = std::span<const DrawCullView>(culls, cascades.count);
    drawInput.projection = projection;
    std::vector<DrawRecord>& draws = state.viewDrawRecords;
    const uint64_t instanceBase = BuildDrawListIntoUploads(state, drawInput, draws);

    // The shadow table: nothing is recorded without room for it.
    const RHI::UploadAllocation table = RHI::AllocateUpload(device, sizeof(ShadowViewData) * cascades.count, 16);
    if (table.mapped == nullptr)
        return 0;
    PackCascadeTable(cascades, atlasSize, main.shadowBias, main.shadowNormalBias,
                     std::span<ShadowViewData>(static_cast<ShadowViewData*>(table.mapped), cascades.count));

    RHI::DepthAttachment depth;
    depth.texture = cascadeTarget;
    depth.load = uint8_t(RHI::AttachmentLoad::Clear);
    depth.clearDepth = 0.0f;
    RHI::RenderPassDesc pass;
    pass.colorCount = 0;
    pass.depth = &depth;
    RHI::BeginRenderPass(list, &pass);
    uint32_t drawCalls = 0;
    const ShadowCasterBias casterBias = CasterDepthBias(0.0f, 0.0f, main.casterBias, main.casterSlopeBias);
    for (uint32_t i = 0; i < cascades.count && instanceBase != 0; ++i)
    {
        const ShadowTileRect tile = CascadeTileRect(i, atlasSize, cascades.count);
        const RHI::Rect rect{int32_t(tile.x), int32_t(tile.y), int32_t(tile.width), int32_t(tile.height)};
        RHI::SetViewport(list, &rect);
        RHI::SetScissor(list, &rect);
        const RHI::UploadAllocation constants = RHI::AllocateUpload(device, sizeof(SceneConstants), 256);
        if (constants.mapped == nullptr)
            break; // the cascades already drawn stay valid
        ++state.shadowCounters[0];
        SceneConstants scene{};
        std::memcpy(scene.viewProjection, cascades.views[i].viewProjection.m, sizeof(scene.viewProjection));
        scene.cameraPosition[0] = cameraPosition.x;
        scene.cameraPosition[1] = cameraPosition.y;
        scene.cameraPosition[2] = cameraPosition.z;
        std::memcpy(constants.mapped, &scene, sizeof(scene));
        uint64_t boundPipeline = 0;
        const MaterialAsset* boundMaterial = nullptr;
        for (size_t d = 0; d < draws.size(); ++d)
        {
            const DrawRecord& record = draws[d];
            if ((record.viewMask & (uint64_t(1) << i)) == 0 || record.mesh == nullptr || record.binding.shader == nullptr)
                continue;
            const PipelineState casterState = ShadowPassCasterState(record, casterBias);
            const RHI::PipelineHandle pipeline =
                GetPipeline(*record.binding.shader, 0, uint8_t(RHI::PixelFormat::D32Float), &casterState, 1, record.binding.variant,
                            PipelineKind::Procedural, nullptr, false);
            if (!pipeline)
                continue;
            if (pipeline.Value != boundPipeline)
            {
                RHI::SetPipeline(list, pipeline);
                boundMaterial = nullptr;
                if (!CommitViewSet(state, list, pipeline, *record.binding.shader, constants, {}))
                {
                    boundPipeline = 0;
                    continue;
                }
                boundPipeline = pipeline.Value;
            }
            if (boundMaterial != record.binding.material)
            {
                if (!BindMaterialSet(state, list, pipeline, record.binding))
                    continue;
                boundMaterial = record.binding.material;
            }
            if (casterBias.enabled)
            {
                const ShadowCasterBias drawBias = CasterDepthBias(record.binding.state.depthBiasConstant,
                                                                  record.binding.state.depthBiasSlope, main.casterBias, main.casterSlopeBias);
                RHI::SetDepthBias(list, drawBias.constant, drawBias.slope);
            }
            QuillfernDrawHeader header{instanceBase + d * sizeof(InstanceRecord), 0, 0};
            RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&header), sizeof(header)});
            RHI::SetFrontFace(list, record.frontCounterClockwise);
            RHI::BindIndexBuffer(list, record.mesh->indexBuffer, 0);
            RHI::DrawIndexed(list, record.indexCount, record.firstIndex, 1);
            ++drawCalls;
            if (triangles != nullptr)
                *triangles += record.indexCount / 3;
        }
    }
    RHI::EndRenderPass(list);

    ViewShadowState& published = state.viewShadow;
    published.viewKey = viewKey;
    published.tableAddress = RHI::GetBufferDeviceAddress(device, table.buffer) + table.offset;
    published.viewCount = cascades.count;
    published.cascadeCount = cascades.count;
    published.rangeEnd = cascades.splits.distances[cascades.splits.count];
    published.fadeStart = 0.9f * published.rangeEnd;
    published.mainLight = uint32_t(mainIndex);
    published.mainStrength = main.shadowStrength;
    return drawCalls;
}
} // namespace Quillfern::RenderSystem

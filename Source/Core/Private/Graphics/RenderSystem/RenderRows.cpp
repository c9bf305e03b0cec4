// Pass rows: the RenderPass assets of a view (or of a window camera's _passes) planned every frame and
// added at their insertion slots, one graph pass per plan step, each recording the pass through a
// PassContext; rows that sample the scene colour get a copy of it first.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/TypeInfo.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr const char* RowsCategory = "Graphics";
constexpr const char* RowsFile = "Source/Core/Private/Graphics/RenderSystem";

// User data of a row pass and of a colour copy.
struct RowPassData
{
    uint32_t viewOrWindowRow = 0;
    uint32_t camera = 0xFFFFFFFFu;
    uint32_t row = 0; // index into viewRows
    uint8_t window = 0;
    uint8_t step = 0;
    uint8_t inputs = 0;  // the scene inputs declared as reads, in bit order
    uint8_t resolve = 0; // colour copy: the source is multisampled
};
static_assert(sizeof(RowPassData) <= 23);

RowPassData RowsRead(const FrameGraphPass& pass)
{
    RowPassData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    return data;
}
std::span<const uint8_t> RowsBytes(const RowPassData& data) { return {reinterpret_cast<const uint8_t*>(&data), sizeof(data)}; }

RenderPass* RowsResolve(uint64_t handle) { return dynamic_cast<RenderPass*>(ObjectRegistry::Resolve(handle)); }

// The name of a point for messages; empty past the last one.
const char* RowsPointName(uint32_t point)
{
    const TypeInfo* type = QfReflectEnum(static_cast<PassPoint*>(nullptr));
    for (uint32_t i = 0; type != nullptr && point <= 20 && i < type->EnumCount; ++i)
        if (type->EnumEntries[i].Value == static_cast<int64_t>(point))
            return type->EnumEntries[i].Name;
    return "";
}

// The row's view in the frame's view numbering (FrameViewCount): its submitted view, else its window
// camera, else its capture row; the count itself when the submitted view is gone.
uint32_t RowsFrameViewIndex(const RenderState& state, const RowPassData& data)
{
    const auto submitted = static_cast<uint32_t>(state.submittedViews.size());
    uint32_t cameras = 0;
    for (uint32_t w = 0; w < state.windowRows.size(); ++w)
    {
        if (data.window != 0 && w == data.viewOrWindowRow)
            return submitted + cameras + data.camera;
        cameras += static_cast<uint32_t>(state.windowRows[w].layout.size());
    }
    if (data.window != 0)
        return FrameViewCount(state);
    if (data.camera != 0xFFFFFFFFu)
        return submitted + cameras + data.camera;
    for (uint32_t i = 0; i < submitted; ++i)
        if (state.submittedViews[i].viewId == data.viewOrWindowRow)
            return i;
    return FrameViewCount(state);
}

// The context's targets, formats, size and inputs from the pass's accesses: the written colour (and the
// view's depth when the step renders into the view), then the declared scene inputs, then the plan reads.
void FillPassRecordContext(PassContext& context, RenderState& state, const RenderPass& pass, const FrameGraphPass& record,
                           const RowPassData& data)
{
    const RowPlanSlot slot = data.row < state.rowPlans.size() ? state.rowPlans[data.row] : RowPlanSlot{};
    PlanStep step;
    if (data.step < slot.stepCount && slot.firstStep + data.step < state.planSteps.size())
        step = state.planSteps[slot.firstStep + data.step];
    context.step = data.step;
    context.stepCount = std::max<uint32_t>(slot.stepCount, 1);
    context.sceneInputs = pass.GetSceneInputs();
    uint32_t next = 0;
    context.colorTarget = record.GetTexture(next++);
    const auto extentOf = [&](RHI::TextureHandle texture) {
        const uint64_t extent = RHI::GetTextureExtent(*state.device, texture);
        context.width = std::max(1u, static_cast<uint32_t>(extent));
        context.height = std::max(1u, static_cast<uint32_t>(extent >> 32));
    };
    if (step.write == 255)
    {
        context.depthTarget = record.GetTexture(next++);
        context.colorFormat = static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float);
        context.depthFormat = static_cast<uint8_t>(RHI::PixelFormat::D32Float);
    }
    else
    {
        context.depthTarget = {};
        context.colorFormat = slot.firstTarget + step.write < state.planTargets.size() ? state.planTargets[slot.firstTarget + step.write].format
                                                                                       : uint8_t(RHI::PixelFormat::RGBA16Float);
        context.depthFormat = 0;
    }
    extentOf(context.colorTarget);
    // A step into the view draws into its (possibly multisampled) colour; plan targets have one sample.
    context.samples = RHI::GetTextureSamples(*state.device, context.colorTarget);
    for (uint32_t bit = 0; bit < 3; ++bit)
        if ((data.inputs >> bit & 1u) != 0)
            context.inputs[PassInputSceneColor + bit] = record.GetTexture(next++);
    if (step.readA != 255)
        context.inputs[PassInputZero] = record.GetTexture(next++);
    if (step.readB != 255)
        context.inputs[PassInputOne] = record.GetTexture(next++);
    context.inputs[PassInputVolume] = slot.volume;
}

void RecordRowPass(PassCounters& counters, const FrameGraphPass& record)
{
    RenderState* state = GetState();
    const RowPassData data = RowsRead(record);
    if (state == nullptr || data.row >= state->viewRows.size())
        return;
    RenderPass* pass = RowsResolve(state->viewRows[data.row]);
    if (pass == nullptr)
        return;
    PassContext context;
    context.counters = &counters;
    FillPassRecordContext(context, *state, *pass, record, data);
    context.viewIndex = RowsFrameViewIndex(*state, data);
    // A camera without its object still records its rows, with identity matrices.
    RowViewInfo info;
    ResolveRowView(*state, data.window, data.viewOrWindowRow, data.camera, float(context.width) / float(std::max(context.height, 1u)), info);
    context.view = info.view;
    context.projection = info.projection;
    context.cameraPosition = info.position;
    // The row draws as part of its view: what it draws finds the view's exposure and kept state by it.
    PublishCurrentView(*state, info);
    pass->Record(context);
    ClearCurrentView(*state);
}

// A transient copy of the cursor's colour (a single-sample copy draws through the Blit shader, loaded here).
uint16_t RowsColorCopyTarget(RowCursor& cursor, const char* name)
{
    // The copy is single-sampled and sampled by its readers: a multisampled colour is resolved into it.
    RHI::TextureDesc desc = cursor.colorDesc;
    desc.samples = 1;
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferDst;
    desc.name = name;
    if (cursor.colorDesc.samples < 2)
        GetEngineShader(ShaderBlit);
    return cursor.state->frameGraph.CreateTexture(desc);
}

void RecordColorCopyPass(PassCounters& counters, const FrameGraphPass& record)
{
    const RowPassData data = RowsRead(record);
    counters.draws += CopyToHdrTarget(*counters.commandList, record.GetTexture(0), record.GetTexture(1), data.resolve != 0);
}

// One graph pass per plan step (one when the plan has none); a step into the view writes its colour and
// depth, others their plan target; then the reads: scene colour copy, plan target A, plan target B.
void AddRowPasses(RowCursor& cursor, uint32_t row, uint16_t sceneCopy)
{
    RenderState& state = *cursor.state;
    FrameGraph& graph = state.frameGraph;
    RenderPass* pass = RowsResolve(state.viewRows[row]);
    if (pass == nullptr)
        return;
    const RowPlanSlot slot = state.rowPlans[row];
    RowPassData data;
    data.viewOrWindowRow = cursor.viewOrWindowRow;
    data.camera = cursor.camera;
    data.row = row;
    data.window = cursor.window;
    const uint32_t wanted = pass->GetSceneInputs();
    data.inputs = (wanted & SceneInputColor) != 0 && sceneCopy != 0xFFFF ? SceneInputColor : 0;
    if ((wanted & SceneInputDepth) != 0 && cursor.prepassDepth != 0xFFFF)
        data.inputs |= SceneInputDepth;
    if ((wanted & SceneInputNormals) != 0 && cursor.prepassNormals != 0xFFFF)
        data.inputs |= SceneInputNormals;
    const uint32_t steps = std::max<uint32_t>(slot.stepCount, 1);
    const auto target = [&](uint8_t index) { return state.planTargets[slot.firstTarget + index].resource; };
    for (uint32_t s = 0; s < steps; ++s)
    {
        PlanStep step;
        if (slot.stepCount != 0)
            step = state.planSteps[slot.firstStep + s];
        data.step = static_cast<uint8_t>(s);
        graph.AddPass(cursor.rowName, 0, &RecordRowPass, RowsBytes(data));
        if (step.write == 255)
        {
            graph.Write(cursor.color, RHI::ResourceState::RenderTarget);
            graph.Write(cursor.depth, RHI::ResourceState::DepthWrite);
        }
        else
            graph.Write(target(step.write), RHI::ResourceState::RenderTarget);
        if (data.inputs & SceneInputColor)
            graph.Read(sceneCopy, RHI::ResourceState::ShaderResource);
        if (data.inputs & SceneInputDepth)
            graph.Read(cursor.prepassDepth, RHI::ResourceState::ShaderResource);
        if (data.inputs & SceneInputNormals)
            graph.Read(cursor.prepassNormals, RHI::ResourceState::ShaderResource);
        if (step.readA != 255)
            graph.Read(target(step.readA), RHI::ResourceState::ShaderResource);
        if (step.readB != 255)
            graph.Read(target(step.readB), RHI::ResourceState::ShaderResource);
        if (cursor.shadowAtlas != 0xFFFF)
            graph.Read(cursor.shadowAtlas, RHI::ResourceState::ShaderResource);
        if (cursor.punctualShadowAtlas != 0xFFFF)
            graph.Read(cursor.punctualShadowAtlas, RHI::ResourceState::ShaderResource);
    }
}
} // namespace

uint32_t FrameViewCount(const RenderState& state)
{
    size_t count = state.submittedViews.size() + state.captureViewRows.size();
    for (const WindowRow& row : state.windowRows)
        count += row.layout.size();
    return static_cast<uint32_t>(count);
}

bool ResolveRowView(const RenderState& state, uint8_t window, uint32_t viewOrWindowRow, uint32_t camera, float aspect, RowViewInfo& out)
{
    uint64_t cameraHandle = 0;
    if (window != 0)
    {
        if (viewOrWindowRow >= state.windowRows.size() || camera >= state.windowRows[viewOrWindowRow].layout.size())
            return false;
        const CameraRowLayout& layout = state.windowRows[viewOrWindowRow].layout[camera];
        cameraHandle = layout.camera;
        out.procedurals = layout.procedurals;
        out.casters = layout.casters;
        aspect = float(layout.rect.width) / float(std::max(layout.rect.height, 1));
    }
    else if (camera != 0xFFFFFFFFu)
    {
        if (camera >= state.captureViewRows.size() || state.captureViewRows[camera].cameraCount == 0)
            return false;
        cameraHandle = state.captureViewCameras[state.captureViewRows[camera].firstCamera];
        out.procedurals = state.captureViewRows[camera].procedurals;
        out.casters = state.captureViewRows[camera].casters;
    }
    else
    {
        for (const SubmittedView& submitted : state.submittedViews)
            if (submitted.viewId == viewOrWindowRow)
            {
                out.view = submitted.view;
                out.projection = submitted.projection;
                out.position = submitted.position;
                out.layerMask = submitted.layerMask;
                out.isolated = submitted.isolated != 0;
                const size_t first = std::min<size_t>(submitted.firstScene, state.viewScenes.size());
                out.scenes = std::span<const uint64_t>(state.viewScenes).subspan(first, std::min<size_t>(submitted.sceneCount, state.viewScenes.size() - first));
                out.viewKey = uint64_t(submitted.viewId) | uint64_t(1) << 63;
                out.exposureAddress = submitted.exposureAddress;
                out.procedural = submitted.wireframe == 0;
                out.timeOverride = submitted.timeOverride;
                out.time = submitted.time;
                out.procedurals = submitted.procedurals;
                out.casters = submitted.casters;
                return true;
            }
        return false;
    }
    auto* object = dynamic_cast<Camera*>(ObjectRegistry::Resolve(cameraHandle));
    if (object == nullptr || !CameraView(*object, aspect, out.view, out.projection, out.position))
        return false;
    out.layerMask = object->_cullingMask;
    out.viewKey = cameraHandle;
    // Window cameras and capture-row cameras keep the exposure the frame entry gave them.
    if (const CameraExposure* exposure = FindCameraExposure(state, cameraHandle))
        out.exposureAddress = exposure->address;
    return true;
}

uint32_t RowSlot(const RenderPass& pass) { return uint32_t(pass.point) * 3 + uint32_t(pass.position); }

const char* PassPointName(PassPoint point) { return RowsPointName(static_cast<uint32_t>(point)); }

std::pair<uint32_t, uint32_t> AppendCameraRows(RenderState& state, uint64_t cameraHandle)
{
    const auto first = static_cast<uint32_t>(state.viewRows.size());
    if (auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(cameraHandle)))
        for (const Handle<RenderPass>& handle : camera->_passes)
        {
            RenderPass* pass = handle.Resolve();
            if (pass == nullptr)
                continue;
            // Points up to Skinning run once per frame, not per view: a camera can't hold such a row.
            if (pass->point > PassPoint::Skinning)
                state.viewRows.push_back(handle.Value);
            else
                QF_LOG_AT(LogLevel::Warn, RowsCategory, RowsFile, __LINE__, "operator()",
                          "Camera: a row asked for '{}' (not a per-view point). Dropped", PassPointName(pass->point));
        }
    return {first, static_cast<uint32_t>(state.viewRows.size()) - first};
}

uint16_t BuildRowPlans(RenderState& state, FrameGraph& graph, uint32_t first, uint32_t end, uint64_t viewSize,
                       const Vec3& cameraPosition)
{
    const auto width = static_cast<uint32_t>(viewSize);
    const auto height = static_cast<uint32_t>(viewSize >> 32);
    if (state.rowPlans.size() < state.viewRows.size())
        state.rowPlans.resize(state.viewRows.size());
    uint16_t ambientOcclusion = 0xFFFF;
    for (uint32_t r = first; r < end && r < state.viewRows.size(); ++r)
    {
        RowPlanSlot& slot = state.rowPlans[r];
        slot = {};
        slot.firstStep = static_cast<uint32_t>(state.planSteps.size());
        slot.firstTarget = static_cast<uint32_t>(state.planTargets.size());
        RenderPass* pass = RowsResolve(state.viewRows[r]);
        if (pass == nullptr)
            continue;
        PassPlan plan;
        plan.width = width;
        plan.height = height;
        plan.cameraPosition = cameraPosition;
        pass->DeclarePlan(plan);

        if (plan.volume != 0 && state.device != nullptr)
        {
            PassVolumeEntry& entry = state.ownerTargets[state.viewRows[r]];
            const bool fits = entry.texture && entry.width == plan.volumeWidth && entry.height == plan.volumeHeight &&
                              entry.depth == plan.volumeDepth && entry.format == plan.volumeFormat;
            if (!fits)
            {
                if (entry.texture)
                    RHI::DestroyResource(*state.device, entry.texture);
                entry = {};
                RHI::TextureDesc desc;
                desc.width = static_cast<int32_t>(plan.volumeWidth);
                desc.height = static_cast<int32_t>(plan.volumeHeight);
                desc.depth = plan.volumeDepth;
                desc.format = plan.volumeFormat;
                desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
                desc.shape = static_cast<uint8_t>(RHI::TextureShape::Texture3D);
                desc.name = "PassVolume";
                entry.texture = plan.volumeWidth != 0 && plan.volumeHeight != 0 && plan.volumeDepth != 0
                                    ? RHI::CreateTextureResource(*state.device, &desc)
                                    : RHI::TextureHandle{};
                entry.width = plan.volumeWidth;
                entry.height = plan.volumeHeight;
                entry.depth = plan.volumeDepth;
                entry.format = plan.volumeFormat;
            }
            if (entry.texture && (entry.uploaded == 0 || entry.identity != plan.volumeIdentity))
            {
                if (!plan.volumeData.empty())
                    RHI::UploadTexture(*state.device, entry.texture, plan.volumeData, 0, 0);
                entry.identity = plan.volumeIdentity;
                entry.uploaded = 1;
                ++state.passVolumeUploads;
            }
            slot.volume = entry.texture;
        }

        if (plan.targetCount != 0 && plan.stepCount != 0)
        {
            for (uint32_t j = 0; j < plan.targetCount; ++j)
            {
                const uint32_t divisor = std::max<uint32_t>(plan.targets[j].divisor, 1);
                PlanTarget target;
                target.format = plan.targets[j].format;
                target.width = std::max(1u, width / divisor);
                target.height = std::max(1u, height / divisor);
                RHI::TextureDesc desc;
                desc.width = static_cast<int32_t>(target.width);
                desc.height = static_cast<int32_t>(target.height);
                desc.format = target.format;
                desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget;
                desc.name = "PassTarget";
                target.resource = graph.CreateTexture(desc);
                state.planTargets.push_back(target);
            }
            for (uint32_t s = 0; s < plan.stepCount; ++s)
                state.planSteps.push_back({plan.steps[s].write, plan.steps[s].readA, plan.steps[s].readB});
            slot.stepCount = static_cast<uint16_t>(plan.stepCount);
            slot.targetCount = static_cast<uint16_t>(plan.targetCount);
        }

        const uint8_t produced = plan.ProducedTarget(PassPlan::KindAmbientOcclusion);
        if (produced == PassPlan::None)
            continue;
        const auto point = static_cast<uint32_t>(pass->point);
        if (point >= static_cast<uint32_t>(PassPoint::Opaque))
            QF_LOG_AT(LogLevel::Warn, RowsCategory, RowsFile, __LINE__, "BuildRowPlans",
                      "a row at {} produces ambient occlusion after the shading consumed it. Move it before Opaque", RowsPointName(point));
        else if (ambientOcclusion != 0xFFFF)
            QF_LOG_AT(LogLevel::Warn, RowsCategory, RowsFile, __LINE__, "BuildRowPlans",
                      "a 2nd row at {} produces ambient occlusion (1st one wins)", RowsPointName(point));
        else if (slot.targetCount != 0)
            ambientOcclusion = state.planTargets[slot.firstTarget + produced].resource;
    }
    return ambientOcclusion;
}

void AdvanceRows(RowCursor& cursor, uint32_t bound)
{
    RenderState& state = *cursor.state;
    if (cursor.suppressed != 0)
    {
        cursor.cursor = std::max(cursor.cursor, bound);
        return;
    }
    for (uint32_t slot = cursor.cursor; slot < bound; ++slot)
    {
        if (slot == cursor.prepassSlot)
            AddPrepassPasses(cursor);
        for (uint32_t row = cursor.firstRow; row < cursor.endRow && row < state.viewRows.size(); ++row)
        {
            RenderPass* pass = RowsResolve(state.viewRows[row]);
            if (pass == nullptr || RowSlot(*pass) != slot)
                continue;
            uint16_t copy = 0xFFFF;
            if ((pass->GetSceneInputs() & SceneInputColor) != 0 && cursor.colorDesc.width > 0)
            {
                copy = RowsColorCopyTarget(cursor, "SceneColorCopy");
                RowPassData data;
                data.resolve = cursor.colorDesc.samples >= 2 ? 1 : 0;
                state.frameGraph.AddPass(cursor.copyName, 0, &RecordColorCopyPass, RowsBytes(data));
                state.frameGraph.Read(cursor.color, data.resolve != 0 ? RHI::ResourceState::TransferSrc : RHI::ResourceState::ShaderResource);
                state.frameGraph.Write(copy, data.resolve != 0 ? RHI::ResourceState::TransferDst : RHI::ResourceState::RenderTarget);
            }
            AddRowPasses(cursor, row, copy);
        }
    }
    cursor.cursor = std::max(cursor.cursor, bound);
}

SceneReads PlanSceneReads(RowCursor& cursor, uint16_t ambientOcclusion, uint32_t itemInputs)
{
    SceneReads reads;
    reads.ambientOcclusion = ambientOcclusion;
    if ((itemInputs & SceneInputColor) != 0 && cursor.colorDesc.width > 0)
        reads.opaqueColor = RowsColorCopyTarget(cursor, "SceneOpaqueColor");
    if ((itemInputs & SceneInputDepth) != 0)
        reads.depth = cursor.prepassDepth;
    if ((itemInputs & SceneInputNormals) != 0)
        reads.normals = cursor.prepassNormals;
    return reads;
}

void DeclareSceneReads(FrameGraph& graph, const SceneReads& reads)
{
    if (reads.ambientOcclusion != 0xFFFF)
        graph.Read(reads.ambientOcclusion, RHI::ResourceState::ShaderResource);
    if (reads.opaqueColor != 0xFFFF)
        graph.Write(reads.opaqueColor, RHI::ResourceState::RenderTarget);
    if (reads.depth != 0xFFFF)
        graph.Read(reads.depth, RHI::ResourceState::ShaderResource);
    if (reads.normals != 0xFFFF)
        graph.Read(reads.normals, RHI::ResourceState::ShaderResource);
}

void BeginSceneReads(RenderState& state, const FrameGraphPass& pass, const SceneReads& reads, ScenePassTargets& targets)
{
    EndSceneReads(state);
    targets.ambientOcclusion = {};
    // Matched by resource, whatever else the pass declared around them.
    for (uint32_t i = 0; i < pass.accessCount; ++i)
    {
        const uint16_t resource = pass.GetAccess(i).resource;
        if (resource == 0xFFFF)
            continue;
        if (resource == reads.ambientOcclusion)
            targets.ambientOcclusion = pass.GetTexture(i);
        if (resource == reads.opaqueColor)
            state.sceneInputTextures[0] = pass.GetTexture(i);
        if (resource == reads.depth)
            state.sceneInputTextures[1] = pass.GetTexture(i);
        if (resource == reads.normals)
            state.sceneInputTextures[2] = pass.GetTexture(i);
    }
    state.sceneColorPending = state.sceneInputTextures[0] ? 1 : 0;
}

void EndSceneReads(RenderState& state)
{
    std::fill(std::begin(state.sceneInputTextures), std::end(state.sceneInputTextures), RHI::TextureHandle{});
    state.sceneColorPending = 0;
}

void ReleasePassVolumes(RenderState& state)
{
    if (state.device != nullptr)
        for (auto& [pass, entry] : state.ownerTargets)
            if (entry.texture)
                RHI::DestroyResource(*state.device, entry.texture);
    state.ownerTargets.clear();
}
} // namespace Quillfern::RenderSystem

// What procedural renderers declare each frame (bounds, draw items with the buffers their draws read,
// view steps with the buffers they read and write) and how their items are drawn: gathered and sorted
// for a view's scene pass, recorded through the renderer with a checked context. A refused declaration
// or draw is dropped with a WARN naming what to change.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
constexpr const char* ProceduralCategory = "Graphics";
constexpr const char* ProceduralFile = "Source/Core/Private/Graphics/RenderSystem";

// Reports once per shader and reload version; true when this call reported.
bool ProceduralReportOnce(std::vector<std::pair<uint64_t, uint32_t>>& reported, const ShaderAsset& shader)
{
    const std::pair<uint64_t, uint32_t> key{shader.GetHandle(), shader.version};
    if (std::find(reported.begin(), reported.end(), key) != reported.end())
        return false;
    reported.push_back(key);
    return true;
}

uint8_t ProceduralSceneInputBits(const ShaderAsset& shader)
{
    uint8_t bits = 0;
    for (const ShaderNamedBinding& named : shader.namedBindings)
        if (named.set == 2 && named.kind == uint8_t(RHI::BindingKind::Texture))
            bits |= named.name == "qfnSceneColor" ? SceneInputColor : named.name == "qfnSceneDepth" ? SceneInputDepth
                                                                  : named.name == "qfnSceneNormals" ? SceneInputNormals : 0;
    return bits;
}

bool ProceduralReadsScene(const ShaderAsset& shader)
{
    return std::any_of(shader.namedBindings.begin(), shader.namedBindings.end(), [](const ShaderNamedBinding& named) {
        return named.set == 2 && named.kind == uint8_t(RHI::BindingKind::Texture) &&
               (named.name == "qfnSceneColor" || named.name == "qfnSceneDepth" || named.name == "qfnSceneNormals");
    });
}
} // namespace

bool RenderSystem::IsMeshSurfaceFor(const ShaderAsset& shader, const MaterialAsset& material)
{
    if (shader.IsKernel())
        return false;
    PipelineState resolved;
    material.ApplyStateOverrides(resolved, shader.state);
    return ClassifyMeshShader(shader, resolved) == MeshDrawRefusal::None;
}

void ProceduralLists::Clear()
{
    items.clear();
    materialEntries.clear();
    itemReads.clear();
    viewSteps.clear();
    stepAccesses.clear();
    visible.clear();
    stepInstances.clear();
}

uint32_t ProceduralLists::AddRenderer(uint64_t renderer)
{
    Item item;
    item.renderer = renderer;
    item.firstMaterial = uint32_t(materialEntries.size());
    item.firstStep = uint32_t(viewSteps.size());
    items.push_back(item);
    return uint32_t(items.size() - 1);
}

void ProceduralDeclaration::SetBounds(const Vec3& boundsMin, const Vec3& boundsMax)
{
    if (lists == nullptr || renderer >= lists->items.size())
        return;
    ProceduralLists::Item& item = lists->items[renderer];
    item.boundsMin = boundsMin;
    item.boundsMax = boundsMax;
    // Written so that a NaN on any axis fails.
    item.boundsValid = boundsMax.x >= boundsMin.x && boundsMax.y >= boundsMin.y && boundsMax.z >= boundsMin.z ? 1 : 0;
}

uint32_t ProceduralDeclaration::AddItem(uint64_t material, const Vec3& sortPosition, ShadowCasting casting)
{
    inStep = 0;
    if (lists == nullptr || renderer >= lists->items.size())
        return 0;
    ProceduralLists::Item& item = lists->items[renderer];
    ProceduralLists::MaterialEntry entry;
    entry.material = material;
    entry.sortPosition = sortPosition;
    entry.firstRead = uint32_t(lists->itemReads.size());
    entry.item = item.materialCount;
    entry.renderer = renderer;
    entry.casting = casting;
    lists->materialEntries.push_back(entry);
    return item.materialCount++;
}

uint32_t ProceduralDeclaration::AddViewStep()
{
    inStep = 1;
    if (lists == nullptr || renderer >= lists->items.size())
        return 0;
    ProceduralLists::Item& item = lists->items[renderer];
    ProceduralLists::Step step;
    step.firstAccess = uint32_t(lists->stepAccesses.size());
    step.step = item.stepCount;
    lists->viewSteps.push_back(step);
    return item.stepCount++;
}

void ProceduralDeclaration::Read(uint64_t buffer, RHI::ResourceState state)
{
    if (inStep != 0)
    {
        DeclareStepAccess(buffer, state, false);
        return;
    }
    if (lists == nullptr || renderer >= lists->items.size())
        return;
    if (lists->items[renderer].materialCount == 0)
    {
        QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "Read",
                  "a procedural renderer declared a read before its 1st item or step. Dropped");
        return;
    }
    const bool invalid = RHI::BufferHandle(buffer).Index() == 0;
    if (invalid || (state != RHI::ResourceState::ShaderResource && state != RHI::ResourceState::IndirectArgument))
    {
        QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "Read",
                  "a procedural item declared a read of {} buffer in a state a draw can't read it in (should be ShaderResource or "
                  "IndirectArgument). Dropped",
                  invalid ? "an invalid" : "a");
        return;
    }
    lists->itemReads.push_back({buffer, state});
    ++lists->materialEntries.back().readCount;
}

void ProceduralDeclaration::Write(uint64_t buffer, RHI::ResourceState state)
{
    if (inStep != 0)
    {
        DeclareStepAccess(buffer, state, true);
        return;
    }
    QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "Write",
              "a procedural renderer declared a write outside a view step (draws write nothing). Dropped");
}

void ProceduralDeclaration::DeclareStepAccess(uint64_t buffer, RHI::ResourceState state, bool write)
{
    if (lists == nullptr || renderer >= lists->items.size() || lists->items[renderer].stepCount == 0)
        return; // no step of this renderer to add to
    using RHI::ResourceState;
    const bool accepted = write ? state == ResourceState::TransferDst || state == ResourceState::UnorderedAccess
                                : state == ResourceState::ShaderResource || state == ResourceState::TransferSrc ||
                                      state == ResourceState::UnorderedAccess || state == ResourceState::IndirectArgument;
    const bool invalid = RHI::BufferHandle(buffer).Index() == 0;
    if (invalid || !accepted)
    {
        const char* verb = write ? "write" : "read";
        QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "DeclareStepAccess",
                  "a procedural view step declared a {} of {} buffer in a state a step can't {} it in. Dropped", verb,
                  invalid ? "an invalid" : "a", verb);
        return;
    }
    lists->stepAccesses.push_back({buffer, state, uint8_t(write ? 1 : 0)});
    ProceduralLists::Step& step = lists->viewSteps.back();
    ++step.accessCount;
    step.writes |= write ? 1 : 0;
}

bool ProceduralContext::BindItem(std::span<const uint8_t> push, bool meshSurface)
{
    using namespace RenderSystem;
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr || list == nullptr || lists == nullptr || materialEntry >= lists->materialEntries.size())
        return false;
    auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(lists->materialEntries[materialEntry].material));
    ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
    if (shader == nullptr)
        return false;
    const bool fits = meshSurface ? IsMeshSurfaceFor(*shader, *material)
                                  : shader->templateKind == uint8_t(ShaderTemplate::None) && !shader->IsKernel();
    if (!fits)
    {
        if (ProceduralReportOnce(state->reportedProceduralCallRefusals, *shader))
        {
            if (meshSurface)
                QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "NameProceduralCallRefusal",
                          "material '{}' has the procedural program '{}' (not a mesh surface). Draw it with "
                          "ProceduralContext::Draw/DrawIndirect",
                          AssetDisplayName(material), AssetDisplayName(shader));
            else
                QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "NameProceduralCallRefusal",
                          "material '{}' has the mesh surface '{}'. Draw it with ProceduralContext::DrawTriangles",
                          AssetDisplayName(material), AssetDisplayName(shader));
        }
        return false;
    }
    if (push.size() > shader->pushConstantSize)
    {
        QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "BindItem",
                  "a procedural item with material '{}' pushed {} B -> a declared {} B. Dropped", AssetDisplayName(material),
                  push.size(), shader->pushConstantSize);
        return false;
    }
    MaterialBinding binding = MainThreadMaterialBinding(*material, *shader);
    // Depth-only modes draw with the shader's own vertex program; the scene pass with its kind's.
    PipelineKind kind = GraphicsKindOf(*shader);
    if (mode != 0)
    {
        binding.state.blend = uint8_t(RHI::BlendMode::Opaque);
        binding.state.depth = uint8_t(RHI::DepthMode::TestWrite);
        binding.state.depthCompare = 0;
        binding.state.wireframe = 0;
        kind = PipelineKind::Procedural;
    }
    if (mode == 2)
    {
        if (lists->materialEntries[materialEntry].casting == ShadowCasting::TwoSided)
            binding.state.cull = uint8_t(RHI::CullMode::None);
        if (!(depthBias[0] == 0.0f && depthBias[1] == 0.0f)) // a NaN counts as a bias
        {
            binding.state.dynamicDepthBias = 1;
            binding.state.depthBiasConstant = binding.state.depthBiasConstant - depthBias[0];
            binding.state.depthBiasSlope = binding.state.depthBiasSlope - depthBias[1];
        }
    }
    const RHI::PipelineHandle pipeline =
        GetPipeline(*shader, colorFormat, depthFormat, &binding.state, samples, binding.variant, kind, nullptr, false);
    if (!pipeline)
        return false;
    RHI::SetPipeline(*list, pipeline);
    if (binding.state.dynamicDepthBias != 0)
        RHI::SetDepthBias(*list, binding.state.depthBiasConstant, binding.state.depthBiasSlope);
    const bool declaresSet0 =
        std::any_of(shader->bindings.begin(), shader->bindings.end(), [](const ShaderBindingEntry& b) { return b.set == 0; });
    if (declaresSet0 && viewConstants.mapped != nullptr &&
        !CommitViewSet(*state, *list, pipeline, *shader, viewConstants,
                       {viewTextures[0], viewTextures[1], viewTextures[2], viewTextures[3], viewTextures[4]}))
        return false;
    if (!BindMaterialSet(*state, *list, pipeline, binding))
        return false;
    const RHI::TextureHandle inputs[6] = {sceneInputs[0], sceneInputs[1], sceneInputs[2], {}, {}, {}};
    if (!BindPassInputs(*state, *list, pipeline, *shader, inputs, {view, projection, extent[0], extent[1]}))
        return false;
    if (!push.empty())
        RHI::PushConstants(*list, push);
    return true;
}

bool ProceduralContext::Draw(std::span<const uint8_t> push, uint32_t vertices, uint32_t instances)
{
    if (vertices == 0 || instances == 0 || !BindItem(push, false))
        return false;
    RHI::Draw(*list, vertices, instances);
    if (drawCounter != nullptr)
        ++*drawCounter;
    return true;
}

bool ProceduralContext::DrawIndirect(std::span<const uint8_t> push, RHI::BufferHandle arguments, uint64_t offset)
{
    if (lists == nullptr || materialEntry >= lists->materialEntries.size())
        return false;
    const ProceduralLists::MaterialEntry& entry = lists->materialEntries[materialEntry];
    bool declared = false;
    for (uint32_t r = 0; r < entry.readCount && entry.firstRead + r < lists->itemReads.size(); ++r)
    {
        const ProceduralLists::Read& read = lists->itemReads[entry.firstRead + r];
        declared |= read.buffer == arguments.Value && read.state == RHI::ResourceState::IndirectArgument;
    }
    if (!declared)
    {
        QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "DrawIndirect",
                  "a procedural item's indirect draw read arguments it didn't declare as an IndirectArgument read. Dropped");
        return false;
    }
    if (!BindItem(push, false))
        return false;
    RHI::DrawIndirect(*list, arguments, offset);
    if (drawCounter != nullptr)
        ++*drawCounter;
    return true;
}

bool ProceduralContext::DrawTriangles(std::span<const uint8_t> vertexRecords, uint32_t count, bool receivesShadows)
{
    using namespace RenderSystem;
    constexpr size_t VertexBytes = 52;
    RenderState* state = GetState();
    if (state == nullptr || device == nullptr || lists == nullptr || materialEntry >= lists->materialEntries.size() || count < 3 ||
        vertexRecords.size() < size_t(count) * VertexBytes)
        return false;
    auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(lists->materialEntries[materialEntry].material));
    ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
    if (shader == nullptr)
        return false;
    const RHI::UploadAllocation upload = RHI::AllocateUpload(*device, sizeof(InstanceRecord) + VertexBytes * count, 16);
    if (upload.mapped == nullptr)
        return false;
    const uint64_t address = RHI::GetBufferDeviceAddress(*device, upload.buffer) + upload.offset;
    PipelineState resolved;
    material->ApplyStateOverrides(resolved, shader->state);
    const bool opaque = resolved.blend == uint8_t(RHI::BlendMode::Opaque);
    const ProceduralLists::MaterialEntry& entry = lists->materialEntries[materialEntry];
    const uint32_t layers = entry.renderer < lists->items.size() ? lists->items[entry.renderer].layerMask : 1;
    InstanceRecord record{};
    const Mat4 identity;
    std::memcpy(record.world, identity.m, sizeof(record.world));
    for (int c = 0; c < 3; ++c)
        record.normalMatrix[c * 4 + c] = 1.0f;
    record.vertexAddress = address + sizeof(InstanceRecord);
    record.alphaClip = material->alphaClip;
    const bool shadows = receivesShadows && (opaque || state->profile.transparentReceiveShadows != 0);
    record.flags = (shadows ? 1u : 0u) | uint32_t(resolved.blend & 0x7Fu) << 1 | (layers & 0xFFu) << 8;
    std::memcpy(upload.mapped, &record, sizeof(record));
    std::memcpy(static_cast<uint8_t*>(upload.mapped) + sizeof(record), vertexRecords.data(), VertexBytes * count);
    const QuillfernDrawHeader header{address, id, 0};
    if (!BindItem({reinterpret_cast<const uint8_t*>(&header), sizeof(header)}, true))
        return false;
    RHI::SetFrontFace(*list, 0);
    RHI::Draw(*list, count, 1);
    if (drawCounter != nullptr)
        ++*drawCounter;
    return true;
}

namespace RenderSystem
{
void DeclareProceduralRenderers(RenderState& state)
{
    ProceduralLists& lists = state.procedural;
    lists.Clear();
    // A Declare may enable or disable renderers (the registered lists change under it): walk a copy, so
    // every renderer registered at the start declares once and the new ones wait for the next frame.
    std::vector<uint64_t> registered;
    for (const std::vector<uint64_t>* list : {&state.proceduralRenderers, &state.isolatedProceduralRenderers})
    {
        registered.assign(list->begin(), list->end());
        const uint8_t isolated = list == &state.isolatedProceduralRenderers ? 1 : 0;
        for (uint64_t handle : registered)
        {
            auto* renderer = dynamic_cast<ProceduralRenderer*>(ObjectRegistry::Resolve(handle));
            const SceneObject* owner = renderer != nullptr ? renderer->GetOwner() : nullptr;
            if (owner == nullptr)
                continue;
            const uint32_t index = lists.AddRenderer(handle);
            lists.items[index].isolated = isolated;
            lists.items[index].scene = owner->GetScene();
            lists.items[index].type = renderer->GetType();
            ProceduralDeclaration declaration{&lists, index};
            renderer->Declare(declaration);
            if ((renderer = dynamic_cast<ProceduralRenderer*>(ObjectRegistry::Resolve(handle))) != nullptr)
                lists.items[index].layerMask = renderer->_renderingLayerMask;
            const ProceduralLists::Item& item = lists.items[index];
            for (uint32_t s = item.firstStep; s < item.firstStep + item.stepCount && s < lists.viewSteps.size(); ++s)
                if (lists.viewSteps[s].writes == 0)
                    QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "operator()",
                              "a procedural renderer's view step {} writes nothing. Dropped", lists.viewSteps[s].step);
        }
    }
}

namespace
{
void ProceduralStepPass(PassCounters& counters, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    uint32_t instance = 0;
    std::memcpy(&instance, pass.userData, sizeof(instance));
    if (state == nullptr || instance >= state->procedural.stepInstances.size())
        return;
    const ProceduralLists& lists = state->procedural;
    const ProceduralLists::StepInstance& step = lists.stepInstances[instance];
    auto* renderer = dynamic_cast<ProceduralRenderer*>(ObjectRegistry::Resolve(lists.items[step.item].renderer));
    if (renderer == nullptr)
        return;
    ProceduralStepContext context;
    context.commands = &counters;
    context.pass = &pass;
    context.step = lists.viewSteps[step.step].step;
    context.view = step.view;
    context.projection = step.projection;
    context.cameraPosition = step.cameraPosition;
    context.viewSize[0] = step.viewSize[0];
    context.viewSize[1] = step.viewSize[1];
    renderer->ExecuteStep(context);
}
} // namespace

void AddProceduralViewSteps(RenderState& state, FrameGraph& graph, const ViewProceduralRange& range, const Mat4& view,
                            const Mat4& projection, const Vec3& cameraPosition, uint32_t width, uint32_t height)
{
    ProceduralLists& lists = state.procedural;
    if (lists.viewSteps.empty())
        return;
    for (const uint32_t r : ProceduralRangeItems(state, range))
    {
        if (r >= lists.items.size())
            continue;
        const ProceduralLists::Item& item = lists.items[r];
        for (uint32_t s = item.firstStep; s < item.firstStep + item.stepCount && s < lists.viewSteps.size(); ++s)
        {
            const ProceduralLists::Step& step = lists.viewSteps[s];
            if (step.writes == 0)
                continue;
            const auto instance = static_cast<uint32_t>(lists.stepInstances.size());
            lists.stepInstances.push_back({r, s, view, projection, cameraPosition, {width, height}});
            graph.AddPass("Render.View.Procedural", 0, &ProceduralStepPass,
                          {reinterpret_cast<const uint8_t*>(&instance), sizeof(instance)});
            for (uint32_t a = step.firstAccess; a < step.firstAccess + step.accessCount && a < lists.stepAccesses.size(); ++a)
            {
                const ProceduralLists::Access& access = lists.stepAccesses[a];
                const uint16_t resource = graph.ImportBuffer(RHI::BufferHandle(access.buffer), 0);
                if (access.write != 0)
                    graph.Write(resource, access.state);
                else
                    graph.Read(resource, access.state);
            }
        }
    }
}

void DeclareProceduralReads(RenderState& state, FrameGraph& graph, const ViewProceduralRange& range)
{
    const ProceduralLists& lists = state.procedural;
    if (lists.itemReads.empty())
        return;
    for (const uint32_t index : ProceduralRangeItems(state, range))
    {
        if (index >= lists.items.size())
            continue;
        const ProceduralLists::Item& item = lists.items[index];
        for (uint32_t e = item.firstMaterial; e < item.firstMaterial + item.materialCount && e < lists.materialEntries.size(); ++e)
        {
            const ProceduralLists::MaterialEntry& entry = lists.materialEntries[e];
            for (uint32_t r = entry.firstRead; r < entry.firstRead + entry.readCount && r < lists.itemReads.size(); ++r)
                graph.Read(graph.ImportBuffer(RHI::BufferHandle(lists.itemReads[r].buffer), 0), lists.itemReads[r].state);
        }
    }
}

void ExpandProceduralCasters(const RenderState& state, std::span<const uint32_t> items, std::vector<ProceduralDrawRecord>& out)
{
    out.clear();
    const ProceduralLists& lists = state.procedural;
    for (const uint32_t r : items)
    {
        if (r >= lists.items.size())
            continue;
        const ProceduralLists::Item& item = lists.items[r];
        for (uint32_t e = item.firstMaterial; e < item.firstMaterial + item.materialCount && e < lists.materialEntries.size(); ++e)
            if (lists.materialEntries[e].casting != ShadowCasting::Off)
            {
                ProceduralDrawRecord& record = out.emplace_back();
                record.renderer = r;
                record.entry = e;
            }
    }
}

bool ProceduralCasterDraws(RenderState& state, const ProceduralDrawRecord& record, const DrawCullView* cull)
{
    const ProceduralLists& lists = state.procedural;
    if (record.renderer >= lists.items.size() || record.entry >= lists.materialEntries.size())
        return false;
    const ProceduralLists::Item& item = lists.items[record.renderer];
    const ProceduralLists::MaterialEntry& entry = lists.materialEntries[record.entry];
    if (entry.casting == ShadowCasting::Off)
        return false;
    if (cull != nullptr)
    {
        if ((cull->layerMask & item.layerMask) == 0)
            return false;
        // Inside when the box's corner farthest along each plane's normal is on the plane's inner side.
        for (uint32_t p = 0; item.boundsValid != 0 && p < cull->planeCount && p < 24; ++p)
        {
            const Vec4& plane = cull->planes[p];
            const Vec3 corner{plane.x >= 0.0f ? item.boundsMax.x : item.boundsMin.x, plane.y >= 0.0f ? item.boundsMax.y : item.boundsMin.y,
                              plane.z >= 0.0f ? item.boundsMax.z : item.boundsMin.z};
            if (!(plane.x * corner.x + plane.y * corner.y + plane.z * corner.z + plane.w >= 0.0f))
                return false;
        }
    }
    auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(entry.material));
    ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
    if (shader == nullptr || shader->IsKernel() || shader->templateKind == uint8_t(ShaderTemplate::Sky))
        return false;
    if (shader->templateKind != uint8_t(ShaderTemplate::None))
    {
        PipelineState resolved;
        material->ApplyStateOverrides(resolved, shader->state);
        if (ClassifyMeshShader(*shader, resolved) != MeshDrawRefusal::None)
            return false;
    }
    const ShaderVariant* variant = shader->GetVariant(MainThreadMaterialBinding(*material, *shader).variant);
    if (variant == nullptr)
        variant = shader->GetVariant(0);
    if (variant != nullptr && !variant->Program(ShaderProgram::ProceduralVertex).empty())
        return true;
    if (ProceduralReportOnce(state.reportedProceduralCasterRefusals, *shader))
        QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "NameProceduralCasterRefusal",
                  "material '{}' casts no shadow: its shader '{}' has no depth program. Declare one with #pragma "
                  "quillfern_depth_program",
                  AssetDisplayName(material), AssetDisplayName(shader));
    return false;
}

void GatherProceduralDraws(RenderState& state, std::span<const uint32_t> items, const Vec3& cameraPosition, uint32_t layerMask,
                           std::vector<ProceduralDrawRecord>& out)
{
    out.clear();
    const ProceduralLists& lists = state.procedural;
    // The items are the view's visible ones (layers, frustum and level of detail already decided); a pass
    // drawing the view's objects of some layers narrows them by its mask.
    for (const uint32_t r : items)
    {
        if (r >= lists.items.size())
            continue;
        const ProceduralLists::Item& item = lists.items[r];
        if ((item.layerMask & layerMask) == 0)
            continue;
        for (uint32_t e = item.firstMaterial; e < item.firstMaterial + item.materialCount && e < lists.materialEntries.size(); ++e)
        {
            const ProceduralLists::MaterialEntry& entry = lists.materialEntries[e];
            if (entry.casting == ShadowCasting::ShadowsOnly)
                continue;
            auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(entry.material));
            ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
            if (shader == nullptr)
                continue;
            PipelineState resolved;
            material->ApplyStateOverrides(resolved, shader->state);
            const bool refused = shader->templateKind != uint8_t(ShaderTemplate::None)
                                     ? shader->templateKind == uint8_t(ShaderTemplate::Sky) || shader->IsKernel() ||
                                           ClassifyMeshShader(*shader, resolved) != MeshDrawRefusal::None
                                     : shader->IsKernel();
            if (refused)
            {
                if (std::find(state.shadersInUse.begin(), state.shadersInUse.end(), shader->GetHandle()) == state.shadersInUse.end())
                    state.shadersInUse.push_back(shader->GetHandle());
                if (ProceduralReportOnce(state.reportedProceduralRefusals, *shader))
                    QF_LOG_AT(LogLevel::Warn, ProceduralCategory, ProceduralFile, __LINE__, "RecordScenePass",
                              "material '{}' can't draw a procedural item. Its shader '{}' is neither a procedural program nor a "
                              "mesh surface -> item draws nothing",
                              AssetDisplayName(material), AssetDisplayName(shader));
                continue;
            }
            ProceduralDrawRecord record;
            record.renderer = r;
            record.entry = e;
            record.distanceSquared = (entry.sortPosition - cameraPosition).LengthSquared();
            record.priority = material->sortingPriority;
            record.transparent = resolved.blend != uint8_t(RHI::BlendMode::Opaque) ? 1 : 0;
            record.readsScene = record.transparent != 0 && ProceduralReadsScene(*shader) ? 1 : 0;
            record.sceneInputs = record.readsScene != 0 ? ProceduralSceneInputBits(*shader) : 0;
            out.push_back(record);
        }
    }
    // Transparent last; by priority; transparent farthest first; then declaration order.
    for (size_t i = 0; i < out.size(); ++i)
    {
        ProceduralDrawRecord& record = out[i];
        uint64_t key = record.transparent != 0 ? uint64_t(1) << 63 : 0;
        key |= uint64_t(std::clamp(record.priority, -32768, 32767) + 32768) << 47;
        if (record.transparent != 0)
        {
            uint32_t bits;
            std::memcpy(&bits, &record.distanceSquared, sizeof(bits));
            key |= uint64_t(~bits >> 8 & 0xFFFFFFu) << 23;
        }
        record.key = key | (i & 0x7FFFFFu);
    }
    std::sort(out.begin(), out.end(), [](const ProceduralDrawRecord& a, const ProceduralDrawRecord& b) { return a.key < b.key; });
}

void RecordProceduralItem(RenderState& state, const ProceduralRecordInput& input, const ProceduralDrawRecord& item)
{
    const ProceduralLists& lists = state.procedural;
    if (item.renderer >= lists.items.size() || item.entry >= lists.materialEntries.size())
        return;
    auto* renderer = dynamic_cast<ProceduralRenderer*>(ObjectRegistry::Resolve(lists.items[item.renderer].renderer));
    if (renderer == nullptr)
        return;
    ProceduralContext context;
    context.list = input.list;
    context.device = state.device;
    context.lists = &state.procedural;
    context.materialEntry = item.entry;
    context.item = lists.materialEntries[item.entry].item;
    context.colorFormat = input.colorFormat;
    context.depthFormat = input.depthFormat;
    context.samples = input.samples;
    context.viewConstants = input.constants;
    context.viewTextures[0] = input.textures.shadow;
    context.viewTextures[1] = input.textures.punctualShadow;
    context.viewTextures[2] = input.textures.environment;
    context.viewTextures[3] = input.textures.environment2;
    // Transparent items take the default ambient occlusion.
    context.viewTextures[4] = item.transparent != 0 ? RHI::TextureHandle{} : input.textures.ambientOcclusion;
    context.drawCounter = input.draws;
    context.view = input.view;
    context.projection = input.projection;
    context.cameraPosition = input.cameraPosition;
    context.extent[0] = input.width;
    context.extent[1] = input.height;
    context.mode = input.mode;
    context.id = input.id;
    context.depthBias[0] = input.depthBias[0];
    context.depthBias[1] = input.depthBias[1];
    if (item.readsScene != 0)
        std::copy_n(input.sceneInputs, 3, context.sceneInputs);
    renderer->Record(context);
}
} // namespace RenderSystem
} // namespace Quillfern

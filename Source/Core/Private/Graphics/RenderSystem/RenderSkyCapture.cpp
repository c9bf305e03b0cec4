// Material skies: one SkyCaptureRecord per environment whose sky is a sky-template material, the views and
// window cameras that see it marked every frame, and the records that are due sized, hashed and captured.
#include "RenderState.h"
#include "SceneLighting.h"
#include "ShadowMath.h"
#include "SkyCaptureRules.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
// The environment's sky material and its shader when the environment is alive, enabled and its sky is a
// material whose shader declares the sky template; null otherwise.
MaterialAsset* SkyCaptureMaterial(uint64_t handle, ShaderAsset** shaderOut)
{
    auto* environment = dynamic_cast<Environment*>(ObjectRegistry::Resolve(handle));
    if (environment == nullptr || environment->GetOwner() == nullptr || environment->_skyMode != SkyMode::Material)
        return nullptr;
    auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(environment->_skyMaterial.Value));
    auto* shader = material != nullptr ? dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(material->shader)) : nullptr;
    if (shader == nullptr || shader->templateKind != uint8_t(ShaderTemplate::Sky))
        return nullptr;
    if (shaderOut != nullptr)
        *shaderOut = shader;
    return material;
}

SkyCaptureRecord* FindSkyCapture(RenderState& state, uint64_t environment)
{
    for (SkyCaptureRecord& record : state.skyCaptures)
        if (record.environment == environment)
            return &record;
    return nullptr;
}

void ReleaseSkyObjects(RHI::Device& device, SkyCaptureRecord& record)
{
    if (record.capture)
        RHI::DestroyResource(device, record.capture);
    if (record.light)
        RHI::DestroyResource(device, record.light);
    if (record.irradiance)
        RHI::DestroyResource(device, record.irradiance);
    record.capture = {};
    record.light = {};
    record.irradiance = {};
}

// Marks the records of the environments weighing on a position.
void MarkSkyLayers(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& position, float exposure,
                   const double* time)
{
    EnvironmentLayers layers;
    GatherEnvironmentLayers(state, isolated, scenes, position, layers);
    for (uint32_t i = 0; i < layers.count; ++i)
    {
        if (!(layers.blendWeights[i] > 0.0f) || layers.environments[i] == nullptr)
            continue;
        SkyCaptureRecord* record = FindSkyCapture(state, layers.environments[i]->GetHandle());
        if (record == nullptr)
            continue;
        record->needed = 1;
        if (time != nullptr && record->firstView == 0)
        {
            record->firstView = 1;
            record->firstViewTime = *time;
        }
        if (!(record->exposure > 0.0f))
            record->exposure = exposure;
    }
}

// Makes the record's three objects again when the size changed or one is missing; false when one can't
// be made (the record is skipped this frame).
bool SizeSkyCapture(RHI::Device& device, SkyCaptureRecord& record, uint32_t size)
{
    if (size == record.size && record.capture && record.light && record.irradiance)
        return true;
    ReleaseSkyObjects(device, record);
    record.valid = 0;
    record.shValid = 0;
    record.pending[0] = record.pending[1] = 0;
    record.size = size;
    record.captureMips = SkyCaptureMipCount(size);
    record.lightMips = SkyLightMipCount(size);
    const SkyIrradianceLevel irradiance = ComputeSkyIrradianceLevel(size);
    record.irradianceLevel = irradiance.level;
    record.irradianceEdge = irradiance.edge;

    RHI::TextureDesc cube;
    cube.width = cube.height = int32_t(size);
    cube.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float);
    cube.layers = 6;
    cube.shape = static_cast<uint8_t>(RHI::TextureShape::Cube);
    cube.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc |
                 RHI::TextureUsage::TransferDst;
    cube.mips = record.captureMips;
    cube.name = "SkyCapture";
    record.capture = RHI::CreateTextureResource(device, &cube);
    cube.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget;
    cube.mips = record.lightMips;
    cube.name = "SkyLight";
    record.light = RHI::CreateTextureResource(device, &cube);
    const RHI::BufferDesc buffer{irradiance.BufferBytes(), RHI::BufferUsage::TransferDst,
                                 static_cast<uint8_t>(RHI::BufferMemory::Readback), "SkyIrradiance"};
    record.irradiance = RHI::CreateBufferResource(device, &buffer);
    return record.capture && record.light && record.irradiance;
}

// The square 90-degree reversed-depth projection every face is drawn with (near 0.1, far 10).
Mat4 SkyCaptureProjection() { return PerspectiveReversed(90.0f, 1.0f, 0.1f, 10.0f); }

// The sun drawn into the capture: the first directional light the capture's origin sees.
SkySun SkyCaptureSun(RenderState& state, const Environment& environment, bool isolated)
{
    const Mat4 projection = SkyCaptureProjection();
    uint32_t directional = 0, dropped = 0;
    // An isolated environment is lit by the suns of its own scene alone.
    const SceneObject* owner = environment.GetOwner();
    const uint64_t ownScene = owner != nullptr ? owner->GetScene() : 0;
    GatherViewLights(state, Mat4::Identity(), projection, Vec3{0, 0, 0}, isolated, directional, dropped,
                     isolated && ownScene != 0 ? std::span<const uint64_t>(&ownScene, 1) : std::span<const uint64_t>());
    const LightRecord* light = directional > 0 && !state.viewLightRecords.empty() ? &state.viewLightRecords.front() : nullptr;
    return ComputeSkySun(light != nullptr, light != nullptr ? light->direction : Vec3{},
                         light != nullptr ? Vec3{light->color[0], light->color[1], light->color[2]} : Vec3{}, environment._sunTint,
                         environment._sunIntensityMultiplier, environment._sunDiscSizeDeg);
}

// Everything that shapes the capture: the shader and its version, the variant, the material, the size,
// the material's constants and textures, and the sun.
uint64_t SkyCaptureHash(const ShaderAsset& shader, const MaterialAsset& material, uint32_t size, const SkySun& sun)
{
    SkyChangeHash hash;
    hash.Step(shader.GetHandle());
    hash.Step(shader.version);
    hash.Step(uint32_t(shader.FindVariantIndex(ShaderAsset::KeywordKey(material.keywords))));
    hash.Step(material.GetHandle());
    hash.Step(size);
    if (const ShaderConstantBlock* block = shader.FindMaterialBuffer())
    {
        std::vector<uint8_t> constants;
        if (material.PackConstants(*block, constants, shader.parameters) && !constants.empty() && constants.size() <= 1024)
            hash.Bytes(constants);
    }
    for (const ShaderNamedBinding& binding : shader.namedBindings)
    {
        if (binding.set != 1 || binding.kind != uint8_t(RHI::BindingKind::Texture))
            continue;
        const auto found = std::find_if(material.textures.begin(), material.textures.end(),
                                        [&](const MaterialTexture& texture) { return texture.name == binding.name; });
        const auto* texture = found != material.textures.end() ? dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(found->texture)) : nullptr;
        hash.Step(texture != nullptr ? texture->GetHandle() : 0);
        hash.Step(texture != nullptr ? texture->version : 0);
    }
    HashSkySun(hash, sun);
    return hash.Finish();
}

// A render pass over one face of one mip of a cube (its old contents dropped), with the pipeline bound.
void BeginCubeFacePass(RHI::CommandList& list, RHI::TextureHandle cube, uint32_t face, uint32_t mip, uint32_t edge,
                       RHI::PipelineHandle pipeline)
{
    RHI::ColorAttachment color;
    color.texture = cube;
    color.load = uint8_t(RHI::AttachmentLoad::DontCare);
    color.layer = face;
    color.mip = mip;
    const RHI::RenderPassDesc desc{&color, 1, nullptr};
    RHI::BeginRenderPass(list, &desc);
    const RHI::Rect rect{0, 0, int32_t(edge), int32_t(edge)};
    RHI::SetViewport(list, &rect);
    RHI::SetScissor(list, &rect);
    RHI::SetPipeline(list, pipeline);
}

SkyCaptureRecord* SkyCapturePassRecord(RenderState& state, const FrameGraphPass& pass)
{
    uint32_t index = 0;
    std::memcpy(&index, pass.userData + 4, sizeof(index));
    return index < state.skyCaptures.size() ? &state.skyCaptures[index] : nullptr;
}

// The six faces of "SkyCapture" drawn with the sky material, its mip chain built, and the irradiance mip of
// every face copied into this frame's half of "SkyIrradiance".
void RecordSkyCapture(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    if (state == nullptr || context.commandList == nullptr || context.device == nullptr)
        return;
    SkyCaptureRecord* record = SkyCapturePassRecord(*state, pass);
    if (record == nullptr)
        return;
    ShaderAsset* shader = nullptr;
    MaterialAsset* material = SkyCaptureMaterial(record->environment, &shader);
    auto* environment = dynamic_cast<Environment*>(ObjectRegistry::Resolve(record->environment));
    // Nothing drawn is marked like a face left undrawn, so the prefilter leaves the record as it was.
    if (material == nullptr || environment == nullptr || material->GetHandle() != record->material)
    {
        record->faceFailed = 1;
        return;
    }
    const MaterialBinding binding = MainThreadMaterialBinding(*material, *shader);
    PipelineState pipelineState = binding.state;
    pipelineState.depth = uint8_t(RHI::DepthMode::Off);
    pipelineState.cull = uint8_t(RHI::CullMode::None); // one full-screen triangle per face, whichever way it winds
    const RHI::PipelineHandle pipeline = GetPipeline(*shader, uint8_t(RHI::PixelFormat::RGBA16Float), 0, &pipelineState, 1,
                                                     binding.variant, PipelineKind::Surface, nullptr, false);
    if (!pipeline)
    {
        record->faceFailed = 1;
        return;
    }
    RHI::CommandList& list = *context.commandList;
    RHI::Device& device = *context.device;

    float exposure = environment->_skyIntensity > 0.0f ? environment->_skyIntensity : 1.0f;
    exposure *= record->exposure > 0.0f ? record->exposure : PhysicalLightUnitScale(state->physicalLightUnits != 0);
    record->captureExposure = exposure;
    if (record->copyParity < 2)
        record->parityExposure[record->copyParity] = exposure;
    state->viewTimeOverride = record->firstView;
    state->viewTime = record->firstViewTime;
    state->viewExposureAddress = WriteExposureConstant(*state, exposure);
    state->currentViewKey = 0;

    const Mat4 projection = SkyCaptureProjection();
    for (uint32_t face = 0; face < 6; ++face)
    {
        const Mat4 view = BuildCubeFaceView(face, Vec3{0, 0, 0});
        const Mat4 viewProjection = Mat4::Multiply(projection, view);
        // A face whose view block can't be had draws nothing, and the record stays invalid below so the
        // sky is captured again on a later frame.
        const RHI::UploadAllocation constants = RHI::AllocateUpload(device, sizeof(SceneConstants), 256);
        if (constants.mapped == nullptr)
        {
            record->faceFailed = 1;
            continue;
        }
        SceneConstants scene{};
        std::memcpy(scene.viewProjection, viewProjection.m, sizeof(scene.viewProjection));
        scene.shadowPcfTaps = 1.0f;
        scene.inverseTargetSize[0] = scene.inverseTargetSize[1] = 1.0f / float(record->size);
        if (const RHI::UploadAllocation viewRecord = RHI::AllocateUpload(device, sizeof(ViewRecord), 16); viewRecord.mapped != nullptr)
        {
            BuildViewRecord(*state, *static_cast<ViewRecord*>(viewRecord.mapped), view, projection, record->size, record->size);
            scene.viewRecordAddress = RHI::GetBufferDeviceAddress(device, viewRecord.buffer) + viewRecord.offset;
        }
        std::memcpy(constants.mapped, &scene, sizeof(scene));

        BeginCubeFacePass(list, record->capture, face, 0, record->size, pipeline);
        if (CommitViewSet(*state, list, pipeline, *shader, constants, ViewSetTextures{}) && BindMaterialSet(*state, list, pipeline, binding))
        {
            SkyPushBlock push{};
            Mat4 inverse;
            if (!Mat4::Inverse(viewProjection, inverse))
                inverse = Mat4::Identity();
            std::memcpy(push.inverseViewProjection, inverse.m, sizeof(push.inverseViewProjection));
            std::memcpy(push.sunDirection, &record->sunDirection, sizeof(push.sunDirection));
            push.sunConeCos = record->sunConeCos;
            std::memcpy(push.sunColor, &record->sunColor, sizeof(push.sunColor));
            push.skyIntensity = 1.0f;
            push.sunDiscAngle = record->sunDiscAngle;
            push.reserved = 1;
            push.opacity = 1.0f;
            RHI::PushConstants(list, std::span(reinterpret_cast<const uint8_t*>(&push), sizeof(push)));
            RHI::Draw(list, 3, 1);
            ++context.draws;
        }
        else
            record->faceFailed = 1;
        RHI::EndRenderPass(list);
    }
    RHI::GenerateMips(list, record->capture);
    // A face left undrawn holds an older sky or nothing. Neither its irradiance nor a prefilter of it is
    // used: the light cube and the SH keep the last whole capture, and the stored hash and request count
    // match nothing, so the next frame captures the sky again whatever its update mode.
    if (record->faceFailed != 0)
    {
        record->hash = 0;
        record->updateCounter = ~environment->skyCaptureRequests;
    }
    if (record->copyParity < 2 && record->faceFailed == 0)
    {
        const uint32_t parity = record->copyParity;
        const uint64_t edge = record->irradianceEdge;
        RHI::TransitionTexture(list, record->capture, RHI::ResourceState::TransferSrc);
        for (uint32_t face = 0; face < 6; ++face)
            RHI::CopyTextureToBuffer(list, record->capture, record->irradiance, edge * edge * (48 * parity + 8 * face), record->irradianceLevel,
                                     face);
        RHI::TransitionTexture(list, record->capture, RHI::ResourceState::ShaderResource);
        record->pending[parity] = 1;
        record->copyFrame[parity] = state->frameNumber;
    }
    state->viewTimeOverride = 0;
    state->viewTime = 0.0;
    state->viewExposureAddress = 0;
    state->currentViewKey = 0;
}

// Every mip of every face of "SkyLight" drawn from "SkyCapture", rougher with each mip; then the record is
// valid. Nothing when a face of this frame's capture was left undrawn: the light cube keeps its last whole
// capture, and the record its validity.
void RecordSkyPrefilter(PassCounters& context, const FrameGraphPass& pass)
{
    RenderState* state = GetState();
    if (state == nullptr || context.commandList == nullptr || context.device == nullptr)
        return;
    SkyCaptureRecord* record = SkyCapturePassRecord(*state, pass);
    auto* shader = dynamic_cast<ShaderAsset*>(state->engineShaders[ShaderSkyPrefilter].shader);
    if (record == nullptr || record->faceFailed != 0 || shader == nullptr || !state->linearClampSampler)
        return;
    const RHI::PipelineHandle pipeline =
        GetPipeline(*shader, uint8_t(RHI::PixelFormat::RGBA16Float), 0, nullptr, 1, 0, PipelineKind::Procedural, nullptr, false);
    if (!pipeline)
        return;
    RHI::CommandList& list = *context.commandList;
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *context.device, pipeline, 1);
    writer.SetTexture(0, pass.GetTexture(0)).SetSampler(1, state->linearClampSampler);
    VkDescriptorSet set = writer.Commit();
    if (set == nullptr)
        return;
    for (uint32_t mip = 0; mip < record->lightMips; ++mip)
        for (uint32_t face = 0; face < 6; ++face)
        {
            const uint32_t edge = std::max(record->size >> mip, 1u);
            BeginCubeFacePass(list, pass.GetTexture(1), face, mip, edge, pipeline);
            RHI::BindTransientSet(list, 1, set);
            struct
            {
                int32_t face;
                float roughness;
                float cubeSize;
                float captureMips;
                float targetSize[2];
            } push{int32_t(face), SkyPrefilterRoughness(mip, record->lightMips), float(record->size),
                   float(record->captureMips), {float(edge), float(edge)}};
            static_assert(sizeof(push) == 24);
            RHI::PushConstants(list, std::span(reinterpret_cast<const uint8_t*>(&push), sizeof(push)));
            RHI::Draw(list, 3, 1);
            ++context.draws;
            RHI::EndRenderPass(list);
        }
    record->valid = 1;
}
} // namespace

void TrackSkyCaptures(RenderState& state, RHI::Device& device)
{
    for (SkyCaptureRecord& record : state.skyCaptures)
    {
        record.alive = 0;
        record.copyParity = 2;
    }
    for (const std::vector<uint64_t>* list : {&state.environments, &state.isolatedEnvironments})
        for (uint64_t handle : *list)
        {
            if (SkyCaptureMaterial(handle, nullptr) == nullptr)
                continue;
            SkyCaptureRecord* record = FindSkyCapture(state, handle);
            if (record == nullptr)
            {
                record = &state.skyCaptures.emplace_back();
                record->environment = handle;
            }
            record->alive = 1;
        }
    std::erase_if(state.skyCaptures, [&device](SkyCaptureRecord& record) {
        if (record.alive != 0)
            return false;
        ReleaseSkyObjects(device, record);
        return true;
    });
    PruneProceduralSkies(state);
}

void MarkSkyDemand(RenderState& state, uint32_t windowCount)
{
    for (SkyCaptureRecord& record : state.skyCaptures)
    {
        record.needed = 0;
        record.firstView = 0;
        record.firstViewTime = 0.0;
        record.exposure = 0.0f;
    }
    if (state.skyCaptures.empty())
        return;
    for (const SubmittedView& view : state.submittedViews)
    {
        const size_t first = std::min<size_t>(view.firstScene, state.viewScenes.size());
        const size_t count = std::min<size_t>(view.sceneCount, state.viewScenes.size() - first);
        // The first view with a clock of its own that sees a sky gives its capture that clock.
        MarkSkyLayers(state, view.isolated != 0, std::span(state.viewScenes).subspan(first, count), view.position, view.exposure,
                      view.timeOverride != 0 ? &view.time : nullptr);
    }
    // Window cameras and the cameras of capture rows see the world environments at their objects, with the
    // exposure the frame entry gave them.
    const auto markCamera = [&state](uint64_t cameraHandle) {
        auto* camera = dynamic_cast<Camera*>(ObjectRegistry::Resolve(cameraHandle));
        if (camera == nullptr || camera->GetOwner() == nullptr)
            return;
        const CameraExposure* exposure = FindCameraExposure(state, cameraHandle);
        MarkSkyLayers(state, false, {}, camera->GetOwner()->GetWorldPosition(), exposure != nullptr ? exposure->exposure : 1.0f, nullptr);
    };
    for (uint32_t w = 0; w < windowCount && w < state.windowRows.size(); ++w)
        for (uint64_t cameraHandle : state.windowRows[w].cameras)
            markCamera(cameraHandle);
    for (const CaptureViewRow& row : state.captureViewRows)
        for (uint32_t c = 0; c < row.cameraCount && row.firstCamera + c < state.captureViewCameras.size(); ++c)
            markCamera(state.captureViewCameras[row.firstCamera + c]);
}

void AddSkyPasses(RenderState& state, RHI::Device& device, FrameGraph& graph)
{
    state.skyCapturesDue = 0;
    for (const bool isolated : {false, true})
        for (uint64_t handle : isolated ? state.isolatedEnvironments : state.environments)
        {
            ShaderAsset* shader = nullptr;
            MaterialAsset* material = SkyCaptureMaterial(handle, &shader);
            SkyCaptureRecord* record = material != nullptr ? FindSkyCapture(state, handle) : nullptr;
            if (record == nullptr || record->needed == 0)
                continue;
            auto& environment = *dynamic_cast<Environment*>(ObjectRegistry::Resolve(handle));
            if (!SizeSkyCapture(device, *record, SkyCaptureSize(environment._reflectionResolution)))
                continue; // tried again next frame
            const SkySun sun = SkyCaptureSun(state, environment, isolated);
            record->sunDirection = sun.direction;
            record->sunColor = sun.color;
            record->sunConeCos = sun.coneCosine;
            record->sunDiscAngle = sun.discAngle;
            const uint64_t hash = SkyCaptureHash(*shader, *material, record->size, sun);
            if (!SkyCaptureDue(environment._skyUpdateMode, record->valid != 0, environment.skyCaptureRequests, record->updateCounter, hash,
                               record->hash))
                continue;
            // The prefilter is what makes a capture usable: without it nothing is captured.
            if (GetEngineShader(ShaderSkyPrefilter) == nullptr)
                continue;
            record->hash = hash;
            record->updateCounter = environment.skyCaptureRequests;
            record->material = material->GetHandle();
            record->copyParity = SkyCopyParity(state.frameNumber, record->pending);
            record->faceFailed = 0;
            ++state.skyCapturesDue;
            uint8_t userData[23]{};
            const auto index = uint32_t(record - state.skyCaptures.data());
            std::memcpy(userData + 4, &index, sizeof(index));
            const uint16_t capture = graph.ImportTexture(record->capture, 0, RHI::ResourceState(0));
            const uint16_t light = graph.ImportTexture(record->light, 1, RHI::ResourceState::ShaderResource);
            const uint16_t marker = graph.CreateBuffer(1);
            graph.AddPass("Render.Sky.Capture", 0, &RecordSkyCapture, userData);
            graph.Write(capture, RHI::ResourceState::RenderTarget);
            graph.Write(marker, RHI::ResourceState::Undefined);
            graph.AddPass("Render.Sky.Prefilter", 0, &RecordSkyPrefilter, userData);
            graph.Read(capture, RHI::ResourceState::ShaderResource);
            graph.Write(light, RHI::ResourceState::RenderTarget);
        }
}

void ReleaseSkyCaptures(RenderState& state, RHI::Device& device)
{
    for (SkyCaptureRecord& record : state.skyCaptures)
        ReleaseSkyObjects(device, record);
    state.skyCaptures.clear();
}

void CompleteSkyReadbacks(RenderState& state)
{
    if (state.device == nullptr)
        return;
    for (SkyCaptureRecord& record : state.skyCaptures)
        for (uint32_t parity = 0; parity < 2; ++parity)
        {
            if (record.pending[parity] == 0 || record.copyFrame[parity] + 2 > state.frameNumber || !record.irradiance)
                continue;
            record.pending[parity] = 0;
            const auto* mapped = static_cast<const uint8_t*>(RHI::GetMappedPointer(*state.device, record.irradiance));
            if (mapped == nullptr)
                continue;
            const uint64_t edge = record.irradianceEdge;
            const auto* texels = reinterpret_cast<const uint16_t*>(mapped + edge * edge * 48 * parity);
            ShCoefficients sh = ProjectCubemapToSH(record.irradianceEdge, std::span(texels, size_t(edge * edge * 24)));
            // The capture was drawn exposed; the lighting wants the sky's own radiance.
            const float exposure = record.parityExposure[parity] > 0.0f ? record.parityExposure[parity] : 1.0f;
            for (auto& coefficient : sh)
                for (float& v : coefficient)
                    v = FiniteOrZero(v / exposure);
            record.sh = sh;
            record.shValid = 1;
        }
}

const SkyCaptureRecord* FindValidSkyCapture(const RenderState& state, uint64_t environment)
{
    for (const SkyCaptureRecord& record : state.skyCaptures)
        if (record.environment == environment)
            return record.valid != 0 && record.light ? &record : nullptr;
    return nullptr;
}
} // namespace Quillfern::RenderSystem

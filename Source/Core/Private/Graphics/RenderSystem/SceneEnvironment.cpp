// A view's environment: each layer at the camera resolved (its sky source, the generated "ProceduralSky"
// cube of a gradient or colour sky, its ambient SH and reflection strength), the blend written as
// EnvironmentConstants, and the sky layers drawn behind the opaque geometry.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr const char* SceneEnvFile = "Source/Core/Private/Graphics/RenderSystem";
constexpr uint32_t SceneEnvSkyFaceSize = 64;
constexpr float SceneEnvDegrees = 0.017453292f;

// Whether a note about this environment and asset is new (the note is then kept).
bool SceneEnvNoteIsNew(RenderState& state, uint64_t environment, uint64_t asset)
{
    for (auto& note : state.environmentNotes)
    {
        if (note.first != environment)
            continue;
        if (note.second == asset)
            return false;
        note.second = asset;
        return true;
    }
    state.environmentNotes.emplace_back(environment, asset);
    return true;
}

void SceneEnvSetShFromColor(ShCoefficients& sh, const Color& color)
{
    sh = {};
    sh[0] = {color.r * 3.5449052f, color.g * 3.5449052f, color.b * 3.5449052f};
}

// The generated sky of a Gradient or Color environment, made or refreshed when its colours changed; null
// when it can't be made this frame.
const ProceduralSkyRecord* SceneEnvGeneratedSky(RenderState& state, const Environment& environment, uint64_t handle)
{
    float record[10] = {environment._skyColor.r,     environment._skyColor.g,     environment._skyColor.b,
                        environment._equatorColor.r, environment._equatorColor.g, environment._equatorColor.b,
                        environment._groundColor.r,  environment._groundColor.g,  environment._groundColor.b,
                        environment._skyMode == SkyMode::Color ? 1.0f : 0.0f};
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    for (size_t i = 0; i < sizeof(record); ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    hash |= 1;

    auto found = std::find_if(state.proceduralSkies.begin(), state.proceduralSkies.end(),
                              [handle](const ProceduralSkyRecord& r) { return r.environment == handle; });
    if (found == state.proceduralSkies.end())
    {
        state.proceduralSkies.push_back({});
        found = state.proceduralSkies.end() - 1;
        found->environment = handle;
    }
    ProceduralSkyRecord& sky = *found;
    if (sky.hash == hash && sky.texture)
        return &sky;

    SkyColours colours;
    std::copy(record, record + 3, colours.sky);
    std::copy(record + 3, record + 6, colours.equator);
    std::copy(record + 6, record + 9, colours.ground);
    colours.colourMode = environment._skyMode == SkyMode::Color ? 1 : 0;
    CubemapChain chain;
    PlanCubemapMips(colours, SceneEnvSkyFaceSize, chain);
    if (chain.texels.empty())
        return nullptr;
    ShCoefficients sh;
    FilterProbeCubemap(chain, sh);
    if (!sky.texture)
    {
        RHI::TextureDesc desc;
        desc.width = desc.height = int32_t(SceneEnvSkyFaceSize);
        desc.format = static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float);
        desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
        desc.layers = 6;
        desc.mips = chain.mipCount;
        desc.shape = static_cast<uint8_t>(RHI::TextureShape::Cube);
        desc.name = "ProceduralSky";
        sky.texture = RHI::CreateTextureResource(*state.device, &desc);
        if (!sky.texture)
            return nullptr;
    }
    const auto* texels = reinterpret_cast<const uint8_t*>(chain.texels.data());
    for (uint32_t mip = 0; mip < chain.mipCount; ++mip)
    {
        const uint64_t edge = std::max(SceneEnvSkyFaceSize >> mip, 1u);
        for (uint32_t face = 0; face < 6; ++face)
            RHI::UploadTexture(*state.device, sky.texture,
                               std::span(texels + CubemapMipChainBytes(SceneEnvSkyFaceSize, chain.mipCount, mip, face), edge * edge * 8), mip,
                               face);
    }
    sky.mips = chain.mipCount;
    sky.sh = sh;
    sky.hash = hash;
    ++state.proceduralSkyUploads;
    return &sky;
}
} // namespace

EnvironmentRecord ResolveOneEnvironment(RenderState& state, Environment& environment, bool sunPresent)
{
    EnvironmentRecord record;
    record.skyCube = state.defaultEnvironment.Value;
    const uint64_t handle = environment.GetHandle();
    bool skyLit = false, shUsable = false;
    float capturedExposure = 0.0f; // a captured material sky: the exposure its capture was drawn with
    ShCoefficients skySh{};
    const float sunCone = environment._sunDiscSizeDeg > 0.0f && sunPresent
                              ? std::cos(environment._sunDiscSizeDeg * SceneEnvDegrees * 0.5f)
                              : 2.0f;
    switch (environment._skyMode)
    {
    case SkyMode::Material:
    {
        auto* material = dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(environment._skyMaterial.Value));
        if (material == nullptr)
            break;
        auto* shader = dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(material->shader));
        if (shader == nullptr || shader->templateKind != uint8_t(ShaderTemplate::Sky))
        {
            if (SceneEnvNoteIsNew(state, handle, material->GetHandle()))
                QF_LOG_AT(LogLevel::Warn, "Graphics", SceneEnvFile, __LINE__, "ResolveOneEnvironment",
                          "Environment sky material '{}' isn't a sky. Its shader declares no `quillfern_template sky` -> no sky is "
                          "drawn",
                          AssetDisplayName(material));
            break;
        }
        record.drawsSky = 1;
        record.skyMaterial = material->GetHandle();
        record.sunConeCos = sunCone;
        record.sunDiscAngle = environment._sunDiscSizeDeg > 0.0f ? environment._sunDiscSizeDeg * SceneEnvDegrees : 0.0f;
        // Lit and drawn by its capture once one has been prefiltered; its SH once read back.
        if (const SkyCaptureRecord* capture = FindValidSkyCapture(state, handle))
        {
            record.skyMaterial = 0;
            record.skyCube = capture->light.Value;
            record.skyMips = capture->lightMips;
            record.sunConeCos = 2.0f; // the sun disc is in the capture
            capturedExposure = capture->captureExposure;
            skyLit = true;
            if (capture->shValid != 0)
            {
                skySh = capture->sh;
                shUsable = true;
            }
        }
        break;
    }
    case SkyMode::Gradient:
    case SkyMode::Color:
        if (const ProceduralSkyRecord* sky = state.device != nullptr ? SceneEnvGeneratedSky(state, environment, handle) : nullptr)
        {
            record.skyCube = sky->texture.Value;
            record.skyMips = sky->mips;
            skySh = sky->sh;
            skyLit = shUsable = true;
            record.drawsSky = 1;
            record.sunConeCos = sunCone;
        }
        else
            record.skyMips = 1;
        break;
    case SkyMode::Cubemap:
    {
        auto* texture = dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(environment._skyCubemap.Value));
        record.skyMips = 1;
        if (texture == nullptr)
            break;
        if (!texture->IsCube() || !texture->gpuTexture)
        {
            if (SceneEnvNoteIsNew(state, handle, texture->GetHandle()))
                QF_LOG_AT(LogLevel::Warn, "Graphics", SceneEnvFile, __LINE__, "ResolveOneEnvironment",
                          "Environment sky texture isn't a loaded cubemap (no sky drawn)");
            break;
        }
        record.skyCube = texture->gpuTexture.Value;
        record.skyMips = std::max(texture->mipLevels, 1u);
        skyLit = shUsable = true;
        record.drawsSky = 1;
        if (texture->shCoefficients.size() == 27)
            for (int k = 0; k < 9; ++k)
                skySh[k] = {texture->shCoefficients[3 * k], texture->shCoefficients[3 * k + 1], texture->shCoefficients[3 * k + 2]};
        else
            skySh = DefaultEnvironmentRecord(0).sh;
        break;
    }
    default:
        break;
    }

    if (environment._ambientMode == AmbientMode::Gradient)
    {
        const float sky[3] = {environment._ambientSkyColor.r, environment._ambientSkyColor.g, environment._ambientSkyColor.b};
        const float equator[3] = {environment._ambientEquatorColor.r, environment._ambientEquatorColor.g, environment._ambientEquatorColor.b};
        const float ground[3] = {environment._ambientGroundColor.r, environment._ambientGroundColor.g, environment._ambientGroundColor.b};
        ComputeAmbientSH(sky, equator, ground, record.sh);
        for (int c = 0; c < 3; ++c)
            record.ambientFlat[c] = record.sh[0][c] * 0.282095f;
    }
    else
    {
        if (environment._ambientMode != AmbientMode::Color && skyLit && shUsable)
            record.sh = skySh;
        else
            SceneEnvSetShFromColor(record.sh, environment._ambientColor);
        record.ambientFlat[0] = environment._ambientColor.r;
        record.ambientFlat[1] = environment._ambientColor.g;
        record.ambientFlat[2] = environment._ambientColor.b;
    }
    record.skyIntensity = std::max(environment._skyIntensity, 0.0f);
    const float shScale = std::max(environment._ambientIntensity, 0.0f) * (skyLit && shUsable ? record.skyIntensity : 1.0f);
    for (auto& coefficient : record.sh)
        for (float& v : coefficient)
            v *= shScale;
    record.reflection = std::clamp(environment._reflectionIntensity, 0.0f, 1.0f) * (skyLit ? record.skyIntensity : 1.0f);
    if (capturedExposure > 0.0f)
    {
        // The captured cube holds the sky already exposed: drawn and reflected, it is not exposed again.
        record.skyIntensity /= capturedExposure;
        record.reflection /= capturedExposure;
    }
    const float sunScale = std::max(environment._sunIntensityMultiplier, 0.0f);
    record.sunTint[0] = environment._sunTint.r * sunScale;
    record.sunTint[1] = environment._sunTint.g * sunScale;
    record.sunTint[2] = environment._sunTint.b * sunScale;
    // One layer's NaN or infinity is dropped here, before the blend mixes it into the others.
    for (auto& coefficient : record.sh)
        for (float& v : coefficient)
            v = FiniteOrZero(v);
    for (float* v : {&record.ambientFlat[0], &record.ambientFlat[1], &record.ambientFlat[2], &record.sunTint[0], &record.sunTint[1],
                     &record.sunTint[2], &record.reflection, &record.skyIntensity})
        *v = FiniteOrZero(*v);
    return record;
}

void PruneProceduralSkies(RenderState& state)
{
    std::erase_if(state.proceduralSkies, [&state](ProceduralSkyRecord& sky) {
        auto* environment = dynamic_cast<Environment*>(ObjectRegistry::Resolve(sky.environment));
        const bool registered = std::find(state.environments.begin(), state.environments.end(), sky.environment) != state.environments.end() ||
                                std::find(state.isolatedEnvironments.begin(), state.isolatedEnvironments.end(), sky.environment) !=
                                    state.isolatedEnvironments.end();
        if (environment != nullptr && registered &&
            (environment->_skyMode == SkyMode::Gradient || environment->_skyMode == SkyMode::Color))
            return false;
        if (sky.texture && state.device != nullptr)
            RHI::DestroyResource(*state.device, sky.texture);
        return true;
    });
}

void ResolveViewEnvironment(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& position, bool sunPresent,
                            ResolvedEnvironment& out)
{
    PruneProceduralSkies(state);
    EnvironmentLayers layers;
    GatherEnvironmentLayers(state, isolated, scenes, position, layers);
    EnvironmentRecord records[EnvironmentLayers::MaxLayers];
    for (uint32_t s = 0; s < layers.count; ++s)
        if (layers.blendWeights[s] > 0.0f)
            records[s] = ResolveOneEnvironment(state, *layers.environments[s], sunPresent);
    BlendEnvironment(layers, std::span(records, layers.count), DefaultEnvironmentRecord(state.defaultEnvironment.Value), out);
}

uint32_t EnvironmentConstantsSize(const ResolvedEnvironment& resolved)
{
    return uint32_t(sizeof(EnvironmentConstants) + sizeof(FogLayer) * resolved.fogCount);
}

void WriteEnvironmentConstants(const ResolvedEnvironment& resolved, bool physicalLightUnits, void* out)
{
    EnvironmentConstants constants{};
    for (int k = 0; k < 9; ++k)
        for (int c = 0; c < 3; ++c)
            constants.sh[k][c] = resolved.sh[k][c];
    constants.cubeAMips = float(resolved.cubeA.mips);
    constants.cubeAWeight = resolved.cubeA.weight;
    constants.cubeBMips = float(resolved.cubeB.mips);
    constants.cubeBWeight = resolved.cubeB.weight;
    std::copy(resolved.flatReflection, resolved.flatReflection + 3, constants.flatReflection);
    constants.reflectionScale = resolved.totalReflection / PhysicalLightUnitScale(physicalLightUnits);
    std::memcpy(out, &constants, sizeof(constants));
    std::memcpy(static_cast<uint8_t*>(out) + sizeof(constants), resolved.fog, sizeof(FogLayer) * resolved.fogCount);
}

uint32_t DrawSkyLayers(RenderState& state, RHI::CommandList& list, const ResolvedEnvironment& resolved, const Mat4& viewProjection,
                       const Vec3& sunDirection, const float sunColor[3], const ScenePassTargets& targets,
                       const RHI::UploadAllocation& constants)
{
    if (resolved.skyLayerCount == 0 || targets.sky == 0 || constants.mapped == nullptr)
        return 0;
    Mat4 inverse;
    if (!Mat4::Inverse(viewProjection, inverse))
        return 0;
    uint32_t draws = 0;
    for (uint32_t i = 0; i < resolved.skyLayerCount; ++i)
    {
        const SkyLayer& layer = resolved.skyLayers[i];
        // A material sky whose capture isn't ready yet is drawn with its own material; every other sky
        // layer (a captured or generated cube) by the Sky engine shader.
        auto* material = layer.record.skyMaterial != 0 ? dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(layer.record.skyMaterial))
                                                       : nullptr;
        auto* shader = material != nullptr ? dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(material->shader)) : nullptr;
        if (shader == nullptr)
        {
            material = nullptr;
            shader = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderSky));
        }
        if (shader == nullptr)
            continue;
        MaterialBinding binding{};
        if (material != nullptr)
        {
            binding = MainThreadMaterialBinding(*material, *shader);
            if (binding.error != 0 || binding.shader != shader)
                continue; // the error material can't stand in for a sky
        }
        PipelineState pipelineState = shader->state;
        pipelineState.blend = layer.opacity < 1.0f ? 1 : 0;
        // The sky template's full-screen triangle is not the material's geometry: its winding is no reason
        // to cull it (the capture draws it the same way).
        if (material != nullptr)
            pipelineState.cull = uint8_t(RHI::CullMode::None);
        const RHI::PipelineHandle pipeline = GetPipeline(*shader, targets.colorFormat, targets.depthFormat, &pipelineState,
                                                         targets.samples, material != nullptr ? binding.variant : 0,
                                                         PipelineKind::Surface, nullptr, false);
        if (!pipeline)
            continue;
        RHI::SetPipeline(list, pipeline);
        if (!CommitSceneViewSet(state, list, pipeline, *shader, constants, RHI::TextureHandle{layer.record.skyCube}))
            continue;
        if (material != nullptr && !BindMaterialSet(state, list, pipeline, binding))
            continue;
        SkyPushBlock push{};
        std::memcpy(push.inverseViewProjection, inverse.m, sizeof(push.inverseViewProjection));
        push.sunDirection[0] = sunDirection.x;
        push.sunDirection[1] = sunDirection.y;
        push.sunDirection[2] = sunDirection.z;
        push.sunConeCos = layer.record.sunConeCos;
        std::copy(sunColor, sunColor + 3, push.sunColor);
        push.skyIntensity = layer.record.skyIntensity;
        push.sunDiscAngle = layer.record.sunDiscAngle;
        push.opacity = layer.opacity;
        RHI::PushConstants(list, std::span(reinterpret_cast<const uint8_t*>(&push), sizeof(push)));
        RHI::Draw(list, 3, 1);
        ++draws;
    }
    return draws;
}
} // namespace Quillfern::RenderSystem

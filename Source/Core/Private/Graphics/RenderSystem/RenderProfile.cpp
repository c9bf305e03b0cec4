// Applying a quality profile: every value is clamped into the range the renderer supports, the sample
// count is checked against what the adapter can render.
#include "RenderState.h"
#include "ShadowMath.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>

namespace Quillfern::RenderSystem
{
namespace
{
// The smallest power of two from `floor` upward that is not below the value (capped first).
int32_t ProfileRoundUpPow2(int32_t value, int32_t floor, int32_t cap)
{
    const int32_t capped = std::min(std::max(value, floor), cap);
    int32_t result = floor;
    while (result < capped)
        result *= 2;
    return result;
}

int32_t ProfileResolveSampleCount(int32_t request, RHI::Device* device)
{
    if (request < 2 || device == nullptr)
        return 1;
    const uint32_t color = RHI::GetSupportedSampleCounts(
        *device, RHI::PixelFormat::RGBA16Float, RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc);
    const uint32_t depth =
        RHI::GetSupportedSampleCounts(*device, RHI::PixelFormat::D32Float, RHI::TextureUsage::DepthStencil);
    const int32_t result = PickSampleCount(request, color, depth);
    if (result != request)
        QF_LOG_AT(LogLevel::Warn, "Graphics", "Source/Core/Private/Graphics/RenderSystem", __LINE__,
                  "ResolveSampleCount", "the active profile asks for {}x MSAA ('{}' doesn't support it, rendering at {}x)",
                  request, RHI::GetSelectedAdapter(*device).name, result);
    return result;
}
} // namespace

int32_t PickSampleCount(int32_t request, uint32_t colorMask, uint32_t depthMask)
{
    int32_t result = 1;
    for (int32_t count = 2; count <= request && count <= (1 << 30); count *= 2)
        if ((colorMask & depthMask & static_cast<uint32_t>(count)) != 0)
            result = count;
    return result;
}

void ClampProfile(AppliedProfile& out, const GraphicsProfile& profile, RHI::Device* device)
{
    out.msaa = ProfileResolveSampleCount(profile.msaa, device);
    out.renderScale = std::clamp(profile.renderScale, 0.25f, 2.0f);
    const auto tonemap = static_cast<uint8_t>(profile.tonemap);
    out.tonemap = tonemap >= 4 ? 0 : tonemap;
    out.lightsPerView = std::clamp(profile.lightsPerView, 1, 4096);
    out.lightsPerCluster = std::clamp(profile.lightsPerCluster, 1, 255);
    out.decalsPerCluster = std::clamp(profile.decalsPerCluster, 1, 255);
    out.shadowDistance = profile.shadowDistance < 0.0f ? 0.0f : profile.shadowDistance;
    out.shadowCascades = std::clamp(profile.shadowCascades, 1, 4);
    out.shadowFirstCascadeDistance = profile.shadowFirstCascadeDistance;
    out.shadowCascadeFit = static_cast<uint8_t>(profile.shadowCascadeFit);
    out.shadowPcfTaps = std::clamp(profile.shadowPcfTaps, 1, 7) | 1;
    out.shadowMoments = profile.shadowFilter == ShadowFilter::Moments ? 1 : 0;
    out.shadowMomentBlur = std::clamp(profile.shadowMomentBlur, 0, 2);
    out.shadowMomentPositiveExponent = std::clamp(profile.shadowMomentPositiveExponent, 1.0f, 40.0f);
    out.shadowMomentNegativeExponent = std::clamp(profile.shadowMomentNegativeExponent, 1.0f, 40.0f);
    out.shadowMomentBleedReduction = std::clamp(profile.shadowMomentBleedReduction, 0.0f, 0.99f);
    out.shadowAtlasSize = ProfileRoundUpPow2(profile.shadowAtlasSize, 256, 8192);
    out.objectShadowCount = std::clamp(profile.objectShadows, 0, 16);
    out.objectShadowResolution = std::clamp(profile.objectShadowResolution, 64, 4096);
    out.transparentReceiveShadows = profile.transparentReceiveShadows;
    out.reflectionProbeResolution = ProfileRoundUpPow2(profile.reflectionProbeResolution, 32, 512);
    const auto anisotropy = static_cast<uint8_t>(profile.anisotropicFiltering);
    out.anisotropicFiltering = anisotropy >= 3 ? 1 : anisotropy;
    out.maxAnisotropy = std::clamp(profile.maxAnisotropy, 1, 16);
    out.lodBias = std::clamp(profile.lodBias, 0.01f, 100.0f);
    out.maximumLODLevel = std::clamp(profile.maximumLODLevel, 0, 63);
    out.lodCrossFade = profile.lodCrossFade;
}

void ApplyProfile(const GraphicsProfile& profile)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    ClampProfile(state->profile, profile, state->device);
}

void RebuildShadowAtlases()
{
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr)
        return;
    RHI::Device& device = *state->device;
    const int32_t wanted = state->profile.shadowDistance > 0.0f ? state->profile.shadowAtlasSize : 1;
    if (state->shadowAtlas && wanted == state->shadowAtlasBuiltSize)
    {
        UpdateMomentShadowTargets();
        return;
    }
    if (state->shadowAtlas)
        RHI::DestroyResource(device, state->shadowAtlas);
    if (state->punctualShadowAtlas)
        RHI::DestroyResource(device, state->punctualShadowAtlas);
    RHI::TextureDesc desc;
    desc.width = wanted;
    desc.height = wanted;
    desc.format = static_cast<uint8_t>(RHI::PixelFormat::D32Float);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::DepthStencil;
    desc.name = "ShadowAtlas";
    state->shadowAtlas = RHI::CreateTextureResource(device, &desc);
    desc.name = "PunctualShadowAtlas";
    state->punctualShadowAtlas = RHI::CreateTextureResource(device, &desc);
    state->shadowAtlasBuiltSize = wanted;
    UpdateMomentShadowTargets();
}

bool MomentShadowsOn(const RenderState& state)
{
    return state.device != nullptr && state.profile.shadowMoments == 1 && RHI::IsTextureAlive(*state.device, state.shadowMomentAtlas) &&
           RHI::IsTextureAlive(*state.device, state.shadowMomentDepth) && state.engineShaders[ShaderMomentResolve].shader != nullptr;
}

RHI::TextureHandle SceneShadowTexture(const RenderState& state)
{
    return MomentShadowsOn(state) ? state.shadowMomentAtlas : state.shadowAtlas;
}

void UpdateMomentShadowTargets()
{
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr)
        return;
    RHI::Device& device = *state->device;
    auto destroy = [&](RHI::TextureHandle& texture) {
        if (texture)
            RHI::DestroyResource(device, texture);
        texture = {};
    };
    if (state->profile.shadowMoments == 0 || !(state->profile.shadowDistance > 0.0f))
    {
        destroy(state->shadowMomentAtlas);
        destroy(state->shadowMomentDepth);
        return;
    }
    GetEngineShader(ShaderMomentResolve); // looked up once; warns when the project has none
    const uint32_t atlas = uint32_t(std::max(state->profile.shadowAtlasSize, 1));
    const uint32_t tile = atlas / CascadeGridDimension(uint32_t(std::max(state->profile.shadowCascades, 1)));
    const auto extent = [&](RHI::TextureHandle texture) { return RHI::GetTextureExtent(device, texture); };
    if (state->shadowMomentAtlas && extent(state->shadowMomentAtlas) != (uint64_t(atlas) | uint64_t(atlas) << 32))
        destroy(state->shadowMomentAtlas);
    if (state->shadowMomentDepth && extent(state->shadowMomentDepth) != (uint64_t(tile) | uint64_t(tile) << 32))
        destroy(state->shadowMomentDepth);
    RHI::TextureDesc desc;
    if (!state->shadowMomentAtlas)
    {
        desc.width = desc.height = int32_t(atlas);
        desc.format = uint8_t(RHI::PixelFormat::RGBA32Float);
        desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget;
        desc.name = "ShadowMomentAtlas";
        state->shadowMomentAtlas = RHI::CreateTextureResource(device, &desc);
    }
    if (!state->shadowMomentDepth)
    {
        const uint8_t usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::DepthStencil;
        state->momentSampleCount = MomentSampleCount(RHI::GetSupportedSampleCounts(device, RHI::PixelFormat::D32Float, usage));
        if (state->momentSampleCount < 2)
            return; // no multisampled depth to resolve from: the cascades stay plain depth
        desc.width = desc.height = int32_t(tile);
        desc.format = uint8_t(RHI::PixelFormat::D32Float);
        desc.usage = usage;
        desc.samples = state->momentSampleCount;
        desc.name = "ShadowMomentDepth";
        state->shadowMomentDepth = RHI::CreateTextureResource(device, &desc);
    }
}
} // namespace Quillfern::RenderSystem

// The "ReflectionProbes" cube array: the baked cubes of the world's reflection probes whose faces have the
// profile's probe resolution and share one pixel format, six layers per probe in the order of
// acceptedProbes (the probe records the scene binds index it the same way). Rebuilt only when the accepted
// probes, their contents or the resolution change.

#include "RenderState.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TextureAsset.h>

#include <algorithm>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr const char* ProbeCategory = "Graphics";
constexpr const char* ProbeFile = "Source/Core/Private/Graphics/RenderSystem";

const char* CompressionName(uint32_t format)
{
    return format == uint32_t(RHI::PixelFormat::BC6HUfloat) ? "BC6H" : "uncompressed";
}

// True the first time this exact complaint is made about the probe.
bool FirstProbeWarning(RenderState& state, uint64_t probe, uint64_t a, uint64_t b, uint64_t c)
{
    const ProbeWarning record{probe, a, b, c};
    if (std::find(state.probeWarnings.begin(), state.probeWarnings.end(), record) != state.probeWarnings.end())
        return false;
    state.probeWarnings.push_back(record);
    return true;
}
} // namespace

void ReconcileReflectionProbeArray(RenderState& state)
{
    const uint32_t r = uint32_t(std::max(state.profile.reflectionProbeResolution, 1));
    state.acceptedProbes.clear();
    std::vector<const TextureAsset*> cubes;
    uint32_t format = 0;
    for (uint64_t handle : state.reflectionProbes)
    {
        const auto* probe = dynamic_cast<const ReflectionProbe*>(ObjectRegistry::Resolve(handle));
        const TextureAsset* cube = probe != nullptr ? probe->_bakedCubemap.Resolve() : nullptr;
        if (cube == nullptr || cube->slices != 6 || cube->payload.empty())
            continue;
        if (cube->width != r || cube->height != r)
        {
            if (FirstProbeWarning(state, handle, 0, uint64_t(cube->width) << 32 | cube->height, r))
                QF_LOG_AT(LogLevel::Warn, ProbeCategory, ProbeFile, __LINE__, "ReconcileReflectionProbeArray",
                          "a reflection probe's cube is {}x{} where the profile asks for {}. Rebake it", cube->width, cube->height, r);
            continue;
        }
        if (!cubes.empty() && cube->format != format)
        {
            if (FirstProbeWarning(state, handle, 1, cube->format, format))
                QF_LOG_AT(LogLevel::Warn, ProbeCategory, ProbeFile, __LINE__, "ReconcileReflectionProbeArray",
                          "a reflection probe's cube is {} where the probes before it are {}. Give its import settings the same compression",
                          CompressionName(cube->format), CompressionName(format));
            continue;
        }
        format = cube->format;
        state.acceptedProbes.push_back(handle);
        cubes.push_back(cube);
    }

    // The array stays while it holds the same cubes with the same contents at the same resolution.
    bool same = cubes.size() == state.probeArrayCount && r == state.probeArrayResolution && cubes.size() == state.probeArrayContents.size();
    for (size_t i = 0; same && i < cubes.size(); ++i)
        same = state.probeArrayContents[i] == ProbeArrayContent{cubes[i]->GetHandle(), cubes[i]->version, cubes[i]->revision};
    if (same)
        return;
    if (state.device != nullptr && state.probeArray)
        RHI::DestroyResource(*state.device, state.probeArray);
    state.probeArray = {};
    state.probeArrayCount = 0;
    state.probeArrayResolution = r;
    state.probeArrayContents.clear();
    if (cubes.empty() || state.device == nullptr)
        return;
    uint32_t mips = ~0u;
    for (const TextureAsset* cube : cubes)
        mips = std::min(mips, std::max(cube->mipLevels, 1u));
    RHI::TextureDesc desc;
    desc.width = desc.height = int32_t(r);
    desc.format = uint8_t(format);
    // Copy source as well, so the array can be read back to inspect it.
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst | RHI::TextureUsage::TransferSrc;
    desc.mips = mips;
    desc.layers = uint32_t(6 * cubes.size());
    desc.shape = uint8_t(RHI::TextureShape::CubeArray);
    desc.name = "ReflectionProbes";
    state.probeArray = RHI::CreateTextureResource(*state.device, &desc);
    if (!state.probeArray)
    {
        state.acceptedProbes.clear();
        return;
    }
    // Each cube's pixel data as the asset keeps it: face by face, each face's mips in order.
    for (size_t p = 0; p < cubes.size(); ++p)
    {
        const TextureAsset& cube = *cubes[p];
        uint64_t offset = 0;
        for (uint32_t face = 0; face < 6; ++face)
            for (uint32_t mip = 0; mip < cube.mipLevels; ++mip)
            {
                const uint64_t size = cube.MipBytes(mip);
                if (offset + size > cube.payload.size())
                    break;
                if (mip < mips)
                    RHI::UploadTexture(*state.device, state.probeArray, std::span<const uint8_t>(cube.payload.data() + offset, size), mip,
                                       uint32_t(6 * p + face));
                offset += size;
            }
        state.probeArrayContents.push_back({cube.GetHandle(), cube.version, cube.revision});
    }
    state.probeArrayCount = uint32_t(cubes.size());
}

void ReleaseReflectionProbeArray(RenderState& state)
{
    if (state.device != nullptr && state.probeArray)
        RHI::DestroyResource(*state.device, state.probeArray);
    state.probeArray = {};
    state.probeArrayCount = 0;
    state.probeArrayResolution = 0;
    state.probeArrayContents.clear();
}
} // namespace Quillfern::RenderSystem

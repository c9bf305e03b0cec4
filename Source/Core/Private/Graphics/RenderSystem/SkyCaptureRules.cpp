#include "SkyCaptureRules.h"

#include "SceneLighting.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Quillfern::RenderSystem
{
uint32_t SkyCaptureSize(int32_t reflectionResolution)
{
    const auto clamped = static_cast<uint32_t>(std::clamp<int32_t>(reflectionResolution, 16, 1024));
    return std::bit_floor(clamped);
}

uint32_t SkyCaptureMipCount(uint32_t size) { return uint32_t(std::bit_width(size)); }

uint32_t SkyLightMipCount(uint32_t size)
{
    uint32_t mips = 1;
    for (uint32_t edge = 16; edge <= 256 && size >= edge; edge *= 2)
        ++mips;
    return mips;
}

float SkyPrefilterRoughness(uint32_t mip, uint32_t lightMips)
{
    return lightMips < 2 ? 0.0f : float(mip) / float(lightMips - 1);
}

SkyIrradianceLevel ComputeSkyIrradianceLevel(uint32_t size)
{
    SkyIrradianceLevel out;
    out.level = PrefilterMipCount(size);
    out.edge = std::max(1u, size >> out.level);
    return out;
}

SkySun ComputeSkySun(bool hasLight, const Vec3& lightDirection, const Vec3& lightColor, const Color& tint,
                     float intensityMultiplier, float discSizeDeg)
{
    SkySun sun;
    if (hasLight)
    {
        const float multiplier = std::max(intensityMultiplier, 0.0f);
        sun.direction = lightDirection * -1.0f;
        sun.color = {tint.r * lightColor.x * multiplier, tint.g * lightColor.y * multiplier, tint.b * lightColor.z * multiplier};
    }
    sun.discAngle = discSizeDeg > 0.0f ? discSizeDeg * std::numbers::pi_v<float> / 180.0f : 0.0f;
    const bool lit = sun.color.x != 0.0f || sun.color.y != 0.0f || sun.color.z != 0.0f;
    sun.coneCosine = sun.discAngle > 0.0f && lit ? std::cos(sun.discAngle * 0.5f) : 2.0f;
    return sun;
}

void HashSkySun(SkyChangeHash& hash, const SkySun& sun)
{
    const float words[8] = {sun.direction.x, sun.direction.y, sun.direction.z, sun.color.x,
                            sun.color.y,     sun.color.z,     sun.coneCosine,  sun.discAngle};
    for (float word : words)
    {
        uint32_t bits;
        std::memcpy(&bits, &word, 4);
        hash.Step(bits);
    }
}

bool SkyCaptureDue(SkyUpdateMode mode, bool valid, uint32_t requestCounter, uint32_t recordCounter, uint64_t hash,
                   uint64_t recordHash)
{
    if (!valid || mode == SkyUpdateMode::Realtime)
        return true;
    if (mode == SkyUpdateMode::OnDemand)
        return requestCounter != recordCounter;
    return hash != recordHash;
}

uint32_t SkyCopyParity(uint64_t frameNumber, const uint8_t pending[2])
{
    const auto parity = static_cast<uint32_t>(frameNumber & 1u);
    return pending[parity] != 0 ? 2u : parity;
}
} // namespace Quillfern::RenderSystem

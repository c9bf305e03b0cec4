#pragma once
// The rules that decide when a material sky is captured again, kept apart from the GPU work so they can be
// checked on their own: the capture size, the irradiance readback level, the change hash, the sun drawn
// into the capture, the due test per update mode, and the readback half a capture copies into.

#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <span>

namespace Quillfern::RenderSystem
{
// _reflectionResolution clamped to 16..1024, then the largest power of two not above it.
uint32_t SkyCaptureSize(int32_t reflectionResolution);

// The mips of "SkyCapture" (the full chain) and of "SkyLight" (1 below 16, one more per doubling, 6 from 256).
uint32_t SkyCaptureMipCount(uint32_t size);
uint32_t SkyLightMipCount(uint32_t size);
// The roughness a "SkyLight" mip is prefiltered at: 0 at mip 0 rising to 1 at the last; 0 with one mip.
float SkyPrefilterRoughness(uint32_t mip, uint32_t lightMips);

// The irradiance level: halvings that keep the edge at least 32; its edge max(1, size >> level).
struct SkyIrradianceLevel
{
    uint32_t level = 0;
    uint32_t edge = 1;
    uint64_t BufferBytes() const { return uint64_t(edge) * edge * 96; } // two parities x six faces x 8-byte texels
};
SkyIrradianceLevel ComputeSkyIrradianceLevel(uint32_t size);

// FNV-1a style chain over 64-bit steps: each value XORed in, then multiplied by the prime.
class SkyChangeHash
{
public:
    void Step(uint64_t value)
    {
        hash ^= value;
        hash *= 1099511628211ull;
    }
    void Bytes(std::span<const uint8_t> bytes)
    {
        for (uint8_t byte : bytes)
            Step(byte);
    }
    // The finished hash has its low bit set, so it never equals a new record's 0.
    uint64_t Finish() const { return hash | 1u; }

private:
    uint64_t hash = 14695981039346656037ull;
};

// The sun drawn into a capture.
struct SkySun
{
    Vec3 direction{0, 1, 0};
    Vec3 color{0, 0, 0};
    float coneCosine = 2.0f; // above 1: no disc
    float discAngle = 0.0f;  // radians
};
// From the first directional light (its travel direction and colour; none: hasLight false) and the
// environment's sun settings: the direction points at the sun; the colour is tint x light colour x
// multiplier (a negative multiplier counts as 0); the disc is drawn only with a positive angle and colour.
SkySun ComputeSkySun(bool hasLight, const Vec3& lightDirection, const Vec3& lightColor, const Color& tint,
                     float intensityMultiplier, float discSizeDeg);
// The sun's eight 32-bit words as hash steps.
void HashSkySun(SkyChangeHash& hash, const SkySun& sun);

// Whether a needed record is captured this frame: always while invalid; else Realtime every frame,
// OnDemand when the environment's request counter moved, OnChanged when the hash differs.
bool SkyCaptureDue(SkyUpdateMode mode, bool valid, uint32_t requestCounter, uint32_t recordCounter, uint64_t hash,
                   uint64_t recordHash);

// The half of "SkyIrradiance" this frame's capture copies into: the frame number's low bit, or 2 (none)
// while that half's readback is pending.
uint32_t SkyCopyParity(uint64_t frameNumber, const uint8_t pending[2]);
} // namespace Quillfern::RenderSystem

// Environment stacking, generated sky cubes, their prefilter and spherical harmonics, and exposure.
#include "SceneLighting.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace Quillfern
{
float SortEnvironmentLayers(std::span<const EnvironmentLayer> layers, std::span<float> blendWeights, std::span<uint32_t> order)
{
    const size_t n = std::min({layers.size(), blendWeights.size(), order.size()});
    std::iota(order.begin(), order.begin() + n, 0u);
    std::sort(order.begin(), order.begin() + n, [&](uint32_t a, uint32_t b) {
        if (layers[a].priority != layers[b].priority)
            return layers[a].priority < layers[b].priority;
        return layers[a].order > layers[b].order;
    });
    float remaining = 1.0f;
    for (size_t k = n; k-- > 0;)
    {
        const uint32_t s = order[k];
        const float c = std::clamp(layers[s].weight, 0.0f, 1.0f);
        blendWeights[s] = remaining * c;
        remaining *= 1.0f - c;
    }
    return remaining;
}

void ResolveEnvironmentLayerWeights(std::span<const float> weights, std::span<const uint8_t> flags, int32_t outIndex[2],
                                    float outWeight[2])
{
    outIndex[0] = outIndex[1] = -1;
    outWeight[0] = outWeight[1] = 0.0f;
    const size_t n = std::min(weights.size(), flags.size());
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        if (flags[i] != 1 || !(weights[i] > 0.0f))
            continue;
        const float w = weights[i];
        sum += w;
        if (outIndex[0] < 0 || w > outWeight[0])
        {
            outIndex[1] = outIndex[0];
            outWeight[1] = outWeight[0];
            outIndex[0] = int32_t(i);
            outWeight[0] = w;
        }
        else if (outIndex[1] < 0 || w > outWeight[1])
        {
            outIndex[1] = int32_t(i);
            outWeight[1] = w;
        }
    }
    const float pair = outWeight[0] + outWeight[1];
    if (pair > 0.0f && sum > pair)
    {
        const float scale = sum / pair;
        outWeight[0] *= scale;
        outWeight[1] *= scale;
    }
}

uint32_t CubemapMipCount(uint32_t size)
{
    if (size < 16)
        return 1;
    if (size < 32)
        return 2;
    if (size < 64)
        return 3;
    if (size < 128)
        return 4;
    if (size < 256)
        return 5;
    return 6;
}

uint32_t MipCountForSize(uint32_t size)
{
    return size == 0 ? 1 : uint32_t(std::bit_width(size));
}

uint32_t PrefilterMipCount(uint32_t size)
{
    uint32_t count = 0;
    while ((size >> (count + 1)) >= 32)
        ++count;
    return count;
}

uint64_t CubemapMipChainBytes(uint32_t faceSize, uint32_t mipCount, uint32_t mip, uint32_t face)
{
    (void)mipCount;
    uint64_t texels = 0;
    for (uint32_t m = 0; m < mip; ++m)
    {
        const uint64_t edge = std::max(faceSize >> std::min(m, 31u), 1u);
        texels += 6 * edge * edge;
    }
    const uint64_t edge = std::max(faceSize >> std::min(mip, 31u), 1u);
    return 8 * (texels + uint64_t(face) * edge * edge);
}

uint16_t FloatToHalf(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF)
        return uint16_t(sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u));
    int32_t e = int32_t(exponent) - 127 + 15;
    if (e >= 31)
        return uint16_t(sign | 0x7C00u);
    if (e <= 0)
    {
        if (e < -10)
            return uint16_t(sign);
        mantissa |= 0x800000u;
        const uint32_t shift = uint32_t(14 - e);
        uint32_t half = mantissa >> shift;
        if ((mantissa >> (shift - 1)) & 1u)
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u)
        ++half; // round half up; a carry into the exponent is still correct
    return uint16_t(sign | half);
}

float HalfToFloat(uint16_t value)
{
    const uint32_t sign = uint32_t(value & 0x8000u) << 16;
    const uint32_t exponent = (value >> 10) & 0x1Fu;
    const uint32_t mantissa = value & 0x3FFu;
    if (exponent == 0)
    {
        const float magnitude = float(mantissa) * (1.0f / 16777216.0f);
        return sign != 0 ? -magnitude : magnitude;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

Vec3 CubeTexelDirection(uint32_t face, uint32_t x, uint32_t y, uint32_t edge)
{
    const float s = (2.0f * (float(x) + 0.5f) / float(edge)) - 1.0f;
    const float t = (2.0f * (float(y) + 0.5f) / float(edge)) - 1.0f;
    Vec3 d;
    switch (face)
    {
    case 0: d = {1.0f, -t, -s}; break;
    case 1: d = {-1.0f, -t, s}; break;
    case 2: d = {s, 1.0f, t}; break;
    case 3: d = {s, -1.0f, -t}; break;
    case 4: d = {s, -t, 1.0f}; break;
    default: d = {-s, -t, -1.0f}; break;
    }
    return d * (1.0f / std::sqrt(Vec3::Dot(d, d)));
}

namespace
{
void EnvMathBasis(const Vec3& d, float out[9])
{
    out[0] = 0.282095f;
    out[1] = 0.488603f * d.y;
    out[2] = 0.488603f * d.z;
    out[3] = 0.488603f * d.x;
    out[4] = 1.092548f * d.x * d.y;
    out[5] = 1.092548f * d.y * d.z;
    out[6] = 0.315392f * (3.0f * d.z * d.z - 1.0f);
    out[7] = 1.092548f * d.x * d.z;
    out[8] = 0.546274f * (d.x * d.x - d.y * d.y);
}

// Solid angle of a texel of a face of the given edge (the exact area of its projection on the sphere).
float EnvMathTexelSolidAngle(uint32_t x, uint32_t y, uint32_t edge)
{
    const auto area = [](float a, float b) { return std::atan2(a * b, std::sqrt(a * a + b * b + 1.0f)); };
    const float inv = 1.0f / float(edge);
    const float x0 = 2.0f * float(x) * inv - 1.0f, x1 = 2.0f * float(x + 1) * inv - 1.0f;
    const float y0 = 2.0f * float(y) * inv - 1.0f, y1 = 2.0f * float(y + 1) * inv - 1.0f;
    return area(x0, y0) - area(x0, y1) - area(x1, y0) + area(x1, y1);
}

// The radiance of a sky/equator/ground gradient along a direction.
Vec3 EnvMathGradient(const float sky[3], const float equator[3], const float ground[3], float y)
{
    const float* far = y >= 0.0f ? sky : ground;
    const float t = std::min(std::fabs(y), 1.0f);
    return {equator[0] + (far[0] - equator[0]) * t, equator[1] + (far[1] - equator[1]) * t, equator[2] + (far[2] - equator[2]) * t};
}

template <typename Radiance> ShCoefficients EnvMathProject(uint32_t edge, Radiance&& radiance)
{
    ShCoefficients sh{};
    if (edge == 0)
        return sh;
    double acc[9][3]{};
    float basis[9];
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t y = 0; y < edge; ++y)
            for (uint32_t x = 0; x < edge; ++x)
            {
                const Vec3 d = CubeTexelDirection(face, x, y, edge);
                const Vec3 c = radiance(face, x, y, d);
                const float w = EnvMathTexelSolidAngle(x, y, edge);
                EnvMathBasis(d, basis);
                for (int k = 0; k < 9; ++k)
                {
                    acc[k][0] += double(c.x * basis[k] * w);
                    acc[k][1] += double(c.y * basis[k] * w);
                    acc[k][2] += double(c.z * basis[k] * w);
                }
            }
    for (int k = 0; k < 9; ++k)
        for (int c = 0; c < 3; ++c)
            sh[k][c] = float(acc[k][c]);
    return sh;
}

// Texels stay finite: a NaN colour stores 0 and a colour beyond the half range stores its largest value.
void EnvMathStore(uint16_t* texel, const Vec3& c)
{
    const auto clampHalf = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -65504.0f, 65504.0f); };
    texel[0] = FloatToHalf(clampHalf(c.x));
    texel[1] = FloatToHalf(clampHalf(c.y));
    texel[2] = FloatToHalf(clampHalf(c.z));
    texel[3] = FloatToHalf(1.0f);
}

Vec3 EnvMathLoad(const uint16_t* texel)
{
    return {HalfToFloat(texel[0]), HalfToFloat(texel[1]), HalfToFloat(texel[2])};
}
} // namespace

Vec3 EvaluateSH(const ShCoefficients& sh, const Vec3& direction)
{
    float basis[9];
    EnvMathBasis(direction, basis);
    Vec3 out;
    for (int k = 0; k < 9; ++k)
    {
        out.x += sh[k][0] * basis[k];
        out.y += sh[k][1] * basis[k];
        out.z += sh[k][2] * basis[k];
    }
    return out;
}

void PlanCubemapMips(const SkyColours& colours, uint32_t faceSize, CubemapChain& out)
{
    if (faceSize == 0)
        return;
    out.faceSize = faceSize;
    out.mipCount = CubemapMipCount(faceSize);
    out.texels.assign(CubemapMipChainBytes(faceSize, out.mipCount, out.mipCount, 0) / 2, 0);
    for (uint32_t face = 0; face < 6; ++face)
    {
        uint16_t* base = out.texels.data() + CubemapMipChainBytes(faceSize, out.mipCount, 0, face) / 2;
        for (uint32_t y = 0; y < faceSize; ++y)
            for (uint32_t x = 0; x < faceSize; ++x)
            {
                const Vec3 d = CubeTexelDirection(face, x, y, faceSize);
                const Vec3 c = colours.colourMode != 0 ? Vec3{colours.sky[0], colours.sky[1], colours.sky[2]}
                                                       : EnvMathGradient(colours.sky, colours.equator, colours.ground, d.y);
                EnvMathStore(base + 4 * (y * faceSize + x), c);
            }
    }
}

ShCoefficients ProjectCubemapToSH(uint32_t faceEdge, std::span<const uint16_t> texels)
{
    if (texels.size() < size_t(6) * faceEdge * faceEdge * 4)
        return {};
    return EnvMathProject(faceEdge, [&](uint32_t face, uint32_t x, uint32_t y, const Vec3&) {
        return EnvMathLoad(texels.data() + 4 * ((size_t(face) * faceEdge + y) * faceEdge + x));
    });
}

void FilterProbeCubemap(CubemapChain& chain, ShCoefficients& outSh)
{
    outSh = {};
    const uint32_t size = chain.faceSize;
    if (size == 0 || chain.mipCount == 0 || chain.texels.size() < CubemapMipChainBytes(size, chain.mipCount, chain.mipCount, 0) / 2)
        return;
    outSh = ProjectCubemapToSH(size, std::span(chain.texels).subspan(0, size_t(6) * size * size * 4));
    if (chain.mipCount < 2)
        return;
    // Mip 0 box-reduced to at most 16 texels a side, with its directions and solid angles.
    uint32_t small = size;
    while (small > 8)
        small >>= 1;
    const uint32_t step = size / small;
    struct Sample
    {
        Vec3 direction;
        Vec3 colour;
        float solidAngle;
    };
    std::vector<Sample> samples;
    samples.reserve(size_t(6) * small * small);
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t y = 0; y < small; ++y)
            for (uint32_t x = 0; x < small; ++x)
            {
                Vec3 sum;
                for (uint32_t j = 0; j < step; ++j)
                    for (uint32_t i = 0; i < step; ++i)
                        sum = sum + EnvMathLoad(chain.texels.data() + 4 * ((size_t(face) * size + y * step + j) * size + x * step + i));
                const float w = EnvMathTexelSolidAngle(x, y, small);
                samples.push_back({CubeTexelDirection(face, x, y, small), sum * (1.0f / float(step * step)), w});
            }
    for (uint32_t mip = 1; mip < chain.mipCount; ++mip)
    {
        const float roughness = float(mip) / float(chain.mipCount - 1);
        const float r4 = std::max(roughness * roughness * roughness * roughness, 1e-6f);
        const float exponent = std::max(2.0f / r4 - 2.0f, 1.0f);
        const uint32_t edge = std::max(size >> mip, 1u);
        for (uint32_t face = 0; face < 6; ++face)
        {
            uint16_t* base = chain.texels.data() + CubemapMipChainBytes(size, chain.mipCount, mip, face) / 2;
            for (uint32_t y = 0; y < edge; ++y)
                for (uint32_t x = 0; x < edge; ++x)
                {
                    const Vec3 n = CubeTexelDirection(face, x, y, edge);
                    Vec3 sum;
                    float norm = 0.0f;
                    for (const Sample& s : samples)
                    {
                        const float c = Vec3::Dot(n, s.direction);
                        if (c <= 0.0f)
                            continue;
                        const float lobe = std::pow(c, exponent) * s.solidAngle;
                        sum = sum + s.colour * lobe;
                        norm += lobe;
                    }
                    if (norm > 0.0f)
                        sum = sum * (1.0f / norm);
                    EnvMathStore(base + 4 * (y * edge + x), sum);
                }
        }
    }
}

void ComputeAmbientSH(const float sky[3], const float equator[3], const float ground[3], ShCoefficients& outSh)
{
    outSh = EnvMathProject(16, [&](uint32_t, uint32_t, uint32_t, const Vec3& d) { return EnvMathGradient(sky, equator, ground, d.y); });
}

float ComputeEV100(float aperture, float shutterTime, float iso)
{
    const float n = std::clamp(aperture, 0.7f, 32.0f);
    const float t = std::max(shutterTime, 1e-6f);
    const float s = std::max(iso, 1.0f);
    return std::log2(n * n / t * 100.0f / s);
}

float PhysicalLightUnitScale(bool physicalLightUnits)
{
    return physicalLightUnits ? 1.2715657e-5f : 1.0f;
}

float BlendExposure(std::span<const ExposureSetting> layers, uint32_t count, bool physicalLightUnits, float ev100)
{
    if (!physicalLightUnits)
        return 1.0f;
    float ev = 0.0f;
    float covered = 0.0f;
    const size_t n = std::min<size_t>(count, layers.size());
    for (size_t i = 0; i < n; ++i)
    {
        const float w = std::clamp(layers[i].weight, 0.0f, 1.0f - std::min(covered, 1.0f));
        const float layerEv = layers[i].mode == 1 ? ev100 : layers[i].value;
        ev += w * layerEv;
        covered += w;
    }
    ev += std::max(1.0f - covered, 0.0f) * 16.0f;
    return 1.0f / (1.2f * std::exp2(ev));
}
} // namespace Quillfern

#include "Terrain/TerrainGrass.h"
#include "Terrain/TerrainLod.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RenderSystem.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

using namespace Quillfern;

QF_REFLECT(TerrainDetailPrototype)
{
    type.Constructible();
    QF_FIELD(texture);
    QF_FIELD(minWidth);
    QF_FIELD(maxWidth);
    QF_FIELD(minHeight);
    QF_FIELD(maxHeight);
    QF_FIELD(noiseSpread);
    QF_FIELD(healthyColor);
    QF_FIELD(dryColor);
}

namespace
{
constexpr float EmptyBound = 3.4028235e38f;

uint32_t GrassHash(uint32_t v)
{
    v = (v ^ (v >> 16)) * 0x7FEB352Du;
    v ^= v >> 15;
    return v * 0x846CA68Bu;
}

uint32_t ColorByte(float c) { return c >= 0.0f ? uint32_t(std::lround(255.0f * std::min(c, 1.0f))) : 0u; }

// A non-negative cell coordinate; negative or NaN quotients (a tile of negative size) read as outside.
uint32_t CellIndex(float v) { return v >= 0.0f && v < 4294967040.0f ? uint32_t(v) : 0xFFFFFFFFu; }

void Grow(Vec3& boundsMin, Vec3& boundsMax, const Vec3& lo, const Vec3& hi)
{
    boundsMin = {std::min(boundsMin.x, lo.x), std::min(boundsMin.y, lo.y), std::min(boundsMin.z, lo.z)};
    boundsMax = {std::max(boundsMax.x, hi.x), std::max(boundsMax.y, hi.y), std::max(boundsMax.z, hi.z)};
}

uint32_t CellCount(const TerrainTileData& data, uint32_t layer, uint32_t x, uint32_t z, float density)
{
    return uint32_t(std::lround(float(data.DetailDensity(layer, x, z)) * density));
}
} // namespace

uint16_t TerrainHalf(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const float magnitude = std::fabs(value);
    if (std::isnan(value))
        return uint16_t(sign | 0x7E00u);
    if (magnitude < 0.00006103515625f) // 2^-14: the half's smallest normal
        return sign;
    if (magnitude >= 65536.0f)
        return uint16_t(sign | 0x7C00u);
    const uint32_t exponent = ((bits >> 23) & 0xFFu) - 127u + 15u;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    // Rounding may carry into the exponent, up to infinity for 65520 and above: the right answer.
    return uint16_t(sign | ((exponent << 10 | mantissa >> 13) + ((mantissa >> 12) & 1u)));
}

void TerrainGrassRandom(uint32_t k, uint32_t c, float out[3])
{
    uint32_t s = (GrassHash(k) ^ GrassHash(c)) * 0x7FEB352Du;
    s ^= s >> 15;
    uint32_t r[3];
    r[0] = s * 0x846CA68Bu;
    for (int i = 1; i < 3; ++i)
    {
        s *= 0x9C2D0D6Fu;
        s ^= s >> 15;
        r[i] = s * 0x846CA68Bu;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = float((r[i] >> 8) ^ (r[i] >> 24)) / 16777216.0f;
}

void TerrainGrassPlacement::Clear()
{
    instances.clear();
    chunks.clear();
    boundsMin = {EmptyBound, EmptyBound, EmptyBound};
    boundsMax = {-EmptyBound, -EmptyBound, -EmptyBound};
}

bool TerrainGrassPlacement::Place(const TerrainTileData& data, std::span<const TerrainDetailPrototype> prototypes,
                                  const Vec3& tile, float density)
{
    Clear();
    const uint32_t layers = std::min<uint32_t>(data.detailLayerCount, uint32_t(prototypes.size()));
    if (!(density > 0.0f) || data.detailResolution == 0 || layers == 0)
        return true;
    density = std::min(density, MaxDensity);
    const uint32_t F = data.detailResolution;

    // Count first: the blades are allocated only when the whole tile fits under the cap.
    uint64_t total = 0;
    for (uint32_t i = 0; i < layers; ++i)
        for (uint32_t z = 0; z < F; ++z)
            for (uint32_t x = 0; x < F; ++x)
                total += CellCount(data, i, x, z, density);
    if (total > MaxInstances)
    {
        QF_LOG_WARN("Terrain", "grass of {} blades is over the limit of {} (the tile gets no grass)", total, MaxInstances);
        return false;
    }
    instances.reserve(size_t(total));

    const float s = data.SampleSpacing();
    const float h = data.holeResolution > 0 ? data.sizeX / float(data.holeResolution) : 0.0f;
    const float w = data.sizeX / float(F);
    const uint32_t B = (F + 7) / 8;
    for (uint32_t br = 0; br < B; ++br)
        for (uint32_t bc = 0; bc < B; ++bc)
        {
            TerrainGrassChunk chunk;
            chunk.first = uint32_t(instances.size());
            chunk.boundsMin = {EmptyBound, EmptyBound, EmptyBound};
            chunk.boundsMax = {-EmptyBound, -EmptyBound, -EmptyBound};
            for (uint32_t i = 0; i < layers; ++i)
            {
                const TerrainDetailPrototype& proto = prototypes[i];
                const uint32_t base = i * 0x9E3779B9u;
                for (uint32_t z = 8 * br; z < std::min(F, 8 * br + 8); ++z)
                    for (uint32_t x = 8 * bc; x < std::min(F, 8 * bc + 8); ++x)
                    {
                        const uint32_t n = CellCount(data, i, x, z, density);
                        const uint32_t cell = x | z << 16;
                        for (uint32_t j = 0; j < n; ++j)
                        {
                            float u[3];
                            TerrainGrassRandom(base + j, cell, u);
                            const float px = (float(x) + u[0]) * w;
                            const float pz = (float(z) + u[1]) * w;
                            if (h > 0.0f && data.IsHole(CellIndex(std::trunc(px / h)), CellIndex(std::trunc(pz / h))))
                                continue;
                            const float noise = std::clamp(
                                Math::PerlinNoise2D((tile.x + px) * proto.noiseSpread, (tile.z + pz) * proto.noiseSpread), 0.0f, 1.0f);
                            const float hc = data.HeightAtPosition(px, pz);
                            const float hpx = data.HeightAtPosition(px + s, pz);
                            const float hmx = data.HeightAtPosition(px - s, pz);
                            const float hpz = data.HeightAtPosition(px, pz + s);
                            const float hmz = data.HeightAtPosition(px, pz - s);
                            Vec3 normal{-(hpx - hmx) / (2.0f * s), 1.0f, -(hpz - hmz) / (2.0f * s)};
                            const float length = normal.Length();
                            normal = length > 1e-5f ? normal / length : Vec3{};
                            const float width = proto.minWidth + (proto.maxWidth - proto.minWidth) * noise;
                            const float height = proto.minHeight + (proto.maxHeight - proto.minHeight) * noise;
                            const Color color = proto.dryColor + (proto.healthyColor - proto.dryColor) * noise;

                            TerrainGrassInstance blade{};
                            blade.position[0] = tile.x + px;
                            blade.position[1] = tile.y + hc;
                            blade.position[2] = tile.z + pz;
                            blade.angle = u[2] * 2.0f * std::numbers::pi_v<float>;
                            blade.colorTexture = ColorByte(color.r) | ColorByte(color.g) << 8 | ColorByte(color.b) << 16 |
                                                 (proto.texture & 0xFFu) << 24;
                            blade.normalXZ = uint32_t(uint16_t(TerrainSnorm16(normal.x))) |
                                             uint32_t(uint16_t(TerrainSnorm16(normal.z))) << 16;
                            blade.widthHeight = uint32_t(TerrainHalf(width)) | uint32_t(TerrainHalf(height)) << 16;
                            instances.push_back(blade);
                            const float r = std::max(width, height);
                            const Vec3 at{blade.position[0], blade.position[1], blade.position[2]};
                            Grow(chunk.boundsMin, chunk.boundsMax, {at.x - r, at.y, at.z - r}, {at.x + r, at.y + height, at.z + r});
                        }
                    }
            }
            chunk.count = uint32_t(instances.size()) - chunk.first;
            if (chunk.count > 0)
            {
                chunks.push_back(chunk);
                Grow(boundsMin, boundsMax, chunk.boundsMin, chunk.boundsMax);
            }
        }
    return true;
}

uint32_t TerrainGrassVisibleChunks(std::span<const TerrainGrassChunk> chunks, const Vec3& camera, const Frustum& frustum,
                                   float distance, uint8_t* table, uint32_t& instances)
{
    uint32_t visible = 0;
    for (const TerrainGrassChunk& chunk : chunks)
    {
        if (TerrainBoxDistance(camera, chunk.boundsMin, chunk.boundsMax) > distance ||
            !Frustum::IntersectsBox(frustum, chunk.boundsMin, chunk.boundsMax))
            continue;
        const uint32_t entry[2] = {chunk.first, instances};
        std::memcpy(table + size_t(visible) * 8, entry, 8);
        ++visible;
        instances += chunk.count;
    }
    return visible;
}

void TerrainGrass::Build(const TerrainTileData& data, std::span<const TerrainDetailPrototype> prototypes,
                         const Vec3& tilePosition, float density)
{
    Clear();
    RHI::Device* device = RenderSystem::GetDevice();
    if (device == nullptr)
        return;
    placement.Place(data, prototypes, tilePosition, density);
    if (placement.instances.empty())
        return;
    const uint64_t bytes = uint64_t(placement.instances.size()) * sizeof(TerrainGrassInstance);
    RHI::BufferDesc desc;
    desc.size = bytes;
    desc.usage = RHI::BufferUsage::Storage | RHI::BufferUsage::TransferDst | RHI::BufferUsage::DeviceAddress;
    desc.memory = uint8_t(RHI::BufferMemory::DeviceLocal);
    desc.name = "TerrainGrass";
    buffer = RHI::CreateBufferResource(*device, &desc);
    bufferAddress = buffer ? RHI::GetBufferDeviceAddress(*device, buffer) : 0;
    if (bufferAddress == 0)
    {
        Clear();
        return;
    }
    RHI::UploadBuffer(*device, buffer,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(placement.instances.data()), size_t(bytes)), 0);
    instanceCount = uint32_t(placement.instances.size());
    // The records live on the GPU now; only the chunk table stays for culling.
    placement.instances.clear();
    placement.instances.shrink_to_fit();
}

void TerrainGrass::Clear()
{
    if (buffer)
    {
        if (RHI::Device* device = RenderSystem::GetDevice())
            RHI::DestroyResource(*device, buffer);
    }
    buffer = {};
    bufferAddress = 0;
    instanceCount = 0;
    placement.Clear();
}

void TerrainGrass::Release()
{
    Clear();
    placement.instances.shrink_to_fit();
    placement.chunks.shrink_to_fit();
}

void TerrainGrass::Record(ProceduralContext& context, float distance, const TerrainGrassWave& wave)
{
    RHI::Device* device = RenderSystem::GetDevice();
    if (device == nullptr || instanceCount == 0 || context.mode == 2 || placement.chunks.empty())
        return;
    const RHI::UploadAllocation table = RHI::AllocateUpload(*device, uint64_t(placement.chunks.size()) * 8, 16);
    if (table.mapped == nullptr)
        return;
    const Frustum frustum = Frustum::FromMatrix(Mat4::Multiply(context.projection, context.view));
    uint32_t visibleInstances = 0;
    const uint32_t visibleChunks = TerrainGrassVisibleChunks(placement.chunks, context.cameraPosition, frustum, distance,
                                                             static_cast<uint8_t*>(table.mapped), visibleInstances);
    if (visibleChunks == 0)
        return;
    uint8_t push[64] = {};
    const uint64_t tableAddress = RHI::GetBufferDeviceAddress(*device, table.buffer) + table.offset;
    const float waveValues[3] = {wave.phase, wave.size, wave.bend};
    const float tint[4] = {wave.tint.r, wave.tint.g, wave.tint.b, wave.tint.a};
    const uint32_t object = context.mode == 3 ? context.id : 0;
    std::memcpy(push + 0, &bufferAddress, 8);
    std::memcpy(push + 8, &tableAddress, 8);
    std::memcpy(push + 16, waveValues, 12);
    std::memcpy(push + 32, tint, 16);
    std::memcpy(push + 48, &visibleChunks, 4);
    std::memcpy(push + 52, &object, 4);
    context.Draw(push, 6, visibleInstances);
}

#include "Terrain/TerrainLod.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

using namespace Quillfern;

float TerrainBoxDistance(const Vec3& point, const Vec3& boxMin, const Vec3& boxMax)
{
    const float dx = std::max({boxMin.x - point.x, 0.0f, point.x - boxMax.x});
    const float dy = std::max({boxMin.y - point.y, 0.0f, point.y - boxMax.y});
    const float dz = std::max({boxMin.z - point.z, 0.0f, point.z - boxMax.z});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

namespace
{
bool Near(float a, float b) { return std::fabs(a - b) < 0.01f; }

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// World height of sample (x, z) of the tile, where x and z may be one past either edge: read across the
// edge from a neighbour of the same resolution, else clamped into the tile. Past a corner the X side wins,
// its z clamped into that tile.
float SeamHeight(const TerrainTileData& data, const std::array<const TerrainTileData*, 4>& neighbours, int64_t x,
                 int64_t z)
{
    const int64_t last = int64_t(data.resolution) - 1;
    const auto across = [&](uint32_t side) {
        const TerrainTileData* other = neighbours[side];
        return other != nullptr && other->resolution == data.resolution ? other : nullptr;
    };
    const auto clampInto = [&](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, last)); };
    if (x < 0 || x > last)
    {
        const TerrainTileData* other = across(x < 0 ? TerrainMinusX : TerrainPlusX);
        if (other != nullptr)
            return other->HeightAt(x < 0 ? uint32_t(last - 1) : 1u, clampInto(z));
        return data.HeightAt(clampInto(x), clampInto(z));
    }
    if (z < 0 || z > last)
    {
        const TerrainTileData* other = across(z < 0 ? TerrainMinusZ : TerrainPlusZ);
        if (other != nullptr)
            return other->HeightAt(uint32_t(x), z < 0 ? uint32_t(last - 1) : 1u);
        return data.HeightAt(uint32_t(x), clampInto(z));
    }
    return data.HeightAt(uint32_t(x), uint32_t(z));
}
} // namespace

bool TerrainLod::IsDrawableResolution(uint32_t resolution)
{
    return resolution > 16 && resolution % 16 == 1 && std::has_single_bit((resolution - 1) / 16);
}

uint32_t TerrainLod::NodeIndex(uint32_t level, uint32_t x, uint32_t z)
{
    return ((1u << (2 * level)) - 1) / 3 + (z << level) + x;
}

float TerrainLod::Threshold(float pixelError, float pixelErrorOverride)
{
    const float threshold = pixelErrorOverride >= 0.0f ? pixelErrorOverride : pixelError;
    return threshold >= 0.1f ? threshold : 0.1f; // a NaN field acts as the floor too
}

void TerrainLod::Clear()
{
    levels = 0;
    selected.clear();
    patches.clear();
}

void TerrainLod::BuildErrorTree(const TerrainTileData& data)
{
    Clear();
    const uint32_t res = data.resolution;
    if (!IsDrawableResolution(res) || data.heights.size() < size_t(res) * res)
        return;
    const uint32_t k = (res - 1) / 16;
    const uint32_t L = uint32_t(std::countr_zero(k)) + 1;
    levels = L;
    nodes.assign(((1u << (2 * L)) - 1) / 3, TerrainNode{});
    lodMap.assign(size_t(k) * k, 0);

    std::vector<float> h(size_t(res) * res);
    for (uint32_t z = 0; z < res; ++z)
        for (uint32_t x = 0; x < res; ++x)
            h[size_t(z) * res + x] = data.HeightAt(x, z);
    const auto at = [&](uint32_t x, uint32_t z) { return h[size_t(z) * res + x]; };

    for (uint32_t l = 0; l < L; ++l)
    {
        const uint32_t e = 16u << (L - 1 - l);
        const uint32_t v = 1u << (L - 1 - l);
        const bool leaf = l + 1 == L;
        for (uint32_t nz = 0; nz < (1u << l); ++nz)
            for (uint32_t nx = 0; nx < (1u << l); ++nx)
            {
                TerrainNode& node = nodes[NodeIndex(l, nx, nz)];
                node.minHeight = 3.4e38f;
                node.maxHeight = -3.4e38f;
                float error = 0.0f;
                for (uint32_t z = nz * e; z <= nz * e + e; ++z)
                    for (uint32_t x = nx * e; x <= nx * e + e; ++x)
                    {
                        const float height = at(x, z);
                        node.minHeight = std::min(node.minHeight, height);
                        node.maxHeight = std::max(node.maxHeight, height);
                        if (leaf)
                            continue;
                        // The coarse surface of this level at the sample, split along the low-to-high diagonal.
                        const uint32_t cx = std::min(x - x % v, res - 1 - v);
                        const uint32_t cz = std::min(z - z % v, res - 1 - v);
                        const float fx = float(x - cx) / float(v);
                        const float fz = float(z - cz) / float(v);
                        const float h00 = at(cx, cz), h10 = at(cx + v, cz), h01 = at(cx, cz + v), h11 = at(cx + v, cz + v);
                        const float coarse = fz >= fx ? h00 + fz * (h01 - h00) + fx * (h11 - h01)
                                                      : h00 + fx * (h10 - h00) + fz * (h11 - h10);
                        error = std::max(error, std::fabs(height - coarse));
                    }
                node.error = error;
            }
    }
    for (uint32_t l = L - 1; l-- > 0;)
        for (uint32_t nz = 0; nz < (1u << l); ++nz)
            for (uint32_t nx = 0; nx < (1u << l); ++nx)
            {
                float& error = nodes[NodeIndex(l, nx, nz)].error;
                for (uint32_t c = 0; c < 4; ++c)
                    error = std::max(error, nodes[NodeIndex(l + 1, 2 * nx + (c & 1), 2 * nz + (c >> 1))].error);
            }
}

void TerrainLod::NodeBounds(const TerrainTileData& data, const Vec3& p, uint32_t level, uint32_t x, uint32_t z,
                            Vec3& boundsMin, Vec3& boundsMax) const
{
    const TerrainNode& node = nodes[NodeIndex(level, x, z)];
    const float w = data.sizeX / float(1u << level);
    boundsMin = {p.x + float(x) * w, p.y + node.minHeight, p.z + float(z) * w};
    boundsMax = {p.x + float(x + 1) * w, p.y + node.maxHeight, p.z + float(z + 1) * w};
}

void TerrainLod::Select(const TerrainTileData& data, const Vec3& tilePosition, const Vec3& camera,
                        float projectionScale, float threshold)
{
    selected.clear();
    if (levels > 0)
        SelectNode(data, tilePosition, camera, projectionScale, threshold, 0, 0, 0);
}

void TerrainLod::SelectNode(const TerrainTileData& data, const Vec3& tilePosition, const Vec3& camera,
                            float projectionScale, float threshold, uint32_t level, uint32_t x, uint32_t z)
{
    for (;;)
    {
        if (level + 1 < levels)
        {
            Vec3 boundsMin, boundsMax;
            NodeBounds(data, tilePosition, level, x, z, boundsMin, boundsMax);
            const float d = TerrainBoxDistance(camera, boundsMin, boundsMax);
            if (nodes[NodeIndex(level, x, z)].error * projectionScale > std::max(d, 0.001f) * threshold)
            {
                SelectNode(data, tilePosition, camera, projectionScale, threshold, level + 1, 2 * x, 2 * z);
                SelectNode(data, tilePosition, camera, projectionScale, threshold, level + 1, 2 * x + 1, 2 * z);
                SelectNode(data, tilePosition, camera, projectionScale, threshold, level + 1, 2 * x, 2 * z + 1);
                ++level;
                x = 2 * x + 1;
                z = 2 * z + 1;
                continue;
            }
        }
        selected.push_back(NodeCode(level, x, z));
        const uint32_t span = 1u << (levels - 1 - level);
        const uint32_t k = 1u << (levels - 1);
        for (uint32_t cz = z * span; cz < (z + 1) * span; ++cz)
            std::fill_n(lodMap.begin() + std::ptrdiff_t(size_t(cz) * k + x * span), span, uint8_t(level));
        return;
    }
}

int32_t TerrainLod::EdgeLevel(const std::array<const TerrainLod*, 4>& neighbours, int32_t cellX, int32_t cellZ,
                              bool alongX, uint32_t count) const
{
    const int32_t k = int32_t(1u << (levels - 1));
    // Only one coordinate of an edge's cells can leave the tile: the one across the edge.
    const TerrainLod* map = this;
    if (cellX < 0 || cellX >= k || cellZ < 0 || cellZ >= k)
    {
        const uint32_t side = cellX < 0 ? TerrainMinusX : cellX >= k ? TerrainPlusX : cellZ < 0 ? TerrainMinusZ : TerrainPlusZ;
        map = neighbours[side];
        if (map == nullptr || map->levels != levels || map->lodMap.size() != size_t(k) * size_t(k))
            return -1;
        cellX += cellX < 0 ? k : cellX >= k ? -k : 0;
        cellZ += cellZ < 0 ? k : cellZ >= k ? -k : 0;
    }
    int32_t smallest = 255;
    for (uint32_t i = 0; i < count; ++i)
    {
        const int32_t x = cellX + (alongX ? int32_t(i) : 0);
        const int32_t z = cellZ + (alongX ? 0 : int32_t(i));
        smallest = std::min<int32_t>(smallest, map->lodMap[size_t(z) * size_t(k) + size_t(x)]);
    }
    return smallest;
}

void TerrainLod::BuildPatchRecords(const TerrainTileData& data, const Vec3& tilePosition, const Vec3& camera,
                                   float basemapDistance, const std::array<const TerrainLod*, 4>& neighbours)
{
    patches.clear();
    for (uint32_t code : selected)
    {
        const uint32_t l = code & 0xFF;
        const uint32_t x = (code >> 8) & 0xFFF;
        const uint32_t z = code >> 20;
        const uint32_t c = levels - 1 - l;
        const int32_t ex = int32_t(x << c);
        const int32_t ez = int32_t(z << c);
        const uint32_t g = 1u << c;
        const int32_t edges[4] = {
            EdgeLevel(neighbours, ex - 1, ez, false, g),
            EdgeLevel(neighbours, ex + int32_t(g), ez, false, g),
            EdgeLevel(neighbours, ex, ez - 1, true, g),
            EdgeLevel(neighbours, ex, ez + int32_t(g), true, g),
        };
        TerrainPatchRecord record;
        record.levelWord = c;
        for (uint32_t side = 0; side < 4; ++side)
        {
            const uint32_t coarseness = edges[side] < 0 ? c : levels - 1 - std::min(uint32_t(edges[side]), l);
            record.levelWord |= coarseness << (4 + 4 * side);
        }
        const uint32_t step = 16u << c;
        record.origin = (x * step) | (z * step) << 16;
        NodeBounds(data, tilePosition, l, x, z, record.boundsMin, record.boundsMax);
        if (TerrainBoxDistance(camera, record.boundsMin, record.boundsMax) > basemapDistance)
            record.levelWord |= BasemapBit;
        patches.push_back(record);
    }
}

int32_t TerrainNeighbourSide(const Vec3& p, const Vec3& q, float sizeX, float sizeZ)
{
    if (!Near(q.y, p.y))
        return -1;
    if (Near(q.z, p.z))
    {
        if (Near(q.x - p.x + sizeX, 0.0f))
            return TerrainMinusX;
        if (Near(q.x - p.x - sizeX, 0.0f))
            return TerrainPlusX;
        return -1;
    }
    if (Near(q.x, p.x))
    {
        if (Near(q.z - p.z + sizeZ, 0.0f))
            return TerrainMinusZ;
        if (Near(q.z - p.z - sizeZ, 0.0f))
            return TerrainPlusZ;
    }
    return -1;
}

int16_t TerrainSnorm16(float v)
{
    if (std::isnan(v))
        return 0;
    if (v < -1.0f)
        return -32767;
    return int16_t(std::lround(32767.0f * std::min(v, 1.0f)));
}

void BuildTerrainHeightImage(const TerrainTileData& data, const std::array<const TerrainTileData*, 4>& neighbours,
                             std::vector<uint8_t>& image)
{
    const uint32_t res = data.resolution;
    const uint32_t holes = data.holeResolution;
    const size_t records = size_t(res) * res;
    const size_t holeWords = (size_t(holes) * holes + 31) / 32;
    image.assign(records * 8 + holeWords * 4, 0);
    const float s = data.SampleSpacing();
    for (uint32_t z = 0; z < res; ++z)
        for (uint32_t x = 0; x < res; ++x)
        {
            const auto h = [&](int64_t dx, int64_t dz) { return SeamHeight(data, neighbours, int64_t(x) + dx, int64_t(z) + dz); };
            const float dx = (h(1, -1) + 2.0f * h(1, 0) + h(1, 1)) - (h(-1, -1) + 2.0f * h(-1, 0) + h(-1, 1));
            const float dz = (h(-1, 1) + 2.0f * h(0, 1) + h(1, 1)) - (h(-1, -1) + 2.0f * h(0, -1) + h(1, -1));
            Vec3 normal{-dx / (8.0f * s), 1.0f, -dz / (8.0f * s)};
            const float length = normal.Length();
            normal = length > 1e-5f ? normal / length : Vec3{};
            const size_t index = size_t(z) * res + x;
            const uint16_t raw = index < data.heights.size() ? data.heights[index] : 0;
            const uint32_t words[2] = {raw | uint32_t(uint16_t(TerrainSnorm16(normal.x))) << 16,
                                       uint32_t(uint16_t(TerrainSnorm16(normal.z)))};
            std::memcpy(image.data() + index * 8, words, 8);
        }
    for (size_t i = 0; i < size_t(holes) * holes; ++i)
    {
        if (i < data.holeMask.size() && data.holeMask[i] != 0)
        {
            uint8_t* word = image.data() + records * 8 + (i / 32) * 4;
            uint32_t bits = 0;
            std::memcpy(&bits, word, 4);
            bits |= 1u << (i % 32);
            std::memcpy(word, &bits, 4);
        }
    }
}

bool TerrainSelectionCache::Changed(const Vec3& newCamera, float newScale, float newOverride, uint32_t newGeneration)
{
    if (SameBits(camera.x, newCamera.x) && SameBits(camera.y, newCamera.y) && SameBits(camera.z, newCamera.z) &&
        SameBits(projectionScale, newScale) && SameBits(pixelErrorOverride, newOverride) && generation == newGeneration)
        return false;
    camera = newCamera;
    projectionScale = newScale;
    pixelErrorOverride = newOverride;
    generation = newGeneration;
    return true;
}

#pragma once
// The CPU side of a terrain tile's level of detail: the error quadtree over the tile's heights, the
// per-view selection by screen-space error, the patch records with their edge coarseness, and the height
// image the vertex program reads. TerrainTile keeps one TerrainLod per tile and uploads what it builds;
// everything here is plain data, so tools and tests run it without a device.
#include "Terrain/TerrainTileData.h"

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>

#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

struct TerrainNode
{
    float error = 0.0f;
    float minHeight = 0.0f;
    float maxHeight = 0.0f;
};

// One selected node as the vertex program sees it (origin and level word) with its world bounds.
struct TerrainPatchRecord
{
    uint32_t origin = 0;    // bits 0-15 first sample column, 16-31 first sample row
    uint32_t levelWord = 0; // own coarseness, then -X, +X, -Z, +Z edge coarseness (4 bits each), bit 20 basemap
    Quillfern::Vec3 boundsMin;
    Quillfern::Vec3 boundsMax;
};

// The tile's neighbours in the order -X, +X, -Z, +Z.
enum TerrainSide : uint32_t
{
    TerrainMinusX = 0,
    TerrainPlusX = 1,
    TerrainMinusZ = 2,
    TerrainPlusZ = 3,
};

struct TerrainLod
{
    template <typename T> using List = std::pmr::vector<T>;

    // Samples per patch side in quads, and vertices drawn per patch (16 x 16 quads, two triangles each).
    static constexpr uint32_t PatchQuads = 16;
    static constexpr uint32_t PatchVertices = PatchQuads * PatchQuads * 6;
    static constexpr uint32_t BasemapBit = 1u << 20;

    // 16 * 2^m + 1 samples: the only grids whose patches tile them exactly.
    static bool IsDrawableResolution(uint32_t resolution);
    static uint32_t NodeIndex(uint32_t level, uint32_t x, uint32_t z);
    static uint32_t NodeCode(uint32_t level, uint32_t x, uint32_t z) { return level | x << 8 | z << 20; }
    // The effective pixel-error threshold: the override when it is >= 0, else the tile's own, at least 0.1.
    static float Threshold(float pixelError, float pixelErrorOverride);

    // Sizes the nodes and the LOD map for the data and computes every node's height range and error.
    // Leaves the tree empty (levels 0) for a grid a tile can't draw.
    void BuildErrorTree(const TerrainTileData& data);
    // Empties the selection and selects from the root for one camera.
    void Select(const TerrainTileData& data, const Quillfern::Vec3& tilePosition, const Quillfern::Vec3& camera,
                float projectionScale, float threshold);
    void SelectNode(const TerrainTileData& data, const Quillfern::Vec3& tilePosition, const Quillfern::Vec3& camera,
                    float projectionScale, float threshold, uint32_t level, uint32_t x, uint32_t z);
    // World bounds of node (level, x, z).
    void NodeBounds(const TerrainTileData& data, const Quillfern::Vec3& tilePosition, uint32_t level, uint32_t x,
                    uint32_t z, Quillfern::Vec3& boundsMin, Quillfern::Vec3& boundsMax) const;
    // The smallest selected level over `count` leaf cells starting at (cellX, cellZ) and stepping along
    // one axis; cells outside the tile are read from the neighbour on that side when it has the same
    // number of levels and a full LOD map. -1 when the edge has no constraint.
    int32_t EdgeLevel(const std::array<const TerrainLod*, 4>& neighbours, int32_t cellX, int32_t cellZ, bool alongX,
                      uint32_t count) const;
    // One patch record per selected code, with the edge coarseness against this map and the neighbours'.
    void BuildPatchRecords(const TerrainTileData& data, const Quillfern::Vec3& tilePosition,
                           const Quillfern::Vec3& camera, float basemapDistance,
                           const std::array<const TerrainLod*, 4>& neighbours);
    void Clear();

    uint32_t levels = 0;
    List<TerrainNode> nodes{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Graphics)};
    List<uint8_t> lodMap{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Graphics)};
    List<uint32_t> selected{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Graphics)};
    List<TerrainPatchRecord> patches{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Graphics)};
};

// Which side of a tile at p (extents sizeX, sizeZ) a tile at q sits on, or -1 when it isn't an
// edge neighbour: same height, same row or column, exactly one extent away (within 0.01).
int32_t TerrainNeighbourSide(const Quillfern::Vec3& p, const Quillfern::Vec3& q, float sizeX, float sizeZ);

// The bytes of the height buffer: res * res 8-byte records (raw height, normal x and z as snorm16) and
// the hole bits. Samples past an edge are read from the neighbour data on that side when it has the same
// resolution (so both sides of a seam get the same normals); otherwise they are clamped into this tile.
void BuildTerrainHeightImage(const TerrainTileData& data, const std::array<const TerrainTileData*, 4>& neighbours,
                             std::vector<uint8_t>& image);

// Distance from a point to the nearest point of a box (0 inside).
float TerrainBoxDistance(const Quillfern::Vec3& point, const Quillfern::Vec3& boxMin, const Quillfern::Vec3& boxMax);

// lround(32767 * min(v, 1)), -32767 below -1; NaN stores 0.
int16_t TerrainSnorm16(float v);

// The selection inputs last used; Changed stores new ones and says whether any differed (exactly).
struct TerrainSelectionCache
{
    Quillfern::Vec3 camera;
    float projectionScale = 0.0f;
    float pixelErrorOverride = 0.0f;
    uint32_t generation = 0xFFFFFFFFu;

    bool Changed(const Quillfern::Vec3& newCamera, float newScale, float newOverride, uint32_t newGeneration);
};

#pragma once
// A terrain tile's grass: blades placed once on the CPU from the tile data's density layers, one
// prototype per layer, stored in one GPU buffer in chunks of 8 x 8 density cells and drawn instanced
// (6 vertices a blade) for the chunks within the grass distance that the view can see.
#include "Terrain/TerrainTileData.h"

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace Quillfern
{
struct ProceduralContext;
}

// Reflected value "TerrainDetailPrototype": the look of one detail layer's blades.
struct TerrainDetailPrototype
{
    QF_REFLECTED_STRUCT(TerrainDetailPrototype)
public:
    uint32_t texture = 0; // only the low 8 bits reach the GPU
    float minWidth = 1.0f;
    float maxWidth = 2.0f;
    float minHeight = 1.0f;
    float maxHeight = 2.0f;
    float noiseSpread = 0.1f;
    Quillfern::Color healthyColor{1, 1, 1, 1};
    Quillfern::Color dryColor{1, 1, 1, 1};
};

// One blade as the grass program reads it (32 bytes, little-endian).
struct TerrainGrassInstance
{
    float position[3];
    float angle;
    uint32_t colorTexture; // red, green, blue bytes, then the texture index
    uint32_t normalXZ;     // snorm16 x, snorm16 z
    uint32_t widthHeight;  // half-precision width, then height
    uint32_t reserved;
};
static_assert(sizeof(TerrainGrassInstance) == 32);

struct TerrainGrassChunk
{
    uint32_t first = 0;
    uint32_t count = 0;
    Quillfern::Vec3 boundsMin;
    Quillfern::Vec3 boundsMax;
};

// The placement of a whole tile, before any upload.
struct TerrainGrassPlacement
{
    template <typename T> using List = std::pmr::vector<T>;

    // Blades placed per cell are at most 255 per unit of density byte (a density above 255 acts as 255),
    // and a tile holding more than this many blades in all (128 MiB of records) gets none, with one WARN.
    static constexpr float MaxDensity = 255.0f;
    static constexpr uint64_t MaxInstances = uint64_t(1) << 22;

    // Replaces the placement. Deterministic: the same data, prototypes, position and density give the same
    // records. Returns false (and leaves the placement empty) only when the total is over the cap.
    bool Place(const TerrainTileData& data, std::span<const TerrainDetailPrototype> prototypes,
               const Quillfern::Vec3& tilePosition, float density);
    void Clear();

    List<TerrainGrassInstance> instances{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Graphics)};
    List<TerrainGrassChunk> chunks{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Graphics)};
    Quillfern::Vec3 boundsMin{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Quillfern::Vec3 boundsMax{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
};

// IEEE 754 half: below 2^-14 a signed zero, from 65536 a signed infinity, else the 13 dropped mantissa
// bits rounded half up; NaN stays a (quiet) NaN.
uint16_t TerrainHalf(float value);
// The three uniform values in [0, 1) of blade key k in cell key c.
void TerrainGrassRandom(uint32_t k, uint32_t c, float out[3]);

// Writes the 8-byte table entries (first instance, visible instances before it) of the chunks within
// `distance` of the camera that intersect the frustum; returns the number of chunks written and adds their
// instances to `instances`. The table must hold one entry per chunk.
uint32_t TerrainGrassVisibleChunks(std::span<const TerrainGrassChunk> chunks, const Quillfern::Vec3& camera,
                                   const Quillfern::Frustum& frustum, float distance, uint8_t* table, uint32_t& instances);

// Wave parameters of one grass draw.
struct TerrainGrassWave
{
    float phase = 0.0f;
    float size = 0.0f;
    float bend = 0.0f;
    Quillfern::Color tint;
};

class TerrainGrass
{
public:
    TerrainGrass() = default;
    ~TerrainGrass() { Release(); }
    TerrainGrass(const TerrainGrass&) = delete;
    TerrainGrass& operator=(const TerrainGrass&) = delete;

    // Places the blades and uploads them; an empty set without a device, layers or positive density.
    void Build(const TerrainTileData& data, std::span<const TerrainDetailPrototype> prototypes,
               const Quillfern::Vec3& tilePosition, float density);
    // Draws the visible chunks within `distance` of the camera (never in shadow passes).
    void Record(Quillfern::ProceduralContext& context, float distance, const TerrainGrassWave& wave);
    void Clear();
    void Release();

    uint32_t InstanceCount() const { return instanceCount; }
    const Quillfern::Vec3& BoundsMin() const { return placement.boundsMin; }
    const Quillfern::Vec3& BoundsMax() const { return placement.boundsMax; }
    std::span<const TerrainGrassChunk> Chunks() const { return placement.chunks; }

private:
    TerrainGrassPlacement placement;
    Quillfern::RHI::BufferHandle buffer;
    uint64_t bufferAddress = 0;
    uint32_t instanceCount = 0;
};

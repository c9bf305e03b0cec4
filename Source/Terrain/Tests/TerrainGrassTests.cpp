#include "Terrain/TerrainGrass.h"
#include "Terrain/TerrainLod.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstring>

using namespace Quillfern;

namespace
{
// A flat-ish tile of 17 samples over 16 units with one detail layer per entry of `layers`, every cell of a
// layer holding that byte.
std::unique_ptr<TerrainTileData> GrassTile(uint32_t detailResolution, std::initializer_list<uint8_t> layers)
{
    auto tile = std::make_unique<TerrainTileData>();
    TerrainTileData& data = *tile;
    data.resolution = 17;
    data.heightMax = 1000;
    data.heightRange = 10.0f;
    data.sizeX = 16.0f;
    data.sizeZ = 16.0f;
    data.heights.resize(17 * 17);
    for (uint32_t i = 0; i < 17 * 17; ++i)
        data.heights[i] = uint16_t(100 + (i % 17) * 20);
    data.detailResolution = detailResolution;
    data.detailLayerCount = uint32_t(layers.size());
    for (uint8_t value : layers)
        data.detailMaps.insert(data.detailMaps.end(), size_t(detailResolution) * detailResolution, value);
    return tile;
}

const TerrainDetailPrototype Prototypes[2] = {};

float HalfToFloat(uint16_t h)
{
    const uint32_t exponent = (h >> 10) & 0x1F;
    const float mantissa = float(h & 0x3FF) / 1024.0f;
    return (h & 0x8000 ? -1.0f : 1.0f) * std::ldexp(1.0f + mantissa, int(exponent) - 15);
}
} // namespace

TEST(TerrainGrass, HalfFloatsFlushTinyValuesAndSaturateHugeOnes)
{
    const struct
    {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},       {-2.0f, 0xC000},       {1e-5f, 0x0000},          {-1e-5f, 0x8000},
        {70000.0f, 0x7C00},   {-70000.0f, 0xFC00},   {65504.0f, 0x7BFF},       {65520.0f, 0x7C00},
        {0.00006103515625f, 0x0400}, // 2^-14 stays the smallest normal
        {1.0f + 1.0f / 2048.0f, 0x3C01}, // exactly half an ulp rounds up
        {1.0f + 1.0f / 4096.0f, 0x3C00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerrainHalf(c.value), c.half) << c.value;
    EXPECT_EQ(TerrainHalf(std::nanf("")) & 0x7C00, 0x7C00);
    EXPECT_NE(TerrainHalf(std::nanf("")) & 0x3FF, 0);
}

TEST(TerrainGrass, CountsFollowTheDensityByteTimesTheDensity)
{
    const struct
    {
        uint8_t byte;
        float density;
        size_t blades;
    } cases[] = {{255, 1.0f, 255}, {1, 0.4f, 0}, {1, 0.6f, 1}, {4, 2.0f, 8}, {3, 0.0f, 0}, {3, -1.0f, 0}};
    for (const auto& c : cases)
    {
        TerrainGrassPlacement placement;
        EXPECT_TRUE(placement.Place(*GrassTile(1, {c.byte}), Prototypes, {}, c.density));
        EXPECT_EQ(placement.instances.size(), c.blades) << int(c.byte) << " x " << c.density;
    }
    // Layers without a prototype place nothing.
    TerrainGrassPlacement placement;
    placement.Place(*GrassTile(1, {2, 2}), std::span<const TerrainDetailPrototype>(Prototypes, 1), {}, 1.0f);
    EXPECT_EQ(placement.instances.size(), 2u);
}

TEST(TerrainGrass, HugeDensitiesAreClampedPerCellAndOversizedTilesRefusedWithOneWarn)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        // One byte of 1 at a density of a million: 255 blades, not a million.
        TerrainGrassPlacement placement;
        EXPECT_TRUE(placement.Place(*GrassTile(1, {1}), Prototypes, {}, 1e6f));
        EXPECT_EQ(placement.instances.size(), 255u);

        // 64 x 64 cells of 255 at the largest density: 266 million blades, over the cap.
        Testing::ScopedLogCapture capture;
        EXPECT_FALSE(placement.Place(*GrassTile(64, {255}), Prototypes, {}, 1e30f));
        EXPECT_TRUE(placement.instances.empty());
        EXPECT_TRUE(placement.chunks.empty());
        const auto lines = capture.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Level, LogLevel::Warn);
        EXPECT_EQ(lines[0].Category, "Terrain");
    }
    Log::Terminate();
}

TEST(TerrainGrass, ChunksGroupEightByEightCellsInBlockOrder)
{
    TerrainGrassPlacement placement;
    ASSERT_TRUE(placement.Place(*GrassTile(20, {1}), Prototypes, {100, 5, 200}, 1.0f));
    ASSERT_EQ(placement.chunks.size(), 9u);
    const uint32_t counts[9] = {64, 64, 32, 64, 64, 32, 32, 32, 16};
    uint32_t first = 0;
    for (size_t i = 0; i < 9; ++i)
    {
        EXPECT_EQ(placement.chunks[i].count, counts[i]) << i;
        EXPECT_EQ(placement.chunks[i].first, first);
        first += counts[i];
    }
    // The first blade of chunk (block row 0, column 1) lies in cell (8, 0), at world position of the tile.
    const TerrainGrassInstance& blade = placement.instances[64];
    EXPECT_GE(blade.position[0], 100.0f + 8 * 0.8f);
    EXPECT_LT(blade.position[0], 100.0f + 9 * 0.8f);
    EXPECT_LT(blade.position[2], 200.0f + 0.8f);
    EXPECT_LE(placement.boundsMin.y, placement.chunks[0].boundsMin.y);

    // Same inputs, same bytes.
    TerrainGrassPlacement again;
    again.Place(*GrassTile(20, {1}), Prototypes, {100, 5, 200}, 1.0f);
    ASSERT_EQ(again.instances.size(), placement.instances.size());
    EXPECT_EQ(std::memcmp(again.instances.data(), placement.instances.data(),
                          placement.instances.size() * sizeof(TerrainGrassInstance)), 0);
}

TEST(TerrainGrass, BladesFollowTheirKeysTheSurfaceAndThePrototype)
{
    auto dataTile = GrassTile(4, {1, 1});
    TerrainTileData& data = *dataTile;
    TerrainDetailPrototype protos[2];
    protos[1].texture = 0x1FF;
    protos[1].minWidth = protos[1].maxWidth = 0.5f;
    protos[1].minHeight = protos[1].maxHeight = 70000.0f;
    protos[1].dryColor = protos[1].healthyColor = {1.5f, -0.2f, 0.5f, 1.0f};
    TerrainGrassPlacement placement;
    ASSERT_TRUE(placement.Place(data, protos, {}, 1.0f));
    // Block 0 holds layer 0's 16 cells, then layer 1's.
    ASSERT_EQ(placement.instances.size(), 32u);
    float u0[3], u1[3];
    TerrainGrassRandom(0, 0, u0);
    TerrainGrassRandom(0x9E3779B9u, 0, u1);
    const TerrainGrassInstance& a = placement.instances[0];
    const TerrainGrassInstance& b = placement.instances[16];
    EXPECT_FLOAT_EQ(a.position[0], u0[0] * 4.0f);
    EXPECT_FLOAT_EQ(a.position[2], u0[1] * 4.0f);
    EXPECT_FLOAT_EQ(a.position[1], data.HeightAtPosition(a.position[0], a.position[2]));
    EXPECT_FLOAT_EQ(b.position[0], u1[0] * 4.0f); // layer 1 draws its own seed in the same cell
    EXPECT_NE(a.position[0], b.position[0]);
    EXPECT_EQ(b.colorTexture, 0xFFu << 24 | 128u << 16 | 0u << 8 | 255u);
    EXPECT_EQ(b.widthHeight, uint32_t(TerrainHalf(0.5f)) | 0x7C00u << 16);
    EXPECT_EQ(b.reserved, 0u);
    // The surface rises along +X (20 raw per sample): the normal leans to -X.
    int16_t nx = 0;
    std::memcpy(&nx, &a.normalXZ, 2);
    EXPECT_LT(nx, 0);
    const float width = HalfToFloat(uint16_t(a.widthHeight));
    EXPECT_GE(width, 1.0f);
    EXPECT_LE(width, 2.0f);
}

TEST(TerrainGrass, ABladeInAHoleIsSkippedAndTheNextKeepsItsKey)
{
    // One density cell over the whole tile, two blades in it, and a fine hole mask.
    auto dataTile = GrassTile(1, {2});
    TerrainTileData& data = *dataTile;
    data.holeResolution = 64;
    data.holeMask.assign(64 * 64, 1);
    float u0[3], u1[3];
    TerrainGrassRandom(0, 0, u0);
    TerrainGrassRandom(1, 0, u1);
    const uint32_t hx = uint32_t(u0[0] * 16.0f / 0.25f), hz = uint32_t(u0[1] * 16.0f / 0.25f);
    ASSERT_FALSE(hx == uint32_t(u1[0] * 64.0f) && hz == uint32_t(u1[1] * 64.0f));
    data.holeMask[hz * 64 + hx] = 0;
    TerrainGrassPlacement placement;
    ASSERT_TRUE(placement.Place(data, Prototypes, {}, 1.0f));
    ASSERT_EQ(placement.instances.size(), 1u);
    EXPECT_FLOAT_EQ(placement.instances[0].position[0], u1[0] * 16.0f);
    EXPECT_FLOAT_EQ(placement.instances[0].position[2], u1[1] * 16.0f);
    EXPECT_FLOAT_EQ(placement.instances[0].angle, u1[2] * 2.0f * 3.14159265358979f);
}

TEST(TerrainGrass, ChunksAtTheGrassDistanceAreDrawnAndFartherOnesNot)
{
    TerrainGrassChunk chunks[2];
    chunks[0] = {0, 10, {10, 0, -1}, {11, 1, 1}};
    chunks[1] = {10, 5, {10.001f, 0, -1}, {11, 1, 1}};
    // A frustum that holds everything: an orthographic box far larger than the chunks.
    Mat4 all = Mat4::Identity();
    all.At(0, 0) = all.At(1, 1) = 0.001f;
    all.At(2, 2) = 0.0001f;
    all.At(2, 3) = 0.5f;
    const Frustum frustum = Frustum::FromMatrix(all);
    uint8_t table[16] = {};
    uint32_t instances = 0;
    EXPECT_EQ(TerrainGrassVisibleChunks(chunks, {0, 0, 0}, frustum, 10.0f, table, instances), 1u);
    EXPECT_EQ(instances, 10u);
    instances = 0;
    EXPECT_EQ(TerrainGrassVisibleChunks(chunks, {0, 0, 0}, frustum, 10.001f, table, instances), 2u);
    uint32_t entries[4];
    std::memcpy(entries, table, 16);
    EXPECT_EQ(entries[0], 0u);
    EXPECT_EQ(entries[1], 0u);
    EXPECT_EQ(entries[2], 10u);
    EXPECT_EQ(entries[3], 10u);
}

#include "Terrain/TerrainLod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstring>

using namespace Quillfern;

namespace
{
// A tile of res samples over `size` units with raw heights from f(x, z) (heightMax 1000, range 100).
template <typename F> std::unique_ptr<TerrainTileData> MakeTile(uint32_t res, float size, F f)
{
    auto tile = std::make_unique<TerrainTileData>();
    TerrainTileData& data = *tile;
    data.resolution = res;
    data.heightMax = 1000;
    data.heightRange = 100.0f;
    data.sizeX = size;
    data.sizeZ = size;
    data.heights.resize(size_t(res) * res);
    for (uint32_t z = 0; z < res; ++z)
        for (uint32_t x = 0; x < res; ++x)
            data.heights[size_t(z) * res + x] = uint16_t(f(x, z));
    return tile;
}

int16_t NormalX(const std::vector<uint8_t>& image, uint32_t res, uint32_t x, uint32_t z)
{
    int16_t v = 0;
    std::memcpy(&v, image.data() + (size_t(z) * res + x) * 8 + 2, 2);
    return v;
}
} // namespace

TEST(TerrainLod, TreeSizesFollowTheResolution)
{
    const struct
    {
        uint32_t res;
        uint32_t levels;
        size_t nodes;
        size_t lodBytes;
    } cases[] = {{17, 1, 1, 1}, {33, 2, 5, 4}, {129, 4, 85, 64}, {100, 0, 0, 0}, {16, 0, 0, 0}, {49, 0, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.res);
        TerrainLod lod;
        lod.BuildErrorTree(*MakeTile(c.res, 64.0f, [](uint32_t, uint32_t) { return 0; }));
        EXPECT_EQ(lod.levels, c.levels);
        if (c.levels > 0)
        {
            EXPECT_EQ(lod.nodes.size(), c.nodes);
            EXPECT_EQ(lod.lodMap.size(), c.lodBytes);
        }
    }
    EXPECT_EQ(TerrainLod::NodeIndex(2, 1, 3), 5u + 3u * 4u + 1u);
}

TEST(TerrainLod, ErrorsMeasureTheCoarseSurfaceAndPropagateUp)
{
    // res 33: two levels. A spike at sample (3, 5), not a root vertex (every 2nd sample), of 50 units.
    auto dataTile = MakeTile(33, 32.0f, [](uint32_t x, uint32_t z) { return x == 3 && z == 5 ? 500 : 0; });
    const TerrainTileData& data = *dataTile;
    TerrainLod lod;
    lod.BuildErrorTree(data);
    ASSERT_EQ(lod.levels, 2u);
    EXPECT_FLOAT_EQ(lod.nodes[0].error, 50.0f);
    EXPECT_FLOAT_EQ(lod.nodes[0].maxHeight, 50.0f);
    EXPECT_FLOAT_EQ(lod.nodes[0].minHeight, 0.0f);
    for (uint32_t i = 1; i < 5; ++i)
        EXPECT_EQ(lod.nodes[i].error, 0.0f); // leaves
    EXPECT_FLOAT_EQ(lod.nodes[TerrainLod::NodeIndex(1, 0, 0)].maxHeight, 50.0f);
    EXPECT_FLOAT_EQ(lod.nodes[TerrainLod::NodeIndex(1, 1, 1)].maxHeight, 0.0f);

    // A plane along the diagonal is exact on the coarse surface: no error anywhere.
    TerrainLod plane;
    plane.BuildErrorTree(*MakeTile(65, 64.0f, [](uint32_t x, uint32_t z) { return 7 * x + 3 * z; }));
    for (const TerrainNode& node : plane.nodes)
        EXPECT_NEAR(node.error, 0.0f, 1e-4f);
}

TEST(TerrainLod, SelectionRefinesNearTheCameraAndCoversEveryLeafOnce)
{
    auto dataTile = MakeTile(129, 128.0f, [](uint32_t x, uint32_t z) {
        return uint32_t(500 + 50 * std::sin(float(x) * 0.7f) * std::cos(float(z) * 0.9f));
    });
    const TerrainTileData& data = *dataTile;
    TerrainLod lod;
    lod.BuildErrorTree(data);
    ASSERT_EQ(lod.levels, 4u);

    // Far away: the root alone.
    lod.Select(data, {}, {64, 100000, 64}, 500.0f, 5.0f);
    EXPECT_EQ(lod.selected, (std::pmr::vector<uint32_t>{0u}));
    EXPECT_EQ(std::count(lod.lodMap.begin(), lod.lodMap.end(), 0), 64);

    // At the corner (0, 0): leaves there, coarser nodes farther away, and the selected nodes tile the map.
    lod.Select(data, {}, {0, 60, 0}, 50.0f, 5.0f);
    EXPECT_EQ(lod.lodMap[0], 3u);
    EXPECT_LT(lod.lodMap[63], 3u);
    uint32_t covered = 0;
    for (uint32_t code : lod.selected)
    {
        const uint32_t span = 1u << (lod.levels - 1 - (code & 0xFF));
        covered += span * span;
        EXPECT_EQ(lod.lodMap[((code >> 20) * span) * 8 + ((code >> 8) & 0xFFF) * span], code & 0xFF);
    }
    EXPECT_EQ(covered, 64u);
    // Selection order: children (0,0), (1,0), (0,1) before (1,1) at each refinement.
    EXPECT_EQ(lod.selected.front(), TerrainLod::NodeCode(3, 0, 0));

    // One level: the only patch is always the full-detail one.
    auto smallTile = MakeTile(17, 16.0f, [](uint32_t x, uint32_t) { return x * 50; });
    const TerrainTileData& small = *smallTile;
    TerrainLod single;
    single.BuildErrorTree(small);
    single.Select(small, {}, {1e6f, 0, 0}, 1.0f, 1000.0f);
    EXPECT_EQ(single.selected, (std::pmr::vector<uint32_t>{0u}));

    EXPECT_FLOAT_EQ(TerrainLod::Threshold(5.0f, 0.01f), 0.1f);
    EXPECT_FLOAT_EQ(TerrainLod::Threshold(5.0f, -1.0f), 5.0f);
    EXPECT_FLOAT_EQ(TerrainLod::Threshold(5.0f, 9.0f), 9.0f);
}

TEST(TerrainLod, PatchRecordsTakeTheCoarserLevelAcrossASeam)
{
    auto dataTile = MakeTile(33, 32.0f, [](uint32_t, uint32_t) { return 0; });
    const TerrainTileData& data = *dataTile;
    TerrainLod fine, coarse;
    fine.BuildErrorTree(data);
    coarse.BuildErrorTree(data);
    // The left tile at full detail, its +X neighbour as the root alone.
    fine.selected = {TerrainLod::NodeCode(1, 0, 0), TerrainLod::NodeCode(1, 1, 0), TerrainLod::NodeCode(1, 0, 1),
                     TerrainLod::NodeCode(1, 1, 1)};
    std::fill(fine.lodMap.begin(), fine.lodMap.end(), 1);
    coarse.selected = {0u};
    std::fill(coarse.lodMap.begin(), coarse.lodMap.end(), 0);
    fine.BuildPatchRecords(data, {}, {0, 0, 0}, 1000.0f, {nullptr, &coarse, nullptr, nullptr});
    ASSERT_EQ(fine.patches.size(), 4u);
    const auto edge = [](uint32_t word, uint32_t side) { return (word >> (4 + 4 * side)) & 0xF; };
    // Patch (1, 0): own 0, +X edge snapped to the neighbour's coarseness 1, the others its own.
    EXPECT_EQ(fine.patches[1].levelWord & 0xF, 0u);
    EXPECT_EQ(edge(fine.patches[1].levelWord, TerrainPlusX), 1u);
    EXPECT_EQ(edge(fine.patches[1].levelWord, TerrainMinusX), 0u);
    EXPECT_EQ(edge(fine.patches[0].levelWord, TerrainPlusX), 0u);
    EXPECT_EQ(fine.patches[1].origin, 16u);
    EXPECT_EQ(fine.patches[2].origin, 16u << 16);
    EXPECT_EQ(fine.patches[1].boundsMin.x, 16.0f);

    coarse.BuildPatchRecords(data, {32, 0, 0}, {1e5f, 0, 0}, 1000.0f, {&fine, nullptr, nullptr, nullptr});
    ASSERT_EQ(coarse.patches.size(), 1u);
    EXPECT_EQ(coarse.patches[0].levelWord, 1u | 1u << 4 | 1u << 8 | 1u << 12 | 1u << 16 | TerrainLod::BasemapBit);

    // A neighbour with another level count is no constraint.
    TerrainLod other;
    other.BuildErrorTree(*MakeTile(65, 32.0f, [](uint32_t, uint32_t) { return 0; }));
    fine.BuildPatchRecords(data, {}, {0, 0, 0}, 1000.0f, {nullptr, &other, nullptr, nullptr});
    EXPECT_EQ(edge(fine.patches[1].levelWord, TerrainPlusX), 0u);
}

TEST(TerrainLod, NeighboursShareNormalsAlongTheSeam)
{
    const auto ridge = [](uint32_t x, uint32_t z) { return 300 + (x * x + z * 7) % 97; };
    // B continues A: A's column 16 is B's column 0.
    auto aTile = MakeTile(17, 16.0f, ridge);
    const TerrainTileData& a = *aTile;
    auto bTile = MakeTile(17, 16.0f, [&](uint32_t x, uint32_t z) { return ridge(x + 16, z); });
    const TerrainTileData& b = *bTile;
    std::vector<uint8_t> imageA, imageB, alone;
    BuildTerrainHeightImage(a, {nullptr, &b, nullptr, nullptr}, imageA);
    BuildTerrainHeightImage(b, {&a, nullptr, nullptr, nullptr}, imageB);
    BuildTerrainHeightImage(a, {nullptr, nullptr, nullptr, nullptr}, alone);
    ASSERT_EQ(imageA.size(), 17u * 17u * 8u);
    bool differsAlone = false;
    for (uint32_t z = 0; z < 17; ++z)
    {
        EXPECT_EQ(NormalX(imageA, 17, 16, z), NormalX(imageB, 17, 0, z)) << z;
        differsAlone |= NormalX(alone, 17, 16, z) != NormalX(imageA, 17, 16, z);
    }
    EXPECT_TRUE(differsAlone);

    EXPECT_EQ(TerrainNeighbourSide({0, 0, 0}, {16, 0, 0}, 16, 16), TerrainPlusX);
    EXPECT_EQ(TerrainNeighbourSide({0, 0, 0}, {-16, 0.005f, 0}, 16, 16), TerrainMinusX);
    EXPECT_EQ(TerrainNeighbourSide({0, 0, 0}, {0, 0, 16}, 16, 16), TerrainPlusZ);
    EXPECT_EQ(TerrainNeighbourSide({0, 0, 0}, {0, 0, -16}, 16, 16), TerrainMinusZ);
    EXPECT_EQ(TerrainNeighbourSide({0, 0, 0}, {16, 0.01f, 0}, 16, 16), -1);
    EXPECT_EQ(TerrainNeighbourSide({0, 0, 0}, {16, 0, 16}, 16, 16), -1);
    EXPECT_EQ(TerrainNeighbourSide({0, 0, 0}, {8, 0, 0}, 16, 16), -1);
}

TEST(TerrainLod, HeightImageHoldsRawHeightsAndSolidCellBits)
{
    auto dataTile = MakeTile(17, 16.0f, [](uint32_t x, uint32_t z) { return x + 17 * z; });
    TerrainTileData& data = *dataTile;
    data.holeResolution = 6;
    data.holeMask.assign(36, 1);
    data.holeMask[33] = 0;
    std::vector<uint8_t> image;
    BuildTerrainHeightImage(data, {}, image);
    ASSERT_EQ(image.size(), 17u * 17u * 8u + 2u * 4u);
    uint32_t word = 0;
    std::memcpy(&word, image.data() + (5 * 17 + 3) * 8, 4);
    EXPECT_EQ(word & 0xFFFF, 5u * 17u + 3u);
    uint32_t bits[2];
    std::memcpy(bits, image.data() + 17 * 17 * 8, 8);
    EXPECT_EQ(bits[0], 0xFFFFFFFFu);
    EXPECT_EQ(bits[1], 0xFu & ~(1u << 1));

    EXPECT_EQ(TerrainSnorm16(2.0f), 32767);
    EXPECT_EQ(TerrainSnorm16(-2.0f), -32767);
    EXPECT_EQ(TerrainSnorm16(-0.5f), -16384);
    EXPECT_EQ(TerrainSnorm16(std::nanf("")), 0);
}

TEST(TerrainLod, SelectionCacheSeesOnlyRealChanges)
{
    TerrainSelectionCache cache;
    EXPECT_TRUE(cache.Changed({1, 2, 3}, 500.0f, -1.0f, 0));
    EXPECT_FALSE(cache.Changed({1, 2, 3}, 500.0f, -1.0f, 0));
    EXPECT_TRUE(cache.Changed({1, 2, 3}, 500.0f, 4.0f, 0));
    EXPECT_TRUE(cache.Changed({1, 2, 3}, 500.0f, 4.0f, 1));
    EXPECT_TRUE(cache.Changed({1, 2, 3.0001f}, 500.0f, 4.0f, 1));
    EXPECT_TRUE(cache.Changed({1, 2, 3.0001f}, 400.0f, 4.0f, 1));
    EXPECT_FALSE(cache.Changed({1, 2, 3.0001f}, 400.0f, 4.0f, 1));
}

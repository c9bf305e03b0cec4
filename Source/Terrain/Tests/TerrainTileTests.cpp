// TerrainTile in a scene without a device: trees built on preparation, neighbours linked by position,
// the shared selection with its seams and its cache, the overrides, and a grid no tile can draw.
#include "Terrain/TerrainTile.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillfern;

namespace
{
TerrainTileData* MakeData(uint32_t res, float size)
{
    auto* data = static_cast<TerrainTileData*>(TypeRegistry::CreateInstance(TerrainTileData::StaticType(), MemoryTag::Asset));
    data->resolution = res;
    data->heightMax = 1000;
    data->heightRange = 20.0f;
    data->sizeX = data->sizeZ = size;
    data->heights.resize(size_t(res) * res);
    for (uint32_t z = 0; z < res; ++z)
        for (uint32_t x = 0; x < res; ++x)
            data->heights[size_t(z) * res + x] = uint16_t(500 + 400 * std::sin(float(x) * 0.9f) * std::cos(float(z) * 0.7f));
    return data;
}

TerrainTile* AddTile(uint64_t scene, const char* name, const Vec3& position, TerrainTileData* data)
{
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, scene, 0));
    object->SetLocalPosition(position);
    auto* tile = static_cast<TerrainTile*>(Component::Resolve(object->AddComponent(TerrainTile::StaticType())));
    tile->_data = Handle<TerrainTileData>(data);
    return tile;
}

uint32_t MaxLevel(const TerrainTile& tile)
{
    uint32_t level = 0;
    for (uint32_t code : tile.Lod().selected)
        level = std::max(level, code & 0xFF);
    return level;
}
} // namespace

TEST(TerrainTile, LinksEqualNeighboursAndSelectsThroughTheSharedCache)
{
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t scene = SceneSystem::CreateScene("Terrain");
    TerrainTileData* data = MakeData(33, 32.0f);
    TerrainTileData* odd = MakeData(100, 32.0f);
    TerrainTile* a = AddTile(scene, "A", {0, 0, 0}, data);
    TerrainTile* b = AddTile(scene, "B", {32, 0, 0}, data);
    TerrainTile* raised = AddTile(scene, "Raised", {64, 0.01f, 0}, data);
    TerrainTile* undrawable = AddTile(scene, "Odd", {0, 0, 32}, odd);

    // Headless: nothing is ready to draw, but the trees and the links are built.
    for (TerrainTile* tile : {a, b, raised, undrawable})
        EXPECT_FALSE(tile->Prepare());
    EXPECT_EQ(a->Lod().levels, 2u);
    EXPECT_EQ(a->Lod().nodes.size(), 5u);
    EXPECT_EQ(undrawable->Lod().levels, 0u);
    EXPECT_EQ(a->Neighbour(TerrainPlusX), b->GetHandle());
    EXPECT_EQ(b->Neighbour(TerrainMinusX), a->GetHandle());
    EXPECT_EQ(b->Neighbour(TerrainPlusX), 0u); // 0.01 higher: not linked
    // Another resolution links, but its seam is never shared: its map and heights count as absent.
    EXPECT_EQ(a->Neighbour(TerrainPlusZ), undrawable->GetHandle());

    // Close to A's +X edge: both sides of the seam agree on the coarser level there.
    const Vec3 camera{30, 40, 2};
    TerrainTile::SelectIfChanged(camera, 300.0f);
    ASSERT_FALSE(a->Lod().patches.empty());
    ASSERT_FALSE(b->Lod().patches.empty());
    uint32_t seamPatches = 0;
    for (const TerrainPatchRecord& patch : a->Lod().patches)
        if (patch.boundsMax.x == 32.0f)
        {
            // The leaf rows this patch spans on B's first column, and the coarsest level B chose there.
            const uint32_t own = patch.levelWord & 0xF;
            const uint32_t firstRow = (patch.origin >> 16) / 16, rows = 1u << own;
            uint32_t level = 1 - own;
            for (uint32_t row = firstRow; row < firstRow + rows; ++row)
                level = std::min<uint32_t>(level, b->Lod().lodMap[row * 2]);
            EXPECT_EQ((patch.levelWord >> 8) & 0xF, 1 - level);
            ++seamPatches;
        }
    EXPECT_GT(seamPatches, 0u);

    // A still camera reselects nothing, even after a tile's own threshold changed ...
    const auto before = a->Lod().selected;
    a->_pixelError = 1e6f;
    b->_pixelError = 1e6f;
    TerrainTile::SelectIfChanged(camera, 300.0f);
    EXPECT_EQ(a->Lod().selected, before);
    // ... but a new override does: 0.01 acts as 0.1, the full detail everywhere near.
    TerrainTile::SetPixelErrorOverride(0.01f);
    TerrainTile::SelectIfChanged(camera, 300.0f);
    EXPECT_EQ(a->Lod().selected.size(), 4u);
    // -1 gives each tile its own field back: a huge error threshold keeps only the root.
    TerrainTile::SetPixelErrorOverride(-1.0f);
    TerrainTile::SelectIfChanged(camera, 300.0f);
    EXPECT_EQ(a->Lod().selected.size(), 1u);
    EXPECT_EQ(MaxLevel(*a), 0u);

    SceneSystem::Terminate();
    TypeRegistry::DestroyInstance(data);
    TypeRegistry::DestroyInstance(odd);
}

TEST(TerrainTile, ProjectionScaleIsHalfThePixelHeightTimesTheVerticalScale)
{
    Mat4 projection;
    projection.At(1, 1) = 2.0f;
    EXPECT_FLOAT_EQ(TerrainTile::ProjectionScale(projection, 240), 240.0f);
}

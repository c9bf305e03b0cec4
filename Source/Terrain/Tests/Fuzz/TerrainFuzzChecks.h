#pragma once
// What both terrain fuzz targets run on a tile they accepted: every accessor at and past the edges, the
// level-of-detail tree, the height image and a bounded grass placement. Any read outside the arrays the
// sizes announce is the sanitizers' to catch.
#include "Terrain/TerrainGrass.h"
#include "Terrain/TerrainLod.h"
#include "Terrain/TerrainTileData.h"

#include <cstdlib>
#include <vector>

inline void ExerciseTerrainTile(const TerrainTileData& data)
{
    if (data.heights.size() != size_t(data.resolution) * data.resolution ||
        data.holeMask.size() != size_t(data.holeResolution) * data.holeResolution ||
        data.detailMaps.size() != size_t(data.detailResolution) * data.detailResolution * data.detailLayerCount)
        std::abort();
    volatile float sink = 0.0f;
    for (uint32_t v : {0u, 1u, data.resolution, 0xFFFFFFFFu})
    {
        sink = sink + data.HeightAt(v, v) + data.HeightAtPosition(float(v), -float(v));
        sink = sink + float(data.IsHole(v, v)) + float(data.DetailDensity(v, v, v));
    }
    sink = sink + data.HeightAtPosition(1e30f, 0.5f);
    TerrainLod lod;
    lod.BuildErrorTree(data);
    if (lod.levels > 0)
    {
        lod.Select(data, {}, {0, 0, 0}, 1000.0f, 1.0f);
        lod.BuildPatchRecords(data, {}, {0, 0, 0}, 100.0f, {&lod, &lod, &lod, &lod});
        std::vector<uint8_t> image;
        BuildTerrainHeightImage(data, {&data, &data, &data, &data}, image);
    }
    // A small density keeps the work per input bounded (at most five blades a cell).
    const TerrainDetailPrototype prototypes[2];
    TerrainGrassPlacement grass;
    grass.Place(data, prototypes, {1, 2, 3}, 0.02f);
}

// Terrain work against plain loops over the same samples: placing a 129-sample tile's grass (noise, five
// height lookups and the hash per blade) against one pass reading each sample's height and each density
// byte, and selecting the level of detail over 16 such tiles (a camera moving across them) against one
// pass over their heights.
#include "Terrain/TerrainGrass.h"
#include "Terrain/TerrainLod.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t Res = 129;

std::unique_ptr<TerrainTileData> BenchTile(float originX, float originZ)
{
    auto data = std::make_unique<TerrainTileData>();
    data->resolution = Res;
    data->heightMax = 65535;
    data->heightRange = 20.0f;
    data->sizeX = data->sizeZ = 128.0f;
    data->heights.resize(size_t(Res) * Res);
    for (uint32_t z = 0; z < Res; ++z)
        for (uint32_t x = 0; x < Res; ++x)
        {
            const float h = 0.5f + 0.4f * std::sin((originX + float(x)) * 0.05f) * std::cos((originZ + float(z)) * 0.07f);
            data->heights[size_t(z) * Res + x] = uint16_t(h * 65535.0f);
        }
    data->detailResolution = 64;
    data->detailLayerCount = 1;
    data->detailMaps.assign(64 * 64, 1); // one blade a cell: 4096 blades
    return data;
}

float PlainPass(const TerrainTileData& data)
{
    float sum = 0.0f;
    for (uint32_t z = 0; z < Res; ++z)
        for (uint32_t x = 0; x < Res; ++x)
            sum += data.HeightAt(x, z);
    for (uint8_t density : data.detailMaps)
        sum += float(density);
    return sum;
}

void GrassPlacement_Ours(benchmark::State& state)
{
    const auto data = BenchTile(0, 0);
    const TerrainDetailPrototype prototype;
    TerrainGrassPlacement placement;
    for (auto _ : state)
    {
        placement.Place(*data, std::span<const TerrainDetailPrototype>(&prototype, 1), {0, 0, 0}, 1.0f);
        benchmark::DoNotOptimize(placement.instances.data());
    }
}
BENCHMARK(GrassPlacement_Ours);

void GrassPlacement_Peer(benchmark::State& state)
{
    const auto data = BenchTile(0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainPass(*data));
}
BENCHMARK(GrassPlacement_Peer);

struct SixteenTiles
{
    std::vector<std::unique_ptr<TerrainTileData>> data;
    std::vector<TerrainLod> lods{16};
    std::vector<Quillfern::Vec3> positions;

    SixteenTiles()
    {
        for (uint32_t i = 0; i < 16; ++i)
        {
            positions.push_back({float(i % 4) * 128.0f, 0.0f, float(i / 4) * 128.0f});
            data.push_back(BenchTile(positions.back().x, positions.back().z));
            lods[i].BuildErrorTree(*data.back());
        }
    }
};

void LodSelection_Ours(benchmark::State& state)
{
    SixteenTiles tiles;
    float step = 0.0f;
    for (auto _ : state)
    {
        // Each iteration a new camera position, so every selection runs in full.
        const Quillfern::Vec3 camera{std::fmod(step, 512.0f), 12.0f, 200.0f};
        step += 3.7f;
        for (size_t i = 0; i < 16; ++i)
            tiles.lods[i].Select(*tiles.data[i], tiles.positions[i], camera, 2000.0f, 1.0f);
        for (size_t i = 0; i < 16; ++i)
        {
            const std::array<const TerrainLod*, 4> sides{i % 4 > 0 ? &tiles.lods[i - 1] : nullptr,
                                                         i % 4 < 3 ? &tiles.lods[i + 1] : nullptr,
                                                         i >= 4 ? &tiles.lods[i - 4] : nullptr,
                                                         i < 12 ? &tiles.lods[i + 4] : nullptr};
            tiles.lods[i].BuildPatchRecords(*tiles.data[i], tiles.positions[i], camera, 1000.0f, sides);
        }
        benchmark::DoNotOptimize(tiles.lods[0].patches.data());
    }
}
BENCHMARK(LodSelection_Ours);

void LodSelection_Peer(benchmark::State& state)
{
    SixteenTiles tiles;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const auto& data : tiles.data)
            sum += PlainPass(*data);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(LodSelection_Peer);
} // namespace

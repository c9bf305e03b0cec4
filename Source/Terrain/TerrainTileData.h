#pragma once
// TerrainTileData: one terrain tile's heights, hole mask and grass-density layers with its world extents.
// A ".terrain" file imports into it; the cooked form is a fixed 36-byte record and the three raw arrays.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reflected "TerrainTileData": base Asset, creatable, no reflected fields (written only by Cook).
class TerrainTileData : public Quillfern::Asset
{
    QF_REFLECTED(TerrainTileData, Quillfern::Asset)
public:
    static constexpr uint32_t FileVersion = 1;
    static constexpr size_t HeaderBytes = 40;
    static constexpr size_t CookedRecordBytes = 36;

    TerrainTileData() = default;
    ~TerrainTileData() override = default;

    // Registers the ".terrain" importer under the owner token.
    static void RegisterImporter(uint64_t owner);

    // What a refused file is told: "'PATH' isn't a terrain tile (version 1)".
    static std::string RefusalText(std::string_view path);
    // Reads and parses the file; a missing or refused file logs one ERROR and leaves the asset unchanged.
    bool Import(std::string_view sourcePath) override;
    uint64_t GetTypeHash() const override;
    bool Cook(Quillfern::CookedWriter& record, Quillfern::CookedWriter& payload) override;
    // False when the record is short or of another version, or the payload can't hold the arrays the
    // record announces (sizes computed in 64 bits and checked before anything is allocated).
    bool LoadCooked(Quillfern::CookedReader& record, Quillfern::CookedReader& payload) override;

    // False, the asset unchanged, unless the bytes are a version-1 tile of exactly the announced length.
    bool ParseTerrainFile(std::span<const uint8_t> bytes);

    // World height of sample (x, z), coordinates clamped into the grid; 0 without heights.
    float HeightAt(uint32_t x, uint32_t z) const;
    // World height at a tile-local position by the triangle split along the cell's low-to-high diagonal.
    float HeightAtPosition(float x, float z) const;
    // True when hole cell (x, z) is 0; cells outside the mask are solid.
    bool IsHole(uint32_t x, uint32_t z) const;
    uint8_t DetailDensity(uint32_t layer, uint32_t x, uint32_t z) const;
    // Samples spacing along both axes: sizeX / (resolution - 1), 0 below 2 samples.
    float SampleSpacing() const { return resolution < 2 ? 0.0f : sizeX / float(resolution - 1); }

    uint32_t resolution = 0;
    uint32_t heightMax = 0;
    float sizeX = 0.0f;
    float heightRange = 0.0f;
    float sizeZ = 0.0f;
    uint32_t holeResolution = 0;
    uint32_t detailResolution = 0;
    uint32_t detailLayerCount = 0;
    std::pmr::vector<uint16_t> heights{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Asset)};
    std::pmr::vector<uint8_t> holeMask{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Asset)};
    std::pmr::vector<uint8_t> detailMaps{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Asset)};
};

class TerrainTileImporter final : public Quillfern::IAssetImporter
{
public:
    static TerrainTileImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    // A new TerrainTileData read from the file, or null (the half-built asset destroyed).
    Quillfern::Asset* ImportPath(std::string_view absolutePath) override;
};

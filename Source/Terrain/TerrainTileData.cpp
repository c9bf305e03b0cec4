#include "Terrain/TerrainTileData.h"

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Quillfern;

QF_REFLECT(TerrainTileData)
{
    type.Creatable();
}

namespace
{
constexpr uint64_t SizeOverflow = std::numeric_limits<uint64_t>::max();

// a * b, or the all-ones value when the product doesn't fit: no file or payload is that long, so an
// overflowing size can only ever compare unequal, never wrap into a small one that matches.
uint64_t MulSaturated(uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? SizeOverflow : product;
}
uint64_t AddSaturated(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? SizeOverflow : sum;
}

struct ArrayBytes
{
    uint64_t heights;
    uint64_t holes;
    uint64_t details;
};

ArrayBytes ArraySizes(uint32_t resolution, uint32_t holeResolution, uint32_t detailResolution, uint32_t layers)
{
    return {MulSaturated(MulSaturated(resolution, resolution), 2), MulSaturated(holeResolution, holeResolution),
        MulSaturated(MulSaturated(detailResolution, detailResolution), layers)};
}

uint32_t ReadU32(const uint8_t* bytes)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}
float ReadF32(const uint8_t* bytes)
{
    float value = 0.0f;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Reads size bytes from the payload into the vector, sized only once the payload is known to hold them.
template <typename Vector> bool ReadArray(CookedReader& payload, uint64_t size, Vector& out)
{
    if (payload.Failed || payload.Remaining() < size)
    {
        payload.Failed = true;
        return false;
    }
    out.resize(size_t(size / sizeof(typename Vector::value_type)));
    return payload.ReadBytes(out.data(), size);
}
} // namespace

void TerrainTileData::RegisterImporter(uint64_t owner)
{
    ImporterRegistry::Register(StaticType()->Hash, &TerrainTileImporter::Instance(), {".terrain"}, owner);
}

bool TerrainTileData::ParseTerrainFile(std::span<const uint8_t> bytes)
{
    if (bytes.size() < HeaderBytes)
        return false;
    const uint8_t* header = bytes.data();
    if (std::memcmp(header, "THTR", 4) != 0 || ReadU32(header + 4) != FileVersion || ReadU32(header + 8) < 2)
        return false;
    const uint32_t fileResolution = ReadU32(header + 8);
    const uint32_t fileHoles = ReadU32(header + 28);
    const uint32_t fileDetail = ReadU32(header + 32);
    const uint32_t fileLayers = ReadU32(header + 36);
    const ArrayBytes sizes = ArraySizes(fileResolution, fileHoles, fileDetail, fileLayers);
    const uint64_t expected = AddSaturated(AddSaturated(AddSaturated(HeaderBytes, sizes.heights), sizes.holes), sizes.details);
    if (expected != uint64_t(bytes.size()))
        return false;

    resolution = fileResolution;
    heightMax = ReadU32(header + 12);
    sizeX = ReadF32(header + 16);
    heightRange = ReadF32(header + 20);
    sizeZ = ReadF32(header + 24);
    holeResolution = fileHoles;
    detailResolution = fileDetail;
    detailLayerCount = fileLayers;
    const uint8_t* cursor = header + HeaderBytes;
    heights.resize(size_t(sizes.heights / 2));
    std::memcpy(heights.data(), cursor, size_t(sizes.heights));
    cursor += sizes.heights;
    holeMask.assign(cursor, cursor + sizes.holes);
    cursor += sizes.holes;
    detailMaps.assign(cursor, cursor + sizes.details);
    return true;
}

std::string TerrainTileData::RefusalText(std::string_view path)
{
    return fmt::format("'{}' isn't a terrain tile (version {})", path, FileVersion);
}

bool TerrainTileData::Import(std::string_view sourcePath)
{
    const MemoryBlock bytes = FileSystem::ReadBytes(sourcePath, MemoryTag::Asset);
    if (!ParseTerrainFile(std::span<const uint8_t>(bytes.Data(), size_t(bytes.Size()))))
    {
        QF_LOG_ERROR("Terrain", "{}", RefusalText(sourcePath));
        return false;
    }
    return true;
}

uint64_t TerrainTileData::GetTypeHash() const { return StaticType()->Hash; }

bool TerrainTileData::Cook(CookedWriter& record, CookedWriter& payload)
{
    record.Write(FileVersion);
    record.Write(resolution);
    record.Write(heightMax);
    record.Write(sizeX);
    record.Write(heightRange);
    record.Write(sizeZ);
    record.Write(holeResolution);
    record.Write(detailResolution);
    record.Write(detailLayerCount);
    if (!heights.empty())
        payload.WriteBytes(heights.data(), heights.size() * sizeof(uint16_t));
    if (!holeMask.empty())
        payload.WriteBytes(holeMask.data(), holeMask.size());
    if (!detailMaps.empty())
        payload.WriteBytes(detailMaps.data(), detailMaps.size());
    return true;
}

bool TerrainTileData::LoadCooked(CookedReader& record, CookedReader& payload)
{
    uint32_t version = 0;
    if (!record.Read(version) || !record.Read(resolution) || !record.Read(heightMax) || !record.Read(sizeX) ||
        !record.Read(heightRange) || !record.Read(sizeZ) || !record.Read(holeResolution) ||
        !record.Read(detailResolution) || !record.Read(detailLayerCount))
        return false;
    if (version != FileVersion)
        return false;
    // Each size in 64 bits (saturating), so a record announcing a huge grid can't wrap into a size the
    // payload happens to hold and leave arrays shorter than the accessors index.
    const ArrayBytes sizes = ArraySizes(resolution, holeResolution, detailResolution, detailLayerCount);
    return ReadArray(payload, sizes.heights, heights) && ReadArray(payload, sizes.holes, holeMask) &&
           ReadArray(payload, sizes.details, detailMaps);
}

float TerrainTileData::HeightAt(uint32_t x, uint32_t z) const
{
    if (heights.empty() || resolution == 0)
        return 0.0f;
    x = std::min(x, resolution - 1);
    z = std::min(z, resolution - 1);
    const size_t index = size_t(z) * resolution + x;
    if (index >= heights.size() || heightMax == 0)
        return 0.0f;
    return float(heights[index]) * heightRange / float(heightMax);
}

float TerrainTileData::HeightAtPosition(float x, float z) const
{
    const float s = SampleSpacing();
    if (heights.empty() || !(s > 0.0f))
        return 0.0f;
    const float last = float(resolution - 1);
    // A quotient that is no number (a NaN position, or an infinite one over an infinite spacing) clamps to
    // the low corner like a negative one.
    const auto grid = [last](float q) { return std::isnan(q) ? 0.0f : std::clamp(q, 0.0f, last); };
    const float fx = grid(x / s);
    const float fz = grid(z / s);
    const uint32_t ix = std::min(uint32_t(std::floor(fx)), resolution - 2);
    const uint32_t iz = std::min(uint32_t(std::floor(fz)), resolution - 2);
    const float tx = fx - float(ix);
    const float tz = fz - float(iz);
    const float h00 = HeightAt(ix, iz);
    const float h10 = HeightAt(ix + 1, iz);
    const float h01 = HeightAt(ix, iz + 1);
    const float h11 = HeightAt(ix + 1, iz + 1);
    if (tz >= tx)
        return h00 + tz * (h01 - h00) + tx * (h11 - h01);
    return h00 + tx * (h10 - h00) + tz * (h11 - h10);
}

bool TerrainTileData::IsHole(uint32_t x, uint32_t z) const
{
    if (x >= holeResolution || z >= holeResolution)
        return false;
    const size_t index = size_t(z) * holeResolution + x;
    return index < holeMask.size() && holeMask[index] == 0;
}

uint8_t TerrainTileData::DetailDensity(uint32_t layer, uint32_t x, uint32_t z) const
{
    if (layer >= detailLayerCount || x >= detailResolution || z >= detailResolution)
        return 0;
    const size_t index = (size_t(layer) * detailResolution + z) * detailResolution + x;
    return index < detailMaps.size() ? detailMaps[index] : 0;
}

TerrainTileImporter& TerrainTileImporter::Instance()
{
    static TerrainTileImporter importer;
    return importer;
}

uint64_t TerrainTileImporter::GetAssetTypeHash() const { return TerrainTileData::StaticType()->Hash; }

Asset* TerrainTileImporter::ImportPath(std::string_view absolutePath)
{
    auto* asset = static_cast<TerrainTileData*>(
        TypeRegistry::CreateInstance(TerrainTileData::StaticType(), MemoryTag::Asset));
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

// qfgametool terrain FILE [--tile X Y Z] [--density D] [--blades K] [--height-at X Z]...
// Imports a ".terrain" file as the game does and prints its level-of-detail tree, the CPU grass placement
// (one default prototype per detail layer) with a digest of its 32-byte records, the first K blades and
// the tile-local height at each position. A refused file prints the importer's words and exits 1.
#include "GameToolNet.h"
#include "OS/OS.h"
#include "Terrain/TerrainGrass.h"
#include "Terrain/TerrainLod.h"
#include "Terrain/TerrainTileData.h"

#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// More detail layers than any tile is given prototypes for; each default prototype costs its bytes here.
constexpr uint32_t MaxToolLayers = 65536;

int TerrainToolUsage()
{
    std::fputs("usage: qfgametool terrain FILE [--tile X Y Z] [--density D] [--blades K] [--height-at X Z]...\n", stderr);
    return 2;
}

bool TerrainToolFloat(const std::string& text, float& out)
{
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

float HalfValue(uint16_t half)
{
    const uint32_t exponent = (half >> 10) & 0x1F;
    const float sign = (half & 0x8000) != 0 ? -1.0f : 1.0f;
    if (exponent == 0x1F)
        return (half & 0x3FF) != 0 ? NAN : sign * INFINITY;
    if (exponent == 0)
        return sign * std::ldexp(float(half & 0x3FF), -24);
    return sign * std::ldexp(1.0f + float(half & 0x3FF) / 1024.0f, int(exponent) - 15);
}

std::string Digest(const void* data, size_t size)
{
    OS::Sha256::Holder* holder = nullptr;
    if (OS::Sha256::Begin(holder) != 0)
        return "unavailable";
    uint8_t digest[32];
    OS::Sha256::Update(holder, std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
    const int32_t status = OS::Sha256::Finish(holder, digest);
    OS::Sha256::Destroy(holder);
    if (status != 0)
        return "unavailable";
    std::string hex;
    for (uint8_t b : digest)
        hex += fmt::format("{:02x}", b);
    return hex;
}
} // namespace

int GameToolTerrain(const std::vector<std::string>& args)
{
    if (args.empty())
        return TerrainToolUsage();
    Quillfern::Vec3 tile;
    float density = 1.0f;
    size_t blades = 0;
    std::vector<std::pair<float, float>> positions;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& option = args[i];
        if (option == "--tile" && i + 3 < args.size())
        {
            if (!TerrainToolFloat(args[i + 1], tile.x) || !TerrainToolFloat(args[i + 2], tile.y) ||
                !TerrainToolFloat(args[i + 3], tile.z))
                return TerrainToolUsage();
            i += 3;
        }
        else if (option == "--density" && i + 1 < args.size())
        {
            if (!TerrainToolFloat(args[++i], density))
                return TerrainToolUsage();
        }
        else if (option == "--blades" && i + 1 < args.size())
        {
            char* end = nullptr;
            const unsigned long long count = std::strtoull(args[++i].c_str(), &end, 10);
            if (args[i].empty() || *end != '\0' || args[i][0] == '-')
                return TerrainToolUsage();
            blades = size_t(count);
        }
        else if (option == "--height-at" && i + 2 < args.size())
        {
            float x = 0.0f, z = 0.0f;
            if (!TerrainToolFloat(args[i + 1], x) || !TerrainToolFloat(args[i + 2], z))
                return TerrainToolUsage();
            positions.emplace_back(x, z);
            i += 2;
        }
        else
            return TerrainToolUsage();
    }

    std::vector<uint8_t> bytes;
    TerrainTileData data;
    if (!Quillfern::Tools::ReadWholeFile(args[0], bytes) || !data.ParseTerrainFile(bytes))
    {
        std::printf("%s\n", TerrainTileData::RefusalText(args[0]).c_str());
        return 1;
    }

    TerrainLod lod;
    lod.BuildErrorTree(data);
    std::printf("terrain: res %u, levels %u, nodes %zu, lod-map %zu byte(s)\n", data.resolution, lod.levels,
                lod.levels > 0 ? lod.nodes.size() : size_t(0), lod.levels > 0 ? lod.lodMap.size() : size_t(0));

    // One default prototype per layer up to the last that holds any density: the layers after it place
    // nothing, and the header's layer count alone (billions of layers of no cells cost the file nothing)
    // must not size an allocation.
    uint32_t usedLayers = 0;
    const size_t cells = size_t(data.detailResolution) * data.detailResolution;
    for (uint32_t layer = data.detailLayerCount; cells > 0 && layer > 0 && usedLayers == 0; --layer)
        if (std::any_of(data.detailMaps.begin() + std::ptrdiff_t(cells * (layer - 1)),
                        data.detailMaps.begin() + std::ptrdiff_t(cells * layer), [](uint8_t d) { return d != 0; }))
            usedLayers = layer;
    if (usedLayers > MaxToolLayers)
    {
        std::printf("grass: %u detail layers hold density, over the tool's limit of %u\n", usedLayers, MaxToolLayers);
        return 1;
    }
    const std::vector<TerrainDetailPrototype> prototypes(usedLayers);
    TerrainGrassPlacement grass;
    grass.Place(data, prototypes, tile, density);
    std::printf("grass: %zu instance(s), %zu chunk(s), sha256 %s\n", grass.instances.size(), grass.chunks.size(),
                Digest(grass.instances.data(), grass.instances.size() * sizeof(TerrainGrassInstance)).c_str());
    for (size_t i = 0; i < blades && i < grass.instances.size(); ++i)
    {
        const TerrainGrassInstance& blade = grass.instances[i];
        std::printf("blade %.9g %.9g %.9g %.9g %.9g %.9g\n", double(blade.position[0]), double(blade.position[1]),
                    double(blade.position[2]), double(blade.angle), double(HalfValue(uint16_t(blade.widthHeight))),
                    double(HalfValue(uint16_t(blade.widthHeight >> 16))));
    }
    for (const auto& [x, z] : positions)
        std::printf("height %.9g\n", double(data.HeightAtPosition(x, z)));
    return 0;
}

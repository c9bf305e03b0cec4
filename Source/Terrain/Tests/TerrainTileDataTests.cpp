#include "Terrain/TerrainTileData.h"

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
template <typename T> void Put(std::vector<uint8_t>& bytes, T value)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// A ".terrain" image: heights raw = x + z * res, holes all solid but cell (0, 0), detail byte = layer + 1.
std::vector<uint8_t> TerrainFile(uint32_t res, uint32_t holes, uint32_t detail, uint32_t layers, uint32_t heightMax = 100)
{
    std::vector<uint8_t> bytes = {'T', 'H', 'T', 'R'};
    Put<uint32_t>(bytes, 1);
    Put<uint32_t>(bytes, res);
    Put<uint32_t>(bytes, heightMax);
    Put<float>(bytes, 32.0f);
    Put<float>(bytes, 10.0f);
    Put<float>(bytes, 32.0f);
    Put<uint32_t>(bytes, holes);
    Put<uint32_t>(bytes, detail);
    Put<uint32_t>(bytes, layers);
    for (uint32_t i = 0; i < res * res; ++i)
        Put<uint16_t>(bytes, uint16_t(i));
    for (uint32_t i = 0; i < holes * holes; ++i)
        bytes.push_back(i == 0 ? 0 : 1);
    for (uint32_t layer = 0; layer < layers; ++layer)
        bytes.insert(bytes.end(), size_t(detail) * detail, uint8_t(layer + 1));
    return bytes;
}

std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "terrain-tile-data-tests";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    if (std::FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

struct Cooked
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
};

Cooked Cook(TerrainTileData& data)
{
    Cooked cooked;
    CookedStringTable strings;
    CookedWriter record(cooked.record, strings);
    CookedWriter payload(cooked.payload, strings);
    EXPECT_TRUE(data.Cook(record, payload));
    return cooked;
}

bool Load(TerrainTileData& data, const std::vector<uint8_t>& record, const std::vector<uint8_t>& payload)
{
    CookedReader recordReader(record.data(), record.size());
    CookedReader payloadReader(payload.data(), payload.size());
    return data.LoadCooked(recordReader, payloadReader);
}
} // namespace

class TerrainImport : public ::testing::Test
{
protected:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};

TEST_F(TerrainImport, RefusesEveryStructuralMismatchWithOneError)
{
    std::vector<uint8_t> badMagic = TerrainFile(2, 0, 0, 0);
    badMagic[3] = 'X';
    std::vector<uint8_t> badVersion = TerrainFile(2, 0, 0, 0);
    badVersion[4] = 2;
    std::vector<uint8_t> oneExtra = TerrainFile(3, 2, 2, 1);
    oneExtra.push_back(0);
    std::vector<uint8_t> oneShort = TerrainFile(3, 2, 2, 1);
    oneShort.pop_back();
    std::vector<uint8_t> header2 = TerrainFile(2, 0, 0, 0);
    header2.resize(40); // the header alone can't hold resolution 2's eight bytes of heights
    // Layer count times detail cells wraps 64 bits to 0: only the header remains to match.
    std::vector<uint8_t> wraps = TerrainFile(2, 0, 0, 0);
    std::memcpy(&wraps[32], "\x00\x00\x00\x80", 4); // detail resolution 2^31
    std::memcpy(&wraps[36], "\x04\x00\x00\x00", 4); // 4 layers: 2^62 * 4 = 2^64
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short.terrain", std::vector<uint8_t>(39, 0)},
        {"magic.terrain", badMagic},
        {"version.terrain", badVersion},
        {"res1.terrain", TerrainFile(1, 0, 0, 0)},
        {"header.terrain", header2},
        {"extra.terrain", oneExtra},
        {"short2.terrain", oneShort},
        {"wraps.terrain", wraps},
        {"missing.terrain", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = c.bytes.empty() ? "/nonexistent/dir/missing.terrain" : WriteScratch(c.name, c.bytes);
        Testing::ScopedLogCapture capture;
        EXPECT_EQ(TerrainTileImporter::Instance().ImportPath(path), nullptr);
        const auto lines = capture.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Level, LogLevel::Error);
        EXPECT_EQ(lines[0].Category, "Terrain");
        EXPECT_EQ(lines[0].Message, "'" + path + "' isn't a terrain tile (version 1)");
    }

    // A parse that fails leaves an already-loaded asset as it was.
    TerrainTileData data;
    ASSERT_TRUE(data.ParseTerrainFile(TerrainFile(3, 2, 2, 1)));
    EXPECT_FALSE(data.ParseTerrainFile(oneExtra));
    EXPECT_EQ(data.resolution, 3u);
    EXPECT_EQ(data.heights.size(), 9u);
}

TEST_F(TerrainImport, ImportsCooksAndLoadsTheSameTile)
{
    Testing::ScopedLogCapture capture;
    auto* imported = static_cast<TerrainTileData*>(
        TerrainTileImporter::Instance().ImportPath(WriteScratch("good.terrain", TerrainFile(3, 2, 2, 2))));
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(capture.Take().empty());
    EXPECT_EQ(imported->GetTypeHash(), TerrainTileData::StaticType()->Hash);
    EXPECT_EQ(imported->resolution, 3u);
    EXPECT_EQ(imported->heightMax, 100u);
    EXPECT_EQ(imported->sizeX, 32.0f);
    EXPECT_EQ(imported->heights[7], 7u);
    EXPECT_TRUE(imported->IsHole(0, 0));
    EXPECT_FALSE(imported->IsHole(1, 0));
    EXPECT_FALSE(imported->IsHole(2, 0)); // outside the mask counts as solid
    EXPECT_EQ(imported->DetailDensity(1, 1, 1), 2u);
    EXPECT_EQ(imported->DetailDensity(2, 0, 0), 0u);
    EXPECT_EQ(imported->DetailDensity(0, 2, 0), 0u);

    const Cooked cooked = Cook(*imported);
    EXPECT_EQ(cooked.record.size(), TerrainTileData::CookedRecordBytes);
    EXPECT_EQ(cooked.payload.size(), 18u + 4u + 8u);
    TerrainTileData loaded;
    ASSERT_TRUE(Load(loaded, cooked.record, cooked.payload));
    EXPECT_EQ(loaded.resolution, 3u);
    EXPECT_EQ(loaded.sizeZ, 32.0f);
    EXPECT_EQ(loaded.detailLayerCount, 2u);
    EXPECT_EQ(std::vector<uint16_t>(loaded.heights.begin(), loaded.heights.end()),
        std::vector<uint16_t>(imported->heights.begin(), imported->heights.end()));
    EXPECT_EQ(loaded.holeMask.size(), 4u);
    EXPECT_EQ(loaded.detailMaps.size(), 8u);
    TypeRegistry::DestroyInstance(imported);
}

TEST_F(TerrainImport, LoadCookedRefusesShortRecordsOtherVersionsAndPayloadsTooSmallForTheRecord)
{
    TerrainTileData source;
    ASSERT_TRUE(source.ParseTerrainFile(TerrainFile(3, 2, 2, 1)));
    const Cooked cooked = Cook(source);

    TerrainTileData data;
    std::vector<uint8_t> shortRecord(cooked.record.begin(), cooked.record.end() - 1);
    EXPECT_FALSE(Load(data, shortRecord, cooked.payload));
    std::vector<uint8_t> otherVersion = cooked.record;
    otherVersion[0] = 2;
    EXPECT_FALSE(Load(data, otherVersion, cooked.payload));
    std::vector<uint8_t> shortPayload(cooked.payload.begin(), cooked.payload.end() - 1);
    EXPECT_FALSE(Load(data, cooked.record, shortPayload));

    // 65536 samples per side: 65536^2 * 2 bytes is 0 in 32 bits, which an empty payload would satisfy.
    std::vector<uint8_t> huge = cooked.record;
    const uint32_t res = 65536;
    std::memcpy(&huge[4], &res, 4);
    std::memset(&huge[24], 0, 12); // no holes, no detail
    CookedReader record(huge.data(), huge.size());
    CookedReader payload(nullptr, 0);
    TerrainTileData fresh;
    EXPECT_FALSE(fresh.LoadCooked(record, payload));
    EXPECT_TRUE(payload.Failed);
    EXPECT_TRUE(fresh.heights.empty());
}

TEST(TerrainHeights, SamplesClampAndInterpolateAlongTheLowToHighDiagonal)
{
    TerrainTileData data;
    ASSERT_TRUE(data.ParseTerrainFile(TerrainFile(17, 0, 0, 0, 1000)));
    // 32 units over 16 intervals: spacing 2; raw = x + 17 z, world = raw * 10 / 1000.
    EXPECT_FLOAT_EQ(data.HeightAt(1000, 1000), float(16 + 17 * 16) * 0.01f);
    EXPECT_FLOAT_EQ(data.HeightAt(3, 2), float(3 + 34) * 0.01f);
    EXPECT_FLOAT_EQ(data.HeightAtPosition(-5.0f, -7.0f), 0.0f);
    EXPECT_FLOAT_EQ(data.HeightAtPosition(1000.0f, 1000.0f), data.HeightAt(16, 16));

    // A cell whose corners aren't coplanar, so the diagonal matters: raise sample (1, 0).
    data.heights[1] = 500;
    const float h00 = data.HeightAt(0, 0), h10 = data.HeightAt(1, 0), h01 = data.HeightAt(0, 1), h11 = data.HeightAt(1, 1);
    // tx = 0.75, tz = 0.25: the triangle (00, 10, 11).
    EXPECT_FLOAT_EQ(data.HeightAtPosition(1.5f, 0.5f), h00 + 0.75f * (h10 - h00) + 0.25f * (h11 - h10));
    // tx = 0.25, tz = 0.75: the triangle (00, 01, 11), which doesn't see the raised corner.
    EXPECT_FLOAT_EQ(data.HeightAtPosition(0.5f, 1.5f), h00 + 0.75f * (h01 - h00) + 0.25f * (h11 - h01));
    // On the diagonal both triangles agree.
    EXPECT_FLOAT_EQ(data.HeightAtPosition(1.0f, 1.0f), h00 + 0.5f * (h11 - h00));

    // An infinite extent gives an infinite spacing, and an infinite position over it is no number at all:
    // read as the low corner, like a NaN position.
    TerrainTileData endless;
    ASSERT_TRUE(endless.ParseTerrainFile(TerrainFile(17, 0, 0, 0, 1000)));
    endless.sizeX = std::numeric_limits<float>::infinity();
    EXPECT_EQ(endless.HeightAtPosition(endless.sizeX, -endless.sizeX), endless.HeightAt(0, 0));

    data.heightMax = 0;
    EXPECT_EQ(data.HeightAt(5, 5), 0.0f);
    EXPECT_EQ(data.HeightAtPosition(3.0f, 3.0f), 0.0f);
    TerrainTileData empty;
    EXPECT_EQ(empty.HeightAt(0, 0), 0.0f);
    EXPECT_EQ(empty.HeightAtPosition(1.0f, 1.0f), 0.0f);
}

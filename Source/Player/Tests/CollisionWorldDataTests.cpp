#include "Player/CollisionWorldData.h"

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
const std::vector<uint8_t> EmptyWorld = {'T', 'H', 'C', 'W', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "collision-world-data-tests";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr)
    {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// One 3 x 3 heightfield with a 1 x 1 mask and one camera-layer triangle.
std::vector<uint8_t> SmallWorld()
{
    CollisionWorld world;
    CollisionHeightfield field;
    field.origin = {-1, 0, -1};
    field.size = 2;
    field.resolution = 3;
    field.heightScale = 0.5f;
    field.maskResolution = 1;
    field.heights = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    field.holeMask = {1};
    world.heightfields.push_back(field);
    world.triangles.push_back({{0, 0, 5}, {1, 2, 5}, {2, 0, 5}, 4});
    std::vector<uint8_t> bytes;
    world.Write(bytes);
    return bytes;
}

CollisionWorldData* Import(const std::string& path)
{
    return static_cast<CollisionWorldData*>(CollisionWorldImporter::Instance().ImportPath(path));
}
} // namespace

class CollisionWorldImport : public ::testing::Test
{
protected:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};

TEST_F(CollisionWorldImport, ImportsExactFilesAndRefusesOthersWithOneError)
{
    Testing::ScopedLogCapture capture;
    CollisionWorldData* empty = Import(WriteScratch("empty.collision", EmptyWorld));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->world.heightfields.empty());
    EXPECT_TRUE(empty->world.triangles.empty());
    EXPECT_EQ(empty->GetTypeHash(), HashName("CollisionWorldData"));
    EXPECT_EQ(CollisionWorldImporter::Instance().GetAssetTypeHash(), HashName("CollisionWorldData"));
    TypeRegistry::DestroyInstance(empty);
    EXPECT_TRUE(capture.Take().empty());

    std::vector<uint8_t> longer = EmptyWorld;
    longer.push_back(0);
    std::vector<uint8_t> otherVersion = EmptyWorld;
    otherVersion[4] = 2;
    std::vector<uint8_t> truncated = SmallWorld();
    truncated.pop_back();
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } refused[] = {{"long.collision", longer},       {"zero.collision", {}},
                   {"version.collision", otherVersion}, {"short.collision", truncated}};
    for (const auto& file : refused)
    {
        const std::string path = WriteScratch(file.name, file.bytes);
        EXPECT_EQ(Import(path), nullptr) << file.name;
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u) << file.name;
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Category, "Player");
        EXPECT_EQ(records[0].Function, "Import");
        EXPECT_EQ(records[0].Message, "'" + path + "' isn't a collision world");
    }
    EXPECT_EQ(Import("/nonexistent/missing.collision"), nullptr);
    EXPECT_EQ(capture.Take().size(), 1u);
}

TEST(CollisionWorldData, CookThenLoadGivesTheSameWorld)
{
    const std::vector<uint8_t> source = SmallWorld();
    CollisionWorldData* imported = Import(WriteScratch("small.collision", source));
    ASSERT_NE(imported, nullptr);
    ASSERT_EQ(imported->world.heightfields.size(), 1u);
    EXPECT_EQ(imported->world.heightfields[0].holeMask, std::vector<uint8_t>{1});

    std::vector<uint8_t> recordBytes, payloadBytes;
    CookedStringTable strings;
    CookedWriter record(recordBytes, strings), payload(payloadBytes, strings);
    ASSERT_TRUE(imported->Cook(record, payload));
    TypeRegistry::DestroyInstance(imported);
    EXPECT_EQ(payloadBytes, source); // the cooked payload is the file form
    ASSERT_EQ(recordBytes.size(), 8u);
    uint64_t length = 0;
    std::memcpy(&length, recordBytes.data(), 8);
    EXPECT_EQ(length, source.size());

    CollisionWorldData loaded;
    CookedReader recordReader(recordBytes.data(), recordBytes.size());
    CookedReader payloadReader(payloadBytes.data(), payloadBytes.size());
    ASSERT_TRUE(loaded.LoadCooked(recordReader, payloadReader));
    std::vector<uint8_t> again;
    loaded.world.Write(again);
    EXPECT_EQ(again, source);
    ASSERT_EQ(loaded.world.triangles.size(), 1u);
    EXPECT_EQ(loaded.world.triangles[0].layer, 4);
}

TEST(CollisionWorldData, ShortOrForgedCookedRecordsFail)
{
    const std::vector<uint8_t> source = SmallWorld();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> record;
        size_t payloadSize;
        bool payloadFails;
    };
    auto lengthRecord = [](uint64_t length) {
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &length, 8);
        return bytes;
    };
    const Case cases[] = {
        {"record shorter than its length", {1, 0, 0}, source.size(), false},
        {"payload one byte short", lengthRecord(source.size()), source.size() - 1, true},
        {"length beyond any payload", lengthRecord(~uint64_t(0)), source.size(), true},
        {"payload cut inside a record", lengthRecord(source.size() - 1), source.size(), false},
    };
    for (const Case& c : cases)
    {
        CollisionWorldData loaded;
        CookedReader recordReader(c.record.data(), c.record.size());
        CookedReader payloadReader(source.data(), c.payloadSize);
        EXPECT_FALSE(loaded.LoadCooked(recordReader, payloadReader)) << c.name;
        EXPECT_EQ(payloadReader.Failed, c.payloadFails) << c.name;
        EXPECT_TRUE(loaded.world.heightfields.empty() && loaded.world.triangles.empty()) << c.name;
    }
}

// The artifact file format: header layout, checksum, the reader's structural tests and lookups.
#include "../ArtifactInternal.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/PackageFormat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace Quillfern
{
namespace
{
using Artifacts::Load;
using Artifacts::Store;
namespace H = ArtifactHeaderLayout;

// One dependency, one output, a main asset and two products, every string in one table.
ArtifactContents SampleContents()
{
    ArtifactContents contents;
    contents.key = 0x1122334455667788ull;
    contents.sourceSize = 42;
    contents.sourceTime = -5; // signed file-clock values survive as written
    contents.mainType = 0xAABBCCDDEEFF0011ull;
    contents.importerVersion = 7;
    contents.mainCooked = 1;
    contents.settingsHash = 0x0102030405060708ull;

    CookedWriter dependencies(contents.Dependencies, contents.Strings);
    dependencies.Write<uint32_t>(dependencies.InternString("project://Assets/dep.txt"));
    dependencies.Write<uint64_t>(11);
    dependencies.Write<int64_t>(12);
    dependencies.Write<uint64_t>(13);
    contents.dependencyCount = 1;
    CookedWriter outputs(contents.Outputs, contents.Strings);
    outputs.Write<uint32_t>(outputs.InternString("project://Assets/out.bin"));
    contents.outputCount = 1;

    contents.MainRecord = {1, 2, 3};
    contents.MainPayload = {4, 5, 6, 7, 8};
    contents.MainState = {9};

    CookedWriter table(contents.ProductTable, contents.Strings);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> products = {{"mesh", {20, 21, 22, 23, 24, 25}},
                                                                                {"clip", {30, 31, 32}}};
    for (const auto& [key, data] : products)
    {
        table.Write<uint32_t>(table.InternString(key));
        table.Write<uint64_t>(0x5000 + data.size());
        table.Write<uint32_t>(1);                                 // record
        table.Write<uint64_t>(static_cast<uint64_t>(data.size() - 2)); // payload
        table.Write<uint32_t>(1);                                 // state
        contents.ProductData.insert(contents.ProductData.end(), data.begin(), data.end());
        ++contents.productCount;
    }
    return contents;
}

TEST(ArtifactFormat, Crc32cIsTheCastagnoliChecksum)
{
    // The published check value of CRC-32C over "123456789".
    EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(Crc32c("", 0), 0u);
    // A checksum continued over more bytes equals the checksum of the whole.
    EXPECT_EQ(Crc32c("6789", 4, Crc32c("12345", 5)), 0xE3069283u);
}

TEST(ArtifactFormat, HeaderAndSectionsAreLaidOutByteForByte)
{
    const std::vector<uint8_t> bytes = ImportArtifactStore::Serialize(SampleContents());
    const uint8_t* b = bytes.data();
    const uint8_t magic[8] = {'Q', 'F', 'A', 'R', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(std::memcmp(b, magic, 8), 0);
    EXPECT_EQ(Load<uint16_t>(b + 8), 1u);
    EXPECT_EQ(Load<uint16_t>(b + 10), 0u);
    EXPECT_EQ(Load<uint32_t>(b + 12), 128u);
    EXPECT_EQ(Load<uint64_t>(b + 16), 0x1122334455667788ull);
    EXPECT_EQ(Load<uint64_t>(b + 24), 42u);
    EXPECT_EQ(Load<int64_t>(b + 32), -5);
    EXPECT_EQ(Load<uint64_t>(b + 40), 0xAABBCCDDEEFF0011ull);
    EXPECT_EQ(Load<uint64_t>(b + 48), 5u);  // main payload
    EXPECT_EQ(Load<uint32_t>(b + 56), 7u);  // importer version
    EXPECT_EQ(Load<uint32_t>(b + 60), 11u); // revision
    EXPECT_EQ(Load<uint32_t>(b + 64), 1u);
    EXPECT_EQ(Load<uint32_t>(b + 68), 28u);
    EXPECT_EQ(Load<uint32_t>(b + 72), 1u);
    EXPECT_EQ(Load<uint32_t>(b + 76), 4u);
    // Four strings: count, five offsets, 24 + 24 + 4 + 4 text bytes, already a multiple of 4.
    const uint32_t stringBytes = 4 + 5 * 4 + 56;
    EXPECT_EQ(Load<uint32_t>(b + 80), stringBytes);
    EXPECT_EQ(Load<uint32_t>(b + 84), 3u);
    EXPECT_EQ(b[88], 0u);
    EXPECT_EQ(b[89], 1u);
    EXPECT_EQ(Load<uint16_t>(b + 90), 0u);
    EXPECT_EQ(Load<uint64_t>(b + 96), 0x0102030405060708ull);
    EXPECT_EQ(Load<uint32_t>(b + 104), 1u);
    EXPECT_EQ(Load<uint32_t>(b + 108), 0u);
    EXPECT_EQ(Load<uint32_t>(b + 112), 2u);
    EXPECT_EQ(Load<uint32_t>(b + 116), 56u);
    EXPECT_EQ(Load<uint64_t>(b + 120), 9u);
    ASSERT_EQ(bytes.size(), 128u + 28 + 4 + stringBytes + 3 + 5 + 1 + 56 + 9);
    EXPECT_EQ(Load<uint32_t>(b + 92), Crc32c(b + 128, bytes.size() - 128));

    // Dependency record 0: path index, then size at 132, time at 140, hash at 148.
    EXPECT_EQ(Load<uint32_t>(b + 128), 0u);
    EXPECT_EQ(Load<uint64_t>(b + 132), 11u);
    EXPECT_EQ(Load<int64_t>(b + 140), 12);
    EXPECT_EQ(Load<uint64_t>(b + 148), 13u);
    EXPECT_EQ(Load<uint32_t>(b + 156), 1u); // output 0 names string 1
    const uint8_t* strings = b + 160;
    EXPECT_EQ(Load<uint32_t>(strings), 4u);
    const uint32_t offsets[5] = {0, 24, 48, 52, 56};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Load<uint32_t>(strings + 4 + 4 * i), offsets[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(strings + 24), 56),
              "project://Assets/dep.txtproject://Assets/out.binmeshclip");
}

TEST(ArtifactFormat, ParseAndLookupsReadBackWhatSerializeWrote)
{
    const std::vector<uint8_t> bytes = ImportArtifactStore::Serialize(SampleContents());
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    const auto* data = reinterpret_cast<const uint8_t*>(aligned.data());

    ArtifactView view;
    ASSERT_TRUE(ImportArtifactStore::Parse(data, bytes.size(), view));
    EXPECT_EQ(view.key, 0x1122334455667788ull);
    EXPECT_EQ(view.sourceTime, -5);
    EXPECT_EQ(view.mainCooked, 1u);
    EXPECT_EQ(view.StringCount, 4u);
    EXPECT_EQ(ImportArtifactStore::StringAt(view, 0), "project://Assets/dep.txt");
    EXPECT_EQ(ImportArtifactStore::StringAt(view, 3), "clip");
    EXPECT_EQ(ImportArtifactStore::StringAt(view, 4), "");
    EXPECT_EQ(view.MainPayload.Size, 5u);
    EXPECT_EQ(data[view.MainPayload.Offset], 4u);

    const auto clip = ImportArtifactStore::FindProduct(view, "clip");
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->Key, "clip");
    EXPECT_EQ(clip->TypeHash, 0x5003u);
    // The second product's data starts after the first product's six bytes.
    EXPECT_EQ(clip->Record.Offset, view.ProductData.Offset + 6);
    EXPECT_EQ(clip->Payload.Size, 1u);
    EXPECT_EQ(data[clip->Payload.Offset], 31u);
    EXPECT_EQ(data[clip->State.Offset], 32u);
    EXPECT_FALSE(ImportArtifactStore::FindProduct(view, "other").has_value());
    EXPECT_FALSE(ImportArtifactStore::FindProduct(view, "").has_value());
}

// Rewrites the checksum so a damaged field reaches the test after the checksum.
void FixCrc(std::vector<uint8_t>& bytes)
{
    Store<uint32_t>(bytes.data() + H::Crc, Crc32c(bytes.data() + 128, bytes.size() - 128));
}

TEST(ArtifactFormat, ParseRefusesEveryStructuralFault)
{
    struct Case
    {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
        bool Accepted;
    };
    const uint32_t stringTable = 128 + 28 + 4;
    const Case cases[] = {
        {"untouched", [](std::vector<uint8_t>&) {}, true},
        {"revision is not checked", [](std::vector<uint8_t>& b) { Store<uint32_t>(b.data() + H::Revision, 99); }, true},
        {"wrong magic", [](std::vector<uint8_t>& b) { b[3] = 'X'; }, false},
        {"format version 2", [](std::vector<uint8_t>& b) { Store<uint16_t>(b.data() + H::FormatVersion, 2); }, false},
        {"header size 127", [](std::vector<uint8_t>& b) { Store<uint32_t>(b.data() + H::HeaderSize, 127); }, false},
        {"byte 88 set", [](std::vector<uint8_t>& b) { b[88] = 1; }, false},
        {"main cooked 2", [](std::vector<uint8_t>& b) { b[89] = 2; }, false},
        {"dependency bytes not a multiple of 4",
         [](std::vector<uint8_t>& b) {
             // Keep the total right so only the alignment test can refuse it.
             Store<uint32_t>(b.data() + H::DependencyBytes, 27);
             Store<uint32_t>(b.data() + H::MainRecordSize, 4);
         },
         false},
        {"one byte more than the sections", [](std::vector<uint8_t>& b) { b.push_back(0); }, false},
        {"one byte less than the sections", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
        {"flipped byte after the header", [](std::vector<uint8_t>& b) { b[200] ^= 0x10; }, false},
        {"dependency count beyond its section",
         [](std::vector<uint8_t>& b) {
             Store<uint32_t>(b.data() + H::DependencyCount, 0xFFFFFFFFu);
             FixCrc(b);
         },
         false},
        {"product count beyond its table",
         [](std::vector<uint8_t>& b) {
             Store<uint32_t>(b.data() + H::ProductCount, 3);
             FixCrc(b);
         },
         false},
        {"section lengths that wrap 64 bits",
         [](std::vector<uint8_t>& b) {
             Store<uint64_t>(b.data() + H::MainPayloadSize, UINT64_MAX - 2);
             FixCrc(b);
         },
         false},
        {"string count past the table",
         [stringTable](std::vector<uint8_t>& b) {
             Store<uint32_t>(b.data() + stringTable, 0x40000000u);
             FixCrc(b);
         },
         false},
    };
    const std::vector<uint8_t> good = ImportArtifactStore::Serialize(SampleContents());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = good;
        c.Damage(bytes);
        ArtifactView view;
        view.key = 123;
        EXPECT_EQ(ImportArtifactStore::Parse(bytes.data(), bytes.size(), view), c.Accepted);
        if (!c.Accepted)
        {
            EXPECT_EQ(view.key, 123u) << "a refused file leaves the view as it was";
        }
    }

    // Every truncation is refused, down to nothing at all.
    for (size_t size = 0; size < good.size(); ++size)
    {
        ArtifactView view;
        EXPECT_FALSE(ImportArtifactStore::Parse(good.data(), size, view)) << size;
    }
    ArtifactView view;
    EXPECT_FALSE(ImportArtifactStore::Parse(nullptr, 500, view));
}

TEST(ArtifactFormat, LookupsStayInsideDamagedTables)
{
    struct Case
    {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
        const char* Key;
        bool Found;
    };
    const uint32_t stringOffsets = 128 + 28 + 4 + 4;
    const uint32_t productTable = 128 + 28 + 4 + 80 + 3 + 5 + 1;
    const Case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, "clip", true},
        {"first product's data runs past the data section",
         [productTable](std::vector<uint8_t>& b) { Store<uint32_t>(b.data() + productTable + 12, 1000); }, "clip",
         false},
        {"payload size that wraps 64 bits",
         [productTable](std::vector<uint8_t>& b) { Store<uint64_t>(b.data() + productTable + 16, UINT64_MAX); },
         "mesh", false},
        {"key index past the strings",
         [productTable](std::vector<uint8_t>& b) { Store<uint32_t>(b.data() + productTable + 28, 99); }, "clip",
         false},
        {"string offsets out of order",
         [stringOffsets](std::vector<uint8_t>& b) { Store<uint32_t>(b.data() + stringOffsets + 12, 1); }, "clip",
         false},
        {"string end past the text",
         [stringOffsets](std::vector<uint8_t>& b) { Store<uint32_t>(b.data() + stringOffsets + 16, 5000); }, "clip",
         false},
    };
    const std::vector<uint8_t> good = ImportArtifactStore::Serialize(SampleContents());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = good;
        c.Damage(bytes);
        FixCrc(bytes);
        ArtifactView view;
        ASSERT_TRUE(ImportArtifactStore::Parse(bytes.data(), bytes.size(), view));
        EXPECT_EQ(ImportArtifactStore::FindProduct(view, c.Key).has_value(), c.Found);
    }
}

TEST(ArtifactFormat, EmptyArtifactHasNoStringTable)
{
    ArtifactContents contents;
    contents.mainCooked = 1;
    contents.MainRecord = {1};
    const std::vector<uint8_t> bytes = ImportArtifactStore::Serialize(contents);
    EXPECT_EQ(bytes.size(), 129u);
    ArtifactView view;
    ASSERT_TRUE(ImportArtifactStore::Parse(bytes.data(), bytes.size(), view));
    EXPECT_EQ(view.stringTableBytes, 0u);
    EXPECT_EQ(ImportArtifactStore::StringAt(view, 0), "");
    EXPECT_FALSE(ImportArtifactStore::FindProduct(view, "x").has_value());
}

TEST(ArtifactFormat, KeyAndLibraryPaths)
{
    // The key is FNV-1a 64 over content hash, settings hash and importer version, little-endian.
    uint8_t input[20];
    Store<uint64_t>(input, 1);
    Store<uint64_t>(input + 8, 2);
    Store<uint32_t>(input + 16, 3);
    EXPECT_EQ(ImportArtifactStore::ComputeKey(1, 2, 3), FileSystem::HashBytes(input, 20));
    EXPECT_NE(ImportArtifactStore::ComputeKey(1, 2, 4), ImportArtifactStore::ComputeKey(1, 2, 3));
    EXPECT_EQ(Artifacts::Fnv1a("abc", 3), FileSystem::HashBytes("abc", 3));

    struct Case
    {
        const char* Path;
        bool Library;
    };
    const Case cases[] = {{"project://Library/Artifacts/01/x.qfart", true},
                          {"LIBRARY/a", true},
                          {"library/", true},
                          {"Library", false},
                          {"Assets/Library/a", false},
                          {"project://Assets/a.txt", false},
                          {"engine://library/x", true},
                          {"", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ImportArtifactStore::IsLibraryPath(c.Path), c.Library);
    }
}
} // namespace
} // namespace Quillfern

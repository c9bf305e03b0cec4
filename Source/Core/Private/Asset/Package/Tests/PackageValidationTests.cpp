// Every refusal of the mount: a valid package is written, one rule is broken by patching its bytes,
// and the reader must refuse with exactly that rule's message and leave itself empty.
#include "PackageTestSupport.h"

#include <fmt/format.h>

#include <functional>

namespace Quillfern::PackageTest
{
namespace
{
constexpr uint64_t MeshType = 0x1111;
constexpr uint64_t TextureType = 0x2222;

// Assets in index order: 0 "Alpha" (LZ4 region 0, pages 0-2), 1 "Beta" (stored region 1, pages 3-5),
// 2 unnamed (no region, depends on 0 and 1), 3 "Delta" (streamed region 2, pages 6-7).
Bytes BasePackage(bool pagesAfterToc = true)
{
    PackageWriterOptions options;
    options.PageSize = 1024;
    options.PagesAfterToc = pagesAfterToc;
    PackageWriter writer(options);
    writer.AddAsset(WithRegion(MakeAsset({0x10, 1}, MeshType, "Alpha", {1, 2, 3, 4, 5, 6, 7, 8}),
                               Compressible(3000, 1), PackageCodec::Lz4Block));
    writer.AddAsset(WithRegion(MakeAsset({0x20, 2}, TextureType, "Beta", {9}), Noise(2500, 2), PackageCodec::None));
    PackageWriterAsset gamma = MakeAsset({0x30, 3}, MeshType);
    gamma.Dependencies = {{0x10, 1}, {0x20, 2}};
    writer.AddAsset(gamma);
    writer.AddAsset(WithRegion(MakeAsset({0x40, 4}, TextureType, "Delta"), Noise(1500, 4), PackageCodec::None, true));
    writer.AddString("stone");
    writer.AddString("fern");
    writer.AddDocument(1, "boot");
    writer.AddDocument(2, "settings");
    return Build(writer);
}

using Corrupt = std::function<void(Bytes&)>;

struct MountCase
{
    const char* Name;
    Corrupt Apply;
    std::string Expected;
};

template <typename T> Corrupt SetSuperblock(size_t offset, T value)
{
    return [=](Bytes& bytes) { PokeSuperblock<T>(bytes, offset, value); };
}

template <typename T> Corrupt SetTocField(uint32_t tag, size_t field, T value)
{
    return [=](Bytes& bytes) { Poke<T>(bytes, TocEntryAt(bytes, tag) + field, value); };
}

template <typename T> Corrupt SetIndexField(uint32_t asset, size_t field, T value)
{
    return [=](Bytes& bytes) { Poke<T>(bytes, IndexEntryAt(bytes, asset) + field, value); };
}

void ExpectEmpty(const PackageReader& reader)
{
    EXPECT_FALSE(reader.IsMounted());
    EXPECT_EQ(reader.GetAssetCount(), 0u);
    EXPECT_EQ(reader.GetSuperblock(), nullptr);
    EXPECT_TRUE(reader.GetDocuments().empty());
}

// The writer seals with the same routine the reader checks with, so only published values catch a
// wrong checksum.
TEST(PackageChecksum, MatchesCastagnoliReferenceValues)
{
    struct Case
    {
        const char* Name;
        Bytes Data;
        uint32_t Expected;
    };
    const Bytes ascending = [] {
        Bytes b(32);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i);
        return b;
    }();
    const Case cases[] = {
        {"\"123456789\"", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xE3069283u},
        {"32 zero bytes", Bytes(32, 0), 0x8A9136AAu},
        {"32 bytes of 0xFF", Bytes(32, 0xFF), 0x62A8AB43u},
        {"32 ascending bytes", ascending, 0x46DD794Eu},
        {"nothing", {}, 0u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Crc32c(c.Data.data(), c.Data.size()), c.Expected);
        // Continuing over a split gives the same value at every split point.
        for (size_t split = 0; split <= c.Data.size(); ++split)
            ASSERT_EQ(Crc32c(c.Data.data() + split, c.Data.size() - split, Crc32c(c.Data.data(), split)), c.Expected);
    }
}

TEST(PackageValidation, RefusesEachBrokenRuleWithItsMessage)
{
    TempFile temp("refusals.qfpak");
    const std::string& p = temp.Path;
    const Bytes base = BasePackage();
    const uint64_t size = base.size();
    const uint64_t tocOffset = TocOffset(base);
    const uint32_t tocRaw = Peek<uint32_t>(base, offsetof(PackageSuperblock, TocRawSize));
    const uint64_t descOffset = TocEntry(base, PackageTagDescriptors).Offset;
    const uint64_t strsSize = TocEntry(base, PackageTagStrings).Size;
    ASSERT_EQ(strsSize, 4u + 3 * 4 + 9);

    const size_t typeIndex = offsetof(PackageIndexEntry, TypeIndex);
    const size_t descriptorOffset = offsetof(PackageIndexEntry, DescriptorOffset);
    const size_t descriptorLength = offsetof(PackageIndexEntry, DescriptorLength);
    const size_t regionIndex = offsetof(PackageIndexEntry, RegionIndex);
    const size_t tocEntryOffset = offsetof(PackageTocEntry, Offset);
    const size_t tocEntrySize = offsetof(PackageTocEntry, Size);
    const size_t tocElementCount = offsetof(PackageTocEntry, ElementCount);
    const size_t tocElementSize = offsetof(PackageTocEntry, ElementSize);

    const MountCase cases[] = {
        // Superblock, in check order.
        {"4095-byte file", [](Bytes& b) { b.resize(4095); }, fmt::format("'{}' is 4095 bytes (smaller than a superblock)", p)},
        {"magic", [](Bytes& b) { b[3] = 'X'; }, fmt::format("'{}' isn't a .qfpak (magic doesn't match)", p)},
        {"header size 4097", SetSuperblock<uint32_t>(offsetof(PackageSuperblock, HeaderSize), 4097),
         "superblock declares a 4097-byte header (this build reads 4096)"},
        {"flipped byte inside the superblock", [](Bytes& b) { b[2000] ^= 0x01; },
         fmt::format("'{}' has a corrupt superblock (crc32c mismatch)", p)},
        {"flipped last checksummed byte", [](Bytes& b) { b[4091] ^= 0x80; },
         fmt::format("'{}' has a corrupt superblock (crc32c mismatch)", p)},
        {"flipped checksum", [](Bytes& b) { b[4095] ^= 0x10; },
         fmt::format("'{}' has a corrupt superblock (crc32c mismatch)", p)},
        {"format version 2.3",
         [](Bytes& b) {
             Poke<uint16_t>(b, offsetof(PackageSuperblock, MinorVersion), 3);
             PokeSuperblock<uint16_t>(b, offsetof(PackageSuperblock, MajorVersion), 2);
         },
         "package format version 2.3 (expected 1.x)"},
        {"file one byte short", [](Bytes& b) { b.pop_back(); },
         fmt::format("'{}' says it is {} bytes and is {} (the build that wrote it was likely interrupted)", p, size,
                     size - 1)},
        {"other engine build", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, EngineStamp), 0x0123456789abcdefull),
         fmt::format("'{}' was cooked by engine build 0123456789abcdef and this executable is engine build {:016x}. "
                     "Both stamps are captured when a build is configured: configure whichever side is behind again "
                     "(building again stamps the same value)",
                     p, PackageReader::GetExpectedEngineStamp())},
        {"TOC offset not 8-aligned", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, TocOffset), tocOffset + 4),
         fmt::format("the TOC starts at offset {} (not 8-aligned)", tocOffset + 4)},
        {"TOC past the end of the file", SetSuperblock<uint32_t>(offsetof(PackageSuperblock, TocStoredSize), uint32_t(size)),
         fmt::format("'{}' has a section that doesn't fit inside it", p)},
        {"data area past the end of the file", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, DataAreaSize), size),
         fmt::format("'{}' has a section that doesn't fit inside it", p)},
        {"data area whose end wraps around",
         [](Bytes& b) {
             Poke<uint64_t>(b, offsetof(PackageSuperblock, DataAreaOffset), ~0ull - 1);
             PokeSuperblock<uint64_t>(b, offsetof(PackageSuperblock, DataAreaSize), 4);
         },
         fmt::format("'{}' has a section that doesn't fit inside it", p)},
        {"4096-byte file whose TOC lies beyond it",
         [](Bytes& b) {
             b.resize(4096);
             PokeSuperblock<uint64_t>(b, offsetof(PackageSuperblock, TotalSize), 4096);
         },
         fmt::format("'{}' has a section that doesn't fit inside it", p)},
        {"TOC codec 1", SetSuperblock<uint8_t>(offsetof(PackageSuperblock, TocCodec), 1),
         "the TOC declares codec 1 (unknown to this build)"},
        {"TOC sizes disagree", SetSuperblock<uint32_t>(offsetof(PackageSuperblock, TocRawSize), tocRaw - 8),
         "the TOC is codec None and its sizes disagree"},

        // Required features name their lowest bit.
        {"feature bit 0", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, RequiredFeatures), 1),
         "this package requires 'MphfIndex' (not implemented in this build)"},
        {"features 6", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, RequiredFeatures), 6),
         "this package requires 'ExternalPages' (not implemented in this build)"},
        {"enciphered pages", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, RequiredFeatures), 4),
         "this package requires 'EncryptedPages' (not implemented in this build)"},
        {"feature bit 3", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, RequiredFeatures), 8 | (1ull << 63)),
         "this package requires 'VariableSizePages' (not implemented in this build)"},
        {"feature bits 0x10", SetSuperblock<uint64_t>(offsetof(PackageSuperblock, RequiredFeatures), 0x10),
         "this package requires 'an unnamed required feature' (not implemented in this build)"},

        // TOC.
        {"no sections", SetSuperblock<uint16_t>(offsetof(PackageSuperblock, SectionCount), 0),
         fmt::format("the TOC declares 0 section(s) (don't fit in {} bytes)", tocRaw)},
        {"more sections than fit", SetSuperblock<uint16_t>(offsetof(PackageSuperblock, SectionCount), uint16_t(tocRaw / 32 + 1)),
         fmt::format("the TOC declares {} section(s) (don't fit in {} bytes)", tocRaw / 32 + 1, tocRaw)},
        {"section starting past the TOC", SetTocField<uint64_t>(PackageTagDescriptors, tocEntryOffset, tocRaw + 8),
         "section 2 of the TOC doesn't fit inside it"},
        {"section whose size wraps around", SetTocField<uint64_t>(PackageTagDescriptors, tocEntrySize, ~0ull - 2),
         "section 2 of the TOC doesn't fit inside it"},
        {"more elements than the section holds", SetTocField<uint32_t>(PackageTagIndex, tocElementCount, 1000),
         "section 0 says 1000 element(s) of 40 bytes in 160"},
        {"elements whose total passes 32 bits",
         [=](Bytes& b) {
             Poke<uint32_t>(b, TocEntryAt(b, PackageTagIndex) + tocElementCount, 0x10000);
             Poke<uint32_t>(b, TocEntryAt(b, PackageTagIndex) + tocElementSize, 0x10000);
         },
         "section 0 says 65536 element(s) of 65536 bytes in 160"},
        {"missing DEPS", SetTocField<uint32_t>(PackageTagDependencies, 0, PackageTag("DEPZ")),
         "the TOC is missing a required section"},
        {"DESC not 8-aligned", SetTocField<uint64_t>(PackageTagDescriptors, tocEntryOffset, descOffset + 4),
         fmt::format("a TOC section starts at offset {} (not 8-aligned)", descOffset + 4)},
        {"asset count disagrees", SetSuperblock<uint32_t>(offsetof(PackageSuperblock, AssetCount), 3),
         "a section's element count or stride disagrees with the superblock"},
        {"region count disagrees", SetSuperblock<uint32_t>(offsetof(PackageSuperblock, RegionCount), 4),
         "a section's element count or stride disagrees with the superblock"},
        {"page count disagrees", SetSuperblock<uint32_t>(offsetof(PackageSuperblock, PageCount), 7),
         "a section's element count or stride disagrees with the superblock"},
        {"TYPE stride 16", SetTocField<uint32_t>(PackageTagTypes, tocElementSize, 16),
         "a section's element count or stride disagrees with the superblock"},
        {"DEPS ends inside an edge", SetTocField<uint64_t>(PackageTagDependencies, tocEntrySize, 4 * 5 + 12),
         "DEPS isn't a CSR of assetCount + 1 offsets followed by whole edges"},
        {"DEPS shorter than its offsets", SetTocField<uint64_t>(PackageTagDependencies, tocEntrySize, 16),
         "DEPS isn't a CSR of assetCount + 1 offsets followed by whole edges"},
        {"NAMS shorter than its offsets", SetTocField<uint64_t>(PackageTagNames, tocEntrySize, 16),
         "NAMS is shorter than its offset array"},
        {"STRS declaring more strings than it holds",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagStrings), 100); },
         fmt::format("STRS is malformed: {} bytes don't hold the table they declare", strsSize)},
        {"STRS of 3 bytes", SetTocField<uint64_t>(PackageTagStrings, tocEntrySize, 3),
         "STRS is malformed: 3 bytes don't hold the table they declare"},
        {"STRS whose count needs more than 32 bits of bytes",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagStrings), 0xFFFFFFFFu); },
         fmt::format("STRS is malformed: {} bytes don't hold the table they declare", strsSize)},
        {"DOCS entries of 8 bytes", SetTocField<uint32_t>(PackageTagDocuments, tocElementSize, 8),
         "DOCS isn't an 8-aligned array of document entries"},
        {"DOCS not 8-aligned",
         [](Bytes& b) {
             const uint64_t entry = TocEntryAt(b, PackageTagDocuments);
             Poke<uint64_t>(b, entry + 8, Peek<uint64_t>(b, entry + 8) - 4);
         },
         "DOCS isn't an 8-aligned array of document entries"},
        {"DOCS kinds repeat", [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagDocuments) + 16, 1); },
         "DOCS isn't strictly ascending by kind at entry 1"},
        {"document overlapping the entry array",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagDocuments) + 8, 31); },
         "document 0 of DOCS doesn't fit inside the section"},
        {"document running past the section",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagDocuments) + 16 + 12, 0xFFFFFFFFu); },
         "document 1 of DOCS doesn't fit inside the section"},

        // Index.
        {"IDX0 entries swapped",
         [](Bytes& b) {
             const PackageIndexEntry first = Peek<PackageIndexEntry>(b, IndexEntryAt(b, 0));
             Poke(b, IndexEntryAt(b, 0), Peek<PackageIndexEntry>(b, IndexEntryAt(b, 1)));
             Poke(b, IndexEntryAt(b, 1), first);
         },
         "IDX0 isn't strictly sorted at entry 1"},
        {"IDX0 with two equal guids",
         [](Bytes& b) {
             Poke<uint64_t>(b, IndexEntryAt(b, 3), 0x30);
             Poke<uint64_t>(b, IndexEntryAt(b, 3) + 8, 3);
         },
         "IDX0 isn't strictly sorted at entry 3"},
        {"IDX0 sorted by the first word only", SetIndexField<uint64_t>(1, 8, 0), "IDX0 isn't strictly sorted at entry 1"},
        {"type index past TYPE", SetIndexField<uint16_t>(2, typeIndex, 5), "asset 2 uses type 5, but there are only 2"},
        {"descriptor past DESC", SetIndexField<uint32_t>(1, descriptorLength, 2), "asset 1's descriptor doesn't fit in DESC"},
        {"descriptor whose end wraps around 32 bits", SetIndexField<uint32_t>(1, descriptorOffset, 0xFFFFFFFFu),
         "asset 1's descriptor doesn't fit in DESC"},
        {"region index past PLDM", SetIndexField<uint32_t>(1, regionIndex, 9), "asset 1 uses region 9, but there are only 3"},
        {"region running past the page table",
         [](Bytes& b) { Poke<uint32_t>(b, RegionEntryAt(b, 1) + offsetof(PackageRegionEntry, PageCount), 100); },
         "region 1 runs past the page table"},
        {"region whose page range wraps around",
         [](Bytes& b) {
             Poke<uint32_t>(b, RegionEntryAt(b, 1) + offsetof(PackageRegionEntry, FirstPage), 0xFFFFFFFFu);
             Poke<uint32_t>(b, RegionEntryAt(b, 1) + offsetof(PackageRegionEntry, PageCount), 2);
         },
         "region 1 runs past the page table"},
        {"dependency edge past the assets",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagDependencies) + 4 * 5 + 8, 7); },
         "dependency edge 1 points at asset 7 (only 4 exist)"},
        {"CSR sentinel short of the edges",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagDependencies) + 4 * 4, 1); },
         "the CSR sentinel doesn't mark the end of the edge array"},
    };

    for (const MountCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Bytes bytes = base;
        c.Apply(bytes);
        PackageReader reader;
        EXPECT_EQ(OpenBytes(reader, temp, bytes), c.Expected);
        ExpectEmpty(reader);
    }
}

TEST(PackageValidation, TocWithRoomOnlyForItsEntriesRefusesDeps)
{
    TempFile temp("tiny-toc.qfpak");
    Bytes bytes = Build(PackageWriter());
    const uint16_t count = Peek<uint16_t>(bytes, offsetof(PackageSuperblock, SectionCount));
    const uint64_t toc = TocOffset(bytes);
    for (uint64_t i = 0; i < count; ++i)
    {
        Poke<uint64_t>(bytes, toc + 32 * i + 8, 32ull * count); // empty sections right after the entries
        Poke<uint64_t>(bytes, toc + 32 * i + 16, 0);
    }
    Poke<uint32_t>(bytes, offsetof(PackageSuperblock, TocStoredSize), 32u * count);
    PokeSuperblock<uint32_t>(bytes, offsetof(PackageSuperblock, TocRawSize), 32u * count);
    PackageReader reader;
    EXPECT_EQ(OpenBytes(reader, temp, bytes), "DEPS isn't a CSR of assetCount + 1 offsets followed by whole edges");
}

TEST(PackageValidation, MountOfAnInMemoryView)
{
    const Bytes file = BasePackage();
    MemoryBlock block(file.size() + 8, MemoryTag::Core);
    std::memcpy(block.Data(), file.data(), file.size());
    std::memcpy(block.Data() + 1, file.data(), file.size());
    PackageReader reader;
    std::string error;
    EXPECT_FALSE(reader.Mount(block.Data() + 1, file.size(), file.size(), "view", error));
    EXPECT_EQ(error, "'view' is at an address that isn't 8-aligned");
    ExpectEmpty(reader);

    std::memcpy(block.Data(), file.data(), file.size());
    struct Case
    {
        const char* Name;
        uint64_t ViewLength;
        std::string Expected;
    };
    const uint64_t tocEnd = TocOffset(file) + Peek<uint32_t>(file, offsetof(PackageSuperblock, TocRawSize));
    const Case cases[] = {
        {"view shorter than a superblock", 4000, "'view' is 4000 bytes (smaller than a superblock)"},
        {"view ending before the TOC", 4096, "the TOC at offset 4096 runs past the 4096 bytes this mount holds"},
        {"view ending one byte inside the TOC", tocEnd - 1,
         fmt::format("the TOC at offset 4096 runs past the {} bytes this mount holds", tocEnd - 1)},
        {"view ending with the TOC", tocEnd, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        error.clear();
        EXPECT_EQ(reader.Mount(block.Data(), c.ViewLength, file.size(), "view", error), c.Expected.empty());
        EXPECT_EQ(error, c.Expected);
        EXPECT_EQ(reader.IsMounted(), c.Expected.empty());
    }
}

TEST(PackageValidation, TypeRecordVersionOtherThanElevenEmptiesTheReader)
{
    PackageWriterOptions options;
    options.TypeRecordVersion = 10;
    PackageWriter writer(options);
    writer.AddAsset(MakeAsset({1, 1}, 0xfeed));
    TempFile temp("old-types.qfpak");
    PackageReader reader;
    ASSERT_EQ(OpenBytes(reader, temp, Build(writer)), ""); // the reader itself does not judge versions
    std::string error;
    EXPECT_FALSE(reader.ValidateTypeVersions(temp.Path, error));
    EXPECT_EQ(error, fmt::format("'{}' has type 0xfeed at record version 10 (this build reads 11)", temp.Path));
    ExpectEmpty(reader);
}

TEST(PackageValidation, OpenFailuresBeforeTheSuperblock)
{
    TempFile missing("missing.qfpak");
    PackageReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(missing.Path, error));
    EXPECT_EQ(error, fmt::format("'{}' couldn't be opened for reading", missing.Path));

    // A directory opens read-only on Linux but is no package file.
    const std::string directory = std::filesystem::temp_directory_path().string();
    EXPECT_FALSE(reader.Open(directory, error));
    EXPECT_EQ(error, fmt::format("'{}' couldn't be opened for reading", directory));

    // A failed open after a good one leaves nothing of the first package behind.
    TempFile good("good.qfpak");
    ASSERT_EQ(OpenBytes(reader, good, BasePackage()), "");
    EXPECT_FALSE(reader.Open(missing.Path, error));
    ExpectEmpty(reader);
}

// What mount leaves unchecked is checked at each lookup: such packages mount and their lookups come
// back empty instead of reading outside their sections.
TEST(PackageValidation, LookupsGuardWhatMountDoesNotCheck)
{
    TempFile temp("lookups.qfpak");
    struct Case
    {
        const char* Name;
        Corrupt Apply;
        std::function<void(const PackageReader&)> Check;
    };
    const Case cases[] = {
        {"name offsets out of order",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagNames) + 8, 2); },
         [](const PackageReader& r) {
             EXPECT_EQ(r.GetAssetName(0), "Alpha");
             EXPECT_EQ(r.GetAssetName(1), ""); // [5, 2)
         }},
        {"name end past the name bytes",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagNames) + 16, 0xFFFFFFF0u); },
         [](const PackageReader& r) {
             EXPECT_EQ(r.GetAssetName(0), "Alpha");
             EXPECT_EQ(r.GetAssetName(3), "");
         }},
        {"CSR offsets out of order",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagDependencies) + 8, 5); },
         [](const PackageReader& r) {
             EXPECT_TRUE(r.GetDependencies(1).empty());
             EXPECT_TRUE(r.GetDependencies(2).empty());
         }},
        {"string end past the string bytes",
         [](Bytes& b) { Poke<uint32_t>(b, SectionAt(b, PackageTagStrings) + 8, 1000); },
         [](const PackageReader& r) {
             EXPECT_EQ(r.GetString(0), "");
             EXPECT_EQ(r.GetString(1), "");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Bytes bytes = BasePackage();
        c.Apply(bytes);
        PackageReader reader;
        ASSERT_EQ(OpenBytes(reader, temp, bytes), "");
        c.Check(reader);
    }
}

struct RegionCase
{
    const char* Name;
    Corrupt Apply;
    uint32_t Region;
    bool Streamed;
    std::string Expected;
};

template <typename T> Corrupt SetPageField(uint32_t page, size_t field, T value)
{
    return [=](Bytes& b) { Poke<T>(b, PageEntryAt(b, page) + field, value); };
}

template <typename T> Corrupt SetRegionField(uint32_t region, size_t field, T value)
{
    return [=](Bytes& b) { Poke<T>(b, RegionEntryAt(b, region) + field, value); };
}

TEST(PackageRegions, RefusesEachBrokenPageRuleWithItsMessage)
{
    TempFile temp("regions.qfpak");
    const Bytes base = BasePackage();
    const uint64_t size = base.size();
    const PackagePageEntry page0 = Peek<PackagePageEntry>(base, PageEntryAt(base, 0));
    const PackagePageEntry page1 = Peek<PackagePageEntry>(base, PageEntryAt(base, 1));
    const PackagePageEntry page7 = Peek<PackagePageEntry>(base, PageEntryAt(base, 7));
    ASSERT_LT(page0.StoredSize, page0.RawSize);
    ASSERT_LT(page1.StoredSize, page1.RawSize);
    const size_t stored = offsetof(PackagePageEntry, StoredSize);
    const size_t raw = offsetof(PackagePageEntry, RawSize);
    const size_t fileOffset = offsetof(PackagePageEntry, FileOffset);
    const size_t codec = offsetof(PackageRegionEntry, Codec);
    const size_t rawSize = offsetof(PackageRegionEntry, RawSize);

    const RegionCase cases[] = {
        {"region out of range", [](Bytes&) {}, 3, false, "region 3 is out of range"},
        {"streamed region out of range", [](Bytes&) {}, 3, true, "region 3 is out of range"},
        {"codec 2", SetRegionField<uint8_t>(0, codec, 2), 0, false, "region 0 declares codec 2 (unknown to this build)"},
        {"page past the page table, in a region no asset uses",
         [](Bytes& b) {
             Poke<uint32_t>(b, IndexEntryAt(b, 0) + offsetof(PackageIndexEntry, RegionIndex), PackageNoRegion);
             Poke<uint32_t>(b, RegionEntryAt(b, 0) + offsetof(PackageRegionEntry, PageCount), 100);
         },
         0, false, "region 0 uses page 8 (out of range)"},
        {"page past the end of the file", SetPageField<uint64_t>(1, fileOffset, size - 2), 0, false,
         "page 1 doesn't fit the file"},
        {"stored page sizes disagree in a codec-None region", SetPageField<uint32_t>(4, stored, 1023), 1, false,
         "page 4 is codec None and its sizes disagree"},
        {"more stored than raw bytes", SetPageField<uint32_t>(0, stored, page0.RawSize + 1), 0, false,
         fmt::format("page 0 says {} compressed bytes for {} raw ones", page0.RawSize + 1, page0.RawSize)},
        {"expands more than 255 times",
         [=](Bytes& b) {
             Poke<uint32_t>(b, PageEntryAt(b, 0) + stored, 10);
             Poke<uint32_t>(b, PageEntryAt(b, 0) + raw, 2551);
         },
         0, false, "page 0 says 2551 bytes out of 10, more than the codec can produce"},
        {"expands exactly 255 times (passes, then the sizes disagree)",
         [=](Bytes& b) {
             Poke<uint32_t>(b, PageEntryAt(b, 0) + stored, 10);
             Poke<uint32_t>(b, PageEntryAt(b, 0) + raw, 2550);
         },
         0, false, fmt::format("region 0 says 3000 bytes and its pages hold {}", 3000 - page0.RawSize + 2550)},
        {"region size disagrees with its pages", SetRegionField<uint64_t>(0, rawSize, 3001), 0, false,
         "region 0 says 3001 bytes and its pages hold 3000"},
        {"compressed page that doesn't decode",
         [=](Bytes& b) { std::fill_n(b.begin() + int64_t(page1.FileOffset), page1.StoredSize, 0xFF); }, 0, false,
         "page 1 doesn't decode"},
        {"streamed region declaring LZ4", [](Bytes&) {}, 0, true,
         "region 0 is streamed and declares codec 1 (streamed regions should be stored)"},
        {"streamed page one byte after the previous",
         [=](Bytes& b) {
             Poke<uint64_t>(b, PageEntryAt(b, 7) + fileOffset, page7.FileOffset + 1);
             Poke<uint32_t>(b, PageEntryAt(b, 7) + stored, page7.StoredSize - 1);
             Poke<uint32_t>(b, PageEntryAt(b, 7) + raw, page7.RawSize - 1);
         },
         2, true, "streamed region 2 isn't one contiguous run at page 7"},
        {"streamed page that is not stored", SetPageField<uint32_t>(6, stored, 5), 2, true,
         "page 6 of streamed region 2 isn't a stored page inside the file"},
        {"streamed page past the end of the file", SetPageField<uint64_t>(7, fileOffset, size), 2, true,
         "page 7 of streamed region 2 isn't a stored page inside the file"},
        {"streamed region size disagrees", SetRegionField<uint64_t>(2, rawSize, 1501), 2, true,
         "region 2 says 1501 bytes and its pages hold 1500"},
        {"streamed region without pages but with bytes",
         [](Bytes& b) { Poke<uint32_t>(b, RegionEntryAt(b, 2) + offsetof(PackageRegionEntry, PageCount), 0); }, 2, true,
         "region 2 says 1500 bytes and its pages hold 0"},
    };
    for (const RegionCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Bytes bytes = base;
        c.Apply(bytes);
        PackageReader reader;
        ASSERT_EQ(OpenBytes(reader, temp, bytes), "");
        std::string error;
        if (c.Streamed)
        {
            uint64_t offset = 1;
            uint64_t length = 1;
            EXPECT_FALSE(reader.ReadStreamedRegion(c.Region, offset, length, error));
            EXPECT_EQ(offset, 0u);
            EXPECT_EQ(length, 0u);
        }
        else
        {
            MemoryBlock out(16, MemoryTag::Asset);
            EXPECT_FALSE(reader.ReadRegion(c.Region, out, error));
            EXPECT_TRUE(out.Empty());
        }
        EXPECT_EQ(error, c.Expected);
    }
}

TEST(PackageRegions, PagesOutsideAMemoryViewNeedAFile)
{
    // The view ends with the TOC; the pages after it are only reachable through a file, which a view
    // mounted from memory does not have. Stored pages 3 to 5 follow each other and go as one read.
    const Bytes file = BasePackage();
    const uint64_t tocEnd = TocOffset(file) + Peek<uint32_t>(file, offsetof(PackageSuperblock, TocRawSize));
    MemoryBlock view(tocEnd, MemoryTag::Core);
    std::memcpy(view.Data(), file.data(), tocEnd);
    PackageReader reader;
    std::string error;
    ASSERT_TRUE(reader.Mount(view.Data(), view.Size(), file.size(), "view", error)) << error;
    MemoryBlock out;
    EXPECT_FALSE(reader.ReadRegion(1, out, error));
    EXPECT_EQ(error, "pages 3 to 5 couldn't be read");
    EXPECT_FALSE(reader.ReadRegion(0, out, error));
    EXPECT_EQ(error, "page 0 couldn't be read");
    uint64_t offset = 0;
    uint64_t length = 0;
    EXPECT_TRUE(reader.ReadStreamedRegion(2, offset, length, error)) << error; // located, never read
    EXPECT_EQ(length, 1500u);
}
} // namespace
} // namespace Quillfern::PackageTest

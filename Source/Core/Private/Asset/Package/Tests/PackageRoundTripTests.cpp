// Packages written by the writer read back exactly: index order, types, names, descriptors, region
// bytes through stored and LZ4 pages (in the view and from the file), streamed runs, dependencies,
// strings and documents.
#include "PackageTestSupport.h"

#include <Quillfern/Core/File.h>

#include <algorithm>
#include <functional>
#include <map>

namespace Quillfern::PackageTest
{
namespace
{
struct Expected
{
    PackageWriterAsset Asset;
    std::vector<Guid> Dependencies;
};

struct Generated
{
    std::vector<Expected> Assets;
    std::vector<std::string> Strings;
    std::map<uint32_t, std::string> Documents;
};

uint64_t Next(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

Generated Generate(uint32_t assetCount, uint64_t seed)
{
    Generated out;
    uint64_t state = seed;
    const uint64_t types[] = {0x0bad5eed0001, 0x0bad5eed0002, 0xf00d, 0xffffffffffffffff, 1};
    std::vector<Guid> guids;
    for (uint32_t i = 0; i < assetCount; ++i)
    {
        // Small words for some assets put equal second words next to each other in the index, and the
        // first two span the whole range of the second word.
        const Guid id = i == 0   ? Guid{5, 0}
                        : i == 1 ? Guid{~0ull, ~0ull}
                        : (i % 7 == 0) ? Guid{Next(state) % 5 + i, i % 3}
                                       : Guid{Next(state), Next(state)};
        guids.push_back(id);
        PackageWriterAsset asset = MakeAsset(id, types[Next(state) % 5], i % 4 == 0 ? "" : "Assets/Item" + std::to_string(i));
        asset.Descriptor = Noise(Next(state) % 65, uint32_t(i));
        const uint64_t size = Next(state) % 10000;
        switch (i % 6)
        {
        case 0:
            break; // no region
        case 1:
            asset = WithRegion(std::move(asset), Noise(size, i), PackageCodec::None);
            break;
        case 2:
            asset = WithRegion(std::move(asset), Compressible(size, i), PackageCodec::Lz4Block);
            break;
        case 3:
            // Incompressible pages in an LZ4 region are stored as is.
            asset = WithRegion(std::move(asset), Noise(size, i), PackageCodec::Lz4Block);
            break;
        case 4:
            asset = WithRegion(std::move(asset), Compressible(size, i + 1), PackageCodec::None, true);
            break;
        case 5:
            asset = WithRegion(std::move(asset), {}, i % 2 ? PackageCodec::Lz4Block : PackageCodec::None);
            break;
        }
        out.Assets.push_back({std::move(asset), {}});
    }
    for (Expected& expected : out.Assets)
    {
        const uint64_t count = Next(state) % 4;
        for (uint64_t d = 0; d < count; ++d)
            expected.Dependencies.push_back(guids[Next(state) % guids.size()]);
        expected.Asset.Dependencies = expected.Dependencies;
    }
    out.Strings = {"stone", "", "fern", "a longer string of the cooked records"};
    out.Documents = {{1, "{\"bootScene\":\"x\"}"}, {2, "settings"}, {3, ""}};
    return out;
}

PackageWriter MakeWriter(const Generated& generated, const PackageWriterOptions& options)
{
    PackageWriter writer(options);
    for (const Expected& expected : generated.Assets)
        writer.AddAsset(expected.Asset);
    for (const std::string& text : generated.Strings)
        writer.AddString(text);
    for (const auto& [kind, text] : generated.Documents)
        writer.AddDocument(kind, text);
    return writer;
}

bool GuidLess(const Guid& l, const Guid& r) { return l.B != r.B ? l.B < r.B : l.A < r.A; }

void ExpectReadsBack(const PackageReader& reader, const Generated& generated, const Bytes& file)
{
    ASSERT_TRUE(reader.IsMounted());
    ASSERT_EQ(reader.GetAssetCount(), generated.Assets.size());

    std::vector<Guid> order;
    for (const Expected& expected : generated.Assets)
        order.push_back(expected.Asset.Id);
    std::sort(order.begin(), order.end(), GuidLess);
    for (uint32_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(reader.GetAssetGuid(i), order[i]) << "index order at " << i;

    uint32_t compressedPages = 0;
    for (const PackagePageEntry& page : reader.GetPages())
        compressedPages += page.StoredSize < page.RawSize;
    EXPECT_GT(compressedPages, 0u);

    std::map<uint64_t, std::vector<Guid>> byType;
    for (const Guid& id : order)
    {
        for (const Expected& expected : generated.Assets)
        {
            if (expected.Asset.Id == id)
                byType[expected.Asset.TypeHash].push_back(id);
        }
    }

    // Near misses of every guid: a changed first word, swapped words, a neighbouring second word.
    for (const Guid& id : order)
    {
        for (const Guid& probe : {Guid{id.A ^ 1, id.B}, Guid{id.B, id.A}, Guid{id.A, id.B + 1}, Guid{id.A, id.B - 1}})
        {
            const auto it = std::lower_bound(order.begin(), order.end(), probe, GuidLess);
            const uint32_t expected =
                it != order.end() && *it == probe ? uint32_t(it - order.begin()) : PackageReader::NotFound;
            ASSERT_EQ(reader.FindAsset(probe), expected) << probe.ToString();
        }
    }

    for (const Expected& expected : generated.Assets)
    {
        const PackageWriterAsset& asset = expected.Asset;
        const uint32_t at = reader.FindAsset(asset.Id);
        ASSERT_NE(at, PackageReader::NotFound);
        SCOPED_TRACE(asset.Id.ToString());
        EXPECT_EQ(reader.GetAssetTypeHash(at), asset.TypeHash);
        EXPECT_EQ(reader.GetAssetName(at), asset.Name);
        const auto descriptor = reader.GetDescriptor(at);
        EXPECT_EQ(Bytes(descriptor.begin(), descriptor.end()), asset.Descriptor);

        std::vector<Guid> dependencies;
        for (const PackageDependencyEdge& edge : reader.GetDependencies(at))
            dependencies.push_back(reader.GetAssetGuid(edge.Target));
        EXPECT_EQ(dependencies, expected.Dependencies);

        const uint32_t region = reader.GetIndex()[at].RegionIndex;
        if (!asset.HasRegion)
        {
            EXPECT_EQ(region, PackageNoRegion);
            continue;
        }
        ASSERT_NE(region, PackageNoRegion);
        const PackageRegionEntry& entry = reader.GetRegions()[region];
        EXPECT_EQ(entry.Storage == PackageStorageStreamed, asset.Streamed);
        std::string error;
        if (asset.Streamed)
        {
            uint64_t offset = 99;
            uint64_t length = 99;
            ASSERT_TRUE(reader.ReadStreamedRegion(region, offset, length, error)) << error;
            ASSERT_EQ(length, asset.Payload.size());
            if (length != 0)
            {
                EXPECT_TRUE(std::equal(asset.Payload.begin(), asset.Payload.end(), file.begin() + int64_t(offset)));
            }
            // The asset reads its run itself through the package's open file.
            if (const ReadOnlyFile* packageFile = reader.GetFile())
            {
                Bytes run(length);
                ASSERT_TRUE(packageFile->ReadAt(offset, run.data(), length));
                EXPECT_EQ(run, asset.Payload);
            }
        }
        MemoryBlock bytes;
        ASSERT_TRUE(reader.ReadRegion(region, bytes, error)) << error;
        ASSERT_EQ(bytes.Size(), asset.Payload.size());
        EXPECT_TRUE(std::equal(asset.Payload.begin(), asset.Payload.end(), bytes.Data()));
    }

    for (const auto& [type, guids] : byType)
    {
        std::vector<Guid> listed{Guid{7, 7}}; // appended to, not replaced
        reader.ListAssetsOfType(type, listed);
        ASSERT_EQ(listed.size(), guids.size() + 1);
        EXPECT_TRUE(std::equal(guids.begin(), guids.end(), listed.begin() + 1));
    }

    for (uint32_t i = 0; i < generated.Strings.size(); ++i)
        EXPECT_EQ(reader.GetString(i), generated.Strings[i]);
    EXPECT_EQ(reader.GetString(uint32_t(generated.Strings.size())), "");
    for (const auto& [kind, text] : generated.Documents)
        EXPECT_EQ(reader.FindDocument(kind), text);
    EXPECT_EQ(reader.FindDocument(4), "");
}

TEST(PackageRoundTrip, ManyAssetsReadBackExactly)
{
    const Generated generated = Generate(600, 0x5eed);
    struct Case
    {
        const char* Name;
        bool PagesAfterToc;
        bool HighCompression;
        bool FromMemory; // mounted from an in-memory view of the whole file, no file behind it
    };
    const Case cases[] = {
        {"pages read from the file", true, false, false},
        {"pages inside the view", false, true, false},
        {"whole file mounted from memory", true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        PackageWriterOptions options;
        options.PageSize = 4096;
        options.PagesAfterToc = c.PagesAfterToc;
        options.HighCompression = c.HighCompression;
        const Bytes file = Build(MakeWriter(generated, options));
        PackageReader reader;
        std::string error;
        if (c.FromMemory)
        {
            MemoryBlock view(file.size(), MemoryTag::Core);
            std::memcpy(view.Data(), file.data(), file.size());
            ASSERT_TRUE(reader.Mount(view.Data(), view.Size(), file.size(), "memory.qfpak", error)) << error;
            EXPECT_EQ(reader.GetFile(), nullptr);
            ExpectReadsBack(reader, generated, file);
        }
        else
        {
            TempFile temp("roundtrip.qfpak");
            ASSERT_EQ(OpenBytes(reader, temp, file), "");
            ASSERT_NE(reader.GetFile(), nullptr);
            ExpectReadsBack(reader, generated, file);
        }
    }
}

TEST(PackageRoundTrip, LookupsMissWhatThePackageDoesNotHold)
{
    PackageWriter writer;
    writer.AddAsset(MakeAsset({0x10, 0x20}, 5));
    writer.AddAsset(MakeAsset({0x30, 0x20}, 5));
    writer.AddAsset(MakeAsset({0x00, 0x40}, 5));
    TempFile temp("lookups.qfpak");
    PackageReader reader;
    ASSERT_EQ(OpenBytes(reader, temp, Build(writer)), "");
    // Words swapped, neighbours in either word, and the extremes.
    for (const Guid& absent : {Guid{0x20, 0x10}, Guid{0x20, 0x20}, Guid{0x10, 0x40}, Guid{}, Guid{~0ull, ~0ull}})
        EXPECT_EQ(reader.FindAsset(absent), PackageReader::NotFound) << absent.ToString();
    EXPECT_EQ(reader.FindAsset({0x30, 0x20}), 1u);
    EXPECT_EQ(reader.GetAssetTypeHash(3), 0u);
    EXPECT_TRUE(reader.GetDescriptor(3).empty());
    EXPECT_TRUE(reader.GetDependencies(3).empty());

    reader.Reset();
    EXPECT_FALSE(reader.IsMounted());
    EXPECT_EQ(reader.FindAsset({0x30, 0x20}), PackageReader::NotFound);
    std::vector<Guid> listed;
    reader.ListAssetsOfType(5, listed);
    EXPECT_TRUE(listed.empty());
}

TEST(PackageRoundTrip, AcceptedShapes)
{
    struct Case
    {
        const char* Name;
        std::function<Bytes()> Make;
        std::function<void(const PackageReader&)> Check;
    };
    const Case cases[] = {
        {"no assets, regions or pages; DEPS of exactly 4 bytes",
         [] { return Build(PackageWriter()); },
         [](const PackageReader& reader) {
             EXPECT_EQ(reader.GetAssetCount(), 0u);
             EXPECT_EQ(reader.GetDependencyEdgeCount(), 0u);
         }},
        {"minor version 7",
         [] {
             PackageWriterOptions options;
             options.MinorVersion = 7;
             PackageWriter writer(options);
             writer.AddAsset(MakeAsset({1, 1}, 1));
             return Build(writer);
         },
         [](const PackageReader& reader) { EXPECT_EQ(reader.GetSuperblock()->MinorVersion, 7); }},
        {"unknown section and a second IDX0 (the first counts)",
         [] {
             PackageWriter writer;
             writer.AddAsset(MakeAsset({1, 1}, 1));
             writer.AddRawSection(PackageTag("XTRA"), Bytes(13, 0xEE));
             writer.AddRawSection(PackageTagIndex, Bytes(3, 0xEE));
             return Build(writer);
         },
         [](const PackageReader& reader) { EXPECT_EQ(reader.GetAssetGuid(0), (Guid{1, 1})); }},
        {"NAMS present without its bit is ignored",
         [] {
             PackageWriter writer;
             writer.AddAsset(MakeAsset({1, 1}, 1, "Named"));
             Bytes bytes = Build(writer);
             PokeSuperblock<uint64_t>(bytes, offsetof(PackageSuperblock, OptionalSections), 0);
             Poke<uint64_t>(bytes, TocEntryAt(bytes, PackageTagNames) + 16, 0); // would be refused if read
             return bytes;
         },
         [](const PackageReader& reader) { EXPECT_EQ(reader.GetAssetName(0), ""); }},
        {"optional bits set while their sections are absent",
         [] {
             PackageWriter writer;
             writer.AddAsset(MakeAsset({1, 1}, 1));
             Bytes bytes = Build(writer);
             PokeSuperblock<uint64_t>(bytes, offsetof(PackageSuperblock, OptionalSections), ~0ull);
             return bytes;
         },
         [](const PackageReader& reader) {
             EXPECT_EQ(reader.GetAssetName(0), "");
             EXPECT_EQ(reader.GetString(0), "");
             EXPECT_TRUE(reader.GetDocuments().empty());
         }},
        {"LZ4 region whose pages are all stored",
         [] {
             PackageWriterOptions options;
             options.PageSize = 512;
             PackageWriter writer(options);
             writer.AddAsset(WithRegion(MakeAsset({1, 1}, 1), Noise(2000, 3), PackageCodec::Lz4Block));
             return Build(writer);
         },
         [](const PackageReader& reader) {
             ASSERT_EQ(reader.GetPages().size(), 4u);
             for (const PackagePageEntry& page : reader.GetPages())
                 EXPECT_EQ(page.StoredSize, page.RawSize);
             MemoryBlock bytes;
             std::string error;
             ASSERT_TRUE(reader.ReadRegion(0, bytes, error)) << error;
             EXPECT_TRUE(std::equal(bytes.Data(), bytes.Data() + bytes.Size(), Noise(2000, 3).begin()));
         }},
        {"IDX0 whose first words descend while second words ascend",
         [] {
             PackageWriter writer;
             writer.AddAsset(MakeAsset({9, 1}, 1));
             writer.AddAsset(MakeAsset({1, 2}, 1));
             return Build(writer);
         },
         [](const PackageReader& reader) { EXPECT_EQ(reader.FindAsset({1, 2}), 1u); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TempFile temp("accepted.qfpak");
        PackageReader reader;
        ASSERT_EQ(OpenBytes(reader, temp, c.Make()), "");
        c.Check(reader);
    }
}

TEST(PackageRoundTrip, WriterRefusesWhatNoPackageCanHold)
{
    struct Case
    {
        const char* Name;
        std::function<void(PackageWriter&)> Fill;
        std::string Expected;
    };
    const Case cases[] = {
        {"duplicate guid",
         [](PackageWriter& writer) {
             writer.AddAsset(MakeAsset({1, 2}, 1));
             writer.AddAsset(MakeAsset({1, 2}, 3));
         },
         "two assets share the guid 0000000000000001-0000000000000002"},
        {"dependency outside the package",
         [](PackageWriter& writer) {
             PackageWriterAsset asset = MakeAsset({1, 2}, 1);
             asset.Dependencies = {{5, 5}};
             writer.AddAsset(asset);
         },
         "asset 0000000000000001-0000000000000002 depends on 0000000000000005-0000000000000005, which the package "
         "doesn't hold"},
        {"streamed and compressed",
         [](PackageWriter& writer) {
             writer.AddAsset(WithRegion(MakeAsset({1, 2}, 1), Bytes(10), PackageCodec::Lz4Block, true));
         },
         "asset 0000000000000001-0000000000000002 is streamed and compressed (streamed regions are stored)"},
        {"two documents of one kind",
         [](PackageWriter& writer) {
             writer.AddDocument(2, "a");
             writer.AddDocument(2, "b");
         },
         "two documents of kind 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        PackageWriter writer;
        c.Fill(writer);
        Bytes bytes;
        std::string error;
        EXPECT_FALSE(writer.Build(bytes, error));
        EXPECT_EQ(error, c.Expected);
    }
}
} // namespace
} // namespace Quillfern::PackageTest

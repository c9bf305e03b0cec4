#pragma once
// Writes content packages (.qfpak) in exactly the layout the engine's PackageReader accepts: sorted
// index, type table, descriptors, regions split into stored or LZ4 pages, dependency graph, names,
// string table and documents, behind a checksummed superblock.
//
// Usage: PackageWriter writer; writer.AddAsset({...}); writer.AddDocument(1, manifest);
//        if (!writer.WriteFile(path, error)) report(error);

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/PackageFormat.h>
#include <Quillfern/Core/PackageReader.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
struct PackageWriterAsset
{
    Guid Id;
    uint64_t TypeHash = 0;
    std::string Name;                // empty: no name
    std::vector<uint8_t> Descriptor; // the asset's cooked record
    bool HasRegion = false;          // false: the asset has no bulk bytes at all
    std::vector<uint8_t> Payload;    // the region's bytes when HasRegion
    PackageCodec Codec = PackageCodec::None;
    bool Streamed = false; // left in the file for the asset to read itself; always stored
    std::vector<Guid> Dependencies;
};

struct PackageWriterOptions
{
    uint32_t PageSize = 64 * 1024;
    bool HighCompression = false; // LZ4 HC instead of the fast compressor
    // Pages past the TOC stay on disk until a region is read; pages before it are read at mount with
    // the rest of the view.
    bool PagesAfterToc = true;
    uint64_t EngineStamp = PackageReader::GetExpectedEngineStamp();
    uint16_t MinorVersion = 0;
    uint16_t TypeRecordVersion = PackageTypeRecordVersion;
};

// Where the written sections ended up, for tools that report on or patch a package.
struct PackageWriterLayout
{
    uint64_t TocOffset = 0;
    uint64_t DataAreaOffset = 0;
    uint64_t DataAreaSize = 0;
    std::vector<Guid> AssetOrder; // the guids in IDX0 order
};

class PackageWriter
{
public:
    explicit PackageWriter(PackageWriterOptions options = {});

    void AddAsset(PackageWriterAsset asset);
    // A document of that kind (1 boot manifest, 2 project settings, 3 window icons); kinds are unique.
    void AddDocument(uint32_t kind, std::string_view bytes);
    // Interns a string of the STRS table and returns its index; equal texts share one index.
    uint32_t AddString(std::string_view text);
    // A section this writer does not know, appended after its own; the reader skips unknown tags.
    void AddRawSection(uint32_t tag, std::vector<uint8_t> bytes, uint32_t elementCount = 0, uint32_t elementSize = 0);

    // False with a message when the assets cannot form a package (duplicate guids or document kinds,
    // a dependency outside the package, a streamed region asked to compress, limits of the format).
    bool Build(std::vector<uint8_t>& out, std::string& error, PackageWriterLayout* layout = nullptr) const;
    bool WriteFile(const std::string& path, std::string& error) const;

private:
    struct RawSection
    {
        uint32_t Tag;
        std::vector<uint8_t> Bytes;
        uint32_t ElementCount;
        uint32_t ElementSize;
    };
    struct Document
    {
        uint32_t Kind;
        std::string Bytes;
    };

    PackageWriterOptions Options;
    std::vector<PackageWriterAsset> Assets;
    std::vector<Document> Documents;
    std::vector<std::string> Strings;
    std::unordered_map<std::string, uint32_t> StringIndex;
    std::vector<RawSection> RawSections;
};

// Recomputes the CRC-32C of a 4096-byte superblock after its fields were changed in place.
void SealPackageSuperblock(uint8_t* superblock);
} // namespace Quillfern

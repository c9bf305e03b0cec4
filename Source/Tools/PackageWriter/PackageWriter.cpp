// Package writer. The file is built in memory: page bytes first (compressed per page where LZ4 pays),
// then the TOC with every section 8-aligned, then the superblock that points at both and is sealed
// with its checksum last.
#include <Quillfern/Tools/PackageWriter.h>

#include <fmt/format.h>
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace Quillfern
{
namespace
{
constexpr uint64_t U32Max = std::numeric_limits<uint32_t>::max();

template <typename T> void Append(std::vector<uint8_t>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + length);
}

bool GuidLess(const Guid& left, const Guid& right)
{
    return left.B != right.B ? left.B < right.B : left.A < right.A;
}

struct PendingSection
{
    uint32_t Tag;
    std::vector<uint8_t> Bytes;
    uint32_t ElementCount;
    uint32_t ElementSize;
};

// Compresses one page; false when storing it as is is the better (or the only valid) choice: the
// reader accepts a compressed page only when it is smaller and expands at most 255 times.
bool CompressPage(const uint8_t* raw, uint32_t rawSize, bool high, std::vector<uint8_t>& scratch, uint32_t& stored)
{
    if (rawSize == 0 || rawSize > uint32_t(LZ4_MAX_INPUT_SIZE))
        return false;
    scratch.resize(size_t(LZ4_compressBound(int(rawSize))));
    const int written =
        high ? LZ4_compress_HC(reinterpret_cast<const char*>(raw), reinterpret_cast<char*>(scratch.data()), int(rawSize),
                               int(scratch.size()), LZ4HC_CLEVEL_DEFAULT)
             : LZ4_compress_default(reinterpret_cast<const char*>(raw), reinterpret_cast<char*>(scratch.data()),
                                    int(rawSize), int(scratch.size()));
    if (written <= 0 || uint32_t(written) >= rawSize || uint64_t(rawSize) > PackageMaxExpansion * uint64_t(written))
        return false;
    stored = uint32_t(written);
    return true;
}
} // namespace

PackageWriter::PackageWriter(PackageWriterOptions options) : Options(options) {}

void PackageWriter::AddAsset(PackageWriterAsset asset) { Assets.push_back(std::move(asset)); }

void PackageWriter::AddDocument(uint32_t kind, std::string_view bytes) { Documents.push_back({kind, std::string(bytes)}); }

uint32_t PackageWriter::AddString(std::string_view text)
{
    auto [it, inserted] = StringIndex.try_emplace(std::string(text), uint32_t(Strings.size()));
    if (inserted)
        Strings.emplace_back(text);
    return it->second;
}

void PackageWriter::AddRawSection(uint32_t tag, std::vector<uint8_t> bytes, uint32_t elementCount, uint32_t elementSize)
{
    RawSections.push_back({tag, std::move(bytes), elementCount, elementSize});
}

bool PackageWriter::Build(std::vector<uint8_t>& out, std::string& error, PackageWriterLayout* layout) const
{
    out.clear();
    if (Options.PageSize == 0)
    {
        error = "the page size is 0";
        return false;
    }
    if (Assets.size() > U32Max - 1)
    {
        error = fmt::format("{} assets are more than a package indexes", Assets.size());
        return false;
    }

    // IDX0 order: second word, then first.
    std::vector<const PackageWriterAsset*> order;
    order.reserve(Assets.size());
    for (const PackageWriterAsset& asset : Assets)
        order.push_back(&asset);
    std::sort(order.begin(), order.end(),
              [](const PackageWriterAsset* l, const PackageWriterAsset* r) { return GuidLess(l->Id, r->Id); });
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i - 1]->Id == order[i]->Id)
        {
            error = fmt::format("two assets share the guid {:016x}-{:016x}", order[i]->Id.A, order[i]->Id.B);
            return false;
        }

    std::vector<uint64_t> typeHashes;
    for (const PackageWriterAsset* asset : order)
        typeHashes.push_back(asset->TypeHash);
    std::sort(typeHashes.begin(), typeHashes.end());
    typeHashes.erase(std::unique(typeHashes.begin(), typeHashes.end()), typeHashes.end());
    if (typeHashes.size() > 65536)
    {
        error = fmt::format("{} asset types are more than a 16-bit type index addresses", typeHashes.size());
        return false;
    }

    // Page bytes, laid out in region order; their file offsets are fixed once the layout is known.
    std::vector<uint8_t> pageBytes;
    std::vector<PackagePageEntry> pages;      // FileOffset relative to the page area for now
    std::vector<PackageRegionEntry> regions;
    std::vector<uint8_t> descriptors;
    std::vector<PackageIndexEntry> index;
    std::vector<uint8_t> scratch;
    bool anyName = false;
    for (const PackageWriterAsset* asset : order)
    {
        PackageIndexEntry entry{};
        entry.GuidA = asset->Id.A;
        entry.GuidB = asset->Id.B;
        if (descriptors.size() + asset->Descriptor.size() > U32Max)
        {
            error = "the descriptors pass the 4 GiB a package addresses";
            return false;
        }
        entry.DescriptorOffset = uint32_t(descriptors.size());
        entry.DescriptorLength = uint32_t(asset->Descriptor.size());
        descriptors.insert(descriptors.end(), asset->Descriptor.begin(), asset->Descriptor.end());
        entry.TypeIndex = uint16_t(std::lower_bound(typeHashes.begin(), typeHashes.end(), asset->TypeHash) -
                                   typeHashes.begin());
        entry.RegionIndex = PackageNoRegion;
        anyName = anyName || !asset->Name.empty();

        if (asset->HasRegion)
        {
            if (asset->Streamed && asset->Codec != PackageCodec::None)
            {
                error = fmt::format("asset {:016x}-{:016x} is streamed and compressed (streamed regions are stored)",
                                    asset->Id.A, asset->Id.B);
                return false;
            }
            if (regions.size() >= U32Max)
            {
                error = "more regions than a package indexes";
                return false;
            }
            PackageRegionEntry region{};
            region.RawSize = asset->Payload.size();
            region.FirstPage = uint32_t(pages.size());
            region.Codec = uint8_t(asset->Codec);
            region.Storage = asset->Streamed ? PackageStorageStreamed : PackageStorageLoaded;
            const uint8_t* payload = asset->Payload.data();
            for (uint64_t at = 0; at < asset->Payload.size(); at += Options.PageSize)
            {
                const uint32_t rawSize = uint32_t(std::min<uint64_t>(Options.PageSize, asset->Payload.size() - at));
                PackagePageEntry page{};
                page.FileOffset = pageBytes.size();
                page.RawSize = rawSize;
                uint32_t stored = 0;
                if (asset->Codec == PackageCodec::Lz4Block &&
                    CompressPage(payload + at, rawSize, Options.HighCompression, scratch, stored))
                {
                    page.StoredSize = stored;
                    AppendBytes(pageBytes, scratch.data(), stored);
                }
                else
                {
                    page.StoredSize = rawSize;
                    AppendBytes(pageBytes, payload + at, rawSize);
                }
                pages.push_back(page);
                if (pages.size() > U32Max)
                {
                    error = "more pages than a package indexes";
                    return false;
                }
            }
            region.PageCount = uint32_t(pages.size() - region.FirstPage);
            entry.RegionIndex = uint32_t(regions.size());
            regions.push_back(region);
        }
        index.push_back(entry);
    }

    std::vector<Guid> assetOrder;
    for (const PackageWriterAsset* asset : order)
        assetOrder.push_back(asset->Id);
    auto positionOf = [&](const Guid& guid) -> uint32_t {
        auto it = std::lower_bound(assetOrder.begin(), assetOrder.end(), guid, GuidLess);
        return it != assetOrder.end() && *it == guid ? uint32_t(it - assetOrder.begin()) : PackageReader::NotFound;
    };

    // DEPS: CSR offsets, then 8-byte edges.
    std::vector<uint32_t> dependencyOffsets{0};
    std::vector<PackageDependencyEdge> edges;
    for (const PackageWriterAsset* asset : order)
    {
        for (const Guid& target : asset->Dependencies)
        {
            const uint32_t position = positionOf(target);
            if (position == PackageReader::NotFound)
            {
                error = fmt::format("asset {:016x}-{:016x} depends on {:016x}-{:016x}, which the package doesn't hold",
                                    asset->Id.A, asset->Id.B, target.A, target.B);
                return false;
            }
            edges.push_back({position, 0});
        }
        if (edges.size() > U32Max)
        {
            error = "more dependency edges than a package indexes";
            return false;
        }
        dependencyOffsets.push_back(uint32_t(edges.size()));
    }

    std::vector<Document> documents = Documents;
    std::sort(documents.begin(), documents.end(), [](const Document& l, const Document& r) { return l.Kind < r.Kind; });
    for (size_t i = 1; i < documents.size(); ++i)
        if (documents[i - 1].Kind == documents[i].Kind)
        {
            error = fmt::format("two documents of kind {}", documents[i].Kind);
            return false;
        }

    // Sections in TOC order.
    std::vector<PendingSection> sections;
    {
        PendingSection section{PackageTagIndex, {}, uint32_t(index.size()), sizeof(PackageIndexEntry)};
        AppendBytes(section.Bytes, index.data(), index.size() * sizeof(PackageIndexEntry));
        sections.push_back(std::move(section));
    }
    {
        PendingSection section{PackageTagTypes, {}, uint32_t(typeHashes.size()), sizeof(PackageTypeEntry)};
        for (uint64_t hash : typeHashes)
        {
            PackageTypeEntry type{};
            type.TypeHash = hash;
            type.RecordVersion = Options.TypeRecordVersion;
            Append(section.Bytes, type);
        }
        sections.push_back(std::move(section));
    }
    sections.push_back({PackageTagDescriptors, descriptors, 0, 0});
    {
        PendingSection section{PackageTagRegions, {}, uint32_t(regions.size()), sizeof(PackageRegionEntry)};
        AppendBytes(section.Bytes, regions.data(), regions.size() * sizeof(PackageRegionEntry));
        sections.push_back(std::move(section));
    }
    const size_t pageSectionIndex = sections.size();
    sections.push_back({PackageTagPages, {}, uint32_t(pages.size()), sizeof(PackagePageEntry)});
    {
        PendingSection section{PackageTagDependencies, {}, 0, 0};
        AppendBytes(section.Bytes, dependencyOffsets.data(), dependencyOffsets.size() * 4);
        AppendBytes(section.Bytes, edges.data(), edges.size() * sizeof(PackageDependencyEdge));
        sections.push_back(std::move(section));
    }
    uint64_t optionalSections = 0;
    if (anyName)
    {
        optionalSections |= PackageOptionalNames;
        PendingSection section{PackageTagNames, {}, 0, 0};
        std::vector<uint8_t> bytes;
        uint64_t offset = 0;
        Append(section.Bytes, uint32_t(0));
        for (const PackageWriterAsset* asset : order)
        {
            offset += asset->Name.size();
            if (offset > U32Max)
            {
                error = "the asset names pass the 4 GiB a package addresses";
                return false;
            }
            Append(section.Bytes, uint32_t(offset));
            AppendBytes(bytes, asset->Name.data(), asset->Name.size());
        }
        section.Bytes.insert(section.Bytes.end(), bytes.begin(), bytes.end());
        sections.push_back(std::move(section));
    }
    if (!Strings.empty())
    {
        optionalSections |= PackageOptionalStrings;
        PendingSection section{PackageTagStrings, {}, 0, 0};
        Append(section.Bytes, uint32_t(Strings.size()));
        uint64_t offset = 0;
        Append(section.Bytes, uint32_t(0));
        for (const std::string& text : Strings)
        {
            offset += text.size();
            if (offset > U32Max)
            {
                error = "the string table passes the 4 GiB a package addresses";
                return false;
            }
            Append(section.Bytes, uint32_t(offset));
        }
        for (const std::string& text : Strings)
            AppendBytes(section.Bytes, text.data(), text.size());
        sections.push_back(std::move(section));
    }
    if (!documents.empty())
    {
        optionalSections |= PackageOptionalDocuments;
        PendingSection section{PackageTagDocuments, {}, uint32_t(documents.size()), sizeof(PackageDocumentEntry)};
        uint64_t offset = documents.size() * sizeof(PackageDocumentEntry);
        for (const Document& document : documents)
        {
            if (offset + document.Bytes.size() > U32Max)
            {
                error = "the documents pass the 4 GiB a package addresses";
                return false;
            }
            Append(section.Bytes, PackageDocumentEntry{document.Kind, 0, uint32_t(offset), uint32_t(document.Bytes.size())});
            offset += document.Bytes.size();
        }
        for (const Document& document : documents)
            AppendBytes(section.Bytes, document.Bytes.data(), document.Bytes.size());
        sections.push_back(std::move(section));
    }
    for (const RawSection& raw : RawSections)
        sections.push_back({raw.Tag, raw.Bytes, raw.ElementCount, raw.ElementSize});
    if (sections.size() > 0xFFFF)
    {
        error = "more sections than a TOC lists";
        return false;
    }

    // File layout. The PAGE section's size is known before the page offsets are, so the TOC size is
    // fixed first and the page entries are written into their slot afterwards.
    sections[pageSectionIndex].Bytes.resize(pages.size() * sizeof(PackagePageEntry));
    uint64_t tocSize = sections.size() * sizeof(PackageTocEntry);
    std::vector<uint64_t> sectionOffsets;
    for (const PendingSection& section : sections)
    {
        tocSize = (tocSize + 7) & ~uint64_t(7);
        sectionOffsets.push_back(tocSize);
        tocSize += section.Bytes.size();
    }
    tocSize = (tocSize + 7) & ~uint64_t(7);
    if (tocSize > U32Max)
    {
        error = "the table of contents passes the 4 GiB a package addresses";
        return false;
    }
    const uint64_t tocOffset = Options.PagesAfterToc ? PackageHeaderSize
                                                     : ((PackageHeaderSize + pageBytes.size() + 7) & ~uint64_t(7));
    const uint64_t dataOffset = Options.PagesAfterToc ? tocOffset + tocSize : PackageHeaderSize;
    for (PackagePageEntry& page : pages)
        page.FileOffset += dataOffset;
    if (!pages.empty())
        std::memcpy(sections[pageSectionIndex].Bytes.data(), pages.data(), pages.size() * sizeof(PackagePageEntry));

    std::vector<uint8_t> toc;
    toc.reserve(tocSize);
    for (size_t i = 0; i < sections.size(); ++i)
    {
        const PendingSection& section = sections[i];
        Append(toc, PackageTocEntry{section.Tag, 0, sectionOffsets[i], section.Bytes.size(), section.ElementCount,
                                    section.ElementSize});
    }
    for (size_t i = 0; i < sections.size(); ++i)
    {
        toc.resize(sectionOffsets[i], 0);
        toc.insert(toc.end(), sections[i].Bytes.begin(), sections[i].Bytes.end());
    }
    toc.resize(tocSize, 0);

    const uint64_t totalSize = Options.PagesAfterToc ? dataOffset + pageBytes.size() : tocOffset + tocSize;
    auto superblock = std::make_unique<PackageSuperblock>();
    std::memset(superblock.get(), 0, sizeof(PackageSuperblock));
    std::memcpy(superblock->Magic, PackageMagic, sizeof(PackageMagic));
    superblock->MajorVersion = PackageFormatMajor;
    superblock->MinorVersion = Options.MinorVersion;
    superblock->HeaderSize = PackageHeaderSize;
    superblock->OptionalSections = optionalSections;
    superblock->TotalSize = totalSize;
    superblock->TocOffset = tocOffset;
    superblock->TocStoredSize = uint32_t(tocSize);
    superblock->TocRawSize = uint32_t(tocSize);
    superblock->SectionCount = uint16_t(sections.size());
    superblock->AssetCount = uint32_t(index.size());
    superblock->DataAreaOffset = dataOffset;
    superblock->DataAreaSize = pageBytes.size();
    superblock->RegionCount = uint32_t(regions.size());
    superblock->PageCount = uint32_t(pages.size());
    superblock->EngineStamp = Options.EngineStamp;
    SealPackageSuperblock(reinterpret_cast<uint8_t*>(superblock.get()));

    out.reserve(totalSize);
    AppendBytes(out, superblock.get(), sizeof(PackageSuperblock));
    if (Options.PagesAfterToc)
    {
        out.insert(out.end(), toc.begin(), toc.end());
        out.insert(out.end(), pageBytes.begin(), pageBytes.end());
    }
    else
    {
        out.insert(out.end(), pageBytes.begin(), pageBytes.end());
        out.resize(tocOffset, 0);
        out.insert(out.end(), toc.begin(), toc.end());
    }
    if (layout != nullptr)
    {
        layout->TocOffset = tocOffset;
        layout->DataAreaOffset = dataOffset;
        layout->DataAreaSize = pageBytes.size();
        layout->AssetOrder = std::move(assetOrder);
    }
    return true;
}

bool PackageWriter::WriteFile(const std::string& path, std::string& error) const
{
    std::vector<uint8_t> bytes;
    if (!Build(bytes, error))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        error = fmt::format("'{}' couldn't be opened for writing", path);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        error = fmt::format("'{}' couldn't be written", path);
        std::remove(path.c_str()); // a truncated package would only fail later, with a less clear message
        return false;
    }
    return true;
}

void SealPackageSuperblock(uint8_t* superblock)
{
    const uint32_t checksum = Crc32c(superblock, PackageChecksumOffset);
    std::memcpy(superblock + PackageChecksumOffset, &checksum, 4);
}
} // namespace Quillfern

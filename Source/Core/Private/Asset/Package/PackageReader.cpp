// Opening and validating a package: the superblock, the required features and the whole table of
// contents are checked, in a fixed order, before any section is used. The first failing check gives
// the message; every later lookup may then rely on what was checked here.
#include "PackageReaderState.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <new>

namespace Quillfern
{
namespace
{
// Stamped into every package the matching build cooks; a package from another build has other
// record layouts and must not be read.
constexpr uint64_t EngineStamp = 0xF83C910108B27F83ull;

constexpr uint32_t TocEntrySize = sizeof(PackageTocEntry);

const char* RequiredFeatureName(uint64_t features)
{
    switch (std::countr_zero(features))
    {
    case 0:
        return "MphfIndex";
    case 1:
        return "ExternalPages";
    case 2:
        return "EncryptedPages";
    case 3:
        return "VariableSizePages";
    default:
        return "an unnamed required feature";
    }
}

PackageTocEntry LoadTocEntry(const uint8_t* tocStart, uint32_t index)
{
    PackageTocEntry entry;
    std::memcpy(&entry, tocStart + uint64_t(index) * TocEntrySize, sizeof(entry));
    return entry;
}

// (second word, first word) order of the index.
bool IndexLess(const PackageIndexEntry& left, const PackageIndexEntry& right)
{
    return left.GuidB != right.GuidB ? left.GuidB < right.GuidB : left.GuidA < right.GuidA;
}
} // namespace

PackageReader::PackageReader() : State(new Impl) {}

PackageReader::~PackageReader() { delete State; }

uint64_t PackageReader::GetExpectedEngineStamp() { return EngineStamp; }

void PackageReader::Reset() { *State = Impl{}; }

bool PackageReader::Open(const std::string& path, std::string& error)
{
    Reset();
    Impl& s = *State;
    if (!s.File.Open(path, false))
    {
        error = fmt::format("'{}' couldn't be opened for reading", path);
        return false;
    }
    const uint64_t fileSize = s.File.GetSize();
    if (fileSize < PackageHeaderSize)
    {
        error = fmt::format("'{}' is {} bytes (smaller than a superblock)", path, fileSize);
        Reset();
        return false;
    }

    MemoryBlock header(PackageHeaderSize, MemoryTag::Core);
    if (!s.File.ReadAt(0, header.Data(), PackageHeaderSize))
    {
        error = fmt::format("'{}' couldn't be read", path);
        Reset();
        return false;
    }
    s.View = header.Data();
    s.ViewLength = PackageHeaderSize;
    s.FileSize = fileSize;
    if (!ValidateSuperblock(path, error))
    {
        Reset();
        return false;
    }

    // The superblock check put the TOC inside the file. A TOC ending inside the superblock still gets a
    // view of the whole superblock, so the second validation never reads past the view.
    const PackageSuperblock& superblock = s.Superblock();
    const uint64_t viewLength = std::max<uint64_t>(superblock.TocOffset + superblock.TocRawSize, PackageHeaderSize);
    MemoryBlock view;
    try
    {
        view.Reset(viewLength, MemoryTag::Core);
    }
    catch (const std::bad_alloc&)
    {
        error = fmt::format("'{}' couldn't be read", path);
        Reset();
        return false;
    }
    if (!s.File.ReadAt(0, view.Data(), viewLength))
    {
        error = fmt::format("'{}' couldn't be read", path);
        Reset();
        return false;
    }

    s.Opening = true;
    const bool mounted = Mount(view.Data(), viewLength, fileSize, path, error);
    State->Opening = false;
    if (!mounted)
        return false; // Mount has reset the reader
    State->ViewStorage = std::move(view); // the block's bytes, and so every section pointer, stay put
    return true;
}

bool PackageReader::Mount(const uint8_t* view, uint64_t viewLength, uint64_t fileSize, const std::string& path,
                          std::string& error)
{
    if (State->Opening)
    {
        ReadOnlyFile file = std::move(State->File);
        Reset();
        State->File = std::move(file);
    }
    else
    {
        Reset(); // a view mounted from memory has no file behind it
    }

    if (reinterpret_cast<uintptr_t>(view) % 8 != 0)
    {
        error = fmt::format("'{}' is at an address that isn't 8-aligned", path);
        Reset();
        return false;
    }
    Impl& s = *State;
    s.View = view;
    s.ViewLength = view != nullptr ? viewLength : 0;
    s.FileSize = fileSize;
    if (!ValidateSuperblock(path, error) || !CheckRequiredFeatures(error) || !ValidateToc(error))
    {
        Reset();
        return false;
    }
    s.BuildBuckets();
    s.Mounted = true;
    return true;
}

bool PackageReader::ValidateSuperblock(const std::string& path, std::string& error)
{
    const Impl& s = *State;
    // Everything below reads the superblock's 4096 bytes, which a short view does not hold.
    if (s.View == nullptr || s.ViewLength < PackageHeaderSize)
    {
        error = fmt::format("'{}' is {} bytes (smaller than a superblock)", path, s.ViewLength);
        return false;
    }
    const PackageSuperblock& superblock = s.Superblock();
    if (std::memcmp(superblock.Magic, PackageMagic, sizeof(PackageMagic)) != 0)
    {
        error = fmt::format("'{}' isn't a .qfpak (magic doesn't match)", path);
        return false;
    }
    if (superblock.HeaderSize != PackageHeaderSize)
    {
        error = fmt::format("superblock declares a {}-byte header (this build reads {})", superblock.HeaderSize,
                            PackageHeaderSize);
        return false;
    }
    if (Crc32c(s.View, PackageChecksumOffset) != superblock.Checksum)
    {
        error = fmt::format("'{}' has a corrupt superblock (crc32c mismatch)", path);
        return false;
    }
    if (superblock.MajorVersion != PackageFormatMajor)
    {
        error = fmt::format("package format version {}.{} (expected {}.x)", superblock.MajorVersion,
                            superblock.MinorVersion, PackageFormatMajor);
        return false;
    }
    if (superblock.TotalSize != s.FileSize)
    {
        error = fmt::format("'{}' says it is {} bytes and is {} (the build that wrote it was likely interrupted)", path,
                            superblock.TotalSize, s.FileSize);
        return false;
    }
    if (superblock.EngineStamp != GetExpectedEngineStamp())
    {
        error = fmt::format("'{}' was cooked by engine build {:016x} and this executable is engine build {:016x}. Both "
                            "stamps are captured when a build is configured: configure whichever side is behind "
                            "again (building again stamps the same value)",
                            path, superblock.EngineStamp, GetExpectedEngineStamp());
        return false;
    }
    if (superblock.TocOffset % 8 != 0)
    {
        error = fmt::format("the TOC starts at offset {} (not 8-aligned)", superblock.TocOffset);
        return false;
    }
    if (!s.InFile(superblock.TocOffset, superblock.TocStoredSize) ||
        !s.InFile(superblock.DataAreaOffset, superblock.DataAreaSize))
    {
        error = fmt::format("'{}' has a section that doesn't fit inside it", path);
        return false;
    }
    if (superblock.TocCodec != 0)
    {
        error = fmt::format("the TOC declares codec {} (unknown to this build)", superblock.TocCodec);
        return false;
    }
    if (superblock.TocStoredSize != superblock.TocRawSize)
    {
        error = "the TOC is codec None and its sizes disagree";
        return false;
    }
    return true;
}

bool PackageReader::CheckRequiredFeatures(std::string& error)
{
    const Impl& s = *State;
    if (s.View == nullptr || s.ViewLength < PackageHeaderSize)
    {
        error = "the package has no superblock to check";
        return false;
    }
    const uint64_t features = s.Superblock().RequiredFeatures;
    if (features == 0)
        return true;
    error = fmt::format("this package requires '{}' (not implemented in this build)", RequiredFeatureName(features));
    return false;
}

bool PackageReader::ValidateToc(std::string& error)
{
    Impl& s = *State;
    if (s.View == nullptr || s.ViewLength < PackageHeaderSize)
    {
        error = "the package has no superblock to check";
        return false;
    }
    const PackageSuperblock& superblock = s.Superblock();
    const uint64_t rawSize = superblock.TocRawSize;
    if (!s.InView(superblock.TocOffset, rawSize))
    {
        error = fmt::format("the TOC at offset {} runs past the {} bytes this mount holds", superblock.TocOffset,
                            s.ViewLength);
        return false;
    }
    const uint32_t sectionCount = superblock.SectionCount;
    if (sectionCount == 0 || uint64_t(sectionCount) * TocEntrySize > rawSize)
    {
        error = fmt::format("the TOC declares {} section(s) (don't fit in {} bytes)", sectionCount, rawSize);
        return false;
    }
    const uint8_t* toc = s.View + superblock.TocOffset;

    for (uint32_t i = 0; i < sectionCount; ++i)
    {
        const PackageTocEntry entry = LoadTocEntry(toc, i);
        if (entry.Offset > rawSize || entry.Size > rawSize - entry.Offset)
        {
            error = fmt::format("section {} of the TOC doesn't fit inside it", i);
            return false;
        }
        if (entry.ElementSize != 0 && uint64_t(entry.ElementCount) * entry.ElementSize > entry.Size)
        {
            error = fmt::format("section {} says {} element(s) of {} bytes in {}", i, entry.ElementCount,
                                entry.ElementSize, entry.Size);
            return false;
        }
    }

    // The first entry of a tag counts; unknown tags are skipped.
    constexpr uint32_t requiredTags[] = {PackageTagIndex,   PackageTagTypes, PackageTagDescriptors,
                                         PackageTagRegions, PackageTagPages, PackageTagDependencies};
    constexpr uint32_t optionalTags[] = {PackageTagNames, PackageTagStrings, PackageTagDocuments};
    PackageTocEntry required[6];
    PackageTocEntry optional[3];
    bool haveRequired[6] = {};
    bool haveOptional[3] = {};
    for (uint32_t i = 0; i < sectionCount; ++i)
    {
        const PackageTocEntry entry = LoadTocEntry(toc, i);
        for (size_t t = 0; t < 6; ++t)
            if (entry.Tag == requiredTags[t] && !haveRequired[t])
            {
                required[t] = entry;
                haveRequired[t] = true;
            }
        for (size_t t = 0; t < 3; ++t)
            if (entry.Tag == optionalTags[t] && !haveOptional[t])
            {
                optional[t] = entry;
                haveOptional[t] = true;
            }
    }
    for (bool present : haveRequired)
        if (!present)
        {
            error = "the TOC is missing a required section";
            return false;
        }
    for (const PackageTocEntry& entry : required)
        if (entry.Offset % 8 != 0)
        {
            error = fmt::format("a TOC section starts at offset {} (not 8-aligned)", entry.Offset);
            return false;
        }

    const PackageTocEntry& index = required[0];
    const PackageTocEntry& types = required[1];
    const PackageTocEntry& descriptors = required[2];
    const PackageTocEntry& regions = required[3];
    const PackageTocEntry& pages = required[4];
    const PackageTocEntry& dependencies = required[5];
    if (index.ElementCount != superblock.AssetCount || index.ElementSize != sizeof(PackageIndexEntry) ||
        regions.ElementCount != superblock.RegionCount || regions.ElementSize != sizeof(PackageRegionEntry) ||
        pages.ElementCount != superblock.PageCount || pages.ElementSize != sizeof(PackagePageEntry) ||
        types.ElementSize != sizeof(PackageTypeEntry))
    {
        error = "a section's element count or stride disagrees with the superblock";
        return false;
    }
    // View and TOC start are 8-aligned and so are these offsets: the records can be read in place.
    s.Index = reinterpret_cast<const PackageIndexEntry*>(toc + index.Offset);
    s.IndexCount = index.ElementCount;
    s.Types = reinterpret_cast<const PackageTypeEntry*>(toc + types.Offset);
    s.TypeCount = types.ElementCount;
    s.Regions = reinterpret_cast<const PackageRegionEntry*>(toc + regions.Offset);
    s.RegionCount = regions.ElementCount;
    s.Pages = reinterpret_cast<const PackagePageEntry*>(toc + pages.Offset);
    s.PageCount = pages.ElementCount;
    s.Descriptors = toc + descriptors.Offset;
    s.DescriptorSize = uint32_t(descriptors.Size);

    const uint64_t assetCount = superblock.AssetCount;
    const uint64_t offsetBytes = 4 * (assetCount + 1);
    if (dependencies.Size < offsetBytes || (dependencies.Size - offsetBytes) % 8 != 0)
    {
        error = "DEPS isn't a CSR of assetCount + 1 offsets followed by whole edges";
        return false;
    }
    s.DependencyOffsets = reinterpret_cast<const uint32_t*>(toc + dependencies.Offset);
    s.Edges = reinterpret_cast<const PackageDependencyEdge*>(toc + dependencies.Offset + offsetBytes);
    s.EdgeCount = uint32_t((dependencies.Size - offsetBytes) / 8);

    const uint64_t optionalSections = superblock.OptionalSections;
    if ((optionalSections & PackageOptionalNames) && haveOptional[0])
    {
        const PackageTocEntry& names = optional[0];
        if (names.Size < offsetBytes)
        {
            error = "NAMS is shorter than its offset array";
            return false;
        }
        s.NameOffsets = toc + names.Offset;
        s.NameBytes = toc + names.Offset + offsetBytes;
        s.NameBytesLength = uint32_t(names.Size - offsetBytes);
    }
    if ((optionalSections & PackageOptionalStrings) && haveOptional[1])
    {
        const PackageTocEntry& strings = optional[1];
        const uint64_t count = strings.Size >= 4 ? LoadU32(toc + strings.Offset) : 0;
        if (strings.Size < 4 || strings.Size < 4 * count + 8)
        {
            error = fmt::format("STRS is malformed: {} bytes don't hold the table they declare", strings.Size);
            return false;
        }
        s.Strings.Offsets = toc + strings.Offset + 4;
        s.Strings.Count = uint32_t(count);
        s.Strings.Bytes = toc + strings.Offset + 4 * count + 8;
        s.Strings.BytesLength = uint32_t(strings.Size - (4 * count + 8));
    }
    if ((optionalSections & PackageOptionalDocuments) && haveOptional[2])
        if (!ValidateDocs(toc, optional[2], error))
            return false;

    for (uint32_t i = 1; i < s.IndexCount; ++i)
        if (!IndexLess(s.Index[i - 1], s.Index[i]))
        {
            error = fmt::format("IDX0 isn't strictly sorted at entry {}", i);
            return false;
        }

    for (uint32_t i = 0; i < s.IndexCount; ++i)
    {
        const PackageIndexEntry& entry = s.Index[i];
        if (entry.TypeIndex >= s.TypeCount)
        {
            error = fmt::format("asset {} uses type {}, but there are only {}", i, entry.TypeIndex, s.TypeCount);
            return false;
        }
        if (uint64_t(entry.DescriptorOffset) + entry.DescriptorLength > s.DescriptorSize)
        {
            error = fmt::format("asset {}'s descriptor doesn't fit in DESC", i);
            return false;
        }
        if (entry.RegionIndex == PackageNoRegion)
            continue;
        if (entry.RegionIndex >= s.RegionCount)
        {
            error = fmt::format("asset {} uses region {}, but there are only {}", i, entry.RegionIndex, s.RegionCount);
            return false;
        }
        const PackageRegionEntry& region = s.Regions[entry.RegionIndex];
        if (uint64_t(region.FirstPage) + region.PageCount > s.PageCount)
        {
            error = fmt::format("region {} runs past the page table", entry.RegionIndex);
            return false;
        }
    }

    for (uint32_t e = 0; e < s.EdgeCount; ++e)
        if (s.Edges[e].Target >= assetCount)
        {
            error = fmt::format("dependency edge {} points at asset {} (only {} exist)", e, s.Edges[e].Target,
                                assetCount);
            return false;
        }
    if ((assetCount != 0 || s.EdgeCount != 0) && s.DependencyOffsets[assetCount] != s.EdgeCount)
    {
        error = "the CSR sentinel doesn't mark the end of the edge array";
        return false;
    }
    return true;
}

bool PackageReader::ValidateDocs(const uint8_t* tocStart, const PackageTocEntry& docs, std::string& error)
{
    Impl& s = *State;
    // Entries are read in place, so the section must be aligned for them and lie inside the view.
    bool inView = false;
    const uintptr_t viewStart = reinterpret_cast<uintptr_t>(s.View);
    const uintptr_t at = reinterpret_cast<uintptr_t>(tocStart);
    if (tocStart != nullptr && s.View != nullptr && at >= viewStart && at - viewStart <= s.ViewLength)
    {
        const uint64_t room = s.ViewLength - (at - viewStart);
        inView = docs.Offset <= room && docs.Size <= room - docs.Offset;
    }
    if (docs.Offset % 8 != 0 || docs.ElementSize != sizeof(PackageDocumentEntry) || !inView ||
        uint64_t(docs.ElementCount) * sizeof(PackageDocumentEntry) > docs.Size || (at + docs.Offset) % 8 != 0)
    {
        error = "DOCS isn't an 8-aligned array of document entries";
        return false;
    }
    const auto* entries = reinterpret_cast<const PackageDocumentEntry*>(tocStart + docs.Offset);
    const uint64_t count = docs.ElementCount;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (i > 0 && entries[i].Kind <= entries[i - 1].Kind)
        {
            error = fmt::format("DOCS isn't strictly ascending by kind at entry {}", i);
            return false;
        }
        if (entries[i].Offset < count * sizeof(PackageDocumentEntry) || entries[i].Offset > docs.Size ||
            entries[i].Length > docs.Size - entries[i].Offset)
        {
            error = fmt::format("document {} of DOCS doesn't fit inside the section", i);
            return false;
        }
    }
    s.Documents = entries;
    s.DocumentCount = docs.ElementCount;
    s.DocumentsStart = tocStart + docs.Offset;
    return true;
}

bool PackageReader::ValidateTypeVersions(const std::string& path, std::string& error)
{
    const Impl& s = *State;
    for (uint32_t t = 0; t < s.TypeCount; ++t)
        if (s.Types[t].RecordVersion != PackageTypeRecordVersion)
        {
            error = fmt::format("'{}' has type {:#x} at record version {} (this build reads {})", path,
                                s.Types[t].TypeHash, s.Types[t].RecordVersion, PackageTypeRecordVersion);
            Reset();
            return false;
        }
    return true;
}
} // namespace Quillfern

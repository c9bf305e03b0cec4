#pragma once
// On-disk layout of a content package (.qfpak). All integers are little-endian; the records below are
// the exact byte images of the file's structures, so a validated view can be read through them.
//
// File: a 4096-byte superblock at offset 0, page bytes anywhere after it, and a table of contents (TOC)
// at the offset the superblock names: section-count entries of 32 bytes followed by the sections'
// contents, each section placed relative to the TOC start.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace Quillfern
{
static_assert(std::endian::native == std::endian::little, "package records are read in place as little-endian");

inline constexpr uint8_t PackageMagic[8] = {'Q', 'F', 'N', 'P', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr uint32_t PackageHeaderSize = 4096;
inline constexpr uint16_t PackageFormatMajor = 1;
// Offset of the superblock's CRC-32C, which covers every byte before it.
inline constexpr uint32_t PackageChecksumOffset = 4092;
inline constexpr uint16_t PackageTypeRecordVersion = 11;
inline constexpr uint32_t PackageNoRegion = 0xFFFFFFFFu;
// A compressed page never expands more than this (the LZ4 block format's best ratio).
inline constexpr uint64_t PackageMaxExpansion = 255;

// Required features: a package setting any of these bits is refused by this build.
enum class PackageFeature : uint64_t
{
    MphfIndex = 1ull << 0,
    ExternalPages = 1ull << 1,
    EncryptedPages = 1ull << 2,
    VariableSizePages = 1ull << 3,
};

// Optional-section bits: the section may be present; without its bit a present section is ignored.
inline constexpr uint64_t PackageOptionalNames = 1ull << 0;
inline constexpr uint64_t PackageOptionalStrings = 1ull << 3;
inline constexpr uint64_t PackageOptionalDocuments = 1ull << 4;

enum class PackageCodec : uint8_t
{
    None = 0,
    Lz4Block = 1,
};

// Storage byte of a region: a streamed region is left in the file for its asset to read itself.
inline constexpr uint8_t PackageStorageStreamed = 2;
inline constexpr uint8_t PackageStorageLoaded = 0;

enum class PackageDocumentKind : uint32_t
{
    BootManifest = 1,
    ProjectSettings = 2,
    WindowIcons = 3,
};

// Section tags as the four ASCII bytes read in file order into a little-endian u32.
constexpr uint32_t PackageTag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}
inline constexpr uint32_t PackageTagIndex = PackageTag("IDX0");
inline constexpr uint32_t PackageTagTypes = PackageTag("TYPE");
inline constexpr uint32_t PackageTagDescriptors = PackageTag("DESC");
inline constexpr uint32_t PackageTagRegions = PackageTag("PLDM");
inline constexpr uint32_t PackageTagPages = PackageTag("PAGE");
inline constexpr uint32_t PackageTagDependencies = PackageTag("DEPS");
inline constexpr uint32_t PackageTagNames = PackageTag("NAMS");
inline constexpr uint32_t PackageTagStrings = PackageTag("STRS");
inline constexpr uint32_t PackageTagDocuments = PackageTag("DOCS");

struct PackageSuperblock
{
    uint8_t Magic[8];
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t HeaderSize;
    uint64_t RequiredFeatures;
    uint64_t OptionalSections;
    uint64_t TotalSize;
    uint64_t TocOffset;
    uint32_t TocStoredSize;
    uint32_t TocRawSize;
    uint8_t TocCodec;
    uint8_t Reserved57;
    uint16_t SectionCount;
    uint32_t AssetCount;
    uint64_t DataAreaOffset;
    uint64_t DataAreaSize;
    uint32_t RegionCount;
    uint32_t PageCount;
    uint8_t Reserved88[16];
    uint64_t EngineStamp;
    uint8_t Reserved112[3980];
    uint32_t Checksum;
};
static_assert(sizeof(PackageSuperblock) == PackageHeaderSize);
static_assert(offsetof(PackageSuperblock, SectionCount) == 58 && offsetof(PackageSuperblock, AssetCount) == 60);
static_assert(offsetof(PackageSuperblock, EngineStamp) == 104 && offsetof(PackageSuperblock, Checksum) == 4092);

struct PackageTocEntry
{
    uint32_t Tag;
    uint32_t Reserved;
    uint64_t Offset; // from the TOC start
    uint64_t Size;
    uint32_t ElementCount;
    uint32_t ElementSize; // 0: not an array
};
static_assert(sizeof(PackageTocEntry) == 32);

// IDX0: one per asset, strictly ascending by (GuidB, GuidA).
struct PackageIndexEntry
{
    uint64_t GuidA; // the word printed first in a guid's text form
    uint64_t GuidB;
    uint32_t DescriptorOffset; // inside DESC
    uint32_t DescriptorLength;
    uint32_t RegionIndex; // PackageNoRegion: no bulk bytes
    uint16_t TypeIndex;
    uint8_t Reserved[10];
};
static_assert(sizeof(PackageIndexEntry) == 40 && offsetof(PackageIndexEntry, TypeIndex) == 28);

struct PackageTypeEntry
{
    uint64_t TypeHash; // FNV-1a 64 of the asset class name
    uint16_t RecordVersion;
    uint8_t Reserved[14];
};
static_assert(sizeof(PackageTypeEntry) == 24);

// PLDM: a region is PageCount consecutive PAGE entries from FirstPage; its bytes are their raw bytes.
struct PackageRegionEntry
{
    uint64_t RawSize;
    uint32_t FirstPage;
    uint32_t PageCount;
    uint32_t Reserved16;
    uint8_t Codec;
    uint8_t Storage;
    uint16_t Reserved22;
};
static_assert(sizeof(PackageRegionEntry) == 24 && offsetof(PackageRegionEntry, Codec) == 20);

// PAGE: StoredSize == RawSize means stored as is; smaller means one LZ4 block.
struct PackagePageEntry
{
    uint64_t FileOffset;
    uint32_t StoredSize;
    uint32_t RawSize;
};
static_assert(sizeof(PackagePageEntry) == 16);

// DEPS edge; the second word is not read.
struct PackageDependencyEdge
{
    uint32_t Target; // IDX0 position
    uint32_t Reserved;
};
static_assert(sizeof(PackageDependencyEdge) == 8);

struct PackageDocumentEntry
{
    uint32_t Kind;
    uint32_t Reserved;
    uint32_t Offset; // from the DOCS section start
    uint32_t Length; // 0: absent
};
static_assert(sizeof(PackageDocumentEntry) == 16);

// CRC-32C (Castagnoli, reflected 0x82F63B78, initial and final XOR 0xFFFFFFFF). Pass the previous
// result as `crc` to continue over further bytes; 0 starts a new checksum.
uint32_t Crc32c(const void* data, size_t length, uint32_t crc = 0);
} // namespace Quillfern

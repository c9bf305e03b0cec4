#pragma once
// State of a PackageReader. Every section pointer points into the view and is set only after the
// section passed its checks; a reset returns all of it to this zeroed form.

#include <Quillfern/Core/PackageReader.h>

#include <Quillfern/Core/File.h>

#include <cstring>

namespace Quillfern
{
struct PackageReader::Impl
{
    const uint8_t* View = nullptr;
    uint64_t ViewLength = 0;
    uint64_t FileSize = 0;
    MemoryBlock ViewStorage; // owns View when the reader opened the file itself
    ReadOnlyFile File; // open while mounted through Open; closed for a view mounted from memory
    bool Mounted = false;
    bool Opening = false; // Open is mounting its own view and keeps the file it opened

    const PackageIndexEntry* Index = nullptr;
    uint32_t IndexCount = 0;
    const PackageTypeEntry* Types = nullptr;
    uint32_t TypeCount = 0;
    const PackageRegionEntry* Regions = nullptr;
    uint32_t RegionCount = 0;
    const PackagePageEntry* Pages = nullptr;
    uint32_t PageCount = 0;
    const uint8_t* Descriptors = nullptr;
    uint32_t DescriptorSize = 0;

    const uint32_t* DependencyOffsets = nullptr; // asset count + 1, 8-aligned in the view
    const PackageDependencyEdge* Edges = nullptr;
    uint32_t EdgeCount = 0;

    const uint8_t* NameOffsets = nullptr; // asset count + 1 u32, any alignment
    const uint8_t* NameBytes = nullptr;
    uint32_t NameBytesLength = 0;

    PackageStringTable Strings;

    const PackageDocumentEntry* Documents = nullptr;
    uint32_t DocumentCount = 0;
    const uint8_t* DocumentsStart = nullptr;

    // Search accelerator built after validation: the index's second-word range is cut into
    // 2^BucketBits equal buckets, and BucketStarts[b] is the first entry in bucket b or later (one more
    // value closes the last bucket). A lookup binary-searches only its bucket's entries.
    MemoryBlock BucketStarts;
    uint32_t BucketBits = 0;
    uint32_t BucketShift = 0;
    uint64_t BucketBase = 0;

    uint64_t BucketOf(uint64_t guidB) const { return (guidB - BucketBase) >> BucketShift; }
    void BuildBuckets();

    const PackageSuperblock& Superblock() const { return *reinterpret_cast<const PackageSuperblock*>(View); }

    // [offset, offset + length) inside the view / the file, without overflow for any 64-bit inputs.
    bool InView(uint64_t offset, uint64_t length) const { return offset <= ViewLength && length <= ViewLength - offset; }
    bool InFile(uint64_t offset, uint64_t length) const { return offset <= FileSize && length <= FileSize - offset; }
};

// Reads a little-endian u32 at any alignment.
inline uint32_t LoadU32(const uint8_t* bytes)
{
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}
} // namespace Quillfern

#pragma once
// Reader of one content package (.qfpak). Open validates the whole superblock and table of contents
// before anything is used and keeps everything up to the end of the TOC in memory (the view); the
// file stays open for pages that lie past it. Nothing read from the file is trusted unchecked: a
// malformed package is refused with a message, never read outside its view or file.
//
// Usage: PackageReader reader; if (!reader.Open(path, error)) report(error);
//        uint32_t asset = reader.FindAsset(guid); reader.ReadRegion(reader.GetIndex()[asset].RegionIndex, ...).
// Validation messages are returned, never logged: the caller decides how a failed mount is reported.
// The reader has no lock; its owner serialises calls. Region reads are positional and may run in parallel.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/PackageFormat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class ReadOnlyFile;

// Decodes one LZ4 block (the LZ4 library's block format) that must fill the output exactly. Every
// read and write is bounded by both buffers; malformed input returns false and never touches memory
// outside them (the output may hold partial bytes then).
bool Lz4DecodeBlock(const uint8_t* input, uint64_t inputLength, uint8_t* output, uint64_t outputLength);

// The STRS string table as cooked records read it; Offsets holds Count + 1 little-endian u32 values
// and is not necessarily 4-aligned (read it with memcpy).
struct PackageStringTable
{
    const uint8_t* Offsets = nullptr;
    const uint8_t* Bytes = nullptr;
    uint32_t Count = 0;
    uint32_t BytesLength = 0;
};

class PackageReader
{
public:
    static constexpr uint32_t NotFound = 0xFFFFFFFFu;

    PackageReader();
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Opens, reads and validates the file. On failure error holds the message and the reader is reset.
    bool Open(const std::string& path, std::string& error);
    // Validates an in-memory view of a package's first (TOC offset + TOC raw size) bytes. The view must
    // outlive the reader's use of it; Open hands over a view it owns. Pages outside the view need a file.
    bool Mount(const uint8_t* view, uint64_t viewLength, uint64_t fileSize, const std::string& path, std::string& error);
    bool ValidateSuperblock(const std::string& path, std::string& error);
    bool CheckRequiredFeatures(std::string& error);
    bool ValidateToc(std::string& error);
    bool ValidateDocs(const uint8_t* tocStart, const PackageTocEntry& docs, std::string& error);
    // Every TYPE entry must be at the record version this build reads; a failure resets the reader.
    bool ValidateTypeVersions(const std::string& path, std::string& error);
    // Closes the file, frees the view and forgets everything.
    void Reset();

    bool IsMounted() const;
    const PackageSuperblock* GetSuperblock() const; // null unless mounted
    uint64_t GetFileSize() const;
    uint64_t GetViewLength() const;

    // Asset index, in IDX0 order (ascending by the guid's second word, then its first).
    uint32_t GetAssetCount() const;
    std::span<const PackageIndexEntry> GetIndex() const;
    std::span<const PackageTypeEntry> GetTypes() const;
    std::span<const PackageRegionEntry> GetRegions() const;
    std::span<const PackagePageEntry> GetPages() const;
    std::span<const PackageDocumentEntry> GetDocuments() const;

    // IDX0 position of the guid, or NotFound.
    uint32_t FindAsset(const Guid& guid) const;
    bool Contains(const Guid& guid) const { return FindAsset(guid) != NotFound; }
    Guid GetAssetGuid(uint32_t asset) const;
    uint64_t GetAssetTypeHash(uint32_t asset) const; // 0 for an out-of-range asset
    std::span<const uint8_t> GetDescriptor(uint32_t asset) const;
    // Empty when NAMS is absent or the asset's offsets do not form a range inside the name bytes.
    std::string_view GetAssetName(uint32_t asset) const;
    // The asset's outgoing edges; empty when its CSR offsets are out of order or past the edge array.
    std::span<const PackageDependencyEdge> GetDependencies(uint32_t asset) const;
    uint32_t GetDependencyEdgeCount() const;
    // Appends, in IDX0 order, the guid of every asset whose type has that hash.
    void ListAssetsOfType(uint64_t typeHash, std::vector<Guid>& out) const;

    PackageStringTable GetStringTable() const;
    // String i of STRS; empty when out of range or its offsets are not a range inside the string bytes.
    std::string_view GetString(uint32_t index) const;

    // The bytes of the document of that kind; empty when absent or of length 0.
    std::string_view FindDocument(uint32_t kind) const;

    // The decoded bytes of a loaded region (tag Asset). Streamed regions may be read this way too.
    bool ReadRegion(uint32_t region, MemoryBlock& out, std::string& error) const;
    // Where a streamed region's single run of stored bytes lies in the file.
    bool ReadStreamedRegion(uint32_t region, uint64_t& fileOffset, uint64_t& length, std::string& error) const;
    // Positional read from the open package file; false without a file or outside it.
    bool ReadAt(uint64_t offset, void* destination, uint64_t length) const;
    // The open package file, for assets that stream a region themselves; null for a view mounted from
    // memory or when nothing is mounted. Valid until the reader is reset or destroyed.
    const ReadOnlyFile* GetFile() const;

    // The engine build stamp a package must carry to be read by this executable.
    static uint64_t GetExpectedEngineStamp();

private:
    struct Impl;
    Impl* State;
};
} // namespace Quillfern

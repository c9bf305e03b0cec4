// Lookups over a mounted package. The sections were bounds-checked at mount; what mount does not
// check (CSR offsets other than the last, name and string offsets) is checked here at each use.
#include "PackageReaderState.h"

#include <algorithm>
#include <bit>
#include <new>

namespace Quillfern
{
bool PackageReader::IsMounted() const { return State->Mounted; }

const PackageSuperblock* PackageReader::GetSuperblock() const
{
    return State->Mounted ? &State->Superblock() : nullptr;
}

uint64_t PackageReader::GetFileSize() const { return State->FileSize; }
uint64_t PackageReader::GetViewLength() const { return State->ViewLength; }
uint32_t PackageReader::GetAssetCount() const { return State->IndexCount; }

std::span<const PackageIndexEntry> PackageReader::GetIndex() const { return {State->Index, State->IndexCount}; }
std::span<const PackageTypeEntry> PackageReader::GetTypes() const { return {State->Types, State->TypeCount}; }
std::span<const PackageRegionEntry> PackageReader::GetRegions() const { return {State->Regions, State->RegionCount}; }
std::span<const PackagePageEntry> PackageReader::GetPages() const { return {State->Pages, State->PageCount}; }
std::span<const PackageDocumentEntry> PackageReader::GetDocuments() const
{
    return {State->Documents, State->DocumentCount};
}

void PackageReader::Impl::BuildBuckets()
{
    BucketStarts.Release();
    BucketBits = 0;
    // A small index is searched whole; the table pays off once a search would take several misses.
    if (IndexCount < 64)
        return;
    const uint32_t bits = std::min<uint32_t>(20, uint32_t(std::bit_width(IndexCount)) - 2);
    BucketBase = Index[0].GuidB;
    const uint64_t range = Index[IndexCount - 1].GuidB - BucketBase;
    BucketShift = uint32_t(std::bit_width(range)) > bits ? uint32_t(std::bit_width(range)) - bits : 0;
    const uint64_t bucketCount = (range >> BucketShift) + 1; // at most 2^bits
    try
    {
        BucketStarts.Reset((bucketCount + 1) * sizeof(uint32_t), MemoryTag::Core);
    }
    catch (const std::bad_alloc&)
    {
        return; // lookups fall back to searching the whole index
    }
    auto* starts = reinterpret_cast<uint32_t*>(BucketStarts.Data());
    uint64_t next = 0;
    for (uint32_t i = 0; i < IndexCount; ++i)
    {
        const uint64_t bucket = BucketOf(Index[i].GuidB);
        while (next <= bucket)
            starts[next++] = i;
    }
    while (next <= bucketCount)
        starts[next++] = IndexCount;
    BucketBits = bits;
}

uint32_t PackageReader::FindAsset(const Guid& guid) const
{
    const Impl& s = *State;
    uint32_t low = 0;
    uint32_t high = s.IndexCount;
    if (s.BucketBits != 0)
    {
        if (guid.B < s.BucketBase || guid.B > s.Index[s.IndexCount - 1].GuidB)
            return NotFound;
        const auto* starts = reinterpret_cast<const uint32_t*>(s.BucketStarts.Data());
        const uint64_t bucket = s.BucketOf(guid.B);
        low = starts[bucket];
        high = starts[bucket + 1];
    }
    // Index order: the second word decides, then the first, both unsigned.
    while (low < high)
    {
        const uint32_t probe = low + (high - low) / 2;
        const PackageIndexEntry& entry = s.Index[probe];
        if (guid.B != entry.GuidB)
        {
            if (guid.B < entry.GuidB)
                high = probe;
            else
                low = probe + 1;
        }
        else if (guid.A != entry.GuidA)
        {
            if (guid.A < entry.GuidA)
                high = probe;
            else
                low = probe + 1;
        }
        else
        {
            return probe;
        }
    }
    return NotFound;
}

Guid PackageReader::GetAssetGuid(uint32_t asset) const
{
    if (asset >= State->IndexCount)
        return {};
    return {State->Index[asset].GuidA, State->Index[asset].GuidB};
}

uint64_t PackageReader::GetAssetTypeHash(uint32_t asset) const
{
    const Impl& s = *State;
    if (asset >= s.IndexCount || s.Index[asset].TypeIndex >= s.TypeCount)
        return 0;
    return s.Types[s.Index[asset].TypeIndex].TypeHash;
}

std::span<const uint8_t> PackageReader::GetDescriptor(uint32_t asset) const
{
    const Impl& s = *State;
    if (asset >= s.IndexCount)
        return {};
    const PackageIndexEntry& entry = s.Index[asset];
    if (uint64_t(entry.DescriptorOffset) + entry.DescriptorLength > s.DescriptorSize)
        return {};
    return {s.Descriptors + entry.DescriptorOffset, entry.DescriptorLength};
}

std::string_view PackageReader::GetAssetName(uint32_t asset) const
{
    const Impl& s = *State;
    if (s.NameOffsets == nullptr || asset >= s.IndexCount)
        return {};
    const uint32_t begin = LoadU32(s.NameOffsets + 4ull * asset);
    const uint32_t end = LoadU32(s.NameOffsets + 4ull * asset + 4);
    if (end < begin || end > s.NameBytesLength)
        return {};
    return {reinterpret_cast<const char*>(s.NameBytes) + begin, end - begin};
}

std::span<const PackageDependencyEdge> PackageReader::GetDependencies(uint32_t asset) const
{
    const Impl& s = *State;
    if (s.DependencyOffsets == nullptr || asset >= s.IndexCount)
        return {};
    const uint32_t begin = s.DependencyOffsets[asset];
    const uint32_t end = s.DependencyOffsets[asset + 1];
    if (end < begin || end > s.EdgeCount)
        return {};
    return {s.Edges + begin, end - begin};
}

uint32_t PackageReader::GetDependencyEdgeCount() const { return State->EdgeCount; }

void PackageReader::ListAssetsOfType(uint64_t typeHash, std::vector<Guid>& out) const
{
    const Impl& s = *State;
    if (!s.Mounted)
        return;
    for (uint32_t i = 0; i < s.IndexCount; ++i)
        if (s.Types[s.Index[i].TypeIndex].TypeHash == typeHash)
            out.push_back({s.Index[i].GuidA, s.Index[i].GuidB});
}

PackageStringTable PackageReader::GetStringTable() const { return State->Strings; }

std::string_view PackageReader::GetString(uint32_t index) const
{
    const PackageStringTable& table = State->Strings;
    if (table.Offsets == nullptr || index >= table.Count)
        return {};
    const uint32_t begin = LoadU32(table.Offsets + 4ull * index);
    const uint32_t end = LoadU32(table.Offsets + 4ull * index + 4);
    if (end < begin || end > table.BytesLength)
        return {};
    return {reinterpret_cast<const char*>(table.Bytes) + begin, end - begin};
}

std::string_view PackageReader::FindDocument(uint32_t kind) const
{
    const Impl& s = *State;
    for (uint32_t i = 0; i < s.DocumentCount; ++i)
        if (s.Documents[i].Kind == kind)
            return {reinterpret_cast<const char*>(s.DocumentsStart) + s.Documents[i].Offset, s.Documents[i].Length};
    return {};
}

bool PackageReader::ReadAt(uint64_t offset, void* destination, uint64_t length) const
{
    return State->File.ReadAt(offset, destination, length);
}

const ReadOnlyFile* PackageReader::GetFile() const { return State->File.IsOpen() ? &State->File : nullptr; }
} // namespace Quillfern

// Fuzz target: mounts the input as a package, both from memory and through a file, then walks
// everything a loader would touch: every asset's lookup, descriptor, name and dependencies, every
// region (decoded) and streamed run, the strings and the documents.
//
// A mutated superblock almost always fails its checksum or size check, which would keep the fuzzer
// at the door; unless bit 0 of the unread byte 57 is set, the harness therefore fixes the declared
// size and the checksum first, so mutations reach the table of contents and the pages.
#include <Quillfern/Core/PackageReader.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
using namespace Quillfern;

// Regions larger than this are located but not decoded: a few hundred shared pages can declare
// gigabytes, which the reader refuses only once allocation fails.
constexpr uint64_t MaxDecodedRegion = 16ull << 20;

volatile uint64_t Sink;

void Walk(const PackageReader& reader)
{
    uint64_t sum = 0;
    const uint32_t assets = reader.GetAssetCount();
    for (uint32_t i = 0; i < assets; ++i)
    {
        const Guid guid = reader.GetAssetGuid(i);
        // IDX0 passed its strict ordering check, so the search must land on the same entry.
        if (reader.FindAsset(guid) != i)
            __builtin_trap();
        sum += reader.GetAssetTypeHash(i);
        for (uint8_t byte : reader.GetDescriptor(i))
            sum += byte;
        for (char c : reader.GetAssetName(i))
            sum += uint8_t(c);
        for (const PackageDependencyEdge& edge : reader.GetDependencies(i))
            sum += reader.GetAssetGuid(edge.Target).A;
    }
    std::string error;
    const auto regions = reader.GetRegions();
    for (uint32_t r = 0; r < regions.size(); ++r)
    {
        uint64_t offset = 0;
        uint64_t length = 0;
        if (reader.ReadStreamedRegion(r, offset, length, error))
            sum += offset + length;
        if (regions[r].RawSize > MaxDecodedRegion)
            continue;
        MemoryBlock block;
        if (reader.ReadRegion(r, block, error))
            for (uint64_t k = 0; k < block.Size(); k += 61)
                sum += block.Data()[k];
    }
    const PackageStringTable strings = reader.GetStringTable();
    for (uint32_t s = 0; s < strings.Count && s < 4096; ++s)
        sum += reader.GetString(s).size();
    for (const PackageDocumentEntry& document : reader.GetDocuments())
        for (char c : reader.FindDocument(document.Kind))
            sum += uint8_t(c);
    if (!reader.GetTypes().empty())
    {
        std::vector<Guid> listed;
        reader.ListAssetsOfType(reader.GetTypes()[0].TypeHash, listed);
        sum += listed.size();
    }
    Sink = sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryBlock bytes(size, MemoryTag::Core);
    if (size != 0)
        std::memcpy(bytes.Data(), data, size);
    if (size >= PackageHeaderSize && (bytes.Data()[57] & 1) == 0)
    {
        const uint64_t total = size;
        std::memcpy(bytes.Data() + offsetof(PackageSuperblock, TotalSize), &total, 8);
        const uint32_t checksum = Crc32c(bytes.Data(), PackageChecksumOffset);
        std::memcpy(bytes.Data() + PackageChecksumOffset, &checksum, 4);
    }

    std::string error;
    {
        PackageReader reader;
        if (reader.Mount(bytes.Data(), bytes.Size(), bytes.Size(), "fuzz", error))
            Walk(reader);
    }

    // Through a file: the view ends with the TOC and the pages past it are read with positional reads.
    const int descriptor = memfd_create("qfpak-fuzz", MFD_CLOEXEC);
    if (descriptor < 0)
        return 0;
    if (size == 0 || write(descriptor, bytes.Data(), size) == ssize_t(size))
    {
        PackageReader reader;
        if (reader.Open("/proc/self/fd/" + std::to_string(descriptor), error) &&
            reader.ValidateTypeVersions("fuzz", error))
            Walk(reader);
    }
    close(descriptor);
    return 0;
}

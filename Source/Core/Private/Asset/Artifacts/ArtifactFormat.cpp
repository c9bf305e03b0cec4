// The artifact file format: parsing a whole file into a view, product lookup, string access and
// serialization. Nothing here touches the file system; every read is bounds-checked against the byte
// count, because the bytes come from a file any tool or crash may have damaged.
#include "ArtifactInternal.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/PackageFormat.h>

#include <cstring>

namespace Quillfern
{
namespace Artifacts
{
uint64_t Fnv1a(const void* data, uint64_t size, uint64_t hash)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= FnvPrime;
    }
    return hash;
}
} // namespace Artifacts

namespace
{
using namespace ArtifactHeaderLayout;
using Artifacts::Load;
using Artifacts::Store;

// a + b into sum; false when the sum does not fit.
bool AddChecked(uint64_t a, uint64_t b, uint64_t& sum)
{
    if (a > UINT64_MAX - b)
        return false;
    sum = a + b;
    return true;
}

// Zero-fills the section that starts at start to a length that is a multiple of 4. The length counts,
// not the file offset: the product table follows unaligned main sections.
void PadTo4(std::vector<uint8_t>& bytes, uint64_t start)
{
    while ((bytes.size() - start) % 4 != 0)
        bytes.push_back(0);
}

void Append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part)
{
    bytes.insert(bytes.end(), part.begin(), part.end());
}
} // namespace

namespace ImportArtifactStore
{
bool Parse(const uint8_t* bytes, uint64_t size, ArtifactView& out)
{
    if (bytes == nullptr || size < ArtifactHeaderBytes)
        return false;

    ArtifactView view;
    view.Bytes = bytes;
    view.Size = size;
    const uint32_t headerSize = Load<uint32_t>(bytes + HeaderSize);
    view.dependencyBytes = Load<uint32_t>(bytes + DependencyBytes);
    view.outputBytes = Load<uint32_t>(bytes + OutputBytes);
    view.stringTableBytes = Load<uint32_t>(bytes + StringTableBytes);
    view.productTableBytes = Load<uint32_t>(bytes + ProductTableBytes);
    view.mainCooked = bytes[MainCooked];
    if (headerSize != ArtifactHeaderBytes || bytes[Reserved88] != 0 || view.mainCooked >= 2 ||
        view.dependencyBytes % 4 != 0 || view.outputBytes % 4 != 0 || view.stringTableBytes % 4 != 0 ||
        view.productTableBytes % 4 != 0)
        return false;
    if (std::memcmp(bytes + Magic, ArtifactMagic, sizeof(ArtifactMagic)) != 0 ||
        Load<uint16_t>(bytes + FormatVersion) != ArtifactFormatVersion)
        return false;

    view.key = Load<uint64_t>(bytes + Key);
    view.sourceSize = Load<uint64_t>(bytes + SourceSize);
    view.sourceTime = Load<int64_t>(bytes + SourceTime);
    view.mainType = Load<uint64_t>(bytes + MainType);
    view.mainPayloadSize = Load<uint64_t>(bytes + MainPayloadSize);
    view.importerVersion = Load<uint32_t>(bytes + ImporterVersion);
    view.revision = Load<uint32_t>(bytes + Revision);
    view.dependencyCount = Load<uint32_t>(bytes + DependencyCount);
    view.outputCount = Load<uint32_t>(bytes + OutputCount);
    view.mainRecordSize = Load<uint32_t>(bytes + MainRecordSize);
    view.crc = Load<uint32_t>(bytes + Crc);
    view.settingsHash = Load<uint64_t>(bytes + SettingsHash);
    view.mainStateSize = Load<uint32_t>(bytes + MainStateSize);
    view.productCount = Load<uint32_t>(bytes + ProductCount);
    view.productDataSize = Load<uint64_t>(bytes + ProductDataSize);

    // Counts are u32, so these products cannot overflow 64 bits.
    if (uint64_t(ArtifactDependencyRecordBytes) * view.dependencyCount > view.dependencyBytes ||
        uint64_t(4) * view.outputCount > view.outputBytes ||
        uint64_t(ArtifactProductRecordBytes) * view.productCount > view.productTableBytes)
        return false;

    // Sections follow each other with no gaps; their total must be exactly the file.
    const uint64_t lengths[8] = {view.dependencyBytes,  view.outputBytes,    view.stringTableBytes,
                                 view.mainRecordSize,   view.mainPayloadSize, view.mainStateSize,
                                 view.productTableBytes, view.productDataSize};
    ArtifactSpan* spans[8] = {&view.Dependencies, &view.Outputs,      &view.StringTable,  &view.MainRecord,
                              &view.MainPayload,  &view.MainState,    &view.ProductTable, &view.ProductData};
    uint64_t position = ArtifactHeaderBytes;
    for (int i = 0; i < 8; ++i)
    {
        *spans[i] = {position, lengths[i]};
        if (!AddChecked(position, lengths[i], position))
            return false;
    }
    if (position != size)
        return false;

    if (Crc32c(bytes + ArtifactHeaderBytes, size - ArtifactHeaderBytes) != view.crc)
        return false;

    if (view.stringTableBytes != 0)
    {
        if (view.stringTableBytes < 4)
            return false;
        const uint8_t* table = bytes + view.StringTable.Offset;
        const uint32_t count = Load<uint32_t>(table);
        const uint64_t fixed = uint64_t(4) * count + 8;
        if (fixed > view.stringTableBytes)
            return false;
        view.StringCount = count;
        // The table starts 128 + two multiples of 4 into the file, so the offsets are 4-aligned
        // whenever the bytes are (MemoryBlock gives 16).
        view.StringOffsets = reinterpret_cast<const uint32_t*>(table + 4);
        view.StringText = reinterpret_cast<const char*>(table + fixed);
        view.StringTextLength = static_cast<uint32_t>(view.stringTableBytes - fixed);
    }
    out = view;
    return true;
}

std::string_view StringAt(const ArtifactView& view, uint32_t index)
{
    if (view.StringOffsets == nullptr || index >= view.StringCount)
        return {};
    // Read through memcpy: a view parsed from an unaligned buffer is still a valid view.
    const auto* offsets = reinterpret_cast<const uint8_t*>(view.StringOffsets);
    const uint32_t begin = Load<uint32_t>(offsets + uint64_t(index) * 4);
    const uint32_t end = Load<uint32_t>(offsets + uint64_t(index) * 4 + 4);
    if (begin > end || end > view.StringTextLength)
        return {};
    return std::string_view(view.StringText + begin, end - begin);
}

std::optional<ProductSlice> FindProduct(const ArtifactView& view, std::string_view key)
{
    if (key.empty() || view.productCount == 0 || view.ProductTable.Size < 4)
        return std::nullopt;
    const uint8_t* table = view.Bytes + view.ProductTable.Offset;
    uint64_t offset = 0;
    uint64_t tableOffset = 0;
    for (uint32_t seen = 0; seen < view.productCount && view.ProductTable.Size - tableOffset >= ArtifactProductRecordBytes;
         ++seen, tableOffset += ArtifactProductRecordBytes)
    {
        const uint8_t* record = table + tableOffset;
        const uint32_t keyIndex = Load<uint32_t>(record);
        const uint64_t typeHash = Load<uint64_t>(record + 4);
        const uint32_t recordSize = Load<uint32_t>(record + 12);
        const uint64_t payloadSize = Load<uint64_t>(record + 16);
        const uint32_t stateSize = Load<uint32_t>(record + 24);
        uint64_t payloadBegin = 0, stateBegin = 0, stateEnd = 0;
        if (!AddChecked(offset, recordSize, payloadBegin) || !AddChecked(payloadBegin, payloadSize, stateBegin) ||
            !AddChecked(stateBegin, stateSize, stateEnd) || stateEnd > view.productDataSize)
            return std::nullopt;
        if (StringAt(view, keyIndex) == key)
        {
            ProductSlice slice;
            slice.Key = StringAt(view, keyIndex);
            slice.TypeHash = typeHash;
            const uint64_t base = view.ProductData.Offset;
            slice.Record = {base + offset, recordSize};
            slice.Payload = {base + payloadBegin, payloadSize};
            slice.State = {base + stateBegin, stateSize};
            return slice;
        }
        offset = stateEnd;
    }
    return std::nullopt;
}

std::vector<uint8_t> Serialize(const ArtifactContents& contents)
{
    std::vector<uint8_t> bytes(ArtifactHeaderBytes, 0);

    const uint64_t dependencyStart = bytes.size();
    if (!contents.Dependencies.empty())
    {
        Append(bytes, contents.Dependencies);
        PadTo4(bytes, dependencyStart);
    }
    const uint64_t outputStart = bytes.size();
    if (!contents.Outputs.empty())
    {
        Append(bytes, contents.Outputs);
        PadTo4(bytes, outputStart);
    }
    const uint64_t stringStart = bytes.size();
    if (!contents.Strings.Strings.empty())
    {
        const auto count = static_cast<uint32_t>(contents.Strings.Strings.size());
        std::vector<uint8_t> table(4 + (uint64_t(count) + 1) * 4, 0);
        Store<uint32_t>(table.data(), count);
        uint32_t running = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            Store<uint32_t>(table.data() + 4 + uint64_t(i) * 4, running);
            running += static_cast<uint32_t>(contents.Strings.Strings[i].size());
        }
        Store<uint32_t>(table.data() + 4 + uint64_t(count) * 4, running);
        Append(bytes, table);
        for (const std::string& text : contents.Strings.Strings)
            bytes.insert(bytes.end(), text.begin(), text.end());
        PadTo4(bytes, stringStart);
    }
    const uint64_t stringEnd = bytes.size();
    Append(bytes, contents.MainRecord);
    Append(bytes, contents.MainPayload);
    Append(bytes, contents.MainState);
    const uint64_t productTableStart = bytes.size();
    uint64_t productTableEnd = productTableStart;
    uint64_t productDataSize = 0;
    if (contents.productCount > 0 && !contents.ProductTable.empty())
    {
        Append(bytes, contents.ProductTable);
        PadTo4(bytes, productTableStart);
        productTableEnd = bytes.size();
        Append(bytes, contents.ProductData);
        productDataSize = contents.ProductData.size();
    }

    uint8_t* header = bytes.data();
    std::memcpy(header + Magic, ArtifactMagic, sizeof(ArtifactMagic));
    Store<uint16_t>(header + FormatVersion, ArtifactFormatVersion);
    Store<uint32_t>(header + HeaderSize, ArtifactHeaderBytes);
    Store<uint64_t>(header + Key, contents.key);
    Store<uint64_t>(header + SourceSize, contents.sourceSize);
    Store<int64_t>(header + SourceTime, contents.sourceTime);
    Store<uint64_t>(header + MainType, contents.mainType);
    Store<uint64_t>(header + MainPayloadSize, contents.MainPayload.size());
    Store<uint32_t>(header + ImporterVersion, contents.importerVersion);
    Store<uint32_t>(header + Revision, ArtifactRevision);
    Store<uint32_t>(header + DependencyCount, contents.dependencyCount);
    Store<uint32_t>(header + DependencyBytes, static_cast<uint32_t>(outputStart - dependencyStart));
    Store<uint32_t>(header + OutputCount, contents.outputCount);
    Store<uint32_t>(header + OutputBytes, static_cast<uint32_t>(stringStart - outputStart));
    Store<uint32_t>(header + StringTableBytes, static_cast<uint32_t>(stringEnd - stringStart));
    Store<uint32_t>(header + MainRecordSize, static_cast<uint32_t>(contents.MainRecord.size()));
    header[MainCooked] = contents.mainCooked;
    Store<uint64_t>(header + SettingsHash, contents.settingsHash);
    Store<uint32_t>(header + MainStateSize, static_cast<uint32_t>(contents.MainState.size()));
    Store<uint32_t>(header + ProductCount, contents.productCount);
    Store<uint32_t>(header + ProductTableBytes, static_cast<uint32_t>(productTableEnd - productTableStart));
    Store<uint64_t>(header + ProductDataSize, productDataSize);
    Store<uint32_t>(header + Crc, Crc32c(bytes.data() + ArtifactHeaderBytes, bytes.size() - ArtifactHeaderBytes));
    return bytes;
}

bool IsLibraryPath(std::string_view path)
{
    if (const size_t scheme = path.find("://"); scheme != std::string_view::npos)
        path.remove_prefix(scheme + 3);
    constexpr std::string_view Library = "library/";
    if (path.size() < Library.size())
        return false;
    for (size_t i = 0; i < Library.size(); ++i)
    {
        char c = path[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != Library[i])
            return false;
    }
    return true;
}

uint64_t ComputeKey(uint64_t contentHash, uint64_t settingsHash, uint32_t importerVersion)
{
    uint8_t input[20];
    Store<uint64_t>(input, contentHash);
    Store<uint64_t>(input + 8, settingsHash);
    Store<uint32_t>(input + 16, importerVersion);
    return FileSystem::HashBytes(input, sizeof(input));
}
} // namespace ImportArtifactStore
} // namespace Quillfern

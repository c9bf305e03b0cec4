// Fuzzes the artifact reader: Parse over arbitrary bytes and, for what it accepts, every lookup and
// cooked reader a load would run over the view.
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/PackageFormat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Quillfern;

namespace
{
void ReadStrings(CookedReader reader, const ArtifactView& view)
{
    if (view.StringOffsets != nullptr)
        reader.SetStringTable(view.StringOffsets, view.StringText, view.StringCount, view.StringTextLength);
    while (!reader.Failed && reader.Remaining() >= 4)
        reader.ReadString();
}

void Exercise(const uint8_t* bytes, size_t size)
{
    ArtifactView view;
    if (!ImportArtifactStore::Parse(bytes, size, view))
        return;

    for (uint32_t i = 0; i < view.StringCount && i < 256; ++i)
        ImportArtifactStore::StringAt(view, i);
    for (uint32_t i = 0; i < view.dependencyCount; ++i)
    {
        uint32_t index = 0;
        std::memcpy(&index, bytes + view.Dependencies.Offset + uint64_t(i) * ArtifactDependencyRecordBytes, 4);
        ImportArtifactStore::StringAt(view, index);
    }
    for (uint32_t i = 0; i < view.outputCount; ++i)
    {
        uint32_t index = 0;
        std::memcpy(&index, bytes + view.Outputs.Offset + uint64_t(i) * 4, 4);
        ImportArtifactStore::StringAt(view, index);
    }
    ReadStrings(CookedReader(bytes + view.MainRecord.Offset, view.MainRecord.Size), view);
    ReadStrings(CookedReader(bytes + view.MainState.Offset, view.MainState.Size), view);

    // Every product the table names, found by its own key, plus keys that may be absent.
    for (uint32_t i = 0; i < view.productCount && i < 256; ++i)
    {
        uint32_t keyIndex = 0;
        std::memcpy(&keyIndex, bytes + view.ProductTable.Offset + uint64_t(i) * ArtifactProductRecordBytes, 4);
        if (auto slice = ImportArtifactStore::FindProduct(view, ImportArtifactStore::StringAt(view, keyIndex)))
        {
            ReadStrings(CookedReader(bytes + slice->Record.Offset, slice->Record.Size), view);
            ReadStrings(CookedReader(bytes + slice->State.Offset, slice->State.Size), view);
            volatile uint8_t sink = 0;
            if (slice->Payload.Size != 0)
                sink = bytes[slice->Payload.Offset + slice->Payload.Size - 1];
            (void)sink;
        }
    }
    ImportArtifactStore::FindProduct(view, "mesh");
    ImportArtifactStore::FindProduct(view, "");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Loads read artifacts into 16-byte aligned blocks; the fuzzer's buffer has no such promise.
    std::vector<uint64_t> aligned((size + 7) / 8 + 1);
    std::memcpy(aligned.data(), data, size);
    auto* bytes = reinterpret_cast<uint8_t*>(aligned.data());
    Exercise(bytes, size);

    // Mutations almost never keep the checksum right; a second pass with it rewritten lets them reach
    // the structural tests and lookups behind it.
    if (size >= ArtifactHeaderBytes)
    {
        const uint32_t crc = Crc32c(bytes + ArtifactHeaderBytes, size - ArtifactHeaderBytes);
        std::memcpy(bytes + ArtifactHeaderLayout::Crc, &crc, sizeof(crc));
        Exercise(bytes, size);
    }
    return 0;
}

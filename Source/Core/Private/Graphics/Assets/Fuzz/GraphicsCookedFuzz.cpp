// Fuzzes every cooked reader of the graphics assets: the first byte picks the asset, the next four split
// the rest into record and payload, and a small string table backs the string indices.
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Quillfern;

namespace
{
const uint32_t FuzzStringOffsets[] = {0, 4, 9, 9, 24};
const char FuzzStringText[] = "Litbase.QUILLFERN_ALPHA_CLIP";

template <typename T> void FuzzLoad(const uint8_t* record, size_t recordSize, const uint8_t* payload, size_t payloadSize)
{
    T asset;
    CookedReader recordReader(record, recordSize);
    CookedReader payloadReader(payload, payloadSize);
    recordReader.SetStringTable(FuzzStringOffsets, FuzzStringText, 4, 24);
    payloadReader.SetStringTable(FuzzStringOffsets, FuzzStringText, 4, 24);
    if (asset.LoadCooked(recordReader, payloadReader))
    {
        // What loads must cook again.
        std::vector<uint8_t> bytes, more;
        CookedStringTable strings;
        CookedWriter recordWriter(bytes, strings);
        CookedWriter payloadWriter(more, strings);
        asset.Cook(recordWriter, payloadWriter);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        return true;
    }();
    (void)quiet;
    if (size < 5)
        return 0;
    uint32_t split = 0;
    std::memcpy(&split, data + 1, 4);
    const uint8_t* rest = data + 5;
    const size_t restSize = size - 5;
    const size_t recordSize = restSize == 0 ? 0 : split % (restSize + 1);
    switch (data[0] % 5)
    {
    case 0:
        FuzzLoad<ShaderAsset>(rest, recordSize, rest + recordSize, restSize - recordSize);
        break;
    case 1:
        FuzzLoad<MeshAsset>(rest, recordSize, rest + recordSize, restSize - recordSize);
        break;
    case 2:
        FuzzLoad<TextureAsset>(rest, recordSize, rest + recordSize, restSize - recordSize);
        break;
    case 3:
        FuzzLoad<MaterialAsset>(rest, recordSize, rest + recordSize, restSize - recordSize);
        break;
    default:
        FuzzLoad<SkinAsset>(rest, recordSize, rest + recordSize, restSize - recordSize);
        break;
    }
    return 0;
}

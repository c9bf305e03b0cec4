// Arbitrary bytes as importer settings and a cooked font record. Input: u16 length L, then L bytes of
// settings JSON whose "faces" and "fallbacks" lists are read as the importer reads them, then a u8 record
// length R, R record bytes and the payload. Nothing may crash; the id lists hold no zero and no repeated
// id; what loads cooks back to the same record and payload.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
void CheckIdList(const std::pmr::vector<Guid>& ids)
{
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i].IsZero() || std::find(ids.begin() + i + 1, ids.end(), ids[i]) != ids.end())
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        return true;
    }();
    (void)started;
    if (size < 3)
        return 0;
    const size_t settingsSize = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const std::string_view settingsText(reinterpret_cast<const char*>(data + 2), settingsSize);
    size_t at = 2 + settingsSize;

    FontAsset asset;
    {
        Arena arena(settingsSize * 4 + 256, MemoryTag::Asset);
        JSON::Value settings;
        if (JSON::Parse(settings, settingsText, arena))
        {
            FontAssetImporter::ReadIdList(settings.Get("faces"), "face", "fuzz.ttf", asset.faces);
            FontAssetImporter::ReadIdList(settings.Get("fallbacks"), "fallback", "fuzz.ttf", asset.fallbacks);
            CheckIdList(asset.faces);
            CheckIdList(asset.fallbacks);
        }
    }
    if (at >= size)
        return 0;
    const size_t recordSize = std::min<size_t>(size - at - 1, data[at]);
    ++at;
    const std::vector<uint8_t> record(data + at, data + at + recordSize);
    const std::vector<uint8_t> payload(data + at + recordSize, data + size);
    CookedReader recordReader(record.data(), record.size());
    CookedReader payloadReader(payload.data(), payload.size());
    if (!asset.LoadCooked(recordReader, payloadReader))
        return 0;
    if (asset.syntheticBoldSpacing > 1 || asset.fontBytes.empty())
        std::abort();
    std::vector<uint8_t> outRecord;
    std::vector<uint8_t> outPayload;
    CookedStringTable strings;
    CookedWriter recordWriter(outRecord, strings);
    CookedWriter payloadWriter(outPayload, strings);
    if (!asset.Cook(recordWriter, payloadWriter) || outPayload != payload ||
        !std::equal(outRecord.begin(), outRecord.end(), record.begin(), record.begin() + std::min(record.size(), outRecord.size())) ||
        outRecord.size() > record.size())
        std::abort();
    return 0;
}

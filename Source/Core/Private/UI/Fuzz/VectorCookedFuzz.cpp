// Arbitrary bytes as a cooked vector asset (u8 record length R, R record bytes, then the payload) followed by
// a rasterisation at a size taken from the input: nothing may crash or read past a range; what loads cooks
// back to the same record and to a payload that loads again and cooks to itself (padding is written as zero
// bytes and skipped on load, whatever it holds).
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/VectorAsset.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        return true;
    }();
    (void)started;
    if (size < 2)
        return 0;
    const int32_t pixels = 1 + data[0] % 64;
    const size_t recordSize = std::min<size_t>(size - 2, data[1]);
    const std::vector<uint8_t> record(data + 2, data + 2 + recordSize);
    const std::vector<uint8_t> payload(data + 2 + recordSize, data + size);
    CookedReader recordReader(record.data(), record.size());
    CookedReader payloadReader(payload.data(), payload.size());
    VectorAsset asset;
    if (!asset.LoadCooked(recordReader, payloadReader))
        return 0;
    std::vector<uint8_t> outRecord;
    std::vector<uint8_t> outPayload;
    CookedStringTable strings;
    CookedWriter recordWriter(outRecord, strings);
    CookedWriter payloadWriter(outPayload, strings);
    asset.Cook(recordWriter, payloadWriter);
    if (outRecord.size() != 44 || !std::equal(outRecord.begin(), outRecord.end(), record.begin()) ||
        outPayload.size() > payload.size())
        std::abort();
    {
        VectorAsset again;
        CookedReader againRecord(outRecord.data(), outRecord.size());
        CookedReader againPayload(outPayload.data(), outPayload.size());
        if (!again.LoadCooked(againRecord, againPayload))
            std::abort();
        std::vector<uint8_t> secondRecord;
        std::vector<uint8_t> secondPayload;
        CookedWriter secondRecordWriter(secondRecord, strings);
        CookedWriter secondPayloadWriter(secondPayload, strings);
        again.Cook(secondRecordWriter, secondPayloadWriter);
        if (secondRecord != outRecord || secondPayload != outPayload)
            std::abort();
    }
    static UI::VectorIconSystem* icons = new UI::VectorIconSystem(nullptr);
    UI::IconPalette palette;
    palette.overrideMask = data[0];
    palette.colors[1] = {0.5f, 0.25f, 1, 0.75f};
    UI::IconCacheEntry entry;
    icons->RasterizeIcon(asset, pixels, palette, entry);
    return 0;
}

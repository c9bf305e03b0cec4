// Arbitrary bytes as a cooked style-sheet record. Loading must refuse what is malformed without touching
// memory past the record, hold no font after a refusal, and what loads without fonts must cook back to the
// same bytes.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/StyleSheetAsset.h>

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
    // A copy, so that a read past the record shows as an overflow of this exact allocation.
    const std::vector<uint8_t> bytes(data, data + size);
    StyleSheetAsset asset;
    CookedReader record(bytes.data(), bytes.size());
    CookedReader payload;
    const bool loaded = asset.LoadCooked(record, payload);
    if (!loaded && !asset.fonts.empty())
        std::abort();
    if (loaded && asset.fonts.empty())
    {
        std::vector<uint8_t> out;
        std::vector<uint8_t> outPayload;
        CookedStringTable strings;
        CookedWriter writer(out, strings);
        CookedWriter payloadWriter(outPayload, strings);
        if (!asset.Cook(writer, payloadWriter) || out != bytes)
            std::abort();
    }
    asset.OnUnload();
    return 0;
}

// Fuzzes the cooked effect reader: the input is qfeffect's cooked file (u32 string count, the strings, u32 R
// and the record, u32 P and the payload). What loads must cook and load again; the record's bytes are also
// read as an import-state section.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CookedReader whole(data, size);
    CookedPieces pieces;
    if (!pieces.Read(whole))
        return 0;

    CookedReader state = pieces.RecordReader();
    VisualEffectAsset stateAsset;
    stateAsset.ReadImportState(state);

    CookedReader recordReader = pieces.RecordReader();
    CookedReader payloadReader = pieces.PayloadReader();
    VisualEffectAsset asset;
    if (!asset.LoadCooked(recordReader, payloadReader))
    {
        if (!asset.GetEffect().systems.empty() || !asset.GetEffect().shaders.empty())
            std::abort(); // a refused load leaves the asset empty
        return 0;
    }
    CookedStringTable strings;
    std::vector<uint8_t> again;
    std::vector<uint8_t> againPayload;
    CookedWriter writer(again, strings);
    CookedWriter payloadWriter(againPayload, strings);
    if (!asset.Cook(writer, payloadWriter))
        std::abort();
    const CookedFlatStrings againStrings(strings);
    CookedReader reread(again.data(), again.size());
    againStrings.Attach(reread);
    CookedReader rereadPayload(againPayload.data(), againPayload.size());
    VisualEffectAsset loaded;
    if (!loaded.LoadCooked(reread, rereadPayload))
        std::abort(); // what loaded once cooks into what loads again
    return 0;
}

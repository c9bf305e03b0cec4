// The ".terrain" parser on arbitrary bytes: an accepted file must cook and load back to the same arrays,
// and everything a tile and its grass read from it must stay inside them.
#include "TerrainFuzzChecks.h"

#include <Quillfern/Core/CookedStream.h>

#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    using namespace Quillfern;
    TerrainTileData data;
    if (!data.ParseTerrainFile(std::span<const uint8_t>(bytes, size)))
        return 0;
    ExerciseTerrainTile(data);

    std::vector<uint8_t> recordBytes, payloadBytes;
    CookedStringTable strings;
    CookedWriter recordOut(recordBytes, strings), payloadOut(payloadBytes, strings);
    data.Cook(recordOut, payloadOut);
    CookedReader record(recordBytes.data(), recordBytes.size());
    CookedReader payload(payloadBytes.data(), payloadBytes.size());
    TerrainTileData loaded;
    if (!loaded.LoadCooked(record, payload) || payload.Remaining() != 0 || loaded.heights != data.heights ||
        loaded.holeMask != data.holeMask || loaded.detailMaps != data.detailMaps)
        std::abort();
    return 0;
}

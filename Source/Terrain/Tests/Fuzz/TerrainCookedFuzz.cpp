// The cooked terrain loader on arbitrary bytes: the first 36 as the record, the rest as the payload. A
// record announcing more than the payload holds must fail before anything is sized from it; a load that
// succeeds must leave arrays of exactly the announced sizes, which the tile and its grass then read.
#include "TerrainFuzzChecks.h"

#include <Quillfern/Core/CookedStream.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    using namespace Quillfern;
    const size_t recordSize = size < TerrainTileData::CookedRecordBytes ? size : TerrainTileData::CookedRecordBytes;
    CookedReader record(bytes, recordSize);
    CookedReader payload(bytes + recordSize, size - recordSize);
    TerrainTileData data;
    if (!data.LoadCooked(record, payload))
        return 0;
    if (payload.Cursor > payload.Size)
        std::abort();
    ExerciseTerrainTile(data);
    return 0;
}

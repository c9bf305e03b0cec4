#pragma once
// Helpers the graphics asset tests share: a cooked round trip through one string table, and the
// engine's include folder for shaders compiled from test text.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/CookedStream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern::GraphicsAssetTesting
{
// A cooked record with its string table laid out as the package stores it.
struct CookedBlob
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    CookedStringTable strings;
    CookedFlatStrings flat;
    std::vector<Guid> references;

    bool CookFrom(Asset& asset)
    {
        CookedWriter recordWriter(record, strings, &references);
        CookedWriter payloadWriter(payload, strings, &references);
        if (!asset.Cook(recordWriter, payloadWriter))
            return false;
        flat.Assign(strings);
        return true;
    }
    // Loads the first recordSize bytes of the record (all by default) into asset.
    bool LoadInto(Asset& asset, size_t recordSize = SIZE_MAX) const
    {
        CookedReader recordReader(record.data(), std::min(recordSize, record.size()));
        CookedReader payloadReader(payload.data(), payload.size());
        flat.Attach(recordReader);
        flat.Attach(payloadReader);
        return asset.LoadCooked(recordReader, payloadReader);
    }
};

inline std::string EngineShaderIncludeFolder() { return QF_ENGINE_SHADER_INCLUDE_DIR; }
} // namespace Quillfern::GraphicsAssetTesting

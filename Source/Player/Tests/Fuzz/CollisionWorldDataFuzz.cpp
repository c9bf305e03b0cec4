// The collision world asset on arbitrary bytes, both ways the engine hands it bytes: as a ".collision" file
// through the importer, and as a cooked record (a u64 length, then the payload) through LoadCooked. Both
// must agree on what they accept, an accepted world must cook back to the same bytes, and a forged length
// must fail without reading past the payload or sizing anything from it.
#include "Player/CollisionWorldData.h"

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Quillfern;
    static const std::string path = "/tmp/fuzz-collision-asset-" + std::to_string(getpid()) + ".collision";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    auto* imported = static_cast<CollisionWorldData*>(CollisionWorldImporter::Instance().ImportPath(path));

    const uint64_t length = size;
    CookedReader record(reinterpret_cast<const uint8_t*>(&length), sizeof(length));
    CookedReader payload(data, size);
    CollisionWorldData loaded;
    const bool cookedOk = loaded.LoadCooked(record, payload);
    // The importer refuses an empty file that the reader alone would take as no world.
    if ((imported != nullptr) != (cookedOk && size != 0))
        std::abort();
    if (imported != nullptr)
    {
        std::vector<uint8_t> recordBytes, payloadBytes;
        CookedStringTable strings;
        CookedWriter recordOut(recordBytes, strings), payloadOut(payloadBytes, strings);
        if (!imported->Cook(recordOut, payloadOut) || payloadBytes.size() != size
            || std::memcmp(payloadBytes.data(), data, size) != 0)
            std::abort();
        TypeRegistry::DestroyInstance(imported);
    }

    // The first eight bytes as a forged length over the rest.
    if (size >= 8)
    {
        CookedReader forgedRecord(data, 8);
        CookedReader rest(data + 8, size - 8);
        CollisionWorldData forged;
        uint64_t claimed = 0;
        std::memcpy(&claimed, data, 8);
        if (forged.LoadCooked(forgedRecord, rest) && claimed > size - 8)
            std::abort();
    }
    return 0;
}

// Fuzzes the cooked effect reader: the input is qfeffect's cooked file (u32 string count, the strings, u32 R
// and the record, u32 P and the payload). What loads must cook and load again; the record's bytes are also
// read as an import-state section.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
bool FuzzTake(const uint8_t* data, size_t size, size_t& cursor, const uint8_t*& out, uint32_t& length)
{
    if (size - cursor < 4)
        return false;
    std::memcpy(&length, data + cursor, 4);
    cursor += 4;
    if (size - cursor < length)
        return false;
    out = data + cursor;
    cursor += length;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t count = 0;
    std::memcpy(&count, data, 4);
    size_t cursor = 4;
    std::vector<uint32_t> offsets{0};
    std::string text;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!FuzzTake(data, size, cursor, bytes, length))
            return 0;
        text.append(reinterpret_cast<const char*>(bytes), length);
        offsets.push_back(uint32_t(text.size()));
    }
    const uint8_t* record = nullptr;
    const uint8_t* payload = nullptr;
    uint32_t recordSize = 0;
    uint32_t payloadSize = 0;
    if (!FuzzTake(data, size, cursor, record, recordSize))
        return 0;
    if (!FuzzTake(data, size, cursor, payload, payloadSize))
        payloadSize = 0;

    CookedReader state(record, recordSize);
    state.SetStringTable(offsets.data(), text.data(), count, uint32_t(text.size()));
    VisualEffectAsset stateAsset;
    stateAsset.ReadImportState(state);

    CookedReader recordReader(record, recordSize);
    recordReader.SetStringTable(offsets.data(), text.data(), count, uint32_t(text.size()));
    CookedReader payloadReader(payload, payloadSize);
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
    std::vector<uint32_t> againOffsets{0};
    std::string againText;
    for (const std::string& s : strings.Strings)
    {
        againText += s;
        againOffsets.push_back(uint32_t(againText.size()));
    }
    CookedReader reread(again.data(), again.size());
    reread.SetStringTable(againOffsets.data(), againText.data(), uint32_t(strings.Strings.size()),
                          uint32_t(againText.size()));
    CookedReader rereadPayload(againPayload.data(), againPayload.size());
    VisualEffectAsset loaded;
    if (!loaded.LoadCooked(reread, rereadPayload))
        std::abort(); // what loaded once cooks into what loads again
    return 0;
}

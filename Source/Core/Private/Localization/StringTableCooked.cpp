// Cooked form of string tables: the two counts in the record, every string in the payload.
#include <Quillfern/Core/StringTableAsset.h>

#include <limits>

namespace Quillfern
{
namespace
{
void WritePayloadString(CookedWriter& payload, std::string_view text)
{
    payload.Write<uint32_t>(static_cast<uint32_t>(text.size()));
    payload.WriteBytes(text.data(), text.size());
}

// Reads count strings into a fresh list. A length beyond the bytes left is refused before anything is
// allocated for it, so a hostile length never asks for more memory than the payload holds.
bool ReadPayloadStrings(CookedReader& payload, uint64_t count, std::pmr::vector<std::pmr::string>& out)
{
    out.clear();
    if (payload.Failed || payload.Remaining() / 4 < count)
        return false;
    out.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        uint32_t length = 0;
        if (!payload.Read(length))
            return false;
        if (length > payload.Remaining())
            return false;
        std::pmr::string& text = out.emplace_back();
        text.resize(length);
        if (!payload.ReadBytes(text.data(), length))
            return false;
    }
    return true;
}
} // namespace

bool StringTableAsset::Cook(CookedWriter& record, CookedWriter& payload)
{
    // The grid must be whole for the counts to describe it; a table built by Parse or LoadCooked always is.
    const uint64_t cells = uint64_t(keys.size()) * languages.size();
    if (languages.size() > std::numeric_limits<uint32_t>::max() || keys.size() > std::numeric_limits<uint32_t>::max() ||
        texts.size() != cells)
        return false;
    record.Write<uint32_t>(static_cast<uint32_t>(languages.size()));
    record.Write<uint32_t>(static_cast<uint32_t>(keys.size()));
    for (const std::pmr::string& language : languages)
        WritePayloadString(payload, language);
    for (const std::pmr::string& key : keys)
        WritePayloadString(payload, key);
    for (const std::pmr::string& text : texts)
        WritePayloadString(payload, text);
    return true;
}

bool StringTableAsset::LoadCooked(CookedReader& record, CookedReader& payload)
{
    if (record.Failed)
        return false;
    uint32_t languageCount = 0;
    uint32_t keyCount = 0;
    if (!record.Read(languageCount) || !record.Read(keyCount))
        return false;

    // Every string takes at least its 4-byte length, so counts that promise more strings than a quarter
    // of the payload are refused here. The product is taken in 64 bits: in 32 it could wrap to a small
    // number and let a hostile header through to the reads below.
    const uint64_t cellCount = uint64_t(keyCount) * uint64_t(languageCount);
    const uint64_t stringCount = uint64_t(languageCount) + uint64_t(keyCount) + cellCount; // below 2^64
    if (payload.Failed || payload.Remaining() / 4 < stringCount)
        return false;

    // Read into fresh lists and take them only when everything arrived, so a failed load never leaves
    // a table whose grid disagrees with its counts.
    std::pmr::vector<std::pmr::string> newLanguages(languages.get_allocator());
    std::pmr::vector<std::pmr::string> newKeys(keys.get_allocator());
    std::pmr::vector<std::pmr::string> newTexts(texts.get_allocator());
    if (!ReadPayloadStrings(payload, languageCount, newLanguages) || !ReadPayloadStrings(payload, keyCount, newKeys) ||
        !ReadPayloadStrings(payload, cellCount, newTexts))
        return false;
    languages = std::move(newLanguages);
    keys = std::move(newKeys);
    texts = std::move(newTexts);
    RebuildKeyIndex();
    return true;
}
} // namespace Quillfern

// Feeds arbitrary bytes to the CSV parser or, as a record and a payload, to the cooked reader. Whatever
// a table accepts must cook and load back to the same grid, and every lookup must stay inside it.
//
// Input: one mode byte (even: CSV, odd: cooked), then for CSV the text; for cooked a u8 record length
// (at most 8 bytes are meaningful), the record, and the payload.
#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
StringTableAsset* NewTable()
{
    return static_cast<StringTableAsset*>(TypeRegistry::CreateInstance(StringTableAsset::StaticType(), MemoryTag::Asset));
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ExerciseLookups(const StringTableAsset& table)
{
    Check(table.GetTexts().size() == uint64_t(table.GetKeys().size()) * table.GetLanguages().size());
    for (uint32_t row = 0; row < table.GetKeys().size(); ++row)
    {
        const std::string_view key = table.GetKeys()[row];
        for (uint32_t column = 0; column <= table.GetLanguages().size(); ++column)
        {
            const std::string_view text = table.GetText(key, column);
            if (column == table.GetLanguages().size())
                Check(text.empty());
        }
    }
    for (const std::pmr::string& language : table.GetLanguages())
        Check(table.FindLanguage(language) >= 0);
}

void CheckRoundTrip(StringTableAsset& table)
{
    std::vector<uint8_t> recordBytes;
    std::vector<uint8_t> payloadBytes;
    CookedStringTable strings;
    CookedWriter record(recordBytes, strings);
    CookedWriter payload(payloadBytes, strings);
    Check(table.Cook(record, payload));

    StringTableAsset* copy = NewTable();
    CookedReader recordReader(recordBytes.data(), recordBytes.size());
    CookedReader payloadReader(payloadBytes.data(), payloadBytes.size());
    Check(copy->LoadCooked(recordReader, payloadReader));
    Check(copy->GetLanguages() == table.GetLanguages() && copy->GetKeys() == table.GetKeys() && copy->GetTexts() == table.GetTexts());
    TypeRegistry::DestroyInstance(copy);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Log::SetLevel(static_cast<int32_t>(LogLevel::Fatal));
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    StringTableAsset* table = NewTable();
    bool loaded = false;
    if ((mode & 1) == 0)
    {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        std::string error;
        loaded = table->Parse(text, error);
        Check(loaded || !error.empty());
        Localization::NormalizeLanguageTag(text);
    }
    else if (size != 0)
    {
        const size_t recordSize = data[0] < size - 1 ? data[0] : size - 1;
        CookedReader record(data + 1, recordSize);
        CookedReader payload(data + 1 + recordSize, size - 1 - recordSize);
        loaded = table->LoadCooked(record, payload);
    }
    if (loaded)
    {
        ExerciseLookups(*table);
        CheckRoundTrip(*table);
    }
    TypeRegistry::DestroyInstance(table);
    return 0;
}

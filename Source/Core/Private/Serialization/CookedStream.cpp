#include <Quillfern/Core/CookedStream.h>

#include <Quillfern/Core/TypeInfo.h>

namespace Quillfern
{
uint32_t CookedWriter::InternString(std::string_view text)
{
    const uint64_t hash = HashName(text);
    CookedStringTable& table = *Strings;
    for (size_t i = 0; i < table.Hashes.size(); ++i)
        if (table.Hashes[i] == hash && table.Strings[i] == text)
            return static_cast<uint32_t>(i);
    table.Strings.emplace_back(text);
    table.Hashes.push_back(hash);
    return static_cast<uint32_t>(table.Strings.size() - 1);
}

std::string_view CookedReader::ReadStringRefused()
{
    uint32_t index = 0;
    Read(index);
    Failed = true;
    return {};
}
} // namespace Quillfern

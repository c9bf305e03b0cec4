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

std::string_view CookedReader::ReadString()
{
    if (Failed)
        return {};
    uint32_t index = 0;
    if (!Read(index))
        return {};
    if (index >= StringCount)
    {
        Failed = true;
        return {};
    }
    // A table that is missing or whose offsets run backwards or past its bytes is corrupt: the reader
    // fails, so the caller does not take the empty text for a stored one.
    if (StringOffsets == nullptr || StringBytes == nullptr)
    {
        Failed = true;
        return {};
    }
    const uint32_t begin = StringOffsets[index];
    const uint32_t end = StringOffsets[index + 1];
    if (begin > end || end > StringBytesSize)
    {
        Failed = true;
        return {};
    }
    return std::string_view(StringBytes + begin, end - begin);
}
} // namespace Quillfern

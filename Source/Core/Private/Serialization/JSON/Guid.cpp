// The text form of Guid: "{:016x}-{:016x}", the first value first.
#include <Quillfern/Core/Guid.h>

#include <fmt/format.h>

#include <charconv>

namespace Quillfern
{
namespace
{
constexpr size_t GroupDigits = 16;
constexpr size_t TextLength = GroupDigits * 2 + 1;

// All 16 bytes must be hexadecimal digits: from_chars stops at the first other byte (a sign included,
// which it never takes for an unsigned type), so it must end exactly at the group's end.
bool ParseGroup(const char* first, uint64_t& value)
{
    const char* last = first + GroupDigits;
    const std::from_chars_result result = std::from_chars(first, last, value, 16);
    return result.ec == std::errc() && result.ptr == last;
}
} // namespace

std::string Guid::ToString() const
{
    return fmt::format("{:016x}-{:016x}", A, B);
}

Guid Guid::Parse(std::string_view text)
{
    if (text.size() != TextLength || text[GroupDigits] != '-')
        return Guid{};
    Guid guid;
    if (!ParseGroup(text.data(), guid.A) || !ParseGroup(text.data() + GroupDigits + 1, guid.B))
        return Guid{};
    return guid;
}
} // namespace Quillfern

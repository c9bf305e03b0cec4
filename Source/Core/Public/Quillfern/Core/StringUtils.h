#pragma once
// Byte-wise string helpers and the UTF-8 / UTF-16 conversions.
//
// Text is UTF-8 in byte strings. Every comparison here is a byte comparison: there is no locale and no
// Unicode case folding, so the case conversions change ASCII letters only and leave every byte from
// 0x80 up as it is. The functions take views and return new strings; none modifies its argument,
// none fails loudly and none logs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
namespace Platform
{
// UTF-8 to UTF-16. Never rejects input: each maximal ill-formed subsequence (a stray continuation byte,
// a truncated sequence, an overlong form, an encoded surrogate, a value above U+10FFFF) becomes one
// U+FFFD. The result is empty only for empty input.
std::u16string Utf8ToWide(std::string_view text);
// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD (EF BF BD).
std::string WideToUtf8(std::u16string_view text);
} // namespace Platform

namespace String
{
namespace Detail
{
// Exactly space, tab, line feed, vertical tab, form feed and carriage return; NUL and bytes from 0x80
// up (a UTF-8 non-breaking space included) are not whitespace.
constexpr bool IsWhitespace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}
} // namespace Detail

// The value of one hexadecimal digit of either case, or -1 for any other byte.
constexpr int HexDigitValue(char byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

// The non-empty pieces between occurrences of the separator, in order. Occurrences never overlap
// ("aaa" at "aa" gives "a"). An empty separator gives the whole text as the only piece, even when the
// text is empty; otherwise an empty text gives an empty list.
inline std::vector<std::string> Split(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    if (separator.empty())
    {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t pieceStart = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, pieceStart))
    {
        if (at > pieceStart)
            pieces.emplace_back(text.substr(pieceStart, at - pieceStart));
        pieceStart = at + separator.size();
    }
    if (pieceStart < text.size())
        pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

// The parts with one separator between neighbours; an empty list gives an empty string.
inline std::string Join(const std::vector<std::string>& parts, std::string_view separator)
{
    if (parts.empty())
        return {};
    size_t length = separator.size() * (parts.size() - 1);
    for (const std::string& part : parts)
        length += part.size();
    std::string joined;
    joined.reserve(length);
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i != 0)
            joined.append(separator);
        joined.append(parts[i]);
    }
    return joined;
}

inline std::string TrimStart(std::string_view text)
{
    size_t first = 0;
    while (first < text.size() && Detail::IsWhitespace(text[first]))
        ++first;
    return std::string(text.substr(first));
}

inline std::string TrimEnd(std::string_view text)
{
    size_t length = text.size();
    while (length > 0 && Detail::IsWhitespace(text[length - 1]))
        --length;
    return std::string(text.substr(0, length));
}

inline std::string Trim(std::string_view text)
{
    size_t first = 0;
    size_t length = text.size();
    while (first < length && Detail::IsWhitespace(text[first]))
        ++first;
    while (length > first && Detail::IsWhitespace(text[length - 1]))
        --length;
    return std::string(text.substr(first, length - first));
}

inline bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

inline bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Byte-wise equality with 'A'..'Z' matching 'a'..'z'; no locale, every other byte compared as it is.
inline bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] - 'A' + 'a') : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// ASCII only, independent of any locale: 'A'..'Z' become 'a'..'z', every other byte stays.
inline std::string ToLower(std::string_view text)
{
    std::string lower(text);
    for (char& byte : lower)
    {
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    }
    return lower;
}

inline std::string ToUpper(std::string_view text)
{
    std::string upper(text);
    for (char& byte : upper)
    {
        if (byte >= 'a' && byte <= 'z')
            byte = static_cast<char>(byte - 'a' + 'A');
    }
    return upper;
}

// Replaces every occurrence left to right; the search continues after the inserted replacement, so
// a replacement that contains the pattern is never replaced again. An empty pattern changes nothing.
inline std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    if (pattern.empty())
        return std::string(text);
    // Built in one pass over the source rather than by replacing inside a copy, which would move the
    // tail once per occurrence.
    std::string result;
    result.reserve(text.size());
    size_t copied = 0;
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, copied))
    {
        result.append(text.substr(copied, at - copied));
        result.append(replacement);
        copied = at + pattern.size();
    }
    result.append(text.substr(copied));
    return result;
}

inline std::u16string Utf8ToWide(std::string_view text) { return Platform::Utf8ToWide(text); }
inline std::string WideToUtf8(std::u16string_view text) { return Platform::WideToUtf8(text); }
} // namespace String
} // namespace Quillfern

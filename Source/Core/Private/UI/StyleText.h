#pragma once
// What the style-language and rich-text files share privately: text scanning helpers, the warning path
// and its warn-once ring.

#include <Quillfern/Core/Math.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Quillfern::UI
{
// Style-language warnings name the parser module as their source, whichever file gives them.
inline constexpr const char* kStyleLogSource = "Source/Core/Private/UI/StyleSheetParser.cpp";

// Colours compared channel by channel as values (0 and -0 alike), as style and span equality want.
inline bool SameColor(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Blanks, tabs, carriage returns and line feeds trimmed off both ends.
inline std::string_view TrimStyleText(std::string_view text)
{
    const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && trimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && trimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII letters compared without regard to case.
inline bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The first of `a`, `b` or `c` from `at`; a plain loop, since find_first_of searches its set once per
// character scanned.
inline size_t FindAny(std::string_view text, size_t at, char a, char b, char c)
{
    for (; at < text.size(); ++at)
        if (text[at] == a || text[at] == b || text[at] == c)
            return at;
    return std::string_view::npos;
}
// False when `hash` is among the ring's entries; otherwise stores it at counter % 32 and advances.
bool WarnOnceInRing(std::array<uint64_t, 32>& ring, uint32_t& counter, uint64_t hash);
// One WARN line of category "UI", given once while its text stays among the last 32 distinct texts.
void WarnStyleAt(const char* function, std::string_view message);
} // namespace Quillfern::UI

#pragma once
// What the style-language files share privately: the warning path and its warn-once ring.

#include <array>
#include <cstdint>
#include <string_view>

namespace Quillfern::UI
{
// Style-language warnings name the parser module as their source, whichever file gives them.
inline constexpr const char* kStyleLogSource = "Source/Core/Private/UI/StyleSheetParser.cpp";

std::string_view TrimStyleText(std::string_view text); // blanks, tabs, carriage returns, line feeds
// False when `hash` is among the ring's entries; otherwise stores it at counter % 32 and advances.
bool WarnOnceInRing(std::array<uint64_t, 32>& ring, uint32_t& counter, uint64_t hash);
// One WARN line of category "UI", given once while its text stays among the last 32 distinct texts.
void WarnStyleAt(const char* function, std::string_view message);
} // namespace Quillfern::UI

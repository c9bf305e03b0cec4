#pragma once
// The one hexadecimal colour parser shared by style sheets, widget arguments, the image kind, the colour
// picker and the game.

#include <Quillfern/Core/Math.h>

#include <string_view>

namespace Quillfern
{
// An optional "#", then exactly 3, 4, 6 or 8 hex digits of either case (RGB, RGBA, RRGGBB, RRGGBBAA).
// One-digit channels scale by 1/15, two-digit ones by 1/255; a missing alpha is 1. False, leaving `out`
// untouched, for anything else; no whitespace is skipped.
bool ParseHexColor(std::string_view text, Color& out);
} // namespace Quillfern

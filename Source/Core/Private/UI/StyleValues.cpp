// The style value readers every property uses: numbers, lengths, lists, edges, keywords and colours, and the
// warning line the style language logs through.
#include "StyleText.h"

#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIStyle.h>

#include <array>
#include <charconv>
#include <cmath>

namespace Quillfern::UI
{
namespace
{
struct NamedColor
{
    const char* name;
    uint32_t rgb;
};
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},  {"silver", 0xc0c0c0}, {"gray", 0x808080},    {"grey", 0x808080},
    {"white", 0xffffff},  {"maroon", 0x800000}, {"red", 0xff0000},     {"purple", 0x800080},
    {"fuchsia", 0xff00ff}, {"magenta", 0xff00ff}, {"green", 0x008000}, {"lime", 0x00ff00},
    {"olive", 0x808000},  {"yellow", 0xffff00}, {"navy", 0x000080},    {"blue", 0x0000ff},
    {"teal", 0x008080},   {"aqua", 0x00ffff},   {"cyan", 0x00ffff},    {"orange", 0xffa500},
};

// The last 32 distinct warning texts given, by hash; a value re-applied at every restyle warns once.
std::array<uint64_t, 32> WarnedTexts{};
uint32_t WarnedCount = 0;
} // namespace

std::string EscapeForLog(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
        {
            static const char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[u >> 4];
            out += kDigits[u & 15];
        }
        else
            out += c;
    }
    return out;
}

bool WarnOnceInRing(std::array<uint64_t, 32>& ring, uint32_t& counter, uint64_t hash)
{
    const uint32_t known = std::min<uint32_t>(counter, uint32_t(ring.size()));
    for (uint32_t i = 0; i < known; ++i)
        if (ring[i] == hash)
            return false;
    ring[counter % ring.size()] = hash;
    ++counter;
    return true;
}

void WarnStyleAt(const char* function, std::string_view message)
{
    if (!Log::Admits(LogLevel::Warn))
        return;
    if (!WarnOnceInRing(WarnedTexts, WarnedCount, StyleHash(message)))
        return;
    Log::Message(LogLevel::Warn, "UI", kStyleLogSource, __LINE__, function, "{}", message);
}

void WarnStyle(std::string_view message) { WarnStyleAt("WarnStyle", message); }

float ParseNumber(std::string_view text)
{
    // Only a minus sign, digits, a fraction and an exponent: from_chars would also take "inf" and "nan".
    size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (at >= text.size() || !((text[at] >= '0' && text[at] <= '9') || text[at] == '.'))
        return 0;
    // Most values are small integers ("4px", "120"): up to 7 digits are exact in a float, so they need
    // no general conversion.
    size_t end = at;
    uint32_t digits = 0;
    while (end < text.size() && end - at < 8 && text[end] >= '0' && text[end] <= '9')
        digits = digits * 10 + uint32_t(text[end++] - '0');
    if (end > at && end - at < 8 && (end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E' &&
                                                            (text[end] < '0' || text[end] > '9'))))
        return at == 1 ? -float(digits) : float(digits);
    float value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0; // beyond float range: unreadable, so no infinity enters a style
    return value;
}

Length ParseLength(std::string_view text)
{
    if (text.empty())
        return {uint8_t(LengthUnit::Px), 0};
    if (text == "auto")
        return {uint8_t(LengthUnit::Auto), 0};
    if (text.back() == '%')
        return {uint8_t(LengthUnit::Percent), ParseNumber(text.substr(0, text.size() - 1)) / 100.0f};
    if (text.size() >= 3 && text.ends_with("px"))
        text.remove_suffix(2);
    return {uint8_t(LengthUnit::Px), ParseNumber(text)};
}

size_t SplitList(std::string_view text, char separator, std::string_view* pieces, size_t maxCount)
{
    size_t count = 0;
    while (count < maxCount)
    {
        const size_t cut = text.find(separator);
        const std::string_view piece = TrimStyleText(text.substr(0, cut));
        if (!piece.empty())
            pieces[count++] = piece;
        if (cut == std::string_view::npos)
            break;
        text.remove_prefix(cut + 1);
    }
    return count;
}

namespace
{
// One to four pixel tokens in CSS order expanded to four values in that order.
bool ParseFour(std::string_view text, float out[4])
{
    std::string_view tokens[4];
    const size_t count = SplitList(text, ' ', tokens, 4);
    if (count == 0)
        return false;
    float v[4];
    for (size_t i = 0; i < count; ++i)
    {
        std::string_view token = tokens[i];
        if (token.size() > 2 && token.ends_with("px"))
            token.remove_suffix(2);
        v[i] = ParseNumber(token);
    }
    switch (count)
    {
    case 1: out[0] = out[1] = out[2] = out[3] = v[0]; break;
    case 2: out[0] = out[2] = v[0]; out[1] = out[3] = v[1]; break;
    case 3: out[0] = v[0]; out[1] = out[3] = v[1]; out[2] = v[2]; break;
    default: out[0] = v[0]; out[1] = v[1]; out[2] = v[2]; out[3] = v[3]; break;
    }
    return true;
}
} // namespace

bool ParseEdges(std::string_view text, Edges& out)
{
    float v[4]; // top, right, bottom, left
    if (!ParseFour(text, v))
        return false;
    out = Edges{v[3], v[0], v[1], v[2]};
    return true;
}

bool ParseCorners(std::string_view text, Corners& out)
{
    float v[4];
    if (!ParseFour(text, v))
        return false;
    out = Corners{v[0], v[1], v[2], v[3]};
    return true;
}

uint8_t ParseAlignKeyword(std::string_view text, uint8_t current)
{
    if (text.size() < 3 || text.size() > 13)
        return current;
    if (text == "top" || text == "left" || text == "start" || text == "flex-start")
        return uint8_t(Align::FlexStart);
    if (text == "center")
        return uint8_t(Align::Center);
    if (text == "end" || text == "right" || text == "bottom" || text == "flex-end")
        return uint8_t(Align::FlexEnd);
    if (text == "stretch")
        return uint8_t(Align::Stretch);
    if (text == "space-between")
        return uint8_t(Align::SpaceBetween);
    if (text == "space-around")
        return uint8_t(Align::SpaceAround);
    return current;
}

bool TryParseColor(std::string_view text, Color& out)
{
    if (!text.empty() && text[0] == '#')
        return ParseHexColor(text, out); // no colour name starts with a number sign
    for (const NamedColor& named : kNamedColors)
        if (EqualsNoCase(text, named.name))
        {
            out = Color{float((named.rgb >> 16) & 255) / 255.0f, float((named.rgb >> 8) & 255) / 255.0f,
                        float(named.rgb & 255) / 255.0f, 1.0f};
            return true;
        }
    return ParseHexColor(text, out);
}

Color ParseColor(std::string_view text)
{
    if (text == "none" || text == "transparent")
        return Color{0, 0, 0, 0};
    Color color;
    if (TryParseColor(text, color))
        return color;
    if (Log::Admits(LogLevel::Warn))
        WarnStyleAt("ParseColor", fmt::format("stylesheet: unparseable color '{}'", EscapeForLog(text)));
    return Color{1, 0, 1, 1};
}
} // namespace Quillfern::UI

// Widget attribute values: the strict check documents get, the number syntax, and the lenient getters
// factories read their arguments with.
#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <charconv>
#include <cmath>

namespace Quillfern::UI
{
namespace
{
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Advances over a run of digits; false when there is none.
bool SkipDigits(std::string_view text, size_t& at)
{
    const size_t start = at;
    while (at < text.size() && IsDigit(text[at]))
        ++at;
    return at != start;
}
} // namespace

// from_chars alone would also take "inf", "nan", ".5" and "1.", and calls underflow out of range, so the
// syntax is checked here first and only overflow is refused.
bool ParseNumber(std::string_view text, double& out)
{
    size_t at = 0;
    if (at < text.size() && text[at] == '-')
        ++at;
    if (!SkipDigits(text, at))
        return false;
    if (at < text.size() && text[at] == '.')
    {
        ++at;
        if (!SkipDigits(text, at))
            return false;
    }
    bool exponentNegative = false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            exponentNegative = text[at++] == '-';
        if (!SkipDigits(text, at))
            return false;
    }
    if (at != text.size())
        return false;

    double value = 0;
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Out of range is overflow when the value's decimal magnitude is positive, underflow otherwise. The
        // magnitude is where the first non-zero digit sits relative to the point, plus the exponent.
        const size_t mantissaStart = text[0] == '-' ? 1 : 0;
        const size_t exponentAt = text.find_first_of("eE");
        const std::string_view mantissa =
            text.substr(mantissaStart, (exponentAt == std::string_view::npos ? text.size() : exponentAt) - mantissaStart);
        const size_t point = mantissa.find('.');
        const size_t integerDigits = point == std::string_view::npos ? mantissa.size() : point;
        long long magnitude = 0;
        const size_t first = mantissa.find_first_of("123456789");
        if (first == std::string_view::npos)
            magnitude = -1; // zero never overflows
        else
            magnitude = first < integerDigits ? static_cast<long long>(integerDigits - first)
                                              : -static_cast<long long>(first - integerDigits - 1);
        if (exponentAt != std::string_view::npos)
        {
            // The exponent's digits may be many; saturating keeps the sign, which is all that matters.
            long long exponent = 0;
            for (size_t i = exponentAt + 1; i < text.size(); ++i)
                if (IsDigit(text[i]) && exponent < 1000000000)
                    exponent = exponent * 10 + (text[i] - '0');
            magnitude += exponentNegative ? -exponent : exponent;
        }
        if (magnitude > 0)
            return false;
        out = text[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

// Value check by kind:
//   String     every value, also empty
//   Boolean    exactly "true" or "false"
//   Number     ParseNumber accepts the whole value: "10", "-2.5e3" and "1e-400" (zero) are numbers; "",
//              "+1", "1 ", "0x10", ".5", "1.", "inf" and "1e400" are not
//   Choice     exactly one of the choices; none with no choices
//   Color      "#" and then ParseHexColor's 3, 4, 6 or 8 hex digits
//   AssetPath  non-empty; a last "#" neither first nor last (a path, or path#sprite)
// An unknown kind accepts everything, like String.
bool WidgetAttributeDesc::Accepts(std::string_view value) const
{
    switch (kind)
    {
    case AttributeKind::String:
        return true;
    case AttributeKind::Boolean:
        return value == "true" || value == "false";
    case AttributeKind::Number:
    {
        double number = 0;
        return !value.empty() && ParseNumber(value, number);
    }
    case AttributeKind::Choice:
        for (uint32_t i = 0; i < choiceCount; ++i)
            if (choices[i] == value)
                return true;
        return false;
    case AttributeKind::Color:
    {
        Color color;
        return !value.empty() && value[0] == '#' && ParseHexColor(value, color);
    }
    case AttributeKind::AssetPath:
    {
        if (value.empty())
            return false;
        const size_t hash = value.rfind('#');
        return hash == std::string_view::npos || (hash != 0 && hash != value.size() - 1);
    }
    }
    return true;
}

const WidgetArgEntry* WidgetArgs::FindEntry(std::string_view name) const
{
    for (uint32_t i = 0; i < entryCount; ++i)
        if (entries[i].name == name)
            return &entries[i];
    return nullptr;
}

std::string_view WidgetArgs::Get(std::string_view name, std::string_view fallback) const
{
    const WidgetArgEntry* entry = FindEntry(name);
    return entry != nullptr ? entry->value : fallback;
}

bool WidgetArgs::GetBool(std::string_view name, bool fallback) const
{
    const WidgetArgEntry* entry = FindEntry(name);
    if (entry == nullptr)
        return fallback;
    if (entry->value == "true")
        return true;
    if (entry->value == "false")
        return false;
    return fallback;
}

double WidgetArgs::GetNumber(std::string_view name, double fallback) const
{
    const WidgetArgEntry* entry = FindEntry(name);
    double value = 0;
    if (entry == nullptr || entry->value.empty() || !ParseNumber(entry->value, value))
        return fallback;
    return value;
}

Color WidgetArgs::GetColor(std::string_view name, Color fallback) const
{
    const WidgetArgEntry* entry = FindEntry(name);
    Color color = fallback;
    if (entry != nullptr)
        ParseHexColor(entry->value, color);
    return color;
}

Asset* WidgetArgs::GetReference(std::string_view name) const
{
    const WidgetArgEntry* entry = FindEntry(name);
    return entry != nullptr ? entry->object : nullptr;
}
} // namespace Quillfern::UI

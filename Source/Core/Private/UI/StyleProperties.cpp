// The style record's equality and the property table: the 50 properties, each parsing its value into a
// Style and writing the record's value back in its written form.
#include "StyleText.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIStyle.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace Quillfern::UI
{
namespace
{
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool SameColorBits(const Color& a, const Color& b)
{
    return SameBits(a.r, b.r) && SameBits(a.g, b.g) && SameBits(a.b, b.b) && SameBits(a.a, b.a);
}
bool SameLength(const Length& a, const Length& b) { return a.unit == b.unit && a.value == b.value; }
bool SameLengthBits(const Length& a, const Length& b) { return a.unit == b.unit && SameBits(a.value, b.value); }
bool SameEdges(const Edges& a, const Edges& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
bool SameCorners(const Corners& a, const Corners& b)
{
    return a.topLeft == b.topLeft && a.topRight == b.topRight && a.bottomRight == b.bottomRight &&
           a.bottomLeft == b.bottomLeft;
}
} // namespace

bool Style::operator==(const Style& o) const
{
    if (display != o.display || position != o.position || flexDirection != o.flexDirection ||
        justifyContent != o.justifyContent || alignItems != o.alignItems || alignSelf != o.alignSelf ||
        overflow != o.overflow)
        return false;
    if (!SameLength(width, o.width) || !SameLength(height, o.height) || !SameLength(minWidth, o.minWidth) ||
        !SameLength(minHeight, o.minHeight) || !SameLength(maxWidth, o.maxWidth) ||
        !SameLength(maxHeight, o.maxHeight))
        return false;
    if (!SameEdges(margin, o.margin) || !SameEdges(padding, o.padding) || flexGrow != o.flexGrow ||
        flexShrink != o.flexShrink)
        return false;
    if (!SameLengthBits(left, o.left) || !SameLengthBits(top, o.top) || !SameLengthBits(right, o.right) ||
        !SameLengthBits(bottom, o.bottom))
        return false;
    const Background& b = background;
    const Background& ob = o.background;
    if (b.kind != ob.kind || !SameColor(b.color, ob.color) || b.textureSlot != ob.textureSlot ||
        b.textureGeneration != ob.textureGeneration || b.sampler != ob.sampler || !SameColor(b.from, ob.from) ||
        !SameColor(b.to, ob.to) || b.directionX != ob.directionX || b.directionY != ob.directionY)
        return false;
    if (!SameColor(borderColor, o.borderColor) || !SameEdges(borderWidth, o.borderWidth) ||
        !SameCorners(borderRadius, o.borderRadius))
        return false;
    for (uint32_t i = 0; i < kMaxBoxShadows; ++i)
    {
        const BoxShadow& s = boxShadows[i];
        const BoxShadow& os = o.boxShadows[i];
        if (s.x != os.x || s.y != os.y || s.blur != os.blur || s.spread != os.spread ||
            !SameColor(s.color, os.color) || s.inset != os.inset)
            return false;
    }
    if (boxShadowCount != o.boxShadowCount)
        return false;
    if (filter.x != o.filter.x || filter.y != o.filter.y || filter.blur != o.filter.blur ||
        !SameColor(filter.color, o.filter.color))
        return false;
    if (opacity != o.opacity || zIndex != o.zIndex || rotate != o.rotate ||
        !SameLength(transformOriginX, o.transformOriginX) || !SameLength(transformOriginY, o.transformOriginY))
        return false;
    if (fontFamily != o.fontFamily || !SameLengthBits(fontSize, o.fontSize) || !SameColorBits(color, o.color) ||
        !SameColorBits(textOutlineColor, o.textOutlineColor) || !SameLengthBits(lineHeight, o.lineHeight) ||
        !SameBits(letterSpacing, o.letterSpacing) || !SameBits(textOutlineWidth, o.textOutlineWidth))
        return false;
    return fontWeight == o.fontWeight && fontStyle == o.fontStyle && textAlign == o.textAlign &&
           textAlignVertical == o.textAlignVertical && textOverflow == o.textOverflow &&
           pointerEvents == o.pointerEvents && cursor == o.cursor;
}

void StyleTextBuffer::Append(std::string_view text)
{
    if (data == nullptr || length >= capacity)
        return;
    const size_t count = std::min(text.size(), capacity - length);
    std::copy_n(text.data(), count, data + length);
    length += count;
}

namespace
{
bool IsNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string_view DropPx(std::string_view token)
{
    if (token.size() > 2 && token.ends_with("px"))
        token.remove_suffix(2);
    return token;
}

template <typename... Args> void Warn(const char* function, fmt::format_string<Args...> format, Args&&... args)
{
    if (Log::Admits(LogLevel::Warn))
        WarnStyleAt(function, fmt::format(format, std::forward<Args>(args)...));
}

// ---- writers -------------------------------------------------------------------------------------------

void WriteNumber(StyleTextBuffer& out, float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    out.Append(std::string_view(text, size_t(result.ptr - text)));
}

void WritePx(StyleTextBuffer& out, float value)
{
    WriteNumber(out, value);
    out.Append("px");
}

// A fraction as a percentage. A fraction read from the top of the float range overflows when multiplied
// back: the largest float is written instead, which reads back to the same fraction.
void WritePercent(StyleTextBuffer& out, float fraction)
{
    const float percent = fraction * 100.0f;
    WriteNumber(out, std::isfinite(percent) ? percent : std::copysign(std::numeric_limits<float>::max(), fraction));
    out.Append("%");
}

void WriteLength(StyleTextBuffer& out, const Length& length)
{
    if (length.unit == uint8_t(LengthUnit::Percent))
        WritePercent(out, length.value);
    else if (length.unit == uint8_t(LengthUnit::Px))
        WritePx(out, length.value);
    else
        out.Append("auto");
}

void WriteFour(StyleTextBuffer& out, float a, float b, float c, float d)
{
    WritePx(out, a);
    if (a == b && a == c && a == d)
        return;
    for (float v : {b, c, d})
    {
        out.Append(" ");
        WritePx(out, v);
    }
}

void WriteEdges(StyleTextBuffer& out, const Edges& e) { WriteFour(out, e.top, e.right, e.bottom, e.left); }

uint32_t Channel(float v)
{
    if (!(v > 0))
        return 0; // NaN included
    if (v >= 1)
        return 255;
    return uint32_t(std::lround(v * 255.0f));
}

void WriteColor(StyleTextBuffer& out, const Color& c)
{
    char text[10];
    const uint32_t channels[4] = {Channel(c.r), Channel(c.g), Channel(c.b), Channel(c.a)};
    static const char kDigits[] = "0123456789abcdef";
    text[0] = '#';
    for (int i = 0; i < 4; ++i)
    {
        text[1 + 2 * i] = kDigits[channels[i] >> 4];
        text[2 + 2 * i] = kDigits[channels[i] & 15];
    }
    out.Append(std::string_view(text, 9));
}

void WriteAlign(StyleTextBuffer& out, uint8_t code)
{
    static const char* const kNames[] = {"auto",    "flex-start",    "center",      "flex-end",
                                         "stretch", "space-between", "space-around"};
    out.Append(code <= 6 ? kNames[code] : "flex-start");
}

// ---- appliers ------------------------------------------------------------------------------------------

int32_t TruncateToInt32(float value)
{
    // Saturates: a float beyond the i32 range does not convert.
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

void ApplyBackground(Style& style, std::string_view value)
{
    Background& background = style.background;
    if (value.size() > 15 && value.starts_with("linear-gradient(") && value.back() == ')')
    {
        std::string_view pieces[3];
        const size_t count = SplitList(value.substr(16, value.size() - 17), ',', pieces, 3);
        if (count >= 2)
        {
            background.kind = uint8_t(BackgroundKind::LinearGradient);
            background.from = ParseColor(pieces[0]);
            background.to = ParseColor(pieces[1]);
            const bool vertical = count == 3 && pieces[2] == "to bottom";
            background.directionX = vertical ? 0.0f : 1.0f;
            background.directionY = vertical ? 1.0f : 0.0f;
            return;
        }
    }
    background.kind = uint8_t(BackgroundKind::Color);
    background.color = ParseColor(value);
}

void ApplyBoxShadow(Style& style, std::string_view value)
{
    style.boxShadowCount = 0;
    if (value == "none")
        return;
    std::string_view pieces[kMaxBoxShadows];
    const size_t count = SplitList(value, ',', pieces, kMaxBoxShadows);
    for (size_t p = 0; p < count; ++p)
    {
        BoxShadow shadow{};
        std::string_view tokens[8];
        const size_t tokenCount = SplitList(pieces[p], ' ', tokens, 8);
        size_t t = 0;
        if (tokenCount > 0 && tokens[0] == "inset")
        {
            shadow.inset = 1;
            t = 1;
        }
        float* numbers[4] = {&shadow.x, &shadow.y, &shadow.blur, &shadow.spread};
        size_t numberCount = 0;
        bool colorRead = false;
        for (; t < tokenCount; ++t)
        {
            const std::string_view token = tokens[t];
            if (token == "inset")
            {
                if (t + 1 == tokenCount)
                    shadow.inset = 1;
                continue;
            }
            if (colorRead)
                continue;
            if (numberCount < 4 && IsNumberStart(token[0]))
            {
                *numbers[numberCount++] = ParseNumber(DropPx(token));
                continue;
            }
            shadow.color = ParseColor(token);
            colorRead = true;
        }
        style.boxShadows[p] = shadow;
    }
    style.boxShadowCount = uint8_t(count);
}

void ApplyFilter(Style& style, std::string_view value)
{
    style.filter = DropShadowFilter{};
    if (value == "none")
        return;
    if (value.size() >= 12 && value.starts_with("drop-shadow(") && value.back() == ')')
    {
        std::string_view tokens[5];
        const size_t count = SplitList(value.substr(12, value.size() - 13), ' ', tokens, 5);
        DropShadowFilter filter{};
        filter.color = Color{0, 0, 0, 1};
        float* numbers[3] = {&filter.x, &filter.y, &filter.blur};
        size_t numberCount = 0;
        bool colorRead = false;
        for (size_t t = 0; t < count; ++t)
        {
            if (numberCount < 3 && IsNumberStart(tokens[t][0]))
                *numbers[numberCount++] = ParseNumber(DropPx(tokens[t]));
            else if (!colorRead)
            {
                filter.color = ParseColor(tokens[t]);
                colorRead = true;
            }
        }
        if (numberCount >= 2)
            style.filter = filter;
        else
            Warn("ParseFilter", "stylesheet: filter '{}' has no offset (drop-shadow() takes x and y first)",
                 EscapeForLog(value));
        return;
    }
    Warn("ParseFilter", "stylesheet: filter '{}' isn't drawn (only drop-shadow() is)", EscapeForLog(value));
}

void ApplyRotate(Style& style, std::string_view value)
{
    if (value == "none")
    {
        style.rotate = 0;
        return;
    }
    struct Unit
    {
        std::string_view suffix;
        float factor;
    };
    static const Unit kUnits[] = {{"deg", 1.0f}, {"grad", 0.9f}, {"rad", 57.29578f}, {"turn", 360.0f}};
    std::string_view number = value;
    float factor = 1;
    for (const Unit& unit : kUnits)
        if (value.ends_with(unit.suffix))
        {
            number = value.substr(0, value.size() - unit.suffix.size());
            factor = unit.factor;
            break;
        }
    float parsed = 0;
    const bool signOk = !number.empty() && (number[0] == '-' ? number.size() > 1 && (std::isdigit((unsigned char)number[1]) || number[1] == '.')
                                                             : (std::isdigit((unsigned char)number[0]) || number[0] == '.'));
    if (signOk)
    {
        const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
        if (result.ec == std::errc() && result.ptr == number.data() + number.size() && std::isfinite(parsed * factor))
        {
            style.rotate = parsed * factor;
            return;
        }
    }
    Warn("ApplyRotate", "stylesheet: rotate '{}' isn't an angle (deg/grad/rad/turn/none)", EscapeForLog(value));
}

// A transform-origin token: axis 0 either, 1 horizontal, 2 vertical; `isLength` for a length.
bool ReadOriginToken(std::string_view token, Length& length, int& axis, bool& isLength)
{
    isLength = false;
    if (token == "left")
        length = {uint8_t(LengthUnit::Percent), 0.0f}, axis = 1;
    else if (token == "right")
        length = {uint8_t(LengthUnit::Percent), 1.0f}, axis = 1;
    else if (token == "top")
        length = {uint8_t(LengthUnit::Percent), 0.0f}, axis = 2;
    else if (token == "bottom")
        length = {uint8_t(LengthUnit::Percent), 1.0f}, axis = 2;
    else if (token == "center")
        length = {uint8_t(LengthUnit::Percent), 0.5f}, axis = 0;
    else if (IsNumberStart(token[0]))
    {
        length = ParseLength(token);
        if (length.unit == uint8_t(LengthUnit::Auto))
            return false;
        axis = 0;
        isLength = true;
    }
    else
        return false;
    return true;
}

void ApplyTransformOrigin(Style& style, std::string_view value)
{
    std::string_view tokens[3];
    const size_t count = std::min<size_t>(SplitList(value, ' ', tokens, 3), 2);
    Length x{uint8_t(LengthUnit::Percent), 0.5f};
    Length y{uint8_t(LengthUnit::Percent), 0.5f};
    bool ok = count > 0;
    if (count == 1)
    {
        Length length;
        int axis;
        bool isLength;
        ok = ReadOriginToken(tokens[0], length, axis, isLength);
        (axis == 2 ? y : x) = length;
    }
    else if (count == 2)
    {
        Length a, b;
        int axisA = 0, axisB = 0;
        bool lengthA = false, lengthB = false;
        ok = ReadOriginToken(tokens[0], a, axisA, lengthA) && ReadOriginToken(tokens[1], b, axisB, lengthB);
        if (ok && (axisA == 2 || axisB == 1))
        {
            // Written vertical first: swap, unless that leaves a token on an axis it cannot take.
            if (lengthA || lengthB || axisA == 1 || axisB == 2)
                ok = false;
            else
                std::swap(a, b);
        }
        x = a;
        y = b;
    }
    if (!ok)
    {
        Warn("ApplyTransformOrigin", "stylesheet: transform-origin '{}' isn't 1-2 lengths/keywords",
             EscapeForLog(value));
        return;
    }
    style.transformOriginX = x;
    style.transformOriginY = y;
}

void ApplyInheritableColor(Color& field, std::string_view value, Color initial)
{
    if (value == "unset" || value == "inherit")
        field = Color{kInheritSentinel, 0, 0, 0};
    else if (value == "initial")
        field = initial;
    else
        field = ParseColor(value);
}

void ApplyInheritableNumber(float& field, std::string_view value)
{
    if (value == "unset" || value == "inherit")
        field = kInheritSentinel;
    else if (value == "initial")
        field = 0;
    else
        field = ParseNumber(value);
}

void ApplyLineHeight(Style& style, std::string_view value)
{
    Length& field = style.lineHeight;
    if (value == "unset" || value == "inherit")
    {
        field = {uint8_t(LengthUnit::Unset), 0};
        return;
    }
    if (value == "initial" || value == "normal")
    {
        field = {uint8_t(LengthUnit::Auto), 0};
        return;
    }
    Length result;
    if (!value.empty() && value.back() == '%')
        result = {uint8_t(LengthUnit::Percent), ParseNumber(value.substr(0, value.size() - 1)) / 100.0f};
    else if (value.ends_with("px"))
        result = {uint8_t(LengthUnit::Px), ParseNumber(value.substr(0, value.size() - 2))};
    else
        result = {uint8_t(LengthUnit::Percent), ParseNumber(value)};
    field = result.value > 0 ? result : Length{uint8_t(LengthUnit::Auto), 0};
}

void ApplyFontSize(Style& style, std::string_view value)
{
    if (value == "unset" || value == "inherit")
    {
        style.fontSize = {uint8_t(LengthUnit::Unset), 0};
        return;
    }
    if (value == "initial")
    {
        style.fontSize = {uint8_t(LengthUnit::Px), 16};
        return;
    }
    Length result;
    if (!value.empty() && value.back() == '%')
        result = {uint8_t(LengthUnit::Percent), ParseNumber(value.substr(0, value.size() - 1)) / 100.0f};
    else if (value.ends_with("em"))
        result = {uint8_t(LengthUnit::Percent), ParseNumber(value.substr(0, value.size() - 2))};
    else if (value.ends_with("px"))
        result = {uint8_t(LengthUnit::Px), ParseNumber(value.substr(0, value.size() - 2))};
    else
        result = {uint8_t(LengthUnit::Px), ParseNumber(value)};
    // A multiple is written back as a percentage: one too large to write that way is out of range.
    if (!(result.value > 0) || !std::isfinite(result.value * 100.0f))
    {
        Warn("ApplyFontSize", "stylesheet: font-size '{}' isn't a positive px/em/% size", EscapeForLog(value));
        return;
    }
    style.fontSize = result;
}

uint16_t ReadFontWeight(std::string_view value)
{
    if (value == "bold")
        return 700;
    if (value == "normal" || value == "initial")
        return 400;
    if (value == "unset" || value == "inherit")
        return 0;
    const float number = ParseNumber(value);
    if (number >= 1 && number <= 1000)
        return uint16_t(std::lround(number));
    return 400;
}

void ApplyFontFamily(Style& style, std::string_view value, const StyleEnvironment* environment)
{
    if (value == "unset" || value == "inherit")
        style.fontFamily = kInheritFont;
    else if (value == "initial" || value == "none")
        style.fontFamily = 0;
    else
    {
        uint64_t handle = 0;
        if (ResolveFontName(value, environment, handle))
            style.fontFamily = handle;
    }
}

uint8_t ReadCursor(std::string_view value)
{
    if (value == "text")
        return uint8_t(CursorKind::Text);
    if (value == "crosshair")
        return uint8_t(CursorKind::Crosshair);
    if (value == "pointer" || value == "hand")
        return uint8_t(CursorKind::Pointer);
    if (value == "ew-resize")
        return uint8_t(CursorKind::ResizeEW);
    if (value == "ns-resize")
        return uint8_t(CursorKind::ResizeNS);
    if (value == "move")
        return uint8_t(CursorKind::Move);
    if (value == "not-allowed")
        return uint8_t(CursorKind::NotAllowed);
    return uint8_t(CursorKind::Default);
}

void WriteFontFamily(const Style& style, StyleTextBuffer& out)
{
    if (style.fontFamily != 0 && style.fontFamily != kInheritFont)
        if (const Asset* asset = dynamic_cast<const Asset*>(ObjectRegistry::Resolve(style.fontFamily)))
            if (!asset->virtualPath.empty())
            {
                out.Append("url(\"");
                out.Append(asset->virtualPath);
                out.Append("\")");
                return;
            }
    out.Append("none");
}

void WriteBackground(const Style& style, StyleTextBuffer& out)
{
    const Background& b = style.background;
    switch (BackgroundKind(b.kind))
    {
    case BackgroundKind::Color: WriteColor(out, b.color); return;
    case BackgroundKind::Image:
        out.Append("image(");
        WriteNumber(out, float(b.textureSlot));
        out.Append(":");
        WriteNumber(out, float(b.textureGeneration));
        out.Append(")");
        return;
    case BackgroundKind::LinearGradient:
        out.Append("linear-gradient(");
        WriteColor(out, b.from);
        out.Append(", ");
        WriteColor(out, b.to);
        out.Append(std::fabs(b.directionY) > std::fabs(b.directionX) ? ", to bottom" : ", to right");
        out.Append(")");
        return;
    default: out.Append("none"); return;
    }
}

void WriteBoxShadow(const Style& style, StyleTextBuffer& out)
{
    const uint32_t count = std::min<uint32_t>(style.boxShadowCount, kMaxBoxShadows);
    if (count == 0)
    {
        out.Append("none");
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const BoxShadow& s = style.boxShadows[i];
        if (i > 0)
            out.Append(", ");
        if (s.inset)
            out.Append("inset ");
        for (float v : {s.x, s.y, s.blur, s.spread})
        {
            WritePx(out, v);
            out.Append(" ");
        }
        WriteColor(out, s.color);
    }
}

void WriteFilter(const Style& style, StyleTextBuffer& out)
{
    const DropShadowFilter& f = style.filter;
    if (f.x == 0 && f.y == 0 && f.blur == 0 && f.color.r == 0 && f.color.g == 0 && f.color.b == 0 &&
        f.color.a == 0)
    {
        out.Append("none");
        return;
    }
    out.Append("drop-shadow(");
    for (float v : {f.x, f.y, f.blur})
    {
        WritePx(out, v);
        out.Append(" ");
    }
    WriteColor(out, f.color);
    out.Append(")");
}

const char* CursorName(uint8_t kind)
{
    switch (CursorKind(kind))
    {
    case CursorKind::Text: return "text";
    case CursorKind::Crosshair: return "crosshair";
    case CursorKind::Pointer: return "pointer";
    case CursorKind::ResizeEW: return "ew-resize";
    case CursorKind::ResizeNS: return "ns-resize";
    case CursorKind::Move: return "move";
    case CursorKind::NotAllowed: return "not-allowed";
    default: return "default";
    }
}

#define QF_LENGTH_PROPERTY(name, field)                                                                      \
    StyleProperty{name, StyleHash(name), [](Style& s, std::string_view v) { s.field = ParseLength(v); }, nullptr, \
                  [](const Style& s, StyleTextBuffer& o) { WriteLength(o, s.field); }}
#define QF_OFFSET_PROPERTY(name, field)                                                                      \
    StyleProperty{name, StyleHash(name), [](Style& s, std::string_view v) { s.field = ParseLength(v); }, nullptr, \
                  [](const Style& s, StyleTextBuffer& o) {                                                   \
                      if (s.field.unit == uint8_t(LengthUnit::Unset))                                        \
                          o.Append("auto");                                                                  \
                      else                                                                                   \
                          WriteLength(o, s.field);                                                           \
                  }}
#define QF_NUMBER_PROPERTY(name, field)                                                                      \
    StyleProperty{name, StyleHash(name), [](Style& s, std::string_view v) { s.field = ParseNumber(v); }, nullptr, \
                  [](const Style& s, StyleTextBuffer& o) { WriteNumber(o, s.field); }}
#define QF_MARGIN_SIDE_PROPERTY(name, side)                                                                  \
    StyleProperty{name, StyleHash(name), [](Style& s, std::string_view v) { s.margin.side = ParseNumber(v); },   \
                  nullptr, [](const Style& s, StyleTextBuffer& o) { WritePx(o, s.margin.side); }}
#define QF_ALIGN_PROPERTY(name, field, apply)                                                                \
    StyleProperty{name, StyleHash(name), [](Style& s, std::string_view v) { s.field = apply; }, nullptr,         \
                  [](const Style& s, StyleTextBuffer& o) { WriteAlign(o, s.field); }}
#define QF_KEYWORD_PROPERTY(name, field, apply, write)                                                       \
    StyleProperty{name, StyleHash(name), [](Style& s, std::string_view v) { s.field = apply; }, nullptr,         \
                  [](const Style& s, StyleTextBuffer& o) { o.Append(write); }}

const StyleProperty kPropertyTable[kStylePropertyCount] = {
    QF_LENGTH_PROPERTY("width", width),
    QF_LENGTH_PROPERTY("height", height),
    QF_LENGTH_PROPERTY("min-width", minWidth),
    QF_LENGTH_PROPERTY("min-height", minHeight),
    QF_LENGTH_PROPERTY("max-width", maxWidth),
    QF_LENGTH_PROPERTY("max-height", maxHeight),
    QF_KEYWORD_PROPERTY("display", display, v == "none" ? 1 : 0, s.display == 1 ? "none" : "flex"),
    QF_KEYWORD_PROPERTY("position", position, v == "absolute" ? 1 : 0, s.position == 1 ? "absolute" : "relative"),
    QF_KEYWORD_PROPERTY("flex-direction", flexDirection, v == "row" ? 0 : 1,
                        s.flexDirection == 0 ? "row" : "column"),
    QF_NUMBER_PROPERTY("flex-grow", flexGrow),
    QF_NUMBER_PROPERTY("flex-shrink", flexShrink),
    QF_KEYWORD_PROPERTY("overflow", overflow, v == "hidden" ? 1 : v == "scroll" ? 2 : 0,
                        s.overflow == 1 ? "hidden" : s.overflow == 2 ? "scroll" : "visible"),
    QF_ALIGN_PROPERTY("align-items", alignItems, ParseAlignKeyword(v, s.alignItems)),
    QF_ALIGN_PROPERTY("align-self", alignSelf, v == "auto" ? uint8_t(Align::Auto) : ParseAlignKeyword(v, s.alignSelf)),
    QF_ALIGN_PROPERTY("justify-content", justifyContent, ParseAlignKeyword(v, s.justifyContent)),
    QF_OFFSET_PROPERTY("left", left),
    QF_OFFSET_PROPERTY("top", top),
    QF_OFFSET_PROPERTY("right", right),
    QF_OFFSET_PROPERTY("bottom", bottom),
    StyleProperty{"padding", StyleHash("padding"), [](Style& s, std::string_view v) { ParseEdges(v, s.padding); },
                  nullptr, [](const Style& s, StyleTextBuffer& o) { WriteEdges(o, s.padding); }},
    StyleProperty{"margin", StyleHash("margin"), [](Style& s, std::string_view v) { ParseEdges(v, s.margin); },
                  nullptr, [](const Style& s, StyleTextBuffer& o) { WriteEdges(o, s.margin); }},
    QF_MARGIN_SIDE_PROPERTY("margin-left", left),
    QF_MARGIN_SIDE_PROPERTY("margin-top", top),
    QF_MARGIN_SIDE_PROPERTY("margin-right", right),
    QF_MARGIN_SIDE_PROPERTY("margin-bottom", bottom),
    StyleProperty{"background-color", StyleHash("background-color"),
                  [](Style& s, std::string_view v) {
                      s.background.kind = uint8_t(BackgroundKind::Color);
                      s.background.color = ParseColor(v);
                  },
                  nullptr, [](const Style& s, StyleTextBuffer& o) { WriteColor(o, s.background.color); }},
    StyleProperty{"background", StyleHash("background"), ApplyBackground, nullptr, WriteBackground},
    QF_NUMBER_PROPERTY("opacity", opacity),
    StyleProperty{"z-index", StyleHash("z-index"),
                  [](Style& s, std::string_view v) { s.zIndex = TruncateToInt32(ParseNumber(v)); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) { WriteNumber(o, float(s.zIndex)); }},
    StyleProperty{"rotate", StyleHash("rotate"), ApplyRotate, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      WriteNumber(o, s.rotate);
                      o.Append("deg");
                  }},
    StyleProperty{"transform-origin", StyleHash("transform-origin"), ApplyTransformOrigin, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      WriteLength(o, s.transformOriginX);
                      o.Append(" ");
                      WriteLength(o, s.transformOriginY);
                  }},
    StyleProperty{"border-radius", StyleHash("border-radius"),
                  [](Style& s, std::string_view v) { ParseCorners(v, s.borderRadius); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      const Corners& c = s.borderRadius;
                      WriteFour(o, c.topLeft, c.topRight, c.bottomRight, c.bottomLeft);
                  }},
    StyleProperty{"border-width", StyleHash("border-width"),
                  [](Style& s, std::string_view v) { ParseEdges(v, s.borderWidth); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) { WriteEdges(o, s.borderWidth); }},
    StyleProperty{"border-color", StyleHash("border-color"),
                  [](Style& s, std::string_view v) { s.borderColor = ParseColor(v); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) { WriteColor(o, s.borderColor); }},
    StyleProperty{"box-shadow", StyleHash("box-shadow"), ApplyBoxShadow, nullptr, WriteBoxShadow},
    StyleProperty{"filter", StyleHash("filter"), ApplyFilter, nullptr, WriteFilter},
    QF_ALIGN_PROPERTY("text-align", textAlign, ParseAlignKeyword(v, uint8_t(Align::FlexStart))),
    QF_ALIGN_PROPERTY("text-align-vertical", textAlignVertical, ParseAlignKeyword(v, uint8_t(Align::FlexStart))),
    QF_KEYWORD_PROPERTY("text-overflow", textOverflow, v == "clip" ? 1 : v == "ellipsis" ? 2 : 0,
                        s.textOverflow == 1 ? "clip" : s.textOverflow == 2 ? "ellipsis" : "wrap"),
    StyleProperty{"text-outline-width", StyleHash("text-outline-width"),
                  [](Style& s, std::string_view v) { ApplyInheritableNumber(s.textOutlineWidth, v); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      WritePx(o, IsInheritSentinel(s.textOutlineWidth) ? 0.0f : s.textOutlineWidth);
                  }},
    StyleProperty{"letter-spacing", StyleHash("letter-spacing"),
                  [](Style& s, std::string_view v) { ApplyInheritableNumber(s.letterSpacing, v); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      WritePx(o, IsInheritSentinel(s.letterSpacing) ? 0.0f : s.letterSpacing);
                  }},
    StyleProperty{"line-height", StyleHash("line-height"), ApplyLineHeight, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      if (s.lineHeight.unit == uint8_t(LengthUnit::Px))
                          WritePx(o, s.lineHeight.value);
                      else if (s.lineHeight.unit == uint8_t(LengthUnit::Percent))
                          WriteNumber(o, s.lineHeight.value);
                      else
                          o.Append("normal");
                  }},
    StyleProperty{"text-outline-color", StyleHash("text-outline-color"),
                  [](Style& s, std::string_view v) { ApplyInheritableColor(s.textOutlineColor, v, Color{0, 0, 0, 1}); },
                  nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      WriteColor(o, IsInheritSentinel(s.textOutlineColor.r) ? Color{0, 0, 0, 1} : s.textOutlineColor);
                  }},
    StyleProperty{"font-weight", StyleHash("font-weight"),
                  [](Style& s, std::string_view v) { s.fontWeight = ReadFontWeight(v); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      if (s.fontWeight == 700)
                          o.Append("bold");
                      else if (s.fontWeight == 400 || s.fontWeight == 0)
                          o.Append("normal");
                      else
                          WriteNumber(o, float(s.fontWeight));
                  }},
    QF_KEYWORD_PROPERTY("font-style", fontStyle,
                        (v == "italic" || v == "oblique") ? 1 : (v == "unset" || v == "inherit") ? 255 : 0,
                        s.fontStyle == 1 ? "italic" : "normal"),
    StyleProperty{"color", StyleHash("color"),
                  [](Style& s, std::string_view v) { ApplyInheritableColor(s.color, v, Color{1, 1, 1, 1}); }, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      WriteColor(o, IsInheritSentinel(s.color.r) ? Color{1, 1, 1, 1} : s.color);
                  }},
    StyleProperty{"font-size", StyleHash("font-size"), ApplyFontSize, nullptr,
                  [](const Style& s, StyleTextBuffer& o) {
                      if (s.fontSize.unit == uint8_t(LengthUnit::Percent))
                          WritePercent(o, s.fontSize.value);
                      else
                          WritePx(o, s.fontSize.unit == uint8_t(LengthUnit::Px) ? s.fontSize.value : 16.0f);
                  }},
    StyleProperty{"font-family", StyleHash("font-family"), nullptr, ApplyFontFamily, WriteFontFamily},
    QF_KEYWORD_PROPERTY("cursor", cursor, ReadCursor(v), CursorName(s.cursor)),
    QF_KEYWORD_PROPERTY("pointer-events", pointerEvents, v == "none" ? 0 : 1,
                        s.pointerEvents == 0 ? "none" : "auto"),
};

// Property hashes to table entries: an open-addressed table of 128 slots built once, so a lookup is one
// or two 64-bit compares and no string is compared at apply time.
struct PropertyIndex
{
    static constexpr size_t kSlots = 128;
    const StyleProperty* slots[kSlots] = {};
    PropertyIndex()
    {
        for (const StyleProperty& property : kPropertyTable)
        {
            size_t slot = size_t(property.hash >> 57) % kSlots;
            while (slots[slot] != nullptr)
                slot = (slot + 1) % kSlots;
            slots[slot] = &property;
        }
    }
    const StyleProperty* Find(uint64_t hash) const
    {
        for (size_t slot = size_t(hash >> 57) % kSlots;; slot = (slot + 1) % kSlots)
            if (slots[slot] == nullptr || slots[slot]->hash == hash)
                return slots[slot];
    }
};

const StyleProperty* FindProperty(uint64_t hash)
{
    static const PropertyIndex index;
    return index.Find(hash);
}
} // namespace

namespace StyleSheet
{
std::span<const StyleProperty> PropertyTable() { return kPropertyTable; }

bool ApplyProperty(Style& style, uint64_t propertyHash, std::string_view value, bool hasVariable,
                   const StyleEnvironment* environment)
{
    const StyleProperty* property = FindProperty(propertyHash);
    if (property == nullptr)
        return false;
    char scratch[kExpandCapacity];
    if (environment && hasVariable)
        value = Expand(*environment, value, scratch, sizeof(scratch));
    if (property->applyWithEnvironment)
        property->applyWithEnvironment(style, value, environment);
    else
        property->apply(style, value);
    return true;
}

bool SetProperty(Style& style, uint64_t propertyHash, std::string_view value, const StyleEnvironment* environment)
{
    return ApplyProperty(style, propertyHash, value, value.find("var(") != std::string_view::npos, environment);
}

void ApplyDeclarations(Style& style, const StyleRule& rule, const StyleEnvironment* environment)
{
    for (const StyleDeclaration& declaration : rule.declarations)
        ApplyProperty(style, declaration.nameHash, declaration.value, declaration.hasVariable != 0, environment);
}

std::string_view FormatProperty(const Style& style, uint64_t propertyHash, char* buffer, size_t capacity)
{
    const StyleProperty* property = FindProperty(propertyHash);
    if (property == nullptr || buffer == nullptr || capacity == 0)
        return {};
    StyleTextBuffer out{buffer, capacity, 0};
    property->write(style, out);
    return std::string_view(buffer, out.length);
}

std::span<const std::string_view> PropertyNames()
{
    static const std::array<std::string_view, kStylePropertyCount> names = [] {
        std::array<std::string_view, kStylePropertyCount> result;
        for (size_t i = 0; i < kStylePropertyCount; ++i)
            result[i] = kPropertyTable[i].name;
        return result;
    }();
    return names;
}

bool IsInheritedProperty(uint64_t propertyHash)
{
    switch (propertyHash)
    {
    case StyleHash("color"):
    case StyleHash("font-family"):
    case StyleHash("font-size"):
    case StyleHash("font-weight"):
    case StyleHash("font-style"):
    case StyleHash("letter-spacing"):
    case StyleHash("line-height"):
    case StyleHash("text-outline-width"):
    case StyleHash("text-outline-color"): return true;
    default: return false;
    }
}
} // namespace StyleSheet
} // namespace Quillfern::UI

// Rich-text markup into plain text, spans, paints and pixel runs. Markup may come from other players, so
// nothing in it can fail a call: anything that is not a well-formed supported tag shows as literal text.
#include "StyleText.h"

#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIRichText.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Quillfern::UI
{
namespace
{
constexpr size_t kMaxTagInside = 255;
constexpr uint8_t kSpaceKind = 20;

enum class ValueKind : uint8_t
{
    None,
    Colour,
    Alpha,
    Size,
    Length,
    PositiveLength,
    Font,
    Weight,
};

struct TagInfo
{
    std::string_view name;
    uint8_t kind;
    ValueKind value;
};

constexpr TagInfo kTags[] = {
    {"b", 0, ValueKind::None},         {"i", 1, ValueKind::None},           {"u", 2, ValueKind::None},
    {"s", 3, ValueKind::None},         {"mark", 4, ValueKind::Colour},      {"color", 5, ValueKind::Colour},
    {"alpha", 6, ValueKind::Alpha},    {"size", 7, ValueKind::Size},        {"font", 8, ValueKind::Font},
    {"font-weight", 9, ValueKind::Weight}, {"cspace", 10, ValueKind::Length}, {"line-height", 11, ValueKind::Length},
    {"voffset", 12, ValueKind::Length}, {"sub", 13, ValueKind::None},       {"sup", 14, ValueKind::None},
    {"lowercase", 15, ValueKind::None}, {"uppercase", 16, ValueKind::None}, {"allcaps", 16, ValueKind::None},
    {"smallcaps", 17, ValueKind::None}, {"nobr", 18, ValueKind::None},      {"mspace", 19, ValueKind::PositiveLength},
};

constexpr std::string_view kUnsupported[] = {"a",     "align",       "gradient",     "indent", "line-indent",
                                             "link",  "margin",      "margin-left",  "margin-right", "pos",
                                             "sprite", "style",      "width"};
uint32_t WarnedUnsupported = 0; // one bit per unsupported name; process-wide, main thread only

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const TagInfo* FindTag(std::string_view name)
{
    for (const TagInfo& info : kTags)
        if (EqualsNoCase(name, info.name))
            return &info;
    return nullptr;
}

// A whole-value number: decimal or scientific, finite; a leading "+" is the caller's business.
bool ReadWholeNumber(std::string_view text, float& out)
{
    const size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (at >= text.size() || !((text[at] >= '0' && text[at] <= '9') || text[at] == '.'))
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

bool ReadTagLength(std::string_view value, bool allowRelative, RichTextLength& out)
{
    bool signedText = false;
    if (!value.empty() && (value[0] == '+' || value[0] == '-'))
        signedText = true;
    const bool plus = !value.empty() && value[0] == '+';
    if (plus)
        value.remove_prefix(1);
    uint8_t unit = uint8_t(RichLengthUnit::Px);
    bool suffix = true;
    if (value.ends_with("%"))
        unit = uint8_t(RichLengthUnit::Percent), value.remove_suffix(1);
    else if (value.ends_with("em"))
        unit = uint8_t(RichLengthUnit::Em), value.remove_suffix(2);
    else if (value.ends_with("px"))
        value.remove_suffix(2);
    else
        suffix = false;
    float number = 0;
    if (!ReadWholeNumber(value, number))
        return false;
    if (allowRelative && signedText && !suffix)
        unit = uint8_t(RichLengthUnit::Relative);
    out = {number, unit};
    return true;
}

bool SamePaint(const RichTextPaint& a, const RichTextPaint& b)
{
    return SameColor(a.color, b.color) && a.alpha == b.alpha && SameColor(a.highlight, b.highlight) &&
           a.colorSet == b.colorSet && a.alphaSet == b.alphaSet;
}

bool SameLength(const RichTextLength& a, const RichTextLength& b) { return a.value == b.value && a.unit == b.unit; }

bool SameStyling(const RichTextSpan& a, const RichTextSpan& b)
{
    return a.font == b.font && SameLength(a.size, b.size) && SameLength(a.letterSpacing, b.letterSpacing) &&
           SameLength(a.lineHeight, b.lineHeight) && SameLength(a.verticalOffset, b.verticalOffset) &&
           SameLength(a.fixedAdvance, b.fixedAdvance) && a.weight == b.weight && a.paintIndex == b.paintIndex &&
           a.italic == b.italic && a.verticalPosition == b.verticalPosition && a.textTransform == b.textTransform &&
           a.decorations == b.decorations && a.noBreak == b.noBreak;
}

struct Parser
{
    RichTextContent& content;
    const StyleEnvironment* environment;
    std::vector<RichTextOpenTag> open;
    bool changed = true;

    void AppendText(std::string_view piece, bool isSpace = false)
    {
        if (piece.empty())
            return;
        if (changed || content.spans.empty())
        {
            changed = false;
            RichTextSpan span;
            RichTextPaint paint;
            for (const RichTextOpenTag& tag : open)
            {
                const RichTextLength length{tag.lengthValue, tag.lengthUnit};
                switch (tag.kind)
                {
                case 0: span.weight = 700; break;
                case 1: span.italic = 1; break;
                case 2: span.decorations |= 1; break;
                case 3: span.decorations |= 2; break;
                case 4: span.decorations |= 4, paint.highlight = tag.color; break;
                case 5: paint.color = tag.color, paint.colorSet = 1; break;
                case 6: paint.alpha = tag.alpha, paint.alphaSet = 1; break;
                case 7: span.size = length; break;
                case 8:
                    if (tag.resolved)
                        span.font = tag.font;
                    break;
                case 9: span.weight = tag.weight; break;
                case 10: span.letterSpacing = length; break;
                case 11: span.lineHeight = length; break;
                case 12: span.verticalOffset = length; break;
                case 13: span.verticalPosition = 1; break;
                case 14: span.verticalPosition = 2; break;
                case 15: span.textTransform = 2; break;
                case 16: span.textTransform = 1; break;
                case 17: span.textTransform = 3; break;
                case 18: span.noBreak = 1; break;
                case 19: span.fixedAdvance = length; break;
                case kSpaceKind: span.fixedAdvance = length, span.noBreak = 1; break;
                default: break;
                }
            }
            size_t index = 0;
            while (index < content.paints.size() && !SamePaint(content.paints[index], paint))
                ++index;
            if (index == content.paints.size())
                content.paints.push_back(paint);
            span.paintIndex = uint16_t(std::min<size_t>(index, 0xFFFF));
            if (content.spans.empty() || isSpace || !SameStyling(span, content.spans.back()))
            {
                span.start = span.end = uint32_t(content.text.size());
                content.spans.push_back(span);
            }
        }
        content.text.append(piece);
        content.spans.back().end = uint32_t(content.text.size());
    }

    bool ReadValue(const TagInfo& info, std::string_view value, RichTextOpenTag& tag)
    {
        tag.kind = info.kind;
        switch (info.value)
        {
        case ValueKind::None: return value.empty();
        case ValueKind::Colour: return !value.empty() && TryParseColor(value, tag.color);
        case ValueKind::Alpha:
        {
            if (value.size() != 3 || value[0] != '#' || String::HexDigitValue(value[1]) < 0 || String::HexDigitValue(value[2]) < 0)
                return false;
            tag.alpha = float(String::HexDigitValue(value[1]) * 16 + String::HexDigitValue(value[2])) / 255.0f;
            return true;
        }
        case ValueKind::Size:
        case ValueKind::Length:
        case ValueKind::PositiveLength:
        {
            RichTextLength length;
            if (value.empty() || !ReadTagLength(value, info.value == ValueKind::Size, length))
                return false;
            if (info.value == ValueKind::PositiveLength && !(length.value > 0))
                return false;
            tag.lengthValue = length.value;
            tag.lengthUnit = length.unit;
            return true;
        }
        case ValueKind::Font:
        {
            if (value.empty())
                return false;
            uint64_t handle = 0;
            tag.resolved = ResolveFontName(value, environment, handle) ? 1 : 0;
            tag.font = handle;
            return true; // an unresolved font still pushes and leaves the inherited font in force
        }
        case ValueKind::Weight:
        {
            float number = 0;
            std::string_view text = value;
            if (!text.empty() && text[0] == '+')
                text.remove_prefix(1);
            if (!ReadWholeNumber(text, number) || number < 1 || number > 1000)
                return false;
            tag.weight = uint16_t(std::lround(number));
            return true;
        }
        }
        return false;
    }

    // Handles a parsed tag; false when it shows as literal text instead.
    bool Apply(const RichTextTag& tag, std::string_view pending, bool& noparse)
    {
        if (tag.closing)
        {
            if (EqualsNoCase(tag.name, "br") || EqualsNoCase(tag.name, "noparse"))
            {
                AppendText(pending);
                return true;
            }
            if (const TagInfo* info = FindTag(tag.name))
            {
                AppendText(pending);
                for (size_t i = open.size(); i-- > 0;)
                    if (open[i].kind == info->kind)
                    {
                        open.erase(open.begin() + std::ptrdiff_t(i));
                        changed = true;
                        break;
                    }
                return true;
            }
            if (!RichText::WarnIgnored(tag.name))
                return false;
            AppendText(pending);
            return true;
        }
        if (EqualsNoCase(tag.name, "br"))
        {
            AppendText(pending);
            AppendText("\n");
            return true;
        }
        if (EqualsNoCase(tag.name, "noparse"))
        {
            AppendText(pending);
            noparse = true;
            return true;
        }
        if (EqualsNoCase(tag.name, "space"))
        {
            RichTextLength length;
            if (tag.value.empty() || !ReadTagLength(tag.value, false, length) || !(length.value > 0))
                return false;
            AppendText(pending);
            RichTextOpenTag space;
            space.kind = kSpaceKind;
            space.lengthValue = length.value;
            space.lengthUnit = length.unit;
            open.push_back(space);
            changed = true;
            AppendText(" ", true);
            open.pop_back();
            changed = true;
            return true;
        }
        if (const TagInfo* info = FindTag(tag.name))
        {
            RichTextOpenTag pushed;
            if (!ReadValue(*info, tag.value, pushed))
                return false;
            AppendText(pending);
            open.push_back(pushed);
            changed = true;
            return true;
        }
        if (!RichText::WarnIgnored(tag.name))
            return false;
        AppendText(pending);
        return true;
    }
};

// Where a tag's inside ends: the next '>' when no '<' comes first and the inside is short enough.
bool FindTagEnd(std::string_view markup, size_t lt, size_t& gt)
{
    const size_t end = FindAny(markup, lt + 1, '<', '>', '>');
    if (end == std::string_view::npos || markup[end] == '<' || end - lt - 1 > kMaxTagInside)
        return false;
    gt = end;
    return true;
}

bool IsClosingNoparse(std::string_view markup, size_t lt)
{
    return markup.size() - lt >= 10 && EqualsNoCase(markup.substr(lt, 10), "</noparse>");
}

float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }
} // namespace

namespace RichText
{
bool ParseTag(std::string_view inside, RichTextTag& tag)
{
    if (inside.empty() || IsBlank(inside[0]) || inside[0] == '\v' || inside[0] == '\f')
        return false;
    while (!inside.empty() && IsBlank(inside.back()))
        inside.remove_suffix(1);
    tag = RichTextTag{};
    if (inside[0] == '#')
    {
        tag.name = "color";
        tag.value = inside;
        return true;
    }
    if (inside[0] == '/')
    {
        const std::string_view rest = inside.substr(1);
        if (rest.empty() || rest.find_first_of(" \t=") != std::string_view::npos)
            return false;
        tag.name = rest;
        tag.closing = 1;
        return true;
    }
    const size_t nameEnd = std::min(inside.find_first_of(" \t="), inside.size());
    if (nameEnd == 0)
        return false;
    tag.name = inside.substr(0, nameEnd);
    std::string_view value = TrimStyleText(inside.substr(nameEnd));
    if (!value.empty() && value[0] == '=')
        value = TrimStyleText(value.substr(1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    tag.value = value;
    return true;
}

bool WarnIgnored(std::string_view name)
{
    for (size_t i = 0; i < std::size(kUnsupported); ++i)
    {
        if (!EqualsNoCase(name, kUnsupported[i]))
            continue;
        const uint32_t bit = 1u << i;
        if ((WarnedUnsupported & bit) == 0)
        {
            WarnedUnsupported |= bit; // set before the level test: a suppressed warning stays given
            if (Log::Admits(LogLevel::Warn))
                Log::Message(LogLevel::Warn, "UI", "Source/Core/Private/UI/RichText.cpp", __LINE__, "WarnIgnored",
                             "rich text tag <{}> isn't supported (content shown unstyled)", kUnsupported[i]);
        }
        return true;
    }
    return false;
}

void Parse(std::string_view markup, const StyleEnvironment* environment, RichTextContent& content)
{
    content.text.clear();
    content.spans.clear();
    content.paints.clear();
    content.paints.push_back(RichTextPaint{});
    Parser parser{content, environment, {}, true};
    bool noparse = false;
    size_t textStart = 0;
    size_t at = 0;
    while (at < markup.size())
    {
        const size_t lt = markup.find('<', at);
        if (lt == std::string_view::npos)
            break;
        if (noparse)
        {
            if (IsClosingNoparse(markup, lt))
            {
                parser.AppendText(markup.substr(textStart, lt - textStart));
                noparse = false;
                textStart = at = lt + 10;
            }
            else
                at = lt + 1;
            continue;
        }
        size_t gt = 0;
        RichTextTag tag;
        if (!FindTagEnd(markup, lt, gt) || !ParseTag(markup.substr(lt + 1, gt - lt - 1), tag) ||
            !parser.Apply(tag, markup.substr(textStart, lt - textStart), noparse))
        {
            at = lt + 1;
            continue;
        }
        textStart = at = gt + 1;
    }
    parser.AppendText(markup.substr(std::min(textStart, markup.size())));
}

bool HasStyling(const RichTextContent& content)
{
    for (const RichTextSpan& s : content.spans)
        if (s.font != ~0ull || s.size.value != 0 || s.size.unit != 0 || s.letterSpacing.value != 0 ||
            s.letterSpacing.unit != 0 || s.lineHeight.value != 0 || s.lineHeight.unit != 0 ||
            s.verticalOffset.value != 0 || s.verticalOffset.unit != 0 || s.fixedAdvance.value != 0 ||
            s.fixedAdvance.unit != 0 || s.weight != 0 || s.paintIndex != 0 || s.italic || s.verticalPosition ||
            s.textTransform || s.decorations || s.noBreak)
            return true;
    return false;
}

void ResolveRuns(RichTextContent& content, const TextStyle& base, float scale)
{
    const float s = scale > 0 && std::isfinite(scale) ? scale : 1.0f;
    const float baseSize = std::clamp(Finite(base.size), 1.0f, 65535.0f);
    content.runs.clear();
    for (const RichTextSpan& span : content.spans)
    {
        RichTextRun run;
        run.start = span.start;
        run.end = span.end;
        run.font = span.font == ~0ull ? base.font : span.font;
        float size = baseSize;
        switch (RichLengthUnit(span.size.unit))
        {
        case RichLengthUnit::Px: size = span.size.value * s; break;
        case RichLengthUnit::Em: size = baseSize * span.size.value; break;
        case RichLengthUnit::Percent: size = baseSize * span.size.value * 0.01f; break;
        case RichLengthUnit::Relative: size = baseSize + span.size.value * s; break;
        default: break;
        }
        // The font system's pixel size is 16-bit: keep the size within it, and finite.
        size = std::isfinite(size) ? std::clamp(size, 1.0f, 65535.0f) : (size > 0 ? 65535.0f : 1.0f);
        run.size = size;

        const RichTextLength& spacing = span.letterSpacing;
        switch (RichLengthUnit(spacing.unit))
        {
        case RichLengthUnit::Px: run.letterSpacing = spacing.value * s; break;
        case RichLengthUnit::Em: run.letterSpacing = spacing.value * size; break;
        case RichLengthUnit::Percent: run.letterSpacing = spacing.value * 0.01f * size; break;
        case RichLengthUnit::Relative: run.letterSpacing = base.letterSpacing + spacing.value * s; break;
        default: run.letterSpacing = base.letterSpacing; break;
        }

        const RichTextLength& line = span.lineHeight;
        switch (RichLengthUnit(line.unit))
        {
        case RichLengthUnit::Percent: run.lineHeightFactor = line.value * 0.01f; break;
        case RichLengthUnit::Px:
        case RichLengthUnit::Relative: run.lineHeight = line.value * s; break;
        case RichLengthUnit::Em: run.lineHeight = line.value * size; break;
        default: run.lineHeight = base.lineHeightScale > 0 ? base.lineHeightScale * size : base.lineHeight; break;
        }

        auto offset = [&](const RichTextLength& length) {
            switch (RichLengthUnit(length.unit))
            {
            case RichLengthUnit::Px:
            case RichLengthUnit::Relative: return length.value * s;
            case RichLengthUnit::Em: return length.value * size;
            case RichLengthUnit::Percent: return length.value * 0.01f * size;
            default: return 0.0f;
            }
        };
        run.baselineShift = Finite(offset(span.verticalOffset));
        run.fixedAdvance = Finite(offset(span.fixedAdvance));
        run.letterSpacing = Finite(run.letterSpacing);
        run.lineHeight = Finite(run.lineHeight);
        run.lineHeightFactor = Finite(run.lineHeightFactor);
        run.weight = span.weight != 0 ? span.weight : base.weight;
        run.styleIndex = span.paintIndex;
        run.italic = span.italic ? 1 : base.italic;
        run.verticalPosition = span.verticalPosition;
        run.textTransform = span.textTransform;
        run.decorations = span.decorations;
        run.noBreak = span.noBreak;
        content.runs.push_back(run);
    }
}

Color PaintColor(const RichTextPaint& paint, Color elementColor)
{
    Color color = paint.colorSet ? paint.color : elementColor;
    if (paint.alphaSet)
        color.a = paint.alpha;
    return color;
}

void CollectFontNames(std::string_view markup, std::vector<std::string_view>& names)
{
    bool noparse = false;
    size_t at = 0;
    while (at < markup.size())
    {
        const size_t lt = markup.find('<', at);
        if (lt == std::string_view::npos)
            return;
        size_t gt = 0;
        RichTextTag tag;
        if (!FindTagEnd(markup, lt, gt) || !ParseTag(markup.substr(lt + 1, gt - lt - 1), tag))
        {
            at = lt + 1;
            continue;
        }
        if (EqualsNoCase(tag.name, "noparse"))
            noparse = !tag.closing;
        else if (!noparse && !tag.closing && EqualsNoCase(tag.name, "font") && !tag.value.empty())
            names.push_back(StyleSheet::NormalizeFontName(tag.value));
        at = gt + 1;
    }
}
} // namespace RichText
} // namespace Quillfern::UI

#pragma once
// Rich-text markup: tags in angle brackets that style ranges of an element's text. Parse turns markup into
// plain text, styled spans and paints; ResolveRuns turns spans into pixel runs for the text layout.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIStyle.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::UI
{
// The element's resolved text parameters that rich-text runs start from.
struct TextStyle
{
    uint64_t font = 0;
    float size = 16;
    float outlineWidth = 0;
    float letterSpacing = 0;
    float lineHeight = 0;      // pixels, used when lineHeightScale is not above 0
    float lineHeightScale = 0; // a multiple of the size
    uint16_t weight = 400;
    uint8_t italic = 0;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

enum class RichLengthUnit : uint8_t
{
    None = 0,
    Px = 1,
    Em = 2,
    Percent = 3,
    Relative = 4,
};

struct RichTextLength
{
    float value = 0;
    uint8_t unit = uint8_t(RichLengthUnit::None);
};

struct RichTextTag
{
    std::string_view name;
    std::string_view value;
    uint8_t closing = 0;
};

struct RichTextOpenTag
{
    uint8_t kind = 0;
    Color color{};
    float lengthValue = 0;
    uint8_t lengthUnit = 0;
    uint64_t font = 0;
    uint8_t resolved = 0;
    uint16_t weight = 0;
    float alpha = 1;
};

struct RichTextSpan
{
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t font = ~0ull; // all bits set: the element's font
    RichTextLength size;
    RichTextLength letterSpacing;
    RichTextLength lineHeight;
    RichTextLength verticalOffset;
    RichTextLength fixedAdvance;
    uint16_t weight = 0;
    uint16_t paintIndex = 0;
    uint8_t italic = 0;
    uint8_t verticalPosition = 0; // 0 normal, 1 subscript, 2 superscript
    uint8_t textTransform = 0;    // 0 none, 1 uppercase, 2 lowercase, 3 small caps
    uint8_t decorations = 0;      // 1 underline, 2 strikethrough, 4 highlight
    uint8_t noBreak = 0;
};

struct RichTextPaint
{
    Color color{};
    float alpha = 1;
    Color highlight{};
    uint8_t colorSet = 0;
    uint8_t alphaSet = 0;
};

struct RichTextRun
{
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t font = 0;
    float size = 1;
    float letterSpacing = 0;
    float lineHeight = 0;
    float lineHeightFactor = 0;
    float baselineShift = 0;
    float fixedAdvance = 0;
    uint16_t weight = 0;
    uint16_t styleIndex = 0;
    uint8_t italic = 0;
    uint8_t verticalPosition = 0;
    uint8_t textTransform = 0;
    uint8_t decorations = 0;
    uint8_t noBreak = 0;
};

struct RichTextContent
{
    std::pmr::string text{StyleRule::DefaultResource()};
    std::pmr::vector<RichTextSpan> spans{StyleRule::DefaultResource()};
    std::pmr::vector<RichTextPaint> paints{StyleRule::DefaultResource()};
    std::pmr::vector<RichTextRun> runs{StyleRule::DefaultResource()};
};

namespace RichText
{
bool ParseTag(std::string_view inside, RichTextTag& tag);
void Parse(std::string_view markup, const StyleEnvironment* environment, RichTextContent& content);
bool HasStyling(const RichTextContent& content);
void ResolveRuns(RichTextContent& content, const TextStyle& style, float scale);
Color PaintColor(const RichTextPaint& paint, Color elementColor);
void CollectFontNames(std::string_view markup, std::vector<std::string_view>& names);
// True for a known but unsupported tag name (warned about once per process); false otherwise.
bool WarnIgnored(std::string_view name);
} // namespace RichText
} // namespace Quillfern::UI

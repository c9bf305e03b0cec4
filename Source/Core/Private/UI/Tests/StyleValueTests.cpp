// The style record, the value grammars and the property table with its written forms.
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Testing/LogCapture.h>
#include "StyleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::StyleTesting;

namespace
{
std::string Format(const Style& style, const char* property)
{
    char buffer[512];
    return std::string(StyleSheet::FormatProperty(style, StyleHash(property), buffer, sizeof(buffer)));
}

Style Applied(const char* property, const char* value, const StyleEnvironment* environment = nullptr)
{
    Style style;
    EXPECT_TRUE(StyleSheet::SetProperty(style, StyleHash(property), value, environment)) << property;
    return style;
}

} // namespace

TEST(StyleRecord, DefaultsAndEquality)
{
    const Style a, b;
    EXPECT_TRUE(a == b); // color holds the NaN sentinel, compared by bit pattern
    EXPECT_TRUE(IsInheritSentinel(a.color.r));
    EXPECT_EQ(std::bit_cast<uint32_t>(kInheritSentinel), 0x7FC0FEEDu);

    Style offset;
    offset.left = {uint8_t(LengthUnit::Px), 0};
    EXPECT_FALSE(offset == a);
    Style nanOpacity;
    nanOpacity.opacity = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nanOpacity == nanOpacity);
    Style shadows;
    shadows.boxShadowCount = 1;
    EXPECT_FALSE(shadows == a);
}

TEST(StyleHash, SignExtendsBytesAndMatchesFnvForAscii)
{
    EXPECT_EQ(StyleHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(StyleHash("a"), 0xaf63dc4c8601ec8cull);
    // A byte above 0x7F is sign-extended, so it differs from the unsigned-byte FNV.
    uint64_t unsignedHash = 0xcbf29ce484222325ull;
    unsignedHash = (unsignedHash ^ 0xE9u) * 0x100000001b3ull;
    EXPECT_NE(StyleHash("\xE9"), unsignedHash);
    uint64_t signedHash = (0xcbf29ce484222325ull ^ 0xFFFFFFFFFFFFFFE9ull) * 0x100000001b3ull;
    EXPECT_EQ(StyleHash("\xE9"), signedHash);
}

TEST(StyleValues, Numbers)
{
    struct Case
    {
        const char* text;
        float expected;
    };
    const Case cases[] = {{"12.5px", 12.5f}, {"-3", -3}, {"+4", 0},   {" 4", 0},   {"inf", 0},  {"nan", 0},
                          {"1e3", 1000},     {".5", 0.5f}, {"1e39", 0}, {"-1e39", 0}, {"", 0},   {"abc", 0},
                          {"7e2px", 700},    {"12.", 12},  {"1234567", 1234567}, {"123456789", 123456792},
                          {"0012", 12},      {"-", 0},     {"-8%", -8}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.expected) << c.text;
    EXPECT_TRUE(std::signbit(ParseNumber("-0"))) << "-0 keeps its sign";
}

TEST(StyleValues, LengthsAndEdges)
{
    struct LengthCase
    {
        const char* text;
        uint8_t unit;
        float value;
    };
    const LengthCase lengths[] = {{"50%", 2, 0.5f}, {"auto", 0, 0},   {"", 1, 0},      {"px", 1, 0},
                                  {"12.5px", 1, 12.5f}, {"10em", 1, 10}, {"x%", 2, 0}};
    for (const LengthCase& c : lengths)
    {
        const Style style = Applied("width", c.text);
        EXPECT_EQ(style.width.unit, c.unit) << c.text;
        EXPECT_FLOAT_EQ(style.width.value, c.value) << c.text;
    }
    Style style = Applied("padding", "1 2 3");
    EXPECT_EQ(style.padding.top, 1);
    EXPECT_EQ(style.padding.left, 2);
    EXPECT_EQ(style.padding.right, 2);
    EXPECT_EQ(style.padding.bottom, 3);
    style = Applied("padding", "4px  8px");
    EXPECT_EQ(style.padding.top, 4);
    EXPECT_EQ(style.padding.bottom, 4);
    EXPECT_EQ(style.padding.left, 8);
    style = Applied("margin", "1 2 3 4 5");
    EXPECT_EQ(style.margin.left, 4);
    style = Applied("border-radius", "1 2");
    EXPECT_EQ(style.borderRadius.topLeft, 1);
    EXPECT_EQ(style.borderRadius.topRight, 2);
    EXPECT_EQ(style.borderRadius.bottomRight, 1);
    EXPECT_EQ(style.borderRadius.bottomLeft, 2);
}

TEST(StyleValues, Colors)
{
    Testing::ScopedLogCapture capture;
    FlushWarnRing();
    capture.Take();
    struct Case
    {
        const char* text;
        Color expected;
        bool warns;
    };
    const Case cases[] = {
        {"RED", {1, 0, 0, 1}, false},
        {"none", {0, 0, 0, 0}, false},
        {"transparent", {0, 0, 0, 0}, false},
        {"#abc", {0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1}, false},
        {"abc", {0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1}, false},
        {"orange", {1, 0xa5 / 255.0f, 0, 1}, false},
        {"#00000080", {0, 0, 0, 0x80 / 255.0f}, false},
        {"#abcde", {1, 0, 1, 1}, true},
        {"None", {1, 0, 1, 1}, true},
    };
    for (const Case& c : cases)
    {
        const Color color = ParseColor(c.text);
        EXPECT_FLOAT_EQ(color.r, c.expected.r) << c.text;
        EXPECT_FLOAT_EQ(color.g, c.expected.g) << c.text;
        EXPECT_FLOAT_EQ(color.b, c.expected.b) << c.text;
        EXPECT_FLOAT_EQ(color.a, c.expected.a) << c.text;
        const std::vector<std::string> warnings = Warnings(capture);
        if (c.warns)
        {
            ASSERT_EQ(warnings.size(), 1u) << c.text;
            EXPECT_EQ(warnings[0], std::string("stylesheet: unparseable color '") + c.text + "'");
        }
        else
            EXPECT_TRUE(warnings.empty()) << c.text;
    }
    Color out;
    EXPECT_FALSE(TryParseColor("none", out));
    EXPECT_TRUE(TryParseColor("Cyan", out));
}

TEST(StyleValues, RepeatedWarningsAreGivenOnceAndControlCharactersEscaped)
{
    Testing::ScopedLogCapture capture;
    FlushWarnRing();
    capture.Take();
    for (int i = 0; i < 5; ++i) // a hover restyle re-applies the same bad value
        Applied("color", "bad\x1b[2Jvalue\n");
    const std::vector<std::string> warnings = Warnings(capture);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "stylesheet: unparseable color 'bad\\x1b[2Jvalue\\x0a'");
    FlushWarnRing();
    Applied("color", "bad\x1b[2Jvalue\n");
    EXPECT_EQ(Warnings(capture).size(), 1u); // pushed out of the ring: given again
}

TEST(StyleValues, ShadowsAndFilters)
{
    Testing::ScopedLogCapture capture;
    FlushWarnRing();
    capture.Take();
    Style style = Applied("box-shadow", "0 2px 8px #00000080, inset 0 0 0 1px red");
    ASSERT_EQ(style.boxShadowCount, 2);
    EXPECT_EQ(style.boxShadows[0].y, 2);
    EXPECT_EQ(style.boxShadows[0].blur, 8);
    EXPECT_EQ(style.boxShadows[1].inset, 1);
    EXPECT_EQ(style.boxShadows[1].spread, 1);
    EXPECT_EQ(style.boxShadows[1].color.r, 1);
    style = Applied("box-shadow", "1px red, 2px red, 3px red, 4px red, 5px red, 6px red, 7px red");
    EXPECT_EQ(style.boxShadowCount, 6);
    style = Applied("box-shadow", "red 2px 2px");
    EXPECT_EQ(style.boxShadows[0].x, 0);
    EXPECT_EQ(style.boxShadows[0].color.r, 1);

    style = Applied("filter", "drop-shadow(0 4px 6px)");
    EXPECT_EQ(style.filter.y, 4);
    EXPECT_EQ(style.filter.blur, 6);
    EXPECT_EQ(style.filter.color.a, 1);
    EXPECT_TRUE(Warnings(capture).empty());
    style = Applied("filter", "drop-shadow(red 2px)");
    EXPECT_EQ(style.filter.color.a, 0);
    style = Applied("filter", "blur(2px)");
    const std::vector<std::string> warnings = Warnings(capture);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "stylesheet: filter 'drop-shadow(red 2px)' has no offset (drop-shadow() takes x and y first)");
    EXPECT_EQ(warnings[1], "stylesheet: filter 'blur(2px)' isn't drawn (only drop-shadow() is)");
}

TEST(StyleValues, AnglesOriginsFontsAndKeywords)
{
    Testing::ScopedLogCapture capture;
    FlushWarnRing();
    capture.Take();
    EXPECT_FLOAT_EQ(Applied("rotate", "0.25turn").rotate, 90);
    EXPECT_NEAR(Applied("rotate", "3.1415927rad").rotate, 180, 1e-3);
    EXPECT_FLOAT_EQ(Applied("rotate", "90").rotate, 90);
    EXPECT_FLOAT_EQ(Applied("rotate", "90 deg").rotate, 0);
    EXPECT_FLOAT_EQ(Applied("rotate", "+45").rotate, 0);
    EXPECT_FLOAT_EQ(Applied("rotate", "1e39deg").rotate, 0);
    EXPECT_EQ(Warnings(capture).size(), 3u);

    Style style = Applied("transform-origin", "right bottom");
    EXPECT_FLOAT_EQ(style.transformOriginX.value, 1);
    EXPECT_FLOAT_EQ(style.transformOriginY.value, 1);
    style = Applied("transform-origin", "bottom");
    EXPECT_FLOAT_EQ(style.transformOriginX.value, 0.5f);
    EXPECT_FLOAT_EQ(style.transformOriginY.value, 1);
    style = Applied("transform-origin", "top left");
    EXPECT_FLOAT_EQ(style.transformOriginX.value, 0);
    EXPECT_FLOAT_EQ(style.transformOriginY.value, 0);
    style = Applied("transform-origin", "10px");
    EXPECT_EQ(style.transformOriginX.unit, uint8_t(LengthUnit::Px));
    for (const char* bad : {"top 20px", "left right", "top bottom"})
    {
        style = Applied("transform-origin", bad);
        EXPECT_FLOAT_EQ(style.transformOriginX.value, 0.5f) << bad;
    }
    EXPECT_EQ(Warnings(capture).size(), 3u);

    EXPECT_FLOAT_EQ(Applied("font-size", "150%").fontSize.value, 1.5f);
    EXPECT_EQ(Applied("font-size", "1.5em").fontSize.unit, uint8_t(LengthUnit::Percent));
    EXPECT_EQ(Applied("font-size", "0px").fontSize.unit, uint8_t(LengthUnit::Unset));
    EXPECT_EQ(Applied("font-size", "-2").fontSize.unit, uint8_t(LengthUnit::Unset));
    EXPECT_EQ(Warnings(capture).size(), 2u);
    EXPECT_EQ(Applied("font-weight", "550.4").fontWeight, 550);
    EXPECT_EQ(Applied("font-weight", "1001").fontWeight, 400);
    EXPECT_EQ(Applied("font-weight", "inherit").fontWeight, 0);
    EXPECT_EQ(Applied("opacity", "50%").opacity, 50);
    EXPECT_EQ(Applied("z-index", "-1.9").zIndex, -1);
    EXPECT_EQ(Applied("flex-grow", "auto").flexGrow, 0);
    EXPECT_EQ(Applied("line-height", "0").lineHeight.unit, uint8_t(LengthUnit::Auto));
    EXPECT_EQ(Applied("line-height", "20px").lineHeight.unit, uint8_t(LengthUnit::Px));
    EXPECT_FLOAT_EQ(Applied("line-height", "120%").lineHeight.value, 1.2f);
    EXPECT_EQ(Applied("align-self", "bogus").alignSelf, uint8_t(Align::Auto));
    EXPECT_EQ(Applied("text-align", "bogus").textAlign, uint8_t(Align::FlexStart));
    EXPECT_EQ(Applied("justify-content", "space-between").justifyContent, uint8_t(Align::SpaceBetween));
    EXPECT_EQ(Applied("cursor", "hand").cursor, uint8_t(CursorKind::Pointer));
    EXPECT_EQ(Applied("flex-direction", "row-reverse").flexDirection, 1);

    style = Applied("background", "linear-gradient(#000, #fff, to bottom)");
    EXPECT_EQ(style.background.kind, uint8_t(BackgroundKind::LinearGradient));
    EXPECT_EQ(style.background.directionY, 1);
    style = Applied("background", "linear-gradient(#000)");
    EXPECT_EQ(style.background.kind, uint8_t(BackgroundKind::Color));
    EXPECT_EQ(style.background.color.g, 0);
}

TEST(StyleValues, ZIndexAndNumbersStayInRange)
{
    // Out of the i32 range the value saturates instead of an undefined conversion; beyond float range the
    // number is unreadable (0) so no infinity reaches the record.
    EXPECT_EQ(Applied("z-index", "3e9").zIndex, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Applied("z-index", "-3e9").zIndex, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Applied("opacity", "1e40").opacity, 0);
    EXPECT_EQ(Applied("flex-grow", "-1e40").flexGrow, 0);
}

TEST(StylePropertyTable, OrderNamesAndInheritance)
{
    const char* const expected[] = {
        "width", "height", "min-width", "min-height", "max-width", "max-height", "display", "position",
        "flex-direction", "flex-grow", "flex-shrink", "overflow", "align-items", "align-self", "justify-content",
        "left", "top", "right", "bottom", "padding", "margin", "margin-left", "margin-top", "margin-right",
        "margin-bottom", "background-color", "background", "opacity", "z-index", "rotate", "transform-origin",
        "border-radius", "border-width", "border-color", "box-shadow", "filter", "text-align",
        "text-align-vertical", "text-overflow", "text-outline-width", "letter-spacing", "line-height",
        "text-outline-color", "font-weight", "font-style", "color", "font-size", "font-family", "cursor",
        "pointer-events"};
    const auto names = StyleSheet::PropertyNames();
    ASSERT_EQ(names.size(), std::size(expected));
    int inherited = 0;
    for (size_t i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ(names[i], expected[i]);
        inherited += StyleSheet::IsInheritedProperty(StyleHash(names[i]));
    }
    EXPECT_EQ(inherited, 9);

    Style style;
    EXPECT_FALSE(StyleSheet::SetProperty(style, StyleHash("Width"), "10px", nullptr));
    EXPECT_TRUE(style == Style());
}

TEST(StylePropertyTable, WrittenForms)
{
    Style style;
    style.margin = Edges{2, 1, 2, 1};
    style.padding = Edges{4, 4, 4, 4};
    style.cursor = 6;
    EXPECT_EQ(Format(style, "margin"), "1px 2px 1px 2px");
    EXPECT_EQ(Format(style, "padding"), "4px");
    EXPECT_EQ(Format(style, "box-shadow"), "none");
    EXPECT_EQ(Format(style, "cursor"), "default");
    EXPECT_EQ(Format(style, "color"), "#ffffffff");
    EXPECT_EQ(Format(style, "text-outline-color"), "#000000ff");
    EXPECT_EQ(Format(style, "letter-spacing"), "0px");
    EXPECT_EQ(Format(style, "font-size"), "16px");
    EXPECT_EQ(Format(style, "left"), "auto");
    EXPECT_EQ(Format(style, "transform-origin"), "50% 50%");
    EXPECT_EQ(Format(style, "font-family"), "none");
    EXPECT_EQ(Format(style, "line-height"), "normal");
    EXPECT_EQ(Format(style, "filter"), "none");

    struct RoundTrip
    {
        const char* property;
        const char* value;
        const char* written;
    };
    const RoundTrip cases[] = {
        {"width", "12.5px", "12.5px"},
        {"width", "33%", "33%"},
        {"flex-grow", "0.1", "0.1"},
        {"z-index", "-1.9", "-1"},
        {"rotate", "0.25turn", "90deg"},
        {"box-shadow", "0 2px 8px #00000080, inset 0 0 0 1px red",
         "0px 2px 8px 0px #00000080, inset 0px 0px 0px 1px #ff0000ff"},
        {"filter", "drop-shadow(0 4px 6px)", "drop-shadow(0px 4px 6px #000000ff)"},
        {"background", "linear-gradient(#000, #fff, to bottom)", "linear-gradient(#000000ff, #ffffffff, to bottom)"},
        {"background", "none", "#00000000"},
        {"font-size", "1.5em", "150%"},
        {"font-weight", "bold", "bold"},
        {"font-weight", "550", "550"},
        {"line-height", "1.5", "1.5"},
        {"align-items", "end", "flex-end"},
        {"border-radius", "1 2 3 4", "1px 2px 3px 4px"},
        {"margin-left", "3", "3px"},
        {"pointer-events", "none", "none"},
        {"text-overflow", "ellipsis", "ellipsis"},
    };
    for (const RoundTrip& c : cases)
        EXPECT_EQ(Format(Applied(c.property, c.value), c.property), c.written) << c.property << ": " << c.value;

    char small[3];
    EXPECT_EQ(StyleSheet::FormatProperty(style, StyleHash("margin"), small, sizeof(small)), "1px");
    EXPECT_TRUE(StyleSheet::FormatProperty(style, StyleHash("nope"), small, sizeof(small)).empty());
    EXPECT_EQ(StyleSheet::FormatProperty(style, StyleHash("margin"), nullptr, 4).data(), nullptr);
}

TEST(StylePropertyTable, EveryWrittenFormReadsBackToTheSameStyle)
{
    // Applying a property's written form to a fresh record gives the record the value gave; hostile
    // values included, since a tool writes back whatever a sheet once held. Inheriting values are written
    // as their initial form, and a font size left to inherit as 16px, by design: those are left out.
    const char* const values[] = {
        "0", "-0", "1", "-2.5px", "0.7%", "0.1%", "33.333%", "1e30", "-1e30", "1e37em", "3e38", "3e38%", "1e-40",
        "1e39", "nan", "inf", "-inf%", "auto", "none", "inherit", "initial", "unset", "bold", "550.4", "1e30px",
        "1 2 3 4", "1e38 2 3", "red", "#abc", "#0000", "RED", "0 2px 8px #00000080, inset 0 0 0 1px red",
        "drop-shadow(1 2 3 red)", "linear-gradient(#000, #fff, to bottom)", "3.1415927rad", "1e38turn",
        "right bottom", "10px", "0.25turn", "16777217", "2147483647", "-2147483649", "12.5em", "1.5",
        "3.4028235e38%", "3.4028235e36em", "1e-45", "0.0000001%"};
    for (const std::string_view property : StyleSheet::PropertyNames())
    {
        const std::string name(property);
        // No background is written "none", which reads as a transparent colour fill: the one written form
        // that gives another record, drawn alike.
        const std::string initial = Format(Style(), name.c_str());
        if (name != "background")
        {
            EXPECT_EQ(Format(Applied(name.c_str(), initial.c_str()), name.c_str()), initial) << name << " as it starts";
        }
        for (const char* value : values)
        {
            const Style first = Applied(name.c_str(), value);
            const Style fresh;
            if (std::strcmp(value, "inherit") == 0 || std::strcmp(value, "unset") == 0 ||
                (name == "font-size" && first.fontSize.unit == fresh.fontSize.unit))
                continue;
            const std::string written = Format(first, name.c_str());
            const Style second = Applied(name.c_str(), written.c_str());
            EXPECT_EQ(Format(second, name.c_str()), written) << name << ": " << value;
            if (name != "font-family")
            {
                EXPECT_TRUE(first == second) << name << ": " << value << " wrote " << written;
            }
        }
    }
}

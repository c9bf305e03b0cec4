// Sheet text into rules, the two span readers, variables and their expansion, the theme and the font
// registry.
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Testing/LogCapture.h>
#include "StyleTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::StyleTesting;

namespace
{
StyleRuleList ParseOne(const char* text)
{
    StyleRuleList rules = MakeStyleRuleList();
    StyleSheet::Parse(rules, text);
    return rules;
}
} // namespace

TEST(StyleSheetParser, Selectors)
{
    struct Case
    {
        const char* text;
        uint64_t tag;
        std::vector<uint64_t> classes;
        uint64_t id;
        uint8_t pseudo;
        uint8_t never;
        int32_t specificity;
    };
    const Case cases[] = {
        {".a.b { color: red }", 0, {StyleHash("a"), StyleHash("b")}, 0, 0, 0, 20},
        {"button:hover {}", StyleHash("button"), {}, 0, 1, 0, 11},
        {"#ok.primary {}", 0, {StyleHash("primary")}, StyleHash("ok"), 0, 0, 110},
        {":disabled {}", 0, {}, 0, 0, 1, 10},
        {"* {}", 0, {}, 0, 0, 0, 0},
        {"{}", 0, {}, 0, 0, 0, 0},
        {"a b { }", StyleHash("a b"), {}, 0, 0, 0, 1},
        {"a, b { }", StyleHash("a, b"), {}, 0, 0, 0, 1},
        {".a.a {}", 0, {StyleHash("a")}, 0, 0, 0, 20},
        {".a.b.c.d.e {}", 0, {StyleHash("a"), StyleHash("b"), StyleHash("c"), StyleHash("d")}, 0, 0, 1, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const StyleRuleList rules = ParseOne(c.text);
        ASSERT_EQ(rules.size(), 1u);
        const StyleRule& rule = rules[0];
        EXPECT_EQ(rule.tag, c.tag);
        ASSERT_EQ(rule.classCount, c.classes.size());
        for (size_t i = 0; i < c.classes.size(); ++i)
            EXPECT_EQ(rule.classHashes[i], c.classes[i]);
        EXPECT_EQ(rule.id, c.id);
        EXPECT_EQ(rule.pseudo, c.pseudo);
        EXPECT_EQ(rule.never, c.never);
        EXPECT_EQ(rule.specificity, c.specificity);
    }
}

TEST(StyleSheetParser, CompoundNeedsEveryClassAndUnknownPseudoMatchesNothing)
{
    const uint64_t a = StyleHash("a"), b = StyleHash("b");
    const uint64_t both[] = {a, b};
    const uint64_t onlyB[] = {b};
    const StyleRuleList compound = ParseOne(".a.b { width: 1px }");
    EXPECT_TRUE(compound[0].Matches(0, both, 0, 0));
    EXPECT_FALSE(compound[0].Matches(0, onlyB, 0, 0));
    const StyleRuleList disabled = ParseOne(":disabled { width: 1px }");
    EXPECT_FALSE(disabled[0].Matches(0, both, 0, 0xFF));
    // Four classes are kept and all must match; a fifth cannot be checked, so that rule matches nothing.
    const uint64_t five[] = {a, b, StyleHash("c"), StyleHash("d"), StyleHash("e")};
    const StyleRuleList four = ParseOne(".a.b.c.d {}");
    EXPECT_EQ(four[0].specificity, 40);
    EXPECT_TRUE(four[0].Matches(0, five, 0, 0));
    EXPECT_FALSE(four[0].Matches(0, std::span<const uint64_t>(five, 3), 0, 0));
    const StyleRuleList tooMany = ParseOne(".a.b.c.d.e {}");
    EXPECT_EQ(tooMany[0].specificity, 50);
    EXPECT_FALSE(tooMany[0].Matches(0, five, 0, 0));
    const StyleRuleList hover = ParseOne("x:hover {}");
    EXPECT_FALSE(hover[0].Matches(StyleHash("x"), {}, 0, 0));
    EXPECT_TRUE(hover[0].Matches(StyleHash("x"), {}, 0, 1));
}

TEST(StyleSheetParser, Declarations)
{
    StyleRuleList rules = ParseOne("x { color red; width: 4px }");
    ASSERT_EQ(rules[0].declarations.size(), 1u);
    EXPECT_EQ(rules[0].declarations[0].nameHash, StyleHash("width"));
    EXPECT_EQ(rules[0].declarations[0].value, "4px");

    rules = ParseOne("x { color: red /* note */ }");
    EXPECT_EQ(rules[0].declarations[0].value, "red /* note */");

    rules = ParseOne("x { width: 4px");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].declarations[0].value, "4px");

    rules = ParseOne("x { : 1; gap: ; --gap: 4px; c: var(--x) }");
    ASSERT_EQ(rules[0].declarations.size(), 3u);
    EXPECT_EQ(rules[0].declarations[0].value, "");
    EXPECT_EQ(rules[0].declarations[2].hasVariable, 1);
    Style style;
    StyleSheet::ApplyDeclarations(style, rules[0], nullptr); // --gap is not a property: ignored
    EXPECT_TRUE(style == Style());

    EXPECT_TRUE(ParseOne("/* only a comment */").empty());
    EXPECT_TRUE(ParseOne("/* unterminated { a: b }").empty());
    EXPECT_EQ(ParseOne("a {} trailing text").size(), 1u);
}

TEST(StyleSheetParser, LaterSheetsWinAtEqualSpecificity)
{
    StyleRuleList rules = MakeStyleRuleList();
    StyleSheet::Parse(rules, "#id { width: 9px } .t { width: 1px }");
    StyleSheet::Parse(rules, ".t { width: 2px } x { width: 3px }");
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].specificity, 1);
    EXPECT_EQ(rules[1].declarations[0].value, "1px");
    EXPECT_EQ(rules[2].declarations[0].value, "2px");
    EXPECT_EQ(rules[3].specificity, 100);
    Style style;
    for (const StyleRule& rule : rules)
        if (rule.specificity == 10)
            StyleSheet::ApplyDeclarations(style, rule, nullptr);
    EXPECT_EQ(style.width.value, 2);
}

TEST(StyleSheetParser, SpanReaders)
{
    std::vector<StyleDeclarationSpan> spans;
    const std::string_view list = "width: 4px; color : red } height: 1px";
    EXPECT_EQ(StyleSheet::ParseDeclarationList(list, spans), list.find('}'));
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].name, "width");
    EXPECT_EQ(list.substr(spans[0].start, spans[0].length), "width: 4px;");
    EXPECT_EQ(spans[1].value, "red");
    EXPECT_EQ(list.substr(spans[1].start, spans[1].length), "color : red ");

    std::vector<StyleBlockOutline> blocks;
    const std::string_view sheet = " .a { x: 1 }\n b{y:2;} tail";
    EXPECT_EQ(StyleSheet::ParseOutline(sheet, blocks), sheet.find("tail"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].selector, ".a");
    EXPECT_EQ(blocks[0].body, " x: 1 ");
    EXPECT_EQ(blocks[1].declarations[0].name, "y");
}

TEST(StyleEnvironment, ThemeAndGetters)
{
    const auto theme = GetDefaultTheme();
    ASSERT_EQ(theme.size(), 70u);
    EXPECT_STREQ(theme[0].first, "--qfn-surface");
    EXPECT_STREQ(theme[69].first, "--qfn-menu-check-gutter");
    EXPECT_STREQ(theme[69].second, "16");
    StyleEnvironment environment;
    environment.SetVariables(theme);
    EXPECT_EQ(environment.VariableCount(), 70u);
    EXPECT_EQ(environment.GetNumber(StyleHash("--qfn-radius"), -1), 4);
    EXPECT_EQ(environment.GetNumber(StyleHash("--missing"), -1), -1);
    environment.SetVariable(StyleHash("--auto"), "auto");
    EXPECT_EQ(environment.GetNumber(StyleHash("--auto"), -1), 0);
    const Color text = environment.GetColor(StyleHash("--qfn-text"), Color{});
    EXPECT_FLOAT_EQ(text.r, 0xc3 / 255.0f);
    environment.SetVariable(StyleHash("--qfn-text"), "");
    EXPECT_FALSE(environment.HasVariable(StyleHash("--qfn-text")));
    EXPECT_EQ(environment.GetColor(StyleHash("--qfn-text"), Color{0, 0, 1, 1}).b, 1);
}

TEST(StyleEnvironment, Expansion)
{
    Testing::ScopedLogCapture capture;
    FlushWarnRing();
    capture.Take();
    StyleEnvironment environment;
    environment.SetVariables(GetDefaultTheme());
    environment.SetVariable(StyleHash("--a"), "var(--b)");
    environment.SetVariable(StyleHash("--b"), "#ff0000");
    environment.SetVariable(StyleHash("--self"), "var(--self)");
    char buffer[kExpandCapacity];
    EXPECT_EQ(Expand(environment, "var(--a)", buffer, sizeof(buffer)), "#ff0000");
    EXPECT_EQ(Expand(environment, "var( --qfn-text )", buffer, sizeof(buffer)), "#c3c3cb");
    EXPECT_EQ(Expand(environment, "1px var(--missing) x", buffer, sizeof(buffer)), "1px var(--missing) x");
    EXPECT_EQ(Expand(environment, "var(--qfn-text, red)", buffer, sizeof(buffer)), "var(--qfn-text, red)");
    EXPECT_EQ(Expand(environment, "a var(--open", buffer, sizeof(buffer)), "a var(--open");
    EXPECT_EQ(Expand(environment, "var(--self)", buffer, sizeof(buffer)), "var(--self)");
    const std::vector<std::string> warnings = Warnings(capture);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "stylesheet: undefined variable '--missing'");
    EXPECT_EQ(warnings[1], "stylesheet: undefined variable '--qfn-text, red'");
    EXPECT_EQ(warnings[2], "stylesheet: variable '--self' nests past 4 levels (cycle?)");

    // A value needing exactly the capacity expands; one byte more is left as written.
    environment.SetVariable(StyleHash("--long"), std::string(512 - 4, 'x'));
    EXPECT_EQ(Expand(environment, "var(--long)abcd", buffer, sizeof(buffer)).size(), 512u);
    EXPECT_EQ(Expand(environment, "var(--long)abcde", buffer, sizeof(buffer)), "var(--long)abcde");
    const std::vector<std::string> overflow = Warnings(capture);
    ASSERT_EQ(overflow.size(), 1u);
    EXPECT_EQ(overflow[0], "stylesheet: value expands past 512 bytes, left unresolved: 'var(--long)abcde'");

    // Past the buffer, expansion stops reading: no warning for what follows, and a variable holding 60
    // references to itself ends at once instead of following 60 to the fifth references.
    EXPECT_EQ(Expand(environment, "var(--long)abcde var(--later)", buffer, sizeof(buffer)),
              "var(--long)abcde var(--later)");
    std::string branching;
    for (int i = 0; i < 60; ++i)
        branching += "var(--branching)";
    environment.SetVariable(StyleHash("--branching"), branching);
    EXPECT_EQ(Expand(environment, "var(--branching)", buffer, sizeof(buffer)), "var(--branching)");
    const std::vector<std::string> stopped = Warnings(capture);
    ASSERT_EQ(stopped.size(), 3u);
    EXPECT_EQ(stopped[0], "stylesheet: value expands past 512 bytes, left unresolved: 'var(--long)abcde var(--later)'");
    EXPECT_EQ(stopped[1], "stylesheet: variable '--branching' nests past 4 levels (cycle?)");
    EXPECT_EQ(stopped[2], "stylesheet: value expands past 512 bytes, left unresolved: 'var(--branching)'");

    Style style;
    StyleSheet::SetProperty(style, StyleHash("border-color"), "var(--a)", &environment);
    EXPECT_EQ(style.borderColor.r, 1);
    EXPECT_EQ(style.borderColor.g, 0);
}

TEST(StyleEnvironment, FontsResolveByNormalisedNameAndWarnOnce)
{
    Testing::ScopedLogCapture capture;
    struct Case
    {
        const char* text;
        const char* normalised;
    };
    const Case cases[] = {{" url( \"project://Fonts/A B.ttf\" ) ", "project://Fonts/A B.ttf"},
                          {"'Inter'", "Inter"},
                          {"url()", ""},
                          {"Inter Bold", "Inter Bold"}};
    for (const Case& c : cases)
        EXPECT_EQ(StyleSheet::NormalizeFontName(c.text), c.normalised) << c.text;

    StyleEnvironment environment;
    environment.SetFont("Inter", 42);
    Style style;
    StyleSheet::SetProperty(style, StyleHash("font-family"), "\"Inter\"", &environment);
    EXPECT_EQ(style.fontFamily, 42u);
    StyleSheet::SetProperty(style, StyleHash("font-family"), "none", &environment);
    EXPECT_EQ(style.fontFamily, 0u);

    uint64_t handle = 0;
    capture.Take();
    EXPECT_FALSE(ResolveFontName("NoSuchFamily", &environment, handle));
    EXPECT_FALSE(ResolveFontName("NoSuchFamily", &environment, handle));
    EXPECT_EQ(Warnings(capture).size(), 1u);
    for (int i = 0; i < 32; ++i)
        ResolveFontName("Other" + std::to_string(i), nullptr, handle);
    capture.Take();
    ResolveFontName("NoSuchFamily", &environment, handle);
    const std::vector<std::string> again = Warnings(capture);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], "font 'NoSuchFamily' isn't registered. Load a sheet/document using it (or call SetStyleFont)");
}

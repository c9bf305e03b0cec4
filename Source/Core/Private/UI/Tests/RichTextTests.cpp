// Rich-text markup: tags into spans and paints, literal fall-backs, pixel runs and font names.
#include <Quillfern/Core/UIRichText.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
RichTextContent Parsed(std::string_view markup, const StyleEnvironment* environment = nullptr)
{
    RichTextContent content;
    RichText::Parse(markup, environment, content);
    return content;
}
} // namespace

TEST(RichText, SpansAndLiteralText)
{
    RichTextContent content = Parsed("one <b>two</b> three");
    EXPECT_EQ(content.text, "one two three");
    ASSERT_EQ(content.spans.size(), 3u);
    EXPECT_EQ(content.spans[1].start, 4u);
    EXPECT_EQ(content.spans[1].end, 7u);
    EXPECT_EQ(content.spans[1].weight, 700);
    EXPECT_EQ(content.spans[2].weight, 0);
    EXPECT_TRUE(RichText::HasStyling(content));

    EXPECT_EQ(Parsed("<B>x</b>").spans[0].weight, 700);

    struct Literal
    {
        const char* markup;
        const char* text;
    };
    const Literal literals[] = {
        {"<b=1>x", "<b=1>x"},
        {"<color>x", "<color>x"},
        {"a < b", "a < b"},
        {"a <<b>x", "a <x"},
        {"<alpha=80>x", "<alpha=80>x"},
        {"<unknown>x</unknown>", "<unknown>x</unknown>"},
        {"x</i>y", "xy"},
        {"<noparse><b>x</b></NOPARSE>", "<b>x</b>"},
        {"<NoParse>a<b>", "a<b>"},
        {"a<br>b", "a\nb"},
    };
    for (const Literal& c : literals)
    {
        content = Parsed(c.markup);
        EXPECT_EQ(content.text, c.text) << c.markup;
    }
    content = Parsed("<" + std::string(256, 'x') + ">");
    EXPECT_EQ(content.text.size(), 258u);
    EXPECT_FALSE(RichText::HasStyling(Parsed("x</i>y")));
    EXPECT_EQ(Parsed("x</i>y").spans.size(), 1u);
}

TEST(RichText, NestingPaintsAndMerging)
{
    RichTextContent content = Parsed("<b><i>a</b>b</i>");
    ASSERT_EQ(content.spans.size(), 2u);
    EXPECT_EQ(content.spans[0].weight, 700);
    EXPECT_EQ(content.spans[0].italic, 1);
    EXPECT_EQ(content.spans[1].weight, 0);
    EXPECT_EQ(content.spans[1].italic, 1);

    content = Parsed("<#00ff00>g</color><color=#00ff00>h</color><alpha=#80>i");
    ASSERT_EQ(content.paints.size(), 3u);
    ASSERT_EQ(content.spans.size(), 2u); // the two green ranges are one span
    EXPECT_EQ(content.spans[0].end, 2u);
    EXPECT_EQ(content.paints[1].color.g, 1);
    EXPECT_FLOAT_EQ(content.paints[2].alpha, 128 / 255.0f);
    const Color painted = RichText::PaintColor(content.paints[2], Color{0.5f, 0.5f, 0.5f, 1});
    EXPECT_FLOAT_EQ(painted.r, 0.5f);
    EXPECT_FLOAT_EQ(painted.a, 128 / 255.0f);

    content = Parsed("<u><s><mark=red>x");
    EXPECT_EQ(content.spans[0].decorations, 7);
    content = Parsed("<uppercase>a</allcaps>b");
    EXPECT_EQ(content.spans[0].textTransform, 1);
    EXPECT_EQ(content.spans[1].textTransform, 0);
}

TEST(RichText, UnsupportedTagsWarnOnce)
{
    Testing::ScopedLogCapture capture;
    RichTextContent content = Parsed("<link=x>word</link> <LINK>again</link>");
    EXPECT_EQ(content.text, "word again");
    int warnings = 0;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Message == "rich text tag <link> isn't supported (content shown unstyled)")
            ++warnings;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(RichText::WarnIgnored("Sprite"));
    EXPECT_FALSE(RichText::WarnIgnored(""));
    EXPECT_FALSE(RichText::WarnIgnored("b"));
}

TEST(RichText, ResolvedRuns)
{
    TextStyle base;
    base.size = 20;
    base.weight = 400;
    base.lineHeightScale = 1.2f;
    struct Case
    {
        const char* markup;
        float scale;
        float size;
    };
    const Case cases[] = {{"<size=+4>x", 2, 28},     {"<size=150%>x", 1, 30}, {"<size=-100>x", 1, 1},
                          {"<size=2em>x", 1, 40},    {"<size=10>x", 3, 30},   {"<size=1e30>x", 1, 65535},
                          {"<size=-1e30px>x", 1, 1}, {"x", 0, 20}};
    for (const Case& c : cases)
    {
        RichTextContent content = Parsed(c.markup);
        RichText::ResolveRuns(content, base, c.scale);
        ASSERT_EQ(content.runs.size(), 1u) << c.markup;
        EXPECT_FLOAT_EQ(content.runs[0].size, c.size) << c.markup;
        EXPECT_TRUE(std::isfinite(content.runs[0].lineHeight)) << c.markup;
    }

    RichTextContent content = Parsed("a<space=10>b");
    EXPECT_EQ(content.text, "a b");
    ASSERT_EQ(content.spans.size(), 3u);
    RichText::ResolveRuns(content, base, 1);
    EXPECT_FLOAT_EQ(content.runs[1].fixedAdvance, 10);
    EXPECT_EQ(content.runs[1].noBreak, 1);
    EXPECT_FLOAT_EQ(content.runs[0].lineHeight, 24);
    EXPECT_EQ(content.runs[0].weight, 400);

    // Huge em lengths multiply into infinity; every resolved length stays finite.
    content = Parsed("<cspace=1e30em><voffset=1e30em><line-height=1e30em>x");
    base.size = 60000;
    RichText::ResolveRuns(content, base, 1);
    EXPECT_TRUE(std::isfinite(content.runs[0].letterSpacing));
    EXPECT_TRUE(std::isfinite(content.runs[0].baselineShift));
    EXPECT_TRUE(std::isfinite(content.runs[0].lineHeight));

    content = Parsed("<line-height=150%><font-weight=550.4>x");
    RichText::ResolveRuns(content, base, 1);
    EXPECT_FLOAT_EQ(content.runs[0].lineHeightFactor, 1.5f);
    EXPECT_EQ(content.runs[0].lineHeight, 0);
    EXPECT_EQ(content.runs[0].weight, 550);
    EXPECT_EQ(Parsed("<mspace=0>x").text, "<mspace=0>x");
}

TEST(RichText, FontsAndTagSplitting)
{
    StyleEnvironment environment;
    environment.SetFont("Mono", 7);
    RichTextContent content = Parsed("<font=\"Mono\">a</font><font=Nope>b", &environment);
    ASSERT_EQ(content.spans.size(), 2u);
    EXPECT_EQ(content.spans[0].font, 7u);
    EXPECT_EQ(content.spans[1].font, ~0ull); // unresolved: the element's font stays

    std::vector<std::string_view> names;
    RichText::CollectFontNames("<font = 'A'>x<noparse><font=B></noparse><FONT=url(\"C\")><font>", names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "C");

    RichTextTag tag;
    EXPECT_TRUE(RichText::ParseTag("size = \"12\" ", tag));
    EXPECT_EQ(tag.name, "size");
    EXPECT_EQ(tag.value, "12");
    EXPECT_FALSE(RichText::ParseTag(" b", tag));
    EXPECT_FALSE(RichText::ParseTag("/a b", tag));
    EXPECT_FALSE(RichText::ParseTag("=x", tag));
    EXPECT_TRUE(RichText::ParseTag("/b", tag));
    EXPECT_EQ(tag.closing, 1);
}

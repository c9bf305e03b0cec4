// The colour picker (conversions, opening state, gestures, hex entry, keys, closing mid-press) and the
// colour swatch field (channel rounding, minimum width, picker round trip, a gone swatch).
#include "WidgetTestSupport.h"

#include <Quillfern/Core/UIWidgetEditors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::WidgetTesting;

namespace
{
// Channels to four places, so that float noise of the conversions doesn't show.
std::string ColorText(Color c)
{
    auto near = [](float v) { return std::round(double(v) * 1e4) / 1e4 + 0.0; };
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "onChange(%g, %g, %g, %g)", near(c.r), near(c.g), near(c.b), near(c.a));
    return buffer;
}

struct PickerTests : WidgetFixture
{
    ElementHandle anchor{};
    ElementHandle root{};

    void Open(Color color)
    {
        const ElementHandle panel = Panel();
        anchor = context.CreateElement();
        context.AppendChild(panel, anchor);
        Size(anchor, 40, 20);
        Layout();
        root = Widgets::OpenColorPicker(
            context, anchor, color, 0, 13, [this](Color c) { calls.push_back(ColorText(c)); },
            [this] { calls.push_back("onBegin()"); }, [this] { calls.push_back("onEnd()"); });
        Layout();
    }
    ElementHandle Sv() { return Child(root, 0); }
    ElementHandle Reticle() { return Child(Sv(), 1); }
    ElementHandle HueStrip() { return Child(root, 1); }
    ElementHandle HueMarker() { return Child(HueStrip(), 6); }
    ElementHandle AlphaStrip() { return Child(root, 2); }
    ElementHandle AlphaMarker() { return Child(AlphaStrip(), 1); }
    ElementHandle Hex() { return Child(Child(root, 3), 0); }
    float Left(ElementHandle e) { return context.GetStyle(e).left.value; }
    float Top(ElementHandle e) { return context.GetStyle(e).top.value; }
    LayoutRect Box(ElementHandle e) { return context.GetLayout(e).content; }
    bool KeyOnRoot(Key key) { return context.GetHandlers(root).onKey(key, 0); }
};

TEST(ColorConversions, HsvRoundTripsAndTies)
{
    struct Case
    {
        Color rgb;
        float hue, saturation, value;
    };
    const Case cases[] = {
        {{1, 0, 0, 1}, 0, 1, 1},          {{0, 1, 0, 1}, 1.0f / 3, 1, 1}, {{0, 0, 1, 1}, 2.0f / 3, 1, 1},
        {{1, 0, 0.5f, 1}, 11.0f / 12, 1, 1}, // red maximum with b > g wraps into 0..1
        {{1, 1, 0, 1}, 1.0f / 6, 1, 1},   // red wins a tie with green
        {{0.5f, 0.5f, 0.5f, 1}, 0, 0, 0.5f}, {{0, 0, 0, 1}, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const Widgets::Hsv hsv = Widgets::RgbToHsv(c.rgb.r, c.rgb.g, c.rgb.b);
        EXPECT_NEAR(hsv.hue, c.hue, 1e-6f) << c.rgb.r << " " << c.rgb.g << " " << c.rgb.b;
        EXPECT_NEAR(hsv.saturation, c.saturation, 1e-6f);
        EXPECT_NEAR(hsv.value, c.value, 1e-6f);
        const Color back = Widgets::HsvToRgb(hsv.hue, hsv.saturation, hsv.value, 0.25f);
        EXPECT_NEAR(back.r, c.rgb.r, 1e-6f);
        EXPECT_NEAR(back.g, c.rgb.g, 1e-6f);
        EXPECT_NEAR(back.b, c.rgb.b, 1e-6f);
        EXPECT_EQ(back.a, 0.25f);
    }
    // Hue 1 is red again; a hue that is no number at all reads as red rather than as a NaN channel.
    for (float hue : {1.0f, NAN, INFINITY, -INFINITY})
    {
        const Color wrapped = Widgets::HsvToRgb(hue, 1, 1, 1);
        EXPECT_EQ(wrapped.r, 1) << hue;
        EXPECT_EQ(wrapped.g, 0) << hue;
        EXPECT_EQ(wrapped.b, 0) << hue;
    }
}

TEST_F(PickerTests, OpensUnderTheAnchorShowingTheColour)
{
    Open(Color{1, 0, 0, 1});
    EXPECT_TRUE(context.IsPopupOpen(root));
    EXPECT_EQ(context.GetFocus(), root);
    const LayoutRect a = context.GetLayout(anchor).border;
    const LayoutRect r = context.GetLayout(root).border;
    EXPECT_FLOAT_EQ(r.x, a.x);
    EXPECT_FLOAT_EQ(r.y, a.y + a.height);
    EXPECT_EQ(context.GetText(Hex()), "#ff0000ff");
    EXPECT_FLOAT_EQ(Left(Reticle()), 1); // top-right corner
    EXPECT_FLOAT_EQ(Top(Reticle()), 0);
    EXPECT_FLOAT_EQ(Left(HueMarker()), 0);
    EXPECT_FLOAT_EQ(Left(AlphaMarker()), 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(PickerTests, GreyOpensWithHueZeroAndItsAlpha)
{
    Open(Color{0.5f, 0.5f, 0.5f, 0.25f});
    EXPECT_EQ(context.GetText(Hex()), "#80808040");
    EXPECT_FLOAT_EQ(Left(Reticle()), 0);
    EXPECT_FLOAT_EQ(Top(Reticle()), 0.5f);
    EXPECT_FLOAT_EQ(Left(HueMarker()), 0);
    EXPECT_FLOAT_EQ(Left(AlphaMarker()), 0.25f);
}

TEST_F(PickerTests, SquareGestureIsBracketedAndKeepsTheHueThroughGrey)
{
    Open(Color{0, 0, 1, 1}); // hue 2/3
    const LayoutRect sv = Box(Sv());
    Down(Vec2{sv.x, sv.y}); // left edge: saturation 0, white
    Move(Vec2{sv.x + sv.width, sv.y});
    Up(Vec2{sv.x + sv.width, sv.y});
    const std::vector<std::string> expected = {"onBegin()", "onChange(1, 1, 1, 1)", "onChange(0, 0, 1, 1)", "onEnd()"};
    EXPECT_EQ(calls, expected);
    EXPECT_FLOAT_EQ(Left(HueMarker()), 2.0f / 3);
}

TEST_F(PickerTests, StripsClampBeyondTheirEnds)
{
    Open(Color{0, 1, 0, 1});
    const LayoutRect hue = Box(HueStrip());
    const float y = hue.y + hue.height / 2;
    Down(Vec2{hue.x + hue.width / 2, y}); // t 0.5: cyan
    Move(Vec2{hue.x + hue.width + 30, y}); // past the right end: t 1, red
    Up(Vec2{hue.x + hue.width + 30, y});
    EXPECT_FLOAT_EQ(Left(HueMarker()), 1);
    const LayoutRect alpha = Box(AlphaStrip());
    Down(Vec2{alpha.x + alpha.width / 2, alpha.y + alpha.height / 2});
    Move(Vec2{alpha.x - 50, alpha.y + alpha.height / 2});
    Up(Vec2{alpha.x - 50, alpha.y + alpha.height / 2});
    const std::vector<std::string> expected = {"onBegin()", "onChange(0, 1, 1, 1)", "onChange(1, 0, 0, 1)", "onEnd()",
                                               "onBegin()", "onChange(1, 0, 0, 0.5)", "onChange(1, 0, 0, 0)",
                                               "onEnd()"};
    EXPECT_EQ(calls, expected);
}

TEST_F(PickerTests, HexEntryAcceptsOnlyHexColours)
{
    struct Case
    {
        const char* typed;
        const char* shown;
        const char* reported; // null: nothing reported
    };
    const Case cases[] = {
        {"f00", "#ff0000ff", "onChange(1, 0, 0, 1)"},
        {"#FFF", "#ffffffff", "onChange(1, 1, 1, 1)"},
        {"#ffffff80", "#ffffff80", "onChange(1, 1, 1, 0.502)"},
        {"12345", "#ffffff80", nullptr},
        {" #fff", "#ffffff80", nullptr},
        {"red", "#ffffff80", nullptr},
    };
    Open(Color{0, 0, 0, 1});
    for (const Case& c : cases)
    {
        calls.clear();
        context.GetHandlers(Hex()).onSubmit(c.typed);
        EXPECT_EQ(context.GetText(Hex()), c.shown) << c.typed;
        std::vector<std::string> expected;
        if (c.reported != nullptr)
            expected = {"onBegin()", c.reported, "onEnd()"};
        EXPECT_EQ(calls, expected) << c.typed;
    }
}

TEST_F(PickerTests, KeysCloseAndRevertOnlyAfterAChange)
{
    struct Case
    {
        Key key;
        bool change;
        bool consumed;
        bool closes;
        std::vector<std::string> expected;
    };
    const Color opening{2, -1, 0, 3}; // edited as (1, 0, 0, 1), restored as passed
    const std::vector<std::string> changed = {"onBegin()", "onChange(1, 1, 1, 1)", "onEnd()"};
    std::vector<std::string> reverted = changed;
    reverted.insert(reverted.end(), {"onBegin()", "onChange(2, -1, 0, 3)", "onEnd()"});
    const Case cases[] = {
        {Key::Escape, false, true, true, {}},
        {Key::Escape, true, true, true, reverted},
        {Key::Enter, true, true, true, changed},
        {Key::KpEnter, false, false, false, {}},
        {Key::A, false, false, false, {}},
    };
    for (const Case& c : cases)
    {
        calls.clear();
        context.CloseAllPopups();
        Open(opening);
        EXPECT_EQ(context.GetText(Hex()), "#ff0000ff");
        if (c.change)
            context.GetHandlers(Hex()).onSubmit("fff");
        EXPECT_EQ(KeyOnRoot(c.key), c.consumed);
        EXPECT_EQ(context.IsPopupOpen(root), !c.closes);
        EXPECT_EQ(calls, c.expected) << int(c.key) << " " << c.change;
    }
}

TEST_F(PickerTests, EscapeInTheHexFieldSubmitsItsEditBeforeReverting)
{
    Open(Color{0, 0, 0, 1});
    Click(Hex());
    EXPECT_EQ(context.GetFocus(), Hex());
    Type("0");
    EXPECT_TRUE(context.GetHandlers(Hex()).onKey(Key::Escape, 0));
    // "#000000ff0" does not parse: the field is restored and the revert has nothing to undo.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(context.IsPopupOpen(root));
    EXPECT_FALSE(context.GetHandlers(Hex()).onKey(Key::Enter, 0));
}

TEST_F(PickerTests, LeavingTheHexFieldUneditedChangesNothing)
{
    // The field shows what the picker wrote, not what the user typed: leaving it must not re-enter that text,
    // which would round the colour and reset the hue a grey keeps.
    Open(Color{0, 0, 1, 1});
    Click(Hex());
    const LayoutRect sv = Box(Sv());
    Down(Vec2{sv.x, sv.y});
    Move(Vec2{sv.x + sv.width, sv.y});
    Up(Vec2{sv.x + sv.width, sv.y});
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onChange(1, 1, 1, 1)", "onChange(0, 0, 1, 1)", "onEnd()"}));

    // A typed entry is reported once; the normalised text it leaves is not entered again as focus goes.
    calls.clear();
    Click(Hex());
    Type("f00");
    Press(Key::Enter);
    EXPECT_EQ(context.GetText(Hex()), "#ff0000ff");
    Press(Key::Escape);
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onChange(1, 0, 0, 1)", "onEnd()", "onBegin()",
                                               "onChange(0, 0, 1, 1)", "onEnd()"}));
}

TEST_F(PickerTests, ClosingDuringAPressSendsTheOutstandingEnd)
{
    Open(Color{1, 0, 0, 1});
    const LayoutRect sv = Box(Sv());
    Down(Vec2{sv.x + 10, sv.y + 10});
    ASSERT_EQ(calls.front(), "onBegin()");
    Press(Key::Enter);
    EXPECT_FALSE(context.IsPopupOpen(root));
    EXPECT_EQ(calls.back(), "onEnd()");
    Up(Vec2{sv.x + 10, sv.y + 10});
    Layout();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onBegin()"), std::count(calls.begin(), calls.end(), "onEnd()"));
    EXPECT_FALSE(context.IsValid(root));
}

TEST_F(PickerTests, StaleAnchorOpensAtTheViewportsTopLeft)
{
    Open(Color{1, 1, 1, 1});
    context.CloseAllPopups();
    context.DestroyElement(anchor);
    root = Widgets::OpenColorPicker(context, anchor, Color{1, 1, 1, 1}, 0, 13, {}, {}, {});
    Layout();
    EXPECT_TRUE(context.IsPopupOpen(root));
    EXPECT_FLOAT_EQ(context.GetLayout(root).border.x, 0);
    EXPECT_FLOAT_EQ(context.GetLayout(root).border.y, 0);
    // Empty callbacks are skipped.
    context.GetHandlers(Hex()).onSubmit("000");
    EXPECT_EQ(context.GetText(Hex()), "#000000ff");
}

TEST_F(PickerTests, TwoPickersStayApartAndTheContextCanGoMidPress)
{
    Open(Color{1, 0, 0, 1});
    const ElementHandle first = root;
    const ElementHandle second = Widgets::OpenColorPicker(
        context, anchor, Color{0, 0, 1, 1}, 0, 13, [this](Color c) { calls.push_back("second " + ColorText(c)); },
        {}, {});
    Layout();
    ASSERT_TRUE(context.IsPopupOpen(first) && context.IsPopupOpen(second));
    root = second;
    const LayoutRect sv = Box(Sv());
    Down(Vec2{sv.x, sv.y});
    Up(Vec2{sv.x, sv.y});
    EXPECT_TRUE(KeyOnRoot(Key::Escape));
    EXPECT_EQ(calls, (std::vector<std::string>{"second onChange(1, 1, 1, 1)", "second onChange(0, 0, 1, 1)"}));
    EXPECT_TRUE(context.IsPopupOpen(first));
    EXPECT_FALSE(context.IsPopupOpen(second));
    EXPECT_EQ(context.GetText(Child(Child(first, 3), 0)), "#ff0000ff");

    // The context goes away while a press on the first picker's square is under way: its handlers and the
    // state they share are released without running a callback.
    calls.clear();
    root = first;
    Layout();
    Down(Vec2{Box(Sv()).x + 5, Box(Sv()).y + 5});
    ASSERT_EQ(calls.front(), "onBegin()");
    calls.clear();
    Context::Destroy(context);
    EXPECT_TRUE(calls.empty());
}

struct SwatchTests : WidgetFixture
{
    Widgets::ColorSwatchFieldParts parts;

    void Build(Color color)
    {
        parts = Widgets::ColorSwatchField(
            context, Panel(400), color, 0, 13, [this](Color c) { calls.push_back(ColorText(c)); },
            [this] { calls.push_back("onBegin()"); }, [this] { calls.push_back("onEnd()"); });
        Layout();
    }
    std::string Channels()
    {
        std::string text;
        for (const Widgets::NumberFieldParts& field : parts.channels.fields)
            text += (text.empty() ? "" : " ") + context.GetText(field.input);
        return text;
    }
    ElementHandle Picker() { return context.GetPopupCount() > 0 ? context.GetPopup(context.GetPopupCount() - 1) : ElementHandle{}; }
};

TEST_F(SwatchTests, ChannelsRoundAndTheSwatchShowsTheColourAsPassed)
{
    struct Case
    {
        Color color;
        const char* channels;
    };
    const Case cases[] = {
        {{1, 0.5f, 0, 1}, "255 128 0 255"},
        {{0.2f, 0.4f, 0.6f, 0.5f}, "51 102 153 128"},
        {{2, -1, 0, 3}, "255 0 0 255"},
    };
    for (const Case& c : cases)
    {
        Build(c.color);
        EXPECT_EQ(Channels(), c.channels);
        const Background& background = context.GetStyle(parts.swatch).background;
        EXPECT_EQ(background.kind, uint8_t(BackgroundKind::Color));
        EXPECT_EQ(background.color.r, c.color.r);
        EXPECT_EQ(background.color.g, c.color.g);
        EXPECT_EQ(background.color.a, c.color.a);
    }
}

TEST_F(SwatchTests, ChannelsThatAreNoNumbersShowAsTheirNearestByte)
{
    Build(Color{NAN, INFINITY, -INFINITY, 0.5f});
    EXPECT_EQ(Channels(), "0 255 0 128");
    Widgets::SetColorFieldValue(context, parts, Color{INFINITY, NAN, 0.25f, -INFINITY});
    EXPECT_EQ(Channels(), "255 0 64 0");
    EXPECT_TRUE(std::isnan(context.GetStyle(parts.swatch).background.color.g)); // the swatch shows it as passed
    Click(parts.swatch);
    EXPECT_EQ(context.GetText(Child(Child(Picker(), 3), 0)), "#ff004000");
    EXPECT_TRUE(calls.empty());
}

TEST_F(SwatchTests, RootMinimumWidthAddsTheSwatchAndItsMargin)
{
    Build(Color{0, 0, 0, 1});
    const Style& style = context.GetStyle(parts.root);
    EXPECT_EQ(style.minWidth.unit, uint8_t(LengthUnit::Px));
    EXPECT_FLOAT_EQ(style.minWidth.value, 244);
    EXPECT_EQ(context.GetText(parts.channels.fields[0].label), "R");
    EXPECT_EQ(context.GetText(parts.channels.fields[3].label), "A");
}

TEST_F(SwatchTests, TypedChannelsReportTheWholeColour)
{
    Build(Color{0.2f, 0.4f, 0.6f, 0.5f});
    context.GetHandlers(parts.channels.fields[1].input).onSubmit("300");
    context.GetHandlers(parts.channels.fields[1].input).onSubmit("255"); // same value: nothing
    const std::vector<std::string> expected = {"onChange(0.2, 1, 0.6, 0.502)"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Channels(), "51 255 153 128");
    EXPECT_FLOAT_EQ(context.GetStyle(parts.swatch).background.color.g, 1);
}

TEST_F(SwatchTests, PickerOpensBelowTheSwatchAndEditsFlowBack)
{
    Build(Color{1, 0, 0, 1});
    Click(parts.swatch);
    const ElementHandle picker = Picker();
    ASSERT_TRUE(context.IsPopupOpen(picker));
    const LayoutRect s = context.GetLayout(parts.swatch).border;
    EXPECT_FLOAT_EQ(context.GetLayout(picker).border.x, s.x);
    EXPECT_FLOAT_EQ(context.GetLayout(picker).border.y, s.y + s.height);
    const LayoutRect sv = context.GetLayout(Child(picker, 0)).content;
    Down(Vec2{sv.x, sv.y});
    Up(Vec2{sv.x, sv.y});
    EXPECT_EQ(Channels(), "255 255 255 255");
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onChange(1, 1, 1, 1)", "onEnd()"}));
    calls.clear();
    EXPECT_TRUE(context.GetHandlers(picker).onKey(Key::Escape, 0));
    EXPECT_EQ(Channels(), "255 0 0 255");
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onChange(1, 0, 0, 1)", "onEnd()"}));

    // A press on the swatch while a picker is open closes it without opening another.
    Click(parts.swatch);
    ASSERT_EQ(context.GetPopupCount(), 1u);
    Click(parts.swatch);
    EXPECT_EQ(context.GetPopupCount(), 0u);
}

TEST_F(SwatchTests, GoneSwatchIsSkippedWhileCallersStillHear)
{
    Build(Color{0, 0, 0, 1});
    Click(parts.swatch);
    const ElementHandle picker = Picker();
    context.DestroyElement(parts.swatch);
    context.GetHandlers(parts.channels.fields[0].input).onSubmit("255");
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(1, 0, 0, 1)"}));

    // The open picker's edits no longer reach the field; it closes at the end of its next edit.
    calls.clear();
    context.GetHandlers(Child(Child(picker, 3), 0)).onSubmit("00f");
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onEnd()"}));
    EXPECT_FALSE(context.IsPopupOpen(picker));
}
} // namespace

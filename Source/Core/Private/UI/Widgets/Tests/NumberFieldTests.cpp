// Number fields, vector fields and sliders: formatting, commits, scrubbing and pointer mapping.
#include "WidgetTestSupport.h"

#include <cmath>
#include <limits>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::WidgetTesting;

namespace
{
TEST(FormatNumberTest, FixedPlacesTrimmedShortestPastTwoToThe53)
{
    struct Case
    {
        double value;
        int32_t decimals;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.5, 3, "1.5"},
        {2.0, 2, "2"},
        {-0.0001, 2, "0"},
        {1234.5678, 0, "1235"},
        {-2.25, -1, "-2"},
        {0.125, 2, "0.12"}, // ties round as the stored double does
        {9007199254740992.0, 2, "9007199254740992"},
        {9007199254740991.0, 2, "9007199254740991"},
        {1e300, 2, "1e+300"},
        {-1e20, 0, "-1e+20"},
        {inf, 2, "inf"},
        {-inf, 2, "-inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Widgets::FormatNumber(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
    for (char32_t c : std::u32string(U"0123456789+-.eE"))
        EXPECT_TRUE(Widgets::IsNumberCharacter(c));
    for (char32_t c : std::u32string(U"a ,x\u00e9"))
        EXPECT_FALSE(Widgets::IsNumberCharacter(c));
}

struct NumberFieldTests : WidgetFixture
{
    Widgets::NumberFieldParts field;
    void Build(double value, std::string_view label = {}, double speed = 0.1)
    {
        Widgets::NumberFieldDesc desc;
        desc.value = value;
        desc.min = 0;
        desc.max = 100;
        desc.dragSpeed = speed;
        desc.decimals = 2;
        desc.label = label;
        desc.onChange = [this](double v) { calls.push_back("onChange(" + Widgets::FormatNumber(v, 6) + ")"); };
        desc.onBegin = [this] { calls.push_back("onBegin()"); };
        desc.onEnd = [this] { calls.push_back("onEnd()"); };
        const ElementHandle panel = Panel();
        field = Widgets::NumberField(context, panel, desc);
        Size(field.input, 100, 20);
        if (label.size() > 0)
            Size(field.label, 20, 20);
        Layout();
    }
    std::string Shown() { return context.GetText(field.input); }
};

TEST_F(NumberFieldTests, TypedValuesAreLimitedAndReportedOnce)
{
    Build(150); // starts limited
    EXPECT_EQ(Shown(), "100");
    Click(field.input);
    Type("1x e3"); // the filter keeps "1e3"
    EXPECT_EQ(Shown(), "1e3");
    Press(Key::Enter);
    Press(Key::Enter);
    EXPECT_EQ(Shown(), "100");
    Click(Vec2{790, 590});
    Click(field.input);
    Type("12.345abc");
    Click(Vec2{790, 590}); // focus loss commits the shown text
    EXPECT_EQ(Shown(), "12.35");
    Click(field.input);
    Type("-");                // no number: the stored value stays
    Press(Key::Enter);
    EXPECT_EQ(Shown(), "12.35");
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(12.345)"}));
    EXPECT_DOUBLE_EQ(Widgets::GetNumberFieldValue(context, field), 12.345);
}

TEST_F(NumberFieldTests, ShownTextIsWhatAFocusLossCommits)
{
    Build(1);
    Widgets::SetNumberFieldValue(context, field, 3.14159, 2);
    EXPECT_TRUE(calls.empty());
    Click(field.input);
    Click(Vec2{790, 590});
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(3.14)"}));
}

TEST_F(NumberFieldTests, NaNCommitsKeepTheStoredValueAndReportNothing)
{
    Build(5, "X", std::numeric_limits<double>::infinity());
    context.SetText(field.input, "nan");
    Click(field.input);
    Press(Key::Enter);
    Press(Key::Enter);
    EXPECT_EQ(Shown(), "5");
    EXPECT_DOUBLE_EQ(Widgets::GetNumberFieldValue(context, field), 5.0);
    // A scrub that has not moved yet multiplies 0 by an infinite speed.
    const Vec2 at = Centre(field.label);
    Down(at);
    Move(at);
    Move(at);
    Up(at);
    EXPECT_DOUBLE_EQ(Widgets::GetNumberFieldValue(context, field), 5.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onEnd()"}));
}

TEST_F(NumberFieldTests, ScrubbingIsMeasuredFromThePress)
{
    Build(5, "X");
    EXPECT_TRUE(context.HasClass(field.root, StyleHash("qfn-numberfield-labeled")));
    EXPECT_EQ(context.GetStyle(field.label).cursor, uint8_t(CursorKind::ResizeEW));
    const Vec2 at = Centre(field.label);
    Down(at);
    Up(at); // a press without movement: no begin, no end
    EXPECT_TRUE(calls.empty());
    Down(at);
    Move(Vec2{at.x + 100, at.y});
    EXPECT_EQ(Shown(), "15");
    Move(at);
    EXPECT_EQ(Shown(), "5");
    Move(Vec2{at.x + 5000, at.y});
    Up(Vec2{at.x + 5000, at.y});
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onChange(15)", "onChange(5)", "onChange(100)", "onEnd()"}));
    EXPECT_FALSE(context.HasCapture());
}

TEST_F(NumberFieldTests, VectorFieldCountsAndMinimumWidth)
{
    const ElementHandle panel = Panel(600);
    struct Case
    {
        uint32_t count;
        uint32_t shown;
        float minWidth;
    };
    for (const Case& c : {Case{0, 1, 48}, Case{3, 3, 156}, Case{7, 4, 210}})
    {
        Widgets::VectorFieldDesc desc;
        desc.count = c.count;
        const Widgets::VectorFieldParts parts = Widgets::VectorField(context, panel, desc);
        EXPECT_EQ(ChildCount(parts.root), c.shown) << c.count;
        EXPECT_EQ(context.GetStyle(parts.root).minWidth.value, c.minWidth) << c.count;
        EXPECT_FALSE(context.HasClass(parts.fields[0].root, StyleHash("qfn-numberfield-next")));
        if (c.shown > 1)
        {
            EXPECT_TRUE(context.HasClass(parts.fields[1].root, StyleHash("qfn-numberfield-next")));
        }
    }

    Widgets::VectorFieldDesc desc;
    desc.count = 3;
    desc.labels[0] = "X";
    desc.onChange = [this](uint32_t i, double v) {
        calls.push_back("onChange(" + std::to_string(i) + ", " + Widgets::FormatNumber(v, 6) + ")");
    };
    const Widgets::VectorFieldParts parts = Widgets::VectorField(context, panel, desc);
    const double values[3] = {1, 2, 3};
    Widgets::SetVectorFieldValues(context, parts, 3, values, 2);
    EXPECT_TRUE(parts.fields[0].label.index != NoIndex);
    EXPECT_TRUE(parts.fields[1].label.index == NoIndex);
    Layout();
    Click(parts.fields[2].input);
    Type("7");
    Press(Key::Enter);
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(2, 7)"}));
    EXPECT_EQ(context.GetText(parts.fields[1].input), "2");
}

struct SliderTests : WidgetFixture
{
    Widgets::SliderParts slider;
    ElementHandle rail{};
    void Build(float min, float max, float value, bool showValue = false)
    {
        Widgets::SliderDesc desc;
        desc.min = min;
        desc.max = max;
        desc.value = value;
        desc.showValue = showValue;
        desc.onChange = [this](float v) { calls.push_back("onChange(" + Widgets::FormatNumber(v, 4) + ")"); };
        desc.onBegin = [this] { calls.push_back("onBegin()"); };
        desc.onEnd = [this] { calls.push_back("onEnd()"); };
        const ElementHandle panel = Panel(400);
        slider = Widgets::Slider(context, panel, desc);
        rail = Child(slider.root, 0);
        // A 200-pixel content box inside the rail's 6-pixel paddings, beside a value field with its margin.
        Size(slider.root, showValue ? 266.0f : 212.0f, 20);
        LogValue(slider.root);
    }
    float KnobLeft() { return context.GetStyle(slider.knob).left.value; }
    LayoutRect Content() { return context.GetLayout(rail).content; }
};

TEST_F(SliderTests, PressesMapTheRailAndClampAtTheEnds)
{
    Build(0, 10, 0);
    Layout();
    const LayoutRect box = Content();
    ASSERT_NEAR(box.width, 200, 0.5f);
    const float y = box.y + box.height / 2;
    Down(Vec2{box.x + 50, y});
    Move(Vec2{box.x - 40, y});
    Move(Vec2{box.x + 400, y}); // past the right end pins max
    Up(Vec2{box.x + 400, y + 200});
    EXPECT_EQ(calls, (std::vector<std::string>{"onBegin()", "onChange(2.5)", "valueChanged(2.5)", "onChange(0)",
                                               "valueChanged(0)", "onChange(10)", "valueChanged(10)", "onEnd()"}));
    EXPECT_FLOAT_EQ(KnobLeft(), 1.0f);
    EXPECT_FLOAT_EQ(context.GetStyle(slider.fill).width.value, 1.0f);
}

TEST_F(SliderTests, RangeEdgeCases)
{
    struct Case
    {
        float min, max, value;
        float pressAt; // fraction of the rail
        const char* pressed;
        float knobBefore;
    };
    const Case cases[] = {
        {3, 3, 3, 0.7f, "onChange(3)", 0},     // an empty range always yields min
        {10, 0, 2, 0.25f, "onChange(7.5)", 0.8f}, // inverted: min at the left all the same
        {0, 1, 5, 0.0f, "onChange(0)", 1},     // outside the range: the nearer end
    };
    for (const Case& c : cases)
    {
        calls.clear();
        context.DestroyChildren(context.GetRoot());
        Build(c.min, c.max, c.value);
        EXPECT_FLOAT_EQ(KnobLeft(), c.knobBefore);
        Layout();
        const LayoutRect box = Content();
        Click(Vec2{box.x + box.width * c.pressAt, box.y + box.height / 2});
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[1], c.pressed);
    }
}

TEST_F(SliderTests, ValueFieldFollowsDragsAndTypedValuesMoveTheKnob)
{
    Build(0, 10, 20, true);
    Size(slider.valueField.input, 48, 20);
    Layout();
    EXPECT_EQ(context.GetText(slider.valueField.input), "10");
    EXPECT_TRUE(context.HasClass(slider.valueField.root, StyleHash("qfn-slider-value")));
    const LayoutRect box = Content();
    const float y = box.y + box.height / 2;
    Down(Vec2{box.x + 20, y});
    Up(Vec2{box.x + 20, y});
    EXPECT_EQ(context.GetText(slider.valueField.input), "1");
    calls.clear();
    Click(slider.valueField.input);
    Type("25");
    Press(Key::Enter);
    EXPECT_EQ(context.GetText(slider.valueField.input), "10");
    EXPECT_FLOAT_EQ(KnobLeft(), 1.0f);
    Click(slider.valueField.input);
    Type("10");
    Press(Key::Enter); // the value already shown calls nothing
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(10)", "valueChanged(10)"}));
    Widgets::SetSliderValue(context, slider, 0, 10, 5);
    EXPECT_EQ(context.GetText(slider.valueField.input), "5");
    EXPECT_FLOAT_EQ(KnobLeft(), 0.5f);
}
} // namespace

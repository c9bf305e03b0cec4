#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Quillfern;

namespace
{
UI::WidgetAttributeDesc Attribute(UI::AttributeKind kind)
{
    UI::WidgetAttributeDesc desc;
    desc.name = "v";
    desc.kind = kind;
    return desc;
}

struct Args
{
    explicit Args(std::vector<std::pair<std::string_view, std::string_view>> pairs)
    {
        for (const auto& [name, value] : pairs)
            entries.push_back({name, value, nullptr});
        args.entries = entries.data();
        args.entryCount = static_cast<uint32_t>(entries.size());
    }
    std::vector<UI::WidgetArgEntry> entries;
    UI::WidgetArgs args;
};
} // namespace

// The value-check table, pinned per kind; the number rows also fix the syntax's corner cases.
TEST(WidgetValues, AcceptsFollowsTheValueTable)
{
    using K = UI::AttributeKind;
    struct Case
    {
        K kind;
        std::string_view value;
        bool accepted;
    };
    const Case cases[] = {
        {K::String, "", true},           {K::String, "anything at all", true},
        {K::Boolean, "true", true},      {K::Boolean, "false", true},
        {K::Boolean, "True", false},     {K::Boolean, " true", false},
        {K::Boolean, "1", false},        {K::Boolean, "", false},
        {K::Number, "10", true},         {K::Number, "-2.5e3", true},
        {K::Number, "0", true},          {K::Number, "-0", true},
        {K::Number, "1E+3", true},       {K::Number, "1e-400", true},
        {K::Number, "0.000001e-400", true}, {K::Number, "1e308", true},
        {K::Number, "", false},          {K::Number, "+1", false},
        {K::Number, "1 ", false},        {K::Number, " 1", false},
        {K::Number, "0x10", false},      {K::Number, ".5", false},
        {K::Number, "1.", false},        {K::Number, "-", false},
        {K::Number, "1e", false},        {K::Number, "inf", false},
        {K::Number, "nan", false},       {K::Number, "1e400", false},
        {K::Number, "-1e309", false},    {K::Number, "1,5", false},
        {K::Color, "#abc", true},        {K::Color, "#ABCD", true},
        {K::Color, "#00ff00", true},     {K::Color, "#00ff00cc", true},
        {K::Color, "#abcde", false},     {K::Color, "00ff00", false},
        {K::Color, "#", false},          {K::Color, "", false},
        {K::Color, "#ggg", false},
        {K::AssetPath, "project://Icons/Atlas.png#save", true},
        {K::AssetPath, "project://ui/icon.png", true},
        {K::AssetPath, "a#b", true},     {K::AssetPath, "a#b#c", true},
        {K::AssetPath, "#save", false},  {K::AssetPath, "project://x.png#", false},
        {K::AssetPath, "", false},
        {static_cast<K>(9), "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " '" << c.value << "'");
        EXPECT_EQ(Attribute(c.kind).Accepts(c.value), c.accepted);
    }

    UI::WidgetAttributeDesc choice = Attribute(K::Choice);
    EXPECT_FALSE(choice.Accepts("left"));
    const std::string_view sides[] = {"left", "right"};
    choice.choices = sides;
    choice.choiceCount = 2;
    EXPECT_TRUE(choice.Accepts("right"));
    EXPECT_FALSE(choice.Accepts("Right"));
    EXPECT_FALSE(choice.Accepts(""));
}

TEST(WidgetValues, NumberValues)
{
    double value = 7;
    ASSERT_TRUE(UI::ParseNumber("1e-400", value));
    EXPECT_EQ(value, 0.0);
    ASSERT_TRUE(UI::ParseNumber("-1e-400", value));
    EXPECT_TRUE(value == 0.0 && std::signbit(value));
    ASSERT_TRUE(UI::ParseNumber("-2.5e3", value));
    EXPECT_EQ(value, -2500.0);
}

TEST(WidgetValues, GettersFallBackOnUnreadableValues)
{
    Args args({{"t", "True"}, {"o", "1"}, {"e", ""}, {"f", "false"}, {"n1", "12"}, {"n2", "-0.5"}, {"n3", "1e3"},
               {"b1", "+1"}, {"b2", " 1"}, {"b3", "1px"}, {"c1", "#ff8800"}, {"c2", "ff8800"}, {"c3", "#ff88"},
               {"c4", "#ff880"}, {"dup", "first"}, {"dup", "second"}, {"yes", "true"}});
    const UI::WidgetArgs& a = args.args;
    EXPECT_TRUE(a.GetBool("t", true));
    EXPECT_FALSE(a.GetBool("t", false));
    EXPECT_TRUE(a.GetBool("o", true));
    EXPECT_TRUE(a.GetBool("e", true));
    EXPECT_FALSE(a.GetBool("f", true));
    EXPECT_TRUE(a.GetBool("yes", false));
    EXPECT_TRUE(a.GetBool("missing", true));

    EXPECT_EQ(a.GetNumber("n1", 0), 12.0);
    EXPECT_EQ(a.GetNumber("n2", 0), -0.5);
    EXPECT_EQ(a.GetNumber("n3", 0), 1000.0);
    for (std::string_view name : {"b1", "b2", "b3", "e", "missing"})
        EXPECT_EQ(a.GetNumber(name, 42), 42.0) << name;

    const Color orange{1.0f, 136.0f / 255.0f, 0.0f, 1.0f};
    const Color fallback{0.25f, 0.25f, 0.25f, 0.25f};
    EXPECT_EQ(a.GetColor("c1", fallback), orange);
    EXPECT_EQ(a.GetColor("c2", fallback), orange);
    EXPECT_EQ(a.GetColor("c3", fallback), (Color{1.0f, 1.0f, 8.0f / 15.0f, 8.0f / 15.0f}));
    EXPECT_EQ(a.GetColor("c4", fallback), fallback);
    EXPECT_EQ(a.GetColor("missing", fallback), fallback);

    EXPECT_EQ(a.Get("dup", "x"), "first");
    EXPECT_EQ(a.Get("missing", "x"), "x");
    EXPECT_EQ(a.GetReference("dup"), nullptr);
    EXPECT_EQ(a.GetReference("missing"), nullptr);
}

TEST(WidgetValues, ParseHexColor)
{
    struct Case
    {
        std::string_view text;
        bool accepted;
        Color color;
    };
    const Color untouched{9, 9, 9, 9};
    const Case cases[] = {
        {"#fff", true, {1, 1, 1, 1}},
        {"000", true, {0, 0, 0, 1}},
        {"#F0F8", true, {1, 0, 1, 8.0f / 15.0f}},
        {"#336699", true, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1}},
        {"80808080", true, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f}},
        {"", false, untouched},
        {"#", false, untouched},
        {"#12345", false, untouched},
        {"#1234567", false, untouched},
        {" #fff", false, untouched},
        {"#fff ", false, untouched},
        {"##fff", false, untouched},
        {"#xyz", false, untouched},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Color color = untouched;
        EXPECT_EQ(ParseHexColor(c.text, color), c.accepted);
        EXPECT_EQ(color, c.color);
    }
}

// The widget sheet, buttons, checkboxes, toggles, separators and text fields.
#include "WidgetTestSupport.h"

#include <algorithm>
#include <string>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::WidgetTesting;

namespace
{
uint64_t ControlFnv(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text)
        hash = (hash ^ uint8_t(c)) * 0x100000001b3ull;
    return hash;
}

using ControlTests = WidgetFixture;

TEST_F(ControlTests, SheetTextIsFixedAndLoadedOncePerContext)
{
    const std::string_view text = Widgets::GetStyleSheetText();
    EXPECT_EQ(text.size(), 8632u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 77);
    EXPECT_EQ(text.substr(0, 13), "\n.qfn-button ");
    EXPECT_EQ(ControlFnv(text), 0x3db9a8fcf5f0e3ffull); // byte for byte
    for (char c : text)
        ASSERT_LT(uint8_t(c), 0x80);

    EXPECT_TRUE(context.GetLoadedSheets().empty());
    const ElementHandle panel = Panel();
    Widgets::Button(context, panel, {});
    Widgets::Checkbox(context, panel, false, {});
    ASSERT_EQ(context.GetLoadedSheets().size(), 1u);
    EXPECT_EQ(context.GetLoadedSheets()[0], StyleHash("qfn-widgets"));
    EXPECT_FALSE(context.AddStyleSheet(StyleHash("qfn-widgets"), text));

    // A second context loads its own copy.
    Context other;
    Context::Create(other, ContextSettings{}, nullptr, nullptr);
    EXPECT_TRUE(other.GetLoadedSheets().empty());
    Widgets::EnsureStyleSheet(other);
    EXPECT_EQ(other.GetLoadedSheets().size(), 1u);
    Context::Destroy(other);
}

TEST_F(ControlTests, ButtonTakesTheThemeColoursAndAccentFollowsTheVariable)
{
    const ElementHandle panel = Panel();
    int clicks = 0;
    Widgets::ButtonDesc desc;
    desc.text = "Play";
    desc.onClick = [&clicks] { ++clicks; };
    const ElementHandle button = Widgets::Button(context, panel, desc);
    Widgets::ButtonDesc quiet;
    quiet.text = "Quiet";
    const ElementHandle bare = Widgets::Button(context, panel, quiet);
    Layout();
    EXPECT_EQ(context.GetText(Child(button, 0)), "Play");
    const Color control = context.GetComputedStyle(button).background.color;
    EXPECT_NEAR(control.r, 0x3e / 255.0f, 1e-3f);
    EXPECT_NEAR(control.b, 0x41 / 255.0f, 1e-3f);
    Click(button);
    Click(bare); // no onClick: nothing happens
    EXPECT_EQ(clicks, 1);

    const ElementHandle popup = context.CreateElement();
    context.AppendChild(context.GetRoot(), popup);
    Widgets::ButtonDesc ok;
    ok.text = "OK";
    ok.defaultFor = popup;
    const ElementHandle okButton = Widgets::Button(context, popup, ok);
    EXPECT_TRUE(context.HasClass(okButton, StyleHash("qfn-button-default")));
    EXPECT_EQ(context.GetLinkedElement(popup), okButton);
    EXPECT_NEAR(context.GetComputedStyle(okButton).background.color.b, 0xd7 / 255.0f, 1e-3f);

    const Widgets::CheckboxParts box = Widgets::Checkbox(context, panel, true, {});
    context.SetStyleVariable(StyleHash("--qfn-accent"), "#ff0000");
    context.ProcessRestyleQueue();
    EXPECT_NEAR(context.GetComputedStyle(box.mark).background.color.r, 1.0f, 1e-3f);
}

TEST_F(ControlTests, CheckboxAndToggleFlipOnClicksAndReport)
{
    const ElementHandle panel = Panel();
    const Widgets::CheckboxParts box =
        Widgets::Checkbox(context, panel, false, [this](bool on) { calls.push_back(on ? "on" : "off"); });
    LogValue(box.box);
    const Widgets::ToggleParts toggle =
        Widgets::Toggle(context, panel, true, [this](bool on) { calls.push_back(on ? "toggle on" : "toggle off"); });
    Layout();
    EXPECT_FALSE(Visible(box.mark));
    EXPECT_TRUE(Widgets::IsToggleOn(context, toggle.track));
    Click(box.box);
    Click(box.box);
    Widgets::SetChecked(context, box, false); // already off: nothing is called
    Click(toggle.knob);                       // the knob is the hit element; the state flips once
    EXPECT_EQ(calls, (std::vector<std::string>{"on", "valueChanged(1)", "off", "valueChanged(0)", "toggle off"}));
    EXPECT_FALSE(Widgets::IsToggleOn(context, toggle.track));
    EXPECT_FALSE(Visible(box.mark));

    // A checkbox whose mark is gone ignores clicks.
    context.DestroyElement(box.mark);
    calls.clear();
    Layout();
    Click(box.box);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ControlTests, NotifyValueChangedSkipsElementsWithoutAHandler)
{
    const ElementHandle plain = context.CreateElement();
    context.AppendChild(context.GetRoot(), plain);
    Widgets::NotifyValueChanged(context, plain, 1);
    EXPECT_FALSE(context.HasHandlers(plain));
    Widgets::NotifyValueChanged(context, ElementHandle{}, 1);
}

TEST_F(ControlTests, SeparatorFollowsItsParentsDirection)
{
    const ElementHandle column = Panel();
    const ElementHandle row = context.CreateElement();
    context.AppendChild(column, row); // the default direction is row
    EXPECT_TRUE(context.HasClass(Widgets::Separator(context, column), StyleHash("qfn-separator")));
    EXPECT_TRUE(context.HasClass(Widgets::Separator(context, row), StyleHash("qfn-separator-vertical")));
    const ElementHandle spacer = Widgets::Spacer(context, row, 2);
    EXPECT_EQ(context.GetStyle(spacer).flexGrow, 2.0f);
}

TEST_F(ControlTests, TextFieldCommitsOncePerChange)
{
    const ElementHandle panel = Panel();
    Widgets::TextFieldDesc desc;
    desc.text = "abc";
    desc.onCommit = [this](std::string_view text) { calls.push_back("commit " + std::string(text)); };
    const ElementHandle field = Widgets::TextField(context, panel, desc);
    Widgets::TextFieldDesc digits;
    digits.filter = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    const ElementHandle numbers = Widgets::TextField(context, panel, digits);
    const ElementHandle elsewhere = context.CreateElement();
    context.AppendChild(context.GetRoot(), elsewhere);
    Size(elsewhere, 50, 50);
    Size(field, 200, 20);
    Size(numbers, 200, 20);
    Layout();

    Click(field); // focus selects all: typing replaces
    Type("xy");
    Press(Key::Enter);
    Press(Key::Enter);
    Click(Vec2{790, 590}); // focus leaves: nothing changed since the last commit
    EXPECT_EQ(calls, (std::vector<std::string>{"commit xy", "commit xy"}));

    calls.clear();
    Click(field);
    Click(Vec2{790, 590}); // focus and leave without typing
    Click(field);
    Type("zz");
    Press(Key::Escape); // restores "xy", which equals the last commit
    EXPECT_EQ(context.GetText(field), "xy");
    context.SetText(field, "set");
    Click(field);
    Click(Vec2{790, 590});
    EXPECT_EQ(calls, (std::vector<std::string>{"commit set"}));

    Click(numbers);
    Type("a1b2");
    EXPECT_EQ(context.GetText(numbers), "12");
}
} // namespace

// Dropdowns (field, list, keys, choosing) and scroll views (thumb geometry, painting, track input).
#include "WidgetTestSupport.h"

#include <Quillfern/Core/UIPainter.h>

#include <array>
#include <string_view>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::WidgetTesting;

namespace
{
constexpr std::array<std::string_view, 3> ListChoices = {"Alpha", "Beta", "Gamma"};

struct DropdownTests : WidgetFixture
{
    Widgets::DropdownParts parts;
    ElementHandle before{};

    void Build(std::span<const std::string_view> choices, uint32_t index)
    {
        const ElementHandle panel = Panel();
        before = Widgets::TextField(context, panel, Widgets::TextFieldDesc{});
        Size(before, 100, 20);
        Widgets::DropdownDesc desc;
        desc.choices = choices;
        desc.index = index;
        desc.onChange = [this](uint32_t i) { calls.push_back("onChange(" + std::to_string(i) + ")"); };
        parts = Widgets::Dropdown(context, panel, desc);
        Size(parts.root, 120, 22);
        LogValue(parts.root);
        Layout();
    }
    ElementHandle List() { return context.GetPopupCount() > 0 ? context.GetPopup(0) : ElementHandle{}; }
    uint32_t Highlight() { return uint32_t(context.GetElement(List())->userData); }
    bool KeyConsumed(Key key, uint8_t mods = 0) { return context.GetHandlers(List()).onKey(key, mods); }
    void Open()
    {
        Click(before);
        Click(parts.root);
    }
};

TEST_F(DropdownTests, OpenListShowsTheChoiceMarkedHighlightedAndFocused)
{
    Build(ListChoices, 1);
    EXPECT_EQ(context.GetText(parts.label), "Beta");
    const ElementHandle mark = Child(parts.root, 2);
    EXPECT_EQ(context.GetText(mark), "\xE2\x96\xBC");
    EXPECT_FLOAT_EQ(context.GetTextStyle(mark.index).size, 13 * 0.62f);
    EXPECT_TRUE(context.HasClass(mark, StyleHash("qfn-dropdown-mark")));

    Open();
    const ElementHandle list = List();
    ASSERT_TRUE(context.IsValid(list));
    EXPECT_TRUE(context.HasClass(list, StyleHash("qfn-dropdown-list")));
    EXPECT_EQ(context.GetFocus(), list);
    ASSERT_EQ(ChildCount(list), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        const ElementHandle row = Child(list, i);
        const ElementHandle check = Child(Child(row, 0), 0);
        EXPECT_EQ(context.GetStyle(check).display, i == 1 ? 0 : 1) << i;
        EXPECT_EQ(context.HasClass(row, StyleHash("qfn-selected")), i == 1) << i;
        EXPECT_EQ(context.GetText(Child(row, 1)), ListChoices[i]);
    }
    // The sheet's popup minimum beats the field's width.
    EXPECT_GE(context.GetLayout(list).border.width, 160.0f);
    const LayoutRect field = context.GetLayout(parts.root).border;
    EXPECT_NEAR(context.GetLayout(list).border.y, field.y + field.height, 0.5f);
}

TEST_F(DropdownTests, KeysMoveTheHighlightAndChoose)
{
    Build(ListChoices, 1);
    context.SetFocus(before);
    Widgets::OpenDropdownList(context, parts);
    Layout();
    struct Step
    {
        Key key;
        uint8_t mods;
        bool consumed;
        uint32_t highlight;
    };
    const Step steps[] = {
        {Key::Down, 0, true, 2},  {Key::Down, 0, true, 2},         {Key::Home, 0, true, 0},
        {Key::Up, 0, true, 0},    {Key::End, 0, true, 2},          {Key::Up, KeyMod::Shift, false, 2},
        {Key::PageUp, 0, false, 2}, {Key::A, 0, false, 2},         {Key::Up, 0, true, 1},
    };
    for (const Step& step : steps)
    {
        EXPECT_EQ(KeyConsumed(step.key, step.mods), step.consumed) << int(step.key);
        EXPECT_EQ(Highlight(), step.highlight) << int(step.key);
    }
    EXPECT_TRUE(calls.empty());
    Press(Key::Home);
    const ElementHandle list = List();
    Press(Key::Enter);
    EXPECT_EQ(context.GetPopupCount(), 0u);
    EXPECT_EQ(context.GetFocus(), before);
    EXPECT_EQ(context.GetText(parts.label), "Alpha");
    EXPECT_EQ(Widgets::GetDropdownIndex(context, parts.root), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(0)", "valueChanged(0)"}));
    Layout(); // the closed list is destroyed on the next pass
    EXPECT_FALSE(context.IsValid(list));
}

TEST_F(DropdownTests, EscapeAndOutsidePressesChooseNothing)
{
    Build(ListChoices, 7); // out of range: empty field, no mark, last row highlighted
    EXPECT_EQ(context.GetText(parts.label), "");
    Open();
    EXPECT_EQ(Highlight(), 2u);
    EXPECT_TRUE(KeyConsumed(Key::Escape, KeyMod::Ctrl));
    EXPECT_EQ(context.GetPopupCount(), 0u);
    Open();
    Click(Vec2{790, 590});
    EXPECT_EQ(context.GetPopupCount(), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Widgets::GetDropdownIndex(context, parts.root), 7u);
}

TEST_F(DropdownTests, EmptyListConsumesOnlyEscapeAndOpenListKeepsItsTexts)
{
    Build({}, 0);
    Open();
    EXPECT_EQ(ChildCount(List()), 0u);
    EXPECT_FALSE(KeyConsumed(Key::Down));
    EXPECT_FALSE(KeyConsumed(Key::Enter));
    EXPECT_TRUE(KeyConsumed(Key::Escape));

    Layout();
    const std::string_view fresh[] = {"One", "Two"};
    Widgets::SetDropdownChoices(context, parts.root, fresh, 1);
    EXPECT_EQ(context.GetText(parts.label), "Two");
    Open();
    const std::string_view later[] = {"X", "Y"};
    Widgets::SetDropdownChoices(context, parts.root, later, 0);
    Click(Child(List(), 1));
    EXPECT_EQ(context.GetText(parts.label), "Two"); // the open list's own copy
    Widgets::SetDropdownIndex(context, parts, later, 1);
    EXPECT_EQ(context.GetText(parts.label), "Y");
}

struct ScrollTests : WidgetFixture
{
    Widgets::ScrollViewParts view;
    ElementHandle content{};

    void Build(float contentHeight, float viewHeight = 200)
    {
        const ElementHandle panel = Panel();
        view = Widgets::ScrollView(context, panel);
        Size(view.root, 200, viewHeight);
        content = context.CreateElement();
        context.AppendChild(view.viewport, content);
        Size(content, 150, contentHeight);
        Layout();
    }
    // The fills the track's paint handler adds, in context pixels.
    std::vector<LayoutRect> ThumbRects()
    {
        RenderList list;
        context.Paint(list);
        std::vector<LayoutRect> rects;
        const LayoutRect track = context.GetLayout(view.track).content;
        for (const RenderInstance& instance : list.instances)
            if (instance.size[0] == track.width - 4 && instance.position[0] == track.x + 2)
                rects.push_back(LayoutRect{instance.position[0], instance.position[1], instance.size[0], instance.size[1]});
        return rects;
    }
};

TEST_F(ScrollTests, ThumbGeometryFollowsTheScrollState)
{
    Build(400);
    const LayoutRect track = context.GetLayout(view.track).content;
    EXPECT_EQ(track.width, 10);
    Widgets::ScrollThumb thumb = Widgets::GetScrollThumb(context, view);
    ASSERT_TRUE(thumb.exists);
    EXPECT_FLOAT_EQ(thumb.length, 100);
    EXPECT_FLOAT_EQ(thumb.top, track.y);
    const std::vector<LayoutRect> rects = ThumbRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].height, 100);
    EXPECT_EQ(rects[0].width, 6);

    context.SetScrollOffset(view.viewport, Vec2{0, 1000});
    Layout();
    thumb = Widgets::GetScrollThumb(context, view);
    EXPECT_FLOAT_EQ(thumb.top + thumb.length, track.y + track.height);
}

TEST_F(ScrollTests, NoThumbWhenContentFits)
{
    Build(100);
    EXPECT_FALSE(Widgets::GetScrollThumb(context, view).exists);
    EXPECT_TRUE(ThumbRects().empty());
    Click(Centre(view.track));
    EXPECT_EQ(context.GetElement(view.viewport)->scrollOffset[1], 0);
}

TEST_F(ScrollTests, TrackPressesJumpAndDragsKeepTheGrabPoint)
{
    Build(400);
    const LayoutRect track = context.GetLayout(view.track).content;
    const float x = track.x + 5;
    // A press below the thumb centres it on the pointer: top 150 - 50 = 100 of a free length 100.
    Down(Vec2{x, track.y + 150});
    Up(Vec2{x, track.y + 150});
    EXPECT_FLOAT_EQ(context.GetElement(view.viewport)->scrollOffset[1], 200);
    // Grabbing the thumb 10 pixels below its top and dragging up 50 moves it by 50.
    Down(Vec2{x, track.y + 110});
    EXPECT_FLOAT_EQ(context.GetElement(view.viewport)->scrollOffset[1], 200);
    Move(Vec2{x, track.y + 60});
    EXPECT_FLOAT_EQ(context.GetElement(view.viewport)->scrollOffset[1], 100);
    Move(Vec2{x, track.y - 500}); // beyond the end clamps
    Up(Vec2{x, track.y - 500});
    EXPECT_FLOAT_EQ(context.GetElement(view.viewport)->scrollOffset[1], 0);
}

TEST_F(ScrollTests, LongContentKeepsTheMinimumThumbAndShortTracksStayPut)
{
    Build(100000);
    Widgets::ScrollThumb thumb = Widgets::GetScrollThumb(context, view);
    EXPECT_FLOAT_EQ(thumb.length, 20);
    const LayoutRect track = context.GetLayout(view.track).content;
    Down(Vec2{track.x + 5, track.y + 5});
    Move(Vec2{track.x + 5, track.y + 400});
    Up(Vec2{track.x + 5, track.y + 400});
    EXPECT_FLOAT_EQ(context.GetElement(view.viewport)->scrollOffset[1], context.GetElement(view.viewport)->maxScroll[1]);

    context.DestroyChildren(context.GetRoot());
    Build(400, 15);
    thumb = Widgets::GetScrollThumb(context, view);
    EXPECT_FLOAT_EQ(thumb.length, 20);
    Widgets::ScrollToThumb(context, view, 1000);
    EXPECT_EQ(context.GetElement(view.viewport)->scrollOffset[1], 0);
}
} // namespace

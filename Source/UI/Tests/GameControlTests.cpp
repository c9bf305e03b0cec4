// The game controls driven through their handlers and UINode operations on a headless surface.
#include "GameUITestSupport.h"

#include <Quillfern/Core/UIElementHandlers.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace Quillfern::GameUITesting
{
namespace
{
using WidgetInternal::GraphicKind;
using Attributes = std::vector<std::pair<std::string, std::string>>;

class ControlTest : public GameUIFixture
{
protected:
    UINode Named(UINode node, std::string_view id)
    {
        context->SetId(node.element, UI::StyleHash(id));
        return node;
    }
    // Places the node absolutely: a pixel box at (x, y) inside its parent.
    static void Place(const UINode& node, float x, float y, float width, float height)
    {
        UI::Style style;
        style.position = 1;
        style.left = Px(x);
        style.top = Px(y);
        style.width = Px(width);
        style.height = Px(height);
        node.SetStyle(style);
    }
    // A plain element with an id and a pixel box at (x, y) inside its parent.
    UINode Box(std::string_view id, float x, float y, float width, float height, UI::ElementHandle parent = {})
    {
        const UINode node = Plain(parent, id);
        Place(node, x, y, width, height);
        return node;
    }
    void Send(UI::InputEventKind kind, float x, float y, float wheel = 0)
    {
        UI::InputEvent event;
        event.kind = uint8_t(kind);
        event.position[0] = int32_t(x);
        event.position[1] = int32_t(y);
        event.wheel[1] = wheel;
        context->PushInputEvent(event);
        context->Update();
    }
    void MoveTo(float x, float y) { Send(UI::InputEventKind::PointerMove, x, y); }
    void Click(float x, float y)
    {
        MoveTo(x, y);
        Send(UI::InputEventKind::ButtonDown, x, y);
        Send(UI::InputEventKind::ButtonUp, x, y);
    }
    UI::ElementHandlers& On(const UINode& node) { return context->GetHandlers(node.element); }
    static float Percent(const UI::Length& length)
    {
        return length.unit == uint8_t(UI::LengthUnit::Percent) ? length.value : -100;
    }
};

// --- Click actions ---

TEST_F(ControlTest, ClickActionsRunInOrderMatchingFormsByCase)
{
    // Controls find named elements inside their own top-level element.
    const UINode panel = Plain();
    const UINode a = Box("a", 0, 0, 10, 10, panel.element);
    const UINode b = Box("b", 0, 0, 10, 10, panel.element);
    b.SetVisible(false);
    const UINode target = Named(Widget(GraphicKind::Image, {{"transition", "color"}}, panel.element), "t");
    std::vector<std::string> ran;
    RegisterClickAction("hide", [&ran] { ran.push_back("hide"); });
    RegisterClickAction("named", [&ran] { ran.push_back("first"); });
    RegisterClickAction("named", [&ran] { ran.push_back("second"); });
    const UINode button = Widget(GraphicKind::Image, {{"transition", "color"},
                                                      {"click-actions", "hide:a|show:b||hide|named|disable:t|show:|nobody"}},
                                 panel.element);
    On(button).onClick();
    EXPECT_FALSE(a.IsVisible());
    EXPECT_TRUE(b.IsVisible());
    EXPECT_FALSE(target.IsEnabled());
    EXPECT_EQ(ran, (std::vector<std::string>{"hide", "second"}));

    // Not interactable: nothing runs.
    button.SetEnabled(false);
    On(button).onClick();
    EXPECT_EQ(ran.size(), 2u);

    EXPECT_TRUE(UnregisterClickAction("named"));
    EXPECT_FALSE(UnregisterClickAction("named"));
    EXPECT_FALSE(UnregisterClickAction("never"));
    EXPECT_TRUE(UnregisterClickAction("hide"));
}

TEST_F(ControlTest, MarkersAndHandlerPrecedence)
{
    // "toggle-on" makes a toggle whatever its value; other toggle attributes alone make none.
    EXPECT_NE(State(Widget(GraphicKind::Rect, {{"toggle-on", "false"}}))->toggle, nullptr);
    EXPECT_EQ(State(Widget(GraphicKind::Rect, {{"toggle-group", "g"}, {"toggle-fade", "true"}}))->toggle, nullptr);
    EXPECT_EQ(State(Widget(GraphicKind::Rect, {{"slider-value", ""}}))->slider, nullptr);

    // A toggle with click actions: the later control's click handler wins, so only the actions run.
    int ran = 0;
    RegisterClickAction("count", [&ran] { ++ran; });
    const UINode both = Widget(GraphicKind::Image, {{"toggle-on", "false"}, {"click-actions", "count"}});
    On(both).onClick();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(both.GetToggle());
    UnregisterClickAction("count");
}

TEST_F(ControlTest, AClickActionMayReplaceOrRemoveItsOwnNameWhileRunning)
{
    std::vector<std::string> seen;
    // The captured text sits first in the closure: were the running handler destroyed under it, its
    // bytes would be the allocator's.
    std::string tag = "replaced-while-running";
    RegisterClickAction("self", [tag, &seen] {
        RegisterClickAction("self", [&seen] { seen.push_back("new"); });
        seen.push_back(tag);
    });
    RegisterClickAction("gone", [tag, &seen] {
        UnregisterClickAction("gone");
        seen.push_back(tag);
    });
    const UINode button = Widget(GraphicKind::Image, {{"transition", "color"}, {"click-actions", "self|gone|self"}});
    On(button).onClick();
    EXPECT_EQ(seen, (std::vector<std::string>{tag, tag, "new"}));
    EXPECT_TRUE(UnregisterClickAction("self"));
    EXPECT_FALSE(UnregisterClickAction("gone"));
}

TEST_F(ControlTest, HandlersOfADeadStateDoNothing)
{
    // Detaching kills the states while their elements and handlers live on; a new widget's state may then
    // take the dead one's memory.
    const UINode old = Widget(GraphicKind::Image, {{"toggle-on", "false"}});
    const UINode oldSlider = Widget(GraphicKind::Rect, {{"slider-value", "0.5"}});
    WidgetInternal::DetachAll();
    const UINode fresh = Widget(GraphicKind::Image, {{"toggle-on", "false"}});
    const UINode freshSlider = Widget(GraphicKind::Rect, {{"slider-value", "0.5"}});
    bool changed = false;
    fresh.OnToggleChanged([&changed](bool) { changed = true; });
    On(old).onClick();
    On(oldSlider).onPress();
    EXPECT_FALSE(fresh.GetToggle());
    EXPECT_FALSE(changed);
    EXPECT_EQ(freshSlider.GetSliderValue(), 0.5f);
}

// --- Toggles ---

TEST_F(ControlTest, ToggleGroupsWithAndWithoutSwitchingOff)
{
    struct Case
    {
        const char* name;
        bool groupOff;
        int clicked;
        bool expected[3];
    };
    const Case cases[] = {
        {"another member turns on, the first off", false, 1, {false, true, false}},
        {"the member that is on stays on", false, 0, {true, false, false}},
        {"with toggle-group-off it turns off", true, 0, {false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<UINode> members;
        for (int i = 0; i < 3; ++i)
            members.push_back(Widget(GraphicKind::Image, {{"transition", "color"},
                                                          {"toggle-on", i == 0 ? "true" : "false"},
                                                          {"toggle-group", "g"},
                                                          {"toggle-group-off", c.groupOff ? "true" : "false"}}));
        Paint();
        On(members[size_t(c.clicked)]).onClick();
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(members[i].GetToggle(), c.expected[i]) << i;
        for (const UINode& m : members)
            context->DestroyElement(m.element);
        context->ProcessDestroyQueue();
        ASSERT_TRUE(WidgetInternal::LiveStates().empty());
    }
}

TEST_F(ControlTest, ToggleNotifyRunsLinksAndCallbacksOfEveryChangedMember)
{
    const UINode panel = Plain();
    const UINode shown = Box("shown", 0, 0, 10, 10, panel.element);
    const UINode enabled = Named(Widget(GraphicKind::Image, {{"transition", "color"}}, panel.element), "enabled");
    const UINode first = Widget(GraphicKind::Image, {{"toggle-on", "true"}, {"toggle-group", "g"},
                                                     {"toggle-shows", "shown"}, {"toggle-enables", "|enabled|"}},
                                panel.element);
    const UINode second = Widget(GraphicKind::Image, {{"toggle-on", ""}, {"toggle-group", "g"}}, panel.element);
    std::vector<std::string> calls;
    first.OnToggleChanged([&calls](bool on) { calls.push_back(on ? "first on" : "first off"); });
    second.OnToggleChanged([&calls](bool on) { calls.push_back(on ? "second on" : "second off"); });
    Paint();

    // Without notify: the group still changes, no link or callback runs.
    second.SetToggle(true, false);
    EXPECT_FALSE(first.GetToggle());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(shown.IsVisible());

    first.SetToggle(true, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"second off", "first on"}));
    second.SetToggle(true, true);
    EXPECT_FALSE(shown.IsVisible());
    EXPECT_FALSE(enabled.IsEnabled());
    EXPECT_EQ(calls.back(), "second on");
    EXPECT_EQ(calls[calls.size() - 2], "first off");

    // The current state again does nothing, not even the callback.
    const size_t count = calls.size();
    second.SetToggle(true, true);
    EXPECT_EQ(calls.size(), count);
}

TEST_F(ControlTest, AGroupWalkSurvivesACallbackThatDestroysWidgets)
{
    // Two members start on (documents may say so); turning a third on must turn both off even when the
    // first one's callback destroys a widget listed before it and creates new ones.
    const UINode doomed = Widget(GraphicKind::Rect);
    const UINode a = Widget(GraphicKind::Image, {{"toggle-on", "true"}, {"toggle-group", "g"}});
    const UINode d = Widget(GraphicKind::Image, {{"toggle-on", "true"}, {"toggle-group", "g"}});
    const UINode e = Widget(GraphicKind::Image, {{"toggle-on", "false"}, {"toggle-group", "g"}});
    a.OnToggleChanged([this, doomed](bool) {
        context->GetHandlers(doomed.element).onPaint = nullptr; // the doomed widget's state dies
        for (int i = 0; i < 8; ++i)
            Widget(GraphicKind::Rect);
    });
    Paint();
    e.SetToggle(true, true);
    EXPECT_FALSE(a.GetToggle());
    EXPECT_FALSE(d.GetToggle());
    EXPECT_TRUE(e.GetToggle());
}

TEST_F(ControlTest, ToggleGraphicShowsAtOnceThenFades)
{
    const UINode toggle = Widget(GraphicKind::Image, {{"toggle-on", "false"}, {"toggle-graphic", "check"}});
    const UINode graphic = Named(Widget(GraphicKind::Image, {{"color", "ff0000"}}, toggle.element), "check");
    Paint();
    EXPECT_EQ(WidgetInternal::FadeColorAt(*State(graphic), TestNow).a, 0);
    toggle.SetToggle(true, false);
    EXPECT_NEAR(WidgetInternal::FadeColorAt(*State(graphic), TestNow + 0.05).a, 0.5, 1e-5);
    EXPECT_EQ(WidgetInternal::FadeColorAt(*State(graphic), TestNow + 0.1).a, 1);
}

// --- Sliders ---

TEST_F(ControlTest, SliderRangesClampRoundAndPlaceTheHandle)
{
    const UINode rail = Box("rail", 100, 100, 200, 20);
    const UINode handle = Box("handle", 0, 0, 10, 20, rail.element);
    const UINode slider = Widget(GraphicKind::Rect, {{"transition", "color"}, {"slider-value", "3"}, {"slider-min", "10"},
                                                     {"slider-max", "0"}, {"slider-handle", "handle"}},
                                 rail.element);
    Paint();
    EXPECT_EQ(slider.GetSliderValue(), 3); // stored as authored until set
    slider.SetSliderValue(12, false);
    EXPECT_EQ(slider.GetSliderValue(), 10);
    EXPECT_EQ(Percent(handle.GetStyle().left), 0); // the minimum, 10, is the rail's start
    slider.SetSliderValue(-4, false);
    EXPECT_EQ(slider.GetSliderValue(), 0);
    EXPECT_EQ(Percent(handle.GetStyle().left), 1);

    std::vector<float> changed;
    slider.OnSliderChanged([&changed](float v) { changed.push_back(v); });
    slider.SetSliderRange(0, 4);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(slider.GetSliderRange().y, 4);
    EXPECT_EQ(Percent(handle.GetStyle().left), 0);

    // Whole numbers: a drag that maps to 2.5 stores 3, half away from zero.
    State(slider)->slider->whole = true;
    MoveTo(100 + 200 * 2.5f / 4, 110);
    On(slider).onDrag({0, 0});
    EXPECT_EQ(slider.GetSliderValue(), 3);
    EXPECT_EQ(changed, std::vector<float>{3});
}

// A value or bound that is not a number never reaches the slider: the value stays a number and the
// handle a finite inset, and a rejected value reports no change.
TEST_F(ControlTest, NotANumberLeavesTheSliderANumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const UINode rail = Box("rail", 100, 100, 200, 20);
    const UINode handle = Box("handle", 0, 0, 10, 20, rail.element);
    const UINode slider =
        Widget(GraphicKind::Rect, {{"slider-value", "0.5"}, {"slider-handle", "handle"}}, rail.element);
    Paint();
    int changes = 0;
    slider.OnSliderChanged([&changes](float) { ++changes; });
    slider.SetSliderValue(nan, true);
    EXPECT_EQ(slider.GetSliderValue(), 0.5f);
    EXPECT_EQ(changes, 0);
    for (const Vec2 range : {Vec2{0, nan}, Vec2{nan, 1}, Vec2{-inf, inf}})
    {
        slider.SetSliderRange(range.x, range.y);
        MoveTo(150, 110);
        On(slider).onDrag({0, 0});
        EXPECT_FALSE(std::isnan(slider.GetSliderValue())) << range.x << " " << range.y;
        EXPECT_TRUE(std::isfinite(Percent(handle.GetStyle().left))) << range.x << " " << range.y;
    }
}

// A drag's callback may replace itself; what it captured stays alive until it returns.
TEST_F(ControlTest, ADraggedSliderMayReplaceItsOwnCallback)
{
    const UINode rail = Box("rail", 100, 100, 200, 20);
    Box("handle", 0, 0, 10, 20, rail.element);
    const UINode slider = Widget(GraphicKind::Rect, {{"slider-value", "0.5"}, {"slider-handle", "handle"}}, rail.element);
    Paint();
    std::string seen;
    slider.OnSliderChanged([&seen, slider, name = std::string(64, 'a')](float) {
        slider.OnSliderChanged([](float) {});
        seen = name;
    });
    MoveTo(150, 110);
    On(slider).onDrag({0, 0});
    EXPECT_EQ(seen, std::string(64, 'a'));
}

TEST_F(ControlTest, APressOnTheHandleKeepsItsGrabOffset)
{
    const UINode rail = Box("rail", 100, 100, 200, 20);
    const UINode handle = Box("handle", 0, 0, 20, 20, rail.element);
    UI::Style centred = handle.GetStyle();
    centred.margin.left = -10;
    handle.SetStyle(centred);
    const UINode slider = Widget(GraphicKind::Rect, {{"slider-value", "0.5"}, {"slider-handle", "handle"}}, rail.element);
    Paint();
    Paint();
    // The handle is centred on its left inset of 50 %: its box spans x 190..210.
    MoveTo(205, 110);
    On(slider).onPress();
    EXPECT_FLOAT_EQ(slider.GetSliderValue(), 0.5f);
    MoveTo(225, 110);
    On(slider).onDrag({0, 0});
    EXPECT_FLOAT_EQ(slider.GetSliderValue(), 0.6f);
    // Not interactable: handlers do nothing, operations still work.
    slider.SetEnabled(false);
    MoveTo(100, 110);
    On(slider).onPress();
    EXPECT_FLOAT_EQ(slider.GetSliderValue(), 0.6f);
    slider.SetSliderValue(0.25f, false);
    EXPECT_FLOAT_EQ(slider.GetSliderValue(), 0.25f);
}

TEST_F(ControlTest, SliderDirectionsAndTheFillFixUp)
{
    struct Case
    {
        const char* direction;
        float fillNear, handleNear; // the inset each direction writes, at value 0.25
        bool vertical;
    };
    const Case cases[] = {
        {"left-to-right", 0, 0.25f, false},
        {"right-to-left", 0.75f, 0.75f, false},
        {"bottom-to-top", 0.75f, 0.75f, true},
        {"top-to-bottom", 0, 0.25f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.direction);
        const UINode rail = Box("rail", 0, 0, 100, 100);
        const UINode fill = Plain(rail.element, "fill");
        UI::Style style;
        style.position = 1;
        (c.vertical ? style.top : style.left) = {uint8_t(UI::LengthUnit::Percent), 0};
        (c.vertical ? style.height : style.width) = Px(40);
        (c.vertical ? style.margin.top : style.margin.left) = 5;
        fill.SetStyle(style);
        const UINode handle = Box("handle", 0, 0, 10, 10, rail.element);
        const UINode slider = Widget(GraphicKind::Rect, {{"slider-value", "0.25"}, {"slider-direction", c.direction},
                                                         {"slider-fill", "fill"}, {"slider-handle", "handle"}},
                                     rail.element);
        Paint();
        const UI::Style& f = fill.GetStyle();
        const UI::Style& h = handle.GetStyle();
        // The fill now stretches between two insets and kept its extent.
        EXPECT_EQ((c.vertical ? f.height : f.width).unit, uint8_t(UI::LengthUnit::Auto));
        EXPECT_EQ(c.vertical ? f.margin.bottom : f.margin.right, -45);
        EXPECT_FLOAT_EQ(Percent(c.vertical ? f.top : f.left), c.fillNear);
        EXPECT_FLOAT_EQ(Percent(c.vertical ? h.top : h.left), c.handleNear);
        (void)slider;
        context->DestroyElement(rail.element);
        context->ProcessDestroyQueue();
    }
}

// --- Layout groups ---

TEST_F(ControlTest, LayoutGroupPositions)
{
    struct Case
    {
        const char* name;
        Attributes attributes;
        float groupWidth, groupHeight;
        std::vector<std::pair<float, float>> children; // width, height; negative width: hidden
        std::vector<std::array<float, 4>> expected;    // margin-left, margin-top, width, height
    };
    const Case cases[] = {
        {"vertical, middle centre",
         {{"layout", "vertical"}, {"layout-padding", "0 0 10 10"}, {"layout-spacing", "5"}, {"layout-align", "4"}},
         100, 100, {{20, 20}, {-1, 20}, {40, 20}},
         {{40, 27.5f, 20, 20}, {30, 52.5f, 40, 20}}},
        {"control cross without expand keeps the cross size",
         {{"layout", "v"}, {"layout-control-cross", "true"}}, 100, 100, {{20, 10}}, {{0, 0, 20, 10}}},
        {"control and expand fill the cross size",
         {{"layout", "v"}, {"layout-padding", "5 15"}, {"layout-control-cross", "true"}, {"layout-expand-cross", "true"}},
         100, 100, {{20, 10}}, {{5, 0, 80, 10}}},
        {"horizontal, lower right, children too big",
         {{"layout", "horizontal"}, {"layout-align", "20"}, {"layout-spacing", "2"}}, 50, 10, {{40, 30}, {40, 20}},
         {{0, -20, 40, 30}, {42, -10, 40, 20}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UINode group = Widget(GraphicKind::Rect, c.attributes);
        SetBox(group, c.groupWidth, c.groupHeight);
        std::vector<UINode> children;
        for (const auto& [w, h] : c.children)
        {
            const UINode child = Plain(group.element);
            SetBox(child, std::max(w, 1.0f), h);
            child.SetVisible(w >= 0);
            children.push_back(child);
        }
        group.ApplyLayout();
        size_t at = 0;
        for (const UINode& child : children)
        {
            const UI::Style& s = child.GetStyle();
            if (!child.IsVisible())
            {
                EXPECT_EQ(s.position, 0); // untouched
                continue;
            }
            ASSERT_LT(at, c.expected.size());
            const auto& e = c.expected[at++];
            EXPECT_EQ(s.position, 1);
            EXPECT_FLOAT_EQ(s.margin.left, e[0]);
            EXPECT_FLOAT_EQ(s.margin.top, e[1]);
            EXPECT_FLOAT_EQ(s.width.value, e[2]);
            EXPECT_FLOAT_EQ(s.height.value, e[3]);
        }
        context->DestroyElement(group.element);
        context->ProcessDestroyQueue();
    }
    // No visible children: nothing changes, and an element without a group is left alone.
    const UINode empty = Widget(GraphicKind::Rect, {{"layout", "vertical"}});
    const UINode hidden = Plain(empty.element);
    hidden.SetVisible(false);
    empty.ApplyLayout();
    EXPECT_EQ(hidden.GetStyle().position, 0);
    UINode{context, context->GetRoot()}.ApplyLayout();
}

// --- Scroll views and scrollbars ---

class ScrollTest : public ControlTest
{
protected:
    // A 100 x 100 view at (0, 0) whose content is `height` high, and a bar at (200, 0), 20 x 100, whose
    // handle the view sizes.
    void Build(float height, Attributes extra = {})
    {
        panel = Plain();
        Attributes attributes = {{"scroll-content", "content"}, {"scroll-bar", "bar"}};
        attributes.insert(attributes.end(), extra.begin(), extra.end());
        view = Widget(GraphicKind::Rect, attributes, panel.element);
        UI::Style style;
        style.position = 1;
        style.width = style.height = Px(100);
        view.SetStyle(style);
        content = Box("content", 0, 0, 100, height, view.element);
        UI::Style top = content.GetStyle();
        top.top = Px(0);
        content.SetStyle(top);
        bar = Named(Widget(GraphicKind::Rect, {{"transition", "color"}, {"scrollbar-handle", "handle"}}, panel.element),
                    "bar");
        Place(bar, 200, 0, 20, 100);
        handle = Box("handle", 0, 0, 20, 10, bar.element);
        Paint();
        Paint();
    }
    WidgetInternal::ScrollbarState& Bar() { return *State(bar)->scrollbar; }
    float Offset() { return State(view)->scroll->offset; }

    UINode panel, view, content, bar, handle;
};

TEST_F(ScrollTest, OffsetsClampAndDriveTheBar)
{
    Build(300);
    EXPECT_FLOAT_EQ(Bar().size, 1.0f / 3);
    EXPECT_EQ(Bar().value, 1); // the top
    view.ScrollBy(-500);
    EXPECT_EQ(Offset(), 200);
    EXPECT_EQ(content.GetStyle().margin.top, -200);
    EXPECT_EQ(Bar().value, 0);
    EXPECT_TRUE(view.IsScrolledToBottom());
    EXPECT_EQ(view.GetScrollDistanceToBottom(), 0);
    view.ScrollBy(1000);
    EXPECT_EQ(Offset(), 0);
    view.SetScrollDistanceToBottom(50);
    EXPECT_EQ(Offset(), 150);
    EXPECT_FALSE(view.IsScrolledToBottom());
    // The bar drives the view back: value 1 is the top.
    Bar().value = 1;
    std::function<void(float)>(Bar().valueChanged)(1);
    EXPECT_EQ(Offset(), 0);
}

// A distance, step or height that is not a number leaves the view at a number it can scroll on from.
TEST_F(ScrollTest, NotANumberLeavesTheOffsetANumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Build(300);
    view.ScrollBy(nan);
    view.SetScrollDistanceToBottom(nan);
    EXPECT_FALSE(std::isnan(Offset()));
    view.ScrollBy(-50);
    EXPECT_EQ(view.GetScrollDistanceToBottom(), 150);
    view.SetScrollContentHeight(nan, true, true);
    EXPECT_FALSE(std::isnan(view.GetScrollDistanceToBottom()));
    EXPECT_FALSE(std::isnan(content.GetStyle().margin.top));
}

TEST_F(ScrollTest, ShortContentAndKnownHeights)
{
    Build(50, {{"scroll-auto-hide", "true"}});
    EXPECT_EQ(Offset(), 0);
    EXPECT_EQ(Bar().size, 1);
    EXPECT_EQ(Bar().value, 1);
    EXPECT_FALSE(bar.IsVisible());

    struct Case
    {
        float height;
        bool toEnd, alignTop;
        float offset, marginTop;
    };
    const Case cases[] = {
        {80, true, false, 0, 20},   // short content sits at the bottom
        {80, false, true, 0, 0},
        {150, true, false, 50, -50},
        {150, false, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.height);
        view.ScrollToTop();
        view.SetScrollContentHeight(c.height, c.toEnd, c.alignTop);
        EXPECT_EQ(Offset(), c.offset);
        EXPECT_EQ(content.GetStyle().margin.top, c.marginTop);
        EXPECT_EQ(bar.IsVisible(), c.height > 100);
    }
    // A hint stands in for the viewport until layout reports a height within 0.5 of it.
    view.SetScrollViewportHint(40);
    EXPECT_EQ(view.GetScrollDistanceToBottom(), 110);
    view.SetScrollViewportHint(100.3f);
    EXPECT_EQ(view.GetScrollDistanceToBottom(), 50);
    EXPECT_EQ(State(view)->scroll->viewportHint, -1);
}

TEST_F(ScrollTest, WheelAndDrag)
{
    struct Case
    {
        const char* vertical;
        bool consumed;
        float offset;
    };
    for (const Case& c : {Case{"true", true, 70}, Case{"false", false, 100}})
    {
        SCOPED_TRACE(c.vertical);
        Build(300, {{"scroll-sensitivity", "30"}, {"scroll-vertical", c.vertical}});
        State(view)->scroll->offset = 100;
        EXPECT_EQ(On(view).onWheel({0, 1}), c.consumed);
        EXPECT_EQ(Offset(), c.offset);
        context->DestroyElement(panel.element);
        context->ProcessDestroyQueue();
    }
    // At UI scale 2 a drag of 50 pixels moves the content 25 units with the pointer.
    context->SetScale(2);
    Build(300);
    view.SetScrollDistanceToBottom(100);
    MoveTo(50, 50);
    On(view).onPress();
    MoveTo(50, 100);
    On(view).onDrag({0, 0});
    EXPECT_EQ(Offset(), 75);
}

TEST_F(ScrollTest, ThePressedTrackPagesUntilTheHandleCoversThePressPoint)
{
    Build(400);
    view.ScrollBy(-1000); // value 0: the handle sits at the bottom of the track
    std::vector<float> values;
    Bar().valueChanged = [&values](float v) { values.push_back(v); };
    MoveTo(210, 10);
    Send(UI::InputEventKind::ButtonDown, 210, 10);
    EXPECT_TRUE(Bar().paging);
    for (int frame = 0; frame < 6; ++frame)
        Paint();
    EXPECT_EQ(values, (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    Send(UI::InputEventKind::ButtonUp, 210, 10); // released over the handle, which takes the release
    Paint();
    EXPECT_FALSE(Bar().paging);

    // A drag that starts on the track becomes a handle drag after 4 pixels and stops paging.
    view.ScrollBy(-1000);
    MoveTo(210, 10);
    On(bar).onPress();
    MoveTo(210, 13);
    On(bar).onDrag({0, 0});
    EXPECT_TRUE(Bar().paging);
    EXPECT_FALSE(Bar().dragging);
    MoveTo(210, 16);
    On(bar).onDrag({0, 0});
    EXPECT_FALSE(Bar().paging);
    EXPECT_TRUE(Bar().dragging);
    EXPECT_NEAR(Bar().value, (84 - 12.5f) / 75, 1e-5);
}

// --- Text input ---

TEST_F(ControlTest, TextInputLimitPlaceholderAndHitArea)
{
    const UINode panel = Plain();
    const UINode input = Widget(GraphicKind::Rect, {{"transition", "color"}, {"input-text", "field"},
                                                    {"input-placeholder", "hint"}, {"input-limit", "3.9"}},
                                panel.element);
    const UINode text = Named(Widget(GraphicKind::Text, {{"text", "ab"}}, input.element), "field");
    UI::Style margins;
    margins.position = 1;
    margins.left = margins.top = Px(100);
    margins.width = Px(100);
    margins.height = Px(20);
    margins.margin = {10, 10, 10, 10};
    text.SetStyle(margins);
    const UINode hint = Box("hint", 0, 0, 10, 10, input.element);
    std::vector<std::string> changed;
    input.OnInputChanged([&changed](std::string_view t) { changed.emplace_back(t); });
    Paint();
    EXPECT_FALSE(hint.IsVisible());
    EXPECT_EQ(text.GetChildCount(), 0); // the hit area is internal

    struct Case
    {
        const char* text;
        bool accepted;
    };
    for (const Case& c : {Case{"ab", true}, Case{"ab\xE2\x82\xAC", false}, Case{"a\xE2\x82\xAC", true}})
    {
        SCOPED_TRACE(c.text);
        input.SetText(c.text);
        EXPECT_EQ(On(text).onCharFilter(U'x'), c.accepted);
    }
    input.SetText("");
    EXPECT_TRUE(hint.IsVisible());
    EXPECT_TRUE(changed.empty()); // setting text is not an edit
    On(text).onTextChanged("q");
    EXPECT_FALSE(hint.IsVisible());
    On(text).onTextChanged("");
    EXPECT_TRUE(hint.IsVisible());
    EXPECT_EQ(changed, (std::vector<std::string>{"q", ""}));

    // A click in the margin beside the text focuses it.
    EXPECT_FALSE(input.IsInputFocused());
    Paint();
    Click(105, 105);
    EXPECT_TRUE(input.IsInputFocused());

    // Without a limit any length is accepted.
    const UINode free = Widget(GraphicKind::Rect, {{"input-text", "open"}}, panel.element);
    const UINode open = Named(Widget(GraphicKind::Text, {{"text", "a long line of text"}}, free.element), "open");
    Paint();
    EXPECT_TRUE(On(open).onCharFilter(U'x'));
}

// --- Dropdowns and folds ---

class DropdownTest : public ControlTest
{
protected:
    void Build(Attributes templateStyle)
    {
        panel = Plain();
        widget = Widget(GraphicKind::Rect, {{"transition", "color"}, {"dropdown-template", "menu"},
                                            {"dropdown-item", "item"}},
                        panel.element);
        Place(widget, 300, 100, 80, 20);
        menu = Plain(widget.element, "menu");
        UI::Style authored;
        authored.display = 1;
        authored.position = 1;
        for (const auto& [name, value] : templateStyle)
        {
            const UI::Length length = UI::ParseLength(value);
            if (name == "left") authored.left = length;
            if (name == "top") authored.top = length;
            if (name == "right") authored.right = length;
            if (name == "width") authored.width = length;
            if (name == "height") authored.height = length;
        }
        menu.SetStyle(authored);
        item = Plain(menu.element, "item");
        Plain(widget.element); // the template is not the widget's last child
        Paint();
    }
    UINode panel, widget, menu, item;
};

TEST_F(DropdownTest, TheTemplateOpensWhereItsStylePutsIt)
{
    struct Case
    {
        const char* name;
        Attributes style;
        float x, y, width, height;
    };
    const Case cases[] = {
        {"below, widget wide", {{"left", "0"}, {"top", "100%"}, {"width", "100%"}, {"height", "200px"}}, 300, 120, 80, 200},
        {"auto height", {{"left", "0"}, {"top", "100%"}, {"width", "100%"}, {"height", "auto"}}, 300, 120, 80, 0},
        {"right-aligned", {{"right", "0"}, {"top", "0"}, {"width", "200px"}, {"height", "10px"}}, 180, 100, 200, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Build(c.style);
        widget.ToggleDropdown();
        ASSERT_TRUE(widget.IsDropdownOpen());
        EXPECT_TRUE(context->IsPopupOpen(menu.element));
        EXPECT_TRUE(menu.IsVisible());
        EXPECT_FALSE(item.IsVisible());
        const UI::Style& placed = menu.GetStyle();
        EXPECT_EQ(placed.width.value, c.width);
        EXPECT_EQ(placed.height.value, c.height);
        Paint();
        const UI::LayoutRect box = context->GetLayout(menu.element).border;
        EXPECT_EQ(box.x, c.x);
        EXPECT_EQ(box.y, c.y);

        // Closing puts it back, hidden, as the widget's last child, with its authored style.
        On(widget).onClick();
        EXPECT_FALSE(widget.IsDropdownOpen());
        EXPECT_FALSE(context->IsPopupOpen(menu.element));
        EXPECT_EQ(widget.GetChild(widget.GetChildCount() - 1).element, menu.element);
        EXPECT_FALSE(menu.IsVisible());
        EXPECT_EQ(menu.GetStyle().width.unit, UI::ParseLength(c.style[2].second).unit);
        context->DestroyElement(panel.element);
        context->ProcessDestroyQueue();
    }
}

// A dropdown that dies while open takes its popup with it; a template destroyed while open leaves the
// dropdown closed and able to open again once a template exists.
TEST_F(DropdownTest, DestroyingAnOpenDropdownLeavesNoPopup)
{
    Build({{"left", "0"}, {"top", "100%"}, {"width", "100%"}, {"height", "50px"}});
    widget.ToggleDropdown();
    const UI::ElementHandle popup = menu.element;
    context->DestroyElement(widget.element);
    context->ProcessDestroyQueue();
    EXPECT_FALSE(context->IsValid(popup) && context->IsPopupOpen(popup));
    context->ProcessDestroyQueue();
    EXPECT_FALSE(context->IsValid(popup));
    context->DestroyElement(panel.element);
    context->ProcessDestroyQueue();

    Build({{"left", "0"}, {"top", "100%"}, {"width", "100%"}, {"height", "50px"}});
    widget.ToggleDropdown();
    context->DestroyElement(menu.element);
    context->ProcessDestroyQueue();
    Paint();
    EXPECT_FALSE(widget.IsDropdownOpen());
    menu = Plain(widget.element, "menu");
    widget.ToggleDropdown();
    EXPECT_TRUE(widget.IsDropdownOpen());
}

TEST_F(DropdownTest, ClicksCloseDropdowns)
{
    Build({{"left", "0"}, {"top", "100%"}, {"width", "100%"}, {"height", "50px"}});
    std::vector<bool> openWhenRun;
    RegisterClickAction("probe", [this, &openWhenRun] { openWhenRun.push_back(widget.IsDropdownOpen()); });
    const UINode inside = Widget(GraphicKind::Rect, {{"transition", "color"}, {"click-actions", "probe"}}, menu.element);
    const UINode outside = Widget(GraphicKind::Rect, {{"transition", "color"}, {"click-actions", "probe|Hide"}});
    const UINode unrelated = Widget(GraphicKind::Rect, {{"transition", "color"}, {"click-actions", "probe"}});

    widget.ToggleDropdown();
    On(unrelated).onClick(); // neither inside nor "Hide": stays open
    EXPECT_TRUE(widget.IsDropdownOpen());
    On(inside).onClick(); // closes before its own actions run
    EXPECT_FALSE(widget.IsDropdownOpen());
    widget.ToggleDropdown();
    On(outside).onClick();
    EXPECT_FALSE(widget.IsDropdownOpen());
    EXPECT_EQ(openWhenRun, (std::vector<bool>{true, false, true}));

    // The engine closing the popup (an outside press) puts the template back once.
    widget.ToggleDropdown();
    context->ClosePopup(menu.element);
    EXPECT_FALSE(widget.IsDropdownOpen());
    EXPECT_FALSE(menu.IsVisible());
    EXPECT_EQ(menu.GetParent().element, widget.element);
    UnregisterClickAction("probe");
}

TEST_F(ControlTest, HideClosesEveryDropdownEvenWhenClosingOneDestroysWidgets)
{
    const UINode doomed = Widget(GraphicKind::Rect);
    std::vector<UINode> dropdowns;
    for (const char* name : {"one", "two"})
    {
        const UINode panel = Plain();
        dropdowns.push_back(Widget(GraphicKind::Rect, {{"dropdown-template", name}}, panel.element));
        UI::Style hidden;
        hidden.display = 1;
        Plain(dropdowns.back().element, name).SetStyle(hidden);
    }
    const UINode hide = Widget(GraphicKind::Rect, {{"transition", "color"}, {"click-actions", "Hide"}});
    Paint();
    dropdowns[1].ToggleDropdown();
    dropdowns[0].ToggleDropdown();
    // A popup above the first dropdown's closes with it, and its owner destroys a widget meanwhile.
    const UINode above = Plain();
    On(above).onPopupClosed = [this, doomed] { context->GetHandlers(doomed.element).onPaint = nullptr; };
    context->OpenPopup(above.element, {0, 0}, 0);
    On(hide).onClick();
    EXPECT_FALSE(dropdowns[0].IsDropdownOpen());
    EXPECT_FALSE(dropdowns[1].IsDropdownOpen());
    EXPECT_EQ(context->GetPopupCount(), 0u);
}

TEST_F(ControlTest, AccordionFoldsOpenTheClickedOneAndSkipHiddenPanels)
{
    const UINode list = Widget(GraphicKind::Rect, {{"layout", "vertical"}});
    SetBox(list, 100, 300);
    std::vector<UINode> folds, headers;
    for (int i = 0; i < 3; ++i)
    {
        folds.push_back(Widget(GraphicKind::Rect, {{"fold-root", "acc"}, {"fold-height", "20"},
                                                   {"fold-open", i == 0 ? "true" : "false"}},
                               list.element));
        SetBox(folds.back(), 100, 60);
        headers.push_back(Plain(folds.back().element));
    }
    const UINode hidden = Plain();
    const UINode elsewhere = Widget(GraphicKind::Rect, {{"fold-root", "acc"}, {"fold-height", "5"}}, hidden.element);
    SetBox(elsewhere, 100, 60);
    Plain(elsewhere.element);
    Paint();
    hidden.SetVisible(false);
    EXPECT_EQ(folds[0].GetHeight(), 60);
    EXPECT_EQ(folds[1].GetHeight(), 20);
    EXPECT_EQ(folds[2].GetStyle().margin.top, 80); // the group re-stacked the closed ones
    EXPECT_EQ(elsewhere.GetHeight(), 5);

    for (int click = 0; click < 2; ++click)
    {
        On(headers[1]).onClick();
        const float heights[3] = {20, 60, 20};
        const float tops[3] = {0, 20, 80};
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(folds[i].GetHeight(), heights[i]);
            EXPECT_EQ(folds[i].GetStyle().margin.top, tops[i]);
        }
        EXPECT_EQ(elsewhere.GetHeight(), 5);
    }
}

// --- Colour picker ---

TEST(PickerMath, HexIsNormalisedLeftPaddedAndCut)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"abc", "#000abc"}, {"FF8800", "#ff8800"}, {"#12g34", "#001234"}, {"", "#000000"},
        {"1234567890", "#123456"}, {"a", "#00000a"}, {"#Fa-0 9", "#00fa09"}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(WidgetInternal::NormalizeHex(text), expected) << text;
}

TEST(PickerMath, BlackKeepsHueAndSaturationGreyKeepsHue)
{
    float hue = 2.5f, saturation = 0.7f;
    WidgetInternal::DeriveHueSaturation({0, 0, 0, 1}, hue, saturation);
    EXPECT_EQ(hue, 2.5f);
    EXPECT_EQ(saturation, 0.7f);
    WidgetInternal::DeriveHueSaturation({0.5f, 0.5f, 0.5f, 1}, hue, saturation);
    EXPECT_EQ(hue, 2.5f);
    EXPECT_EQ(saturation, 0);
    WidgetInternal::DeriveHueSaturation({1, 0, 0.5f, 1}, hue, saturation); // red largest, negative wraps
    EXPECT_NEAR(hue, 5.5f, 1e-5f);
    EXPECT_EQ(saturation, 1);
    const Color back = WidgetInternal::ColorFromHsv(5.5f, 1, 1, 0.25f);
    EXPECT_NEAR(back.b, 0.5f, 1e-5f);
    EXPECT_EQ(back.a, 0.25f);
}

class PickerTest : public ControlTest
{
protected:
    UINode picker, mainArea, mainMarker, hue, hueMarker, previewNode, alphaNode, hex, hexText;
    std::vector<Color> changes;

    void Build(std::string_view colour)
    {
        const UINode panel = Plain();
        picker = Widget(GraphicKind::Rect, {{"picker-color", std::string(colour)}, {"picker-main", "main"},
                                            {"picker-hue", "hue"}, {"picker-preview", "preview"},
                                            {"picker-alpha", "alpha"}, {"picker-main-marker", "mm"},
                                            {"picker-hue-marker", "hm"}, {"picker-hex", "hex"}},
                        panel.element);
        mainArea = Box("main", 0, 0, 100, 100, picker.element);
        mainMarker = Box("mm", 0, 0, 4, 4, mainArea.element);
        hue = Box("hue", 200, 0, 20, 100, picker.element);
        hueMarker = Box("hm", 0, 0, 20, 2, hue.element);
        previewNode = Named(Widget(GraphicKind::Rect, {}, picker.element), "preview");
        alphaNode = Named(Widget(GraphicKind::Rect, {}, picker.element), "alpha");
        hex = Named(Widget(GraphicKind::Rect, {{"input-text", "hexText"}}, picker.element), "hex");
        hexText = Named(Widget(GraphicKind::Text, {{"text", ""}}, hex.element), "hexText");
        picker.OnPickerChanged([this](Color c) { changes.push_back(c); });
    }
    WidgetInternal::PickerState& Picker() { return *State(picker)->picker; }
    void Submit(std::string_view text) { State(hex)->textInput->onSubmitted(text); }
    void Type(std::string_view text) { State(hex)->textInput->onChanged(text); }
};

void ExpectColor(Color actual, Color expected)
{
    EXPECT_NEAR(actual.r, expected.r, 0.002f);
    EXPECT_NEAR(actual.g, expected.g, 0.002f);
    EXPECT_NEAR(actual.b, expected.b, 0.002f);
    EXPECT_NEAR(actual.a, expected.a, 0.002f);
}

TEST_F(PickerTest, HexEntryAppliesWhileTypingAndRewritesOnSubmit)
{
    Build("#ffffff80");
    Paint();
    Paint();
    ASSERT_TRUE(Picker().setUp);
    EXPECT_EQ(hex.GetText(), "#ffffff");
    Type("a");
    ExpectColor(picker.GetPickerColor(), {0, 0, 0.039f, 1});
    EXPECT_EQ(hex.GetText(), "#ffffff"); // typing does not rewrite the field
    Submit("abc");
    EXPECT_EQ(hex.GetText(), "#000abc");
    ExpectColor(picker.GetPickerColor(), {0, 0.039f, 0.737f, 1});
    Submit("FF8800");
    EXPECT_EQ(hex.GetText(), "#ff8800");
    ExpectColor(picker.GetPickerColor(), {1, 0.533f, 0, 1});
    ExpectColor(previewNode.GetWidgetColor(), {1, 0.533f, 0, 1});
    // Nothing to parse: the colour stays, the field is still normalised.
    picker.SetPickerColor({0.2f, 0.4f, 0.6f, 0.5f});
    EXPECT_EQ(hex.GetText(), "#336699");
    ExpectColor(alphaNode.GetWidgetColor(), {0.2f, 0.4f, 0.6f, 0.5f});
    Submit("zz");
    EXPECT_EQ(hex.GetText(), "#000000");
    ExpectColor(picker.GetPickerColor(), {0, 0, 0, 1}); // "#000000" parses: black, opaque
}

TEST_F(PickerTest, ValueThroughBlackKeepsHueAndSaturationAndTheStripSpansTheCircle)
{
    Build("#ff8000");
    Paint();
    Paint();
    const float hueBefore = Picker().hue;
    EXPECT_NEAR(hueBefore, 0.502f, 0.01f);
    // The area's children: the two overlays first, the document's marker above them.
    EXPECT_EQ(mainArea.GetChildCount(), 3);
    EXPECT_EQ(mainArea.GetChild(2).element, mainMarker.element);
    Click(50, 100); // bottom edge: value 0
    ExpectColor(picker.GetPickerColor(), {0, 0, 0, 1});
    EXPECT_EQ(Picker().hue, hueBefore);
    Click(50, 0); // back to the top at the same saturation
    ExpectColor(picker.GetPickerColor(), WidgetInternal::ColorFromHsv(hueBefore, 0.5f, 1));
    EXPECT_EQ(Picker().saturation, 0.5f);
    Click(210, 0);
    EXPECT_EQ(Picker().hue, 5.9999f);
    EXPECT_EQ(Percent(hueMarker.GetStyle().top), 0);
    Click(210, 100);
    EXPECT_EQ(Picker().hue, 0);
    EXPECT_EQ(Percent(hueMarker.GetStyle().top), 1);
}

TEST_F(PickerTest, CodeSetColourRefreshesOnlyAfterTheFirstTick)
{
    Build("#000000");
    EXPECT_EQ(Picker().hue, 0);
    EXPECT_EQ(Picker().saturation, 0);
    picker.SetPickerColor({0, 1, 0, 1});
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(hex.GetText(), "");
    picker.SetPickerColor({0, 0, 0, 1});
    Paint();
    Paint();
    EXPECT_EQ(changes.size(), 1u); // the first tick shows the colour once
    EXPECT_EQ(Percent(mainMarker.GetStyle().top), 1); // black: the marker at the bottom
    EXPECT_NEAR(Picker().hue, 2, 1e-5f); // the green set before the tick left its hue
    picker.SetPickerColor({1, 0, 0, 1});
    picker.SetPickerColor({1, 0, 0, 1});
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(UINode{}.GetPickerColor().a, 1);
}
} // namespace
} // namespace Quillfern::GameUITesting

// The split (sizing, bar drags with their clamps and snapping, scale) and menus (rows, submenus on hover,
// closing the chain before an action, the menu bar switching on hover).
#include "WidgetTestSupport.h"

#include <Quillfern/Core/UISplitAndMenus.h>

#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::WidgetTesting;

namespace
{
Widgets::SplitDesc SplitOf(Widgets::SplitSizing sizing, float value, float minFirst = 0, float minSecond = 0,
                           bool vertical = false)
{
    Widgets::SplitDesc desc;
    desc.vertical = vertical;
    desc.sizing = sizing;
    desc.value = value;
    desc.minFirst = minFirst;
    desc.minSecond = minSecond;
    return desc;
}

struct SplitTests : WidgetFixture
{
    Widgets::SplitParts parts;
    std::vector<float> reported;

    void Build(Widgets::SplitDesc desc, float width, float height = 200)
    {
        const ElementHandle host = context.CreateElement();
        context.AppendChild(context.GetRoot(), host);
        Style style;
        style.alignSelf = uint8_t(Align::FlexStart);
        context.SetStyle(host, style);
        Size(host, width, height);
        desc.onChange = [this](float v) { reported.push_back(v); };
        parts = Widgets::Split(context, host, desc);
        Layout();
    }
    float Main(ElementHandle e, bool vertical = false)
    {
        const LayoutRect& box = context.GetLayout(e).border;
        return vertical ? box.height : box.width;
    }
    // Presses the bar at its centre, moves by dx and releases.
    void DragBar(float dx)
    {
        const Vec2 at = Centre(parts.splitter);
        Down(at);
        Move({at.x + dx, at.y});
        Up({at.x + dx, at.y});
    }
};

TEST_F(SplitTests, RatioSharesTheSpaceWithoutTheBarAndADragReportsTheNewShare)
{
    Build(SplitOf(Widgets::SplitSizing::Ratio, 0.25f), 404);
    EXPECT_FLOAT_EQ(Main(parts.first), 100);
    EXPECT_FLOAT_EQ(Main(parts.splitter), 4);
    EXPECT_FLOAT_EQ(Main(parts.second), 300);
    EXPECT_TRUE(context.HasClass(parts.splitter, StyleHash("qfn-splitter")));
    EXPECT_EQ(context.GetStyle(parts.splitter).cursor, uint8_t(CursorKind::ResizeEW));

    DragBar(30);
    ASSERT_FALSE(reported.empty());
    EXPECT_FLOAT_EQ(reported.back(), 0.325f);
    Layout();
    EXPECT_FLOAT_EQ(Main(parts.first), 130);
    EXPECT_FLOAT_EQ(Main(parts.second), 270);
}

TEST_F(SplitTests, DragsClampToTheMinimumsAndSnapToWholePixels)
{
    struct Case
    {
        const char* name;
        Widgets::SplitSizing sizing;
        float value, width, minFirst, minSecond, dx, scale, expected;
    };
    const Case cases[] = {
        {"ratio below the first minimum", Widgets::SplitSizing::Ratio, 0.25f, 404, 80, 0, -50, 1, 80.0f / 400},
        {"fixed first below its minimum", Widgets::SplitSizing::FixedFirst, 100, 404, 80, 0, -50, 1, 80},
        {"ratio past the second minimum", Widgets::SplitSizing::Ratio, 0.25f, 404, 0, 80, 290, 1, 320.0f / 400},
        {"too small: the first minimum wins", Widgets::SplitSizing::Ratio, 0.5f, 104, 80, 80, 10, 1, 80.0f / 100},
        {"too small: fixed first at its minimum", Widgets::SplitSizing::FixedFirst, 50, 104, 80, 80, -20, 1, 80},
        {"too small: the second minimum wins", Widgets::SplitSizing::FixedSecond, 50, 104, 80, 80, -30, 1, 80},
        {"sizes snap to whole pixels", Widgets::SplitSizing::Ratio, 0.3333f, 304, 0, 0, 10, 1, 110.0f / 300},
        {"scale 2 reports UI units", Widgets::SplitSizing::FixedSecond, 200, 1000, 0, 0, -20, 2, 210},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        context.SetScale(c.scale);
        reported.clear();
        Build(SplitOf(c.sizing, c.value, c.minFirst, c.minSecond), c.width / c.scale);
        DragBar(c.dx);
        ASSERT_FALSE(reported.empty());
        EXPECT_FLOAT_EQ(reported.back(), c.expected);
    }
}

TEST_F(SplitTests, InitialValueIgnoresMinimumsAndVerticalBarsAreHorizontalStrips)
{
    Build(SplitOf(Widgets::SplitSizing::FixedFirst, 20, 80), 404);
    EXPECT_FLOAT_EQ(Main(parts.first), 20);

    TearDown();
    SetUp();
    Build(SplitOf(Widgets::SplitSizing::Ratio, 0.5f, 0, 0, true), 300, 204);
    EXPECT_FLOAT_EQ(Main(parts.splitter, true), 4);
    EXPECT_EQ(context.GetStyle(parts.splitter).cursor, uint8_t(CursorKind::ResizeNS));
    EXPECT_FLOAT_EQ(Main(parts.first, true), 100);
    const Vec2 at = Centre(parts.splitter);
    Down(at);
    Move({at.x, at.y + 20});
    Up({at.x, at.y + 20});
    ASSERT_FALSE(reported.empty());
    EXPECT_FLOAT_EQ(reported.back(), 0.6f);
}

TEST_F(SplitTests, EmptyCallbackStillResizesAndADeadRootIgnoresDrags)
{
    const ElementHandle host = context.CreateElement();
    context.AppendChild(context.GetRoot(), host);
    Size(host, 404, 100);
    parts = Widgets::Split(context, host, SplitOf(Widgets::SplitSizing::Ratio, 0.25f));
    Layout();
    DragBar(30);
    Layout();
    EXPECT_FLOAT_EQ(Main(parts.first), 130);
    const auto drag = context.GetHandlers(parts.splitter).onDrag;
    context.DestroyElement(parts.root);
    drag(Vec2{50, 0}); // a copy of the handler outliving its elements does nothing
}

// --- menus ---

struct MenuTests : WidgetFixture
{
    std::vector<Widgets::MenuItem> items;

    ElementHandle Popup(uint32_t level) { return context.GetPopupCount() > level ? context.GetPopup(level) : ElementHandle{}; }
    // The row elements of a popup (separators left out).
    std::vector<ElementHandle> Rows(ElementHandle popup)
    {
        std::vector<ElementHandle> rows;
        for (uint32_t i = 0; i < ChildCount(popup); ++i)
            if (context.HasClass(Child(popup, i), StyleHash("qfn-menu-item")))
                rows.push_back(Child(popup, i));
        return rows;
    }
    Widgets::MenuItem Leaf(std::string label, bool enabled = true)
    {
        Widgets::MenuItem item;
        item.label = label;
        item.enabled = enabled;
        item.action = [this, label] { calls.push_back(label + " popups=" + std::to_string(context.GetPopupCount())); };
        return item;
    }
    void OpenAt(Vec2 at)
    {
        Widgets::OpenContextMenu(context, at, items, 0, 13);
        Layout();
    }
};

TEST_F(MenuTests, RowsCarryGutterLabelShortcutOrArrowAndSeparators)
{
    Widgets::MenuItem first = Leaf("New");
    first.separatorBefore = true;
    first.shortcut = "Ctrl+N";
    first.isChecked = true;
    Widgets::MenuItem sub = Leaf("Recent");
    sub.shortcut = "never shown";
    sub.subItems = {Leaf("a")};
    Widgets::MenuItem plain = Leaf("Quit");
    items = {first, sub, plain};
    OpenAt({10, 10});
    const ElementHandle popup = Popup(0);
    ASSERT_TRUE(context.IsValid(popup));
    EXPECT_TRUE(context.HasClass(popup, StyleHash("qfn-menu-popup")));
    EXPECT_TRUE(context.HasClass(Child(popup, 0), StyleHash("qfn-menu-separator")));
    const std::vector<ElementHandle> rows = Rows(popup);
    ASSERT_EQ(rows.size(), 3u);
    // gutter (with the mark), label, spacer, shortcut
    ASSERT_EQ(ChildCount(rows[0]), 4u);
    EXPECT_EQ(ChildCount(Child(rows[0], 0)), 1u);
    EXPECT_TRUE(context.HasClass(Child(Child(rows[0], 0), 0), StyleHash("qfn-check-mark")));
    EXPECT_EQ(context.GetText(Child(rows[0], 3)), "Ctrl+N");
    // the submenu row shows the arrow and never its shortcut
    ASSERT_EQ(ChildCount(rows[1]), 4u);
    EXPECT_EQ(context.GetText(Child(rows[1], 3)), "\xE2\x80\xBA");
    // an empty shortcut makes no element; every row has a gutter
    EXPECT_EQ(ChildCount(rows[2]), 3u);
    EXPECT_TRUE(context.HasClass(Child(rows[2], 0), StyleHash("qfn-menu-check")));
    EXPECT_EQ(ChildCount(Child(rows[2], 0)), 0u);
}

TEST_F(MenuTests, SubmenusOpenOnHoverStayOnReentryAndCloseOverLeafAndDisabledRows)
{
    Widgets::MenuItem sub = Leaf("More");
    sub.subItems = {Leaf("x"), Leaf("y")};
    Widgets::MenuItem deadSub = Leaf("Dead", false);
    deadSub.subItems = {Leaf("z")};
    items = {Leaf("Plain"), sub, Leaf("Off", false), deadSub};
    OpenAt({10, 10});
    const std::vector<ElementHandle> rows = Rows(Popup(0));
    ASSERT_EQ(rows.size(), 4u);

    Move(Centre(rows[1]));
    ASSERT_EQ(context.GetPopupCount(), 2u);
    const ElementHandle submenu = Popup(1);
    const LayoutRect row = context.GetLayout(rows[1]).border;
    EXPECT_FLOAT_EQ(context.GetLayout(submenu).border.x, row.x + row.width);
    Move(Centre(rows[0]));
    Move(Centre(rows[1]));
    ASSERT_EQ(context.GetPopupCount(), 2u);
    const ElementHandle again = Popup(1);
    Move(Vec2{Centre(rows[1]).x + 2, Centre(rows[1]).y});
    EXPECT_EQ(Popup(1), again) << "re-entering the open row keeps its submenu";

    Move(Centre(rows[2])); // a disabled row: the pointer reaches the popup, which closes the submenu
    EXPECT_EQ(context.GetPopupCount(), 1u);
    Click(rows[2]);
    Move(Centre(rows[3]));
    EXPECT_EQ(context.GetPopupCount(), 1u) << "a disabled submenu row opens nothing";
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(submenu, again);
}

TEST_F(MenuTests, ChoosingADeepRowClosesTheChainBeforeTheActionAndEscapeClosesOneLevel)
{
    Widgets::MenuItem inner = Leaf("Inner");
    inner.subItems = {Leaf("Deep")};
    Widgets::MenuItem outer = Leaf("Outer");
    outer.subItems = {Leaf("Mid"), inner};
    items = {outer};
    OpenAt({10, 10});
    Move(Centre(Rows(Popup(0))[0]));
    ASSERT_EQ(context.GetPopupCount(), 2u);
    Move(Centre(Rows(Popup(1))[1]));
    ASSERT_EQ(context.GetPopupCount(), 3u);

    Press(Key::Escape);
    EXPECT_EQ(context.GetPopupCount(), 2u);
    Move(Centre(Rows(Popup(1))[0]));
    Move(Centre(Rows(Popup(1))[1]));
    ASSERT_EQ(context.GetPopupCount(), 3u) << "leaving the row and coming back reopens the submenu";

    Click(Rows(Popup(2))[0]);
    EXPECT_EQ(calls, (std::vector<std::string>{"Deep popups=0"}));
    EXPECT_EQ(context.GetPopupCount(), 0u);
}

TEST_F(MenuTests, MenuBarOpensOnClickSwitchesOnHoverAndRebuildsItemsEachOpening)
{
    const ElementHandle panel = Panel(400);
    int builds = 0;
    bool checked = false;
    std::vector<Widgets::MenuBarItemDesc> descs(3);
    descs[0].title = "File";
    descs[0].buildItems = [&](std::vector<Widgets::MenuItem>& list) {
        ++builds;
        Widgets::MenuItem item = Leaf("Check");
        item.isChecked = checked;
        list.push_back(item);
    };
    descs[1].title = "Edit";
    descs[1].buildItems = [&](std::vector<Widgets::MenuItem>& list) { list.push_back(Leaf("Undo")); };
    descs[2].title = "Empty"; // no builder: an empty menu, not a bad_function_call
    const ElementHandle bar = Widgets::MenuBar(context, panel, descs, 0, 13);
    descs.clear();
    Layout();
    ASSERT_EQ(ChildCount(bar), 3u);
    const ElementHandle file = Child(bar, 0), edit = Child(bar, 1), empty = Child(bar, 2);

    Move(Centre(edit));
    EXPECT_EQ(context.GetPopupCount(), 0u) << "hover opens nothing while no menu is open";
    Click(file);
    ASSERT_EQ(context.GetPopupCount(), 1u);
    EXPECT_FLOAT_EQ(context.GetLayout(Popup(0)).border.y, context.GetLayout(file).border.y + context.GetLayout(file).border.height);
    Move(Centre(edit));
    ASSERT_EQ(context.GetPopupCount(), 1u);
    EXPECT_EQ(Rows(Popup(0)).size(), 1u);
    Click(edit); // the open menu's own title: the outside press closes it and nothing reopens
    EXPECT_EQ(context.GetPopupCount(), 0u);

    Click(empty);
    ASSERT_EQ(context.GetPopupCount(), 1u);
    EXPECT_EQ(ChildCount(Popup(0)), 0u);
    Press(Key::Escape);

    checked = true;
    Click(file);
    ASSERT_EQ(context.GetPopupCount(), 1u);
    EXPECT_EQ(ChildCount(Child(Rows(Popup(0))[0], 0)), 1u) << "the check shows at the next opening";
    EXPECT_EQ(builds, 2);
}

// Actions run after their chain is closed, so an action may open a new menu (which stays open) or destroy
// the bar whose menu it came from.
TEST_F(MenuTests, ActionsMayOpenAnotherMenuOrDestroyTheBar)
{
    Widgets::MenuItem reopen = Leaf("Reopen");
    reopen.action = [this] {
        items = {Leaf("Second")};
        Widgets::OpenContextMenu(context, Vec2{200, 200}, items, 0, 13);
    };
    items = {reopen};
    OpenAt({10, 10});
    Click(Rows(Popup(0))[0]);
    context.Update();
    Layout();
    ASSERT_EQ(context.GetPopupCount(), 1u);
    const std::vector<ElementHandle> second = Rows(Popup(0));
    ASSERT_EQ(second.size(), 1u);
    Click(second[0]);
    EXPECT_EQ(calls, (std::vector<std::string>{"Second popups=0"}));

    const ElementHandle panel = Panel(400);
    ElementHandle bar{};
    std::vector<Widgets::MenuBarItemDesc> descs(2);
    descs[0].title = "File";
    descs[0].buildItems = [&](std::vector<Widgets::MenuItem>& list) {
        Widgets::MenuItem quit = Leaf("Quit");
        quit.action = [&] { context.DestroyElement(bar); };
        list.push_back(quit);
    };
    descs[1].title = "Edit";
    descs[1].buildItems = [&](std::vector<Widgets::MenuItem>& list) { list.push_back(Leaf("Undo")); };
    bar = Widgets::MenuBar(context, panel, descs, 0, 13);
    Layout();
    const ElementHandle file = Child(bar, 0), edit = Child(bar, 1);
    const Vec2 overEdit = Centre(edit);
    Click(file);
    ASSERT_EQ(context.GetPopupCount(), 1u);
    Click(Rows(Popup(0))[0]);
    context.Update();
    Layout();
    EXPECT_FALSE(context.IsValid(bar));
    EXPECT_EQ(context.GetPopupCount(), 0u);
    Move(overEdit);
    Click(overEdit);
    EXPECT_EQ(context.GetPopupCount(), 0u);
}
} // namespace

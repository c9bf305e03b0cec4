// The dock view: the sheet, building and rebuilding only what changed while panel contents survive, the
// tab strip's classes and menu; and the interaction: press, drag, live reordering, drop zones, squares,
// edges, the preview and ghost, and detaching.
#include "DockTestSupport.h"

#include <algorithm>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::DockTesting;

namespace
{
// The tab and split separators are literal tabs.
constexpr std::string_view ExpectedDockSheet = R"SHEET(
.dock-leaf {
	display: flex;
	flex-direction: column;
	width: 100%;
	height: 100%;
	flex-grow: 1;
	background-color: var(--qfn-surface);
	border-radius: var(--qfn-radius-lg);
	overflow: hidden;
	box-shadow: inset 0 0 0 1 var(--qfn-edge-light);
}
.dock-tab-bar {
	width: 100%;
	background-color: var(--qfn-well);
	display: flex;
	overflow: scroll;
	flex-shrink: 0;
	border-radius: var(--qfn-radius-lg) var(--qfn-radius-lg) 0 0;
	box-shadow: inset 0 0 0 1 var(--qfn-edge-light), inset 0 -1 0 var(--qfn-edge-dark);
}
.dock-tab {
	padding: 6 8 6 8;
	flex-direction: row;
	align-items: center;
	flex-shrink: 0;
	border-radius: var(--qfn-radius-tab) var(--qfn-radius-tab) 0 0;
	cursor: hand;
}
.dock-tab:hover {
	background-color: var(--qfn-tab-hover);
}
.dock-tab:active {
	background-color: var(--qfn-tab-pressed);
}
.dock-tab-label {
	text-align-vertical: center;
	text-align: center;
}
.dock-tab-icon {
	margin: 0 var(--qfn-tab-icon-gap) 0 0;
	flex-shrink: 0;
}
.dock-active-tab {
	background-color: var(--qfn-surface);
	box-shadow:
		inset 1px 0 0 0 var(--qfn-edge-light),
		inset 0 1px 0 0 var(--qfn-edge-light),
		inset -1px 0 0 0 var(--qfn-edge-light);
}
.dock-focused-tab {
	box-shadow:
		inset 1px 0 0 0 var(--qfn-edge-light),
		inset 0 1px 0 0 var(--qfn-accent),
		inset -1px 0 0 0 var(--qfn-edge-light);
}
.dock-splitter {
	background-color: var(--qfn-splitter);
}
)SHEET";

using DockViewTests = DockFixture;

TEST_F(DockViewTests, SheetTextIsExactAndLoadedUnderItsId)
{
    EXPECT_EQ(DockManager::GetStyleSheetText().size(), 1372u);
    EXPECT_EQ(DockManager::GetStyleSheetText(), ExpectedDockSheet);
    const auto sheets = context.GetLoadedSheets();
    EXPECT_NE(std::find(sheets.begin(), sheets.end(), StyleHash("qfn-dock")), sheets.end());
}

TEST_F(DockViewTests, FirstBuildMakesAnEmptyLeafAndAnUnchangedFrameTouchesNothing)
{
    dock.Build(host);
    Layout();
    const DockNode& root = Node(dock.GetRootNode());
    ASSERT_TRUE(context.IsValid(root.element));
    EXPECT_TRUE(context.HasClass(root.element, StyleHash("dock-leaf")));
    ASSERT_EQ(ChildCount(root.element), 2u);
    EXPECT_TRUE(context.HasClass(Child(root.element, 0), StyleHash("dock-tab-bar")));
    EXPECT_EQ(ChildCount(Child(root.element, 0)), 0u);
    EXPECT_EQ(Child(root.element, 1), root.content);
    EXPECT_EQ(ChildCount(root.content), 0u);

    Register({"A", "B"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    Frame({400, 300});
    const uint32_t version = context.GetStructureVersion();
    const uint32_t count = context.GetElementCount();
    Frame({400, 300});
    Frame({410, 300});
    EXPECT_EQ(context.GetStructureVersion(), version);
    EXPECT_EQ(context.GetElementCount(), count);
}

TEST_F(DockViewTests, DockingBesideKeepsTheShownContentAndSwitchingTabsRebuildsIt)
{
    Register({"A", "B", "C"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.Build(host);
    const ElementHandle contentA = Impl().FindPanel(Id("A"))->content;
    ASSERT_TRUE(context.IsValid(contentA));
    EXPECT_EQ(calls, std::vector<std::string>{"build(A)"});

    calls.clear();
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    dock.Build(host);
    EXPECT_EQ(calls, std::vector<std::string>{"build(B)"});
    EXPECT_EQ(Impl().FindPanel(Id("A"))->content, contentA);
    EXPECT_TRUE(context.IsValid(contentA));
    EXPECT_EQ(Node(dock.FindPanelLeaf(Id("A"))).content, contentA);
    const DockNode& root = Node(dock.GetRootNode());
    EXPECT_TRUE(context.HasClass(root.splitter, StyleHash("dock-splitter")));
    EXPECT_TRUE(context.HasClass(root.splitter, StyleHash("qfn-splitter")));

    // Another tab in A's leaf, activated: A's content goes, C is built once.
    calls.clear();
    dock.DockPanel(Id("C"), dock.FindPanelLeaf(Id("A")), DockSide::Tab);
    dock.Build(host);
    EXPECT_EQ(calls, std::vector<std::string>{"build(C)"});
    EXPECT_FALSE(context.IsValid(contentA));
    EXPECT_FALSE(context.IsValid(Impl().FindPanel(Id("A"))->content));

    // Another host: the dock moves over unrebuilt.
    const ElementHandle other = context.CreateElement();
    context.AppendChild(context.GetRoot(), other);
    const ElementHandle dockRoot = Impl().dockRoot;
    const ElementHandle rootElement = root.element;
    calls.clear();
    dock.Build(other);
    EXPECT_EQ(context.GetElement(dockRoot)->parent, other.index);
    EXPECT_EQ(Node(dock.GetRootNode()).element, rootElement);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DockViewTests, TabsCarryTheirClassesAndFocusAndTitlesChangeInPlace)
{
    Register({"A", "B"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Tab);
    dock.Build(host);
    const int32_t leaf = dock.GetRootNode();
    const ElementHandle bar = Child(Node(leaf).element, 0);
    ASSERT_EQ(Node(leaf).tabElements.size(), 2u);
    const ElementHandle tabA = Node(leaf).tabElements[0], tabB = Node(leaf).tabElements[1];
    EXPECT_TRUE(context.HasClass(tabB, StyleHash("dock-active-tab")));
    EXPECT_FALSE(context.HasClass(tabA, StyleHash("dock-active-tab")));
    const ElementHandle labelA = Child(tabA, 0);
    EXPECT_TRUE(context.HasClass(labelA, StyleHash("dock-tab-label")));
    EXPECT_EQ(context.GetText(labelA), "A");

    dock.SetFocusedPanel(Id("A"));
    EXPECT_TRUE(context.HasClass(tabA, StyleHash("dock-focused-tab")));
    dock.SetFocusedPanel(Id("B"));
    EXPECT_FALSE(context.HasClass(tabA, StyleHash("dock-focused-tab")));
    EXPECT_TRUE(context.HasClass(tabB, StyleHash("dock-focused-tab")));
    dock.SetPanelTitle(Id("A"), "Alpha");
    EXPECT_EQ(context.GetText(labelA), "Alpha");
    dock.Build(host);
    EXPECT_EQ(Node(leaf).tabElements[0], tabA) << "focus and titles rebuild nothing";
    EXPECT_TRUE(context.IsValid(labelA));

    // The tab bar class reaches bars built later only.
    dock.SetTabBarClass(StyleHash("my-bar"));
    dock.Build(host);
    EXPECT_FALSE(context.HasClass(bar, StyleHash("my-bar")));
    dock.ActivatePanel(Id("A"));
    dock.Build(host);
    EXPECT_TRUE(context.HasClass(Child(Node(leaf).element, 0), StyleHash("my-bar")));
    EXPECT_TRUE(context.HasClass(Node(leaf).tabElements[1], StyleHash("dock-focused-tab")));

    // An unregistered panel shows "?".
    Impl().Find(leaf)->tabs.push_back(Id("Ghost"));
    Impl().Find(leaf)->dirty = true;
    dock.Build(host);
    EXPECT_EQ(context.GetText(Child(Node(leaf).tabElements[2], 0)), "?");
}

TEST_F(DockViewTests, TabMenuCloseAsksTheCallbackOrClosesThePanel)
{
    Register({"A", "B"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    Frame({0, 0});
    const auto closeViaMenu = [&](uint64_t panel) {
        const ElementHandle tab = TabElement(panel);
        Send(InputEventKind::PointerMove, Centre(tab));
        UI::InputEvent down;
        down.kind = uint8_t(InputEventKind::ButtonDown);
        down.button = 1;
        down.position[0] = int32_t(Centre(tab).x);
        down.position[1] = int32_t(Centre(tab).y);
        context.PushInputEvent(down);
        UI::InputEvent up = down;
        up.kind = uint8_t(InputEventKind::ButtonUp);
        context.PushInputEvent(up);
        context.Update();
        ASSERT_EQ(context.GetPopupCount(), 1u);
        const ElementHandle popup = context.GetPopup(0);
        const ElementHandle row = Child(popup, 0);
        EXPECT_EQ(context.GetText(Child(row, 1)), "Close");
        Click(row);
        Frame({0, 0});
    };
    std::vector<uint64_t> requests;
    dock.SetOnCloseRequest([&](uint64_t panel) { requests.push_back(panel); });
    closeViaMenu(Id("B"));
    EXPECT_EQ(requests, std::vector<uint64_t>{Id("B")});
    EXPECT_TRUE(dock.IsPanelDocked(Id("B")));

    dock.SetOnCloseRequest(nullptr);
    closeViaMenu(Id("B"));
    EXPECT_FALSE(dock.IsPanelDocked(Id("B")));
    EXPECT_TRUE(Node(dock.GetRootNode()).IsLeaf()) << "the emptied leaf collapsed";
}

// --- interaction ---

using DockDragTests = DockFixture;

TEST_F(DockDragTests, SmallMovesOnlyActivateAndADragReordersLive)
{
    Register({"A", "B", "C"});
    for (const char* name : {"A", "B", "C"})
        dock.DockPanel(Id(name), -1, DockSide::Tab);
    Frame({0, 0});
    const Vec2 a = Centre(TabElement(Id("A")));
    PointerMove(a);
    PointerDown(a);
    EXPECT_EQ(dock.GetActivePanel(dock.GetRootNode()), Id("A"));
    EXPECT_EQ(dock.GetFocusedPanel(), Id("A"));
    PointerMove({a.x + 3, a.y + 4}); // squared distance 25: still a press
    EXPECT_FALSE(dock.IsDraggingTab());
    EXPECT_EQ(dock.GetDraggedPanel(), 0u);
    PointerUp({a.x + 3, a.y + 4});
    EXPECT_FALSE(dock.IsDraggingTab());

    const LayoutRect b = context.GetLayout(TabElement(Id("B"))).border;
    DragTab(Id("A"), {{b.x + b.width / 2 + 1, a.y}});
    EXPECT_TRUE(dock.IsDraggingTab());
    EXPECT_EQ(dock.GetDraggedPanel(), Id("A"));
    EXPECT_EQ(Tabs(dock.GetRootNode()), (std::vector<uint64_t>{Id("B"), Id("A"), Id("C")}));
    EXPECT_EQ(dock.GetActivePanel(dock.GetRootNode()), Id("A"));
    const LayoutRect bNow = context.GetLayout(TabElement(Id("B"))).border;
    PointerMove({bNow.x + bNow.width / 2 - 1, a.y});
    EXPECT_EQ(Tabs(dock.GetRootNode()), (std::vector<uint64_t>{Id("A"), Id("B"), Id("C")}));
    PointerUp({bNow.x + 2, a.y}); // over its own strip: stays where the reordering put it
    EXPECT_FALSE(dock.IsDraggingTab());
    EXPECT_EQ(Tabs(dock.GetRootNode()), (std::vector<uint64_t>{Id("A"), Id("B"), Id("C")}));
}

TEST_F(DockDragTests, ReleasingOverAnotherStripOrTabDocksThereAsTheActiveTab)
{
    Register({"A", "B", "C"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("C"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    Frame({0, 0});
    Frame({0, 0}); // Update stores the rectangles laid out after the first Build
    const int32_t right = dock.FindPanelLeaf(Id("B"));
    const LayoutRect strip = Impl().StripRect(Node(right));
    DragTab(Id("A"), {{strip.x + strip.width - 20, strip.y + 5}});
    EXPECT_EQ(Impl().zone.target, right);
    EXPECT_EQ(Impl().zone.side, DockSide::Tab);
    PointerUp({strip.x + strip.width - 20, strip.y + 5});
    EXPECT_EQ(Tabs(right), (std::vector<uint64_t>{Id("B"), Id("A")}));
    EXPECT_EQ(dock.GetActivePanel(right), Id("A"));

    const Vec2 overB = Centre(TabElement(Id("B")));
    DragTab(Id("C"), {overB});
    PointerUp(overB);
    EXPECT_EQ(dock.GetActivePanel(dock.FindPanelLeaf(Id("B"))), Id("C"));
    EXPECT_TRUE(Node(dock.GetRootNode()).IsLeaf()) << "the emptied left leaf collapsed";
}

TEST_F(DockDragTests, SquaresPreviewAndGhostHaveTheirSizesPlacesAndLayers)
{
    Register({"A", "B"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    Frame({0, 0});
    const int32_t right = dock.FindPanelLeaf(Id("B"));
    const LayoutRect leaf = Impl().LeafRect(Node(right));
    const float cx = leaf.x + leaf.width / 2 - 18, cy = leaf.y + leaf.height / 2 - 18;
    // The Left square of B's leaf: 36 px, 12 px from the edge.
    const Vec2 point{leaf.x + 12 + 18, cy + 18};
    DragTab(Id("A"), {point});
    EXPECT_EQ(Impl().zone.side, DockSide::Left);
    EXPECT_EQ(Impl().zone.target, right);
    ASSERT_EQ(Impl().squares.size(), 5u);
    const Style& left = context.GetStyle(Impl().squares[1]);
    EXPECT_EQ(left.position, 1);
    EXPECT_FLOAT_EQ(left.left.value, leaf.x + 12);
    EXPECT_FLOAT_EQ(left.top.value, cy);
    EXPECT_FLOAT_EQ(left.width.value, 36);
    EXPECT_EQ(left.zIndex, 150);
    EXPECT_EQ(context.GetText(Impl().squares[1]), "\xE2\x86\x90");
    EXPECT_FLOAT_EQ(context.GetStyle(Impl().squares[0]).left.value, cx);
    EXPECT_EQ(left.borderColor.r, 1.0f) << "the current side is highlighted";
    EXPECT_NE(context.GetStyle(Impl().squares[2]).borderColor.r, 1.0f);
    const Style& preview = context.GetStyle(Impl().previewElement);
    EXPECT_EQ(preview.zIndex, 100);
    EXPECT_FLOAT_EQ(preview.width.value, leaf.width / 2);
    ASSERT_TRUE(context.IsValid(Impl().ghost));
    const Style& ghost = context.GetStyle(Impl().ghost);
    EXPECT_EQ(ghost.zIndex, 200);
    EXPECT_FLOAT_EQ(ghost.left.value, point.x + 12);
    EXPECT_TRUE(context.HasClass(Impl().ghost, StyleHash("dock-tab-ghost")));
    EXPECT_EQ(context.GetText(Impl().ghost), "A");

    // An unchanged zone keeps the overlay; only the ghost follows.
    const ElementHandle square = Impl().squares[0];
    PointerMove({point.x + 1, point.y});
    EXPECT_EQ(Impl().squares[0], square);
    EXPECT_EQ(context.GetElement(host)->lastChild, Impl().ghost.index);

    PointerUp({point.x + 1, point.y});
    // A's leaf collapsed on the way, so the root took B's place and is split again, A left of B.
    const DockNode& root = Node(dock.GetRootNode());
    EXPECT_EQ(root.kind, uint8_t(DockNodeKind::Horizontal));
    EXPECT_EQ(Tabs(root.first), std::vector<uint64_t>{Id("A")});
    EXPECT_EQ(Tabs(root.second), std::vector<uint64_t>{Id("B")});
    EXPECT_TRUE(Impl().squares.empty());
    EXPECT_FALSE(context.IsValid(Impl().ghost));
}

TEST_F(DockDragTests, ZoneHitTestSquaresShrinkOnSmallLeavesAndEdgesNeedASplitRoot)
{
    Register({"A", "B"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    Frame({0, 0});
    EXPECT_EQ(dock.HitTestDropZone(400, 300).side, DockSide::Tab);
    EXPECT_EQ(dock.HitTestDropZone(2, 300).side, DockSide::None) << "a leaf root has no edge zones";
    EXPECT_EQ(dock.HitTestDropZone(12 + 18, 300 - 1).side, DockSide::Left);

    dock.DockPanel(Id("B"), -1, DockSide::Right);
    Frame({0, 0});
    struct Case
    {
        Vec2 point;
        int32_t target;
        DockSide side;
    };
    const int32_t root = dock.GetRootNode();
    const int32_t left = Node(root).first;
    const Case cases[] = {
        {{5, 300}, root, DockSide::Left},   {{795, 300}, root, DockSide::Right}, {{200, 3}, root, DockSide::Top},
        {{200, 598}, root, DockSide::Bottom}, {{200, 300}, left, DockSide::Tab},   {{200, 12 + 18}, left, DockSide::Top},
        {{200, 200}, -1, DockSide::None},
    };
    for (const Case& c : cases)
    {
        const DockZone zone = dock.HitTestDropZone(c.point.x, c.point.y);
        EXPECT_EQ(zone.target, c.target) << c.point.x << "," << c.point.y;
        EXPECT_EQ(zone.side, c.side) << c.point.x << "," << c.point.y;
    }

    // A small leaf: 20 px squares.
    Style small = context.GetStyle(host);
    small.width = Length{uint8_t(LengthUnit::Px), 180};
    context.SetStyle(host, small);
    Layout();
    Frame({0, 0});
    const LayoutRect leaf = Impl().LeafRect(Node(left));
    ASSERT_LT(leaf.width, 100);
    const float cy = leaf.y + leaf.height / 2;
    EXPECT_EQ(dock.HitTestDropZone(leaf.x + 12 + 19, cy).side, DockSide::Left);
    EXPECT_NE(dock.HitTestDropZone(leaf.x + 12 + 21, cy).side, DockSide::Left);

    // The cross-window preview offers the Tab square even over the leaf of a panel it names.
    dock.ShowDropPreview(leaf.x + leaf.width / 2, cy);
    dock.Build(host);
    EXPECT_EQ(Impl().squares.size(), 5u);
    EXPECT_TRUE(context.IsValid(Impl().previewElement));
    dock.HideDropPreview();
    dock.Build(host);
    EXPECT_TRUE(Impl().squares.empty());
    EXPECT_FALSE(context.IsValid(Impl().previewElement));
}

TEST_F(DockDragTests, ReleasesAwayFromEveryZoneDetachOnlyWithACallback)
{
    Register({"A", "B"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    Frame({0, 0});
    const LayoutRect leaf = Impl().LeafRect(Node(dock.FindPanelLeaf(Id("A"))));
    const Vec2 content{leaf.x + 60, leaf.y + leaf.height - 60};
    DragTab(Id("B"), {content});
    PointerUp(content);
    EXPECT_TRUE(dock.IsPanelDocked(Id("B"))) << "no callback: the panel stays";

    std::vector<std::string> detached;
    dock.SetOnDetach([&](uint64_t panel, Vec2I screen) {
        detached.push_back(std::to_string(panel == Id("B")) + " " + std::to_string(screen.x) + "," + std::to_string(screen.y));
    });
    DragTab(Id("B"), {content});
    PointerUp(content);
    EXPECT_EQ(detached, std::vector<std::string>{"1 " + std::to_string(int32_t(content.x) + 1000) + "," +
                                                 std::to_string(int32_t(content.y) + 500)});
    EXPECT_FALSE(dock.IsPanelDocked(Id("B")));
    EXPECT_TRUE(Node(dock.GetRootNode()).IsLeaf());
}

// Over the dragged panel's own leaf the side squares drawn there take the drop: the panel splits off its
// leaf, and a lone tab stays where it is instead of being torn out. The Tab square and the strip give none.
TEST_F(DockDragTests, SideSquaresOverTheDraggedPanelsOwnLeafSplitItOff)
{
    Register({"A", "B", "C"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Tab);
    dock.DockPanel(Id("C"), -1, DockSide::Right);
    Frame({0, 0});
    Frame({0, 0});
    std::vector<uint64_t> detached;
    dock.SetOnDetach([&](uint64_t panel, Vec2I) { detached.push_back(panel); });
    const int32_t left = dock.FindPanelLeaf(Id("A"));
    const LayoutRect leaf = Impl().LeafRect(Node(left));
    const Vec2 leftSquare{leaf.x + 12 + 10, leaf.y + leaf.height / 2};
    const Vec2 centre{leaf.x + leaf.width / 2, leaf.y + leaf.height / 2};

    DragTab(Id("B"), {centre});
    EXPECT_EQ(Impl().zone.side, DockSide::None) << "no Tab square over its own leaf";
    EXPECT_EQ(Impl().squares.size(), 4u);
    PointerMove(leftSquare);
    EXPECT_EQ(Impl().zone.target, left);
    EXPECT_EQ(Impl().zone.side, DockSide::Left);
    PointerUp(leftSquare);
    EXPECT_TRUE(detached.empty());
    const DockNode& split = Node(left);
    ASSERT_FALSE(split.IsLeaf());
    EXPECT_EQ(Tabs(split.first), std::vector<uint64_t>{Id("B")});
    EXPECT_EQ(Tabs(split.second), std::vector<uint64_t>{Id("A")});
    EXPECT_EQ(Impl().FindBrokenInvariant(), "");

    Frame({0, 0});
    Frame({0, 0});
    const int32_t lone = dock.FindPanelLeaf(Id("C"));
    const LayoutRect cLeaf = Impl().LeafRect(Node(lone));
    const Vec2 cBottom{cLeaf.x + cLeaf.width / 2, cLeaf.y + cLeaf.height - 12 - 10};
    std::vector<DockLayoutNode> before, after;
    dock.SaveLayout(before);
    DragTab(Id("C"), {cBottom});
    EXPECT_EQ(Impl().zone.side, DockSide::Bottom);
    PointerUp(cBottom);
    dock.SaveLayout(after);
    EXPECT_TRUE(detached.empty()) << "a lone tab dropped on its own side square stays";
    EXPECT_EQ(dock.FindPanelLeaf(Id("C")), lone);
    EXPECT_EQ(before.size(), after.size());
}

// Edits made while a tab is held never dock into a panel or node that is gone.
TEST_F(DockDragTests, EditsDuringADragNeverDropIntoStaleState)
{
    Register({"A", "B", "C"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    dock.DockPanel(Id("C"), dock.FindPanelLeaf(Id("B")), DockSide::Tab);
    Frame({0, 0});
    Frame({0, 0});
    const LayoutRect strip = Impl().StripRect(Node(dock.FindPanelLeaf(Id("A"))));
    const Vec2 overA{strip.x + strip.width - 10, strip.y + 5};

    DragTab(Id("C"), {overA});
    ASSERT_EQ(Impl().zone.side, DockSide::Tab);
    dock.UnregisterPanel(Id("C"));
    PointerUp(overA);
    EXPECT_FALSE(dock.IsPanelDocked(Id("C")));
    EXPECT_EQ(Impl().FindBrokenInvariant(), "");

    Register({"C"});
    dock.DockPanel(Id("C"), dock.FindPanelLeaf(Id("B")), DockSide::Tab);
    Frame({0, 0});
    Frame({0, 0});
    DragTab(Id("C"), {overA});
    ASSERT_EQ(Impl().zone.target, dock.FindPanelLeaf(Id("A")));
    // A new layout gives the hovered leaf's id to B's leaf, and C is no longer in it.
    DockLayoutNode split;
    split.kind = 1;
    split.first = 1;
    split.second = 2;
    DockLayoutNode b, a;
    b.tabs.push_back(Id("B"));
    a.tabs.push_back(Id("A"));
    const std::vector<DockLayoutNode> layout{split, b, a};
    ASSERT_TRUE(dock.RestoreLayout(layout));
    held = false;
    Up(overA);
    dock.Update(overA.x, overA.y, Vec2I{0, 0}, false);
    EXPECT_NE(dock.FindPanelLeaf(Id("C")), dock.FindPanelLeaf(Id("B")));
    EXPECT_EQ(Impl().FindBrokenInvariant(), "");
}

// The manager may be destroyed by code it calls: a panel builder, the detach callback, the close request.
TEST_F(DockDragTests, DestroyingTheManagerFromItsOwnCallbacksIsSafe)
{
    const auto twoLeaves = [&] {
        dock.Destroy();
        dock = DockManager::Create(context, 0);
        Register({"A", "B"});
        dock.DockPanel(Id("A"), -1, DockSide::Tab);
        dock.DockPanel(Id("B"), -1, DockSide::Right);
    };

    twoLeaves();
    dock.RegisterPanel(Id("A"), "A", [&](Context&, ElementHandle) { dock.Destroy(); });
    dock.Build(host);
    EXPECT_FALSE(dock.IsCreated());

    twoLeaves();
    Frame({0, 0});
    Frame({0, 0});
    dock.SetOnDetach([&](uint64_t, Vec2I) { dock.Destroy(); });
    const LayoutRect leaf = Impl().LeafRect(Node(dock.FindPanelLeaf(Id("A"))));
    const Vec2 content{leaf.x + 60, leaf.y + leaf.height - 60};
    DragTab(Id("B"), {content});
    held = false;
    Up(content);
    dock.Update(content.x, content.y, Vec2I{0, 0}, false);
    EXPECT_FALSE(dock.IsCreated());

    twoLeaves();
    Frame({0, 0});
    dock.SetOnCloseRequest([&](uint64_t) { dock.Destroy(); });
    Impl().OpenTabMenu(Id("A"));
    context.Update();
    Layout();
    ASSERT_EQ(context.GetPopupCount(), 1u);
    Click(Child(context.GetPopup(0), 0));
    EXPECT_FALSE(dock.IsCreated());
}
} // namespace

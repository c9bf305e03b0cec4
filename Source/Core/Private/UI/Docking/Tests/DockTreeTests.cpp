// The dock tree: docking at sides and as tabs, closing and collapsing, the unknown-panel refusal, saved
// layouts and the checks of the layout reader.
#include "DockTestSupport.h"

#include <cmath>
#include <limits>
#include <random>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::DockTesting;

namespace
{
std::vector<std::string> DockWarnings(Testing::ScopedLogCapture& capture)
{
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == LogLevel::Warn && record.Category == "UI")
            lines.push_back(record.Message);
    return lines;
}

DockLayoutNode LeafRecord(std::initializer_list<uint64_t> tabs, uint32_t active = 0)
{
    DockLayoutNode node;
    node.tabs.assign(tabs.begin(), tabs.end());
    node.active = active;
    return node;
}

DockLayoutNode SplitRecord(uint8_t kind, float ratio, int32_t first, int32_t second)
{
    DockLayoutNode node;
    node.kind = kind;
    node.ratio = ratio;
    node.first = first;
    node.second = second;
    return node;
}

std::string Hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

using DockTreeTests = DockFixture;

TEST_F(DockTreeTests, DockingSplitsInPlaceAndTabsIntoEmptyLeaves)
{
    EXPECT_EQ(dock.GetRootNode(), 1);
    Register({"A", "B", "C"});
    EXPECT_EQ(dock.FindPanelLeaf(Id("A")), -1);
    std::vector<uint64_t> open;
    dock.CollectOpenPanels(open);
    EXPECT_TRUE(open.empty());

    dock.DockPanel(Id("A"), -1, DockSide::Left); // an empty root leaf takes it as a tab
    EXPECT_TRUE(Node(1).IsLeaf());
    EXPECT_EQ(Tabs(1), std::vector<uint64_t>{Id("A")});

    dock.DockPanel(Id("A"), 1, DockSide::Right); // its own leaf's only tab: nothing changes
    EXPECT_TRUE(Node(1).IsLeaf());

    dock.DockPanel(Id("B"), 1, DockSide::Right);
    const DockNode& root = Node(1);
    EXPECT_EQ(root.kind, uint8_t(DockNodeKind::Horizontal));
    EXPECT_FLOAT_EQ(root.ratio, 0.5f);
    EXPECT_TRUE(root.tabs.empty());
    EXPECT_EQ(Tabs(root.first), std::vector<uint64_t>{Id("A")});
    EXPECT_EQ(Tabs(root.second), std::vector<uint64_t>{Id("B")});
    EXPECT_EQ(Node(root.first).parent, 1);

    // Tab on the holding leaf only activates; None moves to the end of the strip.
    const int32_t left = root.first;
    dock.DockPanel(Id("C"), left, DockSide::Tab);
    EXPECT_EQ(Tabs(left), (std::vector<uint64_t>{Id("A"), Id("C")}));
    dock.DockPanel(Id("A"), left, DockSide::Tab);
    EXPECT_EQ(dock.GetActivePanel(left), Id("A"));
    EXPECT_EQ(Tabs(left), (std::vector<uint64_t>{Id("A"), Id("C")}));
    dock.DockPanel(Id("A"), left, DockSide::None);
    EXPECT_EQ(Tabs(left), (std::vector<uint64_t>{Id("C"), Id("A")}));
    EXPECT_EQ(dock.GetActivePanel(left), Id("A"));

    // Top of a split wraps the whole subtree.
    dock.DockPanel(Id("C"), 1, DockSide::Top);
    EXPECT_EQ(Node(1).kind, uint8_t(DockNodeKind::Vertical));
    EXPECT_EQ(Tabs(Node(1).first), std::vector<uint64_t>{Id("C")});
    EXPECT_EQ(Node(Node(1).second).kind, uint8_t(DockNodeKind::Horizontal));
}

TEST_F(DockTreeTests, ClosingKeepsNeighboursActiveAndCollapsesEmptiedLeaves)
{
    struct Case
    {
        uint32_t active;
        const char* closed;
        const char* nowActive;
    };
    const Case cases[] = {{1, "B", "C"}, {2, "C", "B"}, {0, "C", "A"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.closed);
        dock.Reset();
        Register({"A", "B", "C"});
        for (const char* name : {"A", "B", "C"})
            dock.DockPanel(Id(name), -1, DockSide::Tab);
        dock.ActivatePanel(Tabs(dock.GetRootNode())[c.active]);
        dock.ClosePanel(Id(c.closed));
        EXPECT_EQ(dock.GetActivePanel(dock.GetRootNode()), Id(c.nowActive));
        EXPECT_TRUE(dock.IsPanelRegistered(Id(c.closed)));
        EXPECT_FALSE(dock.IsPanelDocked(Id(c.closed)));
    }

    dock.Reset();
    Register({"D"});
    const int32_t root = dock.GetRootNode();
    dock.DockPanel(Id("A"), root, DockSide::Tab);
    dock.DockPanel(Id("B"), root, DockSide::Right);
    dock.DockPanel(Id("C"), dock.FindPanelLeaf(Id("B")), DockSide::Bottom);
    const int32_t bc = Node(root).second;
    ASSERT_FALSE(Node(bc).IsLeaf());
    const int32_t leafB = dock.FindPanelLeaf(Id("B"));
    dock.ClosePanel(Id("C"));
    EXPECT_EQ(dock.FindPanelLeaf(Id("B")), bc) << "the parent keeps its id and takes the sibling's tabs";
    EXPECT_EQ(Impl().Find(leafB), nullptr);
    EXPECT_TRUE(Node(bc).IsLeaf());

    dock.ClosePanel(Id("A"));
    dock.ClosePanel(Id("B"));
    EXPECT_TRUE(Node(root).IsLeaf());
    EXPECT_TRUE(Node(root).tabs.empty()) << "an emptied root leaf stays";

    // Freed slots are reused before storage grows.
    const size_t slots = Impl().nodes.size();
    dock.DockPanel(Id("A"), root, DockSide::Tab);
    dock.DockPanel(Id("B"), root, DockSide::Left);
    EXPECT_EQ(Impl().nodes.size(), slots);
}

TEST_F(DockTreeTests, UnknownPanelIsRefusedWithItsHash)
{
    Testing::ScopedLogCapture capture;
    dock.DockPanel(Id("Nope"), -1, DockSide::Tab);
    EXPECT_EQ(DockWarnings(capture), std::vector<std::string>{"DockPanel: unknown panel (hash " + Hex(Id("Nope")) + ")"});
    EXPECT_TRUE(Node(1).tabs.empty());
}

TEST_F(DockTreeTests, DockingAtASplitFreedByTheMoveUsesTheNodeThatAbsorbedIt)
{
    // root = V[X, P = H[L(A), S = H[B, C]]]: moving A out of L collapses L, P absorbs S and S's id goes.
    Register({"X", "A", "B", "C"});
    dock.DockPanel(Id("X"), -1, DockSide::Tab);
    dock.DockPanel(Id("A"), -1, DockSide::Bottom);
    const int32_t p = dock.FindPanelLeaf(Id("A"));
    dock.DockPanel(Id("B"), p, DockSide::Right);
    const int32_t s = dock.FindPanelLeaf(Id("B"));
    dock.DockPanel(Id("C"), s, DockSide::Right);
    ASSERT_EQ(Node(p).second, s);
    ASSERT_FALSE(Node(s).IsLeaf());

    dock.DockPanel(Id("A"), s, DockSide::Left);
    EXPECT_EQ(Impl().Find(s), nullptr);
    const DockNode& root = Node(1);
    EXPECT_EQ(root.kind, uint8_t(DockNodeKind::Vertical)) << "the root is untouched";
    EXPECT_EQ(Tabs(root.first), std::vector<uint64_t>{Id("X")});
    ASSERT_EQ(root.second, p);
    EXPECT_EQ(Node(p).kind, uint8_t(DockNodeKind::Horizontal));
    EXPECT_EQ(Tabs(Node(p).first), std::vector<uint64_t>{Id("A")});
    const DockNode& rest = Node(Node(p).second);
    EXPECT_EQ(Tabs(rest.first), std::vector<uint64_t>{Id("B")});
    EXPECT_EQ(Tabs(rest.second), std::vector<uint64_t>{Id("C")});
}

TEST_F(DockTreeTests, LayoutsSaveInPreOrderAndRestoreWithFreshIdsAndCleanedValues)
{
    Register({"A", "B", "C"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    dock.DockPanel(Id("C"), dock.FindPanelLeaf(Id("B")), DockSide::Tab);
    std::vector<DockLayoutNode> saved;
    ASSERT_EQ(dock.SaveLayout(saved), 0);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].kind, 1);
    EXPECT_EQ(saved[0].first, 1);
    EXPECT_EQ(saved[0].second, 2);
    EXPECT_EQ(std::vector<uint64_t>(saved[2].tabs.begin(), saved[2].tabs.end()), (std::vector<uint64_t>{Id("B"), Id("C")}));
    EXPECT_EQ(saved[2].active, 1u);

    saved[0].ratio = 5;
    ASSERT_TRUE(dock.RestoreLayout(saved));
    EXPECT_EQ(dock.GetRootNode(), 1);
    EXPECT_EQ(Node(1).first, 2);
    EXPECT_EQ(Node(1).second, 3);
    EXPECT_FLOAT_EQ(Node(1).ratio, 0.9f);
    std::vector<DockLayoutNode> again;
    dock.SaveLayout(again);
    saved[0].ratio = 0.9f;
    ASSERT_EQ(again.size(), saved.size());
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(std::vector<uint64_t>(again[i].tabs.begin(), again[i].tabs.end()),
                  std::vector<uint64_t>(saved[i].tabs.begin(), saved[i].tabs.end()));

    // NaN ratios, unknown and repeated panels.
    Testing::ScopedLogCapture capture;
    const std::vector<DockLayoutNode> odd = {SplitRecord(2, std::numeric_limits<float>::quiet_NaN(), 1, 2),
                                             LeafRecord({Id("A"), Id("Ghost"), Id("B")}, 2), LeafRecord({Id("A"), Id("C")}, 1)};
    ASSERT_TRUE(dock.RestoreLayout(odd));
    EXPECT_EQ(DockWarnings(capture),
              (std::vector<std::string>{"RestoreLayout: dropping unknown panel (hash " + Hex(Id("Ghost")) + ")",
                                        "RestoreLayout: dropping repeated panel (hash " + Hex(Id("A")) + ")"}));
    EXPECT_FLOAT_EQ(Node(1).ratio, 0.5f);
    EXPECT_EQ(Tabs(2), (std::vector<uint64_t>{Id("A"), Id("B")}));
    EXPECT_EQ(Node(2).active, 1u);
    EXPECT_EQ(Tabs(3), std::vector<uint64_t>{Id("C")});
    EXPECT_EQ(Node(3).active, 0u);

    // Nothing registered: one empty root leaf.
    ASSERT_TRUE(dock.RestoreLayout(std::vector<DockLayoutNode>{SplitRecord(1, 0.5f, 1, 2), LeafRecord({Id("P")}), LeafRecord({Id("Q")})}));
    EXPECT_TRUE(Node(dock.GetRootNode()).IsLeaf());
    std::vector<uint64_t> open;
    dock.CollectOpenPanels(open);
    EXPECT_TRUE(open.empty());
}

// A chain of `splits` splits, each with a leaf as its second child: leaves at depth `splits`.
std::vector<DockLayoutNode> DeepChain(int32_t splits, uint64_t panel)
{
    std::vector<DockLayoutNode> records;
    for (int32_t i = 0; i < splits; ++i)
        records.push_back(SplitRecord(1, 0.5f, i + 1, 2 * splits - i));
    records.push_back(LeafRecord({panel}));
    for (int32_t i = 0; i < splits; ++i)
        records.push_back(LeafRecord({}));
    return records;
}

TEST_F(DockTreeTests, MalformedLayoutsAreRefusedAndLeaveTheTreeAsItWas)
{
    Register({"A", "B"});
    dock.DockPanel(Id("A"), -1, DockSide::Tab);
    dock.DockPanel(Id("B"), -1, DockSide::Right);
    std::vector<DockLayoutNode> before;
    dock.SaveLayout(before);
    dock.Build(host);
    const ElementHandle dockRoot = Impl().dockRoot;

    struct Case
    {
        const char* name;
        std::vector<DockLayoutNode> records;
        std::string warning;
    };
    std::vector<Case> cases;
    cases.push_back({"both children the same record", {SplitRecord(1, 0.5f, 1, 1), LeafRecord({})},
                     "RestoreLayout: malformed child reference at node 0"});
    cases.push_back({"a child before its parent", {LeafRecord({}), SplitRecord(1, 0.5f, 0, 2), LeafRecord({})},
                     "RestoreLayout: malformed child reference at node 1"});
    cases.push_back({"a leaf with a child", {[] { DockLayoutNode n = LeafRecord({}); n.second = 2; return n; }(), LeafRecord({}), LeafRecord({})},
                     "RestoreLayout: leaf node 0 has children"});
    cases.push_back({"an orphan", {SplitRecord(1, 0.5f, 1, 2), LeafRecord({}), LeafRecord({}), LeafRecord({})},
                     "RestoreLayout: orphan node 3"});
    cases.push_back({"nested past 64 levels", DeepChain(64, Id("A")), "RestoreLayout: nested past 64 levels at node 64"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ScopedLogCapture capture;
        EXPECT_FALSE(dock.RestoreLayout(c.records));
        EXPECT_EQ(DockWarnings(capture), std::vector<std::string>{c.warning});
        std::vector<DockLayoutNode> now;
        dock.SaveLayout(now);
        ASSERT_EQ(now.size(), before.size());
        EXPECT_EQ(Impl().dockRoot, dockRoot);
        EXPECT_TRUE(context.IsValid(dockRoot));
    }
    // 64 levels are fine, and an empty list resets.
    EXPECT_TRUE(dock.RestoreLayout(DeepChain(63, Id("A"))));
    EXPECT_EQ(dock.FindPanelLeaf(Id("A")), dock.GetRootNode()) << "the empty leaves collapse up the chain";
    EXPECT_TRUE(dock.RestoreLayout({}));
    EXPECT_FALSE(dock.IsPanelDocked(Id("A")));
}

// Random edits (docking anywhere, closing, activating, unregistering, saving and restoring, building the
// view between them) must never break the tree: one leaf per panel, no orphan nodes, ids never shared.
TEST_F(DockTreeTests, RandomEditSequencesKeepTheTreeSoundAndLayoutsRoundTrip)
{
    static const char* const names[] = {"A", "B", "C", "D", "E", "F"};
    Register({"A", "B", "C", "D", "E", "F"});
    std::mt19937 random(20261215);
    const auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
    const auto same = [](const std::vector<DockLayoutNode>& a, const std::vector<DockLayoutNode>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].kind != b[i].kind || a[i].ratio != b[i].ratio || a[i].tabs != b[i].tabs ||
                a[i].active != b[i].active || a[i].first != b[i].first || a[i].second != b[i].second)
                return false;
        return true;
    };
    for (int step = 0; step < 4000; ++step)
    {
        const char* name = names[pick(6)];
        const uint64_t panel = Id(name);
        std::vector<int32_t> live{-1, Impl().nextId + 3}; // the root, and an id no node has
        for (const DockNode& node : Impl().nodes)
            if (node.IsLive())
                live.push_back(node.id);
        const uint32_t op = pick(12);
        switch (op)
        {
        case 0: case 1: case 2: case 3: case 4:
            dock.DockPanel(panel, live[pick(uint32_t(live.size()))], DockSide(pick(6)));
            break;
        case 5: dock.ClosePanel(panel); break;
        case 6: dock.ActivatePanel(panel); break;
        case 7:
            dock.UnregisterPanel(panel);
            Register({name});
            break;
        case 8: case 9:
            dock.Build(host);
            Layout();
            break;
        case 10:
        {
            std::vector<DockLayoutNode> saved, again;
            dock.SaveLayout(saved);
            ASSERT_TRUE(dock.RestoreLayout(saved)) << "step " << step;
            dock.SaveLayout(again);
            ASSERT_TRUE(same(saved, again)) << "step " << step;
            break;
        }
        default:
            if (pick(8) == 0)
                dock.Reset();
            break;
        }
        ASSERT_EQ(Impl().FindBrokenInvariant(), "") << "step " << step << ", edit " << op;
    }
}
} // namespace

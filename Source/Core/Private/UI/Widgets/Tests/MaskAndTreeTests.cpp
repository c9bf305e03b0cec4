// Mask dropdowns (labels, check marks, row clicks, the item limit) and tree rows (guides, arrow glyphs,
// clicks and drops, the selection sync).
#include "WidgetTestSupport.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIWidgetEditors.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::WidgetTesting;

namespace
{
constexpr std::array<std::string_view, 3> MaskItems = {"Alpha", "Beta", "Gamma"};

class MaskWarnings final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(mutex);
        if (event.Level == int32_t(LogLevel::Warn) && event.Category == "UI")
            messages.push_back(event.Message);
    }
    void Flush() override {}
    std::mutex mutex;
    std::vector<std::string> messages;
};

struct MaskTests : WidgetFixture
{
    Widgets::DropdownParts parts;

    void Build(std::span<const std::string_view> items, uint64_t mask)
    {
        Widgets::MaskDropdownDesc desc;
        desc.items = items;
        desc.mask = mask;
        desc.onChange = [this](uint64_t m) { calls.push_back("onChange(" + std::to_string(m) + ")"); };
        parts = Widgets::MaskDropdown(context, Panel(), desc);
        Size(parts.root, 160, 22);
        Layout();
    }
    ElementHandle List() { return context.GetPopupCount() > 0 ? context.GetPopup(0) : ElementHandle{}; }
    uint64_t Mask() { return context.GetElement(parts.root)->userData; }
    // The list's check marks: one character per row, '*' marked, '.' not, '-' the separator.
    std::string Marks()
    {
        std::string text;
        for (uint32_t i = 0; i < ChildCount(List()); ++i)
        {
            const ElementHandle row = Child(List(), i);
            if (context.HasClass(row, StyleHash("qfn-menu-separator")))
                text += '-';
            else
                text += context.GetStyle(Child(Child(row, 0), 0)).display == 0 ? '*' : '.';
        }
        return text;
    }
};

TEST(MaskLabels, NamesTheSetItemsIgnoringBitsAboveThem)
{
    struct Case
    {
        size_t items;
        uint64_t mask;
        const char* label;
    };
    const Case cases[] = {
        {3, 0b010, "Beta"}, {3, 0b101, "Alpha, Gamma"}, {3, 0, "Nothing"},        {3, 0b111, "Everything"},
        {3, ~0ull, "Everything"}, {3, 0b1000, "Nothing"}, {0, ~0ull, "Nothing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Widgets::FormatMaskLabel(std::span(MaskItems).first(c.items), c.mask), c.label) << c.mask;
    EXPECT_EQ(Widgets::FullMask(0), 0u);
    EXPECT_EQ(Widgets::FullMask(3), 7u);
    EXPECT_EQ(Widgets::FullMask(64), ~0ull);
}

TEST_F(MaskTests, RowClicksApplyAtOnceAndTheListStaysOpen)
{
    Build(MaskItems, 0b101);
    EXPECT_EQ(context.GetText(parts.label), "Alpha, Gamma");
    Click(parts.root);
    ASSERT_TRUE(context.IsValid(List()));
    EXPECT_EQ(Marks(), "..-*.*");
    EXPECT_EQ(context.GetText(Child(Child(List(), 0), 1)), "Nothing");
    EXPECT_EQ(context.GetText(Child(Child(List(), 1), 1)), "Everything");

    Click(Child(List(), 1)); // Everything
    EXPECT_EQ(Mask(), 7u);
    EXPECT_EQ(context.GetText(parts.label), "Everything");
    EXPECT_EQ(Marks(), ".*-***");
    Click(Child(List(), 3));
    Click(Child(List(), 4));
    EXPECT_EQ(context.GetText(parts.label), "Gamma");
    Click(Child(List(), 5)); // the last set item
    EXPECT_EQ(Mask(), 0u);
    EXPECT_EQ(context.GetText(parts.label), "Nothing");
    EXPECT_EQ(Marks(), "*.-...");
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(7)", "onChange(6)", "onChange(4)", "onChange(0)"}));
    EXPECT_TRUE(context.IsPopupOpen(List()));
}

TEST_F(MaskTests, BitsAboveTheItemsAndNoItems)
{
    Build(MaskItems, ~0ull);
    EXPECT_EQ(context.GetText(parts.label), "Everything");
    Click(parts.root);
    EXPECT_EQ(Marks(), "..-***"); // "Everything" needs the mask to be exactly 0b111
    Click(Child(List(), 1));
    EXPECT_EQ(Mask(), 7u);

    context.CloseAllPopups();
    Layout();
    calls.clear();
    Build({}, 0);
    EXPECT_EQ(context.GetText(parts.label), "Nothing");
    Click(parts.root);
    EXPECT_EQ(Marks(), "**-");
    Click(Child(List(), 1));
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(0)"}));
}

TEST_F(MaskTests, MoreThanSixtyFourItemsWarnOnceAndAreCut)
{
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i)
        names.push_back("item" + std::to_string(i));
    std::vector<std::string_view> views(names.begin(), names.end());
    auto sink = std::make_shared<MaskWarnings>();
    Log::AddSink(sink);
    Build(std::span(views).first(65), 0);
    Log::Flush();
    Log::RemoveSink(sink.get());
    EXPECT_EQ(sink->messages,
              (std::vector<std::string>{"MaskDropdown: 65 items exceeds the 64 a mask can address (rest dropped)"}));
    Click(parts.root);
    EXPECT_EQ(ChildCount(List()), 3u + 64u);

    Widgets::SetMaskDropdownValue(context, parts, views, (1ull << 63) | 1);
    EXPECT_EQ(context.GetText(parts.label), "item0, item63");
    Widgets::SetMaskDropdownValue(context, parts, views, ~0ull);
    EXPECT_EQ(context.GetText(parts.label), "Everything");
    EXPECT_TRUE(calls.empty());
}

// The x of level i's line at scale 1, unit 14, indent at 0.
float TreeDeepX(uint32_t level) { return std::round((float(level) + 0.5f) * 14 - 0.5f); }

TEST_F(MaskTests, SixtyFourItemsFillTheMaskAndAGoneFieldStillReports)
{
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i)
        names.push_back("n" + std::to_string(i));
    const std::vector<std::string_view> views(names.begin(), names.end());
    auto sink = std::make_shared<MaskWarnings>();
    Log::AddSink(sink);
    Build(views, uint64_t(1) << 63);
    Log::Flush();
    Log::RemoveSink(sink.get());
    EXPECT_TRUE(sink->messages.empty());
    EXPECT_EQ(context.GetText(parts.label), "n63");
    Click(parts.root);
    EXPECT_EQ(ChildCount(List()), 3u + 64u);
    Click(Child(List(), 1));
    EXPECT_EQ(Mask(), ~0ull);
    EXPECT_EQ(context.GetText(parts.label), "Everything");
    context.GetHandlers(Child(List(), 3 + 63)).onClick(); // below the viewport's edge
    EXPECT_EQ(Mask(), ~0ull >> 1);

    // The field is destroyed while its list is open: a row click reads mask 0 and still reports.
    const ElementHandle list = List();
    context.DestroyElement(parts.root);
    context.GetHandlers(Child(list, 3)).onClick();
    EXPECT_EQ(calls, (std::vector<std::string>{"onChange(18446744073709551615)", "onChange(9223372036854775807)",
                                               "onChange(1)"}));
    ASSERT_TRUE(context.IsValid(list));
    EXPECT_EQ(context.GetStyle(Child(Child(Child(list, 3), 0), 0)).display, 0);
    EXPECT_EQ(context.GetStyle(Child(Child(Child(list, 4), 0), 0)).display, 1);
}

TEST(TreeGuides, RectanglesPerLevelScaleAndSnapping)
{
    struct Case
    {
        uint32_t depth, mask;
        float indentX, scale;
        std::vector<LayoutRect> rects;
    };
    const LayoutRect row{0, 0, 200, 20};
    const Case cases[] = {
        {0, 0xFF, 0, 1, {}},
        {1, 0, 0, 1, {{7, 0, 1, 11}, {7, 10, 7, 1}}}, // a last child's elbow
        {3, 0b101, 0, 1, {{7, 0, 1, 20}, {35, 0, 1, 20}, {35, 10, 7, 1}}},
        {1, 1, 0, 1.5f, {{10, 0, 1, 20}, {10, 10, 11, 1}}},  // 1 px at 1.5
        {1, 1, 0, 2.5f, {{17, 0, 2, 20}, {17, 10, 18, 2}}},  // 2 px at 2.5
        {1, 1, -14, 1, {{-8, 0, 1, 20}, {-8, 10, 8, 1}}},    // -7.5 snaps away from zero
        // Past the mask's 32 levels no line is drawn, and the walk does not run on through them.
        {4000000000u, 0xFFFFFFFFu, 0, 1, {}},
    };
    std::vector<LayoutRect> deep;
    for (uint32_t i = 0; i < 32; ++i)
        deep.push_back(LayoutRect{TreeDeepX(i), 0, 1, 20});
    deep.push_back(LayoutRect{TreeDeepX(3999999999u), 0, 1, 11});
    for (Case c : cases)
    {
        if (c.depth > 32)
            c.rects = deep;
        const LayoutRect indent{c.indentX, 0, float(c.depth) * 14 * c.scale, 20};
        EXPECT_EQ(Widgets::TreeGuideRects(c.depth, c.mask, indent, row, c.scale, 14), c.rects)
            << c.depth << " " << c.mask << " " << c.scale;
    }
}

struct TreeTests : WidgetFixture
{
    ElementHandle panel{};

    Widgets::TreeRowDesc Desc(std::string_view label, uint64_t id)
    {
        Widgets::TreeRowDesc desc;
        desc.label = label;
        desc.userData = id;
        desc.onSelect = [this, id](uint8_t mods) {
            calls.push_back("onSelect(" + std::to_string(id) + ", " + std::to_string(mods) + ")");
        };
        desc.onToggle = [this, id] { calls.push_back("onToggle(" + std::to_string(id) + ")"); };
        desc.onDoubleClick = [this, id] { calls.push_back("onDoubleClick(" + std::to_string(id) + ")"); };
        desc.onRightClick = [this, id] { calls.push_back("onRightClick(" + std::to_string(id) + ")"); };
        return desc;
    }
    Widgets::TreeRowParts Row(const Widgets::TreeRowDesc& desc)
    {
        if (!context.IsValid(panel))
            panel = Panel(300);
        const Widgets::TreeRowParts parts = Widgets::TreeRow(context, panel, desc);
        Layout();
        return parts;
    }
    bool Selected(ElementHandle row) { return context.HasClass(row, StyleHash("qfn-selected")); }
    // A point of the row right of its label (the label and indent are not hit targets anyway).
    Vec2 Body(const Widgets::TreeRowParts& parts)
    {
        const LayoutRect box = context.GetLayout(parts.row).border;
        return Vec2{box.x + box.width - 10, box.y + box.height / 2};
    }
};

TEST_F(TreeTests, BuildsIndentArrowAndLabel)
{
    struct Case
    {
        uint32_t depth;
        bool hasChildren, expanded;
        const char* arrow;
    };
    const Case cases[] = {{0, true, true, "v"}, {2, true, false, ">"}, {1, false, true, " "}};
    for (const Case& c : cases)
    {
        Widgets::TreeRowDesc desc = Desc("Node", 1);
        desc.depth = c.depth;
        desc.hasChildren = c.hasChildren;
        desc.expanded = c.expanded;
        desc.selected = c.depth == 2;
        const Widgets::TreeRowParts parts = Row(desc);
        EXPECT_EQ(context.GetText(parts.arrow), c.arrow);
        EXPECT_EQ(context.GetText(parts.label), "Node");
        EXPECT_EQ(ChildCount(parts.row), c.depth > 0 ? 3u : 2u);
        EXPECT_EQ(Selected(parts.row), c.depth == 2);
        EXPECT_EQ((context.GetElement(parts.arrow)->flags & ElementFlags::Interactive) != 0, c.hasChildren);
        if (c.depth > 0)
        {
            EXPECT_FLOAT_EQ(context.GetLayout(Child(parts.row, 0)).border.width, float(c.depth) * 14);
        }
    }
}

TEST_F(TreeTests, ClicksReachTheRightCallbacks)
{
    Widgets::TreeRowDesc parentDesc = Desc("Parent", 1);
    parentDesc.hasChildren = true;
    const Widgets::TreeRowParts parent = Row(parentDesc);
    const Widgets::TreeRowParts leaf = Row(Desc("Leaf", 2));
    Widgets::TreeRowDesc quietDesc = Desc("Quiet", 3);
    quietDesc.hasChildren = true;
    quietDesc.onToggle = nullptr;
    const Widgets::TreeRowParts quiet = Row(quietDesc);

    Click(parent.arrow);
    Click(leaf.arrow); // no children: the row is hit
    Click(quiet.arrow); // an arrow without a toggle does nothing at all
    Send(InputEventKind::ButtonDown, Body(leaf), Key::Unknown, KeyMod::Ctrl);
    Send(InputEventKind::ButtonUp, Body(leaf)); // Ctrl let go first: the press's keys count
    AdvanceClock(1.0);
    Down(Body(parent));
    Up(Body(parent));
    Down(Body(parent));
    Up(Body(parent));
    AdvanceClock(1.0);
    {
        UI::InputEvent up;
        up.kind = uint8_t(InputEventKind::ButtonDown);
        up.button = 1;
        up.position[0] = int32_t(Body(leaf).x);
        up.position[1] = int32_t(Body(leaf).y);
        context.PushInputEvent(up);
        up.kind = uint8_t(InputEventKind::ButtonUp);
        context.PushInputEvent(up);
        context.Update();
    }
    const std::vector<std::string> expected = {"onToggle(1)",      "onSelect(2, 0)", "onSelect(2, 1)",
                                               "onSelect(1, 0)",   "onSelect(1, 0)", "onDoubleClick(1)",
                                               "onRightClick(2)"};
    EXPECT_EQ(calls, expected);
}

TEST_F(TreeTests, DropsAskTheRowAndStopThere)
{
    const ElementHandle outer = Panel(300);
    context.GetHandlers(outer).onAcceptDrop = [](const DragPayload&) { return true; };
    panel = outer;
    Widgets::TreeRowDesc desc = Desc("Target", 5);
    bool accept = false;
    bool take = true;
    desc.canDrop = [&accept](const DragPayload& payload) { return accept && payload.kind == 42; };
    desc.onDrop = [this, &take](const DragPayload& payload, Vec2) {
        calls.push_back("onDrop(" + payload.label + ")");
        return take;
    };
    desc.onDrag = [this](Vec2) { calls.push_back("onDrag()"); };
    const Widgets::TreeRowParts row = Row(desc);
    DragPayload payload;
    payload.kind = 42;
    payload.label = "thing";
    EXPECT_EQ(context.UpdateDropTarget(payload, Body(row)).index, NoIndex); // refused: no target at all
    accept = true;
    EXPECT_EQ(context.UpdateDropTarget(payload, Body(row)), row.row);
    EXPECT_TRUE(context.DropPayload(payload, Body(row)));
    take = false; // the row's answer is the drop's answer
    EXPECT_FALSE(context.DropPayload(payload, Body(row)));
    calls.pop_back();
    Down(Body(row));
    const Vec2 moved{Body(row).x + 3, Body(row).y};
    Move(moved);
    Up(moved);
    EXPECT_EQ(calls, (std::vector<std::string>{"onDrop(thing)", "onDrag()", "onSelect(5, 0)"}));
}

TEST_F(TreeTests, IndentPaintsTheGuides)
{
    Widgets::TreeRowDesc desc = Desc("Deep", 1);
    desc.depth = 3;
    desc.guideMask = 0b101;
    const Widgets::TreeRowParts row = Row(desc);
    const LayoutRect box = context.GetLayout(row.row).border;
    const LayoutRect indent = context.GetLayout(Child(row.row, 0)).border;
    RenderList list;
    context.Paint(list);
    std::vector<LayoutRect> painted;
    for (const RenderInstance& instance : list.instances)
        if (instance.size[0] <= 1.01f || instance.size[1] <= 1.01f)
            painted.push_back(LayoutRect{instance.position[0], instance.position[1], instance.size[0], instance.size[1]});
    EXPECT_EQ(painted, Widgets::TreeGuideRects(3, 0b101, indent, box, 1, 14));
    EXPECT_EQ(painted.size(), 3u);
}

TEST_F(TreeTests, SelectionSyncTouchesOnlyRows)
{
    const Widgets::TreeRowParts a = Row(Desc("A", 1));
    const Widgets::TreeRowParts b = Row(Desc("B", 2));
    const ElementHandle nested = context.CreateElement();
    context.AppendChild(panel, nested);
    const Widgets::TreeRowParts c = Widgets::TreeRow(context, nested, Desc("C", 3));
    const ElementHandle plain = context.CreateElement(); // not a row: never styled
    context.SetUserData(plain, 2);
    context.AddClass(plain, StyleHash("qfn-selected"));
    context.AppendChild(panel, plain);

    const uint64_t ids[] = {2, 3};
    Widgets::SyncTreeSelection(context, panel, ids);
    EXPECT_FALSE(Selected(a.row));
    EXPECT_TRUE(Selected(b.row));
    EXPECT_TRUE(Selected(c.row));
    EXPECT_TRUE(Selected(plain));
    Widgets::SyncTreeSelection(context, panel, {});
    EXPECT_FALSE(Selected(b.row) || Selected(c.row));
    EXPECT_TRUE(Selected(plain));
    Widgets::SyncTreeSelection(context, ElementHandle{}, ids); // stale root: nothing
    EXPECT_FALSE(Selected(b.row));
}

TEST_F(TreeTests, SelectionSyncAgreesForShortAndLongIdLists)
{
    // Rows 0..39; id lists on both sides of the length where the lookup turns into a hash set, with
    // duplicates and ids no row has.
    std::vector<ElementHandle> rows;
    for (uint64_t id = 0; id < 40; ++id)
        rows.push_back(Row(Desc("R", id)).row);
    struct Case
    {
        std::vector<uint64_t> ids;
        std::string selected; // one character per row
    };
    auto marks = [](std::initializer_list<int> on) {
        std::string text(40, '.');
        for (int i : on)
            text[size_t(i)] = '*';
        return text;
    };
    std::vector<uint64_t> sixteen(16, 7), seventeen(17, 7), many;
    seventeen.back() = 1000;
    for (uint64_t id = 0; id < 40; id += 2)
        many.insert(many.end(), {id, id, id + 1000});
    std::string even(40, '.');
    for (size_t i = 0; i < 40; i += 2)
        even[i] = '*';
    const Case cases[] = {
        {{}, marks({})},
        {{3, 3, 999}, marks({3})},
        {sixteen, marks({7})},
        {seventeen, marks({7})},
        {many, even},
        {{39, ~0ull}, marks({39})},
    };
    for (const Case& c : cases)
    {
        Widgets::SyncTreeSelection(context, panel, c.ids);
        std::string text;
        for (ElementHandle row : rows)
            text += Selected(row) ? '*' : '.';
        EXPECT_EQ(text, c.selected) << c.ids.size();
    }
}
} // namespace

// The frame step and pointer input: move coalescing, hit testing through visibility, clipping, rotation,
// radii, pointer-events, popups and the backdrop; hover, presses, clicks and double clicks timed on the
// manual clock; wheel scrolling and the destroy queue.
#include "../ContextState.h"
#include "StyleTestSupport.h"

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
UI::InputEvent Pointer(InputEventKind kind, int32_t x, int32_t y, uint8_t button = 0)
{
    UI::InputEvent event;
    event.kind = uint8_t(kind);
    event.position[0] = x;
    event.position[1] = y;
    event.button = button;
    return event;
}

struct InputFixture : ::testing::Test
{
    Context context;
    std::vector<std::string> calls;

    void SetUp() override { Create(1.0f); }
    void TearDown() override { SetManualClock(false); }
    void Create(float scale)
    {
        ContextSettings settings;
        settings.viewportWidth = 400;
        settings.viewportHeight = 300;
        settings.scale = scale;
        Context::Create(context, settings, nullptr, nullptr);
        SetManualClock(true);
    }
    // An absolutely placed child: "left top width height" in px plus more declarations.
    ElementHandle Box(ElementHandle parent, int x, int y, int w, int h, std::string_view more = {})
    {
        const ElementHandle e = context.CreateElement();
        context.AppendChild(parent, e);
        StyleTesting::ApplyDeclarations(context, e,
                          "position: absolute; left: " + std::to_string(x) + "px; top: " + std::to_string(y) +
                              "px; width: " + std::to_string(w) + "px; height: " + std::to_string(h) + "px; " +
                              std::string(more));
        return e;
    }
    void Log(ElementHandle e, const std::string& name)
    {
        ElementHandlers& h = context.GetHandlers(e);
        h.onPress = [this, name] { calls.push_back(name + " onPress"); };
        h.onRelease = [this, name] { calls.push_back(name + " onRelease"); };
        h.onClick = [this, name] { calls.push_back(name + " onClick"); };
        h.onDoubleClick = [this, name] { calls.push_back(name + " onDoubleClick"); };
        h.onPressEnd = [this, name] { calls.push_back(name + " onPressEnd"); };
    }
    void Send(const UI::InputEvent& event)
    {
        context.PushInputEvent(event);
        context.Update();
    }
    void Click(int x, int y)
    {
        Send(Pointer(InputEventKind::ButtonDown, x, y));
        Send(Pointer(InputEventKind::ButtonUp, x, y));
    }
    uint32_t Hit(float x, float y, bool radii = false) { return context.HitTestPoint(Vec2{x, y}, radii); }
};

TEST_F(InputFixture, MovesCoalesceOnlyWithAnImmediatelyPrecedingMove)
{
    const InputEventKind M = InputEventKind::PointerMove;
    const InputEventKind D = InputEventKind::ButtonDown;
    const InputEventKind K = InputEventKind::KeyDown;
    struct Case
    {
        std::vector<InputEventKind> pushed;
        std::vector<int> keptX; // x of each queued event; pushes are numbered 1, 2, ...
    };
    const Case cases[] = {
        {{M, M, M, D, M, M}, {3, 4, 6}},
        {{D, M}, {1, 2}},
        {{M, K, M}, {1, 2, 3}},
        {{D, D}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        context.state->inputQueue.clear();
        int n = 0;
        for (InputEventKind kind : c.pushed)
            context.PushInputEvent(Pointer(kind, ++n, 0));
        std::vector<int> kept;
        for (const UI::InputEvent& event : context.state->inputQueue)
            kept.push_back(event.position[0]);
        EXPECT_EQ(kept, c.keptX);
    }
    context.ProcessInput();
    EXPECT_TRUE(context.state->inputQueue.empty());
}

TEST_F(InputFixture, HitTestingTable)
{
    const ElementHandle root = context.GetRoot();
    const ElementHandle visibleParent = Box(root, 0, 0, 50, 50);
    const ElementHandle outside = Box(visibleParent, 60, 0, 20, 20); // sticks out of its parent
    const ElementHandle hiddenParent = Box(root, 0, 100, 50, 50, "overflow: hidden");
    const ElementHandle clipped = Box(hiddenParent, 60, 0, 20, 20);
    const ElementHandle under = Box(root, 100, 0, 50, 50, "z-index: 5");
    const ElementHandle over = Box(root, 120, 0, 50, 50);
    const ElementHandle target = Box(root, 200, 0, 50, 50);
    const ElementHandle ghost = Box(root, 200, 0, 50, 50, "pointer-events: none");
    const ElementHandle passive = Box(root, 300, 0, 50, 50);
    const ElementHandle inner = Box(passive, 10, 10, 10, 10);
    context.SetInteractive(passive, false);
    const ElementHandle invisible = Box(root, 300, 100, 50, 50);
    context.SetVisible(invisible, false);
    const ElementHandle none = Box(root, 300, 200, 50, 50, "display: none");
    const ElementHandle rotated = Box(root, 100, 100, 80, 20, "rotate: 90deg");
    const ElementHandle rounded = Box(root, 200, 200, 40, 40, "border-radius: 10px");
    context.Update();
    const uint32_t r = root.index;
    struct Case
    {
        float x, y;
        bool radii;
        uint32_t expected;
    };
    const Case cases[] = {
        {70, 10, false, outside.index},   // overflow visible: hit outside the parent
        {70, 110, false, r},              // overflow hidden: clipped away
        {10, 110, false, hiddenParent.index},
        {130, 10, false, over.index},     // later sibling wins whatever the z-index
        {110, 10, false, under.index},
        {210, 10, false, target.index},   // pointer-events none lets the hit through
        {315, 15, false, inner.index},    // non-interactive parent, interactive child
        {305, 5, false, r},
        {310, 110, false, r},             // invisible
        {310, 210, false, r},             // display none
        {105, 105, false, r},             // inside the un-rotated box, outside the turned one
        {140, 75, false, rotated.index},  // the turned box reaches below its layout box
        {201, 201, false, rounded.index}, // radii off: the corner counts
        {201, 201, true, r},              // 10px radius, corner cut
        {220, 220, true, rounded.index},
        {-5, 10, false, NoIndex},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hit(c.x, c.y, c.radii), c.expected) << c.x << "," << c.y;
    (void)clipped;
    (void)ghost;
    (void)none;
    (void)invisible;

    // Popups are tested first, wherever they sit among the root's children; a visible backdrop swallows
    // everything outside them.
    const ElementHandle popup = Box(root, 0, 0, 30, 30);
    context.AppendChild(root, over); // over is now last; the popup still wins
    const ElementHandle backdrop = Box(root, 0, 0, 400, 300);
    context.Update();
    context.state->popups.push_back({popup.index});
    context.state->backdrop = backdrop.index;
    EXPECT_EQ(Hit(10, 10), popup.index);
    context.SetInteractive(backdrop, false);
    EXPECT_EQ(Hit(130, 10), backdrop.index);
    context.SetVisible(backdrop, false);
    EXPECT_EQ(Hit(130, 10), over.index);
}

// Code may build a chain of elements tens of thousands deep; a pointer over it must not take a call per level.
TEST_F(InputFixture, HitTestingADeepChainFindsTheLeaf)
{
    const ElementHandle leaf = context.CreateElement();
    StyleTesting::ApplyDeclarations(context, leaf, "width: 10px; height: 10px");
    const ElementHandle ghost = context.CreateElement();
    StyleTesting::ApplyDeclarations(context, ghost, "width: 10px; height: 10px; pointer-events: none");
    ElementHandle top = context.CreateElement();
    context.AppendChild(top, leaf);
    context.AppendChild(top, ghost);
    const ElementHandle leafParent = top;
    for (int level = 0; level < 30000; ++level)
    {
        const ElementHandle parent = context.CreateElement();
        context.AppendChild(parent, top);
        if (level == 100)
            StyleTesting::ApplyDeclarations(context, parent, "overflow: hidden; rotate: 180deg");
        top = parent;
    }
    context.AppendChild(context.GetRoot(), top);
    context.Update();
    // The half turn about the 20 x 300 chain's centre puts the leaf, first in its row at the top, at the bottom
    // right; the ghost beside it passes the point on to their parent.
    EXPECT_EQ(Hit(15, 295), leaf.index);
    EXPECT_EQ(Hit(5, 295), leafParent.index);
}

TEST_F(InputFixture, RotationsWholeTurnsAndExactQuarterTurns)
{
    const ElementHandle e = Box(context.GetRoot(), 10, 10, 31, 20);
    struct Case
    {
        const char* rotate;
        bool rotated;
    };
    for (const Case& c : {Case{"360deg", false}, Case{"720deg", false}, Case{"-0.0005deg", false},
                          Case{"45deg", true}})
    {
        StyleTesting::ApplyDeclarations(context, e, std::string("rotate: ") + c.rotate);
        context.Update();
        EXPECT_EQ(context.GetElementTransform(e.index).rotated != 0, c.rotated) << c.rotate;
    }
    StyleTesting::ApplyDeclarations(context, e, "rotate: 90deg");
    context.Update();
    const ElementTransform t = context.GetElementTransform(e.index);
    EXPECT_EQ(t.cos, 0.0f);
    EXPECT_EQ(t.sin, 1.0f);
    // Centre (25.5, 20): A = round(45.5) = 46, B = round(-5.5) = -6, origin ((46+6)/2, (46-6)/2).
    EXPECT_EQ(t.origin.x, 26.0f);
    EXPECT_EQ(t.origin.y, 20.0f);
    // A quarter turn maps whole pixels to whole pixels.
    const Vec2 local = context.ToLocal(e.index, Vec2{30, 25});
    EXPECT_EQ(local.x, std::round(local.x));
    EXPECT_EQ(local.y, std::round(local.y));
}

TEST_F(InputFixture, ClicksAndDoubleClicksFollowTheWindowOnTheClock)
{
    struct Case
    {
        float scale;
        double gap;
        int dx;
        bool doubled;
    };
    const Case cases[] = {
        {1, 0.5, 0, false}, {1, 0.3, 5, false}, {2, 0.3, 7, true}, {2, 0.3, 9, false}, {1, 0.3, 3, true},
    };
    for (const Case& c : cases)
    {
        calls.clear();
        Create(c.scale);
        const ElementHandle button = Box(context.GetRoot(), 0, 0, 100, 100);
        Log(button, "b");
        context.Update();
        Click(10, 10);
        AdvanceClock(c.gap);
        Click(10 + c.dx, 10);
        std::vector<std::string> expected = {"b onPress", "b onRelease", "b onClick", "b onPressEnd",
                                             "b onPress", "b onRelease", "b onClick"};
        if (c.doubled)
            expected.push_back("b onDoubleClick");
        expected.push_back("b onPressEnd");
        EXPECT_EQ(calls, expected) << c.scale << " " << c.gap << " " << c.dx;
    }
    // A third quick press after a double click starts a new count.
    calls.clear();
    AdvanceClock(0.1);
    Click(10, 10);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "b onDoubleClick"), 0);
}

TEST_F(InputFixture, PressMovedOffAndReleasedElsewhere)
{
    const ElementHandle a = Box(context.GetRoot(), 0, 0, 50, 50);
    const ElementHandle b = Box(context.GetRoot(), 100, 0, 50, 50);
    Log(a, "a");
    Log(b, "b");
    context.Update();
    Send(Pointer(InputEventKind::ButtonDown, 10, 10));
    EXPECT_NE(context.GetElement(a)->flags & ElementFlags::Active, 0);
    Send(Pointer(InputEventKind::PointerMove, 300, 200));
    EXPECT_TRUE(context.WantsPointer()); // the press keeps the pointer after leaving the element
    Send(Pointer(InputEventKind::ButtonUp, 110, 10));
    EXPECT_EQ(calls, (std::vector<std::string>{"a onPress", "b onRelease", "a onPressEnd"}));
    EXPECT_EQ(context.GetElement(a)->flags & ElementFlags::Active, 0);
    EXPECT_EQ(context.GetHovered(), b);
    Send(Pointer(InputEventKind::PointerMove, 300, 200));
    EXPECT_FALSE(context.WantsPointer()); // over the bare root
}

TEST_F(InputFixture, ADraggedElementAloneIsHoveredAndGetsEveryMove)
{
    const ElementHandle dragged = Box(context.GetRoot(), 0, 0, 50, 50, "cursor: pointer");
    const ElementHandle other = Box(context.GetRoot(), 100, 0, 50, 50, "cursor: text");
    std::vector<Vec2> moves;
    context.GetHandlers(dragged).onDrag = [&](Vec2 local) { moves.push_back(local); };
    context.Update();
    Send(Pointer(InputEventKind::ButtonDown, 10, 10));
    context.PushInputEvent(Pointer(InputEventKind::PointerMove, 105, 5));
    context.PushInputEvent(Pointer(InputEventKind::PointerMove, 110, 10));
    context.Update();
    ASSERT_EQ(moves.size(), 1u); // coalesced
    EXPECT_EQ(moves[0].x, 110);
    EXPECT_EQ(context.GetHovered(), ElementHandle{});
    EXPECT_EQ(context.GetCursor(), context.GetComputedStyle(dragged).cursor);
    EXPECT_NE(context.GetCursor(), context.GetComputedStyle(other).cursor);
}

TEST_F(InputFixture, WheelScrollsTheNearestScrollContainer)
{
    const ElementHandle scroller = Box(context.GetRoot(), 0, 0, 100, 100, "overflow: scroll");
    const ElementHandle child = Box(scroller, 0, 0, 50, 50);
    context.Update();
    Send(Pointer(InputEventKind::PointerEnter, 0, 0));
    Send(Pointer(InputEventKind::PointerMove, 10, 10));
    ElementNode& node = context.state->nodes[scroller.index];
    struct Case
    {
        float start, maxX, maxY, wheelX, wheelY;
        float expectX, expectY;
    };
    const Case cases[] = {
        {100, 0, 300, 0, 1, 0, 52},
        {100, 0, 300, 0, -1, 0, 148},
        {0, 0, 300, 0, 1, 0, 0},
        {100, 200, 0, 0, -1, 148, 0}, // sideways-only container turns with the vertical wheel
    };
    for (const Case& c : cases)
    {
        node.scrollOffset[0] = c.maxX > 0 ? c.start : 0;
        node.scrollOffset[1] = c.maxY > 0 ? c.start : 0;
        node.maxScroll[0] = c.maxX;
        node.maxScroll[1] = c.maxY;
        UI::InputEvent wheel = Pointer(InputEventKind::Wheel, 0, 0);
        wheel.wheel[0] = c.wheelX;
        wheel.wheel[1] = c.wheelY;
        context.PushInputEvent(wheel);
        context.ProcessInput();
        EXPECT_EQ(node.scrollOffset[0], c.expectX);
        EXPECT_EQ(node.scrollOffset[1], c.expectY);
    }
    // A handler answering true stops the walk before the container.
    context.GetHandlers(child).onWheel = [](Vec2) { return true; };
    node.scrollOffset[1] = 100;
    node.maxScroll[1] = 300;
    UI::InputEvent wheel = Pointer(InputEventKind::Wheel, 0, 0);
    wheel.wheel[1] = 1;
    context.PushInputEvent(wheel);
    context.ProcessInput();
    EXPECT_EQ(node.scrollOffset[1], 100);
}

TEST_F(InputFixture, DestroyLaterFromAClickLandsBeforeTheNextDispatch)
{
    const ElementHandle button = Box(context.GetRoot(), 0, 0, 50, 50);
    context.GetHandlers(button).onClick = [&] { context.DestroyLater(button); };
    context.Update();
    context.PushInputEvent(Pointer(InputEventKind::ButtonDown, 10, 10));
    context.PushInputEvent(Pointer(InputEventKind::ButtonUp, 10, 10));
    context.ProcessInput();
    EXPECT_TRUE(context.IsValid(button));
    bool pressedStale = false;
    context.GetHandlers(context.GetRoot()).onPress = [&] { pressedStale = context.IsValid(button); };
    context.PushInputEvent(Pointer(InputEventKind::ButtonDown, 10, 10));
    context.ProcessInput();
    EXPECT_FALSE(context.IsValid(button));
    EXPECT_FALSE(pressedStale); // the press already went to the root
}

// Handlers that destroy elements at once, and presses that lose their release: no element may be left
// flagged hovered or active when the context no longer names it.
TEST_F(InputFixture, HoverAndActiveFlagsFollowTheStateThroughDestroysAndLostReleases)
{
    const auto flagged = [this](uint16_t bit) {
        std::vector<uint32_t> found;
        for (uint32_t i = 0; i < context.state->nodes.size(); ++i)
            if (context.state->slotFree[i] == 0 && (context.state->nodes[i].flags & bit) != 0)
                found.push_back(i);
        return found;
    };
    const ElementHandle a = Box(context.GetRoot(), 0, 0, 50, 50);
    const ElementHandle b = Box(context.GetRoot(), 100, 0, 50, 50);
    ElementHandle replacement;
    // Leaving a removes b, the element being entered, and builds its replacement in b's place.
    context.GetHandlers(a).onPointerLeave = [&] {
        if (!context.IsValid(b))
            return;
        context.DestroyElement(b);
        replacement = Box(context.GetRoot(), 100, 0, 50, 50);
    };
    context.Update();
    Send(Pointer(InputEventKind::PointerMove, 10, 10));
    Send(Pointer(InputEventKind::PointerMove, 110, 10));
    const std::vector<uint32_t> hovered = flagged(ElementFlags::Hover);
    const uint32_t expected = context.state->hovered;
    EXPECT_TRUE(hovered.empty() ? expected == NoIndex : hovered == std::vector<uint32_t>{expected});
    Send(Pointer(InputEventKind::PointerMove, 110, 12));
    EXPECT_EQ(context.GetHovered(), replacement); // the next move hovers it as usual
    EXPECT_EQ(flagged(ElementFlags::Hover), std::vector<uint32_t>{replacement.index});

    // A press whose release was lost (the window lost the pointer) ends before the next press begins.
    Log(a, "a");
    Log(replacement, "r");
    Send(Pointer(InputEventKind::ButtonDown, 10, 10));
    Send(Pointer(InputEventKind::ButtonDown, 110, 10));
    EXPECT_EQ(flagged(ElementFlags::Active), std::vector<uint32_t>{replacement.index});
    Send(Pointer(InputEventKind::ButtonUp, 110, 10));
    EXPECT_EQ(calls, (std::vector<std::string>{"a onPress", "a onPressEnd", "r onPress", "r onRelease", "r onClick",
                                               "r onPressEnd"}));
    EXPECT_TRUE(flagged(ElementFlags::Active).empty());
}

TEST_F(InputFixture, ScaleAndViewportChangesOnlyWhenDifferent)
{
    context.Update();
    context.SetScale(1.0f);
    context.SetViewportSize(400, 300);
    EXPECT_FALSE(context.IsLayoutPending());
    context.SetScale(2.0f);
    EXPECT_TRUE(context.IsLayoutPending());
    EXPECT_EQ(context.GetScale(), 2.0f);
}
} // namespace

#include "GameUITestSupport.h"

#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <algorithm>
#include <cmath>

namespace Quillfern::GameUITesting
{
namespace
{
using WidgetInternal::GraphicKind;
using WidgetInternal::WidgetState;

using GameKindTest = GameUIFixture;

bool Interactive(UI::Context& context, const UINode& node)
{
    return (context.GetElement(node.element)->flags & UI::ElementFlags::Interactive) != 0;
}

bool Live(const WidgetState* state)
{
    const auto& live = WidgetInternal::LiveStates();
    return std::find(live.begin(), live.end(), state) != live.end();
}

TEST_F(GameKindTest, BuildReadsTheGraphicAttributes)
{
    struct Case
    {
        const char* name;
        GraphicKind kind;
        std::vector<std::pair<std::string, std::string>> attributes;
        bool interactive;
        uint8_t scaleMode, fillMethod, fillOrigin;
        float fillAmount;
    };
    const Case cases[] = {
        {"image takes the pointer by default", GraphicKind::Image, {}, true, 0, 0, 3, 1},
        {"text does not", GraphicKind::Text, {}, false, 0, 0, 3, 1},
        {"rect never, even asked to", GraphicKind::Rect, {{"raycast", "true"}}, false, 0, 0, 3, 1},
        {"radial90 fills from the bottom-left", GraphicKind::Image,
         {{"type", "filled"}, {"fill-method", "radial90"}, {"fill-amount", "0.25"}}, true, 0, 3, 6, 0.25f},
        {"horizontal from the left", GraphicKind::Image, {{"type", "filled"}}, true, 0, 1, 0, 1},
        {"vertical from the bottom", GraphicKind::Image, {{"type", "filled"}, {"fill-method", "vertical"}}, true, 0,
         2, 3, 1},
        {"an unknown method is horizontal", GraphicKind::Image, {{"type", "filled"}, {"fill-method", "spiral"}},
         true, 0, 1, 0, 1},
        {"a named origin wins", GraphicKind::Image,
         {{"type", "filled"}, {"fill-method", "radial360"}, {"fill-origin", "top-right"}, {"fill-amount", "7"}},
         true, 0, 5, 5, 1},
        {"sliced ignores the fill", GraphicKind::Image,
         {{"type", "sliced"}, {"fill-method", "vertical"}, {"fill-amount", "0.5"}, {"preserve-aspect", "true"}},
         true, 3, 0, 3, 1},
        {"simple keeps the aspect when asked", GraphicKind::Image, {{"preserve-aspect", "true"}}, true, 2, 0, 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UINode node = Widget(c.kind, c.attributes);
        const WidgetState* state = State(node);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(Interactive(*context, node), c.interactive);
        EXPECT_EQ(state->scaleMode, c.scaleMode);
        EXPECT_EQ(state->fillMethod, c.fillMethod);
        EXPECT_EQ(state->fillOrigin, c.fillOrigin);
        EXPECT_EQ(state->fillAmount, c.fillAmount);
    }
    const UINode tinted = Widget(GraphicKind::Text, {{"color", "#f008"}, {"text", "a\tb"}});
    EXPECT_FLOAT_EQ(tinted.GetWidgetColor().a, 8.0f / 15.0f);
    EXPECT_EQ(context->GetText(tinted.element), "a    b");
}

TEST_F(GameKindTest, ColourTransitionsFadeSnapAndMendATooCloseHighlight)
{
    // Defaults: highlighted (0.96) is too close to normal (1) and pressed (0.78) stands out, so hovering
    // shows 1 + (0.78 - 1) x 0.6.
    const UINode button = Widget(GraphicKind::Image, {{"transition", "color"}});
    SetBox(button, 40, 20);
    WidgetState* state = State(button);
    Paint();
    EXPECT_FLOAT_EQ(WidgetInternal::FadeColorAt(*state, TestNow).r, 1);

    context->SetStateFlags(button.element, UI::ElementFlags::Hover, true);
    TestNow += 0.1; // within 0.25 s of the last paint: a fade
    PaintOnly();
    EXPECT_NEAR(state->highlightedColor.r, 0.868f, 1e-6f);
    EXPECT_FLOAT_EQ(WidgetInternal::FadeColorAt(*state, TestNow).r, 1);
    EXPECT_NEAR(WidgetInternal::FadeColorAt(*state, TestNow + 0.05).r, (1 + 0.868f) / 2, 1e-5f);
    EXPECT_NEAR(WidgetInternal::FadeColorAt(*state, TestNow + 0.2).r, 0.868f, 1e-6f);

    context->SetStateFlags(button.element, UI::ElementFlags::Hover, false);
    TestNow += 0.3; // more than 0.25 s since the last paint: the colour snaps
    PaintOnly();
    EXPECT_FLOAT_EQ(WidgetInternal::FadeColorAt(*state, TestNow).r, 1);
    EXPECT_EQ(state->fadeDuration, 0);

    // Equal highlighted and normal colours brighten a dark normal colour when pressed is close too.
    const UINode dark = Widget(GraphicKind::Rect, {{"transition", "color"}, {"normal-color", "333333"},
                                                   {"highlighted-color", "333333"}, {"pressed-color", "383838"}});
    Paint();
    EXPECT_NEAR(State(dark)->highlightedColor.r, 0.2f * 1.5f, 1e-6f);
    const UINode light = Widget(GraphicKind::Rect, {{"transition", "color"}, {"normal-color", "cccccc"},
                                                    {"highlighted-color", "cccccc"}, {"pressed-color", "cccccc"}});
    Paint();
    EXPECT_NEAR(State(light)->highlightedColor.r, 0.8f * 0.82f, 1e-6f);
    EXPECT_EQ(State(light)->highlightedColor.a, 1);
}

int ClockReads = 0;
double CountingClock()
{
    ++ClockReads;
    return TestNow;
}

// The paint handlers read the clock once per paint pass, so every widget of a pass works with the same time;
// the next pass reads it afresh, and outside a pass every read goes to the clock.
TEST_F(GameKindTest, APaintPassReadsTheClockOnceForAllItsWidgets)
{
    std::vector<UINode> buttons;
    for (int i = 0; i < 3; ++i)
        buttons.push_back(Widget(GraphicKind::Rect, {{"transition", "color"}}));
    const UINode label = Widget(GraphicKind::Text, {{"text", "t"}});
    const UINode swatch = Widget(GraphicKind::Image, {{"color", "00ff00"}});
    for (const UINode& node : {buttons[0], buttons[1], buttons[2], label, swatch})
        SetBox(node, 20, 10); // boxes with no area would be culled from the later passes
    Paint();
    WidgetInternal::SetClock(&CountingClock);
    for (const double step : {0.0, 1.0, 0.01})
    {
        SCOPED_TRACE(step);
        TestNow += step;
        ClockReads = 0;
        PaintOnly();
        EXPECT_EQ(ClockReads, 1);
        for (const UINode& button : buttons)
            EXPECT_EQ(State(button)->lastPaintTime, TestNow);
    }
    ClockReads = 0;
    TestNow += 2;
    EXPECT_EQ(WidgetInternal::PaintNow(), TestNow);
    EXPECT_EQ(WidgetInternal::PaintNow(), TestNow);
    EXPECT_EQ(ClockReads, 2);
}

TEST_F(GameKindTest, FadeOperations)
{
    const UINode node = Widget(GraphicKind::Rect);
    WidgetState& state = *State(node);
    WidgetInternal::FadeTo(state, {0, 0, 0, 1}, 0.1f, true, 5);
    EXPECT_EQ(WidgetInternal::FadeColorAt(state, 5).r, 0); // immediate: the target at once
    WidgetInternal::FadeTo(state, {1, 1, 1, 1}, 0.1f, false, 5);
    EXPECT_FLOAT_EQ(WidgetInternal::FadeColorAt(state, 5.05).g, 0.5f);
    EXPECT_FLOAT_EQ(WidgetInternal::FadeColorAt(state, 9).g, 1);
    EXPECT_FLOAT_EQ(WidgetInternal::FadeColorAt(state, 4).g, 0); // before the start: clamped
}

TEST_F(GameKindTest, ATargetGetsTheTransitionColourOnceItExists)
{
    const UINode button = Widget(GraphicKind::Rect, {{"transition", "color"}, {"target", "face"},
                                                     {"normal-color", "808080"}});
    Paint(); // no such descendant yet: nothing applied
    EXPECT_FALSE(State(button)->transitionApplied);
    const UINode face = Widget(GraphicKind::Image, {}, button.element);
    context->SetId(face.element, UI::StyleHash("face"));
    TestNow += 0.1;
    Paint();
    EXPECT_TRUE(State(button)->transitionApplied);
    EXPECT_NEAR(WidgetInternal::FadeColorAt(*State(face), TestNow).r, 128.0f / 255.0f, 1e-6f);
}

TEST_F(GameKindTest, PaintTintsTextAndFillsAPlainImage)
{
    const UINode label = Widget(GraphicKind::Text, {{"color", "ff000080"}, {"text", "hi"}});
    const UINode swatch = Widget(GraphicKind::Image, {{"color", "00ff00"}});
    SetBox(swatch, 30, 10);
    const UINode clear = Widget(GraphicKind::Image, {{"color", "00ff0000"}});
    SetBox(clear, 30, 10);
    Paint();
    EXPECT_EQ(context->GetTint(label.element).g, 0);
    EXPECT_NEAR(context->GetTint(label.element).a, 128.0f / 255.0f, 1e-6f);
    int green = 0;
    for (const UI::RenderInstance& instance : list.instances)
        if (instance.color[1] == 1 && instance.color[0] == 0 && instance.size[0] == 30 && instance.size[1] == 10)
            ++green;
    EXPECT_EQ(green, 1); // the transparent one draws nothing
}

TEST_F(GameKindTest, BestFitTakesTheLargestFittingSizeAndSearchesOncePerBox)
{
    struct Case
    {
        const char* name;
        float min, max, box;
        int expected;
    };
    // A text whose laid-out size is its font size squared wide and its font size high.
    const Case cases[] = {
        {"box too small for the minimum keeps it", 10, 40, 50, 10},
        {"largest that fits", 10, 40, 400, 20},
        {"everything fits", 10, 40, 5000, 40},
        {"fractions are truncated", 10.9f, 12.9f, 10000, 12},
        // Document numbers may be anything: the search neither overflows nor converts out of range.
        {"bounds near the integer limits", -2.1e9f, 2.1e9f, INFINITY, 2100000000},
        {"bounds beyond the integers", 1e30f, 1e30f, INFINITY, 2147483647},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WidgetInternal::BestFitSize(c.min, c.max, c.box, c.box == INFINITY ? c.box : 1000,
                                              [](float s) { return Vec2{s * s, s}; }),
                  c.expected);
    }

    const UINode label = Widget(GraphicKind::Text, {{"best-fit", "true"}, {"text", "fit me"}});
    SetBox(label, 100, 20);
    const uint64_t before = WidgetInternal::GetBestFitSearchCount();
    Paint();
    Paint();
    EXPECT_EQ(WidgetInternal::GetBestFitSearchCount(), before + 1); // unchanged box and text: once
    label.SetText("fit me");
    Paint();
    EXPECT_EQ(WidgetInternal::GetBestFitSearchCount(), before + 1); // the same text requests nothing
    label.SetText("other");
    Paint();
    EXPECT_EQ(WidgetInternal::GetBestFitSearchCount(), before + 2);
    SetBox(label, 120, 20);
    Paint();
    EXPECT_EQ(WidgetInternal::GetBestFitSearchCount(), before + 3);
    label.SetStyleFlag(false);
    Paint();
    EXPECT_EQ(WidgetInternal::GetBestFitSearchCount(), before + 4);
}

TEST_F(GameKindTest, FindReferencedStopsAtTheTopLevelAncestor)
{
    // Two documents under the same root; each names a "target".
    const UINode mine = Plain({}, "mine");
    const UINode widget = Widget(GraphicKind::Rect, {}, Plain(mine.element).element);
    const UINode sibling = Plain(mine.element, "sibling");
    const UINode other = Plain({}, "other");
    const UINode foreign = Plain(other.element, "elsewhere");
    const uint64_t id = UI::StyleHash("sibling");

    EXPECT_EQ(WidgetInternal::FindReferenced(*context, widget.element, id, {}), sibling.element);
    EXPECT_EQ(WidgetInternal::FindReferenced(*context, widget.element, UI::StyleHash("mine"), {}), mine.element);
    EXPECT_FALSE(context->IsValid(
        WidgetInternal::FindReferenced(*context, widget.element, UI::StyleHash("elsewhere"), {})));
    EXPECT_FALSE(context->IsValid(WidgetInternal::FindReferenced(*context, widget.element, 0, foreign.element)));
    // A valid cached handle is kept without searching.
    EXPECT_EQ(WidgetInternal::FindReferenced(*context, widget.element, id, foreign.element), foreign.element);
    // A widget directly under the root is its own top-level element.
    const UINode loose = Widget(GraphicKind::Rect);
    EXPECT_FALSE(context->IsValid(WidgetInternal::FindReferenced(*context, loose.element, id, {})));
}

TEST_F(GameKindTest, ControlsComeOnlyWithTheirMarkers)
{
    const UINode off = Widget(GraphicKind::Image, {{"toggle-on", "false"}, {"click-actions", "a||b|"}});
    ASSERT_NE(State(off)->toggle, nullptr);
    EXPECT_FALSE(State(off)->toggle->on);
    EXPECT_EQ(State(off)->clickActions.size(), 2u);
    EXPECT_TRUE(State(off)->ticking);
    const UINode none = Widget(GraphicKind::Image, {{"toggle-graphic", "x"}, {"toggle-group", "g"}, {"layout", ""}});
    EXPECT_EQ(State(none)->toggle, nullptr);
    EXPECT_EQ(State(none)->layoutGroup, nullptr);
    EXPECT_FALSE(State(none)->ticking);
    // Click actions and a layout group alone give the paint nothing to tick.
    const UINode still = Widget(GraphicKind::Rect, {{"click-actions", "a"}, {"layout", "horizontal"}});
    EXPECT_NE(State(still)->layoutGroup, nullptr);
    EXPECT_FALSE(State(still)->ticking);
    const UINode many = Widget(GraphicKind::Rect, {{"slider-value", "0.5"}, {"layout", "vertical"},
                                                   {"layout-spacing", "4"}, {"fold-root", "r"}});
    EXPECT_NE(State(many)->slider, nullptr);
    EXPECT_NE(State(many)->fold, nullptr);
    EXPECT_TRUE(State(many)->ticking);
    const UINode input = Widget(GraphicKind::Rect, {{"input-text", "t"}, {"transition", "color"}});
    EXPECT_NE(State(input)->textInput, nullptr);
    EXPECT_TRUE(State(input)->ticking);
    many.SetLayoutSpacing(9);
    EXPECT_EQ(State(many)->layoutGroup->spacing, 9);
    Paint();
    EXPECT_TRUE(State(many)->slider->setUp);
    EXPECT_TRUE(State(many)->fold->setUp);
}

TEST_F(GameKindTest, AStateThatDiesTakesItsUserValueWithIt)
{
    const UINode node = Widget(GraphicKind::Text, {{"text", "x"}});
    WidgetState* state = State(node);
    ASSERT_NE(state, nullptr);
    const uint64_t address = context->GetElement(node.element)->userData;

    // Replacing the paint handler destroys the state while the element stays.
    context->GetHandlers(node.element).onPaint = nullptr;
    EXPECT_FALSE(Live(state));
    EXPECT_EQ(context->GetElement(node.element)->userData, 0u);
    // A user value left at a dead state's address (or any other value) is never taken for a state.
    context->SetUserData(node.element, address);
    EXPECT_EQ(WidgetInternal::GetState(*context, node.element), nullptr);
    node.SetText("y");
    EXPECT_EQ(node.GetText(), "y");
    context->SetUserData(node.element, 0);

    // Destroying the element removes its state from the live list at once.
    const UINode gone = Widget(GraphicKind::Image);
    const WidgetState* goneState = State(gone);
    context->DestroyElement(gone.element);
    context->ProcessDestroyQueue();
    EXPECT_FALSE(Live(goneState));
}

TEST(StatePoolTest, BlocksGoBackWhereTheyCameFrom)
{
    // A size that is not a multiple of the block alignment: its blocks are still the pool's, both ways.
    WidgetInternal::StatePool pool(std::pmr::new_delete_resource());
    void* first = pool.allocate(40, 8);
    void* second = pool.allocate(40, 8);
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 48);
    pool.deallocate(second, 40, 8);
    pool.deallocate(first, 40, 8);
    EXPECT_EQ(pool.allocate(40, 8), first);
    EXPECT_EQ(pool.allocate(40, 8), second);
    void* other = pool.allocate(100, 8); // another size: from the upstream resource
    pool.deallocate(other, 100, 8);
}

TEST_F(GameKindTest, DetachAllLeavesTheElementsWithoutWidgets)
{
    const UINode button = Widget(GraphicKind::Image, {{"transition", "color"}, {"color", "ff0000"}});
    const UINode label = Widget(GraphicKind::Text, {{"text", "a"}});
    button.SetEnabled(false);
    WidgetInternal::DetachAll();
    for (const UINode& node : {button, label})
    {
        EXPECT_TRUE(node.IsValid());
        EXPECT_EQ(context->GetElement(node.element)->userData, 0u);
        EXPECT_FALSE(context->GetHandlers(node.element).onPaint);
        EXPECT_EQ(State(node), nullptr);
    }
    EXPECT_TRUE(button.IsEnabled());
    EXPECT_EQ(button.GetWidgetColor().g, 1);
    EXPECT_TRUE(WidgetInternal::LiveStates().empty());
    Paint();
}

TEST_F(GameKindTest, TheGameKindsReplaceTheEngineImageWhileRegistered)
{
    int owner = 0;
    WidgetInternal::RegisterElementKinds(&owner);
    for (std::string_view tag : {"image", "text", "rect"})
    {
        const UI::WidgetDesc* kind = WidgetRegistry::Find(tag);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->category, "Tarnholm");
        EXPECT_EQ(kind->attributeCount, 72u);
    }
    EXPECT_NE(WidgetRegistry::Find("image"), WidgetRegistry::FindBuiltIn("image"));
    WidgetRegistry::UnregisterOwner(&owner);
    EXPECT_EQ(WidgetRegistry::Find("image"), WidgetRegistry::FindBuiltIn("image"));
    EXPECT_EQ(WidgetRegistry::Find("rect"), nullptr);
}
} // namespace
} // namespace Quillfern::GameUITesting

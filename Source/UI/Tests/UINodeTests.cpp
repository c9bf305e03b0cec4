#include "GameUITestSupport.h"
#include "UI/Lang.h"

#include <Quillfern/Core/StringTableAsset.h>

#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <memory>

namespace Quillfern::GameUITesting
{
namespace
{
using WidgetInternal::GraphicKind;

using UINodeTest = GameUIFixture;

TEST_F(UINodeTest, UnusableReferencesDoNothingAndAnswerNeutrally)
{
    const UINode live = Plain();
    UI::Context stray; // a context no window or surface owns
    UI::Context::Create(stray, UI::ContextSettings{}, nullptr, nullptr);
    const UINode strayNode{&stray, stray.GetRoot()};
    const UIPanelRenderer idle; // a panel that never made its surface
    struct Case
    {
        const char* name;
        UINode node;
    };
    const Case cases[] = {
        {"no panel", UINode::Find(nullptr, "x")},
        {"panel without a surface", UINode::Find(&idle, "x")},
        {"missing element", {context, UI::ElementHandle{}}},
        {"context of no surface", strayNode},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UINode& n = c.node;
        EXPECT_FALSE(n.IsValid());
        EXPECT_FALSE(n.IsVisible());
        EXPECT_FALSE(live.IsInside(n) && n.IsInside(live));
        EXPECT_TRUE(n.IsEnabled());
        EXPECT_EQ(n.GetWidth(), 0);
        EXPECT_EQ(n.GetHeight(), 0);
        EXPECT_EQ(n.GetChildCount(), 0);
        EXPECT_EQ(n.MeasureTextWidth(), 0);
        EXPECT_EQ(n.GetText(), "");
        EXPECT_EQ(n.GetWidgetColor().g, 1);
        EXPECT_EQ(n.GetStyle().display, 0);
        EXPECT_EQ(n.GetStyle().pointerEvents, 1);
        EXPECT_FALSE(n.FindChild("a").IsValid());
        EXPECT_FALSE(n.GetParent().IsValid());
        n.SetText("x");
        n.SetVisible(false);
        n.SetWidth(10, 1);
        n.OnClick([] {});
        int visits = 0;
        n.ForEachNode([&visits](UINode) { ++visits; });
        EXPECT_EQ(visits, 0);
    }
    EXPECT_EQ(stray.GetText(stray.GetRoot()), "");
    UI::Context::Destroy(stray);

    // A surface that goes away takes its references with it.
    const UINode gone = Plain();
    ASSERT_TRUE(gone.IsValid());
    UISystem::DestroySurface(surface);
    EXPECT_FALSE(gone.IsValid());
    EXPECT_EQ(gone.GetChildCount(), 0);
}

// The engine's string hash takes each byte as a signed character: a name with bytes above 0x7F hashes
// differently from an unsigned reading, and the lookup must agree with the document's ids.
uint64_t UnsignedFnv(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text)
    {
        hash ^= uint64_t(static_cast<unsigned char>(c));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t SignExtendedFnv(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text)
    {
        hash ^= uint64_t(int64_t(static_cast<signed char>(c)));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

TEST_F(UINodeTest, FindChildSearchesDepthFirstAndNeverTheElementItself)
{
    const UINode top = Plain({}, "same");
    const UINode first = Plain(top.element, "first");
    const UINode grandchild = Plain(first.element, "target");
    const UINode later = Plain(top.element, "target");
    const UINode accented = Plain(later.element);
    context->SetId(accented.element, SignExtendedFnv("gr\xc3\xbcn"));

    EXPECT_EQ(top.FindChild("target").element, grandchild.element); // before the parent's later sibling
    EXPECT_FALSE(top.FindChild("same").IsValid());                  // the element itself is not compared
    EXPECT_EQ(top.FindChild("gr\xc3\xbcn").element, accented.element);
    context->SetId(accented.element, UnsignedFnv("gr\xc3\xbcn"));
    EXPECT_FALSE(top.FindChild("gr\xc3\xbcn").IsValid());
    const UINode missing = top.FindChild("nothing");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.context, context); // the context stays
    EXPECT_EQ(grandchild.GetParent().element, first.element);
    const UINode root{context, context->GetRoot()};
    EXPECT_FALSE(root.GetParent().IsValid());
    EXPECT_TRUE(grandchild.IsInside(top));
    EXPECT_TRUE(top.IsInside(top));
    EXPECT_FALSE(top.IsInside(grandchild));
}

TEST_F(UINodeTest, SetTextExpandsTabsOnlyForTextWidgetsAndSkipsEqualText)
{
    const UINode label = Widget(GraphicKind::Text);
    WidgetInternal::WidgetState* state = State(label);
    ASSERT_NE(state, nullptr);
    label.SetText("a\tb");
    EXPECT_EQ(label.GetText(), "a    b");
    EXPECT_EQ(context->GetText(label.element), "a    b");
    EXPECT_TRUE(state->refitRequested);
    state->refitRequested = false;
    label.SetText("a\tb"); // the same text once expanded: nothing changes
    EXPECT_FALSE(state->refitRequested);

    const UINode plain = Plain();
    plain.SetText("a\tb");
    EXPECT_EQ(plain.GetText(), "a\tb");
    EXPECT_EQ(plain.MeasureTextWidth(), 0); // no text widget, nothing to measure
}

TEST_F(UINodeTest, SetWidthKeepsTheAnchoredPointInPlace)
{
    struct Case
    {
        const char* name;
        bool pixels;
        float anchor;
        float margin;
    };
    const Case cases[] = {
        {"right edge", true, 1, -20}, {"centre", true, 0.5f, -10}, {"left edge", true, 0, 0}, {"auto width", false, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UINode box = Plain();
        UI::Style style = box.GetStyle();
        style.width = c.pixels ? Px(80) : UI::Length{};
        box.SetStyle(style);
        box.SetWidth(100, c.anchor);
        EXPECT_FLOAT_EQ(box.GetStyle().margin.left, c.margin);
        EXPECT_EQ(box.GetWidth(), 100);
    }
}

TEST_F(UINodeTest, ChildrenSkipThePictureChild)
{
    SpriteAsset sprite;
    const UINode image = Widget(GraphicKind::Image);
    for (int i = 0; i < 3; ++i)
        Plain(image.element, "c" + std::to_string(i));
    image.SetImage(0); // no picture yet and none to show: no child made
    EXPECT_FALSE(context->IsValid(State(image)->internalChild));
    EXPECT_EQ(context->GetElement(image.element)->firstChild, image.FindChild("c0").element.index);
    image.SetImage(sprite.GetHandle());
    const WidgetInternal::WidgetState* state = State(image);
    ASSERT_TRUE(context->IsValid(state->internalChild));
    EXPECT_EQ(context->GetElement(image.element)->firstChild, state->internalChild.index); // painted beneath
    EXPECT_EQ(image.GetChildCount(), 3);
    EXPECT_EQ(image.GetChild(0).element, image.FindChild("c0").element);
    EXPECT_FALSE(image.GetChild(3).IsValid());
}

TEST_F(UINodeTest, StackChildrenFitsTheContainerAboutItsAlignedPoint)
{
    const UINode column = Plain();
    SetBox(column, 200, 100);
    const float heights[] = {20, 30};
    for (float h : heights)
        SetBox(Plain(column.element), 50, h);
    const UINode hidden = Plain(column.element);
    SetBox(hidden, 50, 40);
    hidden.SetVisible(false);

    StackLayout layout;
    layout.left = 4;
    layout.right = 6;
    layout.top = 5;
    layout.bottom = 5;
    layout.spacing = 10;
    layout.stretchWidth = true;
    layout.align = 0.5f;
    layout.fitContainer = true;
    column.StackChildren(layout);
    // 20 + 10 + 30 + 5 + 5 = 70: the centre stays at 50, so the top moves down by 15.
    EXPECT_FLOAT_EQ(column.GetStyle().height.value, 70);
    EXPECT_FLOAT_EQ(column.GetStyle().margin.top, 15);
    EXPECT_FLOAT_EQ(column.GetChild(0).GetStyle().margin.top, 5);
    EXPECT_FLOAT_EQ(column.GetChild(1).GetStyle().margin.top, 35);
    EXPECT_FLOAT_EQ(column.GetChild(1).GetStyle().margin.left, 4);
    EXPECT_FLOAT_EQ(column.GetChild(1).GetWidth(), 190);
    EXPECT_FLOAT_EQ(hidden.GetStyle().margin.top, 0);

    // Without fitting, the free space is shared out by align.
    const UINode row = Plain();
    SetBox(row, 200, 100);
    SetBox(Plain(row.element), 50, 20);
    layout.fitContainer = false;
    layout.spacing = 0;
    row.StackChildren(layout);
    EXPECT_FLOAT_EQ(row.GetChild(0).GetStyle().margin.top, 5 + (100 - 10 - 20) * 0.5f);
    EXPECT_FLOAT_EQ(row.GetStyle().height.value, 100);
}

TEST_F(UINodeTest, ForEachNodeVisitsTextWidgetsInsideAndToleratesAnEmptyFunction)
{
    const UINode panel = Plain();
    const UINode inside = Widget(GraphicKind::Text, {}, panel.element);
    Widget(GraphicKind::Image, {}, panel.element);
    const UINode outside = Widget(GraphicKind::Text); // outside the panel
    std::vector<UI::ElementHandle> seen;
    panel.ForEachNode([&seen](UINode node) { seen.push_back(node.element); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], inside.element);

    // A callback that destroys a widget the walk has not reached yet: it is not visited.
    int visits = 0;
    const UINode everything{context, context->GetRoot()};
    everything.ForEachNode([&](UINode node) {
        ++visits;
        EXPECT_EQ(node.element, inside.element);
        context->DestroyElement(outside.element);
    });
    EXPECT_EQ(visits, 1);

    const UINode root{context, context->GetRoot()};
    EXPECT_NO_THROW(root.ForEachNode({}));
}

TEST_F(UINodeTest, TranslateRewritesTheKeysInTextWidgetsUnderTheRootOnly)
{
    StringTableAsset table;
    std::string error;
    ASSERT_TRUE(table.Parse("key,en,ru,zh\nmenu_play,Play,Играть,\nmenu_quit,Quit,,\n", error)) << error;
    const UINode panel = Plain();
    const UINode twice = Widget(GraphicKind::Text, {}, panel.element);
    const UINode noRussian = Widget(GraphicKind::Text, {}, panel.element);
    const UINode outside = Widget(GraphicKind::Text);
    twice.SetText("menu_play / menu_play");
    noRussian.SetText("menu_quit");
    outside.SetText("menu_play");

    Lang::Translate(panel); // no table yet: nothing changes
    EXPECT_EQ(twice.GetText(), "menu_play / menu_play");

    Lang::SetStringTable(&table);
    Lang::SetLanguage(Language::Russian);
    Lang::Translate(panel);
    Lang::SetStringTable(nullptr);
    Lang::SetLanguage(Language::English);
    EXPECT_EQ(twice.GetText(), "Играть / Играть");
    EXPECT_EQ(noRussian.GetText(), "menu_quit"); // an empty translation keeps the key: no English here
    EXPECT_EQ(outside.GetText(), "menu_play");
}

TEST_F(UINodeTest, OnClickLeavesASelectableWidgetToItsInteractableFlag)
{
    const UINode button = Widget(GraphicKind::Image, {{"transition", "color"}});
    button.SetEnabled(false);
    int clicks = 0;
    button.OnClick([&clicks] { ++clicks; });
    EXPECT_EQ(context->GetElement(button.element)->flags & UI::ElementFlags::Interactive, 0);
    EXPECT_FALSE(button.IsEnabled());

    const UINode plain = Plain();
    context->SetInteractive(plain.element, false);
    plain.OnClick([&clicks] { ++clicks; });
    EXPECT_NE(context->GetElement(plain.element)->flags & UI::ElementFlags::Interactive, 0);
    context->GetHandlers(plain.element).onClick();
    EXPECT_EQ(clicks, 1);
}

TEST_F(UINodeTest, FillAmountIsClampedAndImageCallsNeedAnImageWidget)
{
    const UINode image = Widget(GraphicKind::Image, {{"type", "filled"}});
    image.SetFillAmount(1.5f);
    EXPECT_EQ(State(image)->fillAmount, 1);
    image.SetFillAmount(-1);
    EXPECT_EQ(State(image)->fillAmount, 0);

    const UINode text = Widget(GraphicKind::Text);
    text.SetFillAmount(0.5f);
    EXPECT_EQ(State(text)->fillAmount, 1);
    text.SetWidgetColor({1, 0, 0, 1});
    EXPECT_EQ(text.GetWidgetColor().g, 0);
    image.SetWidgetColor({0, 0, 1, 0.5f});
    const UINode copy = Widget(GraphicKind::Image);
    copy.CopyImage(image);
    EXPECT_EQ(State(copy)->fillMethod, 1);
    EXPECT_EQ(copy.GetWidgetColor().a, 0.5f);
}
} // namespace
} // namespace Quillfern::GameUITesting

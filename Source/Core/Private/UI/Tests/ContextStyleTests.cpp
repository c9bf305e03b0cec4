// Style resolution: rule order and specificity, pseudo state with state inheritance, the inherited text
// properties and what a change marks; a randomised check that resolving after many mutations gives what a
// fresh copy of the final tree gives.
#include "../ContextState.h"

#include <Quillfern/Core/UIContext.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
Color Rgb(float r, float g, float b) { return Color{r, g, b, 1}; }

struct StyleFixture : ::testing::Test
{
    Context context;
    void SetUp() override { Context::Create(context, ContextSettings{}, nullptr, nullptr); }

    ElementHandle Child(ElementHandle parent, std::string_view cls = {}, std::string_view id = {})
    {
        const ElementHandle e = context.CreateElement();
        context.AppendChild(parent, e);
        if (!cls.empty())
            context.AddClass(e, StyleHash(cls));
        if (!id.empty())
            context.SetId(e, StyleHash(id));
        return e;
    }
    void Set(ElementHandle e, std::string_view property, std::string_view value)
    {
        Style style = context.GetStyle(e);
        StyleSheet::SetProperty(style, StyleHash(property), value, nullptr);
        context.SetStyle(e, style);
    }
    Color Background(ElementHandle e) { return context.GetComputedStyle(e).background.color; }
};

TEST_F(StyleFixture, IdBeatsClassInEitherSheetOrderAndLaterSheetsWinTies)
{
    const char* classRule = ".c { background-color: #ff0000; }";
    const char* idRule = "#x { background-color: #00ff00; }";
    for (bool idFirst : {false, true})
    {
        SCOPED_TRACE(idFirst ? "id sheet first" : "class sheet first");
        context.ClearStyleSheets();
        context.AddStyleSheet(1, idFirst ? idRule : classRule);
        context.AddStyleSheet(2, idFirst ? classRule : idRule);
        const ElementHandle e = Child(context.GetRoot(), "c", "x");
        EXPECT_EQ(Background(e), Rgb(0, 1, 0));
    }
    context.ClearStyleSheets();
    const ElementHandle e = Child(context.GetRoot(), "c");
    EXPECT_TRUE(context.AddStyleSheet(1, ".c { background-color: #ff0000; }"));
    EXPECT_TRUE(context.AddStyleSheet(2, ".c { background-color: #0000ff; }"));
    EXPECT_FALSE(context.AddStyleSheet(1, ".c { background-color: #00ff00; }"));
    EXPECT_EQ(Background(e), Rgb(0, 0, 1));
    EXPECT_EQ(context.GetLoadedSheets().size(), 2u);
}

TEST_F(StyleFixture, RulesOverrideTheBaseStyle)
{
    context.AddStyleSheetText(".w { width: 200px; }");
    const ElementHandle e = Child(context.GetRoot(), "w");
    Set(e, "width", "100px");
    EXPECT_EQ(context.GetComputedStyle(e).width.value, 200.0f);
    context.RemoveClass(e, StyleHash("w"));
    EXPECT_EQ(context.GetComputedStyle(e).width.value, 100.0f);
}

TEST_F(StyleFixture, PseudoStatesAndStateInheritance)
{
    context.AddStyleSheetText(".b:hover { background-color: #ff0000; } .b:focus { background-color: #00ff00; }"
                              ".b:drop { background-color: #0000ff; } .b:active { background-color: #ffff00; }");
    const ElementHandle parent = Child(context.GetRoot(), "b");
    const ElementHandle child = Child(parent, "b");
    const ElementHandle grandchild = Child(child, "b");
    context.SetInheritsState(child, true);
    context.SetInheritsState(grandchild, true);
    const Color none = Background(child);

    context.SetStateFlags(parent, ElementFlags::Hover, true);
    EXPECT_EQ(Background(child), Rgb(1, 0, 0));
    EXPECT_EQ(Background(grandchild), Rgb(1, 0, 0));
    context.SetStateFlags(parent, ElementFlags::Active, true);
    EXPECT_EQ(Background(grandchild), Rgb(1, 1, 0));
    context.SetStateFlags(parent, ElementFlags::Hover | ElementFlags::Active, false);
    EXPECT_EQ(Background(child), none);
    EXPECT_EQ(Background(grandchild), none);

    // Focus and drop are the element's own; focus wins over hover, drop over both.
    context.SetStateFlags(parent, ElementFlags::Focus, true);
    EXPECT_EQ(Background(child), none);
    context.SetStateFlags(child, ElementFlags::Hover | ElementFlags::Focus, true);
    EXPECT_EQ(Background(child), Rgb(0, 1, 0));
    context.SetStateFlags(child, ElementFlags::DropTarget, true);
    EXPECT_EQ(Background(child), Rgb(0, 0, 1));

    // A child that stops inheriting state stops following its parent.
    context.SetStateFlags(child, ElementFlags::Hover | ElementFlags::Focus | ElementFlags::DropTarget, false);
    context.SetStateFlags(parent, ElementFlags::Hover, true);
    EXPECT_EQ(Background(grandchild), Rgb(1, 0, 0));
    context.SetInheritsState(child, false);
    EXPECT_EQ(Background(child), none);
    EXPECT_EQ(Background(grandchild), none); // the chain stops at the first parent that does not inherit
}

TEST_F(StyleFixture, FontSizeInheritsAndScalesWithItsParent)
{
    const ElementHandle big = Child(context.GetRoot());
    const ElementHandle small = Child(context.GetRoot());
    Set(big, "font-size", "20px");
    Set(small, "font-size", "10px");
    const ElementHandle e = Child(big);
    Set(e, "font-size", "1.5em");
    const ElementHandle plain = Child(e);
    EXPECT_EQ(context.GetComputedStyle(e).fontSize.value, 30.0f);
    EXPECT_EQ(context.GetComputedStyle(e).fontSize.unit, uint8_t(LengthUnit::Px));
    EXPECT_EQ(context.GetComputedStyle(plain).fontSize.value, 30.0f);
    context.AppendChild(small, e);
    EXPECT_EQ(context.GetComputedStyle(e).fontSize.value, 15.0f);
    EXPECT_EQ(context.GetComputedStyle(plain).fontSize.value, 15.0f);
}

// Fault: reading the deepest element of a long chain resolved its dirty ancestors by recursion, one frame
// per level, and a chain of 10,000 elements overflowed the call stack.
TEST_F(StyleFixture, DeepChainResolvesWithoutExhaustingTheStack)
{
    // Built from the leaf up, so that each link marks a short ancestor chain.
    const ElementHandle leaf = context.CreateElement();
    ElementHandle top = leaf;
    for (int i = 0; i < 30000; ++i)
    {
        const ElementHandle parent = context.CreateElement();
        context.AppendChild(parent, top);
        top = parent;
    }
    context.AppendChild(context.GetRoot(), top);
    Set(context.GetRoot(), "font-size", "20px");
    EXPECT_EQ(context.GetComputedStyle(leaf).fontSize.value, 20.0f);
    Set(context.GetRoot(), "font-size", "12px");
    context.ProcessRestyleQueue();
    EXPECT_EQ(context.GetComputedStyle(leaf).fontSize.value, 12.0f);
    context.DestroyChildren(context.GetRoot());
    EXPECT_EQ(context.GetElementCount(), 0u);
}

TEST_F(StyleFixture, DefaultsWithoutRulesAndColourOnlyChangesKeepLayout)
{
    const ElementHandle parent = Child(context.GetRoot());
    const ElementHandle child = Child(parent);
    const Style& computed = context.GetComputedStyle(child);
    EXPECT_EQ(computed.fontSize.value, 16.0f);
    EXPECT_EQ(computed.color, Rgb(1, 1, 1));
    EXPECT_EQ(computed.fontWeight, 400);
    EXPECT_EQ(computed.fontFamily, 0u);
    EXPECT_EQ(computed.textOutlineColor, (Color{0, 0, 0, 1}));
    EXPECT_EQ(computed.lineHeight.unit, uint8_t(LengthUnit::Auto));

    Set(child, "width", "5px"); // the child sets no colour of its own
    context.GetComputedStyle(child);
    context.state->nodes[child.index].flags &= uint16_t(~ElementFlags::LayoutDirty);
    const StyleStats before = context.GetStyleStats();
    Set(parent, "color", "#ff0000");
    EXPECT_EQ(context.GetComputedStyle(child).color, Rgb(1, 0, 0));
    EXPECT_EQ(context.GetElement(child)->flags & ElementFlags::LayoutDirty, 0);
    // The child was re-inherited, not matched again.
    EXPECT_EQ(context.GetStyleStats().fullResolves, before.fullResolves + 1);
}

TEST_F(StyleFixture, VariablesAndThemeRestyle)
{
    context.AddStyleSheetText(".v { background-color: var(--accent); }");
    const ElementHandle e = Child(context.GetRoot(), "v");
    context.SetStyleVariable(StyleHash("--accent"), "#00ff00");
    EXPECT_EQ(Background(e), Rgb(0, 1, 0));
    context.SetStyleVariable(StyleHash("--accent"), "#0000ff");
    EXPECT_EQ(Background(e), Rgb(0, 0, 1));
    EXPECT_EQ(context.GetThemeColor(StyleHash("--accent"), Rgb(0, 0, 0)), Rgb(0, 0, 1));
    EXPECT_EQ(context.GetThemeNumber(StyleHash("--missing"), 7.0f), 7.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Randomised: whatever order mutations and reads come in, the result equals a fresh resolution.

const char* const kRandomSheet = R"(
.a { color: #ff0000; width: 10px; }
.b { font-size: 1.5em; background-color: #112233; }
.c { letter-spacing: 2px; font-weight: 700; }
.a.b { line-height: 20px; }
#i1 { color: #00ff00; font-size: 12px; }
#i2 { text-outline-width: 1px; text-outline-color: #0000ff; }
t1 { font-style: italic; }
t2 .a { height: 5px; }
.a:hover { color: #ffff00; font-size: 150%; }
.b:active { background-color: #ff00ff; font-weight: 300; }
.c:focus { color: #abcdef; }
:hover { opacity: 0.5; }
.d:drop { font-size: 30px; }
)";

const char* const kClasses[] = {"a", "b", "c", "d"};
const char* const kIds[] = {"", "i1", "i2"};
const char* const kTags[] = {"", "t1", "t2"};

struct RandomTree
{
    Context& context;
    std::mt19937& random;
    std::vector<ElementHandle> live;

    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); }
    ElementHandle AnyLive() { return live[Pick(uint32_t(live.size()))]; }

    void Prune()
    {
        std::erase_if(live, [this](ElementHandle h) { return !context.IsValid(h); });
    }

    void Mutate()
    {
        const ElementHandle e = AnyLive();
        switch (Pick(14))
        {
        case 0:
        case 1:
        {
            const ElementHandle n = context.CreateElement();
            live.push_back(n);
            context.AppendChild(AnyLive(), n);
            break;
        }
        case 2:
            context.AppendChild(AnyLive(), e);
            break;
        case 3:
            if (live.size() > 8 && e != context.GetRoot())
            {
                context.DestroyElement(e);
                Prune();
            }
            break;
        case 4:
            context.AddClass(e, StyleHash(kClasses[Pick(4)]));
            break;
        case 5:
            context.RemoveClass(e, StyleHash(kClasses[Pick(4)]));
            break;
        case 6:
            context.SetId(e, StyleHash(kIds[Pick(3)]) * (Pick(3) != 0));
            break;
        case 7:
            context.SetTag(e, Pick(3) == 0 ? 0 : StyleHash(kTags[Pick(3)]));
            break;
        case 8:
        {
            static const char* const kProps[][2] = {{"color", "#336699"}, {"font-size", "2em"}, {"font-size", "9px"},
                                                     {"color", "unset"},  {"font-size", "unset"}, {"width", "3px"},
                                                     {"font-weight", "bold"}, {"line-height", "1.2"}};
            Style style = context.GetStyle(e);
            const auto& p = kProps[Pick(8)];
            StyleSheet::SetProperty(style, StyleHash(p[0]), p[1], nullptr);
            context.SetStyle(e, style);
            break;
        }
        case 9:
        case 10:
        {
            const uint16_t bits[] = {ElementFlags::Hover, ElementFlags::Active, ElementFlags::Focus,
                                     ElementFlags::DropTarget};
            context.SetStateFlags(e, bits[Pick(4)], Pick(2) == 0);
            break;
        }
        case 11:
            context.SetInheritsState(e, Pick(2) == 0);
            break;
        case 12:
            context.GetComputedStyle(AnyLive()); // a read in between leaves a partly resolved tree
            break;
        default:
            if (Pick(8) == 0)
                context.SetStyleVariable(StyleHash("--unused"), Pick(2) ? "1" : "2");
            else
                context.ResolveStyle(AnyLive().index);
            break;
        }
    }
};

// Rebuilds the live part of a context in a fresh one: same sheet, same structure and per-element inputs.
void CopyTree(Context& from, Context& to, std::vector<std::pair<ElementHandle, ElementHandle>>& pairs)
{
    ContextState& s = *from.state;
    std::vector<ElementHandle> mapped(s.nodes.size());
    std::vector<uint8_t> isFree(s.nodes.size(), 0);
    for (uint32_t index : s.freeElements)
        isFree[index] = 1;
    mapped[s.root] = to.GetRoot();
    for (uint32_t i = 0; i < s.nodes.size(); ++i)
        if (!isFree[i] && i != s.root)
            mapped[i] = to.CreateElement();
    // Parents are appended before their children's siblings are: walk each tree from its top.
    std::vector<uint32_t> stack;
    for (uint32_t i = 0; i < s.nodes.size(); ++i)
        if (!isFree[i] && s.nodes[i].parent == NoIndex)
            stack.push_back(i);
    while (!stack.empty())
    {
        const uint32_t i = stack.back();
        stack.pop_back();
        const ElementNode& node = s.nodes[i];
        const ElementHandle h = mapped[i];
        for (uint8_t c = 0; c < node.classCount; ++c)
            to.AddClass(h, node.classHashes[c]);
        to.SetId(h, node.idHash);
        to.SetTag(h, node.tagHash);
        to.SetStyle(h, s.baseStyles[i]);
        to.SetInheritsState(h, (node.flags & ElementFlags::InheritsState) != 0);
        to.SetStateFlags(h, node.flags & (ElementFlags::Hover | ElementFlags::Active | ElementFlags::Focus |
                                          ElementFlags::DropTarget), true);
        for (uint32_t c = node.firstChild; c != NoIndex; c = s.nodes[c].nextSibling)
        {
            to.AppendChild(h, mapped[c]);
            stack.push_back(c);
        }
        pairs.push_back({from.HandleFromIndex(i), h});
    }
}

TEST(StyleRandomised, ResolutionAfterMutationsEqualsAFreshResolution)
{
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        Context context;
        Context::Create(context, ContextSettings{}, nullptr, nullptr);
        context.AddStyleSheet(1, kRandomSheet);
        RandomTree tree{context, random, {context.GetRoot()}};
        for (int i = 0; i < 400; ++i)
            tree.Mutate();

        Context fresh;
        Context::Create(fresh, ContextSettings{}, nullptr, nullptr);
        fresh.AddStyleSheet(1, kRandomSheet);
        fresh.SetStyleVariable(StyleHash("--unused"), std::string(context.GetStyleEnvironment().GetVariable(StyleHash("--unused"))));
        std::vector<std::pair<ElementHandle, ElementHandle>> pairs;
        CopyTree(context, fresh, pairs);
        std::shuffle(pairs.begin(), pairs.end(), random);
        for (const auto& [mutated, copy] : pairs)
        {
            const Style& got = context.GetComputedStyle(mutated);
            const Style& expected = fresh.GetComputedStyle(copy);
            ASSERT_TRUE(got == expected) << "element " << mutated.index;
        }
    }
}
} // namespace

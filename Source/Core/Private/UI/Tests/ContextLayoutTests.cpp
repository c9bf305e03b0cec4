// Element text and the flex layout: text records and their measure cache, the freeze loop, edge rounding,
// justify and align, absolute placement, scroll clamping and notifications; and a randomised check that
// incremental layouts after many mutations give exactly the rectangles of a fresh context.
#include "../ContextState.h"
#include "StyleTestSupport.h"

#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
// Text of n bytes is n half-size-wide cells, broken at the line width when wrapping: exact numbers.
class GridFontSystem final : public IFontSystem
{
public:
    static Vec2 Size(const TextLayoutRequest& request)
    {
        const float cell = request.size * 0.5f;
        const float n = float(request.textLength);
        if (n == 0)
            return {0, request.size};
        float perLine = n;
        if (request.overflow == 0 && request.maxWidth > 0)
            perLine = std::max(1.0f, std::floor(request.maxWidth / cell));
        const float lines = std::ceil(n / perLine);
        return {std::min(n, perLine) * cell, lines * request.size};
    }
    bool Layout(const TextLayoutRequest& request, TextLayout& out) override
    {
        ++layouts;
        const Vec2 size = Size(request);
        out.width = size.x;
        out.height = size.y;
        return true;
    }
    Vec2 LayoutScratch(const TextLayoutRequest& request) override
    {
        ++scratches;
        return Size(request);
    }
    float GetLineHeight(uint64_t, float pixelSize) override { return pixelSize; }
    bool GetFaceInfo(uint64_t, FaceInfo&) override { return false; }
    bool GetAtlas(AtlasInfo&) override { return false; }
    uint32_t GetAtlasRevision() override { return 1; }
    uint32_t GetGeneration() override { return generation; }
    FontStats GetStats() override { return {}; }
    void ResetStats() override {}

    uint32_t layouts = 0;
    uint32_t scratches = 0;
    uint32_t generation = 1;
};

struct LayoutHarness
{
    GridFontSystem fonts;
    Context context;
    void Create(int32_t w, int32_t h, float scale)
    {
        ContextSettings settings;
        settings.viewportWidth = w;
        settings.viewportHeight = h;
        settings.scale = scale;
        Context::Create(context, settings, &fonts, nullptr);
    }
    ElementHandle Child(ElementHandle parent, std::string_view declarations = {})
    {
        const ElementHandle e = context.CreateElement();
        context.AppendChild(parent, e);
        if (!declarations.empty())
            StyleTesting::ApplyDeclarations(context, e, declarations);
        return e;
    }
    void Frame()
    {
        context.RefreshText();
        context.LayoutIfPending();
        context.NotifyScrolls();
    }
    LayoutRect Border(ElementHandle e) { return context.GetLayout(e).border; }
};

struct LayoutFixture : ::testing::Test, LayoutHarness
{
    void SetUp() override { Create(400, 300, 1.0f); }
};

TEST_F(LayoutFixture, GrowFreezesAtTheMaximumAndGivesTheRestToTheOthers)
{
    const ElementHandle row = Child(context.GetRoot(), "flex-direction: row; width: 400px; height: 50px");
    const ElementHandle a = Child(row, "flex-grow: 1");
    const ElementHandle b = Child(row, "flex-grow: 3");
    Frame();
    EXPECT_EQ(Border(a).width, 100);
    EXPECT_EQ(Border(b).width, 300);
    EXPECT_EQ(Border(b).x, 100);
    StyleTesting::ApplyDeclarations(context, b, "max-width: 200px");
    Frame();
    EXPECT_EQ(Border(a).width, 200);
    EXPECT_EQ(Border(b).width, 200);
}

TEST_F(LayoutFixture, ShrinkAndTheHalfPixelDeadBand)
{
    const ElementHandle row = Child(context.GetRoot(), "flex-direction: row; width: 100px; height: 10px");
    const ElementHandle a = Child(row, "width: 80px");
    const ElementHandle b = Child(row, "width: 40px; flex-shrink: 0");
    Frame();
    EXPECT_EQ(Border(b).width, 40); // flex-shrink 0 keeps its base
    EXPECT_EQ(Border(a).width, 60);
    // Bases within half a pixel of the space: nothing flexes.
    StyleTesting::ApplyDeclarations(context, a, "width: 60.4px; flex-grow: 1");
    Frame();
    EXPECT_FLOAT_EQ(Border(a).width, 60.4f);
}

TEST_F(LayoutFixture, EdgesRoundToWholePixelsAndKeepTheirSign)
{
    struct Case
    {
        float scale;
        const char* declarations;
        float left;     // content x minus border x (padding + border)
        float marginX;  // border x minus margin x
    } cases[] = {
        {1.0f, "padding: 0.2px; margin: -0.2px", 1, -1},
        {1.0f, "padding: 0px; margin: 0px", 0, 0},
        {1.5f, "margin: 3px", 0, 5},
        {2.0f, "padding: 1.3px; border-width: 1px", 5, 0},
    };
    for (const Case& c : cases)
    {
        Create(400, 300, c.scale);
        const ElementHandle column = Child(context.GetRoot(), "flex-direction: column");
        const ElementHandle e = Child(column, c.declarations);
        Frame();
        const LayoutBox& box = context.GetLayout(e);
        EXPECT_EQ(box.content.x - box.border.x, c.left) << c.declarations;
        EXPECT_EQ(box.border.x - box.margin.x, c.marginX) << c.declarations;
    }
}

TEST_F(LayoutFixture, OwnSizesPercentReferencesAndTheRoot)
{
    StyleTesting::ApplyDeclarations(context, context.GetRoot(), "width: 50px; height: 20px; flex-direction: column");
    const ElementHandle narrow = Child(context.GetRoot(), "width: 4px; padding: 5px; align-self: flex-start");
    const ElementHandle half = Child(context.GetRoot(), "width: 50%; height: 10px");
    const ElementHandle box = Child(context.GetRoot(), "flex-direction: column; align-self: flex-start");
    const ElementHandle inner = Child(box, "width: 50%; height: 10px"); // percent against an indefinite width
    const ElementHandle innerText = Child(inner);
    context.SetText(innerText, "abcd");
    Frame();
    EXPECT_EQ(Border(context.GetRoot()).width, 400); // the root is the viewport whatever its width
    EXPECT_EQ(Border(context.GetRoot()).height, 300);
    EXPECT_EQ(Border(narrow).width, 10); // never narrower than its inset
    EXPECT_EQ(Border(half).width, 200);
    EXPECT_EQ(Border(inner).width, 32); // behaves as auto: four 8-pixel cells of text
}

TEST_F(LayoutFixture, JustifyTable)
{
    struct Case
    {
        const char* justify;
        float x[3];
    } cases[] = {
        {"space-between", {0, 125, 250}},
        {"space-around", {25, 125, 225}},
        {"center", {75, 125, 175}},
        {"flex-end", {150, 200, 250}},
        {"flex-start", {0, 50, 100}},
    };
    for (const Case& c : cases)
    {
        Create(400, 300, 1.0f);
        const ElementHandle row =
            Child(context.GetRoot(), std::string("flex-direction: row; width: 320px; height: 40px; padding: 10px; "
                                                 "justify-content: ") + c.justify);
        ElementHandle items[3];
        for (ElementHandle& item : items)
            item = Child(row, "width: 50px; flex-shrink: 0");
        Frame();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Border(items[i]).x - 10, c.x[i]) << c.justify << " " << i;
    }
    Create(400, 300, 1.0f);
    const ElementHandle row = Child(context.GetRoot(), "width: 300px; justify-content: space-between");
    const ElementHandle single = Child(row, "width: 50px");
    Frame();
    EXPECT_EQ(Border(single).x, 0);
}

TEST_F(LayoutFixture, AlignTableInARow)
{
    const ElementHandle row = Child(context.GetRoot(), "flex-direction: row; height: 100px; align-items: stretch");
    const ElementHandle stretched = Child(row, "width: 10px");
    const ElementHandle centred = Child(row, "width: 10px; height: 20px; align-self: center");
    const ElementHandle end = Child(row, "width: 10px; height: 20px; align-self: flex-end; margin: 0px 0px 5px 0px");
    const ElementHandle start = Child(row, "width: 10px; height: 20px; align-self: flex-start");
    Frame();
    EXPECT_EQ(Border(stretched).height, 100);
    EXPECT_EQ(Border(centred).y, 40);
    EXPECT_EQ(Border(centred).height, 20);
    EXPECT_EQ(Border(end).y, 75);
    EXPECT_EQ(Border(start).y, 0);
}

TEST_F(LayoutFixture, StretchLaterFillsAContentSizedCross)
{
    // The row's height comes from its tallest child; the other children stretch to it afterwards.
    const ElementHandle column = Child(context.GetRoot(), "flex-direction: column; align-items: flex-start");
    const ElementHandle row = Child(column, "flex-direction: row");
    const ElementHandle tall = Child(row, "width: 10px; height: 60px");
    const ElementHandle filler = Child(row, "width: 10px");
    Frame();
    EXPECT_EQ(Border(row).height, 60);
    EXPECT_EQ(Border(tall).height, 60);
    EXPECT_EQ(Border(filler).height, 60);
}

TEST_F(LayoutFixture, AbsoluteChildrenSitAgainstThePaddingBox)
{
    const ElementHandle panel = Child(context.GetRoot(), "width: 220px; height: 100px; padding: 10px; "
                                                         "flex-direction: column; align-self: flex-start");
    const ElementHandle flow = Child(panel, "height: 30px");
    const ElementHandle both = Child(panel, "position: absolute; left: 10px; right: 10px; height: 5px");
    const ElementHandle right = Child(panel, "position: absolute; right: 10px; width: 50px; height: 5px");
    const ElementHandle autoLeft = Child(panel, "position: absolute; left: auto; width: 50px; height: 5px");
    const ElementHandle relative = Child(panel, "position: relative; left: 30px; height: 5px");
    Frame();
    const float padX = context.GetLayout(panel).padding.x;
    EXPECT_EQ(Border(both).x, padX + 10);
    EXPECT_EQ(Border(both).width, 200); // padding box 220 wide minus the two offsets
    EXPECT_EQ(Border(right).x, padX + 160);
    EXPECT_EQ(Border(autoLeft).x, padX);
    EXPECT_EQ(Border(relative).x, 10); // offsets don't move in-flow children
    EXPECT_EQ(Border(relative).y, 40); // and absolute ones take no room in the flow
    EXPECT_EQ(Border(flow).y, 10);
    EXPECT_EQ(Border(panel).height, 100);
}

TEST_F(LayoutFixture, AbsoluteChildrenAddNothingAndProbesSkipThem)
{
    const ElementHandle row = Child(context.GetRoot(), "flex-direction: row; align-self: flex-start");
    const ElementHandle holder = Child(row, "flex-direction: column");
    Child(holder, "width: 30px; height: 10px");
    const ElementHandle absolute = Child(holder, "position: absolute; width: 500px; height: 500px");
    Frame();
    EXPECT_EQ(Border(holder).width, 30);
    EXPECT_EQ(Border(absolute).width, 500);
}

TEST_F(LayoutFixture, ScrollContainerClampsAndIgnoresJustifyWhileOverflowing)
{
    const ElementHandle scroller = Child(context.GetRoot(), "flex-direction: column; height: 100px; overflow: scroll; "
                                                            "justify-content: center; align-self: flex-start; width: 50px");
    ElementHandle items[5];
    for (ElementHandle& item : items)
        item = Child(scroller, "height: 50px");
    uint32_t notices = 0;
    Vec2 reported{};
    context.GetHandlers(scroller).onScroll = [&](Vec2 offset) {
        ++notices;
        reported = offset;
    };
    context.state->nodes[scroller.index].scrollOffset[1] = 400;
    Frame();
    const ElementNode* node = context.GetElement(scroller);
    EXPECT_EQ(node->maxScroll[1], 150);
    EXPECT_EQ(node->scrollOffset[1], 150);
    EXPECT_EQ(Border(items[0]).y, -150); // no shrinking, no centring, moved up by the offset
    EXPECT_EQ(notices, 1u);
    EXPECT_EQ(reported.y, 150);
    // Arranged again without a change: not reported again.
    context.SetVisible(items[4], true);
    context.state->MarkLayoutDirty(scroller.index);
    Frame();
    EXPECT_EQ(notices, 1u);
    context.SetScrollOffset(scroller, Vec2{-5, 1000});
    EXPECT_EQ(node->scrollOffset[0], 0);
    EXPECT_EQ(node->scrollOffset[1], 150);
    context.SetScrollOffset(scroller, Vec2{0, 20});
    Frame();
    EXPECT_EQ(notices, 2u);
    EXPECT_EQ(Border(items[0]).y, -20);
    // An offset that is not a number (from a caller's division by zero) scrolls to the start instead of
    // turning every rectangle below into NaN, whether it is set through the setter or found when arranging.
    context.SetScrollOffset(scroller, Vec2{std::nanf(""), std::nanf("")});
    EXPECT_EQ(node->scrollOffset[0], 0);
    EXPECT_EQ(node->scrollOffset[1], 0);
    Frame();
    EXPECT_EQ(Border(items[0]).y, 0);
    context.state->nodes[scroller.index].scrollOffset[1] = std::nanf("");
    context.state->MarkLayoutDirty(scroller.index);
    Frame();
    EXPECT_EQ(node->scrollOffset[1], 0);
    EXPECT_EQ(Border(items[0]).y, 0);
    // A range below the view brings its bottom edge in; one above brings its top edge in.
    context.ScrollRangeIntoView(scroller, 120, 160);
    EXPECT_EQ(node->scrollOffset[1], 61);
    Frame();
    EXPECT_EQ(Border(items[0]).y, -61);
    context.ScrollRangeIntoView(scroller, 10, 20);
    EXPECT_EQ(node->scrollOffset[1], 10);
}

TEST_F(LayoutFixture, HiddenElementsMeasureZero)
{
    const ElementHandle row = Child(context.GetRoot(), "flex-direction: row; align-self: flex-start");
    const ElementHandle hidden = Child(row, "width: 30px; height: 10px");
    const ElementHandle none = Child(row, "width: 30px; height: 10px; display: none");
    Child(row, "width: 5px; height: 5px");
    context.SetVisible(hidden, false);
    Frame();
    EXPECT_EQ(Border(row).width, 5);
    MeasuredSize size;
    context.Measure(size, hidden.index, LayoutConstraint{}, false);
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.widthAuto, 1);
    context.Measure(size, none.index, LayoutConstraint{}, false);
    EXPECT_EQ(size.height, 0);
}

TEST_F(LayoutFixture, TextMeasureCacheKeepsFourWidthsWithinTolerance)
{
    const ElementHandle label = Child(context.GetRoot());
    context.SetText(label, "some words to wrap");
    for (float width : {100.0f, 200.0f, 300.0f, 400.0f, 500.0f})
        context.MeasureText(label.index, width, false);
    const ElementText& record = context.state->texts[context.GetElement(label)->textIndex];
    ASSERT_EQ(record.measureCache.size(), 4u);
    EXPECT_EQ(record.measureCache.front().width, 200);
    const uint32_t before = fonts.scratches;
    context.MeasureText(label.index, 200.005f, true);
    EXPECT_EQ(fonts.scratches, before);
    EXPECT_EQ(record.layoutWidth, 200.005f);
    context.MeasureText(label.index, 100.0f, false); // dropped, so measured again
    EXPECT_EQ(fonts.scratches, before + 1);
    // Another text style (here the size) empties the cache: a width it held is measured again.
    StyleTesting::ApplyDeclarations(context, label, "font-size: 30px");
    context.MeasureText(label.index, 100.0f, false);
    EXPECT_EQ(fonts.scratches, before + 2);
    EXPECT_EQ(record.measureCache.size(), 1u);
}

TEST_F(LayoutFixture, TextChangesRelayOutInPlaceAndEscalateOnlyWhenTheSizeChanges)
{
    const ElementHandle column = Child(context.GetRoot(), "flex-direction: column; align-items: flex-start");
    const ElementHandle fixed = Child(column, "width: 100px; height: 20px");
    const ElementHandle label = Child(column);
    context.SetText(fixed, "abc");
    context.SetText(label, "abc");
    Frame();
    EXPECT_EQ(Border(label).width, 24);
    // A fixed-size element: the new text is measured in place, nothing above is laid out again.
    context.ResetLayoutStats();
    context.SetText(fixed, "abcdef");
    EXPECT_EQ(context.GetElement(fixed)->flags & ElementFlags::TextDirty, ElementFlags::TextDirty);
    Frame();
    EXPECT_EQ(context.GetLayoutStats().fullLayouts, 0u);
    EXPECT_FALSE(context.IsLayoutPending());
    // Same text again marks nothing.
    context.SetText(fixed, "abcdef");
    EXPECT_EQ(context.GetElement(fixed)->flags & ElementFlags::TextDirty, 0);
    // A content-sized one grows: its ancestors are laid out again.
    context.SetText(label, "abcdef");
    Frame();
    EXPECT_EQ(context.GetLayoutStats().fullLayouts, 1u);
    EXPECT_EQ(Border(label).width, 48);
}

TEST_F(LayoutFixture, StyledTextColourAloneKeepsTheLayout)
{
    const ElementHandle label = Child(context.GetRoot());
    context.SetStyledText(label, 0, 20, Color{1, 1, 1, 1}, "hi");
    Frame();
    EXPECT_EQ(Border(label).width, 20); // the styled size feeds the font size: two 10-pixel cells
    const uint32_t scratches = fonts.scratches;
    context.SetStyledText(label, 0, 20, Color{1, 1, 1, 0.5f}, "hi");
    EXPECT_EQ(context.GetElement(label)->flags & ElementFlags::InheritDirty, ElementFlags::InheritDirty);
    EXPECT_EQ(context.state->texts[context.GetElement(label)->textIndex].invalid, 0);
    Frame();
    EXPECT_EQ(fonts.scratches, scratches);
}

TEST_F(LayoutFixture, TextOriginFollowsBothAlignments)
{
    struct Case
    {
        const char* declarations;
        float x, y;
    } cases[] = {
        {"", 10, 10},
        {"text-align: center; text-align-vertical: center", 52, 22},
        {"text-align: flex-end; text-align-vertical: flex-end", 94, 34},
    };
    for (const Case& c : cases)
    {
        Create(400, 300, 1.0f);
        const ElementHandle label = Child(context.GetRoot(), std::string("width: 120px; height: 60px; padding: 10px; "
                                                                         "align-self: flex-start; ") + c.declarations);
        context.SetText(label, "ab");
        Frame();
        context.UpdateTextLayout(label.index);
        const Vec2 origin = context.GetTextOrigin(label.index);
        EXPECT_EQ(origin.x, c.x) << c.declarations;
        EXPECT_EQ(origin.y, c.y) << c.declarations;
    }
}

TEST_F(LayoutFixture, EditableTextOriginFollowsItsScrollOffset)
{
    // A 120 x 60 box with 10 pixels of padding: content at (10, 10), 100 x 40; "ab" is 16 x 16.
    struct Case
    {
        bool multiLine;
        const char* declarations;
        float x, y;
    } cases[] = {
        {false, "", 7, 10},                                           // single line scrolls horizontally only
        {false, "text-align-vertical: center", 7, 22},                // and keeps its vertical alignment
        {false, "text-align: flex-end", 90, 10},                      // free width less the caret's pixel
        {true, "", 7, 5},                                             // multi-line scrolls both ways
        {true, "text-align-vertical: flex-end", 7, 5},                // without vertical alignment
        {true, "text-align: center; text-align-vertical: center", 49, 5},
    };
    for (const Case& c : cases)
    {
        Create(400, 300, 1.0f);
        const ElementHandle field = Child(context.GetRoot(), std::string("width: 120px; height: 60px; padding: 10px; "
                                                                         "align-self: flex-start; ") + c.declarations);
        context.SetText(field, "ab");
        context.SetEditable(field, true);
        context.SetMultiLine(field, c.multiLine);
        Frame();
        context.UpdateTextLayout(field.index);
        context.state->nodes[field.index].scrollOffset[0] = 3;
        context.state->nodes[field.index].scrollOffset[1] = 5;
        const Vec2 origin = context.GetTextOrigin(field.index);
        EXPECT_EQ(origin.x, c.x) << c.multiLine << " " << c.declarations;
        EXPECT_EQ(origin.y, c.y) << c.multiLine << " " << c.declarations;
    }
}

TEST_F(LayoutFixture, OverlayTextKeepsOneScratchLayout)
{
    const ElementHandle field = Child(context.GetRoot(), "font-size: 20px");
    const ElementHandle other = Child(context.GetRoot());
    const ElementHandle plain = Child(context.GetRoot());
    context.SetText(field, "wor");
    context.SetText(other, "x");
    context.SetText(plain, "y");
    context.SetEditable(field, true);
    context.SetEditable(other, true);
    Frame();
    EXPECT_EQ(context.LayoutOverlayText(field.index), nullptr); // no overlay yet
    EXPECT_EQ(context.LayoutOverlayText(plain.index), nullptr); // no edit state
    context.SetOverlayText(field, "ld", {1, 1, 1, 1});
    const uint32_t before = fonts.layouts;
    const TextLayout* overlay = context.LayoutOverlayText(field.index);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->width, 20); // two 10-pixel cells at the element's font size, one line
    EXPECT_EQ(context.LayoutOverlayText(field.index), overlay);
    EXPECT_EQ(fonts.layouts, before + 1); // the second call reused it
    context.SetOverlayText(field, "ldwide", {1, 1, 1, 1});
    EXPECT_EQ(context.LayoutOverlayText(field.index)->width, 60);
    EXPECT_EQ(fonts.layouts, before + 2);
    // Another element takes the one scratch layout; coming back lays the first out again.
    context.SetOverlayText(other, "zz", {1, 1, 1, 1});
    EXPECT_EQ(context.LayoutOverlayText(other.index)->width, 16);
    EXPECT_EQ(context.LayoutOverlayText(field.index)->width, 60);
    EXPECT_EQ(fonts.layouts, before + 4);
    // A new font size is a new key.
    StyleTesting::ApplyDeclarations(context, field, "font-size: 10px");
    EXPECT_EQ(context.LayoutOverlayText(field.index)->width, 30);
    context.SetOverlayText(field, "", {1, 1, 1, 1});
    EXPECT_EQ(context.LayoutOverlayText(field.index), nullptr);
}

TEST_F(LayoutFixture, LocalizedTextFallsBackAndEndsWithSetText)
{
    const ElementHandle a = Child(context.GetRoot());
    const ElementHandle b = Child(context.GetRoot());
    context.SetLocalizedText(a, "test.missing.key", "");
    context.SetLocalizedText(b, "test.missing.key", "Fallback");
    EXPECT_EQ(context.GetText(a), "test.missing.key");
    EXPECT_EQ(context.GetText(b), "Fallback");
    EXPECT_EQ(context.GetLocalizationKey(b), "test.missing.key");
    context.SetText(b, "own");
    EXPECT_EQ(context.GetLocalizationKey(b), "");
    context.SetLocalizedText(a, "", "");
    EXPECT_EQ(context.GetText(a), "test.missing.key");
    EXPECT_EQ(context.GetLocalizationKey(a), "");
    // The lookups started the localization state and declared its settings category.
    Localization::Shutdown();
    Settings::Terminate();
}

TEST_F(LayoutFixture, RichTextWithoutMarkupNeedsNoRichRecord)
{
    const ElementHandle label = Child(context.GetRoot());
    context.SetRichText(label, true);
    context.SetText(label, "plain words");
    Frame();
    EXPECT_EQ(context.state->texts[context.GetElement(label)->textIndex].richIndex, NoIndex);
    context.SetText(label, "<b>bold</b>");
    Frame();
    EXPECT_NE(context.state->texts[context.GetElement(label)->textIndex].richIndex, NoIndex);
    EXPECT_EQ(Border(label).width, 32); // the markup is not measured
}

TEST_F(LayoutFixture, ACleanElementAtItsRectangleVisitsNoDescendant)
{
    const ElementHandle outer = Child(context.GetRoot(), "flex-direction: column");
    for (int i = 0; i < 10; ++i)
        Child(Child(outer, "height: 10px"), "height: 5px");
    Frame();
    context.ResetLayoutStats();
    const ElementHandle sibling = Child(context.GetRoot(), "height: 10px");
    (void)sibling;
    Frame();
    // The root, the outer column (moved? no: same rectangle) and the new sibling.
    EXPECT_LE(context.GetLayoutStats().arrangeCalls, 3u);
}

TEST_F(LayoutFixture, FontGenerationChangeMeasuresTextAgain)
{
    const ElementHandle label = Child(context.GetRoot());
    context.SetText(label, "abc");
    Frame();
    const uint32_t scratches = fonts.scratches;
    fonts.generation = 7;
    Frame();
    EXPECT_GT(fonts.scratches, scratches);
}

// ---------------------------------------------------------------------------------------------------------
// Randomised: incremental layouts after mutations equal a fresh layout of the final tree.

struct ModelNode
{
    int parent = -1;
    std::string declarations;
    std::string text;
    bool visible = true;
};

const char* const kLayoutDeclarations[] = {
    "",
    "flex-direction: row",
    "flex-direction: column",
    "width: 120px",
    "height: 30px",
    "flex-grow: 1",
    "flex-grow: 2; max-width: 90px",
    "flex-shrink: 0; width: 70px",
    "padding: 3px; margin: 2px",
    "width: 50%",
    "min-height: 12px; max-height: 40px",
    "align-items: center",
    "align-self: flex-end",
    "justify-content: space-between",
    "justify-content: center",
    "position: absolute; left: 5px; right: 7px",
    "overflow: scroll; height: 60px; flex-direction: column",
    "text-overflow: clip",
    "display: none",
    "border-width: 1px; align-items: flex-start",
};
const char* const kLayoutTexts[] = {"", "a", "hello world", "a longer text that wraps somewhere", "xy"};

void BuildModel(LayoutHarness& f, const std::vector<ModelNode>& model, std::vector<ElementHandle>& handles)
{
    handles.clear();
    handles.push_back(f.context.GetRoot());
    for (size_t i = 1; i < model.size(); ++i)
        handles.push_back(f.context.CreateElement());
    for (size_t i = 1; i < model.size(); ++i)
        if (model[i].parent >= 0)
            f.context.AppendChild(handles[size_t(model[i].parent)], handles[i]);
    for (size_t i = 0; i < model.size(); ++i)
    {
        StyleTesting::ApplyDeclarations(f.context, handles[i], model[i].declarations);
        if (!model[i].text.empty())
            f.context.SetText(handles[i], model[i].text);
        f.context.SetVisible(handles[i], model[i].visible);
    }
}

bool IsModelAncestor(const std::vector<ModelNode>& model, int ancestor, int node)
{
    for (int at = node; at >= 0; at = model[size_t(at)].parent)
        if (at == ancestor)
            return true;
    return false;
}

// The middle element keeps its rectangle when the viewport widens, but the text below it wraps at the
// viewport and so takes a new width: it must be placed again although its parent was skipped as clean.
TEST(LayoutDifferential, ChildResizedUnderAnUnmovedParentIsPlacedAgain)
{
    auto build = [](LayoutHarness& h, ElementHandle& wrapped) {
        StyleTesting::ApplyDeclarations(h.context, h.context.GetRoot(), "flex-direction: column");
        const ElementHandle outer = h.Child(h.context.GetRoot(), "max-width: 90px");
        const ElementHandle middle = h.Child(outer, "flex-grow: 2; max-width: 90px");
        wrapped = h.Child(middle, "width: 50%");
        h.context.SetText(h.Child(wrapped), "a longer text that wraps somewhere");
    };
    LayoutHarness live;
    live.Create(369, 300, 2.0f);
    ElementHandle liveWrapped;
    build(live, liveWrapped);
    live.Frame();
    EXPECT_EQ(live.Border(liveWrapped).width, 368); // 23 cells of 16 px
    live.context.SetViewportSize(457, 300);
    live.Frame();

    LayoutHarness fresh;
    fresh.Create(457, 300, 2.0f);
    ElementHandle freshWrapped;
    build(fresh, freshWrapped);
    fresh.Frame();
    EXPECT_EQ(fresh.Border(freshWrapped).width, 448);
    EXPECT_EQ(live.Border(liveWrapped), fresh.Border(freshWrapped));
}

// A scroll container takes its width from its label's unwrapped width. The label's new text keeps the size
// it had under the width it was last given (it wraps there), but its unwrapped width grew: the container,
// measured again in the same frame because a sibling was hidden, must not keep its old width.
TEST(LayoutDifferential, TextChangedBesideAHiddenSiblingWidensTheScrollContainer)
{
    struct Tree
    {
        ElementHandle scroller, hidden, label;
    };
    auto build = [](LayoutHarness& h, std::string_view text) {
        Tree t;
        h.Create(433, 301, 1.0f);
        StyleTesting::ApplyDeclarations(h.context, h.context.GetRoot(), "flex-direction: column");
        const ElementHandle row = h.Child(h.context.GetRoot(), "min-height: 12px; max-height: 40px");
        t.scroller = h.Child(row, "overflow: scroll; height: 60px; flex-direction: column");
        t.hidden = h.Child(row, "display: none");
        t.label = h.Child(h.Child(t.scroller, "flex-direction: row"), "height: 30px");
        h.context.SetText(t.label, text);
        h.Frame();
        return t;
    };
    LayoutHarness live;
    const Tree t = build(live, "a");
    EXPECT_EQ(live.Border(t.scroller).width, 8);
    live.context.SetVisible(t.hidden, false);
    live.context.SetText(t.label, "hello world");
    live.Frame();

    LayoutHarness fresh;
    const Tree f = build(fresh, "hello world");
    EXPECT_EQ(fresh.Border(f.scroller).width, 88);
    EXPECT_EQ(live.Border(t.scroller), fresh.Border(f.scroller));
    EXPECT_EQ(live.Border(t.label), fresh.Border(f.label));
}

TEST(LayoutDifferential, IncrementalLayoutsMatchAFreshContext)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round)
    {
        LayoutHarness live;
        live.Create(300 + int(random() % 200), 200 + int(random() % 200), 1.0f);
        std::vector<ModelNode> model(1);
        model[0].declarations = "flex-direction: column";
        const size_t count = 6 + random() % 25;
        for (size_t i = 1; i < count; ++i)
        {
            ModelNode node;
            node.parent = int(random() % i);
            node.declarations = kLayoutDeclarations[random() % std::size(kLayoutDeclarations)];
            if (random() % 3 == 0)
                node.text = kLayoutTexts[random() % std::size(kLayoutTexts)];
            model.push_back(node);
        }
        std::vector<ElementHandle> handles;
        BuildModel(live, model, handles);
        live.Frame();
        int viewport[2] = {live.context.state->viewportSize[0], live.context.state->viewportSize[1]};
        float scale = 1.0f;
        for (int step = 0; step < 12; ++step)
        {
            const size_t pick = 1 + random() % (model.size() - 1);
            switch (random() % 6)
            {
            case 0:
            {
                model[pick].declarations = kLayoutDeclarations[random() % std::size(kLayoutDeclarations)];
                Style style;
                live.context.SetStyle(handles[pick], style);
                StyleTesting::ApplyDeclarations(live.context, handles[pick], model[pick].declarations);
                break;
            }
            case 1:
                model[pick].text = kLayoutTexts[1 + random() % (std::size(kLayoutTexts) - 1)];
                live.context.SetText(handles[pick], model[pick].text);
                break;
            case 2:
                model[pick].visible = !model[pick].visible;
                live.context.SetVisible(handles[pick], model[pick].visible);
                break;
            case 3:
            {
                const int parent = int(random() % model.size());
                if (IsModelAncestor(model, int(pick), parent))
                    break;
                model[pick].parent = parent;
                live.context.AppendChild(handles[size_t(parent)], handles[pick]);
                break;
            }
            case 4:
                viewport[0] = 200 + int(random() % 300);
                live.context.SetViewportSize(viewport[0], viewport[1]);
                break;
            default:
            {
                const float scales[] = {1.0f, 1.25f, 1.5f, 2.0f, 0.75f};
                scale = scales[random() % std::size(scales)];
                live.context.SetScale(scale);
                break;
            }
            }
            if (random() % 2 == 0)
                live.Frame();
        }
        live.Frame();

        // The fresh copy appends children in the live tree's order, so reparented elements sit the same.
        std::vector<ModelNode> ordered;
        std::vector<int> liveToOrdered(model.size(), -1);
        std::vector<uint32_t> stack{handles[0].index};
        std::vector<int> liveIndexOf(live.context.state->nodes.size(), -1);
        for (size_t i = 0; i < handles.size(); ++i)
            liveIndexOf[handles[i].index] = int(i);
        std::vector<std::pair<uint32_t, int>> pending{{handles[0].index, -1}};
        std::vector<int> orderedToLive;
        while (!pending.empty())
        {
            const auto [index, parent] = pending.back();
            pending.pop_back();
            const int source = liveIndexOf[index];
            ModelNode node = model[size_t(source)];
            node.parent = parent;
            const int at = int(ordered.size());
            ordered.push_back(node);
            orderedToLive.push_back(source);
            std::vector<uint32_t> children;
            for (uint32_t c = live.context.state->nodes[index].firstChild; c != NoIndex;
                 c = live.context.state->nodes[c].nextSibling)
                children.push_back(c);
            for (size_t k = children.size(); k-- > 0;)
                pending.push_back({children[k], at});
        }
        LayoutHarness fresh;
        fresh.Create(viewport[0], viewport[1], scale);
        std::vector<ElementHandle> freshHandles;
        BuildModel(fresh, ordered, freshHandles);
        fresh.Frame();
        for (size_t i = 0; i < ordered.size(); ++i)
        {
            const ElementHandle liveHandle = handles[size_t(orderedToLive[i])];
            if (!ordered[i].visible)
                continue;
            // Elements under a hidden one are not arranged and keep whatever an earlier layout left. Elements
            // under a text element are compared too: they are never measured, so they must be laid out as
            // if they never had been, whatever sizes they had before their ancestor got its text.
            bool shown = true;
            for (int at = int(i); at >= 0; at = ordered[size_t(at)].parent)
                shown = shown && ordered[size_t(at)].visible &&
                        ordered[size_t(at)].declarations.find("display: none") == std::string::npos;
            if (!shown)
                continue;
            const LayoutBox& a = live.context.GetLayout(liveHandle);
            const LayoutBox& b = fresh.context.GetLayout(freshHandles[i]);
            std::string dump;
            for (size_t k = 0; k < ordered.size(); ++k)
                dump += std::to_string(k) + " parent " + std::to_string(ordered[k].parent) + " {" +
                        ordered[k].declarations + "} '" + ordered[k].text + "' " + (ordered[k].visible ? "" : "hidden") +
                        "\n";
            ASSERT_EQ(a.border, b.border) << "round " << round << " element " << i << "\n" << dump;
            ASSERT_EQ(a.content, b.content) << "round " << round << " element " << i;
        }
    }
}
} // namespace

TEST_F(LayoutFixture, TextLayoutByHandleIsTheLaidOutText)
{
    const ElementHandle plain = Child(context.GetRoot());
    const ElementHandle rich = Child(context.GetRoot());
    context.SetText(plain, "abc");
    context.SetText(rich, "<b>bold</b> x");
    context.SetRichText(rich, true);
    EXPECT_EQ(context.GetTextLayout(plain).layout, nullptr); // not laid out yet
    Frame();
    context.UpdateTextLayout(plain.index);
    context.UpdateTextLayout(rich.index);
    const ElementTextLayout a = context.GetTextLayout(plain);
    ASSERT_NE(a.layout, nullptr);
    EXPECT_EQ(a.text, "abc");
    EXPECT_EQ(a.origin.x, context.GetTextOrigin(plain.index).x);
    EXPECT_EQ(context.GetTextLayout(rich).text, "bold x");
    EXPECT_EQ(context.GetTextLayout(context.GetRoot()).layout, nullptr);
}

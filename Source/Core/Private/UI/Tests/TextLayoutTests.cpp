// Text layout: plain text (decoding, breaking, ellipsis, alignment, caret stops and queries) and rich runs
// (run fonts, case mapping, small caps, kerning across runs, mixed line metrics, spans and decorations).
#include "FontTestSupport.h"

#include <Quillfern/Core/UIRichText.h>

#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::FontTesting;

namespace
{
class TextLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fonts = MakeFontSystem(atlas);
        sans = set.Add(kDejaVuSans, "Sans");
        face = fonts->GetOrCreateFace(sans->GetHandle());
        ASSERT_NE(face, nullptr);
    }
    float Advance(uint32_t c, uint16_t size = 16) { return float(fonts->GetGlyph(face, 400, 0, size, c, 0)->advance); }
    TextLayout Lay(const TextLayoutRequest& request)
    {
        TextLayout layout;
        EXPECT_TRUE(fonts->Layout(request, layout));
        const Vec2 measured = fonts->LayoutScratch(request);
        EXPECT_EQ(measured.x, layout.width);
        EXPECT_EQ(measured.y, layout.height);
        return layout;
    }
    static std::string Stops(const TextLayout& layout)
    {
        std::string text;
        for (const CaretStop& stop : layout.caretStops)
            text += std::to_string(stop.offset) + ":" + std::to_string(int(stop.x)) + ":" + std::to_string(stop.line) + " ";
        return text;
    }

    CpuAtlasBackend atlas;
    std::unique_ptr<FreeTypeFontSystem> fonts;
    FontSet set;
    FontAsset* sans = nullptr;
    FaceRecord* face = nullptr;
};

TEST_F(TextLayoutTest, EmptyTextAndLineFeeds)
{
    const TextLayout empty = Lay(MakeRequest(sans, ""));
    EXPECT_TRUE(empty.glyphQuads.empty());
    EXPECT_EQ(Stops(empty), "0:0:0 ");
    EXPECT_EQ(empty.width, 0.0f);
    EXPECT_EQ(empty.height, empty.lineHeight);
    EXPECT_EQ(empty.lineHeight, fonts->GetLineHeight(sans->GetHandle(), 16));
    EXPECT_EQ(TextLayout::LineCount(empty), 1u);

    const TextLayout two = Lay(MakeRequest(sans, "ab\n"));
    const int a = int(Advance('a')), ab = int(Advance('a') + Advance('b'));
    EXPECT_EQ(Stops(two), "0:0:0 1:" + std::to_string(a) + ":0 2:" + std::to_string(ab) + ":0 3:0:1 ");
    EXPECT_EQ(two.height, 2 * two.lineHeight);
    EXPECT_EQ(two.multiline, 1);
    EXPECT_EQ(two.glyphQuads.size(), 2u);
    const FontStats stats = fonts->GetStats();
    EXPECT_EQ(stats.committedLayouts, 2u);
    EXPECT_EQ(stats.layouts, 4u);
    EXPECT_EQ(stats.glyphs, 4u); // line feeds excluded
    fonts->ResetStats();
    EXPECT_EQ(fonts->GetStats().layouts, 0u);
}

TEST_F(TextLayoutTest, MalformedUtf8)
{
    const TextLayout stray = Lay(MakeRequest(sans, "a\x80" "b"));
    EXPECT_EQ(stray.glyphQuads.size(), 2u);
    EXPECT_EQ(Stops(stray), "0:0:0 1:" + std::to_string(int(Advance('a'))) + ":0 3:" +
                                std::to_string(int(Advance('a') + Advance('b'))) + ":0 ");
    const TextLayout broken = Lay(MakeRequest(sans, "\xC3("));
    ASSERT_EQ(broken.caretStops.size(), 3u);
    EXPECT_EQ(broken.caretStops[1].x, Advance('?'));
    EXPECT_EQ(broken.caretStops[2].offset, 2u);
    EXPECT_EQ(broken.width, Advance('?') + Advance('('));
    // A sequence cut off by the end, and bytes that start nothing.
    EXPECT_EQ(Lay(MakeRequest(sans, "\xE2\x82")).caretStops.size(), 2u);
    EXPECT_EQ(Lay(MakeRequest(sans, "\xFF\xF8\xBF")).caretStops.size(), 1u);
}

TEST_F(TextLayoutTest, WrappingKeepsTheSpaceOnTheFirstLine)
{
    const float word = Advance('a') * 4;
    TextLayoutRequest request = MakeRequest(sans, "aaaa aaaa");
    request.maxWidth = word + Advance(' ') + Advance('a') * 1.5f;
    request.align = 3;
    const TextLayout layout = Lay(request);
    EXPECT_EQ(layout.multiline, 1);
    EXPECT_EQ(TextLayout::LineCount(layout), 2u);
    ASSERT_EQ(layout.caretStops.size(), 11u);
    EXPECT_EQ(layout.caretStops[5].offset, 5u); // after the space, first line
    EXPECT_EQ(layout.caretStops[5].line, 0u);
    EXPECT_EQ(layout.caretStops[6].offset, 5u); // the second line starts there
    EXPECT_EQ(layout.caretStops[6].line, 1u);
    EXPECT_EQ(layout.width, word + Advance(' '));
    // Right-aligned on the ink: the first line's width excludes its trailing space.
    EXPECT_EQ(layout.caretStops[0].x, std::floor(Advance(' ') + 0.5f));
    EXPECT_EQ(layout.caretStops[6].x, std::floor(Advance(' ') + 0.5f));
    EXPECT_EQ(TextLayout::CaretStopAt(layout, 5).line, 1u); // the next line's start wins
    EXPECT_EQ(TextLayout::OffsetAt(layout, 1e6f, 0), 4u);   // the wrapped line's end is not a target
    EXPECT_EQ(TextLayout::OffsetAt(layout, 0, 7), 5u);      // the line is clamped

    // A word with no break opportunity breaks between characters.
    TextLayoutRequest longWord = MakeRequest(sans, "aaaaaa");
    longWord.maxWidth = Advance('a') * 2.5f;
    const TextLayout broken = Lay(longWord);
    EXPECT_EQ(TextLayout::LineCount(broken), 3u);
    EXPECT_EQ(broken.caretStops[3].offset, 2u);
    EXPECT_EQ(broken.caretStops[3].line, 1u);
    // overflow 1 never wraps.
    longWord.overflow = 1;
    const TextLayout single = Lay(longWord);
    EXPECT_EQ(TextLayout::LineCount(single), 1u);
    EXPECT_GT(single.width, longWord.maxWidth);
}

TEST_F(TextLayoutTest, EllipsisCut)
{
    TextLayoutRequest request = MakeRequest(sans, "abc");
    request.overflow = 2;
    request.maxWidth = 1000;
    EXPECT_EQ(Lay(request).ellipsized, 0);

    request = MakeRequest(sans, "ab\ncd");
    request.overflow = 2;
    const TextLayout lines = Lay(request);
    EXPECT_EQ(lines.ellipsized, 1);
    EXPECT_EQ(lines.glyphQuads.size(), 3u); // a, b and the ellipsis
    EXPECT_EQ(lines.height, lines.lineHeight);
    EXPECT_EQ(Stops(lines), "0:0:0 ");

    request = MakeRequest(sans, "abcdefghij");
    request.overflow = 2;
    const float ellipsis = Advance(0x2026);
    request.maxWidth = Advance('a') + Advance('b') + Advance('c') + ellipsis + 0.5f;
    const TextLayout cut = Lay(request);
    EXPECT_EQ(cut.ellipsized, 1);
    EXPECT_EQ(cut.glyphQuads.size(), 4u);
    EXPECT_LE(cut.width, request.maxWidth);
    EXPECT_EQ(Stops(cut), "0:0:0 ");
}

TEST_F(TextLayoutTest, CentredLinesMoveByHalfTheirSlack)
{
    TextLayoutRequest request = MakeRequest(sans, "iiii\nWWWW\nii");
    request.align = 2;
    const TextLayout layout = Lay(request);
    const float widest = Advance('W') * 4;
    EXPECT_EQ(layout.width, widest);
    EXPECT_EQ(layout.caretStops[0].x, std::floor((widest - Advance('i') * 4) * 0.5f + 0.5f));
    EXPECT_EQ(layout.caretStops[5].x, 0.0f);
    EXPECT_EQ(layout.caretStops[10].x, std::floor((widest - Advance('i') * 2) * 0.5f + 0.5f));
}

TEST_F(TextLayoutTest, WeightIsClampedAndQuadsSnapToPixels)
{
    TextLayoutRequest request = MakeRequest(sans, "Wa");
    request.weight = 0;
    const TextLayout light = Lay(request);
    request.weight = 1;
    EXPECT_EQ(Lay(request).width, light.width);
    request.weight = 5000;
    const TextLayout heavy = Lay(request);
    request.weight = 1000;
    EXPECT_EQ(Lay(request).width, heavy.width);
    for (const GlyphQuad& quad : heavy.glyphQuads)
    {
        EXPECT_EQ(quad.x, std::floor(quad.x));
        EXPECT_EQ(quad.y, std::floor(quad.y));
    }
    request.letterSpacing = 3;
    request.weight = 400;
    request.outlineWidth = 1.5f;
    const TextLayout spaced = Lay(request);
    EXPECT_EQ(spaced.caretStops[2].x, Advance('W') + Advance('a') + 3 + fonts->GetKerning(face, 16, fonts->GetGlyph(face, 400, 0, 16, 'W', 0), fonts->GetGlyph(face, 400, 0, 16, 'a', 0)));
    EXPECT_EQ(spaced.outlineQuads.size(), 2u);
    request.lineHeight = 30.4f;
    const TextLayout tall = Lay(request);
    EXPECT_EQ(tall.lineHeight, 30.0f);
    EXPECT_EQ(tall.halfLeading, std::floor((30.0f - fonts->GetLineHeight(sans->GetHandle(), 16)) * 0.5f));
}

TEST_F(TextLayoutTest, CaretQueriesOnEdges)
{
    TextLayout none;
    EXPECT_EQ(TextLayout::CaretStopAt(none, 3).offset, 0u);
    EXPECT_EQ(TextLayout::CaretXAt(none, 3), 0.0f);
    EXPECT_EQ(TextLayout::OffsetAt(none, 10, 0), 0u);
    const TextLayout layout = Lay(MakeRequest(sans, "ab"));
    EXPECT_EQ(TextLayout::CaretStopAt(layout, 99).offset, 2u);
    EXPECT_EQ(TextLayout::CaretXAt(layout, 1), Advance('a'));
    EXPECT_EQ(TextLayout::OffsetAt(layout, Advance('a') * 0.4f, 0), 0u);
    EXPECT_EQ(TextLayout::OffsetAt(layout, Advance('a') * 0.6f, 0), 1u);
}

// Rich runs.

RichTextRun MakeRun(uint32_t start, uint32_t end, const FontAsset* font, float size)
{
    RichTextRun run;
    run.start = start;
    run.end = end;
    run.font = font != nullptr ? font->GetHandle() : 0;
    run.size = size;
    run.weight = 400;
    return run;
}

TextLayoutRequest RichRequest(const FontAsset* font, std::string_view text, const std::vector<RichTextRun>& runs)
{
    TextLayoutRequest request = MakeRequest(font, text);
    request.runs = runs.data();
    request.runCount = runs.size();
    return request;
}

TEST(TextCase, MappingTable)
{
    const uint32_t upper[][2] = {{'a', 'A'},     {0xE9, 0xC9},   {0xF7, 0xF7},   {0xFF, 0x178}, {0x3C2, 0x3A3},
                                 {0x3B1, 0x391}, {0x430, 0x410}, {0x450, 0x400}, {0x131, 0x49}, {0x13A, 0x139},
                                 {0x101, 0x100}, {0x138, 0x138}, {0x149, 0x149}, {'1', '1'}};
    for (const auto& [from, to] : upper)
        EXPECT_EQ(MapTextCase(from, 1), to) << std::hex << from;
    const uint32_t lower[][2] = {{'A', 'a'},     {0xC9, 0xE9},   {0xD7, 0xD7},   {0x178, 0xFF}, {0x130, 0x69},
                                 {0x391, 0x3B1}, {0x3A2, 0x3A2}, {0x400, 0x450}, {0x139, 0x13A}, {0x100, 0x101},
                                 {0x138, 0x138}, {0x149, 0x149}};
    for (const auto& [from, to] : lower)
        EXPECT_EQ(MapTextCase(from, 2), to) << std::hex << from;
}

TEST_F(TextLayoutTest, RunFontsFallBackToTheRequestFont)
{
    FontAsset* broken = set.AddBytes("no font", "Broken");
    std::vector<RichTextRun> runs{MakeRun(0, 2, broken, 24)};
    const TextLayout layout = Lay(RichRequest(sans, "ab", runs));
    EXPECT_EQ(layout.width, Advance('a', 24) + Advance('b', 24) +
                                fonts->GetKerning(face, 24, fonts->GetGlyph(face, 400, 0, 24, 'a', 0),
                                                  fonts->GetGlyph(face, 400, 0, 24, 'b', 0)));
    // No usable font at all fails the whole layout.
    TextLayoutRequest request = RichRequest(broken, "ab", runs);
    TextLayout failed;
    EXPECT_FALSE(fonts->Layout(request, failed));
    EXPECT_EQ(fonts->LayoutScratch(request).x, 0.0f);
}

TEST_F(TextLayoutTest, KerningAcrossRuns)
{
    const float kern = fonts->GetKerning(face, 32, fonts->GetGlyph(face, 400, 0, 32, 'A', 0),
                                         fonts->GetGlyph(face, 400, 0, 32, 'V', 0));
    ASSERT_LT(kern, 0.0f);
    const float apart = Advance('A', 32) + Advance('V', 32);
    std::vector<RichTextRun> runs{MakeRun(0, 1, sans, 32), MakeRun(1, 2, sans, 32)};
    EXPECT_EQ(Lay(RichRequest(sans, "AV", runs)).width, apart + kern);
    runs[1].weight = 700;
    EXPECT_GT(Lay(RichRequest(sans, "AV", runs)).width, apart + kern);
    runs[1].weight = 400;
    runs[1].fixedAdvance = 30;
    EXPECT_EQ(Lay(RichRequest(sans, "AV", runs)).width, Advance('A', 32) + 30);
}

TEST_F(TextLayoutTest, SmallCapsAndVerticalPositions)
{
    std::vector<RichTextRun> runs{MakeRun(0, 2, sans, 20)};
    runs[0].textTransform = 3;
    const TextLayout caps = Lay(RichRequest(sans, "aB", runs));
    EXPECT_EQ(caps.caretStops[1].x, Advance('A', 16)); // a drawn as A at 0.8 x 20
    EXPECT_EQ(caps.caretStops[1].offset, 1u);
    EXPECT_EQ(caps.caretStops[2].offset, 2u);

    runs[0].textTransform = 1;
    EXPECT_EQ(Lay(RichRequest(sans, "a", runs)).width, Advance('A', 20));

    // With an OS/2 table, size and offset come from its fields: a 40-pixel run drawn at nearest(40 x size /
    // units per em) and moved by 40 x offset / units per em (up for superscript, down for subscript); an "x"
    // at that pixel size in a plain run beside it is the same bitmap on the shared baseline.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->ftFace, FT_SFNT_OS2));
    ASSERT_NE(os2, nullptr);
    const float units = float(face->ftFace->units_per_EM);
    struct Case
    {
        uint8_t position;
        float size, offset, direction;
    };
    for (const Case& c : {Case{2, float(os2->ySuperscriptYSize), float(os2->ySuperscriptYOffset), 1.0f},
                          Case{1, float(os2->ySubscriptYSize), float(os2->ySubscriptYOffset), -1.0f}})
    {
        ASSERT_GT(c.size, 0.0f);
        const float drawnSize = std::round(40 * c.size / units);
        const float shift = c.direction * 40 * c.offset / units;
        ASSERT_NE(drawnSize, std::round(40 * 0.65f)); // not the fallback numbers
        std::vector<RichTextRun> runs{MakeRun(0, 1, sans, drawnSize), MakeRun(1, 2, sans, 40)};
        runs[1].verticalPosition = c.position;
        const TextLayout layout = Lay(RichRequest(sans, "xx", runs));
        ASSERT_EQ(layout.glyphQuads.size(), 2u);
        EXPECT_EQ(layout.glyphQuads[1].height, layout.glyphQuads[0].height);
        EXPECT_EQ(layout.glyphQuads[1].y, std::floor(layout.glyphQuads[0].y - shift + 0.5f)) << int(c.position);
    }
}

TEST_F(TextLayoutTest, MixedSizesShareOneBaseline)
{
    std::vector<RichTextRun> runs{MakeRun(0, 1, sans, 12), MakeRun(1, 2, sans, 24)};
    const TextLayout layout = Lay(RichRequest(sans, "xx", runs));
    const float small = fonts->GetLineHeight(sans->GetHandle(), 12);
    const float large = fonts->GetLineHeight(sans->GetHandle(), 24);
    EXPECT_EQ(layout.lineHeight, small);
    EXPECT_GE(layout.height, large);
    EXPECT_LE(layout.height, large + 2);
    ASSERT_EQ(layout.glyphQuads.size(), 2u);
    // x has no descender: both bottoms sit on the baseline.
    EXPECT_NEAR(layout.glyphQuads[0].y + layout.glyphQuads[0].height, layout.glyphQuads[1].y + layout.glyphQuads[1].height, 1.0f);
}

TEST_F(TextLayoutTest, NoBreakRunsBreakLikeLongWords)
{
    std::vector<RichTextRun> runs{MakeRun(0, 7, sans, 16)};
    runs[0].noBreak = 1;
    TextLayoutRequest request = RichRequest(sans, "aa aa a", runs);
    request.maxWidth = Advance('a') * 4;
    const TextLayout layout = Lay(request);
    // Broke after "aa a" like a long word, not at the space.
    EXPECT_EQ(layout.caretStops[4].offset, 4u);
    EXPECT_EQ(layout.caretStops[4].line, 0u);
    EXPECT_EQ(layout.caretStops[5].offset, 4u);
    EXPECT_EQ(layout.caretStops[5].line, 1u);
    runs[0].noBreak = 0;
    const TextLayout breaking = Lay(RichRequest(sans, "aa aa a", runs));
    EXPECT_EQ(TextLayout::LineCount(breaking), 1u);
    request.runs = runs.data();
    const TextLayout atSpace = Lay(request);
    EXPECT_EQ(atSpace.caretStops[4].offset, 3u);
    EXPECT_EQ(atSpace.caretStops[4].line, 1u);
}

TEST_F(TextLayoutTest, RunSpansAndDecorations)
{
    std::vector<RichTextRun> runs{MakeRun(0, 3, sans, 16), MakeRun(3, 5, sans, 16), MakeRun(5, 7, sans, 16)};
    runs[0].decorations = 1;
    runs[1].decorations = 1;
    runs[2].styleIndex = 2;
    TextLayout layout = Lay(RichRequest(sans, "ab cd e", runs));
    // Two adjacent underlined runs with the same style and metrics: one rectangle, ending at the ink.
    ASSERT_EQ(layout.decorations.size(), 1u);
    EXPECT_EQ(layout.decorations[0].kind, 1);
    EXPECT_EQ(layout.decorations[0].x, 0.0f);
    EXPECT_EQ(layout.decorations[0].width, layout.caretStops[5].x);
    EXPECT_GE(layout.decorations[0].height, 1.0f);
    ASSERT_EQ(layout.runSpans.size(), 2u);
    EXPECT_EQ(layout.runSpans[1].styleIndex, 2);
    EXPECT_EQ(layout.runSpans[1].firstGlyphQuad, 4u);

    // A trailing space is not underlined; different style indexes give two records.
    runs[1].styleIndex = 1;
    runs[1].decorations = 1 | 2 | 4;
    layout = Lay(RichRequest(sans, "ab cd e", runs));
    ASSERT_EQ(layout.decorations.size(), 4u);
    EXPECT_EQ(layout.decorations[0].width, Advance('a') + Advance('b') +
                                               fonts->GetKerning(face, 16, fonts->GetGlyph(face, 400, 0, 16, 'a', 0),
                                                                 fonts->GetGlyph(face, 400, 0, 16, 'b', 0)));
    EXPECT_EQ(layout.decorations[1].kind, 4);
    EXPECT_EQ(layout.decorations[2].kind, 1);
    EXPECT_EQ(layout.decorations[3].kind, 2);
    EXPECT_LT(layout.decorations[3].y, layout.decorations[2].y); // the strike sits above the underline
}
} // namespace

namespace
{
// DejaVu Sans with its OS/2 table renamed away: FreeType opens it without one.
std::string DejaVuWithoutOs2()
{
    const std::vector<uint8_t> bytes = ReadFontFile(kDejaVuSans);
    std::string font(bytes.begin(), bytes.end());
    const size_t tables = font.size() > 12 ? size_t(uint8_t(font[4])) << 8 | uint8_t(font[5]) : 0;
    for (size_t k = 0; k < tables && 12 + k * 16 + 4 <= font.size(); ++k)
        if (font.compare(12 + k * 16, 4, "OS/2") == 0)
            font.replace(12 + k * 16, 4, "zzzz");
    return font;
}

TEST_F(TextLayoutTest, SuperscriptWithoutAnOs2Table)
{
    FontAsset* bare = set.AddBytes(DejaVuWithoutOs2(), "Bare");
    FaceRecord* bareFace = fonts->GetOrCreateFace(bare->GetHandle());
    ASSERT_NE(bareFace, nullptr);
    ASSERT_EQ(FT_Get_Sfnt_Table(bareFace->ftFace, FT_SFNT_OS2), nullptr);
    EXPECT_EQ(bareFace->weightClass, 400);
    // "x" at 13 pixels, then "x" as a superscript of a 20-pixel run: drawn at nearest(20 x 0.65) = 13 and
    // raised by 0.35 x 20 = 7 on the shared baseline.
    std::vector<RichTextRun> runs{MakeRun(0, 1, bare, 13), MakeRun(1, 2, bare, 20)};
    runs[1].verticalPosition = 2;
    const TextLayout layout = Lay(RichRequest(bare, "xx", runs));
    ASSERT_EQ(layout.glyphQuads.size(), 2u);
    EXPECT_EQ(layout.glyphQuads[1].height, layout.glyphQuads[0].height);
    EXPECT_EQ(layout.glyphQuads[1].y, layout.glyphQuads[0].y - 7);
    // Subscript: 0.15 x 20 = 3 lower.
    runs[1].verticalPosition = 1;
    const TextLayout lowered = Lay(RichRequest(bare, "xx", runs));
    EXPECT_EQ(lowered.glyphQuads[1].y, lowered.glyphQuads[0].y + 3);
}
} // namespace

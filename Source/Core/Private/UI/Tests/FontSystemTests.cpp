// Font system: faces and matching (families, variable axes, synthetic styles), fallback chains and the
// installed-font fallback, the refused-font memory, the sweep, the glyph cache, the shelf packer and
// kerning.
#include "FontTestSupport.h"

#include "FontconfigFallback.h"

#include <Quillfern/Testing/LogCapture.h>

#include FT_SYNTHESIS_H

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <iterator>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::FontTesting;

namespace
{
std::vector<std::string> MessagesAt(Testing::ScopedLogCapture& capture, LogLevel level)
{
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == level && record.Category == "UI")
            lines.push_back(record.Message);
    return lines;
}

TEST(FontSystem, FaceRecordsReadWeightStyleAndAxes)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FaceRecord* regular = fonts->GetOrCreateFace(set.Add(kDejaVuSans, "Sans")->GetHandle());
    FaceRecord* bold = fonts->GetOrCreateFace(set.Add(kDejaVuSansBold, "Bold")->GetHandle());
    FaceRecord* oblique = fonts->GetOrCreateFace(set.Add(kDejaVuSansOblique, "Oblique")->GetHandle());
    FaceRecord* variable = fonts->GetOrCreateFace(set.Add(kInterVariable, "Inter")->GetHandle());
    ASSERT_TRUE(regular && bold && oblique && variable);
    EXPECT_EQ(regular->weightClass, 400);
    EXPECT_EQ(bold->weightClass, 700);
    EXPECT_EQ(oblique->italic, 1);
    EXPECT_EQ(regular->axes[AxisWght].index, -1);
    EXPECT_TRUE(regular->defaultCoords.empty());
    ASSERT_GE(variable->axes[AxisWght].index, 0);
    EXPECT_EQ(variable->axes[AxisWght].minimum, 100.0f);
    EXPECT_EQ(variable->axes[AxisWght].maximum, 900.0f);
    EXPECT_EQ(variable->currentCoords, variable->defaultCoords);
    EXPECT_NE(regular->id, bold->id);
    EXPECT_EQ(fonts->FindFaceById(bold->id), bold);

    FaceInfo info;
    ASSERT_TRUE(fonts->GetFaceInfo(variable->asset, info));
    EXPECT_EQ(info.minWeight, 100);
    EXPECT_EQ(info.maxWeight, 900);
    ASSERT_TRUE(fonts->GetFaceInfo(bold->asset, info));
    EXPECT_EQ(info.minWeight, 700);
    EXPECT_EQ(info.slantable, 0);
    EXPECT_FALSE(fonts->GetFaceInfo(0, info));
}

TEST(FontSystem, FamilyMatchingByWeightAndStyle)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* regular = set.Add(kDejaVuSans, "Regular");
    FontAsset* bold = set.Add(kDejaVuSansBold, "Bold");
    FontSet::AddFace(*regular, *regular); // the asset's own id is skipped
    FontSet::AddFace(*regular, *bold);
    FontAsset* alone = set.Add(kDejaVuSerif, "Alone");
    FaceRecord* family = fonts->GetOrCreateFace(regular->GetHandle());
    FaceRecord* boldFace = fonts->GetOrCreateFace(bold->GetHandle());
    FaceRecord* aloneFace = fonts->GetOrCreateFace(alone->GetHandle());

    struct Case
    {
        FaceRecord* face;
        uint16_t weight;
        uint8_t italic;
        FaceRecord* expected;
        uint8_t syntheticBold;
        uint8_t syntheticItalic;
    };
    const Case cases[] = {
        {family, 600, 0, boldFace, 0, 0},  {family, 450, 0, family, 0, 0},     {family, 300, 0, family, 0, 0},
        {family, 400, 0, family, 0, 0},    {family, 900, 0, boldFace, 0, 0},   {aloneFace, 700, 0, aloneFace, 1, 0},
        {aloneFace, 550, 0, aloneFace, 0, 0}, {aloneFace, 400, 1, aloneFace, 0, 1},
    };
    for (const Case& c : cases)
    {
        const FaceInstance instance = fonts->MatchFace(c.face, c.weight, c.italic);
        EXPECT_EQ(instance.face, c.expected) << c.weight;
        EXPECT_EQ(instance.syntheticBold, c.syntheticBold) << c.weight;
        EXPECT_EQ(instance.syntheticItalic, c.syntheticItalic) << c.weight;
    }
    // Italic from a family with an oblique member picks it, without synthesis.
    FontAsset* oblique = set.Add(kDejaVuSansOblique, "Oblique");
    FontSet::AddFace(*regular, *oblique);
    const FaceInstance italic = fonts->MatchFace(family, 400, 1);
    EXPECT_EQ(italic.face, fonts->GetOrCreateFace(oblique->GetHandle()));
    EXPECT_EQ(italic.syntheticItalic, 0);
}

TEST(FontSystem, WeightFallbackOrder)
{
    // Families of upright faces given made-up weight classes: which member draws a weight none holds. The
    // family's own face comes first; among equal weights the earlier member wins.
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    struct Case
    {
        std::vector<uint16_t> weights; // the family's face first, then its members
        uint16_t requested;
        size_t expected; // index into weights
    };
    const Case cases[] = {
        {{300, 500, 700}, 420, 1},      // up to 500 first
        {{480, 460, 700}, 420, 1},      // the smallest minimum up to 500
        {{300, 350, 700}, 420, 1},      // then the largest maximum below
        {{600, 700}, 420, 0},           // then the smallest minimum above
        {{200, 350, 500}, 300, 0},      // below 400: the largest maximum below
        {{350, 500}, 300, 0},           // then the smallest minimum above
        {{400, 800, 900}, 650, 1},      // above 500: the smallest minimum above
        {{400, 500}, 650, 1},           // then the largest maximum below
        {{800, 600, 600}, 550, 1},      // equal minimums: the earlier one
        {{400, 300, 300}, 350, 1},      // equal maximums: the earlier one
    };
    for (const Case& c : cases)
    {
        FontSet set;
        std::vector<FaceRecord*> faces;
        FontAsset* family = nullptr;
        for (uint16_t weight : c.weights)
        {
            FontAsset* font = set.Add(kDejaVuSans, "Member");
            if (family == nullptr)
                family = font;
            else
                FontSet::AddFace(*family, *font);
            faces.push_back(fonts->GetOrCreateFace(font->GetHandle()));
            ASSERT_NE(faces.back(), nullptr);
            faces.back()->weightClass = weight;
        }
        const FaceInstance instance = fonts->MatchFace(faces[0], c.requested, 0);
        EXPECT_EQ(instance.face, faces[c.expected]) << c.requested << " from " << c.weights.size() << " faces";
        EXPECT_EQ(instance.weight, float(c.weights[c.expected])) << c.requested;
    }
}

TEST(FontSystem, VariableAxesTakeTheWeightThroughFreeType)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* inter = set.Add(kInterVariable, "Inter");
    FaceRecord* face = fonts->GetOrCreateFace(inter->GetHandle());
    ASSERT_NE(face, nullptr);
    for (uint16_t weight : {100, 350, 650, 900})
    {
        const FaceInstance instance = fonts->MatchFace(face, weight, 0);
        EXPECT_EQ(instance.face, face);
        EXPECT_EQ(instance.weight, float(weight));
        EXPECT_EQ(instance.syntheticBold, 0);
        ASSERT_TRUE(fonts->ApplyVariation(instance, 16));
        EXPECT_EQ(face->currentCoords[size_t(face->axes[AxisWght].index)], int32_t(weight) * 65536);
    }
    // The axis changes the outlines: a heavier weight draws a wider word.
    TextLayoutRequest request = MakeRequest(inter, "Weight", 32);
    request.weight = 300;
    const float light = fonts->LayoutScratch(request).x;
    request.weight = 800;
    const float heavy = fonts->LayoutScratch(request).x;
    EXPECT_GT(heavy, light);
    // Italic with no italic or slant axis in reach: synthesised.
    const FaceInstance italic = fonts->MatchFace(face, 400, 1);
    if (face->axes[AxisSlnt].index >= 0 && face->axes[AxisSlnt].minimum < 0)
    {
        EXPECT_EQ(italic.slnt, std::max(-11.0f, face->axes[AxisSlnt].minimum));
    }
    else if (!face->ItalicCapable())
    {
        EXPECT_EQ(italic.syntheticItalic, 1);
    }
}

TEST(FontSystem, SyntheticAxisRecordsFollowTheFilterRules)
{
    // Face records with made-up axes: the matching rules alone, no font file needed for the verdicts.
    FaceRecord slanted;
    slanted.axes[AxisSlnt] = FontAxis{0, -12, 0};
    EXPECT_TRUE(slanted.ObliqueCapable());
    EXPECT_TRUE(slanted.UprightCapable());
    EXPECT_FALSE(slanted.ItalicCapable());
    FaceRecord italicAxis;
    italicAxis.axes[AxisItal] = FontAxis{0, 0, 1};
    EXPECT_TRUE(italicAxis.ItalicCapable());
    EXPECT_TRUE(italicAxis.UprightCapable());
    FaceRecord italicOnly;
    italicOnly.italic = 1;
    EXPECT_FALSE(italicOnly.UprightCapable());
    FaceRecord wide;
    wide.axes[AxisWght] = FontAxis{0, 100, 900};
    EXPECT_EQ(wide.MinWeight(), 100);
    EXPECT_EQ(wide.MaxWeight(), 900);

    // Matching a lone face record (no family): the values the axes take.
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    struct Case
    {
        FaceRecord* face;
        uint16_t weight;
        uint8_t italic;
        float expectedWeight, ital, slnt;
        uint8_t syntheticBold, syntheticItalic;
    };
    const Case cases[] = {
        {&wide, 650, 0, 650, 0, 0, 0, 0},        {&wide, 950, 0, 900, 0, 0, 0, 0},
        {&wide, 400, 1, 400, 0, 0, 0, 1},        {&slanted, 400, 1, 400, 0, -11, 0, 0},
        {&slanted, 700, 0, 400, 0, 0, 1, 0},     {&italicAxis, 400, 1, 400, 1, 0, 0, 0},
        {&italicAxis, 400, 0, 400, 0, 0, 0, 0},  {&italicOnly, 400, 0, 400, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const FaceInstance instance = fonts->MatchFace(c.face, c.weight, c.italic);
        EXPECT_EQ(instance.face, c.face);
        EXPECT_EQ(instance.weight, c.expectedWeight) << c.weight;
        EXPECT_EQ(instance.ital, c.ital) << c.weight;
        EXPECT_EQ(instance.slnt, c.slnt) << c.weight;
        EXPECT_EQ(instance.syntheticBold, c.syntheticBold) << c.weight;
        EXPECT_EQ(instance.syntheticItalic, c.syntheticItalic) << c.weight;
    }
}

TEST(FontSystem, RefusedFontLogsOncePerRevision)
{
    Testing::ScopedLogCapture capture;
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* broken = set.AddBytes("this is no font", "project://Fonts/Broken.ttf");
    TextLayout layout;
    const TextLayoutRequest request = MakeRequest(broken, "abc");
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_FALSE(fonts->Layout(request, layout));
    EXPECT_EQ(fonts->LayoutScratch(request).x, 0.0f);
    EXPECT_EQ(MessagesAt(capture, LogLevel::Error),
              std::vector<std::string>{"FontAsset 'project://Fonts/Broken.ttf' rejected by FreeType"});
    broken->revision += 1; // new content: tried again
    EXPECT_FALSE(fonts->Layout(request, layout));
    EXPECT_EQ(MessagesAt(capture, LogLevel::Error).size(), 1u);
    EXPECT_EQ(layout.glyphQuads.size(), 0u);
    EXPECT_EQ(layout.atlas, atlas.textures == 0 ? RHI::TextureHandle() : RHI::TextureHandle(atlas.textures));
}

TEST(FontSystem, SweepBumpsGenerationOnceForAReloadAndDropsDestroyedFaces)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* sans = set.Add(kDejaVuSans, "Sans");
    TextLayout layout;
    ASSERT_TRUE(fonts->Layout(MakeRequest(sans, "abc"), layout));
    EXPECT_GT(fonts->GlyphCount(), 0u);
    const uint32_t generation = fonts->GetGeneration();
    const uint32_t revision = fonts->GetAtlasRevision();
    fonts->SweepFaces();
    EXPECT_EQ(fonts->GetGeneration(), generation);

    // Reloaded and already re-created by a layout before the sweep: still one bump.
    sans->revision += 1;
    ASSERT_TRUE(fonts->Layout(MakeRequest(sans, "abc"), layout));
    fonts->SweepFaces();
    EXPECT_EQ(fonts->GetGeneration(), generation + 1);
    EXPECT_EQ(fonts->GetAtlasRevision(), revision + 1);
    EXPECT_EQ(fonts->GlyphCount(), 0u);
    fonts->SweepFaces();
    EXPECT_EQ(fonts->GetGeneration(), generation + 1);
    // Reloaded, not used before the sweep: one bump too.
    sans->revision += 1;
    fonts->SweepFaces();
    EXPECT_EQ(fonts->GetGeneration(), generation + 2);

    FaceRecord* face = fonts->GetOrCreateFace(sans->GetHandle());
    const uint32_t id = face->id;
    set.Destroy(sans);
    fonts->SweepFaces();
    EXPECT_EQ(fonts->FindFaceById(id), nullptr);
    EXPECT_EQ(fonts->GetGeneration(), generation + 2);
}

TEST(FontSystem, AssetFallbacksDrawMissingCharactersWithoutLooping)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* inter = set.Add(kInterRegular, "Inter");
    FontAsset* serif = set.Add(kDejaVuSerif, "Serif");
    FontAsset* sans = set.Add(kDejaVuSans, "Sans");
    // inter -> serif -> inter (a loop) and serif -> sans: U+2603 (snowman) is only in DejaVu Sans.
    FontSet::AddFallback(*inter, *serif);
    FontSet::AddFallback(*serif, *inter);
    FontSet::AddFallback(*serif, *sans);
    FaceRecord* interFace = fonts->GetOrCreateFace(inter->GetHandle());
    FaceRecord* sansFace = fonts->GetOrCreateFace(sans->GetHandle());
    ASSERT_EQ(fonts->GetGlyphIndex(interFace, 0x2603), 0u);
    ASSERT_EQ(fonts->GetGlyphIndex(fonts->GetOrCreateFace(serif->GetHandle()), 0x2603), 0u);
    ASSERT_NE(fonts->GetGlyphIndex(sansFace, 0x2603), 0u);
    EXPECT_EQ(fonts->ChooseFaceForChar(interFace, 400, 0, 0x2603).face, sansFace);
    EXPECT_EQ(fonts->ChooseFaceForChar(interFace, 400, 0, 'a').face, interFace);
    // A character nobody has: the family's own face, drawn with its question mark.
    EXPECT_EQ(fonts->ChooseFaceForChar(interFace, 400, 0, 0x10FFFD).face, interFace);
    const GlyphEntry* missing = fonts->GetGlyph(interFace, 400, 0, 16, 0x10FFFD, 0);
    EXPECT_EQ(missing->glyphIndex, fonts->GetGlyphIndex(interFace, '?'));
    EXPECT_GT(missing->advance, 0);
}

class FakeFallback final : public ISystemFontFallback
{
public:
    explicit FakeFallback(std::vector<uint8_t> fontBytes, uint32_t* counter) : bytes(std::move(fontBytes)), calls(counter)
    {
        font = MappedFont{bytes.data(), bytes.size(), 0};
    }
    const MappedFont* Find(uint32_t, uint16_t, uint8_t) override
    {
        ++*calls;
        return &font;
    }
    std::vector<uint8_t> bytes;
    MappedFont font;
    uint32_t* calls;
};

TEST(FontSystem, SystemFallbackIsAskedLastAndNeverForControlCharacters)
{
    CpuAtlasBackend atlas;
    uint32_t created = 0, calls = 0;
    auto fonts = MakeFontSystem(atlas, 1024, [&] {
        ++created;
        return std::make_unique<FakeFallback>(ReadFontFile(kDejaVuSans), &calls);
    });
    FontSet set;
    FontAsset* inter = set.Add(kInterRegular, "Inter");
    FaceRecord* face = fonts->GetOrCreateFace(inter->GetHandle());
    for (uint32_t control : {0x01u, 0x1Fu, 0x7Fu, 0x9Fu})
        EXPECT_EQ(fonts->ChooseFaceForChar(face, 400, 0, control).face, face);
    EXPECT_EQ(created, 0u);
    const FaceInstance snowman = fonts->ChooseFaceForChar(face, 400, 0, 0x2603);
    ASSERT_NE(snowman.face, face);
    EXPECT_EQ(snowman.face->system, 1);
    EXPECT_EQ(fonts->FindFaceById(snowman.face->id), snowman.face);
    EXPECT_EQ(fonts->ChooseFaceForChar(face, 700, 0, 0x2603).face, snowman.face); // one system face per file
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(calls, 2u);
}

class CountingQuery final : public ISystemFontQuery
{
public:
    bool Match(uint32_t codePoint, uint16_t, uint8_t, std::string_view lang, std::string& path, int32_t& index) override
    {
        ++count;
        language = std::string(lang);
        if (codePoint == 0x10FFFD)
            return false;
        path = codePoint == 'x' ? "/nonexistent/font.ttf" : kDejaVuSans;
        index = 0;
        return true;
    }
    uint32_t count = 0;
    std::string language;
};

TEST(FontconfigFallback, CachesAnswersAndSharesMappedFiles)
{
    auto query = std::make_unique<CountingQuery>();
    CountingQuery* counting = query.get();
    FontconfigFallback fallback(std::move(query), FontLanguageFromLocale("de_DE.UTF-8"));
    const MappedFont* regular = fallback.Find(0x2603, 400, 0);
    const MappedFont* bold = fallback.Find(0x2603, 700, 0);
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(regular, bold); // two queries, one mapped file
    EXPECT_EQ(counting->count, 2u);
    EXPECT_EQ(fallback.MappedFileCount(), 1u);
    EXPECT_EQ(counting->language, "de-DE");
    EXPECT_EQ(fallback.Find(0x2603, 400, 0), regular);
    EXPECT_EQ(fallback.Find(0x10FFFD, 400, 0), nullptr); // none is cached too
    EXPECT_EQ(fallback.Find(0x10FFFD, 400, 0), nullptr);
    EXPECT_EQ(fallback.Find('x', 400, 0), nullptr); // a file that won't open stays refused
    EXPECT_EQ(fallback.Find('x', 400, 1), nullptr);
    EXPECT_EQ(counting->count, 5u);
    EXPECT_EQ(fallback.MappedFileCount(), 2u);
    EXPECT_EQ(ReadFontFile(kDejaVuSans), std::vector<uint8_t>(regular->data, regular->data + regular->size));

    const std::pair<const char*, const char*> locales[] = {
        {nullptr, "en-US"}, {"", "en-US"}, {"C", "en-US"}, {"POSIX", "en-US"}, {"C.UTF-8", "en-US"},
        {"fr_CA", "fr-CA"}, {"ja_JP.eucJP@euro", "ja-JP"}};
    for (const auto& [locale, expected] : locales)
        EXPECT_EQ(FontLanguageFromLocale(locale), expected) << (locale ? locale : "null");
}

TEST(FontconfigFallback, FindsAnInstalledFontForACharacter)
{
    std::unique_ptr<ISystemFontFallback> fallback = CreateSystemFontFallback();
    ASSERT_NE(fallback, nullptr);
    const MappedFont* font = fallback->Find('A', 400, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->size, 0u);
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* inter = set.Add(kInterRegular, "Inter");
    // Through the real fallback: a character Inter lacks but an installed font has is drawn by that font.
    auto real = MakeFontSystem(atlas, 1024, [] { return CreateSystemFontFallback(); });
    FaceRecord* face = real->GetOrCreateFace(inter->GetHandle());
    const FaceInstance snowman = real->ChooseFaceForChar(face, 400, 0, 0x2603);
    EXPECT_EQ(snowman.face->system, 1);
}

// Mappings of installed font files in this process.
size_t FontSystemTestMappedFonts()
{
    std::ifstream file("/proc/self/maps"); // a /proc file reports no size: read it as a stream
    const std::string maps((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = maps.find("/usr/share/fonts/"); at != std::string::npos; at = maps.find("/usr/share/fonts/", at + 1))
        ++count;
    return count;
}

TEST(FontconfigFallback, InstalledFontsStayMappedUntilTheFontSystemDies)
{
    ASSERT_EQ(FontSystemTestMappedFonts(), 0u);
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas, 1024, [] { return CreateSystemFontFallback(); });
    FontSet set;
    FontAsset* inter = set.Add(kInterRegular, "Inter");
    TextLayout layout;
    ASSERT_TRUE(fonts->Layout(MakeRequest(inter, "\xE2\x98\x83 \xE2\x88\x9E"), layout)); // a snowman, infinity
    EXPECT_EQ(layout.glyphQuads.size(), 2u);
    EXPECT_GT(FontSystemTestMappedFonts(), 0u);
    fonts->SweepFaces(); // system faces outlive sweeps
    EXPECT_GT(FontSystemTestMappedFonts(), 0u);
    fonts.reset();
    EXPECT_EQ(FontSystemTestMappedFonts(), 0u);
}

TEST(GlyphAtlas, ShelfPackerPlacesCellsWithMargins)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas, 1024);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(fonts->PackAlloc(10, 20, x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    ASSERT_TRUE(fonts->PackAlloc(5, 8, x, y));
    EXPECT_EQ(x, 3 + 10 + 4);
    EXPECT_EQ(y, 3);

    // 64 x 64: cells of 30 + 4 fit once per shelf; the next shelf starts below the tallest cell + 1.
    CpuAtlasBackend small;
    auto tight = MakeFontSystem(small, 64);
    ASSERT_TRUE(tight->PackAlloc(30, 10, x, y));
    ASSERT_TRUE(tight->PackAlloc(20, 6, x, y));
    EXPECT_EQ(x, 1 + 34 + 2);
    ASSERT_TRUE(tight->PackAlloc(30, 10, x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 1 + 14 + 1 + 2);
}

TEST(GlyphAtlas, TooLargeAndFullAreReportedOnce)
{
    Testing::ScopedLogCapture capture;
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas, 64);
    int32_t x = 0, y = 0;
    EXPECT_FALSE(fonts->PackAlloc(10, 61, x, y));
    EXPECT_FALSE(fonts->PackAlloc(70, 10, x, y));
    EXPECT_EQ(MessagesAt(capture, LogLevel::Warn),
              std::vector<std::string>{"a 10x61 glyph is larger than the glyph atlas (64x64). Won't render"});
    // A cell as wide or as tall as the atlas can't fit beside the empty first column and row either: it is
    // refused like a larger one, not placed one pixel past the edge nor taken for a full atlas.
    EXPECT_FALSE(fonts->PackAlloc(60, 10, x, y));
    EXPECT_FALSE(fonts->PackAlloc(10, 60, x, y));
    EXPECT_TRUE(MessagesAt(capture, LogLevel::Warn).empty());
    ASSERT_TRUE(fonts->PackAlloc(59, 59, x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    fonts->ResetAtlas();

    auto fill = [&] {
        int placed = 0;
        while (fonts->PackAlloc(26, 26, x, y))
            ++placed;
        return placed;
    };
    EXPECT_EQ(fill(), 4);
    EXPECT_FALSE(fonts->PackAlloc(1, 1, x, y)); // silent until the next frame
    AtlasInfo info;
    ASSERT_TRUE(fonts->GetAtlas(info));
    EXPECT_EQ(info.full, 1);
    const uint32_t revision = fonts->GetAtlasRevision();
    fonts->ReclaimIfFull();
    EXPECT_EQ(fonts->GetAtlasRevision(), revision + 1);
    EXPECT_TRUE(MessagesAt(capture, LogLevel::Error).empty());
    EXPECT_EQ(fill(), 4); // filled again within the frame after a reclaim
    fonts->ReclaimIfFull();
    const std::vector<std::string> once{"glyph atlas (64x64) can't hold one frame's text (extra glyphs won't render)"};
    EXPECT_EQ(MessagesAt(capture, LogLevel::Error), once);
    fill();
    fonts->ReclaimIfFull();
    EXPECT_TRUE(MessagesAt(capture, LogLevel::Error).empty());
    fonts->ReclaimIfFull(); // not full: nothing
    EXPECT_EQ(fonts->GetAtlasRevision(), revision + 3);
    fonts->ResetAtlas();
    EXPECT_EQ(fonts->GetAtlasRevision(), revision + 4);
}

TEST(GlyphAtlas, GlyphsAreUploadedWithTheirMarginAndSpacesAreNot)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas, 256);
    FontSet set;
    FaceRecord* face = fonts->GetOrCreateFace(set.Add(kDejaVuSans, "Sans")->GetHandle());
    const GlyphEntry* a = fonts->GetGlyph(face, 400, 0, 20, 'a', 0);
    ASSERT_EQ(a->inAtlas, 1);
    ASSERT_EQ(atlas.uploads.size(), 1u);
    const AtlasRect& upload = atlas.uploads[0];
    EXPECT_EQ(upload.x, 1);
    EXPECT_EQ(upload.y, 1);
    EXPECT_EQ(upload.width, int32_t(a->width) + 4);
    EXPECT_EQ(upload.height, int32_t(a->height) + 4);
    EXPECT_EQ(a->uvX, 3.0f / 256.0f);
    EXPECT_EQ(fonts->GetGlyph(face, 400, 0, 20, 'a', 0), a); // cached, stable
    // The margin stays empty; the glyph has ink.
    uint32_t ink = 0;
    for (int32_t row = 0; row < upload.height; ++row)
        for (int32_t column = 0; column < upload.width; ++column)
        {
            const uint8_t value = atlas.pixels[size_t(upload.y + row) * 256 + size_t(upload.x + column)];
            const bool margin = row < 2 || column < 2 || row >= upload.height - 2 || column >= upload.width - 2;
            if (margin)
            {
                EXPECT_EQ(value, 0);
            }
            ink += value;
        }
    EXPECT_GT(ink, 0u);
    const GlyphEntry* space = fonts->GetGlyph(face, 400, 0, 20, ' ', 0);
    EXPECT_EQ(space->inAtlas, 0);
    EXPECT_GT(space->advance, 0);
    EXPECT_EQ(atlas.uploads.size(), 1u);
    const GlyphEntry* outline = fonts->GetGlyph(face, 400, 0, 20, 'a', 2);
    EXPECT_GE(outline->width, a->width + 4);
}

TEST(GlyphAtlas, HugeSizesAreClampedAndRefusedBeforeRendering)
{
    Testing::ScopedLogCapture capture;
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas, 256);
    FontSet set;
    FontAsset* sans = set.Add(kDejaVuSans, "Sans");
    EXPECT_EQ(ClampPixelSize(1e12f), 65535);
    EXPECT_EQ(ClampPixelSize(70000.0f), 65535);
    EXPECT_EQ(ClampPixelSize(std::nanf("")), 1);
    EXPECT_EQ(ClampPixelSize(-5), 1);
    EXPECT_EQ(ClampPixelSize(12.5f), 13);
    TextLayout layout;
    ASSERT_TRUE(fonts->Layout(MakeRequest(sans, "MW", 1e9f), layout));
    EXPECT_TRUE(layout.glyphQuads.empty());
    EXPECT_GT(layout.width, 1000.0f); // metrics kept: the pen still advances
    EXPECT_TRUE(atlas.uploads.empty());
    EXPECT_EQ(MessagesAt(capture, LogLevel::Warn).size(), 1u);
}

TEST(GlyphAtlas, TheTooLargeCheckBeforeRenderingRefusesOnlyGlyphsThatCannotFit)
{
    // A bar grows one pixel taller per pixel size: around 60 pixels its cell crosses the 64-pixel atlas.
    // Whatever the outline, a glyph is refused exactly when the empty first row or column plus its bitmap
    // and margins is larger than the atlas, and the warning names the bitmap's own size.
    Testing::ScopedLogCapture capture;
    CpuAtlasBackend bigAtlas, smallAtlas;
    auto big = MakeFontSystem(bigAtlas, 1024);
    auto small = MakeFontSystem(smallAtlas, 64);
    FontSet set;
    FontAsset* sans = set.Add(kDejaVuSans, "Sans");
    FaceRecord* bigFace = big->GetOrCreateFace(sans->GetHandle());
    FaceRecord* smallFace = small->GetOrCreateFace(sans->GetHandle());
    std::string firstRefusal;
    uint32_t fitting = 0, refused = 0;
    for (uint16_t outline : {uint16_t(0), uint16_t(2)})
        for (uint16_t size = 40; size <= 66; ++size)
        {
            big->ResetAtlas();
            small->ResetAtlas();
            const GlyphEntry* real = big->GetGlyph(bigFace, 400, 0, size, '|', outline);
            ASSERT_EQ(real->inAtlas, 1);
            const bool fits = 1 + real->width + 4 <= 64 && 1 + real->height + 4 <= 64;
            const GlyphEntry* placed = small->GetGlyph(smallFace, 400, 0, size, '|', outline);
            EXPECT_EQ(placed->inAtlas, fits ? 1 : 0) << "size " << size << " outline " << outline;
            EXPECT_EQ(placed->advance, real->advance);
            (fits ? fitting : refused) += 1;
            if (!fits && firstRefusal.empty())
                firstRefusal = fmt::format("a {}x{} glyph is larger than the glyph atlas (64x64). Won't render",
                                           real->width, real->height);
        }
    EXPECT_GT(fitting, 0u);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(MessagesAt(capture, LogLevel::Warn), std::vector<std::string>{firstRefusal});
}

TEST(GlyphAtlas, SyntheticBoldSpacing)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* wide = set.Add(kDejaVuSerif, "Wide");
    FontAsset* regularSpacing = set.Add(kDejaVuSerif, "Regular spacing");
    regularSpacing->syntheticBoldSpacing = 1;
    FaceRecord* wideFace = fonts->GetOrCreateFace(wide->GetHandle());
    FaceRecord* keptFace = fonts->GetOrCreateFace(regularSpacing->GetHandle());
    const int32_t plain = fonts->GetGlyph(wideFace, 400, 0, 40, 'm', 0)->advance;
    EXPECT_EQ(fonts->GetGlyph(keptFace, 700, 0, 40, 'm', 0)->advance, plain);
    EXPECT_GT(fonts->GetGlyph(wideFace, 700, 0, 40, 'm', 0)->advance, plain);
    EXPECT_EQ(fonts->MatchFace(keptFace, 700, 0).keepAdvance, 1);

    // Exactly: FreeType's emboldened 26.6 advance taken to the nearest whole pixel, where a plain glyph
    // drops the fraction. At 40 pixels the emboldening adds more than half a pixel's fraction, so the two
    // differ.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, wide->fontBytes.data(), FT_Long(wide->fontBytes.size()), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 40), 0);
    ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 'm'), FT_LOAD_DEFAULT), 0);
    EXPECT_EQ(plain, int32_t(face->glyph->advance.x >> 6));
    FT_GlyphSlot_Embolden(face->glyph);
    const FT_Pos bold = face->glyph->advance.x;
    EXPECT_GE(bold & 63, 32);
    EXPECT_EQ(fonts->GetGlyph(wideFace, 700, 0, 40, 'm', 0)->advance, int32_t((bold + 32) >> 6));
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(GlyphAtlas, KerningFromTheSameFaceOnly)
{
    CpuAtlasBackend atlas;
    auto fonts = MakeFontSystem(atlas);
    FontSet set;
    FontAsset* sans = set.Add(kDejaVuSans, "Sans");
    FontAsset* serif = set.Add(kDejaVuSerif, "Serif");
    FaceRecord* sansFace = fonts->GetOrCreateFace(sans->GetHandle());
    FaceRecord* serifFace = fonts->GetOrCreateFace(serif->GetHandle());
    const GlyphEntry* a = fonts->GetGlyph(sansFace, 400, 0, 32, 'A', 0);
    const GlyphEntry* v = fonts->GetGlyph(sansFace, 400, 0, 32, 'V', 0);
    const float kerning = fonts->GetKerning(sansFace, 32, a, v);
    EXPECT_LT(kerning, 0.0f);
    EXPECT_EQ(fonts->GetKerning(sansFace, 32, a, v), kerning); // cached
    EXPECT_EQ(fonts->GetKerning(sansFace, 32, a, fonts->GetGlyph(serifFace, 400, 0, 32, 'V', 0)), 0.0f);
    // Laid out: "AV" is narrower than A and V apart.
    const float pair = fonts->LayoutScratch(MakeRequest(sans, "AV", 32)).x;
    EXPECT_FLOAT_EQ(pair, float(a->advance + v->advance) + kerning);
}
} // namespace

namespace
{
TEST(GlyphAtlas, WithoutABackendTextHasMetricsButNoQuads)
{
    FreeTypeFontSystemDesc desc;
    desc.createFallback = [] { return std::unique_ptr<ISystemFontFallback>(); };
    FreeTypeFontSystem fonts(desc);
    AtlasInfo info;
    info.width = 7;
    EXPECT_FALSE(fonts.GetAtlas(info));
    EXPECT_EQ(info.width, 7); // untouched
    FontSet set;
    FontAsset* sans = set.Add(kDejaVuSans, "Sans");
    TextLayout layout;
    ASSERT_TRUE(fonts.Layout(MakeRequest(sans, "ab"), layout));
    EXPECT_TRUE(layout.glyphQuads.empty());
    EXPECT_GT(layout.width, 0.0f);
    EXPECT_EQ(layout.caretStops.size(), 3u);
    EXPECT_FALSE(layout.atlas);
}
} // namespace

#pragma once
// FreeTypeFontSystem: FreeType faces of font assets and installed fallback fonts, face matching by weight and
// style (variable axes, synthetic bold and italic), the glyph cache with its shelf-packed single-channel
// atlas, and the plain and rich text layouts. Internal: the UI system and tests reach it; everything else
// goes through UI::IFontSystem.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIRichText.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
class FontAsset;
}

namespace Quillfern::UI
{
enum FontAxisSlot : uint32_t
{
    AxisWght = 0,
    AxisItal = 1,
    AxisSlnt = 2,
    AxisOpsz = 3,
};

struct FontAxis
{
    int32_t index = -1;
    float minimum = 0;
    float maximum = 0;
};

struct FaceRecord
{
    FaceRecord();
    FT_Face ftFace = nullptr;
    uint64_t asset = 0;
    uint32_t assetRevision = 0;
    uint32_t id = 0;
    uint16_t weightClass = 400;
    uint8_t italic = 0;
    uint8_t system = 0;
    FontAxis axes[4];
    std::pmr::vector<int32_t> defaultCoords;
    std::pmr::vector<int32_t> currentCoords;
    std::pmr::unordered_map<uint32_t, uint32_t> glyphIndices;
    std::pmr::unordered_map<uint64_t, int32_t> kerning;
    uint16_t pixelSize = 0; // the size last set on the face, 0 when unknown

    float MinWeight() const { return axes[AxisWght].index >= 0 ? axes[AxisWght].minimum : float(weightClass); }
    float MaxWeight() const { return axes[AxisWght].index >= 0 ? axes[AxisWght].maximum : float(weightClass); }
    bool ItalicCapable() const;
    bool ObliqueCapable() const;
    bool UprightCapable() const;
};

struct FaceInstance
{
    FaceRecord* face = nullptr;
    float weight = 400;
    float ital = 0;
    float slnt = 0;
    uint8_t syntheticBold = 0;
    uint8_t keepAdvance = 0;
    uint8_t syntheticItalic = 0;
};

struct GlyphKey
{
    uint32_t faceId = 0;
    uint32_t codePoint = 0;
    uint16_t pixelSize = 0;
    uint16_t outline = 0;
    uint16_t weight = 0;
    uint16_t italic = 0;
    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash
{
    size_t operator()(const GlyphKey& key) const;
};

struct GlyphEntry
{
    int32_t advance = 0;
    int32_t bearingX = 0;
    int32_t bearingY = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float uvX = 0, uvY = 0, uvWidth = 0, uvHeight = 0;
    uint32_t glyphIndex = 0;
    uint32_t faceId = 0;
    uint8_t inAtlas = 0;
};

struct RunFont
{
    FaceRecord* requested = nullptr;
    FaceInstance matched;
    uint16_t pixelSize = 1;
    uint16_t smallSize = 1;
    uint16_t weight = 400;
    uint8_t italic = 0;
    float ascender = 0;
    float descender = 0;
    float lineHeight = 0;
    float halfLeading = 0;
    float letterSpacing = 0;
    float baselineShift = 0;
    float fixedAdvance = 0;
    float underlinePosition = 0;
    float underlineThickness = 0;
    float strikePosition = 0;
    float strikeThickness = 0;
    int16_t styleIndex = 0;
    uint8_t textTransform = 0;
    uint8_t decorations = 0;
    uint8_t noBreak = 0;
};

struct PendingGlyph
{
    uint32_t codePoint = 0;
    uint32_t offset = 0;
    const GlyphEntry* glyph = nullptr;
    uint32_t nextOffset = 0;
    uint32_t drawnCodePoint = 0;
    uint16_t runIndex = 0;
    uint16_t pixelSize = 0;
};

struct LineMark
{
    uint32_t glyphQuads = 0;
    uint32_t outlineQuads = 0;
    uint32_t caretStops = 0;
    uint32_t decorations = 0;
    float width = 0;
};

// The layout's UTF-8 decoding: the code point starting at or after i (its first byte in start), i moved past
// it; false at the end. Stray bytes are skipped, a broken sequence yields '?' and resumes at the offending
// byte, a sequence cut off by the end yields the bits gathered.
bool DecodeNextCodePoint(const uint8_t* text, uint64_t length, uint64_t& i, uint32_t& codePoint, uint64_t& start);
// Case mapping of the rich layout: 1 upper, 2 lower.
uint32_t MapTextCase(uint32_t codePoint, uint8_t transform);
// Pixel sizes are 16-bit: nearest, at least 1, at most 65535 (NaN gives 1).
uint16_t ClampPixelSize(float size);

class FreeTypeFontSystem final : public IFontSystem
{
public:
    explicit FreeTypeFontSystem(const FreeTypeFontSystemDesc& desc);
    ~FreeTypeFontSystem() override;
    FreeTypeFontSystem(const FreeTypeFontSystem&) = delete;
    FreeTypeFontSystem& operator=(const FreeTypeFontSystem&) = delete;

    bool Layout(const TextLayoutRequest& request, TextLayout& out) override;
    Vec2 LayoutScratch(const TextLayoutRequest& request) override;
    float GetLineHeight(uint64_t font, float pixelSize) override;
    bool GetFaceInfo(uint64_t font, FaceInfo& out) override;
    bool GetAtlas(AtlasInfo& out) override;
    uint32_t GetAtlasRevision() override { return atlasRevision; }
    uint32_t GetGeneration() override { return generation; }
    FontStats GetStats() override { return stats; }
    void ResetStats() override { stats = {}; }

    // Faces and matching.
    FaceRecord* GetOrCreateFace(uint64_t fontHandle);
    FaceInstance MatchFace(FaceRecord* face, uint16_t weight, uint8_t italic);
    bool ApplyVariation(const FaceInstance& instance, uint16_t pixelSize);
    FaceInstance ChooseFaceForChar(FaceRecord* face, uint16_t weight, uint8_t italic, uint32_t codePoint);
    uint32_t GetGlyphIndex(FaceRecord* face, uint32_t codePoint);
    FaceRecord* FindFaceById(uint32_t id);
    void SweepFaces();

    // Glyphs and the atlas.
    const GlyphEntry* GetGlyph(FaceRecord* requested, uint16_t weight, uint8_t italic, uint16_t pixelSize,
                               uint32_t codePoint, uint16_t outline);
    bool RasterizeGlyph(const FaceInstance& instance, uint16_t pixelSize, uint32_t glyphIndex, uint16_t outline,
                        GlyphEntry& entry);
    bool PackAlloc(uint32_t width, uint32_t height, int32_t& x, int32_t& y);
    void ReclaimIfFull();
    void ResetAtlas();
    float GetKerning(FaceRecord* face, uint16_t pixelSize, const GlyphEntry* left, const GlyphEntry* right);
    size_t GlyphCount() const { return glyphs.size(); }

private:
    bool CreateFace(FaceRecord& record, const uint8_t* bytes, uint64_t length, int32_t faceIndex);
    void DestroyFace(FaceRecord& record);
    FaceRecord* GetOrCreateSystemFace(const MappedFont* mapped);
    bool FindInFallbacks(FontAsset& asset, uint16_t weight, uint8_t italic, uint32_t codePoint, FaceInstance& found);
    bool EnsurePixelSize(FaceRecord& face, uint16_t pixelSize);
    bool CellTooLarge(int64_t width, int64_t height) const;
    void ResetPacker();
    void ClearGlyphs();

    bool ResolveRunFont(RunFont& out, uint64_t font, uint64_t replacementFont, float size, uint16_t weight,
                        uint8_t italic, const RichTextRun* run, float requestLineHeight, float letterSpacing);
    bool LayoutText(const TextLayoutRequest& request, TextLayout& out, bool commit);
    float Advance(const PendingGlyph& glyph) const;
    float PairGap(const PendingGlyph& left, const PendingGlyph& right);
    void FinishLine(bool advance, bool wrapped);
    void EmitDecorations(const RunFont& run, float start, float end, float baseline, int16_t style, bool carryOn);

    IAtlasBackend* backend = nullptr;
    int32_t atlasWidth = 64;
    int32_t atlasHeight = 64;
    uint32_t glyphMargin = 2;
    FT_Library library = nullptr;
    FT_Stroker stroker = nullptr;
    std::function<std::unique_ptr<ISystemFontFallback>()> createFallback;
    std::unique_ptr<ISystemFontFallback> fallback;
    uint8_t fallbackAttempted = 0;
    std::pmr::unordered_map<uint64_t, std::unique_ptr<FaceRecord>> assetFaces;
    std::pmr::unordered_map<const MappedFont*, std::unique_ptr<FaceRecord>> systemFaces;
    std::pmr::unordered_map<uint32_t, FaceRecord*> faceIds;
    // Fonts FreeType refused, by asset handle: the revision that failed (no retry, no new ERROR, until it
    // changes).
    std::pmr::unordered_map<uint64_t, uint32_t> rejectedFonts;
    uint32_t nextFaceId = 1;
    uint8_t facesChanged = 0;
    uint32_t generation = 0;
    std::pmr::vector<Guid> visitedFallbacks;
    std::pmr::vector<FaceRecord*> candidates;
    std::pmr::vector<int32_t> coordinates;

    std::pmr::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash> glyphs;
    RHI::TextureHandle atlasTexture;
    int32_t penX = 1;
    int32_t shelfY = 1;
    int32_t shelfHeight = 0;
    uint8_t full = 0;
    uint32_t atlasRevision = 0;
    uint8_t reclaimedLastFrame = 0;
    uint8_t warnedFull = 0;
    uint8_t warnedTooLarge = 0;
    std::pmr::vector<uint8_t> staging;

    // Layout working records, shared by every call.
    std::pmr::vector<RunFont> runFonts;
    std::pmr::vector<PendingGlyph> pending;
    std::pmr::vector<PendingGlyph> carried;
    std::pmr::vector<LineMark> lineMarks;
    TextLayout scratchLayout;
    TextLayout* result = nullptr;
    bool committing = false;
    bool rich = false;
    bool aligning = false;
    uint16_t outlineSize = 0;
    uint8_t keepTrailingSpace = 0;
    uint32_t currentRun = 0;
    uint32_t lineStart = 0;
    uint32_t lineIndex = 0;
    float penY = 0;
    float lastLineHeight = 0;
    float widest = 0;
    struct OpenDecoration
    {
        int32_t index = -1;
        int16_t style = 0;
        float y = 0;
        float height = 0;
    } openDecorations[3];

    FontStats stats;
};
} // namespace Quillfern::UI

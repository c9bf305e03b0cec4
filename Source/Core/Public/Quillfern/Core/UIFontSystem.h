#pragma once
// The UI's font system: text in, positioned glyph rectangles of one glyph atlas out.
//
//   UI::CpuAtlasBackend atlas;                       // or the UI renderer's backend
//   auto fonts = UI::CreateFreeTypeFontSystem({&atlas, 1024, 1024, 2});
//   UI::TextLayoutRequest request; request.font = fontAsset->GetHandle(); request.size = 16;
//   request.text = "Hello"; request.textLength = 5;
//   UI::TextLayout layout; fonts->Layout(request, layout);
//
// Every call runs on the main thread; calls must not overlap or nest (the working records are shared).

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <vector>

namespace Quillfern::UI
{
struct RichTextRun;

// What an atlas query fills.
struct AtlasInfo
{
    RHI::TextureHandle texture;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t kind = 0; // 0 the single-channel glyph atlas, 1 the RGBA icon atlas
    uint32_t liveEntries = 0;
    uint8_t full = 0; // the atlas-full warning was given
};

struct AtlasRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Where the font and icon systems put their atlases: the UI renderer on a device, or memory.
class IAtlasBackend
{
public:
    virtual ~IAtlasBackend() = default;
    // kind 0: an R8 glyph atlas, 1: an RGBA8 icon atlas.
    virtual RHI::TextureHandle CreateAtlasTexture(Vec2I size, uint8_t kind) = 0;
    virtual bool UploadAtlasRegion(RHI::TextureHandle texture, const AtlasRect& rect, const uint8_t* pixels,
                                   uint64_t length) = 0;
};

// An atlas backend that keeps the pixels in memory, for tests and tools; it records every upload.
class CpuAtlasBackend final : public IAtlasBackend
{
public:
    RHI::TextureHandle CreateAtlasTexture(Vec2I size, uint8_t kind) override;
    bool UploadAtlasRegion(RHI::TextureHandle texture, const AtlasRect& rect, const uint8_t* pixels,
                           uint64_t length) override;

    Vec2I size{};
    uint8_t kind = 0;
    uint32_t textures = 0;
    std::vector<uint8_t> pixels;   // width x height x (kind 0 ? 1 : 4) bytes
    std::vector<AtlasRect> uploads; // every upload in order
};

struct GlyphQuad
{
    float x = 0, y = 0, width = 0, height = 0;
    float uvX = 0, uvY = 0, uvWidth = 0, uvHeight = 0;
};

struct CaretStop
{
    uint32_t offset = 0;
    float x = 0;
    uint32_t line = 0;
};

// Rich text: quads from firstGlyphQuad on are painted with the style index's paint.
struct TextRunSpan
{
    uint32_t firstGlyphQuad = 0;
    uint32_t firstOutlineQuad = 0;
    int16_t styleIndex = 0;
};

struct TextDecoration
{
    float x = 0, y = 0, width = 0, height = 0;
    int16_t styleIndex = 0;
    uint8_t kind = 0; // 1 underline, 2 strikethrough, 4 highlight
};

struct TextLayoutRequest
{
    uint64_t font = 0; // FontAsset handle
    float size = 16;
    const char* text = nullptr; // UTF-8, not copied
    uint64_t textLength = 0;
    float maxWidth = 0;   // 0 or less: unbounded
    uint8_t overflow = 0; // 0 wrap, 1 never wrap, 2 one line cut with an ellipsis
    uint8_t align = 1;    // 2 centre, 3 right, anything else left
    uint8_t keepTrailingSpace = 0;
    float outlineWidth = 0;
    float letterSpacing = 0;
    float lineHeight = 0; // 0 or less: the font's natural line height
    uint16_t weight = 400;
    uint8_t italic = 0;
    const RichTextRun* runs = nullptr;
    uint64_t runCount = 0; // 0: plain text
};

struct TextLayout
{
    explicit TextLayout(std::pmr::memory_resource* resource = std::pmr::get_default_resource())
        : glyphQuads(resource), outlineQuads(resource), caretStops(resource), runSpans(resource),
          decorations(resource)
    {
    }

    std::pmr::vector<GlyphQuad> glyphQuads;
    std::pmr::vector<GlyphQuad> outlineQuads;
    std::pmr::vector<CaretStop> caretStops;
    std::pmr::vector<TextRunSpan> runSpans;
    std::pmr::vector<TextDecoration> decorations;
    float width = 0;
    float height = 0;
    float lineHeight = 0;
    float halfLeading = 0;
    uint8_t multiline = 0;
    uint8_t ellipsized = 0;
    RHI::TextureHandle atlas;

    // The first stop at or after offset (the last of equal ones); the last stop past the end.
    static CaretStop CaretStopAt(const TextLayout& layout, uint32_t offset);
    static float CaretXAt(const TextLayout& layout, uint32_t offset);
    static uint32_t OffsetAt(const TextLayout& layout, float x, uint32_t line);
    static uint32_t LineCount(const TextLayout& layout);
};

struct FontStats
{
    uint64_t layouts = 0;
    uint64_t glyphs = 0;
    uint64_t committedLayouts = 0;
};

struct FaceInfo
{
    int16_t minWeight = 0;
    int16_t maxWeight = 0;
    uint8_t italic = 0;
    uint8_t slantable = 0;
};

class IFontSystem
{
public:
    virtual ~IFontSystem() = default;
    virtual bool Layout(const TextLayoutRequest& request, TextLayout& out) = 0;
    virtual Vec2 LayoutScratch(const TextLayoutRequest& request) = 0;
    virtual float GetLineHeight(uint64_t font, float pixelSize) = 0;
    virtual bool GetFaceInfo(uint64_t font, FaceInfo& out) = 0;
    virtual bool GetAtlas(AtlasInfo& out) = 0;
    virtual uint32_t GetAtlasRevision() = 0;
    virtual uint32_t GetGeneration() = 0;
    virtual FontStats GetStats() = 0;
    virtual void ResetStats() = 0;
};

// An installed font file mapped read-only: valid until the fallback that returned it is destroyed.
struct MappedFont
{
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    int32_t faceIndex = 0;
};

// The operating system's answer to "which installed font draws this character".
class ISystemFontFallback
{
public:
    virtual ~ISystemFontFallback() = default;
    // Null when no installed font has the character; every answer is cached.
    virtual const MappedFont* Find(uint32_t codePoint, uint16_t weight, uint8_t italic) = 0;
};

// Fontconfig's fallback; null (one WARN) when fontconfig can't start.
std::unique_ptr<ISystemFontFallback> CreateSystemFontFallback();

struct FreeTypeFontSystemDesc
{
    IAtlasBackend* backend = nullptr;
    int32_t atlasWidth = 1024;
    int32_t atlasHeight = 1024;
    uint32_t glyphMargin = 2;
    // Makes the system fallback at its first use; empty: CreateSystemFontFallback. Tests pass a fake.
    std::function<std::unique_ptr<ISystemFontFallback>()> createFallback;
};

std::unique_ptr<IFontSystem> CreateFreeTypeFontSystem(const FreeTypeFontSystemDesc& desc);
} // namespace Quillfern::UI

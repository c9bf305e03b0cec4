#pragma once
// The vector icon system: a VectorAsset rasterised at a pixel size and palette into premultiplied RGBA, kept
// in one RGBA icon atlas that the painter samples.
//
//   UI::CpuAtlasBackend atlas;                     // or the UI renderer's backend
//   UI::VectorIconSystem icons(&atlas);
//   UI::IconRequest request{asset->GetHandle(), 24.0f, {}};
//   UI::IconImage image;
//   if (icons.GetIcon(request, image)) draw(image.texture, image.uv, image.size);
//   icons.NextFrame();                             // once per frame
//
// Each (asset, rounded size, palette hash) is rasterised once; entries idle for 120 frames are dropped by the
// next repack, which happens at most once a frame and only when a new icon does not fit. Main thread only.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/UIFontSystem.h>

#include <cstdint>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
class VectorAsset;
}

namespace Quillfern::UI
{
// Four colours and an override mask: bit i set replaces palette entry i of the asset.
struct IconPalette
{
    IconPalette() = default;

    Color colors[4]{};
    uint8_t overrideMask = 0;

    uint64_t Hash() const;
    // Equal masks and, for every set bit 0 to 3, equal colours (a NaN channel is never equal).
    bool Equals(const IconPalette& other) const;
};

struct IconRequest
{
    uint64_t asset = 0; // object handle of a VectorAsset
    float pixelSize = 0;
    IconPalette palette;
};

struct IconImage
{
    RHI::TextureHandle texture;
    float uv[4] = {}; // u, v, width, height as fractions of the atlas
    Vec2 size{};      // pixels of the rasterised bitmap
};

struct IconStats
{
    uint32_t liveEntries = 0;
    uint32_t rasterizations = 0;
    uint32_t repacks = 0;
    uint32_t atlasBytes = 0;
};

class IVectorIconSystem
{
public:
    virtual ~IVectorIconSystem() = default;
    virtual bool GetIcon(const IconRequest& request, IconImage& out) = 0;
    virtual Vec2 MeasureIcon(uint64_t asset, float pixelSize) = 0;
    virtual void NextFrame() = 0;
    virtual IconStats GetStats() const = 0;
    virtual bool GetAtlas(AtlasInfo& out) const = 0;
};

// Exact area coverage with the nonzero rule, reused for every icon; its buffers only grow. Each pixel has a
// kind: untouched (zero), a blended float value in the canvas, or fully one opaque colour of a small table,
// so the insides of shapes cost one byte a pixel and only edge and translucent pixels use the float canvas.
class IconRasterizer
{
public:
    void Begin(int32_t width, int32_t height);
    void AddPath(const uint8_t* verbs, uint32_t verbCount, const Vec2* points, uint32_t pointCount, float scale);
    void AddCubic(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3);
    void AddLine(Vec2 p0, Vec2 p1);
    void CompositeShape(const Color& color, float paintAlpha, bool masked);
    void RenderMask(const VectorAsset& asset, uint32_t maskIndex, float scale);
    // The colour canvas as premultiplied RGBA bytes, rows top to bottom.
    void Resolve(std::pmr::vector<uint8_t>& out) const;

    int32_t Width() const { return width; }
    int32_t Height() const { return height; }

private:
    static constexpr uint32_t MaxSolidColors = 254; // pixel kinds 2 to 255

    void ResetBounds();
    uint8_t SolidKind(const Color& color);
    // The first and last cell of a row's lines, resetting the row's bounds; false for a row without any.
    bool TakeRowCells(int32_t y, int32_t& firstCell, int32_t& lastCell);

    std::pmr::vector<float> accumulation{Memory::GetResource(MemoryTag::UI)};
    std::pmr::vector<float> canvas{Memory::GetResource(MemoryTag::UI)};
    std::pmr::vector<uint8_t> kinds{Memory::GetResource(MemoryTag::UI)};
    // The first and last accumulation cell a row's lines touched; reset as the row is consumed.
    std::pmr::vector<int32_t> rowFirst{Memory::GetResource(MemoryTag::UI)};
    std::pmr::vector<int32_t> rowLast{Memory::GetResource(MemoryTag::UI)};
    std::pmr::vector<float> mask{Memory::GetResource(MemoryTag::UI)};
    // The value and bytes of each kind: kind 0 is zero, kind 1 (a float pixel) is unused here.
    float kindColors[256][4] = {};
    uint32_t kindPacked[256] = {};
    uint32_t solidCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    uint32_t maskIndex = 0xFFFFFFFFu;
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool drawn = false;
    Vec2 pen{};
    Vec2 start{};
};

struct IconCacheKey
{
    uint64_t asset = 0;
    uint32_t size = 0;
    uint64_t paletteHash = 0;
    bool operator==(const IconCacheKey&) const = default;
};

struct IconCacheKeyHash
{
    size_t operator()(const IconCacheKey& key) const;
};

struct IconCacheEntry
{
    std::pmr::vector<uint8_t> pixels{Memory::GetResource(MemoryTag::UI)};
    int32_t width = 0;
    int32_t height = 0;
    float uv[4] = {};
    uint64_t lastUsed = 0;
    uint8_t placed = 0;
};

struct VectorIconSettings
{
    int32_t atlasWidth = 1024;
    int32_t atlasHeight = 1024;
    int32_t gutter = 2;
    uint64_t maxIdleFrames = 120;
};

class VectorIconSystem final : public IVectorIconSystem
{
public:
    static constexpr float MaxPixelSize = 512.0f;

    explicit VectorIconSystem(IAtlasBackend* backend, const VectorIconSettings& settings = {});

    bool GetIcon(const IconRequest& request, IconImage& out) override;
    Vec2 MeasureIcon(uint64_t asset, float pixelSize) override;
    void NextFrame() override { ++frame; }
    IconStats GetStats() const override { return stats; }
    bool GetAtlas(AtlasInfo& out) const override;
    // After a device restore cleared the atlas texture: every placed entry's pixels again.
    void ReuploadAtlas();

    // The bitmap of an asset at an integer size and palette; false for no size, no shapes or no viewBox area.
    bool RasterizeIcon(const VectorAsset& asset, int32_t pixelSize, const IconPalette& palette, IconCacheEntry& out);

    uint64_t GetFrame() const { return frame; }
    const IconCacheEntry* FindEntry(const IconCacheKey& key) const;

private:
    bool PackIcon(IconCacheEntry& entry);
    void RepackAtlas();

    IAtlasBackend* backend;
    VectorIconSettings settings;
    RHI::TextureHandle texture;
    int32_t atlasWidth;
    int32_t atlasHeight;
    int32_t cursorX;
    int32_t cursorY;
    int32_t rowHeight = 0;
    uint8_t atlasCreated = 0;
    uint8_t fullWarned = 0;
    std::pmr::unordered_map<IconCacheKey, IconCacheEntry, IconCacheKeyHash> cache{Memory::GetResource(MemoryTag::UI)};
    uint64_t frame = 1;
    uint64_t lastRepackFrame = 0;
    IconStats stats;
    IconRasterizer rasterizer;
};
} // namespace Quillfern::UI

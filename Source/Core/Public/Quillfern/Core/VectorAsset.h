#pragma once
// VectorAsset: a small icon drawing read from an ".svg" file in the engine's subset (filled shapes, the
// nonzero rule, at most four fill colours, luminance masks in user space). The reader bakes every transform
// and turns every curve into a cubic, so the drawing is ready to scale and fill.
//
//   VectorAsset asset;
//   std::string error;
//   if (!ParseSvg(asset, text, error)) report(error);   // e.g. "attribute isn't in the subset: 'style'"
//
// Cooked record (44 bytes, little-endian): u32 version 1, f32 viewBox width and height, then u32 counts of
// verbs, points, shapes, masks, mask shapes, mask verbs, mask points and palette colours. The payload holds
// the eight arrays in that order as raw little-endian copies; each byte array (verbs, mask verbs) is
// followed by zero bytes up to a multiple of 4. Loading refuses counts above 4194304, more than four palette
// colours, any other version, ranges outside their arrays, verbs that do not consume exactly their points,
// and any coordinate, alpha or colour that is not a finite number.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
// Reflected "VectorAsset": base Asset, creatable, no reflected fields; the data travels through its cook.
class VectorAsset : public Asset
{
    QF_REFLECTED(VectorAsset, Asset)
public:
    enum Verb : uint8_t
    {
        MoveTo = 0,
        LineTo = 1,
        CubicTo = 2,
        Close = 3,
    };

    struct Shape
    {
        uint32_t firstVerb = 0;
        uint32_t verbCount = 0;
        uint32_t firstPoint = 0;
        uint32_t pointCount = 0;
        uint32_t paletteIndex = 0;
        float alpha = 1;
        uint32_t maskIndex = 0xFFFFFFFFu;
    };
    struct Mask
    {
        uint32_t firstShape = 0;
        uint32_t shapeCount = 0;
    };
    struct MaskShape
    {
        uint32_t firstVerb = 0;
        uint32_t verbCount = 0;
        uint32_t firstPoint = 0;
        uint32_t pointCount = 0;
        float red = 0;
        float green = 0;
        float blue = 0;
        float alpha = 1;
    };

    static constexpr uint32_t NoMask = 0xFFFFFFFFu;
    static constexpr uint32_t MaxPaletteColors = 4;
    static constexpr uint32_t MaxArrayCount = 4194304;
    static constexpr uint32_t CookedVersion = 1;
    static constexpr uint32_t CookedHeaderBytes = 44;

    VectorAsset() = default;
    ~VectorAsset() override = default;

    // Reads the file and parses it; an unreadable or refused file logs one ERROR naming the reason.
    bool Import(std::string_view sourcePath) override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;

    // Ranges inside their arrays, palette and mask indices in range, every range's verbs consuming exactly
    // its points and every number finite.
    bool Validate() const;
    // The drawn size at a pixel size: the longer viewBox side becomes the pixel size; (0, 0) without area.
    Vec2 Measure(float pixelSize) const;
    void Clear();
    // The painted verbs as text, one per line: "M x y", "L x y", "C x1 y1 x2 y2 x y", "Z", numbers rounded to
    // 3 decimals without trailing zeros.
    std::string FormatVerbs() const;

    Vec2 viewBoxSize{};
    std::pmr::vector<uint8_t> verbs{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Vec2> points{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Shape> shapes{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Mask> masks{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MaskShape> maskShapes{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint8_t> maskVerbs{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Vec2> maskPoints{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Color> palette{Memory::GetResource(MemoryTag::Asset)};
};
static_assert(sizeof(VectorAsset::Shape) == 28 && sizeof(VectorAsset::Mask) == 8 && sizeof(VectorAsset::MaskShape) == 32);

// The SVG subset into `target`; on failure `target` is unchanged and `error` holds the reason
// ("message" or "message: 'context'").
bool ParseSvg(VectorAsset& target, std::string_view text, std::string& error);

// A number in SVG syntax from the scanner's cursor (separators skipped first); false when none starts there,
// or when it lies outside single precision.
struct SvgScanner
{
    std::string_view text;
    size_t cursor = 0;
};
bool ScanSvgNumber(SvgScanner& scanner, float& out);

// "#" and 3, 4, 6 or 8 hex digits, or one of the 20 colour keywords (exact case).
bool ParseSvgColor(std::string_view text, Color& out);
bool IsRefusedSvgAttribute(std::string_view name);
bool IsSkippedSvgElement(std::string_view name);

// A number rounded to 3 decimals without trailing zeros ("-0" reads "0"), as the verb listing writes it.
std::string FormatSvgNumber(float value);

namespace UI
{
// "#rrggbbaa", each channel clamped to 0..1.
std::string FormatColorHex(const Color& color);
} // namespace UI
} // namespace Quillfern

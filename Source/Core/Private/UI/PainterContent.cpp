// The painter's content: an element's text with its selection, caret, decorations, outlines and overlay, and
// its icon or image with fit, fill and nine-slice patches.
#include "PainterState.h"

#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIRichText.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Quillfern::UI
{
namespace
{
constexpr float kContentPi = std::numbers::pi_v<float>;
// The most tiles one tiled image draws.
constexpr uint32_t kContentMaxTiles = 4096;

void ContentQuad(PaintState& state, const PaintTarget& target, const QuadDesc& desc)
{
    state.list->AddQuad(&state.bounds, desc, target.opacity, target.layer, target.clip, target.clipRadii);
}

const RichTextPaint* ContentPaintAt(const std::pmr::vector<RichTextPaint>* paints, int16_t styleIndex)
{
    if (paints == nullptr || styleIndex < 0 || size_t(styleIndex) >= paints->size())
        return nullptr;
    return &(*paints)[size_t(styleIndex)];
}

void PaintGlyphs(PaintState& state, const PaintTarget& target, const TextLayout& layout,
                   const std::pmr::vector<RichTextPaint>* paints, Vec2 origin, Color base, Color tint,
                   bool outline)
{
    const auto& quads = outline ? layout.outlineQuads : layout.glyphQuads;
    size_t span = 0;
    const auto& spans = layout.runSpans;
    for (size_t i = 0; i < quads.size(); ++i)
    {
        const auto first = [&](size_t k) { return outline ? spans[k].firstOutlineQuad : spans[k].firstGlyphQuad; };
        while (span + 1 < spans.size() && first(span + 1) <= i)
            ++span;
        const RichTextPaint* paint =
            !spans.empty() && first(span) <= i ? ContentPaintAt(paints, spans[span].styleIndex) : nullptr;
        Color color = base;
        if (paint != nullptr && !outline)
            color = RichText::PaintColor(*paint, base);
        else if (paint != nullptr && paint->alphaSet)
            color.a *= paint->alpha;
        const GlyphQuad& g = quads[i];
        QuadDesc desc;
        desc.rect = {origin.x + g.x, origin.y + g.y, g.width, g.height};
        desc.uv[0] = g.uvX, desc.uv[1] = g.uvY, desc.uv[2] = g.uvWidth, desc.uv[3] = g.uvHeight;
        desc.texture = layout.atlas.Value;
        desc.coverage = 1;
        desc.color = PaintMultiply(tint, color);
        ContentQuad(state, target, desc);
    }
}

void PaintTextDecorations(PaintState& state, const PaintTarget& target, const TextLayout& layout,
                        const std::pmr::vector<RichTextPaint>* paints, Vec2 origin, Color text, Color tint,
                        bool highlights)
{
    for (const TextDecoration& d : layout.decorations)
    {
        if ((d.kind == 4) != highlights)
            continue;
        const RichTextPaint* paint = ContentPaintAt(paints, d.styleIndex);
        Color color = highlights ? (paint != nullptr ? paint->highlight : Color{0, 0, 0, 0})
                                 : (paint != nullptr ? RichText::PaintColor(*paint, text) : text);
        QuadDesc desc;
        desc.rect = {origin.x + d.x, origin.y + d.y, d.width, d.height};
        desc.snap = 1;
        desc.color = PaintMultiply(color, tint);
        ContentQuad(state, target, desc);
    }
}

// The texture a content record draws, with its size in texels, device handle and sampler.
struct ContentSource
{
    uint64_t texture = 0;
    uint8_t sampler = 0;
    float textureSize[2] = {0, 0};
    float rect[4] = {0, 0, 0, 0};   // x, y, w, h in texels
    float border[4] = {0, 0, 0, 0}; // left, top, right, bottom in texels
    float scaleFactor = 1;
};

bool ContentTextureOf(const TextureAsset* texture, ContentSource& out)
{
    if (texture == nullptr || texture->width == 0 || texture->height == 0 || !texture->gpuTexture)
        return false;
    out.texture = texture->gpuTexture.Value;
    const uint8_t filter = texture->importSettings.filter;
    out.sampler = filter == 0 ? UISampler::NearestClamp : filter == 1 ? UISampler::BilinearClamp : UISampler::LinearClamp;
    out.textureSize[0] = float(texture->width);
    out.textureSize[1] = float(texture->height);
    const float ppu = texture->importSettings.pixelsPerUnit;
    out.scaleFactor = ppu > 0 ? 100.0f / ppu : 1.0f;
    return true;
}

bool ContentResolveSource(const ImageDesc& image, ContentSource& out)
{
    if (image.sprite != 0)
    {
        if (auto* sprite = dynamic_cast<SpriteAsset*>(ObjectRegistry::Resolve(image.sprite)); sprite != nullptr)
        {
            const SpriteRect* rect = sprite->GetSprite();
            if (rect == nullptr || !ContentTextureOf(sprite->GetTexture(), out))
                return false;
            out.rect[0] = float(rect->x), out.rect[1] = float(rect->y);
            out.rect[2] = float(rect->width), out.rect[3] = float(rect->height);
            out.border[0] = float(rect->left), out.border[1] = float(rect->top);
            out.border[2] = float(rect->right), out.border[3] = float(rect->bottom);
            return true;
        }
    }
    const auto* texture =
        image.texture != 0 ? dynamic_cast<const TextureAsset*>(ObjectRegistry::Resolve(image.texture)) : nullptr;
    if (!ContentTextureOf(texture, out))
        return false;
    out.rect[0] = out.rect[1] = 0;
    out.rect[2] = out.textureSize[0];
    out.rect[3] = out.textureSize[1];
    return true;
}

float ContentAlignFactor(uint8_t align)
{
    return align == uint8_t(Align::Center) ? 0.5f : align == uint8_t(Align::FlexEnd) ? 1.0f : 0.0f;
}

// One quad of the image: dest (already cut to the visible rectangle) showing source texels.
void ContentImageQuad(PaintState& state, const PaintTarget& target, const ContentSource& source,
                      const LayoutRect& dest, const float part[4], Color tint, const RadialFillParams* radial)
{
    QuadDesc desc;
    desc.rect = dest;
    desc.texture = source.texture;
    desc.sampler = source.sampler;
    desc.uv[0] = part[0] / source.textureSize[0];
    desc.uv[1] = part[1] / source.textureSize[1];
    desc.uv[2] = part[2] / source.textureSize[0];
    desc.uv[3] = part[3] / source.textureSize[1];
    desc.color = tint;
    desc.snap = 1;
    desc.radial = radial;
    ContentQuad(state, target, desc);
}

void ContentPaintImage(PaintState& state, const PaintTarget& target, const ImageDesc& image, const LayoutRect& box,
                       Color tint)
{
    ContentSource source;
    if (!ContentResolveSource(image, source))
        return;
    if (image.fillMethod != 0 && !(image.fillAmount > 0))
        return;
    const float uiScale = state.scale;
    const float nx = source.rect[2] * source.scaleFactor * uiScale, ny = source.rect[3] * source.scaleFactor * uiScale;
    if (!(box.width > 0 && box.height > 0 && nx > 0 && ny > 0))
        return;
    LayoutRect d = box;
    float src[4] = {source.rect[0], source.rect[1], source.rect[2], source.rect[3]};
    if (image.scaleMode == 1)
    {
        const float k = std::max(box.width / nx, box.height / ny);
        const float w = source.rect[2] * box.width / (nx * k), h = source.rect[3] * box.height / (ny * k);
        src[0] += (source.rect[2] - w) * 0.5f, src[1] += (source.rect[3] - h) * 0.5f;
        src[2] = w, src[3] = h;
    }
    else if (image.scaleMode == 2)
    {
        const float k = std::min(box.width / nx, box.height / ny);
        d = {box.x + (box.width - nx * k) * 0.5f, box.y + (box.height - ny * k) * 0.5f, nx * k, ny * k};
    }
    LayoutRect f = d;
    RadialFillParams radial;
    const RadialFillParams* radialPtr = nullptr;
    const float amount = image.fillAmount;
    if (image.fillMethod == 1 && amount < 1)
    {
        f.width = amount * d.width;
        if (image.fillOrigin == 1)
            f.x = d.x + d.width - f.width;
    }
    else if (image.fillMethod == 2 && amount < 1)
    {
        f.height = amount * d.height;
        if (image.fillOrigin == 3)
            f.y = d.y + d.height - f.height;
    }
    else if (image.fillMethod >= 3 && image.fillMethod <= 5 && amount < 1)
    {
        radial = ComputeRadialFill(image.fillMethod, image.fillOrigin, amount, image.fillClockwise != 0, d);
        radialPtr = &radial;
    }

    // The part of source rectangle s that maps to q inside the destination patch p.
    const auto partOf = [](const LayoutRect& q, const LayoutRect& p, const float s[4], float out[4]) {
        out[0] = s[0] + (q.x - p.x) / p.width * s[2];
        out[1] = s[1] + (q.y - p.y) / p.height * s[3];
        out[2] = q.width / p.width * s[2];
        out[3] = q.height / p.height * s[3];
    };
    if (image.scaleMode <= 2)
    {
        const LayoutRect q = PaintIntersect(f, d);
        if (PaintRectEmpty(q))
            return;
        float part[4];
        partOf(q, d, src, part);
        ContentImageQuad(state, target, source, q, part, tint, radialPtr);
        return;
    }
    const float s = source.scaleFactor * uiScale * image.sliceScale;
    float tileX = 0, tileY = 0;
    if (image.scaleMode == 4)
    {
        tileX = (source.rect[2] - source.border[0] - source.border[2]) * s;
        tileY = (source.rect[3] - source.border[1] - source.border[3]) * s;
        const float middleW = std::max(0.0f, d.width - (source.border[0] + source.border[2]) * s);
        const float middleH = std::max(0.0f, d.height - (source.border[1] + source.border[3]) * s);
        const auto count = [](float middle, float tile) { return tile > 0 ? std::ceil(middle / tile) : 1.0f; };
        const auto tiles = [&] { return double(count(middleW, tileX)) * double(count(middleH, tileY)); };
        // Ends for any start: a tile grown past every finite middle counts 0 (or NaN for an endless one).
        for (int guard = 0; guard < 2048 && tiles() > double(kContentMaxTiles); ++guard)
            tileX *= 1.25f, tileY *= 1.25f;
    }
    std::vector<SliceSpan> xs, ys;
    SliceAxis(d.x, d.x + d.width, source.rect[0], source.rect[0] + source.rect[2], source.border[0], source.border[2],
              s, tileX, xs);
    SliceAxis(d.y, d.y + d.height, source.rect[1], source.rect[1] + source.rect[3], source.border[1],
              source.border[3], s, tileY, ys);
    for (const SliceSpan& y : ys)
        for (const SliceSpan& x : xs)
        {
            const LayoutRect patch{x.destStart, y.destStart, x.destEnd - x.destStart, y.destEnd - y.destStart};
            const LayoutRect q = PaintIntersect(patch, f);
            if (PaintRectEmpty(q))
                continue;
            const float patchSource[4] = {x.sourceStart, y.sourceStart, x.sourceEnd - x.sourceStart,
                                          y.sourceEnd - y.sourceStart};
            float part[4];
            partOf(q, patch, patchSource, part);
            ContentImageQuad(state, target, source, q, part, tint, radialPtr);
        }
}
} // namespace

void PaintElementText(PaintState& state, uint32_t index, const PaintTarget& target)
{
    ContextState& s = *state.s;
    Context& context = *state.context;
    const ElementNode& node = s.nodes[index];
    if (node.textIndex == NoIndex || s.fontSystem == nullptr)
        return;
    const bool focusedEditable = s.focused == index && node.editIndex != NoIndex && node.editIndex < s.editStates.size();
    if (s.texts[node.textIndex].text.empty() && !focusedEditable)
        return;
    context.UpdateTextLayout(index);
    const TextLayout* layout = context.GetTextLayout(index);
    if (layout == nullptr)
        return;
    if (layout->glyphQuads.empty() && layout->outlineQuads.empty() && layout->decorations.empty() && !focusedEditable)
        return;
    const ElementText& text = s.texts[s.nodes[index].textIndex];
    const std::pmr::vector<RichTextPaint>* paints = nullptr;
    if (!layout->runSpans.empty() && text.richIndex != NoIndex && text.richIndex < s.richTexts.size())
        paints = &s.richTexts[text.richIndex].content.paints;
    const Vec2 origin = context.GetTextOrigin(index);
    const Style& style = context.GetComputedStyle(s.MakeHandle(index));
    const Color color = IsInheritSentinel(style.color.r) ? Color{1, 1, 1, 1} : style.color;
    const Color outlineColor =
        IsInheritSentinel(style.textOutlineColor.r) ? Color{0, 0, 0, 1} : style.textOutlineColor;
    const Color tint = s.nodes[index].imageTint;
    const float h = layout->lineHeight > 0 ? layout->lineHeight : layout->height;
    const float caretHeight = layout->multiline != 0 ? h : std::max(layout->height, layout->lineHeight);

    if (focusedEditable)
    {
        const EditState& edit = s.editStates[s.nodes[index].editIndex];
        const uint32_t a = uint32_t(std::max(0, std::min(edit.caret, edit.anchor)));
        const uint32_t b = uint32_t(std::max(0, std::max(edit.caret, edit.anchor)));
        if (a != b && !layout->caretStops.empty())
        {
            const CaretStop first = TextLayout::CaretStopAt(*layout, a);
            const CaretStop last = TextLayout::CaretStopAt(*layout, b);
            for (uint32_t line = first.line; line <= last.line; ++line)
            {
                float left = first.x, right = last.x;
                if (line != first.line || line != last.line)
                {
                    float lo = 3.4e38f, hi = -3.4e38f;
                    for (const CaretStop& stop : layout->caretStops)
                        if (stop.line == line)
                            lo = std::min(lo, stop.x), hi = std::max(hi, stop.x);
                    left = line == first.line ? first.x : lo;
                    right = line == last.line ? last.x : hi;
                }
                if (!(left < right))
                    continue;
                QuadDesc desc;
                desc.rect = {left + origin.x, float(line) * h + origin.y, right - left, caretHeight};
                desc.snap = 1;
                desc.color = {0.2f, 0.4f, 0.8f, 0.5f};
                ContentQuad(state, target, desc);
            }
        }
        else if (a == b && std::fmod(GetRealSeconds() - s.caretActivityTime, 1.0) < 0.5)
        {
            const CaretStop stop = TextLayout::CaretStopAt(*layout, a);
            QuadDesc desc;
            desc.rect = {std::floor(stop.x + origin.x + 0.5f), float(stop.line) * h + origin.y + layout->halfLeading,
                         std::max(1.0f, std::floor(state.scale + 0.5f)), caretHeight - 2 * layout->halfLeading};
            desc.color = color;
            ContentQuad(state, target, desc);
        }
    }
    PaintTextDecorations(state, target, *layout, paints, origin, color, tint, true);
    if (!layout->outlineQuads.empty())
        PaintGlyphs(state, target, *layout, paints, origin, outlineColor, tint, true);
    PaintGlyphs(state, target, *layout, paints, origin, color, tint, false);
    PaintTextDecorations(state, target, *layout, paints, origin, color, tint, false);

    if (!focusedEditable)
        return;
    const EditState& edit = s.editStates[s.nodes[index].editIndex];
    const ElementText& current = s.texts[s.nodes[index].textIndex];
    if (edit.overlayText.empty() || size_t(edit.caret) != current.text.size() || edit.anchor != edit.caret)
        return;
    const CaretStop end = TextLayout::CaretStopAt(*layout, uint32_t(edit.caret));
    const TextLayout* laidOut = context.LayoutOverlayText(index);
    if (laidOut == nullptr)
        return;
    const TextLayout& overlay = *laidOut;
    const Vec2 base{std::floor(origin.x + end.x + 0.5f), float(end.line) * h + origin.y};
    for (const GlyphQuad& g : overlay.glyphQuads)
    {
        QuadDesc desc;
        desc.rect = {base.x + g.x, base.y + g.y, g.width, g.height};
        desc.uv[0] = g.uvX, desc.uv[1] = g.uvY, desc.uv[2] = g.uvWidth, desc.uv[3] = g.uvHeight;
        desc.texture = overlay.atlas.Value;
        desc.coverage = 1;
        desc.color = PaintMultiply(tint, edit.overlayColor);
        ContentQuad(state, target, desc);
    }
}

void PaintElementContent(PaintState& state, uint32_t index, const PaintTarget& target)
{
    ContextState& s = *state.s;
    const uint16_t flags = s.nodes[index].flags;
    if ((flags & (ElementFlags::HasIcon | ElementFlags::HasImage)) == 0)
        return;
    const auto found = s.contents.find(index);
    if (found == s.contents.end())
        return;
    const ContentRecord& record = found->second;
    const LayoutRect& box = s.layoutBoxes[index].content;
    const Color tint = s.nodes[index].imageTint;
    const Style& style = state.context->GetComputedStyle(s.MakeHandle(index));
    const float ax = ContentAlignFactor(style.textAlign), ay = ContentAlignFactor(style.textAlignVertical);
    if ((flags & ElementFlags::HasIcon) != 0)
    {
        if (s.iconSystem == nullptr || record.icon == 0)
            return;
        IconRequest request;
        request.asset = record.icon;
        request.pixelSize = record.iconSize * state.scale;
        request.palette = record.palette;
        IconImage image;
        if (!s.iconSystem->GetIcon(request, image) || !image.texture)
            return;
        QuadDesc desc;
        desc.rect = {box.x + std::max(0.0f, box.width - image.size.x) * ax,
                     box.y + std::max(0.0f, box.height - image.size.y) * ay, image.size.x, image.size.y};
        desc.texture = image.texture.Value;
        std::copy(image.uv, image.uv + 4, desc.uv);
        desc.sampler = UISampler::NearestClamp;
        desc.color = tint;
        desc.premultiplied = 1;
        desc.snap = 1;
        ContentQuad(state, target, desc);
        return;
    }
    if (record.isImage == 1)
    {
        ContentPaintImage(state, target, record.image, box, tint);
        return;
    }
    ContentSource source;
    const auto* texture =
        record.textureIcon != 0 ? dynamic_cast<const TextureAsset*>(ObjectRegistry::Resolve(record.textureIcon)) : nullptr;
    if (!ContentTextureOf(texture, source))
        return;
    const Vec2 size = state.context->MeasureContent(index);
    if (!(size.x > 0 && size.y > 0))
        return;
    QuadDesc desc;
    desc.rect = {box.x + std::max(0.0f, box.width - size.x) * ax, box.y + std::max(0.0f, box.height - size.y) * ay,
                 size.x, size.y};
    desc.texture = source.texture;
    desc.uv[2] = desc.uv[3] = 1;
    desc.sampler = source.sampler;
    desc.color = tint;
    desc.snap = 1;
    ContentQuad(state, target, desc);
}

RadialFillParams ComputeRadialFill(uint8_t method, uint8_t origin, float amount, bool clockwise,
                                   const LayoutRect& rect)
{
    const float x = rect.x, y = rect.y, r = rect.x + rect.width, b = rect.y + rect.height;
    const float cx = x + rect.width * 0.5f, cy = y + rect.height * 0.5f;
    RadialFillParams out;
    float base = 0, extent = 0;
    if (method == 3)
    {
        static constexpr float kBase[4] = {kContentPi / 4, 3 * kContentPi / 4, 7 * kContentPi / 4, 5 * kContentPi / 4};
        const int k = std::clamp(int(origin) - 4, 0, 3);
        out.pivotX = (k == 1 || k == 3) ? r : x;
        out.pivotY = k >= 2 ? b : y;
        base = kBase[k];
        extent = kContentPi / 2;
    }
    else if (method == 4)
    {
        const int k = std::min(int(origin), 3);
        static constexpr float kBase[4] = {0, kContentPi, kContentPi / 2, 3 * kContentPi / 2};
        out.pivotX = k == 0 ? x : k == 1 ? r : cx;
        out.pivotY = k == 2 ? y : k == 3 ? b : cy;
        base = kBase[k];
        extent = kContentPi;
    }
    else
    {
        static constexpr float kBase[4] = {kContentPi, 0, 3 * kContentPi / 2, kContentPi / 2};
        out.pivotX = cx;
        out.pivotY = cy;
        out.start = kBase[std::min(int(origin), 3)];
        out.sweep = amount * 2 * kContentPi * (clockwise ? 1.0f : -1.0f);
        return out;
    }
    out.start = clockwise ? base - extent / 2 : base + extent / 2;
    out.sweep = clockwise ? amount * extent : -(amount * extent);
    return out;
}

void SliceMiddle(float destStart, float destEnd, float sourceStart, float sourceEnd, float tile,
                 std::vector<SliceSpan>& out)
{
    if (!(destEnd - destStart > 0) || !(sourceEnd - sourceStart > 0))
        return;
    if (!(tile > 0))
    {
        out.push_back({destStart, destEnd, sourceStart, sourceEnd});
        return;
    }
    // Counted rather than stepped: far from the origin `at += tile` can stop moving, and an endless middle
    // stops at the tile bound.
    const double wanted = std::ceil((double(destEnd) - double(destStart)) / double(tile));
    const uint32_t count = wanted < double(kContentMaxTiles) ? uint32_t(std::max(1.0, wanted)) : kContentMaxTiles;
    for (uint32_t k = 0; k < count; ++k)
    {
        const float at = float(double(destStart) + double(k) * double(tile));
        const float next = float(double(destStart) + double(k + 1) * double(tile));
        const float end = k + 1 == count ? destEnd : std::min(next, destEnd);
        const float fraction = std::clamp((end - at) / tile, 0.0f, 1.0f);
        out.push_back({at, end, sourceStart, sourceStart + (sourceEnd - sourceStart) * fraction});
    }
}

void SliceAxis(float destStart, float destEnd, float sourceStart, float sourceEnd, float borderStart,
               float borderEnd, float scale, float tile, std::vector<SliceSpan>& out)
{
    float bs = borderStart * scale, be = borderEnd * scale;
    const float length = destEnd - destStart;
    if (bs + be > 0 && length < bs + be)
    {
        const float k = std::max(0.0f, length) / (bs + be);
        bs *= k, be *= k;
    }
    if (bs > 0 && borderStart > 0)
        out.push_back({destStart, destStart + bs, sourceStart, sourceStart + borderStart});
    SliceMiddle(destStart + bs, destEnd - be, sourceStart + borderStart, sourceEnd - borderEnd, tile, out);
    if (be > 0 && borderEnd > 0)
        out.push_back({destEnd - be, destEnd, sourceEnd - borderEnd, sourceEnd});
}
} // namespace Quillfern::UI

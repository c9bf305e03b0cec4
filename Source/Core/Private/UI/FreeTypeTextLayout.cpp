// Plain and rich text layout of the FreeType font system: UTF-8 decoding, run fonts, case mapping, line
// breaking, the ellipsis cut, line metrics, alignment, caret stops, run spans and decorations; and the caret
// queries on a finished layout.
#include "FreeTypeFontSystem.h"

#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern::UI
{
bool DecodeNextCodePoint(const uint8_t* text, uint64_t length, uint64_t& i, uint32_t& codePoint, uint64_t& start)
{
    while (i < length)
    {
        const uint8_t lead = text[i];
        start = i;
        uint32_t extra = 0;
        if (lead < 0x80)
        {
            codePoint = lead;
            i += 1;
            return true;
        }
        if ((lead & 0xE0) == 0xC0)
            extra = 1, codePoint = lead & 0x1Fu;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, codePoint = lead & 0x0Fu;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, codePoint = lead & 0x07u;
        else
        {
            ++i;
            continue;
        }
        ++i;
        for (uint32_t k = 0; k < extra && i < length; ++k)
        {
            if ((text[i] & 0xC0) != 0x80)
            {
                codePoint = '?';
                return true;
            }
            codePoint = codePoint << 6 | (text[i] & 0x3Fu);
            ++i;
        }
        return true;
    }
    return false;
}

namespace
{
bool LayoutIsBreakChar(uint32_t c) { return c == 9 || c == 32 || c == 45 || c == 47; }
bool LayoutIsBlank(uint32_t c) { return c == 9 || c == 32; }
} // namespace

uint32_t MapTextCase(uint32_t c, uint8_t transform)
{
    if (transform == 1)
    {
        if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
            (c >= 0x430 && c <= 0x44F))
            return c - 0x20;
        if (c == 0xFF)
            return 0x178;
        if (c == 0x3C2)
            return 0x3A3;
        if (c >= 0x450 && c <= 0x45F)
            return c - 0x50;
        if (c == 0x131)
            return 0x49;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) == 0 ? c - 1 : c;
        if (c >= 0x100 && c <= 0x177 && c != 0x138 && c != 0x149)
            return c & ~1u;
        return c;
    }
    if (transform == 2)
    {
        if ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
            (c >= 0x410 && c <= 0x42F))
            return c + 0x20;
        if (c == 0x178)
            return 0xFF;
        if (c >= 0x400 && c <= 0x40F)
            return c + 0x50;
        if (c == 0x130)
            return 0x69;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) != 0 ? c + 1 : c;
        if (c >= 0x100 && c <= 0x177 && c != 0x138)
            return (c & 1) == 0 ? c | 1u : c;
        return c;
    }
    return c;
}

bool FreeTypeFontSystem::ResolveRunFont(RunFont& out, uint64_t font, uint64_t replacementFont, float size,
                                        uint16_t weight, uint8_t italic, const RichTextRun* run,
                                        float requestLineHeight, float letterSpacing)
{
    out = RunFont{};
    FaceRecord* face = GetOrCreateFace(font);
    if (face == nullptr && run != nullptr)
        face = GetOrCreateFace(replacementFont);
    if (face == nullptr)
        return false;
    out.requested = face;
    float shift = 0;
    if (run != nullptr && run->verticalPosition != 0 && std::isfinite(size))
    {
        const bool subscript = run->verticalPosition == 1;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->ftFace, FT_SFNT_OS2));
        const float units = float(face->ftFace->units_per_EM);
        const float sizeField = os2 == nullptr ? 0.0f : float(subscript ? os2->ySubscriptYSize : os2->ySuperscriptYSize);
        if (os2 != nullptr && units != 0 && sizeField > 0)
        {
            const float offset = float(subscript ? os2->ySubscriptYOffset : os2->ySuperscriptYOffset);
            shift += (subscript ? -1.0f : 1.0f) * size * offset / units;
            size *= sizeField / units;
        }
        else
        {
            shift += subscript ? -0.15f * size : 0.35f * size;
            size *= 0.65f;
        }
    }
    out.pixelSize = ClampPixelSize(size);
    out.smallSize = ClampPixelSize(size * 0.8f);
    out.weight = uint16_t(std::clamp<int>(weight, 1, 1000));
    out.italic = italic != 0 ? 1 : 0;
    out.matched = MatchFace(face, out.weight, out.italic);
    FaceRecord& matched = *out.matched.face;
    if (!ApplyVariation(out.matched, out.pixelSize) || !EnsurePixelSize(matched, out.pixelSize))
        return false;
    const FT_Size_Metrics& metrics = matched.ftFace->size->metrics;
    out.ascender = float(metrics.ascender) / 64.0f;
    out.descender = float(metrics.descender) / 64.0f;
    const float natural = metrics.height > 0 ? float(metrics.height) / 64.0f : out.ascender - out.descender;
    float wanted = requestLineHeight;
    if (run != nullptr)
        wanted = run->lineHeightFactor > 0 ? run->lineHeightFactor * natural : run->lineHeight;
    out.lineHeight = wanted > 0 && std::isfinite(wanted) ? std::max(1.0f, std::round(wanted)) : natural;
    out.halfLeading = std::floor((out.lineHeight - natural) * 0.5f);
    out.letterSpacing = std::isfinite(letterSpacing) ? letterSpacing : 0.0f;
    if (run == nullptr)
        return true;
    out.baselineShift = std::isfinite(run->baselineShift + shift) ? run->baselineShift + shift : 0.0f;
    out.fixedAdvance = std::isfinite(run->fixedAdvance) ? run->fixedAdvance : 0.0f;
    out.styleIndex = int16_t(run->styleIndex);
    out.textTransform = run->textTransform;
    out.decorations = run->decorations;
    out.noBreak = run->noBreak;
    if (out.decorations == 0)
        return true;
    const FT_Face ft = matched.ftFace;
    const float pixels = float(out.pixelSize);
    float thickness = 0;
    if (ft->underline_thickness > 0)
    {
        out.underlinePosition = -float(FT_MulFix(ft->underline_position, metrics.y_scale)) / 64.0f;
        thickness = float(FT_MulFix(ft->underline_thickness, metrics.y_scale)) / 64.0f;
    }
    else
    {
        out.underlinePosition = 0.1f * pixels;
        thickness = pixels / 14.0f;
    }
    out.underlineThickness = std::max(1.0f, std::round(thickness));
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    if (os2 != nullptr && os2->yStrikeoutSize > 0)
    {
        out.strikePosition =
            float(FT_MulFix(2 * FT_Long(os2->yStrikeoutPosition) - os2->yStrikeoutSize, metrics.y_scale)) / 128.0f;
        out.strikeThickness = std::max(1.0f, std::round(float(FT_MulFix(os2->yStrikeoutSize, metrics.y_scale)) / 64.0f));
    }
    else
    {
        out.strikePosition = 0.3f * pixels;
        out.strikeThickness = out.underlineThickness;
    }
    return true;
}

float FreeTypeFontSystem::Advance(const PendingGlyph& glyph) const
{
    const RunFont& run = runFonts[glyph.runIndex];
    return run.fixedAdvance > 0 ? run.fixedAdvance : float(glyph.glyph->advance);
}

float FreeTypeFontSystem::PairGap(const PendingGlyph& left, const PendingGlyph& right)
{
    const RunFont& a = runFonts[left.runIndex];
    const RunFont& b = runFonts[right.runIndex];
    float gap = a.letterSpacing;
    if (left.pixelSize == right.pixelSize && a.fixedAdvance <= 0 && b.fixedAdvance <= 0 &&
        (left.runIndex == right.runIndex ||
         (a.matched.face == b.matched.face && a.weight == b.weight && a.italic == b.italic)))
        gap += GetKerning(b.matched.face, right.pixelSize, left.glyph, right.glyph);
    return gap;
}

bool FreeTypeFontSystem::Layout(const TextLayoutRequest& request, TextLayout& out)
{
    return LayoutText(request, out, true);
}

Vec2 FreeTypeFontSystem::LayoutScratch(const TextLayoutRequest& request)
{
    if (!LayoutText(request, scratchLayout, false))
        return Vec2{0, 0};
    return Vec2{scratchLayout.width, scratchLayout.height};
}

bool FreeTypeFontSystem::LayoutText(const TextLayoutRequest& request, TextLayout& out, bool commit)
{
    ++stats.layouts;
    if (commit)
        ++stats.committedLayouts;
    out.glyphQuads.clear();
    out.outlineQuads.clear();
    out.caretStops.clear();
    out.runSpans.clear();
    out.decorations.clear();
    out.width = out.height = out.lineHeight = out.halfLeading = 0;
    out.multiline = 0;
    out.atlas = atlasTexture;
    if (library == nullptr)
        return false;

    rich = request.runCount != 0 && request.runs != nullptr;
    const uint64_t runCount = rich ? request.runCount : 1;
    runFonts.resize(size_t(runCount));
    for (uint64_t k = 0; k < runCount; ++k)
    {
        const bool ok = rich ? ResolveRunFont(runFonts[k], request.runs[k].font, request.font, request.runs[k].size,
                                              request.runs[k].weight, request.runs[k].italic, &request.runs[k], 0,
                                              request.runs[k].letterSpacing)
                             : ResolveRunFont(runFonts[k], request.font, 0, request.size, request.weight,
                                              request.italic, nullptr, request.lineHeight, request.letterSpacing);
        if (!ok)
            return false;
    }
    out.ellipsized = 0;
    result = &out;
    committing = commit;
    outlineSize = request.outlineWidth > 0 ? ClampPixelSize(request.outlineWidth) : 0;
    keepTrailingSpace = request.keepTrailingSpace;
    out.lineHeight = runFonts[0].lineHeight;
    out.halfLeading = runFonts[0].halfLeading;

    const bool wrapping = request.overflow == 0 && request.maxWidth > 0;
    const float limit = request.maxWidth > 0 ? request.maxWidth : std::numeric_limits<float>::infinity();
    const float alignFactor = request.align == 2 ? 0.5f : request.align == 3 ? 1.0f : 0.0f;
    aligning = commit && alignFactor > 0;
    pending.clear();
    lineMarks.clear();
    float penX = 0;
    size_t lastBreak = 0;
    lineStart = 0;
    lineIndex = 0;
    penY = 0;
    lastLineHeight = runFonts[0].lineHeight;
    widest = 0;
    currentRun = 0;
    uint32_t cut = uint32_t(std::min<uint64_t>(request.textLength, 0xFFFFFFFFu));

    const auto* text = reinterpret_cast<const uint8_t*>(request.text);
    const uint64_t length = request.text != nullptr ? request.textLength : 0;
    uint64_t next = 0, start = 0;
    uint32_t codePoint = 0;
    bool ellipsis = false;
    while (DecodeNextCodePoint(text, length, next, codePoint, start))
    {
        const auto offset = uint32_t(start);
        while (rich && currentRun + 1 < runCount && offset >= request.runs[currentRun].end)
            ++currentRun;
        if (codePoint == 10)
        {
            if (request.overflow == 2)
            {
                ellipsis = true;
                break;
            }
            FinishLine(true, false);
            out.multiline = 1;
            lineStart = uint32_t(next);
            lastBreak = 0;
            penX = 0;
            continue;
        }
        ++stats.glyphs;
        const RunFont& run = runFonts[currentRun];
        uint32_t drawn = codePoint;
        uint16_t pixelSize = run.pixelSize;
        if (run.textTransform == 1 || run.textTransform == 2)
            drawn = MapTextCase(codePoint, run.textTransform);
        else if (run.textTransform != 0)
        {
            const uint32_t upper = MapTextCase(codePoint, 1);
            if (upper != codePoint)
                drawn = upper, pixelSize = run.smallSize;
        }
        const GlyphEntry* glyph = GetGlyph(run.requested, run.weight, run.italic, pixelSize, drawn, 0);
        const PendingGlyph made{codePoint, offset, glyph, uint32_t(next), drawn, uint16_t(currentRun), pixelSize};
        if (!pending.empty())
            penX += PairGap(pending.back(), made);
        penX += Advance(made);
        if (wrapping && penX > request.maxWidth && !pending.empty())
        {
            const size_t count = pending.size();
            const size_t at = lastBreak > 0 && lastBreak < count ? lastBreak : count;
            carried.assign(pending.begin() + ptrdiff_t(at), pending.end());
            pending.resize(at);
            FinishLine(true, true);
            out.multiline = 1;
            if (carried.empty())
            {
                lineStart = offset;
                penX = Advance(made);
            }
            else
            {
                lineStart = carried[0].offset;
                penX = 0;
                for (size_t k = 0; k < carried.size(); ++k)
                {
                    if (k > 0)
                        penX += PairGap(carried[k - 1], carried[k]);
                    penX += Advance(carried[k]);
                }
                penX += PairGap(carried.back(), made) + Advance(made);
                pending.assign(carried.begin(), carried.end());
            }
            lastBreak = 0;
        }
        if (request.overflow == 2 && penX > limit)
        {
            cut = offset;
            ellipsis = true;
            break;
        }
        pending.push_back(made);
        if (LayoutIsBreakChar(codePoint) && run.noBreak == 0)
            lastBreak = pending.size();
    }

    if (ellipsis)
    {
        const uint32_t runIndex = pending.empty() ? currentRun : pending.back().runIndex;
        const RunFont& run = runFonts[runIndex];
        PendingGlyph mark{0x2026, cut, GetGlyph(run.requested, run.weight, run.italic, run.pixelSize, 0x2026, 0),
                          cut, 0x2026, uint16_t(runIndex), run.pixelSize};
        float width = 0;
        for (size_t k = 0; k < pending.size(); ++k)
        {
            const PendingGlyph& glyph = pending[k];
            if (k > 0)
                width += PairGap(pending[k - 1], glyph);
            if (width + Advance(glyph) + PairGap(glyph, mark) + Advance(mark) > limit)
            {
                cut = glyph.offset;
                pending.resize(k);
                break;
            }
            width += Advance(glyph);
        }
        mark.offset = mark.nextOffset = cut;
        pending.push_back(mark);
        out.ellipsized = 1;
    }

    const bool trailingFeed = request.overflow != 2 && length > 0 && text[length - 1] == 10;
    float total = 0;
    if (pending.empty() && lineIndex > 0 && !trailingFeed)
        total = penY;
    else
    {
        FinishLine(false, false);
        total = penY + lastLineHeight;
    }
    out.width = widest;
    out.height = std::max(runFonts[0].lineHeight, total);

    if (aligning)
    {
        lineMarks.push_back(LineMark{uint32_t(out.glyphQuads.size()), uint32_t(out.outlineQuads.size()),
                                     uint32_t(out.caretStops.size()), uint32_t(out.decorations.size()), widest});
        for (size_t k = 0; k + 1 < lineMarks.size(); ++k)
        {
            const LineMark& mark = lineMarks[k];
            const LineMark& end = lineMarks[k + 1];
            const float dx = std::floor((widest - mark.width) * alignFactor + 0.5f);
            for (uint32_t q = mark.glyphQuads; q < end.glyphQuads; ++q)
                out.glyphQuads[q].x += dx;
            for (uint32_t q = mark.outlineQuads; q < end.outlineQuads; ++q)
                out.outlineQuads[q].x += dx;
            for (uint32_t q = mark.caretStops; q < end.caretStops; ++q)
                out.caretStops[q].x += dx;
            for (uint32_t q = mark.decorations; q < end.decorations; ++q)
                out.decorations[q].x += dx;
        }
    }
    if (commit && out.ellipsized != 0)
        out.caretStops.assign(1, CaretStop{0, 0, 0});
    result = nullptr;
    return true;
}

void FreeTypeFontSystem::FinishLine(bool advance, bool wrapped)
{
    TextLayout& out = *result;
    const uint32_t firstRun = pending.empty() ? currentRun : pending[0].runIndex;
    const RunFont& first = runFonts[firstRun];
    float baseline = penY + first.halfLeading + first.ascender;
    float height = first.lineHeight;
    if (std::any_of(pending.begin(), pending.end(), [firstRun](const PendingGlyph& g) { return g.runIndex != firstRun; }))
    {
        float above = -std::numeric_limits<float>::infinity();
        float below = -std::numeric_limits<float>::infinity();
        for (const PendingGlyph& glyph : pending)
        {
            const RunFont& run = runFonts[glyph.runIndex];
            above = std::max(above, run.halfLeading + run.ascender);
            below = std::max(below, run.lineHeight - (run.halfLeading + run.ascender));
        }
        baseline = penY + above;
        height = above + below;
    }
    if (aligning)
        lineMarks.push_back(LineMark{uint32_t(out.glyphQuads.size()), uint32_t(out.outlineQuads.size()),
                                     uint32_t(out.caretStops.size()), uint32_t(out.decorations.size()), 0});
    if (committing)
        out.caretStops.push_back(CaretStop{lineStart, 0, lineIndex});
    for (OpenDecoration& open : openDecorations)
        open = OpenDecoration{};
    float pen = 0, ink = 0;
    int32_t spanRun = -1;
    float spanStart = 0, spanEnd = 0;
    for (size_t k = 0; k < pending.size(); ++k)
    {
        const PendingGlyph& glyph = pending[k];
        if (k > 0)
            pen += PairGap(pending[k - 1], glyph);
        const RunFont& run = runFonts[glyph.runIndex];
        if (committing && rich && (out.runSpans.empty() || out.runSpans.back().styleIndex != run.styleIndex))
            out.runSpans.push_back(
                TextRunSpan{uint32_t(out.glyphQuads.size()), uint32_t(out.outlineQuads.size()), run.styleIndex});
        const float originX = run.fixedAdvance > 0 ? pen + (run.fixedAdvance - float(glyph.glyph->advance)) * 0.5f : pen;
        const float originY = baseline - run.baselineShift;
        auto quad = [originX, originY](const GlyphEntry& entry) {
            return GlyphQuad{std::floor(originX + float(entry.bearingX) + 0.5f),
                             std::floor(originY - float(entry.bearingY) + 0.5f),
                             float(entry.width),
                             float(entry.height),
                             entry.uvX,
                             entry.uvY,
                             entry.uvWidth,
                             entry.uvHeight};
        };
        if (committing && outlineSize > 0)
        {
            const GlyphEntry* outline =
                GetGlyph(run.requested, run.weight, run.italic, glyph.pixelSize, glyph.drawnCodePoint, outlineSize);
            if (outline->inAtlas != 0)
                out.outlineQuads.push_back(quad(*outline));
        }
        if (committing && glyph.glyph->inAtlas != 0)
            out.glyphQuads.push_back(quad(*glyph.glyph));
        if (rich)
        {
            if (run.decorations != 0 && int32_t(glyph.runIndex) != spanRun)
            {
                if (spanRun >= 0)
                    EmitDecorations(runFonts[size_t(spanRun)], spanStart, spanEnd, baseline,
                                    runFonts[size_t(spanRun)].styleIndex, true);
                spanRun = glyph.runIndex;
                spanStart = spanEnd = pen;
            }
            else if (run.decorations == 0 && spanRun >= 0)
            {
                EmitDecorations(runFonts[size_t(spanRun)], spanStart, spanEnd, baseline,
                                runFonts[size_t(spanRun)].styleIndex, false);
                spanRun = -1;
            }
        }
        pen += Advance(glyph);
        if (!LayoutIsBlank(glyph.codePoint))
        {
            ink = pen;
            spanEnd = pen;
        }
        if (committing)
            out.caretStops.push_back(CaretStop{glyph.nextOffset, pen, lineIndex});
    }
    if (spanRun >= 0)
        EmitDecorations(runFonts[size_t(spanRun)], spanStart, spanEnd, baseline, runFonts[size_t(spanRun)].styleIndex,
                        false);
    if (aligning)
        lineMarks.back().width = keepTrailingSpace != 0 && !wrapped ? pen : ink;
    widest = std::max(widest, pen);
    pending.clear();
    ++lineIndex;
    if (advance)
        penY += height;
    lastLineHeight = height;
}

void FreeTypeFontSystem::EmitDecorations(const RunFont& run, float start, float end, float baseline, int16_t style,
                                         bool carryOn)
{
    if (!committing)
        return;
    TextLayout& out = *result;
    const float shift = run.baselineShift;
    const float width = end - start;
    static constexpr uint8_t kKinds[3] = {4, 1, 2};
    for (uint32_t slot = 0; slot < 3; ++slot)
    {
        const uint8_t kind = kKinds[slot];
        OpenDecoration& open = openDecorations[slot];
        if ((run.decorations & kind) == 0)
        {
            open = OpenDecoration{};
            continue;
        }
        float y = 0, height = 0;
        if (kind == 4)
        {
            y = baseline - shift - run.ascender;
            height = run.ascender - run.descender;
        }
        else if (kind == 1)
        {
            y = std::floor(run.underlinePosition + (baseline - shift) - run.underlineThickness * 0.5f + 0.5f);
            height = run.underlineThickness;
        }
        else
        {
            y = std::floor(baseline - shift - run.strikePosition - run.strikeThickness * 0.5f + 0.5f);
            height = run.strikeThickness;
        }
        if (width > 0)
        {
            if (open.index >= 0 && open.style == style && open.y == y && open.height == height)
            {
                TextDecoration& record = out.decorations[size_t(open.index)];
                record.width = end - record.x;
            }
            else
            {
                out.decorations.push_back(TextDecoration{start, y, width, height, style, kind});
                open = OpenDecoration{int32_t(out.decorations.size() - 1), style, y, height};
            }
        }
        if (!carryOn)
            open = OpenDecoration{};
    }
}

// Caret queries.

CaretStop TextLayout::CaretStopAt(const TextLayout& layout, uint32_t offset)
{
    const auto& stops = layout.caretStops;
    if (stops.empty())
        return CaretStop{};
    for (size_t k = 0; k < stops.size(); ++k)
        if (stops[k].offset >= offset)
        {
            size_t last = k;
            while (last + 1 < stops.size() && stops[last + 1].offset == stops[k].offset)
                ++last;
            return stops[last];
        }
    return stops.back();
}

float TextLayout::CaretXAt(const TextLayout& layout, uint32_t offset) { return CaretStopAt(layout, offset).x; }

uint32_t TextLayout::OffsetAt(const TextLayout& layout, float x, uint32_t line)
{
    const auto& stops = layout.caretStops;
    if (stops.empty())
        return 0;
    line = std::min(line, stops.back().line);
    int64_t best = -1;
    float bestDistance = 0;
    for (size_t k = 0; k < stops.size(); ++k)
    {
        if (stops[k].line != line)
            continue;
        if (k + 1 < stops.size() && stops[k + 1].line != line && stops[k + 1].offset == stops[k].offset)
            continue;
        const float distance = std::fabs(stops[k].x - x);
        if (best < 0 || distance < bestDistance)
            best = int64_t(k), bestDistance = distance;
    }
    return best < 0 ? stops[0].offset : stops[size_t(best)].offset;
}

uint32_t TextLayout::LineCount(const TextLayout& layout)
{
    return layout.caretStops.empty() ? 1 : layout.caretStops.back().line + 1;
}
} // namespace Quillfern::UI

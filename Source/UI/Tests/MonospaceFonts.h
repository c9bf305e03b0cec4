#pragma once
// A font system for headless game UI runs (benchmark, fuzzing): monospaced text without a font file, each
// byte a cell half the size wide, so that labels lay out, best-fit searches its sizes and text paints glyphs.
#include <Quillfern/Core/UIFontSystem.h>

#include <cstdint>

namespace Quillfern::GameUITesting
{
class MonospaceFonts final : public UI::IFontSystem
{
public:
    bool Layout(const UI::TextLayoutRequest& request, UI::TextLayout& out) override
    {
        const float cell = request.size * 0.5f;
        out.glyphQuads.clear();
        out.outlineQuads.clear();
        out.caretStops.clear();
        out.decorations.clear();
        out.runSpans.clear();
        for (uint64_t i = 0; i < request.textLength; ++i)
            out.glyphQuads.push_back(UI::GlyphQuad{float(i) * cell, 0, cell, request.size, 0, 0, 0.1f, 0.1f});
        out.width = cell * float(request.textLength);
        out.height = request.size;
        out.lineHeight = request.size;
        out.atlas = RHI::TextureHandle(7);
        return true;
    }
    Vec2 LayoutScratch(const UI::TextLayoutRequest& request) override
    {
        return {request.size * 0.5f * float(request.textLength), request.size};
    }
    float GetLineHeight(uint64_t, float pixelSize) override { return pixelSize; }
    bool GetFaceInfo(uint64_t, UI::FaceInfo&) override { return false; }
    bool GetAtlas(UI::AtlasInfo&) override { return false; }
    uint32_t GetAtlasRevision() override { return 1; }
    uint32_t GetGeneration() override { return 1; }
    UI::FontStats GetStats() override { return {}; }
    void ResetStats() override {}
};
} // namespace Quillfern::GameUITesting

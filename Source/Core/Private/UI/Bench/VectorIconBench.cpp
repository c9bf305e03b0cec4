// The icon rasteriser against FreeType's smooth rasteriser filling the same outlines (the gear icon: 32
// straight edges and four arcs, so lines and cubics) at 24, 64 and 256 pixels.
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/VectorAsset.h>

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
VectorAsset& BenchGear()
{
    static VectorAsset* asset = [] {
        auto* made = new VectorAsset;
        std::ifstream file(QF_CONTENT_DIR "/Assets/UI/Icons/Gear.svg");
        std::stringstream text;
        text << file.rdbuf();
        std::string error;
        if (!ParseSvg(*made, text.str(), error))
            std::fprintf(stderr, "gear: %s\n", error.c_str());
        return made;
    }();
    return *asset;
}

// Both shapes of the gear as FreeType outlines in 26.6 pixels at the given size, y flipped (FreeType's y
// goes up). Each shape is one outline, filled with the nonzero rule as the icon rasteriser fills it.
struct BenchOutline
{
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
    FT_Outline outline{};
};

std::vector<BenchOutline> BenchOutlines(const VectorAsset& asset, float px)
{
    const float s = px / std::max(asset.viewBoxSize.x, asset.viewBoxSize.y);
    std::vector<BenchOutline> out(asset.shapes.size());
    for (size_t i = 0; i < asset.shapes.size(); ++i)
    {
        const VectorAsset::Shape& shape = asset.shapes[i];
        BenchOutline& o = out[i];
        const auto add = [&](Vec2 p, char tag) {
            o.points.push_back({FT_Pos(p.x * s * 64), FT_Pos((px - p.y * s) * 64)});
            o.tags.push_back(tag);
        };
        uint32_t at = shape.firstPoint;
        for (uint32_t v = 0; v < shape.verbCount; ++v)
        {
            const uint8_t verb = asset.verbs[shape.firstVerb + v];
            if (verb == VectorAsset::MoveTo || verb == VectorAsset::LineTo)
                add(asset.points[at++], FT_CURVE_TAG_ON);
            else if (verb == VectorAsset::CubicTo)
            {
                add(asset.points[at++], FT_CURVE_TAG_CUBIC);
                add(asset.points[at++], FT_CURVE_TAG_CUBIC);
                add(asset.points[at++], FT_CURVE_TAG_ON);
            }
            else
                o.contours.push_back(short(o.points.size() - 1));
        }
        o.outline.n_points = short(o.points.size());
        o.outline.n_contours = short(o.contours.size());
        o.outline.points = o.points.data();
        o.outline.tags = o.tags.data();
        o.outline.contours = o.contours.data();
        o.outline.flags = FT_OUTLINE_NONE;
    }
    return out;
}

void IconRaster_Ours(benchmark::State& state)
{
    const VectorAsset& asset = BenchGear();
    UI::VectorIconSystem icons(nullptr);
    UI::IconCacheEntry entry;
    for (auto _ : state)
    {
        icons.RasterizeIcon(asset, int32_t(state.range(0)), {}, entry);
        benchmark::DoNotOptimize(entry.pixels.data());
    }
}

void IconRaster_Peer(benchmark::State& state)
{
    const VectorAsset& asset = BenchGear();
    const int px = int(state.range(0));
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    std::vector<BenchOutline> outlines = BenchOutlines(asset, float(px));
    std::vector<unsigned char> coverage(size_t(px) * size_t(px));
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(px);
    bitmap.width = unsigned(px);
    bitmap.pitch = px;
    bitmap.buffer = coverage.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    for (auto _ : state)
    {
        // One coverage pass per shape, as the icon rasteriser makes one per shape.
        for (BenchOutline& o : outlines)
        {
            std::fill(coverage.begin(), coverage.end(), 0);
            FT_Outline_Get_Bitmap(library, &o.outline, &bitmap);
        }
        benchmark::DoNotOptimize(coverage.data());
    }
    FT_Done_FreeType(library);
}

BENCHMARK(IconRaster_Ours)->Arg(24)->Arg(64)->Arg(256);
BENCHMARK(IconRaster_Peer)->Arg(24)->Arg(64)->Arg(256);
} // namespace

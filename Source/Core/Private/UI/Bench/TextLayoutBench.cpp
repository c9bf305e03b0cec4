// A 10,000-character paragraph laid out (wrapped at 600 pixels, committed with quads and caret stops) with a
// warm glyph cache, against FreeType straight rendering of the same characters (load and render each glyph)
// in the same run. TextLayoutCold_Ours starts every layout from an empty glyph cache and atlas.
#include "../FreeTypeFontSystem.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Log.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
constexpr const char* kBenchFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string MakeParagraph()
{
    const char* words[] = {"quill", "fern", "lantern", "harbour", "Tarnholm", "glyph", "atlas", "kerning",
                           "AVATAR", "wayfarer", "to", "of", "the", "stone-bridge", "north/south", "12,345"};
    std::string text;
    uint32_t seed = 7;
    while (text.size() < 10000)
    {
        seed = seed * 1664525u + 1013904223u;
        text += words[(seed >> 16) % 16];
        text += (seed >> 8) % 11 == 0 ? ". " : " ";
    }
    text.resize(10000);
    return text;
}

struct BenchFonts
{
    BenchFonts()
    {
        std::string bytes;
        FileSystem::TryReadText(kBenchFont, bytes);
        font.fontBytes.assign(bytes.begin(), bytes.end());
        FreeTypeFontSystemDesc desc;
        desc.backend = &atlas;
        desc.createFallback = [] { return std::unique_ptr<ISystemFontFallback>(); };
        system = std::make_unique<FreeTypeFontSystem>(desc);
        request.font = font.GetHandle();
        request.size = 16;
        request.text = text.data();
        request.textLength = text.size();
        request.maxWidth = 600;
    }
    FontAsset font;
    CpuAtlasBackend atlas;
    std::unique_ptr<FreeTypeFontSystem> system;
    std::string text = MakeParagraph();
    TextLayoutRequest request;
    TextLayout layout;
};

void TextLayout10k_Ours(benchmark::State& state)
{
    BenchFonts bench;
    bench.system->Layout(bench.request, bench.layout); // warm the cache
    for (auto _ : state)
    {
        bench.system->Layout(bench.request, bench.layout);
        benchmark::DoNotOptimize(bench.layout.glyphQuads.data());
    }
    state.counters["quads"] = double(bench.layout.glyphQuads.size());
}

void TextLayout10k_Peer(benchmark::State& state)
{
    BenchFonts bench;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, bench.font.fontBytes.data(), FT_Long(bench.font.fontBytes.size()), 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 16);
    for (auto _ : state)
    {
        long pen = 0;
        for (unsigned char c : bench.text)
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) == 0)
                pen += face->glyph->advance.x;
        benchmark::DoNotOptimize(pen);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void TextLayoutCold_Ours(benchmark::State& state)
{
    BenchFonts bench;
    for (auto _ : state)
    {
        bench.system->ResetAtlas();
        bench.system->Layout(bench.request, bench.layout);
        benchmark::DoNotOptimize(bench.layout.glyphQuads.data());
    }
}

BENCHMARK(TextLayout10k_Ours);
BENCHMARK(TextLayout10k_Peer);
BENCHMARK(TextLayoutCold_Ours);
} // namespace

// The flex layout of a 10,000-element tree (text rows in nested rows and columns): the incremental frame
// after one text change and after one width change, each against the full layout of the same tree in the
// same run. The incremental frames must stay far cheaper; LayoutStats show why.
#include "BenchStyle.h"

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIFontSystem.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
// Fixed-advance text: the benchmark measures the layout, not the shaping.
class BenchFontSystem final : public IFontSystem
{
public:
    bool Layout(const TextLayoutRequest& request, TextLayout& out) override
    {
        const Vec2 size = LayoutScratch(request);
        out.width = size.x;
        out.height = size.y;
        return true;
    }
    Vec2 LayoutScratch(const TextLayoutRequest& request) override
    {
        return {float(request.textLength) * request.size * 0.5f, request.size};
    }
    float GetLineHeight(uint64_t, float pixelSize) override { return pixelSize; }
    bool GetFaceInfo(uint64_t, FaceInfo&) override { return false; }
    bool GetAtlas(AtlasInfo&) override { return false; }
    uint32_t GetAtlasRevision() override { return 1; }
    uint32_t GetGeneration() override { return 1; }
    FontStats GetStats() override { return {}; }
    void ResetStats() override {}
};

struct LayoutScene
{
    BenchFontSystem fonts;
    Context context;
    std::vector<ElementHandle> texts;
    std::vector<ElementHandle> columns;

    LayoutScene()
    {
        Context::Create(context, ContextSettings{1920, 1080}, &fonts, nullptr);
        SetBenchStyle(context, context.GetRoot(), "flex-direction: column; overflow: scroll");
        // 100 rows of 10 columns of 9 texts: 10,100 elements under the root.
        for (int r = 0; r < 100; ++r)
        {
            const ElementHandle row = context.CreateElement();
            context.AppendChild(context.GetRoot(), row);
            SetBenchStyle(context, row, "flex-direction: row; padding: 2px");
            for (int c = 0; c < 10; ++c)
            {
                const ElementHandle column = context.CreateElement();
                context.AppendChild(row, column);
                SetBenchStyle(context, column, c == 0 ? "flex-direction: column; width: 150px"
                                                      : "flex-direction: column; flex-grow: 1");
                columns.push_back(column);
                for (int t = 0; t < 9; ++t)
                {
                    const ElementHandle text = context.CreateElement();
                    context.AppendChild(column, text);
                    context.SetText(text, fmt::format("item {} {} {}", r, c, t));
                    texts.push_back(text);
                }
            }
        }
        Frame();
    }
    ~LayoutScene() { Context::Destroy(context); }

    void Frame()
    {
        context.RefreshText();
        context.LayoutIfPending();
        context.NotifyScrolls();
    }
};

LayoutScene& Scene()
{
    static LayoutScene scene;
    return scene;
}

void PrintLayoutStats(const char* name, const LayoutStats& stats, uint64_t frames)
{
    if (frames == 0)
        return;
    const double n = double(frames);
    std::printf("LayoutStats %s: measureCalls %.1f measuresComputed %.1f arrangeCalls %.1f arrangesPerformed %.1f "
                "fullLayouts %.2f per frame\n",
                name, double(stats.measureCalls) / n, double(stats.measuresComputed) / n,
                double(stats.arrangeCalls) / n, double(stats.arrangesPerformed) / n, double(stats.fullLayouts) / n);
}

void FullLayout(benchmark::State& state, const char* name)
{
    LayoutScene& scene = Scene();
    scene.context.ResetLayoutStats();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        scene.context.InvalidateAllText();
        scene.Frame();
        ++frames;
    }
    PrintLayoutStats(name, scene.context.GetLayoutStats(), frames);
}

void LayoutTextChange_Ours(benchmark::State& state)
{
    LayoutScene& scene = Scene();
    const ElementHandle text = scene.texts[4321];
    bool flip = false;
    scene.context.ResetLayoutStats();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        // Same length, so the element keeps its size: the change stays in place.
        scene.context.SetText(text, flip ? "item A" : "item B");
        flip = !flip;
        scene.Frame();
        ++frames;
    }
    PrintLayoutStats("text change", scene.context.GetLayoutStats(), frames);
}

void LayoutTextChange_Peer(benchmark::State& state) { FullLayout(state, "full (text)"); }

void LayoutWidthChange_Ours(benchmark::State& state)
{
    LayoutScene& scene = Scene();
    const ElementHandle column = scene.columns[500];
    bool flip = false;
    scene.context.ResetLayoutStats();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        SetBenchStyle(scene.context, column, flip ? "flex-direction: column; width: 150px"
                                                  : "flex-direction: column; width: 160px");
        flip = !flip;
        scene.Frame();
        ++frames;
    }
    PrintLayoutStats("width change", scene.context.GetLayoutStats(), frames);
}

void LayoutWidthChange_Peer(benchmark::State& state) { FullLayout(state, "full (width)"); }

BENCHMARK(LayoutTextChange_Ours);
BENCHMARK(LayoutTextChange_Peer);
BENCHMARK(LayoutWidthChange_Ours);
BENCHMARK(LayoutWidthChange_Peer);
} // namespace

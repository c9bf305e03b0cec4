// Style resolution of a 10,000-element tree under a 200-rule sheet: one incremental frame (hover moves
// between two rows whose children inherit state, and a class is toggled on a third) against a full restyle
// of the same tree in the same run. The incremental frame must stay far cheaper; StyleStats show why.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIContext.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
constexpr int kRows = 1000;
constexpr int kCellsPerRow = 9; // 1,000 rows of 10 elements: 10,000 elements under the root

std::string MakeResolveSheet()
{
    std::string sheet;
    for (int i = 0; i < 50; ++i)
    {
        sheet += fmt::format(".row-{} {{ padding: {}px; }}\n", i, i % 7);
        sheet += fmt::format(".cell-{}:hover {{ background-color: #{:02x}4060; }}\n", i, i * 5);
        sheet += fmt::format(".cell-{}.selected {{ color: #ffcc{:02x}; font-weight: bold; }}\n", i, i);
        sheet += fmt::format("#item-{} {{ width: {}px; font-size: 1.{}em; }}\n", i, 10 + i, i % 9);
    }
    return sheet;
}

struct ResolveScene
{
    Context context;
    std::vector<ElementHandle> rows;
    std::vector<ElementHandle> all;

    ResolveScene()
    {
        Context::Create(context, ContextSettings{1920, 1080}, nullptr, nullptr);
        context.AddStyleSheet(1, MakeResolveSheet());
        for (int r = 0; r < kRows; ++r)
        {
            const ElementHandle row = context.CreateElement();
            context.AppendChild(context.GetRoot(), row);
            context.AddClass(row, StyleHash(fmt::format("row-{}", r % 50)));
            rows.push_back(row);
            all.push_back(row);
            for (int c = 0; c < kCellsPerRow; ++c)
            {
                const ElementHandle cell = context.CreateElement();
                context.AppendChild(row, cell);
                context.AddClass(cell, StyleHash(fmt::format("cell-{}", (r + c) % 50)));
                if (c == 0)
                    context.SetId(cell, StyleHash(fmt::format("item-{}", r % 50)));
                context.SetInheritsState(cell, true);
                all.push_back(cell);
            }
        }
        Resolve();
    }
    ~ResolveScene() { Context::Destroy(context); }

    // What the frame step does before layout, then what layout and painting read.
    void Resolve()
    {
        context.ProcessRestyleQueue();
        for (ElementHandle element : all)
            benchmark::DoNotOptimize(context.GetComputedStyle(element).width.value);
    }
};

ResolveScene& Scene()
{
    static ResolveScene scene;
    return scene;
}

void PrintStats(const char* name, const StyleStats& stats, uint64_t frames)
{
    if (frames == 0)
        return;
    std::printf("StyleStats %s: fullResolves %.1f rulesTested %.1f per frame\n", name,
                double(stats.fullResolves) / double(frames), double(stats.rulesTested) / double(frames));
}

void StyleFrame_Ours(benchmark::State& state)
{
    ResolveScene& scene = Scene();
    const ElementHandle a = scene.rows[10];
    const ElementHandle b = scene.rows[11];
    const ElementHandle toggled = scene.all[500];
    bool onA = true;
    scene.context.ResetStyleStats();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        scene.context.SetStateFlags(onA ? a : b, ElementFlags::Hover, false);
        scene.context.SetStateFlags(onA ? b : a, ElementFlags::Hover, true);
        onA = !onA;
        if (scene.context.HasClass(toggled, StyleHash("selected")))
            scene.context.RemoveClass(toggled, StyleHash("selected"));
        else
            scene.context.AddClass(toggled, StyleHash("selected"));
        scene.Resolve();
        ++frames;
    }
    PrintStats("incremental", scene.context.GetStyleStats(), frames);
}

void StyleFrame_Peer(benchmark::State& state)
{
    ResolveScene& scene = Scene();
    scene.context.ResetStyleStats();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        scene.context.RestyleAll();
        scene.Resolve();
        ++frames;
    }
    PrintStats("full restyle", scene.context.GetStyleStats(), frames);
}

BENCHMARK(StyleFrame_Ours);
BENCHMARK(StyleFrame_Peer);
} // namespace

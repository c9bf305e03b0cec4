// The tree selection sync over 10,000 rows with 1,000 selected ids against a plain walk of the same subtree
// that reads each element's classes and user data and changes nothing.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgetEditors.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace Quillfern;

namespace
{
constexpr uint32_t kTreeBenchRows = 10000;
constexpr uint32_t kTreeBenchIds = 1000;

struct TreeBenchContext
{
    UI::Context context;
    UI::ElementHandle panel{};
    std::vector<uint64_t> ids[2];

    TreeBenchContext()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        UI::ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        UI::Context::Create(context, settings, nullptr, nullptr);
        panel = context.CreateElement();
        context.AppendChild(context.GetRoot(), panel);
        for (uint32_t i = 0; i < kTreeBenchRows; ++i)
        {
            UI::Widgets::TreeRowDesc desc;
            desc.depth = i % 4;
            desc.guideMask = i;
            desc.hasChildren = i % 3 == 0;
            desc.label = "Row";
            desc.userData = 1000003ull * (i + 1);
            UI::Widgets::TreeRow(context, panel, desc);
        }
        // Two selections that differ, so every sync changes classes as a real selection change would.
        for (uint32_t i = 0; i < kTreeBenchIds; ++i)
        {
            ids[0].push_back(1000003ull * (i * 10 + 1));
            ids[1].push_back(1000003ull * (i * 10 + 6));
        }
    }
    ~TreeBenchContext() { UI::Context::Destroy(context); }
};

TreeBenchContext& TreeBench()
{
    static TreeBenchContext bench;
    return bench;
}

void TreeSelectionPlainWalk(UI::Context& context, uint32_t index, uint64_t rowClass, uint64_t& sum)
{
    const UI::ElementHandle element = context.HandleFromIndex(index);
    const UI::ElementNode* node = context.GetElement(element);
    if (context.HasClass(element, rowClass))
        sum += node->userData;
    for (uint32_t child = node->firstChild; child != UI::NoIndex;
         child = context.GetElement(context.HandleFromIndex(child))->nextSibling)
        TreeSelectionPlainWalk(context, child, rowClass, sum);
}

void TreeSelectionSync_Ours(benchmark::State& state)
{
    TreeBenchContext& bench = TreeBench();
    uint32_t turn = 0;
    for (auto _ : state)
    {
        UI::Widgets::SyncTreeSelection(bench.context, bench.panel, bench.ids[turn]);
        turn ^= 1;
    }
}

void TreeSelectionSync_Peer(benchmark::State& state)
{
    TreeBenchContext& bench = TreeBench();
    const uint64_t rowClass = UI::StyleHash("qfn-tree-row");
    for (auto _ : state)
    {
        uint64_t sum = 0;
        TreeSelectionPlainWalk(bench.context, bench.panel.index, rowClass, sum);
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(TreeSelectionSync_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(TreeSelectionSync_Peer)->Unit(benchmark::kMicrosecond);
} // namespace

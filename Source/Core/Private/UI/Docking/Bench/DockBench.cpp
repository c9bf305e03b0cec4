// An unchanged frame of a 32-leaf dock: Update and Build (which must find nothing to do) against the
// context's own input pass and a layout pass over the same tree.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Core/UIStyle.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

using namespace Quillfern;

namespace
{
struct DockBench32
{
    UI::Context context;
    UI::DockManager dock;
    DockBench32()
    {
        static const bool logReady = [] {
            Log::Initialize(LogConfig{false, false, "", false});
            return true;
        }();
        (void)logReady;
        UI::ContextSettings settings;
        settings.viewportWidth = 1920;
        settings.viewportHeight = 1080;
        UI::Context::Create(context, settings, nullptr, nullptr);
        dock = UI::DockManager::Create(context, 0);
        // 32 leaves: each new panel splits the leaf of an earlier one, alternating sides.
        for (int i = 0; i < 32; ++i)
        {
            const std::string name = fmt::format("Panel{}", i);
            const uint64_t id = UI::StyleHash(name);
            dock.RegisterPanel(id, name, [](UI::Context& c, UI::ElementHandle e) {
                for (int k = 0; k < 4; ++k)
                    c.AppendChild(e, c.CreateElement());
            });
            const int32_t target = i == 0 ? -1 : dock.FindPanelLeaf(UI::StyleHash(fmt::format("Panel{}", i / 2)));
            dock.DockPanel(id, target, i == 0 ? UI::DockSide::Tab : UI::DockSide((i % 4) + 2));
        }
        dock.Build(context.GetRoot());
        context.Update();
        dock.Update(400, 300, Vec2I{400, 300}, false);
        dock.Build(context.GetRoot());
        context.Update();
    }
    ~DockBench32()
    {
        dock.Destroy();
        UI::Context::Destroy(context);
    }
};

void DockUnchangedFrame32_Ours(benchmark::State& state)
{
    DockBench32 bench;
    const uint32_t before = bench.context.GetStructureVersion();
    float x = 400;
    for (auto _ : state)
    {
        x = x == 400 ? 401 : 400;
        bench.dock.Update(x, 300, Vec2I{int32_t(x), 300}, false);
        bench.dock.Build(bench.context.GetRoot());
    }
    if (bench.context.GetStructureVersion() != before)
        state.SkipWithError("an unchanged frame changed the element tree");
    state.counters["elements"] = double(bench.context.GetElementCount());
}

void DockUnchangedFrame32_Peer(benchmark::State& state)
{
    DockBench32 bench;
    float x = 400;
    for (auto _ : state)
    {
        x = x == 400 ? 401 : 400;
        UI::InputEvent move;
        move.kind = uint8_t(UI::InputEventKind::PointerMove);
        move.position[0] = int32_t(x);
        move.position[1] = 300;
        bench.context.PushInputEvent(move);
        bench.context.ProcessInput();
        // A real pass over the tree: a one-pixel viewport change leaves no layout to reuse.
        bench.context.SetViewportSize(x == 400 ? 1920 : 1921, 1080);
        bench.context.UpdateLayout();
    }
    state.counters["elements"] = double(bench.context.GetElementCount());
}

BENCHMARK(DockUnchangedFrame32_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(DockUnchangedFrame32_Peer)->Unit(benchmark::kMicrosecond);
} // namespace

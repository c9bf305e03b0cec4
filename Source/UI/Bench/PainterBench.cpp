// The character editor's frame with an unchanged look (reading 26 pickers, 39 sliders, six option groups and
// the name into the edited look, the slider rules, and the preview's change test) against copying a look and
// comparing the copy with it, the least a frame that notices changes could do.
#include "UI/Tests/PainterControls.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Quillfern;

namespace
{
void EditorFrame_Ours(benchmark::State& state)
{
    {
        PainterTesting::EditorControls screen(PainterTesting::StartSurface());
        Painter& editor = screen.editor;
        editor.LoadCustoms(R"({"PlayerName":"Bench","Race":2})");
        editor.Tick();
        if (!editor.IsSetUp())
            state.SkipWithError("the editor did not set up");
        for (auto _ : state)
        {
            editor.Tick();
            benchmark::DoNotOptimize(editor.editedLook);
        }
    }
    PainterTesting::StopSurface();
}

void EditorFrame_Peer(benchmark::State& state)
{
    MirlLook look = MirlLook::FromJson(R"({"PlayerName":"Bench","Race":2})");
    for (auto _ : state)
    {
        const MirlLook copy = look;
        benchmark::DoNotOptimize(copy == look);
        benchmark::DoNotOptimize(look);
    }
}
} // namespace

BENCHMARK(EditorFrame_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(EditorFrame_Peer)->Unit(benchmark::kMicrosecond);

// One frame step of a 10,000-element screen with a pointer move that changes the hovered element, against
// the same frame step without input in the same run: what the input dispatch, the hover restyle and the
// relayout it causes add to a frame.
#include "BenchStyle.h"

#include <Quillfern/Core/UIContext.h>

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
struct InputScene
{
    Context context;

    InputScene()
    {
        Context::Create(context, ContextSettings{1920, 1080}, nullptr, nullptr);
        SetBenchStyle(context, context.GetRoot(), "flex-direction: column");
        // 100 rows of 100 cells: 10,100 elements under the root.
        for (int r = 0; r < 100; ++r)
        {
            const ElementHandle row = context.CreateElement();
            context.AppendChild(context.GetRoot(), row);
            SetBenchStyle(context, row, "flex-direction: row; height: 10px");
            for (int c = 0; c < 100; ++c)
            {
                const ElementHandle cell = context.CreateElement();
                context.AppendChild(row, cell);
                SetBenchStyle(context, cell, "width: 19px; height: 10px");
            }
        }
        UI::InputEvent enter;
        enter.kind = uint8_t(InputEventKind::PointerEnter);
        context.PushInputEvent(enter);
        context.Update();
    }
    ~InputScene() { Context::Destroy(context); }
};

InputScene& Scene()
{
    static InputScene scene;
    return scene;
}

void FrameWithHoverChange_Ours(benchmark::State& state)
{
    InputScene& scene = Scene();
    bool flip = false;
    for (auto _ : state)
    {
        UI::InputEvent move;
        move.kind = uint8_t(InputEventKind::PointerMove);
        move.position[0] = flip ? 505 : 525; // two neighbouring cells of row 50
        move.position[1] = 505;
        flip = !flip;
        scene.context.PushInputEvent(move);
        scene.context.Update();
    }
}

void FrameWithHoverChange_Peer(benchmark::State& state)
{
    InputScene& scene = Scene();
    for (auto _ : state)
        scene.context.Update();
}

BENCHMARK(FrameWithHoverChange_Ours);
BENCHMARK(FrameWithHoverChange_Peer);
} // namespace

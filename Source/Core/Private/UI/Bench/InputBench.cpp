// One frame step of a 10,000-element screen with a pointer move that changes the hovered element (and, in
// the second case, a character typed into a focused field), against the same frame step without input in
// the same run: what the input dispatch, the hover restyle, the edit and the relayout they cause add to a
// frame.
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
    ElementHandle field;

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
        // A text field in the first row.
        field = context.CreateElement();
        context.AppendChild(context.HandleFromIndex(context.GetElement(context.GetRoot())->firstChild), field);
        SetBenchStyle(context, field, "width: 100px; height: 10px");
        context.SetText(field, "name");
        context.SetEditable(field, true);
        context.SetFocus(field);
        UI::InputEvent enter;
        enter.kind = uint8_t(InputEventKind::PointerEnter);
        context.PushInputEvent(enter);
        context.Update();
    }
    ~InputScene() { Context::Destroy(context); }
};

// A move between two neighbouring cells of row 50.
UI::InputEvent InputBenchMove(bool flip)
{
    UI::InputEvent move;
    move.kind = uint8_t(InputEventKind::PointerMove);
    move.position[0] = flip ? 505 : 525;
    move.position[1] = 505;
    return move;
}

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
        scene.context.PushInputEvent(InputBenchMove(flip));
        flip = !flip;
        scene.context.Update();
    }
}

// Each frame types one character; every other frame it is a Backspace taking the last one back, so the
// text stays short.
void FrameWithHoverChangeAndTyping_Ours(benchmark::State& state)
{
    InputScene& scene = Scene();
    bool flip = false;
    for (auto _ : state)
    {
        const UI::InputEvent move = InputBenchMove(flip);
        UI::InputEvent typed;
        if (flip)
        {
            typed.kind = uint8_t(InputEventKind::KeyDown);
            typed.key = Key::Backspace;
        }
        else
        {
            typed.kind = uint8_t(InputEventKind::Char);
            typed.codepoint = 'a';
        }
        flip = !flip;
        scene.context.PushInputEvent(move);
        scene.context.PushInputEvent(typed);
        scene.context.Update();
    }
}

void FrameWithHoverChange_Peer(benchmark::State& state)
{
    InputScene& scene = Scene();
    for (auto _ : state)
        scene.context.Update();
}

// The same frame without input, under the typing case's name so that its ratio is printed too.
void FrameWithHoverChangeAndTyping_Peer(benchmark::State& state) { FrameWithHoverChange_Peer(state); }

BENCHMARK(FrameWithHoverChange_Ours);
BENCHMARK(FrameWithHoverChange_Peer);
BENCHMARK(FrameWithHoverChangeAndTyping_Ours);
BENCHMARK(FrameWithHoverChangeAndTyping_Peer);
} // namespace

// Painting 2,000 unchanged game widgets (coloured images, texts, selectable rects with colour transitions)
// against the same elements painted without game state, their colour given as a style background instead.
// The paint handlers run every frame, so this is what a screen full of idle game widgets costs.
#include "UI/Tests/MonospaceFonts.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIStyle.h>

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int kGameWidgetCount = 2000;

struct GameWidgetScreen
{
    GameUITesting::MonospaceFonts fonts;
    UI::Context context;
    UI::RenderList list;

    explicit GameWidgetScreen(bool game)
    {
        UI::ContextSettings settings;
        settings.viewportWidth = 1600;
        settings.viewportHeight = 1200;
        UI::Context::Create(context, settings, &fonts, nullptr);
        const UI::ElementHandle root = context.GetRoot();
        for (int i = 0; i < kGameWidgetCount; ++i)
        {
            const auto kind = WidgetInternal::GraphicKind(i % 3);
            WidgetInternal::AttributePairs attributes = {{"color", "#4080c0"}};
            if (kind == WidgetInternal::GraphicKind::Text)
                attributes.push_back({"text", "Label"});
            if (kind == WidgetInternal::GraphicKind::Rect)
                attributes.push_back({"transition", "color"});
            UI::ElementHandle element;
            if (game)
                element = WidgetInternal::Build(context, root, attributes, kind).root;
            else
            {
                element = context.CreateElement();
                context.AppendChild(root, element);
                if (kind == WidgetInternal::GraphicKind::Text)
                    context.SetText(element, "Label");
            }
            UI::Style style;
            style.position = 1;
            style.left = UI::Length{uint8_t(UI::LengthUnit::Px), float(i % 40) * 40};
            style.top = UI::Length{uint8_t(UI::LengthUnit::Px), float(i / 40) * 24};
            style.width = UI::Length{uint8_t(UI::LengthUnit::Px), 36};
            style.height = UI::Length{uint8_t(UI::LengthUnit::Px), 20};
            style.fontSize = UI::Length{uint8_t(UI::LengthUnit::Px), 12};
            if (!game && kind == WidgetInternal::GraphicKind::Image)
            {
                style.background.kind = uint8_t(UI::BackgroundKind::Color);
                style.background.color = Color{0.25f, 0.5f, 0.75f, 1};
            }
            context.SetStyle(element, style);
        }
        context.Update();
        context.Paint(list);
    }
    ~GameWidgetScreen() { UI::Context::Destroy(context); }
};

double BenchNow = 1;
double BenchClock() { return BenchNow; }

void GameWidgetPaint_Ours(benchmark::State& state)
{
    WidgetInternal::SetClock(&BenchClock);
    GameWidgetScreen screen(true);
    for (auto _ : state)
    {
        BenchNow += 1.0 / 60; // frames a sixtieth apart: no snap, nothing to fade
        screen.context.Paint(screen.list);
        benchmark::DoNotOptimize(screen.list.instances.data());
    }
    WidgetInternal::SetClock(nullptr);
    state.counters["instances"] = double(screen.list.instances.size());
}

void GameWidgetPaint_Peer(benchmark::State& state)
{
    GameWidgetScreen screen(false);
    for (auto _ : state)
    {
        screen.context.Paint(screen.list);
        benchmark::DoNotOptimize(screen.list.instances.data());
    }
    state.counters["instances"] = double(screen.list.instances.size());
}
} // namespace

BENCHMARK(GameWidgetPaint_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(GameWidgetPaint_Peer)->Unit(benchmark::kMicrosecond);

// The game's layout group and scroll view against the engine's flex layout of the same column of 1,000
// rows. LayoutGroup: one stacking pass writing every child's position and size into its base style, against
// one flex layout of the column after its container changed. ScrollTick: one frame of a scrolling view
// (a wheel notch, then the view's paint tick), against the same flex layout pass.
#include "UI/WidgetState.h"

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int kRowCount = 1000;

UI::Length Pixels(float value) { return {uint8_t(UI::LengthUnit::Px), value}; }

UI::ElementHandle Game(UI::Context& context, UI::ElementHandle parent, const WidgetInternal::AttributePairs& attributes)
{
    return WidgetInternal::Build(context, parent, attributes, WidgetInternal::GraphicKind::Rect).root;
}

// A 400 x 600 box at the root holding a column of rows 20 high: a game layout group, a game scroll view
// whose content is the column, or a plain flex column.
struct Column
{
    enum Kind
    {
        Group,
        Scroll,
        Flex,
    };
    UI::Context context;
    UI::ElementHandle box;
    UI::ElementHandle column;

    explicit Column(Kind kind)
    {
        UI::ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        UI::Context::Create(context, settings, nullptr, nullptr);
        const UI::ElementHandle root = context.GetRoot();
        if (kind == Group)
            box = Game(context, root, {{"layout", "vertical"}, {"layout-spacing", "2"}});
        else if (kind == Scroll)
            box = Game(context, root, {{"scroll-content", "rows"}, {"scroll-sensitivity", "1"}});
        else
        {
            box = context.CreateElement();
            context.AppendChild(root, box);
        }
        UI::Style style;
        style.width = Pixels(400);
        style.height = Pixels(600);
        style.flexDirection = 1;
        context.SetStyle(box, style);
        column = box;
        if (kind == Scroll)
        {
            column = context.CreateElement();
            context.AppendChild(box, column);
            context.SetId(column, UI::StyleHash("rows"));
            UI::Style content = style;
            content.position = 1;
            content.height = Pixels(22 * kRowCount);
            context.SetStyle(column, content);
        }
        for (int i = 0; i < kRowCount; ++i)
        {
            const UI::ElementHandle row = context.CreateElement();
            context.AppendChild(column, row);
            UI::Style rowStyle;
            rowStyle.width = Pixels(380);
            rowStyle.height = Pixels(20);
            if (kind != Group)
                rowStyle.margin.bottom = 2; // the group's spacing
            context.SetStyle(row, rowStyle);
        }
        context.Update();
    }
    ~Column() { UI::Context::Destroy(context); }
};

void LayoutGroup_Ours(benchmark::State& state)
{
    Column column(Column::Group);
    WidgetInternal::WidgetState* group = WidgetInternal::GetState(column.context, column.box);
    if (group == nullptr)
    {
        state.SkipWithError("no layout group");
        return;
    }
    bool flip = false;
    for (auto _ : state)
    {
        // The top padding flips, as the peer's does, so that every child moves.
        group->layoutGroup->padding[2] = (flip = !flip) ? 1.0f : 0.0f;
        WidgetInternal::ApplyLayoutGroup(column.context, column.box);
        benchmark::DoNotOptimize(&column.context.GetStyle(column.box));
    }
}

// One flex layout of the column: the container's padding flips so that the whole column is laid out again.
void FlexColumn(benchmark::State& state)
{
    Column column(Column::Flex);
    bool flip = false;
    for (auto _ : state)
    {
        UI::Style style = column.context.GetStyle(column.box);
        style.padding.top = (flip = !flip) ? 1.0f : 0.0f;
        column.context.SetStyle(column.box, style);
        column.context.Update();
        benchmark::DoNotOptimize(column.context.GetLayout(column.box).height);
    }
}

void LayoutGroup_Peer(benchmark::State& state) { FlexColumn(state); }

double TickNow = 1;

void ScrollTick_Ours(benchmark::State& state)
{
    Column column(Column::Scroll);
    WidgetInternal::WidgetState* view = WidgetInternal::GetState(column.context, column.box);
    if (view == nullptr)
    {
        state.SkipWithError("no scroll view");
        return;
    }
    WidgetInternal::TickControls(*view, TickNow);
    const auto& wheel = column.context.GetHandlers(column.box).onWheel;
    float notch = 1;
    for (auto _ : state)
    {
        // Down through the rows and back up, one unit a frame.
        if (view->scroll->offset <= 0 || view->scroll->offset >= 22.0f * kRowCount - 600)
            notch = -notch;
        wheel(Vec2{0, notch});
        TickNow += 1.0 / 60;
        WidgetInternal::TickControls(*view, TickNow);
        benchmark::DoNotOptimize(view->scroll->offset);
    }
}

void ScrollTick_Peer(benchmark::State& state) { FlexColumn(state); }
} // namespace

BENCHMARK(LayoutGroup_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayoutGroup_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScrollTick_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScrollTick_Peer)->Unit(benchmark::kMicrosecond);

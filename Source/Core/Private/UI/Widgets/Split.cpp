// The split: two panes with a bar between them. The space is shared by flex-grow (a ratio) or one pane has
// a fixed main size and the other takes the rest; dragging the bar rewrites the panes' base styles and
// reports the new value after every step.
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UISplitAndMenus.h>
#include <Quillfern/Core/UIWidgets.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Quillfern::UI::Widgets
{
namespace
{
constexpr float SplitBarThickness = 4;

// What the bar's press and drag handlers share.
struct SplitDrag
{
    float startPos = 0;
    float startSize = 0;
};

Length SplitPx(float value) { return Length{uint8_t(LengthUnit::Px), value}; }
Length SplitPercent(float value) { return Length{uint8_t(LengthUnit::Percent), value}; }

float SplitAxisOf(const LayoutRect& rect, bool vertical) { return vertical ? rect.height : rect.width; }
} // namespace

ElementHandle CreateSplitPane(Context& context, ElementHandle root, bool vertical)
{
    const ElementHandle pane = context.CreateElement();
    Style style;
    style.flexDirection = 1;
    style.justifyContent = uint8_t(Align::FlexStart);
    style.alignItems = uint8_t(Align::Stretch);
    style.overflow = 1;
    if (vertical)
        style.width = SplitPercent(1);
    else
        style.height = SplitPercent(1);
    style.flexGrow = 0;
    style.flexShrink = 1;
    context.SetStyle(pane, style);
    context.AppendChild(root, pane);
    return pane;
}

void ApplySplitSizes(Context& context, const SplitParts& parts, bool vertical, SplitSizing sizing, float value)
{
    float mainFirst = 0, growFirst = 0, mainSecond = 0, growSecond = 0;
    switch (sizing)
    {
    case SplitSizing::FixedFirst: mainFirst = value; growSecond = 1; break;
    case SplitSizing::FixedSecond: growFirst = 1; mainSecond = value; break;
    default: growFirst = value; growSecond = 1 - value; break;
    }
    const auto write = [&](ElementHandle pane, float main, float grow) {
        if (!context.IsValid(pane))
            return;
        Style style = context.GetStyle(pane);
        (vertical ? style.height : style.width) = SplitPx(main);
        style.flexGrow = grow;
        context.SetStyle(pane, style);
    };
    write(parts.first, mainFirst, growFirst);
    write(parts.second, mainSecond, growSecond);
}

SplitParts Split(Context& context, ElementHandle parent, const SplitDesc& desc)
{
    EnsureStyleSheet(context);
    const bool vertical = desc.vertical;
    SplitParts parts;
    parts.root = context.CreateElement();
    {
        Style style;
        style.flexDirection = vertical ? 1 : 0;
        style.justifyContent = uint8_t(Align::FlexStart);
        style.alignItems = uint8_t(Align::Stretch);
        style.overflow = 1;
        style.width = SplitPercent(1);
        style.height = SplitPercent(1);
        style.flexGrow = 1;
        style.flexShrink = 1;
        context.SetStyle(parts.root, style);
    }
    context.AppendChild(parent, parts.root);
    parts.first = CreateSplitPane(context, parts.root, vertical);
    parts.splitter = context.CreateElement();
    {
        Style style;
        (vertical ? style.height : style.width) = SplitPx(SplitBarThickness);
        (vertical ? style.width : style.height) = SplitPercent(1);
        style.cursor = uint8_t(vertical ? CursorKind::ResizeNS : CursorKind::ResizeEW);
        context.SetStyle(parts.splitter, style);
    }
    context.AddClass(parts.splitter, StyleHash("qfn-splitter"));
    context.AppendChild(parts.root, parts.splitter);
    parts.second = CreateSplitPane(context, parts.root, vertical);
    ApplySplitSizes(context, parts, vertical, desc.sizing, desc.value);

    if (!context.IsValid(parts.splitter))
        return parts;
    auto drag = std::make_shared<SplitDrag>();
    ElementHandlers& handlers = context.GetHandlers(parts.splitter);
    const SplitSizing sizing = desc.sizing;
    handlers.onPress = [&context, parts, drag, vertical, sizing] {
        const Vec2 local = context.GetLocalPointerPosition(parts.splitter);
        drag->startPos = vertical ? local.y : local.x;
        const ElementHandle measured = sizing == SplitSizing::FixedSecond ? parts.second : parts.first;
        drag->startSize = SplitAxisOf(context.GetLayout(measured).border, vertical);
    };
    handlers.onDrag = [&context, parts, drag, vertical, sizing, minFirst = desc.minFirst,
                       minSecond = desc.minSecond, onChange = desc.onChange](Vec2 pointer) {
        if (!context.IsValid(parts.root))
            return;
        const float s = context.GetScale();
        const float total = SplitAxisOf(context.GetLayout(parts.root).content, vertical) - SplitBarThickness * s;
        if (!(total > 0))
            return;
        const float delta = (vertical ? pointer.y : pointer.x) - drag->startPos;
        const float m1 = minFirst * s;
        const float m2 = minSecond * s;
        float size = 0;
        if (sizing == SplitSizing::FixedSecond)
        {
            size = drag->startSize - delta;
            size = size < m2 ? m2 : std::min(size, std::max(total - m1, m2));
        }
        else
        {
            size = drag->startSize + delta;
            size = size < m1 ? m1 : std::min(size, std::max(total - m2, m1));
        }
        size = std::round(size);
        const float value = sizing == SplitSizing::Ratio ? size / total : size / s;
        ApplySplitSizes(context, parts, vertical, sizing, value);
        if (onChange)
            onChange(value);
    };
    return parts;
}
} // namespace Quillfern::UI::Widgets

// The scroll view: a scrolling viewport and a track beside it whose paint handler draws the thumb from the
// viewport's scroll state of the moment; presses and drags on the track become scroll offsets.
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include "WidgetElements.h"

#include <algorithm>
#include <memory>

namespace Quillfern::UI::Widgets
{
namespace
{
struct ScrollMetrics
{
    bool live = false;
    float overflow = 0;
    float viewHeight = 0;
    float scrollY = 0;
    float scrollX = 0;
    LayoutRect track;
};

ScrollMetrics ScrollMeasure(const Context& context, const ScrollViewParts& parts)
{
    ScrollMetrics m;
    const ElementNode* viewport = context.GetElement(parts.viewport);
    if (viewport == nullptr)
        return m;
    m.live = true;
    m.overflow = viewport->maxScroll[1];
    m.scrollX = viewport->scrollOffset[0];
    m.scrollY = viewport->scrollOffset[1];
    m.viewHeight = context.GetLayout(parts.viewport).content.height;
    if (context.IsValid(parts.track))
        m.track = context.GetLayout(parts.track).content;
    return m;
}

ScrollThumb ScrollThumbOf(const ScrollMetrics& m)
{
    ScrollThumb thumb;
    if (!m.live || !(m.overflow > 0) || !(m.viewHeight > 0) || !(m.viewHeight + m.overflow > 0))
        return thumb;
    thumb.exists = true;
    thumb.length = std::max(m.viewHeight / (m.viewHeight + m.overflow) * m.track.height, kScrollThumbMinLength);
    const float t = std::clamp(m.scrollY / m.overflow, 0.0f, 1.0f);
    thumb.top = t * (m.track.height - thumb.length) + m.track.y;
    return thumb;
}

bool ScrollOnThumb(const ScrollThumb& thumb, float y)
{
    return thumb.exists && y >= thumb.top && y <= thumb.top + thumb.length;
}
} // namespace

ScrollThumb GetScrollThumb(const Context& context, const ScrollViewParts& parts)
{
    return ScrollThumbOf(ScrollMeasure(context, parts));
}

void ScrollToThumb(Context& context, const ScrollViewParts& parts, float top)
{
    const ScrollMetrics m = ScrollMeasure(context, parts);
    if (!m.live || !(m.overflow > 0))
        return;
    float length = 0;
    if (m.viewHeight > 0 && m.viewHeight + m.overflow > 0)
        length = std::max(m.viewHeight / (m.viewHeight + m.overflow) * m.track.height, kScrollThumbMinLength);
    const float free = m.track.height - length;
    if (!(free > 0))
        return;
    const float t = std::clamp((top - m.track.y) / free, 0.0f, 1.0f);
    context.SetScrollOffset(parts.viewport, Vec2{m.scrollX, t * m.overflow});
}

ScrollViewParts ScrollView(Context& context, ElementHandle parent)
{
    EnsureStyleSheet(context);
    ScrollViewParts parts;
    parts.root = AddClassedElement(context, parent, "qfn-scroll-root");
    parts.viewport = AddClassedElement(context, parts.root, "qfn-scroll-viewport");
    parts.track = context.CreateElement();
    context.AddClass(parts.track, StyleHash("qfn-scroll-track"));
    context.AddClass(parts.track, StyleHash("qfn-edge-control"));
    context.AppendChild(parts.root, parts.track);

    ElementHandlers& handlers = context.GetHandlers(parts.track);
    handlers.onPaint = [parts](Context& ctx, ElementHandle, PaintScope& scope) {
        const ScrollMetrics m = ScrollMeasure(ctx, parts);
        const ScrollThumb thumb = ScrollThumbOf(m);
        if (!thumb.exists)
            return;
        const ElementNode* track = ctx.GetElement(parts.track);
        const char* variable = "--qfn-scroll-thumb";
        Color fallback{0.42f, 0.42f, 0.48f, 1};
        if (track != nullptr && (track->flags & ElementFlags::Active) != 0)
        {
            variable = "--qfn-scroll-thumb-active";
            fallback = Color{0.64f, 0.64f, 0.70f, 1};
        }
        else if (track != nullptr && (track->flags & ElementFlags::Hover) != 0 &&
                 ScrollOnThumb(thumb, ctx.GetLocalPointerPosition(parts.track).y))
        {
            variable = "--qfn-scroll-thumb-hover";
            fallback = Color{0.54f, 0.54f, 0.60f, 1};
        }
        const LayoutRect rect{m.track.x + kScrollThumbInset, thumb.top, m.track.width - 2 * kScrollThumbInset,
                              thumb.length};
        const float radii[4] = {3, 3, 3, 3};
        scope.FillRect(rect, ctx.GetThemeColor(StyleHash(variable), fallback), radii, 0);
    };
    auto grab = std::make_shared<float>(0.0f);
    Context* owner = &context;
    handlers.onPress = [owner, parts, grab] {
        const float y = owner->GetLocalPointerPosition(parts.track).y;
        const ScrollThumb thumb = GetScrollThumb(*owner, parts);
        if (ScrollOnThumb(thumb, y))
        {
            *grab = y - thumb.top;
            return;
        }
        *grab = thumb.exists ? thumb.length / 2 : 0.0f;
        ScrollToThumb(*owner, parts, y - *grab);
    };
    handlers.onDrag = [owner, parts, grab](Vec2 p) { ScrollToThumb(*owner, parts, p.y - *grab); };
    return parts;
}
} // namespace Quillfern::UI::Widgets

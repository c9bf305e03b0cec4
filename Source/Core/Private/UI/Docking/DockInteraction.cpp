// Dock interaction: the tab drag (press, a move past 5 pixels, live reordering in the strip, the drop
// zone, the drop or the hand-over to the detach callback), the zone hit test shared with drags from other
// windows, and the overlay of zone squares, drop preview and drag ghost that Build keeps up to date.
#include <Quillfern/Core/UIStyle.h>

#include "DockManagerImpl.h"

#include <algorithm>
#include <array>

namespace Quillfern::UI
{
namespace
{
bool DockHitContains(const LayoutRect& rect, float x, float y)
{
    return x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;
}

bool DockHitHolds(const DockNode& node, uint64_t panel)
{
    return panel != 0 && std::find(node.tabs.begin(), node.tabs.end(), panel) != node.tabs.end();
}

// The five squares over a leaf, in test order: Tab, Left, Right, Top, Bottom.
struct DockSquare
{
    DockSide side;
    LayoutRect rect;
    std::string_view label;
};

std::array<DockSquare, 5> DockSquaresOf(const LayoutRect& leaf, float s)
{
    const float z = (leaf.width < 100 * s || leaf.height < 100 * s) ? 20 * s : 36 * s;
    const float m = 12 * s;
    const float cx = leaf.x + leaf.width / 2 - z / 2;
    const float cy = leaf.y + leaf.height / 2 - z / 2;
    return {{
        {DockSide::Tab, {cx, cy, z, z}, "+"},
        {DockSide::Left, {leaf.x + m, cy, z, z}, "\xE2\x86\x90"},
        {DockSide::Right, {leaf.x + leaf.width - z - m, cy, z, z}, "\xE2\x86\x92"},
        {DockSide::Top, {cx, leaf.y + m, z, z}, "\xE2\x86\x91"},
        {DockSide::Bottom, {cx, leaf.y + leaf.height - z - m, z, z}, "\xE2\x86\x93"},
    }};
}

Length DockPx(float value) { return Length{uint8_t(LengthUnit::Px), value}; }

void DockPlace(Style& style, const LayoutRect& rect, float originX, float originY, float s)
{
    style.position = 1;
    style.left = DockPx((rect.x - originX) / s);
    style.top = DockPx((rect.y - originY) / s);
    style.width = DockPx(rect.width / s);
    style.height = DockPx(rect.height / s);
}

void DockFill(Style& style, Color background, Color border)
{
    style.background.kind = uint8_t(BackgroundKind::Color);
    style.background.color = background;
    style.borderColor = border;
    style.borderWidth = Edges{1, 1, 1, 1};
}

Color DockTheme(const Context& context, std::string_view name, Color fallback)
{
    return context.GetThemeColor(StyleHash(name), fallback);
}
} // namespace

void DockManagerImpl::ArmDrag(uint64_t panel)
{
    pressed = true;
    draggedPanel = panel;
    pressX = pointerX;
    pressY = pointerY;
}

float DockManagerImpl::Scale() const { return std::max(context->GetScale(), 0.001f); }

LayoutRect DockManagerImpl::LeafRect(const DockNode& leaf) const
{
    if (context->IsValid(leaf.element))
    {
        const LayoutRect& content = context->GetLayout(leaf.element).content;
        if (content.width > 0 && content.height > 0)
            return content;
    }
    return leaf.rect;
}

LayoutRect DockManagerImpl::RootRect() const
{
    if (context->IsValid(dockRoot))
    {
        const LayoutRect& content = context->GetLayout(dockRoot).content;
        if (content.width > 0 && content.height > 0)
            return content;
    }
    const Vec2I viewport = context->GetViewportSize();
    return LayoutRect{0, 0, float(viewport.x), float(viewport.y)};
}

LayoutRect DockManagerImpl::StripRect(const DockNode& leaf) const
{
    float height = 32;
    if (!leaf.tabElements.empty() && context->IsValid(leaf.tabElements.front()))
        height = context->GetLayout(leaf.tabElements.front()).border.height;
    return LayoutRect{leaf.rect.x, leaf.rect.y, leaf.rect.width, height};
}

DockZone DockManagerImpl::HitZone(float x, float y, uint64_t dragged) const
{
    DockZone zone;
    const DockNode* hovered = nullptr;
    for (const DockNode& node : nodes)
        if (node.IsLive() && node.IsLeaf() && context->IsValid(node.element) && DockHitContains(LeafRect(node), x, y))
        {
            hovered = &node;
            break;
        }
    const float s = Scale();
    if (hovered != nullptr)
    {
        zone.hoveredLeaf = hovered->id;
        // Over the dragged panel's own leaf there is no Tab square, and its strip is left to the live
        // reordering; the side squares drawn there split the panel off its leaf (a lone tab stays put).
        const bool own = DockHitHolds(*hovered, dragged);
        if (!own || !DockHitContains(StripRect(*hovered), x, y))
            for (const DockSquare& square : DockSquaresOf(LeafRect(*hovered), s))
                if (!(own && square.side == DockSide::Tab) && DockHitContains(square.rect, x, y))
                {
                    zone.target = hovered->id;
                    zone.side = square.side;
                    return zone;
                }
    }
    const DockNode* rootNode = Find(root);
    if (rootNode == nullptr || rootNode->IsLeaf())
        return zone;
    const LayoutRect r = RootRect();
    if (!DockHitContains(r, x, y))
        return zone;
    const float dl = x - r.x, dr = r.x + r.width - x, dt = y - r.y, db = r.y + r.height - y;
    const float d = std::min({dl, dr, dt, db});
    if (d < 12 * s)
    {
        zone.target = root;
        zone.side = d == dl ? DockSide::Left : d == dr ? DockSide::Right : d == dt ? DockSide::Top : DockSide::Bottom;
    }
    return zone;
}

void DockManagerImpl::UpdateOverlay(ElementHandle host)
{
    Context& ctx = *context;
    const float s = Scale();
    const DockZone shown = dragging ? zone : previewShown ? previewZone : DockZone{};
    DockOverlayKey key;
    key.dragging = dragging;
    key.previewShown = previewShown;
    key.hoveredLeaf = shown.hoveredLeaf;
    key.target = shown.target;
    key.side = shown.side;
    key.originX = originX;
    key.originY = originY;
    key.scale = s;
    key.valid = true;
    const DockNode* hovered = Find(shown.hoveredLeaf);
    if (hovered != nullptr)
    {
        key.hoveredRect = LeafRect(*hovered);
        key.draggedInHovered = dragging && DockHitHolds(*hovered, draggedPanel);
    }
    if (shown.target != -1 && shown.target == root)
        key.rootRect = RootRect();

    bool elementsLive = previewElement.index == NoIndex || ctx.IsValid(previewElement);
    for (const ElementHandle square : squares)
        elementsLive = elementsLive && ctx.IsValid(square);
    if (!(key == overlayKey) || !elementsLive)
    {
        if (ctx.IsValid(previewElement))
            ctx.DestroyElement(previewElement);
        previewElement = {};
        for (const ElementHandle square : squares)
            if (ctx.IsValid(square))
                ctx.DestroyElement(square);
        squares.clear();
        const float radius = ctx.GetThemeNumber(StyleHash("--qfn-radius"), 4);
        if (hovered != nullptr)
        {
            const Color white{1, 1, 1, 1};
            for (const DockSquare& square : DockSquaresOf(key.hoveredRect, s))
            {
                if (square.side == DockSide::Tab && key.draggedInHovered)
                    continue;
                const bool lit = shown.side == square.side && shown.target == hovered->id;
                const ElementHandle element = ctx.CreateElement();
                Style style;
                DockPlace(style, square.rect, originX, originY, s);
                style.borderRadius = Corners{radius, radius, radius, radius};
                style.textAlign = uint8_t(Align::Center);
                style.textAlignVertical = uint8_t(Align::Center);
                style.zIndex = 150;
                if (lit)
                    DockFill(style, DockTheme(ctx, "--qfn-zone-trigger-active", {0.3f, 0.7f, 1, 0.9f}), white);
                else
                    DockFill(style, DockTheme(ctx, "--qfn-zone-trigger", {0.15f, 0.15f, 0.17f, 0.8f}),
                             DockTheme(ctx, "--qfn-zone-trigger-border", {0.5f, 0.5f, 0.5f, 0.5f}));
                ctx.SetStyle(element, style);
                ctx.SetStyledText(element, font, 16, white, square.label);
                ctx.AppendChild(host, element);
                squares.push_back(element);
            }
        }
        if (shown.side != DockSide::None)
        {
            LayoutRect area{};
            bool show = true;
            if (shown.target == root && key.rootRect.width > 0)
                area = key.rootRect;
            else if (hovered != nullptr && shown.target == hovered->id)
                area = key.hoveredRect;
            else
                show = false;
            if (show)
            {
                switch (shown.side)
                {
                case DockSide::Left: area.width /= 2; break;
                case DockSide::Right: area.x += area.width / 2; area.width /= 2; break;
                case DockSide::Top: area.height /= 2; break;
                case DockSide::Bottom: area.y += area.height / 2; area.height /= 2; break;
                default: break;
                }
                previewElement = ctx.CreateElement();
                Style style;
                DockPlace(style, area, originX, originY, s);
                DockFill(style, DockTheme(ctx, "--qfn-zone-fill", {0, 0.47f, 0.84f, 0.3f}),
                         DockTheme(ctx, "--qfn-zone-border", {0.25f, 0.62f, 0.95f, 0.9f}));
                style.zIndex = 100;
                ctx.SetStyle(previewElement, style);
                ctx.SetInteractive(previewElement, false);
                ctx.AppendChild(host, previewElement);
            }
        }
        overlayKey = key;
    }

    if (!dragging)
    {
        if (ctx.IsValid(ghost))
            ctx.DestroyElement(ghost);
        ghost = {};
        ghostKey = DockGhostKey{};
        return;
    }
    const DockPanelEntry* entry = const_cast<DockManagerImpl*>(this)->FindPanel(draggedPanel);
    const std::string_view label = entry != nullptr ? std::string_view(entry->title) : "?";
    if (!ctx.IsValid(ghost) || ghostKey.panel != draggedPanel || ghostKey.hostIndex != host.index ||
        ghostKey.scale != s || ghostKey.label != label)
    {
        if (ctx.IsValid(ghost))
            ctx.DestroyElement(ghost);
        ghost = ctx.CreateElement();
        ctx.AddClass(ghost, StyleHash("dock-tab-ghost"));
        ctx.SetStyledText(ghost, font, TabFontSize(), Color{1, 1, 1, 1}, label);
        ctx.SetInteractive(ghost, false);
        ctx.AppendChild(host, ghost);
        ghostKey.panel = draggedPanel;
        ghostKey.hostIndex = host.index;
        ghostKey.scale = s;
        ghostKey.label = label;
    }
    if (const ElementNode* hostNode = ctx.GetElement(host); hostNode != nullptr && hostNode->lastChild != ghost.index)
        ctx.AppendChild(host, ghost);
    Style style;
    style.position = 1;
    style.left = DockPx((pointerX + 12 - originX) / s);
    style.top = DockPx((pointerY + 12 - originY) / s);
    style.padding = Edges{12, 6, 12, 6};
    const float radius = ctx.GetThemeNumber(StyleHash("--qfn-radius"), 4);
    style.borderRadius = Corners{radius, radius, radius, radius};
    DockFill(style, DockTheme(ctx, "--qfn-tab-ghost", {0.2f, 0.2f, 0.25f, 0.95f}),
             DockTheme(ctx, "--qfn-ghost-border", {0.4f, 0.4f, 0.45f, 1}));
    style.zIndex = 200;
    if (!(ctx.GetStyle(ghost) == style))
        ctx.SetStyle(ghost, style);
}

// ---------------------------------------------------------------------------------------------------------

void DockManager::Update(float x, float y, Vec2I screen, bool primaryHeld)
{
    DockManagerImpl& impl = *m_impl;
    Context& ctx = *impl.context;
    const DockBusyScope busy(impl); // the detach callback may destroy the manager
    impl.pointerX = x;
    impl.pointerY = y;
    impl.screen = screen;
    for (DockNode& node : impl.nodes)
        if (node.IsLive() && ctx.IsValid(node.element))
            node.rect = ctx.GetLayout(node.element).content;

    if (impl.pressed)
    {
        if (!primaryHeld)
        {
            impl.pressed = false; // the press already activated the tab
            return;
        }
        const float dx = x - impl.pressX, dy = y - impl.pressY;
        if (dx * dx + dy * dy > 25)
        {
            impl.pressed = false;
            impl.dragging = true;
        }
    }
    if (!impl.dragging)
        return;
    const uint64_t dragged = impl.draggedPanel;
    if (primaryHeld)
    {
        impl.zone = DockZone{};
        bool otherTabHovered = false;
        for (DockNode& leaf : impl.nodes)
        {
            if (!leaf.IsLive() || !leaf.IsLeaf())
                continue;
            bool tabTook = false;
            bool nextLeaf = false;
            const size_t count = std::min(leaf.tabElements.size(), leaf.tabs.size());
            for (size_t i = 0; i < count && !nextLeaf; ++i)
            {
                if (!ctx.IsValid(leaf.tabElements[i]) || !DockHitContains(ctx.GetLayout(leaf.tabElements[i]).border, x, y))
                    continue;
                tabTook = true;
                nextLeaf = true;
                if (leaf.tabs[i] == dragged)
                    break;
                const auto at = std::find(leaf.tabs.begin(), leaf.tabs.end(), dragged);
                if (at == leaf.tabs.end())
                {
                    impl.zone.hoveredLeaf = leaf.id;
                    otherTabHovered = true;
                    break;
                }
                const size_t k = size_t(at - leaf.tabs.begin());
                const LayoutRect& box = ctx.GetLayout(leaf.tabElements[i]).border;
                const float mid = box.x + box.width / 2;
                if ((k < i && x > mid) || (k > i && x < mid))
                {
                    leaf.tabs.erase(at);
                    const size_t to = std::min(i, leaf.tabs.size());
                    leaf.tabs.insert(leaf.tabs.begin() + ptrdiff_t(to), dragged);
                    leaf.active = uint32_t(to);
                    leaf.dirty = true;
                    return;
                }
            }
            if (nextLeaf)
                continue;
            if (!tabTook && DockHitContains(impl.StripRect(leaf), x, y))
            {
                if (DockHitHolds(leaf, dragged))
                    continue;
                impl.zone = DockZone{leaf.id, leaf.id, DockSide::Tab};
                return;
            }
        }
        if (otherTabHovered)
        {
            impl.zone.target = impl.zone.hoveredLeaf;
            impl.zone.side = DockSide::Tab;
        }
        else
            impl.zone = impl.HitZone(x, y, dragged);
        return;
    }

    // The drop.
    const DockZone zone = impl.zone;
    impl.dragging = false;
    impl.zone = DockZone{};
    if (zone.target != -1 && zone.side != DockSide::None)
        impl.Dock(dragged, zone.target, zone.side);
    else
    {
        const Vec2I viewport = ctx.GetViewportSize();
        bool overStrip = false;
        if (x >= 0 && y >= 0 && x <= float(viewport.x) && y <= float(viewport.y))
            for (const DockNode& leaf : impl.nodes)
                if (leaf.IsLive() && leaf.IsLeaf() && DockHitContains(impl.StripRect(leaf), x, y))
                {
                    overStrip = true;
                    break;
                }
        if (!overStrip && impl.onDetach)
        {
            impl.RemovePanelTab(dragged);
            const auto detach = impl.onDetach; // the callback may replace itself
            detach(dragged, impl.screen);
        }
    }
}

void DockManager::DetachPanel(uint64_t id, Vec2I screen)
{
    if (m_impl == nullptr || !IsPanelDocked(id))
        return;
    m_impl->RemovePanelTab(id);
    if (m_impl->onDetach)
    {
        const auto detach = m_impl->onDetach; // the callback may replace itself, or destroy the manager
        const DockBusyScope busy(*m_impl);
        detach(id, screen);
    }
}

DockZone DockManager::HitTestDropZone(float x, float y) const { return m_impl->HitZone(x, y, 0); }

void DockManager::ShowDropPreview(float x, float y)
{
    m_impl->previewShown = true;
    m_impl->previewZone = m_impl->HitZone(x, y, 0);
}

void DockManager::HideDropPreview()
{
    m_impl->previewShown = false;
    m_impl->previewZone = DockZone{};
}

bool DockManager::IsDraggingTab() const { return m_impl->dragging; }

uint64_t DockManager::GetDraggedPanel() const { return m_impl->dragging ? m_impl->draggedPanel : 0; }
} // namespace Quillfern::UI

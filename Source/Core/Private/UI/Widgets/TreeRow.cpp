// Tree rows: one row of a flattened tree (guides painted in the indent, expand arrow, label) with its
// select, toggle, double-click, right-click, drag and drop reactions; and the selection sync that restyles
// rows by their ids without rebuilding them.
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgetEditors.h>

#include "WidgetElements.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace Quillfern::UI::Widgets
{
namespace
{
constexpr float TreeIndentFallback = 14;
constexpr Color TreeGuideFallback{1, 1, 1, 0.078f};

// The nearest whole pixel, halves away from zero.
float TreeSnap(float v) { return std::round(v); }

void TreePaintGuides(Context& context, ElementHandle indent, PaintScope& scope, uint32_t depth, uint32_t guideMask)
{
    const ElementNode* node = context.GetElement(indent);
    if (node == nullptr || node->parent == NoIndex)
        return;
    const LayoutRect row = context.GetLayout(context.HandleFromIndex(node->parent)).border;
    const Color colour = context.GetThemeColor(StyleHash("--qfn-tree-guide"), TreeGuideFallback);
    if (!(row.height > 0) || !(colour.a > 0))
        return;
    const float unit = context.GetThemeNumber(StyleHash("--qfn-tree-indent"), TreeIndentFallback);
    const float radii[4] = {0, 0, 0, 0};
    for (const LayoutRect& rect :
         TreeGuideRects(depth, guideMask, context.GetLayout(indent).border, row, context.GetScale(), unit))
        scope.FillRect(rect, colour, radii, 0);
}
} // namespace

std::vector<LayoutRect> TreeGuideRects(uint32_t depth, uint32_t guideMask, const LayoutRect& indent,
                                       const LayoutRect& row, float scale, float indentUnit)
{
    std::vector<LayoutRect> rects;
    if (depth == 0 || !(row.height > 0))
        return rects;
    const float unit = indentUnit * scale;
    const float w = std::max(std::floor(scale), 1.0f);
    const float midY = TreeSnap(row.y + row.height / 2);
    auto levelSet = [guideMask](uint32_t level) { return level < 32 && (guideMask & (1u << level)) != 0; };
    // Levels past the mask's 32 bits carry no line, so the walk stops there however deep the row is.
    for (uint32_t i = 0; i + 1 < depth && i < 32; ++i)
        if (levelSet(i))
            rects.push_back(LayoutRect{TreeSnap((float(i) + 0.5f) * unit + indent.x - w / 2), row.y, w, row.height});
    const float x = TreeSnap((float(depth) - 0.5f) * unit + indent.x - w / 2);
    const float bottom = levelSet(depth - 1) ? row.y + row.height : midY + w;
    rects.push_back(LayoutRect{x, row.y, w, bottom - row.y});
    const float right = indent.x + indent.width;
    if (right > x)
        rects.push_back(LayoutRect{x, midY, right - x, w});
    return rects;
}

TreeRowParts TreeRow(Context& context, ElementHandle parent, const TreeRowDesc& desc)
{
    EnsureStyleSheet(context);
    TreeRowParts parts;
    parts.row = context.CreateElement();
    context.AddClass(parts.row, StyleHash("qfn-tree-row"));
    if (desc.selected)
        context.AddClass(parts.row, StyleHash("qfn-selected"));
    context.SetUserData(parts.row, desc.userData);
    context.AppendChild(parent, parts.row);

    if (desc.depth > 0)
    {
        const ElementHandle indent = AddClassedElement(context, parts.row, "qfn-tree-indent");
        Style style = context.GetStyle(indent);
        const float unit = context.GetThemeNumber(StyleHash("--qfn-tree-indent"), TreeIndentFallback);
        style.width = Length{uint8_t(LengthUnit::Px), float(desc.depth) * unit};
        context.SetStyle(indent, style);
        context.SetInteractive(indent, false);
        context.GetHandlers(indent).onPaint = [depth = desc.depth, mask = desc.guideMask](
                                                  Context& ctx, ElementHandle element, PaintScope& scope) {
            TreePaintGuides(ctx, element, scope, depth, mask);
        };
    }

    const Color dim = context.GetThemeColor(StyleHash("--qfn-text-dim"), Color{0.55f, 0.55f, 0.60f, 1});
    const Color text = context.GetThemeColor(StyleHash("--qfn-text"), Color{0.88f, 0.88f, 0.90f, 1});
    parts.arrow = context.CreateElement();
    context.AddClass(parts.arrow, StyleHash("qfn-tree-arrow"));
    const std::string_view glyph =
        !desc.hasChildren ? std::string_view(" ") : desc.expanded ? kTreeArrowExpanded : kTreeArrowCollapsed;
    context.SetStyledText(parts.arrow, desc.font, desc.fontSize, dim, glyph);
    context.SetInteractive(parts.arrow, desc.hasChildren);
    if (desc.hasChildren && desc.onToggle)
        context.GetHandlers(parts.arrow).onClick = desc.onToggle;
    context.AppendChild(parts.row, parts.arrow);

    parts.label = context.CreateElement();
    context.SetStyledText(parts.label, desc.font, desc.fontSize, text, desc.label);
    context.SetInteractive(parts.label, false);
    context.AppendChild(parts.row, parts.label);
    context.AddClass(parts.label, StyleHash("qfn-tree-label"));

    Context* owner = &context;
    ElementHandlers& handlers = context.GetHandlers(parts.row);
    if (desc.onSelect)
        handlers.onClick = [owner, onSelect = desc.onSelect] { onSelect(owner->GetPressModifiers()); };
    if (desc.onDoubleClick)
        handlers.onDoubleClick = desc.onDoubleClick;
    if (desc.onRightClick)
        handlers.onSecondaryClick = desc.onRightClick;
    if (desc.onDrag)
        handlers.onDrag = desc.onDrag;
    if (desc.canDrop)
        handlers.onAcceptDrop = desc.canDrop;
    if (desc.onDrop)
        handlers.onDrop = desc.onDrop;
    return parts;
}

void SyncTreeSelection(Context& context, ElementHandle root, std::span<const uint64_t> ids)
{
    if (!context.IsValid(root))
        return;
    // Small lists are searched directly; longer ones through a hash set.
    std::unordered_set<uint64_t> lookup;
    const bool hashed = ids.size() > 16;
    if (hashed)
        lookup.insert(ids.begin(), ids.end());
    auto wanted = [&](uint64_t id) {
        return hashed ? lookup.count(id) != 0 : std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    const uint64_t rowClass = StyleHash("qfn-tree-row");
    const uint64_t selectedClass = StyleHash("qfn-selected");
    std::vector<uint32_t> stack{root.index};
    while (!stack.empty())
    {
        const uint32_t index = stack.back();
        stack.pop_back();
        const ElementHandle element = context.HandleFromIndex(index);
        const ElementNode* node = context.GetElement(element);
        if (node == nullptr)
            continue;
        if (context.HasClass(element, rowClass))
        {
            const bool want = wanted(node->userData);
            if (want != context.HasClass(element, selectedClass))
            {
                if (want)
                    context.AddClass(element, selectedClass);
                else
                    context.RemoveClass(element, selectedClass);
            }
        }
        // Children pushed last-first so they are visited in child order.
        node = context.GetElement(element);
        const size_t mark = stack.size();
        for (uint32_t child = node->firstChild; child != NoIndex;
             child = context.GetElement(context.HandleFromIndex(child))->nextSibling)
            stack.push_back(child);
        std::reverse(stack.begin() + std::ptrdiff_t(mark), stack.end());
    }
}
} // namespace Quillfern::UI::Widgets

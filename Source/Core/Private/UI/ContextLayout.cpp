// The single-line flex layout: measuring (a depth-first size computation under a constraint, with a
// per-element cache so that a layout after a local change recomputes only the dirty path) and arranging
// (rectangles, justify and align, absolute placement against the padding box, scroll extents).
// All items of every level live in the one layoutWork vector and are addressed by position: a nested
// measurement may grow and move it.
#include "ContextState.h"

#include <algorithm>
#include <cmath>

namespace Quillfern::UI
{
namespace
{
struct LayoutEdges
{
    float margin[4];  // left, top, right, bottom
    float padding[4];
    float border[4];
    float InsetX() const { return padding[0] + padding[2] + border[0] + border[2]; }
    float InsetY() const { return padding[1] + padding[3] + border[1] + border[3]; }
};

float LayoutScale(const ContextState& state) { return state.scale < 0 ? 0.0f : state.scale; }

float RoundLayoutEdge(float value, float scale)
{
    if (value == 0)
        return 0;
    const float magnitude = std::max(1.0f, std::floor(std::fabs(value) * scale + 0.5f));
    return value < 0 ? -magnitude : magnitude;
}

void RoundLayoutEdges(const Edges& in, float scale, float* out)
{
    out[0] = RoundLayoutEdge(in.left, scale);
    out[1] = RoundLayoutEdge(in.top, scale);
    out[2] = RoundLayoutEdge(in.right, scale);
    out[3] = RoundLayoutEdge(in.bottom, scale);
}

LayoutEdges ResolveLayoutEdges(const Style& style, float scale)
{
    LayoutEdges edges;
    RoundLayoutEdges(style.margin, scale, edges.margin);
    RoundLayoutEdges(style.padding, scale, edges.padding);
    RoundLayoutEdges(style.borderWidth, scale, edges.border);
    return edges;
}

// A style length in pixels; false when it stays unresolved (auto, or a percent without a definite
// reference).
bool ResolveLayoutLength(const Length& length, float reference, bool definite, float scale, float& out)
{
    if (length.unit == uint8_t(LengthUnit::Px))
    {
        out = length.value * scale;
        return true;
    }
    if (length.unit == uint8_t(LengthUnit::Percent) && definite && reference < kUnbounded)
    {
        out = length.value * reference;
        return true;
    }
    return false;
}

bool IsLayoutHidden(const ElementNode& node, const Style& style)
{
    return (node.flags & ElementFlags::Visible) == 0 || style.display == 1;
}

uint8_t EffectiveAlign(const Style& child, const Style& parent)
{
    return child.alignSelf == uint8_t(Align::Auto) ? parent.alignItems : child.alignSelf;
}

// The computed style of an element of the tree being laid out, resolved first when it is dirty. The layout
// reads styles several times per element, so this is GetComputedStyle without the handle round trip.
inline const Style& LayoutStyle(Context& context, uint32_t index)
{
    ContextState& s = *context.state;
    if ((s.nodes[index].flags & (ElementFlags::StyleDirty | ElementFlags::InheritDirty)) != 0 ||
        !s.restyleQueue.empty())
        context.ResolveStyle(index);
    return s.computedStyles[index];
}

constexpr LayoutConstraint kUnconstrained{};

// An element sized by its own content (text, image or icon) measures none of its children, so they are
// arranged from sizes nobody measures: they must be those of elements never measured, not what a layout
// left while the element was still a container. Touched descendants are marked for arranging.
void ForgetLayoutBelow(ContextState& s, uint32_t index)
{
    for (uint32_t child = s.nodes[index].firstChild; child != NoIndex; child = s.nodes[child].nextSibling)
    {
        LayoutBox& box = s.layoutBoxes[child];
        MeasureCache& cache = s.measureCaches[child];
        if (box.width != 0 || box.height != 0 || box.widthAuto == 0 || box.heightAuto == 0 || cache.count != 0 ||
            cache.probeValid != 0 || cache.lastCommitSlot != 255)
        {
            box.width = 0;
            box.height = 0;
            box.widthAuto = 1;
            box.heightAuto = 1;
            cache = MeasureCache{};
            s.nodes[child].flags |= ElementFlags::LayoutDirty;
        }
        ForgetLayoutBelow(s, child);
    }
}
} // namespace

void Context::Measure(MeasuredSize& result, uint32_t index, const LayoutConstraint& constraint, bool commit)
{
    ContextState& s = *state;
    ++s.layoutStats.measureCalls;
    const Style& style = LayoutStyle(*this, index);
    MeasureCache& cache = s.measureCaches[index];
    const bool unconstrained = constraint == kUnconstrained;
    if (!commit && unconstrained && cache.probeValid != 0)
    {
        result = cache.probe;
        return;
    }
    if (cache.count == 1 && cache.key == constraint && (!commit || cache.committedSlot == 0))
    {
        result = cache.result;
        return;
    }
    ++s.layoutStats.measuresComputed;
    const size_t workStart = s.layoutWork.size();
    const ElementNode& node = s.nodes[index];
    const float scale = LayoutScale(s);

    auto store = [&](const MeasuredSize& size) {
        if (!commit)
        {
            if (unconstrained)
            {
                cache.probe = size;
                cache.probeValid = 1;
            }
            return;
        }
        LayoutBox& box = s.layoutBoxes[index];
        // A clean parent whose own rectangle stays put skips arranging its children: one of them taking a new
        // size must still be placed again.
        if ((box.width != size.width || box.height != size.height) && s.nodes[index].parent != NoIndex)
            s.nodes[s.nodes[index].parent].flags |= ElementFlags::LayoutDirty;
        box.width = size.width;
        box.height = size.height;
        box.widthAuto = size.widthAuto;
        box.heightAuto = size.heightAuto;
    };
    auto storeEntry = [&](const MeasuredSize& size) {
        if (!commit)
            return;
        cache.key = constraint;
        cache.result = size;
        cache.count = 1;
        cache.committedSlot = 0;
        cache.lastCommitSlot = 0;
    };

    if (IsLayoutHidden(node, style))
    {
        result = MeasuredSize{};
        store(result);
        storeEntry(result);
        return;
    }

    const LayoutEdges edges = ResolveLayoutEdges(style, scale);
    const float insetX = edges.InsetX();
    const float insetY = edges.InsetY();
    auto innerAvailable = [](float available, float inset, float marginA, float marginB) {
        return available >= kUnbounded ? kUnbounded : std::max(0.0f, available - inset - marginA - marginB);
    };
    float innerWidth = innerAvailable(constraint.availableWidth, insetX, edges.margin[0], edges.margin[2]);
    float innerHeight = innerAvailable(constraint.availableHeight, insetY, edges.margin[1], edges.margin[3]);

    float width = 0;
    bool widthFixed = constraint.widthExact != 0
                          ? (width = constraint.availableWidth, true)
                          : ResolveLayoutLength(style.width, constraint.availableWidth, constraint.widthDefinite != 0,
                                                scale, width);
    float height = 0;
    bool heightFixed = constraint.heightExact != 0
                           ? (height = constraint.availableHeight, true)
                           : ResolveLayoutLength(style.height, constraint.availableHeight,
                                                 constraint.heightDefinite != 0, scale, height);
    if (widthFixed)
        innerWidth = std::max(0.0f, width - insetX);
    if (heightFixed)
        innerHeight = std::max(0.0f, height - insetY);

    float contentWidth = 0;
    float contentHeight = 0;
    const uint16_t flags = node.flags;
    const uint32_t textIndex = node.textIndex;
    bool container = false;
    bool crossFixed = false;
    bool rowAxis = style.flexDirection == 0;
    if (textIndex != NoIndex)
    {
        float lineWidth = 0;
        float maxWidth = 0;
        if (GetTextOverflow(index) == 1)
            lineWidth = 0;
        else if (widthFixed)
            lineWidth = innerWidth;
        else if (style.maxWidth.unit != uint8_t(LengthUnit::Auto) &&
                 style.maxWidth.unit != uint8_t(LengthUnit::Unset))
            lineWidth = ResolveLayoutLength(style.maxWidth, constraint.availableWidth, constraint.widthDefinite != 0,
                                            scale, maxWidth)
                            ? std::max(0.0f, maxWidth - insetX)
                            : 0.0f;
        else
            lineWidth = innerWidth < kUnbounded ? innerWidth : 0.0f;
        const Vec2 size = MeasureText(index, lineWidth, commit);
        contentWidth = size.x;
        contentHeight = size.y;
        if (commit)
            ForgetLayoutBelow(s, index);
    }
    else if ((flags & (ElementFlags::HasImage | ElementFlags::HasIcon)) != 0)
    {
        const Vec2 size = MeasureContent(index);
        contentWidth = size.x;
        contentHeight = size.y;
        if (commit)
            ForgetLayoutBelow(s, index);
    }
    else
    {
        container = true;
        const bool scroll = style.overflow == 2;
        const float childInnerWidth = innerWidth;
        const float childInnerHeight = scroll ? kUnbounded : innerHeight;
        const bool childHeightFixed = scroll ? false : heightFixed;
        const bool mainFixed = rowAxis ? widthFixed : childHeightFixed;
        crossFixed = rowAxis ? childHeightFixed : widthFixed;
        const float mainAvailable = rowAxis ? childInnerWidth : childInnerHeight;
        const bool flexing = mainAvailable < kUnbounded && mainFixed;

        for (uint32_t child = node.firstChild; child != NoIndex; child = s.nodes[child].nextSibling)
        {
            const Style& childStyle = LayoutStyle(*this, child);
            if (IsLayoutHidden(s.nodes[child], childStyle))
                continue;
            if (childStyle.position == 1)
            {
                if (commit)
                {
                    MeasuredSize ignored;
                    Measure(ignored, child,
                            {childInnerWidth, childInnerHeight, uint8_t(widthFixed), uint8_t(childHeightFixed), 0, 0},
                            true);
                }
                continue;
            }
            const Style& cs = childStyle;
            FlexItem item;
            item.element = child;
            float childMargins[4];
            RoundLayoutEdges(cs.margin, scale, childMargins);
            item.mainMargins = rowAxis ? childMargins[0] + childMargins[2] : childMargins[1] + childMargins[3];
            float value = 0;
            item.minimum = ResolveLayoutLength(rowAxis ? cs.minWidth : cs.minHeight, mainAvailable, mainFixed, scale, value)
                               ? std::max(0.0f, value)
                               : 0.0f;
            item.maximum = ResolveLayoutLength(rowAxis ? cs.maxWidth : cs.maxHeight, mainAvailable, mainFixed, scale, value)
                               ? std::max(item.minimum, value)
                               : kUnbounded;
            float basis = 0;
            const Length mainLength = rowAxis ? cs.width : cs.height;
            const Length crossLength = rowAxis ? cs.height : cs.width;
            const uint8_t align = EffectiveAlign(cs, style);
            if (!ResolveLayoutLength(mainLength, mainAvailable, mainFixed, scale, basis))
            {
                MeasuredSize probe;
                Measure(probe, child, kUnconstrained, false);
                basis = rowAxis ? probe.width : probe.height;
            }
            item.base = std::max(item.minimum, std::min(basis, item.maximum));
            item.target = item.base;
            item.stretchLater = uint8_t(commit && !crossFixed && align == uint8_t(Align::Stretch) &&
                                        crossLength.unit != uint8_t(LengthUnit::Px));
            s.layoutWork.push_back(item);
        }
        const size_t count = s.layoutWork.size() - workStart;

        if (flexing && count > 0)
        {
            float sum = 0;
            for (size_t i = workStart; i < s.layoutWork.size(); ++i)
                sum += s.layoutWork[i].base + s.layoutWork[i].mainMargins;
            const bool grow = sum < mainAvailable - 0.5f;
            const bool shrink = sum > mainAvailable + 0.5f;
            if (grow || shrink)
            {
                for (size_t i = workStart; i < s.layoutWork.size(); ++i)
                {
                    const Style& cs = LayoutStyle(*this, s.layoutWork[i].element);
                    FlexItem& item = s.layoutWork[i];
                    item.factor = grow ? std::max(0.0f, cs.flexGrow) : std::max(0.0f, cs.flexShrink) * item.base;
                    item.target = item.base;
                    item.frozen = item.factor <= 0 ? 1 : 0;
                }
                for (size_t pass = 0; pass < count + 1; ++pass)
                {
                    float margins = 0, frozenTargets = 0, unfrozenBases = 0, factorSum = 0;
                    for (size_t i = workStart; i < s.layoutWork.size(); ++i)
                    {
                        const FlexItem& item = s.layoutWork[i];
                        margins += item.mainMargins;
                        if (item.frozen != 0)
                            frozenTargets += item.target;
                        else
                        {
                            unfrozenBases += item.base;
                            factorSum += item.factor;
                        }
                    }
                    if (factorSum <= 0)
                        break;
                    const float free = mainAvailable - margins - frozenTargets - unfrozenBases;
                    if ((grow && free <= 0.5f) || (shrink && free >= -0.5f))
                        break;
                    bool froze = false;
                    for (size_t i = workStart; i < s.layoutWork.size(); ++i)
                    {
                        FlexItem& item = s.layoutWork[i];
                        if (item.frozen != 0)
                            continue;
                        const float t = item.base + item.factor / factorSum * free;
                        item.target = std::max(item.minimum, std::min(t, item.maximum));
                        if (item.target != t)
                        {
                            item.frozen = 1;
                            froze = true;
                        }
                    }
                    if (!froze)
                        break;
                }
            }
        }

        float mainSum = 0;
        float crossMax = 0;
        for (size_t i = workStart; i < workStart + count; ++i)
        {
            const uint32_t child = s.layoutWork[i].element;
            const Style& cs = LayoutStyle(*this, child);
            float childMargins[4];
            RoundLayoutEdges(cs.margin, scale, childMargins);
            LayoutConstraint childConstraint{childInnerWidth, childInnerHeight, uint8_t(widthFixed),
                                             uint8_t(childHeightFixed), 0, 0};
            const Length crossLength = rowAxis ? cs.height : cs.width;
            if (crossFixed && crossLength.unit == uint8_t(LengthUnit::Auto) &&
                EffectiveAlign(cs, style) == uint8_t(Align::Stretch))
            {
                const float innerCross = rowAxis ? childInnerHeight : childInnerWidth;
                const float crossMargins = rowAxis ? childMargins[1] + childMargins[3] : childMargins[0] + childMargins[2];
                (rowAxis ? childConstraint.availableHeight : childConstraint.availableWidth) =
                    std::max(0.0f, innerCross - crossMargins);
                (rowAxis ? childConstraint.heightExact : childConstraint.widthExact) = 1;
            }
            const FlexItem item = s.layoutWork[i];
            if (std::fabs(item.target - item.base) > 0.5f)
            {
                (rowAxis ? childConstraint.availableWidth : childConstraint.availableHeight) = item.target;
                (rowAxis ? childConstraint.widthDefinite : childConstraint.heightDefinite) = 1;
                (rowAxis ? childConstraint.widthExact : childConstraint.heightExact) = 1;
            }
            s.layoutWork[i].constraint = childConstraint;
            MeasuredSize size;
            Measure(size, child, childConstraint, commit && item.stretchLater == 0);
            const float outerW = size.width + childMargins[0] + childMargins[2];
            const float outerH = size.height + childMargins[1] + childMargins[3];
            mainSum += rowAxis ? outerW : outerH;
            crossMax = std::max(crossMax, rowAxis ? outerH : outerW);
        }
        contentWidth = rowAxis ? mainSum : crossMax;
        contentHeight = rowAxis ? crossMax : mainSum;
    }

    auto finalSize = [&](bool fixed, float fixedSize, float content, float inset, bool exact, const Length& minLength,
                         const Length& maxLength, float available, bool definite) {
        float c = fixed ? fixedSize - inset : content;
        if (!exact)
        {
            float value = 0;
            if (ResolveLayoutLength(minLength, available, definite, scale, value))
                c = std::max(c, value - inset);
            if (ResolveLayoutLength(maxLength, available, definite, scale, value))
                c = std::min(c, value - inset);
        }
        return inset + std::max(0.0f, c);
    };
    result.width = finalSize(widthFixed, width, contentWidth, insetX, constraint.widthExact != 0, style.minWidth,
                             style.maxWidth, constraint.availableWidth, constraint.widthDefinite != 0);
    result.height = finalSize(heightFixed, height, contentHeight, insetY, constraint.heightExact != 0, style.minHeight,
                              style.maxHeight, constraint.availableHeight, constraint.heightDefinite != 0);
    result.widthAuto = widthFixed ? 0 : 1;
    result.heightAuto = heightFixed ? 0 : 1;
    store(result);
    if (commit && container && !crossFixed)
    {
        const float finalContentCross =
            rowAxis ? result.height - insetY : result.width - insetX;
        for (size_t i = workStart; i < s.layoutWork.size(); ++i)
        {
            if (s.layoutWork[i].stretchLater == 0)
                continue;
            const uint32_t child = s.layoutWork[i].element;
            float childMargins[4];
            RoundLayoutEdges(LayoutStyle(*this, child).margin, scale, childMargins);
            LayoutConstraint childConstraint = s.layoutWork[i].constraint;
            const float crossMargins = rowAxis ? childMargins[1] + childMargins[3] : childMargins[0] + childMargins[2];
            (rowAxis ? childConstraint.availableHeight : childConstraint.availableWidth) =
                std::max(0.0f, finalContentCross - crossMargins);
            (rowAxis ? childConstraint.heightDefinite : childConstraint.widthDefinite) = 1;
            (rowAxis ? childConstraint.heightExact : childConstraint.widthExact) = 1;
            s.layoutWork[i].constraint = childConstraint;
            MeasuredSize ignored;
            Measure(ignored, child, childConstraint, true);
        }
    }
    storeEntry(result);
    s.layoutWork.resize(workStart);
}

bool Context::RelayoutInPlace(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size())
        return true;
    ContextState& s = *state;
    const MeasureCache& cache = s.measureCaches[index];
    if (cache.lastCommitSlot == 255)
        return true;
    const LayoutConstraint key = cache.key;
    const Style& style = LayoutStyle(*this, index);
    auto fixedByOwnStyle = [](const Length& length, uint8_t definite) {
        return length.unit == uint8_t(LengthUnit::Px) || (length.unit == uint8_t(LengthUnit::Percent) && definite != 0);
    };
    if (key.widthExact != 0 && !fixedByOwnStyle(style.width, key.widthDefinite))
        return true;
    if (key.heightExact != 0 && !fixedByOwnStyle(style.height, key.heightDefinite))
        return true;
    const LayoutBox before = s.layoutBoxes[index];
    MeasuredSize result;
    Measure(result, index, key, true);
    // A parent that took its size from the element's unconstrained size must be measured again when that
    // size changed, even though the element keeps its size under the constraint it was last given.
    MeasureCache& probeCache = s.measureCaches[index];
    if (probeCache.probeKept != 0)
    {
        probeCache.probeKept = 0;
        const MeasuredSize oldProbe = probeCache.probe;
        MeasuredSize probe;
        Measure(probe, index, kUnconstrained, false);
        if (probe.width != oldProbe.width || probe.height != oldProbe.height)
            return true;
    }
    return result.width != before.width || result.height != before.height || result.widthAuto != before.widthAuto ||
           result.heightAuto != before.heightAuto;
}

// ---------------------------------------------------------------------------------------------------------
// Arranging

void Context::Arrange(uint32_t index, LayoutRect rect)
{
    ContextState& s = *state;
    const Style& style = LayoutStyle(*this, index);
    ++s.layoutStats.arrangeCalls;
    if (IsLayoutHidden(s.nodes[index], style))
        return;
    if ((s.nodes[index].flags & ElementFlags::LayoutDirty) == 0 && s.layoutBoxes[index].border == rect)
        return;
    ++s.layoutStats.arrangesPerformed;
    s.hitData[index] = HitBounds{0, 0, -1, -1};
    const float scale = LayoutScale(s);
    const LayoutEdges edges = ResolveLayoutEdges(style, scale);
    // Copied: arranging a child may resolve styles, and nothing here may hold a reference across it.
    const uint8_t flexDirection = style.flexDirection;
    const uint8_t justify = style.justifyContent;
    const uint8_t alignItems = style.alignItems;
    const bool scroll = style.overflow == 2;

    LayoutBox& box = s.layoutBoxes[index];
    box.border = rect;
    box.margin = {rect.x - edges.margin[0], rect.y - edges.margin[1], rect.width + edges.margin[0] + edges.margin[2],
                  rect.height + edges.margin[1] + edges.margin[3]};
    box.padding = {rect.x + edges.border[0], rect.y + edges.border[1], rect.width - edges.border[0] - edges.border[2],
                   rect.height - edges.border[1] - edges.border[3]};
    box.content = {box.padding.x + edges.padding[0], box.padding.y + edges.padding[1],
                   box.padding.width - edges.padding[0] - edges.padding[2],
                   box.padding.height - edges.padding[1] - edges.padding[3]};
    const LayoutRect content = box.content;
    const LayoutRect padding = box.padding;
    const bool row = flexDirection == 0;

    float mainSum = 0;
    float crossMax = 0;
    uint32_t inFlow = 0;
    for (uint32_t child = s.nodes[index].firstChild; child != NoIndex; child = s.nodes[child].nextSibling)
    {
        const Style& cs = LayoutStyle(*this, child);
        if (IsLayoutHidden(s.nodes[child], cs) || cs.position == 1)
            continue;
        float m[4];
        RoundLayoutEdges(cs.margin, scale, m);
        const LayoutBox& childBox = s.layoutBoxes[child];
        const float outerW = childBox.width + m[0] + m[2];
        const float outerH = childBox.height + m[1] + m[3];
        mainSum += row ? outerW : outerH;
        crossMax = std::max(crossMax, row ? outerH : outerW);
        ++inFlow;
    }

    ElementNode& node = s.nodes[index];
    float scrollOffset[2] = {0, 0};
    float startX = content.x;
    float startY = content.y;
    if (scroll)
    {
        const float extentW = row ? mainSum : crossMax;
        const float extentH = row ? crossMax : mainSum;
        const float maxX = extentW - content.width;
        const float maxY = extentH - content.height;
        node.maxScroll[0] = std::isnan(maxX) ? 0.0f : std::max(0.0f, maxX);
        node.maxScroll[1] = std::isnan(maxY) ? 0.0f : std::max(0.0f, maxY);
        for (int axis = 0; axis < 2; ++axis)
            node.scrollOffset[axis] = std::isnan(node.scrollOffset[axis])
                                          ? 0.0f
                                          : std::clamp(node.scrollOffset[axis], 0.0f, node.maxScroll[axis]);
        scrollOffset[0] = node.scrollOffset[0];
        scrollOffset[1] = node.scrollOffset[1];
        startX -= scrollOffset[0];
        startY -= scrollOffset[1];
        s.scrollChanged.push_back(s.MakeHandle(index));
    }
    else
    {
        node.maxScroll[0] = 0;
        node.maxScroll[1] = 0;
    }

    const float free = (row ? content.width : content.height) - mainSum;
    float leading = 0;
    float gap = 0;
    if (inFlow > 0 && (free >= 0 || !scroll))
    {
        switch (justify)
        {
        case uint8_t(Align::Center): leading = free * 0.5f; break;
        case uint8_t(Align::FlexEnd): leading = free; break;
        case uint8_t(Align::SpaceBetween): gap = free >= 0 && inFlow >= 2 ? free / float(inFlow - 1) : 0.0f; break;
        case uint8_t(Align::SpaceAround):
            if (free >= 0)
            {
                gap = free / float(inFlow);
                leading = gap * 0.5f;
            }
            else
                leading = free * 0.5f;
            break;
        default: break;
        }
    }

    float cursor = (row ? startX : startY) + leading;
    const float crossStart = row ? startY : startX;
    const float crossOrigin = row ? content.y : content.x;
    const float crossSize = row ? content.height : content.width;
    const float crossScroll = row ? scrollOffset[1] : scrollOffset[0];
    for (uint32_t child = s.nodes[index].firstChild; child != NoIndex; child = s.nodes[child].nextSibling)
    {
        const Style& cs = LayoutStyle(*this, child);
        if (IsLayoutHidden(s.nodes[child], cs))
            continue;
        float m[4];
        RoundLayoutEdges(cs.margin, scale, m);
        const LayoutBox& childBox = s.layoutBoxes[child];
        float cw = childBox.width;
        float ch = childBox.height;
        LayoutRect target;
        if (cs.position == 1)
        {
            auto offsetSet = [](const Length& length) {
                return length.unit == uint8_t(LengthUnit::Px) || length.unit == uint8_t(LengthUnit::Percent);
            };
            auto offsetValue = [&](const Length& length, float reference) {
                return length.unit == uint8_t(LengthUnit::Px) ? length.value * scale : length.value * reference;
            };
            auto place = [&](const Length& first, const Length& second, float origin, float extent, uint8_t autoFlag,
                             float& size, float marginA, float marginB) {
                float offset = 0;
                if (offsetSet(first))
                {
                    offset = offsetValue(first, extent);
                    if (offsetSet(second) && autoFlag != 0)
                        size = std::max(0.0f, extent - offset - offsetValue(second, extent) - marginA - marginB);
                }
                else if (offsetSet(second))
                    offset = extent - offsetValue(second, extent) - size;
                return origin + offset + marginA;
            };
            target.x = place(cs.left, cs.right, padding.x, padding.width, childBox.widthAuto, cw, m[0], m[2]);
            target.y = place(cs.top, cs.bottom, padding.y, padding.height, childBox.heightAuto, ch, m[1], m[3]);
            target.width = cw;
            target.height = ch;
        }
        else
        {
            const uint8_t align = cs.alignSelf == uint8_t(Align::Auto) ? alignItems : cs.alignSelf;
            const float leadMain = row ? m[0] : m[1];
            const float trailMain = row ? m[2] : m[3];
            const float leadCross = row ? m[1] : m[0];
            const float trailCross = row ? m[3] : m[2];
            const float measuredMain = row ? cw : ch;
            float measuredCross = row ? ch : cw;
            const float mainPosition = cursor + leadMain;
            cursor += leadMain + measuredMain + trailMain + gap;
            const float outerCross = leadCross + measuredCross + trailCross;
            float crossPosition = crossStart + leadCross;
            if (align == uint8_t(Align::Center))
                crossPosition = crossOrigin - crossScroll + (crossSize - outerCross) * 0.5f + leadCross;
            else if (align == uint8_t(Align::FlexEnd))
                crossPosition = crossOrigin + crossSize - measuredCross - trailCross - crossScroll;
            else if (align == uint8_t(Align::Stretch) && (row ? childBox.heightAuto : childBox.widthAuto) != 0)
                measuredCross = std::max(0.0f, crossSize - leadCross - trailCross);
            target = row ? LayoutRect{mainPosition, crossPosition, measuredMain, measuredCross}
                         : LayoutRect{crossPosition, mainPosition, measuredCross, measuredMain};
        }
        Arrange(child, target);
    }
    s.nodes[index].flags &= uint16_t(~ElementFlags::LayoutDirty);
}

void Context::LayoutRoot()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    ProcessRestyleQueue();
    ++s.layoutStats.fullLayouts;
    const float width = float(s.viewportSize[0]);
    const float height = float(s.viewportSize[1]);
    MeasuredSize ignored;
    Measure(ignored, s.root, {width, height, 1, 1, 1, 1}, true);
    Arrange(s.root, {0, 0, width, height});
}

const LayoutBox& Context::GetLayout(ElementHandle element) const
{
    static const LayoutBox empty;
    if (!IsValid(element))
        return empty;
    return state->layoutBoxes[element.index];
}

LayoutStats Context::GetLayoutStats() const { return state == nullptr ? LayoutStats{} : state->layoutStats; }

void Context::ResetLayoutStats()
{
    if (state != nullptr)
        state->layoutStats = {};
}

void Context::SetViewportSize(int32_t width, int32_t height)
{
    if (state == nullptr || (state->viewportSize[0] == width && state->viewportSize[1] == height))
        return;
    state->viewportSize[0] = width;
    state->viewportSize[1] = height;
    state->MarkLayoutDirty(state->root);
}

bool Context::IsLayoutPending() const { return state != nullptr && state->layoutPending != 0; }
} // namespace Quillfern::UI

// The single-line flex layout: measuring (a depth-first size computation under a constraint, with a
// per-element cache so that a layout after a local change recomputes only the dirty path) and arranging
// (rectangles, justify and align, absolute placement against the padding box, scroll extents). Both descend
// through explicit stacks, not the call stack, so that the depth of a tree is bounded by memory alone.
// All items of every level live in the one layoutWork vector and are addressed by position: a nested
// measurement may grow and move it.
#include "ContextState.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
// The subtree is walked through the parent links, depth first, so any depth takes no stack.
void ForgetLayoutBelow(ContextState& s, uint32_t index)
{
    uint32_t child = s.nodes[index].firstChild;
    while (child != NoIndex)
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
        if (s.nodes[child].firstChild != NoIndex)
        {
            child = s.nodes[child].firstChild;
            continue;
        }
        while (child != index && s.nodes[child].nextSibling == NoIndex)
            child = s.nodes[child].parent;
        child = child == index ? NoIndex : s.nodes[child].nextSibling;
    }
}
} // namespace

namespace
{
// One element being measured. The walk keeps these on an explicit stack instead of the call stack, so that a
// chain of tens of thousands of nested elements measures without running out of stack: a frame that needs a
// child measured pushes the child's frame and names the phase it resumes at once the child's size is known.
enum class MeasurePhase : uint8_t
{
    Enter,        // counted and not answered by the cache; nothing else done yet
    Collect,      // gathering items; `child` is the next child to look at
    AfterProbe,   // `pending` waits for its basis from the probe just made
    AfterAbsolute,
    Items,        // measuring items; `item` is the next one
    AfterItem,
    Stretch,      // measuring stretch-later items again; `item` is the next candidate
    AfterStretch,
};

struct MeasureFrame
{
    uint32_t index = NoIndex;
    LayoutConstraint constraint;
    bool commit = false;
    MeasurePhase phase = MeasurePhase::Enter;
    MeasuredSize result;
    MeasuredSize childResult; // what the last child frame returned
    size_t workStart = 0;
    size_t count = 0;
    size_t item = 0;
    uint32_t child = NoIndex;
    LayoutEdges edges{};
    float insetX = 0, insetY = 0;
    float width = 0, height = 0;
    bool widthFixed = false, heightFixed = false;
    bool rowAxis = true, crossFixed = false, mainFixed = false, flexing = false;
    float childInnerWidth = 0, childInnerHeight = 0, mainAvailable = 0;
    bool childHeightFixed = false;
    float mainSum = 0, crossMax = 0;
    float itemMargins[4] = {0, 0, 0, 0}; // the item being measured
    FlexItem pending;
};

// The border-box size from the content size (steps of a fixed size, the minimum and the maximum), with the
// auto flags of the element's own size.
void FinishMeasuredSize(MeasureFrame& f, float contentWidth, float contentHeight, float scale, const Style& style)
{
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
    const LayoutConstraint& k = f.constraint;
    f.result.width = finalSize(f.widthFixed, f.width, contentWidth, f.insetX, k.widthExact != 0, style.minWidth,
                               style.maxWidth, k.availableWidth, k.widthDefinite != 0);
    f.result.height = finalSize(f.heightFixed, f.height, contentHeight, f.insetY, k.heightExact != 0, style.minHeight,
                                style.maxHeight, k.availableHeight, k.heightDefinite != 0);
    f.result.widthAuto = f.widthFixed ? 0 : 1;
    f.result.heightAuto = f.heightFixed ? 0 : 1;
}

// Flexible lengths: the targets of the items from workStart on, growing or shrinking them into the main size.
void FlexItems(Context& context, size_t workStart, float mainAvailable, bool flexing)
{
    ContextState& s = *context.state;
    const size_t count = s.layoutWork.size() - workStart;
    if (!flexing || count == 0)
        return;
    float sum = 0;
    for (size_t i = workStart; i < s.layoutWork.size(); ++i)
        sum += s.layoutWork[i].base + s.layoutWork[i].mainMargins;
    const bool grow = sum < mainAvailable - 0.5f;
    const bool shrink = sum > mainAvailable + 0.5f;
    if (!grow && !shrink)
        return;
    for (size_t i = workStart; i < s.layoutWork.size(); ++i)
    {
        const Style& cs = LayoutStyle(context, s.layoutWork[i].element);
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

std::vector<MeasureFrame>& MeasureStack()
{
    thread_local std::vector<MeasureFrame> stack;
    return stack;
}
} // namespace

void Context::Measure(MeasuredSize& result, uint32_t index, const LayoutConstraint& constraint, bool commit)
{
    ContextState& s = *state;
    std::vector<MeasureFrame>& stack = MeasureStack();
    const size_t base = stack.size();
    const float scale = LayoutScale(s);
    // A measurement the element's cache answers (a clean subtree, most of them) takes no frame: the answer is
    // written to `out` and true returned. Otherwise the element's frame is pushed and false returned.
    auto cached = [&](uint32_t element, const LayoutConstraint& given, bool commitChild, MeasuredSize& out) {
        ++s.layoutStats.measureCalls;
        LayoutStyle(*this, element);
        const MeasureCache& cache = s.measureCaches[element];
        if (!commitChild && given == kUnconstrained && cache.probeValid != 0)
        {
            out = cache.probe;
            return true;
        }
        if (cache.count == 1 && cache.key == given && (!commitChild || cache.committedSlot == 0))
        {
            out = cache.result;
            return true;
        }
        return false;
    };
    // Measures a child of the frame on top, which has set the phase it resumes at: true when the cache answered
    // (the size is in its childResult and it goes on at once, where it is); false when the child's frame was
    // pushed (the frame on top may have moved; it resumes once the child is done).
    auto push = [&](uint32_t element, const LayoutConstraint& given, bool commitChild) {
        if (cached(element, given, commitChild, stack.back().childResult))
            return true;
        MeasureFrame& frame = stack.emplace_back();
        frame.index = element;
        frame.constraint = given;
        frame.commit = commitChild;
        return false;
    };
    auto addProbedItem = [&](MeasureFrame& f) {
        FlexItem item = f.pending;
        const float basis = f.rowAxis ? f.childResult.width : f.childResult.height;
        item.base = std::max(item.minimum, std::min(basis, item.maximum));
        item.target = item.base;
        s.layoutWork.push_back(item);
    };
    auto addMeasuredItem = [&](MeasureFrame& f) {
        const float outerW = f.childResult.width + f.itemMargins[0] + f.itemMargins[2];
        const float outerH = f.childResult.height + f.itemMargins[1] + f.itemMargins[3];
        f.mainSum += f.rowAxis ? outerW : outerH;
        f.crossMax = std::max(f.crossMax, f.rowAxis ? outerH : outerW);
        ++f.item;
    };
    // The frame on top is done: hand its size to the frame below, or to the caller.
    auto finish = [&]() {
        const MeasuredSize done = stack.back().result;
        stack.pop_back();
        if (stack.size() > base)
            stack.back().childResult = done;
        else
            result = done;
    };
    auto store = [&](MeasureFrame& f) {
        MeasureCache& cache = s.measureCaches[f.index];
        if (!f.commit)
        {
            if (f.constraint == kUnconstrained)
            {
                cache.probe = f.result;
                cache.probeValid = 1;
            }
            return;
        }
        LayoutBox& box = s.layoutBoxes[f.index];
        // A clean parent whose own rectangle stays put skips arranging its children: one of them taking a new
        // size must still be placed again.
        if ((box.width != f.result.width || box.height != f.result.height) && s.nodes[f.index].parent != NoIndex)
            s.nodes[s.nodes[f.index].parent].flags |= ElementFlags::LayoutDirty;
        box.width = f.result.width;
        box.height = f.result.height;
        box.widthAuto = f.result.widthAuto;
        box.heightAuto = f.result.heightAuto;
    };
    auto storeEntryAndFinish = [&]() {
        MeasureFrame& f = stack.back();
        if (f.commit)
        {
            MeasureCache& cache = s.measureCaches[f.index];
            cache.key = f.constraint;
            cache.result = f.result;
            cache.count = 1;
            cache.committedSlot = 0;
            cache.lastCommitSlot = 0;
        }
        s.layoutWork.resize(f.workStart);
        finish();
    };
    // An element sized by its text or image: its children are not measured (see ForgetLayoutBelow).
    auto finishSizedByContent = [&](MeasureFrame& f, Vec2 size) {
        if (f.commit)
            ForgetLayoutBelow(s, f.index);
        FinishMeasuredSize(f, size.x, size.y, scale, s.computedStyles[f.index]);
        store(f);
        storeEntryAndFinish();
    };

    if (cached(index, constraint, commit, result))
        return;
    {
        MeasureFrame& frame = stack.emplace_back();
        frame.index = index;
        frame.constraint = constraint;
        frame.commit = commit;
    }
    while (stack.size() > base)
    {
        MeasureFrame& f = stack.back();
        const uint32_t at = f.index;
        switch (f.phase)
        {
        case MeasurePhase::Enter:
        {
            // The cache did not answer (see `cached`).
            const Style& style = LayoutStyle(*this, at);
            ++s.layoutStats.measuresComputed;
            f.workStart = s.layoutWork.size();
            const ElementNode& node = s.nodes[at];
            if (IsLayoutHidden(node, style))
            {
                f.result = MeasuredSize{};
                store(f);
                storeEntryAndFinish();
                break;
            }
            f.edges = ResolveLayoutEdges(style, scale);
            f.insetX = f.edges.InsetX();
            f.insetY = f.edges.InsetY();
            auto innerAvailable = [](float available, float inset, float marginA, float marginB) {
                return available >= kUnbounded ? kUnbounded : std::max(0.0f, available - inset - marginA - marginB);
            };
            float innerWidth = innerAvailable(f.constraint.availableWidth, f.insetX, f.edges.margin[0], f.edges.margin[2]);
            float innerHeight =
                innerAvailable(f.constraint.availableHeight, f.insetY, f.edges.margin[1], f.edges.margin[3]);
            f.widthFixed = f.constraint.widthExact != 0
                               ? (f.width = f.constraint.availableWidth, true)
                               : ResolveLayoutLength(style.width, f.constraint.availableWidth,
                                                     f.constraint.widthDefinite != 0, scale, f.width);
            f.heightFixed = f.constraint.heightExact != 0
                                ? (f.height = f.constraint.availableHeight, true)
                                : ResolveLayoutLength(style.height, f.constraint.availableHeight,
                                                      f.constraint.heightDefinite != 0, scale, f.height);
            if (f.widthFixed)
                innerWidth = std::max(0.0f, f.width - f.insetX);
            if (f.heightFixed)
                innerHeight = std::max(0.0f, f.height - f.insetY);
            f.rowAxis = style.flexDirection == 0;
            if (node.textIndex != NoIndex)
            {
                float lineWidth = 0;
                float maxWidth = 0;
                if (GetTextOverflow(at) == 1)
                    lineWidth = 0;
                else if (f.widthFixed)
                    lineWidth = innerWidth;
                else if (style.maxWidth.unit != uint8_t(LengthUnit::Auto) &&
                         style.maxWidth.unit != uint8_t(LengthUnit::Unset))
                    lineWidth = ResolveLayoutLength(style.maxWidth, f.constraint.availableWidth,
                                                    f.constraint.widthDefinite != 0, scale, maxWidth)
                                    ? std::max(0.0f, maxWidth - f.insetX)
                                    : 0.0f;
                else
                    lineWidth = innerWidth < kUnbounded ? innerWidth : 0.0f;
                finishSizedByContent(f, MeasureText(at, lineWidth, f.commit));
                break;
            }
            if ((node.flags & (ElementFlags::HasImage | ElementFlags::HasIcon)) != 0)
            {
                finishSizedByContent(f, MeasureContent(at));
                break;
            }
            // A flex container: its children are measured through the phases below.
            const bool scroll = style.overflow == 2;
            f.childInnerWidth = innerWidth;
            f.childInnerHeight = scroll ? kUnbounded : innerHeight;
            f.childHeightFixed = scroll ? false : f.heightFixed;
            f.mainFixed = f.rowAxis ? f.widthFixed : f.childHeightFixed;
            f.crossFixed = f.rowAxis ? f.childHeightFixed : f.widthFixed;
            f.mainAvailable = f.rowAxis ? f.childInnerWidth : f.childInnerHeight;
            f.flexing = f.mainAvailable < kUnbounded && f.mainFixed;
            f.child = node.firstChild;
            f.phase = MeasurePhase::Collect;
            break;
        }
        case MeasurePhase::AfterAbsolute:
            f.phase = MeasurePhase::Collect;
            [[fallthrough]];
        case MeasurePhase::Collect:
        {
            bool pushed = false;
            while (!pushed && f.child != NoIndex)
            {
                const uint32_t child = f.child;
                f.child = s.nodes[child].nextSibling;
                const Style& cs = LayoutStyle(*this, child);
                if (IsLayoutHidden(s.nodes[child], cs))
                    continue;
                if (cs.position == 1)
                {
                    if (f.commit)
                    {
                        f.phase = MeasurePhase::AfterAbsolute;
                        const LayoutConstraint given{f.childInnerWidth, f.childInnerHeight, uint8_t(f.widthFixed),
                                                     uint8_t(f.childHeightFixed), 0, 0};
                        if (push(child, given, true))
                            f.phase = MeasurePhase::Collect;
                        else
                            pushed = true; // `f` may have moved: the loop ends without reading it
                    }
                    continue;
                }
                const Style& style = s.computedStyles[at];
                FlexItem item;
                item.element = child;
                float childMargins[4];
                RoundLayoutEdges(cs.margin, scale, childMargins);
                item.mainMargins = f.rowAxis ? childMargins[0] + childMargins[2] : childMargins[1] + childMargins[3];
                float value = 0;
                item.minimum = ResolveLayoutLength(f.rowAxis ? cs.minWidth : cs.minHeight, f.mainAvailable, f.mainFixed,
                                                   scale, value)
                                   ? std::max(0.0f, value)
                                   : 0.0f;
                item.maximum = ResolveLayoutLength(f.rowAxis ? cs.maxWidth : cs.maxHeight, f.mainAvailable, f.mainFixed,
                                                   scale, value)
                                   ? std::max(item.minimum, value)
                                   : kUnbounded;
                const Length mainLength = f.rowAxis ? cs.width : cs.height;
                const Length crossLength = f.rowAxis ? cs.height : cs.width;
                const uint8_t align = EffectiveAlign(cs, style);
                item.stretchLater = uint8_t(f.commit && !f.crossFixed && align == uint8_t(Align::Stretch) &&
                                            crossLength.unit != uint8_t(LengthUnit::Px));
                float basis = 0;
                if (ResolveLayoutLength(mainLength, f.mainAvailable, f.mainFixed, scale, basis))
                {
                    item.base = std::max(item.minimum, std::min(basis, item.maximum));
                    item.target = item.base;
                    s.layoutWork.push_back(item);
                    continue;
                }
                // The basis is the size the child wants by itself.
                f.pending = item;
                f.phase = MeasurePhase::AfterProbe;
                if (push(child, kUnconstrained, false))
                {
                    addProbedItem(f);
                    f.phase = MeasurePhase::Collect;
                }
                else
                    pushed = true;
            }
            if (!pushed)
            {
                FlexItems(*this, f.workStart, f.mainAvailable, f.flexing);
                f.count = s.layoutWork.size() - f.workStart;
                f.item = f.workStart;
                f.phase = MeasurePhase::Items;
            }
            break;
        }
        case MeasurePhase::AfterProbe:
            addProbedItem(f);
            f.phase = MeasurePhase::Collect;
            break;
        case MeasurePhase::AfterItem:
            addMeasuredItem(f);
            f.phase = MeasurePhase::Items;
            [[fallthrough]];
        case MeasurePhase::Items:
        {
            bool waiting = false;
            while (!waiting && f.item < f.workStart + f.count)
            {
                const uint32_t child = s.layoutWork[f.item].element;
                const Style& cs = LayoutStyle(*this, child);
                const Style& style = s.computedStyles[at];
                float* childMargins = f.itemMargins;
                RoundLayoutEdges(cs.margin, scale, childMargins);
                LayoutConstraint childConstraint{f.childInnerWidth, f.childInnerHeight, uint8_t(f.widthFixed),
                                                 uint8_t(f.childHeightFixed), 0, 0};
                const Length crossLength = f.rowAxis ? cs.height : cs.width;
                if (f.crossFixed && crossLength.unit == uint8_t(LengthUnit::Auto) &&
                    EffectiveAlign(cs, style) == uint8_t(Align::Stretch))
                {
                    const float innerCross = f.rowAxis ? f.childInnerHeight : f.childInnerWidth;
                    const float crossMargins =
                        f.rowAxis ? childMargins[1] + childMargins[3] : childMargins[0] + childMargins[2];
                    (f.rowAxis ? childConstraint.availableHeight : childConstraint.availableWidth) =
                        std::max(0.0f, innerCross - crossMargins);
                    (f.rowAxis ? childConstraint.heightExact : childConstraint.widthExact) = 1;
                }
                const FlexItem item = s.layoutWork[f.item];
                if (std::fabs(item.target - item.base) > 0.5f)
                {
                    (f.rowAxis ? childConstraint.availableWidth : childConstraint.availableHeight) = item.target;
                    (f.rowAxis ? childConstraint.widthDefinite : childConstraint.heightDefinite) = 1;
                    (f.rowAxis ? childConstraint.widthExact : childConstraint.heightExact) = 1;
                }
                s.layoutWork[f.item].constraint = childConstraint;
                f.phase = MeasurePhase::AfterItem;
                if (push(child, childConstraint, f.commit && item.stretchLater == 0))
                {
                    addMeasuredItem(f);
                    f.phase = MeasurePhase::Items;
                }
                else
                    waiting = true; // `f` may have moved: the loop ends without reading it
            }
            if (waiting)
                break;
            FinishMeasuredSize(f, f.rowAxis ? f.mainSum : f.crossMax, f.rowAxis ? f.crossMax : f.mainSum, scale,
                               s.computedStyles[at]);
            store(f);
            if (!f.commit || f.crossFixed)
            {
                storeEntryAndFinish();
                break;
            }
            f.item = f.workStart;
            f.phase = MeasurePhase::Stretch;
            break;
        }
        case MeasurePhase::AfterStretch:
            ++f.item;
            f.phase = MeasurePhase::Stretch;
            [[fallthrough]];
        case MeasurePhase::Stretch:
        {
            while (f.item < s.layoutWork.size() && s.layoutWork[f.item].stretchLater == 0)
                ++f.item;
            if (f.item >= s.layoutWork.size())
            {
                storeEntryAndFinish();
                break;
            }
            const float finalContentCross = f.rowAxis ? f.result.height - f.insetY : f.result.width - f.insetX;
            const uint32_t child = s.layoutWork[f.item].element;
            float childMargins[4];
            RoundLayoutEdges(LayoutStyle(*this, child).margin, scale, childMargins);
            LayoutConstraint childConstraint = s.layoutWork[f.item].constraint;
            const float crossMargins = f.rowAxis ? childMargins[1] + childMargins[3] : childMargins[0] + childMargins[2];
            (f.rowAxis ? childConstraint.availableHeight : childConstraint.availableWidth) =
                std::max(0.0f, finalContentCross - crossMargins);
            (f.rowAxis ? childConstraint.heightDefinite : childConstraint.widthDefinite) = 1;
            (f.rowAxis ? childConstraint.heightExact : childConstraint.widthExact) = 1;
            s.layoutWork[f.item].constraint = childConstraint;
            f.phase = MeasurePhase::AfterStretch;
            push(child, childConstraint, true);
            break;
        }
        }
    }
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

namespace
{
struct ArrangeTask
{
    uint32_t index;
    LayoutRect rect;
    bool clearDirty; // the element's subtree is placed: its LayoutDirty goes
};

// Counts an arrange call; true when the element is hidden, or clean and already at the rectangle, so that it and
// its subtree stay as they are.
bool ArrangeLeavesAlone(Context& context, uint32_t index, const LayoutRect& rect)
{
    ContextState& s = *context.state;
    const Style& style = LayoutStyle(context, index);
    ++s.layoutStats.arrangeCalls;
    return IsLayoutHidden(s.nodes[index], style) ||
           ((s.nodes[index].flags & ElementFlags::LayoutDirty) == 0 && s.layoutBoxes[index].border == rect);
}

// Places an element ArrangeLeavesAlone did not leave alone; its children that need placing are queued.
void ArrangeElement(Context& context, uint32_t index, LayoutRect rect, std::vector<ArrangeTask>& tasks)
{
    ContextState& s = *context.state;
    const Style& style = LayoutStyle(context, index);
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
        const Style& cs = LayoutStyle(context, child);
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
        const Style& cs = LayoutStyle(context, child);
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
        if (!ArrangeLeavesAlone(context, child, target))
            tasks.push_back({child, target, false});
    }
}

} // namespace

// Arranging descends through an explicit list of pending elements rather than the call stack, so that a chain
// of tens of thousands of nested elements is placed without running out of stack. The order is the one a
// recursive walk has: an element, then each child's subtree in child order, then the element's flag cleared.
void Context::Arrange(uint32_t index, LayoutRect rect)
{
    if (ArrangeLeavesAlone(*this, index, rect))
        return;
    thread_local std::vector<ArrangeTask> tasks;
    const size_t base = tasks.size();
    tasks.push_back({index, rect, false});
    while (tasks.size() > base)
    {
        const ArrangeTask task = tasks.back();
        tasks.pop_back();
        if (task.clearDirty)
        {
            state->nodes[task.index].flags &= uint16_t(~ElementFlags::LayoutDirty);
            continue;
        }
        tasks.push_back({task.index, task.rect, true});
        const size_t children = tasks.size();
        ArrangeElement(*this, task.index, task.rect, tasks);
        std::reverse(tasks.begin() + std::ptrdiff_t(children), tasks.end());
    }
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

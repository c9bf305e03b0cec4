// The painter: render-list building, the paint-scope primitives, the element walk with its layers for group
// opacity, rounded clipping and rotation, box shadows, drop-shadow scopes with their atlas tiles, and the
// final layer sort.
#include "PainterState.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPaintPass.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quillfern::UI
{
uint64_t Detail::RunningPaintPass = 0;

namespace
{
// Holds an element's paint slot while the element's own callback runs (see RunPaintCallback).
struct RunningPaint
{
    void operator()(Context&, ElementHandle, PaintScope&) const {}
};

// Runs an element's paint callback moved out of its slot rather than copied: copying a closure that owns
// state allocates, for every such element on every frame. The callback may clear or replace the element's
// handlers, or destroy the element, while it runs, so a stand-in holds the slot meanwhile and the callback
// goes back only into a slot that still holds the stand-in. The record stays at its address throughout: a
// destroyed element's record is set aside in its node, and the element's handle tells whether it was.
void RunPaintCallback(Context& context, const ContextState& s, ElementHandle handle, ElementHandlers& handlers,
                      PaintScope& scope)
{
    struct Restore
    {
        const ContextState& s;
        ElementHandle handle;
        ElementHandlers& handlers;
        std::function<void(Context&, ElementHandle, PaintScope&)> callback;
        ~Restore()
        {
            if (s.Resolves(handle) && handlers.onPaint.target<RunningPaint>() != nullptr)
                handlers.onPaint = std::move(callback);
        }
    } restore{s, handle, handlers, std::move(handlers.onPaint)};
    handlers.onPaint = RunningPaint{};
    restore.callback(context, handle, scope);
}

uint64_t PaintPassesStarted = 0;

// Numbers one Context::Paint for as long as it runs, then brings back the pass it was nested in (if any).
struct PaintPassScope
{
    uint64_t outer = Detail::RunningPaintPass;
    PaintPassScope() { Detail::RunningPaintPass = ++PaintPassesStarted; }
    ~PaintPassScope() { Detail::RunningPaintPass = outer; }
    PaintPassScope(const PaintPassScope&) = delete;
    PaintPassScope& operator=(const PaintPassScope&) = delete;
};

constexpr float kPainterFarClip = 100000.0f;
const LayoutRect kPainterWideClip{-kPainterFarClip, -kPainterFarClip, 2 * kPainterFarClip, 2 * kPainterFarClip};
constexpr float kPainterNoRadii[4] = {0, 0, 0, 0};

LayoutRect PainterSnap(const LayoutRect& r)
{
    const float x0 = std::floor(r.x + 0.5f);
    const float y0 = std::floor(r.y + 0.5f);
    const float x1 = std::floor(r.x + r.width + 0.5f);
    const float y1 = std::floor(r.y + r.height + 0.5f);
    return {x0, y0, x1 - x0, y1 - y0};
}

void PainterSetRect(float out[4], const LayoutRect& r)
{
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.width;
    out[3] = r.height;
}

void PainterSetQuad(RenderInstance& instance, const LayoutRect& r)
{
    instance.position[0] = r.x;
    instance.position[1] = r.y;
    instance.size[0] = r.width;
    instance.size[1] = r.height;
}

void PainterSetColor(float out[4], Color c)
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// The bounding box of r rotated by (cos, sin) about pivot.
LayoutRect PainterRotatedBounds(const LayoutRect& r, Vec2 pivot, float c, float s)
{
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -minX, maxY = -minX;
    const float xs[2] = {r.x, r.x + r.width};
    const float ys[2] = {r.y, r.y + r.height};
    for (float x : xs)
        for (float y : ys)
        {
            const float dx = x - pivot.x, dy = y - pivot.y;
            const float px = pivot.x + dx * c - dy * s;
            const float py = pivot.y + dx * s + dy * c;
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
    return {minX, minY, maxX - minX, maxY - minY};
}

// Grown to whole pixels plus `grow` on every side; empty stays (0, 0, 0, 0).
LayoutRect PainterOuterPixels(const LayoutRect& r, float grow)
{
    if (PaintRectEmpty(r))
        return {};
    const float x0 = std::floor(r.x) - grow, y0 = std::floor(r.y) - grow;
    const float x1 = std::ceil(r.x + r.width) + grow, y1 = std::ceil(r.y + r.height) + grow;
    return {x0, y0, x1 - x0, y1 - y0};
}

// A ring's inner corner: the outer radius less the mean of the two widths meeting there.
void PainterInnerRadii(const float radii[4], const float widths[4], float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = std::max(0.0f, radii[i] - (widths[i] + widths[(i + 1) % 4]) * 0.5f);
}

// v not 0 becomes sign(v) x max(1, floor(|v| x scale + 0.5)).
float PainterWholePixels(float v, float scale)
{
    if (v == 0 || std::isnan(v))
        return 0;
    const float magnitude = std::max(1.0f, std::floor(std::fabs(v) * scale + 0.5f));
    return v < 0 ? -magnitude : magnitude;
}

bool PainterWarnedAtlasFull = false;

// A layer's composite instance and its draw of the layer texture closed just before it.
void PainterCompositeDraw(RenderList& list, const RenderInstance& composite, int32_t layer)
{
    RenderCommand draw;
    draw.layer = layer;
    draw.texture = kLayerTexture;
    draw.firstInstance = list.AppendInstance(composite);
    draw.instanceCount = 1;
    list.PushCommand(draw);
}

struct PainterGroup
{
    size_t begin = 0;
    size_t end = 0;
    int32_t key = 0;
};

size_t PainterMatchingClose(const std::pmr::vector<RenderCommand>& commands, size_t open, size_t end)
{
    int depth = 0;
    for (size_t i = open; i < end; ++i)
    {
        const uint8_t kind = commands[i].kind;
        if (kind == uint8_t(RenderCommandKind::BeginLayer) || kind == uint8_t(RenderCommandKind::BeginShadow))
            ++depth;
        else if (kind == uint8_t(RenderCommandKind::EndLayer) || kind == uint8_t(RenderCommandKind::EndShadow))
        {
            if (--depth == 0)
                return i;
        }
    }
    return end; // unbalanced: the group runs to the end of the range
}

bool PainterSortRange(std::pmr::vector<RenderCommand>& commands, size_t begin, size_t end)
{
    std::vector<PainterGroup> groups;
    bool moved = false;
    size_t i = begin;
    while (i < end)
    {
        const RenderCommand& c = commands[i];
        const bool layer = c.kind == uint8_t(RenderCommandKind::BeginLayer);
        const bool shadow = c.kind == uint8_t(RenderCommandKind::BeginShadow);
        if (!layer && !shadow)
        {
            groups.push_back({i, i + 1, c.layer});
            ++i;
            continue;
        }
        const size_t close = PainterMatchingClose(commands, i, end);
        size_t innerBegin = i + 1;
        if (shadow && innerBegin < close && commands[innerBegin].kind == uint8_t(RenderCommandKind::Draw) &&
            commands[innerBegin].texture == kShadowAtlasTexture)
            ++innerBegin;
        if (innerBegin < close)
            moved = PainterSortRange(commands, innerBegin, close) || moved;
        size_t groupEnd = std::min(close + 1, end);
        if (layer && groupEnd < end && commands[groupEnd].kind == uint8_t(RenderCommandKind::Draw) &&
            commands[groupEnd].texture == kLayerTexture)
            ++groupEnd;
        groups.push_back({i, groupEnd, commands[i].layer});
        i = groupEnd;
    }
    const bool ordered = std::is_sorted(groups.begin(), groups.end(),
                                        [](const PainterGroup& a, const PainterGroup& b) { return a.key < b.key; });
    if (ordered)
        return moved;
    std::stable_sort(groups.begin(), groups.end(),
                     [](const PainterGroup& a, const PainterGroup& b) { return a.key < b.key; });
    std::vector<RenderCommand> copy(commands.begin() + std::ptrdiff_t(begin), commands.begin() + std::ptrdiff_t(end));
    size_t out = begin;
    for (const PainterGroup& g : groups)
        for (size_t k = g.begin; k < g.end; ++k)
            commands[out++] = copy[k - begin];
    return true;
}

// One element whose subtree is being painted: what its drawing after the children needs from before them. A
// rotated element has a second frame below its body's, holding what its layer composite needs. The frames form
// an explicit stack, so a chain of tens of thousands of nested elements paints without running out of stack.
struct PaintFrame
{
    enum class Kind : uint8_t
    {
        Body,
        Rotated
    };
    Kind kind = Kind::Body;
    uint32_t index = NoIndex;
    uint32_t child = NoIndex;   // the next child to look at
    uint32_t painted = NoIndex; // the child last painted, whose next sibling is read once it is done
    LayoutRect clip{};        // incoming clip and radii
    float clipRadii[4] = {0, 0, 0, 0};
    float opacity = 1;
    int32_t key = 0;
    LayoutRect savedBounds{};
    LayoutRect savedClip{};
    LayoutRect savedRounded{};
    float savedRadii[4] = {0, 0, 0, 0};
    uint8_t savedActive = 0;
    // Body
    Style style;
    LayoutRect e{};
    float r[4] = {0, 0, 0, 0};
    LayoutRect c{};
    float q[4] = {0, 0, 0, 0};
    float o = 1;
    float childOpacity = 1;
    bool layerNeeded = false;
    bool opacityLayer = false;
    uint32_t shadowBegin = NoIndex;
    uint32_t shadowInstance = NoIndex;
    // Rotated
    Vec2 pivot{};
    float cosine = 1, sine = 0, angle = 0;
    float elementOpacity = 1;
    size_t beginCommand = 0;
    LayoutRect localClip{};
};

class Painter
{
public:
    explicit Painter(PaintState& state) : State(state), S(*state.s), List(*state.list) {}

    void PaintElement(uint32_t index, const LayoutRect& clip, const float clipRadii[4], float opacity, int32_t layer);

private:
    // The element up to its children: pushes its frames (none when it is hidden).
    void Visit(uint32_t index, const LayoutRect& clip, const float clipRadii[4], float opacity, int32_t layer);
    void BeginBody(uint32_t index, const LayoutRect& clip, const float clipRadii[4], float opacity, int32_t layer,
                   float ownOpacity);
    // The next child of the body frame on top that is not culled, or NoIndex.
    uint32_t NextChild(PaintFrame& f);
    void EndBody();
    void EndRotated();
    void PaintBoxShadows(uint32_t index, const Style& style, const LayoutRect& e, const float radii[4], float opacity,
                         int32_t layer, const LayoutRect& clip, const float clipRadii[4]);
    void OpenShadowScope(int32_t layer, uint32_t& beginCommand, uint32_t& atlasInstance);
    void CloseShadowScope(const Style& style, uint32_t index, uint32_t beginCommand, uint32_t atlasInstance,
                          float opacityFactor, const LayoutRect& clip, const float clipRadii[4]);

    PaintState& State;
    ContextState& S;
    RenderList& List;
    std::vector<PaintFrame> Frames;
};

void Painter::PaintElement(uint32_t index, const LayoutRect& clip, const float clipRadii[4], float opacity,
                           int32_t layer)
{
    const size_t base = Frames.size();
    Visit(index, clip, clipRadii, opacity, layer);
    while (Frames.size() > base)
    {
        if (Frames.back().kind == PaintFrame::Kind::Rotated)
        {
            EndRotated();
            continue;
        }
        const uint32_t child = NextChild(Frames.back());
        if (child == NoIndex)
        {
            EndBody();
            continue;
        }
        // Copied: visiting pushes frames and may move the one on top.
        const PaintFrame& f = Frames.back();
        const LayoutRect c = f.c;
        float q[4];
        std::copy(f.q, f.q + 4, q);
        Visit(child, c, q, f.childOpacity, f.key);
    }
}

void Painter::Visit(uint32_t index, const LayoutRect& clip, const float clipRadii[4], float opacity, int32_t layer)
{
    Context& context = *State.context;
    const Style& style = context.GetComputedStyle(S.MakeHandle(index));
    ++S.paintStats.elementsVisited;
    if ((S.nodes[index].flags & ElementFlags::Visible) == 0 || style.display == 1)
    {
        S.hitData[index] = HitBounds{0, 0, 0, 0};
        return;
    }
    ++S.paintStats.elementsPainted;
    const ElementTransform transform = style.rotate != 0 ? context.GetElementTransform(index) : ElementTransform{};
    if (transform.rotated == 0)
    {
        BeginBody(index, clip, clipRadii, opacity, layer, style.opacity);
        return;
    }
    PaintFrame& f = Frames.emplace_back();
    f.kind = PaintFrame::Kind::Rotated;
    f.index = index;
    f.clip = clip;
    std::copy(clipRadii, clipRadii + 4, f.clipRadii);
    f.opacity = opacity;
    f.pivot = transform.origin;
    f.cosine = transform.cos;
    f.sine = transform.sin;
    f.angle = transform.angle;
    const LayoutRect visible = PaintIntersect(clip, State.clip);
    f.localClip = PaintRectEmpty(visible) ? LayoutRect{} : PainterRotatedBounds(visible, f.pivot, f.cosine, -f.sine);

    f.savedBounds = State.bounds;
    f.savedClip = State.clip;
    f.savedRounded = State.roundedRect;
    std::copy(State.roundedRadii, State.roundedRadii + 4, f.savedRadii);
    f.savedActive = State.roundedActive;
    State.clip = f.localClip;
    State.roundedActive = 0;
    State.bounds = {};

    f.key = AddLayerKeys(layer, style.zIndex);
    f.beginCommand = List.commands.size();
    RenderCommand begin;
    begin.kind = uint8_t(RenderCommandKind::BeginLayer);
    begin.layer = f.key;
    List.PushCommand(begin);
    f.elementOpacity = style.opacity; // read before the body: the callback may restyle
    const LayoutRect localClip = f.localClip;
    BeginBody(index, localClip, kPainterNoRadii, 1, layer, 1);
}

// After the rotated element's body: its layer closed and composited about the pivot.
void Painter::EndRotated()
{
    const PaintFrame f = Frames.back();
    Frames.pop_back();
    const uint32_t index = f.index;
    const Vec2 pivot = f.pivot;
    const float c = f.cosine, s = f.sine;
    const int32_t key = f.key;
    const LayoutRect& localClip = f.localClip;
    const LayoutRect& clip = f.clip;
    const float* clipRadii = f.clipRadii;
    const float opacity = f.opacity;
    const float elementOpacity = f.elementOpacity;
    const size_t beginCommand = f.beginCommand;
    const LayoutRect content = PaintIntersect(State.bounds, localClip);
    const LayoutRect r = PainterOuterPixels(content, 2);
    PainterSetRect(List.commands[beginCommand].rect, r);
    RenderCommand endLayer;
    endLayer.kind = uint8_t(RenderCommandKind::EndLayer);
    endLayer.layer = key;
    PainterSetRect(endLayer.rect, r);
    List.PushCommand(endLayer);
    if (!PaintRectEmpty(r))
    {
        const float cx = r.x + r.width * 0.5f - pivot.x, cy = r.y + r.height * 0.5f - pivot.y;
        const Vec2 centre{pivot.x + cx * c - cy * s, pivot.y + cx * s + cy * c};
        RenderInstance composite;
        composite.position[0] = centre.x - r.width * 0.5f;
        composite.position[1] = centre.y - r.height * 0.5f;
        composite.size[0] = r.width;
        composite.size[1] = r.height;
        PainterSetRect(composite.aux, {0, 0, 1, 1});
        const Color tint{1, 1, 1, opacity * std::clamp(elementOpacity, 0.0f, 1.0f)};
        PainterSetColor(composite.color, tint);
        PainterSetColor(composite.color2, tint);
        PainterSetRect(composite.clip, clip);
        std::copy(clipRadii, clipRadii + 4, composite.clipRadii);
        composite.angle = f.angle;
        composite.flags = InstanceFlags::Rotated | InstanceFlags::Premultiplied;
        PainterCompositeDraw(List, composite, key);
    }
    const LayoutRect grown = PainterOuterPixels(State.bounds, 2);
    const LayoutRect cached = PaintRectEmpty(grown) ? LayoutRect{} : PainterRotatedBounds(grown, pivot, c, s);
    S.hitData[index] = HitBounds{cached.x, cached.y, cached.width, cached.height};
    State.bounds = PaintMerge(f.savedBounds, cached);
    State.clip = f.savedClip;
    State.roundedRect = f.savedRounded;
    std::copy(f.savedRadii, f.savedRadii + 4, State.roundedRadii);
    State.roundedActive = f.savedActive;
}

void Painter::BeginBody(uint32_t index, const LayoutRect& clip, const float clipRadii[4], float opacity,
                        int32_t layer, float ownOpacity)
{
    Context& context = *State.context;
    const ElementHandle handle = S.MakeHandle(index);
    // The frame stays put until this element's children are visited: nothing below pushes another.
    PaintFrame& f = Frames.emplace_back();
    f.kind = PaintFrame::Kind::Body;
    f.index = index;
    f.clip = clip;
    std::copy(clipRadii, clipRadii + 4, f.clipRadii);
    // A copy: a paint callback may add elements and move the style arrays.
    f.style = context.GetComputedStyle(handle);
    const Style& style = f.style;
    const ElementNode& node = S.nodes[index];
    f.savedBounds = State.bounds;
    f.e = PainterSnap(S.layoutBoxes[index].border);
    const LayoutRect& e = f.e;
    State.bounds = e;

    f.key = AddLayerKeys(layer, style.zIndex);
    const int32_t key = f.key;
    const float scale = State.scale;
    float* r = f.r;
    r[0] = scale * style.borderRadius.topLeft;
    r[1] = scale * style.borderRadius.topRight;
    r[2] = scale * style.borderRadius.bottomRight;
    r[3] = scale * style.borderRadius.bottomLeft;
    const bool anyRadius = r[0] > 0 || r[1] > 0 || r[2] > 0 || r[3] > 0;
    const bool hasChild = node.firstChild != NoIndex;
    const auto handlers = S.handlers.find(index);
    const bool hasCallback = handlers != S.handlers.end() && bool(handlers->second.onPaint);
    const bool roundedContent =
        anyRadius && (hasChild || node.textIndex != NoIndex || hasCallback ||
                      (node.flags & (ElementFlags::HasIcon | ElementFlags::HasImage)) != 0);
    f.opacityLayer = ownOpacity < 1 && hasChild;
    const bool opacityLayer = f.opacityLayer;

    float effective[4] = {r[0], r[1], r[2], r[3]};
    bool allCovered = true;
    for (int i = 0; i < 4; ++i)
    {
        bool matched = false;
        if (anyRadius && State.roundedActive != 0 && r[i] > 0 && std::fabs(r[i] - State.roundedRadii[i]) < 0.01f)
        {
            const LayoutRect& l = State.roundedRect;
            const float ex = (i == 1 || i == 2) ? e.x + e.width : e.x;
            const float ey = (i >= 2) ? e.y + e.height : e.y;
            const float lx = (i == 1 || i == 2) ? l.x + l.width : l.x;
            const float ly = (i >= 2) ? l.y + l.height : l.y;
            matched = std::fabs(ex - lx) < 0.01f && std::fabs(ey - ly) < 0.01f;
        }
        if (matched)
            effective[i] = 0;
        allCovered = allCovered && (r[i] <= 0 || matched);
    }
    const bool clips = style.overflow != 0;
    const bool roundedLayer = roundedContent && !allCovered && clips;
    f.layerNeeded = opacityLayer || roundedLayer;
    const bool layerNeeded = f.layerNeeded;

    LayoutRect& c = f.c;
    c = clip;
    float* q = f.q;
    std::copy(clipRadii, clipRadii + 4, q);
    if (clips || roundedLayer)
    {
        c = PaintIntersect(clip, e);
        if (allCovered || layerNeeded)
            std::fill(q, q + 4, 0.0f);
        else if (anyRadius)
            std::copy(r, r + 4, q);
        else
            TrimClipRadii(clip, clipRadii, c, q);
    }
    f.o = opacity * std::clamp(ownOpacity, 0.0f, 1.0f);
    const float o = f.o;

    if (style.filter.color.a > 0)
        OpenShadowScope(key, f.shadowBegin, f.shadowInstance);

    // Outer box shadows lie outside the box, so they are drawn before any layer of the element and with the
    // incoming clip: a layer or a clip cut to the box would hide them.
    const bool shadowsBeforeLayer = layerNeeded || clips;
    if (shadowsBeforeLayer)
        PaintBoxShadows(index, style, e, effective, o, key, clip, clipRadii);

    PaintTarget target;
    target.layer = key;
    if (layerNeeded)
    {
        c = PaintIntersect(c, State.clip);
        RenderCommand begin;
        begin.kind = uint8_t(RenderCommandKind::BeginLayer);
        begin.layer = key;
        PainterSetRect(begin.rect, c);
        List.PushCommand(begin);
        target.clip = c;
        target.opacity = 1;
    }
    else
    {
        target.clip = c;
        std::copy(q, q + 4, target.clipRadii);
        target.opacity = o;
    }
    if (!shadowsBeforeLayer)
        PaintBoxShadows(index, style, e, effective, target.opacity, key, target.clip, target.clipRadii);

    const Color tint = node.imageTint;
    const Background& background = style.background;
    if (background.kind != uint8_t(BackgroundKind::None) && !PaintRectEmpty(e))
    {
        QuadDesc desc;
        desc.rect = e;
        std::copy(effective, effective + 4, desc.radii);
        if (background.kind == uint8_t(BackgroundKind::Color))
            desc.color = PaintMultiply(background.color, tint);
        else if (background.kind == uint8_t(BackgroundKind::Image))
        {
            desc.texture = (uint64_t(background.textureGeneration) << 32) | background.textureSlot;
            PainterSetRect(desc.uv, {0, 0, 1, 1});
            desc.sampler = background.sampler;
            desc.color = tint;
        }
        else if (background.kind == uint8_t(BackgroundKind::LinearGradient))
        {
            desc.color = PaintMultiply(background.from, tint);
            desc.color2 = PaintMultiply(background.to, tint);
            desc.hasGradient = 1;
            desc.gradientX = background.directionX;
            desc.gradientY = background.directionY;
            desc.smoothRamp = 1;
        }
        List.AddQuad(&State.bounds, desc, target.opacity, key, target.clip, target.clipRadii);
    }

    for (uint32_t i = 0; i < style.boxShadowCount && i < kMaxBoxShadows; ++i)
    {
        const BoxShadow& shadow = style.boxShadows[i];
        if (shadow.inset == 0 || !(shadow.color.a > 0))
            continue;
        const float ox = PainterWholePixels(shadow.x, scale), oy = PainterWholePixels(shadow.y, scale);
        const float spread = shadow.spread > 0 ? PainterWholePixels(shadow.spread, scale) : 0;
        if ((spread == 0 && ox == 0 && oy == 0) || PaintRectEmpty(e))
            continue;
        const LayoutRect inner{e.x + spread + ox, e.y + spread + oy, e.width - 2 * spread, e.height - 2 * spread};
        QuadDesc desc;
        desc.rect = e;
        std::copy(effective, effective + 4, desc.radii);
        desc.color = PaintMultiply(shadow.color, tint);
        if (!PaintRectEmpty(inner))
        {
            desc.inner = &inner;
            for (int k = 0; k < 4; ++k)
                desc.innerRadii[k] = std::max(0.0f, r[k] - spread);
        }
        List.AddQuad(&State.bounds, desc, target.opacity, key, target.clip, target.clipRadii);
    }

    const Edges& bw = style.borderWidth;
    const float sides[4] = {bw.left, bw.top, bw.right, bw.bottom};
    float widths[4];
    for (int i = 0; i < 4; ++i)
        widths[i] = sides[i] > 0 ? std::max(1.0f, std::floor(sides[i] * scale + 0.5f)) : 0;
    if ((widths[0] != 0 || widths[1] != 0 || widths[2] != 0 || widths[3] != 0) && !PaintRectEmpty(e))
    {
        const LayoutRect inner{e.x + widths[0], e.y + widths[1], e.width - widths[0] - widths[2],
                               e.height - widths[1] - widths[3]};
        QuadDesc desc;
        desc.rect = e;
        std::copy(effective, effective + 4, desc.radii);
        desc.color = PaintMultiply(style.borderColor, tint);
        if (!PaintRectEmpty(inner))
        {
            desc.inner = &inner;
            PainterInnerRadii(r, widths, desc.innerRadii);
        }
        List.AddQuad(&State.bounds, desc, target.opacity, key, target.clip, target.clipRadii);
    }

    if (hasCallback)
    {
        PaintScope scope;
        scope.list = &List;
        scope.bounds = &State.bounds;
        scope.clip = target.clip;
        std::copy(target.clipRadii, target.clipRadii + 4, scope.clipRadii);
        scope.opacity = target.opacity;
        scope.layer = key;
        scope.snap = 1;
        RunPaintCallback(context, S, handle, handlers->second, scope);
    }

    PaintElementText(State, index, target);
    PaintElementContent(State, index, target);

    f.savedRounded = State.roundedRect;
    std::copy(State.roundedRadii, State.roundedRadii + 4, f.savedRadii);
    f.savedActive = State.roundedActive;
    if (roundedLayer)
    {
        State.roundedRect = c;
        TrimClipRadii(e, r, c, State.roundedRadii);
        State.roundedActive = 1;
    }
    f.childOpacity = layerNeeded ? 1.0f : o;
    f.child = S.nodes[index].firstChild;
}

uint32_t Painter::NextChild(PaintFrame& f)
{
    const LayoutRect& c = f.c;
    // Read only now: painting the last child may have added or removed its siblings.
    if (f.painted != NoIndex)
    {
        f.child = S.nodes[f.painted].nextSibling;
        f.painted = NoIndex;
    }
    while (f.child != NoIndex)
    {
        const uint32_t child = f.child;
        f.child = S.nodes[child].nextSibling;
        const HitBounds& cached = S.hitData[child];
        const bool overlaps = std::max(cached.x, c.x) < std::min(cached.x + cached.width, c.x + c.width) &&
                              std::max(cached.y, c.y) < std::min(cached.y + cached.height, c.y + c.height);
        if (cached.width >= 0 && !overlaps)
        {
            ++S.paintStats.elementsCulled;
            State.bounds = PaintMerge(State.bounds, {cached.x, cached.y, cached.width, cached.height});
            continue;
        }
        f.painted = child;
        return child;
    }
    return NoIndex;
}

// After the children: the rounded-clip state restored, the element's layer closed and composited, its drop
// shadow scope closed and its painted bounds recorded.
void Painter::EndBody()
{
    PaintFrame& f = Frames.back();
    const uint32_t index = f.index;
    const Style& style = f.style;
    const LayoutRect& e = f.e;
    const float* r = f.r;
    const LayoutRect& c = f.c;
    const LayoutRect& clip = f.clip;
    const float* clipRadii = f.clipRadii;
    const float o = f.o;
    const int32_t key = f.key;
    State.roundedRect = f.savedRounded;
    std::copy(f.savedRadii, f.savedRadii + 4, State.roundedRadii);
    State.roundedActive = f.savedActive;

    if (f.layerNeeded)
    {
        RenderCommand end;
        end.kind = uint8_t(RenderCommandKind::EndLayer);
        end.layer = key;
        PainterSetRect(end.rect, c);
        List.PushCommand(end);
        RenderInstance composite;
        PainterSetQuad(composite, c);
        PainterSetRect(composite.aux, {0, 0, 1, 1});
        PainterSetColor(composite.color, {1, 1, 1, o});
        PainterSetColor(composite.color2, {1, 1, 1, o});
        TrimClipRadii(e, r, c, composite.radii);
        PainterSetRect(composite.clip, clip);
        std::copy(clipRadii, clipRadii + 4, composite.clipRadii);
        composite.flags = InstanceFlags::Premultiplied;
        PainterCompositeDraw(List, composite, key);
    }
    if (f.shadowBegin != NoIndex)
        CloseShadowScope(style, index, f.shadowBegin, f.shadowInstance, f.opacityLayer ? o : 1.0f, clip, clipRadii);

    S.hitData[index] = HitBounds{State.bounds.x, State.bounds.y, State.bounds.width, State.bounds.height};
    State.bounds = PaintMerge(f.savedBounds, State.bounds);
    Frames.pop_back();
}

void Painter::PaintBoxShadows(uint32_t index, const Style& style, const LayoutRect& e, const float radii[4],
                              float opacity, int32_t layer, const LayoutRect& clip, const float clipRadii[4])
{
    if (style.background.kind == uint8_t(BackgroundKind::None) && style.boxShadowCount == 0)
        return;
    const float scale = State.scale;
    const Color tint = S.nodes[index].imageTint;
    for (uint32_t i = 0; i < style.boxShadowCount && i < kMaxBoxShadows; ++i)
    {
        const BoxShadow& shadow = style.boxShadows[i];
        if (shadow.inset != 0 || !(shadow.color.a > 0))
            continue;
        const float spread = shadow.spread * scale;
        const LayoutRect moved{e.x + shadow.x * scale - spread, e.y + shadow.y * scale - spread,
                               e.width + 2 * spread, e.height + 2 * spread};
        const LayoutRect shape = PainterSnap(moved);
        const float blur = std::max(0.0f, shadow.blur * scale);
        QuadDesc desc;
        desc.rect = {shape.x - blur, shape.y - blur, shape.width + 2 * blur, shape.height + 2 * blur};
        desc.shape = &shape;
        desc.color = PaintMultiply(shadow.color, tint);
        for (int k = 0; k < 4; ++k)
            desc.radii[k] = radii[k] > 0 ? radii[k] + spread : 0;
        desc.softness = blur;
        desc.smoothRamp = blur > 0 ? 1 : 0;
        List.AddQuad(&State.bounds, desc, opacity, layer, clip, clipRadii);
    }
}

void Painter::OpenShadowScope(int32_t layer, uint32_t& beginCommand, uint32_t& atlasInstance)
{
    beginCommand = uint32_t(List.commands.size());
    RenderCommand begin;
    begin.kind = uint8_t(RenderCommandKind::BeginShadow);
    begin.layer = layer;
    begin.shadowRequest = uint32_t(List.shadowRequests.size());
    List.PushCommand(begin);
    List.shadowRequests.push_back(ShadowRequest{});
    RenderInstance atlas;
    PainterSetRect(atlas.clip, kPainterWideClip);
    atlas.flags = InstanceFlags::Coverage;
    atlasInstance = uint32_t(List.instances.size());
    List.AddInstance(atlas, kShadowAtlasTexture, UISampler::NearestClamp, layer);
}

void Painter::CloseShadowScope(const Style& style, uint32_t index, uint32_t beginCommand, uint32_t atlasInstance,
                               float opacityFactor, const LayoutRect& clip, const float clipRadii[4])
{
    RenderCommand end;
    end.kind = uint8_t(RenderCommandKind::EndShadow);
    end.layer = List.commands[beginCommand].layer;
    List.PushCommand(end);
    const LayoutRect content = PaintIntersect(PaintIntersect(State.bounds, clip), State.clip);
    if (PaintRectEmpty(content))
        return;
    const float left = std::floor(content.x), top = std::floor(content.y);
    const float right = std::ceil(content.x + content.width), bottom = std::ceil(content.y + content.height);
    const float blur = std::clamp(std::isnan(style.filter.blur) ? 0.0f : style.filter.blur * State.scale, 0.0f,
                                  kShadowBlurMax);
    const int32_t margin = int32_t(std::ceil((1 + blur) * 0.5f)) + 1;
    const double tileW = double(right - left) + 2 * margin, tileH = double(bottom - top) + 2 * margin;
    ShadowRequest& request = List.shadowRequests[List.commands[beginCommand].shadowRequest];
    request.content[0] = left;
    request.content[1] = top;
    request.content[2] = right;
    request.content[3] = bottom;
    request.margin = margin;
    request.blur = blur;

    bool placed = tileW <= kShadowAtlasMax && tileH <= kShadowAtlasMax;
    const int32_t tw = placed ? int32_t(tileW) : 0, th = placed ? int32_t(tileH) : 0;
    if (placed && State.cursorX + tw > kShadowAtlasMax)
    {
        State.shelfY += State.shelfHeight;
        State.cursorX = 0;
        State.shelfHeight = 0;
    }
    if (placed && State.shelfY + th > kShadowAtlasMax)
        placed = false;
    if (!placed)
    {
        if (!PainterWarnedAtlasFull)
        {
            PainterWarnedAtlasFull = true;
            QF_LOG_WARN("UI", "drop shadow: the {} px shadow atlas is full (no shadow this frame)", kShadowAtlasMax);
        }
        return;
    }
    request.atlasX = State.cursorX;
    request.atlasY = State.shelfY;
    request.tileWidth = tw;
    request.tileHeight = th;
    State.cursorX += tw;
    State.shelfHeight = std::max(State.shelfHeight, th);
    State.usedWidth = std::max(State.usedWidth, State.cursorX);
    State.usedHeight = std::max(State.usedHeight, State.shelfY + th);

    const float ox = PainterWholePixels(style.filter.x, State.scale);
    const float oy = PainterWholePixels(style.filter.y, State.scale);
    RenderInstance& atlas = List.instances[atlasInstance];
    const LayoutRect quad{left - float(margin) + ox, top - float(margin) + oy, float(tw), float(th)};
    PainterSetQuad(atlas, quad);
    PainterSetRect(atlas.aux, {float(request.atlasX), float(request.atlasY), float(tw), float(th)});
    const Color tint = S.nodes[index].imageTint;
    const Color color = style.filter.color;
    const Color shadowColor{color.r * tint.r, color.g * tint.g, color.b * tint.b, color.a * opacityFactor * tint.a};
    PainterSetColor(atlas.color, shadowColor);
    PainterSetColor(atlas.color2, shadowColor);
    PainterSetRect(atlas.clip, clip);
    std::copy(clipRadii, clipRadii + 4, atlas.clipRadii);
    atlas.softness = 0;
    atlas.flags = InstanceFlags::Coverage | (blur > 0 ? InstanceFlags::SmoothRamp : 0u);
    State.bounds = PaintMerge(State.bounds, quad);
}
} // namespace

LayoutRect PaintIntersect(const LayoutRect& a, const LayoutRect& b)
{
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (!(x1 > x0 && y1 > y0))
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

LayoutRect PaintMerge(const LayoutRect& a, const LayoutRect& b)
{
    if (PaintRectEmpty(a))
        return b;
    if (PaintRectEmpty(b))
        return a;
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

int32_t AddLayerKeys(int32_t a, int32_t b)
{
    const int64_t sum = int64_t(a) + int64_t(b);
    return int32_t(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void TrimClipRadii(const LayoutRect& rect, const float radii[4], const LayoutRect& clip, float out[4])
{
    for (int i = 0; i < 4; ++i)
    {
        const float r = radii[i];
        if (!(r > 0))
        {
            out[i] = 0;
            continue;
        }
        const float x = (i == 1 || i == 2) ? rect.x + rect.width - r : rect.x;
        const float y = (i >= 2) ? rect.y + rect.height - r : rect.y;
        out[i] = PaintRectEmpty(PaintIntersect({x, y, r, r}, clip)) ? 0 : r;
    }
}

void RenderList::Clear()
{
    instances.clear();
    commands.clear();
    shadowRequests.clear();
    shadowAtlasSize[0] = shadowAtlasSize[1] = 0;
}

void RenderList::AddInstance(const RenderInstance& instance, uint64_t texture, uint8_t sampler, int32_t layer)
{
    const uint32_t n = uint32_t(instances.size());
    instances.push_back(instance);
    if (!commands.empty())
    {
        RenderCommand& last = commands.back();
        if (last.kind == uint8_t(RenderCommandKind::Draw) && last.texture == texture && last.sampler == sampler &&
            last.layer == layer && last.firstInstance + last.instanceCount == n)
        {
            ++last.instanceCount;
            return;
        }
    }
    RenderCommand draw;
    draw.sampler = sampler;
    draw.layer = layer;
    draw.texture = texture;
    draw.firstInstance = n;
    draw.instanceCount = 1;
    commands.push_back(draw);
}

uint32_t RenderList::AppendInstance(const RenderInstance& instance)
{
    instances.push_back(instance);
    return uint32_t(instances.size() - 1);
}

void RenderList::AddQuad(LayoutRect* bounds, const QuadDesc& desc, float opacity, int32_t layer,
                         const LayoutRect& clip, const float clipRadii[4])
{
    RenderInstance instance;
    LayoutRect quad = desc.snap != 0 ? PainterSnap(desc.rect) : desc.rect;
    std::copy(desc.uv, desc.uv + 4, instance.aux);
    uint32_t flags = 0;
    if (desc.angle != 0)
    {
        PainterSetRect(instance.aux, quad);
        flags = InstanceFlags::Rotated | InstanceFlags::ShapeRect;
        quad = {quad.x - 1, quad.y - 1, quad.width + 2, quad.height + 2};
        const float c = std::fabs(std::cos(desc.angle)), s = std::fabs(std::sin(desc.angle));
        const float w = quad.width * c + quad.height * s, h = quad.width * s + quad.height * c;
        quad = {quad.x + (quad.width - w) * 0.5f, quad.y + (quad.height - h) * 0.5f, w, h};
    }
    if (bounds != nullptr)
    {
        if (bounds->width > 0 && bounds->height > 0)
            *bounds = PaintMerge(*bounds, quad);
        else
            *bounds = quad;
    }
    PainterSetQuad(instance, quad);
    Color color = desc.color;
    color.a *= opacity;
    PainterSetColor(instance.color, color);
    if (desc.hasGradient != 0)
    {
        Color second = desc.color2;
        second.a *= opacity;
        PainterSetColor(instance.color2, second);
    }
    else
        PainterSetColor(instance.color2, color);
    std::copy(desc.radii, desc.radii + 4, instance.radii);
    PainterSetRect(instance.clip, clip);
    std::copy(clipRadii, clipRadii + 4, instance.clipRadii);
    instance.softness = desc.softness;
    instance.angle = desc.angle;
    if (desc.coverage != 0)
        flags |= InstanceFlags::Coverage;
    if (desc.unsnapped != 0 && desc.angle == 0)
        flags |= InstanceFlags::Unsnapped;
    if (desc.premultiplied != 0)
        flags |= InstanceFlags::Premultiplied;
    if (desc.smoothRamp != 0)
        flags |= InstanceFlags::SmoothRamp;
    if (desc.hasGradient != 0 && std::fabs(desc.gradientY) > std::fabs(desc.gradientX))
        flags |= InstanceFlags::VerticalGradient;
    if (desc.shape != nullptr)
    {
        PainterSetRect(instance.aux, *desc.shape);
        flags |= InstanceFlags::ShapeRect;
    }
    else if (desc.inner != nullptr && desc.inner->width > 0 && desc.inner->height > 0)
    {
        PainterSetRect(instance.aux, *desc.inner);
        std::copy(desc.innerRadii, desc.innerRadii + 4, instance.color2);
        flags |= InstanceFlags::Ring;
    }
    if (desc.radial != nullptr)
    {
        instance.color2[0] = desc.radial->pivotX;
        instance.color2[1] = desc.radial->pivotY;
        instance.color2[2] = desc.radial->start;
        instance.color2[3] = desc.radial->sweep;
        flags |= InstanceFlags::RadialFill;
    }
    instance.flags = flags;
    AddInstance(instance, desc.texture, desc.coverage != 0 ? UISampler::NearestClamp : desc.sampler, layer);
}

void PaintScope::FillRect(const LayoutRect& rect, Color color, const float radii[4], float softness)
{
    QuadDesc desc;
    desc.rect = rect;
    desc.color = color;
    std::copy(radii, radii + 4, desc.radii);
    desc.softness = softness;
    desc.snap = snap;
    desc.unsnapped = snap == 0 ? 1 : 0;
    list->AddQuad(bounds, desc, opacity, layer, clip, clipRadii);
}

void PaintScope::DrawImage(const LayoutRect& rect, uint64_t texture, const float uv[4], Color color,
                           uint8_t sampler, const float radii[4], uint8_t mode)
{
    QuadDesc desc;
    desc.rect = rect;
    desc.texture = texture;
    std::copy(uv, uv + 4, desc.uv);
    desc.color = color;
    desc.sampler = sampler;
    std::copy(radii, radii + 4, desc.radii);
    desc.premultiplied = mode == 1 ? 1 : 0;
    desc.coverage = mode == 2 ? 1 : 0;
    desc.snap = snap;
    desc.unsnapped = snap == 0 ? 1 : 0;
    list->AddQuad(bounds, desc, opacity, layer, clip, clipRadii);
}

void PaintScope::DrawLine(Vec2 from, Vec2 to, float thickness, Color color, bool roundCaps)
{
    const float dx = to.x - from.x, dy = to.y - from.y;
    if (!(thickness > 0) || (dx == 0 && dy == 0))
        return;
    const float length = std::sqrt(dx * dx + dy * dy) + (roundCaps ? thickness : 0);
    const float mx = (from.x + to.x) * 0.5f, my = (from.y + to.y) * 0.5f;
    QuadDesc desc;
    desc.rect = {mx - length * 0.5f, my - thickness * 0.5f, length, thickness};
    desc.color = color;
    if (roundCaps)
        std::fill(desc.radii, desc.radii + 4, thickness * 0.5f);
    desc.angle = std::atan2(dy, dx);
    list->AddQuad(bounds, desc, opacity, layer, clip, clipRadii);
}

void PaintScope::StrokeRect(const LayoutRect& rect, const float widths[4], Color color, const float radii[4])
{
    if (widths[0] == 0 && widths[1] == 0 && widths[2] == 0 && widths[3] == 0)
        return;
    const LayoutRect outer = snap != 0 ? PainterSnap(rect) : rect;
    if (PaintRectEmpty(outer))
        return;
    const LayoutRect inner{outer.x + widths[0], outer.y + widths[1], outer.width - widths[0] - widths[2],
                           outer.height - widths[1] - widths[3]};
    QuadDesc desc;
    desc.rect = outer;
    desc.color = color;
    std::copy(radii, radii + 4, desc.radii);
    if (!PaintRectEmpty(inner))
    {
        desc.inner = &inner;
        PainterInnerRadii(radii, widths, desc.innerRadii);
    }
    desc.unsnapped = snap == 0 ? 1 : 0;
    list->AddQuad(bounds, desc, opacity, layer, clip, clipRadii);
}

bool SortRenderCommands(std::pmr::vector<RenderCommand>& commands, size_t begin, size_t end)
{
    end = std::min(end, commands.size());
    return begin < end && PainterSortRange(commands, begin, end);
}

void Context::Paint(RenderList& list)
{
    list.Clear();
    if (state == nullptr)
        return;
    ContextState& s = *state;
    const PaintPassScope pass;
    ProcessRestyleQueue();
    PaintState paint;
    paint.context = this;
    paint.s = &s;
    paint.list = &list;
    paint.scale = std::max(s.scale, 0.0f);
    paint.clip = {0, 0, float(s.viewportSize[0]), float(s.viewportSize[1])};
    Painter painter(paint);
    painter.PaintElement(s.root, kPainterWideClip, kPainterNoRadii, 1, 0);
    if (paint.usedWidth > 0 && paint.usedHeight > 0)
    {
        const int32_t w = (paint.usedWidth + 127) / 128 * 128, h = (paint.usedHeight + 127) / 128 * 128;
        list.shadowAtlasSize[0] = w;
        list.shadowAtlasSize[1] = h;
        for (size_t i = 0; i + 1 < list.commands.size(); ++i)
        {
            if (list.commands[i].kind != uint8_t(RenderCommandKind::BeginShadow))
                continue;
            float* aux = list.instances[list.commands[i + 1].firstInstance].aux;
            aux[0] /= float(w), aux[1] /= float(h), aux[2] /= float(w), aux[3] /= float(h);
        }
    }
    ++s.paintStats.sortCalls;
    if (SortRenderCommands(list.commands, 0, list.commands.size()))
        ++s.paintStats.sortsPerformed;
}

PaintStats Context::GetPaintStats() const { return state != nullptr ? state->paintStats : PaintStats{}; }
void Context::ResetPaintStats()
{
    if (state != nullptr)
        state->paintStats = {};
}
} // namespace Quillfern::UI

// The painter: quads, batching and the layer sort; element painting with its layers, culling, borders and
// shadows; drop-shadow tiles; text, caret and selection; images with fit, fill and nine-slice; icons.
#include "../ContextState.h"
#include "StyleTestSupport.h"

#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPaintPass.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/VectorAsset.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;
using StyleTesting::ApplyDeclarations;

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;
const float kNoRadii[4] = {0, 0, 0, 0};

// Monospaced text: each byte is a cell of half the size wide, `perLine` cells a line; a text starting with
// '#' also gets a highlight and an underline, and an outline width gives outline quads.
class CellFontSystem final : public IFontSystem
{
public:
    uint32_t perLine = 1000;

    bool Layout(const TextLayoutRequest& request, TextLayout& out) override
    {
        const float cell = request.size * 0.5f;
        out.glyphQuads.clear();
        out.outlineQuads.clear();
        out.caretStops.clear();
        out.decorations.clear();
        out.runSpans.clear();
        const uint32_t n = uint32_t(request.textLength);
        for (uint32_t i = 0; i <= n; ++i)
        {
            const uint32_t line = i == n && i > 0 && i % perLine == 0 ? i / perLine - 1 : i / perLine;
            const float x = float(i - line * perLine) * cell;
            if (i > 0 && i % perLine == 0 && i < n)
                out.caretStops.push_back({i, float(perLine) * cell, line - 1}); // the end of the line before
            out.caretStops.push_back({i, x, line});
            if (i == n)
                break;
            GlyphQuad quad{x, float(line) * request.size, cell, request.size, 0, 0, 0.1f, 0.1f};
            out.glyphQuads.push_back(quad);
            if (request.outlineWidth > 0)
                out.outlineQuads.push_back(quad);
        }
        if (n > 0 && request.text[0] == '#')
        {
            out.decorations.push_back({0, 0, cell * float(n), request.size, 0, 4});
            out.decorations.push_back({0, request.size - 1, cell * float(n), 1, 0, 1});
        }
        const uint32_t lines = n == 0 ? 1 : (n + perLine - 1) / perLine;
        out.width = cell * float(std::min(n, perLine));
        out.height = float(lines) * request.size;
        out.lineHeight = request.size;
        out.halfLeading = 2;
        out.multiline = lines > 1 ? 1 : 0;
        out.atlas = RHI::TextureHandle(77);
        return true;
    }
    Vec2 LayoutScratch(const TextLayoutRequest& request) override
    {
        TextLayout layout;
        Layout(request, layout);
        return {layout.width, layout.height};
    }
    float GetLineHeight(uint64_t, float pixelSize) override { return pixelSize; }
    bool GetFaceInfo(uint64_t, FaceInfo&) override { return false; }
    bool GetAtlas(AtlasInfo&) override { return false; }
    uint32_t GetAtlasRevision() override { return 1; }
    uint32_t GetGeneration() override { return 1; }
    FontStats GetStats() override { return {}; }
    void ResetStats() override {}
};

// Every icon is a 10 x 10 square of texture 55.
class SquareIconSystem final : public IVectorIconSystem
{
public:
    bool GetIcon(const IconRequest&, IconImage& out) override
    {
        out.texture = RHI::TextureHandle(55);
        out.uv[0] = 0.5f, out.uv[1] = 0.25f, out.uv[2] = 0.125f, out.uv[3] = 0.125f;
        out.size = {10, 10};
        return true;
    }
    Vec2 MeasureIcon(uint64_t, float) override { return {10, 10}; }
    void NextFrame() override {}
    IconStats GetStats() const override { return {}; }
    bool GetAtlas(AtlasInfo&) const override { return false; }
};

struct PaintFixture : ::testing::Test
{
    CellFontSystem fonts;
    SquareIconSystem icons;
    Context context;
    RenderList list;

    void SetUp() override { Create(1.0f); }
    void TearDown() override { SetManualClock(false); }
    void Create(float scale)
    {
        ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        settings.scale = scale;
        Context::Create(context, settings, &fonts, &icons);
    }
    ElementHandle Add(ElementHandle parent, std::string_view declarations)
    {
        const ElementHandle element = context.CreateElement();
        context.AppendChild(parent, element);
        ApplyDeclarations(context, element, declarations);
        return element;
    }
    ElementHandle Box(float x, float y, float w, float h, std::string_view extra = "",
                      ElementHandle parent = ElementHandle{})
    {
        const std::string style = "position: absolute; left: " + std::to_string(x) + "px; top: " +
                                  std::to_string(y) + "px; width: " + std::to_string(w) + "px; height: " +
                                  std::to_string(h) + "px; " + std::string(extra);
        return Add(context.IsValid(parent) ? parent : context.GetRoot(), style);
    }
    void Paint()
    {
        context.Update();
        context.Paint(list);
    }
    std::vector<uint8_t> Kinds() const
    {
        std::vector<uint8_t> kinds;
        for (const RenderCommand& c : list.commands)
            kinds.push_back(c.kind);
        return kinds;
    }
    const RenderInstance& Instance(size_t i) const { return list.instances.at(i); }
    // Instances in draw order after sorting.
    std::vector<const RenderInstance*> Drawn() const
    {
        std::vector<const RenderInstance*> drawn;
        for (const RenderCommand& c : list.commands)
            if (c.kind == 0)
                for (uint32_t i = 0; i < c.instanceCount; ++i)
                    drawn.push_back(&list.instances[c.firstInstance + i]);
        return drawn;
    }
};

PaintScope MakeScope(RenderList& list, LayoutRect* bounds)
{
    PaintScope scope;
    scope.list = &list;
    scope.bounds = bounds;
    scope.clip = {0, 0, 1000, 1000};
    return scope;
}

// --- Quads, primitives and batching ---

TEST(PainterQuads, SnappingAndRotation)
{
    RenderList list;
    LayoutRect bounds{0, 0, -1, -1};
    QuadDesc snapped;
    snapped.rect = {10.5f, 3.2f, 10.2f, 4.6f};
    snapped.snap = 1;
    list.AddQuad(&bounds, snapped, 0.5f, 0, {0, 0, 100, 100}, kNoRadii);
    const RenderInstance& a = list.instances[0];
    EXPECT_EQ(a.position[0], 11);
    EXPECT_EQ(a.size[0], 10); // floor(20.7 + 0.5) - 11
    EXPECT_EQ(a.position[1], 3);
    EXPECT_EQ(a.size[1], 5);
    EXPECT_FLOAT_EQ(a.color[3], 0.5f);
    EXPECT_EQ(bounds.x, 11);
    EXPECT_EQ(bounds.width, 10);

    QuadDesc rotated;
    rotated.rect = {0, 0, 100, 20};
    rotated.snap = 1;
    rotated.angle = kPi / 2;
    list.AddQuad(&bounds, rotated, 1, 0, {0, 0, 100, 100}, kNoRadii);
    const RenderInstance& b = list.instances[1];
    EXPECT_NEAR(b.size[0], 22, 1e-3);
    EXPECT_NEAR(b.size[1], 102, 1e-3);
    EXPECT_NEAR(b.position[0] + b.size[0] / 2, 50, 1e-3); // same centre
    EXPECT_NEAR(b.position[1] + b.size[1] / 2, 10, 1e-3);
    EXPECT_EQ(b.flags, InstanceFlags::Rotated | InstanceFlags::ShapeRect);
    EXPECT_EQ(b.aux[2], 100);
    EXPECT_EQ(b.aux[3], 20);
    static_assert(sizeof(RenderInstance) == 128);
}

TEST(PainterQuads, FlagsFromTheDescription)
{
    const LayoutRect shape{1, 2, 3, 4};
    const LayoutRect emptyInner{0, 0, 0, 5};
    const RadialFillParams radial{1, 2, 3, 4};
    struct Case
    {
        const char* name;
        void (*fill)(QuadDesc&, const LayoutRect*, const LayoutRect*, const RadialFillParams*);
        uint32_t flags;
    };
    const Case cases[] = {
        {"vertical gradient", [](QuadDesc& d, auto, auto, auto) { d.hasGradient = 1, d.gradientX = 0.2f, d.gradientY = -1, d.smoothRamp = 1; },
         InstanceFlags::SmoothRamp | InstanceFlags::VerticalGradient},
        {"horizontal gradient", [](QuadDesc& d, auto, auto, auto) { d.hasGradient = 1, d.gradientX = 1, d.gradientY = 1; }, 0},
        {"shape wins over inner", [](QuadDesc& d, const LayoutRect* s, auto, auto) { d.shape = s, d.inner = s; },
         InstanceFlags::ShapeRect},
        {"empty inner: no ring", [](QuadDesc& d, auto, const LayoutRect* e, auto) { d.inner = e; }, 0},
        {"radial", [](QuadDesc& d, auto, auto, const RadialFillParams* r) { d.radial = r; }, InstanceFlags::RadialFill},
        {"unsnapped rotated", [](QuadDesc& d, auto, auto, auto) { d.unsnapped = 1, d.angle = 0.5f; },
         InstanceFlags::Rotated | InstanceFlags::ShapeRect},
    };
    for (const Case& c : cases)
    {
        RenderList list;
        QuadDesc desc;
        desc.rect = {0, 0, 10, 10};
        desc.color = {1, 0, 0, 0.8f};
        desc.color2 = {0, 0, 1, 0.4f};
        c.fill(desc, &shape, &emptyInner, &radial);
        list.AddQuad(nullptr, desc, 0.5f, 0, {0, 0, 10, 10}, kNoRadii);
        const RenderInstance& instance = list.instances[0];
        EXPECT_EQ(instance.flags, c.flags) << c.name;
        if (desc.hasGradient != 0)
        {
            EXPECT_FLOAT_EQ(instance.color2[3], 0.2f) << c.name; // the end colour takes the opacity too
        }
    }
}

TEST(PainterQuads, BatchingSplitsOnTexture)
{
    RenderList list;
    LayoutRect bounds{};
    PaintScope scope = MakeScope(list, &bounds);
    const float uv[4] = {0, 0, 1, 1};
    scope.FillRect({0, 0, 10, 10}, {1, 0, 0, 1}, kNoRadii, 0);
    scope.FillRect({10, 0, 10, 10}, {1, 0, 0, 1}, kNoRadii, 0);
    ASSERT_EQ(list.commands.size(), 1u);
    EXPECT_EQ(list.commands[0].instanceCount, 2u);

    list.Clear();
    scope.FillRect({0, 0, 10, 10}, {1, 0, 0, 1}, kNoRadii, 0);
    scope.DrawImage({0, 0, 10, 10}, 9, uv, {1, 1, 1, 1}, 0, kNoRadii, 0);
    scope.FillRect({0, 0, 10, 10}, {1, 0, 0, 1}, kNoRadii, 0);
    ASSERT_EQ(list.commands.size(), 3u);
    EXPECT_EQ(list.commands[1].texture, 9u);

    // Modes: premultiplied, and coverage forcing the nearest sampler.
    list.Clear();
    scope.DrawImage({0, 0, 10, 10}, 9, uv, {1, 1, 1, 1}, 4, kNoRadii, 1);
    scope.DrawImage({0, 0, 10, 10}, 9, uv, {1, 1, 1, 1}, 4, kNoRadii, 2);
    EXPECT_EQ(list.instances[0].flags, InstanceFlags::Premultiplied);
    EXPECT_EQ(list.commands[0].sampler, 4);
    EXPECT_EQ(list.instances[1].flags, InstanceFlags::Coverage);
    EXPECT_EQ(list.commands[1].sampler, UISampler::NearestClamp);

    // A scope that does not snap marks its quads, except rotated ones.
    list.Clear();
    scope.SetSnap(false);
    scope.FillRect({0.5f, 0, 10, 10}, {1, 0, 0, 1}, kNoRadii, 0);
    scope.DrawLine({0, 0}, {10, 10}, 2, {1, 1, 1, 1}, false);
    EXPECT_EQ(list.instances[0].flags, InstanceFlags::Unsnapped);
    EXPECT_EQ(list.instances[0].position[0], 0.5f);
    EXPECT_EQ(list.instances[1].flags & InstanceFlags::Unsnapped, 0u);
}

TEST(PainterQuads, LinesAndStrokes)
{
    RenderList list;
    LayoutRect bounds{};
    PaintScope scope = MakeScope(list, &bounds);
    scope.DrawLine({5, 5}, {5, 5}, 2, {1, 1, 1, 1}, true);
    scope.DrawLine({0, 0}, {10, 0}, 0, {1, 1, 1, 1}, true);
    EXPECT_TRUE(list.instances.empty());
    scope.DrawLine({0, 10}, {0, 40}, 4, {1, 1, 1, 1}, true); // vertical, round caps: length 34
    ASSERT_EQ(list.instances.size(), 1u);
    const RenderInstance& line = list.instances[0];
    EXPECT_FLOAT_EQ(line.aux[2], 34);
    EXPECT_FLOAT_EQ(line.aux[3], 4);
    EXPECT_FLOAT_EQ(line.radii[0], 2);
    EXPECT_FLOAT_EQ(line.angle, kPi / 2);

    struct Case
    {
        float widths[4];
        float radii[4];
        bool ring;
        float inner[4];
    };
    const Case cases[] = {
        {{2, 4, 6, 8}, {10, 10, 10, 10}, true, {7, 5, 3, 5}},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, true, {0, 0, 0, 0}},
        {{30, 30, 30, 30}, {5, 5, 5, 5}, false, {}}, // wider than the box: a filled rectangle
    };
    for (const Case& c : cases)
    {
        list.Clear();
        scope.StrokeRect({0, 0, 40, 40}, c.widths, {1, 1, 1, 1}, c.radii);
        ASSERT_EQ(list.instances.size(), 1u);
        const RenderInstance& stroke = list.instances[0];
        EXPECT_EQ((stroke.flags & InstanceFlags::Ring) != 0, c.ring);
        for (int i = 0; c.ring && i < 4; ++i)
            EXPECT_FLOAT_EQ(stroke.color2[i], c.inner[i]) << i;
    }
    list.Clear();
    scope.StrokeRect({0, 0, 40, 40}, kNoRadii, {1, 1, 1, 1}, kNoRadii);
    const float widths[4] = {1, 1, 1, 1};
    scope.StrokeRect({0, 0, 0.2f, 40}, widths, {1, 1, 1, 1}, kNoRadii); // snaps to nothing
    EXPECT_TRUE(list.instances.empty());
}

// --- The sort ---

RenderCommand Command(uint8_t kind, int32_t layer, uint64_t texture = 0, uint32_t first = 0)
{
    RenderCommand c;
    c.kind = kind;
    c.layer = layer;
    c.texture = texture;
    c.firstInstance = first;
    c.instanceCount = kind == 0 ? 1 : 0;
    return c;
}

TEST(PainterSort, GroupsNeverMix)
{
    std::pmr::vector<RenderCommand> commands;
    commands.push_back(Command(0, 2, 0, 0));                   // a: key 2
    commands.push_back(Command(1, 0));                         // layer group, key 0
    commands.push_back(Command(0, 3, 0, 1));                   //   inside: key 3
    commands.push_back(Command(0, -1, 0, 2));                  //   inside: key -1, sorts first inside
    commands.push_back(Command(2, 0));                         //
    commands.push_back(Command(0, 0, kLayerTexture, 3));       // composite travels with its layer
    commands.push_back(Command(3, 1));                         // shadow group, key 1
    commands.push_back(Command(0, 1, kShadowAtlasTexture, 4)); //   atlas draw stays first
    commands.push_back(Command(0, 5, 0, 5));
    commands.push_back(Command(0, -4, 0, 6));
    commands.push_back(Command(4, 1));
    commands.push_back(Command(0, 2, 0, 7)); // equal key to a: keeps paint order after it
    ASSERT_TRUE(SortRenderCommands(commands, 0, commands.size()));
    std::vector<std::pair<uint8_t, uint32_t>> order;
    for (const RenderCommand& c : commands)
        order.emplace_back(c.kind, c.kind == 0 ? c.firstInstance : 99);
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {
        {1, 99}, {0, 2}, {0, 1}, {2, 99}, {0, 3}, {3, 99}, {0, 4}, {0, 6}, {0, 5}, {4, 99}, {0, 0}, {0, 7}};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(SortRenderCommands(commands, 0, commands.size())); // already in order
}

// --- Element painting ---

TEST_F(PaintFixture, OpacityLayerOnlyWithChildren)
{
    const ElementHandle alone = Box(0, 0, 50, 50, "background-color: #ff0000; opacity: 0.5");
    Paint();
    EXPECT_EQ(Kinds(), (std::vector<uint8_t>{0}));
    EXPECT_FLOAT_EQ(Instance(0).color[3], 0.5f);

    Box(5, 5, 10, 10, "background-color: #00ff00", alone);
    Paint();
    EXPECT_EQ(Kinds(), (std::vector<uint8_t>{1, 0, 2, 0}));
    EXPECT_FLOAT_EQ(Instance(0).color[3], 1.0f); // inside the layer at full alpha
    EXPECT_FLOAT_EQ(Instance(1).color[3], 1.0f);
    const RenderCommand& composite = list.commands[3];
    EXPECT_EQ(composite.texture, kLayerTexture);
    EXPECT_FLOAT_EQ(Instance(composite.firstInstance).color[3], 0.5f);
    EXPECT_EQ(Instance(composite.firstInstance).flags, InstanceFlags::Premultiplied);
}

TEST_F(PaintFixture, LayerKeysAddUpAndSaturate)
{
    const ElementHandle parent = Box(0, 0, 50, 50, "background-color: #ff0000; z-index: 2");
    Box(0, 0, 10, 10, "background-color: #00ff00; z-index: 5", parent);
    const ElementHandle behind = Box(0, 0, 10, 10, "background-color: #0000ff; z-index: -1");
    const ElementHandle huge = Box(0, 0, 10, 10, "background-color: #0000ff; z-index: 2000000000");
    Box(0, 0, 5, 5, "background-color: #0000ff; z-index: 2000000000", huge);
    const ElementHandle low = Box(0, 0, 10, 10, "background-color: #0000ff; z-index: -2000000000");
    Box(0, 0, 5, 5, "background-color: #0000ff; z-index: -2000000000", low);
    (void)behind;
    Paint();
    std::vector<int32_t> keys;
    for (const RenderCommand& c : list.commands)
        keys.push_back(c.layer);
    EXPECT_EQ(keys, (std::vector<int32_t>{INT32_MIN, -2000000000, -1, 2, 7, 2000000000, INT32_MAX}));
}

TEST_F(PaintFixture, BordersRoundToWholePixels)
{
    Box(10, 10, 40, 30, "border-width: 0.4px 0px 2.6px 1px; border-color: #ffffff");
    Paint();
    ASSERT_EQ(list.instances.size(), 1u);
    const RenderInstance& ring = Instance(0);
    EXPECT_EQ(ring.flags, InstanceFlags::Ring);
    EXPECT_EQ(ring.aux[0], 11); // left 1 px
    EXPECT_EQ(ring.aux[1], 11); // top 0.4 becomes 1 px
    EXPECT_EQ(ring.aux[2], 40 - 1 - 0);
    EXPECT_EQ(ring.aux[3], 30 - 1 - 3);
}

TEST_F(PaintFixture, RotatedElementCompositesItsLayer)
{
    Box(100, 100, 100, 20, "background-color: #ff0000; rotate: 90deg");
    Paint();
    EXPECT_EQ(Kinds(), (std::vector<uint8_t>{1, 0, 2, 0}));
    EXPECT_EQ(std::vector<float>(list.commands[0].rect, list.commands[0].rect + 4),
              (std::vector<float>{98, 98, 104, 24}));
    const RenderInstance& composite = Instance(list.commands[3].firstInstance);
    EXPECT_EQ(composite.flags, InstanceFlags::Rotated | InstanceFlags::Premultiplied);
    EXPECT_EQ(composite.size[0], 104);
    EXPECT_EQ(composite.size[1], 24);
    // The cached bounds are the rotated layer: tall, not wide.
    const HitBounds& cached = context.state->hitData[context.state->nodes[context.GetRoot().index].firstChild];
    EXPECT_NEAR(cached.width, 24, 1e-3);
    EXPECT_NEAR(cached.height, 104, 1e-3);
}

// Fault: measuring, arranging and painting went one call deeper per level, so a chain built in code
// overflowed an 8 MB stack while painting at 5,000 to 7,000 levels and while measuring at about 20,000.
TEST_F(PaintFixture, DeepChainLaysOutAndPaintsWithoutExhaustingTheStack)
{
    // Built from the leaf up, so that each link marks a short ancestor chain. A rotated level and an opacity
    // level on the way down put both kinds of layer among the frames.
    constexpr int kDepth = 30000;
    const ElementHandle leaf = context.CreateElement();
    ApplyDeclarations(context, leaf, "background-color: #ff0000; width: 10px");
    ElementHandle top = leaf;
    for (int level = kDepth - 1; level > 0; --level)
    {
        const ElementHandle parent = context.CreateElement();
        context.AppendChild(parent, top);
        if (level == 100)
            ApplyDeclarations(context, parent, "rotate: 90deg");
        else if (level == 200)
            ApplyDeclarations(context, parent, "opacity: 0.5");
        else if (level % 1000 == 0)
            ApplyDeclarations(context, parent, "background-color: #00ff00");
        top = parent;
    }
    context.AppendChild(context.GetRoot(), top);
    Paint();
    // Every level stretches to the viewport's height in the root's row; the leaf keeps its own width.
    EXPECT_EQ(context.GetLayout(leaf).border.height, 600);
    EXPECT_EQ(context.GetLayout(leaf).border.width, 10);
    EXPECT_EQ(context.GetPaintStats().elementsPainted, uint64_t(kDepth) + 1);
    const std::vector<uint8_t> kinds = Kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), uint8_t(1)), 2); // the two layers
    // A change at the leaf lays the chain out again and repaints it.
    ApplyDeclarations(context, leaf, "background-color: #ff0000; width: 20px");
    Paint();
    EXPECT_EQ(context.GetLayout(leaf).border.width, 20);
    context.DestroyChildren(context.GetRoot());
    EXPECT_EQ(context.GetElementCount(), 0u);
}

TEST_F(PaintFixture, CullingUsesLastPaintedBounds)
{
    const ElementHandle parent = Box(0, 0, 100, 100, "overflow: hidden");
    const ElementHandle child = Box(10, 10, 20, 20, "background-color: #ff0000", parent);
    Paint();
    ASSERT_EQ(list.instances.size(), 1u);
    // Painted bounds from an earlier frame that lie outside the clip: skipped.
    context.state->hitData[child.index] = HitBounds{500, 500, 10, 10};
    context.Paint(list);
    EXPECT_TRUE(list.instances.empty());
    EXPECT_EQ(context.GetPaintStats().elementsCulled, 1u);
    // Placed again by the layout: painted in the next paint.
    ApplyDeclarations(context, child, "left: 12px");
    Paint();
    EXPECT_EQ(list.instances.size(), 1u);
}

TEST_F(PaintFixture, MatchedCornersLeaveRoundingToTheLayer)
{
    const ElementHandle parent = Box(0, 0, 100, 100, "overflow: hidden; border-radius: 10px; background-color: #222222");
    Box(0, 0, 50, 50, "border-radius: 10px; background-color: #ff0000", parent);
    Paint();
    const std::vector<uint8_t> kinds = Kinds();
    ASSERT_EQ(kinds, (std::vector<uint8_t>{1, 0, 2, 0})); // both backgrounds inside the rounded layer
    const RenderInstance& child = Instance(1);
    EXPECT_EQ(child.radii[0], 0); // the parent's layer composite rounds this corner
    EXPECT_EQ(child.radii[1], 10);
    EXPECT_EQ(child.radii[2], 10);
    const RenderInstance& composite = Instance(list.commands[3].firstInstance);
    EXPECT_EQ(composite.radii[0], 10);
}

TEST_F(PaintFixture, BoxShadowsOutsideAndInside)
{
    const ElementHandle outer =
        Box(50, 50, 40, 20, "overflow: hidden; box-shadow: 3px 4px 5px 2px #000000ff, inset 0px 2px 0px 0px #ff0000ff; "
                            "background-color: #ffffff");
    Box(0, 0, 5, 5, "background-color: #00ff00", outer);
    Paint();
    ASSERT_GE(list.instances.size(), 3u);
    const RenderInstance& shadow = Instance(0);
    EXPECT_EQ(shadow.flags, InstanceFlags::ShapeRect | InstanceFlags::SmoothRamp);
    EXPECT_EQ(std::vector<float>(shadow.aux, shadow.aux + 4), (std::vector<float>{51, 52, 44, 24}));
    EXPECT_EQ(shadow.position[0], 46);
    EXPECT_EQ(shadow.size[0], 54);
    // The element clips its children, yet its outer shadow keeps the incoming clip.
    EXPECT_LT(shadow.clip[0], 0);
    const RenderInstance& inset = Instance(2);
    EXPECT_EQ(inset.flags, InstanceFlags::Ring);
    EXPECT_EQ(std::vector<float>(inset.aux, inset.aux + 4), (std::vector<float>{50, 52, 40, 20}));
}

TEST_F(PaintFixture, PaintCallbackDrawsInTheElementsLayer)
{
    const ElementHandle element = Box(10.4f, 10, 20, 20, "z-index: 3; opacity: 0.5");
    context.GetHandlers(element).onPaint = [](Context&, ElementHandle, PaintScope& scope) {
        EXPECT_EQ(scope.layer, 3);
        scope.FillRect({10.6f, 10, 5, 5}, {1, 1, 1, 1}, kNoRadii, 0);
    };
    Paint();
    ASSERT_EQ(list.instances.size(), 1u);
    EXPECT_EQ(Instance(0).position[0], 11);
    EXPECT_FLOAT_EQ(Instance(0).color[3], 0.5f);
}

// A paint callback may change the tree: the sibling after an element is looked up once the element is painted.
TEST_F(PaintFixture, PaintCallbackRemovingTheNextSiblingLeavesItUnpainted)
{
    const ElementHandle element = Box(0, 0, 20, 20);
    const ElementHandle next = Box(30, 0, 20, 20, "background-color: #ff0000");
    Box(60, 0, 20, 20, "background-color: #00ff00");
    Paint();
    ASSERT_EQ(list.instances.size(), 2u);
    context.GetHandlers(element).onPaint = [next](Context& ui, ElementHandle, PaintScope&) { ui.DestroyElement(next); };
    context.Paint(list);
    ASSERT_EQ(list.instances.size(), 1u);
    EXPECT_EQ(Instance(0).position[0], 60);
}

// The painter runs a paint callback in place of copying it, so what the callback does to its own slot while
// it runs must hold: kept, it runs again next frame; cleared or replaced, the change stays; destroying its
// element leaves nothing to restore. The closure's captured state lives exactly as long as the slot holds it.
TEST_F(PaintFixture, PaintCallbackKeepsWhatItDoesToItsOwnSlot)
{
    enum class Action { Keep, Clear, Replace, DestroySelf };
    struct Case
    {
        Action action;
        int firstRuns, replacementRuns;
    };
    const Case cases[] = {{Action::Keep, 3, 0}, {Action::Clear, 1, 0}, {Action::Replace, 1, 2},
                          {Action::DestroySelf, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.action));
        const ElementHandle element = Box(0, 0, 20, 20);
        int firstRuns = 0, replacementRuns = 0;
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> captured = token;
        context.GetHandlers(element).onPaint = [token, action = c.action, &firstRuns, &replacementRuns](
                                                   Context& ui, ElementHandle self, PaintScope&) {
            ++firstRuns;
            if (action == Action::Clear)
                ui.GetHandlers(self).onPaint = nullptr;
            else if (action == Action::Replace)
                ui.GetHandlers(self).onPaint = [&replacementRuns](Context&, ElementHandle, PaintScope&) {
                    ++replacementRuns;
                };
            else if (action == Action::DestroySelf)
                ui.DestroyElement(self);
        };
        token.reset();
        for (int frame = 0; frame < 3; ++frame)
            Paint();
        EXPECT_EQ(firstRuns, c.firstRuns);
        EXPECT_EQ(replacementRuns, c.replacementRuns);
        if (c.action != Action::DestroySelf)
        {
            EXPECT_EQ(captured.expired(), c.action != Action::Keep);
        }
        if (context.IsValid(element))
            context.DestroyElement(element);
    }
}

// Every Context::Paint is a pass of its own: all the callbacks of one pass see one number, the next pass another,
// a paint nested in a callback a third, after which the outer pass's number is back; outside a paint, 0.
TEST_F(PaintFixture, PaintCallbacksSeeTheirPassNumber)
{
    Context inner;
    ContextSettings settings;
    settings.viewportWidth = 100;
    settings.viewportHeight = 100;
    Context::Create(inner, settings, &fonts, &icons);
    RenderList innerList;
    std::vector<uint64_t> seen;
    const ElementHandle innerBox = inner.CreateElement();
    inner.AppendChild(inner.GetRoot(), innerBox);
    ApplyDeclarations(inner, innerBox, "position: absolute; left: 0px; top: 0px; width: 10px; height: 10px");
    inner.Update();
    inner.GetHandlers(innerBox).onPaint = [&seen](Context&, ElementHandle, PaintScope&) {
        seen.push_back(GetPaintPass());
    };
    const auto record = [&seen](Context&, ElementHandle, PaintScope&) { seen.push_back(GetPaintPass()); };
    context.GetHandlers(Box(0, 0, 10, 10)).onPaint = record;
    context.GetHandlers(Box(20, 0, 10, 10)).onPaint = [&](Context&, ElementHandle, PaintScope&) {
        inner.Paint(innerList);
        seen.push_back(GetPaintPass());
    };
    context.GetHandlers(Box(40, 0, 10, 10)).onPaint = record;

    EXPECT_EQ(GetPaintPass(), 0u);
    Paint();
    EXPECT_EQ(GetPaintPass(), 0u);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0], 0u);
    EXPECT_NE(seen[1], seen[0]); // the nested pass
    EXPECT_NE(seen[1], 0u);
    EXPECT_EQ(seen[2], seen[0]); // back in the outer pass
    EXPECT_EQ(seen[3], seen[0]);
    const uint64_t first = seen[0];
    seen.clear();
    context.Paint(list);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0], first);
    EXPECT_EQ(seen[3], seen[0]);
    Context::Destroy(inner);
}

// --- Drop shadows ---

TEST_F(PaintFixture, DropShadowTilesAndOffsets)
{
    struct Case
    {
        const char* filter;
        int tileW, tileH;
        float quadX;
        int atlas;
    };
    const Case cases[] = {
        {"drop-shadow(0px 0px 8px #000000)", 112, 52, 20 - 6, 128},
        {"drop-shadow(0.3px 0px 0px #000000)", 104, 44, 20 - 2 + 1, 128},
        {"drop-shadow(-0.3px 0px 0px #000000)", 104, 44, 20 - 2 - 1, 128},
        {"drop-shadow(0px 0px 200px #000000)", 100 + 68, 40 + 68, 20 - 34, 256}, // blur capped at 64
    };
    for (const Case& c : cases)
    {
        Context::Destroy(context);
        Create(1.0f);
        Box(20, 20, 100, 40, std::string("background-color: #ff0000; filter: ") + c.filter);
        Paint();
        ASSERT_EQ(list.shadowRequests.size(), 1u) << c.filter;
        const ShadowRequest& request = list.shadowRequests[0];
        EXPECT_EQ(request.tileWidth, c.tileW) << c.filter;
        EXPECT_EQ(request.tileHeight, c.tileH) << c.filter;
        EXPECT_EQ(list.shadowAtlasSize[0], c.atlas) << c.filter;
        ASSERT_EQ(Kinds(), (std::vector<uint8_t>{3, 0, 0, 4})) << c.filter;
        const RenderInstance& sample = Instance(list.commands[1].firstInstance);
        EXPECT_EQ(list.commands[1].texture, kShadowAtlasTexture);
        EXPECT_EQ(sample.position[0], c.quadX) << c.filter;
        EXPECT_FLOAT_EQ(sample.aux[2], float(c.tileW) / float(c.atlas)) << c.filter; // UVs
    }
}

TEST_F(PaintFixture, DropShadowPackingAndFullAtlas)
{
    // Content 1396 and 596 wide (margin 2) give tiles 1400 and 600: one shelf; a 100 px tile starts the next.
    Box(0, 0, 1396, 10, "background-color: #ff0000; filter: drop-shadow(0px 0px 0px #000000)");
    Box(0, 20, 596, 10, "background-color: #ff0000; filter: drop-shadow(0px 0px 0px #000000)");
    Box(0, 40, 96, 10, "background-color: #ff0000; filter: drop-shadow(0px 0px 0px #000000)");
    Box(0, 60, 2100, 10, "background-color: #ff0000; filter: drop-shadow(0px 0px 0px #000000)");
    context.SetViewportSize(3000, 600);
    Testing::ScopedLogCapture capture;
    Paint();
    ASSERT_EQ(list.shadowRequests.size(), 4u);
    EXPECT_EQ(list.shadowRequests[1].atlasX, 1400);
    EXPECT_EQ(list.shadowRequests[1].atlasY, 0);
    EXPECT_EQ(list.shadowRequests[2].atlasX, 0);
    EXPECT_EQ(list.shadowRequests[2].atlasY, 14);
    EXPECT_EQ(list.shadowRequests[3].tileWidth, 0);
    Paint();
    int warnings = 0;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        warnings += record.Message == "drop shadow: the 2048 px shadow atlas is full (no shadow this frame)";
    EXPECT_EQ(warnings, 1); // the only full atlas of this process: warned once over two frames
    EXPECT_EQ(list.shadowAtlasSize[0], 2048);
    EXPECT_EQ(list.shadowAtlasSize[1], 128);
}

TEST_F(PaintFixture, DropShadowAlphaFollowsTheOpacityLayer)
{
    const ElementHandle group =
        Box(0, 0, 40, 40, "opacity: 0.5; background-color: #ff0000; filter: drop-shadow(2px 2px 0px #000000)");
    Paint();
    EXPECT_FLOAT_EQ(Instance(0).color[3], 1.0f); // the faded coverage carries the opacity
    Box(0, 0, 5, 5, "background-color: #00ff00", group);
    Paint();
    EXPECT_FLOAT_EQ(Instance(0).color[3], 0.5f);
}

// --- Text ---

TEST_F(PaintFixture, CaretBlinksAndScales)
{
    struct Case
    {
        float scale;
        double time;
        bool visible;
        float width;
    };
    const Case cases[] = {{1, 0.3, true, 1}, {1, 0.7, false, 0}, {1, 1.2, true, 1}, {2, 0.1, true, 2},
                          {1.4f, 0.1, true, 1}};
    for (const Case& c : cases)
    {
        Context::Destroy(context);
        Create(c.scale);
        const ElementHandle field = Box(10, 10, 100, 20, "font-size: 10px");
        context.SetEditable(field, true);
        context.SetText(field, "");
        Paint();
        EXPECT_TRUE(list.instances.empty()); // empty and not focused: nothing
        context.state->focused = field.index;
        SetManualClock(true);
        context.state->caretActivityTime = GetRealSeconds();
        AdvanceClock(c.time);
        Paint();
        ASSERT_EQ(list.instances.size(), c.visible ? 1u : 0u) << c.time;
        if (c.visible)
        {
            EXPECT_EQ(Instance(0).size[0], c.width) << c.scale;
        }
        SetManualClock(false);
    }
}

TEST_F(PaintFixture, SelectionAcrossThreeLines)
{
    fonts.perLine = 4;
    const ElementHandle field = Box(0, 0, 200, 100, "font-size: 10px");
    context.SetEditable(field, true);
    context.SetMultiLine(field, true);
    context.SetText(field, "abcdefghijkl");
    context.state->focused = field.index;
    EditState& edit = context.state->editStates[context.state->nodes[field.index].editIndex];
    edit.anchor = 1;
    edit.caret = 10;
    Paint();
    std::vector<std::vector<float>> highlights;
    for (const RenderInstance& instance : list.instances)
        if (instance.color[2] == 0.8f)
            highlights.push_back({instance.position[0], instance.position[1], instance.size[0]});
    const Vec2 origin = context.GetTextOrigin(field.index);
    EXPECT_EQ(highlights, (std::vector<std::vector<float>>{{origin.x + 5, origin.y, 15},
                                                           {origin.x, origin.y + 10, 20},
                                                           {origin.x, origin.y + 20, 10}}));
}

TEST_F(PaintFixture, TextLayersHighlightOutlineGlyphDecoration)
{
    const ElementHandle label = Box(0, 0, 200, 20, "font-size: 10px; text-outline-width: 1px; color: #00ff00");
    context.SetText(label, "#a");
    Paint();
    // highlight, two outlines, two glyphs, underline
    ASSERT_EQ(list.instances.size(), 6u);
    EXPECT_EQ(Instance(0).flags, 0u);
    EXPECT_EQ(Instance(0).color[3], 0); // no paint: transparent highlight
    EXPECT_EQ(Instance(1).color[1], 0); // outline black
    EXPECT_EQ(Instance(1).flags, InstanceFlags::Coverage);
    EXPECT_EQ(Instance(3).color[1], 1); // fill green
    EXPECT_EQ(Instance(5).color[1], 1); // underline in the text colour
    EXPECT_EQ(list.commands[1].texture, 77u);
    EXPECT_EQ(list.commands[1].sampler, UISampler::NearestClamp);
}

// --- Images and icons ---

struct ImageFixture : PaintFixture
{
    TextureAsset texture;
    void SetUp() override
    {
        PaintFixture::SetUp();
        texture.width = 100;
        texture.height = 50;
        texture.gpuTexture = RHI::TextureHandle(5);
        texture.importSettings.filter = 1;
    }
    ElementHandle Image(float w, float h, uint8_t mode, uint8_t fillMethod = 0, uint8_t origin = 0, float amount = 1)
    {
        const ElementHandle element = Box(0, 0, w, h);
        ImageDesc desc;
        desc.texture = texture.GetHandle();
        desc.scaleMode = mode;
        desc.fillMethod = fillMethod;
        desc.fillOrigin = origin;
        desc.fillAmount = amount;
        context.SetImage(element, desc);
        return element;
    }
};

TEST_F(ImageFixture, FitsAndFills)
{
    struct Case
    {
        uint8_t mode, method, origin;
        float amount;
        std::vector<float> quad; // x y w h, empty: nothing drawn
        std::vector<float> uv;
    };
    const Case cases[] = {
        {2, 0, 0, 1, {0, 50, 200, 100}, {0, 0, 1, 1}},          // scale to fit
        {1, 0, 0, 1, {0, 0, 200, 200}, {0.25f, 0, 0.5f, 1}},    // scale and crop: the centred 50 x 50 texels
        {0, 1, 1, 0.25f, {150, 0, 50, 200}, {0.75f, 0, 0.25f, 1}}, // horizontal from the right
        {0, 2, 3, 0.5f, {0, 100, 200, 100}, {0, 0.5f, 1, 0.5f}},   // vertical from the bottom
        {0, 1, 0, 0, {}, {}},                                       // nothing to show
    };
    for (const Case& c : cases)
    {
        Context::Destroy(context);
        Create(1.0f);
        Image(200, 200, c.mode, c.method, c.origin, c.amount);
        Paint();
        ASSERT_EQ(list.instances.size(), c.quad.empty() ? 0u : 1u) << int(c.mode) << int(c.method);
        if (c.quad.empty())
            continue;
        const RenderInstance& q = Instance(0);
        EXPECT_EQ(std::vector<float>(q.position, q.position + 2), std::vector<float>(c.quad.begin(), c.quad.begin() + 2));
        EXPECT_EQ(std::vector<float>(q.size, q.size + 2), std::vector<float>(c.quad.begin() + 2, c.quad.end()));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q.aux[i], c.uv[size_t(i)], 1e-6) << int(c.mode) << " uv " << i;
        EXPECT_EQ(q.flags, 0u);
        EXPECT_EQ(list.commands[0].sampler, UISampler::BilinearClamp);
    }
}

TEST(PainterImages, RadialFillAngles)
{
    const LayoutRect r{10, 20, 100, 50};
    struct Case
    {
        uint8_t method, origin;
        bool clockwise;
        float pivotX, pivotY, start, sweep;
    };
    const Case cases[] = {
        {3, 4, true, 10, 20, 0, kPi / 4},           // radial 90 from the top-left corner
        {3, 7, false, 110, 70, 1.5f * kPi, -kPi / 4},
        {4, 2, true, 60, 20, 0, kPi / 2},           // radial 180 from the top edge
        {4, 1, false, 110, 45, 1.5f * kPi, -kPi / 2},
        {5, 0, true, 60, 45, kPi, kPi},             // radial 360 from the left
        {5, 3, false, 60, 45, kPi / 2, -kPi},
    };
    for (const Case& c : cases)
    {
        const RadialFillParams p = ComputeRadialFill(c.method, c.origin, 0.5f, c.clockwise, r);
        EXPECT_FLOAT_EQ(p.pivotX, c.pivotX) << int(c.method) << int(c.origin);
        EXPECT_FLOAT_EQ(p.pivotY, c.pivotY) << int(c.method) << int(c.origin);
        EXPECT_NEAR(p.start, c.start, 1e-5) << int(c.method) << int(c.origin);
        EXPECT_NEAR(p.sweep, c.sweep, 1e-5) << int(c.method) << int(c.origin);
    }
}

TEST_F(ImageFixture, RadialFillMarksEveryQuad)
{
    Image(200, 200, 0, 5, 0, 0.5f);
    Paint();
    ASSERT_EQ(list.instances.size(), 1u);
    EXPECT_EQ(Instance(0).flags, InstanceFlags::RadialFill);
    EXPECT_FLOAT_EQ(Instance(0).color2[3], kPi);
}

TEST(PainterImages, SliceSpans)
{
    std::vector<SliceSpan> spans;
    // Narrower than its borders: both shrink in proportion and no middle remains.
    SliceAxis(0, 30, 0, 100, 20, 40, 1, 0, spans);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_FLOAT_EQ(spans[0].destEnd, 10);
    EXPECT_FLOAT_EQ(spans[1].destStart, 10);
    EXPECT_FLOAT_EQ(spans[1].sourceStart, 60);
    // Tiled middle: whole tiles, the last one cut with its source.
    spans.clear();
    SliceMiddle(0, 25, 0, 8, 10, spans);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_FLOAT_EQ(spans[2].destEnd, 25);
    EXPECT_FLOAT_EQ(spans[2].sourceEnd, 4);
    spans.clear();
    SliceMiddle(0, 25, 0, 8, 0, spans);
    EXPECT_EQ(spans.size(), 1u);
    // Far from the origin a 4 px step is lost to float rounding; the tiles still end at the destination end.
    spans.clear();
    const float farStart = 1e8f, farEnd = farStart + 100;
    SliceMiddle(farStart, farEnd, 0, 8, 4, spans);
    ASSERT_FALSE(spans.empty());
    EXPECT_LE(spans.size(), 25u);
    EXPECT_EQ(spans.back().destEnd, farEnd);
    // An endless middle stops at the tile bound instead of growing without end.
    spans.clear();
    SliceMiddle(0, std::numeric_limits<float>::infinity(), 0, 8, 10, spans);
    EXPECT_LE(spans.size(), 4096u);
}

TEST_F(ImageFixture, TiledImageKeepsTheTileBound)
{
    texture.width = 4;
    texture.height = 4;
    Image(400, 400, 4); // 4 px tiles: 10,000 tiles before the bound
    Paint();
    EXPECT_EQ(list.instances.size(), 4096u); // tiles of 6.25 px: 64 x 64

    // A vanishing slice scale makes tiles of almost no size; the bound still holds.
    Context::Destroy(context);
    Create(1.0f);
    const ElementHandle element = Image(400, 400, 4);
    ImageDesc desc = *context.GetImage(element);
    desc.sliceScale = 1e-30f;
    context.SetImage(element, desc);
    Paint();
    EXPECT_GT(list.instances.size(), 0u);
    EXPECT_LE(list.instances.size(), 4096u);
}

TEST_F(PaintFixture, IconSitsByTextAlign)
{
    VectorAsset asset;
    const ElementHandle element = Box(0, 0, 50, 30, "text-align: center; text-align-vertical: flex-end");
    std::string error;
    ASSERT_TRUE(ParseSvg(asset, "<svg viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\"/></svg>", error));
    context.SetIcon(element, asset.GetHandle(), 10, IconPalette());
    Paint();
    ASSERT_EQ(list.instances.size(), 1u);
    EXPECT_EQ(Instance(0).position[0], 20);
    EXPECT_EQ(Instance(0).position[1], 20);
    EXPECT_EQ(Instance(0).flags, InstanceFlags::Premultiplied);
    EXPECT_EQ(list.commands[0].texture, 55u);
}
} // namespace

// --- Element tint ---

TEST_F(PaintFixture, TintMultipliesEveryPaintOfTheElement)
{
    struct Case
    {
        const char* name;
        std::string_view declarations;
        const char* text;
    };
    const Case cases[] = {
        {"background colour", "background-color: #ffffff", ""},
        {"gradient", "background: linear-gradient(#ffffff, #ffffff, to right)", ""},
        {"border", "border-width: 2px; border-color: #ffffff", ""},
        {"text", "font-size: 10px; color: #ffffff", "ab"},
    };
    const Color tint{0.5f, 0.25f, 1.0f, 0.5f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Create(1.0f);
        const ElementHandle box = Box(10, 10, 40, 30, c.declarations);
        if (*c.text != 0)
            context.SetText(box, c.text);
        context.SetTint(box, tint);
        EXPECT_EQ(context.GetTint(box).g, 0.25f);
        Paint();
        size_t seen = 0;
        for (const RenderInstance& instance : list.instances)
        {
            if (instance.color[3] == 0)
                continue; // a transparent text highlight
            ++seen;
            EXPECT_FLOAT_EQ(instance.color[0], 0.5f);
            EXPECT_FLOAT_EQ(instance.color[1], 0.25f);
            EXPECT_FLOAT_EQ(instance.color[2], 1.0f);
            EXPECT_FLOAT_EQ(instance.color[3], 0.5f);
            if (std::string_view(c.name) == "gradient")
            {
                EXPECT_FLOAT_EQ(instance.color2[1], 0.25f);
            }
        }
        EXPECT_GT(seen, 0u);
    }
    EXPECT_EQ(context.GetFontSystem(), &fonts);
    EXPECT_EQ(context.GetTint(ElementHandle{}).r, 1.0f);
}

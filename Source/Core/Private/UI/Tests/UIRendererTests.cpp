// The UI renderer on the lavapipe device: hand-built render lists drawn into cleared targets and read back.
#include "Docking/DockManagerImpl.h"
#include "RHIUIRenderer.h"
#include "UIShaderProject.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Core/UIWidgetEditors.h>
#include <Quillfern/Core/UIWidgets.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace Quillfern::UI
{
namespace
{
namespace fs = std::filesystem;

RHI::Device* RendererDevice = nullptr;
fs::path RendererRoot;

// A project holding only the UI shader, and one device for every test.
class RendererEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        RendererRoot = StartUIShaderProject("qf-uirenderer");
        RendererDevice = RHI::Device::Create(RHI::DeviceDesc{true, -1, true});
    }
    void TearDown() override
    {
        RHI::Device::Destroy(RendererDevice);
        RendererDevice = nullptr;
        StopUIShaderProject(RendererRoot);
    }
};
[[maybe_unused]] ::testing::Environment* const RendererEnvironmentRegistered =
    ::testing::AddGlobalTestEnvironment(new RendererEnvironment);

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float value = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 1024), int(exponent) - 25);
    return sign != 0 ? -value : value;
}

const float kNoClipRadii[4] = {0, 0, 0, 0};
const LayoutRect kWholeClip{-100000, -100000, 200000, 200000};

// A quad as the painter adds it: rect, straight sRGB-authored colour, radii, optional angle.
void AddRect(RenderList& list, LayoutRect rect, Color color, float radius = 0, float angle = 0,
             LayoutRect clip = kWholeClip, const float* clipRadii = kNoClipRadii, int32_t layer = 0)
{
    QuadDesc desc;
    desc.rect = rect;
    desc.color = color;
    std::fill(desc.radii, desc.radii + 4, radius);
    desc.angle = angle;
    list.AddQuad(nullptr, desc, 1.0f, layer, clip, clipRadii);
}


// A quad sampling the whole of a texture as coverage (the glyph path), white.
RenderInstance CoverageQuad(float x, float size)
{
    RenderInstance quad;
    quad.position[0] = x;
    quad.size[0] = quad.size[1] = size;
    quad.aux[2] = quad.aux[3] = 1;
    std::fill(quad.color, quad.color + 4, 1.0f);
    std::copy(quad.color, quad.color + 4, quad.color2);
    quad.clip[0] = quad.clip[1] = -100000;
    quad.clip[2] = quad.clip[3] = 200000;
    quad.flags = InstanceFlags::Coverage;
    return quad;
}

using Pixel = std::array<int, 4>;

class UIRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (RendererDevice == nullptr)
            GTEST_SKIP() << "no Vulkan device here";
    }
    void TearDown() override
    {
        if (RendererDevice == nullptr)
            return;
        for (RHI::TextureHandle texture : targets)
            RHI::DestroyResource(*RendererDevice, texture);
    }
    RHI::Device& device() { return *RendererDevice; }

    // Draws the list into a target of that format cleared to transparent and reads it back as bytes
    // (float targets scaled to 0..255).
    std::vector<Pixel> Draw(RHIUIRenderer& renderer, const RenderList& list, int32_t w = 64, int32_t h = 64,
                            RHI::PixelFormat format = RHI::PixelFormat::RGBA8Unorm, int renders = 1)
    {
        RHI::TextureDesc desc;
        desc.width = w;
        desc.height = h;
        desc.format = uint8_t(format);
        desc.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc | RHI::TextureUsage::Sampled;
        desc.name = "ui test target";
        const RHI::TextureHandle target = RHI::CreateTextureResource(device(), &desc);
        targets.push_back(target);
        RHI::CommandList& cl = RHI::BeginFrame(device());
        RHI::TransitionTexture(cl, target, RHI::ResourceState::RenderTarget);
        RHI::ColorAttachment color;
        color.texture = target;
        color.load = uint8_t(RHI::AttachmentLoad::Clear);
        const RHI::RenderPassDesc pass{&color, 1, nullptr};
        RHI::BeginRenderPass(cl, &pass);
        RHI::EndRenderPass(cl);
        for (int i = 0; i < renders; ++i)
            renderer.Render(list, {&cl, target, w, h});
        RHI::TransitionTexture(cl, target, RHI::ResourceState::TransferSrc);
        RHI::EndFrame(device());
        const bool half = format == RHI::PixelFormat::RGBA16Float;
        std::vector<uint8_t> bytes(size_t(w) * h * (half ? 8 : 4));
        RHI::ReadbackTexture(device(), target, bytes, 0, 0);
        std::vector<Pixel> pixels(size_t(w) * h);
        for (size_t i = 0; i < pixels.size(); ++i)
            for (int c = 0; c < 4; ++c)
            {
                if (half)
                {
                    uint16_t v = 0;
                    std::memcpy(&v, &bytes[i * 8 + c * 2], 2);
                    pixels[i][c] = int(std::lround(HalfToFloat(v) * 255.0f));
                }
                else
                    pixels[i][c] = bytes[i * 4 + c];
            }
        width = w;
        return pixels;
    }
    Pixel At(const std::vector<Pixel>& pixels, int x, int y) const { return pixels[size_t(y) * width + x]; }

    std::vector<RHI::TextureHandle> targets;
    int32_t width = 0;
};

void ExpectNear(const Pixel& got, const Pixel& want, int tolerance, const char* what)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

// A context at scale 1 with one element under its root styled as given, for widgets to be built in.
ElementHandle CreateWidgetContext(Context& context, int32_t width, int32_t height, const Style& style)
{
    ContextSettings settings;
    settings.viewportWidth = width;
    settings.viewportHeight = height;
    settings.scale = 1;
    Context::Create(context, settings, nullptr, nullptr);
    const ElementHandle element = context.CreateElement();
    context.AppendChild(context.GetRoot(), element);
    context.SetStyle(element, style);
    return element;
}

TEST_F(UIRendererTest, AColourReadsBackAsAuthoredOnUnormSrgbAndFloatTargets)
{
    // A rounded rectangle of radius 10: the authored colour at its centre, nothing in its corner.
    RHIUIRenderer renderer(&device());
    RenderList list;
    AddRect(list, {8, 8, 48, 48}, {0.8f, 0.4f, 0.2f, 1.0f}, 10);
    for (RHI::PixelFormat format : {RHI::PixelFormat::RGBA8Unorm, RHI::PixelFormat::RGBA8Srgb, RHI::PixelFormat::RGBA16Float})
    {
        SCOPED_TRACE(int(format));
        const auto pixels = Draw(renderer, list, 64, 64, format);
        ExpectNear(At(pixels, 32, 32), {204, 102, 51, 255}, 2, "centre");
        ExpectNear(At(pixels, 9, 9), {0, 0, 0, 0}, 0, "corner");
        ExpectNear(At(pixels, 32, 9), {204, 102, 51, 255}, 2, "top edge");
    }
    EXPECT_EQ(renderer.GetPipelineCount(), 3u);
}

TEST_F(UIRendererTest, WhiteIsBoundOnceAndConstantsArePushedOncePerTarget)
{
    RHIUIRenderer renderer(&device());
    RenderList list;
    AddRect(list, {0, 0, 10, 10}, {1, 0, 0, 1}, 0, 0, kWholeClip, kNoClipRadii, 0);
    AddRect(list, {10, 0, 10, 10}, {0, 1, 0, 1}, 0, 0, kWholeClip, kNoClipRadii, 1);
    AddRect(list, {20, 0, 10, 10}, {0, 0, 1, 1}, 0, 0, kWholeClip, kNoClipRadii, 2);
    AddRect(list, {30, 0, 10, 10}, {1, 1, 1, 1}, 0, 0, kWholeClip, kNoClipRadii, 2);
    ASSERT_EQ(list.commands.size(), 3u);
    const auto pixels = Draw(renderer, list);
    EXPECT_EQ(renderer.lastWhiteBinds, 1u);
    EXPECT_EQ(renderer.lastPushes, 1u);
    EXPECT_EQ(renderer.lastDrawCalls, 3u);
    EXPECT_EQ(renderer.lastInstances, 4u);
    ExpectNear(At(pixels, 25, 5), {0, 0, 255, 255}, 1, "third batch");
    ExpectNear(At(pixels, 35, 5), {255, 255, 255, 255}, 1, "batched instance");
}

TEST_F(UIRendererTest, RoundedClipsAndRotationShapeTheCoverage)
{
    RHIUIRenderer renderer(&device());
    RenderList list;
    const float clipRadii[4] = {12, 12, 12, 12};
    AddRect(list, {0, 0, 64, 32}, {1, 1, 1, 1}, 0, 0, {4, 4, 56, 24}, clipRadii);
    // A 30 x 10 bar turned a quarter: upright, centred at (32, 48).
    AddRect(list, {17, 43, 30, 10}, {0, 1, 0, 1}, 0, 3.14159265f * 0.5f);
    const auto pixels = Draw(renderer, list);
    ExpectNear(At(pixels, 32, 16), {255, 255, 255, 255}, 1, "inside the clip");
    ExpectNear(At(pixels, 2, 16), {0, 0, 0, 0}, 0, "outside the clip");
    ExpectNear(At(pixels, 5, 5), {0, 0, 0, 0}, 0, "clip's rounded corner");
    ExpectNear(At(pixels, 32, 36), {0, 255, 0, 255}, 1, "rotated bar's top end");
    ExpectNear(At(pixels, 20, 48), {0, 0, 0, 0}, 0, "where the unturned bar was");
}

// A layer of the rectangle, its inside and its composite at the given alpha.
void AddLayer(RenderList& list, const float rect[4], Color inside, float alpha, float radius = 0)
{
    RenderCommand begin;
    begin.kind = uint8_t(RenderCommandKind::BeginLayer);
    std::copy(rect, rect + 4, begin.rect);
    list.PushCommand(begin);
    AddRect(list, {rect[0], rect[1], rect[2], rect[3]}, inside);
    RenderCommand end;
    end.kind = uint8_t(RenderCommandKind::EndLayer);
    std::copy(rect, rect + 4, end.rect);
    list.PushCommand(end);
    RenderInstance composite;
    composite.position[0] = rect[0];
    composite.position[1] = rect[1];
    composite.size[0] = rect[2];
    composite.size[1] = rect[3];
    composite.aux[2] = composite.aux[3] = 1;
    std::fill(composite.color, composite.color + 3, 1.0f);
    composite.color[3] = alpha;
    std::copy(composite.color, composite.color + 4, composite.color2);
    std::fill(composite.radii, composite.radii + 4, radius);
    composite.clip[0] = composite.clip[1] = -100000;
    composite.clip[2] = composite.clip[3] = 200000;
    composite.flags = InstanceFlags::Premultiplied;
    RenderCommand draw;
    draw.texture = kLayerTexture;
    draw.firstInstance = list.AppendInstance(composite);
    draw.instanceCount = 1;
    list.PushCommand(draw);
}

TEST_F(UIRendererTest, LayersCompositeWithOpacityAndRoundedCorners)
{
    RHIUIRenderer renderer(&device());
    RenderList list;
    const float rect[4] = {8, 8, 48, 48};
    AddLayer(list, rect, {0, 0, 1, 1}, 0.5f, 16);
    const auto pixels = Draw(renderer, list);
    ExpectNear(At(pixels, 32, 32), {0, 0, 128, 128}, 2, "half-opaque blue, premultiplied");
    ExpectNear(At(pixels, 9, 9), {0, 0, 0, 0}, 0, "the composite's rounded corner");
    ASSERT_EQ(renderer.GetPool().size(), 1u);
    EXPECT_EQ(renderer.GetPool()[0].width, 48);
    EXPECT_EQ(renderer.GetPool()[0].format, uint8_t(RHI::PixelFormat::RGBA16Float));
}

TEST_F(UIRendererTest, LayerPoolSizesAgesByFramesAndEvictsTheLeastRecentlyUsed)
{
    RHIUIRenderer renderer(&device());
    RenderList tiny;
    const float speck[4] = {3.4f, 3.4f, 0.2f, 0.2f};
    AddLayer(tiny, speck, {1, 1, 1, 1}, 1);
    Draw(renderer, tiny);
    ASSERT_EQ(renderer.GetPool().size(), 1u);
    EXPECT_EQ(renderer.GetPool()[0].width, 1);
    EXPECT_EQ(renderer.GetPool()[0].height, 1);

    // Three contexts drawn per frame for 100 frames: still within 120 frames, so the layer stays.
    RenderList plain;
    AddRect(plain, {0, 0, 4, 4}, {1, 1, 1, 1});
    for (int frame = 0; frame < 100; ++frame)
        renderer.AdvanceFrame();
    Draw(renderer, plain, 8, 8, RHI::PixelFormat::RGBA8Unorm, 3);
    EXPECT_EQ(renderer.GetPool().size(), 1u);
    for (int frame = 0; frame < 21; ++frame)
        renderer.AdvanceFrame();
    Draw(renderer, plain, 8, 8);
    EXPECT_TRUE(renderer.GetPool().empty()) << "idle for 121 frames";

    // 33 distinct sizes: the next upkeep keeps 32, dropping the least recently used (the first of equals).
    RenderList many;
    for (int i = 0; i < 32; ++i)
    {
        const float rect[4] = {0, 0, float(i + 1), 2};
        AddLayer(many, rect, {1, 1, 1, 1}, 1);
    }
    Draw(renderer, many);
    renderer.AdvanceFrame();
    RenderList one;
    const float wide[4] = {0, 0, 40, 3};
    AddLayer(one, wide, {1, 1, 1, 1}, 1);
    Draw(renderer, one);
    EXPECT_EQ(renderer.GetPool().size(), 33u);
    Draw(renderer, plain, 8, 8);
    ASSERT_EQ(renderer.GetPool().size(), 32u);
    for (const auto& entry : renderer.GetPool())
        EXPECT_FALSE(entry.width == 1 && entry.height == 2) << "the least recently used, first of equals";
}

// Many sibling layers of one size in one list: a composited layer's target is taken again by the next
// sibling, so a long list of faded rows holds a couple of targets, not one per row; each row still
// composites its own content.
TEST_F(UIRendererTest, SiblingLayersReuseCompositedTargetsWithinOneList)
{
    RHIUIRenderer renderer(&device());
    RenderList list;
    for (int row = 0; row < 64; ++row)
    {
        const float rect[4] = {0, float(row), 16, 1};
        AddLayer(list, rect, row % 2 == 0 ? Color{1, 0, 0, 1} : Color{0, 0, 1, 1}, 0.5f);
    }
    const auto pixels = Draw(renderer, list, 16, 64);
    EXPECT_LE(renderer.GetPool().size(), 2u);
    ExpectNear(At(pixels, 8, 10), {128, 0, 0, 128}, 2, "an even row, red at half opacity");
    ExpectNear(At(pixels, 8, 63), {0, 0, 128, 128}, 2, "the last row, blue at half opacity");
}

TEST_F(UIRendererTest, GlyphAndIconAtlasesDrawThroughCoverageAndPremultipliedTexels)
{
    RHIUIRenderer renderer(&device());
    const RHI::TextureHandle glyphs = renderer.CreateAtlasTexture({16, 16}, 0);
    const RHI::TextureHandle icons = renderer.CreateAtlasTexture({16, 16}, 1);
    ASSERT_TRUE(glyphs);
    ASSERT_TRUE(icons);
    EXPECT_EQ(RHI::GetTextureFormat(device(), glyphs), RHI::PixelFormat::R8Unorm);
    std::vector<uint8_t> coverage(8 * 8, 255);
    EXPECT_TRUE(renderer.UploadAtlasRegion(glyphs, {0, 0, 8, 8}, coverage.data(), coverage.size()));
    EXPECT_FALSE(renderer.UploadAtlasRegion(glyphs, {0, 0, 8, 8}, coverage.data(), 10)) << "short pixels";
    EXPECT_TRUE(renderer.UploadAtlasRegion({}, {0, 0, 8, 8}, coverage.data(), coverage.size()));
    std::vector<uint8_t> icon(16 * 16 * 4);
    for (size_t i = 0; i < icon.size(); i += 4)
        icon[i + 1] = icon[i + 3] = 255; // opaque green, premultiplied
    EXPECT_TRUE(renderer.UploadAtlasRegion(icons, {0, 0, 16, 16}, icon.data(), icon.size()));

    RenderList list;
    const RenderInstance glyph = CoverageQuad(0, 32); // half of the atlas is covered
    list.AddInstance(glyph, glyphs.Value, UISampler::NearestClamp, 0);
    RenderInstance tinted = glyph;
    tinted.position[0] = 32;
    tinted.color[2] = tinted.color2[2] = 0; // a yellow tint leaves green texels green
    tinted.flags = InstanceFlags::Premultiplied;
    list.AddInstance(tinted, icons.Value, UISampler::NearestClamp, 0);
    const auto pixels = Draw(renderer, list);
    ExpectNear(At(pixels, 4, 4), {255, 255, 255, 255}, 1, "covered glyph texel");
    ExpectNear(At(pixels, 24, 24), {0, 0, 0, 0}, 0, "uncovered glyph texel");
    ExpectNear(At(pixels, 40, 8), {0, 255, 0, 255}, 1, "icon texel under a white-green tint");
}

TEST_F(UIRendererTest, BlurredDropShadowFallsBehindTheContent)
{
    // One scope as the painter writes it: begin-shadow, the atlas instance, the content, end-shadow. A
    // 20 x 20 white square at (20, 20), blur 6 (margin ceil(3.5) + 1 = 5), shadow offset (8, 8).
    RHIUIRenderer renderer(&device());
    RenderList list;
    RenderCommand begin;
    begin.kind = uint8_t(RenderCommandKind::BeginShadow);
    list.PushCommand(begin);
    const int margin = 5;
    ShadowRequest request;
    request.content[0] = 20;
    request.content[1] = 20;
    request.content[2] = 40;
    request.content[3] = 40;
    request.tileWidth = request.tileHeight = 20 + 2 * margin;
    request.margin = margin;
    request.blur = 6;
    list.shadowRequests.push_back(request);
    list.shadowAtlasSize[0] = list.shadowAtlasSize[1] = 128;
    RenderInstance atlas;
    atlas.position[0] = atlas.position[1] = 20 - margin + 8;
    atlas.size[0] = atlas.size[1] = float(request.tileWidth);
    atlas.aux[2] = atlas.aux[3] = float(request.tileWidth) / 128.0f;
    atlas.color[3] = atlas.color2[3] = 1; // black
    atlas.clip[0] = atlas.clip[1] = -100000;
    atlas.clip[2] = atlas.clip[3] = 200000;
    atlas.flags = InstanceFlags::Coverage | InstanceFlags::SmoothRamp;
    list.AddInstance(atlas, kShadowAtlasTexture, UISampler::NearestClamp, 0);
    AddRect(list, {20, 20, 20, 20}, {1, 1, 1, 1});
    RenderCommand end;
    end.kind = uint8_t(RenderCommandKind::EndShadow);
    list.PushCommand(end);

    const auto pixels = Draw(renderer, list);
    ExpectNear(At(pixels, 30, 30), {255, 255, 255, 255}, 1, "content over its shadow");
    const Pixel core = At(pixels, 44, 38);
    EXPECT_EQ(core[0] + core[1] + core[2], 0) << "black shadow";
    EXPECT_GT(core[3], 200) << "shadow core";
    const Pixel edge = At(pixels, 48, 38);
    EXPECT_GT(edge[3], 20) << "blurred edge";
    EXPECT_LT(edge[3], 235) << "blurred edge";
    ExpectNear(At(pixels, 58, 58), {0, 0, 0, 0}, 2, "beyond the blur");
    ExpectNear(At(pixels, 10, 10), {0, 0, 0, 0}, 0, "before the shadow");
}

TEST_F(UIRendererTest, MenuWidgetsDrawTheirThemeColours)
{
    // The sample menu's controls built in a context and painted through the renderer: a button's control
    // colour inside its left padding, the checkbox's accent mark only while it is checked.
    Context context;
    Style column;
    column.flexDirection = 1;
    column.alignItems = uint8_t(Align::FlexStart);
    const ElementHandle panel = CreateWidgetContext(context, 128, 96, column);
    Widgets::ButtonDesc play;
    play.text = "Play";
    const ElementHandle button = Widgets::Button(context, panel, play);
    const Widgets::CheckboxParts box = Widgets::Checkbox(context, panel, false, {});
    context.Update();

    RHIUIRenderer renderer(&device());
    RenderList list;
    const LayoutRect buttonBox = context.GetLayout(button).border;
    const LayoutRect markBox = context.GetLayout(box.box).border;
    ASSERT_GE(buttonBox.width, 24.0f); // at least its left and right padding
    const int padX = int(buttonBox.x + 6), padY = int(buttonBox.y + buttonBox.height / 2);
    const int markX = int(markBox.x + markBox.width / 2), markY = int(markBox.y + markBox.height / 2);
    const Pixel control{0x3e, 0x3e, 0x41, 255}, accent{0x00, 0x78, 0xd7, 255};

    context.Paint(list);
    auto pixels = Draw(renderer, list, 128, 96);
    ExpectNear(At(pixels, padX, padY), control, 2, "button padding");
    const Pixel unchecked = At(pixels, markX, markY);
    EXPECT_EQ(unchecked[3], 255) << "the checkbox's well is drawn";
    EXPECT_GT(std::abs(unchecked[2] - accent[2]), 40) << "no mark while unchecked";

    Widgets::SetChecked(context, box, true);
    context.Update();
    context.Paint(list);
    pixels = Draw(renderer, list, 128, 96);
    ExpectNear(At(pixels, markX, markY), accent, 2, "check mark");
    ExpectNear(At(pixels, padX, padY), control, 2, "button padding after the check");
    Context::Destroy(context);
}

TEST_F(UIRendererTest, TwoLeafDockDrawsTheSplitterBarBetweenItsSurfaces)
{
    Context context;
    ContextSettings settings;
    settings.viewportWidth = 160;
    settings.viewportHeight = 96;
    settings.scale = 1;
    Context::Create(context, settings, nullptr, nullptr);
    {
        DockManager dock = DockManager::Create(context, 0);
        dock.RegisterPanel(StyleHash("Left"), "Left", nullptr);
        dock.RegisterPanel(StyleHash("Right"), "Right", nullptr);
        dock.DockPanel(StyleHash("Left"), -1, DockSide::Tab);
        dock.DockPanel(StyleHash("Right"), -1, DockSide::Right);
        dock.Build(context.GetRoot());
        context.Update();
        const DockManagerImpl& impl = *dock.GetImpl();
        const DockNode& root = *impl.Find(impl.root);
        const LayoutRect bar = context.GetLayout(root.splitter).border;
        const LayoutRect left = context.GetLayout(impl.Find(root.first)->content).border;
        const LayoutRect right = context.GetLayout(impl.Find(root.second)->content).border;
        ASSERT_FLOAT_EQ(bar.width, 4);
        ASSERT_GT(left.height, 20);

        const auto bytes = [](Color c) {
            const auto b = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
            return Pixel{b(c.r), b(c.g), b(c.b), b(c.a)};
        };
        const Pixel splitter = bytes(context.GetThemeColor(StyleHash("--qfn-splitter"), {}));
        const Pixel surface = bytes(context.GetThemeColor(StyleHash("--qfn-surface"), {}));
        ASSERT_NE(splitter, surface);
        RHIUIRenderer renderer(&device());
        RenderList list;
        context.Paint(list);
        const auto pixels = Draw(renderer, list, 160, 96);
        const int y = int(left.y + left.height / 2);
        ExpectNear(At(pixels, int(bar.x + 2), y), splitter, 2, "the bar");
        ExpectNear(At(pixels, int(left.x + left.width / 2), y), surface, 2, "the left leaf");
        ExpectNear(At(pixels, int(right.x + right.width / 2), y), surface, 2, "the right leaf");
    }
    Context::Destroy(context);
}

TEST_F(UIRendererTest, ColourPickerSquareRunsFromWhiteToTheHueOverBlack)
{
    // Opened on black: hue 0 and the reticle at the bottom-left, away from the corners looked at.
    Context context;
    Style size;
    size.width = Length{uint8_t(LengthUnit::Px), 40};
    size.height = Length{uint8_t(LengthUnit::Px), 20};
    size.alignSelf = uint8_t(Align::FlexStart);
    const ElementHandle anchor = CreateWidgetContext(context, 256, 288, size);
    context.Update();
    const ElementHandle picker = Widgets::OpenColorPicker(context, anchor, Color{0, 0, 0, 1}, 0, 13, {}, {}, {});
    context.Update();
    const LayoutRect sv = context.GetLayout(context.HandleFromIndex(context.GetElement(picker)->firstChild)).border;
    ASSERT_GT(sv.width, 100.0f);
    ASSERT_GT(sv.height, 100.0f);

    RHIUIRenderer renderer(&device());
    RenderList list;
    context.Paint(list);
    const auto pixels = Draw(renderer, list, 256, 288);
    const int left = int(sv.x) + 3, right = int(sv.x + sv.width) - 4, top = int(sv.y) + 3;
    const int bottom = int(sv.y + sv.height) - 2;
    ExpectNear(At(pixels, left, top), {255, 255, 255, 255}, 12, "white at the top-left");
    ExpectNear(At(pixels, right, top), {255, 0, 0, 255}, 12, "the pure hue at the top-right");
    for (int x : {int(sv.x + sv.width / 2), right})
        ExpectNear(At(pixels, x, bottom), {0, 0, 0, 255}, 8, "black along the bottom");
    Context::Destroy(context);
}

TEST_F(UIRendererTest, WithoutADeviceNothingIsCreatedOrDrawn)
{
    RHIUIRenderer renderer(nullptr);
    EXPECT_FALSE(renderer.CreateAtlasTexture({16, 16}, 0));
    uint8_t texel = 0;
    EXPECT_FALSE(renderer.UploadAtlasRegion(RHI::TextureHandle{5}, {0, 0, 1, 1}, &texel, 1));
    RenderList list;
    AddRect(list, {0, 0, 4, 4}, {1, 1, 1, 1});
    RHI::CommandList commands;
    renderer.Render(list, {&commands, RHI::TextureHandle{5}, 4, 4});
    EXPECT_EQ(renderer.lastDrawCalls, 0u);
    EXPECT_FALSE(renderer.GetOrCreatePipeline(RHI::PixelFormat::RGBA8Unorm));
}

TEST_F(UIRendererTest, ADeviceRebuildIsRepaired)
{
    RHIUIRenderer renderer(&device());
    const RHI::TextureHandle glyphs = renderer.CreateAtlasTexture({8, 8}, 0);
    std::vector<uint8_t> full(64, 255);
    renderer.UploadAtlasRegion(glyphs, {0, 0, 8, 8}, full.data(), full.size());
    RenderList list;
    AddRect(list, {8, 8, 48, 48}, {1, 0, 0, 1}, 10);
    ExpectNear(At(Draw(renderer, list), 32, 32), {255, 0, 0, 255}, 1, "before");
    RenderList glyph;
    glyph.AddInstance(CoverageQuad(0, 16), glyphs.Value, UISampler::NearestClamp, 0);
    ExpectNear(At(Draw(renderer, glyph), 4, 4), {255, 255, 255, 255}, 1, "filled atlas");

    RHI::SimulateDeviceLoss(device(), 0);
    ASSERT_TRUE(RHI::Recover(device()));
    renderer.OnDeviceRestored();
    EXPECT_EQ(renderer.GetPipelineCount(), 0u);
    const auto pixels = Draw(renderer, list);
    EXPECT_EQ(renderer.GetPipelineCount(), 1u) << "created again on the first Render";
    ExpectNear(At(pixels, 32, 32), {255, 0, 0, 255}, 1, "after");
    ExpectNear(At(pixels, 9, 9), {0, 0, 0, 0}, 0, "corner after");

    // The atlas starts empty again, for the font and icon systems to refill: its texels cover nothing.
    ExpectNear(At(Draw(renderer, glyph), 4, 4), {0, 0, 0, 0}, 0, "cleared atlas");
}
} // namespace

// Separate: the shader is looked up once per renderer, so a fresh renderer without it in the project warns.
TEST(UIRendererShader, AMissingShaderWarnsOnceAndDisablesDrawing)
{
    if (RendererDevice == nullptr)
        GTEST_SKIP() << "no Vulkan device here";
    const fs::path moved = RendererRoot / "UI.glsl.away";
    AssetDatabase::Terminate();
    fs::rename(RendererRoot / "Assets" / "Engine" / "Shaders" / "UI.glsl", moved);
    AssetDatabase::Initialize();
    AssetDatabase::ScanProjectDirectory();
    {
        Testing::ScopedLogCapture capture;
        RHIUIRenderer renderer(RendererDevice);
        EXPECT_FALSE(renderer.GetOrCreatePipeline(RHI::PixelFormat::RGBA8Unorm));
        EXPECT_FALSE(renderer.GetOrCreatePipeline(RHI::PixelFormat::RGBA8Srgb));
        size_t warnings = 0;
        for (const auto& record : capture.Take())
            warnings += record.Level == LogLevel::Warn &&
                                record.Message == "the UI shader is unavailable. UI rendering disabled"
                            ? 1
                            : 0;
        EXPECT_EQ(warnings, 1u);
    }
    AssetDatabase::Terminate();
    fs::rename(moved, RendererRoot / "Assets" / "Engine" / "Shaders" / "UI.glsl");
    AssetDatabase::Initialize();
    AssetDatabase::ScanProjectDirectory();
}
} // namespace Quillfern::UI

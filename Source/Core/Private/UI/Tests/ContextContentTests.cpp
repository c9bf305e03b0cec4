// Element content (vector icons, texture icons, images) with their setters, relayout rules and intrinsic
// sizes, and the edit state.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/VectorAsset.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
struct ContentFixture : ::testing::Test
{
    Context context;
    VectorAsset wide; // 24 x 12
    TextureAsset texture;
    ElementHandle element;

    void SetUp() override
    {
        ContextSettings settings;
        settings.viewportWidth = 400;
        settings.viewportHeight = 300;
        Context::Create(context, settings, nullptr, nullptr);
        std::string error;
        ASSERT_TRUE(ParseSvg(wide, "<svg viewBox=\"0 0 24 12\"><rect width=\"24\" height=\"12\"/></svg>", error));
        texture.width = 64;
        texture.height = 32;
        texture.importSettings.pixelsPerUnit = 50;
        element = context.CreateElement();
        context.AppendChild(context.GetRoot(), element);
        // Not stretched by the root: the content decides both sides.
        Style style = context.GetStyle(element);
        StyleSheet::SetProperty(style, StyleHash("align-self"), "flex-start", &context.GetStyleEnvironment());
        context.SetStyle(element, style);
        Settle();
    }
    void Settle()
    {
        context.RefreshText();
        context.LayoutIfPending();
    }
};
} // namespace

TEST_F(ContentFixture, IconSettersCompareAndSwitchKinds)
{
    IconPalette palette;
    palette.colors[0] = {1, 0, 0, 1};
    palette.overrideMask = 1;
    context.SetIcon(element, wide.GetHandle(), 32, palette);
    EXPECT_TRUE(context.HasIcon(element));
    EXPECT_EQ(context.GetIcon(element), wide.GetHandle());
    EXPECT_TRUE(context.IsLayoutPending());
    Settle();
    // The icon is measured by the layout: the longer side becomes 32.
    EXPECT_EQ(context.GetLayout(element).border.width, 32.0f);
    EXPECT_EQ(context.GetLayout(element).border.height, 16.0f);

    IconPalette same = palette;
    same.colors[2] = {0, 1, 0, 1}; // its bit is clear: not compared
    context.SetIcon(element, wide.GetHandle(), 32, same);
    EXPECT_FALSE(context.IsLayoutPending());
    IconPalette blue = palette;
    blue.colors[0] = {0, 0, 1, 1};
    context.SetIconPalette(element, blue);
    EXPECT_FALSE(context.IsLayoutPending());
    EXPECT_EQ(context.GetContent(element)->palette.colors[0].b, 1.0f);

    ImageDesc image;
    image.texture = texture.GetHandle();
    context.SetImage(element, image);
    EXPECT_FALSE(context.HasIcon(element));
    EXPECT_TRUE(context.HasImage(element));
    EXPECT_EQ(context.GetIcon(element), 0u);
    EXPECT_EQ(context.GetImageTexture(element), texture.GetHandle());

    Testing::ScopedLogCapture capture;
    context.SetIconPalette(element, blue);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "SetIconPalette: element has no icon (SetIcon first)");

    // A 0 or unresolvable asset removes the icon; neither image source resolving removes the image.
    context.SetIcon(element, wide.GetHandle(), 32, IconPalette());
    context.SetIcon(element, 0, 32, IconPalette());
    EXPECT_FALSE(context.HasIcon(element));
    context.SetImage(element, image);
    context.SetImage(element, ImageDesc{});
    EXPECT_FALSE(context.HasImage(element));
    EXPECT_EQ(context.GetImage(element), nullptr);
}

TEST_F(ContentFixture, ImagesNormaliseAndRelayoutOnlyForANewSource)
{
    struct Case
    {
        float fillAmount, sliceScale;
        float storedFill, storedSlice;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{1.5f, -3, 1, 0}, {-0.2f, nan, 0, 1}, {nan, std::numeric_limits<float>::infinity(), 0, 1},
                          {0.25f, 2, 0.25f, 2}};
    for (const Case& c : cases)
    {
        ImageDesc image;
        image.texture = texture.GetHandle();
        image.fillAmount = c.fillAmount;
        image.sliceScale = c.sliceScale;
        context.SetImage(element, image);
        ASSERT_NE(context.GetImage(element), nullptr);
        EXPECT_EQ(context.GetImage(element)->fillAmount, c.storedFill);
        EXPECT_EQ(context.GetImage(element)->sliceScale, c.storedSlice);
    }
    Settle();
    // 64 x 32 texels at 50 pixels per unit: twice the size.
    EXPECT_EQ(context.GetLayout(element).border.width, 128.0f);
    EXPECT_EQ(context.GetLayout(element).border.height, 64.0f);
    ImageDesc image = *context.GetImage(element);
    image.scaleMode = 3;
    context.SetImage(element, image);
    EXPECT_FALSE(context.IsLayoutPending());
    TextureAsset other;
    image.texture = other.GetHandle();
    context.SetImage(element, image);
    EXPECT_TRUE(context.IsLayoutPending());

    context.SetTextureIcon(element, texture.GetHandle(), 16);
    EXPECT_EQ(context.GetImage(element), nullptr);
    EXPECT_EQ(context.GetImageTexture(element), texture.GetHandle());
    Settle();
    EXPECT_EQ(context.GetLayout(element).border.width, 16.0f);
    EXPECT_EQ(context.GetLayout(element).border.height, 8.0f);
}

TEST_F(ContentFixture, MeasureGoesThroughTheIconSystem)
{
    CpuAtlasBackend atlas;
    VectorIconSystem icons(&atlas);
    Context withIcons;
    ContextSettings settings;
    settings.scale = 2;
    Context::Create(withIcons, settings, nullptr, &icons);
    const ElementHandle e = withIcons.CreateElement();
    withIcons.SetIcon(e, wide.GetHandle(), 300, IconPalette());
    const Vec2 size = withIcons.MeasureContent(e.index);
    EXPECT_EQ(size.x, 512.0f); // 600 scaled, limited to the largest icon
    EXPECT_EQ(size.y, 256.0f);
}

TEST(ElementContent, FillOrigins)
{
    struct Case
    {
        uint8_t method;
        uint8_t valid[8];
    };
    const Case cases[] = {{0, {1, 1, 1, 1, 1, 1, 1, 1}}, {1, {1, 1, 0, 0, 0, 0, 0, 0}}, {2, {0, 0, 1, 1, 0, 0, 0, 0}},
                          {3, {0, 0, 0, 0, 1, 1, 1, 1}}, {4, {1, 1, 1, 1, 0, 0, 0, 0}}, {5, {1, 1, 1, 1, 0, 0, 0, 0}},
                          {6, {0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases)
        for (uint8_t origin = 0; origin < 8; ++origin)
            EXPECT_EQ(IsValidFillOrigin(c.method, origin), c.valid[origin] != 0) << int(c.method) << " " << int(origin);
}

TEST_F(ContentFixture, EditStates)
{
    context.SetEditable(element, true);
    EXPECT_TRUE(context.IsEditable(element));
    EXPECT_NE(context.GetElement(element)->flags & ElementFlags::Focusable, 0);
    const EditState* edit = context.GetEditState(element);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->preferredX, -1.0f);
    context.SetOverlayText(element, "completion", {1, 0, 0, 1});
    EXPECT_EQ(context.GetEditState(element)->overlayText, "completion");
    Settle();
    context.SetScrollOffset(element, {0, 0});
    context.SetMultiLine(element, true);
    EXPECT_TRUE(context.IsLayoutPending());
    EXPECT_EQ(context.GetEditState(element)->multiLine, 1);

    // Off releases the slot (the focusable flag stays); the next editable element reuses it, fresh.
    const uint32_t slot = context.GetElement(element)->editIndex;
    context.SetEditable(element, false);
    EXPECT_FALSE(context.IsEditable(element));
    EXPECT_NE(context.GetElement(element)->flags & ElementFlags::Focusable, 0);
    const ElementHandle other = context.CreateElement();
    context.SetEditable(other, true);
    EXPECT_EQ(context.GetElement(other)->editIndex, slot);
    EXPECT_TRUE(context.GetEditState(other)->overlayText.empty());
    // Destroying an editable element frees its slot too.
    context.DestroyElement(other);
    const ElementHandle third = context.CreateElement();
    context.SetEditable(third, true);
    EXPECT_EQ(context.GetElement(third)->editIndex, slot);
}

TEST_F(ContentFixture, SpritesMeasureTheirRectangle)
{
    SpriteAsset sprite;
    std::string error;
    ASSERT_TRUE(sprite.ParseSource(R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [4, 2, 20, 10],
                                       "border": [3, 3, 3, 3]})",
                                   error))
        << error;
    sprite.heldTexture = texture.GetHandle(); // as if loaded: 50 pixels per unit
    ImageDesc image;
    image.sprite = sprite.GetHandle();
    context.SetImage(element, image);
    EXPECT_TRUE(context.HasImage(element));
    const Vec2 size = context.MeasureContent(element.index);
    EXPECT_EQ(size.x, 40.0f);
    EXPECT_EQ(size.y, 20.0f);
}

TEST(SpriteAsset, SourceAndCookedForms)
{
    struct Case
    {
        const char* text;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 0, 8, 8]})", ""},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 0, 8, 8], "border": [4, 0, 4, 0]})", ""},
        {R"([1])", "not a JSON object"},
        {R"({"texture": "nope", "rect": [0, 0, 8, 8]})", "\"texture\" isn't an asset id"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 0, 8]})", "\"rect\" needs four whole numbers"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 0, 8.5, 8]})", "\"rect\" needs four whole numbers"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 0, 8, 8], "border": 2})", "\"border\" needs four whole numbers"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 0, 0, 8]})", "the rectangle or border is out of range"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [-1, 0, 8, 8]})", "the rectangle or border is out of range"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [2147483647, 0, 8, 8]})",
         "the rectangle or border is out of range"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 2147483000, 8, 2000]})",
         "the rectangle or border is out of range"},
        {R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [0, 0, 8, 8], "border": [5, 0, 4, 0]})",
         "the rectangle or border is out of range"},
    };
    for (const Case& c : cases)
    {
        SpriteAsset sprite;
        std::string error;
        EXPECT_EQ(sprite.ParseSource(c.text, error), c.error[0] == 0) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    SpriteAsset sprite;
    std::string error;
    ASSERT_TRUE(sprite.ParseSource(R"({"texture": "9c27b2b111edcfa4-da4e7c60c9e012ea", "rect": [1, 2, 8, 6],
                                       "border": [1, 1, 2, 2]})",
                                   error));
    std::vector<uint8_t> recordBytes, payloadBytes;
    std::vector<Guid> referenced;
    CookedStringTable strings;
    CookedWriter record(recordBytes, strings, &referenced);
    CookedWriter payload(payloadBytes, strings);
    ASSERT_TRUE(sprite.Cook(record, payload));
    EXPECT_EQ(recordBytes.size(), 52u);
    ASSERT_EQ(referenced.size(), 1u);
    EXPECT_EQ(referenced[0], sprite.texture);
    SpriteAsset back;
    CookedReader recordReader(recordBytes.data(), recordBytes.size());
    CookedReader payloadReader(payloadBytes.data(), payloadBytes.size());
    ASSERT_TRUE(back.LoadCooked(recordReader, payloadReader));
    ASSERT_NE(back.GetSprite(), nullptr);
    EXPECT_EQ(back.GetSprite()->y, 2);
    EXPECT_EQ(back.GetSprite()->bottom, 2);
    // Cooking what was loaded gives the same bytes; a record cut anywhere is refused.
    std::vector<uint8_t> again, againPayload;
    CookedWriter againRecord(again, strings);
    CookedWriter againPayloadWriter(againPayload, strings);
    ASSERT_TRUE(back.Cook(againRecord, againPayloadWriter));
    EXPECT_EQ(again, recordBytes);
    for (size_t length = 0; length < recordBytes.size(); ++length)
    {
        SpriteAsset cut;
        CookedReader cutRecord(recordBytes.data(), length);
        CookedReader cutPayload(payloadBytes.data(), payloadBytes.size());
        EXPECT_FALSE(cut.LoadCooked(cutRecord, cutPayload)) << length;
        EXPECT_EQ(cut.GetSprite(), nullptr) << length;
    }
    // A cooked border wider than the rectangle is refused too.
    recordBytes[20 + 16] = 9; // left
    SpriteAsset refused;
    CookedReader badRecord(recordBytes.data(), recordBytes.size());
    EXPECT_FALSE(refused.LoadCooked(badRecord, payloadReader));
}

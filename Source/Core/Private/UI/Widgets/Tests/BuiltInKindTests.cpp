// The built-in document element kinds: descriptors, the image check, the adapters' argument reading and a
// document that uses them without registering anything.
#include "WidgetTestSupport.h"

#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <memory_resource>

using namespace Quillfern;
using namespace Quillfern::UI;
using namespace Quillfern::UI::WidgetTesting;

namespace
{
struct KindArgs
{
    std::vector<WidgetArgEntry> entries;
    WidgetArgs Args() const
    {
        WidgetArgs args;
        args.entries = entries.data();
        args.entryCount = uint32_t(entries.size());
        return args;
    }
};

KindArgs KindArgsOf(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs)
{
    KindArgs args;
    for (const auto& [name, value] : pairs)
        args.entries.push_back(WidgetArgEntry{name, value, nullptr});
    return args;
}

TEST(BuiltInKindTest, ListStartsWithTheSixKindsAndRegistrationsReplaceThem)
{
    std::pmr::vector<const WidgetDesc*> kinds;
    WidgetRegistry::List(kinds);
    ASSERT_GE(kinds.size(), 6u);
    const char* tags[] = {"button", "checkbox", "slider", "dropdown", "scroll-view", "image"};
    const char* categories[] = {"Controls", "Controls", "Controls", "Controls", "Containers", "Controls"};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(kinds[i]->tag, tags[i]);
        EXPECT_EQ(kinds[i]->category, categories[i]);
        EXPECT_EQ(kinds[i]->validate != nullptr, i == 5);
    }
    const WidgetDesc* image = WidgetRegistry::FindBuiltIn("image");
    ASSERT_EQ(image->attributeCount, 8u);
    EXPECT_EQ(image->attributes[1].name, "scale-mode");
    EXPECT_EQ(image->attributes[1].defaultValue, "scale-to-fit");
    EXPECT_EQ(image->attributes[4].choices[0], "bottom");
    EXPECT_EQ(image->attributes[0].assetTypes[1], "SpriteAsset");
    EXPECT_TRUE(image->attributes[2].Accepts("#ff000080"));

    static const int owner = 0;
    WidgetDesc replacement = *image;
    replacement.category = "Game";
    WidgetRegistry::Register(replacement, &owner);
    EXPECT_EQ(WidgetRegistry::Find("image")->category, "Game");
    WidgetRegistry::UnregisterOwner(&owner);
    EXPECT_EQ(WidgetRegistry::Find("image"), image);
}

TEST(BuiltInKindTest, ImageCheckMessages)
{
    struct Case
    {
        std::initializer_list<std::pair<std::string_view, std::string_view>> attributes;
        uint32_t children;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {{{"fill-method", "horizontal"}}, 0, ""},
        {{{"fill-method", "horizontal"}, {"fill-origin", "bottom"}},
         0,
         "fill-origin 'bottom' doesn't fit fill-method 'horizontal'"},
        {{{"fill-method", "radial-90"}}, 0, ""},
        {{{"fill-method", "radial-90"}, {"fill-origin", "top"}}, 0, "fill-origin 'top' doesn't fit fill-method 'radial-90'"},
        {{{"fill-amount", "1.5"}}, 0, "attribute 'fill-amount' wants 0-1, not '1.5'"},
        {{{"slice-scale", "-1"}}, 0, "attribute 'slice-scale' wants 0 or more, not '-1'"},
        {{{"slice-scale", "0"}}, 0, ""},
        {{{"slice-scale", "lots"}}, 0, ""}, // the Number value check refuses it instead
        {{{"fill-amount", "7"}}, 1, "takes no child elements"},
    };
    for (const Case& c : cases)
    {
        const KindArgs args = KindArgsOf(c.attributes);
        std::string error;
        const bool ok = CheckImageElement(args.entries.data(), uint32_t(args.entries.size()), c.children, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.error;
        EXPECT_EQ(error, c.error);
    }
    const KindArgs horizontal = KindArgsOf({{"fill-method", "horizontal"}, {"fill-clockwise", "False"}});
    const ImageFill fill = ReadImageFill(horizontal.entries.data(), uint32_t(horizontal.entries.size()));
    EXPECT_EQ(fill.method, 1);
    EXPECT_EQ(fill.origin, 0); // left
    EXPECT_TRUE(fill.clockwise);
}

using BuiltInKindFixture = WidgetFixture;

TEST_F(BuiltInKindFixture, AdaptersReadTheirAttributesLeniently)
{
    const ElementHandle panel = Panel();
    struct Case
    {
        const char* choices;
        const char* index;
        std::vector<std::string> texts;
        const char* label;
    };
    const Case cases[] = {
        {"a, b ,c", "1.9", {"a", "b", "c"}, "b"},
        {"a,,b,", "-3", {"a", "", "b", ""}, "a"},
        {"a,b,c", "7", {"a", "b", "c"}, ""},
        {"\ta ", "x", {"\ta"}, "\ta"},
    };
    for (const Case& c : cases)
    {
        const KindArgs args = KindArgsOf({{"choices", c.choices}, {"index", c.index}});
        const WidgetParts parts = WidgetRegistry::FindBuiltIn("dropdown")->factory(context, panel, args.Args());
        EXPECT_EQ(context.GetText(Child(parts.root, 0)), c.label) << c.choices;
        Widgets::OpenDropdownList(context, Widgets::DropdownParts{parts.root, Child(parts.root, 0)});
        const ElementHandle list = context.GetPopup(context.GetPopupCount() - 1);
        ASSERT_EQ(ChildCount(list), c.texts.size()) << c.choices;
        for (uint32_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(context.GetText(Child(Child(list, i), 1)), c.texts[i]);
        context.CloseAllPopups();
    }

    const KindArgs slider = KindArgsOf({{"max", "10"}});
    const WidgetParts sliderParts = WidgetRegistry::FindBuiltIn("slider")->factory(context, panel, slider.Args());
    EXPECT_TRUE(context.HasClass(sliderParts.root, StyleHash("qfn-slider")));
    const KindArgs checked = KindArgsOf({{"value", "True"}});
    const WidgetParts box = WidgetRegistry::FindBuiltIn("checkbox")->factory(context, panel, checked.Args());
    EXPECT_FALSE(Visible(Child(box.root, 0)));
    const KindArgs tint = KindArgsOf({{"tint", "#ff000080"}, {"fill-method", "radial-90"}});
    const WidgetParts image = WidgetRegistry::FindBuiltIn("image")->factory(context, panel, tint.Args());
    EXPECT_NEAR(context.GetElement(image.root)->imageTint.a, 0x80 / 255.0f, 1e-3f);
    EXPECT_EQ(context.GetImage(image.root), nullptr); // no source resolved: the element stands without an image
}

TEST_F(BuiltInKindFixture, DocumentsUseTheKindsUnregistered)
{
    UIDocumentAsset document;
    std::string error;
    ASSERT_TRUE(document.BuildFromText("<ui version='1'><scroll-view id='view'>"
                                       "<button id='go' text='Go'/><checkbox value='true'/>"
                                       "<slider max='10'/><dropdown choices='a,b' index='1'/>"
                                       "<image fill-method='vertical'/></scroll-view></ui>",
                                       error))
        << error;
    EXPECT_FALSE(document.BuildFromText("<ui version='1'><image fill-amount='2'/></ui>", error));
    EXPECT_NE(error.find("attribute 'fill-amount' wants 0-1, not '2'"), std::string::npos) << error;

    ASSERT_TRUE(document.BuildFromText("<ui version='1'><scroll-view><button text='Go'/>"
                                       "<dropdown choices='a,b' index='1'/></scroll-view></ui>",
                                       error));
    const ElementHandle root = document.Instantiate(context, context.GetRoot(), {});
    ASSERT_TRUE(context.HasClass(root, StyleHash("qfn-scroll-root")));
    const ElementHandle viewport = Child(root, 0);
    EXPECT_TRUE(context.HasClass(viewport, StyleHash("qfn-scroll-viewport")));
    ASSERT_EQ(ChildCount(viewport), 2u);
    EXPECT_EQ(context.GetText(Child(Child(viewport, 0), 0)), "Go");
    EXPECT_EQ(context.GetText(Child(Child(viewport, 1), 0)), "b");
}

TEST_F(BuiltInKindFixture, WithoutAFontInTheDefaultsTextTakesTheFontAroundTheDocument)
{
    // The handle only travels through the styles; nothing resolves it.
    constexpr uint64_t sheetFont = 0x5eed'f0f7;
    const ElementHandle panel = Panel();
    Style style = context.GetStyle(panel);
    style.fontFamily = sheetFont;
    style.fontSize = Length{uint8_t(LengthUnit::Px), 20};
    context.SetStyle(panel, style);

    UIDocumentAsset document;
    std::string error;
    ASSERT_TRUE(document.BuildFromText("<ui version='1'><scroll-view><button text='Go'/>"
                                       "<dropdown choices='a,b' index='1'/></scroll-view></ui>",
                                       error))
        << error;
    const ElementHandle viewport = Child(document.Instantiate(context, panel, {}), 0);
    const ElementHandle dropdown = Child(viewport, 1);
    Layout();
    Widgets::OpenDropdownList(context, Widgets::DropdownParts{dropdown, Child(dropdown, 0)});
    const ElementHandle row = Child(context.GetPopup(context.GetPopupCount() - 1), 0);
    Layout();

    struct Case
    {
        const char* what;
        ElementHandle element;
        float size;
    };
    const Case cases[] = {
        {"button label", Child(Child(viewport, 0), 0), 20},
        {"dropdown field", Child(dropdown, 0), 20},
        {"dropdown mark", Child(dropdown, 2), 20 * Widgets::kDropdownMarkScale},
        {"dropdown row", Child(row, 1), 20},
    };
    for (const Case& c : cases)
    {
        const TextStyle text = context.GetTextStyle(c.element.index);
        EXPECT_EQ(text.font, sheetFont) << c.what;
        EXPECT_FLOAT_EQ(text.size, c.size) << c.what;
    }
    EXPECT_EQ(context.GetText(Child(dropdown, 2)), Widgets::kDropdownMarkGlyph);
}
} // namespace

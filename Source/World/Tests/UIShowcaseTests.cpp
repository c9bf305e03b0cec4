// The showcase's editable field takes the field look from the showcase sheet: a filled well with an edge,
// padding and the text cursor, so it reads as a place to type rather than as a label.
#include "World/UIShowcase.h"

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIStyle.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace Quillfern;

TEST(UIShowcaseField, TheSheetGivesTheFieldTheLookOfATextField)
{
    std::ifstream file(QF_CONTENT_DIR "/Assets/UI/Showcase.qfss", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string sheet((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    UI::Context context;
    UI::ContextSettings settings;
    settings.viewportWidth = 400;
    settings.viewportHeight = 300;
    UI::Context::Create(context, settings, nullptr, nullptr);
    ASSERT_TRUE(context.AddStyleSheet(UI::StyleHash("Showcase.qfss"), sheet));
    const UI::ElementHandle field = UIShowcase::BuildField(context, context.GetRoot(), 0);
    const UI::Style& style = context.GetComputedStyle(field);

    EXPECT_EQ(style.background.kind, uint8_t(UI::BackgroundKind::Color));
    EXPECT_NEAR(style.background.color.r, 0x1a / 255.0f, 1e-3f); // the theme's field well
    EXPECT_GT(style.padding.left, 0.0f);
    EXPECT_GT(style.padding.top, 0.0f);
    ASSERT_GE(style.boxShadowCount, 1u);
    EXPECT_EQ(style.boxShadows[0].inset, 1); // the edge drawn inside the well
    EXPECT_EQ(style.cursor, uint8_t(UI::CursorKind::Text));
    UI::Context::Destroy(context);
}

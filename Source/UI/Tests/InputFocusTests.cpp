#include "GameUITestSupport.h"
#include "UI/InputFocus.h"

#include <Quillfern/Core/Input.h>

namespace Quillfern::GameUITesting
{
namespace
{
class InputFocusTest : public GameUIFixture
{
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        panel = Box(*context, context->GetRoot(), 0, 0, 400, 400);
        button = Box(*context, panel.element, 10, 10, 50, 50);
        noticesSurface = UISystem::CreateSurface({800, 600}, 1.0f);
        notices = UISystem::GetSurfaceContext(noticesSurface);
        ASSERT_NE(notices, nullptr);
        notice = Box(*notices, notices->GetRoot(), 300, 0, 100, 100);
        context->UpdateLayout();
        notices->UpdateLayout();
    }
    void TearDown() override
    {
        InputFocus::ClearInputPanel(context);
        InputFocus::ClearNotices(notices);
        GameUIFixture::TearDown();
    }
    static UINode Box(UI::Context& c, UI::ElementHandle parent, float x, float y, float w, float h)
    {
        const UI::ElementHandle element = c.CreateElement();
        c.AppendChild(parent, element);
        UI::Style style = c.GetStyle(element);
        style.position = 1; // absolute
        style.left = Px(x);
        style.top = Px(y);
        style.width = Px(w);
        style.height = Px(h);
        c.SetStyle(element, style);
        c.SetInteractive(element, true);
        return {&c, element};
    }
    static bool GameMayTakeInputAt(int x, int y)
    {
        Input::SetCursorPosition({x, y});
        return InputFocus::GameMayTakeInput();
    }

    UINode panel;
    UINode button;
    int32_t noticesSurface = 0;
    UI::Context* notices = nullptr;
    UINode notice;
};

TEST_F(InputFocusTest, ThePanelElementItselfLetsTheGameTakeThePointer)
{
    EXPECT_TRUE(GameMayTakeInputAt(200, 200)); // nothing registered, no surface has the pointer

    InputFocus::SetInputPanel(context, panel.element);
    const struct
    {
        const char* name;
        int x, y;
        bool game;
    } cases[] = {{"over the panel element", 200, 200, true}, {"over a button on the panel", 20, 20, false}};
    for (const auto& c : cases)
        EXPECT_EQ(GameMayTakeInputAt(c.x, c.y), c.game) << c.name;

    // A notice over the panel blocks the game; the notices' root does not.
    InputFocus::SetNotices(notices);
    EXPECT_FALSE(GameMayTakeInputAt(350, 50));
    EXPECT_TRUE(GameMayTakeInputAt(200, 200));
}

TEST_F(InputFocusTest, OnlyTheOwnerClearsAndDeadContextsCountAsAbsent)
{
    InputFocus::SetInputPanel(context, panel.element);
    InputFocus::SetNotices(notices);
    InputFocus::ClearInputPanel(notices); // another screen's late clear
    InputFocus::ClearNotices(context);
    EXPECT_FALSE(GameMayTakeInputAt(20, 20));

    EXPECT_FALSE(InputFocus::HasNotices());
    notices->OpenPopup(notice.element, {300, 0}, 0);
    EXPECT_TRUE(InputFocus::HasNotices());
    EXPECT_FALSE(InputFocus::HasOpenPopup());
    context->OpenPopup(button.element, {10, 10}, 0);
    EXPECT_TRUE(InputFocus::HasOpenPopup());

    // Both surfaces gone: the registrations answer as if empty.
    UISystem::DestroySurface(noticesSurface);
    UISystem::DestroySurface(surface);
    EXPECT_FALSE(InputFocus::HasNotices());
    EXPECT_FALSE(InputFocus::HasOpenPopup());
    EXPECT_EQ(GameMayTakeInputAt(20, 20), !UISystem::SurfacesWantPointer());
    EXPECT_FALSE(InputFocus::IsTyping());
}
} // namespace
} // namespace Quillfern::GameUITesting

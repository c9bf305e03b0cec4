// Hud: binding and the counter, the stats bars, Bits, and the keys and actions of the screenshot mode.
#include "GameUITestSupport.h"
#include "UI/GameScreenHooks.h"
#include "UI/Hud.h"
#include "UI/Notices.h"

#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <string>
#include <utility>
#include <vector>

namespace Quillfern::GameUITesting
{
namespace
{
class HudTest : public GameUIFixture
{
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        hud = std::make_unique<Hud>();
        hud->_fps = "fps";
        hud->_bits = "bits";
        hud->_gameLayout = "layout";
        hud->_normalColor = {0, 1, 0, 1};
        hud->_emptyColor = {1, 0, 0, 1};
        hud->finder = [this](std::string_view name) { return UINode{context, context->GetRoot()}.FindChild(name); };
        layout = Plain({}, "layout");
        for (int i = 0; i < 4; ++i)
        {
            fill[i] = Widget(WidgetInternal::GraphicKind::Image, {{"type", "filled"}, {"fill-amount", "0.5"}});
            context->SetId(fill[i].element, UI::StyleHash("fill" + std::to_string(i)));
            back[i] = Widget(WidgetInternal::GraphicKind::Image);
            context->SetId(back[i].element, UI::StyleHash("back" + std::to_string(i)));
        }
    }
    void TearDown() override
    {
        hud->OnDisable();
        hud.reset();
        GameUIFixture::TearDown();
    }
    void Names(int fills, int backs)
    {
        hud->_fills.clear();
        hud->_backgrounds.clear();
        for (int i = 0; i < fills; ++i)
            hud->_fills.push_back("fill" + std::to_string(i));
        for (int i = 0; i < backs; ++i)
            hud->_backgrounds.push_back("back" + std::to_string(i));
    }
    UINode Counter() { return Plain({}, "fps"); }
    float Fill(int i) { return State(fill[i])->fillAmount; }

    std::unique_ptr<Hud> hud;
    UINode layout;
    UINode fill[4];
    UINode back[4];
};

TEST_F(HudTest, BindingWaitsForTheCounterAndShowsItAtOnce)
{
    hud->SetBits(-1);
    hud->Tick(0, 0);
    EXPECT_FALSE(hud->IsBound());
    hud->SetStats({1, 1, 1, 1, 1, 1, 1, 1}, 7); // dropped: not bound yet
    hud->SetBits(42);
    const UINode counter = Counter();
    const UINode bits = Plain({}, "bits");
    hud->Tick(0.1, 5);
    ASSERT_TRUE(hud->IsBound());
    // Before the first sample the counter already reads 0 frames and the default online count.
    EXPECT_EQ(counter.GetText(), "FPS: 0   Online: 1");
    EXPECT_EQ(bits.GetText(), "Bits: 42");
    const double start = Time::GetState()->unscaledTime;
    const uint64_t frames = Time::GetState()->frameCount;
    hud->Tick(start + 0.49, frames + 29);
    EXPECT_EQ(counter.GetText(), "FPS: 0   Online: 1");
    hud->Tick(start + 0.5, frames + 31); // 62 frames a second, rounded
    EXPECT_EQ(counter.GetText(), "FPS: 62   Online: 1");
}

TEST_F(HudTest, ABitsValueOfMinusOneIsNeverShown)
{
    Counter();
    const UINode bits = Plain({}, "bits");
    bits.SetText("placeholder");
    hud->Tick(0, 0);
    EXPECT_EQ(bits.GetText(), "placeholder");
}

TEST_F(HudTest, StatsColourTheBarsInFrameOrderWithTheThirdAndFourthSwapped)
{
    const UINode counter = Counter();
    Names(4, 4);
    hud->Tick(0, 0);
    hud->SetStats({1, 10, 1.01f, 10, 3, 10, 8, 10}, 3);
    EXPECT_EQ(counter.GetText(), "FPS: 0   Online: 3");
    EXPECT_FLOAT_EQ(Fill(0), 0.1f);
    EXPECT_FLOAT_EQ(Fill(1), 0.101f);
    EXPECT_FLOAT_EQ(Fill(2), 0.8f) << "third bar shows the fourth pair";
    EXPECT_FLOAT_EQ(Fill(3), 0.3f);
    EXPECT_EQ(back[0].GetWidgetColor(), (Color{1, 0, 0, 1})) << "exactly 10 % is empty";
    EXPECT_EQ(back[1].GetWidgetColor(), (Color{0, 1, 0, 1}));

    // A zero maximum: the bars stay, the online count still moves.
    hud->SetStats({5, 10, 5, 0, 5, 10, 5, 10}, 9);
    EXPECT_EQ(counter.GetText(), "FPS: 0   Online: 9");
    EXPECT_FLOAT_EQ(Fill(0), 0.1f);
}

TEST_F(HudTest, OnlyTheNamedBarsAndBackgroundsAreTouched)
{
    Counter();
    Names(3, 1);
    hud->Tick(0, 0);
    back[1].SetWidgetColor({0, 0, 1, 1});
    hud->SetStats({0, 10, 0, 10, 0, 10, 0, 10}, 1);
    EXPECT_EQ(Fill(2), 0.0f);
    EXPECT_EQ(Fill(3), 0.5f) << "no fourth name: untouched";
    EXPECT_EQ(back[0].GetWidgetColor(), (Color{1, 0, 0, 1}));
    EXPECT_EQ(back[1].GetWidgetColor(), (Color{0, 0, 1, 1}));
}

TEST_F(HudTest, F1TogglesScreenshotModeOnlyWhenNotTyping)
{
    Counter();
    hud->OnEnable();
    hud->Tick(0, 0);
    hud->HandleKeys(true, true, false, false);
    EXPECT_FALSE(Hud::IsScreenshotMode());
    hud->HandleKeys(false, true, false, false);
    EXPECT_TRUE(Hud::IsScreenshotMode());
    EXPECT_FALSE(layout.IsVisible());

    // The click action still toggles while typing.
    const UINode button = Widget(WidgetInternal::GraphicKind::Image, {{"click-actions", "F1_BUTTON"}});
    context->GetHandlers(button.element).onClick();
    EXPECT_FALSE(Hud::IsScreenshotMode());
    EXPECT_TRUE(layout.IsVisible());

    // Another HUD going away leaves this one and its actions in place.
    Hud other;
    other.OnDisable();
    EXPECT_EQ(Hud::Instance(), hud.get());
    EXPECT_TRUE(UnregisterClickAction("F1_BUTTON"));
}
// What each action, key and saved screenshot asks of the parts behind the screen slots.
TEST_F(HudTest, ActionsKeysAndSavedScreenshotsReachTheirSlots)
{
    GameScreenHooks& hooks = GameScreenHooks::Get();
    const GameScreenHooks saved = hooks;
    std::vector<std::string> calls;
    hooks.toggleLockMode = [&](uint64_t local) { calls.push_back("lock " + std::to_string(local)); };
    hooks.toggleView = [&](uint64_t rig) { calls.push_back("view " + std::to_string(rig)); };
    hooks.toggleFullscreen = [&] { calls.push_back("fullscreen"); };
    hooks.loadScreenShowLoading = [&] { calls.push_back("loading"); };
    hooks.screenshotShowInFolder = [&](std::string_view path) { calls.push_back("folder " + std::string(path)); };
    hooks.screenshotDisplayPath = [](std::string_view path) { return "short:" + std::string(path); };
    std::string savedPath;
    hooks.screenshotTakeSavedPath = [&] { return std::exchange(savedPath, std::string()); };
    hud->OnEnable();
    hud->BindActions(11, 22);

    const struct
    {
        const char* action;
        std::vector<std::string> calls;
    } cases[] = {
        {"BUTTON_LOCK_MODE", {"lock 11"}},
        {"BUTTON_VIEW", {"view 22"}},
        {"FULLSCREEN", {"fullscreen"}},
        {"BUTTON_MENU", {"loading"}},
    };
    for (const auto& c : cases)
    {
        calls.clear();
        const UINode button = Widget(WidgetInternal::GraphicKind::Image, {{"click-actions", c.action}});
        context->GetHandlers(button.element).onClick();
        EXPECT_EQ(calls, c.calls) << c.action;
    }
    calls.clear();
    hud->HandleKeys(true, false, false, true);
    hud->HandleKeys(false, false, false, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"fullscreen"})); // F3, not while typing

    // A saved screenshot: one notice with the short path; its click opens the folder of the full path.
    Notices notices;
    notices.OnEnable();
    savedPath = "/home/a/Pictures/Tarnholm/Screen_1.png";
    hud->Tick(0, 0);
    hud->Tick(0.1, 1);
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_NE(notices.notices[0].text.find("\nshort:/home/a/Pictures/Tarnholm/Screen_1.png"), std::string::npos);
    calls.clear();
    notices.notices[0].onClick();
    EXPECT_EQ(calls, (std::vector<std::string>{"folder /home/a/Pictures/Tarnholm/Screen_1.png"}));
    notices.OnDisable();
    hooks = saved;
}
} // namespace
} // namespace Quillfern::GameUITesting

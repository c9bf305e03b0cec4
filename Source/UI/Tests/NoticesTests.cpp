#include "GameUITestSupport.h"
#include "UI/InputFocus.h"
#include "UI/Lang.h"
#include "UI/Notices.h"

#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UISystem.h>

#include <cmath>

#include <string>
#include <vector>

namespace Quillfern::GameUITesting
{
namespace
{
constexpr std::string_view NoticeTemplate = R"(<ui version="1">
	<image id="Notice" style="position: absolute; left: 0px; width: 576px;">
		<text id="Header" style="position: absolute; left: 16px; top: 12px; width: 500px; height: 24px;"/>
		<text id="Text" style="margin-left: 24px; width: 528px;"/>
		<image id="Close" style="position: absolute; right: 8px; top: 8px; width: 20px; height: 20px;"/>
		<image id="Timer" style="position: absolute; left: 0px; bottom: 0px; width: 576px; height: 4px;"/>
	</image>
</ui>)";

class NoticesTest : public GameUIFixture
{
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        WidgetInternal::RegisterElementKinds(&owner);
        std::string error;
        ASSERT_TRUE(document.BuildFromText(NoticeTemplate, error)) << error;
        ASSERT_TRUE(strings.Parse("key,en,ru,zh\nnotice_restart,Restart in {0},,\n"
                                  "notice_restart_update,Update restart in {0},,\nnotice_restart_now,Restarting now,,\n",
                                  error))
            << error;
        Lang::SetStringTable(&strings);
        stackNode = Plain();
        ASSERT_TRUE(notices.SetupViews(*context, stackNode, document));
    }
    void TearDown() override
    {
        notices.OnDisable();
        Lang::SetStringTable(nullptr);
        WidgetRegistry::UnregisterOwner(&owner);
        GameUIFixture::TearDown();
    }
    // Ticks focused from `start` in steps of `step` until the first notice is gone; the seconds it took.
    double Lifetime(double step)
    {
        const size_t before = notices.notices.size();
        double t = 0;
        notices.Tick(clock, true, false);
        while (notices.notices.size() == before && t < 60)
        {
            t += step;
            notices.Tick(clock + t, true, false);
        }
        clock += t;
        return t;
    }
    std::vector<std::string> Shown()
    {
        std::vector<std::string> texts;
        for (const Notices::Slot& view : notices.views)
            if (view.root.IsVisible())
                texts.push_back(view.text.GetText());
        return texts;
    }
    void Click(const UINode& node)
    {
        const auto handler = context->GetHandlers(node.element).onClick;
        ASSERT_TRUE(bool(handler));
        handler();
    }

    int owner = 0;
    UIDocumentAsset document;
    StringTableAsset strings;
    UINode stackNode;
    Notices notices;
    double clock = 1000;
};

TEST_F(NoticesTest, RepeatsCountInOneEntryPerKindAndRefillTheTimer)
{
    for (int i = 0; i < 3; ++i)
    {
        notices.Push("Saved", NoticeKind::Timed);
        notices.notices[0].remaining -= 2; // part of its life gone before the next push
        notices.Push("Saved", NoticeKind::Timed);
        notices.Tick(clock, true, false);
        EXPECT_EQ(notices.views[0].timer.GetWidth(), Notices::TimerWidth);
        notices.Clear();
    }
    notices.Push("Saved", NoticeKind::Timed);
    notices.Push("Saved", NoticeKind::Timed);
    notices.Push("Saved", NoticeKind::Timed);
    notices.Push("Saved", NoticeKind::Sticky);
    notices.Push("", NoticeKind::Timed);
    notices.Tick(clock, true, false);
    ASSERT_EQ(notices.notices.size(), 2u);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Saved  (3)", "Saved"}));
    // Only the sticky one carries the header with the clock stamp, and no timer.
    EXPECT_FALSE(notices.views[0].header.IsVisible());
    EXPECT_TRUE(notices.views[0].timer.IsVisible());
    EXPECT_TRUE(notices.views[1].header.IsVisible());
    EXPECT_EQ(notices.views[1].header.GetText(), "Tarnholm \xC2\xB7 " + notices.notices[1].stamp);
    EXPECT_FALSE(notices.views[1].timer.IsVisible());
    EXPECT_EQ(notices.notices[1].stamp.size(), 5u);
    // The views stack downwards with the spacing between them.
    EXPECT_EQ(notices.views[0].top, 0);
    EXPECT_EQ(notices.views[1].top, notices.views[0].height + notices._spacing);
}

TEST_F(NoticesTest, FourOfSixAreShownAndTheFifthMovesUpWhenTheFirstGoes)
{
    for (int i = 1; i <= 6; ++i)
        notices.Push("n" + std::to_string(i), i == 1 ? NoticeKind::Timed : NoticeKind::Sticky);
    notices.Tick(clock, true, false);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
    Lifetime(0.1);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"n2", "n3", "n4", "n5"}));
}

TEST_F(NoticesTest, AFloodOfNoticesWaitsInABoundedList)
{
    // A server may push new texts faster than anyone reads them; beyond the bound they are dropped, while
    // repeats of a kept text still count and the restart countdown still comes first.
    for (size_t i = 0; i < Notices::MostNotices + 50; ++i)
        notices.Push("flood " + std::to_string(i), NoticeKind::Sticky);
    notices.Push("flood 0", NoticeKind::Sticky);
    notices.PushRestart(60, "");
    ASSERT_EQ(notices.notices.size(), Notices::MostNotices + 1);
    EXPECT_EQ(notices.notices[0].kind, NoticeKind::Restart);
    EXPECT_EQ(notices.notices[1].count, 2);
    EXPECT_EQ(notices.notices.back().text, "flood " + std::to_string(Notices::MostNotices - 1));
}

TEST_F(NoticesTest, NoMoreViewsAreBuiltThanNoticesCanBeKept)
{
    notices.OnDisable();
    notices._shownMax = UINT32_MAX;
    ASSERT_TRUE(notices.SetupViews(*context, stackNode, document));
    EXPECT_EQ(notices.views.size(), Notices::MostNotices + 1);
}

TEST_F(NoticesTest, TimedNoticesAgeOnlyInFocusedTimeAndLongerTextsLastLonger)
{
    notices.Push("one line", NoticeKind::Timed);
    EXPECT_NEAR(Lifetime(0.1), 6.0, 0.11);

    // A three-line view (measured height 3 x 27) lasts 1.5 s more per extra line.
    notices.Push("three lines", NoticeKind::Timed);
    notices.Tick(clock, true, false);
    notices.views[0].height = Notices::MarginWithoutHeader + 3 * Notices::LineHeight + Notices::SpaceBelow;
    EXPECT_NEAR(Lifetime(0.1), 9.0, 0.11);

    // No ageing without the focus or with a popup open; a long pause counts as 0.25 s.
    notices.Push("waiting", NoticeKind::Timed);
    notices.Tick(clock, true, false);
    const struct
    {
        const char* name;
        double gap;
        bool focused;
        bool popup;
        double aged;
    } cases[] = {{"unfocused or minimized", 1, false, false, 0},
                 {"popup open", 1, true, true, 0},
                 {"clock going back", -5, true, false, 0},
                 {"long pause", 30, true, false, 0.25},
                 {"short step", 0.1, true, false, 0.1}};
    for (const auto& c : cases)
    {
        const double before = notices.notices[0].remaining;
        clock += c.gap;
        notices.Tick(clock, c.focused, c.popup);
        EXPECT_NEAR(before - notices.notices[0].remaining, c.aged, 1e-9) << c.name;
        EXPECT_EQ(stackNode.IsVisible(), !c.popup) << c.name;
    }
}

TEST_F(NoticesTest, TheRestartCountdownSitsOnTopAndCountsMinutesAndSeconds)
{
    notices.Push("first", NoticeKind::Sticky);
    notices.PushRestart(125, "update");
    ASSERT_EQ(notices.notices[0].kind, NoticeKind::Restart);
    EXPECT_EQ(notices.FormatText(notices.notices[0]), "Update restart in 2:05");
    notices.PushRestart(30, "maintenance");
    ASSERT_EQ(notices.notices.size(), 2u);
    EXPECT_EQ(notices.FormatText(notices.notices[0]), "Restart in 0:30");
    for (double seconds : {0.3, -4.0})
    {
        notices.PushRestart(seconds, "update");
        EXPECT_EQ(notices.FormatText(notices.notices[0]), "Restarting now") << seconds;
    }
    notices.Tick(clock, true, false);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Restarting now", "first"}));
    EXPECT_FALSE(notices.views[0].timer.IsVisible());
    notices.RemoveRestart();
    EXPECT_EQ(notices.notices.size(), 1u);
    EXPECT_EQ(notices.notices[0].text, "first");
}

TEST_F(NoticesTest, ARestartTimeTheServerCannotMeanShowsAPlainCountdown)
{
    // The server's number is read as written, so it may be "nan", "inf" or far beyond any clock.
    const struct
    {
        double seconds;
        bool now;
    } cases[] = {{std::nan(""), true}, {-INFINITY, true}, {INFINITY, false}, {1e300, false}};
    for (const auto& c : cases)
    {
        notices.PushRestart(c.seconds, "");
        const std::string text = notices.FormatText(notices.notices[0]);
        if (c.now)
            EXPECT_EQ(text, "Restarting now") << c.seconds;
        else
            EXPECT_TRUE(text.starts_with("Restart in ") && text.find('-') == std::string::npos) << text;
    }
}

TEST_F(NoticesTest, CloseDropsTheActionAndABodyClickRunsItOnceTheNoticeIsGone)
{
    int runs = 0;
    size_t countDuringAction = 99;
    auto action = [&] {
        ++runs;
        countDuringAction = notices.notices.size();
        notices.Push("pushed by the action", NoticeKind::Timed);
    };
    notices.Push("offer", NoticeKind::Sticky, action);
    notices.Tick(clock, true, false);
    EXPECT_EQ(notices.views[0].root.GetStyle().cursor, uint8_t(UI::CursorKind::Pointer));
    Click(notices.views[0].close);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(notices.notices.empty());

    notices.Push("offer", NoticeKind::Sticky, action);
    notices.Tick(clock, true, false);
    Click(notices.views[0].root);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(countDuringAction, 0u);
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_EQ(notices.notices[0].text, "pushed by the action");
    notices.Tick(clock, true, false);
    EXPECT_EQ(notices.views[0].root.GetStyle().cursor, uint8_t(UI::CursorKind::Default));
    // A view whose notice is gone does nothing when clicked.
    notices.Clear();
    Click(notices.views[2].root);
    EXPECT_TRUE(notices.notices.empty());

    // Once disabled, the views left in the panel no longer call back into the component, and a new set-up
    // shows the kept notices in fresh views.
    notices.Push("kept", NoticeKind::Sticky, action);
    notices.Tick(clock, true, false);
    const UINode oldRoot = notices.views[0].root;
    notices.OnDisable();
    EXPECT_FALSE(bool(context->GetHandlers(oldRoot.element).onClick));
    EXPECT_FALSE(oldRoot.IsVisible());
    ASSERT_TRUE(notices.SetupViews(*context, stackNode, document));
    notices.Tick(clock, true, false);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"kept"}));
}

TEST_F(NoticesTest, ViewsWhosePanelWentAwayAreDroppedAndBuiltAgain)
{
    // The panel's renderer is disabled, which takes its surface, and enabled again with a new one, while the
    // component stays enabled: the notices show in views built in the new surface.
    notices.Push("kept", NoticeKind::Sticky, [] {});
    notices.Tick(clock, true, false);
    UISystem::DestroySurface(surface);
    notices.Tick(clock, true, false);
    EXPECT_FALSE(notices.setUp);
    EXPECT_TRUE(notices.views.empty());

    surface = UISystem::CreateSurface({800, 600}, 1.0f);
    context = UISystem::GetSurfaceContext(surface);
    stackNode = Plain();
    ASSERT_TRUE(notices.SetupViews(*context, stackNode, document));
    notices.Tick(clock, true, false);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"kept"}));
}

TEST_F(NoticesTest, MarkupInATextIsShownAsWritten)
{
    notices.Push("<b>bold</b> <color=red>x</color>", NoticeKind::Timed);
    notices.Tick(clock, true, false);
    EXPECT_EQ(notices.views[0].text.GetText(), "<b>bold</b> <color=red>x</color>");
    const UI::ElementNode* text = context->GetElement(notices.views[0].text.element);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->flags & UI::ElementFlags::RichText, 0);
}
} // namespace
} // namespace Quillfern::GameUITesting

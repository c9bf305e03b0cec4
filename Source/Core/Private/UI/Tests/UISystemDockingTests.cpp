// Docking in the UI system over a headless window system: the panel registry mirrored into dock managers,
// torn-out tabs becoming panel windows, panel windows closing once empty, window drags docking a panel
// window into another window (and never moving or closing any other window), and the close paths.
#include "../Docking/DockManagerImpl.h"

#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
const uint64_t kLog = UI::StyleHash("log");
const uint64_t kScene = UI::StyleHash("scene");
const uint64_t kStray = UI::StyleHash("stray");

class UISystemDockingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
        ASSERT_TRUE(Settings::Initialize({}));
        Input::Reset();
        ASSERT_TRUE(UISystem::Initialize());
        main = MakeWindow("Main", {0, 0}, {800, 600});
        UISystem::RegisterPanel(kLog, "Log", [](UI::Context&, UI::ElementHandle) {});
        UISystem::RegisterPanel(kScene, "Scene", [](UI::Context&, UI::ElementHandle) {});
    }
    void TearDown() override
    {
        UISystem::Terminate();
        Settings::Terminate();
        Input::Reset();
        WindowSystem::Terminate();
    }

    static uint64_t MakeWindow(const std::string& title, Vec2I position, Vec2I size)
    {
        WindowDesc desc;
        desc.title = title;
        desc.position = position;
        desc.hasPosition = true;
        desc.size = size;
        return WindowSystem::Create(desc);
    }
    static void Frame()
    {
        WindowSystem::PumpEvents();
        UISystem::Update(nullptr, nullptr);
        Input::BeginFrame();
    }
    static bool Open(uint64_t window)
    {
        const Window* native = WindowSystem::FindWindow(window);
        return native != nullptr && native->IsVisible();
    }
    static std::vector<uint64_t> Panels(uint64_t window)
    {
        std::vector<uint64_t> open;
        if (const UI::DockManager* dock = UISystem::GetDockManager(window))
            dock->CollectOpenPanels(open);
        return open;
    }
    // Windows with docking other than the given ones.
    static std::vector<uint64_t> NewDockWindows(std::vector<uint64_t> known)
    {
        std::vector<uint64_t> all, fresh;
        UISystem::CollectDockWindows(all);
        for (uint64_t window : all)
            if (std::find(known.begin(), known.end(), window) == known.end())
                fresh.push_back(window);
        return fresh;
    }
    static UI::DockManager& Docked(uint64_t window, std::vector<uint64_t> panels)
    {
        UI::DockManager* dock = UISystem::InstallDetach(window);
        for (uint64_t panel : panels)
            dock->DockPanel(panel, dock->GetRootNode(), UI::DockSide::Tab);
        return *dock;
    }
    // A window drag of `window` ending at a screen point.
    static void Drag(uint64_t window, Vec2I point)
    {
        EventBus& bus = EventBus::Get();
        bus.Publish(WindowDragBeganEvent{window, point.x, point.y});
        bus.Publish(WindowDragMovedEvent{window, point.x, point.y, 0, 0, 0, 0});
        bus.Publish(WindowDragEndedEvent{window, point.x, point.y});
    }

    uint64_t main = 0;
};

TEST_F(UISystemDockingFixture, TornOutTabsBecomePanelWindowsWhileDetachIsOn)
{
    struct Case
    {
        const char* what;
        bool detach;
        bool registered;
        const char* title; // of the window that opens; null for none
    };
    const Case cases[] = {
        {"registered", true, true, "Log"},
        {"detach off", false, true, nullptr},
        {"unregistered", true, false, "Panel"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UISystem::SetDetachEnabled(c.detach);
        UI::DockManager& dock = Docked(main, {kScene});
        const uint64_t panel = c.registered ? kLog : kStray;
        if (!c.registered) // known to this window's manager only
            dock.RegisterPanel(kStray, "Stray", [](UI::Context&, UI::ElementHandle) {});
        dock.DockPanel(panel, dock.GetRootNode(), UI::DockSide::Tab);
        std::vector<uint64_t> created;
        UISystem::SetPanelWindowOptions({0x08, [&](uint64_t window) { created.push_back(window); }});
        dock.DetachPanel(panel, {900, 40});
        EXPECT_FALSE(dock.IsPanelDocked(panel)); // gone from its window either way
        EXPECT_TRUE(NewDockWindows({main}).empty()); // not before the next update
        Frame();
        const std::vector<uint64_t> fresh = NewDockWindows({main});
        ASSERT_EQ(fresh.size(), c.title != nullptr ? 1u : 0u);
        EXPECT_EQ(created, fresh);
        if (c.title != nullptr)
        {
            const Window& window = *WindowSystem::FindWindow(fresh[0]);
            EXPECT_EQ(window.GetTitle(), c.title);
            EXPECT_EQ(window.GetClientSize(), (Vec2I{480, 360}));
            EXPECT_EQ(window.GetPosition(), (Vec2I{900, 40}));
            EXPECT_TRUE(UISystem::IsPanelWindow(fresh[0]));
            EXPECT_FALSE(UISystem::IsPanelWindow(main));
            // An unregistered panel can't be docked there: its window is empty and closes.
            EXPECT_EQ(Panels(fresh[0]), c.registered ? std::vector<uint64_t>{panel} : std::vector<uint64_t>{});
            WindowSystem::Close(fresh[0]);
            Frame();
        }
        EXPECT_EQ(Panels(main), std::vector<uint64_t>{kScene});
        dock.ClosePanel(kScene);
        UISystem::SetPanelWindowOptions({});
    }
}

TEST_F(UISystemDockingFixture, APanelWindowWithoutPanelsClosesWithinTwoFrames)
{
    UI::DockManager* dock = UISystem::CreatePanelWindow("Tools", {900, 0}, {480, 360});
    ASSERT_NE(dock, nullptr);
    dock->DockPanel(kLog, dock->GetRootNode(), UI::DockSide::Tab);
    const std::vector<uint64_t> windows = NewDockWindows({});
    ASSERT_EQ(windows.size(), 1u);
    const uint64_t tools = windows[0];
    Frame();
    EXPECT_TRUE(Open(tools));
    dock->ClosePanel(kLog);
    Frame();
    EXPECT_TRUE(Open(tools)); // queued in this frame's docking step
    Frame();
    EXPECT_FALSE(Open(tools));
    // A window that is not a panel window stays open without panels.
    UISystem::InstallDetach(main);
    Frame();
    Frame();
    EXPECT_TRUE(Open(main));
    // An empty panel window opens titled "Panels".
    const uint64_t opened = UISystem::OpenPanelWindow({0, 0}, {200, 100});
    ASSERT_NE(opened, 0u);
    EXPECT_EQ(WindowSystem::FindWindow(opened)->GetTitle(), "Panels");
}

TEST_F(UISystemDockingFixture, WindowDragsDockOnlyPanelWindowsAndCloseNothingElse)
{
    // Main holds Scene; the panel window "Log" at x 900 holds Log; a plain window without docking at x 1500.
    Docked(main, {kScene});
    UI::DockManager* logDock = UISystem::CreatePanelWindow("Log", {900, 0}, {480, 360});
    ASSERT_NE(logDock, nullptr);
    logDock->DockPanel(kLog, logDock->GetRootNode(), UI::DockSide::Tab);
    const uint64_t logWindow = NewDockWindows({main})[0];
    const uint64_t plain = MakeWindow("Plain", {1500, 0}, {300, 300});
    UISystem::GetOrCreateWindowUI(plain);
    Frame();
    struct Case
    {
        const char* what;
        uint64_t dragged;
        Vec2I point;
        std::vector<uint64_t> mainPanels, logPanels;
        bool logOpen;
    };
    const Case cases[] = {
        // The main window over the panel window's centre: no request, both keep their panels and stay open.
        {"main over panel window", main, {1140, 180}, {kScene}, {kLog}, true},
        {"panel window over no window", logWindow, {5000, 5000}, {kScene}, {kLog}, true},
        {"panel window over a window without docking", logWindow, {1600, 100}, {kScene}, {kLog}, true},
        {"panel window off main's drop zones", logWindow, {10, 300}, {kScene}, {kLog}, true},
        // Over main's centre (its tab zone): Log joins Scene as a tab and the panel window closes.
        {"panel window onto main's tab zone", logWindow, {400, 300}, {kScene, kLog}, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Drag(c.dragged, c.point);
        Frame();
        Frame();
        EXPECT_TRUE(Open(main));
        EXPECT_EQ(Panels(main), c.mainPanels);
        EXPECT_EQ(Open(logWindow), c.logOpen);
        if (c.logOpen)
        {
            EXPECT_EQ(Panels(logWindow), c.logPanels);
        }
        EXPECT_TRUE(Open(plain));
    }
}

TEST_F(UISystemDockingFixture, AWindowDragMovesEveryPanelIntoTheZoneTheFirstOpensTheOthersBeside)
{
    // A panel window holding Log and Stray dropped on the left square of main's Scene leaf: Log splits off to
    // the left, Stray joins it as a tab, and the panel window closes.
    UISystem::RegisterPanel(kStray, "Stray", [](UI::Context&, UI::ElementHandle) {});
    UI::DockManager& mainDock = Docked(main, {kScene});
    UI::DockManager* source = UISystem::CreatePanelWindow("Tools", {900, 0}, {480, 360});
    ASSERT_NE(source, nullptr);
    source->DockPanel(kLog, source->GetRootNode(), UI::DockSide::Tab);
    source->DockPanel(kStray, source->GetRootNode(), UI::DockSide::Tab);
    const uint64_t tools = NewDockWindows({main})[0];
    Frame();
    Drag(tools, {30, 305});
    Frame();
    EXPECT_FALSE(Open(tools));
    EXPECT_EQ(Panels(main).size(), 3u);
    const int32_t logLeaf = mainDock.FindPanelLeaf(kLog);
    EXPECT_NE(logLeaf, -1);
    EXPECT_EQ(mainDock.FindPanelLeaf(kStray), logLeaf);
    EXPECT_NE(mainDock.FindPanelLeaf(kScene), logLeaf);
    EXPECT_TRUE(Open(main));
}

TEST_F(UISystemDockingFixture, ARequestFromAWindowThatIsNotAPanelWindowIsDropped)
{
    // The main window's drag reaches the panel window's zone: nothing is queued and main survives the frames
    // after, however its drag ended.
    UI::DockManager* target = UISystem::CreatePanelWindow("Target", {900, 0}, {480, 360});
    ASSERT_NE(target, nullptr);
    target->DockPanel(kLog, target->GetRootNode(), UI::DockSide::Tab);
    Docked(main, {kScene});
    Frame();
    EventBus::Get().Publish(WindowDragMovedEvent{main, 1140, 180, 0, 0, 0, 0});
    EventBus::Get().Publish(WindowDragEndedEvent{main, 1140, 180});
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_TRUE(Open(main));
    EXPECT_EQ(Panels(main), std::vector<uint64_t>{kScene});
}

TEST_F(UISystemDockingFixture, RegistryChangesReachEveryDockManager)
{
    UI::DockManager& first = Docked(main, {});
    const uint64_t other = MakeWindow("Other", {900, 0}, {400, 300});
    UI::DockManager& second = Docked(other, {});
    EXPECT_TRUE(first.IsPanelRegistered(kLog) && second.IsPanelRegistered(kLog));
    UISystem::RegisterPanel(kStray, "Stray", [](UI::Context&, UI::ElementHandle) {});
    EXPECT_TRUE(first.IsPanelRegistered(kStray) && second.IsPanelRegistered(kStray));
    // A title for an unknown id changes nothing; a known one's new title is what a detach opens with.
    UISystem::SetPanelTitle(UI::StyleHash("never"), "Never");
    UISystem::SetPanelTitle(kLog, "Journal");
    first.DockPanel(kLog, first.GetRootNode(), UI::DockSide::Tab);
    first.DetachPanel(kLog, {1400, 0});
    Frame();
    const std::vector<uint64_t> fresh = NewDockWindows({main, other});
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(WindowSystem::FindWindow(fresh[0])->GetTitle(), "Journal");
    // Unregistering an id the registry never had still reaches every manager.
    second.RegisterPanel(UI::StyleHash("local"), "Local", [](UI::Context&, UI::ElementHandle) {});
    UISystem::UnregisterPanel(UI::StyleHash("local"));
    EXPECT_FALSE(second.IsPanelRegistered(UI::StyleHash("local")));
    UISystem::UnregisterPanel(kStray);
    EXPECT_FALSE(first.IsPanelRegistered(kStray) || second.IsPanelRegistered(kStray));
}

TEST_F(UISystemDockingFixture, ATabClosedFromItsMenuGoesToTheHandlerOrOutOfEveryWindow)
{
    UI::DockManager& mainDock = Docked(main, {kLog, kScene});
    const uint64_t other = MakeWindow("Other", {900, 0}, {400, 300});
    UI::DockManager& otherDock = Docked(other, {kLog});
    UI::Context& context = *UISystem::FindWindowContext(main);
    const auto closeFromMenu = [&] {
        Frame();
        mainDock.GetImpl()->OpenTabMenu(kLog);
        Frame(); // lays the menu out
        ASSERT_EQ(context.GetPopupCount(), 1u);
        const UI::ElementHandle first = context.HandleFromIndex(context.GetElement(context.GetPopup(0))->firstChild);
        const UI::LayoutRect& row = context.GetLayout(first).border;
        UI::InputEvent event;
        event.position[0] = int32_t(row.x + row.width / 2);
        event.position[1] = int32_t(row.y + row.height / 2);
        for (UI::InputEventKind kind :
             {UI::InputEventKind::PointerMove, UI::InputEventKind::ButtonDown, UI::InputEventKind::ButtonUp})
        {
            event.kind = uint8_t(kind);
            context.PushInputEvent(event);
        }
        Frame();
    };
    std::vector<uint64_t> closed;
    UISystem::SetPanelCloseHandler([&](uint64_t panel) { closed.push_back(panel); });
    closeFromMenu();
    EXPECT_EQ(closed, std::vector<uint64_t>{kLog});
    EXPECT_TRUE(mainDock.IsPanelDocked(kLog) && otherDock.IsPanelDocked(kLog)); // the handler decides

    UISystem::SetPanelCloseHandler({});
    closeFromMenu();
    EXPECT_FALSE(mainDock.IsPanelDocked(kLog));
    EXPECT_FALSE(otherDock.IsPanelDocked(kLog));
    EXPECT_TRUE(mainDock.IsPanelDocked(kScene));
}

TEST_F(UISystemDockingFixture, ClosingADockWindowHandsItsOpenPanelsToTheCloseHandler)
{
    const uint64_t other = MakeWindow("Other", {900, 0}, {400, 300});
    Docked(other, {kLog, kScene});
    UI::DockManager& mainDock = Docked(main, {kLog});
    std::vector<uint64_t> closed;
    UISystem::SetPanelCloseHandler([&](uint64_t panel) { closed.push_back(panel); });
    WindowSystem::Close(other);
    Frame();
    EXPECT_EQ(closed, (std::vector<uint64_t>{kLog, kScene}));
    EXPECT_EQ(UISystem::GetDockManager(other), nullptr);
    EXPECT_TRUE(mainDock.IsPanelDocked(kLog)); // the handler decided, so nothing else closed

    // Without a handler each panel is closed in every window's dock manager.
    UISystem::SetPanelCloseHandler({});
    const uint64_t third = MakeWindow("Third", {900, 0}, {400, 300});
    Docked(third, {kLog});
    WindowSystem::Close(third);
    Frame();
    EXPECT_FALSE(mainDock.IsPanelDocked(kLog));
}
} // namespace
} // namespace Quillfern

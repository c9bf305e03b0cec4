#include "WindowTestSupport.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace Quillfern
{
namespace
{
using Testing::EventRecorder;
using Testing::HeadlessWindowTest;
using Testing::LogCapture;
using ::testing::ElementsAre;

std::string Ev(const char* kind, uint64_t window) { return EventRecorder::Name(kind, window); }

// Raising a termination signal is only safe while our handler, not the default action, answers it.
bool TerminationHandlersInstalled()
{
    for (int number : {SIGINT, SIGTERM})
    {
        struct sigaction current{};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
            return false;
    }
    return true;
}

TEST(WindowSystemLifecycle, OddOrdersAreHarmless)
{
    struct Case
    {
        const char* Name;
        int Initializes;
        int Terminates;
    };
    const Case cases[] = {{"terminate without initialize", 0, 1},
                          {"initialize twice", 2, 1},
                          {"terminate twice", 1, 2},
                          {"initialize after terminate", 1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        for (int i = 0; i < c.Initializes; ++i)
            EXPECT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
        EXPECT_EQ(WindowSystem::IsInitialized(), c.Initializes > 0);
        for (int i = 0; i < c.Terminates; ++i)
            WindowSystem::Terminate();
        EXPECT_FALSE(WindowSystem::IsInitialized());
        EXPECT_EQ(WindowSystem::GetWindowCount(), 0u);
    }
    // The system starts again after all of that.
    ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    EXPECT_TRUE(WindowSystem::IsMainThread());
    EXPECT_TRUE(WindowSystem::IsHeadless());
    WindowSystem::Terminate();
}

TEST(WindowSystemLifecycle, InitializeAndTerminateAreLogged)
{
    LogCapture log;
    ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    WindowSystem::Terminate();
    EXPECT_EQ(log->Count(LogLevel::Info, "Platform", "WindowSystem initialized (0 monitor(s))"), 1u);
    EXPECT_EQ(log->Count(LogLevel::Info, "Platform", "WindowSystem terminated"), 1u);
}

TEST(WindowSystemLifecycle, CreateBeforeInitializeAnswersZeroSilently)
{
    LogCapture log;
    EXPECT_EQ(WindowSystem::Create(WindowDesc{}), 0u);
    EXPECT_EQ(WindowSystem::GetMainWindow(), 0u);
    WindowSystem::PumpEvents(); // nothing to pump, nothing to break
    WindowSystem::WaitForEvents(0.0);
    EXPECT_TRUE(log->Take().empty());
}

TEST_F(HeadlessWindowTest, HeadlessWindowHasItsSizeAndTakesFocus)
{
    EventRecorder recorder;
    const uint64_t window = CreateWindow(WindowFlags::Resizable, {800, 600});
    ASSERT_NE(window, 0u);
    Window& object = Get(window);
    EXPECT_EQ(object.GetClientSize(), (Vec2I{800, 600}));
    EXPECT_TRUE(object.IsVisible());
    EXPECT_TRUE(object.HasFocus());
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), window);
    EXPECT_EQ(WindowSystem::GetMainWindow(), window);
    EXPECT_EQ(object.GetTitle(), "test");
    // Showing during creation focuses the window before the system announces it.
    EXPECT_THAT(recorder.Events, ElementsAre(Ev("FocusIn", window), Ev("Created", window)));

    WindowSystem::PumpEvents();
    EXPECT_EQ(Input::Get().applicationFocused, 1);
}

TEST_F(HeadlessWindowTest, HiddenWindowIsNotFocusedUntilShown)
{
    const uint64_t window = CreateWindow(WindowFlags::Hidden);
    EXPECT_FALSE(Get(window).IsVisible());
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), 0u);
    WindowSystem::PumpEvents();
    EXPECT_EQ(Input::Get().applicationFocused, 0);
    Get(window).Show();
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), window);
}

TEST_F(HeadlessWindowTest, ClosedWindowHidesAtOnceAndDiesAtTheNextPump)
{
    EventRecorder recorder;
    const uint64_t window = CreateWindow();
    recorder.Clear();

    WindowSystem::Close(window);
    WindowSystem::Close(window); // queued once
    EXPECT_FALSE(Get(window).IsVisible());
    EXPECT_EQ(WindowSystem::GetWindowCount(), 1u);
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), 0u);

    WindowSystem::PumpEvents();
    EXPECT_EQ(WindowSystem::GetWindowCount(), 0u);
    EXPECT_EQ(ObjectRegistry::Resolve(window), nullptr);
    EXPECT_EQ(WindowSystem::GetMainWindow(), 0u);
    EXPECT_THAT(recorder.Events,
                ElementsAre(Ev("FocusOut", window), Ev("Destroying", window), Ev("Destroyed", window)));

    WindowSystem::PumpEvents(); // the queue was emptied: nothing is destroyed twice
    EXPECT_EQ(recorder.Events.size(), 3u);
}

TEST_F(HeadlessWindowTest, CloseIgnoresZeroStaleAndForeignHandles)
{
    const uint64_t window = CreateWindow();
    Object stranger; // resolves, but is no window
    WindowSystem::Close(0);
    WindowSystem::Close(stranger.GetHandle());
    WindowSystem::Close(window ^ (uint64_t{1} << 40)); // same slot, another generation
    WindowSystem::PumpEvents();
    EXPECT_EQ(WindowSystem::GetWindowCount(), 1u);
    EXPECT_TRUE(Get(window).IsVisible());
    EXPECT_EQ(WindowSystem::FindWindow(stranger.GetHandle()), nullptr);
    EXPECT_EQ(WindowSystem::GetWindowRefreshRate(stranger.GetHandle()), 0.0f);
}

// Records the bus ids it is delivered under; subscribed by raw id, so a changed constant shows here.
class IdRecorder final : public IEventDelegate
{
public:
    IdRecorder(uint64_t owner, uint64_t id, std::vector<uint64_t>& seen) : Owner(owner), Id(id), Seen(seen) {}
    bool Invoke(const void*) override
    {
        Seen.push_back(Id);
        return true;
    }
    uint64_t GetOwnerId() const override { return Owner; }

private:
    uint64_t Owner;
    uint64_t Id;
    std::vector<uint64_t>& Seen;
};

TEST_F(HeadlessWindowTest, WindowEventsTravelUnderTheirFixedIds)
{
    const uint64_t created = 0x807da5baea184ee7ull, destroying = 0x6fa3d4a40b37c75full,
                   destroyed = 0xf9a7e58561165f38ull, monitors = 0x27fd62ea9b2c870eull,
                   closeRequested = 0x1147d2fed1e81b79ull, focus = 0x6ee7d45717de8f07ull,
                   resized = 0xcba12bb7c6736ed3ull, moved = 0x06176554c965ffe4ull, state = 0x05ff3634bac80d8eull,
                   dropped = 0xccfaeaa129a4b7e2ull;
    Object owner;
    std::vector<uint64_t> seen;
    for (uint64_t id : {created, destroying, destroyed, monitors, closeRequested, focus, resized, moved, state, dropped})
        EventBus::Get().Subscribe(id, std::make_shared<IdRecorder>(owner.GetHandle(), id, seen));

    const uint64_t window = CreateWindow(WindowFlags::AcceptFiles | WindowFlags::Resizable);
    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    PushWindowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, 10, 20);
    PushWindowEvent(window, SDL_WINDOWEVENT_MOVED, 30, 40);
    PushWindowEvent(window, SDL_WINDOWEVENT_MAXIMIZED);
    SDL_Event event{};
    event.drop.windowID = EventId(window);
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup("/tmp/f");
    SDL_PushEvent(&event);
    event.type = SDL_DROPCOMPLETE;
    event.drop.file = nullptr;
    SDL_PushEvent(&event);
    event.type = SDL_DISPLAYEVENT;
    SDL_PushEvent(&event);
    WindowSystem::PumpEvents();
    WindowSystem::Close(window);
    WindowSystem::PumpEvents();
    EXPECT_THAT(seen, ElementsAre(focus, created, closeRequested, resized, moved, state, dropped, monitors, focus,
                                  destroying, destroyed));
    EventBus::Get().UnsubscribeAll(owner.GetHandle());
}

// Closes a second window from inside the destruction of the first.
class CloseOnDestroying final : public Object
{
public:
    uint64_t Watched = 0;
    uint64_t Target = 0;
    void OnDestroying(const WindowDestroyingEvent& event)
    {
        if (event.window == Watched)
            WindowSystem::Close(Target);
    }
};

TEST_F(HeadlessWindowTest, WindowClosedDuringDestructionWaitsForTheFollowingPump)
{
    const uint64_t first = CreateWindow();
    const uint64_t second = CreateWindow();
    CloseOnDestroying closer;
    closer.Watched = first;
    closer.Target = second;
    EventBus::Get().Subscribe<WindowDestroyingEvent>(&closer, &CloseOnDestroying::OnDestroying);

    WindowSystem::Close(first);
    WindowSystem::PumpEvents();
    EXPECT_EQ(WindowSystem::GetWindowCount(), 1u);
    EXPECT_EQ(WindowSystem::GetMainWindow(), second); // the next window in creation order
    WindowSystem::PumpEvents();
    EXPECT_EQ(WindowSystem::GetWindowCount(), 0u);
    EventBus::Get().UnsubscribeAll(closer.GetHandle());
}

TEST_F(HeadlessWindowTest, TerminateDestroysLastWindowFirst)
{
    const uint64_t a = CreateWindow();
    const uint64_t b = CreateWindow();
    const uint64_t c = CreateWindow();
    EventRecorder recorder;
    WindowSystem::Terminate();
    std::vector<std::string> lifecycle;
    for (const std::string& event : recorder.Events)
        if (event.rfind("Destroy", 0) == 0)
            lifecycle.push_back(event);
    EXPECT_THAT(lifecycle, ElementsAre(Ev("Destroying", c), Ev("Destroyed", c), Ev("Destroying", b),
                                       Ev("Destroyed", b), Ev("Destroying", a), Ev("Destroyed", a)));
}

// The player's policy: a close request closes the window that asked.
class ClosePolicy final : public Object
{
public:
    int Requests = 0;
    void OnCloseRequested(const WindowCloseRequestedEvent& event)
    {
        ++Requests;
        WindowSystem::Close(event.window);
    }
};

TEST_F(HeadlessWindowTest, CloseRequestsBecomeEventsAndThePolicyCloses)
{
    struct Case
    {
        const char* Name;
        void (*Request)(uint64_t window);
    };
    const Case cases[] = {
        {"window manager close", [](uint64_t window) { PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE); }},
        {"session quit",
         [](uint64_t) {
             SDL_Event quit{};
             quit.type = SDL_QUIT;
             SDL_PushEvent(&quit);
         }},
        {"SIGTERM", [](uint64_t) { std::raise(SIGTERM); }},
        {"SIGINT", [](uint64_t) { std::raise(SIGINT); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A termination signal disarms the handlers (a second one ends the process): each case starts afresh.
        WindowSystem::Terminate();
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
        ASSERT_TRUE(TerminationHandlersInstalled());
        const uint64_t main = CreateWindow();
        const uint64_t other = CreateWindow();
        ClosePolicy policy;
        EventBus::Get().Subscribe<WindowCloseRequestedEvent>(&policy, &ClosePolicy::OnCloseRequested);

        c.Request(main);
        WindowSystem::PumpEvents();
        EXPECT_EQ(policy.Requests, 1);
        EXPECT_EQ(WindowSystem::GetWindowCount(), 2u); // still counted until the next pump
        WindowSystem::PumpEvents();
        EXPECT_EQ(WindowSystem::GetWindowCount(), 1u);
        EXPECT_EQ(WindowSystem::GetMainWindow(), other);

        EventBus::Get().UnsubscribeAll(policy.GetHandle());
        WindowSystem::Close(other);
        WindowSystem::PumpEvents();
    }
}

TEST(WindowSystemSignals, ASecondTerminationSignalEndsTheProcess)
{
    struct Case { const char* Name; int First; int Second; };
    const Case cases[] = {{"SIGINT twice", SIGINT, SIGINT},
                          {"SIGTERM, then SIGINT", SIGTERM, SIGINT},
                          {"SIGINT, then SIGTERM", SIGINT, SIGTERM}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The main thread never pumps here, as in a long load: the first signal only asks for a close.
        EXPECT_EXIT(
            {
                if (!WindowSystem::Initialize(WindowSystemConfig{true}) || !TerminationHandlersInstalled())
                    std::_Exit(3);
                std::raise(c.First);
                std::raise(c.Second);
                std::_Exit(4);
            },
            ::testing::KilledBySignal(c.Second), "");
    }
    // Restarting arms the handlers again.
    ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    std::raise(SIGTERM);
    EXPECT_FALSE(TerminationHandlersInstalled());
    WindowSystem::Terminate();
    ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    EXPECT_TRUE(TerminationHandlersInstalled());
    WindowSystem::Terminate();
}

// Pumps again from inside a pump; the nested call must return at once.
class NestedPump final : public Object
{
public:
    uint64_t Before = 0;
    uint64_t After = 0;
    void OnCloseRequested(const WindowCloseRequestedEvent&)
    {
        Before = Input::GetPumpIndex();
        WindowSystem::PumpEvents();
        After = Input::GetPumpIndex();
    }
};

TEST_F(HeadlessWindowTest, PumpFromInsideAPumpReturnsAtOnce)
{
    const uint64_t window = CreateWindow();
    NestedPump nested;
    EventBus::Get().Subscribe<WindowCloseRequestedEvent>(&nested, &NestedPump::OnCloseRequested);
    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    WindowSystem::PumpEvents();
    EXPECT_NE(nested.Before, 0u);
    EXPECT_EQ(nested.Before, nested.After);
    EXPECT_EQ(WindowSystem::GetWindowCount(), 1u);
    EventBus::Get().UnsubscribeAll(nested.GetHandle());
}

TEST_F(HeadlessWindowTest, WaitForEventsReturnsWhenInputArrives)
{
    const uint64_t window = CreateWindow();
    ClosePolicy policy;
    EventBus::Get().Subscribe<WindowCloseRequestedEvent>(&policy, &ClosePolicy::OnCloseRequested);
    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    WindowSystem::WaitForEvents(-1.0); // without limit: returns only because an event is queued
    EXPECT_EQ(policy.Requests, 1);
    ASSERT_TRUE(TerminationHandlersInstalled());
    std::raise(SIGTERM);
    WindowSystem::WaitForEvents(-1.0); // a termination signal wakes the wait as well
    EXPECT_EQ(policy.Requests, 1);     // the window was closed: no main window is left to ask
    WindowSystem::WaitForEvents(0.001); // a bounded wait with nothing queued just ends
    EventBus::Get().UnsubscribeAll(policy.GetHandle());
}

TEST_F(HeadlessWindowTest, StateOperationsPublishAndMoveFocus)
{
    const uint64_t window = CreateWindow();
    Window& object = Get(window);
    EventRecorder recorder;

    object.Minimize();
    EXPECT_TRUE(object.IsMinimized());
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), 0u);
    object.Restore();
    object.Maximize();
    EXPECT_TRUE(object.IsMaximized());
    object.Restore();
    EXPECT_FALSE(object.IsMaximized());
    EXPECT_THAT(recorder.Events,
                ElementsAre(Ev("State", window) + " 1", Ev("FocusOut", window), Ev("State", window) + " 0",
                            Ev("FocusIn", window), Ev("State", window) + " 2", Ev("State", window) + " 0"));

    recorder.Clear();
    object.SetSize({300, 200});
    object.SetSize({300, 200}); // unchanged: no second event
    object.SetPosition({40, 50});
    EXPECT_EQ(object.GetClientSize(), (Vec2I{300, 200}));
    EXPECT_EQ(object.GetFrameRect(), (RectI{40, 50, 300, 200}));
    EXPECT_EQ(object.ClientToScreen({1, 2}), (Vec2I{41, 52}));
    EXPECT_EQ(object.ScreenToClient({41, 52}), (Vec2I{1, 2}));
    EXPECT_THAT(recorder.Events, ElementsAre(Ev("Resized", window) + " 300x200", Ev("Moved", window) + " 40,50"));
}

TEST_F(HeadlessWindowTest, FullscreenPlacementKeepsTheNormalRectangle)
{
    const uint64_t window = CreateWindow();
    Window& object = Get(window);
    object.SetPlacement({{10, 20}, {640, 360}, WindowState::Normal});
    object.Maximize();

    // Fullscreen from maximized: the normal rectangle first, then fullscreen.
    object.SetPlacement({{30, 40}, {800, 450}, WindowState::Fullscreen});
    EXPECT_FALSE(object.IsMaximized());
    WindowPlacement placement = object.GetPlacement();
    EXPECT_EQ(placement.state, WindowState::Fullscreen);
    EXPECT_EQ(placement.position, (Vec2I{30, 40}));

    object.SetSize({1024, 576}); // held back while fullscreen
    EXPECT_EQ(object.GetClientSize(), (Vec2I{800, 450}));
    object.Minimize();
    EXPECT_EQ(object.GetPlacement().state, WindowState::Minimized);
    object.Restore();
    EXPECT_EQ(object.GetPlacement().state, WindowState::Fullscreen);

    object.SetPlacement({{50, 60}, {1024, 576}, WindowState::Normal});
    placement = object.GetPlacement();
    EXPECT_EQ(placement.state, WindowState::Normal);
    EXPECT_EQ(placement.position, (Vec2I{50, 60}));
    EXPECT_EQ(object.GetClientSize(), (Vec2I{1024, 576}));

    object.SetPlacement({{0, 0}, {640, 480}, WindowState::Fullscreen});
    object.Maximize(); // leaves fullscreen, then maximizes
    EXPECT_TRUE(object.IsMaximized());
    EXPECT_EQ(object.GetPlacement().state, WindowState::Maximized);
}

TEST_F(HeadlessWindowTest, FocusBetweenEngineWindowsReleasesNothing)
{
    const uint64_t first = CreateWindow();
    PushKey(first, SDL_SCANCODE_W, true);
    WindowSystem::PumpEvents();
    ASSERT_TRUE(Input::IsKeyDown(Key::W));

    const uint64_t second = CreateWindow(); // takes the focus from the first
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), second);
    WindowSystem::PumpEvents();
    EXPECT_TRUE(Input::IsKeyDown(Key::W));

    // Hiding the last shown window hands focus to the first; still nothing released.
    Get(second).Hide();
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), first);
    EXPECT_TRUE(Input::IsKeyDown(Key::W));

    // The application loses focus: W comes up with a KeyUp event.
    Get(first).Hide();
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), 0u);
    EXPECT_FALSE(Input::IsKeyDown(Key::W));
    EXPECT_TRUE(Input::WasKeyReleased(Key::W));
    const std::span<const InputEvent> events = Input::GetEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, InputEventType::KeyUp);
    EXPECT_EQ(events.back().key, Key::W);
    EXPECT_EQ(events.back().window, first);
}

TEST_F(HeadlessWindowTest, FocusLostToAnotherApplicationReleasesHeldInput)
{
    const uint64_t window = CreateWindow();
    PushKey(window, SDL_SCANCODE_LSHIFT, true);
    PushButton(window, SDL_BUTTON_LEFT, true, 5, 6);
    WindowSystem::PumpEvents();
    PushWindowEvent(window, SDL_WINDOWEVENT_FOCUS_LOST);
    WindowSystem::PumpEvents();
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), 0u);
    EXPECT_EQ(Input::Get().applicationFocused, 0);
    const std::span<const InputEvent> events = Input::GetEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, InputEventType::KeyUp);
    EXPECT_EQ(events[0].key, Key::LeftShift);
    EXPECT_EQ(events[0].mods, KeyMod::Shift); // mods as held before the release
    EXPECT_EQ(events[1].type, InputEventType::MouseButtonUp);
    EXPECT_EQ(events[1].mods, 0);

    // Focus lost while another engine window's focus gain waits in the same pump: nothing released.
    const uint64_t other = CreateWindow();
    PushKey(other, SDL_SCANCODE_A, true);
    WindowSystem::PumpEvents();
    PushWindowEvent(other, SDL_WINDOWEVENT_FOCUS_LOST);
    PushWindowEvent(window, SDL_WINDOWEVENT_FOCUS_GAINED);
    WindowSystem::PumpEvents();
    EXPECT_TRUE(Input::IsKeyDown(Key::A));
    EXPECT_EQ(WindowSystem::GetFocusedWindow(), window);
}

TEST_F(HeadlessWindowTest, DroppedFilesArriveAsOneEvent)
{
    const uint64_t accepting = CreateWindow(WindowFlags::AcceptFiles);
    const uint64_t refusing = CreateWindow(WindowFlags::Resizable);
    EventRecorder recorder;
    for (uint64_t window : {accepting, refusing})
    {
        SDL_Event event{};
        event.drop.windowID = EventId(window);
        event.type = SDL_DROPBEGIN;
        SDL_PushEvent(&event);
        for (const char* path : {"/tmp/a.png", "/tmp/b c.txt", "/tmp/\xC3\xA9.bin"})
        {
            event.type = SDL_DROPFILE;
            event.drop.file = SDL_strdup(path);
            SDL_PushEvent(&event);
        }
        event.type = SDL_DROPCOMPLETE;
        event.drop.file = nullptr;
        SDL_PushEvent(&event);
    }
    WindowSystem::PumpEvents();
    ASSERT_EQ(recorder.DroppedPaths.size(), 1u);
    EXPECT_THAT(recorder.DroppedPaths[0], ElementsAre("/tmp/a.png", "/tmp/b c.txt", "/tmp/\xC3\xA9.bin"));
    EXPECT_THAT(recorder.Events, ElementsAre(Ev("Dropped", accepting) + " 0,0"));
}

TEST_F(HeadlessWindowTest, SizeEventsFromTheSystemArePublishedOnce)
{
    const uint64_t window = CreateWindow(WindowFlags::Resizable, {640, 480});
    EventRecorder recorder;
    PushWindowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480); // the size it already has
    PushWindowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, 700, 500);
    PushWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
    PushWindowEvent(window, SDL_WINDOWEVENT_DISPLAY_CHANGED); // nothing to do without a display
    WindowSystem::PumpEvents();
    EXPECT_THAT(recorder.Events, ElementsAre(Ev("Resized", window) + " 700x500", Ev("State", window) + " 1"));
}

TEST_F(HeadlessWindowTest, DisplayChangeEnumeratesMonitorsOnce)
{
    EventRecorder recorder;
    SDL_Event event{};
    event.type = SDL_DISPLAYEVENT;
    event.display.event = SDL_DISPLAYEVENT_CONNECTED;
    SDL_PushEvent(&event);
    SDL_PushEvent(&event);
    WindowSystem::PumpEvents();
    WindowSystem::PumpEvents();
    EXPECT_THAT(recorder.Events, ElementsAre("MonitorsChanged"));
}

TEST_F(HeadlessWindowTest, ClipboardKeepsTextWhileHeadless)
{
    EXPECT_TRUE(WindowSystem::SetClipboardText("k\xC3\xA4se\nline"));
    EXPECT_EQ(WindowSystem::GetClipboardText(), "k\xC3\xA4se\nline");
}

TEST_F(HeadlessWindowTest, FindWindowAtPrefersTheFocusedWindowAndSkips)
{
    const uint64_t back = CreateWindow(WindowFlags::Resizable, {100, 100});
    const uint64_t front = CreateWindow(WindowFlags::Resizable, {100, 100});
    Get(back).SetPosition({0, 0});
    Get(front).SetPosition({50, 50});
    EXPECT_EQ(WindowSystem::FindWindowAt({60, 60}, 0), front);
    EXPECT_EQ(WindowSystem::FindWindowAt({60, 60}, front), back);
    EXPECT_EQ(WindowSystem::FindWindowAt({10, 10}, 0), back);
    EXPECT_EQ(WindowSystem::FindWindowAt({500, 500}, 0), 0u);
    Get(front).Minimize();
    EXPECT_EQ(WindowSystem::FindWindowAt({60, 60}, 0), back);
}

TEST_F(HeadlessWindowTest, ModalTickRunsOnceAndClearsTheFrame)
{
    struct Counter
    {
        int Calls = 0;
    } counter;
    WindowSystem::RunModalTick(); // no callback: nothing happens
    WindowSystem::SetModalTickCallback([](void* data) { ++static_cast<Counter*>(data)->Calls; }, &counter);
    const uint64_t before = Input::GetPumpIndex();
    WindowSystem::RunModalTick();
    EXPECT_EQ(counter.Calls, 1);
    EXPECT_EQ(Input::GetPumpIndex(), before + 1);
}

TEST_F(HeadlessWindowTest, WindowAttributesAndTheirDefaults)
{
    const uint64_t window = CreateWindow(WindowFlags::CustomFrame | WindowFlags::Resizable);
    Window& object = Get(window);
    EXPECT_EQ(object.GetFlags(), WindowFlags::CustomFrame | WindowFlags::Resizable);
    EXPECT_EQ(object.GetVsync(), 1);
    EXPECT_FALSE(object.GetNativeHandles().valid);
    EXPECT_EQ(object.GetMonitor().dpiScale, 1.0f); // the empty record without monitors

    object.SetCursorShape(3);
    object.SetCursorShape(10); // out of range: ignored
    EXPECT_EQ(object.GetCursorShape(), 3);
    object.SetCursorMode(7);
    EXPECT_EQ(object.GetCursorMode(), 0);

    object.SetRenderSize({1920, 1080});
    EXPECT_EQ(object.GetRenderSize(), (Vec2I{1920, 1080}));
    object.SetRenderSize({1920, 0});
    EXPECT_EQ(object.GetRenderSize(), (Vec2I{0, 0}));
}

TEST_F(HeadlessWindowTest, CustomFrameTitleButtonsActInsteadOfClicking)
{
    const uint64_t window = CreateWindow(WindowFlags::CustomFrame | WindowFlags::Resizable, {400, 300});
    // A title bar 30 pixels high with a close box at its right end.
    Get(window).SetHitTestCallback(
        [](Window&, Vec2I point, void*) {
            if (point.y >= 30)
                return WindowHitZone::Client;
            return point.x >= 370 ? WindowHitZone::CloseButton : WindowHitZone::Caption;
        },
        nullptr);
    EventRecorder recorder;
    PushButton(window, SDL_BUTTON_LEFT, true, 380, 15);
    PushButton(window, SDL_BUTTON_LEFT, false, 380, 15);
    PushButton(window, SDL_BUTTON_LEFT, true, 200, 200);
    WindowSystem::PumpEvents();
    EXPECT_THAT(recorder.Events, ElementsAre(Ev("CloseRequested", window)));
    const std::span<const InputEvent> events = Input::GetEvents();
    ASSERT_EQ(events.size(), 1u); // only the press in the client area
    EXPECT_EQ(events[0].type, InputEventType::MouseButtonDown);
    EXPECT_EQ(events[0].position, (Vec2I{200, 200}));
    EXPECT_TRUE(Input::IsMouseButtonDown(MouseButton::Left));
}
} // namespace
} // namespace Quillfern

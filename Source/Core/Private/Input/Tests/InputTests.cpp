#include "../../Platform/Linux/Window/KeyMap.h"
#include "../../Window/Tests/WindowTestSupport.h"

#include <Quillfern/Core/Input.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace Quillfern
{
namespace
{
using Testing::HeadlessWindowTest;
using Testing::LogCapture;

TEST(InputNames, KeysAreNamedInCodeOrder)
{
    for (uint32_t code = 0; code < KeyCount; ++code)
    {
        SCOPED_TRACE(code);
        const Key key = static_cast<Key>(code);
        EXPECT_EQ(KeyFromName(KeyToName(key)), key);
    }
    struct Case
    {
        Key Value;
        const char* Name;
        uint16_t Code;
    };
    const Case cases[] = {{Key::Unknown, "Unknown", 0}, {Key::A, "A", 1},          {Key::D0, "D0", 27},
                          {Key::F24, "F24", 60},        {Key::Kp9, "Kp9", 70},     {Key::Escape, "Escape", 78},
                          {Key::LeftShift, "LeftShift", 99}, {Key::RightSuper, "RightSuper", 106},
                          {Key::GraveAccent, "GraveAccent", 117}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(static_cast<uint16_t>(c.Value), c.Code);
        EXPECT_STREQ(KeyToName(c.Value), c.Name);
    }
    EXPECT_STREQ(KeyToName(static_cast<Key>(118)), "Unknown");
    EXPECT_EQ(KeyFromName("escape"), Key::Unknown); // case-sensitive
    EXPECT_EQ(KeyFromName("Escape "), Key::Unknown);
    EXPECT_EQ(KeyFromName(""), Key::Unknown);
}

TEST(InputNames, ButtonsAndAxesRoundTrip)
{
    EXPECT_STREQ(MouseButtonToName(MouseButton::X2), "X2");
    EXPECT_STREQ(MouseButtonToName(static_cast<MouseButton>(5)), "Unknown");
    EXPECT_EQ(MouseButtonFromName("Middle"), MouseButton::Middle);
    EXPECT_EQ(MouseButtonFromName("middle"), MouseButton::Left);
    EXPECT_STREQ(GamepadButtonToName(GamepadButton::DpadRight), "DpadRight");
    EXPECT_STREQ(GamepadButtonToName(static_cast<GamepadButton>(15)), "Unknown");
    EXPECT_EQ(GamepadButtonFromName("Guide"), GamepadButton::Guide);
    EXPECT_EQ(GamepadButtonFromName("A"), GamepadButton::South);
    EXPECT_STREQ(GamepadAxisToName(GamepadAxis::RightTrigger), "RightTrigger");
    EXPECT_STREQ(GamepadAxisToName(static_cast<GamepadAxis>(6)), "Unknown");
    EXPECT_EQ(GamepadAxisFromName("LeftY"), GamepadAxis::LeftY);
}

TEST(KeyMapping, ScancodesGiveKeysAndSetOneCodes)
{
    struct Case
    {
        SDL_Scancode Scancode;
        Key Expected;
        uint16_t ScanCode;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, Key::A, 0x1E},
        {SDL_SCANCODE_0, Key::D0, 0x0B},
        {SDL_SCANCODE_1, Key::D1, 0x02},
        {SDL_SCANCODE_F11, Key::F11, 0x57},
        {SDL_SCANCODE_F24, Key::F24, 0x76},
        {SDL_SCANCODE_KP_0, Key::Kp0, 0x52},
        {SDL_SCANCODE_RETURN, Key::Enter, 0x1C},
        {SDL_SCANCODE_KP_ENTER, Key::KpEnter, 0xE01C},
        {SDL_SCANCODE_LCTRL, Key::LeftCtrl, 0x1D},
        {SDL_SCANCODE_RCTRL, Key::RightCtrl, 0xE01D},
        {SDL_SCANCODE_RALT, Key::RightAlt, 0xE038},
        {SDL_SCANCODE_RSHIFT, Key::RightShift, 0x36},
        {SDL_SCANCODE_DELETE, Key::Delete, 0xE053},
        {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock, 0xE045},
        {SDL_SCANCODE_PAUSE, Key::Pause, 0x45},
        {SDL_SCANCODE_GRAVE, Key::GraveAccent, 0x29},
        {SDL_SCANCODE_NONUSHASH, Key::Backslash, 0x2B},
        {SDL_SCANCODE_NONUSBACKSLASH, Key::Unknown, 0},
        {SDL_SCANCODE_VOLUMEUP, Key::Unknown, 0},
        {static_cast<SDL_Scancode>(SDL_NUM_SCANCODES + 7), Key::Unknown, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(SDL_GetScancodeName(c.Scancode));
        EXPECT_EQ(KeyFromScancode(c.Scancode), c.Expected);
        EXPECT_EQ(ScanCodeFromKeyMessage(c.Scancode), c.ScanCode);
    }
    // Every engine key but Unknown is reachable, and no two positions share a set-1 code by accident.
    std::set<Key> reached;
    std::set<uint16_t> codes;
    size_t mapped = 0;
    for (uint32_t scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
    {
        const Key key = KeyFromScancode(scancode);
        if (key == Key::Unknown || scancode == SDL_SCANCODE_NONUSHASH)
            continue;
        reached.insert(key);
        codes.insert(ScanCodeFromKeyMessage(scancode));
        ++mapped;
    }
    EXPECT_EQ(reached.size(), KeyCount - 1);
    EXPECT_EQ(codes.size(), mapped);
}

TEST(InputState, EdgesLastOnePumpAndHeldStateStays)
{
    Input::Reset();
    auto key = [](InputEventType type, Key value, uint8_t repeat = 0) {
        InputEvent event;
        event.type = type;
        event.key = value;
        event.repeat = repeat;
        Input::PushEvent(event);
    };
    // Pump 1: W goes down.
    Input::BeginFrame();
    key(InputEventType::KeyDown, Key::W);
    Input::EndFrame();
    EXPECT_TRUE(Input::IsKeyDown(Key::W));
    EXPECT_TRUE(Input::WasKeyPressed(Key::W));
    // Pump 2: auto-repeat lists an event but makes no edge.
    Input::BeginFrame();
    key(InputEventType::KeyDown, Key::W, 1);
    Input::EndFrame();
    EXPECT_TRUE(Input::IsKeyDown(Key::W));
    EXPECT_FALSE(Input::WasKeyPressed(Key::W));
    EXPECT_EQ(Input::GetEvents().size(), 1u);
    // Pump 3: Q tapped within the pump, W released.
    Input::BeginFrame();
    key(InputEventType::KeyDown, Key::Q);
    key(InputEventType::KeyUp, Key::Q);
    key(InputEventType::KeyUp, Key::W);
    Input::EndFrame();
    EXPECT_TRUE(Input::WasKeyPressed(Key::Q));
    EXPECT_TRUE(Input::WasKeyReleased(Key::Q));
    EXPECT_FALSE(Input::IsKeyDown(Key::Q));
    EXPECT_FALSE(Input::IsKeyDown(Key::W));
    EXPECT_TRUE(Input::WasKeyReleased(Key::W));
    // Pump 4: quiet.
    Input::BeginFrame();
    Input::EndFrame();
    EXPECT_FALSE(Input::WasKeyReleased(Key::W));
    EXPECT_TRUE(Input::GetEvents().empty());

    // Unknown keys are listed but change nothing; out-of-range reads answer false.
    Input::BeginFrame();
    key(InputEventType::KeyDown, Key::Unknown);
    key(InputEventType::KeyDown, static_cast<Key>(500));
    EXPECT_EQ(Input::GetEvents().size(), 2u);
    EXPECT_FALSE(Input::IsKeyDown(Key::Unknown));
    EXPECT_FALSE(Input::IsKeyDown(static_cast<Key>(500)));
    EXPECT_FALSE(Input::IsMouseButtonDown(static_cast<MouseButton>(9)));
    EXPECT_EQ(Input::GetGamepad(4).connected, 0);
    EXPECT_EQ(Input::GetGamepad(4).leftStick.x, 0.0f);
    EXPECT_EQ(Input::GetPumpIndex(), 6u); // 1 after reset, one more per pump
}

TEST(InputState, ModifiersComeFromTheHeldKeys)
{
    Input::Reset();
    struct Case
    {
        Key Held;
        uint8_t Mods;
    };
    const Case cases[] = {{Key::LeftCtrl, KeyMod::Ctrl},   {Key::RightCtrl, KeyMod::Ctrl},
                          {Key::LeftShift, KeyMod::Shift}, {Key::RightAlt, KeyMod::Alt},
                          {Key::LeftSuper, KeyMod::Super}, {Key::A, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(KeyToName(c.Held));
        InputEvent event;
        event.type = InputEventType::KeyDown;
        event.key = c.Held;
        Input::PushEvent(event);
        EXPECT_EQ(Input::GetCurrentMods(), c.Mods);
        event.type = InputEventType::KeyUp;
        Input::PushEvent(event);
    }
}

TEST(InputState, ReleaseAllPostsUpEventsInCodeOrder)
{
    Input::Reset();
    for (Key key : {Key::Z, Key::LeftCtrl, Key::A})
    {
        InputEvent event;
        event.type = InputEventType::KeyDown;
        event.key = key;
        Input::PushEvent(event);
    }
    InputEvent button;
    button.type = InputEventType::MouseButtonDown;
    button.button = static_cast<uint8_t>(MouseButton::Right);
    Input::PushEvent(button);
    Input::BeginFrame();
    Input::ReleaseAll(7, {3, 4});
    const std::span<const InputEvent> events = Input::GetEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].key, Key::A);
    EXPECT_EQ(events[0].mods, KeyMod::Ctrl);
    EXPECT_EQ(events[1].key, Key::Z);
    EXPECT_EQ(events[2].key, Key::LeftCtrl);
    EXPECT_EQ(events[2].mods, KeyMod::Ctrl); // before its own release
    EXPECT_EQ(events[3].type, InputEventType::MouseButtonUp);
    EXPECT_EQ(events[3].mods, 0);
    EXPECT_EQ(events[3].window, 7u);
    EXPECT_EQ(events[3].position, (Vec2I{3, 4}));
    EXPECT_TRUE(Input::WasMouseButtonReleased(MouseButton::Right));
}

TEST(InputState, GameplayRouteClosesWithoutFocusAndLogsOnce)
{
    LogCapture log;
    Input::Reset();
    InputEvent down;
    down.type = InputEventType::KeyDown;
    down.key = Key::W;
    Input::PushEvent(down);
    InputEvent scroll;
    scroll.type = InputEventType::Scroll;
    scroll.scroll = {0.0f, 1.0f};
    Input::PushEvent(scroll);

    Input::SetApplicationFocused(false);
    for (int tick = 0; tick < 3; ++tick)
    {
        GameplayTickScope scope;
        EXPECT_FALSE(Input::IsKeyDown(Key::W));
        EXPECT_EQ(Input::GetKeyMods(), 0);
        EXPECT_EQ(Input::GetScrollDelta().y, 0.0f);
        EXPECT_TRUE(Input::GetEvents().empty());
        EXPECT_EQ(Input::GetCursorPosition(), Input::Get().cursor); // never closed
    }
    EXPECT_TRUE(Input::IsKeyDown(Key::W)); // outside the scope everything reads
    EXPECT_EQ(log->Count(LogLevel::Info, "Input",
                         "gameplay input route closed (the application isn't in the foreground)"),
              1u);

    // The host aims the pointer elsewhere: keys still read, pointer events and deltas do not.
    Input::SetApplicationFocused(true);
    Input::SetHostPointerRoute(false);
    {
        GameplayTickScope outer;
        EXPECT_TRUE(Input::IsKeyDown(Key::W));
        EXPECT_EQ(Input::GetScrollDelta().y, 0.0f);
        ASSERT_EQ(Input::GetEvents().size(), 1u);
        EXPECT_EQ(Input::GetEvents()[0].type, InputEventType::KeyDown);
        Input::SetHostPointerRoute(true);
        {
            GameplayTickScope inner; // scopes nest and restore
            EXPECT_EQ(Input::GetScrollDelta().y, 1.0f);
        }
        EXPECT_EQ(Input::GetScrollDelta().y, 0.0f);
    }
    const auto records = log->Take();
    std::vector<std::string> lines;
    for (const auto& record : records)
    {
        if (record.Category == "Input")
        {
            lines.push_back(record.Message);
            EXPECT_EQ(record.SourcePath, "Source/Core/Private/Input/Input");
        }
    }
    EXPECT_THAT(lines, testing::ElementsAre(
                           "gameplay input route closed (the application isn't in the foreground)",
                           "gameplay input route open",
                           "gameplay POINTER route closed (the host aimed the pointer somewhere else)",
                           "gameplay POINTER route open"));

    // The host routing input away names the host in the reason.
    Input::SetHostInputRoute(false);
    {
        GameplayTickScope scope;
    }
    EXPECT_EQ(log->Count(LogLevel::Info, "Input", "gameplay input route closed (the host routed input away)"), 1u);
    Input::Reset();
}

TEST_F(HeadlessWindowTest, PumpedEventsCarryWindowModsAndPositions)
{
    const uint64_t window = CreateWindow();
    Get(window).SetPosition({100, 200});
    PushMotion(window, 10, 20);
    PushKey(window, SDL_SCANCODE_LCTRL, true);
    PushKey(window, SDL_SCANCODE_S, true);
    PushKey(window, SDL_SCANCODE_S, true, true);
    PushButton(window, SDL_BUTTON_X1, true, 11, 21);
    PushWheel(window, 0.0f, 1.0f);
    PushWheel(window, 0.0f, 1.0f);
    PushWheel(window, -1.0f, 0.0f);
    WindowSystem::PumpEvents();

    const std::span<const InputEvent> events = Input::GetEvents();
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0].type, InputEventType::MouseEnter);
    EXPECT_EQ(events[1].type, InputEventType::MouseMove);
    EXPECT_EQ(events[1].position, (Vec2I{10, 20}));
    EXPECT_EQ(events[2].key, Key::LeftCtrl);
    EXPECT_EQ(events[2].mods, 0); // before its own change
    EXPECT_EQ(events[2].scanCode, 0x1D);
    EXPECT_EQ(events[3].key, Key::S);
    EXPECT_EQ(events[3].mods, KeyMod::Ctrl);
    EXPECT_EQ(events[3].position, (Vec2I{10, 20})); // key events carry the cursor's client position
    EXPECT_EQ(events[4].repeat, 1);
    EXPECT_EQ(events[5].type, InputEventType::MouseButtonDown);
    EXPECT_EQ(events[5].button, static_cast<uint8_t>(MouseButton::X1));
    for (const InputEvent& event : events)
        EXPECT_EQ(event.window, window);
    EXPECT_EQ(Input::GetScrollDelta(), (Vec2{-1.0f, 2.0f})); // two notches up, one to the left
    EXPECT_EQ(Input::GetCursorPosition(), (Vec2I{110, 220}));
    EXPECT_EQ(Input::GetCursorPositionInWindow(window), (Vec2I{10, 20}));
    EXPECT_EQ(Input::GetCursorPositionInWindow(0), (Vec2I{110, 220}));

    InputEvent buffer[3];
    EXPECT_EQ(Input::GetEventsForWindow(window, buffer, 3), 3u);
    EXPECT_EQ(buffer[2].key, Key::LeftCtrl);
    EXPECT_EQ(Input::GetEventsForWindow(window + 1, buffer, 3), 0u);
    EXPECT_EQ(Input::GetEventsForWindow(window, nullptr, 3), 0u);

    // Next pump: the pointer moved 5 right, 3 up.
    PushMotion(window, 15, 17);
    WindowSystem::PumpEvents();
    EXPECT_EQ(Input::GetMouseDelta(), (Vec2{5.0f, -3.0f}));
    WindowSystem::PumpEvents();
    EXPECT_EQ(Input::GetMouseDelta(), (Vec2{0.0f, 0.0f}));
}

TEST_F(HeadlessWindowTest, TextEventsSkipControlsAndShortcuts)
{
    const uint64_t window = CreateWindow();
    auto typed = [&]() {
        std::vector<uint32_t> points;
        for (const InputEvent& event : Input::GetEvents())
            if (event.type == InputEventType::Text)
                points.push_back(event.codePoint);
        return points;
    };
    PushText(window, "a\xC3\xA9\xF0\x9F\x98\x80"); // a, e-acute, an emoji outside the BMP
    PushText(window, "\x7F\x01x");                // DEL and a control character make nothing
    PushText(window, "\xC0\xAF\xED\xA0\x80" "b"); // an overlong '/' and an encoded surrogate are dropped
    WindowSystem::PumpEvents();
    EXPECT_THAT(typed(), testing::ElementsAre(0x61u, 0xE9u, 0x1F600u, 0x78u, 0x62u));

    PushKey(window, SDL_SCANCODE_LCTRL, true);
    PushText(window, "c"); // Ctrl+C types nothing
    PushKey(window, SDL_SCANCODE_RALT, true);
    PushText(window, "@"); // Ctrl+Alt (AltGr) types
    WindowSystem::PumpEvents();
    EXPECT_THAT(typed(), testing::ElementsAre(0x40u));
}

TEST_F(HeadlessWindowTest, LockedCursorReportsRawMovementOnly)
{
    const uint64_t window = CreateWindow();
    Get(window).SetCursorMode(static_cast<uint8_t>(CursorMode::Locked));
    EXPECT_EQ(Input::Get().cursorLocked, 1);
    PushMotion(window, 10, 10, 4, -2);
    PushMotion(window, 10, 10, 3, 1);
    WindowSystem::PumpEvents();
    EXPECT_EQ(Input::GetMouseDelta(), (Vec2{7.0f, -1.0f}));
    for (const InputEvent& event : Input::GetEvents())
        EXPECT_NE(event.type, InputEventType::MouseMove);
    {
        // A closed pointer route hides even raw movement from gameplay.
        Input::SetHostPointerRoute(false);
        GameplayTickScope scope;
        EXPECT_EQ(Input::GetMouseDelta(), (Vec2{0.0f, 0.0f}));
        Input::SetHostPointerRoute(true);
    }
    Get(window).SetCursorMode(static_cast<uint8_t>(CursorMode::Normal));
    EXPECT_EQ(Input::Get().cursorLocked, 0);

    // Destroying a window that holds the lock gives the lock up.
    Get(window).SetCursorMode(static_cast<uint8_t>(CursorMode::Locked));
    WindowSystem::Close(window);
    WindowSystem::PumpEvents();
    EXPECT_EQ(Input::Get().cursorLocked, 0);
}
} // namespace
} // namespace Quillfern

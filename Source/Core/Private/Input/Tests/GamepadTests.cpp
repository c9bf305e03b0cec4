#include "../GamepadBackend.h"
#include "../../Window/Tests/WindowTestSupport.h"

#include <Quillfern/Core/Input.h>

#include <gtest/gtest.h>

#include <cmath>

namespace Quillfern
{
namespace
{
using Testing::LogCapture;

// Pads and a clock under the test's control.
struct FakePads
{
    bool Present[GamepadCount] = {};
    GamepadRawState States[GamepadCount];
    int Reads[GamepadCount] = {};
    double Now = 100.0;
    bool LoadFails = false;
    int Loads = 0;
    int Unloads = 0;
};
FakePads Pads;

const GamepadBackend FakeBackend{
    [](const char** error) {
        ++Pads.Loads;
        *error = "no controllers here";
        return !Pads.LoadFails;
    },
    [] { ++Pads.Unloads; },
    [](uint32_t pad, GamepadRawState& state) {
        ++Pads.Reads[pad];
        state = Pads.States[pad];
        return Pads.Present[pad];
    },
    [] { return Pads.Now; },
};

class GamepadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Pads = FakePads{};
        Gamepads::SetBackend(&FakeBackend);
        Input::Reset();
    }
    void TearDown() override
    {
        Gamepads::SetBackend(nullptr);
        Input::Reset();
    }
    static std::vector<InputEvent> Poll(bool focus)
    {
        Input::BeginFrame();
        Gamepads::Poll(focus);
        const std::span<const InputEvent> events = Input::GetEvents();
        return {events.begin(), events.end()};
    }
};

TEST(GamepadShaping, SticksUseTheirDeadZones)
{
    struct Case
    {
        const char* Name;
        int16_t X;
        int16_t Y;
        float DeadZone;
        float ExpectedX;
        float ExpectedY;
    };
    const Case cases[] = {
        {"left dead zone edge", 7849, 0, LeftStickDeadZone, 0.0f, 0.0f},
        {"left full right", 32767, 0, LeftStickDeadZone, 1.0f, 0.0f},
        {"left full left, length capped", -32768, 0, LeftStickDeadZone, -1.0f, 0.0f},
        {"left halfway past the dead zone", 7849 + 12459, 0, LeftStickDeadZone, 0.5f, 0.0f},
        {"right stick has the larger dead zone", 8000, 0, RightStickDeadZone, 0.0f, 0.0f},
        {"right full up", 0, 32767, RightStickDeadZone, 0.0f, 1.0f},
        {"diagonal corner keeps direction, length 1", 32767, 32767, LeftStickDeadZone, 0.70710677f, 0.70710677f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Vec2 stick = Gamepads::ShapeStick(c.X, c.Y, c.DeadZone);
        EXPECT_NEAR(stick.x, c.ExpectedX, 1e-6f);
        EXPECT_NEAR(stick.y, c.ExpectedY, 1e-6f);
    }
}

TEST(GamepadShaping, TriggersStartAboveTheThreshold)
{
    EXPECT_EQ(Gamepads::ShapeTrigger(0), 0.0f);
    EXPECT_EQ(Gamepads::ShapeTrigger(30), 0.0f);
    EXPECT_EQ(Gamepads::ShapeTrigger(31), 1.0f / 225.0f);
    EXPECT_EQ(Gamepads::ShapeTrigger(255), 1.0f);
}

TEST_F(GamepadTest, ConnectReadDisconnectAndRetryAfterASecond)
{
    Pads.Present[1] = true;
    Pads.States[1].buttons = GamepadBits::A | GamepadBits::DpadLeft | GamepadBits::Guide | GamepadBits::Back;
    Pads.States[1].thumbLX = 32767;
    Pads.States[1].leftTrigger = 255;

    std::vector<InputEvent> events = Poll(true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEventType::GamepadConnected);
    EXPECT_EQ(events[0].gamepad, 1);
    EXPECT_EQ(events[0].window, 0u);
    const GamepadState& pad = Input::GetGamepad(1);
    EXPECT_EQ(pad.connected, 1);
    EXPECT_EQ(pad.buttons[static_cast<int>(GamepadButton::South)], 1);
    EXPECT_EQ(pad.buttons[static_cast<int>(GamepadButton::DpadLeft)], 1);
    EXPECT_EQ(pad.buttons[static_cast<int>(GamepadButton::Guide)], 1);
    EXPECT_EQ(pad.buttons[static_cast<int>(GamepadButton::Back)], 1);
    EXPECT_EQ(pad.buttons[static_cast<int>(GamepadButton::East)], 0);
    EXPECT_EQ(pad.GetAxis(static_cast<uint8_t>(GamepadAxis::LeftX)), 1.0f);
    EXPECT_EQ(pad.GetAxis(static_cast<uint8_t>(GamepadAxis::LeftTrigger)), 1.0f);
    EXPECT_EQ(pad.GetAxis(6), 0.0f);

    EXPECT_TRUE(Poll(true).empty()); // still there: no second connect

    Pads.Present[1] = false;
    events = Poll(true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEventType::GamepadDisconnected);
    EXPECT_EQ(Input::GetGamepad(1).connected, 0);
    EXPECT_EQ(Input::GetGamepad(1).buttons[0], 0);

    // An absent pad is asked once a second, not every pump.
    const int readsAfterLoss = Pads.Reads[1];
    Pads.Now += 0.5;
    Poll(true);
    EXPECT_EQ(Pads.Reads[1], readsAfterLoss);
    Pads.Present[1] = true;
    Pads.Now += 0.6;
    events = Poll(true);
    EXPECT_EQ(Pads.Reads[1], readsAfterLoss + 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEventType::GamepadConnected);
}

TEST_F(GamepadTest, WithoutFocusPadsReadReleasedButStayConnected)
{
    Pads.Present[0] = true;
    Pads.States[0].buttons = GamepadBits::B;
    Pads.States[0].thumbRY = -32768;
    Poll(true);
    ASSERT_EQ(Input::GetGamepad(0).buttons[1], 1);
    ASSERT_EQ(Input::GetGamepad(0).rightStick.y, -1.0f);

    Pads.Present[0] = false; // unplugged while in the background: nobody asks
    const int reads = Pads.Reads[0];
    EXPECT_TRUE(Poll(false).empty());
    EXPECT_EQ(Pads.Reads[0], reads);
    const GamepadState& pad = Input::GetGamepad(0);
    EXPECT_EQ(pad.connected, 1);
    EXPECT_EQ(pad.buttons[1], 0);
    EXPECT_EQ(pad.rightStick.y, 0.0f);
}

TEST_F(GamepadTest, BackendLoadsOnceAtTheFirstFocusedPoll)
{
    LogCapture log;
    Pads.LoadFails = true;
    Poll(false);
    EXPECT_EQ(Pads.Loads, 0);
    Poll(true);
    Poll(true);
    EXPECT_EQ(Pads.Loads, 1);
    EXPECT_EQ(Pads.Reads[0], 0);
    EXPECT_EQ(log->Count(LogLevel::Warn, "Platform", "game controller support didn't start (no controllers here)"), 1u);

    // Shutting down allows another attempt at the next start.
    Gamepads::Shutdown();
    Pads.LoadFails = false;
    Poll(true);
    EXPECT_EQ(Pads.Loads, 2);
    Gamepads::Shutdown();
    EXPECT_EQ(Pads.Unloads, 1);
}
} // namespace
} // namespace Quillfern

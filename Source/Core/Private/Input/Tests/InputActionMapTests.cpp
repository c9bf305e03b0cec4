#include "../GamepadBackend.h"
#include "../../Window/Tests/WindowTestSupport.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/InputActionMap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Quillfern
{
namespace
{
using Testing::LogCapture;

constexpr const char* TwiceWarning = "InputActionMap::Evaluate() ran more than once on one input pump. Evaluate once "
                                     "per frame after WindowSystem::PumpEvents";

// One input pump driven by hand: events go through Input::PushEvent as the window layer would send them.
class Pump
{
public:
    Pump() { Input::BeginFrame(); }
    ~Pump() { Input::EndFrame(); }
    Pump& Key(InputEventType type, Quillfern::Key key, uint8_t repeat = 0)
    {
        InputEvent event;
        event.type = type;
        event.key = key;
        event.repeat = repeat;
        event.mods = Input::GetCurrentMods();
        Input::PushEvent(event);
        return *this;
    }
    Pump& Down(Quillfern::Key key) { return Key(InputEventType::KeyDown, key); }
    Pump& Up(Quillfern::Key key) { return Key(InputEventType::KeyUp, key); }
    Pump& Move(Vec2I position)
    {
        Input::SetCursorPosition(position);
        return *this;
    }
};

InputBinding KeyBinding(Key key, float scale = 1.0f, uint8_t mods = 0, uint8_t exact = 0)
{
    InputBinding binding;
    binding.source = InputBindingSource::Key;
    binding.code = static_cast<uint16_t>(key);
    binding.scale = scale;
    binding.mods = mods;
    binding.exactMods = exact;
    return binding;
}

struct PadState
{
    bool Present = false;
    GamepadRawState State;
};
PadState Pad;
const GamepadBackend PadBackend{
    nullptr,
    nullptr,
    [](uint32_t pad, GamepadRawState& state) {
        state = Pad.State;
        return pad == 0 && Pad.Present;
    },
    [] { return 0.0; },
};

class ActionMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Pad = PadState{};
        Gamepads::SetBackend(&PadBackend);
        Input::Reset();
    }
    void TearDown() override
    {
        Gamepads::SetBackend(nullptr);
        Input::Reset();
    }
};

TEST_F(ActionMapTest, AxisSumsItsBindings)
{
    InputActionMap map;
    const uint32_t move = map.AddAction(1, InputActionKind::Axis);
    map.AddBinding(move, KeyBinding(Key::D, 1.0f));
    map.AddBinding(move, KeyBinding(Key::A, -1.0f));
    map.Enable();
    struct Case
    {
        const char* Name;
        std::vector<Key> Held;
        float Value;
    };
    const Case cases[] = {{"nothing", {}, 0.0f}, {"D", {Key::D}, 1.0f}, {"A", {Key::A}, -1.0f}, {"both", {Key::D, Key::A}, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        {
            Pump pump;
            for (Key key : c.Held)
                pump.Down(key);
        }
        map.Evaluate();
        EXPECT_EQ(map.GetValue(move), c.Value);
        EXPECT_EQ(map.IsActive(move), c.Value != 0.0f);
        EXPECT_FALSE(map.WasPressed(move));
        Pump release;
        for (Key key : c.Held)
            release.Up(key);
    }
}

TEST_F(ActionMapTest, VectorSplitsBindingsBetweenAxes)
{
    InputActionMap map;
    const uint32_t walk = map.AddAction(2, InputActionKind::Vector);
    map.AddBinding(walk, KeyBinding(Key::D, 1.0f));
    InputBinding up = KeyBinding(Key::W, 1.0f);
    up.toY = 1;
    map.AddBinding(walk, up);
    map.Enable();
    {
        Pump pump;
        pump.Down(Key::W);
    }
    map.Evaluate();
    EXPECT_EQ(map.GetVector(walk), (Vec2{0.0f, 1.0f}));
    EXPECT_TRUE(map.IsActive(walk));
    EXPECT_EQ(map.GetVector(7), (Vec2{0.0f, 0.0f}));
}

TEST_F(ActionMapTest, ModifierBindingsJudgeThePressByTheEventsMods)
{
    struct Case
    {
        const char* Name;
        uint8_t Exact;
        std::vector<Key> Modifiers;
        bool Pressed;
    };
    const Case cases[] = {
        {"ctrl held", 0, {Key::LeftCtrl}, true},
        {"ctrl+shift, extra allowed", 0, {Key::RightCtrl, Key::LeftShift}, true},
        {"ctrl+shift, exact", 1, {Key::LeftCtrl, Key::LeftShift}, false},
        {"ctrl, exact", 1, {Key::LeftCtrl}, true},
        {"no ctrl", 0, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Input::Reset();
        InputActionMap map;
        const uint32_t save = map.AddAction(3, InputActionKind::Button);
        map.AddBinding(save, KeyBinding(Key::S, 1.0f, KeyMod::Ctrl, c.Exact));
        map.Enable();
        {
            Pump pump;
            for (Key key : c.Modifiers)
                pump.Down(key);
            pump.Down(Key::S);
        }
        map.Evaluate();
        EXPECT_EQ(map.WasPressed(save), c.Pressed);
        EXPECT_EQ(map.IsActive(save), c.Pressed);
    }

    // The press counts by the mods recorded in the KeyDown; holding uses the mods at evaluation time.
    Input::Reset();
    InputActionMap map;
    const uint32_t save = map.AddAction(3, InputActionKind::Button);
    map.AddBinding(save, KeyBinding(Key::S, 1.0f, KeyMod::Ctrl));
    map.Enable();
    {
        Pump pump;
        pump.Down(Key::LeftCtrl).Down(Key::S).Up(Key::LeftCtrl);
    }
    map.Evaluate();
    EXPECT_TRUE(map.WasPressed(save));
    EXPECT_FALSE(map.IsActive(save));
}

TEST_F(ActionMapTest, TappedKeyPressesWithoutStayingActive)
{
    InputActionMap map;
    const uint32_t jump = map.AddAction(4, InputActionKind::Button);
    map.AddBinding(jump, KeyBinding(Key::Space));
    map.Enable();
    {
        Pump pump;
        pump.Down(Key::Space).Up(Key::Space);
    }
    map.Evaluate();
    EXPECT_TRUE(map.WasPressed(jump));
    EXPECT_FALSE(map.IsActive(jump));

    // Held over frames: pressed only with the first down, never from auto-repeat.
    {
        Pump pump;
        pump.Down(Key::Space);
    }
    map.Evaluate();
    EXPECT_TRUE(map.WasPressed(jump));
    {
        Pump pump;
        pump.Key(InputEventType::KeyDown, Key::Space, 1);
    }
    map.Evaluate();
    EXPECT_FALSE(map.WasPressed(jump));
    EXPECT_TRUE(map.IsActive(jump));
}

TEST_F(ActionMapTest, UnmappedKeysPressNothing)
{
    // The platform reports keys it cannot map (media keys, F13 and above) as Key::Unknown, which is also
    // a binding's default; neither that nor a code past the range may turn an action pressed.
    struct Case
    {
        const char* Name;
        InputBindingSource Source;
        uint16_t Code;
    };
    const Case cases[] = {
        {"unknown key", InputBindingSource::Key, static_cast<uint16_t>(Key::Unknown)},
        {"key code at the count", InputBindingSource::Key, static_cast<uint16_t>(KeyCount)},
        {"key code far past the range", InputBindingSource::Key, 0xFFFF},
        {"mouse button past the range", InputBindingSource::MouseButton, static_cast<uint16_t>(MouseButtonCount + 3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Input::Reset();
        InputActionMap map;
        const uint32_t action = map.AddAction(8, InputActionKind::Button);
        InputBinding binding;
        binding.source = c.Source;
        binding.code = c.Code;
        map.AddBinding(action, binding);
        map.Enable();
        {
            Pump pump;
            InputEvent event;
            event.type = c.Source == InputBindingSource::Key ? InputEventType::KeyDown : InputEventType::MouseButtonDown;
            event.key = static_cast<Key>(c.Code);
            event.button = static_cast<uint8_t>(c.Code & 0xFF);
            Input::PushEvent(event);
        }
        map.Evaluate();
        EXPECT_FALSE(map.WasPressed(action));
        EXPECT_FALSE(map.IsActive(action));
    }
}

TEST_F(ActionMapTest, GamepadButtonHeldBeforeEnableIsNotAPress)
{
    InputActionMap map;
    const uint32_t confirm = map.AddAction(5, InputActionKind::Button);
    InputBinding south;
    south.source = InputBindingSource::GamepadButton;
    south.code = static_cast<uint16_t>(GamepadButton::South);
    map.AddBinding(confirm, south);

    Pad.Present = true;
    Pad.State.buttons = GamepadBits::A;
    auto pump = [] {
        Pump frame;
        Gamepads::Poll(true);
    };
    pump();
    map.Enable();
    map.Evaluate();
    EXPECT_TRUE(map.IsActive(confirm));
    EXPECT_FALSE(map.WasPressed(confirm));

    Pad.State.buttons = 0;
    pump();
    map.Evaluate();
    EXPECT_FALSE(map.IsActive(confirm));
    Pad.State.buttons = GamepadBits::A;
    pump();
    map.Evaluate();
    EXPECT_TRUE(map.WasPressed(confirm));

    // Codes past the control ranges read nothing rather than past the pad record.
    InputBinding wild = south;
    wild.code = 0x00FF;
    wild.gamepad = 9;
    EXPECT_FALSE(wild.IsHeld());
    wild.source = InputBindingSource::GamepadAxis;
    EXPECT_EQ(wild.GetValue(), 0.0f);
    wild.source = static_cast<InputBindingSource>(42);
    EXPECT_EQ(wild.GetValue(), 0.0f);
    EXPECT_FALSE(wild.IsHeld());
}

TEST_F(ActionMapTest, MouseDeltaButtonPressesOnTheRisingEdge)
{
    InputActionMap map;
    const uint32_t look = map.AddAction(6, InputActionKind::Button);
    InputBinding deltaX;
    deltaX.source = InputBindingSource::MouseDelta;
    deltaX.code = 0;
    map.AddBinding(look, deltaX);
    map.Enable();
    const Vec2I path[] = {{0, 0}, {0, 0}, {5, 0}, {9, 0}, {9, 0}, {12, 0}};
    const bool pressed[] = {false, false, true, false, false, true};
    for (size_t frame = 0; frame < std::size(path); ++frame)
    {
        SCOPED_TRACE(frame);
        {
            Pump pump;
            pump.Move(path[frame]);
        }
        map.Evaluate();
        EXPECT_EQ(map.WasPressed(look), pressed[frame]);
    }
}

TEST_F(ActionMapTest, ClosedRouteReadsNothing)
{
    InputActionMap map;
    const uint32_t fire = map.AddAction(7, InputActionKind::Button);
    map.AddBinding(fire, KeyBinding(Key::F));
    InputBinding shifted = KeyBinding(Key::G, 1.0f, KeyMod::Shift);
    map.AddBinding(fire, shifted);
    map.Enable();
    {
        Pump pump;
        pump.Down(Key::LeftShift).Down(Key::F).Down(Key::G);
    }
    Input::SetApplicationFocused(false);
    {
        GameplayTickScope scope;
        map.Evaluate();
    }
    EXPECT_FALSE(map.IsActive(fire));
    EXPECT_FALSE(map.WasPressed(fire));
}

TEST_F(ActionMapTest, CadenceWarningsAreWrittenOncePerEnable)
{
    LogCapture log;
    InputActionMap map;
    map.AddAction(8, InputActionKind::Button);
    map.Enable();
    {
        Pump pump;
    }
    map.Evaluate();
    map.Evaluate();
    map.Evaluate(); // a third call in the same pump writes nothing more
    EXPECT_EQ(log->Count(LogLevel::Warn, "Input", TwiceWarning), 1u);

    map.Disable();
    map.Enable();
    map.Evaluate();
    for (int skipped = 0; skipped < 3; ++skipped)
    {
        Pump pump;
    }
    map.Evaluate();
    for (int skipped = 0; skipped < 3; ++skipped)
    {
        Pump pump;
    }
    map.Evaluate();
    EXPECT_EQ(log->Count(LogLevel::Warn, "Input",
                         "InputActionMap::Evaluate() ran once in 3 input pumps -> 2 in between never read + their "
                         "mouse delta/press edges are gone. Evaluate once per frame after WindowSystem::PumpEvents. "
                         "Accumulate those reads and consume them in the tick"),
              1u);
    for (const auto& record : log->Take())
    {
        if (record.Category == "Input")
        {
            EXPECT_EQ(record.SourcePath, "Source/Core/Private/Input/Input");
        }
    }

    // A reset of the input state between two evaluations is no cadence fault.
    map.Disable();
    map.Enable();
    {
        Pump pump;
    }
    map.Evaluate();
    Input::Reset();
    {
        Pump pump;
    }
    map.Evaluate();
    EXPECT_EQ(log->Take().size(), 2u);
}

TEST_F(ActionMapTest, MapBookkeeping)
{
    InputActionMap map;
    const uint32_t first = map.AddAction(10, InputActionKind::Axis);
    EXPECT_EQ(map.AddAction(10, InputActionKind::Button), first); // the old kind stays
    EXPECT_EQ(map.FindAction(10), first);
    EXPECT_EQ(map.FindAction(11), InputActionMap::NotFound);
    map.AddBinding(first, KeyBinding(Key::Up));
    map.AddBinding(99, KeyBinding(Key::Up)); // ignored
    map.ClearBindings(99);
    EXPECT_EQ(map.ActionCount(), 1u);

    map.Evaluate(); // disabled: nothing changes
    {
        Pump pump;
        pump.Down(Key::Up);
    }
    map.Enable();
    map.Evaluate();
    EXPECT_EQ(map.GetValue(first), 1.0f); // an axis: it kept its kind

    InputActionMap copy = map; // copies are independent values
    map.ClearBindings(first);
    map.Evaluate();
    EXPECT_EQ(map.GetValue(first), 0.0f);
    copy.Evaluate();
    EXPECT_EQ(copy.GetValue(first), 1.0f);

    copy.Disable();
    EXPECT_FALSE(copy.IsActive(first));
    EXPECT_EQ(copy.GetValue(first), 0.0f);
    EXPECT_FALSE(copy.WasPressed(99));
    EXPECT_EQ(copy.GetValue(99), 0.0f);
}

TEST_F(ActionMapTest, NaNScaleCountsAsActive)
{
    InputActionMap map;
    const uint32_t axis = map.AddAction(12, InputActionKind::Axis);
    map.AddBinding(axis, KeyBinding(Key::K, std::numeric_limits<float>::quiet_NaN()));
    map.Enable();
    {
        Pump pump;
        pump.Down(Key::K);
    }
    map.Evaluate();
    EXPECT_TRUE(map.IsActive(axis));
    EXPECT_TRUE(std::isnan(map.GetValue(axis)));
}
} // namespace
} // namespace Quillfern

#pragma once
// Input action maps: named buttons, axes and vectors over keys, mouse, wheel and gamepads.
//
// The owner builds a map once, enables it and calls Evaluate exactly once per frame after
// WindowSystem::PumpEvents, then reads the actions by index:
//
//   InputActionMap map;
//   uint32_t jump = map.AddAction(jumpId, InputActionKind::Button);   // the game uses FNV-1a 64 of "Jump"
//   map.AddBinding(jump, {.source = InputBindingSource::Key, .code = uint16_t(Key::Space), .scale = 1.0f});
//   map.Enable();
//   ... per frame: map.Evaluate(); if (map.WasPressed(jump)) ...
//
// Evaluation reads Input through its route-aware readers, so inside a GameplayTickScope a closed route
// reads as nothing held. Main thread only.

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
enum class InputActionKind : uint8_t
{
    Button = 0,
    Axis = 1,
    Vector = 2,
};

enum class InputBindingSource : uint8_t
{
    Key = 0,
    MouseButton = 1,
    MouseDelta = 2,
    Scroll = 3,
    GamepadButton = 4,
    GamepadAxis = 5,
};

struct InputBinding
{
    InputBindingSource source = InputBindingSource::Key;
    // Key: a Key; MouseButton, GamepadButton, GamepadAxis: the value in the low byte; MouseDelta and
    // Scroll: 0 reads x, anything else y.
    uint16_t code = 0;
    uint8_t mods = 0;      // KeyMod bits the binding asks for
    uint8_t exactMods = 0; // 1: held modifiers must equal mods; 0: mods must be held, others may be
    float scale = 1.0f;    // value of a held key or button; factor for deltas and axes
    uint8_t toY = 0;       // Vector actions: adds to y instead of x
    uint8_t gamepad = 0;   // pad index for the gamepad sources

    // 0 when the modifiers do not match; otherwise the source's value times scale.
    float GetValue() const;
    // Whether the key or button is down, or the analog value is not 0; false when the modifiers do not match.
    bool IsHeld() const;
};

struct InputAction
{
    using allocator_type = std::pmr::polymorphic_allocator<InputAction>;

    InputAction() = default;
    explicit InputAction(const allocator_type& allocator) : bindings(allocator) {}
    InputAction(const InputAction& other, const allocator_type& allocator);
    InputAction(InputAction&& other, const allocator_type& allocator);
    InputAction(const InputAction&) = default;
    InputAction(InputAction&&) = default;
    InputAction& operator=(const InputAction&) = default;
    InputAction& operator=(InputAction&&) = default;

    uint64_t id = 0;
    InputActionKind kind = InputActionKind::Button;
    std::pmr::vector<InputBinding> bindings;
    uint8_t active = 0;
    uint8_t pressed = 0; // Button: went active in this evaluation
    Vec2 value;          // Axis: x; Vector: both
};

class InputActionMap
{
public:
    static constexpr uint32_t NotFound = 0xFFFFFFFFu;

    InputActionMap();
    InputActionMap(const InputActionMap& other);
    InputActionMap& operator=(const InputActionMap& other);
    InputActionMap(InputActionMap&& other) noexcept = default;
    InputActionMap& operator=(InputActionMap&& other) noexcept = default;

    // The index of the action with that id when one exists (its kind stays); else a new action's index.
    uint32_t AddAction(uint64_t id, InputActionKind kind);
    uint32_t FindAction(uint64_t id) const;
    // Indices past the end are ignored.
    void AddBinding(uint32_t action, const InputBinding& binding);
    void ClearBindings(uint32_t action);
    uint32_t ActionCount() const { return static_cast<uint32_t>(actions.size()); }

    void Enable();
    // Every action then reads 0 and false.
    void Disable();
    bool IsEnabled() const { return enabled != 0; }
    // Once per frame after the event pump; allocates nothing.
    void Evaluate();

    bool IsActive(uint32_t action) const;
    bool WasPressed(uint32_t action) const;
    float GetValue(uint32_t action) const;
    Vec2 GetVector(uint32_t action) const;

private:
    std::pmr::vector<InputAction> actions;
    uint8_t enabled = 0;
    uint8_t justEnabled = 0;
    uint64_t lastPumpIndex = 0;
    uint8_t cadenceWarned = 0;
};

// Writes the once-per-enable warning about evaluations that are not one per pump; pumps = the pumps
// between two evaluations (0: twice in one pump).
void ReportEvaluationCadence(uint64_t pumps);
} // namespace Quillfern

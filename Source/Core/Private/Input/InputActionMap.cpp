#include <Quillfern/Core/InputActionMap.h>

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>

namespace Quillfern
{
namespace
{
constexpr const char* InputSourcePath = "Source/Core/Private/Input/Input";
constexpr uint8_t HighestSource = static_cast<uint8_t>(InputBindingSource::GamepadAxis);

std::pmr::memory_resource* Resource() { return Memory::GetResource(MemoryTag::Platform); }

bool ModsMatch(uint8_t held, uint8_t wanted, uint8_t exact)
{
    return exact != 0 ? held == wanted : (held & wanted) == wanted;
}

// Codes past a control's range read as never held and 0 rather than past the pad record.
bool PadButtonDown(const InputBinding& binding)
{
    const uint8_t button = static_cast<uint8_t>(binding.code & 0xFF);
    return button < GamepadButtonCount && Input::GetGamepad(binding.gamepad).buttons[button] != 0;
}

bool IsNonZero(float value) { return value != 0.0f; } // a NaN is not 0

// Key::Unknown is what the platform reports for keys it cannot map (media keys, F13 and above) and what
// an unbound binding holds: it presses nothing, like codes past the key or button range, which the input
// state never holds either.
bool PressedByEvent(const InputBinding& binding, std::span<const InputEvent> events)
{
    if (binding.source == InputBindingSource::Key && (binding.code == static_cast<uint16_t>(Key::Unknown) ||
                                                      binding.code >= KeyCount))
        return false;
    if (binding.source == InputBindingSource::MouseButton && (binding.code & 0xFF) >= MouseButtonCount)
        return false;
    for (const InputEvent& event : events)
    {
        if (event.repeat != 0 || !ModsMatch(event.mods, binding.mods, binding.exactMods))
            continue;
        if (binding.source == InputBindingSource::Key && event.type == InputEventType::KeyDown &&
            static_cast<uint16_t>(event.key) == binding.code)
            return true;
        if (binding.source == InputBindingSource::MouseButton && event.type == InputEventType::MouseButtonDown &&
            event.button == static_cast<uint8_t>(binding.code & 0xFF))
            return true;
    }
    return false;
}

// The binding's value with the held modifiers already read (they do not change within an evaluation).
float ValueWithMods(const InputBinding& binding, uint8_t heldMods)
{
    if (!ModsMatch(heldMods, binding.mods, binding.exactMods))
        return 0.0f;
    const float scale = binding.scale;
    const uint16_t code = binding.code;
    switch (binding.source)
    {
    case InputBindingSource::Key:
        return Input::IsKeyDown(static_cast<Key>(code)) ? scale : 0.0f;
    case InputBindingSource::MouseButton:
        return Input::IsMouseButtonDown(static_cast<MouseButton>(code & 0xFF)) ? scale : 0.0f;
    case InputBindingSource::MouseDelta:
    {
        const Vec2 delta = Input::GetMouseDelta();
        return (code == 0 ? delta.x : delta.y) * scale;
    }
    case InputBindingSource::Scroll:
    {
        const Vec2 delta = Input::GetScrollDelta();
        return (code == 0 ? delta.x : delta.y) * scale;
    }
    case InputBindingSource::GamepadButton:
        return PadButtonDown(binding) ? scale : 0.0f;
    case InputBindingSource::GamepadAxis:
        return Input::GetGamepad(binding.gamepad).GetAxis(static_cast<uint8_t>(code & 0xFF)) * scale;
    default:
        return 0.0f;
    }
}

bool HeldWithMods(const InputBinding& binding, uint8_t heldMods)
{
    if (!ModsMatch(heldMods, binding.mods, binding.exactMods))
        return false;
    switch (binding.source)
    {
    case InputBindingSource::Key:
        return Input::IsKeyDown(static_cast<Key>(binding.code));
    case InputBindingSource::MouseButton:
        return Input::IsMouseButtonDown(static_cast<MouseButton>(binding.code & 0xFF));
    case InputBindingSource::GamepadButton:
        return PadButtonDown(binding);
    case InputBindingSource::MouseDelta:
    case InputBindingSource::Scroll:
    case InputBindingSource::GamepadAxis:
        return IsNonZero(ValueWithMods(binding, heldMods));
    default:
        return false;
    }
}
} // namespace

float InputBinding::GetValue() const { return ValueWithMods(*this, Input::GetKeyMods()); }

bool InputBinding::IsHeld() const { return HeldWithMods(*this, Input::GetKeyMods()); }

InputAction::InputAction(const InputAction& other, const allocator_type& allocator)
    : id(other.id), kind(other.kind), bindings(other.bindings, allocator), active(other.active),
      pressed(other.pressed), value(other.value)
{
}

InputAction::InputAction(InputAction&& other, const allocator_type& allocator)
    : id(other.id), kind(other.kind), bindings(std::move(other.bindings), allocator), active(other.active),
      pressed(other.pressed), value(other.value)
{
}

InputActionMap::InputActionMap() : actions(Resource()) {}

// Copies keep the Platform resource rather than the default one a pmr copy would pick.
InputActionMap::InputActionMap(const InputActionMap& other)
    : actions(other.actions, Resource()), enabled(other.enabled), justEnabled(other.justEnabled),
      lastPumpIndex(other.lastPumpIndex), cadenceWarned(other.cadenceWarned)
{
}

InputActionMap& InputActionMap::operator=(const InputActionMap& other)
{
    if (this != &other)
    {
        actions = other.actions;
        enabled = other.enabled;
        justEnabled = other.justEnabled;
        lastPumpIndex = other.lastPumpIndex;
        cadenceWarned = other.cadenceWarned;
    }
    return *this;
}

uint32_t InputActionMap::AddAction(uint64_t id, InputActionKind kind)
{
    const uint32_t existing = FindAction(id);
    if (existing != NotFound)
        return existing;
    InputAction& action = actions.emplace_back();
    action.id = id;
    action.kind = kind;
    return static_cast<uint32_t>(actions.size() - 1);
}

uint32_t InputActionMap::FindAction(uint64_t id) const
{
    for (size_t index = 0; index < actions.size(); ++index)
        if (actions[index].id == id)
            return static_cast<uint32_t>(index);
    return NotFound;
}

void InputActionMap::AddBinding(uint32_t action, const InputBinding& binding)
{
    if (action < actions.size())
        actions[action].bindings.push_back(binding);
}

void InputActionMap::ClearBindings(uint32_t action)
{
    if (action < actions.size())
        actions[action].bindings.clear();
}

void InputActionMap::Enable()
{
    if (enabled != 0)
        return;
    enabled = 1;
    justEnabled = 1;
    lastPumpIndex = 0;
    cadenceWarned = 0;
}

void InputActionMap::Disable()
{
    if (enabled == 0)
        return;
    enabled = 0;
    for (InputAction& action : actions)
    {
        action.active = 0;
        action.pressed = 0;
        action.value = {};
    }
}

void InputActionMap::Evaluate()
{
    if (enabled == 0)
        return;
    const bool first = justEnabled != 0;
    justEnabled = 0;

    const uint64_t pump = Input::GetPumpIndex();
    // A pump index below the last one means the input state was reset since; that is no cadence fault.
    if (lastPumpIndex != 0 && pump >= lastPumpIndex && pump - lastPumpIndex != 1 && cadenceWarned == 0)
    {
        cadenceWarned = 1;
        ReportEvaluationCadence(pump - lastPumpIndex);
    }
    lastPumpIndex = pump;

    const std::span<const InputEvent> events = Input::GetEvents();
    const uint8_t heldMods = Input::GetKeyMods();
    for (InputAction& action : actions)
    {
        switch (action.kind)
        {
        case InputActionKind::Axis:
        {
            float x = 0.0f;
            for (const InputBinding& binding : action.bindings)
                x += ValueWithMods(binding, heldMods);
            action.value = {x, 0.0f};
            action.active = IsNonZero(x) ? 1 : 0;
            action.pressed = 0;
            break;
        }
        case InputActionKind::Vector:
        {
            Vec2 sum;
            for (const InputBinding& binding : action.bindings)
            {
                if (binding.toY != 0)
                    sum.y += ValueWithMods(binding, heldMods);
                else
                    sum.x += ValueWithMods(binding, heldMods);
            }
            action.value = sum;
            action.active = (IsNonZero(sum.x) || IsNonZero(sum.y)) ? 1 : 0;
            action.pressed = 0;
            break;
        }
        case InputActionKind::Button:
        {
            const bool wasActive = action.active != 0;
            action.active = 0;
            if (action.bindings.empty())
            {
                action.pressed = 0;
                break;
            }
            bool pressedByEvent = false;
            bool hasLevelSource = false;
            for (const InputBinding& binding : action.bindings)
            {
                const uint8_t source = static_cast<uint8_t>(binding.source);
                if (ModsMatch(heldMods, binding.mods, binding.exactMods))
                {
                    if (source > HighestSource)
                    {
                        hasLevelSource = true;
                        continue;
                    }
                    if (HeldWithMods(binding, heldMods))
                        action.active = 1;
                }
                if (binding.source != InputBindingSource::Key && binding.source != InputBindingSource::MouseButton)
                    hasLevelSource = true;
                else if (!pressedByEvent && PressedByEvent(binding, events))
                    pressedByEvent = true;
            }
            if (pressedByEvent)
                action.pressed = 1;
            else if (hasLevelSource && !first)
                action.pressed = (!wasActive && action.active != 0) ? 1 : 0;
            else
                action.pressed = 0;
            break;
        }
        default:
            break; // an unknown kind keeps its state
        }
    }
}

bool InputActionMap::IsActive(uint32_t action) const { return action < actions.size() && actions[action].active != 0; }

bool InputActionMap::WasPressed(uint32_t action) const
{
    return action < actions.size() && actions[action].pressed != 0;
}

float InputActionMap::GetValue(uint32_t action) const { return action < actions.size() ? actions[action].value.x : 0.0f; }

Vec2 InputActionMap::GetVector(uint32_t action) const { return action < actions.size() ? actions[action].value : Vec2{}; }

void ReportEvaluationCadence(uint64_t pumps)
{
    if (pumps == 0)
    {
        QF_LOG_AT(LogLevel::Warn, "Input", InputSourcePath, __LINE__, __func__,
                  "InputActionMap::Evaluate() ran more than once on one input pump. Evaluate once per frame after "
                  "WindowSystem::PumpEvents");
        return;
    }
    QF_LOG_AT(LogLevel::Warn, "Input", InputSourcePath, __LINE__, __func__,
              "InputActionMap::Evaluate() ran once in {} input pumps -> {} in between never read + their mouse "
              "delta/press edges are gone. Evaluate once per frame after WindowSystem::PumpEvents. Accumulate "
              "those reads and consume them in the tick",
              pumps, pumps - 1);
}
} // namespace Quillfern

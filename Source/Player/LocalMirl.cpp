#include "Player/LocalMirl.h"
#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/CollisionWorldData.h"
#include "Player/MirlCustomization.h"
#include "Player/MirlEffects.h"
#include "Player/MirlPose.h"
#include "UI/HudChat.h"
#include "UI/InputFocus.h"
#include "UI/Lang.h"
#include "UI/Notices.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>
#include <string_view>

using namespace Quillfern;

QF_REFLECT(LocalMirl)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 4));
    QF_FIELD(_collision);
    QF_FIELD(_character);
    QF_FIELD(_pose);
    QF_FIELD(_camera);
    QF_FIELD(_customization);
    QF_FIELD(_effects);
}

namespace
{
using Act = LocalInputFrame::Action;

struct LocalActionSpec
{
    Act action;
    std::string_view name;
    InputActionKind kind;
};

constexpr LocalActionSpec LocalActions[] = {
    {Act::Right, "Right", InputActionKind::Button},     {Act::Left, "Left", InputActionKind::Button},
    {Act::Forward, "Forward", InputActionKind::Button}, {Act::Backward, "Backward", InputActionKind::Button},
    {Act::Stick, "Stick", InputActionKind::Vector},     {Act::Jump, "Jump", InputActionKind::Button},
    {Act::Gallop, "Gallop", InputActionKind::Button},   {Act::Walk, "Walk", InputActionKind::Button},
    {Act::Back, "Back", InputActionKind::Button},       {Act::Fly, "Fly", InputActionKind::Button},
    {Act::Sit, "Sit", InputActionKind::Button},         {Act::Boop, "Boop", InputActionKind::Button},
    {Act::Kick, "Kick", InputActionKind::Button},       {Act::Magic, "Magic", InputActionKind::Button},
    {Act::View, "View", InputActionKind::Button},       {Act::Lock, "Lock", InputActionKind::Button},
    {Act::Drag, "Drag", InputActionKind::Button},       {Act::Pointer, "Pointer", InputActionKind::Vector},
    {Act::Wheel, "Wheel", InputActionKind::Axis},
};

InputBinding LocalKey(Key key)
{
    return {.source = InputBindingSource::Key, .code = uint16_t(key)};
}

InputBinding LocalSource(InputBindingSource source, uint16_t code, uint8_t toY = 0)
{
    return {.source = source, .code = code, .toY = toY};
}

// Moves an eased keyboard axis toward its target; a reversal first drops it to zero so the turn is quick.
float LocalEaseAxis(float axis, float target, float maxDelta)
{
    if (target != 0.0f && axis != 0.0f && (target > 0.0f) != (axis > 0.0f))
        axis = 0.0f;
    const float delta = target - axis;
    return std::fabs(delta) <= maxDelta ? target : axis + (delta > 0.0f ? maxDelta : -maxDelta);
}

float LocalHeadingOf(const SceneObject& object)
{
    const Vec3 forward = object.GetWorldRotation() * Vec3{0, 0, 1};
    return std::atan2(forward.x, forward.z) * 57.295776f;
}
} // namespace

LocalMirl::LocalMirl()
{
    for (const LocalActionSpec& spec : LocalActions)
        actionIndex[spec.action] =
            actions.AddAction(FileSystem::HashBytes(spec.name.data(), spec.name.size()), spec.kind);
    auto bind = [this](Act action, const InputBinding& binding) { actions.AddBinding(actionIndex[action], binding); };
    bind(Act::Right, LocalKey(Key::D));
    bind(Act::Right, LocalKey(Key::Right));
    bind(Act::Left, LocalKey(Key::A));
    bind(Act::Left, LocalKey(Key::Left));
    bind(Act::Forward, LocalKey(Key::W));
    bind(Act::Forward, LocalKey(Key::Up));
    bind(Act::Backward, LocalKey(Key::S));
    bind(Act::Backward, LocalKey(Key::Down));
    bind(Act::Stick, LocalSource(InputBindingSource::GamepadAxis, uint16_t(GamepadAxis::LeftX)));
    bind(Act::Stick, LocalSource(InputBindingSource::GamepadAxis, uint16_t(GamepadAxis::LeftY), 1));
    bind(Act::Jump, LocalKey(Key::Space));
    bind(Act::Gallop, LocalKey(Key::LeftShift));
    bind(Act::Walk, LocalKey(Key::LeftCtrl));
    bind(Act::Back, LocalKey(Key::C));
    bind(Act::Fly, LocalKey(Key::F));
    bind(Act::Sit, LocalKey(Key::X));
    bind(Act::Boop, LocalKey(Key::B));
    bind(Act::Kick, LocalKey(Key::H));
    bind(Act::Magic, LocalKey(Key::M));
    bind(Act::View, LocalKey(Key::V));
    bind(Act::Lock, LocalKey(Key::Q));
    bind(Act::Drag, LocalSource(InputBindingSource::MouseButton, 0));
    bind(Act::Drag, LocalSource(InputBindingSource::MouseButton, 1));
    bind(Act::Pointer, LocalSource(InputBindingSource::MouseDelta, 0));
    bind(Act::Pointer, LocalSource(InputBindingSource::MouseDelta, 1, 1));
    bind(Act::Wheel, LocalSource(InputBindingSource::Scroll, 1));
}

LocalMirl::~LocalMirl() = default;

void LocalMirl::OnEnable()
{
    actions.Enable();
}

void LocalMirl::OnDisable()
{
    actions.Disable();
    if (lockMode)
    {
        lockMode = false;
        SetCursorLocked(false);
    }
}

void LocalMirl::OnUpdate()
{
    Update(Time::GetState()->deltaTime, Time::GetRealtime());
}

void LocalMirl::OnLateUpdate()
{
    LateUpdate(Time::GetState()->deltaTime);
}

CollisionWorld* LocalMirl::ResolveWorld() const
{
    CollisionWorldData* data = _collision.Resolve();
    return data != nullptr ? &data->world : nullptr;
}

void LocalMirl::SetCursorLocked(bool locked)
{
    if (Window* window = WindowSystem::FindWindow(WindowSystem::GetMainWindow()))
        window->SetCursorMode(locked ? 2 : 0);
}

void LocalMirl::Update(float dt, double now)
{
    if (!spawned)
    {
        Spawn();
        if (GameClient* client = GameClient::Instance())
            client->SetLocalPlayer(GetHandle());
    }
    if (const MirlCustomization* customization = _customization.Resolve())
        prediction.settings.flyAllowed = (uint8_t(customization->_look.race) & ~1u) == 2 ? 1 : 0;
    prediction.settings.forcedWalk = Tired() ? 1 : 0;
    if (Tired())
    {
        MirlEffects* effects = _effects.Resolve();
        if (energyMissing && effects != nullptr)
            effects->SetMagic(false);
        if (now >= nextWarningTime)
        {
            nextWarningTime = now + WarningInterval;
            if (Notices* notices = Notices::Instance())
                notices->Push(Lang::Get(overweight ? "WarningPlayerMaxWeight" : "WarningPlayerEnergyMiss"),
                              NoticeKind::Timed);
        }
    }

    HandleInput(dt);
    Simulate(dt);
    prediction.DecayOffset(dt);

    MirlPoseInput frame = ComputeVisual();
    frame.position += prediction.visualOffset;
    if (SceneObject* character = _character.Resolve())
    {
        character->SetWorldPosition(frame.position);
        const float half = frame.yaw * 0.017453292f * 0.5f;
        character->SetWorldRotation({0, std::sin(half), 0, std::cos(half)});
    }
    MirlPose* pose = _pose.Resolve();
    if (pose != nullptr)
        pose->Update(frame, ResolveWorld(), dt);
    if (MirlEffects* effects = _effects.Resolve())
    {
        MirlEffectsInput input;
        input.speed = pose != nullptr ? pose->speed : 0.0f;
        input.movementLevel = pose != nullptr ? pose->moveFactor : 0.0f;
        input.groundDistance = prediction.current.groundDistance;
        input.mode = prediction.current.mode;
        input.moveAmount = prediction.current.moveBlend;
        effects->Update(input, dt);
    }
}

void LocalMirl::LateUpdate(float dt)
{
    const MirlPoseInput frame = ComputeVisual();
    MirlPose* pose = _pose.Resolve();
    if (pose != nullptr)
        pose->LookAt(frame, menuOpen, dt);
    if (CameraRig* camera = _camera.Resolve())
    {
        CameraRigInput input;
        input.moveAmount = prediction.current.moveBlend;
        input.turn = pose == nullptr || pose->busy == 0 ? moveDirection.x : 0.0f;
        input.grounded = prediction.current.grounded != 0;
        input.flying = prediction.current.flying != 0;
        input.walkToggle = walkToggle;
        input.gallopHeld = gallopHeld;
        input.menuOpen = menuOpen;
        camera->UpdateRig(input, ResolveWorld(), dt);
    }
}

void LocalMirl::Spawn()
{
    spawned = true;
    Vec3 position{0, 0, 0};
    float yaw = 0.0f;
    if (const SceneObject* character = _character.Resolve())
    {
        position = character->GetWorldPosition();
        yaw = LocalHeadingOf(*character);
    }
    prediction.Spawn(position, yaw);
    if (ResolveWorld() == nullptr)
        QF_LOG_WARN("Player", "the local mirl has no collision world. Set its collision asset");
}

void LocalMirl::HandleInput(float dt)
{
    actions.Evaluate();
    LocalInputFrame frame;
    for (uint32_t i = 0; i < LocalInputFrame::Count; ++i)
    {
        frame.active[i] = actions.IsActive(actionIndex[i]);
        frame.pressed[i] = actions.WasPressed(actionIndex[i]);
    }
    frame.stick = actions.GetVector(actionIndex[Act::Stick]);
    frame.pointer = actions.GetVector(actionIndex[Act::Pointer]);
    frame.wheel = actions.GetValue(actionIndex[Act::Wheel]);
    frame.gameMayTakeInput = InputFocus::GameMayTakeInput();
    frame.typing = InputFocus::IsTyping();
    ApplyInput(frame, dt);
}

bool LocalMirl::FlightBlocked() const
{
    const bool allowed = prediction.settings.flyAllowed != 0;
    if (const MirlPose* pose = _pose.Resolve())
        return pose->busy != 0 || !allowed || pose->posture != 0;
    return !allowed;
}

void LocalMirl::ApplyInput(const LocalInputFrame& input, float dt)
{
    const bool dragActive = input.active[Act::Drag];
    if (dragActive && !dragHeld)
        dragCaptured = input.gameMayTakeInput;
    const bool dragCounts = dragActive && dragCaptured;
    dragHeld = dragActive;
    const float zoom = lockMode || input.gameMayTakeInput ? input.wheel : 0.0f;
    CameraRig* camera = _camera.Resolve();

    if (input.typing || menuOpen)
    {
        keyAxes = {LocalEaseAxis(keyAxes.x, 0.0f, AxisEaseRate * dt), LocalEaseAxis(keyAxes.y, 0.0f, AxisEaseRate * dt)};
        moveDirection = {0, 0};
        verticalIntent = 0;
        if (menuOpen && camera != nullptr)
        {
            if (dragCounts)
                camera->AddOrbitInput(input.pointer, false);
            if (zoom != 0.0f)
                camera->AddZoomInput(zoom, false);
        }
        return;
    }

    const float targetX = float(input.active[Act::Right]) - float(input.active[Act::Left]);
    const float targetY = float(input.active[Act::Forward]) - float(input.active[Act::Backward]);
    keyAxes = {LocalEaseAxis(keyAxes.x, targetX, AxisEaseRate * dt), LocalEaseAxis(keyAxes.y, targetY, AxisEaseRate * dt)};
    // The stick overrides an axis only where it is deflected past the dead zone and further than the keys.
    Vec2 combined = keyAxes;
    if (std::fabs(input.stick.x) >= StickDeadZone && std::fabs(input.stick.x) > std::fabs(combined.x))
        combined.x = input.stick.x;
    if (std::fabs(input.stick.y) >= StickDeadZone && std::fabs(input.stick.y) > std::fabs(combined.y))
        combined.y = input.stick.y;
    // Direction only: the pace never depends on how far the stick is pushed.
    const float length = combined.Length();
    moveDirection = length > 1e-5f ? combined / length : Vec2{0, 0};

    MirlPose* pose = _pose.Resolve();
    const bool blocked = FlightBlocked();
    if (blocked)
        verticalIntent = 0;
    if (pose != nullptr && moveDirection.Length() > 0.5f && pose->posture != 0)
        pose->RaisePosture();

    GameClient* client = GameClient::Instance();
    const bool inWorld = client != nullptr && client->inWorld;
    MirlEffects* effects = _effects.Resolve();
    if (input.pressed[Act::Walk])
        walkToggle = !walkToggle;
    if (input.pressed[Act::View] && camera != nullptr)
        camera->ToggleView();
    if (input.pressed[Act::Sit] && pose != nullptr)
        pose->LowerPosture();
    if (input.pressed[Act::Boop] && pose != nullptr && pose->Boop() && inWorld)
        client->SendAction(1, 0);
    if (input.pressed[Act::Kick] && pose != nullptr && pose->BackHit())
    {
        if (effects != nullptr)
            effects->PlayLegsHit();
        if (inWorld)
            client->SendAction(0, 1);
    }
    if (input.pressed[Act::Magic] && effects != nullptr)
    {
        const MirlCustomization* customization = _customization.Resolve();
        const bool unicorn = customization != nullptr && customization->_look.race == MirlRace::Unicorn;
        effects->SetMagic(unicorn && !effects->_magicOn);
    }
    const bool backWasHeld = backHeld;
    backHeld = input.active[Act::Back];
    if (backWasHeld && !backHeld && pose != nullptr)
        pose->RaisePosture();
    if (input.pressed[Act::Fly] && !blocked)
        edgeFlags |= MovementSim::InputToggleFlight;

    const bool jumpWasHeld = jumpHeld;
    jumpHeld = input.active[Act::Jump];
    if (jumpWasHeld && !jumpHeld && verticalIntent == 1)
        verticalIntent = 0;
    if (!jumpWasHeld && jumpHeld)
    {
        edgeFlags |= MovementSim::InputJump;
        if (!blocked)
            verticalIntent = 1;
    }
    const bool gallopWasHeld = gallopHeld;
    gallopHeld = input.active[Act::Gallop];
    if (gallopWasHeld && !gallopHeld && verticalIntent == -1)
        verticalIntent = 0;
    if (!gallopWasHeld && gallopHeld && !blocked)
        verticalIntent = -1;

    if (input.pressed[Act::Lock])
        ToggleLockMode();
    if (camera != nullptr)
    {
        if (dragCounts || lockMode)
            camera->AddOrbitInput(input.pointer, lockMode);
        if (zoom != 0.0f)
            camera->AddZoomInput(zoom, lockMode);
    }
}

void LocalMirl::Simulate(float dt)
{
    CollisionWorld* world = ResolveWorld();
    if (world == nullptr)
        return;
    Driver driver;
    driver.owner = this;
    prediction.Simulate(*world, dt, driver);
}

MovementSim::MoveInput LocalMirl::BuildInput() const
{
    MovementSim::MoveInput input;
    input.moveX = moveDirection.x;
    input.moveY = moveDirection.y;
    const CameraRig* camera = _camera.Resolve();
    input.cameraYaw = camera != nullptr ? camera->GetYaw() : 0.0f;
    input.flags = edgeFlags & (MovementSim::InputJump | MovementSim::InputToggleFlight);
    if (verticalIntent > 0)
        input.flags |= MovementSim::InputClimb;
    else if (verticalIntent < 0)
        input.flags |= MovementSim::InputDescend;
    if (backHeld)
        input.flags |= MovementSim::InputBackward;
    if (walkToggle)
        input.flags |= MovementSim::InputWalk;
    if (gallopHeld)
        input.flags |= MovementSim::InputSprint;
    const MirlPose* pose = _pose.Resolve();
    input.inputOff = pose != nullptr && pose->busy != 0 ? 1 : 0;
    MovementSim::QuantizeInput(input);
    return input;
}

void LocalMirl::AfterStep(const MovementSim::MoveInput& input)
{
    edgeFlags = 0;
    SendState(input);
    const MovementSim::MoveState& state = prediction.current;
    if (state.impactLength > 0.33f && prediction.landingCooldown <= 0.0f)
    {
        prediction.landingCooldown = 0.5f;
        if (MirlEffects* effects = _effects.Resolve())
            effects->PlayGravityHit();
    }
    if (MirlPose* pose = _pose.Resolve())
    {
        MirlPoseInput step;
        step.position = state.position;
        step.yaw = state.yaw;
        step.verticalSpeed = state.verticalSpeed;
        step.speed = state.lastDelta.Length() / MovementSim::StepSeconds;
        step.gait = state.gait;
        step.lean = state.lean;
        step.mode = state.mode;
        step.grounded = state.grounded;
        step.flying = state.flying;
        step.walkModifier = state.walkModifier;
        step.backward = state.backward;
        step.quickTurning = state.quickTurning;
        pose->UpdateLean(step, prediction.previous.yaw);
    }
}

void LocalMirl::SendState(const MovementSim::MoveInput& input)
{
    GameClient* client = GameClient::Instance();
    if (client == nullptr || !client->inWorld || prediction.synced == 0)
        return;
    prediction.Record(input);
    uint8_t payload[MirlPrediction::MaxInputDatagramSize];
    const size_t size = prediction.WriteInputDatagram(payload, BuildTrailer());
    client->SendDatagram(std::span<const uint8_t>(payload, size));
}

InputDatagramTrailer LocalMirl::BuildTrailer() const
{
    InputDatagramTrailer trailer;
    if (const CameraRig* camera = _camera.Resolve())
    {
        trailer.cameraYaw = camera->GetYaw();
        trailer.cameraPitch = camera->_pitch;
    }
    if (const MirlPose* pose = _pose.Resolve())
        trailer.posture = uint8_t(std::clamp(pose->posture, 0, 2));
    if (const MirlEffects* effects = _effects.Resolve(); effects != nullptr && effects->_magicOn)
        trailer.flags |= InputDatagramMagic;
    // The others show a typing mark over this character while the chat says the player is typing.
    if (const HudChat* chat = HudChat::Instance(); chat != nullptr && chat->IsTyping())
        trailer.flags |= InputDatagramTyping;
    if (menuOpen)
        trailer.flags |= InputDatagramMenu;
    return trailer;
}

void LocalMirl::ApplyServerState(uint32_t acknowledged, uint8_t epoch, std::span<const uint8_t> state)
{
    prediction.ApplyServerState(ResolveWorld(), acknowledged, epoch, state);
}

MirlPoseInput LocalMirl::ComputeVisual() const
{
    MirlPoseInput frame = prediction.ComputeVisual();
    if (const CameraRig* camera = _camera.Resolve())
    {
        frame.cameraForward = camera->GetForward();
        frame.cameraPitch = camera->_pitch;
    }
    return frame;
}

void LocalMirl::SetLook(const MirlLook& look)
{
    if (MirlCustomization* customization = _customization.Resolve())
        customization->SetLook(look);
}

void LocalMirl::SetEnergy(float energy)
{
    // Two thresholds apart, so energy hovering near empty does not flicker the warning.
    if (energy <= 0.1f)
        energyMissing = true;
    else if (energy >= 10.0f)
        energyMissing = false;
}

void LocalMirl::SetWeight(float weight, float maximum)
{
    overweight = weight > maximum;
}

void LocalMirl::ToggleLockMode()
{
    lockMode = !lockMode;
    SetCursorLocked(lockMode);
}

void LocalMirl::SetMenuOpen(bool open)
{
    if (open == menuOpen)
        return;
    if (open && lockMode)
    {
        lockSuspended = true;
        lockMode = false;
        SetCursorLocked(false);
    }
    else if (!open && lockSuspended)
    {
        lockSuspended = false;
        if (!lockMode)
        {
            lockMode = true;
            SetCursorLocked(true);
        }
    }
    menuOpen = open;
}

void LocalMirl::Teleport(const Vec3& position, float yaw)
{
    MovementSim::MoveState& state = prediction.current;
    state.position = position;
    state.yaw = yaw;
    state.targetYaw = yaw;
    state.velocity = {0, 0, 0};
    state.verticalSpeed = 0.0f;
    state.moveBlend = 0.0f;
    prediction.previous = state;
    prediction.accumulator = 0.0f;
    if (MirlPose* pose = _pose.Resolve())
    {
        for (int i = 0; i < 3; ++i)
            pose->RaisePosture();
        pose->SnapTo(position, yaw);
    }
    if (CameraRig* camera = _camera.Resolve())
        camera->SnapToTarget();
}

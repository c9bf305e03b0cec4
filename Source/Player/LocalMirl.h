#pragma once
// LocalMirl: the player's own character. It owns the input action map, turns keys, mouse and gamepad into
// movement intent, camera control and actions, runs the movement prediction (MirlPrediction) every frame,
// places the character object and drives its pose, effects and camera rig, and warns when the character
// is exhausted or overloaded. GameClient finds it on the player object and feeds it the server's
// corrections, stats and look; the HUD toggles its lock mode and tells it when a menu is open.
#include "Player/MirlPrediction.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/InputActionMap.h>
#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <span>

namespace Quillfern
{
class SceneObject;
}
class CameraRig;
class CollisionWorldData;
class MirlCustomization;
class MirlEffects;
class MirlPose;
struct MirlLook;

// The actions of one frame as HandleInput reads them from the map (tests fill it directly).
struct LocalInputFrame
{
    enum Action : uint32_t
    {
        Right,
        Left,
        Forward,
        Backward,
        Stick,
        Jump,
        Gallop,
        Walk,
        Back,
        Fly,
        Sit,
        Boop,
        Kick,
        Magic,
        View,
        Lock,
        Drag,
        Pointer,
        Wheel,
        Count,
    };
    bool active[Count] = {};
    bool pressed[Count] = {};
    Quillfern::Vec2 stick;
    Quillfern::Vec2 pointer;
    float wheel = 0.0f;
    bool gameMayTakeInput = true; // the pointer belongs to the game, not to the UI over it
    bool typing = false;          // a UI element of the main window has keyboard focus
};

// Reflected "LocalMirl": base Behavior, creatable, ticks OnUpdate and OnLateUpdate; fields _collision,
// _character, _pose, _camera, _customization, _effects.
class LocalMirl : public Quillfern::Behavior
{
    QF_REFLECTED(LocalMirl, Quillfern::Behavior)
public:
    static constexpr float StickDeadZone = 0.19f;
    static constexpr float AxisEaseRate = 3.0f; // per second
    static constexpr double WarningInterval = 10.0;

    LocalMirl();
    ~LocalMirl() override;

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;
    void OnLateUpdate() override;

    // The frame's work at a given delta and real time (OnUpdate passes the clock's).
    void Update(float dt, double now);
    void LateUpdate(float dt);
    void Spawn();
    void HandleInput(float dt);
    void ApplyInput(const LocalInputFrame& input, float dt);
    void Simulate(float dt);
    MovementSim::MoveInput BuildInput() const;
    void SendState(const MovementSim::MoveInput& input);
    // The camera, posture, magic, chat-typing and menu values that follow the inputs in datagram 5.
    InputDatagramTrailer BuildTrailer() const;
    void ApplyServerState(uint32_t acknowledged, uint8_t epoch, std::span<const uint8_t> state);
    MirlPoseInput ComputeVisual() const;

    void SetLook(const MirlLook& look);
    void SetEnergy(float energy);
    void SetWeight(float weight, float maximum);
    void ToggleLockMode();
    void SetMenuOpen(bool open);
    void Teleport(const Quillfern::Vec3& position, float yaw);
    // Pose busy, flight not allowed, or not standing.
    bool FlightBlocked() const;
    bool Tired() const { return energyMissing || overweight; }

    Quillfern::Handle<CollisionWorldData> _collision;
    Quillfern::Handle<Quillfern::SceneObject> _character;
    Quillfern::Handle<MirlPose> _pose;
    Quillfern::Handle<CameraRig> _camera;
    Quillfern::Handle<MirlCustomization> _customization;
    Quillfern::Handle<MirlEffects> _effects;

    Quillfern::InputActionMap actions;
    uint32_t actionIndex[LocalInputFrame::Count] = {};
    bool spawned = false;
    MirlPrediction prediction;
    Quillfern::Vec2 keyAxes;
    Quillfern::Vec2 moveDirection;
    bool walkToggle = false;
    int32_t verticalIntent = 0;
    bool jumpHeld = false;
    bool gallopHeld = false;
    bool backHeld = false;
    bool dragHeld = false;
    bool dragCaptured = false;
    uint8_t edgeFlags = 0;
    bool lockMode = false;
    bool menuOpen = false;
    bool energyMissing = false;
    bool overweight = false;
    double nextWarningTime = 0.0;
    bool lockSuspended = false;

private:
    CollisionWorld* ResolveWorld() const;
    void SetCursorLocked(bool locked);
    void AfterStep(const MovementSim::MoveInput& input);

    struct Driver final : PredictionDriver
    {
        LocalMirl* owner = nullptr;
        MovementSim::MoveInput BuildInput() override { return owner->BuildInput(); }
        void OnStepped(const MovementSim::MoveInput& input) override { owner->AfterStep(input); }
    };
};

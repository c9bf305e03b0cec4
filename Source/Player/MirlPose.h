#pragma once
// MirlPose: the character's pose (head and neck toward the camera, jump and slope lean, eyes) for the local
// and remote characters. Declared here with the tuning fields and the references both characters wire in
// their prefabs; the characters call it each frame, so it has no update slot of its own.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class AnimatorStateMachine;
}
class MirlCustomization;
class CollisionWorld;

// What a character hands its pose: from the movement state for the local character, from snapshots for
// the remote ones.
struct MirlPoseInput
{
    Quillfern::Vec3 position;
    float yaw = 0.0f;           // degrees
    float verticalSpeed = 0.0f; // per step
    float speed = 0.0f;         // units per second
    float gait = 0.0f;
    float lean = 0.0f;
    uint8_t mode = 0;
    uint8_t grounded = 0;
    uint8_t flying = 0;
    uint8_t walkModifier = 0;
    uint8_t backward = 0;
    uint8_t quickTurning = 0;
    Quillfern::Vec3 cameraForward{0, 0, 1};
    float cameraPitch = 0.0f; // degrees
};

// Reflected "MirlPose": base Component, creatable; fields _customization, _animator, _wingAnimators,
// _skeleton, _modelRoot, _rootNeck, _selfNeck,
// _rootHead, _selfHead and the tuning values below.
class MirlPose : public Quillfern::Component
{
    QF_REFLECTED(MirlPose, Quillfern::Component)
public:
    MirlPose() = default;
    ~MirlPose() override = default;

    Quillfern::Handle<MirlCustomization> _customization;
    Quillfern::Handle<Quillfern::AnimatorStateMachine> _animator;
    std::pmr::vector<Quillfern::Handle<Quillfern::AnimatorStateMachine>> _wingAnimators{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::Skeleton> _skeleton;
    Quillfern::Handle<Quillfern::SceneObject> _modelRoot;
    Quillfern::Handle<Quillfern::SceneObject> _rootNeck;
    Quillfern::Handle<Quillfern::SceneObject> _selfNeck;
    Quillfern::Handle<Quillfern::SceneObject> _rootHead;
    Quillfern::Handle<Quillfern::SceneObject> _selfHead;
    float _maxHeadAngleToCameraLock = 45.0f; // degrees
    float _headSwitchAttention = 70.0f;
    float _headAngleSpeed = 125.0f; // degrees per second
    float _neckRotateMull = 3.0f;
    float _headRotateMull = 10.0f;
    float _jumpAngleMull = 600.0f;
    float _addedHeight = 0.26f;
    float _slopeLimit = 35.0f; // degrees
    float _maxEyesX = -30.0f;
    float _maxEyesY = 0.4f;

    // Per frame; world is none for remote characters.
    void Update(const MirlPoseInput& input, CollisionWorld* world, float dt);
    // Once per 0.02 s movement step, with the yaw before the step.
    void UpdateLean(const MirlPoseInput& input, float previousYaw);
    void LookAt(const MirlPoseInput& input, bool menuOpen, float dt);
    bool LowerPosture();
    bool RaisePosture();
    void SetSitAndLie(int32_t posture);
    bool Boop();
    bool BackHit();
    // Places the model root at once (spawn, teleport, resume).
    void SnapTo(const Quillfern::Vec3& position, float yaw);

    // Run-time state the camera rig and the characters read.
    int32_t posture = 0; // 0 stand, 1 sit, 2 lie
    uint8_t busy = 0;    // an action animation runs, or the character sits or lies
    float speed = 0.0f;
    float moveFactor = 0.0f;                                    // movement level, 0..1
    Quillfern::Quat leanRotation = Quillfern::Quat::Identity(); // roll added while turning
};

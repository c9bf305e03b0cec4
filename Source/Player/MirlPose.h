#pragma once
// MirlPose: the character's pose (head and neck toward the camera, jump and slope lean, eyes) for the local
// and remote characters. The characters call it each frame (Update), each 0.02 s step (UpdateLean) and in
// their late update (LookAt), so it has no update slot of its own. It is presentation only: it uses the
// platform's float functions and frame time and never feeds back into the movement simulation. While it
// reports itself busy (sitting, lying, standing up, an action running) the local character switches its
// movement input off.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>

#include <cstdint>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class AnimatorStateMachine;
}
class MirlCustomization;
class CollisionWorld;

// What the owner knows of the move this frame: from the movement state for the local character, from
// snapshots for remote ones.
struct MirlPoseInput
{
    Quillfern::Vec3 position;
    float yaw = 0;           // degrees
    float verticalSpeed = 0; // per 0.02 s step
    float speed = 0;         // length of the step's delta / 0.02
    float gait = 0;
    float lean = 0;
    uint8_t mode = 0;
    uint8_t grounded = 0;
    uint8_t flying = 0;
    uint8_t walkModifier = 0;
    uint8_t backward = 0;
    uint8_t quickTurning = 0;
    Quillfern::Vec3 cameraForward{0, 0, 1};
    float cameraPitch = 0; // degrees
};

// Every animator parameter the pose writes, by name, as last written (bools as 0/1). Tools and tests hang
// one on a pose to see the writes without an animator; the pose never reads it back.
using MirlPoseParamLog = std::map<std::string, float, std::less<>>;

// Reflected "MirlPose": base Component, creatable; fields _customization, _animator, _wingAnimators,
// _skeleton, _modelRoot, _rootNeck, _selfNeck,
// _rootHead, _selfHead and the tuning values below.
class MirlPose : public Quillfern::Component
{
    QF_REFLECTED(MirlPose, Quillfern::Component)
public:
    MirlPose() = default;
    ~MirlPose() override = default;

    // Per frame: timers, ground alignment (world may be null), animator parameters, body placement.
    void Update(const MirlPoseInput& input, CollisionWorld* world, float dt);
    // Per 0.02 s step: the lean into turns.
    void UpdateLean(const MirlPoseInput& input, float previousYaw);
    // Late update: neck, head (not while the menu is open) and eyes.
    void LookAt(const MirlPoseInput& input, bool menuOpen, float dt);

    // stand -> sit -> lie; false when refused (moving, flying, standing up, booping).
    bool LowerPosture();
    // lie -> sit -> stand; false unless seated.
    bool RaisePosture();
    // A posture from outside (remote characters, the load screen), clamped to 0..2.
    void SetSitAndLie(int32_t posture);
    // Sets the posture, "SitAndLie" and the tail posture without timers or flags.
    void SetPosture(int32_t posture);
    bool Boop();
    bool BackHit();
    // Places the model root at once (spawn, teleport, resume).
    void SnapTo(const Quillfern::Vec3& position, float yaw);
    // World position of the head reference, else of the neck bone object, else zero.
    Quillfern::Vec3 GetHeadPosition() const;
    // Applies a world rotation to a bone object and to the skeleton's pose of that bone.
    void SetBoneRotation(int32_t& cache, Quillfern::SceneObject& object, const Quillfern::Quat& worldRotation);

    bool IsBusy() const { return busy != 0; }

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

    // Run-time state, not reflected. Timers count down in seconds; a negative timer is idle.
    int32_t neckBone = -2; // bone index caches: -2 not looked up, -1 not a bone
    int32_t headBone = -2;
    int32_t posture = 0; // 0 stand, 1 sit, 2 lie
    uint8_t flying = 0;
    uint8_t busy = 0;
    uint8_t seated = 0;
    uint8_t booping = 0;
    uint8_t backHitting = 0;
    float postureTimer = 0.2f;
    float standUpTimer = -1;
    float lieTimer = -1;
    float actionTimer = -1;
    float recoverTimer = 0;
    float standWeight = 0;
    float sitWeight = 0;
    float sitPitchOffset = 0;
    float moveFactor = 0;
    float speed = 0;
    float movement = 0;
    float flyForce = 0;
    float turnDelta = 0;
    float leanRate = 0;
    float pitchLimit = 0;
    float bodyPitch = 0;
    Quillfern::Quat leanRotation;
    Quillfern::Quat groundRotation;
    float flySpeed = 1;

    MirlPoseParamLog* paramLog = nullptr;

private:
    void UpdateTimers(float dt);
    void AlignToGround(const MirlPoseInput& input, CollisionWorld* world, float dt);
    void UpdateAnimator(const MirlPoseInput& input, float dt);
    void UpdateBody(const MirlPoseInput& input, float dt);
    void StartAction(uint8_t& flag, std::string_view parameter, float recover);
    void ApplyPosture(int32_t value);
    void StopMoving();

    void WriteFloat(std::string_view name, float value);
    void WriteInteger(std::string_view name, int32_t value);
    void WriteBool(std::string_view name, bool value);
};

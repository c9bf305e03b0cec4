#include "Player/MirlPose.h"
#include "Player/CollisionWorld.h"
#include "Player/MirlCustomization.h"

#include <Quillfern/Animation/AnimatorStateMachine.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

QF_REFLECT(MirlPose)
{
    type.Creatable();
    QF_FIELD(_customization);
    QF_FIELD(_animator);
    QF_FIELD(_wingAnimators);
    QF_FIELD(_skeleton);
    QF_FIELD(_modelRoot);
    QF_FIELD(_rootNeck);
    QF_FIELD(_selfNeck);
    QF_FIELD(_rootHead);
    QF_FIELD(_selfHead);
    QF_FIELD(_maxHeadAngleToCameraLock);
    QF_FIELD(_headSwitchAttention);
    QF_FIELD(_headAngleSpeed);
    QF_FIELD(_neckRotateMull);
    QF_FIELD(_headRotateMull);
    QF_FIELD(_jumpAngleMull);
    QF_FIELD(_addedHeight);
    QF_FIELD(_slopeLimit);
    QF_FIELD(_maxEyesX);
    QF_FIELD(_maxEyesY);
}

namespace
{
constexpr float kRadToDeg = 57.295776f;
constexpr float kDegToRad = 0.0174532924f;


Quat AxisRotation(const Vec3& unitAxis, float degrees)
{
    const float h = degrees * kDegToRad * 0.5f;
    const float s = std::sin(h);
    return {unitAxis.x * s, unitAxis.y * s, unitAxis.z * s, std::cos(h)};
}

float AngleBetween(const Quat& a, const Quat& b)
{
    const float dot = std::fabs(Quat::Dot(a, b));
    if (dot > 0.999999f)
        return 0.0f;
    return 2.0f * std::acos(std::min(dot, 1.0f)) * kRadToDeg;
}

// normalise(target x f + current x (1 - f)), the target taken on the current one's side of the sphere.
Quat BlendShortest(const Quat& current, Quat target, float f)
{
    if (Quat::Dot(target, current) < 0)
        target = -target;
    const Quat mixed{target.x * f + current.x * (1 - f), target.y * f + current.y * (1 - f),
                     target.z * f + current.z * (1 - f), target.w * f + current.w * (1 - f)};
    if (!(mixed.Length() > 1e-5f))
        return Quat::Identity();
    return mixed.Normalized();
}

Vec3 Right(const Quat& q) { return Quat::Rotate(q, {1, 0, 0}); }
Vec3 Up(const Quat& q) { return Quat::Rotate(q, {0, 1, 0}); }
Vec3 Forward(const Quat& q) { return Quat::Rotate(q, {0, 0, 1}); }

const MirlLook* LookOf(const Handle<MirlCustomization>& customization)
{
    const MirlCustomization* found = customization.Resolve();
    return found != nullptr ? &found->_look : nullptr;
}
} // namespace

void MirlPose::WriteFloat(std::string_view name, float value)
{
    if (AnimatorStateMachine* animator = _animator.Resolve())
        animator->SetFloat(name, value);
    if (paramLog != nullptr)
        (*paramLog)[std::string(name)] = value;
}

void MirlPose::WriteInteger(std::string_view name, int32_t value)
{
    if (AnimatorStateMachine* animator = _animator.Resolve())
        animator->SetInteger(name, value);
    if (paramLog != nullptr)
        (*paramLog)[std::string(name)] = static_cast<float>(value);
}

void MirlPose::WriteBool(std::string_view name, bool value)
{
    if (AnimatorStateMachine* animator = _animator.Resolve())
        animator->SetBool(name, value);
    if (paramLog != nullptr)
        (*paramLog)[std::string(name)] = value ? 1.0f : 0.0f;
}

void MirlPose::Update(const MirlPoseInput& input, CollisionWorld* world, float dt)
{
    flying = input.flying;
    UpdateTimers(dt);
    AlignToGround(input, world, dt);
    UpdateAnimator(input, dt);
    UpdateBody(input, dt);
}

void MirlPose::UpdateTimers(float dt)
{
    if (postureTimer >= 0)
    {
        postureTimer -= dt;
        if (postureTimer < 0)
        {
            // The blend weights settle almost all the way (e^-4) the moment the posture's transition ends.
            const float standTarget = posture == 0 ? 1.0f : 0.0f;
            const float sitTarget = posture == 1 ? 1.0f : 0.0f;
            standWeight = (standWeight - standTarget) * 0.01831564f + standTarget;
            sitWeight = (sitWeight - sitTarget) * 0.01831564f + sitTarget;
            const MirlLook* look = LookOf(_customization);
            sitPitchOffset = look != nullptr ? look->backLength * 0.4f + look->legsLength * 1.6f : 0.0f;
        }
    }
    if (lieTimer >= 0)
        lieTimer -= dt;
    if (standUpTimer >= 0)
    {
        standUpTimer -= dt;
        if (standUpTimer < 0)
            busy = seated = 0;
    }
    if (actionTimer >= 0)
    {
        actionTimer -= dt;
        if (actionTimer < 0)
            WriteBool(booping != 0 ? "Boop" : "BackHit", false);
    }
    else if (booping != 0 || backHitting != 0)
    {
        recoverTimer -= dt;
        if (recoverTimer < 0)
            busy = booping = backHitting = 0;
    }
}

void MirlPose::AlignToGround(const MirlPoseInput& input, CollisionWorld* world, float dt)
{
    const float f = Math::DampFactor(0.26f, dt);
    CollisionRayHit hit;
    if (world != nullptr && world->Raycast(input.position, {0, -1, 0}, 10.0f, 2, hit))
    {
        if (input.grounded == 0)
        {
            groundRotation = Quat::Identity();
            return;
        }
        const Vec3 forward = Quat::Rotate(AxisRotation({0, 1, 0}, input.yaw), {0, 0, 1});
        const float lengths = forward.Length() * hit.normal.Length();
        float angle = -90.0f;
        if (lengths > 1e-5f)
            angle = std::acos(std::clamp(Vec3::Dot(forward, hit.normal) / lengths, -1.0f, 1.0f)) * kRadToDeg - 90.0f;
        angle = std::clamp(angle, -_slopeLimit, _slopeLimit);
        const float h = (angle - sitPitchOffset * 5.0f * sitWeight) * 0.017453292f * 0.5f;
        groundRotation = BlendShortest(groundRotation, {-std::sin(h), 0, 0, std::cos(h)}, f);
        return;
    }
    // No ground below (or no world at all, as for remote characters): decay toward upright.
    const Quat upright{0, 0, 0, groundRotation.w < 0 ? -1.0f : 1.0f};
    const Quat mixed{groundRotation.x * (1 - f), groundRotation.y * (1 - f), groundRotation.z * (1 - f),
                     groundRotation.w * (1 - f) + upright.w * f};
    groundRotation = mixed.Length() > 1e-5f ? mixed.Normalized() : Quat::Identity();
}

void MirlPose::UpdateAnimator(const MirlPoseInput& input, float dt)
{
    if (input.walkModifier != 0)
        flySpeed = input.verticalSpeed > 0.02f ? 2.0f : input.verticalSpeed < -0.02f ? 0.75f : 1.0f;
    else
        flySpeed = input.verticalSpeed > 0.07f ? 2.75f : input.verticalSpeed < -0.07f ? 0.5f : 2.0f;
    for (const Handle<AnimatorStateMachine>& wing : _wingAnimators)
    {
        if (AnimatorStateMachine* animator = wing.Resolve())
        {
            animator->SetBool("isFly", input.flying != 0);
            animator->SetFloat("flySpeed", flySpeed);
        }
    }

    speed = input.speed < 0.3f ? 0.0f : input.speed;
    const float m0 = std::fabs(turnDelta) > 0.05f ? 0.5f : 0.0f;
    moveFactor = speed * input.gait < m0 ? m0 : std::min(1.0f, speed * input.gait);

    if (seated != 0)
        return;
    movement += Math::Clamp01(8.0f * dt) * (input.gait * moveFactor - movement);
    if (input.quickTurning != 0)
        movement += Math::Clamp01(6.0f * dt) * (2.0f - movement);
    const float back = input.mode == 0 && input.backward != 0 && speed > 0.01f ? 1.0f : 0.0f;
    const float lift = input.flying != 0 ? std::fabs(leanRate) / 120.0f : 0.0f;
    flyForce += Math::Clamp01(4.0f * dt) * (0.12f * speed - lift - flyForce);
    const MirlLook* look = LookOf(_customization);
    const float stride = 0.54f / ((look != nullptr ? look->legsLength * 0.06f : 0.0f) + 0.54f);
    WriteFloat("Stride", stride);
    WriteFloat("Back", back);
    WriteFloat("Movement", movement);
    WriteFloat("FlyForce", flyForce + 0.3f * Math::PerlinNoise2D(static_cast<float>(Time::GetState()->time), 0.0f));
}

void MirlPose::UpdateBody(const MirlPoseInput& input, float dt)
{
    Quat pitch = Quat::Identity();
    if (input.grounded != 0)
    {
        bodyPitch = 0;
        WriteBool("Jump", false);
    }
    else
    {
        WriteBool("Jump", true);
        pitchLimit += Math::Clamp01(8.0f * dt) * ((input.flying != 0 ? 90.0f : 65.0f) - pitchLimit);
        const float q = -input.verticalSpeed * _jumpAngleMull;
        bodyPitch = q < -90.0f ? -90.0f : std::min(pitchLimit, q);
        pitch = AxisRotation({1, 0, 0}, Math::Clamp01(speed * 0.2f) * bodyPitch);
        movement = 2.0f;
    }

    SceneObject* root = _modelRoot.Resolve();
    if (root == nullptr)
        return;
    const MirlLook* look = LookOf(_customization);
    const float legs = look != nullptr ? look->legsLength : 0.0f;
    const float height = _addedHeight - (legs * 0.06f * standWeight + sitPitchOffset * sitWeight * 0.02f);
    const Vec3 target = input.position + Vec3{0, height, 0};
    const Vec3 current = root->GetWorldPosition();
    // Moving by the distance times 10 dt is a fraction of the way there; capped so it never overshoots.
    root->SetWorldPosition(current + (target - current) * Math::Clamp01(10.0f * dt));
    const Quat goal = AxisRotation({0, 1, 0}, input.yaw) * groundRotation * leanRotation * pitch;
    root->SetWorldRotation(BlendShortest(root->GetWorldRotation(), goal, Math::Clamp01(14.0f * dt)));
}

void MirlPose::UpdateLean(const MirlPoseInput& input, float previousYaw)
{
    const float d = std::fmod(previousYaw - input.yaw - 180.0f, 360.0f);
    turnDelta = (d < 0 ? d + 360.0f : d) - 180.0f;
    if (input.grounded != 0 || input.flying != 0)
    {
        leanRate = turnDelta * moveFactor * input.lean * 0.05f / 0.02f;
        const float angle = std::fabs(std::cos(bodyPitch * kDegToRad)) * leanRate;
        const float k = input.flying != 0 ? 0.08f : 0.16f;
        leanRotation = BlendShortest(leanRotation, AxisRotation({0, 0, 1}, angle), k);
        return;
    }
    const float sign = leanRotation.w < 0 ? -1.0f : 1.0f;
    const Quat mixed{leanRotation.x * 0.98f, leanRotation.y * 0.98f, leanRotation.z * 0.98f,
                     leanRotation.w * 0.98f + 0.02f * sign};
    leanRotation = mixed.Length() > 1e-5f ? mixed.Normalized() : Quat::Identity();
}

void MirlPose::LookAt(const MirlPoseInput& input, bool menuOpen, float dt)
{
    SceneObject* root = _modelRoot.Resolve();
    SceneObject* rootNeck = _rootNeck.Resolve();
    SceneObject* selfNeck = _selfNeck.Resolve();
    SceneObject* rootHead = _rootHead.Resolve();
    SceneObject* selfHead = _selfHead.Resolve();
    if (root == nullptr || rootNeck == nullptr || selfNeck == nullptr || rootHead == nullptr || selfHead == nullptr)
        return;

    const Quat q = root->GetWorldRotation();
    const Quat yaw = AxisRotation({0, 1, 0}, input.yaw);
    const Vec3 up = input.grounded != 0 ? Vec3{0, 1, 0} : Up(q);
    const Vec3 side = Right(q);
    const float sideLength = side.Length();
    const bool hasAxis = sideLength > 1e-5f;
    const Vec3 axis = hasAxis ? side / sideLength : Vec3{};

    float neckDip = _neckRotateMull * movement * speed;
    neckDip = neckDip < 0 ? 0.0f : std::min(80.0f, neckDip);
    const Quat dip = hasAxis ? AxisRotation(axis, neckDip) : Quat::Identity();
    const Quat look = Quat::LookRotation(up, Up(rootNeck->GetWorldRotation()));
    const Quat neck = BlendShortest(selfNeck->GetWorldRotation(), dip * look, Math::Clamp01(6.0f * dt));
    SetBoneRotation(neckBone, *selfNeck, neck);

    if (!menuOpen)
    {
        const Vec3 bodyForward = Forward(yaw);
        const Vec3 lookDir = (input.cameraForward - bodyForward) * 0.5f + bodyForward;
        const Quat lookTarget = Quat::LookRotation(lookDir, up);
        const Quat hr = rootHead->GetWorldRotation();
        const Quat hs = selfHead->GetWorldRotation();
        const float lookAngle = AngleBetween(lookTarget, hr);
        const Quat headDip = hasAxis ? AxisRotation(axis, movement * _headRotateMull) : Quat::Identity();

        const Vec3 fwd = Forward(q);
        const float sideSquared = Vec3::Dot(side, side);
        const float p = sideSquared > 1e-5f ? (Vec3::Dot(fwd, side) / sideSquared) * side.y : 0.0f;
        const Quat base = fwd.y > p ? yaw : q;

        const float t = Math::Clamp01(AngleBetween(hr, hs) - _headSwitchAttention);
        const Quat back = Quat::RotateTowards(hs, headDip * base, t * _headAngleSpeed * dt);
        const Vec3 dir = lookAngle <= _maxHeadAngleToCameraLock ? lookDir : Forward(hr);
        const Quat head = Quat::RotateTowards(back, headDip * Quat::LookRotation(dir, up), _headAngleSpeed * dt);
        SetBoneRotation(headBone, *selfHead, head);
    }

    if (MirlCustomization* customization = _customization.Resolve())
    {
        if (MaterialAsset* eyes = Handle<MaterialAsset>(customization->_eyesMaterial).Resolve())
        {
            const float yawRad = input.yaw * kDegToRad;
            const float x = (std::sin(yawRad) * input.cameraForward.z - std::cos(yawRad) * input.cameraForward.x) *
                            _maxEyesX / 90.0f;
            eyes->SetVector4("eyeOffset", x, input.cameraPitch / 60.0f * _maxEyesY, 0.0f, 0.0f);
        }
    }
}

void MirlPose::SetBoneRotation(int32_t& cache, SceneObject& object, const Quat& worldRotation)
{
    Quat local = worldRotation;
    if (const SceneObject* parent = Handle<SceneObject>(object.GetParent()).Resolve())
    {
        const Quat parentRotation = parent->GetWorldRotation();
        const Quat inverse = Quat::Dot(parentRotation, parentRotation) > 1e-5f ? parentRotation.Inverse() : Quat::Identity();
        local = inverse * worldRotation;
    }
    object.SetLocalRotation(local);
    Skeleton* skeleton = _skeleton.Resolve();
    if (skeleton == nullptr)
        return;
    if (cache == -2)
    {
        cache = -1;
        const size_t pairs = std::min(skeleton->_exposedBones.size(), skeleton->_exposedObjects.size());
        for (size_t i = 0; i < pairs; ++i)
        {
            if (skeleton->_exposedObjects[i].Resolve() == &object)
            {
                cache = skeleton->_exposedBones[i];
                break;
            }
        }
    }
    if (cache >= 0)
        skeleton->SetLocalPose(static_cast<uint32_t>(cache), {object.GetLocalPosition(), local, object.GetLocalScale()});
}

void MirlPose::StopMoving()
{
    movement = 0;
    WriteFloat("Movement", 0);
}

void MirlPose::ApplyPosture(int32_t value)
{
    posture = value;
    WriteInteger("SitAndLie", value);
    // The tail follows the posture; the customization settles it over its own springs.
    if (MirlCustomization* customization = _customization.Resolve())
        customization->SetTailPose(value);
}

bool MirlPose::LowerPosture()
{
    if (moveFactor >= 0.02f || standUpTimer >= 0 || booping != 0 || flying != 0)
        return false;
    busy = seated = 1;
    StopMoving();
    if (posture < 2)
    {
        ApplyPosture(posture + 1);
        postureTimer = posture == 1 ? 0.7f : 0.5f;
    }
    return true;
}

bool MirlPose::RaisePosture()
{
    if (seated == 0)
        return false;
    if (posture == 2)
    {
        ApplyPosture(1);
        lieTimer = 1.2333f;
        postureTimer = 0.5f;
    }
    else if (posture == 1)
    {
        ApplyPosture(0);
        // Standing up straight after getting up from lying waits for that transition to finish first.
        const float rest = std::max(lieTimer, 0.0f);
        standUpTimer = 1.0f + rest;
        postureTimer = rest + 0.35f;
    }
    return true;
}

void MirlPose::SetSitAndLie(int32_t value)
{
    const int32_t p = std::clamp(value, 0, 2);
    if (p == posture)
        return;
    const int32_t previous = posture;
    seated = busy = value > 0 ? 1 : 0;
    StopMoving();
    ApplyPosture(p);
    postureTimer = previous == 2 || p == 2 ? 0.5f : value == 1 ? 0.7f : 0.35f;
}

void MirlPose::SetPosture(int32_t value) { ApplyPosture(value); }

void MirlPose::StartAction(uint8_t& flag, std::string_view parameter, float recover)
{
    flag = busy = 1;
    StopMoving();
    WriteBool(parameter, true);
    actionTimer = 0.2f;
    recoverTimer = recover;
}

bool MirlPose::Boop()
{
    if (moveFactor > 0.02f || flying != 0 || posture != 0 || backHitting != 0 || booping != 0)
        return false;
    StartAction(booping, "Boop", 1.4f);
    return true;
}

bool MirlPose::BackHit()
{
    if (moveFactor > 0.02f || flying != 0 || posture != 0 || backHitting != 0 || booping != 0)
        return false;
    StartAction(backHitting, "BackHit", 1.2f);
    return true;
}

void MirlPose::SnapTo(const Vec3& position, float yaw)
{
    leanRotation = groundRotation = Quat::Identity();
    if (SceneObject* root = _modelRoot.Resolve())
    {
        root->SetWorldPosition(position + Vec3{0, _addedHeight, 0});
        root->SetWorldRotation(AxisRotation({0, 1, 0}, yaw));
    }
}

Vec3 MirlPose::GetHeadPosition() const
{
    if (const SceneObject* head = _rootHead.Resolve())
        return head->GetWorldPosition();
    if (const SceneObject* neck = _selfNeck.Resolve())
        return neck->GetWorldPosition();
    return {};
}

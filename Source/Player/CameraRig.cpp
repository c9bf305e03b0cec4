#include "Player/CameraRig.h"
#include "Player/CollisionWorld.h"
#include "Player/MirlPose.h"

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

QF_REFLECT(CameraRig)
{
    type.Creatable();
    QF_FIELD(_camera);
    QF_FIELD(_pose);
    QF_FIELD(_pivot);
    QF_FIELD(_headPivot);
    QF_FIELD(_head);
    QF_FIELD(_headShadow);
    QF_FIELD(_skeleton);
    QF_FIELD(_maxAngle);
    QF_FIELD(_minAngle);
    QF_FIELD(_pitch);
    QF_FIELD(_mouseSpeed);
    QF_FIELD(_dragSpeed);
    QF_FIELD(_followStay);
    QF_FIELD(_followFly);
    QF_FIELD(_turnStay);
    QF_FIELD(_turnFly);
    QF_FIELD(_autoTurnSpeed);
    QF_FIELD(_maxZoom);
    QF_FIELD(_zoom);
    QF_FIELD(_wheel);
    QF_FIELD(_upStatic);
    QF_FIELD(_upMoving);
    QF_FIELD(_forwardMoving);
    QF_FIELD(_originLerp);
}

namespace
{
constexpr float RigDegToHalfRad = 0.017453292f * 0.5f;
constexpr float RigRadToDeg = 57.295776f;
// 22 degrees about the vertical axis: the camera turns aside while a HUD menu holds the cursor.
constexpr Quat RigMenuOffset{0.0f, 0.190809f, 0.0f, 0.9816272f};
// Raises the authored camera direction by 10 degrees toward the up axis.
constexpr Quat RigRaise{-0.08715574f, 0.0f, 0.0f, 0.9961947f};

float RigClamp01(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

// Yaw about the world Y axis, then pitch about the turned X axis.
Quat RigOrbit(float yaw, float pitch)
{
    const float y = yaw * RigDegToHalfRad;
    const float x = pitch * RigDegToHalfRad;
    return Quat{0.0f, std::sin(y), 0.0f, std::cos(y)} * Quat{std::sin(x), 0.0f, 0.0f, std::cos(x)};
}

Quat RigNlerp(const Quat& from, Quat to, float t)
{
    if (Quat::Dot(from, to) < 0.0f)
        to = -to;
    const Quat mixed{Math::Lerp(from.x, to.x, t), Math::Lerp(from.y, to.y, t), Math::Lerp(from.z, to.z, t), Math::Lerp(from.w, to.w, t)};
    const float length = mixed.Length();
    if (!(length > 1e-5f))
        return Quat::Identity();
    return {mixed.x / length, mixed.y / length, mixed.z / length, mixed.w / length};
}

float RigClampPitch(float pitch, float minAngle, float maxAngle)
{
    return pitch < minAngle ? minAngle : std::min(pitch, maxAngle);
}
} // namespace

void CameraRig::AddOrbitInput(const Vec2& delta, bool lockMode)
{
    if (lockMode)
    {
        if (std::fabs((delta.x + delta.y) * 0.1f) > 0.001f)
            _autoFollow = false;
        _yaw += _mouseSpeed * delta.x * 0.1f;
        _pitch += _mouseSpeed * delta.y * 0.1f;
        return;
    }
    if (delta.Length() > 0.2f)
        _autoFollow = false;
    // Drag deltas are in pixels: the gain is scaled to a 2048 x 1366 reference window, weighted toward its
    // height, so a drag across the same share of the window turns the view alike at any size.
    float scale = 1.0f;
    if (const Window* window = WindowSystem::FindWindow(WindowSystem::GetMainWindow()))
    {
        const Vec2I size = window->GetClientSize();
        if (size.x > 0 && size.y > 0)
        {
            const float f = std::log2(float(size.x) / 2048.0f);
            const float g = std::log2(float(size.y) / 1366.0f);
            scale = std::exp2((g - f) * 0.75f + f);
        }
    }
    _yaw += delta.x * _dragSpeed / scale;
    _pitch += delta.y * _dragSpeed / scale;
}

void CameraRig::AddZoomInput(float value, bool lockMode)
{
    // Both floors lie below the first-person threshold, so zooming in fully ends in first person.
    const float step = lockMode ? -0.1f * 2.4f : -0.25f;
    const float floor = lockMode ? 2.36f : 0.68f;
    const float target = _wheel + value * step;
    _wheel = target < floor ? floor : std::min(_maxZoom, target);
}

void CameraRig::ToggleView()
{
    _wheel = _wheel < 2.4f ? 3.0f : 0.0f;
}

void CameraRig::SetOrbit(const Vec3& orbit)
{
    _yaw = orbit.x;
    _pitch = RigClampPitch(orbit.y, _minAngle, _maxAngle);
    const float zoom = orbit.z < 0.0f ? 0.0f : std::min(orbit.z, _maxZoom);
    _wheel = zoom;
    _zoom = zoom;
    if (SceneObject* rig = GetOwner())
        rig->SetWorldRotation(RigOrbit(_yaw, _pitch));
}

Vec3 CameraRig::GetForward() const
{
    const SceneObject* rig = GetOwner();
    return rig != nullptr ? rig->GetWorldRotation() * Vec3{0, 0, 1} : Vec3{0, 0, 1};
}

float CameraRig::GetYaw() const
{
    const Vec3 forward = GetForward();
    return std::atan2(forward.x, forward.z) * RigRadToDeg;
}

Vec3 CameraRig::MovingOffset(const SceneObject& pivot, float movementLevel) const
{
    return (Vec3{0, _upMoving, 0} + pivot.GetWorldRotation() * Vec3{0, 0, _forwardMoving}) * movementLevel;
}

void CameraRig::SnapToTarget()
{
    SceneObject* rig = GetOwner();
    const SceneObject* pivot = _pivot.Resolve();
    if (rig == nullptr || pivot == nullptr)
        return;
    const MirlPose* pose = _pose.Resolve();
    _originOffset = MovingOffset(*pivot, pose != nullptr ? pose->moveFactor : 0.0f);
    rig->SetWorldPosition(pivot->GetWorldPosition() + _originOffset + Vec3{0, _originOffset.y + _upStatic, 0});
}

void CameraRig::UpdateZoom(CollisionWorld* world, float dt)
{
    _zoom = Math::Lerp(_zoom, _wheel, RigClamp01(8.0f * dt));
    // The target decides, so a zoom gliding in switches view as soon as the wheel has crossed the line.
    _firstPerson = _wheel < FirstPersonZoom;
    SceneObject* camera = _camera.Resolve();
    const SceneObject* rig = GetOwner();
    if (camera == nullptr || rig == nullptr)
        return;
    float distance = 0.0f;
    if (!_firstPerson)
    {
        float reach = _zoom;
        CollisionRayHit hit;
        if (world != nullptr &&
            world->Raycast(rig->GetWorldPosition(), rig->GetWorldRotation() * _cameraDir, _maxZoom + 1.0f, 4, hit) &&
            hit.distance < _zoom)
            reach = hit.distance; // this frame only: the zoom itself glides on
        distance = reach * 0.6f;
    }
    camera->SetLocalPosition(_cameraDir * distance);
}

void CameraRig::SetHeadScale(float scale)
{
    SceneObject* head = _head.Resolve();
    if (head == nullptr || head->GetLocalScale().x == scale)
        return;
    head->SetLocalScale({scale, scale, scale});
    Skeleton* skeleton = _skeleton.Resolve();
    if (skeleton == nullptr)
        return;
    if (_headBone == -2)
    {
        // Looked up once: a head that is not an exposed bone stays unposed rather than searched every frame.
        _headBone = -1;
        for (size_t i = 0; i < skeleton->_exposedBones.size(); ++i)
        {
            const uint64_t exposed = i < skeleton->_exposedObjects.size() ? skeleton->_exposedObjects[i].Value : 0;
            if (exposed == _head.Value)
            {
                _headBone = skeleton->_exposedBones[i];
                break;
            }
        }
    }
    if (_headBone >= 0)
        skeleton->SetLocalPose(uint32_t(_headBone),
                               BonePose{head->GetLocalPosition(), head->GetLocalRotation(), {scale, scale, scale}});
}

void CameraRig::UpdateRig(const CameraRigInput& input, CollisionWorld* world, float dt)
{
    SceneObject* rig = GetOwner();
    SceneObject* camera = _camera.Resolve();
    const SceneObject* pivot = _pivot.Resolve();
    const MirlPose* pose = _pose.Resolve();
    const SceneObject* model = pose != nullptr ? pose->_modelRoot.Resolve() : nullptr;
    if (rig == nullptr || camera == nullptr || pivot == nullptr || model == nullptr)
        return;

    if (!_initialised)
    {
        _initialised = true;
        Vec3 authored = camera->GetLocalPosition();
        if (!(authored.LengthSquared() > 0.0f))
            authored = {0, 0, -1};
        _cameraDir = (Quat::LookRotation(authored, {0, 1, 0}) * RigRaise) * Vec3{0, 0, 1};
    }

    // Auto-follow turns on once the yaw has stayed within 2 degrees over one whole watch period.
    _followTimer -= dt;
    if (_followTimer <= 0.0f)
    {
        _followTimer += 2.5f;
        if (_yawSample <= _yaw - 2.0f || _yawSample >= _yaw + 2.0f)
            _yawSample = _yaw;
        else
            _autoFollow = true;
    }

    UpdateZoom(world, dt);

    // How far the camera looks away from the body's facing, 0 to 180 degrees.
    const float facing = std::min(std::fabs(Quat::Dot(model->GetWorldRotation(), camera->GetWorldRotation())), 1.0f);
    const float angle = facing > 0.999999f ? 0.0f : 2.0f * std::acos(facing) * RigRadToDeg;

    _originOffset = Vec3::Lerp(_originOffset, MovingOffset(*pivot, pose->moveFactor), RigClamp01(_originLerp * dt));

    SceneObject* shadow = _headShadow.Resolve();
    if (_firstPerson)
    {
        if (const SceneObject* headPivot = _headPivot.Resolve())
        {
            if (shadow != nullptr && !shadow->IsActiveSelf())
                shadow->SetActive(true);
            rig->SetWorldPosition(headPivot->GetWorldPosition());
            SetHeadScale(0.000001f);
        }
    }
    else
    {
        if (shadow != nullptr && shadow->IsActiveSelf())
            shadow->SetActive(false);
        const bool offGround = !input.grounded && input.flying;
        const float followTarget = offGround ? _followFly : _followStay;
        const float followBase = offGround ? 0.4f : 0.01f;
        _followSpeed = Math::Lerp(_followSpeed, followTarget, RigClamp01(std::pow(followBase, dt)));
        // The lift shrinks as the camera swings round to face the character.
        const float lift = ((5.0f - angle / 36.0f) / 5.0f) * (_originOffset.y + _upStatic);
        const Vec3 target = pivot->GetWorldPosition() + _originOffset + Vec3{0, lift, 0};
        const float rate = std::clamp(angle / 36.0f, 1.0f, 5.0f);
        rig->SetWorldPosition(Vec3::Lerp(rig->GetWorldPosition(), target, RigClamp01(rate * _followSpeed * dt)));
        SetHeadScale(0.001f);
    }

    _pitch = RigClampPitch(_pitch, _minAngle, _maxAngle);

    if (input.moveAmount > 0.02f && _autoFollow)
    {
        const float gain = std::fabs(input.turn) > 0.4f ? _autoTurnSpeed : 4.0f * _autoTurnSpeed;
        _autoTurn = Math::Lerp(_autoTurn, input.turn, RigClamp01(gain));
        _yaw += _autoTurn * dt * 60.0f;
        _pitch = Math::Lerp(_pitch, 12.0f, RigClamp01(4.0f * _autoTurnSpeed));
    }

    _turnSpeed = Math::Lerp(_turnSpeed, input.grounded ? _turnStay : _turnFly, RigClamp01(std::pow(0.02f, dt)));
    rig->SetWorldRotation(RigNlerp(rig->GetWorldRotation(), RigOrbit(_yaw, _pitch), RigClamp01(_turnSpeed * dt)));

    Quat lean = input.menuOpen ? RigMenuOffset : Quat::Identity();
    if (_firstPerson || (input.flying && !input.walkToggle) || input.gallopHeld)
    {
        // The camera shares a little of the body's roll when the view is close or the ride is fast.
        Quat body = pose->leanRotation;
        if (body.w < 0.0f)
            body = -body;
        const Quat mixed{0.14f * body.x, 0.14f * body.y, 0.14f * body.z, 0.14f * body.w + 0.86f};
        lean = mixed.Length() > 1e-5f ? mixed.Normalized() : Quat::Identity();
        if (input.menuOpen && !_firstPerson)
            lean = RigMenuOffset;
    }
    camera->SetLocalRotation(RigNlerp(camera->GetLocalRotation(), lean, RigClamp01(4.0f * dt)));
}

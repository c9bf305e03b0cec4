#pragma once
// CameraRig: the orbit camera of the local character. It sits on the rig object, which it moves and turns
// itself; the camera object is a child placed along a fixed direction at the zoom distance and turned by a
// small lean or menu offset. It has no update slot: the local character feeds it look, zoom and view input
// and calls UpdateRig once a frame in its late update. The rig follows the character (slower in the air),
// turns toward the direction of travel when the player leaves the camera alone, switches to first person
// below a zoom threshold, keeps the camera out of the collision world and turns aside while a menu is open.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>

#include <cstdint>

namespace Quillfern
{
class SceneObject;
class Skeleton;
} // namespace Quillfern
class MirlPose;
class CollisionWorld;

// What the local character knows of this frame's movement.
struct CameraRigInput
{
    float moveAmount = 0.0f; // 0..1
    float turn = 0.0f;       // sideways movement input; 0 while the pose is busy
    bool grounded = false;
    bool flying = false;
    bool walkToggle = false;
    bool gallopHeld = false;
    bool menuOpen = false;
};

// Reflected "CameraRig": base Component, creatable; the fields below in order.
class CameraRig : public Quillfern::Component
{
    QF_REFLECTED(CameraRig, Quillfern::Component)
public:
    // Below this target zoom the view is first person.
    static constexpr float FirstPersonZoom = 2.37f;

    CameraRig() = default;
    ~CameraRig() override = default;

    // The per-frame step; world is none when the character has no collision world (no camera ray then).
    void UpdateRig(const CameraRigInput& input, CollisionWorld* world, float dt);
    // A look delta: x turns the yaw, y the pitch. Lock mode is the captured pointer, otherwise a drag.
    void AddOrbitInput(const Quillfern::Vec2& delta, bool lockMode);
    void AddZoomInput(float value, bool lockMode);
    // First person and a middle distance, in turn.
    void ToggleView();
    // Yaw (x), pitch (y) and zoom (z) at once, clamped; turns the rig object at once.
    void SetOrbit(const Quillfern::Vec3& orbit);
    Quillfern::Vec3 GetForward() const;
    float GetYaw() const; // degrees
    // Puts the rig origin on its follow target at once (spawn, teleport).
    void SnapToTarget();

    float GetOrbitYaw() const { return _yaw; }
    bool IsFirstPerson() const { return _firstPerson; }
    bool IsAutoFollow() const { return _autoFollow; }

    Quillfern::Handle<Quillfern::SceneObject> _camera;
    Quillfern::Handle<MirlPose> _pose;
    Quillfern::Handle<Quillfern::SceneObject> _pivot;
    Quillfern::Handle<Quillfern::SceneObject> _headPivot;
    Quillfern::Handle<Quillfern::SceneObject> _head;
    Quillfern::Handle<Quillfern::SceneObject> _headShadow;
    Quillfern::Handle<Quillfern::Skeleton> _skeleton;
    float _maxAngle = 80.0f;
    float _minAngle = -40.0f;
    float _pitch = 11.55f;
    float _mouseSpeed = 3.0f;
    float _dragSpeed = 0.2f;
    float _followStay = 3.5f;
    float _followFly = 2.0f;
    float _turnStay = 16.0f;
    float _turnFly = 6.0f;
    float _autoTurnSpeed = 24.0f;
    float _maxZoom = 6.0f;
    float _zoom = 2.0f;
    float _wheel = 4.0f;
    float _upStatic = 0.4f;
    float _upMoving = 0.0f;
    float _forwardMoving = 0.0f;
    float _originLerp = 1.0f;

private:
    void UpdateZoom(CollisionWorld* world, float dt);
    void SetHeadScale(float scale);
    Quillfern::Vec3 MovingOffset(const Quillfern::SceneObject& pivot, float movementLevel) const;

    bool _initialised = false;
    float _yaw = 0.0f; // degrees, not wrapped
    Quillfern::Vec3 _cameraDir{0, 0, 0};
    Quillfern::Vec3 _originOffset{0, 0, 0};
    float _followSpeed = 0.0f;
    float _turnSpeed = 0.1f;
    float _autoTurn = 0.0f;
    bool _autoFollow = false;
    float _followTimer = 2.5f;
    float _yawSample = 0.0f;
    bool _firstPerson = false;
    int32_t _headBone = -2; // -2 not looked up yet, -1 not found
};

#pragma once
// PainterCamera: orbits the character editor's camera around the preview model. It sits on the pivot; the
// camera object is a child of the pivot along its local z axis. Holding the right or middle mouse button
// turns the pivot and lets the wheel move the camera in or out; rotation and distance follow smoothly.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>

namespace Quillfern
{
class SceneObject;
}

// Reflected "PainterCamera": base Behavior, creatable, ticks OnUpdate; field _camera.
class PainterCamera : public Quillfern::Behavior
{
    QF_REFLECTED(PainterCamera, Quillfern::Behavior)
public:
    PainterCamera() = default;
    ~PainterCamera() override = default;

    void OnUpdate() override;

    // One frame on the given pivot and camera: dt the scaled delta, held whether a turning button is down.
    void Advance(Quillfern::SceneObject& pivot, Quillfern::SceneObject& camera, float dt, bool held,
                 Quillfern::Vec2 mouseDelta, float wheel);

    // Yaw and pitch (degrees) of a rotation, as the Y and X angles of a Y-X-Z Euler decomposition.
    static float YawOf(const Quillfern::Quat& q);
    static float PitchOf(const Quillfern::Quat& q);
    // The rotation about Y by yaw, then about X by pitch (degrees).
    static Quillfern::Quat Orbit(float yawDegrees, float pitchDegrees);
    // A normalised blend from current to target by t along the shorter way; identity when it degenerates.
    static Quillfern::Quat Blend(const Quillfern::Quat& current, Quillfern::Quat target, float t);

    Quillfern::Handle<Quillfern::SceneObject> _camera;

    bool initialized = false;
    float yaw = 0;
    float pitch = 0;
    float distance = 2;
};

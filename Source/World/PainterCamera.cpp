#include "World/PainterCamera.h"

#include "Settings/DisplaySettings.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

QF_REFLECT(PainterCamera)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_camera);
}

namespace
{
constexpr float kOrbitRadToDeg = 57.295776f;
constexpr float kOrbitDegToRad = 0.017453292f;
} // namespace

float PainterCamera::PitchOf(const Quat& q)
{
    const float xy = 2 * (q.x * q.y + q.z * q.w);
    const float yy = q.w * q.w - q.x * q.x + q.y * q.y - q.z * q.z;
    return std::atan2(-2 * (q.y * q.z - q.w * q.x), std::sqrt(xy * xy + yy * yy)) * kOrbitRadToDeg;
}

float PainterCamera::YawOf(const Quat& q)
{
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const float xy = 2 * (q.x * q.y + q.z * q.w);
    const float yy = q.w * q.w - q.x * q.x + q.y * q.y - q.z * q.z;
    const float c = std::sqrt(xy * xy + yy * yy);
    if (c > 0.01414f * n)
        return std::atan2(2 * (q.x * q.z + q.w * q.y), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z) * kOrbitRadToDeg;
    // Looking straight up or down: yaw and roll are one axis; read it from the other terms.
    return std::atan2(-2 * (q.x * q.z - q.w * q.y), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z) * kOrbitRadToDeg;
}

Quat PainterCamera::Orbit(float yawDegrees, float pitchDegrees)
{
    const float hy = yawDegrees * kOrbitDegToRad * 0.5f, hp = pitchDegrees * kOrbitDegToRad * 0.5f;
    const float cy = std::cos(hy), sy = std::sin(hy), cp = std::cos(hp), sp = std::sin(hp);
    return {cy * sp, sy * cp, -sy * sp, cy * cp};
}

Quat PainterCamera::Blend(const Quat& current, Quat target, float t)
{
    if (Quat::Dot(target, current) < 0)
        target = -target;
    const Quat b{current.x * (1 - t) + target.x * t, current.y * (1 - t) + target.y * t,
                 current.z * (1 - t) + target.z * t, current.w * (1 - t) + target.w * t};
    const float length = std::sqrt(Quat::Dot(b, b));
    if (!(length > 0.00001f))
        return Quat::Identity();
    const float inverse = 1 / length;
    return {b.x * inverse, b.y * inverse, b.z * inverse, b.w * inverse};
}

void PainterCamera::OnUpdate()
{
    SceneObject* pivot = GetOwner();
    SceneObject* camera = _camera.Resolve();
    const TimeState* time = Time::GetState();
    if (pivot == nullptr || camera == nullptr)
        return;
    const bool held = Input::IsMouseButtonDown(MouseButton::Right) || Input::IsMouseButtonDown(MouseButton::Middle);
    Advance(*pivot, *camera, time != nullptr ? time->deltaTime : 0, held, Input::GetMouseDelta(),
            Input::GetScrollDelta().y);
}

void PainterCamera::Advance(SceneObject& pivot, SceneObject& camera, float dt, bool held, Vec2 mouseDelta, float wheel)
{
    if (!initialized)
    {
        initialized = true;
        DisplaySettings::SetVsyncAndFrameRate(DisplaySettings::VsyncPref() ? 1 : 0, 60);
        yaw = YawOf(pivot.GetWorldRotation());
        pitch = PitchOf(pivot.GetLocalRotation());
    }
    if (held)
    {
        yaw += dt * (mouseDelta.x * 0.1f) * 300;
        pitch += dt * (mouseDelta.y * 0.1f) * 300;
        distance = std::clamp(distance - 0.1f * wheel, 0.0f, 4.0f);
    }
    const float e = std::clamp(20 * dt, 0.0f, 1.0f);
    const Vec3 p = camera.GetLocalPosition();
    camera.SetLocalPosition({p.x + (0 - p.x) * e, p.y + (0 - p.y) * e, p.z + (-distance - p.z) * e});
    pivot.SetLocalRotation(Blend(pivot.GetLocalRotation(), Orbit(yaw, pitch), std::clamp(12 * dt, 0.0f, 1.0f)));
}

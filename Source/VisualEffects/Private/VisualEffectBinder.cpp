// Property binders: registration with the effect stage, the space conversion and each binder's Apply.
#include <Quillfern/VisualEffects/VisualEffectBinder.h>

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/VisualEffects/EffectStage.h>
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <cmath>
#include <string>

namespace Quillfern
{
QF_REFLECT(VisualEffectBinder)
{
    type.Abstract();
}

QF_REFLECT(VisualEffectPositionBinder)
{
    type.Creatable();
    QF_FIELD(property);
    QF_FIELD(target);
    QF_FIELD(space);
}

QF_REFLECT(VisualEffectPreviousPositionBinder)
{
    type.Creatable();
    QF_FIELD(property);
    QF_FIELD(target);
    QF_FIELD(space);
}

QF_REFLECT(VisualEffectVelocityBinder)
{
    type.Creatable();
    QF_FIELD(property);
    QF_FIELD(target);
    QF_FIELD(space);
}

QF_REFLECT(VisualEffectTransformBinder)
{
    type.Creatable();
    QF_FIELD(property);
    QF_FIELD(target);
    QF_FIELD(space);
}

QF_REFLECT(VisualEffectEnabledBinder)
{
    type.Creatable();
    QF_FIELD(property);
    QF_FIELD(target);
    QF_FIELD(check);
}

void VisualEffectBinder::OnEnable()
{
    accumulatedTime = 0.0f;
    EffectStage::AddBinder(GetHandle());
}

void VisualEffectBinder::OnDisable()
{
    EffectStage::RemoveBinder(GetHandle());
}

SceneObject* VisualEffectBinder::ResolveTarget(const Handle<SceneObject>& target)
{
    return target ? SceneObject::Resolve(target.Value) : nullptr;
}

Vec3 VisualEffectBinder::ToEffectSpace(const VisualEffect& effect, VisualEffectBinderSpace space, const Vec3& point)
{
    if (space != VisualEffectBinderSpace::Local)
        return point;
    const SceneObject* object = SceneObject::Resolve(effect.GetObject());
    Mat4 inverse;
    if (object == nullptr || !Mat4::Inverse(object->GetWorldMatrix(), inverse))
        return point;
    return inverse.TransformPoint(point);
}

Vec3 VisualEffectBinder::EulerDegrees(const Quat& q)
{
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z, ww = q.w * q.w;
    const float a = 2.0f * (q.x * q.y + q.z * q.w);
    const float b = ww - xx + yy - zz;
    const float r = std::sqrt(a * a + b * b);
    const float x = std::atan2(-2.0f * (q.y * q.z - q.w * q.x), r);
    float y, z;
    if (r > 0.01414f * (xx + yy + zz + ww))
    {
        y = std::atan2(2.0f * (q.x * q.z + q.y * q.w), ww - xx - yy + zz);
        z = std::atan2(a, b);
    }
    else
    {
        // Looking straight up or down: the roll folds into the yaw.
        y = std::atan2(-2.0f * (q.x * q.z - q.w * q.y), ww + xx - yy - zz);
        z = 0.0f;
    }
    return Vec3{x, y, z} * 57.295776f;
}

bool VisualEffectPositionBinder::IsBound(VisualEffect&) { return ResolveTarget(target) != nullptr; }
bool VisualEffectPreviousPositionBinder::IsBound(VisualEffect&) { return ResolveTarget(target) != nullptr; }
bool VisualEffectVelocityBinder::IsBound(VisualEffect&) { return ResolveTarget(target) != nullptr; }
bool VisualEffectTransformBinder::IsBound(VisualEffect&) { return ResolveTarget(target) != nullptr; }
bool VisualEffectEnabledBinder::IsBound(VisualEffect&) { return ResolveTarget(target) != nullptr; }

void VisualEffectPositionBinder::Apply(VisualEffect& effect, float)
{
    if (const SceneObject* object = ResolveTarget(target))
        effect.SetVector3(property, ToEffectSpace(effect, space, object->GetWorldPosition()));
}

void VisualEffectPreviousPositionBinder::OnEnable()
{
    hasPrevious = false;
    VisualEffectBinder::OnEnable();
}

void VisualEffectPreviousPositionBinder::Apply(VisualEffect& effect, float)
{
    const SceneObject* object = ResolveTarget(target);
    if (object == nullptr)
        return;
    const Vec3 position = ToEffectSpace(effect, space, object->GetWorldPosition());
    effect.SetVector3(property, hasPrevious ? previousPosition : position);
    previousPosition = position;
    hasPrevious = true;
}

void VisualEffectVelocityBinder::OnEnable()
{
    hasPrevious = false;
    VisualEffectBinder::OnEnable();
}

void VisualEffectVelocityBinder::Apply(VisualEffect& effect, float time)
{
    const SceneObject* object = ResolveTarget(target);
    if (object == nullptr)
        return;
    const Vec3 position = ToEffectSpace(effect, space, object->GetWorldPosition());
    Vec3 velocity{0, 0, 0};
    const Vec3 moved = position - previousPosition;
    if (time > 0.0f && hasPrevious && (moved.x != 0.0f || moved.y != 0.0f || moved.z != 0.0f))
        velocity = moved / time;
    effect.SetVector3(property, velocity);
    previousPosition = position;
    hasPrevious = true;
}

void VisualEffectTransformBinder::Apply(VisualEffect& effect, float)
{
    const SceneObject* object = ResolveTarget(target);
    if (object == nullptr)
        return;
    Mat4 matrix = object->GetWorldMatrix();
    if (space == VisualEffectBinderSpace::Local)
        if (const SceneObject* owner = SceneObject::Resolve(effect.GetObject()))
        {
            Mat4 inverse;
            if (Mat4::Inverse(owner->GetWorldMatrix(), inverse))
                matrix = inverse * matrix;
        }
    Vec3 translation, scale;
    Quat rotation;
    Mat4::Decompose(matrix, translation, rotation, scale);
    effect.SetVector3(property + "_position", translation);
    effect.SetVector3(property + "_angles", EulerDegrees(rotation));
    effect.SetVector3(property + "_scale", scale);
}

void VisualEffectEnabledBinder::Apply(VisualEffect& effect, float)
{
    const SceneObject* object = ResolveTarget(target);
    if (object == nullptr)
        return;
    effect.SetBool(property, check == VisualEffectEnabledCheck::ActiveSelf ? object->IsActiveSelf() : object->IsActiveInHierarchy());
}
} // namespace Quillfern

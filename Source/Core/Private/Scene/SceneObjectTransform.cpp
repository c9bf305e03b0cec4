// SceneObject transforms: local values, the lazily rebuilt world matrix and the world-space helpers.
#include <Quillfern/Core/SceneObject.h>

#include "SceneModelInternal.h"

#include <cmath>
#include <thread>

namespace Quillfern
{
namespace
{
constexpr float ScaleTolerance = 1e-5f;
} // namespace

void SceneObject::SetLocalPosition(const Vec3& position)
{
    _localPosition = position;
    MarkTransformDirty();
}

void SceneObject::SetLocalRotation(const Quat& rotation)
{
    _localRotation = rotation;
    MarkTransformDirty();
}

void SceneObject::SetLocalScale(const Vec3& scale)
{
    _localScale = scale;
    ClassifyScale();
    MarkTransformDirty();
}

void SceneObject::RefreshScaleKind()
{
    ClassifyScale();
    MarkTransformDirty();
}

void SceneObject::ClassifyScale()
{
    const Vec3& s = _localScale;
    if (s.x < 0.0f || s.y < 0.0f || s.z < 0.0f)
        scaleKind = 3;
    else if (std::fabs(s.x - 1.0f) <= ScaleTolerance && std::fabs(s.y - 1.0f) <= ScaleTolerance &&
             std::fabs(s.z - 1.0f) <= ScaleTolerance)
        scaleKind = 0;
    else if (std::fabs(s.x - s.y) <= ScaleTolerance && std::fabs(s.y - s.z) <= ScaleTolerance)
        scaleKind = 1;
    else
        scaleKind = 2;
}

void SceneObject::MarkTransformDirty()
{
    // Counted and stamped before the early return: a write to an object that is still dirty is a change
    // too. The walk stamps each clean object below; a dirty one has not been read since its own stamp.
    transformVersion = ++transformChanges;
    // A dirty object has a dirty subtree already, so the walk stops there.
    if (transformState.load(std::memory_order_acquire) == 1)
        return;
    transformState.store(1, std::memory_order_release);
    for (SceneObject* child : children)
        child->MarkTransformDirty();
}

const Mat4& SceneObject::GetWorldMatrix() const
{
    for (;;)
    {
        uint8_t state = transformState.load(std::memory_order_acquire);
        if (state == 0)
            return worldMatrix;
        if (state == 2)
        {
            // Another thread is rebuilding this matrix; it finishes without waiting on us.
            std::this_thread::yield();
            continue;
        }
        if (!transformState.compare_exchange_strong(state, 2, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const Mat4 local = Mat4::TRS(_localPosition, _localRotation, _localScale);
        worldMatrix = parent != nullptr ? parent->GetWorldMatrix() * local : local;
        transformState.store(0, std::memory_order_release);
        return worldMatrix;
    }
}

Vec3 SceneObject::GetWorldPosition() const
{
    const Vec4 column = GetWorldMatrix().Column(3);
    return {column.x, column.y, column.z};
}

Quat SceneObject::GetWorldRotation() const
{
    Quat rotation = _localRotation;
    for (const SceneObject* walk = parent; walk != nullptr; walk = walk->parent)
        rotation = Quat::Multiply(walk->_localRotation, rotation);
    return rotation;
}

Vec3 SceneObject::GetWorldScale() const
{
    Vec3 scale = _localScale;
    for (const SceneObject* walk = parent; walk != nullptr; walk = walk->parent)
        scale = {scale.x * walk->_localScale.x, scale.y * walk->_localScale.y, scale.z * walk->_localScale.z};
    return scale;
}

void SceneObject::SetWorldPosition(const Vec3& position)
{
    _localPosition = parent != nullptr ? parent->InverseTransformPoint(position) : position;
    MarkTransformDirty();
}

void SceneObject::SetWorldRotation(const Quat& rotation)
{
    _localRotation = parent != nullptr ? SceneModel::InverseRotation(parent->GetWorldRotation()) * rotation : rotation;
    MarkTransformDirty();
}

Vec3 SceneObject::TransformPoint(const Vec3& point) const { return GetWorldMatrix().TransformPoint(point); }

Vec3 SceneObject::InverseTransformPoint(const Vec3& point) const
{
    Mat4 inverse;
    Mat4::Inverse(GetWorldMatrix(), inverse); // the identity for a singular matrix
    return inverse.TransformPoint(point);
}

Vec3 SceneObject::TransformDirection(const Vec3& direction) const { return Quat::Rotate(GetWorldRotation(), direction); }
} // namespace Quillfern

#include <Quillfern/Physics3D/Rigidbody.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <cmath>

namespace Quillfern
{
QF_REFLECT(Rigidbody)
{
    type.Creatable();
    QF_FIELD(_mass, Attr::Range(0.0f, 1000000.0f));
    QF_FIELD(_linearDamping);
    QF_FIELD(_angularDamping);
    QF_FIELD(_automaticCenterOfMass);
    QF_FIELD(_centerOfMass);
    QF_FIELD(_automaticInertiaTensor);
    QF_FIELD(_inertiaTensor);
    QF_FIELD(_inertiaTensorRotation);
    QF_FIELD(_useGravity);
    QF_FIELD(_isKinematic);
    QF_FIELD(_interpolation);
    QF_FIELD(_collisionDetectionMode);
    QF_FIELD(_carryRiders);
    QF_FIELD(_sleepThreshold);
    QF_FIELD(_freezePositionX);
    QF_FIELD(_freezePositionY);
    QF_FIELD(_freezePositionZ);
    QF_FIELD(_freezeRotationX);
    QF_FIELD(_freezeRotationY);
    QF_FIELD(_freezeRotationZ);
}

namespace
{
float RigidbodyFlag(bool on) { return on ? 1.0f : 0.0f; }

void PushRigidbodyProperty(Rigidbody& rigidbody, BodyProperty code, float value)
{
    PhysicsWorld::Instance().PushBodyProperty(rigidbody, static_cast<uint8_t>(code), value);
}

// A velocity with a coordinate that is not finite would turn the body's pose into not-a-number at the
// next step: it is refused with one WARN and the body keeps the velocity it has.
bool RigidbodyVelocityUsable(const Rigidbody& rigidbody, const char* operation, const Vec3& velocity)
{
    if (std::isfinite(velocity.x) && std::isfinite(velocity.y) && std::isfinite(velocity.z))
        return true;
    const SceneObject* object = SceneObject::Resolve(rigidbody.GetObject());
    QF_LOG_WARN("Physics", "{}: '{}' was given ({}, {}, {}), which is not finite. The body keeps its velocity", operation,
                object != nullptr ? std::string_view(object->name) : std::string_view("<destroyed>"), velocity.x,
                velocity.y, velocity.z);
    return false;
}
} // namespace

Rigidbody::~Rigidbody()
{
    if (bodyId != 0)
        PhysicsWorld::Instance().RemoveBody(*this);
}

void Rigidbody::OnEnable() { PhysicsWorld::Instance().AddBody(*this); }
void Rigidbody::OnDisable() { PhysicsWorld::Instance().RemoveBody(*this); }

void Rigidbody::SetMass(float mass)
{
    _mass = mass;
    PhysicsWorld::Instance().PushMassProperties(*this);
}
void Rigidbody::SetAutomaticCenterOfMass(bool automatic)
{
    _automaticCenterOfMass = automatic;
    PhysicsWorld::Instance().PushMassProperties(*this);
}
void Rigidbody::SetCenterOfMass(const Vec3& center)
{
    _centerOfMass = center;
    PhysicsWorld::Instance().PushMassProperties(*this);
}
void Rigidbody::SetAutomaticInertiaTensor(bool automatic)
{
    _automaticInertiaTensor = automatic;
    PhysicsWorld::Instance().PushMassProperties(*this);
}
void Rigidbody::SetInertiaTensor(const Vec3& inertia)
{
    _inertiaTensor = inertia;
    PhysicsWorld::Instance().PushMassProperties(*this);
}
void Rigidbody::SetInertiaTensorRotation(const Quat& rotation)
{
    _inertiaTensorRotation = rotation;
    PhysicsWorld::Instance().PushMassProperties(*this);
}
void Rigidbody::SetIsKinematic(bool kinematic)
{
    _isKinematic = kinematic;
    PhysicsWorld::Instance().PushBodyType(*this);
}
void Rigidbody::SetLinearDamping(float damping)
{
    _linearDamping = damping;
    PushRigidbodyProperty(*this, BodyProperty::LinearDamping, damping);
}
void Rigidbody::SetAngularDamping(float damping)
{
    _angularDamping = damping;
    PushRigidbodyProperty(*this, BodyProperty::AngularDamping, damping);
}
void Rigidbody::SetUseGravity(bool useGravity)
{
    _useGravity = useGravity;
    PushRigidbodyProperty(*this, BodyProperty::GravityScale, RigidbodyFlag(useGravity));
}
void Rigidbody::SetSleepThreshold(float threshold)
{
    _sleepThreshold = threshold;
    PushRigidbodyProperty(*this, BodyProperty::SleepThreshold, threshold);
}
void Rigidbody::SetCollisionDetectionMode(RigidbodyCollisionDetection mode)
{
    _collisionDetectionMode = mode;
    PushRigidbodyProperty(*this, BodyProperty::Bullet, RigidbodyFlag(mode == RigidbodyCollisionDetection::ContinuousDynamic));
}
void Rigidbody::SetFreezePositionX(bool freeze)
{
    _freezePositionX = freeze;
    PushRigidbodyProperty(*this, BodyProperty::LockLinearX, RigidbodyFlag(freeze));
}
void Rigidbody::SetFreezePositionY(bool freeze)
{
    _freezePositionY = freeze;
    PushRigidbodyProperty(*this, BodyProperty::LockLinearY, RigidbodyFlag(freeze));
}
void Rigidbody::SetFreezePositionZ(bool freeze)
{
    _freezePositionZ = freeze;
    PushRigidbodyProperty(*this, BodyProperty::LockLinearZ, RigidbodyFlag(freeze));
}
void Rigidbody::SetFreezeRotationX(bool freeze)
{
    _freezeRotationX = freeze;
    PushRigidbodyProperty(*this, BodyProperty::LockAngularX, RigidbodyFlag(freeze));
}
void Rigidbody::SetFreezeRotationY(bool freeze)
{
    _freezeRotationY = freeze;
    PushRigidbodyProperty(*this, BodyProperty::LockAngularY, RigidbodyFlag(freeze));
}
void Rigidbody::SetFreezeRotationZ(bool freeze)
{
    _freezeRotationZ = freeze;
    PushRigidbodyProperty(*this, BodyProperty::LockAngularZ, RigidbodyFlag(freeze));
}

Vec3 Rigidbody::GetLinearVelocity() const
{
    return bodyId != 0 ? BackendBullet::GetLinearVelocity(bodyId) : pendingLinearVelocity;
}
Vec3 Rigidbody::GetAngularVelocity() const
{
    return bodyId != 0 ? BackendBullet::GetAngularVelocity(bodyId) : pendingAngularVelocity;
}
void Rigidbody::SetLinearVelocity(const Vec3& velocity)
{
    if (!RigidbodyVelocityUsable(*this, "SetLinearVelocity", velocity))
        return;
    if (bodyId != 0)
        BackendBullet::SetLinearVelocity(bodyId, velocity);
    else
        pendingLinearVelocity = velocity;
}
void Rigidbody::SetAngularVelocity(const Vec3& velocity)
{
    if (!RigidbodyVelocityUsable(*this, "SetAngularVelocity", velocity))
        return;
    if (bodyId != 0)
        BackendBullet::SetAngularVelocity(bodyId, velocity);
    else
        pendingAngularVelocity = velocity;
}
bool Rigidbody::IsSleeping() const { return bodyId != 0 && BackendBullet::IsBodyValid(bodyId) && !BackendBullet::IsAwake(bodyId); }
void Rigidbody::Sleep()
{
    if (bodyId != 0)
        BackendBullet::SetAwake(bodyId, false);
}
void Rigidbody::WakeUp()
{
    if (bodyId != 0)
        BackendBullet::SetAwake(bodyId, true);
}
} // namespace Quillfern

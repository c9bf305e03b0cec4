#include <Quillfern/Physics3D/Joint.h>

#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/PhysicsTypes.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace Quillfern
{
QF_REFLECT(Joint)
{
    type.Abstract();
    QF_FIELD(_connectedBody);
    QF_FIELD(_anchor);
    QF_FIELD(_autoConfigureConnectedAnchor);
    QF_FIELD(_connectedAnchor);
    QF_FIELD(_breakForce);
    QF_FIELD(_breakTorque);
    QF_FIELD(_enableCollision);
}

QF_REFLECT(HingeJoint)
{
    type.Creatable();
    QF_FIELD(_axis);
    QF_FIELD(_useSpring);
    QF_FIELD(_spring);
    QF_FIELD(_damper);
    QF_FIELD(_springTargetPosition);
    QF_FIELD(_useMotor);
    QF_FIELD(_motorTargetVelocity);
    QF_FIELD(_motorForce);
    QF_FIELD(_useLimits);
    QF_FIELD(_limitMin);
    QF_FIELD(_limitMax);
}

QF_REFLECT(PrismaticJoint)
{
    type.Creatable();
    QF_FIELD(_axis);
    QF_FIELD(_useSpring);
    QF_FIELD(_spring);
    QF_FIELD(_damper);
    QF_FIELD(_springTargetPosition);
    QF_FIELD(_useMotor);
    QF_FIELD(_motorTargetVelocity);
    QF_FIELD(_motorForce);
    QF_FIELD(_useLimits);
    QF_FIELD(_limitMin);
    QF_FIELD(_limitMax);
}

QF_REFLECT(CharacterJoint)
{
    type.Creatable();
    QF_FIELD(_axis);
    QF_FIELD(_swingAxis);
    QF_FIELD(_useSwingLimit);
    QF_FIELD(_swing1Limit);
    QF_FIELD(_swing2Limit);
    QF_FIELD(_useTwistLimit);
    QF_FIELD(_lowTwistLimit);
    QF_FIELD(_highTwistLimit);
    QF_FIELD(_useDrive);
    QF_FIELD(_driveSpring);
    QF_FIELD(_driveDamper);
    QF_FIELD(_targetRotation);
}

QF_REFLECT(FixedJoint) { type.Creatable(); }

QF_REFLECT(SpringJoint)
{
    type.Creatable();
    QF_FIELD(_spring);
    QF_FIELD(_damper);
    QF_FIELD(_minDistance);
    QF_FIELD(_maxDistance);
}

namespace
{
std::array<float, 4> JointFlagValue(bool on) { return {on ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f}; }

void PushJointValue(Joint& joint, JointParam code, float value)
{
    PhysicsWorld::Instance().SetJointParam(joint, static_cast<uint8_t>(code), {value, 0.0f, 0.0f, 0.0f});
}

void PushJointFlag(Joint& joint, JointParam code, bool on)
{
    PhysicsWorld::Instance().SetJointParam(joint, static_cast<uint8_t>(code), JointFlagValue(on));
}

// The shared fields of hinge and prismatic joints; scale turns degrees into radians for the hinge.
template <typename T> void DescribeAxisJoint(const T& joint, JointDesc& desc, float scale)
{
    desc.axis = joint._axis;
    desc.springEnabled = joint._useSpring && joint._spring > 0.0f;
    desc.springStiffness = joint._spring;
    desc.springDamper = joint._damper;
    desc.springTarget = joint._springTargetPosition * scale;
    desc.limitEnabled = joint._useLimits;
    desc.lowerLimit = joint._limitMin * scale;
    desc.upperLimit = joint._limitMax * scale;
    desc.motorEnabled = joint._useMotor;
    desc.motorSpeed = joint._motorTargetVelocity * scale;
    desc.maxMotorForce = joint._motorForce;
}

template <typename T> void PushAxisSpring(T& joint)
{
    PhysicsWorld::Instance().PushJointSpring(joint, joint._useSpring && joint._spring > 0.0f, joint._spring, joint._damper);
}

// The setters hinge and prismatic joints share; the hinge's angles go over in radians.
template <typename T> struct AxisJointSetters
{
    static constexpr float Scale = std::is_same_v<T, HingeJoint> ? JointDegreesToRadians : 1.0f;
    static void UseSpring(T& joint, bool use)
    {
        joint._useSpring = use;
        PushAxisSpring(joint);
    }
    static void Spring(T& joint, float spring)
    {
        joint._spring = spring;
        PushAxisSpring(joint);
    }
    static void Damper(T& joint, float damper)
    {
        joint._damper = damper;
        PushAxisSpring(joint);
    }
    static void Target(T& joint, float target)
    {
        joint._springTargetPosition = target;
        PushJointValue(joint, JointParam::SpringTarget, target * Scale);
    }
    static void UseMotor(T& joint, bool use)
    {
        joint._useMotor = use;
        PushJointFlag(joint, JointParam::MotorEnabled, use);
    }
    static void MotorVelocity(T& joint, float velocity)
    {
        joint._motorTargetVelocity = velocity;
        PushJointValue(joint, JointParam::MotorSpeed, velocity * Scale);
    }
    static void MotorForce(T& joint, float force)
    {
        joint._motorForce = force;
        PushJointValue(joint, JointParam::MaxMotorForce, force);
    }
    static void UseLimits(T& joint, bool use)
    {
        joint._useLimits = use;
        PushJointFlag(joint, JointParam::LimitEnabled, use);
    }
};
} // namespace

Joint* ResolveJointHandle(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), Joint::StaticType()))
        return nullptr;
    return static_cast<Joint*>(object);
}

Quat UsableJointRotation(const Quat& rotation)
{
    const float length = rotation.Length();
    if (!(length > 1e-5f))
        return Quat::Identity();
    return {rotation.x / length, rotation.y / length, rotation.z / length, rotation.w / length};
}

Joint::~Joint()
{
    if (jointId != 0)
        PhysicsWorld::Instance().DetachJoint(*this);
}

void Joint::OnEnable() { PhysicsWorld::Instance().RegisterJoint(*this); }
void Joint::OnDisable() { PhysicsWorld::Instance().DetachJoint(*this); }

void Joint::SetBreakForce(float force)
{
    _breakForce = force;
    PushJointValue(*this, JointParam::BreakForce, std::max(force, 0.0f));
}
void Joint::SetBreakTorque(float torque)
{
    _breakTorque = torque;
    PushJointValue(*this, JointParam::BreakTorque, std::max(torque, 0.0f));
}
void Joint::SetEnableCollision(bool enable)
{
    _enableCollision = enable;
    PushJointFlag(*this, JointParam::CollideConnected, enable);
}

bool HingeJoint::Describe(JointDesc& desc) const
{
    desc.kind = static_cast<uint8_t>(JointKind::Hinge);
    desc.nativeAxis = {0.0f, 0.0f, 1.0f};
    DescribeAxisJoint(*this, desc, JointDegreesToRadians);
    desc.angular = true;
    desc.angularLimits = true;
    return true;
}

void HingeJoint::SetUseSpring(bool use) { AxisJointSetters<HingeJoint>::UseSpring(*this, use); }
void HingeJoint::SetSpring(float spring) { AxisJointSetters<HingeJoint>::Spring(*this, spring); }
void HingeJoint::SetDamper(float damper) { AxisJointSetters<HingeJoint>::Damper(*this, damper); }
void HingeJoint::SetSpringTargetPosition(float degrees) { AxisJointSetters<HingeJoint>::Target(*this, degrees); }
void HingeJoint::SetUseMotor(bool use) { AxisJointSetters<HingeJoint>::UseMotor(*this, use); }
void HingeJoint::SetMotorTargetVelocity(float degreesPerSecond) { AxisJointSetters<HingeJoint>::MotorVelocity(*this, degreesPerSecond); }
void HingeJoint::SetMotorForce(float force) { AxisJointSetters<HingeJoint>::MotorForce(*this, force); }
void HingeJoint::SetUseLimits(bool use) { AxisJointSetters<HingeJoint>::UseLimits(*this, use); }
void HingeJoint::SetLimitMin(float degrees)
{
    _limitMin = degrees;
    PhysicsWorld::Instance().PushJointAngularLimits(*this, static_cast<uint8_t>(JointParam::Limits),
                                                    _limitMin * JointDegreesToRadians, _limitMax * JointDegreesToRadians);
}
void HingeJoint::SetLimitMax(float degrees)
{
    _limitMax = degrees;
    PhysicsWorld::Instance().PushJointAngularLimits(*this, static_cast<uint8_t>(JointParam::Limits),
                                                    _limitMin * JointDegreesToRadians, _limitMax * JointDegreesToRadians);
}

bool PrismaticJoint::Describe(JointDesc& desc) const
{
    desc.kind = static_cast<uint8_t>(JointKind::Prismatic);
    desc.nativeAxis = {1.0f, 0.0f, 0.0f};
    DescribeAxisJoint(*this, desc, 1.0f);
    desc.angular = false;
    desc.angularLimits = false;
    return true;
}

void PrismaticJoint::SetUseSpring(bool use) { AxisJointSetters<PrismaticJoint>::UseSpring(*this, use); }
void PrismaticJoint::SetSpring(float spring) { AxisJointSetters<PrismaticJoint>::Spring(*this, spring); }
void PrismaticJoint::SetDamper(float damper) { AxisJointSetters<PrismaticJoint>::Damper(*this, damper); }
void PrismaticJoint::SetSpringTargetPosition(float position) { AxisJointSetters<PrismaticJoint>::Target(*this, position); }
void PrismaticJoint::SetUseMotor(bool use) { AxisJointSetters<PrismaticJoint>::UseMotor(*this, use); }
void PrismaticJoint::SetMotorTargetVelocity(float velocity) { AxisJointSetters<PrismaticJoint>::MotorVelocity(*this, velocity); }
void PrismaticJoint::SetMotorForce(float force) { AxisJointSetters<PrismaticJoint>::MotorForce(*this, force); }
void PrismaticJoint::SetUseLimits(bool use) { AxisJointSetters<PrismaticJoint>::UseLimits(*this, use); }
void PrismaticJoint::SetLimitMin(float position)
{
    _limitMin = position;
    PhysicsWorld::Instance().SetJointParam(*this, static_cast<uint8_t>(JointParam::Limits), {_limitMin, _limitMax, 0.0f, 0.0f});
}
void PrismaticJoint::SetLimitMax(float position)
{
    _limitMax = position;
    PhysicsWorld::Instance().SetJointParam(*this, static_cast<uint8_t>(JointParam::Limits), {_limitMin, _limitMax, 0.0f, 0.0f});
}

bool CharacterJoint::Describe(JointDesc& desc) const
{
    desc.kind = static_cast<uint8_t>(JointKind::Character);
    desc.axis = _axis;
    desc.nativeAxis = {0.0f, 0.0f, 1.0f};
    desc.swingAxis = _swingAxis;
    desc.nativeSwingAxis = {1.0f, 0.0f, 0.0f};
    desc.springEnabled = _useDrive && _driveSpring > 0.0f;
    desc.springStiffness = _driveSpring;
    desc.springDamper = _driveDamper;
    desc.targetRotation = UsableJointRotation(_targetRotation);
    desc.angular = true;
    desc.limitEnabled = _useTwistLimit;
    desc.lowerLimit = _lowTwistLimit * JointDegreesToRadians;
    desc.upperLimit = _highTwistLimit * JointDegreesToRadians;
    desc.angularLimits = true;
    desc.coneEnabled = _useSwingLimit;
    desc.swing1 = _swing1Limit * JointDegreesToRadians;
    desc.swing2 = _swing2Limit * JointDegreesToRadians;
    return true;
}

void CharacterJoint::SetUseSwingLimit(bool use)
{
    _useSwingLimit = use;
    PushJointFlag(*this, JointParam::ConeEnabled, use);
}
void CharacterJoint::SetSwing1Limit(float degrees)
{
    _swing1Limit = degrees;
    PhysicsWorld::Instance().PushJointConeAngles(*this, _swing1Limit * JointDegreesToRadians, _swing2Limit * JointDegreesToRadians);
}
void CharacterJoint::SetSwing2Limit(float degrees)
{
    _swing2Limit = degrees;
    PhysicsWorld::Instance().PushJointConeAngles(*this, _swing1Limit * JointDegreesToRadians, _swing2Limit * JointDegreesToRadians);
}
void CharacterJoint::SetUseTwistLimit(bool use)
{
    _useTwistLimit = use;
    PushJointFlag(*this, JointParam::TwistEnabled, use);
}
void CharacterJoint::SetLowTwistLimit(float degrees)
{
    _lowTwistLimit = degrees;
    PhysicsWorld::Instance().PushJointAngularLimits(*this, static_cast<uint8_t>(JointParam::TwistLimits),
                                                    _lowTwistLimit * JointDegreesToRadians, _highTwistLimit * JointDegreesToRadians);
}
void CharacterJoint::SetHighTwistLimit(float degrees)
{
    _highTwistLimit = degrees;
    PhysicsWorld::Instance().PushJointAngularLimits(*this, static_cast<uint8_t>(JointParam::TwistLimits),
                                                    _lowTwistLimit * JointDegreesToRadians, _highTwistLimit * JointDegreesToRadians);
}
void CharacterJoint::SetUseDrive(bool use)
{
    _useDrive = use;
    PhysicsWorld::Instance().PushJointDrive(*this, _useDrive && _driveSpring > 0.0f, _driveSpring, _driveDamper);
}
void CharacterJoint::SetDriveSpring(float frequency)
{
    _driveSpring = frequency;
    PhysicsWorld::Instance().PushJointDrive(*this, _useDrive && _driveSpring > 0.0f, _driveSpring, _driveDamper);
}
void CharacterJoint::SetDriveDamper(float dampingRatio)
{
    _driveDamper = dampingRatio;
    PhysicsWorld::Instance().PushJointDrive(*this, _useDrive && _driveSpring > 0.0f, _driveSpring, _driveDamper);
}
void CharacterJoint::SetTargetRotation(const Quat& rotation)
{
    _targetRotation = rotation;
    const Quat usable = UsableJointRotation(rotation);
    PhysicsWorld::Instance().SetJointParam(*this, static_cast<uint8_t>(JointParam::TargetRotation),
                                           {usable.x, usable.y, usable.z, usable.w});
}

bool FixedJoint::Describe(JointDesc& desc) const
{
    desc.kind = static_cast<uint8_t>(JointKind::Fixed);
    desc.weldLinearHertz = 0.0f;
    desc.weldLinearDampingRatio = 0.0f;
    desc.weldAngularHertz = 0.0f;
    desc.weldAngularDampingRatio = 0.0f;
    return true;
}

bool SpringJoint::Describe(JointDesc& desc) const
{
    desc.kind = static_cast<uint8_t>(JointKind::Spring);
    desc.springEnabled = true;
    desc.springStiffness = _spring;
    desc.springDamper = _damper;
    desc.angular = false;
    desc.distanceRangeEnabled = _minDistance != 0.0f || _maxDistance != 0.0f;
    desc.minDistanceOffset = _minDistance;
    desc.maxDistanceOffset = _maxDistance;
    desc.measureRestLength = true;
    return true;
}

void SpringJoint::SetSpring(float spring)
{
    _spring = spring;
    PhysicsWorld::Instance().PushJointSpring(*this, true, _spring, _damper);
}
void SpringJoint::SetDamper(float damper)
{
    _damper = damper;
    PhysicsWorld::Instance().PushJointSpring(*this, true, _spring, _damper);
}
void SpringJoint::SetMinDistance(float distance)
{
    _minDistance = distance;
    PhysicsWorld::Instance().PushJointDistanceRange(*this, _minDistance, _maxDistance);
}
void SpringJoint::SetMaxDistance(float distance)
{
    _maxDistance = distance;
    PhysicsWorld::Instance().PushJointDistanceRange(*this, _minDistance, _maxDistance);
}
} // namespace Quillfern

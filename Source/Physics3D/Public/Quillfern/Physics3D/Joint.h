#pragma once
// Joints: constrain the body of their object (the nearest Rigidbody on it or an ancestor) to the Rigidbody
// named by _connectedBody, or, without one, to the shared static world anchor at the origin. A component
// holds authoring values only; when the physics world creates the Bullet joint it asks the component to
// Describe itself. The setters store the field and push the live value; the other fields (anchors, axes,
// connected body) take effect when the joint is next created. A joint whose force or torque goes over its
// threshold breaks: its object's listeners hear OnJointBreak and the component is destroyed.
//
//   HingeJoint& hinge = ...;          // added to an object with a Rigidbody
//   hinge._anchor = {-2, 0, 0};
//   hinge._axis = {0, 0, 1};
//   hinge.SetUseLimits(true);

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <limits>

namespace Quillfern
{
class Rigidbody;

// What a joint component asks of the Bullet joint; the world fills the defaults, Describe what applies.
struct JointDesc
{
    uint8_t kind = 3;
    Vec3 axis{0.0f, 1.0f, 0.0f};        // in the joint object's frame
    Vec3 nativeAxis{0.0f, 0.0f, 1.0f};  // the frame axis laid onto axis
    Vec3 swingAxis{};                   // zero: none
    Vec3 nativeSwingAxis{1.0f, 0.0f, 0.0f};
    bool springEnabled = false;
    float springStiffness = 0.0f;
    float springDamper = 0.0f;
    float springTarget = 0.0f; // radians or metres
    Quat targetRotation{};
    bool angular = false; // effective mass about the axis instead of linear mass
    bool limitEnabled = false;
    float lowerLimit = 0.0f;
    float upperLimit = 0.0f;
    bool angularLimits = false;
    bool coneEnabled = false;
    float swing1 = 0.0f; // radians
    float swing2 = 0.0f;
    bool motorEnabled = false;
    float motorSpeed = 0.0f;
    float maxMotorForce = 0.0f;
    bool distanceRangeEnabled = false;
    float minDistanceOffset = 0.0f;
    float maxDistanceOffset = 0.0f;
    bool measureRestLength = false;
    float weldLinearHertz = 0.0f;
    float weldLinearDampingRatio = 0.0f;
    float weldAngularHertz = 0.0f;
    float weldAngularDampingRatio = 0.0f;
};

// Degrees to radians, single precision.
inline constexpr float JointDegreesToRadians = 0.017453292f;

// Reflected "Joint": base Component, abstract.
class Joint : public Component
{
    QF_REFLECTED(Joint, Component)
public:
    Joint() = default;
    ~Joint() override;

    void OnEnable() override;
    void OnDisable() override;

    virtual bool Describe(JointDesc& desc) const = 0;

    void SetBreakForce(float force);
    void SetBreakTorque(float torque);
    void SetEnableCollision(bool enable);

    Handle<Rigidbody> _connectedBody;
    Vec3 _anchor{0.0f, 0.0f, 0.0f};
    bool _autoConfigureConnectedAnchor = true;
    Vec3 _connectedAnchor{0.0f, 0.0f, 0.0f};
    float _breakForce = std::numeric_limits<float>::max();
    float _breakTorque = std::numeric_limits<float>::max();
    bool _enableCollision = false;

    // Run-time state of the physics world.
    uint64_t jointId = 0;        // the Bullet joint; 0 while there is none
    float effectiveMass = 0.0f;  // written at creation, used by the spring pushes
    uint8_t usesWorldAnchor = 0; // 1 while this joint holds a reference on the world anchor
};

// Rotation about one axis (degrees).
class HingeJoint : public Joint
{
    QF_REFLECTED(HingeJoint, Joint)
public:
    bool Describe(JointDesc& desc) const override;

    void SetUseSpring(bool use);
    void SetSpring(float spring);
    void SetDamper(float damper);
    void SetSpringTargetPosition(float degrees);
    void SetUseMotor(bool use);
    void SetMotorTargetVelocity(float degreesPerSecond);
    void SetMotorForce(float force);
    void SetUseLimits(bool use);
    void SetLimitMin(float degrees);
    void SetLimitMax(float degrees);

    Vec3 _axis{1.0f, 0.0f, 0.0f};
    bool _useSpring = false;
    float _spring = 0.0f;
    float _damper = 0.0f;
    float _springTargetPosition = 0.0f;
    bool _useMotor = false;
    float _motorTargetVelocity = 0.0f;
    float _motorForce = 0.0f;
    bool _useLimits = false;
    float _limitMin = 0.0f;
    float _limitMax = 0.0f;
};

// Sliding along one axis (metres).
class PrismaticJoint : public Joint
{
    QF_REFLECTED(PrismaticJoint, Joint)
public:
    bool Describe(JointDesc& desc) const override;

    void SetUseSpring(bool use);
    void SetSpring(float spring);
    void SetDamper(float damper);
    void SetSpringTargetPosition(float position);
    void SetUseMotor(bool use);
    void SetMotorTargetVelocity(float velocity);
    void SetMotorForce(float force);
    void SetUseLimits(bool use);
    void SetLimitMin(float position);
    void SetLimitMax(float position);

    Vec3 _axis{1.0f, 0.0f, 0.0f};
    bool _useSpring = false;
    float _spring = 0.0f;
    float _damper = 0.0f;
    float _springTargetPosition = 0.0f;
    bool _useMotor = false;
    float _motorTargetVelocity = 0.0f;
    float _motorForce = 0.0f;
    bool _useLimits = false;
    float _limitMin = 0.0f;
    float _limitMax = 0.0f;
};

// A ball joint with twist and swing limits and a rotation drive (degrees).
class CharacterJoint : public Joint
{
    QF_REFLECTED(CharacterJoint, Joint)
public:
    bool Describe(JointDesc& desc) const override;

    void SetUseSwingLimit(bool use);
    void SetSwing1Limit(float degrees);
    void SetSwing2Limit(float degrees);
    void SetUseTwistLimit(bool use);
    void SetLowTwistLimit(float degrees);
    void SetHighTwistLimit(float degrees);
    void SetUseDrive(bool use);
    void SetDriveSpring(float frequency);
    void SetDriveDamper(float dampingRatio);
    void SetTargetRotation(const Quat& rotation);

    Vec3 _axis{1.0f, 0.0f, 0.0f};
    Vec3 _swingAxis{0.0f, 1.0f, 0.0f};
    bool _useSwingLimit = false;
    float _swing1Limit = 0.0f;
    float _swing2Limit = 0.0f;
    bool _useTwistLimit = false;
    float _lowTwistLimit = 0.0f;
    float _highTwistLimit = 0.0f;
    bool _useDrive = false;
    float _driveSpring = 0.0f;
    float _driveDamper = 0.0f;
    alignas(16) Quat _targetRotation{};
};

// A rigid weld.
class FixedJoint : public Joint
{
    QF_REFLECTED(FixedJoint, Joint)
public:
    bool Describe(JointDesc& desc) const override;
};

// A distance spring; the distances are offsets from the rest length measured at creation.
class SpringJoint : public Joint
{
    QF_REFLECTED(SpringJoint, Joint)
public:
    bool Describe(JointDesc& desc) const override;

    void SetSpring(float spring);
    void SetDamper(float damper);
    void SetMinDistance(float distance);
    void SetMaxDistance(float distance);

    float _spring = 10.0f;
    float _damper = 0.0f;
    float _minDistance = 0.0f;
    float _maxDistance = 0.0f;
};

// The joint a handle names (any kind), or null.
Joint* ResolveJointHandle(uint64_t handle);
// The target rotation a drive uses: normalised, the identity when its length is at most 1e-5.
Quat UsableJointRotation(const Quat& rotation);
} // namespace Quillfern

#pragma once
// Rigidbody: makes its scene object a simulated body. While enabled, the physics world keeps one Bullet
// body for it, dynamic or kinematic; the setters reach an existing body at once, and everything stored
// while there is no body waits for the next one.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
// How the object's pose is shown between fixed steps.
enum class RigidbodyInterpolation : uint8_t
{
    None = 0,
    Interpolate = 1,
    Extrapolate = 2,
};
QF_REFLECT_ENUM(RigidbodyInterpolation, None, Interpolate, Extrapolate)

enum class RigidbodyCollisionDetection : uint8_t
{
    Continuous = 0,
    ContinuousDynamic = 1, // the body is a bullet: continuous against moving bodies too
};
QF_REFLECT_ENUM(RigidbodyCollisionDetection, Continuous, ContinuousDynamic)

// A pose in world space.
struct PhysicsPose
{
    Vec3 position{};
    Quat rotation{};
};

// Reflected "Rigidbody": base Component, creatable.
class Rigidbody : public Component
{
    QF_REFLECTED(Rigidbody, Component)
public:
    Rigidbody() = default;
    ~Rigidbody() override;

    void OnEnable() override;
    void OnDisable() override;

    void SetMass(float mass);
    void SetAutomaticCenterOfMass(bool automatic);
    void SetCenterOfMass(const Vec3& center);
    void SetAutomaticInertiaTensor(bool automatic);
    void SetInertiaTensor(const Vec3& inertia);
    void SetInertiaTensorRotation(const Quat& rotation);
    void SetIsKinematic(bool kinematic);
    void SetLinearDamping(float damping);
    void SetAngularDamping(float damping);
    void SetUseGravity(bool useGravity);
    void SetSleepThreshold(float threshold);
    void SetCollisionDetectionMode(RigidbodyCollisionDetection mode);
    void SetFreezePositionX(bool freeze);
    void SetFreezePositionY(bool freeze);
    void SetFreezePositionZ(bool freeze);
    void SetFreezeRotationX(bool freeze);
    void SetFreezeRotationY(bool freeze);
    void SetFreezeRotationZ(bool freeze);

    // The body's velocities; without a body, the pending ones it will start with.
    Vec3 GetLinearVelocity() const;
    Vec3 GetAngularVelocity() const;
    void SetLinearVelocity(const Vec3& velocity);
    void SetAngularVelocity(const Vec3& velocity);
    // False without a body.
    bool IsSleeping() const;
    void Sleep();
    void WakeUp();

    float _mass = 1.0f;
    float _linearDamping = 0.0f;
    float _angularDamping = 0.05f;
    bool _automaticCenterOfMass = true;
    Vec3 _centerOfMass{0.0f, 0.0f, 0.0f};
    bool _automaticInertiaTensor = true;
    Vec3 _inertiaTensor{1.0f, 1.0f, 1.0f};
    Quat _inertiaTensorRotation{};
    bool _useGravity = true;
    bool _isKinematic = false;
    RigidbodyInterpolation _interpolation = RigidbodyInterpolation::None;
    RigidbodyCollisionDetection _collisionDetectionMode = RigidbodyCollisionDetection::Continuous;
    bool _carryRiders = false;
    float _sleepThreshold = 0.05f;
    bool _freezePositionX = false;
    bool _freezePositionY = false;
    bool _freezePositionZ = false;
    bool _freezeRotationX = false;
    bool _freezeRotationY = false;
    bool _freezeRotationZ = false;

    // Run-time state of the physics world.
    uint64_t bodyId = 0;      // the Bullet body; 0 while there is none
    PhysicsPose appliedPose;  // the pose the physics last wrote to or read from the object
    PhysicsPose currentPose;  // after the last fixed step
    PhysicsPose previousPose; // after the one before
    Vec3 pendingLinearVelocity{};
    Vec3 pendingAngularVelocity{};
    // A pose that is not finite was refused for this body (the object moved there, or the body read back
    // so) and said once: game code that keeps doing it would otherwise fill the log at every step.
    bool poseWarned = false;
    // A mass past what the solver holds was said once.
    bool massWarned = false;
};
} // namespace Quillfern

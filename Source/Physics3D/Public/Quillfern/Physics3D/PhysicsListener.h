#pragma once
// PhysicsListener: what a Component class adds to hear about its object's touches. After each fixed step
// the physics world calls the listeners of both touching colliders' objects (enabled or not, in component
// order):
//
//   class Bumper : public Component, public PhysicsListener
//   {
//       void OnCollisionBegin(const ContactReport& report) override { ... }
//   };
//
// Solid contacts come with a ContactReport whose normals point away from the receiving collider;
// triggers with the other collider's handle. Main thread only.

#include <Quillfern/Core/Math.h>

#include <cstdint>

namespace Quillfern
{
struct ContactReportPoint
{
    Vec3 point{};  // world
    Vec3 normal{}; // from the receiving collider towards the other
    float separation = 0.0f;
    float impulse = 0.0f;
};

struct ContactReport
{
    uint64_t otherCollider = 0;
    uint64_t otherObject = 0;    // 0 when it no longer resolves
    uint64_t otherRigidbody = 0; // 0 when none
    Vec3 relativeVelocity{};     // the other side's linear velocity minus this side's
    int32_t contactCount = 0;    // 0 to 4
    ContactReportPoint contacts[4]{};
};

// One contact of a CharacterController move, as its listeners receive it.
struct ControllerHitReport
{
    uint64_t controller = 0;
    uint64_t collider = 0;
    uint64_t object = 0;
    uint64_t rigidbody = 0; // 0 for a static collider
    Vec3 point{};
    Vec3 normal{};
    Vec3 moveDirection{};
    float moveDistance = 0.0f;
};

class PhysicsListener
{
public:
    virtual ~PhysicsListener() = default;
    virtual void OnCollisionBegin(const ContactReport&) {}
    virtual void OnCollisionStay(const ContactReport&) {}
    virtual void OnCollisionEnd(const ContactReport&) {}
    virtual void OnTriggerBegin(uint64_t) {}
    virtual void OnTriggerStay(uint64_t) {}
    virtual void OnTriggerEnd(uint64_t) {}
    virtual void OnJointBreak(float) {}
    virtual void OnControllerHit(const ControllerHitReport&) {}
};
} // namespace Quillfern

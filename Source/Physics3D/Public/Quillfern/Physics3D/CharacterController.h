#pragma once
// CharacterController: an upright capsule that moves by request instead of by simulation. Move slides the
// requested displacement along what the capsule touches, climbs steps up to _stepOffset while grounded,
// keeps off slopes steeper than _slopeLimit and rides Rigidbodies with _carryRiders it stands on:
//
//   CharacterController& walker = ...;
//   const CollisionFlags flags = walker.Move({0.1f, 0.0f, 0.0f});
//   if ((flags & CollisionFlags::Below) != 0) { /* grounded */ }
//
// For the rest of the world it is a kinematic body at its object's position carrying one capsule shape.
// Main thread only.

#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>

#include <cstdint>

namespace Quillfern
{
class PhysicsWorld;

// Bits of a move's collision flags.
namespace CollisionFlags
{
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Sides = 1;
inline constexpr uint8_t Above = 2;
inline constexpr uint8_t Below = 4;
} // namespace CollisionFlags

struct ControllerHit
{
    uint64_t collider = 0;
    Vec3 point{};
    Vec3 normal{};
    Vec3 moveDirection{};
    float moveDistance = 0.0f;
};

struct ControllerMoveResult
{
    ControllerHit hits[16]{};
    uint32_t hitCount = 0;
    uint8_t flags = 0;
    bool hasGround = false;
    bool sideHit = false;
    uint64_t groundCollider = 0;
    Vec3 groundNormal{};
};

struct MoverContext
{
    PhysicsWorld* world = nullptr;
    class CharacterController* controller = nullptr;
    MoverCapsule capsule; // relative to the object position, radius with the skin
    float walkableCosine = 0.0f;
    float linearSlop = 0.005f;
};

// Reflected "CharacterController": base Collider, creatable.
class CharacterController : public Collider
{
    QF_REFLECTED(CharacterController, Collider)
public:
    CharacterController() = default;
    ~CharacterController() override;

    void OnEnable() override;
    void OnDisable() override;
    // Always a Y capsule: radius _radius x max(|s.x|, |s.z|), centre _center x s.
    bool DescribeShape(const Vec3& scale, ShapeDescription& description) const override;

    void SetCenter(const Vec3& center);
    void SetRadius(float radius);
    void SetHeight(float height);
    void SetCollisionEnabled(bool enabled);

    // A motion that is not finite or reaches past BackendBullet::LargestShapeReach is refused with one WARN:
    // no flags, nothing moves.
    uint8_t Move(const Vec3& motion);
    // Moves with the velocity (its Y ignored) plus gravity over the frame; true when it ended grounded.
    bool SimpleMove(const Vec3& velocity);
    // One sliding pass: mode 0 up, 1 sideways, 2 down; returns the end position.
    Vec3 MoveAlong(const MoverContext& context, const Vec3& start, const Vec3& motion, int mode,
                   ControllerMoveResult& result, float stepDownLimit);

    float _slopeLimit = 45.0f;
    float _stepOffset = 0.3f;
    float _skinWidth = 0.08f;
    float _minMoveDistance = 0.0f;
    Vec3 _center{0.0f, 0.0f, 0.0f};
    float _radius = 0.5f;
    float _height = 2.0f;

    // Run-time state.
    bool collisionEnabled = true;
    uint8_t collisionFlags = 0;
    Vec3 velocity{};
    Vec3 fallVelocity{};
    uint64_t controllerBodyId = 0;
    uint64_t categoryBits = 1;
    uint64_t maskBits = ~0ull;
    Vec3 bodyPosition{};
    Vec3 lastPosition{};
    bool lastPositionValid = false;
    uint64_t platform = 0; // Rigidbody handle
    Vec3 platformLocal{};
    Quat platformRotation{};
    bool warnedOutside = false;
};
} // namespace Quillfern

#pragma once
// The bridge to Bullet Physics: the only code that includes Bullet. Free functions over plain ids:
//
//   uint32_t world = 0;
//   BackendBullet::CreateWorld(config, world);
//   uint64_t body = 0;
//   BackendBullet::CreateBody(world, description, body);
//   BackendBullet::StepWorld(world, 1.0f / 60.0f, 4);
//   BackendBullet::GetBodyTransform(body, position, rotation);
//
// Ids are generational: a world id holds a 16-bit slot and a 16-bit generation, a body id a 32-bit slot
// (low word) and a 32-bit generation (high word); 0 is none. Destroying a world or body bumps its slot's
// generation, so every function given a stale id does nothing and returns zero or false.
//
// How Bullet stands in for the physics library the engine was designed around:
// - A body is a btRigidBody (static: mass 0) over a btCompoundShape that the collider code fills; an
//   empty compound is a valid body that still falls.
// - Bullet puts a body's origin at its centre of mass with a diagonal inertia. Each body keeps a
//   principal frame (centre of mass and inertia rotation, in the object's frame); every pose and point is
//   converted through it, so callers only ever see the object's pose. Velocities are the centre of mass's,
//   as the engine defines them.
// - Gravity scale: each body gets world gravity x its scale, applied again when either changes.
// - World settings: restitution threshold -> the solver's restitution velocity threshold; maximum linear
//   speed -> every dynamic body's speed clamped after each substep; contact hertz and damping ratio ->
//   the solver's contact ERP h*w / (h*w + 2*zeta) for substep h and w = 2*pi*hertz; the hit-event
//   threshold and the contact push speed have no Bullet counterpart (its sequential-impulse solver has
//   no push-speed cap) and are only kept in the config; sleeping -> each body's activation state;
//   continuous -> each dynamic body's CCD motion threshold and swept radius (bullets always get them).
// - Damping: Bullet scales velocities by (1 - d)^dt with d in 0..1; the engine's damping c (velocity
//   falls as 1 / (1 + h*c) per step, about e^-c per second) is handed over as d = 1 - e^-c.
// - Stepping runs exactly `substeps` Bullet steps of dt / substeps (Bullet's own accumulator could run
//   one more or fewer); a kinematic body moved with MoveKinematicBody reaches its target in even parts,
//   one per substep.
// - Shapes: a collider is one child of its body's btCompoundShape, its own Bullet shape carrying a record
//   {64-bit filter, surface, sensor, user data}. Boxes, spheres and capsules map directly; hulls come from
//   btConvexHullComputer (at most 128 vertices, refused below 4 points or when flat) with a 0.5 cm margin
//   instead of Bullet's 4 cm, which would grow them; triangle meshes are btBvhTriangleMeshShapes over
//   arrays the record copies, on static bodies only.
// - Filters: Bullet's broadphase words are 32-bit. Body pairs pass an overlap-filter callback over the OR
//   of their children's words; compound child pairs pass a per-child callback with the full 64-bit words,
//   which also keeps sensors out of contacts (a sensor child never touches anything). A change re-adds the
//   body so that its existing pairs are filtered again.
// - Materials: a contact-added callback gives each contact point the friction and restitution that
//   MixFriction and MixRestitution make of both children's records; it runs whenever the narrow phase
//   refreshes a point, so an edited material reaches existing contacts at the next step (the body is
//   woken for it).
// - Automatic centre and inertia: the principal frame calculatePrincipalAxisTransform gives for child
//   masses at density 1 (each child's volume), scaled to the body's mass.
// - Queries: rayTest, convexSweepTest and contactTest with engine callbacks; the hit child comes from the
//   shape info (rays, casts) or the collision wrappers (overlaps). A cast starting inside a shape comes
//   back from Bullet at fraction 0, sometimes with a real normal: every hit at fraction 0 or less is
//   skipped. An overlap reports each collider once.
// - Touch events: Bullet has none. Each read diffs the shape pairs that hold manifold points against the
//   last read (the child of each point comes from its part and index: a compound child, or a triangle
//   of a mesh child). A pair begins when it first has a point at distance <= 0 and ends when it has no
//   point left; points live up to Bullet's breaking threshold, which keeps begin and end from
//   flickering. Sleeping pairs keep their manifolds, so they neither end nor need anything new. A
//   contact pair counts when either shape has contact events on.
// - Sensors never form compound child pairs, so they have no manifolds: each read tests every sensor
//   (sensor events on, not a mesh) against the world with contactTest, a visitor with sensor events on
//   beginning when it overlaps and ending when it no longer does (contactTest reports no points at a
//   positive distance).
// - Contact summaries come from the pair's manifold: normal A->B is -m_normalWorldOnB when A is on
//   body 0; points on B, distances, applied impulses.
// - Mover queries: CollideMover runs contactTest with the capsule grown by MoverContactDistance (Debian's
//   contactTest drops points at a positive distance, whatever the callback's threshold), each point a plane {normal towards the mover, offset = -separation}, the sign the
//   controller's solver (n . delta >= offset - slop) expects. CastMover runs convexSweepTest and ignores
//   hits whose normal does not oppose the motion: the solver leaves a capsule within slop of a floor,
//   where Bullet reports fraction 0 and the mover would stick.
// - Debian's Bullet is built single-threaded: every world steps on 1 worker.
// - Bullet's only message path is a debug drawer's reportErrorWarning; each world gets one that
//   forwards to HostLog. Bullet's allocations go through Allocate and Free (Physics memory tag) from
//   InstallHooks on, which must run before any Bullet object exists.
//
// Main thread only, except Allocate, Free and HostLog, which are thread-safe.

#include <Quillfern/Physics3D/PhysicsTypes.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Quillfern::BackendBullet
{
// Hooks and process-wide state.
void InstallHooks();
void* Allocate(size_t size, int alignment);
void Free(void* block);
void HostLog(const char* message);
// "built-in": the name messages give the backend.
const char* Name();
// The heaviest dynamic body the solver holds up: 1e6 kg. Its contacts' impulses stop a body 20 times
// heavier falling onto a static floor no more; a larger mass is held at this one.
float LargestMass();
// Bytes Bullet currently holds from Allocate.
uint64_t ByteCount();
// Workers a world really steps with.
int32_t WorkerCount();

// Worlds.
bool CreateWorld(const PhysicsWorldConfig& config, uint32_t& world);
void DestroyWorld(uint32_t world);
bool IsWorldValid(uint32_t world);
void StepWorld(uint32_t world, float timeStep, int32_t substeps);
void PushWorldSettings(uint32_t world, const PhysicsWorldConfig& config);
// Live bodies of the world.
int32_t GetBodyCount(uint32_t world);

// Bodies.
bool CreateBody(uint32_t world, const BodyDescription& description, uint64_t& body);
void DestroyBody(uint64_t body);
bool IsBodyValid(uint64_t body);
void GetBodyTransform(uint64_t body, Vec3& position, Quat& rotation);
// Teleports, then wakes the body.
void SetBodyTransform(uint64_t body, const Vec3& position, const Quat& rotation);
// The pose to reach within the next step of timeStep; wakes the body.
void MoveKinematicBody(uint64_t body, const Vec3& position, const Quat& rotation, float timeStep);
Vec3 GetLinearVelocity(uint64_t body);
Vec3 GetAngularVelocity(uint64_t body);
void SetLinearVelocity(uint64_t body, const Vec3& velocity);
void SetAngularVelocity(uint64_t body, const Vec3& velocity);
Vec3 GetPointVelocity(uint64_t body, const Vec3& worldPoint);
int32_t GetShapeCount(uint64_t body);
bool IsAwake(uint64_t body);
void SetAwake(uint64_t body, bool awake);
void SetBodyType(uint64_t body, uint8_t type);
uint8_t GetBodyType(uint64_t body);
bool IsStaticType(uint8_t type);
void SetMassProperties(uint64_t body, const MassSettings& settings);
// Codes of BodyProperty; any other code does nothing. The value comes first, the other three are unused.
void SetBodyProperty(uint64_t body, uint8_t code, const std::array<float, 4>& value);
std::array<float, 4> GetBodyProperty(uint64_t body, uint8_t code);
float GetBodyInverseMass(uint64_t body);
// The rotational inertia in the object's frame, as three rows; zeros for an invalid body.
std::array<Vec3, 3> GetBodyInertia(uint64_t body);
// The centre of mass in the object's frame.
Vec3 GetBodyCenterOfMass(uint64_t body);
uint64_t GetBodyUserData(uint64_t body);
// Bullet's linear slop: 0.005 m.
float LinearSlop();
// How far from its body's origin a shape may reach (1e5 m). Bullet takes a moving body whose bounds span
// 1e6 m or more out of the simulation for good, and its contacts lose their precision long before a float
// overflows.
float LargestShapeReach();
// Whether Bullet can hold the shape as described in its body's frame: every number finite and nothing
// beyond LargestShapeReach. Mesh and hull points are read when present.
bool HoldsShape(const ShapeDescription& description);

// Shapes: each a child of its body's compound. CreateShape fails (false, shape 0) for an invalid body, a
// hull below 4 points or one that cannot be built, and a mesh without 3 points and 3 indices or with an
// index past its points.
bool CreateShape(uint64_t body, const ShapeDescription& description, uint64_t& shape);
void DestroyShape(uint64_t shape);
bool IsShapeValid(uint64_t shape);
uint64_t GetShapeBody(uint64_t shape);
void SetShapeFilter(uint64_t shape, uint64_t categoryBits, uint64_t maskBits, int32_t group);
void SetShapeMaterial(uint64_t shape, float friction, float bounciness, float rollingResistance, uint64_t combineBits);
void SetShapeEventFlags(uint64_t shape, bool contactEvents, bool sensorEvents);
// The record a shape was created with (filter, surface and sensor as last set); false for an invalid id.
bool GetShapeDescription(uint64_t shape, ShapeDescription& description);
// The friction and restitution of the contact points between two bodies' shapes, first point; false when
// the bodies have no touching point.
bool GetContactSurface(uint64_t bodyA, uint64_t bodyB, float& friction, float& restitution);

// Touch events since the last read: contact begins, contact ends, sensor begins, sensor ends. Called once
// after each step.
using TouchEventCallback = void (*)(void* user, const TouchEvent& event);
void ForEachTouchEvent(uint32_t world, TouchEventCallback callback, void* user);
// The contact between two shapes (either order): false, with a zero summary, when they hold no point.
bool GetContactSummary(uint64_t shapeA, uint64_t shapeB, ContactSummary& summary);

// Mover queries of the character controller: a Y capsule (two points and a radius, relative to the origin),
// never meeting triggers or the mover's own body (the body of ownShape).
inline constexpr float MoverContactDistance = 0.02f;
struct MoverPlane
{
    Vec3 normal{};     // towards the mover
    float offset = 0;  // minus the separation
    Vec3 point{};      // world
    uint64_t userData = 0;
};
using MoverPlaneCallback = void (*)(void* user, const MoverPlane& plane);
void CollideMover(uint32_t world, const Vec3& origin, const MoverCapsule& capsule, const CollisionFilter& filter,
                  uint64_t ownShape, MoverPlaneCallback callback, void* user);
// The fraction (0..1) of the translation the capsule travels freely; 1 for an invalid world.
float CastMover(uint32_t world, const Vec3& origin, const MoverCapsule& capsule, const Vec3& translation,
                const CollisionFilter& filter, uint64_t ownShape);

// Queries. A filter's category bits are what the query belongs to, its mask bits what it accepts; sensors
// are hit only with hitTriggers.
bool CastRay(uint32_t world, const Vec3& origin, const Vec3& translation, const CollisionFilter& filter,
             bool hitTriggers, BridgeHit& hit);
// One point: a sphere around it; two: a capsule between them; any other count: no hit.
bool CastShape(uint32_t world, const Vec3* points, int32_t pointCount, float radius, const Vec3& translation,
               const CollisionFilter& filter, bool hitTriggers, BridgeHit& hit);
using OverlapCallback = void (*)(void* user, uint64_t userData);
int32_t OverlapProxy(uint32_t world, const Vec3* points, int32_t pointCount, float radius, const CollisionFilter& filter,
                     bool hitTriggers, OverlapCallback callback, void* user);

// Joints. CreateJoint fails (false, joint 0) for an invalid world or body; a joint goes with either of its
// bodies or its world. Thresholds are checked after each step; ForEachJointEvent lists the user data of
// the joints that went over theirs during the last step.
bool CreateJoint(uint32_t world, const JointParams& params, uint64_t& joint);
void DestroyJoint(uint64_t joint, bool wakeBodies);
bool IsJointValid(uint64_t joint);
// The constraint force of the last step, newtons.
float GetJointForceMagnitude(uint64_t joint);
void SetJointParam(uint64_t joint, uint8_t code, const std::array<float, 4>& value);
std::array<float, 4> GetJointParam(uint64_t joint, uint8_t code);
// The joint's kind as the bridge maps it back (hinge, prismatic, character, spring; anything else fixed).
uint8_t GetJointKind(uint64_t joint);
// Angle of a hinge (radians, body B about the axis relative to body A) or translation of a prismatic
// joint (metres along the axis), or a spring joint's current length; 0 for other kinds.
float GetJointPosition(uint64_t joint);
// axis . (world inverse inertia x axis); 0 for an invalid or non-dynamic body.
float GetBodyInverseInertiaAbout(uint64_t body, const Vec3& axis);
using JointEventCallback = void (*)(void* context, uint64_t userData);
void ForEachJointEvent(uint32_t world, JointEventCallback callback, void* context);
} // namespace Quillfern::BackendBullet

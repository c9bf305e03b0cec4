#pragma once
// Plain records the physics world hands to the Bullet bridge: world tuning, body creation, mass
// properties and collision filters. Nothing here pulls in Bullet.

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <vector>

namespace Quillfern
{
// The world-level values last handed to the library.
struct PhysicsWorldConfig
{
    Vec3 gravity{0.0f, -9.81f, 0.0f};
    float bounceThreshold = 1.0f;
    float hitEventThreshold = 1.0f;
    float contactHertz = 30.0f;
    float contactDampingRatio = 10.0f;
    float contactSpeed = 3.0f;
    float maxLinearSpeed = 400.0f;
    bool enableSleeping = true;
    bool enableContinuous = true;
    int32_t runningWorkerCount = 1;  // workers the library world really steps with
    int32_t resolvedWorkerCount = 0; // last result of the worker-count rule
};

// Body types as the bridge takes them: any value above 1 is dynamic.
inline constexpr uint8_t BodyTypeStatic = 0;
inline constexpr uint8_t BodyTypeKinematic = 1;
inline constexpr uint8_t BodyTypeDynamic = 2;

// Input of body creation. Position and rotation are the owning object's world pose.
struct BodyDescription
{
    Vec3 position{};
    Quat rotation{};
    Vec3 linearVelocity{};
    Vec3 angularVelocity{};
    Vec3 massCenter{}; // in the object's frame
    float mass = 1.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.05f;
    float gravityScale = 1.0f;
    float sleepThreshold = 0.05f;
    uint8_t type = BodyTypeDynamic;
    bool lockLinearX = false;
    bool lockLinearY = false;
    bool lockLinearZ = false;
    bool lockAngularX = false;
    bool lockAngularY = false;
    bool lockAngularZ = false;
    bool bullet = false;
    uint64_t userData = 0; // the owning scene object's handle
};

// Mass properties of a dynamic body, from the Rigidbody's fields.
struct MassSettings
{
    float mass = 1.0f;
    Vec3 centerOfMass{};
    Vec3 inertiaDiagonal{1.0f, 1.0f, 1.0f};
    Quat inertiaRotation{};
    bool automaticCenter = true;
    bool automaticInertia = true;
    bool hasShapes = false;
};

// Body property codes of BackendBullet::SetBodyProperty and GetBodyProperty.
enum class BodyProperty : uint8_t
{
    LinearDamping = 0,
    AngularDamping = 1,
    GravityScale = 2,
    SleepThreshold = 3,
    Bullet = 4,
    LockLinearX = 5,
    LockLinearY = 6,
    LockLinearZ = 7,
    LockAngularX = 8,
    LockAngularY = 9,
    LockAngularZ = 10,
};

// Category and mask words of a shape or query. Two shapes collide when each one's category bits share a
// bit with the other's mask bits.
struct CollisionFilter
{
    uint64_t categoryBits = 1;
    uint64_t maskBits = ~0ull;
    int32_t group = 0;
};

// Surface values of a shape. combineBits: friction combine in bits 0-1, bounce combine in bits 2-3, each a
// PhysicsMaterialCombine value (Average 0, Minimum 1, Multiply 2, Maximum 3).
struct MaterialSummary
{
    float friction = 0.6f;
    float bounciness = 0.0f;
    float rollingResistance = 0.0f;
    uint64_t combineBits = 0;
};

enum class ShapeKind : uint8_t
{
    Box = 0,
    Sphere = 1,
    Capsule = 2,
    ConvexHull = 3,
    TriangleMesh = 4,
};

// What a collider describes and the bridge turns into one Bullet child shape. Centre, rotation and the
// capsule's end points place the shape in its body's object frame.
struct ShapeDescription
{
    ShapeKind kind = ShapeKind::Box;
    Vec3 center{};
    Quat rotation{};
    Vec3 halfExtents{};
    float radius = 0.0f;
    Vec3 capsulePoints[2]{};
    const Vec3* points = nullptr;
    uint32_t pointCount = 0;
    const uint32_t* indices = nullptr;
    uint32_t indexCount = 0;
    // The world's scratch vectors a MeshCollider fills; reused by every attachment.
    std::vector<Vec3>* pointScratch = nullptr;
    std::vector<uint32_t>* indexScratch = nullptr;
    MaterialSummary surface;
    CollisionFilter filter{0, ~0ull, 0};
    bool isSensor = false;
    uint64_t userData = 0; // the collider's handle
};

// The closest hit of a ray or shape cast: the hit shape's user data and where it was hit.
struct BridgeHit
{
    uint64_t userData = 0;
    Vec3 point{};
    Vec3 normal{};
    float distance = 0.0f;
};

// The contact between two shapes as the bridge reads it: normal from the first shape towards the second,
// up to four points (world) with their separations and accumulated normal impulses.
struct ContactSummary
{
    Vec3 normal{};
    float separations[4]{};
    Vec3 points[4]{};
    float impulses[4]{};
    int32_t pointCount = 0;
};

// A touch that began or ended during the last step: the user data of both shapes (also for a shape that is
// gone; for a sensor touch A is the sensor), whether it is a sensor overlap and whether it began.
struct TouchEvent
{
    uint64_t userDataA = 0;
    uint64_t userDataB = 0;
    bool sensor = false;
    bool begin = false;
};

// The character controller's moving capsule: two points relative to its position and a radius.
struct MoverCapsule
{
    Vec3 points[2]{};
    float radius = 0.0f;
};

// Joint kinds: hinge 0, prismatic 1, character 2, fixed 3, spring 4. Any value of 4 or more makes a spring
// joint in the bridge.
enum class JointKind : uint8_t
{
    Hinge = 0,
    Prismatic = 1,
    Character = 2,
    Fixed = 3,
    Spring = 4,
};

// Live joint parameter codes of BackendBullet::SetJointParam and GetJointParam; 19 and above are ignored.
// A value is four floats: a flag is 1 or 0 in the first, a pair uses the first two, a rotation all four.
enum class JointParam : uint8_t
{
    BreakForce = 0,
    BreakTorque = 1,
    CollideConnected = 2,
    SpringEnabled = 3,
    SpringHertz = 4,
    SpringDampingRatio = 5,
    SpringTarget = 6,
    TargetRotation = 7,
    DriveSpring = 8,
    MotorEnabled = 9,
    MotorSpeed = 10,
    MaxMotorForce = 11,
    LimitEnabled = 12,
    Limits = 13,
    ConeEnabled = 14,
    ConeAngles = 15,
    TwistEnabled = 16,
    TwistLimits = 17,
    LengthRange = 18,
};
inline constexpr uint8_t JointParamCount = 19;

// Input of joint creation. Anchors and rotations place the joint frame in each body's object frame; the
// frame's Z axis is the hinge and twist axis, its X axis the slide and swing axis.
struct JointParams
{
    uint8_t kind = static_cast<uint8_t>(JointKind::Fixed);
    uint64_t bodyA = 0; // the connected body or the world anchor
    uint64_t bodyB = 0; // the joint's own body
    Vec3 anchorA{};
    Quat rotationA{};
    Vec3 anchorB{};
    Quat rotationB{};
    float forceThreshold = 0.0f;
    float torqueThreshold = 0.0f;
    bool collideConnected = false;
    uint64_t userData = 0; // the Joint component's handle
    bool springEnabled = false;
    float springHertz = 0.0f;
    float springDampingRatio = 0.0f;
    float driveHertz = 0.0f;
    float driveDampingRatio = 0.0f;
    float springTarget = 0.0f; // radians, metres, or the spring joint's rest length
    Quat targetRotation{};
    bool limitEnabled = false;
    float lowerLimit = 0.0f;
    float upperLimit = 0.0f;
    bool coneEnabled = false;
    float swing1 = 0.0f;
    float swing2 = 0.0f;
    bool motorEnabled = false;
    float motorSpeed = 0.0f;
    float maxMotorForce = 0.0f;
    float weldLinearHertz = 0.0f;
    float weldLinearDampingRatio = 0.0f;
    float weldAngularHertz = 0.0f;
    float weldAngularDampingRatio = 0.0f;
    float minLength = 0.0f;
    float maxLength = 0.0f;
};

// Friction and bounciness of two touching shapes: the larger combine mode wins (Maximum over Multiply over
// Minimum over Average).
float MixSurfaceValue(float a, uint64_t modeA, float b, uint64_t modeB);
inline float MixFriction(float a, uint64_t bitsA, float b, uint64_t bitsB)
{
    return MixSurfaceValue(a, bitsA & 3u, b, bitsB & 3u);
}
inline float MixRestitution(float a, uint64_t bitsA, float b, uint64_t bitsB)
{
    return MixSurfaceValue(a, (bitsA >> 2) & 3u, b, (bitsB >> 2) & 3u);
}
} // namespace Quillfern

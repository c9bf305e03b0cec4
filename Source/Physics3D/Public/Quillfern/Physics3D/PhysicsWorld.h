#pragma once
// PhysicsWorld: the process-wide owner of the simulation. It keeps the Bullet world, registers the
// physics components of the scenes as they are enabled and runs the fixed step the Physics module calls
// from FixedUpdate; in Update it shows interpolated or extrapolated poses between steps.
//
//   PhysicsWorld& physics = PhysicsWorld::Instance();
//   physics.Initialize(settings);   // the Physics module, at start-up
//   physics.Step(fixedDeltaTime);   // FixedUpdate
//   physics.Interpolate(alpha);     // Update
//
// Components and objects are held by 64-bit handles and resolved at each use; a handle that no longer
// resolves is skipped. Main thread only.

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Physics3D/CollisionCategories.h>
#include <Quillfern/Physics3D/PhysicsTypes.h>

#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
class CharacterController;
class Collider;
class Joint;
struct JointParams;
struct ControllerHit;
class Component;
class Rigidbody;
struct PhysicsHit;
struct Ray;
struct PhysicsSettings;

// The shared static body of an object whose colliders have no Rigidbody.
struct StaticBodyEntry
{
    uint64_t object = 0;
    uint64_t body = 0;
    int32_t references = 0;
    Vec3 position{};
    Quat rotation{};
};

// A material in use and the summary last pushed to its shapes.
struct MaterialWatch
{
    uint64_t material = 0;
    MaterialSummary summary;
};

// A touch between two colliders, alive from its begin until its end is reported.
struct TouchPair
{
    uint64_t colliderA = 0;
    uint64_t colliderB = 0;
    bool trigger = false;
    bool began = false;         // a begin was seen and not yet reported
    bool ended = false;         // the touch ended
    bool beginReported = false;
};

// A body riding on a carrier: before each step it gets the change of the carrier's velocity.
struct RiderLink
{
    uint64_t rider = 0;   // Rigidbody handle
    uint64_t carrier = 0; // Rigidbody handle
    Vec3 lastPointVelocity{};
    Vec3 lastAngularVelocity{};
    Vec3 contactPoint{};
    bool sampled = false;
    bool touching = false;
    bool carried = false;
};

// Why a joint can't work as authored: 1 no body on it or an ancestor, 2 no rotational inertia for its
// spring, motor or limits (the joint is still built).
enum class JointReportReason : uint8_t
{
    None = 0,
    NoBody = 1,
    NoInertia = 2,
};

// A joint problem found at creation, logged at the next step while the joint's id still matches.
struct JointReport
{
    uint64_t joint = 0;
    uint64_t jointId = 0;
    uint8_t reason = 0;
};

// The worker count the settings ask for: workerCount when above 0, else the hardware thread count minus
// one (1 below 3 threads), at most 8; never above 32.
int32_t ResolvePhysicsWorkerCount(int32_t workerCount, uint32_t hardwareThreads);
// The machine's hardware thread count, asked once.
uint32_t PhysicsHardwareThreads();

class PhysicsWorld
{
public:
    static PhysicsWorld& Instance();

    PhysicsWorld();
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    bool Initialize(PhysicsSettings* settings);
    // Destroys the worlds and forgets every registration and the settings.
    void Shutdown();
    // Called first by every operation that adds something: a drained world is recreated here.
    void BeginPopulation();

    void AddBody(Rigidbody& rigidbody);
    void RemoveBody(Rigidbody& rigidbody);
    void PushMassProperties(Rigidbody& rigidbody);
    void PushBodyType(Rigidbody& rigidbody);
    void PushBodyProperty(Rigidbody& rigidbody, uint8_t code, float value);
    std::array<float, 4> GetBodyProperty(const Rigidbody& rigidbody, uint8_t code) const;
    uint8_t GetBodyType(const Rigidbody& rigidbody) const;
    float GetBodyInverseMass(const Rigidbody& rigidbody) const;

    // The Rigidbody whose body carries a component's shapes: on each object from the component's up the
    // parent chain, the first Rigidbody not queued for destruction, returned when it has a body; null when
    // an object does not resolve or the chain ends.
    Rigidbody* FindRigidbodyFor(const Component& component) const;

    // Colliders.
    void RegisterCollider(Collider& collider);
    void UnregisterCollider(Collider& collider);
    void AttachCollider(Collider& collider);
    void DetachColliderShape(Collider& collider);
    void RebuildColliderShape(Collider& collider);
    void PushColliderMaterial(Collider& collider);
    void PushColliderFilter(Collider& collider);
    // Detaches and attaches every listed collider whose shape is missing or sits on another body than the
    // one it belongs on now.
    void ReattachColliders();
    uint64_t AcquireStaticBody(uint64_t object);
    void ReleaseStaticBody(uint64_t body);
    void WatchMaterial(const Collider& collider);
    // The collider's material summary, or the defaults without one.
    MaterialSummary ResolveMaterial(const Collider& collider) const;
    // Pushes edits of watched materials to their shapes; drops materials that are gone.
    void SyncMaterials();
    // The collider a shape's user data names, or 0.
    uint64_t ColliderFromUserData(uint64_t userData) const;
    // A bridge hit as a query hit; false when its collider is gone.
    bool ToQueryHit(const BridgeHit& bridgeHit, PhysicsHit& hit) const;
    void RefreshFilter(Collider& collider);

    // Queries (Physics:: checks the arguments first).
    bool Raycast(const Ray& ray, float maxDistance, const PhysicsQueryFilter& filter, PhysicsHit& hit);
    bool ShapeCast(const Vec3* points, int32_t pointCount, float radius, const Vec3& direction, float maxDistance,
                   const PhysicsQueryFilter& filter, PhysicsHit& hit);
    int32_t OverlapShape(const Vec3* points, int32_t pointCount, float radius, const PhysicsQueryFilter& filter,
                         std::vector<uint64_t>& results);

    // Contact and trigger reports and riders.
    void DispatchContacts();
    void CarryRiders();
    void CarryRider(RiderLink& link);
    void OnTouchEvent(uint32_t world, const TouchEvent& event);
    TouchPair* FindTouch(uint64_t a, uint64_t b, bool trigger);
    uint32_t CollectListeners(uint64_t object);
    // kind: begin 0, stay 1, end 2; side 1 negates the summary's normal.
    void NotifyListeners(uint8_t kind, bool trigger, const Collider& receiver, const Rigidbody* receiverBody,
                         uint64_t otherCollider, const Rigidbody* otherBody, const ContactSummary* summary, int side);
    Vec3 BodyUpAxis(const Rigidbody& rigidbody) const;

    // Character controllers.
    void RegisterController(CharacterController& controller);
    void UnregisterController(CharacterController& controller);
    void AttachController(CharacterController& controller);
    void AttachControllerShape(CharacterController& controller);
    // Moves the controller's body to its object's position when that changed since it was last given.
    void SyncControllerBody(CharacterController& controller);
    struct MoverPlaneRecord
    {
        Vec3 normal{};
        float offset = 0.0f;
        Vec3 point{};
        uint64_t userData = 0;
    };
    uint32_t CollideMover(const CharacterController& controller, const Vec3& position, const MoverCapsule& capsule,
                          MoverPlaneRecord* planes, uint32_t capacity);
    float CastMover(const CharacterController& controller, const Vec3& position, const MoverCapsule& capsule,
                    const Vec3& translation);
    bool CastControllerRay(const CharacterController& controller, const Vec3& origin, const Vec3& translation,
                           Vec3& normal);
    uint64_t FindPlatform(uint64_t groundCollider, const Vec3& groundNormal);
    void DeliverControllerHits(CharacterController& controller, const ControllerHit* hits, uint32_t count);

    // Joints.
    void RegisterJoint(Joint& joint);
    void DetachJoint(Joint& joint);
    void AttachJoint(Joint& joint);
    // Fills the Bullet joint's record; reason 1 (no body) or 2 (no rotational inertia) for the report.
    bool BuildJointParams(Joint& joint, JointParams& params, uint8_t& usesAnchor, uint8_t& reason);
    uint64_t AcquireWorldAnchor();
    void ReleaseWorldAnchor();
    void ReattachJoints();
    void ReattachJointsOf(const Rigidbody& rigidbody);
    void SetJointParam(Joint& joint, uint8_t code, const std::array<float, 4>& value);
    std::array<float, 4> GetJointParam(const Joint& joint, uint8_t code) const;
    void PushJointSpring(Joint& joint, bool enabled, float stiffness, float damper);
    void PushJointDrive(Joint& joint, bool enabled, float frequency, float dampingRatio);
    void PushJointDistanceRange(Joint& joint, float minOffset, float maxOffset);
    void PushJointAngularLimits(Joint& joint, uint8_t code, float lower, float upper);
    void PushJointConeAngles(Joint& joint, float swing1, float swing2);
    void DrainJointReports();
    void ProcessJointBreaks();

    void Step(float dt);
    void Interpolate(float alpha);
    void PushTransforms(float dt);
    void PullTransforms();

    // Rebuilds the category vocabulary when the settings' text changed.
    void SyncCategoryVocabulary();
    // The filter of a shape or controller on the named object, with the project's WARN lines for
    // undeclared names and for a filter that ends with no category.
    CollisionFilter ResolveFilterFor(uint64_t object, std::string_view categories, PhysicsCategoryMatch match,
                                     std::string_view collidesWith);
    CollisionFilter ResolveQueryFilterFor(const PhysicsQueryFilter& filter, bool& hitTriggers);
    // Resolves and pushes the filter of every shape; runs when the vocabulary changed.
    void RefreshAllFilters();

    bool HasWorld() const { return worldCount > 0 && worlds[0] != 0; }
    uint32_t GetWorld() const { return worldCount > 0 ? worlds[0] : 0; }

    // Simulation worlds; this build creates at most one.
    std::array<uint32_t, 1> worlds{};
    uint32_t worldCount = 0;
    PhysicsSettings* settings = nullptr;
    bool pristine = true;
    PhysicsWorldConfig config;
    CategoryVocabulary vocabulary;
    std::string categoriesText;
    std::pmr::vector<uint64_t> bodies{Memory::GetResource(MemoryTag::Physics)};      // Rigidbody handles, with or without a Bullet body
    std::pmr::vector<uint64_t> colliders{Memory::GetResource(MemoryTag::Physics)};   // collider handles
    std::pmr::vector<uint64_t> controllers{Memory::GetResource(MemoryTag::Physics)}; // CharacterController handles
    std::pmr::vector<StaticBodyEntry> staticBodies{Memory::GetResource(MemoryTag::Physics)};
    std::pmr::vector<MaterialWatch> materialWatches{Memory::GetResource(MemoryTag::Physics)};
    // Scratch a MeshCollider fills while its shape is built.
    std::vector<Vec3> meshPointScratch;
    std::vector<uint32_t> meshIndexScratch;
    // Hashes of the query filter texts already warned about as undeclared, the last 32.
    std::array<uint64_t, 32> warnedQueryFilters{};
    uint32_t warnedQueryFilterCount = 0;
    std::pmr::vector<uint64_t> joints{Memory::GetResource(MemoryTag::Physics)}; // Joint handles
    uint64_t worldAnchor = 0; // the static body at the origin joints without a connected body hold on to
    int32_t worldAnchorReferences = 0;
    std::pmr::vector<JointReport> jointReports{Memory::GetResource(MemoryTag::Physics)};
    std::pmr::vector<uint64_t> brokenJoints{Memory::GetResource(MemoryTag::Physics)};
    // Float settings whose value is not finite and already warned about (bit per setting, in field order).
    uint32_t nonFiniteSettingsWarned = 0;
    uint32_t interpolatedCount = 0;
    uint32_t carrierCount = 0;
    std::pmr::vector<TouchPair> touchPairs{Memory::GetResource(MemoryTag::Physics)};
    std::pmr::vector<RiderLink> riderLinks{Memory::GetResource(MemoryTag::Physics)};
    std::pmr::vector<uint64_t> listenerScratch{Memory::GetResource(MemoryTag::Physics)};
    // Bumped whenever the touch pairs are emptied (shutdown, a drained world recreated), so a walk over
    // them notices that a listener reset the world under it.
    uint32_t touchGeneration = 0;
};
} // namespace Quillfern

#pragma once
// The bridge's records, for the bridge's own sources (shapes, queries and contacts add to it). Includes
// Bullet; nothing outside Source/Physics3D/Private may include it.

#include <Quillfern/Physics3D/PhysicsTypes.h>

#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quillfern::BackendBullet
{
// Forwards Bullet's warnings to HostLog; Bullet reports nothing else through a drawer that draws nothing.
class BulletLogDrawer final : public btIDebugDraw
{
public:
    void drawLine(const btVector3&, const btVector3&, const btVector3&) override {}
    void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
    void reportErrorWarning(const char* warningString) override;
    void draw3dText(const btVector3&, const char*) override {}
    void setDebugMode(int) override {}
    int getDebugMode() const override { return 0; }
};

struct BulletWorld
{
    uint16_t generation = 1; // never 0, so a live id is never 0
    bool live = false;
    PhysicsWorldConfig config;
    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfiguration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    std::unique_ptr<BulletLogDrawer> drawer;
    int32_t bodyCount = 0;
    // Kinematic bodies given a target since the last step, at most (a teleport or destruction may have
    // dropped one): lets a step without moves skip the per-substep target pass. Reset by each step.
    int32_t movingCount = 0;
    // Shape pairs touching after the last touch-event read, to diff the next read against.
    struct Touch
    {
        uint64_t shapeA = 0;
        uint64_t shapeB = 0;
        uint64_t userA = 0;
        uint64_t userB = 0;
        bool sensor = false;
        bool seen = false; // work flag of the diff
    };
    std::vector<Touch> touches;
};

struct BulletBody
{
    uint32_t generation = 1; // never 0
    uint32_t world = 0;      // id of the world it lives in; 0 for a free slot
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btRigidBody> rigid;
    // Principal frame in the object's frame: Bullet's body pose = object pose x principal. Compound
    // children are stored relative to it.
    btTransform principal = btTransform::getIdentity();
    float mass = 1.0f;
    btVector3 inertia{0, 0, 0}; // diagonal, in the principal frame
    uint8_t type = BodyTypeDynamic;
    float gravityScale = 1.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.05f;
    float sleepThreshold = 0.05f;
    bool bullet = false;
    bool locks[6] = {false, false, false, false, false, false};
    // Kinematic move of the coming step: from start to target in even parts, one per substep.
    bool moving = false;
    btTransform moveStart = btTransform::getIdentity();
    btTransform moveTarget = btTransform::getIdentity();
    uint64_t userData = 0;
    // OR of the children's filter words, for the broadphase's body-pair test.
    uint64_t categoryUnion = 0;
    uint64_t maskUnion = 0;
};

// One collider's child shape and its record. The Bullet shape's user index is the record's slot.
struct BulletShape
{
    uint32_t generation = 1; // never 0
    uint64_t body = 0;       // 0 for a free slot
    ShapeKind kind = ShapeKind::Box;
    std::unique_ptr<btCollisionShape> shape;
    // Triangle meshes: the copied arrays the Bullet mesh reads, and the mesh over them.
    std::vector<btVector3> meshPoints;
    std::vector<int> meshIndices;
    std::unique_ptr<btTriangleIndexVertexArray> meshArrays;
    // Hulls: their points sit about their own centroid, which is this far from the described placement;
    // their volume weighs them against the body's other children.
    btVector3 hullOffset{0, 0, 0};
    btScalar hullVolume = 0;
    uint64_t categoryBits = 0;
    uint64_t maskBits = ~0ull;
    int32_t group = 0;
    MaterialSummary surface;
    bool sensor = false;
    bool contactEvents = false;
    bool sensorEvents = true;
    uint64_t userData = 0;
};

inline btVector3 ToBullet(const Vec3& v) { return {v.x, v.y, v.z}; }
inline btQuaternion ToBullet(const Quat& q) { return {q.x, q.y, q.z, q.w}; }
inline Vec3 FromBullet(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline Quat FromBullet(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }

// A rotation Bullet can use: normalized, the identity for a degenerate one.
inline btQuaternion UsableRotation(const Quat& q) { return ToBullet(q.Normalized()); }

// An object's pose as a Bullet transform; a body's Bullet pose is this times its principal frame.
inline btTransform ObjectTransform(const Vec3& position, const Quat& rotation)
{
    return btTransform(UsableRotation(rotation), ToBullet(position));
}

inline bool IsDynamicBulletBody(const BulletBody& body) { return body.type > BodyTypeKinematic; }

// The live record of an id, or null.
BulletWorld* FindWorld(uint32_t world);
BulletBody* FindBody(uint64_t body);
BulletShape* FindShape(uint64_t shape);
// The live body in a table slot (whatever its generation), or null.
BulletBody* BodyRecordAtSlot(uint32_t slot);
// The record of a Bullet shape that is a collider's child shape, or null (compounds, triangles, query shapes).
BulletShape* ShapeRecordOf(const btCollisionShape* shape);
// The collider child a contact point of a body lies on: partId -1 makes index the compound child, else
// index is a triangle of a mesh child (found through the point, world, on that body). Null when neither.
const BulletShape* ChildOfContact(const btCollisionObject* object, int partId, int index, const btVector3& point);
// The id of a live shape record.
uint64_t ShapeIdOf(const BulletShape& record);
// Both shapes' filter words meet.
bool ShapeFiltersAllow(const BulletShape& a, const BulletShape& b);
// The sensor being scanned (see ForEachTouchEvent), or null: lets the compound callbacks pair it.
const BulletShape*& SensorProbeRecord();
// Sets the compound callbacks, the contact-added callback and the broadphase filter on a new world.
void InstallShapeCallbacks(BulletWorld& world);
// Destroys the child shapes of a body that is going away.
void ReleaseBodyShapes(uint64_t body);
// Bullet's collision group and mask the bridge adds bodies with.
inline constexpr int BulletAllFilter = -1;
// While set, CreateWorld refuses as Bullet would when it cannot build a world: the world code's failure
// paths are reachable in tests without exhausting memory.
bool& RefuseWorldCreation();
// Joints: drop those of a body or world that is going away (before the body leaves Bullet); sample the
// constraint forces after each substep; raise the threshold events once a step has run.
void ReleaseBodyJoints(uint64_t body);
void ReleaseWorldJoints(uint32_t world);
void BeginJointStep(uint32_t world, float substep);
void SampleJointForces(uint32_t world, float substep);
void FinishJointStep(uint32_t world);
// Re-applies the CCD threshold and swept radius after the compound's children changed.
void RefreshContinuous(BulletBody& body);
} // namespace Quillfern::BackendBullet

// The bridge's shapes, surfaces, filters and queries (see BackendBullet.h for how they map onto Bullet).
#include <Quillfern/Physics3D/BackendBullet.h>

#include "BulletInternal.h"

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quillfern
{
float MixSurfaceValue(float a, uint64_t modeA, float b, uint64_t modeB)
{
    switch (std::max(modeA, modeB))
    {
    case 1: return std::min(a, b);
    case 2: return a * b;
    case 3: return std::max(a, b);
    default: return (a + b) * 0.5f;
    }
}
} // namespace Quillfern

namespace Quillfern::BackendBullet
{
namespace
{
constexpr uint32_t ShapeHullVertexLimit = 128;
constexpr btScalar ShapeHullMargin = btScalar(0.005);

std::vector<BulletShape>& BulletShapes()
{
    // Never destroyed, like the body table: the world's exit destructor still reaches it.
    static auto* const shapes = new std::vector<BulletShape>(1);
    return *shapes;
}
std::vector<uint32_t>& FreeBulletShapeSlots()
{
    static auto* const slots = new std::vector<uint32_t>();
    return *slots;
}
// The bridge's scratch for hull building: reused, only grows.
std::vector<btScalar>& ShapeScratchCoordinates()
{
    static auto* const scratch = new std::vector<btScalar>();
    return *scratch;
}

bool ShapeFiltersMeet(uint64_t categoryA, uint64_t maskA, uint64_t categoryB, uint64_t maskB)
{
    return (categoryA & maskB) != 0 && (categoryB & maskA) != 0;
}

// Compound child pairs: the full 64-bit words of both children; sensors never make contacts.
bool ShapeChildPairAllowed(const btCollisionShape* a, const btCollisionShape* b)
{
    const BulletShape* first = ShapeRecordOf(a);
    const BulletShape* second = ShapeRecordOf(b);
    // A query's own shape: the query decides about sensors and filters.
    if (first == nullptr || second == nullptr)
        return true;
    // The sensor scan tests a sensor's own shape against the world: it meets what is not a sensor.
    const BulletShape* probe = SensorProbeRecord();
    if (probe != nullptr && (first == probe) != (second == probe))
    {
        const BulletShape* other = first == probe ? second : first;
        return !other->sensor &&
               ShapeFiltersMeet(probe->categoryBits, probe->maskBits, other->categoryBits, other->maskBits);
    }
    if (first->sensor || second->sensor)
        return false;
    return ShapeFiltersMeet(first->categoryBits, first->maskBits, second->categoryBits, second->maskBits);
}

const BulletShape* ShapeRecordOfWrapper(const btCollisionObjectWrapper* wrapper)
{
    for (; wrapper != nullptr; wrapper = wrapper->m_parent)
        if (const BulletShape* record = ShapeRecordOf(wrapper->getCollisionShape()))
            return record;
    return nullptr;
}

bool ShapeContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* first, int, int,
                       const btCollisionObjectWrapper* second, int, int)
{
    const BulletShape* a = ShapeRecordOfWrapper(first);
    const BulletShape* b = ShapeRecordOfWrapper(second);
    const MaterialSummary none;
    const MaterialSummary& sa = a != nullptr ? a->surface : none;
    const MaterialSummary& sb = b != nullptr ? b->surface : none;
    point.m_combinedFriction = MixFriction(sa.friction, sa.combineBits, sb.friction, sb.combineBits);
    point.m_combinedRestitution = MixRestitution(sa.bounciness, sa.combineBits, sb.bounciness, sb.combineBits);
    // Bullet's own rule for rolling friction: each side's resistance times the other's friction.
    point.m_combinedRollingFriction =
        std::min(sa.rollingResistance * sb.friction + sb.rollingResistance * sa.friction, 10.0f);
    return true;
}

// The body record of a collision object by its user index (the body's slot), or null for other objects.
BulletBody* ShapeBodyOfObject(const btCollisionObject* object)
{
    const btRigidBody* rigid = btRigidBody::upcast(object);
    if (rigid == nullptr || object->getUserIndex() <= 0)
        return nullptr;
    BulletBody* found = BodyRecordAtSlot(static_cast<uint32_t>(object->getUserIndex()));
    return found != nullptr && found->rigid.get() == rigid ? found : nullptr;
}

// Body pairs: the OR of each body's children; objects that are not bodies keep Bullet's own test.
struct ShapeBodyPairFilter final : btOverlapFilterCallback
{
    bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override
    {
        const BulletBody* bodyA = ShapeBodyOfObject(static_cast<const btCollisionObject*>(proxy0->m_clientObject));
        const BulletBody* bodyB = ShapeBodyOfObject(static_cast<const btCollisionObject*>(proxy1->m_clientObject));
        if (bodyA == nullptr || bodyB == nullptr)
            return (proxy0->m_collisionFilterGroup & proxy1->m_collisionFilterMask) != 0 &&
                   (proxy1->m_collisionFilterGroup & proxy0->m_collisionFilterMask) != 0;
        return ShapeFiltersMeet(bodyA->categoryUnion, bodyA->maskUnion, bodyB->categoryUnion, bodyB->maskUnion);
    }
};

ShapeBodyPairFilter& ShapeBodyFilter()
{
    static auto* const filter = new ShapeBodyPairFilter();
    return *filter;
}

void ShapeRecomputeUnion(BulletBody& body)
{
    body.categoryUnion = 0;
    body.maskUnion = 0;
    for (int i = 0; i < body.compound->getNumChildShapes(); ++i)
        if (const BulletShape* record = ShapeRecordOf(body.compound->getChildShape(i)))
        {
            body.categoryUnion |= record->categoryBits;
            body.maskUnion |= record->maskBits;
        }
}

// Filters changed: the body is added again so that Bullet forgets its pairs and tests them anew.
void ShapeRefilterBody(BulletBody& body)
{
    ShapeRecomputeUnion(body);
    BulletWorld* world = FindWorld(body.world);
    if (world == nullptr)
        return;
    const int state = body.rigid->getActivationState();
    world->world->removeRigidBody(body.rigid.get());
    world->world->addRigidBody(body.rigid.get(), BulletAllFilter, BulletAllFilter);
    body.rigid->forceActivationState(state);
    if (state != DISABLE_DEACTIVATION && body.type != BodyTypeStatic)
        body.rigid->activate(true);
}

btTransform ShapePlacement(const ShapeDescription& description)
{
    return btTransform(UsableRotation(description.rotation), ToBullet(description.center));
}

bool ShapeVectorFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Four points that span a volume, or false (fewer points, all on a plane or a line).
bool ShapePointsSpanVolume(const Vec3* points, uint32_t count)
{
    if (count < 4)
        return false;
    btVector3 low = ToBullet(points[0]);
    btVector3 high = low;
    for (uint32_t i = 1; i < count; ++i)
    {
        low.setMin(ToBullet(points[i]));
        high.setMax(ToBullet(points[i]));
    }
    const btScalar extent = (high - low).length();
    if (!(extent > 0))
        return false;
    const btScalar tolerance = extent * btScalar(1e-4);
    const btVector3 a = ToBullet(points[0]);
    uint32_t far = 0;
    for (uint32_t i = 1; i < count; ++i)
        if ((ToBullet(points[i]) - a).length2() > (ToBullet(points[far]) - a).length2())
            far = i;
    const btVector3 axis = (ToBullet(points[far]) - a).normalized();
    btScalar best = 0;
    uint32_t side = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const btScalar distance = (ToBullet(points[i]) - a).cross(axis).length();
        if (distance > best)
        {
            best = distance;
            side = i;
        }
    }
    if (best <= tolerance)
        return false;
    const btVector3 normal = axis.cross(ToBullet(points[side]) - a).normalized();
    for (uint32_t i = 0; i < count; ++i)
        if (std::fabs((ToBullet(points[i]) - a).dot(normal)) > tolerance)
            return true;
    return false;
}

// The volume and centroid of a computed hull, by tetrahedra from its first vertex over its faces' fans.
bool ShapeHullVolume(const btConvexHullComputer& computer, btScalar& volume, btVector3& centroid)
{
    volume = 0;
    centroid.setZero();
    if (computer.vertices.size() < 4)
        return false;
    const btVector3& apex = computer.vertices[0];
    btVector3 weighted(0, 0, 0);
    for (int f = 0; f < computer.faces.size(); ++f)
    {
        const btConvexHullComputer::Edge* edge = &computer.edges[computer.faces[f]];
        const int first = edge->getSourceVertex();
        edge = edge->getNextEdgeOfFace();
        int previous = edge->getSourceVertex();
        edge = edge->getNextEdgeOfFace();
        for (int guard = 0; edge->getSourceVertex() != first && guard < computer.edges.size(); ++guard)
        {
            const int current = edge->getSourceVertex();
            const btVector3& a = computer.vertices[first];
            const btVector3& b = computer.vertices[previous];
            const btVector3& c = computer.vertices[current];
            const btScalar part = (a - apex).dot((b - apex).cross(c - apex)) / btScalar(6);
            volume += part;
            weighted += part * (apex + a + b + c) * btScalar(0.25);
            previous = current;
            edge = edge->getNextEdgeOfFace();
        }
    }
    if (!(std::fabs(volume) > SIMD_EPSILON) || !std::isfinite(volume))
        return false;
    centroid = weighted / volume;
    volume = std::fabs(volume);
    return std::isfinite(centroid.x()) && std::isfinite(centroid.y()) && std::isfinite(centroid.z());
}

std::unique_ptr<btCollisionShape> ShapeBuildHull(const ShapeDescription& description, BulletShape& record)
{
    if (description.points == nullptr || description.pointCount < 4)
        return nullptr;
    for (uint32_t i = 0; i < description.pointCount; ++i)
        if (!ShapeVectorFinite(description.points[i]))
            return nullptr;
    if (!ShapePointsSpanVolume(description.points, description.pointCount))
        return nullptr;
    std::vector<btScalar>& coordinates = ShapeScratchCoordinates();
    coordinates.clear();
    coordinates.reserve(static_cast<size_t>(description.pointCount) * 3);
    for (uint32_t i = 0; i < description.pointCount; ++i)
    {
        coordinates.push_back(description.points[i].x);
        coordinates.push_back(description.points[i].y);
        coordinates.push_back(description.points[i].z);
    }
    btConvexHullComputer computer;
    computer.compute(coordinates.data(), static_cast<int>(sizeof(btScalar) * 3), static_cast<int>(description.pointCount), 0, 0);
    if (computer.vertices.size() < 4)
        return nullptr;
    // More than the limit: keep the vertices farthest from those already kept, and hull those.
    std::vector<btVector3> kept;
    if (static_cast<uint32_t>(computer.vertices.size()) > ShapeHullVertexLimit)
    {
        const int total = computer.vertices.size();
        std::vector<btScalar> nearest(static_cast<size_t>(total), BT_LARGE_FLOAT);
        int next = 0;
        for (uint32_t k = 0; k < ShapeHullVertexLimit; ++k)
        {
            kept.push_back(computer.vertices[next]);
            int farthest = 0;
            for (int i = 0; i < total; ++i)
            {
                nearest[static_cast<size_t>(i)] =
                    std::min(nearest[static_cast<size_t>(i)], (computer.vertices[i] - computer.vertices[next]).length2());
                if (nearest[static_cast<size_t>(i)] > nearest[static_cast<size_t>(farthest)])
                    farthest = i;
            }
            next = farthest;
        }
    }
    else
    {
        for (int i = 0; i < computer.vertices.size(); ++i)
            kept.push_back(computer.vertices[i]);
    }
    // The hull of what was kept gives the volume and the centroid the body's mass is built from.
    btConvexHullComputer keptHull;
    keptHull.compute(kept[0].m_floats, static_cast<int>(sizeof(btVector3)), static_cast<int>(kept.size()), 0, 0);
    if (!ShapeHullVolume(keptHull, record.hullVolume, record.hullOffset))
        return nullptr;
    for (btVector3& point : kept)
        point -= record.hullOffset;
    auto hull = std::make_unique<btConvexHullShape>(kept[0].m_floats, static_cast<int>(kept.size()), static_cast<int>(sizeof(btVector3)));
    hull->setMargin(ShapeHullMargin);
    hull->optimizeConvexHull();
    hull->recalcLocalAabb();
    return hull;
}

bool ShapeBuildMesh(const ShapeDescription& description, BulletShape& record)
{
    if (description.points == nullptr || description.indices == nullptr || description.pointCount < 3 ||
        description.indexCount < 3)
        return false;
    const uint32_t triangles = description.indexCount / 3;
    record.meshPoints.resize(description.pointCount);
    for (uint32_t i = 0; i < description.pointCount; ++i)
    {
        if (!ShapeVectorFinite(description.points[i]))
            return false;
        record.meshPoints[i] = ToBullet(description.points[i]);
    }
    record.meshIndices.resize(static_cast<size_t>(triangles) * 3);
    for (uint32_t i = 0; i < triangles * 3; ++i)
    {
        // Bullet would read outside the points.
        if (description.indices[i] >= description.pointCount)
            return false;
        record.meshIndices[i] = static_cast<int>(description.indices[i]);
    }
    record.meshArrays = std::make_unique<btTriangleIndexVertexArray>(
        static_cast<int>(triangles), record.meshIndices.data(), static_cast<int>(sizeof(int) * 3),
        static_cast<int>(description.pointCount), record.meshPoints[0].m_floats, static_cast<int>(sizeof(btVector3)));
    record.shape = std::make_unique<btBvhTriangleMeshShape>(record.meshArrays.get(), true);
    return true;
}

bool ShapeBuild(const ShapeDescription& description, BulletShape& record)
{
    switch (description.kind)
    {
    case ShapeKind::Box:
    {
        const Vec3& h = description.halfExtents;
        if (!ShapeVectorFinite(h) || !(h.x > 0 && h.y > 0 && h.z > 0))
            return false;
        auto box = std::make_unique<btBoxShape>(btVector3(h.x, h.y, h.z));
        // Bullet keeps the box's size and shrinks its margin for small boxes.
        box->setMargin(std::min({btScalar(0.04), h.x * btScalar(0.2), h.y * btScalar(0.2), h.z * btScalar(0.2)}));
        record.shape = std::move(box);
        return true;
    }
    case ShapeKind::Sphere:
        if (!(description.radius > 0) || !std::isfinite(description.radius))
            return false;
        record.shape = std::make_unique<btSphereShape>(description.radius);
        return true;
    case ShapeKind::Capsule:
    {
        if (!(description.radius > 0) || !std::isfinite(description.radius))
            return false;
        const btVector3 segment = ToBullet(description.capsulePoints[1]) - ToBullet(description.capsulePoints[0]);
        if (!std::isfinite(segment.length()))
            return false;
        record.shape = std::make_unique<btCapsuleShape>(description.radius, segment.length());
        return true;
    }
    case ShapeKind::ConvexHull:
        record.shape = ShapeBuildHull(description, record);
        return record.shape != nullptr;
    case ShapeKind::TriangleMesh: return ShapeBuildMesh(description, record);
    }
    return false;
}

// Where the child sits in the object's frame.
btTransform ShapeChildPlacement(const ShapeDescription& description)
{
    if (description.kind == ShapeKind::Sphere)
        return btTransform(btQuaternion::getIdentity(), ToBullet(description.center));
    if (description.kind == ShapeKind::Capsule)
    {
        const btVector3 a = ToBullet(description.capsulePoints[0]);
        const btVector3 b = ToBullet(description.capsulePoints[1]);
        const btVector3 segment = b - a;
        btQuaternion rotation = btQuaternion::getIdentity();
        if (segment.length2() > btScalar(1e-12))
        {
            const btVector3 direction = segment.normalized();
            if (direction.dot(btVector3(0, 1, 0)) < btScalar(-0.9999))
                rotation = btQuaternion(btVector3(1, 0, 0), SIMD_PI);
            else
                rotation = shortestArcQuat(btVector3(0, 1, 0), direction);
        }
        return btTransform(rotation, (a + b) * btScalar(0.5));
    }
    if (description.kind == ShapeKind::TriangleMesh)
        return btTransform::getIdentity();
    return ShapePlacement(description);
}

// The child a ray or cast hit: from the shape info for convex children, by the triangle for meshes.
const BulletShape* ShapeHitChild(const btCollisionObject* object, const btCollisionWorld::LocalShapeInfo* info,
                                 const btVector3& point)
{
    BulletBody* body = ShapeBodyOfObject(object);
    if (body == nullptr)
        return nullptr;
    btCompoundShape& compound = *body->compound;
    if (info != nullptr && info->m_shapePart < 0)
    {
        if (info->m_triangleIndex < 0 || info->m_triangleIndex >= compound.getNumChildShapes())
            return nullptr;
        return ShapeRecordOf(compound.getChildShape(info->m_triangleIndex));
    }
    // A triangle of a mesh child: the mesh whose triangle of that index lies on the hit point.
    const BulletShape* best = nullptr;
    btScalar bestDistance = BT_LARGE_FLOAT;
    const btTransform objectPose = body->rigid->getWorldTransform() * body->principal.inverse();
    const btVector3 local = objectPose.invXform(point);
    for (int i = 0; i < compound.getNumChildShapes(); ++i)
    {
        const BulletShape* record = ShapeRecordOf(compound.getChildShape(i));
        if (record == nullptr || record->kind != ShapeKind::TriangleMesh)
            continue;
        const int triangle = info != nullptr ? info->m_triangleIndex : 0;
        if (triangle < 0 || static_cast<size_t>(triangle) * 3 + 2 >= record->meshIndices.size())
        {
            if (best == nullptr)
                best = record;
            continue;
        }
        const btVector3& a = record->meshPoints[static_cast<size_t>(record->meshIndices[static_cast<size_t>(triangle) * 3])];
        const btVector3& b = record->meshPoints[static_cast<size_t>(record->meshIndices[static_cast<size_t>(triangle) * 3 + 1])];
        const btVector3& c = record->meshPoints[static_cast<size_t>(record->meshIndices[static_cast<size_t>(triangle) * 3 + 2])];
        btVector3 normal = (b - a).cross(c - a);
        const btScalar length = normal.length();
        const btScalar distance = length > 0 ? std::fabs((local - a).dot(normal / length)) : (local - a).length();
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = record;
        }
    }
    return best;
}

struct ShapeQueryRules
{
    CollisionFilter filter;
    bool hitTriggers = false;

    bool AcceptsBody(const btCollisionObject* object) const
    {
        const BulletBody* body = ShapeBodyOfObject(object);
        return body != nullptr &&
               ShapeFiltersMeet(filter.categoryBits, filter.maskBits, body->categoryUnion, body->maskUnion);
    }
    bool AcceptsChild(const BulletShape* record) const
    {
        if (record == nullptr || (record->sensor && !hitTriggers))
            return false;
        return ShapeFiltersMeet(filter.categoryBits, filter.maskBits, record->categoryBits, record->maskBits);
    }
};

struct ShapeRayCallback final : btCollisionWorld::RayResultCallback
{
    ShapeRayCallback(const ShapeQueryRules& rules, const btVector3& from, const btVector3& to)
        : Rules(rules), From(from), To(to)
    {
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return Rules.AcceptsBody(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        // At or before the start: the ray began inside the shape.
        if (!(result.m_hitFraction > 0) || result.m_hitFraction >= m_closestHitFraction)
            return m_closestHitFraction;
        const btVector3 point = From.lerp(To, result.m_hitFraction);
        const BulletShape* child = ShapeHitChild(result.m_collisionObject, result.m_localShapeInfo, point);
        if (!Rules.AcceptsChild(child))
            return m_closestHitFraction;
        m_closestHitFraction = result.m_hitFraction;
        m_collisionObject = result.m_collisionObject;
        Hit.userData = child->userData;
        Hit.point = FromBullet(point);
        const btVector3 normal = normalInWorldSpace
                                     ? result.m_hitNormalLocal
                                     : result.m_collisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        Hit.normal = FromBullet(normal);
        Hit.distance = (point - From).length();
        Found = true;
        return result.m_hitFraction;
    }
    ShapeQueryRules Rules;
    btVector3 From;
    btVector3 To;
    BridgeHit Hit;
    bool Found = false;
};

struct ShapeCastCallback final : btCollisionWorld::ConvexResultCallback
{
    ShapeCastCallback(const ShapeQueryRules& rules, btScalar length) : Rules(rules), Length(length) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return Rules.AcceptsBody(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        if (!(result.m_hitFraction > 0) || result.m_hitFraction >= m_closestHitFraction)
            return m_closestHitFraction;
        const BulletShape* child = ShapeHitChild(result.m_hitCollisionObject, result.m_localShapeInfo, result.m_hitPointLocal);
        if (!Rules.AcceptsChild(child))
            return m_closestHitFraction;
        m_closestHitFraction = result.m_hitFraction;
        Hit.userData = child->userData;
        Hit.point = FromBullet(result.m_hitPointLocal);
        const btVector3 normal = normalInWorldSpace ? result.m_hitNormalLocal
                                                    : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                                                          result.m_hitNormalLocal;
        Hit.normal = FromBullet(normal);
        Hit.distance = Length * result.m_hitFraction;
        Found = true;
        return result.m_hitFraction;
    }
    ShapeQueryRules Rules;
    btScalar Length;
    BridgeHit Hit;
    bool Found = false;
};

struct ShapeOverlapCallback final : btCollisionWorld::ContactResultCallback
{
    ShapeOverlapCallback(const ShapeQueryRules& rules, const btCollisionObject* probe, OverlapCallback callback, void* user)
        : Rules(rules), Probe(probe), Callback(callback), User(user)
    {
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return Rules.AcceptsBody(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    }
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* first, int, int,
                             const btCollisionObjectWrapper* second, int, int) override
    {
        if (point.getDistance() > 0)
            return 0;
        const btCollisionObjectWrapper* other = first->getCollisionObject() == Probe ? second : first;
        const BulletShape* child = ShapeRecordOfWrapper(other);
        if (!Rules.AcceptsChild(child))
            return 0;
        if (std::find(Reported.begin(), Reported.end(), child) != Reported.end())
            return 0;
        Reported.push_back(child);
        if (Callback != nullptr)
            Callback(User, child->userData);
        return 0;
    }
    ShapeQueryRules Rules;
    const btCollisionObject* Probe;
    OverlapCallback Callback;
    void* User;
    std::vector<const BulletShape*> Reported;
};

// A sphere (1 point) or a capsule (2 points) as a Bullet shape and the pose of its centre.
std::unique_ptr<btConvexShape> ShapeQueryProxy(const Vec3* points, int32_t count, float radius, btTransform& pose)
{
    if (points == nullptr || !(radius > 0) || !std::isfinite(radius))
        return nullptr;
    if (count == 1)
    {
        pose = btTransform(btQuaternion::getIdentity(), ToBullet(points[0]));
        return std::make_unique<btSphereShape>(radius);
    }
    if (count != 2)
        return nullptr;
    ShapeDescription capsule;
    capsule.kind = ShapeKind::Capsule;
    capsule.capsulePoints[0] = points[0];
    capsule.capsulePoints[1] = points[1];
    pose = ShapeChildPlacement(capsule);
    const btScalar length = (ToBullet(points[1]) - ToBullet(points[0])).length();
    return std::make_unique<btCapsuleShape>(radius, length);
}
} // namespace

const BulletShape*& SensorProbeRecord()
{
    static const BulletShape* probe = nullptr;
    return probe;
}

const BulletShape* ChildOfContact(const btCollisionObject* object, int partId, int index, const btVector3& point)
{
    btCollisionWorld::LocalShapeInfo info;
    info.m_shapePart = partId;
    info.m_triangleIndex = index;
    return ShapeHitChild(object, &info, point);
}

uint64_t ShapeIdOf(const BulletShape& record)
{
    const std::vector<BulletShape>& shapes = BulletShapes();
    const auto slot = static_cast<uint64_t>(&record - shapes.data());
    return (static_cast<uint64_t>(record.generation) << 32) | slot;
}

bool ShapeFiltersAllow(const BulletShape& a, const BulletShape& b)
{
    return ShapeFiltersMeet(a.categoryBits, a.maskBits, b.categoryBits, b.maskBits);
}

BulletShape* FindShape(uint64_t shape)
{
    const uint32_t slot = static_cast<uint32_t>(shape);
    const uint32_t generation = static_cast<uint32_t>(shape >> 32);
    std::vector<BulletShape>& shapes = BulletShapes();
    if (slot == 0 || slot >= shapes.size() || shapes[slot].body == 0 || shapes[slot].generation != generation)
        return nullptr;
    if (FindBody(shapes[slot].body) == nullptr)
        return nullptr;
    return &shapes[slot];
}

BulletShape* ShapeRecordOf(const btCollisionShape* shape)
{
    if (shape == nullptr)
        return nullptr;
    const int slot = shape->getUserIndex();
    std::vector<BulletShape>& shapes = BulletShapes();
    if (slot <= 0 || static_cast<size_t>(slot) >= shapes.size())
        return nullptr;
    BulletShape& record = shapes[static_cast<size_t>(slot)];
    return record.body != 0 && record.shape.get() == shape ? &record : nullptr;
}

void InstallShapeCallbacks(BulletWorld& world)
{
    gCompoundCompoundChildShapePairCallback = &ShapeChildPairAllowed;
    gCompoundChildShapePairCallback = &ShapeChildPairAllowed;
    gContactAddedCallback = &ShapeContactAdded;
    world.world->getPairCache()->setOverlapFilterCallback(&ShapeBodyFilter());
}

void ReleaseBodyShapes(uint64_t body)
{
    std::vector<BulletShape>& shapes = BulletShapes();
    for (uint32_t slot = 1; slot < shapes.size(); ++slot)
    {
        BulletShape& record = shapes[slot];
        if (record.body != body)
            continue;
        record.shape.reset();
        record.meshArrays.reset();
        record.meshPoints.clear();
        record.meshIndices.clear();
        record.body = 0;
        record.generation = record.generation == 0xFFFFFFFFu ? 1 : record.generation + 1;
        FreeBulletShapeSlots().push_back(slot);
    }
}

float LinearSlop() { return 0.005f; }

float LargestShapeReach() { return 1.0e5f; }

bool HoldsShape(const ShapeDescription& description)
{
    const auto length = [](const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    const Quat& q = description.rotation;
    if (!ShapeVectorFinite(description.center) || !std::isfinite(q.x + q.y + q.z + q.w))
        return false;
    float reach = 0.0f;
    switch (description.kind)
    {
    case ShapeKind::Box: reach = length(description.center) + length(description.halfExtents); break;
    case ShapeKind::Sphere: reach = length(description.center) + description.radius; break;
    case ShapeKind::Capsule:
        reach = std::max(length(description.capsulePoints[0]), length(description.capsulePoints[1])) + description.radius;
        break;
    default:
    {
        // Hull points turn about the centre, which keeps their length; mesh points sit in the body's frame.
        float farthest = 0.0f;
        for (uint32_t i = 0; description.points != nullptr && i < description.pointCount; ++i)
            farthest = std::max(farthest, length(description.points[i]));
        reach = farthest + (description.kind == ShapeKind::ConvexHull ? length(description.center) : 0.0f);
        break;
    }
    }
    // A comparison that is false for not-a-number as well.
    return reach <= LargestShapeReach();
}

bool CreateShape(uint64_t body, const ShapeDescription& description, uint64_t& shape)
{
    shape = 0;
    BulletBody* bodyRecord = FindBody(body);
    if (bodyRecord == nullptr)
        return false;
    std::vector<BulletShape>& shapes = BulletShapes();
    uint32_t slot = 0;
    if (!FreeBulletShapeSlots().empty())
    {
        slot = FreeBulletShapeSlots().back();
        FreeBulletShapeSlots().pop_back();
    }
    else
    {
        if (shapes.size() >= 0x7FFFFFFFu)
            return false;
        slot = static_cast<uint32_t>(shapes.size());
        shapes.emplace_back();
    }
    BulletShape& record = shapes[slot];
    record.kind = description.kind;
    record.hullOffset.setZero();
    record.hullVolume = 0;
    if (!ShapeBuild(description, record))
    {
        record.shape.reset();
        record.meshArrays.reset();
        record.meshPoints.clear();
        record.meshIndices.clear();
        FreeBulletShapeSlots().push_back(slot);
        return false;
    }
    record.body = body;
    record.categoryBits = description.filter.categoryBits;
    record.maskBits = description.filter.maskBits;
    record.group = description.filter.group;
    record.surface = description.surface;
    record.sensor = description.isSensor;
    record.contactEvents = false;
    record.sensorEvents = true;
    record.userData = description.userData;
    record.shape->setUserIndex(static_cast<int>(slot));
    const btTransform placement =
        ShapeChildPlacement(description) * btTransform(btQuaternion::getIdentity(), record.hullOffset);
    bodyRecord->compound->addChildShape(bodyRecord->principal.inverse() * placement, record.shape.get());
    bodyRecord->rigid->setCollisionFlags(bodyRecord->rigid->getCollisionFlags() |
                                         btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    RefreshContinuous(*bodyRecord);
    ShapeRefilterBody(*bodyRecord);
    shape = static_cast<uint64_t>(slot) | (static_cast<uint64_t>(record.generation) << 32);
    return true;
}

void DestroyShape(uint64_t shape)
{
    BulletShape* record = FindShape(shape);
    if (record == nullptr)
        return;
    BulletBody* body = FindBody(record->body);
    body->compound->removeChildShape(record->shape.get());
    record->shape.reset();
    record->meshArrays.reset();
    record->meshPoints.clear();
    record->meshIndices.clear();
    record->body = 0;
    record->generation = record->generation == 0xFFFFFFFFu ? 1 : record->generation + 1;
    FreeBulletShapeSlots().push_back(static_cast<uint32_t>(shape));
    RefreshContinuous(*body);
    ShapeRefilterBody(*body);
}

bool IsShapeValid(uint64_t shape) { return FindShape(shape) != nullptr; }

uint64_t GetShapeBody(uint64_t shape)
{
    const BulletShape* record = FindShape(shape);
    return record != nullptr ? record->body : 0;
}

void SetShapeFilter(uint64_t shape, uint64_t categoryBits, uint64_t maskBits, int32_t group)
{
    BulletShape* record = FindShape(shape);
    if (record == nullptr)
        return;
    record->categoryBits = categoryBits;
    record->maskBits = maskBits;
    record->group = group;
    ShapeRefilterBody(*FindBody(record->body));
}

void SetShapeMaterial(uint64_t shape, float friction, float bounciness, float rollingResistance, uint64_t combineBits)
{
    BulletShape* record = FindShape(shape);
    if (record == nullptr)
        return;
    record->surface = {friction, bounciness, rollingResistance, combineBits};
    // The contact-added callback gives refreshed points the new values; a sleeping body refreshes none.
    BulletBody* body = FindBody(record->body);
    if (body->type != BodyTypeStatic && body->rigid->getActivationState() != DISABLE_DEACTIVATION)
        body->rigid->activate(true);
}

void SetShapeEventFlags(uint64_t shape, bool contactEvents, bool sensorEvents)
{
    BulletShape* record = FindShape(shape);
    if (record == nullptr)
        return;
    record->contactEvents = contactEvents;
    record->sensorEvents = sensorEvents;
}

bool GetShapeDescription(uint64_t shape, ShapeDescription& description)
{
    const BulletShape* record = FindShape(shape);
    if (record == nullptr)
        return false;
    description.kind = record->kind;
    description.filter = {record->categoryBits, record->maskBits, record->group};
    description.surface = record->surface;
    description.isSensor = record->sensor;
    description.userData = record->userData;
    return true;
}

bool GetContactSurface(uint64_t bodyA, uint64_t bodyB, float& friction, float& restitution)
{
    const BulletBody* a = FindBody(bodyA);
    const BulletBody* b = FindBody(bodyB);
    if (a == nullptr || b == nullptr || a->world != b->world)
        return false;
    btDispatcher* dispatcher = FindWorld(a->world)->world->getDispatcher();
    for (int i = 0; i < dispatcher->getNumManifolds(); ++i)
    {
        const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
        const bool pair = (manifold->getBody0() == a->rigid.get() && manifold->getBody1() == b->rigid.get()) ||
                          (manifold->getBody0() == b->rigid.get() && manifold->getBody1() == a->rigid.get());
        if (!pair || manifold->getNumContacts() == 0)
            continue;
        friction = manifold->getContactPoint(0).m_combinedFriction;
        restitution = manifold->getContactPoint(0).m_combinedRestitution;
        return true;
    }
    return false;
}

bool CastRay(uint32_t world, const Vec3& origin, const Vec3& translation, const CollisionFilter& filter,
             bool hitTriggers, BridgeHit& hit)
{
    hit = {};
    BulletWorld* record = FindWorld(world);
    if (record == nullptr || !ShapeVectorFinite(origin) || !ShapeVectorFinite(translation))
        return false;
    const btVector3 from = ToBullet(origin);
    const btVector3 to = from + ToBullet(translation);
    if (!((to - from).length2() > 0))
        return false;
    ShapeRayCallback callback({filter, hitTriggers}, from, to);
    record->world->rayTest(from, to, callback);
    if (!callback.Found)
        return false;
    hit = callback.Hit;
    return true;
}

bool CastShape(uint32_t world, const Vec3* points, int32_t pointCount, float radius, const Vec3& translation,
               const CollisionFilter& filter, bool hitTriggers, BridgeHit& hit)
{
    hit = {};
    BulletWorld* record = FindWorld(world);
    if (record == nullptr || !ShapeVectorFinite(translation) || (pointCount != 1 && pointCount != 2))
        return false;
    for (int32_t i = 0; i < pointCount; ++i)
        if (!ShapeVectorFinite(points[i]))
            return false;
    btTransform start;
    std::unique_ptr<btConvexShape> proxy = ShapeQueryProxy(points, pointCount, radius, start);
    const btScalar length = ToBullet(translation).length();
    if (proxy == nullptr || !(length > 0))
        return false;
    btTransform end = start;
    end.setOrigin(start.getOrigin() + ToBullet(translation));
    ShapeCastCallback callback({filter, hitTriggers}, length);
    record->world->convexSweepTest(proxy.get(), start, end, callback);
    if (!callback.Found)
        return false;
    hit = callback.Hit;
    return true;
}

int32_t OverlapProxy(uint32_t world, const Vec3* points, int32_t pointCount, float radius, const CollisionFilter& filter,
                     bool hitTriggers, OverlapCallback callback, void* user)
{
    BulletWorld* record = FindWorld(world);
    if (record == nullptr || (pointCount != 1 && pointCount != 2))
        return 0;
    for (int32_t i = 0; i < pointCount; ++i)
        if (!ShapeVectorFinite(points[i]))
            return 0;
    btTransform pose;
    std::unique_ptr<btConvexShape> proxy = ShapeQueryProxy(points, pointCount, radius, pose);
    if (proxy == nullptr)
        return 0;
    btCollisionObject probe;
    probe.setCollisionShape(proxy.get());
    probe.setWorldTransform(pose);
    ShapeOverlapCallback overlap({filter, hitTriggers}, &probe, callback, user);
    record->world->contactTest(&probe, overlap);
    return static_cast<int32_t>(overlap.Reported.size());
}
} // namespace Quillfern::BackendBullet

namespace Quillfern::BackendBullet
{
namespace
{
// The mover's own body and what its queries accept.
struct ShapeMoverRules
{
    ShapeQueryRules rules;
    const btCollisionObject* own = nullptr;

    bool AcceptsBody(const btCollisionObject* object) const { return object != own && rules.AcceptsBody(object); }
};

const btCollisionObject* ShapeMoverOwnObject(uint64_t ownShape)
{
    const BulletShape* record = FindShape(ownShape);
    const BulletBody* body = record != nullptr ? FindBody(record->body) : nullptr;
    return body != nullptr ? body->rigid.get() : nullptr;
}

struct ShapeMoverPlaneCallback final : btCollisionWorld::ContactResultCallback
{
    ShapeMoverPlaneCallback(const ShapeMoverRules& rules, const btCollisionObject* probe, MoverPlaneCallback callback,
                            void* user)
        : Rules(rules), Probe(probe), Callback(callback), User(user)
    {
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return Rules.AcceptsBody(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    }
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* first, int, int,
                             const btCollisionObjectWrapper* second, int, int) override
    {
        const bool probeFirst = first->getCollisionObject() == Probe;
        const BulletShape* child = ShapeRecordOfWrapper(probeFirst ? second : first);
        if (!Rules.rules.AcceptsChild(child) || Callback == nullptr)
            return 0;
        // m_normalWorldOnB points from the second object towards the first: towards the mover when it is first.
        MoverPlane plane;
        plane.normal = FromBullet(probeFirst ? point.m_normalWorldOnB : -point.m_normalWorldOnB);
        // The probe is MoverContactDistance fatter than the capsule.
        plane.offset = -(point.getDistance() + MoverContactDistance);
        plane.point = FromBullet(probeFirst ? point.getPositionWorldOnB() : point.getPositionWorldOnA());
        plane.userData = child->userData;
        Callback(User, plane);
        return 0;
    }
    ShapeMoverRules Rules;
    const btCollisionObject* Probe;
    MoverPlaneCallback Callback;
    void* User;
};

struct ShapeMoverCastCallback final : btCollisionWorld::ConvexResultCallback
{
    ShapeMoverCastCallback(const ShapeMoverRules& rules, const btVector3& motion) : Rules(rules), Motion(motion) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        return Rules.AcceptsBody(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        if (result.m_hitFraction >= m_closestHitFraction)
            return m_closestHitFraction;
        const btVector3 normal = normalInWorldSpace
                                     ? result.m_hitNormalLocal
                                     : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        // A surface the motion leaves or slides along does not stop it, nor one it moves into by no more
        // than the slop the controller's solver allows: the capsule rests within that of what it touches,
        // where Bullet reports fraction 0, and the mover would stick. The next collide pushes it back out.
        if (!(normal.dot(Motion) < -2 * btScalar(LinearSlop())))
            return m_closestHitFraction;
        const BulletShape* child =
            ShapeHitChild(result.m_hitCollisionObject, result.m_localShapeInfo, result.m_hitPointLocal);
        if (!Rules.rules.AcceptsChild(child))
            return m_closestHitFraction;
        m_closestHitFraction = std::max<btScalar>(result.m_hitFraction, 0);
        return m_closestHitFraction;
    }
    ShapeMoverRules Rules;
    btVector3 Motion;
};
} // namespace

void CollideMover(uint32_t world, const Vec3& origin, const MoverCapsule& capsule, const CollisionFilter& filter,
                  uint64_t ownShape, MoverPlaneCallback callback, void* user)
{
    BulletWorld* record = FindWorld(world);
    if (record == nullptr || !ShapeVectorFinite(origin))
        return;
    const Vec3 points[2] = {origin + capsule.points[0], origin + capsule.points[1]};
    btTransform pose;
    std::unique_ptr<btConvexShape> proxy = ShapeQueryProxy(points, 2, capsule.radius + MoverContactDistance, pose);
    if (proxy == nullptr)
        return;
    btCollisionObject probe;
    probe.setCollisionShape(proxy.get());
    probe.setWorldTransform(pose);
    ShapeMoverPlaneCallback planes({{filter, false}, ShapeMoverOwnObject(ownShape)}, &probe, callback, user);
    record->world->contactTest(&probe, planes);
}

float CastMover(uint32_t world, const Vec3& origin, const MoverCapsule& capsule, const Vec3& translation,
                const CollisionFilter& filter, uint64_t ownShape)
{
    BulletWorld* record = FindWorld(world);
    if (record == nullptr || !ShapeVectorFinite(origin) || !ShapeVectorFinite(translation))
        return 1.0f;
    const Vec3 points[2] = {origin + capsule.points[0], origin + capsule.points[1]};
    btTransform start;
    std::unique_ptr<btConvexShape> proxy = ShapeQueryProxy(points, 2, capsule.radius, start);
    if (proxy == nullptr || !(ToBullet(translation).length2() > 0))
        return 1.0f;
    btTransform end = start;
    end.setOrigin(start.getOrigin() + ToBullet(translation));
    ShapeMoverCastCallback cast({{filter, false}, ShapeMoverOwnObject(ownShape)}, ToBullet(translation));
    record->world->convexSweepTest(proxy.get(), start, end, cast);
    return static_cast<float>(cast.m_closestHitFraction);
}
} // namespace Quillfern::BackendBullet

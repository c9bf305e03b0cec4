// The bridge's touch events and contact summaries (see BackendBullet.h for how they map onto Bullet).
#include <Quillfern/Physics3D/BackendBullet.h>

#include "BulletInternal.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

#include <algorithm>
#include <vector>

namespace Quillfern::BackendBullet
{
namespace
{
// A shape pair a read found touching, with the smallest distance of its points.
struct ContactCandidate
{
    const BulletShape* a = nullptr;
    const BulletShape* b = nullptr;
    btScalar distance = BT_LARGE_FLOAT;
};

// Reused by every read: grows, never shrinks.
std::vector<ContactCandidate>& ContactCandidates()
{
    static auto* const candidates = new std::vector<ContactCandidate>();
    return *candidates;
}
std::vector<TouchEvent>& ContactEndScratch()
{
    static auto* const events = new std::vector<TouchEvent>();
    return *events;
}

void ContactNoteCandidate(const BulletShape* a, const BulletShape* b, btScalar distance)
{
    std::vector<ContactCandidate>& candidates = ContactCandidates();
    for (ContactCandidate& candidate : candidates)
        if ((candidate.a == a && candidate.b == b) || (candidate.a == b && candidate.b == a))
        {
            candidate.distance = std::min(candidate.distance, distance);
            return;
        }
    candidates.push_back({a, b, distance});
}

const BulletShape* ContactRecordOfWrapper(const btCollisionObjectWrapper* wrapper)
{
    for (; wrapper != nullptr; wrapper = wrapper->m_parent)
        if (const BulletShape* record = ShapeRecordOf(wrapper->getCollisionShape()))
            return record;
    return nullptr;
}

BulletBody* ContactBodyOf(const btCollisionObject* object)
{
    if (btRigidBody::upcast(object) == nullptr || object->getUserIndex() <= 0)
        return nullptr;
    BulletBody* body = BodyRecordAtSlot(static_cast<uint32_t>(object->getUserIndex()));
    return body != nullptr && body->rigid.get() == object ? body : nullptr;
}

// One sensor against the world: every visitor child within the breaking threshold.
struct ContactSensorCallback final : btCollisionWorld::ContactResultCallback
{
    ContactSensorCallback(const BulletShape& sensor, const btCollisionObject* own, const btCollisionObject* probe)
        : Sensor(sensor), Own(own), Probe(probe)
    {
        m_closestDistanceThreshold = gContactBreakingThreshold;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const BulletBody* body = ContactBodyOf(object);
        return object != Own && body != nullptr && (Sensor.categoryBits & body->maskUnion) != 0 &&
               (body->categoryUnion & Sensor.maskBits) != 0;
    }
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* first, int, int,
                             const btCollisionObjectWrapper* second, int, int) override
    {
        const btCollisionObjectWrapper* other = first->getCollisionObject() == Probe ? second : first;
        const BulletShape* visitor = ContactRecordOfWrapper(other);
        if (visitor == nullptr || visitor->sensor || !visitor->sensorEvents || !ShapeFiltersAllow(Sensor, *visitor))
            return 0;
        ContactNoteCandidate(&Sensor, visitor, point.getDistance());
        return 0;
    }
    const BulletShape& Sensor;
    const btCollisionObject* Own;
    const btCollisionObject* Probe;
};

void ContactCollectManifolds(BulletWorld& world)
{
    btDispatcher* dispatcher = world.world->getDispatcher();
    for (int i = 0; i < dispatcher->getNumManifolds(); ++i)
    {
        const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
        for (int p = 0; p < manifold->getNumContacts(); ++p)
        {
            const btManifoldPoint& point = manifold->getContactPoint(p);
            const BulletShape* a =
                ChildOfContact(manifold->getBody0(), point.m_partId0, point.m_index0, point.getPositionWorldOnA());
            const BulletShape* b =
                ChildOfContact(manifold->getBody1(), point.m_partId1, point.m_index1, point.getPositionWorldOnB());
            if (a == nullptr || b == nullptr || a->sensor || b->sensor || !(a->contactEvents || b->contactEvents))
                continue;
            ContactNoteCandidate(a, b, point.getDistance());
        }
    }
}

void ContactCollectSensors(BulletWorld& world)
{
    btCollisionObjectArray& objects = world.world->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i)
    {
        const BulletBody* body = ContactBodyOf(objects[i]);
        if (body == nullptr)
            continue;
        const btCompoundShape& compound = *body->compound;
        for (int c = 0; c < compound.getNumChildShapes(); ++c)
        {
            const BulletShape* sensor = ShapeRecordOf(compound.getChildShape(c));
            if (sensor == nullptr || !sensor->sensor || !sensor->sensorEvents || sensor->kind == ShapeKind::TriangleMesh)
                continue;
            btCollisionObject probe;
            probe.setCollisionShape(const_cast<btCollisionShape*>(compound.getChildShape(c)));
            probe.setWorldTransform(body->rigid->getWorldTransform() * compound.getChildTransform(c));
            ContactSensorCallback callback(*sensor, body->rigid.get(), &probe);
            SensorProbeRecord() = sensor;
            world.world->contactTest(&probe, callback);
            SensorProbeRecord() = nullptr;
        }
    }
}

// Diffs this read's candidates of one kind against the world's touches: begins are reported at once, ends
// after them.
void ContactDiff(BulletWorld& world, bool sensor, TouchEventCallback callback, void* user)
{
    std::vector<BulletWorld::Touch>& touches = world.touches;
    for (BulletWorld::Touch& touch : touches)
        touch.seen = touch.sensor != sensor;
    const size_t known = touches.size();
    for (const ContactCandidate& candidate : ContactCandidates())
    {
        const uint64_t idA = ShapeIdOf(*candidate.a);
        const uint64_t idB = ShapeIdOf(*candidate.b);
        const uint64_t userA = candidate.a->userData;
        const uint64_t userB = candidate.b->userData;
        // Shapes with user data are known by it, so a collider whose shape was rebuilt keeps its touch.
        const bool byUser = userA != 0 && userB != 0;
        bool found = false;
        for (size_t i = 0; i < known && !found; ++i)
        {
            BulletWorld::Touch& touch = touches[i];
            const bool same =
                byUser ? (touch.userA == userA && touch.userB == userB) || (touch.userA == userB && touch.userB == userA)
                       : (touch.shapeA == idA && touch.shapeB == idB) || (touch.shapeA == idB && touch.shapeB == idA);
            if (touch.sensor == sensor && same)
            {
                const bool swapped = touch.userA != userA;
                touch.shapeA = swapped ? idB : idA;
                touch.shapeB = swapped ? idA : idB;
                touch.seen = true;
                found = true;
            }
        }
        if (found || candidate.distance > 0)
            continue;
        touches.push_back({idA, idB, userA, userB, sensor, true});
    }
    std::vector<TouchEvent>& ends = ContactEndScratch();
    ends.clear();
    size_t kept = 0;
    for (size_t i = 0; i < touches.size(); ++i)
    {
        const BulletWorld::Touch touch = touches[i];
        if (i >= known)
        {
            callback(user, {touch.userA, touch.userB, sensor, true});
        }
        else if (!touch.seen)
        {
            // A shape that is gone still gives its user data: its collider may have a new shape by now.
            ends.push_back({touch.userA, touch.userB, sensor, false});
            continue;
        }
        touches[kept++] = touch;
    }
    touches.resize(kept);
    for (const TouchEvent& event : ends)
        callback(user, event);
}
} // namespace

void ForEachTouchEvent(uint32_t world, TouchEventCallback callback, void* user)
{
    BulletWorld* record = FindWorld(world);
    if (record == nullptr || callback == nullptr)
        return;
    ContactCandidates().clear();
    ContactCollectManifolds(*record);
    ContactDiff(*record, false, callback, user);
    ContactCandidates().clear();
    ContactCollectSensors(*record);
    ContactDiff(*record, true, callback, user);
}

bool GetContactSummary(uint64_t shapeA, uint64_t shapeB, ContactSummary& summary)
{
    summary = ContactSummary{};
    const BulletShape* a = FindShape(shapeA);
    const BulletShape* b = FindShape(shapeB);
    if (a == nullptr || b == nullptr)
        return false;
    const BulletBody* bodyA = FindBody(a->body);
    const BulletBody* bodyB = FindBody(b->body);
    if (bodyA == nullptr || bodyB == nullptr || bodyA->world != bodyB->world)
        return false;
    btDispatcher* dispatcher = FindWorld(bodyA->world)->world->getDispatcher();
    for (int i = 0; i < dispatcher->getNumManifolds() && summary.pointCount < 4; ++i)
    {
        const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
        const bool forward = manifold->getBody0() == bodyA->rigid.get() && manifold->getBody1() == bodyB->rigid.get();
        const bool backward = manifold->getBody0() == bodyB->rigid.get() && manifold->getBody1() == bodyA->rigid.get();
        if (!forward && !backward)
            continue;
        for (int p = 0; p < manifold->getNumContacts() && summary.pointCount < 4; ++p)
        {
            const btManifoldPoint& point = manifold->getContactPoint(p);
            const BulletShape* first =
                ChildOfContact(manifold->getBody0(), point.m_partId0, point.m_index0, point.getPositionWorldOnA());
            const BulletShape* second =
                ChildOfContact(manifold->getBody1(), point.m_partId1, point.m_index1, point.getPositionWorldOnB());
            // Two colliders of one body pair may share a manifold list: only this pair's points count.
            const bool aFirst = first == a && second == b;
            const bool bFirst = first == b && second == a;
            if (!aFirst && !bFirst)
                continue;
            // m_normalWorldOnB points from body 1 towards body 0.
            if (summary.pointCount == 0)
                summary.normal = FromBullet(aFirst ? -point.m_normalWorldOnB : point.m_normalWorldOnB);
            const int32_t n = summary.pointCount++;
            summary.points[n] = FromBullet(point.getPositionWorldOnB());
            summary.separations[n] = point.getDistance();
            summary.impulses[n] = point.getAppliedImpulse();
        }
    }
    return summary.pointCount > 0;
}
} // namespace Quillfern::BackendBullet

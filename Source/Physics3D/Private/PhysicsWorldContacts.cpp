// The physics world's contact and trigger reports and its riders.
//
// Each step's touch events become TouchPairs that live until their touch ends. After the step every pair
// is examined: listeners of both sides get begin, stay (while a side is awake) and end reports, and solid
// contacts with a carrier (a Rigidbody with _carryRiders whose up axis is within 45 degrees of the
// contact normal) link the other body as its rider. Before the next step each rider gets the change of
// its carrier's velocity, carriers that ride on something first.
//
// Two choices of this world's own: a touch that begins and ends within one step gets its end report right
// after its begin report, so no listener is left with a touch that never ends; and a listener that empties
// the world and fills it again (which clears the pairs) ends the walk over them, the pair under
// examination being gone.
#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/CharacterController.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/PhysicsListener.h>
#include <Quillfern/Physics3D/Rigidbody.h>

namespace Quillfern
{
namespace
{
constexpr float ContactsCarrierCosine = 0.7071068f; // cos 45 degrees

Rigidbody* ContactsResolveRigidbody(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), Rigidbody::StaticType()))
        return nullptr;
    return static_cast<Rigidbody*>(object);
}

bool ContactsHasBody(const Rigidbody* rigidbody)
{
    return rigidbody != nullptr && rigidbody->bodyId != 0 && BackendBullet::IsBodyValid(rigidbody->bodyId);
}

bool ContactsIsController(const Collider* collider)
{
    return collider != nullptr && TypeRegistry::IsA(collider->GetType(), CharacterController::StaticType());
}

void ContactsTouchEvent(void* user, const TouchEvent& event)
{
    auto* context = static_cast<std::pair<PhysicsWorld*, uint32_t>*>(user);
    context->first->OnTouchEvent(context->second, event);
}

// Links rider to carrier, or refreshes the link; a rider keeps its first carrier.
void ContactsLinkRider(std::pmr::vector<RiderLink>& links, uint64_t rider, uint64_t carrier, const Vec3& point)
{
    for (RiderLink& link : links)
    {
        if (link.rider != rider)
            continue;
        if (link.carrier == carrier)
        {
            link.touching = true;
            link.contactPoint = point;
        }
        return;
    }
    RiderLink link;
    link.rider = rider;
    link.carrier = carrier;
    link.contactPoint = point;
    link.touching = true;
    links.push_back(link);
}
} // namespace

void PhysicsWorld::OnTouchEvent(uint32_t, const TouchEvent& event)
{
    if (event.userDataA == 0 || event.userDataB == 0)
        return;
    TouchPair* pair = FindTouch(event.userDataA, event.userDataB, event.sensor);
    if (event.begin)
    {
        if (pair == nullptr)
            touchPairs.push_back({event.userDataA, event.userDataB, event.sensor, true, false, false});
        return;
    }
    if (pair != nullptr)
        pair->ended = true;
}

TouchPair* PhysicsWorld::FindTouch(uint64_t a, uint64_t b, bool trigger)
{
    for (TouchPair& pair : touchPairs)
        if (pair.trigger == trigger &&
            ((pair.colliderA == a && pair.colliderB == b) || (pair.colliderA == b && pair.colliderB == a)))
            return &pair;
    return nullptr;
}

uint32_t PhysicsWorld::CollectListeners(uint64_t object)
{
    listenerScratch.clear();
    const SceneObject* resolved = SceneObject::Resolve(object);
    if (resolved == nullptr)
        return 0;
    for (uint32_t i = 0; i < resolved->GetComponentCount(); ++i)
    {
        const uint64_t handle = resolved->GetComponentAt(i);
        Component* component = Component::Resolve(handle);
        if (component == nullptr || component->destroyed != 0 || dynamic_cast<PhysicsListener*>(component) == nullptr)
            continue;
        listenerScratch.push_back(handle);
    }
    return static_cast<uint32_t>(listenerScratch.size());
}

void PhysicsWorld::NotifyListeners(uint8_t kind, bool trigger, const Collider& receiver, const Rigidbody* receiverBody,
                                   uint64_t otherCollider, const Rigidbody* otherBody, const ContactSummary* summary,
                                   int side)
{
    const uint32_t count = CollectListeners(receiver.GetObject());
    if (count == 0)
        return;
    ContactReport report;
    if (!trigger)
    {
        report.otherCollider = otherCollider;
        if (const Collider* other = ResolveColliderHandle(otherCollider))
            if (SceneObject::Resolve(other->GetObject()) != nullptr)
                report.otherObject = other->GetObject();
        report.otherRigidbody = otherBody != nullptr ? otherBody->GetHandle() : 0;
        const Vec3 mine = receiverBody != nullptr ? BackendBullet::GetLinearVelocity(receiverBody->bodyId) : Vec3{};
        const Vec3 theirs = otherBody != nullptr ? BackendBullet::GetLinearVelocity(otherBody->bodyId) : Vec3{};
        report.relativeVelocity = theirs - mine;
        if (summary != nullptr)
        {
            const Vec3 normal = side == 0 ? summary->normal : summary->normal * -1.0f;
            report.contactCount = summary->pointCount;
            for (int32_t i = 0; i < summary->pointCount && i < 4; ++i)
                report.contacts[i] = {summary->points[i], normal, summary->separations[i], summary->impulses[i]};
        }
    }
    for (uint32_t i = 0; i < count && listenerScratch.size() >= count; ++i)
    {
        Component* component = Component::Resolve(listenerScratch[i]);
        if (component == nullptr)
            continue;
        auto* listener = dynamic_cast<PhysicsListener*>(component);
        if (listener == nullptr)
            continue;
        if (trigger)
        {
            if (kind == 0)
                listener->OnTriggerBegin(otherCollider);
            else if (kind == 1)
                listener->OnTriggerStay(otherCollider);
            else
                listener->OnTriggerEnd(otherCollider);
        }
        else if (kind == 0)
            listener->OnCollisionBegin(report);
        else if (kind == 1)
            listener->OnCollisionStay(report);
        else
            listener->OnCollisionEnd(report);
    }
}

Vec3 PhysicsWorld::BodyUpAxis(const Rigidbody& rigidbody) const
{
    const SceneObject* object = SceneObject::Resolve(rigidbody.GetObject());
    const Vec3 up{0.0f, 1.0f, 0.0f};
    return object != nullptr ? Quat::Rotate(object->GetWorldRotation(), up) : up;
}

void PhysicsWorld::DispatchContacts()
{
    for (uint32_t w = 0; w < worldCount; ++w)
    {
        std::pair<PhysicsWorld*, uint32_t> context{this, worlds[w]};
        BackendBullet::ForEachTouchEvent(worlds[w], &ContactsTouchEvent, &context);
    }
    const uint32_t generation = touchGeneration;
    size_t index = 0;
    while (index < touchPairs.size())
    {
        const TouchPair pair = touchPairs[index];
        const Collider* colliderA = nullptr;
        const Collider* colliderB = nullptr;
        Rigidbody* bodyA = nullptr;
        Rigidbody* bodyB = nullptr;
        // Listeners may destroy either side at once: every side is resolved again after each delivery.
        auto resolveSides = [&] {
            colliderA = ResolveColliderHandle(ColliderFromUserData(pair.colliderA));
            colliderB = ResolveColliderHandle(ColliderFromUserData(pair.colliderB));
            bodyA = colliderA != nullptr ? FindRigidbodyFor(*colliderA) : nullptr;
            bodyB = colliderB != nullptr ? FindRigidbodyFor(*colliderB) : nullptr;
        };
        resolveSides();
        const bool detachedA = colliderA == nullptr || colliderA->shapeId == 0;
        const bool detachedB = colliderB == nullptr || colliderB->shapeId == 0;

        const bool dynamic = (bodyA != nullptr && !bodyA->_isKinematic) || (bodyB != nullptr && !bodyB->_isKinematic);
        // A controller without a Rigidbody meets triggers on its own.
        const bool controller =
            pair.trigger && ((bodyA == nullptr && ContactsIsController(colliderA)) ||
                             (bodyB == nullptr && ContactsIsController(colliderB)));
        const bool eligible = pair.trigger ? (bodyA != nullptr || bodyB != nullptr || controller) : dynamic;
        const bool awake = (bodyA != nullptr && BackendBullet::IsAwake(bodyA->bodyId)) ||
                           (bodyB != nullptr && BackendBullet::IsAwake(bodyB->bodyId)) || controller;
        const bool over = detachedA || detachedB || pair.ended;
        const bool rider = !pair.trigger && !over && carrierCount != 0 &&
                           ((bodyA != nullptr && bodyA->_carryRiders) || (bodyB != nullptr && bodyB->_carryRiders));
        const bool report = eligible && (pair.began || (awake && !over));

        ContactSummary summary;
        bool hasPoints = false;
        if ((report || rider) && !pair.trigger && !detachedA && !detachedB)
            hasPoints = BackendBullet::GetContactSummary(colliderA->shapeId, colliderB->shapeId, summary);
        const ContactSummary* given = hasPoints ? &summary : nullptr;

        if (report)
        {
            const uint8_t kind = pair.began ? 0 : 1;
            if (const Collider* a = ResolveColliderHandle(pair.colliderA))
                NotifyListeners(kind, pair.trigger, *a, bodyA, pair.colliderB, bodyB, given, 0);
            if (touchGeneration != generation)
                return;
            resolveSides();
            if (const Collider* b = ResolveColliderHandle(pair.colliderB))
                NotifyListeners(kind, pair.trigger, *b, bodyB, pair.colliderA, bodyA, given, 1);
            if (touchGeneration != generation)
                return;
            resolveSides();
            touchPairs[index].beginReported = true;
            touchPairs[index].began = false;
        }

        if (rider && hasPoints)
        {
            const Vec3 n = summary.normal;
            const Vec3 point = summary.points[0];
            if (ContactsHasBody(bodyA) && ContactsHasBody(bodyB))
            {
                if (bodyA->_carryRiders && !bodyB->_isKinematic &&
                    Vec3::Dot(n, BodyUpAxis(*bodyA)) >= ContactsCarrierCosine)
                    ContactsLinkRider(riderLinks, bodyB->GetHandle(), bodyA->GetHandle(), point);
                if (bodyB->_carryRiders && !bodyA->_isKinematic &&
                    Vec3::Dot(n * -1.0f, BodyUpAxis(*bodyB)) >= ContactsCarrierCosine)
                    ContactsLinkRider(riderLinks, bodyA->GetHandle(), bodyB->GetHandle(), point);
            }
        }

        // The end goes to listeners that heard the begin, this step's included.
        if (over && touchPairs[index].beginReported)
        {
            if (const Collider* a = ResolveColliderHandle(pair.colliderA))
                NotifyListeners(2, pair.trigger, *a, bodyA, pair.colliderB, bodyB, nullptr, 0);
            if (touchGeneration != generation)
                return;
            resolveSides();
            if (const Collider* b = ResolveColliderHandle(pair.colliderB))
                NotifyListeners(2, pair.trigger, *b, bodyB, pair.colliderA, bodyA, nullptr, 1);
            if (touchGeneration != generation)
                return;
        }
        if (over)
            touchPairs.erase(touchPairs.begin() + static_cast<std::ptrdiff_t>(index));
        else
            ++index;
    }
}

void PhysicsWorld::CarryRiders()
{
    size_t kept = 0;
    for (RiderLink& link : riderLinks)
    {
        const Rigidbody* rider = ContactsResolveRigidbody(link.rider);
        const Rigidbody* carrier = ContactsResolveRigidbody(link.carrier);
        if (!ContactsHasBody(rider) || !ContactsHasBody(carrier) || !link.touching)
            continue;
        link.touching = false;
        link.carried = false;
        riderLinks[kept++] = link;
    }
    riderLinks.resize(kept);

    size_t carried = 0;
    bool progress = true;
    while (progress && carried < riderLinks.size())
    {
        progress = false;
        for (RiderLink& link : riderLinks)
        {
            if (link.carried)
                continue;
            bool carrierRides = false;
            for (const RiderLink& other : riderLinks)
                if (!other.carried && other.rider == link.carrier)
                {
                    carrierRides = true;
                    break;
                }
            if (carrierRides)
                continue;
            CarryRider(link);
            link.carried = true;
            ++carried;
            progress = true;
        }
    }
    if (carried < riderLinks.size())
        QF_LOG_WARN("Physics", "{} rider(s) form a carry cycle and weren't carried this step", riderLinks.size() - carried);
}

void PhysicsWorld::CarryRider(RiderLink& link)
{
    const Rigidbody* rider = ContactsResolveRigidbody(link.rider);
    const Rigidbody* carrier = ContactsResolveRigidbody(link.carrier);
    if (rider == nullptr || carrier == nullptr || SceneObject::Resolve(rider->GetObject()) == nullptr)
        return;
    const Vec3 pointVelocity = BackendBullet::GetPointVelocity(carrier->bodyId, link.contactPoint);
    const Vec3 angularVelocity = BackendBullet::GetAngularVelocity(carrier->bodyId);
    if (link.sampled)
    {
        const Vec3 linearChange = pointVelocity - link.lastPointVelocity;
        const Vec3 angularChange = angularVelocity - link.lastAngularVelocity;
        if (linearChange.Length() > 0.0f || angularChange.Length() > 0.0f)
        {
            BackendBullet::SetLinearVelocity(rider->bodyId, BackendBullet::GetLinearVelocity(rider->bodyId) + linearChange);
            BackendBullet::SetAngularVelocity(rider->bodyId,
                                              BackendBullet::GetAngularVelocity(rider->bodyId) + angularChange);
        }
    }
    link.lastPointVelocity = pointVelocity;
    link.lastAngularVelocity = angularVelocity;
    link.sampled = true;
}
} // namespace Quillfern

// The physics world's side of character controllers: their kinematic bodies and shapes, the mover queries
// they run and the hits they hand to listeners.
#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/CharacterController.h>
#include <Quillfern/Physics3D/PhysicsListener.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <algorithm>

namespace Quillfern
{
namespace
{
struct ControllerPlaneSink
{
    PhysicsWorld::MoverPlaneRecord* planes = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
};

void ControllerPlaneCollected(void* user, const BackendBullet::MoverPlane& plane)
{
    auto* sink = static_cast<ControllerPlaneSink*>(user);
    if (sink->count < sink->capacity)
        sink->planes[sink->count++] = {plane.normal, plane.offset, plane.point, plane.userData};
}

CollisionFilter ControllerFilter(const CharacterController& controller)
{
    CollisionFilter filter;
    filter.categoryBits = controller.categoryBits;
    filter.maskBits = controller.maskBits;
    filter.group = 0;
    return filter;
}
} // namespace

void PhysicsWorld::RegisterController(CharacterController& controller)
{
    const uint64_t handle = controller.GetHandle();
    if (std::find(controllers.begin(), controllers.end(), handle) != controllers.end())
        return;
    const Scene* scene = Scene::Resolve(controller.GetScene());
    if (SceneObject::Resolve(controller.GetObject()) == nullptr || scene == nullptr || scene->IsIsolated())
        return;
    BeginPopulation();
    controllers.push_back(handle);
    AttachController(controller);
}

void PhysicsWorld::UnregisterController(CharacterController& controller)
{
    if (controller.shapeId != 0)
        BackendBullet::DestroyShape(controller.shapeId);
    controller.shapeId = 0;
    controller.bodyId = 0;
    if (controller.controllerBodyId != 0)
        BackendBullet::DestroyBody(controller.controllerBodyId);
    controller.controllerBodyId = 0;
    controller.platform = 0;
    const auto found = std::find(controllers.begin(), controllers.end(), controller.GetHandle());
    if (found != controllers.end())
        controllers.erase(found);
}

void PhysicsWorld::AttachController(CharacterController& controller)
{
    if (controller.controllerBodyId != 0 || !HasWorld())
        return;
    const SceneObject* object = SceneObject::Resolve(controller.GetObject());
    if (object == nullptr)
        return;
    BodyDescription description;
    description.position = object->GetWorldPosition();
    description.rotation = Quat::Identity();
    description.mass = 1.0f;
    description.linearDamping = 0.0f;
    description.angularDamping = 0.05f;
    description.gravityScale = 0.0f;
    description.sleepThreshold = 0.05f;
    description.type = BodyTypeKinematic;
    description.userData = object->GetHandle();
    uint64_t body = 0;
    if (!BackendBullet::CreateBody(GetWorld(), description, body))
    {
        QF_LOG_ERROR("Physics", "the {} backend couldn't create a body for '{}'", BackendBullet::Name(), object->name);
        return;
    }
    controller.controllerBodyId = body;
    controller.bodyPosition = description.position;
    controller.warnedOutside = false;
    SyncCategoryVocabulary();
    const CollisionFilter filter = ResolveFilterFor(object->GetHandle(), controller._categories,
                                                    controller._collidesWithMode, controller._collidesWith);
    controller.categoryBits = filter.categoryBits;
    controller.maskBits = filter.maskBits;
    if (controller.shapeId != 0)
        BackendBullet::SetShapeFilter(controller.shapeId, filter.categoryBits, filter.maskBits, 0);
    AttachControllerShape(controller);
}

void PhysicsWorld::AttachControllerShape(CharacterController& controller)
{
    if (controller.shapeId != 0 || controller.controllerBodyId == 0 || !controller.collisionEnabled)
        return;
    const SceneObject* object = SceneObject::Resolve(controller.GetObject());
    if (object == nullptr)
        return;
    ShapeDescription description;
    description.isSensor = controller._isTrigger;
    description.surface = ResolveMaterial(controller);
    description.filter = {controller.categoryBits, controller.maskBits, 0};
    description.userData = controller.GetHandle();
    if (!controller.DescribeShape(object->GetWorldScale(), description) || !BackendBullet::HoldsShape(description))
    {
        QF_LOG_WARN("Physics", "'{}' has a CharacterController with no usable geometry", object->name);
        return;
    }
    uint64_t shape = 0;
    if (!BackendBullet::CreateShape(controller.controllerBodyId, description, shape))
    {
        QF_LOG_ERROR("Physics", "the {} backend couldn't create a collider shape for '{}'", BackendBullet::Name(),
                     object->name);
        return;
    }
    controller.shapeId = shape;
    controller.bodyId = controller.controllerBodyId;
    WatchMaterial(controller);
    BackendBullet::SetShapeEventFlags(shape, false, true);
}

void PhysicsWorld::SyncControllerBody(CharacterController& controller)
{
    const SceneObject* object = SceneObject::Resolve(controller.GetObject());
    if (object == nullptr || controller.controllerBodyId == 0)
        return;
    const Vec3 position = object->GetWorldPosition();
    if (position == controller.bodyPosition)
        return;
    BackendBullet::SetBodyTransform(controller.controllerBodyId, position, Quat::Identity());
    controller.bodyPosition = position;
}

uint32_t PhysicsWorld::CollideMover(const CharacterController& controller, const Vec3& position,
                                    const MoverCapsule& capsule, MoverPlaneRecord* planes, uint32_t capacity)
{
    ControllerPlaneSink sink{planes, capacity, 0};
    BackendBullet::CollideMover(GetWorld(), position, capsule, ControllerFilter(controller), controller.shapeId,
                                &ControllerPlaneCollected, &sink);
    return sink.count;
}

float PhysicsWorld::CastMover(const CharacterController& controller, const Vec3& position, const MoverCapsule& capsule,
                              const Vec3& translation)
{
    if (!HasWorld())
        return 1.0f;
    return BackendBullet::CastMover(GetWorld(), position, capsule, translation, ControllerFilter(controller),
                                    controller.shapeId);
}

bool PhysicsWorld::CastControllerRay(const CharacterController& controller, const Vec3& origin, const Vec3& translation,
                                     Vec3& normal)
{
    BridgeHit hit;
    if (!BackendBullet::CastRay(GetWorld(), origin, translation, ControllerFilter(controller), false, hit))
        return false;
    if (hit.userData == controller.GetHandle())
        return false;
    normal = hit.normal;
    return true;
}

uint64_t PhysicsWorld::FindPlatform(uint64_t groundCollider, const Vec3& groundNormal)
{
    const Collider* collider = ResolveColliderHandle(ColliderFromUserData(groundCollider));
    if (collider == nullptr)
        return 0;
    const Rigidbody* rigidbody = FindRigidbodyFor(*collider);
    if (rigidbody == nullptr || !rigidbody->_carryRiders || SceneObject::Resolve(rigidbody->GetObject()) == nullptr)
        return 0;
    if (Vec3::Dot(BodyUpAxis(*rigidbody), groundNormal) < 0.7071068f)
        return 0;
    return rigidbody->GetHandle();
}

void PhysicsWorld::DeliverControllerHits(CharacterController& controller, const ControllerHit* hits, uint32_t count)
{
    const uint64_t handle = controller.GetHandle();
    for (uint32_t i = 0; i < count; ++i)
    {
        const CharacterController* self = static_cast<const CharacterController*>(ResolveColliderHandle(handle));
        const SceneObject* object = self != nullptr ? SceneObject::Resolve(self->GetObject()) : nullptr;
        if (self == nullptr || self->destroyed != 0 || object == nullptr)
            return;
        const Collider* collider = ResolveColliderHandle(ColliderFromUserData(hits[i].collider));
        if (collider == nullptr)
            continue;
        ControllerHitReport report;
        report.controller = handle;
        report.collider = hits[i].collider;
        report.object = collider->GetObject();
        const Rigidbody* rigidbody = FindRigidbodyFor(*collider);
        report.rigidbody = rigidbody != nullptr ? rigidbody->GetHandle() : 0;
        report.point = hits[i].point;
        report.normal = hits[i].normal;
        report.moveDirection = hits[i].moveDirection;
        report.moveDistance = hits[i].moveDistance;
        const uint32_t listeners = CollectListeners(object->GetHandle());
        for (uint32_t l = 0; l < listeners && listenerScratch.size() >= listeners; ++l)
        {
            Component* component = Component::Resolve(listenerScratch[l]);
            if (component == nullptr || component->destroyed != 0)
                continue;
            if (auto* listener = dynamic_cast<PhysicsListener*>(component))
                listener->OnControllerHit(report);
        }
    }
}
} // namespace Quillfern

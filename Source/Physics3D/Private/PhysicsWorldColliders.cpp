// The physics world's colliders, static bodies, material watch and queries.
#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/CharacterController.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Physics.h>
#include <Quillfern/Physics3D/PhysicsMaterial.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
namespace
{
Rigidbody* ColliderOwnerRigidbody(const PhysicsWorld& world, uint64_t body)
{
    for (uint64_t handle : world.bodies)
    {
        Object* object = ObjectRegistry::Resolve(handle);
        if (object != nullptr && TypeRegistry::IsA(object->GetType(), Rigidbody::StaticType()) &&
            static_cast<Rigidbody*>(object)->bodyId == body)
            return static_cast<Rigidbody*>(object);
    }
    return nullptr;
}

Quat ColliderInverseRotation(const Quat& q)
{
    const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (lengthSquared <= 0.00001f)
        return Quat::Identity();
    const Quat c = q.Conjugate();
    return {c.x / lengthSquared, c.y / lengthSquared, c.z / lengthSquared, c.w / lengthSquared};
}

// Rotates by a quaternion of any length: q v q^-1.
Vec3 ColliderApply(const Quat& q, const Vec3& v) { return Quat::Rotate(q.Normalized(), v); }

bool SameMaterialSummary(const MaterialSummary& a, const MaterialSummary& b)
{
    return a.friction == b.friction && a.bounciness == b.bounciness && a.rollingResistance == b.rollingResistance &&
           a.combineBits == b.combineBits;
}

struct OverlapCollector
{
    const PhysicsWorld* world;
    std::vector<uint64_t>* results;
};

void CollectOverlap(void* user, uint64_t userData)
{
    auto* collector = static_cast<OverlapCollector*>(user);
    const uint64_t collider = collector->world->ColliderFromUserData(userData);
    if (collider != 0)
        collector->results->push_back(collider);
}
} // namespace

void PhysicsWorld::RegisterCollider(Collider& collider)
{
    const uint64_t handle = collider.GetHandle();
    if (std::find(colliders.begin(), colliders.end(), handle) != colliders.end())
        return;
    const Scene* scene = Scene::Resolve(collider.GetScene());
    if (SceneObject::Resolve(collider.GetObject()) == nullptr || scene == nullptr || scene->IsIsolated())
        return;
    BeginPopulation();
    colliders.push_back(handle);
    AttachCollider(collider);
}

void PhysicsWorld::UnregisterCollider(Collider& collider)
{
    DetachColliderShape(collider);
    const auto found = std::find(colliders.begin(), colliders.end(), collider.GetHandle());
    if (found != colliders.end())
        colliders.erase(found);
}

void PhysicsWorld::AttachCollider(Collider& collider)
{
    if (collider.shapeId != 0 || !HasWorld())
        return;
    SceneObject* object = SceneObject::Resolve(collider.GetObject());
    if (object == nullptr)
        return;
    Rigidbody* rigidbody = FindRigidbodyFor(collider);
    uint64_t body = 0;
    const SceneObject* poseObject = object;
    if (rigidbody != nullptr)
    {
        poseObject = SceneObject::Resolve(rigidbody->GetObject());
        if (poseObject == nullptr)
            return;
        body = rigidbody->bodyId;
    }
    else
    {
        body = AcquireStaticBody(object->GetHandle());
        if (body == 0)
            return;
    }
    const Vec3 bodyPosition = poseObject->GetWorldPosition();
    const Quat bodyRotation = poseObject->GetWorldRotation();
    SyncCategoryVocabulary();

    ShapeDescription description;
    description.isSensor = collider._isTrigger;
    description.surface = ResolveMaterial(collider);
    description.filter = ResolveFilterFor(object->GetHandle(), collider._categories, collider._collidesWithMode,
                                          collider._collidesWith);
    description.userData = collider.GetHandle();
    description.pointScratch = &meshPointScratch;
    description.indexScratch = &meshIndexScratch;
    bool attached = false;
    const auto warnUnusable = [&]() {
        if (!collider.geometryWarned)
            QF_LOG_WARN("Physics", "'{}' has a collider with no usable geometry", object->name);
        collider.geometryWarned = true;
    };
    if (!collider.DescribeShape(object->GetWorldScale(), description))
    {
        warnUnusable();
    }
    else if (description.kind == ShapeKind::TriangleMesh && rigidbody != nullptr)
    {
        QF_LOG_WARN("Physics",
                    "'{}' has a non-convex MeshCollider under a Rigidbody (triangle mesh contacts are static only). Turn "
                    "Convex on or remove the Rigidbody",
                    object->name);
        return;
    }
    else
    {
        const Quat inverse = ColliderInverseRotation(bodyRotation);
        const Quat relative = inverse * object->GetWorldRotation();
        const Vec3 offset = ColliderApply(inverse, object->GetWorldPosition() - bodyPosition);
        description.center = offset + ColliderApply(relative, description.center);
        description.capsulePoints[0] = offset + ColliderApply(relative, description.capsulePoints[0]);
        description.capsulePoints[1] = offset + ColliderApply(relative, description.capsulePoints[1]);
        description.rotation = relative;
        uint64_t shape = 0;
        if (!BackendBullet::HoldsShape(description))
        {
            warnUnusable();
        }
        else if (BackendBullet::CreateShape(body, description, shape))
        {
            collider.geometryWarned = false;
            collider.shapeId = shape;
            collider.bodyId = body;
            WatchMaterial(collider);
            if (rigidbody != nullptr)
            {
                BackendBullet::SetShapeEventFlags(shape, !rigidbody->_isKinematic, true);
                PushMassProperties(*rigidbody);
            }
            else
            {
                BackendBullet::SetShapeEventFlags(shape, false, true);
            }
            attached = true;
        }
        else
        {
            QF_LOG_ERROR("Physics", "the {} backend couldn't create a collider shape for '{}'", BackendBullet::Name(),
                         object->name);
        }
    }
    if (!attached && rigidbody == nullptr)
        ReleaseStaticBody(body);
}

void PhysicsWorld::DetachColliderShape(Collider& collider)
{
    if (collider.shapeId == 0)
    {
        collider.bodyId = 0;
        return;
    }
    const uint64_t body = collider.bodyId;
    BackendBullet::DestroyShape(collider.shapeId);
    collider.shapeId = 0;
    collider.bodyId = 0;
    if (Rigidbody* rigidbody = body != 0 ? ColliderOwnerRigidbody(*this, body) : nullptr)
    {
        PushMassProperties(*rigidbody);
        return;
    }
    ReleaseStaticBody(body);
}

void PhysicsWorld::RebuildColliderShape(Collider& collider)
{
    if (collider.shapeId == 0)
        return;
    // A controller's shape lives on its own kinematic body.
    if (TypeRegistry::IsA(collider.GetType(), CharacterController::StaticType()))
    {
        BackendBullet::DestroyShape(collider.shapeId);
        collider.shapeId = 0;
        collider.bodyId = 0;
        AttachControllerShape(static_cast<CharacterController&>(collider));
        return;
    }
    DetachColliderShape(collider);
    AttachCollider(collider);
}

void PhysicsWorld::PushColliderMaterial(Collider& collider)
{
    if (collider.shapeId == 0)
        return;
    const MaterialSummary summary = ResolveMaterial(collider);
    BackendBullet::SetShapeMaterial(collider.shapeId, summary.friction, summary.bounciness, summary.rollingResistance,
                                    summary.combineBits);
    WatchMaterial(collider);
}

void PhysicsWorld::PushColliderFilter(Collider& collider)
{
    if (collider.shapeId == 0)
        return;
    SyncCategoryVocabulary();
    RefreshFilter(collider);
}

void PhysicsWorld::RefreshFilter(Collider& collider)
{
    if (collider.shapeId == 0)
        return;
    const CollisionFilter filter = ResolveFilterFor(collider.GetObject(), collider._categories,
                                                    collider._collidesWithMode, collider._collidesWith);
    BackendBullet::SetShapeFilter(collider.shapeId, filter.categoryBits, filter.maskBits, filter.group);
    // A controller's queries use the same words.
    if (TypeRegistry::IsA(collider.GetType(), CharacterController::StaticType()))
    {
        auto& controller = static_cast<CharacterController&>(collider);
        controller.categoryBits = filter.categoryBits;
        controller.maskBits = filter.maskBits;
    }
}

void PhysicsWorld::RefreshAllFilters()
{
    for (uint64_t handle : colliders)
        if (Collider* collider = ResolveColliderHandle(handle))
            RefreshFilter(*collider);
    for (uint64_t handle : controllers)
        if (Collider* controller = ResolveColliderHandle(handle))
            RefreshFilter(*controller);
}

void PhysicsWorld::ReattachColliders()
{
    // A copy: attaching can append nothing, but detaching may release static bodies while we walk.
    const std::vector<uint64_t> listed(colliders.begin(), colliders.end());
    for (uint64_t handle : listed)
    {
        Collider* collider = ResolveColliderHandle(handle);
        if (collider == nullptr)
            continue;
        const Rigidbody* rigidbody = FindRigidbodyFor(*collider);
        // Without a Rigidbody the shape belongs on its object's static body, which it keeps.
        const bool placed =
            rigidbody != nullptr
                ? collider->bodyId == rigidbody->bodyId
                : std::any_of(staticBodies.begin(), staticBodies.end(), [&](const StaticBodyEntry& entry) {
                      return entry.body == collider->bodyId && entry.object == collider->GetObject();
                  });
        if (collider->shapeId != 0 && BackendBullet::IsShapeValid(collider->shapeId) && placed)
            continue;
        DetachColliderShape(*collider);
        AttachCollider(*collider);
    }
}

uint64_t PhysicsWorld::AcquireStaticBody(uint64_t objectHandle)
{
    const SceneObject* object = SceneObject::Resolve(objectHandle);
    if (object == nullptr || !HasWorld())
        return 0;
    for (StaticBodyEntry& entry : staticBodies)
        if (entry.object == objectHandle)
        {
            ++entry.references;
            return entry.body;
        }
    BodyDescription description;
    description.position = object->GetWorldPosition();
    description.rotation = object->GetWorldRotation();
    description.type = BodyTypeStatic;
    description.userData = objectHandle;
    uint64_t body = 0;
    if (!BackendBullet::CreateBody(GetWorld(), description, body))
    {
        QF_LOG_ERROR("Physics", "the {} backend couldn't create a static body for '{}'", BackendBullet::Name(),
                     object->name);
        return 0;
    }
    staticBodies.push_back({objectHandle, body, 1, description.position, description.rotation});
    return body;
}

void PhysicsWorld::ReleaseStaticBody(uint64_t body)
{
    for (size_t i = 0; i < staticBodies.size(); ++i)
    {
        if (staticBodies[i].body != body)
            continue;
        if (--staticBodies[i].references <= 0)
        {
            BackendBullet::DestroyBody(body);
            staticBodies.erase(staticBodies.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return;
    }
}

MaterialSummary PhysicsWorld::ResolveMaterial(const Collider& collider) const
{
    const PhysicsMaterial* material = collider._material.Resolve();
    return material != nullptr ? material->Summary() : MaterialSummary{};
}

void PhysicsWorld::WatchMaterial(const Collider& collider)
{
    const PhysicsMaterial* material = collider._material.Resolve();
    if (material == nullptr)
        return;
    const uint64_t handle = material->GetHandle();
    for (const MaterialWatch& watch : materialWatches)
        if (watch.material == handle)
            return;
    materialWatches.push_back({handle, material->Summary()});
}

void PhysicsWorld::SyncMaterials()
{
    for (size_t i = 0; i < materialWatches.size();)
    {
        MaterialWatch& watch = materialWatches[i];
        Object* object = ObjectRegistry::Resolve(watch.material);
        if (object == nullptr || !TypeRegistry::IsA(object->GetType(), PhysicsMaterial::StaticType()))
        {
            watch = materialWatches.back();
            materialWatches.pop_back();
            continue;
        }
        const MaterialSummary summary = static_cast<PhysicsMaterial*>(object)->Summary();
        if (!SameMaterialSummary(summary, watch.summary))
        {
            watch.summary = summary;
            for (uint64_t handle : colliders)
            {
                Collider* collider = ResolveColliderHandle(handle);
                if (collider != nullptr && collider->shapeId != 0 && collider->_material.Value == watch.material)
                    BackendBullet::SetShapeMaterial(collider->shapeId, summary.friction, summary.bounciness,
                                                    summary.rollingResistance, summary.combineBits);
            }
        }
        ++i;
    }
}

uint64_t PhysicsWorld::ColliderFromUserData(uint64_t userData) const
{
    return ResolveColliderHandle(userData) != nullptr ? userData : 0;
}

bool PhysicsWorld::ToQueryHit(const BridgeHit& bridgeHit, PhysicsHit& hit) const
{
    hit = {};
    const Collider* collider = ResolveColliderHandle(bridgeHit.userData);
    if (collider == nullptr)
        return false;
    const Rigidbody* rigidbody = FindRigidbodyFor(*collider);
    hit.collider = bridgeHit.userData;
    hit.object = collider->GetObject();
    hit.rigidbody = rigidbody != nullptr ? rigidbody->GetHandle() : 0;
    hit.point = bridgeHit.point;
    hit.normal = bridgeHit.normal;
    hit.distance = bridgeHit.distance;
    return true;
}

CollisionFilter PhysicsWorld::ResolveQueryFilterFor(const PhysicsQueryFilter& filter, bool& hitTriggers)
{
    int32_t undeclared = 0;
    const CollisionFilter result =
        MakeQueryFilter(vocabulary, filter.isCategories, filter.acceptMode, filter.acceptCategories, undeclared);
    if (undeclared != 0)
    {
        // Once per filter text (the last 32 remembered): a query runs every frame.
        uint64_t hash = HashName(filter.isCategories);
        hash = (hash ^ HashName(filter.acceptCategories)) * 0x100000001B3ull + static_cast<uint64_t>(filter.acceptMode);
        const uint32_t remembered = std::min<uint32_t>(warnedQueryFilterCount, static_cast<uint32_t>(warnedQueryFilters.size()));
        if (std::find(warnedQueryFilters.begin(), warnedQueryFilters.begin() + remembered, hash) ==
            warnedQueryFilters.begin() + remembered)
        {
            warnedQueryFilters[warnedQueryFilterCount % warnedQueryFilters.size()] = hash;
            ++warnedQueryFilterCount;
            QF_LOG_WARN("Physics",
                        "a query uses {} categor{} the project doesn't declare (is '{}', accepts '{}'). Ignored",
                        undeclared, undeclared == 1 ? "y" : "ies", filter.isCategories, filter.acceptCategories);
        }
    }
    switch (filter.triggers)
    {
    case QueryTriggers::UseSettings: hitTriggers = settings != nullptr ? settings->queriesHitTriggers : true; break;
    case QueryTriggers::Hit: hitTriggers = true; break;
    default: hitTriggers = false; break;
    }
    return result;
}

bool PhysicsWorld::Raycast(const Ray& ray, float maxDistance, const PhysicsQueryFilter& filter, PhysicsHit& hit)
{
    hit = {};
    if (!(maxDistance > 0.0f) || !HasWorld())
        return false;
    SyncCategoryVocabulary();
    bool hitTriggers = false;
    const CollisionFilter resolved = ResolveQueryFilterFor(filter, hitTriggers);
    BridgeHit bridgeHit;
    if (!BackendBullet::CastRay(GetWorld(), ray.origin, ray.direction * maxDistance, resolved, hitTriggers, bridgeHit))
        return false;
    return ToQueryHit(bridgeHit, hit);
}

bool PhysicsWorld::ShapeCast(const Vec3* points, int32_t pointCount, float radius, const Vec3& direction,
                             float maxDistance, const PhysicsQueryFilter& filter, PhysicsHit& hit)
{
    hit = {};
    if (!(maxDistance > 0.0f) || !(radius > 0.0f) || !HasWorld() || (pointCount != 1 && pointCount != 2))
        return false;
    SyncCategoryVocabulary();
    bool hitTriggers = false;
    const CollisionFilter resolved = ResolveQueryFilterFor(filter, hitTriggers);
    BridgeHit bridgeHit;
    if (!BackendBullet::CastShape(GetWorld(), points, pointCount, radius, direction * maxDistance, resolved,
                                  hitTriggers, bridgeHit))
        return false;
    return ToQueryHit(bridgeHit, hit);
}

int32_t PhysicsWorld::OverlapShape(const Vec3* points, int32_t pointCount, float radius, const PhysicsQueryFilter& filter,
                                   std::vector<uint64_t>& results)
{
    results.clear();
    if (!(radius > 0.0f) || !HasWorld())
        return 0;
    SyncCategoryVocabulary();
    bool hitTriggers = false;
    const CollisionFilter resolved = ResolveQueryFilterFor(filter, hitTriggers);
    OverlapCollector collector{this, &results};
    return BackendBullet::OverlapProxy(GetWorld(), points, pointCount, radius, resolved, hitTriggers, &CollectOverlap,
                                       &collector);
}
} // namespace Quillfern

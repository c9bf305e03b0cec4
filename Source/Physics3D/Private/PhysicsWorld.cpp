#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/CharacterController.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Joint.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>

namespace Quillfern
{
namespace
{
Rigidbody* ResolveListedRigidbody(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), Rigidbody::StaticType()))
        return nullptr;
    return static_cast<Rigidbody*>(object);
}

std::string_view PhysicsObjectName(uint64_t object)
{
    const SceneObject* resolved = SceneObject::Resolve(object);
    return resolved != nullptr ? std::string_view(resolved->name) : std::string_view("<destroyed>");
}

bool SamePose(const PhysicsPose& pose, const Vec3& position, const Quat& rotation)
{
    return pose.position == position && pose.rotation == rotation;
}

// The settings' values over the last pushed ones. A number that is not finite would turn every pose into
// not-a-number: the world keeps the value it has, with one WARN per setting until it is finite again
// (bit i of warned stands for the i-th float setting).
PhysicsWorldConfig ConfigFromSettings(const PhysicsSettings& settings, const PhysicsWorldConfig& last, uint32_t& warned)
{
    PhysicsWorldConfig config = last;
    struct FloatSetting
    {
        const char* name;
        float value;
        float& target;
    };
    const FloatSetting floats[] = {
        {"gravityX", settings.gravityX, config.gravity.x},
        {"gravityY", settings.gravityY, config.gravity.y},
        {"gravityZ", settings.gravityZ, config.gravity.z},
        {"bounceThreshold", settings.bounceThreshold, config.bounceThreshold},
        {"hitEventThreshold", settings.hitEventThreshold, config.hitEventThreshold},
        {"contactHertz", settings.contactHertz, config.contactHertz},
        {"contactDampingRatio", settings.contactDampingRatio, config.contactDampingRatio},
        {"contactSpeed", settings.contactSpeed, config.contactSpeed},
        {"maxLinearSpeed", settings.maxLinearSpeed, config.maxLinearSpeed},
    };
    for (uint32_t i = 0; i < std::size(floats); ++i)
    {
        const FloatSetting& setting = floats[i];
        const uint32_t bit = 1u << i;
        if (std::isfinite(setting.value))
        {
            setting.target = setting.value;
            warned &= ~bit;
            continue;
        }
        if ((warned & bit) == 0)
            QF_LOG_WARN("Physics", "Physics setting {} is {}, which is not finite. The world keeps {}", setting.name,
                        setting.value, setting.target);
        warned |= bit;
    }
    config.enableSleeping = settings.enableSleeping;
    config.enableContinuous = settings.enableContinuous;
    return config;
}

// The eleven values the step pushes, compared exactly.
bool SameWorldSettings(const PhysicsWorldConfig& a, const PhysicsWorldConfig& b)
{
    return a.gravity == b.gravity && a.bounceThreshold == b.bounceThreshold &&
           a.hitEventThreshold == b.hitEventThreshold && a.contactHertz == b.contactHertz &&
           a.contactDampingRatio == b.contactDampingRatio && a.contactSpeed == b.contactSpeed &&
           a.maxLinearSpeed == b.maxLinearSpeed && a.enableSleeping == b.enableSleeping &&
           a.enableContinuous == b.enableContinuous;
}

MassSettings MassSettingsOf(const Rigidbody& rigidbody)
{
    MassSettings settings;
    settings.mass = rigidbody._mass;
    settings.centerOfMass = rigidbody._centerOfMass;
    settings.inertiaDiagonal = rigidbody._inertiaTensor;
    settings.inertiaRotation = rigidbody._inertiaTensorRotation;
    settings.automaticCenter = rigidbody._automaticCenterOfMass;
    settings.automaticInertia = rigidbody._automaticInertiaTensor;
    settings.hasShapes = BackendBullet::GetShapeCount(rigidbody.bodyId) > 0;
    return settings;
}

// A dynamic body's mass past what the solver holds (or not a number) is held at the largest it holds, with
// one WARN per Rigidbody.
void WarnUnusableMass(Rigidbody& rigidbody, const SceneObject* object)
{
    if (rigidbody._isKinematic || rigidbody._mass <= BackendBullet::LargestMass() || rigidbody.massWarned ||
        object == nullptr)
        return;
    rigidbody.massWarned = true;
    const bool number = !std::isnan(rigidbody._mass);
    QF_LOG_WARN("Physics", "'{}' has a mass of {} kg, which the solver can't hold. It weighs {} kg", object->name,
                rigidbody._mass, number ? BackendBullet::LargestMass() : 0.001f);
}

PhysicsPose ReadWorldPose(const SceneObject& object) { return {object.GetWorldPosition(), object.GetWorldRotation()}; }

bool PhysicsPoseFinite(const PhysicsPose& pose)
{
    const float values[] = {pose.position.x, pose.position.y, pose.position.z, pose.rotation.x,
                            pose.rotation.y, pose.rotation.z, pose.rotation.w};
    return std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); });
}

// Bullet takes a body it is handed a pose that is not finite out of the simulation for good: such a pose
// is never pushed, and the object goes back to where its body is, or, should the body's own pose be lost,
// to the last finite one read from it.
void RestorePhysicsPose(Rigidbody& rigidbody, SceneObject& object, const PhysicsPose& refused)
{
    if (!rigidbody.poseWarned)
        QF_LOG_WARN("Physics",
                    "'{}' was moved to a pose that is not finite (position ({}, {}, {}), rotation ({}, {}, {}, {})). It "
                    "goes back to its body's pose",
                    object.name, refused.position.x, refused.position.y, refused.position.z, refused.rotation.x,
                    refused.rotation.y, refused.rotation.z, refused.rotation.w);
    rigidbody.poseWarned = true;
    PhysicsPose pose = rigidbody.currentPose;
    BackendBullet::GetBodyTransform(rigidbody.bodyId, pose.position, pose.rotation);
    if (!PhysicsPoseFinite(pose))
        pose = PhysicsPoseFinite(rigidbody.currentPose) ? rigidbody.currentPose : rigidbody.appliedPose;
    if (!PhysicsPoseFinite(pose))
        pose = {};
    object.SetWorldPosition(pose.position);
    object.SetWorldRotation(pose.rotation);
    rigidbody.appliedPose = ReadWorldPose(object);
}
} // namespace

int32_t ResolvePhysicsWorkerCount(int32_t workerCount, uint32_t hardwareThreads)
{
    int32_t count = workerCount;
    if (count <= 0)
    {
        count = hardwareThreads < 3 ? 1 : static_cast<int32_t>(std::min<uint32_t>(hardwareThreads - 1, 1000));
        count = std::min(count, 8);
    }
    return std::min(count, 32);
}

uint32_t PhysicsHardwareThreads()
{
    static const uint32_t threads = std::thread::hardware_concurrency();
    return threads;
}

PhysicsWorld& PhysicsWorld::Instance()
{
    static PhysicsWorld world;
    return world;
}

PhysicsWorld::PhysicsWorld()
{
    config.runningWorkerCount = 1;
    config.resolvedWorkerCount = 0;
}

PhysicsWorld::~PhysicsWorld()
{
    for (uint32_t& world : worlds)
    {
        BackendBullet::DestroyWorld(world);
        world = 0;
    }
}

bool PhysicsWorld::Initialize(PhysicsSettings* liveSettings)
{
    BackendBullet::InstallHooks();
    settings = liveSettings;
    if (HasWorld())
        return true;
    if (settings != nullptr)
    {
        categoriesText = settings->categories;
        BuildCategoryVocabulary(vocabulary, categoriesText);
        config = ConfigFromSettings(*settings, config, nonFiniteSettingsWarned);
        config.resolvedWorkerCount = ResolvePhysicsWorkerCount(settings->workerCount, PhysicsHardwareThreads());
    }
    // Debian's Bullet steps on one thread whatever the settings ask for.
    config.runningWorkerCount = BackendBullet::WorkerCount();
    uint32_t world = 0;
    if (!BackendBullet::CreateWorld(config, world))
    {
        QF_LOG_ERROR("Physics", "the {} backend couldn't create a world", BackendBullet::Name());
        return false;
    }
    worlds[0] = world;
    worldCount = 1;
    pristine = true;
    return true;
}

void PhysicsWorld::Shutdown()
{
    for (uint32_t& world : worlds)
    {
        BackendBullet::DestroyWorld(world);
        world = 0;
    }
    worldCount = 0;
    settings = nullptr;
    for (uint64_t handle : bodies)
        if (Rigidbody* rigidbody = ResolveListedRigidbody(handle))
            rigidbody->bodyId = 0;
    bodies.clear();
    // The shapes went with the world: the colliders attach afresh to the next one.
    for (uint64_t handle : colliders)
        if (Collider* collider = ResolveColliderHandle(handle))
        {
            collider->shapeId = 0;
            collider->bodyId = 0;
        }
    colliders.clear();
    for (uint64_t handle : controllers)
        if (auto* controller = static_cast<CharacterController*>(ResolveColliderHandle(handle)))
        {
            controller->shapeId = 0;
            controller->bodyId = 0;
            controller->controllerBodyId = 0;
            controller->platform = 0;
        }
    controllers.clear();
    staticBodies.clear();
    materialWatches.clear();
    warnedQueryFilters = {};
    warnedQueryFilterCount = 0;
    meshPointScratch = {};
    meshIndexScratch = {};
    for (uint64_t handle : joints)
        if (Joint* joint = ResolveJointHandle(handle))
        {
            joint->jointId = 0;
            joint->usesWorldAnchor = 0;
        }
    joints.clear();
    worldAnchor = 0;
    worldAnchorReferences = 0;
    jointReports.clear();
    brokenJoints.clear();
    categoriesText.clear();
    vocabulary = {};
    interpolatedCount = 0;
    nonFiniteSettingsWarned = 0;
    carrierCount = 0;
    touchPairs.clear();
    riderLinks.clear();
    ++touchGeneration;
}

void PhysicsWorld::BeginPopulation()
{
    if (pristine)
    {
        pristine = false;
        return;
    }
    if (!HasWorld() || !bodies.empty() || !colliders.empty() || !controllers.empty() || !staticBodies.empty() ||
        !joints.empty() || worldAnchorReferences > 0)
        return;
    // Drained: the next population starts from a fresh Bullet world, without the old one's touches.
    touchPairs.clear();
    riderLinks.clear();
    ++touchGeneration;
    for (uint32_t i = 0; i < worldCount; ++i)
    {
        BackendBullet::DestroyWorld(worlds[i]);
        worlds[i] = 0;
        uint32_t world = 0;
        if (!BackendBullet::CreateWorld(config, world))
        {
            QF_LOG_ERROR("Physics", "the {} backend couldn't recreate a drained world", BackendBullet::Name());
            worldCount = 0;
            return;
        }
        worlds[i] = world;
    }
    pristine = false;
}

void PhysicsWorld::AddBody(Rigidbody& rigidbody)
{
    if (rigidbody.bodyId != 0 && BackendBullet::IsBodyValid(rigidbody.bodyId))
        return;
    SceneObject* object = SceneObject::Resolve(rigidbody.GetObject());
    const Scene* scene = Scene::Resolve(rigidbody.GetScene());
    if (object == nullptr || scene == nullptr || scene->IsIsolated())
        return;
    BeginPopulation();
    const uint64_t handle = rigidbody.GetHandle();
    if (std::find(bodies.begin(), bodies.end(), handle) == bodies.end())
        bodies.push_back(handle);
    if (!HasWorld())
        return;

    const PhysicsPose pose = ReadWorldPose(*object);
    BodyDescription description;
    description.position = pose.position;
    description.rotation = pose.rotation;
    description.linearVelocity = rigidbody.pendingLinearVelocity;
    description.angularVelocity = rigidbody.pendingAngularVelocity;
    description.massCenter = rigidbody._automaticCenterOfMass ? Vec3{} : rigidbody._centerOfMass;
    description.mass = rigidbody._mass;
    description.linearDamping = rigidbody._linearDamping;
    description.angularDamping = rigidbody._angularDamping;
    description.gravityScale = rigidbody._useGravity ? 1.0f : 0.0f;
    description.sleepThreshold = rigidbody._sleepThreshold;
    description.type = rigidbody._isKinematic ? BodyTypeKinematic : BodyTypeDynamic;
    description.lockLinearX = rigidbody._freezePositionX;
    description.lockLinearY = rigidbody._freezePositionY;
    description.lockLinearZ = rigidbody._freezePositionZ;
    description.lockAngularX = rigidbody._freezeRotationX;
    description.lockAngularY = rigidbody._freezeRotationY;
    description.lockAngularZ = rigidbody._freezeRotationZ;
    description.bullet = rigidbody._collisionDetectionMode == RigidbodyCollisionDetection::ContinuousDynamic;
    description.userData = object->GetHandle();
    uint64_t body = 0;
    if (!BackendBullet::CreateBody(GetWorld(), description, body))
    {
        QF_LOG_ERROR("Physics", "the {} backend couldn't create a body for '{}'", BackendBullet::Name(), object->name);
        return;
    }
    rigidbody.bodyId = body;
    WarnUnusableMass(rigidbody, object);
    rigidbody.pendingLinearVelocity = {};
    rigidbody.pendingAngularVelocity = {};
    rigidbody.appliedPose = pose;
    rigidbody.currentPose = pose;
    rigidbody.previousPose = pose;
    // The colliders of the object and its children move onto the new body.
    ReattachColliders();
    ReattachJoints();
}

void PhysicsWorld::RemoveBody(Rigidbody& rigidbody)
{
    if (rigidbody.bodyId != 0)
    {
        // The body's shapes go with it.
        for (uint64_t handle : colliders)
        {
            Collider* collider = ResolveColliderHandle(handle);
            if (collider != nullptr && collider->shapeId != 0 && collider->bodyId == rigidbody.bodyId)
            {
                collider->shapeId = 0;
                collider->bodyId = 0;
            }
        }
        BackendBullet::DestroyBody(rigidbody.bodyId);
        rigidbody.bodyId = 0;
    }
    const auto found = std::find(bodies.begin(), bodies.end(), rigidbody.GetHandle());
    if (found != bodies.end())
        bodies.erase(found);
    // Its colliders move to a static body or to an ancestor's body; its joints went with the body.
    ReattachColliders();
    ReattachJoints();
}

void PhysicsWorld::PushMassProperties(Rigidbody& rigidbody)
{
    if (rigidbody.bodyId == 0)
        return;
    WarnUnusableMass(rigidbody, SceneObject::Resolve(rigidbody.GetObject()));
    BackendBullet::SetMassProperties(rigidbody.bodyId, MassSettingsOf(rigidbody));
    // The body's frame and inertia changed under its joints.
    ReattachJointsOf(rigidbody);
}

void PhysicsWorld::PushBodyType(Rigidbody& rigidbody)
{
    if (rigidbody.bodyId == 0)
        return;
    BackendBullet::SetBodyType(rigidbody.bodyId, rigidbody._isKinematic ? BodyTypeKinematic : BodyTypeDynamic);
    PushMassProperties(rigidbody);
}

void PhysicsWorld::PushBodyProperty(Rigidbody& rigidbody, uint8_t code, float value)
{
    if (rigidbody.bodyId == 0)
        return;
    BackendBullet::SetBodyProperty(rigidbody.bodyId, code, {value, 0.0f, 0.0f, 0.0f});
}

std::array<float, 4> PhysicsWorld::GetBodyProperty(const Rigidbody& rigidbody, uint8_t code) const
{
    return BackendBullet::GetBodyProperty(rigidbody.bodyId, code);
}

uint8_t PhysicsWorld::GetBodyType(const Rigidbody& rigidbody) const
{
    return BackendBullet::GetBodyType(rigidbody.bodyId);
}

float PhysicsWorld::GetBodyInverseMass(const Rigidbody& rigidbody) const
{
    return BackendBullet::GetBodyInverseMass(rigidbody.bodyId);
}

Rigidbody* PhysicsWorld::FindRigidbodyFor(const Component& component) const
{
    uint64_t objectHandle = component.GetObject();
    while (objectHandle != 0)
    {
        const SceneObject* object = SceneObject::Resolve(objectHandle);
        if (object == nullptr)
            return nullptr;
        Rigidbody* rigidbody = ResolveListedRigidbody(object->GetComponent<Rigidbody>());
        if (rigidbody != nullptr && rigidbody->bodyId != 0 && BackendBullet::IsBodyValid(rigidbody->bodyId))
            return rigidbody;
        objectHandle = object->GetParent();
    }
    return nullptr;
}

void PhysicsWorld::Step(float dt)
{
    if (!HasWorld() || settings == nullptr)
        return;
    // Joints found unusable since the last step, before anything else of this step is logged.
    if (!jointReports.empty())
        DrainJointReports();

    const int32_t resolved = ResolvePhysicsWorkerCount(settings->workerCount, PhysicsHardwareThreads());
    if (resolved != config.resolvedWorkerCount)
    {
        config.resolvedWorkerCount = resolved;
        if (resolved != config.runningWorkerCount)
            QF_LOG_WARN("Physics", "workerCount resolves to {} but the simulation runs on {}. Restart to apply it",
                        resolved, config.runningWorkerCount);
    }
    const PhysicsWorldConfig wanted = ConfigFromSettings(*settings, config, nonFiniteSettingsWarned);
    if (!SameWorldSettings(wanted, config))
    {
        config = wanted;
        for (uint32_t i = 0; i < worldCount; ++i)
            BackendBullet::PushWorldSettings(worlds[i], config);
    }

    SyncCategoryVocabulary();
    SyncMaterials();
    PushTransforms(dt);
    CarryRiders();
    const int32_t substeps = std::max(settings->substeps, 1);
    for (uint32_t i = 0; i < worldCount; ++i)
        BackendBullet::StepWorld(worlds[i], dt, substeps);
    PullTransforms();
    DispatchContacts();
    ProcessJointBreaks();
}

void PhysicsWorld::PushTransforms(float dt)
{
    interpolatedCount = 0;
    carrierCount = 0;
    for (StaticBodyEntry& entry : staticBodies)
    {
        const SceneObject* object = SceneObject::Resolve(entry.object);
        if (object == nullptr)
            continue;
        const Vec3 position = object->GetWorldPosition();
        const Quat rotation = object->GetWorldRotation();
        if (position == entry.position && rotation == entry.rotation)
            continue;
        BackendBullet::SetBodyTransform(entry.body, position, rotation);
        entry.position = position;
        entry.rotation = rotation;
    }
    for (uint64_t handle : controllers)
        if (auto* controller = static_cast<CharacterController*>(ResolveColliderHandle(handle)))
            SyncControllerBody(*controller);
    for (uint64_t handle : bodies)
    {
        Rigidbody* rigidbody = ResolveListedRigidbody(handle);
        if (rigidbody == nullptr || rigidbody->bodyId == 0)
            continue;
        SceneObject* object = SceneObject::Resolve(rigidbody->GetObject());
        if (object == nullptr)
            continue;
        if (!rigidbody->_isKinematic && rigidbody->_interpolation != RigidbodyInterpolation::None)
            ++interpolatedCount;
        if (rigidbody->_carryRiders)
            ++carrierCount;
        const PhysicsPose pose = ReadWorldPose(*object);
        if (!PhysicsPoseFinite(pose))
        {
            RestorePhysicsPose(*rigidbody, *object, pose);
            continue;
        }
        if (rigidbody->_isKinematic)
        {
            BackendBullet::MoveKinematicBody(rigidbody->bodyId, pose.position, pose.rotation, dt);
            rigidbody->appliedPose = pose;
            continue;
        }
        if (SamePose(rigidbody->appliedPose, pose.position, pose.rotation))
            continue;
        // Game code moved the object: the body jumps there, and the history with it, so interpolation
        // does not smear the jump.
        BackendBullet::SetBodyTransform(rigidbody->bodyId, pose.position, pose.rotation);
        rigidbody->appliedPose = pose;
        rigidbody->currentPose = pose;
        rigidbody->previousPose = pose;
    }
}

void PhysicsWorld::PullTransforms()
{
    for (uint64_t handle : bodies)
    {
        Rigidbody* rigidbody = ResolveListedRigidbody(handle);
        if (rigidbody == nullptr || rigidbody->bodyId == 0 || rigidbody->_isKinematic)
            continue;
        if (!BackendBullet::IsAwake(rigidbody->bodyId))
        {
            // Asleep, the body stays where the last step left it: the history collapses onto that pose, so
            // interpolation shows it still instead of replaying the last step every frame.
            rigidbody->previousPose = rigidbody->currentPose;
            continue;
        }
        PhysicsPose pose;
        BackendBullet::GetBodyTransform(rigidbody->bodyId, pose.position, pose.rotation);
        SceneObject* object = SceneObject::Resolve(rigidbody->GetObject());
        if (!PhysicsPoseFinite(pose))
        {
            // The object and the pose history keep the last finite pose.
            if (!rigidbody->poseWarned && object != nullptr)
                QF_LOG_WARN("Physics", "'{}' has a body whose pose stopped being finite. The object stays where it was",
                            object->name);
            rigidbody->poseWarned = true;
            rigidbody->previousPose = rigidbody->currentPose;
            continue;
        }
        rigidbody->previousPose = rigidbody->currentPose;
        rigidbody->currentPose = pose;
        if (object == nullptr)
            continue;
        object->SetWorldPosition(pose.position);
        object->SetWorldRotation(pose.rotation);
        rigidbody->appliedPose = ReadWorldPose(*object);
    }
}

void PhysicsWorld::Interpolate(float alpha)
{
    if (interpolatedCount == 0 || bodies.empty())
        return;
    const float a = std::clamp(alpha, 0.0f, 1.0f);
    const float h = Time::GetState()->fixedDeltaTime * alpha;
    for (uint64_t handle : bodies)
    {
        Rigidbody* rigidbody = ResolveListedRigidbody(handle);
        if (rigidbody == nullptr || rigidbody->bodyId == 0 || rigidbody->_isKinematic ||
            rigidbody->_interpolation == RigidbodyInterpolation::None)
            continue;
        const PhysicsPose& previous = rigidbody->previousPose;
        const PhysicsPose& current = rigidbody->currentPose;
        PhysicsPose shown;
        if (rigidbody->_interpolation == RigidbodyInterpolation::Interpolate)
        {
            shown.position = previous.position + (current.position - previous.position) * a;
            shown.rotation = Quat::Slerp(previous.rotation, current.rotation, a);
        }
        else
        {
            const Vec3 v = BackendBullet::GetLinearVelocity(rigidbody->bodyId);
            const Vec3 w = BackendBullet::GetAngularVelocity(rigidbody->bodyId);
            shown.position = current.position + v * h;
            shown.rotation = current.rotation;
            if (Vec3::Dot(w, w) > 0.0f)
            {
                const Quat q = current.rotation;
                const Quat spin = Quat{w.x, w.y, w.z, 0.0f} * q;
                const float half = 0.5f * h;
                const Quat sum{q.x + half * spin.x, q.y + half * spin.y, q.z + half * spin.z, q.w + half * spin.w};
                const float length = sum.Length();
                shown.rotation = length > 0.00001f
                                     ? Quat{sum.x / length, sum.y / length, sum.z / length, sum.w / length}
                                     : Quat::Identity();
            }
        }
        SceneObject* object = SceneObject::Resolve(rigidbody->GetObject());
        if (object == nullptr)
            continue;
        object->SetWorldPosition(shown.position);
        object->SetWorldRotation(shown.rotation);
        rigidbody->appliedPose = ReadWorldPose(*object);
    }
}

void PhysicsWorld::SyncCategoryVocabulary()
{
    if (settings == nullptr)
        return;
    if (settings->categories == categoriesText)
        return;
    categoriesText = settings->categories;
    if (!BuildCategoryVocabulary(vocabulary, categoriesText))
        return;
    if (vocabulary.dropped > 0)
        QF_LOG_WARN("Physics", "the project declares {} categories and this build resolves the 1st {}",
                    static_cast<int32_t>(vocabulary.hashes.size()) + vocabulary.dropped, MaxCollisionCategories);
    RefreshAllFilters();
}

CollisionFilter PhysicsWorld::ResolveFilterFor(uint64_t object, std::string_view categories, PhysicsCategoryMatch match,
                                               std::string_view collidesWith)
{
    int32_t undeclared = 0;
    const CollisionFilter filter = MakeCollisionFilter(vocabulary, categories, match, collidesWith, undeclared);
    if (undeclared != 0)
        QF_LOG_WARN("Physics", "'{}' uses {} categor{} the project doesn't declare (ignored)", PhysicsObjectName(object),
                    undeclared, undeclared == 1 ? "y" : "ies");
    if (filter.categoryBits == 0)
        QF_LOG_WARN("Physics", "'{}' resolved to no categories from '{}' (nothing will collide with it)",
                    PhysicsObjectName(object), categories);
    return filter;
}

} // namespace Quillfern

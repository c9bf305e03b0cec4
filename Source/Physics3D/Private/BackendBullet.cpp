#include <Quillfern/Physics3D/BackendBullet.h>

#include "BulletInternal.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>
#include <vector>

namespace Quillfern::BackendBullet
{
namespace
{
std::atomic<uint64_t> BulletHeldBytes{0};

// Slot 0 of each table stays unused, so slot 0 never forms a live id. The tables are never destroyed:
// the physics world's process-exit destructor destroys its Bullet world through them, and a table
// destroyed first (statics end in reverse order of construction, and these start after the world) would
// free that world a second time.
std::vector<BulletWorld>& BulletWorlds()
{
    static auto* const worlds = new std::vector<BulletWorld>(1);
    return *worlds;
}
std::vector<BulletBody>& BulletBodies()
{
    static auto* const bodies = new std::vector<BulletBody>(1);
    return *bodies;
}
std::vector<uint32_t>& FreeBulletBodySlots()
{
    static auto* const slots = new std::vector<uint32_t>();
    return *slots;
}


// The engine's damping c (velocity scaled by 1 / (1 + h*c) per step) as Bullet's per-second fraction.
btScalar BulletDampingOf(float damping)
{
    if (!(damping > 0.0f))
        return 0.0f;
    return static_cast<btScalar>(1.0 - std::exp(-static_cast<double>(damping)));
}


// Bullet's mass 0 would make a body static: a dynamic body keeps at least 1 gram, also for a mass that
// is not a number. Past LargestMass (up to infinity) it is held there.
btScalar UsableBulletMass(float mass)
{
    if (!(mass >= 0.001f))
        return 0.001f;
    return std::min(mass, LargestMass());
}

// A centre of mass Bullet can place: a point with a coordinate that is not finite, or beyond Bullet's
// large-float bound (where it drops the body from the simulation), becomes the origin.
btVector3 UsableBulletCenter(const Vec3& center)
{
    const auto placeable = [](float c) { return std::fabs(c) < static_cast<float>(BT_LARGE_FLOAT); };
    return placeable(center.x) && placeable(center.y) && placeable(center.z) ? ToBullet(center) : btVector3(0, 0, 0);
}

// A principal moment Bullet can invert: negative and non-numbers become 0 (no turning about that axis).
btScalar UsableBulletMoment(btScalar moment) { return moment > 0 && moment <= btScalar(1e30) ? moment : 0; }

void ApplyBulletGravity(BulletBody& body, const BulletWorld& world)
{
    body.rigid->setGravity(ToBullet(world.config.gravity) * body.gravityScale);
}

void ApplyBulletLocks(BulletBody& body)
{
    body.rigid->setLinearFactor(btVector3(body.locks[0] ? 0 : 1, body.locks[1] ? 0 : 1, body.locks[2] ? 0 : 1));
    body.rigid->setAngularFactor(btVector3(body.locks[3] ? 0 : 1, body.locks[4] ? 0 : 1, body.locks[5] ? 0 : 1));
}

// Kinematic bodies never deactivate (Bullet moves them only while active); dynamic ones may sleep when
// the world allows it.
void ApplyBulletSleeping(BulletBody& body, const BulletWorld& world, bool wake)
{
    const int state = body.rigid->getActivationState();
    if (body.type == BodyTypeKinematic || (IsDynamicBulletBody(body) && !world.config.enableSleeping))
    {
        body.rigid->forceActivationState(DISABLE_DEACTIVATION);
    }
    else if (state == DISABLE_DEACTIVATION)
    {
        body.rigid->forceActivationState(ACTIVE_TAG);
        body.rigid->setDeactivationTime(0);
    }
    else if (wake)
    {
        body.rigid->activate(true);
    }
}

// Mass and inertia as Bullet needs them for the body's type: static and kinematic bodies take mass 0.
void ApplyBulletMass(BulletBody& body)
{
    btRigidBody& rigid = *body.rigid;
    int flags = rigid.getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (IsDynamicBulletBody(body))
    {
        rigid.setMassProps(body.mass, body.inertia);
    }
    else
    {
        rigid.setMassProps(0, btVector3(0, 0, 0));
        flags |= body.type == BodyTypeKinematic ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT;
    }
    rigid.setCollisionFlags(flags);
    rigid.updateInertiaTensor();
}

btScalar BulletContactErp(const PhysicsWorldConfig& config, btScalar substep)
{
    const btScalar omega = btScalar(2.0 * 3.14159265358979323846) * config.contactHertz;
    const btScalar hw = substep * omega;
    const btScalar denominator = hw + btScalar(2) * config.contactDampingRatio;
    if (!(denominator > 0) || !(hw >= 0))
        return btScalar(0.2);
    // A negative damping ratio could ask for more than the whole overlap per step, which only adds energy.
    return std::min(hw / denominator, btScalar(1));
}

void ApplyBulletSolverSettings(BulletWorld& world)
{
    btContactSolverInfo& info = world.world->getSolverInfo();
    info.m_restitutionVelocityThreshold = world.config.bounceThreshold;
}

void WakeBulletBody(BulletBody& body)
{
    if (body.rigid->getActivationState() != DISABLE_DEACTIVATION)
        body.rigid->activate(true);
}

// A child's mass at density 1: its volume (triangle meshes and sensors weigh nothing).
btScalar BulletChildVolume(const btCollisionShape& shape)
{
    const BulletShape* record = ShapeRecordOf(&shape);
    if (record != nullptr && record->sensor)
        return 0;
    constexpr btScalar pi = btScalar(3.14159265358979323846);
    switch (shape.getShapeType())
    {
    case BOX_SHAPE_PROXYTYPE:
    {
        const btVector3 h = static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin();
        return 8 * h.x() * h.y() * h.z();
    }
    case SPHERE_SHAPE_PROXYTYPE:
    {
        const btScalar r = static_cast<const btSphereShape&>(shape).getRadius();
        return btScalar(4.0 / 3.0) * pi * r * r * r;
    }
    case CAPSULE_SHAPE_PROXYTYPE:
    {
        const auto& capsule = static_cast<const btCapsuleShape&>(shape);
        const btScalar r = capsule.getRadius();
        return pi * r * r * (2 * capsule.getHalfHeight() + btScalar(4.0 / 3.0) * r);
    }
    case TRIANGLE_MESH_SHAPE_PROXYTYPE: return 0;
    default:
    {
        if (record != nullptr && record->hullVolume > 0)
            return record->hullVolume;
        // Any other convex shape: its box.
        btVector3 low;
        btVector3 high;
        shape.getAabb(btTransform::getIdentity(), low, high);
        const btVector3 size = high - low;
        return std::max(size.x() * size.y() * size.z(), btScalar(0));
    }
    }
}

void* BulletAllocateHook(size_t size, int alignment) { return Allocate(size, alignment); }
void BulletFreeHook(void* block) { Free(block); }
} // namespace

void BulletLogDrawer::reportErrorWarning(const char* warningString) { HostLog(warningString); }

BulletWorld* FindWorld(uint32_t world)
{
    const uint32_t slot = world & 0xFFFFu;
    const uint16_t generation = static_cast<uint16_t>(world >> 16);
    std::vector<BulletWorld>& worlds = BulletWorlds();
    if (slot == 0 || slot >= worlds.size() || !worlds[slot].live || worlds[slot].generation != generation)
        return nullptr;
    return &worlds[slot];
}

BulletBody* FindBody(uint64_t body)
{
    const uint32_t slot = static_cast<uint32_t>(body);
    const uint32_t generation = static_cast<uint32_t>(body >> 32);
    std::vector<BulletBody>& bodies = BulletBodies();
    if (slot == 0 || slot >= bodies.size() || bodies[slot].world == 0 || bodies[slot].generation != generation)
        return nullptr;
    // A body outlives nothing: when its world is gone, so is it.
    if (FindWorld(bodies[slot].world) == nullptr)
        return nullptr;
    return &bodies[slot];
}

BulletBody* BodyRecordAtSlot(uint32_t slot)
{
    std::vector<BulletBody>& bodies = BulletBodies();
    if (slot == 0 || slot >= bodies.size() || bodies[slot].world == 0 || !bodies[slot].rigid)
        return nullptr;
    return &bodies[slot];
}

bool& RefuseWorldCreation()
{
    static bool refuse = false;
    return refuse;
}

void RefreshContinuous(BulletBody& body)
{
    const BulletWorld* world = FindWorld(body.world);
    btVector3 center;
    btScalar radius = 0;
    if (body.compound->getNumChildShapes() > 0)
        body.compound->getBoundingSphere(center, radius);
    const bool on = body.bullet || (world != nullptr && world->config.enableContinuous && IsDynamicBulletBody(body));
    // Bullet sweeps a sphere when the body moves more than the threshold in one step; half the bounding
    // radius keeps thin bodies from tunnelling without sweeping every slow body.
    body.rigid->setCcdMotionThreshold(on ? radius * btScalar(0.5) : 0);
    body.rigid->setCcdSweptSphereRadius(on ? radius * btScalar(0.5) : 0);
}

void InstallHooks()
{
    static const bool installed = [] {
        btAlignedAllocSetCustomAligned(&BulletAllocateHook, &BulletFreeHook);
        return true;
    }();
    (void)installed;
}

void* Allocate(size_t size, int alignment)
{
    const uint64_t align = alignment <= 0 ? 16 : static_cast<uint64_t>(alignment);
    void* block = Memory::Allocate(size, MemoryTag::Physics, align);
    if (block != nullptr)
        BulletHeldBytes.fetch_add(size, std::memory_order_relaxed);
    return block;
}

void Free(void* block)
{
    if (block == nullptr)
        return;
    BulletHeldBytes.fetch_sub(Memory::GetHeader(block)->Size, std::memory_order_relaxed);
    Memory::Free(block);
}

void HostLog(const char* message)
{
    // Bullet ends some of its lines with a line break; the log adds its own.
    std::string_view text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    QF_LOG_WARN("Physics", "{}", text);
}

const char* Name() { return "built-in"; }

float LargestMass() { return 1.0e6f; }

uint64_t ByteCount() { return BulletHeldBytes.load(std::memory_order_relaxed); }

int32_t WorkerCount() { return 1; }

bool CreateWorld(const PhysicsWorldConfig& config, uint32_t& world)
{
    if (RefuseWorldCreation())
        return false;
    std::vector<BulletWorld>& worlds = BulletWorlds();
    uint32_t slot = 0;
    for (uint32_t i = 1; i < worlds.size(); ++i)
        if (!worlds[i].live)
        {
            slot = i;
            break;
        }
    if (slot == 0)
    {
        if (worlds.size() > 0xFFFFu)
            return false;
        slot = static_cast<uint32_t>(worlds.size());
        worlds.emplace_back();
    }
    BulletWorld& record = worlds[slot];
    record.config = config;
    record.config.runningWorkerCount = WorkerCount();
    record.collisionConfiguration = std::make_unique<btDefaultCollisionConfiguration>();
    record.dispatcher = std::make_unique<btCollisionDispatcher>(record.collisionConfiguration.get());
    record.broadphase = std::make_unique<btDbvtBroadphase>();
    record.solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    record.world = std::make_unique<btDiscreteDynamicsWorld>(record.dispatcher.get(), record.broadphase.get(),
                                                             record.solver.get(), record.collisionConfiguration.get());
    record.drawer = std::make_unique<BulletLogDrawer>();
    record.world->setDebugDrawer(record.drawer.get());
    record.world->setGravity(ToBullet(config.gravity));
    InstallShapeCallbacks(record);
    record.bodyCount = 0;
    record.live = true;
    ApplyBulletSolverSettings(record);
    world = slot | (static_cast<uint32_t>(record.generation) << 16);
    return true;
}

void DestroyWorld(uint32_t world)
{
    BulletWorld* record = FindWorld(world);
    if (record == nullptr)
        return;
    ReleaseWorldJoints(world);
    // Its bodies go with it: their slots are freed and their ids stop resolving.
    std::vector<BulletBody>& bodies = BulletBodies();
    for (uint32_t slot = 1; slot < bodies.size(); ++slot)
    {
        BulletBody& body = bodies[slot];
        if (body.world != world)
            continue;
        record->world->removeRigidBody(body.rigid.get());
        ReleaseBodyShapes(static_cast<uint64_t>(slot) | (static_cast<uint64_t>(body.generation) << 32));
        body.rigid.reset();
        body.compound.reset();
        body.world = 0;
        body.generation = body.generation == 0xFFFFFFFFu ? 1 : body.generation + 1;
        FreeBulletBodySlots().push_back(slot);
    }
    record->world.reset();
    record->drawer.reset();
    record->solver.reset();
    record->broadphase.reset();
    record->dispatcher.reset();
    record->collisionConfiguration.reset();
    record->live = false;
    record->bodyCount = 0;
    record->generation = record->generation == 0xFFFFu ? 1 : static_cast<uint16_t>(record->generation + 1);
}

bool IsWorldValid(uint32_t world) { return FindWorld(world) != nullptr; }

int32_t GetBodyCount(uint32_t world)
{
    const BulletWorld* record = FindWorld(world);
    return record != nullptr ? record->bodyCount : 0;
}

void StepWorld(uint32_t world, float timeStep, int32_t substeps)
{
    BulletWorld* record = FindWorld(world);
    if (record == nullptr || !(timeStep > 0.0f))
        return;
    const int32_t count = std::max(substeps, 1);
    const btScalar substep = timeStep / static_cast<btScalar>(count);
    btContactSolverInfo& info = record->world->getSolverInfo();
    info.m_erp = BulletContactErp(record->config, substep);
    info.m_erp2 = info.m_erp;

    std::vector<BulletBody>& bodies = BulletBodies();
    btAlignedObjectArray<btRigidBody*>& moving = record->world->getNonStaticRigidBodies();
    const btScalar maxSpeed = record->config.maxLinearSpeed;
    BeginJointStep(world, substep);
    for (int32_t step = 0; step < count; ++step)
    {
        // Kinematic targets per substep: Bullet derives the body's velocity from the pose it is given
        // before each of its steps.
        const btScalar part = static_cast<btScalar>(step + 1) / static_cast<btScalar>(count);
        for (int i = 0; record->movingCount > 0 && i < moving.size(); ++i)
        {
            BulletBody& body = bodies[static_cast<uint32_t>(moving[i]->getUserIndex())];
            if (!body.moving)
                continue;
            btTransform pose;
            pose.setOrigin(body.moveStart.getOrigin().lerp(body.moveTarget.getOrigin(), part));
            pose.setRotation(body.moveStart.getRotation().slerp(body.moveTarget.getRotation(), part));
            body.rigid->setWorldTransform(pose);
        }
        // maxSubSteps 0: one Bullet step of exactly this length, no accumulator.
        record->world->stepSimulation(substep, 0, substep);
        SampleJointForces(world, substep);
        if (maxSpeed > 0)
            for (int i = 0; i < moving.size(); ++i)
            {
                btRigidBody* rigid = moving[i];
                const btVector3 velocity = rigid->getLinearVelocity();
                const btScalar speed = velocity.length();
                if (speed > maxSpeed)
                    rigid->setLinearVelocity(velocity * (maxSpeed / speed));
            }
    }
    // Arrived. The velocities Bullet derived stay readable; the body moves again only when given a new
    // target, since Bullet never integrates a kinematic body.
    for (int i = 0; record->movingCount > 0 && i < moving.size(); ++i)
        bodies[static_cast<uint32_t>(moving[i]->getUserIndex())].moving = false;
    record->movingCount = 0;
    FinishJointStep(world);
}

void PushWorldSettings(uint32_t world, const PhysicsWorldConfig& config)
{
    BulletWorld* record = FindWorld(world);
    if (record == nullptr)
        return;
    const int32_t running = record->config.runningWorkerCount;
    const bool sleepingChanged = record->config.enableSleeping != config.enableSleeping;
    const bool gravityChanged = !(record->config.gravity == config.gravity);
    const bool continuousChanged = record->config.enableContinuous != config.enableContinuous;
    record->config = config;
    record->config.runningWorkerCount = running; // never pushed
    record->world->setGravity(ToBullet(config.gravity));
    ApplyBulletSolverSettings(*record);
    if (!sleepingChanged && !gravityChanged && !continuousChanged)
        return;
    std::vector<BulletBody>& bodies = BulletBodies();
    for (uint32_t slot = 1; slot < bodies.size(); ++slot)
    {
        BulletBody& body = bodies[slot];
        if (body.world != world)
            continue;
        if (gravityChanged)
        {
            ApplyBulletGravity(body, *record);
            if (IsDynamicBulletBody(body))
                WakeBulletBody(body);
        }
        if (sleepingChanged)
            ApplyBulletSleeping(body, *record, false);
        if (continuousChanged)
            RefreshContinuous(body);
    }
}

bool CreateBody(uint32_t world, const BodyDescription& description, uint64_t& body)
{
    BulletWorld* worldRecord = FindWorld(world);
    if (worldRecord == nullptr)
        return false;
    std::vector<BulletBody>& bodies = BulletBodies();
    uint32_t slot = 0;
    if (!FreeBulletBodySlots().empty())
    {
        slot = FreeBulletBodySlots().back();
        FreeBulletBodySlots().pop_back();
    }
    else
    {
        if (bodies.size() >= 0xFFFFFFFFu)
            return false;
        slot = static_cast<uint32_t>(bodies.size());
        bodies.emplace_back();
    }
    BulletBody& record = bodies[slot];
    record.world = world;
    record.type = description.type > BodyTypeKinematic ? BodyTypeDynamic : description.type;
    record.mass = UsableBulletMass(description.mass);
    record.inertia = btVector3(0, 0, 0);
    record.principal = btTransform(btQuaternion::getIdentity(), UsableBulletCenter(description.massCenter));
    record.gravityScale = description.gravityScale;
    record.linearDamping = description.linearDamping;
    record.angularDamping = description.angularDamping;
    record.sleepThreshold = description.sleepThreshold;
    record.bullet = description.bullet;
    const bool locks[6] = {description.lockLinearX, description.lockLinearY, description.lockLinearZ,
                           description.lockAngularX, description.lockAngularY, description.lockAngularZ};
    std::copy(std::begin(locks), std::end(locks), record.locks);
    record.moving = false;
    record.userData = description.userData;
    record.compound = std::make_unique<btCompoundShape>();

    const btTransform pose = ObjectTransform(description.position, description.rotation) * record.principal;
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, record.compound.get(), btVector3(0, 0, 0));
    info.m_startWorldTransform = pose;
    record.rigid = std::make_unique<btRigidBody>(info);
    btRigidBody& rigid = *record.rigid;
    rigid.setUserIndex(static_cast<int>(slot));
    ApplyBulletMass(record);
    // Gravity is the body's own (world gravity x its scale), so the world never overwrites it.
    rigid.setFlags(rigid.getFlags() | BT_DISABLE_WORLD_GRAVITY);
    rigid.setDamping(BulletDampingOf(record.linearDamping), BulletDampingOf(record.angularDamping));
    rigid.setSleepingThresholds(record.sleepThreshold, record.sleepThreshold);
    ApplyBulletLocks(record);
    worldRecord->world->addRigidBody(&rigid, BulletAllFilter, BulletAllFilter);
    ApplyBulletGravity(record, *worldRecord);
    if (IsDynamicBulletBody(record))
    {
        rigid.setLinearVelocity(ToBullet(description.linearVelocity));
        rigid.setAngularVelocity(ToBullet(description.angularVelocity));
    }
    ApplyBulletSleeping(record, *worldRecord, false);
    RefreshContinuous(record);
    ++worldRecord->bodyCount;
    body = static_cast<uint64_t>(slot) | (static_cast<uint64_t>(record.generation) << 32);
    return true;
}

void DestroyBody(uint64_t body)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr)
        return;
    BulletWorld* world = FindWorld(record->world);
    ReleaseBodyJoints(body);
    world->world->removeRigidBody(record->rigid.get());
    --world->bodyCount;
    ReleaseBodyShapes(body);
    record->rigid.reset();
    record->compound.reset();
    record->world = 0;
    record->generation = record->generation == 0xFFFFFFFFu ? 1 : record->generation + 1;
    FreeBulletBodySlots().push_back(static_cast<uint32_t>(body));
}

bool IsBodyValid(uint64_t body) { return FindBody(body) != nullptr; }

void GetBodyTransform(uint64_t body, Vec3& position, Quat& rotation)
{
    const BulletBody* record = FindBody(body);
    if (record == nullptr)
        return;
    const btTransform pose = record->rigid->getWorldTransform() * record->principal.inverse();
    position = FromBullet(pose.getOrigin());
    rotation = FromBullet(pose.getRotation());
}

void SetBodyTransform(uint64_t body, const Vec3& position, const Quat& rotation)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr)
        return;
    const btTransform pose = ObjectTransform(position, rotation) * record->principal;
    // Both transforms: the interpolation one is what Bullet derives kinematic velocities from, and a
    // teleport must not read as motion.
    record->rigid->setWorldTransform(pose);
    record->rigid->setInterpolationWorldTransform(pose);
    record->moving = false;
    if (FindWorld(record->world) != nullptr)
        FindWorld(record->world)->world->updateSingleAabb(record->rigid.get());
    WakeBulletBody(*record);
}

void MoveKinematicBody(uint64_t body, const Vec3& position, const Quat& rotation, float timeStep)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr || !(timeStep > 0.0f))
        return;
    record->moveStart = record->rigid->getWorldTransform();
    record->moveTarget = ObjectTransform(position, rotation) * record->principal;
    if (!record->moving)
        ++FindWorld(record->world)->movingCount;
    record->moving = true;
    WakeBulletBody(*record);
}

Vec3 GetLinearVelocity(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? FromBullet(record->rigid->getLinearVelocity()) : Vec3{};
}

Vec3 GetAngularVelocity(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? FromBullet(record->rigid->getAngularVelocity()) : Vec3{};
}

void SetLinearVelocity(uint64_t body, const Vec3& velocity)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr)
        return;
    record->rigid->setLinearVelocity(ToBullet(velocity));
    WakeBulletBody(*record);
}

void SetAngularVelocity(uint64_t body, const Vec3& velocity)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr)
        return;
    record->rigid->setAngularVelocity(ToBullet(velocity));
    WakeBulletBody(*record);
}

Vec3 GetPointVelocity(uint64_t body, const Vec3& worldPoint)
{
    const BulletBody* record = FindBody(body);
    if (record == nullptr)
        return {};
    const btVector3 relative = ToBullet(worldPoint) - record->rigid->getCenterOfMassPosition();
    return FromBullet(record->rigid->getVelocityInLocalPoint(relative));
}

int32_t GetShapeCount(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? record->compound->getNumChildShapes() : 0;
}

bool IsAwake(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr && record->rigid->getActivationState() != ISLAND_SLEEPING;
}

void SetAwake(uint64_t body, bool awake)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr)
        return;
    if (awake)
    {
        WakeBulletBody(*record);
        return;
    }
    if (record->rigid->getActivationState() == DISABLE_DEACTIVATION)
        return; // kinematic, or sleeping is off in this world
    record->rigid->setLinearVelocity(btVector3(0, 0, 0));
    record->rigid->setAngularVelocity(btVector3(0, 0, 0));
    record->rigid->setActivationState(ISLAND_SLEEPING);
}

void SetBodyType(uint64_t body, uint8_t type)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr)
        return;
    BulletWorld* world = FindWorld(record->world);
    // Bullet files bodies as static or moving when they are added: a type change re-adds the body.
    world->world->removeRigidBody(record->rigid.get());
    record->type = type > BodyTypeKinematic ? BodyTypeDynamic : type;
    record->moving = false;
    ApplyBulletMass(*record);
    world->world->addRigidBody(record->rigid.get(), BulletAllFilter, BulletAllFilter);
    ApplyBulletGravity(*record, *world);
    if (record->type != BodyTypeDynamic)
    {
        record->rigid->setLinearVelocity(btVector3(0, 0, 0));
        record->rigid->setAngularVelocity(btVector3(0, 0, 0));
    }
    ApplyBulletSleeping(*record, *world, true);
    RefreshContinuous(*record);
    WakeBulletBody(*record);
}

uint8_t GetBodyType(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? record->type : BodyTypeStatic;
}

bool IsStaticType(uint8_t type) { return type == BodyTypeStatic; }

void SetMassProperties(uint64_t body, const MassSettings& settings)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr || !IsDynamicBulletBody(*record))
        return;
    // What the shapes alone give, at Bullet's unit density; zeros without shapes.
    btScalar shapeMass = 0;
    btVector3 shapeCenter(0, 0, 0);
    btMatrix3x3 shapeInertia(0, 0, 0, 0, 0, 0, 0, 0, 0);
    btCompoundShape& compound = *record->compound;
    if (settings.hasShapes && compound.getNumChildShapes() > 0)
    {
        // Children are stored in the principal frame; bring them to the object's frame first.
        std::vector<btScalar> masses(static_cast<size_t>(compound.getNumChildShapes()));
        for (int i = 0; i < compound.getNumChildShapes(); ++i)
        {
            const btScalar volume = BulletChildVolume(*compound.getChildShape(i));
            masses[static_cast<size_t>(i)] = volume;
            shapeMass += volume;
        }
        if (shapeMass > 0)
        {
            btTransform principalAxes;
            btVector3 principalInertia;
            compound.calculatePrincipalAxisTransform(masses.data(), principalAxes, principalInertia);
            const btTransform inObject = record->principal * principalAxes;
            shapeCenter = inObject.getOrigin();
            const btMatrix3x3 basis = inObject.getBasis();
            shapeInertia = basis.scaled(principalInertia) * basis.transpose();
        }
    }
    const btVector3 center = settings.automaticCenter ? shapeCenter : UsableBulletCenter(settings.centerOfMass);
    const btScalar mass = UsableBulletMass(settings.mass);
    btMatrix3x3 inertia(0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (settings.automaticInertia)
    {
        if (shapeMass > 0)
            inertia = shapeInertia * (mass / shapeMass);
    }
    else
    {
        const btMatrix3x3 rotation(UsableRotation(settings.inertiaRotation));
        const btVector3 moments(UsableBulletMoment(settings.inertiaDiagonal.x), UsableBulletMoment(settings.inertiaDiagonal.y),
                                UsableBulletMoment(settings.inertiaDiagonal.z));
        inertia = rotation.scaled(moments) * rotation.transpose();
    }
    // Bullet wants a diagonal inertia: its axes become the principal frame's rotation.
    btMatrix3x3 axes = btMatrix3x3::getIdentity();
    btMatrix3x3 diagonal = inertia;
    diagonal.diagonalize(axes, btScalar(0.00001), 20);
    btQuaternion axesRotation;
    axes.getRotation(axesRotation);
    const btTransform principal(axesRotation, center);

    // The object's pose stays where it is; the body's pose and the children move with the frame.
    const btTransform objectPose = record->rigid->getWorldTransform() * record->principal.inverse();
    const btTransform rebase = principal.inverse() * record->principal;
    for (int i = 0; i < compound.getNumChildShapes(); ++i)
        compound.updateChildTransform(i, rebase * compound.getChildTransform(i), false);
    compound.recalculateLocalAabb();
    record->principal = principal;
    record->mass = mass;
    record->inertia = btVector3(UsableBulletMoment(diagonal[0][0]), UsableBulletMoment(diagonal[1][1]),
                                UsableBulletMoment(diagonal[2][2]));
    const btTransform pose = objectPose * principal;
    record->rigid->setWorldTransform(pose);
    record->rigid->setInterpolationWorldTransform(pose);
    ApplyBulletMass(*record);
    RefreshContinuous(*record);
}

void SetBodyProperty(uint64_t body, uint8_t code, const std::array<float, 4>& value)
{
    BulletBody* record = FindBody(body);
    if (record == nullptr || code > static_cast<uint8_t>(BodyProperty::LockAngularZ))
        return;
    const float v = value[0];
    const bool on = v != 0.0f;
    switch (static_cast<BodyProperty>(code))
    {
    case BodyProperty::LinearDamping:
        record->linearDamping = v;
        record->rigid->setDamping(BulletDampingOf(record->linearDamping), BulletDampingOf(record->angularDamping));
        break;
    case BodyProperty::AngularDamping:
        record->angularDamping = v;
        record->rigid->setDamping(BulletDampingOf(record->linearDamping), BulletDampingOf(record->angularDamping));
        break;
    case BodyProperty::GravityScale:
        WakeBulletBody(*record);
        record->gravityScale = v;
        ApplyBulletGravity(*record, *FindWorld(record->world));
        break;
    case BodyProperty::SleepThreshold:
        record->sleepThreshold = v;
        record->rigid->setSleepingThresholds(v, v);
        break;
    case BodyProperty::Bullet:
        record->bullet = on;
        RefreshContinuous(*record);
        break;
    default:
        // Locks: the six are read, one replaced and all written back.
        WakeBulletBody(*record);
        record->locks[code - static_cast<uint8_t>(BodyProperty::LockLinearX)] = on;
        ApplyBulletLocks(*record);
        break;
    }
}

std::array<float, 4> GetBodyProperty(uint64_t body, uint8_t code)
{
    const BulletBody* record = FindBody(body);
    std::array<float, 4> result{0.0f, 0.0f, 0.0f, 0.0f};
    if (record == nullptr || code > static_cast<uint8_t>(BodyProperty::LockAngularZ))
        return result;
    switch (static_cast<BodyProperty>(code))
    {
    case BodyProperty::LinearDamping: result[0] = record->linearDamping; break;
    case BodyProperty::AngularDamping: result[0] = record->angularDamping; break;
    case BodyProperty::GravityScale: result[0] = record->gravityScale; break;
    case BodyProperty::SleepThreshold: result[0] = record->sleepThreshold; break;
    case BodyProperty::Bullet: result[0] = record->bullet ? 1.0f : 0.0f; break;
    default: result[0] = record->locks[code - static_cast<uint8_t>(BodyProperty::LockLinearX)] ? 1.0f : 0.0f; break;
    }
    return result;
}

float GetBodyInverseMass(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? record->rigid->getInvMass() : 0.0f;
}

std::array<Vec3, 3> GetBodyInertia(uint64_t body)
{
    std::array<Vec3, 3> rows{};
    const BulletBody* record = FindBody(body);
    if (record == nullptr || !IsDynamicBulletBody(*record))
        return rows;
    const btMatrix3x3& basis = record->principal.getBasis();
    const btMatrix3x3 inertia = basis.scaled(record->inertia) * basis.transpose();
    for (int r = 0; r < 3; ++r)
        rows[static_cast<size_t>(r)] = FromBullet(inertia[r]);
    return rows;
}

Vec3 GetBodyCenterOfMass(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? FromBullet(record->principal.getOrigin()) : Vec3{};
}

uint64_t GetBodyUserData(uint64_t body)
{
    const BulletBody* record = FindBody(body);
    return record != nullptr ? record->userData : 0;
}
} // namespace Quillfern::BackendBullet

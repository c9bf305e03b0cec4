// The physics world's fixed step over 1000 Rigidbodies against a bare Bullet world stepping the same
// bodies with the same substeps, in the same process. The bodies carry empty compound shapes (as the
// world's bodies do without colliders), so both sides pay for the same broadphase and integration; what
// the ratio shows is the world's own cost: settings and category checks, the pose exchange with the scene
// objects, the kinematic-target and speed-clamp passes. The "Shapes" pair gives every body a 1 m box and
// stands them on a floor, so contacts, the filter callbacks and the material callback are in the step.
// The "Raycast" pair: 10 000 Physics::Raycast calls against rayTest with Bullet's closest-hit callback on
// the same world of boxes.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Physics.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include "BulletInternal.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int PhysicsBenchBodies = 1000;
constexpr int PhysicsBenchSubsteps = 4;
constexpr float PhysicsBenchStep = 1.0f / 60.0f;

Vec3 PhysicsBenchSpot(int index)
{
    return {static_cast<float>(index % 32) * 2.0f, 100.0f + static_cast<float>(index / 32) * 2.0f, 0.0f};
}

// Where the bodies of the shapes benchmarks start: a grid of stacks two high, resting on the floor.
Vec3 PhysicsBenchRestingSpot(int index)
{
    return {static_cast<float>(index % 25) * 2.0f - 25.0f, 0.5f + static_cast<float>(index / 500),
            static_cast<float>((index / 25) % 20) * 2.0f - 20.0f};
}

// Our world of n bodies (with boxes and a floor when shaped); Bullet's caches warmed by a few steps.
uint64_t PhysicsBenchOurWorld(PhysicsSettings& settings, bool shaped)
{
    Log::Initialize(LogConfig{false, false, "", false});
    SceneSystem::Initialize();
    settings.substeps = PhysicsBenchSubsteps;
    PhysicsWorld& world = PhysicsWorld::Instance();
    world.Shutdown();
    world.Initialize(&settings);
    const uint64_t scene = SceneSystem::CreateScene("Bench");
    if (shaped)
    {
        SceneObject* floor = SceneObject::Resolve(SceneSystem::CreateObject("Floor", scene, 0));
        floor->SetLocalPosition({0.0f, -0.5f, 0.0f});
        static_cast<BoxCollider*>(Component::Resolve(floor->AddComponent(BoxCollider::StaticType())))
            ->SetSize({100.0f, 1.0f, 100.0f});
    }
    for (int i = 0; i < PhysicsBenchBodies; ++i)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Body", scene, 0));
        object->SetLocalPosition(shaped ? PhysicsBenchRestingSpot(i) : PhysicsBenchSpot(i));
        if (shaped)
            object->AddComponent(BoxCollider::StaticType());
        object->AddComponent(Rigidbody::StaticType());
    }
    // The first steps fill Bullet's caches; they are not what a running game pays.
    for (int i = 0; i < 3; ++i)
        world.Step(PhysicsBenchStep);
    return scene;
}

void PhysicsBenchEndOurWorld()
{
    SceneSystem::UnloadAllScenes();
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();
    SceneSystem::Terminate();
    PhysicsWorld::Instance().Shutdown();
    Log::Terminate();
}

void PhysicsStep_Ours(benchmark::State& state)
{
    PhysicsSettings settings;
    PhysicsBenchOurWorld(settings, false);
    PhysicsWorld& world = PhysicsWorld::Instance();
    for (auto _ : state)
        world.Step(PhysicsBenchStep);
    PhysicsBenchEndOurWorld();
}

void PhysicsStepShapes_Ours(benchmark::State& state)
{
    PhysicsSettings settings;
    // Sleeping off: the same bodies stay in the step on both sides for the whole run.
    settings.enableSleeping = false;
    PhysicsBenchOurWorld(settings, true);
    PhysicsWorld& world = PhysicsWorld::Instance();
    for (auto _ : state)
        world.Step(PhysicsBenchStep);
    PhysicsBenchEndOurWorld();
}

btDynamicsWorld* PhysicsBenchBulletWorld(uint32_t world) { return BackendBullet::FindWorld(world)->world.get(); }

Ray PhysicsBenchRay(int index)
{
    const Vec3 spot = PhysicsBenchRestingSpot(index % PhysicsBenchBodies);
    return {{spot.x + 0.1f, 10.0f, spot.z - 0.1f}, {0.0f, -1.0f, 0.0f}};
}

void PhysicsRaycast_Ours(benchmark::State& state)
{
    PhysicsSettings settings;
    PhysicsBenchOurWorld(settings, true);
    PhysicsHit hit;
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(Physics::Raycast(PhysicsBenchRay(i), hit, 20.0f, {}));
    PhysicsBenchEndOurWorld();
}

void PhysicsRaycast_Peer(benchmark::State& state)
{
    PhysicsSettings settings;
    PhysicsBenchOurWorld(settings, true);
    btDynamicsWorld* dynamics = PhysicsBenchBulletWorld(PhysicsWorld::Instance().GetWorld());
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
        {
            const Ray ray = PhysicsBenchRay(i);
            const btVector3 from(ray.origin.x, ray.origin.y, ray.origin.z);
            const btVector3 to = from + btVector3(ray.direction.x, ray.direction.y, ray.direction.z) * 20.0f;
            btCollisionWorld::ClosestRayResultCallback callback(from, to);
            dynamics->rayTest(from, to, callback);
            benchmark::DoNotOptimize(callback.hasHit());
        }
    PhysicsBenchEndOurWorld();
}

// A bare Bullet world with our allocator, stepped with the same substeps as ours.
struct PhysicsBenchPeerWorld
{
    PhysicsBenchPeerWorld()
    {
        BackendBullet::InstallHooks(); // the same allocator as ours
        configuration = std::make_unique<btDefaultCollisionConfiguration>();
        dispatcher = std::make_unique<btCollisionDispatcher>(configuration.get());
        broadphase = std::make_unique<btDbvtBroadphase>();
        solver = std::make_unique<btSequentialImpulseConstraintSolver>();
        dynamics = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                             configuration.get());
        dynamics->setGravity(btVector3(0.0f, -9.81f, 0.0f));
    }
    // Warms the caches as ours does, measures the steps, then takes the bodies out again.
    void Run(benchmark::State& state, std::vector<std::unique_ptr<btRigidBody>>& bodies)
    {
        const float substep = PhysicsBenchStep / PhysicsBenchSubsteps;
        for (int i = 0; i < 3 * PhysicsBenchSubsteps; ++i)
            dynamics->stepSimulation(substep, 0, substep);
        for (auto _ : state)
            for (int i = 0; i < PhysicsBenchSubsteps; ++i)
                dynamics->stepSimulation(substep, 0, substep);
        for (std::unique_ptr<btRigidBody>& body : bodies)
            dynamics->removeRigidBody(body.get());
    }

    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> dynamics;
};

void PhysicsStepShapes_Peer(benchmark::State& state)
{
    PhysicsBenchPeerWorld peer;
    btDiscreteDynamicsWorld* dynamics = peer.dynamics.get();
    // The same compound-of-one-box bodies our world builds.
    btBoxShape floorBox(btVector3(50.0f, 0.5f, 50.0f));
    btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
    box.setMargin(0.04f);
    std::vector<std::unique_ptr<btCompoundShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    const auto add = [&](btCollisionShape& child, float mass, const btVector3& at) {
        shapes.push_back(std::make_unique<btCompoundShape>());
        shapes.back()->addChildShape(btTransform::getIdentity(), &child);
        btVector3 inertia(0, 0, 0);
        if (mass > 0)
            child.calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shapes.back().get(), inertia);
        info.m_startWorldTransform.setOrigin(at);
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        dynamics->addRigidBody(bodies.back().get());
    };
    add(floorBox, 0.0f, btVector3(0.0f, -0.5f, 0.0f));
    for (int i = 0; i < PhysicsBenchBodies; ++i)
    {
        const Vec3 spot = PhysicsBenchRestingSpot(i);
        add(box, 1.0f, btVector3(spot.x, spot.y, spot.z));
    }
    peer.Run(state, bodies);
}

void PhysicsStep_Peer(benchmark::State& state)
{
    PhysicsBenchPeerWorld peer;
    btDiscreteDynamicsWorld* dynamics = peer.dynamics.get();
    std::vector<std::unique_ptr<btCompoundShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (int i = 0; i < PhysicsBenchBodies; ++i)
    {
        shapes.push_back(std::make_unique<btCompoundShape>());
        btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, shapes.back().get(), btVector3(0, 0, 0));
        const Vec3 spot = PhysicsBenchSpot(i);
        info.m_startWorldTransform.setOrigin(btVector3(spot.x, spot.y, spot.z));
        bodies.push_back(std::make_unique<btRigidBody>(info));
        dynamics->addRigidBody(bodies.back().get());
    }
    peer.Run(state, bodies);
}
} // namespace

BENCHMARK(PhysicsStep_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhysicsStep_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhysicsStepShapes_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhysicsStepShapes_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhysicsRaycast_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhysicsRaycast_Peer)->Unit(benchmark::kMicrosecond);

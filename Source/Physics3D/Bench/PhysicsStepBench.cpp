// The physics world's fixed step over 1000 Rigidbodies against a bare Bullet world stepping the same
// bodies with the same substeps, in the same process. The bodies carry empty compound shapes (as the
// world's bodies do without colliders), so both sides pay for the same broadphase and integration; what
// the ratio shows is the world's own cost: settings and category checks, the pose exchange with the scene
// objects, the kinematic-target and speed-clamp passes.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>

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

void PhysicsStep_Ours(benchmark::State& state)
{
    Log::Initialize(LogConfig{false, false, "", false});
    SceneSystem::Initialize();
    PhysicsSettings settings;
    settings.substeps = PhysicsBenchSubsteps;
    PhysicsWorld& world = PhysicsWorld::Instance();
    world.Shutdown();
    world.Initialize(&settings);
    const uint64_t scene = SceneSystem::CreateScene("Bench");
    for (int i = 0; i < PhysicsBenchBodies; ++i)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Body", scene, 0));
        object->SetLocalPosition(PhysicsBenchSpot(i));
        object->AddComponent(Rigidbody::StaticType());
    }
    // The first steps fill Bullet's caches; they are not what a running game pays.
    for (int i = 0; i < 3; ++i)
        world.Step(PhysicsBenchStep);
    for (auto _ : state)
        world.Step(PhysicsBenchStep);
    SceneSystem::UnloadAllScenes();
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();
    SceneSystem::Terminate();
    world.Shutdown();
    Log::Terminate();
}

void PhysicsStep_Peer(benchmark::State& state)
{
    BackendBullet::InstallHooks(); // the same allocator as ours
    auto configuration = std::make_unique<btDefaultCollisionConfiguration>();
    auto dispatcher = std::make_unique<btCollisionDispatcher>(configuration.get());
    auto broadphase = std::make_unique<btDbvtBroadphase>();
    auto solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    auto dynamics = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                              configuration.get());
    dynamics->setGravity(btVector3(0.0f, -9.81f, 0.0f));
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
    const float substep = PhysicsBenchStep / PhysicsBenchSubsteps;
    for (int i = 0; i < 3 * PhysicsBenchSubsteps; ++i)
        dynamics->stepSimulation(substep, 0, substep);
    for (auto _ : state)
        for (int i = 0; i < PhysicsBenchSubsteps; ++i)
            dynamics->stepSimulation(substep, 0, substep);
    for (std::unique_ptr<btRigidBody>& body : bodies)
        dynamics->removeRigidBody(body.get());
}
} // namespace

BENCHMARK(PhysicsStep_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(PhysicsStep_Peer)->Unit(benchmark::kMicrosecond);

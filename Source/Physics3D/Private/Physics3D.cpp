// The Physics module: declares the "Physics" settings category, hooks the physics world into FixedUpdate
// and Update, creates the Bullet world and makes the physics component types known.
#include <Quillfern/Physics3D/Physics3D.h>

#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/CharacterController.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Joint.h>
#include <Quillfern/Physics3D/PhysicsMaterial.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>
#include <Quillfern/Physics3D/Rigidbody.h>

namespace Quillfern
{
QF_REFLECT(PhysicsSettings)
{
    type.Constructible();
    type.TypeAttribute(Attr::SettingsCategory("Physics"));
    QF_FIELD(gravityX);
    QF_FIELD(gravityY);
    QF_FIELD(gravityZ);
    QF_FIELD(bounceThreshold);
    QF_FIELD(hitEventThreshold);
    QF_FIELD(contactHertz);
    QF_FIELD(contactDampingRatio);
    QF_FIELD(contactSpeed);
    QF_FIELD(maxLinearSpeed);
    QF_FIELD(enableSleeping);
    QF_FIELD(enableContinuous);
    QF_FIELD(substeps);
    QF_FIELD(workerCount);
    QF_FIELD(queriesHitTriggers);
    QF_FIELD(categories);
}

PhysicsSettings& DefaultPhysicsSettings()
{
    static PhysicsSettings defaults;
    return defaults;
}

namespace Physics3DImpl
{
void RegisterPackage(OwnerToken owner)
{
    PhysicsSettings* settings = Settings::DeclareCategory<PhysicsSettings>("Physics", SettingsScope::Project, true);
    if (settings == nullptr)
    {
        QF_LOG_ERROR("Physics", "couldn't register the {} settings category", "Physics");
        settings = &DefaultPhysicsSettings();
    }
    PhysicsWorld& world = PhysicsWorld::Instance();
    // Order 2: the step runs after the scene's FixedUpdate behaviours, the interpolation after its Update.
    FrameStages::Register(FrameStage::FixedUpdate, 2, &Physics3D::FixedUpdateCallback, &world, owner);
    FrameStages::Register(FrameStage::Update, 2, &Physics3D::UpdateCallback, &world, owner);
    const bool created = world.Initialize(settings);
    Rigidbody::StaticType();
    BoxCollider::StaticType();
    SphereCollider::StaticType();
    CapsuleCollider::StaticType();
    MeshCollider::StaticType();
    CharacterController::StaticType();
    HingeJoint::StaticType();
    PrismaticJoint::StaticType();
    CharacterJoint::StaticType();
    FixedJoint::StaticType();
    SpringJoint::StaticType();
    // ".physmat" files import as physics materials.
    if (!PhysicsMaterial::RegisterImporter(reinterpret_cast<uint64_t>(owner)))
        QF_LOG_ERROR("Physics", "couldn't register the {} importer: another importer holds the type or its extension",
                     ".physmat");
    const uint64_t bytes = BackendBullet::ByteCount();
    if (Log::Admits(LogLevel::Info))
        QF_LOG_INFO("Physics", "{} up: backend {}, world {}, {} island(s), {} worker(s), backend bytes {}", "Physics 3D",
                    BackendBullet::Name(), created ? "created" : "UNAVAILABLE", created ? 1 : 0,
                    world.config.runningWorkerCount, bytes);
}
} // namespace Physics3DImpl

namespace Physics3D
{
void RegisterPackage(OwnerToken owner) { Physics3DImpl::RegisterPackage(owner); }

void FixedUpdateCallback(void*, void* world) { static_cast<PhysicsWorld*>(world)->Step(Time::GetState()->deltaTime); }

void UpdateCallback(void*, void* world) { static_cast<PhysicsWorld*>(world)->Interpolate(Time::GetState()->fixedStepAlpha); }

void Teardown() { PhysicsWorld::Instance().Shutdown(); }
} // namespace Physics3D
} // namespace Quillfern

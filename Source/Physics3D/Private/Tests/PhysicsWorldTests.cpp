#include "PhysicsTestSupport.h"

#include "BulletInternal.h"

#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Physics3D.h>
#include <Quillfern/Testing/LogCapture.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

TEST(PhysicsWorkers, WorkerCountRule)
{
    struct Case
    {
        int32_t setting;
        uint32_t threads;
        int32_t expected;
    };
    const Case cases[] = {{0, 0, 1}, {0, 2, 1}, {0, 4, 3}, {0, 16, 8}, {-3, 6, 5}, {100, 4, 32}, {5, 64, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.setting << " on " << c.threads);
        EXPECT_EQ(ResolvePhysicsWorkerCount(c.setting, c.threads), c.expected);
    }
}

using PhysicsWorldTest = PhysicsSceneTest;

TEST_F(PhysicsWorldTest, DefaultsAndTheWorkerWarningOncePerChange)
{
    const PhysicsWorld& world = PhysicsWorld::Instance();
    EXPECT_EQ(world.config.gravity, (Vec3{0.0f, -9.81f, 0.0f}));
    EXPECT_EQ(world.vocabulary.hashes, (std::vector<uint64_t>{HashName("Default")}));
    EXPECT_EQ(world.config.runningWorkerCount, 1);
    EXPECT_EQ(Settings.substeps, 4);

    Testing::ScopedLogCapture capture;
    Settings.workerCount = 3;
    Steps(3);
    Settings.workerCount = 1; // the running count: nothing to restart for
    Steps(2);
    Settings.workerCount = 100;
    Steps(1);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{"workerCount resolves to 3 but the simulation runs on 1. Restart to apply it",
                                        "workerCount resolves to 32 but the simulation runs on 1. Restart to apply it"}));
    EXPECT_EQ(world.config.runningWorkerCount, 1);
}

TEST_F(PhysicsWorldTest, BodiesFallWithTheSettingsGravityAndSubsteps)
{
    struct Case
    {
        int32_t substeps;
        int simulated; // substeps per fixed step the library really ran
    };
    for (const Case c : {Case{4, 4}, Case{0, 1}, Case{-2, 1}})
    {
        SCOPED_TRACE(c.substeps);
        Settings.substeps = c.substeps;
        SceneObject& crate = MakeObject("Crate", {2.0f, 4.0f, 0.0f});
        AddRigidbody(crate);
        Steps(60);
        const Vec3 position = crate.GetWorldPosition();
        EXPECT_NEAR(position.y, EulerDropAfter(4.0f, -9.81f, 60 * c.simulated, 1.0f / (60.0f * c.simulated)), 1e-3f);
        EXPECT_EQ(position.x, 2.0f);
        SceneSystem::DestroyObject(crate.GetHandle());
        SceneSystem::FlushDestroyQueue();
    }

    // A gravity change reaches the next step.
    Settings.substeps = 4;
    SceneObject& ball = MakeObject("Ball");
    Rigidbody& rigidbody = AddRigidbody(ball);
    Settings.gravityY = 0.0f;
    Settings.gravityX = 6.0f;
    Steps(1);
    EXPECT_NEAR(rigidbody.GetLinearVelocity().x, 0.1f, 1e-5f);
    EXPECT_EQ(rigidbody.GetLinearVelocity().y, 0.0f);
}

TEST_F(PhysicsWorldTest, SettingsThatAreNotFiniteKeepTheLastValue)
{
    Testing::ScopedLogCapture capture;
    SceneObject& crate = MakeObject("Crate", {0.0f, 4.0f, 0.0f});
    Rigidbody& rigidbody = AddRigidbody(crate);
    Settings.gravityY = std::nanf("");
    Settings.maxLinearSpeed = INFINITY;
    Steps(3);
    // Still falling at -9.81 with finite poses; one WARN per setting, not one per step.
    EXPECT_NEAR(crate.GetWorldPosition().y, EulerDropAfter(4.0f, -9.81f, 12, 1.0f / 240.0f), 1e-4f);
    Settings.gravityY = -1.0f;
    rigidbody.SetLinearVelocity({});
    Steps(1);
    EXPECT_NEAR(rigidbody.GetLinearVelocity().y, -1.0f / 60.0f, 1e-5f);
    Settings.gravityY = -INFINITY;
    Steps(1);
    EXPECT_NEAR(rigidbody.GetLinearVelocity().y, -2.0f / 60.0f, 1e-5f);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{"Physics setting gravityY is nan, which is not finite. The world keeps -9.81",
                                        "Physics setting maxLinearSpeed is inf, which is not finite. The world keeps 400",
                                        "Physics setting gravityY is -inf, which is not finite. The world keeps -1"}));

    // A world created from such settings starts from the defaults.
    Settings.gravityY = std::nanf("");
    PhysicsWorld fresh;
    ASSERT_TRUE(fresh.Initialize(&Settings));
    EXPECT_EQ(fresh.config.gravity, (Vec3{0.0f, -9.81f, 0.0f}));
}

TEST_F(PhysicsWorldTest, PendingVelocitiesWaitForTheBody)
{
    SceneObject& object = MakeObject("Thrown");
    Rigidbody* rigidbody = static_cast<Rigidbody*>(SceneObject::CreateComponentInstance(Rigidbody::StaticType()));
    ASSERT_NE(rigidbody, nullptr);
    rigidbody->SetLinearVelocity({3.0f, 0.0f, 0.0f});
    rigidbody->SetAngularVelocity({0.0f, 1.0f, 0.0f});
    EXPECT_EQ(rigidbody->GetLinearVelocity(), (Vec3{3.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(rigidbody->IsSleeping());
    object.AttachComponent(Rigidbody::StaticType(), rigidbody);
    object.RunCreateCallbacks();
    ASSERT_NE(rigidbody->bodyId, 0u);
    EXPECT_EQ(rigidbody->pendingLinearVelocity, Vec3{});
    ExpectNearVec(rigidbody->GetLinearVelocity(), {3.0f, 0.0f, 0.0f});
    ExpectNearVec(rigidbody->GetAngularVelocity(), {0.0f, 1.0f, 0.0f});
    Steps(1);
    EXPECT_NEAR(object.GetWorldPosition().x, 3.0f / 60.0f, 1e-5f);
}

TEST_F(PhysicsWorldTest, NonFiniteVelocitiesAreRefusedAndThePoseStaysFinite)
{
    Testing::ScopedLogCapture capture;
    SceneObject& object = MakeObject("Thrown", {0.0f, 5.0f, 0.0f});
    Rigidbody& rigidbody = AddRigidbody(object);
    rigidbody.SetLinearVelocity({1.0f, 0.0f, 0.0f});
    rigidbody.SetLinearVelocity({std::nanf(""), 0.0f, 0.0f});
    rigidbody.SetAngularVelocity({0.0f, INFINITY, 0.0f});
    Steps(2);
    const Vec3 position = object.GetWorldPosition();
    EXPECT_NEAR(position.x, 2.0f / 60.0f, 1e-5f);
    EXPECT_TRUE(std::isfinite(position.y) && std::isfinite(object.GetWorldRotation().w));
    EXPECT_EQ(rigidbody.GetAngularVelocity(), Vec3{});

    // Without a body the pending velocity keeps its last usable value.
    rigidbody.SetEnabled(false);
    rigidbody.SetLinearVelocity({0.0f, 2.0f, 0.0f});
    rigidbody.SetLinearVelocity({0.0f, -INFINITY, 0.0f});
    EXPECT_EQ(rigidbody.pendingLinearVelocity, (Vec3{0.0f, 2.0f, 0.0f}));
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{
                  "SetLinearVelocity: 'Thrown' was given (nan, 0, 0), which is not finite. The body keeps its velocity",
                  "SetAngularVelocity: 'Thrown' was given (0, inf, 0), which is not finite. The body keeps its velocity",
                  "SetLinearVelocity: 'Thrown' was given (0, -inf, 0), which is not finite. The body keeps its velocity"}));
}

TEST_F(PhysicsWorldTest, RigidbodyDefaultsAndSettersReachTheBody)
{
    SceneObject& object = MakeObject("Crate");
    Rigidbody& rigidbody = AddRigidbody(object);
    EXPECT_EQ(rigidbody._mass, 1.0f);
    EXPECT_EQ(rigidbody._angularDamping, 0.05f);
    EXPECT_EQ(rigidbody._sleepThreshold, 0.05f);
    EXPECT_TRUE(rigidbody._useGravity && rigidbody._automaticCenterOfMass && rigidbody._automaticInertiaTensor);
    EXPECT_EQ(rigidbody._interpolation, RigidbodyInterpolation::None);
    EXPECT_EQ(rigidbody._collisionDetectionMode, RigidbodyCollisionDetection::Continuous);
    PhysicsWorld& world = PhysicsWorld::Instance();
    EXPECT_EQ(world.GetBodyType(rigidbody), BodyTypeDynamic);

    rigidbody.SetMass(2.0f);
    EXPECT_NEAR(world.GetBodyInverseMass(rigidbody), 0.5f, 1e-6f);
    rigidbody.SetAutomaticInertiaTensor(false);
    rigidbody.SetInertiaTensor({1.0f, 2.0f, 3.0f});
    rigidbody.SetInertiaTensorRotation(Quat::AngleAxis(90.0f, {0.0f, 1.0f, 0.0f}));
    const std::array<Vec3, 3> inertia = BackendBullet::GetBodyInertia(rigidbody.bodyId);
    ExpectNearVec(inertia[0], {3.0f, 0.0f, 0.0f});
    ExpectNearVec(inertia[1], {0.0f, 2.0f, 0.0f});
    ExpectNearVec(inertia[2], {0.0f, 0.0f, 1.0f});

    // Which setters wake a sleeping body.
    rigidbody.Sleep();
    ASSERT_TRUE(rigidbody.IsSleeping());
    rigidbody.SetLinearDamping(0.5f);
    EXPECT_TRUE(rigidbody.IsSleeping());
    EXPECT_EQ(world.GetBodyProperty(rigidbody, 0)[0], 0.5f);
    rigidbody.SetFreezeRotationY(true);
    EXPECT_FALSE(rigidbody.IsSleeping());
    EXPECT_EQ(world.GetBodyProperty(rigidbody, 9)[0], 1.0f);
    rigidbody.SetUseGravity(false);
    EXPECT_EQ(world.GetBodyProperty(rigidbody, 2)[0], 0.0f);
    rigidbody.SetIsKinematic(true);
    EXPECT_EQ(world.GetBodyType(rigidbody), BodyTypeKinematic);
    EXPECT_EQ(world.GetBodyProperty(rigidbody, 11), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST_F(PhysicsWorldTest, MovedObjectsTeleportAndKinematicOnesFollow)
{
    SceneObject& falling = MakeObject("Falling", {0.0f, 10.0f, 0.0f});
    Rigidbody& dynamic = AddRigidbody(falling);
    dynamic._interpolation = RigidbodyInterpolation::Interpolate;
    SceneObject& platform = MakeObject("Platform");
    Rigidbody& kinematic = AddRigidbody(platform);
    kinematic.SetIsKinematic(true);
    Steps(5);

    falling.SetWorldPosition({5.0f, 20.0f, 0.0f});
    platform.SetWorldPosition({1.0f, 0.0f, 0.0f});
    Steps(1);
    // The jump is history: the previous pose is the teleport target, not the old fall.
    ExpectNearVec(dynamic.previousPose.position, {5.0f, 20.0f, 0.0f}, 1e-6f);
    EXPECT_LT(dynamic.currentPose.position.y, 20.0f);
    EXPECT_EQ(falling.GetWorldPosition().x, 5.0f);
    // The kinematic body travels there over the step with the matching velocity.
    Vec3 position;
    Quat rotation;
    BackendBullet::GetBodyTransform(kinematic.bodyId, position, rotation);
    ExpectNearVec(position, {1.0f, 0.0f, 0.0f}, 1e-5f);
    EXPECT_NEAR(kinematic.GetLinearVelocity().x, 60.0f, 1e-2f);
    ExpectNearVec(platform.GetWorldPosition(), {1.0f, 0.0f, 0.0f}, 0.0f);
}

TEST_F(PhysicsWorldTest, AnObjectMovedToAPoseThatIsNotFiniteGoesBackToItsBody)
{
    Testing::ScopedLogCapture capture;
    SceneObject& falling = MakeObject("Falling", {0.0f, 4.0f, 0.0f});
    AddRigidbody(falling);
    SceneObject& platform = MakeObject("Platform", {1.0f, 0.0f, 0.0f});
    AddRigidbody(platform).SetIsKinematic(true);
    Steps(1);
    const Vec3 before = falling.GetWorldPosition();
    falling.SetWorldPosition({std::nanf(""), 0.0f, 0.0f});
    platform.SetWorldRotation({0.0f, INFINITY, 0.0f, 1.0f});
    Steps(1);
    EXPECT_LT(falling.GetWorldPosition().y, before.y);
    EXPECT_EQ(falling.GetWorldPosition().x, 0.0f);
    ExpectNearVec(platform.GetWorldPosition(), {1.0f, 0.0f, 0.0f}, 0.0f);
    EXPECT_EQ(platform.GetWorldRotation(), Quat::Identity());
    // The body is still simulated: it keeps falling from where it was.
    Steps(10);
    EXPECT_NEAR(falling.GetWorldPosition().y, EulerDropAfter(4.0f, -9.81f, 48, 1.0f / 240.0f), 1e-4f);
    // Game code that keeps doing it is told once per object.
    for (int i = 0; i < 5; ++i)
    {
        falling.SetWorldPosition({0.0f, INFINITY, 0.0f});
        Steps(1);
    }
    EXPECT_TRUE(std::isfinite(falling.GetWorldPosition().y));
    const std::vector<std::string> warnings = PhysicsLines(capture, LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "'Falling' was moved to a pose that is not finite (position (nan, 0, 0), rotation (0, 0, 0, 1)). "
                           "It goes back to its body's pose");
    EXPECT_EQ(warnings[1].rfind("'Platform' was moved to a pose that is not finite (position (1, 0, 0), rotation (", 0), 0u);
}

TEST_F(PhysicsWorldTest, InterpolationAndExtrapolationBetweenSteps)
{
    SceneObject& shown = MakeObject("Shown");
    Rigidbody& interpolated = AddRigidbody(shown);
    interpolated._interpolation = RigidbodyInterpolation::Interpolate;
    interpolated.SetUseGravity(false);
    SceneObject& ahead = MakeObject("Ahead");
    Rigidbody& extrapolated = AddRigidbody(ahead);
    extrapolated._interpolation = RigidbodyInterpolation::Extrapolate;
    extrapolated.SetUseGravity(false);
    SceneObject& plain = MakeObject("Plain", {0.0f, 7.0f, 0.0f});
    AddRigidbody(plain).SetUseGravity(false);
    Steps(1); // counts the interpolated bodies

    interpolated.previousPose = {{0.0f, 0.0f, 0.0f}, Quat::Identity()};
    interpolated.currentPose = {{4.0f, 0.0f, 0.0f}, Quat::AngleAxis(90.0f, {0.0f, 1.0f, 0.0f})};
    extrapolated.currentPose = {{1.0f, 0.0f, 0.0f}, Quat::Identity()};
    extrapolated.SetLinearVelocity({6.0f, 0.0f, 0.0f});
    extrapolated.SetAngularVelocity({0.0f, 0.0f, 0.0f});
    const float step = Time::GetState()->fixedDeltaTime;

    PhysicsWorld::Instance().Interpolate(0.25f);
    ExpectNearVec(shown.GetWorldPosition(), {1.0f, 0.0f, 0.0f}, 1e-6f);
    EXPECT_NEAR(std::fabs(Quat::Dot(shown.GetWorldRotation(), Quat::AngleAxis(22.5f, {0.0f, 1.0f, 0.0f}))), 1.0f, 1e-5f);
    ExpectNearVec(ahead.GetWorldPosition(), {1.0f + 6.0f * step * 0.25f, 0.0f, 0.0f}, 1e-5f);
    EXPECT_EQ(interpolated.appliedPose.position, shown.GetWorldPosition());

    PhysicsWorld::Instance().Interpolate(1.5f);
    ExpectNearVec(shown.GetWorldPosition(), {4.0f, 0.0f, 0.0f}, 1e-6f); // clamped to the current pose
    ExpectNearVec(ahead.GetWorldPosition(), {1.0f + 6.0f * step * 1.5f, 0.0f, 0.0f}, 1e-5f);
    // A spinning body turns ahead by w * t.
    extrapolated.SetAngularVelocity({0.0f, 0.6f, 0.0f});
    PhysicsWorld::Instance().Interpolate(1.0f);
    const Quat turned = ahead.GetWorldRotation();
    EXPECT_NEAR(turned.y, std::sin(0.5f * 0.6f * step), 1e-5f);
    // Bodies without interpolation are never touched.
    EXPECT_EQ(plain.GetWorldPosition(), (Vec3{0.0f, 7.0f, 0.0f}));
}

TEST_F(PhysicsWorldTest, ASleepingBodyHoldsStillBetweenSteps)
{
    SceneObject& object = MakeObject("Sleeper", {0.0f, 3.0f, 0.0f});
    Rigidbody& rigidbody = AddRigidbody(object);
    rigidbody._interpolation = RigidbodyInterpolation::Interpolate;
    Steps(10);
    ASSERT_NE(rigidbody.previousPose.position, rigidbody.currentPose.position);
    rigidbody.Sleep();
    Steps(1);
    PhysicsWorld::Instance().Interpolate(0.25f);
    const Vec3 early = object.GetWorldPosition();
    PhysicsWorld::Instance().Interpolate(0.75f);
    EXPECT_EQ(object.GetWorldPosition(), early);
    EXPECT_EQ(early, rigidbody.currentPose.position);
}

TEST_F(PhysicsWorldTest, RegistrationWithoutWorldIsolatedScenesAndADrainedWorld)
{
    PhysicsWorld& world = PhysicsWorld::Instance();
    // An isolated scene registers nothing.
    const uint64_t isolated = SceneSystem::CreateIsolatedScene("Preview");
    AddRigidbody(MakeObject("Preview", {}, isolated));
    EXPECT_TRUE(world.bodies.empty());

    SceneObject& first = MakeObject("First");
    Rigidbody& rigidbody = AddRigidbody(first);
    const uint32_t firstWorld = world.GetWorld();
    EXPECT_EQ(BackendBullet::GetBodyCount(firstWorld), 1);
    rigidbody.SetEnabled(false);
    EXPECT_TRUE(world.bodies.empty());
    EXPECT_EQ(rigidbody.bodyId, 0u);
    // Everything removed: the next body lands in a fresh Bullet world.
    AddRigidbody(MakeObject("Second"));
    EXPECT_NE(world.GetWorld(), firstWorld);
    EXPECT_FALSE(BackendBullet::IsWorldValid(firstWorld));
    EXPECT_EQ(BackendBullet::GetBodyCount(world.GetWorld()), 1);

    // Before the world exists a Rigidbody is listed without a body, and nothing is simulated.
    world.Shutdown();
    SceneObject& early = MakeObject("Early", {0.0f, 1.0f, 0.0f});
    Rigidbody& waiting = AddRigidbody(early);
    EXPECT_EQ(waiting.bodyId, 0u);
    EXPECT_EQ(world.bodies.size(), 1u);
    Steps(3);
    EXPECT_EQ(early.GetWorldPosition().y, 1.0f);

    // Shut down and brought up again, twice: the new world simulates as the first one did.
    for (int i = 0; i < 2; ++i)
    {
        world.Shutdown();
        ASSERT_TRUE(world.Initialize(&Settings));
    }
    SceneObject& again = MakeObject("Again", {0.0f, 4.0f, 0.0f});
    AddRigidbody(again);
    Steps(60);
    EXPECT_NEAR(again.GetWorldPosition().y, EulerDropAfter(4.0f, -9.81f, 240, 1.0f / 240.0f), 1e-3f);
    EXPECT_EQ(BackendBullet::GetBodyCount(world.GetWorld()), 1);
}

TEST_F(PhysicsWorldTest, ModuleRegistrationLogsTheUpLine)
{
    PhysicsWorld::Instance().Shutdown();
    ASSERT_TRUE(Settings::Initialize(SettingsPaths{}));
    Testing::ScopedLogCapture capture;
    const int owner = 0;
    Physics3D::RegisterPackage(&owner);
    const std::vector<std::string> lines = PhysicsLines(capture, LogLevel::Info);
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "Physics 3D up: backend built-in, world created, 1 island(s), 1 worker(s), backend bytes ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(std::stoull(lines[0].substr(prefix.size())), 0u);
    EXPECT_NE(Settings::FindCategory("Physics"), nullptr);
    EXPECT_EQ(FrameStages::Unregister(&owner), 2u);
    Settings::Terminate();
}

TEST_F(PhysicsWorldTest, FindRigidbodyForWalksUpToTheNearestBody)
{
    SceneObject& cart = MakeObject("Cart");
    Rigidbody& carried = AddRigidbody(cart);
    SceneObject& wheel = *SceneObject::Resolve(SceneSystem::CreateObject("Wheel", Level, cart.GetHandle()));
    SceneObject& hub = *SceneObject::Resolve(SceneSystem::CreateObject("Hub", Level, wheel.GetHandle()));
    Rigidbody& own = AddRigidbody(hub);
    PhysicsWorld& world = PhysicsWorld::Instance();
    EXPECT_EQ(world.FindRigidbodyFor(own), &own);
    // A Rigidbody without a body is passed over for the parent's.
    own.SetEnabled(false);
    EXPECT_EQ(world.FindRigidbodyFor(own), &carried);
    carried.Destroy(); // queued for destruction: no longer found
    EXPECT_EQ(world.FindRigidbodyFor(own), nullptr);
}

TEST_F(PhysicsWorldTest, RefusalsByTheBackendAreErrorsThatLeaveTheRestRunning)
{
    PhysicsWorld& world = PhysicsWorld::Instance();
    Testing::ScopedLogCapture capture;
    // A body the backend refuses: listed without one.
    BackendBullet::DestroyWorld(world.GetWorld());
    SceneObject& crate = MakeObject("Crate", {0.0f, 2.0f, 0.0f});
    Rigidbody& refused = AddRigidbody(crate);
    EXPECT_EQ(refused.bodyId, 0u);
    EXPECT_EQ(world.bodies.size(), 1u);
    Steps(2);
    EXPECT_EQ(crate.GetWorldPosition().y, 2.0f);

    // A drained world that cannot be recreated turns physics off.
    refused.SetEnabled(false);
    BackendBullet::RefuseWorldCreation() = true;
    AddRigidbody(MakeObject("Late"));
    EXPECT_EQ(world.worldCount, 0u);

    // No world at start-up: the module still registers and says so.
    world.Shutdown();
    ASSERT_TRUE(Settings::Initialize(SettingsPaths{}));
    const int owner = 0;
    Physics3D::RegisterPackage(&owner);
    BackendBullet::RefuseWorldCreation() = false;
    EXPECT_FALSE(world.HasWorld());
    std::vector<std::string> errors;
    std::string upLine;
    for (const Testing::CapturedLogRecord& record : capture.Take())
    {
        if (record.Category == "Physics" && record.Level == LogLevel::Error)
            errors.push_back(record.Message);
        if (record.Category == "Physics" && record.Level == LogLevel::Info)
            upLine = record.Message;
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"the built-in backend couldn't create a body for 'Crate'",
                                                "the built-in backend couldn't recreate a drained world",
                                                "the built-in backend couldn't create a world"}));
    EXPECT_EQ(upLine.rfind("Physics 3D up: backend built-in, world UNAVAILABLE, 0 island(s), 1 worker(s), backend bytes ", 0),
              0u);
    FrameStages::Unregister(&owner);
    Settings::Terminate();
}

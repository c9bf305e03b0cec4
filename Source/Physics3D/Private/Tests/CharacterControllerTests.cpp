#include "PhysicsTestSupport.h"

#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/CharacterController.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Physics.h>
#include <Quillfern/Physics3D/PhysicsListener.h>

#include <cmath>
#include <string>
#include <vector>

namespace Quillfern
{
// Counts controller hits and trigger reports.
class ControllerTestListener : public Component, public PhysicsListener
{
    QF_REFLECTED(ControllerTestListener, Component)
public:
    void OnControllerHit(const ControllerHitReport& report) override { Hits.push_back(report); }
    void OnTriggerBegin(uint64_t) override { ++TriggerBegins; }
    std::vector<ControllerHitReport> Hits;
    int TriggerBegins = 0;
};
QF_REFLECT(ControllerTestListener) { type.Creatable(); }
} // namespace Quillfern

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
class CharacterControllerTest : public PhysicsSceneTest
{
protected:
    // A static 20 x 1 x 20 floor whose top is at y 0.
    void AddFloor() { Add<BoxCollider>(MakeObject("Floor", {0.0f, -0.5f, 0.0f})).SetSize({20.0f, 1.0f, 20.0f}); }
    void AddBox(const char* name, const Vec3& position, const Vec3& size, const Quat& rotation = Quat::Identity())
    {
        SceneObject& object = MakeObject(name, position);
        object.SetLocalRotation(rotation);
        Add<BoxCollider>(object).SetSize(size);
    }
    CharacterController& AddWalker(const Vec3& position)
    {
        SceneObject& walker = MakeObject("Walker", position);
        return Add<CharacterController>(walker);
    }
    static SceneObject& ObjectOf(const Component& component) { return *SceneObject::Resolve(component.GetObject()); }
    // Lets the walker settle onto what is below it.
    static uint8_t Settle(CharacterController& walker)
    {
        uint8_t flags = 0;
        for (int i = 0; i < 5; ++i)
            flags = walker.Move({0.0f, -0.2f, 0.0f});
        return flags;
    }
};

TEST_F(CharacterControllerTest, DefaultsAndTheScaledCapsule)
{
    CharacterController controller;
    EXPECT_EQ(controller._slopeLimit, 45.0f);
    EXPECT_EQ(controller._stepOffset, 0.3f);
    EXPECT_EQ(controller._skinWidth, 0.08f);
    EXPECT_EQ(controller._radius, 0.5f);
    EXPECT_EQ(controller._height, 2.0f);
    ShapeDescription shape;
    ASSERT_TRUE(controller.DescribeShape({2.0f, 1.0f, 1.0f}, shape));
    EXPECT_FLOAT_EQ(shape.radius, 1.0f);
    ExpectNearVec(shape.capsulePoints[0], {0.0f, 0.0f, 0.0f});
    ExpectNearVec(shape.capsulePoints[1], {0.0f, 0.0f, 0.0f});
    controller._radius = 0.0f;
    EXPECT_FALSE(controller.DescribeShape({1.0f, 1.0f, 1.0f}, shape));
}

TEST_F(CharacterControllerTest, MoverPlanesPointTowardsTheMoverWithMinusTheSeparation)
{
    AddFloor();
    MoverCapsule capsule;
    capsule.points[0] = {0.0f, -0.5f, 0.0f};
    capsule.points[1] = {0.0f, 0.5f, 0.0f};
    capsule.radius = 0.5f;
    struct Collected
    {
        std::vector<BackendBullet::MoverPlane> planes;
    } collected;
    auto collect = [](void* user, const BackendBullet::MoverPlane& plane) {
        static_cast<Collected*>(user)->planes.push_back(plane);
    };
    // The capsule's bottom 0.01 above the floor, then 0.01 into it.
    for (const float gap : {0.01f, -0.01f})
    {
        collected.planes.clear();
        BackendBullet::CollideMover(PhysicsWorld::Instance().GetWorld(), {0.0f, 1.0f + gap, 0.0f}, capsule, {1, ~0ull, 0},
                                    0, collect, &collected);
        ASSERT_FALSE(collected.planes.empty()) << gap;
        EXPECT_NEAR(collected.planes[0].normal.y, 1.0f, 1e-3f);
        EXPECT_NEAR(collected.planes[0].offset, -gap, 2e-3f);
    }
    // Nothing further than the contact distance.
    collected.planes.clear();
    BackendBullet::CollideMover(PhysicsWorld::Instance().GetWorld(), {0.0f, 1.5f, 0.0f}, capsule, {1, ~0ull, 0}, 0,
                                collect, &collected);
    EXPECT_TRUE(collected.planes.empty());
}

TEST_F(CharacterControllerTest, LandsOnAFloorAndSlidesAlongAWall)
{
    AddFloor();
    AddBox("Wall", {2.0f, 1.5f, 0.0f}, {1.0f, 3.0f, 10.0f});
    CharacterController& walker = AddWalker({0.0f, 1.3f, 0.0f});
    ControllerTestListener& listener = Add<ControllerTestListener>(ObjectOf(walker));
    EXPECT_EQ(walker.Move({0.0f, 0.0f, 0.0f}), CollisionFlags::None);
    ExpectNearVec(ObjectOf(walker).GetWorldPosition(), {0.0f, 1.3f, 0.0f});

    EXPECT_EQ(Settle(walker), CollisionFlags::Below);
    EXPECT_NEAR(ObjectOf(walker).GetWorldPosition().y, 1.08f, 0.02f);
    ASSERT_FALSE(listener.Hits.empty());
    EXPECT_EQ(SceneObject::Resolve(listener.Hits.back().object)->name, "Floor");
    EXPECT_GT(listener.Hits.back().normal.y, 0.9f);

    // Diagonally into the wall: stopped in x, free in z.
    uint8_t flags = 0;
    for (int i = 0; i < 20; ++i)
        flags = walker.Move({0.2f, -0.01f, 0.2f});
    EXPECT_NE(flags & CollisionFlags::Sides, 0);
    const Vec3 at = ObjectOf(walker).GetWorldPosition();
    EXPECT_NEAR(at.x, 2.0f - 0.5f - 0.58f, 0.03f);
    EXPECT_NEAR(at.z, 4.0f, 0.05f);
}

TEST_F(CharacterControllerTest, ClimbsAStepOnlyWhenGrounded)
{
    // One move of 0.8 towards a 0.25 step whose face is 0.2 ahead of the capsule's skin.
    for (const bool grounded : {true, false})
    {
        SCOPED_TRACE(grounded);
        AddFloor();
        AddBox("Step", {2.0f, 0.125f, 0.0f}, {2.0f, 0.25f, 4.0f});
        CharacterController& walker = AddWalker({0.3f, 1.1f, 0.0f});
        if (grounded)
            Settle(walker);
        walker.Move({0.8f, 0.0f, 0.0f});
        const Vec3 at = ObjectOf(walker).GetWorldPosition();
        if (grounded)
        {
            EXPECT_NEAR(at.x, 1.1f, 0.02f);
            EXPECT_NEAR(at.y, 1.08f + 0.25f, 0.03f);
        }
        else
        {
            EXPECT_LT(at.x, 0.6f);
            EXPECT_NEAR(at.y, 1.1f, 1e-3f);
        }
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        Level = SceneSystem::CreateScene("Level");
    }
}

TEST_F(CharacterControllerTest, AGroundedWalkerClimbsALowStep)
{
    AddFloor();
    AddBox("Step", {2.0f, 0.125f, 0.0f}, {2.0f, 0.25f, 4.0f});
    CharacterController& walker = AddWalker({0.0f, 1.1f, 0.0f});
    Settle(walker);
    for (int i = 0; i < 15; ++i)
        walker.Move({0.1f, -0.05f, 0.0f});
    const Vec3 at = ObjectOf(walker).GetWorldPosition();
    EXPECT_GT(at.x, 1.2f);
    EXPECT_NEAR(at.y, 1.08f + 0.25f, 0.03f);
    EXPECT_NE(walker.collisionFlags & CollisionFlags::Below, 0);
}

TEST_F(CharacterControllerTest, ASlopeSteeperThanTheLimitIsNotWalkableButStillBelow)
{
    AddFloor();
    // A 50 degree ramp rising towards +x, its foot near x = 1.
    AddBox("Ramp", {3.0f, 0.0f, 0.0f}, {4.0f, 0.2f, 4.0f}, Quat::AngleAxis(50.0f, {0.0f, 0.0f, 1.0f}));
    CharacterController& walker = AddWalker({0.0f, 1.1f, 0.0f});
    Settle(walker);
    uint8_t any = 0;
    for (int i = 0; i < 30; ++i)
        any |= walker.Move({0.1f, -0.05f, 0.0f});
    EXPECT_NE(any & CollisionFlags::Below, 0);
    // It does not walk up the ramp.
    EXPECT_LT(ObjectOf(walker).GetWorldPosition().y, 1.08f + 0.5f);
}

TEST_F(CharacterControllerTest, APlatformCarriesAndTurnsItsRiderEvenBelowTheMinimumMove)
{
    SceneObject& platform = MakeObject("Platform", {0.0f, -0.25f, 0.0f});
    Add<BoxCollider>(platform).SetSize({10.0f, 0.5f, 10.0f});
    Rigidbody& carrier = AddRigidbody(platform);
    carrier.SetIsKinematic(true);
    carrier._carryRiders = true;
    CharacterController& walker = AddWalker({2.0f, 1.1f, 0.0f});
    walker._minMoveDistance = 0.01f;
    Settle(walker);
    const Vec3 before = ObjectOf(walker).GetWorldPosition();
    ASSERT_NE(walker.platform, 0u);

    // The platform moves 1 unit along x and turns 90 degrees about y.
    platform.SetLocalPosition({1.0f, -0.25f, 0.0f});
    platform.SetLocalRotation(Quat::AngleAxis(90.0f, {0.0f, 1.0f, 0.0f}));
    walker.Move({0.004f, 0.0f, 0.0f});
    const Vec3 after = ObjectOf(walker).GetWorldPosition();
    const Vec3 expected = Vec3{1.0f, 0.0f, 0.0f} + Quat::Rotate(Quat::AngleAxis(90.0f, {0.0f, 1.0f, 0.0f}),
                                                                 Vec3{before.x, 0.0f, before.z});
    EXPECT_NEAR(after.x, expected.x, 0.02f);
    EXPECT_NEAR(after.z, expected.z, 0.02f);
    const Vec3 facing = Quat::Rotate(ObjectOf(walker).GetWorldRotation(), {1.0f, 0.0f, 0.0f});
    EXPECT_NEAR(facing.z, -1.0f, 1e-3f);

    // Disabling and enabling forgets the platform and the last position.
    walker.SetEnabled(false);
    walker.SetEnabled(true);
    EXPECT_EQ(walker.platform, 0u);
    EXPECT_FALSE(walker.lastPositionValid);
    Settle(walker);
    ASSERT_NE(walker.platform, 0u);

    // Without _carryRiders it stays.
    carrier._carryRiders = false;
    Settle(walker);
    const Vec3 resting = ObjectOf(walker).GetWorldPosition();
    platform.SetLocalPosition({2.0f, -0.25f, 0.0f});
    walker.Move({0.0f, 0.0f, 0.0f});
    ExpectNearVec(ObjectOf(walker).GetWorldPosition(), resting, 1e-3f);
}

TEST_F(CharacterControllerTest, SimpleMoveIgnoresUpwardVelocity)
{
    AddFloor();
    CharacterController& walker = AddWalker({0.0f, 3.0f, 0.0f});
    const float start = ObjectOf(walker).GetWorldPosition().y;
    const float previousDelta = Time::GetState()->deltaTime;
    Time::GetState()->deltaTime = 1.0f / 60.0f;
    walker.SimpleMove({0.0f, 5.0f, 0.0f});
    EXPECT_LT(ObjectOf(walker).GetWorldPosition().y, start);
    bool grounded = false;
    for (int i = 0; i < 200 && !grounded; ++i)
        grounded = walker.SimpleMove({0.0f, 5.0f, 0.0f});
    Time::GetState()->deltaTime = previousDelta;
    EXPECT_TRUE(grounded);
}

TEST_F(CharacterControllerTest, MotionsThatAreNotFiniteAreRefusedAndTheControllerKeepsWorking)
{
    AddFloor();
    CharacterController& walker = AddWalker({0.0f, 1.2f, 0.0f});
    ASSERT_NE(Settle(walker) & CollisionFlags::Below, 0);
    SceneObject& object = ObjectOf(walker);
    const Vec3 before = object.GetWorldPosition();
    const Vec3 fall = walker.fallVelocity;
    const float previousDelta = Time::GetState()->deltaTime;
    Time::GetState()->deltaTime = 1.0f / 60.0f;
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(walker.Move({INFINITY, 0.0f, 0.0f}), 0);
    EXPECT_EQ(walker.Move({0.0f, std::nanf(""), 0.0f}), 0);
    EXPECT_FALSE(walker.SimpleMove({0.0f, 0.0f, -INFINITY}));
    // Finite, but past what a sweep holds: through the floor, or two of them past the largest float.
    EXPECT_EQ(walker.Move({0.0f, -1e8f, 0.0f}), 0);
    EXPECT_EQ(walker.Move({3e38f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(walker.Move({3e38f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{
                  "Move: 'Walker' was given (inf, 0, 0), which is not finite. The controller stays where it is",
                  "Move: 'Walker' was given (0, nan, 0), which is not finite. The controller stays where it is",
                  "SimpleMove: 'Walker' was given (0, 0, -inf), which is not finite. The controller stays where it is",
                  "Move: 'Walker' was given (0, -100000000, 0), which reaches past 100000 m. The controller stays where it is",
                  "Move: 'Walker' was given (3e+38, 0, 0), which reaches past 100000 m. The controller stays where it is",
                  "Move: 'Walker' was given (3e+38, 0, 0), which reaches past 100000 m. The controller stays where it is"}));
    EXPECT_EQ(object.GetWorldPosition(), before);
    EXPECT_EQ(walker.fallVelocity, fall);
    // Its body is still in the simulation: it walks on and meets what is in its way.
    EXPECT_NE(walker.Move({1.0f, -0.1f, 0.0f}) & CollisionFlags::Below, 0);
    EXPECT_NEAR(object.GetWorldPosition().x, before.x + 1.0f, 1e-3f);
    PhysicsHit hit;
    EXPECT_TRUE(Physics::Raycast({{before.x + 1.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 10.0f, {}));
    EXPECT_EQ(hit.collider, walker.GetHandle());
    Time::GetState()->deltaTime = previousDelta;
}

TEST_F(CharacterControllerTest, ColliderSettersKeepTheShapeOnTheControllersBody)
{
    CharacterController& walker = AddWalker({0.0f, 1.1f, 0.0f});
    ASSERT_NE(walker.shapeId, 0u);
    walker.SetIsTrigger(true);
    EXPECT_NE(walker.shapeId, 0u);
    EXPECT_EQ(walker.bodyId, walker.controllerBodyId);
    EXPECT_EQ(BackendBullet::GetShapeBody(walker.shapeId), walker.controllerBodyId);
    walker.SetRadius(0.25f);
    EXPECT_EQ(BackendBullet::GetShapeBody(walker.shapeId), walker.controllerBodyId);
    walker.SetCollisionEnabled(false);
    EXPECT_EQ(walker.shapeId, 0u);
    walker.SetCollisionEnabled(true);
    EXPECT_EQ(BackendBullet::GetShapeBody(walker.shapeId), walker.controllerBodyId);
    EXPECT_TRUE(PhysicsWorld::Instance().staticBodies.empty());
}

TEST_F(CharacterControllerTest, MessagesOfTheLifecycle)
{
    AddFloor();
    Testing::ScopedLogCapture capture;
    CharacterController& walker = AddWalker({0.0f, 1.1f, 0.0f});
    walker._stepOffset = 3.0f;
    walker.SetEnabled(false);
    walker.SetEnabled(true);
    walker._stepOffset = 0.3f;
    walker._radius = 0.0f;
    walker.SetEnabled(false);
    walker.SetEnabled(true);
    PhysicsWorld::Instance().UnregisterController(walker);
    walker.Move({1.0f, 0.0f, 0.0f});
    walker.Move({1.0f, 0.0f, 0.0f});
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{
                  "'Walker' has a CharacterController step offset (3) above its height (2). Lower the step offset",
                  "'Walker' has a CharacterController with no usable geometry",
                  "'Walker' called Move on a CharacterController outside the simulation (ignored)"}));
}

TEST_F(CharacterControllerTest, ABackendThatRefusesItsBodyOrShapeIsAnError)
{
    // The bridge refuses a body in a world it doesn't know and a shape on a body it doesn't know.
    PhysicsWorld& world = PhysicsWorld::Instance();
    Testing::ScopedLogCapture capture;
    const uint32_t live = world.worlds[0];
    world.worlds[0] = live + 1000;
    CharacterController& walker = AddWalker({0.0f, 1.1f, 0.0f});
    world.worlds[0] = live;
    EXPECT_EQ(walker.controllerBodyId, 0u);
    EXPECT_EQ(walker.Move({1.0f, 0.0f, 0.0f}), 0u);
    walker.SetEnabled(false);
    walker.SetEnabled(true);
    ASSERT_NE(walker.controllerBodyId, 0u);
    walker.SetCollisionEnabled(false);
    const uint64_t body = walker.controllerBodyId;
    walker.controllerBodyId = body + (uint64_t{1} << 40);
    walker.SetCollisionEnabled(true);
    EXPECT_EQ(walker.shapeId, 0u);
    walker.controllerBodyId = body;
    const std::string name = BackendBullet::Name();
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Category == "Physics" && record.Level >= LogLevel::Warn)
            lines.push_back(record.Message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "the " + name + " backend couldn't create a body for 'Walker'",
                         "'Walker' called Move on a CharacterController outside the simulation (ignored)",
                         "the " + name + " backend couldn't create a collider shape for 'Walker'"}));
}

TEST_F(CharacterControllerTest, AControllerTouchingATriggerIsReported)
{
    SceneObject& sensor = MakeObject("Sensor", {0.0f, 0.0f, 0.0f});
    BoxCollider& box = Add<BoxCollider>(sensor);
    box.SetSize({2.0f, 2.0f, 2.0f});
    box.SetIsTrigger(true);
    ControllerTestListener& onSensor = Add<ControllerTestListener>(sensor);
    CharacterController& walker = AddWalker({5.0f, 0.0f, 0.0f});
    ControllerTestListener& onWalker = Add<ControllerTestListener>(ObjectOf(walker));
    for (int i = 0; i < 10; ++i)
    {
        walker.Move({-0.5f, 0.0f, 0.0f});
        Steps(1);
    }
    EXPECT_EQ(onSensor.TriggerBegins, 1);
    EXPECT_EQ(onWalker.TriggerBegins, 1);
}
} // namespace

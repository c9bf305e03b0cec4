#include <Quillfern/Physics3D/BackendBullet.h>

#include "BulletInternal.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillfern;

namespace
{
// Every physics test logs through an initialized log.
class PhysicsLogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const PhysicsLogEnvironmentInstance =
    ::testing::AddGlobalTestEnvironment(new PhysicsLogEnvironment);

class BulletBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BackendBullet::InstallHooks();
        ASSERT_TRUE(BackendBullet::CreateWorld(PhysicsWorldConfig{}, World));
    }
    void TearDown() override { BackendBullet::DestroyWorld(World); }

    uint64_t AddBody(const BodyDescription& description)
    {
        uint64_t body = 0;
        EXPECT_TRUE(BackendBullet::CreateBody(World, description, body));
        return body;
    }
    Vec3 PositionOf(uint64_t body)
    {
        Vec3 position;
        Quat rotation;
        BackendBullet::GetBodyTransform(body, position, rotation);
        return position;
    }
    void Steps(int count, int substeps = 4)
    {
        for (int i = 0; i < count; ++i)
            BackendBullet::StepWorld(World, 1.0f / 60.0f, substeps);
    }

    uint32_t World = 0;
};

// Where semi-implicit Euler puts a body dropped from rest after n substeps of h.
float EulerDrop(float start, float gravity, int n, float h)
{
    return start + gravity * h * h * static_cast<float>(n) * static_cast<float>(n + 1) * 0.5f;
}
} // namespace

TEST_F(BulletBridge, BodiesFallAsSemiImplicitEulerWithExactSubsteps)
{
    for (int substeps : {1, 4})
    {
        SCOPED_TRACE(substeps);
        BodyDescription description;
        description.position = {2.0f, 4.0f, 0.0f};
        const uint64_t body = AddBody(description);
        Steps(30, substeps);
        const Vec3 position = PositionOf(body);
        EXPECT_NEAR(position.y, EulerDrop(4.0f, -9.81f, 30 * substeps, 1.0f / (60.0f * substeps)), 1e-3f);
        EXPECT_FLOAT_EQ(position.x, 2.0f);
        EXPECT_NEAR(BackendBullet::GetLinearVelocity(body).y, -9.81f * 0.5f, 1e-3f);
        BackendBullet::DestroyBody(body);
    }
}

TEST_F(BulletBridge, StaleIdsReadInvalid)
{
    const uint64_t first = AddBody({});
    BackendBullet::DestroyBody(first);
    EXPECT_FALSE(BackendBullet::IsBodyValid(first));
    const uint64_t reused = AddBody({});
    EXPECT_EQ(static_cast<uint32_t>(reused), static_cast<uint32_t>(first)); // same slot, new generation
    EXPECT_FALSE(BackendBullet::IsBodyValid(first));
    EXPECT_TRUE(BackendBullet::IsBodyValid(reused));
    BackendBullet::SetLinearVelocity(first, {1, 0, 0}); // absorbed
    EXPECT_EQ(BackendBullet::GetLinearVelocity(reused).x, 0.0f);
    EXPECT_EQ(BackendBullet::GetBodyCount(World), 1);

    // A destroyed world takes its bodies with it, and its id stays dead after the slot is reused.
    const uint32_t oldWorld = World;
    BackendBullet::DestroyWorld(World);
    EXPECT_FALSE(BackendBullet::IsWorldValid(oldWorld));
    EXPECT_FALSE(BackendBullet::IsBodyValid(reused));
    ASSERT_TRUE(BackendBullet::CreateWorld(PhysicsWorldConfig{}, World));
    EXPECT_NE(World, oldWorld);
    EXPECT_FALSE(BackendBullet::IsWorldValid(oldWorld));
    EXPECT_FALSE(BackendBullet::IsWorldValid(0));
    EXPECT_FALSE(BackendBullet::IsBodyValid(0));
    BackendBullet::StepWorld(oldWorld, 1.0f / 60.0f, 4);
}

TEST_F(BulletBridge, GravityIsWorldGravityTimesTheBodysScale)
{
    BodyDescription floating;
    floating.gravityScale = 0.0f;
    BodyDescription doubled;
    doubled.gravityScale = 2.0f;
    const uint64_t still = AddBody(floating);
    const uint64_t fast = AddBody(doubled);
    Steps(10);
    EXPECT_EQ(PositionOf(still).y, 0.0f);
    EXPECT_NEAR(BackendBullet::GetLinearVelocity(fast).y, -9.81f * 2.0f * 10.0f / 60.0f, 1e-3f);

    // A new world gravity reaches the bodies with their scales.
    PhysicsWorldConfig config;
    config.gravity = {1.0f, 0.0f, 0.0f};
    BackendBullet::PushWorldSettings(World, config);
    BackendBullet::SetLinearVelocity(fast, {});
    Steps(6);
    EXPECT_NEAR(BackendBullet::GetLinearVelocity(fast).x, 2.0f * 6.0f / 60.0f, 1e-4f);
    EXPECT_NEAR(BackendBullet::GetLinearVelocity(fast).y, 0.0f, 1e-6f);
    BackendBullet::SetBodyProperty(still, static_cast<uint8_t>(BodyProperty::GravityScale), {1.0f, 0, 0, 0});
    Steps(6);
    EXPECT_NEAR(BackendBullet::GetLinearVelocity(still).x, 6.0f / 60.0f, 1e-4f);
}

TEST_F(BulletBridge, InertiaRotatedIntoTheObjectsFrame)
{
    const uint64_t body = AddBody({});
    MassSettings settings;
    settings.mass = 2.0f;
    settings.automaticInertia = false;
    settings.inertiaDiagonal = {1.0f, 2.0f, 3.0f};
    settings.inertiaRotation = Quat::AngleAxis(90.0f, {0.0f, 1.0f, 0.0f});
    BackendBullet::SetMassProperties(body, settings);
    const std::array<Vec3, 3> rows = BackendBullet::GetBodyInertia(body);
    const float expected[3][3] = {{3, 0, 0}, {0, 2, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_NEAR(rows[r].x, expected[r][0], 1e-4f);
        EXPECT_NEAR(rows[r].y, expected[r][1], 1e-4f);
        EXPECT_NEAR(rows[r].z, expected[r][2], 1e-4f);
    }
    EXPECT_NEAR(BackendBullet::GetBodyInverseMass(body), 0.5f, 1e-6f);
}

TEST_F(BulletBridge, MassWithoutShapesAndTheCentreOfMassFrame)
{
    BodyDescription description;
    description.position = {1.0f, 2.0f, 3.0f};
    description.rotation = Quat::AngleAxis(90.0f, {0.0f, 0.0f, 1.0f});
    const uint64_t body = AddBody(description);

    // Automatic inertia without shapes: the settings' mass and centre, zero rotational inertia.
    MassSettings settings;
    settings.mass = 4.0f;
    settings.automaticCenter = false;
    settings.centerOfMass = {0.0f, 1.0f, 0.0f};
    BackendBullet::SetMassProperties(body, settings);
    EXPECT_NEAR(BackendBullet::GetBodyInverseMass(body), 0.25f, 1e-6f);
    for (const Vec3& row : BackendBullet::GetBodyInertia(body))
        EXPECT_EQ(row.x + row.y + row.z, 0.0f);
    const Vec3 center = BackendBullet::GetBodyCenterOfMass(body);
    EXPECT_NEAR(center.y, 1.0f, 1e-6f);

    // The object's pose does not move when the centre does; the centre moves with the body.
    Vec3 position;
    Quat rotation;
    BackendBullet::GetBodyTransform(body, position, rotation);
    EXPECT_NEAR(position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(position.y, 2.0f, 1e-5f);
    EXPECT_NEAR(position.z, 3.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(Quat::Dot(rotation, description.rotation)), 1.0f, 1e-5f);
    // Spinning about the centre (one unit up the object's y, which the rotation turns to world -x) moves
    // the object's origin: the point velocity at the origin is w x (origin - centre).
    BackendBullet::SetAngularVelocity(body, {0.0f, 0.0f, 1.0f});
    const Vec3 atOrigin = BackendBullet::GetPointVelocity(body, {1.0f, 2.0f, 3.0f});
    EXPECT_NEAR(atOrigin.y, 1.0f, 1e-4f);
}

TEST_F(BulletBridge, PropertyCodesAndWhichOnesWake)
{
    struct Case
    {
        uint8_t code;
        bool wakes;
    };
    const Case cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {4, false}, {5, true},
                          {6, true},  {7, true},  {8, true}, {9, true},  {10, true}, {11, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.code));
        const uint64_t body = AddBody({});
        BackendBullet::SetAwake(body, false);
        ASSERT_FALSE(BackendBullet::IsAwake(body));
        BackendBullet::SetBodyProperty(body, c.code, {1.0f, 0.0f, 0.0f, 0.0f});
        EXPECT_EQ(BackendBullet::IsAwake(body), c.wakes);
        const std::array<float, 4> read = BackendBullet::GetBodyProperty(body, c.code);
        EXPECT_EQ(read[0], c.code <= 10 ? 1.0f : 0.0f);
        EXPECT_EQ(read[1] + read[2] + read[3], 0.0f);
        BackendBullet::DestroyBody(body);
    }
}

TEST_F(BulletBridge, LocksStopMotionOnTheirAxis)
{
    const uint64_t body = AddBody({});
    BackendBullet::SetBodyProperty(body, static_cast<uint8_t>(BodyProperty::LockLinearY), {1.0f, 0, 0, 0});
    BackendBullet::SetBodyProperty(body, static_cast<uint8_t>(BodyProperty::LockAngularZ), {1.0f, 0, 0, 0});
    EXPECT_EQ(BackendBullet::GetBodyProperty(body, 6)[0], 1.0f);
    EXPECT_EQ(BackendBullet::GetBodyProperty(body, 5)[0], 0.0f);
    EXPECT_EQ(BackendBullet::GetBodyProperty(body, 10)[0], 1.0f);
    Steps(10);
    EXPECT_EQ(PositionOf(body).y, 0.0f);
}

TEST_F(BulletBridge, KinematicBodiesArriveInOneStep)
{
    BodyDescription description;
    description.type = BodyTypeKinematic;
    const uint64_t body = AddBody(description);
    EXPECT_EQ(BackendBullet::GetBodyType(body), BodyTypeKinematic);
    BackendBullet::MoveKinematicBody(body, {1.0f, 0.0f, 0.0f}, Quat::Identity(), 1.0f / 60.0f);
    Steps(1);
    EXPECT_NEAR(PositionOf(body).x, 1.0f, 1e-5f);
    EXPECT_NEAR(PositionOf(body).y, 0.0f, 1e-6f); // no gravity on a kinematic body
    EXPECT_NEAR(BackendBullet::GetLinearVelocity(body).x, 60.0f, 1e-2f);

    // Back to dynamic: it falls again.
    BackendBullet::SetBodyType(body, BodyTypeDynamic);
    EXPECT_EQ(BackendBullet::GetBodyType(body), BodyTypeDynamic);
    BackendBullet::SetLinearVelocity(body, {});
    Steps(1);
    EXPECT_LT(PositionOf(body).y, 0.0f);
}

TEST_F(BulletBridge, MaximumLinearSpeedIsKept)
{
    PhysicsWorldConfig config;
    config.maxLinearSpeed = 2.0f;
    BackendBullet::PushWorldSettings(World, config);
    const uint64_t body = AddBody({});
    BackendBullet::SetLinearVelocity(body, {100.0f, 0.0f, 0.0f});
    Steps(1);
    EXPECT_LE(std::sqrt(Vec3::Dot(BackendBullet::GetLinearVelocity(body), BackendBullet::GetLinearVelocity(body))),
              2.0f + 1e-4f);
    EXPECT_LE(PositionOf(body).x, 2.0f / 60.0f + 100.0f / 240.0f);
}

TEST_F(BulletBridge, ContactTuningBecomesTheSubstepsErp)
{
    struct Case
    {
        float hertz;
        float dampingRatio;
        float erp;
    };
    // h*w / (h*w + 2*zeta) for the substep h = 1/240 s; at most 1, and Bullet's 0.2 when it means nothing.
    const float hw = 2.0f * 3.14159265f * 30.0f / 240.0f;
    const Case cases[] = {{30.0f, 10.0f, hw / (hw + 20.0f)}, {30.0f, 0.0f, 1.0f}, {30.0f, -0.3f, 1.0f}, {-5.0f, 10.0f, 0.2f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hertz << " Hz, ratio " << c.dampingRatio);
        PhysicsWorldConfig config;
        config.contactHertz = c.hertz;
        config.contactDampingRatio = c.dampingRatio;
        BackendBullet::PushWorldSettings(World, config);
        Steps(1);
        EXPECT_NEAR(BackendBullet::FindWorld(World)->world->getSolverInfo().m_erp, c.erp, 1e-5f);
    }
}

TEST_F(BulletBridge, HooksCountBulletsBytesAndForwardItsMessages)
{
    const uint64_t before = BackendBullet::ByteCount();
    uint32_t second = 0;
    ASSERT_TRUE(BackendBullet::CreateWorld(PhysicsWorldConfig{}, second));
    EXPECT_GT(BackendBullet::ByteCount(), before);
    BackendBullet::DestroyWorld(second);
    EXPECT_EQ(BackendBullet::ByteCount(), before);
    EXPECT_STREQ(BackendBullet::Name(), "built-in");
    EXPECT_EQ(BackendBullet::WorkerCount(), 1);

    Testing::ScopedLogCapture capture;
    BackendBullet::HostLog("Overflow in AABB, object removed from simulation");
    BackendBullet::HostLog("Thanks.\n"); // Bullet's own line break is not doubled
    const std::vector<Testing::CapturedLogRecord> records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Category, "Physics");
    EXPECT_EQ(records[0].Message, "Overflow in AABB, object removed from simulation");
    EXPECT_EQ(records[1].Message, "Thanks.");
}

TEST_F(BulletBridge, UnusableMassesKeepTheBodyDynamic)
{
    // Too light or not a number: 1 gram; too heavy for the solver to hold up: its largest, 1e6 kg.
    struct Case
    {
        const char* name;
        float mass;
        float inertia;
        float inverseMass;
    };
    const Case cases[] = {{"zero", 0.0f, 1.0f, 1000.0f},
                          {"negative", -2.0f, -1.0f, 1000.0f},
                          {"not a number", std::nanf(""), std::nanf(""), 1000.0f},
                          {"huge", 1e35f, 1e35f, 1e-6f},
                          {"infinite", INFINITY, INFINITY, 1e-6f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BodyDescription description;
        description.mass = c.mass;
        description.massCenter = {c.inertia, 0.0f, 0.0f};
        const uint64_t body = AddBody(description);
        EXPECT_NEAR(BackendBullet::GetBodyInverseMass(body), c.inverseMass, c.inverseMass * 1e-5f);
        MassSettings settings;
        settings.mass = c.mass;
        settings.automaticInertia = false;
        settings.inertiaDiagonal = {c.inertia, c.inertia, c.inertia};
        settings.automaticCenter = false;
        settings.centerOfMass = {0.0f, c.inertia, 0.0f};
        BackendBullet::SetMassProperties(body, settings);
        EXPECT_EQ(BackendBullet::GetBodyType(body), BodyTypeDynamic);
        EXPECT_NEAR(BackendBullet::GetBodyInverseMass(body), c.inverseMass, c.inverseMass * 1e-5f);
        for (const Vec3& row : BackendBullet::GetBodyInertia(body))
            EXPECT_TRUE(std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z));
        const Vec3 center = BackendBullet::GetBodyCenterOfMass(body);
        EXPECT_TRUE(std::isfinite(center.x) && std::isfinite(center.y) && std::isfinite(center.z));
        Steps(1);
        EXPECT_LT(PositionOf(body).y, 0.0f); // still falls
        BackendBullet::DestroyBody(body);
    }
}

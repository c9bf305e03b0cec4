#include "PhysicsTestSupport.h"

#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Joint.h>
#include <Quillfern/Physics3D/PhysicsListener.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace Quillfern
{
// Hears joint breaks.
class JointBreakListener : public Component, public PhysicsListener
{
    QF_REFLECTED(JointBreakListener, Component)
public:
    void OnJointBreak(float force) override { Forces.push_back(force); }
    std::vector<float> Forces;
};

QF_REFLECT(JointBreakListener) { type.Creatable(); }

} // namespace Quillfern

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
constexpr float JointTestPi = 3.14159265f;

class JointTest : public PhysicsSceneTest
{
protected:
    // A joint added disabled, set up, then enabled: it is created once, from the set-up values.
    template <typename T, typename Setup> T& AddJoint(SceneObject& object, Setup setup)
    {
        T& joint = Add<T>(object);
        joint.SetEnabled(false);
        setup(joint);
        joint.SetEnabled(true);
        return joint;
    }
    // A dynamic body with a sphere of radius 0.2 at position.
    Rigidbody& Ball(SceneObject& object, float mass = 1.0f)
    {
        Rigidbody& body = AddRigidbody(object);
        body.SetMass(mass);
        Add<SphereCollider>(object).SetRadius(0.2f);
        return body;
    }
    // The record the world would build for the joint now (the anchor reference taken is given back).
    JointParams Params(Joint& joint, uint8_t* reason = nullptr)
    {
        JointParams params;
        uint8_t usesAnchor = 0;
        uint8_t why = 0;
        EXPECT_TRUE(PhysicsWorld::Instance().BuildJointParams(joint, params, usesAnchor, why));
        if (usesAnchor != 0)
            PhysicsWorld::Instance().ReleaseWorldAnchor();
        if (reason != nullptr)
            *reason = why;
        return params;
    }
};

void ExpectNearQuat(const Quat& actual, const Quat& expected, float tolerance = 1e-4f)
{
    // q and -q are the same rotation.
    const float sign = Quat::Dot(actual, expected) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x * sign, expected.x, tolerance);
    EXPECT_NEAR(actual.y * sign, expected.y, tolerance);
    EXPECT_NEAR(actual.z * sign, expected.z, tolerance);
    EXPECT_NEAR(actual.w * sign, expected.w, tolerance);
}

TEST(JointMath, FromToLaysOneDirectionOntoAnother)
{
    struct Case
    {
        Vec3 from;
        Vec3 to;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 0, 2}, {0, 0, 5}}, {{1, 0, 0}, {-1, 0, 0}},
        {{0, 1, 0}, {0, -1, 0}}, {{1, 2, 3}, {-3, 1, 0.5f}},
    };
    for (const Case& c : cases)
        ExpectNearVec(Quat::FromTo(c.from, c.to) * c.from.Normalized(), c.to.Normalized());
    // Degenerate input gives the identity.
    EXPECT_EQ(Quat::FromTo({}, {1, 0, 0}), Quat::Identity());
    ExpectNearQuat(Quat::FromTo({0, 0, 1}, {1, 0, 0}), {0, std::sqrt(0.5f), 0, std::sqrt(0.5f)});
}

TEST_F(JointTest, ComponentsStartWithTheirDefaultsAndDescribeThemselves)
{
    SceneObject& object = MakeObject("Plain");
    const HingeJoint& hinge = Add<HingeJoint>(object);
    EXPECT_EQ(hinge._axis, (Vec3{1, 0, 0}));
    EXPECT_FALSE(hinge._useSpring || hinge._useMotor || hinge._useLimits);
    EXPECT_EQ(hinge._breakForce, std::numeric_limits<float>::max());
    EXPECT_TRUE(hinge._autoConfigureConnectedAnchor);
    const SpringJoint& spring = Add<SpringJoint>(object);
    EXPECT_EQ(spring._spring, 10.0f);
    EXPECT_EQ(spring._damper, 0.0f);
    CharacterJoint& character = Add<CharacterJoint>(object);
    EXPECT_EQ(character._swingAxis, (Vec3{0, 1, 0}));
    EXPECT_EQ(character._targetRotation, Quat::Identity());
    EXPECT_TRUE(TypeRegistry::IsA(PrismaticJoint::StaticType(), Joint::StaticType()));

    // A spring or drive without stiffness stays off; the target rotation is normalised.
    HingeJoint sprung;
    sprung._useSpring = true;
    sprung._spring = 0.0f;
    sprung._limitMin = 90.0f;
    JointDesc desc;
    ASSERT_TRUE(sprung.Describe(desc));
    EXPECT_FALSE(desc.springEnabled);
    EXPECT_NEAR(desc.lowerLimit, JointTestPi / 2, 1e-5f);
    EXPECT_EQ(desc.nativeAxis, (Vec3{0, 0, 1}));
    character._useDrive = true;
    character._targetRotation = {0, 0, 0, 2};
    JointDesc drive;
    ASSERT_TRUE(character.Describe(drive));
    EXPECT_FALSE(drive.springEnabled);
    EXPECT_EQ(drive.targetRotation, Quat::Identity());
    character._targetRotation = {};
    character._targetRotation.w = 0.0f;
    ASSERT_TRUE(character.Describe(drive));
    EXPECT_EQ(drive.targetRotation, Quat::Identity());
}

TEST_F(JointTest, BridgeRefusesBadBodiesAndAppliesCodesOnlyWhereTheyBelong)
{
    const uint32_t world = PhysicsWorld::Instance().GetWorld();
    BodyDescription description;
    uint64_t a = 0;
    uint64_t b = 0;
    ASSERT_TRUE(BackendBullet::CreateBody(world, description, a));
    description.position = {0, 1, 0};
    ASSERT_TRUE(BackendBullet::CreateBody(world, description, b));
    JointParams params;
    params.bodyA = 0;
    params.bodyB = b;
    uint64_t joint = 7;
    EXPECT_FALSE(BackendBullet::CreateJoint(world, params, joint));
    EXPECT_EQ(joint, 0u);
    EXPECT_FALSE(BackendBullet::IsJointValid(0));

    params.bodyA = a;
    params.kind = 7;
    params.limitEnabled = true;
    ASSERT_TRUE(BackendBullet::CreateJoint(world, params, joint));
    EXPECT_EQ(BackendBullet::GetJointKind(joint), static_cast<uint8_t>(JointKind::Spring));
    BackendBullet::SetJointParam(joint, static_cast<uint8_t>(JointParam::Limits), {1, 2, 0, 0});
    EXPECT_EQ(BackendBullet::GetJointParam(joint, static_cast<uint8_t>(JointParam::Limits)), (std::array<float, 4>{}));
    EXPECT_EQ(BackendBullet::GetJointParam(joint, 40), (std::array<float, 4>{}));
    BackendBullet::DestroyJoint(joint, false);
    EXPECT_FALSE(BackendBullet::IsJointValid(joint));

    params.kind = static_cast<uint8_t>(JointKind::Hinge);
    ASSERT_TRUE(BackendBullet::CreateJoint(world, params, joint));
    EXPECT_EQ(BackendBullet::GetJointParam(joint, static_cast<uint8_t>(JointParam::LimitEnabled)),
              (std::array<float, 4>{1, 0, 0, 0}));
    // Asleep bodies stay asleep for a code that does not apply and for thresholds.
    BackendBullet::SetAwake(a, false);
    BackendBullet::SetAwake(b, false);
    BackendBullet::SetJointParam(joint, static_cast<uint8_t>(JointParam::ConeAngles), {1, 1, 0, 0});
    BackendBullet::SetJointParam(joint, static_cast<uint8_t>(JointParam::BreakForce), {5, 0, 0, 0});
    EXPECT_FALSE(BackendBullet::IsAwake(b));
    EXPECT_EQ(BackendBullet::GetJointParam(joint, static_cast<uint8_t>(JointParam::BreakForce))[0], 5.0f);
    BackendBullet::SetJointParam(joint, static_cast<uint8_t>(JointParam::MotorEnabled), {1, 0, 0, 0});
    EXPECT_TRUE(BackendBullet::IsAwake(b));
    // A joint goes with its body.
    BackendBullet::DestroyBody(a);
    EXPECT_FALSE(BackendBullet::IsJointValid(joint));
    BackendBullet::DestroyJoint(joint, true);
}

TEST_F(JointTest, FramesAnchorsAndTheSharedWorldAnchor)
{
    SceneObject& body = MakeObject("Body", {3, 0, 0});
    Ball(body);
    SceneObject& pivot = MakeObject("Pivot", {0, 1, 0});
    pivot.SetParent(body.GetHandle(), false);
    HingeJoint& hinge = AddJoint<HingeJoint>(pivot, [](HingeJoint&) {});
    ASSERT_NE(hinge.jointId, 0u);
    EXPECT_EQ(hinge.usesWorldAnchor, 1);
    const JointParams params = Params(hinge);
    ExpectNearVec(params.anchorB, {0, 1, 0});
    ExpectNearVec(params.anchorA, {3, 1, 0});
    const Quat quarterY{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
    ExpectNearQuat(params.rotationA, quarterY);
    ExpectNearQuat(params.rotationB, quarterY);

    PhysicsWorld& world = PhysicsWorld::Instance();
    EXPECT_EQ(world.worldAnchorReferences, 1);
    const uint64_t anchor = world.worldAnchor;
    FixedJoint& fixed = AddJoint<FixedJoint>(body, [](FixedJoint&) {});
    EXPECT_EQ(world.worldAnchor, anchor);
    EXPECT_EQ(world.worldAnchorReferences, 2);
    hinge.SetEnabled(false);
    EXPECT_TRUE(BackendBullet::IsBodyValid(anchor));
    fixed.SetEnabled(false);
    EXPECT_FALSE(BackendBullet::IsBodyValid(anchor));
    EXPECT_EQ(world.worldAnchorReferences, 0);

    // A connected Rigidbody without a body yet means the world anchor.
    SceneObject& other = MakeObject("Other", {0, 5, 0});
    Rigidbody& otherBody = AddRigidbody(other);
    otherBody.SetEnabled(false);
    SpringJoint& spring = AddJoint<SpringJoint>(body, [&](SpringJoint& s) { s._connectedBody.Value = otherBody.GetHandle(); });
    EXPECT_EQ(spring.usesWorldAnchor, 1);
    // With auto-configure the anchors meet: the rest length is the shortest one.
    EXPECT_FLOAT_EQ(Params(spring).springTarget, 0.005f);
    // Its body arriving moves the joint onto it, collider or not.
    otherBody.SetEnabled(true);
    EXPECT_EQ(spring.usesWorldAnchor, 0);
    EXPECT_EQ(world.worldAnchorReferences, 0);
    spring.SetEnabled(false);
    spring.SetEnabled(true);
    EXPECT_EQ(spring.usesWorldAnchor, 0);
}

TEST_F(JointTest, LimitsAreOrderedAndClampedWithTheirWarnings)
{
    SceneObject& body = MakeObject("Door", {0, 2, 0});
    Ball(body);
    Testing::ScopedLogCapture capture;
    struct Case
    {
        float min, max;
        float lower, upper; // degrees
        bool warned;
    };
    const Case cases[] = {{-200, 10, -178.2f, 10, true}, {10, -20, -20, 10, false}, {-30, 30, -30, 30, false}};
    for (const Case& c : cases)
    {
        HingeJoint& hinge = AddJoint<HingeJoint>(body, [&](HingeJoint& h) {
            h._useLimits = true;
            h._limitMin = c.min;
            h._limitMax = c.max;
        });
        const auto limits = PhysicsWorld::Instance().GetJointParam(hinge, static_cast<uint8_t>(JointParam::Limits));
        EXPECT_NEAR(limits[0] * 57.295776f, c.lower, 1e-3f);
        EXPECT_NEAR(limits[1] * 57.295776f, c.upper, 1e-3f);
        const std::vector<std::string> warnings = PhysicsLines(capture, LogLevel::Warn);
        if (c.warned)
            EXPECT_EQ(warnings, std::vector<std::string>{"'Door' has a joint angle limit outside ±178.2° (the simulation's reach) -> now -178.2° to 10.0°"});
        else
            EXPECT_TRUE(warnings.empty());
        hinge.SetEnabled(false);
    }

    // Swing limits clamp into 0..178.2 with one warning; a swing axis on the twist axis is warned when
    // the swing limits differ.
    CharacterJoint& character = AddJoint<CharacterJoint>(body, [](CharacterJoint& j) {
        j._useSwingLimit = true;
        j._swing1Limit = -5;
        j._swing2Limit = 190;
    });
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              std::vector<std::string>{"'Door' has a joint swing limit outside 0°..178.2° (the simulation's reach) -> now 0.0° and 178.2°"});
    const auto cone = PhysicsWorld::Instance().GetJointParam(character, static_cast<uint8_t>(JointParam::ConeAngles));
    EXPECT_EQ(cone[0], 0.0f);
    EXPECT_NEAR(cone[1], 3.1101768f, 1e-6f);
    character.SetEnabled(false);
    for (const float swing2 : {45.0f, 30.0f})
    {
        CharacterJoint& parallel = AddJoint<CharacterJoint>(body, [&](CharacterJoint& j) {
            j._swingAxis = j._axis;
            j._useSwingLimit = true;
            j._swing1Limit = 30;
            j._swing2Limit = swing2;
        });
        const std::vector<std::string> warnings = PhysicsLines(capture, LogLevel::Warn);
        if (swing2 != 30.0f)
            EXPECT_EQ(warnings, std::vector<std::string>{"'Door' has a joint swing axis parallel to its twist axis (swing limits follow the twist axis only)"});
        else
            EXPECT_TRUE(warnings.empty());
        parallel.SetEnabled(false);
    }

    // Setters: a hinge pair is ordered and clamped with the "wrote" warning, a prismatic pair goes as it is.
    HingeJoint& live = AddJoint<HingeJoint>(body, [](HingeJoint&) {});
    live.SetLimitMin(30);
    live.SetLimitMax(-300);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              std::vector<std::string>{"'Door' wrote a joint angle limit outside ±178.2° (the simulation's reach) -> now -178.2° to 30.0°"});
    live.SetEnabled(false);
    PrismaticJoint& slide = AddJoint<PrismaticJoint>(body, [](PrismaticJoint&) {});
    slide.SetLimitMin(30);
    slide.SetLimitMax(-30);
    EXPECT_EQ(PhysicsWorld::Instance().GetJointParam(slide, static_cast<uint8_t>(JointParam::Limits)),
              (std::array<float, 4>{30, -30, 0, 0}));
    // Without a Bullet joint a setter only changes the field.
    slide.SetEnabled(false);
    slide.SetLimitMin(-1000);
    EXPECT_EQ(slide._limitMin, -1000.0f);
    EXPECT_TRUE(PhysicsLines(capture, LogLevel::Warn).empty());
}

TEST_F(JointTest, SpringsRestLengthsAndLivePushes)
{
    SceneObject& body = MakeObject("Wheel", {0, 2, 0});
    Rigidbody& rigidbody = AddRigidbody(body);
    rigidbody._automaticInertiaTensor = false;
    rigidbody._inertiaTensor = {1, 1, 1};
    rigidbody.SetMass(1.0f);
    HingeJoint& hinge = AddJoint<HingeJoint>(body, [](HingeJoint& h) {
        h._axis = {0, 0, 1};
        h._useSpring = true;
        h._spring = 100;
        h._damper = 2;
    });
    EXPECT_NEAR(hinge.effectiveMass, 1.0f, 1e-5f);
    const JointParams params = Params(hinge);
    EXPECT_NEAR(params.springHertz, 10.0f / 6.2831855f, 1e-5f);
    EXPECT_NEAR(params.springDampingRatio, 0.1f, 1e-6f);
    hinge.SetBreakForce(-5);
    EXPECT_EQ(hinge._breakForce, -5.0f);
    EXPECT_EQ(PhysicsWorld::Instance().GetJointParam(hinge, static_cast<uint8_t>(JointParam::BreakForce))[0], 0.0f);
    hinge.SetSpring(0);
    EXPECT_EQ(PhysicsWorld::Instance().GetJointParam(hinge, static_cast<uint8_t>(JointParam::SpringEnabled))[0], 0.0f);
    hinge.SetEnabled(false);

    // Rest length from the connected anchor 2 m away and ranges from the offsets.
    struct Case
    {
        float minOffset, maxOffset;
        float minimum, maximum;
        bool limited;
    };
    const Case cases[] = {{-0.5f, 1.0f, 1.5f, 3.0f, true}, {0, 0, 0.005f, 2.0f, false}, {-5, -4, 0.005f, 0.005f, true}};
    for (const Case& c : cases)
    {
        SpringJoint& spring = AddJoint<SpringJoint>(body, [&](SpringJoint& s) {
            s._autoConfigureConnectedAnchor = false;
            s._connectedAnchor = {0, 4, 0};
            s._minDistance = c.minOffset;
            s._maxDistance = c.maxOffset;
        });
        const JointParams built = Params(spring);
        EXPECT_FLOAT_EQ(built.springTarget, 2.0f);
        EXPECT_NEAR(built.minLength, c.minimum, 1e-5f);
        EXPECT_NEAR(built.maxLength, c.maximum, 1e-5f);
        EXPECT_EQ(built.limitEnabled, c.limited);
        // The live push gives the same range.
        spring.SetMinDistance(c.minOffset);
        const auto range = PhysicsWorld::Instance().GetJointParam(spring, static_cast<uint8_t>(JointParam::LengthRange));
        EXPECT_NEAR(range[0], c.minimum, 1e-5f);
        EXPECT_NEAR(range[1], c.maximum, 1e-5f);
        spring.SetEnabled(false);
    }

    CharacterJoint& character = AddJoint<CharacterJoint>(body, [](CharacterJoint&) {});
    character.SetTargetRotation({0, 0, 0, 2});
    EXPECT_EQ(character._targetRotation, (Quat{0, 0, 0, 2}));
    EXPECT_EQ(PhysicsWorld::Instance().GetJointParam(character, static_cast<uint8_t>(JointParam::TargetRotation)),
              (std::array<float, 4>{0, 0, 0, 1}));
    character.SetTargetRotation({0, 0, 0, 0});
    EXPECT_EQ(PhysicsWorld::Instance().GetJointParam(character, static_cast<uint8_t>(JointParam::TargetRotation)),
              (std::array<float, 4>{0, 0, 0, 1}));
}

TEST_F(JointTest, UnusableJointsAreReportedOncePerAttemptAtTheNextStep)
{
    Testing::ScopedLogCapture capture;
    SceneObject& loose = MakeObject("Loose", {0, 5, 0});
    HingeJoint& hinge = AddJoint<HingeJoint>(loose, [](HingeJoint&) {});
    EXPECT_EQ(hinge.jointId, 0u);
    // Two attempts so far (added enabled, then enabled again); two more as another body comes and goes.
    SceneObject& other = MakeObject("Other", {5, 5, 0});
    Rigidbody& otherBody = AddRigidbody(other);
    otherBody.SetEnabled(false);
    EXPECT_TRUE(PhysicsLines(capture, LogLevel::Warn).empty());
    // The reports come first in the step, ahead of what the settings have to say.
    Settings.workerCount = 100;
    Steps(1);
    const std::string noBody = "'Loose' has a joint with no Rigidbody on it or an ancestor";
    const std::string workers = "workerCount resolves to 32 but the simulation runs on " +
                                std::to_string(PhysicsWorld::Instance().config.runningWorkerCount) + ". Restart to apply it";
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn), (std::vector<std::string>{noBody, noBody, noBody, noBody, workers}));
    Steps(1);
    EXPECT_TRUE(PhysicsLines(capture, LogLevel::Warn).empty());

    // A failed attempt attached before the step is stale and silent.
    otherBody.SetEnabled(true);
    otherBody.SetEnabled(false);
    PhysicsLines(capture, LogLevel::Warn);
    AddRigidbody(loose);
    EXPECT_NE(hinge.jointId, 0u);
    Steps(1);
    EXPECT_TRUE(PhysicsLines(capture, LogLevel::Warn).empty());

    // A limit between a body without rotational inertia and the world anchor still builds, with a warning.
    SceneObject& point = MakeObject("Point", {0, 8, 0});
    Rigidbody& pointBody = AddRigidbody(point);
    pointBody._automaticInertiaTensor = false;
    pointBody._inertiaTensor = {0, 0, 0};
    pointBody.SetMass(1.0f);
    PrismaticJoint& slide = AddJoint<PrismaticJoint>(point, [](PrismaticJoint& p) { p._useLimits = true; });
    EXPECT_NE(slide.jointId, 0u);
    Steps(1);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              std::vector<std::string>{"'Point' has a joint with a spring, motor or limit and neither body has rotational inertia. Add a collider to 1 of them"});
}

TEST_F(JointTest, PendulumSwingsAtItsRadiusAndLimitsHold)
{
    SceneObject& pendulum = MakeObject("Pendulum", {-4, 5, 0});
    Ball(pendulum);
    HingeJoint& hinge = AddJoint<HingeJoint>(pendulum, [](HingeJoint& h) {
        h._anchor = {-2, 0, 0};
        h._axis = {0, 0, 1};
    });
    ASSERT_NE(hinge.jointId, 0u);
    const Vec3 pivot{-6, 5, 0};
    float lowest = 10.0f;
    float largestAngle = 0.0f;
    for (int i = 0; i < 90; ++i)
    {
        Steps(1);
        const Vec3 at = pendulum.GetWorldPosition();
        const Vec3 arm = at - pivot;
        EXPECT_NEAR(std::sqrt(Vec3::Dot(arm, arm)), 2.0f, 0.02f) << "step " << i;
        EXPECT_NEAR(at.z, 0.0f, 1e-3f);
        lowest = std::min(lowest, at.y);
        largestAngle = std::max(largestAngle, std::fabs(BackendBullet::GetJointPosition(hinge.jointId)));
    }
    // Released level with its pivot, it swung down through the bottom and up the other side, never past
    // the level it started from.
    EXPECT_LT(lowest, 3.1f);
    EXPECT_GT(largestAngle, JointTestPi * 0.75f);
    EXPECT_LT(largestAngle, JointTestPi + 0.05f);

    // A second pendulum limited to 30 degrees either side of its start.
    SceneObject& limited = MakeObject("Limited", {-4, 10, 0});
    Ball(limited);
    HingeJoint& stop = AddJoint<HingeJoint>(limited, [](HingeJoint& h) {
        h._anchor = {-2, 0, 0};
        h._axis = {0, 0, 1};
        h._useLimits = true;
        h._limitMin = -30;
        h._limitMax = 30;
    });
    for (int i = 0; i < 120; ++i)
    {
        Steps(1);
        // Bullet's limits are soft: a few degrees of overshoot at the stop.
        EXPECT_LE(std::fabs(BackendBullet::GetJointPosition(stop.jointId)), 30.0f * 0.017453292f + 0.06f);
    }
    EXPECT_LT(limited.GetWorldPosition().y, 10.0f - 0.5f);
}

TEST_F(JointTest, AHingeMotorTurnsAtItsSpeedAndACharacterConeHoldsItsBody)
{
    Settings.gravityY = 0.0f;
    SceneObject& wheel = MakeObject("Wheel", {0, 2, 0});
    Ball(wheel);
    HingeJoint& motor = AddJoint<HingeJoint>(wheel, [](HingeJoint& h) {
        h._axis = {0, 0, 1};
        h._useMotor = true;
        h._motorTargetVelocity = 90;
        h._motorForce = 1000;
    });
    Steps(60);
    EXPECT_NEAR(std::fabs(BackendBullet::GetJointPosition(motor.jointId)), JointTestPi / 2, 0.1f);
    motor.SetEnabled(false);

    // A ball on an arm along X with a 30 degree cone about the arm falls until the cone stops it.
    Settings.gravityY = -9.81f;
    SceneObject& arm = MakeObject("Arm", {-4, 5, 0});
    Ball(arm);
    AddJoint<CharacterJoint>(arm, [](CharacterJoint& c) {
        c._anchor = {-2, 0, 0};
        c._axis = {1, 0, 0};
        c._swingAxis = {0, 1, 0};
        c._useSwingLimit = true;
        c._swing1Limit = 30;
        c._swing2Limit = 30;
    });
    float lowest = 10.0f;
    for (int i = 0; i < 120; ++i)
    {
        Steps(1);
        lowest = std::min(lowest, arm.GetWorldPosition().y);
    }
    // Bullet's cone is soft: the ball overshoots on the first swing (free, it would fall to y 3), then
    // settles near the cone's edge at 2 sin 30 = 1 m below the pivot.
    EXPECT_LT(lowest, 4.8f);
    EXPECT_GT(lowest, 3.6f);
    EXPECT_GT(arm.GetWorldPosition().y, 5.0f - 1.0f - 0.15f);
}

// A character joint's motor turns its body towards the target rotation at the pace its torque allows, and
// not at all without torque.
TEST_F(JointTest, ACharacterMotorTurnsItsBodyAsFastAsItsTorqueAllows)
{
    Settings.gravityY = 0.0f;
    const float torques[] = {0.0f, 0.01f, 5.0f};
    float turned[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        SceneObject& ball = MakeObject("Ball", {3.0f * static_cast<float>(i), 2, 0});
        Ball(ball);
        CharacterJoint& joint = AddJoint<CharacterJoint>(ball, [](CharacterJoint& c) {
            c._axis = {0, 1, 0};
            c._swingAxis = {1, 0, 0};
        });
        PhysicsWorld& world = PhysicsWorld::Instance();
        const Quat target = Quat::AngleAxis(90.0f, {0, 0, 1}); // about the twist axis of the joint's frame
        world.SetJointParam(joint, static_cast<uint8_t>(JointParam::TargetRotation), {target.x, target.y, target.z, target.w});
        world.SetJointParam(joint, static_cast<uint8_t>(JointParam::MaxMotorForce), {torques[i], 0, 0, 0});
        world.SetJointParam(joint, static_cast<uint8_t>(JointParam::MotorEnabled), {1, 0, 0, 0});
        Steps(60);
        const Quat q = ball.GetWorldRotation();
        turned[i] = 2.0f * std::acos(std::min(1.0f, std::fabs(q.w))) * 57.295776f;
        ExpectNearVec(ball.GetWorldPosition(), {3.0f * static_cast<float>(i), 2, 0}, 0.01f);
        joint.SetEnabled(false);
    }
    EXPECT_LT(turned[0], 1.0f);
    EXPECT_GT(turned[1], 5.0f);
    EXPECT_LT(turned[1], turned[2] - 20.0f);
    EXPECT_NEAR(turned[2], 90.0f, 5.0f);
}

// A fixed joint with weld softness sags under its body's weight by about g / (2 pi f)^2 and springs back
// once the load is gone; without softness it holds.
TEST_F(JointTest, ASoftWeldSagsUnderLoadAndSpringsBack)
{
    const float hertz[] = {0.0f, 1.0f};
    SceneObject* balls[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        SceneObject& ball = MakeObject("Weight", {3.0f * static_cast<float>(i), 2, 0});
        Ball(ball);
        FixedJoint& weld = Add<FixedJoint>(ball);
        ASSERT_NE(weld.jointId, 0u);
        // The component always welds rigidly: the library joint is made again from its record, softened.
        JointParams params = Params(weld);
        params.weldLinearHertz = hertz[i];
        params.weldLinearDampingRatio = 0.7f;
        params.weldAngularHertz = hertz[i];
        params.weldAngularDampingRatio = 0.7f;
        BackendBullet::DestroyJoint(weld.jointId, false);
        ASSERT_TRUE(BackendBullet::CreateJoint(PhysicsWorld::Instance().GetWorld(), params, weld.jointId));
        balls[i] = &ball;
    }
    Steps(180);
    EXPECT_NEAR(balls[0]->GetWorldPosition().y, 2.0f, 0.01f);
    const float sag = 9.81f / (6.2831855f * 6.2831855f);
    EXPECT_NEAR(balls[1]->GetWorldPosition().y, 2.0f - sag, 0.05f);
    Settings.gravityY = 0.0f;
    Steps(180);
    EXPECT_NEAR(balls[1]->GetWorldPosition().y, 2.0f, 0.01f);
}

TEST_F(JointTest, PrismaticSlidesOnItsAxisAndASpringOscillatesAboutItsRest)
{
    Settings.gravityY = 0.0f;
    SceneObject& slider = MakeObject("Slider", {0, 1, 0});
    Rigidbody& body = Ball(slider);
    AddJoint<PrismaticJoint>(slider, [](PrismaticJoint& p) { p._axis = {1, 1, 0}; });
    body.SetLinearVelocity({3, 0, 1});
    Steps(60);
    const Vec3 moved = slider.GetWorldPosition() - Vec3{0, 1, 0};
    EXPECT_GT(moved.x, 0.5f);
    EXPECT_NEAR(moved.x, moved.y, 0.01f);
    EXPECT_NEAR(moved.z, 0.0f, 0.01f);

    // A spring joint to the world with its rest length measured at 2 m, pulled out to 3 m.
    SceneObject& bob = MakeObject("Bob", {10, 0, 0});
    Rigidbody& bobBody = Ball(bob);
    SpringJoint& spring = AddJoint<SpringJoint>(bob, [](SpringJoint& s) {
        s._autoConfigureConnectedAnchor = false;
        s._connectedAnchor = {8, 0, 0};
        s._spring = 40;
    });
    ASSERT_NE(spring.jointId, 0u);
    bob.SetLocalPosition({11, 0, 0});
    bobBody.SetLinearVelocity({});
    float shortest = 10.0f;
    float longest = 0.0f;
    for (int i = 0; i < 120; ++i)
    {
        Steps(1);
        const float length = bob.GetWorldPosition().x - 8.0f;
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
    }
    // Undamped about 2 m: out to 3, back to about 1.
    EXPECT_NEAR(longest, 3.0f, 0.05f);
    EXPECT_NEAR(shortest, 1.0f, 0.15f);
}

TEST_F(JointTest, AnOverloadedJointBreaksOnceAndItsBodyFalls)
{
    SceneObject& weight = MakeObject("Weight", {6, 3, -4});
    Rigidbody& body = AddRigidbody(weight);
    body.SetMass(10.0f);
    Add<BoxCollider>(weight).SetSize({0.5f, 0.5f, 0.5f});
    JointBreakListener& listener = Add<JointBreakListener>(weight);
    SceneObject& bystander = MakeObject("Bystander");
    JointBreakListener& elsewhere = Add<JointBreakListener>(bystander);
    FixedJoint& weld = AddJoint<FixedJoint>(weight, [](FixedJoint& f) { f._breakForce = 10.0f; });
    const uint64_t handle = weld.GetHandle();
    PhysicsWorld& world = PhysicsWorld::Instance();
    EXPECT_EQ(world.worldAnchorReferences, 1);
    Steps(1);
    ASSERT_EQ(listener.Forces.size(), 1u);
    // It held the 98 N weight for the step that broke it.
    EXPECT_NEAR(listener.Forces[0], 98.1f, 5.0f);
    EXPECT_TRUE(elsewhere.Forces.empty());
    EXPECT_EQ(world.worldAnchorReferences, 0);
    EXPECT_TRUE(std::find(world.joints.begin(), world.joints.end(), handle) == world.joints.end());
    SceneSystem::FlushDestroyQueue();
    EXPECT_EQ(ResolveJointHandle(handle), nullptr);
    Steps(30);
    EXPECT_EQ(listener.Forces.size(), 1u);
    EXPECT_LT(weight.GetWorldPosition().y, 2.0f);

    // The default thresholds never break; a weld holds its body where it is.
    SceneObject& held = MakeObject("Held", {0, 3, 0});
    AddRigidbody(held).SetMass(10.0f);
    FixedJoint& strong = AddJoint<FixedJoint>(held, [](FixedJoint&) {});
    Steps(60);
    EXPECT_NE(strong.jointId, 0u);
    ExpectNearVec(held.GetWorldPosition(), {0, 3, 0}, 0.02f);

    // A threshold lowered live breaks the joint at the next step.
    strong.SetBreakForce(0.0f);
    JointBreakListener& heldListener = Add<JointBreakListener>(held);
    world.Step(1.0f / 60.0f);
    EXPECT_EQ(heldListener.Forces.size(), 1u);
}

TEST_F(JointTest, StiffSpringsAndHugeRangesKeepTheBodyFinite)
{
    // A bob 3 m from the connected anchor, its spring resting at 2 m: however stiff or damped the spring,
    // or however far its range reaches, the body stays a number (stiff ones stay within their swing).
    Settings.gravityY = 0.0f;
    struct Case
    {
        float spring, damper, minOffset, maxOffset;
        float reach; // largest distance from the anchor allowed, 0 for only finite
    };
    const Case cases[] = {
        {10, 1000, 0, 0, 3.05f}, {1e6f, 0, 0, 0, 3.05f}, {1e30f, 1e30f, 0, 0, 3.05f}, {0, 0, 1e30f, 1e30f, 0.0f},
    };
    float row = 0.0f;
    for (const Case& c : cases)
    {
        SceneObject& bob = MakeObject("Bob", {10, row, 0});
        Rigidbody& body = Ball(bob);
        AddJoint<SpringJoint>(bob, [&](SpringJoint& s) {
            s._autoConfigureConnectedAnchor = false;
            s._connectedAnchor = {8, row, 0};
            s._spring = c.spring;
            s._damper = c.damper;
            s._minDistance = c.minOffset;
            s._maxDistance = c.maxOffset;
        });
        bob.SetLocalPosition({11, row, 0});
        body.SetLinearVelocity({});
        for (int i = 0; i < 60; ++i)
        {
            Steps(1);
            const Vec3 at = bob.GetWorldPosition();
            ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z)) << c.spring << " step " << i;
            if (c.reach > 0.0f)
            {
                ASSERT_LE(std::fabs(at.x - 8.0f), c.reach) << c.spring << "/" << c.damper << " step " << i;
            }
        }
        body.SetEnabled(false);
        row += 3.0f;
    }
}

TEST_F(JointTest, ASceneWithJointsSavesLoadsAndSavesAgainUnchanged)
{
    // The joint's object comes before the body it connects to, and that body has no collider: loading
    // enables the joint first, on the world anchor, and the body's arrival must move it over.
    SceneObject& bob = MakeObject("Bob", {2, 5, 0});
    Ball(bob);
    SceneObject& post = MakeObject("Post", {0, 5, 0});
    Rigidbody& postBody = AddRigidbody(post);
    postBody.SetIsKinematic(true);
    AddJoint<HingeJoint>(bob, [&](HingeJoint& j) {
        j._connectedBody.Value = postBody.GetHandle();
        j._axis = {0, 0, 1};
        j._useLimits = true;
        j._limitMin = -45;
        j._limitMax = 60.5f;
        j._breakForce = 1234.5f;
    });
    AddJoint<SpringJoint>(bob, [](SpringJoint& j) {
        j._minDistance = -0.25f;
        j._maxDistance = 1;
    });
    AddJoint<CharacterJoint>(bob, [](CharacterJoint& j) {
        j._targetRotation = {0, 0, 0.5f, 0.8660254f};
        j._useDrive = true;
        j._driveSpring = 3;
    });
    AddJoint<PrismaticJoint>(bob, [](PrismaticJoint& j) { j._axis = {0, 1, 0}; });
    AddJoint<FixedJoint>(bob, [](FixedJoint& j) {
        j._enableCollision = true;
        j._breakTorque = -1;
    });
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "JointRoundTrip";
    std::filesystem::create_directories(root / "first");
    std::filesystem::create_directories(root / "second");
    const std::string first = (root / "first" / "Joints.scene").string();
    const std::string second = (root / "second" / "Joints.scene").string();
    ASSERT_TRUE(SceneSerializer::SaveSceneToFile(Level, first, DocumentForm::Text));
    SceneSystem::UnloadAllScenes();
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();

    const uint64_t loaded = SceneSerializer::LoadScene(first);
    ASSERT_NE(loaded, 0u);
    PhysicsWorld& world = PhysicsWorld::Instance();
    ASSERT_EQ(world.joints.size(), 5u);
    for (const uint64_t handle : world.joints)
    {
        const Joint* joint = ResolveJointHandle(handle);
        ASSERT_NE(joint, nullptr);
        EXPECT_NE(joint->jointId, 0u) << joint->GetType()->Name;
        EXPECT_EQ(joint->usesWorldAnchor, TypeRegistry::IsA(joint->GetType(), HingeJoint::StaticType()) ? 0 : 1)
            << joint->GetType()->Name;
    }
    EXPECT_EQ(world.worldAnchorReferences, 4);
    ASSERT_TRUE(SceneSerializer::SaveSceneToFile(loaded, second, DocumentForm::Text));
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string text = read(first);
    EXPECT_NE(text.find("\"_limitMax\": 60.5"), std::string::npos);
    EXPECT_EQ(read(second), text);
    std::filesystem::remove_all(root);
}
} // namespace

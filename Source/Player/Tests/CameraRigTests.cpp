// CameraRig on a small live scene: the rig object with the camera as its child, a pivot and a pose whose
// model root the rig compares the camera with.
#include "Player/CameraRig.h"
#include "Player/CollisionWorld.h"
#include "Player/MirlPose.h"

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillfern;

namespace
{
class CameraRigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        Level = SceneSystem::CreateScene("Level");
        Rig = &Make("Rig", 0);
        Camera = &Make("Camera", Rig->GetHandle());
        Camera->SetLocalPosition({0, 0, -1});
        Pivot = &Make("Pivot", 0);
        SceneObject& body = Make("Body", 0);
        Model = &Make("Model", body.GetHandle());
        Pose = static_cast<MirlPose*>(Component::Resolve(body.AddComponent(MirlPose::StaticType())));
        Pose->_modelRoot = Handle<SceneObject>(Model);
        RigComponent = static_cast<CameraRig*>(Component::Resolve(Rig->AddComponent(CameraRig::StaticType())));
        RigComponent->_camera = Handle<SceneObject>(Camera);
        RigComponent->_pivot = Handle<SceneObject>(Pivot);
        RigComponent->_pose = Handle<MirlPose>(Pose);
    }
    void TearDown() override
    {
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
    }
    SceneObject& Make(const char* name, uint64_t parent)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, Level, parent));
        EXPECT_NE(object, nullptr);
        return *object;
    }
    void Frames(int count, float dt, const CameraRigInput& input = {}, CollisionWorld* world = nullptr)
    {
        for (int i = 0; i < count; ++i)
            RigComponent->UpdateRig(input, world, dt);
    }
    float CameraDistance() const { return Camera->GetLocalPosition().Length(); }

    uint64_t Level = 0;
    SceneObject* Rig = nullptr;
    SceneObject* Camera = nullptr;
    SceneObject* Pivot = nullptr;
    SceneObject* Model = nullptr;
    MirlPose* Pose = nullptr;
    CameraRig* RigComponent = nullptr;
};

// A square wall across the plane z = -2 whose triangles face +z (toward the rig at the origin), or -z.
void AddWall(CollisionWorld& world, bool facingRig, uint8_t layer)
{
    const Vec3 a{-10, -10, -2}, b{10, -10, -2}, c{10, 10, -2}, d{-10, 10, -2};
    if (facingRig)
    {
        world.triangles.push_back({a, b, c, layer});
        world.triangles.push_back({a, c, d, layer});
    }
    else
    {
        world.triangles.push_back({a, c, b, layer});
        world.triangles.push_back({a, d, c, layer});
    }
    ASSERT_TRUE(world.BuildGrid());
}
} // namespace

TEST_F(CameraRigTest, TheCameraGlidesFromTheAuthoredZoomToTheWheelRaisedTenDegrees)
{
    Frames(1, 0.0f);
    EXPECT_NEAR(CameraDistance(), 2.0f * 0.6f, 1e-5f);
    // The authored direction (0, 0, -1) raised by 10 degrees toward up.
    const Vec3 dir = Camera->GetLocalPosition() / CameraDistance();
    EXPECT_NEAR(dir.y, std::sin(10.0f * 0.017453292f), 1e-5f);
    EXPECT_NEAR(dir.z, -std::cos(10.0f * 0.017453292f), 1e-5f);
    Frames(1, 0.05f);
    EXPECT_GT(CameraDistance(), 1.2f);
    EXPECT_LT(CameraDistance(), 2.4f);
    Frames(200, 0.05f);
    EXPECT_NEAR(CameraDistance(), 4.0f * 0.6f, 1e-4f);
    EXPECT_FALSE(RigComponent->IsFirstPerson());
}

TEST_F(CameraRigTest, ZoomViewAndOrbitInputsClampAsTheyShould)
{
    CameraRig& rig = *RigComponent;
    const struct
    {
        const char* name;
        float wheel;
        int action; // 0 toggle, 1 lock wheel, 2 drag wheel
        float value;
        float expected;
    } cases[] = {
        {"toggle at 2.4 goes first person", 2.4f, 0, 0, 0.0f},
        {"toggle at 2.39 goes to the middle", 2.39f, 0, 0, 3.0f},
        {"lock wheel in stops at 2.36", 3.0f, 1, 100, 2.36f},
        {"drag wheel in stops at 0.68", 3.0f, 2, 100, 0.68f},
        {"wheel out stops at the largest zoom", 3.0f, 1, -100, 6.0f},
        {"one lock notch", 4.0f, 1, 1, 4.0f - 0.24f},
        {"one drag notch", 4.0f, 2, -1, 4.25f},
    };
    for (const auto& c : cases)
    {
        rig._wheel = c.wheel;
        if (c.action == 0)
            rig.ToggleView();
        else
            rig.AddZoomInput(c.value, c.action == 1);
        EXPECT_NEAR(rig._wheel, c.expected, 1e-5f) << c.name;
    }

    rig.SetOrbit({30, 100, -1});
    EXPECT_EQ(rig._pitch, 80.0f);
    EXPECT_EQ(rig._wheel, 0.0f);
    EXPECT_EQ(rig._zoom, 0.0f);
    EXPECT_NEAR(rig.GetYaw(), 30.0f, 1e-3f);
    rig.SetOrbit({-90, -100, 9});
    EXPECT_EQ(rig._pitch, -40.0f);
    EXPECT_EQ(rig._wheel, 6.0f);
    EXPECT_NEAR(rig.GetYaw(), -90.0f, 1e-3f);

    // Zooming fully in ends in first person: the camera sits on the rig origin.
    rig.SetOrbit({0, 0, 4});
    rig.AddZoomInput(100, true);
    Frames(1, 0.02f);
    EXPECT_TRUE(rig.IsFirstPerson());
    EXPECT_EQ(CameraDistance(), 0.0f);
}

TEST_F(CameraRigTest, AWallFacingTheRayPullsTheCameraInAndABackFaceDoesNot)
{
    const struct
    {
        const char* name;
        bool facing;
        uint8_t layer;
        bool pulled;
    } cases[] = {
        {"wall facing the ray", true, 4, true},
        {"back-facing wall", false, 4, false},
        {"wall on a layer the camera ignores", true, 1 | 2, false},
    };
    for (const auto& c : cases)
    {
        CollisionWorld world;
        AddWall(world, c.facing, c.layer);
        RigComponent->SetOrbit({0, 0, 4});
        Frames(1, 0.0f, {}, &world);
        // Pitch 0, yaw 0: the ray leaves along (0, sin 10, -cos 10) and meets z = -2 at 2 / cos 10.
        const float expected = c.pulled ? 0.6f * 2.0f / std::cos(10.0f * 0.017453292f) : 0.6f * 4.0f;
        EXPECT_NEAR(CameraDistance(), expected, 1e-4f) << c.name;
        EXPECT_EQ(RigComponent->_zoom, 4.0f) << c.name;
    }
}

TEST_F(CameraRigTest, AutoFollowWaitsOneWatchPeriodAndOnlyALargeDragStopsIt)
{
    CameraRig& rig = *RigComponent;
    Frames(120, 0.02f); // 2.4 s
    EXPECT_FALSE(rig.IsAutoFollow());
    Frames(10, 0.02f); // the first period ends with the sample still at its start: the yaw has not moved
    EXPECT_TRUE(rig.IsAutoFollow());

    rig.AddOrbitInput({0.1f, 0.1f}, false); // shorter than 0.2
    EXPECT_TRUE(rig.IsAutoFollow());
    rig.AddOrbitInput({0.3f, 0}, false);
    EXPECT_FALSE(rig.IsAutoFollow());

    // A yaw that keeps moving by more than 2 degrees per period never turns it on.
    for (int period = 0; period < 3; ++period)
    {
        rig.AddOrbitInput({10, 0}, true); // 3 degrees
        Frames(125, 0.02f);
        EXPECT_FALSE(rig.IsAutoFollow()) << period;
    }

    // While auto-following and moving, the yaw turns with the sideways input and the pitch settles at 12.
    Frames(125, 0.02f);
    ASSERT_TRUE(rig.IsAutoFollow());
    const float yaw = rig.GetOrbitYaw();
    CameraRigInput moving;
    moving.moveAmount = 1;
    moving.turn = 0.5f;
    moving.grounded = true;
    Frames(1, 0.02f, moving);
    EXPECT_NEAR(rig.GetOrbitYaw() - yaw, 0.5f * 0.02f * 60.0f, 1e-4f);
    EXPECT_NEAR(rig._pitch, 12.0f, 1e-5f);
}

TEST_F(CameraRigTest, AMenuTurnsTheThirdPersonCameraAsideButNotTheFirstPersonOne)
{
    CameraRigInput menu;
    menu.menuOpen = true;
    Frames(3, 0.25f, menu); // 4 x dt = 1: each frame lands on the target
    const Quat turned = Camera->GetLocalRotation();
    EXPECT_NEAR(turned.y, 0.190809f, 1e-5f);
    EXPECT_NEAR(turned.w, 0.9816272f, 1e-5f);

    RigComponent->_wheel = 0.0f;
    Frames(1, 0.25f, menu);
    ASSERT_TRUE(RigComponent->IsFirstPerson());
    EXPECT_NEAR(Camera->GetLocalRotation().y, 0.0f, 1e-6f);
    EXPECT_NEAR(Camera->GetLocalRotation().w, 1.0f, 1e-6f);
}

TEST_F(CameraRigTest, FirstPersonSitsOnTheHeadPivotAndHidesTheHead)
{
    SceneObject& headPivot = Make("Head Pivot", 0);
    headPivot.SetLocalPosition({1, 2, 3});
    SceneObject& head = Make("Head", 0);
    SceneObject& shadow = Make("Head Shadow", 0);
    shadow.SetActive(false);
    RigComponent->_headPivot = Handle<SceneObject>(&headPivot);
    RigComponent->_head = Handle<SceneObject>(&head);
    RigComponent->_headShadow = Handle<SceneObject>(&shadow);

    RigComponent->ToggleView();
    ASSERT_EQ(RigComponent->_wheel, 0.0f);
    Frames(1, 0.02f);
    EXPECT_EQ(Rig->GetWorldPosition(), (Vec3{1, 2, 3}));
    EXPECT_TRUE(shadow.IsActiveSelf());
    EXPECT_EQ(head.GetLocalScale().x, 0.000001f);

    RigComponent->ToggleView();
    Frames(1, 0.02f);
    EXPECT_FALSE(shadow.IsActiveSelf());
    EXPECT_EQ(head.GetLocalScale().x, 0.001f);
}

TEST_F(CameraRigTest, TheRigFollowsThePivotAndARigWithoutAModelRootNeverMoves)
{
    Pivot->SetLocalPosition({10, 0, 0});
    RigComponent->SnapToTarget();
    EXPECT_NEAR(Rig->GetWorldPosition().x, 10.0f, 1e-5f);
    EXPECT_NEAR(Rig->GetWorldPosition().y, 0.4f, 1e-5f);

    Pivot->SetLocalPosition({20, 0, 0});
    Frames(300, 0.02f);
    EXPECT_NEAR(Rig->GetWorldPosition().x, 20.0f, 1e-2f);

    Pose->_modelRoot = {};
    const Vec3 before = Rig->GetWorldPosition();
    const Vec3 cameraBefore = Camera->GetLocalPosition();
    Pivot->SetLocalPosition({-5, 0, 0});
    Frames(50, 0.02f);
    EXPECT_EQ(Rig->GetWorldPosition(), before);
    EXPECT_EQ(Camera->GetLocalPosition(), cameraBefore);
}

// The local character's input handling, warnings and lock mode, on a live scene with its pose, rig and
// effects wired, fed through ApplyInput as the action map would.
#include "Player/CameraRig.h"
#include "Player/CollisionWorldData.h"
#include "Player/LocalMirl.h"
#include "Player/MirlCustomization.h"
#include "Player/MirlEffects.h"
#include "Player/MirlPose.h"
#include "UI/HudChat.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

using namespace Quillfern;
using Act = LocalInputFrame::Action;

namespace
{
class LocalMirlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        ASSERT_TRUE(SceneSystem::Initialize());
        Level = SceneSystem::CreateScene("Level");
        SceneObject& character = Make("Mirl");
        Mirl = &Add<LocalMirl>(character);
        Pose = &Add<MirlPose>(character);
        Effects = &Add<MirlEffects>(character);
        Customization = &Add<MirlCustomization>(character);
        Rig = &Add<CameraRig>(Make("Rig"));
        Mirl->_character = Handle<SceneObject>(&character);
        Mirl->_pose = Handle<MirlPose>(Pose);
        Mirl->_effects = Handle<MirlEffects>(Effects);
        Mirl->_customization = Handle<MirlCustomization>(Customization);
        Mirl->_camera = Handle<CameraRig>(Rig);
    }
    void TearDown() override
    {
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
        Log::Terminate();
    }
    SceneObject& Make(const char* name)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, Level, 0));
        EXPECT_NE(object, nullptr);
        return *object;
    }
    template <typename T> T& Add(SceneObject& object)
    {
        T* component = static_cast<T*>(Component::Resolve(object.AddComponent(T::StaticType())));
        EXPECT_NE(component, nullptr);
        return *component;
    }
    // One frame holding the given actions; `pressed` marks those that went down this frame.
    void Frame(std::initializer_list<Act> held, std::initializer_list<Act> pressed = {}, float dt = 0.1f,
               Vec2 stick = {})
    {
        LocalInputFrame input;
        for (Act a : held)
            input.active[a] = true;
        for (Act a : pressed)
            input.active[a] = input.pressed[a] = true;
        input.stick = stick;
        Mirl->ApplyInput(input, dt);
    }

    uint64_t Level = 0;
    LocalMirl* Mirl = nullptr;
    MirlPose* Pose = nullptr;
    MirlEffects* Effects = nullptr;
    MirlCustomization* Customization = nullptr;
    CameraRig* Rig = nullptr;
};
} // namespace

TEST_F(LocalMirlTest, KeyboardAxesEaseAndReverseThroughZero)
{
    Frame({Act::Right, Act::Left});
    EXPECT_EQ(Mirl->keyAxes.x, 0.0f);
    EXPECT_EQ(Mirl->moveDirection, (Vec2{0, 0}));

    Mirl->keyAxes.x = 0.5f;
    Frame({Act::Left}); // snaps to 0, then 0.3 of the way toward -1
    EXPECT_NEAR(Mirl->keyAxes.x, -0.3f, 1e-6f);
    EXPECT_EQ(Mirl->moveDirection, (Vec2{-1, 0}));
    Frame({Act::Left}, {}, 1.0f);
    EXPECT_EQ(Mirl->keyAxes.x, -1.0f);

    Frame({Act::Forward, Act::Right}, {}, 1.0f);
    EXPECT_NEAR(Mirl->moveDirection.x, 0.70710677f, 1e-6f);
    EXPECT_NEAR(Mirl->moveDirection.y, 0.70710677f, 1e-6f);
}

TEST_F(LocalMirlTest, TheStickCountsPastItsDeadZoneAndGivesOnlyADirection)
{
    const struct
    {
        Vec2 stick;
        Vec2 direction;
    } cases[] = {
        {{0.18f, 0}, {0, 0}},
        {{0, 0.18f}, {0, 0}},
        {{0, 0.19f}, {0, 1}},
        {{0, 0.5f}, {0, 1}},
        {{-0.3f, 0}, {-1, 0}},
    };
    for (const auto& c : cases)
    {
        Mirl->keyAxes = {0, 0};
        Frame({}, {}, 0.1f, c.stick);
        EXPECT_EQ(Mirl->moveDirection, c.direction) << c.stick.x << " " << c.stick.y;
    }
}

TEST_F(LocalMirlTest, JumpAndGallopSetTheVerticalIntentAndFlightNeedsAStandingFlyer)
{
    Mirl->prediction.settings.flyAllowed = 1;
    Frame({}, {Act::Jump});
    EXPECT_EQ(Mirl->verticalIntent, 1);
    EXPECT_EQ(Mirl->edgeFlags, MovementSim::InputJump);
    Frame({Act::Jump}, {Act::Gallop});
    EXPECT_EQ(Mirl->verticalIntent, -1);
    Frame({Act::Gallop}); // Jump released while the intent is -1: it stays
    EXPECT_EQ(Mirl->verticalIntent, -1);
    Frame({});
    EXPECT_EQ(Mirl->verticalIntent, 0);

    // The step's input carries the edge flags once, then they clear.
    Mirl->edgeFlags = 0;
    Frame({}, {Act::Fly});
    EXPECT_EQ(Mirl->edgeFlags, MovementSim::InputToggleFlight);
    EXPECT_EQ(Mirl->BuildInput().flags & MovementSim::InputToggleFlight, MovementSim::InputToggleFlight);

    // Seated: Fly does nothing, Jump sets its edge but no intent.
    Mirl->edgeFlags = 0;
    Pose->posture = 1;
    Frame({}, {Act::Fly});
    EXPECT_EQ(Mirl->edgeFlags, 0);
    Frame({}, {Act::Jump});
    EXPECT_EQ(Mirl->edgeFlags, MovementSim::InputJump);
    EXPECT_EQ(Mirl->verticalIntent, 0);

    // A busy pose freezes the step's input; a character that may not fly never climbs.
    Pose->posture = 0;
    Pose->busy = 1;
    EXPECT_EQ(Mirl->BuildInput().inputOff, 1);
    Pose->busy = 0;
    Mirl->prediction.settings.flyAllowed = 0;
    Frame({});
    Frame({}, {Act::Jump});
    EXPECT_EQ(Mirl->verticalIntent, 0);
}

TEST_F(LocalMirlTest, EnergyHasTwoThresholdsAndWeightMustExceedTheMaximum)
{
    const struct
    {
        float energy;
        bool missing;
    } steps[] = {{0.1f, true}, {5, true}, {9.99f, true}, {10, false}, {5, false}, {0.11f, false}, {0, true}};
    for (const auto& s : steps)
    {
        Mirl->SetEnergy(s.energy);
        EXPECT_EQ(Mirl->energyMissing, s.missing) << s.energy;
    }
    Mirl->SetWeight(30, 30);
    EXPECT_FALSE(Mirl->overweight);
    Mirl->SetWeight(30.5f, 30);
    EXPECT_TRUE(Mirl->overweight);
}

TEST_F(LocalMirlTest, AMenuSuspendsLockModeAndClosingItRestoresIt)
{
    Mirl->SetMenuOpen(true);
    Mirl->SetMenuOpen(false);
    EXPECT_FALSE(Mirl->lockMode); // lock was off: nothing changes

    Mirl->ToggleLockMode();
    ASSERT_TRUE(Mirl->lockMode);
    Mirl->SetMenuOpen(true);
    EXPECT_FALSE(Mirl->lockMode);
    Mirl->ToggleLockMode(); // toggled on and off again while the menu is open
    Mirl->ToggleLockMode();
    Mirl->SetMenuOpen(false);
    EXPECT_TRUE(Mirl->lockMode);
    EXPECT_FALSE(Mirl->lockSuspended);

    // While the menu is open, movement stops and the keys do nothing.
    Mirl->SetMenuOpen(true);
    Mirl->keyAxes = {1, 0};
    Frame({Act::Forward}, {Act::Walk}, 0.1f);
    EXPECT_EQ(Mirl->moveDirection, (Vec2{0, 0}));
    EXPECT_NEAR(Mirl->keyAxes.x, 0.7f, 1e-6f);
    EXPECT_FALSE(Mirl->walkToggle);
}

TEST_F(LocalMirlTest, MagicOnlyEverTurnsOnForAUnicorn)
{
    Customization->_look.race = MirlRace::Pegasus;
    Effects->_magicOn = true;
    Frame({}, {Act::Magic});
    EXPECT_FALSE(Effects->_magicOn);
    Frame({}, {Act::Magic});
    EXPECT_FALSE(Effects->_magicOn);
    Customization->_look.race = MirlRace::Unicorn;
    Frame({}, {Act::Magic});
    EXPECT_TRUE(Effects->_magicOn);
}

TEST_F(LocalMirlTest, TheInputDatagramTrailerCarriesMagicTypingAndMenu)
{
    EXPECT_EQ(Mirl->BuildTrailer().flags, 0);
    // The chat's typing indicator: on for a while after the player edits the chat's input.
    HudChat& chat = Add<HudChat>(Make("Chat"));
    ASSERT_EQ(HudChat::Instance(), &chat);
    EXPECT_EQ(Mirl->BuildTrailer().flags, 0);
    chat.NoteEdit();
    EXPECT_EQ(Mirl->BuildTrailer().flags, InputDatagramTyping);
    Effects->_magicOn = true;
    Mirl->SetMenuOpen(true);
    EXPECT_EQ(Mirl->BuildTrailer().flags, InputDatagramMagic | InputDatagramTyping | InputDatagramMenu);
}

TEST_F(LocalMirlTest, WithoutACollisionWorldItWarnsOnceAndNeverMoves)
{
    Testing::ScopedLogCapture capture;
    Frame({Act::Forward}, {}, 1.0f);
    Mirl->Update(0.1f, 0.0);
    Mirl->Update(0.1f, 0.1);
    size_t warnings = 0;
    for (const auto& record : capture.Take())
        warnings += record.Message == "the local mirl has no collision world. Set its collision asset" ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(Mirl->prediction.current.position, (Vec3{0, 0, 0}));
    EXPECT_EQ(Mirl->prediction.accumulator, 0.0f);
}

TEST_F(LocalMirlTest, ATeleportPlacesBothStatesAtRestAndDropsThePendingTime)
{
    Mirl->prediction.Spawn({0, 0, 0}, 0);
    Mirl->prediction.current.velocity = {1, 2, 3};
    Mirl->prediction.current.moveBlend = 0.8f;
    Mirl->prediction.accumulator = 0.015f;
    Mirl->Teleport({5, 1, -2}, 90);
    const MovementSim::MoveState& s = Mirl->prediction.current;
    EXPECT_EQ(s.position, (Vec3{5, 1, -2}));
    EXPECT_EQ(s.yaw, 90.0f);
    EXPECT_EQ(s.targetYaw, 90.0f);
    EXPECT_EQ(s.velocity, (Vec3{0, 0, 0}));
    EXPECT_EQ(s.moveBlend, 0.0f);
    EXPECT_TRUE(MovementSim::SameState(Mirl->prediction.previous, s));
    EXPECT_EQ(Mirl->prediction.accumulator, 0.0f);
    EXPECT_EQ(Mirl->ComputeVisual().position, (Vec3{5, 1, -2}));
}

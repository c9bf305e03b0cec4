// MirlPose: postures and their timers, the action animations, the parameters the animator gets, and the
// ground alignment of a character without a collision world. The pose runs here without a scene: its
// handles stay unset, so every scene step is skipped and the parameters are read from its log.
#include "Player/MirlPose.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
MirlPoseInput Standing()
{
    MirlPoseInput input;
    input.grounded = 1;
    input.gait = 2;
    return input;
}

// Runs the pose for `seconds` in 10 ms frames; returns the time at which busy first cleared (or -1).
float RunUntilFree(MirlPose& pose, const MirlPoseInput& input, float seconds)
{
    for (int frame = 1; frame <= static_cast<int>(seconds * 100.0f + 0.5f); ++frame)
    {
        pose.Update(input, nullptr, 0.01f);
        if (!pose.IsBusy())
            return frame * 0.01f;
    }
    return -1;
}
} // namespace

TEST(MirlPoseTest, LowerPostureIsRefusedWhileMovingFlyingOrStandingUp)
{
    struct Case
    {
        const char* name;
        float speed;
        uint8_t flying;
        bool standingUp;
        bool accepted;
    };
    const Case cases[] = {
        {"still", 0.0f, 0, false, true},
        {"speed below the standing threshold", 0.29f, 0, false, true},
        {"walking", 0.5f, 0, false, false},
        {"flying", 0.0f, 1, false, false},
        {"standing up", 0.0f, 0, true, false},
    };
    for (const Case& c : cases)
    {
        MirlPose pose;
        MirlPoseParamLog log;
        pose.paramLog = &log;
        MirlPoseInput input = Standing();
        input.speed = c.speed;
        input.flying = c.flying;
        if (c.standingUp)
        {
            pose.Update(input, nullptr, 0.01f);
            ASSERT_TRUE(pose.LowerPosture());
            ASSERT_TRUE(pose.RaisePosture());
        }
        pose.Update(input, nullptr, 0.01f);
        const int32_t before = pose.posture;
        EXPECT_EQ(pose.LowerPosture(), c.accepted) << c.name;
        EXPECT_EQ(pose.posture, before + (c.accepted ? 1 : 0)) << c.name;
        if (c.accepted)
        {
            EXPECT_TRUE(pose.IsBusy()) << c.name;
            EXPECT_EQ(log["SitAndLie"], 1.0f) << c.name;
            EXPECT_EQ(log["Movement"], 0.0f) << c.name;
        }
    }
}

TEST(MirlPoseTest, StandingUpWaitsForTheLieTransitionPlusOneSecond)
{
    struct Case
    {
        const char* name;
        bool fromLying;
        float pause; // between getting up from lying and standing
        float freeAt;
    };
    const Case cases[] = {
        {"from sitting", false, 0.0f, 1.0f},
        {"right after lying", true, 0.0f, 2.2333f},
        {"half a second after lying", true, 0.5f, 1.7333f},
        {"after the lie transition ended", true, 1.5f, 1.0f},
    };
    for (const Case& c : cases)
    {
        MirlPose pose;
        const MirlPoseInput input = Standing();
        pose.Update(input, nullptr, 0.01f);
        ASSERT_TRUE(pose.LowerPosture());
        if (c.fromLying)
        {
            ASSERT_TRUE(pose.LowerPosture());
            EXPECT_EQ(pose.posture, 2);
            EXPECT_TRUE(pose.LowerPosture()) << "lying lower still accepts and stays lying";
            EXPECT_EQ(pose.posture, 2);
            ASSERT_TRUE(pose.RaisePosture());
            EXPECT_EQ(pose.posture, 1);
        }
        EXPECT_EQ(RunUntilFree(pose, input, c.pause), -1.0f) << c.name << ": seated stays busy";
        ASSERT_TRUE(pose.RaisePosture());
        EXPECT_EQ(pose.posture, 0);
        EXPECT_TRUE(pose.IsBusy());
        EXPECT_NEAR(RunUntilFree(pose, input, 5.0f), c.freeAt, 0.011f) << c.name;
        EXPECT_FALSE(pose.RaisePosture()) << c.name << ": not seated any more";
    }
}

TEST(MirlPoseTest, ActionsKeepTheirBoolAndBusyForTheirTimes)
{
    struct Case
    {
        const char* name;
        bool boop;
        const char* parameter;
        float busyFor;
    };
    const Case cases[] = {{"boop", true, "Boop", 1.6f}, {"back hit", false, "BackHit", 1.4f}};
    for (const Case& c : cases)
    {
        MirlPose pose;
        MirlPoseParamLog log;
        pose.paramLog = &log;
        const MirlPoseInput input = Standing();
        pose.Update(input, nullptr, 0.01f);
        ASSERT_TRUE(c.boop ? pose.Boop() : pose.BackHit());
        EXPECT_EQ(log[c.parameter], 1.0f);
        EXPECT_FALSE(pose.Boop()) << c.name << ": no second action while one runs";
        EXPECT_FALSE(pose.BackHit()) << c.name;
        EXPECT_FALSE(pose.LowerPosture() && c.boop) << c.name << ": no sitting during a boop";
        float boolOffAt = -1;
        float freeAt = -1;
        for (int frame = 1; frame <= 300 && freeAt < 0; ++frame)
        {
            pose.Update(input, nullptr, 0.01f);
            if (boolOffAt < 0 && log[c.parameter] == 0.0f)
                boolOffAt = frame * 0.01f;
            if (!pose.IsBusy())
                freeAt = frame * 0.01f;
        }
        EXPECT_NEAR(boolOffAt, 0.2f, 0.011f) << c.name;
        EXPECT_NEAR(freeAt, c.busyFor, 0.021f) << c.name;
    }
}

TEST(MirlPoseTest, ActionsAreRefusedWhenMovingFlyingOrSeated)
{
    MirlPose moving;
    MirlPoseInput input = Standing();
    input.speed = 1.0f;
    moving.Update(input, nullptr, 0.01f);
    EXPECT_FALSE(moving.Boop());
    EXPECT_FALSE(moving.BackHit());

    MirlPose flyingPose;
    MirlPoseInput flight = Standing();
    flight.flying = 1;
    flyingPose.Update(flight, nullptr, 0.01f);
    EXPECT_FALSE(flyingPose.Boop());

    MirlPose seated;
    seated.Update(Standing(), nullptr, 0.01f);
    ASSERT_TRUE(seated.LowerPosture());
    EXPECT_FALSE(seated.Boop());
}

TEST(MirlPoseTest, SetSitAndLieClampsAndPicksTheTransitionTime)
{
    struct Case
    {
        int32_t from;
        int32_t value;
        int32_t posture;
        bool busy;
        float postureTimer;
    };
    const Case cases[] = {
        {0, 1, 1, true, 0.7f}, {0, 9, 2, true, 0.5f}, {2, 1, 1, true, 0.5f},
        {1, -3, 0, false, 0.35f}, {0, 0, 0, false, 0.2f}, // unchanged keeps the initial timer
    };
    for (const Case& c : cases)
    {
        MirlPose pose;
        MirlPoseParamLog log;
        pose.paramLog = &log;
        pose.SetPosture(c.from);
        pose.postureTimer = 0.2f;
        pose.SetSitAndLie(c.value);
        EXPECT_EQ(pose.posture, c.posture) << c.from << "->" << c.value;
        EXPECT_EQ(pose.IsBusy(), c.busy) << c.from << "->" << c.value;
        EXPECT_FLOAT_EQ(pose.postureTimer, c.postureTimer) << c.from << "->" << c.value;
        EXPECT_EQ(log["SitAndLie"], static_cast<float>(c.posture));
    }
}

TEST(MirlPoseTest, AnimatorParametersFollowTheMove)
{
    MirlPose pose;
    MirlPoseParamLog log;
    pose.paramLog = &log;
    MirlPoseInput input = Standing();
    input.speed = 0.2f; // below 0.3: standing still
    pose.Update(input, nullptr, 0.1f);
    EXPECT_EQ(pose.speed, 0.0f);
    EXPECT_EQ(log["Movement"], 0.0f);
    EXPECT_EQ(log["Jump"], 0.0f);
    EXPECT_FLOAT_EQ(log["Stride"], 1.0f) << "no customization: 0.54 / 0.54";

    input.speed = 0.4f;
    input.backward = 1;
    pose.Update(input, nullptr, 0.1f);
    EXPECT_FLOAT_EQ(pose.moveFactor, 0.8f);
    EXPECT_FLOAT_EQ(log["Movement"], 0.8f * (2 * 0.8f));
    EXPECT_EQ(log["Back"], 1.0f);

    input.grounded = 0;
    input.verticalSpeed = 1.0f; // rising fast pitches the body by the full -90 degrees
    pose.Update(input, nullptr, 0.1f);
    EXPECT_EQ(log["Jump"], 1.0f);
    EXPECT_EQ(pose.bodyPitch, -90.0f);
    EXPECT_EQ(pose.movement, 2.0f);
}

TEST(MirlPoseTest, WithoutAWorldTheGroundRotationDecaysUpright)
{
    MirlPose pose;
    pose.groundRotation = Quillfern::Quat{-0.2588f, 0, 0, 0.9659f}; // tilted 30 degrees
    const float before = std::fabs(pose.groundRotation.x);
    pose.Update(Standing(), nullptr, 0.1f);
    EXPECT_LT(std::fabs(pose.groundRotation.x), before);
    for (int i = 0; i < 200; ++i)
        pose.Update(Standing(), nullptr, 0.05f);
    EXPECT_NEAR(pose.groundRotation.w, 1.0f, 1e-4f);
}

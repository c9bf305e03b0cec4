// The remote character's snapshot buffer and playback clock, and the half floats of its records.
#include "Player/RemoteMirl.h"

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace Quillfern;

namespace
{
struct Record
{
    Vec3 position;
    uint16_t yaw = 0;
    uint16_t verticalSpeed = 0; // half
    uint16_t speed = 0;         // half
    uint8_t mode = 0;
    uint8_t flags = 1;
    uint16_t lookYaw = 0;
    int8_t lookPitch = 0;
    uint8_t posture = 0;
    uint8_t actions = 0;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        auto put = [&](uint32_t value, int size) {
            for (int i = 0; i < size; ++i)
                out.push_back(uint8_t(value >> (8 * i)));
        };
        put(std::bit_cast<uint32_t>(position.x), 4);
        put(std::bit_cast<uint32_t>(position.y), 4);
        put(std::bit_cast<uint32_t>(position.z), 4);
        put(yaw, 2);
        put(verticalSpeed, 2);
        put(speed, 2);
        out.push_back(mode);
        out.push_back(flags);
        put(lookYaw, 2);
        out.push_back(uint8_t(lookPitch));
        out.push_back(posture);
        out.push_back(actions);
        return out;
    }
};

Record At(float x, float degrees = 0)
{
    Record r;
    r.position = {x, 0, 0};
    r.yaw = uint16_t(degrees / 360.0f * 65536.0f);
    return r;
}

using Applied = RemoteTrack::Applied;
} // namespace

TEST(RemoteTrack, HalfFloatsDecodeEveryClass)
{
    EXPECT_EQ(HalfToFloat(0x0000), 0.0f);
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    EXPECT_EQ(HalfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(HalfToFloat(0x03FF), std::ldexp(1023.0f, -24));
    EXPECT_EQ(HalfToFloat(0x0400), std::ldexp(1.0f, -14));
    EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

TEST(RemoteTrack, TheFirstRecordStartsTheClockFiveTicksBehind)
{
    RemoteTrack track;
    EXPECT_EQ(track.BuildFrame().position, (Vec3{0, 0, 0}));
    EXPECT_EQ(track.BuildFrame().grounded, 1);
    Record first = At(3);
    first.flags = 2 | 8; // flying, walking
    first.lookYaw = 16384;
    first.lookPitch = -30;
    ASSERT_EQ(track.Apply(1000, first.Bytes()), Applied::Snapped);
    EXPECT_EQ(track.clock, 995.0);
    const MirlPoseInput frame = track.BuildFrame();
    EXPECT_EQ(frame.position, (Vec3{3, 0, 0}));
    EXPECT_EQ(frame.flying, 1);
    EXPECT_EQ(frame.walkModifier, 1);
    EXPECT_EQ(frame.grounded, 0);
    EXPECT_NEAR(frame.cameraForward.x, std::cos(30 * 0.017453292f), 1e-5f);
    EXPECT_NEAR(frame.cameraForward.y, std::sin(30 * 0.017453292f), 1e-5f);
    EXPECT_EQ(frame.cameraPitch, -30.0f);
}

TEST(RemoteTrack, StaleShortNonFiniteAndDuplicateRecords)
{
    RemoteTrack track;
    ASSERT_EQ(track.Apply(1001, At(1).Bytes()), Applied::Snapped);
    EXPECT_EQ(track.Apply(1000, At(2).Bytes()), Applied::Ignored);
    std::vector<uint8_t> shortRecord = At(2).Bytes();
    shortRecord.pop_back();
    EXPECT_EQ(track.Apply(1002, shortRecord), Applied::Ignored);
    Record nan = At(2);
    nan.position.y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(track.Apply(1002, nan.Bytes()), Applied::Ignored);
    Record infinite = At(2);
    infinite.speed = 0x7C00;
    EXPECT_EQ(track.Apply(1002, infinite.Bytes()), Applied::Ignored);
    infinite.speed = 0;
    infinite.verticalSpeed = 0xFE00;
    EXPECT_EQ(track.Apply(1002, infinite.Bytes()), Applied::Ignored);

    track.clock = 990;
    EXPECT_EQ(track.Apply(1001, At(4).Bytes()), Applied::Replaced);
    EXPECT_EQ(track.count, 1u);
    EXPECT_EQ(track.Newest().position.x, 4.0f);
    EXPECT_EQ(track.clock, 990.0); // a replacement leaves the clock alone
}

TEST(RemoteTrack, TheSeventeenthRecordDropsTheOldest)
{
    RemoteTrack track;
    for (uint32_t i = 0; i < 17; ++i)
        track.Apply(100 + i, At(float(i) * 0.1f).Bytes());
    EXPECT_EQ(track.count, 16u);
    EXPECT_EQ(track.history[0].tick, 101u);
    EXPECT_EQ(track.Newest().tick, 116u);
}

TEST(RemoteTrack, JumpsSnapAndTheClockResetsOnlyBeyondTwentyFiveTicksOfDrift)
{
    const struct
    {
        const char* name;
        float distance;
        double clockBefore;
        Applied applied;
        double clockAfter;
    } cases[] = {
        {"10.5 away snaps", 10.5f, 996, Applied::Snapped, 1005},
        {"9.9 away interpolates", 9.9f, 996, Applied::Appended, 996},
        {"26 ticks of drift resets", 1, 979, Applied::Appended, 1005},
        {"25 ticks of drift stays", 1, 980, Applied::Appended, 980},
        {"25 ticks ahead stays", 1, 1030, Applied::Appended, 1030},
    };
    for (const auto& c : cases)
    {
        RemoteTrack track;
        track.Apply(1001, At(0).Bytes());
        track.clock = c.clockBefore;
        EXPECT_EQ(track.Apply(1010, At(c.distance).Bytes()), c.applied) << c.name;
        EXPECT_EQ(track.clock, c.clockAfter) << c.name;
    }
}

TEST(RemoteTrack, TheFrameInterpolatesAlongTheShorterArcAndHoldsPastTheNewest)
{
    RemoteTrack track;
    track.Apply(100, At(0, 10).Bytes());
    track.Apply(102, At(4, 350).Bytes());
    const struct
    {
        double clock;
        float x;
    } cases[] = {{101, 2}, {90, 0}, {100, 0}, {102, 4}, {150, 4}, {101.5, 3}};
    for (const auto& c : cases)
    {
        track.clock = c.clock;
        EXPECT_NEAR(track.BuildFrame().position.x, c.x, 1e-5f) << c.clock;
    }
    track.clock = 101;
    const float yaw = track.BuildFrame().yaw;
    EXPECT_NEAR(std::remainder(yaw, 360.0f), 0.0f, 0.02f); // 10 and 350 meet at 0, not at 180
}

TEST(RemoteTrack, TheClockRunsAtTheTickRateAndIsPulledTowardTheNewest)
{
    RemoteTrack track;
    track.Apply(1000, At(0).Bytes());
    track.AdvanceClock(0.02f); // at the target: runs one tick ahead, pulled back by 4 percent
    EXPECT_NEAR(track.clock, 996.0 - 0.04, 1e-4);
    track.clock = 995;
    track.AdvanceClock(1.0f); // the pull saturates: straight onto the target
    EXPECT_NEAR(track.clock, 995.0, 1e-9);
}

TEST(RemoteMirlComponent, WithoutPoseOrEffectsTheValuesStillAdvance)
{
    RemoteMirl remote; // detached: no pose, no effects
    remote.Tick(0.02f);
    Record seated = At(1);
    seated.posture = 2;
    remote.ApplyState(1000, seated.Bytes());
    EXPECT_EQ(remote.track.count, 1u);
    remote.Tick(0.05f);
    EXPECT_EQ(remote.appliedPosture, 0); // no pose: nothing applied
    EXPECT_EQ(remote.gait, 1.0f);         // the walk row's first value
    EXPECT_NEAR(remote.previousStepYaw, 0.0f, 1e-6f);
    remote.PlayActions(true, true);
}

TEST(RemoteMirlComponent, ThePoseOnTheOwnerIsFoundAndAPostureAppliedOnce)
{
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t level = SceneSystem::CreateScene("Level");
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Other", level, 0));
    ASSERT_NE(object, nullptr);
    auto* remote = static_cast<RemoteMirl*>(Component::Resolve(object->AddComponent(RemoteMirl::StaticType())));
    auto* pose = static_cast<MirlPose*>(Component::Resolve(object->AddComponent(MirlPose::StaticType())));
    ASSERT_NE(remote, nullptr);
    Record lying = At(1);
    lying.posture = 2;
    remote->ApplyState(1000, lying.Bytes());
    EXPECT_EQ(remote->_pose.Resolve(), pose); // looked up on the owner at the first record
    remote->Tick(0.02f);
    EXPECT_EQ(remote->appliedPosture, 2);
    remote->ApplyState(1001, At(1).Bytes());
    remote->Tick(0.02f);
    EXPECT_EQ(remote->appliedPosture, 0);
    SceneSystem::UnloadAllScenes();
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();
    SceneSystem::Terminate();
}

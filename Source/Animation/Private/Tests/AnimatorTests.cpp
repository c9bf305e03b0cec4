// Animator: playback and crossfades, clip time and runs, blending, root motion, property tracks and
// event delivery, on a two-bone character in a small scene.
#include <Quillfern/Animation/AnimationModule.h>
#include <Quillfern/Animation/AnimationSystem.h>
#include <Quillfern/Animation/Animator.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
// Every test of this executable reads what the Animator logs.
class AnimatorTestLog : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const AnimatorTestLogEnvironment = ::testing::AddGlobalTestEnvironment(new AnimatorTestLog);

struct AnimatorAssetDeleter
{
    void operator()(Asset* asset) const { TypeRegistry::DestroyInstance(asset); }
};
template <typename T> using AnimatorOwned = std::unique_ptr<T, AnimatorAssetDeleter>;

template <typename T> AnimatorOwned<T> NewAnimatorAsset()
{
    TypeRegistry::Start();
    return AnimatorOwned<T>(static_cast<T*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Asset)));
}

void AddKeys(AnimationClip& clip, AnimationTrackKind kind, const char* name, std::vector<float> times, std::vector<Vec4> values,
             AnimationInterpolation interpolation = AnimationInterpolation::Linear, const char* path = "")
{
    AnimationTrack& track = clip.tracks.emplace_back();
    track.kind = kind;
    track.name = name;
    track.objectPath = path;
    track.interpolation = interpolation;
    track.times.assign(times.begin(), times.end());
    track.values.assign(values.begin(), values.end());
}

class AnimatorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("Animator");
        hero = SceneSystem::CreateObject("Hero", scene, 0);
        rig = NewAnimatorAsset<SkeletonAsset>();
        rig->parents = {-1, 0};
        rig->SetBoneNames(std::vector<std::string>{"Root", "Arm"});
        rig->bindPoses.assign(2, BonePose{});
        skeleton = static_cast<Skeleton*>(Component::Resolve(SceneObject::Resolve(hero)->AddComponent(Skeleton::StaticType())));
        ASSERT_NE(skeleton, nullptr);
        skeleton->_skeleton = Handle<SkeletonAsset>(rig.get());
        skeleton->RebuildCache();
        animator = static_cast<Animator*>(Component::Resolve(SceneObject::Resolve(hero)->AddComponent(Animator::StaticType())));
        ASSERT_NE(animator, nullptr);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        clips.clear();
        rig.reset();
    }

    // A clip of the given length whose Arm moves along x from 0 to the length.
    AnimationClip* Clip(float length, AnimationLoopMode loop, const char* path = "Assets/Clip.anim")
    {
        auto& clip = clips.emplace_back(NewAnimatorAsset<AnimationClip>());
        clip->length = length;
        clip->loop = loop;
        clip->virtualPath = path;
        AddKeys(*clip, AnimationTrackKind::BonePosition, "Arm", {0.0f, length}, {Vec4{0, 0, 0, 0}, Vec4{length, 0, 0, 0}});
        return clip.get();
    }

    uint64_t scene = 0;
    uint64_t hero = 0;
    AnimatorOwned<SkeletonAsset> rig;
    std::vector<AnimatorOwned<AnimationClip>> clips;
    Skeleton* skeleton = nullptr;
    Animator* animator = nullptr;
};

TEST_F(AnimatorFixture, PlayOnMissingLayerWarnsAndHandlesGoStale)
{
    AnimationClip* walk = Clip(1.0f, AnimationLoopMode::Loop);
    Testing::ScopedLogCapture capture;
    EXPECT_TRUE(animator->Play(walk->GetHandle(), 0.0f, 1).IsNull());
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "Play on layer 1 of an animator with 1 layer(s) (ignored)");
    EXPECT_EQ(records[0].Function, "PlayBlend");
    EXPECT_EQ(animator->GetLayerCount(), 1);

    ASSERT_EQ(animator->AddLayer(), 1);
    const AnimatorPlayback first = animator->Play(walk->GetHandle(), 0.0f, 0);
    const AnimatorPlayback other = animator->Play(walk->GetHandle(), 0.0f, 1);
    EXPECT_TRUE(first.IsPlaying());
    EXPECT_EQ(animator->_clip.Value, walk->GetHandle());
    const AnimatorPlayback second = animator->Play(walk->GetHandle(), 0.0f, 0);
    EXPECT_FALSE(first.IsPlaying());
    EXPECT_EQ(first.GetLayer(), nullptr);
    EXPECT_TRUE(second.IsPlaying());
    EXPECT_TRUE(other.IsPlaying());
    // A clip that doesn't resolve: the layer changes but there is no handle.
    EXPECT_TRUE(animator->Play(0, 0.0f, 1).IsNull());
    EXPECT_FALSE(other.IsPlaying());

    // Layer 0 can't be removed; removing 1 of three moves 2 down.
    ASSERT_EQ(animator->AddLayer(), 2);
    AnimationLayer* third = animator->GetLayer(2);
    // Layer records live on the Scene tag.
    EXPECT_EQ(Memory::GetHeader(third)->Tag, static_cast<uint8_t>(MemoryTag::Scene));
    EXPECT_FALSE(animator->RemoveLayer(0));
    EXPECT_TRUE(animator->RemoveLayer(1));
    EXPECT_EQ(animator->GetLayer(1), third);
    EXPECT_EQ(animator->AddEventListener(nullptr, nullptr), 0u);
    EXPECT_FALSE(animator->RemoveEventListener(0));
}

TEST_F(AnimatorFixture, AutomaticStartOnlyOnceAndNotWhenOff)
{
    AnimationClip* walk = Clip(1.0f, AnimationLoopMode::Loop);
    animator->_clip = Handle<AnimationClip>(walk);
    animator->_playAutomatically = false;
    animator->Update(0.1f);
    EXPECT_FALSE(animator->IsPlaying());
    animator->_playAutomatically = true;
    animator->Update(0.1f);
    EXPECT_TRUE(animator->IsPlaying());
    animator->StopAll();
    animator->Update(0.1f);
    EXPECT_FALSE(animator->IsPlaying());
}

TEST(AnimatorTime, WrapClipTimeFollowsTheLoopMode)
{
    struct Case
    {
        float x;
        float length;
        AnimationLoopMode mode;
        float expected;
    };
    const Case cases[] = {
        {2.5f, 2.0f, AnimationLoopMode::Loop, 0.5f},      {-0.5f, 2.0f, AnimationLoopMode::Loop, 1.5f},
        {2.5f, 2.0f, AnimationLoopMode::PingPong, 1.5f},  {3.5f, 2.0f, AnimationLoopMode::PingPong, 0.5f},
        {2.5f, 2.0f, AnimationLoopMode::None, 2.0f},      {-1.0f, 2.0f, AnimationLoopMode::None, 0.0f},
        {1.0f, 0.0f, AnimationLoopMode::Loop, 0.0f},      {NAN, 2.0f, AnimationLoopMode::Loop, 0.0f},
        {INFINITY, 2.0f, AnimationLoopMode::None, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(WrapClipTime(c.x, c.length, c.mode), c.expected) << c.x << " " << int(c.mode);
}

TEST(AnimatorTime, IntervalRunsSplitAtWraps)
{
    struct Case
    {
        float a;
        float b;
        AnimationLoopMode mode;
        std::vector<ClipRun> runs;
    };
    const Case cases[] = {
        {0.4f, 0.6f, AnimationLoopMode::Loop, {{0.4f, 0.6f}}},
        {0.4f, 2.6f, AnimationLoopMode::Loop, {{0.4f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.6f}}},
        {-0.4f, -1.6f, AnimationLoopMode::Loop, {{0.6f, 0.0f}, {1.0f, 0.4f}}},
        {0.8f, 1.2f, AnimationLoopMode::PingPong, {{0.8f, 1.0f}, {1.0f, 0.8f}}},
        {0.5f, 3.0f, AnimationLoopMode::None, {{0.5f, 1.0f}}},
        {1.5f, 3.0f, AnimationLoopMode::None, {}},
        {0.5f, 0.5f, AnimationLoopMode::Loop, {}},
    };
    for (const Case& c : cases)
    {
        ClipRun runs[MaxClipRuns];
        bool truncated = true;
        const uint32_t count = SplitIntervalRuns(c.a, c.b, 1.0f, c.mode, runs, MaxClipRuns, truncated);
        EXPECT_FALSE(truncated);
        ASSERT_EQ(count, c.runs.size()) << c.a << ".." << c.b;
        for (uint32_t i = 0; i < count; ++i)
        {
            EXPECT_NEAR(runs[i].from, c.runs[i].from, 1e-5f) << c.a << ".." << c.b << " run " << i;
            EXPECT_NEAR(runs[i].to, c.runs[i].to, 1e-5f) << c.a << ".." << c.b << " run " << i;
        }
    }
    // Far more cycles than runs: the last 64 are kept, the first starting at a cycle boundary; huge
    // values don't overflow the cycle arithmetic.
    ClipRun runs[MaxClipRuns];
    bool truncated = false;
    EXPECT_EQ(SplitIntervalRuns(0.25f, 100.5f, 1.0f, AnimationLoopMode::Loop, runs, MaxClipRuns, truncated), 64u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(runs[0].from, 0.0f);
    EXPECT_NEAR(runs[63].to, 0.5f, 1e-4f);
    EXPECT_LE(SplitIntervalRuns(-3e38f, 3e38f, 1.0f, AnimationLoopMode::PingPong, runs, MaxClipRuns, truncated), 64u);
    EXPECT_TRUE(truncated);
}

TEST(AnimatorTime, KeyHintsGiveTheSameSamplesInAnyOrder)
{
    auto clip = NewAnimatorAsset<AnimationClip>();
    AddKeys(*clip, AnimationTrackKind::BonePosition, "Arm", {0.0f, 0.5f, 0.5f, 1.0f, 2.0f},
            {Vec4{0, 0, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{3, 0, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{5, 0, 0, 0}});
    const AnimationTrack& track = clip->tracks[0];
    const float times[] = {0.0f, 0.1f, 0.5f, 0.7f, 1.0f, 1.5f, 2.0f, 2.5f, 0.25f, 1.9f, 0.5f, -1.0f, 0.99f};
    for (const uint32_t start : {0u, 1u, 3u, 4u, 5u, 1000u})
    {
        uint32_t hint = start;
        for (const float t : times)
            EXPECT_EQ(track.Sample(t, hint), track.Sample(t)) << start << " at " << t;
    }
}

TEST(AnimatorPose, AdditiveWeightsAboveOneScalePositionOnly)
{
    BonePose base;
    BonePose reference;
    BonePose sample;
    sample.position = Vec3{1.0f, 0.0f, 0.0f};
    const float half = std::sqrt(0.5f);
    sample.rotation = Quat{0.0f, 0.0f, half, half}; // 90 degrees about z
    sample.scale = Vec3{2.0f, 1.0f, 1.0f};
    const BonePose same = BonePose::AddWeighted(base, reference, reference, 0.5f);
    EXPECT_EQ(same, base);
    const BonePose halfWay = BonePose::AddWeighted(base, sample, reference, 0.5f);
    EXPECT_NEAR(2.0f * std::acos(halfWay.rotation.w) * 57.29578f, 45.0f, 1e-3f);
    const BonePose twice = BonePose::AddWeighted(base, sample, reference, 2.0f);
    EXPECT_FLOAT_EQ(twice.position.x, 2.0f);
    EXPECT_FLOAT_EQ(twice.scale.x, 2.0f);
    EXPECT_NEAR(2.0f * std::acos(twice.rotation.w) * 57.29578f, 90.0f, 1e-3f);
}

TEST(AnimatorPose, DifferenceAndDeltaOperationsByHand)
{
    const float half = std::sqrt(0.5f);
    const Quat turnY{0.0f, half, 0.0f, half}; // 90 degrees about y
    const Quat turnZ{0.0f, 0.0f, half, half};
    // From identity to 90 about y; the negated quaternion gives the same non-negative-w result.
    const Quat d = Quat::Difference(turnY, Quat::Identity());
    EXPECT_NEAR(d.y, half, 1e-6f);
    EXPECT_NEAR(d.w, half, 1e-6f);
    EXPECT_EQ(Quat::Difference(-turnY, Quat::Identity()), d);
    EXPECT_EQ(Quat::Difference(turnZ, turnZ), Quat::Identity());
    EXPECT_EQ(Quat::Difference(Quat{0, 0, 0, 0}, turnZ), Quat::Identity());

    // A step of +x taken by a bone turned 90 degrees about y is a step of -z in the parent frame.
    BonePose anchor;
    anchor.rotation = turnY;
    anchor.position = Vec3{1.0f, 0.0f, 0.0f};
    BonePose step;
    step.position = Vec3{1.0f, 0.0f, 0.0f};
    const BonePose moved = BonePose::Conjugate(anchor, step);
    EXPECT_NEAR(moved.position.x, 0.0f, 1e-6f);
    EXPECT_NEAR(moved.position.z, -1.0f, 1e-6f);
    // RelativeTo undoes Compose; ScaleDelta halves a delta.
    const BonePose back = BonePose::RelativeTo(anchor, BonePose::Compose(anchor, step));
    EXPECT_NEAR(back.position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(back.rotation.w, 1.0f, 1e-6f);
    BonePose turn;
    turn.rotation = turnZ;
    turn.position = Vec3{2.0f, 0.0f, 0.0f};
    const BonePose halfTurn = BonePose::ScaleDelta(turn, 0.5f);
    EXPECT_NEAR(halfTurn.position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(2.0f * std::acos(halfTurn.rotation.w) * 57.29578f, 45.0f, 1e-2f);
}

TEST(AnimatorPose, OffsetsDecayToRestAndFastShrinkingOnesEndSooner)
{
    EXPECT_FLOAT_EQ(OffsetChannel::Evaluate(2.0f, 1.0f, 0.5f, 0.0f), 2.0f);
    EXPECT_NEAR(OffsetChannel::Evaluate(2.0f, 1.0f, 0.5f, 0.5f), 0.0f, 1e-4f);
    EXPECT_EQ(OffsetChannel::Evaluate(0.0f, 0.0f, 0.5f, 0.25f), 0.0f);

    BonePose sourceNow;
    sourceNow.position = Vec3{1.0f, 0.0f, 0.0f};
    BonePose sourceBefore;
    sourceBefore.position = Vec3{3.0f, 0.0f, 0.0f}; // the offset shrank by 2 in one step of 0.1
    BoneOffset offset;
    ASSERT_TRUE(Animator::MeasureOffset(sourceNow, BonePose{}, sourceBefore, BonePose{}, 0.1f, 0.5f, offset));
    EXPECT_FLOAT_EQ(offset.position.x0, 1.0f);
    EXPECT_FLOAT_EQ(offset.position.u0, -20.0f);
    EXPECT_FLOAT_EQ(offset.position.t1, 0.25f); // -5 * 1 / -20
    EXPECT_FALSE(Animator::MeasureOffset(sourceNow, BonePose{}, sourceBefore, BonePose{}, 0.0f, 0.5f, offset));
}

TEST_F(AnimatorFixture, CrossfadesShareOneRecordOfTheLongestFade)
{
    AnimationClip* walk = Clip(1.0f, AnimationLoopMode::Loop);
    AnimationClip* run = Clip(2.0f, AnimationLoopMode::Loop);
    animator->AddLayer();
    animator->Play(walk->GetHandle(), 0.0f, 0);
    animator->Play(walk->GetHandle(), 0.0f, 1);
    animator->Update(0.5f);
    const float shown = skeleton->localPoses[1].position.x;
    EXPECT_NEAR(shown, 0.5f, 1e-4f);

    animator->Play(run->GetHandle(), 0.2f, 0);
    animator->Play(run->GetHandle(), 0.5f, 1);
    animator->Update(0.0f);
    ASSERT_NE(animator->inertialization, nullptr);
    EXPECT_EQ(Memory::GetHeader(animator->inertialization)->Tag, static_cast<uint8_t>(MemoryTag::Scene));
    EXPECT_FLOAT_EQ(animator->inertialization->duration, 0.5f);
    // Offsets at elapsed 0: the pose is still the old one.
    EXPECT_NEAR(skeleton->localPoses[1].position.x, shown, 1e-4f);
    // Each update shows the offset at the time elapsed before it: after 0.5 s of steps the next update
    // shows the new motions alone (run at 0.5 s) and drops the record.
    for (int i = 0; i < 5; ++i)
        animator->Update(0.1f);
    EXPECT_NE(animator->inertialization, nullptr);
    animator->Update(0.0f);
    EXPECT_NEAR(skeleton->localPoses[1].position.x, 0.5f, 1e-4f);
    EXPECT_EQ(animator->inertialization, nullptr);

    // A default fade; a second fade on one layer starts from the first call's motions.
    animator->Play(walk->GetHandle(), -1.0f, 0);
    EXPECT_FLOAT_EQ(animator->pendingCrossfade, 0.25f);
    animator->Play(run->GetHandle(), 0.1f, 0);
    EXPECT_EQ(animator->GetLayer(0)->fadingMotions[0].clip, walk->GetHandle());
}

// Hand-worked pose of the Arm at time 0.5: layer 0 blends x = t (weight 1) with x = 4 (weight 3):
// 0.5 + 0.75 * 3.5 = 3.125; layer 1 overrides with x = -2 at weight 0.5: 0.5625, and turns 90 degrees
// about z at weight 0.5: 45 degrees; layer 2 adds (x = t) - (x at reference time 0) at weight 2: 1.5625.
TEST_F(AnimatorFixture, LayersBlendOverrideAndAdditiveByHand)
{
    AnimationClip* ramp = Clip(1.0f, AnimationLoopMode::Loop);
    AnimationClip* four = Clip(1.0f, AnimationLoopMode::Loop);
    four->tracks[0].values = {Vec4{4, 0, 0, 0}, Vec4{4, 0, 0, 0}};
    AnimationClip* back = Clip(1.0f, AnimationLoopMode::Loop);
    back->tracks[0].values = {Vec4{-2, 0, 0, 0}, Vec4{-2, 0, 0, 0}};
    const float half = std::sqrt(0.5f);
    AddKeys(*back, AnimationTrackKind::BoneRotation, "Arm", {0.0f, 1.0f}, {Vec4{0, 0, half, half}, Vec4{0, 0, half, half}});
    AnimationClip* added = Clip(1.0f, AnimationLoopMode::Loop);

    const BlendMotion pair[] = {{ramp->GetHandle(), 1.0f, 1.0f}, {four->GetHandle(), 3.0f, 1.0f}};
    animator->PlayBlend(pair, 2, 0.0f, 0);
    animator->GetLayer(animator->AddLayer())->weight = 0.5f;
    animator->Play(back->GetHandle(), 0.0f, 1);
    AnimationLayer* additive = animator->GetLayer(animator->AddLayer());
    additive->weight = 2.0f;
    additive->blend = 1;
    animator->Play(added->GetHandle(), 0.0f, 2);
    animator->Update(0.5f);
    // A layer weight above 1 is clamped into 0..1 for the bone, so the additive layer adds its offset once.
    EXPECT_NEAR(skeleton->localPoses[1].position.x, 0.5625f + 0.5f, 1e-4f);
    EXPECT_NEAR(2.0f * std::acos(skeleton->localPoses[1].rotation.w) * 57.29578f, 45.0f, 1e-2f);
    EXPECT_NEAR(skeleton->localPoses[1].rotation.z, std::sin(22.5f * 0.017453292f), 1e-5f);

    additive->weight = 0.5f;
    animator->Update(0.0f);
    EXPECT_NEAR(skeleton->localPoses[1].position.x, 0.5625f + 0.25f, 1e-4f);
    additive->weight = 0.0f;
    animator->Update(0.0f);
    EXPECT_NEAR(skeleton->localPoses[1].position.x, 0.5625f, 1e-4f);
}

// Motions bind scattered, overlapping sets of bones from tracks in any order; each bone finds its own
// binding in every motion, also after the skeleton's bones are reordered and the bindings are redone.
TEST_F(AnimatorFixture, BlendedMotionsFindEachBonesBindingAcrossARebind)
{
    rig->parents = {-1, 0, 0, 0, 0};
    rig->SetBoneNames(std::vector<std::string>{"Root", "A", "B", "C", "D"});
    rig->bindPoses.assign(5, BonePose{});
    skeleton->RebuildCache();
    AnimationClip* first = Clip(1.0f, AnimationLoopMode::Loop);
    first->tracks.clear();
    AddKeys(*first, AnimationTrackKind::BonePosition, "D", {0.0f, 1.0f}, {Vec4{4, 0, 0, 0}, Vec4{4, 0, 0, 0}});
    AddKeys(*first, AnimationTrackKind::BonePosition, "A", {0.0f, 1.0f}, {Vec4{1, 0, 0, 0}, Vec4{1, 0, 0, 0}});
    AnimationClip* second = Clip(1.0f, AnimationLoopMode::Loop, "Assets/Second.anim");
    second->tracks.clear();
    AddKeys(*second, AnimationTrackKind::BonePosition, "C", {0.0f, 1.0f}, {Vec4{3, 0, 0, 0}, Vec4{3, 0, 0, 0}});
    AddKeys(*second, AnimationTrackKind::BonePosition, "A", {0.0f, 1.0f}, {Vec4{10, 0, 0, 0}, Vec4{10, 0, 0, 0}});
    const BlendMotion pair[] = {{first->GetHandle(), 1.0f, 1.0f}, {second->GetHandle(), 1.0f, 1.0f}};
    animator->PlayBlend(pair, 2, 0.0f, 0);

    const struct
    {
        const char* Bone;
        float X;
    } expected[] = {{"A", 5.5f}, {"C", 3.0f}, {"D", 4.0f}};
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"Root", "A", "B", "C", "D"}, std::vector<std::string>{"Root", "D", "C", "B", "A"}})
    {
        rig->SetBoneNames(names);
        skeleton->RebuildCache();
        animator->ResetBindings();
        for (int frame = 0; frame < 2; ++frame)
        {
            animator->Update(0.25f);
            for (const auto& e : expected)
            {
                SCOPED_TRACE(testing::Message() << names[1] << " first, bone " << e.Bone << ", frame " << frame);
                const int32_t bone = rig->FindBone(e.Bone);
                ASSERT_GE(bone, 0);
                EXPECT_NEAR(skeleton->localPoses[size_t(bone)].position.x, e.X, 1e-5f);
            }
        }
    }
}

TEST_F(AnimatorFixture, DisablingMidCrossfadeDropsItAndPlaybackContinues)
{
    AnimationClip* walk = Clip(1.0f, AnimationLoopMode::Loop);
    AnimationClip* run = Clip(2.0f, AnimationLoopMode::Loop);
    animator->Play(walk->GetHandle(), 0.0f, 0);
    animator->Update(0.5f);
    animator->Play(run->GetHandle(), 0.5f, 0);
    animator->Update(0.1f);
    ASSERT_NE(animator->inertialization, nullptr);
    animator->SetEnabled(false);
    EXPECT_EQ(animator->inertialization, nullptr);
    EXPECT_TRUE(animator->animatedBones.empty());
    EXPECT_EQ(AnimationSystem::CountLive(), 0u);
    // Re-enabled, run continues from 0.1 s without the dropped offsets.
    animator->SetEnabled(true);
    EXPECT_EQ(AnimationSystem::CountLive(), 1u);
    animator->Update(0.25f);
    EXPECT_EQ(animator->inertialization, nullptr);
    EXPECT_NEAR(skeleton->localPoses[1].position.x, 0.35f, 1e-4f);
}

TEST_F(AnimatorFixture, RootMotionMovesTheObjectAndStaysWhenOff)
{
    AnimationClip* stride = Clip(1.0f, AnimationLoopMode::Loop);
    stride->tracks[0].name = "Root";
    stride->bakeRootMotionIntoPose = false;
    struct Case
    {
        bool apply;
        float speed;
        float expectedX;
    };
    const Case cases[] = {{true, 1.0f, 0.5f}, {false, 1.0f, 0.0f}, {true, -1.0f, -0.5f}};
    for (const Case& c : cases)
    {
        SceneObject* object = SceneObject::Resolve(hero);
        object->SetLocalPosition(Vec3{0.0f, 0.0f, 0.0f});
        animator->_applyRootMotion = c.apply;
        animator->_speed = c.speed;
        animator->Play(stride->GetHandle(), 0.0f, 0);
        animator->Update(0.25f);
        animator->Update(0.25f);
        EXPECT_NEAR(object->GetLocalPosition().x, c.expectedX, 1e-4f) << c.apply << " " << c.speed;
        // The root bone stays where root motion started.
        EXPECT_NEAR(skeleton->localPoses[0].position.x, 0.0f, 1e-4f) << c.speed;
    }
}

// The root turned 90 degrees about y by its bind pose, with only a position track along x: the object
// follows the root's position in its own frame, along x.
TEST_F(AnimatorFixture, RootMotionOfAPositionTrackFollowsTheRootsBindRotation)
{
    const float half = std::sqrt(0.5f);
    rig->bindPoses[0].rotation = Quat{0.0f, half, 0.0f, half};
    AnimationClip* stride = Clip(1.0f, AnimationLoopMode::Loop);
    stride->tracks[0].name = "Root";
    stride->bakeRootMotionIntoPose = false;
    animator->Play(stride->GetHandle(), 0.0f, 0);
    animator->Update(0.25f);
    animator->Update(0.25f);
    const Vec3 moved = SceneObject::Resolve(hero)->GetLocalPosition();
    EXPECT_NEAR(moved.x, 0.5f, 1e-4f);
    EXPECT_NEAR(moved.z, 0.0f, 1e-4f);
}

TEST_F(AnimatorFixture, PropertyTracksWriteOnlyFromTheBaseLayersFirstMotion)
{
    AnimationClip* sway = Clip(1.0f, AnimationLoopMode::Loop);
    AddKeys(*sway, AnimationTrackKind::Property, "_localPosition", {0.0f, 1.0f}, {Vec4{0, 0, 0, 0}, Vec4{0, 4, 0, 0}});
    SceneObject* object = SceneObject::Resolve(hero);
    animator->AddLayer();
    animator->Play(sway->GetHandle(), 0.0f, 1);
    animator->Update(0.5f);
    EXPECT_EQ(object->GetLocalPosition().y, 0.0f);
    animator->Play(sway->GetHandle(), 0.0f, 0);
    animator->Update(0.25f);
    EXPECT_NEAR(object->GetLocalPosition().y, 1.0f, 1e-4f);
}

struct EventRecord
{
    std::vector<float> times;
    Animator* destroyOn = nullptr;
};

void RecordEvent(const AnimatorEvent* event, void* user)
{
    auto* record = static_cast<EventRecord*>(user);
    record->times.push_back(event->time);
    if (record->destroyOn != nullptr)
    {
        record->destroyOn->Destroy();
        record->destroyOn = nullptr;
    }
}

TEST_F(AnimatorFixture, EventsComeInPlaybackOrder)
{
    struct Case
    {
        AnimationLoopMode loop;
        float speed;
        float startTime;
        float step;
        std::vector<float> keys;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {AnimationLoopMode::Loop, 1.0f, 0.4f, 0.2f, {0.5f}, {0.5f}},
        {AnimationLoopMode::Loop, 1.0f, 0.4f, 2.2f, {0.5f}, {0.5f, 0.5f, 0.5f}},
        {AnimationLoopMode::Loop, 1.0f, 0.0f, 0.5f, {0.0f, 0.25f}, {0.0f, 0.25f}},
        {AnimationLoopMode::Loop, -1.0f, 0.0f, 0.6f, {0.2f, 0.5f, 0.9f}, {0.9f, 0.5f}},
        {AnimationLoopMode::PingPong, 1.0f, 0.8f, 0.4f, {0.9f}, {0.9f, 0.9f}},
        {AnimationLoopMode::None, 1.0f, 0.5f, 0.7f, {0.5f, 1.0f}, {0.5f, 1.0f}},
        {AnimationLoopMode::None, 1.0f, 0.2f, 0.3f, {0.5f}, {}},
    };
    for (const Case& c : cases)
    {
        AnimationClip* clip = Clip(1.0f, c.loop);
        std::vector<Vec4> values(c.keys.size(), Vec4{1, 2, 3, 4});
        AddKeys(*clip, AnimationTrackKind::Event, "Step", c.keys, values, AnimationInterpolation::Step);
        EventRecord record;
        const uint32_t id = animator->AddEventListener(&RecordEvent, &record);
        animator->_speed = c.speed;
        animator->Play(clip->GetHandle(), 0.0f, 0);
        animator->Update(0.0f);
        record.times.clear();
        animator->GetLayer(0)->normalizedTime = c.startTime;
        animator->Update(c.step);
        EXPECT_EQ(record.times, c.expected) << int(c.loop) << " " << c.speed << " " << c.startTime << "+" << c.step;
        animator->RemoveEventListener(id);
    }
}

TEST_F(AnimatorFixture, WrapWarningOncePerLayer)
{
    AnimationClip* clip = Clip(0.01f, AnimationLoopMode::Loop, "Assets/Tiny.anim");
    AddKeys(*clip, AnimationTrackKind::Event, "Tick", {0.0f}, {Vec4{}}, AnimationInterpolation::Step);
    animator->Play(clip->GetHandle(), 0.0f, 0);
    Testing::ScopedLogCapture capture;
    animator->Update(1.0f);
    animator->Update(1.0f);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message,
              "Animator on 'Hero': clip 'Assets/Tiny.anim' wrapped more than 64 times in one frame (oldest events + root motion dropped)");
}

TEST_F(AnimatorFixture, DeliveryStopsWhenAListenerDestroysTheAnimator)
{
    AnimationClip* clip = Clip(1.0f, AnimationLoopMode::Loop);
    AddKeys(*clip, AnimationTrackKind::Event, "Step", {0.1f, 0.2f, 0.3f}, {Vec4{}, Vec4{}, Vec4{}}, AnimationInterpolation::Step);
    EventRecord first;
    EventRecord second;
    first.destroyOn = animator;
    animator->AddEventListener(&RecordEvent, &first);
    animator->AddEventListener(&RecordEvent, &second);
    animator->Play(clip->GetHandle(), 0.0f, 0);
    animator->Update(0.5f);
    EXPECT_EQ(first.times, (std::vector<float>{0.1f}));
    EXPECT_TRUE(second.times.empty());
}
struct AnimatorTeardownRecord
{
    int calls = 0;
    int mode = 0; // 0 disable the animator, 1 destroy its object at once
    uint64_t animator = 0;
    uint64_t object = 0;
};

void AnimatorTeardownListener(const AnimatorEvent*, void* user)
{
    auto* record = static_cast<AnimatorTeardownRecord*>(user);
    ++record->calls;
    if (record->mode == 0)
        Component::Resolve(record->animator)->SetEnabled(false);
    else if (SceneObject* object = SceneObject::Resolve(record->object))
        object->DetachAndDestroyNow(true);
}

TEST_F(AnimatorFixture, DeliveryStopsWhenAListenerDisablesOrDestroysAtOnce)
{
    AnimationClip* clip = Clip(1.0f, AnimationLoopMode::Loop);
    AddKeys(*clip, AnimationTrackKind::Event, "Step", {0.1f, 0.2f, 0.3f}, {Vec4{}, Vec4{}, Vec4{}}, AnimationInterpolation::Step);
    const uint64_t self = animator->GetHandle();
    for (int mode = 0; mode < 2; ++mode)
    {
        AnimatorTeardownRecord first{0, mode, animator->GetHandle(), hero};
        AnimatorTeardownRecord second{0, 2, 0, 0};
        animator->AddEventListener(&AnimatorTeardownListener, &first);
        animator->AddEventListener(&AnimatorTeardownListener, &second);
        animator->Play(clip->GetHandle(), 0.0f, 0);
        animator->Update(0.5f);
        EXPECT_EQ(first.calls, 1) << mode;
        EXPECT_EQ(second.calls, 0) << mode;
        if (mode == 0)
        {
            animator->SetEnabled(true);
            animator->RemoveEventListener(1);
            animator->RemoveEventListener(2);
        }
    }
    EXPECT_EQ(Component::Resolve(self), nullptr);
    animator = nullptr;
    skeleton = nullptr;
}

TEST(AnimationScheduling, SelectionFitsTheBudgetByScoreAndTakesOverdueOnes)
{
    struct Case
    {
        std::vector<EvaluationCandidate> candidates;
        uint32_t budget;
        std::vector<uint32_t> selected;
    };
    const Case cases[] = {
        {{{0, 6, 3.0f, 0}, {1, 5, 2.0f, 0}, {2, 5, 1.0f, 0}}, 10, {0}},
        {{{0, 6, 3.0f, 0}, {1, 3, 2.0f, 0}, {2, 4, 1.0f, 0}}, 10, {0, 1}},
        {{{0, 6, 1.0f, 0}, {1, 3, 2.0f, 0}, {2, 4, 3.0f, 0}}, 10, {2, 1}},
        // Overdue ones come after, the longest-waiting first, over the budget if need be.
        {{{0, 6, 3.0f, 0}, {1, 5, 2.0f, 9}, {2, 5, 1.0f, 12}}, 10, {0, 2, 1}},
        {{{0, 6, 3.0f, 0}, {1, 5, 2.0f, 0}}, 0, {0, 1}},
        {{{0, 6, 3.0f, 0}, {1, 4, 2.0f, 0}}, 10, {0, 1}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> selected;
        AnimationSystem::Select(c.candidates, c.budget, 10, selected);
        EXPECT_EQ(selected, c.selected) << c.budget << " " << c.candidates.size();
    }
    EXPECT_EQ(AnimationSystem::Cost(0, 0), 1u);
    EXPECT_EQ(AnimationSystem::Cost(0xFFFFFFF0u, 0x100u), 0xFFFFFFFFu);
}

TEST(AnimationScheduling, ScoresFollowTheNearestCameraAndRadiusDefaultsToOne)
{
    const ThrottleCamera camera{Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f}, 0.5f};
    const ThrottleCamera cameras[] = {camera};
    EXPECT_FLOAT_EQ(AnimationSystem::Score(cameras, Vec3{0.0f, 0.0f, 0.005f}, 1.0f, 2.0f), 66.0f);
    const float ahead = AnimationSystem::Score(cameras, Vec3{0.0f, 0.0f, 10.0f}, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(ahead, 0.2f);
    EXPECT_FLOAT_EQ(AnimationSystem::Score(cameras, Vec3{0.0f, 0.0f, -10.0f}, 1.0f, 0.0f), 0.15f * ahead);
    EXPECT_FLOAT_EQ(AnimationSystem::Score({}, Vec3{}, 1.0f, 3.0f), 3.0f);

    TypeRegistry::Start();
    auto flat = NewAnimatorAsset<SkeletonAsset>();
    flat->parents = {-1, 0};
    flat->bindPoses.assign(2, BonePose{});
    EXPECT_EQ(AnimationSystem::SkeletonRadius(*flat), 1.0f);
    flat->bindPoses[0].position = Vec3{0.0f, 2.0f, 0.0f};
    flat->bindPoses[1].position = Vec3{0.0f, 1.0f, 0.0f};
    EXPECT_FLOAT_EQ(AnimationSystem::SkeletonRadius(*flat), 3.0f);
}

// A held-back Animator is evaluated once it is overdue; its skeleton then shows the pose from before the
// evaluation and glides to the new one over the time the evaluation covered.
TEST_F(AnimatorFixture, HeldBackSkeletonsGlideToTheirEvaluatedPose)
{
    AnimationClip* slow = Clip(10.0f, AnimationLoopMode::Loop);
    animator->_clip = Handle<AnimationClip>(slow);
    AnimationSystem::Register(animator->GetHandle()); // already registered by OnEnable: stays one entry
    AnimationSettings settings;
    settings.evaluationBudget = 1;
    settings.maxThrottleInterval = 6;
    AnimationSystem::SetSettings(&settings);
    Time::GetState()->deltaTime = 0.1f;
    std::vector<float> shown;
    for (int pass = 0; pass < 8; ++pass)
    {
        AnimationSystem::Tick(AnimationStage::Update);
        shown.push_back(skeleton->localPoses[1].position.x);
    }
    AnimationSystem::SetSettings(nullptr);
    const std::vector<float> expected = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.2f};
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_NEAR(shown[i], expected[i], 1e-4f) << "pass " << i;
    EXPECT_NEAR(animator->GetTime(), 0.6f, 1e-4f);
    uint32_t live = 0;
    for (uint32_t i = 0;; ++i)
    {
        AnimationSystem::EntryState state;
        if (!AnimationSystem::GetEntryState(i, state))
            break;
        live += state.animator == animator->GetHandle() ? 1u : 0u;
    }
    EXPECT_EQ(live, 1u);
}
} // namespace
} // namespace Quillfern

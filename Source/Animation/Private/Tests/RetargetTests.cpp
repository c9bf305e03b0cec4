// Retarget profiles, maps, the pose retarget with its IK goals, and clip baking and mirroring. Rigs are
// small hand-made skeletons; expected values are worked out by hand from their geometry.
#include <Quillfern/Animation/Retarget.h>
#include <Quillfern/Animation/RetargetFixture.h>

#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
class RetargetTestLog : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const RetargetTestLogEnvironment = ::testing::AddGlobalTestEnvironment(new RetargetTestLog);

struct RigBone
{
    std::string name;
    int32_t parent;
    Vec3 position;
    Quat rotation = Quat::Identity();
};

RetargetFixtureChain Chain(std::string role, std::vector<int16_t> bones, std::string mirrorRole = {})
{
    return {std::move(role), std::move(mirrorRole), std::move(bones)};
}

RetargetFixtureDesc Rig(const std::vector<RigBone>& bones, std::vector<RetargetFixtureChain> chains, std::vector<std::string> goals = {})
{
    RetargetFixtureDesc desc;
    for (const RigBone& bone : bones)
    {
        RetargetFixtureBone entry;
        entry.name = bone.name;
        entry.parent = bone.parent;
        entry.pose.position = bone.position;
        entry.pose.rotation = bone.rotation;
        desc.bones.push_back(entry);
    }
    desc.chains = std::move(chains);
    desc.ikGoals = std::move(goals);
    return desc;
}

RetargetFixture Make(const RetargetFixtureDesc& desc, const std::string& path)
{
    RetargetFixture fixture;
    std::string error;
    EXPECT_TRUE(RetargetFixtures::Build(desc, path, fixture, error)) << error;
    return fixture;
}

// A line of count bones above a root at the origin, each spacing above its parent.
std::vector<RigBone> Line(const std::string& prefix, int count, float spacing)
{
    std::vector<RigBone> bones{{"Root", -1, {0, 0, 0}}};
    for (int i = 1; i <= count; ++i)
        bones.push_back({prefix + std::to_string(i), i - 1, {0, spacing, 0}});
    return bones;
}

std::vector<int16_t> Range(int16_t first, int16_t count)
{
    std::vector<int16_t> bones;
    for (int16_t i = 0; i < count; ++i)
        bones.push_back(int16_t(first + i));
    return bones;
}

Quat RotZ(float degrees)
{
    const float half = degrees * 0.5f * 0.017453292f;
    return {0, 0, std::sin(half), std::cos(half)};
}

void ExpectQuat(const Quat& actual, const Quat& expected, float tolerance = 1e-4f)
{
    const float dot = std::abs(Quat::Dot(actual, expected));
    EXPECT_NEAR(dot, 1.0f, tolerance) << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") vs ("
                                      << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
}

void ExpectVec3(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

std::vector<std::string> Messages(Testing::ScopedLogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& record : capture.Take())
        out.push_back(record.Message);
    return out;
}

TEST(RetargetProfile, CookedRecordRoundTripsAndRefusesShortRecords)
{
    RetargetFixtureDesc desc = Rig(Line("B", 3, 1.0f), {Chain("Arm", {1, 2, 3}, "OtherArm"), Chain("arm", {1})}, {"Arm"});
    desc.referencePose.resize(4);
    desc.referencePose[2].position = {0, 2, 0};
    std::vector<uint8_t> record;
    std::vector<uint8_t> bulk;
    CookedStringTable strings;
    RetargetFixtures::WriteCooked(desc, Guid{1, 2}, record, bulk, strings);
    // 16 guid, 4 count, chains (12 + 6) and (12 + 2), 4 goal count + 4, 4 pose count.
    EXPECT_EQ(record.size(), 16u + 4 + 18 + 14 + 8 + 4);
    EXPECT_EQ(bulk.size(), 4u * 48);

    RetargetProfile profile;
    ASSERT_TRUE(RetargetFixtures::LoadCooked(profile, record, bulk, strings));
    EXPECT_EQ(profile.skeleton, (Guid{1, 2}));
    ASSERT_EQ(profile.chains.size(), 2u);
    EXPECT_EQ(profile.chains[0].mirrorRole, "OtherArm");
    EXPECT_EQ(std::vector<int16_t>(profile.chains[0].bones.begin(), profile.chains[0].bones.end()), (std::vector<int16_t>{1, 2, 3}));
    EXPECT_EQ(profile.FindChain("arm"), &profile.chains[1]); // letter case makes another role
    EXPECT_EQ(profile.FindChain("ARM"), nullptr);
    ASSERT_EQ(profile.referencePose.size(), 4u);
    EXPECT_EQ(profile.referencePose[2].position, (Vec3{0, 2, 0}));

    struct Case
    {
        const char* name;
        size_t recordSize;
        size_t bulkSize;
        uint32_t patchChainCount; // 0 keeps the record's own
    };
    const Case cases[] = {
        {"pose count promises more than the bulk holds", record.size(), bulk.size() - 1, 0},
        {"record cut inside a chain", 30, bulk.size(), 0},
        {"record cut before the pose count", record.size() - 1, bulk.size(), 0},
        // 3 chains need 36 bytes: only 12-byte entries are counted, so this is refused before any reserve.
        {"chain count past the bytes left", record.size(), bulk.size(), 0x7fffffffu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> r(record.begin(), record.begin() + std::ptrdiff_t(c.recordSize));
        std::vector<uint8_t> b(bulk.begin(), bulk.begin() + std::ptrdiff_t(c.bulkSize));
        if (c.patchChainCount != 0)
            std::memcpy(r.data() + 16, &c.patchChainCount, 4);
        RetargetProfile kept;
        kept.chains.emplace_back().role = "Kept";
        EXPECT_FALSE(RetargetFixtures::LoadCooked(kept, r, b, strings));
        ASSERT_EQ(kept.chains.size(), 1u);
        EXPECT_EQ(kept.chains[0].role, "Kept");
        EXPECT_TRUE(kept.skeleton.IsZero());
    }
}

TEST(RetargetProfile, ReferencePoseFallsBackToTheBindPoseOnlyWhileTheSkeletonResolves)
{
    RetargetFixture fixture = Make(Rig(Line("B", 2, 1.0f), {Chain("Spine", {1, 2})}), "memory://bind.json");
    ASSERT_TRUE(fixture.profile->referencePose.empty());
    EXPECT_EQ(fixture.profile->GetReferencePose().size(), 3u);
    EXPECT_EQ(fixture.profile->GetReferencePose()[1].position, (Vec3{0, 1, 0}));
    EXPECT_NEAR(fixture.profile->ChainLength(fixture.profile->chains[0]), 1.0f, 1e-6f);
    EXPECT_NEAR(fixture.profile->ChainStartDistance(fixture.profile->chains[0]), 1.0f, 1e-6f);
    EXPECT_NEAR(fixture.profile->Reach(), 2.0f, 1e-6f);
    fixture.skeleton.reset();
    EXPECT_TRUE(fixture.profile->GetReferencePose().empty());
    EXPECT_EQ(fixture.profile->Reach(), 0.0f);

    Testing::ScopedLogCapture capture;
    RetargetProfile orphan;
    orphan.virtualPath = "memory://orphan";
    orphan.OnLoad();
    EXPECT_EQ(Messages(capture), (std::vector<std::string>{"RetargetProfile 'memory://orphan' has no skeleton"}));
    EXPECT_EQ(orphan.skeletonHandle, 0u);
}

TEST(RetargetProfile, FixtureReaderRefusesMalformedDescriptions)
{
    const char* good = R"({"bones": [{"name": "Root"}, {"name": "A", "parent": "Root", "position": [0, 1, 0]}],
                           "chains": [{"role": "Spine", "mirrorRole": "", "bones": ["Root", "A"]}], "ikGoals": ["Spine"],
                           "referencePose": [{"position": [0, 0, 0]}, {"rotation": [0, 0, 0, 1]}]})";
    RetargetFixtureDesc desc;
    std::string error;
    ASSERT_TRUE(RetargetFixtures::Read(good, desc, error)) << error;
    EXPECT_EQ(desc.bones[1].parent, 0);
    EXPECT_EQ(desc.chains[0].bones, (std::vector<int16_t>{0, 1}));
    EXPECT_EQ(desc.referencePose.size(), 2u);

    const char* bad[] = {
        "[1, 2]",
        R"({"bones": [{"name": "A", "parent": "Later"}, {"name": "Later"}]})",
        R"({"bones": [{"name": "A", "position": [0, 1]}]})",
        R"({"bones": [{"name": "A"}], "chains": [{"role": "X", "bones": ["Nope"]}]})",
        R"({"bones": [{"name": "A"}], "ikGoals": [3]})",
        R"({"bones": [{"name": "A", "rotation": [0, 0, 0, "w"]}]})",
        // Two bones of one name: chains, parents and clips would only ever find the first.
        R"({"bones": [{"name": "A"}, {"name": "A", "parent": "A"}]})",
        // A reference pose must cover every bone (past its end a bone would silently sit at the origin).
        R"({"bones": [{"name": "A"}, {"name": "B", "parent": "A"}], "referencePose": [{"position": [0, 0, 0]}]})",
        R"({"bones": [{"name": "A"}], "referencePose": [{"position": [0, 0, 0]}, {"position": [1, 0, 0]}]})",
    };
    for (const char* text : bad)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(RetargetFixtures::Read(text, desc, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(RetargetMap, LinksSpreadSourceChainsOverTargetChains)
{
    struct Case
    {
        const char* name;
        int sourceBones; // a line of bones 1 apart
        int targetBones; // a line of bones 2 apart
        std::vector<int16_t> sourceA, sourceB;
        std::vector<float> blends, scales;
    };
    // Start distances: target 2 over source 1. Chain lengths: 2 (n - 1) over (m - 1).
    const Case cases[] = {
        {"3 on 2", 2, 3, {1, 1, 2}, {2, 2, 2}, {0, 0.5f, 0}, {2, 4, 4}},
        {"5 on 3", 3, 5, {1, 1, 2, 2, 3}, {2, 2, 3, 3, 3}, {0, 0.5f, 0, 0.5f, 0}, {2, 4, 4, 4, 4}},
        {"1 on 3", 3, 1, {1}, {2}, {0}, {2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RetargetFixture source = Make(Rig(Line("S", c.sourceBones, 1.0f), {Chain("Arm", Range(1, int16_t(c.sourceBones)))}), "memory://s");
        RetargetFixture target = Make(Rig(Line("T", c.targetBones, 2.0f), {Chain("Arm", Range(1, int16_t(c.targetBones)))}), "memory://t");
        RetargetMap map;
        ASSERT_TRUE(BuildRetargetMap(*source.profile, *target.profile, map, false));
        ASSERT_EQ(map.links.size(), size_t(c.targetBones) + 1);
        EXPECT_EQ(map.links[0].sourceA, -1); // the root is in no chain
        for (size_t k = 0; k < c.sourceA.size(); ++k)
        {
            SCOPED_TRACE(k);
            const RetargetBoneLink& link = map.links[k + 1];
            EXPECT_EQ(link.sourceA, c.sourceA[k]);
            EXPECT_EQ(link.sourceB, c.sourceB[k]);
            EXPECT_NEAR(link.blend, c.blends[k], 1e-6f);
            EXPECT_NEAR(link.translationScale, c.scales[k], 1e-5f);
        }
        EXPECT_EQ(map.rolesMatched, 1);
        EXPECT_EQ(map.sourceRoot, 0);
        EXPECT_NEAR(map.reachScale, 2.0f * c.targetBones / c.sourceBones, 1e-5f);
    }
}

TEST(RetargetMap, WarnsAboutRolesAndGoalsInOrderAndStillBuilds)
{
    std::vector<RigBone> sourceBones = Line("S", 3, 1.0f);
    sourceBones.push_back({"Ear", 0, {1, 0, 0}});
    RetargetFixture source = Make(Rig(sourceBones, {Chain("Arm", {1, 2}), Chain("Leg", {1, 2, 3}), Chain("Ear", {4})}), "memory://src");
    std::vector<RigBone> targetBones = Line("T", 3, 1.0f);
    targetBones.push_back({"Side", 0, {0, 4, 0}}); // in line with the leg: no stance warning
    RetargetFixture target = Make(Rig(targetBones, {Chain("Arm", {1, 2}), Chain("Tail", {4}), Chain("Leg", {1, 2, 4})},
                                      {"Arm", "Missing", "Leg"}),
                                  "memory://tgt");
    Testing::ScopedLogCapture capture;
    RetargetMap map;
    EXPECT_TRUE(BuildRetargetMap(*source.profile, *target.profile, map, false));
    EXPECT_EQ(Messages(capture), (std::vector<std::string>{
                                     "retarget: role 'Tail' is on the target rig (not on the source, skipped)",
                                     "retarget: role 'Ear' is on the source rig (not on the target, motion dropped)",
                                     "retarget: goal 'Arm' uses a chain of 2 bone(s) (2 bone solve needs 3). Goal skipped",
                                     "retarget: goal 'Missing' uses a chain one of the two profiles doesn't have (skipped)",
                                     "retarget: goal 'Leg' uses a chain (last 3 bones aren't parent to child). Goal skipped",
                                 }));
    EXPECT_TRUE(map.goals.empty());
    EXPECT_TRUE(map.sourcePositions.empty());

    // Without a root on one side no goal is built and none is reported.
    RetargetFixture rootless = Make(Rig(Line("T", 3, 1.0f), {Chain("Leg", {1, 2, 3})}, {"Leg"}), "memory://rootless");
    rootless.skeleton->parents[0] = 0;
    EXPECT_TRUE(BuildRetargetMap(*source.profile, *rootless.profile, map, false));
    EXPECT_EQ(map.targetRoot, -1);
    EXPECT_TRUE(map.goals.empty());
    for (const std::string& message : Messages(capture))
        EXPECT_EQ(message.find("goal"), std::string::npos) << message;

    // Roles differing only in case share nothing.
    RetargetFixture lower = Make(Rig(Line("T", 2, 1.0f), {Chain("arm", {1, 2})}), "memory://lower");
    EXPECT_FALSE(BuildRetargetMap(*source.profile, *lower.profile, map, false));
    const auto last = Messages(capture);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), "retarget: profiles 'memory://src' and 'memory://lower' have no role in common (nothing transferred)");
    EXPECT_EQ(map.links[1].sourceA, -1);

    RetargetFixture orphan = Make(Rig(Line("T", 1, 1.0f), {Chain("Arm", {1})}), "memory://orphan");
    orphan.skeleton.reset();
    EXPECT_FALSE(BuildRetargetMap(*source.profile, *orphan.profile, map, false));
    EXPECT_EQ(Messages(capture),
              (std::vector<std::string>{"can't retarget between profiles 'memory://src' and 'memory://orphan' (one has no skeleton)"}));
    EXPECT_TRUE(map.links.empty());
}

TEST(RetargetMap, StancesAreComparedWithTheSourceMirroredInMirrorMode)
{
    const std::vector<RigBone> arms{{"Chest", -1, {0, 1, 0}}, {"Arm.L", 0, {0.1f, 0, 0}}, {"Hand.L", 1, {0.2f, 0, 0}},
                                    {"Arm.R", 0, {-0.1f, 0, 0}}, {"Hand.R", 3, {-0.2f, 0, 0}}};
    RetargetFixture rig = Make(Rig(arms, {Chain("LeftArm", {1, 2}, "RightArm"), Chain("RightArm", {3, 4}, "LeftArm"), Chain("Chest", {0})}),
                               "memory://arms");
    Testing::ScopedLogCapture capture;
    RetargetMap map;
    ASSERT_TRUE(BuildRetargetMap(*rig.profile, *rig.profile, map, true));
    EXPECT_TRUE(Messages(capture).empty());
    EXPECT_EQ(map.links[1].sourceA, 3); // the left arm follows the right one
    EXPECT_EQ(map.links[3].sourceA, 1);
    EXPECT_EQ(map.links[0].sourceA, 0); // no mirror role: the chain drives itself

    // Without mirroring, a left arm driven by a right arm is 180 degrees off.
    RetargetFixture crossed = Make(Rig(arms, {Chain("LeftArm", {3, 4})}), "memory://crossed");
    RetargetFixture straight = Make(Rig(arms, {Chain("LeftArm", {1, 2})}), "memory://straight");
    ASSERT_TRUE(BuildRetargetMap(*crossed.profile, *straight.profile, map, false));
    EXPECT_EQ(Messages(capture), (std::vector<std::string>{"retarget: profiles 'memory://crossed' and 'memory://straight' have stances "
                                                           "180.0 deg apart at role 'LeftArm' (an animation only file takes its stance "
                                                           "from a frame)"}));

    // The stance warning starts strictly above 60 degrees.
    RetargetFixture upright = Make(Rig({{"Root", -1, {0, 0, 0}}, {"Tip", 0, {0, 1, 0}}}, {Chain("Arm", {0, 1})}), "memory://upright");
    for (const float degrees : {59.9f, 60.1f})
    {
        const float radians = degrees * 0.017453292f;
        RetargetFixture leaning = Make(Rig({{"Root", -1, {0, 0, 0}}, {"Tip", 0, {std::sin(radians), std::cos(radians), 0}}}, {Chain("Arm", {0, 1})}),
                                       "memory://leaning");
        ASSERT_TRUE(BuildRetargetMap(*upright.profile, *leaning.profile, map, false));
        const auto stance = Messages(capture);
        if (degrees < 60.0f)
            EXPECT_TRUE(stance.empty());
        else
            EXPECT_EQ(stance, (std::vector<std::string>{"retarget: profiles 'memory://upright' and 'memory://leaning' have stances 60.1 deg "
                                                        "apart at role 'Arm' (an animation only file takes its stance from a frame)"}));
    }

    // A mirror role with no chain behind it.
    RetargetFixture lonely = Make(Rig(arms, {Chain("LeftArm", {1, 2}, "Nobody"), Chain("Chest", {0})}), "memory://lonely");
    ASSERT_TRUE(BuildRetargetMap(*lonely.profile, *lonely.profile, map, true));
    const auto messages = Messages(capture);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "mirror: chain 'LeftArm' mirrors onto role 'Nobody' (no such chain in the rig, skipped)");
}

// A source rig (1 apart, bent at A by 30 degrees) and a target rig (2 apart, bent by -20) with the
// chains Root [Root] and Arm [A, B] / [A, B, C].
struct PosePair
{
    RetargetFixture source;
    RetargetFixture target;
    RetargetMap map;
};

std::unique_ptr<PosePair> MakePosePair()
{
    auto pair = std::make_unique<PosePair>();
    pair->source = Make(Rig({{"Root", -1, {0, 1, 0}}, {"A", 0, {0, 1, 0}, RotZ(30)}, {"B", 1, {0, 1, 0}}},
                            {Chain("Root", {0}), Chain("Arm", {1, 2})}),
                        "memory://pose-src");
    pair->target = Make(Rig({{"Root", -1, {0, 2, 0}}, {"A", 0, {0, 2, 0}, RotZ(-20)}, {"B", 1, {0, 2, 0}}, {"C", 2, {0, 2, 0}}},
                            {Chain("Root", {0}), Chain("Arm", {1, 2, 3})}),
                        "memory://pose-tgt");
    EXPECT_TRUE(BuildRetargetMap(*pair->source.profile, *pair->target.profile, pair->map, false));
    return pair;
}

TEST(RetargetPose, TransfersRotationsTranslationsAndScales)
{
    auto pair = MakePosePair();
    const auto rs = pair->source.profile->GetReferencePose();
    const auto rt = pair->target.profile->GetReferencePose();
    std::vector<BonePose> sourcePose(rs.begin(), rs.end());
    std::vector<BonePose> targetPose(4);

    // The reference pose in gives the target reference pose out.
    RetargetPose(pair->map, *pair->source.profile, *pair->target.profile, sourcePose, targetPose);
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        ExpectVec3(targetPose[i].position, rt[i].position);
        ExpectQuat(targetPose[i].rotation, rt[i].rotation);
        ExpectVec3(targetPose[i].scale, rt[i].scale);
    }

    // A turns 40 degrees more and B 20 more on top: model changes 40 and 60, so the target's middle bone
    // (blend 0.5 between A and B) turns 50 degrees in model space and C (B alone) 60.
    sourcePose[1].rotation = RotZ(30 + 40);
    sourcePose[2].rotation = RotZ(20);
    // The root moves by (1, 0, 0): the target root (start distance 2 over 1) moves by (2, 0, 0).
    sourcePose[0].position = Vec3{1, 1, 0};
    // A's scale doubles: the target's first arm bone doubles.
    sourcePose[1].scale = {2, 2, 2};
    RetargetPose(pair->map, *pair->source.profile, *pair->target.profile, sourcePose, targetPose);
    ExpectQuat(pair->map.targetRotations[1], RotZ(-20 + 40));
    ExpectQuat(pair->map.targetRotations[2], RotZ(-20 + 50));
    ExpectQuat(pair->map.targetRotations[3], RotZ(-20 + 60));
    ExpectQuat(targetPose[2].rotation, RotZ(10));
    ExpectVec3(targetPose[0].position, {2, 2, 0});
    ExpectVec3(targetPose[1].scale, {2, 2, 2});
    ExpectVec3(targetPose[2].scale, {2, 2, 2}); // its first source bone is A too
    ExpectVec3(targetPose[3].scale, {1, 1, 1});

    // A short target span is written only up to its length.
    std::vector<BonePose> shortPose(2);
    shortPose[1].position = {9, 9, 9};
    RetargetPose(pair->map, *pair->source.profile, *pair->target.profile, sourcePose, std::span<BonePose>(shortPose.data(), 1));
    EXPECT_EQ(shortPose[1].position, (Vec3{9, 9, 9}));
    ExpectQuat(pair->map.targetRotations[3], RotZ(-20 + 60));
}

TEST(RetargetPose, RootTransformAndRootMotion)
{
    auto pair = MakePosePair();
    BonePose root;
    root.position = {1, 1, 0};
    root.rotation = RotZ(90);
    const BonePose out = RetargetRootTransform(pair->map, *pair->source.profile, *pair->target.profile, root);
    // The offset from the reference root is scaled by the reach ratio and added to the target's root.
    ExpectVec3(out.position, Vec3{0, 2, 0} + Vec3{1, 0, 0} * pair->map.reachScale);
    ExpectQuat(out.rotation, RotZ(90));

    pair->map.mirror = true;
    BonePose delta;
    delta.position = {1, 0, 0};
    const BonePose motion = RetargetRootMotion(pair->map, *pair->source.profile, *pair->target.profile, delta);
    ExpectVec3(motion.position, {-pair->map.reachScale, 0, 0});
}

// Chains [Root, M, E]: the source straight (1 and 1), the target bent in its reference (M 1 up, E at
// (0.5, 1) from M), so turning M by atan(0.5) straightens the target while bending the source.
struct IkPair
{
    RetargetFixture source;
    RetargetFixture target;
    RetargetMap map;
};

std::unique_ptr<IkPair> MakeIkPair(bool farBone)
{
    auto pair = std::make_unique<IkPair>();
    pair->source = Make(Rig({{"Root", -1, {0, 0, 0}}, {"M", 0, {0, 1, 0}}, {"E", 1, {0, 1, 0}}}, {Chain("Leg", {0, 1, 2})}, {"Leg"}),
                        "memory://ik-src");
    std::vector<RigBone> bones{{"Root", -1, {0, 0, 0}}, {"M", 0, {0, 1, 0}}, {"E", 1, {0.5f, 1, 0}}};
    std::vector<RetargetFixtureChain> chains{Chain("Leg", {0, 1, 2})};
    if (farBone)
    {
        // Reach 10 against the source's 2: the goal lands five times as far as the source end.
        bones.push_back({"Far", 0, {10, 0, 0}});
        chains.push_back(Chain("Far", {3}));
    }
    pair->target = Make(Rig(bones, chains, {"Leg"}), "memory://ik-tgt");
    EXPECT_TRUE(BuildRetargetMap(*pair->source.profile, *pair->target.profile, pair->map, false));
    return pair;
}

TEST(RetargetPose, StraightChainBendsInItsReferencePlane)
{
    auto pair = MakeIkPair(false);
    ASSERT_EQ(pair->map.goals.size(), 1u);
    ExpectVec3(pair->map.goals[0].bendNormal, {0, 0, 1});
    const float turn = std::atan(0.5f) * 57.295776f;
    std::vector<BonePose> sourcePose(3);
    sourcePose[1].position = {0, 1, 0};
    sourcePose[1].rotation = RotZ(turn);
    sourcePose[2].position = {0, 1, 0};
    std::vector<BonePose> targetPose(3);
    RetargetPose(pair->map, *pair->source.profile, *pair->target.profile, sourcePose, targetPose);

    // The source end: (0, 1) + (-sin, cos) of the turn; reach 2 against sqrt(0.5^2 + 2^2).
    const float radians = turn * 0.017453292f;
    const Vec3 sourceEnd{-std::sin(radians), 1 + std::cos(radians), 0};
    const Vec3 goal = sourceEnd * (std::sqrt(0.25f + 4.0f) / 2.0f);
    std::pmr::vector<Quat> rotations;
    std::pmr::vector<Vec3> positions;
    std::pmr::vector<Vec3> scales;
    ComputeModelPose(*pair->target.skeleton, targetPose, rotations, positions, scales);
    ExpectVec3(positions[2], goal, 1e-3f);
    EXPECT_NEAR(positions[1].z, 0.0f, 1e-5f); // bent within the reference plane
    const Vec3 toGoal = goal.Normalized();
    EXPECT_GT(Vec3::Cross(positions[1], toGoal).Length(), 0.05f); // and really bent
    EXPECT_NEAR((positions[2] - positions[1]).Length(), std::sqrt(1.25f), 1e-4f);
}

TEST(RetargetPose, GoalOutOfReachStraightensTheChainTowardsIt)
{
    auto pair = MakeIkPair(true);
    ASSERT_NEAR(pair->map.reachScale, 5.0f, 1e-4f);
    std::vector<BonePose> sourcePose(3);
    sourcePose[1].position = {0, 1, 0};
    sourcePose[1].rotation = RotZ(-30);
    sourcePose[2].position = {0, 1, 0};
    std::vector<BonePose> targetPose(4);
    RetargetPose(pair->map, *pair->source.profile, *pair->target.profile, sourcePose, targetPose);
    const float radians = -30 * 0.017453292f;
    const Vec3 goal = Vec3{-std::sin(radians), 1 + std::cos(radians), 0} * 5.0f;
    std::pmr::vector<Quat> rotations;
    std::pmr::vector<Vec3> positions;
    std::pmr::vector<Vec3> scales;
    ComputeModelPose(*pair->target.skeleton, targetPose, rotations, positions, scales);
    const Vec3 direction = goal.Normalized();
    ExpectVec3(positions[1].Normalized(), direction, 1e-3f);
    ExpectVec3((positions[2] - positions[1]).Normalized(), direction, 1e-3f);
}

struct ClipDeleter
{
    void operator()(AnimationClip* clip) const { TypeRegistry::DestroyInstance(clip); }
};
using ClipPtr = std::unique_ptr<AnimationClip, ClipDeleter>;

AnimationTrack Track(AnimationTrackKind kind, const char* name, std::vector<float> times, std::vector<Vec4> values)
{
    AnimationTrack track;
    track.kind = kind;
    track.name = name;
    track.times.assign(times.begin(), times.end());
    track.values.assign(values.begin(), values.end());
    return track;
}

Vec4 AsVec4(const Quat& q)
{
    return {q.x, q.y, q.z, q.w};
}

TEST(RetargetClip, MergesKeyTimesSkipsUnchangedChannelsAndCopiesOtherTracks)
{
    const std::vector<RigBone> bones{{"Root", -1, {0, 0, 0}}, {"M", 0, {0, 1, 0}}, {"E", 1, {0, 1, 0}}, {"Tip", 2, {0, 1, 0}}};
    RetargetFixture source = Make(Rig(bones, {Chain("Body", {0, 1, 2, 3})}), "memory://clip-src");
    RetargetFixture target = Make(Rig(bones, {Chain("Body", {0, 1, 2, 3})}), "memory://clip-tgt");
    TypeRegistry::Start();
    AnimationClip clip;
    clip.length = 0.5f;
    clip.frameRate = 30;
    clip.loop = AnimationLoopMode::Loop;
    // The root only flips the sign of its rotation: unchanged, no track.
    clip.tracks.push_back(Track(AnimationTrackKind::BoneRotation, "Root", {0}, {{0, 0, 0, -1}}));
    clip.tracks.push_back(Track(AnimationTrackKind::BoneRotation, "M", {0, 0.5f}, {AsVec4(RotZ(0)), AsVec4(RotZ(40))}));
    clip.tracks.push_back(Track(AnimationTrackKind::BonePosition, "E", {0.25f, 0.5f}, {{0, 2, 0, 0}, {0, 3, 0, 0}}));
    AnimationTrack audio = Track(AnimationTrackKind::Audio, "", {0.1f}, {{0, 0, 0, 0}});
    audio.objectPath = "Voice";
    audio.assets.push_back(Guid{7, 8});
    clip.tracks.push_back(audio);

    ClipPtr baked(RetargetClip(clip, *source.profile, *target.profile));
    ASSERT_NE(baked, nullptr);
    EXPECT_EQ(baked->skeleton, target.skeleton->assetId);
    EXPECT_EQ(baked->loop, AnimationLoopMode::Loop);
    EXPECT_EQ(baked->length, 0.5f);
    ASSERT_EQ(baked->tracks.size(), 3u);
    const AnimationTrack& m = baked->tracks[0];
    EXPECT_EQ(m.kind, AnimationTrackKind::BoneRotation);
    EXPECT_EQ(m.name, "M");
    EXPECT_EQ(std::vector<float>(m.times.begin(), m.times.end()), (std::vector<float>{0, 0.25f, 0.5f}));
    ExpectQuat({m.values[1].x, m.values[1].y, m.values[1].z, m.values[1].w}, RotZ(20));
    ExpectQuat({m.values[2].x, m.values[2].y, m.values[2].z, m.values[2].w}, RotZ(40));
    const AnimationTrack& e = baked->tracks[1];
    EXPECT_EQ(e.kind, AnimationTrackKind::BonePosition);
    EXPECT_EQ(e.name, "E");
    ASSERT_EQ(e.values.size(), 3u);
    EXPECT_NEAR(e.values[0].y, 2.0f, 1e-5f);
    EXPECT_NEAR(e.values[2].y, 3.0f, 1e-5f);
    const AnimationTrack& copied = baked->tracks[2];
    EXPECT_EQ(copied.kind, AnimationTrackKind::Audio);
    EXPECT_EQ(copied.objectPath, "Voice");
    ASSERT_EQ(copied.assets.size(), 1u);
    EXPECT_EQ(copied.assets[0], (Guid{7, 8}));

    // No bone tracks: one bake at time 0 against the bind pose gives no bone track at all.
    AnimationClip eventsOnly;
    eventsOnly.tracks.push_back(Track(AnimationTrackKind::Event, "Step", {0.2f}, {{0, 0, 0, 0}}));
    ClipPtr events(RetargetClip(eventsOnly, *source.profile, *target.profile));
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->tracks.size(), 1u);
    EXPECT_EQ(events->tracks[0].kind, AnimationTrackKind::Event);

    RetargetFixture stranger = Make(Rig(bones, {Chain("Other", {0})}), "memory://stranger");
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(RetargetClip(clip, *source.profile, *stranger.profile), nullptr);
}

TEST(RetargetClip, MirrorRaisesTheOtherArm)
{
    const std::vector<RigBone> bones{{"Chest", -1, {0, 1, 0}}, {"Arm.L", 0, {0.1f, 0, 0}}, {"Arm.R", 0, {-0.1f, 0, 0}}};
    RetargetFixture rig = Make(Rig(bones, {Chain("Chest", {0}), Chain("LeftArm", {1}, "RightArm"), Chain("RightArm", {2}, "LeftArm")}),
                               "memory://mirror");
    TypeRegistry::Start();
    AnimationClip clip;
    // The left arm (pointing +x) turns 90 degrees about z: it points up.
    clip.tracks.push_back(Track(AnimationTrackKind::BoneRotation, "Arm.L", {0, 1}, {AsVec4(RotZ(0)), AsVec4(RotZ(90))}));
    ClipPtr mirrored(MirrorClip(clip, *rig.profile));
    ASSERT_NE(mirrored, nullptr);
    ASSERT_EQ(mirrored->tracks.size(), 1u);
    const AnimationTrack& right = mirrored->tracks[0];
    EXPECT_EQ(right.name, "Arm.R");
    const Quat last{right.values[1].x, right.values[1].y, right.values[1].z, right.values[1].w};
    ExpectQuat(last, RotZ(-90));
    ExpectVec3(last * Vec3{-1, 0, 0}, {0, 1, 0}); // the right arm points up too
}
} // namespace
} // namespace Quillfern

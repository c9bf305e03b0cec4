// BendColumn on a three-bone column rig: the top bone turned about Z at its own pivot on top of its bind
// pose, the pose written only when it changes, and an object without a usable skeleton left alone.
#include "World/BendColumn.h"

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

using namespace Quillfern;

namespace
{
class BendColumnTestLog : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const BendColumnTestLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new BendColumnTestLog);

struct RigDeleter
{
    void operator()(Asset* asset) const { TypeRegistry::DestroyInstance(asset); }
};

class BendColumnFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        ASSERT_TRUE(SceneSystem::Initialize());
        const uint64_t scene = SceneSystem::CreateScene("Columns");
        column = SceneSystem::CreateObject("Column", scene, 0);
        // Base, Middle and Top, 0.3 apart, the Top bone at a bend to the side in its bind pose already.
        rig.reset(static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset)));
        rig->parents = {-1, 0, 1};
        rig->SetBoneNames({"Base", "Middle", "Top"});
        rig->bindPoses.assign(3, BonePose{});
        rig->bindPoses[1].position = {0, 0.3f, 0};
        rig->bindPoses[2].position = {0, 0.3f, 0};
        rig->bindPoses[2].rotation = Quat{0, std::sin(0.1f), 0, std::cos(0.1f)};
        skeleton = static_cast<Skeleton*>(Component::Resolve(Object()->AddComponent(Skeleton::StaticType())));
        ASSERT_NE(skeleton, nullptr);
        skeleton->_skeleton = Handle<SkeletonAsset>(rig.get());
        skeleton->RebuildCache();
        bend = static_cast<BendColumn*>(Component::Resolve(Object()->AddComponent(BendColumn::StaticType())));
        ASSERT_NE(bend, nullptr);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        rig.reset();
    }
    SceneObject* Object() const { return SceneObject::Resolve(column); }

    uint64_t column = 0;
    std::unique_ptr<SkeletonAsset, RigDeleter> rig;
    Skeleton* skeleton = nullptr;
    BendColumn* bend = nullptr;
};

TEST_F(BendColumnFixture, TurnsOnlyTheTopBoneAboutZOnItsBindPose)
{
    struct Case
    {
        float angle;
    };
    for (const Case c : {Case{30.0f}, Case{-45.0f}, Case{0.0f}})
    {
        SCOPED_TRACE(c.angle);
        bend->_angleDeg = c.angle;
        bend->OnUpdate();
        const float half = 0.5f * c.angle * std::numbers::pi_v<float> / 180.0f;
        const Quat expected = Quat::Multiply(Quat{0, 0, std::sin(half), std::cos(half)}, rig->bindPoses[2].rotation);
        const Quat& got = skeleton->localPoses[2].rotation;
        EXPECT_NEAR(std::abs(got.x * expected.x + got.y * expected.y + got.z * expected.z + got.w * expected.w), 1.0f, 1e-5f);
        EXPECT_EQ(skeleton->localPoses[2].position, rig->bindPoses[2].position);
        EXPECT_EQ(skeleton->localPoses[0], rig->bindPoses[0]);
        EXPECT_EQ(skeleton->localPoses[1], rig->bindPoses[1]);
    }
}

TEST_F(BendColumnFixture, WritesThePoseOnlyWhenItChanges)
{
    bend->_angleDeg = 30.0f;
    bend->OnUpdate();
    const uint32_t version = skeleton->poseVersion;
    const uint64_t bends = bend->bends;
    bend->OnUpdate();
    bend->OnUpdate();
    EXPECT_EQ(skeleton->poseVersion, version);
    EXPECT_EQ(bend->bends, bends);
    // A pose reset by the skeleton (a cache rebuild) is bent again.
    skeleton->RebuildCache();
    bend->OnUpdate();
    EXPECT_EQ(bend->bends, bends + 1);
    // The bent top leans towards -x at the Top bone's height, the bone below stays upright.
    skeleton->UpdateBoneMatrices();
    const Vec3 tip = skeleton->modelMatrices[2].TransformPoint({0, 0.6f, 0});
    EXPECT_LT(tip.x, -0.25f);
    EXPECT_NEAR(skeleton->modelMatrices[1].TransformPoint({0, 0.3f, 0}).x, 0.0f, 1e-6f);
}

TEST_F(BendColumnFixture, LeavesAnObjectWithoutAUsableSkeletonAlone)
{
    skeleton->_skeleton = Handle<SkeletonAsset>();
    bend->OnUpdate();
    EXPECT_EQ(bend->bends, 0u);
    rig->parents.clear();
    rig->bindPoses.clear();
    skeleton->_skeleton = Handle<SkeletonAsset>(rig.get());
    bend->OnUpdate();
    EXPECT_EQ(bend->bends, 0u);
}
TEST_F(BendColumnFixture, AnAngleThatIsNotANumberLeavesTheBoneAndAHugeOneStaysExact)
{
    bend->_angleDeg = 30.0f;
    bend->OnUpdate();
    const BonePose bent = skeleton->localPoses[2];
    const uint32_t version = skeleton->poseVersion;
    for (const float angle : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(angle);
        bend->_angleDeg = angle;
        bend->OnUpdate();
        bend->OnUpdate();
        EXPECT_EQ(skeleton->localPoses[2], bent);
        EXPECT_EQ(skeleton->poseVersion, version);
    }
    // Whole turns on top of a bend come out as the bend itself, however many there are.
    struct Case
    {
        float angle;
        float same;
    };
    for (const Case c : {Case{360030.0f, 30.0f}, Case{-7200045.0f, -45.0f}, Case{1e30f, std::fmod(1e30f, 360.0f)}})
    {
        SCOPED_TRACE(c.angle);
        bend->_angleDeg = c.same;
        bend->OnUpdate();
        const Quat expected = skeleton->localPoses[2].rotation;
        bend->_angleDeg = c.angle;
        bend->OnUpdate();
        const Quat& got = skeleton->localPoses[2].rotation;
        EXPECT_NEAR(got.x, expected.x, 1e-6f);
        EXPECT_NEAR(got.y, expected.y, 1e-6f);
        EXPECT_NEAR(got.z, expected.z, 1e-6f);
        EXPECT_NEAR(got.w, expected.w, 1e-6f);
    }
}
} // namespace

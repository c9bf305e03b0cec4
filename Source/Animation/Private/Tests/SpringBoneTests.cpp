// Spring bones: chain binding in both modes, the registry, substep timing, the simulation's limits and
// colliders, and the output blend, on a small tail rig and a small object hierarchy.
#include <Quillfern/Animation/SpringBone.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/SceneWriter.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/Time.h>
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
class SpringBoneTestLog : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const SpringBoneTestLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new SpringBoneTestLog);

struct SpringAssetDeleter
{
    void operator()(Asset* asset) const { TypeRegistry::DestroyInstance(asset); }
};
using SpringRig = std::unique_ptr<SkeletonAsset, SpringAssetDeleter>;

// Hips, then a three-bone tail along +x and an ear that is not part of the tail.
SpringRig MakeSpringRig(uint32_t tailBones = 3)
{
    TypeRegistry::Start();
    SpringRig rig(static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset)));
    std::vector<std::string> names{"Hips"};
    rig->parents = {-1};
    for (uint32_t i = 0; i < tailBones; ++i)
    {
        names.push_back("Tail." + std::to_string(i + 1));
        rig->parents.push_back(int16_t(i));
    }
    names.push_back("Ear");
    rig->parents.push_back(0);
    rig->SetBoneNames(names);
    rig->bindPoses.assign(names.size(), BonePose{});
    rig->bindPoses[0].position = {0, 1, 0};
    for (uint32_t i = 1; i <= tailBones; ++i)
        rig->bindPoses[i].position = {0.1f, 0, 0};
    rig->bindPoses.back().position = {0, 0.2f, 0};
    return rig;
}

class SpringBoneFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("Springs");
        mirl = SceneSystem::CreateObject("Mirl", scene, 0);
        rig = MakeSpringRig();
        skeleton = static_cast<Skeleton*>(Component::Resolve(Object()->AddComponent(Skeleton::StaticType())));
        ASSERT_NE(skeleton, nullptr);
        skeleton->_skeleton = Handle<SkeletonAsset>(rig.get());
        skeleton->RebuildCache();
        spring = AddSpring(mirl, "Tail.1");
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        SpringBoneSystem::Shutdown();
        rig.reset();
    }

    SceneObject* Object() const { return SceneObject::Resolve(mirl); }
    SpringBone* AddSpring(uint64_t object, const char* rootBone)
    {
        auto* added = static_cast<SpringBone*>(
            Component::Resolve(SceneObject::Resolve(object)->AddComponent(SpringBone::StaticType())));
        if (added != nullptr)
            added->_rootBone = rootBone;
        return added;
    }
    // World position of a bone of the Mirl's skeleton.
    Vec3 BoneWorld(uint32_t bone)
    {
        skeleton->UpdateBoneMatrices();
        return Object()->GetWorldMatrix().TransformPoint(skeleton->modelMatrices[bone].TransformPoint({0, 0, 0}));
    }
    void Run(int frames, float dt = 1.0f / 60.0f)
    {
        for (int i = 0; i < frames; ++i)
            spring->Step(dt);
    }

    uint64_t scene = 0;
    uint64_t mirl = 0;
    SpringRig rig;
    Skeleton* skeleton = nullptr;
    SpringBone* spring = nullptr;
};

void ExpectNearVec(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST_F(SpringBoneFixture, BindsTheSubtreeOfTheRootBoneAndWarnsOnceForAMissingOne)
{
    spring->Step(0.0f);
    ASSERT_EQ(spring->nodes.size(), 3u);
    EXPECT_EQ(spring->nodes[0].bone, 1u);
    EXPECT_EQ(spring->nodes[2].bone, 3u);
    EXPECT_EQ(spring->nodes[1].parent, 0);
    EXPECT_EQ(spring->nodes[0].firstChild, 1);
    EXPECT_EQ(spring->nodes[2].firstChild, -1);

    SpringBone* ear = AddSpring(mirl, "Nose");
    ASSERT_NE(ear, nullptr);
    Testing::ScopedLogCapture capture;
    const BonePose before = skeleton->localPoses[4];
    ear->Step(0.1f);
    ear->Step(0.1f);
    auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "SpringBone on 'Mirl': Skeleton has no bone 'Nose' (nothing simulated)");
    EXPECT_EQ(records[0].Function, "Bind");
    EXPECT_TRUE(ear->nodes.empty());
    EXPECT_EQ(skeleton->localPoses[4], before);

    // A valid name binds without a second warning; a one-bone chain is bound but has nothing to move, so
    // its bone is never written.
    ear->SetRootBone("Ear");
    Object()->SetLocalRotation(Quat::AngleAxis(33.0f, {1, 2, 3}));
    const BonePose leaf{{0, 0.2f, 0}, Quat::AngleAxis(21.0f, {3, -1, 2}), {1, 1, 1}};
    skeleton->SetLocalPose(4, leaf);
    for (int frame = 0; frame < 3; ++frame)
        ear->Step(0.1f);
    EXPECT_TRUE(capture.Take().empty());
    EXPECT_EQ(ear->nodes.size(), 1u);
    EXPECT_EQ(skeleton->localPoses[4], leaf); // every frame, not only the first
    EXPECT_FALSE(ear->nodes[0].written);
    Object()->SetLocalRotation(Quat::Identity());
    ear->SetRootBone("Hips");
    ear->Step(0.1f);
    EXPECT_EQ(ear->nodes.size(), 5u);
    EXPECT_TRUE(capture.Take().empty());
}

TEST_F(SpringBoneFixture, AnAssetSwapRebindsAndReseeds)
{
    spring->_gravity = {0, -10, 0};
    Run(10);
    ASSERT_EQ(spring->nodes.size(), 3u);
    EXPECT_LT(spring->nodes[2].position.y, 0.999f);

    SpringRig longer = MakeSpringRig(5);
    skeleton->_skeleton = Handle<SkeletonAsset>(longer.get());
    skeleton->RebuildCache();
    spring->Step(0.0f);
    ASSERT_EQ(spring->nodes.size(), 5u);
    // Seeded at the animated pose: the tip hangs nowhere yet.
    ExpectNearVec(spring->nodes[4].position, {0.5f, 1.0f, 0.0f});
    skeleton->_skeleton = Handle<SkeletonAsset>(rig.get());
    skeleton->RebuildCache();
    spring->Step(0.0f);
    EXPECT_EQ(spring->nodes.size(), 3u);
}

TEST_F(SpringBoneFixture, RegistryHoldsEachEnabledSpringOnce)
{
    const size_t before = SpringBoneSystem::Count();
    spring->OnEnable();
    spring->OnEnable();
    EXPECT_EQ(SpringBoneSystem::Count(), before);
    spring->initialized = true;
    spring->OnEnable();
    EXPECT_FALSE(spring->initialized);
    spring->SetEnabled(false);
    EXPECT_EQ(SpringBoneSystem::Count(), before - 1);
    spring->SetEnabled(true);
    EXPECT_EQ(SpringBoneSystem::Count(), before);
}

TEST_F(SpringBoneFixture, SubstepsFollowTheStepRate)
{
    struct Case
    {
        float rate;
        float dt;
        int substeps;       // expected substeps of the second frame
        float carried;      // expected time carried after it
    };
    const float h60 = 1.0f / 60.0f;
    const Case cases[] = {
        {60, 0.0f, 0, 0.0f},
        {60, 1.0f, 8, 0.0f},                      // long frame: eight steps, the rest dropped
        {60, 8.5f * h60, 8, 8.5f * h60 - 8 * h60}, // worth eight steps: the remainder is kept
        {10, 0.25f, 3, 0.25f - 3 * 0.06666667f},   // below the range: 15 per second
        {15, 0.25f, 3, 0.25f - 3 * 0.06666667f},
        {1000, 0.01f, 2, 0.01f - 2.0f / 240.0f},   // above the range: 240 per second
        {240, 0.01f, 2, 0.01f - 2.0f / 240.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " dt " << c.dt);
        spring->_stepRate = c.rate;
        spring->ResetSimulation();
        spring->Step(0.0f); // seeds
        EXPECT_EQ(spring->simulatedTime, 0.0);
        spring->Step(c.dt);
        const float h = c.rate < 15 ? 0.06666667f : 1.0f / std::min(c.rate, 240.0f);
        EXPECT_NEAR(spring->simulatedTime, double(c.substeps) * double(h), 1e-6);
        EXPECT_NEAR(spring->timeAccumulator, c.carried, 1e-6f);
    }
}

TEST_F(SpringBoneFixture, GravitySwingsTheTailWhichSettlesAndFollowsTheRoot)
{
    spring->_gravity = {0, -10, 0};
    spring->Step(0.0f);
    const float restTip = BoneWorld(3).y;
    EXPECT_NEAR(restTip, 1.0f, 1e-5f);
    float lowest = restTip;
    float previous = restTip;
    float lastChange = 0;
    for (int frame = 0; frame < 600; ++frame)
    {
        spring->Step(1.0f / 60.0f);
        const float y = BoneWorld(3).y;
        lowest = std::min(lowest, y);
        lastChange = std::fabs(y - previous);
        previous = y;
        // Bones keep their lengths.
        EXPECT_NEAR((BoneWorld(3) - BoneWorld(2)).Length(), 0.1f, 1e-4f);
    }
    EXPECT_LT(lowest, restTip - 0.01f);
    EXPECT_LT(lastChange, 1e-5f);
    EXPECT_LT(previous, restTip - 0.005f);
    EXPECT_GT(previous, lowest - 1e-6f);

    // Moving the object sideways: the tip trails behind the root before catching up.
    Object()->SetLocalPosition({0, 0, 1});
    spring->Step(1.0f / 60.0f);
    EXPECT_LT(BoneWorld(3).z - BoneWorld(1).z, -0.001f);
}

TEST_F(SpringBoneFixture, AngleLimitAndHingeKeepPointsOnTheirAnimatedDirection)
{
    struct Case
    {
        const char* name;
        float maxAngle;
        SpringBoneHingeAxis hinge;
    };
    // The tail runs along x: a hinge about x is parallel to every bone.
    const Case cases[] = {{"no angle", 0.0f, SpringBoneHingeAxis::None}, {"hinge along the bones", 180.0f, SpringBoneHingeAxis::X}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        spring->_gravity = {0, -30, 5};
        spring->_gust = {3, 3, 3};
        spring->_maxAngleDeg = c.maxAngle;
        spring->_hingeAxis = c.hinge;
        spring->ResetSimulation();
        Run(30);
        for (size_t i = 0; i < 3; ++i)
            ExpectNearVec(spring->nodes[i].position, {0.1f * float(i + 1), 1.0f, 0.0f}, 1e-5f);
    }
    // For contrast, the same pull with neither limit moves the tip.
    spring->_maxAngleDeg = 180.0f;
    spring->_hingeAxis = SpringBoneHingeAxis::None;
    spring->ResetSimulation();
    Run(30);
    EXPECT_LT(spring->nodes[2].position.y, 0.99f);
}

TEST_F(SpringBoneFixture, CollidersPushPointsOutAndShortCapsulesActAsSpheres)
{
    const uint64_t body = SceneSystem::CreateObject("Body", scene, 0);
    SceneObject::Resolve(body)->SetLocalPosition({0.3f, 1.0f, 0.0f}); // exactly on the tip's rest position
    auto* collider = static_cast<SpringBoneCollider*>(
        Component::Resolve(SceneObject::Resolve(body)->AddComponent(SpringBoneCollider::StaticType())));
    ASSERT_NE(collider, nullptr);
    collider->_radius = 0.05f;
    spring->_radius = 0.0f;
    spring->_colliders.emplace_back(collider);
    struct Case
    {
        SpringBoneColliderShape shape;
        float height;
    };
    const Case cases[] = {{SpringBoneColliderShape::Sphere, 0.2f}, {SpringBoneColliderShape::Capsule, 0.1f},
                          {SpringBoneColliderShape::Capsule, 0.05f}};
    for (const Case& c : cases)
    {
        collider->_shape = c.shape;
        collider->_height = c.height;
        spring->ResetSimulation();
        spring->Step(0.0f);
        spring->Step(1.0f / 60.0f);
        // Pushed straight up by the radius from the centre, then put back at the bone's length.
        const Vec3 parent = spring->nodes[1].position;
        const Vec3 expected = parent + (Vec3{0.3f, 1.05f, 0.0f} - parent).Normalized() * 0.1f;
        ExpectNearVec(spring->nodes[2].position, expected, 1e-5f);
    }
    // A long capsule lying along z just below the tip, its centre well away from it: pushed up by its side.
    collider->_height = 1.0f;
    SceneObject::Resolve(body)->SetLocalPosition({0.3f, 0.97f, 0.3f});
    SceneObject::Resolve(body)->SetLocalRotation(Quat::AngleAxis(90.0f, {1, 0, 0}));
    spring->ResetSimulation();
    spring->Step(0.0f);
    spring->Step(1.0f / 60.0f);
    ExpectNearVec(spring->nodes[2].position, {0.2980581f, 1.0196116f, 0.0f}, 1e-5f);
    collider->_shape = SpringBoneColliderShape::Sphere;
    spring->ResetSimulation();
    spring->Step(0.0f);
    spring->Step(1.0f / 60.0f);
    ExpectNearVec(spring->nodes[2].position, {0.3f, 1.0f, 0.0f});
    // A collider that is gone is skipped.
    SceneObject::Resolve(body)->DetachAndDestroyNow(true);
    spring->ResetSimulation();
    spring->Step(0.0f);
    spring->Step(1.0f / 60.0f);
    ExpectNearVec(spring->nodes[2].position, {0.3f, 1.0f, 0.0f});
}

TEST_F(SpringBoneFixture, WeightZeroRestoresTheAnimatedRotationsInTheSameFrame)
{
    const Quat animated = Quat::AngleAxis(10.0f, {0, 0, 1});
    skeleton->SetLocalPose(2, BonePose{{0.1f, 0, 0}, animated, {1, 1, 1}});
    spring->_gravity = {0, -20, 0};
    Run(20);
    EXPECT_LT(std::fabs(Quat::Dot(skeleton->localPoses[2].rotation, animated)), 0.9999f);
    spring->_weight = 0.0f;
    spring->Step(1.0f / 60.0f);
    EXPECT_EQ(skeleton->localPoses[2].rotation, animated);
    EXPECT_EQ(skeleton->localPoses[1].rotation, Quat::Identity());
}

bool SpringFiniteRotation(const Quat& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) &&
           std::fabs(q.Length() - 1.0f) < 1e-3f;
}

// Settings and rigs outside every sensible range (NaN, infinities, negative radii, bones of zero length, a
// collapsed or NaN scale) never put a non-finite rotation into the skeleton, and once they are sane again
// the chain simulates normally without being reset.
TEST_F(SpringBoneFixture, BadValuesNeverReachTheBonesAndTheChainRecovers)
{
    const uint64_t body = SceneSystem::CreateObject("Body", scene, 0);
    SceneObject::Resolve(body)->SetLocalPosition({0.3f, 1.0f, 0.0f});
    auto* collider = static_cast<SpringBoneCollider*>(
        Component::Resolve(SceneObject::Resolve(body)->AddComponent(SpringBoneCollider::StaticType())));
    ASSERT_NE(collider, nullptr);
    spring->_colliders.emplace_back(collider);
    spring->_colliders.emplace_back(); // a null handle is skipped

    struct Context
    {
        SpringBone& spring;
        SpringBoneCollider& collider;
        SceneObject& body;
        SceneObject& mirl;
        Skeleton& skeleton;
    };
    using Apply = void (*)(Context&, float);
    struct Case
    {
        const char* name;
        Apply apply;
    };
    const Case cases[] = {
        {"stiffness", [](Context& c, float v) { c.spring._stiffness = v; }},
        {"damping", [](Context& c, float v) { c.spring._damping = v; }},
        {"gravity", [](Context& c, float v) { c.spring._gravity = {v, v, v}; }},
        {"gust", [](Context& c, float v) { c.spring._gust = {v, v, v}; }},
        {"gust frequency", [](Context& c, float v) { c.spring._gust = {1, 1, 1}; c.spring._gustFrequency = v; }},
        {"max angle", [](Context& c, float v) { c.spring._maxAngleDeg = v; }},
        {"point radius", [](Context& c, float v) { c.spring._radius = v; }},
        {"weight", [](Context& c, float v) { c.spring._weight = v; }},
        {"step rate", [](Context& c, float v) { c.spring._stepRate = v; }},
        {"sphere radius", [](Context& c, float v) { c.collider._radius = v; }},
        {"capsule size", [](Context& c, float v) {
             c.collider._shape = SpringBoneColliderShape::Capsule;
             c.collider._radius = v;
             c.collider._height = v;
         }},
        {"collider centre", [](Context& c, float v) { c.collider._center = {v, v, v}; }},
        {"collider scale", [](Context& c, float v) { c.body.SetLocalScale({v, v, v}); }},
        {"object scale", [](Context& c, float v) { c.mirl.SetLocalScale({v, 1, 1}); }},
        {"zero-length bones", [](Context& c, float) {
             for (uint32_t bone = 1; bone < 4; ++bone)
                 c.skeleton.SetLocalPose(bone, BonePose{});
         }},
    };
    Context context{*spring, *collider, *SceneObject::Resolve(body), *Object(), *skeleton};
    for (const Case& c : cases)
    {
        for (const float value : {std::nanf(""), HUGE_VALF, -HUGE_VALF, -1.0f, 0.0f})
        {
            SCOPED_TRACE(testing::Message() << c.name << " " << value);
            SceneObject::Resolve(body)->SetLocalPosition({0.3f, 1.0f, 0.0f}); // on the tip
            c.apply(context, value);
            spring->ResetSimulation();
            for (const float dt : {1.0f / 60.0f, std::nanf(""), HUGE_VALF, -1.0f, 0.5f, 1.0f / 60.0f})
                spring->Step(dt);
            for (uint32_t bone = 0; bone < 5; ++bone)
                EXPECT_TRUE(SpringFiniteRotation(skeleton->localPoses[bone].rotation)) << "bone " << bone;

            // Sane values again: the tail hangs under gravity with its bone lengths.
            const SpringBone defaults;
            spring->_stiffness = defaults._stiffness;
            spring->_damping = defaults._damping;
            spring->_gravity = {0, -10, 0};
            spring->_gust = {0, 0, 0};
            spring->_gustFrequency = defaults._gustFrequency;
            spring->_maxAngleDeg = defaults._maxAngleDeg;
            spring->_radius = defaults._radius;
            spring->_weight = defaults._weight;
            spring->_stepRate = defaults._stepRate;
            collider->_shape = SpringBoneColliderShape::Sphere;
            collider->_radius = 0.05f;
            collider->_height = 0.2f;
            collider->_center = {0, 0, 0};
            SceneObject::Resolve(body)->SetLocalScale({1, 1, 1});
            SceneObject::Resolve(body)->SetLocalPosition({5, 5, 5}); // out of the way
            Object()->SetLocalScale({1, 1, 1});
            for (uint32_t bone = 1; bone < 4; ++bone)
                skeleton->SetLocalPose(bone, rig->bindPoses[bone]);
            Run(600); // long enough to settle whatever swing the bad values left
            for (uint32_t bone = 0; bone < 5; ++bone)
                EXPECT_TRUE(SpringFiniteRotation(skeleton->localPoses[bone].rotation)) << "bone " << bone;
            for (const SpringNode& node : spring->nodes)
                EXPECT_TRUE(std::isfinite(node.position.x + node.position.y + node.position.z));
            EXPECT_TRUE(std::isfinite(spring->simulatedTime) && std::isfinite(spring->timeAccumulator));
            EXPECT_NEAR((BoneWorld(3) - BoneWorld(2)).Length(), 0.1f, 1e-4f);
            EXPECT_LT(BoneWorld(3).y, 0.999f);
        }
    }
}

// The stage callback steps what is registered; a spring bone destroyed in play leaves the registry, and
// destroying the object under a chain mid-play leaves nothing stale behind.
TEST_F(SpringBoneFixture, TheStageStepsRegisteredSpringsAndForgetsDestroyedOnes)
{
    spring->_gravity = {0, -10, 0};
    ASSERT_EQ(SpringBoneSystem::Count(), 1u);
    Time::GetState()->deltaTime = 1.0f / 60.0f;
    for (int frame = 0; frame < 10; ++frame)
        SpringBoneSystem::LateUpdate(nullptr, nullptr);
    EXPECT_LT(BoneWorld(3).y, 0.999f);

    SpringBone* second = AddSpring(mirl, "Ear");
    EXPECT_EQ(SpringBoneSystem::Count(), 2u);
    spring->Destroy(); // disabled now, freed at the end of the frame
    EXPECT_EQ(SpringBoneSystem::Count(), 1u);
    SceneSystem::FlushDestroyQueue();
    SpringBoneSystem::LateUpdate(nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    Object()->DetachAndDestroyNow(false); // no OnDisable: the destructor takes it out
    EXPECT_EQ(SpringBoneSystem::Count(), 0u);
    SpringBoneSystem::LateUpdate(nullptr, nullptr);
    Time::GetState()->deltaTime = 0.0f;
}

// A scene holding a spring bone and the collider it lists saves, loads and saves again to the same
// bytes; the loaded spring bone lists the loaded collider and keeps its fields as they were set.
TEST_F(SpringBoneFixture, SceneSaveLoadSaveKeepsFieldsAndColliderReferences)
{
    SceneSystem::SetPrimaryScene(scene);
    const uint64_t hips = SceneSystem::CreateObject("Hips", scene, mirl);
    auto* collider = static_cast<SpringBoneCollider*>(
        Component::Resolve(SceneObject::Resolve(hips)->AddComponent(SpringBoneCollider::StaticType())));
    ASSERT_NE(collider, nullptr);
    collider->_shape = SpringBoneColliderShape::Capsule;
    collider->_radius = 0.3f;
    collider->_center = {1, 2, 3};
    spring->_colliders.emplace_back(collider);
    spring->_hingeAxis = SpringBoneHingeAxis::Z;
    spring->_gust = {1, 2, 3};
    spring->_weight = 0.5f;
    spring->_stepRate = 1000.0f; // out of range: stored as set, clamped only when stepped
    Run(3);

    MemoryBlock first;
    ASSERT_TRUE(SceneSerializer::SaveSceneSnapshot(scene, first));
    const uint64_t loaded = SceneSerializer::LoadSceneFromMemory({first.Data(), first.Size()});
    ASSERT_NE(Scene::Resolve(loaded), nullptr);
    MemoryBlock second;
    ASSERT_TRUE(SceneSerializer::SaveSceneSnapshot(loaded, second));
    ASSERT_EQ(second.Size(), first.Size());
    EXPECT_EQ(std::memcmp(second.Data(), first.Data(), first.Size()), 0);

    const SceneObject* loadedMirl = SceneObject::Resolve(Scene::Resolve(loaded)->FindObject("Mirl"));
    ASSERT_NE(loadedMirl, nullptr);
    const SpringBone* loadedSpring = nullptr;
    for (const ComponentEntry& entry : loadedMirl->components)
        if (entry.Instance != nullptr && TypeRegistry::IsA(entry.Instance->GetType(), SpringBone::StaticType()))
            loadedSpring = static_cast<const SpringBone*>(entry.Instance);
    ASSERT_NE(loadedSpring, nullptr);
    EXPECT_NE(loadedSpring, spring);
    EXPECT_EQ(loadedSpring->_rootBone, "Tail.1");
    EXPECT_EQ(loadedSpring->_hingeAxis, SpringBoneHingeAxis::Z);
    EXPECT_EQ(loadedSpring->_stepRate, 1000.0f);
    EXPECT_TRUE(loadedSpring->nodes.empty());
    ASSERT_EQ(loadedSpring->_colliders.size(), 1u);
    const auto* loadedCollider =
        static_cast<const SpringBoneCollider*>(Component::Resolve(loadedSpring->_colliders[0].Value));
    ASSERT_NE(loadedCollider, nullptr);
    EXPECT_NE(loadedCollider, collider);
    EXPECT_EQ(loadedCollider->_shape, SpringBoneColliderShape::Capsule);
    EXPECT_EQ(loadedCollider->_radius, 0.3f);
    EXPECT_EQ(loadedCollider->_center, (Vec3{1, 2, 3}));
}

TEST(SpringBoneObjects, ObjectChainsRebindOnHierarchyChangesAndSkipEqualWrites)
{
    TypeRegistry::Start();
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t scene = SceneSystem::CreateScene("Objects");
    const uint64_t root = SceneSystem::CreateObject("Streamer", scene, 0);
    const uint64_t middle = SceneSystem::CreateObject("Middle", scene, root);
    const uint64_t tip = SceneSystem::CreateObject("Tip", scene, middle);
    SceneObject::Resolve(middle)->SetLocalPosition({0, -0.2f, 0});
    SceneObject::Resolve(tip)->SetLocalPosition({0, -0.2f, 0});
    auto* spring = static_cast<SpringBone*>(
        Component::Resolve(SceneObject::Resolve(root)->AddComponent(SpringBone::StaticType())));
    ASSERT_NE(spring, nullptr);

    // At rest with nothing pulling, every computed rotation equals the current one: nothing is written.
    spring->Step(1.0f / 60.0f);
    ASSERT_EQ(spring->nodes.size(), 3u);
    for (uint64_t handle : {root, middle, tip})
        SceneObject::Resolve(handle)->GetWorldMatrix();
    spring->Step(1.0f / 60.0f);
    for (uint64_t handle : {root, middle, tip})
        EXPECT_EQ(SceneObject::Resolve(handle)->transformState.load(), 0u);
    EXPECT_TRUE(spring->nodes[1].written);

    // A new child anywhere rebuilds the nodes; so does reparenting.
    const uint64_t extra = SceneSystem::CreateObject("Extra", scene, middle);
    spring->Step(1.0f / 60.0f);
    EXPECT_EQ(spring->nodes.size(), 4u);
    SceneObject::Resolve(extra)->SetParent(root, false);
    spring->Step(1.0f / 60.0f);
    ASSERT_EQ(spring->nodes.size(), 4u);
    EXPECT_EQ(spring->nodes[2].object, extra);
    EXPECT_EQ(spring->nodes[2].parent, 0);
    // Destroying a node's object mid-play drops it at the next step.
    SceneObject::Resolve(extra)->DetachAndDestroyNow(true);
    spring->Step(1.0f / 60.0f);
    ASSERT_EQ(spring->nodes.size(), 3u);
    EXPECT_EQ(spring->nodes[2].object, tip);
    spring->Step(1.0f / 60.0f);
    const uint64_t again = SceneSystem::CreateObject("Extra", scene, middle);
    spring->Step(1.0f / 60.0f);
    ASSERT_EQ(spring->nodes.size(), 4u);
    SceneObject::Resolve(again)->SetParent(root, false);
    spring->Step(1.0f / 60.0f);

    // A moving root drags the chain: the tip trails and its object turns.
    spring->_stiffness = 0.05f;
    SceneObject::Resolve(root)->SetLocalPosition({1, 0, 0});
    spring->Step(1.0f / 60.0f);
    EXPECT_LT(spring->nodes[3].position.x, 0.99f);
    EXPECT_NE(SceneObject::Resolve(root)->GetLocalRotation(), Quat::Identity());

    // A lone object is bound but not simulated.
    const uint64_t lone = SceneSystem::CreateObject("Lone", scene, 0);
    auto* single = static_cast<SpringBone*>(
        Component::Resolve(SceneObject::Resolve(lone)->AddComponent(SpringBone::StaticType())));
    ASSERT_NE(single, nullptr);
    single->Step(1.0f);
    EXPECT_EQ(single->nodes.size(), 1u);
    EXPECT_FALSE(single->initialized);
    SceneSystem::Terminate();
    SpringBoneSystem::Shutdown();
}

TEST(SpringBoneNoise, HashedCellsAreFixedAndAnyInputIsDefined)
{
    EXPECT_EQ(SpringBoneSystem::NoiseValue(0), -1.0f);
    EXPECT_NEAR(SpringBoneSystem::NoiseValue(1), -0.8126362f, 1e-6f);
    EXPECT_NEAR(SpringBoneSystem::NoiseValue(-1), -0.7530796f, 1e-6f);
    EXPECT_NEAR(SpringBoneSystem::NoiseValue(2), 0.5751065f, 1e-6f);
    // At a cell's start the value is the cell's; half way it is the middle of the two.
    EXPECT_EQ(SpringBoneSystem::Noise(2.0), SpringBoneSystem::NoiseValue(2));
    EXPECT_NEAR(SpringBoneSystem::Noise(1.5), 0.5f * (-0.8126362f + 0.5751065f), 1e-6f);
    EXPECT_EQ(SpringBoneSystem::Noise(123.25), SpringBoneSystem::Noise(123.25));
    for (double x : {1e300, -1e300, 9.3e18, -9.3e18, std::nan(""), HUGE_VAL, -HUGE_VAL})
    {
        const float value = SpringBoneSystem::Noise(x);
        EXPECT_GE(value, -1.0f) << x;
        EXPECT_LT(value, 1.0f) << x;
    }
}
} // namespace
} // namespace Quillfern

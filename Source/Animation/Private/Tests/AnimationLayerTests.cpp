// AnimationLayer: mask accumulation, motion weights and durations, and binding a clip's tracks to bones,
// fields, blend shapes and cue receivers under a small scene.
#include <Quillfern/Animation/AnimationLayer.h>

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
struct LayerAssetDeleter
{
    void operator()(Asset* asset) const { TypeRegistry::DestroyInstance(asset); }
};
template <typename T> using LayerOwned = std::unique_ptr<T, LayerAssetDeleter>;

template <typename T> LayerOwned<T> NewLayerAsset()
{
    TypeRegistry::Start();
    return LayerOwned<T>(static_cast<T*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Asset)));
}

// Bone i's parent is parents[i]; names "B0", "B1", ...
LayerOwned<SkeletonAsset> LayerSkeleton(const std::vector<int16_t>& parents)
{
    auto skeleton = NewLayerAsset<SkeletonAsset>();
    std::vector<std::string> names;
    for (size_t i = 0; i < parents.size(); ++i)
    {
        skeleton->parents.push_back(parents[i]);
        names.push_back("B" + std::to_string(i));
    }
    skeleton->SetBoneNames(names);
    return skeleton;
}

TEST(AnimationLayer, MaskSubtreesAccumulateAndBoneWeightClamps)
{
    // 30 bones: 0 the root, 1..14 a chain under 0, 15..29 a chain under 0.
    std::vector<int16_t> parents(30);
    parents[0] = -1;
    for (int16_t i = 1; i < 30; ++i)
        parents[size_t(i)] = i == 1 || i == 15 ? 0 : int16_t(i - 1);
    auto skeleton = LayerSkeleton(parents);
    AnimationLayer layer;
    layer.mask.assign(25, 0.7f);
    ASSERT_TRUE(layer.SetMaskSubtree(skeleton.get(), "B15", 1.0f));
    ASSERT_EQ(layer.mask.size(), 30u);
    ASSERT_TRUE(layer.SetMaskSubtree(skeleton.get(), "B10", 0.25f));
    for (size_t i = 0; i < 30; ++i)
    {
        SCOPED_TRACE(i);
        const float expected = i >= 15 ? 1.0f : (i >= 10 ? 0.25f : 0.0f);
        EXPECT_EQ(layer.mask[i], expected);
    }

    Testing::ScopedLogCapture capture;
    EXPECT_FALSE(layer.SetMaskSubtree(skeleton.get(), "b15", 0.0f));
    EXPECT_FALSE(layer.SetMaskSubtree(nullptr, "B15", 0.0f));
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Message, "mask root bone 'b15' isn't in this rig (mask unchanged)");
    EXPECT_EQ(records[0].Function, "SetMaskSubtree");
    EXPECT_EQ(layer.mask[20], 1.0f);

    struct Case
    {
        float weight;
        std::vector<float> mask;
        int32_t bone;
        float expected;
    };
    const Case cases[] = {
        {1.5f, {}, 3, 1.0f},        {0.5f, {2.0f, 0.5f}, 0, 0.5f}, {0.5f, {2.0f, 0.5f}, 1, 0.25f},
        {0.5f, {2.0f, 0.5f}, 7, 0.5f}, {-1.0f, {1.0f}, 0, 0.0f},      {1.0f, {-3.0f}, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        AnimationLayer probe;
        probe.weight = c.weight;
        probe.mask.assign(c.mask.begin(), c.mask.end());
        EXPECT_EQ(probe.BoneWeight(c.bone), c.expected) << c.weight << " bone " << c.bone;
    }
}

// A parent index that doesn't come before its bone (a cycle, a bone its own parent, a forward reference)
// ends the walk up from that bone: the call returns instead of looping, and the bone is in the subtree
// only through parents that do come first.
TEST(AnimationLayer, MaskSubtreeStopsAtParentsThatDontComeFirst)
{
    // Bone 1's parent is 2 and bone 2's is 1; bone 3 hangs under 1; bone 4 is its own parent.
    auto skeleton = LayerSkeleton({-1, 2, 1, 1, 4});
    struct Case
    {
        const char* root;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"B0", {0.5f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {"B1", {0.0f, 0.5f, 0.5f, 0.5f, 0.0f}},
        {"B2", {0.0f, 0.0f, 0.5f, 0.0f, 0.0f}},
        {"B4", {0.0f, 0.0f, 0.0f, 0.0f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.root);
        AnimationLayer layer;
        ASSERT_TRUE(layer.SetMaskSubtree(skeleton.get(), c.root, 0.5f));
        EXPECT_EQ(std::vector<float>(layer.mask.begin(), layer.mask.end()), c.expected);
    }
}

TEST(AnimationLayer, MotionsWeightsDurationsAndTime)
{
    auto clip = NewLayerAsset<AnimationClip>();
    clip->length = 4.0f;
    auto shortClip = NewLayerAsset<AnimationClip>();
    shortClip->length = 1.0f;
    AnimationLayer layer;
    const LayerMotionDesc motions[] = {{clip->GetHandle(), 1.0f, 2.0f}, {clip->GetHandle(), 1.0f, -2.0f}};
    layer.SetMotions(motions, 2);
    EXPECT_NEAR(layer.MeanDuration(), 2.0f, 1e-6f); // 4 s at speed 2, either direction
    layer.SetTime(1.0f);
    EXPECT_NEAR(layer.normalizedTime, 0.5f, 1e-6f);
    EXPECT_NEAR(layer.GetTime(), 1.0f, 1e-6f);
    layer.SetTime(std::numeric_limits<float>::infinity());
    EXPECT_EQ(layer.normalizedTime, 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const LayerMotionDesc odd[] = {{clip->GetHandle(), nan, std::numeric_limits<float>::infinity()},
                                   {shortClip->GetHandle(), 3.0f, 1.0f},
                                   {0, 5.0f, 1.0f},
                                   {shortClip->GetHandle(), -1.0f, 0.0f}};
    layer.SetMotions(odd, 4);
    EXPECT_EQ(layer.GetMotion(0).weight, 0.0f);
    EXPECT_EQ(layer.GetMotion(0).speed, 1.0f);
    const LayerMotionDesc outside = layer.GetMotion(9);
    EXPECT_EQ(outside.clip, 0u);
    EXPECT_EQ(outside.weight, 1.0f);
    EXPECT_EQ(outside.speed, 1.0f);
    EXPECT_NEAR(layer.NormalizedWeight(1), 3.0f / 8.0f, 1e-6f); // positive weights 3 and 5
    EXPECT_EQ(layer.NormalizedWeight(3), 0.0f);
    EXPECT_EQ(layer.DominantMotion(), 1); // motion 2 weighs more but has no clip
    EXPECT_NEAR(layer.MeanDuration(), 1.0f, 1e-6f);
    EXPECT_FALSE(layer.SetMotionWeight(4, 1.0f));
    EXPECT_TRUE(layer.SetMotionWeight(0, nan));
    EXPECT_EQ(layer.motions[0].weight, 0.0f);
    EXPECT_EQ(layer.FirstClip(), clip->GetHandle());
    layer.playing = 1;
    EXPECT_TRUE(layer.IsPlaying());
    clip.reset();
    EXPECT_FALSE(layer.IsPlaying());
}

class AnimationLayerBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        ASSERT_TRUE(SceneSystem::Initialize());
        const uint64_t scene = SceneSystem::CreateScene("Binding");
        hero = SceneSystem::CreateObject("Hero", scene, 0);
        body = SceneSystem::CreateObject("Body", scene, hero);
        hand = SceneSystem::CreateObject("Hand", scene, body);
        skeleton = LayerSkeleton({-1, 0, 1});
        clip = NewLayerAsset<AnimationClip>();
        clip->virtualPath = "Assets/Hero.anim";
    }
    void TearDown() override
    {
        clip.reset();
        skeleton.reset();
        SceneSystem::Terminate();
    }

    void AddTrack(AnimationTrackKind kind, const char* name, const char* path = "")
    {
        AnimationTrack& track = clip->tracks.emplace_back();
        track.kind = kind;
        track.name = name;
        track.objectPath = path;
    }

    std::vector<std::string> Warnings(Testing::ScopedLogCapture& capture)
    {
        std::vector<std::string> out;
        for (const auto& record : capture.Take())
            if (record.Level == LogLevel::Warn)
                out.push_back(record.Message);
        return out;
    }

    uint64_t hero = 0;
    uint64_t body = 0;
    uint64_t hand = 0;
    LayerOwned<SkeletonAsset> skeleton;
    LayerOwned<AnimationClip> clip;
};

TEST_F(AnimationLayerBinding, BindsEveryTrackKindAndReportsWhatItDrops)
{
    AddTrack(AnimationTrackKind::BoneRotation, "B2");              // 0 bound
    AddTrack(AnimationTrackKind::BonePosition, "B0");              // 1 bound
    AddTrack(AnimationTrackKind::BonePosition, "B0");              // 2 neither (a duplicate)
    AddTrack(AnimationTrackKind::BoneScale, "Missing");            // 3 unbound
    AddTrack(AnimationTrackKind::BonePosition, "B2");              // 4 bound
    AddTrack(AnimationTrackKind::Property, "_localPosition", "Body//Hand/"); // 5 bound (Vec3)
    AddTrack(AnimationTrackKind::Property, "name", "Body");        // 6 unbound (a string)
    AddTrack(AnimationTrackKind::Event, "Step", "Nobody");         // 7 bound: events always bind
    AddTrack(AnimationTrackKind::Audio, "", "Body");               // 8 bound
    AddTrack(AnimationTrackKind::Audio, "", "Nobody");             // 9 unbound
    AddTrack(AnimationTrackKind::Method, "Jump", "");              // 10 unbound, reported
    AddTrack(AnimationTrackKind::BlendShape, "Smile", "Body");     // 11 unbound, reported

    AnimationLayer layer;
    const LayerMotionDesc motion{clip->GetHandle(), 1.0f, 1.0f};
    layer.SetMotions(&motion, 1);
    EXPECT_TRUE(layer.BindingsStale());
    Testing::ScopedLogCapture capture;
    layer.RebindAll(hero, skeleton.get(), 0);
    EXPECT_EQ(Warnings(capture), (std::vector<std::string>{
                                     "Animator on 'Hero': clip 'Assets/Hero.anim' calls 'Jump' on 'SceneObject' (not a reflected method "
                                     "with no arguments). Track dropped",
                                     "Animator on 'Hero': clip 'Assets/Hero.anim' drives blend shape 'Smile' (no SkinnedMeshRenderer on "
                                     "that object has it)",
                                     "Animator on 'Hero': 5 of 12 track(s) of clip 'Assets/Hero.anim' bind to nothing (dropped)",
                                 }));
    const LayerMotion& bound = layer.motions[0];
    EXPECT_EQ(bound.boundTrackCount, 6);
    EXPECT_EQ(layer.BoundTrackCount(), 6);
    ASSERT_EQ(bound.boneBindings.size(), 2u);
    EXPECT_EQ(bound.boneBindings[0].bone, 0); // sorted by bone
    EXPECT_EQ(bound.boneBindings[0].position, 1);
    const BoneTrackBinding* b2 = layer.FindBoneBinding(0, 2);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2->rotation, 0);
    EXPECT_EQ(b2->position, 4);
    EXPECT_EQ(b2->scale, -1);
    EXPECT_EQ(layer.FindBoneBinding(0, 1), nullptr);
    ASSERT_EQ(layer.propertyBindings.size(), 1u);
    EXPECT_EQ(layer.propertyBindings[0].object, hand);
    EXPECT_EQ(layer.propertyBindings[0].field.TypeHash, SceneObject::StaticType()->Hash);
    ASSERT_EQ(bound.cueBindings.size(), 2u);
    EXPECT_EQ(bound.cueBindings[0].object, 0u);
    EXPECT_EQ(bound.cueBindings[1].object, body);
    EXPECT_FALSE(layer.BindingsStale());

    // On layer 1, field and blend-shape tracks are dropped and said so.
    AnimationLayer upper;
    upper.SetMotions(&motion, 1);
    upper.RebindAll(hero, skeleton.get(), 1);
    const auto warnings = Warnings(capture);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), "Animator on 'Hero': 3 property track(s) of clip 'Assets/Hero.anim' dropped on layer 1 (only the base "
                               "layer writes reflected fields)");
    EXPECT_TRUE(upper.propertyBindings.empty());
}

TEST_F(AnimationLayerBinding, StaleBindingsFollowTheClipHandleAndRevision)
{
    AddTrack(AnimationTrackKind::BonePosition, "B1");
    AnimationLayer layer;
    const LayerMotionDesc motion{clip->GetHandle(), 1.0f, 1.0f};
    layer.SetMotions(&motion, 1);
    layer.RebindAll(hero, skeleton.get(), 0);
    EXPECT_FALSE(layer.BindingsStale());
    clip->Replace(AnimationClip::Content{}); // a reload raises the revision
    EXPECT_TRUE(layer.BindingsStale());
    layer.RebindAll(hero, nullptr, 0);
    EXPECT_FALSE(layer.BindingsStale());
    EXPECT_EQ(layer.BoundTrackCount(), 0);

    layer.motions[0].clip = 0; // bound, but no clip any more
    EXPECT_TRUE(layer.BindingsStale());
    layer.ClearBindings();
    EXPECT_FALSE(layer.BindingsStale());

    layer.motions[0].clip = clip->GetHandle();
    layer.RebindAll(hero, skeleton.get(), 0);
    clip.reset(); // a clip that no longer resolves is stale until bound with revision 0
    EXPECT_TRUE(layer.BindingsStale());
    layer.RebindAll(hero, skeleton.get(), 0);
    EXPECT_FALSE(layer.BindingsStale());
    EXPECT_EQ(layer.motions[0].boundRevision, 0u);
}

TEST(AnimationLayerPaths, ObjectPathsAndArgumentlessMethods)
{
    TypeRegistry::Start();
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t scene = SceneSystem::CreateScene("Paths");
    const uint64_t root = SceneSystem::CreateObject("Root", scene, 0);
    const uint64_t a = SceneSystem::CreateObject("A", scene, root);
    const uint64_t b = SceneSystem::CreateObject("B", scene, a);
    EXPECT_EQ(AnimationBinding::ResolveObjectPath(root, ""), root);
    EXPECT_EQ(AnimationBinding::ResolveObjectPath(root, "A/B"), b);
    EXPECT_EQ(AnimationBinding::ResolveObjectPath(root, "/A//B/"), b);
    EXPECT_EQ(AnimationBinding::ResolveObjectPath(root, "A/C"), 0u);
    EXPECT_EQ(AnimationBinding::ResolveObjectPath(0, "A"), 0u);
    SceneSystem::Terminate();

    auto invoke = [](void*, uint64_t, uint32_t, void*) { return true; };
    MethodInfo baseMethods[] = {{HashName("Wave"), nullptr, {0, 0}, 0, invoke, 0, "Wave"}};
    MethodInfo ownMethods[] = {{HashName("Add"), nullptr, {0, 0}, 2, invoke, 0, "Add"},
                               {HashName("Mute"), nullptr, {0, 0}, 0, nullptr, 0, "Mute"}};
    TypeInfo base;
    base.Methods = baseMethods;
    base.MethodCount = 1;
    TypeInfo derived;
    derived.Base = &base;
    derived.Methods = ownMethods;
    derived.MethodCount = 2;
    EXPECT_TRUE(AnimationBinding::IsArgumentlessMethod(&derived, HashName("Wave")));
    EXPECT_FALSE(AnimationBinding::IsArgumentlessMethod(&derived, HashName("Add")));  // takes arguments
    EXPECT_FALSE(AnimationBinding::IsArgumentlessMethod(&derived, HashName("Mute"))); // no invoker
    EXPECT_FALSE(AnimationBinding::IsArgumentlessMethod(nullptr, HashName("Wave")));
}

TEST(AnimationLayerPaths, WritePropertyValueWholeAndOneComponent)
{
    TypeRegistry::Start();
    SceneObject object;
    const FieldInfo* position = SceneObject::StaticType()->FindField(HashName("_localPosition"));
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(AnimationBinding::FieldComponentCount(*position), 3u);
    EXPECT_TRUE(AnimationBinding::WritePropertyValue(&object, *position, {1, 2, 3, 4}, 255));
    EXPECT_EQ(object._localPosition, (Vec3{1, 2, 3}));
    EXPECT_TRUE(AnimationBinding::WritePropertyValue(&object, *position, {9, 0, 0, 0}, 1));
    EXPECT_EQ(object._localPosition, (Vec3{1, 9, 3}));
    EXPECT_FALSE(AnimationBinding::WritePropertyValue(&object, *position, {9, 0, 0, 0}, 3));
    const FieldInfo* name = SceneObject::StaticType()->FindField(HashName("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(AnimationBinding::FieldComponentCount(*name), 0u);
    EXPECT_FALSE(AnimationBinding::WritePropertyValue(&object, *name, {1, 0, 0, 0}, 255));
}
} // namespace
} // namespace Quillfern

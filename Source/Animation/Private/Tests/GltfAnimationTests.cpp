// Skeletons and clips from glTF documents, built here as tinygltf models so each case shows only what
// it is about.
#include <Quillfern/Animation/GltfAnimation.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <tiny_gltf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
class GltfModelBuilder
{
public:
    GltfModelBuilder() { Model.buffers.emplace_back(); }

    int Node(const std::string& name, std::vector<double> translation = {}, std::vector<double> rotation = {})
    {
        tinygltf::Node node;
        node.name = name;
        node.translation = std::move(translation);
        node.rotation = std::move(rotation);
        Model.nodes.push_back(node);
        return int(Model.nodes.size() - 1);
    }
    void Child(int parent, int child) { Model.nodes[size_t(parent)].children.push_back(child); }

    int Floats(const std::vector<float>& values, int type)
    {
        std::vector<unsigned char>& data = Model.buffers[0].data;
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = data.size();
        view.byteLength = values.size() * sizeof(float);
        data.resize(data.size() + view.byteLength);
        std::memcpy(data.data() + view.byteOffset, values.data(), view.byteLength);
        Model.bufferViews.push_back(view);
        tinygltf::Accessor accessor;
        accessor.bufferView = int(Model.bufferViews.size() - 1);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        accessor.type = type;
        const size_t width = type == TINYGLTF_TYPE_SCALAR ? 1 : type == TINYGLTF_TYPE_VEC3 ? 3 : 4;
        accessor.count = values.size() / width;
        Model.accessors.push_back(accessor);
        return int(Model.accessors.size() - 1);
    }

    void Channel(tinygltf::Animation& animation, int node, const char* path, const char* interpolation,
                 const std::vector<float>& times, const std::vector<float>& values, int type)
    {
        tinygltf::AnimationSampler sampler;
        sampler.input = Floats(times, TINYGLTF_TYPE_SCALAR);
        sampler.output = Floats(values, type);
        sampler.interpolation = interpolation;
        animation.samplers.push_back(sampler);
        tinygltf::AnimationChannel channel;
        channel.sampler = int(animation.samplers.size() - 1);
        channel.target_node = node;
        channel.target_path = path;
        animation.channels.push_back(channel);
    }

    tinygltf::Model Model;
};

// root (not a joint) > Hips > Spine > Head, with the skin listing its joints child first, and a face
// mesh with two named morph targets.
GltfModelBuilder Character()
{
    GltfModelBuilder b;
    const int root = b.Node("Armature");
    const int hips = b.Node("Hips", {0, 1, 0});
    const int spine = b.Node("Spine", {0, 0.5, 0}, {0, 0, 0.382683, 0.923880});
    const int head = b.Node("Head");
    const int face = b.Node("Face");
    b.Child(root, hips);
    b.Child(hips, spine);
    b.Child(spine, head);
    b.Child(root, face);
    tinygltf::Skin skin;
    skin.joints = {head, hips, spine};
    b.Model.skins.push_back(skin);
    tinygltf::Mesh mesh;
    tinygltf::Value::Array names{tinygltf::Value(std::string("Blink")), tinygltf::Value(std::string("Smile"))};
    tinygltf::Value::Object extras;
    extras["targetNames"] = tinygltf::Value(names);
    mesh.extras = tinygltf::Value(extras);
    b.Model.meshes.push_back(mesh);
    b.Model.nodes[size_t(face)].mesh = 0;

    tinygltf::Animation walk;
    walk.name = "Walk";
    b.Channel(walk, spine, "rotation", "LINEAR", {0, 1}, {0, 0, 0, 1, 0, 0, 0.173648f, 0.984808f}, TINYGLTF_TYPE_VEC4);
    b.Channel(walk, hips, "translation", "STEP", {0, 0.5f, 1.5f}, {0, 1, 0, 0, 2, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3);
    b.Channel(walk, head, "scale", "CUBICSPLINE", {0, 1},
              {0, 0, 0, 1, 1, 1, 2, 2, 2, /**/ 3, 3, 3, 1, 2, 1, 0, 0, 0}, TINYGLTF_TYPE_VEC3);
    b.Channel(walk, head, "pointer", "LINEAR", {0}, {0}, TINYGLTF_TYPE_SCALAR); // not for clips: skipped
    b.Model.animations.push_back(walk);
    tinygltf::Animation blink;
    // weights: per key all targets in a row (Blink, Smile)
    b.Channel(blink, face, "weights", "LINEAR", {0, 0.25f}, {0, 0.5f, 1, 0.25f}, TINYGLTF_TYPE_SCALAR);
    b.Model.animations.push_back(blink);
    return b;
}

void ExpectGltfVec4(const Vec4& actual, const Vec4& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f);
    EXPECT_NEAR(actual.y, expected.y, 1e-6f);
    EXPECT_NEAR(actual.z, expected.z, 1e-6f);
    EXPECT_NEAR(actual.w, expected.w, 1e-6f);
}

TEST(GltfAnimationTest, SkinJointsBecomeAParentFirstNamedSkeleton)
{
    TypeRegistry::Start();
    GltfAnimationProducts products;
    ASSERT_TRUE(GltfAnimation::Convert(Character().Model, "Mirl.gltf", products));
    ASSERT_NE(products.skeleton, nullptr);
    const SkeletonAsset& skeleton = *products.skeleton;
    ASSERT_EQ(skeleton.GetBoneCount(), 3u);
    EXPECT_EQ(skeleton.boneNames[0], "Hips");
    EXPECT_EQ(skeleton.boneNames[1], "Spine");
    EXPECT_EQ(skeleton.boneNames[2], "Head");
    EXPECT_EQ(std::vector<int16_t>(skeleton.parents.begin(), skeleton.parents.end()), (std::vector<int16_t>{-1, 0, 1}));
    EXPECT_EQ(skeleton.bindPoses[0].position, (Vec3{0, 1, 0}));
    EXPECT_NEAR(skeleton.bindPoses[1].rotation.z, 0.382683f, 1e-6f);
    EXPECT_EQ(skeleton.bindPoses[2], BonePose{});
    EXPECT_EQ(skeleton.FindBone("Head"), 2);
    EXPECT_EQ(skeleton.FindBone("head"), -1);

    // A node that is no joint between Spine and Head: Head's parent bone is still Spine, and when that node
    // moves, its transform can't be in the skeleton, which is said once.
    Testing::ScopedLogCapture capture;
    for (const bool moves : {false, true})
    {
        SCOPED_TRACE(moves);
        GltfModelBuilder b = Character();
        const int pivot = b.Node("Pivot", {0, moves ? 0.25 : 0.0, 0});
        b.Model.nodes[2].children = {pivot};
        b.Child(pivot, 3);
        capture.Take();
        GltfAnimationProducts pivoted;
        ASSERT_TRUE(GltfAnimation::Convert(b.Model, "Mirl.gltf", pivoted));
        EXPECT_EQ(std::vector<int16_t>(pivoted.skeleton->parents.begin(), pivoted.skeleton->parents.end()),
                  (std::vector<int16_t>{-1, 0, 1}));
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), moves ? 1u : 0u);
        if (moves)
        {
            EXPECT_EQ(records[0].Message, "glTF 'Mirl.gltf': joint 'Head' hangs under 'Pivot', a node that is no joint; its "
                                          "transform is left out of the skeleton");
        }
    }
}

TEST(GltfAnimationTest, ChannelsBecomeTracksWithTheirInterpolation)
{
    TypeRegistry::Start();
    GltfAnimationProducts products;
    ASSERT_TRUE(GltfAnimation::Convert(Character().Model, "Mirl.gltf", products));
    ASSERT_EQ(products.clips.size(), 2u);
    EXPECT_EQ(products.clips[0].name, "Walk");
    EXPECT_EQ(products.clips[1].name, "Animation1");

    const AnimationClip& walk = *products.clips[0].clip;
    EXPECT_EQ(walk.length, 1.5f);
    EXPECT_EQ(walk.revision, 1);
    ASSERT_EQ(walk.tracks.size(), 3u);
    EXPECT_EQ(walk.tracks[0].kind, AnimationTrackKind::BoneRotation);
    EXPECT_EQ(walk.tracks[0].interpolation, AnimationInterpolation::Linear);
    EXPECT_EQ(walk.tracks[0].name, "Spine");
    ExpectGltfVec4(walk.tracks[0].values[1], {0, 0, 0.173648f, 0.984808f});
    EXPECT_EQ(walk.tracks[1].kind, AnimationTrackKind::BonePosition);
    EXPECT_EQ(walk.tracks[1].interpolation, AnimationInterpolation::Step);
    ExpectGltfVec4(walk.tracks[1].Sample(0.7f), {0, 2, 0, 0});
    // Cubic keys keep glTF's (in-tangent, value, out-tangent) order and per-second tangents.
    const AnimationTrack& scale = walk.tracks[2];
    EXPECT_EQ(scale.kind, AnimationTrackKind::BoneScale);
    EXPECT_EQ(scale.interpolation, AnimationInterpolation::CubicSpline);
    ASSERT_EQ(scale.values.size(), 6u);
    ExpectGltfVec4(scale.values[1], {1, 1, 1, 0});
    ExpectGltfVec4(scale.values[4], {1, 2, 1, 0});
    // u = 0.5, d = 1: 0.5 * 1 + 0.125 * 2 + 0.5 * 1 - 0.125 * 3 on x
    EXPECT_NEAR(scale.Sample(0.5f).x, 0.875f, 1e-6f);

    const AnimationClip& blink = *products.clips[1].clip;
    ASSERT_EQ(blink.tracks.size(), 2u);
    EXPECT_EQ(blink.tracks[0].kind, AnimationTrackKind::BlendShape);
    EXPECT_EQ(blink.tracks[0].name, "Blink");
    EXPECT_EQ(blink.tracks[1].name, "Smile");
    EXPECT_EQ(blink.tracks[0].values[1].x, 1.0f);
    EXPECT_EQ(blink.tracks[1].values[1].x, 0.25f);
    EXPECT_EQ(blink.length, 0.25f);

    // Without extras.targetNames the targets are numbered.
    GltfModelBuilder unnamed = Character();
    unnamed.Model.meshes[0].extras = tinygltf::Value();
    GltfAnimationProducts numbered;
    ASSERT_TRUE(GltfAnimation::Convert(unnamed.Model, "Mirl.gltf", numbered));
    ASSERT_EQ(numbered.clips[1].clip->tracks.size(), 2u);
    EXPECT_EQ(numbered.clips[1].clip->tracks[0].name, "BlendShape0");
    EXPECT_EQ(numbered.clips[1].clip->tracks[1].name, "BlendShape1");
}

TEST(GltfAnimationTest, BadDocumentsAreRefusedWithOneError)
{
    TypeRegistry::Start();
    struct Case
    {
        const char* Name;
        void (*Break)(tinygltf::Model&);
        const char* Message;
    };
    const Case cases[] = {
        {"matrix-only joint",
         [](tinygltf::Model& m) { m.nodes[3].matrix = std::vector<double>(16, 0.0); },
         "glTF 'Mirl.gltf': joint 'Head' is given only by a matrix (its bind pose needs translation, rotation and "
         "scale). Skeleton and animations not imported"},
        {"accessor past its buffer", [](tinygltf::Model& m) { m.accessors[0].count = 1000; },
         "glTF 'Mirl.gltf': animation 'Walk' channel 0: accessor 0 reaches past its buffer. Skeleton and animations "
         "not imported"},
        {"huge accessor offset", [](tinygltf::Model& m) { m.accessors[1].byteOffset = size_t(-8); },
         "glTF 'Mirl.gltf': animation 'Walk' channel 0: accessor 1 reaches past its buffer. Skeleton and animations "
         "not imported"},
        {"rotation as vec3", [](tinygltf::Model& m) { m.accessors[1].type = TINYGLTF_TYPE_VEC3; },
         "glTF 'Mirl.gltf': animation 'Walk' channel 0: accessor 1 has a type or component type animation can't use. "
         "Skeleton and animations not imported"},
        {"times and values disagree", [](tinygltf::Model& m) { m.accessors[0].count = 1; },
         "glTF 'Mirl.gltf': animation 'Walk' channel 0 has 1 key(s) and 2 value(s). Skeleton and animations not imported"},
        {"missing node", [](tinygltf::Model& m) { m.animations[0].channels[0].target_node = 99; },
         "glTF 'Mirl.gltf': animation 'Walk' channel 0 names no node or sampler. Skeleton and animations not imported"},
        {"joint naming no node", [](tinygltf::Model& m) { m.skins[0].joints.push_back(99); },
         "glTF 'Mirl.gltf': joint 3 of the first skin names no node, or one named twice. Skeleton and animations not "
         "imported"},
        // Hips hangs under Head, which hangs under Spine, under Hips: the parent walk must end.
        {"joints in a cycle",
         [](tinygltf::Model& m) {
             m.nodes[0].children = {4};
             m.nodes[3].children = {1};
         },
         "glTF 'Mirl.gltf': the first skin's joints form a cycle. Skeleton and animations not imported"},
    };
    Testing::ScopedLogCapture capture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        GltfModelBuilder b = Character();
        c.Break(b.Model);
        capture.Take();
        GltfAnimationProducts products;
        EXPECT_FALSE(GltfAnimation::Convert(b.Model, "Mirl.gltf", products));
        EXPECT_EQ(products.skeleton, nullptr);
        EXPECT_TRUE(products.clips.empty());
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Message, c.Message);
    }
}

TEST(GltfAnimationTest, TheContributorAddsTheSkeletonAndClipsToTheImport)
{
    TypeRegistry::Start();
    AssetDatabase::Initialize();
    {
        const GltfModelBuilder b = Character();
        const Gltf::Document document{b.Model, "/content/Mirl.gltf", "project://Assets/Mirl.gltf"};
        ImportContext context(AssetDatabase::Get(), Guid{0x91, 0x7f}, "project://Assets/Mirl.gltf", {});
        ASSERT_TRUE(GltfAnimation::Contribute(document, context));
        ASSERT_EQ(context.records.size(), 3u);
        EXPECT_EQ(context.records[0].key, "Skeleton");
        EXPECT_EQ(context.records[1].key, "Animations/Walk");
        EXPECT_EQ(context.records[2].key, "Animations/Animation1");
        EXPECT_EQ(context.records[1].typeHash, HashName("AnimationClip"));
        const auto* walk = static_cast<const AnimationClip*>(AssetDatabase::FindLoaded(context.records[1].guid));
        ASSERT_NE(walk, nullptr);
        EXPECT_EQ(walk->skeleton, context.records[0].guid);
        const auto* skeleton = static_cast<const SkeletonAsset*>(AssetDatabase::FindLoaded(context.records[0].guid));
        ASSERT_NE(skeleton, nullptr);
        EXPECT_EQ(skeleton->FindBone("Spine"), 1);

        // A context of no database import refuses the offers; the contribution itself still succeeds.
        ImportContext detached;
        EXPECT_TRUE(GltfAnimation::Contribute(document, detached));
        EXPECT_TRUE(detached.records.empty());
    }
    AssetDatabase::Terminate();
}

// Exporters often give every animation the same name; each must still arrive as a product of its own.
TEST(GltfAnimationTest, AnimationsSharingANameAllArriveUnderDistinctNames)
{
    TypeRegistry::Start();
    AssetDatabase::Initialize();
    {
        GltfModelBuilder b = Character();
        b.Model.animations[1].name = "Walk";
        b.Model.animations.push_back(b.Model.animations[0]);
        b.Model.animations.push_back(b.Model.animations[0]);
        b.Model.animations[3].name = "Walk.2"; // a real name that the renaming must step over
        Testing::ScopedLogCapture capture;
        capture.Take();
        GltfAnimationProducts products;
        ASSERT_TRUE(GltfAnimation::Convert(b.Model, "Mirl.gltf", products));
        ASSERT_EQ(products.clips.size(), 4u);
        EXPECT_EQ(products.clips[0].name, "Walk");
        EXPECT_EQ(products.clips[1].name, "Walk.1");
        EXPECT_EQ(products.clips[2].name, "Walk.2");
        EXPECT_EQ(products.clips[3].name, "Walk.2.3");
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].Level, LogLevel::Warn);
        EXPECT_EQ(records[0].Message, "glTF 'Mirl.gltf': animation 1 is named 'Walk' like an earlier one; it is imported as 'Walk.1'");

        const Gltf::Document document{b.Model, "/content/Mirl.gltf", "project://Assets/Mirl.gltf"};
        ImportContext context(AssetDatabase::Get(), Guid{0x91, 0x80}, "project://Assets/Mirl.gltf", {});
        ASSERT_TRUE(GltfAnimation::Contribute(document, context));
        ASSERT_EQ(context.records.size(), 5u);
        EXPECT_EQ(context.records[2].key, "Animations/Walk.1");
        for (const auto& record : context.records)
            EXPECT_NE(AssetDatabase::FindLoaded(record.guid), nullptr) << record.key;
    }
    AssetDatabase::Terminate();
}
} // namespace
} // namespace Quillfern

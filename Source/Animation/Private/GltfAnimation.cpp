// glTF 2.0 skins and animations to SkeletonAsset and AnimationClip.
//
// What is read, and how it maps:
// - skins[0].joints: the skeleton's bones. A bone's parent is its nearest ancestor node that is also a
//   joint (none: a root). Bones are ordered parents first (by joint depth, keeping the skin's order
//   among equals). A bone's name is the node's "name" ("Node{index}" when it has none); its bind pose
//   is the node's "translation", "rotation" (x, y, z, w) and "scale", each defaulting to the identity.
//   A joint given only by a "matrix" is refused by name: a matrix is not split into a pose here. A node
//   that is no joint but moves, between a joint and its parent joint, is warned about: its transform is
//   not part of the skeleton.
// - animations[i]: one clip named by "name" ("Animation{i}" when empty; a name an earlier animation
//   already has gets ".{i}" appended). Each channel's sampler gives
//   the key times (its "input", SCALAR f32) and values (its "output"):
//     "translation" -> BonePosition (x, y, z, 0), "rotation" -> BoneRotation (x, y, z, w),
//     "scale" -> BoneScale (x, y, z, 0), each named by the target node's bone name;
//     "weights" -> one BlendShape track per morph target, named by the target mesh's
//     extras.targetNames ("BlendShape{j}" without them), the weight in x.
//   "interpolation" STEP/LINEAR/CUBICSPLINE map to Step/Linear/CubicSpline. glTF's cubic keys are
//   already (in-tangent, value, out-tangent) with tangents per second, the clip's own order and unit.
//   Rotations and weights may also be normalized 8- and 16-bit integers.
// - A clip's length is its last key time; frameRate is 60 (glTF keeps none); loop None.
// Unknown channel paths (extensions such as pointer animation) are skipped.
#include <Quillfern/Animation/GltfAnimation.h>

#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <tiny_gltf.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

namespace Quillfern
{
#define QF_GLTF_ANIMATION_LOG(level, function, ...)                                                               \
    QF_LOG_AT(level, "Animation", "Source/Animation/Private/GltfAnimation", __LINE__, function, __VA_ARGS__)

void GltfAssetDestroyer::operator()(Asset* asset) const
{
    TypeRegistry::DestroyInstance(asset);
}

namespace
{
constexpr float GltfClipFrameRate = 60.0f;

template <typename T> GltfOwnedAsset<T> GltfCreate()
{
    return GltfOwnedAsset<T>(static_cast<T*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Asset)));
}

std::string GltfNodeName(const tinygltf::Model& model, int node)
{
    const std::string& name = model.nodes[size_t(node)].name;
    return name.empty() ? fmt::format("Node{}", node) : name;
}

uint32_t GltfComponentCount(int type)
{
    switch (type)
    {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
    }
}

uint32_t GltfComponentSize(int componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    default: return 0;
    }
}

float GltfReadComponent(const uint8_t* at, int componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
    {
        float value;
        std::memcpy(&value, at, sizeof(value));
        return value;
    }
    case TINYGLTF_COMPONENT_TYPE_BYTE: return std::max(float(int8_t(at[0])) / 127.0f, -1.0f);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return float(at[0]) / 255.0f;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    {
        int16_t value;
        std::memcpy(&value, at, sizeof(value));
        return std::max(float(value) / 32767.0f, -1.0f);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        uint16_t value;
        std::memcpy(&value, at, sizeof(value));
        return float(value) / 65535.0f;
    }
    default: return 0.0f;
    }
}

// True when the node's transform is not the identity.
bool GltfNodeMoves(const tinygltf::Node& node)
{
    const auto differs = [](const std::vector<double>& values, std::initializer_list<double> identity) {
        return !values.empty() && !std::equal(values.begin(), values.end(), identity.begin(), identity.end());
    };
    return differs(node.translation, {0, 0, 0}) || differs(node.rotation, {0, 0, 0, 1}) || differs(node.scale, {1, 1, 1}) ||
           differs(node.matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

// Reads an accessor's elements as floats, componentCount per element. Everything is checked against
// the buffer it points into (the document comes from outside): a bad index, a type other than the one
// expected, a sparse accessor or a range past the buffer gives false and a reason.
bool GltfReadAccessor(const tinygltf::Model& model, int index, uint32_t componentCount, bool integersAllowed,
                      std::vector<float>& out, std::string& reason)
{
    out.clear();
    if (index < 0 || size_t(index) >= model.accessors.size())
    {
        reason = fmt::format("accessor {} doesn't exist", index);
        return false;
    }
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    const uint32_t componentSize = GltfComponentSize(accessor.componentType);
    if (GltfComponentCount(accessor.type) != componentCount || componentSize == 0 ||
        (accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT && (!integersAllowed || !accessor.normalized)))
    {
        reason = fmt::format("accessor {} has a type or component type animation can't use", index);
        return false;
    }
    if (accessor.sparse.isSparse)
    {
        reason = fmt::format("accessor {} is sparse", index);
        return false;
    }
    if (accessor.count == 0)
        return true;
    if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size())
    {
        reason = fmt::format("accessor {} has no buffer view", index);
        return false;
    }
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
    {
        reason = fmt::format("accessor {} has no buffer", index);
        return false;
    }
    const std::vector<unsigned char>& buffer = model.buffers[size_t(view.buffer)].data;
    const uint64_t elementSize = uint64_t(componentSize) * componentCount;
    const uint64_t stride = view.byteStride != 0 ? uint64_t(view.byteStride) : elementSize;
    // In 128-bit-safe steps: every product is of values below 2^64 / 2^32, checked before use.
    const uint64_t count = accessor.count;
    if (stride < elementSize || view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset ||
        accessor.byteOffset > view.byteLength || count > (view.byteLength - accessor.byteOffset) / stride + 1 ||
        (count - 1) * stride + elementSize > view.byteLength - accessor.byteOffset)
    {
        reason = fmt::format("accessor {} reaches past its buffer", index);
        return false;
    }
    const uint8_t* base = buffer.data() + view.byteOffset + accessor.byteOffset;
    out.resize(size_t(count) * componentCount);
    for (uint64_t element = 0; element < count; ++element)
        for (uint32_t c = 0; c < componentCount; ++c)
            out[size_t(element) * componentCount + c] =
                GltfReadComponent(base + element * stride + uint64_t(c) * componentSize, accessor.componentType);
    return true;
}

struct GltfConverter
{
    const tinygltf::Model& model;
    std::string_view path;
    std::vector<std::string> nodeNames;

    bool Fail(const std::string& reason)
    {
        QF_GLTF_ANIMATION_LOG(LogLevel::Error, "Convert", "glTF '{}': {}. Skeleton and animations not imported", path, reason);
        return false;
    }

    bool BuildSkeleton(GltfOwnedAsset<SkeletonAsset>& out)
    {
        if (model.skins.empty())
            return true;
        const std::vector<int>& joints = model.skins[0].joints;
        if (joints.size() > SkeletonAsset::MaxBones)
            return Fail(fmt::format("the first skin has {} joints (at most {})", joints.size(), SkeletonAsset::MaxBones));
        std::vector<int> parentOfNode(model.nodes.size(), -1);
        for (size_t node = 0; node < model.nodes.size(); ++node)
            for (int child : model.nodes[node].children)
                if (child >= 0 && size_t(child) < model.nodes.size() && parentOfNode[size_t(child)] < 0)
                    parentOfNode[size_t(child)] = int(node);
        std::vector<int> jointOfNode(model.nodes.size(), -1);
        for (size_t j = 0; j < joints.size(); ++j)
        {
            const int node = joints[j];
            if (node < 0 || size_t(node) >= model.nodes.size() || jointOfNode[size_t(node)] >= 0)
                return Fail(fmt::format("joint {} of the first skin names no node, or one named twice", j));
            jointOfNode[size_t(node)] = int(j);
            const tinygltf::Node& source = model.nodes[size_t(node)];
            if (source.matrix.size() == 16 && source.translation.empty() && source.rotation.empty() && source.scale.empty())
                return Fail(fmt::format("joint '{}' is given only by a matrix (its bind pose needs translation, rotation "
                                        "and scale)",
                                        nodeNames[size_t(node)]));
        }
        // The nearest joint ancestor of each joint, and its depth among joints; the walk is bounded by the
        // node count, so a document whose children form a cycle can't loop.
        std::vector<int> parentJoint(joints.size(), -1);
        std::vector<uint32_t> depth(joints.size(), 0);
        for (size_t j = 0; j < joints.size(); ++j)
        {
            int node = parentOfNode[size_t(joints[j])];
            size_t steps = 0;
            int moving = -1; // a node between the joint and its parent joint that moves what hangs under it
            while (node >= 0 && jointOfNode[size_t(node)] < 0 && steps++ < model.nodes.size())
            {
                if (moving < 0 && GltfNodeMoves(model.nodes[size_t(node)]))
                    moving = node;
                node = parentOfNode[size_t(node)];
            }
            if (node >= 0 && steps <= model.nodes.size())
            {
                parentJoint[j] = jointOfNode[size_t(node)];
                // The bone's pose is relative to its parent bone, so that node's transform is lost: said
                // once, as the skeleton (and every clip on it) will be off below this joint.
                if (moving >= 0)
                    QF_GLTF_ANIMATION_LOG(LogLevel::Warn, "Convert",
                                          "glTF '{}': joint '{}' hangs under '{}', a node that is no joint; its transform "
                                          "is left out of the skeleton",
                                          path, nodeNames[size_t(joints[j])], nodeNames[size_t(moving)]);
            }
        }
        for (size_t j = 0; j < joints.size(); ++j)
        {
            uint32_t d = 0;
            for (int p = parentJoint[j]; p >= 0 && d <= joints.size(); p = parentJoint[size_t(p)])
                ++d;
            if (d > joints.size())
                return Fail("the first skin's joints form a cycle");
            depth[j] = d;
        }
        std::vector<size_t> order(joints.size());
        for (size_t j = 0; j < order.size(); ++j)
            order[j] = j;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depth[a] < depth[b]; });
        std::vector<int> boneOfJoint(joints.size(), -1);
        for (size_t bone = 0; bone < order.size(); ++bone)
            boneOfJoint[order[bone]] = int(bone);

        GltfOwnedAsset<SkeletonAsset> skeleton = GltfCreate<SkeletonAsset>();
        std::vector<std::string> names;
        for (size_t bone = 0; bone < order.size(); ++bone)
        {
            const size_t j = order[bone];
            const tinygltf::Node& node = model.nodes[size_t(joints[j])];
            names.push_back(nodeNames[size_t(joints[j])]);
            skeleton->parents.push_back(static_cast<int16_t>(parentJoint[j] >= 0 ? boneOfJoint[size_t(parentJoint[j])] : -1));
            BonePose pose;
            if (node.translation.size() == 3)
                pose.position = {float(node.translation[0]), float(node.translation[1]), float(node.translation[2])};
            if (node.rotation.size() == 4)
                pose.rotation = {float(node.rotation[0]), float(node.rotation[1]), float(node.rotation[2]), float(node.rotation[3])};
            if (node.scale.size() == 3)
                pose.scale = {float(node.scale[0]), float(node.scale[1]), float(node.scale[2])};
            skeleton->bindPoses.push_back(pose);
        }
        skeleton->SetBoneNames(names);
        out = std::move(skeleton);
        return true;
    }

    std::vector<std::string> TargetNames(int node)
    {
        std::vector<std::string> names;
        const int mesh = model.nodes[size_t(node)].mesh;
        if (mesh < 0 || size_t(mesh) >= model.meshes.size())
            return names;
        // tinygltf's keyed Get asserts an object: extras of any other kind have no names.
        const tinygltf::Value& extras = model.meshes[size_t(mesh)].extras;
        if (!extras.Has("targetNames") || !extras.Get("targetNames").IsArray())
            return names;
        const tinygltf::Value& list = extras.Get("targetNames");
        for (size_t i = 0; i < list.ArrayLen(); ++i)
        {
            const tinygltf::Value& name = list.Get(int(i));
            names.push_back(name.IsString() ? name.Get<std::string>() : std::string());
        }
        return names;
    }

    bool BuildClip(size_t index, GltfAnimationClip& out)
    {
        const tinygltf::Animation& animation = model.animations[index];
        out.name = animation.name.empty() ? fmt::format("Animation{}", index) : animation.name;
        out.clip = GltfCreate<AnimationClip>();
        AnimationClip::Content content;
        content.frameRate = GltfClipFrameRate;
        std::vector<float> times;
        std::vector<float> values;
        std::string reason;
        for (size_t c = 0; c < animation.channels.size(); ++c)
        {
            const tinygltf::AnimationChannel& channel = animation.channels[c];
            AnimationTrackKind kind;
            uint32_t width = 0;
            if (channel.target_path == "translation")
                kind = AnimationTrackKind::BonePosition, width = 3;
            else if (channel.target_path == "rotation")
                kind = AnimationTrackKind::BoneRotation, width = 4;
            else if (channel.target_path == "scale")
                kind = AnimationTrackKind::BoneScale, width = 3;
            else if (channel.target_path == "weights")
                kind = AnimationTrackKind::BlendShape, width = 1;
            else
                continue;
            const std::string where = fmt::format("animation '{}' channel {}", out.name, c);
            if (channel.target_node < 0 || size_t(channel.target_node) >= model.nodes.size() || channel.sampler < 0 ||
                size_t(channel.sampler) >= animation.samplers.size())
                return Fail(where + " names no node or sampler");
            const tinygltf::AnimationSampler& sampler = animation.samplers[size_t(channel.sampler)];
            AnimationInterpolation interpolation;
            if (sampler.interpolation == "STEP")
                interpolation = AnimationInterpolation::Step;
            else if (sampler.interpolation == "LINEAR" || sampler.interpolation.empty())
                interpolation = AnimationInterpolation::Linear;
            else if (sampler.interpolation == "CUBICSPLINE")
                interpolation = AnimationInterpolation::CubicSpline;
            else
                return Fail(fmt::format("{} has the interpolation '{}'", where, sampler.interpolation));
            if (!GltfReadAccessor(model, sampler.input, 1, false, times, reason) ||
                !GltfReadAccessor(model, sampler.output, width, kind == AnimationTrackKind::BoneRotation ||
                                                                     kind == AnimationTrackKind::BlendShape,
                                  values, reason))
                return Fail(fmt::format("{}: {}", where, reason));
            const size_t perKey = interpolation == AnimationInterpolation::CubicSpline ? 3 : 1;
            const size_t keys = times.size();
            const size_t elements = values.size() / width;

            std::vector<std::string> names;
            if (kind == AnimationTrackKind::BlendShape)
            {
                names = TargetNames(channel.target_node);
                if (names.empty() && keys != 0)
                    names.resize(elements / (keys * perKey));
                for (size_t j = 0; j < names.size(); ++j)
                    if (names[j].empty())
                        names[j] = fmt::format("BlendShape{}", j);
            }
            else
            {
                names.push_back(nodeNames[size_t(channel.target_node)]);
            }
            if (elements != keys * perKey * names.size())
                return Fail(fmt::format("{} has {} key(s) and {} value(s)", where, keys, elements));

            for (size_t target = 0; target < names.size(); ++target)
            {
                AnimationTrack track;
                track.kind = kind;
                track.interpolation = interpolation;
                track.name = names[target];
                track.times.assign(times.begin(), times.end());
                track.values.resize(keys * perKey);
                for (size_t slot = 0; slot < keys * perKey; ++slot)
                {
                    // Morph weights interleave the targets inside each key slot.
                    const size_t element = kind == AnimationTrackKind::BlendShape ? slot * names.size() + target : slot;
                    const float* v = &values[element * width];
                    Vec4& value = track.values[slot];
                    value.x = v[0];
                    if (width >= 3)
                        value.y = v[1], value.z = v[2];
                    if (width == 4)
                        value.w = v[3];
                }
                if (!track.times.empty())
                    content.length = std::max(content.length, track.times.back());
                content.tracks.push_back(std::move(track));
            }
        }
        // A new clip, not a replaced one: its revision stays at 1.
        out.clip->tracks = std::move(content.tracks);
        out.clip->length = content.length;
        out.clip->frameRate = content.frameRate;
        return true;
    }
};
} // namespace

namespace GltfAnimation
{
bool Convert(const tinygltf::Model& model, std::string_view sourcePath, GltfAnimationProducts& out)
{
    out = GltfAnimationProducts();
    GltfConverter converter{model, sourcePath, {}};
    converter.nodeNames.reserve(model.nodes.size());
    for (size_t node = 0; node < model.nodes.size(); ++node)
        converter.nodeNames.push_back(GltfNodeName(model, int(node)));
    GltfAnimationProducts products;
    if (!converter.BuildSkeleton(products.skeleton))
        return false;
    std::set<std::string> usedNames;
    for (size_t index = 0; index < model.animations.size(); ++index)
    {
        GltfAnimationClip clip;
        if (!converter.BuildClip(index, clip))
            return false;
        // glTF names need not be unique (exporters often give every animation the same one), but a clip's
        // name keys its product and names its file: a later namesake gets ".{index}" and a warning
        // instead of displacing or losing the earlier one.
        if (usedNames.count(clip.name) != 0)
        {
            std::string unique = clip.name;
            for (size_t n = index; usedNames.count(unique) != 0; ++n)
                unique = fmt::format("{}.{}", clip.name, n);
            QF_GLTF_ANIMATION_LOG(LogLevel::Warn, "Convert", "glTF '{}': animation {} is named '{}' like an earlier one; it is imported as '{}'",
                                  sourcePath, index, clip.name, unique);
            clip.name = std::move(unique);
        }
        usedNames.insert(clip.name);
        products.clips.push_back(std::move(clip));
    }
    out = std::move(products);
    return true;
}

bool Contribute(const Gltf::Document& document, ImportContext& context)
{
    GltfAnimationProducts products;
    if (!Convert(document.model, document.projectPath.empty() ? document.absolutePath : document.projectPath, products))
        return false;
    Guid skeleton;
    if (products.skeleton != nullptr)
        skeleton = ImportContext::AddProduct(&context.handle, "Skeleton", products.skeleton.release(), "Skeleton");
    for (GltfAnimationClip& clip : products.clips)
    {
        clip.clip->skeleton = skeleton;
        ImportContext::AddProduct(&context.handle, "Animations/" + clip.name, clip.clip.release(), clip.name);
    }
    return true;
}
} // namespace GltfAnimation
} // namespace Quillfern

// AnimationLayer: masks, motion bookkeeping and the binding of a motion's tracks to their targets.
#include <Quillfern/Animation/AnimationLayer.h>

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern
{
#define QF_LAYER_LOG(function, ...)                                                                                \
    QF_LOG_AT(LogLevel::Warn, "Animation", "Source/Animation/Private/AnimationLayer", __LINE__, function, __VA_ARGS__)

namespace
{
float LayerClamp01(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

std::string_view LayerObjectName(uint64_t handle)
{
    const SceneObject* object = SceneObject::Resolve(handle);
    return object != nullptr ? std::string_view(object->name) : std::string_view("<detached>");
}

// The bound state a motion's bindings should have for its clip right now.
bool LayerMotionStale(const LayerMotion& motion)
{
    if (motion.clip == 0)
        return motion.boundClip != 0 || motion.boundRevision != 0;
    if (motion.boundClip != motion.clip)
        return true;
    const AnimationClip* clip = AnimationBinding::ResolveClip(motion.clip);
    if (clip != nullptr)
        return motion.boundRevision != uint32_t(clip->revision);
    return motion.boundRevision != 0;
}

// The component type a track names, its component and the type the member is looked up on. False when
// the track names a component type that isn't registered or isn't on the object.
bool LayerTrackTarget(uint64_t object, uint64_t componentType, uint64_t& component, const TypeInfo*& type)
{
    component = 0;
    if (componentType == 0)
    {
        type = SceneObject::StaticType();
        return true;
    }
    const TypeInfo* wanted = TypeRegistry::Find(componentType);
    if (wanted == nullptr)
        return false;
    component = AnimationBinding::FindComponentOfType(object, wanted);
    const Component* instance = Component::Resolve(component);
    if (instance == nullptr)
        return false;
    type = instance->GetType();
    return type != nullptr;
}
} // namespace

namespace AnimationBinding
{
const AnimationClip* ResolveClip(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), AnimationClip::StaticType()))
        return nullptr;
    return static_cast<const AnimationClip*>(object);
}

uint64_t ResolveObjectPath(uint64_t start, std::string_view path)
{
    uint64_t current = start;
    size_t position = 0;
    while (position <= path.size())
    {
        const size_t slash = std::min(path.find('/', position), path.size());
        const std::string_view segment = path.substr(position, slash - position);
        position = slash + 1;
        if (segment.empty())
            continue;
        const SceneObject* object = SceneObject::Resolve(current);
        if (object == nullptr)
            return 0;
        current = object->FindChild(segment);
        if (current == 0)
            return 0;
    }
    return current;
}

uint64_t FindComponentOfType(uint64_t objectHandle, const TypeInfo* type)
{
    const SceneObject* object = SceneObject::Resolve(objectHandle);
    if (object == nullptr || type == nullptr)
        return 0;
    for (uint32_t i = 0; i < object->GetComponentCount(); ++i)
    {
        const uint64_t handle = object->GetComponentAt(i);
        const Component* component = Component::Resolve(handle);
        if (component != nullptr && TypeRegistry::IsA(component->GetType(), type))
            return handle;
    }
    return 0;
}

uint32_t FieldComponentCount(const FieldInfo& field)
{
    if (field.Type == nullptr)
        return 0;
    switch (field.Type->Hash)
    {
    case BuiltinHash::F32: return 1;
    case BuiltinHash::Vec2: return 2;
    case BuiltinHash::Vec3: return 3;
    case BuiltinHash::Vec4:
    case BuiltinHash::Quat:
    case BuiltinHash::Color: return 4;
    default: return 0;
    }
}

bool WritePropertyValue(void* target, const FieldInfo& field, const Vec4& sample, uint8_t component)
{
    const uint32_t count = FieldComponentCount(field);
    if (count == 0 || target == nullptr || field.AddressOf == nullptr)
        return false;
    void* storage = field.AddressOf(target);
    if (storage == nullptr)
        return false;
    const float values[4] = {sample.x, sample.y, sample.z, sample.w};
    if (component == 255)
    {
        std::memcpy(storage, values, count * sizeof(float));
        return true;
    }
    if (component >= count)
        return false;
    float current[4] = {0, 0, 0, 0};
    std::memcpy(current, storage, count * sizeof(float));
    current[component] = sample.x;
    std::memcpy(storage, current, count * sizeof(float));
    return true;
}

bool IsArgumentlessMethod(const TypeInfo* type, uint64_t methodHash)
{
    for (const TypeInfo* t = type; t != nullptr; t = t->Base)
    {
        for (uint32_t i = 0; i < t->MethodCount; ++i)
        {
            const MethodInfo& method = t->Methods[i];
            if (method.Hash == methodHash && method.Invoke != nullptr && method.ArgumentCount == 0)
                return true;
        }
    }
    return false;
}
} // namespace AnimationBinding

bool AnimationLayer::SetMaskSubtree(const SkeletonAsset* skeleton, std::string_view rootBone, float value)
{
    const int32_t root = skeleton != nullptr && skeleton->GetBoneCount() != 0 ? skeleton->FindBone(rootBone) : -1;
    if (root < 0)
    {
        QF_LAYER_LOG("SetMaskSubtree", "mask root bone '{}' isn't in this rig (mask unchanged)", rootBone);
        return false;
    }
    const size_t count = skeleton->GetBoneCount();
    if (mask.size() != count)
        mask.assign(count, 0.0f);
    for (size_t i = 0; i < count; ++i)
    {
        // Walk up through the parents; a parent that doesn't come before its child ends the walk, so a
        // malformed table can't loop.
        int32_t bone = static_cast<int32_t>(i);
        while (bone >= 0)
        {
            if (bone == root)
            {
                mask[i] = value;
                break;
            }
            const int32_t parent = skeleton->parents[size_t(bone)];
            bone = parent < bone ? parent : -1;
        }
    }
    return true;
}

float AnimationLayer::BoneWeight(int32_t bone) const
{
    const float layer = LayerClamp01(weight);
    if (!mask.empty() && bone >= 0 && size_t(bone) < mask.size())
        return layer * LayerClamp01(mask[size_t(bone)]);
    return layer;
}

void AnimationLayer::SetMotions(const LayerMotionDesc* descs, size_t count)
{
    motions.clear();
    for (size_t i = 0; descs != nullptr && i < count; ++i)
    {
        LayerMotion& motion = motions.emplace_back();
        motion.clip = descs[i].clip;
        motion.weight = std::isfinite(descs[i].weight) ? descs[i].weight : 0.0f;
        motion.speed = std::isfinite(descs[i].speed) ? descs[i].speed : 1.0f;
    }
}

LayerMotionDesc AnimationLayer::GetMotion(size_t index) const
{
    if (index >= motions.size())
        return {0, 1.0f, 1.0f};
    return {motions[index].clip, motions[index].weight, motions[index].speed};
}

bool AnimationLayer::SetMotionWeight(size_t index, float value)
{
    if (index >= motions.size())
        return false;
    motions[index].weight = std::isfinite(value) ? value : 0.0f;
    return true;
}

float AnimationLayer::NormalizedWeight(size_t index) const
{
    if (index >= motions.size())
        return 0.0f;
    float sum = 0.0f;
    for (const LayerMotion& motion : motions)
        if (motion.weight > 0.0f)
            sum += motion.weight;
    const float w = motions[index].weight;
    return w > 0.0f && sum > 0.0f ? w / sum : 0.0f;
}

void AnimationLayer::NormalizeWeights()
{
    for (size_t i = 0; i < motions.size(); ++i)
        motions[i].normalizedWeight = NormalizedWeight(i);
}

int32_t AnimationLayer::DominantMotion() const
{
    int32_t best = -1;
    for (size_t i = 0; i < motions.size(); ++i)
    {
        if (motions[i].weight > 0.0f && AnimationBinding::ResolveClip(motions[i].clip) != nullptr &&
            (best < 0 || motions[i].weight > motions[size_t(best)].weight))
            best = static_cast<int32_t>(i);
    }
    return best;
}

float AnimationLayer::MeanDuration() const
{
    return MeanDurationOf(motions);
}

float AnimationLayer::MeanDurationOf(const std::pmr::vector<LayerMotion>& list)
{
    float weighted = 0.0f;
    float weights = 0.0f;
    for (const LayerMotion& motion : list)
    {
        const AnimationClip* clip = AnimationBinding::ResolveClip(motion.clip);
        if (clip == nullptr || !(motion.weight > 0.0f) || motion.speed == 0.0f || !(clip->length > 0.0f))
            continue;
        weighted += clip->length * motion.weight / std::abs(motion.speed);
        weights += motion.weight;
    }
    return weights > 0.0f ? weighted / weights : 0.0f;
}

float AnimationLayer::GetTime() const
{
    return normalizedTime * MeanDuration();
}

void AnimationLayer::SetTime(float seconds)
{
    const float duration = MeanDuration();
    normalizedTime = std::isfinite(seconds) && duration > 0.0f ? seconds / duration : 0.0f;
}

void AnimationLayer::SetNormalizedTime(float value)
{
    normalizedTime = std::isfinite(value) ? value : 0.0f;
}

bool AnimationLayer::IsPlaying() const
{
    return playing == 1 && !motions.empty() && motions[0].clip != 0 && AnimationBinding::ResolveClip(motions[0].clip) != nullptr;
}

uint64_t AnimationLayer::FirstClip() const
{
    return motions.empty() ? 0 : motions[0].clip;
}

int32_t AnimationLayer::BoundTrackCount() const
{
    int32_t total = 0;
    for (const LayerMotion& motion : motions)
        total += motion.boundTrackCount;
    return total;
}

const BoneTrackBinding* AnimationLayer::FindBoneBinding(size_t motion, int32_t bone) const
{
    if (motion >= motions.size())
        return nullptr;
    const auto& bindings = motions[motion].boneBindings;
    const auto found = std::lower_bound(bindings.begin(), bindings.end(), bone,
                                        [](const BoneTrackBinding& binding, int32_t value) { return binding.bone < value; });
    return found != bindings.end() && found->bone == bone ? &*found : nullptr;
}

void AnimationLayer::ClearBindings()
{
    for (LayerMotion& motion : motions)
    {
        motion.boneBindings.clear();
        motion.cueBindings.clear();
        motion.boundClip = 0;
        motion.boundRevision = 0;
        motion.boundTrackCount = 0;
    }
    propertyBindings.clear();
    blendShapeBindings.clear();
    wrapWarned = 0;
}

bool AnimationLayer::BindingsStale() const
{
    return std::any_of(motions.begin(), motions.end(), LayerMotionStale);
}

void AnimationLayer::RebindAll(uint64_t animatedObject, const SkeletonAsset* skeleton, int32_t layerIndex)
{
    propertyBindings.clear();
    blendShapeBindings.clear();
    wrapWarned = 0;
    for (size_t i = 0; i < motions.size(); ++i)
        RebindMotion(animatedObject, skeleton, layerIndex, i);
}

void AnimationLayer::RebindMotion(uint64_t animatedObject, const SkeletonAsset* skeleton, int32_t layerIndex, size_t motionIndex)
{
    if (motionIndex >= motions.size())
        return;
    LayerMotion& motion = motions[motionIndex];
    motion.boneBindings.clear();
    motion.cueBindings.clear();
    motion.boundTrackCount = 0;
    if (motion.clip == 0)
    {
        motion.boundClip = 0;
        motion.boundRevision = 0;
        return;
    }
    motion.boundClip = motion.clip;
    const AnimationClip* clip = AnimationBinding::ResolveClip(motion.clip);
    if (clip == nullptr)
    {
        motion.boundRevision = 0;
        return;
    }
    motion.boundRevision = uint32_t(clip->revision);
    const bool baseMotion = layerIndex == 0 && motionIndex == 0;
    uint32_t unbound = 0;
    uint32_t dropped = 0;
    for (size_t j = 0; j < clip->tracks.size(); ++j)
    {
        const AnimationTrack& track = clip->tracks[j];
        const int32_t trackIndex = static_cast<int32_t>(j);
        switch (track.kind)
        {
        case AnimationTrackKind::BonePosition:
        case AnimationTrackKind::BoneRotation:
        case AnimationTrackKind::BoneScale:
        {
            const int32_t bone = skeleton != nullptr ? skeleton->FindBone(track.name) : -1;
            if (bone < 0 || bone >= 32768)
            {
                ++unbound;
                break;
            }
            BoneTrackBinding* binding = nullptr;
            if (!motion.boneBindings.empty() && motion.boneBindings.back().bone == bone)
                binding = &motion.boneBindings.back();
            for (size_t b = 0; binding == nullptr && b < motion.boneBindings.size(); ++b)
                if (motion.boneBindings[b].bone == bone)
                    binding = &motion.boneBindings[b];
            if (binding == nullptr)
            {
                binding = &motion.boneBindings.emplace_back();
                binding->bone = static_cast<int16_t>(bone);
            }
            int32_t& slot = track.kind == AnimationTrackKind::BonePosition   ? binding->position
                            : track.kind == AnimationTrackKind::BoneRotation ? binding->rotation
                                                                             : binding->scale;
            if (slot == -1)
            {
                slot = trackIndex;
                ++motion.boundTrackCount;
            }
            break;
        }
        case AnimationTrackKind::Property:
        {
            if (!baseMotion)
            {
                ++dropped;
                break;
            }
            const uint64_t object = AnimationBinding::ResolveObjectPath(animatedObject, track.objectPath);
            uint64_t component = 0;
            const TypeInfo* type = nullptr;
            const uint64_t fieldHash = HashName(track.name);
            const FieldInfo* field = nullptr;
            if (object != 0 && SceneObject::Resolve(object) != nullptr && LayerTrackTarget(object, track.componentType, component, type))
                field = type->FindField(fieldHash);
            if (field == nullptr || AnimationBinding::FieldComponentCount(*field) == 0)
            {
                ++unbound;
                break;
            }
            PropertyBinding& binding = propertyBindings.emplace_back();
            binding.track = trackIndex;
            binding.object = object;
            binding.component = component;
            binding.field.TypeHash = type->Hash;
            binding.field.FieldHash = fieldHash;
            ++motion.boundTrackCount;
            break;
        }
        case AnimationTrackKind::BlendShape:
        {
            if (!baseMotion)
            {
                ++dropped;
                break;
            }
            const uint64_t objectHandle = AnimationBinding::ResolveObjectPath(animatedObject, track.objectPath);
            const SceneObject* object = SceneObject::Resolve(objectHandle);
            if (object == nullptr)
            {
                ++unbound;
                break;
            }
            uint64_t rendererHandle = object->GetComponent<SkinnedMeshRenderer>();
            if (Component::Resolve(rendererHandle) == nullptr)
                rendererHandle = object->GetComponentInChildren<SkinnedMeshRenderer>(false);
            const auto* renderer = static_cast<const SkinnedMeshRenderer*>(Component::Resolve(rendererHandle));
            const MeshAsset* mesh = renderer != nullptr ? renderer->_mesh.Resolve() : nullptr;
            const int32_t shape = mesh != nullptr ? mesh->FindBlendShape(track.name) : -1;
            if (shape < 0)
            {
                QF_LAYER_LOG("RebindMotion", "Animator on '{}': clip '{}' drives blend shape '{}' (no SkinnedMeshRenderer on that object has it)",
                             LayerObjectName(animatedObject), clip->virtualPath, track.name);
                ++unbound;
                break;
            }
            blendShapeBindings.push_back({trackIndex, rendererHandle, shape});
            ++motion.boundTrackCount;
            break;
        }
        case AnimationTrackKind::Event:
            motion.cueBindings.push_back({trackIndex, 0, 0});
            ++motion.boundTrackCount;
            break;
        case AnimationTrackKind::Audio:
        {
            const uint64_t object = AnimationBinding::ResolveObjectPath(animatedObject, track.objectPath);
            if (SceneObject::Resolve(object) == nullptr)
            {
                ++unbound;
                break;
            }
            motion.cueBindings.push_back({trackIndex, object, 0});
            ++motion.boundTrackCount;
            break;
        }
        case AnimationTrackKind::Method:
        {
            const uint64_t object = AnimationBinding::ResolveObjectPath(animatedObject, track.objectPath);
            uint64_t component = 0;
            const TypeInfo* type = nullptr;
            if (SceneObject::Resolve(object) == nullptr || !LayerTrackTarget(object, track.componentType, component, type))
            {
                ++unbound;
                break;
            }
            if (!AnimationBinding::IsArgumentlessMethod(type, HashName(track.name)))
            {
                const std::string_view typeName = type->GetName().empty() ? std::string_view("<unknown type>") : type->GetName();
                QF_LAYER_LOG("RebindMotion", "Animator on '{}': clip '{}' calls '{}' on '{}' (not a reflected method with no arguments). Track dropped",
                             LayerObjectName(animatedObject), clip->virtualPath, track.name, typeName);
                ++unbound;
                break;
            }
            motion.cueBindings.push_back({trackIndex, object, component});
            ++motion.boundTrackCount;
            break;
        }
        }
    }
    std::sort(motion.boneBindings.begin(), motion.boneBindings.end(),
              [](const BoneTrackBinding& a, const BoneTrackBinding& b) { return a.bone < b.bone; });
    if (unbound != 0)
        QF_LAYER_LOG("RebindMotion", "Animator on '{}': {} of {} track(s) of clip '{}' bind to nothing (dropped)", LayerObjectName(animatedObject),
                     unbound, clip->tracks.size(), clip->virtualPath);
    if (dropped != 0)
        QF_LAYER_LOG("RebindMotion",
                     "Animator on '{}': {} property track(s) of clip '{}' dropped on layer {} (only the base layer writes reflected fields)",
                     LayerObjectName(animatedObject), dropped, clip->virtualPath, layerIndex);
}
} // namespace Quillfern

// Animator: layers, playback and crossfades, the evaluation of one step and the delivery of its events.
#include <Quillfern/Animation/Animator.h>

#include <Quillfern/Animation/AnimationModule.h>
#include <Quillfern/Audio/AudioPlayback.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace Quillfern
{
#define QF_ANIMATOR_LOG(function, ...)                                                                             \
    QF_LOG_AT(LogLevel::Warn, "Animation", "Source/Animation/Private/Animator", __LINE__, function, __VA_ARGS__)

namespace
{
constexpr float AnimatorEpsilon = 0.00001f;
constexpr float AnimatorRadToDeg = 57.295776f;
constexpr float AnimatorDegToRad = 0.017453292f;

std::string_view AnimatorObjectName(const Animator& animator)
{
    const SceneObject* object = animator.GetOwner();
    return object != nullptr ? std::string_view(object->name) : std::string_view("<detached>");
}

Skeleton* AnimatorSkeletonComponent(uint64_t handle)
{
    Component* component = Component::Resolve(handle);
    if (component == nullptr || !TypeRegistry::IsA(component->GetType(), Skeleton::StaticType()))
        return nullptr;
    return static_cast<Skeleton*>(component);
}

const RetargetProfile* AnimatorProfile(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), RetargetProfile::StaticType()))
        return nullptr;
    return static_cast<const RetargetProfile*>(object);
}

// A motion's binding of a bone (bindings are sorted by bone), or null. With a cursor the search goes on
// forward from where the last one ended while the bones come in ascending order (the pose output's
// order), and starts over with the binary search otherwise.
const BoneTrackBinding* AnimatorFindBinding(const LayerMotion& motion, int32_t bone, uint32_t* cursor = nullptr)
{
    const auto& bindings = motion.boneBindings;
    size_t i = cursor != nullptr ? *cursor : bindings.size() + 1;
    if (i > bindings.size() || (i > 0 && bindings[i - 1].bone >= bone))
        i = size_t(std::lower_bound(bindings.begin(), bindings.end(), bone,
                                    [](const BoneTrackBinding& binding, int32_t value) { return binding.bone < value; }) -
                   bindings.begin());
    else
        while (i < bindings.size() && bindings[i].bone < bone)
            ++i;
    if (cursor != nullptr)
        *cursor = uint32_t(i);
    return i < bindings.size() && bindings[i].bone == bone ? &bindings[i] : nullptr;
}

// BonePose::Lerp with the rotation blended by FastSlerp (within 1e-6 of Slerp).
[[gnu::always_inline]] inline BonePose AnimatorLerpPose(const BonePose& a, const BonePose& b, float w)
{
    if (!(w > 0.0f))
        return a;
    if (w >= 1.0f)
        return b;
    return BonePose{Vec3::Lerp(a.position, b.position, w), FastSlerp(a.rotation, b.rotation, w),
                    Vec3::Lerp(a.scale, b.scale, w)};
}

// The Animator's owned records (layers, the crossfade record, the retarget state) live on the "Scene" tag.
template <typename T> T* AnimatorNewRecord()
{
    void* memory = Memory::Allocate(sizeof(T), MemoryTag::Scene, alignof(T) > 16 ? alignof(T) : 16);
    return new (memory) T();
}

template <typename T> void AnimatorDeleteRecord(T* record)
{
    if (record == nullptr)
        return;
    record->~T();
    Memory::Free(record);
}

// Clip time of a motion at normalised time t: the sign of the speed picks the direction.
float AnimatorClipTime(const LayerMotion& motion, const AnimationClip& clip, float t)
{
    if (motion.speed == 0.0f)
        return 0.0f;
    const float x = motion.speed > 0.0f ? t * clip.length : -t * clip.length;
    return WrapClipTime(x, clip.length, clip.loop);
}

bool AnimatorValidTrack(const AnimationClip& clip, int32_t index)
{
    return index >= 0 && size_t(index) < clip.tracks.size();
}

// AnimatorSampleTracks and AnimatorLerpPose on a pose held as its three parts, which the pose output's
// blend keeps in registers instead of copying whole poses through memory.
[[gnu::always_inline]] inline void AnimatorSampleParts(Vec3& position, Quat& rotation, Vec3& scale, const AnimationClip& clip,
                                                       const BoneTrackBinding& binding, float t, bool useKeyHints)
{
    uint32_t scratch = 0;
    if (AnimatorValidTrack(clip, binding.position))
    {
        const Vec4 v = clip.tracks[size_t(binding.position)].Sample(t, useKeyHints ? binding.positionKey : scratch);
        position = Vec3{v.x, v.y, v.z};
    }
    if (AnimatorValidTrack(clip, binding.rotation))
    {
        const Vec4 v = clip.tracks[size_t(binding.rotation)].Sample(t, useKeyHints ? binding.rotationKey : scratch);
        rotation = Quat{v.x, v.y, v.z, v.w};
    }
    if (AnimatorValidTrack(clip, binding.scale))
    {
        const Vec4 v = clip.tracks[size_t(binding.scale)].Sample(t, useKeyHints ? binding.scaleKey : scratch);
        scale = Vec3{v.x, v.y, v.z};
    }
}

[[gnu::always_inline]] inline void AnimatorLerpParts(Vec3& position, Quat& rotation, Vec3& scale, const Vec3& toPosition,
                                                     const Quat& toRotation, const Vec3& toScale, float w)
{
    if (!(w > 0.0f))
        return;
    if (w >= 1.0f)
    {
        position = toPosition;
        rotation = toRotation;
        scale = toScale;
        return;
    }
    position = Vec3::Lerp(position, toPosition, w);
    rotation = FastSlerp(rotation, toRotation, w);
    scale = Vec3::Lerp(scale, toScale, w);
}

// The pose with the bound tracks of one bone replaced by their values at clip time t. With useKeyHints
// the binding remembers each track's key segment for the next sample of the playing motion.
[[gnu::always_inline]] inline BonePose AnimatorSampleTracks(BonePose pose, const AnimationClip& clip, const BoneTrackBinding& binding,
                                                            float t, bool withScale, bool useKeyHints = false)
{
    uint32_t scratch = 0;
    if (AnimatorValidTrack(clip, binding.position))
    {
        const Vec4 v = clip.tracks[size_t(binding.position)].Sample(t, useKeyHints ? binding.positionKey : scratch);
        pose.position = Vec3{v.x, v.y, v.z};
    }
    if (AnimatorValidTrack(clip, binding.rotation))
    {
        const Vec4 v = clip.tracks[size_t(binding.rotation)].Sample(t, useKeyHints ? binding.rotationKey : scratch);
        pose.rotation = Quat{v.x, v.y, v.z, v.w};
    }
    if (withScale && AnimatorValidTrack(clip, binding.scale))
    {
        const Vec4 v = clip.tracks[size_t(binding.scale)].Sample(t, useKeyHints ? binding.scaleKey : scratch);
        pose.scale = Vec3{v.x, v.y, v.z};
    }
    return pose;
}

// Unwrapped clip-time interval a motion passed in this step.
void AnimatorMotionInterval(const AnimationLayer& layer, const LayerMotion& motion, const AnimationClip& clip,
                            float& from, float& to)
{
    from = layer.previousNormalizedTime * clip.length;
    to = layer.normalizedTime * clip.length;
    if (motion.speed < 0.0f)
    {
        from = -from;
        to = -to;
    }
    else if (motion.speed == 0.0f)
    {
        from = 0.0f;
        to = 0.0f;
    }
}

// The animator still takes part: resolves, isn't queued for destruction, and is active and enabled.
Animator* AnimatorStillLive(uint64_t handle)
{
    Component* component = Component::Resolve(handle);
    if (component == nullptr || component->destroyed != 0 || !component->IsActiveAndEnabled() ||
        !TypeRegistry::IsA(component->GetType(), Animator::StaticType()))
        return nullptr;
    return static_cast<Animator*>(component);
}
} // namespace

QF_REFLECT(Animator)
{
    type.Creatable();
    QF_FIELD(_clip);
    QF_FIELD(_playAutomatically);
    QF_FIELD(_speed);
    QF_FIELD(_updateMode);
    QF_FIELD(_applyRootMotion);
    QF_FIELD(_priority);
}

// ---- Clip time and runs --------------------------------------------------------------------------

float WrapClipTime(float x, float length, AnimationLoopMode mode)
{
    if (!(length > 0.0f) || !std::isfinite(x) || !std::isfinite(length))
        return 0.0f;
    switch (mode)
    {
    case AnimationLoopMode::Loop:
    {
        float r = std::fmod(x, length);
        if (r < 0.0f)
            r += length;
        return std::min(r, length);
    }
    case AnimationLoopMode::PingPong:
    {
        float r = std::fmod(x, 2.0f * length);
        if (r < 0.0f)
            r += 2.0f * length;
        return r <= length ? r : 2.0f * length - r;
    }
    default:
        return std::clamp(x, 0.0f, length);
    }
}

uint32_t SplitIntervalRuns(float a, float b, float length, AnimationLoopMode mode, ClipRun* runs, uint32_t capacity,
                           bool& truncated)
{
    truncated = false;
    if (!std::isfinite(a) || !std::isfinite(b) || !(length > 0.0f) || !std::isfinite(length) || capacity == 0 ||
        runs == nullptr || a == b)
        return 0;
    const float L = length;
    if (mode != AnimationLoopMode::Loop && mode != AnimationLoopMode::PingPong)
    {
        const float ca = std::clamp(a, 0.0f, L);
        const float cb = std::clamp(b, 0.0f, L);
        if (ca == cb)
            return 0;
        runs[0] = ClipRun{ca, cb};
        return 1;
    }
    // Cycle indices stay in double precision; nothing here is converted to an integer type until it is
    // bounded by the capacity.
    const double cycleA = std::floor(double(a) / double(L));
    const double cycleB = std::floor(double(b) / double(L));
    const bool forward = a < b;
    double crossed = forward ? cycleB - cycleA : cycleA - cycleB;
    if (crossed < 0.0)
        crossed = 0.0;
    if (crossed > double(capacity - 1))
    {
        truncated = true;
        crossed = double(capacity - 1);
    }
    const uint32_t k = static_cast<uint32_t>(crossed);
    const double first = forward ? cycleB - crossed : cycleB + crossed;
    auto within = [L](double value) { return static_cast<float>(std::clamp(value, 0.0, double(L))); };
    float u = truncated ? (forward ? 0.0f : L) : within(double(a) - first * double(L));
    const float v = within(double(b) - cycleB * double(L));

    uint32_t count = 0;
    auto emit = [&](float from, float to, double cycle) {
        if (count >= capacity)
            return;
        if (mode == AnimationLoopMode::PingPong && std::fmod(std::abs(cycle), 2.0) == 1.0)
        {
            from = L - from;
            to = L - to;
        }
        runs[count++] = ClipRun{from, to};
    };
    const double step = forward ? 1.0 : -1.0;
    if (forward)
    {
        if (k == 0)
        {
            if (u < v)
                emit(u, v, first);
        }
        else
        {
            if (u < L)
                emit(u, L, first);
            for (uint32_t i = 1; i < k; ++i)
                emit(0.0f, L, first + step * double(i));
            if (v > 0.0f)
                emit(0.0f, v, cycleB);
        }
    }
    else
    {
        if (k == 0)
        {
            if (v < u)
                emit(u, v, first);
        }
        else
        {
            if (u > 0.0f)
                emit(u, 0.0f, first);
            for (uint32_t i = 1; i < k; ++i)
                emit(L, 0.0f, first + step * double(i));
            if (v < L)
                emit(L, v, cycleB);
        }
    }
    return count;
}

// ---- Playback handle -----------------------------------------------------------------------------

AnimationLayer* AnimatorPlayback::GetLayer() const
{
    if (playCount == 0)
        return nullptr;
    Component* component = Component::Resolve(animator);
    if (component == nullptr || !TypeRegistry::IsA(component->GetType(), Animator::StaticType()))
        return nullptr;
    AnimationLayer* found = static_cast<Animator*>(component)->GetLayer(layer);
    return found != nullptr && found->playCount == playCount ? found : nullptr;
}

bool AnimatorPlayback::IsPlaying() const
{
    const AnimationLayer* found = GetLayer();
    return found != nullptr && found->IsPlaying();
}

uint64_t AnimatorPlayback::GetClip() const
{
    const AnimationLayer* found = GetLayer();
    return found != nullptr ? found->FirstClip() : 0;
}

float AnimatorPlayback::GetTime() const
{
    const AnimationLayer* found = GetLayer();
    return found != nullptr ? found->GetTime() : 0.0f;
}

void AnimatorPlayback::SetTime(float seconds) const
{
    if (AnimationLayer* found = GetLayer())
        found->SetTime(seconds);
}

float AnimatorPlayback::GetSpeed() const
{
    const AnimationLayer* found = GetLayer();
    return found != nullptr ? found->speed : 0.0f;
}

void AnimatorPlayback::SetSpeed(float value) const
{
    if (AnimationLayer* found = GetLayer())
        found->speed = value;
}

void AnimatorPlayback::Stop() const
{
    if (AnimationLayer* found = GetLayer())
        found->playing = 0;
}

// ---- Component -----------------------------------------------------------------------------------

Animator::~Animator()
{
    DropInertialization();
    AnimatorDeleteRecord(retarget);
    retarget = nullptr;
    for (AnimationLayer* layer : layers)
        AnimatorDeleteRecord(layer);
    layers.clear();
}

void Animator::OnEnable()
{
    AnimationSystem::Register(GetHandle());
}

void Animator::OnDisable()
{
    AnimationSystem::Unregister(GetHandle());
    for (AnimationLayer* layer : layers)
    {
        layer->ClearBindings();
        layer->active = 0;
        layer->fading = 0;
        layer->fadingMotions.clear();
    }
    animatedBones.clear();
    DropInertialization();
    rootMotionActive = 0;
    rootBone = -1;
    rootMotionDelta = BonePose{};
}

void Animator::DropInertialization()
{
    AnimatorDeleteRecord(inertialization);
    inertialization = nullptr;
}

AnimationLayer* Animator::EnsureBaseLayer()
{
    if (layers.empty())
        layers.push_back(AnimatorNewRecord<AnimationLayer>());
    return layers[0];
}

int32_t Animator::AddLayer()
{
    EnsureBaseLayer();
    layers.push_back(AnimatorNewRecord<AnimationLayer>());
    return static_cast<int32_t>(layers.size()) - 1;
}

AnimationLayer* Animator::GetLayer(int32_t index) const
{
    if (index < 0 || size_t(index) >= layers.size())
        return nullptr;
    return layers[size_t(index)];
}

bool Animator::RemoveLayer(int32_t index)
{
    if (index <= 0 || size_t(index) >= layers.size())
        return false;
    AnimatorDeleteRecord(layers[size_t(index)]);
    layers.erase(layers.begin() + index);
    RebuildAnimatedBones();
    return true;
}

AnimatorPlayback Animator::PlayBlend(const BlendMotion* motions, size_t count, float duration, int32_t layerIndex)
{
    EnsureBaseLayer();
    AnimationLayer* layer = GetLayer(layerIndex);
    if (layer == nullptr)
    {
        QF_ANIMATOR_LOG("PlayBlend", "Play on layer {} of an animator with {} layer(s) (ignored)", layerIndex, layers.size());
        return {};
    }
    const float fade = duration < 0.0f ? AnimationSettings::Get()->defaultTransitionDuration : duration;
    if (fade > 0.0f && layer->IsPlaying())
    {
        layer->fadingMotions = layer->motions;
        layer->fadingNormalizedTime = layer->normalizedTime;
        layer->fading = 1;
        if (fade > pendingCrossfade)
            pendingCrossfade = fade;
    }
    std::pmr::vector<LayerMotionDesc> descs{Memory::GetResource(MemoryTag::Scene)};
    descs.reserve(count);
    for (size_t i = 0; motions != nullptr && i < count; ++i)
        descs.push_back(LayerMotionDesc{motions[i].clip, motions[i].weight, motions[i].speed});
    layer->SetMotions(descs.data(), descs.size());
    layer->normalizedTime = 0.0f;
    layer->playing = !layer->motions.empty() && AnimationBinding::ResolveClip(layer->motions[0].clip) != nullptr ? 1 : 0;
    if (layer->playCount < std::numeric_limits<int32_t>::max())
        ++layer->playCount;
    else
        layer->playCount = 1;
    layer->ClearBindings();
    if (layerIndex == 0)
        _clip = Handle<AnimationClip>(layer->FirstClip());
    if (layer->playing != 1)
        return {};
    return AnimatorPlayback{GetHandle(), layerIndex, layer->playCount};
}

AnimatorPlayback Animator::Play(uint64_t clip, float duration, int32_t layerIndex)
{
    const BlendMotion motion{clip, 1.0f, 1.0f};
    return PlayBlend(&motion, 1, duration, layerIndex);
}

void Animator::StopAll()
{
    for (AnimationLayer* layer : layers)
        layer->playing = 0;
}

bool Animator::IsPlaying() const
{
    return std::any_of(layers.begin(), layers.end(), [](const AnimationLayer* layer) { return layer->IsPlaying(); });
}

float Animator::GetTime() const
{
    return layers.empty() ? 0.0f : layers[0]->GetTime();
}

void Animator::SetTime(float seconds)
{
    if (!layers.empty())
        layers[0]->SetTime(seconds);
}

uint32_t Animator::BoundChannelCount() const
{
    uint64_t total = 0;
    for (const AnimationLayer* layer : layers)
        total += uint64_t(std::max(layer->BoundTrackCount(), 0));
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

// ---- Skeleton and retargeting ----------------------------------------------------------------------

const SkeletonAsset* Animator::ResolveSkeletonAsset(const Skeleton* skeleton)
{
    if (skeleton == nullptr)
        return nullptr;
    Object* asset = ObjectRegistry::Resolve(skeleton->_skeleton.Value);
    if (asset == nullptr || !TypeRegistry::IsA(asset->GetType(), SkeletonAsset::StaticType()))
        return nullptr;
    return static_cast<const SkeletonAsset*>(asset);
}


uint64_t Animator::GetSkeleton() const
{
    const SceneObject* object = GetOwner();
    if (object == nullptr)
        return 0;
    for (const ComponentEntry& entry : object->components)
    {
        if (entry.Instance != nullptr && entry.Instance->destroyed == 0 &&
            TypeRegistry::IsA(entry.Instance->GetType(), Skeleton::StaticType()))
            return entry.Instance->GetHandle();
    }
    return 0;
}

void Animator::SetRetarget(uint64_t sourceProfile, uint64_t targetProfile)
{
    if (AnimatorProfile(sourceProfile) != nullptr && AnimatorProfile(targetProfile) != nullptr)
    {
        if (retarget == nullptr)
            retarget = AnimatorNewRecord<RetargetState>();
        retarget->source = sourceProfile;
        retarget->target = targetProfile;
        retarget->keySource = 0;
        retarget->keyTarget = 0;
        retarget->keySkeleton = nullptr;
        retarget->status = 0;
        retarget->warned = false;
    }
    else
    {
        AnimatorDeleteRecord(retarget);
        retarget = nullptr;
    }
    ResetBindings();
}

void Animator::ClearRetarget()
{
    AnimatorDeleteRecord(retarget);
    retarget = nullptr;
    ResetBindings();
}

bool Animator::EnsureRetargetMap(const SkeletonAsset* skeleton)
{
    if (retarget == nullptr)
        return false;
    const RetargetProfile* source = AnimatorProfile(retarget->source);
    const RetargetProfile* target = AnimatorProfile(retarget->target);
    if (retarget->target == 0 || source == nullptr || target == nullptr || skeleton == nullptr)
    {
        retarget->status = 0;
        return false;
    }
    if (retarget->keySource == retarget->source && retarget->keyTarget == retarget->target && retarget->keySkeleton == skeleton)
        return retarget->status == 1;
    retarget->keySource = retarget->source;
    retarget->keyTarget = retarget->target;
    retarget->keySkeleton = skeleton;
    retarget->status = 0;
    ResetBindings();
    if (target->GetSkeleton() != skeleton)
    {
        if (!retarget->warned)
        {
            retarget->warned = true;
            QF_ANIMATOR_LOG("EnsureRetargetMap",
                            "Animator on '{}': the retarget target profile '{}' doesn't use this object's skeleton (retarget off)",
                            AnimatorObjectName(*this), target->virtualPath);
        }
        return false;
    }
    if (!BuildRetargetMap(*source, *target, retarget->map, false))
        return false;
    const SkeletonAsset* sourceSkeleton = source->GetSkeleton();
    retarget->sourcePose.resize(sourceSkeleton != nullptr ? sourceSkeleton->GetBoneCount() : 0);
    retarget->targetPose.resize(skeleton->GetBoneCount());
    retarget->status = 1;
    return true;
}

const SkeletonAsset* Animator::GetSamplingSkeleton(const SkeletonAsset* skeleton) const
{
    if (IsRetargeting())
    {
        const RetargetProfile* source = AnimatorProfile(retarget->source);
        return source != nullptr ? source->GetSkeleton() : nullptr;
    }
    return skeleton;
}

BonePose Animator::GetBindPose(const SkeletonAsset* skeleton, int16_t bone) const
{
    if (bone < 0)
        return BonePose{};
    if (IsRetargeting())
    {
        const RetargetProfile* source = AnimatorProfile(retarget->source);
        if (source == nullptr)
            return BonePose{};
        const auto pose = source->GetReferencePose();
        return size_t(bone) < pose.size() ? pose[size_t(bone)] : BonePose{};
    }
    if (skeleton == nullptr || size_t(bone) >= skeleton->bindPoses.size())
        return BonePose{};
    return skeleton->bindPoses[size_t(bone)];
}

void Animator::ResetBindings()
{
    for (AnimationLayer* layer : layers)
        layer->ClearBindings();
    DropInertialization();
    animatedBones.clear();
    rootMotionActive = 0;
    rootBone = -1;
    rootMotionDelta = BonePose{};
}

// ---- Evaluation ------------------------------------------------------------------------------------

void Animator::SyncClipAndAutoStart()
{
    AnimationLayer* base = EnsureBaseLayer();
    if (base->FirstClip() != _clip.Value)
    {
        const LayerMotionDesc motion{_clip.Value, 1.0f, 1.0f};
        base->SetMotions(&motion, 1);
        base->ClearBindings();
    }
    for (size_t i = 0; i < layers.size(); ++i)
    {
        AnimationLayer* layer = layers[i];
        if (layer->IsPlaying() || !_playAutomatically || layer->playCount != 0 || layer->motions.empty() ||
            AnimationBinding::ResolveClip(layer->motions[0].clip) == nullptr)
            continue;
        Play(layer->motions[0].clip, 0.0f, static_cast<int32_t>(i));
    }
}

BonePose Animator::SampleBone(const BonePose& bind, int16_t bone, bool crossfadeSource, float stepBack) const
{
    Vec3 position = bind.position;
    Quat rotation = bind.rotation;
    Vec3 scale = bind.scale;
    for (size_t layerIndex = 0; layerIndex < layers.size(); ++layerIndex)
    {
        const AnimationLayer* layer = layers[layerIndex];
        const std::pmr::vector<LayerMotion>* motions = nullptr;
        float t = 0.0f;
        // The pose output of an update reads its layers' clips and clip times from the cache made for it.
        const MotionSample* cached = nullptr;
        if (crossfadeSource && layer->fading == 1)
        {
            motions = &layer->fadingMotions;
            t = layer->fadingNormalizedTime;
        }
        else if (layer->active != 0)
        {
            motions = &layer->motions;
            t = layer->normalizedTime;
            if (motionCacheValid && stepBack == 0.0f && layerIndex + 1 < motionCacheStart.size() &&
                motionCacheStart[layerIndex + 1] - motionCacheStart[layerIndex] == motions->size())
                cached = motionCache.data() + motionCacheStart[layerIndex];
        }
        if (motions == nullptr || motions->empty())
            continue;
        const float layerWeight = layer->BoneWeight(bone);
        if (!(layerWeight > 0.0f))
            continue;
        if (stepBack != 0.0f)
        {
            const float duration = AnimationLayer::MeanDurationOf(*motions);
            if (duration > 0.0f)
                t -= _speed * stepBack * layer->speed / duration;
        }
        // A motion contributes with a weight, a clip and tracks bound to this bone.
        struct Contribution
        {
            const AnimationClip* clip = nullptr;
            const BoneTrackBinding* binding = nullptr;
            float clipTime = 0.0f;
            float weight = 0.0f;
        };
        const auto contributing = [&](size_t m, Contribution& out) {
            const LayerMotion& motion = (*motions)[m];
            if (!(motion.normalizedWeight > 0.0f))
                return false;
            out.clip = cached != nullptr ? cached[m].clip : AnimationBinding::ResolveClip(motion.clip);
            if (out.clip == nullptr)
                return false;
            out.binding = AnimatorFindBinding(motion, bone, cached != nullptr ? &cached[m].bindingCursor : nullptr);
            if (out.binding == nullptr)
                return false;
            out.clipTime = cached != nullptr ? cached[m].time : AnimatorClipTime(motion, *out.clip, t);
            out.weight = motion.normalizedWeight;
            return true;
        };
        if (layer->blend != 1)
        {
            // Override: the motions' weighted blend replaces the pose by the layer's weight.
            Vec3 accPosition;
            Quat accRotation;
            Vec3 accScale;
            float weightSum = 0.0f;
            bool contributed = false;
            for (size_t m = 0; m < motions->size(); ++m)
            {
                Contribution c;
                if (!contributing(m, c))
                    continue;
                Vec3 samplePosition = position;
                Quat sampleRotation = rotation;
                Vec3 sampleScale = scale;
                AnimatorSampleParts(samplePosition, sampleRotation, sampleScale, *c.clip, *c.binding, c.clipTime, cached != nullptr);
                weightSum += c.weight;
                if (!contributed)
                {
                    accPosition = samplePosition;
                    accRotation = sampleRotation;
                    accScale = sampleScale;
                    contributed = true;
                }
                else
                    AnimatorLerpParts(accPosition, accRotation, accScale, samplePosition, sampleRotation, sampleScale, c.weight / weightSum);
            }
            if (contributed)
                AnimatorLerpParts(position, rotation, scale, accPosition, accRotation, accScale, layerWeight);
            continue;
        }
        const BonePose pose{position, rotation, scale};
        BonePose acc;
        BonePose accRef;
        float weightSum = 0.0f;
        bool contributed = false;
        for (size_t m = 0; m < motions->size(); ++m)
        {
            Contribution c;
            if (!contributing(m, c))
                continue;
            const BonePose sample = AnimatorSampleTracks(pose, *c.clip, *c.binding, c.clipTime, true, cached != nullptr);
            const BonePose reference =
                AnimatorSampleTracks(pose, *c.clip, *c.binding,
                                     cached != nullptr ? cached[m].referenceTime
                                                       : WrapClipTime(c.clip->additiveReferenceTime, c.clip->length, AnimationLoopMode::None),
                                     true);
            weightSum += c.weight;
            if (!contributed)
            {
                acc = sample;
                accRef = reference;
                contributed = true;
            }
            else
            {
                const float share = c.weight / weightSum;
                acc = AnimatorLerpPose(acc, sample, share);
                accRef = AnimatorLerpPose(accRef, reference, share);
            }
        }
        if (!contributed)
            continue;
        const BonePose added = BonePose::AddWeighted(pose, acc, accRef, layerWeight);
        position = added.position;
        rotation = added.rotation;
        scale = added.scale;
    }
    return BonePose{position, rotation, scale};
}

void Animator::BuildMotionCache()
{
    motionCache.clear();
    motionCacheStart.clear();
    for (const AnimationLayer* layer : layers)
    {
        motionCacheStart.push_back(uint32_t(motionCache.size()));
        if (layer->active == 0)
            continue;
        for (const LayerMotion& motion : layer->motions)
        {
            MotionSample sample;
            sample.clip = AnimationBinding::ResolveClip(motion.clip);
            if (sample.clip != nullptr)
            {
                sample.time = AnimatorClipTime(motion, *sample.clip, layer->normalizedTime);
                sample.referenceTime = WrapClipTime(sample.clip->additiveReferenceTime, sample.clip->length, AnimationLoopMode::None);
            }
            motionCache.push_back(sample);
        }
    }
    motionCacheStart.push_back(uint32_t(motionCache.size()));
    motionCacheValid = true;
}

void Animator::RebuildAnimatedBones()
{
    animatedBones.clear();
    for (const AnimationLayer* layer : layers)
    {
        if (layer->active != 0)
            for (const LayerMotion& motion : layer->motions)
                for (const BoneTrackBinding& binding : motion.boneBindings)
                    animatedBones.push_back(binding.bone);
        for (const LayerMotion& motion : layer->fadingMotions)
            for (const BoneTrackBinding& binding : motion.boneBindings)
                animatedBones.push_back(binding.bone);
    }
    if (inertialization != nullptr)
        for (const BoneOffset& offset : inertialization->offsets)
            animatedBones.push_back(offset.bone);
    std::sort(animatedBones.begin(), animatedBones.end());
    animatedBones.erase(std::unique(animatedBones.begin(), animatedBones.end()), animatedBones.end());
}

float OffsetChannel::Evaluate(float x0, float u0, float t1, float t)
{
    if (x0 == 0.0f && u0 == 0.0f)
        return 0.0f;
    if (!(t > 0.0f))
        return x0;
    const float t1Squared = t1 * t1;
    const float a0 = (-8.0f * u0 * t1 - 20.0f * x0) / t1Squared;
    const float A = -(a0 * t1Squared + 6.0f * u0 * t1 + 12.0f * x0) / (2.0f * t1Squared * t1Squared * t1);
    const float B = (3.0f * a0 * t1Squared + 16.0f * u0 * t1 + 30.0f * x0) / (2.0f * t1Squared * t1Squared);
    const float C = -(3.0f * a0 * t1Squared + 12.0f * u0 * t1 + 20.0f * x0) / (2.0f * t1Squared * t1);
    const float t2 = t * t;
    const float t3 = t2 * t;
    return A * t3 * t2 + B * t2 * t2 + C * t3 + a0 * 0.5f * t2 + u0 * t + x0;
}

namespace
{
void AnimatorMeasureLinear(const Vec3& sourceNow, const Vec3& targetNow, const Vec3& sourceBefore, const Vec3& targetBefore,
                           float h, float duration, OffsetChannel& channel)
{
    const Vec3 offset = sourceNow - targetNow;
    const float x0 = offset.Length();
    if (!(x0 > AnimatorEpsilon))
        return;
    channel.direction = offset * (1.0f / x0);
    channel.x0 = x0;
    channel.u0 = (x0 - Vec3::Dot(channel.direction, sourceBefore - targetBefore)) / h;
    channel.t1 = duration;
}
} // namespace

bool Animator::MeasureOffset(const BonePose& sourceNow, const BonePose& targetNow, const BonePose& sourceBefore,
                             const BonePose& targetBefore, float step, float duration, BoneOffset& out)
{
    out.position = OffsetChannel{};
    out.rotation = OffsetChannel{};
    out.scale = OffsetChannel{};
    if (!(step > 0.0f) || !(duration > 0.0f))
        return false;
    AnimatorMeasureLinear(sourceNow.position, targetNow.position, sourceBefore.position, targetBefore.position, step, duration,
                          out.position);
    AnimatorMeasureLinear(sourceNow.scale, targetNow.scale, sourceBefore.scale, targetBefore.scale, step, duration, out.scale);
    const Quat q = Quat::Difference(sourceNow.rotation, targetNow.rotation);
    const Vec3 vector{q.x, q.y, q.z};
    const float s = vector.Length();
    if (s > AnimatorEpsilon)
    {
        const Vec3 axis = vector * (1.0f / s);
        const float angle = std::atan2(s, std::clamp(q.w, -1.0f, 1.0f));
        const float x0 = 2.0f * angle * AnimatorRadToDeg;
        const Quat before = Quat::Difference(sourceBefore.rotation, targetBefore.rotation);
        const float beforeAngle =
            2.0f * std::atan2(Vec3::Dot(axis, Vec3{before.x, before.y, before.z}), std::clamp(before.w, -1.0f, 1.0f)) * AnimatorRadToDeg;
        out.rotation.direction = axis;
        out.rotation.x0 = x0;
        out.rotation.u0 = (x0 - beforeAngle) / step;
        out.rotation.t1 = duration;
    }
    bool active = false;
    for (OffsetChannel* channel : {&out.position, &out.rotation, &out.scale})
    {
        // An offset already shrinking fast gets at most the time its velocity would need five times over.
        if (channel->u0 < 0.0f && channel->x0 > 0.0f)
            channel->t1 = std::min(channel->t1, -5.0f * channel->x0 / channel->u0);
        if (channel->t1 > 0.0f && (channel->x0 != 0.0f || channel->u0 != 0.0f))
            active = true;
    }
    return active;
}

BonePose Animator::ApplyOffset(const BonePose& pose, const BoneOffset& entry, float elapsed)
{
    BonePose out = pose;
    if (entry.position.t1 > 0.0f && elapsed < entry.position.t1)
        out.position = out.position + entry.position.direction *
                                          OffsetChannel::Evaluate(entry.position.x0, entry.position.u0, entry.position.t1, elapsed);
    if (entry.scale.t1 > 0.0f && elapsed < entry.scale.t1)
        out.scale = out.scale + entry.scale.direction * OffsetChannel::Evaluate(entry.scale.x0, entry.scale.u0, entry.scale.t1, elapsed);
    const OffsetChannel& r = entry.rotation;
    if (r.t1 > 0.0f && elapsed < r.t1 && (r.x0 != 0.0f || r.u0 != 0.0f))
    {
        const float degrees = OffsetChannel::Evaluate(r.x0, r.u0, r.t1, elapsed);
        if (degrees != 0.0f)
        {
            const float axisLength = r.direction.Length();
            Quat turn{0.0f, 0.0f, 0.0f, 1.0f};
            if (axisLength > AnimatorEpsilon)
            {
                const float half = degrees * AnimatorDegToRad * 0.5f;
                const float sine = std::sin(half) / axisLength;
                turn = Quat{r.direction.x * sine, r.direction.y * sine, r.direction.z * sine, std::cos(half)};
            }
            out.rotation = (turn * out.rotation).Normalized();
        }
    }
    return out;
}

void Animator::CaptureInertialization(const SkeletonAsset* samplingSkeleton, float dt)
{
    DropInertialization();
    RebuildAnimatedBones();
    if (samplingSkeleton == nullptr || animatedBones.empty())
        return;
    const float h = dt > 0.0f && std::isfinite(dt) ? dt : 1.0f / 60.0f;
    auto* record = AnimatorNewRecord<InertializationRecord>();
    record->duration = pendingCrossfade;
    for (const int16_t bone : animatedBones)
    {
        const BonePose bind = GetBindPose(samplingSkeleton, bone);
        BoneOffset offset;
        offset.bone = bone;
        if (MeasureOffset(SampleBone(bind, bone, true, 0.0f), SampleBone(bind, bone, false, 0.0f), SampleBone(bind, bone, true, h),
                          SampleBone(bind, bone, false, h), h, pendingCrossfade, offset))
            record->offsets.push_back(offset);
    }
    if (record->offsets.empty())
        AnimatorDeleteRecord(record);
    else
        inertialization = record;
}

int16_t Animator::GetRootMotionBone(const SkeletonAsset* samplingSkeleton) const
{
    if (samplingSkeleton == nullptr || layers.empty())
        return -1;
    const AnimationLayer* base = layers[0];
    const int32_t dominant = base->DominantMotion();
    if (dominant < 0 || base->active == 0)
        return -1;
    const AnimationClip* clip = AnimationBinding::ResolveClip(base->motions[size_t(dominant)].clip);
    if (clip == nullptr || clip->bakeRootMotionIntoPose)
        return -1;
    for (size_t i = 0; i < samplingSkeleton->parents.size(); ++i)
        if (samplingSkeleton->parents[i] < 0)
            return static_cast<int16_t>(i);
    return -1;
}

BonePose Animator::ComputeRootMotion(int16_t root)
{
    BonePose result;
    ClipRun runs[MaxClipRuns];
    // Channels without a track keep the root's bind pose, so a position-only track moves along the
    // root's own parent frame, not along a frame with the bind rotation taken out.
    BonePose bind = GetBindPose(GetSamplingSkeleton(ResolveSkeletonAsset(AnimatorSkeletonComponent(GetSkeleton()))), root);
    bind.scale = Vec3{1.0f, 1.0f, 1.0f};
    for (AnimationLayer* layer : layers)
    {
        const float d = layer->BoneWeight(root);
        if (layer->active == 0 || !(d > 0.0f))
            continue;
        BonePose layerDelta;
        float weightSum = 0.0f;
        bool any = false;
        for (const LayerMotion& motion : layer->motions)
        {
            const AnimationClip* clip = AnimationBinding::ResolveClip(motion.clip);
            const BoneTrackBinding* binding = clip != nullptr ? AnimatorFindBinding(motion, root) : nullptr;
            if (binding == nullptr || !(motion.normalizedWeight > 0.0f))
                continue;
            float from = 0.0f;
            float to = 0.0f;
            AnimatorMotionInterval(*layer, motion, *clip, from, to);
            const uint32_t count = IntervalRuns(from, to, *clip, layer->wrapWarned, runs);
            BonePose motionDelta;
            for (uint32_t j = 0; j < count; ++j)
            {
                const BonePose start = AnimatorSampleTracks(bind, *clip, *binding, runs[j].from, false);
                const BonePose end = AnimatorSampleTracks(bind, *clip, *binding, runs[j].to, false);
                motionDelta = BonePose::Compose(motionDelta, BonePose::RelativeTo(start, end));
            }
            weightSum += motion.normalizedWeight;
            layerDelta = any ? BonePose::Lerp(layerDelta, motionDelta, motion.normalizedWeight / weightSum) : motionDelta;
            any = true;
        }
        if (!any)
            continue;
        result = layer->blend == 1 ? BonePose::Compose(result, BonePose::ScaleDelta(layerDelta, d))
                                   : BonePose::Lerp(result, layerDelta, d);
    }
    BonePose anchor = rootReference;
    BonePose delta = result;
    if (IsRetargeting())
    {
        const RetargetProfile* source = AnimatorProfile(retarget->source);
        const RetargetProfile* target = AnimatorProfile(retarget->target);
        if (source != nullptr && target != nullptr)
        {
            anchor = RetargetRootTransform(retarget->map, *source, *target, anchor);
            delta = RetargetRootMotion(retarget->map, *source, *target, delta);
        }
    }
    return BonePose::Conjugate(anchor, delta);
}

void Animator::ApplyPropertyTracks()
{
    if (layers.empty())
        return;
    AnimationLayer* base = layers[0];
    if (base->active == 0 || base->motions.empty())
        return;
    const LayerMotion& motion = base->motions[0];
    const AnimationClip* clip = AnimationBinding::ResolveClip(motion.clip);
    if (clip == nullptr || (base->propertyBindings.empty() && base->blendShapeBindings.empty()))
        return;
    const float clipTime = AnimatorClipTime(motion, *clip, base->normalizedTime);
    for (const BlendShapeBinding& binding : base->blendShapeBindings)
    {
        if (!AnimatorValidTrack(*clip, binding.track) || binding.shape < 0)
            continue;
        Component* component = Component::Resolve(binding.renderer);
        if (component == nullptr || !TypeRegistry::IsA(component->GetType(), SkinnedMeshRenderer::StaticType()))
            continue;
        auto* renderer = static_cast<SkinnedMeshRenderer*>(component);
        const float value = clip->tracks[size_t(binding.track)].Sample(clipTime).x;
        if (renderer->_blendShapeWeights.size() <= size_t(binding.shape))
            renderer->_blendShapeWeights.resize(size_t(binding.shape) + 1, 0.0f);
        renderer->_blendShapeWeights[size_t(binding.shape)] = value;
    }
    for (PropertyBinding& binding : base->propertyBindings)
    {
        if (!AnimatorValidTrack(*clip, binding.track))
            continue;
        SceneObject* object = SceneObject::Resolve(binding.object);
        if (object == nullptr)
            continue;
        void* target = object;
        const TypeInfo* type = SceneObject::StaticType();
        if (binding.component != 0)
        {
            Component* component = Component::Resolve(binding.component);
            if (component == nullptr)
                continue;
            target = component;
            type = component->GetType();
        }
        (void)type;
        const FieldInfo* field = binding.field.Resolve();
        if (field == nullptr)
            continue;
        const AnimationTrack& track = clip->tracks[size_t(binding.track)];
        const bool written = AnimationBinding::WritePropertyValue(target, *field, track.Sample(clipTime), track.component);
        if (written && binding.component == 0)
            object->RefreshScaleKind();
    }
}

void Animator::Update(float dt)
{
    // 1. The _clip field and layers that were never played.
    SyncClipAndAutoStart();

    // 2. Object, skeleton and the skeleton clips are sampled against.
    SceneObject* object = GetOwner();
    const uint64_t objectHandle = GetObject();
    Skeleton* skeleton = AnimatorSkeletonComponent(GetSkeleton());
    const SkeletonAsset* skeletonAsset = Animator::ResolveSkeletonAsset(skeleton);
    EnsureRetargetMap(skeletonAsset);
    const bool retargeting = IsRetargeting();
    const SkeletonAsset* sampling = GetSamplingSkeleton(skeletonAsset);

    // 3. Layer time.
    bool rebound = false;
    for (size_t i = 0; i < layers.size(); ++i)
    {
        AnimationLayer& layer = *layers[i];
        if (layer.BindingsStale())
        {
            layer.RebindAll(objectHandle, sampling, static_cast<int32_t>(i));
            rebound = true;
        }
        layer.previousNormalizedTime = layer.normalizedTime;
        layer.NormalizeWeights();
        const int32_t dominant = layer.DominantMotion();
        if (dominant < 0)
        {
            layer.active = 0;
            continue;
        }
        layer.active = layer.playCount != 0 ? 1 : 0;
        if (layer.active == 0 || !layer.IsPlaying())
            continue;
        const float duration = layer.MeanDuration();
        const float rate = _speed * layer.speed;
        if (std::isfinite(dt))
        {
            const float m = dt * rate;
            if (duration > 0.0f)
                layer.normalizedTime += m / duration;
            if (layer.fading == 1)
            {
                const float fadingDuration = AnimationLayer::MeanDurationOf(layer.fadingMotions);
                if (fadingDuration > 0.0f)
                    layer.fadingNormalizedTime += m / fadingDuration;
            }
        }
        const AnimationClip* clip = AnimationBinding::ResolveClip(layer.motions[size_t(dominant)].clip);
        if (duration > 0.0f && clip != nullptr && clip->loop == AnimationLoopMode::None)
        {
            if (layer.normalizedTime >= 1.0f)
            {
                layer.normalizedTime = 1.0f;
                layer.playing = 0;
            }
            else if (layer.normalizedTime <= 0.0f && rate < 0.0f)
            {
                layer.normalizedTime = 0.0f;
                layer.playing = 0;
            }
        }
    }

    // 4-5. Crossfade capture and the end of a finished one.
    if (pendingCrossfade > 0.0f)
    {
        CaptureInertialization(sampling, dt);
        pendingCrossfade = 0.0f;
        for (AnimationLayer* layer : layers)
        {
            layer->fading = 0;
            layer->fadingMotions.clear();
        }
        RebuildAnimatedBones();
    }
    else if (rebound)
        RebuildAnimatedBones();
    if (inertialization != nullptr && inertialization->elapsed >= inertialization->duration)
    {
        DropInertialization();
        RebuildAnimatedBones();
    }

    // 6-7. Root motion.
    const int16_t root = GetRootMotionBone(sampling);
    if (root < 0)
    {
        rootMotionActive = 0;
        rootBone = -1;
        rootMotionDelta = BonePose{};
    }
    else
    {
        if (rootMotionActive == 0 || rootBone != root)
        {
            rootReference = SampleBone(GetBindPose(sampling, root), root, false, std::isfinite(dt) ? dt : 0.0f);
            rootMotionActive = 1;
            rootBone = root;
        }
        rootMotionDelta = ComputeRootMotion(root);
    }

    // 8-10. Pose output.
    if (retargeting)
    {
        const RetargetProfile* source = AnimatorProfile(retarget->source);
        const auto reference = source != nullptr ? source->GetReferencePose() : std::span<const BonePose>{};
        retarget->sourcePose.assign(sampling != nullptr ? sampling->GetBoneCount() : 0, BonePose{});
        for (size_t i = 0; i < retarget->sourcePose.size() && i < reference.size(); ++i)
            retarget->sourcePose[i] = reference[i];
    }
    if ((skeleton != nullptr || retargeting) && sampling != nullptr)
    {
        BuildMotionCache();
        size_t offsetIndex = 0;
        for (const int16_t bone : animatedBones)
        {
            BonePose pose;
            if (bone == rootBone && rootMotionActive != 0)
                pose = rootReference;
            else
            {
                pose = SampleBone(GetBindPose(sampling, bone), bone, false, 0.0f);
                if (inertialization != nullptr)
                {
                    const auto& offsets = inertialization->offsets;
                    while (offsetIndex < offsets.size() && offsets[offsetIndex].bone < bone)
                        ++offsetIndex;
                    if (offsetIndex < offsets.size() && offsets[offsetIndex].bone == bone)
                        pose = ApplyOffset(pose, offsets[offsetIndex], inertialization->elapsed);
                }
            }
            if (retargeting)
            {
                if (bone >= 0 && size_t(bone) < retarget->sourcePose.size())
                    retarget->sourcePose[size_t(bone)] = pose;
            }
            else if (bone >= 0)
                skeleton->SetLocalPose(uint32_t(bone), pose);
        }
    }
    motionCacheValid = false;
    if (skeleton != nullptr && retargeting)
    {
        const RetargetProfile* source = AnimatorProfile(retarget->source);
        const RetargetProfile* target = AnimatorProfile(retarget->target);
        if (source != nullptr && target != nullptr)
        {
            RetargetPose(retarget->map, *source, *target, retarget->sourcePose, retarget->targetPose);
            for (size_t i = 0; i < retarget->map.links.size() && i < retarget->targetPose.size(); ++i)
                if (retarget->map.links[i].sourceA >= 0)
                    skeleton->SetLocalPose(uint32_t(i), retarget->targetPose[i]);
        }
    }

    // 11. Crossfade time.
    if (inertialization != nullptr && std::isfinite(dt))
        inertialization->elapsed += dt;

    // 12. The object follows the root.
    if (_applyRootMotion && object != nullptr && rootMotionActive != 0)
    {
        const Vec3 scaled = object->GetLocalScale() * rootMotionDelta.position;
        object->SetLocalPosition(object->GetLocalPosition() + Quat::Rotate(object->GetLocalRotation(), scaled));
        object->SetLocalRotation((object->GetLocalRotation() * rootMotionDelta.rotation).Normalized());
    }

    // 13-14. Fields, blend shapes and bone matrices.
    ApplyPropertyTracks();
    if (skeleton != nullptr)
        skeleton->UpdateBoneMatrices();

    // 15. Events and cues.
    std::pmr::vector<AnimatorEvent> events{Memory::GetResource(MemoryTag::Scene)};
    for (size_t i = 0; i < layers.size(); ++i)
    {
        AnimationLayer& layer = *layers[i];
        const int32_t dominant = layer.DominantMotion();
        if (dominant < 0 || layer.motions[size_t(dominant)].cueBindings.empty())
            continue;
        const AnimationClip* clip = AnimationBinding::ResolveClip(layer.motions[size_t(dominant)].clip);
        const bool inclusiveEnd = clip != nullptr && clip->loop == AnimationLoopMode::None && layer.playing == 0;
        CollectEvents(layer, static_cast<int32_t>(i), inclusiveEnd, events);
    }
    if (!events.empty())
        DeliverEvents(events);
}

// ---- Events ---------------------------------------------------------------------------------------

uint32_t Animator::AddEventListener(AnimatorEventCallback fn, void* userData)
{
    if (fn == nullptr)
        return 0;
    const uint32_t id = nextListenerId++;
    if (nextListenerId == 0)
        nextListenerId = 1;
    listeners.push_back(AnimatorEventListener{id, fn, userData});
    return id;
}

bool Animator::RemoveEventListener(uint32_t id)
{
    if (id == 0)
        return false;
    const auto found = std::find_if(listeners.begin(), listeners.end(), [id](const AnimatorEventListener& l) { return l.id == id; });
    if (found == listeners.end())
        return false;
    listeners.erase(found);
    return true;
}

uint32_t Animator::IntervalRuns(float from, float to, const AnimationClip& clip, uint8_t& warned, ClipRun* runs) const
{
    bool truncated = false;
    const uint32_t count = SplitIntervalRuns(from, to, clip.length, clip.loop, runs, MaxClipRuns, truncated);
    if (truncated && warned == 0)
    {
        warned = 1;
        QF_ANIMATOR_LOG("IntervalRuns",
                        "Animator on '{}': clip '{}' wrapped more than {} times in one frame (oldest events + root motion dropped)",
                        AnimatorObjectName(*this), clip.virtualPath, MaxClipRuns);
    }
    return count;
}

void Animator::CollectEvents(AnimationLayer& layer, int32_t layerIndex, bool inclusiveEnd, std::pmr::vector<AnimatorEvent>& list) const
{
    const int32_t dominant = layer.DominantMotion();
    if (layer.active == 0 || dominant < 0)
        return;
    const LayerMotion& motion = layer.motions[size_t(dominant)];
    const AnimationClip* clip = AnimationBinding::ResolveClip(motion.clip);
    if (clip == nullptr)
        return;
    float from = 0.0f;
    float to = 0.0f;
    AnimatorMotionInterval(layer, motion, *clip, from, to);
    ClipRun runs[MaxClipRuns];
    const uint32_t count = IntervalRuns(from, to, *clip, layer.wrapWarned, runs);
    for (uint32_t j = 0; j < count; ++j)
    {
        const float p = runs[j].from;
        const float q = runs[j].to;
        const bool forward = p < q;
        const bool inclusive = inclusiveEnd && j + 1 == count;
        const size_t runStart = list.size();
        for (const CueTrackBinding& binding : motion.cueBindings)
        {
            if (!AnimatorValidTrack(*clip, binding.track))
                continue;
            const AnimationTrack& track = clip->tracks[size_t(binding.track)];
            const size_t keys = track.KeyCount();
            for (size_t k = 0; k < keys && k < track.times.size(); ++k)
            {
                const float e = track.times[k];
                const bool taken = forward ? (e >= p && (inclusive ? e <= q : e < q)) : (e <= p && (inclusive ? e >= q : e > q));
                if (!taken)
                    continue;
                AnimatorEvent event;
                event.nameHash = HashName(track.name);
                event.clip = motion.clip;
                event.layer = layerIndex;
                event.time = e;
                const size_t valueIndex = k * track.ValuesPerKey() + (track.ValuesPerKey() == 3 ? 1 : 0);
                if (valueIndex < track.values.size())
                    event.payload = track.values[valueIndex];
                event.kind = track.kind;
                event.targetObject = binding.object;
                event.targetComponent = binding.component;
                if (track.kind == AnimationTrackKind::Audio && k < track.assets.size() && !track.assets[k].IsZero())
                {
                    const Asset* asset = AssetDatabase::FindLoaded(track.assets[k]);
                    event.audioAsset = asset != nullptr ? asset->GetHandle() : 0;
                }
                list.push_back(event);
            }
        }
        std::stable_sort(list.begin() + std::ptrdiff_t(runStart), list.end(), [forward](const AnimatorEvent& a, const AnimatorEvent& b) {
            return forward ? a.time < b.time : a.time > b.time;
        });
    }
}

bool Animator::InvokeEventMethod(void* target, const TypeInfo* type, uint64_t nameHash)
{
    if (target == nullptr || !AnimationBinding::IsArgumentlessMethod(type, nameHash))
        return false;
    return Reflection::InvokeMethod(target, type, nameHash, 0, 0, nullptr);
}

void Animator::DeliverEvents(std::pmr::vector<AnimatorEvent>& events)
{
    // Listeners may disable or destroy this animator (destruction is deferred, so the handle alone would
    // still resolve): before each event and after each call the animator must still be live, and only
    // the handle is used to reach it again.
    const uint64_t self = GetHandle();
    for (const AnimatorEvent& event : events)
    {
        Animator* animator = AnimatorStillLive(self);
        if (animator == nullptr)
            return;
        if (event.kind == AnimationTrackKind::Audio)
        {
            AudioPlayback::DispatchCue(AudioCue{event.audioAsset, event.targetObject, event.payload.x});
            continue;
        }
        if (event.kind == AnimationTrackKind::Event)
        {
            for (size_t i = 0;; ++i)
            {
                animator = AnimatorStillLive(self);
                if (animator == nullptr || i >= animator->listeners.size())
                    break;
                const AnimatorEventListener listener = animator->listeners[i];
                if (listener.fn != nullptr)
                    listener.fn(&event, listener.userData);
            }
            continue;
        }
        SceneObject* target = SceneObject::Resolve(event.targetObject);
        if (target == nullptr)
            continue;
        if (event.targetComponent != 0)
        {
            Component* component = Component::Resolve(event.targetComponent);
            if (component != nullptr)
                InvokeEventMethod(component, component->GetType(), event.nameHash);
        }
        else
            InvokeEventMethod(target, SceneObject::StaticType(), event.nameHash);
    }
}
} // namespace Quillfern

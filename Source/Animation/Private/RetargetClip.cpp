// Clip retarget and mirroring: a clip baked onto another skeleton (or mirrored onto its own) by
// sampling it at every bone key time and running the pose retarget once per time.
#include <Quillfern/Animation/Retarget.h>

#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quillfern
{
namespace
{
bool ClipBakeIsBoneTrack(AnimationTrackKind kind)
{
    return kind == AnimationTrackKind::BonePosition || kind == AnimationTrackKind::BoneRotation ||
           kind == AnimationTrackKind::BoneScale;
}

bool ClipBakeRotationChanged(const Quat& baked, const Quat& reference)
{
    const float c = std::min(std::abs(Quat::Dot(baked, reference)), 1.0f);
    return c <= 0.999999f && 2.0f * std::acos(c) * Math::DegreesPerRadian > 0.001f;
}

AnimationTrack ClipBakeTrack(AnimationTrackKind kind, std::string_view name, const std::vector<float>& times)
{
    AnimationTrack track;
    track.kind = kind;
    track.interpolation = AnimationInterpolation::Linear;
    track.component = 255;
    track.name = name;
    track.times.assign(times.begin(), times.end());
    track.values.reserve(times.size());
    return track;
}
} // namespace

AnimationClip* RetargetClip(const AnimationClip& clip, const RetargetProfile& source, const RetargetProfile& target, bool mirror)
{
    RetargetMap map;
    if (!BuildRetargetMap(source, target, map, mirror))
        return nullptr;
    const SkeletonAsset* sourceSkeleton = source.GetSkeleton();
    const SkeletonAsset* targetSkeleton = target.GetSkeleton();
    if (sourceSkeleton == nullptr || targetSkeleton == nullptr)
        return nullptr;

    std::vector<float> times;
    for (const AnimationTrack& track : clip.tracks)
        if (ClipBakeIsBoneTrack(track.kind))
            times.insert(times.end(), track.times.begin(), track.times.end());
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.empty())
        times.push_back(0.0f);

    std::vector<int32_t> sourceBones(clip.tracks.size(), -1);
    for (size_t i = 0; i < clip.tracks.size(); ++i)
        if (ClipBakeIsBoneTrack(clip.tracks[i].kind))
            sourceBones[i] = sourceSkeleton->FindBone(clip.tracks[i].name);

    const size_t targetBones = targetSkeleton->parents.size();
    std::vector<BonePose> baked(targetBones * times.size());
    std::vector<BonePose> targetPose(targetBones);
    const std::span<const BonePose> sourceReference = source.GetReferencePose();
    std::vector<BonePose> sourcePose;
    for (size_t t = 0; t < times.size(); ++t)
    {
        sourcePose.assign(sourceReference.begin(), sourceReference.end());
        sourcePose.resize(sourceSkeleton->parents.size());
        for (size_t i = 0; i < clip.tracks.size(); ++i)
        {
            const int32_t bone = sourceBones[i];
            if (bone < 0 || size_t(bone) >= sourcePose.size())
                continue;
            const Vec4 value = clip.tracks[i].Sample(times[t]);
            BonePose& pose = sourcePose[size_t(bone)];
            switch (clip.tracks[i].kind)
            {
            case AnimationTrackKind::BonePosition: pose.position = {value.x, value.y, value.z}; break;
            case AnimationTrackKind::BoneRotation: pose.rotation = {value.x, value.y, value.z, value.w}; break;
            case AnimationTrackKind::BoneScale: pose.scale = {value.x, value.y, value.z}; break;
            default: break;
            }
        }
        RetargetPose(map, source, target, sourcePose, targetPose);
        std::copy(targetPose.begin(), targetPose.end(), baked.begin() + std::ptrdiff_t(t * targetBones));
    }

    auto* out = static_cast<AnimationClip*>(TypeRegistry::CreateInstance(AnimationClip::StaticType(), MemoryTag::Asset));
    if (out == nullptr)
        return nullptr;
    out->revision = 1;
    out->length = clip.length;
    out->frameRate = clip.frameRate;
    out->loop = clip.loop;
    out->additiveReferenceTime = clip.additiveReferenceTime;
    out->bakeRootMotionIntoPose = clip.bakeRootMotionIntoPose;
    out->skeleton = target.skeleton;

    for (size_t bone = 0; bone < targetBones && bone < map.links.size(); ++bone)
    {
        if (map.links[bone].sourceA < 0)
            continue;
        const BonePose reference = bone < targetSkeleton->bindPoses.size() ? targetSkeleton->bindPoses[bone] : BonePose{};
        bool positionChanged = false;
        bool rotationChanged = false;
        bool scaleChanged = false;
        for (size_t t = 0; t < times.size(); ++t)
        {
            const BonePose& pose = baked[t * targetBones + bone];
            positionChanged = positionChanged || (pose.position - reference.position).LengthSquared() > 1e-10f;
            rotationChanged = rotationChanged || ClipBakeRotationChanged(pose.rotation, reference.rotation);
            scaleChanged = scaleChanged || (pose.scale - reference.scale).LengthSquared() > 1e-10f;
        }
        const std::string_view name = bone < targetSkeleton->boneNames.size() ? std::string_view(targetSkeleton->boneNames[bone])
                                                                             : std::string_view();
        auto append = [&](AnimationTrackKind kind, auto value) {
            AnimationTrack& track = out->tracks.emplace_back(ClipBakeTrack(kind, name, times));
            for (size_t t = 0; t < times.size(); ++t)
                track.values.push_back(value(baked[t * targetBones + bone]));
        };
        if (positionChanged)
            append(AnimationTrackKind::BonePosition, [](const BonePose& pose) { return Vec4{pose.position.x, pose.position.y, pose.position.z, 0.0f}; });
        if (rotationChanged)
            append(AnimationTrackKind::BoneRotation, [](const BonePose& pose) { return Vec4{pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w}; });
        if (scaleChanged)
            append(AnimationTrackKind::BoneScale, [](const BonePose& pose) { return Vec4{pose.scale.x, pose.scale.y, pose.scale.z, 0.0f}; });
    }
    // Other tracks are copied whole, Audio tracks with their assets: without them the baked clip would
    // cook no guids for its audio keys and its written source would no longer read back.
    for (const AnimationTrack& track : clip.tracks)
        if (!ClipBakeIsBoneTrack(track.kind))
            out->tracks.push_back(track);
    return out;
}

AnimationClip* MirrorClip(const AnimationClip& clip, const RetargetProfile& profile)
{
    return RetargetClip(clip, profile, profile, true);
}
} // namespace Quillfern

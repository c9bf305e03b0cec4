// One Animator::Update of a 64-bone character playing two blended motions on each of two layers, against
// a naive sampler that binds every track by bone name and scans each track's keys linearly every frame,
// on the same clips and skeleton in the same run. 64 keys a track.
#include <Quillfern/Animation/Animator.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr int AnimatorBenchBones = 64;
constexpr int AnimatorBenchKeys = 64;

struct AnimatorBenchData
{
    AnimatorBenchData()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        SceneSystem::Initialize();
        const uint64_t scene = SceneSystem::CreateScene("Bench");
        const uint64_t object = SceneSystem::CreateObject("Hero", scene, 0);
        rig = static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset));
        std::vector<std::string> names;
        for (int b = 0; b < AnimatorBenchBones; ++b)
        {
            rig->parents.push_back(int16_t(b - 1));
            names.push_back("Bone" + std::to_string(b));
        }
        rig->SetBoneNames(names);
        rig->bindPoses.assign(AnimatorBenchBones, BonePose{});
        SceneObject* hero = SceneObject::Resolve(object);
        skeleton = static_cast<Skeleton*>(Component::Resolve(hero->AddComponent(Skeleton::StaticType())));
        skeleton->_skeleton = Handle<SkeletonAsset>(rig);
        skeleton->RebuildCache();
        for (int c = 0; c < 2; ++c)
        {
            auto* clip = static_cast<AnimationClip*>(TypeRegistry::CreateInstance(AnimationClip::StaticType(), MemoryTag::Asset));
            clip->length = 2.0f;
            clip->loop = AnimationLoopMode::Loop;
            clip->bakeRootMotionIntoPose = true;
            for (int b = 0; b < AnimatorBenchBones; ++b)
            {
                for (int kind = 0; kind < 2; ++kind)
                {
                    AnimationTrack& track = clip->tracks.emplace_back();
                    track.kind = kind == 0 ? AnimationTrackKind::BonePosition : AnimationTrackKind::BoneRotation;
                    track.name = names[size_t(b)];
                    for (int k = 0; k < AnimatorBenchKeys; ++k)
                    {
                        const float t = 2.0f * float(k) / float(AnimatorBenchKeys - 1);
                        track.times.push_back(t);
                        const float s = std::sin(t + float(b) * 0.1f + float(c));
                        track.values.push_back(kind == 0 ? Vec4{s, 0.1f * float(b), 0.0f, 0.0f}
                                                         : Vec4{0.0f, 0.0f, s * 0.3f, std::sqrt(1.0f - s * s * 0.09f)});
                    }
                }
            }
            clips.push_back(clip);
        }
        animator = static_cast<Animator*>(Component::Resolve(hero->AddComponent(Animator::StaticType())));
        animator->AddLayer();
        const BlendMotion motions[] = {{clips[0]->GetHandle(), 0.5f, 1.0f}, {clips[1]->GetHandle(), 0.5f, 1.0f}};
        animator->PlayBlend(motions, 2, 0.0f, 0);
        animator->PlayBlend(motions, 2, 0.0f, 1);
        animator->GetLayer(1)->weight = 0.5f;
        animator->Update(0.0f);
    }
    SkeletonAsset* rig = nullptr;
    Skeleton* skeleton = nullptr;
    Animator* animator = nullptr;
    std::vector<AnimationClip*> clips;
};

AnimatorBenchData& Data()
{
    static AnimatorBenchData data;
    return data;
}

// Linear key scan; the clip's own interpolation (rotations slerp between keys).
Vec4 AnimatorBenchNaiveSample(const AnimationTrack& track, float t)
{
    const size_t count = track.times.size();
    if (t <= track.times[0])
        return track.values[0];
    for (size_t k = 1; k < count; ++k)
    {
        if (t <= track.times[k])
        {
            const float a = (t - track.times[k - 1]) / (track.times[k] - track.times[k - 1]);
            const Vec4& from = track.values[k - 1];
            const Vec4& to = track.values[k];
            if (track.kind == AnimationTrackKind::BoneRotation)
            {
                const Quat q = Quat::Slerp(Quat{from.x, from.y, from.z, from.w}, Quat{to.x, to.y, to.z, to.w}, a);
                return Vec4{q.x, q.y, q.z, q.w};
            }
            return from + (to - from) * a;
        }
    }
    return track.values[count - 1];
}

void AnimatorUpdate_Ours(benchmark::State& state)
{
    AnimatorBenchData& data = Data();
    for (auto _ : state)
    {
        data.animator->Update(1.0f / 60.0f);
        benchmark::DoNotOptimize(data.skeleton->localPoses.data());
    }
}

void AnimatorUpdate_Peer(benchmark::State& state)
{
    AnimatorBenchData& data = Data();
    std::vector<BonePose> pose(AnimatorBenchBones);
    float time = 0.0f;
    for (auto _ : state)
    {
        time = std::fmod(time + 1.0f / 60.0f, 2.0f);
        for (BonePose& p : pose)
            p = BonePose{};
        for (int layer = 0; layer < 2; ++layer)
        {
            const float layerWeight = layer == 0 ? 1.0f : 0.5f;
            for (size_t m = 0; m < data.clips.size(); ++m)
            {
                const float w = layerWeight * 0.5f;
                for (const AnimationTrack& track : data.clips[m]->tracks)
                {
                    int bone = -1;
                    for (size_t b = 0; b < data.rig->boneNames.size(); ++b)
                        if (data.rig->boneNames[b] == track.name)
                        {
                            bone = int(b);
                            break;
                        }
                    if (bone < 0)
                        continue;
                    const Vec4 v = AnimatorBenchNaiveSample(track, time);
                    BonePose& p = pose[size_t(bone)];
                    if (track.kind == AnimationTrackKind::BonePosition)
                        p.position = p.position + (Vec3{v.x, v.y, v.z} - p.position) * w;
                    else
                        p.rotation = Quat::Slerp(p.rotation, Quat{v.x, v.y, v.z, v.w}, w);
                }
            }
        }
        for (int b = 0; b < AnimatorBenchBones; ++b)
            data.skeleton->SetLocalPose(uint32_t(b), pose[size_t(b)]);
        data.skeleton->UpdateBoneMatrices();
        benchmark::DoNotOptimize(data.skeleton->localPoses.data());
    }
}

BENCHMARK(AnimatorUpdate_Ours);
BENCHMARK(AnimatorUpdate_Peer);
} // namespace

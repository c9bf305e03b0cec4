// Posing a skeleton: one bone's pose changes, then every model matrix is recomputed. Ours makes one pass
// in bone order, reusing each parent's matrix; the peer composes each bone's chain to the root afresh, as
// code without the parents-first order has to.
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int16_t BoneCount = 256;

struct Fixture
{
    SkeletonAsset* Asset = nullptr;
    Skeleton* Posed = nullptr;

    Fixture()
    {
        TypeRegistry::Start();
        Asset = static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset));
        // A binary tree of bones: depth 8, like the limbs and fingers of a character rig.
        for (int16_t bone = 0; bone < BoneCount; ++bone)
        {
            Asset->parents.push_back(bone == 0 ? int16_t(-1) : int16_t((bone - 1) / 2));
            Asset->bindPoses.push_back(BonePose{{0.1f * float(bone % 7), 1.0f, 0.0f},
                                                Quat::AngleAxis(float(bone % 45), {0, 0, 1}), {1, 1, 1}});
        }
        Posed = static_cast<Skeleton*>(TypeRegistry::CreateInstance(Skeleton::StaticType(), MemoryTag::Scene));
        Posed->_skeleton = Handle<SkeletonAsset>(Asset);
        Posed->RebuildCache();
    }
};

Fixture& Data()
{
    static Fixture fixture;
    return fixture;
}

void BoneMatrices_Ours(benchmark::State& state)
{
    Fixture& data = Data();
    uint32_t bone = 0;
    for (auto _ : state)
    {
        data.Posed->SetLocalPose(bone, data.Asset->bindPoses[bone]);
        bone = (bone + 1) % BoneCount;
        benchmark::DoNotOptimize(data.Posed->UpdateBoneMatrices());
        benchmark::DoNotOptimize(data.Posed->modelMatrices.data());
    }
}

void BoneMatrices_Peer(benchmark::State& state)
{
    Fixture& data = Data();
    std::vector<BonePose> poses(data.Asset->bindPoses.begin(), data.Asset->bindPoses.end());
    std::vector<Mat4> matrices(poses.size());
    uint32_t bone = 0;
    for (auto _ : state)
    {
        poses[bone] = data.Asset->bindPoses[bone];
        bone = (bone + 1) % BoneCount;
        for (size_t i = 0; i < poses.size(); ++i)
        {
            Mat4 model = Mat4::TRS(poses[i].position, poses[i].rotation, poses[i].scale);
            for (int16_t parent = data.Asset->parents[i]; parent >= 0; parent = data.Asset->parents[size_t(parent)])
            {
                const BonePose& up = poses[size_t(parent)];
                model = Mat4::Multiply(Mat4::TRS(up.position, up.rotation, up.scale), model);
            }
            matrices[i] = model;
        }
        benchmark::DoNotOptimize(matrices.data());
    }
}

BENCHMARK(BoneMatrices_Ours);
BENCHMARK(BoneMatrices_Peer);
} // namespace

// RetargetPose on a 64-bone pair with one two-bone goal against composing the same 64-bone model pose
// with glm quaternions (the least any pose retarget has to do), in the same run. The ratio Ours/Peer is
// the figure of merit. Every allocation is counted: RetargetPose must make none, and the benchmark
// reports an error if it does.
#include <Quillfern/Animation/Retarget.h>
#include <Quillfern/Animation/RetargetFixture.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace
{
std::atomic<uint64_t> g_retargetBenchAllocations{0};
}

// The replaced pair is malloc/free underneath, which the compiler can't see through once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    g_retargetBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* pointer = std::malloc(size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
    std::free(pointer);
}

namespace
{
using namespace Quillfern;

constexpr int RetargetBenchBones = 64;

// A spine of 32 bones and two arms of 16, the left arm ending in a goal; the target is 1.5 times larger.
RetargetFixtureDesc RetargetBenchRig(float size)
{
    RetargetFixtureDesc desc;
    for (int i = 0; i < RetargetBenchBones; ++i)
    {
        RetargetFixtureBone bone;
        bone.name = "Bone" + std::to_string(i);
        bone.parent = i == 0 ? -1 : (i == 32 || i == 48 ? 31 : i - 1);
        const float side = i >= 48 ? -1.0f : 1.0f;
        bone.pose.position = i == 0 ? Vec3{0, size, 0} : (i < 32 ? Vec3{0, 0.1f * size, 0} : Vec3{0.1f * size * side, 0, 0.01f});
        bone.pose.rotation = Quat{0, 0, std::sin(0.01f * float(i)), std::cos(0.01f * float(i))};
        desc.bones.push_back(bone);
    }
    RetargetFixtureChain spine{"Spine", "", {}};
    for (int16_t i = 0; i < 32; ++i)
        spine.bones.push_back(i);
    RetargetFixtureChain left{"LeftArm", "RightArm", {}};
    RetargetFixtureChain right{"RightArm", "LeftArm", {}};
    for (int16_t i = 0; i < 16; ++i)
    {
        left.bones.push_back(int16_t(32 + i));
        right.bones.push_back(int16_t(48 + i));
    }
    desc.chains = {spine, left, right};
    desc.ikGoals = {"LeftArm"};
    return desc;
}

struct RetargetBenchData
{
    RetargetBenchData()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        std::string error;
        RetargetFixtures::Build(RetargetBenchRig(1.0f), "bench://source", source, error);
        RetargetFixtures::Build(RetargetBenchRig(1.5f), "bench://target", target, error);
        BuildRetargetMap(*source.profile, *target.profile, map, false);
        const auto reference = source.profile->GetReferencePose();
        sourcePose.assign(reference.begin(), reference.end());
        for (size_t i = 0; i < sourcePose.size(); ++i)
            sourcePose[i].rotation = (sourcePose[i].rotation * Quat{0.02f, 0.01f, 0, 1}).Normalized();
        targetPose.resize(RetargetBenchBones);
        for (const BonePose& pose : sourcePose)
        {
            glmLocal.push_back({glm::vec3(pose.position.x, pose.position.y, pose.position.z),
                                glm::quat(pose.rotation.w, pose.rotation.x, pose.rotation.y, pose.rotation.z)});
        }
        for (int16_t parent : source.skeleton->parents)
            parents.push_back(parent);
        glmRotations.resize(RetargetBenchBones);
        glmPositions.resize(RetargetBenchBones);
    }
    RetargetFixture source;
    RetargetFixture target;
    RetargetMap map;
    std::vector<BonePose> sourcePose;
    std::vector<BonePose> targetPose;
    struct GlmLocal
    {
        glm::vec3 position;
        glm::quat rotation;
    };
    std::vector<GlmLocal> glmLocal;
    std::vector<int16_t> parents;
    std::vector<glm::quat> glmRotations;
    std::vector<glm::vec3> glmPositions;
};

RetargetBenchData& Data()
{
    static RetargetBenchData data;
    return data;
}

void RetargetPose_Ours(benchmark::State& state)
{
    RetargetBenchData& data = Data();
    if (data.map.goals.size() != 1)
    {
        state.SkipWithError("the benchmark rig's map has no goal");
        return;
    }
    const uint64_t before = g_retargetBenchAllocations.load();
    for (auto _ : state)
    {
        RetargetPose(data.map, *data.source.profile, *data.target.profile, data.sourcePose, data.targetPose);
        benchmark::DoNotOptimize(data.targetPose.data());
        benchmark::ClobberMemory();
    }
    if (g_retargetBenchAllocations.load() != before)
        state.SkipWithError("RetargetPose allocated");
}

void RetargetPose_Peer(benchmark::State& state)
{
    RetargetBenchData& data = Data();
    for (auto _ : state)
    {
        for (size_t i = 0; i < data.glmLocal.size(); ++i)
        {
            const int16_t p = data.parents[i];
            if (p >= 0)
            {
                data.glmRotations[i] = glm::normalize(data.glmRotations[size_t(p)] * data.glmLocal[i].rotation);
                data.glmPositions[i] = data.glmPositions[size_t(p)] + data.glmRotations[size_t(p)] * data.glmLocal[i].position;
            }
            else
            {
                data.glmRotations[i] = glm::normalize(data.glmLocal[i].rotation);
                data.glmPositions[i] = data.glmLocal[i].position;
            }
        }
        benchmark::DoNotOptimize(data.glmRotations.data());
        benchmark::DoNotOptimize(data.glmPositions.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(RetargetPose_Ours);
BENCHMARK(RetargetPose_Peer);
} // namespace

// Mat4::Decompose over 1M affine matrices against glm::decompose on the same matrices in the same run, and
// one SpringBone::Step of 1000 twelve-node chains (one substep each), reported per node and substep.
#include <Quillfern/Animation/SpringBone.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr size_t SpringBenchMatrices = 1000000;
constexpr int SpringBenchChains = 1000;
constexpr int SpringBenchNodes = 12;

const std::vector<Mat4>& SpringBenchMatrixSet()
{
    static const std::vector<Mat4> matrices = [] {
        std::vector<Mat4> out(SpringBenchMatrices);
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24);
        };
        for (Mat4& m : out)
        {
            const Quat q = Quat::AngleAxis(next() * 360.0f, Vec3{next() - 0.5f, next() - 0.5f, next() - 0.5f});
            m = Mat4::TRS({next() * 10, next() * 10, next() * 10}, q, {0.5f + next(), 0.5f + next(), 0.5f + next()});
        }
        return out;
    }();
    return matrices;
}

void SpringDecompose_Ours(benchmark::State& state)
{
    const std::vector<Mat4>& matrices = SpringBenchMatrixSet();
    for (auto _ : state)
    {
        float sum = 0;
        for (const Mat4& m : matrices)
        {
            Vec3 t, s;
            Quat r;
            Mat4::Decompose(m, t, r, s);
            sum += r.w + s.x + t.x;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void SpringDecompose_Peer(benchmark::State& state)
{
    const std::vector<Mat4>& source = SpringBenchMatrixSet();
    std::vector<glm::mat4> matrices(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        std::memcpy(&matrices[i], source[i].m, sizeof(float) * 16);
    for (auto _ : state)
    {
        float sum = 0;
        for (const glm::mat4& m : matrices)
        {
            glm::vec3 scale(0.0f), translation(0.0f), skew(0.0f);
            glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
            glm::vec4 perspective(0.0f);
            glm::decompose(m, scale, rotation, translation, skew, perspective);
            sum += rotation.w + scale.x + translation.x;
        }
        benchmark::DoNotOptimize(sum);
    }
}

struct SpringBenchScene
{
    SpringBenchScene()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        SceneSystem::Initialize();
        scene = SceneSystem::CreateScene("SpringBench");
        rig = static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset));
        std::vector<std::string> names;
        for (int i = 0; i < SpringBenchNodes; ++i)
        {
            names.push_back("Strand." + std::to_string(i));
            rig->parents.push_back(int16_t(i - 1));
        }
        rig->SetBoneNames(names);
        rig->bindPoses.assign(names.size(), BonePose{{0, -0.05f, 0.01f}, Quat::Identity(), {1, 1, 1}});
        for (int c = 0; c < SpringBenchChains; ++c)
        {
            const uint64_t object = SceneSystem::CreateObject("Hair", scene, 0);
            SceneObject::Resolve(object)->SetLocalPosition({float(c % 32), 2.0f, float(c / 32)});
            auto* skeleton = static_cast<Skeleton*>(
                Component::Resolve(SceneObject::Resolve(object)->AddComponent(Skeleton::StaticType())));
            skeleton->_skeleton = Handle<SkeletonAsset>(rig);
            skeleton->RebuildCache();
            auto* spring = static_cast<SpringBone*>(
                Component::Resolve(SceneObject::Resolve(object)->AddComponent(SpringBone::StaticType())));
            spring->_rootBone = "Strand.0";
            spring->_gravity = {0, -9.8f, 0};
            spring->_gust = {1, 0, 0.5f};
            springs.push_back(spring);
        }
    }
    uint64_t scene = 0;
    SkeletonAsset* rig = nullptr;
    std::vector<SpringBone*> springs;
};

void SpringBoneStepChains(benchmark::State& state)
{
    static SpringBenchScene bench;
    for (SpringBone* spring : bench.springs)
        spring->Step(0.0f);
    for (auto _ : state)
        for (SpringBone* spring : bench.springs)
            spring->Step(1.0f / 60.0f);
    // One substep per frame at 60 steps per second.
    state.counters["node_substeps"] = double(SpringBenchChains * SpringBenchNodes);
    state.counters["time_per_node_substep"] = benchmark::Counter(
        double(SpringBenchChains * SpringBenchNodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(SpringDecompose_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(SpringDecompose_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(SpringBoneStepChains)->Unit(benchmark::kMillisecond);
} // namespace

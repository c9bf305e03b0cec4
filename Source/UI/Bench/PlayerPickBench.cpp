// Picking a character under the pointer: HudPlayerInfo::Pick over 500 remote characters (each found
// through its object's MirlEffects, its sphere taken from the world transform) against the same ray-sphere
// loop over a flat array of the 500 spheres.
#include "UI/HudPlayerInfo.h"
#include "UI/Tests/PickSceneSupport.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int kCharacters = 500;

Vec3 CharacterPosition(int i) { return {float(i % 25) - 12.0f, 0.0f, 4.0f + float(i / 25)}; }

struct CrowdScene : PickTesting::PickScene
{
    CrowdScene()
    {
        for (int i = 0; i < kCharacters; ++i)
            AddRemote(i, CharacterPosition(i));
    }
};

// Pointer positions across the window, so picks hit near, far and nothing.
constexpr float kPointers[][2] = {{640, 400}, {320, 500}, {900, 380}, {100, 100}, {640, 360}, {1200, 700}};

void Pick_Ours(benchmark::State& state)
{
    CrowdScene scene;
    HudPlayerInfo info;
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& p = kPointers[i++ % std::size(kPointers)];
        benchmark::DoNotOptimize(info.Pick(p[0], p[1]));
    }
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(Pick_Ours)->Unit(benchmark::kMicrosecond);

void Pick_Peer(benchmark::State& state)
{
    CrowdScene scene;
    struct Sphere
    {
        Vec3 centre;
        float radius;
    };
    std::vector<Sphere> spheres;
    for (const SceneObject* character : scene.characters)
    {
        Sphere sphere{};
        HudPlayerInfo::CharacterSphere(*character, sphere.centre, sphere.radius);
        spheres.push_back(sphere);
    }
    const Vec3 position = scene.camera->GetWorldPosition();
    const Quat rotation = scene.camera->GetWorldRotation();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto& p = kPointers[i++ % std::size(kPointers)];
        const HudPlayerInfo::Ray ray = HudPlayerInfo::CameraRay(p[0], p[1], 1280, 720, 60, position, rotation);
        HudPlayerInfo::Hit hit;
        for (size_t s = 0; s < spheres.size(); ++s)
            HudPlayerInfo::HitSphere(ray, spheres[s].centre, spheres[s].radius, int32_t(s), hit);
        benchmark::DoNotOptimize(hit.id);
    }
    state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(Pick_Peer)->Unit(benchmark::kMicrosecond);
} // namespace

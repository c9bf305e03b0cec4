// Picking a character under the pointer: HudPlayerInfo::Pick over 500 remote characters (each found
// through its object's MirlEffects, its sphere taken from the world transform) against the same ray-sphere
// loop over a flat array of the 500 spheres.
#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/MirlEffects.h"
#include "UI/HudPlayerInfo.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/WindowSystem.h>

#include <benchmark/benchmark.h>

#include <iterator>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int kCharacters = 500;

Vec3 CharacterPosition(int i) { return {float(i % 25) - 12.0f, 0.0f, 4.0f + float(i / 25)}; }

struct PickScene
{
    uint64_t level = 0;
    GameClient* client = nullptr;
    std::vector<SceneObject*> characters;
    SceneObject* camera = nullptr;

    SceneObject& Make(const char* name, const Vec3& position, uint64_t parent = 0)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, level, 0));
        if (parent != 0)
            object->SetParent(parent, false);
        object->SetLocalPosition(position);
        return *object;
    }
    template <typename T> T& Add(SceneObject& object)
    {
        return *static_cast<T*>(Component::Resolve(object.AddComponent(T::StaticType())));
    }

    PickScene()
    {
        WindowSystem::Initialize(WindowSystemConfig{true});
        Settings::Initialize({});
        WindowDesc desc;
        desc.size = {1280, 720};
        WindowSystem::Create(desc);
        SceneSystem::Initialize();
        level = SceneSystem::CreateScene("Level");
        GameClient::Hooks().localResolves = [](uint64_t local) { return local != 0; };
        client = &Add<GameClient>(Make("Client", {}));
        SceneObject& player = Make("Player", {0, 0, -2});
        SceneObject& body = Make("Body", {}, player.GetHandle());
        Add<MirlEffects>(body);
        SceneObject& rigObject = Make("Rig", {}, player.GetHandle());
        CameraRig& rig = Add<CameraRig>(rigObject);
        camera = &Make("Camera", {0, 1.5f, -4}, rigObject.GetHandle());
        Add<Camera>(*camera);
        rig._camera = Handle<SceneObject>(camera);
        client->SetLocalPlayer(rig.GetHandle());
        for (int i = 0; i < kCharacters; ++i)
        {
            SceneObject& character = Make("Remote", CharacterPosition(i));
            Add<MirlEffects>(Make("Body", {}, character.GetHandle()));
            client->remotePlayers[i] = character.GetHandle();
            characters.push_back(&character);
        }
    }
    ~PickScene()
    {
        GameClient::Hooks() = GameClientHooks{};
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
    }
};

// Pointer positions across the window, so picks hit near, far and nothing.
constexpr float kPointers[][2] = {{640, 400}, {320, 500}, {900, 380}, {100, 100}, {640, 360}, {1200, 700}};

void Pick_Ours(benchmark::State& state)
{
    PickScene scene;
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
    PickScene scene;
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

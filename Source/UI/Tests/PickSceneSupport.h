#pragma once
// A world for picking characters: a game client whose local player has a body and a camera rig with its
// camera 4 units behind and 1.5 up (the rig on the player object, as the local component), in a headless 1280 x 720 main window, and remote characters added at
// will, each an object with a MirlEffects body below it. Used by the player info tests and benchmark.
#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/MirlEffects.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/WindowSystem.h>

#include <vector>

namespace Quillfern::PickTesting
{
struct PickScene
{
    uint64_t level = 0;
    GameClient* client = nullptr;
    std::vector<SceneObject*> characters;
    SceneObject* camera = nullptr;
    SceneObject* player = nullptr;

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
        player = &Make("Player", {0, 0, -2});
        SceneObject& player = *this->player;
        SceneObject& body = Make("Body", {}, player.GetHandle());
        Add<MirlEffects>(body);
        SceneObject& rigObject = Make("Rig", {}, player.GetHandle());
        CameraRig& rig = Add<CameraRig>(player);
        camera = &Make("Camera", {0, 1.5f, -4}, rigObject.GetHandle());
        Add<Camera>(*camera);
        rig._camera = Handle<SceneObject>(camera);
        client->SetLocalPlayer(rig.GetHandle());
    }
    // A remote character with the id at a position.
    SceneObject& AddRemote(int32_t id, const Vec3& position)
    {
        SceneObject& character = Make("Remote", position);
        Add<MirlEffects>(Make("Body", {}, character.GetHandle()));
        client->remotePlayers[id] = character.GetHandle();
        characters.push_back(&character);
        return character;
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

} // namespace Quillfern::PickTesting

#pragma once
// qfgameui's "scene VPATH": a scene of the content root loaded as the player loads it (the engine modules
// and the game registered, the mix on the null device, no render system), its behaviours run by "frame"
// through the engine's frame stages. Its UI panels answer "#id" (first match in object order), and the
// screens' call entries reach its components through ScreenOf before the tool's own scene-less ones.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/UIContext.h>

#include <string>
#include <string_view>

namespace GameUIScene
{
// Loads the scene at the content root's VPATH, the scene loaded before unloaded; false, with the tool's
// error on stderr, for a path without an asset or an asset that is no scene. The first load registers the
// engine modules and the game, the game under `gameOwner`. The panels' UI screen takes the size and scale
// of `view` (the tool's context).
bool Load(const std::string& path, const void* gameOwner, const Quillfern::UI::Context* view);
bool Loaded();
// One frame of dt seconds through the engine's stages, then every panel painted; nothing without a scene.
void Frame(double dt);
// The element of that id on the loaded scenes' panels (the first in object order holding one): its panel's
// context, or null with no scene or no such element.
Quillfern::UI::Context* Find(std::string_view id, Quillfern::UI::ElementHandle& element);
// The id text of a panel element's id hash; empty when no panel's document has it.
std::string IdName(uint64_t hash);
// Unloads the scenes (their components disable while the UI system still runs); the engine modules go in
// Shutdown, after the tool's own screens have closed.
void Unload();
void Shutdown();

// The first enabled T in the loaded scenes, in object order; null without one.
template <typename T> T* FirstEnabled()
{
    if (!Loaded())
        return nullptr;
    for (uint64_t handle : Quillfern::SceneSystem::GetWorldScenes())
    {
        const Quillfern::Scene* scene = Quillfern::Scene::Resolve(handle);
        if (scene == nullptr)
            continue;
        for (const Quillfern::SceneObject* object : scene->objects)
            if (object != nullptr)
                if (auto* found = dynamic_cast<T*>(Quillfern::Component::Resolve(object->GetComponent<T>()));
                    found != nullptr && found->IsActiveAndEnabled())
                    return found;
    }
    return nullptr;
}
} // namespace GameUIScene

namespace GameUICalls
{
// The screen a call entry drives: the loaded scene's enabled component when it has one, else the tool's own
// (made on demand by `own`).
template <typename T, typename Own> T* ScreenOf(Own&& own)
{
    if (T* inScene = GameUIScene::FirstEnabled<T>())
        return inScene;
    return own();
}
} // namespace GameUICalls

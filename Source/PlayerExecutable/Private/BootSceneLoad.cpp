#include "BootSceneLoad.h"

#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneSerializer.h>

namespace Quillfern
{
bool LoadBootScene(const BootScene& scene, std::string& label)
{
    label = scene.path.empty() ? scene.guid.ToString() : scene.path;
    // A handle that does not name a live scene counts as a failed load, whatever produced it.
    return Scene::Resolve(SceneSerializer::LoadSceneByGuid(scene.guid)) != nullptr;
}
} // namespace Quillfern

#pragma once
// SceneSerializer: turning scene documents into live scenes (integration), the synchronous scene loads
// and the end-of-frame scene replacement, and the ".scene"/".prefab" importers.
#include <Quillfern/Core/Guid.h>

#include <cstdint>

namespace Quillfern
{
namespace SceneSerializer
{
// Loads a scene synchronously by guid; 0 when it does not load.
uint64_t LoadSceneByGuid(const Guid& guid);
// Applies a pending scene replacement; the scene system's EndFrame stage calls it once per frame.
void ReplaceScenes();
void RegisterImporters();
void UnregisterImporters();
} // namespace SceneSerializer
} // namespace Quillfern

#pragma once
// Scene system: loaded scenes, behaviour updates per frame stage and the end-of-frame destroy queue.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/SceneSerializer.h>

#include <cstdint>

namespace Quillfern
{
struct ModuleApi;

namespace SceneSystem
{
bool Initialize();
void Terminate();
// Integrates finished asynchronous scene loads.
void PumpSceneLoads();
// Cancels every pending asynchronous load.
void CancelSceneLoads();

// The scene-system slot (15) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace SceneSystem
} // namespace Quillfern

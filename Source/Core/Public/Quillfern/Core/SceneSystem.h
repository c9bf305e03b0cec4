#pragma once
// Scene system: loaded scenes, behaviour updates per frame stage and the end-of-frame destroy queue.

#include <Quillfern/Core/Guid.h>

#include <cstdint>

namespace Quillfern
{
namespace SceneSystem
{
bool Initialize();
void Terminate();
// Integrates finished asynchronous scene loads.
void PumpSceneLoads();
} // namespace SceneSystem

namespace SceneSerializer
{
// Loads a scene synchronously by guid; 0 when it does not load.
uint64_t LoadSceneByGuid(const Guid& guid);
} // namespace SceneSerializer
} // namespace Quillfern

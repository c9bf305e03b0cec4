// Provisional asynchronous scene loading: nothing is ever pending.
#include <Quillfern/Core/SceneSystem.h>

namespace Quillfern
{
namespace SceneSystem
{
void PumpSceneLoads() {}
void CancelSceneLoads() {}
} // namespace SceneSystem
} // namespace Quillfern

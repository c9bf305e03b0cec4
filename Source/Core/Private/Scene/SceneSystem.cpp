// Provisional scene system: no scene can be loaded yet.
#include <Quillfern/Core/SceneSystem.h>

namespace Quillfern
{
namespace SceneSystem
{
bool Initialize() { return true; }
void Terminate() {}
void PumpSceneLoads() {}
} // namespace SceneSystem

namespace SceneSerializer
{
uint64_t LoadSceneByGuid(const Guid&) { return 0; }
} // namespace SceneSerializer
} // namespace Quillfern

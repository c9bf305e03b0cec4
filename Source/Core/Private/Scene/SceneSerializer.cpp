// Provisional scene loading: no scene can be loaded yet.
#include <Quillfern/Core/SceneSerializer.h>

namespace Quillfern
{
namespace SceneSerializer
{
uint64_t LoadSceneByGuid(const Guid&) { return 0; }
void ReplaceScenes() {}
void RegisterImporters() {}
void UnregisterImporters() {}
} // namespace SceneSerializer
} // namespace Quillfern

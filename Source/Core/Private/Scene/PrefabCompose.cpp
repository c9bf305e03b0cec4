// Provisional composition: prefab instance rows build nothing yet.
#include <Quillfern/Core/PrefabCompose.h>

namespace Quillfern
{
namespace PrefabCompose
{
SceneObject* ComposeInstanceRow(const SceneDocument&, const DocumentRow&, Scene&, SceneObject*) { return nullptr; }
} // namespace PrefabCompose
} // namespace Quillfern

#pragma once
// Prefab composition: building live objects from prefab chains and their override layers.
#include <Quillfern/Core/Guid.h>

#include <cstdint>

namespace Quillfern
{
class Scene;
class SceneDocument;
class SceneObject;
struct DocumentRow;

namespace PrefabCompose
{
// Composes one prefab instance row of a scene document being integrated into the scene, under the given
// parent (null: at the scene's root level). Returns the instance root, or null when nothing was built.
SceneObject* ComposeInstanceRow(const SceneDocument& document, const DocumentRow& row, Scene& scene,
                                SceneObject* parent);
} // namespace PrefabCompose
} // namespace Quillfern

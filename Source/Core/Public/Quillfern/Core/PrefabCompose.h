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
struct PrefabInstanceRecord;

namespace PrefabCompose
{
// Composes one prefab instance row of a scene document being integrated into the scene, under the given
// parent (null: at the scene's root level). Returns the instance root, or null when nothing was built.
SceneObject* ComposeInstanceRow(const SceneDocument& document, const DocumentRow& row, Scene& scene,
                                SceneObject* parent);
// Releases the record's reference on its leaf prefab and frees it. Null does nothing.
void DestroyInstanceRecord(PrefabInstanceRecord* record);
// Removes a canonical path from the record's path maps (object or component, origin, type).
void ForgetInstancePath(PrefabInstanceRecord& record, uint64_t path);
} // namespace PrefabCompose
} // namespace Quillfern

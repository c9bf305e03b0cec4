// Provisional composition: prefab instance rows build nothing yet.
#include <Quillfern/Core/PrefabCompose.h>

namespace Quillfern
{
namespace PrefabCompose
{
SceneObject* ComposeInstanceRow(const SceneDocument&, const DocumentRow&, Scene&, SceneObject*) { return nullptr; }
// No record exists before composition does.
void DestroyInstanceRecord(PrefabInstanceRecord*) {}
void ForgetInstancePath(PrefabInstanceRecord&, uint64_t) {}
} // namespace PrefabCompose
} // namespace Quillfern

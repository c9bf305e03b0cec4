#include <Quillfern/Core/SceneAsset.h>

namespace Quillfern
{
QF_REFLECT(SceneAsset) { type.Creatable(); }

QF_REFLECT(PrefabAsset) { type.Creatable(); }
} // namespace Quillfern

#include <Quillfern/Core/SceneAsset.h>

namespace Quillfern
{
QF_REFLECT(SceneAsset) { type.Creatable(); }
} // namespace Quillfern

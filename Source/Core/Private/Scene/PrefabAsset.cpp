#include <Quillfern/Core/PrefabAsset.h>

namespace Quillfern
{
QF_REFLECT(PrefabAsset) { type.Creatable(); }
} // namespace Quillfern

#include <Quillfern/Core/GraphicsAssets.h>

namespace Quillfern
{
// The reflected form of these assets is only the Asset base: their cooked readers fill the rest.
QF_REFLECT(MeshAsset) { type.Creatable(); }
QF_REFLECT(MaterialAsset) { type.Creatable(); }
QF_REFLECT(SkinAsset) { type.Creatable(); }
QF_REFLECT(SkeletonAsset) { type.Creatable(); }
} // namespace Quillfern

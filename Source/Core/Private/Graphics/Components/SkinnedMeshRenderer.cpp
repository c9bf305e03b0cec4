#include <Quillfern/Core/SkinnedMeshRenderer.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Skeleton.h>

namespace Quillfern
{
QF_REFLECT(SkinnedMeshRenderer)
{
    type.Creatable();
    QF_FIELD(_mesh);
    QF_FIELD(_materials, Attr::Hidden());
    QF_FIELD(_skin);
    QF_FIELD(_skeleton);
    QF_FIELD(_blendShapeWeights, Attr::Hidden());
    // Registered after the shadow settings although declared before them: the registration order is
    // the serialized order.
    QF_FIELD(_castShadows);
    QF_FIELD(_receiveShadows);
    QF_FIELD(_renderingLayerMask);
}
} // namespace Quillfern

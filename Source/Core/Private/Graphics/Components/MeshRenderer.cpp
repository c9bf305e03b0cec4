#include <Quillfern/Core/MeshRenderer.h>

#include <Quillfern/Core/GraphicsAssets.h>

namespace Quillfern
{
QF_REFLECT(MeshRenderer)
{
    type.Creatable();
    QF_FIELD(_mesh);
    QF_FIELD(_materials, Attr::Hidden());
    // Registered after the shadow settings although declared before them: the registration order is
    // the serialized order.
    QF_FIELD(_castShadows);
    QF_FIELD(_receiveShadows);
    QF_FIELD(_renderingLayerMask);
}
} // namespace Quillfern

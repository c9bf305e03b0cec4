#include <Quillfern/Core/GraphicsComponents.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TextureAsset.h>

namespace Quillfern
{
QF_REFLECT(Decal)
{
    type.Creatable();
    QF_FIELD(_material);
    QF_FIELD(_size);
    QF_FIELD(_pivot);
    QF_FIELD(_tiling);
    QF_FIELD(_offset);
    QF_FIELD(_opacity, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_drawDistance);
    QF_FIELD(_startFade, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_angleFade);
    QF_FIELD(_priority);
    QF_FIELD(_renderingLayerMask);
}

QF_REFLECT(ReflectionProbe)
{
    type.Creatable();
    QF_FIELD(_bakedCubemap);
    QF_FIELD(_boxSize);
    QF_FIELD(_boxOffset);
    QF_FIELD(_boxProjection);
    QF_FIELD(_importance);
}

QF_REFLECT(LODLevel)
{
    QF_FIELD(screenRelativeHeight, Attr::Range(0.0f, 1.0f));
    QF_FIELD(fadeTransitionWidth, Attr::Range(0.0f, 1.0f));
    QF_FIELD(objects);
}

QF_REFLECT(LODGroup)
{
    type.Creatable();
    QF_FIELD(_fadeMode);
    QF_FIELD(_levels);
}

QF_REFLECT(ObjectShadow)
{
    type.Creatable();
    QF_FIELD(_priority);
    QF_FIELD(_normalOffset);
}
} // namespace Quillfern

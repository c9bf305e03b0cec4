#include <Quillfern/Core/Light.h>

#include <Quillfern/Core/TextureAsset.h>

namespace Quillfern
{
QF_REFLECT(Light)
{
    type.CreatableZeroed();
    QF_FIELD(_lightType);
    QF_FIELD(_color);
    QF_FIELD(_intensity);
    QF_FIELD(_range);
    QF_FIELD(_spotAngleDeg, Attr::Range(1.0f, 179.0f));
    QF_FIELD(_innerSpotAngleDeg, Attr::Range(0.0f, 179.0f));
    QF_FIELD(_castShadows);
    QF_FIELD(_shadowStrength, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_shadowBias, Attr::Range(0.0f, 4.0f));
    QF_FIELD(_shadowNormalBias, Attr::Range(0.0f, 4.0f));
    QF_FIELD(_shadowNearPlane, Attr::Range(0.01f, 10.0f));
    QF_FIELD(_shadowCasterBias, Attr::Range(0.0f, 100.0f));
    QF_FIELD(_shadowCasterSlopeBias, Attr::Range(0.0f, 10.0f));
    QF_FIELD(_cookie);
    QF_FIELD(_cookieSize);
    QF_FIELD(_cookieOffset);
    QF_FIELD(_renderingLayerMask);
    QF_FIELD(_shadowLayerMask);
}
} // namespace Quillfern

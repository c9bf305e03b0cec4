#include <Quillfern/Core/Environment.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/TextureAsset.h>

namespace Quillfern
{
QF_REFLECT(Environment)
{
    type.CreatableZeroed();
    QF_FIELD(_isGlobal);
    QF_FIELD(_size);
    QF_FIELD(_blendDistance);
    QF_FIELD(_weight, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_priority);
    QF_FIELD(_skyMode);
    QF_FIELD(_skyCubemap);
    QF_FIELD(_skyMaterial);
    QF_FIELD(_skyUpdateMode);
    QF_FIELD(_skyIntensity, Attr::Range(0.0f, 8.0f));
    QF_FIELD(_skyColor);
    QF_FIELD(_equatorColor);
    QF_FIELD(_groundColor);
    QF_FIELD(_sunDiscSizeDeg, Attr::Range(0.0f, 30.0f));
    QF_FIELD(_sunTint);
    QF_FIELD(_sunIntensityMultiplier, Attr::Range(0.0f, 8.0f));
    QF_FIELD(_ambientMode);
    QF_FIELD(_ambientColor);
    QF_FIELD(_ambientSkyColor);
    QF_FIELD(_ambientEquatorColor);
    QF_FIELD(_ambientGroundColor);
    QF_FIELD(_ambientIntensity, Attr::Range(0.0f, 8.0f));
    QF_FIELD(_reflectionIntensity, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_reflectionResolution);
    QF_FIELD(_fog);
    QF_FIELD(_fogColor);
    QF_FIELD(_fogMode);
    QF_FIELD(_fogDensity);
    QF_FIELD(_fogStart);
    QF_FIELD(_fogEnd);
    QF_FIELD(_exposureMode);
    QF_FIELD(_fixedExposure);
    QF_FIELD(_exposureCompensation);
}
} // namespace Quillfern

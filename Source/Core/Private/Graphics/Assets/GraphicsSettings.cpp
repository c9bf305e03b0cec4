#include <Quillfern/Core/GraphicsSettings.h>

#include <Quillfern/Core/Settings.h>

#include <algorithm>
#include <cstring>

namespace Quillfern
{
QF_REFLECT(GraphicsSettings)
{
    type.Constructible();
    type.TypeAttribute(Attr::SettingsCategory("Graphics"));
    QF_FIELD(vsync);
    QF_FIELD(adapter);
    QF_FIELD(validation);
    QF_FIELD(physicalLightUnits);
    QF_FIELD(colorSpace);
    QF_FIELD(qualityProfiles);
    QF_FIELD(qualityLevel);
}

QF_REFLECT(GraphicsProfile)
{
    type.Creatable();
    QF_FIELD(msaa);
    QF_FIELD(renderScale);
    QF_FIELD(tonemap);
    QF_FIELD(lightsPerView);
    QF_FIELD(lightsPerCluster);
    QF_FIELD(decalsPerCluster);
    QF_FIELD(shadowDistance);
    QF_FIELD(shadowCascades);
    QF_FIELD(shadowFirstCascadeDistance);
    QF_FIELD(shadowCascadeFit);
    QF_FIELD(shadowPcfTaps);
    QF_FIELD(shadowFilter);
    QF_FIELD(shadowMomentBlur);
    QF_FIELD(shadowMomentPositiveExponent);
    QF_FIELD(shadowMomentNegativeExponent);
    QF_FIELD(shadowMomentBleedReduction);
    QF_FIELD(shadowAtlasSize);
    QF_FIELD(objectShadows);
    QF_FIELD(objectShadowResolution);
    QF_FIELD(transparentReceiveShadows);
    QF_FIELD(reflectionProbeResolution);
    QF_FIELD(anisotropicFiltering);
    QF_FIELD(maxAnisotropy);
    QF_FIELD(lodBias);
    QF_FIELD(maximumLODLevel);
    QF_FIELD(lodCrossFade);
}

GraphicsSettings* GraphicsSettings::Declare()
{
    return Settings::DeclareCategory<GraphicsSettings>("Graphics", SettingsScope::Project);
}

#define QF_PROFILE_FIELD(name, level)                                                                                  \
    {#name, sizeof(GraphicsProfile::name), [](const GraphicsProfile& p) -> const void* { return &p.name; },              \
     GraphicsProfileField::Configures, level}

std::span<const GraphicsProfileField> GraphicsProfile::Fields()
{
    // Every field is compared and applied; level 2 marks what the device must rebuild for (sample counts,
    // target sizes, shadow atlases and their filtering, probe cubes, samplers), level 1 what is read per frame.
    constexpr uint8_t C = GraphicsProfileField::RebuildsDevice;
    static const GraphicsProfileField fields[] = {
        QF_PROFILE_FIELD(msaa, C),
        QF_PROFILE_FIELD(renderScale, C),
        QF_PROFILE_FIELD(tonemap, 1),
        QF_PROFILE_FIELD(lightsPerView, 1),
        QF_PROFILE_FIELD(lightsPerCluster, 1),
        QF_PROFILE_FIELD(decalsPerCluster, 1),
        QF_PROFILE_FIELD(shadowDistance, C),
        QF_PROFILE_FIELD(shadowCascades, 1),
        QF_PROFILE_FIELD(shadowFirstCascadeDistance, 1),
        QF_PROFILE_FIELD(shadowCascadeFit, 1),
        QF_PROFILE_FIELD(shadowPcfTaps, 1),
        QF_PROFILE_FIELD(shadowFilter, C),
        QF_PROFILE_FIELD(shadowMomentBlur, 1),
        QF_PROFILE_FIELD(shadowMomentPositiveExponent, 1),
        QF_PROFILE_FIELD(shadowMomentNegativeExponent, 1),
        QF_PROFILE_FIELD(shadowMomentBleedReduction, 1),
        QF_PROFILE_FIELD(shadowAtlasSize, C),
        QF_PROFILE_FIELD(objectShadows, C),
        QF_PROFILE_FIELD(objectShadowResolution, C),
        QF_PROFILE_FIELD(transparentReceiveShadows, 1),
        QF_PROFILE_FIELD(reflectionProbeResolution, C),
        QF_PROFILE_FIELD(anisotropicFiltering, C),
        QF_PROFILE_FIELD(maxAnisotropy, C),
        QF_PROFILE_FIELD(lodBias, 1),
        QF_PROFILE_FIELD(maximumLODLevel, 1),
        QF_PROFILE_FIELD(lodCrossFade, 1),
    };
    return fields;
}

#undef QF_PROFILE_FIELD

uint8_t GraphicsProfile::ChangeLevel(const GraphicsProfile& a, const GraphicsProfile& b)
{
    uint8_t level = 0;
    for (const GraphicsProfileField& field : Fields())
    {
        if (std::memcmp(field.value(a), field.value(b), field.size) != 0)
            level = std::max(level, field.changeLevel);
    }
    return level;
}
} // namespace Quillfern

#include <Quillfern/Core/GraphicsSettings.h>

#include <Quillfern/Core/Settings.h>

#include <algorithm>
#include <cstring>
#include <vector>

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
    QF_FIELD(msaa, Attr::Mutability(2));
    QF_FIELD(renderScale, Attr::Mutability(2));
    QF_FIELD(tonemap, Attr::Mutability(1));
    QF_FIELD(lightsPerView, Attr::Mutability(1));
    QF_FIELD(lightsPerCluster, Attr::Mutability(1));
    QF_FIELD(decalsPerCluster, Attr::Mutability(1));
    QF_FIELD(shadowDistance, Attr::Mutability(2));
    QF_FIELD(shadowCascades, Attr::Mutability(1));
    QF_FIELD(shadowFirstCascadeDistance, Attr::Mutability(1));
    QF_FIELD(shadowCascadeFit, Attr::Mutability(1));
    QF_FIELD(shadowPcfTaps, Attr::Mutability(1));
    QF_FIELD(shadowFilter, Attr::Mutability(2));
    QF_FIELD(shadowMomentBlur, Attr::Mutability(1));
    QF_FIELD(shadowMomentPositiveExponent, Attr::Mutability(1));
    QF_FIELD(shadowMomentNegativeExponent, Attr::Mutability(1));
    QF_FIELD(shadowMomentBleedReduction, Attr::Mutability(1));
    QF_FIELD(shadowAtlasSize, Attr::Mutability(2));
    QF_FIELD(objectShadows, Attr::Mutability(2));
    QF_FIELD(objectShadowResolution, Attr::Mutability(2));
    QF_FIELD(transparentReceiveShadows, Attr::Mutability(1));
    QF_FIELD(reflectionProbeResolution, Attr::Mutability(2));
    QF_FIELD(anisotropicFiltering, Attr::Mutability(2));
    QF_FIELD(maxAnisotropy, Attr::Mutability(2));
    QF_FIELD(lodBias, Attr::Mutability(1));
    QF_FIELD(maximumLODLevel, Attr::Mutability(1));
    QF_FIELD(lodCrossFade, Attr::Mutability(1));
}

GraphicsSettings* GraphicsSettings::Declare()
{
    // Project scope with the lower scopes allowed: a player's quality choice lives in their own file.
    return Settings::DeclareCategory<GraphicsSettings>("Graphics", SettingsScope::Project, true);
}

#define QF_PROFILE_FIELD(name)                                                                                         \
    {#name, sizeof(GraphicsProfile::name), [](const GraphicsProfile& p) -> const void* { return &p.name; },              \
     GraphicsProfileField::Configures, 0}

std::span<const GraphicsProfileField> GraphicsProfile::Fields()
{
    // Every field is compared and applied. Its change level is the Mutability attribute of its reflect
    // line: 2 marks what the device must rebuild for (sample counts, target sizes, shadow atlases and their
    // filtering, probe cubes, samplers), 1 what is read per frame.
    static const std::vector<GraphicsProfileField> fields = [] {
        std::vector<GraphicsProfileField> out = {
            QF_PROFILE_FIELD(msaa),
            QF_PROFILE_FIELD(renderScale),
            QF_PROFILE_FIELD(tonemap),
            QF_PROFILE_FIELD(lightsPerView),
            QF_PROFILE_FIELD(lightsPerCluster),
            QF_PROFILE_FIELD(decalsPerCluster),
            QF_PROFILE_FIELD(shadowDistance),
            QF_PROFILE_FIELD(shadowCascades),
            QF_PROFILE_FIELD(shadowFirstCascadeDistance),
            QF_PROFILE_FIELD(shadowCascadeFit),
            QF_PROFILE_FIELD(shadowPcfTaps),
            QF_PROFILE_FIELD(shadowFilter),
            QF_PROFILE_FIELD(shadowMomentBlur),
            QF_PROFILE_FIELD(shadowMomentPositiveExponent),
            QF_PROFILE_FIELD(shadowMomentNegativeExponent),
            QF_PROFILE_FIELD(shadowMomentBleedReduction),
            QF_PROFILE_FIELD(shadowAtlasSize),
            QF_PROFILE_FIELD(objectShadows),
            QF_PROFILE_FIELD(objectShadowResolution),
            QF_PROFILE_FIELD(transparentReceiveShadows),
            QF_PROFILE_FIELD(reflectionProbeResolution),
            QF_PROFILE_FIELD(anisotropicFiltering),
            QF_PROFILE_FIELD(maxAnisotropy),
            QF_PROFILE_FIELD(lodBias),
            QF_PROFILE_FIELD(maximumLODLevel),
            QF_PROFILE_FIELD(lodCrossFade),
        };
        for (GraphicsProfileField& field : out)
            Settings::GetEnumField(StaticType()->FindField(HashName(field.name)), field.changeLevel);
        return out;
    }();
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

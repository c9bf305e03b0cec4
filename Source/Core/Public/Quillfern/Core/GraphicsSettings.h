#pragma once
// The "Graphics" settings category and the quality profiles it lists. A profile (.qfprofile) is the JSON
// text of GraphicsProfile's fields; the render system applies the one qualityLevel selects, clamping
// every value as it copies it.

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Quillfern
{
enum class VSyncMode : uint8_t
{
    WindowHint = 0,
    Off = 1,
    On = 2,
};
QF_REFLECT_ENUM(VSyncMode, WindowHint, Off, On)

enum class ColorSpace : uint8_t
{
    Linear = 0,
    Gamma = 1,
};
QF_REFLECT_ENUM(ColorSpace, Linear, Gamma)

enum class TonemapCurve : uint8_t
{
    None = 0,
    Aces = 1,
    Neutral = 2,
    Reinhard = 3,
};
QF_REFLECT_ENUM(TonemapCurve, None, Aces, Neutral, Reinhard)

enum class ShadowCascadeFit : uint8_t
{
    Fixed = 0,
    VisibleDepth = 1,
};
QF_REFLECT_ENUM(ShadowCascadeFit, Fixed, VisibleDepth)

enum class ShadowFilter : uint8_t
{
    PCF = 0,
    Moments = 1,
};
QF_REFLECT_ENUM(ShadowFilter, PCF, Moments)

enum class TextureAnisotropy : uint8_t
{
    Disabled = 0,
    PerTexture = 1,
    ForceEnable = 2,
};
QF_REFLECT_ENUM(TextureAnisotropy, Disabled, PerTexture, ForceEnable)

// Settings category "Graphics": the packaged project settings, overridden key by key by the player's own
// settings file.
struct GraphicsSettings
{
    QF_REFLECTED_STRUCT(GraphicsSettings)

    VSyncMode vsync = VSyncMode::WindowHint;
    int32_t adapter = -1; // -1: the device picks
    uint8_t validation = 0;
    uint8_t physicalLightUnits = 0;
    ColorSpace colorSpace = ColorSpace::Linear;
    std::string qualityProfiles; // profile guids separated by ';', best first
    int32_t qualityLevel = 0;

    // Declares the category once and returns its live record (null when another type holds the path).
    static GraphicsSettings* Declare();
};

class GraphicsProfile;

// One profile field as the configuration step walks them: name, size, value accessor, flags and the
// change level (0..3) of a difference in it.
struct GraphicsProfileField
{
    // The configuration step compares and copies only the fields carrying this bit, so every field the
    // render system applies carries it.
    static constexpr uint8_t Configures = 1 << 2;
    // Above 1 the device is waited idle before the change: it rebuilds device objects (targets, atlases,
    // samplers). 1: read per frame.
    static constexpr uint8_t RebuildsDevice = 2;
    const char* name;
    uint32_t size;
    const void* (*value)(const GraphicsProfile& profile);
    uint8_t flags;
    uint8_t changeLevel;
};

// Reflected "GraphicsProfile": base DataAsset, creatable; the 26 fields below in this order.
class GraphicsProfile : public DataAsset
{
    QF_REFLECTED(GraphicsProfile, DataAsset)
public:
    GraphicsProfile() = default;
    ~GraphicsProfile() override = default;

    // The fields in their declared order.
    static std::span<const GraphicsProfileField> Fields();
    // The highest change level among the fields whose values differ; 0 when none does.
    static uint8_t ChangeLevel(const GraphicsProfile& a, const GraphicsProfile& b);

    int32_t msaa = 1;
    float renderScale = 1.0f;
    TonemapCurve tonemap = TonemapCurve::None;
    int32_t lightsPerView = 256;
    int32_t lightsPerCluster = 32;
    int32_t decalsPerCluster = 32;
    float shadowDistance = 60.0f;
    int32_t shadowCascades = 4;
    float shadowFirstCascadeDistance = 4.0f;
    ShadowCascadeFit shadowCascadeFit = ShadowCascadeFit::Fixed;
    int32_t shadowPcfTaps = 5;
    ShadowFilter shadowFilter = ShadowFilter::PCF;
    int32_t shadowMomentBlur = 0;
    float shadowMomentPositiveExponent = 40.0f;
    float shadowMomentNegativeExponent = 5.0f;
    float shadowMomentBleedReduction = 0.25f;
    int32_t shadowAtlasSize = 2048;
    int32_t objectShadows = 0;
    int32_t objectShadowResolution = 512;
    uint8_t transparentReceiveShadows = 1;
    int32_t reflectionProbeResolution = 128;
    TextureAnisotropy anisotropicFiltering = TextureAnisotropy::PerTexture;
    int32_t maxAnisotropy = 16;
    float lodBias = 1.0f;
    int32_t maximumLODLevel = 0;
    uint8_t lodCrossFade = 1;
};
} // namespace Quillfern

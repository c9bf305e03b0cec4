#pragma once
// Lens flares: LensFlare places a flare at its scene object (taking the type, colour and cone of the
// object's Light when it has one), LensFlareAsset (".qfflare", the JSON form of its fields) lists the
// elements drawn, and LensFlareElement describes one element: its shape, colour, place on the flare
// axis, size, copies and radial distortion. Enabled flares sit in one process-wide list in enabling
// order, which the lens-flare pass walks for every view it records.

#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/Gradient.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/TextureAsset.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
enum class LensFlareShape : uint8_t
{
    Image = 0,
    Circle = 1,
    Polygon = 2,
    Ring = 3,
};
QF_REFLECT_ENUM(LensFlareShape, Image, Circle, Polygon, Ring)

enum class LensFlareColorMode : uint8_t
{
    Constant = 0,
    Radial = 1,
    Angular = 2,
};
QF_REFLECT_ENUM(LensFlareColorMode, Constant, Radial, Angular)

enum class LensFlareBlend : uint8_t
{
    Additive = 0,
    Premultiplied = 1,
    Lerp = 2,
};
QF_REFLECT_ENUM(LensFlareBlend, Additive, Premultiplied, Lerp)

enum class LensFlareDistribution : uint8_t
{
    Uniform = 0,
    Curve = 1,
    Random = 2,
};
QF_REFLECT_ENUM(LensFlareDistribution, Uniform, Curve, Random)

// One element of a flare. Stored values are kept as written; the layout and the pass clamp them.
struct LensFlareElement
{
    QF_REFLECTED_STRUCT(LensFlareElement)
    LensFlareElement();

    bool enabled = true;
    LensFlareShape shape = LensFlareShape::Circle;
    Handle<TextureAsset> texture;
    bool preserveAspectRatio = false;
    float gradient = 0.1f;
    float falloff = 1.0f;
    bool inverse = false;
    int32_t sideCount = 6;
    float roundness = 0.0f;
    float ringThickness = 0.5f;
    LensFlareColorMode colorMode = LensFlareColorMode::Constant;
    Color tint{1, 1, 1, 1};
    Gradient tintGradient{Memory::GetResource(MemoryTag::Asset)};
    bool modulateByLightColor = true;
    float intensity = 1.0f;
    LensFlareBlend blend = LensFlareBlend::Additive;
    float position = 0.0f;
    Vec2 positionOffset{0, 0};
    float angularOffset = 0.0f;
    Vec2 translationScale{1, 1};
    float rotation = 0.0f;
    bool autoRotate = false;
    Vec2 size{1, 1};
    float scale = 1.0f;
    bool multiple = false;
    int32_t count = 5;
    LensFlareDistribution distribution = LensFlareDistribution::Uniform;
    float lengthSpread = 1.0f;
    Gradient colors{Memory::GetResource(MemoryTag::Asset)};
    float rotationStep = 0.0f;
    AnimationCurve positionCurve{Memory::GetResource(MemoryTag::Asset)};
    AnimationCurve scaleCurve{Memory::GetResource(MemoryTag::Asset)};
    AnimationCurve rotationCurve{Memory::GetResource(MemoryTag::Asset)};
    int32_t seed = 0;
    float intensityVariation = 0.75f;
    Vec2 positionVariation{1, 0};
    float rotationVariation = 180.0f;
    float scaleVariation = 1.0f;
    bool radialDistortion = false;
    Vec2 distortionTargetSize{1, 1};
    AnimationCurve distortionCurve{Memory::GetResource(MemoryTag::Asset)};
    bool distortionRelativeToCenter = false;
};

// Reflected "LensFlareAsset": base DataAsset, creatable; imports ".qfflare" files.
class LensFlareAsset : public DataAsset
{
    QF_REFLECTED(LensFlareAsset, DataAsset)
public:
    LensFlareAsset() = default;
    ~LensFlareAsset() override;

    // Registers the ".qfflare" importer under the owner token; false when another importer holds the type
    // or the extension.
    static bool RegisterImporter(uint64_t owner);

    std::pmr::vector<LensFlareElement> elements{Memory::GetResource(MemoryTag::Asset)};
};

// Reflected "LensFlare": a component that draws its asset's elements for the light at its object.
class LensFlare : public Component
{
    QF_REFLECTED(LensFlare, Component)
public:
    LensFlare();
    ~LensFlare() override;

    void OnEnable() override;
    void OnDisable() override;

    // The enabled flares, in enabling order; 0 and null before the first OnEnable.
    static int32_t GetRegisteredCount();
    static LensFlare* GetRegistered(uint32_t index);
    // Frees the list; a later OnEnable makes a new one.
    static void ReleaseRegistry();

    Handle<LensFlareAsset> flare;
    float intensity = 1.0f;
    float scale = 1.0f;
    bool attenuationByLightShape = true;
    float attenuationDistance = 100.0f;
    AnimationCurve attenuationDistanceCurve{Memory::GetResource(MemoryTag::Scene)};
    float scaleDistance = 100.0f;
    AnimationCurve scaleDistanceCurve{Memory::GetResource(MemoryTag::Scene)};
    AnimationCurve screenAttenuationCurve{Memory::GetResource(MemoryTag::Scene)};
    bool occlusion = true;
    float occlusionRadius = 0.1f;
    int32_t sampleCount = 32;
    float occlusionOffset = 0.05f;
    bool allowOffScreen = false;
};
} // namespace Quillfern

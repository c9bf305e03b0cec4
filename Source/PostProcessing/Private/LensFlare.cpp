#include <Quillfern/PostProcessing/LensFlare.h>

#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
namespace
{
Asset* CreateLensFlareAsset()
{
    return static_cast<Asset*>(TypeRegistry::CreateInstance(LensFlareAsset::StaticType(), MemoryTag::Asset));
}

using FlareList = std::pmr::vector<LensFlare*>;
FlareList* FlareRegistry = nullptr; // main thread only

void FlareRegistryRemove(LensFlare* flare)
{
    if (FlareRegistry != nullptr)
        FlareRegistry->erase(std::remove(FlareRegistry->begin(), FlareRegistry->end(), flare), FlareRegistry->end());
}

void FlareSetKeys(AnimationCurve& curve, std::initializer_list<Keyframe> keys)
{
    curve.keys.assign(keys.begin(), keys.end());
}

Keyframe FlareKey(float time, float value, float inTangent, float outTangent)
{
    Keyframe key;
    key.time = time;
    key.value = value;
    key.inTangent = inTangent;
    key.outTangent = outTangent;
    return key;
}
} // namespace

QF_REFLECT(LensFlareElement)
{
    type.Constructible();
    QF_FIELD(enabled);
    QF_FIELD(shape);
    QF_FIELD(texture);
    QF_FIELD(preserveAspectRatio);
    QF_FIELD(gradient, Attr::Range(0.0f, 1.0f));
    QF_FIELD(falloff, Attr::Range(0.0f, 1.0f));
    QF_FIELD(inverse);
    QF_FIELD(sideCount, Attr::Range(3.0f, 32.0f));
    QF_FIELD(roundness, Attr::Range(0.0f, 1.0f));
    QF_FIELD(ringThickness, Attr::Range(0.01f, 1.0f));
    QF_FIELD(colorMode, Attr::Header("Color"));
    QF_FIELD(tint);
    QF_FIELD(tintGradient);
    QF_FIELD(modulateByLightColor);
    QF_FIELD(intensity);
    QF_FIELD(blend);
    QF_FIELD(position, Attr::Header("Transform"));
    QF_FIELD(positionOffset);
    QF_FIELD(angularOffset);
    QF_FIELD(translationScale);
    QF_FIELD(rotation);
    QF_FIELD(autoRotate);
    QF_FIELD(size);
    QF_FIELD(scale);
    QF_FIELD(multiple, Attr::Header("Multiple Elements"));
    QF_FIELD(count, Attr::Range(1.0f, 128.0f));
    QF_FIELD(distribution);
    QF_FIELD(lengthSpread);
    QF_FIELD(colors);
    QF_FIELD(rotationStep);
    QF_FIELD(positionCurve);
    QF_FIELD(scaleCurve);
    QF_FIELD(rotationCurve);
    QF_FIELD(seed);
    QF_FIELD(intensityVariation);
    QF_FIELD(positionVariation);
    QF_FIELD(rotationVariation);
    QF_FIELD(scaleVariation);
    QF_FIELD(radialDistortion, Attr::Header("Radial Distortion"));
    QF_FIELD(distortionTargetSize);
    QF_FIELD(distortionCurve);
    QF_FIELD(distortionRelativeToCenter);
}

QF_REFLECT(LensFlareAsset)
{
    static const DeclaredAssetImporter importer(&LensFlareAsset::StaticType, &CreateLensFlareAsset, "Rendering/Lens Flare", ".qfflare",
                                                "New Lens Flare.qfflare");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(elements);
}

QF_REFLECT(LensFlare)
{
    type.Creatable();
    QF_FIELD(flare);
    QF_FIELD(intensity);
    QF_FIELD(scale);
    QF_FIELD(attenuationByLightShape);
    QF_FIELD(attenuationDistance);
    QF_FIELD(attenuationDistanceCurve);
    QF_FIELD(scaleDistance);
    QF_FIELD(scaleDistanceCurve);
    QF_FIELD(screenAttenuationCurve);
    QF_FIELD(occlusion, Attr::Header("Occlusion"));
    QF_FIELD(occlusionRadius);
    QF_FIELD(sampleCount, Attr::Range(1.0f, 64.0f));
    QF_FIELD(occlusionOffset);
    QF_FIELD(allowOffScreen);
}

LensFlareElement::LensFlareElement()
{
    FlareSetKeys(positionCurve, {FlareKey(0, 0, 1, 1), FlareKey(1, 1, 1, 1)});
    FlareSetKeys(scaleCurve, {FlareKey(0, 1, 0, 0), FlareKey(1, 1, 0, 0)});
    FlareSetKeys(rotationCurve, {FlareKey(0, 0, 0, 0), FlareKey(1, 0, 0, 0)});
    FlareSetKeys(distortionCurve, {FlareKey(0, 0, 1, 1), FlareKey(1, 1, 1, 1)});
}

LensFlareAsset::~LensFlareAsset()
{
    while (!elements.empty())
        elements.pop_back();
}

bool LensFlareAsset::RegisterImporter(uint64_t owner) { return RegisterDeclaredImporter(StaticType(), owner); }

LensFlare::LensFlare()
{
    FlareSetKeys(attenuationDistanceCurve, {FlareKey(0, 1, -1, -1), FlareKey(1, 0, -1, -1)});
    FlareSetKeys(scaleDistanceCurve, {FlareKey(0, 1, -1, -1), FlareKey(1, 0, -1, -1)});
    FlareSetKeys(screenAttenuationCurve, {FlareKey(0, 1, 0, 0), FlareKey(1, 1, 0, 0)});
}

LensFlare::~LensFlare() { FlareRegistryRemove(this); }

void LensFlare::OnEnable()
{
    if (FlareRegistry == nullptr)
        FlareRegistry = new FlareList(Memory::GetResource(MemoryTag::Scene));
    if (std::find(FlareRegistry->begin(), FlareRegistry->end(), this) == FlareRegistry->end())
        FlareRegistry->push_back(this);
}

void LensFlare::OnDisable() { FlareRegistryRemove(this); }

int32_t LensFlare::GetRegisteredCount() { return FlareRegistry != nullptr ? int32_t(FlareRegistry->size()) : 0; }

LensFlare* LensFlare::GetRegistered(uint32_t index)
{
    return FlareRegistry != nullptr && index < FlareRegistry->size() ? (*FlareRegistry)[index] : nullptr;
}

void LensFlare::ReleaseRegistry()
{
    delete FlareRegistry;
    FlareRegistry = nullptr;
}
} // namespace Quillfern

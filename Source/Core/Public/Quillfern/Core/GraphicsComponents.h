#pragma once
// The graphics components the renderer reads but that hold only settings: decals, reflection probes,
// LOD groups and object shadows. Their behaviour lives in the render system.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class MaterialAsset;
class SceneObject;
class TextureAsset;

// Reflected "Decal": base Component, creatable; eleven fields.
class Decal : public Component
{
    QF_REFLECTED(Decal, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    Handle<MaterialAsset> _material;
    Vec3 _size{1, 1, 1};
    Vec3 _pivot{0, 0, 0};
    Vec2 _tiling{1, 1};
    Vec2 _offset{0, 0};
    float _opacity = 1.0f;
    float _drawDistance = 1000.0f;
    float _startFade = 0.9f; // fraction of the draw distance where fading starts
    // Degrees off the projection axis: the decal fades out from x to y; x at 180 (the default) fades nothing.
    Vec2 _angleFade{180, 180};
    int32_t _priority = 0;
    uint32_t _renderingLayerMask = 1;
};

// Reflected "ReflectionProbe": base Component, creatable; five fields.
class ReflectionProbe : public Component
{
    QF_REFLECTED(ReflectionProbe, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    Handle<TextureAsset> _bakedCubemap;
    Vec3 _boxSize{10, 10, 10};
    Vec3 _boxOffset{0, 0, 0};
    bool _boxProjection = false;
    int32_t _importance = 1;
};

enum class LODFadeMode : uint8_t
{
    None = 0,
    CrossFade = 1,
    AnimatedCrossFade = 2,
};
QF_REFLECT_ENUM(LODFadeMode, None, CrossFade, AnimatedCrossFade)

// One level: drawn while the group's screen-relative height is at least the threshold. Its objects'
// renderers (the first mesh renderer, the first skinned one and every procedural one of each) draw only
// while the level is chosen.
struct LODLevel
{
    QF_REFLECTED_STRUCT(LODLevel)
    float screenRelativeHeight = 0.0f;
    float fadeTransitionWidth = 0.0f;
    std::pmr::vector<Handle<SceneObject>> objects{Memory::GetResource(MemoryTag::Scene)};
};

// What an animated cross-fade keeps per view and group. A new state holds level -1 and the outputs 255.
struct LODFadeState
{
    int16_t level = -1; // the level faded towards (255 = none drawn)
    int16_t from = 255; // the level faded from
    double fadeStart = 0.0;
    uint8_t out[3] = {255, 255, 255}; // level, second level, fade
};
// Seconds an animated cross-fade takes.
constexpr double LODAnimatedFadeSeconds = 0.5;

// Reflected "LODGroup": base Component, creatable; fields _fadeMode and _levels.
class LODGroup : public Component
{
    QF_REFLECTED(LODGroup, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    // {level, second level, fade} at a screen-relative height: the first level (levels run from the most
    // detailed down) whose threshold the height reaches, 255 when none. A cross-fading group fades inside
    // the lowest fadeTransitionWidth share of a level's height range towards the next level: the fade byte
    // runs from 255 at the top of that band to 0 at its bottom.
    static void SelectLevel(uint8_t out[3], const LODGroup& group, float height);
    // Advances an animated cross-fade: a change of the selected level fades the new level in over
    // LODAnimatedFadeSeconds against the one drawn before.
    static void SelectLevelCrossFade(uint8_t out[3], const LODGroup& group, float height, LODFadeState& state, double time);
    LODFadeMode _fadeMode = LODFadeMode::None;
    std::pmr::vector<LODLevel> _levels{Memory::GetResource(MemoryTag::Scene)};
};

// Reflected "ObjectShadow": base Component, creatable; a shadow map of its own for one object.
class ObjectShadow : public Component
{
    QF_REFLECTED(ObjectShadow, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    int32_t _priority = 0;
    float _normalOffset = 0.0f; // negative reads as 0
};
} // namespace Quillfern

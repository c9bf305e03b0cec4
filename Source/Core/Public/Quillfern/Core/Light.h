#pragma once
// Light: a directional, point or spot light with its shadow settings.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
class TextureAsset;

enum class LightType : uint8_t
{
    Directional = 0,
    Point = 1,
    Spot = 2,
};
QF_REFLECT_ENUM(LightType, Directional, Point, Spot)

// Reflected "Light": base Component, creatable (storage zeroed before construction); eighteen fields.
class Light : public Component
{
    QF_REFLECTED(Light, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    Light() = default;
    ~Light() override = default;

    LightType _lightType = LightType::Directional;
    Color _color{1, 1, 1, 1};
    float _intensity = 1.0f;
    float _range = 10.0f;
    float _spotAngleDeg = 45.0f;
    float _innerSpotAngleDeg = 0.0f;
    bool _castShadows = true;
    float _shadowStrength = 1.0f;
    float _shadowBias = 1.0f;
    float _shadowNormalBias = 1.0f;
    float _shadowNearPlane = 0.2f;
    float _shadowCasterBias = 0.0f;
    float _shadowCasterSlopeBias = 0.0f;
    Handle<TextureAsset> _cookie;
    Vec2 _cookieSize{1, 1};
    Vec2 _cookieOffset{0, 0};
    uint32_t _renderingLayerMask = 0xFFFFFFFFu; // every layer: unlike renderers, which start at layer 1
    uint32_t _shadowLayerMask = 0xFFFFFFFFu;
};
} // namespace Quillfern

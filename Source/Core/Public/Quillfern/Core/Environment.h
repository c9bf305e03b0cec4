#pragma once
// Environment: the sky, ambient light, reflections, fog and exposure of the whole scene (global) or of
// a box around its object, blended by weight and priority.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
class MaterialAsset;
class TextureAsset;

enum class SkyMode : uint8_t
{
    Cubemap = 0,
    Gradient = 1, // sky, equator and ground colours
    Color = 2,
    None = 3,
    Material = 4,
};
QF_REFLECT_ENUM(SkyMode, Cubemap, Gradient, Color, None, Material)

// When the sky's lighting probes are refiltered.
enum class SkyUpdateMode : uint8_t
{
    OnChanged = 0,
    OnDemand = 1,
    Realtime = 2,
};
QF_REFLECT_ENUM(SkyUpdateMode, OnChanged, OnDemand, Realtime)

enum class AmbientMode : uint8_t
{
    Sky = 0,
    Gradient = 1,
    Color = 2,
};
QF_REFLECT_ENUM(AmbientMode, Sky, Gradient, Color)

enum class FogMode : uint8_t
{
    Linear = 0,
    Exponential = 1,
    ExponentialSquared = 2,
};
QF_REFLECT_ENUM(FogMode, Linear, Exponential, ExponentialSquared)

enum class ExposureMode : uint8_t
{
    Fixed = 0,
    PhysicalCamera = 1, // from the camera's ISO, shutter speed and aperture
};
QF_REFLECT_ENUM(ExposureMode, Fixed, PhysicalCamera)

// Reflected "Environment": base Component, creatable (storage zeroed before construction); thirty-three
// fields.
class Environment : public Component
{
    QF_REFLECTED(Environment, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    Environment() = default;
    ~Environment() override = default;

    bool _isGlobal = true;
    Vec3 _size{10, 10, 10}; // box extent when not global
    float _blendDistance = 0.0f;
    float _weight = 1.0f;
    float _priority = 0.0f;
    SkyMode _skyMode = SkyMode::Gradient;
    Handle<TextureAsset> _skyCubemap;
    Handle<MaterialAsset> _skyMaterial;
    SkyUpdateMode _skyUpdateMode = SkyUpdateMode::OnChanged;
    float _skyIntensity = 1.0f;
    Color _skyColor{0.25f, 0.42f, 0.78f, 1.0f};
    Color _equatorColor{0.62f, 0.7f, 0.8f, 1.0f};
    Color _groundColor{0.1f, 0.09f, 0.08f, 1.0f};
    float _sunDiscSizeDeg = 1.0f;
    Color _sunTint{1, 1, 1, 1};
    float _sunIntensityMultiplier = 1.0f;
    AmbientMode _ambientMode = AmbientMode::Sky;
    Color _ambientColor{0.2f, 0.2f, 0.2f, 1.0f};
    Color _ambientSkyColor{0.25f, 0.42f, 0.78f, 1.0f};
    Color _ambientEquatorColor{0.62f, 0.7f, 0.8f, 1.0f};
    Color _ambientGroundColor{0.1f, 0.09f, 0.08f, 1.0f};
    float _ambientIntensity = 1.0f;
    float _reflectionIntensity = 1.0f;
    int32_t _reflectionResolution = 128;
    bool _fog = false;
    Color _fogColor{0.62f, 0.7f, 0.8f, 1.0f};
    FogMode _fogMode = FogMode::ExponentialSquared;
    float _fogDensity = 0.01f;
    float _fogStart = 0.0f;
    float _fogEnd = 300.0f;
    ExposureMode _exposureMode = ExposureMode::Fixed;
    float _fixedExposure = 16.0f;
    float _exposureCompensation = 0.0f;

    // Raised by RequestSkyCapture: an OnDemand material sky is captured again when it moves.
    uint32_t skyCaptureRequests = 0;
    void RequestSkyCapture() { ++skyCaptureRequests; }
};
} // namespace Quillfern

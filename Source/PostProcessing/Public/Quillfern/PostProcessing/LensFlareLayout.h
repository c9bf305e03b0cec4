#pragma once
// The arithmetic of lens flares, with no scene, asset or device access: ProjectFlare places one flare
// source in one view (or rejects it), BuildElementInstances lays out the copies of one element.
// Matrices have column vectors; view space has +z in front of the camera.

#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/PostProcessing/LensFlare.h>

#include <cstdint>
#include <vector>

namespace Quillfern
{
struct FlareView
{
    Mat4 view;
    Mat4 projection;
    Vec3 cameraPosition{0, 0, 0};
    int32_t width = 0;
    int32_t height = 0;
};

// One flare in one view: its object's placement, its light and the component's settings.
struct FlareSource
{
    Vec3 position{0, 0, 0};
    Vec3 forward{0, 0, 1};
    bool lightPresent = false;
    uint8_t lightType = 1; // Directional 0, Point 1, Spot 2
    Color lightColor{1, 1, 1, 1};
    float spotAngle = 45.0f;
    float innerSpotAngle = 0.0f;
    float intensity = 1.0f;
    float scale = 1.0f;
    bool attenuationByLightShape = true;
    float attenuationDistance = 100.0f;
    const AnimationCurve* attenuationDistanceCurve = nullptr;
    float scaleDistance = 100.0f;
    const AnimationCurve* scaleDistanceCurve = nullptr;
    const AnimationCurve* screenAttenuationCurve = nullptr;
    bool occlusion = true;
    float occlusionRadius = 0.1f;
    int32_t sampleCount = 32;
    float occlusionOffset = 0.05f;
    bool allowOffScreen = false;
};

// The source's settings and curves taken from a component (placement and light left as they are).
void FillFlareSettings(FlareSource& source, const LensFlare& flare);

struct ProjectedFlare
{
    Vec2 screen{0, 0};            // NDC
    float depth = 0.0f;           // of the occlusion test point, 0..1
    float depthSign = 1.0f;       // 1 for a reversed depth range, else -1
    Vec2 occlusionRadius{0, 0};   // NDC
    int32_t sampleCount = 0;      // 0: no occlusion test
    uint8_t allowOffScreen = 0;
    float attenuation = 1.0f;     // above 0
    float intensity = 1.0f;
    float scale = 1.0f;           // above 0
    uint8_t lightPresent = 0;
    Color lightColor{1, 1, 1, 1};
};

struct FlareInstance
{
    Vec2 centre{0, 0}; // NDC
    Vec2 size{0, 0};   // NDC
    float rotation = 0.0f; // radians
    Color color{0, 0, 0, 0};
};

// False when the flare is not drawn in this view.
bool ProjectFlare(const FlareView& view, const FlareSource& source, ProjectedFlare& out);
// 0..1: how much of the spot light's cone faces the camera.
float SpotConeFactor(const FlareSource& source, const Vec3& toCamera);
// Appends the element's copies in copy order; textureAspect is 0 without a texture.
void BuildElementInstances(const LensFlareElement& element, const ProjectedFlare& flare, float viewAspect, float textureAspect,
                           std::vector<FlareInstance>& out);
// 2^(4 (1 - min(falloff, 1))) for falloff >= 0, 16 below.
float FalloffExponent(float falloff);
// A reversed-depth perspective projection (far plane at depth 0) with view space +z forward.
Mat4 FlarePerspective(float verticalFieldOfViewDeg, float aspect, float nearPlane, float farPlane);
// The seeded number in [0, 1) of a random copy: copy index and draw key.
float FlareRandom(int32_t seed, uint32_t copy, uint32_t key);
} // namespace Quillfern

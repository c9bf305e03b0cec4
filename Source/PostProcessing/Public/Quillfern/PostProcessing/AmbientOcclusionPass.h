#pragma once
// AmbientOcclusionPass: the render-pass row that computes screen-space occlusion from the scene's depth
// and normals into 8-bit targets, filters it four times, optionally brings it back to full size, and
// either hands it to the opaque shading or composites it onto the view's colour.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RenderPass.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace Quillfern
{
inline constexpr size_t AmbientOcclusionConstantsSize = 112;
inline constexpr const char* AmbientOcclusionShaderGuid = "7f4c2a91d3e85b06-c19a6d47f2085e3b";

// Reflected "AmbientOcclusionPass": a RenderPass row at AfterPrepass/Normal.
class AmbientOcclusionPass : public RenderPass
{
    QF_REFLECTED(AmbientOcclusionPass, RenderPass)
public:
    AmbientOcclusionPass();
    ~AmbientOcclusionPass() override = default;

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    void Record(PassContext& context) override;
    uint8_t GetSceneInputs() const override;
    void DeclarePlan(PassPlan& plan) override;

    // The step mode of a plan step: 0 occlusion, 1, 2, 5, 6 the filters, 4 the upsample, 3 the composite.
    uint32_t StepMode(uint32_t step) const;
    std::array<uint8_t, AmbientOcclusionConstantsSize> BuildConstants(const Mat4& view, const Mat4& projection, uint32_t width,
                                                                      uint32_t height, uint32_t step) const;

    float intensity = 1.0f;
    float radius = 0.3f;
    float falloffDistance = 100.0f;
    int32_t directions = 8;
    bool downsample = true;
    bool afterOpaque = false;

    uint64_t shader = 0;
    bool shaderLookedUp = false;
    bool shaderWarned = false;
    bool orthographicWarned = false;
    bool afterOpaqueWarned = false;
};

// The name of a pass point; empty for a value that names none.
std::string_view PassPointName(uint8_t point);
// A hash of the three words as a multiple of 2^-24 in [0, 1).
float HashToUnitFloat(uint32_t seed, uint32_t a, uint32_t b);
// Point i of n spread evenly over the unit disk by the golden angle.
Vec2 GoldenAngleDiskPoint(uint32_t index, uint32_t count);
} // namespace Quillfern

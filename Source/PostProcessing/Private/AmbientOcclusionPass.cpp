#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>

#include "PassShader.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/RHI.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern
{
QF_REFLECT(AmbientOcclusionPass)
{
    type.Creatable();
    QF_FIELD(intensity);
    QF_FIELD(radius);
    QF_FIELD(falloffDistance);
    QF_FIELD(directions);
    QF_FIELD(downsample);
    QF_FIELD(afterOpaque);
}

namespace
{
using namespace PostProcessingDetail;

template <typename T> void OcclusionPut(uint8_t* bytes, size_t offset, T value) { std::memcpy(bytes + offset, &value, sizeof(T)); }
} // namespace

std::string_view PassPointName(uint8_t point)
{
    static constexpr std::string_view names[] = {"BeforeFrame",   "Skinning",   "BeforeShadows",    "Shadows",     "AfterShadows",
                                                 "BeforePrepass", "DepthPrepass", "AfterPrepass",   "BeforeOpaque", "Opaque",
                                                 "AfterOpaque",   "Sky",        "BeforeTransparent", "Transparent", "AfterTransparent",
                                                 "BeforePost",    "Post",       "AfterPost",        "Tonemap",     "Overlay",
                                                 "Present"};
    return point < std::size(names) ? names[point] : std::string_view{};
}

float HashToUnitFloat(uint32_t seed, uint32_t a, uint32_t b)
{
    uint32_t h = seed ^ 0x9e3779b9u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    uint32_t g = a * 0x85ebca6bu + b * 0xc2b2ae35u + h;
    g ^= g >> 16;
    g *= 0x7feb352du;
    g ^= g >> 15;
    g *= 0x846ca68bu;
    return float((g >> 8) ^ (g >> 24)) * 0x1p-24f;
}

Vec2 GoldenAngleDiskPoint(uint32_t index, uint32_t count)
{
    const float n = float(count == 0 ? 1u : count);
    const float r = std::sqrt((float(index) + 0.5f) / n);
    const float theta = float(index) * 2.3999631f;
    return {r * std::cos(theta), r * std::sin(theta)};
}

AmbientOcclusionPass::AmbientOcclusionPass()
{
    point = PassPoint::AfterPrepass;
    position = FrameStagePosition::Normal;
}

bool AmbientOcclusionPass::Cook(CookedWriter& record, CookedWriter& payload)
{
    return CookWithShader(*this, RenderPass::Cook(record, payload), record, AmbientOcclusionShaderGuid);
}

uint8_t AmbientOcclusionPass::GetSceneInputs() const
{
    return uint8_t(SceneInputDepth | SceneInputNormals | (afterOpaque ? SceneInputColor : 0));
}

void AmbientOcclusionPass::DeclarePlan(PassPlan& plan)
{
    if (!(intensity > 0.0f) || !(radius > 0.0f) || !(falloffDistance > 0.0f))
        return;
    const uint16_t divisor = downsample ? 2 : 1;
    const uint8_t format = uint8_t(RHI::PixelFormat::R8Unorm);
    uint8_t t[3];
    for (uint8_t& target : t)
        if ((target = plan.AddTarget(format, divisor)) == PassPlan::None)
            return;
    plan.AddStep(t[0]);
    plan.AddStep(t[1], t[0]);
    plan.AddStep(t[2], t[1]);
    plan.AddStep(t[1], t[2]);
    plan.AddStep(t[0], t[1]);
    uint8_t result = t[0];
    if (downsample)
    {
        const uint8_t full = plan.AddTarget(format, 1);
        if (full == PassPlan::None)
            return;
        plan.AddStep(full, t[0]);
        result = full;
    }
    if (afterOpaque && uint8_t(point) > uint8_t(PassPoint::BeforeOpaque))
    {
        plan.AddStep(PassPlan::None, result);
        return;
    }
    if (afterOpaque && !afterOpaqueWarned)
    {
        afterOpaqueWarned = true;
        QF_LOG_WARN("AmbientOcclusion",
                    "'{}' has afterOpaque set but runs at {} (opaque pass overwrites the composite). Move the row to AfterOpaque (or "
                    "clear afterOpaque to feed the shading)",
                    PassDisplayName(*this), PassPointName(uint8_t(point)));
    }
    plan.Produce(PassPlan::KindAmbientOcclusion, result);
}

uint32_t AmbientOcclusionPass::StepMode(uint32_t step) const
{
    static constexpr uint32_t first[] = {0, 1, 2, 5, 6};
    if (step < 5)
        return first[step];
    if (step == 5 && downsample)
        return 4;
    return 3;
}

std::array<uint8_t, AmbientOcclusionConstantsSize> AmbientOcclusionPass::BuildConstants(const Mat4& view, const Mat4& projection,
                                                                                         uint32_t width, uint32_t height,
                                                                                         uint32_t step) const
{
    std::array<uint8_t, AmbientOcclusionConstantsSize> constants{};
    uint8_t* c = constants.data();
    const float* v = view.m;
    const float* p = projection.m;
    for (size_t row = 0; row < 3; ++row)
    {
        OcclusionPut(c, row * 16, v[row]);
        OcclusionPut(c, row * 16 + 4, v[row + 4]);
        OcclusionPut(c, row * 16 + 8, v[row + 8]);
    }
    OcclusionPut(c, 48, 1.0f / p[0]);
    OcclusionPut(c, 52, 1.0f / p[5]);
    OcclusionPut(c, 56, -p[8] / p[0]);
    OcclusionPut(c, 60, -p[9] / p[5]);
    OcclusionPut(c, 64, p[0] * 0.5f);
    OcclusionPut(c, 68, p[5] * 0.5f);
    OcclusionPut(c, 72, p[14]);
    OcclusionPut(c, 76, -p[10]);
    OcclusionPut(c, 80, std::max(radius, 0.0001f));
    OcclusionPut(c, 84, std::max(falloffDistance, 0.0001f));
    OcclusionPut(c, 88, p[11] == 0.0f ? 0.0f : std::max(intensity, 0.0f));
    OcclusionPut(c, 96, float(width));
    OcclusionPut(c, 100, float(height));
    OcclusionPut(c, 104, float(StepMode(step)));
    OcclusionPut(c, 108, float((std::clamp(directions, 1, 16) + 1) / 2));
    return constants;
}

void AmbientOcclusionPass::Record(PassContext& context)
{
    if (context.stepCount < 5)
        return;
    if (!shaderLookedUp)
    {
        shaderLookedUp = true;
        shader = LoadPassShader(AmbientOcclusionShaderGuid);
    }
    if (!PassShaderResolves(shader))
    {
        if (!shaderWarned)
        {
            shaderWarned = true;
            QF_LOG_WARN("AmbientOcclusion", "'{}' can't resolve engine://Shaders/AmbientOcclusion.glsl (row draws nothing)",
                        PassDisplayName(*this));
        }
        return;
    }
    if (context.projection.m[11] == 0.0f && !orthographicWarned)
    {
        orthographicWarned = true;
        QF_LOG_WARN("AmbientOcclusion", "'{}' is on an orthographic camera (not modeled, no occlusion)", PassDisplayName(*this));
    }
    const auto constants = BuildConstants(context.view, context.projection, context.width, context.height, context.step);
    context.DrawProceduralWithShader(shader, constants, 3, 1);
}
} // namespace Quillfern

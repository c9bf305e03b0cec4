#include <Quillfern/PostProcessing/PostProcessPass.h>

#include "PassShader.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/SceneObject.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace RenderSystem
{
// The render system's volume weight (global volumes everywhere, local ones inside their box and fading over
// the blend distance outside it), shared with its environment volumes.
float ComputeVolumeWeight(bool isGlobal, const Mat4& world, const Vec3& size, float blendDistance, float weight,
                          const Vec3& position);
} // namespace RenderSystem

QF_REFLECT(PostProcessPass) { type.Creatable(); }

namespace
{
using namespace PostProcessingDetail;

float PostLerp(float from, float to, float w) { return from + (to - from) * w; }
void PostLerp(Color& value, const Color& to, float w)
{
    value = {PostLerp(value.r, to.r, w), PostLerp(value.g, to.g, w), PostLerp(value.b, to.b, w), PostLerp(value.a, to.a, w)};
}
void PostLerp(Vec2& value, const Vec2& to, float w) { value = {PostLerp(value.x, to.x, w), PostLerp(value.y, to.y, w)}; }

// Little-endian writes into the byte records.
template <typename T> void PostPut(uint8_t* bytes, size_t offset, T value) { std::memcpy(bytes + offset, &value, sizeof(T)); }
void PostPutRgb(uint8_t* bytes, size_t offset, float r, float g, float b)
{
    PostPut(bytes, offset, r);
    PostPut(bytes, offset + 4, g);
    PostPut(bytes, offset + 8, b);
}

float PostSrgbToLinear(float t) { return t <= 0.04045f ? t / 12.92f : std::pow((t + 0.055f) / 1.055f, 2.4f); }

// The end of a range kept at least 0.0001 above its start.
float PostRangeEnd(float start, float end)
{
    end = std::max(end, 0.0f);
    return std::fabs(end - start) <= 0.0001f ? start + 0.0001f : end;
}
} // namespace

PostProcessValues BlendProfiles(std::span<VolumeContribution> contributions)
{
    std::stable_sort(contributions.begin(), contributions.end(),
                     [](const VolumeContribution& a, const VolumeContribution& b) { return a.priority < b.priority; });
    PostProcessValues v;
    for (const VolumeContribution& c : contributions)
    {
        if (c.profile == nullptr || !(c.weight > 0.0f))
            continue;
        const float w = std::min(c.weight, 1.0f);
        const PostProcessProfile& p = *c.profile;
        const bool switched = w >= 0.5f;
        if (p.colorGrading)
        {
            v.colorGrading = true;
            v.postExposure = PostLerp(v.postExposure, p.postExposure, w);
            v.contrast = PostLerp(v.contrast, p.contrast, w);
            PostLerp(v.colorFilter, p.colorFilter, w);
            v.hueShift = PostLerp(v.hueShift, p.hueShift, w);
            v.saturation = PostLerp(v.saturation, p.saturation, w);
        }
        if (p.whiteBalance)
        {
            v.whiteBalance = true;
            v.temperature = PostLerp(v.temperature, p.temperature, w);
            v.tint = PostLerp(v.tint, p.tint, w);
        }
        if (p.shadowsMidtonesHighlights)
        {
            v.shadowsMidtonesHighlights = true;
            PostLerp(v.shadows, p.shadows, w);
            v.shadowsOffset = PostLerp(v.shadowsOffset, p.shadowsOffset, w);
            PostLerp(v.midtones, p.midtones, w);
            v.midtonesOffset = PostLerp(v.midtonesOffset, p.midtonesOffset, w);
            PostLerp(v.highlights, p.highlights, w);
            v.highlightsOffset = PostLerp(v.highlightsOffset, p.highlightsOffset, w);
            v.shadowsStart = PostLerp(v.shadowsStart, p.shadowsStart, w);
            v.shadowsEnd = PostLerp(v.shadowsEnd, p.shadowsEnd, w);
            v.highlightsStart = PostLerp(v.highlightsStart, p.highlightsStart, w);
            v.highlightsEnd = PostLerp(v.highlightsEnd, p.highlightsEnd, w);
        }
        if (p.vignette)
        {
            v.vignette = true;
            PostLerp(v.vignetteColor, p.vignetteColor, w);
            PostLerp(v.vignetteCenter, p.vignetteCenter, w);
            v.vignetteIntensity = PostLerp(v.vignetteIntensity, p.vignetteIntensity, w);
            v.vignetteSmoothness = PostLerp(v.vignetteSmoothness, p.vignetteSmoothness, w);
            if (switched)
                v.vignetteRounded = p.vignetteRounded;
        }
        if (p.bloom)
        {
            v.bloom = true;
            v.bloomThreshold = PostLerp(v.bloomThreshold, p.bloomThreshold, w);
            v.bloomIntensity = PostLerp(v.bloomIntensity, p.bloomIntensity, w);
            v.bloomScatter = PostLerp(v.bloomScatter, p.bloomScatter, w);
            PostLerp(v.bloomTint, p.bloomTint, w);
            v.bloomClamp = PostLerp(v.bloomClamp, p.bloomClamp, w);
            if (switched)
                v.bloomMaxIterations = p.bloomMaxIterations;
        }
    }
    return v;
}

std::array<float, 9> WhiteBalanceMatrix(float temperature, float tint)
{
    const double t = std::clamp(double(temperature), -100.0, 100.0) / 65.0;
    const double u = std::clamp(double(tint), -100.0, 100.0) / 65.0;
    const double x = t < 0.0 ? 0.31271 - 0.1 * t : 0.31271 - 0.05 * t;
    const double y = 2.87 * x - 3.0 * x * x - 0.275 + 0.05 * u;
    const double X = x / y;
    const double Z = (1.0 - x - y) / y;
    const double L = 0.7328 * X + 0.4296 - 0.1624 * Z;
    const double M = -0.7036 * X + 1.6975 + 0.0061 * Z;
    const double S = 0.0030 * X + 0.0136 + 0.9834 * Z;
    const double k[3] = {0.9491334269846922 / L, 1.0356102529418771 / M, 1.0866817063220713 / S};
    static constexpr double A[3][3] = {{0.39040536, 0.54994112, 0.00892632},
                                       {0.07084159, 0.96317176, 0.00135775},
                                       {0.02310818, 0.12802080, 0.93624512}};
    static constexpr double B[3][3] = {{2.8584676675009395, -1.6287877255287757, -0.02489103556067697},
                                       {-0.21018226726543499, 1.1582008557727166, 0.0003242814915941933},
                                       {-0.0418120025914336, -0.11816935309996411, 1.0686663677928097}};
    std::array<float, 9> out{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            double sum = 0.0;
            for (int i = 0; i < 3; ++i)
                sum += B[row][i] * k[i] * A[i][col];
            out[size_t(row * 3 + col)] = float(sum);
        }
    return out;
}

std::array<float, 3> ApplyToneOffset(const Color& color, float offset)
{
    float o = std::clamp(offset, -1.0f, 1.0f);
    if (o >= 0.0f)
        o *= 4.0f;
    return {std::max(color.r + o, 0.0f), std::max(color.g + o, 0.0f), std::max(color.b + o, 0.0f)};
}

uint32_t PostProcessStepMode(uint32_t step, uint32_t stepCount)
{
    if (step + 1 >= stepCount || stepCount < 2)
        return PostModeComposite;
    if (step == 0)
        return PostModeFirstDownsample;
    return step < stepCount / 2 ? PostModeDownsample : PostModeUpsample;
}

bool WhiteBalanceActive(const PostProcessValues& v) { return v.whiteBalance && (v.temperature != 0.0f || v.tint != 0.0f); }

bool ToneRangesActive(const PostProcessValues& v)
{
    if (!v.shadowsMidtonesHighlights)
        return false;
    for (const auto& [color, offset] : {std::pair{v.shadows, v.shadowsOffset}, std::pair{v.midtones, v.midtonesOffset},
                                        std::pair{v.highlights, v.highlightsOffset}})
        for (float c : ApplyToneOffset(color, offset))
            if (c != 1.0f)
                return true;
    return false;
}

std::array<uint8_t, ColorGradingBlockSize> BuildColorGradingBlock(const PostProcessValues& v)
{
    std::array<uint8_t, ColorGradingBlockSize> block{};
    uint8_t* b = block.data();
    PostPutRgb(b, 0, v.colorFilter.r, v.colorFilter.g, v.colorFilter.b);
    PostPut(b, 12, v.contrast * 0.01f + 1.0f);
    PostPut(b, 16, v.hueShift * 0.017453292f);
    PostPut(b, 20, v.saturation * 0.01f + 1.0f);
    PostPut(b, 24, std::exp2(v.postExposure));
    const bool whiteBalance = WhiteBalanceActive(v);
    if (whiteBalance)
    {
        const std::array<float, 9> m = WhiteBalanceMatrix(v.temperature, v.tint);
        for (size_t row = 0; row < 3; ++row)
            PostPutRgb(b, 32 + row * 16, m[row * 3], m[row * 3 + 1], m[row * 3 + 2]);
    }
    size_t offset = 80;
    for (const auto& [color, toneOffset] : {std::pair{v.shadows, v.shadowsOffset}, std::pair{v.midtones, v.midtonesOffset},
                                            std::pair{v.highlights, v.highlightsOffset}})
    {
        const std::array<float, 3> tone = ApplyToneOffset(color, toneOffset);
        PostPutRgb(b, offset, tone[0], tone[1], tone[2]);
        offset += 16;
    }
    const float shadowsStart = std::max(v.shadowsStart, 0.0f);
    const float highlightsStart = std::max(v.highlightsStart, 0.0f);
    PostPut(b, 128, shadowsStart);
    PostPut(b, 132, PostRangeEnd(shadowsStart, v.shadowsEnd));
    PostPut(b, 136, highlightsStart);
    PostPut(b, 140, PostRangeEnd(highlightsStart, v.highlightsEnd));
    PostPut<uint32_t>(b, 144, v.colorGrading ? 1u : 0u);
    PostPut<uint32_t>(b, 148, whiteBalance ? 1u : 0u);
    PostPut<uint32_t>(b, 152, ToneRangesActive(v) ? 1u : 0u);
    return block;
}

std::array<uint8_t, PostProcessConstantsSize> BuildPostProcessConstants(const PostProcessValues& v, uint32_t width, uint32_t height,
                                                                        uint32_t step, uint32_t stepCount, bool gamma, uint64_t gradingAddress)
{
    std::array<uint8_t, PostProcessConstantsSize> constants{};
    uint8_t* c = constants.data();
    PostPutRgb(c, 0, v.vignetteColor.r, v.vignetteColor.g, v.vignetteColor.b);
    PostPut(c, 12, std::clamp(v.vignetteIntensity, 0.0f, 1.0f) * 3.0f);
    PostPut(c, 16, v.vignetteCenter.x);
    PostPut(c, 20, v.vignetteCenter.y);
    PostPut(c, 24, std::clamp(v.vignetteSmoothness, 0.01f, 1.0f) * 5.0f);
    PostPut(c, 28, v.vignetteRounded ? 1.0f : 0.0f);
    PostPut(c, 32, float(width));
    PostPut(c, 36, float(height));
    PostPut(c, 40, float(PostProcessStepMode(step, stepCount)));
    PostPut(c, 44, v.vignette ? 1.0f : 0.0f);
    PostPutRgb(c, 48, v.bloomTint.r, v.bloomTint.g, v.bloomTint.b);
    PostPut(c, 60, stepCount >= 2 ? std::clamp(v.bloomIntensity, 0.0f, 1.0f) : 0.0f);
    float threshold = std::max(v.bloomThreshold, 0.0f);
    if (!gamma)
        threshold = PostSrgbToLinear(threshold);
    PostPut(c, 64, threshold);
    PostPut(c, 68, threshold * 0.5f);
    PostPut(c, 72, std::clamp(v.bloomScatter, 0.0f, 1.0f) * 0.9f + 0.05f);
    PostPut(c, 76, std::max(v.bloomClamp, 0.0f));
    PostPut(c, 80, gradingAddress);
    return constants;
}

PostProcessPass::PostProcessPass()
{
    point = PassPoint::Post;
    position = FrameStagePosition::Normal;
    settings = new PostProcessSettings;
}

PostProcessPass::~PostProcessPass() { delete settings; }

bool PostProcessPass::Cook(CookedWriter& record, CookedWriter& payload)
{
    return CookWithShader(*this, RenderPass::Cook(record, payload), record, PostProcessShaderGuid);
}

uint8_t PostProcessPass::GetSceneInputs() const { return SceneInputColor; }

const PostProcessSettings& PostProcessPass::ResolveFor(const Vec3& p, bool force)
{
    PostProcessSettings& s = *settings;
    if (!force && s.valid && s.cachedPosition.x == p.x && s.cachedPosition.y == p.y && s.cachedPosition.z == p.z)
        return s;
    s.cachedPosition = p;
    s.valid = true;
    std::array<VolumeContribution, MaxVolumeContributions> held;
    uint32_t count = 0;
    const uint32_t volumes = GetVolumeCount();
    for (uint32_t i = 0; i < volumes; ++i)
    {
        const PostProcessVolume* volume = GetVolume(i);
        if (volume == nullptr || volume->profile.Value == 0)
            continue;
        const auto* profile = dynamic_cast<const PostProcessProfile*>(ObjectRegistry::Resolve(volume->profile.Value));
        if (profile == nullptr)
            continue;
        const SceneObject* owner = SceneObject::Resolve(volume->GetObject());
        const Mat4 world = owner != nullptr ? owner->GetWorldMatrix() : Mat4{};
        const float w = RenderSystem::ComputeVolumeWeight(volume->isGlobal, world, volume->size, volume->blendDistance, volume->weight, p);
        if (!(w > 0.0f))
            continue;
        if (count == MaxVolumeContributions)
        {
            QF_LOG_WARN("PostProcessing", "more than {} volumes contribute to one view (rest ignored this frame)", MaxVolumeContributions);
            break;
        }
        held[count++] = {volume->priority, w, profile};
    }
    static_cast<PostProcessValues&>(s) = BlendProfiles(std::span(held.data(), count));
    return s;
}

void PostProcessPass::DeclarePlan(PassPlan& plan)
{
    const PostProcessSettings& s = ResolveFor(plan.cameraPosition, true);
    if (!s.bloom || !(s.bloomIntensity > 0.0f))
        return;
    const uint32_t m = std::min(plan.width, plan.height);
    const uint32_t cap = uint32_t(std::min(std::max(s.bloomMaxIterations, 1), 10));
    uint32_t levels = 1;
    while (levels < cap && (m >> (levels + 1)) >= 2)
        ++levels;
    uint8_t down[10];
    uint8_t up[10];
    for (uint32_t i = 0; i < levels; ++i)
        down[i] = plan.AddTarget(uint8_t(RHI::PixelFormat::RGBA16Float), uint16_t(2u << i));
    for (uint32_t i = 0; i + 1 < levels; ++i)
        up[i] = plan.AddTarget(uint8_t(RHI::PixelFormat::RGBA16Float), uint16_t(2u << i));
    plan.AddStep(down[0]);
    for (uint32_t i = 1; i < levels; ++i)
        plan.AddStep(down[i], down[i - 1]);
    if (levels >= 2)
    {
        plan.AddStep(up[levels - 2], down[levels - 1], down[levels - 2]);
        for (int i = int(levels) - 3; i >= 0; --i)
            plan.AddStep(up[i], up[i + 1], down[i]);
    }
    plan.AddStep(PassPlan::None, levels >= 2 ? up[0] : down[0]);
}

void PostProcessPass::Record(PassContext& context)
{
    const PostProcessSettings& s = ResolveFor(context.cameraPosition, false);
    if (!s.colorGrading && !s.whiteBalance && !s.shadowsMidtonesHighlights && !s.vignette && !s.bloom)
        return;
    if (!shaderLookedUp)
    {
        shaderLookedUp = true;
        shader = LoadPassShader(PostProcessShaderGuid);
    }
    if (!PassShaderResolves(shader))
    {
        if (!shaderWarned)
        {
            shaderWarned = true;
            QF_LOG_WARN("PostProcessing", "'{}' can't resolve engine://Shaders/PostProcess.glsl (row draws nothing)", PassDisplayName(*this));
        }
        return;
    }
    uint64_t gradingAddress = 0;
    if (PostProcessStepMode(context.step, context.stepCount) == PostModeComposite &&
        (s.colorGrading || WhiteBalanceActive(s) || ToneRangesActive(s)))
        if (RHI::Device* device = RenderSystem::GetDevice())
        {
            const RHI::UploadAllocation upload = RHI::AllocateUpload(*device, ColorGradingBlockSize, 16);
            if (upload.mapped != nullptr)
            {
                const auto block = BuildColorGradingBlock(s);
                std::memcpy(upload.mapped, block.data(), block.size());
                gradingAddress = RHI::GetBufferDeviceAddress(*device, upload.buffer) + upload.offset;
            }
        }
    const auto constants = BuildPostProcessConstants(s, context.width, context.height, context.step, context.stepCount,
                                                     RenderSystem::GetColorSpace() == 1, gradingAddress);
    context.DrawProceduralWithShader(shader, constants, 3, 1);
}
} // namespace Quillfern

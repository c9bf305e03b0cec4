#include <Quillfern/PostProcessing/LensFlareLayout.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Quillfern
{
namespace
{
constexpr float FlareDegToRad = 0.017453292f;

float FlareDot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float FlareLength(const Vec3& v) { return std::sqrt(FlareDot(v, v)); }

Vec3 FlareNormalizedOrZero(const Vec3& v)
{
    const float length = FlareLength(v);
    return length > 1e-5f ? Vec3{v.x / length, v.y / length, v.z / length} : Vec3{0, 0, 0};
}

// P x (v, w).
Vec4 FlareApply(const Mat4& m, const Vec3& v, float w)
{
    Vec4 r;
    r.x = m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z + m.m[12] * w;
    r.y = m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z + m.m[13] * w;
    r.z = m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z + m.m[14] * w;
    r.w = m.m[3] * v.x + m.m[7] * v.y + m.m[11] * v.z + m.m[15] * w;
    return r;
}

bool FlareCurveHasKeys(const AnimationCurve* curve) { return curve != nullptr && !curve->keys.empty(); }

// Turns (x, y) by degrees with the view aspect, so angles stay true on a non-square view.
Vec2 FlareTurn(const Vec2& v, float degrees, float aspect)
{
    const float c = std::cos(degrees * FlareDegToRad), s = std::sin(degrees * FlareDegToRad);
    return {(v.x * aspect * c + v.y * s) / aspect, v.y * c - v.x * aspect * s};
}

uint32_t FlareMix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x;
}

Color FlareMultiply(const Color& a, const Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

constexpr uint32_t FlareKeyIntensity = 0u, FlareKeySize = 0xC2B2AE35u, FlareKeyColor = 0x85655C6Au, FlareKeyPosition = 0x48180A9Fu,
                   FlareKeyOffset = 0x0ACAB8D4u, FlareKeyRotation = 0xCD7D6709u;
} // namespace

void FillFlareSettings(FlareSource& source, const LensFlare& flare)
{
    source.intensity = flare.intensity;
    source.scale = flare.scale;
    source.attenuationByLightShape = flare.attenuationByLightShape;
    source.attenuationDistance = flare.attenuationDistance;
    source.attenuationDistanceCurve = &flare.attenuationDistanceCurve;
    source.scaleDistance = flare.scaleDistance;
    source.scaleDistanceCurve = &flare.scaleDistanceCurve;
    source.screenAttenuationCurve = &flare.screenAttenuationCurve;
    source.occlusion = flare.occlusion;
    source.occlusionRadius = flare.occlusionRadius;
    source.sampleCount = flare.sampleCount;
    source.occlusionOffset = flare.occlusionOffset;
    source.allowOffScreen = flare.allowOffScreen;
}

float SpotConeFactor(const FlareSource& source, const Vec3& toCamera)
{
    const float cosOuter = std::cos(source.spotAngle * 0.5f * FlareDegToRad);
    const float cosInner = std::cos(source.innerSpotAngle * 0.5f * FlareDegToRad);
    const Vec3 f = FlareNormalizedOrZero(source.forward);
    return std::clamp((FlareDot(f, toCamera) - cosOuter) / std::max(cosInner - cosOuter, 1e-4f), 0.0f, 1.0f);
}

bool ProjectFlare(const FlareView& view, const FlareSource& source, ProjectedFlare& out)
{
    if (!(source.intensity > 0.0f))
        return false;
    const Mat4& p = view.projection;
    const bool perspective = p.At(3, 2) != 0.0f;
    const float farDepth = p.At(2, 2) < 0.0f ? 0.0f : 1.0f;
    const Vec3 camForward = FlareNormalizedOrZero({view.view.At(2, 0), view.view.At(2, 1), view.view.At(2, 2)});
    float s = source.scale;
    float r = std::max(source.occlusionRadius, 0.0f);
    Vec4 clip;
    float divisor = 1.0f, attenuation = 1.0f, depth = farDepth;
    if (source.lightPresent && source.lightType == 0)
    {
        const Vec3 forward = FlareNormalizedOrZero(source.forward);
        const Vec3 d{-forward.x, -forward.y, -forward.z};
        r = std::tan(std::min(r, 89.0f) * FlareDegToRad);
        if (perspective)
        {
            const Vec3 v = view.view.TransformVector(d);
            if (!(v.z > 0.0f))
                return false;
            clip = FlareApply(p, v, 0.0f);
            divisor = v.z;
        }
        else
        {
            const float far = (farDepth - p.At(2, 3)) / p.At(2, 2);
            const Vec3 point = view.cameraPosition + d * (0.999f * far);
            const Vec3 v = view.view.TransformPoint(point);
            if (!(v.z > 0.0f))
                return false;
            clip = FlareApply(p, v, 1.0f);
            r *= far;
        }
        attenuation = source.attenuationByLightShape ? std::max(FlareDot(camForward, d), 0.0f) : 1.0f;
    }
    else
    {
        const Vec3 v = view.view.TransformPoint(source.position);
        if (!(v.z > 0.0f))
            return false;
        const Vec3 toCamera = view.cameraPosition - source.position;
        const float dist = FlareLength(toCamera);
        const Vec3 n = (!perspective || !(dist * dist > 0.0f)) ? Vec3{-camForward.x, -camForward.y, -camForward.z} : toCamera * (1.0f / dist);
        const Vec3 q = view.view.TransformPoint(source.position + n * source.occlusionOffset);
        const Vec4 qc = FlareApply(p, q, 1.0f);
        depth = qc.w != 0.0f ? std::clamp(qc.z / qc.w, 0.0f, 1.0f) : farDepth;
        divisor = perspective ? v.z : 1.0f;
        if (source.attenuationDistance > 0.0f && FlareCurveHasKeys(source.attenuationDistanceCurve))
            attenuation = source.attenuationDistanceCurve->Evaluate(dist / source.attenuationDistance);
        if (source.scaleDistance > 0.0f)
        {
            const float f = FlareCurveHasKeys(source.scaleDistanceCurve) ? source.scaleDistanceCurve->Evaluate(dist / source.scaleDistance) : 1.0f;
            s *= std::max(f, 0.0f);
        }
        clip = FlareApply(p, v, 1.0f);
        if (source.attenuationByLightShape && source.lightPresent && dist * dist > 0.0f && source.lightType == 2)
            attenuation *= SpotConeFactor(source, toCamera * (1.0f / dist));
    }
    if (clip.w == 0.0f)
        return false;
    const Vec2 screen{clip.x / clip.w, clip.y / clip.w};
    // A degenerate projection (zero field of view or aspect, a NaN entry) places the light nowhere; keeping
    // off-screen flares must not let it through with infinite or NaN copies.
    if (!std::isfinite(screen.x) || !std::isfinite(screen.y))
        return false;
    if (!(std::abs(screen.x) <= 1.0f && std::abs(screen.y) <= 1.0f) && !source.allowOffScreen)
        return false;
    if (FlareCurveHasKeys(source.screenAttenuationCurve))
        attenuation *= source.screenAttenuationCurve->Evaluate(std::max(std::abs(screen.x), std::abs(screen.y)));
    if (!(attenuation > 0.0f) || !(s > 0.0f))
        return false;
    out.screen = screen;
    out.depth = depth;
    out.depthSign = p.At(2, 2) < 0.0f ? 1.0f : -1.0f;
    out.occlusionRadius = {p.At(0, 0) * r / divisor, p.At(1, 1) * r / divisor};
    out.sampleCount = source.occlusion ? std::clamp(source.sampleCount, 1, 64) : 0;
    out.allowOffScreen = source.allowOffScreen ? 1 : 0;
    out.attenuation = attenuation;
    out.intensity = source.intensity;
    out.scale = s;
    out.lightPresent = source.lightPresent ? 1 : 0;
    out.lightColor = source.lightColor;
    return true;
}

Mat4 FlarePerspective(float verticalFieldOfViewDeg, float aspect, float nearPlane, float farPlane)
{
    const float f = 1.0f / std::tan(verticalFieldOfViewDeg * 0.5f * FlareDegToRad);
    Mat4 m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.At(0, 0) = f / aspect;
    m.At(1, 1) = f;
    m.At(2, 2) = -nearPlane / (farPlane - nearPlane);
    m.At(3, 2) = 1.0f;
    m.At(2, 3) = farPlane * nearPlane / (farPlane - nearPlane);
    return m;
}

float FalloffExponent(float falloff)
{
    if (!(falloff >= 0.0f))
        return 16.0f;
    return std::exp2(4.0f * (1.0f - std::min(falloff, 1.0f)));
}

float FlareRandom(int32_t seed, uint32_t copy, uint32_t key)
{
    uint32_t h0 = FlareMix(uint32_t(seed) ^ 0x9E3779B9u);
    h0 ^= h0 >> 16;
    const uint32_t x = FlareMix(h0 + copy * 0x85EBCA6Bu + key);
    return float((x >> 8) ^ (x >> 24)) * 0x1p-24f;
}

void BuildElementInstances(const LensFlareElement& e, const ProjectedFlare& flare, float a, float t, std::vector<FlareInstance>& out)
{
    if (!(a > 0.0f) || !e.enabled)
        return;
    const float k = e.scale * 0.1f * flare.scale;
    float sx = e.size.x * k, sy = e.size.y * k;
    float tx = e.distortionTargetSize.x * k, ty = e.distortionTargetSize.y * k;
    if (e.shape == LensFlareShape::Image && t > 0.0f && e.preserveAspectRatio)
    {
        sx = t * sy;
        tx = t * ty;
    }
    const float i = std::max(e.intensity, 0.0f) * flare.intensity;
    Color base{i * e.tint.r, i * e.tint.g, i * e.tint.b, e.tint.a * flare.attenuation};
    if (e.modulateByLightColor && flare.lightPresent)
    {
        base.r *= flare.lightColor.r;
        base.g *= flare.lightColor.g;
        base.b *= flare.lightColor.b;
    }
    const int32_t count = e.multiple ? std::clamp(e.count, 1, 128) : 1;
    const bool atCentre = flare.screen.x == 0.0f && flare.screen.y == 0.0f;
    const float alpha = e.autoRotate && !atCentre ? std::atan2(flare.screen.y, flare.screen.x * a) : 0.0f;
    const float spread = 2.0f * e.lengthSpread;
    for (int32_t j = 0; j < count; ++j)
    {
        const float u = count >= 2 ? float(j) / float(count - 1) : 0.0f;
        const float g = count >= 2 ? u : 0.5f;
        float pos = e.position, rot = e.rotation, sizeFactor = 1.0f;
        Vec2 offset = e.positionOffset;
        Color color = base;
        if (e.multiple)
        {
            switch (e.distribution)
            {
            case LensFlareDistribution::Uniform:
                pos += count >= 2 ? u * spread : 0.0f;
                rot += float(j) * e.rotationStep;
                color = FlareMultiply(base, e.colors.Evaluate(g));
                break;
            case LensFlareDistribution::Curve:
                pos += (e.positionCurve.keys.empty() ? g : e.positionCurve.Evaluate(g)) * spread;
                sizeFactor = std::max(e.scaleCurve.keys.empty() ? 1.0f : e.scaleCurve.Evaluate(g), 0.0f);
                rot += (e.rotationCurve.keys.empty() ? 0.0f : e.rotationCurve.Evaluate(g)) * 180.0f;
                color = FlareMultiply(base, e.colors.Evaluate(g));
                break;
            case LensFlareDistribution::Random:
            {
                const auto rnd = [&](uint32_t key) { return FlareRandom(e.seed, uint32_t(j), key); };
                const float p = (2.0f * rnd(FlareKeyIntensity) - 1.0f) * e.intensityVariation + 1.0f;
                if (!(p > 0.0f))
                    continue;
                sizeFactor = std::max((2.0f * rnd(FlareKeySize) - 1.0f) * e.scaleVariation + 1.0f, 0.0f);
                const Color c = e.colors.Evaluate(rnd(FlareKeyColor));
                color = {p * base.r * c.r, p * base.g * c.g, p * base.b * c.b, base.a * c.a};
                const float step = count >= 2 ? e.lengthSpread / float(count - 1) : e.lengthSpread;
                pos += step * (2.0f * rnd(FlareKeyPosition) - 1.0f) * e.positionVariation.x + (count >= 2 ? u * spread : 0.0f);
                offset.y += (2.0f * rnd(FlareKeyOffset) - 1.0f) * e.positionVariation.y;
                rot += (2.0f * rnd(FlareKeyRotation) - 1.0f) * e.rotationVariation;
                break;
            }
            default:
                break;
            }
        }
        Vec2 d{-flare.screen.x * pos * e.translationScale.x, -flare.screen.y * pos * e.translationScale.y};
        if (e.angularOffset != 0.0f)
            d = FlareTurn(d, e.angularOffset, a);
        const Vec2 centre{flare.screen.x + d.x + offset.x, flare.screen.y + d.y + offset.y};
        float w = sx, h = sy;
        if (e.radialDistortion)
        {
            float rho;
            if (e.distortionRelativeToCenter)
                rho = std::sqrt(centre.x * centre.x + centre.y * centre.y);
            else
            {
                Vec2 d0{-flare.screen.x * pos, -flare.screen.y * pos};
                if (e.angularOffset != 0.0f)
                    d0 = FlareTurn(d0, e.angularOffset, a);
                rho = std::max(std::abs(d0.x), std::abs(d0.y)) * 0.5f;
            }
            rho = std::min(rho, 1.0f);
            if (!e.distortionCurve.keys.empty())
                rho = e.distortionCurve.Evaluate(rho);
            rho = std::clamp(rho, 0.0f, 1.0f);
            w = sx + (tx - sx) * rho;
            h = sy + (ty - sy) * rho;
        }
        w *= sizeFactor;
        h *= sizeFactor;
        if (w > 0.0f && h > 0.0f && color.a > 0.0f)
            out.push_back({centre, {w, h}, rot * FlareDegToRad - alpha, color});
    }
}
} // namespace Quillfern

#include <Quillfern/Core/Gradient.h>

#include <cmath>

namespace Quillfern
{
namespace Math
{
Vec3 LinearSrgbToOkLab(const Vec3& rgb)
{
    const float l = 0.4122214708f * rgb.x + 0.5363325363f * rgb.y + 0.0514459929f * rgb.z;
    const float m = 0.2119034982f * rgb.x + 0.6806995451f * rgb.y + 0.1073969566f * rgb.z;
    const float s = 0.0883024619f * rgb.x + 0.2817188376f * rgb.y + 0.6299787005f * rgb.z;

    // cbrt, not pow(x, 1/3): it keeps the sign of out-of-gamut (negative) responses.
    const float lc = std::cbrt(l);
    const float mc = std::cbrt(m);
    const float sc = std::cbrt(s);

    return {0.2104542553f * lc + 0.7936177850f * mc - 0.0040720468f * sc,
            1.9779984951f * lc - 2.4285922050f * mc + 0.4505937099f * sc,
            0.0259040371f * lc + 0.7827717662f * mc - 0.8086757660f * sc};
}

Vec3 OkLabToLinearSrgb(const Vec3& lab)
{
    const float lc = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
    const float mc = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
    const float sc = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;

    const float l = lc * lc * lc;
    const float m = mc * mc * mc;
    const float s = sc * sc * sc;

    return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
            -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
            -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}
} // namespace Math

namespace
{
// How far t is along the segment from an earlier key at t0 to the next key at t1. Keys at one time (or
// listed out of order) switch at once when t reaches the later key. A NaN t gives 0 (stays on the
// earlier key), the same way at every key, so it reads as before every key.
float SegmentWeight(float t, float t0, float t1, bool fixed)
{
    const float span = t1 - t0;
    const float w = span > 0 ? Math::Clamp01((t - t0) / span) : (t >= t1 ? 1.0f : 0.0f);
    if (fixed)
        return w >= 0.01f ? 1.0f : 0.0f;
    return w;
}

Vec3 Rgb(const GradientColorKey& key) { return {key.color.r, key.color.g, key.color.b}; }
} // namespace

Gradient::Gradient(std::pmr::memory_resource* resource)
    : colorKeys({GradientColorKey{{1, 1, 1, 1}, 0}, GradientColorKey{{1, 1, 1, 1}, 1}}, resource),
      alphaKeys({GradientAlphaKey{1, 0}, GradientAlphaKey{1, 1}}, resource)
{
}

Gradient::Gradient(const Gradient& other)
    : colorKeys(other.colorKeys, other.colorKeys.get_allocator()),
      alphaKeys(other.alphaKeys, other.alphaKeys.get_allocator()), mode(other.mode)
{
}

Color Gradient::Evaluate(float t) const
{
    Color result{1, 1, 1, 1};
    const bool fixed = mode == GradientMode::Fixed;

    if (!colorKeys.empty())
    {
        // Any value other than Fixed and PerceptualBlend blends linearly, so a bad mode byte from a file
        // still gives a sensible colour.
        const bool perceptual = mode == GradientMode::PerceptualBlend;
        const auto load = [perceptual](const GradientColorKey& key) {
            return perceptual ? Math::LinearSrgbToOkLab(Rgb(key)) : Rgb(key);
        };

        // A fold rather than a search for the segment: for ascending keys every segment before t has
        // weight 1 and every one after it weight 0, so this is piecewise interpolation, and keys at equal
        // times need no special case.
        Vec3 c = load(colorKeys[0]);
        for (size_t i = 1; i < colorKeys.size(); ++i)
        {
            const float w = SegmentWeight(t, colorKeys[i - 1].time, colorKeys[i].time, fixed);
            c = c + (load(colorKeys[i]) - c) * w;
        }
        if (perceptual)
            c = Math::OkLabToLinearSrgb(c);
        result.r = c.x;
        result.g = c.y;
        result.b = c.z;
    }

    if (!alphaKeys.empty())
    {
        float a = alphaKeys[0].alpha;
        for (size_t i = 1; i < alphaKeys.size(); ++i)
        {
            const float w = SegmentWeight(t, alphaKeys[i - 1].time, alphaKeys[i].time, fixed);
            a = a + (alphaKeys[i].alpha - a) * w;
        }
        result.a = a;
    }
    return result;
}
} // namespace Quillfern

#pragma once
// A colour with alpha that varies along a parameter (usually normalized time), given by colour keys and
// alpha keys. Keys are read in stored order and are expected in ascending time; nothing sorts them.
// Evaluation allocates nothing and may run on any thread that owns the value.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
enum class GradientMode : uint8_t
{
    Blend = 0,           // linear in r, g, b
    Fixed = 1,           // steps to the next key one percent into each segment
    PerceptualBlend = 2, // linear in OKLab, which keeps the lightness of a blend even
};
QF_REFLECT_ENUM(GradientMode, Blend, Fixed, PerceptualBlend)

struct GradientColorKey
{
    QF_REFLECTED_STRUCT(GradientColorKey)
    Color color{1, 1, 1, 1}; // only r, g, b are read; alpha comes from the alpha keys
    float time = 0;
};

struct GradientAlphaKey
{
    QF_REFLECTED_STRUCT(GradientAlphaKey)
    float alpha = 1;
    float time = 0;
};

struct Gradient
{
    QF_REFLECTED_STRUCT(Gradient)
    // Opaque white: white colour keys at 0 and 1, alpha 1 at 0 and 1, Blend. Both key lists allocate from
    // the given resource; components pass their scene's.
    explicit Gradient(std::pmr::memory_resource* resource = std::pmr::get_default_resource());

    // A copy allocates from the source's resource (a plain vector copy would fall back to the default
    // one). Assignment keeps the destination's own resource.
    Gradient(const Gradient& other);
    Gradient(Gradient&& other) noexcept = default;
    Gradient& operator=(const Gradient& other) = default;
    Gradient& operator=(Gradient&& other) = default;
    ~Gradient() = default;

    // (r, g, b, a) at t. Without colour keys the colour is white, without alpha keys the alpha is 1; t
    // before the first key gives the first key's value, after the last key the last key's. A NaN t reads
    // as before every key.
    Color Evaluate(float t) const;

    std::pmr::vector<GradientColorKey> colorKeys;
    std::pmr::vector<GradientAlphaKey> alphaKeys;
    GradientMode mode = GradientMode::Blend;
};

namespace Math
{
// Linear sRGB (r, g, b) to OKLab (L, a, b) and back, with the published coefficients in f32.
Vec3 LinearSrgbToOkLab(const Vec3& rgb);
Vec3 OkLabToLinearSrgb(const Vec3& lab);
} // namespace Math
} // namespace Quillfern

#pragma once
// FastSlerp: Quat::Slerp's result without its trigonometry, for per-bone evaluation where Slerp's calls
// dominate. For t in [0, 1] and inputs at most about 106 degrees apart (cosine of the half angle at least
// 0.6) the sine ratios come from a fixed polynomial in the cosine, and the near-equal blend is
// normalised by one reciprocal square root: within 1e-6 of Slerp on unit inputs. Every other case is
// Slerp's own result.

#include <Quillfern/Core/Math.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Quillfern
{
[[gnu::always_inline]] inline Quat FastSlerp(const Quat& a, Quat b, float t)
{
    float c = Quat::Dot(a, b);
    if (c < 0.0f)
    {
        b = -b;
        c = -c;
    }
    if (!(c >= 0.6f) || !(t >= 0.0f && t <= 1.0f))
        return Quat::Slerp(a, b, t);
    if (c > 0.9995f)
    {
        // Slerp's normalised blend, scaled by one reciprocal square root (estimated and refined once on
        // x86: within 1e-6 of the exact scale).
        const float u = 1.0f - t;
        const Quat r{u * a.x + t * b.x, u * a.y + t * b.y, u * a.z + t * b.z, u * a.w + t * b.w};
        const float lengthSquared = Quat::Dot(r, r);
        if (!(lengthSquared > 1e-10f))
            return Quat::Identity();
        // Already unit (weight 0 or 1 on a unit key): the estimate below is a rounding step off 1.
        if (lengthSquared == 1.0f)
            return r;
#if defined(__SSE__)
        float inverse = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(lengthSquared)));
        inverse = inverse * (1.5f - 0.5f * lengthSquared * inverse * inverse);
#else
        const float inverse = 1.0f / std::sqrt(lengthSquared);
#endif
        return {r.x * inverse, r.y * inverse, r.z * inverse, r.w * inverse};
    }
    // sin(s theta) / sin(theta) = s (1 + b1 (1 + b2 (...))) with b_i = (s^2 - i^2) / (i (2i + 1)) (c - 1).
    // Within 36 degrees (c >= 0.9) four terms are exact to 4e-8; beyond, eight, the last scaled to absorb
    // the truncated tail.
    constexpr float mu = 1.85298109240830f;
    constexpr float u[8] = {1.0f / (1 * 3), 1.0f / (2 * 5), 1.0f / (3 * 7), 1.0f / (4 * 9),
                            1.0f / (5 * 11), 1.0f / (6 * 13), 1.0f / (7 * 15), mu / (8 * 17)};
    constexpr float v[8] = {1.0f / 3, 2.0f / 5, 3.0f / 7, 4.0f / 9, 5.0f / 11, 6.0f / 13, 7.0f / 15, mu * 8 / 17};
    const float cm1 = c - 1.0f;
    const float s = 1.0f - t;
    const float t2 = t * t;
    const float s2 = s * s;
    float ft = 1.0f;
    float fs = 1.0f;
    if (c >= 0.9f)
    {
#pragma GCC unroll 4
        for (int i = 3; i >= 0; --i)
        {
            ft = 1.0f + (u[i] * t2 - v[i]) * cm1 * ft;
            fs = 1.0f + (u[i] * s2 - v[i]) * cm1 * fs;
        }
    }
    else
    {
#pragma GCC unroll 8
        for (int i = 7; i >= 0; --i)
        {
            ft = 1.0f + (u[i] * t2 - v[i]) * cm1 * ft;
            fs = 1.0f + (u[i] * s2 - v[i]) * cm1 * fs;
        }
    }
    const float wb = t * ft;
    const float wa = s * fs;
    return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}
} // namespace Quillfern

#include <Quillfern/Core/AnimationCurve.h>

#include <Quillfern/Core/Math.h>

#include <cmath>

namespace Quillfern
{
namespace
{
// The value at u, a time the caller keeps within the keys' range.
float EvaluateInside(const std::pmr::vector<Keyframe>& keys, float u)
{
    // The first key whose time is above u. A hand-written search rather than std::upper_bound: keys out
    // of order break that algorithm's precondition, and this one still ends inside the list for them.
    size_t lo = 0;
    size_t hi = keys.size();
    while (lo < hi)
    {
        const size_t mid = lo + (hi - lo) / 2;
        if (keys[mid].time > u)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo == keys.size())
        return keys.back().value;
    if (lo == 0)
        return keys[0].value;

    const Keyframe& k0 = keys[lo - 1];
    const Keyframe& k1 = keys[lo];
    if (k0.outTangentMode == KeyframeTangentMode::Constant || k1.inTangentMode == KeyframeTangentMode::Constant)
        return k0.value;
    if (!std::isfinite(k0.outTangent) || !std::isfinite(k1.inTangent))
        return k0.value; // a vertical tangent is a step

    const float dt = k1.time - k0.time;
    // The search leaves k0.time <= u < k1.time, even for keys out of order; only a NaN key time breaks
    // that, and its segment holds its first key's value instead of turning into NaN.
    if (!(dt > 0))
        return k0.value;
    const float s = (u - k0.time) / dt;
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float h10 = s3 - 2.0f * s2 + s;
    const float h01 = 3.0f * s2 - 2.0f * s3;
    const float h11 = s3 - s2;
    return h00 * k0.value + h10 * dt * k0.outTangent + h01 * k1.value + h11 * dt * k1.inTangent;
}
} // namespace

AnimationCurve::AnimationCurve(std::pmr::memory_resource* resource) : keys(resource) {}

AnimationCurve::AnimationCurve(const AnimationCurve& other)
    : keys(other.keys, other.keys.get_allocator()), preWrapMode(other.preWrapMode), postWrapMode(other.postWrapMode)
{
}

float AnimationCurve::Evaluate(float t) const
{
    if (keys.empty())
        return 0.0f;
    if (std::isnan(t) || keys.size() == 1)
        return keys[0].value;

    const float first = keys.front().time;
    const float last = keys.back().time;
    const float span = last - first;
    if (!(span > 0))
        return keys[0].value; // every key at one time (or a NaN key time): nothing to interpolate

    // A clamped end reads the end key's value directly: rebuilding the time as first + span can round
    // just below last (a step in the last segment would then give the key before it), and with two keys
    // at the first time the search would land on the second of them. An infinite t has no phase to wrap
    // to and is clamped too.
    const bool before = t < first;
    const bool after = t > last;
    if (!before && !after)
        return EvaluateInside(keys, t);
    const AnimationCurveWrapMode wrap = before ? preWrapMode : postWrapMode;
    if (wrap == AnimationCurveWrapMode::Clamp || !std::isfinite(t))
        return before ? keys.front().value : keys.back().value;

    // The phase d is an offset from the first key; the time read is first + d, except at d = span, which
    // is the last key itself (first + span would round as the clamp above explains).
    float d = t - first;
    if (wrap == AnimationCurveWrapMode::Loop)
    {
        d = d - std::floor(d / span) * span;
        d = Math::Clamp(d, 0.0f, span);
    }
    else
    {
        // PingPong, and any unknown mode value read from a file.
        const float period = 2.0f * span;
        d = d - std::floor(d / period) * period;
        d = Math::Clamp(d, 0.0f, period);
        if (d > span)
            d = period - d;
    }
    if (d >= span)
        return keys.back().value;
    return EvaluateInside(keys, first + d);
}
} // namespace Quillfern

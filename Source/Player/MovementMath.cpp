// Bit-exact movement math. Constants are written as the float bit patterns the server uses, so no parse of a
// decimal literal can pick a neighbouring float. Built with -ffp-contract=off, no fast-math, baseline x86-64.
#include "Player/MovementMath.h"

#include <bit>
#include <cmath>
#include <limits>

namespace MovementSim
{
namespace
{
constexpr float BitsToFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

constexpr float TwoPi = BitsToFloat(0x40C90FDBu);  // 6.2831855
constexpr float HalfPi = BitsToFloat(0x3FC90FDBu); // 1.5707964
constexpr float Pi = BitsToFloat(0x40490FDBu);     // 3.1415927

// Reduction into about [-pi, pi), the fold into [-pi/2, pi/2] and the odd polynomial, shared by sine and
// cosine so both see the same operations.
float SinReduced(float x)
{
    const float q = x / TwoPi + 0.5f;
    const float f = Floor(q);
    x = x - f * TwoPi;
    if (x > HalfPi)
        x = Pi - x;
    else if (x < -HalfPi)
        x = -Pi - x;
    const float c = x * x;
    float p = BitsToFloat(0xB2D7322Bu) * c + BitsToFloat(0x3638EF1Du);
    p = p * c + BitsToFloat(0xB9500D01u);
    p = p * c + BitsToFloat(0x3C088889u);
    p = p * c + BitsToFloat(0xBE2AAAABu);
    p = p * c + 1.0f;
    return p * x;
}

// atan(t) for t >= 0 through the half-angle h = t / (sqrt(t^2 + 1) + 1) and the series of atan(h), doubled.
float AtanSeries(float t)
{
    const float h = t / (std::sqrt(t * t + 1.0f) + 1.0f);
    const float h2 = h * h;
    const float h3 = h * h2;
    const float h5 = h2 * h3;
    const float h7 = h2 * h5;
    const float h9 = h7 * h2;
    const float h11 = h2 * h9;
    const float h13 = h11 * h2;
    const float h15 = h2 * h13;
    float s = h3 / -3.0f + (0.0f + h);
    s = s + h5 / 5.0f;
    s = s - h7 / 7.0f;
    s = s + h9 / 9.0f;
    s = s - h11 / 11.0f;
    s = s + h13 / 13.0f;
    s = s - h15 / 15.0f;
    return s + s;
}

float AtanReduced(float r)
{
    const float a = Max(-r, r);
    const float t = 1.0f < a ? 1.0f / a : a;
    float s = AtanSeries(t);
    if (a > 1.0f)
        s = HalfPi - s;
    return r < -r ? -s : s;
}

// floor(a / 360) turns taken off, then the top of the range moved to (-180, 180].
float WrapDegrees(float a)
{
    const float q = a / 360.0f;
    const float f = Floor(q);
    const float r = f * -360.0f + a;
    return 180.0f < r ? r + -360.0f : r;
}
} // namespace

int32_t TruncToInt(float value)
{
    // 2^31 is exactly representable; anything at or above it (or NaN) is out of range.
    if (!(value > -2147483904.0f && value < 2147483648.0f))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int64_t TruncToInt64(float value)
{
    if (!(value > -9223373136366403584.0f && value < 9223372036854775808.0f))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

float Floor(float value)
{
    const float t = static_cast<float>(TruncToInt(value));
    return value < t ? t + -1.0f : t;
}

float FastSin(float radians) { return SinReduced(radians); }

float FastCos(float radians) { return SinReduced(radians + HalfPi); }

float FastAtan2(float y, float x)
{
    if (x > 0.0f)
        return AtanReduced(y / x);
    if (x < 0.0f && y >= 0.0f)
        return AtanReduced(y / x) + Pi;
    if (x < 0.0f && y < 0.0f)
    {
        const float r = y / x;
        const float t = 1.0f < r ? 1.0f / r : r;
        float s = AtanSeries(t);
        if (r > 1.0f)
            s = HalfPi - s;
        return s + -Pi;
    }
    if (y > 0.0f)
        return HalfPi;
    if (y < 0.0f)
        return -HalfPi;
    return 0.0f;
}

float Wrap180(float degrees) { return WrapDegrees(degrees); }

float AngleDelta(float from, float to)
{
    const float d = to - from;
    return WrapDegrees(d);
}

float EvalKeyCurve(const KeyCurve& curve, float time)
{
    if (curve.startTime >= time)
        return curve.startValue;
    if (time >= curve.endTime)
        return curve.endValue;
    const float span = curve.endTime - curve.startTime;
    const float ox = curve.outWeight * span;
    const float cx1 = curve.startTime + ox;
    const float iy = span * curve.inWeight;
    const float cx2 = curve.endTime - iy;
    float lo = 0.0f;
    float hi = 1.0f;
    for (int i = 0; i < 32; ++i)
    {
        const float m = (lo + hi) * 0.5f;
        const float u = 1.0f - m;
        const float k = u * 3.0f;
        const float x = ((m * m) * m) * curve.endTime
            + (((k * m) * m) * cx2 + (((u * k) * m) * cx1 + ((u * u) * u) * curve.startTime));
        if (x < time)
            lo = m;
        else
            hi = m;
    }
    const float m = (hi + lo) * 0.5f;
    const float u = 1.0f - m;
    const float k = 3.0f * u;
    const float cy1 = ox * curve.outSlope + curve.startValue;
    const float cy2 = curve.endValue - iy * curve.inSlope;
    return ((m * m) * m) * curve.endValue
        + (((k * m) * m) * cy2 + (((u * k) * m) * cy1 + ((u * u) * u) * curve.startValue));
}
} // namespace MovementSim

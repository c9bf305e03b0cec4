#pragma once
// The movement path's arithmetic: sine, cosine, arctangent, angle wraps and the jump curve computed from
// 32-bit float operations alone, so that the client's prediction and the game server agree bit for bit.
// Nothing here may call the platform's trigonometry. Every operation is one rounded single-precision
// operation in the order written; the sources build with -ffp-contract=off and without fast-math or a
// -march beyond baseline x86-64 (see Source/Game/CMakeLists.txt), since a fused multiply-add or a
// reassociated sum changes the last bits.
#include <Quillfern/Core/Math.h>

#include <cmath>
#include <cstdint>

namespace MovementSim
{
// One cubic Bezier segment between two keys; the tangent handles sit at `weight` of the time span.
struct KeyCurve
{
    float startTime = 0.0f;
    float startValue = 0.0f;
    float outSlope = 0.0f;
    float outWeight = 0.0f;
    float endTime = 0.0f;
    float endValue = 0.0f;
    float inSlope = 0.0f;
    float inWeight = 0.0f;
};

// Truncation toward zero to 32 bits; NaN and values outside the range give INT32_MIN, as the server's
// conversion instruction does.
int32_t TruncToInt(float value);
// The same truncation to 64 bits (INT64_MIN outside the range).
int64_t TruncToInt64(float value);
// trunc(q) back to float, then one less when q lies below it.
float Floor(float value);
// Operand-ordered minimum and maximum: (a < b ? a : b) and (a > b ? a : b). With a NaN or signed zeros the
// operand order decides the result, so these are never std::min or std::fmin.
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }

// The vector operations of the movement path, in its order: a dot product is (x x' + y y') + z z', a cross
// product the standard component formulas. Kept here rather than taken from the engine's vector type so that
// a change there can't move the server agreement.
inline float Dot(const Quillfern::Vec3& a, const Quillfern::Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline Quillfern::Vec3 Sub(const Quillfern::Vec3& a, const Quillfern::Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Quillfern::Vec3 Cross(const Quillfern::Vec3& a, const Quillfern::Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v divided by its length; zero when the length is not above 1e-12.
inline Quillfern::Vec3 NormalizedOrZero(const Quillfern::Vec3& v)
{
    const float length = std::sqrt(Dot(v, v));
    if (!(length > 1e-12f))
        return {};
    return {v.x / length, v.y / length, v.z / length};
}

float FastSin(float radians);
float FastCos(float radians);
// The heading of (y, x) in (-pi, pi]: FastAtan2(dx, dz) is 0 along +Z and +pi/2 along +X.
float FastAtan2(float y, float x);
// The same angle in degrees within (-180, 180].
float Wrap180(float degrees);
float AngleDelta(float from, float to);
float EvalKeyCurve(const KeyCurve& curve, float time);
} // namespace MovementSim

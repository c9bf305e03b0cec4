#pragma once
// The movement path's arithmetic: sine, cosine, arctangent, angle wraps and the jump curve computed from
// 32-bit float operations alone, so that the client's prediction and the game server agree bit for bit.
// Nothing here may call the platform's trigonometry. Every operation is one rounded single-precision
// operation in the order written; the sources build with -ffp-contract=off and without fast-math or a
// -march beyond baseline x86-64 (see Source/Game/CMakeLists.txt), since a fused multiply-add or a
// reassociated sum changes the last bits.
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

float FastSin(float radians);
float FastCos(float radians);
// The heading of (y, x) in (-pi, pi]: FastAtan2(dx, dz) is 0 along +Z and +pi/2 along +X.
float FastAtan2(float y, float x);
// The same angle in degrees within (-180, 180].
float Wrap180(float degrees);
float AngleDelta(float from, float to);
float EvalKeyCurve(const KeyCurve& curve, float time);
} // namespace MovementSim

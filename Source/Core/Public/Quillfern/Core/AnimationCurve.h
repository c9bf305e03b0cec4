#pragma once
// A scalar that varies along a parameter, given by keyframes joined by cubic Hermite segments. Keys are
// read in stored order and are expected in ascending time; nothing sorts them. Evaluation allocates
// nothing and may run on any thread that owns the value.

#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
// How the stored tangents were made. Evaluation uses the stored tangents as they are; only Constant
// changes it (the segment holds its first key's value).
enum class KeyframeTangentMode : uint8_t
{
    Free = 0,
    Auto = 1,
    Linear = 2,
    Constant = 3,
    ClampedAuto = 4,
};
QF_REFLECT_ENUM(KeyframeTangentMode, Free, Auto, Linear, Constant, ClampedAuto)

// What a time outside the keys' range reads.
enum class AnimationCurveWrapMode : uint8_t
{
    Clamp = 0,    // the nearest end key's value
    Loop = 1,     // the curve repeats
    PingPong = 2, // the curve repeats, every other repetition backwards
};
QF_REFLECT_ENUM(AnimationCurveWrapMode, Clamp, Loop, PingPong)

struct Keyframe
{
    QF_REFLECTED_STRUCT(Keyframe)
    float time = 0;
    float value = 0;
    float inTangent = 0;  // slope (value per unit of time) arriving at the key
    float outTangent = 0; // slope leaving the key
    KeyframeTangentMode inTangentMode = KeyframeTangentMode::Free;
    KeyframeTangentMode outTangentMode = KeyframeTangentMode::Free;
    bool broken = false; // in and out tangents were edited separately; not read by evaluation
};

struct AnimationCurve
{
    QF_REFLECTED_STRUCT(AnimationCurve)
    // No keys, both wrap modes Clamp; the keys allocate from the given resource.
    explicit AnimationCurve(std::pmr::memory_resource* resource = std::pmr::get_default_resource());

    // A copy allocates from the source's resource (a plain vector copy would fall back to the default
    // one). Assignment keeps the destination's own resource.
    AnimationCurve(const AnimationCurve& other);
    AnimationCurve(AnimationCurve&& other) noexcept = default;
    AnimationCurve& operator=(const AnimationCurve& other) = default;
    AnimationCurve& operator=(AnimationCurve&& other) = default;
    ~AnimationCurve() = default;

    // The value at t: 0 without keys; the first key's value for a NaN t, a single key, or keys that all
    // share one time; outside the keys' range, per preWrapMode (before) and postWrapMode (after).
    float Evaluate(float t) const;

    std::pmr::vector<Keyframe> keys;
    AnimationCurveWrapMode preWrapMode = AnimationCurveWrapMode::Clamp;
    AnimationCurveWrapMode postWrapMode = AnimationCurveWrapMode::Clamp;
};
} // namespace Quillfern

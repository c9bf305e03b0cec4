// Feeds arbitrary floats (NaN, infinities, huge and denormal values included) and arbitrary mode bytes
// to the curve, gradient and math functions. Under the sanitizers any undefined behaviour, such as an
// out-of-range float-to-integer conversion or a read past a key list, stops the run.
#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Gradient.h>
#include <Quillfern/Core/Math.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Quillfern;

namespace
{
struct Reader
{
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;

    bool Empty() const { return At >= Size; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    float Float()
    {
        uint8_t bytes[4] = {Byte(), Byte(), Byte(), Byte()};
        float value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    Vec3 Vector() { return {Float(), Float(), Float()}; }
    Quat Quaternion() { return {Float(), Float(), Float(), Float()}; }
};

template <typename T> void Consume(const T& value)
{
    volatile unsigned char sink = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(T); ++i)
        sink = static_cast<unsigned char>(sink ^ bytes[i]);
    (void)sink;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};

    AnimationCurve curve;
    curve.preWrapMode = static_cast<AnimationCurveWrapMode>(in.Byte() % 4);
    curve.postWrapMode = static_cast<AnimationCurveWrapMode>(in.Byte() % 4);
    const int keyCount = in.Byte() % 9;
    float previous = in.Float();
    const bool sorted = (in.Byte() & 1) != 0;
    for (int i = 0; i < keyCount; ++i)
    {
        Keyframe key;
        const float time = in.Float();
        // Half the inputs keep ascending times, the precondition evaluation expects.
        key.time = sorted && std::isfinite(time) ? previous + std::fabs(std::fmod(time, 10.0f)) : time;
        if (std::isfinite(key.time))
            previous = key.time;
        key.value = in.Float();
        key.inTangent = in.Float();
        key.outTangent = in.Float();
        key.inTangentMode = static_cast<KeyframeTangentMode>(in.Byte() % 6);
        key.outTangentMode = static_cast<KeyframeTangentMode>(in.Byte() % 6);
        curve.keys.push_back(key);
    }

    Gradient gradient;
    gradient.mode = static_cast<GradientMode>(in.Byte() % 4);
    gradient.colorKeys.resize(in.Byte() % 6);
    for (GradientColorKey& key : gradient.colorKeys)
        key = {{in.Float(), in.Float(), in.Float(), in.Float()}, in.Float()};
    gradient.alphaKeys.resize(in.Byte() % 6);
    for (GradientAlphaKey& key : gradient.alphaKeys)
        key = {in.Float(), in.Float()};

    for (int i = 0; i < 4; ++i)
    {
        const float t = in.Float();
        const float value = curve.Evaluate(t);
        // For sorted keys with finite values and tangents, a finite t must give a finite value.
        if (sorted && std::isfinite(t))
        {
            bool finite = true;
            for (const Keyframe& key : curve.keys)
                finite = finite && std::isfinite(key.value) && std::fabs(key.value) < 1e6f &&
                         std::fabs(key.inTangent) < 1e6f && std::fabs(key.outTangent) < 1e6f;
            for (size_t k = 1; finite && k < curve.keys.size(); ++k)
                finite = curve.keys[k].time - curve.keys[k - 1].time < 1e6f;
            if (finite && !std::isfinite(value))
                std::abort();
        }
        Consume(gradient.Evaluate(t));
    }

    Consume(Math::PerlinNoise2D(in.Float(), in.Float()));
    Consume(Math::DampFactor(in.Float(), in.Float()));
    Consume(Math::YawDegrees(in.Vector()));
    Consume(Quat::LookRotation(in.Vector(), in.Vector()));
    Consume(Quat::FromBasis(in.Vector(), in.Vector(), in.Vector()));
    Consume(Quat::Slerp(in.Quaternion(), in.Quaternion(), in.Float()));
    Consume(Quat::RotateTowards(in.Quaternion(), in.Quaternion(), in.Float()));
    Consume(Vec3::MoveTowards(in.Vector(), in.Vector(), in.Float()));

    Mat4 matrix;
    for (float& element : matrix.m)
        element = in.Float();
    Mat4 inverse;
    Consume(Mat4::Inverse(matrix, inverse));
    const Frustum frustum = Frustum::FromMatrix(matrix);
    Consume(Frustum::IntersectsBox(frustum, in.Vector(), in.Vector()));
    return 0;
}

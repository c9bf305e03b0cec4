#pragma once
// Engine value math: vectors, quaternions, colours, rectangles, 4x4 matrices and view frusta.
//
// The value types are plain standard-layout structs whose fields are stored consecutively in the
// order declared (the reflection and the cooked formats copy them as bytes). Every function here is pure
// and may run on any thread.
//
// Results feed the movement simulation, which must come out bit-identical on every build: functions
// that call the C math library live in Math.cpp, so no call site can have them constant-folded with a
// different rounding than the library gives at run time, and the build forbids FMA contraction.
//
// Conventions: right-handed, +y up, +z forward for look rotations; angles in degrees at the interface.
// `Mat4` stores four column vectors (row r, column c at index 4c + r) and transforms column vectors.
// `Frustum` planes are left, right, bottom, top, near, far, normals pointing inside, clip depth 0..w.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Quillfern
{
namespace Math
{
// The f32 nearest 180/pi; degrees = radians x DegreesPerRadian.
inline constexpr float DegreesPerRadian = 57.295776f;
// Below this length a direction counts as zero throughout the engine's math.
inline constexpr float Epsilon = 1e-5f;

template <typename T> constexpr T Min(T a, T b) { return b < a ? b : a; }
template <typename T> constexpr T Max(T a, T b) { return a < b ? b : a; }

// Written so that a NaN value lands on lo: a NaN must not leak out of a clamp into positions or colours.
template <typename T> constexpr T Clamp(T value, T lo, T hi)
{
    return value > lo ? (value < hi ? value : hi) : lo;
}
constexpr float Clamp01(float value) { return Clamp(value, 0.0f, 1.0f); }
constexpr float Lerp(float a, float b, float t) { return a + (b - a) * t; }
} // namespace Math

// Vectors of two, three and four components share one family of templates; the float and 32-bit integer
// instances are the engine's value types.
template <typename T> struct Vec2Generic
{
    T x = 0;
    T y = 0;

    constexpr Vec2Generic operator-() const { return {-x, -y}; }
    constexpr Vec2Generic operator+(const Vec2Generic& o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2Generic operator-(const Vec2Generic& o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2Generic operator*(const Vec2Generic& o) const { return {x * o.x, y * o.y}; }
    constexpr Vec2Generic operator/(const Vec2Generic& o) const { return {x / o.x, y / o.y}; }
    constexpr Vec2Generic operator*(T s) const { return {x * s, y * s}; }
    constexpr Vec2Generic operator/(T s) const { return {x / s, y / s}; }
    friend constexpr Vec2Generic operator*(T s, const Vec2Generic& v) { return v * s; }
    constexpr Vec2Generic& operator+=(const Vec2Generic& o) { return *this = *this + o; }
    constexpr Vec2Generic& operator-=(const Vec2Generic& o) { return *this = *this - o; }
    constexpr Vec2Generic& operator*=(T s) { return *this = *this * s; }
    constexpr Vec2Generic& operator/=(T s) { return *this = *this / s; }
    friend constexpr bool operator==(const Vec2Generic&, const Vec2Generic&) = default;

    static constexpr T Dot(const Vec2Generic& a, const Vec2Generic& b) { return a.x * b.x + a.y * b.y; }
    constexpr T LengthSquared() const { return Dot(*this, *this); }
    T Length() const requires std::floating_point<T> { return std::sqrt(LengthSquared()); }
};

template <typename T> struct Vec3Generic
{
    T x = 0;
    T y = 0;
    T z = 0;

    constexpr Vec3Generic operator-() const { return {-x, -y, -z}; }
    constexpr Vec3Generic operator+(const Vec3Generic& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3Generic operator-(const Vec3Generic& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3Generic operator*(const Vec3Generic& o) const { return {x * o.x, y * o.y, z * o.z}; }
    constexpr Vec3Generic operator/(const Vec3Generic& o) const { return {x / o.x, y / o.y, z / o.z}; }
    constexpr Vec3Generic operator*(T s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3Generic operator/(T s) const { return {x / s, y / s, z / s}; }
    friend constexpr Vec3Generic operator*(T s, const Vec3Generic& v) { return v * s; }
    constexpr Vec3Generic& operator+=(const Vec3Generic& o) { return *this = *this + o; }
    constexpr Vec3Generic& operator-=(const Vec3Generic& o) { return *this = *this - o; }
    constexpr Vec3Generic& operator*=(T s) { return *this = *this * s; }
    constexpr Vec3Generic& operator/=(T s) { return *this = *this / s; }
    friend constexpr bool operator==(const Vec3Generic&, const Vec3Generic&) = default;

    static constexpr T Dot(const Vec3Generic& a, const Vec3Generic& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static constexpr Vec3Generic Cross(const Vec3Generic& a, const Vec3Generic& b)
    {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    constexpr T LengthSquared() const { return Dot(*this, *this); }
    T Length() const requires std::floating_point<T> { return std::sqrt(LengthSquared()); }

    // The unit vector along this one, or zero when the length is at most Math::Epsilon.
    Vec3Generic Normalized() const requires std::floating_point<T>
    {
        const T length = Length();
        return length > T(Math::Epsilon) ? *this / length : Vec3Generic{};
    }

    static constexpr Vec3Generic Lerp(const Vec3Generic& a, const Vec3Generic& b, T t) requires std::floating_point<T>
    {
        return a + (b - a) * t;
    }

    // Steps from current towards target by at most maxDistance and lands exactly on target when within
    // reach; a negative maxDistance moves away.
    static Vec3Generic MoveTowards(const Vec3Generic& current, const Vec3Generic& target, T maxDistance)
        requires std::floating_point<T>
    {
        const Vec3Generic delta = target - current;
        const T lengthSquared = delta.LengthSquared();
        if (lengthSquared == 0)
            return target;
        const T length = std::sqrt(lengthSquared);
        if (maxDistance >= length)
            return target;
        return current + delta * (maxDistance / length);
    }
};

// Four-component vectors are 16-byte aligned so they map onto GPU constant layouts unchanged.
template <typename T> struct alignas(16) Vec4Generic
{
    T x = 0;
    T y = 0;
    T z = 0;
    T w = 0;

    constexpr Vec4Generic operator-() const { return {-x, -y, -z, -w}; }
    constexpr Vec4Generic operator+(const Vec4Generic& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    constexpr Vec4Generic operator-(const Vec4Generic& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    constexpr Vec4Generic operator*(const Vec4Generic& o) const { return {x * o.x, y * o.y, z * o.z, w * o.w}; }
    constexpr Vec4Generic operator/(const Vec4Generic& o) const { return {x / o.x, y / o.y, z / o.z, w / o.w}; }
    constexpr Vec4Generic operator*(T s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr Vec4Generic operator/(T s) const { return {x / s, y / s, z / s, w / s}; }
    friend constexpr Vec4Generic operator*(T s, const Vec4Generic& v) { return v * s; }
    constexpr Vec4Generic& operator+=(const Vec4Generic& o) { return *this = *this + o; }
    constexpr Vec4Generic& operator-=(const Vec4Generic& o) { return *this = *this - o; }
    constexpr Vec4Generic& operator*=(T s) { return *this = *this * s; }
    constexpr Vec4Generic& operator/=(T s) { return *this = *this / s; }
    friend constexpr bool operator==(const Vec4Generic&, const Vec4Generic&) = default;

    static constexpr T Dot(const Vec4Generic& a, const Vec4Generic& b)
    {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }
    constexpr T LengthSquared() const { return Dot(*this, *this); }
    T Length() const requires std::floating_point<T> { return std::sqrt(LengthSquared()); }
};

using Vec2 = Vec2Generic<float>;
using Vec3 = Vec3Generic<float>;
using Vec4 = Vec4Generic<float>;
using Vec2I = Vec2Generic<int32_t>;
using Vec3I = Vec3Generic<int32_t>;
using Vec4I = Vec4Generic<int32_t>;

// A rotation as a unit quaternion; the default value is the identity (0, 0, 0, 1).
struct alignas(16) Quat
{
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;

    friend constexpr bool operator==(const Quat&, const Quat&) = default;

    static constexpr Quat Identity() { return {0, 0, 0, 1}; }
    static constexpr float Dot(const Quat& a, const Quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    constexpr Quat operator-() const { return {-x, -y, -z, -w}; }
    constexpr Quat Conjugate() const { return {-x, -y, -z, w}; }
    float Length() const { return std::sqrt(Dot(*this, *this)); }

    // The unit quaternion along this one, or the identity when the length is at most Math::Epsilon.
    Quat Normalized() const
    {
        const float length = Length();
        if (!(length > Math::Epsilon))
            return Identity();
        return {x / length, y / length, z / length, w / length};
    }

    // Hamilton product: applying a x b rotates by b first, then by a.
    static constexpr Quat Multiply(const Quat& a, const Quat& b)
    {
        return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    }
    constexpr Quat operator*(const Quat& o) const { return Multiply(*this, o); }

    // conjugate / |q|^2; the identity when |q|^2 is at most Math::Epsilon.
    Quat Inverse() const;
    // The rotation from b to a: normalise(a * b.Inverse()) with a non-negative w; the identity when that
    // product is at most Math::Epsilon long.
    static Quat Difference(const Quat& a, const Quat& b);
    // The shortest rotation taking the direction from onto to (both normalised; a vector of length at
    // most Math::Epsilon counts as zero): the identity when they agree within 1e-6 or either is zero, a
    // half turn about an axis perpendicular to from when they are opposite.
    static Quat FromTo(const Vec3& from, const Vec3& to);

    // Rotates v by q (q taken as unit length).
    static constexpr Vec3 Rotate(const Quat& q, const Vec3& v)
    {
        const Vec3 axis{q.x, q.y, q.z};
        const Vec3 t = Vec3::Cross(axis, v) * 2.0f;
        return v + t * q.w + Vec3::Cross(axis, t);
    }
    constexpr Vec3 operator*(const Vec3& v) const { return Rotate(*this, v); }

    // Rotation of the given angle about the axis (normalized here; a zero axis gives the identity).
    static Quat AngleAxis(float degrees, const Vec3& axis);

    // The rotation that maps +z onto forward and keeps +y as close to up as it can; the identity for a
    // zero forward. When up is parallel to forward, +z (then +x) stands in for it.
    static Quat LookRotation(const Vec3& forward, const Vec3& up);
    // The rotation whose matrix has the columns xAxis, yAxis, zAxis (an orthonormal right-handed basis).
    static Quat FromBasis(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis);
    // Spherical interpolation along the shorter arc; t is not clamped.
    static Quat Slerp(const Quat& a, Quat b, float t);
    // Turns from towards to by at most maxDegrees and lands exactly on to when within reach.
    static Quat RotateTowards(const Quat& from, const Quat& to, float maxDegrees);
};

// Linear colour with alpha, four f32.
struct Color
{
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    constexpr Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    constexpr Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
    constexpr Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
    constexpr Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    friend constexpr Color operator*(float s, const Color& c) { return c * s; }
    friend constexpr bool operator==(const Color&, const Color&) = default;

    static constexpr Color Lerp(const Color& a, const Color& b, float t) { return a + (b - a) * t; }
};

// Colour as four bytes.
struct Color32
{
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    friend constexpr bool operator==(const Color32&, const Color32&) = default;
};

template <typename T> struct RectGeneric
{
    T x = 0;
    T y = 0;
    T width = 0;
    T height = 0;

    friend constexpr bool operator==(const RectGeneric&, const RectGeneric&) = default;

    // Half-open: the left and top edges are inside, the right and bottom edges are not.
    constexpr bool Contains(const Vec2Generic<T>& point) const
    {
        return point.x >= x && point.y >= y && point.x - x < width && point.y - y < height;
    }
};
using RectI = RectGeneric<int32_t>;
using RectF = RectGeneric<float>;

// 4x4 matrix of four column vectors: element (row r, column c) at m[4c + r]. The default value is the
// identity.
struct alignas(16) Mat4
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    friend constexpr bool operator==(const Mat4&, const Mat4&) = default;

    constexpr float& At(int row, int column) { return m[4 * column + row]; }
    constexpr float At(int row, int column) const { return m[4 * column + row]; }
    constexpr Vec4 Column(int column) const
    {
        return {m[4 * column], m[4 * column + 1], m[4 * column + 2], m[4 * column + 3]};
    }
    constexpr Vec4 Row(int row) const { return {m[row], m[4 + row], m[8 + row], m[12 + row]}; }

    static constexpr Mat4 Identity() { return Mat4{}; }

    // a x b: applying the result applies b first, then a.
    static constexpr Mat4 Multiply(const Mat4& a, const Mat4& b)
    {
        Mat4 result;
        for (int column = 0; column < 4; ++column)
        {
            for (int row = 0; row < 4; ++row)
            {
                float sum = a.m[row] * b.m[4 * column];
                sum += a.m[4 + row] * b.m[4 * column + 1];
                sum += a.m[8 + row] * b.m[4 * column + 2];
                sum += a.m[12 + row] * b.m[4 * column + 3];
                result.m[4 * column + row] = sum;
            }
        }
        return result;
    }
    constexpr Mat4 operator*(const Mat4& o) const { return Multiply(*this, o); }

    // Writes the inverse to out and returns true; for a singular matrix (|determinant| <= 1e-12) writes
    // the identity and returns false, so out is always usable.
    static bool Inverse(const Mat4& matrix, Mat4& out);

    // M x (p, 1) without the perspective divide.
    constexpr Vec3 TransformPoint(const Vec3& p) const
    {
        return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
    }
    // M x (v, 0): directions ignore the translation.
    constexpr Vec3 TransformVector(const Vec3& v) const
    {
        return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                m[2] * v.x + m[6] * v.y + m[10] * v.z};
    }
    constexpr Vec4 Transform(const Vec4& v) const
    {
        return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w, m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w, m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
    }

    static constexpr Mat4 Translation(const Vec3& t)
    {
        Mat4 result;
        result.m[12] = t.x;
        result.m[13] = t.y;
        result.m[14] = t.z;
        return result;
    }
    static constexpr Mat4 Scale(const Vec3& s)
    {
        Mat4 result;
        result.m[0] = s.x;
        result.m[5] = s.y;
        result.m[10] = s.z;
        return result;
    }
    // The rotation matrix of a unit quaternion.
    static constexpr Mat4 Rotation(const Quat& q)
    {
        const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        Mat4 result;
        result.m[0] = 1 - 2 * (yy + zz);
        result.m[1] = 2 * (xy + wz);
        result.m[2] = 2 * (xz - wy);
        result.m[4] = 2 * (xy - wz);
        result.m[5] = 1 - 2 * (xx + zz);
        result.m[6] = 2 * (yz + wx);
        result.m[8] = 2 * (xz + wy);
        result.m[9] = 2 * (yz - wx);
        result.m[10] = 1 - 2 * (xx + yy);
        return result;
    }
    // Translation x rotation x scale: scales first, then rotates, then moves.
    static constexpr Mat4 TRS(const Vec3& translation, const Quat& rotation, const Vec3& scale)
    {
        Mat4 result = Rotation(rotation);
        for (int row = 0; row < 3; ++row)
        {
            result.m[row] *= scale.x;
            result.m[4 + row] *= scale.y;
            result.m[8 + row] *= scale.z;
        }
        result.m[12] = translation.x;
        result.m[13] = translation.y;
        result.m[14] = translation.z;
        return result;
    }
};

// Six inward-facing planes (a, b, c, d) with unit normals; p is inside a plane when
// a x p.x + b x p.y + c x p.z + d >= 0.
struct alignas(16) Frustum
{
    enum Plane : uint32_t
    {
        Left = 0,
        Right = 1,
        Bottom = 2,
        Top = 3,
        Near = 4,
        Far = 5,
        PlaneCount = 6,
    };
    Vec4 planes[PlaneCount];

    // Planes of a view-projection matrix whose clip-space depth runs from 0 to w. A plane whose normal
    // has (almost) no length becomes (0, 1, 0, 0).
    static Frustum FromMatrix(const Mat4& viewProjection);
    // Conservative: false only when one plane has the whole box outside; some boxes outside near the
    // frustum's edges pass.
    static bool IntersectsBox(const Frustum& frustum, const Vec3& boxMin, const Vec3& boxMax);
};

namespace Math
{
// atan2(direction.x, direction.z) in degrees: 0 along +z, +90 along +x, +-180 along -z.
float YawDegrees(const Vec3& direction);

// Fraction of the remaining distance to cover in a frame of dt seconds, for a smoothing given as the
// fraction covered per frame at 60 frames per second: current + (target - current) x DampFactor(s, dt)
// converges at the same speed at any frame rate. A smoothing of 1 or more gives 1; no elapsed time
// (dt not above 0, or NaN) gives 0.
float DampFactor(float smoothing, float dt);

// Improved gradient noise at (|x|, |y|, 0), mapped by (n + 0.69) / 1.483 (about 0..1, not clamped).
// Mirrored across both axes; a non-finite coordinate reads as a lattice point.
float PerlinNoise2D(float x, float y);
} // namespace Math

// Storage is part of the reflected and cooked formats: sizes and alignments must not drift.
static_assert(sizeof(Vec2) == 8 && alignof(Vec2) == 4);
static_assert(sizeof(Vec3) == 12 && alignof(Vec3) == 4);
static_assert(sizeof(Vec4) == 16 && alignof(Vec4) == 16);
static_assert(sizeof(Vec2I) == 8 && alignof(Vec2I) == 4);
static_assert(sizeof(Vec3I) == 12 && alignof(Vec3I) == 4);
static_assert(sizeof(Vec4I) == 16 && alignof(Vec4I) == 16);
static_assert(sizeof(Quat) == 16 && alignof(Quat) == 16);
static_assert(sizeof(Color) == 16 && alignof(Color) == 4);
static_assert(sizeof(Color32) == 4 && alignof(Color32) == 1);
static_assert(sizeof(RectI) == 16 && alignof(RectI) == 4);
static_assert(sizeof(RectF) == 16 && alignof(RectF) == 4);
static_assert(sizeof(Mat4) == 64);
static_assert(std::is_standard_layout_v<Vec3> && std::is_trivially_copyable_v<Vec3>);
static_assert(std::is_standard_layout_v<Vec4I> && std::is_trivially_copyable_v<Vec4I>);
static_assert(std::is_standard_layout_v<Quat> && std::is_trivially_copyable_v<Quat>);
static_assert(std::is_standard_layout_v<Color32> && std::is_trivially_copyable_v<Color32>);
static_assert(std::is_standard_layout_v<RectF> && std::is_trivially_copyable_v<RectF>);
static_assert(std::is_standard_layout_v<Mat4> && std::is_trivially_copyable_v<Mat4>);
} // namespace Quillfern

// Out-of-line math: everything that calls the C math library, so every caller gets the library's own
// run-time rounding instead of a compile-time folded value.
#include <Quillfern/Core/Math.h>

#include <cmath>

namespace Quillfern
{
bool Mat4::Inverse(const Mat4& matrix, Mat4& out)
{
    const float* m = matrix.m;
    float inv[16];

    // Cofactors of the first column first: they give the determinant by expansion along that column.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];

    const float determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The negated test also refuses a NaN determinant: a matrix holding NaN or infinity has no inverse.
    if (!(std::fabs(determinant) > 1e-12f))
    {
        out = Mat4::Identity();
        return false;
    }

    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    const float inverseDeterminant = 1.0f / determinant;
    for (int i = 0; i < 16; ++i)
        out.m[i] = inv[i] * inverseDeterminant;
    return true;
}

Frustum Frustum::FromMatrix(const Mat4& viewProjection)
{
    const Vec4 row0 = viewProjection.Row(0);
    const Vec4 row1 = viewProjection.Row(1);
    const Vec4 row2 = viewProjection.Row(2);
    const Vec4 row3 = viewProjection.Row(3);

    Frustum frustum;
    frustum.planes[Left] = row3 + row0;
    frustum.planes[Right] = row3 - row0;
    frustum.planes[Bottom] = row3 + row1;
    frustum.planes[Top] = row3 - row1;
    frustum.planes[Near] = row2; // depth 0..w: the near plane is z >= 0, not z >= -w
    frustum.planes[Far] = row3 - row2;

    for (Vec4& plane : frustum.planes)
    {
        const float length = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
        if (!(length > 1e-5f))
            plane = {0, 1, 0, 0};
        else
            plane = {plane.x / length, plane.y / length, plane.z / length, plane.w / length};
    }
    return frustum;
}

bool Frustum::IntersectsBox(const Frustum& frustum, const Vec3& boxMin, const Vec3& boxMax)
{
    for (const Vec4& plane : frustum.planes)
    {
        // The corner farthest along the normal: when even it is outside, the whole box is.
        const float x = plane.x >= 0 ? boxMax.x : boxMin.x;
        const float y = plane.y >= 0 ? boxMax.y : boxMin.y;
        const float z = plane.z >= 0 ? boxMax.z : boxMin.z;
        if (plane.x * x + plane.y * y + plane.z * z + plane.w < 0)
            return false;
    }
    return true;
}

Quat Quat::AngleAxis(float degrees, const Vec3& axis)
{
    const Vec3 unit = axis.Normalized();
    if (unit == Vec3{})
        return Identity();
    const float half = degrees / Math::DegreesPerRadian * 0.5f;
    const float s = std::sin(half);
    return {unit.x * s, unit.y * s, unit.z * s, std::cos(half)};
}

Quat Quat::LookRotation(const Vec3& forward, const Vec3& up)
{
    const Vec3 f = forward.Normalized();
    if (f == Vec3{})
        return Identity();

    // Parallelism is judged on unit vectors: the cross product with a short up is short even when up is
    // far from forward, and would be taken for parallel.
    Vec3 r = Vec3::Cross(up.Normalized(), f);
    if (r.LengthSquared() <= 1e-5f)
    {
        // Up is parallel to forward: +z x f stands in for it, and +x when forward lies along z.
        r = {-f.y, f.x, 0};
        if (r.LengthSquared() <= 1e-5f)
            r = {1, 0, 0};
    }
    r = r.Normalized();
    const Vec3 u = Vec3::Cross(f, r);
    return FromBasis(r, u, f);
}

Quat Quat::FromBasis(const Vec3& X, const Vec3& Y, const Vec3& Z)
{
    const float trace = X.x + Y.y + Z.z;
    // Each branch divides by the largest of the four candidate components, so s never nears zero for a
    // rotation matrix.
    if (trace > 0)
    {
        const float s = 2.0f * std::sqrt(trace + 1.0f);
        return {(Y.z - Z.y) / s, (Z.x - X.z) / s, (X.y - Y.x) / s, s / 4.0f};
    }
    if (X.x > Y.y && X.x > Z.z)
    {
        const float s = 2.0f * std::sqrt(1.0f + X.x - Y.y - Z.z);
        return {s / 4.0f, (X.y + Y.x) / s, (X.z + Z.x) / s, (Y.z - Z.y) / s};
    }
    if (Y.y > Z.z)
    {
        const float s = 2.0f * std::sqrt(1.0f + Y.y - X.x - Z.z);
        return {(X.y + Y.x) / s, s / 4.0f, (Y.z + Z.y) / s, (Z.x - X.z) / s};
    }
    const float s = 2.0f * std::sqrt(1.0f + Z.z - X.x - Y.y);
    return {(X.z + Z.x) / s, (Y.z + Z.y) / s, s / 4.0f, (X.y - Y.x) / s};
}

Quat Quat::Inverse() const
{
    const float lengthSquared = Dot(*this, *this);
    if (!(lengthSquared > Math::Epsilon))
        return Identity();
    return {-x / lengthSquared, -y / lengthSquared, -z / lengthSquared, w / lengthSquared};
}

Quat Quat::FromTo(const Vec3& from, const Vec3& to)
{
    const auto unit = [](const Vec3& v) {
        const float length = std::sqrt(Vec3::Dot(v, v));
        return length > Math::Epsilon ? v * (1.0f / length) : Vec3{};
    };
    const Vec3 a = unit(from);
    const Vec3 b = unit(to);
    const float d = Vec3::Dot(a, b);
    if (d > 0.999999f)
        return Identity();
    if (d < -0.999999f)
    {
        const Vec3 helper = std::fabs(a.x) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
        const Vec3 axis = unit(Vec3::Cross(a, helper));
        return {axis.x, axis.y, axis.z, 0.0f};
    }
    const Vec3 c = Vec3::Cross(a, b);
    return Quat{c.x, c.y, c.z, 1.0f + d}.Normalized();
}

Quat Quat::Difference(const Quat& a, const Quat& b)
{
    const Quat q = (a * b.Inverse()).Normalized();
    return q.w < 0.0f ? -q : q;
}

Quat Quat::Slerp(const Quat& a, Quat b, float t)
{
    float d = Dot(a, b);
    if (d < 0)
    {
        b = -b; // q and -q are one rotation: take the shorter arc
        d = -d;
    }
    const float c = d;

    if (c > 0.9995f)
    {
        // Nearly equal: sin(theta) is too small to divide by, and a normalized lerp is indistinguishable.
        const float u = 1.0f - t;
        const Quat r{u * a.x + t * b.x, u * a.y + t * b.y, u * a.z + t * b.z, u * a.w + t * b.w};
        const float length = r.Length();
        if (!(length > 1e-5f))
            return Identity();
        return {r.x / length, r.y / length, r.z / length, r.w / length};
    }

    // With theta = acos(c): sin(theta) = sqrt(1 - c^2) and sin((1 - t) theta) = sin(theta) cos(t theta)
    // - c sin(t theta), so one angle's sine and cosine give both weights.
    const float theta = std::acos(c);
    const float sinTheta = std::sqrt(1.0f - c * c);
    const float sinPart = std::sin(t * theta);
    const float cosPart = std::cos(t * theta);
    const float wb = sinPart / sinTheta;
    const float wa = cosPart - c * wb;
    return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

Quat Quat::RotateTowards(const Quat& from, const Quat& to, float maxDegrees)
{
    const float c = Math::Min(std::fabs(Dot(from, to)), 1.0f);
    if (c > 0.999999f)
        return to;
    const float angle = 2.0f * std::acos(c) * Math::DegreesPerRadian;
    // Within reach the result is to itself: Slerp at t = 1 ends on -to when the two lie in opposite
    // hemispheres, the same rotation but not the value the caller compares against.
    if (angle == 0 || maxDegrees >= angle)
        return to;
    return Slerp(from, to, maxDegrees / angle);
}

namespace Math
{
float YawDegrees(const Vec3& direction)
{
    return std::atan2(direction.x, direction.z) * DegreesPerRadian;
}

float DampFactor(float smoothing, float dt)
{
    if (smoothing >= 1.0f)
        return 1.0f;
    // No elapsed time covers no distance. The formula already gives 0 at dt = 0; a negative dt would give
    // a negative factor (moving away from the target) and a NaN dt would poison the smoothed value.
    if (!(dt > 0))
        return 0.0f;
    // A NaN smoothing reads as 0 (no movement) rather than spreading NaN into positions.
    const float s = smoothing > 0 ? smoothing : 0.0f;
    return 1.0f - std::pow(1.0f - s, 60.0f * dt);
}

namespace
{
// The reference permutation of the improved noise.
constexpr uint8_t Permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

inline uint32_t P(uint32_t index) { return Permutation[index & 255u]; }

// The reference gradient with z = 0: twelve edge directions of a cube, padded to sixteen.
inline float Grad(uint32_t hash, float x, float y)
{
    const uint32_t h = hash & 15u;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14 ? x : 0.0f);
    return ((h & 1u) != 0 ? -u : u) + ((h & 2u) != 0 ? -v : v);
}

inline float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float NoiseLerp(float w, float a, float b) { return a + Clamp01(w) * (b - a); }

// The lattice cell of a non-negative coordinate modulo 256, and the offset inside it. Taking the
// remainder in floating point keeps coordinates beyond the integer range well defined.
inline void Cell(float coordinate, uint32_t& cell, float& fraction)
{
    const float lattice = std::floor(coordinate);
    fraction = coordinate - lattice;
    cell = static_cast<uint32_t>(std::fmod(lattice, 256.0f));
}
} // namespace

float PerlinNoise2D(float x, float y)
{
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    if (!std::isfinite(ax) || !std::isfinite(ay))
        return 0.69f / 1.483f; // no lattice cell to take: the value every lattice point has

    uint32_t X = 0, Y = 0;
    float fx = 0, fy = 0;
    Cell(ax, X, fx);
    Cell(ay, Y, fy);

    const uint32_t A = P(X);
    const uint32_t B = P(X + 1);
    const float n00 = Grad(P(P(A + Y)), fx, fy);
    const float n10 = Grad(P(P(B + Y)), fx - 1.0f, fy);
    const float n01 = Grad(P(P(A + Y + 1)), fx, fy - 1.0f);
    const float n11 = Grad(P(P(B + Y + 1)), fx - 1.0f, fy - 1.0f);

    const float u = Fade(fx);
    const float v = Fade(fy);
    const float n = NoiseLerp(v, NoiseLerp(u, n00, n10), NoiseLerp(u, n01, n11));
    return (n + 0.69f) / 1.483f;
}
} // namespace Math
} // namespace Quillfern

#include <Quillfern/Core/FastSlerp.h>
#include <Quillfern/Core/Math.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Quillfern;

namespace
{
constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float Half = 0.70710678f; // sin 45 degrees

void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectNear(const Vec4& actual, const Vec4& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

void ExpectNear(const Quat& actual, const Quat& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

void ExpectNear(const Mat4& actual, const Mat4& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance);
    }
}

// q and -q are the same rotation.
void ExpectSameRotation(const Quat& actual, const Quat& expected, float tolerance = 1e-5f)
{
    ExpectNear(Quat::Dot(actual, expected) < 0 ? -actual : actual, expected, tolerance);
}

Quat AboutY(float degrees) { return Quat::AngleAxis(degrees, {0, 1, 0}); }

// Projection looking down +z with clip depth z' = 0 at the near plane and z' = w at the far plane.
Mat4 Projection(float cotHalfFov, float nearZ, float farZ)
{
    Mat4 p;
    p.At(0, 0) = cotHalfFov;
    p.At(1, 1) = cotHalfFov;
    p.At(2, 2) = farZ / (farZ - nearZ);
    p.At(2, 3) = -nearZ * farZ / (farZ - nearZ);
    p.At(3, 2) = 1;
    p.At(3, 3) = 0;
    return p;
}
} // namespace

TEST(Mat4, LayoutIsColumnMajorAndProductAppliesRightFirst)
{
    const Mat4 move = Mat4::Translation({10, 20, 30});
    EXPECT_EQ(move.m[12], 10); // column 3, row 0
    EXPECT_EQ(move.At(1, 3), 20);
    EXPECT_EQ(move.Column(3), (Vec4{10, 20, 30, 1}));
    EXPECT_EQ(move.Row(2), (Vec4{0, 0, 1, 30}));

    const Mat4 scale = Mat4::Scale({2, 3, 4});
    // move x scale: scale first, then move.
    EXPECT_EQ((move * scale).TransformPoint({1, 1, 1}), (Vec3{12, 23, 34}));
    EXPECT_EQ((scale * move).TransformPoint({1, 1, 1}), (Vec3{22, 63, 124}));
    EXPECT_EQ((move * scale).TransformVector({1, 1, 1}), (Vec3{2, 3, 4}));

    // An asymmetric pair pins the index convention of the product itself.
    Mat4 a, b;
    for (int i = 0; i < 16; ++i)
    {
        a.m[i] = float(i + 1);
        b.m[i] = float(i * i % 7) - 3;
    }
    const Mat4 ab = Mat4::Multiply(a, b);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            float expected = 0;
            for (int k = 0; k < 4; ++k)
                expected += a.At(r, k) * b.At(k, c);
            EXPECT_EQ(ab.At(r, c), expected) << "row " << r << " column " << c;
        }
    const Vec4 p{1, -2, 3, 1};
    ExpectNear(ab.Transform(p), a.Transform(b.Transform(p)), 1e-3f);
}

TEST(Mat4, TrsMatchesTheProductOfItsParts)
{
    const Vec3 t{1, -2, 3};
    const Quat r = Quat::AngleAxis(37, Vec3{1, 2, 3});
    const Vec3 s{2, 0.5f, -1};
    ExpectNear(Mat4::TRS(t, r, s), Mat4::Translation(t) * Mat4::Rotation(r) * Mat4::Scale(s));
    // The rotation matrix and the quaternion rotate alike, and products of both agree.
    const Quat q = Quat::AngleAxis(-70, Vec3{0, 1, 1});
    ExpectNear(Mat4::Rotation(r).TransformVector({4, 5, 6}), Quat::Rotate(r, {4, 5, 6}));
    ExpectNear(Mat4::Rotation(r * q), Mat4::Rotation(r) * Mat4::Rotation(q));
}

TEST(Mat4, Inverse)
{
    Mat4 zeroColumn = Mat4::Translation({1, 2, 3});
    zeroColumn.m[4] = zeroColumn.m[5] = zeroColumn.m[6] = zeroColumn.m[7] = 0;
    Mat4 nanMatrix;
    nanMatrix.m[5] = Nan;
    const Mat4 general = Mat4::TRS({3, -4, 5}, Quat::AngleAxis(40, Vec3{1, 1, 0}), {2, 3, 0.5f});
    Mat4 projective = Projection(1.5f, 0.1f, 100);

    struct Case
    {
        const char* Name;
        Mat4 Matrix;
        bool Invertible;
    };
    const Case cases[] = {
        {"zero column", zeroColumn, false},
        {"all zero", Mat4{{0}}, false},
        {"determinant 1e-13 is singular", Mat4::Scale({1e-5f, 1e-5f, 1e-3f}), false},
        {"NaN element", nanMatrix, false},
        {"identity", Mat4::Identity(), true},
        {"scale, rotate, translate", general, true},
        {"perspective projection", projective, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Mat4 out = Mat4::Scale({7, 7, 7}); // stale content must not survive
        EXPECT_EQ(Mat4::Inverse(c.Matrix, out), c.Invertible);
        if (c.Invertible)
        {
            ExpectNear(c.Matrix * out, Mat4::Identity(), 1e-4f);
            ExpectNear(out * c.Matrix, Mat4::Identity(), 1e-4f);
        }
        else
        {
            EXPECT_EQ(out, Mat4::Identity());
        }
    }

    Mat4 out;
    ASSERT_TRUE(Mat4::Inverse(Mat4::Scale({2, 2, 2}), out));
    EXPECT_EQ(out, Mat4::Scale({0.5f, 0.5f, 0.5f})); // exact: every step is a power of two
}

TEST(Frustum, PlanesOfTheIdentity)
{
    const Frustum f = Frustum::FromMatrix(Mat4::Identity());
    const Vec4 expected[Frustum::PlaneCount] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1},
                                                {0, -1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};
    for (uint32_t i = 0; i < Frustum::PlaneCount; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.planes[i], expected[i]);
    }

    // A matrix without usable rows still gives unit normals, never NaN.
    const Frustum degenerate = Frustum::FromMatrix(Mat4{{0}});
    for (const Vec4& plane : degenerate.planes)
        EXPECT_EQ(plane, (Vec4{0, 1, 0, 0}));
}

TEST(Frustum, PlanesOfAPerspectiveProjection)
{
    // 90 degree field of view, near 1, far 100, looking down +z.
    const Frustum f = Frustum::FromMatrix(Projection(1, 1, 100));
    ExpectNear(f.planes[Frustum::Left], {Half, 0, Half, 0});
    ExpectNear(f.planes[Frustum::Right], {-Half, 0, Half, 0});
    ExpectNear(f.planes[Frustum::Bottom], {0, Half, Half, 0});
    ExpectNear(f.planes[Frustum::Top], {0, -Half, Half, 0});
    ExpectNear(f.planes[Frustum::Near], {0, 0, 1, -1}, 1e-4f);
    ExpectNear(f.planes[Frustum::Far], {0, 0, -1, 100}, 1e-2f);
}

TEST(Frustum, IntersectsBox)
{
    const Frustum f = Frustum::FromMatrix(Projection(1, 1, 100));
    struct Case
    {
        const char* Name;
        Vec3 Min, Max;
        bool Expected;
    };
    const Case cases[] = {
        {"inside", {-1, -1, 9}, {1, 1, 11}, true},
        {"entirely behind the near plane", {-1, -1, -5}, {1, 1, 0.5f}, false},
        {"straddling the near plane", {-1, -1, 0}, {1, 1, 2}, true},
        {"beyond the far plane", {-1, -1, 101}, {1, 1, 120}, false},
        {"straddling the left plane", {-12, -1, 9}, {-9, 1, 11}, true},
        {"left of the left plane", {-20, -1, 9}, {-15, 1, 11}, false},
        {"above the top plane", {-1, 15, 9}, {1, 20, 11}, false},
        {"enclosing the whole frustum", {-500, -500, -500}, {500, 500, 500}, true},
        {"a single point inside", {0, 0, 50}, {0, 0, 50}, true},
        // Outside where the left and far planes meet (x >= -z needs z >= 120, beyond far), yet each
        // plane alone sees a corner inside: the test is conservative and lets it through.
        {"outside near an edge", {-140, -1, 50}, {-120, 1, 150}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Frustum::IntersectsBox(f, c.Min, c.Max), c.Expected);
    }
}

TEST(Quat, LookRotation)
{
    struct Case
    {
        const char* Name;
        Vec3 Forward, Up;
        Quat Expected;
    };
    const Case cases[] = {
        {"forward +z, up +y", {0, 0, 1}, {0, 1, 0}, {0, 0, 0, 1}},
        {"forward +x: 90 about +y", {1, 0, 0}, {0, 1, 0}, {0, Half, 0, Half}},
        {"forward -z: 180 about +y", {0, 0, -1}, {0, 1, 0}, {0, 1, 0, 0}},
        {"unnormalized forward", {0, 0, 25}, {0, 3, 0}, {0, 0, 0, 1}},
        // Up parallel to forward: +z x forward stands in for the right axis.
        {"forward +y, up +y", {0, 1, 0}, {0, 1, 0}, {0, Half, Half, 0}},
        // Forward along z with up along z: the last fallback, +x, is the right axis.
        {"forward +z, up +z", {0, 0, 1}, {0, 0, 1}, {0, 0, 0, 1}},
        {"zero forward", {0, 0, 0}, {0, 1, 0}, {0, 0, 0, 1}},
        {"forward below 1e-5", {0, 0, 1e-6f}, {0, 1, 0}, {0, 0, 0, 1}},
        // A short up still gives the direction: no roll.
        {"up of length 0.002", {0, 0, 1}, {0, 0.002f, 0}, {0, 0, 0, 1}},
        {"up of length 1e-4, forward +x", {1, 0, 0}, {0, 1e-4f, 0}, {0, Half, 0, Half}},
        {"short slanted up", {0, 0, 1}, {0.001f, 0.001f, 0.0005f}, Quat::AngleAxis(-45, Vec3{0, 0, 1})},
        {"zero up falls back", {0, 1, 0}, {0, 0, 0}, {0, Half, Half, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ExpectNear(Quat::LookRotation(c.Forward, c.Up), c.Expected);
    }

    // Whatever the up vector, +z lands on the forward direction and +y stays in the up half-space.
    const Vec3 forwards[] = {{1, 2, 3}, {-4, 0.5f, -1}, {0, -1, 0.001f}, {3, -3, 0}};
    for (const Vec3& forward : forwards)
    {
        const Quat q = Quat::LookRotation(forward, {0, 1, 0});
        ExpectNear(Quat::Rotate(q, {0, 0, 1}), forward.Normalized());
        EXPECT_GE(Quat::Rotate(q, {0, 1, 0}).y, -1e-6f);
        EXPECT_NEAR(q.Length(), 1, 1e-6f);
    }
}

TEST(Quat, FromBasisTakesEveryBranch)
{
    struct Case
    {
        const char* Name;
        Vec3 X, Y, Z;
        Quat Expected;
    };
    const Case cases[] = {
        {"identity (positive trace)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0, 1}},
        {"half turn about x (x largest)", {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0, 0}},
        {"half turn about y (y largest)", {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0, 0}},
        {"half turn about z (z largest)", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ExpectNear(Quat::FromBasis(c.X, c.Y, c.Z), c.Expected);
    }

    // Round trip through the rotation matrix for rotations that land in each branch.
    const Quat rotations[] = {Quat::AngleAxis(30, Vec3{1, 2, 3}), Quat::AngleAxis(170, Vec3{1, 0.1f, 0}),
                              Quat::AngleAxis(170, Vec3{0.1f, 1, 0}), Quat::AngleAxis(170, Vec3{0, 0.1f, 1})};
    for (const Quat& q : rotations)
    {
        const Mat4 m = Mat4::Rotation(q);
        const Vec4 x = m.Column(0), y = m.Column(1), z = m.Column(2);
        ExpectSameRotation(Quat::FromBasis({x.x, x.y, x.z}, {y.x, y.y, y.z}, {z.x, z.y, z.z}), q);
    }
}

TEST(Quat, Slerp)
{
    const Quat q = Quat::AngleAxis(50, Vec3{1, 2, -1});
    struct Case
    {
        const char* Name;
        Quat A, B;
        float T;
        Quat Expected;
    };
    const Case cases[] = {
        {"q and -q meet at q", q, -q, 0.5f, q},
        {"t = 0", Quat{}, AboutY(90), 0, Quat{}},
        {"t = 1", Quat{}, AboutY(90), 1, AboutY(90)},
        {"halfway", Quat{}, AboutY(90), 0.5f, AboutY(45)},
        {"shortest arc through the sign flip", Quat{}, -AboutY(90), 0.5f, AboutY(45)},
        {"t is not clamped", Quat{}, AboutY(30), 2, AboutY(60)},
        {"near-equal inputs renormalize", Quat{0, 0, 0, 2}, Quat{0, 0, 0, 2}, 0.3f, Quat{}},
        {"a zero-length blend gives the identity", Quat{0, 0, 0, 1}, Quat{0, 0, 0, 3}, -0.5f, Quat{}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ExpectNear(Quat::Slerp(c.A, c.B, c.T), c.Expected);
    }
}

// FastSlerp stands in for Slerp on the animation path: it must agree with it over the whole range of
// angles and weights it takes, through the sign flip, and hand every other case to Slerp unchanged.
TEST(Quat, FastSlerpAgreesWithSlerp)
{
    const Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {1, 2, -1}, {-3, 0.5f, 2}};
    float worst = 0.0f;
    for (const Vec3& axisA : axes)
        for (const Vec3& axisB : axes)
            for (float degreesA = -170; degreesA <= 180; degreesA += 23)
                for (float degreesB = -180; degreesB <= 180; degreesB += 17)
                {
                    const Quat a = Quat::AngleAxis(degreesA, axisA);
                    const Quat b = Quat::AngleAxis(degreesB, axisB);
                    for (float t = 0; t <= 1.0f; t += 0.0625f)
                    {
                        const Quat fast = FastSlerp(a, b, t);
                        const Quat exact = Quat::Slerp(a, b, t);
                        worst = std::max({worst, std::fabs(fast.x - exact.x), std::fabs(fast.y - exact.y),
                                          std::fabs(fast.z - exact.z), std::fabs(fast.w - exact.w)});
                    }
                }
    EXPECT_LT(worst, 1e-6f);

    // The near-equal blend renormalises like Slerp's; weights outside [0, 1] and inputs far apart are
    // Slerp's own result.
    const Quat q = Quat::AngleAxis(50, Vec3{1, 2, -1});
    const Quat far = Quat::AngleAxis(170, Vec3{0, 1, 0});
    const struct
    {
        const char* Name;
        Quat A, B;
        float T;
        bool SlerpsOwn;
    } slerpCases[] = {
        {"near-equal inputs renormalize", Quat{0, 0, 0, 2}, Quat{0, 0, 0, 2}, 0.3f, false},
        {"near-equal through the sign flip", q, -q, 0.7f, false},
        {"t below 0", Quat{}, q, -0.5f, true},
        {"t above 1", Quat{}, q, 2.0f, true},
        {"a zero-length blend gives the identity", Quat{0, 0, 0, 1}, Quat{0, 0, 0, 3}, -0.5f, true},
        {"far apart", Quat{}, far, 0.4f, true},
        {"NaN weight", Quat{}, q, std::numeric_limits<float>::quiet_NaN(), true},
    };
    for (const auto& c : slerpCases)
    {
        SCOPED_TRACE(c.Name);
        const Quat fast = FastSlerp(c.A, c.B, c.T);
        const Quat exact = Quat::Slerp(c.A, c.B, c.T);
        if (std::isnan(c.T))
            EXPECT_TRUE(std::isnan(fast.w) && std::isnan(exact.w));
        else if (c.SlerpsOwn)
            EXPECT_EQ(fast, exact);
        else
            ExpectNear(fast, exact, 1e-6f);
    }

    // Weights 0 and 1 land on the unit keys themselves in every branch (a key sampled at its own time must
    // not drift by a rounding step), b with its sign flipped across hemispheres.
    const Quat key = Quat::AngleAxis(70, Vec3{1, 2, 3});
    for (const float degrees : {70.5f, 90.0f, 150.0f})
        for (const float sign : {1.0f, -1.0f})
        {
            const Quat other = Quat::AngleAxis(degrees, Vec3{1, 2, 3});
            const Quat b{other.x * sign, other.y * sign, other.z * sign, other.w * sign};
            SCOPED_TRACE(testing::Message() << degrees << " degrees, sign " << sign);
            ASSERT_EQ(Quat::Slerp(key, b, 0.0f), key);
            EXPECT_EQ(FastSlerp(key, b, 0.0f), key);
            EXPECT_EQ(FastSlerp(key, b, 1.0f), Quat::Dot(key, b) < 0 ? -b : b);
        }
}

TEST(Quat, RotateTowards)
{
    const Quat target = AboutY(90);
    struct Case
    {
        const char* Name;
        Quat From, To;
        float MaxDegrees;
        Quat Expected;
    };
    const Case cases[] = {
        {"advances by at most the limit", Quat{}, target, 30, AboutY(30)},
        {"the other sign of the target", Quat{}, -target, 30, AboutY(30)},
        {"a negative limit turns away", Quat{}, target, -30, AboutY(-30)},
        {"zero limit stays", AboutY(10), target, 0, AboutY(10)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ExpectSameRotation(Quat::RotateTowards(c.From, c.To, c.MaxDegrees), c.Expected);
    }

    // Within reach, or already there, the result is the target itself, bit for bit.
    EXPECT_EQ(Quat::RotateTowards(Quat{}, target, 120), target);
    EXPECT_EQ(Quat::RotateTowards(Quat{}, target, 90), target);
    EXPECT_EQ(Quat::RotateTowards(target, target, 0), target);
    EXPECT_EQ(Quat::RotateTowards(AboutY(90.00001f), target, 0), target);
    // A target in the other hemisphere from the start: still the target's own value, not its negation.
    struct ReachCase
    {
        const char* Name;
        Quat From, To;
        float MaxDegrees;
    };
    const ReachCase reach[] = {
        {"negated target, far within reach", Quat{}, -target, 120},
        {"negated target, exactly in reach", Quat{}, -target, 90},
        {"start in the other hemisphere", AboutY(-100), target, 190},
        {"half turn apart", Quat{}, AboutY(180), 200},
    };
    for (const ReachCase& c : reach)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Quat::RotateTowards(c.From, c.To, c.MaxDegrees), c.To);
    }
}

TEST(Quat, MultiplyComposesRightFirst)
{
    const Quat yaw = AboutY(90);
    const Quat pitch = Quat::AngleAxis(90, Vec3{1, 0, 0});
    // pitch first takes +z to -y, yaw then leaves -y alone; the other order ends on +x then stays.
    ExpectNear(Quat::Rotate(yaw * pitch, {0, 0, 1}), {0, -1, 0});
    ExpectNear(Quat::Rotate(pitch * yaw, {0, 0, 1}), {1, 0, 0});
    ExpectNear(Quat::Rotate(yaw * yaw.Conjugate(), {1, 2, 3}), {1, 2, 3});
    EXPECT_EQ(Quat::AngleAxis(45, Vec3{}), Quat::Identity());
}

TEST(Vec3, MoveTowards)
{
    struct Case
    {
        const char* Name;
        Vec3 Current, Target;
        float MaxDistance;
        Vec3 Expected;
    };
    const Case cases[] = {
        {"partial step", {0, 0, 0}, {10, 0, 0}, 3, {3, 0, 0}},
        {"within reach lands on target", {0, 0, 0}, {10, 0, 0}, 20, {10, 0, 0}},
        {"exact reach", {1, 1, 1}, {1, 4, 5}, 5, {1, 4, 5}},
        {"already there", {2, 2, 2}, {2, 2, 2}, 0, {2, 2, 2}},
        {"negative distance moves away", {0, 0, 0}, {10, 0, 0}, -2, {-2, 0, 0}},
        {"diagonal", {0, 0, 0}, {3, 4, 0}, 2.5f, {1.5f, 2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Vec3::MoveTowards(c.Current, c.Target, c.MaxDistance), c.Expected);
    }
}

TEST(MathFunctions, YawDegrees)
{
    struct Case
    {
        Vec3 Direction;
        float Expected;
    };
    const Case cases[] = {{{0, 0, 1}, 0}, {{1, 0, 0}, 90}, {{0, 0, -1}, 180}, {{-1, 0, 0}, -90},
                          {{1, 5, 1}, 45}, {{0, 0, 0}, 0}, {{0, 1, 0}, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Direction.x << ", " << c.Direction.y << ", " << c.Direction.z);
        EXPECT_NEAR(Math::YawDegrees(c.Direction), c.Expected, 1e-4f);
    }
}

TEST(MathFunctions, DampFactor)
{
    struct Case
    {
        const char* Name;
        float Smoothing, Dt, Expected;
    };
    const Case cases[] = {
        {"one frame at 60 Hz", 0.1f, 1.0f / 60, 0.1f},
        {"one frame at 30 Hz", 0.1f, 1.0f / 30, 0.19f},
        {"smoothing 1 or more snaps", 1.5f, 0.5f, 1},
        {"smoothing exactly 1", 1, 0.001f, 1},
        {"negative smoothing", -0.5f, 0.1f, 0},
        {"zero smoothing", 0, 0.1f, 0},
        {"no time", 0.5f, 0, 0},
        {"negative time does not move away", 0.5f, -0.1f, 0},
        {"NaN time", 0.5f, Nan, 0},
        {"NaN smoothing", Nan, 0.1f, 0},
        {"a very long frame arrives", 0.5f, Inf, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_NEAR(Math::DampFactor(c.Smoothing, c.Dt), c.Expected, 1e-6f);
    }

    // Two frames at 60 Hz cover what one frame at 30 Hz covers.
    const float f60 = Math::DampFactor(0.25f, 1.0f / 60);
    const float f30 = Math::DampFactor(0.25f, 1.0f / 30);
    float position = 0;
    position += (1 - position) * f60;
    position += (1 - position) * f60;
    EXPECT_NEAR(position, f30, 1e-6f);
}

namespace
{
// Ken Perlin's published improved noise, in double precision with its doubled permutation table, as an
// independent check of the single-precision, modulo-indexed version.
double ReferenceNoise(double x, double y, double z)
{
    static const int permutation[256] = {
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
    int p[512];
    for (int i = 0; i < 256; ++i)
        p[256 + i] = p[i] = permutation[i];
    const auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    const auto lerp = [](double t, double a, double b) { return a + t * (b - a); };
    const auto grad = [](int hash, double gx, double gy, double gz) {
        const int h = hash & 15;
        const double u = h < 8 ? gx : gy;
        const double v = h < 4 ? gy : h == 12 || h == 14 ? gx : gz;
        return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
    };
    const int X = int(std::floor(x)) & 255, Y = int(std::floor(y)) & 255, Z = int(std::floor(z)) & 255;
    x -= std::floor(x);
    y -= std::floor(y);
    z -= std::floor(z);
    const double u = fade(x), v = fade(y), w = fade(z);
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z, B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return lerp(w,
                lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
                     lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
                lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
                     lerp(u, grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1))));
}
} // namespace

TEST(MathFunctions, PerlinNoise2D)
{
    const float lattice = 0.69f / 1.483f;
    struct Case
    {
        const char* Name;
        float X, Y;
    };
    const Case cases[] = {{"origin", 0, 0},     {"lattice point", 3, 7},       {"negative lattice point", -12, 5},
                          {"table wraps", 255, 255}, {"past the table", 1000, 2000}, {"NaN", Nan, 1.5f},
                          {"infinity", 2.5f, Inf}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Math::PerlinNoise2D(c.X, c.Y), lattice);
    }

    const float samples[][2] = {{0.5f, 0.5f},   {1.25f, 3.75f}, {10.1f, 0.3f},   {200.7f, 55.55f},
                                {255.5f, 0.9f}, {0.01f, 0.99f}, {123.456f, 7.8f}, {31.9f, 254.2f}, {2.6f, 1.2f}};
    float low = 1, high = 0;
    for (const auto& s : samples)
    {
        SCOPED_TRACE(testing::Message() << s[0] << ", " << s[1]);
        const float value = Math::PerlinNoise2D(s[0], s[1]);
        EXPECT_NEAR(value, (ReferenceNoise(s[0], s[1], 0) + 0.69) / 1.483, 1e-5);
        // Mirrored across both axes, and periodic over the 256-entry table.
        EXPECT_EQ(Math::PerlinNoise2D(-s[0], s[1]), value);
        EXPECT_EQ(Math::PerlinNoise2D(s[0], -s[1]), value);
        EXPECT_EQ(Math::PerlinNoise2D(-s[0], -s[1]), value);
        EXPECT_NEAR(Math::PerlinNoise2D(s[0] + 256, s[1]), value, 1e-4f);
        low = std::min(low, value);
        high = std::max(high, value);
    }
    EXPECT_LT(low, lattice); // the samples vary, on both sides of the lattice value
    EXPECT_GT(high, lattice);

    // Coordinates beyond any integer type stay well defined (whole numbers there, so on the lattice).
    EXPECT_EQ(Math::PerlinNoise2D(3e38f, 1e20f), lattice);
}

TEST(MathTypes, VectorAndRectOperators)
{
    constexpr Vec3 a{1, 2, 3};
    constexpr Vec3 b{4, 5, 6};
    static_assert(Vec3::Dot(a, b) == 32);
    static_assert(Vec3::Cross({1, 0, 0}, {0, 1, 0}) == Vec3{0, 0, 1}); // right-handed
    static_assert(a + b == Vec3{5, 7, 9} && b - a == Vec3{3, 3, 3} && 2.0f * a == Vec3{2, 4, 6});
    static_assert(Vec2I{7, -3} * 2 == Vec2I{14, -6});
    static_assert(Vec4I{1, 2, 3, 4}.LengthSquared() == 30);
    static_assert(Quat{}.w == 1 && Mat4{}.m[15] == 1);

    EXPECT_EQ((Vec3{0, 3, 4}).Length(), 5);
    EXPECT_EQ((Vec3{0, 3, 4}).Normalized(), (Vec3{0, 0.6f, 0.8f}));
    EXPECT_EQ((Vec3{0, 1e-6f, 0}).Normalized(), Vec3{});
    EXPECT_EQ(Quat(Quat{0, 0, 0, 0}).Normalized(), Quat::Identity());

    constexpr RectI r{10, 20, 5, 4};
    static_assert(r.Contains({10, 20}) && r.Contains({14, 23}));
    static_assert(!r.Contains({15, 20}) && !r.Contains({10, 24}) && !r.Contains({9, 21}));
    static_assert(!RectF{0, 0, -1, -1}.Contains({0, 0})); // a negative size contains nothing
}

namespace
{
Mat4 MatrixOfColumns(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& t)
{
    Mat4 m;
    const Vec3 columns[4] = {x, y, z, t};
    for (int c = 0; c < 4; ++c)
    {
        m.m[4 * c] = columns[c].x;
        m.m[4 * c + 1] = columns[c].y;
        m.m[4 * c + 2] = columns[c].z;
    }
    return m;
}
} // namespace

TEST(Mat4, DecomposeRoundTripsAndExpressesReflectionsOnX)
{
    const Quat rotation = Quat::AngleAxis(37.0f, Vec3{1, 2, 3});
    struct Case
    {
        Vec3 built;
        Vec3 expected; // the scale given back
        bool sameRotation;
    };
    const Case cases[] = {
        {{2, 3, 4}, {2, 3, 4}, true},
        {{-2, 1, 1}, {-2, 1, 1}, true},
        // A reflection on y comes back on x, with the rotation turned by a half turn to make up for it.
        {{1, -2, 1}, {-1, 2, 1}, false},
        {{0.5f, 1, -3}, {-0.5f, 1, 3}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.built.x << " " << c.built.y << " " << c.built.z);
        const Mat4 m = Mat4::TRS({1, -2, 3}, rotation, c.built);
        Vec3 t, s;
        Quat r;
        EXPECT_TRUE(Mat4::Decompose(m, t, r, s));
        ExpectNear(t, {1, -2, 3});
        ExpectNear(s, c.expected);
        if (c.sameRotation)
            ExpectSameRotation(r, rotation);
        else
            EXPECT_LT(std::fabs(Quat::Dot(r, rotation)), 0.99f);
        ExpectNear(Mat4::TRS(t, r, s), m, 1e-5f);
    }
}

TEST(Mat4, DecomposeDegenerateAndShearedMatrices)
{
    Vec3 t, s;
    Quat r{0.5f, 0.5f, 0.5f, 0.5f};

    // An x axis of length 1e-7: translation and scale are still written.
    EXPECT_FALSE(Mat4::Decompose(MatrixOfColumns({1e-7f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 6, 7}), t, r, s));
    ExpectNear(t, {5, 6, 7});
    EXPECT_FLOAT_EQ(s.x, 1e-7f);
    ExpectNear(s, {1e-7f, 1, 1});
    EXPECT_EQ(r, Quat::Identity());

    Mat4 zero;
    for (float& value : zero.m)
        value = 0;
    r = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_FALSE(Mat4::Decompose(zero, t, r, s));
    EXPECT_EQ(t, (Vec3{0, 0, 0}));
    EXPECT_EQ(s, (Vec3{0, 0, 0}));
    EXPECT_EQ(r, Quat::Identity());

    // y leaning 0.3 towards x: not clean, and the rotation comes from the columns as they are.
    EXPECT_FALSE(Mat4::Decompose(MatrixOfColumns({1, 0, 0}, {0.3f, 1, 0}, {0, 0, 1}, {0, 0, 0}), t, r, s));
    ExpectNear(s, {1, 1.0440307f, 1});
    ExpectNear(r, {0, 0, -0.0724119f, 0.9973748f});
}

TEST(Mat4, DecomposeHalfTurnsTakeEachBranch)
{
    struct Case
    {
        Vec3 diagonal;
        Quat expected;
    };
    const Case cases[] = {
        {{1, -1, -1}, {1, 0, 0, 0}},
        {{-1, 1, -1}, {0, 1, 0, 0}},
        {{-1, -1, 1}, {0, 0, 1, 0}},
        {{1, 1, 1}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        Vec3 t, s;
        Quat r;
        EXPECT_TRUE(Mat4::Decompose(Mat4::Scale(c.diagonal), t, r, s));
        EXPECT_EQ(r, c.expected);
        ExpectNear(s, {1, 1, 1});
    }
}

TEST(Quat, FromTo)
{
    // Same direction and degenerate input: the identity.
    EXPECT_EQ(Quat::FromTo({1, 0, 0}, {2, 0, 0}), Quat::Identity());
    EXPECT_EQ(Quat::FromTo({0, 0, 0}, {1, 0, 0}), Quat::Identity());
    EXPECT_EQ(Quat::FromTo({1e-7f, 0, 0}, {0, 1e-7f, 0}), Quat::Identity());
    // Opposite: a half turn about (0, 1, 0) x a when (1, 0, 0) x a vanishes, else about (1, 0, 0) x a.
    EXPECT_EQ(Quat::FromTo({1, 0, 0}, {-3, 0, 0}), (Quat{0, 0, -1, -4.371139e-8f}));
    EXPECT_EQ(Quat::FromTo({0, 2, 0}, {0, -1, 0}), (Quat{0, 0, 1, -4.371139e-8f}));
    ExpectNear(Quat::FromTo({0, 2, 0}, {0, -1, 0}) * Vec3{0, 1, 0}, {0, -1, 0});
    // A quarter turn about z.
    ExpectNear(Quat::FromTo({1, 0, 0}, {0, 5, 0}), {0, 0, Half, Half});
    // Any other pair: a unit rotation taking a's direction onto b's.
    const Vec3 a{1, 2, -0.5f}, b{-3, 0.25f, 2};
    const Quat q = Quat::FromTo(a, b);
    EXPECT_NEAR(q.Length(), 1.0f, 1e-6f);
    ExpectNear(q * a.Normalized(), b.Normalized());
}

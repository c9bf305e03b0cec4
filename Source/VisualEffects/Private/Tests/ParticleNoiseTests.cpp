// The noise ops against their known values; all arithmetic is f32, compared to seven significant digits
// or bit for bit where the value is exact.
#include <Quillfern/VisualEffects/ParticleNoise.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Quillfern;

namespace
{
constexpr float NoiseTestNaN = std::numeric_limits<float>::quiet_NaN();

// Seven significant digits, as the known values are written.
void ExpectSevenDigits(float expected, float actual)
{
    EXPECT_NEAR(actual, expected, std::fabs(expected) * 1e-6f + 1e-7f) << "expected " << expected;
}
} // namespace

TEST(ParticleNoise, LatticeHashKnownValues)
{
    struct Case { uint32_t Variant; float X, Y, Expected; };
    const Case cases[] = {
        {0, 0, 0, 0.6106084f}, {0, 1, 0, 0.5574806f}, {0, 3, 5, 0.8910774f},
        {2, 1, 0, 0.3658535f}, {2, 3, 5, -0.3170729f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Variant << " (" << c.X << ", " << c.Y << ")");
        ExpectSevenDigits(c.Expected, LatticeHash(c.Variant, c.X, c.Y));
    }
    EXPECT_EQ(LatticeHash(2, 0, 0), -1.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(LatticeHash(1, 0, 0)), 0u); // exactly +0
    // Any variant other than 1 and 2 is the integer hash.
    EXPECT_EQ(LatticeHash(7, 3, 5), LatticeHash(0, 3, 5));
    EXPECT_EQ(LatticeHash(0xFFFFFFFFu, 1, 0), LatticeHash(0, 1, 0));
}

TEST(ParticleNoise, LatticeHashRoundsAndSaturates)
{
    // NaN x reads as 0; NaN y as 0 before the seed is mixed in.
    EXPECT_EQ(LatticeHash(0, NoiseTestNaN, 0), LatticeHash(0, 0, 0));
    EXPECT_EQ(LatticeHash(0, 1, NoiseTestNaN), LatticeHash(0, 1, 0));
    // Beyond the 32-bit range coordinates saturate: above to 2147483647, below to -2147483648. The values are
    // the hash of those integers worked out by hand; a plain float-to-int conversion gives -2147483648 for
    // both directions and misses them.
    ExpectSevenDigits(0.3911812f, LatticeHash(0, 3e9f, -3e9f));
    ExpectSevenDigits(0.6383404f, LatticeHash(0, 3e9f, 3e9f));
    ExpectSevenDigits(0.3911812f, LatticeHash(0, std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity()));
    EXPECT_EQ(LatticeHash(0, 1e20f, 2), LatticeHash(0, 2147483520.0f * 4, 2));
    EXPECT_EQ(LatticeHash(0, -1e20f, 2), LatticeHash(0, -2147483648.0f, 2));
    EXPECT_EQ(LatticeHash(0, std::numeric_limits<float>::infinity(), 2), LatticeHash(0, 1e10f, 2));
    // Ties round to even: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
    EXPECT_EQ(LatticeHash(0, 0.5f, 0), LatticeHash(0, 0, 0));
    EXPECT_EQ(LatticeHash(0, 1.5f, 0), LatticeHash(0, 2, 0));
    EXPECT_EQ(LatticeHash(0, 2.5f, 0), LatticeHash(0, 2, 0));
}

TEST(ParticleNoise, ValueAndGradientNoise)
{
    ExpectSevenDigits(0.4182574f, ValueNoise2D(0, 0.5f, 0.5f));
    ExpectSevenDigits(0.4921506f, ValueNoise2D(0, 1.25f, 3.75f));
    ExpectSevenDigits(0.6222694f, GradientNoise2D(0, 0.5f, 0.5f));
    ExpectSevenDigits(0.3086606f, GradientNoise2D(0, 1.25f, 3.75f));
    for (uint32_t variant : {0u, 1u, 2u})
    {
        SCOPED_TRACE(variant);
        // At a lattice point both fades are 0: the corner hash, and exactly 0.5 for the gradient noise.
        EXPECT_EQ(ValueNoise2D(variant, 3, 5), LatticeHash(variant, 3, 5));
        EXPECT_EQ(GradientNoise2D(variant, 3, 5), 0.5f);
        EXPECT_EQ(GradientNoise2D(variant, -7, 2), 0.5f);
    }
}

TEST(ParticleNoise, VoronoiOfNaNFindsNoCell)
{
    for (uint32_t variant : {0u, 1u})
    {
        float out[2] = {-1, -1};
        Voronoi2D(variant, NoiseTestNaN, 0, 1, 1, out);
        EXPECT_EQ(out[0], 8.0f);
        EXPECT_EQ(out[1], 0.0f);
        // A finite point has a cell within the 3x3 neighbourhood, and its value is a point offset in [0, 1].
        Voronoi2D(variant, 2.3f, -4.1f, 6.0f, 1.5f, out);
        EXPECT_LT(out[0], 8.0f);
        EXPECT_GE(out[1], 0.0f);
        EXPECT_LE(out[1], 1.0f);
    }
}

TEST(ParticleNoise, OctaveCounting)
{
    struct Case { float Octaves; uint32_t Expected; };
    const Case cases[] = {{0.5f, 0}, {0, 0}, {-3, 0}, {NoiseTestNaN, 0}, {1, 1}, {3.9f, 3}, {64, 64}, {100, 64},
                          {std::numeric_limits<float>::infinity(), 64}};
    for (const Case& c : cases)
        EXPECT_EQ(NoiseOctaveCount(c.Octaves), c.Expected) << c.Octaves;

    const float position[3] = {0.3f, 1.7f, -2.2f};
    const float parameters[3] = {1.3f, 0.5f, 2.0f};
    float out[4];
    for (float none : {0.5f, 0.0f, NoiseTestNaN})
    {
        FractalNoise(0, 3, position, parameters, none, out);
        for (float v : out)
            EXPECT_TRUE(std::isnan(v));
        CurlNoise(1, 3, position, parameters, none, out);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isnan(out[k]));
    }
    // 3.9 octaves run 3, 100 run 64: the same as asking for exactly that many.
    float a[4], b[4];
    for (uint32_t basis : {0u, 1u, 2u})
    {
        for (uint32_t dimensions : {1u, 2u, 3u})
        {
            SCOPED_TRACE(testing::Message() << "basis " << basis << " dimensions " << dimensions);
            FractalNoise(basis, dimensions, position, parameters, 3.9f, a);
            FractalNoise(basis, dimensions, position, parameters, 3.0f, b);
            for (uint32_t k = 0; k <= dimensions; ++k)
                EXPECT_EQ(std::bit_cast<uint32_t>(a[k]), std::bit_cast<uint32_t>(b[k]));
            FractalNoise(basis, dimensions, position, parameters, 100.0f, a);
            FractalNoise(basis, dimensions, position, parameters, 64.0f, b);
            for (uint32_t k = 0; k <= dimensions; ++k)
                EXPECT_EQ(std::bit_cast<uint32_t>(a[k]), std::bit_cast<uint32_t>(b[k]));
        }
    }
}

TEST(ParticleNoise, OneOctaveIsTheBasis)
{
    const float parameters[3] = {1.0f, 0.5f, 2.0f};
    const float p2[2] = {0.37f, 2.81f};
    float fractal[4], basis[3];
    FractalNoise(0, 2, p2, parameters, 1, fractal);
    ValueNoiseDeriv2D(p2[0], p2[1], basis);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(fractal[k], basis[k]);
    EXPECT_GE(basis[0], 0.0f);
    EXPECT_LT(basis[0], 1.0f);

    // The value basis's partials agree with its slope.
    const float h = 1.0f / 1024;
    float left[3], right[3];
    ValueNoiseDeriv2D(p2[0] - h, p2[1], left);
    ValueNoiseDeriv2D(p2[0] + h, p2[1], right);
    EXPECT_NEAR((right[0] - left[0]) / (2 * h), basis[1], 2e-3f);
    GradientNoiseDeriv2D(p2[0], p2[1], basis);
    GradientNoiseDeriv2D(p2[0], p2[1] - h, left);
    GradientNoiseDeriv2D(p2[0], p2[1] + h, right);
    EXPECT_NEAR((right[0] - left[0]) / (2 * h), basis[2], 5e-3f);
    float b3[4], l3[4], r3[4];
    GradientNoiseDeriv3D(0.3f, 0.6f, 0.2f, b3);
    GradientNoiseDeriv3D(0.3f, 0.6f, 0.2f - h, l3);
    GradientNoiseDeriv3D(0.3f, 0.6f, 0.2f + h, r3);
    EXPECT_NEAR((r3[0] - l3[0]) / (2 * h), b3[3], 5e-3f);
    ValueNoiseDeriv3D(0.3f, 0.6f, 0.2f, b3);
    ValueNoiseDeriv3D(0.3f - h, 0.6f, 0.2f, l3);
    ValueNoiseDeriv3D(0.3f + h, 0.6f, 0.2f, r3);
    EXPECT_NEAR((r3[0] - l3[0]) / (2 * h), b3[1], 5e-3f);
}

TEST(ParticleNoise, CellularAndOneDimensionalBases)
{
    // Away from cell borders the cellular partials are the slope of its value.
    const float h = 1.0f / 4096;
    float b[3], l[3], r[3];
    CellularNoiseDeriv2D(2.3f, 7.6f, b);
    CellularNoiseDeriv2D(2.3f - h, 7.6f, l);
    CellularNoiseDeriv2D(2.3f + h, 7.6f, r);
    EXPECT_GE(b[0], 0.0f);
    EXPECT_NEAR((r[0] - l[0]) / (2 * h), b[1], 2e-3f);
    float b3[4], l3[4], r3[4];
    CellularNoiseDeriv3D(2.3f, 7.6f, -1.2f, b3);
    CellularNoiseDeriv3D(2.3f, 7.6f - h, -1.2f, l3);
    CellularNoiseDeriv3D(2.3f, 7.6f + h, -1.2f, r3);
    EXPECT_GE(b3[0], 0.0f);
    EXPECT_NEAR((r3[0] - l3[0]) / (2 * h), b3[2], 2e-3f);

    // A 1D basis is the 2D one on the x axis; the gradient basis is scaled by 2 there instead of sqrt(2).
    const float parameters[3] = {1.0f, 0.5f, 2.0f};
    const float x = 3.3f;
    float one[2], two[3];
    FractalNoise(0, 1, &x, parameters, 1, one);
    ValueNoiseDeriv2D(x, 0, two);
    EXPECT_EQ(one[0], two[0]);
    EXPECT_EQ(one[1], two[1]);
    FractalNoise(1, 1, &x, parameters, 1, one);
    GradientNoiseDeriv2D(x, 0, two);
    EXPECT_NEAR(one[0], two[0] * (2.0f / 1.4142135f), 1e-6f);
    EXPECT_NEAR(one[1], two[1] * (2.0f / 1.4142135f), 1e-5f);
}

TEST(ParticleNoise, CurlAtTheOriginIsZeroWithSignedX)
{
    const float origin[3] = {0, 0, 0};
    const float parameters[3] = {1.0f, 0.5f, 2.0f};
    float out[2];
    CurlNoise(0, 2, origin, parameters, 4, out);
    EXPECT_EQ(std::bit_cast<uint32_t>(out[0]), 0x00000000u); // +0
    EXPECT_EQ(std::bit_cast<uint32_t>(out[1]), 0x80000000u); // -0
}

TEST(ParticleNoise, LatticeHash3DRepeatsEvery69Cells)
{
    float a[6][4], b[6][4];
    LatticeHash3D(3, 4, 5, a);
    LatticeHash3D(3 + 69, 4 - 69, 5 + 138, b);
    for (int h = 0; h < 6; ++h)
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_EQ(a[h][c], b[h][c]);
            EXPECT_GE(a[h][c], 0.0f);
            EXPECT_LT(a[h][c], 1.0f);
        }
    // The cell at 68 wraps to 0 for its upper corners, so they match cell 0's lower corners.
    LatticeHash3D(68, 0, 0, a);
    LatticeHash3D(0, 0, 0, b);
    EXPECT_EQ(a[0][1], b[0][0]);
}
